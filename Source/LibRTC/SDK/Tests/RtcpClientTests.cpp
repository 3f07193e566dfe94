// The RTCP client's threads, its log sink and its tasks (threaded: a Concurrency suite), and the platform calls over it: the named
// threads with their affinity while initialised and none after, the edge cases of starting and
// stopping as a table, a failed thread start followed by a successful one, task order, a pending
// task dropped at Uninitialize, and where a deferred release destroys its object.
#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "Logging/LibRtcLog.h"
#include "Platform/CoreAdapter.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "Sessions/SessionRegistry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// The OS names of the process's threads (at most 15 characters) with their affinity masks.
std::map<std::string, uint64> ThreadsByName()
{
	std::map<std::string, uint64> Result;
	DIR* Tasks = opendir("/proc/self/task");
	if (!Tasks)
	{
		return Result;
	}
	while (dirent* Entry = readdir(Tasks))
	{
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
		std::string Name;
		std::getline(Comm, Name);
		cpu_set_t Set;
		CPU_ZERO(&Set);
		uint64 Mask = 0;
		if (sched_getaffinity(std::atoi(Entry->d_name), sizeof(Set), &Set) == 0)
		{
			for (int Cpu = 0; Cpu < 64; ++Cpu)
			{
				Mask |= CPU_ISSET(Cpu, &Set) ? (uint64(1) << Cpu) : 0;
			}
		}
		Result[Name] = Mask;
	}
	closedir(Tasks);
	return Result;
}

const char* const OsNames[] = {"RtcNetworkThrea", "RtcWorkerThread", "RtcSignalingThr"};

int CountRtcThreads()
{
	const std::map<std::string, uint64> Threads = ThreadsByName();
	int Count = 0;
	for (const char* Name : OsNames)
	{
		Count += Threads.count(Name) ? 1 : 0;
	}
	return Count;
}

// Waits (bounded) until the threads the client stopped have left the process's list.
bool RtcThreadsGone()
{
	for (int Attempt = 0; Attempt < 500 && CountRtcThreads() != 0; ++Attempt)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return CountRtcThreads() == 0;
}

TEST(RtcpClientConcurrency, InitStartsTheThreeNamedThreadsWithTheirMasksAndShutdownEndsThem)
{
	// The masks name cores this process may run on (a run pinned to other cores than the first
	// ones could not move a thread to core 0).
	std::vector<uint64> Allowed;
	cpu_set_t Set;
	CPU_ZERO(&Set);
	if (sched_getaffinity(0, sizeof(Set), &Set) == 0)
	{
		for (int Core = 0; Core < 64; ++Core)
		{
			if (CPU_ISSET(Core, &Set))
			{
				Allowed.push_back(uint64(1) << Core);
			}
		}
	}
	const unsigned Cores = static_cast<unsigned>(Allowed.size());
	FPlatformInitOptions Options;
	FRtcThreadAffinities& Affinities = Options.ThreadAffinities;
	Affinities.NetworkThreadAffinity = Cores > 0 ? Allowed[0] : 0x1;
	Affinities.WorkerThreadAffinity = Cores > 1 ? Allowed[1] : Affinities.NetworkThreadAffinity;
	Affinities.SignalingThreadAffinity = Cores > 1 ? (Allowed[0] | Allowed[1]) : Affinities.NetworkThreadAffinity;
	const TStrongPtr<FPlatform> Platform = GetPlatform();
	EXPECT_EQ(Platform->InvokeOnThread(EThreadContext::Signaling, [] {}), EResultCode::NotInitialized);
	ASSERT_EQ(Platform->Init(Options), EResultCode::Success);
	EXPECT_TRUE(IsGameThread());
	EXPECT_EQ(Platform->Init(Options), EResultCode::AlreadyInitialized);
	const std::map<std::string, uint64> Threads = ThreadsByName();
	const uint64 Masks[] = {Affinities.NetworkThreadAffinity, Affinities.WorkerThreadAffinity, Affinities.SignalingThreadAffinity};
	for (int Index = 0; Index < 3; ++Index)
	{
		SCOPED_TRACE(OsNames[Index]);
		ASSERT_TRUE(Threads.count(OsNames[Index]));
		if (Cores > 1)
		{
			EXPECT_EQ(Threads.at(OsNames[Index]), Masks[Index]);
		}
	}
	std::atomic<bool> bRan{false};
	EXPECT_EQ(Platform->InvokeOnThread(EThreadContext::Signaling, [&] { bRan = true; }), EResultCode::Success);
	EXPECT_EQ(Platform->InvokeOnThread(EThreadContext::Network, [] {}), EResultCode::UnexpectedError);
	std::thread([] { EXPECT_FALSE(IsGameThread()); }).join();
	// A task still pending at Shutdown never runs: the task is waited for first.
	for (int Attempt = 0; Attempt < 1000 && !bRan.load(); ++Attempt)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(bRan.load());
	EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
	EXPECT_TRUE(RtcThreadsGone());
}

TEST(RtcpClientConcurrency, StartingAndStoppingHoldTheirEdgeCases)
{
	FRtcpLogLevels Levels;
	struct FCase
	{
		const char* Name;
		std::function<void(FRtcpClient&, FCapturedLogLines&)> Check;
	};
	const FCase Cases[] = {
		{"never initialised: Uninitialize gives true and logs nothing",
			[](FRtcpClient& Client, FCapturedLogLines& Log) {
				EXPECT_TRUE(Client.Uninitialize());
				EXPECT_FALSE(Log.HasLineContaining("LibRTCRTCP")) << Log.Text();
			}},
		{"initialised: Initialize again gives true and starts nothing",
			[](FRtcpClient& Client, FCapturedLogLines&) {
				ASSERT_TRUE(Client.Initialize(0, 0, 0));
				EXPECT_TRUE(Client.Initialize(0, 0, 0));
				EXPECT_EQ(CountRtcThreads(), 3);
				EXPECT_TRUE(Client.Uninitialize());
				EXPECT_TRUE(RtcThreadsGone());
			}},
		{"the signalling thread fails: the others stop, and the next Initialize succeeds",
			[](FRtcpClient& Client, FCapturedLogLines& Log) {
				FRtcpClient::FailThreadStartForTesting(static_cast<int32>(EThreadContext::Signaling));
				EXPECT_FALSE(Client.Initialize(0, 0, 0));
				EXPECT_FALSE(Client.IsInitialized());
				EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: Failed to start RtcSignalingThread")) << Log.Text();
				EXPECT_TRUE(RtcThreadsGone());
				EXPECT_TRUE(Client.Initialize(0, 0, 0));
				EXPECT_EQ(CountRtcThreads(), 3);
				EXPECT_TRUE(Client.Uninitialize());
			}},
		{"the sink already registered: no thread starts",
			[](FRtcpClient& Client, FCapturedLogLines& Log) {
				FWebRtcLogSinkHolder& Sink = GetWebRtcLogSink();
				Sink.bInstalled = true;
				EXPECT_FALSE(Client.Initialize(0, 0, 0));
				Sink.bInstalled = false;
				EXPECT_EQ(CountRtcThreads(), 0);
				EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: WebRtcLogger has already been initialized")) << Log.Text();
				EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: Failed to initialize logger in web-rtc")) << Log.Text();
			}},
		{"the sink gone at Uninitialize: false, the threads stopped all the same",
			[](FRtcpClient& Client, FCapturedLogLines& Log) {
				ASSERT_TRUE(Client.Initialize(0, 0, 0));
				FWebRtcLogSinkHolder& Sink = GetWebRtcLogSink();
				RemoveWebRtcLogSink(Sink);
				Sink.bInstalled = false;
				EXPECT_FALSE(Client.Uninitialize());
				EXPECT_TRUE(RtcThreadsGone());
				EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: WebRtcLogger was not initialized")) << Log.Text();
				EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCRTCP: Failed to uninitialize logger in web-rtc")) << Log.Text();
			}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
		FCapturedLogLines Log;
		Case.Check(*Client, Log);
		Client->Uninitialize();
	}
}

TEST(RtcpClientConcurrency, TasksKeepTheirOrderAndOnePendingAtUninitializeNeverRuns)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	ASSERT_TRUE(Client->Initialize(0, 0, 0));
	std::vector<int> Order;
	for (int Index = 0; Index < 50; ++Index)
	{
		Client->InvokeOnThread(EThreadContext::Worker, [&Order, Index] { Order.push_back(Index); });
	}
	std::atomic<bool> bOrdered{false};
	Client->InvokeOnThread(EThreadContext::Worker, [&] { bOrdered = true; });
	while (!bOrdered.load())
	{
		std::this_thread::yield();
	}
	// The first task holds the signalling thread until the client has left the initialised state,
	// so the second is still pending when Uninitialize drops what is pending.
	std::atomic<bool> bFirstRan{false};
	std::atomic<bool> bSecondRan{false};
	std::atomic<bool> bHolding{false};
	Client->InvokeOnThread(EThreadContext::Signaling, [&] {
		bHolding = true;
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (Client->IsInitialized() && std::chrono::steady_clock::now() < Deadline)
		{
			std::this_thread::yield();
		}
		bFirstRan = true;
	});
	Client->InvokeOnThread(EThreadContext::Signaling, [&] { bSecondRan = true; });
	while (!bHolding.load())
	{
		std::this_thread::yield();
	}
	EXPECT_TRUE(Client->Uninitialize());
	EXPECT_TRUE(bFirstRan.load());
	EXPECT_FALSE(bSecondRan.load());
	std::vector<int> Expected(50);
	for (int Index = 0; Index < 50; ++Index)
	{
		Expected[Index] = Index;
	}
	EXPECT_EQ(Order, Expected);
	// Without its threads the client destroys a task at once, on the caller's thread.
	auto Owned = std::make_shared<int>(1);
	Client->InvokeOnThread(EThreadContext::Signaling, [Owned] {});
	EXPECT_EQ(Owned.use_count(), 1);
}

// Records the OS name of the thread that destroys it.
struct FTracedObject
{
	explicit FTracedObject(std::string* InDestroyedOn)
		: DestroyedOn(InDestroyedOn)
	{
	}
	~FTracedObject()
	{
		char Name[32] = {};
		pthread_getname_np(pthread_self(), Name, sizeof(Name));
		*DestroyedOn = Name;
	}
	std::string* DestroyedOn;
};

std::string CurrentThreadName()
{
	char Name[32] = {};
	pthread_getname_np(pthread_self(), Name, sizeof(Name));
	return Name;
}

TEST(RtcpClientConcurrency, ADeferredReleaseDestroysOnTheSignallingThreadOnlyFromTheGameThreadOfALiveClient)
{
	const TStrongPtr<FPlatform> Platform = GetPlatform();
	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	TWeakRef<FRtcpClient> Client = FRtcpClient::Get()->WeakSelf;
	std::string DestroyedOn;
	{
		TStrongPtr<FTracedObject> Object = AdoptReleasedOnSignaling(new FTracedObject(&DestroyedOn), Client);
	}
	// Whatever ran before a blocking wait on the signalling thread has run.
	std::atomic<bool> bFlushed{false};
	Platform->InvokeOnThread(EThreadContext::Signaling, [&] { bFlushed = true; });
	while (!bFlushed.load())
	{
		std::this_thread::yield();
	}
	EXPECT_EQ(DestroyedOn, "RtcSignalingThr");

	DestroyedOn.clear();
	std::string OtherName;
	std::thread([&] {
		pthread_setname_np(pthread_self(), "ReleaseElsewhere");
		OtherName = CurrentThreadName();
		TStrongPtr<FTracedObject> Object = AdoptReleasedOnSignaling(new FTracedObject(&DestroyedOn), Client);
	}).join();
	EXPECT_EQ(DestroyedOn, OtherName);

	EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
	DestroyedOn.clear();
	{
		TStrongPtr<FTracedObject> Object = AdoptReleasedOnSignaling(new FTracedObject(&DestroyedOn), Client);
	}
	EXPECT_EQ(DestroyedOn, CurrentThreadName());

	DestroyedOn.clear();
	TWeakRef<FRtcpClient> Gone;
	{
		TStrongPtr<FRtcpClient> Short = MakeStrong<FRtcpClient>();
		Gone = TWeakRef<FRtcpClient>(Short);
	}
	{
		TStrongPtr<FTracedObject> Object = AdoptReleasedOnSignaling(new FTracedObject(&DestroyedOn), Gone);
	}
	EXPECT_EQ(DestroyedOn, CurrentThreadName());
}

// Channels are released on audio and decode threads while the game thread stops the client's
// threads: the release asks where the signalling thread runs and posts there while Uninitialize
// removes the threads. Every object is destroyed exactly once, wherever that was.
TEST(RtcpClientConcurrency, ReleasesOnOtherThreadsRaceTheThreadsStoppingAndStarting)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	Client->WeakSelf = TWeakRef<FRtcpClient>(Client);
	struct FCounted
	{
		explicit FCounted(std::atomic<int>* InDestroyed)
			: Destroyed(InDestroyed)
		{
		}
		~FCounted() { Destroyed->fetch_add(1); }
		std::atomic<int>* Destroyed;
	};
	std::atomic<int> Destroyed{0};
	std::atomic<int> Made{0};
	std::atomic<bool> bStop{false};
	std::vector<std::thread> Releasers;
	for (int Index = 0; Index < 2; ++Index)
	{
		Releasers.emplace_back([&] {
			while (!bStop.load())
			{
				TStrongPtr<FCounted> Object =
					AdoptReleasedOnSignaling(new FCounted(&Destroyed), Client->WeakSelf, EDeferredRelease::FromAnyOtherThread);
				Made.fetch_add(1);
			}
		});
	}
	for (int Round = 0; Round < 50; ++Round)
	{
		ASSERT_TRUE(Client->Initialize(0, 0, 0));
		std::this_thread::yield();
		ASSERT_TRUE(Client->Uninitialize());
	}
	bStop.store(true);
	for (std::thread& Releaser : Releasers)
	{
		Releaser.join();
	}
	EXPECT_EQ(Destroyed.load(), Made.load());
}

TEST(RtcpClientConcurrency, LayerLinesReachTheLibRtcLogAsWebRtcInternalLinesWhileInitialised)
{
	FRtcpLogLevels Levels;
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	{
		FCapturedLogLines Log;
		LibRtc::LogMessage::Log(LS_WARNING, "before the sink");
		EXPECT_FALSE(Log.HasLineContaining("before the sink"));
	}
	ASSERT_TRUE(Client->Initialize(0, 0, 0));
	struct FCase
	{
		LoggingSeverity Severity;
		const char* Expected;
	};
	// The sink is registered at the holder's level (300): info and verbose lines stay out.
	const FCase Cases[] = {
		{LS_ERROR, "LogQNVRTC: Error: LibRTCWebRTC: (Web-rtc internal): a layer line"},
		{LS_WARNING, "LogQNVRTC: Warning: LibRTCWebRTC: (Web-rtc internal): a layer line"},
		{LS_INFO, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		LibRtc::LogMessage::Log(Case.Severity, "a layer line");
		if (Case.Expected)
		{
			EXPECT_TRUE(Log.Contains(Case.Expected)) << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineContaining("a layer line")) << Log.Text();
		}
	}
	// At the holder's level 600 the layer's info lines come through as Log lines (400).
	FWebRtcLogSinkHolder& Sink = GetWebRtcLogSink();
	Sink.Level = 600;
	{
		std::lock_guard Lock(Sink.Mutex);
		UpdateWebRtcLogSink(Sink);
	}
	{
		FCapturedLogLines Log;
		LibRtc::LogMessage::Log(LS_INFO, "an info line");
		LibRtc::LogMessage::Log(LS_VERBOSE, "a verbose line");
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: LibRTCWebRTC: (Web-rtc internal): an info line")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCWebRTC: (Web-rtc internal): a verbose line")) << Log.Text();
	}
	Sink.Level = 300;
	EXPECT_TRUE(Client->Uninitialize());
	FCapturedLogLines Log;
	LibRtc::LogMessage::Log(LS_ERROR, "after the sink");
	EXPECT_FALSE(Log.HasLineContaining("after the sink"));
}
} // namespace
