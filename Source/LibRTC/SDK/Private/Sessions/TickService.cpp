/*
 * Keeps timed events in a mutex-guarded queue and runs the due ones from Tick. A tick takes the
 * whole queue into a local array, runs the delegates without the mutex, then puts the survivors
 * back ahead of events added meanwhile. A removal cannot reach that local array, so its id is
 * noted and applied there by the tick itself.
 */
#include "Sessions/TickService.h"

#include "Logging/LibRtcLog.h"

#include <cmath>

namespace LibRtc
{
namespace
{
// A period shorter than this repeats on every tick; longer ones keep their phase.
constexpr float MinimumPeriod = 0.0001f;

FDelegateId IdOf(const FTickDelegate& Delegate)
{
	const FTickDelegate::FBinding* Binding = Delegate.GetBinding();
	return Binding ? Binding->GetHandle() : 0;
}
} // namespace

FDelegateId FTickService::AddTask(TCallable<bool()> Task)
{
	// The answer is inverted because a task says true when it is done, while a ticker says true to
	// stay.
	return AddTicker(TCallable<bool(float)>([Task = std::move(Task)](float) mutable { return !Task.Invoke(); }), 0.0f);
}

FDelegateId FTickService::AddTicker(TCallable<bool(float)> Callable, float Delay)
{
	FTickDelegate Delegate;
	Delegate.BindLambda(std::move(Callable));
	return AddEvent(std::move(Delegate), Delay);
}

FDelegateId FTickService::AddTicker(const FTickDelegate& Delegate, float Delay)
{
	return AddEvent(FTickDelegate(Delegate), Delay);
}

FDelegateId FTickService::AddEvent(FTickDelegate&& Delegate, float Delay)
{
	// Read before the move below empties Delegate.
	const FDelegateId Id = IdOf(Delegate);
	bool bAdded = false;
	{
		FScopedMutexLock Lock(Mutex);
		// Checked under the mutex that Stop holds while clearing it, so no event slips into a
		// queue already emptied.
		if (Active.load() == 1)
		{
			FTickEvent& Event = Events.Emplace();
			Event.FireTime = CurrentTime.load(std::memory_order_relaxed) + static_cast<double>(Delay);
			Event.Delay = Delay;
			Event.Delegate = std::move(Delegate);
			bAdded = true;
		}
	}
	if (bAdded)
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"A new tick event has been added");
	}
	else
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"A new tick event has not been added due to out of the session scope");
	}
	return Id;
}

void FTickService::RemoveTicker(FDelegateId Id)
{
	FScopedMutexLock Lock(Mutex);
	if (Active.load() != 1)
	{
		return;
	}
	if (Ticking.load() == 1)
	{
		RemovedDuringTick.Add(Id);
	}
	bool bRemovedAny = false;
	for (int32 Index = 0; Index < Events.Num();)
	{
		if (IdOf(Events[Index].Delegate) == Id)
		{
			// The last event now fills this slot, so Index stays put to test it too.
			Events.RemoveAtSwap(Index);
			bRemovedAny = true;
		}
		else
		{
			++Index;
		}
	}
	if (bRemovedAny)
	{
		Events.Shrink();
	}
}

double FTickService::GetCurrentTime() const
{
	return CurrentTime.load(std::memory_order_relaxed);
}

int32 FTickService::NumEvents() const
{
	FScopedMutexLock Lock(Mutex);
	return Events.Num();
}

void FTickService::MarkRemoved(FEventArray& Processing, const TArray<FDelegateId>& Ids)
{
	for (FTickEvent& Event : Processing)
	{
		// Marked, not erased, so the indices in Survivors stay valid.
		if (!Event.bRemoved && Ids.Contains(IdOf(Event.Delegate)))
		{
			Event.bRemoved = true;
		}
	}
}

void FTickService::Tick(float Delta)
{
	FEventArray Processing;
	double Now = 0.0;
	{
		FScopedMutexLock Lock(Mutex);
		Processing.TakeAllFrom(Events);
		RemovedDuringTick.Reset();
		Now = CurrentTime.load(std::memory_order_relaxed) + static_cast<double>(Delta);
		CurrentTime.store(Now, std::memory_order_relaxed);
		if (Processing.IsEmpty())
		{
			return;
		}
		// Set in the same lock hold that took the events, so a removal either finds its event
		// queued or notes the id.
		Ticking.store(1);
	}

	// The indices of the events that stay. Grown to the number of events only when more survive
	// than the inline room holds, so the usual tick takes nothing from the heap.
	TInlineArray<int32, SurvivorRoom> Survivors;
	for (int32 Index = 0; Index < Processing.Num(); ++Index)
	{
		FTickEvent& Event = Processing[Index];
		if (Event.bRemoved)
		{
			continue;
		}
		if (Event.FireTime > Now)
		{
			if (Survivors.Num() == SurvivorRoom)
			{
				Survivors.Reserve(Processing.Num());
			}
			Survivors.Emplace(Index);
			continue;
		}
		const FTickDelegate::FBinding* Binding = Event.Delegate.GetBinding();
		if (Binding && Binding->CanInvoke() && Binding->Execute(Delta))
		{
			if (Event.Delay < MinimumPeriod)
			{
				// A zero delay would divide by zero below; here it is simply due again next tick.
				Event.FireTime = Now + static_cast<double>(Event.Delay);
			}
			else
			{
				// Whole periods only, so a late tick keeps the timer's phase instead of shifting it.
				const double Period = static_cast<double>(Event.Delay);
				// Lands at least half a period after Now. With period 1 and FireTime 5, a tick at
				// 5.2 gives 6, one at 5.7 gives 7, and one at 8.2 gives 9: missed periods are
				// skipped, not replayed.
				Event.FireTime += Period * std::ceil((Now - Event.FireTime) / Period + 0.5);
			}
			if (Survivors.Num() == SurvivorRoom)
			{
				Survivors.Reserve(Processing.Num());
			}
			Survivors.Emplace(Index);
		}
		TArray<FDelegateId> Removed;
		{
			FScopedMutexLock Lock(Mutex);
			// Collected after each due event, so one that a delegate has just removed does not run
			// later in this tick.
			Removed = std::move(RemovedDuringTick);
			RemovedDuringTick.Reset();
		}
		if (!Removed.IsEmpty())
		{
			MarkRemoved(Processing, Removed);
		}
	}

	{
		FScopedMutexLock Lock(Mutex);
		// A removal from another thread after the last due event still keeps its event from
		// surviving.
		if (!RemovedDuringTick.IsEmpty())
		{
			MarkRemoved(Processing, RemovedDuringTick);
			RemovedDuringTick.Reset();
		}
		if (!Survivors.IsEmpty())
		{
			FEventArray Added;
			Added.TakeAllFrom(Events);
			for (int32 Index : Survivors)
			{
				// Catches an event removed after its index was recorded, such as one that removed
				// itself yet answered true.
				if (!Processing[Index].bRemoved)
				{
					Events.Emplace(std::move(Processing[Index]));
				}
			}
			for (FTickEvent& Event : Added)
			{
				Events.Emplace(std::move(Event));
			}
		}
		Ticking.store(0);
	}
	// Processing now holds the ended and removed events, and the husks of the moved ones; its end
	// destroys them outside the mutex.
}

bool FTickService::Start()
{
	int32 Pending = 0;
	{
		FScopedMutexLock Lock(Mutex);
		Pending = Events.Num();
		if (Pending == 0)
		{
			// Leftover events fail the start and leave Active as it was.
			Active.store(1);
			return true;
		}
	}
	LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"The pending events: {0} have been hitched from a previous session", Pending);
	return false;
}

bool FTickService::Stop()
{
	int32 Pending = 0;
	{
		// Declared before the lock so that it is destroyed after it: the delegates' destructors
		// run without the mutex.
		FEventArray Dropped;
		FScopedMutexLock Lock(Mutex);
		Pending = Events.Num();
		Dropped.TakeAllFrom(Events);
		CurrentTime.store(0.0, std::memory_order_relaxed);
		Active.store(0);
		Lock.Unlock();
	}
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"The number of pending events: {0} which are being removed", Pending);
	return true;
}
} // namespace LibRtc
