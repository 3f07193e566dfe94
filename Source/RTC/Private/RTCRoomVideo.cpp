/*
 * Passes video frames between the application and the library, and tracks what each participant's
 * video is doing. An outgoing frame travels with a heap-allocated holder, so that the
 * application's release runs whether the library takes the frame or not. A received frame is shown
 * to the subscribers if its sender is in the room, and is then given back to the library. Wishes
 * to send or receive are stored without a channel being requested, while changes of mute and
 * screencast state update the participant first and then notify, and repeated events stay silent.
 */
#include "ChannelManagers/VideoChannelManager.h"
#include "Events/ReceivedVideoFrame.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "RTCAsyncCompletionGuard.h"
#include "RTCLockScopes.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// What the library holds with an outgoing frame: the application's release and the frame's client
// data. Whoever lets the frame go last (a library thread, or SendVideo for a frame not taken)
// releases it through ReleaseOutgoingVideoFrame, which frees the holder.
struct FOutgoingVideoFrameHolder
{
	// Its Function may be null: nothing is called then, but the holder still has to be freed.
	FRTCVideoRelease Release;
	void* ReleaseClientData = nullptr;
};

using FVideoGuard = TAsyncCompletionGuard<FRTCVideo::FCompletion>;

// The name a video status has in the log lines.
const TCHAR* VideoStatusName(int32 Status)
{
	switch (Status)
	{
	case QNV_RTCVS_VideoUnsupported:
		return u"VideoUnsupported";
	case QNV_RTCVS_VideoEnabled:
		return u"VideoEnabled";
	case QNV_RTCVS_VideoDisabled:
		return u"VideoDisabled";
	case QNV_RTCVS_VideoNetworkDisabled:
		return u"VideoNetworkDisabled";
	case QNV_RTCVS_VideoBackgroundDisabled:
		return u"VideoBackgroundDisabled";
	default:
		return u"Unknown";
	}
}

// The pointer is borrowed from the room's table and is good only while the participant stays
// there. Null means the id is unknown.
FRTCParticipant* FindVideoParticipant(const FRTCRoomContext& Room, QNV_ProductUserId Id)
{
	const TStrongPtr<FRTCParticipant>* Found = Room.Participants.Find(Id);
	return Found ? Found->Get() : nullptr;
}

// Microseconds since 1 January of year 1, UTC, to the millisecond.
uint64 NowMicroseconds()
{
	// The integer division drops everything below a millisecond before the multiplication, so the
	// result is a multiple of 1000: five and a half milliseconds give 5000.
	return static_cast<uint64>(UtcNowTicks() / FCalendarTime::TicksPerMillisecond) * 1000u;
}
} // namespace

void* MakeOutgoingVideoFrameHolder(const FRTCVideoRelease& Release, void* ReleaseClientData)
{
	// The caller owns the result and must see that it reaches ReleaseOutgoingVideoFrame exactly
	// once.
	return new FOutgoingVideoFrameHolder{Release, ReleaseClientData};
}

void ReleaseOutgoingVideoFrame(void* Holder)
{
	FOutgoingVideoFrameHolder* const Frame = static_cast<FOutgoingVideoFrameHolder*>(Holder);
	if (Frame->Release.Function)
	{
		// Info lives on the stack and is valid only during the call. It carries two client data
		// values: the one registered with the release function and the one that came with this
		// frame.
		const QNV_RTCVideo_VideoReleaseInfo Info{Frame->Release.ClientData, Frame->ReleaseClientData};
		Frame->Release.Function(&Info);
	}
	// The holder is gone after this, so a second release of the same one would read freed memory.
	delete Frame;
}

QNV_EResult FRTCVideo::SendVideo(const QNV_RTCVideo_VideoBuffer& Buffer, const FRTCVideoRelease& Release)
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideo::SendVideo");
	LibRtc::FVideoBuffer Frame;
	// A type the library does not know goes as 0, which it refuses before it takes the frame.
	Frame.FrameType = Buffer.FrameType >= 1 && Buffer.FrameType <= 3 ? Buffer.FrameType : 0;
	// The first element of the description carries the address of the planes as an integer. The
	// planes themselves are not copied, so they must stay valid until the release runs.
	Frame.Planes = reinterpret_cast<const LibRtc::FVideoFramePlanes*>(static_cast<uintptr_t>(Buffer.PictureDescription[0]));
	// Width and height share one 64-bit value, width in the low half and height in the high half.
	// A 1280 by 720 frame is 720 * 4294967296 + 1280 = 3092376454400; the mask gives 1280 and the
	// shift 720.
	Frame.Width = static_cast<int32>(Buffer.PictureDescription[1] & 0xFFFFFFFFu);
	Frame.Height = static_cast<int32>(Buffer.PictureDescription[1] >> 32);
	// A timestamp of 0 stands for no timestamp and is replaced by the current time.
	Frame.TimestampUs = static_cast<int64>(Buffer.TimestampUs != 0 ? Buffer.TimestampUs : NowMicroseconds());
	Frame.Rotation = Buffer.PictureAttribute;
	// Made before the session test, so the failing paths below also have something to release and
	// the application gets its frame back.
	void* const Holder = MakeOutgoingVideoFrameHolder(Release, Buffer.ReleaseClientData);
	Frame.Release = &ReleaseOutgoingVideoFrame;
	Frame.ReleaseClientData = Holder;

	bool bTaken = false;
	LibRtc::EResultCode Result = CheckLibRtcSession(Context->SessionId);
	if (Result == LibRtc::EResultCode::Success)
	{
		const TStrongPtr<LibRtc::FVideoChannelManager> Manager = LibRtc::GetService<LibRtc::FVideoChannelManager>();
		if (Manager)
		{
			// For a frame type the library knows, the holder belongs to the library from here on,
			// even if Result is an error. It may already have been freed when the call returns, so
			// it must not be touched again.
			Result = Manager->PushVideo(Context->SessionId, Context->ConferenceId, Frame);
			// The library takes every frame of a type it knows (and lets it go itself).
			bTaken = Frame.FrameType != 0;
		}
		else
		{
			Result = LibRtc::EResultCode::NotInitialized;
		}
	}
	// Reached with a failed session test, an absent manager or a frame type of 0. The
	// application's release then runs inside SendVideo, before the result is returned.
	if (!bTaken)
	{
		ReleaseOutgoingVideoFrame(Holder);
	}
	return MapLibRtcResult(static_cast<int32>(Result));
}

void FRTCVideo::OnVideoReceived(const FString& ParticipantId, LibRtc::FReceivedVideoFrame& Frame)
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideo::OnVideoReceived");
	// Keeps the context alive while the subscribers run. If it is already gone the frame is still
	// released below.
	if (const TStrongPtr<FRTCRoomContext> Room = Context->Self.Acquire())
	{
		const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
		bool bInRoom = false;
		{
			// Held just for the lookup and let go before the subscribers are called, so
			// application code does not run under the lock or keep joins and leaves waiting.
			FRTCReadScope Lock(Room->ParticipantSetLock);
			bInRoom = Room->ParticipantSet.Contains(Id);
		}
		if (bInRoom)
		{
			QNV_RTCVideo_VideoBuffer Record{};
			Record.ApiVersion = 2;
			Record.FrameType = Frame.FrameType;
			Record.PictureDescription[0] = Frame.Planes;
			// The same packing SendVideo unpacks. The cast to uint32 comes first because a
			// negative width widened directly would fill the upper half with ones and spoil the
			// height.
			Record.PictureDescription[1] = static_cast<uint64>(static_cast<uint32>(Frame.Width)) | (static_cast<uint64>(static_cast<uint32>(Frame.Height)) << 32);
			Record.TimestampUs = Frame.TimestampUs;
			Record.PictureAttribute = Frame.Rotation;
			// Refers to the library's frame, which is given back right after the notification, so
			// neither this pointer nor the planes may be kept by a subscriber.
			Record.ReleaseClientData = &Frame;
			QNV_RTCVideo_VideoReceivedCallbackInfo Info{};
			Info.ParticipantId = Id;
			Info.Frame = &Record;
			Room->VideoReceivedSubscribers.NotifyOnThisThread(Info);
		}
	}
	// Always: the library reuses the frame once it is let go.
	if (Frame.Release.IsSet())
	{
		Frame.Release.Invoke();
	}
}

void FRTCVideo::UpdateSending(int32 Status, FCompletion Completion)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCVideo UpdateSending. State=[%s] %s", VideoStatusName(Status), *Context->LogContext);
	SendingStatus = Status;
	// No step takes a copy of this guard and no result is set on it here, so it is let go when the
	// function returns.
	const TStrongPtr<FVideoGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	// The own channel is never published (video is off after every join), so there is neither a
	// mute to change nor a publish to ask for: the wish is kept for the status the room reports.
}

void FRTCVideo::UpdateReceiving(QNV_ProductUserId ParticipantId, bool bEnabled, FCompletion Completion)
{
	FRTCRoomContext& Room = *Context;
	QNV_LOG(LogQNVRTC, Log, u"RTCVideo UpdateReceiving Target=[%s] State=[%s] %s",
		ParticipantId ? *AbbreviateProductUserId(ParticipantId) : u"Global", EnabledWord(bEnabled), *Room.LogContext);
	const TStrongPtr<FVideoGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	// Shares the walk over participants with the data side; only the step differs. The room-wide
	// flag passed here is also what later joiners take their bVideoWanted from.
	UpdateReceivingOfParticipants(u"RTCVideo", Room, ParticipantId, bEnabled, bReceivingEnabled, Guard,
		[this](const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Step) {
			UpdateParticipantSubscription(Participant, bSubscribe, std::move(Step));
		});
}

void FRTCVideo::UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Completion)
{
	const TStrongPtr<FVideoGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo UpdateParticipantSubscription. ParticipantId=[%s] Subscribe=[%s] %s",
		*AbbreviateProductUserId(Participant->ParticipantId), EnabledWord(bSubscribe), *Context->LogContext);
	// Only the wish: with video off no participant's video channel is subscribed to.
	Participant->bVideoWanted = bSubscribe;
}

// The caller must store the new state before calling this, as the values are read from the
// participant for each subscriber.
void FRTCVideo::NotifyParticipantUpdated(const FRTCParticipant& Participant)
{
	// A copy: a subscriber may add or remove registrations from inside.
	const TRoomSubscriberList<QNV_RTCVideo_ParticipantUpdatedCallbackInfo> Subscribers = Context->VideoParticipantUpdatedSubscribers;
	for (const TRoomSubscriber<QNV_RTCVideo_ParticipantUpdatedCallbackInfo>& Subscriber : Subscribers)
	{
		// Built afresh for each subscriber, because the subscriber's call writes its own client
		// data, user and room name into it.
		QNV_RTCVideo_ParticipantUpdatedCallbackInfo Info{};
		Info.ParticipantId = Participant.ParticipantId;
		Info.VideoStatus = static_cast<QNV_ERTCVideoStatus>(Participant.VideoStatus);
		Info.ScreencastState = Participant.ScreencastState;
		Subscriber.Notify.Invoke(Info);
	}
}

void FRTCVideo::ParticipantVideoFailed(const FString& ParticipantId, int32 LibRtcResult)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	// The lookup only decides whether to log; a participant's flags and wish are left as they are
	// after a failure.
	if (FindVideoParticipant(*Context, Id))
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Participant video channel has been failed for subscribing. ParticipantId=[%s] Result=[%s] %s",
			*AbbreviateProductUserId(Id), *FormatLibRtcResult(LibRtcResult), *Context->LogContext);
	}
}

void FRTCVideo::ParticipantVideoOpened(const FString& ParticipantId)
{
	FRTCRoomContext& Room = *Context;
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const FString Shown = AbbreviateProductUserId(Id);
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Participant video channel has been opened for subscribing. ParticipantId=[%s] %s", *Shown,
		*Room.LogContext);
	const TStrongPtr<FRTCParticipant>* Found = Room.Participants.Find(Id);
	if (!Found)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCVideo Participant not found for video opened. ParticipantId=[%s] %s", *Shown, *Room.LogContext);
		return;
	}
	(*Found)->bVideoAvailable = true;
	// The call merely stores the wish again, so an opened channel changes nothing here beyond
	// bVideoAvailable.
	if ((*Found)->bVideoWanted)
	{
		// The subscription's result has no caller to reach.
		UpdateParticipantSubscription(*Found, true, FCompletion([](QNV_EResult) {}));
	}
}

void FRTCVideo::ParticipantVideoClosed(const FString& ParticipantId)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Participant video channel has been closed remotely. ParticipantId=[%s] %s",
		*AbbreviateProductUserId(ProductUserIdFromString(ParticipantId)), *Context->LogContext);
}

void FRTCVideo::ParticipantVideoMuteStateChanged(const FString& ParticipantId, bool bMuted, int32 Status)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const FString Shown = AbbreviateProductUserId(Id);
	const TCHAR* const MuteWord = bMuted ? u"muted" : u"unmuted";
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Participant video mute state changed. ParticipantId=[%s] Status=[%s] VideoStatus=[%s] %s", *Shown,
		MuteWord, VideoStatusName(Status), *Context->LogContext);
	FRTCParticipant* const Participant = FindVideoParticipant(*Context, Id);
	if (!Participant)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCVideo Participant not found for video mute change. ParticipantId=[%s] Status=[%s] VideoStatus=[%s] %s",
			*Shown, MuteWord, VideoStatusName(Status), *Context->LogContext);
		return;
	}
	// The reported status counts only for a muted channel. An unmute is stored as VideoEnabled
	// whatever Status says, so unmuted with VideoDisabled still gives VideoEnabled.
	const int32 NewStatus = bMuted ? Status : static_cast<int32>(QNV_RTCVS_VideoEnabled);
	if (Participant->VideoStatus != NewStatus)
	{
		// Stored before the notice, which reads it from the participant. A repeated event with the
		// same status does not get here and notifies no one.
		Participant->VideoStatus = NewStatus;
		NotifyParticipantUpdated(*Participant);
	}
}

void FRTCVideo::ParticipantVideoScreencastChanged(const FString& ParticipantId, bool bScreencast)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const FString Shown = AbbreviateProductUserId(Id);
	const TCHAR* const Source = bScreencast ? u"screencast" : u"default";
	QNV_LOG(LogQNVRTC, Verbose, u"RTCVideo Participant video screencast changed. ParticipantId=[%s] State=[%s] %s", *Shown, Source,
		*Context->LogContext);
	FRTCParticipant* const Participant = FindVideoParticipant(*Context, Id);
	if (!Participant)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCVideo Participant not found for video screencast changed to %s. ParticipantId=[%s] %s",
			Source, *Shown, *Context->LogContext);
		return;
	}
	// 1 for a screencast and 0 for the default source, the form in which the value reaches the
	// subscribers.
	const int32 NewState = bScreencast ? 1 : 0;
	// Switching to a screencast twice notifies once: the second event finds 1 already stored.
	if (Participant->ScreencastState != NewState)
	{
		Participant->ScreencastState = NewState;
		NotifyParticipantUpdated(*Participant);
	}
}
} // namespace Zelk::Farlink
