// The account-portal login (credential type 6): the tracker queues an InitiateMobileFlowTask; once
// the task manager delivers it, the sign-in page opens in the web-authentication session, whose
// redirect carries an authorisation code that an "authorization_code" grant exchanges for tokens.
// The grant's outcome reaches the login like every other flow's.
#include "InitiateMobileFlowTask.h"

#include "AuthClient.h"
#include "AuthScopes.h"
#include "AuthenticationTracker.h"
#include "Backend/TaskOutcome.h"
#include "Http/UrlUtilities.h"
#include "Linux/WebAuthSession.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The placeholders of the account-portal templates: a grave accent and the word, replaced as they
// stand (letter case counts).
constexpr const TCHAR* ClientIdPlaceholder = u"`client_id";
constexpr const TCHAR* ScopePlaceholder = u"`scope";
constexpr const TCHAR* RedirectPlaceholder = u"`redirect_uri";
} // namespace

FInitiateMobileFlowTask::FInitiateMobileFlowTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& Authorization,
	FMobileFlowCompletion&& InCompletion)
	: FBackendTaskWithText(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), Authorization)
	, Platform(InPlatform)
	, Completion(std::move(InCompletion))
{
}

// Builds no request: the task is only a queued step, so it records its outcome (index 0, true) and
// marks itself succeeded here. OnMobileFlowReady then finds no code at index 1 and goes on to open
// the sign-in page.
QNV_EResult FInitiateMobileFlowTask::CreateRequest()
{
	Result = FMobileFlowResult(TOneOfIndex<0>{}, true);
	SetState(EBackendTaskState::Succeeded);
	return QNV_Success;
}

void FInitiateMobileFlowTask::TriggerCompletion()
{
	// The state is read at delivery, so a task cancelled after CreateRequest stored its success is
	// still posted as cancelled.
	PostTaskOutcome(Platform, Completion, Result, GetState() == EBackendTaskState::Cancelled);
}

void FInitiateMobileFlowTask::FinishWithResult(QNV_EResult Code)
{
	// Replaces the success CreateRequest may have stored, and does so before the base runs, so
	// that the base's finishing work already finds the code in Result.
	Result = FMobileFlowResult(TOneOfIndex<1>{}, Code);
	FBackendTaskWithText::FinishWithResult(Code);
}

QNV_EResult FInitiateMobileFlowTask::GetResultCode() const
{
	return GetOutcomeCode(Result);
}

void FAuthenticationTracker::StartAccountPortalLogin(const QNV_Auth_Credentials& Credentials, int32 ScopeFlags,
	FUserAuthOutcomeCompletion&& Completion)
{
	// Checked before anything is queued: without a session, or when it refuses the presentation
	// options, the login is answered with QNV_NotConfigured and no task is made.
	if (!WebAuthSession || !WebAuthSession->SetPresentationContextProvider(Credentials.SystemAuthOptions))
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{QNV_NotConfigured}));
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// The task's completion holds the tracker weakly, so a queued login does not keep it alive.
	// The lambda is mutable because OnMobileFlowReady may move the captured completion out of it.
	TStrongPtr<FInitiateMobileFlowTask> Task = MakeBackendTask<FInitiateMobileFlowTask>(Pinned, GetClientBasicAuthorization(),
		FMobileFlowCompletion([WeakSelf = Self, ScopeFlags, Completion = std::move(Completion)](const FMobileFlowResult& Result) mutable {
			if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
			{
				Tracker->OnMobileFlowReady(Result, ScopeFlags, Completion);
			}
		}));
	Tasks->AddBasicAuthTask(std::move(Task));
}

void FAuthenticationTracker::OnMobileFlowReady(const TOneOf<bool, QNV_EResult>& Result, int32 ScopeFlags, FUserAuthOutcomeCompletion& Completion)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{*Code}));
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// Checked again because StartAccountPortalLogin tested the session before the task was queued,
	// and it may have gone by the time the task is delivered.
	if (!WebAuthSession)
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{QNV_NotConfigured}));
		return;
	}
	const FString ClientId = Pinned->GetClientId();
	// This one text is used three times: in the sign-in URL, as the session's redirect and in the
	// token grant. OAuth requires the grant's redirect to equal the one the code was requested
	// with, so it is built once and captured.
	const FString Redirect = AccountPortalScheme.Replace(ClientIdPlaceholder, *ClientId, ESearchCase::CaseSensitive);
	// The session keeps one completion: a later attempt takes it over, and this login then hears
	// QNV_Canceled.
	WebAuthSession->SetCompletion(FWebAuthCompletion([WeakSelf = Self, Completion, Redirect](const FWebAuthResult& Code) mutable {
		if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
		{
			Tracker->OnAuthorizationCode(Code, Redirect, Completion);
		}
	}));
	FString Url = AuthorizeCodeEndpoint.Replace(ClientIdPlaceholder, *ClientId, ESearchCase::CaseSensitive);
	QNV_LOG(LogQNVAuth, Log, u"Mobile device code flow to be continued at %s", u"<Redacted>");
	const TMaybe<FString> Scope = BuildScopeText(ScopeFlags, true, true);
	// An unset scope becomes an empty text, so its placeholder is still replaced and does not stay
	// in the URL.
	const FString EncodedScope = UrlEncode(Scope.HasValue() ? Scope.Get() : FString());
	Url.ReplaceInPlace(ScopePlaceholder, *EncodedScope, ESearchCase::CaseSensitive);
	// The client id was replaced in Url before this text goes in, so Redirect must arrive with its
	// own placeholder already filled.
	Url.ReplaceInPlace(RedirectPlaceholder, *Redirect, ESearchCase::CaseSensitive);
	const FString CallbackScheme = AccountPortalSchemePrefix.Replace(ClientIdPlaceholder, *ClientId, ESearchCase::CaseSensitive);
	// Started last, after SetCompletion, so that a session ending at once already has this login's
	// completion to call.
	WebAuthSession->Start(Url, CallbackScheme, Redirect);
}

void FAuthenticationTracker::OnAuthorizationCode(const TOneOf<FString, QNV_EResult>& Result, const FString& Redirect,
	FUserAuthOutcomeCompletion& Completion)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{*Code}));
		return;
	}
	QNV_LOG(LogQNVAuth, Log, u"Received authorization code from account portal");
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	FOAuthTokenGrantv2Request Grant;
	Grant.GrantType = OAuth::Schema::EOAuthGrantType::AuthorizationCode;
	Grant.Code = *Result.GetIf<0>();
	Grant.RedirectUri = Redirect;
	Grant.DeploymentId = Pinned->GetDeploymentId();
	RequestTokenGrant(Grant, std::move(Completion));
}

// Answers on the caller's stack before returning, so a caller must be ready for its completion to
// run inside this call.
void FAuthClient::ShowAccountPortal(const FString& Url, TCallable<void(const TOneOf<FString, QNV_EResult>&)>&& Completion)
{
	(void)Url;
	// No account portal can be shown inside the application on this platform.
	Completion.Invoke(TOneOf<FString, QNV_EResult>(TOneOfIndex<1>{}, QNV_Auth_AccountPortalLoadError));
}
} // namespace Zelk::Farlink
