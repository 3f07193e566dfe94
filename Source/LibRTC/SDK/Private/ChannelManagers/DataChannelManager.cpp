#include "ChannelManagers/DataChannelManager.h"

#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Services/ChannelService.h"
#include "Services/ConnectionService.h"

namespace LibRtc
{
namespace
{
// A chunk push answers the bytes the transport took, or the code that stopped it.
struct FChunkOutcome
{
	EResultCode Code = EResultCode::Success;
	uint64 BytesSent = 0;
};

// One channel's push. Logging is off for the previous own channel during a migration: the new
// channel's result is the one that counts.
FChunkOutcome PushDataChunk(FChannelService& Service, const TStrongPtr<FOutgoingDataChannel>& Channel, const uint8* Data, uint32 Size,
	const FRtcpDataSendOptions& Options, bool bLog)
{
	if (!Channel)
	{
		if (bLog)
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. No data channel on push callback. Chunk ignored",
				u"PushDataChunk");
		}
		return {EResultCode::UnknownChannel, 0};
	}
	if (!Channel->RtcpChannel)
	{
		if (bLog)
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. No RTCP data channel on push callback. Chunk ignored",
				u"PushDataChunk");
		}
		return {EResultCode::BrokenStreaming, 0};
	}
	FChunkOutcome Outcome;
	Outcome.Code = Service.PushData(Channel, Data, Size, Options, Outcome.BytesSent);
	if (Outcome.Code != EResultCode::Success)
	{
		if (bLog)
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. Pushing the data chunk failed. Reason: {{1} : \"{2}\"}",
				u"PushDataChunk", static_cast<int32>(Outcome.Code), GetResultMessage(Outcome.Code));
		}
		Outcome.BytesSent = 0;
	}
	return Outcome;
}
} // namespace

template <>
void BuildService<FDataChannelManager>(TStrongPtr<FDataChannelManager>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	TStrongPtr<FConnectionService> ConnectionService = GetService<FConnectionService>();
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FDataChannelLinks> DataLinks = GetService<FDataChannelLinks>();
	Slot = MakeStrong<FDataChannelManager>(std::move(Storage), std::move(ChannelService), std::move(ConnectionService),
		std::move(EventNotifier), std::move(DataLinks));
}

FDataChannelManager::FDataChannelManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
	TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FDataChannelLinks> InDataLinks)
	: Storage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
	, ConnectionService(std::move(InConnectionService))
	, EventNotifier(std::move(InEventNotifier))
	, DataLinks(std::move(InDataLinks))
{
}

FDataChannelManager::~FDataChannelManager() = default;

EResultCode FDataChannelManager::PushData(uint64 SessionId, uint64 ConferenceId, const uint8* Data, int32 Size, const bool* bAllowPartial,
	uint64& OutBytesSent)
{
	OutBytesSent = 0;
	// The size goes to the transport as an unsigned length and the flag is read through its
	// pointer: a negative size would read far past the caller's buffer, a missing buffer or flag
	// through a null pointer.
	if (Size < 0 || (Size > 0 && !Data) || !bAllowPartial)
	{
		return EResultCode::InvalidParameters;
	}
	const TMaybe<FDataChannelLink> Link = DataLinks->FindLink(EChannelDirection::Outgoing, SessionId, ConferenceId, FString());
	if (!Link.HasValue())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. Unknown conference or no outgoing data channel", u"PushData");
		return EResultCode::UnknownConference;
	}
	FRtcpDataSendOptions Options;
	Options.bAllowPartial = *bAllowPartial;
	const uint32 Length = static_cast<uint32>(Size);

	// While a migration runs, the former channel still reaches the old media server's participants;
	// both get the message so that nothing is lost when the switch completes.
	const TStrongPtr<FOutgoingDataChannel> Previous = Link.Get().PreviousOwnChannel.Acquire();
	if (Previous && Previous->RtcpChannel)
	{
		PushDataChunk(*ChannelService, Previous, Data, Length, Options, false);
	}
	const FChunkOutcome Own = PushDataChunk(*ChannelService, Link.Get().OwnChannel.Acquire(), Data, Length, Options, !Previous);
	OutBytesSent = Own.BytesSent;
	return Previous ? EResultCode::Success : Own.Code;
}
} // namespace LibRtc
