#include "Json/JsonVariant.h"

#include "JsonTestHelpers.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace JsonTest;

namespace
{
// A failed parse must leave the output exactly as it was: a Bool true here.
void ExpectRefusedBothWays(const std::string& Text)
{
	FJsonVariant Out(true);
	EXPECT_FALSE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Out)) << "UTF-8: " << Text;
	ASSERT_EQ(Out.GetKind(), EJsonVariantKind::Bool) << Text;
	EXPECT_TRUE(*Out.GetIf<2>()) << Text;

	FJsonVariant WideOut(true);
	EXPECT_FALSE(ParseJsonText(FStringOf(Text), WideOut)) << "UTF-16: " << Text;
	ASSERT_EQ(WideOut.GetKind(), EJsonVariantKind::Bool) << Text;
	EXPECT_TRUE(*WideOut.GetIf<2>()) << Text;
}

std::string Nested(int32 Depth, const char* Open, const char* Close)
{
	std::string Text;
	for (int32 Level = 0; Level < Depth; ++Level)
	{
		Text += Open;
	}
	Text += "1";
	for (int32 Level = 0; Level < Depth; ++Level)
	{
		Text += Close;
	}
	return Text;
}

// The root object of a text the test expects to parse, the only reference to it.
TStrongPtr<FJsonObject> ParsedObject(const char* Text)
{
	const FJsonVariant Tree = MustParse(Text);
	return *Tree.GetIf<4>();
}
} // namespace

TEST(JsonParse, MalformedEmptyAndTrailingTextFailWithTheOutputUntouched)
{
	const char* const Cases[] = {
		"",
		"   ",
		" \t\r\n",
		"[1,]",
		"{\"a\":1,}",
		"NaN",
		"Infinity",
		"-Infinity",
		"{} 1",
		"1 2",
		"[1 2]",
		"{\"a\" 1}",
		"{a:1}",
		"{\"a\":}",
		"tru",
		"nul",
		"\"abc",
		"'a'",
		"01",
		"1.",
		"-",
		"+1",
		".5",
		"1e400",
		"[1,2",
		"// comment\n1",
		"\"\\x\"",
		"\"\\ud800\"",
		"\"tab\there\"",
		"\f1",
	};
	for (const char* Text : Cases)
	{
		ExpectRefusedBothWays(Text);
	}
}

TEST(JsonParse, RootScalarsTakeTheirKindAndNumbersTheNarrowestIntegerKind)
{
	struct FCase
	{
		const char* Text;
		EJsonNumberKind Kind;
		int64 Signed;
		uint64 Unsigned;
		double Double;
	};
	const FCase Cases[] = {
		{"42", EJsonNumberKind::Int64, 42, 0, 0},
		{" -1 ", EJsonNumberKind::Int64, -1, 0, 0},
		{"-0", EJsonNumberKind::Int64, 0, 0, 0},
		{"2147483648", EJsonNumberKind::Int64, 2147483648ll, 0, 0},
		{"9223372036854775807", EJsonNumberKind::Int64, INT64_MAX, 0, 0},
		{"-9223372036854775808", EJsonNumberKind::Int64, INT64_MIN, 0, 0},
		{"9223372036854775808", EJsonNumberKind::UInt64, 0, 9223372036854775808ull, 0},
		{"18446744073709551615", EJsonNumberKind::UInt64, 0, UINT64_MAX, 0},
		{"18446744073709551616", EJsonNumberKind::Double, 0, 0, 18446744073709551616.0},
		{"-9223372036854775809", EJsonNumberKind::Double, 0, 0, -9223372036854775808.0},
		{"1.5", EJsonNumberKind::Double, 0, 0, 1.5},
		{"1e2", EJsonNumberKind::Double, 0, 0, 100.0},
		{"1.0", EJsonNumberKind::Double, 0, 0, 1.0},
		{"-2.5E-3", EJsonNumberKind::Double, 0, 0, -0.0025},
	};
	for (const FCase& Case : Cases)
	{
		const FJsonVariant Value = MustParse(Case.Text);
		ASSERT_EQ(Value.GetKind(), EJsonVariantKind::Number) << Case.Text;
		const FJsonNumber& Number = *Value.GetIf<1>();
		ASSERT_EQ(static_cast<EJsonNumberKind>(Number.ActiveIndex()), Case.Kind) << Case.Text;
		switch (Case.Kind)
		{
		case EJsonNumberKind::Int64:
			EXPECT_EQ(*Number.GetIf<0>(), Case.Signed) << Case.Text;
			break;
		case EJsonNumberKind::UInt64:
			EXPECT_EQ(*Number.GetIf<1>(), Case.Unsigned) << Case.Text;
			break;
		case EJsonNumberKind::Double:
			EXPECT_DOUBLE_EQ(*Number.GetIf<2>(), Case.Double) << Case.Text;
			break;
		}
	}

	EXPECT_EQ(MustParse("null").GetKind(), EJsonVariantKind::Null);
	EXPECT_FALSE(*MustParse("false").GetIf<2>());
	EXPECT_TRUE(*MustParse("true").GetIf<2>());
	EXPECT_EQ(Utf8Of(*MustParse("\"x\"").GetIf<3>()), "x");
}

// UTF-8 text reads its common numbers its own way; each must come out as the UTF-16 reading (the
// parser library's own number step) makes it: the same kind and the same bits, or refused by both.
TEST(JsonParse, NumbersReadFromUtf8TakeTheKindAndBitsOfTheUtf16Reading)
{
	const char* const Numbers[] = {"0", "-0", "0.0", "-0.0", "7", "-7", "42.0", "123456789012345678", "-123456789012345678",
		"999999999999999999", "1234567890123456789", "-1234567890123456789", "9223372036854775807", "18446744073709551616",
		"0.1", "0.3", "-2.675", "123.456", "4503599627370495.5", "9007199254740991.5", "9007199254740992.5",
		"900719925474099.12", "0.12345678901234567890", "0.000000000000000000000000000001", "1.7976931348623157",
		"1e5", "1E5", "1.5e+2", "-0.5e-3", "2e308", "5.", "-", "-a", "01", "-01", "1.e3", "-.5", "1.2.3", "+1", "1x", "0x10"};
	for (const char* Number : Numbers)
	{
		for (const std::string& Text : {std::string(Number), "[" + std::string(Number) + "]", "{\"n\":" + std::string(Number) + ",\"m\":1}"})
		{
			FJsonVariant Narrow(true);
			FJsonVariant Wide(true);
			const bool bNarrow = ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Narrow);
			ASSERT_EQ(bNarrow, ParseJsonText(FStringOf(Text), Wide)) << Text;
			if (!bNarrow)
			{
				continue;
			}
			const FJsonVariant& NarrowValue = Narrow.GetKind() == EJsonVariantKind::Number ? Narrow
				: Narrow.GetKind() == EJsonVariantKind::Array ? ArrayOf(Narrow)[0] : JsonObjectGetField(ObjectOf(Narrow), FString(u"n"));
			const FJsonVariant& WideValue = Wide.GetKind() == EJsonVariantKind::Number ? Wide
				: Wide.GetKind() == EJsonVariantKind::Array ? ArrayOf(Wide)[0] : JsonObjectGetField(ObjectOf(Wide), FString(u"n"));
			ASSERT_EQ(NarrowValue.GetKind(), EJsonVariantKind::Number) << Text;
			ASSERT_EQ(WideValue.GetKind(), EJsonVariantKind::Number) << Text;
			const FJsonNumber& A = *NarrowValue.GetIf<1>();
			const FJsonNumber& B = *WideValue.GetIf<1>();
			ASSERT_EQ(A.ActiveIndex(), B.ActiveIndex()) << Text;
			uint64 BitsA = 0;
			uint64 BitsB = 0;
			std::memcpy(&BitsA, &A, sizeof(BitsA));
			std::memcpy(&BitsB, &B, sizeof(BitsB));
			EXPECT_EQ(BitsA, BitsB) << Text;
		}
	}
}

TEST(JsonParse, CaselessDuplicateNamesKeepTheFirstSlotAndTheLastNameAndValue)
{
	const FJsonVariant Value = MustParse(R"({"A":1,"b":true,"a":2})");
	const FJsonObject& Object = ObjectOf(Value);
	ASSERT_EQ(Object.Num(), 2);

	std::vector<std::string> Names;
	for (const FJsonObject::FPair& Member : Object)
	{
		Names.push_back(Utf8Of(Member.Key.ToString()));
	}
	EXPECT_EQ(Names, (std::vector<std::string>{"a", "b"}));

	int64 Read = 0;
	EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Object, FString(u"A")), Read));
	EXPECT_EQ(Read, 2);
	EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Object, FString(u"a")), Read));
	EXPECT_EQ(ToJson(Value), R"({"a":2,"b":true})");
	EXPECT_EQ(ToJson(MustParse(R"({"A":1,"a":2})")), R"({"a":2})");
}

// A literal name is measured and hashed when the program is built, its units taken as the words
// the run-time hash loads: it must find exactly what the same text given at run time finds,
// ignoring case, at every length around the hash's four-unit steps.
TEST(JsonParse, LiteralMemberNamesFindWhatTheSameTextFinds)
{
	const FJsonVariant Value = MustParse(
		R"({"":0,"a":1,"ab":2,"abc":3,"abcd":4,"abcde":5,"abcdefg":7,"abcdefgh":8,"abcdefghi":9,"abcdefghij":10,"abcdefghijk":11})");
	const FJsonObject& Object = ObjectOf(Value);
	struct FCase
	{
		FJsonMemberKey Literal;
		const char* Text;
		// -1 when absent.
		int64 Expected;
	} Cases[] = {
		{u"", "", 0},
		{u"A", "a", 1},
		{u"aB", "ab", 2},
		{u"ABC", "abc", 3},
		{u"abcD", "abcd", 4},
		{u"ABCDE", "abcde", 5},
		{u"abcdefG", "abcdefg", 7},
		{u"abcdefgH", "abcdefgh", 8},
		{u"ABCDEFGHI", "abcdefghi", 9},
		{u"Abcdefghij", "abcdefghij", 10},
		{u"abcdefghijK", "abcdefghijk", 11},
		{u"abcdef", "abcdef", -1},
		{u"b", "b", -1},
	};
	for (const FCase& Case : Cases)
	{
		const FString Text = FStringOf(Case.Text);
		EXPECT_EQ(Case.Literal.GetHash(), HashJsonName(*Text, Text.Len())) << Case.Text;
		EXPECT_EQ(Case.Literal.GetView().Len(), Text.Len()) << Case.Text;
		int64 Read = -1;
		EXPECT_EQ(JsonReadInt64(JsonObjectGetField(Object, Case.Literal), Read), Case.Expected != -1) << Case.Text;
		EXPECT_EQ(Read, Case.Expected) << Case.Text;
		EXPECT_EQ(&JsonObjectGetField(Object, Case.Literal), &JsonObjectGetField(Object, Text)) << Case.Text;
	}
}

// A name given as a view into a longer text hashes as the same name on its own: the units after the
// view's end, and before its start, count for nothing, at every length around the hash's steps
// (a short tail is read as whole words that must stay within the view).
TEST(JsonParse, NameHashReadsOnlyTheViewsUnits)
{
	const FString Long(u"xYabcdefghijklmnopqrsZZZZ");
	for (int32 Start : {0, 1, 2, 3})
	{
		for (int32 Length = 0; Start + Length <= Long.Len() - 4; ++Length)
		{
			const FStringView View(*Long + Start, Length);
			const FString Alone(View.GetData(), Length);
			const FString Upper = Alone.ToUpper();
			EXPECT_EQ(HashJsonName(View.GetData(), Length), HashJsonName(*Alone, Alone.Len())) << Start << " " << Length;
			EXPECT_EQ(HashJsonName(View.GetData(), Length), HashJsonName(*Upper, Upper.Len())) << Start << " " << Length;
			EXPECT_EQ(FJsonMemberKey(View).GetHash(), HashJsonName(*Alone, Alone.Len()));
		}
	}
}

// Names are hashed by their bytes through a memo that lasts from one document to the next: names
// of every length that differ in one byte only (the first, a middle or the last), or only after a
// zero unit, must each find their own value in document after document, and still meet their
// caseless duplicates.
TEST(JsonParse, NamesThatDifferInOneByteKeepTheirOwnMembersInEveryDocument)
{
	for (int32 Round = 0; Round < 2; ++Round)
	{
		for (size_t Length = 1; Length <= 20; ++Length)
		{
			std::vector<std::string> Names;
			for (const size_t At : {size_t(0), Length / 2, Length - 1})
			{
				for (const char Differ : {'p', 'q'})
				{
					std::string Name(Length, 'n');
					Name[At] = Differ;
					if (std::find(Names.begin(), Names.end(), Name) == Names.end())
					{
						Names.push_back(Name);
					}
				}
			}
			std::string Text = "{";
			for (size_t Index = 0; Index < Names.size(); ++Index)
			{
				Text += "\"" + Names[Index] + "\":" + std::to_string(Index) + ",";
			}
			std::string Shouted = Names.back();
			for (char& Byte : Shouted)
			{
				Byte = static_cast<char>(std::toupper(static_cast<unsigned char>(Byte)));
			}
			Text += "\"" + Shouted + "\":-1}";

			const FJsonVariant Value = MustParse(Text);
			const FJsonObject& Object = ObjectOf(Value);
			ASSERT_EQ(Object.Num(), static_cast<int32>(Names.size())) << Text;
			for (size_t Index = 0; Index < Names.size(); ++Index)
			{
				int64 Read = 0;
				EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Object, FStringOf(Names[Index])), Read)) << Names[Index];
				EXPECT_EQ(Read, Index + 1 == Names.size() ? -1 : static_cast<int64>(Index)) << Names[Index];
			}
		}

		const FJsonVariant ZerosValue = MustParse(R"({"a\u0000b":1,"a\u0000c":2,"a":3,"\u0000d":4})");
		const FJsonObject& Zeros = ObjectOf(ZerosValue);
		ASSERT_EQ(Zeros.Num(), 4);
		int64 Read = 0;
		EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Zeros, FString(u"a\0b", 3)), Read));
		EXPECT_EQ(Read, 1);
		EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Zeros, FString(u"A\0C", 3)), Read));
		EXPECT_EQ(Read, 2);
		EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Zeros, FString(u"a")), Read));
		EXPECT_EQ(Read, 3);
		// A name whose first unit is U+0000 is the empty name.
		EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(Zeros, FString()), Read));
		EXPECT_EQ(Read, 4);
	}
}

// A member name is found in any ASCII case, whatever its length (whole four-unit steps and every
// tail), on both readers and in an object built by hand; units that differ only in the bit that
// separates the cases of a letter ('@' and '`', '[' and '{', U+00C9 and U+00E9) stay apart.
TEST(JsonParse, NamesMatchInEitherCaseAtEveryLengthAndOtherUnitsStayApart)
{
	for (size_t Length = 1; Length <= 13; ++Length)
	{
		std::string Lower;
		for (size_t Index = 0; Index < Length; ++Index)
		{
			Lower += static_cast<char>('a' + Index % 26);
		}
		std::string Upper = Lower;
		for (char& Byte : Upper)
		{
			Byte = static_cast<char>(std::toupper(static_cast<unsigned char>(Byte)));
		}
		const std::string Text = "{\"" + Lower + "\":1,\"" + Lower + "@\":2,\"" + Lower + "`\":3,\"[" + Lower + "\":4,\"{" + Lower
			+ "\":5,\"" + Lower + "\u00C9\":6,\"" + Lower + "\u00E9\":7}";
		FJsonVariant Wide;
		ASSERT_TRUE(ParseJsonText(FStringOf(Text), Wide)) << Text;
		const FJsonVariant Narrow = MustParse(Text);
		FJsonObject Built;
		for (const FJsonObject::FPair& Member : ObjectOf(Narrow))
		{
			Built.Put(Member.Key, Member.Value);
		}
		const std::pair<std::string, int64> Lookups[] = {{Lower, 1}, {Upper, 1}, {Upper + "@", 2}, {Upper + "`", 3},
			{"[" + Upper, 4}, {"{" + Upper, 5}};
		for (const FJsonObject* Object : {&ObjectOf(Wide), &ObjectOf(Narrow), static_cast<const FJsonObject*>(&Built)})
		{
			ASSERT_EQ(Object->Num(), 7) << Text;
			for (const auto& [Name, Expected] : Lookups)
			{
				int64 Read = 0;
				EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(*Object, FStringOf(Name)), Read)) << Name;
				EXPECT_EQ(Read, Expected) << Name;
				EXPECT_NE(Object->Find(FJsonName(FStringOf(Name))), nullptr) << Name;
			}
			FString Accented = FStringOf(Upper);
			int64 Read = 0;
			EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(*Object, Accented + u"\u00C9"), Read));
			EXPECT_EQ(Read, 6);
			EXPECT_TRUE(JsonReadInt64(JsonObjectGetField(*Object, Accented + u"\u00E9"), Read));
			EXPECT_EQ(Read, 7);
			EXPECT_EQ(JsonObjectGetField(*Object, FStringOf(Lower + "a")).GetKind(), EJsonVariantKind::Null);
		}
	}
}

// Values and names of unfinished containers wait while nested ones are built: every container
// must get exactly its own members, at every depth, with duplicates resolved per object.
TEST(JsonParse, NestedContainersEachKeepExactlyTheirOwnMembers)
{
	struct FCase
	{
		const char* Text;
		const char* Written;
	};
	const FCase Cases[] = {
		{R"({"a":{"x":1,"X":[{},[]],"y":{"k":"v"}},"b":[[1,[2]],{"c":null}]})",
			R"({"a":{"X":[{},[]],"y":{"k":"v"}},"b":[[1,[2]],{"c":null}]})"},
		{R"({"a":{"z":1},"b":2,"A":{"y":[3,{"a":4,"A":5}]}})", R"({"A":{"y":[3,{"A":5}]},"b":2})"},
		{R"([[],{},[[]],[{}],{"":[]},""])", R"([[],{},[[]],[{}],{"":[]},""])"},
		{R"([{"n":1},{"n":2},{"n":3,"m":[4,5,6]}])", R"([{"n":1},{"n":2},{"n":3,"m":[4,5,6]}])"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(ToJson(MustParse(Case.Text)), Case.Written) << Case.Text;
	}
}

TEST(JsonParse, MembersKeepDocumentOrderAndMissingMembersReadAsTheSharedNull)
{
	const FJsonVariant Value = MustParse(R"({"z":1,"y":[2,3],"x":{"w":null}})");
	std::vector<std::string> Visited;
	EXPECT_TRUE(FJsonVariant::VisitFields(ObjectOf(Value),
		[&Visited](FStringView Name, const FJsonVariant&)
		{
			Visited.push_back(Utf8Of(FString(Name.GetData(), Name.Len())));
			return true;
		}));
	EXPECT_EQ(Visited, (std::vector<std::string>{"z", "y", "x"}));

	Visited.clear();
	EXPECT_FALSE(FJsonVariant::VisitFields(ObjectOf(Value),
		[&Visited](FStringView Name, const FJsonVariant&)
		{
			Visited.push_back(Utf8Of(FString(Name.GetData(), Name.Len())));
			return Visited.size() < 2;
		}));
	EXPECT_EQ(Visited.size(), 2u);

	const FJsonVariant& Missing = JsonObjectGetField(ObjectOf(Value), FString(u"nothing"));
	EXPECT_EQ(&Missing, &FJsonVariant::SharedNull());
	EXPECT_EQ(ArrayOf(JsonObjectGetField(ObjectOf(Value), FString(u"Y"))).Num(), 2);
}

TEST(JsonParse, StringsDecodeEscapesAndALeadingZeroUnitEmptiesTheString)
{
	struct FCase
	{
		const char* Text;
		std::u16string Expected;
	};
	const FCase Cases[] = {
		{R"("\u0000abc")", u""},
		{R"("")", u""},
		{R"("a\u0000b")", std::u16string(u"a\0b", 3)},
		{R"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
		{R"("\u00e9\u20AC")", u"\u00e9\u20ac"},
		{R"("\ud83d\ude00")", u"\U0001F600"},
		// A lone low surrogate escape is kept as the unit it names.
		{R"("\udc00x")", std::u16string(1, static_cast<char16_t>(0xDC00)) + u"x"},
		{"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", u"\u00e9\u20ac\U0001F600"},
	};
	for (const FCase& Case : Cases)
	{
		const FJsonVariant Value = MustParse(Case.Text);
		ASSERT_EQ(Value.GetKind(), EJsonVariantKind::String) << Case.Text;
		const FString& Text = *Value.GetIf<3>();
		EXPECT_EQ(std::u16string(*Text, static_cast<size_t>(Text.Len())), Case.Expected) << Case.Text;
	}
}

// UTF-8 strings holding escapes are decoded straight into UTF-16 up to a length, and read the
// library's way beyond it or at a fault: either way each must come out as the UTF-16 reading makes
// it, as a value and as a member name, or be refused by both, wherever the escape or the fault
// stands and whatever plain text comes before and after it.
TEST(JsonParse, EscapedStringsReadAsTheUtf16ReadingReadsThem)
{
	const char* const Escapes[] = {"\\n", "\\\"", "\\\\", "\\/", "\\b\\f\\r\\t", "\\u00e9", "\\u20AC", "\\uFfFf", "\\u0000",
		"\\ud83d\\ude00", "\\udc00", "\\udfff\\ud800\\udc00",
		// Faults: an unknown escape, a short or bad hex form, a high surrogate without its low one,
		// a control character, the text ending inside the escape.
		"\\x", "\\u12", "\\u12G4", "\\ud800", "\\ud800x", "\\ud800\\n", "\\ud800\\u0041", "\\ud800\\ud800", "\\ud800\\udc0",
		"\\n\t", "\\"};
	const std::string Plain[] = {"", "a", "\xC3\xA9", "abcdefghijklmno", "abcdefghijklmnop\xF0\x9F\x98\x80q"};
	std::vector<std::string> Strings;
	for (const char* Escape : Escapes)
	{
		for (const std::string& Before : Plain)
		{
			for (const std::string& After : Plain)
			{
				Strings.push_back(Before + Escape + After);
			}
		}
		// Around the length decoded on the stack: plain text up to where the escape's units end at,
		// or just beyond, 256 units, and non-ASCII text that ends there.
		for (size_t Fill = 250; Fill <= 258; ++Fill)
		{
			Strings.push_back(std::string(Fill, 'k') + Escape);
			Strings.push_back(Escape + std::string(Fill, 'k'));
			std::string Wide;
			while (Wide.size() < 2 * Fill)
			{
				Wide += "\xC3\xA9";
			}
			Strings.push_back(Escape + Wide);
		}
	}
	for (const std::string& String : Strings)
	{
		for (const std::string& Text : {"[\"" + String + "\"]", "{\"" + String + "\":\"" + String + "\",\"z\":1}"})
		{
			FJsonVariant Narrow(true);
			FJsonVariant Wide(true);
			const bool bNarrow = ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Narrow);
			ASSERT_EQ(bNarrow, ParseJsonText(FStringOf(Text), Wide)) << Text;
			if (!bNarrow)
			{
				EXPECT_EQ(Narrow.GetKind(), EJsonVariantKind::Bool) << Text;
				continue;
			}
			const auto Units = [](FStringView Value) { return std::u16string(Value.GetData(), static_cast<size_t>(Value.Len())); };
			if (Narrow.GetKind() == EJsonVariantKind::Array)
			{
				EXPECT_EQ(Units(*ArrayOf(Narrow)[0].GetIf<3>()), Units(*ArrayOf(Wide)[0].GetIf<3>())) << Text;
				continue;
			}
			const FJsonObject::FPair& Member = *ObjectOf(Narrow).begin();
			const FJsonObject::FPair& WideMember = *ObjectOf(Wide).begin();
			EXPECT_EQ(Units(Member.Key), Units(WideMember.Key)) << Text;
			EXPECT_EQ(Units(*Member.Value.GetIf<3>()), Units(*WideMember.Value.GetIf<3>())) << Text;
			// Found under its name: filed under the decoded name's hash.
			EXPECT_EQ(ObjectOf(Narrow).Find(WideMember.Key), &Member.Value) << Text;
		}
	}
}

TEST(JsonParse, Utf8InputSkipsAByteOrderMarkAndEndsAtTheRangeOrAZeroByte)
{
	const std::string WithMark = "\xEF\xBB\xBF{\"a\":[1]}";
	EXPECT_EQ(ToJson(MustParse(WithMark)), R"({"a":[1]})");

	const char ZeroEnded[] = "[1]\0garbage";
	FJsonVariant Out;
	EXPECT_TRUE(ParseJsonUtf8(ZeroEnded, static_cast<int32>(sizeof(ZeroEnded) - 1), Out));
	EXPECT_EQ(ToJson(Out), "[1]");

	const char* Longer = "[2]]";
	EXPECT_TRUE(ParseJsonUtf8(Longer, 3, Out));
	EXPECT_EQ(ToJson(Out), "[2]");

	EXPECT_FALSE(ParseJsonUtf8(nullptr, 0, Out));
	EXPECT_EQ(ToJson(Out), "[2]");

	// Invalid sequences inside a string: a bad continuation byte, an overlong form, a bare
	// continuation byte, an encoded surrogate.
	for (const char* Bad : {"\"\xC3\x28\"", "\"\xC0\xAF\"", "\"\x80\"", "\"\xED\xA0\x80\""})
	{
		FJsonVariant Untouched(true);
		EXPECT_FALSE(ParseJsonUtf8(Bad, static_cast<int32>(std::strlen(Bad)), Untouched)) << Bad;
		EXPECT_EQ(Untouched.GetKind(), EJsonVariantKind::Bool);
	}
}

TEST(JsonParse, Utf8StringsOfEveryLengthAroundTheBlockSizesConvertExactly)
{
	// ASCII runs and multi-byte characters at every position across the 8- and 16-byte blocks the
	// conversion works in, and an escape standing where a block ends; strings of every length
	// around 256 bytes, where short strings that are not ASCII are decoded another way. Each
	// string has the capacity a string made of its units has.
	std::vector<size_t> Lengths;
	for (size_t Length = 0; Length <= 40; ++Length)
	{
		Lengths.push_back(Length);
	}
	for (size_t Length = 240; Length <= 262; ++Length)
	{
		Lengths.push_back(Length);
	}
	const auto ExpectText = [](const FString& Text, const std::u16string& Expected)
	{
		EXPECT_EQ(std::u16string(*Text, static_cast<size_t>(Text.Len())), Expected);
		EXPECT_EQ(Text.GetCharArray().Max(), FString(Expected.data(), static_cast<int32>(Expected.size())).GetCharArray().Max());
	};
	for (const size_t Length : Lengths)
	{
		const std::string Ascii(Length, 'k');
		std::u16string Expected(Ascii.begin(), Ascii.end());
		const FJsonVariant Plain = MustParse("[\"" + Ascii + "\"]");
		SCOPED_TRACE(Length);
		ExpectText(*ArrayOf(Plain)[0].GetIf<3>(), Expected);

		for (size_t At = 0; At <= Length; At += 5)
		{
			const std::string Mixed = Ascii.substr(0, At) + "\xC3\xA9\\n\xF0\x9F\x98\x80" + Ascii.substr(At);
			const std::u16string MixedExpected = Expected.substr(0, At) + u"\u00e9\n\U0001F600" + Expected.substr(At);
			const FJsonVariant Value = MustParse("{\"" + Mixed + "\":\"" + Mixed + "\"}");
			SCOPED_TRACE(At);
			for (const FJsonObject::FPair& Member : ObjectOf(Value))
			{
				EXPECT_EQ(std::u16string(*Member.Key, static_cast<size_t>(Member.Key.Len())), MixedExpected);
				ExpectText(*Member.Value.GetIf<3>(), MixedExpected);
			}
		}
	}
}

// A text longer than the parser's kept block is read in a block of its own size: a long string
// that ends (or runs off the end) at any offset within the steps it is scanned in stays inside it.
TEST(JsonParse, LongStringsEndingAtEveryOffsetOfALargeTextStayInsideIt)
{
	constexpr size_t Long = 128 * 1024 + 3;
	for (size_t Extra = 0; Extra <= 80; ++Extra)
	{
		SCOPED_TRACE(Extra);
		const std::string Run(Long + Extra, 'q');
		const FJsonVariant Value = MustParse("[\"" + Run + "\"]");
		ASSERT_EQ(ArrayOf(Value).Num(), 1);
		EXPECT_EQ(static_cast<size_t>(ArrayOf(Value)[0].GetIf<3>()->Len()), Run.size());
		const std::string Cut = "[\"" + Run;
		FJsonVariant Out;
		EXPECT_FALSE(ParseJsonUtf8(Cut.data(), static_cast<int32>(Cut.size()), Out));
	}
}

TEST(JsonParse, Utf8TextIsCheckedUpToItsEndOrFirstZeroByteAndEachTextStandsAlone)
{
	struct FCase
	{
		std::string Text;
		bool bParses;
	};
	const FCase Cases[] = {
		// A sequence cut short by the end of the text, above U+10FFFF, a lead byte that never
		// starts one, an overlong three-byte form, an invalid byte in a member name.
		{"[\"\xC3", false},
		{"[\"\xF4\x90\x80\x80\"]", false},
		{"[\"\xF5\x80\x80\x80\"]", false},
		{"[\"\xE0\x80\xAF\"]", false},
		{"{\"\xFF\":1}", false},
		// A byte no JSON token holds, outside a string.
		{"[1,\xC3\xA9]", false},
		// The largest code point and the last ones before and after the surrogates.
		{"[\"\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\"]", true},
		// Whatever follows a zero byte is not read, also inside a block of sixteen bytes that holds
		// it; a zero byte inside a sequence cuts it short.
		{std::string("[1]\0\xFF\xFE", 6), true},
		{std::string("[\"abcdefghijklmno\"]\0", 20) + std::string(15, '\xFF'), true},
		{std::string("[\"abcdefghijklmnopqrstuvwxyz\xC3\0\xA9\"]", 33) + std::string(20, ' '), false},
		// The marker's bytes are skipped one by one, each only where it stands.
		{"\xBB\xBF[3]", true},
		{"\xEF\xBF[3]", true},
		{"\xBF\xBB[3]", false},
	};
	for (const FCase& Case : Cases)
	{
		FJsonVariant Out(true);
		EXPECT_EQ(ParseJsonUtf8(Case.Text.data(), static_cast<int32>(Case.Text.size()), Out), Case.bParses) << Case.Text;
		if (!Case.bParses)
		{
			EXPECT_EQ(Out.GetKind(), EJsonVariantKind::Bool) << Case.Text;
		}
	}

	// Texts larger and smaller than the block kept between parses, one after another: nothing of
	// an earlier text is read by a later one, and a long text is checked as strictly.
	const std::string Long = "[\"" + std::string(300 * 1024, 'x') + "\",2]";
	const std::string LongBad = "\xEF\xBB\xBF[\"" + std::string(300 * 1024, 'x') + "\xED\xA0\x80\"]";
	FJsonVariant Refused(true);
	EXPECT_FALSE(ParseJsonUtf8(LongBad.data(), static_cast<int32>(LongBad.size()), Refused));
	EXPECT_EQ(ArrayOf(MustParse(LongBad.substr(0, 20) + "\"]")).Num(), 1);
	const std::string Medium = "[\"" + std::string(4000, 'y') + "\",3]";
	for (int32 Round = 0; Round < 2; ++Round)
	{
		EXPECT_EQ(ArrayOf(MustParse(Long)).Num(), 2);
		EXPECT_EQ(ArrayOf(MustParse(Medium)).Num(), 2);
		FJsonVariant Out(true);
		EXPECT_FALSE(ParseJsonUtf8(Medium.data(), 3000, Out));
		EXPECT_FALSE(ParseJsonUtf8("[", 1, Out));
		EXPECT_EQ(Out.GetKind(), EJsonVariantKind::Bool);
	}
}

// Texts above the block kept for ordinary documents are copied into a larger block that is kept
// while parses need it: growing, reused for a shorter long text, given back after a short one.
// Each text must read as itself, never as what an earlier, longer one left behind.
TEST(JsonParse, LongTextsOfEverySizeInTurnEachReadAsThemselves)
{
	const size_t Sizes[] = {200 * 1024, 150 * 1024, 500 * 1024, 1024, 300 * 1024, 520 * 1024};
	char Fill = 'a';
	for (const size_t Size : Sizes)
	{
		const std::string Text = "[\"" + std::string(Size, Fill) + "\"," + std::to_string(Size) + "]";
		const FJsonVariant Value = MustParse(Text);
		const FJsonArray& Array = ArrayOf(Value);
		ASSERT_EQ(Array.Num(), 2) << Size;
		const FString& String = *Array[0].GetIf<3>();
		ASSERT_EQ(String.Len(), static_cast<int32>(Size));
		EXPECT_EQ(String[0], static_cast<TCHAR>(Fill));
		EXPECT_EQ(String[static_cast<int32>(Size) - 1], static_cast<TCHAR>(Fill));
		int64 Read = 0;
		EXPECT_TRUE(JsonReadInt64(Array[1], Read));
		EXPECT_EQ(Read, static_cast<int64>(Size));
		// Cut short: the copy of the longer text before it must not complete it.
		FJsonVariant Out(true);
		EXPECT_FALSE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size() - 1), Out)) << Size;
		++Fill;
	}
}

TEST(JsonParse, NestingUpToTheLimitParsesAndDeeperFails)
{
	for (const auto& [Open, Close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}})
	{
		EXPECT_EQ(ToJson(MustParse(Nested(MaxJsonNestingDepth, Open, Close))), Nested(MaxJsonNestingDepth, Open, Close));
		ExpectRefusedBothWays(Nested(MaxJsonNestingDepth + 1, Open, Close));
	}
}

// Deeply nested texts are read twice (a first reading stops at a shallower depth): the second
// reading must start again from the whole text as given, not from what the first one left behind
// (strings decoded in place, a byte-order mark, a text longer than the kept block), and a text the
// second reading refuses stays refused.
TEST(JsonParse, DeeplyNestedTextsReadAsThemselvesAfterWhateverComesBefore)
{
	const std::string Escapes = R"(["a\"b\\c\n\u00e9\ud83d\ude00",{"K":1,"k":[true,null]},-0.5,)";
	const std::string EscapesWritten = "[\"a\\\"b\\\\c\\n\xC3\xA9\xF0\x9F\x98\x80\",{\"k\":[true,null]},-0.5,";
	const std::string LongString = "\"" + std::string(200 * 1024, 'x') + "\"";
	for (const int32 Depth : {2, 62, 63, 64, 65, 66, 130, MaxJsonNestingDepth - 1})
	{
		for (const auto& [Open, Close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}, std::pair{"[{\"k\":", "}]"}})
		{
			// The third form opens two levels at a time.
			const std::string Deep = Nested(Close[1] == ']' ? Depth / 2 : Depth, Open, Close);
			struct FCase
			{
				std::string Text;
				std::string Written;
			};
			const FCase Cases[] = {
				{Deep, Deep},
				{Escapes + Deep + "]", EscapesWritten + Deep + "]"},
				{"\xEF\xBB\xBF" + Escapes + Deep + "]", EscapesWritten + Deep + "]"},
				{"[" + LongString + "," + Deep + "]", "[" + LongString + "," + Deep + "]"},
			};
			for (const FCase& Case : Cases)
			{
				EXPECT_EQ(ToJson(MustParse(Case.Text)), Case.Written) << Depth;
				FJsonVariant Wide;
				EXPECT_TRUE(ParseJsonText(FStringOf(Case.Written), Wide)) << Depth;
				EXPECT_EQ(ToJson(Wide), Case.Written) << Depth;
			}
			ExpectRefusedBothWays(Escapes + Deep + "}");
			ExpectRefusedBothWays("[" + LongString + "," + Deep + ",]");
			ExpectRefusedBothWays("[1 2," + Deep + "]");
		}
	}
}

TEST(JsonParse, HundredThousandLevelsFailWithoutExhaustingTheStack)
{
	const std::string Deep = Nested(100000, "[", "]");
	ExpectRefusedBothWays(Deep);
	ExpectRefusedBothWays(std::string(100000, '['));
	ExpectRefusedBothWays(Nested(100000, "{\"a\":", "}"));
}

TEST(JsonVariantValue, CopiesShareContainersAndCopyStrings)
{
	FJsonVariant Value = MustParse(R"({"list":[1,2],"name":"n"})");
	const FJsonVariant Copy = Value;
	EXPECT_EQ(Copy.GetIf<4>()->Get(), Value.GetIf<4>()->Get());
	EXPECT_EQ(Value.GetIf<4>()->GetStrongRefCount(), 2);

	TStrongPtr<FJsonObject> Shared;
	EXPECT_TRUE(FJsonVariant::TryGetAlternative4(Value, Shared));
	EXPECT_EQ(Shared.Get(), Value.GetIf<4>()->Get());
	EXPECT_FALSE(FJsonVariant::TryGetAlternative4(Str(u"x"), Shared));
	EXPECT_EQ(Shared.Get(), Value.GetIf<4>()->Get());

	FJsonVariant Text = Str(u"abc");
	FJsonVariant TextCopy = Text;
	EXPECT_NE(**Text.GetIf<3>(), **TextCopy.GetIf<3>());

	// Through a reference, as a self-assignment happens in real code.
	const FJsonVariant& SameValue = Value;
	Value = SameValue;
	EXPECT_EQ(ToJson(Value), R"({"list":[1,2],"name":"n"})");
	Value = Text;
	EXPECT_EQ(ToJson(Value), R"("abc")");
	EXPECT_EQ(Shared.GetStrongRefCount(), 2);
}

// An object releases each member once, whatever its kind: members spread over several words of
// the slot bits (inline and on the heap), holes left by removed members, and containers that
// other values still share and that must outlive it.
TEST(JsonVariantValue, ReleasingAnObjectReleasesEachMemberOnceWhateverItsKind)
{
	for (const int32 Count : {0, 1, 31, 32, 33, 200})
	{
		const FJsonVariant SharedArray = MustParse(R"([1,"two",{"three":3}])");
		const FJsonVariant SharedObject = MustParse(R"({"a":[true],"b":"text"})");
		{
			TStrongPtr<FJsonObject> Object = MakeJsonObject();
			for (int32 Index = 0; Index < Count; ++Index)
			{
				FJsonVariant Values[] = {FJsonVariant(), Int(Index), UInt(~uint64(0)), Dbl(0.5), FJsonVariant(Index % 2 == 0),
					FJsonVariant(FString::Printf(u"value %d", Index)), SharedArray, SharedObject,
					MustParse(R"({"nested":["x",{"y":"z"}]})")};
				Object->Put(FString::Printf(u"member %d", Index), Values[Index % 9]);
			}
			for (int32 Index = 0; Index < Count; Index += 5)
			{
				Object->Remove(FString::Printf(u"MEMBER %d", Index));
			}
			const FJsonVariant Holder(std::move(Object));
			EXPECT_EQ(ObjectOf(Holder).Num(), Count - (Count + 4) / 5);
		}
		EXPECT_EQ(SharedArray.GetIf<5>()->GetStrongRefCount(), 1) << Count;
		EXPECT_EQ(SharedObject.GetIf<4>()->GetStrongRefCount(), 1) << Count;
		EXPECT_EQ(ToJson(SharedArray), R"([1,"two",{"three":3}])");
		EXPECT_EQ(ToJson(SharedObject), R"({"a":[true],"b":"text"})");
	}
}

// The names of a parsed object point into a block the object owns: every way a caller can move,
// copy or change the object keeps each name readable after the parsed tree is gone, and frees each
// block once (the sanitizer builds catch a name left pointing into a freed block).
TEST(JsonVariantValue, ParsedNamesStayReadableThroughEveryChangeToTheirObject)
{
	struct FCase
	{
		const char* Name;
		FJsonObject (*Make)();
		const char* Written;
	};
	const FCase Cases[] = {
		{"moved out of the parsed object", [] { return FJsonObject(std::move(*ParsedObject(R"({"first":1,"\u00e9t\u00e9":{"in":2}})"))); },
			"{\"first\":1,\"\xC3\xA9t\xC3\xA9\":{\"in\":2}}"},
		{"copied from the parsed object", [] { return FJsonObject(*ParsedObject(R"({"a":"x","bb":[true]})")); }, R"({"a":"x","bb":[true]})"},
		{"move-assigned over another parsed object",
			[]
			{
				FJsonObject Target(std::move(*ParsedObject(R"({"old":1,"older":2})")));
				Target = std::move(*ParsedObject(R"({"new":3})"));
				return Target;
			},
			R"({"new":3})"},
		{"copy-assigned over another parsed object",
			[]
			{
				FJsonObject Target(std::move(*ParsedObject(R"({"old":1})")));
				Target = *ParsedObject(R"({"kept":"k","also":null})");
				return Target;
			},
			R"({"kept":"k","also":null})"},
		{"a parsed name replaced by a caller's",
			[]
			{
				FJsonObject Target(std::move(*ParsedObject(R"({"Mode":"a","level":1})")));
				Target.Put(FString(u"MODE"), FJsonVariant(FString(u"b")));
				return Target;
			},
			R"({"MODE":"b","level":1})"},
		{"members removed and added after the parse",
			[]
			{
				FJsonObject Target(std::move(*ParsedObject(R"({"a":1,"b":2,"c":3})")));
				Target.Remove(FString(u"B"));
				Target.Put(FJsonName(u"d"), Int(4));
				Target.Remove(FString(u"a"));
				return Target;
			},
			R"({"d":4,"c":3})"},
		{"empty and zero-led names", [] { return FJsonObject(std::move(*ParsedObject(R"({"":1,"\u0000x":2,"y\u0000":3})"))); },
			R"({"":2,"y\u0000":3})"},
	};
	for (const FCase& Case : Cases)
	{
		const FJsonVariant Holder(MakeStrong<FJsonObject>(Case.Make()));
		EXPECT_EQ(ToJson(Holder), Case.Written) << Case.Name;
	}
}

TEST(JsonVariantConcurrency, ThreadsReadAndReleaseCopiesOfOneParsedTree)
{
	FJsonVariant Shared = MustParse(R"({"items":[{"id":"a","n":1},{"id":"b","n":2}],"total":2})");
	std::vector<std::thread> Threads;
	std::atomic<int32> Failures{0};
	for (int32 ThreadIndex = 0; ThreadIndex < 4; ++ThreadIndex)
	{
		Threads.emplace_back(
			[&Shared, &Failures]()
			{
				for (int32 Round = 0; Round < 2000; ++Round)
				{
					const FJsonVariant Copy = Shared;
					const FJsonVariant& Items = JsonObjectGetField(ObjectOf(Copy), FString(u"ITEMS"));
					int64 N = 0;
					if (!JsonReadInt64(JsonObjectGetField(ObjectOf(ArrayOf(Items)[1]), FString(u"n")), N) || N != 2)
					{
						Failures.fetch_add(1);
					}
				}
			});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(Failures.load(), 0);
	EXPECT_EQ(Shared.GetIf<4>()->GetStrongRefCount(), 1);
}
