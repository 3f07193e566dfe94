// The records of a room's data operations. The C interface exports no data function: the RTC
// component's data interface (FRTCDataClient) takes these, and the names in its texts are these
// records' names. Layouts follow the C interface's conventions (ApiVersion first, UTF-8 texts).
#pragma once

#include "CoreTypes.h"
#include "qnv_common.h"

// The largest packet a room sends: what one data channel message of the media service carries.
inline constexpr uint32 QNV_RTCDATA_MAX_PACKET_SIZE = 1020;

struct QNV_RTCData_SendDataOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	uint32 DataLengthBytes;
	const void* Data;
};

struct QNV_RTCData_AddNotifyDataReceivedOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
};

// Data is valid during the call only.
struct QNV_RTCData_DataReceivedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	uint32 DataLengthBytes;
	const void* Data;
	QNV_ProductUserId ParticipantId;
};
typedef void(QNV_CALL* QNV_RTCData_OnDataReceivedCallback)(const QNV_RTCData_DataReceivedCallbackInfo* Data);

struct QNV_RTCData_UpdateSendingOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_Bool bDataEnabled;
};

struct QNV_RTCData_UpdateSendingCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_Bool bDataEnabled;
};
typedef void(QNV_CALL* QNV_RTCData_OnUpdateSendingCallback)(const QNV_RTCData_UpdateSendingCallbackInfo* Data);

struct QNV_RTCData_UpdateReceivingOptions
{
	int32 ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	// Null: every participant.
	QNV_ProductUserId ParticipantId;
	QNV_Bool bDataEnabled;
};

struct QNV_RTCData_UpdateReceivingCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	QNV_Bool bDataEnabled;
};
typedef void(QNV_CALL* QNV_RTCData_OnUpdateReceivingCallback)(const QNV_RTCData_UpdateReceivingCallbackInfo* Data);
