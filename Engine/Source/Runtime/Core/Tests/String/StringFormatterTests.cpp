/*
 * Checks ordered formatting, where {n} in a pattern is replaced by the text of argument n, and the
 * token lexer on its own. Patterns and results are converted from and to char strings, so the
 * tables stay readable. A placeholder without a valid index stays as written, while a bad escape
 * undoes every replacement. The lexer tests build a small definition set and then drive a stream
 * cursor directly.
 */
#include "String/StringFormatter.h"
#include "String/TokenLexer.h"

#include "ScopedAllocationCounter.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
struct FWord
{
	static constexpr FLexTypeId TypeId{1, 2};
	int32 Length;
};

std::string FormatToUtf8(const char* Pattern, const TArray<FOrderedFormatArg>& Args)
{
	const FString Wide = FStringOf(Pattern);
	return Utf8Of(FStringFormatter::Format(*Wide, Args));
}

TArray<FOrderedFormatArg> Ints(std::initializer_list<int64> Values)
{
	TArray<FOrderedFormatArg> Args;
	for (int64 Value : Values)
	{
		Args.Add(FOrderedFormatArg(Value));
	}
	return Args;
}

struct FPatternCase
{
	const char* Pattern;
	const char* Expected;
};

// Arguments for every row: 1, 2, 3.
TEST(StringFormatter, PatternsWithThreeIntegerArguments)
{
	// White space around an index is ignored, and {3} is the first index out of range here. A
	// backquote escapes an opening brace or another backquote, but not a closing brace. In "{{0}}"
	// the outer braces are plain text around the replaced {0}.
	const FPatternCase Cases[] = {
		{"{0} + {1} = {2}", "1 + 2 = 3"},
		{"{2}{1}{0}{0}", "3211"},
		{"{ 0 }", "1"},
		{"{\t1  }!", "2!"},
		{"`{0}", "{0}"},
		{"``", "`"},
		{"````{1}", "``2"},
		{"a`{b", "a{b"},
		{"{x}", "{x}"},
		{"{-1}", "{-1}"},
		{"{", "{"},
		{"a{", "a{"},
		{"{0", "{0"},
		{"{}", "{}"},
		{"{ }", "{ }"},
		{"{0 1}", "{0 1}"},
		{"{9}", "{9}"},
		{"{3}", "{3}"},
		{"{{0}}", "{1}"},
		{"}", "}"},
		{"{4294967296}", "1"},  // wraps to 0
		{"{4294967298}", "3"},  // wraps to 2
		{"{2147483648}", "{2147483648}"}, // wraps negative: out of range
		{"{00002}", "3"},
		{"no braces", "no braces"},
		{"", ""},
		// A bad escape anywhere, or a backquote at the end, returns the pattern unchanged.
		{"{0} `x {1}", "{0} `x {1}"},
		{"{0} `}", "{0} `}"},
		{"{0}`", "{0}`"},
		{"`", "`"},
	};
	// Each value is one more than its index, so mixing up the two gives a wrong digit.
	const TArray<FOrderedFormatArg> Args = Ints({1, 2, 3});
	for (const FPatternCase& Case : Cases)
	{
		EXPECT_EQ(FormatToUtf8(Case.Pattern, Args), Case.Expected) << "pattern " << Case.Pattern;
	}
}

struct FKindCase
{
	const char* Name;
	FOrderedFormatArg Arg;
	const char* Expected;
};

TEST(StringFormatter, EachArgumentKindAppendsItsText)
{
	static const TCHAR WideText[] = QNV_TEXT("wide \u00e9");
	FOrderedFormatArg UnknownKind(int64(5));
	// The integer 5 now sits behind a kind the formatter does not know; it must append nothing
	// rather than 5.
	UnknownKind.Kind = 7;
	FOrderedFormatArg NullWide(static_cast<const TCHAR*>(nullptr));
	// The smallest int64 is written as a subtraction because its magnitude does not fit a signed
	// literal. Braces inside a string argument are not expanded again: "text {0}" comes out as it
	// went in.
	const FKindCase Cases[] = {
		{"signed", FOrderedFormatArg(int64(-9223372036854775807 - 1)), "-9223372036854775808"},
		{"signed zero", FOrderedFormatArg(int32(0)), "0"},
		{"unsigned", FOrderedFormatArg(uint64(18446744073709551615ull)), "18446744073709551615"},
		{"double", FOrderedFormatArg(1.5), "1.500000"},
		{"double negative", FOrderedFormatArg(-0.125), "-0.125000"},
		{"double large", FOrderedFormatArg(1e20), "100000000000000000000.000000"},
		{"double infinity", FOrderedFormatArg(HUGE_VAL), "inf"},
		{"string", FOrderedFormatArg(FStringOf("text {0}")), "text {0}"},
		{"empty string", FOrderedFormatArg(FString()), ""},
		{"wide text", FOrderedFormatArg(WideText), "wide \xc3\xa9"},
		{"null wide text", NullWide, ""},
		{"unknown kind", UnknownKind, ""},
	};
	for (const FKindCase& Case : Cases)
	{
		TArray<FOrderedFormatArg> Args;
		Args.Add(Case.Arg);
		// The brackets show that an empty argument text still replaces its placeholder: "[{0}]"
		// becomes "[]".
		EXPECT_EQ(FormatToUtf8("[{0}]", Args), std::string("[") + Case.Expected + "]") << Case.Name;
	}
}

TEST(StringFormatter, DoubleMatchesTheCLibrary)
{
	const double Values[] = {0.0, 1.0 / 3.0, 2.5e-7, 123456789.987654321, -42.125, 1.7976931348623157e308};
	for (double Value : Values)
	{
		// The largest double takes 309 digits, a point and 6 decimals, so 316 characters and a
		// terminator must fit.
		char Expected[512];
		std::snprintf(Expected, sizeof(Expected), "%f", Value);
		TArray<FOrderedFormatArg> Args;
		Args.Add(FOrderedFormatArg(Value));
		EXPECT_EQ(FormatToUtf8("{0}", Args), Expected);
	}
}

TEST(StringFormatter, NullPatternAndNoArgumentsAreSafe)
{
	const TArray<FOrderedFormatArg> None;
	EXPECT_TRUE(FStringFormatter::Format(nullptr, None).IsEmpty());
	EXPECT_EQ(FormatToUtf8("{0} and {1}", None), "{0} and {1}");
}

TEST(StringFormatter, CopiesKeepOnlyWhatTheKindUses)
{
	FOrderedFormatArg Source(FStringOf("kept"));
	const FOrderedFormatArg Copy(Source);
	EXPECT_EQ(Copy.Kind, 3);
	EXPECT_EQ(Utf8Of(Copy.StringValue), "kept");

	FOrderedFormatArg Number(int64(77));
	// An integer argument does not use this text, so assignment must not carry it over, and must
	// also clear the "old" text in the target.
	Number.StringValue = FStringOf("ignored");
	FOrderedFormatArg Assigned(FStringOf("old"));
	Assigned = Number;
	EXPECT_EQ(Assigned.IntValue, 77);
	EXPECT_TRUE(Assigned.StringValue.IsEmpty());

	const FOrderedFormatArg Raw[] = {FOrderedFormatArg(int64(1)), FOrderedFormatArg(FStringOf("two"))};
	const TArray<FOrderedFormatArg> Built = MakeOrderedFormatArgs(Raw, 2);
	ASSERT_EQ(Built.Num(), 2);
	EXPECT_EQ(FormatToUtf8("{0}-{1}", Built), "1-two");
	EXPECT_EQ(MakeOrderedFormatArgs(nullptr, 3).Num(), 0);
}

TEST(StringFormatter, ShortArgumentsCostOneAllocation)
{
	const TArray<FOrderedFormatArg> Args = Ints({12, 345, 6789, -1});
	const FString Pattern = FStringOf("Player {0} joined room {1} in region {2} (retry {3})");
	(void)FStringFormatter::Format(*Pattern, Args); // whatever a first call sets up
	// Started after the inputs are built and one call is done, so only the second Format is
	// measured. The count is read before Utf8Of runs for the same reason.
	FScopedAllocationCounter Counter;
	const FString Result = FStringFormatter::Format(*Pattern, Args);
	EXPECT_LE(Counter.NumAllocations(), 2u);
	EXPECT_EQ(Utf8Of(Result), "Player 12 joined room 345 in region 6789 (retry -1)");
}

// A malformed pattern comes back as it is: the partial result and the copy, no error text.
TEST(StringFormatter, MalformedPatternCostsOnlyItsCopy)
{
	// The bad escape comes after a valid {0}, yet the result must show that {0} unreplaced.
	const TArray<FOrderedFormatArg> Args = Ints({12, 345});
	const FString Pattern = FStringOf("Player {0} joined `x room {1}");
	(void)FStringFormatter::Format(*Pattern, Args);
	FScopedAllocationCounter Counter;
	const FString Result = FStringFormatter::Format(*Pattern, Args);
	EXPECT_LE(Counter.NumAllocations(), 2u);
	EXPECT_EQ(Utf8Of(Result), "Player {0} joined `x room {1}");
}

// The lexer on its own: tokens with positions, and the errors it builds.
TEST(TokenLexer, TokensRecordTheirRangeAndCharacterPosition)
{
	FTokenDefinitions Definitions;
	Definitions.bSkipWhitespace = true;
	Definitions.Definitions.Add(FTokenDefinition([](const FTokenStream& Stream) -> FLexOutcome
	{
		FTokenStream::FCursor Cursor(Stream);
		// ReadRun returns false when it takes no unit, and the default outcome then reports no
		// match for this definition.
		if (!Cursor.ReadRun([](TCHAR Unit) { return Unit >= u'a' && Unit <= u'z' ? ELexRunStep::IncludeAndContinue : ELexRunStep::StopBefore; }))
		{
			return FLexOutcome();
		}
		// Reading through the cursor leaves the stream at the token's start, so the difference is
		// the token's length: 3 for "cde".
		return FLexOutcome(Cursor.MakeToken(FLexValue::Make(FWord{static_cast<int32>(Cursor.GetPosition() - Stream.GetReadPosition())})));
	}));

	const FString Text = FStringOf("  ab cde ");
	auto Result = Lex(*Text, Text.Len(), Definitions);
	const TArray<FLexToken>* Tokens = Result.GetIf<0>();
	ASSERT_NE(Tokens, nullptr);
	ASSERT_EQ(Tokens->Num(), 2);
	EXPECT_EQ((*Tokens)[0].CharacterPosition, 2);
	EXPECT_EQ((*Tokens)[1].CharacterPosition, 5);
	ASSERT_NE((*Tokens)[1].Value.GetIf<FWord>(), nullptr);
	EXPECT_EQ((*Tokens)[1].Value.GetIf<FWord>()->Length, 3);

	const FString Bad = FStringOf("ab 12345678901234567890123456789012345 x");
	// No definition takes digits. The message quotes the first 32 of the 35 digits and then dots;
	// position 3 counts "ab" and the space.
	auto Failed = Lex(*Bad, Bad.Len(), Definitions);
	ASSERT_NE(Failed.GetIf<1>(), nullptr);
	EXPECT_EQ(Utf8Of(*Failed.GetIf<1>()), "Unrecognized token '12345678901234567890123456789012...' at character 3");
}

TEST(TokenLexer, RunPredicateStepsAndCancel)
{
	const FString Text = FStringOf("abc");
	FTokenStream Stream(*Text, *Text + Text.Len());
	{
		FTokenStream::FCursor Cursor(Stream);
		EXPECT_TRUE(Cursor.ReadRun([](TCHAR) { return ELexRunStep::IncludeAndStop; }));
		EXPECT_EQ(Cursor.GetPosition(), *Text + 1);
	}
	{
		// A new cursor starts at the stream's position again, since the first one did not move the
		// stream. Cancel also gives back the "a" and "b" already taken.
		FTokenStream::FCursor Cursor(Stream);
		EXPECT_FALSE(Cursor.ReadRun([](TCHAR Unit) { return Unit == u'c' ? ELexRunStep::Cancel : ELexRunStep::IncludeAndContinue; }));
		EXPECT_EQ(Cursor.GetPosition(), *Text);
		EXPECT_FALSE(Cursor.ReadRun([](TCHAR) { return ELexRunStep::StopBefore; }));
		// A failed Read does not move the cursor, so "a" is still next.
		EXPECT_FALSE(Cursor.Read(u'b'));
		EXPECT_TRUE(Cursor.Read(u'a'));
	}
}
} // namespace
