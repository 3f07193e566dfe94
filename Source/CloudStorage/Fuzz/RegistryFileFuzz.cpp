// Reads arbitrary bytes as a title-storage cache registry file: a file that loads holds only
// records whose names compare as distinct ignoring case, and written back in the registry's format
// it reads again to the same records.
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <cstdint>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	DiscardFuzzLogLines();
	TArray<uint8> Bytes;
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Bytes.Add(Data[Index]);
	}
	FMemoryReader Reader(Bytes);
	int64 LastClear = -5;
	FTitleCacheEntries Entries;
	const ERegistryFileRead Outcome = ReadRegistryFile(Reader, LastClear, Entries);
	if (Outcome != ERegistryFileRead::Loaded)
	{
		Require(Entries.Num() == 0);
		return 0;
	}
	TArray<uint8> Saved;
	{
		FMemoryWriter Writer(Saved);
		WriteRegistryFile(Writer, LastClear, Entries);
	}
	FMemoryReader Again(Saved);
	int64 AgainClear = 0;
	FTitleCacheEntries AgainEntries;
	Require(ReadRegistryFile(Again, AgainClear, AgainEntries) == ERegistryFileRead::Loaded);
	Require(AgainClear == LastClear);
	Require(AgainEntries.Num() == Entries.Num());
	for (const auto& Entry : Entries)
	{
		const int64* Found = AgainEntries.Find(Entry.Key);
		Require(Found != nullptr && *Found == Entry.Value);
	}
	return 0;
}
