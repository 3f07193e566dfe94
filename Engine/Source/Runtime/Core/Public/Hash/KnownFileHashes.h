// The known file hashes: a process-wide map from a file's name (its last path component, compared
// ignoring ASCII case) to the SHA-1 hash the shipped file must have. Files named in it are guarded:
// the file manager refuses to write or delete them. The map starts empty and nothing in the library
// fills it, so no file is guarded unless an embedding build adds entries at start-up. It is only
// read once the library runs; fill it before any file operation.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Hash/Sha1.h"
#include "String/FString.h"

struct FKnownFileHash
{
	uint8 Bytes[FSha1Context::DigestSize] = {};
};

// Keys are lower-case file names without directories.
using FKnownFileHashMap = THashMap<FString, FKnownFileHash>;

FKnownFileHashMap& GetKnownFileHashes();

// Whether Path's last component, lower-cased, is in the map; when it is and OutHash is given, the
// hash is copied there.
bool LookupFileSha1(const TCHAR* Path, uint8* OutHash = nullptr);
