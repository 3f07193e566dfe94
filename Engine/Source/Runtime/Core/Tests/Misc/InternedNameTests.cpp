#include "Misc/InternedName.h"
#include "Misc/InternedNamePool.h"
#include "String/FString.h"
#include "String/GenericWidePlatformString.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::u16string Printed(FInternedName Name)
{
	const FString Text = Name.ToString();
	return std::u16string(*Text, static_cast<SIZE_T>(Text.Len()));
}

// The stored text without the number.
std::u16string EntryTextOf(FInternedName Name)
{
	return Printed(FInternedName(Name.GetEntryId(), 0));
}
} // namespace

TEST(InternedName, SplitsTheNumberSuffixByItsRules)
{
	struct FCase
	{
		const char16_t* Text;
		const char16_t* Entry;
		int32 Number;
	};
	// Names are interned process-wide and an entry keeps the spelling it was first made with, so
	// the texts use a stem that no other test spells differently.
	const FCase Cases[] = {
		{u"SplitFoo_7", u"SplitFoo", 8},
		{u"Sx_0", u"Sx", 1},
		{u"Sx_01", u"Sx_01", 0},           // a leading zero keeps the text whole
		{u"SplitItem_2147483646", u"SplitItem", 2147483647},
		{u"SplitItem_2147483647", u"SplitItem_2147483647", 0}, // the number would not fit
		{u"SplitItem_12345678901", u"SplitItem_12345678901", 0}, // more than ten digits
		{u"SplitItem7", u"SplitItem7", 0},          // no "_" before the digits
		{u"12345", u"12345", 0},          // nothing but digits
		{u"Sx_", u"Sx_", 0},
		{u"Sx__3", u"Sx_", 4},
		{u"SplitTwo_Parts_9", u"SplitTwo_Parts", 10},
	};
	for (const FCase& Case : Cases)
	{
		const FInternedName Name = FInternedName::FromWide(Case.Text);
		EXPECT_EQ(Name.GetNumber(), Case.Number) << std::string(Case.Text, Case.Text + WideStringLength(Case.Text));
		EXPECT_EQ(EntryTextOf(Name), Case.Entry);
		EXPECT_EQ(Printed(Name), Case.Text);
		EXPECT_EQ(FInternedName::ParseNumberSuffix(Case.Text, WideStringLength(Case.Text)), Case.Number);
	}
}

TEST(InternedName, EmptyTextsAndBareSuffixesAreNone)
{
	const char16_t* NoneTexts[] = {nullptr, u"", u"_5", u"_0"};
	for (const char16_t* Text : NoneTexts)
	{
		const FInternedName Name = FInternedName::FromWide(Text);
		EXPECT_TRUE(Name.IsNone());
		EXPECT_EQ(Name, FInternedName());
	}
	EXPECT_TRUE(FInternedName::FromWide(u"x", 0).IsNone());
	EXPECT_TRUE(FInternedName::FromAnsi(nullptr).IsNone());
	EXPECT_EQ(FInternedName::FromAnsi("NONE"), FInternedName());
	EXPECT_EQ(Printed(FInternedName()), u"None");
}

TEST(InternedName, CaseVariantsShareOneEntryThatKeepsTheFirstSpelling)
{
	const FInternedName First = FInternedName::FromWide(u"MixedCaseProbe");
	const FInternedName Upper = FInternedName::FromWide(u"MIXEDCASEPROBE_3");
	const FInternedName Ansi = FInternedName::FromAnsi("mixedcaseprobe");
	EXPECT_EQ(First.GetEntryId(), Upper.GetEntryId());
	EXPECT_EQ(First, Ansi);
	EXPECT_NE(First, Upper);
	EXPECT_EQ(Printed(Upper), u"MixedCaseProbe_3");
}

TEST(InternedName, FindOnlyNeverAddsAText)
{
	EXPECT_TRUE(FInternedName::FromWide(u"NeverMadeBeforeProbe", EInternMode::FindOnly).IsNone());
	EXPECT_TRUE(FInternedName::FromWide(u"NeverMadeBeforeProbe", EInternMode::FindOnly).IsNone());

	const FInternedName Added = FInternedName::FromWide(u"NeverMadeBeforeProbe");
	EXPECT_FALSE(Added.IsNone());
	EXPECT_EQ(FInternedName::FromWide(u"nevermadebeforeprobe_4", EInternMode::FindOnly),
		FInternedName(Added.GetEntryId(), 5));
}

TEST(InternedName, CountedTextUsesOnlyItsUnits)
{
	const FInternedName Counted = FInternedName::FromWide(u"Counted_7 and more", 9);
	EXPECT_EQ(Counted, FInternedName::FromWide(u"Counted_7"));
	EXPECT_EQ(Counted.GetNumber(), 8);
}

TEST(InternedName, TextsOfTheMaximumLengthAreStoredAndLongerOnesRefused)
{
	const std::u16string Longest(FInternedName::MaxTextLength, u'L');
	const FInternedName Stored = FInternedName::FromWide(Longest.c_str());
	EXPECT_EQ(Printed(Stored), Longest);

	const std::u16string TooLong(FInternedName::MaxTextLength + 1, u'L');
	const FInternedName Refused = FInternedName::FromWide(TooLong.c_str());
	EXPECT_EQ(Printed(Refused), u"ERROR_NAME_SIZE_EXCEEDED");
	EXPECT_EQ(Refused.GetNumber(), 0);
	EXPECT_TRUE(FInternedName::FromWide(TooLong.c_str(), EInternMode::FindOnly).IsNone());

	// The length counts after the suffix is split off.
	const std::u16string LongWithSuffix = std::u16string(FInternedName::MaxTextLength, u'S') + u"_5";
	const FInternedName Split = FInternedName::FromWide(LongWithSuffix.c_str());
	EXPECT_EQ(Split.GetNumber(), 6);
	EXPECT_EQ(Printed(Split), LongWithSuffix);
}

TEST(InternedName, TextsWithUnitsAbove127AreStoredWideAndFoldOnlyAscii)
{
	const char16_t* Text = u"Gr\u00FC\u00DFe\u4E16Wide";
	const FInternedName Name = FInternedName::FromWide(Text);
	EXPECT_TRUE(FInternedNamePool::Resolve(Name.GetEntryId())->IsWide());
	EXPECT_EQ(Printed(Name), Text);
	EXPECT_EQ(FInternedName::FromWide(u"GR\u00FC\u00DFE\u4E16wide"), Name);
	// Only ASCII letters fold: another accented unit is another text.
	EXPECT_NE(FInternedName::FromWide(u"Gr\u00DC\u00DFe\u4E16Wide"), Name);

	// Plain ASCII is stored as bytes; Latin-1 bytes of 8-bit text are stored wide.
	EXPECT_FALSE(FInternedNamePool::Resolve(FInternedName::FromWide(u"PlainAscii").GetEntryId())->IsWide());
	const FInternedName Latin = FInternedName::FromAnsi("Caf\xE9");
	EXPECT_EQ(Printed(Latin), u"Caf\u00E9");
	EXPECT_EQ(Latin, FInternedName::FromWide(u"CAF\u00E9"));
}

TEST(InternedName, EqualsStringComparesTextAndNumberValue)
{
	const FInternedName Numbered = FInternedName::FromWide(u"Foo_7");
	const FInternedName Plain = FInternedName::FromWide(u"Foo");
	struct FCase
	{
		FInternedName Name;
		const char16_t* Text;
		bool bEqual;
	};
	const FCase Cases[] = {
		{Numbered, u"foo_7", true},
		{Numbered, u"FOO_07", true},
		{Numbered, u"foo", false},
		{Numbered, u"foo_8", false},
		{Numbered, u"foo_7x", false},
		{Numbered, u"foo_", false},
		{Numbered, u"fo", false},
		{Numbered, u"", false},
		{Plain, u"FOO", true},
		{Plain, u"Foo_0", false},
		{Plain, u"Foobar", false},
		{FInternedName(), u"", true},
		{FInternedName(), nullptr, true},
		{FInternedName(), u"none", true},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Name.EqualsString(Case.Text), Case.bEqual)
			<< (Case.Text ? std::string(Case.Text, Case.Text + WideStringLength(Case.Text)) : "(null)");
	}
}

TEST(InternedName, EqualsStringStopsAtTheTextsEnd)
{
	// A counted text may store a zero unit; comparing it with a shorter text must not read past
	// that text's terminator.
	const char16_t WithZero[] = {u'Z', 0, u'q'};
	const FInternedName Name = FInternedName::FromWide(WithZero, 3);
	EXPECT_FALSE(Name.EqualsString(u"Z"));
}

TEST(InternedName, BuiltInNamesHoldTheirIndexesInTheTable)
{
	EXPECT_EQ(FInternedNamePool::GetBuiltInEntryId(0), 0u);
	std::set<uint32> Seen;
	uint32 Largest = 0;
	int32 Count = 0;
	for (int32 Index = 0; Index < FInternedNamePool::NumBuiltInNames; ++Index)
	{
		const ANSICHAR* Text = FInternedNamePool::GetBuiltInText(Index);
		const uint32 Id = FInternedNamePool::GetBuiltInEntryId(Index);
		if (!Text)
		{
			EXPECT_EQ(Id, 0u) << Index;
			continue;
		}
		++Count;
		EXPECT_EQ(FInternedName::FromAnsi(Text), FInternedName(Id, 0)) << Text;
		EXPECT_TRUE(Seen.insert(Id).second) << "duplicate built-in " << Text;
		Largest = Id > Largest ? Id : Largest;
	}
	EXPECT_EQ(Count, 174);
	EXPECT_EQ(FInternedNamePool::GetLargestBuiltInEntryId(), Largest);

	EXPECT_EQ(Printed(FInternedName(EBuiltInName::Global)), u"Global");
	EXPECT_EQ(Printed(FInternedName(EBuiltInName::DGram)), u"DGram");
	EXPECT_EQ(Printed(FInternedName(EBuiltInName::Warning)), u"Warning");
	EXPECT_EQ(Printed(FInternedName(EBuiltInName::Error)), u"Error");
	EXPECT_TRUE(FInternedName(EBuiltInName::None).IsNone());
}

// A shard holds at most nine tenths of its slots: the 231st name of a 256-slot shard doubles it,
// and every name already there must still be found after its slot moved.
TEST(InternedName, ShardDoublesAtItsFillLimitAndKeepsEveryName)
{
	int32 Shard = 0;
	while (FInternedNamePool::GetShardStats(Shard).Capacity != 256 || FInternedNamePool::GetShardStats(Shard).UsedSlots > 200)
	{
		++Shard;
	}
	std::vector<std::u16string> Added;
	for (int32 Counter = 0; FInternedNamePool::GetShardStats(Shard).UsedSlots < 230; ++Counter)
	{
		const std::u16string Text = ToUtf16("ShardFill" + std::to_string(Counter) + "x");
		if (FInternedNamePool::ShardOf(Text.c_str(), static_cast<int32>(Text.size())) == Shard)
		{
			FInternedName::FromWide(Text.c_str());
			Added.push_back(Text);
		}
	}
	EXPECT_EQ(FInternedNamePool::GetShardStats(Shard).Capacity, 256u);

	std::u16string Last;
	for (int32 Counter = 1000000; Last.empty(); ++Counter)
	{
		const std::u16string Text = ToUtf16("ShardFill" + std::to_string(Counter) + "x");
		if (FInternedNamePool::ShardOf(Text.c_str(), static_cast<int32>(Text.size())) == Shard)
		{
			Last = Text;
		}
	}
	const FInternedName LastName = FInternedName::FromWide(Last.c_str());
	const FNameShardStats Stats = FInternedNamePool::GetShardStats(Shard);
	EXPECT_EQ(Stats.Capacity, 512u);
	EXPECT_EQ(Stats.UsedSlots, 231u);
	EXPECT_EQ(Stats.NumNames, 231u);

	for (const std::u16string& Text : Added)
	{
		const FInternedName Found = FInternedName::FromWide(Text.c_str(), EInternMode::FindOnly);
		ASSERT_FALSE(Found.IsNone());
		EXPECT_EQ(Printed(Found), Text);
	}
	EXPECT_EQ(FInternedName::FromWide(Last.c_str(), EInternMode::FindOnly), LastName);
}

TEST(DeferredName, ResolvesOnFirstUseToTheNameOfItsText)
{
	static const FDeferredName Deferred("DeferredProbe_4");
	EXPECT_FALSE(Deferred.IsResolved());
	const FInternedName Name = Deferred.Resolve();
	EXPECT_TRUE(Deferred.IsResolved());
	EXPECT_EQ(Name, FInternedName::FromWide(u"DeferredProbe_4"));
	EXPECT_EQ(Name.GetNumber(), 5);
	EXPECT_EQ(Deferred.Resolve(), Name);

	static const FDeferredName WideDeferred(u"DeferredWideProbe");
	EXPECT_TRUE(WideDeferred == FInternedName::FromAnsi("DEFERREDWIDEPROBE"));
}

TEST(DeferredName, ComparesWithNoneWithoutResolving)
{
	static const FDeferredName NoneText("none");
	static const FDeferredName Empty("");
	static const FDeferredName Other("NotNoneProbe");
	EXPECT_TRUE(NoneText == FInternedName());
	EXPECT_TRUE(Empty == FInternedName());
	EXPECT_FALSE(Other == FInternedName());
	EXPECT_FALSE(NoneText.IsResolved());
	EXPECT_FALSE(Other.IsResolved());

	static const FDeferredName BareSuffix("_5");
	EXPECT_TRUE(BareSuffix.Resolve().IsNone());
}

// Threads making an overlapping set of names at once must agree on every id, and no two texts
// may share one.
TEST(InternedNameConcurrency, ThreadsMakingNamesAgreeOnEveryEntry)
{
	constexpr int32 NumThreads = 8;
	constexpr int32 NumTexts = 3000;
	std::vector<std::vector<FInternedName>> Results(NumThreads, std::vector<FInternedName>(NumTexts));
	std::vector<std::thread> Threads;
	for (int32 ThreadIndex = 0; ThreadIndex < NumThreads; ++ThreadIndex)
	{
		Threads.emplace_back([ThreadIndex, &Results] {
			for (int32 Step = 0; Step < NumTexts; ++Step)
			{
				// Each thread walks the texts from its own starting point, so adds and finds of one
				// text race between threads.
				const int32 Index = (Step + ThreadIndex * 397) % NumTexts;
				const std::u16string Text = ToUtf16("Concurrent" + std::to_string(Index) + "_" + std::to_string(Index % 7));
				Results[ThreadIndex][Index] = FInternedName::FromWide(Text.c_str());
				if (Step % 16 == 0)
				{
					(void)FInternedName::FromWide(u"ConcurrentLookupOnly", EInternMode::FindOnly);
				}
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	std::set<uint32> Entries;
	for (int32 Index = 0; Index < NumTexts; ++Index)
	{
		const FInternedName Name = Results[0][Index];
		for (int32 ThreadIndex = 1; ThreadIndex < NumThreads; ++ThreadIndex)
		{
			ASSERT_EQ(Results[ThreadIndex][Index], Name) << Index;
		}
		EXPECT_TRUE(Entries.insert(Name.GetEntryId()).second);
		EXPECT_EQ(Printed(Name), ToUtf16("Concurrent" + std::to_string(Index) + "_" + std::to_string(Index % 7)));
	}
}

// Finding a stored name takes no lock: readers probe the shards' published tables while a writer
// adds names fast enough to grow them. A name the writer has announced must be found by every
// reader with its id and whole text (any spelling of it), and a name never added must never be.
TEST(InternedNameConcurrency, FindersSeeEveryAnnouncedNameWhileShardsGrow)
{
	constexpr int32 NumReaders = 4;
	std::vector<std::u16string> Texts;
	// Texts of their own in every run of the test, so that each run adds them afresh.
	static int32 Run = 0;
	const std::string Prefix = "GrowingLookup" + std::to_string(Run++) + "x";
	const std::u16string First = u"GrowingLookupSeed";
	const int32 Shard = FInternedNamePool::ShardOf(First.c_str(), static_cast<int32>(First.size()));
	// All in one shard, enough to double it at least once (from its first size, three times).
	const FNameShardStats Before = FInternedNamePool::GetShardStats(Shard);
	const int32 NumTexts = std::max<int32>(1500, static_cast<int32>(Before.Capacity - Before.UsedSlots) + 64);
	for (int32 Counter = 0; static_cast<int32>(Texts.size()) < NumTexts; ++Counter)
	{
		// Every fifth candidate holds a unit above 127, so wide entries are published too.
		const std::u16string Text = ToUtf16(Prefix + std::to_string(Counter)) + (Counter % 5 == 0 ? u"\u00e9" : u"");
		if (FInternedNamePool::ShardOf(Text.c_str(), static_cast<int32>(Text.size())) == Shard)
		{
			Texts.push_back(Text);
		}
	}
	auto TextOf = [&Texts](int32 Index) { return Texts[Index]; };
	std::vector<FInternedName> Added(NumTexts);
	std::atomic<int32> Announced{0};
	std::atomic<bool> bFailed{false};

	std::vector<std::thread> Readers;
	for (int32 ReaderIndex = 0; ReaderIndex < NumReaders; ++ReaderIndex)
	{
		Readers.emplace_back([&, ReaderIndex] {
			int32 Step = ReaderIndex;
			for (int32 Seen = 0; Seen < NumTexts; Seen = Announced.load(std::memory_order_acquire))
			{
				if (Seen == 0)
				{
					continue;
				}
				const int32 Index = (Step * 7919) % Seen;
				++Step;
				std::u16string Text = TextOf(Index);
				// Another spelling of the same text finds the same entry.
				Text[0] = u'g';
				const FInternedName Found = FInternedName::FromWide(Text.c_str(), EInternMode::FindOnly);
				if (Found != Added[Index] || Printed(Found) != TextOf(Index))
				{
					bFailed.store(true);
				}
				const std::u16string Absent = ToUtf16("NeverAddedLookup" + std::to_string(Step));
				if (!FInternedName::FromWide(Absent.c_str(), EInternMode::FindOnly).IsNone())
				{
					bFailed.store(true);
				}
			}
		});
	}
	for (int32 Index = 0; Index < NumTexts; ++Index)
	{
		Added[Index] = FInternedName::FromWide(TextOf(Index).c_str());
		// Release: a reader that sees the count sees the names written before it.
		Announced.store(Index + 1, std::memory_order_release);
	}
	for (std::thread& Reader : Readers)
	{
		Reader.join();
	}
	EXPECT_FALSE(bFailed.load());
	EXPECT_GT(FInternedNamePool::GetShardStats(Shard).Capacity, Before.Capacity);
	for (int32 Index = 0; Index < NumTexts; ++Index)
	{
		EXPECT_EQ(FInternedName::FromWide(TextOf(Index).c_str(), EInternMode::FindOnly), Added[Index]);
	}
}
