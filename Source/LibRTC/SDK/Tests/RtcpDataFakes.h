// Test doubles for the RTCP data channel: a WebRTC data channel whose state, buffered amount and
// Send answer a test sets, which records every message sent and its observer's registration; and a
// task queue standing in for the signalling thread or the tick, run when the test says. Guarded by
// a mutex, so a concurrency suite may share them.
#pragma once

#include "DataChannelInterface.h"
#include "Templates/Callable.h"

#include <atomic>
#include <functional>
#include <deque>
#include <mutex>
#include <vector>

namespace LibRtcTest
{
class FFakeDataChannel final : public LibRtc::DataChannelInterface
{
public:
	void RegisterObserver(LibRtc::DataChannelObserver* InObserver) override
	{
		std::lock_guard Lock(Mutex);
		Observer = InObserver;
		++Registrations;
	}
	void UnregisterObserver() override
	{
		std::lock_guard Lock(Mutex);
		Observer = nullptr;
	}
	std::string label() const override { return "DataChannelLabel"; }
	std::string protocol() const override { return "tlv"; }
	int id() const override { return 1; }
	bool ordered() const override { return true; }
	std::optional<int> maxRetransmitsOpt() const override { return {}; }
	bool negotiated() const override { return true; }
	DataState state() const override { return State.load(); }
	uint64 buffered_amount() const override { return BufferedAmount.load(); }
	bool Send(const LibRtc::DataBuffer& Buffer) override
	{
		if (WhileSending)
		{
			WhileSending(Buffer.size());
		}
		std::lock_guard Lock(Mutex);
		Sent.emplace_back(Buffer.data.begin(), Buffer.data.end());
		return bAcceptSends.load();
	}
	// Runs inside Send, before the message is kept: what other threads do while WebRTC takes it.
	std::function<void(size_t)> WhileSending;
	void Close() override { bClosed.store(true); }

	// Sets the state and tells the observer, as WebRTC does.
	void ChangeState(DataState NewState)
	{
		State.store(NewState);
		if (LibRtc::DataChannelObserver* Current = GetObserver())
		{
			Current->OnStateChange();
		}
	}
	void Receive(const std::vector<uint8>& Bytes)
	{
		if (LibRtc::DataChannelObserver* Current = GetObserver())
		{
			Current->OnMessage(LibRtc::DataBuffer(Bytes, true));
		}
	}
	LibRtc::DataChannelObserver* GetObserver()
	{
		std::lock_guard Lock(Mutex);
		return Observer;
	}
	std::vector<std::vector<uint8>> SentMessages()
	{
		std::lock_guard Lock(Mutex);
		return Sent;
	}

	std::atomic<DataState> State{kConnecting};
	std::atomic<uint64> BufferedAmount{0};
	std::atomic<bool> bAcceptSends{true};
	std::atomic<bool> bClosed{false};
	int32 Registrations = 0;

private:
	std::mutex Mutex;
	LibRtc::DataChannelObserver* Observer = nullptr;
	std::vector<std::vector<uint8>> Sent;
};

// Holds posted tasks until RunAll; a poster made by Poster() stays valid while the queue lives.
class FTaskQueue
{
public:
	TCallable<void(TCallable<void()>)> Poster()
	{
		return [this](TCallable<void()> Task) {
			std::lock_guard Lock(Mutex);
			Tasks.push_back(std::move(Task));
		};
	}
	// Runs the tasks queued, including those they post; the count run.
	int32 RunAll()
	{
		int32 Count = 0;
		for (;;)
		{
			TCallable<void()> Task;
			{
				std::lock_guard Lock(Mutex);
				if (Tasks.empty())
				{
					return Count;
				}
				Task = std::move(Tasks.front());
				Tasks.pop_front();
			}
			Task.Invoke();
			++Count;
		}
	}
	size_t Pending()
	{
		std::lock_guard Lock(Mutex);
		return Tasks.size();
	}
	void Clear()
	{
		std::deque<TCallable<void()>> Dropped;
		std::lock_guard Lock(Mutex);
		Dropped.swap(Tasks);
	}

private:
	std::mutex Mutex;
	std::deque<TCallable<void()>> Tasks;
};
} // namespace LibRtcTest
