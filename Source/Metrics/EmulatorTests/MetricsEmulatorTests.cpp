// The metrics interface end to end: the library's own components (the metrics client, Connect,
// the analytics client uploading to the emulator) through the C interface against the emulator's
// event stream, the platform's clock moved by the test. The startup notice once per client, a
// player's creation with the id it is given riding the next heartbeat and the last one, the
// heartbeat grid with no players and one request at a time, the refusals and their usage counts,
// the creation answers that give no id, and a server's source. One scenario per process.
#include "Analytics/AnalyticsClient.h"
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Metrics/MetricsClient.h"
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "qnv_init.h"
#include "qnv_metrics.h"

#include <sstream>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
constexpr const char* EventPath = "/api/v1/public/data/clients";

// The emulator's summary of the event-stream uploads: a line per upload, then a line per event.
std::vector<std::string> Uploads()
{
	const std::string Text = JsonMember(EmulatorControl("service/metrics/summary"), u"text");
	std::vector<std::string> Lines;
	std::istringstream Stream(Text);
	for (std::string Line; std::getline(Stream, Line);)
	{
		Lines.push_back(Line);
	}
	return Lines;
}

// The event lines (without their indent) whose event is Name, in order.
std::vector<std::string> Events(const std::string& Name)
{
	std::vector<std::string> Found;
	for (const std::string& Line : Uploads())
	{
		if (Line.rfind("  " + Name + ":", 0) == 0)
		{
			Found.push_back(Line.substr(2));
		}
	}
	return Found;
}

std::vector<std::string> UploadLines()
{
	std::vector<std::string> Found;
	for (const std::string& Line : Uploads())
	{
		if (Line.rfind("POST ", 0) == 0)
		{
			Found.push_back(Line);
		}
	}
	return Found;
}

// The backend session ids the emulator gave, in order.
std::vector<std::string> GivenSessionIds(const FEmulatorPlatform& Running)
{
	const std::string Json = ControlCall(Running, "service/metrics/uploads");
	std::vector<std::string> Ids;
	const size_t Open = Json.find('[', Json.find("\"sessions\""));
	const size_t Close = Json.find(']', Open);
	for (size_t At = Json.find('"', Open); Open != std::string::npos && At < Close; At = Json.find('"', At + 1))
	{
		const size_t End = Json.find('"', At + 1);
		Ids.push_back(Json.substr(At + 1, End - At - 1));
		At = End;
	}
	return Ids;
}

FMetricsClient& Metrics(const FEmulatorPlatform& Running)
{
	return *PlatformFakes::ComponentAs<FMetricsClient>(Running.Platform->GetMetrics());
}

QNV_HMetrics MetricsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetMetricsInterface(Running.Handle);
}

// The platform with the emulator's event stream and analytics endpoint emptied first, its clock
// held where the real one stands so that only the test's moves bring the heartbeats.
FEmulatorPlatform StartMetricsPlatform(const std::string& ExtraSettings = std::string(), bool bIsServer = false)
{
	EmulatorControl("service/metrics/reset");
	EmulatorControl("service/analytics/reset");
	FEmulatorPlatform Running = StartConnectPlatform(NoShutdownWait + ExtraSettings, bIsServer);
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

QNV_Metrics_BeginPlayerSessionOptions External(const char* Id, const char* DisplayName = nullptr, int32_t ControllerType = 0,
	const char* ServerIp = nullptr, const char* GameSessionId = nullptr)
{
	QNV_Metrics_BeginPlayerSessionOptions Options{};
	Options.ApiVersion = QNV_METRICS_BEGINPLAYERSESSION_API_LATEST;
	Options.AccountIdType = QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL;
	Options.AccountId.ExternalAccountId = Id;
	Options.DisplayName = DisplayName;
	Options.ControllerType = ControllerType;
	Options.ServerIp = ServerIp;
	Options.GameSessionId = GameSessionId;
	return Options;
}

QNV_Metrics_EndPlayerSessionOptions EndExternal(const char* Id)
{
	QNV_Metrics_EndPlayerSessionOptions Options{};
	Options.ApiVersion = QNV_METRICS_ENDPLAYERSESSION_API_LATEST;
	Options.AccountIdType = QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL;
	Options.AccountId.ExternalAccountId = Id;
	return Options;
}

uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const FApiUsageMetric* Usage =
		FApiUsageMetric::FindIn(dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get()), EApiUsageOwner::Metrics);
	return Usage ? Usage->Count(FString(u"MetricsClient"), FString(Api), Kind) : 0;
}

std::string AnalyticsSummary()
{
	return JsonMember(EmulatorControl("service/analytics/summary"), u"text");
}

TEST(MetricsAgainstEmulator, APlayersCreationGivesTheIdThatTheHeartbeatsCarry)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Captured;
		FEmulatorPlatform Running = StartMetricsPlatform();
		ASSERT_TRUE(Running.Platform);
		const std::string SessionId = Utf8Of(Metrics(Running).GetSessionId());
		ASSERT_EQ(SessionId.size(), 32u);
		EXPECT_EQ(SessionId.find_first_not_of("0123456789ABCDEF"), std::string::npos) << SessionId;
		const std::string Platform = Utf8Of(Metrics(Running).GetPlatformText());
		EXPECT_EQ(Platform.rfind("Linux ", 0), 0u) << Platform;
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !Events("GameStartup").empty(); }));
		EXPECT_EQ(Events("GameStartup"), std::vector<std::string>{"GameStartup: platform=" + Platform + " source=client deploymentId=deployment-1"});
		// The route's query in its order, the JSON headers, the session id as "Authorization" and the
		// default headers.
		const std::string Upload = UploadLines().at(0);
		EXPECT_EQ(Upload.rfind("POST AppID=product-1&AppVersion=" + std::string(QNV_GetVersion())
				+ "&AppEnvironment=sandbox-1&UploadType=eteventstream&SessionID=" + SessionId + " | Authorization=" + SessionId
				+ " | Content-Type=application/json | Accept=application/json | X-Zelk-Correlation-ID=",
				  0),
			0u)
			<< Upload;
		EXPECT_NE(Upload.find(" | User-Agent="), std::string::npos) << Upload;
		EXPECT_NE(Upload.find(" | X-QNV-Version="), std::string::npos) << Upload;

		// A display name holding "é" (two bytes of UTF-8) reaches the backend with a "?" per byte.
		const QNV_Metrics_BeginPlayerSessionOptions Begin = External("Player-1", "Ren\xC3\xA9", 2, nullptr, "match-7");
		ASSERT_EQ(QNV_Metrics_BeginPlayerSession(MetricsOf(Running), &Begin), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !Events("GameCreatePlayerSession").empty(); }));
		EXPECT_EQ(Events("GameCreatePlayerSession"),
			std::vector<std::string>{"GameCreatePlayerSession: accountId=Player-1 playerName=Ren?? controllerType=2 serverIp= "
									 "gameSessionId=match-7 platform="
				+ Platform + " machineId= deploymentId=deployment-1"});
		const std::vector<std::string> Given = GivenSessionIds(Running);
		ASSERT_EQ(Given.size(), 1u);
		// Read before the clock moves past the counting window.
		EXPECT_EQ(UsageCount(Running, u"QNV_Metrics_BeginPlayerSession", EApiUsageKind::Success), 1u);

		// The next heartbeat, 120 s after the client began, carries the id the creation was given.
		ASSERT_TRUE(AdvanceUntil(Running, 120.0, [] { return !Events("GameHeartbeat").empty(); }));
		EXPECT_EQ(Events("GameHeartbeat"), std::vector<std::string>{"GameHeartbeat: accountId=Player-1 platform=" + Platform
											   + " backendSessionId=" + Given[0] + " source=client deploymentId=deployment-1"});
		// The end, named in other letter case, sends the player's last heartbeat with that id.
		const QNV_Metrics_EndPlayerSessionOptions End = EndExternal("PLAYER-1");
		ASSERT_EQ(QNV_Metrics_EndPlayerSession(MetricsOf(Running), &End), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return Events("GameHeartbeat").size() == 2; }));
		EXPECT_EQ(Events("GameHeartbeat")[1], Events("GameHeartbeat")[0]);
		EXPECT_EQ(Metrics(Running).GetNumPlayerSessions(), 0);
		EXPECT_EQ(UsageCount(Running, u"QNV_Metrics_EndPlayerSession", EApiUsageKind::Success), 1u);

		// The backend's document applied again sends no second startup notice.
		EmulatorControl("service/sdkconfig/set", "{\"document\": \"product\", \"watermark\": 7}");
		Running.SdkConfig().RequestUpdate();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Captured.HasLineContaining("SDK Config Data - Watermark: 7"); }));
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		EXPECT_EQ(Events("GameStartup").size(), 1u);
		EXPECT_FALSE(Captured.HasLineContaining(SessionId)) << "the session id is the requests' Authorization";
		StopPlatform(Running);
	});
}

TEST(MetricsAgainstEmulator, RefusedCallsAddNothingAndAreCountedAsInvalidOrThrottled)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Captured;
		FEmulatorPlatform Running = StartMetricsPlatform("[RateLimiter.MetricsClient]\nMessageCount=3\nTimeIntervalInSeconds=600\n");
		ASSERT_TRUE(Running.Platform);
		const QNV_HMetrics Handle = MetricsOf(Running);
		const QNV_ZelkAccountId Known = QNV_ZelkAccountId_FromString("0123456789abcdef0123456789abcdef");
		int Unregistered = 0;
		struct FRow
		{
			const char* Label;
			QNV_Metrics_BeginPlayerSessionOptions Options;
			QNV_EResult Expected;
		};
		QNV_Metrics_BeginPlayerSessionOptions Version2 = External("v2");
		Version2.ApiVersion = 2;
		QNV_Metrics_BeginPlayerSessionOptions Type2 = External("t2");
		Type2.AccountIdType = 2;
		QNV_Metrics_BeginPlayerSessionOptions Registered = External(nullptr);
		Registered.AccountIdType = QNV_METRICS_ACCOUNTIDTYPE_ZELK;
		Registered.AccountId.ZelkAccountId = Known;
		QNV_Metrics_BeginPlayerSessionOptions Unknown = Registered;
		Unknown.AccountId.ZelkAccountId = reinterpret_cast<QNV_ZelkAccountId>(&Unregistered);
		const FRow Rows[] = {
			{"version 2", Version2, QNV_IncompatibleVersion},
			{"empty external id", External(""), QNV_InvalidParameters},
			{"null external id", External(nullptr), QNV_InvalidParameters},
			{"unknown id type", Type2, QNV_InvalidParameters},
			{"an id the registry does not hold", Unknown, QNV_InvalidParameters},
			{"a registered account", Registered, QNV_Success},
			{"an external id", External("Guest"), QNV_Success},
			{"the same id in other letter case", External("GUEST"), QNV_DuplicateNotAllowed},
			// The limit of three is spent (the duplicate took one): refused before the table is looked at.
			{"throttled", External("third"), QNV_TooManyRequests},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			EXPECT_EQ(QNV_Metrics_BeginPlayerSession(Handle, &Row.Options), Row.Expected);
		}
		EXPECT_TRUE(Captured.Contains(
			"LogQNVAnalytics: Error: Incompatible QNV_Metrics_BeginPlayerSession version specified (2), expected range (1 to 1)"));
		EXPECT_EQ(Metrics(Running).GetNumPlayerSessions(), 2);
		const QNV_Metrics_BeginPlayerSessionOptions Valid = External("nobody");
		const QNV_Metrics_EndPlayerSessionOptions EndValid = EndExternal("nobody");
		EXPECT_EQ(QNV_Metrics_BeginPlayerSession(nullptr, &Valid), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Metrics_BeginPlayerSession(Handle, nullptr), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Metrics_EndPlayerSession(nullptr, &EndValid), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Metrics_EndPlayerSession(Handle, nullptr), QNV_InvalidParameters);
		QNV_Metrics_EndPlayerSessionOptions EndVersion2 = EndValid;
		EndVersion2.ApiVersion = 2;
		EXPECT_EQ(QNV_Metrics_EndPlayerSession(Handle, &EndVersion2), QNV_IncompatibleVersion);
		EXPECT_TRUE(Captured.Contains(
			"LogQNVAnalytics: Error: Incompatible QNV_Metrics_EndPlayerSession version specified (2), expected range (1 to 1)"));
		EXPECT_EQ(QNV_Metrics_EndPlayerSession(Handle, &EndValid), QNV_NotFound);
		QNV_Metrics_EndPlayerSessionOptions EndEmpty = EndExternal("");
		EXPECT_EQ(QNV_Metrics_EndPlayerSession(Handle, &EndEmpty), QNV_InvalidParameters);

		const char16_t* BeginApi = u"QNV_Metrics_BeginPlayerSession";
		const char16_t* EndApi = u"QNV_Metrics_EndPlayerSession";
		// The null handles and options count nothing.
		EXPECT_EQ(UsageCount(Running, BeginApi, EApiUsageKind::InvalidUsage), 6u);
		EXPECT_EQ(UsageCount(Running, BeginApi, EApiUsageKind::Success), 2u);
		EXPECT_EQ(UsageCount(Running, BeginApi, EApiUsageKind::Throttled), 1u);
		EXPECT_EQ(UsageCount(Running, EndApi, EApiUsageKind::InvalidUsage), 3u);
		// The counts reach the analytics endpoint under the component's name at the window's end.
		ASSERT_TRUE(AdvanceUntil(Running, 125.0, [] {
			const std::string Text = AnalyticsSummary();
			return Text.find("ApiName=QNV_Metrics_EndPlayerSession") != std::string::npos
				&& Text.find("ApiName=QNV_Metrics_BeginPlayerSession") != std::string::npos;
		}));
		const std::string Text = AnalyticsSummary();
		const size_t Line = Text.find("ComponentName=MetricsClient ApiName=QNV_Metrics_BeginPlayerSession SuccessCount=2 FailureCount=0 "
									  "InvalidUsageCount=6 ThrottledCount=1");
		EXPECT_NE(Line, std::string::npos) << Text;
		StopPlatform(Running);
	});
}

TEST(MetricsAgainstEmulator, NoIdFromTheBackendMeansEmptyHeartbeatsAndNoLastOne)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMetricsPlatform();
		ASSERT_TRUE(Running.Platform);
		const QNV_HMetrics Handle = MetricsOf(Running);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !Events("GameStartup").empty(); }));
		// Ended before the creation's answer: nothing more is sent for it, and its late answer changes
		// no later request.
		const QNV_Metrics_BeginPlayerSessionOptions Early = External("early");
		const QNV_Metrics_EndPlayerSessionOptions EndEarly = EndExternal("early");
		ASSERT_EQ(QNV_Metrics_BeginPlayerSession(Handle, &Early), QNV_Success);
		ASSERT_EQ(QNV_Metrics_EndPlayerSession(Handle, &EndEarly), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return GivenSessionIds(Running).size() == 1; }));
		// Answers without a usable id, one per creation.
		const char* Players[] = {"no-id", "number", "empty"};
		for (const char* Player : Players)
		{
			EmulatorControl("service/metrics/next-create", std::string("{\"answer\": \"") + Player + "\"}");
			const QNV_Metrics_BeginPlayerSessionOptions Begin = External(Player);
			ASSERT_EQ(QNV_Metrics_BeginPlayerSession(Handle, &Begin), QNV_Success);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Events("GameCreatePlayerSession").back().find(Player) != std::string::npos; }));
			TickUntil(Running.Handle, [] { return false; }, 0.2);
		}
		const size_t UploadsBefore = UploadLines().size();
		ASSERT_TRUE(AdvanceUntil(Running, 120.0, [] { return !Events("GameHeartbeat").empty(); }));
		std::vector<std::string> Listed;
		for (const std::string& Line : Events("GameHeartbeat"))
		{
			EXPECT_NE(Line.find(" backendSessionId= "), std::string::npos) << Line;
			EXPECT_EQ(Line.find("early"), std::string::npos) << Line;
			Listed.push_back(Line.substr(Line.find("accountId=") + 10, Line.find(' ', Line.find("accountId=")) - Line.find("accountId=") - 10));
		}
		std::sort(Listed.begin(), Listed.end());
		EXPECT_EQ(Listed, (std::vector<std::string>{"empty", "no-id", "number"}));
		const size_t UploadsAfter = UploadLines().size();
		EXPECT_EQ(UploadsAfter, UploadsBefore + 1) << "one request holds the whole heartbeat";
		// Their ends send nothing: the backend never knew them.
		for (const char* Player : Players)
		{
			const QNV_Metrics_EndPlayerSessionOptions End = EndExternal(Player);
			EXPECT_EQ(QNV_Metrics_EndPlayerSession(Handle, &End), QNV_Success);
		}
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		EXPECT_EQ(UploadLines().size(), UploadsAfter);
		StopPlatform(Running);
	});
}

TEST(MetricsAgainstEmulator, HeartbeatsLeaveOnTheGridWithoutPlayersAndRequestsOneAtATime)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMetricsPlatform();
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !Events("GameStartup").empty(); }));
		// 115 s of ticks are not yet a heartbeat.
		AdvanceUntil(Running, 115.0, [] { return true; });
		TickUntil(Running.Handle, [] { return false; }, 0.2);
		EXPECT_TRUE(Events("GameHeartbeat").empty());
		ASSERT_TRUE(AdvanceUntil(Running, 5.0, [] { return !Events("GameHeartbeat").empty(); }));
		const std::string Platform = Utf8Of(Metrics(Running).GetPlatformText());
		EXPECT_EQ(Events("GameHeartbeat"), std::vector<std::string>{"GameHeartbeat: platform=" + Platform + " source=client deploymentId=deployment-1"});

		// Three creations queued in one go, the first answer held back for far longer than the test
		// ticks: the other two wait behind it, and the emulator sees only the first.
		const std::string Held = R"({"status":200,"json":{"createdSessions":[]},"delay":2.5})";
		ClearRequestLog(Running);
		Script(Running, "POST", EventPath, "[" + Held + "]");
		for (const char* Player : {"p1", "p2", "p3"})
		{
			const QNV_Metrics_BeginPlayerSessionOptions Begin = External(Player);
			ASSERT_EQ(QNV_Metrics_BeginPlayerSession(MetricsOf(Running), &Begin), QNV_Success);
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !LoggedRequests(Running, EventPath).empty(); }));
		TickUntil(Running.Handle, [] { return false; }, 1.0);
		EXPECT_EQ(LoggedRequests(Running, EventPath).size(), 1u) << "a request left while the one before it was unanswered";
		StopPlatform(Running);
	});
}

TEST(MetricsAgainstEmulator, AServerReportsItselfAsTheServer)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMetricsPlatform(std::string(), true);
		ASSERT_TRUE(Running.Platform);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !Events("GameStartup").empty(); }));
		const QNV_Metrics_BeginPlayerSessionOptions Begin = External("p");
		ASSERT_EQ(QNV_Metrics_BeginPlayerSession(MetricsOf(Running), &Begin), QNV_Success);
		ASSERT_TRUE(AdvanceUntil(Running, 120.0, [] { return !Events("GameHeartbeat").empty(); }));
		EXPECT_NE(Events("GameStartup")[0].find(" source=server "), std::string::npos) << Events("GameStartup")[0];
		EXPECT_NE(Events("GameHeartbeat")[0].find(" source=server "), std::string::npos) << Events("GameHeartbeat")[0];
		StopPlatform(Running);
	});
}
} // namespace
