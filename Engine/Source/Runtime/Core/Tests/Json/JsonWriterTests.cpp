#include "Json/JsonWriter.h"

#include "Json/JsonNumberText.h"
#include "Json/JsonVariant.h"
#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace JsonTest;

namespace
{
const TMaybe<FString> NoKey;

TMaybe<FString> Key(const char16_t* Name)
{
	return TMaybe<FString>(FString(Name));
}

// The writer's text, or "<incomplete>" when GetOutput left the output untouched.
std::string Output(const FJsonWriter& Writer)
{
	FString Out(u"<incomplete>");
	Writer.GetOutput(Out);
	return Utf8Of(Out);
}
} // namespace

TEST(JsonWriter, WritesCondensedTextWithCommasOnlyBetweenItems)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteIntField(Key(u"a"), 1);
	Writer.WriteKey(FString(u"b"));
	Writer.BeginArray();
	Writer.WriteBoolField(NoKey, true);
	Writer.WriteNull();
	Writer.EndArray();
	Writer.WriteKey(FString(u"c"));
	Writer.BeginObject();
	Writer.EndObject();
	Writer.WriteKey(FString(u"d"));
	Writer.BeginArray();
	Writer.BeginArray();
	Writer.EndArray();
	Writer.BeginObject();
	Writer.EndObject();
	Writer.WriteStringField(NoKey, FString(u"s"));
	Writer.EndArray();
	Writer.EndObject();
	EXPECT_EQ(Output(Writer), R"({"a":1,"b":[true,null],"c":{},"d":[[],{},"s"]})");
}

TEST(JsonWriter, TheValueTreeWritesTheSameTextAsTheCalls)
{
	TStrongPtr<FJsonObject> Object = MakeJsonObject();
	TStrongPtr<FJsonArray> Array = MakeJsonArray();
	Array->Add(FJsonVariant(true));
	Array->Add(FJsonVariant());
	Object->Put(FString(u"a"), Int(1));
	Object->Put(FString(u"b"), FJsonVariant(Array));
	EXPECT_EQ(ToJson(FJsonVariant(Object)), R"({"a":1,"b":[true,null]})");

	const char* const RoundTrips[] = {
		R"([-9223372036854775808,18446744073709551615,0.5,"x",false,null,{}])",
		R"({"nested":{"deeper":[[1],[2,{"k":"v"}]]}})",
	};
	for (const char* Text : RoundTrips)
	{
		EXPECT_EQ(ToJson(MustParse(Text)), Text);
	}
}

// A tree is written in one pass once the writer admits a value; inside an open document the commas,
// the keys and the states afterwards must be those of the calls, and where the state refuses the
// tree the calls decide one by one (here the members land in the open object, which the tree's end
// then closes).
TEST(JsonWriter, TreesWrittenIntoAnOpenDocumentFollowTheStateRules)
{
	const FJsonVariant Tree = MustParse(R"({"k":[1,"a\"b"],"e":{}})");
	FJsonWriter Writer;
	Writer.BeginArray();
	FJsonVariant::Write(Writer, NoKey, Tree);
	FJsonVariant::Write(Writer, NoKey, MustParse("2.5"));
	Writer.BeginObject();
	FJsonVariant::Write(Writer, Key(u"t"), Tree);
	FJsonVariant::Write(Writer, NoKey, MustParse(R"({"m":true})"));
	Writer.EndObject();
	Writer.EndArray();
	EXPECT_EQ(Output(Writer), R"([{"k":[1,"a\"b"],"e":{}},2.5,{"t":{"k":[1,"a\"b"],"e":{}},"m":true}])");

	// A text of many escapes grows the output several times while it is written in place.
	std::string Escaped = "\"";
	for (int32 Index = 0; Index < 200; ++Index)
	{
		Escaped += Index % 3 == 0 ? "\\n" : Index % 3 == 1 ? "\\u0001" : "xyz";
	}
	Escaped += "\"";
	EXPECT_EQ(ToJson(MustParse("[" + Escaped + "]")), "[" + Escaped + "]");
}

TEST(JsonWriter, ASingleRootScalarCompletesAndASecondRootValueIsIgnored)
{
	FJsonWriter Writer;
	EXPECT_EQ(Output(Writer), "<incomplete>");
	Writer.WriteIntField(NoKey, 7);
	EXPECT_EQ(Output(Writer), "7");
	Writer.WriteIntField(NoKey, 8);
	Writer.BeginObject();
	Writer.BeginArray();
	EXPECT_EQ(Output(Writer), "7");
}

TEST(JsonWriter, TakenOutputIsTheWholeTextAndLeavesAFreshWriter)
{
	// Inline (a short text) and handed-over heap text alike.
	for (const int32 Count : {1, 3000})
	{
		FJsonWriter Writer;
		Writer.BeginArray();
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Writer.WriteStringField(NoKey, FString(u"v\"\n"));
		}
		FString Taken(u"<incomplete>");
		Writer.TakeOutput(Taken);
		EXPECT_EQ(Utf8Of(Taken), "<incomplete>") << Count;
		Writer.EndArray();
		const std::string Expected = Output(Writer);
		Writer.TakeOutput(Taken);
		EXPECT_EQ(Utf8Of(Taken), Expected) << Count;
		EXPECT_EQ(Taken.Len(), static_cast<int32>(Expected.size())) << Count;
		EXPECT_EQ((*Taken)[Taken.Len()], 0) << Count;

		EXPECT_EQ(Output(Writer), "<incomplete>") << Count;
		Writer.WriteIntField(NoKey, 7);
		EXPECT_EQ(Output(Writer), "7") << Count;
	}
}

TEST(JsonWriter, CallsThatWouldBreakTheTextChangeNothing)
{
	{
		// An end right after a key is ignored, so the document cannot complete.
		FJsonWriter Writer;
		Writer.BeginObject();
		Writer.WriteKey(FString(u"a"));
		Writer.EndObject();
		EXPECT_EQ(Output(Writer), "<incomplete>");
		Writer.WriteKey(FString(u"b"));
		Writer.WriteIntField(NoKey, 1);
		Writer.EndObject();
		EXPECT_EQ(Output(Writer), R"({"a":1})");
	}
	{
		// A value where a key is expected, and a mismatched end.
		FJsonWriter Writer;
		Writer.BeginObject();
		Writer.WriteIntField(NoKey, 1);
		Writer.WriteNull();
		Writer.EndArray();
		Writer.EndObject();
		EXPECT_EQ(Output(Writer), "{}");
	}
	{
		// Keys mean nothing outside an object: the value is still written as an element.
		FJsonWriter Writer;
		Writer.BeginArray();
		Writer.WriteKey(FString(u"k"));
		Writer.WriteStringField(Key(u"k"), FString(u"v"));
		Writer.EndObject();
		Writer.EndArray();
		EXPECT_EQ(Output(Writer), R"(["v"])");
	}
	{
		FJsonWriter Writer;
		Writer.EndArray();
		Writer.EndObject();
		Writer.WriteKey(FString(u"k"));
		Writer.BeginArray();
		Writer.EndArray();
		EXPECT_EQ(Output(Writer), "[]");
	}
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlUnitsOnly)
{
	struct FCase
	{
		std::u16string Input;
		std::string Expected;
	};
	const FCase Cases[] = {
		{u"\u001f", R"("\u001f")"},
		{std::u16string(1, u'\0'), R"("\u0000")"},
		{u"\x01\x0b\x1e", R"("\u0001\u000b\u001e")"},
		{u"\b\t\n\f\r", R"("\b\t\n\f\r")"},
		{u"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
		{u"a/b\u007f", "\"a/b\x7f\""},
		{u"\u00e9\U0001F600", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
	};
	for (const FCase& Case : Cases)
	{
		FJsonWriter Writer;
		Writer.WriteStringField(NoKey, FString(Case.Input.data(), static_cast<int32>(Case.Input.size())));
		EXPECT_EQ(Output(Writer), Case.Expected);
	}

	// Names are escaped the same way; a lone surrogate is copied unchanged.
	FJsonWriter Writer;
	Writer.BeginObject();
	const TCHAR Lone[] = {u'"', 0xD800, 0};
	Writer.WriteBoolField(TMaybe<FString>(FString(Lone)), false);
	Writer.EndObject();
	FString Out;
	Writer.GetOutput(Out);
	EXPECT_EQ(std::u16string(*Out, static_cast<size_t>(Out.Len())), std::u16string(u"{\"\\\"") + char16_t(0xD800) + u"\":false}");
}

// Runs of units that need no escape are passed over several at a time: a unit that needs one must
// be found at every position of such a run, beside units whose low or high byte looks like a quote,
// a backslash or a control unit.
TEST(JsonWriter, EscapesAreFoundAtEveryPositionOfALongerText)
{
	const std::u16string Clean = {0x8022, u' ', 0xFFFF, 0x805C, 0x7F, u'!', 0x2200, u'[', 0x5C00, u']', 0x1F1F, 0x0120};
	struct FSpecial
	{
		char16_t Unit;
		std::u16string Written;
	};
	const FSpecial Specials[] = {{u'"', u"\\\""}, {u'\\', u"\\\\"}, {0, u"\\u0000"}, {0x1F, u"\\u001f"}};
	for (const FSpecial& Special : Specials)
	{
		for (size_t Position = 0; Position <= Clean.size(); ++Position)
		{
			const std::u16string Input = Clean.substr(0, Position) + Special.Unit + Clean.substr(Position);
			const std::u16string Expected = u"\"" + Clean.substr(0, Position) + Special.Written + Clean.substr(Position) + u"\"";
			FJsonWriter Writer;
			Writer.WriteStringField(NoKey, FString(Input.data(), static_cast<int32>(Input.size())));
			FString Out;
			Writer.GetOutput(Out);
			EXPECT_EQ(std::u16string(*Out, static_cast<size_t>(Out.Len())), Expected)
				<< "unit " << static_cast<int32>(Special.Unit) << " at " << Position;
		}
	}
}

TEST(JsonWriter, IntegerFieldsWriteTheirFullRange)
{
	FJsonWriter Writer;
	Writer.BeginArray();
	Writer.WriteIntField(NoKey, INT32_MIN);
	Writer.WriteIntField(NoKey, 0);
	Writer.WriteUIntField(NoKey, UINT32_MAX);
	Writer.WriteInt64Field(NoKey, INT64_MIN);
	Writer.WriteInt64Field(NoKey, INT64_MAX);
	Writer.WriteUInt64(UINT64_MAX);
	Writer.EndArray();
	EXPECT_EQ(Output(Writer),
		"[-2147483648,0,4294967295,-9223372036854775808,9223372036854775807,18446744073709551615]");
}

TEST(JsonWriter, NonFiniteDoublesAreWrittenAsNullSoTheTextStaysJson)
{
	TStrongPtr<FJsonArray> Array = MakeJsonArray();
	Array->Add(Dbl(std::nan("")));
	Array->Add(Dbl(HUGE_VAL));
	Array->Add(Dbl(-HUGE_VAL));
	Array->Add(Dbl(0.25));
	const std::string Text = ToJson(FJsonVariant(Array));
	EXPECT_EQ(Text, "[null,null,null,0.25]");
	EXPECT_EQ(ToJson(MustParse(Text)), Text);

	// The parser turns a number too large for a double into an infinity.
	EXPECT_EQ(ToJson(MustParse("[10e308,-1.8e308]")), "[null,null]");
}

TEST(JsonWriter, StringArraysAndRawNumberAndBooleanTexts)
{
	TArray<FString> Strings;
	Strings.Add(FString(u"x"));
	Strings.Add(FString(u"y\"z"));
	FJsonWriter Writer;
	Writer.BeginObject();
	WriteJsonStringArray(Writer, Key(u"list"), Strings);
	WriteJsonStringArray(Writer, Key(u"none"), TArray<FString>());
	Writer.WriteRawField(Key(u"f"), FloatToJsonText(2.0f));
	Writer.WriteRawField(Key(u"d"), DoubleToJsonText(-0.25));
	Writer.WriteRawField(Key(u"b"), BoolToString(true));
	Writer.WriteRawField(Key(u"n"), FloatToJsonText(HUGE_VALF));
	Writer.WriteRawField(Key(u"e"), FloatToJsonText(3e20f));
	Writer.EndObject();
	EXPECT_EQ(Output(Writer),
		R"({"list":["x","y\"z"],"none":[],"f":2.0,"d":-0.25,"b":true,"n":null,"e":3.000000060e+20})");
}

#ifndef NDEBUG
TEST(JsonWriterDeathTest, RawTextThatIsNotANumberOrBooleanStopsADebugBuild)
{
	const char16_t* const Refused[] = {u"\"injected\"", u"1,\"x\":2", u"NaN", u"Infinity", u"TRUE", u"", u"1.", u"- 1", u"{}"};
	for (const char16_t* Text : Refused)
	{
		EXPECT_DEATH(
			{
				FJsonWriter Writer;
				Writer.WriteRawField(NoKey, FString(Text));
			},
			"not a number or boolean text")
			<< Utf8Of(FString(Text));
	}
}
#endif

TEST(JsonWriter, StringMapsAreObjectsOfEscapedStringMembers)
{
	THashMap<FString, FString> Map;
	Map.Put(FString(u"k"), FString(u"v\"1"));
	Map.Put(FString(u"e"), FString());
	FJsonWriter Writer;
	Writer.BeginObject();
	WriteStringMapField(Writer, Key(u"props"), Map);
	WriteStringMapField(Writer, Key(u"none"), THashMap<FString, FString>());
	Writer.EndObject();
	EXPECT_EQ(Output(Writer), R"({"props":{"k":"v\"1","e":""},"none":{}})");

	FJsonWriter Root;
	WriteStringMapField(Root, NoKey, Map);
	EXPECT_EQ(Output(Root), R"({"k":"v\"1","e":""})");
}
