/*
 * Calls registered delegates once their delay has passed, and again for as long as they return
 * true. Registrations wait in Elements; Tick drains that array from its end, moves entries that
 * are not yet due or must repeat into NextElements, and swaps the two when done. The entry being
 * run sits in CurrentElement, outside both arrays, so a removal has three places to look. A
 * secondary ticker is driven by a registration on the core one.
 */
#include "Misc/CoreTicker.h"

#include "Containers/RemoveAtSwap.h"

#include <mutex>
#include <new>
#include <utility>

namespace
{
	// The core ticker is built in static storage and never destroyed: objects that unregister
	// from it in their own exit-time destructors still find it whole.
	alignas(FCoreTicker) unsigned char GCoreTickerStorage[sizeof(FCoreTicker)];
	FCoreTicker* GCoreTicker = nullptr;
	std::once_flag GCoreTickerOnce;

	FCoreTicker* GSecondaryTicker = nullptr;
	// The secondary ticker's registration on the core ticker.
	FDelegateId GSecondaryTickerHandle = 0;
	std::once_flag GSecondaryTickerOnce;

	bool MatchesHandle(const TSingleDelegate<bool(float)>& Delegate, FDelegateId Handle)
	{
		// An unbound delegate counts as handle 0.
		return Delegate.IsBound() ? Delegate.GetHandle() == Handle : Handle == 0;
	}
}

FCoreTicker* FCoreTicker::GetCoreTicker()
{
	std::call_once(GCoreTickerOnce, [] { GCoreTicker = ::new (static_cast<void*>(GCoreTickerStorage)) FCoreTicker(); });
	return GCoreTicker;
}

FCoreTicker* FCoreTicker::GetSecondaryTicker()
{
	std::call_once(GSecondaryTickerOnce, [] {
		FCoreTicker* Core = GetCoreTicker();
		if (!Core)
		{
			return;
		}
		FCoreTicker* Secondary = new FCoreTicker();
		GSecondaryTicker = Secondary;
		// The lambda holds a plain pointer, which is why CloseProcessTickers withdraws this
		// registration before it deletes the secondary ticker.
		GSecondaryTickerHandle = Core->AddTicker(TCallable<bool(float)>([Secondary](float DeltaTime) {
			Secondary->Tick(DeltaTime);
			return true;
		}), 0.0f);
	});
	return GSecondaryTicker;
}

void FCoreTicker::CloseProcessTickers()
{
	// Empty calls use up the flags, so a ticker not built by now stays null. The secondary flag
	// goes first because its initialiser, if running on another thread, still needs the core
	// ticker.
	std::call_once(GSecondaryTickerOnce, [] {});
	std::call_once(GCoreTickerOnce, [] {});
	if (GSecondaryTicker)
	{
		if (GCoreTicker && GSecondaryTickerHandle != 0)
		{
			GCoreTicker->RemoveTicker(GSecondaryTickerHandle);
		}
		delete GSecondaryTicker;
		GSecondaryTicker = nullptr;
		GSecondaryTickerHandle = 0;
	}
}

FDelegateId FCoreTicker::AddTicker(const TSingleDelegate<bool(float)>& Delegate, float Delay)
{
	const FDelegateId Handle = Delegate.GetHandle();
	AddElement(TSingleDelegate<bool(float)>(Delegate), Delay);
	return Handle;
}

FDelegateId FCoreTicker::AddTicker(const TCallable<bool(float)>& Callable, float Delay)
{
	TSingleDelegate<bool(float)> Delegate;
	Delegate.BindLambda(Callable);
	const FDelegateId Handle = Delegate.GetHandle();
	AddElement(std::move(Delegate), Delay);
	return Handle;
}

void FCoreTicker::AddElement(TSingleDelegate<bool(float)>&& Delegate, float Delay)
{
	FCoreTickerElement Element;
	Element.FireTime = CurrentTime + static_cast<double>(Delay);
	Element.DelayTime = Delay;
	Element.Delegate = std::move(Delegate);
	Elements.Add(std::move(Element));
}

void FCoreTicker::RemoveTicker(FDelegateId Handle)
{
	RemoveMatching(Elements, Handle);
	RemoveMatching(NextElements, Handle);
	if (bInTick && MatchesHandle(CurrentElement.Delegate, Handle))
	{
		// The binding is still executing, so it is only marked here; Tick reads the mark after the
		// call returns and does not queue the entry again.
		bCurrentElementRemoved = true;
	}
}

void FCoreTicker::RemoveMatching(TArray<FCoreTickerElement>& Array, FDelegateId Handle)
{
	for (int32 Index = 0; Index < Array.Num();)
	{
		if (MatchesHandle(Array[Index].Delegate, Handle))
		{
			RemoveAtSwap(Array, Index, true);
		}
		else
		{
			++Index;
		}
	}
}

void FCoreTicker::Tick(float DeltaTime)
{
	// A nested tick would overwrite CurrentElement, destroying the binding that is running.
	if (Elements.IsEmpty() || bInTick)
	{
		return;
	}
	bInTick = true;
	CurrentTime += static_cast<double>(DeltaTime);

	// A delegate that registers another adds it to Elements, so a new entry with zero delay
	// already fires within this same tick.
	while (!Elements.IsEmpty())
	{
		const int32 LastIndex = Elements.Num() - 1;
		FCoreTickerElement Element(std::move(Elements[LastIndex]));
		// Without shrinking: the emptied array becomes next tick's NextElements and keeps its room.
		Elements.RemoveAt(LastIndex, 1, false);

		if (Element.FireTime > CurrentTime)
		{
			NextElements.Add(std::move(Element));
			continue;
		}

		// Fired from CurrentElement, not from an array: the delegate may add or remove
		// registrations, which moves array contents, while it runs.
		CurrentElement = std::move(Element);
		bCurrentElementRemoved = false;
		const TDelegateBinding<bool(float)>* Binding = CurrentElement.Delegate.GetBinding();
		// The removal mark is tested last because Execute itself may set it.
		const bool bKeep = Binding && Binding->CanInvoke() && Binding->Execute(DeltaTime) && !bCurrentElementRemoved;
		if (bKeep)
		{
			// Counted from the current time, not from the missed due time: an entry due at 1.0
			// with delay 1.0 that fires at 1.3 is next due at 2.3.
			CurrentElement.FireTime = CurrentTime + static_cast<double>(CurrentElement.DelayTime);
			NextElements.Add(std::move(CurrentElement));
		}
	}

	std::swap(Elements, NextElements);
	// Lets go of what the last delegate captured now, instead of holding it until another entry
	// fires.
	CurrentElement.Delegate.Unbind();
	bInTick = false;
}

// The ticker keeps a raw pointer to this object, so the destructor must unregister it, and the
// ticker must outlive it.
FCoreTickerObject::FCoreTickerObject(FCoreTicker& InTicker)
	: Ticker(&InTicker)
{
	TSingleDelegate<bool(float)> Delegate;
	Delegate.BindRaw(this, &FCoreTickerObject::Tick);
	TickHandle = Ticker->AddTicker(Delegate, 0.0f);
}

FCoreTickerObject::~FCoreTickerObject()
{
	if (TickHandle != 0)
	{
		Ticker->RemoveTicker(TickHandle);
		TickHandle = 0;
	}
}
