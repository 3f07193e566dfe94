// The audio component's device lists, as ratios: one refresh of the device cache on the ticking
// thread (the tick that empties it, then both directions listed anew from the voice layer, on the
// virtual devices: two inputs and two outputs) against a copy of the same list already held (a
// std::vector of id and name strings). Heap blocks per refresh are reported ("Allocs").
#include "AudioDevice/VirtualAudioDevices.h"
#include "BenchRatioReporter.h"
#include "RTCAudioDevices.h"
#include "ScopedAllocationCounter.h"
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

void BM_DeviceCache_Refresh(benchmark::State& State)
{
	AddDevices();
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
} // namespace

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_DeviceCache_Refresh", "BM_Anchor_CopyDeviceList", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
