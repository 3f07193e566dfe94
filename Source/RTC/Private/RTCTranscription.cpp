/*
 * Switches transcription on or off for a room's participants and passes the received text to the
 * room's subscribers. EnableTranscription checks its options, finds the room and calls
 * SetTranscriptionEnabled, which requests a channel change for each participant in the table. The
 * room-wide flag it leaves behind decides what a participant gets whose audio opens later. Text
 * arrives through TranscriptionOutput, which calls the subscribers that
 * AddNotifyTranscriptionReceived put on the room's list.
 */
#include "Channels/ChannelServices.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "RTCAsyncCompletionGuard.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"
#include "RTCRoomNotify.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* TranscriptionReceivedInfoName = u"QNV_RTC_TranscriptionReceivedCallbackInfo";

using FSttGuard = TAsyncCompletionGuard<FRTCStt::FCompletion>;

// What the shared channel request is told about this kind of channel: its two names, the getter
// for the library's channel and the participant flag that belongs to it.
constexpr FParticipantChannelKind SttChannelKind{
	u"RTCStt", u"stt", &LibRtc::GetParticipantChannel<LibRtc::FSttChannel>, &FRTCParticipant::bSttSubscribed};

FString TextOfUtf8(const char* Utf8)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
}
} // namespace

void FRTCStt::SetTranscriptionEnabled(bool bEnable, FCompletion Completion)
{
	// Nothing below calls the completion directly. It moves into the guard, and every
	// participant's callback holds a share of that guard and puts its result there.
	const TStrongPtr<FSttGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	if (bEnable == bTranscriptionEnabled)
	{
		return;
	}
	// A copy: an answer may change the table while the loop runs.
	TArray<TStrongPtr<FRTCParticipant>> Everyone;
	for (const auto& Entry : Context->Participants)
	{
		Everyone.Add(Entry.Value);
	}
	for (const TStrongPtr<FRTCParticipant>& Participant : Everyone)
	{
		UpdateParticipantSubscription(Participant, bEnable, FCompletion([Guard](QNV_EResult Result) { Guard->SetResult(Result); }));
	}
	// OnParticipantAudioOpened applies this value to participants whose audio opens after the
	// loop.
	bTranscriptionEnabled = bEnable;
}

void FRTCStt::OnParticipantAudioOpened(const TStrongPtr<FRTCParticipant>& Participant)
{
	// The subscription's result has no caller to reach.
	UpdateParticipantSubscription(Participant, bTranscriptionEnabled, FCompletion([](QNV_EResult) {}));
}

void FRTCStt::UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Completion)
{
	FRTCRoomContext& Room = *Context;
	const TStrongPtr<FSttGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	const QNV_ProductUserId Id = Participant->ParticipantId;
	QNV_LOG(LogQNVRTC, Verbose, u"RTCStt UpdateParticipantSubscription. ParticipantId=[%s] Subscribe=[%s] %s", *AbbreviateProductUserId(Id),
		EnabledWord(bSubscribe), *Room.LogContext);
	// Both flags must agree before the request is skipped. With bSttWanted true but bSttSubscribed
	// false, as after a failure, a call with true goes on and requests the channel again.
	if (bSubscribe == Participant->bSttWanted && bSubscribe == Participant->bSttSubscribed)
	{
		return;
	}
	Participant->bSttWanted = bSubscribe;
	RequestParticipantChannel(
		SttChannelKind, Room, Id, bSubscribe,
		TCallable<const FRTCRoomContext*()>([Weak = Self]() -> const FRTCRoomContext* {
			// The request gets a lookup instead of a bare pointer: once this object is gone the
			// weak reference fails and the lookup yields null, not a Context left behind by its
			// owner.
			const TStrongPtr<FRTCStt> Owner = Weak.Acquire();
			return Owner ? Owner->Context : nullptr;
		}),
		Guard);
}

// Clears only bSttSubscribed and leaves bSttWanted as it was, so the next
// UpdateParticipantSubscription for this participant is not taken for a repeat. An id that is not
// in the room's table is ignored.
void FRTCStt::ParticipantSttFailed(const FString& ParticipantId, int32 LibRtcResult)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const TStrongPtr<FRTCParticipant>* Found = Context->Participants.Find(Id);
	if (!Found)
	{
		return;
	}
	(*Found)->bSttSubscribed = false;
	QNV_LOG(LogQNVRTC, Verbose, u"RTCStt Participant stt channel has been failed for subscribing. ParticipantId=[%s] Result=[%s] %s",
		*AbbreviateProductUserId(Id), *FormatLibRtcResult(LibRtcResult), *Context->LogContext);
}

void FRTCStt::TranscriptionOutput(const FString& ParticipantId, const FString& Text)
{
	FTraceScope Scope("Zelk::Farlink::FRTCRoom::TranscriptionOutput");
	const FRTCRoomContext& Room = *Context;
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	// Text from someone who is not in the room's table reaches no subscriber.
	if (!Room.Participants.Find(Id))
	{
		return;
	}
	// Converted once for all subscribers. Each Info points into this buffer, so the text is valid
	// only during the callback and a subscriber that wants to keep it must copy it.
	const FWideToUtf8 TextUtf8(*Text);
	// A copy first: a subscriber may add or remove subscriptions from inside.
	const TRoomSubscriberList<FRTCTranscriptionInfo> Subscribers = Room.TranscriptionSubscribers;
	for (const TRoomSubscriber<FRTCTranscriptionInfo>& Subscriber : Subscribers)
	{
		FRTCTranscriptionInfo Info;
		Info.ParticipantId = Id;
		Info.Transcription = reinterpret_cast<const char*>(TextUtf8.Get());
		Subscriber.Notify.Invoke(Info);
	}
}

uint64 FRTCClient::AddNotifyTranscriptionReceived(
	const QNV_RTC_AddNotifyTranscriptionReceivedOptions& Options, void* ClientData, QNV_RTC_OnTranscriptionReceivedCallback Function)
{
	// A wrong version, an invalid user id and a null or empty room name all give 0, so the caller
	// cannot tell them apart. The null test must stay ahead of the read of the first character.
	if (!CheckVersion(u"QNV_RTC_AddNotifyTranscriptionReceivedOptions", Options.ApiVersion) || !IsValidProductUserId(Options.LocalUserId) ||
		!Options.RoomName || Options.RoomName[0] == '\0')
	{
		return 0;
	}
	return AddRoomNotify(*this, Options.LocalUserId, TextOfUtf8(Options.RoomName), ClientData, Function, &FRTCRoomContext::TranscriptionSubscribers,
		TranscriptionReceivedInfoName);
}

void FRTCClient::EnableTranscription(const QNV_RTC_EnableTranscriptionOptions& Options, void* ClientData, QNV_RTC_OnEnableTranscriptionCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTC_EnableTranscription";
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// A null name becomes an empty one, so the single IsEmpty test below refuses both.
	const FString RoomName = Options.RoomName ? TextOfUtf8(Options.RoomName) : FString();
	const QNV_Bool bEnable = Options.bEnable != 0 ? QNV_TRUE : QNV_FALSE;
	// Captures copies, not Options, because the completion may run after the caller's record is
	// gone. Refusals use it too, which is why the values are read before the version check.
	const auto Complete = [LocalUserId, RoomName, bEnable, ClientData, Completion](QNV_EResult Result) {
		const FWideToUtf8 RoomText(*RoomName);
		QNV_RTC_EnableTranscriptionCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomText.Get());
		Info.bEnable = bEnable;
		Completion(&Info);
	};
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		Complete(QNV_IncompatibleVersion);
		return;
	}
	if (!IsValidProductUserId(LocalUserId) || RoomName.IsEmpty())
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		Complete(QNV_InvalidParameters);
		return;
	}
	const TStrongPtr<FRTCLocalUser> User = FindLocalUser(LocalUserId);
	const TStrongPtr<FRTCRoomGuardian> Room = User ? User->FindRoom(RoomName) : TStrongPtr<FRTCRoomGuardian>();
	// An unknown user and an unknown room give the same answer. Unlike the two refusals above,
	// this one is not recorded as invalid usage.
	if (!Room)
	{
		Complete(QNV_NotFound);
		return;
	}
	Room->Stt->SetTranscriptionEnabled(bEnable != 0, FRTCStt::FCompletion(Complete));
}
} // namespace Zelk::Farlink
