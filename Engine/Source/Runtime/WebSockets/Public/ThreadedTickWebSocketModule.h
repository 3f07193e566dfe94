// FThreadedTickWebSocketModule: the engine module named "ThreadedTickWebSocket". Its sockets are
// sockets of the "WebSockets" module wrapped so that a function of the caller runs for each of them
// on the module's own thread ("ThreadedTickWebSocketThread"), for work that must go on while the
// ticking thread is busy (heart-beats). Each call answers when the function next has work; the
// thread sleeps until the earliest such time or until an owner wakes it (WakeTickThread), so an
// idle connection costs no wake-ups. A socket stops being ticked once its last strong reference is
// gone.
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

#include <limits>
#include <memory>

class FThreadedTickWebSocketThread;

// (the wrapped socket) -> the seconds until the function next has work: it runs again then at the
// latest (at once for 0 or less), or earlier when the thread is woken. WebSocketTickNotDue when it
// has nothing to do until its owner calls WakeTickThread.
using FWebSocketTickFunction = TCallable<double(IWebSocket&)>;

inline constexpr double WebSocketTickNotDue = std::numeric_limits<double>::infinity();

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
	// runs with it when it says it has work (first at once); the first one starts the runner thread. GetRemotePort and
	// GetLocalPort of the wrapper are always unset. Null when the "WebSockets" module is not running.
	TStrongPtr<IWebSocket> CreateWebSocket(FWebSocketTickFunction TickFunction, const FString& Url,
		const TArray<FString>& Protocols,
		const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());
	// The same with one protocol, always passed on as a one-element list.
	TStrongPtr<IWebSocket> CreateWebSocket(FWebSocketTickFunction TickFunction, const FString& Url,
		const FString& Protocol, const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());

	// Any thread: runs every tick function again now, for an owner whose function has work sooner
	// than it last answered (a heart-beat just switched on). Nothing while no runner is started.
	void WakeTickThread();

private:
	FRecursiveMutex Mutex;
	std::unique_ptr<FThreadedTickWebSocketThread> Runner;
};

// The running "ThreadedTickWebSocket" module, or null while none is started.
FThreadedTickWebSocketModule* GetThreadedTickWebSocketModule();

// The running "ThreadedTickWebSocket" module; when none is started, loads it through the module
// manager first.
FThreadedTickWebSocketModule& LoadThreadedTickWebSocketModule();
