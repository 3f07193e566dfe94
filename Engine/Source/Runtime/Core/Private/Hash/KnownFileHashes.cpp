/*
 * Keeps one process-wide map of file digests and looks them up by the lowercased last part of a
 * path, so keys must be stored in lower case.
 */
#include "Hash/KnownFileHashes.h"

#include "Misc/Paths.h"

#include <cstring>

FKnownFileHashMap& GetKnownFileHashes()
{
	static FKnownFileHashMap Map;
	return Map;
}

bool LookupFileSha1(const TCHAR* Path, uint8* OutHash)
{
	const FKnownFileHashMap& Map = GetKnownFileHashes();
	if (Map.Num() == 0 || !Path)
	{
		return false;
	}
	const FKnownFileHash* Found = Map.Find(FPaths::GetFileNamePart(FString(Path)).ToLower());
	if (!Found)
	{
		return false;
	}
	if (OutHash)
	{
		std::memcpy(OutHash, Found->Bytes, sizeof(Found->Bytes));
	}
	return true;
}
