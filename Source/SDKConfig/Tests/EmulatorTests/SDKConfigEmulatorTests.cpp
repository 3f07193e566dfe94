// The SDK configuration client end to end against the emulator's "SDKConfig" and "QNVAuth"
// services: what goes on the wire at start, the watermark and 304, the back-off of failed fetches,
// the gate it puts on other tasks and the settings a document hands every service client. Each
// scenario runs in a child process of its own (QNV_Initialize works once per process); the
// platform's clock is a fake one where the scenario needs minutes to pass.
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "Misc/Base64.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkVersion.h"
#include "PlatformTestSupport.h"
#include "TestBackendTask.h"
#include "SDKConfigEmulatorSupport.h"

#include <algorithm>

using namespace Zelk::Farlink;
using namespace PlatformFakes;
using namespace BackendEmulatorSupport;

namespace
{
std::vector<FLoggedRequest> Only(const std::vector<FLoggedRequest>& Requests, const std::string& Method, const std::string& PathPrefix)
{
	std::vector<FLoggedRequest> Out;
	std::copy_if(Requests.begin(), Requests.end(), std::back_inserter(Out), [&](const FLoggedRequest& Request) {
		return Request.Method == Method && Request.Path.rfind(PathPrefix, 0) == 0;
	});
	return Out;
}

// Ticks for about Seconds of real time (the fake clock does not move).
void TickFor(QNV_HPlatform Handle, double Seconds)
{
	TickUntil(Handle, [] { return false; }, Seconds);
}

// The emulator's log, counts and scripts emptied, and its documents as they start, then the platform.
FEmulatorPlatform StartFresh(const std::vector<std::string>& Services, const std::string& ExtraSettings, bool bWaitForSdkConfig,
	FComponentFactoryMaker Factory = &MakeFakeFactory)
{
	EmulatorControl("reset");
	return StartPlatform(Services, ExtraSettings, bWaitForSdkConfig, Factory);
}

std::unique_ptr<IComponentFactory> MakeDefaultFactory()
{
	return MakeDefaultComponentFactory();
}

TStrongPtr<FTestBackendTask> NewTask(const FEmulatorPlatform& Running, const char16_t* Route, std::vector<QNV_EResult>& Out)
{
	std::vector<QNV_EResult>* Target = &Out;
	return MakeBackendTask<FTestBackendTask>(Running.Platform->AsShared(), FString(Route),
		FTestBackendTask::FCompletion([Target](QNV_EResult Result, int32) { Target->push_back(Result); }));
}

uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::SDKConfig) : nullptr;
	return Metric ? Metric->Count(FString(u"SDKConfigClient"), Api, Kind) : 0;
}
} // namespace

// Start-up with the library's own components: the platform document, Connect's client grant, the
// product document, in that order and with the headers each needs.
TEST(SDKConfigAgainstEmulator, StartUpFetchesThePlatformDocumentThenTheGrantThenTheProductDocument)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({"QNVAuth"}, "[AccountsZelkId]\nBaseUrl=\"https://accounts.invalid\"\n", true, &MakeDefaultFactory);
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(Running.SdkConfig().IsConfigReady());
		EXPECT_EQ(Utf8Of(Running.Platform->GetBaseURL(u"OAuth", u"Op")), Running.Base);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/");
		const auto Position = [&Sent](const std::string& Method, const std::string& Path) {
			return std::find_if(Sent.begin(), Sent.end(), [&](const FLoggedRequest& R) { return R.Method == Method && R.Path == Path; });
		};
		const auto Default = Position("GET", "/v1/default");
		const auto Grant = Position("POST", "/auth/v1/oauth/token");
		const auto Product = Position("GET", "/v1/product/product-1");
		ASSERT_NE(Default, Sent.end());
		ASSERT_NE(Grant, Sent.end());
		ASSERT_NE(Product, Sent.end());
		EXPECT_LT(Default, Grant);
		EXPECT_LT(Grant, Product);

		EXPECT_EQ(Default->Query, "platformId=LINUX");
		const std::string Guid = Utf8Of(Running.SdkConfig().GetInstanceKey());
		EXPECT_EQ(Guid.size(), 36u);
		EXPECT_EQ(Default->Header("Authorization"), Guid);
		EXPECT_EQ(Default->Header("Accept"), "application/json");
		EXPECT_EQ(Default->Header("User-Agent"), Utf8Of(Running.Platform->GetUserAgent()));
		EXPECT_EQ(Default->Header("X-QNV-Version"), std::string(GSdkVersionText));
		EXPECT_EQ(Default->Header("X-Zelk-Correlation-ID").size(), 72u);

		EXPECT_NE(Grant->Body.find("grant_type=client_credentials"), std::string::npos) << Grant->Body;
		EXPECT_NE(Grant->Body.find("deployment_id=deployment-1"), std::string::npos) << Grant->Body;
		EXPECT_EQ(Grant->Header("Authorization"), "Basic " + Utf8Of(Base64EncodeString(u"client-id:client-secret")));

		EXPECT_EQ(Product->Query, "platformId=LINUX&deploymentId=deployment-1");
		EXPECT_EQ(Product->Header("If-None-Match"), "0");
		const TStrongPtr<FConnectAuthToken> Token = dynamic_cast<const IConnectComponent&>(*Running.Platform->GetConnect()).GetClientAuthToken();
		EXPECT_EQ(Token->State, EConnectTokenState::Valid);
		EXPECT_EQ(Product->Header("Authorization"), "Bearer " + Utf8Of(Token->Fields.AccessToken));
		EXPECT_EQ(Product->Header("Accept"), "application/json");
		EXPECT_EQ(Only(Sent, "GET", "/v1/").size(), 2u);

		// The product id leaves as one encoded path segment.
		FSDKConfigGetProductConfigRequest Odd;
		Odd.ProductId = FString(u"a/b?c d");
		Odd.PlatformId = FString(u"LINUX");
		Odd.IfNoneMatch = FString(u"0");
		TStrongPtr<IHttpRequest> Built;
		ASSERT_TRUE(FSDKConfigGetProductConfigRequest::Build(Built, Running.Platform->AsShared(), Odd,
			TCallable<void(FSDKConfigGetProductConfigRequest::FHolder&)>([](FSDKConfigGetProductConfigRequest::FHolder&) {}), FBackendProgress()));
		EXPECT_EQ(Utf8Of(Built->GetURL()), Running.Base + "/v1/product/a%2Fb%3Fc%20d?platformId=LINUX");
		EXPECT_EQ(Utf8Of(Built->GetHeader(u"If-None-Match")), "0");
		Built.Reset();
		StopPlatform(Running);
	});
}

TEST(SDKConfigAgainstEmulator, AnUnchangedProductDocumentIsAnswered304AndScheduledAgain)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({}, std::string(), false);
		ASSERT_TRUE(Running.Platform);
		EmulatorControl("service/sdkconfig/set", R"({"document": "product", "watermark": 1234, "client": {"Custom": {"Key": "v"}}})");
		ASSERT_TRUE(WaitForSdkConfig(Running));
		EXPECT_EQ(Running.SdkConfig().GetWatermark(), 1234);
		FString Value;
		EXPECT_TRUE(GConfig->GetString(u"Custom", u"Key", Value, GSdkIniName));

		FFakeClock::Seconds = 1000.0;
		Running.Platform->SetClock(&FFakeClock::Read);
		const float Interval = Running.SdkConfig().GetNextUpdateSeconds();
		EXPECT_GE(Interval, 300.0f);
		EXPECT_LE(Interval, 360.0f);
		FFakeClock::Advance(Interval - 1.0);
		TickFor(Running.Handle, 0.3);
		EXPECT_EQ(Only(LoggedRequests(Running, "/v1/product/"), "GET", "/v1/product/").size(), 1u);

		FCapturedLogLines Captured;
		FFakeClock::Advance(2.0);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Captured.HasLineContaining("Product Update Request Completed - No Change"); }))
			<< Captured.Text();
		const std::vector<FLoggedRequest> Products = Only(LoggedRequests(Running, "/v1/product/"), "GET", "/v1/product/");
		ASSERT_EQ(Products.size(), 2u);
		EXPECT_EQ(Products[1].Header("If-None-Match"), "1234");
		EXPECT_EQ(Running.SdkConfig().GetUpdateState(), FSDKConfigClient::EUpdateState::Scheduled);
		EXPECT_TRUE(GConfig->GetString(u"Custom", u"Key", Value, GSdkIniName));
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdateProduct", EApiUsageKind::Success), 2u);
		StopPlatform(Running);
	});
}

// 500s are not retried by the request: each is a failed fetch, paced by the client's back-off (at
// the top of its jitter with the random source pinned), the fifth also cancelling queued tasks.
TEST(SDKConfigAgainstEmulator, FailedPlatformFetchesAreRetriedWithTheBackOff)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({"TestService"}, PlatformEmulatorSupport::NoShutdownWait, false);
		ASSERT_TRUE(Running.Platform);
		Script(Running, "GET", "/v1/default", R"([{"status":500},{"status":500},{"status":500},{"status":500},{"status":500},{"status":500}])");
		Running.SdkConfig().SetRandomSource(&HighRandom);
		FFakeClock::Seconds = 1000.0;
		Running.Platform->SetClock(&FFakeClock::Read);
		Running.Auth().SetAccount(Account(0x10), 1);
		std::vector<QNV_EResult> Waiting;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/echo", Waiting));

		FCapturedLogLines Captured;
		const float Expected[] = {4.0f, 8.0f, 16.0f, 32.0f, 60.0f, 4.0f};
		for (int32 Failure = 1; Failure <= 6; ++Failure)
		{
			SCOPED_TRACE(Failure);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] {
				return PlatformTest::CountLinesContaining(Captured, "SDK Config Platform Update Request Failed, Result Code: ") == Failure;
			})) << Captured.Text();
			EXPECT_NEAR(Running.SdkConfig().GetUpdateBackoff().Delay, Expected[Failure - 1], 0.01f);
			// The fifth failure cancels what waits.
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Failure < 5 || !Waiting.empty(); }, 5.0));
			EXPECT_EQ(Waiting, Failure < 5 ? std::vector<QNV_EResult>{} : std::vector<QNV_EResult>{QNV_Canceled});
			// Nothing goes out before the delay is over.
			FFakeClock::Advance(Expected[Failure - 1] - 0.5);
			TickFor(Running.Handle, 0.1);
			EXPECT_EQ(Only(LoggedRequests(Running, "/v1/default"), "GET", "/v1/default").size(), static_cast<size_t>(Failure));
			FFakeClock::Advance(0.6);
		}
		EXPECT_TRUE(Captured.HasLineContaining("Retrying after 4.000000 seconds")) << Captured.Text();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().HasAnyConfig(); }));
		const std::vector<FLoggedRequest> Fetches = Only(LoggedRequests(Running, "/v1/default"), "GET", "/v1/default");
		ASSERT_EQ(Fetches.size(), 7u);
		for (const FLoggedRequest& Fetch : Fetches)
		{
			EXPECT_EQ(Fetch.Header("Authorization"), Utf8Of(Running.SdkConfig().GetInstanceKey()));
		}
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdatePlatform", EApiUsageKind::Failure), 6u);
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdatePlatform_RetriesExhausted", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdatePlatform", EApiUsageKind::Success), 1u);
		StopPlatform(Running);
	});
}

// A 503 is one of the client's retry codes: the request repeats it, and the notice counts as a
// failure of the fetch.
TEST(SDKConfigAgainstEmulator, A503IsRetriedByTheRequestFirst)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({}, "[SDKConfigClient]\nHttpRetryBackoffMaxSeconds=0.05\n" + PlatformEmulatorSupport::NoShutdownWait, false);
		ASSERT_TRUE(Running.Platform);
		Script(Running, "GET", "/v1/default", R"([{"status":503}])");
		FCapturedLogLines Captured;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().HasAnyConfig(); }));
		EXPECT_EQ(Only(LoggedRequests(Running, "/v1/default"), "GET", "/v1/default").size(), 2u);
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdatePlatform", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdatePlatform", EApiUsageKind::Success), 1u);
		EXPECT_FALSE(Captured.HasLineContaining("SDK Config Platform Update Request Failed")) << Captured.Text();
		StopPlatform(Running);
	});
}

// Tasks that wait for the configuration start after the product document; a product fetch that
// fails before it cancels them.
TEST(SDKConfigAgainstEmulator, TasksWaitForTheProductDocument)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({"TestService"}, PlatformEmulatorSupport::NoShutdownWait, false);
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		Script(Running, "GET", "/v1/product/{id}", R"([{"status":500}])");
		std::vector<QNV_EResult> First;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/echo", First));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().HasAnyConfig(); }));
		TickFor(Running.Handle, 0.2);
		EXPECT_TRUE(First.empty());

		// The first product fetch fails: the waiting task is cancelled.
		Running.Connect().SetClientAuthToken(EConnectTokenState::Valid, FStringOf(MintClientToken(Utf8Of(Running.Platform->GetDeploymentId()))));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !First.empty(); }));
		EXPECT_EQ(First, std::vector<QNV_EResult>{QNV_Canceled});

		// The next one, after its delay, succeeds, and a task queued meanwhile runs after it.
		std::vector<QNV_EResult> Second;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/echo", Second));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Second.empty(); }, 10.0));
		EXPECT_EQ(Second, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_TRUE(Running.SdkConfig().IsConfigReady());
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/");
		const auto Echo = std::find_if(Sent.begin(), Sent.end(), [](const FLoggedRequest& R) { return R.Path == "/test/echo"; });
		const auto LastProduct = std::find_if(Sent.rbegin(), Sent.rend(), [](const FLoggedRequest& R) { return R.Path == "/v1/product/product-1"; });
		ASSERT_NE(Echo, Sent.end());
		ASSERT_NE(LastProduct, Sent.rend());
		EXPECT_LT(LastProduct.base() - 1, Echo);
		EXPECT_EQ(std::count_if(Sent.begin(), Sent.end(), [](const FLoggedRequest& R) { return R.Path == "/test/echo"; }), 1);
		StopPlatform(Running);
	});
}

// A client token of another deployment than the platform's is refused the product document: the
// tasks waiting for it are cancelled, and the platform's own token is taken at the next fetch.
TEST(SDKConfigAgainstEmulator, AClientTokenOfAnotherDeploymentGetsNoProductDocument)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({"TestService"}, PlatformEmulatorSupport::NoShutdownWait, false);
		ASSERT_TRUE(Running.Platform);
		Running.Auth().SetAccount(Account(0x10), 1);
		std::vector<QNV_EResult> First;
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, u"/test/echo", First));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().HasAnyConfig(); }));

		FCapturedLogLines Captured;
		Running.Connect().SetClientAuthToken(EConnectTokenState::Valid, FStringOf(MintClientToken("deployment-2")));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !First.empty(); }));
		EXPECT_EQ(First, std::vector<QNV_EResult>{QNV_Canceled});
		EXPECT_FALSE(Running.SdkConfig().IsConfigReady());
		EXPECT_TRUE(Captured.HasLineContaining("SDK Config Product Update Request Failed, Result Code: QNV_AccessDenied")) << Captured.Text();

		Running.Connect().SetClientAuthToken(EConnectTokenState::Valid, FStringOf(MintClientToken(Utf8Of(Running.Platform->GetDeploymentId()))));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().IsConfigReady(); }, 10.0));
		EXPECT_EQ(UsageCount(Running, u"SDKConfig_UpdateProduct", EApiUsageKind::Failure), 1u);
		StopPlatform(Running);
	});
}

// "BaseService" in a fetched document reaches a service client's requests: three retries of a 500.
TEST(SDKConfigAgainstEmulator, AFetchedRetryLimitReachesEveryServiceClient)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({"TestService"}, std::string(), false);
		ASSERT_TRUE(Running.Platform);
		EmulatorControl("service/sdkconfig/set", R"({"document": "product", "client": {"BaseService": {"HttpRetryLimit": 3,
			"HttpRetryResponseCodes": [500], "HttpRetryBackoffMaxSeconds": 0.05}}})");
		ASSERT_TRUE(WaitForSdkConfig(Running));
		const std::string Run = std::to_string(getpid());
		Script(Running, "GET", "/test/echo/" + Run, R"([{"status":500},{"status":500},{"status":500},{"status":500},{"status":500}])");
		Running.Auth().SetAccount(Account(0x10), 1);
		std::vector<QNV_EResult> Results;
		const std::u16string Route = u"/test/echo/" + std::u16string(Run.begin(), Run.end());
		Running.Tasks().AddUserAuthTask(Account(0x10), NewTask(Running, Route.c_str(), Results));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			return std::find_if(Results.begin(), Results.end(), [](QNV_EResult R) { return R != QNV_OperationWillRetry; }) != Results.end();
		}));
		EXPECT_EQ(Only(LoggedRequests(Running, "/test/echo/"), "GET", "/test/echo/" + Run).size(), 4u);
		for (const char16_t* Service : {u"Friend", u"OAuth", u"PublicAccounts", u"TestService"})
		{
			const FHttpRequestRetrySettings Settings = Running.Platform->GetHttpRetrySettings(Service, u"Op");
			ASSERT_TRUE(Settings.RetryLimit.HasValue()) << Utf8Of(Service);
			EXPECT_EQ(Settings.RetryLimit.Get(), 3u) << Utf8Of(Service);
		}
		StopPlatform(Running);
	});
}

// A document may point a service elsewhere, but the request still has to pass the deployment's
// "AllowedDomains", which no document can widen.
TEST(SDKConfigAgainstEmulator, AddressesFromADocumentStillPassTheAllowedDomains)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFresh({}, "[HTTP]\nAllowedDomains=127.0.0.1\n", false);
		ASSERT_TRUE(Running.Platform);
		EmulatorControl("service/sdkconfig/set", R"({"document": "default",
			"client": {"HTTP": {"AllowedDomains": ["127.0.0.1", "elsewhere.invalid"]}},
			"services": {"FriendZelkIdService": {"BaseUrl": "https://elsewhere.invalid"}}})");
		EmulatorControl("service/sdkconfig/set", R"({"document": "product", "services": null})");
		ASSERT_TRUE(WaitForSdkConfig(Running));
		EXPECT_EQ(Utf8Of(Running.Platform->GetBaseURL(u"Friend", u"Op")), "https://elsewhere.invalid");

		FCapturedLogLines Captured;
		Running.Auth().SetAccount(Account(0x10), 1);
		std::vector<QNV_EResult> Results;
		Running.Tasks().AddUserAuthTask(Account(0x10),
			MakeBackendTask<FTestBackendTask>(Running.Platform->AsShared(), FString(u"/friends"),
				FTestBackendTask::FCompletion([&Results](QNV_EResult Result, int32) { Results.push_back(Result); }), FString(u"Friend")));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Results.empty(); }));
		EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_NoConnection});
		EXPECT_TRUE(Captured.HasLineContaining("is not using a whitelisted domain")) << Captured.Text();
		StopPlatform(Running);
	});
}
