// Session searches through the C interface: the filter body each set of criteria writes, the
// setters' refusals, Find's refusals inside the call, the request and authentication each kind of
// search uses, and how answers (sessions of another deployment, not found, not allowed, retries)
// become results copied out by index.
#include "CapturedLogLines.h"
#include "Sessions/SessionSearch.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
QNV_HSessionSearch NewSearch(FSessionsPlatform& Fixture, uint32 MaxResults = 10)
{
	QNV_HSessionSearch Search = nullptr;
	const QNV_Sessions_CreateSessionSearchOptions Options{1, MaxResults};
	EXPECT_EQ(QNV_Sessions_CreateSessionSearch(Fixture.Handle(), &Options, &Search), QNV_Success);
	return Search;
}

// One parameter as the application sets it.
struct FSearchSetting
{
	const char* Key;
	QNV_EAttributeType Type;
	int64_t Integer;
	const char* Text;
	QNV_EComparisonOp Op;
};

QNV_EResult SetSearchParameter(QNV_HSessionSearch Search, const FSearchSetting& Setting)
{
	QNV_Sessions_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Setting.Key;
	Data.ValueType = Setting.Type;
	switch (Setting.Type)
	{
	case QNV_AttributeType_Boolean:
		Data.Value.AsBool = static_cast<QNV_Bool>(Setting.Integer);
		break;
	case QNV_AttributeType_Int64:
		Data.Value.AsInt64 = Setting.Integer;
		break;
	case QNV_AttributeType_Double:
		Data.Value.AsDouble = static_cast<double>(Setting.Integer) / 4.0;
		break;
	default:
		Data.Value.AsUtf8 = Setting.Text;
		break;
	}
	const QNV_SessionSearch_SetParameterOptions Options{1, &Data, Setting.Op};
	return QNV_SessionSearch_SetParameter(Search, &Options);
}

std::string BodyOf(const FBackendTask& Task)
{
	const TArray<uint8>& Content = Task.GetRequest()->GetContent();
	return std::string(reinterpret_cast<const char*>(Content.GetData()), Content.Num());
}

std::vector<QNV_EResult> GFindResults;
void QNV_CALL RecordFind(const QNV_SessionSearch_FindCallbackInfo* Info)
{
	GFindResults.push_back(Info->ResultCode);
}

void Find(QNV_HSessionSearch Search, QNV_ProductUserId LocalUser, int32 Version = 2)
{
	const QNV_SessionSearch_FindOptions Options{Version, LocalUser};
	QNV_SessionSearch_Find(Search, &Options, nullptr, &RecordFind);
}

std::string FoundSessionJson(const std::string& Id, const std::string& Deployment)
{
	return "{\"deployment\":\"" + Deployment + "\",\"id\":\"" + Id
		+ "\",\"bucket\":\"b\",\"settings\":{\"maxPublicPlayers\":4,\"allowInvites\":true,"
		  "\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,"
		  "\"allowConferenceRoom\":false,\"checkSanctions\":false,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},\"totalPlayers\":2,"
		  "\"openPublicPlayers\":2,\"publicPlayers\":[\"p1\",\"p2\"],\"started\":false,\"attributes\":{\"address_s\":\"h:1\",\"MODE_l\":2}}";
}

class SessionSearchTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		GFindResults.clear();
	}
};
} // namespace

TEST_F(SessionSearchTest, TheFilterBodyFollowsTheCriteria)
{
	constexpr auto Bool = QNV_AttributeType_Boolean;
	constexpr auto Int = QNV_AttributeType_Int64;
	constexpr auto Dbl = QNV_AttributeType_Double;
	constexpr auto Str = QNV_AttributeType_String;
	struct FCase
	{
		const char* Label;
		std::vector<FSearchSetting> Settings;
		std::string Body;
		// A Warning the writer logs; "" for none.
		std::string Warning;
	} Cases[] = {
		{"non-empty only", {{"nonemptyonly", Bool, 1, nullptr, QNV_ComparisonOp_Equal}},
			R"({"criteria":[],"minCurrentPlayers":1,"maxResults":10})", ""},
		{"empty only in capitals wins over non-empty only",
			{{"EMPTYONLY", Bool, 1, nullptr, QNV_ComparisonOp_Equal}, {"nonemptyonly", Bool, 1, nullptr, QNV_ComparisonOp_Equal}},
			R"({"criteria":[],"maxCurrentPlayers":0,"maxResults":10})", ""},
		{"empty only false sends neither", {{"emptyonly", Bool, 0, nullptr, QNV_ComparisonOp_Equal}}, R"({"criteria":[],"maxResults":10})", ""},
		{"open slots", {{"minslotsavailable", Int, 3, nullptr, QNV_ComparisonOp_LessThan}},
			R"({"criteria":[],"openPlayersRequired":3,"maxResults":10})", ""},
		{"two bounds of one key, the second set twice",
			{{"level", Int, 2, nullptr, QNV_ComparisonOp_GreaterThanOrEqual}, {"level", Int, 9, nullptr, QNV_ComparisonOp_LessThan},
				{"LEVEL", Int, 8, nullptr, QNV_ComparisonOp_LessThan}},
			R"({"criteria":[{"key":"attributes.level_l","op":"GREATER_THAN_OR_EQUAL","value":2},)"
			R"({"key":"attributes.level_l","op":"LESS_THAN","value":8}],"maxResults":10})",
			""},
		{"each kind's letter and the bare keys",
			{{"ranked", Bool, 1, nullptr, QNV_ComparisonOp_Equal}, {"ratio", Dbl, 2, nullptr, QNV_ComparisonOp_NotEqual},
				{"map", Str, 0, "dunes", QNV_ComparisonOp_Contains}, {"Bucket", Str, 0, "mode:1", QNV_ComparisonOp_Equal}},
			R"({"criteria":[{"key":"attributes.ranked_b","op":"EQUAL","value":true},)"
			R"({"key":"attributes.ratio_d","op":"NOT_EQUAL","value":0.5},)"
			R"({"key":"attributes.map_s","op":"CONTAINS","value":"dunes"},)"
			R"({"key":"Bucket","op":"EQUAL","value":"mode:1"}],"maxResults":10})",
			""},
		{"any of splits at every semicolon", {{"bucket", Str, 0, "a;;b;c", QNV_ComparisonOp_AnyOf}},
			R"({"criteria":[{"key":"attributes.bucket_s","op":"ANY_OF","value":["a","b","c"]}],"maxResults":10})", ""},
		{"any of without pieces is left out", {{"map", Str, 0, ";", QNV_ComparisonOp_NotAnyOf}}, R"({"criteria":[],"maxResults":10})",
			"No tokenized search elements in parameter: ;"},
		{"a second distance key replaces the first",
			{{"x", Int, 5, nullptr, QNV_ComparisonOp_Distance}, {"y", Dbl, 6, nullptr, QNV_ComparisonOp_Distance},
				{"x", Int, 1, nullptr, QNV_ComparisonOp_Equal}},
			R"({"criteria":[{"key":"attributes.x_l","op":"EQUAL","value":1}],)"
			R"("sortBy":{"key":"attributes.y_d","op":"DISTANCE","value":1.5},"maxResults":10})",
			""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		const QNV_HSessionSearch Search = NewSearch(Fixture);
		for (const FSearchSetting& Setting : Case.Settings)
		{
			EXPECT_EQ(SetSearchParameter(Search, Setting), QNV_Success) << Setting.Key;
		}
		FCapturedLogLines Log;
		Find(Search, Fixture.Local);
		ASSERT_EQ(Fixture.Client->Held.Num(), 1);
		const TStrongPtr<IHttpRequest> Http = Fixture.Client->Held[0].Task->GetRequest();
		EXPECT_EQ(Utf8Of(Http->GetVerb()), "POST");
		EXPECT_EQ(Utf8Of(Http->GetURL()), "https://sessions.test/v1/" + Utf8Of(Fixture.Platform->GetDeploymentId()) + "/filter");
		EXPECT_EQ(BodyOf(*Fixture.Client->Held[0].Task), Case.Body);
		if (!Case.Warning.empty())
		{
			EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: " + Case.Warning)) << Log.Text();
		}
		QNV_SessionSearch_Release(Search);
	}
}

TEST_F(SessionSearchTest, RefusedSettersGiveTheirResultLineAndUsage)
{
	struct FCase
	{
		const char* Label;
		const char16_t* Api;
		QNV_EResult (*Call)(QNV_HSessionSearch);
		QNV_EResult Expected;
		// The whole line; "" when none is written.
		std::string Line;
		EApiUsageKind Kind;
		bool bRecorded;
	} Cases[] = {
		{"one of is not supported", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) { return SetSearchParameter(S, {"map", QNV_AttributeType_String, 0, "a", QNV_ComparisonOp_OneOf}); },
			QNV_NotImplemented, "LogQNVSessions: Warning: Container operation not supported yet.", EApiUsageKind::InvalidUsage, true},
		{"empty only needs a boolean", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) { return SetSearchParameter(S, {"EmptyOnly", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal}); },
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, true},
		{"distance on a text", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) { return SetSearchParameter(S, {"map", QNV_AttributeType_String, 0, "a", QNV_ComparisonOp_Distance}); },
			QNV_InvalidParameters, "LogQNVSessions: Log: Comparison operation and parameter type are incompatible", EApiUsageKind::InvalidUsage,
			true},
		{"a comparison past the last", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) {
				return SetSearchParameter(S, {"level", QNV_AttributeType_Int64, 1, nullptr, static_cast<QNV_EComparisonOp>(12)});
			},
			QNV_InvalidParameters, "LogQNVSessions: Log: Comparison operation and parameter type are incompatible", EApiUsageKind::InvalidUsage,
			true},
		{"a null text value", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) { return SetSearchParameter(S, {"map", QNV_AttributeType_String, 0, nullptr, QNV_ComparisonOp_Equal}); },
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, true},
		{"an empty key", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) { return SetSearchParameter(S, {"", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal}); },
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, true},
		{"no parameter", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetParameterOptions Options{1, nullptr, QNV_ComparisonOp_Equal};
				return QNV_SessionSearch_SetParameter(S, &Options);
			},
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, false},
		{"parameter data version 2", u"QNV_SessionSearch_SetParameter",
			[](QNV_HSessionSearch S) {
				QNV_Sessions_AttributeData Data{};
				Data.ApiVersion = 2;
				Data.Key = "level";
				Data.ValueType = QNV_AttributeType_Int64;
				const QNV_SessionSearch_SetParameterOptions Options{1, &Data, QNV_ComparisonOp_Equal};
				return QNV_SessionSearch_SetParameter(S, &Options);
			},
			QNV_IncompatibleVersion,
			"LogQNVSessions: Error: Incompatible QNV_Sessions_AttributeData version specified (2), expected range (1 to 1)",
			EApiUsageKind::InvalidUsage, true},
		{"remove what is not there", u"QNV_SessionSearch_RemoveParameter",
			[](QNV_HSessionSearch S) {
				const QNV_SessionSearch_RemoveParameterOptions Options{1, "level", QNV_ComparisonOp_LessThan};
				return QNV_SessionSearch_RemoveParameter(S, &Options);
			},
			QNV_NotFound, "", EApiUsageKind::InvalidUsage, true},
		{"201 results", u"QNV_SessionSearch_SetMaxResults",
			[](QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetMaxResultsOptions Options{1, 201};
				return QNV_SessionSearch_SetMaxResults(S, &Options);
			},
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, true},
		{"session id version 2", u"QNV_SessionSearch_SetSessionId",
			[](QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Options{2, "s"};
				return QNV_SessionSearch_SetSessionId(S, &Options);
			},
			QNV_IncompatibleVersion,
			"LogQNVSessions: Error: Incompatible QNV_SessionSearch_SetSessionId version specified (2), expected range (1 to 1)",
			EApiUsageKind::InvalidUsage, true},
		{"an empty session id", u"QNV_SessionSearch_SetSessionId",
			[](QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Options{1, ""};
				return QNV_SessionSearch_SetSessionId(S, &Options);
			},
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, true},
		{"no target user", u"QNV_SessionSearch_SetTargetUserId",
			[](QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetTargetUserIdOptions Options{1, nullptr};
				return QNV_SessionSearch_SetTargetUserId(S, &Options);
			},
			QNV_InvalidParameters, "", EApiUsageKind::InvalidUsage, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		const QNV_HSessionSearch Search = NewSearch(Fixture);
		FCapturedLogLines Log;
		EXPECT_EQ(Case.Call(Search), Case.Expected);
		if (Case.Line.empty())
		{
			EXPECT_FALSE(Log.HasLineStartingWith("LogQNVSessions")) << Log.Text();
		}
		else
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}
		EXPECT_EQ(Fixture.Usage(Case.Api, Case.Kind), Case.bRecorded ? 1u : 0u);
		// Nothing was kept: a Find has nothing to search for.
		Find(Search, Fixture.Local);
		EXPECT_EQ(GFindResults.back(), QNV_InvalidParameters);
		QNV_SessionSearch_Release(Search);
	}

	FSessionsPlatform Fixture;
	const QNV_HSessionSearch Search = NewSearch(Fixture);
	for (const uint32_t Max : {0u, 200u})
	{
		const QNV_SessionSearch_SetMaxResultsOptions Options{1, Max};
		EXPECT_EQ(QNV_SessionSearch_SetMaxResults(Search, &Options), QNV_Success);
	}
	FCapturedLogLines Log;
	ASSERT_EQ(SetSearchParameter(Search, {"a", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Distance}), QNV_Success);
	ASSERT_EQ(SetSearchParameter(Search, {"b", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Distance}), QNV_Success);
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Log: Replacing distance query a with new value b")) << Log.Text();
	QNV_SessionSearch_Release(Search);
}

TEST_F(SessionSearchTest, FindRefusalsCompleteInsideTheCallAndLeaveTheHandleAsItWas)
{
	struct FCase
	{
		const char* Label;
		// Prepares the search; returns the user Find names.
		QNV_ProductUserId (*Prepare)(FSessionsPlatform&, QNV_HSessionSearch);
		int32 Version;
		QNV_EResult Expected;
		std::string Error;
		EApiUsageKind Kind;
	} Cases[] = {
		{"version 3",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Id{1, "s"};
				QNV_SessionSearch_SetSessionId(S, &Id);
				return F.Local;
			},
			3, QNV_IncompatibleVersion, "Incompatible QNV_SessionSearch_Find version specified (3), expected range (1 to 2)",
			EApiUsageKind::InvalidUsage},
		{"id and target user",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Id{1, "s"};
				QNV_SessionSearch_SetSessionId(S, &Id);
				const QNV_SessionSearch_SetTargetUserIdOptions User{1, F.Other};
				QNV_SessionSearch_SetTargetUserId(S, &User);
				return F.Local;
			},
			2, QNV_InvalidParameters, "Both session id and target user id cannot be set in the same search query.",
			EApiUsageKind::InvalidUsage},
		{"target user and criteria",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetTargetUserIdOptions User{1, F.Other};
				QNV_SessionSearch_SetTargetUserId(S, &User);
				SetSearchParameter(S, {"minslotsavailable", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal});
				return F.Local;
			},
			2, QNV_InvalidParameters, "Search parameters cannot be set when a specific target user or session id has also been set.",
			EApiUsageKind::InvalidUsage},
		{"nothing set", [](FSessionsPlatform& F, QNV_HSessionSearch) { return F.Local; }, 2, QNV_InvalidParameters,
			"Search query is empty, search invalid.", EApiUsageKind::InvalidUsage},
		{"a user without login",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Id{1, "s"};
				QNV_SessionSearch_SetSessionId(S, &Id);
				return F.Other;
			},
			2, QNV_InvalidUser, "", EApiUsageKind::InvalidUsage},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		const QNV_HSessionSearch Search = NewSearch(Fixture);
		const QNV_ProductUserId User = Case.Prepare(Fixture, Search);
		FCapturedLogLines Log;
		GFindResults.clear();
		Find(Search, User, Case.Version);
		EXPECT_EQ(GFindResults, std::vector<QNV_EResult>{Case.Expected});
		EXPECT_EQ(Fixture.Client->Held.Num(), 0);
		if (!Case.Error.empty())
		{
			EXPECT_TRUE(Log.Contains("LogQNVSessions: Error: " + Case.Error)) << Log.Text();
		}
		EXPECT_EQ(Fixture.Usage(u"QNV_SessionSearch_Find", Case.Kind), 1u);
		// Still never searched.
		const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
		EXPECT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), 0u);
		EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Search is not complete, unable to get result count")) << Log.Text();
		QNV_SessionSearch_Release(Search);
	}
}

TEST_F(SessionSearchTest, EachKindOfSearchSendsItsRequestWithItsAuthentication)
{
	struct FCase
	{
		const char* Label;
		void (*Prepare)(FSessionsPlatform&, QNV_HSessionSearch);
		int32 Version;
		std::string VerbAndRoute;
		std::string Body;
		// Whether the task runs as the local user (else with the client's own authentication).
		bool bAsLocalUser;
	} Cases[] = {
		{"by id, version 2",
			[](FSessionsPlatform&, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Id{1, "room/1"};
				QNV_SessionSearch_SetSessionId(S, &Id);
			},
			2, "GET /sessions/room%2F1", "", true},
		{"by id, version 1",
			[](FSessionsPlatform&, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetSessionIdOptions Id{1, "room-1"};
				QNV_SessionSearch_SetSessionId(S, &Id);
			},
			1, "GET /sessions/room-1", "", false},
		{"the local user",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetTargetUserIdOptions User{1, F.Local};
				QNV_SessionSearch_SetTargetUserId(S, &User);
			},
			2, "GET /filter/players/00000000000000000000000000000a01", "", true},
		{"another user, version 1",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetTargetUserIdOptions User{1, F.Other};
				QNV_SessionSearch_SetTargetUserId(S, &User);
			},
			1, "GET /filter/players/00000000000000000000000000000b02", "", false},
		{"another user, version 2",
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetTargetUserIdOptions User{1, F.Other};
				QNV_SessionSearch_SetTargetUserId(S, &User);
			},
			2, "POST /filter",
			R"({"criteria":[{"key":"publicPlayers","op":"ONE_OF","value":"00000000000000000000000000000b02"}],"maxResults":10})", true},
		{"criteria, version 1",
			[](FSessionsPlatform&, QNV_HSessionSearch S) {
				SetSearchParameter(S, {"nonemptyonly", QNV_AttributeType_Boolean, 1, nullptr, QNV_ComparisonOp_Equal});
			},
			1, "POST /filter", R"({"criteria":[],"minCurrentPlayers":1,"maxResults":10})", false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		const QNV_HSessionSearch Search = NewSearch(Fixture);
		Case.Prepare(Fixture, Search);
		Find(Search, Fixture.Local, Case.Version);
		ASSERT_EQ(Fixture.Client->Held.Num(), 1);
		const TStrongPtr<IHttpRequest> Http = Fixture.Client->Held[0].Task->GetRequest();
		const std::string Base = "https://sessions.test/v1/" + Utf8Of(Fixture.Platform->GetDeploymentId());
		const std::string Url = Utf8Of(Http->GetURL());
		EXPECT_EQ(Utf8Of(Http->GetVerb()) + " " + (Url.rfind(Base, 0) == 0 ? Url.substr(Base.size()) : Url), Case.VerbAndRoute);
		EXPECT_EQ(BodyOf(*Fixture.Client->Held[0].Task), Case.Body);
		EXPECT_EQ(Fixture.Client->Held[0].UserId, Case.bAsLocalUser ? Fixture.Local : nullptr);
		QNV_SessionSearch_Release(Search);
	}
}

TEST_F(SessionSearchTest, AnswersBecomeResultsCopiedByIndex)
{
	FSessionsPlatform Fixture;
	const std::string Deployment = Utf8Of(Fixture.Platform->GetDeploymentId());
	const QNV_HSessionSearch Search = NewSearch(Fixture);
	SetSearchParameter(Search, {"minslotsavailable", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal});
	Find(Search, Fixture.Local);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);

	// A second Find while the first runs is refused and leaves it running; so is a setter.
	Find(Search, Fixture.Local);
	EXPECT_EQ(GFindResults, std::vector<QNV_EResult>{QNV_AlreadyPending});
	EXPECT_EQ(SetSearchParameter(Search, {"level", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal}), QNV_AlreadyPending);
	EXPECT_EQ(Fixture.Client->Held.Num(), 1);

	// A retry notice reaches the completion and the search goes on.
	AnnounceRetry(*Fixture.Client->Held[0].Task);
	Fixture.Platform->Tick();
	// The session of another deployment is not counted.
	const std::string Answer = "{\"sessions\":[" + FoundSessionJson("s-1", Deployment) + "," + FoundSessionJson("s-2", "elsewhere") + ","
		+ FoundSessionJson("s-3", Deployment) + "],\"count\":3}";
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, *FStringOf(Answer));
	Fixture.Platform->Tick();
	EXPECT_EQ(GFindResults, (std::vector<QNV_EResult>{QNV_AlreadyPending, QNV_OperationWillRetry, QNV_Success}));
	const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
	ASSERT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), 2u);
	std::vector<std::string> Found;
	for (uint32_t Index = 0; Index < 3; ++Index)
	{
		const QNV_SessionSearch_CopySearchResultByIndexOptions Options{1, Index};
		QNV_HSessionDetails Details = nullptr;
		const QNV_EResult Result = QNV_SessionSearch_CopySearchResultByIndex(Search, &Options, &Details);
		if (Index == 2)
		{
			EXPECT_EQ(Result, QNV_NotFound);
			EXPECT_EQ(Details, nullptr);
			continue;
		}
		ASSERT_EQ(Result, QNV_Success);
		const QNV_SessionDetails_CopyInfoOptions InfoOptions{1};
		QNV_SessionDetails_Info* Info = nullptr;
		ASSERT_EQ(QNV_SessionDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
		Found.push_back(std::string(Info->SessionId) + " " + Info->HostAddress + " " + std::to_string(Info->NumOpenPublicConnections));
		QNV_SessionDetails_Info_Release(Info);
		QNV_SessionDetails_Release(Details);
	}
	EXPECT_EQ(Found, (std::vector<std::string>{"s-1 h:1 2", "s-3 h:1 2"}));
	// A copied result outlives the search's results: kept across the searches below and the release.
	const QNV_SessionSearch_CopySearchResultByIndexOptions Second{1, 1};
	QNV_HSessionDetails Kept = nullptr;
	ASSERT_EQ(QNV_SessionSearch_CopySearchResultByIndex(Search, &Second, &Kept), QNV_Success);
	EXPECT_EQ(Fixture.Usage(u"QNV_SessionSearch_Find", EApiUsageKind::Success), 1u);
	EXPECT_EQ(Fixture.Usage(u"QNV_SessionSearch_CopySearchResultByIndex", EApiUsageKind::InvalidUsage), 1u);

	// A failed search may be searched again; its results are gone meanwhile.
	Find(Search, Fixture.Local);
	ASSERT_EQ(Fixture.Client->Held.Num(), 2);
	AnswerHeldTask(*Fixture.Client->Held[1].Task, 500, u"{}");
	Fixture.Platform->Tick();
	const QNV_SessionSearch_CopySearchResultByIndexOptions First{1, 0};
	QNV_HSessionDetails Details = nullptr;
	EXPECT_EQ(QNV_SessionSearch_CopySearchResultByIndex(Search, &First, &Details), QNV_InvalidState);
	Find(Search, Fixture.Local);
	EXPECT_EQ(Fixture.Client->Held.Num(), 3);
	QNV_SessionSearch_Release(Search);
	// Released while running: the answer calls nothing.
	const size_t Before = GFindResults.size();
	AnswerHeldTask(*Fixture.Client->Held[2].Task, 200, u"{\"sessions\":[],\"count\":0}");
	Fixture.Platform->Tick();
	EXPECT_EQ(GFindResults.size(), Before);
	const QNV_SessionDetails_CopyInfoOptions InfoOptions{1};
	QNV_SessionDetails_Info* Info = nullptr;
	ASSERT_EQ(QNV_SessionDetails_CopyInfo(Kept, &InfoOptions, &Info), QNV_Success);
	EXPECT_EQ(std::string(Info->SessionId), "s-3");
	QNV_SessionDetails_Info_Release(Info);
	QNV_SessionDetails_Release(Kept);
}

// The game sizes its reads by the maximum it asked for; an answer holding more sessions (the
// by-player route sends no maximum, a faulty service ignores it) keeps the first ones, counted
// after another deployment's sessions are dropped, and says so once.
TEST_F(SessionSearchTest, AnAnswerLongerThanTheMaximumKeepsTheFirstSessions)
{
	struct FCase
	{
		const char* Label;
		uint32 MaxResults;
		void (*Prepare)(FSessionsPlatform&, QNV_HSessionSearch);
		int32 Answered;
		std::vector<std::string> Kept;
		std::string Warning;
	} Cases[] = {
		{"criteria, 5 answered for 2", 2,
			[](FSessionsPlatform&, QNV_HSessionSearch S) {
				SetSearchParameter(S, {"minslotsavailable", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal});
			},
			5, {"s-0", "s-2"}, "LogQNVSessions: Warning: Session search answered 3 sessions, more than the 2 asked for; keeping the first 2"},
		{"the local user's sessions, 9 answered for 2", 2,
			[](FSessionsPlatform& F, QNV_HSessionSearch S) {
				const QNV_SessionSearch_SetTargetUserIdOptions User{1, F.Local};
				QNV_SessionSearch_SetTargetUserId(S, &User);
			},
			9, {"s-0", "s-2"},
			"LogQNVSessions: Warning: Session search answered 5 sessions, more than the 2 asked for; keeping the first 2"},
		{"exactly the maximum", 3,
			[](FSessionsPlatform&, QNV_HSessionSearch S) {
				SetSearchParameter(S, {"minslotsavailable", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal});
			},
			6, {"s-0", "s-2", "s-4"}, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		GFindResults.clear();
		const std::string Deployment = Utf8Of(Fixture.Platform->GetDeploymentId());
		const QNV_HSessionSearch Search = NewSearch(Fixture, Case.MaxResults);
		Case.Prepare(Fixture, Search);
		Find(Search, Fixture.Local);
		ASSERT_EQ(Fixture.Client->Held.Num(), 1);
		// Every odd session belongs to another deployment.
		std::string Answer = "{\"sessions\":[";
		for (int32 Index = 0; Index < Case.Answered; ++Index)
		{
			Answer += (Index ? "," : "") + FoundSessionJson("s-" + std::to_string(Index), Index % 2 ? "elsewhere" : Deployment);
		}
		Answer += "],\"count\":" + std::to_string(Case.Answered) + "}";
		FCapturedLogLines Log;
		AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, *FStringOf(Answer));
		Fixture.Platform->Tick();
		EXPECT_EQ(GFindResults, std::vector<QNV_EResult>{QNV_Success});
		const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
		ASSERT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), Case.Kept.size());
		std::vector<std::string> Kept;
		for (uint32_t Index = 0; Index < Case.Kept.size(); ++Index)
		{
			const QNV_SessionSearch_CopySearchResultByIndexOptions Options{1, Index};
			QNV_HSessionDetails Details = nullptr;
			ASSERT_EQ(QNV_SessionSearch_CopySearchResultByIndex(Search, &Options, &Details), QNV_Success);
			const QNV_SessionDetails_CopyInfoOptions InfoOptions{1};
			QNV_SessionDetails_Info* Info = nullptr;
			ASSERT_EQ(QNV_SessionDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
			Kept.push_back(Info->SessionId);
			QNV_SessionDetails_Info_Release(Info);
			QNV_SessionDetails_Release(Details);
		}
		EXPECT_EQ(Kept, Case.Kept);
		if (Case.Warning.empty())
		{
			EXPECT_FALSE(Log.HasLineContaining("Session search answered")) << Log.Text();
		}
		else
		{
			EXPECT_TRUE(Log.Contains(Case.Warning)) << Log.Text();
		}
		QNV_SessionSearch_Release(Search);
	}
}

TEST_F(SessionSearchTest, AnIdSearchNotAllowedOrNotFoundCompletesWithNoResults)
{
	struct FCase
	{
		int32 Status;
		const char16_t* Body;
		QNV_EResult Expected;
	} Cases[] = {
		{403, u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.operation_not_allowed\",\"errorMessage\":\"no\",\"numericErrorCode\":0}",
			QNV_Success},
		{404, u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.session_not_found\",\"errorMessage\":\"no\",\"numericErrorCode\":0}",
			QNV_NotFound},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Status);
		FSessionsPlatform Fixture;
		GFindResults.clear();
		const QNV_HSessionSearch Search = NewSearch(Fixture);
		const QNV_SessionSearch_SetSessionIdOptions Id{1, "gone"};
		ASSERT_EQ(QNV_SessionSearch_SetSessionId(Search, &Id), QNV_Success);
		Find(Search, Fixture.Local);
		ASSERT_EQ(Fixture.Client->Held.Num(), 1);
		AnswerHeldTask(*Fixture.Client->Held[0].Task, Case.Status, Case.Body);
		Fixture.Platform->Tick();
		EXPECT_EQ(GFindResults, std::vector<QNV_EResult>{Case.Expected});
		const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
		FCapturedLogLines Log;
		EXPECT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), 0u);
		EXPECT_EQ(Log.Text(), "");
		QNV_SessionSearch_Release(Search);
	}
}

// Over the limiter's budget for "FindSession", Find completes inside the call and counts as
// throttled; the search keeps its state.
TEST_F(SessionSearchTest, AFindOverTheBudgetIsThrottledInsideTheCall)
{
	FSessionsPlatform Fixture(u"[RateLimiter.SessionsClient.Search]\nMessageCount=1\nTimeIntervalInSeconds=3600\nOperation=FindSession\n");
	const QNV_HSessionSearch Search = NewSearch(Fixture);
	SetSearchParameter(Search, {"minslotsavailable", QNV_AttributeType_Int64, 1, nullptr, QNV_ComparisonOp_Equal});
	Find(Search, Fixture.Local);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, u"{\"sessions\":[],\"count\":0}");
	Fixture.Platform->Tick();
	FCapturedLogLines Log;
	Find(Search, Fixture.Local);
	EXPECT_EQ(GFindResults, (std::vector<QNV_EResult>{QNV_Success, QNV_TooManyRequests}));
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Error: Session search has been called too frequently.")) << Log.Text();
	EXPECT_EQ(Fixture.Client->Held.Num(), 1);
	EXPECT_EQ(Fixture.Usage(u"QNV_SessionSearch_Find", EApiUsageKind::Throttled), 1u);
	const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
	EXPECT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), 0u);
	EXPECT_FALSE(Log.HasLineContaining("Search is not complete")) << Log.Text();
	QNV_SessionSearch_Release(Search);
}
