// Localised strings as stored in LocRes files (one per localisation target and culture) and the
// LocMeta file of each target, which names its native culture. The readers merge a LocRes file into
// an FTextLocalizationResource by priority. Files come from outside the library: every count and
// offset is checked against what the file holds, and a read that fails stops the load, keeping
// the entries read before it. Loading runs on the caller's thread; a resource table has no lock
// and belongs to its caller.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Internationalization/TextKey.h"
#include "String/FString.h"

class FArchive;

class FTextLocalizationResource
{
public:
	struct FEntry
	{
		FString LocalizedString;
		// The interned path of the file the entry came from; empty for texts made at run time.
		FTextKey LocResId;
		uint32 SourceHash = 0;
		// Lower values win.
		int32 Priority = 0;
	};

	// Stores the entry under Id when Id has none, or when Priority is lower than the stored one's;
	// at an equal priority the first entry stays.
	void AddEntry(const FTextId& Id, FString LocalizedString, uint32 SourceHash, const FTextKey& LocResId, int32 Priority);
	const FEntry* FindEntry(const FTextId& Id) const { return Entries.Find(Id); }
	int32 Num() const { return Entries.Num(); }
	void Reserve(int32 Count) { Entries.Reserve(Count); }

private:
	THashMap<FTextId, FEntry> Entries;
};

// Reads the LocRes file at Path through the file manager and merges it into Resource; false (with
// the reason on LogTextLocalizationResource) when it cannot be opened, is too new, or fails part
// way.
bool LoadLocRes(const FString& Path, FTextLocalizationResource& Resource, int32 Priority);
// The same over an archive open on the file's bytes at offset 0; Path names it in entries and logs.
bool LoadLocResFromArchive(FArchive& Reader, const FString& Path, FTextLocalizationResource& Resource, int32 Priority);

// What a target's LocMeta file says.
struct FLocMetaInfo
{
	FString NativeCulture;
	// The native LocRes file, relative to the target's directory.
	FString NativeLocRes;
	// Empty before LocMeta version 1.
	TArray<FString> CompiledCultures;
};

// Reads the LocMeta file at Path (whole, through the file manager); false with the reason logged
// when it cannot be opened, fails its checks or is cut short.
bool LoadLocMeta(const FString& Path, FLocMetaInfo& Out);
// The same over the file's bytes.
bool LoadLocMetaFromBytes(const TArray<uint8>& Bytes, const FString& Path, FLocMetaInfo& Out);
