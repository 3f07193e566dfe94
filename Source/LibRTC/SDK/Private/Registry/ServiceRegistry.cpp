#include "Registry/ServiceRegistry.h"

#include <algorithm>

namespace LibRtc
{
namespace
{
// Room for every service of the library several times over; later builds are not noted.
constexpr int32 MaxNotedBuilds = 128;
struct FNotedSlots
{
	std::atomic<const void*> Slots[MaxNotedBuilds] = {};
	std::atomic<int32> Count{0};

	void Note(const void* SlotId)
	{
		const int32 Index = Count.fetch_add(1);
		if (Index < MaxNotedBuilds)
		{
			Slots[Index].store(SlotId, std::memory_order_release);
		}
	}

	TArray<const void*> Read() const
	{
		TArray<const void*> Order;
		const int32 Noted = std::min(Count.load(), MaxNotedBuilds);
		for (int32 Index = 0; Index < Noted; ++Index)
		{
			Order.Add(Slots[Index].load(std::memory_order_acquire));
		}
		return Order;
	}
};

constinit FNotedSlots GBuilt;
constinit FNotedSlots GReleased;
} // namespace

namespace RegistryPrivate
{
	void NoteServiceBuilt(const void* SlotId)
	{
		GBuilt.Note(SlotId);
	}

	void NoteServiceReleased(const void* SlotId)
	{
		GReleased.Note(SlotId);
	}
} // namespace RegistryPrivate

TArray<const void*> GetServiceBuildOrder()
{
	return GBuilt.Read();
}

TArray<const void*> GetServiceReleaseOrder()
{
	return GReleased.Read();
}
} // namespace LibRtc
