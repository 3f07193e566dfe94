// A real-time library whose answers a test decides, for the code that drives the library (the RTC
// client). FFakeLibRtcPlatform stands in for LibRtc::FPlatform and FFakeLibRtcLogger for
// LibRtc::FLogger: each records every call in order (Calls, one line each), answers with the next
// scripted result of its operation (0 when none is scripted), and keeps the library's flags as the
// real one does: Init sets the game thread and the initialised flag, Shutdown clears both, a
// session must be opened before it ticks. Work a test schedules with OnNextTick runs inside the
// next Tick of any session, as the library delivers its events and answers.
//
// FFakeConnectionManager and FFakeConferenceManager stand in for the conference operations the
// rooms call: they record each call in the platform's Calls, answer with the next scripted result,
// keep each joined conference's participant description and settings, and answer block changes
// on the next tick and statistics requests when the test says.
//
// InstallFakeLibRtc puts them all in the library's registry slots; it must run before anything in the
// test process asks for the library (a gtest environment or the first line of main), since each
// slot is built once. Header-only; the game thread of the test, but for the logger's Log.
#pragma once

#include "Conferences/ConferenceManager.h"
#include "Conferences/ConnectionManager.h"
#include "Logging/Logger.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"
#include "Registry/ServiceRegistry.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LibRtc
{
class FFakeLibRtcPlatform final : public FPlatform
{
public:
	FFakeLibRtcPlatform()
		: FPlatform(FServices{})
	{
	}

	EResultCode Init(const FPlatformInitOptions& Options) override
	{
		LastInitOptions = Options;
		Record("Init");
		if (bInitialized)
		{
			return EResultCode::AlreadyInitialized;
		}
		const EResultCode Result = Next(InitResults);
		if (Result == EResultCode::Success)
		{
			bInitialized = true;
			SetGameThread();
		}
		return Result;
	}

	EResultCode Shutdown() override
	{
		Record("Shutdown");
		if (!bInitialized)
		{
			return EResultCode::NotInitialized;
		}
		const EResultCode Result = Next(ShutdownResults);
		if (Result == EResultCode::Success)
		{
			OpenSessions.clear();
			bInitialized = false;
			ClearGameThread();
		}
		return Result;
	}

	EResultCode InitSession(uint64 SessionId) override
	{
		Record("InitSession");
		SessionsSeen.push_back(SessionId);
		if (!bInitialized)
		{
			return EResultCode::NotInitialized;
		}
		const EResultCode Result = Next(InitSessionResults);
		if (Result == EResultCode::Success)
		{
			OpenSessions[SessionId] = true;
		}
		return Result;
	}

	EResultCode Tick(uint64 SessionId) override
	{
		++TickCount;
		if (!bInitialized)
		{
			return EResultCode::NotInitialized;
		}
		if (OpenSessions.count(SessionId) == 0)
		{
			return EResultCode::InvalidSession;
		}
		// Taken first: work scheduled from inside runs at the next tick.
		std::vector<TCallable<void()>> Due = std::move(Scheduled);
		Scheduled.clear();
		for (TCallable<void()>& Work : Due)
		{
			Work.Invoke();
		}
		return EResultCode::Success;
	}

	EResultCode ShutdownSession(uint64 SessionId) override
	{
		Record("ShutdownSession");
		if (!bInitialized)
		{
			return EResultCode::NotInitialized;
		}
		return OpenSessions.erase(SessionId) == 1 ? EResultCode::Success : EResultCode::InvalidSession;
	}

	bool IsSessionValid(uint64 SessionId) const override { return OpenSessions.count(SessionId) == 1; }

	EResultCode InvokeOnThread(EThreadContext, TCallable<void()> Task) override
	{
		Record("InvokeOnThread");
		if (!bInitialized)
		{
			return EResultCode::NotInitialized;
		}
		ThreadTasks.push_back(std::move(Task));
		return EResultCode::Success;
	}

	bool IsInitialized() const override { return bInitialized; }
	bool IsShutdownInProgress() const override { return bShutdownInProgress; }

	EResultCode ApplicationStatusChanged(uint64, int32 OldStatus, int32 NewStatus, double) override
	{
		Record("ApplicationStatusChanged " + std::to_string(OldStatus) + " " + std::to_string(NewStatus));
		return EResultCode::Success;
	}

	void OnNextTick(TCallable<void()> Work) { Scheduled.push_back(std::move(Work)); }
	// Adds a line to Calls, for the fakes of the library's other services.
	void Note(std::string Call) { Record(std::move(Call)); }
	// Runs the tasks handed to the signalling thread, here on the caller's thread.
	int RunThreadTasks()
	{
		std::vector<TCallable<void()>> Tasks = std::move(ThreadTasks);
		ThreadTasks.clear();
		for (TCallable<void()>& Task : Tasks)
		{
			Task.Invoke();
		}
		return static_cast<int>(Tasks.size());
	}
	// Back to a library never started, for the next test.
	void Reset()
	{
		if (bInitialized)
		{
			ClearGameThread();
		}
		bInitialized = false;
		bShutdownInProgress = false;
		OpenSessions.clear();
		Scheduled.clear();
		ThreadTasks.clear();
		InitResults.clear();
		ShutdownResults.clear();
		InitSessionResults.clear();
		SessionsSeen.clear();
		TickCount = 0;
		std::lock_guard<std::mutex> Lock(CallsMutex);
		Calls.clear();
	}
	std::vector<std::string> TakeCalls()
	{
		std::lock_guard<std::mutex> Lock(CallsMutex);
		std::vector<std::string> Taken = std::move(Calls);
		Calls.clear();
		return Taken;
	}
	size_t NumOpenSessions() const { return OpenSessions.size(); }

	std::deque<EResultCode> InitResults;
	std::deque<EResultCode> ShutdownResults;
	std::deque<EResultCode> InitSessionResults;
	std::vector<uint64> SessionsSeen;
	FPlatformInitOptions LastInitOptions;
	bool bShutdownInProgress = false;
	int TickCount = 0;

private:
	static EResultCode Next(std::deque<EResultCode>& Results)
	{
		if (Results.empty())
		{
			return EResultCode::Success;
		}
		const EResultCode Result = Results.front();
		Results.pop_front();
		return Result;
	}
	void Record(std::string Call)
	{
		std::lock_guard<std::mutex> Lock(CallsMutex);
		Calls.push_back(std::move(Call));
	}

	bool bInitialized = false;
	std::map<uint64, bool> OpenSessions;
	std::vector<TCallable<void()>> Scheduled;
	std::vector<TCallable<void()>> ThreadTasks;
	std::mutex CallsMutex;
	std::vector<std::string> Calls;
};

class FFakeLibRtcLogger final : public FLogger
{
public:
	EResultCode RegisterLogger(FLoggerFunction Logger) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		Registered = MakeStrong<FLoggerFunction>(std::move(Logger));
		++Registrations;
		return EResultCode::Success;
	}
	// Recorded, then applied as the library applies it. The levels are not only the test's to read:
	// the client turns category 4 (the engine's other categories) off, and with it the library's
	// output device stops handing the client's own lines back to the logger, which writes each of
	// them again. A fake that kept the levels to itself let one library error line loop until the
	// stack ran out.
	EResultCode SetLogLevel(int32 Category, int32 Level) override
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			Levels.push_back({Category, Level});
		}
		return FLogger::SetLogLevel(Category, Level);
	}
	// A library line, as the library's threads hand them to the registered logger.
	void Log(int32 Category, int32 Level, const FString& Text) override
	{
		TStrongPtr<FLoggerFunction> Current;
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			Current = Registered;
		}
		if (Current && Current->IsSet())
		{
			Current->Invoke(Category, Level, Text);
		}
	}
	void ResetLogger() override { RegisterLogger(FLoggerFunction([](int32, int32, const FString&) {})); }

	std::vector<std::pair<int32, int32>> TakeLevels()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		std::vector<std::pair<int32, int32>> Taken = std::move(Levels);
		Levels.clear();
		return Taken;
	}
	int Registrations = 0;

private:
	std::mutex Mutex;
	TStrongPtr<FLoggerFunction> Registered;
	std::vector<std::pair<int32, int32>> Levels;
};

namespace FakeLibRtcPrivate
{
	inline EResultCode Next(std::deque<EResultCode>& Results)
	{
		if (Results.empty())
		{
			return EResultCode::Success;
		}
		const EResultCode Result = Results.front();
		Results.pop_front();
		return Result;
	}
} // namespace FakeLibRtcPrivate

class FFakeConnectionManager final : public FConnectionManager
{
public:
	struct FJoined
	{
		uint64 SessionId = 0;
		FJoinConferenceOptions Description;
		FJoinConferenceSettings Settings;
	};

	explicit FFakeConnectionManager(TStrongPtr<FFakeLibRtcPlatform> InPlatform)
		: FConnectionManager(nullptr, nullptr, nullptr, nullptr, nullptr)
		, Platform(std::move(InPlatform))
	{
	}

	// A conference joined already under the key answers 4006, as the library does.
	EResultCode JoinConference(uint64 SessionId, uint64 ConferenceId, const FJoinConferenceOptions& Options,
		const FJoinConferenceSettings& Settings) override
	{
		Platform->Note("JoinConference");
		EResultCode Result = FakeLibRtcPrivate::Next(JoinResults);
		if (Result == EResultCode::Success && Conferences.count(ConferenceId) != 0)
		{
			Result = EResultCode::AlreadyConnected;
		}
		if (Result == EResultCode::Success)
		{
			Conferences[ConferenceId] = FJoined{SessionId, Options, Settings};
			LastJoined = ConferenceId;
		}
		return Result;
	}
	EResultCode LeaveConference(uint64, uint64 ConferenceId) override
	{
		Platform->Note("LeaveConference");
		if (Conferences.count(ConferenceId) == 0)
		{
			return EResultCode::UnknownConference;
		}
		return FakeLibRtcPrivate::Next(LeaveResults);
	}
	TOneOf<FConferenceEndInfo, EResultCode> GetConferenceEndInfo(uint64, uint64 ConferenceId) override
	{
		if (Conferences.count(ConferenceId) == 0)
		{
			return TOneOf<FConferenceEndInfo, EResultCode>(EResultCode::UnknownConference);
		}
		return TOneOf<FConferenceEndInfo, EResultCode>(EndInfo);
	}

	// The conference leaves the store, as the library's end does.
	void Forget(uint64 ConferenceId) { Conferences.erase(ConferenceId); }
	void Reset()
	{
		Conferences.clear();
		JoinResults.clear();
		LeaveResults.clear();
		EndInfo = FConferenceEndInfo();
		LastJoined = 0;
	}

	std::map<uint64, FJoined> Conferences;
	std::deque<EResultCode> JoinResults;
	std::deque<EResultCode> LeaveResults;
	FConferenceEndInfo EndInfo;
	uint64 LastJoined = 0;

private:
	TStrongPtr<FFakeLibRtcPlatform> Platform;
};

class FFakeConferenceManager final : public FConferenceManager
{
public:
	explicit FFakeConferenceManager(TStrongPtr<FFakeLibRtcPlatform> InPlatform)
		: FConferenceManager(nullptr, nullptr, nullptr)
		, Platform(std::move(InPlatform))
	{
	}

	// Recorded as "ChangeParticipantBlockState <participant> <0|1>"; answered on the next tick.
	void ChangeParticipantBlockState(TCallable<void(EResultCode)> OnDone, uint64, uint64, const FString& ParticipantId, bool bBlock) override
	{
		std::string Line = "ChangeParticipantBlockState ";
		for (const TCHAR* Unit = *ParticipantId; *Unit; ++Unit)
		{
			Line += static_cast<char>(*Unit);
		}
		Platform->Note(Line + (bBlock ? " 1" : " 0"));
		const EResultCode Result = FakeLibRtcPrivate::Next(BlockResults);
		Platform->OnNextTick(TCallable<void()>([OnDone = std::move(OnDone), Result] { OnDone.Invoke(Result); }));
	}
	// Counted, and refused with the next of StatsResults when one is scripted; otherwise kept until
	// the test answers it with AnswerStats.
	EResultCode GetConferenceStats(uint64 SessionId, uint64 ConferenceId, FConferenceStatsCallable OnStats) override
	{
		++StatsAsked;
		const EResultCode Result = FakeLibRtcPrivate::Next(StatsResults);
		if (Result == EResultCode::Success)
		{
			PendingStats.push_back(FPendingStats{SessionId, ConferenceId, std::move(OnStats)});
		}
		return Result;
	}
	// Answers every statistics request asked so far with Report (may be empty).
	void AnswerStats(const TStrongPtr<FRtcpStatsReport>& Report)
	{
		std::vector<FPendingStats> Due = std::move(PendingStats);
		PendingStats.clear();
		for (FPendingStats& Request : Due)
		{
			Request.OnStats.Invoke(Request.SessionId, Request.ConferenceId, Report);
		}
	}
	void Reset()
	{
		BlockResults.clear();
		StatsResults.clear();
		PendingStats.clear();
		StatsAsked = 0;
	}

	struct FPendingStats
	{
		uint64 SessionId = 0;
		uint64 ConferenceId = 0;
		FConferenceStatsCallable OnStats;
	};
	std::deque<EResultCode> BlockResults;
	std::deque<EResultCode> StatsResults;
	std::vector<FPendingStats> PendingStats;
	int StatsAsked = 0;

private:
	TStrongPtr<FFakeLibRtcPlatform> Platform;
};

struct FFakeLibRtc
{
	TStrongPtr<FFakeLibRtcPlatform> Platform;
	TStrongPtr<FFakeLibRtcLogger> Logger;
	TStrongPtr<FFakeConnectionManager> Connections;
	TStrongPtr<FFakeConferenceManager> Conferences;
};

// Installs both fakes (once per process; later calls answer the same pair).
inline FFakeLibRtc& InstallFakeLibRtc()
{
	static FFakeLibRtc* Installed = [] {
		TStrongPtr<FFakeLibRtcPlatform> Platform = MakeStrong<FFakeLibRtcPlatform>();
		FFakeLibRtc* Fakes = new FFakeLibRtc{Platform, MakeStrong<FFakeLibRtcLogger>(), MakeStrong<FFakeConnectionManager>(Platform),
			MakeStrong<FFakeConferenceManager>(Platform)};
		InstallServiceForTesting<FPlatform>(Fakes->Platform);
		InstallServiceForTesting<FLogger>(Fakes->Logger);
		InstallServiceForTesting<FConnectionManager>(Fakes->Connections);
		InstallServiceForTesting<FConferenceManager>(Fakes->Conferences);
		return Fakes;
	}();
	return *Installed;
}
} // namespace LibRtc
