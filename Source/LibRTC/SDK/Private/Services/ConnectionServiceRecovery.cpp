// The connection service's recovery after a reconnection: the records survived the old media
// connection, their RTCP channels did not. The own records are moved onto channels of the new
// connection and the media server, which forgot this participant's state with its old socket, is
// told again what the records say: the own mute states, the subscriptions with their preferred
// qualities, the block states and the speech-to-text enablement. Nothing is retried; a channel that
// cannot be had on the new connection is reported as broken streaming and its record dropped.
#include "Async/AsyncTask.h"
#include "Events/ConferenceEventsHandler.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "Services/ConnectionService.h"

namespace LibRtc
{
using AsyncSequencePrivate::MakePostingDispatch;
using AsyncSequencePrivate::TAsyncTask;

namespace
{
	constexpr int32 RecoveryFailureCode = static_cast<int32>(EResultCode::BrokenStreaming);

	// A resubscription's completion: any failure is a broken stream of the new connection, whatever
	// the subscription itself answered; success needs nothing more.
	template <typename TReport>
	FSubscribeCompletion ReportResubscribeFailure(TStrongPtr<FConferenceEventsHandler> Events, TReport Report)
	{
		return [Events = std::move(Events), Report](const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
				   const TStrongPtr<FIncomingConnection>& Links, EResultCode Code) {
			if (Code != EResultCode::Success && Events && Participant && Links)
			{
				Report(*Events, Conference, Participant, Links);
			}
		};
	}
} // namespace

void FConnectionService::RecoverConferenceState(const TStrongPtr<FConference>& Conference, const TStrongPtr<IRtcpMediaConnection>& Connection)
{
	if (!Conference || !Connection)
	{
		return;
	}
	FTraceScope Scope("LibRtc::FConnectionService::RecoverConferenceState");
	if (const TStrongPtr<FOutgoingConnection> Own = Conference->OwnParticipant->Channels)
	{
		RecoverOwnAudio(Conference, Own, Connection);
		RecoverOwnVideo(Conference, Own, Connection);
		if (Own->Data)
		{
			if (TStrongPtr<FRtcpDataChannel> Data = Connection->GetDataChannel())
			{
				Own->Data->RtcpChannel = std::move(Data);
			}
			else if (EventsHandler)
			{
				EventsHandler->HandleOwnDataFailed(Conference, Own, RecoveryFailureCode);
			}
		}
	}

	TArray<TStrongPtr<FParticipant>> Participants;
	for (const auto& Entry : Conference->Participants)
	{
		Participants.Add(Entry.Value);
	}
	for (const TStrongPtr<FParticipant>& Participant : Participants)
	{
		// Held here: a failing resubscription drops its record, and the channel set once it is empty.
		const TStrongPtr<FIncomingConnection> Links = Participant->Links;
		const TStrongPtr<FIncomingVideoChannel> Video = Links ? Links->Video : TStrongPtr<FIncomingVideoChannel>();
		if (Links && Links->Audio)
		{
			MediaServiceClient->Subscribe<FMediaServiceClient::Audio>(Conference, Participant->Id);
			SubscribeCompletionAudio(Conference, Participant,
				ReportResubscribeFailure(EventsHandler, [](FConferenceEventsHandler& Events, const TStrongPtr<FConference>& Target,
												 const TStrongPtr<FParticipant>& Failed, const TStrongPtr<FIncomingConnection>& FailedLinks) {
					Events.HandleParticipantAudioFailed(Target, Failed, FailedLinks, RecoveryFailureCode);
				}));
		}
		if (Video)
		{
			MediaServiceClient->Subscribe<FMediaServiceClient::Video>(Conference, Participant->Id);
			SubscribeCompletionVideo(Conference, Participant,
				ReportResubscribeFailure(EventsHandler, [](FConferenceEventsHandler& Events, const TStrongPtr<FConference>& Target,
												 const TStrongPtr<FParticipant>& Failed, const TStrongPtr<FIncomingConnection>& FailedLinks) {
					Events.HandleParticipantVideoFailed(Target, Failed, FailedLinks, RecoveryFailureCode);
				}));
			if (Video->PreferredQuality.HasValue())
			{
				const FPreferredVideoQuality Quality = Video->PreferredQuality.Get();
				MediaServiceClient->UpdatePreferredQuality(Conference, Participant->Id, static_cast<int32>(Quality.Width),
					static_cast<int32>(Quality.Height), static_cast<int32>(Quality.FrameRate));
			}
		}
		MediaServiceClient->ChangeParticipantBlockState(Conference, Participant->Id, Participant->bBlocked);
	}

	// One enablement covers every participant's speech to text.
	if (Conference->SttEnableHandle.Acquire())
	{
		MediaServiceClient->SendSttEnableMessage(Conference, true);
	}
}

void FConnectionService::RecoverOwnAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingConnection>& Own,
	const TStrongPtr<IRtcpMediaConnection>& Connection)
{
	const TStrongPtr<FOutgoingAudioChannel> Record = Own->Audio;
	if (!Record)
	{
		return;
	}
	TStrongPtr<FRtcpOutgoingAudioChannel> Channel = Connection->GetOutgoingAudioChannel();
	if (!Channel)
	{
		if (EventsHandler)
		{
			EventsHandler->HandleOwnAudioFailed(Conference, Own, RecoveryFailureCode);
		}
		return;
	}
	Record->RtcpChannel = std::move(Channel);
	if (Record->IsMuted())
	{
		MediaServiceClient->Mute<FMediaServiceClient::Audio>(Conference, Record->MuteReason);
	}
	else
	{
		MediaServiceClient->Unmute<FMediaServiceClient::Audio>(Conference);
	}
}

void FConnectionService::RecoverOwnVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingConnection>& Own,
	const TStrongPtr<IRtcpMediaConnection>& Connection)
{
	if (!Own->Video)
	{
		return;
	}
	// The channel is made on the signalling thread, which holds only the new connection; the record
	// is looked up again on the game thread, where the conference may have ended or dropped it.
	using FCreated = TStrongPtr<FRtcpOutgoingVideoChannel>;
	using FCreateResult = TAsyncTaskResult<FCreated>;
	using FAttachResult = TAsyncTaskResult<>;
	TWeakRef<FConnectionService> WeakService = WeakSelf;
	TAsyncTask<FCreateResult(TStrongPtr<IRtcpMediaConnection>)> Create(
		[](TStrongPtr<IRtcpMediaConnection> Target) { return FCreateResult::Completed(Target->CreateOutgoingVideoChannel()); },
		MakePostingDispatch<FCreateResult, TStrongPtr<IRtcpMediaConnection>>([WeakService](TCallable<void()> Work) {
			if (TStrongPtr<FConnectionService> Owner = WeakService.Acquire())
			{
				Owner->RunOnSignaling(std::move(Work));
			}
		}));
	TStrongPtr<ITickService> TickService = SessionRegistry->GetTickService(Conference->SessionId);
	TAsyncTask<FAttachResult(FCreated)> Attach(
		[WeakConference = Conference->WeakSelf, Client = MediaServiceClient, Events = EventsHandler](FCreated Channel) {
			TStrongPtr<FConference> Current = WeakConference.Acquire();
			if (!Current)
			{
				return FAttachResult::Completed();
			}
			FTraceScope AttachScope("LibRtc::FConnectionService::RecoverConferenceState");
			const TStrongPtr<FOutgoingConnection> Channels = Current->OwnParticipant->Channels;
			const TStrongPtr<FOutgoingVideoChannel> Record = Channels ? Channels->Video : TStrongPtr<FOutgoingVideoChannel>();
			if (!Record)
			{
				return FAttachResult::Completed();
			}
			if (!Channel)
			{
				if (Events)
				{
					Events->HandleOwnVideoFailed(Current, Channels, RecoveryFailureCode);
				}
				return FAttachResult::Completed();
			}
			Record->RtcpChannel = std::move(Channel);
			if (Record->IsMuted())
			{
				Client->Mute<FMediaServiceClient::Video>(Current);
			}
			else
			{
				Client->Unmute<FMediaServiceClient::Video>(Current);
			}
			return FAttachResult::Completed();
		},
		MakePostingDispatch<FAttachResult, FCreated>([TickService](TCallable<void()> Work) {
			if (TickService)
			{
				TickService->AddTask([Work = std::move(Work)]() {
					Work.Invoke();
					return true;
				});
			}
		}));
	Create.RunThen(TStrongPtr<IRtcpMediaConnection>(Connection), std::move(Attach), [](FAttachResult) {});
}
} // namespace LibRtc
