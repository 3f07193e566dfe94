/*
 * Pins down the JSON text an analytics attribute makes from each type of value, and how the sink
 * base stores attributes, hands them out, refers to its platform and answers by default. A small
 * subclass opens the base's inherited state so the tests can fill it and look inside. The caching
 * switch is read once per process, so its two cases run in child processes that report through
 * their exit code.
 */
#include "Analytics/AnalyticsCaching.h"
#include "Analytics/AnalyticsSinkBase.h"
#include "Analytics/EventAttribute.h"
#include "Misc/CommandLine.h"
#include "Json/JsonNumberText.h"

#include "FakePlatformFrame.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
	// Reaches the base's inherited Attributes and Platform; the defaults under test are left as
	// the base has them.
	class FSinkWithAttributes final : public FAnalyticsSinkBase
	{
	public:
		void AddAttribute(FEventAttribute&& Attribute) { Attributes.Add(std::move(Attribute)); }
		// Hands out the sink's own weak reference rather than a copy, so looking at it doesn't
		// disturb the weak count checked below.
		const TWeakRef<IPlatformFrame>& GetPlatform() const { return Platform; }
	};
} // namespace

TEST(EventAttribute, WritesEachValueKindAsItsJsonText)
{
	const float Infinity = std::numeric_limits<float>::infinity();
	struct FCase
	{
		FEventAttribute Attribute;
		std::u16string Value;
		EEventAttributeKind Kind;
	};
	const FString Shared(u"shared text");
	// Floats are exact in binary, not in decimal: 1e16f is really 10000000272564224, hence
	// 1.000000027e+16, while the double 1e16 is exact and ends in zeros. Whole numbers keep a
	// ".0", and NaN and infinity become null because JSON has no number for them. The bare literal
	// must stay a string: a character pointer also converts to bool, which would give "true".
	const FCase Cases[] = {
		{FEventAttribute(FString(u"n"), FString(u"moved \"text\"")), u"moved \"text\"", EEventAttributeKind::String},
		{FEventAttribute(FString(u"n"), Shared), u"shared text", EEventAttributeKind::String},
		{FEventAttribute(FString(u"n"), 4294967295u), u"4294967295", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), static_cast<int32>(-2147483647 - 1)), u"-2147483648", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 2.0f), u"2.0", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 0.5f), u"0.5", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 1e16f), u"1.000000027e+16", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), -1e16f), u"-1.000000027e+16", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), std::nanf("")), u"null", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), -Infinity), u"null", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), true), u"true", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), false), u"false", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), u"literal text"), u"literal text", EEventAttributeKind::String},
		{FEventAttribute(FString(u"n"), static_cast<int64>(-5)), u"-5", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), static_cast<int64>(-9223372036854775807LL - 1)), u"-9223372036854775808",
			EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 0.1f), u"0.1", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 3.0), u"3.0", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 60.25), u"60.25", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 1e16), u"1.000000000e+16", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), 999999986991104.0), u"999999986991104.0", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), std::numeric_limits<double>::infinity()), u"null", EEventAttributeKind::JsonFragment},
		{FEventAttribute(FString(u"n"), std::nan("")), u"null", EEventAttributeKind::JsonFragment},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Text(Case.Attribute.Value), Case.Value);
		// The failure message narrows the expected text character by character, which works
		// because the texts in the table are all ASCII.
		EXPECT_EQ(Case.Attribute.Kind, Case.Kind) << std::string(Case.Value.begin(), Case.Value.end());
		EXPECT_EQ(Text(Case.Attribute.Name), u"n");
		EXPECT_EQ(Case.Attribute.Number, 0);
		EXPECT_EQ(Case.Attribute.Flag, 0);
	}
	// The second case was built from this string, so the constructor must have copied it and not
	// moved it out.
	EXPECT_EQ(Text(Shared), u"shared text");
}

TEST(EventAttribute, CopiesKeepEveryField)
{
	FEventAttribute Source(FString(u"name"), FString(u"{\"a\":1}"));
	// Each field set here differs from what the constructor leaves (String, 0 and 0), so a field
	// the copy forgot would show.
	Source.Kind = EEventAttributeKind::JsonFragment;
	Source.Number = 77;
	Source.Flag = 3;
	const FEventAttribute Copy(Source);
	EXPECT_EQ(Text(Copy.Name), u"name");
	EXPECT_EQ(Text(Copy.Value), u"{\"a\":1}");
	EXPECT_EQ(Copy.Number, 77);
	EXPECT_EQ(Copy.Flag, 3);
	EXPECT_EQ(Copy.Kind, EEventAttributeKind::JsonFragment);
}

TEST(FloatToJsonText, SwitchesToScientificTextOnlyBeyondTenToTheFifteenth)
{
	// The largest float not above 1e15 stays in fixed notation; the next one does not. Both
	// texts are of the float's exact value, as the event carries it.
	const float Limit = 999999986991104.0f;
	EXPECT_EQ(Text(FloatToJsonText(Limit)), u"999999986991104.0");
	// Floats of this size lie 67108864 apart, so the next one up is 1000000054099968, which is
	// written as 1.000000054e+15.
	EXPECT_EQ(Text(FloatToJsonText(std::nextafter(Limit, 2e15f))), u"1.000000054e+15");
	EXPECT_EQ(Text(FloatToJsonText(-Limit)), u"-999999986991104.0");
	// Negative zero loses its sign in the text.
	EXPECT_EQ(Text(FloatToJsonText(-0.0f)), u"0.0");
	EXPECT_EQ(Text(FloatToJsonText(std::numeric_limits<float>::infinity())), u"null");
}

TEST(AnalyticsSinkBase, AnswersTheBaseDefaults)
{
	FSinkWithAttributes Sink;
	EXPECT_TRUE(Sink.GetName().IsEmpty());
	// Both sinks are alive during the comparison, so equal addresses mean the empty name is shared
	// and not stored in each sink.
	EXPECT_EQ(&Sink.GetName(), &FSinkWithAttributes().GetName());
	EXPECT_FALSE(Sink.IsTickable());
	EXPECT_FALSE(Sink.WantsConfig());
	EXPECT_TRUE(Sink.CanExpire());
	EXPECT_EQ(Sink.GetRoutes(), EAnalyticsRoute::First);
	EXPECT_EQ(Sink.GetAttributeCount(), 0);
	// These three calls have no result to compare; the test only asks that the base versions can
	// be called and return.
	Sink.Tick(0.5f);
	Sink.Flush();
	Sink.LoadConfig(FString(u"Analytics"));
}

TEST(AnalyticsSinkBase, AppendsCopiesOfItsAttributesAfterWhatIsThere)
{
	FSinkWithAttributes Sink;
	Sink.AddAttribute(FEventAttribute(FString(u"a"), 1));
	Sink.AddAttribute(FEventAttribute(FString(u"b"), FString(u"x")));
	EXPECT_EQ(Sink.GetAttributeCount(), 2);

	TArray<FEventAttribute> Out;
	Out.Reserve(1);
	Out.Add(FEventAttribute(FString(u"first"), true));
	// Reserving one may give more room than asked. With room for three already, the append would
	// not have to grow and the capacity check below would prove nothing.
	ASSERT_LT(Out.Max(), 3);
	Sink.AppendAttributes(Out);
	ASSERT_EQ(Out.Num(), 3);
	// Grown once, to the room a reservation of exactly three gives (the heap's size classes
	// may round it up), not by the array's usual growth.
	TArray<FEventAttribute> Exact;
	Exact.Reserve(3);
	EXPECT_EQ(Out.Max(), Exact.Max());
	EXPECT_EQ(Text(Out[0].Name), u"first");
	EXPECT_EQ(Text(Out[1].Name), u"a");
	EXPECT_EQ(Text(Out[1].Value), u"1");
	EXPECT_EQ(Text(Out[2].Value), u"x");

	// Room enough already: the array keeps its storage.
	TArray<FEventAttribute> Roomy;
	Roomy.Reserve(10);
	const FEventAttribute* Storage = Roomy.GetData();
	Sink.AppendAttributes(Roomy);
	EXPECT_EQ(Roomy.Num(), 2);
	EXPECT_EQ(Roomy.GetData(), Storage);
}

TEST(AnalyticsSinkBase, InitializeReplacesThePlatformAndHoldsItWeakly)
{
	TStrongPtr<IPlatformFrame> First = MakeStrong<FFakePlatformFrame>();
	TStrongPtr<IPlatformFrame> Second = MakeStrong<FFakePlatformFrame>();
	FSinkWithAttributes Sink;
	Sink.Initialize(First);
	// The strong pointer from Acquire is a temporary that dies with the statement, so it does not
	// keep the platform alive for the checks that follow.
	EXPECT_EQ(Sink.GetPlatform().Acquire().Get(), First.Get());
	Sink.Initialize(Second);
	EXPECT_EQ(Sink.GetPlatform().Acquire().Get(), Second.Get());
	// If the second Initialize had left the sink's weak reference to First behind, this count
	// would be higher.
	EXPECT_EQ(First.GetControlBlock()->GetWeakRefCount(), 1);
	Second.Reset();
	EXPECT_FALSE(Sink.GetPlatform().Acquire());
}

TEST(AnalyticsCachingDeathTest, TheSwitchIsReadOnceFromTheCommandLine)
{
	// This style starts the program afresh for each child, so an answer already read in this
	// process cannot reach either case.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Exits with 0 only if the switch is on at the first question and still on after the command
	// line has been cleared.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"-AnalyticsDisableCaching");
			const bool bFirst = IsAnalyticsCachingDisabled();
			FProcessCommandLine::Set(u"");
			std::_Exit(bFirst && IsAnalyticsCachingDisabled() ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
	// A longer word in other letter case must not count as the switch; here 0 means caching stayed
	// enabled.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"-ANALYTICSDISABLECACHINGNOW");
			std::_Exit(IsAnalyticsCachingDisabled() ? 1 : 0);
		},
		testing::ExitedWithCode(0), "");
}
