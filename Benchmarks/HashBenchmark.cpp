// Throughput of the byte and text hashes against named anchors in the same run: a plain
// byte-at-a-time CRC-32 loop (what the slicing tables must beat) and the standard library's string
// hashes. Sizes: 16 B, 1 KiB and 64 KiB.
#include "Hash/CityHash.h"
#include "Hash/Crc32.h"
#include "Hash/KeyHash.h"

#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Computes, for each byte value, what eight single-bit steps do to the register, so that the loop
// below can take a whole byte at a time.
constexpr std::array<uint32, 256> MakeByteTable()
{
	std::array<uint32, 256> Table{};
	for (uint32 Index = 0; Index < 256; ++Index)
	{
		uint32 Register = Index;
		for (int32 Bit = 0; Bit < 8; ++Bit)
		{
			// The constant is the CRC-32 polynomial with its bits reversed, which fits a register
			// shifted to the right. Index 128 shifts down to 1 in seven steps and the eighth gives
			// 0xEDB88320; index 0 stays 0.
			Register = (Register & 1u) != 0 ? (Register >> 1) ^ 0xEDB88320u : Register >> 1;
		}
		Table[Index] = Register;
	}
	return Table;
}

// Computed at compile time, so no benchmark pays for building it.
constexpr std::array<uint32, 256> ByteTable = MakeByteTable();

// The register starts with all bits set and is inverted at the end, as CRC-32 requires; an empty
// input therefore gives 0.
uint32 ByteLoopCrc32(const uint8* Bytes, SIZE_T Length)
{
	uint32 Crc = ~0u;
	for (SIZE_T Index = 0; Index < Length; ++Index)
	{
		// The register's low byte combined with the next input byte picks the entry, and the other
		// three bytes move down. Each step needs the previous result, so the bytes are handled
		// strictly one after another.
		Crc = ByteTable[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
	}
	return ~Crc;
}

// The contents depend only on the index, so every byte hash reads the same data at a given size,
// and a shorter input is the beginning of a longer one.
std::vector<uint8> MakeBytes(SIZE_T Length)
{
	std::vector<uint8> Bytes(Length);
	for (SIZE_T Index = 0; Index < Length; ++Index)
	{
		Bytes[Index] = static_cast<uint8>(Index * 131 + 7);
	}
	return Bytes;
}

std::u16string MakeText(SIZE_T Units)
{
	std::u16string Text(Units, u'a');
	for (SIZE_T Index = 0; Index < Units; ++Index)
	{
		// Runs through the 58 characters from A (65) to z (122) and starts again, so the text
		// mixes both letter cases and a few signs, and the caseless hash has letters to fold.
		Text[Index] = static_cast<TCHAR>(u'A' + Index % 58);
	}
	return Text;
}

// One list of sizes for all rows, which keeps each hash comparable with its anchor.
void ByteSizes(benchmark::internal::Benchmark* Bench)
{
	Bench->Arg(16)->Arg(1024)->Arg(64 * 1024);
}

void BM_HashBytesCrc32(benchmark::State& State)
{
	const std::vector<uint8> Bytes = MakeBytes(static_cast<SIZE_T>(State.range(0)));
	for (auto _ : State)
	{
		// The length is narrowed to 32 bits, which the largest size, 65536, fits easily.
		benchmark::DoNotOptimize(HashBytesCrc32(Bytes.data(), static_cast<int32>(Bytes.size())));
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_CityHash64(benchmark::State& State)
{
	const std::vector<uint8> Bytes = MakeBytes(static_cast<SIZE_T>(State.range(0)));
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(CityHash64(Bytes.data(), Bytes.size()));
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Anchor_ByteLoopCrc32(benchmark::State& State)
{
	const std::vector<uint8> Bytes = MakeBytes(static_cast<SIZE_T>(State.range(0)));
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(ByteLoopCrc32(Bytes.data(), Bytes.size()));
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Anchor_StdHashStringView(benchmark::State& State)
{
	const std::vector<uint8> Bytes = MakeBytes(static_cast<SIZE_T>(State.range(0)));
	// The view refers to Bytes without copying, so the anchor's time is hashing alone; Bytes has
	// to outlive it.
	const std::string_view View(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(std::hash<std::string_view>{}(View));
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

// Text sizes in bytes; the text holds half as many UTF-16 units.
void BM_HashStringCaseless(benchmark::State& State)
{
	const std::u16string Text = MakeText(static_cast<SIZE_T>(State.range(0)) / sizeof(TCHAR));
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(HashStringCaseless(Text.data(), static_cast<int32>(Text.size())));
	}
	// The rate is in bytes, not UTF-16 units, so text rows can be set beside byte rows: the 64 KiB
	// row hashes 32768 units.
	State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Anchor_StdHashU16StringView(benchmark::State& State)
{
	const std::u16string Text = MakeText(static_cast<SIZE_T>(State.range(0)) / sizeof(TCHAR));
	const std::u16string_view View(Text);
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(std::hash<std::u16string_view>{}(View));
	}
	State.SetBytesProcessed(State.iterations() * State.range(0));
}
} // namespace

BENCHMARK(BM_HashBytesCrc32)->Apply(ByteSizes);
BENCHMARK(BM_CityHash64)->Apply(ByteSizes);
BENCHMARK(BM_Anchor_ByteLoopCrc32)->Apply(ByteSizes);
BENCHMARK(BM_Anchor_StdHashStringView)->Apply(ByteSizes);
BENCHMARK(BM_HashStringCaseless)->Apply(ByteSizes);
BENCHMARK(BM_Anchor_StdHashU16StringView)->Apply(ByteSizes);
