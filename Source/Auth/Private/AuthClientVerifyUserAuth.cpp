// Verifying a user's access token that the user handed to this server, and the usage count of a
// finished Auth call.
#include "AuthClient.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* VerifyUserAuthApiName = u"QNV_Auth_VerifyUserAuth";

// Calls the application directly on the current thread instead of posting. Value-initialising the
// record leaves every field other than these two zero or null.
void CallVerifyDelegate(QNV_Auth_OnVerifyUserAuthCallback Completion, void* ClientData, QNV_EResult Result)
{
	QNV_Auth_VerifyUserAuthCallbackInfo Info{};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Completion(&Info);
}
} // namespace

void RecordAuthApiResult(const TStrongPtr<IPlatformInterface>& Platform, const FString& ComponentName, const FString& ApiName,
	QNV_EResult Result)
{
	RecordApiUsageForResult(Platform, EApiUsageOwner::Auth, ComponentName, ApiName, Result);
}

// Checks the arguments, throttle, server role and tracker in that order, then hands a new record
// to the tracker. Each refusal invokes the callback before this function returns, so the
// application must expect its callback inside the call.
void FAuthClient::VerifyUserAuth(const QNV_Auth_VerifyUserAuthOptions& Options, void* ClientData, QNV_Auth_OnVerifyUserAuthCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Result) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Auth, GetName(), FString(VerifyUserAuthApiName),
			Result == QNV_TooManyRequests ? EApiUsageKind::Throttled : EApiUsageKind::InvalidUsage);
		CallVerifyDelegate(Completion, ClientData, Result);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		QNV_LOG(LogQNVAuth, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", VerifyUserAuthApiName,
			Options.ApiVersion, 1, 1);
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	if (!Options.AuthToken)
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_VerifyUserAuthOptions.AuthToken reason: property cannot be null");
		Refuse(QNV_InvalidParameters);
		return;
	}
	const QNV_Auth_Token& Token = *Options.AuthToken;
	// Writing the test as !(ExpiresIn > 0.0) rejects NaN as well as zero and negative values. A
	// malformed token gives QNV_InvalidAuth, whereas a null token pointer above gives
	// QNV_InvalidParameters.
	if (!Token.App || !Token.ClientId || !Token.AccessToken || !(Token.ExpiresIn > 0.0) || Token.AuthType == 0)
	{
		QNV_LOG(LogQNVAuth, Error,
			u"Invalid parameter QNV_Auth_VerifyUserAuthOptions.AuthToken reason: AuthToken properties App, ClientId, AccessToken cannot be null and ExpiresIn must be > 0 and AuthType must be QNV_EAuthTokenType::QNV_ATT_User");
		Refuse(QNV_InvalidAuth);
		return;
	}
	if (!CheckThrottle(FString(u"VerifyAuth"), true))
	{
		Refuse(QNV_TooManyRequests);
		return;
	}
	if (!Pinned || !Pinned->IsServer())
	{
		Refuse(QNV_NotImplemented);
		return;
	}
	if (!Tracker)
	{
		Refuse(QNV_UnexpectedError);
		return;
	}
	const TStrongPtr<FTrackedUserAuth> Record = MakeStrong<FTrackedUserAuth>();
	// Two separate countdowns start here: one from the tracker's verify interval, the other from
	// the lifetime the caller stated. With ExpiresIn 3600.0, AccessSecondsLeft starts at 3600.0.
	Record->VerifySecondsLeft = static_cast<double>(FAuthenticationTracker::GetVerifyTokenInterval());
	Record->AccessSecondsLeft = Token.ExpiresIn;
	Record->Token.AccessToken = Utf8ToFString(Token.AccessToken);
	Record->Token.ClientId = Utf8ToFString(Token.ClientId);
	// The account id is optional. Without one, both account fields keep their defaults and
	// verification still goes ahead.
	if (Token.AccountId)
	{
		const FString AccountText = ZelkAccountIdToString(Token.AccountId);
		Record->Token.AccountId = AccountText;
		Record->AccountId = Token.AccountId;
	}
	Record->State = EUserAuthState::NotStarted;
	// The lambda captures the callback and client data by value and the client weakly, so it does
	// not depend on this stack frame or extend the client's life.
	Tracker->VerifyServerUserAuth(Record, [WeakSelf = Self, Completion, ClientData](const FUserAuthResult& Result) {
		// Alternative 1 of the result holds a failure code, so a null pointer here means the
		// verification succeeded.
		const QNV_EResult* Failure = Result.GetIf<1>();
		const QNV_EResult Code = Failure ? *Failure : QNV_Success;
		// Only the usage count needs the client, through which the platform is reached; it is
		// skipped when the client is gone.
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			RecordAuthApiResult(Client->GetPlatform(), FString(u"AuthClient"), FString(VerifyUserAuthApiName), Code);
		}
		// The application hears the outcome even when the component is gone by now.
		CallVerifyDelegate(Completion, ClientData, Code);
	});
}
} // namespace Zelk::Farlink
