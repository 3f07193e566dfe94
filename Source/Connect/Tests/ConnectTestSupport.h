// Shared pieces of the Connect component's tests: a Connect component whose grants wait for the
// test (the client's and the logins' are recorded, and the test answers them through the
// component's completion paths), a factory that builds it beside a fake Auth, and a platform that
// the test drives by hand: the component's Tick with chosen seconds, the platform's Tick (on a
// clock that does not move) to run what was posted.
#pragma once

#include "ConnectClient.h"
#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ConnectTest
{
using namespace Zelk::Farlink;

class FTestConnectClient final : public FConnectClient
{
public:
	struct FLoginGrant
	{
		uint8 ExternalAuthType = 0;
		std::string Token;
		TMaybe<FString> DisplayName;
		FLoginContext Context;
	};

	bool HasPlatformConfig() const override { return bConfigured; }
	void SubmitClientAuthGrant() override { ++ClientGrants; }
	void SubmitLoginGrant(uint8 ExternalAuthType, const FString& Token, const TMaybe<FString>& DisplayName, FLoginContext&& Context) override
	{
		LoginGrants.push_back(FLoginGrant{ExternalAuthType, Utf8Of(Token), DisplayName, std::move(Context)});
	}

	// The client grant's answer: a token with that life ("expires_in"), or a failure.
	void AnswerClientGrant(int32 ExpiresIn, const char16_t* AccessToken = u"client-token")
	{
		QNVAuth::Schema::FQnvTokenResponse Answer;
		Answer.AccessToken = FString(AccessToken);
		Answer.ExpiresIn = ExpiresIn;
		TStrongPtr<FConnectAuthToken> Record = MakeStrong<FConnectAuthToken>();
		FillConnectAuthToken(*Record, Answer);
		OnClientAuthComplete(FClientAuthResult(Record));
	}
	void FailClientGrant(QNV_EResult Code) { OnClientAuthComplete(FClientAuthResult(Code)); }

	void CompleteLogin(size_t Index, const FConnectLoginResult& Result) { OnLoginComplete(LoginGrants.at(Index).Context, Result); }
	// The login's answer: a token of that product user with that life.
	void AnswerLogin(size_t Index, const char16_t* ProductUser, int32 ExpiresIn)
	{
		TStrongPtr<FConnectUserAuthToken> Record = MakeStrong<FConnectUserAuthToken>();
		QNVAuth::Schema::FQnvTokenResponse Answer;
		Answer.AccessToken = FString(u"user-token-") + FString(ProductUser);
		Answer.ExpiresIn = ExpiresIn;
		Answer.ProductUserId = TMaybe<FString>(FString(ProductUser));
		FillConnectAuthToken(*Record, Answer);
		Record->ProductUserId = ProductUserIdFromString(FString(ProductUser));
		OnLoginComplete(LoginGrants.at(Index).Context, FConnectLoginResult(Record));
	}

	// The platform's fan-out reaches this component too.
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override
	{
		if (HookLog)
		{
			HookLog->push_back("component " + Utf8Of(ProductUserIdToString(UserId)) + " " + std::to_string(Previous) + "->"
				+ std::to_string(Current));
		}
	}

	std::vector<std::string>* HookLog = nullptr;
	bool bConfigured = true;
	int32 ClientGrants = 0;
	std::vector<FLoginGrant> LoginGrants;

	// The mapping searches and the key fetch, kept for the test to answer through their completions
	// (as the task manager's completion queue would call them).
	struct FAccountSearch
	{
		QNV_ProductUserId LocalUserId = nullptr;
		FQNVAuthSearchAccountsRequest Operation;
		FSearchAccountsCompletion Completion;
	};
	struct FProductUserSearch
	{
		QNV_ProductUserId LocalUserId = nullptr;
		bool bClientAuthorised = false;
		FQNVAuthSearchProductUsersV8Request Operation;
		FSearchProductUsersCompletion Completion;
	};
	void SubmitSearchAccounts(QNV_ProductUserId LocalUserId, FQNVAuthSearchAccountsRequest&& Operation,
		FSearchAccountsCompletion&& Completion) override
	{
		AccountSearches.push_back(FAccountSearch{LocalUserId, std::move(Operation), std::move(Completion)});
	}
	void SubmitSearchProductUsers(QNV_ProductUserId LocalUserId, bool bClientAuthorised, FQNVAuthSearchProductUsersV8Request&& Operation,
		FSearchProductUsersCompletion&& Completion) override
	{
		ProductUserSearches.push_back(FProductUserSearch{LocalUserId, bClientAuthorised, std::move(Operation), std::move(Completion)});
	}
	void SubmitFetchPublicKeys(FFetchPublicKeysCompletion&& Completion) override { KeyFetches.push_back(std::move(Completion)); }

	std::vector<FAccountSearch> AccountSearches;
	std::vector<FProductUserSearch> ProductUserSearches;
	std::vector<FFetchPublicKeysCompletion> KeyFetches;
};

// The default components, with FTestConnectClient as Connect and a fake Auth.
class FConnectTestFactory final : public IComponentFactory
{
public:
	bool CreateAuth(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<PlatformFakes::FFakeAuthClient>();
		Out->SetSelf(Out);
		return true;
	}
	bool CreateConnect(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FTestConnectClient>();
		Out->SetSelf(Out);
		return true;
	}
};

class FConnectPlatform
{
public:
	explicit FConnectPlatform(const char16_t* ConfigText = u"")
		: Config(*(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0.05\n") + FString(ConfigText)))
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<FConnectTestFactory>());
		if (Platform)
		{
			Platform->SetClock(&PlatformFakes::FFakeClock::Read);
		}
	}
	~FConnectPlatform()
	{
		if (Platform)
		{
			Platform->SetClock(nullptr);
			ReleasePlatform(Platform);
		}
	}
	FConnectPlatform(const FConnectPlatform&) = delete;
	FConnectPlatform& operator=(const FConnectPlatform&) = delete;

	FTestConnectClient& Connect() const { return *static_cast<FTestConnectClient*>(Platform->GetConnect().Get()); }
	QNV_HConnect Handle() const { return static_cast<QNV_HConnect>(Platform->GetConnectInterface()); }
	// Runs what was posted; the components tick by 0 seconds.
	void RunPosted() const
	{
		for (int32 Pass = 0; Pass < 3; ++Pass)
		{
			Platform->Tick();
		}
	}
	uint32 UsageCount(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Connect) : nullptr;
		return Metric ? Metric->Count(FString(u"ConnectClient"), FString(Api), Kind) : 0;
	}

	PlatformTest::FScopedTestConfig Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
};
} // namespace ConnectTest
