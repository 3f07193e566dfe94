// Another user's pushed presence read into the record the cache keeps: the reserved members fill
// the record's own fields whatever the case of their keys, every other member (one that only shares
// the reserved prefix included) stays a data record with its text intact, and the chosen
// namespace's rich text and product come through.
#include "PushedPresenceReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
const FPushedPresenceContext Context{FString(u"product-1"), FString(u"deployment-1"), FString(u"Product One")};

// The units exactly, where FString's own comparison ignores case.
std::u16string Units(const FString& Text)
{
	return std::u16string(*Text, static_cast<size_t>(Text.Len()));
}

// The payload's UTF-8, as a pushed message hands it on.
std::string Payload(const std::string& Props)
{
	return std::string(R"({"accountId":"fedcba9876543210fedcba9876543210","status":"online","perNs":[)")
		+ R"({"ns":"other","productId":"product-2","status":"away","activity":{"value":"elsewhere"},"props":{}},)"
		+ R"({"ns":"deployment-1","productId":"product-1","status":"online","activity":{"value":"In a match"},"props":{)" + Props
		+ "}}]}";
}

TEST(PushedPresenceRead, ReservedKeysFillTheRecordInAnyCaseAndOtherKeysStayRecords)
{
	FString AccountId;
	FPresenceRecord Record;
	ASSERT_TRUE(ReadPushedPresence(Context,
		BytesOf(Payload(R"("level":"7","qnv_platform":"console","QNV_INTEGRATEDPLATFORM":"store","Qnv_ProductName":"Named",)"
				R"("QNV_ProductVersion":"1.2","QNV_PlatformPresence":"dropped","QNV_Custom":"kept","QNV":"short","Q":"one",)"
				R"("QNV_Platforx":"as long as a reserved key","QNV_Lobby":"{\"version\":2,\"id\":\"lobby-1\"}",)"
				R"("qnv_session":"{\"version\":1,\"id\":\"session-1\"}")")),
		AccountId, Record));
	EXPECT_EQ(Record.RichText, FString(u"In a match"));
	EXPECT_EQ(Record.ProductId, FString(u"product-1"));
	EXPECT_EQ(Units(Record.Platform), u"console");
	EXPECT_EQ(Units(Record.IntegratedPlatform), u"store");
	EXPECT_EQ(Units(Record.ProductName), u"Named");
	EXPECT_EQ(Record.ProductVersion, FString(u"1.2"));
	EXPECT_EQ(Record.Lobby.Id, FString(u"lobby-1"));
	EXPECT_EQ(Record.Session.Id, FString(u"session-1"));
	ASSERT_TRUE(Record.Session.Joinable.HasValue());
	EXPECT_EQ(Record.Session.Joinable.Get(), EPresenceJoinable::Joinable);

	struct FExpected
	{
		const TCHAR* Key;
		const TCHAR* Value;
	};
	const FExpected Records[] = {{u"level", u"7"}, {u"QNV_Custom", u"kept"}, {u"QNV", u"short"}, {u"Q", u"one"},
		{u"QNV_Platforx", u"as long as a reserved key"}};
	EXPECT_EQ(Record.Records.Num(), static_cast<int32>(std::size(Records)));
	for (const FExpected& Expected : Records)
	{
		const FString* Value = Record.Records.Find(FString(Expected.Key));
		ASSERT_NE(Value, nullptr) << static_cast<int>(&Expected - Records);
		EXPECT_EQ(Units(*Value), Expected.Value);
	}
	// The record's key keeps the case it was sent in.
	int32 Order = 0;
	for (const auto& Pair : Record.Records)
	{
		EXPECT_EQ(Units(Pair.Key), Records[Order++].Key);
	}

	// Without a product name of its own, the local product's presence takes the platform's.
	ASSERT_TRUE(ReadPushedPresence(Context, BytesOf(Payload(R"("level":"8")")), AccountId, Record));
	EXPECT_EQ(Record.ProductName, FString(u"Product One"));
	EXPECT_EQ(Record.Records.Num(), 1);
}
// Another user's records are held to a local presence's limits: a key or text one unit too long
// refuses the whole update, one that only shares the reserved prefix included.
TEST(PushedPresenceRead, ARecordBeyondTheLimitsRefusesTheUpdate)
{
	const std::string LongestKey(static_cast<size_t>(PresenceMaxKeyLength), 'k');
	const std::string LongestText(static_cast<size_t>(PresenceMaxValueLength), 'v');
	const struct
	{
		const char* Label;
		std::string Props;
		bool bReads;
	} Cases[] = {
		{"longest key", "\"" + LongestKey + "\":\"v\"", true},
		{"key one unit longer", "\"" + LongestKey + "k\":\"v\"", false},
		{"longest text", "\"key\":\"" + LongestText + "\"", true},
		{"text one unit longer", "\"key\":\"" + LongestText + "v\"", false},
		{"reserved prefix, text one unit longer", "\"QNV_Custom\":\"" + LongestText + "v\"", false},
		{"the long record after a reserved key", "\"QNV_Platform\":\"console\",\"key\":\"" + LongestText + "v\"", false},
	};
	for (const auto& Case : Cases)
	{
		FString AccountId;
		FPresenceRecord Record;
		EXPECT_EQ(ReadPushedPresence(Context, BytesOf(Payload(Case.Props)), AccountId, Record), Case.bReads) << Case.Label;
	}
}
} // namespace
