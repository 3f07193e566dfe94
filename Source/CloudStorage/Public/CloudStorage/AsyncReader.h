// FAsyncReader: a ring buffer of up to 1 MiB with a thread of its own in front of another archive (a
// decrypting cache-file proxy), so that the ticking thread takes chunks of a cached file without
// waiting on the disk or the cipher. The ring holds the whole payload when it is no larger than
// 1 MiB, so the thread reads such a file without waiting for the ticking thread; a larger one it
// refills a quarter at a time, so that it reads in large blocks and seldom waits. The caller owns
// the reader and the inner archive, and keeps the inner archive alive until the reader is gone; the
// reader neither closes nor deletes it.
//
// Threads: the reader's filling thread (named "FAsyncReader_<file name>" while it fills, with the
// reader's core mask) alone fills the ring from the inner archive; GetAvailableBytes, Serialize,
// Stop, StopAndWait and the destructor belong to the ticking thread. The thread sleeps on a
// condition while the ring is full, Serialize (which frees room) and Stop wake it, and it leaves the
// reader by itself once the payload has been read or a read failed. Starting a thread and joining
// it costs more than reading a 1 MiB file, and the start holds the ticking thread until the new
// thread runs, so a filling thread that has left its reader parks and fills the next reader; a new
// one starts only when none is parked. A parked thread first looks for the next reader for a tenth
// of a millisecond (a game loading several files opens the next one at once), then sleeps without
// a timeout. The library's shutdown ends the parked threads (the module "CacheReaderThreads",
// loaded with the first thread of each life of the library); a reader made afterwards starts a
// thread again. Where the process may not use threads ("nothreading"), Serialize fills the ring
// itself before it copies.
//
// Failures: when the inner archive fails a read, the reader stops filling, counts none of that
// read's bytes as filled, and reports the failure through HasFailed and its error flag; bytes are
// only ever handed out from what a successful read filled.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/Runnable.h"
#include "Serialization/Archive.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Zelk::Farlink
{
class FAsyncReader final : public FRunnable, public FArchive
{
public:
	// The most the ring holds; the thread fills it a quarter at a time.
	static constexpr int32 RingSize = 1 << 20;
	// The largest chunk the storage read tasks take from a reader at once.
	static constexpr int32 LargestChunk = 65535;

	// Reads InnerArchive's TotalSize bytes; starts the thread with AffinityMask (the storage mask).
	FAsyncReader(FArchive& InInnerArchive, uint64 AffinityMask);
	// Stops the filling and waits until the thread has left the reader.
	~FAsyncReader() override;

	// The bytes ready to be handed out. Without a thread: every byte not yet handed out, since
	// Serialize then reads what it needs itself.
	int64 GetAvailableBytes() const;
	// Copies Length bytes to Dest, or nothing (and no change) when fewer are ready; the error flag
	// is set when fewer are ready because the inner archive failed.
	void Serialize(void* Dest, int64 Length) override;
	// Whether a read of the inner archive failed; no more bytes will come.
	bool HasFailed() const { return bInnerFailed.load(); }

	// FRunnable
	uint32 Run() override;
	void Stop() override;
	// Stops the filling and waits until the thread has left the reader, so that the owner may use
	// the inner archive (to check the payload's tag) while the bytes already read stay ready to be
	// handed out.
	void StopAndWait();

	bool HasThread() const { return Filler != nullptr; }

private:
	friend class FReaderFillingThread;

	// The filling thread's last touch of the reader: it has left it and parked.
	void LetGo();
	int32 BufferedBytes() const;
	// Where the running count Index falls in the ring.
	int32 RingOffset(int64 Index) const { return static_cast<int32>(Index % Capacity); }
	// Whether the thread has a block's worth of room to fill (or room for all that is left).
	bool HasRoomToFill() const;
	// One turn of filling: as much as fits; false when nothing more can come.
	bool Fill();

	FArchive& InnerArchive;
	// The thread filling this reader until StopAndWait; null without threads.
	class FReaderFillingThread* Filler = nullptr;
	std::atomic<bool> bStopRequested{false};
	std::atomic<bool> bInnerFailed{false};
	TArray<uint8> Buffer;
	// Buffer.Num(): RingSize, or less for a smaller payload. The ring is full when it holds this many
	// bytes, so that the thread's blocks of a quarter of it never straddle its end.
	int32 Capacity = 0;
	// Running counts of the bytes handed out and filled; a byte's place in the ring is its count
	// modulo Capacity, and the ring holds WriteIndex - ReadIndex bytes.
	std::atomic<int64> ReadIndex{0};
	std::atomic<int64> WriteIndex{0};
	// Keeps Serialize calls apart.
	FRecursiveMutex Mutex;
	// The thread's wait for room or a stop, and StopAndWait's wait for the thread to let go.
	std::mutex WakeMutex;
	std::condition_variable Wake;
	std::condition_variable LeftCondition;
	// Under WakeMutex: the filling thread has let the reader go.
	bool bLetGo = false;
	// Written by the filling side only.
	std::atomic<int64> RemainingBytes{0};
	bool bThreadEnded = false;
};
} // namespace Zelk::Farlink
