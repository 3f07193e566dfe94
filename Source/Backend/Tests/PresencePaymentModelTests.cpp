// The presence document and the purchase token: each reader over its fixture and the variants
// that must read or fail.
#include "Backend/PaymentOperations.h"
#include "Backend/PresenceOperations.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;
using namespace ModelFixtures;

namespace
{
// The table rows search for these texts in presence-own.json, so they have to match the fixture
// byte for byte, spaces included. The document holds several "status" members, and the value
// inside the text decides which one a row changes: "online" is the account's own, "away" is the
// one of the first namespace entry.
const std::string TopStatus = R"("status": "online")";
const std::string EntryStatus = R"("status": "away")";
const std::string Props = R"("props": {"level": "7", "map": "harbour"})";
const std::string Conns = R"("conns": [{"id": "conn-1", "props": {"platform": "LNX"}}, {"id": null}])";

// The body's document read from a tree that another holder shares: the reader must leave the tree
// as it was, so it reads the document as the const form does.
bool ReadOwnPresenceFromSharedTree(const char* Bytes, int32 Length, FPresenceDocument& Out)
{
	FJsonVariant Root;
	// The order matters: an empty body is turned away before the parser sees it, and a root that
	// is not an object is turned away before the code below dereferences GetIf<4>(), the object
	// alternative.
	if (Length <= 0 || !ParseJsonUtf8(Bytes, Length, Root) || !Root.GetIf<4>())
	{
		return false;
	}
	// The tree is kept as text because a text moved out of it would leave the structure in place
	// and only change the contents.
	const FString Before = FJsonVariant::ToJsonString(Root);
	// Own is a second holder of the object that Root still reaches. Passing it on with std::move
	// selects the consuming form of FromJson, which must notice the other holder and copy instead.
	FJsonVariant Own = JsonObjectGetField(**Root.GetIf<4>(), u"own");
	const bool bRead = FPresenceDocument::FromJson(std::move(Own), Out);
	// This comparison runs before the result is returned, so a read that fails halfway is held to
	// the same rule as one that succeeds. It is an EXPECT because an ASSERT cannot be used in a
	// function that returns a value.
	EXPECT_EQ(Utf8Of(FJsonVariant::ToJsonString(Root)), Utf8Of(Before));
	return bRead;
}

// The body's reader owns its tree and moves the texts out of it; a shared tree is read by copies.
// Both read every case alike.
TEST(PresenceDocumentReader, Table)
{
	// The braced list deduces one element type, so both readers must keep the same signature.
	for (const auto Reader : {&ReadOwnPresenceBody, &ReadOwnPresenceFromSharedTree})
	{
		SCOPED_TRACE(Reader == &ReadOwnPresenceBody ? "owned tree" : "shared tree");
		// Each row gives a name, the text to find, its replacement, the expected result and an
		// optional check. Rows that expect failure may still carry a check, which shows that no
		// namespace entry is left behind. To replace a whole container, a row closes the new value
		// and gives the old contents an unused name: "perNs": [ becomes "perNs": [], "old": [,
		// which keeps the JSON well formed.
		RunReaderTable<FPresenceDocument>("presence-own.json", Reader,
			{
				{"as sent", "", "", true,
					[](const FPresenceDocument& Document) {
						EXPECT_EQ(Utf8Of(Document.AccountId), "acct-1");
						EXPECT_EQ(Document.Status, EPresenceDocumentStatus::Online);
						// The entries are indexed below, so a wrong count has to end the check
						// here.
						ASSERT_EQ(Document.PerNs.Num(), 2);
						const FPresenceNamespaceEntry& Game = Document.PerNs[0];
						EXPECT_EQ(Utf8Of(Game.Ns), "game");
						EXPECT_EQ(Utf8Of(Game.ProductId.Get()), "prod-1");
						EXPECT_FALSE(Game.AppId.HasValue());
						EXPECT_EQ(Game.Status, EPresenceDocumentStatus::Away);
						ASSERT_TRUE(Game.Activity.HasValue());
						EXPECT_EQ(Utf8Of(Game.Activity.Get().Value.Get()), "In a match");
						ASSERT_TRUE(Game.Props.HasValue());
						EXPECT_EQ(Utf8Of(*Game.Props.Get().Find(FString(u"map"))), "harbour");
						ASSERT_TRUE(Game.Conns.HasValue());
						ASSERT_EQ(Game.Conns.Get().Num(), 2);
						EXPECT_EQ(Utf8Of(Game.Conns.Get()[0].Id.Get()), "conn-1");
						// The fixture spells this key "platform", so the lookup also shows that
						// property keys are found without regard to case.
						EXPECT_EQ(Utf8Of(*Game.Conns.Get()[0].Props.Get().Find(FString(u"PLATFORM"))), "LNX");
						// A connection whose id is null has neither field.
						EXPECT_FALSE(Game.Conns.Get()[1].Id.HasValue());
						EXPECT_FALSE(Game.Conns.Get()[1].Props.HasValue());
						const FPresenceNamespaceEntry& Other = Document.PerNs[1];
						// This entry carries only "ns" and the status "xa", so its optional parts
						// must all stay unset without failing the read.
						EXPECT_EQ(Other.Status, EPresenceDocumentStatus::ExtendedAway);
						EXPECT_FALSE(Other.Activity.HasValue());
						EXPECT_FALSE(Other.Props.HasValue());
						EXPECT_FALSE(Other.Conns.HasValue());
					}},
				{"offline for the whole document", TopStatus, R"("status": "offline")", true,
					[](const FPresenceDocument& Document) { EXPECT_EQ(Document.Status, EPresenceDocumentStatus::Offline); }},
				{"offline for one namespace", EntryStatus, R"("status": "offline")", false,
					[](const FPresenceDocument& Document) { EXPECT_EQ(Document.PerNs.Num(), 0); }},
				{"ONLINE", TopStatus, R"("status": "ONLINE")", true,
					[](const FPresenceDocument& Document) { EXPECT_EQ(Document.Status, EPresenceDocumentStatus::Online); }},
				{"Dnd", TopStatus, R"("status": "Dnd")", true,
					[](const FPresenceDocument& Document) { EXPECT_EQ(Document.Status, EPresenceDocumentStatus::DoNotDisturb); }},
				{"a word outside the list", TopStatus, R"("status": "busy")", false},
				{"a word outside the list in a namespace", EntryStatus, R"("status": "onlinex")", false},
				{"status a number", TopStatus, R"("status": 0)", false},
				{"status absent", TopStatus + ",", "", false},
				{"a props value that is a number", R"("level": "7")", R"("level": 7)", false,
					[](const FPresenceDocument& Document) { EXPECT_EQ(Document.PerNs.Num(), 0); }},
				{"a props value that is null", R"("level": "7")", R"("level": null)", false},
				{"props empty", Props, R"("props": {})", true,
					[](const FPresenceDocument& Document) {
						// An empty object counts as present: the map is set and has no entries,
						// unlike a null "props", which leaves the field unset.
						ASSERT_TRUE(Document.PerNs[0].Props.HasValue());
						EXPECT_EQ(Document.PerNs[0].Props.Get().Num(), 0);
					}},
				{"props an array", Props, R"("props": ["7"])", false},
				{"activity empty", R"({"value": "In a match"})", "{}", true,
					[](const FPresenceDocument& Document) {
						// Presence is tracked on two levels: {} sets the activity itself, while
						// the value inside it stays unset.
						ASSERT_TRUE(Document.PerNs[0].Activity.HasValue());
						EXPECT_FALSE(Document.PerNs[0].Activity.Get().Value.HasValue());
					}},
				{"activity a text", R"({"value": "In a match"})", R"("In a match")", false},
				{"activity value a number", R"("In a match")", "5", false},
				{"conns holding a number", Conns, R"("conns": [5])", false},
				{"conns an object", Conns, R"("conns": {})", false},
				{"a connection's props a text", R"({"platform": "LNX"})", R"("LNX")", false},
				{"perNs empty", R"("perNs": [)", R"("perNs": [], "old": [)", true,
					[](const FPresenceDocument& Document) { EXPECT_EQ(Document.PerNs.Num(), 0); }},
				{"perNs absent", R"("perNs")", R"("otherNs")", false},
				{"perNs null", R"("perNs": [)", R"("perNs": null, "old": [)", false},
				{"an entry not an object", R"({"ns": "other", "status": "xa"})", R"("other")", false},
				{"an entry without ns", R"({"ns": "other", "status": "xa"})", R"({"status": "xa"})", false},
				{"accountId a number", R"("accountId": "acct-1")", R"("accountId": 1)", false},
				{"own absent", R"("own")", R"("mine")", false},
				{"own null", R"("own": {)", R"("own": null, "x": {)", false},
				{"own a text", R"("own": {)", R"("own": "x", "y": {)", false},
				{"root an array", Prepend, "[", false},
				{"empty body", Whole, "", false},
			});
	}
}

TEST(PresenceDocumentReader, PushedDocumentsReadFromTheValue)
{
	FJsonVariant Value;
	const char Text[] = R"({"accountId":"a","status":"AWAY","perNs":[{"ns":"n","status":"dnd","props":null,"conns":[]}]})";
	// The size of the array includes the terminating zero, which is not part of the JSON, hence
	// the minus one.
	ASSERT_TRUE(ParseJsonUtf8(Text, static_cast<int32>(sizeof(Text) - 1), Value));
	FPresenceDocument Document;
	// Value is passed as an lvalue here, so the reader gets no right to take texts out of it.
	ASSERT_TRUE(FPresenceDocument::FromJson(Value, Document));
	EXPECT_EQ(Document.Status, EPresenceDocumentStatus::Away);
	ASSERT_EQ(Document.PerNs.Num(), 1);
	// Null and empty differ: "props": null gives an unset field, while "conns": [] gives a set
	// field with zero connections.
	EXPECT_FALSE(Document.PerNs[0].Props.HasValue());
	ASSERT_TRUE(Document.PerNs[0].Conns.HasValue());
	EXPECT_EQ(Document.PerNs[0].Conns.Get().Num(), 0);
	// A default-made variant holds no object to read, so the call must report failure.
	EXPECT_FALSE(FPresenceDocument::FromJson(FJsonVariant(), Document));
}

// A tree its reader holds alone gives up its texts, except in a part that another holder shares:
// that part reads as it is and stays whole.
TEST(PresenceDocumentReader, APartOfAnOwnedTreeHeldElsewhereKeepsItsTexts)
{
	const std::string Text = R"({"accountId":"a","status":"online","perNs":[{"ns":"n","status":"away",)"
							 R"("activity":{"value":"In a match"},"props":{"level":"7"}}]})";
	// Reading uses up the tree, so each held part gets a freshly parsed one. Holding "perNs" also
	// covers what lies beneath it: the activity and props are then reached only through a shared
	// part and must be copied too.
	for (const TCHAR* Held : {u"perNs", u"activity", u"props"})
	{
		SCOPED_TRACE(Utf8Of(FString(Held)));
		FJsonVariant Root;
		ASSERT_TRUE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root));
		// These references point into the tree that Root gives up below, so they serve only to
		// find the part to hold.
		const FJsonVariant& PerNs = JsonObjectGetField(**Root.GetIf<4>(), u"perNs");
		const FJsonArray& Entries = **PerNs.GetIf<5>();
		const FJsonObject& Entry = **Entries[0].GetIf<4>();
		// Other is a value and not a reference, which makes it the second holder. "perNs" sits in
		// the root object, while the other two names sit in its single entry.
		const FJsonVariant Other = FString(Held) == u"perNs" ? PerNs : JsonObjectGetField(Entry, FJsonMemberKey(FStringView(Held)));
		const FString Before = FJsonVariant::ToJsonString(Other);

		FPresenceDocument Document;
		ASSERT_TRUE(FPresenceDocument::FromJson(std::move(Root), Document));
		ASSERT_EQ(Document.PerNs.Num(), 1);
		EXPECT_EQ(Utf8Of(Document.PerNs[0].Ns), "n");
		EXPECT_EQ(Utf8Of(Document.PerNs[0].Activity.Get().Value.Get()), "In a match");
		EXPECT_EQ(Utf8Of(*Document.PerNs[0].Props.Get().Find(FString(u"level"))), "7");
		// For "props" the held part must still read {"level":"7"}; a text moved into the document
		// would be missing here.
		EXPECT_EQ(Utf8Of(FJsonVariant::ToJsonString(Other)), Utf8Of(Before));
	}
}

TEST(PurchaseTokenReader, Table)
{
	// Success does not promise a usable token: "" reads as an empty one, so a caller that needs a
	// token has to test for that itself. The member name matches in any case, but a number or null
	// in its place fails.
	RunReaderTable<FString>("purchase-token.json", &ReadPurchaseTokenBody,
		{
			{"as sent", "", "", true, [](const FString& Token) { EXPECT_EQ(Utf8Of(Token), "tok-123"); }},
			{"an empty token", R"("tok-123")", R"("")", true, [](const FString& Token) { EXPECT_TRUE(Token.IsEmpty()); }},
			{"a number", R"("tok-123")", "123", false},
			{"null", R"("tok-123")", "null", false},
			{"absent", R"("purchaseToken")", R"("token")", false},
			{"in other case", R"("purchaseToken")", R"("PurchaseToken")", true},
			{"root an array", Prepend, "[", false},
			{"empty body", Whole, "", false},
			{"not JSON", Whole, "tok-123", false},
		});
}
} // namespace
