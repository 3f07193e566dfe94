// ID tokens: the backend tasks behind them and what the verification reads.
//
// QueryIdTokenTask sends the "jwt-bearer" token grant for a target account under a local account's
// Bearer authorisation and delivers the ID token the backend answers, with its lifetime measured
// against the backend's "Date". FAuthFetchPublicKeysTask fetches the OAuth service's public signing
// keys, queued under the platform's client id (its "Authorization" value), and delivers the usable
// keys with the backend's date. Both deliver once, through the completion queue on a later tick,
// after any will-retry notice (19); a refused query is also reported to the platform's account-result
// listeners, as every user task's is. FIdTokenClaims is what the verification reads out of a token.
//
// Ticking thread only.
#pragma once

#include "AuthClient.h"
#include "AuthenticationTracker.h"
#include "Backend/OAuthOperations.h"
#include "Backend/UserResultTask.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "JsonWebToken.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "qnv_common.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// The claims of an ID token that the verification reads and hands to the application.
struct FIdTokenClaims
{
	// Whether "sub", "appid", "aud", "pfpid", "pfsid" and "pfdid" are all strings.
	bool bClaimsPresent = false;
	FString ApplicationId;
	FString ClientId;
	FString ProductId;
	FString SandboxId;
	FString DeploymentId;
	// Empty when "dn" is missing.
	FString DisplayName;
	// The text of "sub", as the token holds it. Never interned as an account id: a token's texts
	// are an outsider's until its signature verified, and interning them would let forged tokens
	// grow the id registry for the process's life.
	FString Subject;
	// Set only for a known "eat" ("psn" 2, "xbl" 3, "nintendo" 6, "steam" 1, ASCII case ignored);
	// the three texts after it are read only then.
	TMaybe<int32> ExternalAccountIdType;
	TMaybe<FString> ExternalAccountId;
	TMaybe<FString> ExternalAccountDisplayName;
	TMaybe<FString> ExternalPlatform;
};

// Reads the claims in this order: "eat" (and with a known value "eaid", "eadn", "pltfm"), the six
// required claims, then "dn". Claims count only as strings ("aud" only as a single string).
FIdTokenClaims ReadIdTokenClaims(const FJsonWebToken& Token);

// The usable keys of a key-set answer, in order, with the backend's date as the key cache's time:
// a key whose "kid" is empty is skipped (Warning "FAuthFetchPublicKeysTask received a jwk with an
// empty kid"), and so is one whose "kty", "e" or "n" is empty (Warning "FAuthFetchPublicKeysTask
// received a jwk with invalid data for kid: %s"). The date is the "Date" header; without one
// (Warning "JWKS endpoint did not return server date, using local system time") or when it does not
// parse (Warning "Failed to parse response UTC time, using local system time") the device's UTC time.
FJsonWebKeyCache ReadJsonWebKeySet(const OAuth::Schema::FOAuthPublicKeys& Response, const TMaybe<FString>& DateHeader);

class QueryIdTokenTask final : public FUserResultTask<FCachedIdToken>
{
public:
	QueryIdTokenTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, QNV_ZelkAccountId InTargetAccountId,
		const FString& InDeploymentId, FCompletion&& InCompletion)
		: FUserResultTask<FCachedIdToken>(InPlatform, InLocalUserId, std::move(InCompletion))
		, TargetAccountId(InTargetAccountId)
		, DeploymentId(InDeploymentId)
	{
	}

	// The grant: type "jwt-bearer", "deployment_id" and "account_id" of the target, nothing else.
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryIdTokenTask"; }

	QNV_ZelkAccountId GetTargetAccountId() const { return TargetAccountId; }

private:
	void OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder);

	QNV_ZelkAccountId TargetAccountId;
	FString DeploymentId;
};

class FAuthFetchPublicKeysTask final : public FBackendTaskWithText
{
public:
	using FResult = TOneOf<FJsonWebKeyCache, QNV_EResult>;
	using FCompletion = TCallable<void(const FResult&)>;

	// ClientId is the text the task is queued under and sent as "Authorization".
	FAuthFetchPublicKeysTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& ClientId, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;
	// Once, while queued and only when the request exists.
	void ProcessWithAuthorization(const FString& Authorization) override;
	// QNV_Canceled for a task cancelled before it had a request, else Result.
	void TriggerCompletion() override;
	bool CompleteCancelled() override { return false; }
	void FinishWithResult(QNV_EResult Code) override;
	const TCHAR* GetTaskName() const override { return u"AuthFetchPublicKeysTask"; }

	// The failure's code while Result holds one, else 0.
	QNV_EResult GetResultCode() const;
	const FResult& GetResult() const { return Result; }

private:
	void OnResponse(FOAuthFetchPublicKeysv2Request::FHolder& Holder);

	TWeakRef<IPlatformInterface> Platform;
	FResult Result = FResult(TOneOfIndex<1>{}, QNV_UnexpectedError);
	FCompletion Completion;
};
} // namespace Zelk::Farlink
