/*
 * Turns live conference and participant records into plain state values for a callable, and
 * switches a participant's block state. Both readers build their values through
 * MakeParticipantState, so a participant looks the same whether it is read alone or as part of its
 * conference. A block change goes to the media-service client, then into the record, and then to
 * the channel service's audio checks.
 */
#include "Services/ConferenceService.h"

#include "Misc/TraceScope.h"
#include "Services/ChannelService.h"

namespace LibRtc
{
template <>
void BuildService<FConferenceService>(TStrongPtr<FConferenceService>& Slot)
{
	TStrongPtr<FMediaServiceClient> MediaServiceClient = GetService<FMediaServiceClient>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	Slot = MakeStrong<FConferenceService>(std::move(MediaServiceClient), std::move(ChannelService));
}

FParticipantState MakeParticipantState(const FParticipant& Participant)
{
	FParticipantState State;
	State.Id = Participant.Id;
	State.bBlocked = Participant.bBlocked;
	// The three bHas flags are worked out from the channel state numbers by IsChannelOpen, while
	// the other fields are copied as they stand. A participant can thus show bIsAudioMuted without
	// bHasAudio.
	State.bHasAudio = IsChannelOpen(Participant.AudioState);
	State.bIsSpeaking = Participant.bIsSpeaking;
	State.bIsAudioMuted = Participant.bIsAudioMuted;
	State.bHasData = IsChannelOpen(Participant.DataState);
	State.bHasVideo = IsChannelOpen(Participant.VideoState);
	State.bIsVideoMuted = Participant.bIsVideoMuted;
	return State;
}

FConferenceService::FConferenceService(TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FChannelService> InChannelService)
	: MediaServiceClient(std::move(InMediaServiceClient))
	, ChannelService(std::move(InChannelService))
{
}

FConferenceService::~FConferenceService() = default;

EResultCode FConferenceService::GetConferenceState(const TStrongPtr<FConference>& Conference, const FConferenceStateCallable& OnState)
{
	FTraceScope Scope("LibRtc::FConferenceService::GetConferenceState");
	// A copy: the callable may change the conference's participants while the state is read.
	const THashMap<FString, TStrongPtr<FParticipant>> Participants = Conference->Participants;
	FConferenceState State;
	State.Status = static_cast<int32>(Conference->Status);
	State.Participants.Reserve(Participants.Num());
	for (const auto& Pair : Participants)
	{
		// Every map entry is dereferenced without a test, so the conference must never hold an
		// empty participant pointer.
		State.Participants.Add(MakeParticipantState(*Pair.Value));
	}
	// State is a local that ends with this method, so a callable that needs it longer has to keep
	// a copy.
	OnState.Invoke(Conference->SessionId, Conference->ConferenceId, State);
	return EResultCode::Success;
}

EResultCode FConferenceService::GetParticipantState(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	const FParticipantStateCallable& OnState)
{
	FTraceScope Scope("LibRtc::FConferenceService::GetParticipantState");
	const TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"GetParticipantState", ParticipantId);
	if (!Participant)
	{
		return EResultCode::UnknownParticipant;
	}
	OnState.Invoke(Conference->SessionId, Conference->ConferenceId, MakeParticipantState(*Participant));
	return EResultCode::Success;
}

EResultCode FConferenceService::ChangeParticipantBlockState(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, bool bBlock)
{
	FTraceScope Scope("LibRtc::FConferenceService::ChangeParticipantBlockState");
	// This strong reference keeps the participant alive through the calls below, even if one of
	// them removes it from the conference.
	const TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"ChangeParticipantBlockState", ParticipantId);
	if (!Participant)
	{
		return EResultCode::UnknownParticipant;
	}
	if (Participant->bBlocked == bBlock)
	{
		return EResultCode::Success;
	}
	MediaServiceClient->ChangeParticipantBlockState(Conference, ParticipantId, bBlock);
	// The flag must be set before the checks run: they are given only the conference, so the
	// record is where they can learn of the change.
	Participant->bBlocked = bBlock;
	// A blocked participant is no source of audio: whether audio flows may have changed.
	if (bBlock)
	{
		ChannelService->CheckPopAudioStopped(Conference);
		ChannelService->CheckPushAudioStopped(Conference);
	}
	else
	{
		ChannelService->CheckPopAudioStarted(Conference);
		ChannelService->CheckPushAudioStarted(Conference);
	}
	return EResultCode::Success;
}
} // namespace LibRtc
