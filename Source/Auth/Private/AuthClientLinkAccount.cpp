// Linking an external account through a continuance token that an external login handed out: to a
// logged-in account through the backend's external-auths endpoint, or, without one, through a new
// device-code login whose device authorisation carries the token (its address opens in the
// browser). The token serves once.
#include "AuthClient.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ApiUsageMetric.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* LinkApiName = u"QNV_Auth_LinkAccount";

QNV_Auth_LinkAccountCallbackInfo MakeLinkInfo(QNV_EResult Result, void* ClientData, QNV_ZelkAccountId LocalUserId)
{
	QNV_Auth_LinkAccountCallbackInfo Info;
	std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Info.LocalUserId = LocalUserId;
	return Info;
}
} // namespace

void FAuthClient::LinkAccount(const QNV_Auth_LinkAccountOptions& Options, void* ClientData, QNV_Auth_OnLinkAccountCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Every refusal reaches the application on a later tick, counted as invalid usage.
	const auto Refuse = [&](QNV_EResult Result, QNV_ZelkAccountId LocalUserId) {
		if (!Pinned)
		{
			return;
		}
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Auth, GetName(), FString(LinkApiName), EApiUsageKind::InvalidUsage);
		PostToCallbackQueue(*Pinned, [Completion, ClientData, Result, LocalUserId]() {
			const QNV_Auth_LinkAccountCallbackInfo Info = MakeLinkInfo(Result, ClientData, LocalUserId);
			Completion(&Info);
		});
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		QNV_LOG(LogQNVAuth, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", LinkApiName, Options.ApiVersion, 1, 1);
		Refuse(QNV_IncompatibleVersion, nullptr);
		return;
	}
	if (!Options.ContinuanceToken)
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_LinkAccountOptions.ContinuanceToken reason: property must not be null");
		Refuse(QNV_InvalidParameters, nullptr);
		return;
	}
	// Only a handle this component holds is read: any other address may point anywhere.
	const TStrongPtr<FContinuanceToken> Token = FindContinuanceToken(Options.ContinuanceToken);
	if (Token && Token->Token.IsEmpty())
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_LinkAccountOptions.ContinuanceToken reason: property must not be empty");
		Refuse(QNV_InvalidParameters, nullptr);
		return;
	}
	const bool bToLoggedInAccount = (Options.LinkFlags & QNV_LA_LinkToLoggedInAccount) != 0;
	if (Options.LinkFlags == QNV_LA_NoFlags && Options.LocalUserId != nullptr)
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_LinkAccountOptions.LocalUserId reason: property must be null");
		Refuse(QNV_InvalidParameters, nullptr);
		return;
	}
	if (!Token)
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_LinkAccountOptions.ContinuanceToken reason: is invalid");
		Refuse(QNV_NotFound, nullptr);
		return;
	}
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	if (bToLoggedInAccount)
	{
		const QNV_EResult LoggedIn = ValidateLoggedInZelkAccount(Pinned, LocalUserId);
		if (LoggedIn != QNV_Success)
		{
			Refuse(LoggedIn, LocalUserId);
			return;
		}
	}
	if (!CheckThrottle(FString(u"LinkAccount"), true))
	{
		Refuse(QNV_TooManyRequests, LocalUserId);
		return;
	}
	if (!Tracker || !Pinned)
	{
		Refuse(QNV_UnexpectedError, LocalUserId);
		return;
	}

	// Used up before any request: a second call with the handle fails with QNV_NotFound, whatever
	// this one's outcome. The object stays with the component, empty, so the application's handle
	// never points at freed memory nor at a later token made at the same address.
	FString Text = std::move(Token->Token);
	Token->Token = FString();
	Token->bConsumed = true;

	if (bToLoggedInAccount)
	{
		Tracker->LinkExternalAccount(LocalUserId, Text,
			[WeakSelf = Self, ClientData, Completion, LocalUserId](const FAuthFlagResult& Result) {
				const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
				if (!Client)
				{
					return;
				}
				const QNV_EResult* Failure = Result.GetIf<1>();
				const QNV_EResult Code = Failure ? *Failure : QNV_Success;
				RecordAuthApiResult(Client->GetPlatform(), Client->GetName(), FString(LinkApiName), Code);
				QNV_Auth_LinkAccountCallbackInfo Info = MakeLinkInfo(Code, ClientData, LocalUserId);
				const TStrongPtr<FTrackedUserAuth> Record = Client->Tracker ? Client->Tracker->GetUserAuth(LocalUserId) : TStrongPtr<FTrackedUserAuth>();
				Info.SelectedAccountId = Record ? Record->SelectedAccountId : nullptr;
				Completion(&Info);
			});
		return;
	}

	// A new login, which opens its address in the browser (an account-portal context); its
	// callback information reaches the application as the link's.
	FLoginContext Context;
	Context.ClientData = ClientData;
	Context.CredentialType = QNV_LCT_AccountPortal;
	Context.ScopeFlags = 0;
	Context.Completion = FLoginCompletion([Completion](const QNV_Auth_LoginCallbackInfo* Login) {
		QNV_Auth_LinkAccountCallbackInfo Info = MakeLinkInfo(Login->ResultCode, Login->ClientData, Login->LocalUserId);
		Info.PinGrantInfo = Login->PinGrantInfo;
		Info.SelectedAccountId = Login->SelectedAccountId;
		Completion(&Info);
	});
	Tracker->GenerateUserAuthByDeviceCode(0, TMaybe<FString>(Text), [WeakSelf = Self, Context](const FUserAuthOutcome& Outcome) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->OnUserAuthGenerated(Context, Outcome);
		}
	});
}
} // namespace Zelk::Farlink
