// FSubscriptionBroker: the platform's registry of internal events. A component publishes an event
// of a type and every component that subscribed to that type is called at once, on the ticking
// thread, without either holding a reference to the other. One TSubscriptionHandler per event
// type holds that type's listeners; the core's PublishListenerEvent reaches them through
// IListenerRegistry.
//
// Listeners are called in subscription order. A listener removed during a broadcast is not called
// again from the moment of its removal; one added during a broadcast is first called by the next.
// Re-entrant broadcasts are allowed; pending changes apply when the outermost one ends. Ticking
// thread only: the depth counter and the two id counters are atomic, nothing else is locked.
#pragma once

#include "Async/PlatformFrame.h"
#include "Async/PostedCompletions.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Zelk::Farlink
{

// Names one listener: its event type and a listener id unique in the process. Both words are 0
// once the subscription was removed.
struct FSubscriptionId
{
	uint64 EventTypeId = 0;
	uint64 ListenerId = 0;

	friend bool operator==(const FSubscriptionId&, const FSubscriptionId&) = default;
	friend bool operator<(const FSubscriptionId& A, const FSubscriptionId& B)
	{
		return A.EventTypeId != B.EventTypeId ? A.EventTypeId < B.EventTypeId : A.ListenerId < B.ListenerId;
	}
	bool IsValid() const { return ListenerId != 0; }
};

// The next listener id of the process-wide counter, never 0. Any thread.
uint64 NewSubscriptionListenerId();

class FSubscriptionHandlerBase : public IListenerList
{
public:
	// False (and Id untouched) when the listener is not in the table; otherwise the listener goes
	// (at once, or when the running broadcast ends) and both words of Id become 0.
	virtual bool RemoveListener(FSubscriptionId& Id) = 0;
};

template <typename TEvent>
class TSubscriptionHandler final : public FSubscriptionHandlerBase
{
public:
	using FListener = TCallable<void(const TEvent&)>;

	FSubscriptionId AddListener(uint64 EventTypeId, FListener&& Listener)
	{
		const FSubscriptionId Key{EventTypeId, NewSubscriptionListenerId()};
		InsertSorted(BroadcastDepth.load(std::memory_order_acquire) == 0 ? Listeners : PendingAdditions,
			FEntry{Key, std::move(Listener)});
		return Key;
	}

	bool RemoveListener(FSubscriptionId& Id) override
	{
		const int32 Index = Find(Listeners, Id);
		if (Index == -1)
		{
			// A listener added during the running broadcast may leave before it was ever called.
			const int32 Pending = Find(PendingAdditions, Id);
			if (Pending == -1)
			{
				return false;
			}
			PendingAdditions.RemoveAt(Pending);
			Id = FSubscriptionId();
			return true;
		}
		if (BroadcastDepth.load(std::memory_order_acquire) != 0)
		{
			PendingRemovals.Add(Id);
		}
		else
		{
			Listeners.RemoveAt(Index);
		}
		Id = FSubscriptionId();
		return true;
	}

	// Calls the listeners with Event and returns how many were called.
	uint32 Broadcast(const TEvent& Event)
	{
		BroadcastDepth.fetch_add(1, std::memory_order_acq_rel);
		uint32 Called = 0;
		// By index: a listener may add entries, which go to the pending list, never to this one.
		for (int32 Index = 0; Index < Listeners.Num(); ++Index)
		{
			if (IsPendingRemoval(Listeners[Index].Key))
			{
				continue;
			}
			// A copy: the listener may remove itself, and the entry must outlive its call.
			const FListener Listener = Listeners[Index].Listener;
			Listener.Invoke(Event);
			++Called;
		}
		if (BroadcastDepth.fetch_sub(1, std::memory_order_acq_rel) != 1)
		{
			return Called;
		}
		TArray<FEntry> Additions = std::move(PendingAdditions);
		PendingAdditions = TArray<FEntry>();
		for (FEntry& Entry : Additions)
		{
			InsertSorted(Listeners, std::move(Entry));
		}
		TArray<FSubscriptionId> Removals = std::move(PendingRemovals);
		PendingRemovals = TArray<FSubscriptionId>();
		for (FSubscriptionId& Removal : Removals)
		{
			RemoveListener(Removal);
		}
		return Called;
	}

	int32 Dispatch(const void* Event) override { return static_cast<int32>(Broadcast(*static_cast<const TEvent*>(Event))); }

	int32 NumListeners() const { return Listeners.Num(); }

private:
	struct FEntry
	{
		FSubscriptionId Key;
		FListener Listener;
	};

	static void InsertSorted(TArray<FEntry>& Into, FEntry&& Entry)
	{
		int32 Index = Into.Num();
		while (Index > 0 && Entry.Key < Into[Index - 1].Key)
		{
			--Index;
		}
		Into.Insert(std::move(Entry), Index);
	}

	static int32 Find(const TArray<FEntry>& In, const FSubscriptionId& Key)
	{
		const int32 Low = static_cast<int32>(
			std::lower_bound(In.begin(), In.end(), Key, [](const FEntry& Entry, const FSubscriptionId& Wanted) { return Entry.Key < Wanted; })
			- In.begin());
		return Low < In.Num() && In[Low].Key == Key ? Low : -1;
	}

	bool IsPendingRemoval(const FSubscriptionId& Key) const
	{
		for (const FSubscriptionId& Removal : PendingRemovals)
		{
			if (Removal == Key)
			{
				return true;
			}
		}
		return false;
	}

	TArray<FEntry> Listeners;
	std::atomic<int32> BroadcastDepth{0};
	TArray<FEntry> PendingAdditions;
	TArray<FSubscriptionId> PendingRemovals;
};

class FSubscriptionBroker final : public IListenerRegistry
{
public:
	// The table of the event type, or an empty pointer when no one subscribed yet.
	TStrongPtr<FSubscriptionHandlerBase> FindTable(uint64 EventTypeId) const
	{
		const TStrongPtr<FSubscriptionHandlerBase>* Table = Tables.Find(EventTypeId);
		return Table ? *Table : TStrongPtr<FSubscriptionHandlerBase>();
	}

	template <typename TEvent>
	TStrongPtr<TSubscriptionHandler<TEvent>> FindOrAddTable()
	{
		const uint64 EventTypeId = GetListenerEventTypeId<TEvent>();
		TStrongPtr<FSubscriptionHandlerBase>* Table = Tables.Find(EventTypeId);
		if (!Table)
		{
			TStrongPtr<FSubscriptionHandlerBase> NewTable = MakeStrong<TSubscriptionHandler<TEvent>>();
			Table = Tables.Put(EventTypeId, std::move(NewTable));
		}
		return TStrongPtr<TSubscriptionHandler<TEvent>>(*Table, static_cast<TSubscriptionHandler<TEvent>*>(Table->Get()));
	}

	template <typename TEvent>
	FSubscriptionId AddListener(TCallable<void(const TEvent&)>&& Listener)
	{
		return FindOrAddTable<TEvent>()->AddListener(GetListenerEventTypeId<TEvent>(), std::move(Listener));
	}

	// False when no table of the key's event type exists or the table has no such listener.
	bool RemoveListener(FSubscriptionId& Id)
	{
		TStrongPtr<FSubscriptionHandlerBase> Table = FindTable(Id.EventTypeId);
		return Table && Table->RemoveListener(Id);
	}

	// How many listeners were called; 0 when no one ever subscribed to the type.
	template <typename TEvent>
	uint32 Broadcast(const TEvent& Event)
	{
		TStrongPtr<FSubscriptionHandlerBase> Table = FindTable(GetListenerEventTypeId<TEvent>());
		return Table ? static_cast<uint32>(Table->Dispatch(&Event)) : 0;
	}

	TStrongPtr<IListenerList> FindListenerList(uint64 EventTypeId) override { return FindTable(EventTypeId); }

private:
	THashMap<uint64, TStrongPtr<FSubscriptionHandlerBase>> Tables;
};
} // namespace Zelk::Farlink
