/*
 * Keeps string tables by id in one process-wide registry, and in each table the entries by key.
 * Lookups return strong pointers copied under the lock, so a table or entry stays usable after it
 * is unregistered or replaced. Redirect maps old ids and keys to new ones as a separate step; the
 * find methods do not apply it, so a caller holding old names must call it first.
 */
#include "Internationalization/StringTableRegistry.h"

#include "Logging/CoreLogChannels.h"

bool FStringTable::IsLoaded() const
{
	FScopedMutexLock Lock(Mutex);
	return bIsLoaded;
}

void FStringTable::SetIsLoaded(bool bInIsLoaded)
{
	FScopedMutexLock Lock(Mutex);
	bIsLoaded = bInIsLoaded;
}

void FStringTable::SetSourceString(const FString& Key, const FString& SourceString)
{
	// A new entry is built instead of changing an existing one, so entries already handed out by
	// FindEntry keep their strings. Building it before taking the lock keeps the allocations
	// outside.
	TStrongPtr<FStringTableEntry> Entry = MakeStrong<FStringTableEntry>();
	Entry->DisplayString = MakeStrong<FString>(SourceString);
	Entry->SourceString = SourceString;
	FScopedMutexLock Lock(Mutex);
	Entries.Put(Key, std::move(Entry));
}

TStrongPtr<FStringTableEntry> FStringTable::FindEntry(const FString& Key) const
{
	FScopedMutexLock Lock(Mutex);
	const TStrongPtr<FStringTableEntry>* Entry = Entries.Find(Key);
	// An unknown key gives a null pointer, which callers have to check.
	return Entry ? *Entry : TStrongPtr<FStringTableEntry>();
}

FStringTableRegistry& FStringTableRegistry::Get()
{
	// Never destroyed: texts released while statics are torn down still resolve through it.
	static FStringTableRegistry* const Registry = new FStringTableRegistry();
	return *Registry;
}

void FStringTableRegistry::RegisterStringTable(FInternedName TableId, TStrongPtr<FStringTable> Table)
{
	FScopedMutexLock Lock(Mutex);
	Tables.Put(TableId, std::move(Table));
}

void FStringTableRegistry::UnregisterStringTable(FInternedName TableId)
{
	FScopedMutexLock Lock(Mutex);
	Tables.Remove(TableId);
}

void FStringTableRegistry::RegisterTableIdRedirect(FInternedName From, FInternedName To)
{
	FScopedMutexLock Lock(Mutex);
	TableIdRedirects.Put(From, To);
}

// TableId must be the id after any table redirect, because Redirect looks keys up under the new
// id.
void FStringTableRegistry::RegisterKeyRedirect(FInternedName TableId, const FString& From, const FString& To)
{
	FScopedMutexLock Lock(Mutex);
	KeyRedirects.GetOrInsert(TableId)->Put(From, To);
}

TStrongPtr<FStringTable> FStringTableRegistry::FindStringTable(FInternedName TableId) const
{
	FScopedMutexLock Lock(Mutex);
	const TStrongPtr<FStringTable>* Table = Tables.Find(TableId);
	return Table ? *Table : TStrongPtr<FStringTable>();
}

// Changes the arguments in place and leaves them alone when no redirect applies. Each map is
// consulted once, so chains are not followed: with A to B and B to C registered, A becomes B.
void FStringTableRegistry::Redirect(FInternedName& InOutTableId, FString& InOutKey) const
{
	FScopedMutexLock Lock(Mutex);
	if (const FInternedName* To = TableIdRedirects.Find(InOutTableId))
	{
		InOutTableId = *To;
	}
	if (const auto* Keys = KeyRedirects.Find(InOutTableId))
	{
		if (const FString* To = Keys->Find(InOutKey))
		{
			InOutKey = *To;
		}
	}
}

void FStringTableRegistry::LogMissingEntry(FInternedName TableId, const FString& Key)
{
	// A separate mutex guards the reported set, so logging does not hold up table lookups.
	FScopedMutexLock Lock(MissingMutex);
	bool bAlreadyReported = false;
	// Add reports whether the key was already in the set, which limits the warning to one per
	// table and key.
	ReportedMissing.GetOrInsert(TableId)->Add(Key, &bAlreadyReported);
	if (!bAlreadyReported)
	{
		const FString Table = TableId.ToString();
		QNV_LOG(LogStringTable, Warning,
			u"Failed to find string table entry for '%s' '%s'. Did you forget to add a string table redirector?", *Table,
			*Key);
	}
}
