// The lobby client's synchronous interface: modification and details handles, the notification
// subscriptions and their delivery, and the usage metrics every lobby operation records.
#include "ConnectClient.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyModification.h"
#include "Logging/CoreLogChannels.h"
#include "HAL/Heap.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
namespace
{
// The callback info's lobby id: null for an empty id; lives as long as the holder.
struct FUtf8Text
{
	// Converts Text once, here, so that Get can hand the same pointer to every subscriber of a
	// broadcast without converting again.
	explicit FUtf8Text(const FString& Text)
		: Bytes(Text.IsEmpty() ? nullptr : ToUtf8CString(Text))
	{
	}
	~FUtf8Text() { FHeap::Free(Bytes); }
	// Copying is deleted because two holders of one Bytes pointer would each free it in their
	// destructors.
	FUtf8Text(const FUtf8Text&) = delete;
	FUtf8Text& operator=(const FUtf8Text&) = delete;
	const char* Get() const { return reinterpret_cast<const char*>(Bytes); }

	// Owned by this holder: the destructor frees it, so a pointer from Get must not be kept beyond
	// the holder's scope.
	UTF8CHAR* Bytes;
};
} // namespace

void FLobbyClient::RecordInvalidUsage(const TCHAR* ApiName) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(ApiName), EApiUsageKind::InvalidUsage);
}

// Accepts versions from 1 up to and including Maximum. With a Maximum of 2, versions 1 and 2 pass
// while 0 and 3 are refused. A refusal is logged and counted as invalid usage here, so callers
// only have to return their own failure value.
bool FLobbyClient::CheckApiVersion(const TCHAR* ApiName, int32 Version, int32 Maximum) const
{
	if (Version >= 1 && Version <= Maximum)
	{
		return true;
	}
	LogIncompatibleApiVersion(LogQNVLobby, ApiName, Version, Maximum);
	RecordInvalidUsage(ApiName);
	return false;
}

// Shared lookup behind both handle methods. It checks the lobby id, then the user's login, then
// whether that user has the lobby, and the first failure decides the result. Each failure is
// recorded under Function, the public API's name, so callers must not record it again. OutRecord
// is assigned only after the first two checks pass.
QNV_EResult FLobbyClient::FindLobbyForHandle(const TCHAR* Function, const TCHAR* OptionsName, QNV_ProductUserId LocalUserId,
	const char* LobbyIdText, TStrongPtr<FLobbyDetails>& OutRecord)
{
	const FString LobbyId = Utf8ToFString(LobbyIdText);
	if (LobbyId.IsEmpty())
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter %s.LobbyId reason: cannot be null or empty", OptionsName);
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	// The login check's own code is returned unchanged, so the caller can tell a login problem
	// from a bad lobby id or an unknown lobby.
	if (const QNV_EResult Login = ValidateLoggedInProductUser(GetPlatform(), LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter %s.LocalUserId reason: is not a valid Product User ID, Result: %s", OptionsName,
			*ResultCodeToString(Login));
		RecordInvalidUsage(Function);
		return Login;
	}
	OutRecord = FindLobby(LocalUserId, LobbyId);
	if (!OutRecord)
	{
		RecordInvalidUsage(Function);
		return QNV_NotFound;
	}
	return QNV_Success;
}

// The handle is cleared before the first check, so every failure path leaves the caller with null
// rather than an old value. The version is checked before the other options are read, since it
// tells which fields the caller filled in.
QNV_EResult FLobbyClient::UpdateLobbyModification(const QNV_Lobby_UpdateLobbyModificationOptions& Options, QNV_HLobbyModification* OutHandle)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_UpdateLobbyModification";
	*OutHandle = nullptr;
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_UPDATELOBBYMODIFICATION_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	TStrongPtr<FLobbyDetails> Record;
	if (const QNV_EResult Found = FindLobbyForHandle(Function, u"QNV_Lobby_UpdateLobbyModificationOptions", Options.LocalUserId,
			Options.LobbyId, Record);
		Found != QNV_Success)
	{
		return Found;
	}
	*OutHandle = MakeLobbyModificationHandle(MakeStrong<FLobbyModification>(WeakSelf, Record, Options.LocalUserId));
	return QNV_Success;
}

// Takes the same steps as UpdateLobbyModification, but wraps the found record itself instead of
// building a new object around it.
QNV_EResult FLobbyClient::CopyLobbyDetailsHandle(const QNV_Lobby_CopyLobbyDetailsHandleOptions& Options, QNV_HLobbyDetails* OutHandle)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_CopyLobbyDetailsHandle";
	*OutHandle = nullptr;
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_COPYLOBBYDETAILSHANDLE_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	TStrongPtr<FLobbyDetails> Record;
	if (const QNV_EResult Found = FindLobbyForHandle(Function, u"QNV_Lobby_CopyLobbyDetailsHandleOptions", Options.LocalUserId,
			Options.LobbyId, Record);
		Found != QNV_Success)
	{
		return Found;
	}
	*OutHandle = MakeLobbyDetailsHandle(Record);
	return QNV_Success;
}

// A refused version subscribes nothing and returns 0.
uint64 FLobbyClient::AddNotifyLobbyUpdateReceived(
	const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions& Options, void* ClientData, QNV_Lobby_OnLobbyUpdateReceivedCallback Notification)
{
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifyLobbyUpdateReceived", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYLOBBYUPDATERECEIVED_API_LATEST))
	{
		return 0;
	}
	return LobbyUpdateReceived.Add([ClientData, Notification](const QNV_Lobby_LobbyUpdateReceivedCallbackInfo* Info) {
		// Every subscriber gets its own copy of the info, so one subscriber's ClientData, or a
		// change it makes to the struct, does not reach the next. The copy is shallow: LobbyId
		// still points at the text held by the broadcasting method.
		QNV_Lobby_LobbyUpdateReceivedCallbackInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	});
}

uint64 FLobbyClient::AddNotifyLobbyMemberUpdateReceived(const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions& Options,
	void* ClientData, QNV_Lobby_OnLobbyMemberUpdateReceivedCallback Notification)
{
	if (!CheckApiVersion(
			u"QNV_Lobby_AddNotifyLobbyMemberUpdateReceived", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYLOBBYMEMBERUPDATERECEIVED_API_LATEST))
	{
		return 0;
	}
	return LobbyMemberUpdateReceived.Add([ClientData, Notification](const QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo* Info) {
		QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	});
}

uint64 FLobbyClient::AddNotifyLobbyMemberStatusReceived(const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions& Options,
	void* ClientData, QNV_Lobby_OnLobbyMemberStatusReceivedCallback Notification)
{
	if (!CheckApiVersion(
			u"QNV_Lobby_AddNotifyLobbyMemberStatusReceived", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYLOBBYMEMBERSTATUSRECEIVED_API_LATEST))
	{
		return 0;
	}
	return LobbyMemberStatusReceived.Add([ClientData, Notification](const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Info) {
		QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	});
}

// The id's text is freed when this method returns, so LobbyId is valid only during the broadcast,
// and a subscriber that needs it later has to copy the string.
void FLobbyClient::NotifyLobbyUpdated(const FString& LobbyId)
{
	const FUtf8Text Id(LobbyId);
	// Value-initialised, so ClientData stays null until each subscription's wrapper fills in its
	// own.
	QNV_Lobby_LobbyUpdateReceivedCallbackInfo Info{};
	Info.LobbyId = Id.Get();
	LobbyUpdateReceived.Broadcast(&Info);
}

void FLobbyClient::NotifyMemberUpdated(const FString& LobbyId, QNV_ProductUserId Member)
{
	const FUtf8Text Id(LobbyId);
	QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo Info{};
	Info.LobbyId = Id.Get();
	Info.TargetUserId = Member;
	LobbyMemberUpdateReceived.Broadcast(&Info);
}

// Member and Status are passed on as given. As in the other two notifications, Id is declared
// before the broadcast so that its text outlives every callback.
void FLobbyClient::NotifyMemberStatus(const FString& LobbyId, QNV_ProductUserId Member, QNV_ELobbyMemberStatus Status)
{
	const FUtf8Text Id(LobbyId);
	QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo Info{};
	Info.LobbyId = Id.Get();
	Info.TargetUserId = Member;
	Info.MemberStatus = Status;
	LobbyMemberStatusReceived.Broadcast(&Info);
}
} // namespace Zelk::Farlink
