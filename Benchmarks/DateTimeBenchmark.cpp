// Date texts. Reading an ISO 8601 time stamp as JSON bodies carry it, anchored by the C library's
// strptime and timegm on the same text in 8 bits; writing one, anchored by gmtime_r and strftime
// with the milliseconds appended by snprintf; building a value from calendar fields, anchored by
// the standard library's civil-date arithmetic (std::chrono::sys_days).
#include "Misc/CalendarTime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace
{
const TCHAR WideStamp[] = u"2020-01-02T03:04:05.123Z";
const char NarrowStamp[] = "2020-01-02T03:04:05.123Z";
const int64 StampTicks = FCalendarTime(2020, 1, 2, 3, 4, 5, 123).GetTicks();

void BM_ParseIso8601(benchmark::State& State)
{
	for (auto _ : State)
	{
		int64 Ticks = 0;
		benchmark::DoNotOptimize(FCalendarTime::ParseIso8601(WideStamp, Ticks));
		benchmark::DoNotOptimize(Ticks);
	}
}
BENCHMARK(BM_ParseIso8601);

void BM_ParseIso8601_StrptimeAnchor(benchmark::State& State)
{
	for (auto _ : State)
	{
		tm Fields{};
		const char* Rest = strptime(NarrowStamp, "%Y-%m-%dT%H:%M:%S", &Fields);
		int Milliseconds = 0;
		if (Rest && *Rest == '.')
		{
			std::sscanf(Rest + 1, "%3d", &Milliseconds);
		}
		const time_t Seconds = timegm(&Fields);
		benchmark::DoNotOptimize(Seconds);
		benchmark::DoNotOptimize(Milliseconds);
	}
}
BENCHMARK(BM_ParseIso8601_StrptimeAnchor);

void BM_ToIso8601(benchmark::State& State)
{
	const FCalendarTime Value(StampTicks);
	for (auto _ : State)
	{
		const FString Text = Value.ToIso8601();
		benchmark::DoNotOptimize(*Text);
	}
}
BENCHMARK(BM_ToIso8601);

void BM_ToIso8601_StrftimeAnchor(benchmark::State& State)
{
	const time_t Seconds = DateTimeToUnixSeconds(FCalendarTime(StampTicks));
	const int Milliseconds = 123;
	for (auto _ : State)
	{
		tm Fields{};
		gmtime_r(&Seconds, &Fields);
		char Text[40];
		const size_t Length = std::strftime(Text, sizeof(Text), "%Y-%m-%dT%H:%M:%S", &Fields);
		std::snprintf(Text + Length, sizeof(Text) - Length, ".%03dZ", Milliseconds);
		benchmark::DoNotOptimize(Text);
	}
}
BENCHMARK(BM_ToIso8601_StrftimeAnchor);

void BM_FromFields(benchmark::State& State)
{
	int32 Day = 1;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(FCalendarTime(2020, 7, Day, 3, 4, 5, 6).GetTicks());
		Day = Day % 28 + 1;
	}
}
BENCHMARK(BM_FromFields);

void BM_FromFields_ChronoAnchor(benchmark::State& State)
{
	using namespace std::chrono;
	unsigned Day = 1;
	for (auto _ : State)
	{
		const sys_days Date = year{2020} / July / day{Day};
		const auto Point = Date + hours{3} + minutes{4} + seconds{5} + milliseconds{6};
		benchmark::DoNotOptimize(Point.time_since_epoch().count());
		Day = Day % 28 + 1;
	}
}
BENCHMARK(BM_FromFields_ChronoAnchor);
} // namespace
