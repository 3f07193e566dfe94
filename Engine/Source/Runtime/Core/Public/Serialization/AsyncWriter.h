// FAsyncWriter: a saving archive with a thread of its own in front of another archive, so that the
// caller's writes cost a copy into a ring buffer while the thread does the slow writing (the cache
// file, in the storage clients). The thread hands the inner archive a block of at most a quarter of
// the ring at a time, and a caller that finds the ring full waits only for the room it needs, so that
// the caller fills one part of the ring while the thread writes another. The writer does not own the
// inner archive: its owner keeps it alive until the writer is gone, and closes it afterwards.
//
// The two threads wake each other only when one has work for the other: an idle thread is woken once
// a block is pending (or a flush, a stop or a waiting caller asks for less), and writes a smaller
// remainder after 10 ms of waiting; the caller is woken only while it waits. A caller writing small
// pieces thus pays a copy each, not a wake-up of the thread.
//
// Threads: Serialize, Flush, Stop and the destructor belong to the owner's thread; the writer's
// thread ("FAsyncWriter_<file name>") alone touches the inner archive while the writer lives. Flush
// returns once every byte written before it has reached the inner archive and the inner archive
// has been flushed. Where the process may not use threads ("nothreading"), writes go straight
// through to the inner archive.
//
// The inner archive is flushed at most every "LOGFLUSHINTERVAL=" seconds of the command line (0.2
// by default, one value for every writer) while bytes flow, and whenever Flush asks, unless the
// writer has given it nothing since its last flush.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include "Serialization/Archive.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class FRunnableThread;

class FAsyncWriter final : public FRunnable, public FArchive
{
public:
	static constexpr int32 InitialBufferSize = 512 * 1024;

	FAsyncWriter(FArchive& InInner, uint64 AffinityMask);
	// Flushes, then stops the thread and waits for it. Neither closes nor deletes the inner archive.
	~FAsyncWriter() override;

	void Serialize(void* Data, int64 Length) override;
	void Flush() override;

	// FRunnable
	uint32 Run() override;
	// Flushes, then ends the thread's loop.
	void Stop() override;

	// Whether a thread of its own does the writing.
	bool HasThread() const { return Thread != nullptr; }
	// The flush interval every writer uses, in seconds.
	static double GetFlushIntervalSeconds();

private:
	void WritePending(std::unique_lock<std::mutex>& Lock);
	// The owner's wait for the thread: the thread is told to write everything pending, not only
	// whole blocks, until Done holds.
	template <typename FPredicate>
	void WaitForThread(std::unique_lock<std::mutex>& Lock, FPredicate Done);
	// What the thread writes at a time, and how much must be pending before it is woken for it.
	int32 BlockBytes() const { return Buffer.Num() / 4 > 0 ? Buffer.Num() / 4 : 1; }

	FArchive& Inner;
	std::unique_ptr<FRunnableThread> Thread;
	std::mutex Mutex;
	// Signalled for the thread when a block is pending, a flush or stop is asked for or the owner
	// waits, and for the owner, while it waits, when the thread has written or flushed.
	std::condition_variable Changed;
	// Whether the thread is waiting for work, and whether the owner is waiting for the thread.
	bool bThreadWaiting = false;
	bool bOwnerWaiting = false;
	TArray<uint8> Buffer;
	// Buffered bytes are Buffer[ReadPos .. ReadPos + Count) modulo the buffer's size.
	int32 ReadPos = 0;
	int32 Count = 0;
	uint64 FlushesAsked = 0;
	uint64 FlushesDone = 0;
	bool bStopRequested = false;
	// Whether bytes reached the inner archive since its last flush; at first, what its owner wrote
	// before the writer existed counts.
	bool bWrittenSinceFlush = true;
	double LastFlushSeconds = 0.0;
};
