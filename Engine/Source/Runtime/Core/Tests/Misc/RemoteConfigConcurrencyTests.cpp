#include "Misc/RemoteConfig.h"

#include "CapturedLogLines.h"
#include "ConfigTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// The remote file is a named pipe: the read blocks in open() until the test opens the writing
// end, so the read is still running while the configuration thread waits for it.
TEST(RemoteConfigConcurrency, WithoutATimeoutAnUnfinishedReadFailsAtOnce)
{
	ResetRemoteConfigForTests();
	ConfigTest::FScopedConfig Scope;
	// No configuration at all: "Timeout" stays negative, and processing the record loads no files
	// while the reader thread uses the file layer.
	ASSERT_EQ(GConfig, nullptr);
	const std::string Pipe = Scope.Disk.Documents("Remote/Slow.ini");
	WriteWholeFile(Pipe, "");
	std::filesystem::remove(Pipe);
	ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);

	FRemoteConfigRecord& Record = AddRemoteConfigRecord(u"Slow.ini", u"Slow");
	const FRemoteConfigRecord Copy = Record;
	std::atomic<bool> bReaderReturned{false};
	std::thread Reader([&]
	{
		StartRemoteConfigIO(u"Slow.ini", u"../../../Remote/Slow.ini", Copy, nullptr, true);
		bReaderReturned = true;
	});
	while (IsRemoteConfigIODone(u"Slow.ini") && !bReaderReturned)
	{
		std::this_thread::yield();
	}
	if (bReaderReturned)
	{
		Reader.join();
		FAIL() << "the read of a pipe without a writer finished at once";
	}
	WaitForRemoteConfig(u"Slow.ini");
	EXPECT_TRUE(Record.bFailed);
	EXPECT_TRUE(Record.bWasProcessed);
	EXPECT_FALSE(IsRemoteConfigIODone(u"Slow.ini"));

	// Opening the writing end lets the reader's open return; closing it gives the reader its end of
	// file (nothing is written: the reader may close its end before a write would arrive).
	const int Writer = open(Pipe.c_str(), O_WRONLY);
	ASSERT_GE(Writer, 0);
	close(Writer);
	Reader.join();
	EXPECT_TRUE(IsRemoteConfigIODone(u"Slow.ini"));
	EXPECT_TRUE(IsRemoteConfigUnavailable(u"Slow.ini"));
	ResetRemoteConfigForTests();
}

// "Timeout" of [RemoteConfiguration] bounds how long the configuration thread polls for a read
// another thread still runs; while it is negative (unset) the thread does not wait. The settings
// can come from the backend's document. A value that is not a number, infinity or 1e308 never
// ran out, and the thread polled for as long as the read took: here a named pipe whose writer comes
// after 3 s, in the field a read that may never end. Such a value, or one past a minute, is refused
// with a warning naming the key and the thread does not wait.
TEST(RemoteConfigConcurrency, TheWaitForAnUnfinishedReadIsBoundedWhateverTheTimeoutSays)
{
	struct FCase
	{
		const char16_t* Value;
		double MinSeconds;
		bool bRefused;
	};
	const FCase Cases[] = {
		{u"0.5", 0.4, false},
		{u"0", 0.0, false},
		{u"-1", 0.0, false},
		{u"nan", 0.0, true},
		{u"inf", 0.0, true},
		{u"1e308", 0.0, true},
		{u"61", 0.0, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(ConfigTest::Narrow(Case.Value));
		ResetRemoteConfigForTests();
		ConfigTest::FScopedConfig Scope;
		GConfig = new FConfigCache();
		GSdkIniName = u"SDK.ini";
		GConfig->Add(GSdkIniName).ProcessInputText(
			FString(u"[RemoteConfiguration]\nIniToLoad=Game\nConfigPathPrefix=../../../Remote\nConfigPathSuffix=S\nTimeout=") + Case.Value + u"\n");
		FCapturedLogLines Log;
		// Processing a record whose settings start the read of Game.ini (missing: it fails at once)
		// reads the time-out.
		AddRemoteConfigRecord(u"Seed.ini", u"Game");
		WaitForRemoteConfig(u"Seed.ini");
		EXPECT_EQ(Log.HasLineContaining("Timeout"), Case.bRefused) << Log.Text();
		// Without configuration, processing the slow record loads no files while the reader uses the
		// file layer.
		FConfigCache* const Config = GConfig;
		GConfig = nullptr;

		const std::string Pipe = Scope.Disk.Documents("Remote/Slow.ini");
		WriteWholeFile(Pipe, "");
		std::filesystem::remove(Pipe);
		ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
		FRemoteConfigRecord& Record = AddRemoteConfigRecord(u"Slow.ini", u"Slow");
		const FRemoteConfigRecord Copy = Record;
		std::atomic<bool> bReaderReturned{false};
		std::thread Reader([&] {
			StartRemoteConfigIO(u"Slow.ini", u"../../../Remote/Slow.ini", Copy, nullptr, true);
			bReaderReturned = true;
		});
		// The writer end opens once the wait is over, or after 3 s: either ends the read.
		std::atomic<bool> bWaitOver{false};
		std::thread Writer([&] {
			const auto Latest = std::chrono::steady_clock::now() + std::chrono::seconds(3);
			while (!bWaitOver && std::chrono::steady_clock::now() < Latest)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			while (!bReaderReturned)
			{
				const int Descriptor = open(Pipe.c_str(), O_WRONLY | O_NONBLOCK);
				if (Descriptor >= 0)
				{
					close(Descriptor);
					return;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		});
		while (IsRemoteConfigIODone(u"Slow.ini") && !bReaderReturned)
		{
			std::this_thread::yield();
		}
		const auto Start = std::chrono::steady_clock::now();
		WaitForRemoteConfig(u"Slow.ini");
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
		bWaitOver = true;
		EXPECT_GE(Seconds, Case.MinSeconds);
		EXPECT_LT(Seconds, 2.0);
		EXPECT_TRUE(Record.bFailed);
		Writer.join();
		Reader.join();
		GConfig = Config;
		ResetRemoteConfigForTests();
	}
}
} // namespace
