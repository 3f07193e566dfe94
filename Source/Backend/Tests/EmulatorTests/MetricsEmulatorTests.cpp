// The metrics upload against the emulator's metrics service: the operation run by a backend task
// on a platform ticked through QNV_Platform_Tick, the query and body checked in the emulator's
// request log and in the uploads it kept, the answers' models, and the frame's failure paths.
#include "Backend/MetricsOperations.h"
#include "BackendEmulatorSupport.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::Metrics::Schema;

namespace
{
const std::string Path = "/api/v1/public/data/clients";

// The application id names the run, so that the log entries of this process can be told apart.
FMetricsSendBackendEventRequest Upload(const std::string& SessionId)
{
	FMetricsSendBackendEventRequest Request;
	Request.AppId = FStringOf("app " + RunId());
	Request.AppVersion = FString(u"1.0");
	Request.AppEnvironment = FString(u"dev");
	Request.UploadType = FString(u"backend");
	Request.SessionId = FStringOf(SessionId);
	return Request;
}
// The platform's own metrics client announces the game once the configuration is in: waited for,
// so that it takes none of the answers a scenario scripts.
FEmulatorPlatform StartMetricsPlatform(const std::string& ExtraSettings = std::string())
{
	EmulatorControl("service/metrics/reset");
	FEmulatorPlatform Running = StartPlatform({"Metrics"}, ExtraSettings);
	EXPECT_TRUE(Running.Platform && TickUntil(Running.Handle, [&] {
		return ControlCall(Running, "service/metrics/uploads").find("\"GameStartup\"") != std::string::npos;
	}));
	return Running;
}
} // namespace

TEST(MetricsAgainstEmulator, UploadsReachTheServiceAsSent)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMetricsPlatform();
		ASSERT_TRUE(Running.Platform);
		FLoopbackRequests Loopback;
		ServiceCall(Running, "metrics/reset");
		// No events. Each upload's "Authorization" is its session id, as the metrics client sends it.
		const auto None = RunOperation(Running, Upload("s0"), "s0");
		ASSERT_TRUE(None.IsSuccess()) << None.GetResultCode();
		ASSERT_TRUE(None.GetModel()->CreatedSessions.HasValue());
		EXPECT_EQ(None.GetModel()->CreatedSessions.Get().Num(), 0);

		FMetricsSendBackendEventRequest Two = Upload("s/1");
		Two.Events.Add(FBackendEvent{});
		Two.Events[0].EventName = FString(u"OnlyName");
		FBackendEvent Full;
		Full.EventName = FString(u"Full");
		Full.AccountId = FString(u"acc");
		Full.ControllerType = 3;
		Full.Platform = FString(u"Linux");
		Full.DeploymentId = FString(u"dep");
		Two.Events.Add(Full);
		EXPECT_TRUE(RunOperation(Running, Two, "s/1").IsSuccess());

		// The service takes the upload's own session id as its "Authorization", nothing else.
		for (const char* Refused : {"", "Basic anything", "X", "Bearer x"})
		{
			EXPECT_EQ(RunOperation(Running, Upload("x"), Refused).GetResultCode(), QNV_InvalidCredentials) << Refused;
		}

		std::vector<FLoggedRequest> Sent;
		for (const FLoggedRequest& Request : LoggedRequests(Running, Path))
		{
			if (Request.Query.rfind("AppID=app+" + RunId() + "&", 0) == 0)
			{
				Sent.push_back(Request);
			}
		}
		ASSERT_EQ(Sent.size(), 6u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Query, "AppID=app+" + RunId() + "&AppVersion=1.0&AppEnvironment=dev&UploadType=backend&SessionID=s0");
		EXPECT_EQ(Sent[0].Body, R"({"Events":[]})");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[1].Query, "AppID=app+" + RunId() + "&AppVersion=1.0&AppEnvironment=dev&UploadType=backend&SessionID=s%2F1");
		EXPECT_EQ(Sent[1].Body,
			R"({"Events":[{"EventName":"OnlyName"},{"EventName":"Full","accountId":"acc","controllerType":3,"platform":"Linux","deploymentId":"dep"}]})");

		// What the service kept: the two accepted uploads, not the refused one (nor the platform's
		// own metrics client's, which carry another AppID).
		const std::string Kept = ControlCall(Running, "service/metrics/uploads");
		FJsonVariant Root;
		ASSERT_TRUE(ParseJsonUtf8(Kept.data(), static_cast<int32>(Kept.size()), Root)) << Kept;
		const FJsonVariant& Uploads = JsonObjectGetField(**Root.GetIf<4>(), FString(u"uploads"));
		ASSERT_TRUE(Uploads.GetIf<5>()) << Kept;
		int32 Ours = 0;
		for (const FJsonVariant& Upload : **Uploads.GetIf<5>())
		{
			const FJsonVariant& Query = JsonObjectGetField(**Upload.GetIf<4>(), FString(u"query"));
			Ours += ReadText(**Query.GetIf<4>(), u"AppID") == "app " + RunId() ? 1 : 0;
		}
		EXPECT_EQ(Ours, 2) << Kept;
		EXPECT_NE(Kept.find(R"("SessionID": "s0")"), std::string::npos) << Kept;
		EXPECT_NE(Kept.find(R"("EventName": "OnlyName")"), std::string::npos) << Kept;
		Loopback.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}

TEST(MetricsAgainstEmulator, CreatedSessionsAnswers)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMetricsPlatform();
		ASSERT_TRUE(Running.Platform);
		FLoopbackRequests Loopback;
		const std::string Authorization = "s";
		struct FCase
		{
			const char* Json;
			QNV_EResult Code;
			int32 Sessions; // -1: unset
		};
		const FCase Cases[] = {
			{"{}", QNV_Success, -1},
			{R"({"createdSessions":null})", QNV_Success, -1},
			{R"({"createdSessions":[]})", QNV_Success, 0},
			{R"({"createdSessions":[{"sessionId":"s1"},{}]})", QNV_Success, 2},
			{R"({"createdSessions":[1]})", QNV_UnrecognizedResponse, -1},
			{R"({"createdSessions":{}})", QNV_UnrecognizedResponse, -1},
		};
		for (const FCase& Case : Cases)
		{
			Script(Running, "POST", Path, std::string(R"([{"status":200,"json":)") + Case.Json + "}]");
			const auto Got = RunOperation(Running, Upload("s"), Authorization);
			EXPECT_EQ(Got.GetResultCode(), Case.Code) << Case.Json;
			if (Got.IsSuccess())
			{
				const auto& Sessions = Got.GetModel()->CreatedSessions;
				EXPECT_EQ(Sessions.HasValue() ? Sessions.Get().Num() : -1, Case.Sessions) << Case.Json;
			}
		}
		// A success status with an empty body: the service must answer at least {}.
		Script(Running, "POST", Path, R"([{"status":200,"body":""}])");
		EXPECT_EQ(RunOperation(Running, Upload("s"), Authorization).GetResultCode(), QNV_UnrecognizedResponse);
		Loopback.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}

TEST(MetricsAgainstEmulator, FailurePathsThroughTheFrame)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMetricsPlatform(RetryOn503("Metrics") + RetryOn503("MetricsClient"));
		ASSERT_TRUE(Running.Platform);
		FLoopbackRequests Loopback;
		const std::string Authorization = "s";
		ExpectFrameFailurePaths(Running, "POST", Path, Upload("s"), Authorization, R"({"status":200,"json":{"createdSessions":[]}})");
		Loopback.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}
