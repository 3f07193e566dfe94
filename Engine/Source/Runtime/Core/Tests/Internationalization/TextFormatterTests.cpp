/*
 * Checks how FText::Format fills ordered patterns, what the formatted text remembers, and how a
 * pattern follows changes of the text it was made from. MakeLocalized is the lever for those
 * changes: calling it again with the same key and another source changes the string shared by that
 * key's texts, including ones already inside patterns and arguments. That state outlives a test,
 * so each test that changes a source uses keys of its own. Warnings are read through
 * FCapturedLogLines, which has to exist before the call that logs.
 */
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"

#include "Serialization/MemoryWriter.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::u16string FormattedUnits(const FString& String)
{
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}

std::u16string FormattedShown(const FText& Text)
{
	return FormattedUnits(Text.ToString());
}

// Stops before the argument's name, which differs from row to row.
const char* const FallbackWarning = "LogTextFormatter: Warning: Failed to parse argument";

// Each row: a pattern, its ordered arguments, the result and whether the position fallback warns.
TEST(TextFormat, OrderedPatterns)
{
	const FText Word = FText::FromString(FString(u"x"));
	const struct
	{
		// A backtick escapes a brace, a bar or another backtick; before any other unit, like the x
		// here, it stays. A name that is no number takes the argument at its position and warns,
		// even when there is none to take. {00} reads as 0, but { 0} with its space is a name and
		// falls back. A number without an argument is echoed with no warning.
		const char16_t* Pattern;
		std::vector<FFormatArgumentValue> Arguments;
		// Numbers come out grouped and rounded: -0.0005 rounds to zero but keeps its sign, giving
		// -0.
		const char16_t* Expected;
		bool bWarns;
	} Cases[] = {
		{u"{0} and {1}", {FFormatArgumentValue(int64{5}), FFormatArgumentValue(Word)}, u"5 and x", false},
		{u"{1}", {FFormatArgumentValue(int64{5})}, u"{1}", false},
		{u"{Name}", {}, u"{Name}", true},
		{u"{Name}", {FFormatArgumentValue(Word)}, u"x", true},
		{u"`{0`}", {FFormatArgumentValue(int64{5})}, u"{0}", false},
		{u"``{0}`|`x", {FFormatArgumentValue(int64{5})}, u"`5|`x", false},
		{u"{} and {abc", {FFormatArgumentValue(int64{5})}, u"{} and {abc", false},
		{u"a|b }", {}, u"a|b }", false},
		{u"{0}|upper(x)", {FFormatArgumentValue(Word)}, u"x|upper(x)", false},
		{u"{00}", {FFormatArgumentValue(int64{7})}, u"7", false},
		{u"{ 0}", {FFormatArgumentValue(int64{7})}, u"7", true},
		{u"[{0}]", {FFormatArgumentValue(ETextGender::Feminine)}, u"[]", false},
		{u"{0} {1} {2} {3}",
		 {FFormatArgumentValue(int64{-1234567}), FFormatArgumentValue(uint64{1000}), FFormatArgumentValue(2.5f),
		  FFormatArgumentValue(-0.0005)},
		 u"-1,234,567 1,000 2.5 -0", false},
		// Digits beyond int32 name no argument: echoed, neither wrapped nor taken by position.
		{u"{4294967296}", {FFormatArgumentValue(int64{1})}, u"{4294967296}", false},
		{u"{2147483647}", {FFormatArgumentValue(int64{1})}, u"{2147483647}", false},
		{u"", {}, u"", false},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Pattern, Case.Pattern + std::char_traits<char16_t>::length(Case.Pattern)));
		// The row is const and Format is given the array by move, so each row fills a fresh one.
		TArray<FFormatArgumentValue> Arguments;
		for (const FFormatArgumentValue& Argument : Case.Arguments)
		{
			Arguments.Add(Argument);
		}
		// A new capture for each row keeps an earlier row's warning from counting for this one.
		FCapturedLogLines Log;
		const FText Result = FText::Format(FTextFormat::FromString(FString(Case.Pattern)), std::move(Arguments));
		EXPECT_EQ(FormattedShown(Result), Case.Expected);
		EXPECT_EQ(Log.HasLineStartingWith(FallbackWarning), Case.bWarns) << Log.Text();
	}
}

TEST(TextFormat, FallbackWarningNamesArgumentPositionAndPattern)
{
	// Name is the second placeholder, so its fallback position is 1. Only argument 0 exists, and
	// the warning is logged all the same.
	FCapturedLogLines Log;
	(void)FText::Format(FTextFormat::FromString(FString(u"{0}{Name}")), {FFormatArgumentValue(int64{1})});
	EXPECT_TRUE(Log.Contains("LogTextFormatter: Warning: Failed to parse argument \"Name\" as a number (using \"1\" as a "
							 "fallback). Please check your format string for errors: \"{0}{Name}\"."))
		<< Log.Text();
}

TEST(TextFormat, FormattedTextKeepsPatternAndArguments)
{
	const FText Argument = FText::MakeLocalized(u"old", u"TextFormatTests", u"Argument");
	const FTextFormat Pattern = FTextFormat::FromText(FText::MakeLocalized(u"{0}!", u"TextFormatTests", u"Pattern"));
	const FText Formatted = FText::Format(Pattern, {FFormatArgumentValue(Argument)});
	EXPECT_EQ(Formatted.GetFlags(), FText::FlagTransient);
	EXPECT_EQ(FormattedShown(Formatted), u"old!");
	EXPECT_EQ(Formatted.GetData()->GetHistory().GetType(), ETextHistoryType::OrderedFormat);

	// The argument's key takes another source: a rebuild of the history shows it.
	(void)FText::MakeLocalized(u"new", u"TextFormatTests", u"Argument");
	// The localized build reads the argument's current string, while the invariant build below
	// uses the source the argument was made with.
	EXPECT_EQ(FormattedUnits(Formatted.GetData()->GetHistory().BuildLocalizedDisplayString()), u"new!");
	EXPECT_EQ(FormattedUnits(Formatted.GetData()->GetHistory().BuildInvariantDisplayString()), u"old!");

	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	EXPECT_TRUE(FText::IdenticalTo(Formatted, FText::Format(Pattern, {FFormatArgumentValue(Argument)}), Histories));
	// Without comparing histories, two separate results are not identical, although pattern,
	// argument and string agree.
	EXPECT_FALSE(FText::IdenticalTo(Formatted, FText::Format(Pattern, {FFormatArgumentValue(Argument)}),
									ETextIdenticalModeFlags::None));
	EXPECT_FALSE(FText::IdenticalTo(Formatted, FText::Format(Pattern, {FFormatArgumentValue(int64{1})}), Histories));
	// String patterns are identical only by their strings.
	const FText FromString = FText::Format(FTextFormat::FromString(FString(u"{0}")), {FFormatArgumentValue(int64{1})});
	const FText Again = FText::Format(FTextFormat::FromString(FString(u"{0}")), {FFormatArgumentValue(int64{1})});
	EXPECT_FALSE(FText::IdenticalTo(FromString, Again, Histories));
	EXPECT_TRUE(FText::IdenticalTo(FromString, Again, Histories | ETextIdenticalModeFlags::CompareInvariantStrings));

}

TEST(TextFormat, TextPatternRecompilesWhenItsStringChanges)
{
	// The pattern object is const and never reassigned below; it picks up each new source by
	// itself when it is next used.
	const FTextFormat Pattern = FTextFormat::FromText(FText::MakeLocalized(u"<{0}>", u"TextFormatTests", u"Changing"));
	EXPECT_EQ(Pattern.GetState(), ETextFormatPatternState::HasArguments);
	EXPECT_EQ(FormattedShown(FText::Format(Pattern, {FFormatArgumentValue(int64{1})})), u"<1>");
	(void)FText::MakeLocalized(u"plain now", u"TextFormatTests", u"Changing");
	EXPECT_EQ(FormattedShown(FText::Format(Pattern, {FFormatArgumentValue(int64{1})})), u"plain now");
	EXPECT_EQ(Pattern.GetState(), ETextFormatPatternState::Plain);
	EXPECT_EQ(FormattedUnits(Pattern.GetSourceString()), u"plain now");
	(void)FText::MakeLocalized(u"[{0}]", u"TextFormatTests", u"Changing");
	TArray<FString> Names;
	// No Format call comes between the change and this one, so GetArgumentNames itself has to
	// notice the new source.
	Pattern.GetArgumentNames(Names);
	ASSERT_EQ(Names.Num(), 1);
	EXPECT_EQ(FormattedUnits(Names[0]), u"0");
}

TEST(TextFormat, ArgumentNamesAndValidation)
{
	TArray<FString> Names;
	// The second {a} adds nothing, the escaped {c} is plain text, and A differs from a by case.
	FTextFormat::FromString(FString(u"{a}{b}{a}`{c`} {A}")).GetArgumentNames(Names);
	ASSERT_EQ(Names.Num(), 3);
	EXPECT_EQ(FormattedUnits(Names[0]), u"a");
	EXPECT_EQ(FormattedUnits(Names[1]), u"b");
	EXPECT_EQ(FormattedUnits(Names[2]), u"A");
	TArray<FString> Plain;
	FTextFormat::FromString(FString(u"no arguments")).GetArgumentNames(Plain);
	EXPECT_EQ(Plain.Num(), 0);

	TArray<FString> Errors;
	EXPECT_TRUE(FTextFormat::FromString(FString(u"{0}")).Validate(nullptr, Errors));
	EXPECT_TRUE(FTextFormat::MakeEmpty().Validate(nullptr, Errors));
	// Both calls above shared this array, so neither of them added a message.
	EXPECT_EQ(Errors.Num(), 0);
	EXPECT_TRUE(FTextFormat::MakeEmpty().IsValid());
	// An estimate, not the exact length: the number 1 prints one unit but is given 20. A text
	// gives its own length, and a gender, which prints nothing, gives 0.
	EXPECT_EQ(EstimateArgumentLength(FFormatArgumentValue(int64{1})), 20);
	EXPECT_EQ(EstimateArgumentLength(FFormatArgumentValue(FText::FromString(FString(u"four")))), 4);
	EXPECT_EQ(EstimateArgumentLength(FFormatArgumentValue(ETextGender::Neuter)), 0);
}

// One text pattern with a modifier shared by eight threads, each formatting its own arguments.
TEST(TextFormatConcurrency, ThreadsShareOnePattern)
{
	const FTextFormat Pattern =
		FTextFormat::FromText(FText::MakeLocalized(u"{0}|plural(one=one,other={0})-{1}", u"TextFormatTests", u"Shared"));
	// Threads only count mismatches; the single check runs after they have ended.
	std::atomic<int32> Wrong{0};
	std::vector<std::thread> Threads;
	for (int32 Index = 0; Index < 8; ++Index)
	{
		// Index is captured by value because the loop changes it while threads run. Pattern and
		// Wrong are captured by reference and outlive the threads, which are joined before the
		// test returns.
		Threads.emplace_back([Index, &Pattern, &Wrong]
		{
			const FText Mine = FText::FromString(FString::Printf(u"t%d", Index));
			// Rounds stay below 1000 on purpose of the comparison: from there on the formatted
			// number has a group separator and no longer matches %d.
			for (int32 Round = 0; Round < 200; ++Round)
			{
				const FText Result = FText::Format(Pattern, {FFormatArgumentValue(int64{Round}), FFormatArgumentValue(Mine)});
				// Round 1 takes the variant one, giving one-t3 in thread 3; round 2 takes other,
				// which repeats the number, giving 2-t3.
				const FString Expected =
					Round == 1 ? FString::Printf(u"one-t%d", Index) : FString::Printf(u"%d-t%d", Round, Index);
				if (!(Result.ToString() == Expected))
				{
					++Wrong;
				}
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		// A std::thread destroyed while still joinable ends the process, and Wrong is final only
		// after the last join.
		Thread.join();
	}
	EXPECT_EQ(Wrong.load(), 0);
}
} // namespace
