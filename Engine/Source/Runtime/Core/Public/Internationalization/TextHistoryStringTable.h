// Texts that show an entry of a string table: the history keeps a shared reference to (table id,
// key), which resolves through the string-table registry with the redirects applied, and the text
// data shows the entry's display string, or "<MISSING STRING TABLE ENTRY>" while there is none.
// A reference may be resolved on any thread: its state is behind its own recursive mutex, taken
// before the registry's.
#pragma once

#include "Internationalization/StringTableRegistry.h"
#include "Internationalization/TextHistory.h"

class FTextHistory_StringTableEntry final : public FTextHistory
{
public:
	// The shared state of one text's reference.
	class FStringTableReferenceData
	{
	public:
		enum class ELoadState : uint8
		{
			NotRequested = 0,
			Requested = 1,
			Loaded = 2,
		};

		// Stores the ids after the table-id and key redirects and requests the load; the load
		// completes at once (no string-table asset is ever loaded), setting *HistoryRevision to 0 so
		// that the text counts as rebuilt from scratch.
		void InitReference(uint16* HistoryRevision, FInternedName InTableId, const FString& InKey);
		// The entry, or null (a missing one is logged once per table and key).
		TStrongPtr<FStringTableEntry> Resolve();
		void GetTableIdAndKey(FInternedName& OutTableId, FString& OutKey) const;
		bool IsIdenticalTo(FStringTableReferenceData& Other) const;

	private:
		void RequestLoad(uint16* HistoryRevision);

		FInternedName TableId;
		FString Key;
		ELoadState LoadState = ELoadState::NotRequested;
		TWeakRef<FStringTableEntry> Cached;
		mutable FRecursiveMutex Mutex;
	};

	FTextHistory_StringTableEntry() = default;
	FTextHistory_StringTableEntry(FInternedName TableId, const FString& Key);

	ETextHistoryType GetType() const override { return ETextHistoryType::StringTableEntry; }
	// The same table id and key, the key compared case-sensitively.
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	FString BuildLocalizedDisplayString() const override { return FString(); }
	// The entry's source string; empty while it is missing.
	FString BuildInvariantDisplayString() const override;
	// Stream form, after the type byte: the table id (the archive's name form) and the key.
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	bool CanRebuild() const override { return false; }
	// "LOCTABLE(\"table id\", \"key\")".
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	// The display string to show: the entry's, or the shared missing-entry string.
	TStrongPtr<FString> GetDisplayString() const;

	TStrongPtr<FStringTableReferenceData> Reference;
};

// The string shown for an entry that cannot be found.
const TStrongPtr<FString>& GetMissingStringTableEntryString();

// Data whose display string belongs to something else (a string-table entry): it owns none, so
// loading and rebuilding leave it alone, and it shows whatever its history resolves to now.
template <typename THistory>
class TIndirectTextData final : public ITextData
{
public:
	TIndirectTextData() = default;
	explicit TIndirectTextData(THistory&& InHistory)
		: History(std::move(InHistory))
	{
	}

	bool OwnsDisplayString() const override { return false; }
	const FString& GetDisplayString() const override
	{
		// Pinned until the next call, so the reference handed out outlives a table unregistered
		// meanwhile.
		FScopedMutexLock Lock(Mutex);
		Shown = History.GetDisplayString();
		return *Shown;
	}
	TStrongPtr<FString> GetDisplayStringRef() const override { return History.GetDisplayString(); }
	TStrongPtr<FString>& GetMutableDisplayStringRef() override
	{
		// Always null, never written through: the data owns no display string, and its history's
		// import does not hand one out.
		static TStrongPtr<FString> None;
		return None;
	}
	const FTextHistory& GetHistory() const override { return History; }
	FTextHistory& GetMutableHistory() override { return History; }
	void EnsureDisplayString() override {}
	uint16 GetHistoryRevision() const override { return History.Revision; }
	uint16 GetLocalRevision() const override
	{
		const TStrongPtr<FString> Pinned = History.GetDisplayString();
		FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
		return Pinned && Manager ? Manager->GetLocalRevision(Pinned.Get()) : 0;
	}

private:
	THistory History;
	mutable FRecursiveMutex Mutex;
	mutable TStrongPtr<FString> Shown;
};
