// Building an ini file from its layer files: the layer and variant tables, the placeholders of
// their paths, the saved file's name, and the version check that regenerates an old saved file.
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigFileAccess.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigLog.h"
#include "Misc/ConfigPaths.h"
#include "Misc/IniFile.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>

namespace
{
// The platform name where the caller gives none.
constexpr TCHAR DefaultPlatformName[] = u"Linux";

// One row of the layer table. The row's index goes into the record keys, so moving a row changes
// the order in which the layers are loaded.
struct FLayer
{
	const TCHAR* Name;
	const TCHAR* PathTemplate;
	uint32 Flags;
};

// Flag 0x08 marks the project layers; the records built here do not depend on the flags.
constexpr FLayer Layers[] = {
	{u"AbsoluteBase", u"{ENGINE}/Config/Base.ini", 0x11},
	{u"Base", u"{ENGINE}/Config/Base{TYPE}.ini", 0},
	{u"BasePlatform", u"{ENGINE}/Config/{PLATFORM}/Base{PLATFORM}{TYPE}.ini", 0},
	{u"ProjectDefault", u"{PROJECT}/Config/Default{TYPE}.ini", 0x0A},
	{u"ProjectGenerated", u"{PROJECT}/Config/Generated{TYPE}.ini", 0x08},
	{u"EnginePlatform", u"{ENGINE}/Config/{PLATFORM}/{PLATFORM}{TYPE}.ini", 0},
	{u"ProjectPlatform", u"{PROJECT}/Config/{PLATFORM}/{PLATFORM}{TYPE}.ini", 0},
	{u"ProjectPlatformGenerated", u"{PROJECT}/Config/{PLATFORM}/Generated{PLATFORM}{TYPE}.ini", 0},
	{u"UserSettingsDir", u"{USERSETTINGS}Norvex Engine/Engine/Config/User{TYPE}.ini", 0x10},
	{u"UserDir", u"{USER}Norvex Engine/Engine/Config/User{TYPE}.ini", 0x10},
	{u"GameDirUser", u"{PROJECT}/Config/User{TYPE}.ini", 0x18},
};
// Must equal the number of rows above, since MakeIniLayerRecords indexes the table up to it.
constexpr int32 LayerCount = 11;

// Two search and replace pairs that turn a layer's template into another location. A variant
// applies to a template that holds at least one of the two search texts.
struct FVariant
{
	const TCHAR* FirstSearch;
	const TCHAR* FirstReplacement;
	const TCHAR* SecondSearch;
	const TCHAR* SecondReplacement;
};

// Variants 1 to 5; variant 0 is the template itself.
constexpr FVariant Variants[] = {
	{u"{ENGINE}/", u"{ENGINE}/Restricted/NotForLicensees/", u"{PROJECT}/Config/", u"{RESTRICTEDPROJECT_NFL}/Config/"},
	{u"{ENGINE}/", u"{ENGINE}/Restricted/NoRedist/", u"{PROJECT}/Config/", u"{RESTRICTEDPROJECT_NR}/Config/"},
	{u"{ENGINE}/Config/{PLATFORM}/", u"{EXTENGINE}/Config/", u"{PROJECT}/Config/{PLATFORM}/", u"{EXTPROJECT}/Config/"},
	{u"{ENGINE}/Config/{PLATFORM}/", u"{ENGINE}/Restricted/NotForLicensees/Platforms/{PLATFORM}/Config/",
		u"{PROJECT}/Config/{PLATFORM}/", u"{RESTRICTEDPROJECT_NFL}/Platforms/{PLATFORM}/Config/"},
	{u"{ENGINE}/Config/{PLATFORM}/", u"{ENGINE}/Restricted/NoRedist/Platforms/{PLATFORM}/Config/", u"{PROJECT}/Config/{PLATFORM}/",
		u"{RESTRICTEDPROJECT_NR}/Platforms/{PLATFORM}/Config/"},
};
constexpr int32 VariantCount = 5;

// The project directory's restricted twin: inside the engine directory the project's sub-path
// moves under the engine's restricted folder; elsewhere the folder is joined to the project.
FString RestrictedProjectDir(const TCHAR* RestrictedFolder)
{
	const FConfigDirectories& Directories = GetConfigDirectories();
	FString Result;
	if (!Directories.EngineDir.IsEmpty() && Directories.ProjectDir.StartsWith(Directories.EngineDir, ESearchCase::IgnoreCase))
	{
		// With engine "/N/Engine/", project "/N/Engine/Games/X/" and folder "Restricted/NoRedist",
		// the result is "/N/Engine/Restricted/NoRedist/Games/X".
		Result = Directories.EngineDir;
		Result.AppendPathPart(RestrictedFolder, WideStringLength(RestrictedFolder));
		const int32 SubLength = Directories.ProjectDir.Len() - Directories.EngineDir.Len();
		const FString SubPath(*Directories.ProjectDir + Directories.EngineDir.Len(), SubLength);
		Result.AppendPathPart(*SubPath, SubPath.Len());
	}
	else
	{
		Result = Directories.ProjectDir;
		Result.AppendPathPart(RestrictedFolder, WideStringLength(RestrictedFolder));
	}
	// The templates put their own "/" after the placeholder.
	while (Result.Len() > 1 && Result[Result.Len() - 1] == u'/')
	{
		Result = FString(*Result, Result.Len() - 1);
	}
	return Result;
}

// The result has no "/" at its end, because the variant templates supply it: "/N/Engine/" and
// "Linux" give "/N/Engine/Platforms/Linux".
FString PlatformExtensionDir(const FString& Directory, const TCHAR* Platform)
{
	FString Result = Directory;
	Result.AppendPathPart(u"Platforms/", 10);
	Result += Platform;
	return Result;
}

// Path is a working copy. {ENGINE} and {PROJECT} come from the caller's directories, while the
// extension and restricted placeholders come from the global ones. With "/N/Engine" and "Linux",
// "{ENGINE}/Config/{PLATFORM}/LinuxGame.ini" becomes "/N/Engine/Config/Linux/LinuxGame.ini".
FString ExpandPlaceholders(FString Path, const FString& EngineConfigDir, const FString& ProjectConfigDir, const TCHAR* Platform)
{
	const FConfigDirectories& Directories = GetConfigDirectories();
	Path.ReplaceInPlace(u"{EXTENGINE}", *PlatformExtensionDir(Directories.EngineDir, Platform), ESearchCase::CaseSensitive);
	Path.ReplaceInPlace(u"{EXTPROJECT}", *PlatformExtensionDir(Directories.ProjectDir, Platform), ESearchCase::CaseSensitive);
	// Arguments are built even when nothing is replaced, so this test spares most paths the work
	// of making both restricted directories.
	if (Path.Find(u"{RESTRICTEDPROJECT_", ESearchCase::CaseSensitive) != -1)
	{
		Path.ReplaceInPlace(u"{RESTRICTEDPROJECT_NFL}", *RestrictedProjectDir(u"Restricted/NotForLicensees"), ESearchCase::CaseSensitive);
		Path.ReplaceInPlace(u"{RESTRICTEDPROJECT_NR}", *RestrictedProjectDir(u"Restricted/NoRedist"), ESearchCase::CaseSensitive);
	}
	Path.ReplaceInPlace(u"{ENGINE}", *EngineConfigDir, ESearchCase::CaseSensitive);
	Path.ReplaceInPlace(u"{PROJECT}", *ProjectConfigDir, ESearchCase::CaseSensitive);
	Path.ReplaceInPlace(u"{PLATFORM}", Platform, ESearchCase::CaseSensitive);
	return Path;
}

// Ascending keys order the records by layer, then variant, then platform: layer 5, variant 3,
// platform 0 gives 50300. This holds while variant and platform index both stay below 100.
int32 LayerKey(int32 Layer, int32 Variant, int32 PlatformIndex)
{
	return Layer * 10000 + Variant * 100 + PlatformIndex;
}

bool KeyLess(int32 A, int32 B)
{
	return A < B;
}

// The map's own order says nothing about precedence, so the loader is given the keys sorted from
// the base layer up to the user layers.
TArray<int32> SortedKeys(const THashMap<int32, FConfigLayerRecord>& Records)
{
	TArray<int32> Keys;
	for (const auto& Pair : Records)
	{
		Keys.Add(Pair.Key);
	}
	std::sort(Keys.begin(), Keys.end(), KeyLess);
	return Keys;
}

// The decimal "Version" of the file's "CurrentIniVersion" section.
bool ReadIniVersion(const FIniFile& File, int32& OutVersion, FString& OutText)
{
	if (!File.GetString(u"CurrentIniVersion", u"Version", OutText))
	{
		return false;
	}
	// The text goes out beside the number: LoadLayerChain compares versions as numbers but writes
	// the source version back as it was spelt.
	OutVersion = FGenericWidePlatformString::ToInt32(*OutText);
	return true;
}
} // namespace

// Makes the candidate path of each layer, variant and platform, under its LayerKey. Nothing here
// tests whether a file exists.
THashMap<int32, FConfigLayerRecord> MakeIniLayerRecords(
	const FString& BaseName, const FString& EngineConfigDir, const FString& ProjectConfigDir, const TCHAR* Platform)
{
	const TCHAR* PlatformName = Platform ? Platform : DefaultPlatformName;
	// The platform's parent chain comes from the platform information; without it, the platform
	// alone.
	const TCHAR* PlatformChain[] = {PlatformName};
	const FString RootDir = GetConfigDirectories().RootDir;

	THashMap<int32, FConfigLayerRecord> Records;
	auto AddRecord = [&](int32 Key, const FString& Path, const TCHAR* RecordPlatform) {
		FConfigLayerRecord Record;
		Record.Filename = ExpandPlaceholders(Path, EngineConfigDir, ProjectConfigDir, RecordPlatform);
		Records.Put(Key, std::move(Record));
	};
	for (int32 Layer = 0; Layer < LayerCount; ++Layer)
	{
		FString Path = Layers[Layer].PathTemplate;
		Path.ReplaceInPlace(u"{TYPE}", *BaseName, ESearchCase::CaseSensitive);
		Path.ReplaceInPlace(u"{USERSETTINGS}", *RootDir, ESearchCase::CaseSensitive);
		Path.ReplaceInPlace(u"{USER}", *RootDir, ESearchCase::CaseSensitive);
		// The first row and the three user rows get a single record. Without this test Base.ini
		// would also get restricted variants, since its template holds "{ENGINE}/". The rows are
		// picked by index, so a change to the table must be matched here.
		if (Layer == 0 || Layer >= 8)
		{
			AddRecord(LayerKey(Layer, 0, 0), Path, PlatformName);
			continue;
		}
		for (int32 Variant = 0; Variant <= VariantCount; ++Variant)
		{
			FString VariantPath = Path;
			if (Variant > 0)
			{
				const FVariant& Rule = Variants[Variant - 1];
				// The Base{TYPE} row holds "{ENGINE}/" but no platform folder, so variants 1 and 2
				// apply and 3 to 5 are skipped: its keys are 10000, 10100 and 10200.
				if (VariantPath.Find(Rule.FirstSearch) == -1 && VariantPath.Find(Rule.SecondSearch) == -1)
				{
					continue;
				}
				VariantPath.ReplaceInPlace(Rule.FirstSearch, Rule.FirstReplacement);
				VariantPath.ReplaceInPlace(Rule.SecondSearch, Rule.SecondReplacement);
			}
			// A path without {PLATFORM} would come out the same for each platform of the chain, so
			// it gets one record.
			const bool bPerPlatform = VariantPath.Find(u"{PLATFORM}", ESearchCase::CaseSensitive) != -1;
			const int32 PlatformCount = bPerPlatform ? static_cast<int32>(sizeof(PlatformChain) / sizeof(PlatformChain[0])) : 1;
			for (int32 Index = 0; Index < PlatformCount; ++Index)
			{
				AddRecord(LayerKey(Layer, Variant, Index), VariantPath, PlatformChain[Index]);
			}
		}
	}
	return Records;
}

// A non-empty command line value wins, then a base name that already contains the generated
// directory, and otherwise the name is composed. For "Engine" the command line key is
// "EngineINI=".
FString MakeDestinationIniName(const FString& BaseName, const TCHAR* Platform, const FString& GeneratedConfigDir)
{
	FString Result;
	const FString CommandLineKey = FString::Printf(u"%sINI=", *BaseName);
	FString Override;
	if (FProcessCommandLineArgs::GetValue(*CommandLineKey, Override, false) && !Override.IsEmpty())
	{
		Result = Override;
	}
	else if (!GeneratedConfigDir.IsEmpty() && BaseName.Find(*GeneratedConfigDir, ESearchCase::IgnoreCase) != -1)
	{
		Result = BaseName;
	}
	else
	{
		// No separator is put after the directory, so GeneratedConfigDir must end in one:
		// "/N/Saved/" with "Linux" and "Engine" gives "/N/Saved/Linux/Engine.ini".
		Result = FString::Printf(u"%s%s/%s.ini", *GeneratedConfigDir, Platform ? Platform : DefaultPlatformName, *BaseName);
	}
	Result.ReplaceCharInPlace(u'\\', u'/');
	return Result;
}

// Loads the layers into a baseline, copies its sections here, then either applies the saved file
// over them or, when that file is out of date, regenerates from the layers. On a false return the
// two directory members have already been replaced.
bool FIniFile::LoadLayerChain(const FString& BaseName, const FString& InEngineConfigDir, const FString& InProjectConfigDir,
	const TCHAR* Platform, const FString& GeneratedConfigDir)
{
	EngineConfigDir = InEngineConfigDir;
	SourceProjectConfigDir = InProjectConfigDir;
	THashMap<int32, FConfigLayerRecord> Records = MakeIniLayerRecords(BaseName, InEngineConfigDir, InProjectConfigDir, Platform);
	const TArray<int32> Keys = SortedKeys(Records);

	// The layers go into a separate file, so a failed load returns before Sections,
	// SourceLayerChain and SourceBaseline are assigned below.
	std::unique_ptr<FIniFile> Baseline(new FIniFile());
	if (!LoadLayersInto(*Baseline, Keys, Records))
	{
		return false;
	}
	SourceLayerChain = std::move(Records);
	SourceBaseline = std::move(Baseline);
	// The file holds what the layers give; the saved file's lines go over it.
	Sections = SourceBaseline->Sections;

	const FString Destination = MakeDestinationIniName(BaseName, Platform, GeneratedConfigDir);
	FString DestinationText;
	// The order matters: with file operations off, the disk is not touched. A saved file that is
	// absent or cannot be read counts as none.
	const bool bHasDestination = !(GConfig && GConfig->FileOperationsOff()) && DoesConfigFileExist(Destination) &&
								 LoadConfigFileText(Destination, DestinationText);
	FIniFile DestinationFile;
	if (bHasDestination)
	{
		// Parsed apart from the layers, so that the checks below see only what the saved file
		// itself says.
		DestinationFile.ProcessInputText(DestinationText);
	}

	bool bRegenerate = false;
	FString SourceVersionText;
	int32 SourceVersion = 0;
	const bool bHasSourceVersion = ReadIniVersion(*SourceBaseline, SourceVersion, SourceVersionText);
	if (bHasDestination)
	{
		// Either section marks the saved file as out of date, whatever version it carries.
		if (DestinationFile.FindSection(u"Engine.Engine") || DestinationFile.FindSection(u"IniVersion"))
		{
			QNV_LOG(LogInit, Warning, ConfigLogText::IniOutOfDate, *Destination);
			bRegenerate = true;
		}
		else
		{
			FString DestinationVersionText;
			int32 DestinationVersion = 0;
			// Both sides need a version; otherwise the saved file is kept. With source version 5,
			// a saved 3 is regenerated, while a saved 7 is only logged and still applied.
			if (ReadIniVersion(DestinationFile, DestinationVersion, DestinationVersionText) && bHasSourceVersion)
			{
				if (DestinationVersion > SourceVersion)
				{
					QNV_LOG(LogInit, Warning, ConfigLogText::IniVersionLater, *Destination);
				}
				else if (DestinationVersion < SourceVersion)
				{
					QNV_LOG(LogInit, Log, ConfigLogText::IniVersionUpdated, *Destination);
					bRegenerate = true;
				}
			}
		}
	}
	// With "NOAUTOINIUPDATE" the user would be asked first; this platform shows no dialogs, so the
	// answer is no and the saved file stays as it is.
	if (bRegenerate && !FProcessCommandLineArgs::HasSwitch(u"REGENERATEINIS") && FProcessCommandLineArgs::HasSwitch(u"NOAUTOINIUPDATE"))
	{
		bRegenerate = false;
	}

	if (bRegenerate)
	{
		Sections = SourceBaseline->Sections;
		// The copy is taken before the version and the preserved sections are written, so the new
		// baseline holds the layers' values alone. The reset keeps it from carrying a baseline of
		// its own.
		std::unique_ptr<FIniFile> Regenerated(new FIniFile(*this));
		Regenerated->SourceBaseline.reset();
		SourceBaseline = std::move(Regenerated);
		bDirty = true;
		if (bHasSourceVersion)
		{
			FConfigSection& VersionSection = FindOrAddSection(u"CurrentIniVersion");
			const FInternedName VersionKey = FInternedName::FromWide(u"Version");
			// A section can hold one key several times, as Preserve does below, so the old version
			// is removed before the new one is added.
			VersionSection.RemoveKey(VersionKey);
			VersionSection.Add(VersionKey, MakeConfigValue(SourceVersionText));
		}
		TArray<FString> Preserved;
		if (const FConfigSection* SourceVersionSection = SourceBaseline->FindSection(u"CurrentIniVersion"))
		{
			TArray<int32> Slots;
			// Each Preserve value names a section to carry over from the saved file. The list is
			// read from the layers, not from the saved file.
			SourceVersionSection->FindSlots(FInternedName::FromWide(u"Preserve"), Slots);
			for (const int32 Slot : Slots)
			{
				Preserved.Add(SourceVersionSection->GetValueAt(Slot).GetValue());
			}
		}
		for (const FString& SectionName : Preserved)
		{
			if (const FConfigSection* Kept = DestinationFile.FindSection(SectionName))
			{
				// The saved section replaces the layers' section whole, without merging. A listed
				// section that the saved file lacks keeps the layers' values.
				FindOrAddSection(SectionName) = *Kept;
			}
		}
	}
	else if (bHasDestination)
	{
		// The text is parsed a second time, now over the layers' sections, because DestinationFile
		// was read without them.
		ProcessInputText(DestinationText);
	}

	Name = FInternedName::FromWide(*BaseName, BaseName.Len());
	return true;
}
