/*
 * Keeps the system's audio devices as C records the application can read by pointer, and condenses
 * device change signals into single events. A refresh empties each direction, asks Tolvane for a
 * count, then copies one description per index into a record that owns its memory; the getters
 * read those records. Tick advances the counter and frees the records, which allows one new
 * listing. The observer shares no state with the cache: Raise notes times under a mutex, and
 * MarkVisitedHasPending decides from them whether the burst is over.
 */
#include "RTCAudioDevices.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ForwardingExports.h"
#include "TolvaneDevices.h"

#include <utility>

namespace Zelk::Farlink
{
// Both texts are duplicated, so the record does not depend on the device description it was built
// from.
template <typename TInfo>
FAudioDeviceCache::TAudioDeviceInfoWrapper<TInfo>::TAudioDeviceInfoWrapper(bool bDefault, const char* DeviceId, const char* DeviceName)
	: Info(static_cast<TInfo*>(FHeap::Malloc(sizeof(TInfo))))
{
	Info->ApiVersion = 1;
	Info->bDefaultDevice = bDefault ? QNV_TRUE : QNV_FALSE;
	Info->DeviceId = SdkStrDup(DeviceId);
	Info->DeviceName = SdkStrDup(DeviceName);
}

template <typename TInfo>
FAudioDeviceCache::TAudioDeviceInfoWrapper<TInfo>::~TAudioDeviceInfoWrapper()
{
	Free();
}

// The source is left null, so its destructor frees nothing and the record keeps one owner.
template <typename TInfo>
FAudioDeviceCache::TAudioDeviceInfoWrapper<TInfo>::TAudioDeviceInfoWrapper(TAudioDeviceInfoWrapper&& Other) noexcept
	: Info(std::exchange(Other.Info, nullptr))
{
}

template <typename TInfo>
FAudioDeviceCache::TAudioDeviceInfoWrapper<TInfo>& FAudioDeviceCache::TAudioDeviceInfoWrapper<TInfo>::operator=(
	TAudioDeviceInfoWrapper&& Other) noexcept
{
	// Without this check a self-move would free the record and leave the wrapper null.
	if (this != &Other)
	{
		Free();
		Info = std::exchange(Other.Info, nullptr);
	}
	return *this;
}

template <typename TInfo>
void FAudioDeviceCache::TAudioDeviceInfoWrapper<TInfo>::Free()
{
	if (!Info)
	{
		return;
	}
	FHeap::Free(const_cast<char*>(Info->DeviceId));
	FHeap::Free(const_cast<char*>(Info->DeviceName));
	FHeap::Free(Info);
	Info = nullptr;
}

// The member definitions live in this .cpp, so both record types are instantiated here for other
// users of the header.
template class FAudioDeviceCache::TAudioDeviceInfoWrapper<QNV_RTCAudio_AudioInputDeviceInfo>;
template class FAudioDeviceCache::TAudioDeviceInfoWrapper<QNV_RTCAudio_AudioOutputDeviceInfo>;

FAudioDeviceCache::FAudioDeviceCache(TCallable<void()> InInitialize)
	: Initialize(std::move(InInitialize))
{
}

void FAudioDeviceCache::RunInitialize() const
{
	if (Initialize.IsSet())
	{
		Initialize.Invoke();
	}
}

void FAudioDeviceCache::RefreshAudioDevices()
{
	FTraceScope Scope("Zelk::Farlink::FAudioDeviceCache::RefreshAudioDevices");
	if (RefreshedCounter == TickCounter)
	{
		return;
	}
	// Set before listing, so a failed listing is not tried again until the next Tick.
	RefreshedCounter = TickCounter;
	RefreshOutputs();
	RefreshInputs();
}

void FAudioDeviceCache::RefreshOutputs()
{
	FTraceScope Scope("Zelk::Farlink::FAudioDeviceCache::RefreshAudioOutputDevicesCache");
	RunInitialize();
	{
		FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioOutputDevicesCacheInvalidateCache");
		// Emptied before the query, so a failure leaves no outputs rather than stale ones.
		Outputs.Reset();
	}
	uint32 Count = 0;
	{
		FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioOutputDevicesCacheQueryDeviceNumber");
		const QNV_EResult Result = Tolvane::QueryOutputDevices(&Count);
		if (Result != QNV_Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"RTCAudio QueryOutputDevices failed. ResultCode=[%s]", *ResultCodeToString(Result));
			return;
		}
	}
	FTraceScope Iterate("Zelk::Farlink::FAudioDeviceCache::RefreshAudioOutputDevicesCacheIterateDevices");
	Outputs.Reserve(static_cast<int32>(Count));
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		FTolvaneDeviceInfo Device;
		QNV_EResult Result;
		{
			FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioOutputDevicesCacheGetDeviceInfo");
			Result = Tolvane::GetOutputDeviceInfo(Index, &Device);
		}
		if (Result != QNV_Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"RTCAudio GetOutputDeviceInfo failed. ResultCode=[%s]", *ResultCodeToString(Result));
			// A device that fails is left out and later ones move up: with three devices and index
			// 1 failing, records 0 and 1 hold devices 0 and 2.
			continue;
		}
		FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioOutputDevicesCacheAddDeviceInfo");
		// A sole device counts as default even when not flagged. Count is the number reported, so
		// with two reported and one skipped the other is not promoted.
		Outputs.Add(FOutputRecord(Device.bIsDefault != 0 || Count == 1, Device.DeviceId, Device.DeviceName));
	}
}

void FAudioDeviceCache::RefreshInputs()
{
	FTraceScope Scope("Zelk::Farlink::FAudioDeviceCache::RefreshAudioInputDevicesCache");
	RunInitialize();
	{
		FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioInputDevicesCacheInvalidateCache");
		Inputs.Reset();
	}
	uint32 Count = 0;
	{
		FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioInputDevicesCacheQueryDeviceNumber");
		Tolvane::QueryInputDevices(&Count);
	}
	FTraceScope Iterate("Zelk::Farlink::FAudioDeviceCache::RefreshAudioInputDevicesCacheIterateDevices");
	Inputs.Reserve(static_cast<int32>(Count));
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		FTolvaneDeviceInfo Device;
		QNV_EResult Result;
		{
			FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioInputDevicesCacheGetDeviceInfo");
			Result = Tolvane::GetInputDeviceInfo(static_cast<int32>(Index), &Device);
		}
		if (Result != QNV_Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"RTCAudio GetInputDeviceInfo failed. ResultCode=[%s]", *ResultCodeToString(Result));
			continue;
		}
		FTraceScope Step("Zelk::Farlink::FAudioDeviceCache::RefreshAudioInputDevicesCacheAddDeviceInfo");
		Inputs.Add(FInputRecord(Device.bIsDefault != 0 || Count == 1, Device.DeviceId, Device.DeviceName));
	}
}

void FAudioDeviceCache::Tick()
{
	++TickCounter;
	TickInvalidateDeviceCache();
}

// Called on its own, this does not reopen the listing: RefreshAudioDevices still returns early in
// a tick that already refreshed.
void FAudioDeviceCache::TickInvalidateDeviceCache()
{
	FTraceScope Scope("Zelk::Farlink::FAudioDeviceCache::TickInvalidateDeviceCache");
	Outputs.Reset();
	Inputs.Reset();
}

const QNV_RTCAudio_AudioInputDeviceInfo* FAudioDeviceCache::GetInput(uint32 Index) const
{
	return Index < static_cast<uint32>(Inputs.Num()) ? Inputs[static_cast<int32>(Index)].Get() : nullptr;
}

const QNV_RTCAudio_AudioOutputDeviceInfo* FAudioDeviceCache::GetOutput(uint32 Index) const
{
	return Index < static_cast<uint32>(Outputs.Num()) ? Outputs[static_cast<int32>(Index)].Get() : nullptr;
}

namespace RTCAudioClientPrivate
{
	double FAudioDeviceChangedObserver::FPlatformClock::Seconds() const
	{
		return MonotonicSeconds();
	}

	FAudioDeviceChangedObserver::FAudioDeviceChangedObserver(TStrongPtr<IPlatformClock> InClock)
		: Clock(std::move(InClock))
	{
	}

	void FAudioDeviceChangedObserver::Raise()
	{
		FTraceScope Scope("Zelk::Farlink::RTCAudioClientPrivate::FAudioDeviceChangedObserver::Raise");
		const double Now = Clock->Seconds();
		FScopedMutexLock Lock(Mutex);
		if (!bHasPending.load())
		{
			bHasPending.store(true);
			FirstRaiseTime = Now;
		}
		LastRaiseTime = Now;
	}

	bool FAudioDeviceChangedObserver::MarkVisitedHasPending()
	{
		FTraceScope Scope("Zelk::Farlink::RTCAudioClientPrivate::FAudioDeviceChangedObserver::MarkVisitedHasPending");
		const double Now = Clock->Seconds();
		FScopedMutexLock Lock(Mutex);
		// Signals at 10.0, 10.15 and 10.3 settle at the first visit after 10.5. Signals every 0.1
		// s from 10.0 on leave no 0.2 s gap, so the second test ends that burst after 11.0.
		// Without a pending burst the old times would still answer true, hence HasPending first.
		if (Now > LastRaiseTime + SettleSeconds || Now > FirstRaiseTime + MaxBurstSeconds)
		{
			// Cleared under the lock Raise takes, so a later signal opens a new burst with its own
			// first time.
			bHasPending.store(false);
			return true;
		}
		return false;
	}
} // namespace RTCAudioClientPrivate
} // namespace Zelk::Farlink
