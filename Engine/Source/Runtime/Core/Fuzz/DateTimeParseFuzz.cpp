// The two date parsers with fuzzed texts. The first byte picks the parser (even: ISO 8601, odd:
// HTTP date); the rest is the text, one unit per byte, or per byte pair after a 0xFF byte (so
// non-ASCII units occur too). The ISO text sits in a buffer of exactly its units and terminator
// and the HTTP text in a string of exactly its units, so any read past the end is caught.
//
// Properties: a failed parse leaves the output alone; a successful one gives whole milliseconds
// (ISO) or whole seconds (HTTP) in the range the fields and offsets allow, and the text the
// library writes for that value parses back to the same value.
#include "FuzzRequire.h"
#include "FuzzText.h"
#include "Misc/CalendarTime.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr int64 Untouched = -777;
constexpr int64 LastTick = 3155378975999990000LL;
// The widest zone offset the ISO reader takes: 99 hours and 99 minutes.
constexpr int64 WidestOffset = (99 * 60 + 99) * FCalendarTime::TicksPerMinute;

void CheckIso8601(const std::vector<TCHAR>& Units)
{
	std::vector<TCHAR> Text(Units);
	Text.push_back(0);
	int64 Ticks = Untouched;
	if (!FCalendarTime::ParseIso8601(Text.data(), Ticks))
	{
		Require(Ticks == Untouched);
		return;
	}
	Require(Ticks % FCalendarTime::TicksPerMillisecond == 0);
	Require(Ticks >= -WidestOffset && Ticks <= LastTick + WidestOffset);
	if (Ticks >= 0 && Ticks <= LastTick)
	{
		const FString Written = FCalendarTime(Ticks).ToIso8601();
		int64 Read = Untouched;
		Require(FCalendarTime::ParseIso8601(*Written, Read));
		Require(Read == Ticks);
	}
}

void CheckHttpDate(const std::vector<TCHAR>& Units)
{
	const FString Text(Units.data(), static_cast<int32>(Units.size()));
	int64 Ticks = Untouched;
	if (!FCalendarTime::ParseHttpDate(Text, Ticks))
	{
		Require(Ticks == Untouched);
		return;
	}
	Require(Ticks % FCalendarTime::TicksPerSecond == 0);
	Require(Ticks >= 0 && Ticks <= LastTick);
	static const TCHAR* const Months[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
	const FCalendarTime Value(Ticks);
	const FString Written = FString::Printf(u"Mon, %s %s %s GMT", *Value.ToString(u"%d"), Months[Value.GetMonth() - 1],
		*Value.ToString(u"%Y %H:%M:%S"));
	int64 Read = Untouched;
	Require(FCalendarTime::ParseHttpDate(Written, Read));
	Require(Read == Ticks);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	std::vector<TCHAR> Units;
	AppendFuzzUnits(Units, Data + 1, Size - 1, Size);
	if (Data[0] % 2 == 0)
	{
		// The ISO reader stops at the first zero unit: that is where the text ends.
		CheckIso8601(Units);
	}
	else
	{
		CheckHttpDate(Units);
	}
	return 0;
}
