#include "HAL/PlatformProcess.h"
#include "Logging/OutputDeviceHub.h"
#include "RecordingOutputDevice.h"
#include "TrackingAllocator.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using FTexts = std::vector<std::u16string>;


// A hub of its own per test, made on the test's thread, which is therefore its master thread.
class OutputDeviceHubTest : public ::testing::Test
{
protected:
	std::unique_ptr<FOutputDeviceHub> Hub = std::make_unique<FOutputDeviceHub>();
	FRecordingOutputDevice Master;
	FRecordingOutputDevice AnyThread{true};

	void LogOnWorker(const std::vector<std::u16string>& Texts)
	{
		std::thread Worker([&] {
			for (const std::u16string& Text : Texts)
			{
				Hub->Serialize(Text.c_str(), EVerbosity::Warning, FInternedName::FromAnsi("LogWorker"));
			}
		});
		Worker.join();
	}
};
} // namespace

TEST_F(OutputDeviceHubTest, WorkerLineReachesMasterDevicesOnlyWhenFlushed)
{
	Hub->AddOutputDevice(&Master);
	LogOnWorker({u"from worker"});
	EXPECT_TRUE(Master.Lines().empty());

	Hub->FlushThreadedLogs();
	const std::vector<FRecordingOutputDevice::FLine> Lines = Master.Lines();
	ASSERT_EQ(Lines.size(), 1u);
	EXPECT_EQ(Lines[0].Text, u"from worker");
	EXPECT_EQ(Lines[0].Verbosity, EVerbosity::Warning);
	EXPECT_EQ(Lines[0].Category, FInternedName::FromAnsi("LogWorker"));
	EXPECT_GE(Lines[0].Time, 0.0);
	EXPECT_EQ(Lines[0].ThreadId, FPlatformProcess::GetCurrentThreadId());

	Hub->FlushThreadedLogs();
	EXPECT_EQ(Master.Lines().size(), 1u);
}

TEST_F(OutputDeviceHubTest, BufferedLinesPrecedeNewerMasterLines)
{
	Hub->AddOutputDevice(&Master);
	LogOnWorker({u"w1", u"w2"});
	Hub->Serialize(u"m1", EVerbosity::Log, FInternedName());
	EXPECT_EQ(Master.Texts(), (FTexts{u"w1", u"w2", u"m1"}));
}

TEST_F(OutputDeviceHubTest, AnyThreadDevicesGetEachLineAtOnceOnTheWritingThread)
{
	Hub->AddOutputDevice(&Master);
	Hub->AddOutputDevice(&AnyThread);
	std::atomic<uint32> WorkerId{0};
	std::thread Worker([&] {
		WorkerId = FPlatformProcess::GetCurrentThreadId();
		Hub->Serialize(u"worker line", EVerbosity::Log, FInternedName());
	});
	Worker.join();
	ASSERT_EQ(AnyThread.Lines().size(), 1u);
	EXPECT_EQ(AnyThread.Lines()[0].ThreadId, WorkerId.load());
	EXPECT_TRUE(Master.Lines().empty());

	Hub->FlushThreadedLogs();
	EXPECT_EQ(Master.Texts(), FTexts{u"worker line"});
	EXPECT_EQ(AnyThread.Texts(), FTexts{u"worker line"});
}

TEST_F(OutputDeviceHubTest, LinesWaitWhileNoDeviceExistsAndAreDroppedWhenOnlyAnyThreadDevicesHadThem)
{
	Hub->Serialize(u"before any device", EVerbosity::Log, FInternedName());
	Hub->FlushThreadedLogs();
	Hub->AddOutputDevice(&Master);
	Hub->FlushThreadedLogs();
	EXPECT_EQ(Master.Texts(), FTexts{u"before any device"});

	Hub->RemoveOutputDevice(&Master);
	Hub->AddOutputDevice(&AnyThread);
	Hub->Serialize(u"seen by the any-thread device", EVerbosity::Log, FInternedName());
	Hub->FlushThreadedLogs();
	Hub->AddOutputDevice(&Master);
	Hub->FlushThreadedLogs();
	EXPECT_EQ(Master.Texts(), FTexts{u"before any device"});
	EXPECT_EQ(AnyThread.Texts(), FTexts{u"seen by the any-thread device"});
}

TEST_F(OutputDeviceHubTest, ForceFlushDeliversOnlyToDevicesThatAcceptIt)
{
	FRecordingOutputDevice Accepting(false, true);
	Hub->AddOutputDevice(&Master);
	Hub->AddOutputDevice(&Accepting);
	Hub->AddOutputDevice(&AnyThread);
	LogOnWorker({u"buffered"});

	Hub->ForceFlush();
	EXPECT_EQ(Accepting.Texts(), FTexts{u"buffered"});
	EXPECT_TRUE(Master.Lines().empty());
	EXPECT_EQ(Accepting.Flushes(), 1);
	EXPECT_EQ(Master.Flushes(), 0);
	EXPECT_EQ(AnyThread.Flushes(), 1);
}

TEST_F(OutputDeviceHubTest, FlushReachesMasterDevicesOnlyOnTheMasterThread)
{
	Hub->AddOutputDevice(&Master);
	Hub->AddOutputDevice(&AnyThread);
	LogOnWorker({u"buffered"});

	std::thread Other([&] { Hub->Flush(); });
	Other.join();
	EXPECT_EQ(Master.Flushes(), 0);
	EXPECT_TRUE(Master.Lines().empty());
	EXPECT_EQ(AnyThread.Flushes(), 1);

	Hub->Flush();
	EXPECT_EQ(Master.Flushes(), 1);
	EXPECT_EQ(Master.Texts(), FTexts{u"buffered"});
	EXPECT_EQ(AnyThread.Flushes(), 2);
}

TEST_F(OutputDeviceHubTest, DevicesAreRegisteredOnceAndRemovingAStrangerDoesNothing)
{
	FRecordingOutputDevice Stranger;
	Hub->AddOutputDevice(&Master);
	Hub->AddOutputDevice(&Master);
	Hub->AddOutputDevice(nullptr);
	Hub->RemoveOutputDevice(&Stranger);
	Hub->Serialize(u"once", EVerbosity::Log, FInternedName());
	EXPECT_EQ(Master.Texts(), FTexts{u"once"});

	Hub->RemoveOutputDevice(&Master);
	Hub->Serialize(u"after removal", EVerbosity::Log, FInternedName());
	Hub->FlushThreadedLogs();
	EXPECT_EQ(Master.Texts(), FTexts{u"once"});
}

// Texts that overflow the room left in the current ring buffer take blocks of their own; every
// text must arrive whole whichever way it was stored, across several deliveries.
TEST_F(OutputDeviceHubTest, BufferedTextsArriveWholeWhetherInTheRingOrInTheirOwnBlock)
{
	Hub->AddOutputDevice(&Master);
	FTexts Expected;
	for (int Round = 0; Round < 6; ++Round)
	{
		FTexts Texts;
		for (int Index = 0; Index < 7; ++Index)
		{
			const int Length = (Index * 977 + Round * 131) % (FOutputDeviceHub::RingBufferUnits + 200);
			Texts.push_back(std::u16string(static_cast<size_t>(Length), static_cast<char16_t>(u'a' + Index)) +
				ToUtf16(std::to_string(Round)));
		}
		LogOnWorker(Texts);
		Hub->FlushThreadedLogs();
		Expected.insert(Expected.end(), Texts.begin(), Texts.end());
	}
	EXPECT_EQ(Master.Texts(), Expected);
}

TEST_F(OutputDeviceHubTest, BacklogReplaysEveryLineInOrderUntilDisabled)
{
	Hub->EnableBacklog(true);
	Hub->Serialize(u"first", EVerbosity::Error, FInternedName::FromAnsi("LogBacklog"));
	LogOnWorker({u"second"});

	FRecordingOutputDevice Late;
	Hub->ReplayBacklog(Late);
	ASSERT_EQ(Late.Texts(), (FTexts{u"first", u"second"}));
	EXPECT_EQ(Late.Lines()[0].Verbosity, EVerbosity::Error);
	EXPECT_EQ(Late.Lines()[0].Category, FInternedName::FromAnsi("LogBacklog"));

	Hub->EnableBacklog(false);
	FRecordingOutputDevice AfterDisable;
	Hub->ReplayBacklog(AfterDisable);
	EXPECT_TRUE(AfterDisable.Lines().empty());
}

TEST_F(OutputDeviceHubTest, TearDownDeliversFlushesAndForgetsEveryDevice)
{
	FRecordingOutputDevice Accepting(false, true);
	Hub->AddOutputDevice(&Master);
	Hub->AddOutputDevice(&Accepting);
	Hub->AddOutputDevice(&AnyThread);
	LogOnWorker({u"pending"});

	Hub->TearDown();
	// The delivery at teardown is not forced: only the device that accepts it gets the line.
	EXPECT_EQ(Accepting.Texts(), FTexts{u"pending"});
	EXPECT_TRUE(Master.Lines().empty());
	EXPECT_EQ(Accepting.Flushes(), 1);
	EXPECT_EQ(Master.Flushes(), 0);
	EXPECT_EQ(AnyThread.Flushes(), 1);
	EXPECT_EQ(Master.TearDowns(), 1);
	EXPECT_EQ(Accepting.TearDowns(), 1);
	EXPECT_EQ(AnyThread.TearDowns(), 1);

	Hub->Serialize(u"after teardown", EVerbosity::Log, FInternedName());
	Hub->FlushThreadedLogs();
	EXPECT_EQ(AnyThread.Texts(), FTexts{u"pending"});
}

TEST_F(OutputDeviceHubTest, AnotherThreadCanBecomeMaster)
{
	Hub->AddOutputDevice(&Master);
	uint32 NewMaster = 0;
	std::thread Worker([&] {
		NewMaster = FPlatformProcess::GetCurrentThreadId();
		Hub->MakeCallingThreadMaster();
		Hub->Serialize(u"direct", EVerbosity::Log, FInternedName());
	});
	Worker.join();
	ASSERT_EQ(Master.Texts(), FTexts{u"direct"});
	EXPECT_EQ(Master.Lines()[0].ThreadId, NewMaster);

	Hub->Serialize(u"now buffered", EVerbosity::Log, FInternedName());
	EXPECT_EQ(Master.Lines().size(), 1u);
}

// Several threads buffer lines while two others deliver at the same time: every line must arrive
// exactly once and whole, though deliveries overlap and the ring wraps around its buffers.
TEST(OutputDeviceHubConcurrency, NoLineIsLostOrCorruptedWhileOthersDeliver)
{
	FOutputDeviceHub Hub;
	FRecordingOutputDevice Master;
	Hub.AddOutputDevice(&Master);

	constexpr int NumWriters = 6;
	constexpr int LinesPerWriter = 1500;
	std::atomic<int> WritersLeft{NumWriters};
	std::vector<std::thread> Threads;
	for (int Writer = 0; Writer < NumWriters; ++Writer)
	{
		Threads.emplace_back([&, Writer] {
			for (int Index = 0; Index < LinesPerWriter; ++Index)
			{
				const std::string Head = std::to_string(Writer) + ":" + std::to_string(Index) + ":";
				const std::u16string Text = ToUtf16(Head) + std::u16string(static_cast<size_t>((Index * 37) % 700), u'x');
				Hub.Serialize(Text.c_str(), EVerbosity::Log, FInternedName());
			}
			--WritersLeft;
		});
	}
	for (int Flusher = 0; Flusher < 2; ++Flusher)
	{
		Threads.emplace_back([&] {
			while (WritersLeft.load() > 0)
			{
				Hub.FlushThreadedLogs();
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	Hub.FlushThreadedLogs();

	std::map<std::u16string, int> Seen;
	for (const std::u16string& Text : Master.Texts())
	{
		++Seen[Text];
	}
	// Each written line must have arrived exactly once; whatever else arrived is a corrupted text.
	int Missing = 0;
	int Repeated = 0;
	for (int Writer = 0; Writer < NumWriters; ++Writer)
	{
		for (int Index = 0; Index < LinesPerWriter; ++Index)
		{
			const std::string Head = std::to_string(Writer) + ":" + std::to_string(Index) + ":";
			const std::u16string Text = ToUtf16(Head) + std::u16string(static_cast<size_t>((Index * 37) % 700), u'x');
			const auto Found = Seen.find(Text);
			if (Found == Seen.end())
			{
				if (Missing++ < 5)
				{
					ADD_FAILURE() << "missing line " << Head;
				}
			}
			else
			{
				Repeated += Found->second > 1 ? 1 : 0;
				Seen.erase(Found);
			}
		}
	}
	EXPECT_EQ(Missing, 0);
	EXPECT_EQ(Repeated, 0);
	EXPECT_TRUE(Seen.empty());
	for (const auto& [Text, Count] : Seen)
	{
		ADD_FAILURE() << "unexpected text of " << Text.size() << " units starting "
					  << std::string(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(Text.size(), 24)));
	}
}

// With a single deliverer, lines of one writer keep their order.
TEST(OutputDeviceHubConcurrency, LinesOfOneThreadKeepTheirOrder)
{
	FOutputDeviceHub Hub;
	FRecordingOutputDevice Master;
	Hub.AddOutputDevice(&Master);
	std::atomic<bool> bDone{false};
	std::thread Writer([&] {
		for (int Index = 0; Index < 3000; ++Index)
		{
			Hub.Serialize(ToUtf16(std::to_string(Index)).c_str(), EVerbosity::Log, FInternedName());
		}
		bDone = true;
	});
	while (!bDone.load())
	{
		Hub.FlushThreadedLogs();
	}
	Writer.join();
	Hub.FlushThreadedLogs();
	const FTexts Texts = Master.Texts();
	ASSERT_EQ(Texts.size(), 3000u);
	for (int Index = 0; Index < 3000; ++Index)
	{
		ASSERT_EQ(Texts[static_cast<size_t>(Index)], ToUtf16(std::to_string(Index)));
	}
}

// Devices added and removed while other threads dispatch without pause: a removed device is never
// called after RemoveOutputDevice returns, and the changes are not starved by the steady logging.
TEST(OutputDeviceHubConcurrency, RemovedDeviceIsNotCalledAfterRemovalReturns)
{
	struct FCheckedDevice : FOutputDevice
	{
		std::atomic<bool> bRemoved{false};
		std::atomic<int> CallsAfterRemoval{0};
		void Serialize(const TCHAR*, EVerbosity, FInternedName) override
		{
			if (bRemoved.load())
			{
				++CallsAfterRemoval;
			}
		}
		bool AcceptsAnyThread() const override { return true; }
	};
	FOutputDeviceHub Hub;
	std::atomic<bool> bStop{false};
	std::vector<std::thread> Writers;
	for (int Index = 0; Index < 4; ++Index)
	{
		Writers.emplace_back([&] {
			while (!bStop.load())
			{
				Hub.Serialize(u"line", EVerbosity::Log, FInternedName());
			}
		});
	}
	for (int Round = 0; Round < 100; ++Round)
	{
		FCheckedDevice Device;
		Hub.AddOutputDevice(&Device);
		// Drops what was buffered: only any-thread devices exist, and they had every line.
		Hub.FlushThreadedLogs();
		Hub.RemoveOutputDevice(&Device);
		Device.bRemoved = true;
		FPlatformProcess::Sleep(0.0f);
		EXPECT_EQ(Device.CallsAfterRemoval.load(), 0);
	}
	bStop = true;
	for (std::thread& Writer : Writers)
	{
		Writer.join();
	}
}

// Teardown waits for running dispatches, and a dispatch with the backlog on waits for the backlog
// lock: teardown must not hold that lock while it waits.
TEST(OutputDeviceHubConcurrency, TearDownWhileOthersLogWithTheBacklogOnFinishes)
{
	for (int Round = 0; Round < 20; ++Round)
	{
		FOutputDeviceHub Hub;
		FRecordingOutputDevice AnyThread(true);
		Hub.AddOutputDevice(&AnyThread);
		Hub.EnableBacklog(true);
		std::vector<std::thread> Writers;
		for (int Index = 0; Index < 4; ++Index)
		{
			Writers.emplace_back([&Hub] {
				for (int Line = 0; Line < 300; ++Line)
				{
					Hub.Serialize(u"line", EVerbosity::Log, FInternedName());
				}
			});
		}
		Hub.TearDown();
		for (std::thread& Writer : Writers)
		{
			Writer.join();
		}
		EXPECT_EQ(AnyThread.TearDowns(), 1);
	}
}

// A master thread that stops delivering for a long while (a game that stops ticking) while other
// threads log a lot. Live bytes of the tracking allocator are taken once the writers have written
// twice as much as the hub keeps, and again after as much once more: the second half may not add
// to what waits. When the master thread delivers again it gets the lines that waited, oldest first,
// then one line saying how many were dropped.
struct FWaitingLinesCase
{
	const char* Name;
	int32 LineUnits;
	// The lines kept of those written.
	int32 Kept;
};

const FWaitingLinesCase WaitingLinesCases[] = {
	{"ShortLinesUpToTheLineLimit", 60, FOutputDeviceHub::MaxBufferedLines},
	{"LongLinesUpToTheTextLimit", 256 * 1024 - 1, FOutputDeviceHub::MaxBufferedUnits / (256 * 1024)},
};

TEST(OutputDeviceHubConcurrency, LinesWaitingForTheMasterThreadAreBoundedAndTheDroppedOnesCounted)
{
	FTrackingAllocator::Install();
	const FInternedName Category = FInternedName::FromAnsi("LogWorker");
	for (const FWaitingLinesCase& Case : WaitingLinesCases)
	{
		SCOPED_TRACE(Case.Name);
		FOutputDeviceHub Hub;
		FRecordingOutputDevice Master;
		Hub.AddOutputDevice(&Master);
		constexpr int NumWriters = 4;
		const int LinesPerWriter = Case.Kept * 2 / NumWriters;
		const auto WriteAll = [&](int Phase)
		{
			std::vector<std::thread> Writers;
			for (int Writer = 0; Writer < NumWriters; ++Writer)
			{
				Writers.emplace_back(
					[&, Writer]
					{
						std::u16string Text = ToUtf16(std::to_string(Phase) + ":" + std::to_string(Writer) + ":");
						const size_t Head = Text.size();
						Text.resize(static_cast<size_t>(Case.LineUnits), u'x');
						for (int Index = 0; Index < LinesPerWriter; ++Index)
						{
							const std::u16string Number = ToUtf16(std::to_string(Index));
							std::copy(Number.begin(), Number.end(), Text.begin() + static_cast<std::ptrdiff_t>(Head));
							Hub.Serialize(Text.c_str(), EVerbosity::Log, Category);
						}
					});
			}
			for (std::thread& Writer : Writers)
			{
				Writer.join();
			}
		};
		WriteAll(0);
		const uint64 Filled = FTrackingAllocator::NumLiveBytes();
		WriteAll(1);
		const uint64 Grown = FTrackingAllocator::NumLiveBytes() - Filled;
		EXPECT_LT(Grown, 64u * 1024u) << "the lines waiting grew by " << Grown << " bytes past the limit";

		Hub.FlushThreadedLogs();
		const std::vector<FRecordingOutputDevice::FLine> Lines = Master.Lines();
		ASSERT_EQ(Lines.size(), static_cast<size_t>(Case.Kept) + 1);
		for (size_t Index = 0; Index + 1 < Lines.size(); ++Index)
		{
			EXPECT_EQ(Lines[Index].Text[0], u'0') << "a line of the second half was kept, or the first half lost one";
		}
		const int Dropped = NumWriters * LinesPerWriter * 2 - Case.Kept;
		const FRecordingOutputDevice::FLine& Notice = Lines.back();
		EXPECT_EQ(Notice.Text, ToUtf16(std::to_string(Dropped) + " log lines of other threads were dropped: at most " +
								   std::to_string(FOutputDeviceHub::MaxBufferedLines) + " lines of " +
								   std::to_string(FOutputDeviceHub::MaxBufferedUnits) + " UTF-16 units in all wait for delivery"));
		EXPECT_EQ(Notice.Verbosity, EVerbosity::Warning);
		EXPECT_EQ(Notice.Category, FInternedName::FromAnsi("LogOutputDevice"));

		// The count starts afresh: a delivery with nothing waiting says nothing, and lines wait again.
		Hub.FlushThreadedLogs();
		std::thread([&] { Hub.Serialize(u"again", EVerbosity::Log, Category); }).join();
		Hub.FlushThreadedLogs();
		EXPECT_EQ(Master.Texts().size(), Lines.size() + 1);
		EXPECT_EQ(Master.Texts().back(), u"again");
		Hub.RemoveOutputDevice(&Master);
	}
}
