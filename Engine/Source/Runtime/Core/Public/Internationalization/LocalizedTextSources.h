// The two text sources the localisation manager registers when it is made.
//
// FLocalizationResourceTextSource finds LocRes and LocMeta files under the configured localisation
// directories: each directory is one target (its last component), holding Target.locmeta, one
// subdirectory per culture with Target.locres, and per culture a variant for the platform the
// library runs on under Platforms/Linux. Entries of earlier cultures in the caller's list win;
// the native culture's files fill the native table.
//
// FPolyglotTextSource serves texts registered at run time with their translations; nothing in the
// library registers any, so it answers with nothing.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Internationalization/TextLocalizationManager.h"
#include "String/FString.h"

#include <optional>

class FLocalizationResourceTextSource final : public ILocalizedTextSource
{
public:
	int32 GetPriority() const override { return 0; }
	bool GetNativeCultureName(ELocalizedTextSourceCategory Category, FString& Out) override;
	void GetLocalizedCultureNames(ELocalizationLoadFlags Flags, THashSet<FString>& Out) override;
	void LoadLocalizedResources(ELocalizationLoadFlags Flags, const FString* PrioritisedCultures, int32 NumCultures,
		FTextLocalizationResource& Native, FTextLocalizationResource& Localized) override;
	// Always NotImplemented: files are loaded whole.
	EQueryLocalizedResourceResult LoadLocalizedResource(ELocalizationLoadFlags Flags, const FString* PrioritisedCultures,
		int32 NumCultures, FTextId Id, FTextLocalizationResource& Native, FTextLocalizationResource& Localized) override;

private:
	bool IsDisabledTarget(const FString& TargetName);

	FRecursiveMutex Mutex;
	// The engine and game configurations' "DisabledLocalizationTargets", read on first need.
	std::optional<TArray<FString>> DisabledTargets;
	// Per category (game, engine): the native culture once found, kept for the process.
	std::optional<FString> NativeCultureNames[2];
};

class FPolyglotTextSource final : public ILocalizedTextSource
{
public:
	int32 GetPriority() const override { return 1000; }
	bool GetNativeCultureName(ELocalizedTextSourceCategory, FString&) override { return false; }
	void GetLocalizedCultureNames(ELocalizationLoadFlags, THashSet<FString>&) override {}
	void LoadLocalizedResources(ELocalizationLoadFlags, const FString*, int32, FTextLocalizationResource&,
		FTextLocalizationResource&) override
	{
	}
	EQueryLocalizedResourceResult LoadLocalizedResource(ELocalizationLoadFlags, const FString*, int32, FTextId,
		FTextLocalizationResource&, FTextLocalizationResource&) override
	{
		return EQueryLocalizedResourceResult::NotFound;
	}
};
