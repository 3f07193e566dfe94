/*
 * Collects teardown functions in a fixed table of atomics and runs them on request, stage by
 * stage. Each registration object claims a slot as it is constructed; the run then empties the
 * slots, Services before Runtime and the newest slot first within a stage.
 */
#include "Misc/RealTimeTeardown.h"

#include "CoreTypes.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

namespace
{
// The modules' registrations, made during static start-up: constant-initialised, so that one made
// before this unit's dynamic initialisers still finds them ready, and never allocating, as a
// registration may come before the library's allocator is in place.
constexpr int32 MaxTeardownRegistrations = 8;
constinit std::atomic<FRealTimeTeardownFunction> GRegisteredTeardowns[MaxTeardownRegistrations] = {};
constinit std::atomic<int32> GTeardownRegistrationCount{0};
constinit std::atomic<int32> GRegisteredStages[MaxTeardownRegistrations] = {};
} // namespace

FRealTimeTeardownRegistration::FRealTimeTeardownRegistration(FRealTimeTeardownFunction Function)
	: FRealTimeTeardownRegistration(Function, ERealTimeTeardownStage::Runtime)
{
}

FRealTimeTeardownRegistration::FRealTimeTeardownRegistration(FRealTimeTeardownFunction Function, ERealTimeTeardownStage Stage)
{
	if (Function == nullptr)
	{
		return;
	}
	// The increment gives each caller its own slot without a lock. The count keeps rising past the
	// table's end, so the run can tell how many were refused: 10 registrations leave 2 refused.
	const int32 Index = GTeardownRegistrationCount.fetch_add(1, std::memory_order_acq_rel);
	if (Index < MaxTeardownRegistrations)
	{
		GRegisteredStages[Index].store(static_cast<int32>(Stage), std::memory_order_release);
		GRegisteredTeardowns[Index].store(Function, std::memory_order_release);
	}
}

void RunRealTimeTeardownRegistrations()
{
	const int32 Registered = GTeardownRegistrationCount.load(std::memory_order_acquire);
	if (Registered > MaxTeardownRegistrations)
	{
		QNV_LOG(LogQNV, Error, u"%d real-time teardown registrations were refused: the platform holds %d",
			Registered - MaxTeardownRegistrations, MaxTeardownRegistrations);
	}
	for (const ERealTimeTeardownStage Stage : {ERealTimeTeardownStage::Services, ERealTimeTeardownStage::Runtime})
	{
		// Registering A for Runtime, B for Services and C for Runtime runs B, C, A.
		for (int32 Index = std::min(Registered, MaxTeardownRegistrations) - 1; Index >= 0; --Index)
		{
			if (GRegisteredStages[Index].load(std::memory_order_acquire) != static_cast<int32>(Stage))
			{
				continue;
			}
			// Swapping in null means a second run does not call the function again, and a slot
			// claimed but not yet filled is skipped.
			if (const FRealTimeTeardownFunction Function = GRegisteredTeardowns[Index].exchange(nullptr, std::memory_order_acq_rel))
			{
				Function();
			}
		}
	}
}
