// The audio component's view of the system's audio devices: FAudioDeviceCache, the device records
// the application lists (refreshed at most once per tick, emptied by every tick, so a record lives
// until the next tick or refresh), and FAudioDeviceChangedObserver, which collects the device
// layer's change signals and settles each burst of them into one change.
//
// Threads: the cache on the ticking thread only. The observer's Raise on whatever thread the device
// layer reports on; MarkVisitedHasPending and HasPending on the ticking thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_rtc_audio.h"

#include <atomic>
#include <utility>

namespace Zelk::Farlink
{
class FAudioDeviceCache
{
public:
	// One record and its two texts, allocated through the library's allocator and freed with the
	// wrapper; the application only borrows the pointer.
	template <typename TInfo>
	class TAudioDeviceInfoWrapper
	{
	public:
		TAudioDeviceInfoWrapper(bool bDefault, const char* DeviceId, const char* DeviceName);
		~TAudioDeviceInfoWrapper();
		TAudioDeviceInfoWrapper(TAudioDeviceInfoWrapper&& Other) noexcept;
		TAudioDeviceInfoWrapper& operator=(TAudioDeviceInfoWrapper&& Other) noexcept;
		TAudioDeviceInfoWrapper(const TAudioDeviceInfoWrapper&) = delete;
		TAudioDeviceInfoWrapper& operator=(const TAudioDeviceInfoWrapper&) = delete;

		const TInfo* Get() const { return Info; }

	private:
		void Free();
		TInfo* Info = nullptr;
	};
	using FInputRecord = TAudioDeviceInfoWrapper<QNV_RTCAudio_AudioInputDeviceInfo>;
	using FOutputRecord = TAudioDeviceInfoWrapper<QNV_RTCAudio_AudioOutputDeviceInfo>;

	// Initialize runs before each direction is listed: the device layer is brought up first.
	explicit FAudioDeviceCache(TCallable<void()> InInitialize = TCallable<void()>());

	// Lists both directions anew, unless this tick already did.
	void RefreshAudioDevices();
	// The tick's share: a new tick, and every record freed.
	void Tick();
	void TickInvalidateDeviceCache();

	int32 GetInputCount() const { return Inputs.Num(); }
	int32 GetOutputCount() const { return Outputs.Num(); }
	// Null for an index outside the records now held.
	const QNV_RTCAudio_AudioInputDeviceInfo* GetInput(uint32 Index) const;
	const QNV_RTCAudio_AudioOutputDeviceInfo* GetOutput(uint32 Index) const;

private:
	void RefreshOutputs();
	void RefreshInputs();
	void RunInitialize() const;

	TArray<FInputRecord> Inputs;
	TArray<FOutputRecord> Outputs;
	int32 TickCounter = 0;
	// Differs from TickCounter until the first refresh, so the first query lists.
	int32 RefreshedCounter = -1;
	TCallable<void()> Initialize;
};

namespace RTCAudioClientPrivate
{
	// A burst of device signals is acted on once: at the first visit more than SettleSeconds after
	// its last signal, or more than MaxBurstSeconds after its first (a device that never stops
	// flapping still gets reported).
	class FAudioDeviceChangedObserver
	{
	public:
		static constexpr double SettleSeconds = 0.2;
		static constexpr double MaxBurstSeconds = 1.0;

		class IPlatformClock
		{
		public:
			virtual ~IPlatformClock() = default;
			// Seconds on a monotonic clock; only differences mean anything.
			virtual double Seconds() const = 0;
		};
		// The host's monotonic clock.
		class FPlatformClock final : public IPlatformClock
		{
		public:
			double Seconds() const override;
		};

		explicit FAudioDeviceChangedObserver(TStrongPtr<IPlatformClock> InClock = MakeStrong<FPlatformClock>());
		// Another clock (tests), before the first signal.
		void SetClock(TStrongPtr<IPlatformClock> InClock) { Clock = std::move(InClock); }

		// A device change was signalled (any thread).
		void Raise();
		bool HasPending() const { return bHasPending.load(); }
		// Only while HasPending: true when the burst has settled, which takes it (no longer pending).
		bool MarkVisitedHasPending();

	private:
		FRecursiveMutex Mutex;
		std::atomic<bool> bHasPending{false};
		double LastRaiseTime = 0.0;
		double FirstRaiseTime = 0.0;
		TStrongPtr<IPlatformClock> Clock;
	};
} // namespace RTCAudioClientPrivate
} // namespace Zelk::Farlink
