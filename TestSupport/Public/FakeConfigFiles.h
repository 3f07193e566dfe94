// FFakeConfigFiles: an in-memory file store standing in for the disk under the configuration. While
// it lives it answers the config cache's file-exists, file-load and file-save overrides from its
// own map, so ini files, layer files and parents can be given to the cache as text and what the
// cache writes can be read back. Saving can be refused to test failed writes. One at a time, on
// the test's thread.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "String/FString.h"

class FFakeConfigFiles
{
public:
	FFakeConfigFiles();
	~FFakeConfigFiles();
	FFakeConfigFiles(const FFakeConfigFiles&) = delete;
	FFakeConfigFiles& operator=(const FFakeConfigFiles&) = delete;

	// Stores (or replaces) a file.
	void SetFile(const FString& FileName, const FString& Text);
	// The stored text, or null.
	const FString* GetFile(const FString& FileName) const;

	// While false, saves are not taken (the cache then falls through to the disk, which saves
	// nothing).
	bool bAcceptSaves = true;
	// How many times each override was asked.
	int32 ExistsQueries = 0;
	int32 LoadQueries = 0;
	int32 SaveQueries = 0;

private:
	THashMap<FString, FString> Files;
	FDelegateId ExistsHandle = 0;
	FDelegateId LoadHandle = 0;
	FDelegateId SaveHandle = 0;
};
