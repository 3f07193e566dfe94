// The channel records of a conference: the own participant's outgoing audio, data and video
// channels (FOutgoingConnection, held by FOwnParticipant::Channels) and each remote participant's
// subscribed audio, data, speech-to-text and video channels (FIncomingConnection, held by
// FParticipant::Links). Each record keeps its link in its medium's registry alive through LinkHandle
// and holds its RTCP channel once the connection service attached one.
//
// Threads: records are created and changed on the game thread; the frame paths read them from audio
// and media threads through weak references, so every flag they read is atomic and the RTCP channel
// is swapped under the record's own small lock.
#pragma once

#include "Channels/ChannelLinks.h"
#include "CoreTypes.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "Templates/Callable.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace LibRtc
{
class FRtcpDataChannel;
class FRtcpIncomingAudioChannel;
class FRtcpOutgoingAudioChannel;
class FRtcpOutgoingVideoChannel;

// A record's transport channel. The game thread attaches it on publish and subscribe while a frame
// thread may be taking a reference, hence the lock: it is held for a pointer copy only.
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
	explicit operator bool() const { return Get().IsValid(); }

private:
	mutable std::mutex Mutex;
	TStrongPtr<TChannel> Channel;
};

class FChannelRecord
{
public:
	virtual ~FChannelRecord() = default;
	virtual void SetActive() { bActive.store(1); }
	virtual void ClearActive() { bActive.store(0); }
	virtual bool IsActive() const { return bActive.load() != 0; }

	TStrongPtr<FChannelLinkHandle> LinkHandle;
	std::atomic<int32> bActive{0};
};

// The local user's audio. Muted when either flag is set; readers load the local one first.
class FOutgoingAudioChannel : public FChannelRecord
{
public:
	explicit FOutgoingAudioChannel(bool bMuted = false)
		: bLocalMuted(bMuted ? 1 : 0)
	{
	}

	std::atomic<int32> bLocalMuted;
	std::atomic<int32> bRemoteMuted{0};
	TMaybe<int32> MuteReason;
	TRtcpChannelSlot<FRtcpOutgoingAudioChannel> RtcpChannel;
};

class FOutgoingVideoChannel : public FChannelRecord
{
public:
	explicit FOutgoingVideoChannel(bool bMuted = false)
		: bLocalMuted(bMuted ? 1 : 0)
	{
	}

	std::atomic<int32> bLocalMuted;
	std::atomic<int32> bRemoteMuted{0};
	TRtcpChannelSlot<FRtcpOutgoingVideoChannel> RtcpChannel;
};

class FOutgoingDataChannel : public FChannelRecord
{
public:
	TRtcpChannelSlot<FRtcpDataChannel> RtcpChannel;
};

// A participant's audio that the local user subscribed to.
class FIncomingAudioChannel : public FChannelRecord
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

class FIncomingVideoChannel : public FChannelRecord
{
public:
	explicit FIncomingVideoChannel(bool bInMuted = false)
		: bMuted(bInMuted ? 1 : 0)
	{
	}
	// Read by the frame path on the decoder's thread.
	std::atomic<int32> bMuted{0};
};

class FIncomingDataChannel : public FChannelRecord
{
};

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

// A participant's speech-to-text channel: it holds the token while it exists.
class FIncomingSttChannel : public FChannelRecord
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

struct FIncomingConnection
{
	TStrongPtr<FIncomingAudioChannel> Audio;
	TStrongPtr<FIncomingDataChannel> Data;
	TStrongPtr<FIncomingSttChannel> Stt;
	TStrongPtr<FIncomingVideoChannel> Video;

	bool IsEmpty() const { return !Audio && !Data && !Stt && !Video; }
};
} // namespace LibRtc
