#include "ProcessFootprint.h"

#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <cstdio>

// The sanitizers' allocators replace the C library's and keep their own count; absent otherwise.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace
{
// A fixed allowance for what is filled once, and less than a block per few cycles.
constexpr int64 BlockAllowance = 64;
constexpr int64 CyclesPerBlock = 4;
constexpr int64 ByteAllowance = 64 * 1024;
constexpr int64 BytesPerCycle = 16;
// The C heap also holds the TLS library's and the socket library's caches and pools, which fill in
// steps: a larger fixed allowance, and less per cycle than the smallest record a connection keeps
// there (a socket's state, a TLS session).
constexpr int64 CHeapAllowance = 128 * 1024;
constexpr int64 CHeapBytesPerCycle = 256;
// The connections the transport keeps open for reuse: one for each of a cycle's requests that
// overlapped another to the same host, so how many depends on timing (a loaded machine sees a login
// hold two or three), never on the number of cycles. Every row runs at least 20 cycles, so a
// descriptor lost per cycle still shows.
constexpr int64 DescriptorAllowance = 4;

int64 CountEntries(const char* Directory)
{
	DIR* Listing = opendir(Directory);
	if (!Listing)
	{
		ADD_FAILURE() << "cannot list " << Directory;
		return -1;
	}
	int64 Count = 0;
	while (const dirent* Entry = readdir(Listing))
	{
		Count += Entry->d_name[0] != '.';
	}
	closedir(Listing);
	return Count;
}

int64 CHeapBytesInUse()
{
	if (__sanitizer_get_current_allocated_bytes != nullptr)
	{
		return static_cast<int64>(__sanitizer_get_current_allocated_bytes());
	}
#if defined(__GLIBC__)
	return static_cast<int64>(mallinfo2().uordblks);
#else
	return -1;
#endif
}
} // namespace

FFootprint TakeFootprint()
{
	FFootprint Now;
	Now.Blocks = static_cast<int64>(FTrackingAllocator::NumLiveBlocks());
	Now.Bytes = static_cast<int64>(FTrackingAllocator::NumLiveBytes());
	Now.CHeapBytes = CHeapBytesInUse();
	Now.Descriptors = CountEntries("/proc/self/fd");
	Now.Threads = CountEntries("/proc/self/task");
	return Now;
}

void ExpectBoundedGrowth(const char* Name, int WarmUp, int Cycles, const std::function<void(int)>& Cycle,
	const std::function<void()>& Settle)
{
	for (int Index = 0; Index < WarmUp; ++Index)
	{
		Cycle(Index);
		if (testing::Test::HasFatalFailure())
		{
			return;
		}
	}
	Settle();
	const FFootprint Before = TakeFootprint();
	for (int Index = 0; Index < Cycles; ++Index)
	{
		Cycle(WarmUp + Index);
		if (testing::Test::HasFatalFailure())
		{
			return;
		}
	}
	Settle();
	const FFootprint After = TakeFootprint();
	const int64 CHeapGrowth = Before.CHeapBytes >= 0 && After.CHeapBytes >= 0 ? After.CHeapBytes - Before.CHeapBytes : 0;
	std::printf("[ growth   ] %s over %d cycles: %lld blocks, %lld bytes, %lld C heap bytes, %lld descriptors, %lld threads\n",
		Name, Cycles, static_cast<long long>(After.Blocks - Before.Blocks), static_cast<long long>(After.Bytes - Before.Bytes),
		static_cast<long long>(CHeapGrowth), static_cast<long long>(After.Descriptors - Before.Descriptors),
		static_cast<long long>(After.Threads - Before.Threads));
	std::fflush(stdout);
	EXPECT_LE(After.Blocks - Before.Blocks, BlockAllowance + Cycles / CyclesPerBlock) << Name;
	EXPECT_LE(After.Bytes - Before.Bytes, ByteAllowance + Cycles * BytesPerCycle) << Name;
	EXPECT_LE(CHeapGrowth, CHeapAllowance + Cycles * CHeapBytesPerCycle) << Name;
	EXPECT_LE(After.Descriptors, Before.Descriptors + DescriptorAllowance) << Name;
	EXPECT_LE(After.Threads, Before.Threads) << Name;
}
