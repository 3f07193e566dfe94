/*
 * Supplies zeroed memory for platform objects, a queue of tasks whose callbacks run later, and
 * text conversion between engine strings and UTF-8. The pool keeps released slots on a lock-free
 * list whose head packs a 48-bit address with a change count, and takes a block from the heap when
 * the list is empty. Tasks wait in one mutex-guarded list until FinishedTask marks them ready and
 * ProcessAsyncTasks reaches them.
 */
#include "HAL/PlatformGlue.h"

#include "HAL/Heap.h"
#include "HAL/RecursiveMutex.h"
#include "String/CharConversion.h"

#include <cstring>

namespace
{
constexpr uint64 AddressBits = 48;
constexpr uint64 AddressMask = (uint64(1) << AddressBits) - 1;
constexpr uint64 TagIncrement = uint64(1) << AddressBits;

SIZE_T RoundUp16(SIZE_T Size)
{
	return (Size + 15) & ~SIZE_T(15);
}
} // namespace

FPlatformObjectPool::FPlatformObjectPool(SIZE_T InObjectSize)
	: ObjectSize(RoundUp16(InObjectSize < 16 ? 16 : InObjectSize))
	, SlotSize(sizeof(FSlotHeader) + ObjectSize)
{
}

void FPlatformObjectPool::Push(FSlotHeader* Slot)
{
	uint64 Seen = Head.load(std::memory_order_relaxed);
	for (;;)
	{
		Slot->Next.store(static_cast<UPTRINT>(Seen & AddressMask), std::memory_order_relaxed);
		// Slot's address must fit the low 48 bits, or it would run into the count. Pushing B onto
		// count 5 and A gives count 6 and B; a failed exchange refreshes Seen, so both words are
		// built again.
		const uint64 Wanted = ((Seen & ~AddressMask) + TagIncrement) | reinterpret_cast<UPTRINT>(Slot);
		if (Head.compare_exchange_weak(Seen, Wanted, std::memory_order_release, std::memory_order_relaxed))
		{
			return;
		}
	}
}

FPlatformObjectPool::FSlotHeader* FPlatformObjectPool::Pop()
{
	uint64 Seen = Head.load(std::memory_order_acquire);
	for (;;)
	{
		FSlotHeader* Top = reinterpret_cast<FSlotHeader*>(static_cast<UPTRINT>(Seen & AddressMask));
		if (!Top)
		{
			return nullptr;
		}
		// Slots are never freed, so reading a link of a slot taken meanwhile is safe; the tag makes
		// the exchange fail in that case.
		const UPTRINT Next = Top->Next.load(std::memory_order_relaxed);
		// Without the count, a head that left A and came back would pass for unchanged and install
		// a stale Next. If others pop A and B and push A back, count 7 has become 10.
		const uint64 Wanted = ((Seen & ~AddressMask) + TagIncrement) | Next;
		if (Head.compare_exchange_weak(Seen, Wanted, std::memory_order_acquire, std::memory_order_acquire))
		{
			return Top;
		}
	}
}

void* FPlatformObjectPool::Allocate()
{
	FSlotHeader* Slot = Pop();
	if (!Slot)
	{
		// The block starts with the link of the pool's block chain, which keeps every block
		// reachable from the pool (the free list's tagged head is not a plain pointer).
		unsigned char* Block = static_cast<unsigned char*>(FHeap::Malloc(sizeof(FSlotHeader) + SlotSize * SlotsPerBlock, 16));
		FSlotHeader* BlockLink = ::new (static_cast<void*>(Block)) FSlotHeader();
		void* SeenBlocks = Blocks.load(std::memory_order_relaxed);
		do
		{
			BlockLink->Next.store(reinterpret_cast<UPTRINT>(SeenBlocks), std::memory_order_relaxed);
		} while (!Blocks.compare_exchange_weak(SeenBlocks, Block, std::memory_order_release, std::memory_order_relaxed));
		unsigned char* const FirstSlot = Block + sizeof(FSlotHeader);
		// Pushed from the highest index down, so the lower slots are handed out first. Slot 0 is
		// never pushed: this caller keeps it, whatever other threads pop meanwhile.
		for (int32 Index = SlotsPerBlock - 1; Index >= 1; --Index)
		{
			Push(::new (static_cast<void*>(FirstSlot + SlotSize * static_cast<SIZE_T>(Index))) FSlotHeader());
		}
		Slot = ::new (static_cast<void*>(FirstSlot)) FSlotHeader();
	}
	void* Object = reinterpret_cast<unsigned char*>(Slot) + sizeof(FSlotHeader);
	// A reused slot still holds its last object's bytes, so clearing happens on every allocation.
	std::memset(Object, 0, ObjectSize);
	return Object;
}

// Object must be the exact pointer Allocate returned, since the slot header is found by stepping
// back from it.
void FPlatformObjectPool::Release(void* Object)
{
	Push(reinterpret_cast<FSlotHeader*>(static_cast<unsigned char*>(Object) - sizeof(FSlotHeader)));
}

void* FPlatformObject::AllocateFromHeap(SIZE_T Size)
{
	const SIZE_T Rounded = RoundUp16(Size);
	void* Memory = FHeap::Malloc(Rounded, 16);
	std::memset(Memory, 0, Rounded);
	return Memory;
}

void FPlatformObject::Destroy(FPlatformObject* Object)
{
	if (!Object)
	{
		return;
	}
	// Read before the destructor runs, because the object's fields may not be touched afterwards;
	// null means the memory came from the heap.
	FPlatformObjectPool* Pool = Object->AllocatorPtr;
	// The allocation began at the most derived object, wherever this base lies inside it.
	void* Memory = dynamic_cast<void*>(Object);
	Object->~FPlatformObject();
	if (Pool)
	{
		Pool->Release(Memory);
	}
	else
	{
		FHeap::Free(Memory);
	}
}

namespace
{
// The task list, guarded by its mutex. Never destroyed: a task may be finished by a thread that
// outlives the statics at exit.
struct FTaskList
{
	FRecursiveMutex Mutex;
	TArray<TStrongPtr<FPlatformAsyncTask>> Tasks;
};

FTaskList& GetTaskList()
{
	static FTaskList* List = [] { return ::new (FHeap::Malloc(sizeof(FTaskList), alignof(FTaskList))) FTaskList(); }();
	return *List;
}
} // namespace

TStrongPtr<FPlatformAsyncTask> FPlatformAsyncTask::Create()
{
	TStrongPtr<FPlatformAsyncTask> Task = MakeStrong<FPlatformAsyncTask>();
	FTaskList& List = GetTaskList();
	FScopedMutexLock Lock(List.Mutex);
	if (List.Tasks.Max() == 0)
	{
		List.Tasks.Reserve(4);
	}
	List.Tasks.Add(Task);
	return Task;
}

void FPlatformAsyncTask::CreateTaskWithCallback(FGameThreadCallback Callback)
{
	TStrongPtr<FPlatformAsyncTask> Task = MakeStrong<FPlatformAsyncTask>();
	Task->GameThreadCallback = std::move(Callback);
	Task->FinishedTask();
	FTaskList& List = GetTaskList();
	FScopedMutexLock Lock(List.Mutex);
	List.Tasks.Add(std::move(Task));
}

// Handles at most one task per call. With A unfinished and B ready, the first call moves A behind
// B and the second runs B.
void FPlatformAsyncTask::ProcessAsyncTasks()
{
	FTaskList& List = GetTaskList();
	TStrongPtr<FPlatformAsyncTask> Task;
	{
		FScopedMutexLock Lock(List.Mutex);
		if (List.Tasks.IsEmpty())
		{
			return;
		}
		Task = std::move(List.Tasks[0]);
		List.Tasks.RemoveAt(0, 1, false);
	}
	// Outside the lock: the callback may create tasks of its own.
	if (!Task->CheckForCompletion())
	{
		FScopedMutexLock Lock(List.Mutex);
		List.Tasks.Add(std::move(Task));
	}
}

int32 FPlatformAsyncTask::NumPendingTasks()
{
	FTaskList& List = GetTaskList();
	FScopedMutexLock Lock(List.Mutex);
	return List.Tasks.Num();
}

// The callback is written without a lock, so set it before FinishedTask, whose increment publishes
// it to the checking thread.
void FPlatformAsyncTask::SetGameThreadCallback(FGameThreadCallback Callback)
{
	GameThreadCallback = std::move(Callback);
}

void FPlatformAsyncTask::FinishedTask()
{
	bIsReadyForGameThread.fetch_add(1, std::memory_order_acq_rel);
}

// False, whether from an unfinished task or from the callback itself, puts the task back in the
// queue to be asked again. A ready task without a callback counts as complete.
bool FPlatformAsyncTask::CheckForCompletion()
{
	if (bIsReadyForGameThread.load(std::memory_order_acquire) == 0)
	{
		return false;
	}
	return !GameThreadCallback.IsSet() || GameThreadCallback.Invoke();
}

std::string MakePlatformString(const TCHAR* Text)
{
	if (!Text || !*Text)
	{
		return std::string();
	}
	const FWideToUtf8 Utf8(Text);
	return std::string(Utf8.Get(), static_cast<SIZE_T>(Utf8.Length()));
}

std::string MakePlatformString(const FString& Text)
{
	return MakePlatformString(*Text);
}

FString PlatformStringToFString(const char* Text)
{
	return Utf8ToFString(Text);
}

FString PlatformStringToFString(const std::string& Text)
{
	return Utf8ToFString(Text.c_str());
}
