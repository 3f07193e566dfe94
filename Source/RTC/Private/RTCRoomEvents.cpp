// The room's handlers of its conference's events: participants arriving and leaving, the
// connection's states, reconnections and migrations, the own video's events, and the end of the
// conference with what it completes and tells.
#include "Conferences/ConferenceCallbacks.h"
#include "Conferences/ConnectionManager.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "RTCLockScopes.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The most a metadata key or value may take, in bytes, without its terminator.
constexpr int32 MetadataTextLimit = 255;

// ConferenceError relies on the text "Unknown" coming back for a code that has no name.
const TCHAR* LibRtcResultName(int32 LibRtcResult)
{
	return LibRtc::GetResultName(LibRtcResult);
}

// The zero-terminated UTF-8 entries of a participant's metadata, kept alive for one notification.
class FMetadataEntries
{
public:
	// Works in two passes because the entries hold raw pointers into the texts. The pointers are
	// taken once Texts has stopped growing, so no later Add can move what they point to.
	explicit FMetadataEntries(const THashMap<FString, FString>& Metadata)
	{
		for (const auto& Pair : Metadata)
		{
			Texts.Add(CutUtf8ForMetadata(Pair.Key));
			Texts.Add(CutUtf8ForMetadata(Pair.Value));
		}
		// Texts runs key, value, key, value: two metadata pairs give four texts, and the loop
		// takes the pairs starting at index 0 and 2.
		for (int32 Index = 0; Index + 1 < Texts.Num(); Index += 2)
		{
			Entries.Add(QNV_RTC_ParticipantMetadata{QNV_RTC_PARTICIPANTMETADATA_API_LATEST, Texts[Index].GetData(), Texts[Index + 1].GetData()});
		}
	}
	// Info borrows the array and the strings, so this object must outlive the notification.
	// Without metadata the count is 0 and the pointer null.
	void FillIn(QNV_RTC_ParticipantStatusChangedCallbackInfo& Info) const
	{
		Info.ParticipantMetadataCount = static_cast<uint32_t>(Entries.Num());
		Info.ParticipantMetadata = Entries.Num() > 0 ? Entries.GetData() : nullptr;
	}

private:
	// Owns the bytes that Entries points to. A copy of this object would still point into the
	// original's texts.
	TArray<TArray<char>> Texts;
	TArray<QNV_RTC_ParticipantMetadata> Entries;
};
} // namespace

// The result always ends in a zero byte, so it takes at most 256 bytes and an empty text gives
// just the terminator.
TArray<char> CutUtf8ForMetadata(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text);
	const char* Bytes = reinterpret_cast<const char*>(Utf8.Get());
	int32 Length = Utf8.Length();
	if (Length > MetadataTextLimit)
	{
		// Back to the first byte of the character the limit falls in: a cut inside a sequence
		// would hand the application invalid UTF-8.
		Length = MetadataTextLimit;
		// Bytes[Length] is the first byte to be dropped; while it is a continuation byte, the cut
		// lies inside a character. With 254 ASCII bytes and then a three-byte character, byte 255
		// is a continuation and byte 254 the lead, so 254 bytes are kept. If byte 255 starts a
		// character, all 255 stay.
		while (Length > 0 && (static_cast<uint8>(Bytes[Length]) & 0xC0) == 0x80)
		{
			--Length;
		}
	}
	TArray<char> Out;
	Out.Reserve(Length + 1);
	for (int32 Index = 0; Index < Length; ++Index)
	{
		Out.Add(Bytes[Index]);
	}
	Out.Add('\0');
	return Out;
}

void FRTCRoom::NotifyParticipantStatus(QNV_RTC_ParticipantStatusChangedCallbackInfo& Info)
{
	// The loop runs over a copy, since a subscriber may add or remove registrations from inside.
	// One removed during the round is still called in that round, and one added waits for the
	// next.
	const TRoomSubscriberList<QNV_RTC_ParticipantStatusChangedCallbackInfo> Subscribers = Context->ParticipantStatusSubscribers;
	for (const auto& Subscriber : Subscribers)
	{
		Subscriber.Notify.Invoke(Info);
	}
}

// All subscribers share the one Info. The call made by MakeSubscriberCall writes its own client
// data, user and room name into it before it reaches the application, so those fields change from
// one subscriber to the next.
void FRTCRoom::NotifyDisconnected(QNV_RTC_DisconnectedCallbackInfo& Info)
{
	const TRoomSubscriberList<QNV_RTC_DisconnectedCallbackInfo> Subscribers = Context->DisconnectedSubscribers;
	for (const auto& Subscriber : Subscribers)
	{
		Subscriber.Notify.Invoke(Info);
	}
}

void FRTCRoom::NotifyConnectionState(FRTCConnectionStateInfo& Info)
{
	const TRoomSubscriberList<FRTCConnectionStateInfo> Subscribers = Context->ConnectionStateSubscribers;
	for (const auto& Subscriber : Subscribers)
	{
		Subscriber.Notify.Invoke(Info);
	}
}

void FRTCRoom::ParticipantsConnected(const TArray<LibRtc::FJoinedParticipant>& Joined)
{
	FRTCRoomContext& Room = *Context;
	for (const LibRtc::FJoinedParticipant& Candidate : Joined)
	{
		const QNV_ProductUserId Id = ProductUserIdFromString(Candidate.Id);
		const FString Shown = AbbreviateProductUserId(Id);
		QNV_LOG(LogQNVRTC, Log, u"RTCRoom Participant connected to room. ParticipantId=[%s] %s", *Shown, *Room.LogContext);
		// A repeated arrival keeps the existing participant with its wishes and volume, and no
		// second joined notice goes out.
		if (Room.Participants.Find(Id))
		{
			QNV_LOG(LogQNVRTC, Warning, u"RTCRoom Connected Participant already existed. ParticipantId=[%s] %s", *Shown, *Room.LogContext);
			continue;
		}
		const TStrongPtr<FRTCParticipant> Participant = MakeStrong<FRTCParticipant>();
		Participant->ParticipantId = Id;
		Room.Participants.Put(Id, Participant);
		{
			// ParticipantSet mirrors the ids of Participants under a lock.
			// FRTCVideo::OnVideoReceived tests a sender against it instead of reading the table
			// itself.
			FRTCWriteScope Lock(Room.ParticipantSetLock);
			Room.ParticipantSet.Add(Id);
		}
		{
			FRTCWriteScope Lock(Room.VolumeLock);
			Room.ParticipantVolumes.Put(Id, Room.DefaultParticipantVolume);
		}
		// The room's current wishes become the participant's own. When one of its channels opens
		// later, the opening event reads them to decide whether to subscribe.
		Participant->bAudioWanted = Room.Audio->bReceivingEnabled;
		Participant->bVideoWanted = Room.Video->bReceivingEnabled;
		Participant->bDataWanted = Room.Data->bReceivingEnabled;
		Participant->bSttWanted = Room.Stt->bTranscriptionEnabled;
		Participant->Metadata = Candidate.Metadata;
		const bool bWithAccount = HasZelkAccount();
		if (bWithAccount)
		{
			// Unset means not known yet, as opposed to the plain false given when there is no
			// account to have a block list.
			Participant->BlockListState.Unset();
		}
		else
		{
			Participant->BlockListState = false;
		}

		const FMetadataEntries Entries(Participant->Metadata);
		QNV_RTC_ParticipantStatusChangedCallbackInfo Info{};
		Info.ParticipantId = Id;
		Info.ParticipantStatus = QNV_RTCPS_Joined;
		Entries.FillIn(Info);
		// An unknown state is reported as blocked. With an account the joined notice therefore
		// carries QNV_TRUE until the query says otherwise; without one it carries QNV_FALSE.
		Info.bParticipantInBlocklist = !Participant->BlockListState.HasValue() || Participant->BlockListState.Get() ? QNV_TRUE : QNV_FALSE;
		// The joined notice goes before the block query: a query answered inside the call must
		// not reach the subscribers ahead of the participant it corrects.
		NotifyParticipantStatus(Info);
		// Looked up again because a subscriber called just above may have caused the participant
		// to be removed. The local strong pointer keeps the object itself valid for the lines
		// below.
		if (bWithAccount && Room.Participants.Find(Id))
		{
			ApplyBlockListStatus(Participant);
			QueryParticipantBlockStatusAndApply(Participant);
		}
		Room.Audio->NotifyParticipantUpdated(*Participant);
		Room.Video->NotifyParticipantUpdated(*Participant);
	}
}

void FRTCRoom::ParticipantsDisconnected(const TArray<FString>& Left)
{
	FRTCRoomContext& Room = *Context;
	for (const FString& Text : Left)
	{
		const QNV_ProductUserId Id = ProductUserIdFromString(Text);
		const FString Shown = AbbreviateProductUserId(Id);
		QNV_LOG(LogQNVRTC, Log, u"RTCRoom Participant disconnected from room. ParticipantId=[%s] %s", *Shown, *Room.LogContext);
		if (!Room.Participants.Find(Id))
		{
			QNV_LOG(LogQNVRTC, Warning, u"RTCRoom Disconnected Participant not found. ParticipantId=[%s] %s", *Shown, *Room.LogContext);
			continue;
		}
		QNV_RTC_ParticipantStatusChangedCallbackInfo Info{};
		Info.ParticipantId = Id;
		Info.ParticipantStatus = QNV_RTCPS_Left;
		Info.bParticipantInBlocklist = QNV_FALSE;
		// Sent while the participant is still in the room's tables, so a subscriber that asks
		// about it from inside the call can find it. An unknown id was skipped above and brings no
		// notice.
		NotifyParticipantStatus(Info);
		{
			FRTCWriteScope Lock(Room.ParticipantSetLock);
			// From here on video frames that still arrive from this participant are no longer
			// shown to the subscribers.
			Room.ParticipantSet.Remove(Id);
		}
		{
			FRTCWriteScope Lock(Room.VolumeLock);
			Room.ParticipantVolumes.Remove(Id);
		}
		Room.Participants.Remove(Id);
	}
}

void FRTCRoom::ConferenceDisconnected()
{
	// A disconnect during a pending join ends that join, which completes with QNV_RTC_RoomWasLeft.
	// Otherwise QNV_Success goes to the disconnected subscribers.
	ConferenceEnd(IsJoinPending() ? QNV_RTC_RoomWasLeft : QNV_Success, FString(u"Successful Disconnect"), 0, FString());
}

void FRTCRoom::ConferenceError(int32 LibRtcResult, const FString& ErrorDetails)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCRoom Conference error. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult), *Context->LogContext);
	const bool bKnown = FString(LibRtcResultName(LibRtcResult)) != FString(u"Unknown");
	FString Details = ErrorDetails;
	// Each colon becomes a bar before the text is recorded: "ice:timeout" turns into
	// "ice|timeout".
	Details.ReplaceCharInPlace(u':', u'|');
	ConferenceEnd(MapLibRtcResult(LibRtcResult), bKnown ? FString(LibRtc::GetResultMessage(LibRtcResult)) : FString(), LibRtcResult, Details);
}

void FRTCRoom::OnConferenceMigrationStarted(const FString& NewUrl)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference migration has been started. NewUrl=[%s] %s", *RedactUrlForLog(*NewUrl), *Context->LogContext);
	// Each finish is later counted as either failed or finished, so starts beyond the sum of those
	// two are migrations without an outcome.
	++Context->Analytics->TransfersStarted;
}

void FRTCRoom::OnConferenceMigrationFinished(int32 LibRtcResult)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference migration has been finished. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult),
		*Context->LogContext);
	if (LibRtcResult != 0)
	{
		++Context->Analytics->TransfersFailed;
	}
	else
	{
		++Context->Analytics->TransfersFinished;
	}
}

void FRTCRoom::OnConferenceForceReconnectRequested()
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference reconnect has been requested. %s", *Context->LogContext);
}

void FRTCRoom::OnConnectionState(const LibRtc::FControlSecondaryState& State)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Connection State changed to. State=[%s] AudioSending=[%s] %s", State.bEnabled ? u"enabled" : u"disabled",
		State.bAudioSendingEnabled ? u"Enabled" : u"Disabled", *Context->LogContext);
	FRTCConnectionStateInfo Info;
	Info.bConnected = State.bEnabled ? 1 : 0;
	Info.bAudioSending = State.bAudioSendingEnabled ? 1 : 0;
	NotifyConnectionState(Info);
}

void FRTCRoom::OnConferenceReconnectionStarted(int32 LibRtcResult)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference reconnection has been started. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult),
		*Context->LogContext);
}

void FRTCRoom::OnConferenceReconnectionFinished(int32 LibRtcResult)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference reconnection has been finished. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult),
		*Context->LogContext);
}

void FRTCRoom::OnConferenceSignalingConnectionEstablished(const LibRtc::FConferenceEndInfo& Info)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference signaling connection has been established. %s", *Context->LogContext);
	// Kept for the analytics of this conference, which ConferenceEnd resets as its last step.
	Context->Analytics->SetRegionName(Info.RegionName);
}

void FRTCRoom::OwnVideoFailed(int32 LibRtcResult)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Own video channel has been failed. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult),
		*Context->LogContext);
	// Both flags go back, so the own video counts as neither requested nor available.
	Context->Video->bOwnVideoRequested = false;
	Context->OwnParticipant->bVideoAvailable = false;
}

void FRTCRoom::OwnVideoMuteStateRemotelyChanged(bool bMuted)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Own video channel mute state has been remotely changed. State=[%s] %s", bMuted ? u"muted" : u"unmuted",
		*Context->LogContext);
}

// Ends the conference in a fixed order: room state first, then the join's completion or the
// disconnected notice, then a waiting leave, the end hook and the analytics reset. The application
// is called only after the state is cleared, so whatever it asks from inside a callback sees a
// room that is no longer connected.
void FRTCRoom::ConferenceEnd(QNV_EResult Result, const FString& Details, int32 LibRtcResult, const FString& ErrorDetails)
{
	FTraceScope Scope("Zelk::Farlink::FRTCRoom::ConferenceEnd");
	// The end may drop the last other hold on the room (the idle-room check after it).
	const TStrongPtr<FRTCRoom> Holder = Self.Acquire();
	// A separate hold on the context, which is still used after callbacks that may let go of the
	// room.
	const TStrongPtr<FRTCRoomContext> Shared = Context;
	FRTCRoomContext& Room = *Shared;
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom Conference End. ResultCode=[%s] Details=[%s] %s", *ResultCodeToString(Result), *Details, *Room.LogContext);
	RefreshConnectionInfo();
	Room.bConferenceConnected = false;
	Room.Audio->Close();
	// Cleared so that sending enabled in a later conference can publish again; ShouldPublish
	// refuses while it is set.
	Room.Data->bOwnDataRequested = false;
	Room.Stt->bTranscriptionEnabled = false;
	Room.Video->bOwnVideoRequested = false;
	Close();

	const FString ErrorText = ErrorDetails.IsEmpty() ? FString(LibRtcResultName(LibRtcResult)) : ErrorDetails;
	// Converted once and kept to the end of the function, because both callback records below hold
	// a raw pointer into it.
	const FWideToUtf8 RoomNameText(*Room.RoomName);
	// An end reaches the application either as the join's result or as a disconnected notice, not
	// as both: a join that never succeeded has nothing to disconnect from.
	if (IsJoinPending())
	{
		// Stays empty when the session test fails, the service is absent or the library has no
		// facts; the error is then recorded with a null pointer.
		TMaybe<LibRtc::FConferenceEndInfo> Facts;
		if (CheckLibRtcSession(Room.SessionId) == LibRtc::EResultCode::Success)
		{
			if (const TStrongPtr<LibRtc::FConnectionManager> Connections = LibRtc::GetService<LibRtc::FConnectionManager>())
			{
				const TOneOf<LibRtc::FConferenceEndInfo, LibRtc::EResultCode> Info = Connections->GetConferenceEndInfo(Room.SessionId, Room.ConferenceId);
				if (const LibRtc::FConferenceEndInfo* Found = Info.GetIf<0>())
				{
					Facts = *Found;
				}
			}
		}
		Room.Analytics->RecordError(Result, ErrorText, Facts.HasValue() ? &Facts.Get() : nullptr);
		// Taken out before the call, so a callback that starts another join stores its completion
		// in an empty place and this one cannot be completed twice.
		const FRTCPendingCompletion Joined = std::exchange(PendingJoin, FRTCPendingCompletion{});
		CompleteJoin(Joined.Join, Joined.ClientData, Result);
	}
	else
	{
		Room.Analytics->RecordDisconnected(Result, ErrorText);
		QNV_RTC_DisconnectedCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.LocalUserId = Room.LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomNameText.Get());
		NotifyDisconnected(Info);
	}
	// Tested apart from the branch above: a leave asked for during a pending join is completed
	// too, after the join. It succeeds whatever Result says, since the room has been left either
	// way.
	if (PendingLeave.Leave)
	{
		const FRTCPendingCompletion Left = std::exchange(PendingLeave, FRTCPendingCompletion{});
		QNV_RTC_LeaveRoomCallbackInfo Info{};
		Info.ResultCode = QNV_Success;
		Info.ClientData = Left.ClientData;
		Info.LocalUserId = Room.LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomNameText.Get());
		Left.Leave(&Info);
	}
	if (EndHook.IsSet())
	{
		// A copy, so the hook stays valid while it runs even if it replaces or clears EndHook.
		const TCallable<void()> Hook = EndHook;
		Hook.Invoke();
	}
	// Last, because the recording above needs the collected values and the next conference has to
	// start from fresh ones.
	Room.Analytics->Reset();
}
} // namespace Zelk::Farlink
