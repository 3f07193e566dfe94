#include "WebSocketsModule.h"

#include "LwsWebSocketsManager.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Modules/ModuleManager.h"

#include <atomic>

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
	if (Manager)
	{
		return;
	}
	GStartedWebSocketsModule.store(this, std::memory_order_release);
	TArray<FString> Protocols;
	for (const TCHAR* Name : {u"ws", u"wss", u"v10.stomp", u"v11.stomp", u"v12.stomp", u"xmpp"})
	{
		Protocols.Add(FString(Name));
	}
	// The default period is the float nearest 1/30, as the setting's default has always been.
	// The service thread's sleep cannot be cut short: a period past a second would hold every
	// frame and the shutdown that long (infinity: for good), and one that is not a number would
	// spin. Such a value is refused and the default kept; 0 or below stays "no pause".
	constexpr double DefaultTargetFrameTime = static_cast<double>(1.0f / 30.0f);
	constexpr double MaxSleepSeconds = 1.0;
	double TargetFrameTime = DefaultTargetFrameTime;
	double MinimumSleepTime = 0.0;
	if (GConfig != nullptr)
	{
		if (GConfig->GetDouble(u"WebSockets.LibWebSockets", u"ThreadTargetFrameTimeInSeconds", TargetFrameTime)
			&& !(TargetFrameTime <= MaxSleepSeconds))
		{
			QNV_LOG(LogWebSockets, Warning, u"[WebSockets.LibWebSockets] ThreadTargetFrameTimeInSeconds %f is out of range (at most %f): keeping %f",
				TargetFrameTime, MaxSleepSeconds, DefaultTargetFrameTime);
			TargetFrameTime = DefaultTargetFrameTime;
		}
		if (GConfig->GetDouble(u"WebSockets.LibWebSockets", u"ThreadMinimumSleepTimeInSeconds", MinimumSleepTime)
			&& !(MinimumSleepTime <= MaxSleepSeconds))
		{
			QNV_LOG(LogWebSockets, Warning, u"[WebSockets.LibWebSockets] ThreadMinimumSleepTimeInSeconds %f is out of range (at most %f): keeping 0",
				MinimumSleepTime, MaxSleepSeconds);
			MinimumSleepTime = 0.0;
		}
	}
	// An integer setting of the section, taken only in [Min, Max]; else the default stays.
	const auto ReadInRange = [](const TCHAR* Key, int64 Min, int64 Max, int64 Default) {
		int32 Value = 0;
		if (GConfig == nullptr || !GConfig->GetInt(u"WebSockets.LibWebSockets", Key, Value))
		{
			return Default;
		}
		if (Value < Min || Value > Max)
		{
			QNV_LOG(LogWebSockets, Warning, u"[WebSockets.LibWebSockets] %s %d is out of range (%lld to %lld): keeping %lld",
				Key, Value, static_cast<long long>(Min), static_cast<long long>(Max), static_cast<long long>(Default));
			return Default;
		}
		return static_cast<int64>(Value);
	};
	// What a socket may hold for its owner ("MaxQueuedReceivedBytes") or for its peer
	// ("MaxQueuedSendBytes") before it closes the connection: from 64 KiB (one read) to 1 GiB.
	constexpr int64 MinQueueLimit = 65536;
	constexpr int64 MaxQueueLimit = 1024LL * 1024 * 1024;
	FLwsConnectionLimits Limits;
	Limits.MaxQueuedReceivedBytes = ReadInRange(
		u"MaxQueuedReceivedBytes", MinQueueLimit, MaxQueueLimit, FLwsWebSocketsManager::DefaultMaxQueuedBytes);
	Limits.MaxQueuedSendBytes =
		ReadInRange(u"MaxQueuedSendBytes", MinQueueLimit, MaxQueueLimit, FLwsWebSocketsManager::DefaultMaxQueuedBytes);
	// A connection that shows no sign of life for "PingIntervalInSeconds" is pinged; one whose peer
	// then stays silent for "PingTimeoutInSeconds" more is closed. Both from a second to an hour:
	// the library counts whole seconds, and a dead peer must be noticed with STOMP heart-beats off.
	constexpr int64 MaxPingSeconds = 3600;
	Limits.PingIntervalInSeconds = static_cast<int32>(
		ReadInRange(u"PingIntervalInSeconds", 1, MaxPingSeconds, FLwsConnectionLimits::DefaultPingIntervalInSeconds));
	Limits.PingTimeoutInSeconds = static_cast<int32>(
		ReadInRange(u"PingTimeoutInSeconds", 1, MaxPingSeconds, FLwsConnectionLimits::DefaultPingTimeoutInSeconds));
	Manager = std::make_unique<FLwsWebSocketsManager>(TargetFrameTime, MinimumSleepTime, Limits);
	Manager->InitWebSockets(Protocols);
}

void FWebSocketsModule::ShutdownModule()
{
	if (Manager)
	{
		Manager->ShutdownWebSockets();
		Manager.reset();
	}
	FWebSocketsModule* Expected = this;
	GStartedWebSocketsModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

TStrongPtr<IWebSocket> FWebSocketsModule::CreateWebSocket(
	const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& UpgradeHeaders)
{
	if (!Manager)
	{
		return TStrongPtr<IWebSocket>();
	}
	TArray<FString> Offered;
	for (const FString& Protocol : Protocols)
	{
		if (!Protocol.IsEmpty())
		{
			Offered.Add(Protocol);
		}
	}
	TStrongPtr<IWebSocket> Socket = Manager->CreateWebSocket(Url, Offered, UpgradeHeaders);
	WebSocketCreated.Broadcast(Socket, Protocols, Url);
	return Socket;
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
