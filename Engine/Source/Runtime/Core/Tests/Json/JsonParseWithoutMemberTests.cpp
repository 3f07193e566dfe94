// A parse that leaves one root member's value unbuilt must accept and refuse exactly what the full
// parse does, and build everything else as the full parse builds it.
#include "Json/JsonParseWithoutMember.h"

#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace JsonTest;

namespace
{
std::string Levels(int32 Depth, const std::string& Inner)
{
	return std::string(static_cast<size_t>(Depth), '[') + Inner + std::string(static_cast<size_t>(Depth), ']');
}

bool ParseWithoutPayload(const std::string& Text, FJsonVariant& Out, std::string* OutPayloadText = nullptr)
{
	TArrayView<const char> Payload;
	const bool bParsed = ParseJsonUtf8WithoutMember(Text.data(), static_cast<int32>(Text.size()), u"payload", Out, Payload);
	if (bParsed && OutPayloadText)
	{
		// A view of the text itself.
		EXPECT_TRUE(Payload.IsEmpty() || (Payload.GetData() >= Text.data() && Payload.GetData() + Payload.Num() <= Text.data() + Text.size()));
		*OutPayloadText = std::string(Payload.GetData(), static_cast<size_t>(Payload.Num()));
	}
	return bParsed;
}
} // namespace

TEST(JsonParseWithoutMember, TheNamedRootMemberKeepsItsPlaceNameAndKindAndItsTextIsHandedOn)
{
	struct FCase
	{
		std::string Text;
		// The tree as written back.
		std::string Written;
		// The text of the member the tree keeps, as the input holds it.
		std::string Payload;
	};
	const auto Repeat = [](const char* Piece, int32 Count) {
		std::string Out;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Out += Piece;
		}
		return Out;
	};
	const std::string LongEscaped = "\"" + Repeat("\\u00e9", 300) + "\"";
	const std::string LongName = "\"" + Repeat("\\u0041", 300) + "\"";
	const FCase Cases[] = {
		{R"({"a":1,"payload":{"x":[1,{"y":"z"}],"k":"v"},"b":"c"})", R"({"a":1,"payload":{},"b":"c"})", R"({"x":[1,{"y":"z"}],"k":"v"})"},
		{R"({"payload":[1,"two",[3],{"f":4}],"b":[5]})", R"({"payload":[],"b":[5]})", R"([1,"two",[3],{"f":4}])"},
		{R"({"payload":"plain","to":"u"})", R"({"payload":"","to":"u"})", R"("plain")"},
		{R"({"payload":"with \n escape \u00e9","to":"u"})", R"({"payload":"","to":"u"})", R"("with \n escape \u00e9")"},
		{"{\"payload\":\"caf\xC3\xA9\",\"to\":\"\xC3\xA9\"}", "{\"payload\":\"\",\"to\":\"\xC3\xA9\"}", "\"caf\xC3\xA9\""},
		// Scalars are kept: a null payload must still read as null.
		{R"({"payload":null,"a":1})", R"({"payload":null,"a":1})", "null"},
		{R"({"payload":true})", R"({"payload":true})", "true"},
		{R"({"payload":-12})", R"({"payload":-12})", "-12"},
		{R"({"payload":2.5E+0})", R"({"payload":2.5})", "2.5E+0"},
		// Whitespace around the value is not part of it; inside it stays.
		{"{ \"payload\" :\t{\"a\" : 1} , \"to\":\"u\"}", R"({"payload":{},"to":"u"})", R"({"a" : 1})"},
		{"{\"to\":\"u\",\n \"payload\"\t:\r [1, 2]\n}  ", R"({"to":"u","payload":[]})", "[1, 2]"},
		// Names compare ignoring ASCII case, escapes decoded; a later duplicate replaces the earlier
		// member in its slot, and each is left unbuilt.
		{R"({"PayLoad":{"a":1},"x":2,"payload":"b"})", R"({"payload":"","x":2})", R"("b")"},
		{R"({"payload":"b","x":2,"PAYLOAD":{"a":1}})", R"({"PAYLOAD":{},"x":2})", R"({"a":1})"},
		{R"({"p\u0061yload":{"a":1}})", R"({"payload":{}})", R"({"a":1})"},
		// Only members of the root object, and only that name.
		{R"({"o":{"payload":{"a":1}},"payload":{"payload":{"q":1}},"z":{"payload":2}})",
			R"({"o":{"payload":{"a":1}},"payload":{},"z":{"payload":2}})", R"({"payload":{"q":1}})"},
		{R"([{"payload":1},{"payload":{"a":2}}])", R"([{"payload":1},{"payload":{"a":2}}])", ""},
		{R"({"payloads":{"a":1},"payloa":[1],"":{"e":"f"}})", R"({"payloads":{"a":1},"payloa":[1],"":{"e":"f"}})", ""},
		{R"("payload")", R"("payload")", ""},
		// Escaped names and long escaped strings, also names read the slower way after the value.
		{R"({"payload":{"k\"ey":"v\u00e9","n":[null,false]},"t":"\u0041"})", R"({"payload":{},"t":"A"})",
			R"({"k\"ey":"v\u00e9","n":[null,false]})"},
		{"{\"payload\":" + LongEscaped + ",\"t\":" + LongEscaped + "}", "{\"payload\":\"\",\"t\":\"" + Repeat("\xC3\xA9", 300) + "\"}",
			LongEscaped},
		{"{\"payload\":[1] ,\n" + LongName + ":2}", "{\"payload\":[],\"" + std::string(300, 'A') + "\":2}", "[1]"},
		// A byte-order mark is not part of the text the member is found in; a zero byte ends it.
		{"\xEF\xBB\xBF{\"payload\":7}", R"({"payload":7})", "7"},
		{std::string("{\"payload\":8}\0,\"payload\":9}", 27), R"({"payload":8})", "8"},
		// Nesting past the recursive reading's depth: the whole text is read again iteratively.
		{"{\"payload\":" + Levels(100, "{\"a\":1}") + ",\"a\":[1]}", R"({"payload":[],"a":[1]})", Levels(100, "{\"a\":1}")},
		{"{\"a\":" + Levels(100, "1") + ",\"payload\":{\"b\":2}}", "{\"a\":" + Levels(100, "1") + ",\"payload\":{}}", R"({"b":2})"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text);
		FJsonVariant Tree;
		std::string Payload = "unset";
		ASSERT_TRUE(ParseWithoutPayload(Case.Text, Tree, &Payload));
		EXPECT_EQ(ToJson(Tree), Case.Written);
		EXPECT_EQ(Payload, Case.Payload);
		FJsonVariant Whole;
		EXPECT_TRUE(ParseJsonUtf8(Case.Text.data(), static_cast<int32>(Case.Text.size()), Whole));
	}
	// A full parse after these builds the member again.
	EXPECT_EQ(ToJson(MustParse(Cases[0].Text)), Cases[0].Text);
}

TEST(JsonParseWithoutMember, WhatTheFullParseRefusesInsideTheMemberIsRefusedWithTheOutputUntouched)
{
	const std::string Refused[] = {
		R"({"payload":{"a":1,},"to":"u"})",
		R"({"payload":[1 2],"to":"u"})",
		R"({"payload":{"a":1},"to":"u")",
		R"({"payload":{}} trailing)",
		R"({"payload":01})",
		R"({"payload":"\q"})",
		R"({"payload":"\ud800"})",
		R"({"payload":{"k\x":1}})",
		"{\"payload\":\"bad \x01 control\"}",
		"{\"payload\":\"\xC3\x28\"}",
		"{\"payload\":{\"\xED\xA0\x80\":1}}",
		// The root object is one level: the value may nest one level less than the limit.
		"{\"payload\":" + Levels(MaxJsonNestingDepth, "1") + "}",
		R"({"payload":})",
		"",
	};
	for (const std::string& Text : Refused)
	{
		SCOPED_TRACE(Text);
		FJsonVariant Whole(true);
		ASSERT_FALSE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Whole));
		FJsonVariant Tree(true);
		EXPECT_FALSE(ParseWithoutPayload(Text, Tree));
		ASSERT_EQ(Tree.GetKind(), EJsonVariantKind::Bool);
		EXPECT_TRUE(*Tree.GetIf<2>());
	}
	// The deepest value the limit allows is accepted.
	FJsonVariant Deepest;
	EXPECT_TRUE(ParseWithoutPayload("{\"payload\":" + Levels(MaxJsonNestingDepth - 1, "1") + "}", Deepest));
	EXPECT_EQ(ToJson(Deepest), R"({"payload":[]})");
}
