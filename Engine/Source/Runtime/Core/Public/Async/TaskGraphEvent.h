// Reference-counted task-graph events. When the last reference goes, the event releases its
// subsequent events and is recycled (not freed) into the calling thread's bundle; every full
// bundle of 32 goes to a process-wide lock-free recycle list, so recycling touches shared state
// once per 32 events. The list chains the bundles through their first events (NextBundle) and is
// only ever pushed onto, so it needs no other memory and no tag against reuse: a push is one
// compare-and-swap of the head. Reference counts are atomic; any thread may add and release
// references.
#pragma once

#include "CoreTypes.h"

#include <atomic>

class FTaskGraphEvent
{
public:
	static constexpr int32 EventsPerBundle = 32;

	FTaskGraphEvent() = default;
	FTaskGraphEvent(const FTaskGraphEvent&) = delete;
	FTaskGraphEvent& operator=(const FTaskGraphEvent&) = delete;

	// Links the event into a recycle bundle; null at the end of a bundle.
	FTaskGraphEvent* BundleNext = nullptr;
	// On the first event of a bundle in the recycle list: the first event of the bundle below it.
	FTaskGraphEvent* NextBundle = nullptr;

	int32 AddRef() { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
	// Drops one reference; the count after the decrement.
	int32 Release();
	int32 GetRefCount() const { return RefCount.load(std::memory_order_relaxed); }

	// Adds an event that this one releases when it is released for the last time; takes a
	// reference to it. Only the owner of this event's last reference may call this.
	void AddSubsequent(FTaskGraphEvent* Event);
	int32 GetNumSubsequents() const { return NumSubsequents; }

private:
	FTaskGraphEvent** Subsequents = nullptr;
	int32 NumSubsequents = 0;
	int32 MaxSubsequents = 0;
	std::atomic<int32> RefCount{0};
};

// The calling thread's recycled events: the bundle being filled (Head, Count) and the last full
// one (FullBundle), both chained through BundleNext.
struct FTaskGraphEventBundle
{
	FTaskGraphEvent* FullBundle = nullptr;
	FTaskGraphEvent* Head = nullptr;
	int32 Count = 0;

	// The calling thread's bundle, made on first use; null only while the library loads or exits.
	static FTaskGraphEventBundle* GetForCurrentThread();
	// Hands the thread's bundles to the shared recycle list.
	static void OnThreadExit(FTaskGraphEventBundle& Bundle);
};
