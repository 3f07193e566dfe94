// The analytics client on its own: the development phase read from its text, the application id,
// which phases are enabled, the sink registry, the routes an event takes, the queues' expiry on the
// platform's clock, disabled events when a queue drains, and the user id. The client is built and
// initialised here on a platform of fakes; the configuration has no upload server, so events wait
// in the routes' queues where the test reads them.
#include "Analytics/AnalyticsClient.h"
#include "EtAnalyticsProvider.h"
#include "FakePlatformComponents.h"
#include "HAL/PlatformMisc.h"
#include "Misc/CommandLine.h"
#include "PlatformTestSupport.h"

#include <string>
#include <vector>

using namespace PlatformTest;

namespace
{
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out.push_back(static_cast<char>((*Text)[Index]));
	}
	return Out;
}

struct FClientFixture
{
	// Environment, when given, is the platform's backend environment.
	explicit FClientFixture(const char16_t* Config = NoShutdownWaitConfig, const char* Environment = nullptr)
		: ScopedConfig(Config)
	{
		// What the library's start sets, and the providers read for their switches.
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		QNV_Platform_Options Options = ValidPlatformOptions();
		const QNV_PlatformReservedOptions Reserved{QNV_PLATFORM_RESERVEDOPTIONS_API_LATEST, Environment};
		Options.ReservedOptions = Environment ? &Reserved : nullptr;
		Platform = Create(Options, std::make_unique<PlatformFakes::FFakeComponentFactory>());
		PlatformFakes::FFakeClock::Seconds = 1000.0;
		Platform->SetClock(&PlatformFakes::FFakeClock::Read);
		Client = MakeStrong<FAnalyticsClient>();
		Client->SetSelf(Client);
		Client->Init(Platform);
	}
	~FClientFixture()
	{
		Client->PreShutdown();
		Client->Shutdown();
		Client.Reset();
		Platform->SetClock(nullptr);
		ReleasePlatform(Platform);
	}

	FScopedTestConfig ScopedConfig;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FAnalyticsClient> Client;
};

TEST(AnalyticsClient, DevPhaseTextsAndTheApplicationId)
{
	struct FCase
	{
		const char16_t* Text;
		int32 Phase;
		const char* AppIdSuffix;
	};
	const FCase Cases[] = {
		{u"", 2, ".PhaseRelease.ReleaseBuild"},
		{u"never", 3, ".PhaseDisabled.ReleaseBuild"},
		{u"Always", 0, ".PhasePermissive.ReleaseBuild"},
		{u"DEV", 1, ".PhaseDev.ReleaseBuild"},
		{u"Development", 1, ".PhaseDev.ReleaseBuild"},
		{u"release", 2, ".PhaseRelease.ReleaseBuild"},
		{u"7", 7, ".PhaseInvalid7.ReleaseBuild"},
		{u"-0", 0, ".PhasePermissive.ReleaseBuild"},
		{u" +0", 0, ".PhasePermissive.ReleaseBuild"},
		{u"abc", 2, ".PhaseRelease.ReleaseBuild"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Narrow(FString(Case.Text)));
		EXPECT_EQ(FAnalyticsClient::ParseDevPhase(FString(Case.Text)), Case.Phase);
		const std::u16string Config = std::u16string(NoShutdownWaitConfig) + u"[SDKAnalytics]\nDevPhase=" + Case.Text + u"\n";
		FClientFixture Fixture(Config.c_str());
		EXPECT_EQ(Fixture.Client->GetDevPhase(), Case.Phase);
		const std::string Prefix = FAnalyticsClient::IsInternalBuild() ? "DEVERE.Internal" : "DEVERE";
		EXPECT_EQ(Narrow(Fixture.Client->BuildAppId(FString(u"SDKAnalytics"))), Prefix + Case.AppIdSuffix);
	}
}

TEST(AnalyticsClient, PhasesEnabledByTheConfiguredPhase)
{
	struct FCase
	{
		const char16_t* Configured;
		bool Enabled[4];
	};
	const FCase Cases[] = {
		{u"Permissive", {true, true, true, false}},
		{u"Dev", {true, true, false, false}},
		{u"Release", {true, false, true, false}},
		{u"Disabled", {false, false, false, false}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Narrow(FString(Case.Configured)));
		const std::u16string Config = std::u16string(NoShutdownWaitConfig) + u"[SDKAnalytics]\nDevPhase=" + Case.Configured + u"\n";
		FClientFixture Fixture(Config.c_str());
		for (int32 Phase = 0; Phase < 4; ++Phase)
		{
			EXPECT_EQ(Fixture.Client->IsPhaseEnabled(Phase), Case.Enabled[Phase]) << "phase " << Phase;
		}
	}
	// Before Init every phase but the disabled one is enabled.
	const TStrongPtr<FAnalyticsClient> Fresh = MakeStrong<FAnalyticsClient>();
	EXPECT_TRUE(Fresh->IsPhaseEnabled(1));
	EXPECT_TRUE(Fresh->IsPhaseEnabled(2));
	EXPECT_FALSE(Fresh->IsPhaseEnabled(3));
}

class FTickedSink final : public FAnalyticsSinkBase
{
public:
	bool IsTickable() const override { return true; }
	bool WantsConfig() const override { return true; }
	void Tick(float DeltaSeconds) override { Ticked += DeltaSeconds; }
	void LoadConfig(const FString& Section) override { Sections.push_back(Narrow(Section)); }
	float Ticked = 0.0f;
	std::vector<std::string> Sections;
};

TEST(AnalyticsClient, RegistryAnswersOnlyTheRegisteredIdAndConfiguresAndTicksItsSinks)
{
	FClientFixture Fixture;
	const TStrongPtr<FTickedSink> Sink = MakeStrong<FTickedSink>();
	const int32 TypeId = 5000;
	Fixture.Client->RegisterProvider(TypeId, Sink);
	EXPECT_EQ(Fixture.Client->FindProvider(TypeId).Get(), Sink.Get());
	for (const int32 Other : {-1, 0, TypeId - 1, TypeId + 1})
	{
		EXPECT_FALSE(Fixture.Client->FindProvider(Other)) << Other;
	}
	// Registered after Init: configured at once, and again at every load.
	EXPECT_EQ(Sink->Sections, std::vector<std::string>{"SDKAnalytics"});
	Fixture.Client->LoadConfig();
	EXPECT_EQ(Sink->Sections.size(), 2u);
	Fixture.Client->Tick(0.25f);
	EXPECT_EQ(Sink->Ticked, 0.25f);
}

TEST(AnalyticsClient, RoutesAndQueuesExpireOnThePlatformClock)
{
	FClientFixture Fixture;
	FAnalyticsClient& Client = *Fixture.Client;
	// No upload server: neither route is ready and everything waits.
	Client.RecordEvent(FString(u"Both"), TArray<FEventAttribute>(), true, 1);
	Client.RecordEvent(FString(u"Second"), TArray<FEventAttribute>(), true, 2);
	Client.RecordEvent(FString(u"Kept"), TArray<FEventAttribute>(), false, 0);
	ASSERT_EQ(Client.GetRoute(0).Queue.Num(), 2);
	ASSERT_EQ(Client.GetRoute(1).Queue.Num(), 2);
	EXPECT_EQ(Narrow(Client.GetRoute(1).Queue[0].EventName), "Both");
	EXPECT_EQ(Narrow(Client.GetRoute(1).Queue[1].EventName), "Second");
	PlatformFakes::FFakeClock::Advance(299.9);
	Client.RecordEvent(FString(u"Later"), TArray<FEventAttribute>(), true, 0);
	EXPECT_EQ(Client.GetRoute(0).Queue.Num(), 3) << "nothing has waited 300 s yet";
	PlatformFakes::FFakeClock::Advance(0.1);
	Client.RecordEvent(FString(u"Last"), TArray<FEventAttribute>(), true, 0);
	// "Both" expired on both routes, "Second" on route 1; the non-expiring one stays.
	ASSERT_EQ(Client.GetRoute(0).Queue.Num(), 3);
	EXPECT_EQ(Narrow(Client.GetRoute(0).Queue[0].EventName), "Kept");
	EXPECT_EQ(Narrow(Client.GetRoute(0).Queue[2].EventName), "Last");
	EXPECT_EQ(Client.GetRoute(0).NumDroppedEvents, 1u);
	EXPECT_EQ(Client.GetRoute(1).NumDroppedEvents, 2u);
	EXPECT_TRUE(Client.GetRoute(1).Queue.IsEmpty());
}

TEST(AnalyticsClient, UserIdOnlyWhenRequired)
{
	{
		FClientFixture Fixture;
		EXPECT_TRUE(Fixture.Client->GetUserID().IsEmpty());
		EXPECT_TRUE(Fixture.Client->BuildUserId(FString(u"SDKAnalytics"), nullptr).IsEmpty());
	}
	const std::u16string Config = std::u16string(NoShutdownWaitConfig) + u"[SDKAnalytics]\nRequireUserId=true\n";
	FClientFixture Fixture(Config.c_str());
	const std::string UserId = Narrow(Fixture.Client->GetUserID());
	const std::string Machine = Narrow(GetMachineId());
	EXPECT_EQ(UserId, Machine + "||||") << "machine id, an empty account and three bars";
}

TEST(AnalyticsClient, AppEnvironmentIsGameDevIgnoringCaseAndProductionOtherwise)
{
	// An upload server on loopback, where nothing listens: route 0's provider exists, and what it
	// sends at the end goes nowhere.
	const std::u16string Config = std::u16string(NoShutdownWaitConfig) + u"[HTTP]\nbUseNullHttp=true\n[SDKAnalytics]\nBaseUrl=\"https://127.0.0.1:1/\"\n";
	const struct
	{
		const char* Environment;
		const char* AppEnvironment;
	} Cases[] = {{"gamedev", "GameDev"}, {"GameDev", "GameDev"}, {nullptr, "Production"}, {"Stage", "Production"}};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Environment ? Case.Environment : "(none)");
		FClientFixture Fixture(Config.c_str(), Case.Environment);
		ASSERT_TRUE(Fixture.Client->GetRoute(0).Provider);
		EXPECT_EQ(Narrow(Fixture.Client->GetRoute(0).Provider->GetConfig().AppEnvironment), Case.AppEnvironment);
	}
}

// Connect's client-token results set route 1's Authorization from the token Connect holds; the
// results that are not final change nothing and log nothing, and a result that leaves no usable
// token clears it with one Error line.
TEST(AnalyticsClient, ClientTokenResultsSetOrClearRouteOnesAuthorization)
{
	FClientFixture Fixture;
	PlatformFakes::FFakeConnectClient& Connect = *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Fixture.Platform->GetConnect());
	// The deferred half of Init, which registers with Connect, runs on the next tick.
	Fixture.Platform->Tick();
	ASSERT_EQ(Fixture.Client->GetState(), FAnalyticsClient::EState::Finalized);
	struct FCase
	{
		QNV_EResult Result;
		// The token Connect holds when it tells the result; null: none that is usable.
		const char16_t* Token;
		const char* Authorization;
		int ErrorLines;
	};
	const FCase Cases[] = {
		{QNV_Success, u"token-1", "Bearer token-1", 0},
		{QNV_OperationWillRetry, nullptr, "Bearer token-1", 0},
		{QNV_Auth_PinGrantCode, nullptr, "Bearer token-1", 0},
		{QNV_Auth_MFARequired, nullptr, "Bearer token-1", 0},
		{QNV_Success, u"token-2", "Bearer token-2", 0},
		{QNV_InvalidAuth, nullptr, "", 1},
		{QNV_Success, u"token-3", "Bearer token-3", 0},
	};
	const std::string ErrorLine = "LogQNVAnalytics: Error: Unable to get the client client auth token. Last result: ";
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(static_cast<int>(Case.Result)) + " " + Case.Authorization);
		FCapturedLogLines Captured;
		Connect.SetClientAuthToken(Case.Token ? EConnectTokenState::Valid : EConnectTokenState::Expired, FString(Case.Token ? Case.Token : u""));
		Connect.BroadcastClientAuth(Case.Result);
		const TMaybe<FString>& Authorization = Fixture.Client->GetAuthorization();
		EXPECT_EQ(Authorization.HasValue() ? Narrow(Authorization.Get()) : std::string(), Case.Authorization);
		EXPECT_EQ(CountLinesContaining(Captured, ErrorLine), Case.ErrorLines) << Captured.Text();
		EXPECT_FALSE(Captured.HasLineContaining("token-")) << "no line shows the token";
	}
}

// A route without a provider is reported at every configuration load once the client runs; route 1
// before the client token arrives is only waiting for it, which the reload that every start makes
// when the platform's configuration arrives must not report.
TEST(AnalyticsClient, ALoadReportsTheRoutesThatCannotStartButNotRouteOneAwaitingItsToken)
{
	struct FCase
	{
		const char* Name;
		const char16_t* Settings;
		std::vector<std::string> BeforeToken;
		std::vector<std::string> AfterToken;
	};
	const FCase Cases[] = {
		{"an upload server", u"[SDKAnalytics]\nBaseUrl=\"https://analytics.invalid/\"\n", {}, {}},
		{"no upload server", u"", {"[0]"}, {"[0]", "[1]"}},
	};
	const std::string Line = "LogQNVAnalytics: Warning: QNV SDK Analytics disabled for route ";
	const auto Reported = [&Line](const FCapturedLogLines& Captured) {
		std::vector<std::string> Routes;
		for (const char* Route : {"[0]", "[1]"})
		{
			if (Captured.HasLineContaining(Line + Route))
			{
				Routes.push_back(Route);
			}
		}
		return Routes;
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::u16string Config = std::u16string(NoShutdownWaitConfig) + Case.Settings;
		FClientFixture Fixture(Config.c_str());
		PlatformFakes::FFakeConnectClient& Connect = *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Fixture.Platform->GetConnect());
		Fixture.Platform->Tick();
		{
			FCapturedLogLines Captured;
			Fixture.Client->LoadConfig();
			EXPECT_EQ(Reported(Captured), Case.BeforeToken) << Captured.Text();
		}
		FCapturedLogLines Captured;
		Connect.SetClientAuthToken(EConnectTokenState::Valid, FString(u"token-1"));
		Connect.BroadcastClientAuth(QNV_Success);
		EXPECT_EQ(Reported(Captured), Case.AfterToken) << Captured.Text();
		EXPECT_EQ(static_cast<bool>(Fixture.Client->GetRoute(1).Provider), Case.AfterToken.empty());
	}
}

// A ready route hands the provider the caller's own attributes (every backend request records an
// event, and a copy costs a block per text), while a route that is not ready keeps a copy of its
// own that the caller's later changes do not reach.
TEST(AnalyticsClient, AReadyRouteHandsOnTheCallersAttributesAndAWaitingRouteKeepsACopy)
{
	const std::u16string Config = std::u16string(NoShutdownWaitConfig) + u"[HTTP]\nbUseNullHttp=true\n[SDKAnalytics]\nBaseUrl=\"https://127.0.0.1:1/\"\n";
	// Declared before the fixture: the provider records its session's end when the client shuts down.
	const TArray<FEventAttribute>* Seen = nullptr;
	std::string SeenName;
	FClientFixture Fixture(Config.c_str());
	FAnalyticsClient& Client = *Fixture.Client;
	ASSERT_TRUE(Client.GetRoute(0).Provider && Client.GetRoute(0).bReady);
	ASSERT_FALSE(Client.GetRoute(1).bReady) << "route 1 waits for the client token";
	Client.GetRoute(0).Provider->AddEventRecordedCallback(
		TCallable<void(const FString&, const TArray<FEventAttribute>&)>([&](const FString& Name, const TArray<FEventAttribute>& Attributes) {
			Seen = &Attributes;
			SeenName = Narrow(Name);
		}));
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"ServiceName"), FString(u"OAuth")));
	Attributes.Add(FEventAttribute(FString(u"HttpStatusCode"), 200));
	Client.RecordEvent(FString(u"DEVERE.HTTP.Complete"), Attributes, true, 1);
	EXPECT_EQ(Seen, &Attributes);
	EXPECT_EQ(SeenName, "DEVERE.HTTP.Complete");
	Attributes[0].Value = FString(u"Changed");
	ASSERT_EQ(Client.GetRoute(1).Queue.Num(), 1);
	const FQueuedAnalyticsEvent& Queued = Client.GetRoute(1).Queue[0];
	EXPECT_EQ(Narrow(Queued.EventName), "DEVERE.HTTP.Complete");
	ASSERT_EQ(Queued.Attributes.Num(), 2);
	EXPECT_EQ(Narrow(Queued.Attributes[0].Value), "OAuth");
	EXPECT_EQ(Narrow(Queued.Attributes[1].Value), "200");
}

TEST(AnalyticsClient, DisabledEventsAreAnsweredCaselessly)
{
	const std::u16string Config = std::u16string(NoShutdownWaitConfig) + u"[SDKAnalytics]\nDisabledEvents=UsageMetric\nDisabledEvents=Other\n";
	FClientFixture Fixture(Config.c_str());
	EXPECT_FALSE(Fixture.Client->IsEventEnabled(FString(u"usagemetric")));
	EXPECT_FALSE(Fixture.Client->IsEventEnabled(FString(u"Other")));
	EXPECT_TRUE(Fixture.Client->IsEventEnabled(FString(u"SessionStart")));
}
} // namespace
