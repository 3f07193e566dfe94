// FLwsWebSocketsManager: the one libwebsockets context of the process and the thread that serves
// it ("LibwebsocketsThread"). Sockets go to the thread through SocketsToStart and come back through
// SocketsToFinalize; GameThreadTick on the core ticker delivers their events on the ticking thread.
//
// The thread's loop: each pass services the library until nothing is left to do (every readable
// socket read to empty, TLS records already decrypted included, every queued frame written while
// its socket takes it), then waits on the sockets themselves. The wait ends when a socket has
// something, when another thread queues work (WakeServiceThread), or when one of the library's
// own timers is due (a ping, a hang-up, a connect time-out); an idle thread never wakes on a timer
// of its own. "ThreadTargetFrameTimeInSeconds" only says whether the loop may wait at all: a
// period of 0 or less never waits (the loop only yields). "ThreadMinimumSleepTimeInSeconds" is
// slept after every pass, busy or not, so it paces a loop under load and never caps an idle one.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/Runnable.h"
#include "LwsQueue.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <memory>

#include <libwebsockets.h>

class FLwsWebSocket;
class FRunnableThread;
class IWebSocket;

// What every connection is held to, from the module's settings.
struct FLwsConnectionLimits
{
	// The default of both queue limits (16 MiB).
	static constexpr int64 DefaultMaxQueuedBytes = 16 * 1024 * 1024;
	// A ping after half a minute without a sign of life keeps idle connections through the usual
	// one-minute idle cut of proxies and load balancers; a peer that has not answered half a minute
	// later is taken for dead.
	static constexpr int32 DefaultPingIntervalInSeconds = 30;
	static constexpr int32 DefaultPingTimeoutInSeconds = 30;

	// Bytes a socket may hold for its owner, or for its peer, before the connection is closed.
	int64 MaxQueuedReceivedBytes = DefaultMaxQueuedBytes;
	int64 MaxQueuedSendBytes = DefaultMaxQueuedBytes;
	// Seconds without a sign of life from the peer (its answer to a ping) before a ping goes out,
	// and before the connection is closed once a ping has gone unanswered this long.
	int32 PingIntervalInSeconds = DefaultPingIntervalInSeconds;
	int32 PingTimeoutInSeconds = DefaultPingTimeoutInSeconds;
};

class FLwsWebSocketsManager final : public FRunnable, public FSingleThreadTick
{
public:
	static constexpr int64 DefaultMaxQueuedBytes = FLwsConnectionLimits::DefaultMaxQueuedBytes;

	FLwsWebSocketsManager(double InThreadTargetFrameTimeInSeconds, double InThreadMinimumSleepTimeInSeconds,
		const FLwsConnectionLimits& InLimits = FLwsConnectionLimits());
	~FLwsWebSocketsManager() override;
	FLwsWebSocketsManager(const FLwsWebSocketsManager&) = delete;
	FLwsWebSocketsManager& operator=(const FLwsWebSocketsManager&) = delete;

	// The ticking thread, from module start-up: the context, the thread and the ticker.
	void InitWebSockets(const TArray<FString>& ProtocolNames);
	// The ticking thread, from module shut-down: ends everything without final events.
	void ShutdownWebSockets();
	// A new socket; never fails.
	TStrongPtr<IWebSocket> CreateWebSocket(
		const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& UpgradeHeaders);

	// The manager of the running "WebSockets" module, or null.
	static FLwsWebSocketsManager* GetRunning();

	// The ticking thread: keeps the socket until its final event and hands it to the thread.
	void StartSocket(const TStrongPtr<FLwsWebSocket>& Socket);
	lws_context* GetLwsContext() const { return LwsContext; }
	// Whether the context and the thread are up (sockets can connect).
	bool IsServing() const { return Thread != nullptr; }
	// Any thread, after queuing work for the service thread (a socket to start, a frame, a close):
	// ends the thread's idle wait so the work is done at once.
	void WakeServiceThread();
	// How many times the service loop has run (each wake is one pass); for tests of the idle pace.
	uint64 GetLoopPasses() const { return LoopPasses.load(std::memory_order_relaxed); }
	// The limits of the settings "MaxQueuedReceivedBytes" and "MaxQueuedSendBytes" (bytes a socket
	// may hold for its owner, or for its peer, before the connection is closed).
	int64 GetMaxQueuedReceivedBytes() const { return Limits.MaxQueuedReceivedBytes; }
	int64 GetMaxQueuedSendBytes() const { return Limits.MaxQueuedSendBytes; }
	// The ping and hang-up policy of every connection (from "PingIntervalInSeconds" and
	// "PingTimeoutInSeconds"); it lives as long as the manager, as the library keeps the pointer.
	const lws_retry_bo_t& GetIdlePolicy() const { return IdlePolicy; }

	// FRunnable, on "LibwebsocketsThread".
	bool Init() override { return true; }
	uint32 Run() override;
	void Stop() override;
	void Exit() override;
	FSingleThreadTick* GetTickInterface() override { return this; }
	// One loop of the thread without waiting: starts, per-socket work, service passes until the
	// library has nothing left to do (or a bound of passes), hand-backs.
	void Tick() override;

private:
	struct FSocketRef
	{
		FLwsWebSocket* Socket = nullptr;
	};

	// Tick, telling whether the last service pass still did work (the loop then does not wait).
	bool ServiceUntilIdle();
	// The idle wait: on the sockets, a wake, or the library's next timer, whichever comes first.
	void WaitForWork();
	// The service thread: whether work was queued that the next pass would do.
	bool HasQueuedWork();
	bool GameThreadTick(float DeltaTime);
	void FinalizeSocket(FLwsWebSocket* Socket);
	static int LwsServiceCallback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len);
	int32 ServiceCallback(lws* Wsi, int32 Reason, void* User, void* In, uint64 Len);

	SSL_CTX* SslContext = nullptr;
	bool bSslInitialized = false;
	lws_context* LwsContext = nullptr;
	TArray<lws_protocols> LwsProtocols;
	TArray<std::unique_ptr<char[]>> ProtocolNames;
	TArray<TStrongPtr<FLwsWebSocket>> Sockets;
	// The ticking thread: the storage of GameThreadTick's copy of Sockets, empty between ticks.
	TArray<TStrongPtr<FLwsWebSocket>> TickScratch;
	TArray<FLwsWebSocket*> SocketsTickingOnThread;
	TLwsQueue<FSocketRef> SocketsToStart;
	TLwsQueue<FSocketRef> SocketsToFinalize;
	TArray<FLwsWebSocket*> SocketsDestroyedDuringService;
	FDelegateId TickerHandle = 0;
	FRunnableThread* Thread = nullptr;
	std::atomic<int32> bExitRequested{0};
	// Set by the service callback when a pass read, wrote or changed a connection.
	bool bServiceActivity = false;
	// The service thread's own: true while it waits in the library. The library runs its due timers
	// at the start of the wait and then polls until the next one, so what a timer does there (a
	// connection dropped for an unanswered ping, with no timer left after it) would wait for
	// unrelated traffic: the service callback ends such a wait at once.
	bool bInBlockingWait = false;
	// True while the service thread waits (or is about to): a producer that sees it wakes the
	// thread, once per wait.
	std::atomic<bool> bWaiting{false};
	// Counts the wakes asked for; the service thread waits only when no wake came since the pass it
	// last began (ServicedEpoch, its own).
	std::atomic<uint64> WorkEpoch{0};
	uint64 ServicedEpoch = 0;
	std::atomic<uint64> LoopPasses{0};
	// Guards the context pointer that other threads wake: shut-down clears it before the context
	// goes, so a late wake never reaches a destroyed context.
	FRecursiveMutex WakeLock;
	lws_context* WakeContext = nullptr;
	double ThreadTargetFrameTimeInSeconds;
	double ThreadMinimumSleepTimeInSeconds;
	FLwsConnectionLimits Limits;
	lws_retry_bo_t IdlePolicy{};
	std::string ProxyAddress;
};
