/*
 * Runs size and read requests for one file, each finished before the method that creates it
 * returns; the caller learns the outcome through the callback or by polling. A read first looks
 * for a finished precache request that covers its range and copies from it, and otherwise opens
 * the file itself. Precache requests keep their bytes and stay listed in the handle until they are
 * deleted, when they remove themselves, so the handle must outlive them.
 */
#include "HAL/AsyncReadFile.h"

#include "HAL/Heap.h"
#include "HAL/PlatformFile.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CoreLogLines.h"

#include <atomic>
#include <cstring>

IAsyncReadRequest::IAsyncReadRequest(FAsyncFileCallback&& InCallback, bool bInSizeRequest, uint8* UserMemory)
	: Memory(UserMemory)
	, Callback(static_cast<FAsyncFileCallback&&>(InCallback))
	, bSizeRequest(bInSizeRequest)
	, bUserSuppliedMemory(UserMemory != nullptr)
{
}

IAsyncReadRequest::~IAsyncReadRequest()
{
	if (!PollCompletion())
	{
		QNV_LOG(LogHAL, Fatal, u"%s", CoreLogText::AsyncRequestDeletedEarly);
	}
	if (Memory && !bUserSuppliedMemory)
	{
		FHeap::Free(Memory);
	}
}

bool IAsyncReadRequest::WaitCompletion(float TimeLimitSeconds)
{
	(void)TimeLimitSeconds;
	// SizeRequest and ReadRequest return only finished requests, so there is nothing left to wait
	// for.
	return true;
}

void IAsyncReadRequest::Cancel()
{
}

bool IAsyncReadRequest::PollCompletion() const
{
	return bCompleteAndCallbackCalled.load();
}

// Passes the memory to the caller: the pointer is cleared, so the destructor no longer frees it
// and a second call returns null. A precache request returns null and keeps its bytes for later
// reads.
uint8* IAsyncReadRequest::GetReadResults()
{
	if (bKeepsMemory)
	{
		return nullptr;
	}
	uint8* Result = Memory;
	Memory = nullptr;
	return Result;
}

// The complete flag is set only after the callback returns. The callback therefore must not delete
// the request, because the destructor would still find it unfinished and log a fatal error.
void IAsyncReadRequest::SetComplete()
{
	bDataIsReady.store(true);
	if (Callback.IsSet())
	{
		Callback.Invoke(bCancelled, this);
	}
	bCompleteAndCallbackCalled.store(true);
}

class FAsyncReadFileHandle::FSizeRequest final : public IAsyncReadRequest
{
public:
	FSizeRequest(FAsyncFileCallback&& InCallback, FAsyncReadFileHandle& InOwner)
		: IAsyncReadRequest(static_cast<FAsyncFileCallback&&>(InCallback), true, nullptr)
		, Owner(InOwner)
	{
	}

	void PerformRequest() override
	{
		if (!bCancelled)
		{
			SizeResult = Owner.PlatformFile.FileSize(*Owner.Filename);
		}
		SetComplete();
	}

private:
	FAsyncReadFileHandle& Owner;
};

class FAsyncReadFileHandle::FReadRequest final : public IAsyncReadRequest
{
public:
	FReadRequest(FAsyncFileCallback&& InCallback, FAsyncReadFileHandle& InOwner, int64 InOffset, int64 InBytesToRead,
		uint32 InPriorityAndFlags, uint8* UserMemory)
		: IAsyncReadRequest(static_cast<FAsyncFileCallback&&>(InCallback), false, UserMemory)
		, Owner(InOwner)
		, Offset(InOffset)
		, BytesToRead(InBytesToRead)
		, PriorityAndFlags(InPriorityAndFlags)
	{
		bKeepsMemory = IsPrecache();
	}

	~FReadRequest() override
	{
		if (IsPrecache())
		{
			// Runs before the base destructor frees Memory, and waits for the mutex that
			// ServeFromPrecache holds while copying, so the bytes cannot vanish during a copy.
			Owner.RemovePrecacheRequest(this);
		}
	}

	bool IsPrecache() const { return (PriorityAndFlags & PrecacheFlag) != 0; }

	void PerformRequest() override
	{
		if (!bCancelled)
		{
			Read();
		}
		SetComplete();
	}

	// The bytes of [Start, Start + Count) when this finished request holds them all.
	const uint8* Covers(int64 Start, int64 Count) const
	{
		// For a request holding [100, 300), Start 150 with Count 50 passes and yields Memory + 50,
		// while Start 250 with Count 100 ends at 350 and fails.
		if (!bCompleteAndCallbackCalled.load() || !Memory || bCancelled || Start < Offset || Start + Count > Offset + BytesToRead)
		{
			return nullptr;
		}
		return Memory + (Start - Offset);
	}

	void CopyFrom(const uint8* Source)
	{
		if (!Memory)
		{
			Memory = static_cast<uint8*>(FHeap::Malloc(static_cast<SIZE_T>(BytesToRead > 0 ? BytesToRead : 1)));
		}
		std::memcpy(Memory, Source, static_cast<size_t>(BytesToRead));
	}

	int64 GetOffset() const { return Offset; }
	int64 GetBytesToRead() const { return BytesToRead; }

private:
	void Read()
	{
		FFileHandle* Handle = Owner.PlatformFile.OpenReadUnbuffered(*Owner.Filename);
		if (!Handle)
		{
			CancelAndFree();
			return;
		}
		// INT64_MAX asks for everything from Offset on: in a file of 1000 bytes, Offset 200 gives
		// 800. An Offset past the end gives a negative count, which is cancelled below.
		if (BytesToRead == INT64_MAX)
		{
			BytesToRead = Handle->Size() - Offset;
		}
		if (Offset < 0 || BytesToRead < 0)
		{
			delete Handle;
			CancelAndFree();
			return;
		}
		if (!Memory)
		{
			// An empty read still asks for one byte, so it does not depend on what a zero-sized
			// allocation returns.
			Memory = static_cast<uint8*>(FHeap::Malloc(static_cast<SIZE_T>(BytesToRead > 0 ? BytesToRead : 1)));
		}
		// A short or failed read must not pass for data.
		const bool bRead = Handle->Seek(Offset) && Handle->Read(Memory, BytesToRead);
		delete Handle;
		if (!bRead)
		{
			CancelAndFree();
		}
	}

	void CancelAndFree()
	{
		bCancelled = true;
		// The caller's own buffer is never freed here; the request just lets go of it.
		if (!bUserSuppliedMemory && Memory)
		{
			FHeap::Free(Memory);
		}
		Memory = nullptr;
	}

	FAsyncReadFileHandle& Owner;
	int64 Offset;
	int64 BytesToRead;
	uint32 PriorityAndFlags;
};

FAsyncReadFileHandle::FAsyncReadFileHandle(FPlatformFile& InPlatformFile, const TCHAR* InFilename)
	: PlatformFile(InPlatformFile)
	, Filename(InFilename)
{
}

FAsyncReadFileHandle::~FAsyncReadFileHandle() = default;

IAsyncReadRequest* FAsyncReadFileHandle::SizeRequest(FAsyncFileCallback Callback)
{
	FSizeRequest* Request = new FSizeRequest(static_cast<FAsyncFileCallback&&>(Callback), *this);
	Request->PerformRequest();
	return Request;
}

IAsyncReadRequest* FAsyncReadFileHandle::ReadRequest(int64 Offset, int64 BytesToRead, uint32 PriorityAndFlags,
	FAsyncFileCallback Callback, uint8* UserMemory)
{
	FReadRequest* Request = new FReadRequest(static_cast<FAsyncFileCallback&&>(Callback), *this, Offset, BytesToRead,
		PriorityAndFlags, UserMemory);
	if (!Request->IsPrecache() && ServeFromPrecache(*Request))
	{
		Request->SetComplete();
		return Request;
	}
	Request->PerformRequest();
	if (Request->IsPrecache())
	{
		FScopedMutexLock Lock(LiveRequestsMutex);
		// Listed only after the read has finished.
		LivePrecacheRequests.Add(Request);
	}
	return Request;
}

bool FAsyncReadFileHandle::ServeFromPrecache(FReadRequest& Request)
{
	FScopedMutexLock Lock(LiveRequestsMutex);
	for (FReadRequest* Live : LivePrecacheRequests)
	{
		if (const uint8* Bytes = Live->Covers(Request.GetOffset(), Request.GetBytesToRead()))
		{
			Request.CopyFrom(Bytes);
			return true;
		}
	}
	return false;
}

void FAsyncReadFileHandle::RemovePrecacheRequest(FReadRequest* Request)
{
	FScopedMutexLock Lock(LiveRequestsMutex);
	LivePrecacheRequests.Remove(Request);
}
