/*
 * Checks FPaths' path editing and its directory getters, mostly with tables of input and expected
 * text. ExpectEdits runs an in-place edit over a table, while tests that expect several results
 * per path loop over tables of their own. Results that depend on switches are read under an
 * FScopedCommandLine, which swaps the process-wide command line for the length of a scope. The
 * localization test instead feeds FPaths through callbacks and counts how often they are called.
 */
#include "Misc/CommandLine.h"
#include "Misc/Paths.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Sets the process command line for one test and puts the previous one back.
class FScopedCommandLine
{
public:
	explicit FScopedCommandLine(const char16_t* Line)
	{
		// Setting an empty line first gives Get something to return, so the destructor then
		// restores an empty line, not the uninitialised state.
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		Saved = FString(FProcessCommandLine::Get());
		FProcessCommandLine::Set(Line);
	}
	~FScopedCommandLine() { FProcessCommandLine::Set(*Saved); }

private:
	FString Saved;
};

struct FEditCase
{
	const char* Input;
	const char* Expected;
};

// Edit must change the string it is given. A function that returns a new path is wrapped in a
// lambda that assigns the result back, as the MakeFullPath test does.
template <typename TEdit>
void ExpectEdits(const std::vector<FEditCase>& Cases, TEdit&& Edit)
{
	for (const FEditCase& Case : Cases)
	{
		FString Path = FStringOf(Case.Input);
		Edit(Path);
		EXPECT_EQ(Utf8Of(Path), Case.Expected) << "input: " << Case.Input;
	}
}

TEST(Paths, CollapseParentReferencesRemovesEachDirectoryAndItsDotDot)
{
	// A directory goes together with its "..", but the slash after them stays: "a/../b" becomes
	// "/b". In "a/../../b" that leaves "/../b", whose ".." has no directory before it and is kept.
	// "..b" is an ordinary name.
	ExpectEdits(
		{
			{"a/b/../c", "a/c"},
			{"../a", "../a"},
			{"/../a", "/../a"},
			{"a/../b", "/b"},
			{"/a/b/../../c", "/c"},
			{"a/./../b", "/b"},
			{"a/b/./c", "a/b/c"},
			{"a/..b/c", "a/..b/c"},
			{"a/b/..", "a"},
			{"a/../../b", "/../b"},
			{"C:/..", "C:/.."},
			{"", ""},
		},
		[](FString& Path) { FPaths::CollapseParentReferences(Path); });
}

TEST(Paths, MakeFullPathNormalisesAndCollapses)
{
	// No working directory is put in front: "x/./y" stays relative as "x/y", and a path that
	// collapses to nothing becomes "/".
	ExpectEdits(
		{
			{"", "/"},
			{"a/../b", "/b"},
			{"x/./y", "x/y"},
			{"\\x\\..\\y", "/y"},
			{"/abs/b/../c", "/abs/c"},
			{"a/..", "/"},
		},
		[](FString& Path) { Path = FPaths::MakeFullPath(Path); });
}

TEST(Paths, RelativeAndAbsoluteForms)
{
	// A drive needs a letter before the colon, so "1:/x" is relative, while "z:" is absolute even
	// without a slash. One leading backslash counts as relative, two do not.
	const struct
	{
		const char* Path;
		bool bRelative;
	} Cases[] = {
		{"", true}, {"a", true}, {"/", false}, {"/a", false}, {"\\\\server\\share", false}, {"\\x", true},
		{"C:/x", false}, {"z:", false}, {"1:/x", true}, {"a/b", true}, {"../a", true},
	};
	for (const auto& Case : Cases)
	{
		EXPECT_EQ(FPaths::IsRelative(FStringOf(Case.Path)), Case.bRelative) << Case.Path;
	}
}

TEST(Paths, NormalisingSeparatorsAndSlashRuns)
{
	ExpectEdits({{"a\\b\\c", "a/b/c"}, {"a/b", "a/b"}}, [](FString& Path) { FPaths::NormalizeFilePath(Path); });
	// One trailing slash is dropped unless a colon or another slash precedes it, so "C:/" and
	// "a//" stay whole while "/" becomes empty.
	ExpectEdits({{"a/b/", "a/b"}, {"a\\b\\", "a/b"}, {"a/b", "a/b"}, {"C:/", "C:/"}, {"a//", "a//"}, {"/", ""}},
		[](FString& Path) { FPaths::NormalizeDirectoryPath(Path); });
	ExpectEdits({{"a//b///c", "a/b/c"}, {"//a", "/a"}, {"/a/b", "/a/b"}}, [](FString& Path) { FPaths::CollapseSlashRuns(Path); });
}

TEST(Paths, SplittingIntoDirectoryNameAndStem)
{
	// The stem ends at the last dot, so "name.ext.bak" gives "name.ext" and ".hidden" gives an
	// empty stem. The directory comes without its slash, which leaves "/root.txt" with an empty
	// one.
	const struct
	{
		const char* Path;
		const char* Directory;
		const char* Name;
		const char* Stem;
	} Cases[] = {
		{"dir/name.ext.bak", "dir", "name.ext.bak", "name.ext"},
		{"a/b/", "a/b", "", ""},
		{"file", "", "file", "file"},
		{"a\\b.c", "a", "b.c", "b"},
		{"/root.txt", "", "root.txt", "root"},
		{"d/.hidden", "d", ".hidden", ""},
	};
	for (const auto& Case : Cases)
	{
		const FString Path = FStringOf(Case.Path);
		EXPECT_EQ(Utf8Of(FPaths::GetPath(Path)), Case.Directory) << Case.Path;
		EXPECT_EQ(Utf8Of(FPaths::GetFileNamePart(Path)), Case.Name) << Case.Path;
		EXPECT_EQ(Utf8Of(FPaths::GetFileStem(Path)), Case.Stem) << Case.Path;
	}
}

TEST(Paths, CombinePartsJoinsWithOneSeparator)
{
	EXPECT_EQ(Utf8Of(FPaths::CombineParts({u"a", u"b", u"c"})), "a/b/c");
	EXPECT_EQ(Utf8Of(FPaths::CombineParts({u"a/", u"b"})), "a/b");
	EXPECT_EQ(Utf8Of(FPaths::CombineParts({u"a", u"/b"})), "a/b");
	// An empty part adds no separator; otherwise the relative "b" would turn into "/b".
	EXPECT_EQ(Utf8Of(FPaths::CombineParts({u"", u"b"})), "b");
	EXPECT_EQ(Utf8Of(FPaths::CombineParts({u"a"})), "a");
}

TEST(Paths, MakeRelativeToClimbsFromTheOtherFilesDirectory)
{
	// The last part of RelativeTo counts as a file and is dropped: "/x/y/z/f" leaves three
	// directories to climb, giving "../../../a/b". Directories compare without regard to case.
	// Paths on different drives have no relative form, so the call returns false and leaves the
	// path as it was.
	const struct
	{
		const char* Path;
		const char* RelativeTo;
		bool bResult;
		const char* Expected;
	} Cases[] = {
		{"/a/b/c.txt", "/a/d/e.txt", true, "../b/c.txt"},
		{"/a/b/c.txt", "/a/b/x.txt", true, "c.txt"},
		{"/a/B/c.txt", "/A/b/x", true, "c.txt"},
		{"/a/b", "/x/y/z/f", true, "../../../a/b"},
		{"/a/b", "", true, "a/b"},
		{"C:/a/b", "c:/a/f", true, "b"},
		{"C:/a/b", "D:/a/f", false, "C:/a/b"},
	};
	for (const auto& Case : Cases)
	{
		FString Path = FStringOf(Case.Path);
		EXPECT_EQ(FPaths::MakeRelativeTo(Path, *FStringOf(Case.RelativeTo)), Case.bResult) << Case.Path;
		EXPECT_EQ(Utf8Of(Path), Case.Expected) << Case.Path << " to " << Case.RelativeTo;
	}
}

TEST(Paths, StandardizePathLeavesPathsOutsideTheRootAlone)
{
	EXPECT_EQ(Utf8Of(ComputeRootDir()), "../../../");
	// Absolute paths outside the root come back untouched, even their backslashes; relative ones
	// are normalised and collapsed.
	ExpectEdits(
		{
			{"", ""},
			{"/abs/x", "/abs/x"},
			{"C:\\x", "C:\\x"},
			{"\\\\server\\share", "\\\\server\\share"},
			{"a\\b//c", "a/b/c"},
			{"a/b/../c", "a/c"},
		},
		[](FString& Path) { FPaths::StandardizePath(Path); });
}

TEST(Paths, SavedDirWithSuffixKeepsOnlyNameCharacters)
{
	// Characters such as "-", "!", "." and "/" are stripped from the value, so "x-y!1" gives
	// "_xy1" and "../.." cannot lead out of the base directory. When nothing is left, the
	// underscore is left out too.
	const struct
	{
		const char16_t* Line;
		const char* Expected;
	} Cases[] = {
		{u"-testsuffix=x-y!1", "Base/Saved_xy1/"},
		{u"-other -testsuffix=\"a b\"", "Base/Saved_ab/"},
		{u"-testsuffix=!!", "Base/Saved/"},
		{u"-testsuffix=../..", "Base/Saved/"},
		{u"", "Base/Saved/"},
	};
	for (const auto& Case : Cases)
	{
		FScopedCommandLine Line(Case.Line);
		EXPECT_EQ(Utf8Of(FPaths::SavedDirWithSuffix(FString(u"Base/"), u"-testsuffix=")), Case.Expected);
	}
}

TEST(Paths, WellKnownDirectoriesWithoutSwitches)
{
	// The empty line keeps switches of the surrounding process out of the results;
	// "-InstalledEngine", for one, changes EngineUserDir.
	FScopedCommandLine Line(u"");
	EXPECT_EQ(Utf8Of(FPaths::EngineDir()), "../../../Engine/");
	EXPECT_EQ(Utf8Of(FPaths::EngineConfigDir()), "../../../Engine/Config/");
	EXPECT_EQ(Utf8Of(FPaths::EnginePlatformExtensionsDir()), "../../../Engine/Platforms/");
	EXPECT_EQ(Utf8Of(FPaths::ProjectDir()), "../../../Engine/Programs/DEVERE/");
	EXPECT_EQ(Utf8Of(FPaths::ProjectConfigDir()), "../../../Engine/Programs/DEVERE/Config/");
	EXPECT_EQ(Utf8Of(FPaths::GeneratedConfigDir()), "../../../Engine/Programs/DEVERE/Saved/Config/");
	EXPECT_EQ(Utf8Of(FPaths::UserDir()), "");
	EXPECT_FALSE(FPaths::UsesUserDirForSaves());
	EXPECT_EQ(Utf8Of(FPaths::EngineUserDir()), "../../../Engine/");
	EXPECT_EQ(Utf8Of(FPaths::PlatformsDirName()), "Platforms");
}

TEST(Paths, AnInstalledEngineKeepsItsUserFilesPerVersion)
{
	FScopedCommandLine Line(u"-InstalledEngine");
	EXPECT_EQ(Utf8Of(FPaths::EngineUserDir()), "../../../NorvexEngine/4.28/");
}

std::vector<std::string> Utf8Of(const TArray<FString>& Paths)
{
	std::vector<std::string> Out;
	for (const FString& Path : Paths)
	{
		Out.push_back(Utf8Of(Path));
	}
	return Out;
}

// The callbacks below capture nothing, so they share their state with the test through these two
// variables.
bool GConfigReady = false;
int32 GArrayReads = 0;

// The only test that installs configuration reads.
TEST(Paths, LocalizationPathsAreReadOnceTheConfigurationIsReady)
{
	FPathsConfigAccess Access;
	Access.IsReady = [] { return GConfigReady; };
	Access.GetArray = [](EPathsConfigFile File, const TCHAR* Section, const TCHAR* Key, TArray<FString>& Out)
	{
		++GArrayReads;
		EXPECT_EQ(Utf8Of(FString(Section)), "Internationalization");
		EXPECT_EQ(Utf8Of(FString(Key)), "LocalizationPaths");
		// Clears the caller's array, so that the list holds just what is added here.
		Out.SetNum(0);
		if (File == EPathsConfigFile::Engine)
		{
			// Plain values that lead out of the library's files are dropped like path tokens are.
			Out.Add(FString(u"/etc"));
			Out.Add(FString(u"../../../Engine/Content/Localization/Custom"));
			Out.Add(FString(u"../../../../../../home"));
		}
		else if (File == EPathsConfigFile::Game)
		{
			Out.Add(FString(u"../../../Game/Content/Localization/Game"));
		}
	};
	FPaths::SetConfigAccess(Access);

	// Until IsReady returns true, the getters answer with built-in paths and never call GetArray;
	// the game list has no built-in path.
	const std::vector<std::string> EngineBuiltIn = {"../../../Engine/Content/Localization/Engine"};
	EXPECT_EQ(Utf8Of(FPaths::GetEngineLocalizationPaths()), EngineBuiltIn);
	EXPECT_EQ(Utf8Of(FPaths::GetEngineLocalizationPaths()), EngineBuiltIn) << "the built-in path is added once";
	EXPECT_EQ(Utf8Of(FPaths::GetEditorLocalizationPaths()), std::vector<std::string>{"../../../Engine/Content/Localization/Editor"});
	EXPECT_TRUE(FPaths::GetGameLocalizationPaths().IsEmpty());
	EXPECT_EQ(GArrayReads, 0);

	GConfigReady = true;
	// The configured list replaces the built-in one. Of the three engine values, "/etc" is
	// absolute and the last climbs six levels, past the root at three, so one remains.
	EXPECT_EQ(Utf8Of(FPaths::GetEngineLocalizationPaths()), std::vector<std::string>{"../../../Engine/Content/Localization/Custom"});
	EXPECT_TRUE(FPaths::GetEditorLocalizationPaths().IsEmpty());
	EXPECT_EQ(Utf8Of(FPaths::GetGameLocalizationPaths()), std::vector<std::string>{"../../../Game/Content/Localization/Game"});
	// One read each for the engine, editor and game lists. The editor list came back empty and
	// still must not be read again below.
	EXPECT_EQ(GArrayReads, 3);
	FPaths::GetEngineLocalizationPaths();
	FPaths::GetEditorLocalizationPaths();
	EXPECT_EQ(GArrayReads, 3) << "each list is read once";
	// An access without callbacks takes the lambdas out again for tests that run later in the
	// process.
	FPaths::SetConfigAccess(FPathsConfigAccess());
}
} // namespace
