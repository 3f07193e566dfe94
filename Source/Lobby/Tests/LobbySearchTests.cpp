// The search handle's parameters and the filter body they become, as tables: each row the setter
// calls, the exact body and the exact lobby log lines; the setters' refusals (with nothing stored);
// removal and the result limit; reads before any search; and the lookups' deployment check.
#include "CapturedLogLines.h"
#include "Lobby/LobbySearch.h"
#include "LobbyLookupTasks.h"
#include "TestText.h"
#include "qnv_lobby.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// The key pointer is stored as given, not copied here, so the text must outlive the returned
// struct; the callers below pass string literals, which do. The value type must match the union
// member that is written, as the type is what tells a reader which member to take.
QNV_Lobby_AttributeData SearchInt(const char* Key, int64_t Value)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_Int64;
	Data.Value.Int64Value = Value;
	return Data;
}

// Borrows both the key and the value text. A list for any-of or none-of is also one string, its
// pieces divided by semicolons, such as "a;;b;".
QNV_Lobby_AttributeData SearchText(const char* Key, const char* Value)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_String;
	Data.Value.StringValue = Value;
	return Data;
}

// The fractions used with it, 2.5 and 3.5, have exact binary forms, so the expected bodies can
// spell them out without rounding.
QNV_Lobby_AttributeData SearchReal(const char* Key, double Value)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_Double;
	Data.Value.DoubleValue = Value;
	return Data;
}

// Translates the C++ bool into the interface's own QNV_TRUE and QNV_FALSE.
QNV_Lobby_AttributeData SearchFlag(const char* Key, bool Value)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_Boolean;
	Data.Value.BoolValue = Value ? QNV_TRUE : QNV_FALSE;
	return Data;
}

// One setter call as table data. Op is a plain integer rather than the enum so that rows can also
// hold numbers such as 42 and 12; SetSearchParameter casts it at the call.
struct FSearchCall
{
	QNV_Lobby_AttributeData Parameter;
	int32_t Op;
};

// A search of 10 results, with no client or platform: its setters and body need neither.
TStrongPtr<FLobbySearch> TenResultSearch()
{
	// Both weak references are empty. The limit set next is why the filter bodies expected from an
	// otherwise untouched handle end in "maxResults":10. The check is an EXPECT because gtest's
	// ASSERT macros return without a value and so do not compile in a function that returns one.
	const TStrongPtr<FLobbySearch> Search = FLobbySearch::Create(TWeakRef<FLobbyClient>(), TWeakRef<IPlatformInterface>());
	EXPECT_EQ(Search->SetMaxResultsValue(10), QNV_Success);
	return Search;
}

// Wraps the row in version 1 options that point into Call, so the parameter has to live until
// SetParameter returns. It never passes a null parameter or another options version; tests of
// those build their options themselves.
QNV_EResult SetSearchParameter(FLobbySearch& Search, const FSearchCall& Call)
{
	const QNV_LobbySearch_SetParameterOptions Options{1, &Call.Parameter, static_cast<QNV_EComparisonOp>(Call.Op)};
	return Search.SetParameter(Options);
}

// Takes the stored parameters through the request to the body text without sending anything. The
// result is compared as a whole string, so the order of criteria and of fields counts as well as
// their values.
std::string FilterBodyOf(const FLobbySearch& Search)
{
	return Utf8Of(BuildLobbyFilterBody(MakeLobbyFilterRequest(Search.GetParameters())));
}

// Keeps the captured lines of the lobby category in their order and drops the rest, so logging
// from other categories cannot upset an exact comparison.
std::vector<std::string> LobbyLinesOf(const FCapturedLogLines& Log)
{
	std::vector<std::string> Lines;
	for (const std::string& Line : Log.Lines())
	{
		// Searching backwards from position 0 can match only at the start of the line, which makes
		// this a prefix test.
		if (Line.rfind("LogQNVLobby: ", 0) == 0)
		{
			Lines.push_back(Line);
		}
	}
	return Lines;
}

// Calls run in order on one fresh search. An empty Lines is itself an expectation: the lobby
// category must have logged nothing.
struct FFilterBodyCase
{
	const char* Name;
	std::vector<FSearchCall> Calls;
	std::string Body;
	std::vector<std::string> Lines;
};

TEST(LobbySearchParameters, EachRowsCallsGiveExactlyThisBodyAndTheseLines)
{
	// A criterion is identified by its key, ignoring case, together with its operator. In the
	// first row, LEVEL > 7 therefore replaces Level > 5 in its original place, while level < 10
	// stays beside it. Attribute keys go out in upper case with a suffix for the value type: _l
	// integer, _b boolean, _s text, _d double. In the last row the minimum is 2^32 + 2, whose low
	// 32 bits are 2; the int64_t cast is needed because shifting a 32-bit 1 by 32 is undefined.
	const std::vector<FFilterBodyCase> Cases = {
		{"a range on one key, its lower bound then replaced through another spelling",
			{{SearchInt("Level", 5), QNV_ComparisonOp_GreaterThan}, {SearchInt("level", 10), QNV_ComparisonOp_LessThan},
				{SearchInt("LEVEL", 7), QNV_ComparisonOp_GreaterThan}},
			R"({"criteria":[{"key":"attributes.LEVEL_l","op":"GREATER_THAN","value":7},)"
			R"({"key":"attributes.LEVEL_l","op":"LESS_THAN","value":10}],"maxResults":10})",
			{}},
		{"every plain operator by its wire text and value type",
			{{SearchFlag("Ranked", true), QNV_ComparisonOp_Equal}, {SearchText("Mode", "duel"), QNV_ComparisonOp_NotEqual},
				{SearchReal("Skill", 2.5), QNV_ComparisonOp_GreaterThanOrEqual}, {SearchInt("Ping", 80), QNV_ComparisonOp_LessThanOrEqual},
				{SearchText("Name", "cat"), QNV_ComparisonOp_Contains}},
			R"({"criteria":[{"key":"attributes.RANKED_b","op":"EQUAL","value":true},)"
			R"({"key":"attributes.MODE_s","op":"NOT_EQUAL","value":"duel"},)"
			R"({"key":"attributes.SKILL_d","op":"GREATER_THAN_OR_EQUAL","value":2.5},)"
			R"({"key":"attributes.PING_l","op":"LESS_THAN_OR_EQUAL","value":80},)"
			R"({"key":"attributes.NAME_s","op":"CONTAINS","value":"cat"}],"maxResults":10})",
			{}},
		{"a distance alone: no criterion, a sort",
			{{SearchInt("Skill", 1500), QNV_ComparisonOp_Distance}},
			R"({"criteria":[],"sortBy":{"key":"attributes.SKILL_l","op":"DISTANCE","value":1500},"maxResults":10})", {}},
		{"a distance on another key replaces the first, logged",
			{{SearchInt("Skill", 1500), QNV_ComparisonOp_Distance}, {SearchReal("Rank", 3.5), QNV_ComparisonOp_Distance}},
			R"({"criteria":[],"sortBy":{"key":"attributes.RANK_d","op":"DISTANCE","value":3.5},"maxResults":10})",
			{"LogQNVLobby: Log: Replacing distance query Skill with new value Rank"}},
		{"a distance on the same key in another case replaces only its value, silently",
			{{SearchInt("Skill", 1500), QNV_ComparisonOp_Distance}, {SearchInt("SKILL", 1200), QNV_ComparisonOp_Distance}},
			R"({"criteria":[],"sortBy":{"key":"attributes.SKILL_l","op":"DISTANCE","value":1200},"maxResults":10})", {}},
		{"any-of and none-of send their non-empty pieces",
			{{SearchText("Tags", "a;;b;"), QNV_ComparisonOp_AnyOf}, {SearchText("Maps", ";x"), QNV_ComparisonOp_NotAnyOf}},
			R"({"criteria":[{"key":"attributes.TAGS_s","op":"ANY_OF","value":["a","b"]},)"
			R"({"key":"attributes.MAPS_s","op":"NOT_ANY_OF","value":["x"]}],"maxResults":10})",
			{}},
		{"any-of of separators alone sends nothing for its key",
			{{SearchText("Tags", ";;"), QNV_ComparisonOp_AnyOf}}, R"({"criteria":[],"maxResults":10})",
			{"LogQNVLobby: Warning: No tokenized search elements in parameter: ;;"}},
		{"bucket as spelled for a comparison, as an attribute for any-of",
			{{SearchText("Bucket", "eu"), QNV_ComparisonOp_Equal}, {SearchText("bUcKeT", "eu;us"), QNV_ComparisonOp_AnyOf},
				{SearchText("publicplayers", "p1"), QNV_ComparisonOp_NotEqual}},
			R"({"criteria":[{"key":"Bucket","op":"EQUAL","value":"eu"},)"
			R"({"key":"attributes.BUCKET_s","op":"ANY_OF","value":["eu","us"]},)"
			R"({"key":"publicplayers","op":"NOT_EQUAL","value":"p1"}],"maxResults":10})",
			{}},
		{"the minimums through their keys in any case and with any operator, low 32 bits",
			{{SearchInt("MinSlotsAvailable", (int64_t(1) << 32) + 2), 42}, {SearchInt("mincurrentmembers", 3), QNV_ComparisonOp_Distance}},
			R"({"criteria":[],"openPlayersRequired":2,"minCurrentPlayers":3,"maxResults":10})", {}},
	};
	for (const FFilterBodyCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// A new search for each row, so parameters from one row cannot show up in the body of the
		// next.
		const TStrongPtr<FLobbySearch> Search = TenResultSearch();
		// Declared after the search is set up, so the lines compared below belong to the row's own
		// calls and not to the set-up.
		const FCapturedLogLines Log;
		for (const FSearchCall& Call : Case.Calls)
		{
			EXPECT_EQ(SetSearchParameter(*Search, Call), QNV_Success) << Call.Parameter.Key;
		}
		// The body is built before the log is read, so the expected lines cover both setting the
		// parameters and turning them into a body.
		EXPECT_EQ(FilterBodyOf(*Search), Case.Body);
		EXPECT_EQ(LobbyLinesOf(Log), Case.Lines);
		// Holds even where the criteria list is empty: a lone any-of of ";;" sends nothing, yet
		// the search still counts as having a term, and so do minimums or a distance on their own.
		EXPECT_TRUE(Search->GetParameters().HasSearchTerms());
	}
}

struct FRefusedParameterCase
{
	const char* Name;
	FSearchCall Call;
	QNV_EResult Result;
	std::vector<std::string> Lines;
};

TEST(LobbySearchParameters, RefusedParametersStoreNothing)
{
	// A valid parameter apart from its version, so the version alone can cause the refusal. This
	// is the attribute data's version; the options around it stay at version 1.
	QNV_Lobby_AttributeData OtherVersion = SearchInt("Level", 1);
	OtherVersion.ApiVersion = 2;
	QNV_Lobby_AttributeData OtherType = SearchInt("Level", 1);
	// The cast makes a value type that matches none of the four the helpers use, while the union
	// still holds a valid integer.
	OtherType.ValueType = static_cast<QNV_EAttributeType>(7);
	// A mismatch of operator and type logs two lines, first the reason and then the key as the
	// caller spelled it. A minimum given as text logs just the second. One-of is refused as not
	// implemented even on a minimum's key, although the table above shows a minimum accepting the
	// operator number 42.
	const std::vector<FRefusedParameterCase> Cases = {
		{"a text compared by order", {SearchText("Mode", "a"), QNV_ComparisonOp_LessThan}, QNV_InvalidParameters,
			{"LogQNVLobby: Log: Comparison operation and paramter type are incompatible",
				"LogQNVLobby: Log: QNV_LobbySearch_SetParameter failed for Mode"}},
		{"a boolean by contains", {SearchFlag("Ranked", true), QNV_ComparisonOp_Contains}, QNV_InvalidParameters,
			{"LogQNVLobby: Log: Comparison operation and paramter type are incompatible",
				"LogQNVLobby: Log: QNV_LobbySearch_SetParameter failed for Ranked"}},
		{"a double by any-of", {SearchReal("Skill", 1.0), QNV_ComparisonOp_AnyOf}, QNV_InvalidParameters,
			{"LogQNVLobby: Log: Comparison operation and paramter type are incompatible",
				"LogQNVLobby: Log: QNV_LobbySearch_SetParameter failed for Skill"}},
		{"a number outside the operators", {SearchInt("Level", 1), 12}, QNV_InvalidParameters,
			{"LogQNVLobby: Log: Comparison operation and paramter type are incompatible",
				"LogQNVLobby: Log: QNV_LobbySearch_SetParameter failed for Level"}},
		{"one-of", {SearchInt("Level", 1), QNV_ComparisonOp_OneOf}, QNV_NotImplemented,
			{"LogQNVLobby: Warning: Container operation not supported yet."}},
		{"none-of", {SearchText("Mode", "a"), QNV_ComparisonOp_NotOneOf}, QNV_NotImplemented,
			{"LogQNVLobby: Warning: Container operation not supported yet."}},
		{"a minimum by one-of", {SearchInt("minslotsavailable", 1), QNV_ComparisonOp_OneOf}, QNV_NotImplemented,
			{"LogQNVLobby: Warning: Container operation not supported yet."}},
		{"a minimum of text", {SearchText("MINSLOTSAVAILABLE", "2"), QNV_ComparisonOp_Equal}, QNV_InvalidParameters,
			{"LogQNVLobby: Log: QNV_LobbySearch_SetParameter failed for MINSLOTSAVAILABLE"}},
		{"an empty key", {SearchInt("", 1), QNV_ComparisonOp_Equal}, QNV_InvalidParameters, {}},
		{"a value type outside the four", {OtherType, QNV_ComparisonOp_Equal}, QNV_InvalidParameters,
			{"LogQNVLobby: Log: Comparison operation and paramter type are incompatible",
				"LogQNVLobby: Log: QNV_LobbySearch_SetParameter failed for Level"}},
		{"attribute data of another version", {OtherVersion, QNV_ComparisonOp_Equal}, QNV_IncompatibleVersion,
			{"LogQNVLobby: Error: Incompatible QNV_Lobby_AttributeData version specified (2), expected range (1 to 1)"}},
	};
	for (const FRefusedParameterCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const TStrongPtr<FLobbySearch> Search = TenResultSearch();
		const FCapturedLogLines Log;
		EXPECT_EQ(SetSearchParameter(*Search, Case.Call), Case.Result);
		EXPECT_EQ(LobbyLinesOf(Log), Case.Lines);
		// Needed beside the body check: the ";;" row above produces this same empty body while a
		// term is stored, so the body alone would not prove that nothing was kept.
		EXPECT_FALSE(Search->GetParameters().HasSearchTerms());
		EXPECT_EQ(FilterBodyOf(*Search), R"({"criteria":[],"maxResults":10})");
	}
	// These refusals need options that SetSearchParameter cannot build, so they call the setter
	// directly on one shared search.
	const TStrongPtr<FLobbySearch> Search = TenResultSearch();
	const QNV_LobbySearch_SetParameterOptions NoParameter{1, nullptr, QNV_ComparisonOp_Equal};
	EXPECT_EQ(Search->SetParameter(NoParameter), QNV_InvalidParameters);
	const QNV_Lobby_AttributeData Level = SearchInt("Level", 1);
	// Here the options carry the wrong version and the parameter is valid, the reverse of the
	// OtherVersion row.
	const QNV_LobbySearch_SetParameterOptions OtherOptions{2, &Level, QNV_ComparisonOp_Equal};
	EXPECT_EQ(Search->SetParameter(OtherOptions), QNV_IncompatibleVersion);
	EXPECT_FALSE(Search->GetParameters().HasSearchTerms());
}

TEST(LobbySearchParameters, RemovalNamesKeyAndOperatorAndLeavesTheMinimumsAndTheDistanceKey)
{
	// Sets up two criteria on one key, a minimum and a distance, so that a removal reaching too
	// far would show in the final body. The ASSERTs stop the test if one is not stored, since the
	// later results depend on all four.
	const TStrongPtr<FLobbySearch> Search = TenResultSearch();
	ASSERT_EQ(SetSearchParameter(*Search, {SearchInt("Level", 5), QNV_ComparisonOp_GreaterThan}), QNV_Success);
	ASSERT_EQ(SetSearchParameter(*Search, {SearchInt("Level", 10), QNV_ComparisonOp_LessThan}), QNV_Success);
	ASSERT_EQ(SetSearchParameter(*Search, {SearchInt("minslotsavailable", 2), QNV_ComparisonOp_Equal}), QNV_Success);
	ASSERT_EQ(SetSearchParameter(*Search, {SearchInt("Skill", 9), QNV_ComparisonOp_Distance}), QNV_Success);
	const auto Remove = [&](const char* Key, int32_t Op) {
		const QNV_LobbySearch_RemoveParameterOptions Options{1, Key, static_cast<QNV_EComparisonOp>(Op)};
		return Search->RemoveParameter(Options);
	};
	EXPECT_EQ(Remove("LEVEL", QNV_ComparisonOp_GreaterThan), QNV_Success);
	// The repeat shows that the first removal took effect through another spelling of the key. The
	// next check shows that the key alone is not enough: Level has no criterion with Equal.
	EXPECT_EQ(Remove("level", QNV_ComparisonOp_GreaterThan), QNV_NotFound);
	EXPECT_EQ(Remove("Level", QNV_ComparisonOp_Equal), QNV_NotFound);
	EXPECT_EQ(Remove("MinSlotsAvailable", QNV_ComparisonOp_Equal), QNV_NotFound) << "a minimum is no criterion";
	EXPECT_EQ(Remove("", QNV_ComparisonOp_Equal), QNV_InvalidParameters);
	EXPECT_EQ(Remove("skill", QNV_ComparisonOp_Distance), QNV_Success);
	// What remains is Level < 10 and the minimum of 2. The sortBy part has gone with the distance,
	// and the greater-than bound with its own removal.
	EXPECT_EQ(FilterBodyOf(*Search),
		R"({"criteria":[{"key":"attributes.LEVEL_l","op":"LESS_THAN","value":10}],"openPlayersRequired":2,"maxResults":10})");
	// Removing the distance drops its sort but keeps the remembered key, in the spelling it was
	// set with, "Skill", and not the "skill" used to remove it. The ASSERT guards the Get that
	// follows.
	ASSERT_TRUE(Search->GetParameters().DistanceKey.HasValue());
	EXPECT_EQ(Utf8Of(Search->GetParameters().DistanceKey.Get()), "Skill");
}

TEST(LobbySearchParameters, MaxResultsZeroToTwoHundredOnTheHandle)
{
	// One handle serves all the rows, so their order matters: 201 is refused and the stored value
	// stays at the 200 of the row before. 0xFFFFFFFF must be refused as a large unsigned number;
	// converted to int32 first, it would be -1 and pass a check of the upper limit alone.
	const TStrongPtr<FLobbySearch> Search = TenResultSearch();
	for (const auto& [Value, Result, Stored] : std::vector<std::tuple<uint32_t, QNV_EResult, int32>>{
			 {0, QNV_Success, 0}, {200, QNV_Success, 200}, {201, QNV_InvalidParameters, 200}, {0xFFFFFFFFu, QNV_InvalidParameters, 200}})
	{
		const QNV_LobbySearch_SetMaxResultsOptions Options{1, Value};
		EXPECT_EQ(Search->SetMaxResults(Options), Result) << Value;
		EXPECT_EQ(Search->GetParameters().MaxResults, Stored) << Value;
	}
}

TEST(LobbySearchReads, BeforeAnySearchTheCountIsZeroAndCopiesAreRefusedWithTheirWarnings)
{
	const TStrongPtr<FLobbySearch> Search = TenResultSearch();
	const FCapturedLogLines Log;
	const QNV_LobbySearch_GetSearchResultCountOptions Count{1};
	EXPECT_EQ(Search->GetSearchResultCount(Count), 0u);
	const QNV_LobbySearch_CopySearchResultByIndexOptions Copy{1, 0};
	// The address of a local int serves as a leftover handle that is not null, so the check below
	// proves that the refused copy clears the output. The test never reads through it.
	int Stale = 0;
	QNV_HLobbyDetails Details = reinterpret_cast<QNV_HLobbyDetails>(&Stale);
	EXPECT_EQ(Search->CopySearchResultByIndex(Copy, &Details), QNV_InvalidState);
	EXPECT_EQ(Details, nullptr);
	EXPECT_EQ(LobbyLinesOf(Log), (std::vector<std::string>{"LogQNVLobby: Warning: Search is not complete, unable to get result count",
									 "LogQNVLobby: Warning: Search is not complete, unable to get search result"}));
	// The count has no way to return an error code, so a wrong options version also reads as 0. It
	// comes after the log comparison, which expects exactly the two lines of the earlier reads.
	const QNV_LobbySearch_GetSearchResultCountOptions OtherVersion{2};
	EXPECT_EQ(Search->GetSearchResultCount(OtherVersion), 0u);
}

TEST(LobbyLookupAnswers, OnlyTheDeploymentsLobbiesAreTakenIgnoringCaseInAnswerOrder)
{
	Lobby::Schema::FFilterResultDTO Answer;
	// Each id is built from its deployment's spelling, so the ids show which sessions were taken.
	// Of the three, "other" is dropped and two remain, in answer order and with their own case
	// kept.
	for (const char16_t* Deployment : {u"Deployment-1", u"other", u"deployment-1"})
	{
		Lobby::Schema::FSessionPublicData Session;
		Session.Deployment = FString(Deployment);
		Session.Id = FString(Deployment) + u"-lobby";
		Answer.Results.Add(Session);
	}
	FLobbyDocumentList Documents;
	EXPECT_EQ(AcceptSessionsOfDeployment(Answer, FString(u"deployment-1"), Documents), QNV_Success);
	ASSERT_EQ(Documents.Num(), 2);
	EXPECT_EQ(Utf8Of(Documents[0].PublicData.Id), "Deployment-1-lobby");
	EXPECT_EQ(Utf8Of(Documents[1].PublicData.Id), "deployment-1-lobby");

	// An answer without sessions is a success with an empty list, not an error.
	Lobby::Schema::FFilterResultDTO Empty;
	FLobbyDocumentList None;
	EXPECT_EQ(AcceptSessionsOfDeployment(Empty, FString(u"deployment-1"), None), QNV_Success);
	EXPECT_EQ(None.Num(), 0);

	// A single lobby is judged differently from a list: one from another deployment fails the
	// lookup with QNV_Invalid_Deployment, where the list drops it and still succeeds. Case is
	// ignored in both.
	for (const auto& [Deployment, Result] : std::vector<std::pair<const char16_t*, QNV_EResult>>{
			 {u"DEPLOYMENT-1", QNV_Success}, {u"deployment-2", QNV_Invalid_Deployment}, {u"", QNV_Invalid_Deployment}})
	{
		Lobby::Schema::FLobbyInfoFrame Document;
		Document.PublicData.Deployment = FString(Deployment);
		Lobby::Schema::FLobbyInfoFrame Out;
		EXPECT_EQ(AcceptLobbyOfDeployment(Document, FString(u"deployment-1"), Out), Result) << Utf8Of(FString(Deployment));
	}
}
} // namespace
