// Localisable text at speed, each against a named anchor in the same run, as ratios:
// - FText::Format of "{0} of {1}" with two integers and of a plural pattern, against snprintf and
//   fmt::format writing the same text;
// - a MakeLocalized call that finds its text already registered, against a find in a
//   std::unordered_map keyed by the same namespace and key;
// - an int64 with grouping and a double with three decimals through the culture's decimal rules,
//   against snprintf plus a grouping loop and snprintf("%.3f").
#include "BenchRatioReporter.h"
#include "Internationalization/Culture.h"
#include "Internationalization/FastDecimalFormat.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextFormatter.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <unordered_map>

namespace
{
const FTextFormat& OfPattern()
{
	// The pattern is built on the first call and kept, so later iterations pay for formatting and
	// not for building it again.
	static const FTextFormat Pattern = FTextFormat::FromString(FString(u"{0} of {1}"));
	return Pattern;
}

const FTextFormat& PluralPattern()
{
	// Argument 0 is used twice, once as the number and once to choose the word. Where the
	// culture's rules put 1 in the form "one", 1 gives "1 item" and 2 gives "2 items".
	static const FTextFormat Pattern = FTextFormat::FromString(FString(u"{0} {0}|plural(one=item,other=items)"));
	return Pattern;
}

void BM_TextFormat_TwoIntegers(benchmark::State& State)
{
	int64 Value = 0;
	for (auto _ : State)
	{
		const FText Text = FText::Format(OfPattern(), {FFormatArgumentValue(Value), FFormatArgumentValue(int64{1000})});
		benchmark::DoNotOptimize(Text.ToString().Len());
		// The mask makes the value run from 0 to 1023 and start again (1024 & 1023 is 0), so the
		// text changes each time but stays between one and four digits. The two anchors below step
		// the same way, to format the same numbers.
		Value = (Value + 1) & 1023;
	}
}
BENCHMARK(BM_TextFormat_TwoIntegers);

void BM_Anchor_SnprintfTwoIntegers(benchmark::State& State)
{
	long long Value = 0;
	// The stack buffer is reused, so this anchor builds no string object, unlike the fmt one,
	// which returns a new std::string each time.
	char Buffer[64];
	for (auto _ : State)
	{
		const int Length = std::snprintf(Buffer, sizeof(Buffer), "%lld of %lld", Value, 1000LL);
		benchmark::DoNotOptimize(Length);
		benchmark::DoNotOptimize(Buffer);
		Value = (Value + 1) & 1023;
	}
}
BENCHMARK(BM_Anchor_SnprintfTwoIntegers);

void BM_Anchor_FmtTwoIntegers(benchmark::State& State)
{
	long long Value = 0;
	for (auto _ : State)
	{
		const std::string Text = fmt::format("{} of {}", Value, 1000LL);
		benchmark::DoNotOptimize(Text.data());
		Value = (Value + 1) & 1023;
	}
}
BENCHMARK(BM_Anchor_FmtTwoIntegers);

void BM_TextFormat_Plural(benchmark::State& State)
{
	int64 Value = 0;
	for (auto _ : State)
	{
		const FText Text = FText::Format(PluralPattern(), {FFormatArgumentValue(Value)});
		benchmark::DoNotOptimize(Text.ToString().Len());
		// The values cycle through 0, 1, 2 and 3, so one iteration in four has the value 1. Both
		// plural anchors use the same cycle and so take their singular branch equally often.
		Value = (Value + 1) & 3;
	}
}
BENCHMARK(BM_TextFormat_Plural);

void BM_Anchor_SnprintfPlural(benchmark::State& State)
{
	long long Value = 0;
	char Buffer[64];
	for (auto _ : State)
	{
		const int Length = std::snprintf(Buffer, sizeof(Buffer), "%lld %s", Value, Value == 1 ? "item" : "items");
		benchmark::DoNotOptimize(Length);
		benchmark::DoNotOptimize(Buffer);
		Value = (Value + 1) & 3;
	}
}
BENCHMARK(BM_Anchor_SnprintfPlural);

void BM_Anchor_FmtPlural(benchmark::State& State)
{
	long long Value = 0;
	for (auto _ : State)
	{
		const std::string Text = fmt::format("{} {}", Value, Value == 1 ? "item" : "items");
		benchmark::DoNotOptimize(Text.data());
		Value = (Value + 1) & 3;
	}
}
BENCHMARK(BM_Anchor_FmtPlural);

void BM_MakeLocalized_Hit(benchmark::State& State)
{
	// Made before the loop so that the text is already registered when timing starts, and held
	// until after it so that the entry keeps an owner throughout.
	const FText First = FText::MakeLocalized(u"Play again", u"Menu", u"PlayAgain");
	for (auto _ : State)
	{
		const FText Again = FText::MakeLocalized(u"Play again", u"Menu", u"PlayAgain");
		benchmark::DoNotOptimize(Again.GetData().Get());
	}
	benchmark::DoNotOptimize(First.GetData().Get());
}
BENCHMARK(BM_MakeLocalized_Hit);

void BM_Anchor_UnorderedMapFind(benchmark::State& State)
{
	std::unordered_map<std::u16string, std::u16string> Table;
	for (int Index = 0; Index < 1000; ++Index)
	{
		// The letter is the index modulo 26 and the number of x's its quotient plus one, so no two
		// keys are equal: 0 gives "Menu/KeyAx" and 27 gives "Menu/KeyBxx". With the key added
		// below, the table holds 1001 entries.
		Table.emplace(u"Menu/Key" + std::u16string(1, static_cast<char16_t>(u'A' + Index % 26)) + std::u16string(Index / 26 + 1, u'x'), u"text");
	}
	Table.emplace(u"Menu/PlayAgain", u"Play again");
	for (auto _ : State)
	{
		// The namespace and key are joined as the subject takes them apart, from two C strings.
		const std::u16string Key = std::u16string(u"Menu") + u'/' + u"PlayAgain";
		const auto Found = Table.find(Key);
		// Found can be dereferenced without a check against end(), because this key was added
		// before the loop.
		benchmark::DoNotOptimize(&Found->second);
	}
}
BENCHMARK(BM_Anchor_UnorderedMapFind);

const FDecimalNumberFormattingRules& Rules()
{
	// The invariant culture keeps the separators independent of the machine's locale. The callers
	// ask for the rules inside their loops, so this lookup is part of the measured time.
	return FCultureRegistry::Get()->GetInvariantCulture()->GetDecimalNumberFormattingRules();
}

void BM_Number_Int64Grouped(benchmark::State& State)
{
	// Thirteen digits, so the grouped text has four separators: 1,234,567,890,123.
	int64 Value = 1234567890123;
	FString Out;
	for (auto _ : State)
	{
		Out.GetCharArray().Reset(); // kept capacity: no block per iteration, as the anchor
		FastDecimalFormat::NumberToString(Value, Rules(), FNumberFormatOptions::DefaultWithGrouping(), Out);
		benchmark::DoNotOptimize(*Out);
		Value += 7;
	}
}
BENCHMARK(BM_Number_Int64Grouped);

void BM_Anchor_SnprintfGrouped(benchmark::State& State)
{
	long long Value = 1234567890123;
	char Digits[32];
	// The longest positive value has 19 digits, which with 6 commas and the terminator takes 26
	// characters.
	char Grouped[48];
	for (auto _ : State)
	{
		const int Length = std::snprintf(Digits, sizeof(Digits), "%lld", Value);
		int Written = 0;
		for (int Index = 0; Index < Length; ++Index)
		{
			// A comma goes before a digit when the digits left, this one included, are a multiple
			// of three. With 13 digits the first falls at index 1, where 12 are left. The test on
			// Index stops a leading comma for lengths such as 6. A minus sign would count as a
			// digit, but the value starts positive and only grows.
			if (Index > 0 && (Length - Index) % 3 == 0)
			{
				Grouped[Written++] = ',';
			}
			Grouped[Written++] = Digits[Index];
		}
		// Length leaves out the terminator, so the loop has not copied it.
		Grouped[Written] = '\0';
		benchmark::DoNotOptimize(Grouped);
		Value += 7;
	}
}
BENCHMARK(BM_Anchor_SnprintfGrouped);

void BM_Number_Double(benchmark::State& State)
{
	double Value = 3.14159;
	FString Out;
	for (auto _ : State)
	{
		Out.GetCharArray().Reset(); // kept capacity: no block per iteration, as the anchor
		FastDecimalFormat::NumberToString(Value, Rules(), FNumberFormatOptions::DefaultNoGrouping(), Out);
		benchmark::DoNotOptimize(*Out);
		// The step is one unit of the third decimal, so the printed digits keep changing; the
		// anchor takes the same steps.
		Value += 0.001;
	}
}
BENCHMARK(BM_Number_Double);

void BM_Anchor_SnprintfDouble(benchmark::State& State)
{
	double Value = 3.14159;
	char Buffer[64];
	for (auto _ : State)
	{
		// Rounded to three decimals, the first value prints as 3.142.
		const int Length = std::snprintf(Buffer, sizeof(Buffer), "%.3f", Value);
		benchmark::DoNotOptimize(Length);
		benchmark::DoNotOptimize(Buffer);
		Value += 0.001;
	}
}
BENCHMARK(BM_Anchor_SnprintfDouble);
} // namespace

int main(int argc, char** argv)
{
	// Each pair names the subject first and its anchor second, and a subject with two anchors has
	// a row for each. The names are those BENCHMARK registers from the function names, so renaming
	// a function means changing its rows here.
	return RunBenchmarksWithRatios(argc, argv,
								   {{"BM_TextFormat_TwoIntegers", "BM_Anchor_SnprintfTwoIntegers", ""},
									{"BM_TextFormat_TwoIntegers", "BM_Anchor_FmtTwoIntegers", ""},
									{"BM_TextFormat_Plural", "BM_Anchor_SnprintfPlural", ""},
									{"BM_TextFormat_Plural", "BM_Anchor_FmtPlural", ""},
									{"BM_MakeLocalized_Hit", "BM_Anchor_UnorderedMapFind", ""},
									{"BM_Number_Int64Grouped", "BM_Anchor_SnprintfGrouped", ""},
									{"BM_Number_Double", "BM_Anchor_SnprintfDouble", ""}});
}
