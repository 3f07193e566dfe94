// FString appends and FString::Printf against named anchors in the same run: std::u16string
// appends (unit by unit and in 16-unit chunks) and snprintf into a char buffer. Printf covers a
// typical short log line and a line above the 512-unit stack buffer, where the heap retry starts.
#include "String/FString.h"
#include "String/StringBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
// Each benchmark builds its text from scratch in every iteration, so the cost of starting empty
// and growing is part of what is measured. The append benchmarks take their total length from the
// registered argument and draw their units from this one pattern; the printf ones format fixed
// arguments. A subject and its anchor do the same work on the same sizes, so their rows can be
// compared directly. The results go to DoNotOptimize, which keeps the compiler from dropping the
// work.
constexpr char16_t Chunk[] = u"0123456789abcdef";
// Leaves out the terminating NUL, which makes the array itself 17 units long.
constexpr int32 ChunkUnits = 16;

void FStringAppendUnits(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	for (auto _ : State)
	{
		FString String;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			// The mask wraps the index over the 16 units, so index 17 appends '1' and the NUL at
			// index 16 is not reached.
			String.AppendChar(Chunk[Index & 15]);
		}
		benchmark::DoNotOptimize(*String);
	}
	State.SetItemsProcessed(State.iterations() * Count);
}

void StdU16StringAppendUnits(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	for (auto _ : State)
	{
		std::u16string String;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			String.push_back(Chunk[Index & 15]);
		}
		benchmark::DoNotOptimize(String.data());
	}
	State.SetItemsProcessed(State.iterations() * Count);
}

void FStringAppendChunks(benchmark::State& State)
{
	// Whole chunks only: 4096 gives 256 appends, while an argument of 100 would give 6 and build
	// 96 units. The item count is computed from the chunks, so the reported rate would still match
	// the units appended.
	const int32 Chunks = static_cast<int32>(State.range(0)) / ChunkUnits;
	for (auto _ : State)
	{
		FString String;
		for (int32 Index = 0; Index < Chunks; ++Index)
		{
			String.AppendChars(Chunk, ChunkUnits);
		}
		benchmark::DoNotOptimize(*String);
	}
	State.SetItemsProcessed(State.iterations() * Chunks * ChunkUnits);
}

void StdU16StringAppendChunks(benchmark::State& State)
{
	const int32 Chunks = static_cast<int32>(State.range(0)) / ChunkUnits;
	for (auto _ : State)
	{
		std::u16string String;
		for (int32 Index = 0; Index < Chunks; ++Index)
		{
			String.append(Chunk, ChunkUnits);
		}
		benchmark::DoNotOptimize(String.data());
	}
	State.SetItemsProcessed(State.iterations() * Chunks * ChunkUnits);
}

// Stops at the builder's own buffer; turning the text into an FString is not part of this figure.
void FStringBuilderAppendChunks(benchmark::State& State)
{
	const int32 Chunks = static_cast<int32>(State.range(0)) / ChunkUnits;
	for (auto _ : State)
	{
		TInlineStringBuilder<64> Builder;
		for (int32 Index = 0; Index < Chunks; ++Index)
		{
			Builder.Append(Chunk, ChunkUnits);
		}
		benchmark::DoNotOptimize(Builder.GetData());
	}
	State.SetItemsProcessed(State.iterations() * Chunks * ChunkUnits);
}

void FStringPrintfLogLine(benchmark::State& State)
{
	for (auto _ : State)
	{
		FString Line = FString::Printf(u"[%s] request %d took %lld us (%s)", u"Http", 42, 123456LL, u"ok");
		benchmark::DoNotOptimize(*Line);
	}
}

void SnprintfLogLine(benchmark::State& State)
{
	char Buffer[512];
	for (auto _ : State)
	{
		const int Length = std::snprintf(Buffer, sizeof(Buffer), "[%s] request %d took %lld us (%s)", "Http", 42, 123456LL, "ok");
		benchmark::DoNotOptimize(Length);
		benchmark::DoNotOptimize(Buffer);
	}
}

void FStringPrintfLongLine(benchmark::State& State)
{
	for (auto _ : State)
	{
		// The width pads the 7-unit text to 700, and "|7" brings the line to 702 units.
		FString Line = FString::Printf(u"%700s|%d", u"payload", 7);
		benchmark::DoNotOptimize(*Line);
	}
}

void SnprintfLongLine(benchmark::State& State)
{
	// Large enough for the 702 characters and the NUL, so the anchor writes the whole line too and
	// is not cut short.
	char Buffer[1024];
	for (auto _ : State)
	{
		const int Length = std::snprintf(Buffer, sizeof(Buffer), "%700s|%d", "payload", 7);
		benchmark::DoNotOptimize(Length);
		benchmark::DoNotOptimize(Buffer);
	}
}
} // namespace

// Keep the arguments of a subject and its anchor equal, and those of the chunk benchmarks
// multiples of 16.
BENCHMARK(FStringAppendUnits)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(StdU16StringAppendUnits)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(FStringAppendChunks)->Arg(256)->Arg(4096);
BENCHMARK(StdU16StringAppendChunks)->Arg(256)->Arg(4096);
BENCHMARK(FStringBuilderAppendChunks)->Arg(256)->Arg(4096);
BENCHMARK(FStringPrintfLogLine);
BENCHMARK(SnprintfLogLine);
BENCHMARK(FStringPrintfLongLine);
BENCHMARK(SnprintfLongLine);
