// FCoreTicker runs timed delegates: each registered delegate fires once its delay has passed and
// stays registered, re-armed by the same delay, for as long as it returns true. The process-wide
// core ticker is ticked by the platform tick; a secondary process-wide ticker rides on it (HTTP
// and WebSocket modules register there), and a component may own a ticker of its own.
//
// A ticker has no lock: AddTicker, RemoveTicker and Tick must all run on the thread that ticks it
// (the ticking thread for the process-wide tickers). Adding and removing from inside a firing
// delegate is safe on that thread. Only the creation of the process-wide tickers is thread-safe.
#pragma once

#include "CoreTypes.h"
#include "Containers/Array.h"
#include "Delegates/DelegateId.h"
#include "Delegates/SingleDelegate.h"
#include "Templates/Callable.h"

// One registration: the delegate, when it is next due and the delay that re-arms it.
struct FCoreTickerElement
{
	// Ticker time at or after which the delegate is due.
	double FireTime = 0.0;
	// The delay given at registration; also the re-arm interval.
	float DelayTime = 0.0f;
	// Called with the tick's delta in seconds; true keeps it registered.
	TSingleDelegate<bool(float)> Delegate;
};

class FCoreTicker
{
public:
	FCoreTicker() = default;
	FCoreTicker(const FCoreTicker&) = delete;
	FCoreTicker& operator=(const FCoreTicker&) = delete;
	~FCoreTicker() = default;

	// The process-wide core ticker, created on first use; it lives until the process ends. Null
	// after CloseProcessTickers when it had not been created before.
	static FCoreTicker* GetCoreTicker();

	// The secondary process-wide ticker, created on first use and registered on the core ticker
	// (delay 0) so that every core tick ticks it with the same delta. Null after
	// CloseProcessTickers.
	static FCoreTicker* GetSecondaryTicker();

	// For the library's teardown, on the ticking thread: closes both accessors. A ticker never
	// created stays absent; an existing secondary ticker is taken off the core ticker and
	// destroyed; an existing core ticker stays. Objects registered on the secondary ticker must be
	// gone by then.
	static void CloseProcessTickers();

	// Registers a copy of Delegate to fire once Delay seconds of ticks have passed; returns its
	// handle, 0 for an unbound delegate (which is dropped at its first examination).
	FDelegateId AddTicker(const TSingleDelegate<bool(float)>& Delegate, float Delay);

	// Registers a copy of Callable, bound into a new delegate.
	FDelegateId AddTicker(const TCallable<bool(float)>& Callable, float Delay);

	// Removes every registration with this handle (handle 0: every unbound registration). From
	// inside the delegate being fired, that delegate is not re-armed whatever it returns.
	void RemoveTicker(FDelegateId Handle);

	// Advances ticker time by DeltaTime and fires every due delegate once, with DeltaTime. An
	// empty ticker returns at once and its time stands still. A Tick from inside one of this
	// ticker's own delegates returns at once: the running tick owns the registrations.
	void Tick(float DeltaTime);

	// Ticker time in seconds: 0 at construction, advanced only by Tick.
	double GetCurrentTime() const { return CurrentTime; }

private:
	void AddElement(TSingleDelegate<bool(float)>&& Delegate, float Delay);
	static void RemoveMatching(TArray<FCoreTickerElement>& Array, FDelegateId Handle);

	double CurrentTime = 0.0;
	// Registrations waiting to be examined.
	TArray<FCoreTickerElement> Elements;
	// Registrations kept during the current tick; empty between ticks.
	TArray<FCoreTickerElement> NextElements;
	// The registration being fired; unbound outside a tick.
	FCoreTickerElement CurrentElement;
	bool bInTick = false;
	// The registration being fired was removed by its own handle during its call.
	bool bCurrentElementRemoved = false;
};

// Base of objects that tick: registers its Tick on a ticker (delay 0, so every tick) from
// construction to destruction. The ticker must outlive the object.
class FCoreTickerObject
{
public:
	explicit FCoreTickerObject(FCoreTicker& InTicker);
	virtual ~FCoreTickerObject();

	FCoreTickerObject(const FCoreTickerObject&) = delete;
	FCoreTickerObject& operator=(const FCoreTickerObject&) = delete;

	// Called on the ticking thread with the tick's delta; false unregisters the object.
	virtual bool Tick(float DeltaTime) = 0;

private:
	FCoreTicker* Ticker;
	FDelegateId TickHandle = 0;
};
