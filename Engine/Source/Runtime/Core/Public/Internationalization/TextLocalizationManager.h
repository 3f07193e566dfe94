// FTextLocalizationManager: the process-wide owner of localised display strings. It hands out one
// shared display string per (namespace, key), replaces its contents when the same key is asked for
// with another source, and remembers each string's identity and local revision for export and
// rebuilds. FLocalizedTextCache makes repeated MakeLocalized calls return the same shared data.
// Both are created on first use and destroyed by the library's teardown, after which Get returns
// null and callers fall back to unregistered texts and revision 0. Any thread: each table has its
// own recursive mutex, and none is taken while another is held.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextKey.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

class FTextLocalizationResource;

// What a load of localised strings covers (bits).
enum class ELocalizationLoadFlags : uint8
{
	None = 0,
	Native = 0x1,
	Editor = 0x2,
	Game = 0x4,
	Engine = 0x8,
	Additional = 0x10,
	// Loads the game's strings like Game does.
	ForceLocalizedGame = 0x20,
};

constexpr ELocalizationLoadFlags operator|(ELocalizationLoadFlags A, ELocalizationLoadFlags B)
{
	return static_cast<ELocalizationLoadFlags>(static_cast<uint8>(A) | static_cast<uint8>(B));
}

constexpr bool HasAnyLoadFlags(ELocalizationLoadFlags Flags, ELocalizationLoadFlags Wanted)
{
	return (static_cast<uint8>(Flags) & static_cast<uint8>(Wanted)) != 0;
}

// Whose native culture or run-time text is meant.
enum class ELocalizedTextSourceCategory : uint8
{
	Game = 0,
	Engine = 1,
	Editor = 2,
};

enum class EQueryLocalizedResourceResult : uint8
{
	Found = 0,
	// The source has no such text.
	NotFound = 1,
	// The source loads whole sets only.
	NotImplemented = 2,
};

// A provider of localised strings. The manager keeps its sources sorted by descending priority; a
// caller loading strings for a list of cultures (the first preferred) asks each source in that
// order to fill a native and a localised table. Loads run on the caller's thread.
class ILocalizedTextSource
{
public:
	virtual ~ILocalizedTextSource() = default;
	virtual int32 GetPriority() const = 0;
	// False when the source does not know the category's native culture.
	virtual bool GetNativeCultureName(ELocalizedTextSourceCategory Category, FString& Out) = 0;
	// Adds the cultures the source has strings for.
	virtual void GetLocalizedCultureNames(ELocalizationLoadFlags Flags, THashSet<FString>& Out) = 0;
	virtual void LoadLocalizedResources(ELocalizationLoadFlags Flags, const FString* PrioritisedCultures, int32 NumCultures,
		FTextLocalizationResource& Native, FTextLocalizationResource& Localized) = 0;
	virtual EQueryLocalizedResourceResult LoadLocalizedResource(ELocalizationLoadFlags Flags,
		const FString* PrioritisedCultures, int32 NumCultures, FTextId Id, FTextLocalizationResource& Native,
		FTextLocalizationResource& Localized) = 0;
};

class FTextLocalizationManager
{
public:
	// Null after the teardown.
	static FTextLocalizationManager* Get();
	static void TearDown();

	// The shared display string of (Namespace, Key); never null. Empty namespace and key give a new
	// string of Source that is not registered.
	TStrongPtr<FString> GetDisplayString(const FTextKey& Namespace, const FTextKey& Key, const FString* Source);
	// The namespace and key a display string was handed out for; false when it has none.
	bool FindIdentity(const FString* DisplayString, FTextId& OutId) const;
	// 0 when the manager has no revision for that string.
	uint16 GetLocalRevision(const FString* DisplayString) const;
	uint16 GetGlobalRevision() const { return GlobalRevision; }

	// Appends, then orders the sources by descending priority (equal priorities keep their order).
	void RegisterTextSource(TStrongPtr<ILocalizedTextSource> Source);
	int32 NumTextSources() const;
	// The registered sources, highest priority first, for a caller that loads resources.
	TArray<TStrongPtr<ILocalizedTextSource>> GetTextSources() const;

private:
	// Registers the localisation-resource and run-time text sources.
	FTextLocalizationManager();

	struct FDisplayStringEntry
	{
		TStrongPtr<FString> DisplayString;
		uint32 SourceHash = 0;
		bool bIsLocalized = false;
	};

	// Set only by a loader of localisation resources, which this library does not have yet.
	bool bInitialized = false;
	mutable FRecursiveMutex Mutex;
	THashMap<FTextId, FDisplayStringEntry> DisplayStrings;
	THashMap<const FString*, FTextId> Identities;
	THashMap<const FString*, uint16> Revisions;
	uint16 GlobalRevision = 0;
	TArray<TStrongPtr<ILocalizedTextSource>> TextSources;
};

class FLocalizedTextCache
{
public:
	// Null after the teardown.
	static FLocalizedTextCache* Get();
	static void TearDown();

	// The cached text of Id when its source string equals Source unit by unit.
	bool Find(const FTextId& Id, const FString& Source, FText& OutText) const;
	// Stores Text under Id and returns it, unless an entry of the same source is already there:
	// then that entry is kept and returned, so texts made at once on several threads share one data.
	FText FindOrPut(const FTextId& Id, const FText& Text);

private:
	FLocalizedTextCache() = default;

	mutable FRecursiveMutex Mutex;
	THashMap<FTextId, FText> Texts;
};
