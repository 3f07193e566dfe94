/*
 * Counts references to task-graph events, keeps the events that follow each one, and recycles an
 * event once its count reaches zero. A recycled event normally joins the calling thread's own
 * bundle. Whole bundles go to one process-wide list, either when the thread has filled another or
 * when OnThreadExit gives up what is left.
 */
#include "Async/TaskGraphEvent.h"

#include "Async/TaskGraphEventRecycleList.h"
#include "HAL/Heap.h"
#include "HAL/ThreadLocalSlot.h"

namespace
{
constinit std::atomic<FTaskGraphEvent*> GRecycleList{nullptr};
constinit TThreadLocalRecord<FTaskGraphEventBundle> GBundleRecord;

struct FBundleSlotLifetime
{
	FBundleSlotLifetime() { GBundleRecord.Create(); }
	~FBundleSlotLifetime() { GBundleRecord.Delete(); }
} GBundleSlotLifetime;

// Pushes the bundle headed by First. Nothing pops the list, so the head it replaced cannot have
// been taken and pushed back in between: a plain compare-and-swap is enough.
void HandOver(FTaskGraphEvent* First)
{
	FTaskGraphEvent* Top = GRecycleList.load(std::memory_order_relaxed);
	do
	{
		First->NextBundle = Top;
	} while (!GRecycleList.compare_exchange_weak(Top, First, std::memory_order_release, std::memory_order_relaxed));
}

void Recycle(FTaskGraphEvent* Event)
{
	FTaskGraphEventBundle* Bundle = FTaskGraphEventBundle::GetForCurrentThread();
	if (!Bundle)
	{
		// No per-thread record while the library loads or exits: a bundle of one.
		Event->BundleNext = nullptr;
		HandOver(Event);
		return;
	}
	if (Bundle->Count < FTaskGraphEvent::EventsPerBundle)
	{
		Event->BundleNext = Bundle->Head;
		Bundle->Head = Event;
		++Bundle->Count;
		return;
	}
	// A full bundle stays with the thread until the next one is full too, so a thread holds at
	// most two: one full and one filling.
	if (Bundle->FullBundle)
	{
		HandOver(Bundle->FullBundle);
	}
	Bundle->FullBundle = Bundle->Head;
	Event->BundleNext = nullptr;
	Bundle->Head = Event;
	Bundle->Count = 1;
}
} // namespace

std::atomic<FTaskGraphEvent*>& GetTaskGraphEventRecycleList()
{
	return GRecycleList;
}

FTaskGraphEventBundle* FTaskGraphEventBundle::GetForCurrentThread()
{
	return GBundleRecord.Get();
}

void FTaskGraphEventBundle::OnThreadExit(FTaskGraphEventBundle& Bundle)
{
	if (Bundle.FullBundle)
	{
		HandOver(Bundle.FullBundle);
	}
	if (Bundle.Head)
	{
		HandOver(Bundle.Head);
	}
	// Cleared so that a later Recycle cannot chain an event onto a bundle already handed over.
	Bundle = FTaskGraphEventBundle();
}

void FTaskGraphEvent::AddSubsequent(FTaskGraphEvent* Event)
{
	if (NumSubsequents == MaxSubsequents)
	{
		// The capacity goes 0, 4, 8, 16 and so on.
		MaxSubsequents = MaxSubsequents ? MaxSubsequents * 2 : 4;
		Subsequents = static_cast<FTaskGraphEvent**>(
			FHeap::Realloc(Subsequents, sizeof(FTaskGraphEvent*) * static_cast<SIZE_T>(MaxSubsequents)));
	}
	// This reference lasts until Release takes this event's own count to zero.
	Event->AddRef();
	Subsequents[NumSubsequents++] = Event;
}

int32 FTaskGraphEvent::Release()
{
	const int32 Remaining = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
	if (Remaining == 0)
	{
		// This can cascade: a subsequent that loses its last reference here releases its own
		// subsequents in turn.
		for (int32 Index = 0; Index < NumSubsequents; ++Index)
		{
			Subsequents[Index]->Release();
		}
		FreeAndNull(Subsequents);
		NumSubsequents = 0;
		MaxSubsequents = 0;
		Recycle(this);
	}
	return Remaining;
}
