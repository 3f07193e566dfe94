// FThreadedTickWebSocketModule: the engine module named "ThreadedTickWebSocket". Its sockets are
// sockets of the "WebSockets" module wrapped so that a function of the caller runs for each of them
// every half second on the module's own thread ("ThreadedTickWebSocketThread"), for work that must
// go on while the ticking thread is busy (heart-beats). A socket stops being ticked once its last
// strong reference is gone.
//
// The tick function runs concurrently with the ticking thread: it may only queue data on the
// socket it is given (Send); everything else stays on the ticking thread.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "IWebSocket.h"
#include "Modules/EngineModule.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <memory>

class FThreadedTickWebSocketThread;

// (the wrapped socket).
using FWebSocketTickFunction = TCallable<void(IWebSocket&)>;

class FThreadedTickWebSocketModule final : public IEngineModule
{
public:
	FThreadedTickWebSocketModule();
	~FThreadedTickWebSocketModule() override;
	FThreadedTickWebSocketModule(const FThreadedTickWebSocketModule&) = delete;
	FThreadedTickWebSocketModule& operator=(const FThreadedTickWebSocketModule&) = delete;

	void StartupModule();
	// Stops and joins the runner thread.
	void ShutdownModule();

	void OnStartup() override { StartupModule(); }
	void OnShutdown() override { ShutdownModule(); }

	// A socket of the "WebSockets" module (which must be running), wrapped so that TickFunction
	// runs with it every 500 ms; the first one starts the runner thread. GetRemotePort and
	// GetLocalPort of the wrapper are always unset. Null when the "WebSockets" module is not running.
	TStrongPtr<IWebSocket> CreateWebSocket(FWebSocketTickFunction TickFunction, const FString& Url,
		const TArray<FString>& Protocols,
		const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());
	// The same with one protocol, always passed on as a one-element list.
	TStrongPtr<IWebSocket> CreateWebSocket(FWebSocketTickFunction TickFunction, const FString& Url,
		const FString& Protocol, const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());

private:
	FRecursiveMutex Mutex;
	std::unique_ptr<FThreadedTickWebSocketThread> Runner;
};

// The running "ThreadedTickWebSocket" module, or null while none is started.
FThreadedTickWebSocketModule* GetThreadedTickWebSocketModule();

// The running "ThreadedTickWebSocket" module; when none is started, loads it through the module
// manager first.
FThreadedTickWebSocketModule& LoadThreadedTickWebSocketModule();
