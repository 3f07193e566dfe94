// The audio component's device lists, as ratios: one refresh of the device cache on the ticking
// thread (the tick that empties it, then both directions listed anew from the voice layer) against
// a copy of the same list already held (a std::vector of id and name strings). The devices are the
// virtual ones (two inputs, two outputs), then those of a sound server of the benchmark's own (two
// null sinks and their monitors). Heap blocks per refresh are reported ("Allocs").
#include "AudioDevice/AudioBackend.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "BenchRatioReporter.h"
#include "Misc/ConfigCache.h"
#include "PulseTestServer.h"
#include "RTCAudioDevices.h"
#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"
#include "TolvaneDevices.h"

#include <string>
#include <utility>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
void AddDevices()
{
	FVirtualAudioDevices::Reset();
	FVirtualAudioDevices::AddOutputDevice({FString(u"usb-out"), FString(u"USB Speakers"), 2, 48000, false});
	FVirtualAudioDevices::AddInputDevice({FString(u"usb-in"), FString(u"USB Mic"), 1, 48000, false});
	Tolvane::EnsureMixer();
	Tolvane::EnsureCaptureObject();
}

// One refresh per iteration on the ticking thread, as the cache does once per tick when asked,
// with the heap blocks it takes.
void MeasureRefreshes(benchmark::State& State)
{
	FAudioDeviceCache Cache;
	Cache.RefreshAudioDevices();
	FScopedAllocationCounter Allocations;
	for (auto _ : State)
	{
		Cache.Tick();
		Cache.RefreshAudioDevices();
		benchmark::DoNotOptimize(Cache.GetOutput(0));
	}
	State.counters["Allocs"] = benchmark::Counter(static_cast<double>(Allocations.NumAllocations()), benchmark::Counter::kAvgIterations);
}

void BM_DeviceCache_Refresh(benchmark::State& State)
{
	AddDevices();
	MeasureRefreshes(State);
	Tolvane::ReleaseDevices();
	FVirtualAudioDevices::Reset();
}
BENCHMARK(BM_DeviceCache_Refresh);

void BM_Anchor_CopyDeviceList(benchmark::State& State)
{
	const std::vector<std::pair<std::string, std::string>> Held = {
		{"Default", "Remote IO Audio Component"}, {"usb-in", "USB Mic"}, {"Default", "Unknown"}, {"usb-out", "USB Speakers"}};
	for (auto _ : State)
	{
		std::vector<std::pair<std::string, std::string>> Copy = Held;
		benchmark::DoNotOptimize(Copy.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_CopyDeviceList);

// The layer chooses the sound server when it first needs a backend: the settings name the
// benchmark's own server for as long as the run holds the layer.
void BM_DeviceCache_RefreshPulse(benchmark::State& State)
{
	AudioDeviceTest::FPulseTestServer Server({"A", "B"});
	if (!Server.IsReady())
	{
		State.SkipWithError("the benchmark's sound server did not start");
		return;
	}
	Tolvane::ReleaseDevices();
	FConfigCache* Saved = GConfig;
	const FString SavedName = GSdkIniName;
	GConfig = new FConfigCache();
	GSdkIniName = u"SDK.ini";
	const std::string Text = "[/Script/LinuxRuntimeSettings.LinuxRuntimeSettings]\nAudioDeviceBackend=Pulse\nAudioPulseServer=" +
		Server.ServerText() + "\n";
	GConfig->Add(GSdkIniName).ProcessInputText(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.c_str())));
	MeasureRefreshes(State);
	Tolvane::ReleaseDevices();
	delete GConfig;
	GConfig = Saved;
	GSdkIniName = SavedName;
}
BENCHMARK(BM_DeviceCache_RefreshPulse)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	// The rows count blocks through the tests' tracking functions, installed as a game's own memory
	// functions before the runner would install the C library's.
	FTrackingAllocator::Install();
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_DeviceCache_Refresh", "BM_Anchor_CopyDeviceList", ""},
		{"BM_DeviceCache_RefreshPulse", "BM_Anchor_CopyDeviceList", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
