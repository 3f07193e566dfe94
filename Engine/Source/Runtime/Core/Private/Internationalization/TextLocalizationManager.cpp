#include "Internationalization/TextLocalizationManager.h"

#include "Hash/Crc32.h"
#include "Internationalization/LocalizedTextSources.h"
#include "Internationalization/TextHistory.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
// Each table is made once and destroyed by the library's teardown; the flag keeps a caller after
// the teardown (a core error text made after QNV_Shutdown) from making it again or reaching it.
template <typename TTable>
struct TTeardownSingleton
{
	std::atomic<TTable*> Instance{nullptr};
	std::atomic<bool> bGone{false};
	std::once_flag Once;

	template <typename TMake>
	TTable* Get(TMake&& Make)
	{
		if (bGone.load(std::memory_order_acquire))
		{
			return nullptr;
		}
		// Once made, the instance is read without std::call_once, whose every call costs more than
		// the text functions that ask for the instance (several times per formatted text).
		if (TTable* Made = Instance.load(std::memory_order_acquire))
		{
			return Made;
		}
		std::call_once(Once, [this, &Make] { Instance.store(Make(), std::memory_order_release); });
		return bGone.load(std::memory_order_acquire) ? nullptr : Instance.load(std::memory_order_acquire);
	}

	void TearDown()
	{
		bGone.store(true, std::memory_order_release);
		std::call_once(Once, [] {});
		delete Instance.exchange(nullptr, std::memory_order_acq_rel);
	}
};

TTeardownSingleton<FTextLocalizationManager> GManager;
TTeardownSingleton<FLocalizedTextCache> GTextCache;

bool SameUnits(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * A.Len()) == 0;
}
} // namespace

FTextLocalizationManager::FTextLocalizationManager()
{
	RegisterTextSource(MakeStrong<FLocalizationResourceTextSource>());
	RegisterTextSource(MakeStrong<FPolyglotTextSource>());
}

FTextLocalizationManager* FTextLocalizationManager::Get()
{
	return GManager.Get([] { return new FTextLocalizationManager(); });
}

void FTextLocalizationManager::TearDown()
{
	GManager.TearDown();
}

TStrongPtr<FString> FTextLocalizationManager::GetDisplayString(const FTextKey& Namespace, const FTextKey& Key,
															   const FString* Source)
{
	if (Namespace.IsEmpty() && Key.IsEmpty())
	{
		return MakeStrong<FString>(Source ? *Source : FString());
	}
	const FTextId Id{Namespace, Key};
	// Over the whole source: a source may hold zero units (a loaded string keeps them), and one that
	// differs only after such a unit is still another source whose text must show it.
	const uint32 SourceHash = Source ? HashWideStringCrc32(**Source, Source->Len(), 0) : 0;

	FScopedMutexLock Lock(Mutex);
	if (FDisplayStringEntry* Entry = DisplayStrings.Find(Id))
	{
		if (Source && SourceHash != Entry->SourceHash)
		{
			Entry->SourceHash = SourceHash;
			// Every text holding this string shows the new source from now on.
			*Entry->DisplayString = *Source;
			uint16& Revision = *Revisions.GetOrInsert(Entry->DisplayString.Get());
			Revision = static_cast<uint16>(Revision + 1) == 0 ? 1 : static_cast<uint16>(Revision + 1);
			QNV_LOG(LogTextLocalizationManager, Verbose,
					u"An attempt was made to get a localized string (Namespace:%s, Key:%s), but the source string hash does not match - the source string (%s) will be used.",
					Namespace.GetChars(), Key.GetChars(), **Source);
			Entry->bIsLocalized = false;
		}
		return Entry->DisplayString;
	}

	if (bInitialized)
	{
		QNV_LOG(LogTextLocalizationManager, Verbose,
				u"An attempt was made to get a localized string (Namespace:%s, Key:%s, Source:%s), but it did not exist.",
				Namespace.GetChars(), Key.GetChars(), Source ? **Source : u"");
	}
	TStrongPtr<FString> DisplayString = MakeStrong<FString>(Source ? *Source : FString());
	DisplayStrings.Put(Id, FDisplayStringEntry{DisplayString, SourceHash, false});
	Identities.Put(DisplayString.Get(), Id);
	return DisplayString;
}

bool FTextLocalizationManager::FindIdentity(const FString* DisplayString, FTextId& OutId) const
{
	FScopedMutexLock Lock(Mutex);
	const FTextId* Found = Identities.Find(DisplayString);
	if (!Found)
	{
		return false;
	}
	OutId = *Found;
	return true;
}

uint16 FTextLocalizationManager::GetLocalRevision(const FString* DisplayString) const
{
	FScopedMutexLock Lock(Mutex);
	const uint16* Found = Revisions.Find(DisplayString);
	return Found ? *Found : 0;
}

void FTextLocalizationManager::RegisterTextSource(TStrongPtr<ILocalizedTextSource> Source)
{
	FScopedMutexLock Lock(Mutex);
	TextSources.Add(std::move(Source));
	std::stable_sort(TextSources.GetData(), TextSources.GetData() + TextSources.Num(),
					 [](const TStrongPtr<ILocalizedTextSource>& A, const TStrongPtr<ILocalizedTextSource>& B)
					 { return A->GetPriority() > B->GetPriority(); });
}

int32 FTextLocalizationManager::NumTextSources() const
{
	FScopedMutexLock Lock(Mutex);
	return TextSources.Num();
}

TArray<TStrongPtr<ILocalizedTextSource>> FTextLocalizationManager::GetTextSources() const
{
	FScopedMutexLock Lock(Mutex);
	return TextSources;
}

FLocalizedTextCache* FLocalizedTextCache::Get()
{
	return GTextCache.Get([] { return new FLocalizedTextCache(); });
}

void FLocalizedTextCache::TearDown()
{
	GTextCache.TearDown();
}

bool FLocalizedTextCache::Find(const FTextId& Id, const FString& Source, FText& OutText) const
{
	FScopedMutexLock Lock(Mutex);
	const FText* Found = Texts.Find(Id);
	if (!Found || !SameUnits(Found->GetSourceString(), Source))
	{
		return false;
	}
	OutText = *Found;
	return true;
}

FText FLocalizedTextCache::FindOrPut(const FTextId& Id, const FText& Text)
{
	FScopedMutexLock Lock(Mutex);
	// Another thread may have made the same text since our lookup missed: keeping the first one
	// means every caller of this key and source holds one shared data. Only a changed source
	// replaces the entry.
	if (const FText* Found = Texts.Find(Id); Found && SameUnits(Found->GetSourceString(), Text.GetSourceString()))
	{
		return *Found;
	}
	Texts.Put(Id, Text);
	return Text;
}
