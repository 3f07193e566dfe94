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
		Changed.wait(Lock, [this] { return Count == 0; });
		ReadPos = 0;
		Buffer.SetNum(static_cast<int32>(Length + 1));
	}
	else if (Length >= Size - Count)
	{
		// Not enough room: wait until the thread has written enough out.
		Changed.wait(Lock, [this, Length, Size] { return Length < Size - Count; });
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
	Changed.notify_all();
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
	Changed.notify_all();
	Changed.wait(Lock, [this, Ticket] { return (Count == 0 && FlushesDone >= Ticket) || bStopRequested; });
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
	const int32 Taken = std::min(Count, std::max(BufferSize / 4, 1));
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
	while (!bStopRequested)
	{
		if (Count > 0)
		{
			WritePending(Lock);
		}
		const double Now = FPlatformClock::Seconds();
		const bool bFlushAsked = FlushesDone < FlushesAsked;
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
			Changed.notify_all();
			continue;
		}
		Changed.notify_all();
		if (Count == 0)
		{
			// Idle: woken by new bytes, a flush or a stop; otherwise the flush interval brings it
			// back at most every 10 ms.
			Changed.wait_for(Lock, std::chrono::milliseconds(10), [this] { return Count > 0 || bStopRequested || FlushesDone < FlushesAsked; });
		}
	}
	return 0;
}
