// TLockedMultiDelegate<R(Args...)>: a multicast delegate that several threads share, for process-
// wide notifications raised on whichever thread the event happens (the thread registry's
// ThreadAdded and ThreadRemoved). Any thread may add, remove and broadcast at once: broadcasts
// share a read lock and run side by side; Add, Remove, RemoveAll and Clear take the write lock and
// so wait for running broadcasts to finish.
//
// Every entry runs on the broadcasting thread, possibly on several threads at once, so a bound
// function must be safe to call concurrently. A bound function must not add to, remove from or
// clear the delegate that is calling it: that would wait for its own broadcast to end.
#pragma once

#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "HAL/ReadWriteLock.h"

template <typename TSignature>
class TLockedMultiDelegate;

template <typename TResult, typename... TArgs>
class TLockedMultiDelegate<TResult(TArgs...)>
{
public:
	using FDelegate = TSingleDelegate<TResult(TArgs...)>;

	TLockedMultiDelegate() = default;
	TLockedMultiDelegate(const TLockedMultiDelegate&) = delete;
	TLockedMultiDelegate& operator=(const TLockedMultiDelegate&) = delete;

	// Appends a copy of Delegate and returns its handle (0 for an unbound delegate).
	FDelegateId Add(const FDelegate& Delegate)
	{
		FWriteScope Scope(Lock);
		return List.Add(Delegate);
	}

	// Add for a bound delegate; an unbound one appends nothing and returns 0.
	FDelegateId AddIfBound(const FDelegate& Delegate)
	{
		FWriteScope Scope(Lock);
		return List.AddIfBound(Delegate);
	}

	// Removes the first bound entry with this handle; false when none has it. Handle 0 matches
	// nothing and takes no lock.
	bool Remove(FDelegateId Handle)
	{
		if (Handle == 0)
		{
			return false;
		}
		FWriteScope Scope(Lock);
		return List.Remove(Handle);
	}

	// Removes every entry bound to Object (and the dead entries); returns how many went.
	int32 RemoveAll(const void* Object)
	{
		FWriteScope Scope(Lock);
		return List.RemoveAll(Object);
	}

	void Clear()
	{
		FWriteScope Scope(Lock);
		List.Clear();
	}

	bool IsBound() const
	{
		FReadScope Scope(Lock);
		return List.IsBound();
	}

	// Calls every entry that may be called, from the last added to the first, under the read
	// lock. Entries found dead on the way are swept out afterwards under the write lock. No entry
	// moves while any broadcast runs: writers wait for the read lock to be free.
	void Broadcast(TArgs... Args)
	{
		bool bNeedsCompaction = false;
		{
			FReadScope Scope(Lock);
			const auto& Entries = List.InvocationList;
			for (int32 Index = Entries.Num() - 1; Index >= 0; --Index)
			{
				const typename FDelegate::FBinding* Binding = Entries[Index].GetBinding();
				if (!Binding || !Binding->InvokeIfAlive(Args...))
				{
					bNeedsCompaction = true;
				}
			}
		}
		if (bNeedsCompaction)
		{
			FWriteScope Scope(Lock);
			List.RequestCompaction(false);
		}
	}

private:
	struct FReadScope
	{
		explicit FReadScope(FReadWriteLock& InLock)
			: Held(InLock)
		{
			Held.ReadLock();
		}
		~FReadScope() { Held.Unlock(); }
		FReadScope(const FReadScope&) = delete;
		FReadScope& operator=(const FReadScope&) = delete;
		FReadWriteLock& Held;
	};

	struct FWriteScope
	{
		explicit FWriteScope(FReadWriteLock& InLock)
			: Held(InLock)
		{
			Held.WriteLock();
		}
		~FWriteScope() { Held.Unlock(); }
		FWriteScope(const FWriteScope&) = delete;
		FWriteScope& operator=(const FWriteScope&) = delete;
		FReadWriteLock& Held;
	};

	// Declared before the lock, so the lock goes first when the delegate is destroyed.
	TMultiDelegate<TResult(TArgs...)> List;
	mutable FReadWriteLock Lock;
};
