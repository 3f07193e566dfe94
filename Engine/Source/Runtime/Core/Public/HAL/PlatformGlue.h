// The small platform layer that other platform code builds on: pooled platform objects, tasks whose
// completions run on the ticking thread, conversions between FString and the platform's string type
// (UTF-8 text on Linux) and the scope that other platforms wrap around calls into their system
// frameworks. The Linux implementation lives in Private/HAL/Linux/LinuxPlatformGlue.cpp.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

// A lock-free free list of equally sized object slots for one class. The first allocation from an
// empty list takes one block of 32 slots from FHeap and keeps the other 31 on the list; freed
// objects go back to the list and are reused by the next allocation. Blocks are never returned to
// the heap. Any thread, without a lock.
class FPlatformObjectPool
{
public:
	static constexpr int32 SlotsPerBlock = 32;

	// ObjectSize: the largest object the pool hands out.
	explicit FPlatformObjectPool(SIZE_T ObjectSize);
	FPlatformObjectPool(const FPlatformObjectPool&) = delete;
	FPlatformObjectPool& operator=(const FPlatformObjectPool&) = delete;

	SIZE_T GetObjectSize() const { return ObjectSize; }
	// Zero-filled memory for one object, aligned to 16.
	void* Allocate();
	// Gives back memory that Allocate handed out.
	void Release(void* Object);

private:
	// Each slot is a 16-byte header holding the free-list link, then the object; the link is only
	// ever touched atomically, and never by the object, so a thread still reading a link of a slot
	// that another thread just took sees a stale value that its tagged compare-and-swap rejects.
	struct FSlotHeader
	{
		std::atomic<UPTRINT> Next{0};
		UPTRINT Padding = 0;
	};
	static_assert(sizeof(FSlotHeader) == 16, "objects start 16-byte aligned after the header");

	void Push(FSlotHeader* Slot);
	FSlotHeader* Pop();

	SIZE_T ObjectSize;
	SIZE_T SlotSize;
	// The top slot's address in the low 48 bits, a tag that changes on every push and pop above.
	std::atomic<uint64> Head{0};
	// Every block taken, chained through its first 16 bytes.
	std::atomic<void*> Blocks{nullptr};
};

// The base of platform objects. Objects are made with Create and ended with Destroy, never with
// new and delete. A class that wants pooling declares its own pool:
//     static FPlatformObjectPool* ClassAllocator() { static FPlatformObjectPool Pool(sizeof(FMine)); return &Pool; }
// A class that does not uses the base's answer (null) and lives on FHeap. AddressSanitizer, not a
// debugging mode of the pool, catches use of a freed object: give ASAN_OPTIONS the quarantine you
// need, and build the object with ClassAllocator null when the pool's reuse hides a fault.
class FPlatformObject
{
public:
	virtual ~FPlatformObject() = default;

	static FPlatformObjectPool* ClassAllocator() { return nullptr; }

	template <typename TObject, typename... TArgs>
	static TObject* Create(TArgs&&... Args)
	{
		static_assert(alignof(TObject) <= 16, "platform objects are 16-byte aligned");
		FPlatformObjectPool* Pool = TObject::ClassAllocator();
		if (Pool && Pool->GetObjectSize() < sizeof(TObject))
		{
			Pool = nullptr;
		}
		void* Memory = Pool ? Pool->Allocate() : AllocateFromHeap(sizeof(TObject));
		TObject* Object = ::new (Memory) TObject(std::forward<TArgs>(Args)...);
		static_cast<FPlatformObject*>(Object)->AllocatorPtr = Pool;
		return Object;
	}

	// Ends the object and gives its memory back to its class's pool, or to the heap.
	static void Destroy(FPlatformObject* Object);

	// The pool this object came from; null when it came from the heap.
	FPlatformObjectPool* GetAllocatorPtr() const { return AllocatorPtr; }

private:
	static void* AllocateFromHeap(SIZE_T Size);

	FPlatformObjectPool* AllocatorPtr = nullptr;
};

// A task whose completion runs on the ticking thread. Any thread creates a task and finishes it;
// ProcessAsyncTasks, called by the tick, takes one task per call and runs its callback there, never
// inside the call that finished it. A callback that answers false is tried again on a later call,
// after the tasks queued behind it.
class FPlatformAsyncTask
{
public:
	using FGameThreadCallback = TCallable<bool()>;

	// A new unfinished task, already in the task list. Set its callback before finishing it.
	static TStrongPtr<FPlatformAsyncTask> Create();
	// A task with this callback, finished at once (an empty callback completes on first reach).
	static void CreateTaskWithCallback(FGameThreadCallback Callback);
	// Handles at most one task; ticking thread only.
	static void ProcessAsyncTasks();
	// Tasks in the list, finished or not.
	static int32 NumPendingTasks();

	void SetGameThreadCallback(FGameThreadCallback Callback);
	// Marks the task finished; any thread.
	void FinishedTask();
	// False while unfinished; then true without a callback, else the callback's answer.
	bool CheckForCompletion();

private:
	std::atomic<int32> bIsReadyForGameThread{0};
	FGameThreadCallback GameThreadCallback;
};

// UTF-16 text to the platform's string type; null gives the empty string.
std::string MakePlatformString(const TCHAR* Text);
std::string MakePlatformString(const FString& Text);
// The platform's string to FString; null or empty gives the empty string.
FString PlatformStringToFString(const char* Text);
FString PlatformStringToFString(const std::string& Text);

// Other platforms drain an autorelease pool of their object runtime around framework calls. Linux
// has no object runtime and nothing is autoreleased, so the scope does nothing; callers keep it so
// that the code reads the same everywhere.
class FAutoreleasePoolScope
{
public:
	FAutoreleasePoolScope() = default;
	FAutoreleasePoolScope(const FAutoreleasePoolScope&) = delete;
	FAutoreleasePoolScope& operator=(const FAutoreleasePoolScope&) = delete;
};
