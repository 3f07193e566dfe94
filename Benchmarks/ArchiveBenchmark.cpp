// Archive writes and reads of 32-bit integers, short strings and arrays (bytes, and int32 element by
// element) through the memory writer and reader, each against a raw anchor that produces or reads
// exactly the same bytes with memcpy into and out of a plain buffer. The archive pays a virtual call
// per value, the error checks, and for strings the 8-bit/UTF-16 decision and the length check.
#include "Serialization/ArraySerialization.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Each benchmark of the archive has a twin that moves the same values with memcpy through a small
// raw writer or reader. Fixtures for the read benchmarks are written by the archive itself, so
// both twins read identical bytes. Buffers live outside the timed loops and are rewound or reused,
// which leaves the cost per value rather than that of first-time growth. The array benchmarks
// write and read back within one iteration and so count their bytes twice.
constexpr int32 IntCount = 1024;
constexpr int32 StringCount = 256;

// The names are plain ASCII, which suits the 8-bit form the anchors write. The longest,
// "Player_255.Inventory", has 20 characters, or 21 with its terminator.
std::vector<FString> MakeStrings()
{
	std::vector<FString> Strings;
	for (int32 Index = 0; Index < StringCount; ++Index)
	{
		Strings.push_back(FString::Printf(u"Player_%d.Inventory", Index));
	}
	return Strings;
}

// The anchor's writer: appends raw bytes to a buffer that keeps its capacity between rounds.
struct FRawWriter
{
	std::vector<uint8> Bytes;
	// The write position of the current round. Setting it to 0 starts a new round while Bytes
	// keeps the size of the largest round so far, so the valid length is Offset and not
	// Bytes.size().
	SIZE_T Offset = 0;
	void Write(const void* Data, SIZE_T Count)
	{
		// True only while the buffer is still growing; later rounds of the same length go straight
		// to the copy.
		if (Offset + Count > Bytes.size())
		{
			Bytes.resize(Offset + Count);
		}
		std::memcpy(Bytes.data() + Offset, Data, Count);
		Offset += Count;
	}
};

// Borrows the bytes without owning them, so the buffer must outlive the reader and must not be
// resized while it is in use.
struct FRawReader
{
	const uint8* Data;
	SIZE_T Size;
	SIZE_T Offset = 0;
	bool Read(void* Out, SIZE_T Count)
	{
		// Offset never passes Size, so the subtraction cannot wrap, whereas adding Count to Offset
		// could. With Size 10, Offset 8 and Count 4 only 2 bytes remain: the read fails and leaves
		// Out and Offset as they were.
		if (Size - Offset < Count)
		{
			return false;
		}
		std::memcpy(Out, Data + Offset, Count);
		Offset += Count;
		return true;
	}
};

void WriteIntsArchive(benchmark::State& State)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	for (auto _ : State)
	{
		// Back to the start, so that each round writes over the last one instead of appending to
		// it.
		Writer.Seek(0);
		for (int32 Index = 0; Index < IntCount; ++Index)
		{
			// The same operator also loads values, so it is given a copy and not the loop counter.
			int32 Value = Index;
			Writer << Value;
		}
		benchmark::DoNotOptimize(Bytes.GetData());
	}
	State.SetBytesProcessed(State.iterations() * IntCount * 4);
}

void WriteIntsMemcpy(benchmark::State& State)
{
	FRawWriter Writer;
	for (auto _ : State)
	{
		Writer.Offset = 0;
		for (int32 Index = 0; Index < IntCount; ++Index)
		{
			Writer.Write(&Index, 4);
		}
		benchmark::DoNotOptimize(Writer.Bytes.data());
	}
	State.SetBytesProcessed(State.iterations() * IntCount * 4);
}

// Both integer read benchmarks use these 4096 bytes: the values 0 to 1023, four bytes each.
TArray<uint8> IntBytes()
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	for (int32 Index = 0; Index < IntCount; ++Index)
	{
		int32 Value = Index;
		Writer << Value;
	}
	return Bytes;
}

void ReadIntsArchive(benchmark::State& State)
{
	const TArray<uint8> Bytes = IntBytes();
	FMemoryReader Reader(Bytes);
	for (auto _ : State)
	{
		Reader.Seek(0);
		int32 Sum = 0;
		for (int32 Index = 0; Index < IntCount; ++Index)
		{
			int32 Value = 0;
			Reader << Value;
			// Summing makes every value read count towards a result that is used. The total is
			// 523776, well within an int32.
			Sum += Value;
		}
		benchmark::DoNotOptimize(Sum);
	}
	State.SetBytesProcessed(State.iterations() * IntCount * 4);
}

void ReadIntsMemcpy(benchmark::State& State)
{
	const TArray<uint8> Bytes = IntBytes();
	for (auto _ : State)
	{
		// A new reader per round starts at offset 0, as Seek does for the archive; it only sets up
		// a pointer and two sizes.
		FRawReader Reader{Bytes.GetData(), static_cast<SIZE_T>(Bytes.Num())};
		int32 Sum = 0;
		for (int32 Index = 0; Index < IntCount; ++Index)
		{
			int32 Value = 0;
			Reader.Read(&Value, 4);
			Sum += Value;
		}
		benchmark::DoNotOptimize(Sum);
	}
	State.SetBytesProcessed(State.iterations() * IntCount * 4);
}

void WriteStringsArchive(benchmark::State& State)
{
	// Not const, because SerializeString takes the string it may also load into.
	std::vector<FString> Strings = MakeStrings();
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	for (auto _ : State)
	{
		Writer.Seek(0);
		for (FString& String : Strings)
		{
			SerializeString(Writer, String);
		}
		benchmark::DoNotOptimize(Bytes.GetData());
	}
	State.SetItemsProcessed(State.iterations() * StringCount);
}

// The same 8-bit form: the length with its terminator, then the units narrowed to bytes.
void WriteStringsMemcpy(benchmark::State& State)
{
	const std::vector<FString> Strings = MakeStrings();
	FRawWriter Writer;
	for (auto _ : State)
	{
		Writer.Offset = 0;
		for (const FString& String : Strings)
		{
			// "Player_7.Inventory" has 18 characters, so the count is 19 and the string takes 4 +
			// 19 = 23 bytes.
			const int32 Count = String.Len() + 1;
			Writer.Write(&Count, 4);
			// Enough for the 21 bytes of the longest name. Longer names in MakeStrings would need
			// a larger buffer here and in ReadStringsMemcpy, as neither checks the length.
			char Narrow[64];
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Narrow[Index] = static_cast<char>((*String)[Index]);
			}
			Writer.Write(Narrow, static_cast<SIZE_T>(Count));
		}
		benchmark::DoNotOptimize(Writer.Bytes.data());
	}
	State.SetItemsProcessed(State.iterations() * StringCount);
}

TArray<uint8> StringBytes()
{
	std::vector<FString> Strings = MakeStrings();
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	for (FString& String : Strings)
	{
		SerializeString(Writer, String);
	}
	return Bytes;
}

void ReadStringsArchive(benchmark::State& State)
{
	const TArray<uint8> Bytes = StringBytes();
	FMemoryReader Reader(Bytes);
	// The strings are kept between rounds, so after the first round each load replaces a text of
	// the same length.
	std::vector<FString> Strings(StringCount);
	for (auto _ : State)
	{
		Reader.Seek(0);
		for (FString& String : Strings)
		{
			SerializeString(Reader, String);
		}
		benchmark::DoNotOptimize(Strings.data());
	}
	State.SetItemsProcessed(State.iterations() * StringCount);
}

// Reads the same bytes into UTF-16 strings, widening each byte.
void ReadStringsMemcpy(benchmark::State& State)
{
	const TArray<uint8> Bytes = StringBytes();
	std::vector<std::u16string> Strings(StringCount);
	for (auto _ : State)
	{
		FRawReader Reader{Bytes.GetData(), static_cast<SIZE_T>(Bytes.Num())};
		for (std::u16string& String : Strings)
		{
			int32 Count = 0;
			Reader.Read(&Count, 4);
			char Narrow[64];
			Reader.Read(Narrow, static_cast<SIZE_T>(Count));
			// The last byte is the terminator, which the string adds for itself, so it is left
			// out. The count is at least 1, as even an empty text is stored with its terminator.
			String.assign(Narrow, Narrow + Count - 1);
		}
		benchmark::DoNotOptimize(Strings.data());
	}
	State.SetItemsProcessed(State.iterations() * StringCount);
}

void ByteArrayArchive(benchmark::State& State)
{
	TArray<uint8> Source;
	Source.SetNumZeroed(static_cast<int32>(State.range(0)));
	TArray<uint8> Stream;
	TArray<uint8> Loaded;
	for (auto _ : State)
	{
		// Writing must finish before the reader starts on the same Stream. Stream and Loaded are
		// declared outside the loop so that their storage can be used again.
		FMemoryWriter Writer(Stream);
		Writer << Source;
		FMemoryReader Reader(Stream);
		Reader << Loaded;
		benchmark::DoNotOptimize(Loaded.GetData());
	}
	// Doubled because each byte is written once and read once: 65536 bytes count as 131072. The
	// count in front of them is not included.
	State.SetBytesProcessed(State.iterations() * State.range(0) * 2);
}

void ByteArrayMemcpy(benchmark::State& State)
{
	const std::vector<uint8> Source(static_cast<SIZE_T>(State.range(0)));
	FRawWriter Writer;
	std::vector<uint8> Loaded;
	for (auto _ : State)
	{
		Writer.Offset = 0;
		const int32 Count = static_cast<int32>(Source.size());
		Writer.Write(&Count, 4);
		Writer.Write(Source.data(), Source.size());
		// The reader is limited to what this round wrote, which is Offset.
		FRawReader Reader{Writer.Bytes.data(), Writer.Offset};
		int32 LoadedCount = 0;
		Reader.Read(&LoadedCount, 4);
		// The stored count comes first so that the target can be sized before the bytes are copied
		// into it.
		Loaded.resize(static_cast<SIZE_T>(LoadedCount));
		Reader.Read(Loaded.data(), Loaded.size());
		benchmark::DoNotOptimize(Loaded.data());
	}
	State.SetBytesProcessed(State.iterations() * State.range(0) * 2);
}

void IntArrayArchive(benchmark::State& State)
{
	TArray<int32> Source;
	for (int32 Index = 0; Index < IntCount; ++Index)
	{
		Source.Add(Index);
	}
	TArray<uint8> Stream;
	TArray<int32> Loaded;
	for (auto _ : State)
	{
		FMemoryWriter Writer(Stream);
		Writer << Source;
		FMemoryReader Reader(Stream);
		Reader << Loaded;
		benchmark::DoNotOptimize(Loaded.GetData());
	}
	State.SetBytesProcessed(State.iterations() * IntCount * 4 * 2);
}

void IntArrayMemcpy(benchmark::State& State)
{
	std::vector<int32> Source(IntCount);
	for (int32 Index = 0; Index < IntCount; ++Index)
	{
		Source[static_cast<SIZE_T>(Index)] = Index;
	}
	FRawWriter Writer;
	std::vector<int32> Loaded;
	for (auto _ : State)
	{
		Writer.Offset = 0;
		// The count is in elements, not bytes, so the copies below multiply by 4.
		const int32 Count = IntCount;
		Writer.Write(&Count, 4);
		// All 4096 bytes go in one copy, while the archive handles the elements one at a time; the
		// ratio therefore includes the cost of that loop.
		Writer.Write(Source.data(), Source.size() * 4);
		FRawReader Reader{Writer.Bytes.data(), Writer.Offset};
		int32 LoadedCount = 0;
		Reader.Read(&LoadedCount, 4);
		Loaded.resize(static_cast<SIZE_T>(LoadedCount));
		Reader.Read(Loaded.data(), Loaded.size() * 4);
		benchmark::DoNotOptimize(Loaded.data());
	}
	State.SetBytesProcessed(State.iterations() * IntCount * 4 * 2);
}
} // namespace

BENCHMARK(WriteIntsArchive);
BENCHMARK(WriteIntsMemcpy);
BENCHMARK(ReadIntsArchive);
BENCHMARK(ReadIntsMemcpy);
BENCHMARK(WriteStringsArchive);
BENCHMARK(WriteStringsMemcpy);
BENCHMARK(ReadStringsArchive);
BENCHMARK(ReadStringsMemcpy);
// Both sides take the same two sizes, one where the cost per call dominates and one where the copy
// does.
BENCHMARK(ByteArrayArchive)->Arg(64)->Arg(65536);
BENCHMARK(ByteArrayMemcpy)->Arg(64)->Arg(65536);
BENCHMARK(IntArrayArchive);
BENCHMARK(IntArrayMemcpy);
