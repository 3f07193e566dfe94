#include "ThreadedTickWebSocketModule.h"

#include "Modules/ModuleManager.h"

#include <atomic>

class FThreadedTickWebSocketThread
{
};

namespace
{
std::atomic<FThreadedTickWebSocketModule*> GStartedThreadedTickModule{nullptr};

struct FThreadedTickWebSocketModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FThreadedTickWebSocketModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process.
void RegisterThreadedTickWebSocketModuleInitializer()
{
	static FThreadedTickWebSocketModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FThreadedTickWebSocketModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("ThreadedTickWebSocket"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

FThreadedTickWebSocketModule::FThreadedTickWebSocketModule() = default;

FThreadedTickWebSocketModule::~FThreadedTickWebSocketModule()
{
	ShutdownModule();
}

void FThreadedTickWebSocketModule::StartupModule()
{
	GStartedThreadedTickModule.store(this, std::memory_order_release);
}

void FThreadedTickWebSocketModule::ShutdownModule()
{
	{
		FScopedMutexLock Lock(Mutex);
		Runner.reset();
	}
	FThreadedTickWebSocketModule* Expected = this;
	GStartedThreadedTickModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

TStrongPtr<IWebSocket> FThreadedTickWebSocketModule::CreateWebSocket(FWebSocketTickFunction TickFunction,
	const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& UpgradeHeaders)
{
	(void)TickFunction;
	(void)Url;
	(void)Protocols;
	(void)UpgradeHeaders;
	return TStrongPtr<IWebSocket>();
}

TStrongPtr<IWebSocket> FThreadedTickWebSocketModule::CreateWebSocket(FWebSocketTickFunction TickFunction,
	const FString& Url, const FString& Protocol, const THashMap<FString, FString>& UpgradeHeaders)
{
	TArray<FString> Protocols;
	Protocols.Add(Protocol);
	return CreateWebSocket(std::move(TickFunction), Url, Protocols, UpgradeHeaders);
}

FThreadedTickWebSocketModule* GetThreadedTickWebSocketModule()
{
	return GStartedThreadedTickModule.load(std::memory_order_acquire);
}

FThreadedTickWebSocketModule& LoadThreadedTickWebSocketModule()
{
	if (FThreadedTickWebSocketModule* Started = GetThreadedTickWebSocketModule())
	{
		return *Started;
	}
	RegisterThreadedTickWebSocketModuleInitializer();
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
	return *GetThreadedTickWebSocketModule();
}
