// Reads of a file that answer through a callback. A request is performed as soon as it is made,
// on the calling thread, so its callback has run when SizeRequest or ReadRequest returns; the
// caller owns the returned request and deletes it once it has taken the results. A read request
// marked as a precache (bit 8 of its flags) stays listed on its handle while it lives, and later
// reads whose range it covers are served from its memory without touching the file.
// A handle and its requests may be used from several threads; the precache list is locked. Every
// request is deleted before its handle.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "String/FString.h"
#include "Templates/Callable.h"

#include <atomic>

class FPlatformFile;
class IAsyncReadRequest;
class FAsyncReadFileHandle;

// Runs on the thread that made the request, before the request call returns.
using FAsyncFileCallback = TCallable<void(bool bWasCancelled, IAsyncReadRequest* Request)>;

class IAsyncReadRequest
{
public:
	static constexpr uint32 PrecacheFlag = 1u << 8;

	IAsyncReadRequest(const IAsyncReadRequest&) = delete;
	IAsyncReadRequest& operator=(const IAsyncReadRequest&) = delete;
	virtual ~IAsyncReadRequest();

	// True: requests complete while they are made. TimeLimitSeconds is accepted for callers that
	// wait with a limit.
	bool WaitCompletion(float TimeLimitSeconds = 0.0f);
	// A request that has completed cannot be abandoned, so this does nothing once it returned.
	void Cancel();

	bool PollCompletion() const;
	bool WasCancelled() const { return bCancelled; }

	// The size a size request found (-1 for a missing file or before it completed).
	int64 GetSizeResults() const { return SizeResult; }
	// The bytes a read request produced, or null when it was cancelled. Memory the request
	// allocated (from FHeap) now belongs to the caller, who frees it with FHeap::Free; memory the
	// caller supplied is simply handed back. A precache request keeps its memory and returns null.
	uint8* GetReadResults();

protected:
	IAsyncReadRequest(FAsyncFileCallback&& InCallback, bool bInSizeRequest, uint8* UserMemory);

	virtual void PerformRequest() = 0;
	// Publishes the result and runs the callback.
	void SetComplete();

	uint8* Memory = nullptr;
	int64 SizeResult = -1;
	FAsyncFileCallback Callback;
	// Published with sequentially consistent stores, so any thread that sees them sees the result.
	std::atomic<bool> bDataIsReady{false};
	std::atomic<bool> bCompleteAndCallbackCalled{false};
	bool bSizeRequest = false;
	bool bUserSuppliedMemory = false;
	bool bCancelled = false;
	// A precache request serves later reads from its memory and never hands it out.
	bool bKeepsMemory = false;

	friend class FAsyncReadFileHandle;
};

class FAsyncReadFileHandle
{
public:
	FAsyncReadFileHandle(FPlatformFile& InPlatformFile, const TCHAR* InFilename);
	~FAsyncReadFileHandle();
	FAsyncReadFileHandle(const FAsyncReadFileHandle&) = delete;
	FAsyncReadFileHandle& operator=(const FAsyncReadFileHandle&) = delete;

	IAsyncReadRequest* SizeRequest(FAsyncFileCallback Callback = FAsyncFileCallback());
	// BytesToRead of INT64_MAX means "to the end of the file". UserMemory, when given, must hold
	// BytesToRead bytes; otherwise the request allocates them.
	IAsyncReadRequest* ReadRequest(int64 Offset, int64 BytesToRead, uint32 PriorityAndFlags = 0,
		FAsyncFileCallback Callback = FAsyncFileCallback(), uint8* UserMemory = nullptr);
	bool UsesCache() const { return true; }
	// Handle caching is off for every file, so there are no buffers to shrink.
	void ShrinkHandleBuffers() {}

private:
	class FReadRequest;
	class FSizeRequest;

	bool ServeFromPrecache(FReadRequest& Request);
	void RemovePrecacheRequest(FReadRequest* Request);

	FPlatformFile& PlatformFile;
	FString Filename;
	FRecursiveMutex LiveRequestsMutex;
	TArray<FReadRequest*> LivePrecacheRequests;
};
