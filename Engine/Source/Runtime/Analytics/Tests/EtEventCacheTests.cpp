// The upload documents the event cache writes: their exact text (escapes, attribute kinds,
// defaults, date offsets from a clock the test moves), the size cap that closes a document early,
// and the order documents leave in. Every document must parse as JSON.
#include "EtEventCache.h"
#include "Json/JsonVariant.h"
#include "Misc/CalendarTime.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Time source that moves only when a test changes Ticks, so expected offsets can be exact strings.
struct FTestClock
{
	// Starting far above zero leaves room for the case that moves the clock back five seconds.
	int64 Ticks = 1000 * FCalendarTime::TicksPerDay;
};

// A cache whose event times are the test's clock.
struct FClockedCache
{
	// The lambda keeps a reference to Clock, so the clock has to outlive the cache; the tests
	// declare it first, which destroys it last.
	explicit FClockedCache(FTestClock& Clock, int32 Maximum = -1)
		: Cache(Maximum, -1)
	{
		Cache.SetClock(TCallable<int64()>([&Clock] { return Clock.Ticks; }));
	}
	FEtEventCache Cache;
};

std::string Text(const TArray<uint8>& Bytes)
{
	// The byte count is passed explicitly because the array is not assumed to end in a terminator.
	return std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num()));
}

void ExpectParses(const std::string& Document)
{
	FJsonVariant Parsed;
	EXPECT_TRUE(ParseJsonUtf8(Document.data(), static_cast<int32>(Document.size()), Parsed)) << Document;
}

TEST(EtEventCache, EmptyCacheFlushesNothingAndStaysEmpty)
{
	FTestClock Clock;
	FClockedCache Clocked(Clock);
	FEtEventCache& Cache = Clocked.Cache;
	EXPECT_FALSE(Cache.HasFlushableEvents());
	// With no events the result is zero bytes, not a document holding an empty Events array.
	EXPECT_EQ(Cache.FlushCache().Num(), 0);
	EXPECT_FALSE(Cache.HasFlushableEvents());
}

TEST(EtEventCache, WritesEventsInOrderWithKindsAndTheAgeAtClosing)
{
	FTestClock Clock;
	FClockedCache Clocked(Clock);
	FEtEventCache& Cache = Clocked.Cache;
	Cache.AddToCache(FString(u"A"), TArray<FEventAttribute>());
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"x"), FString(u"1")));
	Attributes.Add(FEventAttribute(FString(u"y"), static_cast<int32>(2)));
	Cache.AddToCache(FString(u"B"), Attributes);
	// Integer arithmetic for 1.5 seconds. Both events were added before this step, so both report
	// +00:00:01.500: the age is measured when the document is closed by the flush.
	Clock.Ticks += 15 * FCalendarTime::TicksPerSecond / 10;
	const std::string Document = Text(Cache.FlushCache());
	// The string attribute x is written quoted and the int32 attribute y as a bare number.
	EXPECT_EQ(Document, "{\"Events\":[{\"EventName\":\"A\",\"DateOffset\":\"+00:00:01.500\"},"
						"{\"EventName\":\"B\",\"DateOffset\":\"+00:00:01.500\",\"x\":\"1\",\"y\":2}]}");
	ExpectParses(Document);
	EXPECT_FALSE(Cache.HasFlushableEvents());
}

TEST(EtEventCache, DefaultsComeFirstAndAreNotMergedAndLaterChangesSpareEarlierEvents)
{
	FTestClock Clock;
	FClockedCache Clocked(Clock);
	FEtEventCache& Cache = Clocked.Cache;
	TArray<FEventAttribute> Defaults;
	Defaults.Add(FEventAttribute(FString(u"OSName"), u"Linux"));
	Cache.SetDefaultEventAttributes(Defaults);
	TArray<FEventAttribute> Own;
	Own.Add(FEventAttribute(FString(u"OSName"), u"Other"));
	Cache.AddToCache(FString(u"E1"), Own);
	// Clearing the defaults after E1 was added shows that E1 took its copy on entry: it still
	// carries Linux, while E2 gets no default.
	Cache.SetDefaultEventAttributes(TArray<FEventAttribute>());
	Cache.AddToCache(FString(u"E2"), TArray<FEventAttribute>());
	EXPECT_EQ(Cache.GetDefaultAttributeCount(), 0);
	const std::string Document = Text(Cache.FlushCache());
	// OSName appears twice in E1, the default first and the event's own value second; a matching
	// name does not replace the default.
	EXPECT_EQ(Document, "{\"Events\":[{\"EventName\":\"E1\",\"DateOffset\":\"+00:00:00.000\",\"OSName\":\"Linux\",\"OSName\":\"Other\"},"
						"{\"EventName\":\"E2\",\"DateOffset\":\"+00:00:00.000\"}]}");
}

TEST(EtEventCache, StringTextsAreEscapedAndConvertedToUtf8)
{
	struct FCase
	{
		FString Value;
		std::string Written;
	};
	const TCHAR LoneHigh[] = {u'a', static_cast<TCHAR>(0xD800), u'b', 0};
	// These two units form U+1F600, expected as the single four-byte UTF-8 sequence F0 9F 98 80
	// rather than two separate characters.
	const TCHAR Pair[] = {static_cast<TCHAR>(0xD83D), static_cast<TCHAR>(0xDE00), 0};
	const TCHAR NonCharacter[] = {static_cast<TCHAR>(0xFFFF), 0};
	const TCHAR Control[] = {static_cast<TCHAR>(0x01), static_cast<TCHAR>(0x1F), 0};
	const FCase Cases[] = {
		{FString(u"q\"n\n"), "\"q\\\"n\\n\""},
		{FString(u"\b\t\f\r\\"), "\"\\b\\t\\f\\r\\\\\""},
		{FString(Control), "\"\\u0001\\u001f\""},
		{FString(u"a/b"), "\"a/b\""},
		{FString(u"\u00e9\u20ac"), "\"\xC3\xA9\xE2\x82\xAC\""},
		{FString(Pair), "\"\xF0\x9F\x98\x80\""},
		{FString(LoneHigh), "\"a?b\""},
		{FString(NonCharacter), "\"?\""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Written);
		TArray<uint8> Out;
		// Out receives the surrounding quotes as well as the escaped text.
		FEtEventCache::AppendJsonString(Out, Case.Value);
		EXPECT_EQ(Text(Out), Case.Written);
	}
	// The same rules apply to event names inside a document, which still parses.
	FTestClock Clock;
	FClockedCache Clocked(Clock);
	FEtEventCache& Cache = Clocked.Cache;
	Cache.AddToCache(FString(u"a\"b\n\u0001"), TArray<FEventAttribute>());
	const std::string Document = Text(Cache.FlushCache());
	EXPECT_NE(Document.find("\"EventName\":\"a\\\"b\\n\\u0001\""), std::string::npos) << Document;
	ExpectParses(Document);
}

TEST(EtEventCache, DateOffsetsFollowTheAgeAndCapAtOneDay)
{
	struct FCase
	{
		int64 AgeTicks;
		const char* Offset;
	};
	// A clock that moved backwards gives a zero offset, not a negative one. An age of 25 hours is
	// capped at 23:59:59.000, so the offset never needs a day field.
	const FCase Cases[] = {
		{0, "+00:00:00.000"},
		{-5 * FCalendarTime::TicksPerSecond, "+00:00:00.000"},
		{FCalendarTime::TicksPerHour + 2 * FCalendarTime::TicksPerMinute + 3 * FCalendarTime::TicksPerSecond + 45 * FCalendarTime::TicksPerMillisecond,
			"+01:02:03.045"},
		{25 * FCalendarTime::TicksPerHour, "+23:59:59.000"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Offset);
		FTestClock Clock;
		FClockedCache Clocked(Clock);
		FEtEventCache& Cache = Clocked.Cache;
		Cache.AddToCache(FString(u"E"), TArray<FEventAttribute>());
		Clock.Ticks += Case.AgeTicks;
		const std::string Document = Text(Cache.FlushCache());
		EXPECT_NE(Document.find(std::string("\"DateOffset\":\"") + Case.Offset + "\""), std::string::npos) << Document;
	}
}

TEST(EtEventCache, SizeCapClosesTheDocumentBeforeAnOverflowingEvent)
{
	FTestClock Clock;
	// First's finished document takes 63 bytes. Adding Second needs a comma and a 51-byte object,
	// 115 in all, which exceeds the cap of 100.
	FClockedCache Clocked(Clock, 100);
	FEtEventCache& Cache = Clocked.Cache;
	EXPECT_EQ(Cache.GetMaximumPayloadSize(), 100);
	Cache.AddToCache(FString(u"First"), TArray<FEventAttribute>());
	EXPECT_EQ(Cache.GetNumPendingPayloads(), 0);
	Cache.AddToCache(FString(u"Second"), TArray<FEventAttribute>());
	// Adding Second closed First's document and queued it; Second sits in a new open document,
	// which is not counted as pending.
	EXPECT_EQ(Cache.GetNumPendingPayloads(), 1);
	// Each flush returns one document, the queued one before the one still open.
	const std::string First = Text(Cache.FlushCache());
	const std::string Second = Text(Cache.FlushCache());
	EXPECT_EQ(First, "{\"Events\":[{\"EventName\":\"First\",\"DateOffset\":\"+00:00:00.000\"}]}");
	EXPECT_EQ(Second, "{\"Events\":[{\"EventName\":\"Second\",\"DateOffset\":\"+00:00:00.000\"}]}");
	EXPECT_EQ(Cache.FlushCache().Num(), 0);
	// An event bigger than the cap still goes, alone in its document.
	TArray<FEventAttribute> Big;
	Big.Add(FEventAttribute(FString(u"Blob"), FString(std::u16string(300, u'x').c_str())));
	Cache.AddToCache(FString(u"Third"), TArray<FEventAttribute>());
	// Huge does not fit beside Third, so Third's document is closed first and leaves in the next
	// flush.
	Cache.AddToCache(FString(u"Huge"), Big);
	EXPECT_NE(Text(Cache.FlushCache()).find("Third"), std::string::npos);
	const std::string Huge = Text(Cache.FlushCache());
	EXPECT_GT(Huge.size(), 300u);
	ExpectParses(Huge);
}
} // namespace
