// The channel records of a conference: the own (outgoing) channels the local user publishes and the
// participants' (incoming) channels the local user subscribes to, with their containers. The channel
// services create them on the game thread; the frame paths reach them from audio, video and WebRTC
// threads through the link registries, holding a record strongly while they use it.
//
// Threads: the containers and the plain fields on the game thread only. The flags are atomic and the
// RTCP channel is swapped under the record's own small lock, so any thread may read them.
#pragma once

#include "Channels/ChannelLinks.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <mutex>

namespace LibRtc
{
class FRtcpDataChannel;
class FRtcpIncomingAudioChannel;
class FRtcpIncomingVideoChannel;
class FRtcpOutgoingAudioChannel;
class FRtcpOutgoingVideoChannel;

// The shared speech-to-text subscription: OnRelease runs when its last holder lets it go.
class FSttEnableToken
{
public:
	explicit FSttEnableToken(TCallable<void()> InOnRelease)
		: OnRelease(std::move(InOnRelease))
	{
	}
	~FSttEnableToken()
	{
		if (OnRelease.IsSet())
		{
			OnRelease.Invoke();
		}
	}

private:
	TCallable<void()> OnRelease;
};

class FChannelRecord
{
public:
	virtual ~FChannelRecord() = default;
	virtual void SetActive() { bActive.store(1); }
	virtual void ClearActive() { bActive.store(0); }
	virtual bool IsActive() const { return bActive.load() != 0; }

	// Keeps the record's link alive: the link goes when the record does.
	TStrongPtr<FChannelLinkHandle> LinkHandle;

private:
	std::atomic<int32> bActive{0};
};

// A record's transport channel. The game thread attaches it on publish, subscribe and recovery
// while a frame thread may be taking a reference, hence the lock; it is held for a pointer copy only
// and never contended for long, so frame threads do not wait on it in practice.
template <typename TChannel>
class TRtcpChannelSlot
{
public:
	TStrongPtr<TChannel> Get() const
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Channel;
	}
	// The old channel is released after the lock: its destructor may post to WebRTC.
	void Set(TStrongPtr<TChannel> NewChannel)
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			std::swap(Channel, NewChannel);
		}
	}
	bool IsSet() const { return Get().IsValid(); }

	// Pointer-like use: the reference taken by -> lives to the end of the full expression, so the
	// channel cannot die under a call made through it.
	TStrongPtr<TChannel> operator->() const { return Get(); }
	explicit operator bool() const { return IsSet(); }
	TRtcpChannelSlot& operator=(TStrongPtr<TChannel> NewChannel)
	{
		Set(std::move(NewChannel));
		return *this;
	}

private:
	mutable std::mutex Mutex;
	TStrongPtr<TChannel> Channel;
};

// An own audio or video channel: muted when either flag is non-zero (readers load local first).
template <typename TChannel>
class TOutgoingMediaChannel : public FChannelRecord
{
public:
	explicit TOutgoingMediaChannel(bool bMuted = false)
		: bLocalMuted(bMuted ? 1 : 0)
	{
	}
	bool IsMuted() const { return bLocalMuted.load() != 0 || bRemoteMuted.load() != 0; }

	// Written only by the local mute operations.
	std::atomic<int32> bLocalMuted;
	// Written only by the mutes the media server imposes.
	std::atomic<int32> bRemoteMuted{0};
	TRtcpChannelSlot<TChannel> RtcpChannel;
};

class FOutgoingAudioChannel final : public TOutgoingMediaChannel<FRtcpOutgoingAudioChannel>
{
public:
	using TOutgoingMediaChannel::TOutgoingMediaChannel;
	// The reason of the last local mute; sent again when the connection is restored. Game thread.
	TMaybe<int32> MuteReason;
};

class FOutgoingVideoChannel final : public TOutgoingMediaChannel<FRtcpOutgoingVideoChannel>
{
public:
	using TOutgoingMediaChannel::TOutgoingMediaChannel;
};

class FOutgoingDataChannel final : public FChannelRecord
{
public:
	TRtcpChannelSlot<FRtcpDataChannel> RtcpChannel;
};

struct FPreferredVideoQuality
{
	uint32 Width = 0;
	uint32 Height = 0;
	uint32 FrameRate = 0;
};

class FIncomingAudioChannel final : public FChannelRecord
{
public:
	explicit FIncomingAudioChannel(bool bInMuted = false)
		: bMuted(bInMuted ? 1 : 0)
	{
	}
	std::atomic<int32> bMuted;
	TMaybe<int32> MuteReason;
	TRtcpChannelSlot<FRtcpIncomingAudioChannel> RtcpChannel;
};

class FIncomingVideoChannel final : public FChannelRecord
{
public:
	explicit FIncomingVideoChannel(bool bInMuted = false)
		: bMuted(bInMuted ? 1 : 0)
	{
	}
	std::atomic<int32> bMuted;
	// The quality last asked for; sent again when the connection is restored. Game thread.
	TMaybe<FPreferredVideoQuality> PreferredQuality;
	TRtcpChannelSlot<FRtcpIncomingVideoChannel> RtcpChannel;
};

class FIncomingDataChannel final : public FChannelRecord
{
};

// A participant's speech-to-text channel: it holds the conference's enablement token while it
// exists, so the last one to go ends the conference's speech to text.
class FIncomingSttChannel final : public FChannelRecord
{
public:
	TStrongPtr<FSttEnableToken> Token;
};

// The own channels of a conference; the own participant drops it once all three are empty.
struct FOutgoingConnection
{
	TStrongPtr<FOutgoingAudioChannel> Audio;
	TStrongPtr<FOutgoingDataChannel> Data;
	TStrongPtr<FOutgoingVideoChannel> Video;

	bool IsEmpty() const { return !Audio && !Data && !Video; }
};

// One participant's subscribed channels; the participant drops it once all four are empty.
struct FIncomingConnection
{
	TStrongPtr<FIncomingAudioChannel> Audio;
	TStrongPtr<FIncomingDataChannel> Data;
	TStrongPtr<FIncomingSttChannel> Stt;
	TStrongPtr<FIncomingVideoChannel> Video;

	bool IsEmpty() const { return !Audio && !Data && !Stt && !Video; }
};
} // namespace LibRtc
