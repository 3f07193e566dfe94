/*
 * Stands between the config cache and the disk, and resolves key texts to interned names for
 * lookups. The three file functions share one path: the allowed-path check, then a delegate owned
 * by FConfigCache, then ConfigDisk if the delegate did not settle the matter. Key lookups try a
 * small per-thread memo before the name table and put what the table finds into it.
 */
#include "Misc/ConfigFileAccess.h"

#include "HAL/FileManager.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigPaths.h"
#include "Misc/FileContents.h"

#include <cstring>

bool DoesConfigFileExist(const FString& FileName)
{
	if (!IsConfigPathAllowed(FileName))
	{
		return false;
	}
	// A binding can only add files: leaving bExists false does not hide one that is on disk.
	bool bExists = false;
	FConfigCache::OnFileExistsOverride().Broadcast(FileName, bExists);
	return bExists || ConfigDisk::FileExists(FileName);
}

bool LoadConfigFileText(const FString& FileName, FString& OutText)
{
	if (!IsConfigPathAllowed(FileName))
	{
		return false;
	}
	// A local text keeps OutText untouched on failure. An override that supplies an empty text
	// counts as no answer, so the disk is still asked.
	FString Text;
	FConfigCache::OnFileLoadOverride().Broadcast(FileName, Text);
	if (Text.IsEmpty() && !ConfigDisk::LoadText(FileName, Text))
	{
		return false;
	}
	OutText = static_cast<FString&&>(Text);
	return true;
}

bool SaveConfigFileText(const FString& FileName, const FString& Text)
{
	if (!IsConfigPathAllowed(FileName))
	{
		return false;
	}
	// A binding that sets bTaken has dealt with the text, and nothing is written to disk.
	bool bTaken = false;
	FConfigCache::OnFileSaveOverride().Broadcast(FileName, Text, bTaken);
	return bTaken || ConfigDisk::SaveText(FileName, Text);
}

namespace ConfigDisk
{
bool FileExists(const FString& FileName)
{
	return FFileManager::Get().FileExists(*FileName);
}

bool LoadText(const FString& FileName, FString& OutText)
{
	return LoadFileToString(OutText, *FileName);
}

bool SaveText(const FString& FileName, const FString& Text)
{
	// Ini files go out as UTF-8 without a mark, whatever they hold.
	return SaveStringToFile(*Text, Text.Len(), *FileName, EFileTextEncoding::EncodingUtf8);
}
} // namespace ConfigDisk

namespace
{
// The product wraps at 32 bits and the shift leaves its top six, so the index is 0 to 63: hash 1
// gives 39 and hash 2 gives 15.
int32 MemoIndex(uint32 Hash)
{
	return static_cast<int32>((Hash * 0x9E3779B1u) >> 26);
}

// Zero-initialised per thread, with no constructor to run.
thread_local FConfigKeyNameMemo GThreadKeyNames;
} // namespace

static_assert(FConfigKeyNameMemo::NumEntries == 64, "MemoIndex takes the top six bits");

bool FConfigKeyNameMemo::Find(const TCHAR* Text, int32 Count, uint32 Hash, FInternedName& OutName) const
{
	const FEntry& Entry = Entries[MemoIndex(Hash)];
	// The order matters: equal lengths are established before memcmp, and stored lengths never
	// exceed MaxUnits, so the compare stays inside Units. Comparing the full text keeps two keys
	// that share an entry from being confused.
	if (Count <= 0 || Entry.Length != Count || std::memcmp(Entry.Units, Text, sizeof(TCHAR) * static_cast<SIZE_T>(Count)) != 0)
	{
		return false;
	}
	OutName = FInternedName(Entry.EntryId, Entry.Number);
	return true;
}

void FConfigKeyNameMemo::Remember(const TCHAR* Text, int32 Count, uint32 Hash, FInternedName Name)
{
	if (Count <= 0 || Count > MaxUnits)
	{
		return;
	}
	// Whatever text held this entry is overwritten; it will simply be looked up in the name table
	// again.
	FEntry& Entry = Entries[MemoIndex(Hash)];
	Entry.EntryId = Name.GetEntryId();
	Entry.Number = Name.GetNumber();
	Entry.Length = Count;
	std::memcpy(Entry.Units, Text, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
}

bool FindConfigKeyName(const TCHAR* Key, FInternedName& OutName)
{
	// One walk gives the length and the memo's hash; a text too long for the memo stops it.
	uint32 Hash = 0;
	int32 Length = 0;
	if (Key)
	{
		// Stops at 27 units at most: a 26-unit key ends at its terminator and can be remembered, a
		// longer one leaves Length at 27 and bypasses the memo.
		while (Length <= FConfigKeyNameMemo::MaxUnits && Key[Length] != 0)
		{
			Hash = FConfigKeyNameMemo::Step(Hash, Key[Length]);
			++Length;
		}
	}
	const bool bMemoText = Length <= FConfigKeyNameMemo::MaxUnits;
	if (bMemoText && GThreadKeyNames.Find(Key, Length, Hash, OutName))
	{
		return true;
	}
	const FInternedName Name = FInternedName::FromWide(Key, EInternMode::FindOnly);
	// None can mean "not found" or be the name actually asked for; comparing with the key's text
	// tells the two apart.
	if (Name.IsNone() && !Name.EqualsString(Key))
	{
		return false;
	}
	OutName = Name;
	if (bMemoText && !Name.IsNone())
	{
		GThreadKeyNames.Remember(Key, Length, Hash, Name);
	}
	return true;
}
