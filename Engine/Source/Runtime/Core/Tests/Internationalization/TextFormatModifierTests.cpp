/*
 * Formats patterns whose placeholders carry modifiers and compares the results unit by unit.
 * FTextFormat::FromString takes the pattern, FText::Format fills it with the arguments, and a
 * modifier picks among its variants by the value of the argument before it. GetCompileError,
 * Validate and GetArgumentNames work on the pattern alone and need no arguments. A pattern that
 * does not compile can still be formatted: the result is its source as written.
 */
#include "Internationalization/Culture.h"
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Copies Len() units instead of stopping at a zero unit, so a stray zero inside a result makes the
// comparison fail.
std::u16string ModifiedUnits(const FString& String)
{
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}

// Each row: a pattern, its one argument and the result.
TEST(TextFormatModifier, ChoosesTheVariant)
{
	// Makes a text argument. Digits in a text are no number to plural: Word(u"1") gets items where
	// the number 1 gets item.
	auto Word = [](const char16_t* Text) { return FFormatArgumentValue(FText::FromString(FString(Text))); };
	const FNumberFormatOptions* NoOptions = nullptr;
	// The display string is empty, so plural has to take the number from the history. The row
	// expects item, the form for 1: 0.01 counts as 1 percent, while 0 would get items.
	const FText OnePercent(MakeStrong<TLocalizedTextData<FTextHistory_AsPercent>>(
							   MakeStrong<FString>(), FTextHistory_AsPercent(FFormatArgumentValue(0.01), NoOptions, FCultureRef())),
						   0);
	// plural, ordinal and gender put the variant in the argument's place; hpp keeps the argument
	// and appends a particle chosen by the last sound. A final consonant gets the first variant
	// and a vowel the second: 3 is read sam and gets the first, 2 is read i and gets the second.
	// For the pair euro and ro a final l counts like a vowel, so 7, read chil, gets ro.
	const struct
	{
		// Spaces before a key or value are dropped, those after an unquoted value stay. Quotes
		// protect a comma or a closing bracket. Of two equal keys the last wins. A list with an
		// empty entry, or a gender list of one or four variants, is left in the result as plain
		// text.
		const char16_t* Pattern;
		// A gender prints nothing by itself, so where its modifier stays plain text the result
		// begins with the bar.
		FFormatArgumentValue Argument;
		const char16_t* Expected;
	} Cases[] = {
		{u"{0}|plural(one=item,other=items)", FFormatArgumentValue(int64{0}), u"items"},
		{u"{0}|plural(one=item,other=items)", FFormatArgumentValue(int64{1}), u"item"},
		{u"{0}|plural(one=item,other=items)", FFormatArgumentValue(int64{2}), u"items"},
		{u"{0}|plural(one=item,other=items)", FFormatArgumentValue(1.5), u"item"},
		{u"{0}|plural(one=item,other=items)", FFormatArgumentValue(int64{-1}), u"item"},
		{u"{0}|plural(one=item,other=items)", Word(u"1"), u"items"},
		{u"{0}|plural(one=item,other=items)", FFormatArgumentValue(OnePercent), u"item"},
		{u"{0}|plural(one={0} item,other={0} items)", FFormatArgumentValue(int64{3}), u"3 items"},
		{u"{0}|plural( one = \"a, b\" , other =  c d )", FFormatArgumentValue(int64{1}), u"a, b"},
		{u"{0}|plural( one = \"a, b\" , other =  c d )", FFormatArgumentValue(int64{5}), u"c d "},
		{u"{0}|plural(one=a,one=b,other=c)", FFormatArgumentValue(int64{1}), u"b"},
		{u"{0}|plural(one=a,,other=b)", FFormatArgumentValue(int64{1}), u"1|plural(one=a,,other=b)"},
		{u"{0}|ordinal(one=st,two=nd,few=rd,other=th)", FFormatArgumentValue(int64{2}), u"nd"},
		{u"{0}|ordinal(one=st,two=nd,few=rd,other=th)", FFormatArgumentValue(int64{11}), u"th"},
		{u"{0}|gender(he,she)", FFormatArgumentValue(ETextGender::Feminine), u"she"},
		{u"{0}|gender(he,she)", FFormatArgumentValue(ETextGender::Neuter), u""},
		{u"{0}|gender(he,she,it)", FFormatArgumentValue(ETextGender::Neuter), u"it"},
		{u"{0}|gender(he,she)", FFormatArgumentValue(int64{1}), u""},
		{u"{0}|gender(a)", FFormatArgumentValue(ETextGender::Masculine), u"|gender(a)"},
		{u"{0}|gender(a,b,c,d)", FFormatArgumentValue(ETextGender::Masculine), u"|gender(a,b,c,d)"},
		{u"{0}|gender(\"x)\",y)", FFormatArgumentValue(ETextGender::Masculine), u"x)"},
		{u"{0}|hpp(\uC774,\uAC00)", Word(u"\uC0AC\uACFC"), u"\uC0AC\uACFC\uAC00"},
		{u"{0}|hpp(\uC774,\uAC00)", Word(u"\uCC45"), u"\uCC45\uC774"},
		{u"{0}|hpp(\uC774,\uAC00)", FFormatArgumentValue(int64{2}), u"2\uAC00"},
		{u"{0}|hpp(\uC774,\uAC00)", FFormatArgumentValue(int64{3}), u"3\uC774"},
		{u"{0}|hpp(\uC73C\uB85C,\uB85C)", Word(u"\uC11C\uC6B8"), u"\uC11C\uC6B8\uB85C"},
		{u"{0}|hpp(\uC73C\uB85C,\uB85C)", Word(u"\uC9D1"), u"\uC9D1\uC73C\uB85C"},
		{u"{0}|hpp(\uC73C\uB85C,\uB85C)", FFormatArgumentValue(int64{7}), u"7\uB85C"},
		{u"{0}|hpp(\uC774,\uAC00)", Word(u"abc"), u"abc"},
		{u"{0}|upper(x)", Word(u"a"), u"a|upper(x)"},
		// Without a value the placeholder and the modifier stay as written.
		{u"{1}|plural(one=a,other=b)", FFormatArgumentValue(int64{1}), u"{1}|plural(one=a,other=b)"},
	};
	for (const auto& Case : Cases)
	{
		// Narrowing the units only affects the label of a failure, not the comparison below.
		SCOPED_TRACE(std::string(Case.Pattern, Case.Pattern + std::char_traits<char16_t>::length(Case.Pattern)));
		const FText Result = FText::Format(FTextFormat::FromString(FString(Case.Pattern)), {Case.Argument});
		EXPECT_EQ(ModifiedUnits(Result.ToString()), Case.Expected);
	}
}

TEST(TextFormatModifier, ModifierWithoutArgumentIsACompileError)
{
	const FTextFormat Pattern = FTextFormat::FromString(FString(u"|plural(one=a,other=b) rest"));
	EXPECT_EQ(Pattern.GetState(), ETextFormatPatternState::Invalid);
	EXPECT_EQ(ModifiedUnits(Pattern.GetCompileError()),
			  u"Unexpected 'argument modifier' token: |plural(one=a,other=b) (token started at index 0)");
	// The argument is there but unused: an invalid pattern comes back whole, including the part
	// after the modifier.
	EXPECT_EQ(ModifiedUnits(FText::Format(Pattern, {FFormatArgumentValue(int64{1})}).ToString()),
			  u"|plural(one=a,other=b) rest");
	TArray<FString> Errors;
	// A null culture skips the plural form checks, yet the compile error is still reported, and
	// once.
	EXPECT_FALSE(Pattern.Validate(nullptr, Errors));
	ASSERT_EQ(Errors.Num(), 1);
	EXPECT_EQ(ModifiedUnits(Errors[0]), ModifiedUnits(Pattern.GetCompileError()));

	// A second modifier has no argument of its own. Its index is 17: five units for "x {0}" and
	// twelve for the first modifier.
	const FTextFormat Later = FTextFormat::FromString(FString(u"x {0}|gender(a,b)|gender(c,d)"));
	EXPECT_EQ(ModifiedUnits(Later.GetCompileError()),
			  u"Unexpected 'argument modifier' token: |gender(c,d) (token started at index 17)");
}

// The invariant culture has the plural forms one and other for cardinals; one, two, few and other
// for ordinals.
TEST(TextFormatModifier, ValidationAgainstTheCulture)
{
	const FCulture& Invariant = *FCultureRegistry::Get()->GetInvariantCulture();
	const struct
	{
		const char16_t* Pattern;
		bool bValid;
		// Order counts, as the messages are compared by index: the missing form comes before the
		// unused one.
		std::vector<std::u16string> Errors;
	} Cases[] = {
		{u"{0}|plural(one=a,other=b)", true, {}},
		{u"{0}|plural(one=a)", false, {u"Cardinal plural form argument modifier is missing a required plural form for 'other'"}},
		{u"{0}|plural(zero=z,one=a,other=b)",
		 false,
		 {u"Cardinal plural form argument modifier has an unused plural form for 'zero'"}},
		{u"{0}|ordinal(one=a,few=c,many=d,other=e)",
		 false,
		 {u"Ordinal plural form argument modifier is missing a required plural form for 'two'",
		  u"Ordinal plural form argument modifier has an unused plural form for 'many'"}},
		{u"{0}|gender(a,b)", true, {}},
		{u"{0}|hpp(a,b)", true, {}},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Pattern, Case.Pattern + std::char_traits<char16_t>::length(Case.Pattern)));
		TArray<FString> Errors;
		EXPECT_EQ(FTextFormat::FromString(FString(Case.Pattern)).Validate(&Invariant, Errors), Case.bValid);
		// Stops the test here on a wrong count, so the loop below cannot index past the expected
		// messages.
		ASSERT_EQ(Errors.Num(), static_cast<int32>(Case.Errors.size()));
		for (int32 Index = 0; Index < Errors.Num(); ++Index)
		{
			EXPECT_EQ(ModifiedUnits(Errors[Index]), Case.Errors[static_cast<size_t>(Index)]);
		}
	}
}

TEST(TextFormatModifier, ArgumentNamesIncludeTheVariants)
{
	TArray<FString> Names;
	// Count stands both before the modifier and inside a variant, and Who in both variants. Each
	// is listed once, in the order of first appearance.
	FTextFormat::FromString(FString(u"{Count}|plural(one={Who} has one,other={Who} has {Count})")).GetArgumentNames(Names);
	ASSERT_EQ(Names.Num(), 2);
	EXPECT_EQ(ModifiedUnits(Names[0]), u"Count");
	EXPECT_EQ(ModifiedUnits(Names[1]), u"Who");
}
} // namespace
