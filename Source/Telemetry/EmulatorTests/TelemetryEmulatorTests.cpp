// The telemetry sessions end to end: the library's own components (the telemetry client, Connect
// with its product users, the analytics client uploading to the emulator) through the C interface
// against the emulator's "Telemetry" service, the platform's clock moved by the test. A login sends
// nothing until the heartbeat, whose upload carries both events with their source and the user's
// token; a logout sends at once; the grid's late tick and floor, a server's source, the usage
// counts on the first route only, the release's last uploads, and no component for newer options.
// One scenario per process.
#include "Analytics/AnalyticsClient.h"
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "Telemetry/TelemetryClient.h"
#include "qnv_init.h"

#include <sstream>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
std::vector<std::string> SummaryOf(const std::string& Service)
{
	const std::string Text = JsonMember(EmulatorControl("service/" + Service + "/summary"), u"text");
	std::vector<std::string> Lines;
	std::istringstream Stream(Text);
	for (std::string Line; std::getline(Stream, Line);)
	{
		Lines.push_back(Line);
	}
	return Lines;
}

// The telemetry uploads: each upload's line followed by its events' lines.
std::vector<std::string> Uploads()
{
	return SummaryOf("telemetry");
}

size_t Count(const std::vector<std::string>& Lines, const std::string& Prefix)
{
	size_t Found = 0;
	for (const std::string& Line : Lines)
	{
		Found += Line.rfind(Prefix, 0) == 0 ? 1 : 0;
	}
	return Found;
}

FTelemetryClient* Telemetry(const FEmulatorPlatform& Running)
{
	return PlatformFakes::ComponentAs<FTelemetryClient>(Running.Platform->GetTelemetry());
}

// A platform of options version 4, the last that builds the telemetry component, with the
// emulator's telemetry and analytics uploads emptied first and the clock held where the real one
// stands.
FEmulatorPlatform StartTelemetryPlatform(const std::string& Settings, bool bIsServer = false, int32_t OptionsVersion = 4)
{
	GEmulatorPlatformOptionsVersion = OptionsVersion;
	EmulatorControl("service/telemetry/reset");
	EmulatorControl("service/analytics/reset");
	FEmulatorPlatform Running = StartConnectPlatform(Settings, bIsServer);
	if (Running.Platform)
	{
		PlatformFakes::FFakeClock::Seconds = MonotonicSeconds();
		Running.Platform->SetClock(&PlatformFakes::FFakeClock::Read);
	}
	return Running;
}

// Moves the clock by Seconds in 5 s steps, ticking after each, then ticks until Done or 20 s.
bool AdvanceUntil(FEmulatorPlatform& Running, double Seconds, const std::function<bool()>& Done)
{
	for (double Moved = 0.0; Moved < Seconds; Moved += 5.0)
	{
		PlatformFakes::FFakeClock::Advance(5.0);
		QNV_Platform_Tick(Running.Handle);
	}
	return TickUntil(Running.Handle, Done);
}

uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const FApiUsageMetric* Usage =
		FApiUsageMetric::FindIn(dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get()), EApiUsageOwner::Telemetry);
	return Usage ? Usage->Count(FString(u"TelemetryClient"), FString(Api), Kind) : 0;
}

TEST(TelemetryAgainstEmulator, TheHeartbeatCarriesTheLoginAndALogoutSendsAtOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Captured;
		FEmulatorPlatform Running = StartTelemetryPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(Telemetry(Running));
		const FConnectRecorder Login = LogInProductUser(Running, "telemetry-a");
		ASSERT_EQ(Login.Result, QNV_Success);
		const QNV_ProductUserId User = Login.User;
		const std::string UserId = UserText(User);
		EXPECT_TRUE(Telemetry(Running)->HasSession(User));
		// Nothing leaves at login.
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		EXPECT_TRUE(Uploads().empty());
		EXPECT_EQ(UsageCount(Running, u"AddUser", EApiUsageKind::Success), 1u);

		ASSERT_TRUE(AdvanceUntil(Running, 60.0, [] { return Count(Uploads(), "POST ") == 1; }));
		std::vector<std::string> Lines = Uploads();
		ASSERT_EQ(Lines.size(), 3u);
		const std::string Upload = Lines[0];
		const std::string Query = "POST AppID=product-1&AppVersion=" + std::string(QNV_GetVersion()) + "&AppEnvironment=sandbox-1&UserID=" + UserId
			+ "&UploadType=defaultevents&SessionID=";
		ASSERT_EQ(Upload.rfind(Query, 0), 0u) << Upload;
		const std::string SessionId = Upload.substr(Query.size(), 32);
		EXPECT_EQ(SessionId.find_first_not_of("0123456789ABCDEF"), std::string::npos) << Upload;
		EXPECT_EQ(Upload.substr(Query.size() + 32, std::string(" | Authorization=Bearer <").size() + UserId.size() + 1),
			" | Authorization=Bearer <" + UserId + ">")
			<< "the user's own token: " << Upload;
		EXPECT_NE(Upload.find(" | Content-Type=application/json | X-Zelk-Correlation-ID="), std::string::npos) << Upload;
		EXPECT_NE(Upload.find(" | User-Agent="), std::string::npos) << Upload;
		EXPECT_NE(Upload.find(" | X-QNV-Version="), std::string::npos) << Upload;
		EXPECT_EQ(Lines[1].rfind("  BeginSession: DateOffset=+", 0), 0u) << Lines[1];
		EXPECT_EQ(Lines[2].rfind("  Usage.Heartbeat: DateOffset=+", 0), 0u) << Lines[2];
		for (const std::string& Event : {Lines[1], Lines[2]})
		{
			EXPECT_EQ(Event.substr(Event.size() - std::string(" Source=client").size()), " Source=client") << Event;
		}

		// A second login report for the user, and a report of a change between two logged-in
		// states, change nothing.
		FTelemetryClient& Client = *Telemetry(Running);
		Client.OnConnectLoginStatusChanged(User, 0, 2);
		const QNV_ProductUserId Other = QNV_ProductUserId_FromString("0123456789abcdef0123456789abcdef");
		Client.OnConnectLoginStatusChanged(Other, 1, 2);
		EXPECT_FALSE(Client.HasSession(Other));
		EXPECT_EQ(UsageCount(Running, u"AddUser", EApiUsageKind::Failure), 1u);
		// The logout report (the token still good) sends the session's end at once, no clock moved.
		Client.OnConnectLoginStatusChanged(User, 2, 0);
		EXPECT_FALSE(Client.HasSession(User));
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return Count(Uploads(), "POST ") == 2; }));
		Lines = Uploads();
		ASSERT_EQ(Lines.size(), 5u);
		EXPECT_NE(Lines[3].find("&SessionID=" + SessionId + " | Authorization=Bearer <" + UserId + ">"), std::string::npos) << Lines[3];
		EXPECT_EQ(Lines[4].rfind("  EndSession: DateOffset=+", 0), 0u) << Lines[4];
		Client.OnConnectLoginStatusChanged(User, 2, 0);
		EXPECT_EQ(UsageCount(Running, u"RemoveUser", EApiUsageKind::Success), 1u);
		EXPECT_EQ(UsageCount(Running, u"RemoveUser", EApiUsageKind::Failure), 1u);

		// The counts reach the analytics endpoint on the first route only.
		ASSERT_TRUE(AdvanceUntil(Running, 125.0, [] {
			for (const std::string& Line : SummaryOf("analytics"))
			{
				if (Line.find("ComponentName=TelemetryClient ApiName=RemoveUser") != std::string::npos)
				{
					return true;
				}
			}
			return false;
		}));
		bool bRouteOne = false;
		for (const std::string& Line : SummaryOf("analytics"))
		{
			if (Line.rfind("POST ", 0) == 0 || Line.rfind("GET ", 0) == 0)
			{
				bRouteOne = Line.find("x-routing-x-zelk-operational") != std::string::npos;
			}
			else if (Line.find("ComponentName=TelemetryClient") != std::string::npos)
			{
				EXPECT_FALSE(bRouteOne) << Line;
			}
		}
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Captured.HasLineContaining(Token)) << "a log line holds an issued token";
		}
		StopPlatform(Running);
	});
}

TEST(TelemetryAgainstEmulator, ALateTickSendsOneHeartbeatAndMovesTheGridByWholeIntervals)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTelemetryPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		ASSERT_EQ(LogInProductUser(Running, "telemetry-late").Result, QNV_Success);
		FTelemetryClient& Client = *Telemetry(Running);
		EXPECT_EQ(Client.GetHeartbeatInterval(), 60.0);
		const double Before = Client.GetLastHeartbeatTime();
		PlatformFakes::FFakeClock::Seconds = Before + 250.0;
		QNV_Platform_Tick(Running.Handle);
		EXPECT_EQ(Client.GetLastHeartbeatTime(), Before + 240.0);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return Count(Uploads(), "POST ") == 1; }));
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		EXPECT_EQ(Count(Uploads(), "POST "), 1u);
		EXPECT_EQ(Count(Uploads(), "  Usage.Heartbeat:"), 1u);
		StopPlatform(Running);
	});
}

TEST(TelemetryAgainstEmulator, AServersEventsSayServerAndTheIntervalHasAFloor)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTelemetryPlatform(NoShutdownWait + "[TelemetryClient]\nHeartbeatIntervalSec=0.01\n", true);
		ASSERT_TRUE(Running.Platform);
		EXPECT_EQ(Telemetry(Running)->GetHeartbeatInterval(), 0.1);
		ASSERT_EQ(LogInProductUser(Running, "telemetry-server").Result, QNV_Success);
		ASSERT_TRUE(AdvanceUntil(Running, 5.0, [] { return Count(Uploads(), "  Usage.Heartbeat:") >= 1; }));
		for (const std::string& Line : Uploads())
		{
			if (Line.rfind("  ", 0) == 0)
			{
				EXPECT_EQ(Line.substr(Line.size() - std::string(" Source=server").size()), " Source=server") << Line;
			}
		}
		StopPlatform(Running);
	});
}

TEST(TelemetryAgainstEmulator, TheReleaseDeliversEverySessionsEndWithinItsWait)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTelemetryPlatform(std::string());
		ASSERT_TRUE(Running.Platform);
		const std::string First = UserText(LogInProductUser(Running, "telemetry-one").User);
		const std::string Second = UserText(LogInProductUser(Running, "telemetry-two").User);
		EXPECT_TRUE(Uploads().empty());
		StopPlatform(Running);
		const std::vector<std::string> Lines = Uploads();
		std::vector<std::string> Owners;
		for (size_t Index = 0; Index < Lines.size(); ++Index)
		{
			if (Lines[Index].rfind("POST ", 0) == 0)
			{
				const size_t At = Lines[Index].find("Authorization=Bearer <") + std::string("Authorization=Bearer <").size();
				Owners.push_back(Lines[Index].substr(At, Lines[Index].find('>', At) - At));
				ASSERT_LT(Index + 2, Lines.size() + 1);
				EXPECT_EQ(Lines[Index + 1].rfind("  BeginSession:", 0), 0u);
				EXPECT_EQ(Lines[Index + 2].rfind("  EndSession:", 0), 0u);
			}
		}
		std::sort(Owners.begin(), Owners.end());
		std::vector<std::string> Expected = {First, Second};
		std::sort(Expected.begin(), Expected.end());
		EXPECT_EQ(Owners, Expected);
	});
}

TEST(TelemetryAgainstEmulator, NewerPlatformOptionsHaveNoTelemetry)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTelemetryPlatform(NoShutdownWait, false, 5);
		ASSERT_TRUE(Running.Platform);
		EXPECT_FALSE(Running.Platform->GetTelemetry());
		ASSERT_EQ(LogInProductUser(Running, "telemetry-none").Result, QNV_Success);
		AdvanceUntil(Running, 65.0, [] { return true; });
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		StopPlatform(Running);
		EXPECT_TRUE(Uploads().empty());
	});
}
} // namespace

// A user whose token is good for another deployment than the platform's: the service refuses its
// upload and keeps the other user's; the refusal reaches no one (a telemetry failure is the
// library's alone) and the user stays logged in.
TEST(TelemetryAgainstEmulator, TheServiceRefusesAnUploadWithATokenOfAnotherDeployment)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTelemetryPlatform(NoShutdownWait);
		ASSERT_TRUE(Running.Platform);
		QnvAuth(Running, "answer", R"({"token_deployment": "deployment-elsewhere"})");
		const FConnectRecorder Elsewhere = LogInProductUser(Running, "telemetry-elsewhere");
		QnvAuth(Running, "answer", R"({"token_deployment": null})");
		const FConnectRecorder Here = LogInProductUser(Running, "telemetry-here");
		ASSERT_EQ(Elsewhere.Result, QNV_Success);
		ASSERT_EQ(Here.Result, QNV_Success);
		ASSERT_TRUE(AdvanceUntil(Running, 60.0, [&] { return LoggedRequests(Running, "/telemetry/data").size() == 2; }));
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		const std::vector<std::string> Lines = Uploads();
		ASSERT_EQ(Count(Lines, "POST "), 1u);
		EXPECT_NE(Lines[0].find("&UserID=" + UserText(Here.User) + "&"), std::string::npos) << Lines[0];
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Elsewhere.User), QNV_LS_LoggedIn);
		StopPlatform(Running);
	});
}
