// The checks every QNV_Sessions_ operation makes in the call, in their order, with their Error
// texts, results and usage outcomes. The session flows behind the checks that are not built yet
// answer QNV_NotImplemented.
#include "Async/PostedCompletions.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "Platform/PlatformInterface.h"
#include "Sessions/SessionSearch.h"
#include "Sessions/SessionsClient.h"
#include "SessionsPostImmediate.h"
#include "String/CharConversion.h"
#include "SessionsText.h"

#include <cstring>
#include <type_traits>

namespace Zelk::Farlink
{
namespace
{
// Limits RegisterPlayers alone; UnregisterPlayers does not use it.
constexpr uint32 MaxPlayersPerRegistration = QNV_SESSIONS_MAX_REGISTER_PLAYERS;
constexpr int32 InviteIdLogLimit = QNV_SESSIONS_INVITEID_MAX_LENGTH;

// Logs "Invalid parameter <Options>.<Field> reason: <Reason>" at Error.
void LogInvalidParameter(const TCHAR* Options, const TCHAR* Field, const TCHAR* Reason)
{
	QNV_LOG(LogQNVSessions, Error, u"Invalid parameter %s.%s reason: %s", Options, Field, Reason);
}

// Shared reason texts. For a null target in SendInvite the finished line reads: Invalid parameter
// QNV_Sessions_SendInviteOptions.TargetUserId reason: cannot be null.
constexpr const TCHAR* CannotBeNullOrEmpty = u"cannot be null or empty";
constexpr const TCHAR* CannotBeNull = u"cannot be null";
constexpr const TCHAR* CannotBeNullOrInvalid = u"cannot be null or invalid";

// Gives a handle its own FSessionDetails, so what the application holds is separate from the
// stored invite or named session.
TStrongPtr<FSessionDetails> CopyOfDetails(const FSessionDetails& Details)
{
	return MakeStrong<FSessionDetails>(Details);
}
} // namespace

// The result says why the check failed, and most callers pass it straight on. QueryInvites and
// GetInviteCount test it for success and drop the code.
QNV_EResult FSessionsClient::CheckLoggedIn(QNV_ProductUserId UserId) const
{
	return ValidateLoggedInProductUser(GetPlatform(), UserId);
}

// ---- Asynchronous operations ----

void FSessionsClient::UpdateSession(const QNV_Sessions_UpdateSessionOptions& Options, void* ClientData, QNV_Sessions_OnUpdateSessionCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_UpdateSession";
	using FInfo = QNV_Sessions_UpdateSessionCallbackInfo;
	// Recording and answering are tied together here, so an early exit cannot do one without the
	// other. The reference captures are good because Refuse runs only within this call.
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		PostImmediate<FInfo>(Completion, ClientData, Result);
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_UPDATESESSION_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	// Resolves the handle instead of comparing it with null, so a handle with nothing behind it is
	// refused too.
	if (!SessionModificationOf(Options.SessionModificationHandle))
	{
		LogInvalidParameter(u"QNV_Sessions_UpdateSessionOptions", u"SessionModificationHandle", CannotBeNullOrInvalid);
		return Refuse(QNV_InvalidParameters);
	}
	// The flow receives a strong reference to the modification, not the handle, so it does not
	// rely on the application keeping its handle until completion.
	RunUpdateSession(SessionModificationOf(Options.SessionModificationHandle),
		[Weak = SelfWeak, Completion, ClientData](const FString& Name, const FString& Id, QNV_EResult Result) {
			// When the client is gone by the time the flow reports, the application's Completion
			// is not called.
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->CompleteUpdateSession(Completion, ClientData, Name, Id, Result);
			}
		});
}

namespace
{
// The one check of destroy, start and end: a session name.
template <typename TOptions>
bool CheckSessionNameOption(const TOptions& Options, const TCHAR* OptionsName)
{
	// OptionsName is passed in because the template has no text for its own type to log. Recording
	// the misuse and answering the caller are left to the calling method.
	if (IsNullOrEmpty(Options.SessionName))
	{
		LogInvalidParameter(OptionsName, u"SessionName", CannotBeNullOrEmpty);
		return false;
	}
	return true;
}
} // namespace

void FSessionsClient::DestroySession(
	const QNV_Sessions_DestroySessionOptions& Options, void* ClientData, QNV_Sessions_OnDestroySessionCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_DestroySession";
	using FInfo = QNV_Sessions_DestroySessionCallbackInfo;
	// The version comes before any other field is read, since it decides whether the rest of the
	// options can be relied on.
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_DESTROYSESSION_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, u"QNV_Sessions_DestroySessionOptions"))
	{
		RecordInvalidUsage(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_InvalidParameters);
	}
	// The name is converted to an FString of its own here, so the flow does not hold the caller's
	// character pointer past this call.
	RunDestroySession(Utf8ToFString(Options.SessionName), ReportImmediate<FInfo>(Completion, ClientData));
}

// Checks run in the order version, name, details handle, user. A call with several faults reports
// the first: an empty name together with a null user gives QNV_InvalidParameters, not
// QNV_InvalidUser.
void FSessionsClient::JoinSession(const QNV_Sessions_JoinSessionOptions& Options, void* ClientData, QNV_Sessions_OnJoinSessionCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_JoinSession";
	using FInfo = QNV_Sessions_JoinSessionCallbackInfo;
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		PostImmediate<FInfo>(Completion, ClientData, Result);
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_JOINSESSION_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, u"QNV_Sessions_JoinSessionOptions"))
	{
		return Refuse(QNV_InvalidParameters);
	}
	if (!SessionDetailsOf(Options.SessionHandle))
	{
		LogInvalidParameter(u"QNV_Sessions_JoinSessionOptions", u"SessionHandle", CannotBeNullOrInvalid);
		return Refuse(QNV_InvalidParameters);
	}
	// A null user gets its own code here, QNV_InvalidUser, while SendInvite and RejectInvite
	// answer the same fault with QNV_InvalidParameters.
	if (Options.LocalUserId == nullptr)
	{
		QNV_LOG(LogQNVSessions, Error, u"LocalUserId must be valid");
		return Refuse(QNV_InvalidUser);
	}
	if (const QNV_EResult User = CheckLoggedIn(Options.LocalUserId); User != QNV_Success)
	{
		return Refuse(User);
	}
	// Options is handed on by reference and belongs to the caller, so whatever the flow needs
	// after this call returns has to be copied out of it.
	RunJoinSession(Options, ReportImmediate<FInfo>(Completion, ClientData));
}

void FSessionsClient::StartSession(const QNV_Sessions_StartSessionOptions& Options, void* ClientData, QNV_Sessions_OnStartSessionCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_StartSession";
	using FInfo = QNV_Sessions_StartSessionCallbackInfo;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_STARTSESSION_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, u"QNV_Sessions_StartSessionOptions"))
	{
		RecordInvalidUsage(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_InvalidParameters);
	}
	// The flag true selects starting; EndSession calls the same flow with false.
	RunStateChange(true, Utf8ToFString(Options.SessionName), ReportImmediate<FInfo>(Completion, ClientData));
}

void FSessionsClient::EndSession(const QNV_Sessions_EndSessionOptions& Options, void* ClientData, QNV_Sessions_OnEndSessionCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_EndSession";
	using FInfo = QNV_Sessions_EndSessionCallbackInfo;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_ENDSESSION_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, u"QNV_Sessions_EndSessionOptions"))
	{
		RecordInvalidUsage(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_InvalidParameters);
	}
	// No check here asks whether the session exists or has started; the name goes to the shared
	// flow as given.
	RunStateChange(false, Utf8ToFString(Options.SessionName), ReportImmediate<FInfo>(Completion, ClientData));
}

void FSessionsClient::RegisterPlayers(
	const QNV_Sessions_RegisterPlayersOptions& Options, void* ClientData, QNV_Sessions_OnRegisterPlayersCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_RegisterPlayers";
	static constexpr const TCHAR* OptionsName = u"QNV_Sessions_RegisterPlayersOptions";
	using FInfo = QNV_Sessions_RegisterPlayersCallbackInfo;
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		PostImmediate<FInfo>(Completion, ClientData, Result);
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_REGISTERPLAYERS_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, OptionsName))
	{
		return Refuse(QNV_InvalidParameters);
	}
	// The limit itself is allowed, and one more player is refused. It is tested before the array,
	// so an excessive count with a null array answers QNV_LimitExceeded.
	if (Options.PlayersToRegisterCount > MaxPlayersPerRegistration)
	{
		LogInvalidParameter(OptionsName, u"PlayersToRegisterCount", u"exceeded the maximum player count");
		return Refuse(QNV_LimitExceeded);
	}
	// The flows read that many ids.
	if (Options.PlayersToRegister == nullptr && Options.PlayersToRegisterCount > 0)
	{
		// Null is refused only together with a count: null with 3 ends here, while null with 0
		// goes on as an empty list.
		LogInvalidParameter(OptionsName, u"PlayersToRegister", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	// The array is passed as the caller's pointer, not as a copy, so the flow has to read the ids
	// before this call returns. The flag true means register.
	RunModifyPlayers(true, Utf8ToFString(Options.SessionName), Options.PlayersToRegister, Options.PlayersToRegisterCount,
		ReportPlayers<FInfo>(Completion, ClientData));
}

void FSessionsClient::UnregisterPlayers(
	const QNV_Sessions_UnregisterPlayersOptions& Options, void* ClientData, QNV_Sessions_OnUnregisterPlayersCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_UnregisterPlayers";
	static constexpr const TCHAR* OptionsName = u"QNV_Sessions_UnregisterPlayersOptions";
	using FInfo = QNV_Sessions_UnregisterPlayersCallbackInfo;
	// Answers refusals with the code alone; the completion built by ReportPlayers is used once the
	// flow has the request.
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		PostImmediate<FInfo>(Completion, ClientData, Result);
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_UNREGISTERPLAYERS_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, OptionsName))
	{
		return Refuse(QNV_InvalidParameters);
	}
	// The flows read that many ids.
	if (Options.PlayersToUnregister == nullptr && Options.PlayersToUnregisterCount > 0)
	{
		LogInvalidParameter(OptionsName, u"PlayersToUnregister", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	// The flag false makes the shared flow unregister, and the same rule about reading the ids
	// within the call applies.
	RunModifyPlayers(false, Utf8ToFString(Options.SessionName), Options.PlayersToUnregister, Options.PlayersToUnregisterCount,
		ReportPlayers<FInfo>(Completion, ClientData));
}

void FSessionsClient::SendInvite(const QNV_Sessions_SendInviteOptions& Options, void* ClientData, QNV_Sessions_OnSendInviteCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_SendInvite";
	static constexpr const TCHAR* OptionsName = u"QNV_Sessions_SendInviteOptions";
	using FInfo = QNV_Sessions_SendInviteCallbackInfo;
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		PostImmediate<FInfo>(Completion, ClientData, Result);
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_SENDINVITE_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (!CheckSessionNameOption(Options, OptionsName))
	{
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.LocalUserId == nullptr)
	{
		LogInvalidParameter(OptionsName, u"LocalUserId", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.TargetUserId == nullptr)
	{
		LogInvalidParameter(OptionsName, u"TargetUserId", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	// Both ids are known to be non-null by now. Just the sender has to be logged in; the target is
	// not checked for that.
	if (const QNV_EResult User = CheckLoggedIn(Options.LocalUserId); User != QNV_Success)
	{
		return Refuse(User);
	}
	// Looks in the client's own list of named sessions, so the sender can invite only to a session
	// this client holds.
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(Utf8ToFString(Options.SessionName));
	if (!Record)
	{
		return Refuse(QNV_NotFound);
	}
	// Refuses before anything is sent when the session's settings rule out invites.
	if (!Record->Details.Settings.bInvitesAllowed)
	{
		return Refuse(QNV_AccessDenied);
	}
	// Placed after the checks, so a call they refuse does not get as far as the throttle.
	if (!CheckThrottle(FString(u"SendInvite"), true))
	{
		// Does not go through Refuse, because that would count a well-formed but too frequent call
		// as invalid usage.
		RecordThrottled(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_TooManyRequests);
	}
	SendInviteToUser(Options.LocalUserId, Options.TargetUserId, *Record, ClientData, Completion);
}

void FSessionsClient::RejectInvite(const QNV_Sessions_RejectInviteOptions& Options, void* ClientData, QNV_Sessions_OnRejectInviteCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_RejectInvite";
	using FInfo = QNV_Sessions_RejectInviteCallbackInfo;
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		PostImmediate<FInfo>(Completion, ClientData, Result);
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_REJECTINVITE_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (Options.LocalUserId == nullptr)
	{
		LogInvalidParameter(u"QNV_Sessions_RejectInviteOptions", u"LocalUserId", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	// Refused with the same code as a null user, but without a log line.
	if (IsNullOrEmpty(Options.InviteId))
	{
		return Refuse(QNV_InvalidParameters);
	}
	if (const QNV_EResult User = CheckLoggedIn(Options.LocalUserId); User != QNV_Success)
	{
		return Refuse(User);
	}
	// The search is limited to this user's invites, so an invite received by another local user is
	// answered with QNV_NotFound.
	const FSessionInvite* Invite = FindInvite(Options.LocalUserId, Utf8ToFString(Options.InviteId));
	if (!Invite)
	{
		return Refuse(QNV_NotFound);
	}
	if (!CheckThrottle(FString(u"RejectInvite"), true))
	{
		RecordThrottled(Api);
		return PostImmediate<FInfo>(Completion, ClientData, QNV_TooManyRequests);
	}
	// The reference leads into ReceivedInvites. Once the invite's entry is removed or the user
	// logs out it is dead, so later steps need copies of the fields they use.
	RejectInviteRecord(*Invite, ClientData, Completion);
}

void FSessionsClient::QueryInvites(const QNV_Sessions_QueryInvitesOptions& Options, void* ClientData, QNV_Sessions_OnQueryInvitesCallback Completion)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_QueryInvites";
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// Has its own poster because the callback record carries LocalUserId besides the result and
	// client data, and refusals must fill it in as well.
	const auto Post = [&](QNV_EResult Result) {
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		// Without a platform there is no callback queue to post to, so the completion is not
		// called.
		if (!Pinned)
		{
			return;
		}
		// Runs after this method has returned, so it captures values and takes nothing from
		// Options by reference.
		PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Completion, ClientData, Result, LocalUserId] {
			// Drops the answer if the client went away while it was queued.
			if (!Weak.Acquire())
			{
				return;
			}
			QNV_Sessions_QueryInvitesCallbackInfo Info{};
			Info.ResultCode = Result;
			Info.ClientData = ClientData;
			Info.LocalUserId = LocalUserId;
			Completion(&Info);
		}));
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_QUERYINVITES_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return Post(QNV_IncompatibleVersion);
	}
	if (LocalUserId == nullptr)
	{
		LogInvalidParameter(u"QNV_Sessions_QueryInvitesOptions", u"LocalUserId", CannotBeNull);
		RecordInvalidUsage(Api);
		return Post(QNV_InvalidParameters);
	}
	// This operation answers every failed login check alike.
	if (CheckLoggedIn(LocalUserId) != QNV_Success)
	{
		RecordInvalidUsage(Api);
		return Post(QNV_InvalidParameters);
	}
	// Tested ahead of the pending query, so a repeated call can be answered with
	// QNV_TooManyRequests even while a query is running.
	if (!CheckThrottle(FString(u"QueryInvites"), true))
	{
		RecordThrottled(Api);
		return Post(QNV_TooManyRequests);
	}
	// There is one pending query for the whole client, not one per user. A call for a second user
	// during the first user's query is also finished with QNV_AlreadyPending.
	if (PendingInviteQuery.HasValue())
	{
		return FinishInviteQuery(QNV_AlreadyPending, LocalUserId, ClientData, Completion);
	}
	StartInviteQuery(LocalUserId, ClientData, Completion);
}

// ---- Synchronous operations ----

QNV_EResult FSessionsClient::CreateSessionModification(
	const QNV_Sessions_CreateSessionModificationOptions& Options, QNV_HSessionModification* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CreateSessionModification";
	static constexpr const TCHAR* OptionsName = u"QNV_Sessions_CreateSessionModificationOptions";
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		return Result;
	};
	// Has to come first, because the next statement writes through Out. A null one is recorded as
	// invalid usage like the other refusals.
	if (Out == nullptr)
	{
		return Refuse(QNV_InvalidParameters);
	}
	*Out = nullptr;
	// Out has been cleared by now, so a refusal from here on leaves the application with a null
	// handle and not an old value.
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_CREATESESSIONMODIFICATION_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	// A server platform acts without a local user, so LocalUserId is neither needed nor looked at
	// there. Elsewhere the login check's own code is returned.
	if (!IsServerPlatform())
	{
		if (const QNV_EResult User = CheckLoggedIn(Options.LocalUserId); User != QNV_Success)
		{
			return Refuse(User);
		}
	}
	// Comes after the login check, so a client call with a logged-out user and an empty name
	// reports the user.
	if (IsNullOrEmpty(Options.SessionName))
	{
		LogInvalidParameter(OptionsName, u"SessionName", CannotBeNullOrEmpty);
		return Refuse(QNV_InvalidParameters);
	}
	if (IsNullOrEmpty(Options.BucketId))
	{
		LogInvalidParameter(OptionsName, u"BucketId", CannotBeNullOrEmpty);
		return Refuse(QNV_InvalidParameters);
	}
	// Fills Out itself, and its result is returned unchanged without a usage record here.
	return MakeCreationModification(Options, Out);
}

QNV_EResult FSessionsClient::UpdateSessionModification(
	const QNV_Sessions_UpdateSessionModificationOptions& Options, QNV_HSessionModification* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_UpdateSessionModification";
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		return Result;
	};
	if (Out == nullptr)
	{
		return Refuse(QNV_InvalidParameters);
	}
	*Out = nullptr;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_UPDATESESSIONMODIFICATION_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Options.SessionName))
	{
		LogInvalidParameter(u"QNV_Sessions_UpdateSessionModificationOptions", u"SessionName", CannotBeNullOrEmpty);
		return Refuse(QNV_InvalidParameters);
	}
	// The modification made below takes the name as the record spells it and refers to the record
	// weakly, so holding the modification does not keep a removed session alive. Unlike creation,
	// this method does not check for a logged-in user.
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(Utf8ToFString(Options.SessionName));
	if (!Record)
	{
		return Refuse(QNV_NotFound);
	}
	*Out = MakeSessionModificationHandle(MakeStrong<FSessionModification>(
		Record->SessionName, TWeakRef<FActiveSessionDetails>(Record), FSessionModification::EMode::Update, TWeakRef<IPlatformInterface>(GetPlatform())));
	return QNV_Success;
}

uint32 FSessionsClient::GetInviteCount(const QNV_Sessions_GetInviteCountOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_GetInviteCount";
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_GETINVITECOUNT_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return 0;
	}
	if (Options.LocalUserId == nullptr)
	{
		LogInvalidParameter(u"QNV_Sessions_GetInviteCountOptions", u"LocalUserId", CannotBeNull);
		RecordInvalidUsage(Api);
		return 0;
	}
	// The return value is a count with no room for a reason, so a failed login check becomes 0.
	if (CheckLoggedIn(Options.LocalUserId) != QNV_Success)
	{
		RecordInvalidUsage(Api);
		return 0;
	}
	const THashMap<FString, FSessionInvite>* Invites = ReceivedInvites.Find(Options.LocalUserId);
	// A user without an entry has received no invites yet, or has logged out since.
	return Invites ? static_cast<uint32>(Invites->Num()) : 0;
}

QNV_EResult FSessionsClient::GetInviteIdByIndex(const QNV_Sessions_GetInviteIdByIndexOptions& Options, char* OutBuffer, int32* InOutLength)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_GetInviteIdByIndex";
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		return Result;
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_GETINVITEIDBYINDEX_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (Options.LocalUserId == nullptr)
	{
		LogInvalidParameter(u"QNV_Sessions_GetInviteIdByIndexOptions", u"LocalUserId", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	if (const QNV_EResult User = CheckLoggedIn(Options.LocalUserId); User != QNV_Success)
	{
		return Refuse(User);
	}
	const THashMap<FString, FSessionInvite>* Invites = ReceivedInvites.Find(Options.LocalUserId);
	// Valid indexes run from 0 to the count less one: with two invites, index 2 is already out of
	// range.
	if (!Invites || Options.Index >= static_cast<uint32>(Invites->Num()))
	{
		// Returned without Refuse, so a caller that raises the index until it fails is not counted
		// as misusing the API.
		return QNV_NotFound;
	}
	// The map has no positions, so an index means a place in its iteration order. It holds steady
	// only while the user's invites do not change between calls.
	uint32 Index = 0;
	for (const auto& Entry : *Invites)
	{
		// Compares and then counts up. For Options.Index 1, the first entry compares 0 and moves
		// Index to 1, and the second entry matches.
		if (Index++ == Options.Index)
		{
			return CopyStringToCallerBuffer(Entry.Value.InviteId, OutBuffer, InOutLength, InviteIdLogLimit);
		}
	}
	return QNV_NotFound;
}

QNV_EResult FSessionsClient::CreateSessionSearch(const QNV_Sessions_CreateSessionSearchOptions& Options, QNV_HSessionSearch* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CreateSessionSearch";
	*Out = nullptr;
	// Out was already written without a null test; QNV_Sessions_CreateSessionSearch makes that
	// test before it calls in.
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_CREATESESSIONSEARCH_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	// Both ends are allowed, so 1 and QNV_SESSIONS_MAX_SEARCH_RESULTS pass and 0 is refused.
	if (Options.MaxSearchResults < 1 || Options.MaxSearchResults > QNV_SESSIONS_MAX_SEARCH_RESULTS)
	{
		QNV_LOG(LogQNVSessions, Error, u"Invalid parameter range QNV_Sessions_CreateSessionSearchOptions.MaxSearchResults (%d), expected (%d) to (%d) ",
			static_cast<int32>(Options.MaxSearchResults), 1, QNV_SESSIONS_MAX_SEARCH_RESULTS);
		RecordInvalidUsage(Api);
		return QNV_InvalidParameters;
	}
	*Out = MakeSessionSearchHandle(FSessionSearch::Make(SelfWeak, Options.MaxSearchResults));
	// The search was made with the weak SelfWeak, so a search handle the application still holds
	// does not keep the client alive.
	return QNV_Success;
}

QNV_EResult FSessionsClient::CopyActiveSessionHandle(const QNV_Sessions_CopyActiveSessionHandleOptions& Options, QNV_HActiveSession* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CopyActiveSessionHandle";
	*Out = nullptr;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_COPYACTIVESESSIONHANDLE_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	if (IsNullOrEmpty(Options.SessionName))
	{
		LogInvalidParameter(u"QNV_Sessions_CopyActiveSessionHandleOptions", u"SessionName", CannotBeNullOrEmpty);
		RecordInvalidUsage(Api);
		return QNV_InvalidParameters;
	}
	// Not const, so that the reference can be moved into the handle. The handle then shares the
	// live record with NamedSessions.
	TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(Utf8ToFString(Options.SessionName));
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return QNV_NotFound;
	}
	*Out = MakeActiveSessionHandle(std::move(Record));
	return QNV_Success;
}

QNV_EResult FSessionsClient::CopySessionHandleByInviteId(const QNV_Sessions_CopySessionHandleByInviteIdOptions& Options, QNV_HSessionDetails* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CopySessionHandleByInviteId";
	*Out = nullptr;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_COPYSESSIONHANDLEBYINVITEID_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	if (IsNullOrEmpty(Options.InviteId))
	{
		LogInvalidParameter(u"QNV_Sessions_CopySessionHandleByInviteIdOptions", u"InviteId", CannotBeNullOrEmpty);
		RecordInvalidUsage(Api);
		return QNV_InvalidParameters;
	}
	// The options name no user, so the invites of all local users are searched.
	const FSessionInvite* Invite = FindInviteById(Utf8ToFString(Options.InviteId));
	if (!Invite)
	{
		RecordInvalidUsage(Api);
		return QNV_NotFound;
	}
	*Out = MakeSessionDetailsHandle(CopyOfDetails(Invite->Session));
	// The handle was built from a copy, so it does not depend on the invite staying in the map.
	return QNV_Success;
}

QNV_EResult FSessionsClient::CopySessionHandleByUiEventId(
	const QNV_Sessions_CopySessionHandleByUiEventIdOptions& Options, QNV_HSessionDetails* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CopySessionHandleByUiEventId";
	*Out = nullptr;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_COPYSESSIONHANDLEBYUIEVENTID_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	// The invalid id is told apart from an unknown one: it answers QNV_InvalidParameters, whereas
	// a valid id with no stored session answers QNV_NotFound.
	if (Options.UiEventId == QNV_UI_EVENTID_INVALID)
	{
		LogInvalidParameter(u"QNV_Sessions_CopySessionHandleByUiEventIdOptions", u"UiEventId", u"must be valid QNV_UI_EventId");
		RecordInvalidUsage(Api);
		return QNV_InvalidParameters;
	}
	// This reference is moved into the handle without copying the details, so several handles for
	// one event share a single object.
	TStrongPtr<FSessionDetails> Details = FindSessionByUiEventId(Options.UiEventId);
	if (!Details)
	{
		RecordInvalidUsage(Api);
		return QNV_NotFound;
	}
	*Out = MakeSessionDetailsHandle(std::move(Details));
	return QNV_Success;
}

QNV_EResult FSessionsClient::CopySessionHandleForPresence(
	const QNV_Sessions_CopySessionHandleForPresenceOptions& Options, QNV_HSessionDetails* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CopySessionHandleForPresence";
	*Out = nullptr;
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_COPYSESSIONHANDLEFORPRESENCE_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return QNV_IncompatibleVersion;
	}
	// A null user has no test of its own and is left to the login check. The log line gives a
	// fixed reason, while the caller receives the check's actual code.
	if (const QNV_EResult User = CheckLoggedIn(Options.LocalUserId); User != QNV_Success)
	{
		LogInvalidParameter(u"QNV_Sessions_CopySessionHandleForPresenceOptions", u"LocalUserId", u"must be a logged in user.");
		RecordInvalidUsage(Api);
		return User;
	}
	// Finds the session through the user's presence mark, so a session the user plays in without
	// that mark is not returned.
	const TStrongPtr<FActiveSessionDetails> Record = GetPresenceSession(Options.LocalUserId);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return QNV_NotFound;
	}
	*Out = MakeSessionDetailsHandle(CopyOfDetails(Record->Details));
	return QNV_Success;
}

// Asks about the registered players in the local record and needs no logged-in user. Malformed
// questions go through Refuse, while a negative answer is returned plainly and does not count as
// invalid usage.
QNV_EResult FSessionsClient::IsUserInSession(const QNV_Sessions_IsUserInSessionOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_IsUserInSession";
	static constexpr const TCHAR* OptionsName = u"QNV_Sessions_IsUserInSessionOptions";
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		return Result;
	};
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_ISUSERINSESSION_API_LATEST))
	{
		return Refuse(QNV_IncompatibleVersion);
	}
	if (IsNullOrEmpty(Options.SessionName))
	{
		LogInvalidParameter(OptionsName, u"SessionName", CannotBeNullOrEmpty);
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.TargetUserId == nullptr)
	{
		LogInvalidParameter(OptionsName, u"TargetUserId", CannotBeNull);
		return Refuse(QNV_InvalidParameters);
	}
	// Separate from the null test: an id that is present but not valid gets
	// QNV_Invalid_ProductUserID.
	if (!IsValidProductUserId(Options.TargetUserId))
	{
		return Refuse(QNV_Invalid_ProductUserID);
	}
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(Utf8ToFString(Options.SessionName));
	if (!Record)
	{
		return QNV_Sessions_InvalidSession;
	}
	// Registered players are kept by the text of their ids, so the target's id is turned into text
	// before the lookup.
	return Record->RegisteredPlayers.Contains(ProductUserIdToString(Options.TargetUserId)) ? QNV_Success : QNV_NotFound;
}

QNV_EResult FSessionsClient::DumpSessionState(const QNV_Sessions_DumpSessionStateOptions& Options)
{
	// Unlike the operations above, this one records no usage, whether it fails or succeeds.
	if (!CheckApiVersion(u"QNV_Sessions_DumpSessionState", Options.ApiVersion, QNV_SESSIONS_DUMPSESSIONSTATE_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsNullOrEmpty(Options.SessionName))
	{
		LogInvalidParameter(u"QNV_Sessions_DumpSessionStateOptions", u"SessionName", CannotBeNullOrEmpty);
		return QNV_InvalidParameters;
	}
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(Utf8ToFString(Options.SessionName));
	if (!Record)
	{
		return QNV_NotFound;
	}
	DumpNamedSession(*Record);
	return QNV_Success;
}
} // namespace Zelk::Farlink
