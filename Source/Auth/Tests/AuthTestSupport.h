// Shared pieces of the Auth tests: a tracker that records the refreshes and verifications its tick
// starts (their completions wait for the test), an Auth component that makes that tracker and lets
// a test log an account in by storing its record, a factory that builds that component into a
// platform, and records built from a few numbers.
#pragma once

#include "AuthClient.h"
#include "AuthenticationTracker.h"
#include "FakePlatformComponents.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Linux/WebAuthSession.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace AuthTest
{
using namespace Zelk::Farlink;

// A fresh user data directory for the test (the sandbox root, and so the persistent-login store,
// follows it), removed with the object, the previous one restored.
class FScopedDataHome
{
public:
	FScopedDataHome()
	{
		const char* Tmp = std::getenv("QNV_TEST_TMP");
		std::filesystem::create_directories(Tmp ? Tmp : "/tmp");
		std::string Template = std::string(Tmp ? Tmp : "/tmp") + "/data-home-XXXXXX";
		EXPECT_NE(mkdtemp(Template.data()), nullptr);
		Root = Template;
		const char* Previous = std::getenv("XDG_DATA_HOME");
		bHadPrevious = Previous != nullptr;
		PreviousRoot = Previous ? Previous : "";
		setenv("XDG_DATA_HOME", Root.c_str(), 1);
	}
	~FScopedDataHome()
	{
		if (bHadPrevious)
		{
			setenv("XDG_DATA_HOME", PreviousRoot.c_str(), 1);
		}
		else
		{
			unsetenv("XDG_DATA_HOME");
		}
		std::error_code Ignored;
		std::filesystem::remove_all(Root, Ignored);
	}
	FScopedDataHome(const FScopedDataHome&) = delete;
	FScopedDataHome& operator=(const FScopedDataHome&) = delete;

	std::string Root;

private:
	std::string PreviousRoot;
	bool bHadPrevious = false;
};

inline QNV_ZelkAccountId AccountId(const char16_t* Text)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	return ZelkAccountIdFromString(FString(Text));
}

// A token record as a grant would leave it: Valid, with the counters given. The access token's
// stated life ("expires_in") is LifeSeconds, two hours unless given: the countdown is partway
// through it.
inline FTrackedUserAuth MakeRecord(QNV_ZelkAccountId Account, double AccessSeconds, double RefreshSeconds = 0.0,
	double VerifySeconds = 60.0, int32 LifeSeconds = 7200)
{
	FTrackedUserAuth Record;
	Record.AccountId = Account;
	Record.State = EUserAuthState::Valid;
	Record.AccessSecondsLeft = AccessSeconds;
	Record.RefreshSecondsLeft = RefreshSeconds;
	Record.VerifySecondsLeft = VerifySeconds;
	Record.Token.AccessToken = FString(u"access-token-secret");
	Record.Token.AccountId = ZelkAccountIdToString(Account);
	Record.Token.ClientId = FString(u"client-id-1234");
	Record.Token.TokenType = FString(u"bearer");
	Record.Token.ExpiresIn = LifeSeconds;
	if (RefreshSeconds > 0.0)
	{
		Record.Token.RefreshToken = FString(u"refresh-token-secret");
		Record.Token.RefreshExpiresIn = static_cast<int32>(RefreshSeconds);
	}
	return Record;
}

// Records the refreshes and verifications it is asked for; their completions wait in the call
// until the test runs them. Revocations go to the tracker's own operation.
class FRecordingTracker : public FAuthenticationTracker
{
public:
	struct FCall
	{
		std::string Kind;
		TStrongPtr<FTrackedUserAuth> Record;
		FUserAuthResultCompletion Completion;
	};

	void RefreshAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion) override
	{
		Calls.push_back(FCall{"Refresh", Record, std::move(Completion)});
	}
	void VerifyAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion) override
	{
		Calls.push_back(FCall{"Verify", Record, std::move(Completion)});
	}

	// The kinds of the calls so far, each with the account's text ("Refresh:a").
	std::vector<std::string> CallNames() const
	{
		std::vector<std::string> Names;
		for (const FCall& Call : Calls)
		{
			Names.push_back(Call.Kind + ":" + Utf8Of(ZelkAccountIdToString(Call.Record->AccountId)));
		}
		return Names;
	}

	using FAuthenticationTracker::OnAuthorizationCode;
	using FAuthenticationTracker::OnMobileFlowReady;
	using FAuthenticationTracker::TickUserTokens;

	std::vector<FCall> Calls;
};

// The Auth component with a recording tracker, and a way in for accounts.
class FTestAuthClient : public FAuthClient
{
public:
	FRecordingTracker& Recording() const { return static_cast<FRecordingTracker&>(*GetTracker()); }

	// Stores the record through the tracker and logs its account in, as a login would.
	TStrongPtr<FTrackedUserAuth> LogIn(const FTrackedUserAuth& Record)
	{
		TStrongPtr<FTrackedUserAuth> Stored = GetTracker()->UpdateUserToken(Record);
		TStrongPtr<FLoggedInAccount> Account = MakeStrong<FLoggedInAccount>();
		Account->AccountId = Record.AccountId;
		Account->Auth = Stored;
		LoggedInAccounts.Put(Record.AccountId, Account);
		return Stored;
	}

	using FAuthClient::LaunchAccountPortalWithPlatformBrowser;

protected:
	TStrongPtr<FAuthenticationTracker> MakeTracker() const override { return MakeStrong<FRecordingTracker>(); }
};

// The default components, with FTestAuthClient as Auth.
class FAuthTestFactory final : public IComponentFactory
{
public:
	bool CreateAuth(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FTestAuthClient>();
		Out->SetSelf(Out);
		return true;
	}
};

// A released platform leaves the requests it still had in flight (the SDK configuration's fetch of
// an address that never resolves, in these tests) to the HTTP module, which outlives it: their
// failure was logged whenever the name lookup ended, on a loaded machine inside a later test, whose
// captured lines then held it. A fixture calls this after its release: the module is flushed as at
// its shutdown (the requests' owners are gone and told nothing), so that they end inside the test
// that left them. With "bAlwaysCancelRequestsOnFlush" in [HTTP] they are cancelled at once, and a
// cancel is not logged as a failure.
inline void EndRequestsLeftBehind()
{
	FHttpModule* Module = GetHttpModule();
	FHttpManager* Manager = Module ? Module->GetHttpManager() : nullptr;
	if (Manager && Manager->GetRequestCount() > 0)
	{
		Manager->Flush(/*bShuttingDown=*/true);
	}
}

// A platform with the test Auth component, in the configuration the test owns.
class FAuthPlatform
{
public:
	explicit FAuthPlatform(QNV_Platform_Options Options = ValidPlatformOptions())
	{
		AccountId(u"registry");
		Platform = PlatformTest::Create(Options, std::make_unique<FAuthTestFactory>());
		// Ticks move no counter unless the test advances the clock.
		if (Platform)
		{
			Platform->SetClock(&PlatformFakes::FFakeClock::Read);
		}
	}
	~FAuthPlatform()
	{
		if (Platform)
		{
			// The release waits for pending work by the clock: a real one, so that the wait ends.
			Platform->SetClock(nullptr);
			ReleasePlatform(Platform);
			EndRequestsLeftBehind();
		}
	}
	FAuthPlatform(const FAuthPlatform&) = delete;
	FAuthPlatform& operator=(const FAuthPlatform&) = delete;

	FTestAuthClient& Auth() const { return *static_cast<FTestAuthClient*>(Platform->GetAuth().Get()); }
	FRecordingTracker& Tracker() const { return Auth().Recording(); }
	QNV_HAuth Handle() const { return static_cast<QNV_HAuth>(Platform->GetAuthInterface()); }
	// Runs what was posted (and ticks the components).
	void Tick() const { Platform->Tick(); }

	// The release waits for pending work (the SDK configuration's fetch of an address that never
	// answers, here) for at most ShutdownTimeoutSec: at the shipped 2 s that wait was most of each
	// case's time. No case checks what the release's wait finishes; what it leaves is cancelled.
	PlatformTest::FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0.05\n"
										   u"[HTTP]\nbAlwaysCancelRequestsOnFlush=true\n"};
	TStrongPtr<FZelkGamesPlatform> Platform;
};

// Stands in for the page: records what it was asked to show and hands back whatever the test
// says, from the thread the test chooses.
class FFakeWebAuthDriver final : public IWebAuthDriver
{
public:
	bool CanReceive(const FString& RedirectUrl) const override
	{
		return bReceives && !RedirectUrl.IsEmpty();
	}
	void Start(const FString& Url, const FString& CallbackScheme, const FString& RedirectUrl, FWebAuthRedirectCompletion&& OnDone) override
	{
		Starts.push_back(Utf8Of(Url) + " " + Utf8Of(CallbackScheme) + " " + Utf8Of(RedirectUrl));
		Pending = std::move(OnDone);
	}
	void Cancel() override { ++Cancels; }

	bool bReceives = true;
	std::vector<std::string> Starts;
	FWebAuthRedirectCompletion Pending;
	int32 Cancels = 0;
};

// Installs a driver for the web sessions that platforms made in its scope get.
class FScopedWebAuthDriver
{
public:
	explicit FScopedWebAuthDriver(const TStrongPtr<IWebAuthDriver>& Driver) { SetWebAuthDriverOverride(Driver); }
	~FScopedWebAuthDriver() { SetWebAuthDriverOverride(TStrongPtr<IWebAuthDriver>()); }
	FScopedWebAuthDriver(const FScopedWebAuthDriver&) = delete;
	FScopedWebAuthDriver& operator=(const FScopedWebAuthDriver&) = delete;
};

// Sets a tracker setting for the test's scope.
class FScopedRefreshThreshold
{
public:
	explicit FScopedRefreshThreshold(float Seconds)
		: Saved(FAuthenticationTracker::GetRefreshTokenThreshold())
	{
		FAuthenticationTracker::SetRefreshTokenThreshold(Seconds);
	}
	~FScopedRefreshThreshold() { FAuthenticationTracker::SetRefreshTokenThreshold(Saved); }
	FScopedRefreshThreshold(const FScopedRefreshThreshold&) = delete;
	FScopedRefreshThreshold& operator=(const FScopedRefreshThreshold&) = delete;

private:
	float Saved;
};
} // namespace AuthTest
