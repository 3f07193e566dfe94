#include "Protocols/Rtcp/RtcpClient.h"

#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "Logging/LibRtcLog.h"

#include <utility>

namespace LibRtc
{
namespace
{
std::atomic<int32> GFailingThreadStart{-1};

void LogRtcpError(const TCHAR* Pattern, const char* ThreadName = "")
{
	LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, Pattern, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(ThreadName)));
}
} // namespace

const char* ThreadNameOf(EThreadContext Context)
{
	switch (Context)
	{
	case EThreadContext::Signaling:
		return "RtcSignalingThread";
	case EThreadContext::Network:
		return "RtcNetworkThread";
	case EThreadContext::Worker:
		return "RtcWorkerThread";
	}
	return "Unknown";
}

template <>
void BuildService<FRtcpClient>(TStrongPtr<FRtcpClient>& Slot)
{
	Slot = MakeStrong<FRtcpClient>();
	if (!Slot->WeakSelf.Acquire())
	{
		Slot->WeakSelf = TWeakRef<FRtcpClient>(Slot);
	}
}

TStrongPtr<FRtcpClient> FRtcpClient::Get()
{
	return GetService<FRtcpClient>();
}

void FRtcpClient::FailThreadStartForTesting(int32 Context)
{
	GFailingThreadStart.store(Context);
}

FRtcpClient::FRtcpClient()
	: Invoker(std::make_unique<AsyncInvoker>())
{
}

FRtcpClient::~FRtcpClient()
{
	// The invoker first: it refuses new tasks, drops pending ones and waits for running ones.
	Invoker.reset();
	Threads.clear();
	WeakSelf = TWeakRef<FRtcpClient>();
}

bool FRtcpClient::Initialize(uint64 NetworkAffinity, uint64 WorkerAffinity, uint64 SignalingAffinity)
{
	if (bInitialized.load())
	{
		return true;
	}
	FWebRtcLogSinkHolder& Sink = GetWebRtcLogSink();
	{
		std::lock_guard Lock(Sink.Mutex);
		if (Sink.bInstalled)
		{
			LogRtcpError(u"WebRtcLogger has already been initialized");
			LogRtcpError(u"Failed to initialize logger in web-rtc");
			return false;
		}
		UpdateWebRtcLogSink(Sink);
		Sink.bInstalled = true;
	}
	bool bStarted = StartRtcThread(EThreadContext::Network, NetworkAffinity);
	if (bStarted && !StartRtcThread(EThreadContext::Worker, WorkerAffinity))
	{
		StopRtcThread(EThreadContext::Network);
		bStarted = false;
	}
	if (bStarted && !StartRtcThread(EThreadContext::Signaling, SignalingAffinity))
	{
		StopRtcThread(EThreadContext::Worker);
		StopRtcThread(EThreadContext::Network);
		bStarted = false;
	}
	if (!bStarted)
	{
		// Without this, every later Initialize would stop at the registered sink and LibRtc could
		// never start again.
		std::lock_guard Lock(Sink.Mutex);
		RemoveWebRtcLogSink(Sink);
		Sink.bInstalled = false;
		return false;
	}
	bInitialized.store(true);
	return true;
}

bool FRtcpClient::StartRtcThread(EThreadContext Context, uint64 Affinity)
{
	const char* Name = ThreadNameOf(Context);
	std::unique_ptr<Thread> Created = Context == EThreadContext::Network ? Thread::CreateWithSocketServer() : Thread::Create();
	if (!Created)
	{
		LogRtcpError(u"Failed to create {0}", Name);
		return false;
	}
	// Entered into Threads only once it runs: a thread in the map always takes posted tasks, so
	// posting never destroys a task while ThreadsLock is held.
	if (!Created->SetName(Name))
	{
		LogRtcpError(u"Failed to set debugging name for {0}", Name);
		return false;
	}
	int32 Failing = static_cast<int32>(Context);
	if (GFailingThreadStart.compare_exchange_strong(Failing, -1) || !Created->Start())
	{
		LogRtcpError(u"Failed to start {0}", Name);
		return false;
	}
	if (FPlatformProcess::SupportsMultithreading())
	{
		Created->BlockingCall([Affinity] { SetCurrentThreadAffinityTag(Affinity); });
	}
	std::unique_ptr<Thread> Replaced;
	{
		std::unique_lock Lock(ThreadsLock);
		Replaced = std::exchange(Threads[Context], std::move(Created));
	}
	return true;
}

void FRtcpClient::StopRtcThread(EThreadContext Context)
{
	// Out of the map before it stops: stopping waits for the thread, whose tasks may post again.
	std::unique_ptr<Thread> Stopping;
	{
		std::unique_lock Lock(ThreadsLock);
		auto Found = Threads.find(Context);
		if (Found == Threads.end())
		{
			return;
		}
		Stopping = std::move(Found->second);
		Threads.erase(Found);
	}
	Stopping->Stop();
}

bool FRtcpClient::Uninitialize()
{
	if (!bInitialized.load())
	{
		return true;
	}
	// Stopping a thread runs what is queued on it: pending tasks are dropped before, and before
	// the client says it is no longer initialised.
	Invoker->Clear();
	bInitialized.store(false);
	StopRtcThread(EThreadContext::Signaling);
	StopRtcThread(EThreadContext::Worker);
	StopRtcThread(EThreadContext::Network);
	Invoker->Clear();
	FWebRtcLogSinkHolder& Sink = GetWebRtcLogSink();
	std::lock_guard Lock(Sink.Mutex);
	if (!Sink.bInstalled)
	{
		LogRtcpError(u"WebRtcLogger was not initialized");
		LogRtcpError(u"Failed to uninitialize logger in web-rtc");
		return false;
	}
	RemoveWebRtcLogSink(Sink);
	Sink.bInstalled = false;
	return true;
}

Thread* FRtcpClient::FindThread(EThreadContext Context) const
{
	std::shared_lock Lock(ThreadsLock);
	const auto Found = Threads.find(Context);
	return bInitialized.load() && Found != Threads.end() ? Found->second.get() : nullptr;
}

bool FRtcpClient::RunsElsewhere(EThreadContext Context) const
{
	std::shared_lock Lock(ThreadsLock);
	const auto Found = Threads.find(Context);
	return Found != Threads.end() && !Found->second->IsCurrent();
}

int32 FRtcpClient::CheckStreamFormat(const FRtcpStreamFormat& Format) const
{
	return LibRtc::CheckStreamFormat(Format);
}

TStrongPtr<FRtcpVideoFrame> FRtcpClient::CreateVideoFrame(int32 FrameType, FVideoBuffer& Buffer) const
{
	if (FrameType < static_cast<int32>(ESupportedVideoFrameType::I420) ||
		FrameType > static_cast<int32>(ESupportedVideoFrameType::Native))
	{
		return {};
	}
	return MakeStrong<FRtcpVideoFrame>(static_cast<ESupportedVideoFrameType>(FrameType), Buffer);
}

void FRtcpClient::InvokeOnThread(EThreadContext Context, TCallable<void()> Task)
{
	{
		std::shared_lock Lock(ThreadsLock);
		auto Found = Threads.find(Context);
		if (Found != Threads.end())
		{
			Invoker->AsyncInvoke(Found->second.get(), std::move(Task));
			return;
		}
	}
	// No such thread (not initialised): the task and what it owns go here and now, unlocked.
	Task = TCallable<void()>();
}
} // namespace LibRtc
