/*
 * Finds localization files on disk and feeds them into the native and localized resources. Each
 * localization path is one target, whose last component names both its directory and its files: a
 * .locmeta that gives the native culture, and per-culture .locres files with an optional platform
 * variant. The load flags choose which groups of paths take part, and config can disable single
 * targets. Disabled targets and native culture names are read once and cached under Mutex, so
 * later config or file changes are not seen through those caches.
 */
#include "Internationalization/LocalizedTextSources.h"

#include "HAL/FileManager.h"
#include "Internationalization/TextLocalizationResource.h"
#include "Misc/Paths.h"

namespace
{
constexpr const TCHAR* InternationalizationSection = QNV_TEXT("Internationalization");
// The platform the library runs on, as named in the variant directories.
constexpr const TCHAR* PlatformName = QNV_TEXT("Linux");

bool ContainsIgnoringCase(const TArray<FString>& Names, const FString& Name)
{
	for (const FString& Each : Names)
	{
		if (Each == Name) // FString's equality folds ASCII case
		{
			return true;
		}
	}
	return false;
}

void Append(TArray<FString>& To, const TArray<FString>& From)
{
	for (const FString& Each : From)
	{
		To.Add(Each);
	}
}

// The editor settings take precedence over the engine config: the first file with a value decides,
// and within it the last entry counts. With no value in either, property names stay native only.
bool ShouldUseLocalizedPropertyNames()
{
	TArray<FString> Values;
	for (EPathsConfigFile File : {EPathsConfigFile::EditorSettings, EPathsConfigFile::Engine})
	{
		if (FPaths::ReadConfigArray(File, InternationalizationSection, QNV_TEXT("ShouldUseLocalizedPropertyNames"), Values)
			&& !Values.IsEmpty())
		{
			return Values[Values.Num() - 1].ToBool();
		}
	}
	return false;
}

bool DirectoryExists(const FString& Path)
{
	return FFileManager::Get().DirectoryExists(*Path);
}

FString TargetLocRes(const FString& Path, const FString& Culture, const FString& FileName)
{
	return FPaths::CombineParts({*Path, *Culture, *FileName});
}

// Builds the same path as TargetLocRes with two more directories, the platforms directory and the
// platform name, between the target and the culture.
FString PlatformLocRes(const FString& Path, const FString& Culture, const FString& FileName)
{
	const FString Platforms = FPaths::PlatformsDirName();
	return FPaths::CombineParts({*Path, *Platforms, PlatformName, *Culture, *FileName});
}

// A culture's LocRes file of the target at Path, then its platform variant when there is one.
void LoadCultureFiles(const FString& Path, const FString& Culture, const FString& FileName,
	FTextLocalizationResource& Resource, int32 Priority)
{
	// The base file is loaded first and the variant second, both with the same priority, so the
	// order of these two calls is all that tells them apart. Only the variant is checked for
	// existence here.
	LoadLocRes(TargetLocRes(Path, Culture, FileName), Resource, Priority);
	const FString Variant = PlatformLocRes(Path, Culture, FileName);
	if (FFileManager::Get().FileExists(*Variant))
	{
		LoadLocRes(Variant, Resource, Priority);
	}
}

// For a path ending in "Game" this reads Game/Game.locmeta, as the target is named by its
// directory.
bool LoadTargetLocMeta(const FString& Path, FLocMetaInfo& Out)
{
	const FString Target = FPaths::GetFileStem(Path);
	return LoadLocMeta(FPaths::CombineParts({*Path, *(Target + QNV_TEXT(".locmeta"))}), Out);
}
} // namespace

bool FLocalizationResourceTextSource::IsDisabledTarget(const FString& TargetName)
{
	// The lock covers both the first fill and the lookup. LoadLocalizedResources calls this once
	// per path, and must not hold Mutex while doing so.
	FScopedMutexLock Lock(Mutex);
	// An engaged but empty list means that config was read and disables nothing, which is why the
	// cache is an optional and not tested for emptiness.
	if (!DisabledTargets)
	{
		// The list is the union of the engine and game config, so the game can add disabled
		// targets but cannot enable one the engine disabled.
		TArray<FString> Union;
		TArray<FString> Values;
		for (EPathsConfigFile File : {EPathsConfigFile::Engine, EPathsConfigFile::Game})
		{
			FPaths::ReadConfigArray(File, InternationalizationSection, QNV_TEXT("DisabledLocalizationTargets"), Values);
			Append(Union, Values);
		}
		DisabledTargets = static_cast<TArray<FString>&&>(Union);
	}
	return ContainsIgnoringCase(*DisabledTargets, TargetName);
}

bool FLocalizationResourceTextSource::GetNativeCultureName(ELocalizedTextSourceCategory Category, FString& Out)
{
	// Besides giving other categories no answer, this keeps the index into NativeCultureNames
	// below to the two categories handled here.
	if (Category != ELocalizedTextSourceCategory::Game && Category != ELocalizedTextSourceCategory::Engine)
	{
		return false;
	}
	FScopedMutexLock Lock(Mutex);
	std::optional<FString>& Cached = NativeCultureNames[static_cast<int32>(Category)];
	if (!Cached)
	{
		// Engaged before the search, so that a search that finds nothing is remembered as an empty
		// name and the disk is not scanned again.
		Cached.emplace();
		const TArray<FString> Paths = Category == ELocalizedTextSourceCategory::Game ? FPaths::GetGameLocalizationPaths()
																						: FPaths::GetEngineLocalizationPaths();
		for (const FString& Path : Paths)
		{
			FLocMetaInfo Info;
			// The first path whose metadata loads decides, even if the culture it names is empty;
			// later paths are then not consulted.
			if (DirectoryExists(Path) && LoadTargetLocMeta(Path, Info))
			{
				*Cached = Info.NativeCulture;
				break;
			}
		}
	}
	Out = *Cached;
	// An empty name stands for "none found", so Out is written even when the result is false.
	return !Out.IsEmpty();
}

// Adds to Out without clearing it, so results from several calls can be gathered in one set. A
// culture counts as soon as one selected target has a .locres file for it.
void FLocalizationResourceTextSource::GetLocalizedCultureNames(ELocalizationLoadFlags Flags, THashSet<FString>& Out)
{
	TArray<FString> Paths;
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Editor))
	{
		Append(Paths, FPaths::GetEditorLocalizationPaths());
	}
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Game | ELocalizationLoadFlags::ForceLocalizedGame))
	{
		Append(Paths, FPaths::GetGameLocalizationPaths());
	}
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Engine))
	{
		Append(Paths, FPaths::GetEngineLocalizationPaths());
	}
	// No provider offers additional paths in this library.

	const FString Platforms = FPaths::PlatformsDirName();
	for (const FString& Path : Paths)
	{
		const FString FileName = FPaths::GetFileStem(Path) + QNV_TEXT(".locres");
		TArray<FString> Directories;
		// The last two arguments ask for directories and not files, since each culture is a
		// subdirectory of the target.
		FFileManager::Get().FindFiles(Directories, *FPaths::CombineParts({*Path, QNV_TEXT("*")}), false, true);
		for (const FString& Culture : Directories)
		{
			// The platforms directory sits beside the culture directories and would otherwise be
			// taken for a culture. A directory without the target's own .locres file is ignored
			// too.
			if (!(Culture == Platforms) && FFileManager::Get().FileExists(*TargetLocRes(Path, Culture, FileName)))
			{
				Out.Add(Culture);
			}
		}
	}
}

// Works in two passes over the chosen paths: the native culture of each target goes into Native,
// then each requested culture goes into Localized. Missing directories and disabled targets are
// skipped in both. PrioritisedCultures must hold NumCultures entries, ordered from most to least
// wanted.
void FLocalizationResourceTextSource::LoadLocalizedResources(ELocalizationLoadFlags Flags,
	const FString* PrioritisedCultures, int32 NumCultures, FTextLocalizationResource& Native,
	FTextLocalizationResource& Localized)
{
	TArray<FString> LocalizedPaths;
	TArray<FString> NativeOnlyPaths;
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Game | ELocalizationLoadFlags::ForceLocalizedGame))
	{
		Append(LocalizedPaths, FPaths::GetGameLocalizationPaths());
	}
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Editor))
	{
		Append(LocalizedPaths, FPaths::GetEditorLocalizationPaths());
		Append(LocalizedPaths, FPaths::GetToolTipLocalizationPaths());
		// Property names join either the fully localized paths or the list that only the native
		// pass reads, so with the setting off they are never loaded for a requested culture.
		Append(ShouldUseLocalizedPropertyNames() ? LocalizedPaths : NativeOnlyPaths,
			FPaths::GetPropertyNameLocalizationPaths());
	}
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Engine))
	{
		Append(LocalizedPaths, FPaths::GetEngineLocalizationPaths());
	}
	// No provider offers additional paths in this library.

	const int32 SourcePriority = GetPriority();
	TArray<FString> Cultures;
	for (int32 Index = 0; Index < NumCultures; ++Index)
	{
		Cultures.Add(PrioritisedCultures[Index]);
	}
	if (HasAnyLoadFlags(Flags, ELocalizationLoadFlags::Native))
	{
		TArray<FString> NativePaths = LocalizedPaths;
		Append(NativePaths, NativeOnlyPaths);
		for (const FString& Path : NativePaths)
		{
			FLocMetaInfo Info;
			// The cheap checks come first and the metadata is read last, because the tests of Info
			// after it need a successful load. A native culture that is itself among the requested
			// ones is left out of this pass.
			if (!DirectoryExists(Path) || IsDisabledTarget(FPaths::GetFileStem(Path)) || !LoadTargetLocMeta(Path, Info)
				|| Info.NativeCulture.IsEmpty() || ContainsIgnoringCase(Cultures, Info.NativeCulture))
			{
				continue;
			}
			// The file name comes from the metadata and not from the target name, and only its
			// last part is used, since LoadCultureFiles adds the directories itself.
			LoadCultureFiles(Path, Info.NativeCulture, FPaths::GetFileNamePart(Info.NativeLocRes), Native, -SourcePriority);
		}
	}

	for (int32 Index = 0; Index < NumCultures; ++Index)
	{
		for (const FString& Path : LocalizedPaths)
		{
			const FString Target = FPaths::GetFileStem(Path);
			if (DirectoryExists(Path) && !IsDisabledTarget(Target))
			{
				// The priority number grows along the culture list: with a source priority of 0,
				// three cultures get 0, 1 and 2; with 10 they get -10, -9 and -8. The native pass
				// uses the same number as the first culture.
				LoadCultureFiles(Path, PrioritisedCultures[Index], Target + QNV_TEXT(".locres"), Localized,
					Index - SourcePriority);
			}
		}
	}
}

// This source loads whole files only; a query for a single text is declined and both resources
// stay untouched.
EQueryLocalizedResourceResult FLocalizationResourceTextSource::LoadLocalizedResource(ELocalizationLoadFlags,
	const FString*, int32, FTextId, FTextLocalizationResource&, FTextLocalizationResource&)
{
	return EQueryLocalizedResourceResult::NotImplemented;
}
