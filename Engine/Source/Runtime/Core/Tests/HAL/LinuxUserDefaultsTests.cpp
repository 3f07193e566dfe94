#include "HAL/Linux/LinuxUserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string ReadFile(const std::string& Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Path, const std::string& Text)
{
	std::ofstream(Path, std::ios::binary) << Text;
}

int FileMode(const std::string& Path)
{
	struct stat Status;
	return stat(Path.c_str(), &Status) == 0 ? static_cast<int>(Status.st_mode & 07777) : -1;
}

// A store in a fresh directory that does not exist yet, two levels below the scratch directory.
class LinuxUserDefaults : public testing::Test
{
protected:
	void SetUp() override
	{
		std::string Template = QNVTestTempDirectory() + "/UserDefaultsXXXXXX";
		mkdir(QNVTestTempDirectory().c_str(), 0700);
		ASSERT_NE(mkdtemp(Template.data()), nullptr);
		Root = Template;
		Directory = Root + "/data/qnvsdk";
		Path = Directory + "/UserDefaults";
	}

	void TearDown() override { std::system(("rm -rf '" + Root + "'").c_str()); }

	int CountDirectoryEntries() const
	{
		int Count = 0;
		if (DIR* Dir = opendir(Directory.c_str()))
		{
			while (const dirent* Entry = readdir(Dir))
			{
				Count += Entry->d_name[0] != '.';
			}
			closedir(Dir);
		}
		return Count;
	}

	std::string Root;
	std::string Directory;
	std::string Path;
};
} // namespace

TEST_F(LinuxUserDefaults, StoresAndReadsBackAPrivateFile)
{
	FLinuxUserDefaults Store(Path);
	std::string Value;
	EXPECT_FALSE(Store.GetString("Norvex Engine/Identifiers/MachineId", Value));

	ASSERT_TRUE(Store.SetString("Norvex Engine/Identifiers/MachineId", "0123456789ABCDEF0123456789ABCDEF"));
	EXPECT_TRUE(FLinuxUserDefaults(Path).GetString("Norvex Engine/Identifiers/MachineId", Value));
	EXPECT_EQ(Value, "0123456789ABCDEF0123456789ABCDEF");
	EXPECT_EQ(ReadFile(Path), "Norvex Engine/Identifiers/MachineId=0123456789ABCDEF0123456789ABCDEF\n");
	EXPECT_EQ(FileMode(Path), 0600);
	EXPECT_EQ(FileMode(Directory), 0700);
	EXPECT_EQ(CountDirectoryEntries(), 1) << "no temporary file is left behind";
}

TEST_F(LinuxUserDefaults, ReplacingAValueKeepsTheOtherEntries)
{
	FLinuxUserDefaults Store(Path);
	ASSERT_TRUE(Store.SetString("First", "1"));
	ASSERT_TRUE(Store.SetString("Second", "2"));
	ASSERT_TRUE(Store.SetString("First", "one=uno"));
	EXPECT_EQ(ReadFile(Path), "First=one=uno\nSecond=2\n");
	std::string Value;
	EXPECT_TRUE(Store.GetString("First", Value));
	EXPECT_EQ(Value, "one=uno");
}

TEST_F(LinuxUserDefaults, RefusesWhatTheFileCannotHold)
{
	FLinuxUserDefaults Store(Path);
	EXPECT_FALSE(Store.SetString("", "value"));
	EXPECT_FALSE(Store.SetString("a=b", "value"));
	EXPECT_FALSE(Store.SetString("a\nb", "value"));
	EXPECT_FALSE(Store.SetString("key", "two\nlines"));
	EXPECT_FALSE(Store.SetString("key", "carriage\rreturn"));
	EXPECT_FALSE(FLinuxUserDefaults(std::string()).SetString("key", "value"));
	EXPECT_EQ(FileMode(Path), -1);
}

TEST_F(LinuxUserDefaults, LeavesAFileItCannotReadAlone)
{
	ASSERT_TRUE(FLinuxUserDefaults(Path).SetString("Key", "Value"));
	const std::string Oversized = "Key=" + std::string(2 << 20, 'x') + "\n";
	WriteFile(Path, Oversized);
	FLinuxUserDefaults Store(Path);
	std::string Value;
	EXPECT_FALSE(Store.GetString("Key", Value));
	EXPECT_FALSE(Store.SetString("Other", "1"));
	EXPECT_EQ(ReadFile(Path).size(), Oversized.size());
}

// What a player's machine may hold at the path instead of the file: each is refused at once (a pipe
// would otherwise hold the game's thread until a writer came) and stays where it was.
TEST_F(LinuxUserDefaults, RefusesAnEntryThatIsNoRegularFileAndLeavesIt)
{
	struct FCase
	{
		const char* Name;
		void (*Make)(const std::string& Path);
		bool (*IsStill)(const std::string& Path);
	};
	const FCase Cases[] = {
		{"named pipe", [](const std::string& At) { ASSERT_EQ(mkfifo(At.c_str(), 0600), 0); },
			[](const std::string& At) { struct stat Status; return lstat(At.c_str(), &Status) == 0 && S_ISFIFO(Status.st_mode); }},
		{"directory", [](const std::string& At) { ASSERT_EQ(mkdir(At.c_str(), 0700), 0); },
			[](const std::string& At) { struct stat Status; return lstat(At.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode); }},
		{"dangling link", [](const std::string& At) { ASSERT_EQ(symlink((At + ".planted").c_str(), At.c_str()), 0); },
			[](const std::string& At) {
				struct stat Status;
				return lstat(At.c_str(), &Status) == 0 && S_ISLNK(Status.st_mode) && access((At + ".planted").c_str(), F_OK) != 0;
			}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::system(("rm -rf '" + Directory + "'").c_str());
		ASSERT_EQ(std::system(("mkdir -p '" + Directory + "'").c_str()), 0);
		Case.Make(Path);
		FLinuxUserDefaults Store(Path);
		std::string Value;
		EXPECT_FALSE(Store.GetString("Key", Value));
		EXPECT_FALSE(Store.SetString("Key", "1"));
		EXPECT_TRUE(Case.IsStill(Path));
		EXPECT_EQ(CountDirectoryEntries(), 1) << "no temporary file is left behind";
	}
}

TEST_F(LinuxUserDefaults, DefaultPathIsUnderTheUsersDataDirectory)
{
	const char* OldXdg = std::getenv("XDG_DATA_HOME");
	const std::string SavedXdg = OldXdg ? OldXdg : "";
	const char* OldHome = std::getenv("HOME");
	const std::string SavedHome = OldHome ? OldHome : "";

	setenv("HOME", "/home/tester", 1);
	setenv("XDG_DATA_HOME", "/data/xdg/", 1);
	EXPECT_EQ(FLinuxUserDefaults::DefaultFilePath(), "/data/xdg/qnvsdk/UserDefaults");
	setenv("XDG_DATA_HOME", "relative/xdg", 1);
	EXPECT_EQ(FLinuxUserDefaults::DefaultFilePath(), "/home/tester/.local/share/qnvsdk/UserDefaults");
	unsetenv("XDG_DATA_HOME");
	EXPECT_EQ(FLinuxUserDefaults::DefaultFilePath(), "/home/tester/.local/share/qnvsdk/UserDefaults");

	OldXdg ? setenv("XDG_DATA_HOME", SavedXdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
	OldHome ? setenv("HOME", SavedHome.c_str(), 1) : unsetenv("HOME");
}

struct FParseCase
{
	const char* Name;
	const char* Text;
	FUserDefaultsEntries Expected;
};

TEST(LinuxUserDefaultsFormat, ParsesLinesOfKeyEqualsValue)
{
	const FParseCase Cases[] = {
		{"Empty", "", {}},
		{"OneEntry", "A=1\n", {{"A", "1"}}},
		{"NoFinalLineBreak", "A=1", {{"A", "1"}}},
		{"WindowsLineBreaks", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
		{"ValueHoldsEquals", "A=b=c\n", {{"A", "b=c"}}},
		{"EmptyValue", "A=\n", {{"A", ""}}},
		{"LinesWithoutEqualsAreIgnored", "junk\n\nA=1\n", {{"A", "1"}}},
		{"LaterDuplicateHolds", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
	};
	for (const FParseCase& Case : Cases)
	{
		EXPECT_EQ(ParseUserDefaults(Case.Text), Case.Expected) << Case.Name;
	}
	const FUserDefaultsEntries Entries = {{"A", "1"}, {"Key With Spaces/Path", "x=y"}};
	EXPECT_EQ(ParseUserDefaults(FormatUserDefaults(Entries)), Entries);
}
