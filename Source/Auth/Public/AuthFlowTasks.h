// The backend tasks of the Auth flows that continue a login elsewhere.
//
// InitiateDeviceFlowTask asks the OAuth service for a device authorisation (a device code, a user
// code and the addresses where the user approves it): the device-code login and the linking of an
// external account through a new login start with it. It is queued as a basic-authorised task but
// sends no "Authorization": the client names itself by "client_id".
//
// ExternalAuthLinkingTask links the external account behind a continuation token to a logged-in
// account; it is queued under that account and sent with its access token.
//
// Both deliver their outcome once, through the completion queue on a later tick, a will-retry notice
// (19) first when the backend asks for a retry. Ticking thread only.
#pragma once

#include "Backend/OAuthOperations.h"
#include "Backend/UserResultTask.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
using FDeviceAuthorizationResult = TOneOf<OAuth::Schema::FOAuthDeviceAuthorization, QNV_EResult>;
using FDeviceAuthorizationCompletion = TCallable<void(const FDeviceAuthorizationResult&)>;

class InitiateDeviceFlowTask final : public FBackendTask
{
public:
	// The scope asked for is that of ScopeFlags with "offline_access" and "openid".
	InitiateDeviceFlowTask(const TStrongPtr<IPlatformInterface>& InPlatform, int32 InScopeFlags, const TMaybe<FString>& InContinuationToken,
		FDeviceAuthorizationCompletion&& InCompletion);

	// Waits only until the SDK configuration holds any configuration at all, as the grants do.
	bool RequiresSdkConfig() const override;
	// The form "client_id", "scope", then "continuation_token" when set.
	QNV_EResult CreateRequest() override;
	// Sends once, while queued and only when the request exists; the authorisation value of the
	// queue is not sent.
	void ProcessWithAuthorization(const FString& Authorization) override;
	// Result (QNV_Canceled for a cancelled task) to the completion, once.
	void TriggerCompletion() override;
	bool CompleteCancelled() override { return false; }
	// Result becomes the failure (QNV_Canceled once a cancel was asked for), then the task ends.
	void FinishWithResult(QNV_EResult Code) override;
	const TCHAR* GetTaskName() const override { return u"InitiateDeviceFlowTask"; }

	// The failure's code while Result holds one, else 0.
	QNV_EResult GetResultCode() const;
	const FDeviceAuthorizationResult& GetResult() const { return Result; }

	const int32 ScopeFlags;
	const TMaybe<FString> ContinuationToken;
	const bool bRequestOfflineAccess = true;
	const bool bRequestOpenId = true;

private:
	void OnResponse(FOAuthInitiateDeviceFlowv2Request::FHolder& Holder);

	TWeakRef<IPlatformInterface> Platform;
	FDeviceAuthorizationCompletion Completion;
	FDeviceAuthorizationResult Result = FDeviceAuthorizationResult(TOneOfIndex<1>{}, QNV_UnexpectedError);
};

// Completes with true once the backend linked the account, else with the failure's code; every
// failure is first reported to the platform's account-result listeners.
class ExternalAuthLinkingTask final : public FUserResultTask<bool>
{
public:
	ExternalAuthLinkingTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, const FString& InContinuationToken,
		FCompletion&& InCompletion)
		: FUserResultTask<bool>(InPlatform, InLocalUserId, std::move(InCompletion))
		, ContinuationToken(InContinuationToken)
	{
	}

	// POST of the form "continuation=<token>".
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"ExternalAuthLinkingTask"; }

	const FString ContinuationToken;

private:
	void OnResponse(FOAuthExternalAuthLinkingv2Request::FHolder& Holder);
};
} // namespace Zelk::Farlink
