// A continuance token turned into a product user (creation) or attached to a logged-in one (link),
// and the inverse (unlink). The checks of each call in their order, one backend task per call, and
// the completions that log the new user in, record the Zelk-account link and use the token up.
//
// Creation is authorised by the continuation itself ("Bearer <token>", queued among the tasks
// keyed by that text); link and unlink run in the product user's own queue.
#include "ConnectClient.h"

#include "ConnectCompletionInfo.h"
#include "ConnectGrantTasks.h"

#include "Backend/BackendOperationTask.h"
#include "Backend/QNVAuthOperations.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Each name goes into both the version-mismatch log line and the usage records, so refusals and
// backend results of one call are recorded under the same text.
constexpr const TCHAR* CreateUserApi = u"QNV_Connect_CreateUser";
constexpr const TCHAR* LinkAccountApi = u"QNV_Connect_LinkAccount";
constexpr const TCHAR* UnlinkAccountApi = u"QNV_Connect_UnlinkAccount";

using FCreateUserTask = TBackendOperationTask<FQNVAuthCreateRequest>;
using FLinkUserTask = TBackendOperationTask<FQNVAuthLinkRequest>;
using FUnlinkUserTask = TBackendOperationTask<FQNVAuthUnlinkRequest>;

} // namespace

// Runs its checks synchronously and answers a failed one through Refuse. Otherwise one task is
// queued, and its completion either posts a failure or installs the new user's record. The
// continuance token is consumed only on that last path, so a failed creation leaves it held.
void FConnectClient::CreateUser(const QNV_Connect_CreateUserOptions& Options, void* ClientData, QNV_Connect_OnCreateUserCallback Completion)
{
	// Holds the platform for the whole call. It may be null: PostConnectCompletion then posts
	// nothing, so a refusal ends without a callback.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Captures the call's locals by reference, so it must not outlive the call; the task's
	// completion below captures its own copies instead.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind = EApiUsageKind::InvalidUsage) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(CreateUserApi), Kind);
		PostConnectCompletion<QNV_Connect_CreateUserCallbackInfo>(Pinned, Completion, ClientData, Result);
	};
	// Checked before any other option is read, since the meaning of the remaining fields depends
	// on the version.
	if (Options.ApiVersion != QNV_CONNECT_CREATEUSER_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, CreateUserApi, Options.ApiVersion, QNV_CONNECT_CREATEUSER_API_LATEST);
		return Refuse(QNV_IncompatibleVersion);
	}
	if (!Options.ContinuanceToken)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_CreateUserOptions.ContinuanceToken reason: property must not be null");
		return Refuse(QNV_InvalidParameters);
	}
	// The handle is looked up among the tokens held before anything is read through it: the
	// application's handle may name memory that is no token of ours.
	const TStrongPtr<FConnectContinuanceToken> Token = FindContinuanceToken(Options.ContinuanceToken);
	// A token that is held but has no text gives QNV_InvalidParameters, while a handle not found
	// among the held tokens gives QNV_NotFound below. Past both checks the text is not empty,
	// which the bearer authorisation at the end needs.
	if (Token && Token->Token.IsEmpty())
	{
		return Refuse(QNV_InvalidParameters);
	}
	if (!Token)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_CreateUserOptions.ContinuanceToken reason: is invalid");
		return Refuse(QNV_NotFound);
	}
	// Comes after the argument checks, so a bad handle is reported as such and not as throttling.
	// The refusal is recorded as Throttled rather than InvalidUsage.
	if (!CheckThrottle(FString(u"CreateAccount"), true))
	{
		return Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// The request is left empty because the continuation travels in the authorisation. The
	// completion holds the client weakly, so a waiting task does not keep it alive, and the token
	// strongly, so its account id can still be read when the answer arrives.
	TStrongPtr<FCreateUserTask> Task = MakeBackendTask<FCreateUserTask>(Pinned, FQNVAuthCreateRequest{},
		FCreateUserTask::FCompletion([WeakSelf = Self, Token, ClientData, Completion](const FQNVAuthCreateRequest::FHolder& Holder) {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
			const QNVAuth::Schema::FQnvTokenResponse* Answer = Holder.GetModel();
			QNV_EResult Code = Answer ? QNV_Success : Holder.GetResultCode();
			if (Answer && !IsUsableUserGrant(*Answer))
			{
				// Stored, such an answer would make a record under an empty id or announce a user
				// who is not logged in.
				QNV_LOG(LogQNVConnect, Warning, u"The creation answered no usable token or no product user");
				// Sends the answer down the failure path: no record is installed, no account
				// mapping is cached and the token is not consumed.
				Code = QNV_UnrecognizedResponse;
			}
			// Recorded after the usability check, so an unusable answer counts as
			// QNV_UnrecognizedResponse and not as a success.
			RecordApiUsageForResult(Platform, EApiUsageOwner::Connect, Client->GetName(), FString(CreateUserApi), Code);
			if (Code != QNV_Success)
			{
				// Only the log line is skipped for this code; the application still receives a
				// completion carrying it.
				if (Code != QNV_OperationWillRetry)
				{
					QNV_LOG(LogQNVConnect, Log, u"Creating a product user failed: %s", *ResultCodeToString(Code));
				}
				PostConnectCompletion<QNV_Connect_CreateUserCallbackInfo>(Platform, Completion, ClientData, Code);
				return;
			}
			const TStrongPtr<FConnectUserAuthToken> Record = MakeUserAuthRecord(*Answer);
			const QNV_ProductUserId UserId = Record->ProductUserId;
			// The account id is optional; without one there is no mapping to cache and the
			// creation succeeds all the same.
			if (Token->ZelkAccountId.HasValue())
			{
				Client->CacheZelkAccountMapping(Token->ZelkAccountId.Get(), UserId);
			}
			Client->ConsumeContinuanceToken(*Token);
			QNV_LOG(LogQNVConnect, Log, u"Product user %s created and logged in", *AbbreviateProductUserId(UserId));
			// The success answer is handed over with the record instead of being posted here,
			// which ties it to the installation. The callback holds plain values only, so it needs
			// neither the client nor the token.
			Client->InstallUserRecord(Record, [Completion, ClientData, UserId]() {
				QNV_Connect_CreateUserCallbackInfo Info{};
				Info.ResultCode = QNV_Success;
				Info.ClientData = ClientData;
				Info.LocalUserId = UserId;
				Completion(&Info);
			});
		}),
		u"FConnectCreateUserTask");
	// The queue's key is the bearer text of the continuation, despite the method's name: no
	// product user exists yet whose queue could be used.
	Tasks->AddBasicAuthTask(FTaskManager::MakeBearerAuthorization(Token->Token), std::move(Task));
}

// Differs from CreateUser in that the user already exists: the id comes from the options, not from
// the answer, and no login record is installed or replaced.
void FConnectClient::LinkAccount(const QNV_Connect_LinkAccountOptions& Options, void* ClientData, QNV_Connect_OnLinkAccountCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// The id is passed explicitly because refusals made before the user check report null, while
	// later ones report the id as given, even if that check failed.
	const auto Refuse = [&](QNV_EResult Result, QNV_ProductUserId UserId, EApiUsageKind Kind = EApiUsageKind::InvalidUsage) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(LinkAccountApi), Kind);
		PostConnectCompletion<QNV_Connect_LinkAccountCallbackInfo>(Pinned, Completion, ClientData, Result, UserId);
	};
	if (Options.ApiVersion != QNV_CONNECT_LINKACCOUNT_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, LinkAccountApi, Options.ApiVersion, QNV_CONNECT_LINKACCOUNT_API_LATEST);
		return Refuse(QNV_IncompatibleVersion, nullptr);
	}
	if (!Options.ContinuanceToken)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_LinkAccountOptions.ContinuanceToken reason: property must not be null");
		return Refuse(QNV_InvalidParameters, nullptr);
	}
	const TStrongPtr<FConnectContinuanceToken> Token = FindContinuanceToken(Options.ContinuanceToken);
	// The lookup result is judged in two places. An empty token is refused before the user is
	// checked, an unknown one only after. With an unknown token and a user who is not logged in,
	// the application therefore gets the user check's code, not QNV_NotFound.
	if (Token && Token->Token.IsEmpty())
	{
		return Refuse(QNV_InvalidParameters, nullptr);
	}
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	if (const QNV_EResult UserCheck = ValidateLoggedInProductUser(Pinned, LocalUserId); UserCheck != QNV_Success)
	{
		return Refuse(UserCheck, LocalUserId);
	}
	if (!Token)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_LinkAccountOptions.ContinuanceToken reason: is invalid");
		return Refuse(QNV_NotFound, LocalUserId);
	}
	if (!CheckThrottle(FString(u"LinkAccount"), true))
	{
		return Refuse(QNV_TooManyRequests, LocalUserId, EApiUsageKind::Throttled);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// Here the token's text is part of the request, since the authorisation belongs to the product
	// user.
	TStrongPtr<FLinkUserTask> Task = MakeBackendTask<FLinkUserTask>(Pinned, FQNVAuthLinkRequest{Token->Token},
		FLinkUserTask::FCompletion([WeakSelf = Self, Token, LocalUserId, ClientData, Completion](const FQNVAuthLinkRequest::FHolder& Holder) {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
			// Success is read from the holder alone; nothing in the answer's body is needed.
			const QNV_EResult Code = Holder.IsSuccess() ? QNV_Success : Holder.GetResultCode();
			RecordApiUsageForResult(Platform, EApiUsageOwner::Connect, Client->GetName(), FString(LinkAccountApi), Code);
			// On failure both the mapping and the token stay untouched, so the token is still held
			// for another attempt.
			if (Code == QNV_Success)
			{
				if (Token->ZelkAccountId.HasValue())
				{
					Client->CacheZelkAccountMapping(Token->ZelkAccountId.Get(), LocalUserId);
				}
				Client->ConsumeContinuanceToken(*Token);
				QNV_LOG(LogQNVConnect, Log, u"An external account was linked to product user %s", *AbbreviateProductUserId(LocalUserId));
			}
			// Posted after the mapping is updated, and run on a later tick, so the application's
			// callback already finds the new state.
			PostConnectCompletion<QNV_Connect_LinkAccountCallbackInfo>(Platform, Completion, ClientData, Code, LocalUserId);
		}),
		u"FConnectLinkUserTask");
	Tasks->AddProductUserAuthTask(LocalUserId, std::move(Task));
}

// Takes no continuance token and sends an empty request; the only input that selects anything is
// the logged-in user whose queue the task joins.
void FConnectClient::UnlinkAccount(const QNV_Connect_UnlinkAccountOptions& Options, void* ClientData, QNV_Connect_OnUnlinkAccountCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Result, QNV_ProductUserId UserId, EApiUsageKind Kind = EApiUsageKind::InvalidUsage) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(UnlinkAccountApi), Kind);
		PostConnectCompletion<QNV_Connect_UnlinkAccountCallbackInfo>(Pinned, Completion, ClientData, Result, UserId);
	};
	if (Options.ApiVersion != QNV_CONNECT_UNLINKACCOUNT_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, UnlinkAccountApi, Options.ApiVersion, QNV_CONNECT_UNLINKACCOUNT_API_LATEST);
		return Refuse(QNV_IncompatibleVersion, nullptr);
	}
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// The check's own code is passed on unchanged, together with the id the application supplied.
	if (const QNV_EResult UserCheck = ValidateLoggedInProductUser(Pinned, LocalUserId); UserCheck != QNV_Success)
	{
		return Refuse(UserCheck, LocalUserId);
	}
	if (!CheckThrottle(FString(u"UnlinkAccount"), true))
	{
		return Refuse(QNV_TooManyRequests, LocalUserId, EApiUsageKind::Throttled);
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<FUnlinkUserTask> Task = MakeBackendTask<FUnlinkUserTask>(Pinned, FQNVAuthUnlinkRequest{},
		FUnlinkUserTask::FCompletion([WeakSelf = Self, LocalUserId, ClientData, Completion](const FQNVAuthUnlinkRequest::FHolder& Holder) {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
			const QNV_EResult Code = Holder.IsSuccess() ? QNV_Success : Holder.GetResultCode();
			RecordApiUsageForResult(Platform, EApiUsageOwner::Connect, Client->GetName(), FString(UnlinkAccountApi), Code);
			// The platform is dereferenced here, so it needs its own null check;
			// PostConnectCompletion makes one itself. The two results can differ: after a success
			// listeners get QNV_InvalidAuth while the application gets QNV_Success, whereas a
			// failure such as QNV_TooManyRequests reaches both as it is.
			if (Platform)
			{
				// A refused token logs the user out through the component's own listener (its
				// logout is posted ahead of this completion). After a success the platform's
				// listeners learn that the user's login no longer stands for the unlinked account;
				// the component itself keeps the record.
				Platform->BroadcastProductUserResult(LocalUserId, Code == QNV_Success ? QNV_InvalidAuth : Code);
			}
			PostConnectCompletion<QNV_Connect_UnlinkAccountCallbackInfo>(Platform, Completion, ClientData, Code, LocalUserId);
		}),
		u"FConnectUnlinkUserTask");
	Tasks->AddProductUserAuthTask(LocalUserId, std::move(Task));
}
} // namespace Zelk::Farlink
