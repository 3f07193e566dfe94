#include "Misc/RemoteConfig.h"

#include "ConfigTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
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
} // namespace
