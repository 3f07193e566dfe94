// The update request's body and the join texts: member order, the reserved members taken from the
// platform, the record that never goes out, and the join texts read back as presence reads them.
#include "JoinTextTreeReading.h"
#include "MessagingTestSupport.h"
#include "Presence/PresenceHttpTasks.h"
#include "Presence/PresenceTypes.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using MessagingTest::FMessagingPlatform;

namespace
{
std::string Utf8(const FString& Text)
{
	UTF8CHAR* Copy = ToUtf8CString(Text);
	std::string Out(Copy);
	FHeap::Free(Copy);
	return Out;
}

// The platform name goes out upper-cased, as the configuration fetch sends it, whether the
// operating system's or an override typed in any case.
TEST(PresenceUpdateBody, MembersInOrderWithThePlatformsReservedMembers)
{
	const struct
	{
		const char16_t* Config;
		const char* PlatformName;
	} Cases[] = {
		{u"", "LINUX"},
		{u"PlatformNameOverride=Arcade-x1\n", "ARCADE-X1"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.PlatformName);
		FMessagingPlatform Fixture(Case.Config);
		ASSERT_TRUE(Fixture.Platform);
		FPresenceRecord Record;
		Record.Status = EPresenceStatus::ExtendedAway;
		Record.Records.Put(FString(u"level"), FString(u"7"));
		Record.Records.Put(FString(u"QNV_PlatformPresence"), FString(u"console"));
		Record.ProductName = FString(u"not sent: the platform's name goes out");
		Record.Platform = FString(u"not sent either");
		Record.Session.Id = FString(u"session-1");
		Record.Session.Joinable = EPresenceJoinable::Joinable;
		const std::string Body = Utf8(BuildPresenceUpdateBody(*Fixture.Platform, Record));
		const std::string Expected = std::string(R"({"status":"xa","activity":{"value":""},"props":{"level":"7","QNV_Platform":")")
			+ Case.PlatformName + R"(","QNV_IntegratedPlatform":")" + Utf8(Fixture.Platform->GetStoreIdentifierText())
			+ R"(","QNV_ProductVersion":")" + Utf8(Fixture.Platform->GetProductVersion()) + R"(","QNV_ProductName":")"
			+ Utf8(Fixture.Platform->GetProductName())
			+ R"(","QNV_Session":"{\"version\":2,\"id\":\"session-1\",\"joinable\":\"Joinable\"}","QNV_Lobby":"{\"version\":2}"},"conn":{"props":{}}})";
		EXPECT_EQ(Body, Expected);
	}
}

TEST(PresenceJoinText, ReadTable)
{
	struct FRow
	{
		const char16_t* Text;
		bool bReads;
		const char16_t* Id;
		int32 Joinable;
	};
	const FRow Rows[] = {
		{u"{\"version\":2}", true, nullptr, -1},
		{u"{\"version\":2,\"id\":\"l\",\"joinable\":\"gameisfull\"}", true, u"l", 3},
		{u"{\"version\":1,\"id\":\"l\"}", true, u"l", 1},
		{u"{\"version\":1}", true, nullptr, -1},
		{u"{\"version\":1,\"id\":\"l\",\"joinable\":\"NoGame\"}", true, u"l", 1},
		{u"{\"version\":3}", false, nullptr, -1},
		{u"{\"version\":\"2\"}", false, nullptr, -1},
		{u"{\"id\":\"l\"}", false, nullptr, -1},
		{u"{\"version\":2,\"joinable\":\"Open\"}", false, nullptr, -1},
		{u"{\"version\":2,\"id\":null,\"joinable\":null}", true, nullptr, -1},
		{u"{\"version\":2,\"id\":5}", false, nullptr, -1},
		{u"{\"version\":2,\"id\":\"l\",\"joinable\":true}", false, nullptr, -1},
		{u"{\"version\":1,\"id\":\"l\",\"joinable\":7}", false, nullptr, -1},
		{u"", false, nullptr, -1},
		{u"[]", false, nullptr, -1},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Utf8(FString(Row.Text)));
		FPresenceJoinData Data;
		ASSERT_EQ(ReadPresenceJoinDataText(FString(Row.Text), Data), Row.bReads);
		if (!Row.bReads)
		{
			continue;
		}
		EXPECT_EQ(Data.Version, 2);
		EXPECT_EQ(Data.Id.HasValue(), Row.Id != nullptr);
		if (Row.Id)
		{
			EXPECT_TRUE(PresenceTextsEqual(Data.Id.Get(), FString(Row.Id)));
		}
		EXPECT_EQ(Data.Joinable.HasValue() ? static_cast<int32>(Data.Joinable.Get()) : -1, Row.Joinable);
	}
}

// The join texts are read from the parser's events: every awkward text reads as it reads through
// a whole tree, whether it is taken or refused.
TEST(PresenceJoinText, AwkwardTextsReadAsThroughATree)
{
	const std::u16string Deep = std::u16string(520, u'[') + std::u16string(520, u']');
	const std::u16string Cases[] = {
		u"{\"version\":2,\"id\":\"l\",\"joinable\":\"JOINABLE\"}",
		u"{\"VERSION\":2,\"Id\":\"l\",\"JoinAble\":\"nogame\"}",
		// A repeated member replaces the earlier one, whatever either holds.
		u"{\"version\":\"2\",\"version\":2,\"id\":5,\"id\":\"second\"}",
		u"{\"version\":2,\"version\":3}",
		u"{\"version\":2,\"joinable\":\"Joinable\",\"joinable\":null}",
		// Numbers the integer reading snaps, truncates or refuses.
		u"{\"version\":2.0000000001}",
		u"{\"version\":1.5,\"id\":\"l\"}",
		u"{\"version\":2e0}",
		u"{\"version\":4294967298}",
		u"{\"version\":-2}",
		// Nested values: refused where a wanted member holds one, ignored elsewhere.
		u"{\"version\":{\"version\":2}}",
		u"{\"version\":2,\"id\":[\"l\"]}",
		u"{\"version\":2,\"joinable\":{}}",
		u"{\"version\":2,\"extra\":{\"id\":5,\"joinable\":[true]}}",
		u"{\"version\":2,\"extra\":" + Deep + u"}",
		// Escaped names and texts; a text starting with U+0000 is empty.
		u"{\"\\u0076ersion\":2,\"i\\u0064\":\"l\\u00e9\\\"\",\"joinable\":\"Game\\u0049sFull\"}",
		u"{\"version\":2,\"id\":\"\\u0000x\"}",
		u"{\"version\":2,\"id\":\"\u00e9t\u00e9\"}",
		u"{\"version\":2,\"id\":\"a\xD800\"}",
		// Malformed text, text after the root and other roots.
		u"{\"version\":2,}",
		u"{\"version\":2}{}",
		u"{\"version\":2,\"extra\":[1,]}",
		u"[{\"version\":2}]",
		u"2",
		u" ",
	};
	for (const std::u16string& Case : Cases)
	{
		const FString Text(Case.c_str(), static_cast<int32>(Case.size()));
		SCOPED_TRACE(Utf8(Text).substr(0, 100));
		EXPECT_TRUE(JoinTextReadingsAgree(Text));
	}
}

TEST(PresenceRecordEquality, TextsCompareExactlyAndKeysCaseless)
{
	FPresenceRecord A;
	A.Status = EPresenceStatus::Online;
	A.RichText = FString(u"In a match");
	A.Records.Put(FString(u"Map"), FString(u"harbour"));
	FPresenceRecord B = A;
	EXPECT_TRUE(PresenceRecordsEqual(A, B));
	B.RichText = FString(u"in a match");
	EXPECT_FALSE(PresenceRecordsEqual(A, B));
	B = A;
	B.Records = THashMap<FString, FString>();
	B.Records.Put(FString(u"MAP"), FString(u"harbour"));
	EXPECT_TRUE(PresenceRecordsEqual(A, B));
	B.Records.Put(FString(u"MAP"), FString(u"Harbour"));
	EXPECT_FALSE(PresenceRecordsEqual(A, B));
	B = A;
	B.Lobby.Id = FString(u"l");
	EXPECT_FALSE(PresenceRecordsEqual(A, B));
}
} // namespace
