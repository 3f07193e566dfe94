/*
 * Drives the remote configuration functions through records, reads, writes and settings. Records
 * live outside the fixture, so each test starts and ends with a reset and works on its own
 * FConfigCache. A test adds a record, starts a read into it directly or lets the settings start
 * one, then calls WaitForRemoteConfig, which moves the outcome into the record. Settings must be
 * in place before the call that consults them.
 */
#include "Misc/RemoteConfig.h"

#include "CapturedLogLines.h"
#include "ConfigTestHelpers.h"
#include "Misc/Paths.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class RemoteConfigTest : public testing::Test
{
protected:
	RemoteConfigTest()
	{
		// Scope is a member, so it is already built when this body runs, and the two globals
		// assigned here replace whatever was in them by then. The destructor body likewise resets
		// the records while Scope still exists.
		ResetRemoteConfigForTests();
		GConfig = new FConfigCache();
		GSdkIniName = u"SDK.ini";
	}
	~RemoteConfigTest() override { ResetRemoteConfigForTests(); }

	void SetSettings(const char16_t* Text) { GConfig->Add(GSdkIniName).ProcessInputText(FString(Text)); }

	ConfigTest::FScopedConfig Scope;
};

TEST_F(RemoteConfigTest, FileWithoutRecordReturnsAtOnce)
{
	// With no record there is nothing to wait for, so this call must return instead of blocking.
	// The file then counts as done and unavailable at once.
	WaitForRemoteConfig(u"Game.ini");
	EXPECT_EQ(FindRemoteConfigRecord(u"Game.ini"), nullptr);
	EXPECT_TRUE(IsRemoteConfigIODone(u"Game.ini"));
	EXPECT_TRUE(IsRemoteConfigUnavailable(u"Game.ini"));
	EXPECT_EQ(GConfig->NumFiles(), 0); // nothing was loaded
}

TEST_F(RemoteConfigTest, RemotePathIsBuiltFromTheSettings)
{
	SetSettings(u"[RemoteConfiguration]\nConfigPathPrefix=../../../Remote\nConfigPathSuffix=Suffix\n");
	// Only the file name of the argument survives: "Saved/Linux/" is dropped and "Game.ini" goes
	// after prefix, GenericUser, suffix and DEVERE.
	EXPECT_EQ(ConfigTest::Narrow(GetRemoteConfigPath(u"Saved/Linux/Game.ini")), "../../../Remote/GenericUser/Suffix/DEVERE/Game.ini");
}

struct FRefusedPathCase
{
	const char16_t* Path;
};

TEST_F(RemoteConfigTest, PathLeavingTheSandboxRootIsRefusedAndLogged)
{
	// An absolute path, a path climbing four levels where the accepted ones climb three, and one
	// that enters Remote first but ends six levels up. The last shows that a permitted beginning
	// is not enough.
	const FRefusedPathCase Cases[] = {{u"/etc/GenericUser/x/DEVERE/Game.ini"}, {u"../../../../GenericUser/DEVERE/Game.ini"},
		{u"../../../Remote/../../../../etc/Game.ini"}};
	for (const FRefusedPathCase& Case : Cases)
	{
		// A new capture for each case keeps a line logged for an earlier path from satisfying the
		// check.
		FCapturedLogLines Log;
		const FString Contents(u"[A]\nB=C\n");
		// The read passes no contents and the write passes some; both are refused, and no pending
		// task may be left behind.
		EXPECT_FALSE(StartRemoteConfigIO(u"Game.ini", Case.Path, FRemoteConfigRecord(), nullptr, true));
		EXPECT_FALSE(StartRemoteConfigIO(u"Game.ini", Case.Path, FRemoteConfigRecord(), &Contents, false));
		EXPECT_TRUE(IsRemoteConfigIODone(u"Game.ini"));
		EXPECT_TRUE(Log.Contains("LogConfig: Warning: Refused the configuration path " + ConfigTest::Narrow(FString(Case.Path))
			+ ": it leads outside the library's directories."))
			<< Log.Text();
	}
	EXPECT_FALSE(std::filesystem::exists(Scope.Disk.Documents("Game.ini")));
}

TEST_F(RemoteConfigTest, ReadIsRefusedWhileATaskIsKeptAndAWriteReplacesAFinishedOne)
{
	WriteWholeFile(Scope.Disk.Documents("Remote/Game.ini"), "[Section]\nKey=Remote\n");
	FRemoteConfigRecord& Record = AddRemoteConfigRecord(u"Game.ini", u"Game");
	EXPECT_TRUE(StartRemoteConfigIO(u"Game.ini", u"../../../Remote/Game.ini", Record, nullptr, true));
	// Checked with no wait in between, so the read must already be finished when the start call
	// returns.
	EXPECT_TRUE(IsRemoteConfigIODone(u"Game.ini"));
	// Done is not the same as taken: nobody has waited for the first read, so its task is still
	// held and a second read is turned away. The write below may replace it because it has
	// finished.
	EXPECT_FALSE(StartRemoteConfigIO(u"Game.ini", u"../../../Remote/Game.ini", Record, nullptr, true));

	const FString Text(u"[Section]\nKey=Written\n");
	EXPECT_TRUE(StartRemoteConfigIO(u"Game.ini", u"../../../Remote/Out.ini", Record, &Text, false));
	EXPECT_EQ(ReadWholeFile(Scope.Disk.Documents("Remote/Out.ini")), "[Section]\nKey=Written\n");
}

TEST_F(RemoteConfigTest, WaitTakesTheReadResult)
{
	WriteWholeFile(Scope.Disk.Documents("Remote/Game.ini"), "[Section]\nKey=Remote\n");
	FRemoteConfigRecord& Record = AddRemoteConfigRecord(u"Game.ini", u"Game");
	ASSERT_TRUE(StartRemoteConfigIO(u"Game.ini", u"../../../Remote/Game.ini", Record, nullptr, true));
	WaitForRemoteConfig(u"Game.ini");
	EXPECT_TRUE(Record.bWasProcessed);
	EXPECT_FALSE(Record.bFailed);
	EXPECT_EQ(ConfigTest::Narrow(Record.Contents), "[Section]\nKey=Remote\n");
	EXPECT_EQ(ConfigTest::Narrow(FString(Record.BaseName)), "Game");
	EXPECT_FALSE(IsRemoteConfigUnavailable(u"Game.ini"));
	// Naming a different file as the second argument makes Game.ini unavailable again, although
	// its contents were loaded.
	const FString Other(u"Engine.ini");
	EXPECT_TRUE(IsRemoteConfigUnavailable(u"Game.ini", &Other));
}

TEST_F(RemoteConfigTest, FailedReadLeavesTheFileUnavailable)
{
	FRemoteConfigRecord& Record = AddRemoteConfigRecord(u"Game.ini", u"Game");
	// A missing file does not stop the read from starting; the failure shows up in the record only
	// after the wait.
	ASSERT_TRUE(StartRemoteConfigIO(u"Game.ini", u"../../../Remote/Missing.ini", Record, nullptr, true));
	WaitForRemoteConfig(u"Game.ini");
	EXPECT_TRUE(Record.bFailed);
	EXPECT_TRUE(IsRemoteConfigUnavailable(u"Game.ini"));
}

TEST_F(RemoteConfigTest, ProcessingARecordStartsTheReadsTheSettingsAskFor)
{
	WriteWholeFile(Scope.Disk.Documents("Remote/GenericUser/S/DEVERE/Game.ini"), "[Section]\nKey=Remote\n");
	SetSettings(u"[RemoteConfiguration]\nIniToLoad=Game\nTimeout=5\nConfigPathPrefix=../../../Remote\nConfigPathSuffix=S\n");
	AddRemoteConfigRecord(u"Seed.ini", u"Game");
	// No read was started for Seed.ini. Waiting processes its record, and that step starts the
	// reads listed under IniToLoad.
	WaitForRemoteConfig(u"Seed.ini");

	const FString Destination = MakeDestinationIniName(u"Game", u"Linux", FPaths::GeneratedConfigDir());
	FRemoteConfigRecord* Started = FindRemoteConfigRecord(Destination);
	ASSERT_NE(Started, nullptr);
	// The new read has its own record, which stays unprocessed until a wait names its destination.
	// The pointer is used again after that wait, so the record must not move.
	EXPECT_FALSE(Started->bWasProcessed);
	WaitForRemoteConfig(Destination);
	EXPECT_TRUE(Started->bWasProcessed);
	EXPECT_FALSE(Started->bFailed);
	EXPECT_EQ(ConfigTest::Narrow(Started->Contents), "[Section]\nKey=Remote\n");
	EXPECT_NE(GConfig->FindConfigFile(Destination), nullptr);
}

TEST_F(RemoteConfigTest, DisabledSettingsStartNoRead)
{
	SetSettings(u"[RemoteConfiguration]\nEnabled=false\nIniToLoad=Game\nConfigPathPrefix=../../../Remote\n");
	AddRemoteConfigRecord(u"Seed.ini", u"Game");
	WaitForRemoteConfig(u"Seed.ini");
	// The seed record is still processed when the feature is disabled; only the follow-up read for
	// Game is missing.
	EXPECT_TRUE(FindRemoteConfigRecord(u"Seed.ini")->bWasProcessed);
	EXPECT_EQ(FindRemoteConfigRecord(MakeDestinationIniName(u"Game", u"Linux", FPaths::GeneratedConfigDir())), nullptr);
}
} // namespace
