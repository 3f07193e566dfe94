/*
 * Turns the process's CPU time into percentages and logs their averages. Sample adds one entry per
 * call, and Report averages the entries gathered since the previous report and then clears them.
 * Both are bound to delegates that hold a raw pointer to the sampler, so it must outlive their
 * use.
 */
#include "HAL/CpuTimeSampler.h"

#include "HAL/PlatformLog.h"
#include "Logging/CoreLogChannels.h"

namespace
{
// Shorter intervals make the division too noisy to mean anything.
constexpr double MinRefreshInterval = 0.025;
} // namespace

FCpuTimeSampler::FCpuTimeSampler(const FSources& InSources)
	: Sources(InSources)
{
	SampleDelegate.BindRaw(this, &FCpuTimeSampler::Sample);
	ReportDelegate.BindRaw(this, &FCpuTimeSampler::Report);
}

bool FCpuTimeSampler::Sample(float /*DeltaTime*/)
{
	if (!bStarted)
	{
		bStarted = true;
		LastRefreshSeconds = Sources.StartSeconds;
	}
	const double Now = Sources.Seconds();
	const double Elapsed = Now - LastRefreshSeconds;
	double CpuSeconds = 0.0;
	// When too little time has passed or the CPU time cannot be read, the previous sample is added
	// again and the baseline stays, so the next interval covers the whole gap.
	if (Elapsed >= MinRefreshInterval && Sources.CpuSeconds(CpuSeconds))
	{
		// One CPU second used in half a second gives 200 percent, or 25 per core on 8 cores.
		const double TotalPercent = (CpuSeconds - LastCpuSeconds) / Elapsed * 100.0;
		const int32 NumCores = Sources.NumberOfCores();
		LastSample.TotalPercent = static_cast<float>(TotalPercent);
		LastSample.PerCorePercent = static_cast<float>(TotalPercent / (NumCores > 0 ? NumCores : 1));
		LastRefreshSeconds = Now;
		LastCpuSeconds = CpuSeconds;
	}
	Samples.Add(LastSample);
	return true;
}

bool FCpuTimeSampler::Report(float /*DeltaTime*/)
{
	const int32 Count = Samples.Num();
	double PerCoreSum = 0.0;
	double TotalSum = 0.0;
	for (const FCpuTimeSample& Entry : Samples)
	{
		PerCoreSum += Entry.PerCorePercent;
		TotalSum += Entry.TotalPercent;
	}
	// No frames since the last report: report zero rather than 0/0.
	const double PerCoreAverage = Count > 0 ? PerCoreSum / Count : 0.0;
	const double TotalAverage = Count > 0 ? TotalSum / Count : 0.0;
	QNV_LOG(LogGenericPlatformTime, Log, PlatformLogText::CpuTimeReport, Count,
		PerCoreAverage, TotalAverage);
	Samples.Reset();
	return true;
}
