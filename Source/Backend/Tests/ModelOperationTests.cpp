// The operations of the services "Sessions", "Presence" and "Payment" as the frame runs them: each
// bound to a fake request of a platform built with the fake components, completed by hand with a
// fake response. What reaches the completion, the platform's events, the Error line of a body that
// does not read, retries and a platform that went away.
#include "Backend/PaymentOperations.h"
#include "Backend/PresenceOperations.h"
#include "Backend/SessionsOperations.h"
#include "FakeHttpRequest.h"
#include "FakePlatformComponents.h"
#include "ModelFixtures.h"
#include "PlatformTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PlatformTest;
using namespace PlatformFakes;
using namespace ModelFixtures;
using namespace Zelk::Farlink;

namespace
{
// Gives each test its own platform, whose analytics component records events, and the means to
// bind an operation to a request that the test finishes by hand. Nothing goes over a network, so a
// test decides exactly which retries, progress and answers the handlers see.
class ModelOperationTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// An assertion, because the next line already uses the platform.
		ASSERT_TRUE(Platform);
		Analytics = Platform->GetAnalytics();
		// Events() follows the result of this same cast without a check, so the recording type is
		// confirmed here first.
		ASSERT_NE(ComponentAs<FRecordingAnalytics>(Analytics), nullptr);
	}
	void TearDown() override
	{
		// A test may have released the platform itself, which leaves this pointer empty.
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// "service operation status text" per complete event, "service operation" per retry event.
	std::vector<std::string> Events() const
	{
		std::vector<std::string> Out;
		// Reads from the test's own reference to the component and not through the platform, so it
		// still works once the platform is released.
		for (const FRecordingAnalytics::FEvent& Event : ComponentAs<FRecordingAnalytics>(Analytics)->Events)
		{
			std::string Line = Utf8Of(Event.Name);
			for (const FEventAttribute& Attribute : Event.Attributes)
			{
				// Only the attribute values are joined, in recorded order, giving for instance
				// "DEVERE.HTTP.Complete Sessions GetSession 200 success". A change in the order of
				// the attributes therefore shows up as a changed line.
				Line += " " + Utf8Of(Attribute.Value);
			}
			Out.push_back(Line);
		}
		return Out;
	}

	static TStrongPtr<FFakeHttpResponse> Response(int32 Status, const std::string& Body)
	{
		TStrongPtr<FFakeHttpResponse> Fake = FFakeHttpResponse::Make(Status);
		// The address carries a host and a query so that the log test can check that neither
		// reaches the log.
		Fake->URL = FString(u"https://sessions.example/v1/dep/sessions/s-1?secret=1");
		Fake->SetContentAsString(FStringOf(Body));
		return Fake;
	}

	// A request of the platform's kind with the operation's handlers, as its calling task sends it.
	template <const auto& Operation>
	TStrongPtr<FFakeHttpRequest> Bind(std::vector<typename std::decay_t<decltype(Operation)>::FHolder>& Delivered,
		FBackendProgress&& Progress = FBackendProgress())
	{
		using FHolder = typename std::decay_t<decltype(Operation)>::FHolder;
		TStrongPtr<FFakeHttpRequest> Request = FFakeHttpRequest::Make();
		Request->SetURL(FString(u"https://sessions.example/v1/dep/sessions/s-1?secret=1"));
		// The id that the Error line must quote; the log test looks for CorrId=[corr-7].
		Request->SetHeader(FString(u"X-Zelk-Correlation-ID"), FString(u"corr-7"));
		// The completion keeps this plain pointer, so the vector passed in has to outlive every
		// call that drives the request.
		auto* Target = &Delivered;
		// Each call of the completion adds a copy of its holder, so retry notices and the final
		// result stay in the vector in the order they came.
		Operation.Bind(*Request, Platform->AsShared(), TCallable<void(FHolder&)>([Target](FHolder& Holder) { Target->push_back(Holder); }),
			std::move(Progress));
		// Started only after the handlers are bound. The request then waits for the test to call
		// AnnounceRetry, ReportProgress, Finish or Complete.
		Request->ProcessRequest();
		return Request;
	}

	// Declared before Platform because members are built in this order and destroyed in reverse:
	// the configuration is in place when the platform is created and outlasts it.
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<FFakeComponentFactory>());
	// A reference of the test's own, taken in SetUp, so the recorded events remain readable after
	// the platform is gone.
	TStrongPtr<IComponent> Analytics;
};

// What one completion delivered.
struct FOutcome
{
	// One code per delivery, in order. Comparing it with a list of one element also proves that
	// the completion ran exactly once.
	std::vector<QNV_EResult> Codes;
	// Describes the last delivery and stays false when there was none.
	bool bHasModel = false;
};

// Adds a runner with one signature for all operations. It is public because the table takes its
// address as a member of this class from within the test's derived class, which the language does
// not allow for a protected member.
class ModelOperationTable : public ModelOperationTest
{
public:
	// The operation is a template argument, and its result type is reduced to codes and a flag.
	// Operations with different models thus share one member pointer type and fit into one table.
	template <const auto& Operation>
	FOutcome Complete(int32 Status, const std::string& Body)
	{
		std::vector<typename std::decay_t<decltype(Operation)>::FHolder> Delivered;
		const TStrongPtr<FFakeHttpRequest> Request = Bind<Operation>(Delivered);
		// Succeeded means only that the exchange took place. A refusal such as 403 is finished the
		// same way, and the operation has to derive it from the status and the body.
		Request->Finish(EHttpRequestStatus::Succeeded, Response(Status, Body));
		FOutcome Outcome;
		for (const auto& Holder : Delivered)
		{
			Outcome.Codes.push_back(Holder.GetResultCode());
			Outcome.bHasModel = Holder.GetModel() != nullptr;
			// The response must come along with every result, including refusals and bodies that
			// did not read.
			EXPECT_TRUE(Holder.Response);
		}
		return Outcome;
	}
};

struct FOperationCase
{
	const char* Name;
	// A pointer to one instantiation of Complete, called on the running test.
	FOutcome (ModelOperationTable::*Run)(int32 Status, const std::string& Body);
	int32 Status;
	std::string Body;
	QNV_EResult Expected;
	// The complete event's operation and status text.
	const char* Event;
};

// Operations without a model succeed whatever the body is: empty, "{", "[]" or HTML. Operations
// with one must read it, or a 200 turns into QNV_UnrecognizedResponse.
TEST_F(ModelOperationTable, EachOperationReadsItsBodyOrNone)
{
	using namespace SessionsOperations;
	const std::string NotJson = "<html>ok</html>";
	const std::string Document = Fixture("session-document.json");
	const std::string MissingRole = R"({"errorCode":"errors.com.zelkgames.common.missing_role"})";
	// For refusals the error code in the body decides: 403 and 400 both give QNV_Missing_Role.
	// Without a JSON body the status does, so 404 gives QNV_NotFound. CreateSession expects the
	// whole document and GetSessionViaInvite the public data alone, and each refuses the other's
	// shape.
	const FOperationCase Cases[] = {
		{"InvitePlayer", &ModelOperationTable::Complete<InvitePlayer>, 204, "", QNV_Success, "Sessions InvitePlayer 204 success"},
		{"DeclineInvite", &ModelOperationTable::Complete<DeclineInvite>, 200, NotJson, QNV_Success, "Sessions DeclineInvite 200 success"},
		{"JoinSession, a body that is not JSON", &ModelOperationTable::Complete<JoinSession>, 200, NotJson, QNV_Success,
			"Sessions JoinSession 200 success"},
		{"StartSession", &ModelOperationTable::Complete<StartSession>, 200, "{", QNV_Success, "Sessions StartSession 200 success"},
		{"StopSession", &ModelOperationTable::Complete<StopSession>, 200, "", QNV_Success, "Sessions StopSession 200 success"},
		{"HeartbeatSession", &ModelOperationTable::Complete<HeartbeatSession>, 200, "[]", QNV_Success,
			"Sessions HeartbeatSession 200 success"},
		{"DeleteSession", &ModelOperationTable::Complete<DeleteSession>, 204, "", QNV_Success, "Sessions DeleteSession 204 success"},
		{"DeleteSession refused", &ModelOperationTable::Complete<DeleteSession>, 403, MissingRole, QNV_Missing_Role,
			"Sessions DeleteSession 403 errors.com.zelkgames.common.missing_role"},
		{"ModifyPlayers", &ModelOperationTable::Complete<ModifyPlayers>, 200, Fixture("session-modify-players.json"), QNV_Success,
			"Sessions ModifyPlayers 200 success"},
		{"ModifyPlayers without a body", &ModelOperationTable::Complete<ModifyPlayers>, 200, "", QNV_UnrecognizedResponse,
			"Sessions ModifyPlayers 200 model_deserialization_failure"},
		{"UpsertSession", &ModelOperationTable::Complete<UpsertSession>, 200, Document, QNV_Success, "Sessions UpsertSession 200 success"},
		{"GetSession", &ModelOperationTable::Complete<GetSession>, 200, Document, QNV_Success, "Sessions GetSession 200 success"},
		{"GetSession, an empty body", &ModelOperationTable::Complete<GetSession>, 200, "", QNV_UnrecognizedResponse,
			"Sessions GetSession 200 model_deserialization_failure"},
		{"GetSession refused", &ModelOperationTable::Complete<GetSession>, 400, MissingRole, QNV_Missing_Role,
			"Sessions GetSession 400 errors.com.zelkgames.common.missing_role"},
		{"CreateSession", &ModelOperationTable::Complete<CreateSession>, 201, Document, QNV_Success, "Sessions CreateSession 201 success"},
		{"CreateSession, the public data alone", &ModelOperationTable::Complete<CreateSession>, 200, Fixture("session.json"),
			QNV_UnrecognizedResponse, "Sessions CreateSession 200 model_deserialization_failure"},
		{"GetAllInvites", &ModelOperationTable::Complete<GetAllInvites>, 200, Fixture("session-invites.json"), QNV_Success,
			"Sessions GetAllInvites 200 success"},
		{"GetSessionViaInvite", &ModelOperationTable::Complete<GetSessionViaInvite>, 200, Fixture("session.json"), QNV_Success,
			"Sessions GetSessionViaInvite 200 success"},
		{"GetSessionViaInvite, a document-shaped body", &ModelOperationTable::Complete<GetSessionViaInvite>, 200, Document,
			QNV_UnrecognizedResponse, "Sessions GetSessionViaInvite 200 model_deserialization_failure"},
		{"FilterSessions", &ModelOperationTable::Complete<FilterSessions>, 200, Fixture("session-filter.json"), QNV_Success,
			"Sessions FilterSessions 200 success"},
		{"FilterByPlayer, no sessions", &ModelOperationTable::Complete<FilterByPlayer>, 200, R"({"sessions":[],"count":0})", QNV_Success,
			"Sessions FilterByPlayer 200 success"},
		{"FilterByPlayer, not found", &ModelOperationTable::Complete<FilterByPlayer>, 404, NotJson, QNV_NotFound,
			"Sessions FilterByPlayer 404 error_response_not_json"},
		{"SetPresence", &ModelOperationTable::Complete<PresenceOperations::SetPresence>, 200, Fixture("presence-own.json"), QNV_Success,
			"Presence SetPresence 200 success"},
		{"UnsetPresence, own null", &ModelOperationTable::Complete<PresenceOperations::UnsetPresence>, 200, R"({"own":null})",
			QNV_UnrecognizedResponse, "Presence UnsetPresence 200 model_deserialization_failure"},
		{"GetPurchaseToken", &ModelOperationTable::Complete<PaymentOperations::GetPurchaseToken>, 200, Fixture("purchase-token.json"),
			QNV_Success, "Payment GetPurchaseToken 200 success"},
		{"GetPurchaseToken, an empty token", &ModelOperationTable::Complete<PaymentOperations::GetPurchaseToken>, 200,
			R"({"purchaseToken":""})", QNV_Success, "Payment GetPurchaseToken 200 success"},
		{"GetPurchaseToken, a number", &ModelOperationTable::Complete<PaymentOperations::GetPurchaseToken>, 200,
			R"({"purchaseToken":5})", QNV_UnrecognizedResponse, "Payment GetPurchaseToken 200 model_deserialization_failure"},
	};
	for (const FOperationCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// All rows share one platform and its recorder, so the events are counted as a difference
		// and not from zero.
		const size_t EventsBefore = Events().size();
		const FOutcome Outcome = (this->*Case.Run)(Case.Status, Case.Body);
		EXPECT_EQ(Outcome.Codes, std::vector<QNV_EResult>{Case.Expected});
		// Holds for operations without a body as well: InvitePlayer with 204 and an empty body
		// still delivers a non-null model.
		EXPECT_EQ(Outcome.bHasModel, Case.Expected == QNV_Success);
		const std::vector<std::string> After = Events();
		// Exactly one new event per completion; it also makes the call to back() below valid.
		ASSERT_EQ(After.size(), EventsBefore + 1);
		EXPECT_EQ(After.back(), std::string("DEVERE.HTTP.Complete ") + Case.Event);
	}
}

TEST_F(ModelOperationTest, ABodyThatDoesNotReadLogsOneRedactedLineWithTheRequestsCorrelationId)
{
	// Capturing starts after the platform was created, so the count below covers only what this
	// request logs.
	FCapturedLogLines Log;
	std::vector<THttpResult<FSessionDocument>> Delivered;
	const TStrongPtr<FFakeHttpRequest> Request = Bind<SessionsOperations::GetSession>(Delivered);
	Request->Finish(EHttpRequestStatus::Succeeded, Response(200, ""));
	ASSERT_EQ(Delivered.size(), 1u);
	EXPECT_EQ(Delivered[0].GetResultCode(), QNV_UnrecognizedResponse);
	EXPECT_EQ(Delivered[0].GetModel(), nullptr);
	// The failure is reported once, not once per layer it passes through.
	EXPECT_EQ(Log.Lines().size(), 1u) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogHttpSerialization: Error: Received successful response code from backend, but failed to deserialize "
							 "payload. ServiceName=[Sessions], OperationName=[GetSession], Url=[<Redacted>], HttpStatus=[200], "
							 "CorrId=[corr-7]"))
		<< Log.Text();
	// The log as a whole is searched, not just the expected line, so the address must not appear
	// in any other line either.
	EXPECT_EQ(Log.Text().find("sessions.example"), std::string::npos);
	EXPECT_EQ(Log.Text().find("secret"), std::string::npos);
}

TEST_F(ModelOperationTest, RetriesDeliverWillRetryThenTheFinalResultWithTheirEvents)
{
	std::vector<THttpResult<FSessionFilterResponse>> Delivered;
	const TStrongPtr<FFakeHttpRequest> Request = Bind<SessionsOperations::FilterSessions>(Delivered);
	// The first retry carries the response that caused it.
	Request->AnnounceRetry(Response(503, "busy"));
	// The second has no response, as when no answer arrived. It must still deliver
	// QNV_OperationWillRetry and record its event.
	Request->AnnounceRetry(TStrongPtr<IHttpResponse>());
	Request->Finish(EHttpRequestStatus::Succeeded, Response(200, Fixture("session-filter.json")));
	// The completion runs once per announced retry and once for the final result, so callers must
	// expect more than one call.
	ASSERT_EQ(Delivered.size(), 3u);
	EXPECT_EQ(Delivered[0].GetResultCode(), QNV_OperationWillRetry);
	ASSERT_TRUE(Delivered[0].Response);
	EXPECT_EQ(Delivered[0].Response->GetResponseCode(), 503);
	EXPECT_EQ(Delivered[1].GetResultCode(), QNV_OperationWillRetry);
	EXPECT_EQ(Delivered[2].GetResultCode(), QNV_Success);
	ASSERT_NE(Delivered[2].GetModel(), nullptr);
	EXPECT_EQ(Delivered[2].GetModel()->sessions.Num(), 2);
	// Retry events carry no status; the one complete event at the end does.
	EXPECT_EQ(Events(), (std::vector<std::string>{"DEVERE.HTTP.Retry Sessions FilterSessions", "DEVERE.HTTP.Retry Sessions FilterSessions",
							"DEVERE.HTTP.Complete Sessions FilterSessions 200 success"}));
}

TEST_F(ModelOperationTest, WithThePlatformGoneTheResultArrivesAndNoEventIsRecorded)
{
	std::vector<THttpResult<FPresenceDocument>> Delivered;
	const TStrongPtr<FFakeHttpRequest> Request = Bind<PresenceOperations::SetPresence>(Delivered);
	// Released after binding but before any answer, so the handlers run without the platform they
	// were given.
	ReleasePlatform(Platform);
	// Confirms that the release emptied the pointer; otherwise the rest would test nothing new.
	// TearDown relies on this too.
	ASSERT_FALSE(Platform);
	Request->AnnounceRetry(Response(503, ""));
	Request->Finish(EHttpRequestStatus::Succeeded, Response(200, Fixture("presence-own.json")));
	ASSERT_EQ(Delivered.size(), 2u);
	EXPECT_EQ(Delivered[0].GetResultCode(), QNV_OperationWillRetry);
	EXPECT_EQ(Delivered[1].GetResultCode(), QNV_Success);
	ASSERT_NE(Delivered[1].GetModel(), nullptr);
	EXPECT_EQ(Utf8Of(Delivered[1].GetModel()->AccountId), "acct-1");
	// Without the platform neither the retry nor the completion records an event, although both
	// results were delivered.
	EXPECT_TRUE(Events().empty());
}

// An exchange that ends without a response still completes once, after the progress reports have
// been passed on.
TEST_F(ModelOperationTest, NoResponseAndProgress)
{
	std::vector<std::pair<int32, int32>> Progress;
	std::vector<FBackendResultHolder> Delivered;
	// HeartbeatSession has no model, so its holder type is FBackendResultHolder itself.
	const TStrongPtr<FFakeHttpRequest> Request = Bind<SessionsOperations::HeartbeatSession>(
		Delivered, FBackendProgress([&Progress](int32 Sent, int32 Received) { Progress.emplace_back(Sent, Received); }));
	// Each report is handed on with the amount sent first and the amount received second, unmerged
	// and in order.
	Request->ReportProgress(10, 0);
	Request->ReportProgress(10, 250);
	// Finishes the request as failed and without a response. The result is QNV_NoConnection, and
	// the event has status 0.
	Request->Complete(false);
	EXPECT_EQ(Progress, (std::vector<std::pair<int32, int32>>{{10, 0}, {10, 250}}));
	ASSERT_EQ(Delivered.size(), 1u);
	EXPECT_EQ(Delivered[0].GetResultCode(), QNV_NoConnection);
	EXPECT_EQ(Events(), std::vector<std::string>{"DEVERE.HTTP.Complete Sessions HeartbeatSession 0 no_connection"});
}
} // namespace
