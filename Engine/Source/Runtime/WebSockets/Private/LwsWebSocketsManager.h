// FLwsWebSocketsManager: the one libwebsockets context of the process and the thread that serves
// it ("LibwebsocketsThread"). Sockets go to the thread through SocketsToStart and come back through
// SocketsToFinalize; GameThreadTick on the core ticker delivers their events on the ticking thread.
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

class FLwsWebSocketsManager final : public FRunnable, public FSingleThreadTick
{
public:
	FLwsWebSocketsManager(double InThreadTargetFrameTimeInSeconds, double InThreadMinimumSleepTimeInSeconds);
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

	// FRunnable, on "LibwebsocketsThread".
	bool Init() override { return true; }
	uint32 Run() override;
	void Stop() override;
	void Exit() override;
	FSingleThreadTick* GetTickInterface() override { return this; }
	// One loop of the thread: starts, per-socket work, one service pass, hand-backs.
	void Tick() override;

private:
	struct FSocketRef
	{
		FLwsWebSocket* Socket = nullptr;
	};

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
	TArray<FLwsWebSocket*> SocketsTickingOnThread;
	TLwsQueue<FSocketRef> SocketsToStart;
	TLwsQueue<FSocketRef> SocketsToFinalize;
	TArray<FLwsWebSocket*> SocketsDestroyedDuringService;
	FDelegateId TickerHandle = 0;
	FRunnableThread* Thread = nullptr;
	std::atomic<int32> bExitRequested{0};
	// Held around each service pass and the cancel call of Stop: the library formats its log lines
	// in one static buffer, so its calls from two threads must not overlap.
	FRecursiveMutex ServiceLock;
	double ThreadTargetFrameTimeInSeconds;
	double ThreadMinimumSleepTimeInSeconds;
	std::string ProxyAddress;
};
