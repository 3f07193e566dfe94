#include "Registry/LibRtcModule.h"

#include "Modules/ModuleManager.h"

#include <atomic>

namespace LibRtc
{
namespace
{
constinit std::atomic<int32> GRtcpIdentifiers{1001};

struct FLibRtcModuleRegistrant
{
	FLibRtcModuleRegistrant()
	{
		FModuleInitializer Initializer;
		Initializer.BindRaw(this, &FLibRtcModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("LibRTC"), Initializer);
	}
	IEngineModule* InitializeModule() { return new FLibRtcModule(); }
};

// Made during static start-up, never destroyed before the module manager that calls it.
FLibRtcModuleRegistrant* const GRegistrant = new FLibRtcModuleRegistrant();
} // namespace

bool EnsureLibRtcModuleRegistered()
{
	return GRegistrant != nullptr;
}

int32 NextRtcpIdentifier()
{
	return GRtcpIdentifiers.fetch_add(1) + 1;
}
} // namespace LibRtc
