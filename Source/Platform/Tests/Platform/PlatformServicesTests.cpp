// The service configuration: which component serves which service name, the base URLs from the
// settings, the retry settings from "BaseService" and the component's own section.
#include "PlatformTestSupport.h"

#include "SDKConfig/SDKConfigClient.h"

using namespace PlatformTest;

namespace
{
// The tests below share this text, and several entries are there for one edge case: a section with
// a "GameDev" suffix, a retry limit of 0, a retry limit in an address section, a domain repeated
// in other case, and a jitter minimum above its maximum. Changing a value here changes what those
// tests expect.
const char16_t* const ServiceIni = u"[SDKConfig]\n"
								   u"BaseUrl=\"https://sdkconfig.invalid\"\n"
								   u"[DEVERE]\n"
								   u"ShutdownTimeoutSec=0\n"
								   u"[FriendZelkId]\n"
								   u"BaseUrl=\"https://friends.example.test/base\"\n"
								   u"[FriendZelkId GameDev]\n"
								   u"BaseUrl=\"https://friends-gamedev.example.test\"\n"
								   u"[AccountsZelkId]\n"
								   u"BaseUrl=\"https://accounts.example.test\"\n"
								   u"HttpRetryLimit=9\n"
								   u"[AuthClient]\n"
								   u"HttpRetryLimit=0\n"
								   u"[BaseService]\n"
								   u"HttpRetryLimit=3\n"
								   u"HttpRetryTimeout=20\n"
								   u"HttpRetryResponseCodes=503\n"
								   u"HttpRetryBackoffMaxSeconds=30\n"
								   u"[LeaderboardsClient]\n"
								   u"HttpRetryLimit=7\n"
								   u"HttpRetryResponseCodes=429\n"
								   u"HttpRetryVerbs=GET\n"
								   u"AltDomains=alt1.example.test\n"
								   u"AltDomains=ALT1.example.test\n"
								   u"AltDomains=alt2.example.test\n"
								   u"HttpRetryBackoffJitterCoefficientMin=2\n"
								   u"HttpRetryBackoffJitterCoefficientMax=1\n";
} // namespace

TEST(PlatformServices, ServiceNamesMapToTheirConfigurationNames)
{
	FScopedTestConfig Config(ServiceIni);
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	const TStrongPtr<IHttpComponent> Auth = AsHttpComponent(Platform->GetAuth());
	const TStrongPtr<IHttpComponent> UserInfo = AsHttpComponent(Platform->GetUserInfo());
	ASSERT_TRUE(Auth);
	ASSERT_TRUE(UserInfo);
	// Two components serve different service names from the same configuration, "AccountsZelkId".
	// The lower-case spelling below must find the same entry.
	EXPECT_EQ(Utf8Of(Auth->GetServiceConfigName(u"OAuth")), "AccountsZelkId");
	EXPECT_EQ(Utf8Of(Auth->GetServiceConfigName(u"oauth")), "AccountsZelkId");
	EXPECT_EQ(Utf8Of(UserInfo->GetServiceConfigName(u"PublicAccounts")), "AccountsZelkId");

	FCapturedLogLines Captured;
	// "Friend" has a base URL in the configuration, but the user-info component does not serve it.
	// The lookup covers only the component's own names, so it returns an empty name and logs a
	// warning.
	EXPECT_EQ(Utf8Of(UserInfo->GetServiceConfigName(u"Friend")), "");
	EXPECT_TRUE(Captured.Contains("LogQNV: Warning: FHttpCompomentCommon::GetServiceConfigName(Friend) service name not found."))
		<< Captured.Text();

	// Components without services have no service side.
	EXPECT_FALSE(AsHttpComponent(Platform->GetAnalytics()));
	ReleasePlatform(Platform);
}

TEST(PlatformServices, BaseUrlsComeFromTheConfigurationSection)
{
	FScopedTestConfig Config(ServiceIni);
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	// The path in the configured address, "/base", is kept as part of the base URL.
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"Friend", u"QueryFriends")), "https://friends.example.test/base");
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"OAuth", u"TokenGrant")), "https://accounts.example.test");
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"PublicAccounts", u"Query")), "https://accounts.example.test");
	// A service name is read as given, ignoring case, without a terminator of its own.
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(FStringView(u"FRIENDS", 6), u"QueryFriends")), "https://friends.example.test/base");

	FCapturedLogLines Captured;
	// The view covers 7 of the 8 characters, so the name is "Nowhere". Code that read on to the
	// terminator would log "Nowhere!" and fail the check below.
	const FString Unknown = Platform->GetBaseURL(FStringView(u"Nowhere!", 7), u"Op");
	EXPECT_EQ(Utf8Of(Unknown), "");
	EXPECT_EQ(CountLinesContaining(Captured, "ZelkGamesPlatform::GetBaseURL(Nowhere) service name not found."), 1) << Captured.Text();
	// A request on it has no host to resolve: it fails as it starts.
	const TStrongPtr<IHttpRequest> Request = Platform->CreateHttpRequest(u"Nowhere", u"Op");
	ASSERT_TRUE(Request);
	int32 Failures = 0;
	// Only completions that report failure are counted, so the expected 1 means that the request
	// ended once and did not succeed.
	Request->OnProcessRequestComplete().BindLambda([&Failures](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool bOk) {
		Failures += bOk ? 0 : 1;
	});
	// With an empty base URL the whole address is "/v1/route", which names no host.
	Request->SetURL(Unknown + u"/v1/route");
	Request->SetVerb(FString(u"GET"));
	Request->ProcessRequest();
	Platform->Tick();
	EXPECT_EQ(Failures, 1);
	EXPECT_TRUE(Captured.HasLineStartingWith("LogHttp: Warning: ProcessRequest failed.")) << Captured.Text();
	// A service whose section is missing has an empty base URL, without a complaint.
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"Lobby", u"Op")), "");
	ReleasePlatform(Platform);

	// The reserved options name a variant, and a section with that suffix wins over the plain one:
	// "FriendZelkId GameDev" replaces "FriendZelkId". "AccountsZelkId" has no such section, so
	// OAuth keeps its plain address.
	const QNV_PlatformReservedOptions GameDev{1, "GameDev"};
	QNV_Platform_Options Options = ValidPlatformOptions();
	// Options holds only a pointer, so GameDev has to outlive the call to Create.
	Options.ReservedOptions = &GameDev;
	Platform = Create(Options);
	ASSERT_TRUE(Platform);
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"Friend", u"QueryFriends")), "https://friends-gamedev.example.test");
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"OAuth", u"TokenGrant")), "https://accounts.example.test");
	ReleasePlatform(Platform);
}

TEST(PlatformServices, RetrySettingsLayerTheServiceSectionOverBaseService)
{
	FScopedTestConfig Config(ServiceIni);
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);

	// The component's section is laid over "BaseService" value by value: the limit of 7 replaces
	// 3, while the timeout of 20 and the backoff maximum of 30 come through from "BaseService"
	// because "LeaderboardsClient" does not set them.
	const FHttpRequestRetrySettings Leaderboards = Platform->GetHttpRetrySettings(u"Leaderboards", u"Op");
	ASSERT_TRUE(Leaderboards.RetryLimit.HasValue());
	EXPECT_EQ(Leaderboards.RetryLimit.Get(), 7u);
	ASSERT_TRUE(Leaderboards.RetryTimeout.HasValue());
	EXPECT_EQ(Leaderboards.RetryTimeout.Get(), 20.0);
	// Response codes add up instead of replacing each other: 503 comes from "BaseService" and 429
	// from the component's section.
	EXPECT_TRUE(Leaderboards.RetryResponseCodes.Contains(503));
	EXPECT_TRUE(Leaderboards.RetryResponseCodes.Contains(429));
	// The configuration says "GET" and the test asks for "get", so verbs have to match without
	// regard to case.
	EXPECT_TRUE(Leaderboards.RetryVerbs.Contains(FInternedName::FromAnsi("get")));
	EXPECT_EQ(Leaderboards.BackoffMaxSeconds, 30.0f);
	ASSERT_TRUE(Leaderboards.AltDomains);
	// Three lines give two domains, because "alt1" and "ALT1" count as the same one.
	EXPECT_EQ(Leaderboards.AltDomains->Domains.Num(), 2);
	// A minimum above the maximum is no jitter range: the defaults stand.
	EXPECT_EQ(Leaderboards.JitterMin, 0.5f);
	EXPECT_EQ(Leaderboards.JitterMax, 1.0f);

	// A limit of 0 in the component's section leaves the one of "BaseService"; the configuration's
	// own section holds addresses, not retry settings.
	const FHttpRequestRetrySettings Accounts = Platform->GetHttpRetrySettings(u"OAuth", u"Op");
	ASSERT_TRUE(Accounts.RetryLimit.HasValue());
	EXPECT_EQ(Accounts.RetryLimit.Get(), 3u);
	// The second component on the same configuration gets its settings too.
	const FHttpRequestRetrySettings UserInfo = Platform->GetHttpRetrySettings(u"PublicAccounts", u"Op");
	ASSERT_TRUE(UserInfo.RetryLimit.HasValue());
	EXPECT_EQ(UserInfo.RetryLimit.Get(), 3u);

	// An unknown service gets the defaults, silently.
	FCapturedLogLines Captured;
	const FHttpRequestRetrySettings Unknown = Platform->GetHttpRetrySettings(u"Nowhere", u"Op");
	EXPECT_FALSE(Unknown.RetryLimit.HasValue());
	// The default of 60 and not the 30 of "BaseService" shows that an unknown service does not
	// pick up the shared section either.
	EXPECT_EQ(Unknown.BackoffMaxSeconds, 60.0f);
	EXPECT_TRUE(Captured.Lines().empty()) << Captured.Text();
	ReleasePlatform(Platform);
}

TEST(PlatformServices, ALimitOfZeroStaysUnset)
{
	// There is no "BaseService" section here, so a 0 has nothing to fall back on. Both values must
	// then be unset, which callers can tell apart from a real limit of 0.
	FScopedTestConfig Config(u"[SDKConfig]\nk=v\n[FriendClient]\nHttpRetryLimit=0\nHttpRetryTimeout=0\n");
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	const FHttpRequestRetrySettings Friend = Platform->GetHttpRetrySettings(u"Friend", u"Op");
	EXPECT_FALSE(Friend.RetryLimit.HasValue());
	EXPECT_FALSE(Friend.RetryTimeout.HasValue());
	ReleasePlatform(Platform);
}

TEST(PlatformServices, TheSdkConfigurationKnowsEveryComponentAndIsNotReadyBeforeItsDocuments)
{
	FScopedTestConfig Config(ServiceIni);
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	// The registration and state calls below are made on the concrete class, so the cast has to
	// succeed before anything else can be checked.
	FSDKConfigClient* SdkConfig = dynamic_cast<FSDKConfigClient*>(Platform->GetSDKConfig().Get());
	ASSERT_NE(SdkConfig, nullptr);
	EXPECT_TRUE(SdkConfig->IsComponentRegistered(u"AuthClient"));
	EXPECT_TRUE(SdkConfig->IsComponentRegistered(u"RateLimiter"));
	EXPECT_TRUE(SdkConfig->IsComponentRegistered(u"SDKConfigClient"));
	EXPECT_TRUE(SdkConfig->FindServiceConfig(u"FriendZelkId"));
	EXPECT_FALSE(SdkConfig->HasAnyConfig());
	EXPECT_FALSE(SdkConfig->IsConfigReady());
	// The state is set by hand, as no documents arrive in this test. After the platform's document
	// there is some configuration, but it counts as ready only once the product's has been
	// applied.
	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::PlatformApplied);
	EXPECT_TRUE(SdkConfig->HasAnyConfig());
	EXPECT_FALSE(SdkConfig->IsConfigReady());
	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::ProductApplied);
	EXPECT_TRUE(SdkConfig->IsConfigReady());

	// A configuration gone with the SDK configuration leaves the component without a base URL.
	const TStrongPtr<IHttpComponent> Friend = AsHttpComponent(Platform->GetFriends());
	SdkConfig->Shutdown();
	FCapturedLogLines Captured;
	// The text does give "FriendZelkId" a base URL, so an empty answer here can only come from the
	// shutdown.
	EXPECT_EQ(Utf8Of(Friend->GetBaseURL(u"Friend")), "");
	EXPECT_TRUE(Captured.Contains("LogQNV: Warning: FHttpCompomentCommon::GetBaseURL(Friend) service name not found.")) << Captured.Text();
	ReleasePlatform(Platform);
}
