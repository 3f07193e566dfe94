// The tracker's request operations. None of their backend tasks exists yet: each operation
// completes, on a later tick like every completion of the tracker, with QNV_NotImplemented, so a
// caller sees a clear refusal instead of a silence. The tracker's own bookkeeping around a request
// (the revoked account's record failed and its ID tokens forgotten) is done already.
#include "AuthenticationTracker.h"

#include "Platform/PlatformInterface.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
FUserAuthOutcome NotAvailableOutcome()
{
	return FUserAuthOutcome(FUserAuthError{QNV_NotImplemented});
}
} // namespace

void FAuthenticationTracker::QueryIdToken(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId,
	FAuthFlagResultCompletion&& Completion)
{
	(void)LocalAccountId;
	(void)TargetAccountId;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FAuthFlagResult(QNV_NotImplemented)); });
}

void FAuthenticationTracker::GenerateUserAuth(const QNV_Auth_Credentials& Credentials, const int32* ScopeFlags,
	FUserAuthOutcomeCompletion&& Completion)
{
	(void)Credentials;
	(void)ScopeFlags;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(NotAvailableOutcome()); });
}

void FAuthenticationTracker::GenerateUserAuthByDeviceCode(int32 ScopeFlags, const TMaybe<FString>& ContinuationToken,
	FUserAuthOutcomeCompletion&& Completion)
{
	(void)ScopeFlags;
	(void)ContinuationToken;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(NotAvailableOutcome()); });
}

void FAuthenticationTracker::VerifyAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	(void)Record;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FUserAuthResult(QNV_NotImplemented)); });
}

void FAuthenticationTracker::RefreshAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	(void)Record;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FUserAuthResult(QNV_NotImplemented)); });
}

void FAuthenticationTracker::KillAuth(const TStrongPtr<FTrackedUserAuth>& Record, FAuthFlagResultCompletion&& Completion)
{
	(void)Record;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FAuthFlagResult(QNV_NotImplemented)); });
}

void FAuthenticationTracker::KillAuthByAccountId(QNV_ZelkAccountId AccountId, FAuthFlagResultCompletion&& Completion)
{
	// The account stops being usable at once, whatever the backend later says of its tokens.
	if (const TStrongPtr<FTrackedUserAuth>* Found = UserAuths.Find(AccountId))
	{
		const TStrongPtr<FTrackedUserAuth> Record = *Found;
		ForgetIdTokens(*Record);
		MarkUserAuthFailed(*Record);
	}
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FAuthFlagResult(QNV_NotImplemented)); });
}

void FAuthenticationTracker::RequestTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters, FUserAuthOutcomeCompletion&& Completion)
{
	(void)GrantParameters;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(NotAvailableOutcome()); });
}

void FAuthenticationTracker::RequestPolledTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters,
	const OAuth::Schema::FOAuthDeviceAuthorization& DeviceAuthorization, FUserAuthOutcomeCompletion&& Completion)
{
	(void)GrantParameters;
	(void)DeviceAuthorization;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(NotAvailableOutcome()); });
}

TArray<FString> FAuthenticationTracker::GetPendingDeviceAuthUris() const
{
	// No polled grant runs yet.
	return TArray<FString>();
}

void FAuthenticationTracker::LinkExternalAccount(QNV_ZelkAccountId LocalAccountId, const FString& ContinuationToken,
	FAuthFlagResultCompletion&& Completion)
{
	(void)LocalAccountId;
	(void)ContinuationToken;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FAuthFlagResult(QNV_NotImplemented)); });
}
} // namespace Zelk::Farlink
