/*
 * Shows a text by looking up a table id and key in the string table registry, so the history holds
 * a reference and not the string itself. Construction, loading and import each make new reference
 * data and hand it to InitReference, which stores the pair and requests the load; the display
 * getters then go through Resolve. The entry found is held only weakly and is looked up again once
 * it is gone. The mutex in the reference data guards its id, key, load state and cached entry.
 */
#include "Internationalization/TextHistoryStringTable.h"

#include "Internationalization/Culture.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "TextExportSyntax.h"

#include <cstring>

using namespace TextExportSyntax;

const TStrongPtr<FString>& GetMissingStringTableEntryString()
{
	// Never destroyed: texts released at exit may still show it.
	static const TStrongPtr<FString>* const Missing = new TStrongPtr<FString>(MakeStrong<FString>(u"<MISSING STRING TABLE ENTRY>"));
	return *Missing;
}

void FTextHistory_StringTableEntry::FStringTableReferenceData::InitReference(uint16* HistoryRevision,
	FInternedName InTableId, const FString& InKey)
{
	{
		FScopedMutexLock Lock(Mutex);
		TableId = InTableId;
		Key = InKey;
		// Works on the stored members, so whatever it changes is what comparing, saving and
		// exporting see from then on.
		FStringTableRegistry::Get().Redirect(TableId, Key);
		LoadState = ELoadState::NotRequested;
		Cached = TWeakRef<FStringTableEntry>();
	}
	RequestLoad(HistoryRevision);
}

void FTextHistory_StringTableEntry::FStringTableReferenceData::RequestLoad(uint16* HistoryRevision)
{
	// Tables need the cultures; asking for the registry creates it when it is missing.
	if (!FCultureRegistry::Get())
	{
		// The state stays NotRequested, so the next Resolve tries again instead of failing for
		// good.
		return;
	}
	FScopedMutexLock Lock(Mutex);
	if (LoadState != ELoadState::NotRequested)
	{
		return;
	}
	LoadState = ELoadState::Requested;
	// No string-table asset is ever loaded: the load completes at once, for the table id as it is.
	LoadState = ELoadState::Loaded;
	if (HistoryRevision)
	{
		*HistoryRevision = 0;
	}
	Cached = TWeakRef<FStringTableEntry>();
}

TStrongPtr<FStringTableEntry> FTextHistory_StringTableEntry::FStringTableReferenceData::Resolve()
{
	FScopedMutexLock Lock(Mutex);
	if (TStrongPtr<FStringTableEntry> Entry = Cached.Acquire())
	{
		return Entry;
	}
	if (LoadState == ELoadState::NotRequested)
	{
		// The mutex is already held here and RequestLoad locks it again, so it must be one its
		// owner can re-enter.
		RequestLoad(nullptr);
	}
	Cached = TWeakRef<FStringTableEntry>();
	if (LoadState != ELoadState::Loaded)
	{
		return TStrongPtr<FStringTableEntry>();
	}
	FStringTableRegistry& Registry = FStringTableRegistry::Get();
	const TStrongPtr<FStringTable> Table = Registry.FindStringTable(TableId);
	if (Table && !Table->IsLoaded())
	{
		// Not logged as missing: a table not yet loaded may still gain the key, and as nothing is
		// cached the next call looks again.
		return TStrongPtr<FStringTableEntry>();
	}
	if (Table)
	{
		if (TStrongPtr<FStringTableEntry> Entry = Table->FindEntry(Key))
		{
			Cached = TWeakRef<FStringTableEntry>(Entry);
			return Entry;
		}
	}
	Registry.LogMissingEntry(TableId, Key);
	return TStrongPtr<FStringTableEntry>();
}

void FTextHistory_StringTableEntry::FStringTableReferenceData::GetTableIdAndKey(FInternedName& OutTableId,
																			   FString& OutKey) const
{
	FScopedMutexLock Lock(Mutex);
	OutTableId = TableId;
	OutKey = Key;
}

bool FTextHistory_StringTableEntry::FStringTableReferenceData::IsIdenticalTo(FStringTableReferenceData& Other) const
{
	FScopedMutexLock Lock(Mutex);
	FScopedMutexLock OtherLock(Other.Mutex);
	// Lengths are compared first, so memcmp stays inside both keys; the match is by exact units,
	// so keys Start and start differ.
	return TableId == Other.TableId && Key.Len() == Other.Key.Len()
		   && std::memcmp(*Key, *Other.Key, sizeof(TCHAR) * static_cast<size_t>(Key.Len())) == 0;
}

FTextHistory_StringTableEntry::FTextHistory_StringTableEntry(FInternedName TableId, const FString& Key)
	: Reference(MakeStrong<FStringTableReferenceData>())
{
	Reference->InitReference(&Revision, TableId, Key);
}

bool FTextHistory_StringTableEntry::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags /*Flags*/) const
{
	// The cast is unchecked: the caller must pass a history of this same class.
	const FTextHistory_StringTableEntry& OtherEntry = static_cast<const FTextHistory_StringTableEntry&>(Other);
	if (!Reference || !OtherEntry.Reference)
	{
		return !Reference && !OtherEntry.Reference;
	}
	// Histories sharing one reference data match at once, without locking its mutex twice.
	return Reference.Get() == OtherEntry.Reference.Get() || Reference->IsIdenticalTo(*OtherEntry.Reference);
}

FString FTextHistory_StringTableEntry::BuildInvariantDisplayString() const
{
	const TStrongPtr<FStringTableEntry> Entry = Reference ? Reference->Resolve() : TStrongPtr<FStringTableEntry>();
	// A missing entry gives an empty string here, whereas GetDisplayString shows the placeholder.
	return Entry ? Entry->SourceString : FString();
}

TStrongPtr<FString> FTextHistory_StringTableEntry::GetDisplayString() const
{
	const TStrongPtr<FStringTableEntry> Entry = Reference ? Reference->Resolve() : TStrongPtr<FStringTableEntry>();
	return Entry && Entry->DisplayString ? Entry->DisplayString : GetMissingStringTableEntryString();
}

void FTextHistory_StringTableEntry::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	if (Archive.IsSaving())
	{
		int8 TypeByte = static_cast<int8>(GetType());
		Formatter.Serialize(TypeByte);
		FInternedName TableId;
		FString Key;
		if (Reference)
		{
			Reference->GetTableIdAndKey(TableId, Key);
		}
		// Without a reference a default id and an empty key are written, so the loader finds the
		// same layout either way.
		Archive << TableId;
		Formatter.Serialize(Key);
		return;
	}
	// Loading begins at the table id, so the type byte that saving writes first must already have
	// been read.
	Revision = 0;
	FInternedName TableId;
	FString Key;
	Archive << TableId;
	Formatter.Serialize(Key);
	if (Archive.IsError())
	{
		return;
	}
	Reference = MakeStrong<FStringTableReferenceData>();
	Reference->InitReference(&Revision, TableId, Key);
}

bool FTextHistory_StringTableEntry::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "LOCTABLE");
}

const TCHAR* FTextHistory_StringTableEntry::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
														   const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& /*OutDisplayString*/)
{
	FString TableId;
	FString Key;
	const TCHAR* Cursor = ReadOpening(Buffer, "LOCTABLE");
	Cursor = ReadChar(ReadLiteral(Cursor, TableId), u',');
	Cursor = ReadChar(ReadLiteral(Cursor, Key), u')');
	// The steps above run without checks between them, so a failure in one has to pass through the
	// rest as null. Reference is untouched until here, and a failed import leaves it as it was.
	if (!Cursor)
	{
		return nullptr;
	}
	Reference = MakeStrong<FStringTableReferenceData>();
	Reference->InitReference(&Revision, FInternedName::FromWide(*TableId), Key);
	return Cursor;
}

bool FTextHistory_StringTableEntry::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
												  bool /*bStripPackageNamespace*/) const
{
	if (!Reference)
	{
		return false;
	}
	FInternedName TableId;
	FString Key;
	Reference->GetTableIdAndKey(TableId, Key);
	Out += u"LOCTABLE(";
	AppendLiteral(Out, TableId.ToString());
	Out += u", ";
	AppendLiteral(Out, Key);
	Out += u')';
	return true;
}
