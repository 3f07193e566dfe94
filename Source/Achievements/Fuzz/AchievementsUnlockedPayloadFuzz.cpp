// Arbitrary bytes as the UTF-8 payload of a pushed "achievementsunlocked" message: a payload either
// reads whole or leaves nothing, and every achievement it gives has a date that converts to Unix
// seconds and back without leaving the calendar's range.
#include "Achievements/PlayerAchievements.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Misc/CalendarTime.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	TArray<FAchievementsUnlockedEntry> Entries;
	if (!ReadAchievementsUnlockedPayload(FuzzInputBytes(Data, Size), Entries))
	{
		Require(Entries.IsEmpty());
		return 0;
	}
	for (const FAchievementsUnlockedEntry& Entry : Entries)
	{
		Require(Entry.UnlockDate >= 0);
		const int64 Seconds = DateTimeToUnixSeconds(FCalendarTime(Entry.UnlockDate));
		Require(DateTimeFromUnixSeconds(Seconds).GetTicks() <= Entry.UnlockDate + FCalendarTime::TicksPerSecond);
	}
	return 0;
}
