/*
 * Runs the data channel of one conference room: sending packets, opening the own channel,
 * subscribing to participants and passing their packets on. A change of sending or receiving first
 * stores the wish and then asks the library for a channel if the room's state allows it. The wish
 * and the arrival of a participant's channel may come in either order, because the opening event
 * looks at the stored wish and repeats the request. Completions travel through a shared guard held
 * by the asynchronous steps, and those steps reach this object through a weak hold, since the
 * library may answer after the room is gone.
 */
#include "ChannelManagers/DataChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "RTCAsyncCompletionGuard.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
using FDataGuard = TAsyncCompletionGuard<FRTCData::FCompletion>;

TStrongPtr<FDataGuard> MakeDataGuard(const TWeakRef<FRTCData>& Owner, FRTCData::FCompletion Completion)
{
	return MakeCompletionGuard(Owner, std::move(Completion));
}

// What sets a data subscription apart when it goes through RequestParticipantChannel: the log
// name, the channel word, how the library's channel is found and the participant flag that belongs
// to it.
constexpr FParticipantChannelKind DataChannelKind{
	u"RTCData", u"data", &LibRtc::GetParticipantChannel<LibRtc::FDataChannel>, &FRTCParticipant::bDataSubscribed};
} // namespace

// One flag for the whole process, false at the start. A test that sets it affects each room that
// reads it until the flag is set back.
std::atomic<bool>& RoomDataAtJoinForTesting()
{
	// Never destroyed: rooms of platforms released during the process's exit may still read it.
	static std::atomic<bool>* const Flag = new std::atomic<bool>(false);
	return *Flag;
}

QNV_EResult FRTCData::SendData(const uint8* Data, uint32 Length)
{
	FTraceScope Scope("Zelk::Farlink::FRTCData::SendData");
	LibRtc::EResultCode Result = CheckLibRtcSession(Context->SessionId);
	if (Result == LibRtc::EResultCode::Success)
	{
		const TStrongPtr<LibRtc::FDataChannelManager> Manager = LibRtc::GetService<LibRtc::FDataChannelManager>();
		const bool bAllowPartial = false;
		uint64 Sent = 0;
		// The amount reported in Sent is dropped, so the caller learns only the mapped result.
		// Partial sending is refused through bAllowPartial.
		Result = Manager ? Manager->PushData(Context->SessionId, Context->ConferenceId, Data, static_cast<int32>(Length), &bAllowPartial, Sent)
						 : LibRtc::EResultCode::NotInitialized;
	}
	return MapLibRtcResult(static_cast<int32>(Result));
}

// bOwnDataRequested keeps a repeated enable from opening a second channel. It stays true after a
// successful open and is cleared when the opening fails, the channel fails or the conference ends.
bool FRTCData::ShouldPublish() const
{
	return bDataEnabled && bSendingEnabled && !bOwnDataRequested && Context->bConferenceConnected;
}

void FRTCData::UpdateSending(bool bEnabled, FCompletion Completion)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCData UpdateSending. State=[%s] %s", EnabledWord(bEnabled), *Context->LogContext);
	// Stored before ShouldPublish reads it: in the other order the first enable would be judged by
	// the old wish and publish nothing.
	bSendingEnabled = bEnabled;
	const TStrongPtr<FDataGuard> Guard = MakeDataGuard(Self, std::move(Completion));
	// Turning sending off asks nothing of the library here. The request flag stays as it is, so
	// off and on again does not open the channel twice.
	if (bEnabled && ShouldPublish())
	{
		// The lambda's copy of the guard keeps it alive until the library answers, which may be
		// after this function has returned.
		PublishOwnDataChannel(FCompletion([Guard](QNV_EResult Result) { Guard->SetResult(Result); }));
	}
}

void FRTCData::UpdateReceiving(QNV_ProductUserId ParticipantId, bool bEnabled, FCompletion Completion)
{
	FRTCRoomContext& Room = *Context;
	QNV_LOG(LogQNVRTC, Log, u"RTCData UpdateReceiving. Target=[%s] State=[%s] %s",
		ParticipantId ? *AbbreviateProductUserId(ParticipantId) : u"Global", EnabledWord(bEnabled), *Room.LogContext);
	const TStrongPtr<FDataGuard> Guard = MakeDataGuard(Self, std::move(Completion));
	// A null ParticipantId means the whole room. The room-wide flag passed here is also what a
	// participant who joins later takes its bDataWanted from.
	UpdateReceivingOfParticipants(u"RTCData", Room, ParticipantId, bEnabled, bReceivingEnabled, Guard,
		[this](const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Step) {
			UpdateParticipantSubscription(Participant, bSubscribe, std::move(Step));
		});
}

void FRTCData::UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Completion)
{
	FRTCRoomContext& Room = *Context;
	const TStrongPtr<FDataGuard> Guard = MakeDataGuard(Self, std::move(Completion));
	const QNV_ProductUserId Id = Participant->ParticipantId;
	const FString Shown = AbbreviateProductUserId(Id);
	QNV_LOG(LogQNVRTC, Verbose, u"RTCData UpdateParticipantSubscription. ParticipantId=[%s] Subscribe=[%s] %s", *Shown, EnabledWord(bSubscribe),
		*Room.LogContext);
	// Read before it is overwritten, because the test below compares the old wish with the new
	// one.
	const bool bWasWanted = Participant->bDataWanted;
	Participant->bDataWanted = bSubscribe;
	// An unchanged wish is skipped only if the subscription already matches it. Wanted before,
	// wanted now and not yet subscribed therefore goes on to the request, which is the case when a
	// channel opens after the wish was made.
	if (!bDataEnabled || !Participant->bDataAvailable || (bSubscribe == bWasWanted && bSubscribe == Participant->bDataSubscribed))
	{
		return;
	}
	RequestParticipantChannel(
		DataChannelKind, Room, Id, bSubscribe,
		TCallable<const FRTCRoomContext*()>([Weak = Self]() -> const FRTCRoomContext* {
			// Null tells the request that this object has gone by the time the answer comes, so
			// the room's context must not be used.
			const TStrongPtr<FRTCData> Owner = Weak.Acquire();
			return Owner ? Owner->Context : nullptr;
		}),
		Guard);
}

void FRTCData::PublishOwnDataChannel(FCompletion Completion)
{
	FRTCRoomContext& Room = *Context;
	// Set before anything can answer. A failure below runs Answer inside this call and clears the
	// flag; setting it afterwards would leave it true and block later publishing.
	bOwnDataRequested = true;
	QNV_LOG(LogQNVRTC, Verbose, u"RTCData Publish request to own data channel has been created. %s", *Room.LogContext);
	LibRtc::FChannelCompletion Answer([Weak = Self, Completion = std::move(Completion)](LibRtc::EResultCode Result) {
		const TStrongPtr<FRTCData> Data = Weak.Acquire();
		if (!Data)
		{
			return;
		}
		const FRTCRoomContext& Room = *Data->Context;
		if (Result != LibRtc::EResultCode::Success)
		{
			QNV_LOG(LogQNVRTC, Log, u"RTCData Failing to open own data. Result=[%s] %s", *FormatLibRtcResult(static_cast<int32>(Result)),
				*Room.LogContext);
			Data->bOwnDataRequested = false;
			// The caller gets the same error for each failed opening; the library's own code
			// appears only in the log line.
			Completion.Invoke(QNV_UnexpectedError);
			return;
		}
		QNV_LOG(LogQNVRTC, Verbose, u"RTCData Own data channel has been opened for publishing. %s", *Room.LogContext);
		Room.OwnParticipant->bDataAvailable = true;
		Completion.Invoke(QNV_Success);
	});
	const LibRtc::EResultCode Ready = CheckLibRtcSession(Room.SessionId);
	const TStrongPtr<LibRtc::FDataChannel> Channel = LibRtc::GetService<LibRtc::FDataChannel>();
	if (Ready != LibRtc::EResultCode::Success || !Channel)
	{
		// Local failures take the same path as the library's answer, so the flag is cleared and
		// the completion invoked in one place. A good session without a channel service gives
		// NotInitialized.
		Answer.Invoke(Ready != LibRtc::EResultCode::Success ? Ready : LibRtc::EResultCode::NotInitialized);
		return;
	}
	Channel->OpenOwnChannel(std::move(Answer), Room.SessionId, Room.ConferenceId);
}

void FRTCData::OwnDataFailed(int32 LibRtcResult)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCData Own data channel failed. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult), *Context->LogContext);
	// Lets the next enable publish again; nothing is retried from here.
	bOwnDataRequested = false;
}

void FRTCData::ParticipantDataOpened(const FString& ParticipantId)
{
	FRTCRoomContext& Room = *Context;
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const FString Shown = AbbreviateProductUserId(Id);
	QNV_LOG(LogQNVRTC, Verbose, u"RTCData Participant data channel has been opened for subscribing. ParticipantId=[%s] %s", *Shown,
		*Room.LogContext);
	const TStrongPtr<FRTCParticipant>* Found = Room.Participants.Find(Id);
	if (!Found)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCData Participant not found for data opened. ParticiapantId=[%s] %s", *Shown, *Room.LogContext);
		return;
	}
	(*Found)->bDataAvailable = true;
	// A wish made before the channel existed was only stored. With bDataAvailable now set, the
	// same call gets past its early return as long as the participant is not subscribed yet.
	if ((*Found)->bDataWanted)
	{
		// The subscription's result has no caller to reach.
		UpdateParticipantSubscription(*Found, true, FCompletion([](QNV_EResult) {}));
	}
}

void FRTCData::ParticipantDataClosed(const FString& ParticipantId)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCData Participant data channel has been closed remotely. ParticipantId=[%s] %s",
		*AbbreviateProductUserId(ProductUserIdFromString(ParticipantId)), *Context->LogContext);
}

void FRTCData::ParticipantDataFailed(const FString& ParticipantId, int32 LibRtcResult)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	if (Context->Participants.Find(Id))
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCData Participant data channel has been failed for subscribing. ParticipantId=[%s] Result=[%s] %s",
			*AbbreviateProductUserId(Id), *FormatLibRtcResult(LibRtcResult), *Context->LogContext);
	}
}

void FRTCData::DataOutput(const FString& ParticipantId, TArrayView<const uint8> Packet)
{
	FTraceScope Scope("Zelk::Farlink::FRTCRoom::DataOutput");
	// Holds the context for the whole notification, even if a subscriber lets go of the room from
	// inside its call.
	const TStrongPtr<FRTCRoomContext> Room = Context->Self.Acquire();
	if (!Room)
	{
		return;
	}
	// The sender's id is looked up only for a packet someone hears.
	if (Room->DataReceivedSubscribers.IsEmpty())
	{
		return;
	}
	QNV_RTCData_DataReceivedCallbackInfo Info{};
	Info.DataLengthBytes = static_cast<uint32>(Packet.Num());
	// Points into the library's packet without a copy, so a subscriber that needs the bytes later
	// must copy them during its call.
	Info.Data = Packet.GetData();
	Info.ParticipantId = ProductUserIdFromString(ParticipantId);
	Room->DataReceivedSubscribers.NotifyOnThisThread(Info);
}
} // namespace Zelk::Farlink
