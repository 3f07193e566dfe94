// How stat names are packed into the "stats" parameter of the query's GETs, and how one player's
// cached stats take a later answer: each row one input and its exact output.
#include "Stats/StatNameGroups.h"
#include "Stats/StatsClient.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
TArray<FString> NamesOf(const std::vector<std::string>& Names)
{
	TArray<FString> Out;
	for (const std::string& Name : Names)
	{
		Out.Add(FStringOf(Name));
	}
	return Out;
}

TEST(StatNameGroups, PacksNamesWithinTheBudgetTable)
{
	struct FCase
	{
		const char* Name;
		std::vector<std::string> Names;
		int32 Budget;
		std::vector<std::string> Expected;
	};
	const std::string Long(30, 'x');
	const FCase Cases[] = {
		{"no names", {}, 10, {}},
		{"one name", {"kills"}, 10, {"kills"}},
		// 2 + 2 + 3 x 1 = 7 fits 7; a third: 4 + 2 + 3 x 2 = 12 does not.
		{"separators count three each", {"ab", "cd", "ef"}, 7, {"ab,cd", "ef"}},
		{"one unit over", {"ab", "cd"}, 6, {"ab", "cd"}},
		{"a name longer than the budget travels alone", {"a", Long, "b"}, 10, {"a", Long, "b"}},
		{"a long name first still starts a group", {Long, "a"}, 10, {Long, "a"}},
		// Empty names add no length: they stay with their neighbours as empty items.
		{"empty names stay in their group", {"", "", "abc"}, 3, {",,abc"}},
		{"an empty name after a full group starts the next", {"abc", ""}, 3, {"abc", ""}},
		{"budget 1", {"a", "b", "c"}, 1, {"a", "b", "c"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const TArray<FString> Groups = GroupStatNames(NamesOf(Case.Names), Case.Budget);
		std::vector<std::string> Got;
		for (const FString& Group : Groups)
		{
			Got.push_back(Utf8Of(Group));
		}
		EXPECT_EQ(Got, Case.Expected);
	}
}

// The length is counted in UTF-16 units, not bytes: two names of two "é" each fit a budget of 7
// (2 + 2 + 3), where their four UTF-8 bytes each would not.
TEST(StatNameGroups, CountsUtf16Units)
{
	const TArray<FString> Groups = GroupStatNames(NamesOf({"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"}), 7);
	ASSERT_EQ(Groups.Num(), 1);
	EXPECT_EQ(Utf8Of(Groups[0]), "\xC3\xA9\xC3\xA9,\xC3\xA9\xC3\xA9");
}

TEST(PlayerStatsCache, ALaterAnswerOverwritesByNameIgnoringCaseAndKeepsTheRest)
{
	FPlayerStats Player;
	Player.Put(FString(u"Kills"), 1, 2, 3);
	Player.Put(FString(u"wins"), 1, 2, 4);
	// The same spelling again keeps the record's text; another spelling replaces it.
	const TCHAR* const WinsText = *Player.FindByIndex(1)->Name;
	Player.Put(FString(u"wins"), 8, 9, 10);
	EXPECT_EQ(*Player.FindByIndex(1)->Name, WinsText);
	Player.Put(FString(u"wins"), 1, 2, 4);
	Player.Put(FString(u"KILLS"), 5, 6, 7);
	ASSERT_EQ(Player.Names.Num(), 2);
	const FStatRecord* First = Player.FindByIndex(0);
	ASSERT_NE(First, nullptr);
	EXPECT_EQ(Utf8Of(First->Name), "KILLS");
	EXPECT_EQ(First->StartTime, 5);
	EXPECT_EQ(First->Value, 7);
	EXPECT_EQ(Player.FindByIndex(1)->Value, 4);
	EXPECT_EQ(Player.FindByIndex(2), nullptr);
	EXPECT_EQ(Player.FindByIndex(-1), nullptr);
	EXPECT_NE(Player.Records.Find(FString(u"kIlLs")), nullptr);
}
} // namespace
