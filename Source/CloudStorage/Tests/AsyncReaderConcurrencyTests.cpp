// FAsyncReader on memory archives: chunks in order across the ring's wrap, an empty archive, a
// failing inner archive, destruction mid-fill, its thread's name and core mask, its idleness with
// a full ring, and the mode without threads in a child process.
#include "CloudStorage/AsyncReader.h"

#include "Delegates/SingleDelegate.h"
#include "HAL/RunnableThread.h"
#include "HAL/ThreadRegistry.h"
#include "ScenarioProcess.h"
#include "Misc/CommandLine.h"
#include "HAL/PlatformMisc.h"
#include "Serialization/MemoryReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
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
		if (FailAt >= 0 && Tell() + Length > FailAt)
		{
			SetError();
			return;
		}
		FMemoryReader::Serialize(Data, Length);
	}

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

struct FStartedThread
{
	std::string Name;
	uint64 Mask = 0;
	uint32 Id = 0;
};

// Makes a reader over Inner with Mask and reports the thread registered for it ("FAsyncReader_slot.sav").
std::unique_ptr<FAsyncReader> StartReader(FArchive& Inner, uint64 Mask, FStartedThread& OutThread)
{
	std::mutex Mutex;
	std::vector<FStartedThread> Started;
	TSingleDelegate<void(uint32, FRunnableThread*)> OnAdded;
	OnAdded.BindLambda([&](uint32 Id, FRunnableThread* Thread) {
		std::string Name;
		const FString& ThreadName = Thread->GetThreadName();
		for (int32 Index = 0; Index < ThreadName.Len(); ++Index)
		{
			Name += static_cast<char>(ThreadName[Index]);
		}
		std::lock_guard<std::mutex> Lock(Mutex);
		Started.push_back({Name, Thread->GetAffinityMask(), Id});
	});
	const FDelegateId Handle = FThreadRegistry::Get().ThreadAdded.Add(OnAdded);
	std::unique_ptr<FAsyncReader> Reader = std::make_unique<FAsyncReader>(Inner, Mask);
	FThreadRegistry::Get().ThreadAdded.Remove(Handle);
	std::lock_guard<std::mutex> Lock(Mutex);
	for (const FStartedThread& Entry : Started)
	{
		if (Entry.Name == "FAsyncReader_slot.sav")
		{
			OutThread = Entry;
		}
	}
	return Reader;
}

bool ThreadIsGone(uint32 ThreadId)
{
	return !std::filesystem::exists("/proc/self/task/" + std::to_string(ThreadId));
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
	const TArray<uint8> Payload = Pattern(1 << 20);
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

// The thread is registered under its name with the mask it was given, and sleeps once the ring is
// full rather than spinning: its processor time stays flat over a second while nobody reads.
TEST(AsyncReaderConcurrency, ThreadIsNamedAndIdleWithAFullRing)
{
	const TArray<uint8> Payload = Pattern(3 * FAsyncReader::RingSize);
	FNamedReader Inner(Payload);
	const uint64 Mask = 1;
	FStartedThread Thread;
	std::unique_ptr<FAsyncReader> Reader = StartReader(Inner, Mask, Thread);
	ASSERT_NE(Thread.Id, 0u);
	EXPECT_EQ(Thread.Mask, Mask);
	// The thread fills a quarter of the ring at a time and stops once less than that is free.
	while (Reader->GetAvailableBytes() < 3 * (FAsyncReader::RingSize / 4))
	{
		sched_yield();
	}
	const int64 Before = ThreadRunTimeNs(Thread.Id);
	ASSERT_GE(Before, 0);
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const int64 After = ThreadRunTimeNs(Thread.Id);
	// A thread that polled would have run for most of the second.
	EXPECT_LT(After - Before, 50 * 1000 * 1000);
	EXPECT_EQ(DrainInChunks(*Reader, Payload.Num(), 4096), std::vector<uint8>(Payload.begin(), Payload.end()));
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

// Once the payload is read, or a read failed, the thread ends by itself; what it read stays ready in
// order, a failure stays reported, and the next reader reads soundly.
TEST(AsyncReaderConcurrency, TheThreadEndsOnceNothingMoreCanCome)
{
	struct FCase
	{
		const char* Name;
		int32 Size;
		int64 FailAt;
	};
	const FCase Cases[] = {
		{"a small payload", 200000, -1},
		{"a payload past the ring", FAsyncReader::RingSize + 300000, -1},
		{"a read that fails", 200000, 70000},
		{"the next read after a failure", 200000, -1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const TArray<uint8> Payload = Pattern(Case.Size);
		FNamedReader Inner(Payload, Case.FailAt);
		FStartedThread Thread;
		std::unique_ptr<FAsyncReader> Reader = StartReader(Inner, GetDefaultThreadAffinityMask(), Thread);
		ASSERT_NE(Thread.Id, 0u);
		std::vector<uint8> Read;
		if (Case.Size > FAsyncReader::RingSize)
		{
			// Only room made by the ticking side lets the thread read the rest.
			Read = DrainInChunks(*Reader, Case.Size - FAsyncReader::RingSize / 2, 65535);
		}
		EXPECT_TRUE(Eventually([&] { return ThreadIsGone(Thread.Id); }));
		if (Case.FailAt >= 0)
		{
			EXPECT_TRUE(Reader->HasFailed());
			EXPECT_LT(Reader->GetAvailableBytes(), Case.FailAt);
			std::vector<uint8> Rest(static_cast<SIZE_T>(Reader->GetAvailableBytes()));
			Reader->Serialize(Rest.data(), static_cast<int64>(Rest.size()));
			EXPECT_FALSE(Reader->IsError());
			EXPECT_TRUE(std::equal(Rest.begin(), Rest.end(), Payload.begin()));
			uint8 Byte = 0;
			Reader->Serialize(&Byte, 1);
			EXPECT_TRUE(Reader->IsError());
			continue;
		}
		const std::vector<uint8> Rest = DrainInChunks(*Reader, Case.Size - static_cast<int64>(Read.size()), 65535);
		Read.insert(Read.end(), Rest.begin(), Rest.end());
		EXPECT_EQ(Read, std::vector<uint8>(Payload.begin(), Payload.end()));
		EXPECT_FALSE(Reader->IsError());
		Reader->StopAndWait();
		EXPECT_EQ(Reader->GetAvailableBytes(), 0);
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
