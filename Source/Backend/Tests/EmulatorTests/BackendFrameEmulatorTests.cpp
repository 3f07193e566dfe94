// The operation frame end to end: test operations of the fake factory's "TestService", run by
// backend tasks on a platform ticked through QNV_Platform_Tick, against scripted emulator answers.
#include "Backend/BackendOperationTask.h"
#include "Backend/BackendRequestHelpers.h"
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;

namespace TestSchema
{
// Id is required and Label may be absent or null, so one small model covers both kinds of member.
// FromJson sits in the same namespace, where argument-dependent lookup can find it.
struct FWidget
{
	FString Id;
	TMaybe<FString> Label;
};

// The && chain stops at the first member that cannot be read, so Out may be half filled when this
// returns false. {"id":5} fails on Id before Label is looked at.
bool FromJson(const FJsonVariant& Root, FWidget& Out)
{
	// GetIf gives null when the root holds another alternative than the object, as with
	// [{"id":"x"}], so Object has to be tested before it is dereferenced.
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	return Object && JsonReadString(JsonObjectGetField(**Object, FString(u"id")), Out.Id)
		&& JsonValueToMaybeString(JsonObjectGetField(**Object, FString(u"label")), Out.Label);
}
} // namespace TestSchema

namespace
{
// GET {run}/widgets/{widgetId}?filter=..., a JSON model.
struct FTestGetWidgetOperation
{
	using FHolder = THttpResult<TestSchema::FWidget>;

	// The tests fill this aggregate by position, so the order Run, WidgetId, Filter is part of its
	// use: swapping two strings would still compile.
	FString Run;
	FString WidgetId;
	TMaybe<FString> Filter;

	// Only describes the request and returns what BuildBackendOperation returns. Both callables
	// are moved on, so neither may be used here after that call.
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FTestGetWidgetOperation& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
	{
		FBackendRequestShape Shape;
		Shape.ServiceName = u"TestService";
		Shape.OperationName = u"GetWidget";
		// The names in braces are matched by the placeholders added below. The run id in the path
		// keeps one test's requests apart from another's, both when answers are scripted and when
		// the log is read.
		Shape.Route = u"/frame/{run}/widgets/{widgetId}";
		Shape.Placeholders.Add(FRoutePlaceholder{u"run", Params.Run});
		Shape.Placeholders.Add(FRoutePlaceholder{u"widgetId", Params.WidgetId});
		// An unset Filter leaves the query out. A set one is encoded here in query style: "a b&c"
		// is sent as filter=a+b%26c.
		AppendOptionalQueryParam(Shape.Query, FString(u"filter"), Params.Filter);
		Shape.Verb = u"GET";
		Shape.bAcceptJson = true;
		return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
	}
};

// DELETE {run}/widgets/{widgetId}, no payload.
struct FTestDeleteWidgetOperation
{
	using FHolder = FBackendResultHolder;

	FString Run;
	FString WidgetId;

	// Same contract as the GET above, but the holder carries no parsed payload and no JSON is
	// asked for, so bAcceptJson keeps its default.
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FTestDeleteWidgetOperation& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
	{
		FBackendRequestShape Shape;
		Shape.ServiceName = u"TestService";
		Shape.OperationName = u"DeleteWidget";
		Shape.Route = u"/frame/{run}/widgets/{widgetId}";
		Shape.Placeholders.Add(FRoutePlaceholder{u"run", Params.Run});
		Shape.Placeholders.Add(FRoutePlaceholder{u"widgetId", Params.WidgetId});
		Shape.Verb = u"DELETE";
		return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
	}
};

// Keeps every holder a completion was called with, in order of arrival, because one operation may
// complete several times when it is retried.
template <typename THolder>
struct TDeliveries
{
	std::vector<THolder> Holders;
	// Comparing the whole list, not just the last code, also catches a missing, repeated or
	// misplaced delivery.
	std::vector<QNV_EResult> Codes() const
	{
		std::vector<QNV_EResult> Out;
		for (const THolder& Holder : Holders)
		{
			Out.push_back(Holder.GetResultCode());
		}
		return Out;
	}
};

// Starts the operation without waiting for it: results appear in Out only as the platform is
// ticked. The completion keeps the bare address of Out, so Out must outlive the last delivery and
// must not move.
template <typename TOperation>
TStrongPtr<TBackendOperationTask<TOperation>> Queue(const FEmulatorPlatform& Running, TOperation Operation,
	TDeliveries<typename TOperation::FHolder>& Out)
{
	auto* Target = &Out;
	TStrongPtr<TBackendOperationTask<TOperation>> Task = MakeBackendTask<TBackendOperationTask<TOperation>>(Running.Platform->AsShared(),
		std::move(Operation),
		typename TBackendOperationTask<TOperation>::FCompletion(
			[Target](const typename TOperation::FHolder& Holder) { Target->Holders.push_back(Holder); }));
	// Set before the task is added, so the flag is in place when the task manager first sees it.
	Task->bRequiresSdkConfig = false;
	Running.Tasks().AddUnauthorizedTask(Task);
	return Task;
}

// Flattens the recorded events of one operation into strings that can be compared. Attribute 1
// holds the operation name; for an event with exactly four attributes the values of 2 and 3 are
// appended, giving "DEVERE.HTTP.Complete 200 success", while other events keep the bare name.
std::vector<std::string> EventNames(const FEmulatorPlatform& Running, const std::string& Operation)
{
	std::vector<std::string> Names;
	for (const FRecordingAnalytics::FEvent& Event : Running.Analytics().Events)
	{
		// The count is tested first, since events with fewer than two attributes have no operation
		// name to read.
		if (Event.Attributes.Num() >= 2 && Utf8Of(Event.Attributes[1].Value) == Operation)
		{
			std::string Name = Utf8Of(Event.Name);
			if (Event.Attributes.Num() == 4)
			{
				Name += " " + Utf8Of(Event.Attributes[2].Value) + " " + Utf8Of(Event.Attributes[3].Value);
			}
			Names.push_back(Name);
		}
	}
	return Names;
}

// Has to follow a section header in the settings text. The limit of 3 leaves room for the two 503
// answers scripted below, and the backoff cap of 0.05 seconds keeps the waits short.
const std::string RetrySettings = "HttpRetryResponseCodes=503\nHttpRetryLimit=3\nHttpRetryBackoffMaxSeconds=0.05\n";
} // namespace

TEST(BackendFrameAgainstEmulator, RetriesThenModelAndAnalytics)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"TestService"}, "[SanitizerClient]\n" + RetrySettings);
		ASSERT_TRUE(Running.Platform);
		const std::string Run = RunId();
		// The answers are used up in order, one per attempt. The last also shows that "ID" is
		// found when "id" is looked up, that a null label leaves Label unset and that the unknown
		// "extra" does no harm.
		Script(Running, "GET", "/frame/" + Run + "/widgets/{id}",
			R"([{"status":503,"body":"busy"},{"status":503,"body":"busy"},{"status":200,"json":{"ID":"w-1","label":null,"extra":[1]}}])");

		TDeliveries<FTestGetWidgetOperation::FHolder> Got;
		Queue(Running, FTestGetWidgetOperation{FStringOf(Run), FString(u"w-1"), TMaybe<FString>(FString(u"a b&c"))}, Got);
		// The completion runs for each retry too, so the wait ends only once the newest code is a
		// final one. The empty() test protects back() before the first delivery.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Got.Holders.empty() && Got.Holders.back().GetResultCode() != QNV_OperationWillRetry; }));
		EXPECT_EQ(Got.Codes(), (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_Success}));
		// A retry notice carries the response that caused it, so a caller can see the 503 while
		// the operation is still going on.
		ASSERT_TRUE(Got.Holders[0].Response);
		EXPECT_EQ(Got.Holders[0].Response->GetResponseCode(), 503);
		const TestSchema::FWidget* Widget = Got.Holders.back().GetModel();
		ASSERT_NE(Widget, nullptr);
		EXPECT_EQ(Utf8Of(Widget->Id), "w-1");
		EXPECT_FALSE(Widget->Label.HasValue());
		ASSERT_TRUE(Got.Holders.back().Response);
		EXPECT_EQ(Got.Holders.back().Response->GetResponseCode(), 200);

		// Each retried attempt gives one Retry event, but Complete comes once for the whole
		// operation, with the status of the last attempt.
		EXPECT_EQ(EventNames(Running, "GetWidget"),
			(std::vector<std::string>{"DEVERE.HTTP.Retry", "DEVERE.HTTP.Retry", "DEVERE.HTTP.Complete 200 success"}));

		// Three requests for one queued task: every attempt goes over the wire and is logged
		// separately.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/frame/" + Run + "/");
		ASSERT_EQ(Sent.size(), 3u);
		EXPECT_EQ(Sent[0].Method, "GET");
		EXPECT_EQ(Sent[0].Query, "filter=a+b%26c");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_FALSE(Sent[0].HasHeader("Content-Type"));
		EXPECT_EQ(Sent[0].Header("X-QNV-Version").empty(), false);
		StopPlatform(Running);
	});
}

TEST(BackendFrameAgainstEmulator, FailuresReachTheCompletionWithTheirCodes)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"TestService"});
		ASSERT_TRUE(Running.Platform);
		const std::string Run = RunId();
		const std::string Pattern = "/frame/" + Run + "/widgets/{id}";
		// In order: empty 200, an array root, a required member holding a number, 304, a backend
		// error, a not-JSON 404.
		Script(Running, "GET", Pattern,
			R"([{"status":200},{"status":200,"json":[{"id":"x"}]},{"status":200,"json":{"id":5}},{"status":304},)"
			R"({"status":400,"json":{"errorCode":"errors.com.zelkgames.common.missing_role"},"headers":{"X-Zelk-Correlation-ID":"srv-1"}},)"
			R"({"status":404,"body":"<html/>"}])");
		// Created before the first operation, so the lines of all six failures are captured.
		FCapturedLogLines Log;
		// Must stay in step with the scripted answers, as each turn of the loop uses up one. The
		// 400 takes its result from errorCode in the body, while the 404 has no JSON to read and
		// gets its result from the status.
		const std::vector<QNV_EResult> Expected = {QNV_UnrecognizedResponse, QNV_UnrecognizedResponse, QNV_UnrecognizedResponse, QNV_NoChange,
			QNV_Missing_Role, QNV_NotFound};
		for (size_t Index = 0; Index < Expected.size(); ++Index)
		{
			// A fresh list per turn, so that Holders[0] belongs to this turn's request. The wait
			// below ends before the list goes out of scope.
			TDeliveries<FTestGetWidgetOperation::FHolder> Got;
			const auto Task = Queue(Running, FTestGetWidgetOperation{FStringOf(Run), FString(u"w"), TMaybe<FString>()}, Got);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Got.Holders.empty(); })) << Index;
			EXPECT_EQ(Got.Codes(), std::vector<QNV_EResult>{Expected[Index]}) << Index;
			ASSERT_TRUE(Got.Holders[0].Response) << Index;
			// No model is handed out even for the three 200 answers: one that cannot be read
			// leaves nothing behind for the caller.
			EXPECT_EQ(Got.Holders[0].GetModel(), nullptr);
		}
		// The model failure's line carries the id the request was sent with.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/frame/" + Run + "/");
		// As many requests as cases means that none of these answers was retried, which also keeps
		// answers and expectations aligned.
		ASSERT_EQ(Sent.size(), Expected.size());
		const std::string SentId = Sent[0].Header("X-Zelk-Correlation-ID");
		ASSERT_EQ(SentId.size(), 72u);
		// The first answer had no correlation header, so the line falls back to the id that was
		// sent. For the 400, checked next, the server's own "srv-1" is logged instead.
		EXPECT_TRUE(Log.Contains("LogHttpSerialization: Error: Received successful response code from backend, but failed to deserialize "
								 "payload. ServiceName=[TestService], OperationName=[GetWidget], Url=[<Redacted>], HttpStatus=[200], CorrId=["
			+ SentId + "]"))
			<< Log.Text();
		// UNSET stands in for the body members that the scripted error leaves out.
		EXPECT_TRUE(Log.HasLineContaining("ErrorCode=[errors.com.zelkgames.common.missing_role], NumericErrorCode=[UNSET], "
										  "ErrorMessage=[UNSET], CorrId=[srv-1]"))
			<< Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("Response is not JSON. ServiceName=[TestService], OperationName=[GetWidget], Url=[<Redacted>], "
										  "HttpStatus=[404]"))
			<< Log.Text();
		// Goes over every line that names a service, not just the three matched above, to show
		// that the host stays out of them all.
		for (const std::string& Line : Log.Lines())
		{
			if (Line.find("ServiceName=") != std::string::npos)
			{
				EXPECT_EQ(Line.find("127.0.0.1"), std::string::npos) << Line;
			}
		}
		// The last word of each event is the outcome: a fixed term for most answers, but the
		// backend's own error code when the body supplied one.
		const std::vector<std::string> Events = EventNames(Running, "GetWidget");
		ASSERT_EQ(Events.size(), 6u);
		EXPECT_EQ(Events[0], "DEVERE.HTTP.Complete 200 model_deserialization_failure");
		EXPECT_EQ(Events[3], "DEVERE.HTTP.Complete 304 not_modified");
		EXPECT_EQ(Events[4], "DEVERE.HTTP.Complete 400 errors.com.zelkgames.common.missing_role");
		EXPECT_EQ(Events[5], "DEVERE.HTTP.Complete 404 error_response_not_json");
		StopPlatform(Running);
	});
}

TEST(BackendFrameAgainstEmulator, NoPayloadOperationAndPlaceholderSegments)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"TestService"});
		ASSERT_TRUE(Running.Platform);
		const std::string Run = RunId();
		Script(Running, "DELETE", "/frame/" + Run + "/widgets/{id}", R"([{"status":204}])");
		TDeliveries<FBackendResultHolder> Got;
		// A value holding "/", "?", a space and a placeholder of its own stays one segment.
		Queue(Running, FTestDeleteWidgetOperation{FStringOf(Run), FString(u"a/b?c {run}")}, Got);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Got.Holders.empty(); }));
		EXPECT_EQ(Got.Codes(), std::vector<QNV_EResult>{QNV_Success});
		// Without a payload the model is a plain flag, so the pointer is checked first and then
		// the value behind it.
		ASSERT_NE(Got.Holders[0].GetModel(), nullptr);
		EXPECT_TRUE(*Got.Holders[0].GetModel());
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/frame/" + Run + "/");
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "DELETE");
		// The value is encoded whole: "/" becomes %2F, "?" %3F and the space %20, not the "+" used
		// in a query. "{run}" inside it becomes %7Brun%7D and is not replaced by the run id.
		EXPECT_EQ(Sent[0].Path, "/frame/" + Run + "/widgets/a%2Fb%3Fc%20%7Brun%7D");
		// An unencoded "?" would have cut the path short and shown up here as a query.
		EXPECT_EQ(Sent[0].Query, "");
		EXPECT_NE(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(EventNames(Running, "DeleteWidget"), std::vector<std::string>{"DEVERE.HTTP.Complete 204 success"});
		StopPlatform(Running);
	});
}

// A path value that cannot be one segment of its own is refused before any request exists: the
// task completes with QNV_InvalidParameters on a later tick and nothing reaches the server.
TEST(BackendFrameAgainstEmulator, EmptyAndDotPathValuesAreRefusedBeforeARequest)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"TestService"});
		ASSERT_TRUE(Running.Platform);
		const std::string Run = RunId();
		for (const char16_t* Value : {u"", u".", u".."})
		{
			SCOPED_TRACE(Utf8Of(FString(Value)));
			FCapturedLogLines Log;
			TDeliveries<FBackendResultHolder> Got;
			// Building the request fails inside the task, yet the caller still hears of it through
			// the ordinary completion.
			Queue(Running, FTestDeleteWidgetOperation{FStringOf(Run), FString(Value)}, Got);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Got.Holders.empty(); }));
			EXPECT_EQ(Got.Codes(), std::vector<QNV_EResult>{QNV_InvalidParameters});
			// No response tells this refusal apart from an error the server answered with.
			EXPECT_FALSE(Got.Holders[0].Response);
			EXPECT_TRUE(Log.Contains("LogQNV: Warning: Refused a path parameter that is empty or a dot segment. "
									 "ServiceName=[TestService], OperationName=[DeleteWidget]"))
				<< Log.Text();
		}
		// The prefix has no trailing slash, so a request whose path had been shortened by a dot
		// segment would be found as well.
		EXPECT_TRUE(LoggedRequests(Running, "/frame/" + Run).empty());
		StopPlatform(Running);
	});
}

TEST(BackendFrameAgainstEmulator, CancelledInFlightDeliversCanceledOnce)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"TestService"});
		ASSERT_TRUE(Running.Platform);
		const std::string Run = RunId();
		// The delay of 1.0 holds the answer back long enough for the cancel to arrive while the
		// request is open.
		Script(Running, "GET", "/frame/" + Run + "/widgets/{id}", R"([{"status":200,"delay":1.0,"json":{"id":"late"}}])");
		TDeliveries<FTestGetWidgetOperation::FHolder> Got;
		const auto Task = Queue(Running, FTestGetWidgetOperation{FStringOf(Run), FString(u"w"), TMaybe<FString>()}, Got);
		// Cancelling earlier would only test a task still waiting in the queue.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Task->GetState() == EBackendTaskState::Running; }));
		Task->Cancel();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Got.Holders.empty(); }));
		// The condition never holds, so this just ticks for 1.5, longer than the delay of 1.0. A
		// late answer would then have had time to cause a second delivery, which the exact
		// comparison below would catch.
		TickUntil(Running.Handle, [] { return false; }, 1.5);
		EXPECT_EQ(Got.Codes(), std::vector<QNV_EResult>{QNV_Canceled});
		EXPECT_EQ(Got.Holders[0].GetModel(), nullptr);
		StopPlatform(Running);
	});
}
