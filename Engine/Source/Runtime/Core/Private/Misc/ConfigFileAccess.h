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
bool FindConfigKeyName(const TCHAR* Key, FInternedName& OutName);
