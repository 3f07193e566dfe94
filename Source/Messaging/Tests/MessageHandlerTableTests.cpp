// The handler table on its own: which handlers a message type reaches and in which order, checked
// against a plain walk over a map of patterns changed the same way (the table's order is its map's
// slot order), over many patterns and types, with removals; and the table as a delivery sees it
// while its handlers change it.
#include "Containers/HashMap.h"
#include "Messaging/MessagingTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Zelk::Farlink;

FMessagingMessage MessageOf(const FString& Type)
{
	FMessagingMessage Message;
	Message.MessageType = Type;
	return Message;
}

// A table beside its model: the same patterns with their handlers' ids, changed the same way.
class FModelledTable
{
public:
	explicit FModelledTable(std::vector<uint64>& InCalls)
		: Calls(InCalls)
	{
	}

	uint64 Add(const FString& Pattern)
	{
		const auto Id = std::make_shared<uint64>(0);
		*Id = Table.Add(Pattern, [this, Id](const FMessagingMessage&) { Calls.push_back(*Id); });
		Model.GetOrInsert(Pattern)->Add(*Id);
		Ids.push_back(*Id);
		return *Id;
	}
	bool Remove(uint64 Id)
	{
		for (const auto& Pattern : Model)
		{
			const int32 Index = Pattern.Value.Find(Id);
			if (Index != -1)
			{
				const FString Key = Pattern.Key;
				TArray<uint64>& Entries = *Model.Find(Key);
				Entries.RemoveAt(Index);
				if (Entries.IsEmpty())
				{
					Model.Remove(Key);
				}
				break;
			}
		}
		return Table.Remove(Id);
	}
	// The ids a plain walk calls: pattern by pattern in slot order, by id within one.
	std::vector<uint64> Expected(const FString& Type) const
	{
		std::vector<uint64> Out;
		for (const auto& Pattern : Model)
		{
			if (Type.MatchWildcard(*Pattern.Key))
			{
				Out.insert(Out.end(), Pattern.Value.begin(), Pattern.Value.end());
			}
		}
		return Out;
	}
	std::vector<uint64> Delivered(const FString& Type)
	{
		Calls.clear();
		FMessageHandlerTable::Deliver(Table, MessageOf(Type));
		return Calls;
	}

	FMessageHandlerTable Table;
	THashMap<FString, TArray<uint64>> Model;
	std::vector<uint64> Ids;

private:
	std::vector<uint64>& Calls;
};

// Texts from a few units, cased both ways, so that patterns and types meet often.
FString RandomText(std::mt19937& Random, bool bWildcards)
{
	static const char16_t Units[] = u"aAbB.x";
	static const char16_t Wild[] = u"*?";
	const int32 Length = static_cast<int32>(Random() % 7);
	FString Text;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		const TCHAR Unit = bWildcards && Random() % 4 == 0 ? Wild[Random() % 2] : Units[Random() % 6];
		Text += FString(&Unit, 1);
	}
	return Text;
}

TEST(MessageHandlerTableTest, DeliveryMatchesAPlainWalkOverManyPatternsTypesAndRemovals)
{
	std::vector<uint64> Calls;
	FModelledTable Tables(Calls);
	std::mt19937 Random(81);

	// Fixed patterns of every kind beside the random ones: plain, a case variant of a plain one
	// (the same pattern), wildcards first, last and inside, the empty pattern, and patterns that
	// hold a NUL unit (matched as the text before it).
	for (const FString& Pattern : {FString(u"ab.x"), FString(u"AB.X"), FString(u"*"), FString(u"*.x"), FString(u"ab*"), FString(u"a?b*x"),
			 FString(u"?"), FString(u""), FString(u"ab\0zz", 5), FString(u"a\0*", 3), FString(u"a*\0b", 4)})
	{
		Tables.Add(Pattern);
	}
	std::vector<FString> Types = {FString(u""), FString(u"a"), FString(u"ab"), FString(u"Ab.X"), FString(u"ab.x.x"), FString(u"ax.x"), FString(u"aBx"),
		FString(u"ab\0zz", 5)};
	for (int32 Index = 0; Index < 60; ++Index)
	{
		Types.push_back(RandomText(Random, false));
	}

	int32 Compared = 0;
	int32 Reached = 0;
	for (int32 Step = 0; Step < 400; ++Step)
	{
		if (Random() % 3 != 0 || Tables.Ids.empty())
		{
			Tables.Add(RandomText(Random, true));
		}
		else
		{
			const size_t Which = Random() % Tables.Ids.size();
			const uint64 Id = Tables.Ids[Which];
			Tables.Ids.erase(Tables.Ids.begin() + static_cast<std::ptrdiff_t>(Which));
			ASSERT_TRUE(Tables.Remove(Id));
			ASSERT_FALSE(Tables.Remove(Id));
		}
		ASSERT_EQ(Tables.Table.NumPatterns(), Tables.Model.Num());
		if (Step % 20 != 19)
		{
			continue;
		}
		for (const FString& Type : Types)
		{
			const std::vector<uint64> Expected = Tables.Expected(Type);
			ASSERT_EQ(Tables.Delivered(Type), Expected) << "step " << Step << ", type of " << Type.Len() << " units";
			++Compared;
			Reached += Expected.empty() ? 0 : 1;
		}
	}
	// The comparison is worth something only if many types reached handlers.
	EXPECT_GT(Reached, Compared / 3);

	while (!Tables.Ids.empty())
	{
		ASSERT_TRUE(Tables.Remove(Tables.Ids.back()));
		Tables.Ids.pop_back();
	}
	EXPECT_TRUE(Tables.Table.IsEmpty());
	EXPECT_TRUE(Tables.Delivered(FString(u"ab.x")).empty());
}

// A delivery calls the table as it was when the delivery began: a handler removed by an earlier
// handler is still called, one added is not; the next delivery sees both changes.
TEST(MessageHandlerTableTest, HandlersChangingTheTableDuringADeliveryTakeEffectFromTheNext)
{
	FMessageHandlerTable Table;
	std::vector<std::string> Calls;
	uint64 Later = 0;
	bool bChanged = false;
	Table.Add(FString(u"chat.*"), [&](const FMessagingMessage&) {
		Calls.push_back("first");
		if (!bChanged)
		{
			bChanged = true;
			EXPECT_TRUE(Table.Remove(Later));
			Table.Add(FString(u"CHAT.A"), [&](const FMessagingMessage&) { Calls.push_back("added"); });
		}
	});
	Later = Table.Add(FString(u"chat.?"), [&](const FMessagingMessage&) { Calls.push_back("later"); });

	FMessageHandlerTable::Deliver(Table, MessageOf(FString(u"chat.a")));
	EXPECT_EQ(Calls, std::vector<std::string>({"first", "later"}));
	Calls.clear();
	FMessageHandlerTable::Deliver(Table, MessageOf(FString(u"Chat.A")));
	EXPECT_EQ(Calls.size(), 2u);
	EXPECT_NE(std::find(Calls.begin(), Calls.end(), "added"), Calls.end());
	EXPECT_EQ(std::find(Calls.begin(), Calls.end(), "later"), Calls.end());
}
} // namespace
