// Text conversion and formatting. UTF-8 to UTF-16 conversion of short and long, ASCII and mixed
// texts, anchored by memcpy of the same bytes; the UTF-16 printf engine on a typical log line,
// anchored by the C library's snprintf of the same line in 8 bits.
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::string MakeText(SIZE_T Bytes, bool bMixed)
{
	// Latin letters with accents, CJK and an emoji: 2-, 3- and 4-byte sequences among ASCII.
	const std::string Piece = bMixed ? "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C! \xF0\x9F\x98\x80 ok " : "The quick brown fox. ";
	std::string Text;
	while (Text.size() + Piece.size() <= Bytes)
	{
		Text += Piece;
	}
	Text.append(Bytes - Text.size(), 'x');
	return Text;
}

void Utf8ToWide(benchmark::State& State, bool bMixed)
{
	const std::string Text = MakeText(static_cast<SIZE_T>(State.range(0)), bMixed);
	for (auto _ : State)
	{
		const FUtf8ToWide Wide(Text.c_str());
		benchmark::DoNotOptimize(Wide.Get());
	}
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * State.range(0));
}

void BM_Utf8ToWide_Ascii(benchmark::State& State)
{
	Utf8ToWide(State, false);
}

void BM_Utf8ToWide_Mixed(benchmark::State& State)
{
	Utf8ToWide(State, true);
}

// Anchor: copying the same bytes (plus terminator) into a buffer of the same kind of lifetime.
void BM_Memcpy(benchmark::State& State)
{
	const std::string Text = MakeText(static_cast<SIZE_T>(State.range(0)), false);
	std::vector<char> Dest(Text.size() + 1);
	for (auto _ : State)
	{
		std::memcpy(Dest.data(), Text.c_str(), Text.size() + 1);
		benchmark::DoNotOptimize(Dest.data());
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * State.range(0));
}

void BM_GetVarArgs_LogLine(benchmark::State& State)
{
	TCHAR Buffer[512];
	for (auto _ : State)
	{
		const int32 Result = WideSnprintf(Buffer, 512, u"[%s] %s: user %s joined lobby %d after %.3f s (%lld bytes, 0x%08X)",
			u"LogLobby", u"Verbose", u"7f3a...b21", 42, 1.25, static_cast<int64>(123456789), 0xBEEFu);
		benchmark::DoNotOptimize(Result);
		benchmark::DoNotOptimize(Buffer);
	}
}

void BM_Snprintf_LogLine(benchmark::State& State)
{
	char Buffer[512];
	for (auto _ : State)
	{
		const int Result = std::snprintf(Buffer, sizeof(Buffer), "[%s] %s: user %s joined lobby %d after %.3f s (%lld bytes, 0x%08X)",
			"LogLobby", "Verbose", "7f3a...b21", 42, 1.25, 123456789LL, 0xBEEFu);
		benchmark::DoNotOptimize(Result);
		benchmark::DoNotOptimize(Buffer);
	}
}
} // namespace

BENCHMARK(BM_Utf8ToWide_Ascii)->Arg(100)->Arg(4096);
BENCHMARK(BM_Utf8ToWide_Mixed)->Arg(100)->Arg(4096);
BENCHMARK(BM_Memcpy)->Arg(100)->Arg(4096);
BENCHMARK(BM_GetVarArgs_LogLine);
BENCHMARK(BM_Snprintf_LogLine);
