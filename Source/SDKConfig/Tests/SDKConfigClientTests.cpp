// The SDK configuration client on a platform without a backend: reading the document, turning
// fetched values into configuration text, applying documents (seen through what the components
// read: GConfig, base URLs, retry settings) and the fetch schedule driven by hand-made completions.
#include "PlatformTestSupport.h"

#include "Logging/LogChannel.h"
#include "Platform/StubComponents.h"
#include "SDKConfig/SDKConfigClient.h"

#include <string>

using namespace PlatformTest;

namespace
{
using FDocument = SDKConfig::Schema::FSDKConfigData;

// Parsing comes first, and the schema reads Root only when the text parsed. False therefore covers
// both malformed JSON and well-formed JSON of the wrong shape. The length passed leaves out the
// terminating zero.
bool ReadDocument(const char* Text, FDocument& Out)
{
	FJsonVariant Root;
	return ParseJsonUtf8(Text, static_cast<int32>(std::strlen(Text)), Root) && SDKConfig::Schema::FromJson(Root, Out);
}

// Uses EXPECT because an ASSERT can't be used in a function that returns a value. A text that
// fails to read is printed and marks the test failed, but the caller still gets Out and carries
// on.
FDocument Document(const char* Text)
{
	FDocument Out;
	EXPECT_TRUE(ReadDocument(Text, Out)) << Text;
	return Out;
}

// Reads the live configuration under GSdkIniName, the same place the components read. The marker
// "<absent>" keeps a key that isn't there apart from one whose value is an empty string.
std::string ConfigText(const char16_t* Section, const char16_t* Key)
{
	FString Value;
	return GConfig && GConfig->GetString(Section, Key, Value, GSdkIniName) ? Utf8Of(Value) : std::string("<absent>");
}

// Pins the random source at its top, where the schedule's jitter gives the longest delay.
int32 HighRandom()
{
	return 0xFFFFFF;
}

// Pins the random source at its bottom, where each delay is half of what HighRandom gives.
int32 LowRandom()
{
	return 0;
}
} // namespace

TEST(SDKConfigDocument, ReadsTheModelAsTheWireSays)
{
	struct FCase
	{
		const char* Body;
		bool bReads;
		int32 Sections;
		bool bServices;
		int64 Watermark;
	};
	// The rows mark where reading is lenient and where it is strict. "services" may be missing or
	// null, but "client" and "watermark" must both be there and not null. A watermark of 7.0 reads
	// as 7 and true reads as 1, while the string "12" is refused. INT64_MAX is the largest value
	// taken, so 18446744073709551615 fails rather than wrapping round.
	const FCase Cases[] = {
		{R"({"client": {}, "watermark": 0})", true, 0, false, 0},
		{R"({"client": {"A": {"k": 1}, "B": {}}, "services": {"XService": {"BaseUrl": "u"}}, "watermark": 12})", true, 2, true, 12},
		{R"({"client": {}, "services": null, "watermark": 7.0})", true, 0, false, 7},
		{R"({"client": {}, "watermark": true})", true, 0, false, 1},
		{R"({"client": {}, "watermark": 9223372036854775807})", true, 0, false, INT64_MAX},
		{R"({"client": {}})", false, 0, false, 0},
		{R"({"client": {}, "watermark": "12"})", false, 0, false, 0},
		{R"({"client": {}, "watermark": null})", false, 0, false, 0},
		{R"({"client": {}, "watermark": 18446744073709551615})", false, 0, false, 0},
		{R"({"client": {"A": []}, "watermark": 1})", false, 0, false, 0},
		{R"({"client": {"A": "text"}, "watermark": 1})", false, 0, false, 0},
		{R"({"client": null, "watermark": 1})", false, 0, false, 0},
		{R"({"watermark": 1})", false, 0, false, 0},
		{R"({"client": {}, "services": {"X": 1}, "watermark": 1})", false, 0, false, 0},
		{R"({"client": {}, "services": [], "watermark": 1})", false, 0, false, 0},
		{R"([])", false, 0, false, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Body);
		FDocument Out;
		ASSERT_EQ(ReadDocument(Case.Body, Out), Case.bReads);
		// Out is looked at only after a successful read. What a refused document leaves in it is
		// not pinned down here.
		if (Case.bReads)
		{
			EXPECT_EQ(Out.client.Num(), Case.Sections);
			EXPECT_EQ(Out.services.HasValue(), Case.bServices);
			EXPECT_EQ(Out.watermark, Case.Watermark);
		}
	}
}

TEST(SDKConfigDocument, ValuesBecomeConfigurationText)
{
	// Strings come out escaped again: the JSON text with a real newline, tab and backslash turns
	// back into \n, \t and \\, and both kinds of quote gain a backslash. Numbers keep their
	// written form, so 3.0 does not shrink to 3 and the largest unsigned 64-bit value loses no
	// digits. Null, objects and arrays have no single text and give an empty one.
	const struct
	{
		const char* Json;
		const char* Text;
	} Cases[] = {
		{"true", "true"},
		{"false", "false"},
		{"-12", "-12"},
		{"18446744073709551615", "18446744073709551615"},
		{"2.5", "2.5"},
		{"3.0", "3.0"},
		{"0.125", "0.125"},
		{R"("plain")", "plain"},
		{R"("say \"hi\"")", R"(say \"hi\")"},
		{R"("a\\b\nc\td'e")", R"(a\\b\nc\td\'e)"},
		{"null", ""},
		{"{}", ""},
		{"[1]", ""},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Json);
		FJsonVariant Value;
		ASSERT_TRUE(ParseJsonUtf8(Case.Json, static_cast<int32>(std::strlen(Case.Json)), Value));
		EXPECT_EQ(Utf8Of(FSDKConfigClient::ConfigValueToText(Value)), Case.Text);
	}
}

// A platform with the real client, its live configuration built from Ini; documents are applied by
// hand as the completions would.
class SDKConfigApply : public ::testing::Test
{
protected:
	void Start(const char16_t* Ini, const char* Environment = nullptr)
	{
		// The scoped configuration must be in place before Create, because the platform's
		// components read their settings from GConfig.
		Config = std::make_unique<FScopedTestConfig>(Ini);
		QNV_Platform_Options Options = ValidPlatformOptions();
		// Declared outside the if because Options keeps only a pointer to it. It has to live until
		// Create has returned.
		QNV_PlatformReservedOptions Reserved{1, Environment};
		if (Environment)
		{
			Options.ReservedOptions = &Reserved;
		}
		Platform = Create(Options);
		ASSERT_TRUE(Platform);
		// The platform hands out an interface, and the tests need the concrete client to set
		// states and feed completions. ASSERT_NE then stops Start if the platform carries
		// something else.
		Client = dynamic_cast<FSDKConfigClient*>(Platform->GetSDKConfig().Get());
		ASSERT_NE(Client, nullptr);
	}
	void TearDown() override
	{
		// Platform is empty when Start failed early or was never called. Releasing here, before
		// the fixture's members are destroyed, means the test configuration is still live while
		// the platform shuts down.
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}
	void Apply(FSDKConfigClient::EConfigState State, const char* Text)
	{
		// The state goes in before the data because ApplySDKConfigData receives only the document.
		// Whether it counts as the platform's or the product's has to be known to the client
		// already.
		Client->SetConfigState(State);
		Client->ApplySDKConfigData(Document(Text));
	}
	// Asks through the platform, as a service client's request would, so the answer includes
	// section fallback and defaults. "Op" is just a filler operation name with no settings of its
	// own in these tests.
	FHttpRequestRetrySettings Retry(const char16_t* Service) const { return Platform->GetHttpRetrySettings(Service, u"Op"); }

	// Declared before Platform so that it is destroyed after it, since members are destroyed in
	// reverse order.
	std::unique_ptr<FScopedTestConfig> Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
	// Borrowed from Platform and not owned, so it must not be used after the platform is released.
	FSDKConfigClient* Client = nullptr;
};

constexpr auto PlatformDocument = FSDKConfigClient::EConfigState::PlatformApplied;
constexpr auto ProductDocument = FSDKConfigClient::EConfigState::ProductApplied;

// No shutdown wait: the platforms are released with fetches still pending.
const char16_t* const BaseIni = u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"
								u"[SDKConfig GameDev]\nBaseUrl=\"https://sdkconfig-gamedev.invalid\"\n"
								u"[SDKConfigClient]\nClientRemoteDataDisabled=SDKConfigClient\nServiceRemoteDataDisabled=SDKConfigService\n"
								u"HttpRetryResponseCodes=503\n"
								u"[AccountsZelkId]\nBaseUrl=\"https://accounts.invalid\"\n"
								u"[LeaderboardsClient]\nHttpRetryLimit=7\n"
								u"[FriendClient]\nHttpRetryResponseCodes=429\n";

TEST_F(SDKConfigApply, BaseServiceRetryLimitReachesEveryServiceClientUnlessItsOwnSectionSaysOtherwise)
{
	Start(BaseIni);
	// No limit is set at the start, so the 3 seen below can only have come from the document.
	EXPECT_FALSE(Retry(u"Friend").RetryLimit.HasValue());
	Apply(PlatformDocument, R"({"client": {"BaseService": {"HttpRetryLimit": 3}}, "watermark": 1})");
	// SDKConfig is in this list although BaseIni bars remote data for its own section. The bar
	// covers SDKConfigClient, not the shared BaseService section it falls back to.
	for (const char16_t* Service : {u"Friend", u"OAuth", u"PublicAccounts", u"QNVAuth", u"SDKConfig", u"Lobby"})
	{
		SCOPED_TRACE(Utf8Of(Service));
		const FHttpRequestRetrySettings Settings = Retry(Service);
		ASSERT_TRUE(Settings.RetryLimit.HasValue());
		EXPECT_EQ(Settings.RetryLimit.Get(), 3u);
	}
	// BaseIni gives LeaderboardsClient its own limit of 7, and a service's own section wins over
	// the fetched 3 in BaseService.
	EXPECT_EQ(Retry(u"Leaderboards").RetryLimit.Get(), 7u);
	EXPECT_EQ(ConfigText(u"BaseService", u"HttpRetryLimit"), "3");
}

TEST_F(SDKConfigApply, RetryValuesOutsideTheirRangesFallBackToTheDefaults)
{
	Start(BaseIni);
	// Each value breaks its range in its own way: the jitter minimum 0.9 lies above the maximum
	// 0.2, an exponential base of 1.0 would never grow, and a longest delay of 0 seconds leaves no
	// room to wait.
	Apply(PlatformDocument, R"({"client": {"FriendClient": {
		"HttpRetryBackoffJitterCoefficientMin": 0.9, "HttpRetryBackoffJitterCoefficientMax": 0.2,
		"HttpRetryBackoffExponentialBase": 1.0, "HttpRetryBackoffExponentialExponentBias": 3.0,
		"HttpRetryBackoffMaxSeconds": 0, "HttpRetryResponseCodes": ["500", "502"]}}, "watermark": 1})");
	const FHttpRequestRetrySettings Settings = Retry(u"Friend");
	// The two jitter bounds fall back together to 0.5 and 1.0, although 0.9 and 0.2 might each
	// pass alone. It is the pair that is out of order.
	EXPECT_EQ(Settings.JitterMin, 0.5f);
	EXPECT_EQ(Settings.JitterMax, 1.0f);
	EXPECT_EQ(Settings.BackoffBase, 2.0f);
	EXPECT_EQ(Settings.BackoffExponentBias, 1.0f);
	EXPECT_EQ(Settings.BackoffMaxSeconds, 60.0f);
	// The fetched codes replace the configured one as a whole.
	EXPECT_TRUE(Settings.RetryResponseCodes.Contains(500));
	EXPECT_TRUE(Settings.RetryResponseCodes.Contains(502));
	// 429 is what BaseIni sets for FriendClient. If the fetched list were merged with it, this
	// code would still be present.
	EXPECT_FALSE(Settings.RetryResponseCodes.Contains(429));
}

TEST_F(SDKConfigApply, TheClientsOwnSectionAndServiceEntryStayAsConfigured)
{
	Start(BaseIni);
	// BaseIni names SDKConfigClient and SDKConfigService as closed to remote data. The document
	// tries both, and also tries to overwrite the very key that closes them.
	Apply(PlatformDocument, R"({"client": {"SDKConfigClient": {"HttpRetryLimit": 9, "ClientRemoteDataDisabled": "x"},
		"AccountsZelkId": {"BaseUrl": "https://elsewhere.invalid"}},
		"services": {"SDKConfigService": {"BaseUrl": "https://evil.invalid", "RedirectUrl": "https://evil.invalid/r"}},
		"watermark": 1})");
	EXPECT_FALSE(Retry(u"SDKConfig").RetryLimit.HasValue());
	EXPECT_TRUE(Retry(u"SDKConfig").RetryResponseCodes.Contains(503));
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"SDKConfig", u"GetPlatformConfigRoute")), "https://sdkconfig.invalid");
	EXPECT_EQ(Utf8Of(Client->FindServiceConfig(u"SDKConfig")->RedirectUrl), "");
	// The lookup ignores case. It also shows that the fetched "x" did not replace the configured
	// list, which would have opened the section to the next document.
	EXPECT_TRUE(Client->IsClientRemoteDataDisabled(u"sdkconfigclient"));
	// A section named after a service configuration holds no address that is read again.
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"OAuth", u"Op")), "https://accounts.invalid");
}

TEST_F(SDKConfigApply, ServiceEntriesSetAddressesAndWaitForTheirConfigurations)
{
	Start(BaseIni);
	// The number given as RedirectUrl is skipped on its own, and the BaseUrl beside it still
	// applies. LateService has no configuration yet, so its entry is kept aside.
	Apply(PlatformDocument, R"({"client": {}, "services": {
		"AccountsZelkIdService": {"BaseUrl": "https://accounts.emulated", "RedirectUrl": 5},
		"LateService": {"BaseUrl": "https://late.emulated"}}, "watermark": 1})");
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"OAuth", u"Op")), "https://accounts.emulated");
	// OAuth and PublicAccounts both read their address from the AccountsZelkId configuration, so
	// one entry moves the two of them.
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"PublicAccounts", u"Op")), "https://accounts.emulated");
	EXPECT_EQ(Utf8Of(Client->FindServiceConfig(u"AccountsZelkId")->RedirectUrl), "");
	ASSERT_NE(Client->GetPendingServiceEntries().Find(u"LateService"), nullptr);

	// A configuration attached later takes its pending entry.
	TStrongPtr<FServiceStubComponent> Late = MakeStrong<FServiceStubComponent>(u"LateClient");
	// The configuration is called "Late" while its entry on the wire is "LateService". The lookup
	// has to add the suffix to match them.
	Late->AddService(u"LateApi", u"Late");
	ASSERT_TRUE(Client->AttachServiceConfig(u"LateApi", Late));
	EXPECT_EQ(Utf8Of(Late->GetBaseURL(u"LateApi")), "https://late.emulated");
	// Attaching takes the entry out of the pending set, so it is not left there for a later
	// configuration.
	EXPECT_EQ(Client->GetPendingServiceEntries().Find(u"LateService"), nullptr);

	Apply(PlatformDocument, R"({"client": {}, "services": {"OtherService": {}}, "watermark": 1})");
	// A document without "services" leaves the pending entries alone, whereas the empty object
	// further down clears them. Missing and empty therefore mean different things.
	Apply(PlatformDocument, R"({"client": {}, "watermark": 1})");
	EXPECT_NE(Client->GetPendingServiceEntries().Find(u"OtherService"), nullptr);
	Apply(PlatformDocument, R"({"client": {}, "services": {}, "watermark": 1})");
	EXPECT_TRUE(Client->GetPendingServiceEntries().IsEmpty());
	Late->SetServiceConfig(u"LateApi", TStrongPtr<FServiceConfig>());
}

TEST_F(SDKConfigApply, AProductDocumentReplacesWhatThePlatformDocumentSet)
{
	Start(BaseIni);
	// Values that come out empty are not written: "Empty" stays absent. In the list, the empty
	// string and the object are dropped, which leaves "x" and 2, hence a count of two.
	Apply(PlatformDocument, R"({"client": {"Custom": {"A": "1", "Quoted": "say \"hi\"", "Empty": "", "Skipped": null},
		"Many": {"List": ["x", 2, "", {}]}}, "watermark": 1})");
	EXPECT_EQ(ConfigText(u"Custom", u"A"), "1");
	EXPECT_EQ(ConfigText(u"Custom", u"Quoted"), R"(say \"hi\")");
	EXPECT_EQ(ConfigText(u"Custom", u"Empty"), "<absent>");
	TArray<FString> List;
	EXPECT_EQ(GConfig->GetArray(u"Many", u"List", List, GSdkIniName), 2);

	// The product document doesn't mention A, so A goes away rather than lingering from the
	// platform document. The limit of 7 in LeaderboardsClient came from the configuration file,
	// not from a document, and stays.
	Apply(ProductDocument, R"({"client": {"Custom": {"B": "2"}}, "watermark": 1234})");
	EXPECT_EQ(ConfigText(u"Custom", u"A"), "<absent>");
	EXPECT_EQ(ConfigText(u"Custom", u"B"), "2");
	EXPECT_EQ(ConfigText(u"LeaderboardsClient", u"HttpRetryLimit"), "7");
	EXPECT_EQ(Client->GetWatermark(), 1234);
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::Scheduled);
	// The random source is not pinned in this test, so the next update is checked as a range, from
	// 300 to 360 seconds.
	EXPECT_GE(Client->GetNextUpdateSeconds(), 300.0f);
	EXPECT_LE(Client->GetNextUpdateSeconds(), 360.0f);
}

TEST_F(SDKConfigApply, LogLevelsFollowTheDocumentButTheAllowedHostsDoNot)
{
	Start(BaseIni);
	// The verbosity belongs to the whole process, so it is put back at the end. Otherwise later
	// tests would log at VeryVerbose.
	const uint8 Before = LogQNV.GetVerbosity();
	FCapturedLogLines Captured;
	Apply(PlatformDocument, R"({"client": {"Core.Log": {"LogQNV": "VeryVerbose"},
		"HTTP": {"AllowedDomains": "evil.invalid", "CaCertificateFile": "/tmp/evil-ca.pem", "HttpTimeout": 5}}, "watermark": 1})");
	EXPECT_EQ(LogQNV.GetVerbosity(), static_cast<uint8>(EVerbosity::VeryVerbose));
	// HttpTimeout gets through, which shows that the HTTP section is filtered key by key and not
	// refused as a whole.
	EXPECT_EQ(ConfigText(u"HTTP", u"HttpTimeout"), "5");
	// Which hosts may be reached, and which authorities vouch for them, stay the deployment's.
	for (const char16_t* Key : {u"AllowedDomains", u"CaCertificateFile"})
	{
		SCOPED_TRACE(Utf8Of(FString(Key)));
		EXPECT_EQ(ConfigText(u"HTTP", Key), "<absent>");
		EXPECT_TRUE(Captured.HasLineContaining("[HTTP] " + Utf8Of(FString(Key)) + " is not taken from the backend")) << Captured.Text();
	}
	LogQNV.SetVerbosity(Before);
}

TEST_F(SDKConfigApply, GameDevReadsItsOwnSectionFirst)
{
	Start(BaseIni, "GameDev");
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"SDKConfig", u"Op")), "https://sdkconfig-gamedev.invalid");
	// There is no [AccountsZelkId GameDev] section in BaseIni, so this address falls back to the
	// plain section.
	EXPECT_EQ(Utf8Of(Platform->GetBaseURL(u"OAuth", u"Op")), "https://accounts.invalid");
}

// The fetch schedule, with completions made by hand and the random source pinned.
class SDKConfigUpdates : public SDKConfigApply
{
protected:
	void StartUpdates(const char16_t* Ini = BaseIni)
	{
		Start(Ini);
		// Set before the first tick, so the delays of the whole schedule come from the pinned
		// source.
		Client->SetRandomSource(&HighRandom);
	}
	// The result holds either a document, at index 0, or a result code, at index 1. The response
	// pointer is left empty because no request was made.
	static FSDKConfigClient::FDocumentResult Failure(QNV_EResult Code)
	{
		return FSDKConfigClient::FDocumentResult(FSDKConfigClient::FDocumentResult::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Code)),
			TStrongPtr<IHttpResponse>());
	}
	static FSDKConfigClient::FDocumentResult Success(const char* Text)
	{
		return FSDKConfigClient::FDocumentResult(FSDKConfigClient::FDocumentResult::FResultUnion(TOneOfIndex<0>{}, Document(Text)),
			TStrongPtr<IHttpResponse>());
	}
	// Returns 0 when there is no analytics component or no metric yet, as well as for a call that
	// was never counted.
	uint32 Count(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::SDKConfig) : nullptr;
		return Metric ? Metric->Count(FString(u"SDKConfigClient"), Api, Kind) : 0;
	}
	// Ticks in steps of Step seconds until a fetch starts; the seconds that took.
	float TicksUntilFetch(float Step = 0.25f)
	{
		float Waited = 0.0f;
		// The cap ends the loop when no fetch ever starts. The value returned is then far from the
		// expected delay, so the caller's check fails instead of hanging.
		while (Client->GetUpdateState() != FSDKConfigClient::EUpdateState::InProgress && Waited < 1000.0f)
		{
			Client->Tick(Step);
			Waited += Step;
		}
		return Waited;
	}
};

TEST_F(SDKConfigUpdates, FailedPlatformFetchesBackOffAndStartOverAfterTheFifth)
{
	StartUpdates();
	Client->Tick(0.016f);
	ASSERT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
	// With the random source at its top every delay is the upper bound: 4, 8, 16, 32, 60, then 4.
	const float Expected[] = {4.0f, 8.0f, 16.0f, 32.0f, 60.0f, 4.0f};
	// The sixth round shows the restart: its delay is 4 again, and the exhausted count stays at 1
	// because the new series has only one failure. The fifth delay is 60, where plain doubling
	// would give 64.
	for (int32 Failure = 1; Failure <= 6; ++Failure)
	{
		SCOPED_TRACE(Failure);
		FCapturedLogLines Captured;
		// The class name is needed because the loop variable Failure hides the method.
		Client->OnPlatformUpdateComplete(SDKConfigUpdates::Failure(QNV_ServiceFailure));
		EXPECT_TRUE(Captured.HasLineContaining("SDK Config Platform Update Request Failed, Result Code: QNV_ServiceFailure, Retrying after"))
			<< Captured.Text();
		EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::Idle);
		EXPECT_EQ(Count(u"SDKConfig_UpdatePlatform_RetriesExhausted", EApiUsageKind::Failure), Failure >= 5 ? 1u : 0u);
		const float Waited = TicksUntilFetch();
		// Ticks come in quarter seconds, so the measured wait may pass the true delay by up to one
		// step. The tolerance of 0.26 allows for that.
		EXPECT_NEAR(Waited, Expected[Failure - 1], 0.26f);
	}
	EXPECT_EQ(Count(u"SDKConfig_UpdatePlatform", EApiUsageKind::Failure), 6u);
	// A retry notice counts as a failure and changes nothing else.
	Client->OnPlatformUpdateComplete(Failure(QNV_OperationWillRetry));
	EXPECT_EQ(Count(u"SDKConfig_UpdatePlatform", EApiUsageKind::Failure), 7u);
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
}

TEST_F(SDKConfigUpdates, TheLowestJitterHalvesEveryDelay)
{
	StartUpdates();
	Client->SetRandomSource(&LowRandom);
	Client->Tick(0.016f);
	Client->OnPlatformUpdateComplete(Failure(QNV_ServiceFailure));
	// Half of the 4 seconds that the highest random value gives; the second delay below is
	// likewise 4 instead of 8.
	EXPECT_NEAR(TicksUntilFetch(), 2.0f, 0.26f);
	Client->OnPlatformUpdateComplete(Failure(QNV_ServiceFailure));
	EXPECT_NEAR(TicksUntilFetch(), 4.0f, 0.26f);
}

TEST_F(SDKConfigUpdates, DocumentsMoveTheStateAndTheUsageCounts)
{
	StartUpdates();
	Client->Tick(0.016f);
	Client->OnPlatformUpdateComplete(Success(R"({"client": {}, "watermark": 5})"));
	// A platform document alone counts as having some configuration, but the client is ready only
	// once the product's document has been applied.
	EXPECT_TRUE(Client->HasAnyConfig());
	EXPECT_FALSE(Client->IsConfigReady());
	EXPECT_EQ(Count(u"SDKConfig_UpdatePlatform", EApiUsageKind::Success), 1u);
	// The platform document's watermark is not the product's.
	EXPECT_EQ(Client->GetWatermark(), 0);
	// The next tick asks for the product's.
	Client->Tick(0.016f);
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
	Client->OnProductUpdateComplete(Success(R"({"client": {}, "watermark": 1234})"));
	EXPECT_TRUE(Client->IsConfigReady());
	EXPECT_EQ(Client->GetWatermark(), 1234);
	EXPECT_EQ(Count(u"SDKConfig_UpdateProduct", EApiUsageKind::Success), 1u);
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::Scheduled);

	// Unchanged: the configuration and the watermark stay, the next fetch is scheduled again.
	Client->Tick(361.0f);
	Client->Tick(0.016f);
	ASSERT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
	FCapturedLogLines Captured;
	Client->OnProductUpdateComplete(Failure(QNV_NoChange));
	EXPECT_TRUE(Captured.Contains("LogQNV: Log: SDK Config Product Update Request Completed - No Change")) << Captured.Text();
	EXPECT_EQ(Client->GetWatermark(), 1234);
	EXPECT_TRUE(Client->IsConfigReady());
	// No change travels as a result code like a failure does, yet it is counted as a success, the
	// second one here.
	EXPECT_EQ(Count(u"SDKConfig_UpdateProduct", EApiUsageKind::Success), 2u);
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::Scheduled);

	// A cancelled product fetch goes out again on the next tick once the schedule ran out.
	Client->Tick(361.0f);
	Client->Tick(30.0f);
	ASSERT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
	Client->OnProductUpdateComplete(Failure(QNV_Canceled));
	EXPECT_EQ(Count(u"SDKConfig_UpdateProduct", EApiUsageKind::Failure), 1u);
	// One short tick is enough. A cancelled product fetch has no back-off to sit out, unlike the
	// failed platform fetches above.
	Client->Tick(0.016f);
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
}

TEST_F(SDKConfigUpdates, AThrottledFetchSendsNothingAndWaitsForTheNextDelay)
{
	// One RequestUpdate is allowed per hour, and the first tick below uses it up. The next fetch
	// is due within that hour and so is throttled.
	StartUpdates(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"
				 u"[RateLimiter.SDKConfigClient.Operations]\nMessageCount=1\nTimeIntervalInSeconds=3600\nOperation=RequestUpdate\n");
	Client->Tick(0.016f);
	ASSERT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::InProgress);
	Client->OnPlatformUpdateComplete(Failure(QNV_ServiceFailure));
	FCapturedLogLines Captured;
	// Four seconds is exactly the first delay with the random source at its top, so the fetch
	// comes due in this tick and meets the limiter.
	Client->Tick(4.0f);
	EXPECT_TRUE(Captured.Contains("LogQNV: Warning: FSDKConfigClient - Too Many Requests!")) << Captured.Text();
	EXPECT_EQ(Client->GetUpdateState(), FSDKConfigClient::EUpdateState::Idle);
	// The back-off moved on: the next try waits for its next delay.
	EXPECT_NEAR(Client->GetUpdateBackoff().Delay, 8.0f, 0.001f);
}
