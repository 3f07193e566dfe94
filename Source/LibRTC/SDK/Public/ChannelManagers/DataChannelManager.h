// The data entry point of the library's API layer: the rooms' data feature sends one application
// message at a time over the conference's own data channel.
//
// Threads: PushData from any thread. It reaches the channel only through the data link registry
// (its read lock held for a copy) and weak references, never the conference storage, and queues
// nothing: a message is sent at once or not at all.
#pragma once

#include "Channels/ChannelMedia.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;
class FConferenceEventNotifier;
class FConferenceStorage;
class FConnectionService;

class FDataChannelManager
{
public:
	FDataChannelManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
		TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
		TStrongPtr<FDataChannelLinks> InDataLinks);
	virtual ~FDataChannelManager();

	// Sends Size bytes of Data whole, or with *bAllowPartial as much as one transport message takes;
	// OutBytesSent is what was sent (0 on every failure). 4 for a negative Size, a null Data with
	// bytes to send or a null bAllowPartial (nothing looked up); 6001 no own data link; 7001 the
	// channel is gone; 7004 no RTCP channel or it is not open; 9001 the send buffer refused it; 9002
	// the message does not fit and partial sending is off. While a migration keeps the previous own
	// channel alive, both channels get the message and the answer is 0.
	virtual EResultCode PushData(uint64 SessionId, uint64 ConferenceId, const uint8* Data, int32 Size, const bool* bAllowPartial,
		uint64& OutBytesSent);

private:
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FChannelService> ChannelService;
	TStrongPtr<FConnectionService> ConnectionService;
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FDataChannelLinks> DataLinks;
};

template <>
void BuildService<FDataChannelManager>(TStrongPtr<FDataChannelManager>& Slot);
} // namespace LibRtc
