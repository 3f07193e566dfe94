// The Auth component's frame (construction, Init, Tick, Shutdown, configuration), its account
// queries, logout and login-status notifications, and what other components ask of it. The
// operations that start backend work live in a file per group: AuthClientLogin.cpp,
// AuthClientLinkAccount.cpp, AuthClientPersistentAuth.cpp, AuthClientVerifyUserAuth.cpp and
// AuthClientIdTokens.cpp.
#include "AuthClient.h"

#include "AuthTokenCopy.h"
#include "Async/PostedCompletions.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"
#include "Platform/StubComponents.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
const TCHAR* const ConfigSection = u"AuthClient";
const TCHAR* const DeveloperFlowServiceName = u"Internal:GenerateUserAuthByDeveloperFlow";

// Shared by every Auth component of the process, and written by each one's LoadConfig: platforms
// ticked on threads of their own load their configuration at the same time.
std::atomic<double> GIdTokenCacheMinExpirySeconds{0.0};

// The platform frame's number for a record's state (FAuthTokenRecord): 1 valid, 2 being refreshed,
// 3 valid while being verified, 4 being exchanged, 5 failed for good, 0 not started.
int32 TaskManagerTokenState(EUserAuthState State)
{
	switch (State)
	{
	case EUserAuthState::Valid:
		return 1;
	case EUserAuthState::Refresh_InProgress:
		return 2;
	case EUserAuthState::Verify_InProgress:
		return 3;
	case EUserAuthState::InProgress:
		return 4;
	case EUserAuthState::Failed:
		return 5;
	case EUserAuthState::NotStarted:
		break;
	}
	return 0;
}
} // namespace

double FAuthClient::GetIdTokenCacheMinExpirySeconds()
{
	return GIdTokenCacheMinExpirySeconds.load(std::memory_order_relaxed);
}

FAuthClient::FAuthClient()
{
	AddService(u"AccountsZelkId", u"AccountsZelkId");
	AddService(u"OAuth", u"AccountsZelkId");
	AddService(u"Internal:AuthTracker", u"AccountsZelkId");
}

FAuthClient::~FAuthClient() = default;

bool FAuthClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FAuthClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	Self = TStrongPtr<FAuthClient>(Shared, static_cast<FAuthClient*>(Shared.Get()));

	CreateAuthenticationTracker();
	if (!Tracker)
	{
		return false;
	}
	PersistentAuthStore.Account = InPlatform ? InPlatform->GetProductId() : FString();
	if (InPlatform)
	{
		ApplicationStatusListenerId = InPlatform->AddApplicationStatusListener(
			[WeakSelf = Self](QNV_EApplicationStatus Previous, QNV_EApplicationStatus New, double SecondsAway) {
				const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
				if (!Client)
				{
					return;
				}
				Client->ApplicationStatus = static_cast<int32>(New);
				if (Client->Tracker)
				{
					Client->Tracker->OnApplicationStatusChanged(static_cast<int32>(Previous), static_cast<int32>(New), SecondsAway);
				}
				if (New == QNV_AS_Foreground)
				{
					Client->JsonWebKeys.AdvanceClock(static_cast<double>(static_cast<float>(SecondsAway)));
				}
			});
		NetworkStatusListenerId = InPlatform->AddNetworkStatusListener(
			[WeakSelf = Self](QNV_ENetworkStatus Previous, QNV_ENetworkStatus New) {
				const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
				if (Client && Client->Tracker)
				{
					Client->Tracker->OnNetworkStatusChanged(static_cast<int32>(Previous), static_cast<int32>(New));
				}
			});
	}
	LoadConfig();
	return true;
}

TStrongPtr<FAuthenticationTracker> FAuthClient::MakeTracker() const
{
	return MakeStrong<FAuthenticationTracker>();
}

void FAuthClient::CreateAuthenticationTracker()
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	Tracker = MakeTracker();
	Tracker->SetSelf(Tracker);
	if (!Tracker->Init(Pinned, FAuthenticationTracker::RevokeAllOnShutdownFlag))
	{
		Tracker->Shutdown();
		Tracker.Reset();
		return;
	}
	UserAuthFailedListenerId = Tracker->AddUserAuthFailedListener([WeakSelf = Self](QNV_ZelkAccountId AccountId) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->LogoutAfterFailure(AccountId);
		}
	});
	UserAuthRefreshedListenerId = Tracker->AddUserAuthRefreshedListener([WeakSelf = Self](QNV_ZelkAccountId AccountId) {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->OnUserAuthRefreshed(AccountId);
		}
	});
	if (Pinned)
	{
		RequestFailedListenerId = Pinned->AddAccountResultListener([WeakSelf = Self](QNV_ZelkAccountId AccountId, QNV_EResult Result) {
			if (Result != QNV_Auth_InvalidToken)
			{
				return;
			}
			if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
			{
				Client->LogoutAfterFailure(AccountId);
			}
		});
	}
}

void FAuthClient::LogoutAfterFailure(QNV_ZelkAccountId AccountId)
{
	LogoutAccount(AccountId, [WeakSelf = Self, AccountId]() {
		if (const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire())
		{
			Client->FinishLogout(AccountId, LoggedIn, []() {});
		}
	});
}

void FAuthClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FAuthClient::Shutdown");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	bShutDown = true;
	// The application's subscriptions end with its platform, also inside a running notification.
	LoginStatusListeners.RemoveAll();
	if (Tracker)
	{
		Tracker->RemoveUserAuthFailedListener(&UserAuthFailedListenerId);
		Tracker->RemoveUserAuthRefreshedListener(&UserAuthRefreshedListenerId);
		if (Pinned && RequestFailedListenerId != 0)
		{
			Pinned->RemoveAccountResultListener(RequestFailedListenerId);
		}
		RequestFailedListenerId = 0;
		Tracker->Shutdown();
		Tracker.Reset();
	}
	if (Pinned && ApplicationStatusListenerId != 0)
	{
		Pinned->RemoveApplicationStatusListener(ApplicationStatusListenerId);
		ApplicationStatusListenerId = 0;
	}
	if (Pinned && NetworkStatusListenerId != 0)
	{
		Pinned->RemoveNetworkStatusListener(NetworkStatusListenerId);
		NetworkStatusListenerId = 0;
	}
}

void FAuthClient::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FAuthClient::Tick");
	if (Tracker)
	{
		Tracker->Tick(DeltaSeconds);
	}
	if (ApplicationStatus != QNV_AS_BackgroundSuspended)
	{
		JsonWebKeys.AdvanceClock(static_cast<double>(DeltaSeconds));
	}
}

void FAuthClient::LoadConfig()
{
	if (GConfig)
	{
		// A fetched document can set these too. A threshold that is not a number or below zero lets
		// the access token lapse unrefreshed, and one past a day is no margin any token needs (the
		// tracker holds a threshold under the life of each token); an interval of zero or below
		// verifies on every tick, and one that is not a number never verifies. Such a value (or one
		// past a day) is refused and the current kept.
		constexpr float MaxUpkeepSeconds = 86400.0f;
		const float CurrentThreshold = FAuthenticationTracker::GetRefreshTokenThreshold();
		float RefreshThreshold = CurrentThreshold;
		GConfig->GetFloat(ConfigSection, u"RefreshTokenThreshold", RefreshThreshold);
		if (!(RefreshThreshold >= 0.0f && RefreshThreshold <= MaxUpkeepSeconds))
		{
			QNV_LOG(LogQNVAuth, Warning, u"[AuthClient] RefreshTokenThreshold %f is out of range (0 to %f): keeping %f",
				static_cast<double>(RefreshThreshold), static_cast<double>(MaxUpkeepSeconds), static_cast<double>(CurrentThreshold));
			RefreshThreshold = CurrentThreshold;
		}
		FAuthenticationTracker::SetRefreshTokenThreshold(RefreshThreshold);
		const float CurrentInterval = FAuthenticationTracker::GetVerifyTokenInterval();
		float VerifyInterval = CurrentInterval;
		GConfig->GetFloat(ConfigSection, u"VerifyTokenInterval", VerifyInterval);
		if (!(VerifyInterval > 0.0f && VerifyInterval <= MaxUpkeepSeconds))
		{
			QNV_LOG(LogQNVAuth, Warning, u"[AuthClient] VerifyTokenInterval %f is out of range (above 0, at most %f): keeping %f",
				static_cast<double>(VerifyInterval), static_cast<double>(MaxUpkeepSeconds), static_cast<double>(CurrentInterval));
			VerifyInterval = CurrentInterval;
		}
		FAuthenticationTracker::SetVerifyTokenInterval(VerifyInterval);
		// Zero or below turns the ID-token cache off. A minimum that is not a number, or past a day
		// (infinity, 1e308), lets no token ever qualify: the cache would be off while the setting
		// says it is on. Such a value is refused and the current kept.
		const double CurrentMinExpiry = GetIdTokenCacheMinExpirySeconds();
		double MinExpiry = CurrentMinExpiry;
		GConfig->GetDouble(ConfigSection, u"IdTokenCacheMinExpirySeconds", MinExpiry);
		if (std::isnan(MinExpiry) || MinExpiry > static_cast<double>(MaxUpkeepSeconds))
		{
			QNV_LOG(LogQNVAuth, Warning, u"[AuthClient] IdTokenCacheMinExpirySeconds %f is out of range (at most %f): keeping %f", MinExpiry,
				static_cast<double>(MaxUpkeepSeconds), CurrentMinExpiry);
			MinExpiry = CurrentMinExpiry;
		}
		GIdTokenCacheMinExpirySeconds.store(MinExpiry, std::memory_order_relaxed);
		GConfig->GetString(ConfigSection, u"AccountPortalURLLocaleSuffix", AccountPortalURLLocaleSuffix, GSdkIniName);
	}
	if (Tracker)
	{
		Tracker->LoadConfig(FString(ConfigSection));
	}
}

const FHttpRequestRetrySettings& FAuthClient::GetHttpRetrySettings(const FString& ServiceName) const
{
	if (ServiceName == DeveloperFlowServiceName)
	{
		// Built once and never destroyed: requests of any platform may copy it until the process
		// ends. A developer login that fails must fail at once rather than hammer a local tool.
		static const FHttpRequestRetrySettings* const NoRetry = [] {
			FHttpRequestRetrySettings* Settings = new FHttpRequestRetrySettings();
			Settings->RetryLimit = 0u;
			return Settings;
		}();
		return *NoRetry;
	}
	return GetHttpRetrySettings();
}

int32 FAuthClient::GetLoggedInAccountsCount() const
{
	return LoggedInAccounts.Num();
}

QNV_ZelkAccountId FAuthClient::GetLoggedInAccountByIndex(int32 Index) const
{
	const TArray<QNV_ZelkAccountId> Accounts = GetAccounts();
	if (Index < 0 || Index >= Accounts.Num())
	{
		return nullptr;
	}
	return Accounts[Index];
}

int32 FAuthClient::GetLoginStatus(QNV_ZelkAccountId LocalUserId) const
{
	const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(LocalUserId);
	if (!Record)
	{
		return NotLoggedIn;
	}
	switch (Record->State)
	{
	case EUserAuthState::Valid:
	case EUserAuthState::Verify_InProgress:
	case EUserAuthState::Refresh_InProgress:
		return LoggedIn;
	default:
		return NotLoggedIn;
	}
}

QNV_EResult FAuthClient::CopyUserAuthToken(const QNV_Auth_CopyUserAuthTokenOptions& Options, QNV_ZelkAccountId LocalUserId,
	QNV_Auth_Token** OutUserAuthToken) const
{
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, u"QNV_Auth_CopyUserAuthToken", Options.ApiVersion);
		return QNV_IncompatibleVersion;
	}
	if (!OutUserAuthToken)
	{
		return QNV_InvalidParameters;
	}
	*OutUserAuthToken = nullptr;
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	TStrongPtr<FTrackedUserAuth> Record;
	if (Tracker)
	{
		Record = Pinned && Pinned->IsServer() ? Tracker->GetServerUserAuth(LocalUserId) : Tracker->GetUserAuth(LocalUserId);
	}
	if (!Record || Record->Token.AccessToken.IsEmpty() || !(Record->AccessSecondsLeft > 0.0))
	{
		return QNV_NotFound;
	}
	QNV_Auth_Token* Token = NewUserAuthTokenCopy(*Record);
	if (!Token)
	{
		return QNV_UnexpectedError;
	}
	*OutUserAuthToken = Token;
	return QNV_Success;
}

QNV_EResult FAuthClient::GetSelectedAccountId(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId* OutSelectedAccountId) const
{
	if (!OutSelectedAccountId)
	{
		return QNV_InvalidParameters;
	}
	*OutSelectedAccountId = nullptr;
	const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(LocalUserId);
	if (!Record)
	{
		return QNV_InvalidUser;
	}
	*OutSelectedAccountId = Record->SelectedAccountId;
	return QNV_Success;
}

uint32 FAuthClient::GetMergedAccountsCount(QNV_ZelkAccountId LocalUserId) const
{
	const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(LocalUserId);
	return Record ? static_cast<uint32>(Record->MergedAccountIds.Num()) : 0u;
}

QNV_ZelkAccountId FAuthClient::GetMergedAccountByIndex(QNV_ZelkAccountId LocalUserId, uint32 Index) const
{
	const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(LocalUserId);
	if (!Record || Index >= static_cast<uint32>(Record->MergedAccountIds.Num()))
	{
		return nullptr;
	}
	return Record->MergedAccountIds[static_cast<int32>(Index)];
}

void FAuthClient::Logout(const QNV_Auth_LogoutOptions& Options, void* ClientData, QNV_Auth_OnLogoutCallback Completion)
{
	const auto CompleteNow = [&](QNV_EResult Result) {
		QNV_Auth_LogoutCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = Options.LocalUserId;
		Completion(&Info);
	};
	const TCHAR* const ApiName = u"QNV_Auth_Logout";
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, ApiName, Options.ApiVersion);
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Auth, GetName(), FString(ApiName), EApiUsageKind::InvalidUsage);
		CompleteNow(QNV_IncompatibleVersion);
		return;
	}
	const QNV_ZelkAccountId AccountId = Options.LocalUserId;
	if (!LoggedInAccounts.Find(AccountId))
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Auth, GetName(), FString(ApiName), EApiUsageKind::InvalidUsage);
		CompleteNow(QNV_InvalidUser);
		return;
	}
	const int32 Previous = GetLoginStatus(AccountId);
	LogoutAccount(AccountId, [WeakSelf = Self, AccountId, Previous, Completion, ClientData]() {
		const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
		if (!Client)
		{
			return;
		}
		if (Client->Tracker)
		{
			Client->Tracker->KillAuthByAccountId(AccountId, [](const FAuthFlagResult&) {});
		}
		RecordApiUsageWithPlatform(Client->GetPlatform(), EApiUsageOwner::Auth, Client->GetName(), FString(u"QNV_Auth_Logout"), EApiUsageKind::Success);
		Client->FinishLogout(AccountId, Previous, [Completion, ClientData, AccountId]() {
			QNV_Auth_LogoutCallbackInfo Info{};
			Info.ResultCode = QNV_Success;
			Info.ClientData = ClientData;
			Info.LocalUserId = AccountId;
			Completion(&Info);
		});
	});
}

void FAuthClient::LogoutAccount(QNV_ZelkAccountId AccountId, TCallable<void()>&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> Presence = Pinned ? Pinned->GetPresence() : TStrongPtr<IComponent>();
	if (IPresenceComponent* PresenceClient = dynamic_cast<IPresenceComponent*>(Presence.Get()))
	{
		// The logout goes on whatever the deletion answered.
		PresenceClient->SetPresenceOfflineOnLogout(AccountId, [Completion = std::move(Completion)](QNV_EResult) { Completion.Invoke(); });
		return;
	}
	// A platform without a presence module has no presence to end.
	Completion.Invoke();
}

void FAuthClient::FinishLogout(QNV_ZelkAccountId AccountId, int32 Previous, TCallable<void()>&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [WeakSelf = Self, AccountId, Previous, Completion = std::move(Completion)]() {
		const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
		if (!Client)
		{
			return;
		}
		// An account that already left (a second failure report, a second logout) is not reported
		// as logged out again.
		const bool bWasLoggedIn = Client->LoggedInAccounts.Remove(AccountId);
		if (bWasLoggedIn && Previous != NotLoggedIn)
		{
			Client->NotifyLoginStatusChanged(AccountId, Previous, NotLoggedIn);
		}
		if (Client->bShutDown)
		{
			return;
		}
		Completion.Invoke();
	});
}

void FAuthClient::NotifyLoginStatusChanged(QNV_ZelkAccountId AccountId, int32 Previous, int32 Current)
{
	// The registry calls copies of the entries taken before the first call, in id order.
	LoginStatusListeners.Broadcast(AccountId, Previous, Current);
}

uint64 FAuthClient::AddNotifyLoginStatusChanged(const QNV_Auth_AddNotifyLoginStatusChangedOptions& Options, void* ClientData,
	QNV_Auth_OnLoginStatusChangedCallback Notification)
{
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, u"QNV_Auth_AddNotifyLoginStatusChanged", Options.ApiVersion);
		return 0;
	}
	return LoginStatusListeners.Add([ClientData, Notification](QNV_ZelkAccountId AccountId, int32 Previous, int32 Current) {
		QNV_Auth_LoginStatusChangedCallbackInfo Info{};
		Info.ClientData = ClientData;
		Info.LocalUserId = AccountId;
		Info.PrevStatus = static_cast<QNV_ELoginStatus>(Previous);
		Info.CurrentStatus = static_cast<QNV_ELoginStatus>(Current);
		Notification(&Info);
	});
}

void FAuthClient::RemoveNotifyLoginStatusChanged(uint64 Id)
{
	LoginStatusListeners.Remove(Id);
}

FNotificationId FAuthClient::AddLoginStatusChangedListener(FAuthLoginStatusChanged&& Listener)
{
	return LoginStatusListeners.Add(std::move(Listener));
}

FNotificationId FAuthClient::AddUserAuthRefreshedListener(FUserAuthListener&& Listener)
{
	return Tracker ? Tracker->AddUserAuthRefreshedListener(std::move(Listener)) : 0;
}

void FAuthClient::RemoveUserAuthRefreshedListener(FNotificationId* Id)
{
	if (Tracker)
	{
		Tracker->RemoveUserAuthRefreshedListener(Id);
	}
	else if (Id)
	{
		*Id = 0;
	}
}

TStrongPtr<FTrackedUserAuth> FAuthClient::GetUserAuth(QNV_ZelkAccountId AccountId) const
{
	return Tracker ? Tracker->GetUserAuth(AccountId) : TStrongPtr<FTrackedUserAuth>();
}

TStrongPtr<FLoggedInAccount> FAuthClient::FindLoggedInAccount(QNV_ZelkAccountId AccountId) const
{
	return LoggedInAccounts.FindCopy(AccountId);
}

QNV_ZelkAccountId FAuthClient::FindAccountIdByAccessToken(const FString& AccessToken) const
{
	for (const auto& Entry : LoggedInAccounts)
	{
		const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(Entry.Key);
		// FString equality ignores ASCII case, as the accounts service's tokens allow: they differ
		// in far more than case. Two empty texts are equal.
		if (Record && Record->Token.AccessToken == AccessToken)
		{
			return Entry.Key;
		}
	}
	return nullptr;
}

QNV_ZelkAccountId FAuthClient::FindAccountIdByIdToken(const FString& IdToken) const
{
	return Tracker ? Tracker->FindAccountIdByIdToken(IdToken) : nullptr;
}

void FAuthClient::RefreshUserAuth(const TStrongPtr<FTrackedUserAuth>& Record)
{
	if (Tracker && Record)
	{
		Tracker->RefreshAuth(Record, [](const FUserAuthResult&) {});
	}
}

FString FAuthClient::GetClientBasicAuthorization() const
{
	return Tracker ? Tracker->GetClientBasicAuthorization() : FString();
}

bool FAuthClient::HasScopes(QNV_ZelkAccountId AccountId, const int32* Flags) const
{
	return Tracker && Tracker->HasScopes(AccountId, Flags);
}

TStrongPtr<FContinuanceToken> FAuthClient::FindContinuanceToken(QNV_ContinuanceToken Handle) const
{
	for (const TStrongPtr<FContinuanceToken>& Token : ContinuanceTokens)
	{
		if (!Token->bConsumed && static_cast<const void*>(Token.Get()) == static_cast<const void*>(Handle))
		{
			return Token;
		}
	}
	return TStrongPtr<FContinuanceToken>();
}

bool FAuthClient::FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText) const
{
	const TStrongPtr<FContinuanceToken> Token = FindContinuanceToken(Handle);
	if (!Token)
	{
		return false;
	}
	OutText = Token->Token;
	return true;
}

TMaybe<FUserAuthRecord> FAuthClient::FindUserAuthRecord(QNV_ZelkAccountId AccountId) const
{
	const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(AccountId);
	if (!Record)
	{
		return TMaybe<FUserAuthRecord>();
	}
	// The token is built in place: assigning it into an unset member makes GCC's flow analysis
	// believe the member's old text is read.
	FUserAuthRecord Result{.Token = FAuthTokenRecord{TaskManagerTokenState(Record->State), Record->Token.AccessToken, Record->AccessSecondsLeft},
		.Locale = FString(),
		.Country = FString(),
		.LoginStatus = 0,
		.AccountInfo = FUserAccountInfo()};
	if (const TStrongPtr<FLoggedInAccount> Account = FindLoggedInAccount(AccountId))
	{
		const FUserAccountInfo& Info = Account->AccountInfo;
		Result.Locale = Info.PreferredLanguage.HasValue() ? Info.PreferredLanguage.Get() : FString();
		Result.Country = Info.Country.HasValue() ? Info.Country.Get() : FString();
		Result.AccountInfo = Info;
	}
	Result.LoginStatus = GetLoginStatus(AccountId);
	return Result;
}

bool FAuthClient::FindUserToken(QNV_ZelkAccountId AccountId, FUserTokenView& OutToken) const
{
	const TStrongPtr<FTrackedUserAuth> Record = GetUserAuth(AccountId);
	if (!Record)
	{
		return false;
	}
	// The tracker keeps the record alive after this pointer goes: it leaves only when the account
	// logs out, which runs on the ticking thread too.
	OutToken = FUserTokenView{TaskManagerTokenState(Record->State), &Record->Token.AccessToken, Record->AccessSecondsLeft};
	return true;
}

void FAuthClient::RefreshUserToken(QNV_ZelkAccountId AccountId)
{
	RefreshUserAuth(GetUserAuth(AccountId));
}

TArray<QNV_ZelkAccountId> FAuthClient::GetAccounts() const
{
	TArray<QNV_ZelkAccountId> Accounts;
	Accounts.Reserve(LoggedInAccounts.Num());
	for (const auto& Entry : LoggedInAccounts)
	{
		Accounts.Add(Entry.Key);
	}
	return Accounts;
}

bool FAuthClient::HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const
{
	const int32 Flags = static_cast<int32>(Scopes);
	return HasScopes(AccountId, &Flags);
}

QNV_EResult ValidateLoggedInZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, QNV_ZelkAccountId AccountId)
{
	if (!IsValidZelkAccountId(AccountId))
	{
		return QNV_InvalidUser;
	}
	const TStrongPtr<IComponent> Component = Platform ? Platform->GetAuth() : TStrongPtr<IComponent>();
	const FAuthClient* Auth = dynamic_cast<const FAuthClient*>(Component.Get());
	if (!Auth || !Auth->FindLoggedInAccount(AccountId))
	{
		return QNV_InvalidUser;
	}
	if (Auth->GetLoginStatus(AccountId) == FAuthClient::NotLoggedIn)
	{
		return QNV_InvalidAuth;
	}
	return QNV_Success;
}
} // namespace Zelk::Farlink
