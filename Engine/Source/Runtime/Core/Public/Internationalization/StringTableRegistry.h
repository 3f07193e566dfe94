// The process-wide string-table registry: named tables of (key -> display string and source
// string), the table-id and key redirects applied before a lookup, and the log of entries found
// missing, each reported once. Created on first use and never destroyed, so a text resolved while
// statics are torn down still finds it. Any thread: the registry, each table and the missing-entry
// log have recursive mutexes, taken in that order (a text's reference lock comes before all).
#pragma once

#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"


struct FStringTableEntry
{
	TStrongPtr<FString> DisplayString;
	FString SourceString;
};

class FStringTable
{
public:
	// A table starts loaded: nothing in the library loads tables from assets.
	bool IsLoaded() const;
	void SetIsLoaded(bool bInIsLoaded);
	// Adds or replaces the entry of Key, shown as its source string.
	void SetSourceString(const FString& Key, const FString& SourceString);
	TStrongPtr<FStringTableEntry> FindEntry(const FString& Key) const;

private:
	mutable FRecursiveMutex Mutex;
	bool bIsLoaded = true;
	THashMap<FString, TStrongPtr<FStringTableEntry>, FExactStringKeyTraits> Entries;
};

class FStringTableRegistry
{
public:
	static FStringTableRegistry& Get();

	// Tables and redirects, registered under the registry mutex.
	void RegisterStringTable(FInternedName TableId, TStrongPtr<FStringTable> Table);
	void UnregisterStringTable(FInternedName TableId);
	void RegisterTableIdRedirect(FInternedName From, FInternedName To);
	void RegisterKeyRedirect(FInternedName TableId, const FString& From, const FString& To);

	TStrongPtr<FStringTable> FindStringTable(FInternedName TableId) const;
	// The table id after its redirect, and the key after the redirect of that table.
	void Redirect(FInternedName& InOutTableId, FString& InOutKey) const;
	// Logs the missing entry on LogStringTable, once per (table, key).
	void LogMissingEntry(FInternedName TableId, const FString& Key);

private:
	FStringTableRegistry() = default;

	mutable FRecursiveMutex Mutex;
	THashMap<FInternedName, TStrongPtr<FStringTable>> Tables;
	THashMap<FInternedName, FInternedName> TableIdRedirects;
	THashMap<FInternedName, THashMap<FString, FString, FExactStringKeyTraits>> KeyRedirects;
	FRecursiveMutex MissingMutex;
	THashMap<FInternedName, THashSet<FString, FExactStringKeyTraits>> ReportedMissing;
};
