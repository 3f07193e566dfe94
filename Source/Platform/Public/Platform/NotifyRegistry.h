// FNotifyRegistry: the subscriptions an application (or the platform's own components) made to one
// notification, each named by a 64-bit id that is unique in the process and never 0. Broadcast
// calls the subscribers in the order they subscribed, each on a copy taken before the first call,
// so a subscriber may add or remove subscriptions while it runs: the change counts from the next
// broadcast on. Ending them all (RemoveAll, or the registry's destruction: the application released
// its platform inside a notification) also ends a running broadcast: nobody is called after that.
// Ticking thread only; only the id counter is shared between threads.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{

// Names one subscription of an FNotifyRegistry; 0 names none.
using FNotificationId = uint64;

// The next id of the process-wide counter, never 0. Any thread.
FNotificationId NewNotificationId();

template <typename... TArgs>
class FNotifyRegistry
{
public:
	using FHandler = TCallable<void(TArgs...)>;

	FNotifyRegistry() = default;
	FNotifyRegistry(const FNotifyRegistry&) = delete;
	FNotifyRegistry& operator=(const FNotifyRegistry&) = delete;
	~FNotifyRegistry() { Live->bLive = false; }

	// Subscribes Handler and returns its id.
	FNotificationId Add(FHandler&& Handler)
	{
		const FNotificationId Id = NewNotificationId();
		const int32 Index = LowerBound(Id);
		if (Index < Entries.Num() && Entries[Index].Id == Id)
		{
			Entries[Index].Handler = std::move(Handler);
		}
		else
		{
			Entries.Insert(FEntry{Id, std::move(Handler)}, Index);
		}
		return Id;
	}

	// Ends the subscription Id; an unknown id (0 included) changes nothing.
	void Remove(FNotificationId Id)
	{
		const int32 Index = LowerBound(Id);
		if (Index < Entries.Num() && Entries[Index].Id == Id)
		{
			Entries.RemoveAt(Index);
		}
	}

	// Ends every subscription, and a broadcast that is running.
	void RemoveAll()
	{
		Entries.Reset();
		Live->bLive = false;
		Live = MakeStrong<FLiveness>();
	}

	// Calls every subscriber that was subscribed when the broadcast began, in subscription order,
	// until the registry's subscriptions all end. Nothing of the registry is read once the calls
	// begin: one of them may destroy it.
	void Broadcast(TArgs... Args) const
	{
		TArray<FHandler> Handlers;
		Handlers.Reserve(Entries.Num());
		for (const FEntry& Entry : Entries)
		{
			Handlers.Add(Entry.Handler);
		}
		const TStrongPtr<FLiveness> Pinned = Live;
		for (const FHandler& Handler : Handlers)
		{
			if (!Pinned->bLive)
			{
				return;
			}
			if (Handler.IsSet())
			{
				Handler.Invoke(Args...);
			}
		}
	}

	int32 Num() const { return Entries.Num(); }
	bool Contains(FNotificationId Id) const
	{
		const int32 Index = LowerBound(Id);
		return Index < Entries.Num() && Entries[Index].Id == Id;
	}

private:
	struct FEntry
	{
		FNotificationId Id = 0;
		FHandler Handler;
	};

	// Shared with running broadcasts, which stop once it is cleared.
	struct FLiveness
	{
		bool bLive = true;
	};

	// The first entry whose id is not below Id.
	int32 LowerBound(FNotificationId Id) const
	{
		return static_cast<int32>(
			std::lower_bound(Entries.begin(), Entries.end(), Id, [](const FEntry& Entry, FNotificationId Wanted) { return Entry.Id < Wanted; })
			- Entries.begin());
	}

	TArray<FEntry> Entries;
	TStrongPtr<FLiveness> Live = MakeStrong<FLiveness>();
};
} // namespace Zelk::Farlink
