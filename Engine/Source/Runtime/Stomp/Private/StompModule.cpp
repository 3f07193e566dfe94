#include "StompModule.h"

#include "HAL/PlatformTime.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "StompClient.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketsModule.h"

#include <atomic>

namespace
{
std::atomic<FStompModule*> GStartedStompModule{nullptr};

struct FStompModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FStompModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process.
void RegisterStompModuleInitializer()
{
	static FStompModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FStompModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("Stomp"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

void FStompModule::StartupModule()
{
	LoadWebSocketsModule();
	GStartedStompModule.store(this, std::memory_order_release);
}

void FStompModule::OnShutdown()
{
	ShutdownModule();
	FStompModule* Expected = this;
	GStartedStompModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

TStrongPtr<IStompClient> FStompModule::CreateClient(const FString& Url, const FString& Authorization,
	const THashMap<FString, FString>& UpgradeHeaders)
{
	FStompClientEnvironment Environment;
	Environment.SocketFactory = [](FWebSocketTickFunction TickFunction, const FString& SocketUrl,
									const TArray<FString>& Protocols, const THashMap<FString, FString>& Headers) {
		return LoadThreadedTickWebSocketModule().CreateWebSocket(std::move(TickFunction), SocketUrl, Protocols, Headers);
	};
	Environment.Clock = [] { return FPlatformClock::Seconds(); };
	Environment.Ticker = FCoreTicker::GetCoreTicker();
	return FStompClient::Create(Url, Authorization, UpgradeHeaders, std::move(Environment));
}

FStompModule& LoadStompModule()
{
	if (FStompModule* Started = GStartedStompModule.load(std::memory_order_acquire))
	{
		return *Started;
	}
	RegisterStompModuleInitializer();
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi("Stomp"));
	return *GStartedStompModule.load(std::memory_order_acquire);
}
