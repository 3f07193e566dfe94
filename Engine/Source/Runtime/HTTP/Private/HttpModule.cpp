#include "HttpModule.h"

#include "HttpManager.h"
#include "Modules/ModuleManager.h"

#include <atomic>

namespace
{
std::atomic<FHttpModule*> GStartedHttpModule{nullptr};

struct FHttpModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FHttpModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process.
void RegisterHttpModuleInitializer()
{
	static FHttpModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FHttpModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("HTTP"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

FHttpModule::FHttpModule() = default;

FHttpModule::~FHttpModule()
{
	OnShutdown();
}

void FHttpModule::OnStartup()
{
	GStartedHttpModule.store(this, std::memory_order_release);
	HttpManager = std::make_unique<FHttpManager>();
}

void FHttpModule::OnShutdown()
{
	HttpManager.reset();
	FHttpModule* Expected = this;
	GStartedHttpModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

FHttpModule& GetHttpModule()
{
	if (FHttpModule* Started = GStartedHttpModule.load(std::memory_order_acquire))
	{
		return *Started;
	}
	RegisterHttpModuleInitializer();
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi("HTTP"));
	return *GStartedHttpModule.load(std::memory_order_acquire);
}
