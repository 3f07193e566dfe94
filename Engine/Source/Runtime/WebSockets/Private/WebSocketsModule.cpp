#include "WebSocketsModule.h"

#include "Modules/ModuleManager.h"

#include <atomic>

class FLwsWebSocketsManager
{
};

namespace
{
std::atomic<FWebSocketsModule*> GStartedWebSocketsModule{nullptr};

struct FWebSocketsModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FWebSocketsModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process.
void RegisterWebSocketsModuleInitializer()
{
	static FWebSocketsModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FWebSocketsModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("WebSockets"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

FWebSocketsModule::FWebSocketsModule() = default;

FWebSocketsModule::~FWebSocketsModule()
{
	ShutdownModule();
}

void FWebSocketsModule::StartupModule()
{
	GStartedWebSocketsModule.store(this, std::memory_order_release);
}

void FWebSocketsModule::ShutdownModule()
{
	Manager.reset();
	FWebSocketsModule* Expected = this;
	GStartedWebSocketsModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

TStrongPtr<IWebSocket> FWebSocketsModule::CreateWebSocket(
	const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& UpgradeHeaders)
{
	(void)Url;
	(void)Protocols;
	(void)UpgradeHeaders;
	return TStrongPtr<IWebSocket>();
}

TStrongPtr<IWebSocket> FWebSocketsModule::CreateWebSocket(
	const FString& Url, const FString& Protocol, const THashMap<FString, FString>& UpgradeHeaders)
{
	TArray<FString> Protocols;
	if (!Protocol.IsEmpty())
	{
		Protocols.Add(Protocol);
	}
	return CreateWebSocket(Url, Protocols, UpgradeHeaders);
}

FWebSocketsModule* GetWebSocketsModule()
{
	return GStartedWebSocketsModule.load(std::memory_order_acquire);
}

FWebSocketsModule& LoadWebSocketsModule()
{
	if (FWebSocketsModule* Started = GetWebSocketsModule())
	{
		return *Started;
	}
	RegisterWebSocketsModuleInitializer();
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi("WebSockets"));
	return *GetWebSocketsModule();
}
