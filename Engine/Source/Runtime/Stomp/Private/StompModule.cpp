/*
 * Publishes the started module through one atomic pointer and builds STOMP clients from it. The
 * load function returns that pointer when it is set; otherwise it registers the initializer, loads
 * the module by name and reads the pointer that startup stored. Client creation fills an
 * environment with a socket factory, a clock, a ticker and config limits, then hands it to the
 * client.
 */
#include "StompModule.h"

#include "HAL/PlatformTime.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "StompClient.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketsModule.h"

#include <atomic>
#include <utility>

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
	// Static because the binding below keeps only its raw address, which has to stay valid after
	// this function returns.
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
	// Stored last, so a thread that sees the pointer also sees the WebSocket module's load call
	// finished.
	GStartedStompModule.store(this, std::memory_order_release);
}

void FStompModule::OnShutdown()
{
	ShutdownModule();
	FStompModule* Expected = this;
	// Clears the pointer only if it still names this instance; one stored by another instance
	// stays.
	GStartedStompModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

TStrongPtr<IStompClient> FStompModule::CreateClient(const FString& Url, const FString& Authorization,
	const THashMap<FString, FString>& UpgradeHeaders)
{
	FStompClientEnvironment Environment;
	// Captures nothing, so it holds no reference to this module and looks the WebSocket module up
	// on each call.
	Environment.SocketFactory = [](FWebSocketTickFunction TickFunction, const FString& SocketUrl,
									const TArray<FString>& Protocols, const THashMap<FString, FString>& Headers) {
		return LoadThreadedTickWebSocketModule().CreateWebSocket(std::move(TickFunction), SocketUrl, Protocols, Headers);
	};
	Environment.Clock = [] { return FPlatformClock::Seconds(); };
	Environment.Ticker = FCoreTicker::GetCoreTicker();
	// "[Stomp] MaxFrameBytes" (4 KiB to 1 GiB), "ClientHeartbeatIntervalSeconds" and
	// "ServerHeartbeatIntervalSeconds" (0, none, to a day); a value out of range keeps the default.
	if (GConfig != nullptr)
	{
		int32 MaxFrameBytes = 0;
		if (GConfig->GetInt(u"Stomp", u"MaxFrameBytes", MaxFrameBytes))
		{
			if (MaxFrameBytes >= 4096 && MaxFrameBytes <= 1024 * 1024 * 1024)
			{
				Environment.MaxFrameBytes = MaxFrameBytes;
			}
			else
			{
				QNV_LOG(LogStomp, Warning, u"[Stomp] MaxFrameBytes %d is out of range (4096 to 1073741824): keeping %lld",
					MaxFrameBytes, static_cast<long long>(Environment.MaxFrameBytes));
			}
		}
		// The targets point into Environment, so this loop must finish before Environment is moved
		// from below.
		for (const auto& [Key, Target] : {std::pair<const TCHAR*, int64*>(u"ClientHeartbeatIntervalSeconds", &Environment.ClientHeartbeatMs),
				 std::pair<const TCHAR*, int64*>(u"ServerHeartbeatIntervalSeconds", &Environment.ServerHeartbeatMs)})
		{
			double Seconds = 0.0;
			if (!GConfig->GetDouble(u"Stomp", Key, Seconds))
			{
				continue;
			}
			// Both bounds are accepted, and a NaN fails the test and keeps the default. The cast
			// drops fractions of a millisecond: 1.2345 becomes 1234.
			if (Seconds >= 0.0 && Seconds <= 86400.0)
			{
				*Target = static_cast<int64>(Seconds * 1000.0);
			}
			else
			{
				QNV_LOG(LogStomp, Warning, u"[Stomp] %s %f is out of range (0 to 86400): keeping %lld ms", Key, Seconds,
					static_cast<long long>(*Target));
			}
		}
	}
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
