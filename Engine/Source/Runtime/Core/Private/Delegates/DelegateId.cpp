#include "Delegates/DelegateId.h"

namespace
{
	// Constant-initialised, so bindings made during static initialisation already get ids from 1.
	std::atomic<uint64> GDelegateIdCounter{0};
}

FDelegateId TakeNextIdSkippingZero(std::atomic<uint64>& Counter)
{
	FDelegateId Id = Counter.fetch_add(1, std::memory_order_seq_cst) + 1;
	if (Id == 0)
	{
		Id = Counter.fetch_add(1, std::memory_order_seq_cst) + 1;
	}
	return Id;
}

FDelegateId NewDelegateId()
{
	return TakeNextIdSkippingZero(GDelegateIdCounter);
}
