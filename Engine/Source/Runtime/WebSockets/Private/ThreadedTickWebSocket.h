// FThreadedTickWebSocket: a socket of the "WebSockets" module whose tick function the runner thread
// calls when it is due. Everything but the ports is the inner socket's (events included).
// FThreadedTickWebSocketThread: that runner ("ThreadedTickWebSocketThread"). It waits on an event
// until the earliest time a function asked for, or until a socket is added, an owner wakes it or
// it is stopped; never in fixed steps.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/Runnable.h"
#include "IWebSocket.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "ThreadedTickWebSocketModule.h"

#include <atomic>

class FRunnableThread;
class FSyncEvent;

class FThreadedTickWebSocket final : public IWebSocket
{
public:
	FThreadedTickWebSocket(TStrongPtr<IWebSocket> InInner, FWebSocketTickFunction InTickFunction)
		: Inner(std::move(InInner))
		, TickFunction(std::move(InTickFunction))
	{
	}

	void SetSelf(const TStrongPtr<FThreadedTickWebSocket>& InSelf) { Self = InSelf; }

	void Connect() override { Inner->Connect(); }
	void Close(int32 Code = 1000, const FString& Reason = FString()) override { Inner->Close(Code, Reason); }
	bool IsConnected() override { return Inner->IsConnected(); }
	void SendText(const FString& Text) override { Inner->SendText(Text); }
	void Send(const void* Data, int32 Size, bool bIsBinary) override { Inner->Send(Data, Size, bIsBinary); }
	FString GetRemoteAddress() override { return Inner->GetRemoteAddress(); }
	TMaybe<uint16> GetRemotePort() override { return TMaybe<uint16>(); }
	TMaybe<uint16> GetLocalPort() override { return TMaybe<uint16>(); }

	FWebSocketConnectedEvent& OnConnected() override { return Inner->OnConnected(); }
	FWebSocketConnectionErrorEvent& OnConnectionError() override { return Inner->OnConnectionError(); }
	FWebSocketClosedEvent& OnClosed() override { return Inner->OnClosed(); }
	FWebSocketMessageEvent& OnTextMessage() override { return Inner->OnTextMessage(); }
	FWebSocketTextFragmentEvent& OnTextFragment() override { return Inner->OnTextFragment(); }
	FWebSocketRawMessageEvent& OnRawData() override { return Inner->OnRawData(); }
	FWebSocketMessageSentEvent& OnTextSent() override { return Inner->OnTextSent(); }

	// The runner thread: the seconds until the function next has work.
	double RunTickFunction() { return TickFunction.IsSet() ? TickFunction.Invoke(*Inner) : WebSocketTickNotDue; }

private:
	TWeakRef<FThreadedTickWebSocket> Self;
	TStrongPtr<IWebSocket> Inner;
	FWebSocketTickFunction TickFunction;
};

class FThreadedTickWebSocketThread final : public FRunnable, public FSingleThreadTick
{
public:
	FThreadedTickWebSocketThread();
	// Stops and joins the thread.
	~FThreadedTickWebSocketThread() override;
	FThreadedTickWebSocketThread(const FThreadedTickWebSocketThread&) = delete;
	FThreadedTickWebSocketThread& operator=(const FThreadedTickWebSocketThread&) = delete;

	// Starts the thread; false when it could not be made.
	bool StartThread();
	void AddSocket(const TStrongPtr<FThreadedTickWebSocket>& Socket);

	uint32 Run() override;
	void Stop() override;
	void Exit() override;
	FSingleThreadTick* GetTickInterface() override { return this; }
	// One pass: the tick function of every live socket; dead references are dropped.
	void Tick() override { TickDue(); }
	// Any thread: ends the current wait, so every function runs again now.
	void Wake();

	int32 NumSockets();

private:
	// Tick, answering the seconds until the earliest function asked to run again.
	double TickDue();

	FRunnableThread* Thread = nullptr;
	// Auto-reset: a wake given while the thread runs the functions ends its next wait at once.
	FSyncEvent* WakeEvent = nullptr;
	std::atomic<bool> bExitRequested{false};
	FRecursiveMutex Mutex;
	TArray<TWeakRef<FThreadedTickWebSocket>> Sockets;
};
