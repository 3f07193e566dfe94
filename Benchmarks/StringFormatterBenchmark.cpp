// The ordered-argument formatter on a four-argument pattern of the kind log lines and localised
// texts use, anchored by the C library's snprintf of the equivalent printf pattern (8-bit text into
// a stack buffer, no allocation) and by fmt::format of the equivalent pattern into a std::string.
// Patterns with escapes and out-of-range indices show the cost of the slower paths. The ratio rows
// at the end compare the four-argument line with each anchor (above 1 the formatter is faster).
#include "BenchRatioReporter.h"
#include "String/StringFormatter.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace
{
const TCHAR* const Pattern = QNV_TEXT("Player {0} joined room {1} in region {2} after {3} seconds");

TArray<FOrderedFormatArg> MakeArgs()
{
	TArray<FOrderedFormatArg> Args;
	Args.Add(FOrderedFormatArg(int64(123456)));
	Args.Add(FOrderedFormatArg(FString(QNV_TEXT("lobby-7"))));
	Args.Add(FOrderedFormatArg(uint64(42)));
	Args.Add(FOrderedFormatArg(1.5));
	return Args;
}

void BM_StringFormatter_FourArgs(benchmark::State& State)
{
	const TArray<FOrderedFormatArg> Args = MakeArgs();
	for (auto _ : State)
	{
		FString Result = FStringFormatter::Format(Pattern, Args);
		benchmark::DoNotOptimize(Result);
	}
}

// Anchor: snprintf of the same line.
void BM_Snprintf_FourArgs(benchmark::State& State)
{
	char Buffer[256];
	const char* Room = "lobby-7";
	for (auto _ : State)
	{
		const int Written = std::snprintf(Buffer, sizeof(Buffer), "Player %lld joined room %s in region %llu after %f seconds",
			123456LL, Room, 42ULL, 1.5);
		benchmark::DoNotOptimize(Written);
		benchmark::DoNotOptimize(Buffer);
	}
}

// Anchor: fmt::format of the same line.
void BM_FmtFormat_FourArgs(benchmark::State& State)
{
	const std::string Room = "lobby-7";
	for (auto _ : State)
	{
		std::string Result = fmt::format("Player {0} joined room {1} in region {2} after {3:f} seconds", 123456LL, Room, 42ULL, 1.5);
		benchmark::DoNotOptimize(Result);
	}
}

void BM_StringFormatter_EscapesAndMissingArgs(benchmark::State& State)
{
	const TArray<FOrderedFormatArg> Args = MakeArgs();
	const TCHAR* const Odd = QNV_TEXT("`{literal} `` {0} { 1 } {9} {x} and {3}");
	for (auto _ : State)
	{
		FString Result = FStringFormatter::Format(Odd, Args);
		benchmark::DoNotOptimize(Result);
	}
}

void BM_StringFormatter_MalformedPattern(benchmark::State& State)
{
	const TArray<FOrderedFormatArg> Args = MakeArgs();
	const TCHAR* const Bad = QNV_TEXT("Player {0} joined `x room {1}");
	for (auto _ : State)
	{
		FString Result = FStringFormatter::Format(Bad, Args);
		benchmark::DoNotOptimize(Result);
	}
}

BENCHMARK(BM_StringFormatter_FourArgs);
BENCHMARK(BM_Snprintf_FourArgs);
BENCHMARK(BM_FmtFormat_FourArgs);
BENCHMARK(BM_StringFormatter_EscapesAndMissingArgs);
BENCHMARK(BM_StringFormatter_MalformedPattern);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_StringFormatter_FourArgs", "BM_Snprintf_FourArgs"}, {"BM_StringFormatter_FourArgs", "BM_FmtFormat_FourArgs"}});
}
