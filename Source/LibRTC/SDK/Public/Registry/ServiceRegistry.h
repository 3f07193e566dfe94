// The library's composition root: every service exists once per process in a static slot of its
// own, built on first use by its factory together with the services it depends on, and handed out
// as owning references. There is no container object; the platform's first GetPlatform forces the
// whole graph into existence, and the library's teardown releases the slots in a fixed order.
//
// A service type T declares its factory beside its class, as an explicit specialisation
//   template <> void BuildService<T>(TStrongPtr<T>& Slot);
// defined in its source: the factory asks GetService for its dependencies in its listed order,
// makes T in one block with its reference counts (MakeStrong) and stores it in Slot.
//
// Threads: GetService from any thread; the one-time guard makes concurrent first calls build once.
// ReleaseService only from the teardown, when nothing else uses the library any more.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <mutex>

namespace LibRtc
{
template <typename T>
void BuildService(TStrongPtr<T>& Slot);

template <typename T>
using TServiceFactory = void (*)(TStrongPtr<T>&);

namespace RegistryPrivate
{
	// One service's static storage: its reference, the published address of that reference and the
	// one-time guard of its construction.
	template <typename T>
	struct TServiceSlot
	{
		constexpr TServiceSlot()
			: Slot()
		{
		}
		// Never destroyed with the process's statics: services are released by the teardown, in its
		// order, while exit-time destruction would follow link order with threads still running.
		~TServiceSlot() {}

		union
		{
			TStrongPtr<T> Slot;
		};
		std::atomic<TStrongPtr<T>*> Address{nullptr};
		std::once_flag Guard;
	};

	template <typename T>
	constinit inline TServiceSlot<T> GSlot;

	// Notes that the service of that slot has just been built, or released by the teardown.
	void NoteServiceBuilt(const void* SlotId);
	void NoteServiceReleased(const void* SlotId);
} // namespace RegistryPrivate

// The identity of T's slot, as the build order names it.
template <typename T>
const void* ServiceId()
{
	return &RegistryPrivate::GSlot<T>;
}

// The slots built so far in this process, in the order their services were built (tests check
// that a service comes after its dependencies). Any thread.
TArray<const void*> GetServiceBuildOrder();
// The slots the teardown released, in its order.
TArray<const void*> GetServiceReleaseOrder();

// Passes T's guard: the first call runs Factory on the slot (when there is one) and publishes the
// slot's address (null without a factory); later calls return at once.
template <typename T>
void InitServiceOnce(TServiceFactory<T> Factory)
{
	std::call_once(RegistryPrivate::GSlot<T>.Guard, [Factory] {
		RegistryPrivate::TServiceSlot<T>& Storage = RegistryPrivate::GSlot<T>;
		if (Factory)
		{
			Factory(Storage.Slot);
			RegistryPrivate::NoteServiceBuilt(&Storage);
			Storage.Address.store(&Storage.Slot, std::memory_order_release);
		}
	});
}

// The one T, built on first use; empty once the teardown has released it.
template <typename T>
TStrongPtr<T> GetService()
{
	InitServiceOnce<T>(&BuildService<T>);
	TStrongPtr<T>* Published = RegistryPrivate::GSlot<T>.Address.load(std::memory_order_acquire);
	return Published ? *Published : TStrongPtr<T>();
}

// Tests: puts Service in T's slot in place of T's factory (a fake of the library for the code that
// drives it). Only before anything asked for T in this process; false, changing nothing, after.
template <typename T>
bool InstallServiceForTesting(TStrongPtr<T> Service)
{
	bool bInstalled = false;
	std::call_once(RegistryPrivate::GSlot<T>.Guard, [&Service, &bInstalled] {
		RegistryPrivate::TServiceSlot<T>& Storage = RegistryPrivate::GSlot<T>;
		Storage.Slot = std::move(Service);
		RegistryPrivate::NoteServiceBuilt(&Storage);
		Storage.Address.store(&Storage.Slot, std::memory_order_release);
		bInstalled = true;
	});
	return bInstalled;
}

// Whether T has been built and not yet released (tests).
template <typename T>
bool IsServiceBuilt()
{
	return RegistryPrivate::GSlot<T>.Address.load(std::memory_order_acquire) != nullptr;
}

// Drops the registry's reference to T and clears the published address. A T never built is not
// built now: its guard is passed without a factory. A holder elsewhere keeps its T until it lets go.
template <typename T>
void ReleaseService()
{
	InitServiceOnce<T>(nullptr);
	RegistryPrivate::TServiceSlot<T>& Storage = RegistryPrivate::GSlot<T>;
	RegistryPrivate::NoteServiceReleased(&Storage);
	Storage.Address.store(nullptr, std::memory_order_release);
	TStrongPtr<T> Released = std::move(Storage.Slot);
}
} // namespace LibRtc
