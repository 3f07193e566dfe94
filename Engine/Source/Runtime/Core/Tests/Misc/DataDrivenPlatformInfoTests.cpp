/*
 * Exercises the registry of per-platform settings by writing small ini files to a scratch disk,
 * building a registry over those directories and looking platforms up by name. The fixture keeps
 * two sources apart: the platform files themselves, and the fake config files that an "ini:" value
 * points into. Each test puts its files in place before calling Build, then checks the resulting
 * info field by field. Values a file leaves out are expected to equal those of the shared default
 * info.
 */
#include "Misc/DataDrivenPlatformInfo.h"

#include "ConfigTestHelpers.h"
#include "FakeConfigFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class DataDrivenPlatformInfoTest : public testing::Test
{
protected:
	// Platform files lie on the scratch disk; the "ini:" targets in the fake config files.
	void WritePlatformFile(const std::string& Relative, const std::string& Text)
	{
		WriteWholeFile(Scope.Disk.Documents(Relative), Text);
	}

	FDataDrivenPlatformRegistry Build() const
	{
		FDataDrivenPlatformDirectories Directories;
		Directories.EngineConfigDir = u"Engine/Config/";
		Directories.PlatformExtensionsDir = u"Engine/Platforms/";
		// This short root has to match the path given to the fake config files: "E" here is what
		// makes "E/Config/BaseEngine.ini" the file behind an "ini:Engine:..." value.
		Directories.EngineDir = u"E";
		Directories.ProjectDir = u"P";
		Directories.GeneratedConfigDir = u"Saved/";
		return FDataDrivenPlatformRegistry(Directories);
	}

	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles IniFiles;
};

TEST_F(DataDrivenPlatformInfoTest, UnknownPlatformGetsTheDefaults)
{
	const FDataDrivenPlatformRegistry Registry = Build();
	EXPECT_TRUE(Registry.GetFiles().IsEmpty());
	const FDataDrivenPlatformInfo& Info = Registry.GetInfo(u"Nowhere");
	// Compares addresses, not contents: an unknown name yields the one shared default object, so
	// callers get a valid reference and no entry of its own.
	EXPECT_EQ(&Info, &FDataDrivenPlatformRegistry::GetDefaultInfo());
	EXPECT_EQ(ConfigTest::Narrow(Info.DefaultInputType), "Gamepad");
	EXPECT_TRUE(Info.bSupportsGamepad);
	EXPECT_TRUE(Info.bCanChangeGamepadType);
	EXPECT_EQ(Info.Freezing_MaxFieldAlignment, -1);
	EXPECT_FALSE(Info.bIsConfidential);
	EXPECT_FALSE(Info.bSupportsTouch);
	EXPECT_FALSE(Info.Freezing_b32Bit);
	EXPECT_TRUE(Info.IniParentChain.IsEmpty());
	EXPECT_TRUE(Info.AdditionalRestrictedFolders.IsEmpty());
	EXPECT_TRUE(Info.HardwareCompressionFormat.IsEmpty());
}

TEST_F(DataDrivenPlatformInfoTest, ReadsTheSectionAndBuildsTheParentChain)
{
	WritePlatformFile("Engine/Config/Grand/DataDrivenPlatformInfo.ini",
		"[DataDrivenPlatformInfo]\nbIsConfidential=true\nFreezing_MaxFieldAlignment64=8\n");
	WritePlatformFile("Engine/Config/Parent/DataDrivenPlatformInfo.ini", "[DataDrivenPlatformInfo]\nIniParent=Grand\n");
	WritePlatformFile("Engine/Platforms/Child/Config/DataDrivenPlatformInfo.ini",
		"[DataDrivenPlatformInfo]\nIniParent=Parent\nDefaultInputType=Touch\nbSupportsGamepad=false\nbSupportsTouch=True\n"
		"AdditionalRestrictedFolders=One\nAdditionalRestrictedFolders=Two\nFreezing_b32Bit=true\n"
		"Freezing_MaxFieldAlignment64=8\nFreezing_MaxFieldAlignment32=4\n");
	WritePlatformFile("Engine/Platforms/Orphan/Config/DataDrivenPlatformInfo.ini", "[DataDrivenPlatformInfo]\nIniParent=Missing\n");
	// This file is found and counted among the five, but without a [DataDrivenPlatformInfo]
	// section it adds no platform, so the lookup at the end of the test gives the default object.
	WritePlatformFile("Engine/Config/NoSection/DataDrivenPlatformInfo.ini", "[Other]\nbSupportsTouch=true\n");

	const FDataDrivenPlatformRegistry Registry = Build();
	EXPECT_EQ(Registry.GetFiles().Num(), 5);

	// The directory is named "Child" and the lookup says "child", so platform names must match
	// regardless of case.
	const FDataDrivenPlatformInfo& Child = Registry.GetInfo(u"child");
	ASSERT_EQ(Child.IniParentChain.Num(), 2);
	// The chain runs from the most distant ancestor to the direct parent and leaves out the
	// platform itself: Child names Parent, Parent names Grand, giving {Grand, Parent}.
	EXPECT_EQ(ConfigTest::Narrow(Child.IniParentChain[0]), "Grand");
	EXPECT_EQ(ConfigTest::Narrow(Child.IniParentChain[1]), "Parent");
	EXPECT_EQ(ConfigTest::Narrow(Child.DefaultInputType), "Touch");
	EXPECT_FALSE(Child.bSupportsGamepad);
	EXPECT_TRUE(Child.bSupportsTouch);
	EXPECT_TRUE(Child.bCanChangeGamepadType);
	ASSERT_EQ(Child.AdditionalRestrictedFolders.Num(), 2);
	EXPECT_EQ(ConfigTest::Narrow(Child.AdditionalRestrictedFolders[1]), "Two");
	EXPECT_EQ(Child.Freezing_MaxFieldAlignment, 4); // only the 32-bit key is read

	const FDataDrivenPlatformInfo& Grand = Registry.GetInfo(u"Grand");
	EXPECT_TRUE(Grand.bIsConfidential);
	// Grand sets no Freezing_b32Bit, so the 64-bit key supplies its alignment of 8. Child sets the
	// flag and takes 4 from the 32-bit key.
	EXPECT_EQ(Grand.Freezing_MaxFieldAlignment, 8);
	EXPECT_TRUE(Grand.IniParentChain.IsEmpty());

	const FDataDrivenPlatformInfo& Orphan = Registry.GetInfo(u"Orphan");
	// A parent without a file of its own still enters the chain by name; the walk ends there.
	ASSERT_EQ(Orphan.IniParentChain.Num(), 1);
	EXPECT_EQ(ConfigTest::Narrow(Orphan.IniParentChain[0]), "Missing");
	EXPECT_EQ(&Registry.GetInfo(u"NoSection"), &FDataDrivenPlatformRegistry::GetDefaultInfo());
}

TEST_F(DataDrivenPlatformInfoTest, IniValuesReadAnotherFilesKeyAndNegate)
{
	IniFiles.SetFile(u"E/Config/BaseEngine.ini", u"[Target]\nOn=True\nName=FromEngine\n");
	// The parts after "ini:" are config file, platform, section and key, and a leading "!" inverts
	// the value read. On is True, so touch becomes true and gamepad false, each the opposite of
	// its default. Inverting the absent Missing key must not turn an empty value into true.
	WritePlatformFile("Engine/Config/Linked/DataDrivenPlatformInfo.ini",
		"[DataDrivenPlatformInfo]\nbSupportsTouch=ini:Engine:Linux:Target:On\nbSupportsGamepad=!ini:Engine:Linux:Target:On\n"
		"bIsConfidential=!ini:Engine:Linux:Target:Missing\nHardwareCompressionFormat=ini:Engine:Linux:Target:Name\n"
		"DefaultInputType=ini:Engine:Linux:Target\n");

	const FDataDrivenPlatformRegistry Registry = Build();
	const FDataDrivenPlatformInfo& Info = Registry.GetInfo(u"Linked");
	EXPECT_TRUE(Info.bSupportsTouch);
	EXPECT_FALSE(Info.bSupportsGamepad);
	EXPECT_FALSE(Info.bIsConfidential);                            // an empty target keeps the default
	EXPECT_EQ(ConfigTest::Narrow(Info.HardwareCompressionFormat), "FromEngine");
	EXPECT_EQ(ConfigTest::Narrow(Info.DefaultInputType), "Gamepad"); // four parts: empty, default stays
}
} // namespace
