// The resource-file text source over a tree of LocRes and LocMeta files named by a test
// configuration.
#include "HAL/SandboxFixture.h"
#include "Internationalization/LocalizedTextSources.h"
#include "Internationalization/TextLocalizationResource.h"
#include "LocResWriter.h"
#include "Misc/Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
const char* const EngineDir = "../../../Engine/Content/Localization/Engine";
const char* const GameDir = "../../../Game/Content/Localization/Game";
const char* const DisabledDir = "../../../Game/Content/Localization/Extras";

// The configuration the source reads while a tree is installed.
void ReadTestConfig(EPathsConfigFile File, const TCHAR* Section, const TCHAR* Key, TArray<FString>& Out)
{
	const std::string SectionName = Utf8Of(FString(Section));
	const std::string KeyName = Utf8Of(FString(Key));
	static const std::map<std::pair<EPathsConfigFile, std::string>, std::vector<const char*>> Values = {
		{{EPathsConfigFile::Engine, "LocalizationPaths"}, {EngineDir}},
		{{EPathsConfigFile::Game, "LocalizationPaths"}, {GameDir, DisabledDir}},
		{{EPathsConfigFile::Game, "DisabledLocalizationTargets"}, {"EXTRAS"}},
	};
	Out.SetNum(0);
	const auto Found = Values.find({File, KeyName});
	if (SectionName == "Internationalization" && Found != Values.end())
	{
		for (const char* Value : Found->second)
		{
			Out.Add(FStringOf(Value));
		}
	}
}

// The test configuration and a scratch file layer for one test; the paths read under it are
// dropped again at its end.
class LocalizedTextSourceTest : public testing::Test
{
protected:
	void SetUp() override
	{
		FPathsConfigAccess Access;
		Access.IsReady = [] { return true; };
		Access.GetArray = &ReadTestConfig;
		FPaths::SetConfigAccess(Access);
		FPaths::ResetLocalizationPathsForTests();
	}

	void TearDown() override
	{
		FPaths::SetConfigAccess(FPathsConfigAccess());
		FPaths::ResetLocalizationPathsForTests();
	}

	// Writes Relative beneath a configured directory (its climbs dropped, as the file layer maps them).
	void Write(const std::string& Dir, const std::string& Relative, const TArray<uint8>& Bytes)
	{
		const std::string Under = Dir.substr(std::string("../../../").size());
		WriteWholeFile(Scratch.Documents(Under + "/" + Relative),
			std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num())));
	}

	static TArray<uint8> LocRes(const char* Namespace, std::vector<std::pair<std::string, std::string>> Strings)
	{
		FLocResFile File;
		File.Namespaces = {{Namespace, {}}};
		for (size_t Index = 0; Index < Strings.size(); ++Index)
		{
			File.Namespaces[0].Keys.push_back({Strings[Index].first, 0, "", static_cast<int32>(Index), std::nullopt});
			File.Strings.push_back({Strings[Index].second, 1});
		}
		return File.Bytes();
	}

	// Engine target: native "en", translated into French. Game target: native "de" (its LocMeta
	// names the native file), French with a Linux variant, Spanish; a Platforms directory and an
	// empty culture directory that are no cultures. A disabled target with a French file.
	void WriteTree()
	{
		Write(EngineDir, "Engine.locmeta", FLocMetaFile{1, "en", "en/Engine.locres", {"en", "fr"}}.Bytes());
		Write(EngineDir, "en/Engine.locres", LocRes("Core", {{"Yes", "Yes"}}));
		Write(EngineDir, "fr/Engine.locres", LocRes("Core", {{"Yes", "Oui"}}));

		Write(GameDir, "Game.locmeta", FLocMetaFile{1, "de", "de/Game.locres", {"de", "fr", "es"}}.Bytes());
		Write(GameDir, "de/Game.locres", LocRes("Menu", {{"Start", "Starten"}, {"Quit", "Beenden"}}));
		Write(GameDir, "fr/Game.locres", LocRes("Menu", {{"Start", "Commencer"}}));
		Write(GameDir, "Platforms/Linux/fr/Game.locres", LocRes("Menu", {{"Quit", "Quitter"}}));
		Write(GameDir, "Platforms/Game.locres", LocRes("Menu", {{"Start", "Plateforme"}}));
		Write(GameDir, "es/Game.locres", LocRes("Menu", {{"Start", "Empezar"}, {"Quit", "Salir"}}));
		Write(GameDir, "empty/Other.locres", LocRes("Menu", {{"Start", "Autre"}}));

		Write(DisabledDir, "fr/Extras.locres", LocRes("Menu", {{"Extra", "Supplément"}}));
	}

	FScratchFileLayer Scratch;
};

// "<none>" or the entry's string and priority, "Oui@0".
std::string EntryOf(const FTextLocalizationResource& Resource, const char* Namespace, const char* Key)
{
	const FTextLocalizationResource::FEntry* Entry =
		Resource.FindEntry(FTextId{FTextKey(FStringOf(Namespace)), FTextKey(FStringOf(Key))});
	return Entry ? Utf8Of(Entry->LocalizedString) + "@" + std::to_string(Entry->Priority) : "<none>";
}
} // namespace

TEST_F(LocalizedTextSourceTest, LoadsCulturesByPreferenceWithNativeAndPlatformFiles)
{
	WriteTree();
	const ELocalizationLoadFlags Flags =
		ELocalizationLoadFlags::Native | ELocalizationLoadFlags::Game | ELocalizationLoadFlags::Engine;
	struct FCase
	{
		std::vector<const char*> Cultures;
		// Localised Menu.Start, Menu.Quit, Core.Yes; native Menu.Start, Core.Yes.
		std::vector<std::string> Expected;
	};
	const FCase Cases[] = {
		// French first: its Linux variant gives Quit at French's priority over Spanish.
		{{"fr", "es"}, {"Commencer@0", "Quitter@0", "Oui@0", "Starten@0", "Yes@0"}},
		{{"es", "fr"}, {"Empezar@0", "Salir@0", "Oui@1", "Starten@0", "Yes@0"}},
		// A native culture among the wanted ones fills no native entries of its target.
		{{"de"}, {"Starten@0", "Beenden@0", "<none>", "<none>", "Yes@0"}},
		{{}, {"<none>", "<none>", "<none>", "Starten@0", "Yes@0"}},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FString> Cultures;
		for (const char* Culture : Case.Cultures)
		{
			Cultures.Add(FStringOf(Culture));
		}
		FLocalizationResourceTextSource Source;
		FTextLocalizationResource Native;
		FTextLocalizationResource Localized;
		Source.LoadLocalizedResources(Flags, Cultures.GetData(), Cultures.Num(), Native, Localized);
		const std::vector<std::string> Got = {EntryOf(Localized, "Menu", "Start"), EntryOf(Localized, "Menu", "Quit"),
			EntryOf(Localized, "Core", "Yes"), EntryOf(Native, "Menu", "Start"), EntryOf(Native, "Core", "Yes")};
		EXPECT_EQ(Got, Case.Expected) << (Case.Cultures.empty() ? "none" : Case.Cultures[0]);
		EXPECT_EQ(EntryOf(Localized, "Menu", "Extra"), "<none>") << "the disabled target is skipped";
	}

	// Without the native flag, or for the game alone, the other tables stay out.
	FLocalizationResourceTextSource Source;
	FTextLocalizationResource Native;
	FTextLocalizationResource Localized;
	const FString French = FStringOf("fr");
	Source.LoadLocalizedResources(ELocalizationLoadFlags::ForceLocalizedGame, &French, 1, Native, Localized);
	EXPECT_EQ(Native.Num(), 0);
	EXPECT_EQ(EntryOf(Localized, "Menu", "Start"), "Commencer@0");
	EXPECT_EQ(EntryOf(Localized, "Core", "Yes"), "<none>");
	EXPECT_EQ(Source.LoadLocalizedResource(Flags, &French, 1, FTextId(), Native, Localized),
		EQueryLocalizedResourceResult::NotImplemented);
}

TEST_F(LocalizedTextSourceTest, CultureAndNativeNamesComeFromTheTree)
{
	WriteTree();
	FLocalizationResourceTextSource Source;
	THashSet<FString> Names;
	Source.GetLocalizedCultureNames(ELocalizationLoadFlags::Game | ELocalizationLoadFlags::Engine, Names);
	std::vector<std::string> Sorted;
	for (const FString& Name : Names)
	{
		Sorted.push_back(Utf8Of(Name));
	}
	std::sort(Sorted.begin(), Sorted.end());
	EXPECT_EQ(Sorted, (std::vector<std::string>{"de", "en", "es", "fr"}));

	THashSet<FString> EngineOnly;
	Source.GetLocalizedCultureNames(ELocalizationLoadFlags::Engine, EngineOnly);
	EXPECT_EQ(EngineOnly.Num(), 2);

	FString Native;
	EXPECT_TRUE(Source.GetNativeCultureName(ELocalizedTextSourceCategory::Game, Native));
	EXPECT_EQ(Utf8Of(Native), "de");
	EXPECT_TRUE(Source.GetNativeCultureName(ELocalizedTextSourceCategory::Engine, Native));
	EXPECT_EQ(Utf8Of(Native), "en");
	EXPECT_FALSE(Source.GetNativeCultureName(ELocalizedTextSourceCategory::Editor, Native));
}

TEST(PolyglotTextSource, HasNoRunTimeTexts)
{
	FPolyglotTextSource Source;
	FTextLocalizationResource Native;
	FTextLocalizationResource Localized;
	const FString French = FStringOf("fr");
	Source.LoadLocalizedResources(ELocalizationLoadFlags::Game | ELocalizationLoadFlags::Native, &French, 1, Native,
		Localized);
	EXPECT_EQ(Native.Num() + Localized.Num(), 0);
	EXPECT_EQ(Source.LoadLocalizedResource(ELocalizationLoadFlags::Game, &French, 1, FTextId(), Native, Localized),
		EQueryLocalizedResourceResult::NotFound);
	FString Name;
	EXPECT_FALSE(Source.GetNativeCultureName(ELocalizedTextSourceCategory::Game, Name));
}
