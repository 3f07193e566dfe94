// The analytics uploads end to end: the library's own components (the analytics client, Connect
// with its client token, Auth) through the C interface against the emulator's analytics endpoint,
// the platform's clock moved by the test. The route-0 session start with its attributes and query,
// the eleven defaults on later events, route 1 with the operational header and the client token,
// the usage metrics and HTTP events, disabled events and phases, the required user id, the network
// held offline, expiry counted by the next session start, a base URL moved by the backend's
// document, and the last counts after release; how documents are cut (caching disabled, a small
// maximum size) and spread (one upload per tick). No log line may hold an issued token or an
// attribute's value. One scenario per process.
#include "Analytics/AnalyticsClient.h"
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "EtAnalyticsProvider.h"
#include "HAL/PlatformMisc.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CommandLine.h"
#include "Misc/SdkClock.h"
#include "qnv_connect.h"
#include "qnv_platform.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// The emulator's summary of the uploads so far: a line per upload, then a line per event.
std::vector<std::string> Summary()
{
	const std::string Text = JsonMember(EmulatorControl("service/analytics/summary"), u"text");
	std::vector<std::string> Lines;
	std::istringstream Stream(Text);
	for (std::string Line; std::getline(Stream, Line);)
	{
		Lines.push_back(Line);
	}
	return Lines;
}

bool AnyLine(const std::vector<std::string>& Lines, const std::string& Part)
{
	for (const std::string& Line : Lines)
	{
		if (Line.find(Part) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

// The member names of an event line, in order.
std::vector<std::string> MemberNames(const std::string& EventLine)
{
	std::vector<std::string> Names;
	std::istringstream Stream(EventLine.substr(EventLine.find(':') + 1));
	for (std::string Word; Stream >> Word;)
	{
		const size_t Equals = Word.find('=');
		if (Equals != std::string::npos)
		{
			Names.push_back(Word.substr(0, Equals));
		}
	}
	return Names;
}

std::string FirstLine(const std::vector<std::string>& Lines, const std::string& Part)
{
	for (const std::string& Line : Lines)
	{
		if (Line.find(Part) != std::string::npos)
		{
			return Line;
		}
	}
	return std::string();
}

// One upload the emulator kept: its summary line, and its events' names and lines, in order.
struct FUpload
{
	std::string Line;
	std::vector<std::string> Events;
	std::vector<std::string> EventLines;
};

std::vector<FUpload> Uploads()
{
	std::vector<FUpload> Out;
	for (const std::string& Line : Summary())
	{
		if (Line.rfind("  ", 0) == 0 && !Out.empty())
		{
			Out.back().Events.push_back(Line.substr(2, Line.find(':') - 2));
			Out.back().EventLines.push_back(Line);
		}
		else if (Line.rfind("  ", 0) != 0)
		{
			Out.push_back(FUpload{Line, {}, {}});
		}
	}
	return Out;
}

// The uploads that hold an event named Name.
std::vector<FUpload> UploadsWith(const std::string& Name)
{
	std::vector<FUpload> Out;
	for (const FUpload& Upload : Uploads())
	{
		if (std::find(Upload.Events.begin(), Upload.Events.end(), Name) != Upload.Events.end())
		{
			Out.push_back(Upload);
		}
	}
	return Out;
}

// Moves the platform's clock (and so the analytics queues and upload timers) from where the real
// one stands, so that timers set before stay where they were.
void HoldClockHere(FEmulatorPlatform& Running)
{
	PlatformFakes::FFakeClock::Seconds = MonotonicSeconds();
	Running.Platform->SetClock(&PlatformFakes::FFakeClock::Read);
}

// Moves the clock in 5 s steps, ticking for a moment after each, until Done or 300 s of moved
// clock: the uploads wait on their timers, and each answer on the emulator, in either order. An
// answer slower than the moment is seen after a later step: the clock then moves further than it
// had to, which no scenario minds, and no step waits long for an upload that is not due.
bool AdvanceUntil(FEmulatorPlatform& Running, const std::function<bool()>& Done)
{
	for (double Moved = 0.0; Moved < 300.0; Moved += 5.0)
	{
		PlatformFakes::FFakeClock::Advance(5.0);
		if (TickUntil(Running.Handle, Done, 0.05))
		{
			return true;
		}
	}
	return TickUntil(Running.Handle, Done);
}

// Whether the emulator saw an upload of route 0 (no operational header).
bool AnyRouteZeroUpload(const std::vector<std::string>& Lines)
{
	for (const std::string& Line : Lines)
	{
		if (Line.rfind("POST ", 0) == 0 && Line.find("x-routing-x-zelk-operational") == std::string::npos)
		{
			return true;
		}
	}
	return false;
}

// A value of an upload line's query ("SessionID", ...).
std::string QueryValue(const std::string& Line, const std::string& Name)
{
	for (const char* Before : {" ", "&"})
	{
		const size_t At = Line.find(Before + Name + "=");
		if (At != std::string::npos)
		{
			const size_t Start = At + 1 + Name.size() + 1;
			return Line.substr(Start, Line.find_first_of("& ", Start) - Start);
		}
	}
	return std::string();
}

// The base an upload reached ("/analytics/", "/analytics/moved/").
std::string BaseOf(const FUpload& Upload)
{
	const size_t At = Upload.Line.rfind(" | at=");
	return At == std::string::npos ? std::string() : Upload.Line.substr(At + 6);
}

bool IsRouteOne(const FUpload& Upload)
{
	return Upload.Line.find("x-routing-x-zelk-operational") != std::string::npos;
}

// The emulator's address, as StartPlatform names it in the settings file.
std::string EmulatorBase()
{
	FBackendEmulatorState State;
	std::string Error;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	return "https://127.0.0.1:" + std::to_string(State.Ports["rsa2048"]);
}

// The event lines of one route's uploads, in the order sent.
std::vector<std::string> RouteEventLines(bool bRouteOne)
{
	std::vector<std::string> Lines;
	for (const FUpload& Upload : Uploads())
	{
		if (IsRouteOne(Upload) == bRouteOne)
		{
			Lines.insert(Lines.end(), Upload.EventLines.begin(), Upload.EventLines.end());
		}
	}
	return Lines;
}

std::vector<std::string> NamesOf(const std::vector<std::string>& EventLines)
{
	std::vector<std::string> Names;
	for (const std::string& Line : EventLines)
	{
		Names.push_back(Line.substr(2, Line.find(':') - 2));
	}
	return Names;
}

FAnalyticsClient& Analytics(const FEmulatorPlatform& Running)
{
	return *PlatformFakes::ComponentAs<FAnalyticsClient>(Running.Platform->GetAnalytics());
}

const std::vector<std::string> SessionStartMembers = {"DateOffset", "UserAgent", "ProductName", "ProductVersion", "CallingLanguage",
	"ProductId", "SandboxId", "DeploymentId", "OSName", "OSVer", "SDKVer", "IntegratedPlatform", "NumDroppedEvents",
	"SecondsSincePlatformInit", "Platform"};
const std::vector<std::string> DefaultMembers = {"DateOffset", "UserAgent", "ProductName", "ProductVersion", "CallingLanguage",
	"ProductId", "SandboxId", "DeploymentId", "OSName", "OSVer", "SDKVer", "IntegratedPlatform"};

TEST(AnalyticsAgainstEmulator, RouteZeroStartsItsSessionAndRouteOneCarriesTheClientToken)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Captured;
		LogAnalytics.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		LogQNVAnalytics.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		// Both routes' first uploads, in either order, and a later event of route 0.
		ASSERT_TRUE(AdvanceUntil(Running, [] {
			const std::vector<std::string> Seen = Summary();
			return AnyLine(Seen, "x-routing-x-zelk-operational=false") && AnyRouteZeroUpload(Seen) && AnyLine(Seen, "  DEVERE.HTTP.Complete:");
		}));
		const std::vector<std::string> Lines = Summary();
		std::string Upload;
		for (const std::string& Line : Lines)
		{
			if (Upload.empty() && Line.rfind("POST ", 0) == 0 && Line.find("x-routing-x-zelk-operational") == std::string::npos)
			{
				Upload = Line;
			}
		}
		EXPECT_NE(Upload.find("AppID=DEVERE.PhaseRelease.ReleaseBuild&"), std::string::npos) << Upload;
		EXPECT_NE(Upload.find("&UserID=&AppEnvironment=Production&UploadType=sdkevents"), std::string::npos) << Upload;
		EXPECT_NE(Upload.find(" - ++DEVERE+Release-"), std::string::npos) << Upload;
		EXPECT_NE(Upload.find("Content-Type=application/json; charset=utf-8"), std::string::npos) << Upload;
		EXPECT_EQ(Upload.find("Authorization"), std::string::npos) << "route 0 is anonymous: " << Upload;
		const std::string Start = FirstLine(Lines, "  SessionStart:");
		EXPECT_EQ(MemberNames(Start), SessionStartMembers) << Start;
		EXPECT_NE(Start.find("OSName=Linux"), std::string::npos);
		EXPECT_NE(Start.find("NumDroppedEvents=0"), std::string::npos);
		// Later events carry the eleven defaults before their own members.
		const std::string Complete = FirstLine(Lines, "  DEVERE.HTTP.Complete:");
		ASSERT_FALSE(Complete.empty());
		std::vector<std::string> Names = MemberNames(Complete);
		Names.resize(DefaultMembers.size());
		EXPECT_EQ(Names, DefaultMembers) << Complete;
		// Route 1: the operational header and the client's token, shown by the emulator as its owner.
		const std::string Second = FirstLine(Lines, "x-routing-x-zelk-operational=false");
		EXPECT_NE(Second.find("Authorization=Bearer <client token>"), std::string::npos) << Second;
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Captured.HasLineContaining(Token)) << "a log line holds an issued token";
		}
		StopPlatform(Running);
	});
}

// The QNV_Connect_Login counts of an event line: " SuccessCount=.. FailureCount=.. InvalidUsageCount=.. ThrottledCount=.. ".
std::string CountsOf(const std::string& UsageLine)
{
	const size_t Start = UsageLine.find(" SuccessCount=");
	const size_t End = UsageLine.find("DurationSeconds=");
	return Start == std::string::npos || End == std::string::npos ? std::string() : UsageLine.substr(Start, End - Start);
}

TEST(AnalyticsAgainstEmulator, CallsArriveAsUsageMetricsAtTheWindowsEndAndTheLastCountsAfterRelease)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		// A login, a failed call (an account mapped to no product user) and a refused call
		// (options of an unknown version).
		EXPECT_EQ(LogInProductUser(Running, "usage-" + RunId()).Result, QNV_Success);
		EXPECT_NE(LogInProductUser(Running, "unmapped-" + RunId(), false).Result, QNV_Success);
		const QNV_Connect_LoginOptions Options{99, nullptr, nullptr};
		FConnectRecorder Refused;
		QNV_Connect_Login(ConnectOf(Running), &Options, &Refused, &OnConnectLogin);
		ASSERT_TRUE(AdvanceUntil(Running, [] { return AnyLine(Summary(), "ApiName=QNV_Connect_Login "); }));
		const std::string Usage = FirstLine(Summary(), "ApiName=QNV_Connect_Login ");
		std::vector<std::string> Names = MemberNames(Usage);
		ASSERT_GE(Names.size(), DefaultMembers.size() + 8);
		const std::vector<std::string> Own(Names.begin() + static_cast<long>(DefaultMembers.size()), Names.end());
		const std::vector<std::string> Expected = {"ComponentName", "ApiName", "SuccessCount", "FailureCount", "InvalidUsageCount",
			"ThrottledCount", "DurationSeconds", "RetryCount"};
		EXPECT_EQ(Own, Expected) << Usage;
		EXPECT_NE(Usage.find("ComponentName=ConnectClient"), std::string::npos) << Usage;
		EXPECT_EQ(CountsOf(Usage), " SuccessCount=1 FailureCount=1 InvalidUsageCount=1 ThrottledCount=0 ") << Usage;

		// Counted after the window's end: the release's flush sends them with the session's end.
		QNV_Connect_Login(ConnectOf(Running), &Options, &Refused, &OnConnectLogin);
		const size_t LoginRequests = LoggedRequests(Running, ConnectTokenPath).size();
		StopPlatform(Running);
		const std::vector<std::string> Lines = Summary();

		// Every grant request completed as an event: the client's before the test, then the two
		// logins' (the emulator's log holds what came after the platform's start).
		EXPECT_EQ(LoginRequests, 2u);
		std::vector<std::string> Grants;
		for (const std::string& Line : RouteEventLines(false))
		{
			if (Line.find("  DEVERE.HTTP.Complete:") == 0 && Line.find(" OperationName=TokenGrant ") != std::string::npos)
			{
				Grants.push_back(Line.substr(Line.find("HttpStatusCode="), 18));
			}
		}
		const std::vector<std::string> GrantCodes = {"HttpStatusCode=200", "HttpStatusCode=200", "HttpStatusCode=400"};
		EXPECT_EQ(Grants, GrantCodes);
		EXPECT_TRUE(AnyLine(Lines, "  SessionEnd:")) << "the release sends the session's end";
		std::string Last;
		for (const std::string& Line : Lines)
		{
			Last = Line.find("ApiName=QNV_Connect_Login ") != std::string::npos ? Line : Last;
		}
		EXPECT_EQ(CountsOf(Last), " SuccessCount=0 FailureCount=0 InvalidUsageCount=1 ThrottledCount=0 ") << Last;
	});
}

TEST(AnalyticsAgainstEmulator, OfflineEventsWaitAndLeaveInOrderInTheSameSession)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Offline), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Analytics(Running).IsSuspended(); }));
		for (const char16_t* Name : {u"First", u"Second", u"Third"})
		{
			Analytics(Running).RecordEvent(FString(Name), TArray<FEventAttribute>(), false, 0);
		}
		EXPECT_EQ(Analytics(Running).GetRoute(0).Queue.Num(), 3);
		// Compared by address only: a provider kept past the release would outlive the HTTP module.
		const FEtAnalyticsProvider* Before = Analytics(Running).GetRoute(0).Provider.Get();
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Online), QNV_Success);
		ASSERT_TRUE(AdvanceUntil(Running, [] { return AnyLine(Summary(), "  Third:"); }));
		EXPECT_EQ(Analytics(Running).GetRoute(0).Provider.Get(), Before) << "no new session";
		const std::vector<std::string> Lines = Summary();
		size_t First = 0, Second = 0, Third = 0;
		for (size_t Index = 0; Index < Lines.size(); ++Index)
		{
			First = Lines[Index].rfind("  First:", 0) == 0 ? Index : First;
			Second = Lines[Index].rfind("  Second:", 0) == 0 ? Index : Second;
			Third = Lines[Index].rfind("  Third:", 0) == 0 ? Index : Third;
		}
		EXPECT_LT(First, Second);
		EXPECT_LT(Second, Third);
		StopPlatform(Running);
	});
}

TEST(AnalyticsAgainstEmulator, DisabledUsageMetricsSendNoneAndTheDisabledPhaseStartsNoProvider)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait + "[SDKAnalytics]\nDisabledEvents=UsageMetric\n");
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		const QNV_Connect_LoginOptions Options{99, nullptr, nullptr};
		FConnectRecorder Recorder;
		QNV_Connect_Login(ConnectOf(Running), &Options, &Recorder, &OnConnectLogin);
		ASSERT_TRUE(AdvanceUntil(Running, [] { return AnyLine(Summary(), "  DEVERE.HTTP.Complete:"); }));
		// Past the counting window's end and the next upload's timer.
		PlatformFakes::FFakeClock::Advance(125.0);
		TickUntil(Running.Handle, [] { return false; }, 0.5);
		EXPECT_FALSE(AnyLine(Summary(), "  UsageMetric:"));
		StopPlatform(Running);
	});
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait + "[SDKAnalytics]\nDevPhase=Disabled\n");
		ASSERT_TRUE(Running.Platform);
		EXPECT_FALSE(Analytics(Running).GetRoute(0).Provider);
		EXPECT_FALSE(Analytics(Running).IsPhaseEnabled(0));
		const QNV_Connect_LoginOptions Options{99, nullptr, nullptr};
		FConnectRecorder Recorder;
		QNV_Connect_Login(ConnectOf(Running), &Options, &Recorder, &OnConnectLogin);
		EXPECT_FALSE(FApiUsageMetric::Find(Running.Platform, EApiUsageOwner::Connect)) << "nothing is counted";
		StopPlatform(Running);
		EXPECT_TRUE(Summary().empty());
	});
}

TEST(AnalyticsAgainstEmulator, CachingDisabledSendsEachEventInAnUploadOfItsOwn)
{
	EXPECT_SCENARIO([] {
		// The host's switch, given before the library starts.
		FProcessCommandLine::Set(u"-ANALYTICSDISABLECACHING");
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		// Held still: no upload timer and no counting window ends from here on.
		HoldClockHere(Running);
		for (const char16_t* Name : {u"First", u"Second", u"Third"})
		{
			Analytics(Running).RecordEvent(FString(Name), TArray<FEventAttribute>(), false, 0);
		}
		const QNV_Connect_LoginOptions Options{99, nullptr, nullptr};
		FConnectRecorder Recorder;
		QNV_Connect_Login(ConnectOf(Running), &Options, &Recorder, &OnConnectLogin);
		// Each event goes in a request of its own, and requests may reach the service in any order.
		ASSERT_TRUE(TickUntil(Running.Handle, [] {
			return !UploadsWith("First").empty() && !UploadsWith("Second").empty() && !UploadsWith("Third").empty() &&
				!UploadsWith("UsageMetric").empty();
		}));
		const std::vector<FUpload> Sent = Uploads();
		for (const FUpload& Upload : Sent)
		{
			EXPECT_EQ(Upload.Events.size(), 1u) << Upload.Line;
		}
		for (const char* Name : {"First", "Second", "Third"})
		{
			EXPECT_EQ(UploadsWith(Name).size(), 1u) << Name;
		}
		StopPlatform(Running);
	});
}

TEST(AnalyticsAgainstEmulator, BaseUrlFromTheBackendsDocumentMovesTheProvidersWithoutANewSession)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		EmulatorControl("service/qnvauth/reset");
		// The settings file names /analytics/; the product's document, applied once the client
		// token exists, names another address of the emulator.
		const std::string Moved = EmulatorBase() + "/analytics/moved/";
		FEmulatorPlatform Running = StartLoginPlatform(NoShutdownWait, R"({"SDKAnalytics": {"BaseUrl": ")" + Moved + R"("}})");
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(Analytics(Running).GetRoute(0).Provider);
		EXPECT_EQ(Utf8Of(Analytics(Running).GetRoute(0).Provider->GetConfig().APIServerET), Moved);
		const FEtAnalyticsProvider* Before = Analytics(Running).GetRoute(0).Provider.Get();
		HoldClockHere(Running);
		Analytics(Running).RecordEvent(FString(u"AfterTheMove"), TArray<FEventAttribute>(), false, 0);
		ASSERT_TRUE(AdvanceUntil(Running, [] { return !UploadsWith("AfterTheMove").empty(); }));
		EXPECT_EQ(Analytics(Running).GetRoute(0).Provider.Get(), Before) << "no new provider";

		// Route 0's session started under the old base (the move sent what was cached first) and
		// goes on under the new one with the same session id.
		const std::vector<FUpload> Started = UploadsWith("SessionStart");
		const auto RouteZeroStart = std::find_if(Started.begin(), Started.end(), [](const FUpload& Upload) { return !IsRouteOne(Upload); });
		ASSERT_NE(RouteZeroStart, Started.end());
		EXPECT_EQ(BaseOf(*RouteZeroStart), "/analytics/") << RouteZeroStart->Line;
		const FUpload After = UploadsWith("AfterTheMove").front();
		EXPECT_EQ(BaseOf(After), "/analytics/moved/") << After.Line;
		EXPECT_EQ(QueryValue(After.Line, "SessionID"), QueryValue(RouteZeroStart->Line, "SessionID"));
		EXPECT_FALSE(QueryValue(After.Line, "SessionID").empty());
		// One session per route, and nothing of the old base after the move.
		EXPECT_LE(Started.size(), 2u);
		const std::vector<FUpload> All = Uploads();
		const auto AfterAt = std::find_if(All.begin(), All.end(), [](const FUpload& Upload) {
			return std::find(Upload.Events.begin(), Upload.Events.end(), "AfterTheMove") != Upload.Events.end();
		});
		for (auto It = AfterAt; It != All.end(); ++It)
		{
			EXPECT_EQ(BaseOf(*It), "/analytics/moved/") << It->Line;
		}
		StopPlatform(Running);
	});
}

TEST(AnalyticsAgainstEmulator, MaximumPayloadSizeClosesEachDocumentBeforeTheNextEvent)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		// Smaller than any event with the session's defaults: each document holds one event.
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait + "[AnalyticsProviderETEventCache]\nMaximumPayloadSize=100\n");
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		for (const char16_t* Name : {u"First", u"Second", u"Third"})
		{
			Analytics(Running).RecordEvent(FString(Name), TArray<FEventAttribute>(), false, 0);
		}
		// A document closed for its size leaves at the next tick, without its timer.
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !UploadsWith("Second").empty(); }));
		// The open one leaves with the timer.
		ASSERT_TRUE(AdvanceUntil(Running, [] { return !UploadsWith("Third").empty(); }));
		const std::vector<FUpload> Sent = Uploads();
		EXPECT_GE(Sent.size(), 4u) << "the session's start and the three";
		for (const FUpload& Upload : Sent)
		{
			EXPECT_EQ(Upload.Events.size(), 1u) << Upload.Line;
		}
		StopPlatform(Running);
	});
}

TEST(AnalyticsAgainstEmulator, TwoProvidersDueOnOneTickUploadOnTwoTicks)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Captured;
		LogAnalytics.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return static_cast<bool>(Analytics(Running).GetRoute(1).Provider); }));
		HoldClockHere(Running);
		LogQNVAnalytics.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		TArray<FEventAttribute> Typed;
		Typed.Add(FEventAttribute(FString(u"Typed"), u"what-a-player-typed"));
		Analytics(Running).RecordEvent(FString(u"Both"), Typed, false, 1);
		// Both timers lie behind the clock now.
		PlatformFakes::FFakeClock::Advance(125.0);
		// The session ids of the uploads the providers sent so far, in order.
		const auto UploadSessions = [&Captured] {
			std::vector<std::string> Sessions;
			const std::string Marker = "AnalyticsET URL:deviraziro/api/v1/public/data?SessionID=";
			for (const std::string& Line : Captured.Lines())
			{
				const size_t At = Line.find(Marker);
				if (At != std::string::npos)
				{
					Sessions.push_back(Line.substr(At + Marker.size(), Line.find('&', At) - At - Marker.size()));
				}
			}
			return Sessions;
		};
		const size_t Before = UploadSessions().size();
		const std::string Deferral = "Tried to flush, but another analytics provider has already flushed this frame. Deferring until next frame.";
		EXPECT_FALSE(Captured.HasLineContaining(Deferral));
		QNV_Platform_Tick(Running.Handle);
		EXPECT_EQ(UploadSessions().size(), Before + 1) << Captured.Text();
		EXPECT_TRUE(Captured.HasLineContaining(Deferral));
		QNV_Platform_Tick(Running.Handle);
		const std::vector<std::string> Sessions = UploadSessions();
		ASSERT_EQ(Sessions.size(), Before + 2) << Captured.Text();
		EXPECT_NE(Sessions[Before], Sessions[Before + 1]) << "one upload of each provider";
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return UploadsWith("Both").size() == 2; }));
		const std::vector<FUpload> Both = UploadsWith("Both");
		EXPECT_NE(IsRouteOne(Both[0]), IsRouteOne(Both[1]));
		EXPECT_NE(FirstLine(Both[0].EventLines, "  Both:").find(" Typed=what-a-player-typed"), std::string::npos);
		// The uploads' log lines count their bodies and answers; attributes never reach a line.
		EXPECT_FALSE(Captured.HasLineContaining("what-a-player-typed"));
		LogAnalytics.RestoreDefault();
		LogQNVAnalytics.RestoreDefault();
		StopPlatform(Running);
	});
}

TEST(AnalyticsAgainstEmulator, AnExpiringEventLeftThreeHundredSecondsIsCountedByTheNextSessionStart)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		EmulatorControl("service/qnvauth/reset");
		UsePrivateDataHome();
		// Not ticked yet: route 0's provider started in Init, while Connect has no client token
		// and route 1 is not ready.
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, NoShutdownWait, false, nullptr);
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		FAnalyticsClient& Client = Analytics(Running);
		ASSERT_TRUE(Client.GetRoute(0).Provider);
		ASSERT_FALSE(Client.GetRoute(1).Provider);
		// An event for both routes: route 0's copy goes to its provider at once, route 1's waits.
		Client.RecordEvent(FString(u"BothRoutes"), TArray<FEventAttribute>(), false, 1);
		EXPECT_TRUE(Client.GetRoute(0).Queue.IsEmpty());
		Client.RecordEvent(FString(u"Expiring"), TArray<FEventAttribute>(), true, 2);
		Client.RecordEvent(FString(u"Kept"), TArray<FEventAttribute>(), false, 2);
		PlatformFakes::FFakeClock::Advance(300.5);
		Client.RecordEvent(FString(u"Later"), TArray<FEventAttribute>(), true, 2);
		EXPECT_EQ(Client.GetRoute(1).Queue.Num(), 3);
		EXPECT_EQ(Client.GetRoute(1).NumDroppedEvents, 1u);

		// The client token arrives: route 1's session starts, counting the dropped event, and its
		// queue follows in order.
		ASSERT_TRUE(AdvanceUntil(Running, [] { return AnyLine(RouteEventLines(true), "  Later:"); }));
		const std::vector<std::string> RouteOne = RouteEventLines(true);
		const std::vector<std::string> Expected = {"SessionStart", "BothRoutes", "Kept", "Later"};
		const std::vector<std::string> Names = NamesOf(RouteOne);
		ASSERT_GE(Names.size(), Expected.size());
		EXPECT_EQ(std::vector<std::string>(Names.begin(), Names.begin() + static_cast<long>(Expected.size())), Expected);
		EXPECT_NE(RouteOne[0].find(" NumDroppedEvents=1 "), std::string::npos) << RouteOne[0];
		EXPECT_EQ(Client.GetRoute(1).NumDroppedEvents, 0u);
		EXPECT_TRUE(UploadsWith("Expiring").empty());
		const std::string RouteZeroStart = FirstLine(RouteEventLines(false), "  SessionStart:");
		EXPECT_NE(RouteZeroStart.find(" NumDroppedEvents=0 "), std::string::npos) << RouteZeroStart;
		StopPlatform(Running);
	});
}

TEST(AnalyticsAgainstEmulator, RequiredUserIdAndTheDevPhaseShowInTheQueryAndALoginChangesTheId)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		FEmulatorPlatform Running =
			StartConnectPlatform(NoShutdownWait + LongRefreshThreshold + "[SDKAnalytics]\nRequireUserId=true\nDevPhase=dev\n");
		ASSERT_TRUE(Running.Platform);
		HoldClockHere(Running);
		Analytics(Running).RecordEvent(FString(u"BeforeLogin"), TArray<FEventAttribute>(), false, 0);
		const std::string Account = "0123456789abcdef" + RunId();
		const std::string Grant = GrantAnswer(MintToken(Running, Account), Account, 3600, std::string(), IsoTime(std::time(nullptr) + 3600));
		Script(Running, "POST", TokenPath, "[" + Grant + "]");
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, "player@example.invalid", "pass word")));
		ASSERT_EQ(Recorder.LoginResult, QNV_Success);
		ASSERT_EQ(AccountText(Recorder.Account), Account);
		Analytics(Running).RecordEvent(FString(u"AfterLogin"), TArray<FEventAttribute>(), false, 0);
		ASSERT_TRUE(AdvanceUntil(Running, [] { return !UploadsWith("AfterLogin").empty(); }));

		const std::string Machine = Utf8Of(GetMachineId());
		ASSERT_FALSE(Machine.empty());
		const std::string AppId = std::string(FAnalyticsClient::IsInternalBuild() ? "DEVERE.Internal" : "DEVERE") + ".PhaseDev.ReleaseBuild";
		// The events recorded before the login left under the id without an account, flushed by
		// the change.
		ASSERT_FALSE(UploadsWith("BeforeLogin").empty());
		const FUpload Before = UploadsWith("BeforeLogin").front();
		EXPECT_EQ(QueryValue(Before.Line, "UserID"), Machine + "||||") << Before.Line;
		EXPECT_EQ(QueryValue(Before.Line, "AppID"), AppId) << Before.Line;
		const FUpload After = UploadsWith("AfterLogin").front();
		EXPECT_EQ(QueryValue(After.Line, "UserID"), Machine + "|" + AccountText(Recorder.Account) + "|||") << After.Line;
		EXPECT_EQ(QueryValue(After.Line, "SessionID"), QueryValue(Before.Line, "SessionID")) << "the same session";
		StopPlatform(Running);
	});
}
} // namespace

// A client token good for another deployment than the events describe: the endpoint refuses route
// 1's uploads, which carry it, and keeps route 0's anonymous ones. Nothing reaches the game: an
// analytics upload's failure is the library's alone.
TEST(AnalyticsAgainstEmulator, AClientTokenOfAnotherDeploymentIsRefusedOnRouteOneOnly)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/analytics/reset");
		EmulatorControl("service/qnvauth/reset");
		EmulatorControl("service/qnvauth/answer", R"({"client_token_deployment": "deployment-elsewhere"})");
		// The product document is refused to that token too: only the platform's document comes.
		UsePrivateDataHome();
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, NoShutdownWait, false, nullptr);
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().HasAnyConfig(); }));
		const std::string Empty = "{}";
		ControlCall(Running, "reset", &Empty);
		HoldClockHere(Running);
		const auto RouteOneTried = [&] {
			for (const FLoggedRequest& Request : LoggedRequests(Running, "/analytics/"))
			{
				if (Request.Header("Authorization").rfind("Bearer ", 0) == 0)
				{
					return true;
				}
			}
			return false;
		};
		ASSERT_TRUE(AdvanceUntil(Running, [&] { return RouteOneTried() && AnyRouteZeroUpload(Summary()); }));
		for (const FUpload& Upload : Uploads())
		{
			EXPECT_FALSE(IsRouteOne(Upload)) << "a refused upload was kept: " << Upload.Line;
		}
		StopPlatform(Running);
	});
}
