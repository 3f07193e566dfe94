/*
 * Builds a settings record per platform from ini files. The constructor gathers the files from the
 * engine config tree and then from the platform extension directories, reads each into Infos, with
 * its parent's name in Parents, and finally turns the parent links into chains. A value can
 * redirect to a key in another ini file, which ReadValue resolves while the record is being
 * filled. The free functions at the end answer from a single registry built on first use, and an
 * unknown platform gets the default record.
 */
#include "Misc/DataDrivenPlatformInfo.h"

#include "HAL/FileManager.h"
#include "Misc/ConfigCache.h"
#include "Misc/FileContents.h"
#include "Misc/IniFile.h"
#include "Misc/Paths.h"
#include "String/GenericWidePlatformString.h"

#include <memory>

namespace
{
const TCHAR* const SectionName = QNV_TEXT("DataDrivenPlatformInfo");
const TCHAR* const FileName = QNV_TEXT("DataDrivenPlatformInfo.ini");

// "a/b/Name/Config/File.ini" -> "Name" when UnderConfig, "a/b/Name/File.ini" -> "Name" otherwise.
FString DirectoryNameAbove(const FString& Path, bool bUnderConfig)
{
	FString Directory = FPaths::GetPath(Path);
	if (bUnderConfig)
	{
		Directory = FPaths::GetPath(Directory);
	}
	return FPaths::GetFileNamePart(Directory);
}

// The value of Key in Ini's section, or empty.
FString RawValue(const FIniFile& Ini, const TCHAR* Key)
{
	FString Value;
	Ini.GetString(SectionName, Key, Value);
	return Value;
}
} // namespace

FDataDrivenPlatformRegistry::FDataDrivenPlatformRegistry(const FDataDrivenPlatformDirectories& InDirectories)
	: Directories(InDirectories)
{
	FFileManager& Manager = FFileManager::Get();
	if (!Directories.EngineConfigDir.IsEmpty())
	{
		Manager.FindFilesRecursive(Files, *Directories.EngineConfigDir, FileName, true, false);
	}
	if (!Directories.PlatformExtensionsDir.IsEmpty())
	{
		TArray<FString> PlatformDirs;
		Manager.FindFiles(PlatformDirs, *FPaths::CombineParts({*Directories.PlatformExtensionsDir, QNV_TEXT("*")}), false, true);
		for (const FString& PlatformDir : PlatformDirs)
		{
			// Extension files are listed after the engine's, so where both describe a platform the
			// extension's record is the one that stays.
			const FString Candidate =
				FPaths::CombineParts({*Directories.PlatformExtensionsDir, *PlatformDir, QNV_TEXT("Config"), FileName});
			if (Manager.FileExists(*Candidate))
			{
				Files.Add(Candidate);
			}
		}
	}
	for (const FString& Path : Files)
	{
		ReadFile(Path);
	}
	// Chains wait until the files have all been read, since a parent may be described in a later
	// file than its child.
	BuildParentChains();
}

void FDataDrivenPlatformRegistry::ReadFile(const FString& Path)
{
	FString Text;
	if (!LoadFileToString(Text, *Path))
	{
		return;
	}
	FIniFile Ini;
	Ini.ProcessInputText(Text);
	if (!Ini.FindSection(FString(SectionName)))
	{
		return;
	}
	// An extension file sits in Name/Config, one level deeper than an engine file in Name, so the
	// path prefix decides how far up the platform name is found.
	const bool bExtension = !Directories.PlatformExtensionsDir.IsEmpty() && Path.StartsWith(Directories.PlatformExtensionsDir);
	const FString PlatformName = DirectoryNameAbove(Path, bExtension);

	// A second file for the same platform replaces the first.
	FDataDrivenPlatformInfo Info;
	// The getters leave their output alone when the key is missing or empty, so each field keeps
	// the default that Info was constructed with.
	GetPlatformInfoBool(Ini, QNV_TEXT("bIsConfidential"), Info.bIsConfidential);
	GetPlatformInfoString(Ini, QNV_TEXT("AudioCompressionSettingsIniSectionName"), Info.AudioCompressionSettingsIniSectionName);
	GetPlatformInfoString(Ini, QNV_TEXT("HardwareCompressionFormat"), Info.HardwareCompressionFormat);
	if (const FConfigSection* Section = Ini.FindSection(FString(SectionName)))
	{
		TArray<int32> Slots;
		Section->FindSlots(FInternedName::FromWide(QNV_TEXT("AdditionalRestrictedFolders")), Slots);
		for (int32 Slot : Slots)
		{
			// Taken straight from the section, once per occurrence of the key, so a redirect is
			// not followed for these entries.
			Info.AdditionalRestrictedFolders.Add(Section->GetValueAt(Slot).GetValue());
		}
	}
	// The alignment key depends on the 32-bit flag, read first.
	GetPlatformInfoBool(Ini, QNV_TEXT("Freezing_b32Bit"), Info.Freezing_b32Bit);
	FString Alignment;
	GetPlatformInfoString(Ini, Info.Freezing_b32Bit ? QNV_TEXT("Freezing_MaxFieldAlignment32") : QNV_TEXT("Freezing_MaxFieldAlignment64"),
		Alignment);
	if (!Alignment.IsEmpty())
	{
		Info.Freezing_MaxFieldAlignment = FGenericWidePlatformString::ToInt32(*Alignment);
	}
	GetPlatformInfoBool(Ini, QNV_TEXT("Freezing_bForce64BitMemoryImagePointers"), Info.Freezing_bForce64BitMemoryImagePointers);
	GetPlatformInfoBool(Ini, QNV_TEXT("Freezing_bAlignBases"), Info.Freezing_bAlignBases);
	GetPlatformInfoBool(Ini, QNV_TEXT("Freezing_bWithRayTracing"), Info.Freezing_bWithRayTracing);
	GetPlatformInfoBool(Ini, QNV_TEXT("bIsInteractablePlatform"), Info.bIsInteractablePlatform);
	GetPlatformInfoBool(Ini, QNV_TEXT("bHasDedicatedGamepad"), Info.bHasDedicatedGamepad);
	GetPlatformInfoBool(Ini, QNV_TEXT("bDefaultInputStandardKeyboard"), Info.bDefaultInputStandardKeyboard);
	GetPlatformInfoBool(Ini, QNV_TEXT("bInputSupportConfigurable"), Info.bInputSupportConfigurable);
	GetPlatformInfoString(Ini, QNV_TEXT("DefaultInputType"), Info.DefaultInputType);
	GetPlatformInfoBool(Ini, QNV_TEXT("bSupportsMouseAndKeyboard"), Info.bSupportsMouseAndKeyboard);
	GetPlatformInfoBool(Ini, QNV_TEXT("bSupportsGamepad"), Info.bSupportsGamepad);
	GetPlatformInfoBool(Ini, QNV_TEXT("bCanChangeGamepadType"), Info.bCanChangeGamepadType);
	GetPlatformInfoBool(Ini, QNV_TEXT("bSupportsTouch"), Info.bSupportsTouch);

	// Clears the parent left by an earlier file for this platform; otherwise it would survive when
	// the replacing file names none.
	Parents.Remove(PlatformName);
	const FString Parent = RawValue(Ini, QNV_TEXT("IniParent"));
	if (!Parent.IsEmpty())
	{
		Parents.Put(PlatformName, Parent);
	}
	Infos.Put(PlatformName, std::move(Info));
}

void FDataDrivenPlatformRegistry::BuildParentChains()
{
	for (auto& Pair : Infos)
	{
		TArray<FString>& Chain = Pair.Value.IniParentChain;
		// The platform never appears in its own chain: if A has parent B and B has parent A, the
		// chain of A is just B.
		const FString* Parent = Parents.Find(Pair.Key);
		// A cycle of parents would never end: a name already in the chain ends it.
		while (Parent && !Chain.Contains(*Parent) && !(*Parent == Pair.Key))
		{
			// Inserting at the front puts the most distant ancestor first: with A under B and B
			// under C, the chain of A grows from [B] to [C, B].
			Chain.Insert(*Parent, 0);
			// A parent without a record of its own is still listed, but the walk ends there.
			Parent = Infos.Find(*Parent) ? Parents.Find(*Parent) : nullptr;
		}
	}
}

const FDataDrivenPlatformInfo& FDataDrivenPlatformRegistry::GetInfo(const FString& PlatformName) const
{
	const FDataDrivenPlatformInfo* Found = Infos.Find(PlatformName);
	return Found ? *Found : GetDefaultInfo();
}

const FDataDrivenPlatformInfo& FDataDrivenPlatformRegistry::GetDefaultInfo()
{
	static const FDataDrivenPlatformInfo Default;
	return Default;
}

// Returns the key's own text, or follows a redirect. For "!ini:Engine:P:Sect:Key" it loads the
// Engine ini as platform P would see it, returns the text of Key in section Sect and sets
// bOutNegate. Only one step is taken: a redirect found at the target is returned as plain text.
FString FDataDrivenPlatformRegistry::ReadValue(const FIniFile& Ini, const TCHAR* Key, bool& bOutNegate) const
{
	bOutNegate = false;
	FString Value = RawValue(Ini, Key);
	const bool bNegated = Value.StartsWith(QNV_TEXT("!ini:"));
	if (!bNegated && !Value.StartsWith(QNV_TEXT("ini:")))
	{
		return Value;
	}
	bOutNegate = bNegated;
	// prefix : ini base name : platform : section : key
	TArray<FString> Parts;
	Value.SplitToArray(Parts, QNV_TEXT(":"));
	// Colons are the only separators, so a section or key containing one gives too many parts. The
	// empty result makes the getters treat the key as absent.
	if (Parts.Num() != 5)
	{
		return FString();
	}
	FString EngineDir = Directories.EngineDir;
	FString ProjectDir = Directories.ProjectDir;
	// When the configuration cache already holds this ini, its directories take precedence over
	// the registry's. GConfig may still be null if a platform is queried early.
	if (GConfig)
	{
		if (const FIniFile* Loaded = GConfig->FindFileByShortName(FInternedName::FromWide(*Parts[1])))
		{
			EngineDir = Loaded->EngineConfigDir;
			ProjectDir = Loaded->SourceProjectConfigDir;
		}
	}
	FIniFile Target;
	// Loaded afresh because the layers depend on the platform named in the redirect, which need
	// not be the one the cache was loaded for.
	Target.LoadLayerChain(Parts[1], EngineDir, ProjectDir, *Parts[2], Directories.GeneratedConfigDir);
	FString Result;
	Target.GetString(*Parts[3], *Parts[4], Result);
	return Result;
}

bool FDataDrivenPlatformRegistry::GetPlatformInfoBool(const FIniFile& Ini, const TCHAR* Key, bool& OutValue) const
{
	bool bNegate = false;
	const FString Value = ReadValue(Ini, Key, bNegate);
	if (Value.IsEmpty())
	{
		return false;
	}
	// The inequality flips the value when negation is asked for: "true" with bNegate set gives
	// false. A redirect to a missing key has already returned above, so absence is never negated
	// into true.
	OutValue = Value.ToBool() != bNegate;
	return true;
}

bool FDataDrivenPlatformRegistry::GetPlatformInfoString(const FIniFile& Ini, const TCHAR* Key, FString& OutValue) const
{
	bool bNegate = false;
	FString Value = ReadValue(Ini, Key, bNegate);
	if (Value.IsEmpty())
	{
		return false;
	}
	// Negation has no effect on text: "!ini:" and "ini:" give the same string here.
	OutValue = std::move(Value);
	return true;
}

namespace
{
// Built on first use and kept for the life of the process.
const FDataDrivenPlatformRegistry& GetProcessRegistry()
{
	// The directories are read from FPaths once, at the first query, so they must be settled by
	// then; later changes to them are not picked up.
	static const std::unique_ptr<FDataDrivenPlatformRegistry> Registry = []
	{
		FDataDrivenPlatformDirectories Directories;
		Directories.EngineConfigDir = FPaths::EngineConfigDir();
		Directories.PlatformExtensionsDir = FPaths::EnginePlatformExtensionsDir();
		Directories.EngineDir = FPaths::EngineDir();
		Directories.ProjectDir = FPaths::ProjectDir();
		Directories.GeneratedConfigDir = FPaths::GeneratedConfigDir();
		return std::make_unique<FDataDrivenPlatformRegistry>(Directories);
	}();
	return *Registry;
}
} // namespace

const FDataDrivenPlatformInfo& GetDataDrivenPlatformInfo(const FString& PlatformName)
{
	return GetProcessRegistry().GetInfo(PlatformName);
}

const TArray<FString>& GetDataDrivenPlatformInfoFiles()
{
	return GetProcessRegistry().GetFiles();
}
