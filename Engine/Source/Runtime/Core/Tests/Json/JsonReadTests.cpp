/*
 * Checks how a JSON tree value is read into plain C++ types: which kinds each read accepts, how
 * fractions and range limits are treated, and what the output holds after a refusal. The scalar
 * number and bool reads run as tables through one helper that starts each output at a sentinel.
 * The reads differ in what a refusal leaves behind: plain reads keep the old output, optional
 * reads unset it, and the string array read empties it only when an element is wrong. The string
 * map tests also cover ownership, since a read from an rvalue may take the texts out of the tree.
 */
#include "Json/JsonVariant.h"

#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace JsonTest;

namespace
{
// Both powers of two are exact as doubles. INT64_MAX and UINT64_MAX are not, and converting them
// to double rounds up to these values, which is why the 64-bit limits are tested here.
constexpr double TwoTo63 = 9223372036854775808.0;
constexpr double TwoTo64 = 18446744073709551616.0;

// One read: the source, whether it succeeds and, if so, the value it gives. A failed read must leave
// the output at its sentinel.
template <typename TargetType>
struct TReadCase
{
	const char* Label;
	FJsonVariant Source;
	bool bSucceeds;
	// Compared only when bSucceeds is true; the refused rows carry a zero or false just to fill
	// the field.
	TargetType Expected;
};

// Runs one read over a table of sources. The sentinel should differ from the expected values where
// possible, since a read that reports success without writing would otherwise go unnoticed.
// Callers name TargetType explicitly, so a literal such as 77 converts to it instead of taking
// part in deduction.
template <typename TargetType>
void ExpectReads(bool (*Read)(const FJsonVariant&, TargetType&), const TargetType Sentinel,
	std::initializer_list<TReadCase<TargetType>> Cases)
{
	for (const TReadCase<TargetType>& Case : Cases)
	{
		// A fresh output for each row keeps one row's result from hiding a missing write in the
		// next.
		TargetType Out = Sentinel;
		EXPECT_EQ(Read(Case.Source, Out), Case.bSucceeds) << Case.Label;
		EXPECT_EQ(Out, Case.bSucceeds ? Case.Expected : Sentinel) << Case.Label;
	}
}

FJsonVariant AnObject()
{
	return FJsonVariant(MakeJsonObject());
}
FJsonVariant AnArray()
{
	return FJsonVariant(MakeJsonArray());
}
} // namespace

TEST(JsonRead, Int32SnapsNearIntegersTruncatesTheRestAndRefusesOutOfRange)
{
	// A double very close to an integer takes that integer, so 2.9999999999 reads as 3, while 2.5
	// and -2.5 lose their fraction towards zero and give 2 and -2. 2147483647.5 is refused
	// although dropping its fraction would give INT32_MAX, so the range applies to the value
	// before truncation. Text is not converted: the string "5" is refused.
	ExpectReads<int32>(&JsonReadInt32, 77,
		{
			{"double just below 3", Dbl(2.9999999999), true, 3},
			{"double just above 3", Dbl(3.000000001), true, 3},
			{"double 2.5", Dbl(2.5), true, 2},
			{"double -2.5", Dbl(-2.5), true, -2},
			{"double max", Dbl(2147483647.0), true, INT32_MAX},
			{"double min", Dbl(-2147483648.0), true, INT32_MIN},
			{"double above max", Dbl(2147483647.5), false, 0},
			{"double below min", Dbl(-2147483649.0), false, 0},
			{"double NaN", Dbl(std::nan("")), false, 0},
			{"double infinity", Dbl(HUGE_VAL), false, 0},
			{"int64 max int32", Int(2147483647), true, INT32_MAX},
			{"int64 2^31", Int(2147483648ll), false, 0},
			{"int64 min int32", Int(-2147483648ll), true, INT32_MIN},
			{"int64 below", Int(-2147483649ll), false, 0},
			{"uint64 max int32", UInt(2147483647u), true, INT32_MAX},
			{"uint64 2^31", UInt(2147483648u), false, 0},
			{"true", FJsonVariant(true), true, 1},
			{"false", FJsonVariant(false), true, 0},
			{"string 5", Str(u"5"), false, 0},
			{"null", FJsonVariant(), false, 0},
			{"object", AnObject(), false, 0},
			{"array", AnArray(), false, 0},
		});
}

TEST(JsonRead, UInt32RefusesNegativesButSnapsATinyNegativeToZero)
{
	// -1e-9 is close enough to 0 to snap to it, but -0.5 is refused even though truncation would
	// also give 0. Being negative therefore matters before the fraction is dropped.
	ExpectReads<uint32>(&JsonReadUInt32, 77u,
		{
			{"double -1e-9", Dbl(-0.000000001), true, 0u},
			{"double -0.5", Dbl(-0.5), false, 0u},
			{"double max", Dbl(4294967295.0), true, UINT32_MAX},
			{"double above max", Dbl(4294967296.0), false, 0u},
			{"int64 -1", Int(-1), false, 0u},
			{"int64 max", Int(4294967295ll), true, UINT32_MAX},
			{"int64 2^32", Int(4294967296ll), false, 0u},
			{"uint64 2^32", UInt(4294967296ull), false, 0u},
			{"true", FJsonVariant(true), true, 1u},
			{"string", Str(u"1"), false, 0u},
		});
}

TEST(JsonRead, Int64SaturatesAtExactly2To63AndRefusesBeyond)
{
	// A double made from INT64_MAX arrives as 2^63, so exactly that value saturates to INT64_MAX
	// instead of failing. The uint64 2^63 is exact and really is one too large, so it is refused.
	ExpectReads<int64>(&JsonReadInt64, 77,
		{
			{"double 2^63", Dbl(TwoTo63), true, INT64_MAX},
			{"double -2^63", Dbl(-TwoTo63), true, INT64_MIN},
			{"double above 2^63", Dbl(TwoTo63 * 2), false, 0},
			{"double below -2^63", Dbl(-TwoTo63 * 2), false, 0},
			{"double -7.9", Dbl(-7.9), true, -7},
			{"double NaN", Dbl(std::nan("")), false, 0},
			{"uint64 int64 max", UInt(9223372036854775807ull), true, INT64_MAX},
			{"uint64 2^63", UInt(9223372036854775808ull), false, 0},
			{"int64 min", Int(INT64_MIN), true, INT64_MIN},
			{"false", FJsonVariant(false), true, 0},
			{"null", FJsonVariant(), false, 0},
		});
}

TEST(JsonRead, UInt64RefusesNegativesAndSaturatesAtExactly2To64)
{
	// The same rule at the upper end of uint64: the double 2^64 is what UINT64_MAX becomes when
	// stored as a double, so it reads as UINT64_MAX. Twice that is refused.
	ExpectReads<uint64>(&JsonReadUInt64, 77u,
		{
			{"double 2^64", Dbl(TwoTo64), true, UINT64_MAX},
			{"double above 2^64", Dbl(TwoTo64 * 2), false, 0u},
			{"double -1e-9", Dbl(-0.000000001), true, 0u},
			{"double -1", Dbl(-1.0), false, 0u},
			{"int64 -1", Int(-1), false, 0u},
			{"int64 max", Int(INT64_MAX), true, 9223372036854775807ull},
			{"uint64 max", UInt(UINT64_MAX), true, UINT64_MAX},
			{"true", FJsonVariant(true), true, 1u},
		});
}

TEST(JsonRead, BoolIsNonZeroAndADoubleWithinTheToleranceIsFalse)
{
	// The sentinel is true, so the rows that read false prove a write, and the refused string and
	// null rows prove that nothing was written.
	ExpectReads<bool>(&JsonReadBool, true,
		{
			{"double 1e-9", Dbl(0.000000001), true, false},
			{"double -1e-9", Dbl(-0.000000001), true, false},
			{"double 0.1", Dbl(0.1), true, true},
			{"int64 0", Int(0), true, false},
			{"int64 -3", Int(-3), true, true},
			{"uint64 max", UInt(UINT64_MAX), true, true},
			{"false", FJsonVariant(false), true, false},
			{"string true", Str(u"true"), false, false},
			{"null", FJsonVariant(), false, false},
		});
}

TEST(JsonRead, DoubleConvertsEveryNumberKindAndBoolWithoutSnapping)
{
	// 2.9999999999 stays as it is here, where the int32 read gives 3. UINT64_MAX has no exact
	// double and rounds to 2^64, hence TwoTo64 as the expected value.
	ExpectReads<double>(&JsonReadDouble, 77.0,
		{
			{"double", Dbl(2.9999999999), true, 2.9999999999},
			{"int64", Int(-3), true, -3.0},
			{"uint64 max", UInt(UINT64_MAX), true, TwoTo64},
			{"true", FJsonVariant(true), true, 1.0},
			{"false", FJsonVariant(false), true, 0.0},
			{"string", Str(u"1.5"), false, 0.0},
			{"array", AnArray(), false, 0.0},
		});
}

TEST(JsonRead, OnlyAStringReadsAsText)
{
	// Numbers and bools are not formatted into text, and a null is refused too rather than read as
	// an empty string.
	const FJsonVariant Sources[] = {Int(5), FJsonVariant(true), FJsonVariant(), AnObject(), AnArray()};
	for (const FJsonVariant& Source : Sources)
	{
		FString Out(u"kept");
		EXPECT_FALSE(JsonReadString(Source, Out));
		EXPECT_EQ(Utf8Of(Out), "kept");
	}
	FString Out(u"kept");
	EXPECT_TRUE(JsonReadString(Str(u"read"), Out));
	EXPECT_EQ(Utf8Of(Out), "read");
}

TEST(JsonReadOptional, NullLeavesTheOptionalUnsetAndAFailureResetsIt)
{
	// Starts set, so that the null read has to clear it. Null and a refusal both end unset; only
	// the return value tells them apart. The 4 is read in between so that the refused string again
	// has something to reset.
	TMaybe<int32> Int32Out(9);
	EXPECT_TRUE(JsonReadOptionalInt32(FJsonVariant(), Int32Out));
	EXPECT_FALSE(Int32Out.HasValue());
	EXPECT_TRUE(JsonReadOptionalInt32(Dbl(4.0), Int32Out));
	EXPECT_EQ(Int32Out, TMaybe<int32>(4));
	EXPECT_FALSE(JsonReadOptionalInt32(Str(u"4"), Int32Out));
	EXPECT_FALSE(Int32Out.HasValue());

	TMaybe<bool> BoolOut(true);
	EXPECT_TRUE(JsonReadOptionalBool(FJsonVariant(), BoolOut));
	EXPECT_FALSE(BoolOut.HasValue());
	// A zero gives an optional that is set and holds false, which is not the same as unset.
	EXPECT_TRUE(JsonReadOptionalBool(Int(0), BoolOut));
	EXPECT_EQ(BoolOut, TMaybe<bool>(false));
	EXPECT_FALSE(JsonReadOptionalBool(AnArray(), BoolOut));
	EXPECT_FALSE(BoolOut.HasValue());

	const FJsonVariant Parsed = MustParse(R"({"name":"n","count":3})");
	TMaybe<FString> StringOut(FString(u"old"));
	// A lookup of a missing member reads like null: success with the optional unset. The next
	// lookup finds "name" through "NAME", and "count" fails because its value is a number.
	EXPECT_TRUE(JsonValueToMaybeString(JsonObjectGetField(ObjectOf(Parsed), FString(u"missing")), StringOut));
	EXPECT_FALSE(StringOut.HasValue());
	EXPECT_TRUE(JsonValueToMaybeString(JsonObjectGetField(ObjectOf(Parsed), FString(u"NAME")), StringOut));
	ASSERT_TRUE(StringOut.HasValue());
	EXPECT_EQ(Utf8Of(StringOut.Get()), "n");
	EXPECT_FALSE(JsonValueToMaybeString(JsonObjectGetField(ObjectOf(Parsed), FString(u"count")), StringOut));
	EXPECT_FALSE(StringOut.HasValue());
}

// The optional 64-bit read: Null unsets, every other value by the 64-bit rule, and a refused value
// leaves the optional unset even when it held a value before.
TEST(JsonReadOptional, Int64TakesTheFullRangeAndRefusesWhatTheInt64ReadRefuses)
{
	struct FCase
	{
		const char* Label;
		FJsonVariant Source;
		bool bSucceeds;
		// Checked for refused rows as well, where it is unset; this table therefore needs no
		// sentinel rule.
		TMaybe<int64> Expected;
	};
	const FCase Cases[] = {
		{"null", FJsonVariant(), true, TMaybe<int64>()},
		{"int64 beyond 32 bits", Int(8589934592), true, TMaybe<int64>(8589934592)},
		{"int64 min", Int(INT64_MIN), true, TMaybe<int64>(INT64_MIN)},
		{"uint64 int64 max", UInt(9223372036854775807ull), true, TMaybe<int64>(INT64_MAX)},
		{"uint64 2^63", UInt(9223372036854775808ull), false, TMaybe<int64>()},
		{"double without fraction", Dbl(1700000000000.0), true, TMaybe<int64>(1700000000000)},
		{"double just below an integer", Dbl(6.9999999999), true, TMaybe<int64>(7)},
		{"double -2.5", Dbl(-2.5), true, TMaybe<int64>(-2)},
		{"double above 2^63", Dbl(TwoTo63 * 2), false, TMaybe<int64>()},
		{"true", FJsonVariant(true), true, TMaybe<int64>(1)},
		{"string of digits", Str(u"1700000000000"), false, TMaybe<int64>()},
		{"object", AnObject(), false, TMaybe<int64>()},
		{"array", AnArray(), false, TMaybe<int64>()},
	};
	for (const FCase& Case : Cases)
	{
		// Starts set, so the null row and the refused rows pass only if the read clears it.
		TMaybe<int64> Out(77);
		EXPECT_EQ(JsonReadOptionalInt64(Case.Source, Out), Case.bSucceeds) << Case.Label;
		EXPECT_EQ(Out, Case.Expected) << Case.Label;
	}
}

TEST(JsonReadStringArray, ReadsEveryStringAndEmptiesTheOutputAtTheFirstOtherElement)
{
	TArray<FString> Out;
	// Three elements are expected afterwards, not four: a successful read replaces the old
	// contents instead of appending.
	Out.Add(FString(u"stale"));
	EXPECT_TRUE(JsonArrayToStringArray(MustParse(R"(["a","B",""])"), Out));
	ASSERT_EQ(Out.Num(), 3);
	EXPECT_EQ(Utf8Of(Out[0]), "a");
	EXPECT_EQ(Utf8Of(Out[1]), "B");
	EXPECT_TRUE(Out[2].IsEmpty());

	// "a" is read before the number stops the read, yet no partial result may remain. Max() must
	// be 0 too, so the storage goes along with the elements.
	EXPECT_FALSE(JsonArrayToStringArray(MustParse(R"(["a",1,"c"])"), Out));
	EXPECT_EQ(Out.Num(), 0);
	EXPECT_EQ(Out.Max(), 0);

	// A value that is no array at all is refused before the output is touched, unlike an array
	// with a wrong element.
	Out.Add(FString(u"kept"));
	EXPECT_FALSE(JsonArrayToStringArray(MustParse(R"({"a":"b"})"), Out));
	EXPECT_FALSE(JsonArrayToStringArray(Str(u"a"), Out));
	ASSERT_EQ(Out.Num(), 1);
	EXPECT_EQ(Utf8Of(Out[0]), "kept");

	EXPECT_TRUE(JsonArrayToStringArray(MustParse("[]"), Out));
	EXPECT_EQ(Out.Num(), 0);
}

TEST(JsonReadStringMap, NullIsUnsetAnObjectOfStringsIsSetAndAnyOtherMemberFails)
{
	TMaybe<FJsonStringMap> Out;
	// Set beforehand so that the null read has to unset it.
	Out = FJsonStringMap();
	EXPECT_TRUE(JsonReadOptionalStringMap(FJsonVariant(), Out));
	EXPECT_FALSE(Out.HasValue());

	EXPECT_TRUE(JsonReadOptionalStringMap(MustParse("{}"), Out));
	// An empty object gives a map that is set and empty, so callers can tell it from null.
	ASSERT_TRUE(Out.HasValue());
	EXPECT_EQ(Out.Get().Num(), 0);

	// Names that differ only in case are one key; the parser keeps the later value.
	EXPECT_TRUE(JsonReadOptionalStringMap(MustParse(R"({"a":"1","B":"","b":"2"})"), Out));
	ASSERT_TRUE(Out.HasValue());
	EXPECT_EQ(Out.Get().Num(), 2);
	ASSERT_NE(Out.Get().Find(FString(u"A")), nullptr);
	EXPECT_EQ(Utf8Of(*Out.Get().Find(FString(u"A"))), "1");
	EXPECT_EQ(Utf8Of(*Out.Get().Find(FString(u"b"))), "2");

	// Null means unset only as the whole value; as a member it makes the read fail. The last three
	// texts have no object at the root.
	const char* const Refused[] = {R"({"a":"1","n":5})", R"({"a":null})", R"({"a":{}})", R"({"a":["x"]})", R"(["a"])", R"("a")", "true"};
	for (const char* Text : Refused)
	{
		Out = FJsonStringMap();
		EXPECT_FALSE(JsonReadOptionalStringMap(MustParse(Text), Out)) << Text;
		EXPECT_FALSE(Out.HasValue()) << Text;
	}
}

// The read of a value nobody else holds moves the texts out of the tree; any other reads a copy.
TEST(JsonReadStringMap, AnObjectOnlyTheReaderHoldsGivesUpItsTextsAndASharedOneKeepsThem)
{
	const std::string Text = R"({"a":"1","B":"two"})";
	const auto ExpectMap = [](const TMaybe<FJsonStringMap>& Out, const char* Label) {
		ASSERT_TRUE(Out.HasValue()) << Label;
		ASSERT_EQ(Out.Get().Num(), 2) << Label;
		EXPECT_EQ(Utf8Of(*Out.Get().Find(FString(u"a"))), "1") << Label;
		EXPECT_EQ(Utf8Of(*Out.Get().Find(FString(u"b"))), "two") << Label;
	};
	// The placeholder keeps a member of another kind apart from a string that was emptied by a
	// move, which gives "".
	const auto MemberText = [](const FJsonVariant& Root, FJsonMemberKey Name) {
		const FString* Member = JsonObjectGetField(**Root.GetIf<4>(), Name).GetIf<3>();
		return Member ? Utf8Of(*Member) : std::string("<not a string>");
	};

	TMaybe<FJsonStringMap> Out;
	FJsonVariant Held = MustParse(Text);
	// Copying the variant shares the object, so Held is no longer its only holder and the read
	// below must copy the texts despite std::move.
	const FJsonVariant Other = Held;
	EXPECT_TRUE(JsonReadOptionalStringMap(std::move(Held), Out));
	ExpectMap(Out, "shared");
	EXPECT_EQ(MemberText(Other, u"a"), "1");
	EXPECT_EQ(MemberText(Other, u"B"), "two");

	FJsonVariant Own = MustParse(Text);
	EXPECT_TRUE(JsonReadOptionalStringMap(std::move(Own), Out));
	ExpectMap(Out, "owned");
	// Own is read after std::move on purpose: the read takes the strings but leaves the object and
	// its members in place, so "B" is still a string, now empty.
	EXPECT_EQ(MemberText(Own, u"B"), "");

	// A refused object gives up nothing.
	FJsonVariant Refused = MustParse(R"({"a":"1","n":5})");
	EXPECT_FALSE(JsonReadOptionalStringMap(std::move(Refused), Out));
	EXPECT_FALSE(Out.HasValue());
	// "a" comes before the number that causes the refusal and must still have its text, so nothing
	// may be lost from members already looked at.
	EXPECT_EQ(MemberText(Refused, u"a"), "1");
}

// An object built by hand may have holes in its slots: it reads in slot order all the same.
TEST(JsonReadStringMap, AnObjectWithRemovedMembersReadsTheRestInOrder)
{
	// Runs the same checks for the read from an lvalue and from an rvalue.
	for (const bool bOwned : {false, true})
	{
		TStrongPtr<FJsonObject> Object = MakeJsonObject();
		for (const char16_t* Name : {u"first", u"gone", u"second", u"third"})
		{
			// Each value repeats its name, so the loop below can tell whether a key was paired
			// with another member's text.
			Object->Put(FJsonName(Name), FJsonVariant(FString(Name)));
		}
		Object->Remove(FJsonName(u"gone"));
		// Moving the pointer in leaves Value as the only holder, which the owned round depends on.
		FJsonVariant Value(std::move(Object));
		TMaybe<FJsonStringMap> Out;
		EXPECT_TRUE(bOwned ? JsonReadOptionalStringMap(std::move(Value), Out) : JsonReadOptionalStringMap(Value, Out)) << bOwned;
		ASSERT_TRUE(Out.HasValue()) << bOwned;
		std::vector<std::string> Keys;
		for (const auto& Pair : Out.Get())
		{
			Keys.push_back(Utf8Of(Pair.Key));
			EXPECT_EQ(Utf8Of(Pair.Value), Utf8Of(Pair.Key)) << bOwned;
		}
		EXPECT_EQ(Keys, (std::vector<std::string>{"first", "second", "third"})) << bOwned;
		// Each key was placed by the hash its member kept: a lookup by text, in any case, finds it.
		for (const char16_t* Name : {u"FIRST", u"Second", u"third"})
		{
			EXPECT_NE(Out.Get().Find(FString(Name)), nullptr) << Utf8Of(FString(Name)) << " " << bOwned;
		}

		// The hole now comes first and a number follows it. The read has to go on past the hole to
		// find the number, refuse, and unset the map left in Out by the read above.
		TStrongPtr<FJsonObject> Mixed = MakeJsonObject();
		Mixed->Put(FJsonName(u"gone"), FJsonVariant(FString(u"x")));
		Mixed->Put(FJsonName(u"n"), FJsonVariant(int64{1}));
		Mixed->Remove(FJsonName(u"gone"));
		FJsonVariant MixedValue(std::move(Mixed));
		EXPECT_FALSE(bOwned ? JsonReadOptionalStringMap(std::move(MixedValue), Out) : JsonReadOptionalStringMap(MixedValue, Out)) << bOwned;
		EXPECT_FALSE(Out.HasValue()) << bOwned;
	}
}
