/*
 * Checks which paths configuration may reach, how path tokens in values expand, and how a section
 * keeps its entries in order. The path tests go from the plain containment check, through the
 * check that also knows the sandbox root, to values whose expanded paths are refused when they
 * lead outside. Apart from the containment check, the path tests depend on the process-wide
 * directories. FScopedConfig sets these to defaults at the start and restores them at the end, so
 * a test may replace them in between.
 */
#include "Misc/ConfigPaths.h"

#include "CapturedLogLines.h"
#include "ConfigTestHelpers.h"
#include "Misc/ConfigSection.h"
#include "Misc/ConfigValue.h"
#include "String/GenericWidePlatformString.h"

#include <gtest/gtest.h>

using ConfigTest::Narrow;

TEST(ConfigPathCheck, KeepsPathsInsideTheirRoot)
{
	struct FCase
	{
		const TCHAR* Path;
		const TCHAR* Root;
		bool bInside;
	};
	// Paths are resolved one component at a time. "../x/../../y" goes one up, into x, back out and
	// one up again, so it ends two levels up, within the three that "../../../" allows.
	// "../../../Engine/../../x" ends four up and is refused. Whole names are compared, so
	// "gameover" does not match "game". Case matters except in the drive letter, and climbing
	// above an absolute root is refused rather than ignored.
	const FCase Cases[] = {
		// An absolute root.
		{u"/srv/game/Config/x.ini", u"/srv/game/", true},
		{u"/srv/game", u"/srv/game/", true},
		{u"/srv/game/./a/../b.ini", u"/srv/game", true},
		{u"/srv/game/../etc/passwd", u"/srv/game/", false},
		{u"/srv/gameover/x", u"/srv/game/", false},
		{u"/srv/Game/x", u"/srv/game/", false},
		{u"/etc/passwd", u"/srv/game/", false},
		{u"\\srv\\game\\..\\..\\x", u"/srv/game/", false},
		{u"/../srv/game/x", u"/srv/game/", false},
		{u"Config/x.ini", u"/srv/game/", false},
		{u"c:/Game/x", u"C:/game/", false},
		{u"c:/game/x", u"C:/game/", true},
		{u"C:/game/../../x", u"C:/", false},
		// A root that is only a climb from the working directory.
		{u"../../../Engine/Config/Base.ini", u"../../../", true},
		{u"DEVERE.ini", u"../../../", true},
		{u"../x/../../y", u"../../../", true},
		{u"../../../../etc/passwd", u"../../../", false},
		{u"../../../Engine/../../x", u"../../../", false},
		{u"/etc/passwd", u"../../../", false},
		// A relative root with names: a path must go through them.
		{u"../Game/Saved/x", u"../Game/", true},
		{u"../Other/x", u"../Game/", false},
		{u"x", u"../Game/", false},
		{u"", u"", true},
		{u"a/../..", u"", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(IsPathInsideDirectory(Case.Path, Case.Root), Case.bInside)
			<< Narrow(FString(Case.Path)) << " in " << Narrow(FString(Case.Root));
	}
}

// A relative path is an engine path (the file layer maps it beneath the sandbox) and may climb no
// further than the root; an absolute one names a system file and must lie inside the sandbox's
// absolute root, whatever the relative root says, and with or without a path token.
TEST(ConfigPathCheck, AbsolutePathsMustLieInsideTheSandboxRoot)
{
	ConfigTest::FScopedConfig Scope;
	FConfigDirectories Directories = ConfigTest::FScopedConfig::DefaultDirectories();
	Directories.SandboxRoot = u"/home/player/.local/share/qnvsdk";
	SetConfigDirectories(Directories);
	struct FCase
	{
		const TCHAR* Path;
		bool bAllowed;
	};
	// The sandbox root is five levels deep, so five climbs from it reach the file system root and
	// the fourth path ends at /etc/passwd. "qnvsdkother" merely starts with the same letters as
	// the root's last name.
	const FCase Cases[] = {
		{u"/home/player/.local/share/qnvsdk/Documents/x.ini", true},
		{u"/home/player/.local/share/qnvsdk", true},
		{u"/etc/passwd", false},
		{u"/home/player/.local/share/qnvsdk/../../../../../etc/passwd", false},
		{u"/home/player/.local/share/qnvsdkother/x", false},
		{u"../../../Engine/Config/Base.ini", true},
		{u"../../../../etc/passwd", false},
	};
	for (const FCase& Case : Cases)
	{
		// A new capture for each case, so that a line logged for an earlier path cannot count for
		// this one.
		const FCapturedLogLines Captured;
		EXPECT_EQ(IsConfigPathAllowed(Case.Path), Case.bAllowed) << Narrow(FString(Case.Path));
		// A refusal must be logged and an allowed path must log nothing, hence the same flag for
		// both checks.
		EXPECT_EQ(Captured.Text().empty(), Case.bAllowed) << Narrow(FString(Case.Path));
	}

	// Without a sandbox root no absolute path passes.
	Directories.SandboxRoot = FString();
	SetConfigDirectories(Directories);
	EXPECT_FALSE(IsConfigPathAllowed(u"/home/player/.local/share/qnvsdk/Documents/x.ini"));
}

TEST(ConfigPathTokens, ExpandEachTokenFromTheDirectoriesInForce)
{
	ConfigTest::FScopedConfig Scope;
	FConfigDirectories Directories = ConfigTest::FScopedConfig::DefaultDirectories();
	Directories.ProjectName = u"Proj";
	Directories.ProjectDir = u"/root/Proj/";
	Directories.EngineDir = u"/root/Engine/";
	Directories.EngineUserDir = u"/root/User/";
	Directories.EngineVersionAgnosticUserDir = u"/root/Common/";
	// Backslashes here show that the expansion comes out with forward slashes, as "/root/".
	Directories.RootDir = u"\\root\\";
	// The directories above are absolute, and absolute paths pass only inside the sandbox root.
	// Without this line the expanded values would be refused.
	Directories.SandboxRoot = u"/root";
	SetConfigDirectories(Directories);

	struct FCase
	{
		const TCHAR* Saved;
		const char* Read;
		const char* Expanded;
	};
	// Expanded is empty when no token was replaced, and GetValue then gives the saved text. Tokens
	// match by exact case, so "%game%" stays as it is, and so does a lone percent sign.
	const FCase Cases[] = {
		{u"%GAME%x", "Projx", "Projx"},
		{u"%GAMEDIR%Saved", "/root/Proj/Saved", "/root/Proj/Saved"},
		{u"%ENGINEDIR%a;%ENGINEUSERDIR%b", "/root/Engine/a;/root/User/b", "/root/Engine/a;/root/User/b"},
		{u"(Path=\"%ENGINEVERSIONAGNOSTICUSERDIR%c\",Other=%APPSETTINGSDIR%)", "(Path=\"/root/Common/c\",Other=/root/)",
			"(Path=\"/root/Common/c\",Other=/root/)"},
		{u"no tokens", "no tokens", ""},
		{u"%game%x and 100%", "%game%x and 100%", ""},
		{u"%GAMEDIR%", "/root/Proj/", "/root/Proj/"},
	};
	for (const FCase& Case : Cases)
	{
		const FConfigValue Value = MakeConfigValue(Case.Saved);
		EXPECT_EQ(Narrow(Value.GetValue()), Case.Read) << Narrow(FString(Case.Saved));
		EXPECT_EQ(Narrow(Value.ExpandedValue), Case.Expanded) << Narrow(FString(Case.Saved));
		EXPECT_EQ(Narrow(Value.SavedValue), Narrow(FString(Case.Saved)));
	}
}

TEST(ConfigPathTokens, RefuseValuesThatLeadOutOfTheRoot)
{
	ConfigTest::FScopedConfig Scope;
	// The default project directory goes three up and three down, so four more climbs end one
	// level above the root. In the last value one path is acceptable and the other is not; the
	// single bad one empties the whole value.
	for (const TCHAR* Saved : {u"%GAMEDIR%../../../../etc/passwd", u"%APPSETTINGSDIR%..", u"(A=%ENGINEDIR%ok,B=\"%GAMEDIR%../../../../../x\")"})
	{
		const FConfigValue Value = MakeConfigValue(Saved);
		EXPECT_TRUE(Value.bPathRefused) << Narrow(FString(Saved));
		EXPECT_EQ(Narrow(Value.GetValue()), "") << Narrow(FString(Saved));
		// The saved text survives a refusal, so the original setting is not lost.
		EXPECT_EQ(Narrow(Value.SavedValue), Narrow(FString(Saved)));
	}
	// Two climbs from Engine/Programs/DEVERE lead to Engine, which is inside. The value keeps its
	// climbs as written: the check resolves the path, but the text is not rewritten.
	const FConfigValue Inside = MakeConfigValue(u"%GAMEDIR%../../Config/x.ini");
	EXPECT_FALSE(Inside.bPathRefused);
	EXPECT_EQ(Narrow(Inside.GetValue()), "../../../Engine/Programs/DEVERE/../../Config/x.ini");
}

TEST(ConfigPathTokens, FollowANewRootAfterRelease)
{
	ConfigTest::FScopedConfig Scope;
	EXPECT_EQ(Narrow(MakeConfigValue(u"%APPSETTINGSDIR%").GetValue()), "../../../");
	FConfigDirectories Directories = ConfigTest::FScopedConfig::DefaultDirectories();
	Directories.RootDir = u"/opt/app/";
	Directories.SandboxRoot = u"/opt/app";
	SetConfigDirectories(Directories);
	EXPECT_EQ(Narrow(MakeConfigValue(u"%APPSETTINGSDIR%").GetValue()), "/opt/app/");
	// Releasing the tokens must not end their use: the next value with a token expands again, with
	// the directories then in force.
	ReleaseConfigPathTokens();
	EXPECT_EQ(Narrow(MakeConfigValue(u"%APPSETTINGSDIR%x").GetValue()), "/opt/app/x");
}

TEST(ConfigSectionEntries, KeepTheOrderOfAdditionThroughRemovalsAndGrowth)
{
	FConfigSection Section;
	const FInternedName Even = FInternedName::FromWide(u"Even");
	const FInternedName Odd = FInternedName::FromWide(u"Odd");
	for (int32 Index = 0; Index < 200; ++Index)
	{
		Section.Add(Index % 2 ? Odd : Even, MakeConfigValue(FString::Printf(u"%d", Index)));
	}
	// Of several entries with one key, Find gives the one added last.
	EXPECT_EQ(Narrow(Section.Find(Odd)->SavedValue), "199");
	// Remove every multiple of three among the odd values, the oldest first.
	TArray<int32> Slots;
	// Runs through 3, 9, 15 up to 195, the odd multiples of three: 33 removals.
	for (int32 Index = 3; Index < 200; Index += 6)
	{
		// Slots are looked up anew for each removal, and the inner loop ends right after it, so no
		// slot found before a removal is used afterwards.
		Section.FindSlots(Odd, Slots);
		for (const int32 Slot : Slots)
		{
			if (Section.GetValueAt(Slot).SavedValue == FString::Printf(u"%d", Index))
			{
				Section.RemoveSlot(Slot);
				break;
			}
		}
	}
	// Added after the removals, so the entry must come last even if it takes the place of a
	// removed one.
	Section.Add(Odd, MakeConfigValue(u"new"));
	ASSERT_EQ(Section.FindSlots(Odd, Slots), 100 - 33 + 1);
	int32 Previous = -1;
	// Stops before the last slot, which holds "new" and not a number.
	for (int32 Index = 0; Index + 1 < Slots.Num(); ++Index)
	{
		const int32 Number = FGenericWidePlatformString::ToInt32(*Section.GetValueAt(Slots[Index]).SavedValue);
		EXPECT_TRUE(Number % 2 == 1 && Number % 3 != 0 && Number > Previous) << Number;
		Previous = Number;
	}
	EXPECT_EQ(Narrow(Section.Find(Odd)->SavedValue), "new");
	EXPECT_EQ(Section.RemoveKey(Even), 100);
	EXPECT_EQ(Section.Find(Even), nullptr);
	// Just the 68 odd entries remain once the 100 even ones are gone.
	EXPECT_EQ(Section.Num(), 68);
	// Section order is still the order of addition.
	int32 Seen = 0;
	for (const auto& Entry : Section.GetEntries())
	{
		EXPECT_EQ(Entry.Key, Odd);
		++Seen;
	}
	EXPECT_EQ(Seen, 68);
}
