/*
 * Takes FIniFile from text to disk: the plain parse, the combining parse with its line commands,
 * parent files, loading and Write. PlainParse and CombineParse send a text through one parser and
 * return what Describe makes of it, so the case tables compare strings. Tests that name files keep
 * their contents in an FFakeConfigFiles store. The plain parse leaves a file clean while a key
 * line in the combining parse marks it dirty, and Write refuses a clean file, so the tests that
 * expect output build their files with CombineText.
 */
#include "Misc/IniFile.h"

#include "ConfigTestHelpers.h"
#include "FakeConfigFiles.h"
#include "Misc/ConfigCache.h"

#include <gtest/gtest.h>

#include <string>

using ConfigTest::Describe;
using ConfigTest::Narrow;
using ConfigTest::Values;

namespace
{
std::string PlainParse(const TCHAR* Text)
{
	FIniFile File;
	File.ProcessInputText(Text);
	return Describe(File);
}

std::string CombineParse(const TCHAR* Text)
{
	FIniFile File;
	File.CombineText(Text);
	return Describe(File);
}
} // namespace

TEST(IniPlainParse, StoresEveryKeyLineAsWritten)
{
	struct FCase
	{
		const TCHAR* Text;
		std::string Expected;
	};
	// A header counts only at the very start of its line, so the indented [T] opens no section and
	// k stays in S. Lines before the first header are dropped. A semicolon starts a comment only
	// in the first column, which is why " ;k=v" becomes a key named ";k". Command characters stay
	// part of the key here. Section names match ignoring case, so [s] adds to [S].
	const FCase Cases[] = {
		{u"[ S ]\nk=v", "[ S ]\nk=v\n"},
		{u"[S]\n  [T]\nk=v", "[S]\nk=v\n"},
		{u"[S]\nk=\"v\"   ", "[S]\nk=v\n"},
		{u"[S]\nk=\"v //|\" tail", "[S]\nk=v //|\n"},
		{u"[S]\na=b//c", "[S]\na=b\n"},
		{u"[S]\na=1|b=2", "[S]\na=1\nb=2\n"},
		{u"[S]\nk={one\ntwo}\nn=1", "[S]\nk=one two\nn=1\n"},
		{u"k=before\n[S]\n;c=1\n ;k=v\nnoequals\n", "[S]\n;k=v\n"},
		{u"[S]\n+k=v\n k  =  spaced  ", "[S]\n+k=v\nk=spaced\n"},
		{u"[S]\nk=1\nk=2\nj=3\nk=1", "[S]\nk=1\nk=2\nj=3\nk=1\n"},
		{u"[S]\nk=\"unterminated", "[S]\nk=unterminated\n"},
		{u"[S]\r\nk=v\r\n[s]\r\nj=w\r\n", "[S]\nk=v\nj=w\n"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(PlainParse(Case.Text), Case.Expected) << Narrow(FString(Case.Text));
	}
}

TEST(IniPlainParse, LeavesTheFileCleanAndCompact)
{
	FIniFile File;
	File.ProcessInputText(u"[S]\nk=v\n[T]\n");
	EXPECT_FALSE(File.bDirty);
	EXPECT_EQ(File.Sections.Num(), 2);
	ASSERT_NE(File.FindSection(u"t"), nullptr);
	EXPECT_TRUE(File.FindSection(u"T")->IsEmpty());
}

TEST(IniCombiningParse, AppliesTheLineCommands)
{
	struct FCase
	{
		const TCHAR* Text;
		std::string Expected;
	};
	// A plus adds a pair unless the same one is there, comparing case, so v and V both stay. A dot
	// adds without that check. A minus takes away one equal pair, the latest: a, b, a becomes a,
	// b. An exclamation mark removes all values of the key. Without a command the latest value is
	// replaced: a, b followed by k=c gives a, c.
	const FCase Cases[] = {
		{u"[S]\n+k=v\n+k=v", "[S]\nk=v\n"},
		{u"[S]\n+k=v\n+k=V", "[S]\nk=v\nk=V\n"},
		{u"[S]\n.k=v\n.k=v", "[S]\nk=v\nk=v\n"},
		{u"[S]\n.k=a\n.k=b\n.k=a\n-k=a", "[S]\nk=a\nk=b\n"},
		{u"[S]\n.k=a\n-k=missing", "[S]\nk=a\n"},
		{u"[S]\n.k=a\n.k=b\n!k=", ""},
		{u"[S]\n~+k=v\n~k=w", "[S]\nk=w\n"},
		{u"[S]\n+ k=v\n. k=w", "[S]\nk=v\nk=w\n"},
		{u"[S]\n.k=a\n.k=b\nk=c", "[S]\nk=a\nk=c\n"},
		{u"[S]\nk=a\nk=b", "[S]\nk=b\n"},
		// Removals keep the order of what remains, and later lines come after it.
		{u"[S]\n.k=1\n.j=2\n.k=3\n-k=1\n.k=4", "[S]\nj=2\nk=3\nk=4\n"},
		{u"[S]\n.k=1\n.j=2\n!k=\n.k=5\n.j=6", "[S]\nj=2\nk=5\nj=6\n"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(CombineParse(Case.Text), Case.Expected) << Narrow(FString(Case.Text));
	}
}

TEST(IniCombiningParse, ReplacesStructureElementsByTheirIdentifyingMember)
{
	FIniFile File;
	// Names match ignoring case and quotes. The element with V=3 replaces the one named a, and V=4
	// replaces "b c". The dot then adds d without a search. The last line has no Name to match, so
	// it replaces the latest element, which is d.
	File.CombineText(u"[S]\n@Items=Name\n.Items=(Name=a,V=1)\n.Items=(Name=\"b c\",V=2)\n"
					 u"+Items=(name=A,V=3)\nItems=(Name=\"B C\",V=4)\n.Items=(Name=d,V=5)\nItems=(V=6)");
	EXPECT_EQ(Values(File, u"S", u"Items"), "(name=A,V=3)|(Name=\"B C\",V=4)|(V=6)");
	const FConfigSection* Section = File.FindSection(u"S");
	ASSERT_NE(Section, nullptr);
	ASSERT_NE(Section->StructArrayKeyMembers.Find(FInternedName::FromWide(u"Items")), nullptr);
	EXPECT_EQ(Narrow(*Section->StructArrayKeyMembers.Find(FInternedName::FromWide(u"Items"))), "Name");
}

TEST(IniCombiningParse, PerObjectMembersReachLaterSectionsWithThatEnding)
{
	FIniFile File;
	// The * line applies to section names ending in "weapon" in any case. In [Big weapon] the
	// second Id=1 therefore replaces the first, even with a dot, while [Shield] keeps both.
	File.CombineText(u"[Weapon]\n*Parts=Id\n[Big weapon]\n.Parts=(Id=1,Hp=2)\n.Parts=(Id=1,Hp=3)\n[Shield]\n.Parts=(Id=1)\n.Parts=(Id=1)");
	EXPECT_EQ(Values(File, u"Big weapon", u"Parts"), "(Id=1,Hp=3)");
	EXPECT_EQ(Values(File, u"Shield", u"Parts"), "(Id=1)|(Id=1)");
}

TEST(IniCombiningParse, MarksTheFileDirtyOnlyForKeyLines)
{
	FIniFile File;
	File.CombineText(u"\n;");
	File.CombineText(u"[S]\n; comment\n");
	EXPECT_FALSE(File.bDirty);
	// A removal that finds nothing to remove still counts as a key line.
	File.CombineText(u"[S]\n!gone=");
	EXPECT_TRUE(File.bDirty);
}

TEST(IniParentFiles, CombineTheParentFirstRelativeToTheChild)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	// The fake store does not resolve "..": the parent is stored under the name the child gives.
	Files.SetFile(u"Config/Child/../Base.ini", u"[S]\n.k=base\nonly=base");
	Files.SetFile(u"Config/Child/Game.ini", u"#! ../Base.ini\n[S]\n.k=child\nonly=child");
	FIniFile File;
	ASSERT_TRUE(File.CombineFileWithParents(u"Config/Child/Game.ini"));
	// The dots keep both values, so their order shows that the parent was combined first; the
	// plain "only" lines leave just the last one, the child's.
	EXPECT_EQ(Values(File, u"S", u"k"), "base|child");
	EXPECT_EQ(Values(File, u"S", u"only"), "child");
}

TEST(IniParentFiles, StopAtLoopsAndAtParentsOutsideTheRoot)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	// A names B and B names A. Loading A goes to B, stops at the name already being loaded, and
	// combines each file once: B, then A.
	Files.SetFile(u"A.ini", u"#!B.ini\n[S]\n.k=a");
	Files.SetFile(u"B.ini", u"#!A.ini\n[S]\n.k=b");
	Files.SetFile(u"Escape.ini", u"#!../../../../etc/secret.ini\n[S]\n.k=e");
	// The parent is present in the store, so its missing value shows that the path was refused,
	// not that the file was not found.
	Files.SetFile(u"../../../../etc/secret.ini", u"[S]\n.k=secret");

	FIniFile Looping;
	ASSERT_TRUE(Looping.CombineFileWithParents(u"A.ini"));
	EXPECT_EQ(Values(Looping, u"S", u"k"), "b|a");

	FIniFile Escaping;
	ASSERT_TRUE(Escaping.CombineFileWithParents(u"Escape.ini"));
	EXPECT_EQ(Values(Escaping, u"S", u"k"), "e");
}

TEST(IniFileLoading, ReplacesTheSectionsWithTheFileAndReportsMissingFiles)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	Files.SetFile(u"Game.ini", u"[S]\nk=+v");
	FIniFile File;
	File.ProcessInputText(u"[Old]\nk=1");
	ASSERT_TRUE(File.LoadFromDisk(u"Game.ini"));
	EXPECT_EQ(Describe(File), "[S]\nk=+v\n");
	EXPECT_FALSE(File.CombineFileWithParents(u"Missing.ini"));
	EXPECT_FALSE(File.LoadFromDisk(u"Missing.ini"));
	// After the failed calls the earlier sections are gone, so a caller cannot count on keeping
	// them when a load fails.
	EXPECT_EQ(Describe(File), "");
}

// Scope is declared before Files, so the store is created after the configuration scope and
// destroyed before it.
class IniWriting : public ::testing::Test
{
protected:
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;

	// Returns a marker when no file was stored, so that a missing write cannot pass for an empty
	// one.
	std::string Written(const FString& Name) const
	{
		const FString* Text = Files.GetFile(Name);
		return Text ? Narrow(*Text) : "<not written>";
	}
};

TEST_F(IniWriting, WritesOrderedSectionsThenTheRestByNameIgnoringCase)
{
	FIniFile File;
	File.CombineText(u"[b]\nk=1\n[A]\n.k=2\n.k=3\nj=x\n[Empty]\n[C]\n@Items=Id\n[z]\nk= padded ");
	// The list puts z first, and the others follow as A, b, C. [Empty] is left out, but [C] is
	// written without any keys because it has an identifying member to keep.
	ASSERT_TRUE(File.Write(u"Out.ini", TArray<FString>{u"z"}));
	EXPECT_EQ(Written(u"Out.ini"), "[z]\nk=padded\n[A]\nk=2\nk=3\nj=x\n[b]\nk=1\n[C]\n@Items=Id\n");
	EXPECT_FALSE(File.bDirty);
}

TEST_F(IniWriting, WritesAnEmptyFileAsOneLineBreak)
{
	FIniFile File;
	// Removing the only pair leaves no keys, yet the file is dirty, so Write still goes ahead.
	File.CombineText(u"[S]\n.k=v\n-k=v");
	ASSERT_TRUE(File.Write(u"Out.ini"));
	EXPECT_EQ(Written(u"Out.ini"), "\n");
}

TEST_F(IniWriting, WritesNothingWhenCleanUnsavableOrForbidden)
{
	FIniFile Clean;
	Clean.ProcessInputText(u"[S]\nk=v");
	EXPECT_FALSE(Clean.Write(u"Clean.ini"));

	FIniFile NoSave;
	NoSave.CombineText(u"[S]\nk=v");
	NoSave.bNoSave = true;
	EXPECT_FALSE(NoSave.Write(u"NoSave.ini"));

	for (const TCHAR* Line : {u"-nowrite", u"-Multiprocess"})
	{
		FProcessCommandLine::Set(Line);
		FIniFile Forbidden;
		Forbidden.CombineText(u"[S]\nk=v");
		EXPECT_FALSE(Forbidden.Write(u"Forbidden.ini"));
		EXPECT_TRUE(Forbidden.bDirty);
	}
	// The second switch lifts the ban that -Multiprocess alone brings.
	FProcessCommandLine::Set(u"-Multiprocess -MultiprocessSaveConfig");
	FIniFile Allowed;
	Allowed.CombineText(u"[S]\nk=v");
	EXPECT_TRUE(Allowed.Write(u"Allowed.ini"));
	// The count covers the whole test: refused writes return before the store is asked, and only
	// the allowed one reaches it.
	EXPECT_EQ(Files.SaveQueries, 1);
}

TEST_F(IniWriting, AFailedSaveLeavesTheFileDirty)
{
	Files.bAcceptSaves = false;
	// The disk could still take a file the store declines, so opening for writing has to fail as
	// well.
	Scope.Disk.Faults->OpenWriteFailures = -1;
	FIniFile File;
	File.CombineText(u"[S]\nk=v");
	EXPECT_FALSE(File.Write(u"Out.ini"));
	EXPECT_TRUE(File.bDirty);
	EXPECT_FALSE(File.Write(u"../../../../tmp/Out.ini"));
	// The count stays at 1 because the path outside the root is refused before the store is asked.
	EXPECT_EQ(Files.SaveQueries, 1);
}

TEST_F(IniWriting, LeavesOutKeysTheBaselineAlreadyGivesInSavedFiles)
{
	const FString SavedFile = u"../../../Engine/Config/Linux/Game.ini";
	FIniFile File;
	File.SourceBaseline.reset(new FIniFile());
	File.SourceBaseline->ProcessInputText(u"[S]\nSame=Text\nCase=abc\nNumber=1.50\nChanged=old\nList=a\nList=b\n"
										  u"[CurrentIniVersion]\nVersion=3");
	// ABC equals abc ignoring case, 1.5 equals 1.50 as a number, and List matches value for value,
	// so just Changed and Local are left of [S]. [CurrentIniVersion] is written although the
	// baseline has the same version.
	File.CombineText(u"[S]\nSame=Text\nCase=ABC\nNumber=1.5\nChanged=new\n.List=a\n.List=b\nLocal=x\n"
					 u"[CurrentIniVersion]\nVersion=3");
	ASSERT_TRUE(File.Write(SavedFile));
	EXPECT_EQ(Written(SavedFile), "[CurrentIniVersion]\nVersion=3\n[S]\nChanged=new\nLocal=x\n");

	// Outside the saved configuration directory everything is written.
	File.bDirty = true;
	// The dirty mark is set again because the first write cleared it.
	ASSERT_TRUE(File.Write(u"Elsewhere.ini"));
	EXPECT_EQ(Written(u"Elsewhere.ini"),
		"[CurrentIniVersion]\nVersion=3\n[S]\nSame=Text\nCase=ABC\nNumber=1.5\nChanged=new\nList=a\nList=b\nLocal=x\n");
}

TEST_F(IniWriting, ArrayKeysOfALayeredFileFirstRemoveWhatTheLayersGave)
{
	Files.SetFile(u"Layer.ini", u"[S]\n.List=inherited1\n.List=inherited2\n+Plus=p");
	FIniFile File;
	FConfigLayerRecord Record;
	Record.Filename = u"Layer.ini";
	File.SourceLayerChain.Put(10000, Record);
	// After the dot, the rest of the name is the key, so this stores a key called "+Plus". When
	// writing, its removal line drops the plus and becomes -Plus=p. Single has one value and no
	// command, so no removal goes before it.
	File.CombineText(u"[S]\n.List=own1\n.List=own2\n.+Plus=q\nSingle=s");
	ASSERT_TRUE(File.Write(u"Out.ini"));
	EXPECT_EQ(Written(u"Out.ini"), "[S]\n-List=inherited1\n-List=inherited2\nList=own1\nList=own2\n-Plus=p\n+Plus=q\nSingle=s\n");
}
