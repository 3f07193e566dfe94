// Deleting the persistent login: the stored refresh token is read, the local item removed, then the
// token revoked at the backend by DeletePersistentAuthTask, a task of no user sent without an
// "Authorization" header.
#include "AuthClient.h"
#include "AuthClientPosting.h"

#include "Backend/DefaultBackendHeaders.h"
#include "Backend/OAuthOperations.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"
#include "Services/BackendTask.h"
#include "TokenGrantRequestTasks.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ApiName = u"QNV_Auth_DeletePersistentAuth";

void RecordDeleteUsage(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageKind Kind)
{
	RecordApiUsageWithPlatform(Platform, EApiUsageOwner::Auth, FString(FAuthClient::ComponentName), FString(ApiName), Kind);
}

// Revokes the stored refresh token; the caller's completion hears each will-retry notice and then
// the final result once.
class DeletePersistentAuthTask final : public FBackendTask
{
public:
	// The base class gets a weak reference to the same platform viewed as IPlatformFrame. The
	// token is stored in the task's own FString, since the caller's copy goes out of scope once
	// the task is queued.
	DeletePersistentAuthTask(const TStrongPtr<IPlatformInterface>& InPlatform, const TWeakRef<FAuthClient>& InAuth, const FString& InToken,
		void* InClientData, QNV_Auth_OnDeletePersistentAuthCallback InCompletion)
		: FBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())))
		, Platform(InPlatform)
		, Auth(InAuth)
		, Token(InToken)
		, ClientData(InClientData)
		, Completion(InCompletion)
	{
	}

	bool RequiresSdkConfig() const override { return AuthTaskWaitsForSdkConfig(Platform); }

	// Builds the revocation request and sends it in the same step. If the platform is gone or the
	// build fails, the task finishes with QNV_UnexpectedError and Send is not reached.
	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		FOAuthTokenRevokev2Request Revoke;
		Revoke.Token = Token;
		Revoke.TokenTypeHint = FString(u"refresh_token");
		// The request's callback holds the task weakly, so a response that arrives after the task
		// is destroyed is dropped. The static_cast below is valid because the weak reference was
		// taken from this very object.
		const TWeakRef<FBackendTask> WeakTask = AsWeak();
		TCallable<void(FOAuthTokenRevokev2Request::FHolder&)> OnDone([WeakTask](FOAuthTokenRevokev2Request::FHolder& Holder) {
			if (const TStrongPtr<FBackendTask> Task = WeakTask.Acquire())
			{
				static_cast<DeletePersistentAuthTask&>(*Task).OnResponse(Holder.GetResultCode());
			}
		});
		if (!Pinned || !FOAuthTokenRevokev2Request::Build(Request, Pinned, Revoke, std::move(OnDone), FBackendProgress()) || !Request)
		{
			FinishWithResult(QNV_UnexpectedError);
			return QNV_UnexpectedError;
		}
		// A task of no user sends its request itself once it is built.
		Send();
		return QNV_Success;
	}

	// The authorization text is ignored, because the revocation carries the token in its body
	// fields and goes out with the default headers.
	void ProcessWithAuthorization(const FString&) override { Send(); }

	// Sends the revocation once; a second start does nothing.
	void Send()
	{
		// The Queued check is what makes a repeated start harmless: the first call moves the state
		// to Running before sending, so a later one returns here.
		if (GetState() != EBackendTaskState::Queued || !Request)
		{
			return;
		}
		SetState(EBackendTaskState::Running);
		SendWithDefaultHeaders(Platform, Request);
	}

	// Turns the final state into one result code, counts it and posts it. Nothing is counted or
	// posted once the platform or the auth client is gone.
	void TriggerCompletion() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (!Pinned || !Auth.Acquire())
		{
			return;
		}
		QNV_EResult Result = QNV_Success;
		if (GetState() == EBackendTaskState::Cancelled)
		{
			Result = QNV_Canceled;
		}
		else if (GetState() != EBackendTaskState::Succeeded)
		{
			// A task that ended in neither success nor cancellation reports its recorded failure.
			// For example, a recorded QNV_TooManyRequests is counted as Throttled and reaches the
			// callback unchanged; with no recorded failure the code is QNV_UnexpectedError.
			Result = GetFailureResult().HasValue() ? GetFailureResult().Get() : QNV_UnexpectedError;
		}
		RecordOutcome(Pinned, Result);
		PostResultOnly<QNV_Auth_DeletePersistentAuthCallbackInfo>(Pinned, Completion, ClientData, Result);
	}

	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return u"DeletePersistentAuthTask"; }

private:
	void OnResponse(QNV_EResult Code)
	{
		// A will-retry notice is not an outcome: it is counted and posted directly, and the state
		// stays as it is so that a later response can still finish the task. After a cancel
		// request the notice is swallowed.
		if (Code == QNV_OperationWillRetry)
		{
			const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
			if (Pinned && !WasCancelRequested())
			{
				RecordOutcome(Pinned, Code);
				PostResultOnly<QNV_Auth_DeletePersistentAuthCallbackInfo>(Pinned, Completion, ClientData, Code);
			}
			return;
		}
		if (Code == QNV_Success && !WasCancelRequested())
		{
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
		FinishWithResult(Code);
	}

	// Maps a result code to a usage kind. Codes not listed count as Failure, so QNV_Canceled does
	// too, while the PIN-grant and MFA codes are not counted at all.
	static void RecordOutcome(const TStrongPtr<IPlatformInterface>& Pinned, QNV_EResult Code)
	{
		switch (Code)
		{
		case QNV_Success:
			RecordDeleteUsage(Pinned, EApiUsageKind::Success);
			return;
		case QNV_InvalidParameters:
		case QNV_IncompatibleVersion:
		case QNV_Invalid_ProductUserID:
			RecordDeleteUsage(Pinned, EApiUsageKind::InvalidUsage);
			return;
		case QNV_OperationWillRetry:
			RecordDeleteUsage(Pinned, EApiUsageKind::Retry);
			return;
		case QNV_TooManyRequests:
			RecordDeleteUsage(Pinned, EApiUsageKind::Throttled);
			return;
		case QNV_Auth_PinGrantCode:
		case QNV_Auth_MFARequired:
			return;
		default:
			RecordDeleteUsage(Pinned, EApiUsageKind::Failure);
			return;
		}
	}

	// Both references are weak, so a waiting task keeps neither the platform nor the auth client
	// alive; each use has to acquire them and handle null.
	TWeakRef<IPlatformInterface> Platform;
	TWeakRef<FAuthClient> Auth;
	FString Token;
	void* ClientData;
	QNV_Auth_OnDeletePersistentAuthCallback Completion;
};
} // namespace

void FAuthClient::DeletePersistentAuth(const QNV_Auth_DeletePersistentAuthOptions& Options, void* ClientData, QNV_Auth_OnDeletePersistentAuthCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Captures by reference, so it may run only while this function is on the stack.
	// PostResultOnly copies the values it needs into the posted call.
	const auto CompleteNow = [&](QNV_EResult Result) {
		RecordDeleteUsage(Pinned, Result == QNV_TooManyRequests ? EApiUsageKind::Throttled : EApiUsageKind::InvalidUsage);
		PostResultOnly<QNV_Auth_DeletePersistentAuthCallbackInfo>(Pinned, Completion, ClientData, Result);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > 2)
	{
		QNV_LOG(LogQNVAuth, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", ApiName, Options.ApiVersion, 1, 2);
		CompleteNow(QNV_IncompatibleVersion);
		return;
	}
	// The version test comes first so that RefreshToken is not read from a version 1 options
	// record.
	if (Options.ApiVersion >= 2 && Options.RefreshToken != nullptr)
	{
		QNV_LOG(LogQNVAuth, Error,
			u"Invalid parameter QNV_Auth_DeletePersistentAuthOptions.RefreshToken reason: RefreshToken must be null on the current platform");
		CompleteNow(QNV_InvalidParameters);
		return;
	}
	FString StoredToken;
	// The token must be read before the local item is deleted, because the revocation task needs
	// it afterwards. A failed load does not stop the delete, and a failed delete takes precedence
	// over the load result.
	const QNV_EResult Loaded = LoadPersistentAuth(PersistentAuthStore, StoredToken);
	const QNV_EResult Deleted = DeleteLocalPersistentAuth();
	if (Deleted != QNV_Success)
	{
		CompleteNow(Deleted);
		return;
	}
	// An unusable item is gone now and there is nothing to revoke.
	if (Loaded != QNV_Success)
	{
		CompleteNow(QNV_Success);
		return;
	}
	// The throttle guards only the backend revocation; calls that end earlier, such as those with
	// no usable stored token, do not reach it.
	if (!CheckThrottle(FString(u"DeletePersistentAuth"), true))
	{
		CompleteNow(QNV_TooManyRequests);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		PostResultOnly<QNV_Auth_DeletePersistentAuthCallbackInfo>(Pinned, Completion, ClientData, QNV_UnexpectedError);
		return;
	}
	Tasks->AddUnauthorizedTask(MakeBackendTask<DeletePersistentAuthTask>(Pinned, Self, StoredToken, ClientData, Completion));
}
} // namespace Zelk::Farlink
