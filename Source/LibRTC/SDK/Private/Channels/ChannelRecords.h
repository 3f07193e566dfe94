// The channel records of a conference: the own participant's outgoing audio, data and video
// channels (FOutgoingConnection, held by FOwnParticipant::Channels) and each remote participant's
// subscribed audio, data, speech-to-text and video channels (FIncomingConnection, held by
// FParticipant::Links). A container is empty when all its channel references are.
//
// Threads: the containers and the references in them belong to the game thread; the flags of a
// record are atomic because the frame paths on media threads read them.
#pragma once

#include "CoreTypes.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "Templates/Callable.h"

#include <atomic>
#include <utility>

namespace LibRtc
{
// What every channel record has: whether the channel carries media now.
class FChannelRecord
{
public:
	virtual ~FChannelRecord() = default;
	virtual void SetActive() { bActive.store(1); }
	virtual void ClearActive() { bActive.store(0); }
	virtual bool IsActive() const { return bActive.load() != 0; }

	std::atomic<int32> bActive{0};
};

class FOutgoingAudioChannel : public FChannelRecord
{
public:
	explicit FOutgoingAudioChannel(bool bMuted = false)
		: bLocalMuted(bMuted ? 1 : 0)
	{
	}
	std::atomic<int32> bLocalMuted{0};
	std::atomic<int32> bRemoteMuted{0};
	TMaybe<int32> MuteReason;
};

class FOutgoingVideoChannel : public FChannelRecord
{
public:
	explicit FOutgoingVideoChannel(bool bMuted = false)
		: bLocalMuted(bMuted ? 1 : 0)
	{
	}
	std::atomic<int32> bLocalMuted{0};
	std::atomic<int32> bRemoteMuted{0};
};

class FOutgoingDataChannel : public FChannelRecord
{
};

class FIncomingAudioChannel : public FChannelRecord
{
public:
	explicit FIncomingAudioChannel(bool bInMuted = false)
		: bMuted(bInMuted ? 1 : 0)
	{
	}
	// Read by the pop path on the audio thread.
	std::atomic<int32> bMuted{0};
	TMaybe<int32> MuteReason;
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
