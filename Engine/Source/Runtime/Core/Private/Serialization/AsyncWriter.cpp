#include "Serialization/AsyncWriter.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTime.h"
#include "HAL/RunnableThread.h"
#include "Misc/CommandLine.h"
#include "Misc/Paths.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
double ReadFlushInterval()
{
	FString Value;
	if (FProcessCommandLineArgs::GetValue(u"LOGFLUSHINTERVAL=", Value, true))
	{
		return FGenericWidePlatformString::ToDouble(*Value);
	}
	return 0.2;
}
} // namespace

double FAsyncWriter::GetFlushIntervalSeconds()
{
	// Read once for the life of the process; every writer shares it.
	static const double Interval = ReadFlushInterval();
	return Interval;
}

FAsyncWriter::FAsyncWriter(FArchive& InInner, uint64 AffinityMask)
	: Inner(InInner)
{
	SetIsSaving(true);
	Buffer.SetNum(InitialBufferSize);
	LastFlushSeconds = FPlatformClock::Seconds();
	if (FPlatformProcess::SupportsMultithreading())
	{
		const FString Name = FString(u"FAsyncWriter_") + FPaths::GetFileNamePart(Inner.GetArchiveName());
		Thread.reset(FRunnableThread::Create(this, *Name, EThreadPriority::BelowNormal, AffinityMask));
	}
}

FAsyncWriter::~FAsyncWriter()
{
	Flush();
	// Deleting the thread object stops the runnable and waits for the thread to end.
	Thread.reset();
}

template <typename FPredicate>
void FAsyncWriter::WaitForThread(std::unique_lock<std::mutex>& Lock, FPredicate Done)
{
	bOwnerWaiting = true;
	Changed.notify_all();
	Changed.wait(Lock, Done);
	bOwnerWaiting = false;
}

void FAsyncWriter::Serialize(void* Data, int64 Length)
{
	if (Length <= 0 || Data == nullptr)
	{
		return;
	}
	if (!Thread)
	{
		Inner.Serialize(Data, Length);
		return;
	}
	std::unique_lock<std::mutex> Lock(Mutex);
	const int64 Size = Buffer.Num();
	if (Length >= Size)
	{
		// Larger than the ring: once the thread has written everything out, the ring grows.
		WaitForThread(Lock, [this] { return Count == 0; });
		ReadPos = 0;
		Buffer.SetNum(static_cast<int32>(Length + 1));
	}
	else if (Length >= Size - Count)
	{
		// Not enough room: wait until the thread has written enough out.
		WaitForThread(Lock, [this, Length, Size] { return Length < Size - Count; });
	}
	const int32 BufferSize = Buffer.Num();
	const int32 WritePos = (ReadPos + Count) % BufferSize;
	const int32 First = static_cast<int32>(std::min<int64>(Length, BufferSize - WritePos));
	std::memcpy(Buffer.GetData() + WritePos, Data, static_cast<SIZE_T>(First));
	if (First < Length)
	{
		std::memcpy(Buffer.GetData(), static_cast<const uint8*>(Data) + First, static_cast<SIZE_T>(Length - First));
	}
	Count += static_cast<int32>(Length);
	if (bThreadWaiting && Count >= BlockBytes())
	{
		Changed.notify_all();
	}
}

void FAsyncWriter::Flush()
{
	if (!Thread)
	{
		Inner.Flush();
		return;
	}
	std::unique_lock<std::mutex> Lock(Mutex);
	const uint64 Ticket = ++FlushesAsked;
	WaitForThread(Lock, [this, Ticket] { return (Count == 0 && FlushesDone >= Ticket) || bStopRequested; });
}

void FAsyncWriter::Stop()
{
	Flush();
	std::lock_guard<std::mutex> Lock(Mutex);
	bStopRequested = true;
	Changed.notify_all();
}

void FAsyncWriter::WritePending(std::unique_lock<std::mutex>& Lock)
{
	// The bytes taken here stay counted until written, so Serialize never reuses their room, and
	// the buffer is only regrown once Count is 0. A block at a time frees room while the caller
	// goes on filling the rest.
	const int32 Start = ReadPos;
	const int32 BufferSize = Buffer.Num();
	const int32 Taken = std::min(Count, BlockBytes());
	uint8* Data = Buffer.GetData();
	Lock.unlock();
	const int32 First = std::min(Taken, BufferSize - Start);
	Inner.Serialize(Data + Start, First);
	if (First < Taken)
	{
		Inner.Serialize(Data, Taken - First);
	}
	Lock.lock();
	ReadPos = (Start + Taken) % BufferSize;
	Count -= Taken;
	bWrittenSinceFlush = true;
}

uint32 FAsyncWriter::Run()
{
	std::unique_lock<std::mutex> Lock(Mutex);
	// Set when the thread waited its 10 ms with less than a block pending: that remainder goes out.
	bool bWaitedOut = false;
	while (!bStopRequested)
	{
		const bool bFlushAsked = FlushesDone < FlushesAsked;
		if (Count > 0 && (Count >= BlockBytes() || bOwnerWaiting || bFlushAsked || bWaitedOut))
		{
			WritePending(Lock);
			bWaitedOut = bWaitedOut && Count > 0;
			if (bOwnerWaiting)
			{
				Changed.notify_all();
			}
			continue;
		}
		const double Now = FPlatformClock::Seconds();
		if (Count == 0 && (bFlushAsked || (bWrittenSinceFlush && Now - LastFlushSeconds >= GetFlushIntervalSeconds())))
		{
			const uint64 Answered = FlushesAsked;
			// A flush of an inner archive this writer has given nothing since its last flush would
			// only repeat it (a file's flush syncs it to the disk).
			const bool bFlushInner = bWrittenSinceFlush;
			bWrittenSinceFlush = false;
			Lock.unlock();
			if (bFlushInner)
			{
				Inner.Flush();
			}
			Lock.lock();
			LastFlushSeconds = Now;
			if (Count == 0)
			{
				FlushesDone = Answered;
			}
			if (bOwnerWaiting)
			{
				Changed.notify_all();
			}
			continue;
		}
		// Idle, or less than a block pending: woken by a block, a flush, a stop or an owner waiting for
		// what is pending; otherwise back after 10 ms, to write the remainder and keep the flush
		// interval. (An owner waiting with nothing pending waits for nothing the thread could do.)
		bThreadWaiting = true;
		const bool bWoken = Changed.wait_for(Lock, std::chrono::milliseconds(10),
			[this] { return Count >= BlockBytes() || (bOwnerWaiting && Count > 0) || bStopRequested || FlushesDone < FlushesAsked; });
		bThreadWaiting = false;
		bWaitedOut = !bWoken;
	}
	return 0;
}
