// TMultiDelegate<R(Args...)>: an invocation list of single-cast delegates, for subscriptions that
// must be removable (module events, status-change lists). Add returns the binding's FDelegateId;
// Remove takes it back. Broadcast calls the entries from the last added to the first.
//
// Not thread-safe: a list belongs to one thread at a time. It is safe to add, remove, clear and
// broadcast from inside a broadcast on the same thread: entries added then are not called by the
// running broadcast, entries removed then are only unbound (nothing moves while a broadcast walks
// the list), and their bindings are destroyed only when the outermost broadcast has finished, so
// a lambda that removes itself may still use its captures. The list is compacted afterwards.
#pragma once

#include "CoreTypes.h"
#include "Containers/Array.h"
#include "Containers/RemoveAtSwap.h"
#include "Delegates/DelegateStorage.h"
#include "Delegates/SingleDelegate.h"

#include <algorithm>
#include <utility>

template <typename TSignature>
class TMultiDelegate;

template <typename TResult, typename... TArgs>
class TMultiDelegate<TResult(TArgs...)>
{
public:
	using FDelegate = TSingleDelegate<TResult(TArgs...)>;

	TMultiDelegate() = default;
	TMultiDelegate(const TMultiDelegate&) = delete;
	TMultiDelegate& operator=(const TMultiDelegate&) = delete;

	// Appends a copy of Delegate and returns its handle. An unbound delegate appends an unbound
	// entry (dropped by the next compaction) and returns 0.
	FDelegateId Add(const FDelegate& Delegate)
	{
		RequestCompaction(true);
		const FDelegateId Handle = Delegate.GetHandle();
		InvocationList.Add(Delegate);
		return Handle;
	}

	// Add for a bound delegate; an unbound one appends nothing and returns 0.
	FDelegateId AddIfBound(const FDelegate& Delegate) { return Delegate.IsBound() ? Add(Delegate) : 0; }

	// Unbinds the first bound entry with this handle; false when none has it. Handle 0 matches
	// nothing.
	bool Remove(FDelegateId Handle)
	{
		if (Handle == 0)
		{
			return false;
		}
		for (int32 Index = 0; Index < InvocationList.Num(); ++Index)
		{
			FDelegate& Entry = InvocationList[Index];
			if (Entry.IsBound() && Entry.GetHandle() == Handle)
			{
				UnbindEntry(Entry);
				RequestCompaction(false);
				return true;
			}
		}
		return false;
	}

	// Removes every entry bound to Object and returns how many entries went. Outside a broadcast
	// the dead entries (unbound or no longer callable) are swept out too and counted; inside one,
	// only the entries bound to Object are unbound and counted.
	int32 RemoveAll(const void* Object)
	{
		int32 Count = 0;
		if (LockCount > 0)
		{
			for (int32 Index = 0; Index < InvocationList.Num(); ++Index)
			{
				FDelegate& Entry = InvocationList[Index];
				const FDelegateBinding* Binding = Entry.GetBindingBase();
				if (Binding && Binding->IsBoundTo(Object))
				{
					UnbindEntry(Entry);
					++Count;
				}
			}
			if (Count > 0)
			{
				CompactionThreshold = 0;
			}
			return Count;
		}
		for (int32 Index = 0; Index < InvocationList.Num();)
		{
			const FDelegateBinding* Binding = InvocationList[Index].GetBindingBase();
			if (!Binding || Binding->IsBoundTo(Object) || Binding->IsCompactable())
			{
				RemoveAtSwap(InvocationList, Index, false);
				++Count;
			}
			else
			{
				++Index;
			}
		}
		CompactionThreshold = std::max(2, 2 * InvocationList.Num());
		if (InvocationList.Max() != InvocationList.Num())
		{
			InvocationList.SetCapacity(InvocationList.Num());
		}
		return Count;
	}

	// Calls every entry that is bound and may be called, from the last to the first. Entries added
	// meanwhile wait for the next broadcast.
	void Broadcast(TArgs... Args)
	{
		++LockCount;
		bool bNeedsCompaction = false;
		for (int32 Index = InvocationList.Num() - 1; Index >= 0; --Index)
		{
			const typename FDelegate::FBinding* Binding = InvocationList[Index].GetBinding();
			if (!Binding || !Binding->InvokeIfAlive(Args...))
			{
				bNeedsCompaction = true;
			}
		}
		--LockCount;
		if (LockCount == 0 && !RetiredBindings.IsEmpty())
		{
			// Entries removed during the broadcast, its own caller's included.
			bNeedsCompaction = true;
		}
		if (bNeedsCompaction)
		{
			RequestCompaction(false);
		}
		ReleaseRetiredBindings();
	}

	// Unbinds every entry, then compacts (after the broadcast, when called from inside one).
	void Clear()
	{
		for (int32 Index = 0; Index < InvocationList.Num(); ++Index)
		{
			FDelegate& Entry = InvocationList[Index];
			if (Entry.IsBound())
			{
				UnbindEntry(Entry);
			}
		}
		RequestCompaction(false);
	}

	// True when any entry is bound.
	bool IsBound() const
	{
		for (const FDelegate& Entry : InvocationList)
		{
			if (Entry.IsBound())
			{
				return true;
			}
		}
		return false;
	}

private:
	// Inside a broadcast the binding may be the one running: it moves aside, whole, until the
	// outermost broadcast ends, and the entry is left unbound in its place.
	void UnbindEntry(FDelegate& Entry)
	{
		if (LockCount > 0)
		{
			RetiredBindings.Add(std::move(static_cast<FDelegateStorage&>(Entry)));
		}
		else
		{
			Entry.Unbind();
		}
	}

	void ReleaseRetiredBindings()
	{
		if (LockCount == 0 && !RetiredBindings.IsEmpty())
		{
			// Destroyed once they are off the list: their destructors may come back to it.
			TArray<FDelegateStorage> Doomed(std::move(RetiredBindings));
		}
	}

	// A counted request (from Add) only compacts once enough requests have come in since the last
	// compaction; an uncounted one (after a removal) always does. Nothing moves during a broadcast.
	void RequestCompaction(bool bCounted)
	{
		if (LockCount > 0)
		{
			return;
		}
		if (bCounted && --CompactionThreshold > InvocationList.Num())
		{
			return;
		}
		const int32 OldNum = InvocationList.Num();
		for (int32 Index = 0; Index < InvocationList.Num();)
		{
			const FDelegateBinding* Binding = InvocationList[Index].GetBindingBase();
			if (!Binding || Binding->IsCompactable())
			{
				RemoveAtSwap(InvocationList, Index, true);
			}
			else
			{
				++Index;
			}
		}
		CompactionThreshold = std::max(2, 2 * InvocationList.Num());
		if (OldNum > CompactionThreshold && InvocationList.Max() != InvocationList.Num())
		{
			InvocationList.SetCapacity(InvocationList.Num());
		}
	}

	TArray<FDelegate> InvocationList;
	// The list is compacted when a counted request finds it at or below the entry count.
	int32 CompactionThreshold = 2;
	// Broadcasts in progress; no entry leaves the array while it is above 0.
	int32 LockCount = 0;
	// Bindings removed during a broadcast, destroyed when the outermost broadcast ends.
	TArray<FDelegateStorage> RetiredBindings;
};
