// The records of a room's transcription operations. The C interface exports neither: they are
// operations of the RTC component (FRTCClient::EnableTranscription, AddNotifyTranscriptionReceived),
// and the names in their texts are these records' names. The information a subscriber receives is
// FRTCTranscriptionInfo (RTCRoom.h).
#pragma once

#include "CoreTypes.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
struct FRTCTranscriptionInfo;
}

struct QNV_RTC_AddNotifyTranscriptionReceivedOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
};
typedef void(QNV_CALL* QNV_RTC_OnTranscriptionReceivedCallback)(const Zelk::Farlink::FRTCTranscriptionInfo* Data);

struct QNV_RTC_EnableTranscriptionOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_Bool bEnable;
	// Read and ignored.
	const char* Language;
};

struct QNV_RTC_EnableTranscriptionCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_Bool bEnable;
};
typedef void(QNV_CALL* QNV_RTC_OnEnableTranscriptionCallback)(const QNV_RTC_EnableTranscriptionCallbackInfo* Data);
