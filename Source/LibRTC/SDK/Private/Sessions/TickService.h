// A session's queue of timed events: the timers of the services and the results that WebRTC threads
// hand back to the game thread. Events run only inside Tick, which the platform calls for that
// session on the game thread; time is the sum of the deltas given to Tick since Start, so a delay
// counts ticked time of the session, not wall-clock time.
//
// Threads: Tick, Start and Stop on the game thread. AddTask, AddTicker and RemoveTicker from any
// thread, a delegate running inside Tick included: delegates run without the service's mutex held,
// and what they add first runs on a later tick. GetCurrentTime from any thread.
#pragma once

#include "CoreTypes.h"
#include "Containers/Array.h"
#include "Delegates/SingleDelegate.h"
#include "HAL/RecursiveMutex.h"
#include "Sessions/InlineArray.h"
#include "Templates/Callable.h"

#include <atomic>

namespace LibRtc
{
// Takes the seconds since the last tick; true keeps the event for another period, false ends it.
using FTickDelegate = TSingleDelegate<bool(float)>;

class ITickService
{
public:
	virtual ~ITickService() = default;

	// Runs Task on the next tick and on every tick after it until it answers true. Answers the
	// event's id.
	virtual FDelegateId AddTask(TCallable<bool()> Task) = 0;
	// Runs Delegate once Delay seconds of ticked time have passed, then every Delay seconds while it
	// answers true. Answers the delegate's id (0 for an unbound delegate), also when nothing was
	// added because the service is stopped.
	virtual FDelegateId AddTicker(const FTickDelegate& Delegate, float Delay) = 0;
	// The same with a callable, bound into a new delegate.
	virtual FDelegateId AddTicker(TCallable<bool(float)> Callable, float Delay) = 0;
	// Removes every event of that id; one removed while Tick runs neither runs later in that tick
	// nor survives it.
	virtual void RemoveTicker(FDelegateId Id) = 0;
	virtual double GetCurrentTime() const = 0;
	virtual void Tick(float Delta) = 0;
	// True when the service was empty and is now active.
	virtual bool Start() = 0;
	// Drops every event and resets the time; always true.
	virtual bool Stop() = 0;
};

class FTickService final : public ITickService
{
public:
	// A tick with up to this many pending events and up to SurvivorRoom of them surviving takes
	// nothing from the heap.
	static constexpr int32 EventRoom = 16;
	static constexpr int32 SurvivorRoom = 12;

	FTickService() = default;
	~FTickService() override = default;

	FDelegateId AddTask(TCallable<bool()> Task) override;
	FDelegateId AddTicker(const FTickDelegate& Delegate, float Delay) override;
	FDelegateId AddTicker(TCallable<bool(float)> Callable, float Delay) override;
	void RemoveTicker(FDelegateId Id) override;
	double GetCurrentTime() const override;
	void Tick(float Delta) override;
	bool Start() override;
	bool Stop() override;

	// The number of pending events (tests and logs).
	int32 NumEvents() const;

private:
	struct FTickEvent
	{
		// The time at or after which the event is due.
		double FireTime = 0.0;
		// The period, also the first delay.
		float Delay = 0.0f;
		FTickDelegate Delegate;
		// Removed while the tick ran: neither runs nor survives it.
		bool bRemoved = false;
	};
	using FEventArray = TInlineArray<FTickEvent, EventRoom>;

	// Moves Delegate into a new event (a callable's functor may be move-only, so it is never
	// copied). Answers the delegate's id.
	FDelegateId AddEvent(FTickDelegate&& Delegate, float Delay);
	// Marks every event of Events whose id is among Ids.
	static void MarkRemoved(FEventArray& Events, const TArray<FDelegateId>& Ids);

	mutable FRecursiveMutex Mutex;
	// Written by Tick and Stop only; atomic because any thread may read it.
	std::atomic<double> CurrentTime{0.0};
	FEventArray Events;
	TArray<FDelegateId> RemovedDuringTick;
	std::atomic<int32> Ticking{0};
	std::atomic<int32> Active{0};
};

// The service of a session that is not open: it holds nothing and runs nothing.
class FNullTickService final : public ITickService
{
public:
	FDelegateId AddTask(TCallable<bool()>) override { return 0; }
	FDelegateId AddTicker(const FTickDelegate&, float) override { return 0; }
	FDelegateId AddTicker(TCallable<bool(float)>, float) override { return 0; }
	void RemoveTicker(FDelegateId) override {}
	double GetCurrentTime() const override { return 0.0; }
	void Tick(float) override {}
	bool Start() override { return false; }
	bool Stop() override { return true; }
};
} // namespace LibRtc
