// The SDK configuration fetch against answers a broken or hostile backend could give: the
// document's operation completes once with its result and never hands over a document read in
// part, and the client applies nothing from a document that does not read, paces its next fetch
// with its back-off and applies the good document that follows. Each scenario runs in a child
// process of its own (QNV_Initialize works once per process).
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "PlatformTestSupport.h"
#include "SDKConfigEmulatorSupport.h"

#include <memory>

using namespace Zelk::Farlink;
using namespace PlatformFakes;
using namespace BackendEmulatorSupport;

namespace
{
// The codes of every holder one platform-document fetch delivers, ticking on a while after the
// final one so that a second completion would show, and the sections of the document on success
// (-1 without one).
struct FFetch
{
	std::vector<QNV_EResult> Codes;
	int32 Sections = -1;
	int64 Watermark = 0;
};

FFetch FetchPlatformDocument(const FEmulatorPlatform& Running)
{
	using FHolder = FSDKConfigGetPlatformConfigRequest::FHolder;
	using FTask = TBackendOperationTask<FSDKConfigGetPlatformConfigRequest>;
	const auto Got = std::make_shared<std::vector<FHolder>>();
	FSDKConfigGetPlatformConfigRequest Operation;
	Operation.PlatformId = FString(u"LINUX");
	const auto Task = MakeBackendTask<FTask>(Running.Platform->AsShared(), std::move(Operation),
		FTask::FCompletion([Got](const FHolder& Holder) { Got->push_back(Holder); }));
	Task->bRequiresSdkConfig = false;
	Task->OwnAuthorization = FString(u"instance");
	Running.Tasks().AddUnauthorizedTask(Task);
	TickUntil(Running.Handle, [&] { return !Got->empty() && Got->back().GetResultCode() != QNV_OperationWillRetry; });
	TickUntil(Running.Handle, [] { return false; }, 0.1);
	FFetch Out;
	for (const FHolder& Holder : *Got)
	{
		Out.Codes.push_back(Holder.GetResultCode());
		if (const SDKConfig::Schema::FSDKConfigData* Document = Holder.GetModel())
		{
			Out.Sections = Document->client.Num();
			Out.Watermark = Document->watermark;
		}
	}
	return Out;
}

std::string Quoted(const std::string& Text)
{
	std::string Out = "\"";
	for (const char Unit : Text)
	{
		Out += Unit == '"' || Unit == '\\' ? std::string("\\") + Unit : std::string(1, Unit);
	}
	return Out + "\"";
}

std::string Document(const std::string& Client, const std::string& Watermark, const std::string& Services = "null")
{
	return R"({"client":)" + Client + R"(,"services":)" + Services + R"(,"watermark":)" + Watermark + "}";
}
} // namespace

// The platform document's operation, one scripted answer per row: a body that is not such a
// document is 12 with no document; error and odd statuses take the common answer handling; a cut
// transfer is no answer at all; a large document reads whole.
TEST(SDKConfigHostileAnswers, APlatformDocumentThatDoesNotReadIsNeverHandedOver)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("reset");
		FEmulatorPlatform Running = StartPlatform({}, "[SDKConfigClient]\nHttpRetryBackoffMaxSeconds=0.05\n", true);
		ASSERT_TRUE(Running.Platform);
		const std::vector<QNV_EResult> Bad{QNV_UnrecognizedResponse};
		const std::string Good = Document(R"({"S":{"K":"v"}})", "7");
		const std::string Megabyte(1 << 20, 'v');
		std::string Wide = R"({"client":{)";
		for (int Index = 0; Index < 100000; ++Index)
		{
			Wide += (Index == 0 ? "\"S" : ",\"S") + std::to_string(Index) + "\":{}";
		}
		Wide += R"(},"watermark":1})";
		struct FCase
		{
			const char* Name;
			std::string Answer;
			std::vector<QNV_EResult> Expected;
			int32 Sections = -1;
		};
		const FCase Cases[] = {
			{"empty", R"({"status":200})", Bad},
			{"not JSON", R"({"status":200,"body":"[SDKConfig]\nKey=v"})", Bad},
			{"cut short", R"({"status":200,"body":)" + Quoted(Good.substr(0, Good.size() - 1)) + "}", Bad},
			{"array", R"({"status":200,"json":[)" + Good + "]}", Bad},
			{"client missing", R"({"status":200,"json":{"watermark":1}})", Bad},
			{"client null", R"({"status":200,"json":)" + Document("null", "1") + "}", Bad},
			{"client a list", R"({"status":200,"json":)" + Document(R"([{"K":"v"}])", "1") + "}", Bad},
			{"a section a string", R"({"status":200,"json":)" + Document(R"({"S":{"K":"v"},"T":"K=v"})", "1") + "}", Bad},
			{"a service entry a number", R"({"status":200,"json":)" + Document("{}", "1", R"({"AService":{},"BService":1})") + "}", Bad},
			{"services a list", R"({"status":200,"json":)" + Document("{}", "1", "[]") + "}", Bad},
			{"watermark missing", R"({"status":200,"json":{"client":{}}})", Bad},
			{"watermark null", R"({"status":200,"json":)" + Document("{}", "null") + "}", Bad},
			{"watermark a string", R"({"status":200,"json":)" + Document("{}", "\"7\"") + "}", Bad},
			{"watermark beyond 64 bits", R"({"status":200,"body":)" + Quoted(Document("{}", "9223372036854775808")) + "}", Bad},
			{"watermark 1e300", R"({"status":200,"body":)" + Quoted(Document("{}", "1e300")) + "}", Bad},
			{"nested deep in a section", R"({"status":200,"body":)" + Quoted(Document(R"({"S":{"K":)" + std::string(5000, '[') + std::string(5000, ']') + "}}", "1")) + "}", Bad},
			{"JSON labelled text", R"({"status":200,"headers":{"Content-Type":"text/plain"},"json":)" + Good + "}", {QNV_Success}, 1},
			{"a megabyte value", R"({"status":200,"json":)" + Document(R"({"S":{"K":)" + Quoted(Megabyte) + "}}", "1") + "}", {QNV_Success}, 1},
			{"a hundred thousand sections", R"({"status":200,"body":)" + Quoted(Wide) + "}", {QNV_Success}, 100000},
			{"304", R"({"status":304})", {QNV_NoChange}},
			{"299 with the document", R"({"status":299,"json":)" + Good + "}", {QNV_UnexpectedError}},
			{"401 with error JSON", R"({"status":401,"json":{"errorCode":"errors.com.zelkgames.common.oauth_authentication_required"}})",
				{QNV_InvalidAuth}},
			{"404 without body", R"({"status":404})", {QNV_NotFound}},
			{"500 with an error code of the wrong type", R"({"status":500,"json":{"errorCode":{"a":1}}})", Bad},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			ResetEmulatorLog(Running);
			Script(Running, "GET", "/v1/default", "[" + Case.Answer + "]");
			const FFetch Got = FetchPlatformDocument(Running);
			EXPECT_EQ(Got.Codes, Case.Expected);
			EXPECT_EQ(Got.Sections, Case.Sections);
			EXPECT_EQ(LoggedRequests(Running, "/v1/default").size(), 1u);
		}

		// A cut transfer reaches the operation as no answer, which the request repeats up to the
		// client's retry limit (five): each attempt is one request, and the operation ends once.
		ResetEmulatorLog(Running);
		std::string Cuts = "[";
		for (int Index = 0; Index < 8; ++Index)
		{
			Cuts += std::string(Index == 0 ? "" : ",") + R"({"status":200,"action":"close_mid_body","cut_after":5,"json":)" + Good + "}";
		}
		Script(Running, "GET", "/v1/default", Cuts + "]");
		const FFetch Cut = FetchPlatformDocument(Running);
		const QNV_EResult Retry = QNV_OperationWillRetry;
		EXPECT_EQ(Cut.Codes, (std::vector<QNV_EResult>{Retry, Retry, Retry, Retry, Retry, QNV_NoConnection}));
		EXPECT_EQ(LoggedRequests(Running, "/v1/default").size(), 6u);
		ResetEmulatorLog(Running);
		StopPlatform(Running);
	});
}

// At start, platform documents that do not read are failed fetches: nothing of them is applied,
// each is one request, the next waits for the back-off, and the good document that follows is
// applied.
TEST(SDKConfigHostileAnswers, TheClientAppliesNothingFromADocumentThatDoesNotRead)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("reset");
		// The fake clock stands still: the release must not wait on it for pending tasks.
		FEmulatorPlatform Running = StartPlatform({}, PlatformEmulatorSupport::NoShutdownWait, false);
		ASSERT_TRUE(Running.Platform);
		Script(Running, "GET", "/v1/default",
			R"([{"status":200,"body":"not json"},{"status":200,"json":{"client":"S","watermark":1}},)"
			R"({"status":200,"json":{"client":{"S":{"K":"v"}},"watermark":"1"}}])");
		Running.SdkConfig().SetRandomSource(&HighRandom);
		FFakeClock::Seconds = 1000.0;
		Running.Platform->SetClock(&FFakeClock::Read);
		FCapturedLogLines Captured;
		const float Delays[] = {4.0f, 8.0f, 16.0f};
		for (int32 Failure = 1; Failure <= 3; ++Failure)
		{
			SCOPED_TRACE(Failure);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] {
				return PlatformTest::CountLinesContaining(Captured, "SDK Config Platform Update Request Failed, Result Code: ") == Failure;
			})) << Captured.Text();
			EXPECT_FALSE(Running.SdkConfig().HasAnyConfig());
			FFakeClock::Advance(Delays[Failure - 1] - 0.5);
			TickUntil(Running.Handle, [] { return false; }, 0.1);
			EXPECT_EQ(LoggedRequests(Running, "/v1/default").size(), static_cast<size_t>(Failure));
			FFakeClock::Advance(0.6);
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Running.SdkConfig().HasAnyConfig(); }));
		EXPECT_EQ(LoggedRequests(Running, "/v1/default").size(), 4u);
		EXPECT_EQ(PlatformTest::CountLinesContaining(Captured, "SDK Config Platform Update Request Failed, Result Code: QNV_UnrecognizedResponse"), 3)
			<< Captured.Text();
		StopPlatform(Running);
	});
}
