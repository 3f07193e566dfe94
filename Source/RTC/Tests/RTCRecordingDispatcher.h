// A platform wrapper whose async dispatcher records every task it is handed and keeps it until the
// test runs it, in any order: the test plays the game thread and decides when (and whether) each
// posted task runs. The wrapper says whether the calling thread counts as its ticking thread.
#pragma once

#include "RTCAsyncDispatcher.h"
#include "RTCPlatform.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace RTCTest
{
using namespace Zelk::Farlink;

class FRecordingDispatcher final : public IRTCAsyncDispatcher
{
public:
	struct FPosted
	{
		std::string Name;
		uint32 Policy = 0;
		bool bSignaling = false;
		FRTCAsyncTask Task;
	};

	bool Init(const TStrongPtr<IRTCPlatform>&) override { return true; }
	void Shutdown() override { Posted.clear(); }
	void InvokeOnMain(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task) override { Record(Name, Policy, false, std::move(Task)); }
	void InvokeOnSignaling(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task) override { Record(Name, Policy, true, std::move(Task)); }

	// Runs the task posted at Index (in posting order among those not yet run) and forgets it.
	void RunAt(size_t Index)
	{
		FRTCAsyncTask Task = std::move(Posted.at(Index).Task);
		Posted.erase(Posted.begin() + static_cast<std::ptrdiff_t>(Index));
		Task.Invoke();
	}
	void RunAll()
	{
		while (!Posted.empty())
		{
			RunAt(0);
		}
	}
	// Destroys the posted tasks without running them (a queue dropped with its platform).
	void DropAll() { Posted.clear(); }

	std::vector<FPosted> Posted;
	std::vector<std::string> Names;

private:
	void Record(const TCHAR* Name, uint32 Policy, bool bSignaling, FRTCAsyncTask Task)
	{
		std::string Narrow;
		for (const TCHAR* At = Name; At && *At; ++At)
		{
			Narrow.push_back(static_cast<char>(*At));
		}
		Names.push_back(Narrow);
		Posted.push_back(FPosted{Narrow, Policy, bSignaling, std::move(Task)});
	}
};

class FRecordingRTCPlatform final : public IRTCPlatform
{
public:
	FRecordingRTCPlatform()
		: Dispatcher(MakeStrong<FRecordingDispatcher>())
	{
	}
	bool Init(const TStrongPtr<IPlatformInterface>&) override { return true; }
	void Shutdown() override {}
	TWeakRef<IPlatformInterface> GetPlatformWeak() const override { return TWeakRef<IPlatformInterface>(); }
	TStrongPtr<IPlatformInterface> GetPlatform() const override { return TStrongPtr<IPlatformInterface>(); }
	uint64 GetSessionId() const override { return 1; }
	TStrongPtr<IRTCAsyncDispatcher> GetAsyncDispatcher() const override { return Dispatcher; }
	bool IsOnTickingThread() const override { return bOnTickingThread; }

	FRecordingDispatcher& Recorder() { return *Dispatcher; }

	bool bOnTickingThread = false;

private:
	TStrongPtr<FRecordingDispatcher> Dispatcher;
};
} // namespace RTCTest
