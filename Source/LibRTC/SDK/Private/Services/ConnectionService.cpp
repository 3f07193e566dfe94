/*
 * Builds the connection service and passes joining and leaving on to the media-service client. A
 * join hands the caller's completion over untouched, while a leave wraps it so that the client's
 * result is replaced on the way back. Once built, the service receives a weak reference to itself,
 * which its deferred channel steps use to find out whether it still exists.
 */
#include "Services/ConnectionService.h"

#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Results/ResultCodes.h"
#include "Services/ChannelService.h"

namespace LibRtc
{
template <>
void BuildService<FConnectionService>(TStrongPtr<FConnectionService>& Slot)
{
	TStrongPtr<FConferenceEventsHandler> EventsHandler = GetService<FConferenceEventsHandler>();
	TStrongPtr<FClientSetupHelper> ClientSetupHelper = GetService<FClientSetupHelper>();
	TStrongPtr<FMediaServiceClient> MediaServiceClient = GetService<FMediaServiceClient>();
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FSessionRegistry> SessionRegistry = GetService<FSessionRegistry>();
	TStrongPtr<FRtcpClient> RtcpClient = GetService<FRtcpClient>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	Slot = MakeStrong<FConnectionService>(std::move(EventsHandler), std::move(ClientSetupHelper), std::move(MediaServiceClient),
		std::move(EventNotifier), std::move(SessionRegistry), std::move(RtcpClient), std::move(ChannelService));
	// The weak reference can be set only now, because it needs the strong pointer that owns the
	// object. Without it, deferred steps that acquire WeakSelf would find no service and end
	// without completing.
	Slot->WeakSelf = Slot;
}

// InChannelService may be left empty, but the operations that pass through the media-connection
// gate dereference it untested. A service built without it can serve only calls that skip the
// gate, such as join and leave.
FConnectionService::FConnectionService(TStrongPtr<FConferenceEventsHandler> InEventsHandler,
	TStrongPtr<FClientSetupHelper> InClientSetupHelper, TStrongPtr<FMediaServiceClient> InMediaServiceClient,
	TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FRtcpClient> InRtcpClient,
	TStrongPtr<FChannelService> InChannelService)
	: EventsHandler(std::move(InEventsHandler))
	, ClientSetupHelper(std::move(InClientSetupHelper))
	, MediaServiceClient(std::move(InMediaServiceClient))
	, EventNotifier(std::move(InEventNotifier))
	, SessionRegistry(std::move(InSessionRegistry))
	, RtcpClient(std::move(InRtcpClient))
	, ChannelService(std::move(InChannelService))
{
}

FConnectionService::~FConnectionService() = default;

void FConnectionService::JoinConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion)
{
	FTraceScope Scope("LibRtc::FConnectionService::JoinConference");
	MediaServiceClient->JoinConference(Conference, std::move(Completion));
}

void FConnectionService::LeaveConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion)
{
	FTraceScope Scope("LibRtc::FConnectionService::LeaveConference");
	// Leaving cannot fail from the caller's side: whatever the client reports, the conference is
	// over once it has been told.
	MediaServiceClient->LeaveConference(Conference,
		[Done = std::move(Completion)](const TStrongPtr<FConference>& Left, int32, const FString&) {
			// A client report of 1005 with a text, for example, reaches the caller as 0 with an
			// empty text; only the conference is forwarded as reported.
			Done.Invoke(Left, static_cast<int32>(EResultCode::Success), FString());
		});
}

void FConnectionService::PublishStt(const TStrongPtr<FConference>&, FPublishCompletion)
{
}

void FConnectionService::UnpublishStt(const TStrongPtr<FConference>&, FPublishCompletion)
{
}
} // namespace LibRtc
