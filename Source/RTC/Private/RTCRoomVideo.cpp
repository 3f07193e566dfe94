#include "ChannelManagers/VideoChannelManager.h"
#include "Events/ReceivedVideoFrame.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "RTCLockScopes.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"

namespace Zelk::Farlink
{
namespace
{
// What the library holds with an outgoing frame: the application's release and the frame's client
// data. Whoever lets the frame go last (a library thread, or SendVideo for a frame not taken)
// releases it through ReleaseOutgoingVideoFrame, which frees the holder.
struct FOutgoingVideoFrameHolder
{
	FRTCVideoRelease Release;
	void* ReleaseClientData = nullptr;
};

// Microseconds since 1 January of year 1, UTC, to the millisecond.
uint64 NowMicroseconds()
{
	return static_cast<uint64>(UtcNowTicks() / FCalendarTime::TicksPerMillisecond) * 1000u;
}
} // namespace

void* MakeOutgoingVideoFrameHolder(const FRTCVideoRelease& Release, void* ReleaseClientData)
{
	return new FOutgoingVideoFrameHolder{Release, ReleaseClientData};
}

void ReleaseOutgoingVideoFrame(void* Holder)
{
	FOutgoingVideoFrameHolder* const Frame = static_cast<FOutgoingVideoFrameHolder*>(Holder);
	if (Frame->Release.Function)
	{
		const QNV_RTCVideo_VideoReleaseInfo Info{Frame->Release.ClientData, Frame->ReleaseClientData};
		Frame->Release.Function(&Info);
	}
	delete Frame;
}

QNV_EResult FRTCVideo::SendVideo(const QNV_RTCVideo_VideoBuffer& Buffer, const FRTCVideoRelease& Release)
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideo::SendVideo");
	LibRtc::FVideoBuffer Frame;
	// A type the library does not know goes as 0, which it refuses before it takes the frame.
	Frame.FrameType = Buffer.FrameType >= 1 && Buffer.FrameType <= 3 ? Buffer.FrameType : 0;
	Frame.Planes = reinterpret_cast<const LibRtc::FVideoFramePlanes*>(static_cast<uintptr_t>(Buffer.PictureDescription[0]));
	Frame.Width = static_cast<int32>(Buffer.PictureDescription[1] & 0xFFFFFFFFu);
	Frame.Height = static_cast<int32>(Buffer.PictureDescription[1] >> 32);
	Frame.TimestampUs = static_cast<int64>(Buffer.TimestampUs != 0 ? Buffer.TimestampUs : NowMicroseconds());
	Frame.Rotation = Buffer.PictureAttribute;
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
			Result = Manager->PushVideo(Context->SessionId, Context->ConferenceId, Frame);
			// The library takes every frame of a type it knows (and lets it go itself).
			bTaken = Frame.FrameType != 0;
		}
		else
		{
			Result = LibRtc::EResultCode::NotInitialized;
		}
	}
	if (!bTaken)
	{
		ReleaseOutgoingVideoFrame(Holder);
	}
	return MapLibRtcResult(static_cast<int32>(Result));
}

void FRTCVideo::OnVideoReceived(const FString& ParticipantId, LibRtc::FReceivedVideoFrame& Frame)
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideo::OnVideoReceived");
	if (const TStrongPtr<FRTCRoomContext> Room = Context->Self.Acquire())
	{
		const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
		bool bInRoom = false;
		{
			FRTCReadScope Lock(Room->ParticipantSetLock);
			bInRoom = Room->ParticipantSet.Contains(Id);
		}
		if (bInRoom)
		{
			QNV_RTCVideo_VideoBuffer Record{};
			Record.ApiVersion = 2;
			Record.FrameType = Frame.FrameType;
			Record.PictureDescription[0] = Frame.Planes;
			Record.PictureDescription[1] = static_cast<uint64>(static_cast<uint32>(Frame.Width)) | (static_cast<uint64>(static_cast<uint32>(Frame.Height)) << 32);
			Record.TimestampUs = Frame.TimestampUs;
			Record.PictureAttribute = Frame.Rotation;
			Record.ReleaseClientData = &Frame;
			QNV_RTCVideo_VideoReceivedCallbackInfo Info{};
			Info.ParticipantId = Id;
			Info.Frame = &Record;
			TArray<TAudioSubscriber<QNV_RTCVideo_VideoReceivedCallbackInfo>> Copy;
			Room->VideoReceivedSubscribers.Notify(Info, Copy);
		}
	}
	// Always: the library reuses the frame once it is let go.
	if (Frame.Release.IsSet())
	{
		Frame.Release.Invoke();
	}
}
} // namespace Zelk::Farlink
