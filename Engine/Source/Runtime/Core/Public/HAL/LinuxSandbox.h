// The one directory under which the library reads and writes every file on Linux (its sandbox).
// It holds "bundle/cookeddata" (content that ships with the game), "Documents", "Library" and
// "Library/Caches", each made private to the user; files are created readable and writable by
// their owner only. The default is the library's directory under the user's data directory
// ($XDG_DATA_HOME, or ~/.local/share, then "qnvsdk").
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// Chooses the root before the first file operation. False, changing nothing, for a null, empty or
// relative path and once the physical platform file exists. Any thread may call.
bool SetLinuxSandboxRoot(const TCHAR* AbsoluteDirectory);

// Names a directory the application chose by its absolute path (the cache directory of its
// platform options): paths beneath it are used as they are, not placed beneath the sandbox, since
// the application said where its files go. Every other path keeps its place in the sandbox. "\"
// counts as "/" and trailing "/" are dropped. False, changing nothing, for a null, empty or relative
// path or one with "." or ".." components. A directory stays named for the life of the process.
// Any thread may call.
bool AddLinuxDirectoryUsedAsGiven(const TCHAR* AbsoluteDirectory);

// The root in force: the chosen one, else the default; absolute, as given (empty when the user has
// no data directory). Makes no directory. Any thread may call.
FString GetLinuxSandboxRoot();

// Makes Path and every missing parent with mode 0700; true when Path is a directory afterwards.
// Any thread may call.
bool MakeDirectoryTree(const FString& Path);
