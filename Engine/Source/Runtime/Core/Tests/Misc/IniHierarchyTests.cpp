/*
 * Follows a configuration from its layer names to the loaded result: MakeIniLayerRecords lists the
 * candidate files, MakeDestinationIniName names the saved file, and LoadLayerChain combines them.
 * The IniLayerLoading fixture stores a few layer files before each test; a test may add a saved
 * file, then calls Load and looks at the values. The layers carry version 5: a saved file with
 * that version or a newer one goes on top, while an older one is normally regenerated from the
 * layers. The two derived fixtures only change the command line.
 */
#include "Misc/IniFile.h"

#include "ConfigTestHelpers.h"
#include "FakeConfigFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using ConfigTest::Narrow;
using ConfigTest::Values;

TEST(IniLayerRecords, CoverEveryLayerVariantAndPlaceholder)
{
	ConfigTest::FScopedConfig Scope;
	// A null platform gives the running one, Linux in the names below.
	const THashMap<int32, FConfigLayerRecord> Records = MakeIniLayerRecords(u"Game", u"E", u"P", nullptr);
	// The ordered map does not depend on the order in which records are visited, and one
	// comparison catches extra records as well as missing ones.
	std::map<int32, std::string> ByKey;
	for (const auto& Pair : Records)
	{
		ByKey[Pair.Key] = Narrow(Pair.Value.Filename);
		EXPECT_FALSE(Pair.Value.bRequired);
		EXPECT_TRUE(Pair.Value.CacheKey.IsEmpty());
	}
	// A key is the layer times 10000 plus the variant times 100: 20400 is layer 2, variant 4.
	// Layers with a platform in their name have variants 0 to 5, the other restricted ones 0 to 2,
	// and layers 0, 8, 9 and 10 have one file each. The given P appears only in variant 0; the
	// other project variants use the program's own directories. Layers 8 and 9 share a path but
	// stay separate records.
	const std::map<int32, std::string> Expected = {
		{0, "E/Config/Base.ini"},
		{10000, "E/Config/BaseGame.ini"},
		{10100, "E/Restricted/NotForLicensees/Config/BaseGame.ini"},
		{10200, "E/Restricted/NoRedist/Config/BaseGame.ini"},
		{20000, "E/Config/Linux/BaseLinuxGame.ini"},
		{20100, "E/Restricted/NotForLicensees/Config/Linux/BaseLinuxGame.ini"},
		{20200, "E/Restricted/NoRedist/Config/Linux/BaseLinuxGame.ini"},
		{20300, "../../../Engine/Platforms/Linux/Config/BaseLinuxGame.ini"},
		{20400, "E/Restricted/NotForLicensees/Platforms/Linux/Config/BaseLinuxGame.ini"},
		{20500, "E/Restricted/NoRedist/Platforms/Linux/Config/BaseLinuxGame.ini"},
		{30000, "P/Config/DefaultGame.ini"},
		{30100, "../../../Engine/Restricted/NotForLicensees/Programs/DEVERE/Config/DefaultGame.ini"},
		{30200, "../../../Engine/Restricted/NoRedist/Programs/DEVERE/Config/DefaultGame.ini"},
		{40000, "P/Config/GeneratedGame.ini"},
		{40100, "../../../Engine/Restricted/NotForLicensees/Programs/DEVERE/Config/GeneratedGame.ini"},
		{40200, "../../../Engine/Restricted/NoRedist/Programs/DEVERE/Config/GeneratedGame.ini"},
		{50000, "E/Config/Linux/LinuxGame.ini"},
		{50100, "E/Restricted/NotForLicensees/Config/Linux/LinuxGame.ini"},
		{50200, "E/Restricted/NoRedist/Config/Linux/LinuxGame.ini"},
		{50300, "../../../Engine/Platforms/Linux/Config/LinuxGame.ini"},
		{50400, "E/Restricted/NotForLicensees/Platforms/Linux/Config/LinuxGame.ini"},
		{50500, "E/Restricted/NoRedist/Platforms/Linux/Config/LinuxGame.ini"},
		{60000, "P/Config/Linux/LinuxGame.ini"},
		{60100, "../../../Engine/Restricted/NotForLicensees/Programs/DEVERE/Config/Linux/LinuxGame.ini"},
		{60200, "../../../Engine/Restricted/NoRedist/Programs/DEVERE/Config/Linux/LinuxGame.ini"},
		{60300, "../../../Engine/Programs/DEVERE/Platforms/Linux/Config/LinuxGame.ini"},
		{60400, "../../../Engine/Restricted/NotForLicensees/Programs/DEVERE/Platforms/Linux/Config/LinuxGame.ini"},
		{60500, "../../../Engine/Restricted/NoRedist/Programs/DEVERE/Platforms/Linux/Config/LinuxGame.ini"},
		{70000, "P/Config/Linux/GeneratedLinuxGame.ini"},
		{70100, "../../../Engine/Restricted/NotForLicensees/Programs/DEVERE/Config/Linux/GeneratedLinuxGame.ini"},
		{70200, "../../../Engine/Restricted/NoRedist/Programs/DEVERE/Config/Linux/GeneratedLinuxGame.ini"},
		{70300, "../../../Engine/Programs/DEVERE/Platforms/Linux/Config/GeneratedLinuxGame.ini"},
		{70400, "../../../Engine/Restricted/NotForLicensees/Programs/DEVERE/Platforms/Linux/Config/GeneratedLinuxGame.ini"},
		{70500, "../../../Engine/Restricted/NoRedist/Programs/DEVERE/Platforms/Linux/Config/GeneratedLinuxGame.ini"},
		{80000, "../../../Norvex Engine/Engine/Config/UserGame.ini"},
		{90000, "../../../Norvex Engine/Engine/Config/UserGame.ini"},
		{100000, "P/Config/UserGame.ini"},
	};
	EXPECT_EQ(ByKey, Expected);
}

TEST(IniLayerRecords, UseTheGivenPlatformName)
{
	ConfigTest::FScopedConfig Scope;
	const THashMap<int32, FConfigLayerRecord> Records = MakeIniLayerRecords(u"Engine", u"E", u"P", u"Android");
	EXPECT_EQ(Narrow(Records.Find(20000)->Filename), "E/Config/Android/BaseAndroidEngine.ini");
}

TEST(IniDestinationName, PrefersTheCommandLineThenAGeneratedPathInTheName)
{
	struct FCase
	{
		const TCHAR* CommandLine;
		const TCHAR* BaseName;
		const TCHAR* Platform;
		const char* Expected;
	};
	// The usual name is the given directory, the platform, the base name and ".ini". The switch is
	// built from the base name, so -EngineINI= has no effect on Game. Backslashes in its value
	// become slashes. A base name that already holds the generated path, in any case, is returned
	// as it is.
	const FCase Cases[] = {
		{u"", u"Game", nullptr, "Saved/Config/Linux/Game.ini"},
		{u"", u"Game", u"Android", "Saved/Config/Android/Game.ini"},
		{u"-GameINI=Custom\\Game.ini", u"Game", nullptr, "Custom/Game.ini"},
		{u"-EngineINI=Other.ini", u"Game", nullptr, "Saved/Config/Linux/Game.ini"},
		{u"", u"saved/config/Linux/Game.ini", nullptr, "saved/config/Linux/Game.ini"},
	};
	for (const FCase& Case : Cases)
	{
		// Each case gets its own scope, so that its command line is in place before the name is
		// made.
		ConfigTest::FScopedConfig Scope(Case.CommandLine);
		EXPECT_EQ(Narrow(MakeDestinationIniName(Case.BaseName, Case.Platform, u"Saved/Config/")), Case.Expected)
			<< Narrow(FString(Case.CommandLine));
	}
}

// The command line goes through the constructor because Scope is built there, before SetUp runs; a
// derived fixture passes its own switches this way.
class IniLayerLoading : public ::testing::Test
{
protected:
	explicit IniLayerLoading(const TCHAR* CommandLine = u"")
		: Scope(CommandLine)
	{
	}

	void SetUp() override
	{
		// The first layer is read by the plain parse, the others combine over it.
		Files.SetFile(u"E/Config/Base.ini", u"[Core]\nBase=1\nList=base\n");
		// Version=5 is what saved files are measured against, and Preserve names the section that
		// outlives a regeneration.
		Files.SetFile(u"E/Config/BaseGame.ini", u"[Core]\nGame=base\n.List=game\n[CurrentIniVersion]\nVersion=5\n+Preserve=Keep\n");
		Files.SetFile(u"P/Config/DefaultGame.ini", u"#!../../E/Config/Extra.ini\n[Core]\nGame=project\n");
		// Stored under the unresolved path that the parent line in DefaultGame.ini leads to.
		Files.SetFile(u"P/Config/../../E/Config/Extra.ini", u"[Extra]\nFrom=parent\n");
	}

	// With a null platform and this directory the saved file is Saved/Linux/Game.ini, the name
	// under which the tests store it.
	bool Load(FIniFile& File) { return File.LoadLayerChain(u"Game", u"E", u"P", nullptr, u"Saved/"); }

	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
};

TEST_F(IniLayerLoading, CombinesTheLayersInKeyOrder)
{
	FIniFile File;
	ASSERT_TRUE(Load(File));
	EXPECT_EQ(Values(File, u"Core", u"Base"), "1");
	// Layer 10000 sets Game to base and layer 30000 sets it again, so the higher key wins. List
	// was added with a dot and keeps both values.
	EXPECT_EQ(Values(File, u"Core", u"Game"), "project");
	EXPECT_EQ(Values(File, u"Core", u"List"), "base|game");
	EXPECT_EQ(Values(File, u"Extra", u"From"), "parent");
	EXPECT_EQ(Narrow(File.Name.ToString()), "Game");
	ASSERT_NE(File.SourceBaseline, nullptr);
	EXPECT_EQ(ConfigTest::Describe(*File.SourceBaseline), ConfigTest::Describe(File));
	// The chain keeps a record for every candidate, although just three of those layers are in the
	// store.
	EXPECT_EQ(File.SourceLayerChain.Num(), 37);
	EXPECT_EQ(Narrow(File.EngineConfigDir) + Narrow(File.SourceProjectConfigDir), "EP");
	// Combining key lines marks a file dirty, so the load has to leave the mark cleared when
	// nothing local has changed.
	EXPECT_FALSE(File.bDirty);
}

TEST_F(IniLayerLoading, PutsTheSavedFileOverTheLayers)
{
	Files.SetFile(u"Saved/Linux/Game.ini", u"[Core]\nGame=local\n[CurrentIniVersion]\nVersion=5\n");
	FIniFile File;
	ASSERT_TRUE(Load(File));
	FString Value;
	ASSERT_TRUE(File.GetString(u"Core", u"Game", Value));
	EXPECT_EQ(Narrow(Value), "local");
	EXPECT_EQ(Values(File, u"Core", u"Base"), "1");
	// What the layers alone give stays apart, so that writing keeps only local changes.
	ASSERT_TRUE(File.SourceBaseline->GetString(u"Core", u"Game", Value));
	EXPECT_EQ(Narrow(Value), "project");
}

TEST_F(IniLayerLoading, LeavesANewerSavedFileAlone)
{
	// Version 9 is above the layers' 5, and only an older file is regenerated.
	Files.SetFile(u"Saved/Linux/Game.ini", u"[Core]\nGame=local\n[CurrentIniVersion]\nVersion=9\n");
	FIniFile File;
	ASSERT_TRUE(Load(File));
	FString Value;
	ASSERT_TRUE(File.GetString(u"Core", u"Game", Value));
	EXPECT_EQ(Narrow(Value), "local");
	EXPECT_FALSE(File.bDirty);
}

TEST_F(IniLayerLoading, RegeneratesAnOlderSavedFileKeepingPreservedSections)
{
	// Version 2 is below 5, so the local Game value is lost. [Keep] is carried over because
	// BaseGame.ini preserves it; nothing names [Drop], so it goes.
	Files.SetFile(u"Saved/Linux/Game.ini", u"[Core]\nGame=local\n[Keep]\nMine=1\n[Drop]\nMine=2\n[CurrentIniVersion]\nVersion=2\n");
	FIniFile File;
	ASSERT_TRUE(Load(File));
	FString Value;
	ASSERT_TRUE(File.GetString(u"Core", u"Game", Value));
	EXPECT_EQ(Narrow(Value), "project");
	EXPECT_EQ(Values(File, u"Keep", u"Mine"), "1");
	EXPECT_EQ(File.FindSection(u"Drop"), nullptr);
	EXPECT_EQ(Values(File, u"CurrentIniVersion", u"Version"), "5");
	// The result now differs from the saved file, and the dirty mark lets a later Write replace
	// it.
	EXPECT_TRUE(File.bDirty);
}

TEST_F(IniLayerLoading, RegeneratesASavedFileOfTheOldLayout)
{
	// This file has [IniVersion] and no [CurrentIniVersion]; neither that section nor its local
	// value outlasts the load.
	Files.SetFile(u"Saved/Linux/Game.ini", u"[IniVersion]\n0=1\n[Core]\nGame=local\n");
	FIniFile File;
	ASSERT_TRUE(Load(File));
	EXPECT_EQ(Values(File, u"Core", u"Game"), "project");
	EXPECT_EQ(File.FindSection(u"IniVersion"), nullptr);
}

// Uses the same layers with automatic updating switched off, so that an older saved file raises a
// question instead of being regenerated at once.
class IniLayerLoadingWithoutAutoUpdate : public IniLayerLoading
{
protected:
	IniLayerLoadingWithoutAutoUpdate()
		: IniLayerLoading(u"-NOAUTOINIUPDATE")
	{
	}
};

// Without dialogs on this platform the question to regenerate is answered no.
TEST_F(IniLayerLoadingWithoutAutoUpdate, KeepsTheOlderSavedFile)
{
	// Version 2 is as old as in the regenerating test, so the different outcome comes from the
	// switch alone.
	Files.SetFile(u"Saved/Linux/Game.ini", u"[Core]\nGame=local\n[CurrentIniVersion]\nVersion=2\n");
	FIniFile File;
	ASSERT_TRUE(Load(File));
	FString Value;
	ASSERT_TRUE(File.GetString(u"Core", u"Game", Value));
	EXPECT_EQ(Narrow(Value), "local");
	EXPECT_FALSE(File.bDirty);
}

// Sends the saved file's name outside the root through -GameINI=, which takes the place of the
// usual name.
class IniLayerLoadingWithAnEscapingSavedFile : public IniLayerLoading
{
protected:
	IniLayerLoadingWithAnEscapingSavedFile()
		: IniLayerLoading(u"-GameINI=../../../../etc/Game.ini")
	{
	}
};

// The saved file's name can come from the command line; one outside the library's directories is
// never read.
TEST_F(IniLayerLoadingWithAnEscapingSavedFile, IgnoresIt)
{
	// The file is in the store, so the project value below shows that it was refused, not missing.
	// The load still succeeds from the layers alone.
	Files.SetFile(u"../../../../etc/Game.ini", u"[Core]\nGame=outside\n");
	FIniFile File;
	ASSERT_TRUE(Load(File));
	EXPECT_EQ(Values(File, u"Core", u"Game"), "project");
}
