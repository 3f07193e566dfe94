// The lobby document and the lobby answers over small JSON fixtures (which documents read, which
// fail, and what a read leaves in the model), and the filter body the lobby search sends.
#include "Backend/LobbyOperations.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::Lobby::Schema;

namespace
{
// A text that does not parse is recorded as a test failure of its own, with the text, and whatever
// Root holds is still returned. A typing slip in the JSON of a row that expects false therefore
// still fails the test instead of passing as a refused model.
FJsonVariant Parse(const std::string& Text)
{
	FJsonVariant Root;
	EXPECT_TRUE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root)) << Text;
	return Root;
}

// A parsed value through the public reader, as the lobby's WebSocket client reads a payload.
template <typename TModel>
bool ReadsParsed(const std::string& Text)
{
	// The model is new on each call, so nothing carries over from one row to the next. The parsed
	// tree is passed as a temporary, so a model with a FromJson taking FJsonVariant&& is read
	// through that overload.
	TModel Model;
	return FromJson(Parse(Text), Model);
}

// Bytes through the frame's reading, as an operation's answer is read.
using ModelFixtures::Reads;

// Tests derive variants from this text with Replace, which fails the test unless the replaced
// piece occurs exactly once. Keep "invite_only" and "allowMigration" unique here, and keep a comma
// after the allowMigration member, because the row that drops it removes that comma too.
const std::string Settings = R"({"maxPublicPlayers":8,"allowInvites":true,"shouldAdvertise":true,"allowReadById":false,)"
							 R"("allowJoinViaPresence":true,"allowJoinInProgress":false,"allowConferenceRoom":false,"allowMigration":true,)"
							 R"("rejoinAfterKick":"invite_only"})";

// A public part with every required member; Extra is spliced in after "attributes".
std::string Public(const std::string& Extra = std::string(), const std::string& SettingsText = Settings)
{
	// Extra must bring its own leading comma, since it lands directly behind the closing brace of
	// "attributes". SettingsText is pasted in as raw JSON, so a row can pass "[]" to put an array
	// where the settings object belongs.
	return R"({"deployment":"dep","id":"lobby-1","bucket":"mode:eu","settings":)" + SettingsText
		+ R"(,"totalPlayers":2,"openPublicPlayers":6,"publicPlayers":["p1","p2"],"started":false,"attributes":{"LEVEL_s":"forest"})"
		+ Extra + "}";
}

// A document of the public part and the name; Extra is spliced in before "name".
std::string Document(const std::string& Extra = std::string(), const std::string& PublicText = Public())
{
	// Extra starts with a comma and must not end with one, because the comma before "name" is
	// already in the text. PublicText may be any JSON value, which lets one row pass a public part
	// that is itself wrapped in another "publicData".
	return R"({"publicData":)" + PublicText + Extra + R"(,"name":"info"})";
}

// The complete form of a room. The table also reads a shorter one, without roomId, deploymentId,
// token and clientIp, so those four are optional, while hardMuted and clientBaseUrl are shown to
// be required.
const std::string Room = R"({"roomId":"r","participants":[{"puid":"p1","token":"t","clientIp":"10.0.0.1","hardMuted":false}],)"
						 R"("deploymentId":"d","clientBaseUrl":"wss://rtc"})";

using ModelFixtures::Replace;

// A row shared by the document table and the answers table. It holds only the verdict of a read;
// the values a read leaves in the model are checked by separate tests.
struct FLobbyReadCase
{
	const char* Name;
	// A plain function pointer to one instantiation of a reader, so rows for different models can
	// stand in one table.
	bool (*Read)(const std::string&);
	std::string Json;
	bool bReads;
};

// Each row is parsed before it is read, and Parse expects success, so even a row that must fail
// has to be well-formed JSON; broken bodies belong in AnswersTable. The rule for the optional
// parts is that they may be absent, and privateData may also be null, but a part that is present
// has to read completely or the whole document fails.
TEST(LobbyModelReaders, DocumentTable)
{
	// Doc reads a whole document and Pub the public part alone, so a failing Pub row can only be
	// due to the public part and not to its wrapping.
	const auto Doc = &ReadsParsed<FLobbyInfoFrame>;
	const auto Pub = &ReadsParsed<FSessionPublicData>;
	// One bad element fails its whole list and with it the document: in "invite without
	// toAccountId" the first invite reads and the second does not. The text of rejoinAfterKick is
	// accepted in other letter cases ("OPEN"), but an unlisted word such as "closed" is refused.
	// Dates are accepted as text only, so the number 1700000000 fails, and numbers given as text
	// fail likewise. Members the model does not know are skipped.
	const FLobbyReadCase Cases[] = {
		{"only publicData and name", Doc, Document(), true},
		{"privateData null", Doc, Document(R"(,"privateData":null)"), true},
		{"privateData an array", Doc, Document(R"(,"privateData":[])"), false},
		{"privateData complete", Doc,
			Document(R"(,"privateData":{"index":3,"lock":"L","invites":[{"fromAccountId":"a","toAccountId":"b"}],)"
					 R"("historicalPlayers":["p0"],"pendingDelete":"2026-12-01T10:00:00.000Z"})"),
			true},
		{"invite without fromAccountId", Doc, Document(R"(,"privateData":{"index":0,"invites":[{"toAccountId":"b"}],"historicalPlayers":[]})"), true},
		{"invite without toAccountId", Doc,
			Document(R"(,"privateData":{"index":0,"invites":[{"toAccountId":"b"},{"fromAccountId":"a"}],"historicalPlayers":[]})"), false},
		{"invite not an object", Doc, Document(R"(,"privateData":{"index":0,"invites":["b"],"historicalPlayers":[]})"), false},
		{"privateData without invites", Doc, Document(R"(,"privateData":{"index":0,"historicalPlayers":[]})"), false},
		{"privateData pendingDelete not a date", Doc,
			Document(R"(,"privateData":{"index":0,"invites":[],"historicalPlayers":[],"pendingDelete":"tomorrow"})"), false},
		{"memberData nesting an empty object", Doc, Document(R"(,"memberData":{"memberData":{}})"), true},
		{"memberData without its inner object", Doc, Document(R"(,"memberData":{})"), false},
		{"memberData inner not an object", Doc, Document(R"(,"memberData":{"memberData":[1]})"), false},
		{"room complete", Doc, Document(R"(,"room":)" + Room), true},
		{"participant without token and clientIp", Doc,
			Document(R"(,"room":{"participants":[{"puid":"p1","hardMuted":true}],"clientBaseUrl":"wss://rtc"})"), true},
		{"participant without hardMuted", Doc, Document(R"(,"room":{"participants":[{"puid":"p1"}],"clientBaseUrl":"wss://rtc"})"), false},
		{"room without clientBaseUrl", Doc, Document(R"(,"room":{"participants":[]})"), false},
		{"room a string", Doc, Document(R"(,"room":"r")"), false},
		{"requestId a number", Doc, Document(R"(,"requestId":5)"), false},
		{"without name", Doc, R"({"publicData":)" + Public() + "}", false},
		{"without publicData", Doc, R"({"name":"info"})", false},
		{"publicData wrapped twice", Doc, Document(std::string(), R"({"publicData":)" + Public() + "}"), false},
		{"document an array", Doc, "[" + Document() + "]", false},
		{"rejoinAfterKick OPEN", Pub, Public(std::string(), Replace(Settings, "invite_only", "OPEN")), true},
		{"rejoinAfterKick closed", Pub, Public(std::string(), Replace(Settings, "invite_only", "closed")), false},
		{"settings without allowMigration", Pub, Public(std::string(), Replace(Settings, R"("allowMigration":true,)", "")), false},
		{"settings an array", Pub, Public(std::string(), "[]"), false},
		{"lastUpdated a date", Pub, Public(R"(,"lastUpdated":"2026-12-01T10:00:00.123Z")"), true},
		{"lastUpdated not a date", Pub, Public(R"(,"lastUpdated":"yesterday")"), false},
		{"lastUpdated a number", Pub, Public(R"(,"lastUpdated":1700000000)"), false},
		{"owner", Pub, Public(R"(,"owner":"p1")"), true},
		{"attributes an array", Pub, Replace(Public(), R"({"LEVEL_s":"forest"})", "[]"), false},
		{"attributes absent", Pub, Replace(Public(), R"(,"attributes":{"LEVEL_s":"forest"})", ""), false},
		{"publicPlayers holding a number", Pub, Replace(Public(), R"(["p1","p2"])", R"(["p1",2])"), false},
		{"totalPlayers as text", Pub, Replace(Public(), R"("totalPlayers":2)", R"("totalPlayers":"2")"), false},
		{"started absent", Pub, Replace(Public(), R"("started":false,)", ""), false},
		{"unknown members ignored", Pub, Public(R"(,"extra":{"x":[1,2]})"), true},
		{"public part a string", Pub, R"("lobby")", false},
	};
	for (const FLobbyReadCase& Case : Cases)
	{
		// An expectation rather than an assertion, so one wrong row does not hide the ones after
		// it; the name and the JSON identify the row.
		EXPECT_EQ(Case.Read(Case.Json), Case.bReads) << Case.Name << "\n" << Case.Json;
	}
}

// Checks where each value ends up, which the table cannot see: first with the smallest readable
// document, then with all optional parts present, then with an empty inner object.
TEST(LobbyModelReaders, DocumentValues)
{
	FLobbyInfoFrame Minimal;
	// An assertion, because the checks that follow mean nothing for a model that was not read.
	ASSERT_TRUE(FromJson(Parse(Document()), Minimal));
	EXPECT_FALSE(Minimal.PrivateData.HasValue());
	EXPECT_FALSE(Minimal.MemberData.HasValue());
	EXPECT_FALSE(Minimal.Room.HasValue());
	EXPECT_FALSE(Minimal.RequestId.HasValue());
	EXPECT_EQ(Utf8Of(Minimal.Name), "info");
	const FSessionPublicData& Part = Minimal.PublicData;
	EXPECT_EQ(Utf8Of(Part.Deployment), "dep");
	EXPECT_EQ(Utf8Of(Part.Id), "lobby-1");
	EXPECT_EQ(Utf8Of(Part.Bucket), "mode:eu");
	EXPECT_EQ(Part.Settings.MaxPublicPlayers, 8);
	EXPECT_TRUE(Part.Settings.bAllowInvites);
	EXPECT_FALSE(Part.Settings.bAllowReadById);
	EXPECT_TRUE(Part.Settings.bAllowMigration);
	// The wire text "invite_only" from Settings arrives as an enum value, not as text.
	EXPECT_EQ(Part.Settings.RejoinAfterKick, ELobbyRejoinAfterKick::InviteOnly);
	EXPECT_EQ(Part.TotalPlayers, 2);
	EXPECT_EQ(Part.OpenPublicPlayers, 6);
	// The count is asserted first because the next line indexes element 1.
	ASSERT_EQ(Part.PublicPlayers.Num(), 2);
	EXPECT_EQ(Utf8Of(Part.PublicPlayers[1]), "p2");
	EXPECT_FALSE(Part.LastUpdated.HasValue());
	EXPECT_FALSE(Part.Owner.HasValue());
	// The attributes are kept whole, names with their type suffixes.
	EXPECT_EQ(Utf8Of(FJsonVariant::ToJsonString(FJsonVariant(TOneOfIndex<4>{}, Part.Attributes))), R"({"LEVEL_s":"forest"})");

	FLobbyInfoFrame Full;
	// The first argument fills the optional parts of the document and the second those of the
	// public part. The single invite leaves out fromAccountId on purpose, so its unset state can
	// be checked inside an otherwise full document.
	ASSERT_TRUE(FromJson(Parse(Document(R"(,"privateData":{"index":3,"lock":"L","invites":[{"toAccountId":"b"}],"historicalPlayers":["p0"],)"
										R"("pendingDelete":"2026-12-01T10:00:00.000Z"},"memberData":{"memberData":{"SKIN_s":"red","n":[1]}},)"
										R"("room":)" + Room + R"(,"requestId":"req-9")",
							 Public(R"(,"lastUpdated":"2026-12-01T10:00:00.000Z","owner":"p1")",
								 Replace(Settings, "invite_only", "Open")))),
		Full));
	// "Open" is a third spelling beside the table's "OPEN" and the lower-case "invite_only", and
	// gives the same value as any other casing of that word would need to.
	EXPECT_EQ(Full.PublicData.Settings.RejoinAfterKick, ELobbyRejoinAfterKick::Open);
	ASSERT_TRUE(Full.PublicData.LastUpdated.HasValue());
	ASSERT_TRUE(Full.PublicData.Owner.HasValue());
	EXPECT_EQ(Utf8Of(Full.PublicData.Owner.Get()), "p1");
	ASSERT_TRUE(Full.PrivateData.HasValue());
	const FLobbyPrivateData& Private = Full.PrivateData.Get();
	EXPECT_EQ(Private.Index, 3);
	EXPECT_EQ(Utf8Of(Private.Lock.Get()), "L");
	ASSERT_EQ(Private.Invites.Num(), 1);
	EXPECT_FALSE(Private.Invites[0].FromAccountId.HasValue());
	EXPECT_EQ(Utf8Of(Private.Invites[0].ToAccountId), "b");
	ASSERT_TRUE(Private.PendingDelete.HasValue());
	// pendingDelete and lastUpdated were given the same text, so comparing them shows that both
	// members are read as dates in the same way, without spelling out a date value here.
	EXPECT_EQ(Private.PendingDelete.Get(), Full.PublicData.LastUpdated.Get());
	ASSERT_TRUE(Full.MemberData.HasValue());
	// The inner object is kept whole, including a nested array, with its members in the order they
	// were sent. TOneOfIndex<4> builds the variant as an object so that it can be written back to
	// text and compared in one step.
	EXPECT_EQ(Utf8Of(FJsonVariant::ToJsonString(FJsonVariant(TOneOfIndex<4>{}, Full.MemberData.Get().MemberData))), R"({"SKIN_s":"red","n":[1]})");
	ASSERT_TRUE(Full.Room.HasValue());
	EXPECT_EQ(Utf8Of(Full.Room.Get().ClientBaseUrl), "wss://rtc");
	ASSERT_EQ(Full.Room.Get().Participants.Num(), 1);
	EXPECT_EQ(Utf8Of(Full.Room.Get().Participants[0].ClientIp.Get()), "10.0.0.1");
	EXPECT_EQ(Utf8Of(Full.RequestId.Get()), "req-9");

	// "memberData": {"memberData": {}} holds an empty object, not an absent one.
	FLobbyInfoFrame Empty;
	ASSERT_TRUE(FromJson(Parse(Document(R"(,"memberData":{"memberData":{}})")), Empty));
	ASSERT_TRUE(Empty.MemberData.HasValue());
	// The inner object is held through a pointer, so it is checked before the next line follows
	// it.
	ASSERT_TRUE(Empty.MemberData.Get().MemberData);
	EXPECT_TRUE(Empty.MemberData.Get().MemberData->IsEmpty());
}

// Fixes the state of a document that was never read: texts and lists are empty and the optional
// parts are unset.
TEST(LobbyModelReaders, FreshDocumentIsEmpty)
{
	const FLobbyInfoFrame Fresh;
	EXPECT_TRUE(Fresh.Name.IsEmpty());
	EXPECT_TRUE(Fresh.PublicData.Id.IsEmpty());
	EXPECT_EQ(Fresh.PublicData.PublicPlayers.Num(), 0);
	// Unlike the optional parts, Attributes points at an empty object from the start, so code
	// holding a fresh document can follow it without a null check.
	ASSERT_TRUE(Fresh.PublicData.Attributes);
	EXPECT_TRUE(Fresh.PublicData.Attributes->IsEmpty());
	EXPECT_FALSE(Fresh.PrivateData.HasValue());
	EXPECT_FALSE(Fresh.MemberData.HasValue());
	EXPECT_FALSE(Fresh.Room.HasValue());
	EXPECT_FALSE(Fresh.RequestId.HasValue());
}

// These rows go through the byte reader, which does its own parsing, so an empty body and a
// cut-off one can be rows here. The last rows read the public part and the document as answers in
// their own right, each at the root of the body.
TEST(LobbyModelReaders, AnswersTable)
{
	// The pointer type is written out because Reads has a one-argument and a two-argument form;
	// the declared type picks the first, which auto could not do.
	bool (*const Filter)(const std::string&) = &Reads<FFilterResultDTO>;
	bool (*const Invites)(const std::string&) = &Reads<FInvitesList>;
	// Builds a list of one invite with sessionId, toAccountId and inviteId. Members needs its own
	// leading comma; passing an empty text leaves out the partition, and the invite then fails.
	const auto Invite = [](const std::string& Members) { return R"({"invites":[{"sessionId":"s","toAccountId":"b","inviteId":"i")" + Members + "}]}"; };
	// The filter answer needs both "sessions" and "count", even for an empty list. Its elements
	// are bare public parts, so a session wrapped as a document, with "publicData" around it,
	// fails. A single session that does not read, like the one holding nothing but an id, fails
	// the whole answer.
	const FLobbyReadCase Cases[] = {
		{"no sessions, count 0", Filter, R"({"sessions":[],"count":0})", true},
		{"sessions without count", Filter, R"({"sessions":[)" + Public() + "]}", false},
		{"sessions and count", Filter, R"({"sessions":[)" + Public() + "," + Public() + R"(],"count":2})", true},
		{"a session failing", Filter, R"({"sessions":[)" + Public() + R"(,{"id":"x"}],"count":2})", false},
		{"sessions absent", Filter, R"({"count":0})", false},
		{"sessions wrapped as documents", Filter, R"({"sessions":[)" + Document() + R"(],"count":1})", false},
		{"filter answer an array", Filter, "[]", false},
		{"filter empty body", Filter, "", false},
		{"no invites", Invites, R"({"invites":[]})", true},
		{"invites absent", Invites, "{}", false},
		{"invite without fromAccountId", Invites, Invite(R"(,"partition":"p")"), true},
		{"invite with fromAccountId", Invites, Invite(R"(,"fromAccountId":"a","partition":"p")"), true},
		{"invite without partition", Invites, Invite(""), false},
		{"invite not an object", Invites, R"({"invites":[1]})", false},
		{"invites not JSON", Invites, R"({"invites":[)", false},
		{"public part at the root", &Reads<FSessionPublicData>, Public(), true},
		{"public part wrapped", &Reads<FSessionPublicData>, R"({"publicData":)" + Public() + "}", false},
		{"document at the root", &Reads<FLobbyInfoFrame>, Document(), true},
	};
	for (const FLobbyReadCase& Case : Cases)
	{
		EXPECT_EQ(Case.Read(Case.Json), Case.bReads) << Case.Name << "\n" << Case.Json;
	}
}

// A list that fails halfway must not hand out the elements read before the failure, or a caller
// could take a partial list for a full one.
TEST(LobbyModelReaders, FailedListsAreLeftEmpty)
{
	FFilterResultDTO Sessions;
	// The first session is complete and only the 5 after it fails, so the count of 0 below shows
	// that the good one was dropped as well.
	EXPECT_FALSE(Reads(R"({"sessions":[)" + Public() + R"(,5],"count":2})", Sessions));
	EXPECT_EQ(Sessions.Results.Num(), 0);
	FInvitesList List;
	// The same arrangement for invites: the first is complete, the second has only its sessionId.
	EXPECT_FALSE(Reads(R"({"invites":[{"sessionId":"s","toAccountId":"b","inviteId":"i","partition":"p"},{"sessionId":"s"}]})", List));
	EXPECT_EQ(List.Invites.Num(), 0);

	// List is reused after its failed read. It ends with exactly one invite, so the earlier
	// attempt left nothing behind that a later read would add to.
	ASSERT_TRUE(Reads(R"({"invites":[{"sessionId":"s","fromAccountId":"a","toAccountId":"b","inviteId":"i","partition":"p"}]})", List));
	ASSERT_EQ(List.Invites.Num(), 1);
	EXPECT_EQ(Utf8Of(List.Invites[0].FromAccountId.Get()), "a");
	EXPECT_EQ(Utf8Of(List.Invites[0].Partition), "p");
}

TEST(LobbyModelReaders, OperationTexts)
{
	// The service's own numbering: 6 is "ONE_OF" whatever the public comparison calls 6.
	const char* const Expected[] = {"EQUAL", "NOT_EQUAL", "LESS_THAN_OR_EQUAL", "LESS_THAN", "GREATER_THAN", "GREATER_THAN_OR_EQUAL",
		"ONE_OF", "NOT_ONE_OF", "ANY_OF", "NOT_ANY_OF", "CONTAINS", ""};
	// Runs one step past the last operation that has a text: 10 gives "CONTAINS" and 11 the empty
	// text. The position in Expected is the numeric value, so reordering the enum breaks this
	// test.
	for (uint8 Value = 0; Value < 12; ++Value)
	{
		EXPECT_EQ(Utf8Of(FString(LobbyFilterOpText(static_cast<ELobbyFilterOp>(Value)))), Expected[Value]) << int(Value);
	}
	// A value far outside the enum also gives the empty text instead of failing.
	EXPECT_EQ(Utf8Of(FString(LobbyFilterOpText(static_cast<ELobbyFilterOp>(255)))), "");
	EXPECT_EQ(Utf8Of(FString(LobbySortOpText(ELobbySortOp::Distance))), "DISTANCE");
	EXPECT_EQ(Utf8Of(FString(LobbySortOpText(static_cast<ELobbySortOp>(1)))), "");
}

// The body is compared as a whole text, so the order of the members and the leaving out of unset
// ones are both part of what is checked.
TEST(LobbyRequestBodies, FilterBody)
{
	FLobbyFilterLobbiesRequest Bare;
	Bare.MaxResults = 25;
	// The criteria and maxResults are written even when nothing else is set; all other members are
	// absent rather than null.
	EXPECT_EQ(Utf8Of(BuildLobbyFilterBody(Bare)), R"({"criteria":[],"maxResults":25})");

	FLobbyFilterLobbiesRequest Full;
	// A negative number is written as it is, with no clamping: the expected body ends with
	// "maxResults":-1 before the count.
	Full.MaxResults = -1;
	// The value is a variant, so each criterion keeps its JSON kind: here a list, below a text, an
	// integer, a fraction and a boolean. The quote inside b"c has to be escaped again when it is
	// written.
	Full.Criteria.Add(FLobbyFilterCriterion{FString(u"LEVEL_s"), ELobbyFilterOp::OneOf, Parse(R"(["a","b\"c"])")});
	Full.Criteria.Add(FLobbyFilterCriterion{FString(u"bucket"), ELobbyFilterOp::Equal, Parse(R"("mode:eu")")});
	Full.Criteria.Add(FLobbyFilterCriterion{FString(u"RANK_i"), ELobbyFilterOp::GreaterThanOrEqual, FJsonVariant(int64(-3))});
	Full.Criteria.Add(FLobbyFilterCriterion{FString(u"SKILL_d"), ELobbyFilterOp::LessThan, FJsonVariant(2.5)});
	// 42 names no operation, yet the criterion is kept and written with "op":"". TOneOfIndex<2>
	// builds the variant as a boolean.
	Full.Criteria.Add(FLobbyFilterCriterion{FString(u"RANKED_b"), static_cast<ELobbyFilterOp>(42), FJsonVariant(TOneOfIndex<2>{}, true)});
	Full.SortBy = FLobbySortBy{FString(u"POS"), ELobbySortOp::Distance, FJsonVariant(int64(7))};
	Full.OpenPlayersRequired = 1;
	// The largest int32, which must come out in plain digits.
	Full.MaxCurrentPlayers = 2147483647;
	// Zero here and false in the next line are values that were set, so they are written; only a
	// member that was never assigned is left out.
	Full.MinCurrentPlayers = 0;
	Full.SeeAllSessions = false;
	Full.Count = true;
	EXPECT_EQ(Utf8Of(BuildLobbyFilterBody(Full)),
		R"({"criteria":[{"key":"LEVEL_s","op":"ONE_OF","value":["a","b\"c"]},{"key":"bucket","op":"EQUAL","value":"mode:eu"},)"
		R"({"key":"RANK_i","op":"GREATER_THAN_OR_EQUAL","value":-3},{"key":"SKILL_d","op":"LESS_THAN","value":2.5},)"
		R"({"key":"RANKED_b","op":"","value":true}],"sortBy":{"key":"POS","op":"DISTANCE","value":7},"openPlayersRequired":1,)"
		R"("maxCurrentPlayers":2147483647,"minCurrentPlayers":0,"seeAllSessions":false,"maxResults":-1,"count":true})");
}

} // namespace
