#include "CloudStorage/AsyncReader.h"

#include "HAL/PlatformProcess.h"
#include "HAL/RunnableThread.h"
#include "Misc/Paths.h"

#include <algorithm>
#include <cstring>

namespace Zelk::Farlink
{
FAsyncReader::FAsyncReader(FArchive& InInnerArchive, uint64 AffinityMask)
	: InnerArchive(InInnerArchive)
{
	SetIsLoading(true);
	RemainingBytes = std::max<int64>(InnerArchive.TotalSize(), 0);
	Capacity = static_cast<int32>(std::min<int64>(RingSize, std::max<int64>(RemainingBytes.load(), LargestChunk)) + 1);
	Buffer.SetNum(Capacity);
	if (FPlatformProcess::SupportsMultithreading())
	{
		const FString Name = FString(u"FAsyncReader_") + FPaths::GetFileNamePart(InnerArchive.GetArchiveName());
		Thread.reset(FRunnableThread::Create(this, *Name, EThreadPriority::BelowNormal, AffinityMask));
	}
}

FAsyncReader::~FAsyncReader()
{
	StopAndWait();
}

void FAsyncReader::StopAndWait()
{
	Stop();
	// Deleting the thread object stops the runnable and waits for the thread to end.
	Thread.reset();
	bThreadEnded = true;
}

int32 FAsyncReader::BufferedBytes() const
{
	const int32 Write = WriteIndex.load();
	const int32 Read = ReadIndex.load();
	return Write >= Read ? Write - Read : Capacity + Write - Read;
}

bool FAsyncReader::HasRoomToFill() const
{
	const int64 Free = Capacity - 1 - BufferedBytes();
	return Free > 0 && Free >= std::min<int64>(RemainingBytes.load(), Capacity / 4);
}

int64 FAsyncReader::GetAvailableBytes() const
{
	if (!Thread && !bThreadEnded)
	{
		return BufferedBytes() + (bInnerFailed.load() ? 0 : RemainingBytes.load());
	}
	return BufferedBytes();
}

bool FAsyncReader::Fill()
{
	if (bStopRequested.load() || bInnerFailed.load() || RemainingBytes.load() == 0)
	{
		return false;
	}
	const int32 Buffered = BufferedBytes();
	if (Buffered >= Capacity - 1)
	{
		return false;
	}
	const int32 Write = WriteIndex.load();
	const int32 Free = Capacity - 1 - Buffered;
	// A quarter of the ring at a time, so that the ticking thread sees the first bytes early.
	const int32 Count = static_cast<int32>(std::min<int64>({RemainingBytes.load(), Free, std::max(Capacity / 4, LargestChunk)}));
	const int32 First = std::min(Count, Capacity - Write);
	InnerArchive.Serialize(Buffer.GetData() + Write, First);
	if (!InnerArchive.IsError() && First < Count)
	{
		InnerArchive.Serialize(Buffer.GetData(), Count - First);
	}
	if (InnerArchive.IsError())
	{
		// None of this read's bytes count: the inner archive may have left them unwritten.
		bInnerFailed = true;
		return false;
	}
	RemainingBytes -= Count;
	WriteIndex = (Write + Count) % Capacity;
	return true;
}

uint32 FAsyncReader::Run()
{
	// Once the payload is read (or a read failed) nothing more can come: the thread ends at once,
	// so that the owner's StopAndWait finds it gone rather than waking it only to join it.
	while (!bStopRequested.load() && !bInnerFailed.load() && RemainingBytes.load() > 0)
	{
		if (HasRoomToFill() && Fill())
		{
			continue;
		}
		std::unique_lock<std::mutex> Lock(WakeMutex);
		Wake.wait(Lock, [this] { return bStopRequested.load() || bInnerFailed.load() || HasRoomToFill(); });
	}
	return 0;
}

void FAsyncReader::Stop()
{
	{
		std::lock_guard<std::mutex> Lock(WakeMutex);
		bStopRequested = true;
	}
	Wake.notify_all();
}

void FAsyncReader::Serialize(void* Dest, int64 Length)
{
	if (Dest == nullptr || Length < 1)
	{
		return;
	}
	FScopedMutexLock Lock(Mutex);
	uint8* Out = static_cast<uint8*>(Dest);
	if (!Thread && !bThreadEnded)
	{
		// Without a thread a request may be larger than the ring: fill and copy in turns.
		if (Length > GetAvailableBytes())
		{
			if (bInnerFailed.load())
			{
				SetError();
			}
			return;
		}
		while (Length > 0)
		{
			Fill();
			const int32 Piece = static_cast<int32>(std::min<int64>(Length, BufferedBytes()));
			if (Piece == 0)
			{
				// Only a failed read leaves nothing to copy here: report it.
				SetError();
				return;
			}
			const int32 Read = ReadIndex.load();
			const int32 First = std::min(Piece, Capacity - Read);
			std::memcpy(Out, Buffer.GetData() + Read, static_cast<SIZE_T>(First));
			std::memcpy(Out + First, Buffer.GetData(), static_cast<SIZE_T>(Piece - First));
			ReadIndex = (Read + Piece) % Capacity;
			Out += Piece;
			Length -= Piece;
		}
		return;
	}
	if (BufferedBytes() < Length)
	{
		if (bInnerFailed.load())
		{
			SetError();
		}
		return;
	}
	const int32 Read = ReadIndex.load();
	const int32 First = static_cast<int32>(std::min<int64>(Length, Capacity - Read));
	std::memcpy(Out, Buffer.GetData() + Read, static_cast<SIZE_T>(First));
	std::memcpy(Out + First, Buffer.GetData(), static_cast<SIZE_T>(Length - First));
	ReadIndex = static_cast<int32>((Read + Length) % Capacity);
	// The thread only waits for a block's worth of room: no wake-up before there is one.
	if (HasRoomToFill())
	{
		{
			std::lock_guard<std::mutex> WakeLock(WakeMutex);
		}
		Wake.notify_all();
	}
}
} // namespace Zelk::Farlink
