// The C interface's operations of the RTC component: the checks of their options, the usage
// metrics of the outcomes, and the registration and removal of the room notifications.
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "RTCClient.h"
#include "RTCLockScopes.h"
#include "RTCRoomNotify.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ComponentName = u"RTCClient";
constexpr const TCHAR* DisconnectedInfoName = u"QNV_RTC_DisconnectedCallbackInfo";
constexpr const TCHAR* ConnectionStateInfoName = u"QNV_RTC_ConnectionStateCallbackInfo";
constexpr const TCHAR* ParticipantStatusInfoName = u"QNV_RTC_ParticipantStatusChangedCallbackInfo";
constexpr const TCHAR* TranscriptionInfoName = u"QNV_RTC_TranscriptionReceivedCallbackInfo";

// Null and empty count as the same missing text, so required fields need this one test. The null
// comparison must stay first, since the second operand reads through the pointer.
bool IsText(const char* Text)
{
	return Text != nullptr && Text[0] != '\0';
}

FString TextOf(const char* Utf8)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
}

} // namespace

// Goes through two weak links: the component's wrapper is pinned for the length of the call, and
// it supplies the weak reference to the platform that the metric is recorded against.
void FRTCClient::RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	if (const TStrongPtr<FRTCPlatform> Wrapper = PlatformWeak.Acquire())
	{
		RecordApiUsage(Wrapper->GetPlatformWeak(), EApiUsageOwner::RTC, FString(ComponentName), FString(ApiName), Kind);
	}
}

// Only version 1 passes; 0 or 2 is logged under ApiName and refused. Callers run this before they
// check the other fields, so a record of another version is never reported as having bad
// parameters.
bool FRTCClient::CheckVersion(const TCHAR* ApiName, int32 Version)
{
	if (Version == 1)
	{
		return true;
	}
	LogIncompatibleApiVersion(LogQNVRTC, ApiName, Version);
	return false;
}

void FRTCClient::JoinRoom(const QNV_RTC_JoinRoomOptions& Options, void* ClientData, QNV_RTC_OnJoinRoomCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTC_JoinRoom";
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		// The local user is echoed here although it has not been validated yet; the refusals
		// further down leave it null.
		CompleteAtOnce<QNV_RTC_JoinRoomCallbackInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
		return;
	}
	// The media service's address is a text the join needs like the others: refused when missing.
	if (!IsValidProductUserId(Options.LocalUserId) || !IsText(Options.RoomName) || !IsText(Options.ClientBaseUrl) ||
		!IsText(Options.ParticipantToken))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_JoinRoomCallbackInfo>(Completion, QNV_InvalidParameters, ClientData);
		return;
	}
	const FString RoomName = TextOf(Options.RoomName);
	// Rooms that the library manages itself are closed to the public call. Code inside the library
	// joins them through JoinRoomInternal, which is why the test sits here and not there.
	if (IsInternallyManagedRoom(RoomName))
	{
		QNV_LOG(LogQNVRTC, Error, u"Attempted to call QNV_RTC_JoinRoom on an internally managed room.");
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_JoinRoomCallbackInfo>(Completion, QNV_AccessDenied, ClientData);
		return;
	}
	// Counts that the request was accepted, not that the room was joined: the join starts only on
	// the next line and reports its own result through Completion.
	RecordUsage(Api, EApiUsageKind::Success);
	JoinRoomInternal(Options.LocalUserId, RoomName, TextOf(Options.ClientBaseUrl), TextOf(Options.ParticipantToken), Options.ParticipantId,
		Options.Flags, Options.bManualAudioInput != 0, Options.bManualAudioOutput != 0, ClientData, Completion);
}

void FRTCClient::LeaveRoom(const QNV_RTC_LeaveRoomOptions& Options, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTC_LeaveRoom";
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_LeaveRoomCallbackInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
		return;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || !IsText(Options.RoomName))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_LeaveRoomCallbackInfo>(Completion, QNV_InvalidParameters, ClientData);
		return;
	}
	const FString RoomName = TextOf(Options.RoomName);
	// The same guard as in JoinRoom, so a caller cannot pull the user out of a room that the
	// library joined for itself. LeaveRoomInternal remains the way for the library to leave one.
	if (IsInternallyManagedRoom(RoomName))
	{
		QNV_LOG(LogQNVRTC, Error, u"Attempted to call QNV_RTC_LeaveRoom on an internally managed room.");
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_LeaveRoomCallbackInfo>(Completion, QNV_AccessDenied, ClientData);
		return;
	}
	RecordUsage(Api, EApiUsageKind::Success);
	LeaveRoomInternal(Options.LocalUserId, RoomName, ClientData, Completion);
}

// Looks up the user, the room and the participant in turn, and answers QNV_NotFound at the first
// one missing. Only the version and parameter refusals are counted in the usage metrics. Once the
// room is known, answers go through one completion that carries the room name, the participant and
// the requested state; earlier refusals leave those fields empty.
void FRTCClient::BlockParticipant(const QNV_RTC_BlockParticipantOptions& Options, void* ClientData, QNV_RTC_OnBlockParticipantCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTC_BlockParticipant";
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_BlockParticipantCallbackInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
		return;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || !IsValidProductUserId(Options.ParticipantId) || !IsText(Options.RoomName))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		CompleteAtOnce<QNV_RTC_BlockParticipantCallbackInfo>(Completion, QNV_InvalidParameters, ClientData);
		return;
	}
	const TStrongPtr<FRTCLocalUser> User = FindLocalUser(Options.LocalUserId);
	if (!User)
	{
		CompleteAtOnce<QNV_RTC_BlockParticipantCallbackInfo>(Completion, QNV_NotFound, ClientData, Options.LocalUserId);
		return;
	}
	const FString RoomName = TextOf(Options.RoomName);
	const TStrongPtr<FRTCRoomGuardian> Guardian = User->FindRoom(RoomName);
	if (!Guardian)
	{
		CompleteAtOnce<QNV_RTC_BlockParticipantCallbackInfo>(Completion, QNV_NotFound, ClientData);
		return;
	}
	// Context is a reference into the guardian, so the strong pointer above must stay in scope
	// until the end of the method.
	const FRTCRoomContext& Context = *Guardian->Context;
	const FString Participant = AbbreviateProductUserId(Options.ParticipantId);
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom BlockParticipant. ParticipantId=[%s] State=[%s] %s", *Participant,
		Options.bBlocked ? u"Blocked" : u"Unblocked", *Context.LogContext);
	// These are copied because the answer is handed to the room and may be invoked after this
	// call, when neither Options nor the context can be relied on.
	const QNV_ProductUserId LocalUserId = Context.LocalUserId;
	const FString ContextRoomName = Context.RoomName;
	const QNV_ProductUserId ParticipantId = Options.ParticipantId;
	const QNV_Bool bBlocked = Options.bBlocked;
	FRTCBlockCompletion Answer([Completion, ClientData, LocalUserId, ContextRoomName, ParticipantId, bBlocked](QNV_EResult Result) {
		// RoomNameText owns the UTF-8 bytes that Info points to, so it has to live until
		// Completion returns. The callback must copy the name if it wants to keep it.
		const FWideToUtf8 RoomNameText(*ContextRoomName);
		QNV_RTC_BlockParticipantCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = reinterpret_cast<const char*>(RoomNameText.Get());
		Info.ParticipantId = ParticipantId;
		Info.bBlocked = bBlocked;
		if (Completion)
		{
			Completion(&Info);
		}
	});
	// Searches the room's own table, so a valid id of someone who is not in this room ends in
	// QNV_NotFound.
	const TStrongPtr<FRTCParticipant>* Found = Context.Participants.Find(Options.ParticipantId);
	if (!Found)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCRoom Failed to find participant to set block status. ParticipantId=[%s] %s", *Participant,
			*Context.LogContext);
		Answer.Invoke(QNV_NotFound);
		return;
	}
	// The answer is moved into the room, which is now responsible for completing it; Answer must
	// not be invoked here afterwards.
	Guardian->Room->BlockParticipantPrivate(*Found, Options.bBlocked != 0, std::move(Answer));
}

uint64 FRTCClient::AddNotifyDisconnected(const QNV_RTC_AddNotifyDisconnectedOptions& Options, void* ClientData, QNV_RTC_OnDisconnectedCallback Function)
{
	// The tests short-circuit from left to right, with the version first. Every refusal gives 0,
	// the id that RemoveNotificationById rejects as invalid.
	if (!CheckVersion(u"QNV_RTC_AddNotifyDisconnected", Options.ApiVersion) || !IsValidProductUserId(Options.LocalUserId) ||
		!IsText(Options.RoomName))
	{
		return 0;
	}
	const FString RoomName = TextOf(Options.RoomName);
	if (IsInternallyManagedRoom(RoomName))
	{
		QNV_LOG(LogQNVRTC, Error, u"Attempted to call QNV_RTC_AddNotifyDisconnected on an internally managed room.");
		return 0;
	}
	return AddNotifyDisconnectedInternal(Options.LocalUserId, RoomName, ClientData, Function);
}

// Does not test for internally managed rooms, so the library can watch its own rooms through it.
// Its registrations share a list with the public ones, and RemoveNotifyDisconnected removes either
// kind.
uint64 FRTCClient::AddNotifyDisconnectedInternal(
	QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, QNV_RTC_OnDisconnectedCallback Function)
{
	return AddRoomNotify(*this, LocalUserId, RoomName, ClientData, Function, &FRTCRoomContext::DisconnectedSubscribers, DisconnectedInfoName);
}

uint64 FRTCClient::AddNotifyParticipantStatusChanged(
	const QNV_RTC_AddNotifyParticipantStatusChangedOptions& Options, void* ClientData, QNV_RTC_OnParticipantStatusChangedCallback Function)
{
	if (!CheckVersion(u"QNV_RTC_AddNotifyParticipantStatusChanged", Options.ApiVersion) || !IsValidProductUserId(Options.LocalUserId) ||
		!IsText(Options.RoomName))
	{
		return 0;
	}
	// The member pointer picks the subscriber list in the room's context.
	// RemoveNotifyParticipantStatusChanged names the same list; with another one, the id would be
	// looked for in the wrong place.
	return AddRoomNotify(*this, Options.LocalUserId, TextOf(Options.RoomName), ClientData, Function,
		&FRTCRoomContext::ParticipantStatusSubscribers, ParticipantStatusInfoName);
}

void FRTCClient::RemoveNotifyDisconnected(uint64 Id)
{
	RemoveNotificationById(MakeRemover(&FRTCRoomContext::DisconnectedSubscribers, DisconnectedInfoName), Id);
}

void FRTCClient::RemoveNotifyParticipantStatusChanged(uint64 Id)
{
	RemoveNotificationById(MakeRemover(&FRTCRoomContext::ParticipantStatusSubscribers, ParticipantStatusInfoName), Id);
}

void FRTCClient::RemoveNotifyConnectionState(uint64 Id)
{
	RemoveNotificationById(MakeRemover(&FRTCRoomContext::ConnectionStateSubscribers, ConnectionStateInfoName), Id);
}

void FRTCClient::RemoveNotifyTranscriptionReceived(uint64 Id)
{
	RemoveNotificationById(MakeRemover(&FRTCRoomContext::TranscriptionSubscribers, TranscriptionInfoName), Id);
}

// An id does not say which user or room it belongs to, so the local users are tried in turn until
// one reports that it held the id. With two users and an id held by the second, the first answers
// false, the second answers true and the search ends. An id that nobody holds, for instance one
// already removed, costs only a warning.
void FRTCClient::RemoveNotificationById(const TCallable<bool(FRTCLocalUser&, uint64)>& Remover, uint64 NotificationId)
{
	if (NotificationId == 0)
	{
		QNV_LOG(LogQNVRTC, Warning, u"Attempted to remove a handler with an invalid notification id.");
		return;
	}
	// Working on a copy means the table's lock is not held while Remover runs, and changes to the
	// table cannot disturb the loop. The copied strong pointers keep each user alive until the
	// loop is done.
	const THashMap<QNV_ProductUserId, TStrongPtr<FRTCLocalUser>> Users = SnapshotLocalUsers();
	for (const auto& User : Users)
	{
		if (Remover.Invoke(*User.Value, NotificationId))
		{
			return;
		}
	}
	QNV_LOG(LogQNVRTC, Warning, u"Failed to remove notification. NotificationId=[%d]", static_cast<int32>(NotificationId));
}

QNV_EResult FRTCClient::SetSetting(const QNV_RTC_SetSettingOptions& Options)
{
	constexpr const TCHAR* Api = u"QNV_RTC_SetSetting";
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	// An empty value is refused like a missing one, so a setting cannot be cleared by passing an
	// empty text.
	if (!IsText(Options.SettingName) || !IsText(Options.SettingValue))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	// The settings code decides whether the name and value are acceptable, and its result goes
	// back unchanged. Only the refusals above are counted in the metrics.
	return SetSettings(Settings, TextOf(Options.SettingName), TextOf(Options.SettingValue));
}

QNV_EResult FRTCClient::SetRoomSetting(const QNV_RTC_SetRoomSettingOptions& Options)
{
	constexpr const TCHAR* Api = u"QNV_RTC_SetRoomSetting";
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || !IsText(Options.RoomName) || !IsText(Options.SettingName) || !IsText(Options.SettingValue))
	{
		RecordUsage(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const TStrongPtr<FRTCLocalUser> User = FindLocalUser(Options.LocalUserId);
	// An unknown user yields an empty guardian instead of a null dereference, so a missing user
	// and a missing room both end in QNV_NotFound below.
	const TStrongPtr<FRTCRoomGuardian> Guardian = User ? User->FindRoom(TextOf(Options.RoomName)) : TStrongPtr<FRTCRoomGuardian>();
	if (!Guardian)
	{
		return QNV_NotFound;
	}
	const FString Name = TextOf(Options.SettingName);
	const FString Value = TextOf(Options.SettingValue);
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom SetSetting. Name=[%s] Value=[%s] %s", *Name, *Value, *Guardian->Context->LogContext);
	// Writes to this room's own settings and leaves the client's untouched. The guardian keeps the
	// room alive while they change.
	return SetSettings(Guardian->Room->Settings, Name, Value);
}
} // namespace Zelk::Farlink
