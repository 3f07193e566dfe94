// Reading a few root members from the parser's events must accept and refuse exactly what a full
// parse with an object root accepts, and give each name what a lookup on that tree gives.
#include "Json/JsonParseMembers.h"

#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace JsonTest;

namespace
{
std::u16string Nested(int32 Depth)
{
	return std::u16string(static_cast<size_t>(Depth), u'[') + std::u16string(static_cast<size_t>(Depth), u']');
}

// A member's value as the tree holds it: the same kind, scalars bit for bit, strings unit for
// unit, containers of the same kind (whose contents the member reading does not keep).
bool SameMemberValue(const FJsonVariant& Tree, const FJsonVariant& Member)
{
	if (Tree.GetKind() != Member.GetKind())
	{
		return false;
	}
	switch (Tree.GetKind())
	{
	case EJsonVariantKind::Number:
	{
		const FJsonNumber& A = *Tree.GetIf<1>();
		const FJsonNumber& B = *Member.GetIf<1>();
		return A.ActiveIndex() == B.ActiveIndex()
			&& (A.GetIf<0>() ? *A.GetIf<0>() == *B.GetIf<0>()
				: A.GetIf<1>() ? *A.GetIf<1>() == *B.GetIf<1>()
							   : std::memcmp(A.GetIf<2>(), B.GetIf<2>(), sizeof(double)) == 0);
	}
	case EJsonVariantKind::Bool:
		return *Tree.GetIf<2>() == *Member.GetIf<2>();
	case EJsonVariantKind::String:
	{
		const FString& A = *Tree.GetIf<3>();
		const FString& B = *Member.GetIf<3>();
		return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<size_t>(A.Len())) == 0;
	}
	case EJsonVariantKind::Object:
		return (*Member.GetIf<4>())->Num() == 0;
	case EJsonVariantKind::Array:
		return (*Member.GetIf<5>())->Num() == 0;
	default:
		return true;
	}
}

// Reads Text both ways; true when the member reading accepted it.
bool ExpectSameAsTree(const FString& Text)
{
	static constexpr FJsonMemberKey Names[] = {FJsonMemberKey(u"version"), FJsonMemberKey(u"id"), FJsonMemberKey(u"")};
	FJsonVariant Values[3];
	const bool bRead = ParseJsonTextMembers(Text, Names, Values);
	FJsonVariant Tree;
	const bool bTree = ParseJsonText(Text, Tree) && Tree.GetKind() == EJsonVariantKind::Object;
	EXPECT_EQ(bRead, bTree);
	if (bRead && bTree)
	{
		for (int32 Index = 0; Index < 3; ++Index)
		{
			SCOPED_TRACE(Index);
			EXPECT_TRUE(SameMemberValue(JsonObjectGetField(ObjectOf(Tree), Names[Index]), Values[Index]))
				<< ToJson(JsonObjectGetField(ObjectOf(Tree), Names[Index])) << " against " << ToJson(Values[Index]);
		}
	}
	return bRead;
}
} // namespace

TEST(JsonParseMembers, TakesWhatTheTreesLookupGivesAndRefusesWhatItRefuses)
{
	struct FCase
	{
		std::u16string Text;
		bool bAccepted;
	};
	const std::u16string Long(300, u'x');
	const FCase Cases[] = {
		{u"{\"version\":2,\"id\":\"lobby-1\",\"other\":{\"version\":7}}", true},
		// Names ignore ASCII case; the last of a repeated name wins, whatever the earlier one held.
		{u"{\"VERSION\":{\"a\":1},\"Version\":2,\"iD\":\"x\"}", true},
		{u"{\"version\":2,\"version\":[1,2]}", true},
		{u"{\"version\":1.5e3,\"id\":null}", true},
		{u"{\"version\":18446744073709551615,\"id\":-9223372036854775808}", true},
		{u"{\"version\":true,\"id\":false}", true},
		// Escaped and non-ASCII names and texts; a name or text starting with U+0000 is empty.
		{u"{\"\\u0076ersion\":\"v\\u00e9\\n\",\"\u00efd\":1,\"i\\u0064\":\"\u00e9t\u00e9\"}", true},
		{u"{\"\\u0000id\":3,\"id\":\"\\u0000x\"}", true},
		{u"{\"id\":\"" + Long + u"\\\"\"}", true},
		// A lone surrogate is read as units.
		{u"{\"id\":\"a\xD800" u"b\",\"version\":1}", true},
		// Nesting past the recursive reading's depth is read again; past the limit it is refused.
		{u"{\"version\":" + Nested(100) + u"}", true},
		{u"{\"id\":" + Nested(511) + u"}", true},
		{u"{\"id\":" + Nested(512) + u"}", false},
		{u"{}", true},
		// Only an object root is read; malformed text anywhere, even in a member nobody wants, and
		// text after the root are refused.
		{u"", false},
		{u"[{\"version\":2}]", false},
		{u"\"version\"", false},
		{u"{\"version\":2} x", false},
		{u"{\"version\":2,\"other\":[1,}", false},
		{u"{\"version\":2,\"other\":\"\\q\"}", false},
		{u"{\"version\":02}", false},
		{u"{\"version\":2", false},
	};
	for (const FCase& Case : Cases)
	{
		const FString Text(Case.Text.c_str(), static_cast<int32>(Case.Text.size()));
		SCOPED_TRACE(Utf8Of(Text).substr(0, 120));
		EXPECT_EQ(ExpectSameAsTree(Text), Case.bAccepted);
	}
}
