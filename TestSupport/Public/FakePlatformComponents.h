// Fakes of the components the platform frame talks to directly, and a factory that builds them in
// place of the default ones: an Auth whose account records (token state 1 to 5, lifetime, what a
// refresh does) the test sets, a Connect with its client-auth record, product-user records, cached
// external accounts and scripted mapping answers, an analytics component that records every event,
// a P2P component that records the logins replayed to it, a service "TestService" whose base URL
// comes from the configuration section of that name, and an injectable clock. Header-only: the
// platform's test programs include it with the platform's headers. Ticking thread only, except
// FFakeClock.
#pragma once

#include "Analytics/EventAttribute.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ComponentFactory.h"
#include "Platform/StubComponents.h"
#include "Platform/ZelkGamesPlatform.h"
#include "SDKConfig/SDKConfigClient.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PlatformFakes
{
using namespace Zelk::Farlink;

// A monotonic clock the test moves by hand; install FFakeClock::Read with the platform's SetClock.
struct FFakeClock
{
	static inline std::atomic<double> Seconds{1000.0};
	static double Read() { return Seconds.load(); }
	static void Advance(double By) { Seconds.store(Seconds.load() + By); }
	// A clock that moves by Step at every reading: a wait the code bounds by its clock ends after a
	// known number of readings, and how long it waited is read back from Seconds, the same on a
	// loaded machine as on an idle one.
	static inline std::atomic<double> Step{0.001};
	static double ReadAndStep() { return Seconds.fetch_add(Step.load()) + Step.load(); }
};

class FFakeAuthClient final : public THttpComponentCommon<IAuthComponent>
{
public:
	FFakeAuthClient()
	{
		AddService(u"AccountsZelkId", u"AccountsZelkId");
		AddService(u"OAuth", u"AccountsZelkId");
	}
	FString GetName() const override { return FString(u"AuthClient"); }
	FNotificationId AddLoginStatusChangedListener(FAuthLoginStatusChanged&& Listener) override { return Notify.Add(std::move(Listener)); }
	void RemoveLoginStatusChangedListener(FNotificationId Id) override { Notify.Remove(Id); }
	// Every account's token grants GrantedScopes (none unless the test sets them).
	bool HasAuthScopes(QNV_ZelkAccountId, uint32 Scopes) const override { return Scopes != 0 && (GrantedScopes & Scopes) == Scopes; }

	TMaybe<FUserAuthRecord> FindUserAuthRecord(QNV_ZelkAccountId AccountId) const override
	{
		const FUserAuthRecord* Record = Records.Find(AccountId);
		return Record ? TMaybe<FUserAuthRecord>(*Record) : TMaybe<FUserAuthRecord>();
	}
	bool FindUserToken(QNV_ZelkAccountId AccountId, FUserTokenView& OutToken) const override
	{
		const FUserAuthRecord* Record = Records.Find(AccountId);
		if (!Record)
		{
			return false;
		}
		OutToken = Record->Token.HasValue()
			? FUserTokenView{Record->Token.Get().State, &Record->Token.Get().AccessToken, Record->Token.Get().RemainingLifetime}
			: FUserTokenView();
		return true;
	}
	void RefreshUserToken(QNV_ZelkAccountId AccountId) override
	{
		++RefreshCalls;
		FUserAuthRecord* Record = Records.Find(AccountId);
		if (Record && Record->Token.HasValue())
		{
			Record->Token.Get().State = StateAfterRefresh;
		}
	}
	TArray<QNV_ZelkAccountId> GetAccounts() const override { return Accounts; }

	// Adds or replaces the account's record; a state of 0 leaves the account without a token.
	void SetAccount(QNV_ZelkAccountId AccountId, int32 TokenState, const char16_t* AccessToken = u"user-token",
		double RemainingLifetime = 3600.0)
	{
		FUserAuthRecord Record;
		if (TokenState != 0)
		{
			Record.Token = FAuthTokenRecord{TokenState, FString(AccessToken), RemainingLifetime};
		}
		Record.LoginStatus = 2;
		if (!Records.Find(AccountId))
		{
			Accounts.Add(AccountId);
		}
		Records.Put(AccountId, Record);
	}
	FUserAuthRecord* Find(QNV_ZelkAccountId AccountId) { return Records.Find(AccountId); }
	// Tells the login listeners, as a real login or logout would.
	void BroadcastLoginStatus(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
	{
		Notify.Broadcast(AccountId, Previous, Current);
	}

	int32 RefreshCalls = 0;
	uint32 GrantedScopes = 0;
	// The token state a refresh leaves (2: being refreshed).
	int32 StateAfterRefresh = 2;

private:
	THashMap<QNV_ZelkAccountId, FUserAuthRecord> Records;
	TArray<QNV_ZelkAccountId> Accounts;
	FNotifyRegistry<QNV_ZelkAccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue> Notify;
};

class FFakeConnectClient final : public THttpComponentCommon<IConnectComponent>
{
public:
	FFakeConnectClient()
	{
		AddService(u"QNVAuth", u"QNVAuth");
	}
	FString GetName() const override { return FString(u"ConnectClient"); }
	FNotificationId AddLoginStatusListener(FConnectLoginStatusChanged&& Handler) override { return Notify.Add(std::move(Handler)); }
	void RemoveLoginStatusListener(FNotificationId Id) override { Notify.Remove(Id); }

	TStrongPtr<FConnectAuthToken> GetClientAuthToken() const override { return ClientAuth; }
	TStrongPtr<FConnectUserAuthToken> FindLoggedInUser(QNV_ProductUserId UserId) const override
	{
		const FFakeUser* User = Users.Find(UserId);
		return User ? User->Record : TStrongPtr<FConnectUserAuthToken>();
	}
	QNV_ELoginStatusValue GetLoginStatus(QNV_ProductUserId UserId) const override
	{
		const FFakeUser* User = Users.Find(UserId);
		return User ? User->LoginStatus : 0;
	}
	TArray<QNV_ProductUserId> GetProductUsers() const override { return UserOrder; }

	// The client token in that state with that access token and an hour left.
	void SetClientAuthToken(EConnectTokenState State, const FString& AccessToken)
	{
		ClientAuth->State = State;
		ClientAuth->Fields.AccessToken = AccessToken;
		ClientAuth->SecondsRemaining = 3600.0;
	}
	// The client-token listeners hear only what BroadcastClientAuth tells them, at once.
	FNotificationId AddClientAuthListener(TCallable<void(QNV_EResult)>&& Listener) override
	{
		return ClientAuthNotify.Add(std::move(Listener));
	}
	bool RemoveClientAuthListener(FNotificationId* Id) override
	{
		if (!Id || *Id == 0)
		{
			return false;
		}
		ClientAuthNotify.Remove(*Id);
		*Id = 0;
		return true;
	}
	// Tells the client-token listeners, as the real client does when it obtains or fails to obtain
	// its token.
	void BroadcastClientAuth(QNV_EResult Result) { ClientAuthNotify.Broadcast(Result); }
	// The login status is the fake's word for it, whatever the token says.
	void SetProductUser(QNV_ProductUserId UserId, const char16_t* AccessToken, double RemainingLifetime, int32 LoginStatus = 2)
	{
		if (!Users.Find(UserId))
		{
			UserOrder.Add(UserId);
		}
		TStrongPtr<FConnectUserAuthToken> Record = MakeStrong<FConnectUserAuthToken>();
		Record->Fields.AccessToken = FString(AccessToken);
		Record->SecondsRemaining = RemainingLifetime;
		Record->ProductUserId = UserId;
		Record->State = LoginStatus == 2 ? EConnectTokenState::Valid : EConnectTokenState::Expired;
		Users.Put(UserId, FFakeUser{Record, LoginStatus});
	}

	// Tells the login listeners, as a real login or logout would.
	void BroadcastLoginStatus(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
	{
		Notify.Broadcast(UserId, Previous, Current);
	}

	// The first product user set with login status 2.
	QNV_ProductUserId GetFirstLoggedInUser() const override
	{
		for (QNV_ProductUserId UserId : UserOrder)
		{
			const FFakeUser* User = Users.Find(UserId);
			if (User && User->LoginStatus == 2)
			{
				return UserId;
			}
		}
		return nullptr;
	}
	void GetProductUserExternalAccountIdPrivate(FString& OutAccountId, int32 ExternalAccountType, QNV_ProductUserId UserId) const override
	{
		++CacheLookups;
		OutAccountId = FString();
		for (const FCachedExternalAccount& Entry : CachedExternalAccounts)
		{
			if (Entry.UserId == UserId && Entry.Type == ExternalAccountType)
			{
				OutAccountId = Entry.AccountId;
			}
		}
	}
	void SetCachedExternalAccount(QNV_ProductUserId UserId, int32 Type, const char16_t* AccountId)
	{
		CachedExternalAccounts.push_back(FCachedExternalAccount{UserId, Type, FString(AccountId)});
	}

	// The mapping lookups: each is recorded and stays open until the test's scripted answers reach
	// it. Every tick hands the scripted answers, in order, to the oldest open lookup; an answer that
	// is not final (19, 1020, 1060) leaves it open.
	struct FMappingLookup
	{
		QNV_ProductUserId LocalUserId = nullptr;
		int32 ExternalAccountType = -1;
		// The target product user's text, or the external account id asked about.
		FString Target;
		FProductUserIdMappingHandler ProductUserIdHandler;
		FExternalAccountMappingHandler ExternalAccountHandler;
	};
	struct FMappingAnswer
	{
		QNV_EResult Result = QNV_Success;
		// For a product-user lookup.
		FString ExternalAccountId;
		// For an external-account lookup.
		QNV_ProductUserId ProductUserId = nullptr;
	};
	void ResolveProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, QNV_ProductUserId TargetUserId,
		FProductUserIdMappingHandler&& Handler) override
	{
		Lookups.push_back(std::make_shared<FMappingLookup>(
			FMappingLookup{LocalUserId, ExternalAccountType, ProductUserIdToString(TargetUserId), std::move(Handler), {}}));
		OpenLookups.push_back(Lookups.back());
	}
	void ResolveExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, const FString& ExternalAccountId,
		FExternalAccountMappingHandler&& Handler) override
	{
		Lookups.push_back(std::make_shared<FMappingLookup>(FMappingLookup{LocalUserId, ExternalAccountType, ExternalAccountId, {}, std::move(Handler)}));
		OpenLookups.push_back(Lookups.back());
	}
	void Tick(float) override
	{
		while (!ScriptedAnswers.empty() && !OpenLookups.empty())
		{
			const FMappingAnswer Answer = ScriptedAnswers.front();
			ScriptedAnswers.erase(ScriptedAnswers.begin());
			// Held while its handler runs: the handler may start another lookup.
			const std::shared_ptr<FMappingLookup> Lookup = OpenLookups.front();
			const bool bFinal = Answer.Result != QNV_OperationWillRetry && Answer.Result != QNV_Auth_PinGrantCode
				&& Answer.Result != QNV_Auth_MFARequired;
			if (bFinal)
			{
				OpenLookups.erase(OpenLookups.begin());
			}
			if (Lookup->ProductUserIdHandler.IsSet())
			{
				Lookup->ProductUserIdHandler.Invoke(Answer.Result, Answer.ExternalAccountId);
			}
			else if (Lookup->ExternalAccountHandler.IsSet())
			{
				Lookup->ExternalAccountHandler.Invoke(Answer.Result, Answer.ProductUserId);
			}
		}
	}

	TStrongPtr<FConnectAuthToken> ClientAuth = MakeStrong<FConnectAuthToken>();
	// Every mapping lookup asked for, in order.
	std::vector<std::shared_ptr<FMappingLookup>> Lookups;
	std::vector<FMappingAnswer> ScriptedAnswers;
	mutable int32 CacheLookups = 0;

private:
	struct FCachedExternalAccount
	{
		QNV_ProductUserId UserId = nullptr;
		int32 Type = 0;
		FString AccountId;
	};
	std::vector<FCachedExternalAccount> CachedExternalAccounts;
	std::vector<std::shared_ptr<FMappingLookup>> OpenLookups;
	struct FFakeUser
	{
		TStrongPtr<FConnectUserAuthToken> Record;
		int32 LoginStatus = 0;
	};
	THashMap<QNV_ProductUserId, FFakeUser> Users;
	TArray<QNV_ProductUserId> UserOrder;
	FNotifyRegistry<QNV_ProductUserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue> Notify;
	FNotifyRegistry<QNV_EResult> ClientAuthNotify;
};

class FRecordingAnalytics final : public IAnalyticsComponent
{
public:
	struct FEvent
	{
		FString Name;
		TArray<FEventAttribute> Attributes;
		bool bCanExpire = false;
		int32 Routes = 0;
	};

	FString GetName() const override { return FString(u"SDKAnalytics"); }
	void RecordEvent(const FString& EventName, const TArray<FEventAttribute>& Attributes, bool bCanExpire, int32 Routes) override
	{
		if (OnRecord)
		{
			OnRecord();
		}
		// After the hook: what the caller's attributes say once it returns.
		Events.push_back(FEvent{EventName, Attributes, bCanExpire, Routes});
	}
	// Ticks the registered sinks as the analytics client would (usage-metric windows).
	void TickSinks(float DeltaSeconds) { TickProviders(DeltaSeconds); }

	std::vector<FEvent> Events;
	// Runs inside each RecordEvent, before the event is recorded.
	std::function<void()> OnRecord;
};

// The friends component with the block-list answers the test scripts, per target account; a
// target without an answer gets Default. Counts the questions. Statuses answer the friendship
// status the same way; no nickname is known.
class FScriptedFriendsClient final : public THttpComponentCommon<IFriendsComponent>
{
public:
	FScriptedFriendsClient() { AddService(u"Friend", u"FriendZelkId"); }
	FString GetName() const override { return FString(u"FriendClient"); }
	TMaybe<bool> IsBlocked(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId) const override
	{
		Questions.push_back({LocalAccountId, TargetAccountId});
		const TMaybe<bool>* Answer = Answers.Find(TargetAccountId);
		return Answer ? *Answer : Default;
	}
	QNV_EFriendshipStatus GetFriendshipStatus(QNV_ZelkAccountId, QNV_ZelkAccountId TargetAccountId) const override
	{
		const QNV_EFriendshipStatus* Status = Statuses.Find(TargetAccountId);
		return Status ? *Status : QNV_FS_NotFriends;
	}
	void FillFriendNickname(QNV_ZelkAccountId, QNV_ZelkAccountId, const char*&) const override {}

	THashMap<QNV_ZelkAccountId, TMaybe<bool>> Answers;
	// The friendship status per target account; NotFriends for the others.
	THashMap<QNV_ZelkAccountId, QNV_EFriendshipStatus> Statuses;
	TMaybe<bool> Default;
	mutable std::vector<std::pair<QNV_ZelkAccountId, QNV_ZelkAccountId>> Questions;
};

// Records the login replays it receives; refuses Init when asked to.
class FFakeP2PClient final : public IComponent
{
public:
	explicit FFakeP2PClient(bool bInFailInit)
		: bFailInit(bInFailInit)
	{
	}
	FString GetName() const override { return FString(u"P2PClient"); }
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override
	{
		IComponent::Init(InPlatform);
		return !bFailInit;
	}
	void Shutdown() override { ++ShutdownCalls; }
	void Tick(float) override
	{
		if (OnTick)
		{
			OnTick();
		}
	}
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override
	{
		AuthReplays.push_back({AccountId, Previous, Current});
	}
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override
	{
		ConnectReplays.push_back({UserId, Previous, Current});
	}

	struct FAuthReplay
	{
		QNV_ZelkAccountId Account;
		int32 Previous;
		int32 Current;
	};
	struct FConnectReplay
	{
		QNV_ProductUserId User;
		int32 Previous;
		int32 Current;
	};
	std::vector<FAuthReplay> AuthReplays;
	std::vector<FConnectReplay> ConnectReplays;
	int32 ShutdownCalls = 0;
	// Run by every Tick of the component (a test's code inside a component's tick).
	std::function<void()> OnTick;

private:
	bool bFailInit;
};

// The SDK configuration as if the product's document had been applied and the next fetch were a
// day off: a platform without a backend runs its tasks at once and fetches nothing.
class FPreloadedSDKConfigClient final : public FSDKConfigClient
{
public:
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override
	{
		FSDKConfigClient::Init(InPlatform);
		SetConfigState(EConfigState::ProductApplied);
		SetUpdateSchedule(86400.0f);
		return true;
	}
};

// What a test asks of the fake factory, shared with the test after the platform owns the factory.
struct FFakeFactorySettings
{
	// Build the P2P fake; when false the factory builds no P2P component.
	bool bBuildP2P = true;
	bool bFailP2PInit = false;
	int32 P2PCreateCalls = 0;
	// The SDK configuration counts as loaded from the start and fetches nothing; tests against the
	// emulator turn this off and let the real client fetch.
	bool bPreloadedSdkConfig = true;
	// Build the recording analytics fake; when false the factory builds the library's own analytics
	// component, which drops the events (a benchmark counting the library's work does not want the
	// fake's copies of them).
	bool bRecordAnalytics = true;
	// Build FScriptedFriendsClient in place of the frame's friends stand-in.
	bool bScriptedFriends = false;
	// When set, builds the product-user messaging component in place of the library's own.
	std::function<TStrongPtr<IComponent>()> MakeConnectMessaging;
};

// The default factory with the fakes above in place of Auth, Connect and Analytics, a P2P fake, the
// service "TestService" (configuration "TestService") on the Sanitizer component and, unless told
// otherwise, the preloaded SDK configuration.
class FFakeComponentFactory final : public IComponentFactory
{
public:
	explicit FFakeComponentFactory(std::shared_ptr<FFakeFactorySettings> InSettings = std::make_shared<FFakeFactorySettings>())
		: Settings(std::move(InSettings))
	{
	}

	bool CreateAuth(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override { return Make<FFakeAuthClient>(Out); }
	bool CreateConnect(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		return Make<FFakeConnectClient>(Out);
	}
	bool CreateAnalytics(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override
	{
		return Settings->bRecordAnalytics ? Make<FRecordingAnalytics>(Out) : IComponentFactory::CreateAnalytics(Platform, Out);
	}
	bool CreateFriend(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override
	{
		return Settings->bScriptedFriends ? Make<FScriptedFriendsClient>(Out) : IComponentFactory::CreateFriend(Platform, Out);
	}
	bool CreateConnectMessaging(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override
	{
		if (!Settings->MakeConnectMessaging)
		{
			return IComponentFactory::CreateConnectMessaging(Platform, Out);
		}
		Out = Settings->MakeConnectMessaging();
		Out->SetSelf(Out);
		return true;
	}
	bool CreateP2P(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		++Settings->P2PCreateCalls;
		if (!Settings->bBuildP2P)
		{
			return false;
		}
		TStrongPtr<FFakeP2PClient> P2P = MakeStrong<FFakeP2PClient>(Settings->bFailP2PInit);
		Out = P2P;
		Out->SetSelf(Out);
		return true;
	}
	bool CreateSDKConfig(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override
	{
		if (!Settings->bPreloadedSdkConfig)
		{
			return IComponentFactory::CreateSDKConfig(Platform, Out);
		}
		return Make<FPreloadedSDKConfigClient>(Out);
	}
	bool CreateSanitizer(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		TStrongPtr<FServiceStubComponent> Sanitizer = MakeStrong<FServiceStubComponent>(u"SanitizerClient");
		Sanitizer->AddService(u"Sanitizer", u"Sanitizer");
		Sanitizer->AddService(u"TestService", u"TestService");
		Out = Sanitizer;
		Out->SetSelf(Out);
		return true;
	}

private:
	template <typename TComponent>
	static bool Make(TStrongPtr<IComponent>& Out)
	{
		TStrongPtr<TComponent> Component = MakeStrong<TComponent>();
		Out = Component;
		Out->SetSelf(Out);
		return true;
	}

	std::shared_ptr<FFakeFactorySettings> Settings;
};

template <typename TComponent>
TComponent* ComponentAs(const TStrongPtr<IComponent>& Component)
{
	return dynamic_cast<TComponent*>(Component.Get());
}
} // namespace PlatformFakes
