// The per-owner usage-metric providers: counting per (component, API) without regard to case, the
// outcome of each result, the counting window and its event with the eight attributes in order,
// the disabled event, immediate mode, and owners with their own windows and routes. The analytics
// component is the recording fake; the test closes windows by ticking its sinks.
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "FakePlatformComponents.h"
#include "PlatformTestSupport.h"
#include "TestPlatformOptions.h"

#include <string>

using namespace PlatformTest;

namespace
{
// Each UTF-16 unit is cut down to one char, so the result is right only for ASCII text, which is
// what the names and values compared in these tests are.
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out.push_back(static_cast<char>((*Text)[Index]));
	}
	return Out;
}

// Builds a platform on the fake component factory and keeps a plain pointer to its recording
// analytics, which the platform's component owns. The destructor body releases the platform before
// the members go, so the scoped config is still in force while the platform shuts down. Keep
// Config declared first: it is then made before the platform and destroyed after it.
struct FUsageFixture
{
	FUsageFixture()
		: Config(NoShutdownWaitConfig)
	{
		Platform = Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>());
		Shared = Platform;
		Analytics = PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(Platform->GetAnalytics());
	}
	~FUsageFixture() { ReleasePlatform(Platform); }

	// Goes through the same free function as production callers, so finding or making the owner's
	// provider is under test too. Tests for owners other than Stats pass their own component name.
	void Record(EApiUsageOwner Owner, const TCHAR* Api, EApiUsageKind Kind, const TCHAR* Component = u"StatsClient")
	{
		RecordApiUsageWithPlatform(Shared, Owner, FString(Component), FString(Api), Kind);
	}
	// The events' attributes as "name=value" texts, one string per event.
	std::vector<std::string> Events() const
	{
		std::vector<std::string> Out;
		for (const auto& Event : Analytics->Events)
		{
			// One event becomes "UsageMetric: ComponentName=StatsClient ApiName=..." with the
			// attributes in stored order, so comparing whole strings also checks their order and
			// that there are no extra ones.
			std::string Line = Narrow(Event.Name) + ":";
			for (const FEventAttribute& Attribute : Event.Attributes)
			{
				Line += " " + Narrow(Attribute.Name) + "=" + Narrow(Attribute.Value);
			}
			Out.push_back(Line);
		}
		return Out;
	}

	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<IPlatformInterface> Shared;
	PlatformFakes::FRecordingAnalytics* Analytics = nullptr;
};

// Fourteen records fall on one pair: ten successes, one throttled, one retry, one of kind 7 and
// one invalid result. They must come out as a single event, which also shows that the login step
// added no second key.
TEST(ApiUsageMetric, OneEventPerPairAtTheWindowsEndWithTheEightAttributesInOrder)
{
	FUsageFixture Fixture;
	ASSERT_NE(Fixture.Analytics, nullptr);
	for (int32 Index = 0; Index < 10; ++Index)
	{
		Fixture.Record(EApiUsageOwner::Stats, u"QNV_Stats_IngestStat", EApiUsageKind::Success);
	}
	Fixture.Record(EApiUsageOwner::Stats, u"QNV_Stats_IngestStat", EApiUsageKind::Throttled);
	// Another spelling of the same name shares the key; the first spelling stays.
	Fixture.Record(EApiUsageOwner::Stats, u"qnv_stats_ingeststat", EApiUsageKind::Retry);
	// The cast gives a kind outside the named ones used here. It is counted as a failure: no other
	// call in this test could produce the expected FailureCount=1.
	Fixture.Record(EApiUsageOwner::Stats, u"QNV_Stats_IngestStat", static_cast<EApiUsageKind>(7));
	RecordApiUsageForResult(Fixture.Shared, EApiUsageOwner::Stats, FString(u"StatsClient"), FString(u"QNV_Stats_IngestStat"),
		QNV_Invalid_ProductUserID);
	// A login step leaves no trace, not even a key.
	RecordApiUsageForResult(Fixture.Shared, EApiUsageOwner::Stats, FString(u"StatsClient"), FString(u"QNV_Stats_QueryStats"),
		QNV_Auth_PinGrantCode);

	// The first tick that finds counts starts the window; it closes once 60 s have passed.
	Fixture.Analytics->TickSinks(59.75f);
	EXPECT_TRUE(Fixture.Analytics->Events.empty());
	// 59.75 s plus 0.5 s is 60.25 s, past the limit, and the event reports that measured length
	// instead of a flat 60. Both steps are exact in binary floating point, so the text compares
	// exactly.
	Fixture.Analytics->TickSinks(0.5f);
	const std::vector<std::string> Expected = {
		"UsageMetric: ComponentName=StatsClient ApiName=QNV_Stats_IngestStat SuccessCount=10 FailureCount=1 InvalidUsageCount=1 "
		"ThrottledCount=1 DurationSeconds=60.25 RetryCount=1"};
	EXPECT_EQ(Fixture.Events(), Expected);
	ASSERT_EQ(Fixture.Analytics->Events.size(), 1u);
	EXPECT_TRUE(Fixture.Analytics->Events[0].bCanExpire);
	EXPECT_EQ(Fixture.Analytics->Events[0].Routes, 1);
	// Index 0 is the component name, a string, and index 2 is SuccessCount, the first of the
	// numbers, which travel as JSON fragments.
	EXPECT_EQ(Fixture.Analytics->Events[0].Attributes[0].Kind, EEventAttributeKind::String);
	EXPECT_EQ(Fixture.Analytics->Events[0].Attributes[2].Kind, EEventAttributeKind::JsonFragment);
	// Nothing counted: nothing sent, and no time runs.
	Fixture.Analytics->TickSinks(600.0f);
	// Closing the window cleared its counts, so even a tick ten times the window's length finds
	// nothing to send.
	EXPECT_EQ(Fixture.Analytics->Events.size(), 1u);
}

// Each row records one result and looks for the one counter it must raise. The other counters are
// not compared here; the test above checks a full line.
TEST(ApiUsageMetric, ResultsMapToTheirOutcomes)
{
	struct FCase
	{
		QNV_EResult Result;
		const char* Counter;
	};
	const FCase Cases[] = {
		{QNV_Success, "SuccessCount=1"},
		{QNV_InvalidParameters, "InvalidUsageCount=1"},
		{QNV_IncompatibleVersion, "InvalidUsageCount=1"},
		{QNV_Invalid_ProductUserID, "InvalidUsageCount=1"},
		{QNV_TooManyRequests, "ThrottledCount=1"},
		{QNV_OperationWillRetry, "RetryCount=1"},
		{QNV_NotFound, "FailureCount=1"},
		{QNV_NoConnection, "FailureCount=1"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Counter);
		// A fresh platform for each row starts all counters at zero, so a count of 1 can come only
		// from this row's result.
		FUsageFixture Fixture;
		RecordApiUsageForResult(Fixture.Shared, EApiUsageOwner::Lobby, FString(u"LobbyClient"), FString(u"QNV_Lobby_JoinLobby"), Case.Result);
		// A single tick of exactly 60 s is enough: the tick that starts the window adds its whole
		// time to it, and the limit itself already closes it.
		Fixture.Analytics->TickSinks(60.0f);
		ASSERT_EQ(Fixture.Events().size(), 1u);
		EXPECT_NE(Fixture.Events()[0].find(Case.Counter), std::string::npos) << Fixture.Events()[0];
	}
}

// Three owners share one analytics component but start at different times. Achievements begins at
// 0 s and closes at the second tick (30 + 30); the other two begin at 30 s and close at the third.
// A shared window would send all three events together.
TEST(ApiUsageMetric, OwnersKeepTheirOwnWindowsAndRoutes)
{
	FUsageFixture Fixture;
	Fixture.Record(EApiUsageOwner::Achievements, u"QNV_Achievements_UnlockAchievements", EApiUsageKind::Success, u"AchievementsClient");
	Fixture.Analytics->TickSinks(30.0f);
	Fixture.Record(EApiUsageOwner::AchievementsUnlockedMessages, u"AchievementsUnlockedMsgParsing", EApiUsageKind::Success,
		u"AchievementsClient");
	Fixture.Record(EApiUsageOwner::Telemetry, u"AddUser", EApiUsageKind::Success, u"TelemetryClient");
	Fixture.Analytics->TickSinks(30.0f);
	// Only the first owner's window has lasted 60 s.
	ASSERT_EQ(Fixture.Analytics->Events.size(), 1u);
	EXPECT_NE(Fixture.Events()[0].find("ApiName=QNV_Achievements_UnlockAchievements"), std::string::npos);
	EXPECT_EQ(Fixture.Analytics->Events[0].Routes, 1);
	Fixture.Analytics->TickSinks(30.0f);
	ASSERT_EQ(Fixture.Analytics->Events.size(), 3u);
	// The order in which the two later owners send is not fixed by this test, so each event is
	// first recognised by its text and either one is accepted at either index.
	for (size_t Index = 1; Index < 3; ++Index)
	{
		const bool bTelemetry = Fixture.Events()[Index].find("TelemetryClient") != std::string::npos;
		// The message handling and telemetry owners send to the first route only.
		EXPECT_EQ(Fixture.Analytics->Events[Index].Routes, 0) << Fixture.Events()[Index];
		EXPECT_TRUE(bTelemetry || Fixture.Events()[Index].find("AchievementsUnlockedMsgParsing") != std::string::npos);
	}
	// Both owners record under the component name AchievementsClient, so it is the type id that
	// keeps their providers, and with them their windows and routes, apart.
	EXPECT_NE(FApiUsageMetric::GetTypeId(EApiUsageOwner::Achievements), FApiUsageMetric::GetTypeId(EApiUsageOwner::AchievementsUnlockedMessages));
}

// Flush closes a window early and switches the provider to immediate mode. The first event carries
// the 1.5 s the window had lasted; the second appears as soon as the outcome is recorded, with no
// tick in between.
TEST(ApiUsageMetric, FlushSendsTheOpenWindowAndThenEveryOutcomeAtOnce)
{
	FUsageFixture Fixture;
	Fixture.Record(EApiUsageOwner::Stats, u"QNV_Stats_QueryStats", EApiUsageKind::Failure);
	Fixture.Analytics->TickSinks(1.5f);
	const TStrongPtr<FApiUsageMetric> Metric = FApiUsageMetric::Find(Fixture.Shared, EApiUsageOwner::Stats);
	ASSERT_TRUE(Metric);
	Metric->Flush();
	ASSERT_EQ(Fixture.Analytics->Events.size(), 1u);
	EXPECT_NE(Fixture.Events()[0].find("DurationSeconds=1.5"), std::string::npos) << Fixture.Events()[0];
	Fixture.Record(EApiUsageOwner::Stats, u"QNV_Stats_QueryStats", EApiUsageKind::Success);
	ASSERT_EQ(Fixture.Analytics->Events.size(), 2u);
	// FailureCount=0 shows that the flush cleared the earlier failure, so it is not sent a second
	// time.
	EXPECT_NE(Fixture.Events()[1].find("SuccessCount=1 FailureCount=0"), std::string::npos) << Fixture.Events()[1];
}

// The recording fake with the configured phase and disabled events of a real client.
class FConfiguredAnalytics final : public IAnalyticsComponent
{
public:
	FString GetName() const override { return FString(u"SDKAnalytics"); }
	// Keeps the event name and drops the rest, since the test below asks just whether anything was
	// sent.
	void RecordEvent(const FString& EventName, const TArray<FEventAttribute>&, bool, int32) override { Names.push_back(Narrow(EventName)); }
	// Phase 3 stays disabled whatever the flag says; bDisabledPhase turns off the others as well.
	bool IsPhaseEnabled(int32 Phase) const override { return !bDisabledPhase && Phase != 3; }
	// The flag affects the usage event alone; events of other names stay enabled.
	bool IsEventEnabled(const FString& EventName) const override { return !(bUsageDisabled && EventName == FString(u"UsageMetric")); }
	void TickSinks(float DeltaSeconds) { TickProviders(DeltaSeconds); }

	bool bDisabledPhase = false;
	bool bUsageDisabled = false;
	std::vector<std::string> Names;
};

// Hands the platform the very analytics object the test made, so the test can flip its flags while
// the platform is running.
class FConfiguredFactory final : public IComponentFactory
{
public:
	explicit FConfiguredFactory(TStrongPtr<FConfiguredAnalytics> InAnalytics)
		: Analytics(std::move(InAnalytics))
	{
	}
	bool CreateAnalytics(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = Analytics;
		// The component is given its own shared pointer before the platform receives it, as for
		// the fake auth client below.
		Out->SetSelf(Out);
		return true;
	}
	bool CreateAuth(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<PlatformFakes::FFakeAuthClient>();
		Out->SetSelf(Out);
		return true;
	}

private:
	TStrongPtr<FConfiguredAnalytics> Analytics;
};

// The two switches act at different moments. A disabled phase stops the record before a provider
// exists; a disabled event lets counting go on and is looked at when the window closes, where the
// counts are thrown away unsent.
TEST(ApiUsageMetric, DisabledPhaseCountsNothingAndDisabledEventDiscardsTheWindow)
{
	FScopedTestConfig Config(NoShutdownWaitConfig);
	const TStrongPtr<FConfiguredAnalytics> Analytics = MakeStrong<FConfiguredAnalytics>();
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<FConfiguredFactory>(Analytics));
	ASSERT_TRUE(Platform);
	const TStrongPtr<IPlatformInterface> Shared = Platform;
	Analytics->bDisabledPhase = true;
	RecordApiUsageWithPlatform(Shared, EApiUsageOwner::Reports, FString(u"ReportsClient"), FString(u"QNV_Reports_Send"), EApiUsageKind::Success);
	EXPECT_FALSE(FApiUsageMetric::Find(Shared, EApiUsageOwner::Reports)) << "no provider is made while the phase is disabled";

	Analytics->bDisabledPhase = false;
	Analytics->bUsageDisabled = true;
	RecordApiUsageWithPlatform(Shared, EApiUsageOwner::Reports, FString(u"ReportsClient"), FString(u"QNV_Reports_Send"), EApiUsageKind::Success);
	const TStrongPtr<FApiUsageMetric> Metric = FApiUsageMetric::Find(Shared, EApiUsageOwner::Reports);
	ASSERT_TRUE(Metric);
	// The count of 1 belongs to the second record alone, as the first was dropped while the phase
	// was off.
	EXPECT_EQ(Metric->Count(FString(u"ReportsClient"), FString(u"QNV_Reports_Send"), EApiUsageKind::Success), 1u);
	// The tick reaches the limit of 60 s and closes the window. No name is recorded, yet the count
	// falls back to 0, so the discarded counts cannot turn up in a later window.
	Analytics->TickSinks(60.0f);
	EXPECT_TRUE(Analytics->Names.empty());
	EXPECT_EQ(Metric->Count(FString(u"ReportsClient"), FString(u"QNV_Reports_Send"), EApiUsageKind::Success), 0u) << "the window is gone";
	ReleasePlatform(Platform);
}
} // namespace
