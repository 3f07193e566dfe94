// The configuration's only ways to a file, in one place: every file name first passes the path
// check (IsConfigPathAllowed), then the cache's override delegates have their say, and only then
// is the disk asked. The disk half is separate (ConfigDisk): the file manager, with texts loaded
// whatever their byte-order mark and saved as UTF-8.
#pragma once

#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "String/FString.h"

// Whether FileName exists: refused names never do; an override binding may say it does.
bool DoesConfigFileExist(const FString& FileName);
// The text of FileName: refused names give none; override bindings first, then the disk. False
// when no text was found.
bool LoadConfigFileText(const FString& FileName, FString& OutText);
// Saves Text as FileName: refused names are not saved; an override binding may take the text,
// otherwise the disk. True when saved or taken.
bool SaveConfigFileText(const FString& FileName, const FString& Text);

// The disk itself, through the file manager.
namespace ConfigDisk
{
bool FileExists(const FString& FileName);
bool LoadText(const FString& FileName, FString& OutText);
bool SaveText(const FString& FileName, const FString& Text);
} // namespace ConfigDisk

// The key name a lookup uses: false when Key was never interned (so no section can hold it).
// Names this thread found lately are remembered (FConfigKeyNameMemo), so that the keys a program
// reads again and again skip the name table.
bool FindConfigKeyName(const TCHAR* Key, FInternedName& OutName);

// Key names by their exact text, for a reader that meets the same few keys again and again. A name,
// once made, stands for its text for the life of the process, so a remembered one never goes
// stale; only found names are remembered, never a miss. Direct-mapped, one cache line an entry;
// texts longer than an entry holds are not remembered. Plain data: zero is the empty memo.
struct FConfigKeyNameMemo
{
	static constexpr int32 NumEntries = 64;
	static constexpr int32 MaxUnits = 26;

	// The hash that picks an entry, taken over a text's units by the caller's own walk.
	static uint32 Step(uint32 Hash, TCHAR Unit) { return Hash * 31u + Unit; }

	// The name remembered for Count units at Text with that hash, or false.
	bool Find(const TCHAR* Text, int32 Count, uint32 Hash, FInternedName& OutName) const;
	void Remember(const TCHAR* Text, int32 Count, uint32 Hash, FInternedName Name);

	struct FEntry
	{
		uint32 EntryId;
		int32 Number;
		// 0 for an empty entry: no name has an empty text.
		int32 Length;
		TCHAR Units[MaxUnits];
	};
	FEntry Entries[NumEntries];
};
