/*
 * Pairs sockets of the WebSockets module with tick functions and runs those functions on one
 * runner thread per module object. CreateWebSocket wraps an inner socket, starts the runner on
 * first use and adds the wrapper to its list. The runner then alternates between a pass over the
 * list and a wait whose length comes from the delays the functions returned. Two mutexes are
 * involved: the module's guards the runner pointer, the runner's guards the socket list. Callers
 * reach the module through an atomic pointer set between start-up and shut-down.
 */
#include "ThreadedTickWebSocketModule.h"

#include "HAL/PlatformProcess.h"
#include "HAL/RunnableThread.h"
#include "HAL/SyncEvent.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Modules/ModuleManager.h"
#include "ThreadedTickWebSocket.h"
#include "WebSocketsModule.h"

#include <atomic>
#include <unistd.h>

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
	// BindRaw is given a bare pointer to this object, so it is static to outlive the registration.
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
		// Holding the lock keeps CreateWebSocket and WakeTickThread off the runner while its
		// destructor joins the thread.
		FScopedMutexLock Lock(Mutex);
		Runner.reset();
	}
	FThreadedTickWebSocketModule* Expected = this;
	// Clears the pointer only if it still names this module. The destructor's second call
	// therefore changes nothing after an explicit shut-down.
	GStartedThreadedTickModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
}

TStrongPtr<IWebSocket> FThreadedTickWebSocketModule::CreateWebSocket(FWebSocketTickFunction TickFunction,
	const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& UpgradeHeaders)
{
	FWebSocketsModule* WebSockets = GetWebSocketsModule();
	if (WebSockets == nullptr)
	{
		QNV_LOG(LogWebSockets, Warning, u"The WebSockets module is not running: no threaded-tick socket is made");
		return TStrongPtr<IWebSocket>();
	}
	TStrongPtr<IWebSocket> Inner = WebSockets->CreateWebSocket(Url, Protocols, UpgradeHeaders);
	if (!Inner)
	{
		return TStrongPtr<IWebSocket>();
	}
	TStrongPtr<FThreadedTickWebSocket> Socket = MakeStrong<FThreadedTickWebSocket>(Inner, std::move(TickFunction));
	Socket->SetSelf(Socket);
	// Held until the socket is added, so a shut-down cannot destroy the runner in between.
	FScopedMutexLock Lock(Mutex);
	if (!Runner)
	{
		std::unique_ptr<FThreadedTickWebSocketThread> NewRunner = std::make_unique<FThreadedTickWebSocketThread>();
		if (!NewRunner->StartThread())
		{
			QNV_LOG(LogWebSockets, Error, u"FThreadedTickWebSocketThread failed to initialize thread!");
		}
		Runner = std::move(NewRunner);
	}
	// The runner stores a weak reference, so the caller's returned reference decides how long the
	// function keeps running.
	Runner->AddSocket(Socket);
	return Socket;
}

TStrongPtr<IWebSocket> FThreadedTickWebSocketModule::CreateWebSocket(FWebSocketTickFunction TickFunction,
	const FString& Url, const FString& Protocol, const THashMap<FString, FString>& UpgradeHeaders)
{
	TArray<FString> Protocols;
	Protocols.Add(Protocol);
	return CreateWebSocket(std::move(TickFunction), Url, Protocols, UpgradeHeaders);
}

void FThreadedTickWebSocketModule::WakeTickThread()
{
	FScopedMutexLock Lock(Mutex);
	if (Runner)
	{
		Runner->Wake();
	}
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
	// Relies on LoadModule having run StartupModule, which publishes the pointer dereferenced
	// here.
	return *GetThreadedTickWebSocketModule();
}

FThreadedTickWebSocketThread::FThreadedTickWebSocketThread()
	: WakeEvent(CreateSyncEvent(/*bIsManualReset=*/false))
{
}

FThreadedTickWebSocketThread::~FThreadedTickWebSocketThread()
{
	if (Thread != nullptr)
	{
		// The join comes before the event is deleted, because Run may still be waiting on it.
		Thread->Kill(true);
		delete Thread;
		Thread = nullptr;
	}
	delete WakeEvent;
	WakeEvent = nullptr;
}

bool FThreadedTickWebSocketThread::StartThread()
{
	Thread = FRunnableThread::Create(this, u"ThreadedTickWebSocketThread");
	return Thread != nullptr;
}

void FThreadedTickWebSocketThread::AddSocket(const TStrongPtr<FThreadedTickWebSocket>& Socket)
{
	{
		FScopedMutexLock Lock(Mutex);
		Sockets.Add(TWeakRef<FThreadedTickWebSocket>(Socket));
	}
	// Its function runs at once and says when it wants to run next.
	Wake();
}

void FThreadedTickWebSocketThread::Wake()
{
	if (WakeEvent != nullptr)
	{
		WakeEvent->Trigger();
	}
}

void FThreadedTickWebSocketThread::Stop()
{
	// The flag is set before the wake; in the other order the thread could use up the wake, see no
	// exit request and wait again.
	bExitRequested.store(true, std::memory_order_release);
	Wake();
}

uint32 FThreadedTickWebSocketThread::Run()
{
	while (!bExitRequested.load(std::memory_order_acquire))
	{
		const double Delay = TickDue();
		if (bExitRequested.load(std::memory_order_acquire))
		{
			break;
		}
		if (WakeEvent == nullptr)
		{
			// No event could be made: the fixed half-second pace is the only way left to wait.
			usleep(500000);
			continue;
		}
		// A wait of a day or more is a wait for a wake: no function runs on a timer that long.
		constexpr double LongestTimedWaitSeconds = 86400.0;
		// The added millisecond keeps short delays from truncating to zero and spinning: 0.0004 s
		// gives 1.4, so 1 ms. A delay of zero or less starts the next pass without waiting. Just
		// under a day is about 86,400,000 ms, which fits in uint32.
		const uint32 Milliseconds = Delay >= LongestTimedWaitSeconds
			? FSyncEvent::WaitForever
			: static_cast<uint32>(Delay > 0.0 ? Delay * 1000.0 + 1.0 : 0.0);
		if (Milliseconds > 0)
		{
			WakeEvent->Wait(Milliseconds);
		}
	}
	return 0;
}

void FThreadedTickWebSocketThread::Exit()
{
	FScopedMutexLock Lock(Mutex);
	Sockets.Reset();
}

double FThreadedTickWebSocketThread::TickDue()
{
	double Earliest = WebSocketTickNotDue;
	// Held while the functions run, so AddSocket and NumSockets on other threads wait for the pass
	// to end.
	FScopedMutexLock Lock(Mutex);
	for (int32 Index = 0; Index < Sockets.Num();)
	{
		if (TStrongPtr<FThreadedTickWebSocket> Socket = Sockets[Index].Acquire())
		{
			const double Delay = Socket->RunTickFunction();
			// Keeps the smallest delay: 0.5 and then 0.02 leave 0.02. With no live socket the
			// result stays WebSocketTickNotDue.
			Earliest = Delay < Earliest ? Delay : Earliest;
			++Index;
		}
		else
		{
			// The index stays put, since the removal brings an unvisited entry into this slot.
			Sockets.RemoveAt(Index);
		}
	}
	return Earliest;
}

int32 FThreadedTickWebSocketThread::NumSockets()
{
	FScopedMutexLock Lock(Mutex);
	return Sockets.Num();
}
