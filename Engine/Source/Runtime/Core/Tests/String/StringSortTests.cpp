#include "String/FString.h"
#include "String/GenericWidePlatformString.h"
#include "String/StringSort.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
bool LessCaseless(const FString& A, const FString& B)
{
	return FGenericWidePlatformString::CompareIgnoreCase(*A, *B) < 0;
}

// An adversary that decides the order of the strings while the sort asks: every string starts as
// "gas" (greater than everything decided) and is frozen to the next smallest value only when the
// sort compares two gas strings. Against any quicksort that picks its pivot with a few comparisons
// this forces quadratic work, so only a sort that falls back to a heap sort stays near n log n.
struct FAdversary
{
	explicit FAdversary(int32 Count)
		: Values(static_cast<SIZE_T>(Count), Count)
		, Gas(Count)
	{
	}

	bool Less(const FString& A, const FString& B)
	{
		++Comparisons;
		const int32 X = FGenericWidePlatformString::ToInt32(*A);
		const int32 Y = FGenericWidePlatformString::ToInt32(*B);
		if (Values[X] == Gas && Values[Y] == Gas)
		{
			Values[X == Candidate ? X : Y] = NextSolid++;
		}
		if (Values[X] == Gas)
		{
			Candidate = X;
		}
		else if (Values[Y] == Gas)
		{
			Candidate = Y;
		}
		return Values[X] < Values[Y];
	}

	std::vector<int32> Values;
	int32 Gas;
	int32 NextSolid = 0;
	int32 Candidate = -1;
	int64 Comparisons = 0;
};
} // namespace

TEST(StringSort, SortCaselessOrdersIgnoringAsciiCase)
{
	TArray<FString> Array;
	for (const char16_t* Item : {u"b", u"A", u"c"})
	{
		Array.Add(FString(Item));
	}
	Array.SortCaseless();
	ASSERT_EQ(Array.Num(), 3);
	EXPECT_EQ(Text(Array[0]), u"A");
	EXPECT_EQ(Text(Array[1]), u"b");
	EXPECT_EQ(Text(Array[2]), u"c");

	TArray<FString> Empty;
	Empty.SortCaseless();
	EXPECT_EQ(Empty.Num(), 0);
}

TEST(StringSort, SortsEveryShapeOfInputLikeTheStandardSort)
{
	std::mt19937 Random(12345);
	const std::u16string Alphabet = u"abcABC_\u00E9";
	const auto RandomText = [&](int32 MaxLength)
	{
		std::u16string Result;
		const int32 Length = static_cast<int32>(Random() % static_cast<uint32>(MaxLength + 1));
		for (int32 Index = 0; Index < Length; ++Index)
		{
			Result += Alphabet[Random() % Alphabet.size()];
		}
		return Result;
	};

	struct FShape
	{
		const char* Name;
		std::vector<std::u16string> Items;
	};
	std::vector<FShape> Shapes;
	for (const int32 Count : {0, 1, 2, 8, 9, 17, 100, 1000})
	{
		FShape Short{"short random texts", {}};
		FShape Long{"long random texts", {}};
		FShape Sorted{"sorted", {}};
		FShape Reversed{"reversed", {}};
		FShape Equal{"all equal", {}};
		FShape OrganPipe{"organ pipe", {}};
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Short.Items.push_back(RandomText(2));
			Long.Items.push_back(RandomText(12));
			char16_t Digits[16];
			for (int32 Pos = 0, Value = Index; Pos < 6; ++Pos, Value /= 10)
			{
				Digits[5 - Pos] = static_cast<char16_t>(u'0' + Value % 10);
			}
			Sorted.Items.emplace_back(Digits, 6);
			Equal.Items.push_back(u"same");
			OrganPipe.Items.push_back(Sorted.Items[static_cast<SIZE_T>(std::min(Index, Count - 1 - Index))]);
		}
		Reversed.Items.assign(Sorted.Items.rbegin(), Sorted.Items.rend());
		for (FShape* Shape : {&Short, &Long, &Sorted, &Reversed, &Equal, &OrganPipe})
		{
			Shapes.push_back(std::move(*Shape));
		}
	}

	for (const FShape& Shape : Shapes)
	{
		TArray<FString> Array;
		for (const std::u16string& Item : Shape.Items)
		{
			Array.Add(FString(Item.c_str(), static_cast<int32>(Item.size())));
		}
		SortStringArray(Array.GetData(), Array.Num(), &LessCaseless);

		std::vector<FString> Expected;
		for (const std::u16string& Item : Shape.Items)
		{
			Expected.emplace_back(Item.c_str(), static_cast<int32>(Item.size()));
		}
		std::sort(Expected.begin(), Expected.end(), &LessCaseless);

		ASSERT_EQ(Array.Num(), static_cast<int32>(Expected.size())) << Shape.Name;
		for (int32 Index = 0; Index < Array.Num(); ++Index)
		{
			// Equal strings may come in any order, so compare the sort keys, then the multiset below.
			EXPECT_EQ(FGenericWidePlatformString::CompareIgnoreCase(*Array[Index], *Expected[static_cast<SIZE_T>(Index)]), 0)
				<< Shape.Name << " " << Shape.Items.size() << " at " << Index;
		}
		std::vector<std::u16string> SortedItems;
		for (const FString& Item : Array)
		{
			SortedItems.push_back(Text(Item));
		}
		std::vector<std::u16string> Original = Shape.Items;
		std::sort(SortedItems.begin(), SortedItems.end());
		std::sort(Original.begin(), Original.end());
		EXPECT_EQ(SortedItems, Original) << Shape.Name << " lost or duplicated a string";
	}
}

TEST(StringSort, AnAdversarialOrderCannotMakeTheSortQuadratic)
{
	constexpr int32 Count = 4000;
	TArray<FString> Array;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Array.Add(FString::Printf(u"%d", Index));
	}
	FAdversary Adversary(Count);
	SortStringArray(Array.GetData(), Array.Num(), [&Adversary](const FString& A, const FString& B) { return Adversary.Less(A, B); });

	for (int32 Index = 1; Index < Count; ++Index)
	{
		const int32 Previous = FGenericWidePlatformString::ToInt32(*Array[Index - 1]);
		const int32 Current = FGenericWidePlatformString::ToInt32(*Array[Index]);
		ASSERT_LE(Adversary.Values[static_cast<SIZE_T>(Previous)], Adversary.Values[static_cast<SIZE_T>(Current)]) << Index;
	}
	// A quicksort without the depth limit needs well over a million comparisons here.
	const double NLogN = Count * std::log2(static_cast<double>(Count));
	EXPECT_LT(static_cast<double>(Adversary.Comparisons), 6 * NLogN);
}
