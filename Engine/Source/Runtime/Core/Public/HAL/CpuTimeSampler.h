// FCpuTimeSampler: how much processor time the process uses, sampled once per frame and reported
// as an average over the frames since the last report. Its two functions come bound as core-ticker
// delegates (bool(float), returning true to keep ticking); nothing in the library schedules them,
// so the sampler only runs where an application or a tool adds them to a ticker.
// Not thread-safe: the sampler belongs to the thread that ticks it.
#pragma once

#include "CoreTypes.h"
#include "Containers/Array.h"
#include "Delegates/SingleDelegate.h"

struct FCpuTimeSample
{
	// Percentage of one core: the total divided by the number of cores.
	float PerCorePercent = 0.0f;
	// Percentage of one core's time used by all threads together (above 100 with several busy).
	float TotalPercent = 0.0f;
};

class FCpuTimeSampler
{
public:
	// Where the sampler reads the time and the process's CPU seconds; tests give fakes.
	struct FSources
	{
		// Clock seconds (FPlatformClock::Seconds).
		double (*Seconds)() = nullptr;
		// User plus system CPU seconds of the process; false when unknown.
		bool (*CpuSeconds)(double& OutSeconds) = nullptr;
		// The number of cores (GetNumberOfCores).
		int32 (*NumberOfCores)() = nullptr;
		// The time of the "last refresh" before the first sample (FPlatformClock::StartSeconds).
		double StartSeconds = 0.0;
	};

	// The process-wide sampler over the system's clock and CPU times, made on first use.
	static FCpuTimeSampler& Get();

	explicit FCpuTimeSampler(const FSources& InSources);
	FCpuTimeSampler(const FCpuTimeSampler&) = delete;
	FCpuTimeSampler& operator=(const FCpuTimeSampler&) = delete;

	// Recomputes the CPU percentages when at least 0.025 s passed since the last refresh and the
	// CPU time can be read (otherwise the last pair stands), then appends the current pair to the
	// samples. Returns true.
	bool Sample(float DeltaTime);

	// Writes the average of the samples ("CPU Time for last %3i frames: ...", all zero when there
	// are none), then empties the samples, keeping their memory. Returns true.
	bool Report(float DeltaTime);

	const TArray<FCpuTimeSample>& GetSamples() const { return Samples; }

	// Bound to Sample and Report.
	TSingleDelegate<bool(float)> SampleDelegate;
	TSingleDelegate<bool(float)> ReportDelegate;

private:
	FSources Sources;
	TArray<FCpuTimeSample> Samples;
	bool bStarted = false;
	double LastRefreshSeconds = 0.0;
	double LastCpuSeconds = 0.0;
	FCpuTimeSample LastSample;
};
