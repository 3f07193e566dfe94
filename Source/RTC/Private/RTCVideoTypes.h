// The records of a room's video operations. The C interface exports no video function: the RTC
// component's video interface (FRTCVideoClient) takes these, and the names in its texts are these
// records' names. Layouts follow the C interface's conventions (ApiVersion first, UTF-8 texts).
#pragma once

#include "CoreTypes.h"
#include "qnv_common.h"

// One video frame as the application and the room exchange it (48 bytes). Outgoing: version 1 or
// 2; incoming: version 2.
struct QNV_RTCVideo_VideoBuffer
{
	int32 ApiVersion;
	// 1 I420, 2 native, 3 I010; any other is refused by the library.
	int32 FrameType;
	// The picture's planes (an address; 0 for none), then its width (low half) and height (high
	// half); passed through unchanged.
	uint64 PictureDescription[2];
	// Microseconds since 1 January of year 1, UTC; 0 on an outgoing frame means now.
	uint64 TimestampUs;
	// The picture's rotation; passed through unchanged.
	uint16 PictureAttribute;
	// Outgoing: handed back to the release callback; incoming: the library's own.
	void* ReleaseClientData;
};
static_assert(sizeof(QNV_RTCVideo_VideoBuffer) == 48, "the frame record is 48 bytes");

struct QNV_RTCVideo_VideoReleaseInfo
{
	void* ClientData;
	void* ReleaseClientData;
};
typedef void(QNV_CALL* QNV_RTCVideo_OnVideoReleaseCallback)(const QNV_RTCVideo_VideoReleaseInfo* Data);

struct QNV_RTCVideo_SetVideoReleaseCallbackOptions
{
	int32 ApiVersion;
	QNV_RTCVideo_OnVideoReleaseCallback ReleaseFunction;
};

// The three frame-format operations take their version only: the library has no frame formats of
// its own on this platform.
struct QNV_RTCVideo_FrameFormatOptions
{
	int32 ApiVersion;
	void* Function;
};

struct QNV_RTCVideo_SendVideoOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	const QNV_RTCVideo_VideoBuffer* Buffer;
};

struct QNV_RTCVideo_AddNotifyVideoReceivedOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
};

// Frame is valid during the call only.
struct QNV_RTCVideo_VideoReceivedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	const QNV_RTCVideo_VideoBuffer* Frame;
};
typedef void(QNV_CALL* QNV_RTCVideo_OnVideoReceivedCallback)(const QNV_RTCVideo_VideoReceivedCallbackInfo* Data);

// What the application asks of its own video, and what a participant's video is.
enum QNV_ERTCVideoStatus : int32
{
	QNV_RTCVS_VideoUnsupported = 0,
	QNV_RTCVS_VideoEnabled = 1,
	QNV_RTCVS_VideoDisabled = 2,
	QNV_RTCVS_VideoNetworkDisabled = 3,
	QNV_RTCVS_VideoBackgroundDisabled = 4,
};

struct QNV_RTCVideo_AddNotifyParticipantUpdatedOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
};

struct QNV_RTCVideo_ParticipantUpdatedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	QNV_ERTCVideoStatus VideoStatus;
	// 1 while the participant's video source is a screen capture.
	int32 ScreencastState;
};
typedef void(QNV_CALL* QNV_RTCVideo_OnParticipantUpdatedCallback)(const QNV_RTCVideo_ParticipantUpdatedCallbackInfo* Data);

struct QNV_RTCVideo_UpdateSendingOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ERTCVideoStatus VideoStatus;
};

struct QNV_RTCVideo_UpdateSendingCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ERTCVideoStatus VideoStatus;
};
typedef void(QNV_CALL* QNV_RTCVideo_OnUpdateSendingCallback)(const QNV_RTCVideo_UpdateSendingCallbackInfo* Data);

struct QNV_RTCVideo_UpdateReceivingOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	// Null: every participant, and those who join later.
	QNV_ProductUserId ParticipantId;
	int32 bVideoEnabled;
	// The picture wished for; kept for a room with video on, which no room is.
	int32 PreferredWidth;
	int32 PreferredHeight;
	int32 PreferredFrameRate;
};

struct QNV_RTCVideo_UpdateReceivingCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	int32 bVideoEnabled;
};
typedef void(QNV_CALL* QNV_RTCVideo_OnUpdateReceivingCallback)(const QNV_RTCVideo_UpdateReceivingCallbackInfo* Data);
