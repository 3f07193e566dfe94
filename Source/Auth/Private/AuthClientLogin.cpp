// The login: the checks of QNV_Auth_Login, the special cases the component answers itself (a
// refresh token of an account already logged in, the persistent login), the hand-over to the
// tracker's grant, and the handlers of every outcome, up to the account query after a token and
// the application's callback.
#include "AuthClient.h"

#include "AuthScopes.h"
#include "UrlLauncher.h"

#include "Async/PostedCompletions.h"
#include "Backend/ParallelTaskGroup.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"
#include "Platform/UserInfoTasks.h"
#include "String/FString.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* LoginApiName = u"QNV_Auth_Login";

bool IsNullOrEmpty(const char* Text)
{
	return Text == nullptr || Text[0] == '\0';
}

void RecordLoginUsage(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageKind Kind)
{
	RecordApiUsageWithPlatform(Platform, EApiUsageOwner::Auth, FString(FAuthClient::ComponentName), FString(LoginApiName), Kind);
}

// A callback-info record with every field null but these.
QNV_Auth_LoginCallbackInfo MakeLoginInfo(QNV_EResult Result, void* ClientData)
{
	QNV_Auth_LoginCallbackInfo Info;
	std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	return Info;
}

// ValidateCredentials lets 2, 3, 6, 7 and 18 through, so for credentials it has accepted the
// default case stands for 18. A new external type has to be added in both places; added only to
// the validation, it would be sent as a Steam session ticket.
OAuth::Schema::EOAuthExternalAuthType ExternalAuthTypeOf(int32 ExternalType)
{
	switch (ExternalType)
	{
	case 2:
		return OAuth::Schema::EOAuthExternalAuthType::PsnToken;
	case 3:
		return OAuth::Schema::EOAuthExternalAuthType::XblXtoken;
	case 6:
		return OAuth::Schema::EOAuthExternalAuthType::NintendoIdToken;
	case 7:
		return OAuth::Schema::EOAuthExternalAuthType::NsaIdToken;
	default:
		return OAuth::Schema::EOAuthExternalAuthType::SteamSessionTicket;
	}
}
} // namespace

// Checks the credentials by themselves, without side effects other than log lines. bFromTracker
// decides about persistent logins: with false, as Login passes it, they need no token, because the
// application must leave it null; with true they need one, since Login has by then filled it in
// from the keychain.
QNV_EResult FAuthClient::ValidateCredentials(const QNV_Auth_Credentials& Credentials, bool bFromTracker)
{
	if (Credentials.ApiVersion < 1 || Credentials.ApiVersion > 3)
	{
		QNV_LOG(LogQNVAuth, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_Auth_Credentials",
			Credentials.ApiVersion, 1, 3);
		return QNV_IncompatibleVersion;
	}
	if (Credentials.Type < 0 || Credentials.Type > QNV_LCT_ExternalAuth)
	{
		return QNV_InvalidParameters;
	}
	bool bCheckId = false;
	// Device code and account portal return early because they carry neither id nor token.
	// Password and developer logins need both. Types that reach the default, such as an exchange
	// code or an external login, need only the token.
	switch (Credentials.Type)
	{
	case QNV_LCT_DeviceCode:
	case QNV_LCT_AccountPortal:
		return QNV_Success;
	case QNV_LCT_PersistentAuth:
		if (!bFromTracker)
		{
			return QNV_Success;
		}
		break;
	case QNV_LCT_RefreshToken:
		// A refresh-token login needs credentials of version 2 or later. Version 1 is itself a
		// valid version, so the answer is QNV_InvalidParameters and not QNV_IncompatibleVersion.
		if (Credentials.ApiVersion < 2)
		{
			return QNV_InvalidParameters;
		}
		break;
	case QNV_LCT_Password:
	case QNV_LCT_Developer:
		bCheckId = true;
		break;
	default:
		break;
	}
	if (bCheckId && IsNullOrEmpty(Credentials.Id))
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_Credentials.Id reason: must not be null or empty");
		return QNV_InvalidParameters;
	}
	if (IsNullOrEmpty(Credentials.Token))
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_Credentials.Token reason: must not be null or empty");
		return QNV_InvalidParameters;
	}
	if (Credentials.Type == QNV_LCT_ExternalAuth)
	{
		const int32 External = Credentials.ExternalType;
		if (External != 2 && External != 3 && External != 6 && External != 7 && External != 18)
		{
			QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_Credentials.ExternalType reason: invalid type");
			return QNV_InvalidParameters;
		}
	}
	return QNV_Success;
}

// Translates the credentials into an OAuth token request. Each text is converted into an FString
// that the request owns, so the caller's buffers need not outlive the call; Login relies on this
// when it wipes and frees the stored token right after the hand-over.
FOAuthTokenGrantv2Request FAuthClient::BuildGrantParameters(const QNV_Auth_Credentials& Credentials, int32 ScopeFlags, const FString& DeploymentId)
{
	using OAuth::Schema::EOAuthGrantType;
	FOAuthTokenGrantv2Request Grant;
	const auto Text = [](const char* Utf8) { return Utf8ToFString(Utf8); };
	switch (Credentials.Type)
	{
	case QNV_LCT_Password:
		Grant.GrantType = EOAuthGrantType::Password;
		Grant.Username = Text(Credentials.Id);
		Grant.Password = Text(Credentials.Token);
		break;
	case QNV_LCT_ExchangeCode:
		Grant.GrantType = EOAuthGrantType::ExchangeCode;
		Grant.ExchangeCode = Text(Credentials.Token);
		break;
	// A persistent login is a refresh-token grant whose token came from the keychain, so both
	// types fill in the same fields. They differ only in the flag given to BuildScopeText below.
	case QNV_LCT_PersistentAuth:
	case QNV_LCT_RefreshToken:
		Grant.GrantType = EOAuthGrantType::RefreshToken;
		Grant.RefreshToken = Text(Credentials.Token);
		break;
	case QNV_LCT_DeviceCode:
		Grant.GrantType = EOAuthGrantType::DeviceCode;
		break;
	case QNV_LCT_Developer:
		// Sent as an exchange-code grant without values; the backend refuses it.
		Grant.GrantType = EOAuthGrantType::ExchangeCode;
		break;
	default:
		Grant.GrantType = EOAuthGrantType::ExternalAuth;
		Grant.ExternalAuthType = ExternalAuthTypeOf(Credentials.ExternalType);
		Grant.ExternalAuthToken = Text(Credentials.Token);
		break;
	}
	Grant.Scope = BuildScopeText(ScopeFlags, Credentials.Type == QNV_LCT_PersistentAuth, true);
	Grant.DeploymentId = DeploymentId;
	return Grant;
}

// Answers a login that ends before any grant is requested. The callback is queued, so the
// application isn't called back from inside Login. The queued work captures no reference to the
// client and is therefore delivered even if the client has gone by then; without a platform there
// is no queue and nothing is sent.
void FAuthClient::CompleteLoginAtOnce(void* ClientData, QNV_Auth_OnLoginCallback Completion, QNV_EResult Result,
	QNV_ZelkAccountId AccountId, QNV_ZelkAccountId SelectedAccountId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	RecordLoginUsage(Pinned, EApiUsageKind::InvalidUsage);
	PostToCallbackQueue(*Pinned, [Completion, ClientData, Result, AccountId, SelectedAccountId]() {
		QNV_Auth_LoginCallbackInfo Info = MakeLoginInfo(Result, ClientData);
		Info.LocalUserId = AccountId;
		Info.SelectedAccountId = SelectedAccountId;
		Completion(&Info);
	});
}

// The order matters: arguments are checked first, so malformed calls don't reach the throttle, and
// the throttle comes before anything that opens a browser, reads the keychain or contacts the
// backend. Of the logins that pass, some are answered here at once; the rest go to
// BeginGenerateUserAuth and end in OnUserAuthGenerated.
void FAuthClient::Login(const QNV_Auth_LoginOptions& Options, void* ClientData, QNV_Auth_OnLoginCallback Completion)
{
	// Held for the call: nothing below may outlive the platform half-way.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (Options.ApiVersion < 1 || Options.ApiVersion > 2)
	{
		QNV_LOG(LogQNVAuth, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_Auth_Login",
			Options.ApiVersion, 1, 2);
		CompleteLoginAtOnce(ClientData, Completion, QNV_IncompatibleVersion);
		return;
	}
	if (!Options.Credentials)
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_LoginOptions.Credentials reason: property cannot be null");
		CompleteLoginAtOnce(ClientData, Completion, QNV_InvalidParameters);
		return;
	}
	const QNV_Auth_Credentials& Credentials = *Options.Credentials;
	const QNV_EResult Valid = ValidateCredentials(Credentials, false);
	if (Valid != QNV_Success)
	{
		CompleteLoginAtOnce(ClientData, Completion, Valid);
		return;
	}
	if (Credentials.Type == QNV_LCT_PersistentAuth)
	{
		// Both pointers must be null, not merely empty: an Id of "" is refused as well. The token
		// of a persistent login comes from the keychain, so a value from the application would
		// have no use.
		if (Credentials.Id != nullptr)
		{
			QNV_LOG(LogQNVAuth, Error,
				u"Invalid parameter QNV_Auth_LoginOptions.Credentials reason: Id must be null when using QNV_ELoginCredentialType::QNV_LCT_PersistentAuth");
			CompleteLoginAtOnce(ClientData, Completion, QNV_InvalidParameters);
			return;
		}
		if (Credentials.Token != nullptr)
		{
			QNV_LOG(LogQNVAuth, Error,
				u"Invalid parameter QNV_Auth_LoginOptions.Credentials reason: Token must be null when using QNV_ELoginCredentialType::QNV_LCT_PersistentAuth");
			CompleteLoginAtOnce(ClientData, Completion, QNV_InvalidParameters);
			return;
		}
	}
	if (!CheckThrottle(FString(u"GenerateUserAuth"), true))
	{
		CompleteLoginAtOnce(ClientData, Completion, QNV_TooManyRequests);
		return;
	}
	// An account-portal login that is still waiting for the player is not started a second time.
	// The pending addresses are opened again, for a player who closed the page, and
	// QNV_Auth_PinGrantPending is reported; the callback of the first login remains outstanding.
	if (Credentials.Type == QNV_LCT_AccountPortal && Tracker)
	{
		const TArray<FString> Pending = Tracker->GetPendingDeviceAuthUris();
		if (!Pending.IsEmpty())
		{
			for (const FString& Address : Pending)
			{
				LaunchAccountPortalWithPlatformBrowser(Address);
			}
			CompleteLoginAtOnce(ClientData, Completion, QNV_Auth_PinGrantPending);
			return;
		}
	}
	// Scope flags are read only from options of version 2; version 1 counts as no flags. The mask
	// keeps the lowest six bits and drops the others without an error: 0x41 becomes 0x01.
	const int32 ScopeFlags = Options.ApiVersion == 2 ? (Options.ScopeFlags & 0x3F) : 0;

	// If an account already holds this refresh token and is still logged in, the login succeeds at
	// once with that account and no request is made. A match whose status is no longer LoggedIn
	// doesn't end the search, and if nothing else matches, the token goes through the normal
	// grant.
	if (Credentials.Type == QNV_LCT_RefreshToken)
	{
		const FString RefreshToken = Utf8ToFString(Credentials.Token);
		for (const auto& Entry : LoggedInAccounts)
		{
			const TStrongPtr<FTrackedUserAuth>& Record = Entry.Value->Auth;
			// Tokens are secrets: compared exactly, not ignoring case.
			if (!Record || !Record->Token.RefreshToken.HasValue()
				|| !FExactTextKeyTraits::Equals(Record->Token.RefreshToken.Get(), RefreshToken))
			{
				continue;
			}
			QNV_LOG(LogQNVAuth, Log, u"user already logged in");
			if (GetLoginStatus(Entry.Key) == LoggedIn)
			{
				CompleteLoginAtOnce(ClientData, Completion, QNV_Success, Entry.Key, Record->SelectedAccountId);
				return;
			}
		}
	}

	FLoginCompletion LoginCompletion([Completion](const QNV_Auth_LoginCallbackInfo* Info) { Completion(Info); });
	if (Credentials.Type == QNV_LCT_PersistentAuth)
	{
		FString StoredToken;
		// A failure to read the stored token ends the login with the store's own code. It doesn't
		// pass through CompleteLoginWithError, so the stored item is left alone.
		const QNV_EResult Loaded = LoadPersistentAuth(PersistentAuthStore, StoredToken);
		if (Loaded != QNV_Success)
		{
			CompleteLoginAtOnce(ClientData, Completion, Loaded);
			return;
		}
		UTF8CHAR* StoredUtf8 = ToUtf8CString(StoredToken);
		// Works on a copy of the credentials, because the application's structure is const and has
		// to keep its null token. The copy borrows StoredUtf8, which this block owns and frees
		// once the hand-over has returned.
		QNV_Auth_Credentials Stored = Credentials;
		Stored.Token = StoredUtf8;
		if (!TryPlatformUserAuth(ClientData, Stored, ScopeFlags))
		{
			BeginGenerateUserAuth(ClientData, Stored, ScopeFlags, std::move(LoginCompletion));
		}
		// The grant copied the token into its parameters.
		std::memset(StoredUtf8, 0, std::strlen(StoredUtf8));
		FHeap::Free(StoredUtf8);
		return;
	}
	if (!TryPlatformUserAuth(ClientData, Credentials, ScopeFlags))
	{
		BeginGenerateUserAuth(ClientData, Credentials, ScopeFlags, std::move(LoginCompletion));
	}
}

// Answers false for each login, so Login goes on to the grant every time. A true result would make
// Login skip BeginGenerateUserAuth, and its completion with it; an implementation that returns
// true must therefore see to the application's callback itself.
bool FAuthClient::TryPlatformUserAuth(void* ClientData, const QNV_Auth_Credentials& Credentials, int32 ScopeFlags)
{
	// No platform login of its own on this operating system.
	(void)ClientData;
	(void)Credentials;
	(void)ScopeFlags;
	return false;
}

// Packs what the application's callback will need into a context that is copied into each later
// step, since the login may take several rounds and the options are gone by then. A missing
// tracker is reported through the same error path as a failed grant.
void FAuthClient::BeginGenerateUserAuth(void* ClientData, const QNV_Auth_Credentials& Credentials, int32 ScopeFlags, FLoginCompletion&& Completion)
{
	FLoginContext Context;
	Context.ClientData = ClientData;
	Context.CredentialType = Credentials.Type;
	Context.ScopeFlags = ScopeFlags;
	Context.Completion = std::move(Completion);
	if (!Tracker)
	{
		CompleteLoginWithError(Context, QNV_UnexpectedError);
		return;
	}
	Tracker->GenerateUserAuth(Credentials, &ScopeFlags, [WeakSelf = Self, Context](const FUserAuthOutcome& Outcome) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->OnUserAuthGenerated(Context, Outcome);
		}
	});
}

// Each round of a login returns here, so one login may pass through several times. A corrective
// action, for example, arrives as alternative 2 and asks for a device authorisation, which arrives
// as alternative 1 and starts polling, and the polled grant arrives as alternative 0 with the
// token. LinkAccount enters here too for a link without a logged-in account.
void FAuthClient::OnUserAuthGenerated(const FLoginContext& Context, const FUserAuthOutcome& Outcome)
{
	if (const FUserAuthToken* Token = Outcome.GetIf<0>())
	{
		OnUserAuthToken(Context, Token->Auth);
	}
	else if (const OAuth::Schema::FOAuthDeviceAuthorization* Device = Outcome.GetIf<1>())
	{
		OnDeviceAuthorization(Context, *Device);
	}
	else if (const FCorrectiveActionRequired* Corrective = Outcome.GetIf<2>())
	{
		OnCorrectiveActionRequired(Context, *Corrective);
	}
	else if (const FExternalAuthNotLinked* NotLinked = Outcome.GetIf<3>())
	{
		OnExternalAuthNotLinked(Context, *NotLinked);
	}
	else if (const FUserAuthError* Error = Outcome.GetIf<4>())
	{
		CompleteLoginWithError(Context, Error->Result);
	}
}

// Stores the new authorisation, then queries the account's user information; the application hears
// of the login only when that query has ended. The steps after this one are OnLocalUserInfo, which
// keeps the information, and CompletePostLogin, which decides the outcome.
void FAuthClient::OnUserAuthToken(const FLoginContext& Context, const TStrongPtr<FTrackedUserAuth>& Record)
{
	QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: Received FUserAuthToken");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned || !Record)
	{
		return;
	}
	const QNV_ZelkAccountId AccountId = Record->AccountId;
	// The earlier status must be taken before the record is replaced further down, since
	// afterwards the new token would make the account look logged in all along. An account that
	// was known but had no usable access token counts as not logged in.
	int32 Previous = NotLoggedIn;
	TStrongPtr<FLoggedInAccount>* Existing = LoggedInAccounts.Find(AccountId);
	if (!Existing)
	{
		TStrongPtr<FLoggedInAccount> Account = MakeStrong<FLoggedInAccount>();
		Account->AccountId = AccountId;
		LoggedInAccounts.Put(AccountId, Account);
		// Looked up again because the code below needs a pointer to the entry inside the map, not
		// to the local Account.
		Existing = LoggedInAccounts.Find(AccountId);
	}
	else if ((*Existing)->Auth && (*Existing)->Auth->HasUsableAccessToken())
	{
		Previous = LoggedIn;
	}
	// Saved before the user information is known. If the query then fails, CompletePostLogin
	// removes the account and ends its authorisation, but doesn't touch the keychain.
	SavePersistentAuth(*Record);
	(*Existing)->Auth = Record;

	const TWeakRef<IPlatformFrame> Frame(TStrongPtr<IPlatformFrame>(Pinned, Pinned.Get()));
	TStrongPtr<FParallelTaskGroup> Group = MakeBackendTask<FParallelTaskGroup>(Frame, AccountId);
	Group->MaxParallel = 0;
	Group->bCancelOnFailure = false;
	// The task only delivers the account's data. Whether the login succeeds is decided by the
	// group's completion below, which receives the result of the whole group.
	Group->AddTask(MakeBackendTask<QueryLocalUserInfoTask>(Pinned, AccountId,
		QueryLocalUserInfoTask::FCompletion([WeakSelf = Self, AccountId](const QueryLocalUserInfoTask::FResult& Result) {
			if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
			{
				Client->OnLocalUserInfo(AccountId, Result);
			}
		})));
	// Previous and Record travel with the completion because the map entry may be replaced or
	// removed while the query runs. The completion is set before the group is moved into the task
	// manager; after the move Group must not be used.
	Group->Completion = FParallelTaskGroup::FCompletion([WeakSelf = Self, AccountId, Previous, Record, Context](QNV_EResult Result) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->CompletePostLogin(Context, AccountId, Previous, Record, Result);
		}
	});
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		// No task manager to run the query: the login ends as a failed query would end it.
		CompletePostLogin(Context, AccountId, Previous, Record, QNV_UnexpectedError);
		return;
	}
	Tasks->AddUserAuthTask(AccountId, std::move(Group));
}

// Stores the user information with the account or logs why it can't. It doesn't end the login: a
// failed query shows up again as the group's result in CompletePostLogin. The account can be
// missing here if it was removed while the query ran.
void FAuthClient::OnLocalUserInfo(QNV_ZelkAccountId AccountId, const TOneOf<FUserAccountInfo, QNV_EResult>& Result)
{
	if (const FUserAccountInfo* Info = Result.GetIf<0>())
	{
		if (TStrongPtr<FLoggedInAccount>* Account = LoggedInAccounts.Find(AccountId))
		{
			(*Account)->AccountInfo = *Info;
			return;
		}
		QNV_LOG(LogQNVAuth, Error, u"UserAuthGenerated: QueryUserInfo: No user account found");
		return;
	}
	QNV_LOG(LogQNVAuth, Warning, u"UserAuthGenerated: QueryUserInfo: %s", *ResultCodeToString(*Result.GetIf<1>()));
}

// Settles the login in one of three ways: the account has vanished meanwhile, the query failed, or
// all went well. Only the last reports a selected account, while LocalUserId is filled in each
// time, on failure too. The callback is invoked directly and not queued, as this normally runs
// from the task group's completion.
void FAuthClient::CompletePostLogin(const FLoginContext& Context, QNV_ZelkAccountId AccountId, int32 Previous,
	const TStrongPtr<FTrackedUserAuth>& Record, QNV_EResult GroupResult)
{
	QNV_EResult Result = GroupResult;
	QNV_ZelkAccountId SelectedAccountId = nullptr;
	if (!LoggedInAccounts.Find(AccountId))
	{
		QNV_LOG(LogQNVAuth, Error, u"UserAuthGenerated: No user account found");
		Result = QNV_InvalidUser;
	}
	else if (GroupResult != QNV_Success)
	{
		// A login whose user information can't be read is undone. The account leaves the map first
		// and its authorisation is ended afterwards; the revocation's result is only logged, and
		// the application gets the query's code without waiting for it.
		LoggedInAccounts.Remove(AccountId);
		if (Tracker)
		{
			Tracker->KillAuthByAccountId(AccountId, [](const FAuthFlagResult& Revoked) {
				if (const QNV_EResult* Code = Revoked.GetIf<1>())
				{
					QNV_LOG(LogQNVAuth, Warning, u"UserAuthGenerated: RevokeActiveUserAuths: %d", static_cast<int32>(*Code));
					return;
				}
				QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: RevokeActiveUserAuths: Success");
			});
		}
	}
	else
	{
		const int32 Current = GetLoginStatus(AccountId);
		// Listeners hear of a change only if there was one: a first login goes from NotLoggedIn to
		// LoggedIn and is announced, while a repeated login of an account with a usable token
		// stays at LoggedIn and is silent. The notice goes out before the login's own callback.
		if (Previous != Current)
		{
			NotifyLoginStatusChanged(AccountId, Previous, Current);
		}
		SelectedAccountId = Record ? Record->SelectedAccountId : nullptr;
	}
	QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: Login complete: %s", *ResultCodeToString(Result));
	// After shutdown the application's callback must not run any more. The test stands after the
	// branches above, so the bookkeeping on accounts is finished either way.
	if (bShutDown)
	{
		return;
	}
	QNV_Auth_LoginCallbackInfo Info = MakeLoginInfo(Result, Context.ClientData);
	Info.LocalUserId = AccountId;
	Info.SelectedAccountId = SelectedAccountId;
	Context.Completion.Invoke(&Info);
	RecordLoginUsage(GetPlatform(), EApiUsageKind::Success);
}

// Keeps the refresh token in the keychain for a later persistent login. It runs after each
// successful grant and, through OnUserAuthRefreshed, after refreshes of the kept account. It
// returns no result: a failure is logged and the login carries on.
void FAuthClient::SavePersistentAuth(const FTrackedUserAuth& Record)
{
	bool bOfflineAccess = false;
	for (const FString& Scope : Record.Scopes)
	{
		// FString equality ignores ASCII case.
		bOfflineAccess = bOfflineAccess || Scope == u"offline_access";
	}
	// All three conditions must hold: there is a refresh token, it has time left, and the grant
	// includes offline_access. Otherwise the method returns silently and whatever the keychain
	// already holds stays there.
	if (!Record.Token.RefreshToken.HasValue() || Record.RefreshSecondsLeft <= 0.0 || !bOfflineAccess)
	{
		return;
	}
	// The login itself succeeded; only the next run's automatic login is lost, which the player's
	// developer can tell only from this line (the store's own line says why).
	const QNV_EResult Available = PersistentAuthStore.CheckAvailability();
	if (Available != QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Error, u"Failed to save persistent auth credentials: the local keychain cannot be used. Result: %d.",
			static_cast<int32>(Available));
		return;
	}
	QNV_EResult Saved = PersistentAuthStore.Save(EKeychainTokenKind::Auth, Record.Token.RefreshToken.Get());
	// Save refuses to replace an existing item, so an update takes a delete and a second save. If
	// the delete fails there is no second attempt, and the older item remains.
	if (Saved == QNV_DuplicateNotAllowed)
	{
		QNV_LOG(LogQNVAuth, Verbose,
			u"An existing entry was found while updating the persistent auth credentials. Deleting it to update with a newer entry.");
		const QNV_EResult Deleted = PersistentAuthStore.Delete(EKeychainTokenKind::Auth);
		if (Deleted != QNV_Success)
		{
			QNV_LOG(LogQNVAuth, Error, u"Failed to delete existing persistent auth credentials in the local keychain. Result: %d.",
				static_cast<int32>(Deleted));
			QNV_LOG(LogQNVAuth, Error, u"Failed to save persistent auth credentials in the local keychain. Result: %d.", static_cast<int32>(Deleted));
			return;
		}
		QNV_LOG(LogQNVAuth, Verbose, u"Existing persistent auth credentials successfully deleted for updating with newer credentials.");
		Saved = PersistentAuthStore.Save(EKeychainTokenKind::Auth, Record.Token.RefreshToken.Get());
	}
	if (Saved != QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Error, u"Failed to save persistent auth credentials in the local keychain. Result: %d.", static_cast<int32>(Saved));
		return;
	}
	// Remembers whose token is stored, so that OnUserAuthRefreshed knows which account's refreshes
	// to write. It is set only after a successful save, and the last account saved takes the place
	// of an earlier one.
	KeptLoginAccount = Record.AccountId;
	QNV_LOG(LogQNVAuth, Verbose, u"Persistent auth credentials successfully updated in the local keychain.");
}

// A refresh brings a new record, and the stored token has to follow it. With two accounts logged
// in, only refreshes of the one saved last are written; the other would otherwise overwrite its
// token.
void FAuthClient::OnUserAuthRefreshed(QNV_ZelkAccountId AccountId)
{
	// The null test is needed by itself: while nothing is kept KeptLoginAccount is null, and a
	// null account id would compare equal to it.
	if (AccountId == nullptr || AccountId != KeptLoginAccount || !Tracker)
	{
		return;
	}
	if (const TStrongPtr<FTrackedUserAuth> Record = Tracker->GetUserAuth(AccountId))
	{
		SavePersistentAuth(*Record);
	}
}

// Brings the player to the address that confirms the login, then polls for the token. A
// device-code login leaves showing the code to the application; all other types open the browser
// themselves. This includes logins that arrive here through a corrective action, which keep the
// credential type they started with.
void FAuthClient::OnDeviceAuthorization(const FLoginContext& Context, const OAuth::Schema::FOAuthDeviceAuthorization& Device)
{
	// The address carries the user code.
	QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: Device auth to be continued at: %s", u"<Redacted>");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned || !Tracker)
	{
		return;
	}
	FOAuthTokenGrantv2Request Grant;
	Grant.GrantType = OAuth::Schema::EOAuthGrantType::DeviceCode;
	Grant.DeviceCode = Device.DeviceCode;
	Grant.DeploymentId = Pinned->GetDeploymentId();
	// Every polled outcome goes back to the common handler with the same context, so a token
	// obtained this way takes the same route as one granted directly.
	const auto Continue = [WeakSelf = Self, Context](const FUserAuthOutcome& Outcome) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->OnUserAuthGenerated(Context, Outcome);
		}
	};
	if (Context.CredentialType == QNV_LCT_DeviceCode)
	{
		// Everything is captured by value because the work runs on a later tick. For the same
		// reason the client and its tracker are checked again inside.
		PostToCallbackQueue(*Pinned, [WeakSelf = Self, Context, Device, Grant, Continue]() {
			const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			UTF8CHAR* UserCode = ToUtf8CString(Device.UserCode);
			UTF8CHAR* Uri = ToUtf8CString(Device.VerificationUri);
			UTF8CHAR* UriComplete = ToUtf8CString(Device.VerificationUriComplete);
			QNV_Auth_PinGrantInfo PinGrant;
			PinGrant.ApiVersion = QNV_AUTH_PINGRANTINFO_API_LATEST;
			PinGrant.UserCode = UserCode;
			PinGrant.VerificationURI = Uri;
			PinGrant.ExpiresIn = Device.ExpiresIn;
			PinGrant.VerificationURIComplete = UriComplete;
			QNV_Auth_LoginCallbackInfo Info = MakeLoginInfo(QNV_Auth_PinGrantCode, Context.ClientData);
			Info.PinGrantInfo = &PinGrant;
			// The first of two callbacks for this login: it carries QNV_Auth_PinGrantCode and the
			// code to show, and the final result follows through Continue. PinGrant lives on the
			// stack and its texts are freed right after the call, so the application has to copy
			// what it wants to display.
			Context.Completion.Invoke(&Info);
			FHeap::Free(UserCode);
			FHeap::Free(Uri);
			FHeap::Free(UriComplete);
			if (Client->Tracker)
			{
				// Polling starts after the callback has returned, so the application has received
				// the code before any final outcome can reach it.
				Client->Tracker->RequestPolledTokenGrant(Grant, Device, Continue);
			}
			RecordLoginUsage(Client->GetPlatform(), EApiUsageKind::Success);
		});
		return;
	}
	// If no browser opens, the player has no way to confirm, so the login ends here and no polling
	// begins. The complete address is used because it already carries the user code.
	if (!LaunchAccountPortalWithPlatformBrowser(Device.VerificationUriComplete))
	{
		QNV_LOG(LogQNVAuth, Warning, u"UserAuthGenerated: Failed to launch platform browser");
		CompleteLoginWithError(Context, QNV_UnexpectedError);
		return;
	}
	Tracker->RequestPolledTokenGrant(Grant, Device, Continue);
}

void FAuthClient::OnCorrectiveActionRequired(const FLoginContext& Context, const FCorrectiveActionRequired& Outcome)
{
	// Both values can continue the login: they stay out of the log.
	QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: Received FCorrectiveActionRequired ContinuationUrl=%s ContinuationToken=%s", u"<Redacted>",
		u"<Redacted>");
	// The token ties the new device authorisation to the interrupted login. Without it the
	// continuation would start an unrelated login, so the login fails instead.
	if (!Outcome.ContinuationToken.HasValue())
	{
		QNV_LOG(LogQNVAuth, Error, u"UserAuthGenerated: No continuation token provided");
		CompleteLoginWithError(Context, QNV_UnexpectedError);
		return;
	}
	if (!Tracker)
	{
		CompleteLoginWithError(Context, QNV_UnexpectedError);
		return;
	}
	// The login continues as a device authorisation; it reaches OnDeviceAuthorization.
	Tracker->GenerateUserAuthByDeviceCode(Context.ScopeFlags, Outcome.ContinuationToken, [WeakSelf = Self, Context](const FUserAuthOutcome& Next) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->OnUserAuthGenerated(Context, Next);
		}
	});
}

// The external login was valid, but no account is linked to it. The application gets
// QNV_InvalidUser together with a continuance token, which it can pass to LinkAccount to link an
// account and finish.
void FAuthClient::OnExternalAuthNotLinked(const FLoginContext& Context, const FExternalAuthNotLinked& Outcome)
{
	// The continuation token can link an account: it stays out of the log.
	QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: Received FExternalAuthNotLinked. ContinuationToken=%s", u"<Redacted>");
	TStrongPtr<FContinuanceToken> Token = MakeStrong<FContinuanceToken>();
	Token->Token = Outcome.ContinuationToken;
	// The client keeps a reference because the application receives only a raw address as its
	// handle. Without the list the object would go away with the queued work, and LinkAccount,
	// which looks handles up among the tokens held, could not find it.
	ContinuanceTokens.Add(Token);
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [WeakSelf = Self, Context, Token]() {
		const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
		if (!Client)
		{
			return;
		}
		QNV_Auth_LoginCallbackInfo Info = MakeLoginInfo(QNV_InvalidUser, Context.ClientData);
		Info.ContinuanceToken = reinterpret_cast<QNV_ContinuanceToken>(Token.Get());
		Context.Completion.Invoke(&Info);
		RecordLoginUsage(Client->GetPlatform(), EApiUsageKind::Success);
	});
}

// Ends a login with an error on a later tick. If the client has been destroyed by then, the
// application isn't called, unlike with CompleteLoginAtOnce, whose queued work doesn't depend on
// the client.
void FAuthClient::CompleteLoginWithError(const FLoginContext& Context, QNV_EResult Code)
{
	QNV_LOG(LogQNVAuth, Log, u"UserAuthGenerated: Received %s", *ResultCodeToString(Code));
	// The stored token is dropped only when the code says that it or its account can't be used, so
	// the next persistent login doesn't repeat the same failure. Expired credentials delete it;
	// QNV_UnexpectedError, which may be temporary, leaves it for another try. Logins of other
	// types never delete it here.
	if (Context.CredentialType == QNV_LCT_PersistentAuth
		&& (Code == QNV_Auth_AccountLocked || Code == QNV_Auth_InvalidRefreshToken || Code == QNV_Auth_InvalidToken || Code == QNV_Auth_Expired))
	{
		DeleteLocalPersistentAuth();
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [WeakSelf = Self, Context, Code]() {
		const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
		if (!Client)
		{
			return;
		}
		QNV_Auth_LoginCallbackInfo Info = MakeLoginInfo(Code, Context.ClientData);
		Context.Completion.Invoke(&Info);
		RecordLoginUsage(Client->GetPlatform(), EApiUsageKind::Failure);
	});
}
// Returns whether the browser accepted the address. OnDeviceAuthorization ends the login on false,
// whereas Login ignores the result when it reopens pending addresses, since those logins are
// already being polled.
bool FAuthClient::LaunchAccountPortalWithPlatformBrowser(const FString& Address)
{
	FString Launched = Address;
	if (!AccountPortalURLLocaleSuffix.IsEmpty())
	{
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		const FString LocaleCode = Pinned ? Pinned->GetActiveLocale(nullptr) : FString();
		// Without a locale code nothing is appended, not even the separator.
		if (!LocaleCode.IsEmpty())
		{
			// FindChar gives a negative index when there is no question mark, so the separator
			// depends on whether the address already has a query. With locale "de" and a suffix of
			// "lang=" plus the placeholder, an address without a query gains "?lang=de", and one
			// ending in "?x=1" gains "&lang=de".
			Launched += Launched.FindChar(u'?') < 0 ? u"?" : u"&";
			Launched += AccountPortalURLLocaleSuffix.Replace(u"`code", *LocaleCode, ESearchCase::CaseSensitive);
		}
	}
	// The address may carry a user code or an authorisation request: it stays out of this line.
	QNV_LOG(LogQNVAuth, Log, u"LaunchAccountPortalWithPlatformBrowser: Launching with platform browser: %s", u"<Redacted>");
	IUrlLauncher& Launcher = GetUrlLauncher();
	if (!Launcher.CanOpenUrl(Launched))
	{
		QNV_LOG(LogQNVAuth, Error,
			u"LaunchAccountPortalWithPlatformBrowser: Failed to launch with platform browser because the url can't be launched");
		return false;
	}
	FString Error;
	if (!Launcher.OpenUrl(Launched, Error))
	{
		QNV_LOG(LogQNVAuth, Error, u"LaunchAccountPortalWithPlatformBrowser: Failed to launch with platform browser: %s", *Error);
		return false;
	}
	QNV_LOG(LogQNVAuth, Log, u"LaunchAccountPortalWithPlatformBrowser: Successfully launched with platform browser");
	return true;
}

// Removes the stored refresh token and returns the store's code unchanged, so a caller sees
// QNV_NotFound when there was nothing to delete. If the keychain can't be used, it returns early
// and KeptLoginAccount keeps its value.
QNV_EResult FAuthClient::DeleteLocalPersistentAuth()
{
	const QNV_EResult Available = PersistentAuthStore.CheckAvailability();
	if (Available != QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Error, u"Persistent auth attempted to be used with a platform not supporting the local keychain.");
		return Available;
	}
	const QNV_EResult Deleted = PersistentAuthStore.Delete(EKeychainTokenKind::Auth);
	// A missing item counts like a deleted one, since either way the keychain holds no token. On
	// other failures the item may still exist, so the account stays remembered and its refreshes
	// go on updating it.
	if (Deleted == QNV_Success || Deleted == QNV_NotFound)
	{
		// Nothing is kept any more: a later refresh must not bring the item back.
		KeptLoginAccount = nullptr;
	}
	if (Deleted == QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Verbose, u"Persistent auth credentials successfully deleted from the local keychain.");
	}
	else if (Deleted != QNV_NotFound)
	{
		QNV_LOG(LogQNVAuth, Error, u"Failed to delete existing persistent auth credentials in the local keychain. Result: %d.",
			static_cast<int32>(Deleted));
	}
	return Deleted;
}
} // namespace Zelk::Farlink
