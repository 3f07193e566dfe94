/*
 * Connects the application's scope and thread callbacks to the library's own sources of such
 * events. Scope callbacks become the trace hooks, and a tracer given to the real-time seam feeds
 * them too, after filtering its events by phase and name. Thread callbacks are wrapped in
 * delegates on the thread registry, whose subscription ids are kept in two atomics so that removal
 * can find them.
 */
#include "SdkHooks.h"

#include "HAL/RunnableThread.h"
#include "HAL/ThreadRegistry.h"
#include "Misc/TraceScope.h"
#include "RealTimeSeam.h"
#include "String/CharConversion.h"
#include "String/FString.h"

#include <atomic>
#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// The real-time stages whose begin and end the application sees as scopes.
constexpr const ANSICHAR* TracedEventNames[] = {
	"AudioEncoder::Encode",
	"AudioDecoder::Decode",
	"VCMGenericEncoder::Encode",
	"VCMGenericDecoder::Decode",
	"NetEqImpl::GetAudio",
	"AudioProcessing::ProcessStream_AudioFrame",
};

// A fixed open-addressed table over the six names, built once: the tracer sees every trace event
// of the audio and video pipelines, so a lookup is one hash of the name and a compare or two.
class FTracedEventNames
{
public:
	// Collisions move to the next slot, wrapping from 15 to 0. Six names in 16 slots leave empty
	// ones, which is what ends the search in Contains for an unknown name; keep NumSlots a power
	// of two for the mask and above the number of names.
	FTracedEventNames()
	{
		for (const ANSICHAR* Name : TracedEventNames)
		{
			uint32 Slot = Hash(Name) & (NumSlots - 1);
			while (Slots[Slot])
			{
				Slot = (Slot + 1) & (NumSlots - 1);
			}
			Slots[Slot] = Name;
		}
	}

	bool Contains(const ANSICHAR* Name) const
	{
		for (uint32 Slot = Hash(Name) & (NumSlots - 1); Slots[Slot]; Slot = (Slot + 1) & (NumSlots - 1))
		{
			if (std::strcmp(Slots[Slot], Name) == 0)
			{
				return true;
			}
		}
		return false;
	}

private:
	static constexpr uint32 NumSlots = 16;

	// FNV-1a over the name's bytes.
	static uint32 Hash(const ANSICHAR* Name)
	{
		uint32 Value = 2166136261u;
		for (; *Name; ++Name)
		{
			Value = (Value ^ static_cast<uint8>(*Name)) * 16777619u;
		}
		return Value;
	}

	const ANSICHAR* Slots[NumSlots] = {};
};

const FTracedEventNames& GetTracedEventNames()
{
	static const FTracedEventNames Names;
	return Names;
}

// Zero stands for no subscription. There is room for one pair of ids, so remove the hooks before
// installing others.
constinit std::atomic<uint64> GThreadAddedSubscription{0};
constinit std::atomic<uint64> GThreadRemovedSubscription{0};
} // namespace

void InstallScopeHooks(QNV_BeginScopeFunc BeginScope, QNV_EndScopeFunc EndScope)
{
	InstallTraceHooks(BeginScope, EndScope);
	RealTime::SetupEventTracer(&SdkTraceCategoryEnabled, &SdkAddTraceEvent);
}

void RemoveScopeHooks()
{
	ClearTraceHooks();
	RealTime::SetupEventTracer(nullptr, nullptr);
}

void InstallThreadHooks(QNV_ThreadStartedFunc Started, QNV_ThreadEndedFunc Ended)
{
	TSingleDelegate<void(uint32, FRunnableThread*)> StartedBinding;
	StartedBinding.BindLambda([Started](uint32 ThreadId, FRunnableThread* Thread) {
		FString Text(u"|QNV|  ");
		if (Thread)
		{
			Text += Thread->GetThreadName();
		}
		// The converted text lives only until this lambda returns, so the pointer given to Started
		// is valid just during the call. Without a thread object the text is the bare prefix.
		const FWideToUtf8 Utf8(*Text);
		Started(ThreadId, Utf8.Get());
	});
	TSingleDelegate<void(uint32, FRunnableThread*)> EndedBinding;
	EndedBinding.BindLambda([Ended](uint32 ThreadId, FRunnableThread* /*Thread*/) { Ended(ThreadId); });
	FThreadRegistry& Registry = FThreadRegistry::Get();
	GThreadAddedSubscription.store(Registry.ThreadAdded.Add(StartedBinding), std::memory_order_release);
	GThreadRemovedSubscription.store(Registry.ThreadRemoved.Add(EndedBinding), std::memory_order_release);
}

void RemoveThreadHooks()
{
	// Taking the ids and leaving zero in one step makes a repeated call do nothing.
	const uint64 Added = GThreadAddedSubscription.exchange(0, std::memory_order_acq_rel);
	const uint64 Removed = GThreadRemovedSubscription.exchange(0, std::memory_order_acq_rel);
	if (Added != 0 || Removed != 0)
	{
		FThreadRegistry& Registry = FThreadRegistry::Get();
		Registry.ThreadAdded.Remove(Added);
		Registry.ThreadRemoved.Remove(Removed);
	}
}

const uint8* SdkTraceCategoryEnabled(const ANSICHAR* Category)
{
	// The caller reads the first byte as the enabled flag: a non-empty name is non-zero there,
	// while an empty one reads as disabled.
	return reinterpret_cast<const uint8*>(Category);
}

void SdkAddTraceEvent(ANSICHAR Phase, const uint8* /*CategoryEnabled*/, const ANSICHAR* Name, uint64 /*Id*/,
	int32 /*NumArgs*/, const ANSICHAR** /*ArgNames*/, const uint8* /*ArgTypes*/, const uint64* /*ArgValues*/,
	uint8 /*Flags*/)
{
	// The null test must precede the lookup, which reads the name's bytes. Testing the phase first
	// spares other events the hashing.
	if (!Name || (Phase != 'B' && Phase != 'E') || !GetTracedEventNames().Contains(Name))
	{
		return;
	}
	if (Phase == 'B')
	{
		BeginTraceScope(Name);
	}
	else
	{
		EndTraceScope(Name);
	}
}
} // namespace Zelk::Farlink
