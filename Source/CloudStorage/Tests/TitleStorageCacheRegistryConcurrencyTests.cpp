// The title-storage cache registry on a real directory: loading what is there (nothing, another
// version, a file cut short), the saved bytes, names in both string forms, the lock that a second
// registry on the same cache or another process cannot take, a process killed mid-save, and no
// temporary file left behind.
#include "CloudStorage/TitleStorageCacheRegistry.h"

#include "CapturedLogLines.h"
#include "HAL/FileManager.h"
#include "Platform/Filesystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Zelk::Farlink;

namespace
{
FString RegistryPathText(const std::string& Text)
{
	FString Out;
	for (char Unit : Text)
	{
		Out += static_cast<TCHAR>(Unit);
	}
	return Out;
}

class TitleStorageCacheRegistryConcurrency : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Directory = RegistryPathText(QNVTestTempDirectory() + "/Registry/" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
		const FString OnDisk = FFileManager::Get().ToExternalWritePath(*Directory);
		std::string Path;
		for (int32 Index = 0; Index < OnDisk.Len(); ++Index)
		{
			Path += static_cast<char>(OnDisk[Index]);
		}
		std::error_code Ignored;
		std::filesystem::remove_all(Path, Ignored);
		ASSERT_TRUE(Files.MakeDirectory(Directory));
	}

	FString PathOf(const char16_t* Name) const { return Directory + FString(u"/") + FString(Name); }

	std::vector<uint8> ReadRegistryFile()
	{
		std::unique_ptr<FArchive> Reader = Files.OpenReader(PathOf(u"__cache_registry"));
		if (!Reader)
		{
			return {};
		}
		std::vector<uint8> Bytes(static_cast<SIZE_T>(Reader->TotalSize()));
		Reader->Serialize(Bytes.data(), static_cast<int64>(Bytes.size()));
		return Bytes;
	}

	void WriteRegistryFile(const std::vector<uint8>& Bytes)
	{
		std::unique_ptr<FArchive> Writer = Files.OpenWriter(PathOf(u"__cache_registry"));
		ASSERT_TRUE(Writer);
		Writer->Serialize(const_cast<uint8*>(Bytes.data()), static_cast<int64>(Bytes.size()));
		ASSERT_TRUE(Writer->Close());
	}

	// The registry's thread saves on its next pass; bounded so a registry that never saves fails.
	static bool WaitForSaves(const FTitleStorageCacheRegistry& Registry, int32 Count)
	{
		for (int Turn = 0; Turn < 10000 && Registry.GetSaveCount() < Count; ++Turn)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return Registry.GetSaveCount() >= Count;
	}

	// Waits up to ten seconds for the registry's thread to log Line; true when it did.
	static bool WaitForLine(const FCapturedLogLines& Log, const std::string& Line)
	{
		for (int Turn = 0; Turn < 10000 && !Log.Contains(Line); ++Turn)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return Log.Contains(Line);
	}

	FDefaultFilesystem Files;
	FString Directory;
};

std::vector<uint8> Le(int64 Value, int Bytes)
{
	std::vector<uint8> Out(static_cast<SIZE_T>(Bytes));
	std::memcpy(Out.data(), &Value, static_cast<SIZE_T>(Bytes));
	return Out;
}

std::vector<uint8> Concat(std::initializer_list<std::vector<uint8>> Parts)
{
	std::vector<uint8> Out;
	for (const auto& Part : Parts)
	{
		Out.insert(Out.end(), Part.begin(), Part.end());
	}
	return Out;
}
} // namespace

TEST_F(TitleStorageCacheRegistryConcurrency, WithoutAFileItIsReadyAndEmpty)
{
	FCapturedLogLines Log;
	FTitleStorageCacheRegistry Registry(Files, Directory);
	EXPECT_TRUE(Registry.HoldsLock());
	EXPECT_TRUE(Registry.IsReady());
	EXPECT_EQ(Registry.GetLastClearTicks(), 0);
	EXPECT_FALSE(Registry.GetLastUsedTicks(FString(u"a.pak")).HasValue());
	EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: Warning: CacheRegistry: could not open registry file for reading."));
}

TEST_F(TitleStorageCacheRegistryConcurrency, OneRecordIsSavedAsTheTableSaysAndNoTemporaryRemains)
{
	{
		FTitleStorageCacheRegistry Registry(Files, Directory);
		Registry.SetLastClear(7);
		Registry.SetLastUsed(FString(u"a.pak"), 5);
		ASSERT_TRUE(WaitForSaves(Registry, 1));
	}
	const std::vector<uint8> Expected = Concat({Le(1, 2), Le(7, 8), Le(1, 4), Le(6, 4), {'a', '.', 'p', 'a', 'k', 0}, Le(5, 8)});
	EXPECT_EQ(ReadRegistryFile(), Expected);
	EXPECT_FALSE(Files.FileExists(PathOf(u"__cache_registry_temp")));
	EXPECT_TRUE(Files.FileExists(PathOf(u"__cache_registry_lock")));
}

// Names are compared exactly, as the files on disk are: two names differing in case are two files
// with a record each, and neither takes the other's last use.
TEST_F(TitleStorageCacheRegistryConcurrency, NamesDifferingInCaseAreTwoRecordsAndWideNamesReadBack)
{
	{
		FTitleStorageCacheRegistry Registry(Files, Directory);
		Registry.SetLastUsed(FString(u"Level.PAK"), 10);
		Registry.SetLastUsed(FString(u"level.pak"), 20);
		Registry.SetLastUsed(FString(u"caf\u00e9.pak"), 30);
		ASSERT_TRUE(WaitForSaves(Registry, 1));
		while (Registry.GetSaveCount() < 1 || ReadRegistryFile().size() < 14)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	const std::vector<uint8> Bytes = ReadRegistryFile();
	ASSERT_GE(Bytes.size(), 14u);
	int32 Count = 0;
	std::memcpy(&Count, &Bytes[10], 4);
	EXPECT_EQ(Count, 3);
	FTitleStorageCacheRegistry Reloaded(Files, Directory);
	ASSERT_TRUE(Reloaded.GetLastUsedTicks(FString(u"Level.PAK")).HasValue());
	EXPECT_EQ(Reloaded.GetLastUsedTicks(FString(u"Level.PAK")).Get(), 10);
	ASSERT_TRUE(Reloaded.GetLastUsedTicks(FString(u"level.pak")).HasValue());
	EXPECT_EQ(Reloaded.GetLastUsedTicks(FString(u"level.pak")).Get(), 20);
	EXPECT_FALSE(Reloaded.GetLastUsedTicks(FString(u"LEVEL.pak")).HasValue());
	ASSERT_TRUE(Reloaded.GetLastUsedTicks(FString(u"caf\u00e9.pak")).HasValue());
	EXPECT_EQ(Reloaded.GetLastUsedTicks(FString(u"caf\u00e9.pak")).Get(), 30);
}

TEST_F(TitleStorageCacheRegistryConcurrency, UnusableFilesAreIgnoredWithTheirWarnings)
{
	struct FCase
	{
		const char* Name;
		std::vector<uint8> Bytes;
		const char* Line;
		int64 LastClear;
	};
	const std::vector<uint8> CutShort = Concat({Le(1, 2), Le(99, 8), Le(2, 4), Le(6, 4), {'a', '.', 'p'}});
	const FCase Cases[] = {
		{"version 2", Concat({Le(2, 2), Le(99, 8), Le(0, 4)}),
			"LogQNVTitleStorage: Warning: CacheRegistry: registry file has newer version. Ignoring it. It will be overwritten.", 0},
		{"version 0", Concat({Le(0, 2), Le(99, 8), Le(0, 4)}),
			"LogQNVTitleStorage: Warning: CacheRegistry: registry file has newer version. Ignoring it. It will be overwritten.", 0},
		{"cut inside the records", CutShort,
			"LogQNVTitleStorage: Warning: CacheRegistry: Error while reading registry file. Ignoring it. It will be overwritten.", 99},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		WriteRegistryFile(Case.Bytes);
		FCapturedLogLines Log;
		FTitleStorageCacheRegistry Registry(Files, Directory);
		EXPECT_TRUE(Registry.IsReady());
		EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		EXPECT_EQ(Registry.GetLastClearTicks(), Case.LastClear);
		EXPECT_FALSE(Registry.GetLastUsedTicks(FString(u"a.pak")).HasValue());
	}
}

// A second registry on the same cache (another platform, or another process) gets no lock, is
// never ready and saves nothing while the first holds it.
TEST_F(TitleStorageCacheRegistryConcurrency, SecondRegistryOnTheSameCacheGetsNoLockAndSavesNothing)
{
	FTitleStorageCacheRegistry First(Files, Directory);
	ASSERT_TRUE(First.HoldsLock());
	FTitleStorageCacheRegistry Second(Files, Directory);
	EXPECT_FALSE(Second.HoldsLock());
	EXPECT_FALSE(Second.IsReady());
	Second.SetLastUsed(FString(u"from-second.pak"), 1);
	First.SetLastUsed(FString(u"from-first.pak"), 2);
	ASSERT_TRUE(WaitForSaves(First, 1));
	EXPECT_EQ(Second.GetSaveCount(), 0);
	FTitleStorageCacheRegistry Reader(Files, Directory);
	EXPECT_FALSE(Reader.IsReady()) << "the lock is still the first one's";
}

// A save that cannot even open its temporary file says so, not that a swap failed.
TEST_F(TitleStorageCacheRegistryConcurrency, ASaveThatCannotOpenItsTemporaryFileSaysSo)
{
	// A directory where the temporary file goes: it cannot be opened for writing.
	ASSERT_TRUE(Files.MakeDirectory(PathOf(u"__cache_registry_temp")));
	FCapturedLogLines Log;
	FTitleStorageCacheRegistry Registry(Files, Directory);
	Registry.SetLastUsed(FString(u"kept.pak"), 42);
	EXPECT_TRUE(WaitForLine(Log, "LogQNVTitleStorage: Error: CacheRegistry: could not open registry file for writing. Cache registry will not be saved."))
		<< Log.Text();
	EXPECT_FALSE(Log.HasLineContaining("error while swapping"));
	EXPECT_EQ(Registry.GetSaveCount(), 0);
}

// A save that fails keeps the change for the next pass: dropped, the records would never reach the
// disk and the next clearing pass would delete their files. The retry comes with the next change.
TEST_F(TitleStorageCacheRegistryConcurrency, FailedSaveIsTriedAgain)
{
	// A directory where the registry file goes: the rename over it fails.
	ASSERT_TRUE(Files.MakeDirectory(PathOf(u"__cache_registry")));
	FCapturedLogLines Log;
	FTitleStorageCacheRegistry Registry(Files, Directory);
	Registry.SetLastUsed(FString(u"kept.pak"), 42);
	ASSERT_TRUE(WaitForLine(Log, "LogQNVTitleStorage: Error: CacheRegistry: error while swapping temp registry file with actual one."));
	EXPECT_EQ(Registry.GetSaveCount(), 0);
	const FString OnDisk = FFileManager::Get().ToExternalWritePath(*PathOf(u"__cache_registry"));
	std::string Path;
	for (int32 Index = 0; Index < OnDisk.Len(); ++Index)
	{
		Path += static_cast<char>(OnDisk[Index]);
	}
	std::filesystem::remove(Path);
	// The next change brings the retry without waiting out the pause, and the failed record goes
	// with it.
	Registry.SetLastUsed(FString(u"next.pak"), 43);
	ASSERT_TRUE(WaitForSaves(Registry, 1));
	EXPECT_FALSE(Files.FileExists(PathOf(u"__cache_registry_temp")));
	const std::vector<uint8> Saved = ReadRegistryFile();
	const std::string SavedText(Saved.begin(), Saved.end());
	EXPECT_NE(SavedText.find("kept.pak"), std::string::npos);
	EXPECT_NE(SavedText.find("next.pak"), std::string::npos);
}

namespace
{
constexpr const char* ChildDirectoryVariable = "QNV_REGISTRY_CHILD_DIRECTORY";
constexpr const char* ChildModeVariable = "QNV_REGISTRY_CHILD_MODE";

// Runs this program afresh as another process doing Mode on the registry in Directory (see
// TitleStorageCacheRegistryChild below): a fresh process rather than a fork, since a fork of this
// threaded process may not start threads of its own under the race detector. Its exit status,
// 128 + the signal when a signal ended it, or -1.
int RunInChildProcess(const FString& Directory, const char* Mode)
{
	std::string DirectoryText;
	for (int32 Index = 0; Index < Directory.Len(); ++Index)
	{
		DirectoryText += static_cast<char>(Directory[Index]);
	}
	std::vector<std::string> Environment;
	for (char** Entry = environ; *Entry; ++Entry)
	{
		Environment.emplace_back(*Entry);
	}
	Environment.push_back(std::string(ChildDirectoryVariable) + "=" + DirectoryText);
	Environment.push_back(std::string(ChildModeVariable) + "=" + Mode);
	std::vector<char*> EnvironmentPointers;
	for (std::string& Entry : Environment)
	{
		EnvironmentPointers.push_back(Entry.data());
	}
	EnvironmentPointers.push_back(nullptr);
	std::string Program = "/proc/self/exe";
	std::string Filter = "--gtest_filter=TitleStorageCacheRegistryChild.DISABLED_RunChildMode";
	std::string AlsoDisabled = "--gtest_also_run_disabled_tests";
	char* Arguments[] = {Program.data(), Filter.data(), AlsoDisabled.data(), nullptr};
	pid_t Pid = -1;
	if (posix_spawn(&Pid, Program.c_str(), nullptr, nullptr, Arguments, EnvironmentPointers.data()) != 0)
	{
		return -1;
	}
	int Status = 0;
	if (waitpid(Pid, &Status, 0) != Pid)
	{
		return -1;
	}
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : (WIFSIGNALED(Status) ? 128 + WTERMSIG(Status) : -1);
}
} // namespace

// The other process's side, run only by RunInChildProcess. "probe": 10 when refused the lock,
// unready and without records; 20 when holding the lock with the first's record loaded; 30
// otherwise. "killmidsave": holds the lock, leaves a temporary file half written, and dies.
TEST(TitleStorageCacheRegistryChild, DISABLED_RunChildMode)
{
	const char* DirectoryText = std::getenv(ChildDirectoryVariable);
	const char* Mode = std::getenv(ChildModeVariable);
	ASSERT_TRUE(DirectoryText && Mode);
	FDefaultFilesystem Files;
	const FString Directory = RegistryPathText(DirectoryText);
	if (std::string(Mode) == "killmidsave")
	{
		FTitleStorageCacheRegistry Registry(Files, Directory);
		std::unique_ptr<FArchive> Temp = Files.OpenWriter(Directory + FString(u"/__cache_registry_temp"));
		uint8 Half[7] = {1, 0, 9, 9, 9, 9, 9};
		Temp->Serialize(Half, sizeof(Half));
		Temp->Flush();
		raise(SIGKILL);
	}
	FTitleStorageCacheRegistry Other(Files, Directory);
	const TMaybe<int64> Seen = Other.GetLastUsedTicks(FString(u"first.pak"));
	const bool bRefused = !Other.HoldsLock() && !Other.IsReady() && !Seen.HasValue();
	const bool bTaken = Other.HoldsLock() && Other.IsReady() && Seen.HasValue() && Seen.Get() == 11;
	std::fflush(stdout);
	std::_Exit(bRefused ? 10 : (bTaken ? 20 : 30));
}

// Another process on the same cache: refused while this one holds the lock, and given the lock and
// this process's records once it lets go.
TEST_F(TitleStorageCacheRegistryConcurrency, AnotherProcessGetsTheLockOnlyOnceTheFirstLetsGo)
{
	auto First = std::make_unique<FTitleStorageCacheRegistry>(Files, Directory);
	ASSERT_TRUE(First->HoldsLock());
	First->SetLastUsed(FString(u"first.pak"), 11);
	ASSERT_TRUE(WaitForSaves(*First, 1));
	EXPECT_EQ(RunInChildProcess(Directory, "probe"), 10) << "refused, unready, nothing loaded";
	First.reset();
	EXPECT_EQ(RunInChildProcess(Directory, "probe"), 20) << "the lock and the records of the first";
}

// A process killed in the middle of a save leaves its temporary file half written; the registry
// file itself is the previous one, whole, and the next save replaces the leftover.
TEST_F(TitleStorageCacheRegistryConcurrency, AProcessKilledMidSaveLeavesThePreviousRegistryReadable)
{
	{
		FTitleStorageCacheRegistry Registry(Files, Directory);
		Registry.SetLastClear(3);
		Registry.SetLastUsed(FString(u"kept.pak"), 21);
		ASSERT_TRUE(WaitForSaves(Registry, 1));
	}
	const std::vector<uint8> Before = ReadRegistryFile();
	ASSERT_FALSE(Before.empty());
	EXPECT_EQ(RunInChildProcess(Directory, "killmidsave"), 128 + SIGKILL);
	EXPECT_TRUE(Files.FileExists(PathOf(u"__cache_registry_temp"))) << "the child got as far as its temporary file";
	EXPECT_EQ(ReadRegistryFile(), Before);
	FTitleStorageCacheRegistry Registry(Files, Directory);
	ASSERT_TRUE(Registry.IsReady());
	EXPECT_EQ(Registry.GetLastClearTicks(), 3);
	ASSERT_TRUE(Registry.GetLastUsedTicks(FString(u"kept.pak")).HasValue());
	Registry.SetLastUsed(FString(u"next.pak"), 22);
	ASSERT_TRUE(WaitForSaves(Registry, 1));
	EXPECT_FALSE(Files.FileExists(PathOf(u"__cache_registry_temp")));
}
