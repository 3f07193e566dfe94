// The registry file's format, kept apart from the registry's thread and file work, so that the
// loader's fuzz target links this alone.
#include "CloudStorage/TitleStorageCacheRegistry.h"

namespace Zelk::Farlink
{
ERegistryFileRead ReadRegistryFile(FArchive& Reader, int64& OutLastClearTicks, FTitleCacheEntries& OutEntries)
{
	int16 Version = 0;
	Reader << Version;
	if (Reader.IsError() || Version != FTitleStorageCacheRegistry::FileVersion)
	{
		return ERegistryFileRead::OtherVersion;
	}
	int64 LastClear = 0;
	Reader << LastClear;
	if (Reader.IsError())
	{
		return ERegistryFileRead::Unreadable;
	}
	OutLastClearTicks = LastClear;
	int32 Count = 0;
	Reader << Count;
	// Each record takes at least 12 bytes: a count the file cannot hold fails before any work.
	if (Reader.IsError() || !CheckLoadedCount(Reader, Count, 12, 0))
	{
		return ERegistryFileRead::Unreadable;
	}
	FTitleCacheEntries Loaded;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		FString Name;
		int64 Ticks = 0;
		SerializeString(Reader, Name);
		Reader << Ticks;
		if (Reader.IsError())
		{
			return ERegistryFileRead::Unreadable;
		}
		Loaded.Put(Name, Ticks);
	}
	OutEntries = std::move(Loaded);
	return ERegistryFileRead::Loaded;
}

void WriteRegistryFile(FArchive& Writer, int64 LastClearTicks, const FTitleCacheEntries& Entries)
{
	int16 Version = FTitleStorageCacheRegistry::FileVersion;
	int32 Count = Entries.Num();
	Writer << Version << LastClearTicks << Count;
	for (const auto& Entry : Entries)
	{
		FString Name = Entry.Key;
		int64 Ticks = Entry.Value;
		SerializeString(Writer, Name);
		Writer << Ticks;
	}
}
} // namespace Zelk::Farlink
