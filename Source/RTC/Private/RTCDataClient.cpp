/*
 * Sends data packets to a room, switches a room's sending and receiving on or off, and registers
 * listeners for received packets. A request is checked for version, user and room name, then led
 * through the owning client's local users to the room and its data object, which does the work.
 * The component keeps no rooms itself, only the platform, which serves the usage metrics here; a
 * refusal can be counted only between Init and Shutdown. Updates answer through a completion,
 * sends through the return value, and registrations through an id, where 0 means refused.
 */
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCPlatform.h"
#include "RTCRoomNotify.h"
#include "RTCSubClients.h"
#include "String/CharConversion.h"

#include <string>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* DataReceivedInfoName = u"QNV_RTCData_DataReceivedCallbackInfo";

FString RoomNameOf(const char* Utf8)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
}

// The null test has to come before the first character is read. A null name and an empty one are
// refused alike.
bool HasUserAndRoom(QNV_ProductUserId LocalUserId, const char* RoomName)
{
	return IsValidProductUserId(LocalUserId) && RoomName != nullptr && RoomName[0] != '\0';
}
} // namespace

bool FRTCDataClient::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FRTCDataClient::Init");
	Platform = InPlatform;
	return true;
}

void FRTCDataClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRTCDataClient::Shutdown");
	// From here on RecordInvalidUsage finds no platform to acquire and records nothing.
	Platform = nullptr;
}

void FRTCDataClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FRTCDataClient::Tick");
}

void FRTCDataClient::RecordInvalidUsage(const TCHAR* ApiName) const
{
	if (const TStrongPtr<IRTCPlatform> Pinned = Platform.Acquire())
	{
		RecordApiUsage(Pinned->GetPlatformWeak(), EApiUsageOwner::RTC, FString(u"RTCClient"), FString(ApiName), EApiUsageKind::InvalidUsage);
	}
}

// Answers a raw pointer into the room, so OutHeld carries the strong reference that keeps the room
// alive: the caller must hold it for as long as it uses the pointer. An unknown user or room
// leaves OutHeld empty and gives null; a room without a data object gives null too.
FRTCData* FRTCDataClient::FindData(QNV_ProductUserId LocalUserId, const FString& RoomName, TStrongPtr<FRTCRoomGuardian>& OutHeld) const
{
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(LocalUserId);
	OutHeld = User ? User->FindRoom(RoomName) : TStrongPtr<FRTCRoomGuardian>();
	return OutHeld ? OutHeld->Data.Get() : nullptr;
}

// Shared by UpdateSending and UpdateReceiving. The version is judged first, so a record with
// version 2 and no room name answers QNV_IncompatibleVersion, not QNV_InvalidParameters. Both of
// these count as invalid usage; a room that is merely not found does not.
QNV_EResult FRTCDataClient::FindDataToUpdate(const TCHAR* Api, int32 ApiVersion, QNV_ProductUserId LocalUserId, const char* RoomNameUtf8,
	const FString& RoomName, TStrongPtr<FRTCRoomGuardian>& OutHeld, FRTCData*& OutData) const
{
	if (ApiVersion != 1)
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	if (!HasUserAndRoom(LocalUserId, RoomNameUtf8))
	{
		RecordInvalidUsage(Api);
		return QNV_InvalidParameters;
	}
	OutData = FindData(LocalUserId, RoomName, OutHeld);
	return OutData ? QNV_Success : QNV_NotFound;
}

uint64 FRTCDataClient::AddNotifyDataReceived(
	const QNV_RTCData_AddNotifyDataReceivedOptions& Options, void* ClientData, QNV_RTCData_OnDataReceivedCallback Function)
{
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVRTC, u"QNV_RTCData_AddNotifyDataReceivedOptions", Options.ApiVersion);
		return 0;
	}
	if (!HasUserAndRoom(Options.LocalUserId, Options.RoomName))
	{
		return 0;
	}
	// The registration goes into the room's DataReceivedSubscribers, the same list that
	// RemoveNotifyDataReceived searches.
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function, &FRTCRoomContext::DataReceivedSubscribers,
		DataReceivedInfoName);
}

void FRTCDataClient::RemoveNotifyDataReceived(uint64 Id)
{
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::DataReceivedSubscribers, DataReceivedInfoName), Id);
}

QNV_EResult FRTCDataClient::SendData(const QNV_RTCData_SendDataOptions& Options)
{
	if (Options.ApiVersion != 1)
	{
		return QNV_IncompatibleVersion;
	}
	// With the limit at 1020, a packet of 1020 bytes passes and one of 1021 is refused. A length
	// of 0 passes too, but only with a non-null Data.
	if (!HasUserAndRoom(Options.LocalUserId, Options.RoomName) || !Options.Data || Options.DataLengthBytes > QNV_RTCDATA_MAX_PACKET_SIZE)
	{
		return QNV_InvalidParameters;
	}
	TStrongPtr<FRTCRoomGuardian> Held;
	FRTCData* Data = FindData(Options.LocalUserId, RoomNameOf(Options.RoomName), Held);
	if (!Data)
	{
		return QNV_NotFound;
	}
	return Data->SendData(static_cast<const uint8*>(Options.Data), Options.DataLengthBytes);
}

void FRTCDataClient::UpdateSending(const QNV_RTCData_UpdateSendingOptions& Options, void* ClientData, QNV_RTCData_OnUpdateSendingCallback Completion)
{
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const FString RoomName = RoomNameOf(Options.RoomName);
	const QNV_Bool bEnabled = Options.bDataEnabled != 0 ? QNV_TRUE : QNV_FALSE;
	// Captures copies, not Options, because the data object receives this completion and the
	// caller's record need not outlive the call. The room name is turned back into UTF-8 for each
	// answer, so the pointer in Info is valid only during the callback.
	const auto Complete = [LocalUserId, RoomName, bEnabled, ClientData, Completion](QNV_EResult Result) {
		const FWideToUtf8 RoomText(*RoomName);
		QNV_RTCData_UpdateSendingCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomText.Get());
		Info.bDataEnabled = bEnabled;
		Completion(&Info);
	};
	constexpr const TCHAR* Api = u"QNV_RTCData_UpdateSending";
	TStrongPtr<FRTCRoomGuardian> Held;
	FRTCData* Data = nullptr;
	if (const QNV_EResult Checked = FindDataToUpdate(Api, Options.ApiVersion, LocalUserId, Options.RoomName, RoomName, Held, Data);
		Checked != QNV_Success)
	{
		Complete(Checked);
		return;
	}
	// Past this point the data object owns the answer; the refusals above have already completed
	// and returned.
	Data->UpdateSending(bEnabled != 0, FRTCData::FCompletion(Complete));
}

void FRTCDataClient::UpdateReceiving(
	const QNV_RTCData_UpdateReceivingOptions& Options, void* ClientData, QNV_RTCData_OnUpdateReceivingCallback Completion)
{
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const QNV_ProductUserId ParticipantId = Options.ParticipantId;
	const FString RoomName = RoomNameOf(Options.RoomName);
	// Any non-zero value becomes QNV_TRUE, so a caller that passes 5 reads QNV_TRUE back in the
	// callback.
	const QNV_Bool bEnabled = Options.bDataEnabled != 0 ? QNV_TRUE : QNV_FALSE;
	const auto Complete = [LocalUserId, ParticipantId, RoomName, bEnabled, ClientData, Completion](QNV_EResult Result) {
		const FWideToUtf8 RoomText(*RoomName);
		QNV_RTCData_UpdateReceivingCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomText.Get());
		Info.ParticipantId = ParticipantId;
		Info.bDataEnabled = bEnabled;
		Completion(&Info);
	};
	constexpr const TCHAR* Api = u"QNV_RTCData_UpdateReceiving";
	TStrongPtr<FRTCRoomGuardian> Held;
	FRTCData* Data = nullptr;
	if (const QNV_EResult Checked = FindDataToUpdate(Api, Options.ApiVersion, LocalUserId, Options.RoomName, RoomName, Held, Data);
		Checked != QNV_Success)
	{
		Complete(Checked);
		return;
	}
	// ParticipantId is not among the checked fields, so a null one, which stands for every
	// participant, reaches the data object as it is.
	Data->UpdateReceiving(ParticipantId, bEnabled != 0, FRTCData::FCompletion(Complete));
}
} // namespace Zelk::Farlink
