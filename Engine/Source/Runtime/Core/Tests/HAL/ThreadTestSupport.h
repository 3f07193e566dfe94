// Runnables and observers for the thread tests: a runnable that records where and when its
// operations ran, and a recorder of the thread registry's notifications.
#pragma once

#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "HAL/ThreadRegistry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Polls Condition until it holds or ten seconds have passed; the result is the last answer.
inline bool WaitUntil(const std::function<bool()>& Condition)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!Condition())
	{
		if (std::chrono::steady_clock::now() >= Deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

inline uint32 CallingThreadId()
{
	return static_cast<uint32>(gettid());
}

// The calling thread's system name.
inline std::string CallingThreadSystemName()
{
	char Name[64] = {};
	pthread_getname_np(pthread_self(), Name, sizeof(Name));
	return Name;
}

// The calling thread's stack size as the system reports it.
inline SIZE_T CallingThreadStackSize()
{
	pthread_attr_t Attributes;
	SIZE_T Size = 0;
	if (pthread_getattr_np(pthread_self(), &Attributes) == 0)
	{
		pthread_attr_getstacksize(&Attributes, &Size);
		pthread_attr_destroy(&Attributes);
	}
	return Size;
}

// Records its calls. The plain fields are written on the worker thread and read by the test only
// after creation has returned or the thread has been joined, so ThreadSanitizer checks that those
// points really order the accesses.
class FProbeRunnable : public FRunnable
{
public:
	// Settings, fixed before the thread starts.
	bool bInitResult = true;
	// Run waits until Stop was called, then until Release.
	bool bRunUntilStopped = false;
	std::function<void()> OnInit;
	std::function<void()> OnRun;
	FSingleThreadTick* TickInterface = nullptr;

	// Records.
	std::atomic<int32> InitCount{0};
	std::atomic<int32> RunCount{0};
	std::atomic<int32> ExitCount{0};
	std::atomic<int32> StopCount{0};
	uint32 InitThreadId = 0;
	uint32 RunThreadId = 0;
	FRunnableThread* CurrentInInit = nullptr;
	FRunnableThread* CurrentInRun = nullptr;
	FRunnableThread* CurrentInExit = nullptr;

	void Release() { bReleased.store(true); }

	bool Init() override
	{
		InitThreadId = CallingThreadId();
		CurrentInInit = FRunnableThread::GetCurrent();
		if (OnInit)
		{
			OnInit();
		}
		InitCount.fetch_add(1);
		return bInitResult;
	}

	uint32 Run() override
	{
		RunThreadId = CallingThreadId();
		CurrentInRun = FRunnableThread::GetCurrent();
		if (OnRun)
		{
			OnRun();
		}
		if (bRunUntilStopped)
		{
			WaitUntil([this] { return StopCount.load() > 0; });
			WaitUntil([this] { return bReleased.load(); });
		}
		RunCount.fetch_add(1);
		return 0;
	}

	void Stop() override { StopCount.fetch_add(1); }

	void Exit() override
	{
		CurrentInExit = FRunnableThread::GetCurrent();
		ExitCount.fetch_add(1);
	}

	FSingleThreadTick* GetTickInterface() override { return TickInterface; }

private:
	std::atomic<bool> bReleased{false};
};

// Collects the registry's notifications about the thread objects that Accept admits (all when
// none is given) while it lives.
class FRegistryRecorder
{
public:
	struct FEvent
	{
		uint32 ThreadId;
		FRunnableThread* Thread;
		// The thread that raised the notification.
		uint32 RaisedOn;
	};

	explicit FRegistryRecorder(std::function<bool(FRunnableThread*)> InAccept = nullptr)
		: Accept(std::move(InAccept))
	{
		TSingleDelegate<void(uint32, FRunnableThread*)> OnAdded;
		OnAdded.BindLambda([this](uint32 Id, FRunnableThread* Thread) { Record(Added, Id, Thread); });
		AddedHandle = FThreadRegistry::Get().ThreadAdded.Add(OnAdded);
		TSingleDelegate<void(uint32, FRunnableThread*)> OnRemoved;
		OnRemoved.BindLambda([this](uint32 Id, FRunnableThread* Thread) { Record(Removed, Id, Thread); });
		RemovedHandle = FThreadRegistry::Get().ThreadRemoved.Add(OnRemoved);
	}

	~FRegistryRecorder()
	{
		FThreadRegistry::Get().ThreadAdded.Remove(AddedHandle);
		FThreadRegistry::Get().ThreadRemoved.Remove(RemovedHandle);
	}

	FRegistryRecorder(const FRegistryRecorder&) = delete;
	FRegistryRecorder& operator=(const FRegistryRecorder&) = delete;

	std::vector<FEvent> AddedEvents()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Added;
	}

	std::vector<FEvent> RemovedEvents()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Removed;
	}

private:
	void Record(std::vector<FEvent>& Events, uint32 Id, FRunnableThread* Thread)
	{
		if (Accept && !Accept(Thread))
		{
			return;
		}
		std::lock_guard<std::mutex> Lock(Mutex);
		Events.push_back(FEvent{Id, Thread, CallingThreadId()});
	}

	std::function<bool(FRunnableThread*)> Accept;
	std::mutex Mutex;
	std::vector<FEvent> Added;
	std::vector<FEvent> Removed;
	FDelegateId AddedHandle = 0;
	FDelegateId RemovedHandle = 0;
};
