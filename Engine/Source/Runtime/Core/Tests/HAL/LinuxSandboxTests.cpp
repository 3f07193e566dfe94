#include "HAL/Linux/LinuxSandbox.h"
#include "HAL/LinuxSandbox.h"
#include "HAL/PlatformFile.h"
#include "Misc/CommandLine.h"
#include "SandboxFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
using LinuxSandboxTest = FSandboxTest;

std::string Convert(FLinuxPlatformFile& File, const char* Path, bool bForWrite, bool bUseDocuments)
{
	return Utf8Of(File.ConvertToPlatformPath(*FStringOf(Path), bForWrite, bUseDocuments));
}

TEST_F(LinuxSandboxTest, EnginePathsMapBeneathTheirLocation)
{
	struct FCase
	{
		const char* Path;
		bool bForWrite;
		bool bUseDocuments;
		std::string Expected;
	};
	const FCase Cases[] = {
		// Reads come from the cooked content, lower-cased, with every climb dropped.
		{"A\\..\\B", false, false, "/bundle/cookeddata/a/b"},
		{"../../../Engine/Config/Base.ini", false, false, "/bundle/cookeddata/engine/config/base.ini"},
		// Writes keep their case and go to Documents, or Library when asked.
		{"../../../Saved/Slot1.SAV", true, true, "/Documents/Saved/Slot1.SAV"},
		{"Saved\\Slot1.sav", true, false, "/Library/Saved/Slot1.sav"},
		{"/abs/file", true, true, "/Documents/abs/file"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Convert(*File, Case.Path, Case.bForWrite, Case.bUseDocuments), Root + Case.Expected) << Case.Path;
	}
}

TEST_F(LinuxSandboxTest, PathsAlreadyInsideTheRootPassUnchanged)
{
	const std::string OnDemand = Root + "/Library/OnDemandResources/Pack.Bin";
	EXPECT_EQ(Convert(*File, OnDemand.c_str(), false, false), OnDemand);
	EXPECT_EQ(Convert(*File, OnDemand.c_str(), true, true), OnDemand);
	EXPECT_EQ(Convert(*File, Root.c_str(), false, false), Root);
}

// Whatever a path says, from configuration or from a backend, it lands beneath the root.
TEST_F(LinuxSandboxTest, HostilePathsStayInsideTheRoot)
{
	const std::string Cases[] = {
		"/etc/passwd",
		"../../../../../../etc/passwd",
		"..\\..\\..\\etc\\passwd",
		"....//....//etc/passwd",
		".../...//etc",
		Root + "/../../etc/passwd",
		Root + "/Documents/./../../x",
		Root + "-sibling/file",
		"/var/mobile/Containers/Data/x",
		"/tmp/OnDemandResources/x",
	};
	for (const std::string& Case : Cases)
	{
		for (const bool bForWrite : {false, true})
		{
			const std::string Converted = Convert(*File, Case.c_str(), bForWrite, true);
			EXPECT_EQ(Converted.rfind(Root + "/", 0), 0u) << Case << " -> " << Converted;
			EXPECT_EQ(Converted.find("/../"), std::string::npos) << Case << " -> " << Converted;
			EXPECT_NE(Converted.substr(Converted.size() - 3), "/..") << Case << " -> " << Converted;
		}
	}
	EXPECT_EQ(Convert(*File, "/var/mobile/x", false, false), Root + "/bundle/cookeddata/var/mobile/x");
}

TEST(LinuxSandbox, JoinInsideRefusesClimbingAboveTheBase)
{
	struct FCase
	{
		const char16_t* Relative;
		bool bAccepted;
		const char16_t* Expected;
	};
	const FCase Cases[] = {
		{u"a/b", true, u"/base/a/b"},
		{u"a/../b", true, u"/base/b"},
		{u"./a//b/", true, u"/base/a/b"},
		{u"/a", true, u"/base/a"},
		{u"", true, u"/base"},
		{u"a\\..\\b", true, u"/base/b"},
		{u"..", false, u""},
		{u"../x", false, u""},
		{u"a/../../x", false, u""},
		{u"a\\..\\..\\x", false, u""},
		{u"/../x", false, u""},
	};
	for (const FCase& Case : Cases)
	{
		FString Out(u"stale");
		EXPECT_EQ(FLinuxSandbox::JoinInside(FString(u"/base"), FString(Case.Relative), Out), Case.bAccepted)
			<< Utf8Of(FString(Case.Relative));
		EXPECT_EQ(Utf8Of(Out), Utf8Of(FString(Case.Expected))) << Utf8Of(FString(Case.Relative));
	}
}

TEST(LinuxSandbox, ContainsOnlyPlainPathsBeneathTheRoot)
{
	const FLinuxSandbox Sandbox(FString(u"/data/qnvsdk/"));
	EXPECT_EQ(Utf8Of(Sandbox.GetRoot()), "/data/qnvsdk");
	EXPECT_EQ(Utf8Of(Sandbox.GetCachesDirectory()), "/data/qnvsdk/Library/Caches");
	struct FCase
	{
		const char16_t* Path;
		bool bInside;
	};
	const FCase Cases[] = {
		{u"/data/qnvsdk", true},
		{u"/data/qnvsdk/Documents/a.txt", true},
		{u"/data/qnvsdk/a..b/c", true},
		{u"/data/qnvsdkx/a", false},
		{u"/data/qnvsdk/../x", false},
		{u"/data/qnvsdk/a/./b", false},
		{u"/data/qnvsdk/a/..", false},
		{u"/data", false},
		{u"data/qnvsdk/a", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Sandbox.Contains(FString(Case.Path)), Case.bInside) << Utf8Of(FString(Case.Path));
	}
}

TEST(LinuxSandbox, WithoutAnAbsoluteRootNothingMaps)
{
	for (const char16_t* BadRoot : {u"", u"relative/dir", u"/"})
	{
		FLinuxPlatformFile File{FString(BadRoot), FLinuxPlatformFile::EReadLocation::CookedData};
		EXPECT_FALSE(File.GetSandbox().IsUsable());
		EXPECT_TRUE(File.ConvertToPlatformPath(u"/etc/passwd", false, false).IsEmpty());
		EXPECT_TRUE(File.ConvertToPlatformPath(u"a.txt", true, true).IsEmpty());
		EXPECT_EQ(File.OpenWrite(u"a.txt"), nullptr);
		EXPECT_FALSE(File.FileExists(u"/etc/passwd"));
	}
}

TEST_F(LinuxSandboxTest, SandboxDirectoriesArePrivateToTheUser)
{
	for (const char* Directory : {"", "/bundle", "/bundle/cookeddata", "/Documents", "/Library", "/Library/Caches"})
	{
		EXPECT_EQ(ModeOf(Root + Directory), 0700) << Directory;
	}
	ASSERT_TRUE(File->CreateDirectory(u"Saved/Deep"));
	EXPECT_EQ(ModeOf(Documents("Saved")), 0700);
	EXPECT_EQ(ModeOf(Documents("Saved/Deep")), 0700);
	delete File->OpenWrite(u"Saved/Deep/file.bin");
	EXPECT_EQ(ModeOf(Documents("Saved/Deep/file.bin")), 0600);
}

class HostModeSandbox : public FSandboxTest
{
	FLinuxPlatformFile::EReadLocation ReadLocation() const override { return FLinuxPlatformFile::EReadLocation::Documents; }
};

class IterativeModeSandbox : public FSandboxTest
{
	FLinuxPlatformFile::EReadLocation ReadLocation() const override { return FLinuxPlatformFile::EReadLocation::Caches; }
};

TEST_F(HostModeSandbox, ReadsComeFromDocumentsKeepingCase)
{
	EXPECT_EQ(Convert(*File, "../Content/Map.Umap", false, false), Root + "/Documents/Content/Map.Umap");
}

TEST_F(IterativeModeSandbox, ReadsComeFromTheCachesLowerCased)
{
	EXPECT_EQ(Convert(*File, "../Content/Map.Umap", false, false), Root + "/Library/Caches/content/map.umap");
}

TEST(LinuxSandbox, DefaultRootIsTheLibraryDirectoryUnderTheDataHome)
{
	const char* OldXdg = std::getenv("XDG_DATA_HOME");
	const std::string SavedXdg = OldXdg ? OldXdg : "";
	setenv("XDG_DATA_HOME", "/data/xdg/", 1);
	EXPECT_EQ(Utf8Of(FLinuxSandbox::DefaultRoot()), "/data/xdg/qnvsdk");
	OldXdg ? setenv("XDG_DATA_HOME", SavedXdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

// The only test that makes the process-wide physical file, in a scratch root.
TEST(LinuxSandbox, ThePhysicalFileUsesTheRootChosenBeforeIt)
{
	if (!FProcessCommandLine::IsInitialized())
	{
		FProcessCommandLine::Set(u"");
	}
	std::filesystem::create_directories(QNVTestTempDirectory());
	std::string Template = QNVTestTempDirectory() + "/PhysicalXXXXXX";
	ASSERT_NE(mkdtemp(Template.data()), nullptr);

	EXPECT_FALSE(SetLinuxSandboxRoot(u"relative/root"));
	EXPECT_FALSE(SetLinuxSandboxRoot(nullptr));
	ASSERT_TRUE(SetLinuxSandboxRoot(*FStringOf(Template)));
	FLinuxPlatformFile& Physical = static_cast<FLinuxPlatformFile&>(FPlatformFile::GetPhysical());
	EXPECT_EQ(Utf8Of(Physical.GetSandbox().GetRoot()), Template);
	EXPECT_EQ(ModeOf(Template + "/Documents"), 0700);
	EXPECT_STREQ(reinterpret_cast<const char*>(FWideToUtf8(Physical.GetName()).Get()), "PhysicalFile");
	EXPECT_FALSE(SetLinuxSandboxRoot(u"/elsewhere"));

	std::error_code Ignored;
	std::filesystem::remove_all(Template, Ignored);
}
} // namespace
