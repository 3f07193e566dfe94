// Loads texts, strings, byte arrays, arrays of strings, numbers, ids, names and nested arrays, and hash maps
// of these, from arbitrary bytes through a memory reader and through a file reader (which stores no
// names: a name takes no bytes there, so a count of names is all the stream says). Properties:
//   - no input makes a load allocate much more than the input could describe: every block goes
//     through a counting allocator installed behind FHeap, and a request that would take the bytes
//     in use past 16 times the input size (plus room for the name pool's own blocks) aborts on the
//     spot, before the memory is taken;
//   - whatever loads without error saves and loads back to the same value.
// The first byte picks the reader's options (byte swapping, bounded arrays, an element limit, a
// size limit); the rest is the stream. Every kind of value is loaded from the start of the stream,
// once through each reader.
#include "Containers/HashMap.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "HAL/Heap.h"
#include "Internationalization/TextHistory.h"
#include "Misc/GlobalId.h"
#include "Misc/InternedName.h"
#include "Serialization/ArraySerialization.h"
#include "Serialization/MapSerialization.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/FileReaderArchive.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/TextCustomVersion.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Counts the bytes in use through FHeap. Each block carries its size in a header in front of it.
class FCountingAllocator final : public IAllocator
{
public:
	void* Malloc(SIZE_T Size, uint32 Alignment) override
	{
		const SIZE_T Align = Alignment > HeaderSize ? Alignment : HeaderSize;
		if (Limit != 0 && InUse + Size > Limit)
		{
			std::fprintf(stderr, "allocation of %zu bytes with %zu in use passes the limit of %zu\n", Size, InUse, Limit);
			std::abort();
		}
		uint8* Raw = static_cast<uint8*>(std::malloc(Size + Align + HeaderSize));
		Require(Raw != nullptr);
		uint8* Block = Raw + HeaderSize;
		Block += (Align - reinterpret_cast<UPTRINT>(Block) % Align) % Align;
		FHeader* Header = reinterpret_cast<FHeader*>(Block) - 1;
		Header->Raw = Raw;
		Header->Size = Size;
		InUse += Size;
		return Block;
	}
	void* TryMalloc(SIZE_T Size, uint32 Alignment) override { return Malloc(Size, Alignment); }
	void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment) override
	{
		if (NewSize == 0)
		{
			Free(Block);
			return nullptr;
		}
		void* NewBlock = Malloc(NewSize, Alignment);
		if (Block)
		{
			const SIZE_T OldSize = (reinterpret_cast<FHeader*>(Block) - 1)->Size;
			std::memcpy(NewBlock, Block, OldSize < NewSize ? OldSize : NewSize);
			Free(Block);
		}
		return NewBlock;
	}
	void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) override { return Realloc(Block, NewSize, Alignment); }
	void Free(void* Block) override
	{
		if (Block)
		{
			FHeader* Header = reinterpret_cast<FHeader*>(Block) - 1;
			InUse -= Header->Size;
			std::free(Header->Raw);
		}
	}
	const TCHAR* GetAllocatorName() const override { return u"fuzz counting allocator"; }

	SIZE_T InUse = 0;
	// 0: no limit.
	SIZE_T Limit = 0;

private:
	struct FHeader
	{
		uint8* Raw;
		SIZE_T Size;
	};
	static constexpr SIZE_T HeaderSize = sizeof(FHeader);
};

FCountingAllocator& InstallCounter()
{
	static FCountingAllocator* Counter = [] {
		auto* Installed = new FCountingAllocator;
		GAllocator = Installed;
		// The name pool's first use takes its shard tables and first block; make it now.
		FInternedName::FromWide(u"ArchiveLoadFuzz");
		// The refusals' lines are dropped at once rather than kept: what the loads allocate is what counts.
		DiscardFuzzLogLines();
		return Installed;
	}();
	return *Counter;
}

struct FNameTraits
{
	static uint32 Hash(FInternedName Name) { return Name.GetHash(); }
	static bool Equals(FInternedName A, FInternedName B) { return A == B; }
};

struct FOptions
{
	bool bSwap;
	bool bBounded;
	int64 MaxElementCount;
	int64 SizeLimit;
	// Load through the file reader instead of the memory reader.
	bool bFile = false;
};

FOptions ReadOptions(uint8 Byte)
{
	static constexpr int64 MaxCounts[] = {0, 0, 3, 1000};
	return {(Byte & 1) != 0, (Byte & 2) != 0, MaxCounts[(Byte >> 2) & 3], (Byte & 0x10) ? int64((Byte >> 5) * 7) : INT64_MAX};
}

// The buffered file reader over the stream's bytes instead of a file: the reader's own buffering,
// end-of-file checks and failure paths, without the disk. A small buffer makes reads cross it.
class FStreamFileReader final : public FFileReaderArchive
{
public:
	explicit FStreamFileReader(const TArray<uint8>& InStream)
		: FFileReaderArchive(FString(u"fuzz stream"), InStream.Num(), 64)
		, Stream(InStream)
	{
	}

protected:
	void ReadLowLevel(uint8* Destination, int64 Count, int64& OutBytesRead) override
	{
		OutBytesRead = 0;
		if (Count <= 0 || Count > Stream.Num() - Position)
		{
			return;
		}
		std::memcpy(Destination, Stream.GetData() + Position, static_cast<SIZE_T>(Count));
		Position += Count;
		OutBytesRead = Count;
	}
	bool SeekLowLevel(int64 NewPosition) override
	{
		if (NewPosition < 0 || NewPosition > Stream.Num())
		{
			return false;
		}
		Position = NewPosition;
		return true;
	}
	bool CloseLowLevel() override { return true; }

private:
	const TArray<uint8>& Stream;
	int64 Position = 0;
};

// Loads through the reader the options pick.
template <typename FunctionType>
void WithReader(const TArray<uint8>& Stream, const FOptions& Options, FunctionType&& Function)
{
	if (Options.bFile)
	{
		FStreamFileReader Reader(Stream);
		Function(static_cast<FArchive&>(Reader));
	}
	else
	{
		FMemoryReader Reader(Stream);
		Function(static_cast<FArchive&>(Reader));
	}
}

void Configure(FArchive& Ar, const FOptions& Options)
{
	Ar.SetByteSwapping(Options.bSwap);
	Ar.SetBoundedArrays(Options.bBounded);
	Ar.SetMaxElementCount(Options.MaxElementCount);
}

bool SameString(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<SIZE_T>(A.Len())) == 0;
}

// Saves Value and loads it back into Again with the same options.
template <typename T>
bool Reload(T& Value, T& Again, const FOptions& Options)
{
	TArray<uint8> Bytes;
	{
		FMemoryWriter Writer(Bytes);
		Configure(Writer, Options);
		Writer << Value;
	}
	FMemoryReader Reader(Bytes);
	Configure(Reader, Options);
	Reader << Again;
	return !Reader.IsError() && Reader.AtEnd();
}

template <typename T>
bool Load(const TArray<uint8>& Stream, const FOptions& Options, T& Value)
{
	bool bLoaded = false;
	WithReader(Stream, Options, [&](FArchive& Reader) {
		Configure(Reader, Options);
		if (!Options.bFile)
		{
			static_cast<FMemoryReader&>(Reader).SetSizeLimit(Options.SizeLimit);
		}
		Reader << Value;
		bLoaded = !Reader.IsError();
	});
	return bLoaded;
}

void CheckString(const TArray<uint8>& Stream, const FOptions& Options)
{
	FString Value;
	if (Load(Stream, Options, Value))
	{
		FString Again;
		Require(Reload(Value, Again, Options));
		Require(SameString(Value, Again));
	}
}

void CheckBytes(const TArray<uint8>& Stream, const FOptions& Options)
{
	TArray<uint8> Value;
	if (Load(Stream, Options, Value))
	{
		TArray<uint8> Again;
		Require(Reload(Value, Again, Options));
		Require(Again.Num() == Value.Num() && (Value.Num() == 0 || std::memcmp(Again.GetData(), Value.GetData(), Value.Num()) == 0));
	}
}

void CheckStrings(const TArray<uint8>& Stream, const FOptions& Options)
{
	TArray<FString> Value;
	if (Load(Stream, Options, Value))
	{
		TArray<FString> Again;
		Require(Reload(Value, Again, Options));
		Require(Again.Num() == Value.Num());
		for (int32 Index = 0; Index < Value.Num(); ++Index)
		{
			Require(SameString(Value[Index], Again[Index]));
		}
	}
}

void CheckStringMap(const TArray<uint8>& Stream, const FOptions& Options)
{
	THashMap<FString, FString> Value;
	if (Load(Stream, Options, Value))
	{
		THashMap<FString, FString> Again;
		Require(Reload(Value, Again, Options));
		Require(Again.Num() == Value.Num());
		for (const auto& Pair : Value)
		{
			// Repeated keys are kept; a lookup finds the same one in both maps.
			const FString* Found = Again.Find(Pair.Key);
			Require(Found != nullptr);
			Require(SameString(*Found, *Value.Find(Pair.Key)));
		}
	}
}

template <typename T>
void LoadOnly(const TArray<uint8>& Stream, const FOptions& Options)
{
	T Value{};
	Load(Stream, Options, Value);
}

void LoadMixed(const TArray<uint8>& Stream, const FOptions& Options)
{
	WithReader(Stream, Options, [&](FArchive& Reader) {
		Configure(Reader, Options);
		uint32 Packed = 0;
		bool bFlag = false;
		FGlobalId Id;
		FString Text;
		uint64 Wide = 0;
		TArray<uint8> Bytes;
		FInternedName Name;
		float Real = 0;
		Reader.SerializePackedInt(Packed);
		Reader << bFlag << Id << Text << Wide << Bytes << Name << Real;
		Require(Reader.IsError() || Reader.Tell() <= Reader.TotalSize());
	});
}

// A text, read as a stream carrying the text custom version (so texts without history carry their
// string). The tables of localised texts keep what they register for the process, and their
// growth is no measure of this input, so the allocation bound is lifted meanwhile. Whatever loads
// saves and loads back to a text showing the same string (or, when culture-invariant, its source).
void CheckText(const TArray<uint8>& Stream, const FOptions& Options)
{
	FCountingAllocator& Counter = InstallCounter();
	const SIZE_T Limit = Counter.Limit;
	Counter.Limit = 0;
	FCustomVersionContainer Versions;
	Versions.SetVersion(FTextCustomVersion::Key, 40, FInternedName());
	FText Value;
	bool bLoaded = false;
	WithReader(Stream, Options, [&](FArchive& Reader) {
		Configure(Reader, Options);
		Reader.SetCustomVersions(Versions);
		Reader.SerializeText(Value);
		bLoaded = !Reader.IsError();
	});
	if (bLoaded)
	{
		// Reloaded in the input's byte order but without its bounds: a text built from the input (a
		// number's formatted string) may be longer than any string the input itself held.
		FOptions Unbounded = Options;
		Unbounded.bBounded = false;
		Unbounded.MaxElementCount = 0;
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		Configure(Writer, Unbounded);
		Writer.SerializeText(Value);
		FMemoryReader Reader(Bytes);
		Configure(Reader, Unbounded);
		Reader.SetCustomVersions(Versions);
		FText Again;
		Reader.SerializeText(Again);
		Require(!Writer.IsError() && !Reader.IsError() && Reader.AtEnd());
		// A culture-invariant text travels as its source string, which its shared display string may
		// no longer show (another text of its key changed it).
		const bool bAsSource = Value.IsCultureInvariant() && !Value.ToString().IsEmpty();
		Require(SameString(bAsSource ? Value.GetSourceString() : Value.ToString(), Again.ToString()));
	}
	Counter.Limit = Limit;
}

void LoadEverything(const TArray<uint8>& Stream, const FOptions& Options)
{
	CheckText(Stream, Options);
	CheckString(Stream, Options);
	CheckBytes(Stream, Options);
	CheckStrings(Stream, Options);
	CheckStringMap(Stream, Options);
	LoadOnly<TArray<int32>>(Stream, Options);
	LoadOnly<TArray<FGlobalId>>(Stream, Options);
	LoadOnly<TArray<FInternedName>>(Stream, Options);
	LoadOnly<TArray<TArray<uint8>>>(Stream, Options);
	LoadOnly<THashMap<int32, TArray<FString>>>(Stream, Options);
	LoadOnly<THashMap<FInternedName, FGlobalId, FNameTraits>>(Stream, Options);
	LoadOnly<THashMap<FInternedName, FInternedName, FNameTraits>>(Stream, Options);
	LoadMixed(Stream, Options);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	FCountingAllocator& Counter = InstallCounter();
	const FOptions Options = ReadOptions(Data[0]);
	TArray<uint8> Stream;
	Stream.Append(Data + 1, static_cast<int32>(Size - 1));

	// Loads may use 16 bytes per input byte (a string per 4 bytes, a map slot per 8), plus whatever
	// the name pool takes when a new name needs a new block or a larger shard table.
	Counter.Limit = Counter.InUse + 16 * Size + 512 * 1024;
	LoadEverything(Stream, Options);

	// On the file reader a name takes no bytes and is counted as one: a map of names may hold a
	// slot of two names and its bucket per input byte.
	Counter.Limit = Counter.InUse + 64 * Size + 512 * 1024;
	FOptions FileOptions = Options;
	FileOptions.bFile = true;
	LoadEverything(Stream, FileOptions);

	Counter.Limit = 0;
	return 0;
}
