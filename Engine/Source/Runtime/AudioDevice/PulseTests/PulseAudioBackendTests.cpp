/*
 * Exercises the Pulse backend against a private sound server with two null sinks, A and B, and the
 * fallback taken when no server answers. The fixture starts the server, points the settings at it
 * and then acquires the backend, an order that its members' declaration keeps. Render, capture and
 * devices-changed callbacks run on other threads, so the tests that use them record under a local
 * mutex and notify a condition variable, while the test thread blocks in WaitFor until the
 * recorded state suffices.
 */
#include "AudioDevice/AudioBackend.h"
#include "Misc/ConfigCache.h"
#include "PulseTestServer.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Finds a device by id, since opening takes a list index. The -1 for an absent id is also the
// index that OpenOutput and OpenInput take as the default device.
int32 IndexOf(const TArray<FAudioDeviceDesc>& Devices, const char* Id)
{
	for (int32 Index = 0; Index < Devices.Num(); ++Index)
	{
		if (Utf8Of(Devices[Index].Id) == Id)
		{
			return Index;
		}
	}
	return -1;
}

// Waits for Condition, checked whenever Changed is notified, at most Limit.
template <typename FCondition>
bool WaitFor(std::mutex& Mutex, std::condition_variable& Changed, std::chrono::milliseconds Limit, FCondition Condition)
{
	// Condition runs with Mutex held, so it may read what the callbacks write but must not lock
	// Mutex itself. A Limit of zero or less still checks it once.
	std::unique_lock<std::mutex> Lock(Mutex);
	return Changed.wait_for(Lock, Limit, Condition);
}

// Members are built in the order declared: Settings needs the server's socket text, and
// destruction in reverse releases Backend before the configuration returns and the server ends.
class PulseAudioBackendConcurrency : public testing::Test
{
protected:
	PulseAudioBackendConcurrency()
		: Settings("Pulse", Server.ServerText())
	{
	}

	void SetUp() override
	{
		ASSERT_TRUE(Server.IsReady()) << "the test's sound server did not start";
		Backend = AcquireAudioBackend();
		ASSERT_NE(Backend, nullptr);
		// Without an answering server the Pulse setting falls back to the virtual devices, so the
		// name shows which backend these tests really reach.
		ASSERT_EQ(std::u16string(Backend->GetName()), u"Pulse");
	}

	AudioDeviceTest::FPulseTestServer Server{{"A", "B"}};
	AudioDeviceTest::FScopedAudioSettings Settings;
	std::shared_ptr<IAudioBackend> Backend;
};

TEST_F(PulseAudioBackendConcurrency, BothSinksAndTheirMonitorsAreListedWithTheDefaultFlagged)
{
	const TArray<FAudioDeviceDesc> Outputs = Backend->GetOutputDevices();
	ASSERT_EQ(Outputs.Num(), 2);
	EXPECT_EQ(Utf8Of(Outputs[0].Id), "A");
	EXPECT_EQ(Utf8Of(Outputs[1].Id), "B");
	EXPECT_TRUE(Outputs[0].bDefault);
	EXPECT_FALSE(Outputs[1].bDefault);
	EXPECT_FALSE(Outputs[0].Name.IsEmpty());
	const TArray<FAudioDeviceDesc> Inputs = Backend->GetInputDevices();
	const int32 MonitorA = IndexOf(Inputs, "A.monitor");
	ASSERT_GE(MonitorA, 0);
	EXPECT_GE(IndexOf(Inputs, "B.monitor"), 0);
	EXPECT_TRUE(Inputs[MonitorA].bDefault);
	EXPECT_EQ(Inputs[MonitorA].Channels, 1);
	EXPECT_EQ(Inputs[MonitorA].Rate, 48000);
}

TEST_F(PulseAudioBackendConcurrency, ASineOnSinkAReturnsThroughItsMonitor)
{
	std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(IndexOf(Backend->GetOutputDevices(), "A"), 48000, 2);
	std::unique_ptr<IPcmIn> In = Backend->OpenInput(IndexOf(Backend->GetInputDevices(), "A.monitor"));
	ASSERT_NE(Out, nullptr);
	ASSERT_NE(In, nullptr);
	// Lives outside the render function so the sine continues without a jump from one period to
	// the next.
	double Phase = 0.0;
	ASSERT_TRUE(Out->Start([&Phase](float* Samples, int32 Bytes) {
		// A frame is two 4-byte floats, so 7680 bytes are 960 frames.
		for (int32 Frame = 0; Frame < Bytes / 8; ++Frame)
		{
			const float Sample = 0.5f * static_cast<float>(std::sin(Phase));
			Phase += 2.0 * 3.141592653589793 * 440.0 / 48000.0;
			Samples[2 * Frame] = Sample;
			Samples[2 * Frame + 1] = Sample;
		}
	}));
	std::mutex Mutex;
	std::condition_variable Changed;
	std::vector<float> Received;
	std::vector<int32> Blocks;
	ASSERT_TRUE(In->Start(
		[&](const float* Samples, int32 Frames, int32 Channels, int32 Rate) {
			std::lock_guard<std::mutex> Lock(Mutex);
			EXPECT_EQ(Channels, 1);
			EXPECT_EQ(Rate, 48000);
			Blocks.push_back(Frames);
			// With one channel, Frames is also the number of samples.
			Received.insert(Received.end(), Samples, Samples + Frames);
			Changed.notify_all();
		},
		[] {}));
	// Half a second of signal after the first loud sample.
	const bool bEnough = WaitFor(Mutex, Changed, std::chrono::seconds(10), [&Received] {
		size_t First = 0;
		while (First < Received.size() && std::fabs(Received[First]) < 0.1f)
		{
			++First;
		}
		// 52800 samples, 1.1 s at 48000 Hz: 4800 to skip, 24000 to measure and 24000 spare for the
		// silent ones left out. While nothing loud has arrived, First equals the size and this
		// stays false.
		return Received.size() >= First + 24000 + 4800 + 24000;
	});
	// No capture call runs once Stop has returned, so Received and Blocks are read below without
	// the lock.
	In->Stop();
	Out->Stop();
	ASSERT_TRUE(bEnough);

	size_t First = 0;
	// bEnough guarantees a loud sample, so the scan needs no bound.
	while (std::fabs(Received[First]) < 0.1f)
	{
		++First;
	}
	// Skip 100 ms after the start, then measure 500 ms of signal. A loaded machine may starve the
	// sink for a moment, which the monitor then carries as exact silence: those samples are left
	// out, so only the sine's level and pitch are measured.
	double Sum = 0.0;
	int32 Crossings = 0;
	size_t Measured = 0;
	float Previous = 0.f;
	for (size_t Index = First + 4800; Index < Received.size() && Measured < 24000; ++Index)
	{
		const float Sample = Received[Index];
		if (Sample == 0.f)
		{
			continue;
		}
		Sum += static_cast<double>(Sample) * Sample;
		// The first measured sample has no predecessor to compare with.
		if (Measured > 0 && (Previous < 0.f) != (Sample < 0.f))
		{
			++Crossings;
		}
		Previous = Sample;
		++Measured;
	}
	ASSERT_EQ(Measured, 24000u);
	const double Rms = std::sqrt(Sum / static_cast<double>(Measured));
	// A sine crosses zero twice a cycle and 24000 samples last 0.5 s: 440 crossings give 440 / 2 /
	// 0.5 = 440 Hz.
	const double Hz = Crossings / 2.0 / 0.5;
	EXPECT_NEAR(Rms, 0.5 / std::sqrt(2.0), 0.05 * 0.5 / std::sqrt(2.0));
	EXPECT_NEAR(Hz, 440.0, 0.02 * 440.0);
	for (int32 Frames : Blocks)
	{
		ASSERT_EQ(Frames, 480);
	}
}

TEST_F(PulseAudioBackendConcurrency, LoadingAThirdSinkIsBroadcastWithinOnePointTwoSeconds)
{
	std::mutex Mutex;
	std::condition_variable Changed;
	int32 Broadcasts = 0;
	const uint64 Id = Backend->AddDevicesChangedCallback([&] {
		std::lock_guard<std::mutex> Lock(Mutex);
		++Broadcasts;
		Changed.notify_all();
	});
	const auto Started = std::chrono::steady_clock::now();
	ASSERT_EQ(Server.Pactl("load-module module-null-sink sink_name=C rate=48000"), 0);
	// The time pactl took counts against the limit: after 300 ms, 900 ms remain.
	const auto Remaining =
		std::chrono::milliseconds(1200) - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Started);
	EXPECT_TRUE(WaitFor(Mutex, Changed, Remaining, [&Broadcasts] { return Broadcasts > 0; }));
	Backend->RemoveDevicesChangedCallback(Id);
	EXPECT_GE(IndexOf(Backend->GetOutputDevices(), "C"), 0);
	EXPECT_GE(IndexOf(Backend->GetInputDevices(), "C.monitor"), 0);
}

TEST_F(PulseAudioBackendConcurrency, UnloadingTheSinkAStreamPlaysOnKeepsItsCallbacks)
{
	std::mutex Mutex;
	std::condition_variable Changed;
	int32 Renders = 0;
	int32 Broadcasts = 0;
	const uint64 Id = Backend->AddDevicesChangedCallback([&] {
		std::lock_guard<std::mutex> Lock(Mutex);
		++Broadcasts;
		Changed.notify_all();
	});
	std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(IndexOf(Backend->GetOutputDevices(), "B"), 16000, 2);
	ASSERT_NE(Out, nullptr);
	ASSERT_TRUE(Out->Start([&](float*, int32) {
		std::lock_guard<std::mutex> Lock(Mutex);
		++Renders;
		Changed.notify_all();
	}));
	// Proves the stream is running before its sink is taken away.
	ASSERT_TRUE(WaitFor(Mutex, Changed, std::chrono::seconds(10), [&Renders] { return Renders >= 5; }));

	std::string Modules;
	ASSERT_EQ(Server.Pactl("list short modules", &Modules), 0);
	std::string SinkModule;
	std::istringstream Lines(Modules);
	for (std::string Line; std::getline(Lines, Line);)
	{
		if (Line.find("sink_name=B") != std::string::npos)
		{
			// The module's index is the text before the first tab, and unload-module takes it.
			SinkModule = Line.substr(0, Line.find('\t'));
		}
	}
	ASSERT_FALSE(SinkModule.empty()) << Modules;
	ASSERT_EQ(Server.Pactl("unload-module " + SinkModule), 0);

	// Renders go on notifying after the sink has gone, so IsDisconnected is checked again even if
	// the broadcast came first.
	EXPECT_TRUE(WaitFor(Mutex, Changed, std::chrono::seconds(10), [&] { return Broadcasts > 0 && Out->IsDisconnected(); }));
	int32 AtRemoval = 0;
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		// Counted after the disconnection was seen, so the five further renders come from a stream
		// without its device.
		AtRemoval = Renders;
	}
	EXPECT_TRUE(WaitFor(Mutex, Changed, std::chrono::seconds(10), [&] { return Renders >= AtRemoval + 5; }));
	Out->Stop();
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		AtRemoval = Renders;
	}
	// Leaves time for a late render call to show up in the count.
	std::this_thread::sleep_for(std::chrono::milliseconds(60));
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		EXPECT_EQ(Renders, AtRemoval);
	}
	Backend->RemoveDevicesChangedCallback(Id);
	EXPECT_EQ(IndexOf(Backend->GetOutputDevices(), "B"), -1);
}

TEST(PulseAudioBackendChoice, AutoWithoutAServerChoosesTheVirtualDevices)
{
	// Must precede AcquireAudioBackend, which reads the settings only when no audio object holds a
	// backend. The socket path does not exist, so Auto finds no server.
	AudioDeviceTest::FScopedAudioSettings Settings("Auto", "unix:/nonexistent/qnv-no-server");
	std::shared_ptr<IAudioBackend> Backend = AcquireAudioBackend();
	ASSERT_NE(Backend, nullptr);
	EXPECT_EQ(std::u16string(Backend->GetName()), u"Virtual");
}
} // namespace
