// A real-time library whose answers a test decides, for the code that drives the library (the RTC
// client). FFakeLibRtcPlatform stands in for LibRtc::FPlatform and FFakeLibRtcLogger for
// LibRtc::FLogger: each records every call in order (Calls, one line each), answers with the next
// scripted result of its operation (0 when none is scripted), and keeps the library's flags as the
// real one does: Init sets the game thread and the initialised flag, Shutdown clears both, a
// session must be opened before it ticks. Work a test schedules with OnNextTick runs inside the
// next Tick of any session, as the library delivers its events and answers.
//
// InstallFakeLibRtc puts both in the library's registry slots; it must run before anything in the
// test process asks for the library (a gtest environment or the first line of main), since each
// slot is built once. Header-only; the game thread of the test, but for the logger's Log.
#pragma once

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
	EResultCode SetLogLevel(int32 Category, int32 Level) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		Levels.push_back({Category, Level});
		return Category == 0x7fffffff || (Category >= 0 && Category <= 7) ? EResultCode::Success : EResultCode::InvalidParameters;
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

struct FFakeLibRtc
{
	TStrongPtr<FFakeLibRtcPlatform> Platform;
	TStrongPtr<FFakeLibRtcLogger> Logger;
};

// Installs both fakes (once per process; later calls answer the same pair).
inline FFakeLibRtc& InstallFakeLibRtc()
{
	static FFakeLibRtc* Installed = [] {
		FFakeLibRtc* Fakes = new FFakeLibRtc{MakeStrong<FFakeLibRtcPlatform>(), MakeStrong<FFakeLibRtcLogger>()};
		InstallServiceForTesting<FPlatform>(Fakes->Platform);
		InstallServiceForTesting<FLogger>(Fakes->Logger);
		return Fakes;
	}();
	return *Installed;
}
} // namespace LibRtc
