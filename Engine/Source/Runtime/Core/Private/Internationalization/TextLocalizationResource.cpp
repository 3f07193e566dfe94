// LocRes and LocMeta files, little-endian, strings in the archive's string form (int32 length,
// negative for UTF-16, the terminator counted).
//
// LocMeta: magic (16 bytes), version (uint8: 0, or 1 with the compiled cultures), native culture,
// native LocRes path, and from version 1 an int32 count of compiled culture names.
//
// LocRes: from version 1, magic (16 bytes), version (uint8), and the int64 offset of the string
// array (-1 for none); from version 2 the uint32 count of entries. Then an int32 namespace count;
// per namespace its key and an int32 key count; per key the key, the uint32 CRC of its source
// string, then the translation inline (version 0) or as an int32 index into the string array.
// Keys are plain strings up to version 1, then a uint32 hash and the string (version 2 recomputes
// the hash, version 3 keeps it). The string array is an int32 count of strings, each followed from
// version 2 by an int32 reference count (-1: any number of uses). A version 0 file has no magic
// and no version: it begins with the namespace count.
#include "Internationalization/TextLocalizationResource.h"

#include "HAL/FileManager.h"
#include "Logging/CoreLogChannels.h"
#include "Serialization/Archive.h"
#include "Serialization/MemoryReader.h"

#include <algorithm>
#include <memory>

namespace
{
enum class ELocResVersion : uint8
{
	Legacy = 0,
	Compact = 1,
	Optimized_CRC32 = 2,
	Optimized_CityHash64_UTF16 = 3,
	Latest = Optimized_CityHash64_UTF16,
};

enum class ELocMetaVersion : uint8
{
	Initial = 0,
	AddedCompiledCultures = 1,
	Latest = AddedCompiledCultures,
};

constexpr uint32 LocResMagic[4] = {0x7574140Eu, 0xFC034A67u, 0x9D90154Au, 0x1B7F37C3u};
constexpr uint32 LocMetaMagic[4] = {0xA14CEE4Fu, 0x83554868u, 0xBD464C6Cu, 0x7C50DA70u};

// The fewest bytes one stored item can take: a string is at least its length word.
constexpr int64 MinStringBytes = 4;

struct FResourceString
{
	FString String;
	int32 RefCount = -1;
};

bool ReadMagic(FArchive& Reader, const uint32 (&Expected)[4])
{
	bool bMatches = true;
	for (uint32 Word : Expected)
	{
		uint32 Read = 0;
		Reader << Read;
		bMatches = bMatches && Read == Word;
	}
	return bMatches && !Reader.IsError();
}

FTextKey ReadKey(FArchive& Reader, ELocResVersion Version)
{
	uint32 StoredHash = 0;
	if (Version >= ELocResVersion::Optimized_CRC32)
	{
		Reader << StoredHash;
	}
	FString String;
	SerializeString(Reader, String);
	if (Reader.IsError())
	{
		return FTextKey();
	}
	return Version >= ELocResVersion::Optimized_CityHash64_UTF16 ? FTextKey(String, StoredHash) : FTextKey(String);
}

// The localised strings the keys refer to by index; false when the array cannot be read.
bool ReadStringArray(FArchive& Reader, ELocResVersion Version, TArray<FResourceString>& Out)
{
	int32 Count = 0;
	Reader << Count;
	const int64 MinItemBytes = MinStringBytes + (Version >= ELocResVersion::Optimized_CRC32 ? 4 : 0);
	if (Reader.IsError() || !CheckLoadedCount(Reader, Count, MinItemBytes, 0))
	{
		Reader.SetError();
		return false;
	}
	Out.Reserve(Count);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		FResourceString Item;
		SerializeString(Reader, Item.String);
		if (Version >= ELocResVersion::Optimized_CRC32)
		{
			Reader << Item.RefCount;
		}
		if (Reader.IsError())
		{
			return false;
		}
		Out.Add(std::move(Item));
	}
	return true;
}
} // namespace

void FTextLocalizationResource::AddEntry(const FTextId& Id, FString LocalizedString, uint32 SourceHash,
										 const FTextKey& LocResId, int32 Priority)
{
	FEntry* Existing = Entries.Find(Id);
	if (Existing && Existing->Priority <= Priority)
	{
		return;
	}
	FEntry Entry;
	Entry.LocalizedString = std::move(LocalizedString);
	Entry.LocResId = LocResId;
	Entry.SourceHash = SourceHash;
	Entry.Priority = Priority;
	if (Existing)
	{
		*Existing = std::move(Entry);
		return;
	}
	Entries.Put(Id, std::move(Entry));
}

bool LoadLocRes(const FString& Path, FTextLocalizationResource& Resource, int32 Priority)
{
	std::unique_ptr<FArchive> Reader(FFileManager::Get().CreateFileReader(*Path));
	if (!Reader)
	{
		QNV_LOG(LogTextLocalizationResource, Log, u"LocRes '%s' could not be opened for reading!", *Path);
		return false;
	}
	const bool bLoaded = LoadLocResFromArchive(*Reader, Path, Resource, Priority);
	Reader->Close();
	return bLoaded;
}

bool LoadLocResFromArchive(FArchive& Reader, const FString& Path, FTextLocalizationResource& Resource, int32 Priority)
{
	const FTextKey LocResId(Path);
	ELocResVersion Version = ELocResVersion::Legacy;
	const int64 Size = Reader.TotalSize();
	if (Size >= 16 && ReadMagic(Reader, LocResMagic))
	{
		uint8 VersionByte = 0;
		Reader << VersionByte;
		Version = static_cast<ELocResVersion>(VersionByte);
	}
	else
	{
		Reader.Seek(0);
		QNV_LOG(LogTextLocalizationResource, Warning,
			u"LocRes '%s' failed the magic number check! Assuming this is a legacy resource (please re-generate your localization resources!)",
			*Path);
	}
	if (Version > ELocResVersion::Latest)
	{
		QNV_LOG(LogTextLocalizationResource, Error, u"LocRes '%s' is too new to be loaded (File Version: %d, Loader Version: %d)",
			*Path, static_cast<int32>(Version), static_cast<int32>(ELocResVersion::Latest));
		return false;
	}

	TArray<FResourceString> Strings;
	if (Version >= ELocResVersion::Compact)
	{
		int64 StringArrayOffset = -1;
		Reader << StringArrayOffset;
		if (StringArrayOffset != -1 && !Reader.IsError())
		{
			const int64 Resume = Reader.Tell();
			if (StringArrayOffset < 0 || StringArrayOffset > Size)
			{
				Reader.SetError();
			}
			else
			{
				Reader.Seek(StringArrayOffset);
				ReadStringArray(Reader, Version, Strings);
				Reader.Seek(Resume);
			}
		}
	}

	// Namespace and key strings, the source hash and the string index: an entry takes at least
	// this much of the file, which bounds what a stored count may reserve.
	const int64 MinEntryBytes = MinStringBytes + 4 + 4 + (Version >= ELocResVersion::Optimized_CRC32 ? 4 : 0);
	if (Version >= ELocResVersion::Optimized_CRC32)
	{
		uint32 EntriesCount = 0;
		Reader << EntriesCount;
		const int64 Remaining = Reader.GetRemainingBytes();
		if (!Reader.IsError() && Remaining > 0)
		{
			const int64 Fits = Remaining / MinEntryBytes;
			Resource.Reserve(Resource.Num() + static_cast<int32>(std::min<int64>({int64{EntriesCount}, Fits, INT32_MAX - Resource.Num()})));
		}
	}

	int32 NamespaceCount = 0;
	Reader << NamespaceCount;
	if (Reader.IsError() || !CheckLoadedCount(Reader, NamespaceCount, MinStringBytes + 4, 0))
	{
		Reader.SetError();
	}
	for (int32 NamespaceIndex = 0; NamespaceIndex < NamespaceCount && !Reader.IsError(); ++NamespaceIndex)
	{
		const FTextKey Namespace = ReadKey(Reader, Version);
		int32 KeyCount = 0;
		Reader << KeyCount;
		if (Reader.IsError() || !CheckLoadedCount(Reader, KeyCount, MinEntryBytes, 0))
		{
			Reader.SetError();
			break;
		}
		for (int32 KeyIndex = 0; KeyIndex < KeyCount; ++KeyIndex)
		{
			const FTextKey Key = ReadKey(Reader, Version);
			uint32 SourceHash = 0;
			Reader << SourceHash;
			FString Localized;
			if (Version == ELocResVersion::Legacy)
			{
				SerializeString(Reader, Localized);
			}
			else
			{
				int32 StringIndex = -1;
				Reader << StringIndex;
				if (Reader.IsError())
				{
					break;
				}
				if (StringIndex >= 0 && StringIndex < Strings.Num())
				{
					FResourceString& Item = Strings[StringIndex];
					if (Item.RefCount == 1)
					{
						// The last use takes the string rather than a copy.
						Localized = std::move(Item.String);
						Item.RefCount = 0;
					}
					else
					{
						Localized = Item.String;
						if (Item.RefCount != -1)
						{
							--Item.RefCount;
						}
					}
				}
				else
				{
					QNV_LOG(LogTextLocalizationResource, Warning,
						u"LocRes '%s' has an invalid localized string index for namespace '%s' and key '%s'. This entry will have no translation.",
						*Path, Namespace.GetChars(), Key.GetChars());
				}
			}
			if (Reader.IsError())
			{
				break;
			}
			Resource.AddEntry(FTextId{Namespace, Key}, std::move(Localized), SourceHash, LocResId, Priority);
		}
	}
	return !Reader.IsError();
}

bool LoadLocMeta(const FString& Path, FLocMetaInfo& Out)
{
	std::unique_ptr<FArchive> Reader(FFileManager::Get().CreateFileReader(*Path));
	if (!Reader)
	{
		QNV_LOG(LogTextLocalizationResource, Log, u"LocMeta '%s' could not be opened for reading!", *Path);
		return false;
	}
	const int64 Size = Reader->TotalSize();
	TArray<uint8> Bytes;
	if (Size > 0 && Size <= INT32_MAX - 2)
	{
		// Two bytes of room past the end, as the whole-file loaders of the core keep.
		Bytes.Reserve(static_cast<int32>(Size) + 2);
		Bytes.SetNumZeroed(static_cast<int32>(Size));
		Reader->Serialize(Bytes.GetData(), Size);
	}
	const bool bRead = Reader->Close() && !Reader->IsError();
	Reader.reset();
	if (!bRead)
	{
		QNV_LOG(LogTextLocalizationResource, Log, u"LocMeta '%s' could not be opened for reading!", *Path);
		return false;
	}
	return LoadLocMetaFromBytes(Bytes, Path, Out);
}

bool LoadLocMetaFromBytes(const TArray<uint8>& Bytes, const FString& Path, FLocMetaInfo& Out)
{
	FMemoryReader Reader(Bytes);
	if (!ReadMagic(Reader, LocMetaMagic))
	{
		QNV_LOG(LogTextLocalizationResource, Warning, u"LocMeta '%s' failed the magic number check!", *Path);
		return false;
	}
	uint8 VersionByte = 0;
	Reader << VersionByte;
	if (VersionByte > static_cast<uint8>(ELocMetaVersion::Latest))
	{
		QNV_LOG(LogTextLocalizationResource, Error, u"LocMeta '%s' is too new to be loaded (File Version: %d, Loader Version: %d)",
			*Path, static_cast<int32>(VersionByte), static_cast<int32>(ELocMetaVersion::Latest));
		return false;
	}
	SerializeString(Reader, Out.NativeCulture);
	SerializeString(Reader, Out.NativeLocRes);
	if (VersionByte >= static_cast<uint8>(ELocMetaVersion::AddedCompiledCultures))
	{
		int32 Count = 0;
		Reader << Count;
		if (!Reader.IsError() && CheckLoadedCount(Reader, Count, MinStringBytes, 0))
		{
			Out.CompiledCultures.Reset();
			for (int32 Index = 0; Index < Count && !Reader.IsError(); ++Index)
			{
				FString Culture;
				SerializeString(Reader, Culture);
				Out.CompiledCultures.Add(std::move(Culture));
			}
		}
		else
		{
			Reader.SetError();
		}
	}
	return !Reader.IsError();
}
