// The records of the service "Sessions": each reader over its fixture and the variants that must
// read or fail, and the session writer (what it leaves out, and that its text reads back).
#include "Backend/SessionsModels.h"
#include "Json/JsonWriter.h"
#include "Misc/CalendarTime.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;
using namespace ModelFixtures;

namespace
{
// These texts are cut from session.json and must match it exactly, spaces included, or a row has
// nothing to replace. Rows that remove a member also take a neighbouring comma with it, so that
// the rest stays valid JSON.
const std::string MaxPlayers = R"("maxPublicPlayers": 4)";
const std::string Started = R"("started": false)";
const std::string Platforms = R"("platforms": {"allowType": "PLATFORMS", "allowedPlatforms": ["LNX", "WIN"]})";
// The values cover a text, a whole number, a fraction, a boolean and an array with a nested null,
// so a reader that converted or dropped a kind would be noticed.
const std::string Attributes = R"("attributes": {"map_s": "harbour", "level_l": 7, "ratio_d": 0.5, "ok_b": true, "tags": ["a", {"n": null}]})";

// Gives the tick count for an ISO 8601 text, so that expected times can be written readably. A
// text that does not parse fails the running test and returns 0.
int64 TicksOf(const char16_t* Text)
{
	int64 Ticks = 0;
	EXPECT_TRUE(FCalendarTime::ParseIso8601(Text, Ticks));
	return Ticks;
}

// Null is not treated alike everywhere: platforms, owner and lastUpdated become unset, while
// maxPublicPlayers and attributes fail the read. Names match in any case and the last one wins, so
// "bucket": "old" followed by "BUCKET": "new" gives "new".
TEST(SessionModelReader, Table)
{
	// Numbers and booleans convert into each other, but texts do not. For the count, 2.5 gives 2
	// and 2.9999999999 gives 3, so neither plain truncation nor rounding halves up would pass.
	// Values one past either int32 limit fail instead of wrapping. For the flag, 2 is true but
	// 1e-9 is false, so a bare comparison with zero would not do. In the nesting rows the root and
	// attributes objects add two levels around the arrays: the limit minus 3 arrays makes the
	// limit minus 1 levels.
	RunReaderTable<FSessionModel>("session.json", &ReadSessionModelUtf8,
		{
			{"as sent", "", "", true,
				[](const FSessionModel& Model) {
					EXPECT_EQ(Utf8Of(Model.deployment), "dep-1");
					EXPECT_EQ(Utf8Of(Model.id), "s-1");
					EXPECT_EQ(Utf8Of(Model.bucket), "mode:ranked");
					EXPECT_EQ(Model.settings.maxPublicPlayers, 4);
					EXPECT_TRUE(Model.settings.allowInvites);
					EXPECT_FALSE(Model.settings.shouldAdvertise);
					EXPECT_TRUE(Model.settings.allowJoinInProgress);
					EXPECT_TRUE(Model.settings.checkSanctions);
					EXPECT_EQ(Utf8Of(Model.settings.rejoinAfterKick), "DEFAULT");
					// Get is called on the optional below, so the check must stop here when it is
					// unset.
					ASSERT_TRUE(Model.settings.platforms.HasValue());
					EXPECT_EQ(Utf8Of(Model.settings.platforms.Get().allowType), "PLATFORMS");
					ASSERT_TRUE(Model.settings.platforms.Get().allowedPlatforms.HasValue());
					EXPECT_EQ(Model.settings.platforms.Get().allowedPlatforms.Get().Num(), 2);
					EXPECT_EQ(Model.totalPlayers, 2);
					ASSERT_EQ(Model.publicPlayers.Num(), 2);
					EXPECT_EQ(Utf8Of(Model.publicPlayers[1]), "p-2");
					EXPECT_FALSE(Model.started);
					// Comparing two optionals lets an unset time fail the check without calling
					// Get on it. The fraction .456 has to survive in the ticks.
					EXPECT_EQ(Model.lastUpdated, TMaybe<int64>(TicksOf(u"2026-12-13T10:20:30.456Z")));
					// Only the direct members count; the array under "tags" is one of the five,
					// whatever it holds.
					EXPECT_EQ(Model.attributes->Num(), 5);
					ASSERT_TRUE(Model.owner.HasValue());
					EXPECT_EQ(Utf8Of(Model.owner.Get()), "p-1");
				}},
			{"maxPublicPlayers true reads 1", MaxPlayers, R"("maxPublicPlayers": true)", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Model.settings.maxPublicPlayers, 1); }},
			{"maxPublicPlayers 2.9999999999 reads 3", MaxPlayers, R"("maxPublicPlayers": 2.9999999999)", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Model.settings.maxPublicPlayers, 3); }},
			{"maxPublicPlayers 2.5 reads 2", MaxPlayers, R"("maxPublicPlayers": 2.5)", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Model.settings.maxPublicPlayers, 2); }},
			{"maxPublicPlayers -1", MaxPlayers, R"("maxPublicPlayers": -1)", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Model.settings.maxPublicPlayers, -1); }},
			{"maxPublicPlayers 2147483647", MaxPlayers, R"("maxPublicPlayers": 2147483647)", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Model.settings.maxPublicPlayers, 2147483647); }},
			{"maxPublicPlayers 2147483648", MaxPlayers, R"("maxPublicPlayers": 2147483648)", false},
			{"maxPublicPlayers -2147483649", MaxPlayers, R"("maxPublicPlayers": -2147483649)", false},
			{"maxPublicPlayers as text", MaxPlayers, R"("maxPublicPlayers": "4")", false},
			{"maxPublicPlayers null", MaxPlayers, R"("maxPublicPlayers": null)", false},
			{"started 2 is true", Started, R"("started": 2)", true, [](const FSessionModel& Model) { EXPECT_TRUE(Model.started); }},
			{"started 0 is false", Started, R"("started": 0)", true, [](const FSessionModel& Model) { EXPECT_FALSE(Model.started); }},
			{"started 1e-9 is false", Started, R"("started": 1e-9)", true, [](const FSessionModel& Model) { EXPECT_FALSE(Model.started); }},
			{"started as text", Started, R"("started": "true")", false},
			{"platforms empty object", Platforms, R"("platforms": {})", false},
			{"platforms a number", Platforms, R"("platforms": 5)", false},
			{"platforms an array", Platforms, R"("platforms": [])", false},
			{"platforms null", Platforms, R"("platforms": null)", true,
				[](const FSessionModel& Model) { EXPECT_FALSE(Model.settings.platforms.HasValue()); }},
			{"platforms absent", "\"DEFAULT\",\n    " + Platforms, "\"DEFAULT\"", true,
				[](const FSessionModel& Model) { EXPECT_FALSE(Model.settings.platforms.HasValue()); }},
			{"platforms without allowedPlatforms", R"(, "allowedPlatforms": ["LNX", "WIN"])", "", true,
				[](const FSessionModel& Model) {
					// Inside platforms only the list may be missing. An empty object fails,
					// because allowType has to be there once platforms is given.
					ASSERT_TRUE(Model.settings.platforms.HasValue());
					EXPECT_FALSE(Model.settings.platforms.Get().allowedPlatforms.HasValue());
				}},
			{"allowedPlatforms holding a number", R"(["LNX", "WIN"])", R"(["LNX", 3])", false},
			{"publicPlayers holding a number", R"(["p-1", "p-2"])", R"(["p-1", 2])", false},
			{"publicPlayers absent", R"("publicPlayers": ["p-1", "p-2"],)", "", false},
			{"settings without rejoinAfterKick", R"("rejoinAfterKick": "DEFAULT",)", "", false},
			{"settings an array", R"("settings": {)", R"("settings": [], "x": {)", false},
			{"attributes null", Attributes, R"("attributes": null)", false},
			{"attributes absent", Attributes + ",", "", false},
			{"attributes an array", Attributes, R"("attributes": [])", false},
			// Hostile nesting stops at the parser's depth limit, before any reader or writer recurses.
			{"attributes nested beyond the depth limit", Attributes,
				R"("attributes": {"deep": )" + std::string(MaxJsonNestingDepth, '[') + std::string(MaxJsonNestingDepth, ']') + "}", false},
			{"attributes nested within the depth limit", Attributes,
				R"("attributes": {"deep": )" + std::string(MaxJsonNestingDepth - 3, '[') + std::string(MaxJsonNestingDepth - 3, ']') + "}",
				true, [](const FSessionModel& Model) { EXPECT_EQ(Model.attributes->Num(), 1); }},
			{"attributes empty", Attributes, R"("attributes": {})", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Model.attributes->Num(), 0); }},
			{"owner null", R"("owner": "p-1")", R"("owner": null)", true,
				[](const FSessionModel& Model) { EXPECT_FALSE(Model.owner.HasValue()); }},
			{"owner a number", R"("owner": "p-1")", R"("owner": 7)", false},
			{"lastUpdated null", R"("2026-12-13T10:20:30.456Z")", "null", true,
				[](const FSessionModel& Model) { EXPECT_FALSE(Model.lastUpdated.HasValue()); }},
			{"lastUpdated empty", R"("2026-12-13T10:20:30.456Z")", R"("")", false},
			{"lastUpdated not a date", R"("2026-12-13T10:20:30.456Z")", R"("yesterday")", false},
			{"lastUpdated a number", R"("2026-12-13T10:20:30.456Z")", "1765621230", false},
			{"member names in other case", R"("deployment")", R"("Deployment")", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Utf8Of(Model.deployment), "dep-1"); }},
			{"the later of two names differing in case", R"("bucket": "mode:ranked",)", R"("bucket": "old", "BUCKET": "new",)", true,
				[](const FSessionModel& Model) { EXPECT_EQ(Utf8Of(Model.bucket), "new"); }},
			{"id absent", R"("id": "s-1",)", "", false},
			{"byte-order mark", Prepend, "\xEF\xBB\xBF", true},
			{"root an array", Prepend, "[", false},
			{"text after the root", Append, "{}", false},
			{"root a string", Whole, R"("session")", false},
			{"empty body", Whole, "", false},
			{"not JSON", Whole, "<html>", false},
			// The invite's body is the public data itself: a document-shaped body is refused.
			{"a session document", Whole, Fixture("session-document.json"), false},
		});
}

// Attributes have no fixed schema, so the model keeps them as JSON values. Writing them out again
// makes their kinds and their order comparable in a single text.
TEST(SessionModelReader, AttributesAreCarriedExactlyAsReceived)
{
	const std::string Body = Fixture("session.json");
	FSessionModel Model;
	ASSERT_TRUE(ReadSessionModelUtf8(Body.data(), static_cast<int32>(Body.size()), Model));
	FJsonWriter Writer;
	Writer.BeginObject();
	for (const FJsonObject::FPair& Attribute : *Model.attributes)
	{
		Writer.WriteKey(Attribute.Key);
		// The key has already been written by WriteKey, so the value goes out with an unset key,
		// which means a bare value.
		FJsonVariant::Write(Writer, TMaybe<FString>(), Attribute.Value);
	}
	Writer.EndObject();
	FString Text;
	Writer.GetOutput(Text);
	// The members come out in the order of the fixture, 7 stays a whole number and the null inside
	// "tags" is kept.
	EXPECT_EQ(Utf8Of(Text), R"({"map_s":"harbour","level_l":7,"ratio_d":0.5,"ok_b":true,"tags":["a",{"n":null}]})");
}

TEST(SessionDocumentReader, Table)
{
	// The private part may be null or missing, but when it is there it must be an object and read
	// completely: a bad invite or date inside it fails the whole document. The public part is
	// required.
	RunReaderTable<FSessionDocument>("session-document.json", &FSessionDocument::FromJsonUtf8,
		{
			{"as sent", "", "", true,
				[](const FSessionDocument& Document) {
					EXPECT_EQ(Utf8Of(Document.publicData.id), "s-1");
					EXPECT_TRUE(Document.publicData.started);
					// This fixture gives none of these three, and the public part still reads.
					EXPECT_FALSE(Document.publicData.settings.platforms.HasValue());
					EXPECT_FALSE(Document.publicData.lastUpdated.HasValue());
					EXPECT_FALSE(Document.publicData.owner.HasValue());
					ASSERT_TRUE(Document.privateData.HasValue());
					const FSessionPrivateDataModel& Private = Document.privateData.Get();
					EXPECT_EQ(Private.index, 12);
					// The lock is optional too: a null leaves it unset, while a number fails.
					EXPECT_EQ(Utf8Of(Private.lock.Get()), "lock-1");
					ASSERT_EQ(Private.invites.Num(), 2);
					EXPECT_EQ(Utf8Of(Private.invites[0].fromAccountId.Get()), "p-1");
					// An invite may lack its sender but not its receiver; the table has a row for
					// the missing toAccountId.
					EXPECT_FALSE(Private.invites[1].fromAccountId.HasValue());
					EXPECT_EQ(Utf8Of(Private.invites[1].toAccountId), "p-8");
					ASSERT_EQ(Private.historicalPlayers.Num(), 1);
					EXPECT_EQ(Private.pendingDelete, TMaybe<int64>(TicksOf(u"2026-12-14T00:00:00.000Z")));
				}},
			{"privateData null", R"("privateData": {)", R"("privateData": null, "x": {)", true,
				[](const FSessionDocument& Document) { EXPECT_FALSE(Document.privateData.HasValue()); }},
			{"privateData an array", R"("privateData": {)", R"("privateData": [], "x": {)", false},
			{"privateData a number", R"("privateData": {)", R"("privateData": 5, "x": {)", false},
			{"lock null", R"("lock": "lock-1")", R"("lock": null)", true,
				[](const FSessionDocument& Document) { EXPECT_FALSE(Document.privateData.Get().lock.HasValue()); }},
			{"lock a number", R"("lock": "lock-1")", R"("lock": 7)", false},
			{"invite without toAccountId", R"({"toAccountId": "p-8"})", R"({"fromAccountId": "p-1"})", false},
			{"invite not an object", R"({"toAccountId": "p-8"})", R"("p-8")", false},
			{"invites absent", R"("invites": [{"fromAccountId": "p-1", "toAccountId": "p-9"}, {"toAccountId": "p-8"}],)", "", false},
			{"historicalPlayers null", R"(["p-0"])", "null", false},
			{"pendingDelete not a date", R"("2026-12-14T00:00:00.000Z")", R"("soon")", false},
			{"publicData absent", R"("publicData")", R"("otherData")", false},
			{"publicData attributes absent", R"("attributes": {})", R"("other": {})", false},
			{"root an array", Prepend, "[", false},
			{"empty body", Whole, "", false},
		});
	// Without a private part the document has none.
	const std::string Body = Fixture("session-document.json");
	// The searched text contains a real line break and two spaces of indentation, as the fixture
	// has them. The cut falls before the comma, and the added brace closes the root object again.
	// If the layout of the fixture changed, find would return npos, the whole body would be kept
	// with one brace too many, and the read below would fail.
	const std::string PublicOnly = Body.substr(0, Body.find(R"(,
  "privateData")")) + "}";
	FSessionDocument Document;
	ASSERT_TRUE(FSessionDocument::FromJsonUtf8(PublicOnly.data(), static_cast<int32>(PublicOnly.size()), Document));
	EXPECT_FALSE(Document.privateData.HasValue());
}

TEST(SessionFilterReader, Table)
{
	// The checks on failing rows look at what is left in the output. A count given as text also
	// leaves the list empty, although the sessions themselves are good, so a caller never sees
	// sessions from a refused response.
	RunReaderTable<FSessionFilterResponse>("session-filter.json", &FSessionFilterResponse::FromJsonUtf8,
		{
			{"as sent", "", "", true,
				[](const FSessionFilterResponse& Response) {
					ASSERT_EQ(Response.sessions.Num(), 2);
					EXPECT_EQ(Response.count, 2);
					EXPECT_EQ(Utf8Of(Response.sessions[0].id), "s-1");
					EXPECT_EQ(Response.sessions[1].settings.maxPublicPlayers, 8);
					EXPECT_EQ(Response.sessions[1].publicPlayers.Num(), 3);
					EXPECT_FALSE(Response.sessions[1].owner.HasValue());
				}},
			{"count as sent", R"("count": 2)", R"("count": 7)", true,
				[](const FSessionFilterResponse& Response) {
					// The count is the sender's number and is not compared with the list: 7 is
					// accepted beside two sessions. Use the list's own length when walking it.
					EXPECT_EQ(Response.sessions.Num(), 2);
					EXPECT_EQ(Response.count, 7);
				}},
			// One bad session fails the response and leaves no session behind.
			{"a number in publicPlayers", R"("publicPlayers": ["p-1"])", R"("publicPlayers": ["p-1", 5])", false,
				[](const FSessionFilterResponse& Response) { EXPECT_EQ(Response.sessions.Num(), 0); }},
			{"the second session bad", R"("rejoinAfterKick": "BLOCK")", R"("rejoinAfterKick": 1)", false,
				[](const FSessionFilterResponse& Response) { EXPECT_EQ(Response.sessions.Num(), 0); }},
			{"no sessions", Whole, R"({"sessions":[],"count":0})", true,
				[](const FSessionFilterResponse& Response) {
					// An empty list with a zero count is a valid answer and not an error.
					EXPECT_EQ(Response.sessions.Num(), 0);
					EXPECT_EQ(Response.count, 0);
				}},
			{"a session not an object", Whole, R"({"sessions":[1],"count":1})", false},
			{"sessions an object", Whole, R"({"sessions":{},"count":0})", false},
			{"sessions absent", Whole, R"({"count":0})", false},
			{"count absent", R"(,
  "count": 2)", "", false},
			{"count as text", R"("count": 2)", R"("count": "2")", false,
				[](const FSessionFilterResponse& Response) { EXPECT_EQ(Response.sessions.Num(), 0); }},
			{"not JSON", Append, ",", false},
		});
}

TEST(SessionModifyPlayersReader, Table)
{
	// All three lists are required, even when there is nothing to say: [] reads as an empty list,
	// while the rows with a null or a missing list fail.
	RunReaderTable<FModifyPlayersResponse>("session-modify-players.json", &FModifyPlayersResponse::FromJsonUtf8,
		{
			{"as sent", "", "", true,
				[](const FModifyPlayersResponse& Response) {
					EXPECT_EQ(Response.addedPlayers.Num(), 2);
					EXPECT_EQ(Response.removedPlayers.Num(), 0);
					ASSERT_EQ(Response.sanctionedPlayers.Num(), 1);
					EXPECT_EQ(Utf8Of(Response.sanctionedPlayers[0]), "p-3");
				}},
			{"removedPlayers null", R"("removedPlayers": [])", R"("removedPlayers": null)", false},
			{"sanctionedPlayers absent", R"(, "sanctionedPlayers": ["p-3"])", "", false},
			{"a number among the added", R"(["p-1", "p-2"])", R"(["p-1", 2])", false},
			{"root an array", Whole, "[]", false},
		});
}

TEST(SessionInviteListReader, Table)
{
	// The partition is required for each invite and the sender is not. The row that removes
	// "part-b" spoils only the second invite, yet the first one is not kept either.
	RunReaderTable<FSessionInviteList>("session-invites.json", &FSessionInviteList::FromJsonUtf8,
		{
			{"as sent", "", "", true,
				[](const FSessionInviteList& List) {
					ASSERT_EQ(List.invites.Num(), 2);
					EXPECT_EQ(Utf8Of(List.invites[0].fromAccountId.Get()), "p-1");
					EXPECT_FALSE(List.invites[1].fromAccountId.HasValue());
					EXPECT_EQ(Utf8Of(List.invites[1].partition), "part-b");
				}},
			{"an invite without partition", R"(, "partition": "part-b")", "", false,
				[](const FSessionInviteList& List) { EXPECT_EQ(List.invites.Num(), 0); }},
			{"fromAccountId a number", R"("fromAccountId": "p-1")", R"("fromAccountId": 1)", false},
			{"an invite not an object", Whole, R"({"invites":[null]})", false},
			{"invites an object", Whole, R"({"invites":{}})", false},
			{"no invites", Whole, R"({"invites":[]})", true},
		});
}

// Gives each writer test its own model to change. A failed read is reported by the EXPECT but does
// not stop the caller, since an ASSERT needs a function that returns void.
FSessionModel ReadFixtureSession()
{
	const std::string Body = Fixture("session.json");
	FSessionModel Model;
	EXPECT_TRUE(ReadSessionModelUtf8(Body.data(), static_cast<int32>(Body.size()), Model));
	return Model;
}

TEST(SessionModelWriter, WritesTheFieldsInOrderAndReadsBackEqual)
{
	const FSessionModel Model = ReadFixtureSession();
	FString Text;
	FSessionModel::ToJsonString(Text, Model);
	// The whole text is compared, so adding, renaming or reordering a written field means changing
	// this expectation as well.
	EXPECT_EQ(Utf8Of(Text),
		R"({"deployment":"dep-1","id":"s-1","bucket":"mode:ranked","settings":{"maxPublicPlayers":4,"allowInvites":true,)"
		R"("shouldAdvertise":false,"allowReadById":true,"allowJoinViaPresence":false,"allowJoinInProgress":true,"allowConferenceRoom":false,)"
		R"("checkSanctions":true,"allowMigration":false,"rejoinAfterKick":"DEFAULT","platforms":{"allowType":"PLATFORMS",)"
		R"("allowedPlatforms":["LNX","WIN"]}},"totalPlayers":2,"openPublicPlayers":2,"publicPlayers":["p-1","p-2"],"started":false,)"
		R"("lastUpdated":"2026-12-13T10:20:30.456Z","attributes":{"map_s":"harbour","level_l":7,"ratio_d":0.5,"ok_b":true,)"
		R"("tags":["a",{"n":null}]},"owner":"p-1"})");

	// The reader takes a pointer and a length, so the converted text needs a named owner that
	// outlives the call.
	const std::string Written = Utf8Of(Text);
	FSessionModel Again;
	ASSERT_TRUE(ReadSessionModelUtf8(Written.data(), static_cast<int32>(Written.size()), Again));
	// The ticks are compared directly because the text shows the time only to the millisecond.
	EXPECT_EQ(Again.lastUpdated, Model.lastUpdated);
	FString TextAgain;
	// Writing the second model and comparing texts covers every written field without listing them
	// one by one.
	FSessionModel::ToJsonString(TextAgain, Again);
	EXPECT_EQ(Utf8Of(TextAgain), Written);
}

TEST(SessionModelWriter, UnsetOptionalsAreLeftOutAndEmptyContainersWritten)
{
	FSessionModel Model = ReadFixtureSession();
	Model.settings.platforms.Unset();
	Model.lastUpdated.Unset();
	Model.owner.Unset();
	// Attributes are emptied by giving them a new object rather than by unsetting them: the field
	// is required, and the reader refuses both a null and a missing member.
	Model.attributes = MakeJsonObject();
	Model.publicPlayers.Clear();
	Model.settings.maxPublicPlayers = -1;
	// This is the lowest int32. The literal 2147483648 does not fit an int, so the value is built
	// as -2147483647 minus 1.
	Model.totalPlayers = -2147483647 - 1;
	// The text starts out filled to show that the writer replaces what it is given and does not
	// append to it.
	FString Text(u"replaced");
	FSessionModel::ToJsonString(Text, Model);
	const std::string Written = Utf8Of(Text);
	EXPECT_EQ(Written,
		R"({"deployment":"dep-1","id":"s-1","bucket":"mode:ranked","settings":{"maxPublicPlayers":-1,"allowInvites":true,)"
		R"("shouldAdvertise":false,"allowReadById":true,"allowJoinViaPresence":false,"allowJoinInProgress":true,"allowConferenceRoom":false,)"
		R"("checkSanctions":true,"allowMigration":false,"rejoinAfterKick":"DEFAULT"},"totalPlayers":-2147483648,"openPublicPlayers":2,)"
		R"("publicPlayers":[],"started":false,"attributes":{}})");
	// An unset optional must vanish together with its key. The attributes are empty here, so no
	// received null can appear in the text by right.
	EXPECT_EQ(Written.find("null"), std::string::npos);

	// "attributes": {} round-trips as {}.
	FSessionModel Again;
	// Reading the text back proves that what the writer leaves out is also what the reader can do
	// without.
	ASSERT_TRUE(ReadSessionModelUtf8(Written.data(), static_cast<int32>(Written.size()), Again));
	EXPECT_EQ(Again.attributes->Num(), 0);
	EXPECT_EQ(Again.settings.maxPublicPlayers, -1);
	EXPECT_FALSE(Again.lastUpdated.HasValue());
}

TEST(SessionModelWriter, LastUpdatedIsUtcWithMillisecondsAndReadsBackEqual)
{
	FSessionModel Model = ReadFixtureSession();
	// The last argument is the milliseconds. The value 7 shows the padding: it must be written as
	// .007, since .7 would mean 700 milliseconds.
	const int64 Ticks = FCalendarTime(2026, 1, 2, 3, 4, 5, 7).GetTicks();
	Model.lastUpdated = Ticks;
	FString Text;
	FSessionModel::ToJsonString(Text, Model);
	const std::string Written = Utf8Of(Text);
	// Only this member matters here, so the test searches for it and prints the whole text if it
	// is missing.
	EXPECT_NE(Written.find(R"("lastUpdated":"2026-01-02T03:04:05.007Z")"), std::string::npos) << Written;
	FSessionModel Again;
	ASSERT_TRUE(ReadSessionModelUtf8(Written.data(), static_cast<int32>(Written.size()), Again));
	// The date has nothing below a millisecond, so the ticks must come back exactly.
	EXPECT_EQ(Again.lastUpdated, TMaybe<int64>(Ticks));
}

TEST(SessionPlatformsWriter, NothingWhenUnsetAndOnlyWhatIsSet)
{
	struct FCase
	{
		const char* Name;
		TMaybe<FSessionPlatformsModel> Platforms;
		const char* Expected;
	};
	FSessionPlatformsModel TypeOnly;
	TypeOnly.allowType = FString(u"ALL");
	FSessionPlatformsModel WithList = TypeOnly;
	// The list is set but empty, which the writer must keep apart from the unset list in TypeOnly:
	// [] is written for one and nothing for the other.
	WithList.allowedPlatforms = TArray<FString>();
	const FCase Cases[] = {
		{"unset", TMaybe<FSessionPlatformsModel>(), R"({"before":1})"},
		{"type only", TypeOnly, R"({"before":1,"platforms":{"allowType":"ALL"}})"},
		{"empty list", WithList, R"({"before":1,"platforms":{"allowType":"ALL","allowedPlatforms":[]}})"},
	};
	for (const FCase& Case : Cases)
	{
		FJsonWriter Writer;
		Writer.BeginObject();
		// The field in front makes a stray comma or a key without a value visible: in the unset
		// case the object must close straight after "before":1.
		Writer.WriteIntField(FString(u"before"), 1);
		FSessionPlatformsModel::WriteJson(Writer, FString(u"platforms"), Case.Platforms);
		Writer.EndObject();
		FString Text;
		Writer.GetOutput(Text);
		EXPECT_EQ(Utf8Of(Text), Case.Expected) << Case.Name;
	}
	// Without a key, as the value of an array.
	FJsonWriter Writer;
	Writer.BeginArray();
	// With an unset key the same function writes only the object, which is what an array element
	// needs.
	FSessionPlatformsModel::WriteJson(Writer, TMaybe<FString>(), TypeOnly);
	Writer.EndArray();
	FString Text;
	Writer.GetOutput(Text);
	EXPECT_EQ(Utf8Of(Text), R"([{"allowType":"ALL"}])");
}
} // namespace
