/*
 * Drives a log channel registry through its text commands and checks the levels, break flags and
 * listing lines that result. The fixture boots a private registry with an empty settings section,
 * and its Exec helper returns the lines one command added to the recorder. The boot tests build
 * their own registry, because they have to act before ApplyBootSettings or feed it other section
 * lines. Levels are compared as numbers from 0, no logging, to 7, very verbose, with 0x80 as the
 * break flag.
 */
#include "CapturedLogLines.h"
#include "Logging/LogChannel.h"
#include "Logging/LogChannelRegistry.h"
#include "Logging/OutputDeviceHub.h"
#include "RecordingOutputDevice.h"
#include "StderrCapture.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using FTexts = std::vector<std::u16string>;


// A line of the listing: "%-40s  %-12s  %s".
std::u16string ListLine(const char* Name, const char* Level, bool bBreak = false)
{
	// With name and level inside their columns, the longest line needs 40 + 2 + 12 + 2 + 13 = 69
	// characters plus the terminator, so 128 is enough.
	char Line[128];
	std::snprintf(Line, sizeof(Line), "%-40s  %-12s  %s", Name, Level, bBreak ? " - DebugBreak" : "");
	return ToUtf16(Line);
}

// The lines of "Core.Log" that the section reader hands out.
std::vector<std::pair<std::u16string, std::u16string>> GCoreLogSection;

void ReadTestSection(TArray<FStringPair>& OutLines)
{
	for (const auto& [Key, Value] : GCoreLogSection)
	{
		OutLines.Add(FStringPair{FString(Key.c_str()), FString(Value.c_str())});
	}
}

// A registry of its own with four categories, booted without configuration.
class LogChannelRegistryTest : public ::testing::Test
{
protected:
	// Declared before the channels, which are given its address: members are built in this order
	// and destroyed in reverse, so the registry outlives the channels that register with it and
	// leave it.
	FLogChannelRegistry Registry;
	FLogChannel LogTemp{"LogTemp", EVerbosity::Log, &Registry};
	FLogChannel LogTemperature{"LogTemperature", EVerbosity::Log, &Registry};
	FLogChannel LogNet{"LogNet", EVerbosity::Warning, &Registry};
	// The small first letter matters to the sorting test: ordered by plain character values this
	// name would follow LogNet, while an order that ignores case puts it first.
	FLogChannel LogAudio{"logAudio", EVerbosity::Display, &Registry};
	FRecordingOutputDevice Out;

	void SetUp() override
	{
		// Lines left by another test would become boot defaults here, so the section is emptied
		// before the settings are applied. Until that last call the channels are not listed.
		GCoreLogSection.clear();
		Registry.SetSectionReader(&ReadTestSection);
		Registry.ApplyBootSettings();
	}

	FTexts Exec(const char16_t* Command)
	{
		// The recorder keeps the lines of earlier commands too, so the count taken before the call
		// marks where this command's own lines begin.
		const size_t Before = Out.Texts().size();
		EXPECT_TRUE(Registry.Exec(Command, Out)) << std::string(Command, Command + std::u16string(Command).size());
		const FTexts All = Out.Texts();
		return FTexts(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end());
	}
};
} // namespace

TEST_F(LogChannelRegistryTest, LogAloneWritesTheHelpText)
{
	const FTexts Help = Exec(u"  log");
	ASSERT_EQ(Help.size(), 25u);
	EXPECT_EQ(Help.front(), u"------- Log conventions");
	EXPECT_EQ(Help[8], u"Log [cat]           - toggle the display of the category [cat]");
	EXPECT_EQ(Help.back(), u"foo=verbose break");
}

TEST_F(LogChannelRegistryTest, CommandsThatAreNotLogCommandsAreLeftToOthers)
{
	const char16_t* Others[] = {u"LOG.something", u"LOGX", u"LOG2 LogTemp", u"OBJ LIST", u""};
	for (const char16_t* Command : Others)
	{
		EXPECT_FALSE(Registry.Exec(Command, Out));
	}
	EXPECT_TRUE(Out.Lines().empty());
}

// There are two off states. The word off sets level 1, Fatal, while a bare name toggles to 0,
// where even fatal lines are refused. Toggling again restores the level held before: 1 in the
// first half, and 6 after Verbose in the second.
TEST_F(LogChannelRegistryTest, OffSetsFatalAndToggleSwitchesBetweenOffAndTheRememberedLevel)
{
	EXPECT_EQ(Exec(u"LOG LogTemp off"), FTexts{ListLine("LogTemp", "Fatal")});
	EXPECT_EQ(LogTemp.GetVerbosity(), 1);
	EXPECT_EQ(Exec(u"LOG LogTemp"), FTexts{ListLine("LogTemp", "NoLogging")});
	EXPECT_EQ(LogTemp.GetVerbosity(), 0);
	EXPECT_FALSE(LogTemp.Allows(EVerbosity::Fatal));
	Exec(u"LOG LogTemp");
	EXPECT_EQ(LogTemp.GetVerbosity(), 1);

	Exec(u"LOG LogTemp Verbose");
	Exec(u"LOG LogTemp");
	EXPECT_EQ(LogTemp.GetVerbosity(), 0);
	Exec(u"LOG logtemp on");
	EXPECT_EQ(LogTemp.GetVerbosity(), 6);
	// Nothing changed: nothing is listed.
	EXPECT_TRUE(Exec(u"LOG LogTemp Verbose").empty());
}

TEST_F(LogChannelRegistryTest, LevelWordsSetTheLevelAndBreakFlipsTheFlag)
{
	struct FCase
	{
		const char16_t* Command;
		uint8 Level;
		bool bBreak;
	};
	// The rows run in order on the same channel and build on each other. Break flips the flag, so
	// row one turns it on, the two in row two cancel out, and row four turns it off. Of several
	// level words the last wins, as Fatal Verbose gives 6; an unknown word is skipped, and default
	// returns to the boot level 5.
	const FCase Cases[] = {
		{u"LOG LogTemp Verbose Break", 6, true},
		{u"LOG LogTemp Break Break", 6, true},
		{u"LOG LogTemp none", 1, true},
		{u"LOG LogTemp Error Break", 2, false},
		{u"LOG LogTemp warning", 3, false},
		{u"LOG LogTemp DISPLAY", 4, false},
		{u"LOG LogTemp log", 5, false},
		{u"LOG LogTemp all", 7, false},
		{u"LOG LogTemp VeryVerbose unknownword", 7, false},
		{u"LOG LogTemp Fatal Verbose", 6, false},
		{u"LOG LogTemp default", 5, false},
	};
	for (const FCase& Case : Cases)
	{
		Exec(Case.Command);
		EXPECT_EQ(LogTemp.GetVerbosity(), Case.Level) << std::string(Case.Command, Case.Command + 30);
		EXPECT_EQ(LogTemp.BreaksOnLog(), Case.bBreak);
	}
	// LogTemp is also the start of this name, so the unchanged 5 shows that a level command
	// addresses whole names and not prefixes.
	EXPECT_EQ(LogTemperature.GetVerbosity(), 5);
}

TEST_F(LogChannelRegistryTest, ListWritesMatchingCategoriesSortedIgnoringCase)
{
	Exec(u"LOG LogTemperature Verbose Break");
	EXPECT_EQ(Exec(u"LOG LIST temp"),
		(FTexts{ListLine("LogTemp", "Log"), ListLine("LogTemperature", "Verbose", true)}));
	EXPECT_EQ(Exec(u"log list"), (FTexts{ListLine("logAudio", "Display"), ListLine("LogNet", "Warning"),
									 ListLine("LogTemp", "Log"), ListLine("LogTemperature", "Verbose", true)}));
	EXPECT_TRUE(Exec(u"LOG LIST nothingmatches").empty());
}

TEST_F(LogChannelRegistryTest, QuotedListFilterMayHoldBlanks)
{
	FLogChannel Spaced("Log Spaced Name", EVerbosity::Log, &Registry);
	EXPECT_EQ(Exec(u"LOG LIST \"d n\""), FTexts{ListLine("Log Spaced Name", "Log")});
	EXPECT_EQ(Exec(u"LOG LIST \"spaced"), FTexts{ListLine("Log Spaced Name", "Log")});
}

TEST_F(LogChannelRegistryTest, OnlyEnablesOneCategoryAndSwitchesTheOthersOff)
{
	EXPECT_EQ(Exec(u"LOG logtemp only"), (FTexts{u"logtemp is now Verbose", u"Disabling other logs finished"}));
	EXPECT_EQ(LogTemp.GetVerbosity(), 6);
	EXPECT_EQ(LogTemperature.GetVerbosity(), 1);
	EXPECT_EQ(LogNet.GetVerbosity(), 1);
	EXPECT_EQ(LogAudio.GetVerbosity(), 1);
}

TEST_F(LogChannelRegistryTest, ResetReturnsEveryCategoryToItsBootDefault)
{
	Exec(u"LOG LogTemp Verbose");
	Exec(u"LOG LogNet off");
	EXPECT_TRUE(Registry.Exec(u"LOG reset", Out));
	EXPECT_EQ(LogTemp.GetVerbosity(), 5);
	EXPECT_EQ(LogNet.GetVerbosity(), 3);
	Exec(u"LOG LogNet");
	EXPECT_EQ(LogNet.GetVerbosity(), 0);
}

TEST_F(LogChannelRegistryTest, GlobalLevelLowersAndRaisesEveryCategory)
{
	EXPECT_EQ(Registry.GetGlobalChannel(), nullptr);
	// LogNet is first put below the coming global level. Lowering works as a cap: LogTemp goes
	// from 5 to 3 and LogAudio from 4 to 3, while LogNet keeps 2.
	Exec(u"LOG LogNet Error");
	Exec(u"LOG global Warning");
	ASSERT_NE(Registry.GetGlobalChannel(), nullptr);
	EXPECT_EQ(Registry.GetGlobalChannel()->GetVerbosity(), 3);
	EXPECT_EQ(LogTemp.GetVerbosity(), 3);
	EXPECT_EQ(LogAudio.GetVerbosity(), 3);
	EXPECT_EQ(LogNet.GetVerbosity(), 2);

	// Raising from 3 to 7 is no cap: it sets the others to the new level, so even LogNet, which
	// was below the old one, goes from 2 to 7.
	Exec(u"LOG global All");
	EXPECT_EQ(LogTemp.GetVerbosity(), 7);
	EXPECT_EQ(LogNet.GetVerbosity(), 7);

	// The same global level again changes nobody.
	Exec(u"LOG LogTemp Error");
	Exec(u"LOG global All");
	EXPECT_EQ(LogTemp.GetVerbosity(), 2);
}

TEST_F(LogChannelRegistryTest, GlobalBreakFlagReachesEveryCategory)
{
	Exec(u"LOG global Break");
	EXPECT_TRUE(LogTemp.BreaksOnLog());
	EXPECT_TRUE(LogNet.BreaksOnLog());
	Exec(u"LOG global Break");
	EXPECT_FALSE(LogTemp.BreaksOnLog());
}

TEST_F(LogChannelRegistryTest, SeveralCommandsInOneTextWithQuotesAndLogPrefixes)
{
	// The outer quotes are dropped, commas separate the commands, an empty piece is skipped and a
	// leading Log is optional. With false the commands act on the live channels; other tests pass
	// true to record a boot setting.
	Registry.ProcessCommand(u"\"Log LogTemp Error, , LogNet Verbose,log logAudio off\"", false);
	EXPECT_EQ(LogTemp.GetVerbosity(), 2);
	EXPECT_EQ(LogNet.GetVerbosity(), 6);
	EXPECT_EQ(LogAudio.GetVerbosity(), 1);
}

TEST_F(LogChannelRegistryTest, CommandForAnUnknownCategoryOnlyRemembersItsLevel)
{
	EXPECT_TRUE(Exec(u"LOG LogLater Verbose").empty());
	const FInternedName Later = FInternedName::FromAnsi("LogLater");
	ASSERT_NE(Registry.FindToggleMemory(Later), nullptr);
	EXPECT_EQ(*Registry.FindToggleMemory(Later), 6);

	// A category made later is on at the remembered level when toggled back on.
	FLogChannel LogLater("LogLater", EVerbosity::Log, &Registry);
	// Off sets 1 and the two toggles go to 0 and back to 1, so by the end the level from off has
	// replaced the remembered 6.
	Exec(u"LOG LogLater off");
	Exec(u"LOG LogLater");
	Exec(u"LOG LogLater");
	EXPECT_EQ(LogLater.GetVerbosity(), 1);
}

TEST_F(LogChannelRegistryTest, NoLevelGoesAboveTheCeiling)
{
	LogTemp.SetVerbosity(15);
	EXPECT_EQ(LogTemp.GetVerbosity(), 7);
	LogTemp.SetVerbosity(0x80 | 12);
	EXPECT_EQ(LogTemp.GetVerbosity(), 7);
	EXPECT_TRUE(LogTemp.BreaksOnLog());
}

TEST_F(LogChannelRegistryTest, CategoriesMadeAfterBootTakeTheBootSettingOrTheirNamesakesLevel)
{
	Registry.ProcessCommand(u"LogFresh Error", true);
	FLogChannel Fresh("LogFresh", EVerbosity::Log, &Registry);
	EXPECT_EQ(Fresh.GetVerbosity(), 2);
	EXPECT_EQ(Fresh.GetDefaultVerbosity(), 2);

	Exec(u"LOG LogTemp Verbose Break");
	// A second channel of the same name takes the current level and flag, 6 with break, instead of
	// its own Log. From then on one command changes both.
	FLogChannel Twin("LogTemp", EVerbosity::Log, &Registry);
	EXPECT_EQ(Twin.GetVerbosity(), 6);
	EXPECT_TRUE(Twin.BreaksOnLog());
	Exec(u"LOG LogTemp Error");
	EXPECT_EQ(LogTemp.GetVerbosity(), 2);
	EXPECT_EQ(Twin.GetVerbosity(), 2);
	EXPECT_EQ(Exec(u"LOG LIST LogTemp").size(), 3u);
}

TEST_F(LogChannelRegistryTest, DestroyedCategoriesLeaveTheListing)
{
	{
		FLogChannel Brief("LogBrief", EVerbosity::Log, &Registry);
		EXPECT_EQ(Exec(u"LOG LIST brief").size(), 1u);
	}
	EXPECT_TRUE(Exec(u"LOG LIST brief").empty());
}

TEST_F(LogChannelRegistryTest, RegisteringACategoryTwiceReportsItAndKeepsOneEntry)
{
	FStderrCapture Capture;
	Registry.AddChannel(&LogNet);
	const std::string Console = Capture.Finish();
	EXPECT_NE(Console.find("[QD4] Fatal error: [File:Unknown] [Line: 444] \nLog suppression category LogNet was "
						   "somehow declared twice with the same data.\n"),
		std::string::npos);
	EXPECT_EQ(Exec(u"LOG LIST LogNet").size(), 1u);
}

TEST(LogChannelBoot, CoreLogSectionSetsDefaultsAndAGlobalLineDiscardsEarlierLines)
{
	struct FCase
	{
		std::vector<std::pair<std::u16string, std::u16string>> Section;
		uint8 TempLevel;
		uint8 OtherLevel;
	};
	// In row one the global 2 comes first and LogTemp then gets its own 6. In row two the global
	// line comes later and discards that 6, so both end at 2. An empty section leaves the 5 given
	// to the constructors.
	const FCase Cases[] = {
		{{{u"global", u"Error"}, {u"LogTemp", u"Verbose"}}, 6, 2},
		{{{u"LogTemp", u"Verbose"}, {u"global", u"Error"}}, 2, 2},
		{{{u"LogTemp", u"verbose break"}}, 6, 5},
		{{}, 5, 5},
	};
	for (const FCase& Case : Cases)
	{
		FLogChannelRegistry Registry;
		FLogChannel LogTemp("LogTemp", EVerbosity::Log, &Registry);
		FLogChannel LogOther("LogOther", EVerbosity::Log, &Registry);
		GCoreLogSection = Case.Section;
		Registry.SetSectionReader(&ReadTestSection);
		Registry.ApplyBootSettings();
		EXPECT_EQ(LogTemp.GetVerbosity(), Case.TempLevel);
		EXPECT_EQ(LogOther.GetVerbosity(), Case.OtherLevel);
		// The boot level is also what "reset" returns to.
		LogTemp.SetVerbosity(1);
		FRecordingOutputDevice Out;
		Registry.Exec(u"LOG RESET", Out);
		EXPECT_EQ(LogTemp.GetVerbosity(), Case.TempLevel);
	}
	GCoreLogSection.clear();
}

TEST(LogChannelBoot, CategoriesWaitUntilTheBootSettingsAreApplied)
{
	FLogChannelRegistry Registry;
	FLogChannel Early("LogEarly", EVerbosity::Log, &Registry);
	FRecordingOutputDevice Out;
	// Both listings go to one recorder, so the exact comparison at the end also relies on this one
	// writing nothing.
	Registry.Exec(u"LOG LIST", Out);
	EXPECT_TRUE(Out.Lines().empty());

	Registry.ProcessCommand(u"LogEarly Warning Break", true);
	Registry.ApplyBootSettings();
	EXPECT_EQ(Early.GetVerbosity(), 3);
	EXPECT_TRUE(Early.BreaksOnLog());
	// The default carries the break flag, 0x80 + 3 = 0x83, while GetVerbosity gives the 3 without
	// it.
	EXPECT_EQ(Early.GetDefaultVerbosity(), 0x83);
	Registry.Exec(u"LOG LIST", Out);
	EXPECT_EQ(Out.Texts(), FTexts{ListLine("LogEarly", "Warning", true)});
}

TEST(LogChannelBoot, GlobalCategoryStartsAtTheBootGlobalSetting)
{
	FLogChannelRegistry Registry;
	FLogChannel LogTemp("LogTemp", EVerbosity::Log, &Registry);
	Registry.ProcessCommand(u"global Display", true);
	Registry.ApplyBootSettings();
	EXPECT_EQ(LogTemp.GetVerbosity(), 4);
	Registry.ProcessCommand(u"global", false);
	ASSERT_NE(Registry.GetGlobalChannel(), nullptr);
	// Created at the boot level 4, then toggled off by the one-word command.
	EXPECT_EQ(Registry.GetGlobalChannel()->GetVerbosity(), 0);
	EXPECT_EQ(LogTemp.GetVerbosity(), 0);
}

TEST(LogChannelMacro, WritesOnlyWhatTheLevelLetsThroughAndEvaluatesNothingElse)
{
	FLogChannelRegistry Registry;
	FLogChannel Channel("LogMacroProbe", EVerbosity::Warning, &Registry);
	FRecordingOutputDevice Device;
	FOutputDeviceHub::Get().MakeCallingThreadMaster();
	DiscardPendingLogLines();
	FOutputDeviceHub::Get().AddOutputDevice(&Device);
	int Evaluated = 0;
	QNV_LOG(Channel, Verbose, u"suppressed %d", ++Evaluated);
	QNV_LOG(Channel, Warning, u"written %d", ++Evaluated);
	QNV_LOG(Channel, Error, u"no arguments");
	// The hub was given the address of this local device, so it is removed before the assertion
	// below can leave the test early.
	FOutputDeviceHub::Get().RemoveOutputDevice(&Device);

	EXPECT_EQ(Evaluated, 1);
	const std::vector<FRecordingOutputDevice::FLine> Lines = Device.Lines();
	ASSERT_EQ(Lines.size(), 2u);
	EXPECT_EQ(Lines[0].Text, u"written 1");
	EXPECT_EQ(Lines[0].Verbosity, EVerbosity::Warning);
	EXPECT_EQ(Lines[0].Category, FInternedName::FromAnsi("LogMacroProbe"));
	EXPECT_EQ(Lines[1].Text, u"no arguments");
}

TEST_F(LogChannelRegistryTest, LevelChangesAreBroadcastExceptTheSpreadOfTheGlobalLevel)
{
	struct FChange
	{
		FInternedName Name;
		uint8 Old;
		uint8 New;
		bool operator==(const FChange& Other) const
		{
			return Name == Other.Name && Old == Other.Old && New == Other.New;
		}
	};
	std::vector<FChange> Changes;
	FOnChannelVerbosityChanged::FDelegate Listener;
	Listener.BindLambda([&Changes](FInternedName Name, uint8 Old, uint8 New) { Changes.push_back({Name, Old, New}); });
	const FDelegateId Handle = OnChannelVerbosityChanged().Add(Listener);

	// Of the three channel commands only the first moves a level, from 5 to 1. The second keeps 1
	// and flips just the break flag, and LogNet is at Warning already, so neither is announced.
	Exec(u"LOG LogTemp off");
	Exec(u"LOG LogTemp Fatal Break");
	Exec(u"LOG LogNet Warning");
	Exec(u"LOG global Error");
	OnChannelVerbosityChanged().Remove(Handle);

	const FInternedName Global = FInternedName(EBuiltInName::Global);
	const std::vector<FChange> Expected = {
		{LogTemp.GetName(), 5, 1},
		// The global pseudo-category is made at 7 (old 0), then set; the others follow unannounced.
		{Global, 0, 7},
		{Global, 7, 2},
	};
	EXPECT_EQ(Changes, Expected);
	EXPECT_EQ(LogNet.GetVerbosity(), 2);
}
