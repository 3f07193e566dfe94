/*
 * Checks a typed JSON value through its accessors: type codes, payload reads, lookup by index or
 * name, and texts copied out as UTF-8 into a caller's buffer. Texts are read in two steps, first
 * the length and then a copy into a buffer of at least that size. Most container tests share one
 * small record, and the later tests check that copies stand on their own and that only strings
 * read as text.
 */
#include "Json/JsonTypedValue.h"

#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace JsonTest;

namespace
{
// {"Name":"Ren\u00e9","Score":12,"Tags":["a","b"]} built as a typed value.
FJsonTypedValue MakeRecord()
{
	// The order of these Put calls matters: the field name test expects Name, Score and Tags at
	// indices 0, 1 and 2.
	THashMap<FString, FJsonTypedValue> Members;
	Members.Put(FString(u"Name"), FJsonTypedValue(FString(u"Ren\u00e9")));
	Members.Put(FString(u"Score"), FJsonTypedValue(static_cast<int32>(12)));
	TArray<FString> Tags;
	Tags.Add(FString(u"a"));
	Tags.Add(FString(u"b"));
	Members.Put(FString(u"Tags"), FJsonTypedValue(Tags));
	return FJsonTypedValue(Members);
}

// Sizes the buffer from GetLength, which for a string is its UTF-8 byte count, because CopyString
// refuses a shorter buffer and adds no terminator. Meant for string values only, as CopyString
// fails on the number tested below.
std::string CopiedString(const FJsonTypedValue& Value)
{
	std::string Bytes(Value.GetLength(), '\0');
	EXPECT_TRUE(Value.CopyString(Bytes.data(), static_cast<uint32>(Bytes.size())));
	return Bytes;
}
} // namespace

TEST(JsonTypedValue, TypeCodesAndPayloadReadsFollowTheKind)
{
	struct FCase
	{
		const char* Label;
		FJsonTypedValue Value;
		EJsonTypedValueType Type;
		int32 Int32;
		double Double;
		bool bBool;
	};
	// A read that does not match the kind gives zero or false and never converts: the string "7"
	// has an int32 of 0, and the int32 -7 has a double of 0.0.
	const FCase Cases[] = {
		{"none", FJsonTypedValue(), EJsonTypedValueType::None, 0, 0.0, false},
		{"null", FJsonTypedValue(FJsonNull()), EJsonTypedValueType::Null, 0, 0.0, false},
		{"string", FJsonTypedValue(FString(u"7")), EJsonTypedValueType::String, 0, 0.0, false},
		{"int32", FJsonTypedValue(static_cast<int32>(-7)), EJsonTypedValueType::Int32, -7, 0.0, false},
		{"double", FJsonTypedValue(2.5), EJsonTypedValueType::Double, 0, 2.5, false},
		{"bool", FJsonTypedValue(true), EJsonTypedValueType::Bool, 0, 0.0, true},
		{"array", FJsonTypedValue(TArray<FJsonTypedValue>()), EJsonTypedValueType::Array, 0, 0.0, false},
		{"object", FJsonTypedValue(THashMap<FString, FJsonTypedValue>()), EJsonTypedValueType::Object, 0, 0.0, false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.Value.GetType(), static_cast<int32>(Case.Type)) << Case.Label;
		EXPECT_EQ(Case.Value.GetInt32(), Case.Int32) << Case.Label;
		EXPECT_EQ(Case.Value.GetSecondInt32(), 0) << Case.Label;
		EXPECT_EQ(Case.Value.GetDouble(), Case.Double) << Case.Label;
		EXPECT_EQ(Case.Value.GetBool(), Case.bBool) << Case.Label;
		EXPECT_EQ(Case.Value.AsTypedValue(), &Case.Value) << Case.Label;

		// A copy reports the same type and payload.
		const FJsonTypedValue Copy(Case.Value);
		EXPECT_EQ(Copy.GetType(), Case.Value.GetType()) << Case.Label;
		EXPECT_EQ(Copy.GetInt32(), Case.Int32) << Case.Label;
		EXPECT_EQ(Copy.GetDouble(), Case.Double) << Case.Label;
		EXPECT_EQ(Copy.GetBool(), Case.bBool) << Case.Label;
	}
}

TEST(JsonTypedValue, LengthIsTheUtf8ByteCountForStringsTheCountForContainersAndOneElse)
{
	EXPECT_EQ(FJsonTypedValue(true).GetLength(), 1u);
	EXPECT_EQ(FJsonTypedValue().GetLength(), 1u);
	// Three ASCII letters take 3 bytes, the accented letter 2 and the emoji 4, which makes 9,
	// although the text has only 6 UTF-16 units.
	EXPECT_EQ(FJsonTypedValue(FString(u"Ren\u00e9\U0001F600")).GetLength(), 9u);
	EXPECT_EQ(FJsonTypedValue(FString()).GetLength(), 0u);
	EXPECT_EQ(MakeRecord().GetLength(), 3u);
	EXPECT_EQ(MakeRecord().GetField("tags")->GetLength(), 2u);
}

TEST(JsonTypedValue, CopyStringWritesExactlyTheBytesWithoutATerminator)
{
	const FJsonTypedValue Value(FString(u"Ren\u00e9"));
	char Buffer[8];
	// The filler makes stray writes visible, both after a refused copy and just past the end of a
	// successful one.
	std::memset(Buffer, 'X', sizeof(Buffer));
	// The text needs 5 bytes. With room for 4 the copy is refused outright, not cut short, so the
	// first byte is still the filler.
	EXPECT_FALSE(Value.CopyString(Buffer, 4));
	EXPECT_EQ(Buffer[0], 'X');
	EXPECT_TRUE(Value.CopyString(Buffer, 5));
	EXPECT_EQ(std::string(Buffer, 5), "Ren\xC3\xA9");
	EXPECT_EQ(Buffer[5], 'X');

	EXPECT_FALSE(FJsonTypedValue(static_cast<int32>(1)).CopyString(Buffer, sizeof(Buffer)));
	// An empty string needs no bytes, so a null buffer of size zero is accepted.
	EXPECT_TRUE(FJsonTypedValue(FString()).CopyString(nullptr, 0));
}

TEST(JsonTypedValue, ElementsAreFoundByIndexAndNegativeOrLargeIndicesFail)
{
	const FJsonTypedValue Record = MakeRecord();
	const FJsonTypedValue* Tags = Record.GetField("TAGS");
	ASSERT_NE(Tags, nullptr);
	EXPECT_EQ(Tags->GetElement(-1), nullptr);
	EXPECT_EQ(Tags->GetElement(2), nullptr);
	ASSERT_NE(Tags->GetElement(1), nullptr);
	EXPECT_EQ(CopiedString(*Tags->GetElement(1)), "b");
	// Repeated calls return the same pointer, so an element is not rebuilt on each lookup.
	EXPECT_EQ(Tags->GetElement(1), Tags->GetElement(1));
	// An object has no elements by index, even though its GetLength counts three members.
	EXPECT_EQ(Record.GetElement(0), nullptr);
}

TEST(JsonTypedValue, FieldsAreFoundIgnoringCaseAndNamesListedInSlotOrder)
{
	const FJsonTypedValue Record = MakeRecord();
	EXPECT_TRUE(Record.HasField("score"));
	EXPECT_EQ(Record.GetField("SCORE")->GetInt32(), 12);
	EXPECT_EQ(CopiedString(*Record.GetField("name")), "Ren\xC3\xA9");
	EXPECT_FALSE(Record.HasField("missing"));
	// A null name finds nothing, and a value that is not an object has no fields.
	EXPECT_EQ(Record.GetField(nullptr), nullptr);
	EXPECT_FALSE(FJsonTypedValue(FString(u"x")).HasField("x"));

	const char* const Expected[] = {"Name", "Score", "Tags"};
	for (int32 Index = 0; Index < 3; ++Index)
	{
		// Names use the same two steps as string values: ask for the length, then copy into a
		// buffer of that size. One byte less is refused, for example 3 for "Name".
		const uint32 Length = Record.GetFieldNameLength(Index);
		std::string Name(Length, '\0');
		EXPECT_TRUE(Record.CopyFieldName(Index, Name.data(), Length));
		EXPECT_EQ(Name, Expected[Index]);
		EXPECT_FALSE(Record.CopyFieldName(Index, Name.data(), Length - 1));
	}
	char Buffer[8];
	// Index 3 is just past the last member. Indices out of range and values that are not objects
	// give length 0 and a failed copy.
	EXPECT_EQ(Record.GetFieldNameLength(3), 0u);
	EXPECT_EQ(Record.GetFieldNameLength(-1), 0u);
	EXPECT_FALSE(Record.CopyFieldName(3, Buffer, sizeof(Buffer)));
	EXPECT_EQ(FJsonTypedValue(true).GetFieldNameLength(0), 0u);
	EXPECT_FALSE(FJsonTypedValue(true).CopyFieldName(0, Buffer, sizeof(Buffer)));
}

TEST(JsonTypedValue, CopiesOwnTheirContainersAndOutliveTheSource)
{
	// Held on the heap so that the source can be destroyed before the copies are read; a copy
	// still pointing into it would then read freed memory.
	auto Source = std::make_unique<FJsonTypedValue>(MakeRecord());
	// Caches built on the source are not shared with the copy.
	ASSERT_NE(Source->GetField("tags"), nullptr);
	FJsonTypedValue Copy(*Source);
	FJsonTypedValue Assigned;
	Assigned = *Source;
	Source.reset();

	for (const FJsonTypedValue* Value : {&Copy, &Assigned})
	{
		EXPECT_EQ(Value->GetType(), static_cast<int32>(EJsonTypedValueType::Object));
		EXPECT_EQ(CopiedString(*Value->GetField("tags")->GetElement(0)), "a");
		EXPECT_EQ(Value->GetField("score")->GetInt32(), 12);
	}

	// Assigning a value's own element to it replaces the value with that element.
	Copy = *Copy.GetField("tags");
	// The right-hand side lived inside Copy, so the assignment must not destroy the old members
	// before it has taken the element. The two tags must survive.
	EXPECT_EQ(Copy.GetType(), static_cast<int32>(EJsonTypedValueType::Array));
	EXPECT_EQ(Copy.GetLength(), 2u);
}

TEST(JsonTypedValue, ReadingAsTextAcceptsOnlyStringsShortAndLong)
{
	FString Out(u"kept");
	// A null pointer and a number are both refused, and the output keeps its earlier text.
	EXPECT_FALSE(ReadTypedValueString(nullptr, Out));
	const FJsonTypedValue Number(static_cast<int32>(5));
	EXPECT_FALSE(ReadTypedValueString(&Number, Out));
	EXPECT_EQ(Utf8Of(Out), "kept");

	const FJsonTypedValue Short(FString(u"Ren\u00e9"));
	EXPECT_TRUE(ReadTypedValueString(&Short, Out));
	EXPECT_EQ(Utf8Of(Out), "Ren\xC3\xA9");

	// 200 accented letters take 400 bytes in UTF-8 but 200 UTF-16 units, so the length and the
	// last unit show that the whole text came back.
	const FString LongText = FString::MakeFilled(200, u'\u00e9');
	const FJsonTypedValue Long(LongText);
	EXPECT_TRUE(ReadTypedValueString(&Long, Out));
	EXPECT_EQ(Out.Len(), 200);
	EXPECT_EQ(Out[199], u'\u00e9');
}
