// FAsyncReader on memory archives: chunks in order across the ring's wrap, in blocks that never
// straddle its end, an empty archive, a failing inner archive, destruction mid-fill, its filling
// thread's name, core mask and idleness with a full ring, one parked thread filling reader after
// reader, readers filled side by side, and the mode without threads in a child process; the
// library's shutdown ending the parked threads, which sleep once they have looked for a next reader
// for a moment.
#include "CloudStorage/AsyncReader.h"

#include "ScenarioProcess.h"
#include "ThreadWakeups.h"
#include "Misc/CommandLine.h"
#include "HAL/PlatformMisc.h"
#include "Modules/ModuleManager.h"
#include "Serialization/MemoryReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
TArray<uint8> Pattern(int32 Size)
{
	TArray<uint8> Bytes;
	Bytes.SetNum(Size);
	for (int32 Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<uint8>((Index * 7 + Index / 256) & 0xFF);
	}
	return Bytes;
}

// A memory reader named like a file, that fails every read at or past FailAt.
class FNamedReader final : public FMemoryReader
{
public:
	FNamedReader(const TArray<uint8>& Bytes, int64 InFailAt = -1)
		: FMemoryReader(Bytes)
		, FailAt(InFailAt)
	{
	}
	FString GetArchiveName() const override { return FString(u"/cache/dir/slot.sav"); }
	void Serialize(void* Data, int64 Length) override
	{
		FillingThread = static_cast<uint32>(gettid());
		ReadLengths.push_back(Length);
		if (FailAt >= 0 && Tell() + Length > FailAt)
		{
			SetError();
			return;
		}
		FMemoryReader::Serialize(Data, Length);
	}

	// The last thread that read this archive.
	std::atomic<uint32> FillingThread{0};
	// Every read's length, in order; the filling thread's alone until it has let the reader go.
	std::vector<int64> ReadLengths;

private:
	int64 FailAt;
};

// Takes chunks as the read tasks do: only what GetAvailableBytes reports, yielding between turns.
std::vector<uint8> DrainInChunks(FAsyncReader& Reader, int64 Total, int64 Chunk)
{
	std::vector<uint8> Out;
	std::vector<uint8> Buffer(static_cast<SIZE_T>(Chunk));
	while (static_cast<int64>(Out.size()) < Total && !Reader.HasFailed())
	{
		const int64 Want = std::min<int64>(Chunk, Total - static_cast<int64>(Out.size()));
		if (Reader.GetAvailableBytes() < Want)
		{
			sched_yield();
			continue;
		}
		Reader.Serialize(Buffer.data(), Want);
		Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + Want);
	}
	return Out;
}

int64 ThreadRunTimeNs(uint32 ThreadId)
{
	std::ifstream Stat("/proc/self/task/" + std::to_string(ThreadId) + "/schedstat");
	int64 RunNs = -1;
	Stat >> RunNs;
	return RunNs;
}

// What the system shows of a thread: its name and its cores.
std::string ThreadName(uint32 ThreadId)
{
	std::ifstream Comm("/proc/self/task/" + std::to_string(ThreadId) + "/comm");
	std::string Name;
	std::getline(Comm, Name);
	return Name;
}

std::vector<int> ThreadCores(uint32 ThreadId)
{
	cpu_set_t Cores;
	CPU_ZERO(&Cores);
	std::vector<int> Listed;
	if (sched_getaffinity(static_cast<pid_t>(ThreadId), sizeof(Cores), &Cores) == 0)
	{
		for (int Core = 0; Core < CPU_SETSIZE; ++Core)
		{
			if (CPU_ISSET(Core, &Cores))
			{
				Listed.push_back(Core);
			}
		}
	}
	return Listed;
}

// The process's threads that carry a reader's name: every filling thread, busy or parked.
std::vector<std::string> ReaderThreadNames()
{
	std::vector<std::string> Names;
	for (const FThreadWakeups& Thread : ReadThreadWakeups())
	{
		if (Thread.Name.rfind("FAsyncReader_", 0) == 0)
		{
			Names.push_back(Thread.Name);
		}
	}
	return Names;
}

// Polls Condition for up to ten seconds.
template <typename FCondition>
bool Eventually(FCondition Condition)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!Condition())
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
} // namespace

TEST(AsyncReaderConcurrency, ChunksArriveCompleteAndInOrderAcrossWraps)
{
	const TArray<uint8> Payload = Pattern(200000);
	FNamedReader Inner(Payload);
	FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
	ASSERT_TRUE(Reader.HasThread());
	const std::vector<uint8> Read = DrainInChunks(Reader, Payload.Num(), 4096);
	EXPECT_EQ(Read, std::vector<uint8>(Payload.begin(), Payload.end()));
	EXPECT_FALSE(Reader.IsError());
}

TEST(AsyncReaderConcurrency, EmptyInnerArchiveHandsOutNothing)
{
	const TArray<uint8> Nothing;
	FNamedReader Inner(Nothing);
	FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
	EXPECT_EQ(Reader.GetAvailableBytes(), 0);
	uint8 Byte = 0xCD;
	Reader.Serialize(&Byte, 1);
	EXPECT_EQ(Byte, 0xCD);
	EXPECT_FALSE(Reader.IsError());
}

// A failed inner read counts none of its bytes, so what leaves the ring was all truly read, and the
// request that cannot be met reports the failure.
TEST(AsyncReaderConcurrency, FailedInnerReadStopsFillingAndIsReported)
{
	const TArray<uint8> Payload = Pattern(100000);
	FNamedReader Inner(Payload, 70000);
	FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
	std::vector<uint8> Read;
	std::vector<uint8> Buffer(4096 + 16, 0xCD);
	while (!Reader.HasFailed() || Reader.GetAvailableBytes() > 0)
	{
		const int64 Available = Reader.GetAvailableBytes();
		if (Available == 0)
		{
			sched_yield();
			continue;
		}
		const int64 Want = std::min<int64>(4096, Available);
		Reader.Serialize(Buffer.data(), Want);
		EXPECT_EQ(Buffer[4096], 0xCD);
		Read.insert(Read.end(), Buffer.begin(), Buffer.begin() + Want);
	}
	ASSERT_LT(Read.size(), 70000u);
	EXPECT_TRUE(std::equal(Read.begin(), Read.end(), Payload.begin()));
	uint8 Byte = 0;
	Reader.Serialize(&Byte, 1);
	EXPECT_TRUE(Reader.IsError());
}

TEST(AsyncReaderConcurrency, DestroyingWhileFillingLeavesTheInnerArchiveAlone)
{
	// Larger than the ring: the thread cannot have read it all when the reader goes.
	const TArray<uint8> Payload = Pattern(3 * FAsyncReader::RingSize);
	FNamedReader Inner(Payload);
	{
		FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
	}
	EXPECT_FALSE(Inner.IsError());
	EXPECT_LE(Inner.Tell(), Payload.Num());
	uint8 Byte = 0;
	Inner.Serialize(&Byte, 1);
	EXPECT_FALSE(Inner.IsError()) << "the inner archive stays open and usable";
}

// The thread that fills a reader carries the reader's name (cut to the system's 15 bytes) and core
// mask, and sleeps once the ring is full rather than spinning: its processor time stays flat over a
// second while nobody reads.
TEST(AsyncReaderConcurrency, ThreadIsNamedAndIdleWithAFullRing)
{
	const TArray<uint8> Payload = Pattern(3 * FAsyncReader::RingSize);
	FNamedReader Inner(Payload);
	FAsyncReader Reader(Inner, 1);
	// The thread fills a quarter of the ring at a time and stops once less than that is free.
	while (Reader.GetAvailableBytes() < 3 * (FAsyncReader::RingSize / 4))
	{
		sched_yield();
	}
	const uint32 ThreadId = Inner.FillingThread.load();
	ASSERT_NE(ThreadId, 0u);
	EXPECT_EQ(ThreadName(ThreadId), "FAsyncReader_sl");
	EXPECT_EQ(ThreadCores(ThreadId), std::vector<int>{0});
	const int64 Before = ThreadRunTimeNs(ThreadId);
	ASSERT_GE(Before, 0);
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const int64 After = ThreadRunTimeNs(ThreadId);
	// A thread that polled would have run for most of the second.
	EXPECT_LT(After - Before, 50 * 1000 * 1000);
	EXPECT_EQ(DrainInChunks(Reader, Payload.Num(), 4096), std::vector<uint8>(Payload.begin(), Payload.end()));
}

// The thread reads a quarter of the ring at a time, each quarter in one piece: its blocks never
// straddle the ring's end, so the decrypting archive behind it always sees a whole block (which it
// decrypts where it lands), whatever the chunks the ticking side takes. The bytes still arrive in
// order across every wrap.
TEST(AsyncReaderConcurrency, BlocksNeverStraddleTheRingsEnd)
{
	const int64 Quarter = FAsyncReader::RingSize / 4;
	const TArray<uint8> Payload = Pattern(3 * FAsyncReader::RingSize + 12345);
	for (const int64 Chunk : {int64{4096}, int64{65535}, int64{100000}})
	{
		SCOPED_TRACE(Chunk);
		FNamedReader Inner(Payload);
		FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
		EXPECT_EQ(DrainInChunks(Reader, Payload.Num(), Chunk), std::vector<uint8>(Payload.begin(), Payload.end()));
		Reader.StopAndWait();
		ASSERT_EQ(Inner.ReadLengths.size(), static_cast<SIZE_T>(Payload.Num() / Quarter + 1));
		for (SIZE_T Index = 0; Index + 1 < Inner.ReadLengths.size(); ++Index)
		{
			EXPECT_EQ(Inner.ReadLengths[Index], Quarter) << "read " << Index;
		}
		EXPECT_EQ(Inner.ReadLengths.back(), Payload.Num() % Quarter);
	}
}

// A payload of the ring's size fits whole: the thread reads all of it before the ticking side takes
// anything, rather than waiting for it to make room for the last byte.
TEST(AsyncReaderConcurrency, APayloadOfTheRingsSizeIsReadWithoutWaitingForTheTickingSide)
{
	const TArray<uint8> Payload = Pattern(FAsyncReader::RingSize);
	FNamedReader Inner(Payload);
	FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
	EXPECT_TRUE(Eventually([&] { return Reader.GetAvailableBytes() == Payload.Num(); }))
		<< "buffered " << Reader.GetAvailableBytes() << " of " << Payload.Num();
	EXPECT_EQ(DrainInChunks(Reader, Payload.Num(), 65535), std::vector<uint8>(Payload.begin(), Payload.end()));
}

// Readers made one after another are filled by the same parked thread, under each one's name and
// mask; each hands out its payload complete and in order, a failure stays reported, and the read
// after a failed one is sound.
TEST(AsyncReaderConcurrency, OneThreadFillsReaderAfterReader)
{
	struct FCase
	{
		const char* Name;
		int32 Size;
		int64 FailAt;
		bool bStopEarly;
	};
	const FCase Cases[] = {
		{"a small payload", 200000, -1, false},
		{"a payload past the ring", FAsyncReader::RingSize + 300000, -1, false},
		{"a read that fails", 200000, 70000, false},
		{"the next read after a failure", 200000, -1, false},
		{"a reader destroyed while its thread fills", 3 * FAsyncReader::RingSize, -1, true},
		{"the next read after that", 300000, -1, false},
	};
	const std::vector<int> AllCores = ThreadCores(static_cast<uint32>(gettid()));
	uint32 FirstThread = 0;
	for (SIZE_T Index = 0; Index < std::size(Cases); ++Index)
	{
		const FCase& Case = Cases[Index];
		SCOPED_TRACE(Case.Name);
		const TArray<uint8> Payload = Pattern(Case.Size);
		FNamedReader Inner(Payload, Case.FailAt);
		// Every other reader runs on the first core only: the thread takes each reader's mask.
		const uint64 Mask = Index % 2 == 0 ? 1 : GetDefaultThreadAffinityMask();
		std::unique_ptr<FAsyncReader> Reader = std::make_unique<FAsyncReader>(Inner, Mask);
		ASSERT_TRUE(Reader->HasThread());
		ASSERT_TRUE(Eventually([&] { return Inner.FillingThread.load() != 0; }));
		const uint32 Thread = Inner.FillingThread.load();
		FirstThread = FirstThread == 0 ? Thread : FirstThread;
		EXPECT_EQ(Thread, FirstThread) << "a new thread for reader " << Index;
		EXPECT_EQ(ThreadCores(Thread), Mask == 1 ? std::vector<int>{0} : AllCores);
		if (Case.bStopEarly)
		{
			Reader.reset();
			EXPECT_FALSE(Inner.IsError());
			continue;
		}
		if (Case.FailAt >= 0)
		{
			ASSERT_TRUE(Eventually([&] { return Reader->HasFailed(); }));
			EXPECT_LT(Reader->GetAvailableBytes(), Case.FailAt);
			std::vector<uint8> Ready(static_cast<SIZE_T>(Reader->GetAvailableBytes()));
			Reader->Serialize(Ready.data(), static_cast<int64>(Ready.size()));
			EXPECT_FALSE(Reader->IsError());
			EXPECT_TRUE(std::equal(Ready.begin(), Ready.end(), Payload.begin()));
			uint8 Byte = 0;
			Reader->Serialize(&Byte, 1);
			EXPECT_TRUE(Reader->IsError());
			continue;
		}
		EXPECT_EQ(DrainInChunks(*Reader, Case.Size, 65535), std::vector<uint8>(Payload.begin(), Payload.end()));
		EXPECT_FALSE(Reader->IsError());
		Reader->StopAndWait();
		EXPECT_EQ(Reader->GetAvailableBytes(), 0);
	}
}

// A thread that has let its reader go looks for the next one only briefly: a reader made at once is
// filled by it, and once nobody makes one it sleeps, its processor time flat while nothing is read.
TEST(AsyncReaderConcurrency, AParkedThreadLingersBrieflyThenSleeps)
{
	const TArray<uint8> Payload = Pattern(200000);
	const std::vector<uint8> Expected(Payload.begin(), Payload.end());
	uint32 Thread = 0;
	for (int32 Read = 0; Read < 3; ++Read)
	{
		SCOPED_TRACE(Read);
		FNamedReader Inner(Payload);
		FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
		EXPECT_EQ(DrainInChunks(Reader, Payload.Num(), 65535), Expected);
		Reader.StopAndWait();
		Thread = Thread == 0 ? Inner.FillingThread.load() : Thread;
		EXPECT_EQ(Inner.FillingThread.load(), Thread) << "the next reader, made at once, is filled by the lingering thread";
	}
	ASSERT_NE(Thread, 0u);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	const int64 Before = ThreadRunTimeNs(Thread);
	ASSERT_GE(Before, 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	// A thread that kept looking would have run for most of the half second.
	EXPECT_LT(ThreadRunTimeNs(Thread) - Before, 25 * 1000 * 1000);
}

// Readers alive at once each get a thread of their own, and neither waits for the other.
TEST(AsyncReaderConcurrency, ReadersAliveAtOnceAreFilledSideBySide)
{
	const TArray<uint8> First = Pattern(3 * FAsyncReader::RingSize);
	const TArray<uint8> Second = Pattern(2 * FAsyncReader::RingSize + 12345);
	FNamedReader FirstInner(First);
	FNamedReader SecondInner(Second);
	FAsyncReader FirstReader(FirstInner, GetDefaultThreadAffinityMask());
	FAsyncReader SecondReader(SecondInner, GetDefaultThreadAffinityMask());
	// The first reader's ring fills while nobody reads it: its thread must not hold up the second.
	EXPECT_EQ(DrainInChunks(SecondReader, Second.Num(), 65535), std::vector<uint8>(Second.begin(), Second.end()));
	EXPECT_NE(FirstInner.FillingThread.load(), SecondInner.FillingThread.load());
	EXPECT_EQ(DrainInChunks(FirstReader, First.Num(), 4096), std::vector<uint8>(First.begin(), First.end()));
}

// The library's shutdown (that of the module its first thread loads) ends every parked thread,
// also that of a reader still alive with bytes to hand out; a reader made afterwards starts a
// thread again, which the next shutdown ends in turn.
TEST(AsyncReaderConcurrency, ShutdownEndsTheParkedThreadsAndLaterReadersStartAgain)
{
	const TArray<uint8> Payload = Pattern(200000);
	const std::vector<uint8> Expected(Payload.begin(), Payload.end());
	for (int32 Life = 0; Life < 2; ++Life)
	{
		SCOPED_TRACE(Life);
		FNamedReader KeptInner(Payload);
		FNamedReader ReadInner(Payload);
		std::unique_ptr<FAsyncReader> Kept = std::make_unique<FAsyncReader>(KeptInner, GetDefaultThreadAffinityMask());
		std::unique_ptr<FAsyncReader> Read = std::make_unique<FAsyncReader>(ReadInner, GetDefaultThreadAffinityMask());
		ASSERT_TRUE(Kept->HasThread());
		ASSERT_TRUE(Read->HasThread());
		EXPECT_EQ(DrainInChunks(*Read, Payload.Num(), 65535), Expected);
		Read.reset();
		// The whole payload fits the ring: the thread reads it all, then lets the reader go.
		ASSERT_TRUE(Eventually([&] { return Kept->GetAvailableBytes() == Payload.Num(); }));
		Kept->StopAndWait();
		EXPECT_FALSE(ReaderThreadNames().empty());

		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("CacheReaderThreads"));
		EXPECT_EQ(ReaderThreadNames(), std::vector<std::string>{});
		// What the kept reader holds is still handed out after its thread ended.
		EXPECT_EQ(DrainInChunks(*Kept, Payload.Num(), 65535), Expected);
		Kept.reset();
	}
}

// "nothreading" is read once per process, so the mode without threads runs in a child.
TEST(AsyncReaderTest, WithoutThreadsEachRequestFillsFirst)
{
	EXPECT_SCENARIO([] {
		FProcessCommandLine::Set(u"-nothreading");
		const TArray<uint8> Payload = Pattern(200000);
		FNamedReader Inner(Payload);
		FAsyncReader Reader(Inner, GetDefaultThreadAffinityMask());
		EXPECT_FALSE(Reader.HasThread());
		EXPECT_EQ(Reader.GetAvailableBytes(), 200000);
		EXPECT_EQ(Inner.Tell(), 0) << "nothing is read before the first request";
		std::vector<uint8> Read = DrainInChunks(Reader, 100000, 4096);
		// A request larger than the ring is served too.
		std::vector<uint8> Rest(100000);
		Reader.Serialize(Rest.data(), 100000);
		Read.insert(Read.end(), Rest.begin(), Rest.end());
		EXPECT_EQ(Read, std::vector<uint8>(Payload.begin(), Payload.end()));
		EXPECT_EQ(Reader.GetAvailableBytes(), 0);

		FNamedReader Failing(Payload, 1000);
		FAsyncReader FailingReader(Failing, GetDefaultThreadAffinityMask());
		std::vector<uint8> Buffer(4096);
		FailingReader.Serialize(Buffer.data(), 4096);
		EXPECT_TRUE(FailingReader.IsError());
		EXPECT_TRUE(FailingReader.HasFailed());
	});
}
