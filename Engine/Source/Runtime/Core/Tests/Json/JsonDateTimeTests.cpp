/*
 * Checks the reading of ISO 8601 strings into UTC ticks and the writing of a date into a typed
 * value. The plain reader leaves its output alone on failure, while the optional one empties it,
 * so callers cannot treat the two alike.
 */
#include "Json/JsonDateTime.h"

#include "Json/JsonTypedValue.h"
#include "JsonTestHelpers.h"
#include "Misc/CalendarTime.h"

#include <gtest/gtest.h>

using namespace JsonTest;

TEST(JsonDateTime, OnlyAStringWithAValidIso8601TextReadsAsUtcTicks)
{
	// The offset is subtracted: 03:04:05.5 at +01:30 is 01:34:05.500 in UTC.
	const int64 Expected = FCalendarTime(2020, 1, 2, 1, 34, 5, 500).GetTicks();
	int64 Ticks = 7;
	EXPECT_TRUE(JsonValueToDateTime(Str(u"2020-01-02T03:04:05.5+01:30"), Ticks));
	EXPECT_EQ(Ticks, Expected);

	const FJsonVariant Refused[] = {Str(u"2020-01-02 03:04:05"), Str(u"2019-02-29"), Str(u""), Int(1577934245),
		FJsonVariant(), FJsonVariant(true)};
	for (const FJsonVariant& Value : Refused)
	{
		int64 Untouched = 7;
		EXPECT_FALSE(JsonValueToDateTime(Value, Untouched));
		EXPECT_EQ(Untouched, 7);
	}
}

TEST(JsonDateTime, TheOptionalFormTakesNullAsAbsentAndResetsOnFailure)
{
	const FJsonVariant Parsed = MustParse(R"({"at":"2000-02-29T00:00:00Z","bad":"2000-02-30","none":null})");
	// Starts with a value so that reading null has something to clear.
	TMaybe<int64> Out(int64(5));
	EXPECT_TRUE(JsonReadOptionalDateTime(JsonObjectGetField(ObjectOf(Parsed), FString(u"none")), Out));
	EXPECT_FALSE(Out.HasValue());
	EXPECT_TRUE(JsonReadOptionalDateTime(JsonObjectGetField(ObjectOf(Parsed), FString(u"missing")), Out));
	EXPECT_FALSE(Out.HasValue());
	EXPECT_TRUE(JsonReadOptionalDateTime(JsonObjectGetField(ObjectOf(Parsed), FString(u"AT")), Out));
	EXPECT_EQ(Out, TMaybe<int64>(FCalendarTime(2000, 2, 29).GetTicks()));
	// Out still holds the leap day read just before, so finding it empty proves that the failure
	// reset it.
	EXPECT_FALSE(JsonReadOptionalDateTime(JsonObjectGetField(ObjectOf(Parsed), FString(u"bad")), Out));
	EXPECT_FALSE(Out.HasValue());
}

TEST(JsonDateTime, ATypedValueOfADateTimeHoldsItsIso8601Text)
{
	const FJsonTypedValue Value(FCalendarTime(2021, 12, 31, 23, 59, 58, 7));
	FString Text;
	ASSERT_TRUE(ReadTypedValueString(&Value, Text));
	EXPECT_EQ(Utf8Of(Text), "2021-12-31T23:59:58.007Z");
}
