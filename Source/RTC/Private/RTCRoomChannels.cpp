// The conference events of a room's data, transcription and video parts, bound at each join, and
// the participant channel subscriptions the data and transcription parts ask of the library.
#include "Channels/ChannelServices.h"
#include "Conferences/ConnectionManager.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "RTCAsyncCompletionGuard.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// A handler of Part's: the library passes the conference's key first, which the part does not
// need; a part that is gone hears nothing.
template <typename FPart, typename... TArgs>
TCallable<void(uint64, uint64, TArgs...)> BindPart(const TWeakRef<FPart>& Weak, void (FPart::*Handler)(TArgs...))
{
	// TArgs comes from the handler's own signature, so reference parameters stay references: the
	// frame that reaches OnVideoReceived is the caller's object, not a copy. Weak is captured by
	// value, so the binding neither keeps the part alive nor depends on the room still being
	// there.
	return TCallable<void(uint64, uint64, TArgs...)>([Weak, Handler](uint64, uint64, TArgs... Args) {
		// The acquired reference lasts until the handler returns, so the part cannot be destroyed
		// halfway through an event.
		if (const TStrongPtr<FPart> Part = Weak.Acquire())
		{
			(Part.Get()->*Handler)(Args...);
		}
	});
}
} // namespace

// Reads the parts through the room's raw pointers without a check, so Data, Stt and Video must be
// set before this runs, and each part's Self too: an empty Self would leave its events silently
// unheard.
void BindChannelEvents(LibRtc::FJoinConferenceOptions& Description, const FRTCRoomContext& Room)
{
	const TWeakRef<FRTCData> Data = Room.Data->Self;
	Description.NotifyOwnDataChannelFailed = BindPart(Data, &FRTCData::OwnDataFailed);
	Description.NotifyDataReceived = BindPart(Data, &FRTCData::DataOutput);
	Description.NotifyParticipantDataChannelFailed = BindPart(Data, &FRTCData::ParticipantDataFailed);
	Description.NotifyParticipantDataChannelOpened = BindPart(Data, &FRTCData::ParticipantDataOpened);
	Description.NotifyParticipantDataChannelClosed = BindPart(Data, &FRTCData::ParticipantDataClosed);
	const TWeakRef<FRTCStt> Stt = Room.Stt->Self;
	Description.NotifySttTextReceived = BindPart(Stt, &FRTCStt::TranscriptionOutput);
	Description.NotifyParticipantSttChannelFailed = BindPart(Stt, &FRTCStt::ParticipantSttFailed);
	const TWeakRef<FRTCVideo> Video = Room.Video->Self;
	Description.NotifyVideoFrameReceived = BindPart(Video, &FRTCVideo::OnVideoReceived);
	Description.NotifyParticipantVideoChannelFailed = BindPart(Video, &FRTCVideo::ParticipantVideoFailed);
	Description.NotifyParticipantVideoChannelOpened = BindPart(Video, &FRTCVideo::ParticipantVideoOpened);
	Description.NotifyParticipantVideoChannelClosed = BindPart(Video, &FRTCVideo::ParticipantVideoClosed);
	Description.NotifyParticipantVideoMuteChanged = BindPart(Video, &FRTCVideo::ParticipantVideoMuteStateChanged);
	Description.NotifyParticipantScreencastChanged = BindPart(Video, &FRTCVideo::ParticipantVideoScreencastChanged);
}

void RequestParticipantChannel(const FParticipantChannelKind& Kind, const FRTCRoomContext& Room, QNV_ProductUserId Id, bool bSubscribe,
	TCallable<const FRTCRoomContext*()> AcquireRoom, TStrongPtr<TAsyncCompletionGuard<TCallable<void(QNV_EResult)>>> Guard)
{
	// The answer may come long after this call returns, so it captures no Room and finds it anew
	// through AcquireRoom. Kind is captured by reference and must therefore outlive every request
	// made with it. Guard moves in, so the pending answer holds a reference to it.
	LibRtc::FChannelCompletion Answer([&Kind, AcquireRoom = std::move(AcquireRoom), Guard = std::move(Guard), Id, bSubscribe](
										  LibRtc::EResultCode Result) {
		const FRTCRoomContext* const Room = AcquireRoom.Invoke();
		if (!Room)
		{
			return;
		}
		const FString Shown = AbbreviateProductUserId(Id);
		if (Result != LibRtc::EResultCode::Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"%s Failed to %s %s. ParticipantId=[%s] Result=[%s] %s", Kind.Part,
				bSubscribe ? u"subscribe" : u"unsubscribe", Kind.Medium, *Shown, *FormatLibRtcResult(static_cast<int32>(Result)),
				*Room->LogContext);
			Guard->SetResult(MapLibRtcResult(static_cast<int32>(Result)));
			return;
		}
		// Looked up again by Id because the participant may have left while the request was out.
		// The subscribed flag changes only here, after a success, so until then it shows the last
		// confirmed state.
		const TStrongPtr<FRTCParticipant>* Found = Room->Participants.Find(Id);
		if (!Found)
		{
			QNV_LOG(LogQNVRTC, Warning, u"%s Participant not found for %s %s. ParticipantId=[%s] %s", Kind.Part, Kind.Medium,
				bSubscribe ? u"subscribed" : u"unsubscribed", *Shown, *Room->LogContext);
			Guard->SetResult(QNV_UnexpectedError);
			return;
		}
		(*Found).Get()->*Kind.Subscribed = bSubscribe;
		QNV_LOG(LogQNVRTC, Verbose, u"%s Participant %s channel has been %s. ParticipantId=[%s] %s", Kind.Part, Kind.Medium,
			bSubscribe ? u"subscribed" : u"unsubscribed", *Shown, *Room->LogContext);
	});
	const LibRtc::EResultCode Ready = CheckLibRtcSession(Room.SessionId);
	const TStrongPtr<LibRtc::IParticipantChannel> Channels = Kind.GetChannels();
	if (Ready != LibRtc::EResultCode::Success || !Channels)
	{
		// A refusal takes the same path as a library answer, with its log line and mapped result,
		// but runs before this function returns. A failed session check wins over a missing
		// service.
		Answer.Invoke(Ready != LibRtc::EResultCode::Success ? Ready : LibRtc::EResultCode::NotInitialized);
		return;
	}
	const FString Text = ProductUserIdToString(Id);
	if (bSubscribe)
	{
		Channels->SubscribeToParticipantChannel(std::move(Answer), Room.SessionId, Room.ConferenceId, Text);
	}
	else
	{
		Channels->UnsubscribeFromParticipantChannel(std::move(Answer), Room.SessionId, Room.ConferenceId, Text);
	}
}
void UpdateReceivingOfParticipants(const TCHAR* Part, FRTCRoomContext& Room, QNV_ProductUserId ParticipantId, bool bEnabled,
	bool& bReceivingEnabled, const TStrongPtr<TAsyncCompletionGuard<TCallable<void(QNV_EResult)>>>& Guard,
	const TCallable<void(const TStrongPtr<FRTCParticipant>&, bool, TCallable<void(QNV_EResult)>)>& UpdateSubscription)
{
	// Each step holds its own reference to Guard, so three participants give three references, and
	// Guard lives until the last step is let go.
	const auto Step = [&Guard] { return TCallable<void(QNV_EResult)>([Guard](QNV_EResult Result) { Guard->SetResult(Result); }); };
	// A change for one participant leaves the room-wide bReceivingEnabled as it was.
	if (ParticipantId)
	{
		const TStrongPtr<FRTCParticipant>* Found = Room.Participants.Find(ParticipantId);
		if (!Found)
		{
			QNV_LOG(LogQNVRTC, Warning, u"%s Updated Participant not found. ParticipantId=[%s] %s", Part, *AbbreviateProductUserId(ParticipantId),
				*Room.LogContext);
			Guard->SetResult(QNV_NotFound);
			return;
		}
		UpdateSubscription.Invoke(*Found, bEnabled, Step());
		return;
	}
	// Set before the loop, so code that a step runs at once already sees the new wish. In an empty
	// room this is the only effect: no step is made and nothing is written into Guard here.
	bReceivingEnabled = bEnabled;
	// A copy: a library answer may change the table while the loop runs.
	TArray<TStrongPtr<FRTCParticipant>> Everyone;
	for (const auto& Entry : Room.Participants)
	{
		Everyone.Add(Entry.Value);
	}
	// The strong references keep a participant's record valid even if it leaves the table midway;
	// its step is still run.
	for (const TStrongPtr<FRTCParticipant>& Participant : Everyone)
	{
		UpdateSubscription.Invoke(Participant, bEnabled, Step());
	}
}
} // namespace Zelk::Farlink
