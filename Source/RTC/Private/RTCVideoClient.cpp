/*
 * Takes the application's video calls, checks them, and passes them to the video object of the
 * room they name. The room is found through Owner, by local user and then by room name; the
 * frame-format calls need no room and only ask the library. Refusals come back as a result code,
 * as a notification id of 0 or through the completion, depending on the call. Release is shared
 * state: SetVideoReleaseCallback stores it and SendVideo uses whatever is stored at that moment,
 * so it has to be set before the first frame is sent.
 */
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"
#include "Platform/PlatformComponent.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCPlatform.h"
#include "RTCRoomNotify.h"
#include "RTCSubClients.h"
#include "Registry/VideoFrameService.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* VideoReceivedInfoName = u"QNV_RTCVideo_VideoReceivedCallbackInfo";
constexpr const TCHAR* ParticipantUpdatedInfoName = u"QNV_RTCVideo_ParticipantUpdatedCallbackInfo";

FString RoomNameOf(const char* Utf8)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
}

// The null test guards the read of the first character. An empty name is refused here, before any
// room lookup.
bool HasUserAndRoom(QNV_ProductUserId LocalUserId, const char* RoomName)
{
	return IsValidProductUserId(LocalUserId) && RoomName != nullptr && RoomName[0] != '\0';
}

// The release of a frame that never reached a room: at once, on the caller's thread.
void ReleaseNow(const FRTCVideoRelease& Release, const QNV_RTCVideo_VideoBuffer* Buffer)
{
	// SendVideo can refuse a call for its version before it has looked at the buffer, so a null
	// buffer does get here and has nothing to release.
	if (Buffer)
	{
		ReleaseOutgoingVideoFrame(MakeOutgoingVideoFrameHolder(Release, Buffer->ReleaseClientData));
	}
}
} // namespace

bool FRTCVideoClient::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideoClient::Init");
	// Kept as a weak reference: the client does not hold the platform up, and RecordInvalidUsage
	// has to acquire it each time.
	Platform = InPlatform;
	return true;
}

void FRTCVideoClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideoClient::Shutdown");
	// Forgets the application's function and its ClientData, so a frame refused after this is no
	// longer released through them.
	Release = FRTCVideoRelease();
	Platform = nullptr;
}

void FRTCVideoClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FRTCVideoClient::Tick");
}

uint64 FRTCVideoClient::AddNotifyVideoReceived(
	const QNV_RTCVideo_AddNotifyVideoReceivedOptions& Options, void* ClientData, QNV_RTCVideo_OnVideoReceivedCallback Function)
{
	// The refusal is silent: the caller gets 0, and no usage record is made as FindVideoToUpdate
	// would.
	if (Options.ApiVersion != 1 || !HasUserAndRoom(Options.LocalUserId, Options.RoomName))
	{
		return 0;
	}
	return AddRoomNotify(Owner, Options.LocalUserId, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.RoomName)), ClientData, Function,
		&FRTCRoomContext::VideoReceivedSubscribers, VideoReceivedInfoName);
}

void FRTCVideoClient::RemoveNotifyVideoReceived(uint64 Id)
{
	// The remover names the same subscriber list that AddNotifyVideoReceived adds to. An id from
	// AddNotifyParticipantUpdated belongs to another list and must go to that list's own remove
	// call.
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::VideoReceivedSubscribers, VideoReceivedInfoName), Id);
}

uint64 FRTCVideoClient::AddNotifyParticipantUpdated(
	const QNV_RTCVideo_AddNotifyParticipantUpdatedOptions& Options, void* ClientData, QNV_RTCVideo_OnParticipantUpdatedCallback Function)
{
	if (Options.ApiVersion != 1 || !HasUserAndRoom(Options.LocalUserId, Options.RoomName))
	{
		return 0;
	}
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function,
		&FRTCRoomContext::VideoParticipantUpdatedSubscribers, ParticipantUpdatedInfoName);
}

void FRTCVideoClient::RemoveNotifyParticipantUpdated(uint64 Id)
{
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::VideoParticipantUpdatedSubscribers, ParticipantUpdatedInfoName), Id);
}

// The version is judged first, so version 2 gives QNV_IncompatibleVersion even while the library
// is down. ApiName plays no part in the result.
QNV_EResult FRTCVideoClient::FrameFormatResult(const TCHAR* ApiName, int32 Version) const
{
	(void)ApiName;
	if (Version != 1)
	{
		return QNV_IncompatibleVersion;
	}
	const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
	// A library that is missing, shutting down or not yet initialised gives the same result as a
	// call from a thread other than the game thread.
	if (!Library || Library->IsShutdownInProgress() || !Library->IsInitialized() || !LibRtc::IsGameThread())
	{
		return QNV_InvalidParameters;
	}
	const TStrongPtr<LibRtc::FVideoFrameService> Frames = LibRtc::GetService<LibRtc::FVideoFrameService>();
	// The service has no frame formats on this platform: it answers with a failure.
	return Frames && Frames->CreateVideoFrameFormat() == LibRtc::EResultCode::Success ? QNV_Success : QNV_InvalidParameters;
}

// This call and the two after it share one path that reads only ApiVersion. Options.Function and
// the client data are not stored, so no callback can come of them.
QNV_EResult FRTCVideoClient::CreateOutgoingVideoFrameFormat(const QNV_RTCVideo_FrameFormatOptions& Options) const
{
	return FrameFormatResult(u"QNV_RTCVideo_CreateOutgoingVideoFrameFormat", Options.ApiVersion);
}

QNV_EResult FRTCVideoClient::SetAdaptVideoFrameCallback(const QNV_RTCVideo_FrameFormatOptions& Options) const
{
	return FrameFormatResult(u"QNV_RTCVideo_SetAdaptVideoFrameCallback", Options.ApiVersion);
}

QNV_EResult FRTCVideoClient::SetVideoAllocationCallback(const QNV_RTCVideo_FrameFormatOptions& Options, void*) const
{
	return FrameFormatResult(u"QNV_RTCVideo_SetVideoAllocationCallback", Options.ApiVersion);
}

QNV_EResult FRTCVideoClient::SetVideoReleaseCallback(const QNV_RTCVideo_SetVideoReleaseCallbackOptions& Options, void* ClientData)
{
	if (Options.ApiVersion != 1)
	{
		return QNV_IncompatibleVersion;
	}
	// Replaces the earlier pair as a whole, so the function and its ClientData always match. A
	// null ReleaseFunction is stored as given, and a refused version leaves the earlier pair in
	// place.
	Release = FRTCVideoRelease{Options.ReleaseFunction, ClientData};
	return QNV_Success;
}

QNV_EResult FRTCVideoClient::SendVideo(const QNV_RTCVideo_SendVideoOptions& Options)
{
	const QNV_RTCVideo_VideoBuffer* Buffer = Options.Buffer;
	// Every refusal lets the application's buffer go before it returns.
	const auto Refuse = [&](QNV_EResult Result) {
		ReleaseNow(Release, Buffer);
		return Result;
	};
	if (Options.ApiVersion != 1)
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	// Buffer is tested for null before its fields are read. The missing picture is judged before
	// the buffer's version: a version 3 buffer without planes gives QNV_InvalidParameters, one
	// with planes QNV_IncompatibleVersion.
	if (!HasUserAndRoom(Options.LocalUserId, Options.RoomName) || !Buffer || Buffer->PictureDescription[0] == 0)
	{
		return Refuse(QNV_InvalidParameters);
	}
	if (Buffer->ApiVersion < 1 || Buffer->ApiVersion > 2)
	{
		LogIncompatibleApiVersion(LogQNVRTC, u"QNV_RTCVideo_VideoBuffer", Buffer->ApiVersion, 2);
		return Refuse(QNV_IncompatibleVersion);
	}
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(Options.LocalUserId);
	const TStrongPtr<FRTCRoomGuardian> Room =
		User ? User->FindRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.RoomName))) : TStrongPtr<FRTCRoomGuardian>();
	if (!Room)
	{
		return Refuse(QNV_NotFound);
	}
	// The room gets the release together with the frame. Its result is returned without Refuse,
	// because releasing here as well could hand the same buffer back twice.
	return Room->Video->SendVideo(*Buffer, Release);
}

void FRTCVideoClient::RecordInvalidUsage(const TCHAR* ApiName) const
{
	// After Shutdown, or once the platform is gone, the misuse goes unrecorded; the caller's
	// result does not depend on it.
	if (const TStrongPtr<IRTCPlatform> Pinned = Platform.Acquire())
	{
		RecordApiUsage(Pinned->GetPlatformWeak(), EApiUsageOwner::RTC, FString(u"RTCClient"), FString(ApiName), EApiUsageKind::InvalidUsage);
	}
}

// The checks that UpdateSending and UpdateReceiving share. OutVideo is a plain pointer into the
// room that OutHeld keeps alive, so the caller must hold OutHeld for as long as it uses OutVideo.
// The first two refusals leave both outputs untouched.
QNV_EResult FRTCVideoClient::FindVideoToUpdate(const TCHAR* Api, int32 ApiVersion, QNV_ProductUserId LocalUserId, const char* RoomNameUtf8,
	QNV_ProductUserId ParticipantId, TStrongPtr<FRTCRoomGuardian>& OutHeld, FRTCVideo*& OutVideo) const
{
	if (ApiVersion != 1)
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	// A null ParticipantId is allowed and means no single participant; UpdateSending always passes
	// null. One that is given must be valid.
	if (!HasUserAndRoom(LocalUserId, RoomNameUtf8) || (ParticipantId != nullptr && !IsValidProductUserId(ParticipantId)))
	{
		RecordInvalidUsage(Api);
		return QNV_InvalidParameters;
	}
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(LocalUserId);
	OutHeld = User ? User->FindRoom(RoomNameOf(RoomNameUtf8)) : TStrongPtr<FRTCRoomGuardian>();
	OutVideo = OutHeld ? OutHeld->Video.Get() : nullptr;
	// An unknown user, an unknown room and a room without a video object all end as QNV_NotFound,
	// which is not recorded as invalid usage.
	return OutVideo ? QNV_Success : QNV_NotFound;
}

void FRTCVideoClient::UpdateSending(
	const QNV_RTCVideo_UpdateSendingOptions& Options, void* ClientData, QNV_RTCVideo_OnUpdateSendingCallback Completion)
{
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const FString RoomName = Options.RoomName ? RoomNameOf(Options.RoomName) : FString();
	const QNV_ERTCVideoStatus Status = Options.VideoStatus;
	// Works on copies because the room may answer after Options is gone. VideoStatus echoes what
	// was asked for, and RoomName points to text that lives only as long as the callback.
	const auto Complete = [LocalUserId, RoomName, Status, ClientData, Completion](QNV_EResult Result) {
		const FWideToUtf8 RoomText(*RoomName);
		QNV_RTCVideo_UpdateSendingCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomText.Get());
		Info.VideoStatus = Status;
		Completion(&Info);
	};
	TStrongPtr<FRTCRoomGuardian> Held;
	FRTCVideo* Video = nullptr;
	if (const QNV_EResult Checked =
			FindVideoToUpdate(u"QNV_RTCVideo_UpdateSending", Options.ApiVersion, LocalUserId, Options.RoomName, nullptr, Held, Video);
		Checked != QNV_Success)
	{
		// A refusal is answered on the caller's thread, before UpdateSending returns, so the
		// application must be ready for its callback during the call.
		Complete(Checked);
		return;
	}
	Video->UpdateSending(Status, FRTCVideo::FCompletion(Complete));
}

void FRTCVideoClient::UpdateReceiving(
	const QNV_RTCVideo_UpdateReceivingOptions& Options, void* ClientData, QNV_RTCVideo_OnUpdateReceivingCallback Completion)
{
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const QNV_ProductUserId ParticipantId = Options.ParticipantId;
	const FString RoomName = Options.RoomName ? RoomNameOf(Options.RoomName) : FString();
	// Any nonzero value counts as on and is reported back as 1: a caller that passes 5 sees 1 in
	// its callback.
	const int32 bEnabled = Options.bVideoEnabled != 0 ? 1 : 0;
	const auto Complete = [LocalUserId, ParticipantId, RoomName, bEnabled, ClientData, Completion](QNV_EResult Result) {
		const FWideToUtf8 RoomText(*RoomName);
		QNV_RTCVideo_UpdateReceivingCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomText.Get());
		// Null here when the request named no participant, so the callback shows the request's
		// scope and not a list of those changed.
		Info.ParticipantId = ParticipantId;
		Info.bVideoEnabled = bEnabled;
		Completion(&Info);
	};
	// Declared outside the check so that the room stays held until the UpdateReceiving call at the
	// end has returned.
	TStrongPtr<FRTCRoomGuardian> Held;
	FRTCVideo* Video = nullptr;
	if (const QNV_EResult Checked =
			FindVideoToUpdate(u"QNV_RTCVideo_UpdateReceiving", Options.ApiVersion, LocalUserId, Options.RoomName, ParticipantId, Held, Video);
		Checked != QNV_Success)
	{
		Complete(Checked);
		return;
	}
	// The preferred picture is asked of the library only for a room with video on, which no join
	// leaves a room.
	Video->UpdateReceiving(ParticipantId, bEnabled != 0, FRTCVideo::FCompletion(Complete));
}
} // namespace Zelk::Farlink
