// Backend operations of several services against answers a broken or hostile backend could give:
// success statuses whose bodies do not read, error statuses with and without the services' error
// JSON, statuses outside the usual ranges, lying headers, answers cut off, late or never sent.
// Whatever the answer, the operation completes exactly once, with the result the common answer
// handling gives it, never with a half-read record, and sends only the requests its retry settings
// allow. Each table row is one scripted answer on a fresh request log.
#include "Backend/DataStorageOperations.h"
#include "Backend/LeaderboardsOperations.h"
#include "BackendEmulatorSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::Leaderboards::Schema;

namespace
{
// The three operations of the sweep: a record, a list, a write whose success carries no payload.
enum class EOperation : uint8
{
	ReadRecord,
	ReadList,
	Write,
};

const char* const Deployment = "hostile";
const std::string RecordPath = "/leaderboards/v1/hostile/leaderboards/edge";
const std::string ListPath = "/leaderboards/v1/hostile/definitions/leaderboards";
const std::string WritePath = "/datastorage/v1/copy";

const std::string& PathOf(EOperation Operation)
{
	return Operation == EOperation::ReadRecord ? RecordPath : Operation == EOperation::ReadList ? ListPath : WritePath;
}

const char* VerbOf(EOperation Operation)
{
	return Operation == EOperation::Write ? "POST" : "GET";
}

// The text as a JSON string literal.
std::string Quoted(const std::string& Text)
{
	std::string Out = "\"";
	for (const char Unit : Text)
	{
		if (Unit == '"' || Unit == '\\')
		{
			Out += '\\';
		}
		Out += Unit;
	}
	return Out + "\"";
}

std::string JsonAnswer(int Status, const std::string& Json)
{
	return "{\"status\":" + std::to_string(Status) + ",\"json\":" + Json + "}";
}

std::string TextAnswer(int Status, const std::string& Text)
{
	return "{\"status\":" + std::to_string(Status) + ",\"body\":" + Quoted(Text) + "}";
}


// Descriptor with one member's value text replaced, or left out when bDrop.
std::string DescriptorWith(const std::string& Member, const std::string& Value, bool bDrop = false)
{
	const std::pair<const char*, const char*> Members[] = {{"name", R"("n")"}, {"rankBy", R"({"stat":"s","aggregation":"MAX"})"},
		{"start", R"("2026-01-01T00:00:00Z")"}, {"end", R"("2026-02-01T00:00:00Z")"}};
	std::string Out;
	for (const auto& [Name, Default] : Members)
	{
		if (Member == Name && bDrop)
		{
			continue;
		}
		Out += (Out.empty() ? "{\"" : ",\"") + std::string(Name) + "\":" + (Member == Name ? Value : std::string(Default));
	}
	return Out + "}";
}

std::string RecordWithDescriptorMember(const std::string& Member, const std::string& Value)
{
	return R"({"spec":)" + DescriptorWith(Member, Value) + R"(,"players":[]})";
}

std::string RecordWithoutDescriptorMember(const std::string& Member)
{
	return R"({"spec":)" + DescriptorWith(Member, std::string(), true) + R"(,"players":[]})";
}

const std::string Descriptor = DescriptorWith(std::string(), std::string());
const std::string GoodRecord = R"({"spec":)" + Descriptor + R"(,"players":[{"playerId":"p1","value":1.5}]})";
const std::string GoodList = R"({"leaderboards":[)" + Descriptor + "]}";

// A record of Count players, the last one's value replaced by LastValue when given.
std::string RecordWithPlayers(int Count, const std::string& LastValue = std::string())
{
	std::string Text = R"({"spec":)" + Descriptor + R"(,"players":[)";
	Text.reserve(static_cast<size_t>(Count) * 28 + 256);
	for (int Index = 0; Index < Count; ++Index)
	{
		Text += Index == 0 ? "" : ",";
		Text += R"({"playerId":"p","value":)";
		Text += Index == Count - 1 && !LastValue.empty() ? LastValue : std::string("1");
		Text += "}";
	}
	return Text + "]}";
}

std::string Nested(int Depth)
{
	return std::string(static_cast<size_t>(Depth), '[') + std::string(static_cast<size_t>(Depth), ']');
}

FLeaderboardsGetLeaderboardStateByNameRequest RecordRequest()
{
	FLeaderboardsGetLeaderboardStateByNameRequest Request;
	Request.Deployment = FStringOf(Deployment);
	Request.LeaderboardName = FString(u"edge");
	return Request;
}

FLeaderboardsGetAllLeaderboardsRequest ListRequest()
{
	FLeaderboardsGetAllLeaderboardsRequest Request;
	Request.Deployment = FStringOf(Deployment);
	return Request;
}

FDataStorageCopyFileRequest WriteRequest()
{
	FDataStorageCopyFileRequest Request;
	Request.Source = FString(u"app/a/from");
	Request.Target = FString(u"app/a/to");
	return Request;
}

// What one run delivered: every holder's code in order, the model's size on success (players of a
// record, leaderboards of a list, 1 for a write), the longest name read, and the seconds it took.
struct FOutcome
{
	std::vector<QNV_EResult> Codes;
	int32 ModelSize = -1;
	int32 LongestName = 0;
	double Seconds = 0.0;
};

void Describe(FOutcome& Out, const THttpResult<FLeaderboardState>& Holder)
{
	if (const FLeaderboardState* Model = Holder.GetModel())
	{
		Out.ModelSize = Model->Players.Num();
		Out.LongestName = Model->Descriptor.Name.Len();
	}
}

void Describe(FOutcome& Out, const THttpResult<FLeaderboardsResult>& Holder)
{
	if (const FLeaderboardsResult* Model = Holder.GetModel())
	{
		Out.ModelSize = Model->Leaderboards.Num();
		for (const FLeaderboardDescriptor& Each : Model->Leaderboards)
		{
			Out.LongestName = std::max(Out.LongestName, Each.Name.Len());
		}
	}
}

void Describe(FOutcome& Out, const FBackendResultHolder& Holder)
{
	if (Holder.IsSuccess())
	{
		Out.ModelSize = 1;
	}
}

// Runs the operation in a backend task until its final holder (or Limit seconds), then ticks on a
// while so that a second completion would show. The holders live as long as the task's completion
// may run.
template <typename TOperation>
FOutcome RunOnce(const FEmulatorPlatform& Running, TOperation Operation, double Limit)
{
	using FHolder = typename TOperation::FHolder;
	const auto Got = std::make_shared<std::vector<FHolder>>();
	const auto Task = MakeBackendTask<TBackendOperationTask<TOperation>>(Running.Platform->AsShared(), std::move(Operation),
		typename TBackendOperationTask<TOperation>::FCompletion([Got](const FHolder& Holder) { Got->push_back(Holder); }));
	Task->bRequiresSdkConfig = false;
	Task->OwnAuthorization = FString(u"Bearer hostile");
	const auto Start = std::chrono::steady_clock::now();
	Running.Tasks().AddUnauthorizedTask(Task);
	TickUntil(Running.Handle, [&] { return !Got->empty() && Got->back().GetResultCode() != QNV_OperationWillRetry; }, Limit);
	FOutcome Out;
	Out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
	TickUntil(Running.Handle, [] { return false; }, 0.1);
	for (const FHolder& Holder : *Got)
	{
		Out.Codes.push_back(Holder.GetResultCode());
		Describe(Out, Holder);
	}
	return Out;
}

FOutcome RunSwept(const FEmulatorPlatform& Running, EOperation Operation, double Limit = 20.0)
{
	switch (Operation)
	{
	case EOperation::ReadRecord:
		return RunOnce(Running, RecordRequest(), Limit);
	case EOperation::ReadList:
		return RunOnce(Running, ListRequest(), Limit);
	case EOperation::Write:
		break;
	}
	return RunOnce(Running, WriteRequest(), Limit);
}

// One scripted answer (or a queue of them) for one operation, and what its caller must see.
struct FCase
{
	std::string Name;
	EOperation Operation;
	std::string Answers;
	// The codes delivered, in order: 19 for each retried attempt, then the final one.
	std::vector<QNV_EResult> Expected;
	// On success, the model's size (see FOutcome).
	int32 ModelSize = -1;
	// Requests the emulator receives.
	size_t Requests = 1;
};

void RunCases(const FEmulatorPlatform& Running, const std::vector<FCase>& Cases)
{
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		ResetEmulatorLog(Running);
		Script(Running, VerbOf(Case.Operation), PathOf(Case.Operation), Case.Answers);
		const FOutcome Got = RunSwept(Running, Case.Operation);
		EXPECT_EQ(Got.Codes, Case.Expected);
		EXPECT_EQ(Got.ModelSize, Case.ModelSize);
		EXPECT_EQ(LoggedRequests(Running, PathOf(Case.Operation)).size(), Case.Requests);
	}
}

std::vector<QNV_EResult> Once(QNV_EResult Code)
{
	return std::vector<QNV_EResult>{Code};
}
} // namespace

// Success statuses whose bodies are not the operation's document: each is 12, with no model, never a
// record read in part; the documents that do read are read whole, however large.
TEST(HostileAnswersAgainstEmulator, SuccessBodiesThatDoNotReadAreUnrecognizedAndNothingHalfRead)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Leaderboards=/leaderboards", "DataStorage=/datastorage"});
		ASSERT_TRUE(Running.Platform);
		const QNV_EResult Bad = QNV_UnrecognizedResponse;
		const std::string MegabyteName(1 << 20, 'x');
		const std::vector<FCase> Cases = {
			// The body as a whole.
			{"empty body", EOperation::ReadRecord, R"([{"status":200}])", Once(Bad)},
			{"204 without body", EOperation::ReadList, R"([{"status":204}])", Once(Bad)},
			{"not JSON", EOperation::ReadRecord, "[" + TextAnswer(200, "<html>ok</html>") + "]", Once(Bad)},
			{"JSON cut short", EOperation::ReadRecord, "[" + TextAnswer(200, GoodRecord.substr(0, GoodRecord.size() / 2)) + "]", Once(Bad)},
			{"text after the document", EOperation::ReadRecord, "[" + TextAnswer(200, GoodRecord + " {}") + "]", Once(Bad)},
			{"two documents", EOperation::ReadList, "[" + TextAnswer(200, GoodList + GoodList) + "]", Once(Bad)},
			// A name whose bytes are not UTF-8.
			{"invalid UTF-8", EOperation::ReadList,
				R"([{"status":200,"body_base64":"eyJsZWFkZXJib2FyZHMiOlt7Im5hbWUiOiL+/yIsInJhbmtCeSI6eyJzdGF0IjoicyIsImFnZ3JlZ2F0aW9uIjoiTUFYIn0sInN0YXJ0IjoiMjAyNi0wMS0wMVQwMDowMDowMFoiLCJlbmQiOiIyMDI2LTAyLTAxVDAwOjAwOjAwWiJ9XX0="}])",
				Once(Bad)},
			// The JSON reader ends its input at a zero byte: a document followed by one reads.
			{"a NUL after the document", EOperation::ReadList, R"([{"status":200,"body_base64":"eyJsZWFkZXJib2FyZHMiOltdfQA="}])",
				Once(QNV_Success), 0},
			// The wrong shape.
			{"array root", EOperation::ReadRecord, "[" + JsonAnswer(200, "[" + GoodRecord + "]") + "]", Once(Bad)},
			{"string root", EOperation::ReadList, "[" + JsonAnswer(200, Quoted(GoodList)) + "]", Once(Bad)},
			{"number root", EOperation::ReadList, "[" + JsonAnswer(200, "0") + "]", Once(Bad)},
			{"null root", EOperation::ReadRecord, "[" + JsonAnswer(200, "null") + "]", Once(Bad)},
			{"empty object", EOperation::ReadRecord, "[" + JsonAnswer(200, "{}") + "]", Once(Bad)},
			{"the list's document for the record", EOperation::ReadRecord, "[" + JsonAnswer(200, GoodList) + "]", Once(Bad)},
			{"the record's document for the list", EOperation::ReadList, "[" + JsonAnswer(200, GoodRecord) + "]", Once(Bad)},
			{"list is an object", EOperation::ReadList, "[" + JsonAnswer(200, R"({"leaderboards":{"0":)" + Descriptor + "}}") + "]", Once(Bad)},
			{"list of numbers", EOperation::ReadList, "[" + JsonAnswer(200, R"({"leaderboards":[1,2]})") + "]", Once(Bad)},
			{"list of strings", EOperation::ReadList, "[" + JsonAnswer(200, R"({"leaderboards":["n"]})") + "]", Once(Bad)},
			{"list with one bad element last", EOperation::ReadList, "[" + JsonAnswer(200, R"({"leaderboards":[)" + Descriptor + "," + Descriptor + ",null]}") + "]",
				Once(Bad)},
			{"players of the wrong type", EOperation::ReadRecord,
				"[" + JsonAnswer(200, R"({"spec":)" + Descriptor + R"(,"players":[{"playerId":7,"value":1}]})") + "]", Once(Bad)},
			// The record's members.
			{"name missing", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithoutDescriptorMember("name")) + "]", Once(Bad)},
			{"end missing", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithoutDescriptorMember("end")) + "]", Once(Bad)},
			{"name null", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithDescriptorMember("name", "null")) + "]", Once(Bad)},
			{"rankBy null", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithDescriptorMember("rankBy", "null")) + "]", Once(Bad)},
			{"name a number", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithDescriptorMember("name", "12")) + "]", Once(Bad)},
			{"name an object", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithDescriptorMember("name", R"({"a":1})")) + "]", Once(Bad)},
			{"start a number", EOperation::ReadRecord, "[" + JsonAnswer(200, RecordWithDescriptorMember("start", "1767225600")) + "]", Once(Bad)},
			{"start out of range", EOperation::ReadRecord,
				"[" + JsonAnswer(200, RecordWithDescriptorMember("start", R"("2026-13-45T99:99:99Z")")) + "]", Once(Bad)},
			{"start in year 99999", EOperation::ReadRecord,
				"[" + JsonAnswer(200, RecordWithDescriptorMember("start", R"("99999-01-01T00:00:00Z")")) + "]", Once(Bad)},
			{"aggregation unknown", EOperation::ReadRecord,
				"[" + JsonAnswer(200, RecordWithDescriptorMember("rankBy", R"({"stat":"s","aggregation":""})")) + "]", Once(Bad)},
			{"value a string", EOperation::ReadRecord, "[" + TextAnswer(200, RecordWithPlayers(1, "\"1\"")) + "]", Once(Bad)},
			// Every number reader takes a boolean as 0 or 1.
			{"value a boolean", EOperation::ReadRecord, "[" + TextAnswer(200, RecordWithPlayers(1, "true")) + "]", Once(QNV_Success), 1},
			{"value beyond a double", EOperation::ReadRecord, "[" + TextAnswer(200, RecordWithPlayers(1, "1e400")) + "]", Once(Bad)},
			{"players null", EOperation::ReadRecord, "[" + JsonAnswer(200, R"({"spec":)" + Descriptor + R"(,"players":null})") + "]", Once(Bad)},
			// Size and depth.
			{"nested ten thousand deep", EOperation::ReadRecord, "[" + TextAnswer(200, Nested(10000)) + "]", Once(Bad)},
			{"nested within a member", EOperation::ReadList, "[" + TextAnswer(200, R"({"leaderboards":)" + Nested(600) + "}") + "]", Once(Bad)},
			{"a hundred thousand players", EOperation::ReadRecord, "[" + TextAnswer(200, RecordWithPlayers(100000)) + "]", Once(QNV_Success),
				100000},
			{"a hundred thousand players, the last bad", EOperation::ReadRecord,
				"[" + TextAnswer(200, RecordWithPlayers(100000, "\"x\"")) + "]", Once(Bad)},
			// Headers that lie: the body decides.
			{"JSON labelled HTML", EOperation::ReadList, R"([{"status":200,"headers":{"Content-Type":"text/html"},"json":)" + GoodList + "}]",
				Once(QNV_Success), 1},
			{"HTML labelled JSON", EOperation::ReadList,
				R"([{"status":200,"headers":{"Content-Type":"application/json"},"body":"<html></html>"}])", Once(Bad)},
			// A write reads no body: whatever follows its success status, it succeeded.
			{"write answered with garbage", EOperation::Write, "[" + TextAnswer(200, Nested(10000)) + "]", Once(QNV_Success), 1},
			{"write answered 204", EOperation::Write, R"([{"status":204}])", Once(QNV_Success), 1},
		};
		RunCases(Running, Cases);

		// A name a megabyte long is read whole.
		ResetEmulatorLog(Running);
		Script(Running, "GET", ListPath, "[" + JsonAnswer(200, R"({"leaderboards":[)" + DescriptorWith("name", Quoted(MegabyteName)) + "]}") + "]");
		const FOutcome Long = RunSwept(Running, EOperation::ReadList);
		EXPECT_EQ(Long.Codes, Once(QNV_Success));
		EXPECT_EQ(Long.LongestName, 1 << 20);
		StopPlatform(Running);
	});
}

// Error statuses, with the services' error JSON, without it, and with an error code that no table
// knows, empty, huge, null or of another type: the code of a readable body decides; a body that is
// not the error JSON gives 12 (18 on 404). Nothing is retried without retry settings.
TEST(HostileAnswersAgainstEmulator, ErrorStatusesAndOddStatusesEndWithTheirResult)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Leaderboards=/leaderboards", "DataStorage=/datastorage"});
		ASSERT_TRUE(Running.Platform);
		struct FBody
		{
			const char* Name;
			std::string Answer; // the answer's members after "status"
			QNV_EResult Code;   // QNV_Success: as a body that is not the error JSON
		};
		const std::string Known = R"("errorCode":"errors.com.zelkgames.common.authentication.token_verification_failed")";
		const FBody Bodies[] = {
			{"known code", R"("json":{)" + Known + R"(,"errorMessage":"m","numericErrorCode":1014})", QNV_InvalidCredentials},
			{"known code in another case", R"("json":{"errorCode":"ERRORS.COM.ZELKGAMES.COMMON.THROTTLED"})", QNV_TooManyRequests},
			{"unknown code", R"("json":{"errorCode":"errors.com.example.nothing"})", QNV_UnexpectedError},
			{"empty code", R"("json":{"errorCode":""})", QNV_UnexpectedError},
			{"huge code", R"("json":{"errorCode":)" + Quoted(std::string(1 << 20, 'e')) + "}", QNV_UnexpectedError},
			{"code null", R"("json":{"errorCode":null})", QNV_UnexpectedError},
			{"no code", R"("json":{"errorMessage":"m"})", QNV_UnexpectedError},
			{"code a number", R"("json":{"errorCode":1014})", QNV_Success},
			{"code an array", R"("json":{"errorCode":["a"]})", QNV_Success},
			{"numeric code out of range", R"("json":{)" + Known + R"(,"numericErrorCode":1e30})", QNV_Success},
			{"error JSON an array", R"("json":[{"errorCode":"x"}])", QNV_Success},
			{"no body", R"("body":"")", QNV_Success},
			{"HTML", R"("headers":{"Content-Type":"application/json"},"body":"<html>busy</html>")", QNV_Success},
			{"nested deep", R"("body":")" + Nested(10000) + "\"", QNV_Success},
		};
		const int Statuses[] = {400, 401, 403, 404, 409, 429, 500, 503};
		std::vector<FCase> Cases;
		for (const int Status : Statuses)
		{
			for (const FBody& Body : Bodies)
			{
				// Every body on 400 and 404 (the two ways a body that does not read ends); on the
				// other statuses a known code, an unknown one and none.
				const bool bCommon = &Body == &Bodies[0] || &Body == &Bodies[2] || &Body == &Bodies[11];
				if (Status != 400 && Status != 404 && !bCommon)
				{
					continue;
				}
				const QNV_EResult Code = Body.Code != QNV_Success ? Body.Code : Status == 404 ? QNV_NotFound : QNV_UnrecognizedResponse;
				const std::string Answer = "[{\"status\":" + std::to_string(Status) + "," + Body.Answer + "}]";
				Cases.push_back({std::to_string(Status) + " " + Body.Name + " (record)", EOperation::ReadRecord, Answer, Once(Code)});
				// The write's errors take the same path: a known code and no body show it.
				if (&Body == &Bodies[0] || &Body == &Bodies[11])
				{
					Cases.push_back({std::to_string(Status) + " " + Body.Name + " (write)", EOperation::Write, Answer, Once(Code)});
				}
			}
		}
		RunCases(Running, Cases);

		// Statuses outside 200..206: none is a success, whatever the body. A JSON object without
		// "errorCode" is an error body whose code no table knows.
		const QNV_EResult Bad = QNV_UnrecognizedResponse;
		const std::vector<FCase> Odd = {
			{"299 with the document", EOperation::ReadRecord, "[" + JsonAnswer(299, GoodRecord) + "]", Once(QNV_UnexpectedError)},
			{"299 on a write", EOperation::Write, R"([{"status":299}])", Once(Bad)},
			{"207 with the document", EOperation::ReadList, "[" + JsonAnswer(207, GoodList) + "]", Once(QNV_UnexpectedError)},
			{"299 with error JSON", EOperation::ReadRecord, R"([{"status":299,"json":{"errorCode":"errors.com.zelkgames.common.throttled"}}])",
				Once(QNV_TooManyRequests)},
			{"300 without Location", EOperation::ReadRecord, "[" + JsonAnswer(300, GoodRecord) + "]", Once(QNV_UnexpectedError)},
			{"302 without Location", EOperation::Write, R"([{"status":302}])", Once(Bad)},
			{"304", EOperation::ReadRecord, R"([{"status":304}])", Once(QNV_NoChange)},
			{"599 without body", EOperation::ReadList, R"([{"status":599}])", Once(Bad)},
			{"599 with error JSON", EOperation::Write, R"([{"status":599,"json":{"errorCode":"errors.com.zelkgames.forbidden"}}])",
				Once(QNV_AccessDenied)},
		};
		RunCases(Running, Odd);
		StopPlatform(Running);
	});
}

// Answers cut off, late or never sent: the transport or the retry settings end the operation, once,
// with the attempts the retry limit allows and no more; a body cut right after a whole document is
// still a failed transfer, not a success.
TEST(HostileAnswersAgainstEmulator, CutLateAndMissingAnswersEndOnceWithinTheRetryLimits)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Leaderboards=/leaderboards", "DataStorage=/datastorage"},
			"[LeaderboardsClient]\nHttpRetryResponseCodes=503\nHttpRetryLimit=2\nHttpRetryBackoffMaxSeconds=0.05\nHttpRetryTimeout=3\n"
			"[DataStorageClient]\nHttpRetryTimeout=2\n");
		ASSERT_TRUE(Running.Platform);
		const QNV_EResult Retry = QNV_OperationWillRetry;
		const std::string Padded = GoodList + std::string(200, ' ');
		const std::string Cut = R"({"status":200,"action":"close_mid_body","cut_after":)";
		// Redirects are followed up to 16 times: a loop ends each attempt after 17 requests.
		std::string Loop = "[";
		for (int Index = 0; Index < 60; ++Index)
		{
			Loop += std::string(Index == 0 ? "" : ",") + R"({"status":307,"headers":{"Location":")" + ListPath + R"("}})";
		}
		Loop += "]";
		const std::vector<FCase> Cases = {
			{"503 until the limit", EOperation::ReadList, R"([{"status":503},{"status":503},{"status":503},{"status":503}])",
				{Retry, Retry, QNV_UnrecognizedResponse}, -1, 3},
			{"503 with error JSON until the limit", EOperation::ReadList,
				R"([{"status":503,"json":{"errorCode":"errors.com.zelkgames.common.throttled"}},{"status":503},{"status":503},{"status":503}])",
				{Retry, Retry, QNV_UnrecognizedResponse}, -1, 3},
			{"503 then the document", EOperation::ReadList, "[{\"status\":503}," + JsonAnswer(200, GoodList) + "]", {Retry, QNV_Success}, 1, 2},
			{"cut mid-body", EOperation::ReadRecord,
				"[" + Cut + "20,\"json\":" + GoodRecord + "}," + Cut + "20,\"json\":" + GoodRecord + "}," + Cut + "20,\"json\":" + GoodRecord + "}]",
				{Retry, Retry, QNV_NoConnection}, -1, 3},
			{"cut right after a whole document", EOperation::ReadList,
				"[" + Cut + std::to_string(GoodList.size()) + ",\"body\":" + Quoted(Padded) + "}," + JsonAnswer(200, GoodList) + "]",
				{Retry, QNV_Success}, 1, 2},
			{"cut before any byte of the body", EOperation::Write, "[" + Cut + "0,\"body\":\"{}\"}]", Once(QNV_NoConnection)},
			{"307 to itself for ever", EOperation::ReadList, Loop, {Retry, Retry, QNV_NoConnection}, -1, 51},
			{"a late answer", EOperation::ReadList, R"([{"status":200,"delay":1.0,"json":)" + GoodList + "}]", Once(QNV_Success), 1},
		};
		RunCases(Running, Cases);

		// An answer that never comes: the retry system's total timeout ends it, once, and nothing
		// is sent again.
		struct FHang
		{
			const char* Name;
			EOperation Operation;
			double Timeout;
		};
		const FHang Hangs[] = {{"record", EOperation::ReadRecord, 3.0}, {"write", EOperation::Write, 2.0}};
		for (const FHang& Hang : Hangs)
		{
			SCOPED_TRACE(Hang.Name);
			ResetEmulatorLog(Running);
			Script(Running, VerbOf(Hang.Operation), PathOf(Hang.Operation), R"([{"status":200,"action":"hang"},{"status":200,"action":"hang"}])");
			const FOutcome Got = RunSwept(Running, Hang.Operation, Hang.Timeout + 5.0);
			EXPECT_EQ(Got.Codes, Once(QNV_NoConnection));
			EXPECT_GE(Got.Seconds, Hang.Timeout - 0.1);
			EXPECT_LT(Got.Seconds, Hang.Timeout + 2.0);
			EXPECT_EQ(LoggedRequests(Running, PathOf(Hang.Operation)).size(), 1u);
		}
		ResetEmulatorLog(Running);
		StopPlatform(Running);
	});
}
