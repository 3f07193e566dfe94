// The heap-block count of HttpBenchmark's block rows (see the top of HttpBenchmark.cpp): the
// counters, split by phase and source, that an interposer of the C library's allocation functions
// and the application's memory functions installed for the rows add to, and the trace of where the
// blocks come from. Counting may be switched on and off from any thread; each thread says what it
// is with GIsTickingThread and GUncounted.
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <cstdint>

// Heap blocks counted for the block rows: every block the library asks of the application's memory
// functions (the allocator hook a game installs through QNV_Initialize) and every block asked of the
// C library's functions directly (libcurl, OpenSSL, the standard library), through an interposer
// of malloc and its kin in this program. A block is counted when it is made (a reallocation of a
// null block included); a reallocation of a live block is counted apart. The counts are split by
// the thread that asked (the ticking thread, by its phase of the request, or any other thread of
// the library: the HTTP I/O thread) and are taken only while a block row counts, on threads not
// marked uncounted (the in-process server's).
namespace BlockCount
{
enum EPhase : int
{
	// The task built and queued (what the API call does once its checks pass).
	Queue,
	// Ticks until the request is handed to the I/O thread: the task's start, its form body, the
	// request's creation and headers, the send.
	StartAndSend,
	// Ticks after that until the completion: the HTTP tick, the answer read into its model, the
	// task's end and its completion.
	Answer,
	// Blocks of every other thread of the library (the HTTP I/O thread).
	OtherThreads,
	PhaseCount
};
enum ESource : int
{
	Hook,
	CLibrary,
	SourceCount
};

extern std::atomic<bool> GCounting;
// The ticking thread's current phase; other threads count as OtherThreads.
extern std::atomic<int> GTickingPhase;
extern std::atomic<uint64_t> GBlocks[PhaseCount][SourceCount];
extern std::atomic<uint64_t> GReallocations[PhaseCount];
extern thread_local bool GIsTickingThread;
extern thread_local bool GUncounted;

// Starts tracing the blocks' call sites when QNV_HTTP_BENCH_BLOCK_SITES names a file (the trace
// holds what follows, up to FSiteTrace::MaxBlocks blocks).
void StartSiteTrace();
// Appends the traced blocks to that file under the row's name.
void WriteSiteTrace(const char* Row);
// Zeroes every count.
void Reset();
// The blocks of Phase from either source.
uint64_t Blocks(int Phase);
uint64_t TotalOf(std::atomic<uint64_t> (&Counts)[PhaseCount]);

// The calling thread's blocks are not counted (the in-process server's).
void MarkThreadUncounted();

// The application's memory functions of the block rows: they count, then take the C library's
// blocks without counting them again.
void* CountingAllocate(uint64 Size, uint64 Alignment);
void* CountingReallocate(void* Block, uint64 Size, uint64 Alignment);
void CountingRelease(void* Block);
} // namespace BlockCount

// Whether the C library's own blocks are counted: sanitizers interpose its functions themselves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QNV_BENCH_COUNTS_C_LIBRARY 1
#else
#define QNV_BENCH_COUNTS_C_LIBRARY 0
#endif
