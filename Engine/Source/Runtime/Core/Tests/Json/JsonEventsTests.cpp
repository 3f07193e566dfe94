// Reading a text's events must accept and refuse exactly what the tree parse accepts and refuses,
// and hand on in document order what the tree would be built from: the same texts unit for unit,
// the same number kinds.
#include "Json/JsonEvents.h"

#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace JsonTest;

namespace
{
// Writes each event as a short token: "{" "}" "[" "]", "k:" and "s:" with the text's units (non-ASCII
// as \uXXXX), and a scalar as the tree writes it with its number kind ("i", "u" or "d").
class FEventLog final : public IJsonEvents
{
public:
	std::string Log;
	int32 Begins = 0;
	// The event, counted from 1, that answers false; 0 for none.
	int32 RefuseAt = 0;
	// Containers at this depth (the root's is 1) and deeper are asked for whole; 0 for none.
	int32 WholeDepth = 0;

	void TakeEveryStringWhole() { TakeStringsWhole(); }

	void Begin() override
	{
		++Begins;
		Log.clear();
		Count = 0;
		Depth = 0;
	}
	bool StartObject() override { return Start("{"); }
	bool EndObject() override { return End("}"); }
	bool StartArray() override { return Start("["); }
	bool EndArray() override { return End("]"); }
	// Written as "w:" and the value's text as the tree writes it.
	bool Whole(FJsonVariant& Value) override
	{
		--Depth;
		return Note("w:" + ToJson(Value));
	}
	bool Key(FStringView Name) override { return Note("k:" + Units(Name)); }
	bool String(FStringView Text) override { return Note("s:" + Units(Text)); }
	bool Scalar(const FJsonVariant& Value) override
	{
		const FJsonNumber* Number = Value.GetIf<1>();
		const char* Kind = !Number ? "" : Number->GetIf<0>() ? "i" : Number->GetIf<1>() ? "u" : "d";
		return Note(Kind + ToJson(Value));
	}

private:
	bool Start(const char* Token)
	{
		if (WholeDepth != 0 && ++Depth >= WholeDepth)
		{
			TakeWhole();
		}
		return Note(Token);
	}
	bool End(const char* Token)
	{
		--Depth;
		return Note(Token);
	}
	bool Note(const std::string& Token)
	{
		Log += (Log.empty() ? "" : " ") + Token;
		return ++Count != RefuseAt;
	}
	static std::string Units(FStringView Text)
	{
		std::string Out;
		for (int32 Index = 0; Index < Text.Len(); ++Index)
		{
			const char16_t Unit = Text.GetData()[Index];
			if (Unit >= 0x20 && Unit < 0x7F)
			{
				Out += static_cast<char>(Unit);
			}
			else
			{
				char Escaped[8];
				std::snprintf(Escaped, sizeof(Escaped), "\\u%04x", static_cast<unsigned>(Unit));
				Out += Escaped;
			}
		}
		return Out;
	}
	int32 Count = 0;
	int32 Depth = 0;
};

std::string NestedArrays(int32 Depth)
{
	return std::string(static_cast<size_t>(Depth), '[') + std::string(static_cast<size_t>(Depth), ']');
}
} // namespace

TEST(JsonEvents, HandOnWhatTheTreeIsBuiltFromInDocumentOrder)
{
	struct FCase
	{
		std::string Text;
		std::string Events;
	};
	const std::string Long(300, 'x');
	const FCase Cases[] = {
		{R"({"stats":[{"statName":"kills","value":42}],"n":null})", "{ k:stats [ { k:statName s:kills k:value i42 } ] k:n null }"},
		// Repeated names are all handed on, in order: keeping the last is the reader's to do.
		{R"({"a":1,"A":[true,false]})", "{ k:a i1 k:A [ true false ] }"},
		{R"([18446744073709551615,-9223372036854775808,1.5e3,0.25])", "[ u18446744073709551615 i-9223372036854775808 d1500 d0.25 ]"},
		// Escaped and non-ASCII texts; a text starting with U+0000 is empty, as in the tree.
		{"{\"\\u0076\":\"v\\u00e9\\n\",\"\xc3\xa9t\xc3\xa9\":\"\\u0000x\",\"\":\"\"}", "{ k:v s:v\\u00e9\\u000a k:\\u00e9t\\u00e9 s: k: s: }"},
		{"\"" + Long + "\\\"\"", "s:" + Long + "\""},
		{"\"\\uDC00\"", "s:\\udc00"},
		{"\xEF\xBB\xBF 7 ", "i7"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text.substr(0, 120));
		FEventLog Events;
		FJsonVariant Tree;
		ASSERT_TRUE(ParseJsonUtf8(Case.Text.data(), static_cast<int32>(Case.Text.size()), Tree));
		EXPECT_TRUE(ParseJsonUtf8Events(Case.Text.data(), static_cast<int32>(Case.Text.size()), Events));
		EXPECT_EQ(Events.Log, Case.Events);
		EXPECT_EQ(Events.Begins, 1);
	}
}

TEST(JsonEvents, AcceptExactlyWhatTheTreeParseAccepts)
{
	struct FCase
	{
		std::string Text;
		bool bAccepted;
		// Readings of the text: a text nesting past the recursive reading's depth is read again.
		int32 Begins;
	};
	const FCase Cases[] = {
		{"{}", true, 1},
		{"{\"a\":" + NestedArrays(64) + "}", true, 2},
		{"{\"a\":" + NestedArrays(511) + "}", true, 2},
		{"{\"a\":" + NestedArrays(512) + "}", false, 2},
		{"", false, 1},
		{"{\"a\":1} x", false, 1},
		{"{\"a\":[1,}", false, 1},
		{"{\"a\":\"\\q\"}", false, 1},
		{"{\"a\":02}", false, 1},
		{"{\"a\":\"\xC3\"}", false, 0},
		{"{\"a\":1", false, 1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text.substr(0, 120));
		FJsonVariant Tree;
		EXPECT_EQ(ParseJsonUtf8(Case.Text.data(), static_cast<int32>(Case.Text.size()), Tree), Case.bAccepted);
		FEventLog Events;
		EXPECT_EQ(ParseJsonUtf8Events(Case.Text.data(), static_cast<int32>(Case.Text.size()), Events), Case.bAccepted);
		EXPECT_EQ(Events.Begins, Case.Begins);
		if (Case.Begins == 2 && Case.bAccepted)
		{
			// The second reading handed on the whole text again.
			EXPECT_EQ(Events.Log.substr(0, 9), "{ k:a [ [");
		}
	}
}

TEST(JsonEvents, AnEventThatAnswersFalseFailsTheReading)
{
	// Each event of the text in turn refuses, the last string (whose refusal the reader cannot
	// see at once) and an escaped one among them.
	const std::string Text = R"({"a":[1,"b\n",{"c":null}],"d":"e"})";
	for (int32 RefuseAt = 1; RefuseAt <= 13; ++RefuseAt)
	{
		SCOPED_TRACE(RefuseAt);
		FEventLog Events;
		Events.RefuseAt = RefuseAt;
		EXPECT_FALSE(ParseJsonUtf8Events(Text.data(), static_cast<int32>(Text.size()), Events));
	}
	FEventLog Events;
	EXPECT_TRUE(ParseJsonUtf8Events(Text.data(), static_cast<int32>(Text.size()), Events));
	EXPECT_EQ(Events.Log, "{ k:a [ i1 s:b\\u000a { k:c null } ] k:d s:e }");
}

// A container the reader asks for whole comes, once it ends, as the tree would hold it (texts
// escaped or not, numbers of their kind, a repeated name's last value), and none of its own events
// come; the reading goes on after it, and a refusal inside it or of it still fails the text.
TEST(JsonEvents, AContainerAskedForWholeComesAsTheTreeHoldsIt)
{
	struct FCase
	{
		std::string Text;
		int32 WholeDepth;
		bool bAccepted;
		std::string Events;
	};
	const std::string Deep = NestedArrays(70);
	const FCase Cases[] = {
		{R"({"a":{"x":"\u00e9","y":[1,2.5,18446744073709551615],"x":"z"},"b":[true],"c":"d"})", 2, true,
			"{ k:a { w:{\"x\":\"z\",\"y\":[1,2.5,18446744073709551615]} k:b [ w:[true] k:c s:d }"},
		{R"([[],{},[[null]]])", 2, true, "[ [ w:[] { w:{} [ w:[[null]] ]"},
		{R"({"a":1})", 1, true, "{ w:{\"a\":1}"},
		// Nested past the recursive reading: the second reading asks and builds the same way.
		{"[" + Deep + ",1]", 3, true, "[ [ [ w:" + NestedArrays(69) + " ] i1 ]"},
		// A fault inside the container taken whole still refuses the text.
		{R"({"a":{"x":[1,}})", 2, false, ""},
		{R"({"a":{"x":"\q"}})", 2, false, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text.substr(0, 120));
		FEventLog Events;
		Events.WholeDepth = Case.WholeDepth;
		EXPECT_EQ(ParseJsonUtf8Events(Case.Text.data(), static_cast<int32>(Case.Text.size()), Events), Case.bAccepted);
		if (Case.bAccepted)
		{
			EXPECT_EQ(Events.Log, Case.Events);
		}
	}
	// Strings taken whole come as the tree's texts, escaped, empty or not; names still as views.
	{
		const std::string Text = "{\"a\":[\"x\",\"\\u00e9\\n\",\"\\u0000y\",\"\"],\"k\\u0061\":\"" + std::string(300, 'z') + "\"}";
		FEventLog Events;
		Events.TakeEveryStringWhole();
		EXPECT_TRUE(ParseJsonUtf8Events(Text.data(), static_cast<int32>(Text.size()), Events));
		EXPECT_EQ(Events.Log, "{ k:a [ w:\"x\" w:\"\u00e9\\n\" w:\"\" w:\"\" ] k:ka w:\"" + std::string(300, 'z') + "\" }");
	}
	// Whole answering false stops the reading.
	const std::string Text = R"({"a":{"b":1},"c":2})";
	FEventLog Events;
	Events.WholeDepth = 2;
	Events.RefuseAt = 4;
	EXPECT_FALSE(ParseJsonUtf8Events(Text.data(), static_cast<int32>(Text.size()), Events));
	EXPECT_EQ(Events.Log, "{ k:a { w:{\"b\":1}");
}
