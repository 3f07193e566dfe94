// The channel records of a conference: its own (outgoing) channels and the participants' channels it
// subscribed to. Each record keeps its link in its medium's registry alive through LinkHandle and
// holds its RTCP channel once the connection service attached one.
//
// Threads: records are created and changed on the game thread; the frame paths read them from audio
// and media threads through weak references, so every flag they read is atomic.
#pragma once

#include "Channels/ChannelLinks.h"
#include "CoreTypes.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace LibRtc
{
class FRtcpDataChannel;
class FRtcpIncomingAudioChannel;
class FRtcpOutgoingAudioChannel;
class FRtcpOutgoingVideoChannel;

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
	TStrongPtr<FRtcpOutgoingAudioChannel> RtcpChannel;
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
	TStrongPtr<FRtcpOutgoingVideoChannel> RtcpChannel;
};

class FOutgoingDataChannel : public FChannelRecord
{
public:
	TStrongPtr<FRtcpDataChannel> RtcpChannel;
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
	TStrongPtr<FRtcpIncomingAudioChannel> RtcpChannel;
};
} // namespace LibRtc
