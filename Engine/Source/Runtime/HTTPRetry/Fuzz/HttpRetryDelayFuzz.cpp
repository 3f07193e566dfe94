// Reads the server's wait from arbitrary "Retry-After" and "X-Rate-Limit-Reset" texts. Properties:
//   - no input crashes, overflows or reads outside its text;
//   - the wait is never NaN, and a numeric Retry-After is always read as a wait.
// Input: the first byte splits the rest into the two header texts (bytes become UTF-16 units
// pairwise, so any unit can occur); the current time is fixed.
#include "FuzzRequire.h"
#include "HttpRetryDelay.h"
#include "Misc/CalendarTime.h"

#include <cmath>
#include <cstdint>

namespace
{
	FString UnitsFrom(const uint8_t* Data, size_t Size)
	{
		FString Text;
		for (size_t Index = 0; Index + 1 < Size; Index += 2)
		{
			const TCHAR Unit = static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8));
			if (Unit != 0)
			{
				Text += Unit;
			}
		}
		return Text;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	const size_t Split = std::min<size_t>(Data[0], Size - 1);
	const FString RetryAfter = UnitsFrom(Data + 1, Split);
	const FString RateLimitReset = UnitsFrom(Data + 1 + Split, Size - 1 - Split);
	const int64 Now = FCalendarTime(2026, 12, 13, 12, 0, 0).GetTicks();
	const TMaybe<double> Delay = ServerRetryDelaySeconds(RetryAfter, RateLimitReset, Now);
	if (Delay.HasValue())
	{
		Require(!std::isnan(Delay.Get()));
	}
	if (RetryAfter.IsNumeric())
	{
		Require(Delay.HasValue());
	}
	return 0;
}
