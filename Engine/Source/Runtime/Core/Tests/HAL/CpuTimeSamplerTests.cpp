/*
 * Checks the arithmetic, refresh limit and log output of a CPU-usage sampler, then the real clocks
 * behind it. Most tests drive a sampler with a hand-moved clock, CPU counter and core count: a
 * frame advances both times and samples, and the newest sample is compared with the expected
 * percentages. Total percent is CPU time over elapsed time, and per-core percent is that divided
 * by four. The last tests use the operating system's counters and the process-wide sampler, so
 * they check bounds and a text prefix instead of exact figures.
 */
#include "HAL/CpuTimeSampler.h"
#include "HAL/Linux/LinuxPlatform.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <time.h>

namespace
{
// A clock and a CPU-time counter the test moves by hand.
struct FFakeSources
{
	// The sampler takes plain function pointers, which carry no state of their own, so the values
	// live in statics.
	static inline double Now = 0.0;
	static inline double Cpu = 0.0;
	static inline bool bCpuReadable = true;
	static inline int32 CpuReads = 0;

	static double Seconds() { return Now; }
	static bool CpuSeconds(double& Out)
	{
		++CpuReads;
		// The value is written even when the read reports failure, so a sampler that ignored the
		// return value would give wrong percentages.
		Out = Cpu;
		return bCpuReadable;
	}
	static int32 FourCores() { return 4; }
};

class CpuTimeSampler : public testing::Test
{
protected:
	static constexpr double Start = 1000.0;

	void SetUp() override
	{
		// Statics outlive a test, so they are put back here. The Sampler member is built before
		// SetUp runs and is given Start directly for that reason.
		FFakeSources::Now = Start;
		FFakeSources::Cpu = 0.0;
		FFakeSources::bCpuReadable = true;
		FFakeSources::CpuReads = 0;
	}

	FCpuTimeSampler Sampler{FCpuTimeSampler::FSources{
		&FFakeSources::Seconds, &FFakeSources::CpuSeconds, &FFakeSources::FourCores, Start}};

	// Moves the clock and the CPU counter on, then samples.
	void Frame(double Seconds, double CpuSeconds)
	{
		FFakeSources::Now += Seconds;
		FFakeSources::Cpu += CpuSeconds;
		EXPECT_TRUE(Sampler.Sample(0.016f));
	}

	void ExpectLast(float PerCore, float Total)
	{
		// The assertion leaves this helper when there are no samples, so the index below is never
		// -1.
		ASSERT_GT(Sampler.GetSamples().Num(), 0);
		const FCpuTimeSample& Last = Sampler.GetSamples()[Sampler.GetSamples().Num() - 1];
		EXPECT_FLOAT_EQ(Last.PerCorePercent, PerCore);
		EXPECT_FLOAT_EQ(Last.TotalPercent, Total);
	}
};

TEST_F(CpuTimeSampler, FirstSampleMeasuresFromTheLoadTime)
{
	// 0.25 s of CPU time in 0.5 s is 50% in total and 12.5% on each of four cores. The next frame
	// uses 2 s in 1 s, which is 200% in total and 50% per core.
	Frame(0.5, 0.25);
	ExpectLast(12.5f, 50.0f);
	Frame(1.0, 2.0);
	ExpectLast(50.0f, 200.0f);
	EXPECT_EQ(Sampler.GetSamples().Num(), 2);
}

TEST_F(CpuTimeSampler, FramesCloserThanTheRefreshIntervalRepeatTheLastPair)
{
	Frame(0.1, 0.05);
	ExpectLast(12.5f, 50.0f);
	const int32 Reads = FFakeSources::CpuReads;
	Frame(0.01, 0.01);
	Frame(0.01, 0.01);
	ExpectLast(12.5f, 50.0f);
	EXPECT_EQ(FFakeSources::CpuReads, Reads) << "the CPU time is not read within the interval";

	// The next refresh measures from the last one, so the skipped frames' time still counts.
	Frame(0.08, 0.08);
	// Elapsed time since the last refresh is 0.01 + 0.01 + 0.08 = 0.1 s, with as much CPU time,
	// giving 100% in total. Frames inside the interval still add a sample, hence four.
	ExpectLast(25.0f, 100.0f);
	EXPECT_EQ(Sampler.GetSamples().Num(), 4);
}

TEST_F(CpuTimeSampler, UnreadableCpuTimeKeepsTheLastPair)
{
	FFakeSources::bCpuReadable = false;
	Frame(0.5, 0.5);
	ExpectLast(0.0f, 0.0f);
	FFakeSources::bCpuReadable = true;
	Frame(0.5, 0.0);
	// Half a second of CPU time over both frames' second.
	ExpectLast(12.5f, 50.0f);
}

TEST_F(CpuTimeSampler, ReportWritesTheAveragesAndEmptiesTheSamplesKeepingTheirMemory)
{
	Frame(1.0, 0.4);
	Frame(1.0, 0.8);
	Frame(1.0, 1.2);
	// Totals are 40, 80 and 120 percent, which average 80, or 20 per core. The capacity is noted
	// to show that the report empties the array without releasing it.
	const int32 Capacity = Sampler.GetSamples().Max();

	{
		const FCapturedLogLines Captured;
		EXPECT_TRUE(Sampler.Report(0.0f));
		EXPECT_EQ(Captured.Text(), "LogGenericPlatformTime: Log: CPU Time for last   3 frames:  20.0% ( 80.0%)\n");
	}
	EXPECT_EQ(Sampler.GetSamples().Num(), 0);
	EXPECT_EQ(Sampler.GetSamples().Max(), Capacity);

	{
		const FCapturedLogLines Captured;
		Sampler.Report(0.0f);
		EXPECT_EQ(Captured.Text(), "LogGenericPlatformTime: Log: CPU Time for last   0 frames:   0.0% (  0.0%)\n")
		<< "no frames gives zero, not 0/0";
	}
}

TEST_F(CpuTimeSampler, DelegatesCallTheSampler)
{
	// The sources are moved by hand because Frame would call Sample itself and hide whether the
	// delegate did.
	FFakeSources::Now += 1.0;
	FFakeSources::Cpu += 1.0;
	EXPECT_TRUE(Sampler.SampleDelegate.Execute(0.016f));
	EXPECT_EQ(Sampler.GetSamples().Num(), 1);
	EXPECT_TRUE(Sampler.ReportDelegate.Execute(0.016f));
	EXPECT_EQ(Sampler.GetSamples().Num(), 0);
}

double ProcessCpuClockSeconds()
{
	timespec Now;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
	return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

TEST(CpuTimeSamplerSystem, ProcessCpuSecondsFollowTheProcessCpuClock)
{
	double First = 0.0;
	ASSERT_TRUE(FLinuxPlatform::ReadProcessCpuSeconds(First));
	const double Target = ProcessCpuClockSeconds() + 0.05;
	// volatile stops the compiler from removing the loop's work. The loop ends on CPU time and not
	// wall time, so being descheduled does not cut the 50 ms short.
	volatile uint64 Spin = 0;
	while (ProcessCpuClockSeconds() < Target)
	{
		Spin = Spin + 1;
	}
	double Second = 0.0;
	ASSERT_TRUE(FLinuxPlatform::ReadProcessCpuSeconds(Second));
	// The two clocks account differently in detail, but 50 ms of work shows in both.
	EXPECT_GT(Second - First, 0.025);
	EXPECT_LE(Second, ProcessCpuClockSeconds() + 0.02);
}

TEST(CpuTimeSamplerSystem, ProcessWideSamplerIsOneObject)
{
	FCpuTimeSampler& Sampler = FCpuTimeSampler::Get();
	EXPECT_EQ(&Sampler, &FCpuTimeSampler::Get());
	EXPECT_TRUE(Sampler.Sample(0.0f));
	// This object is shared by the whole process, so a count of 1 holds only if nothing has left
	// samples in it before. The report below empties it again.
	EXPECT_EQ(Sampler.GetSamples().Num(), 1);
	const FCpuTimeSample& First = Sampler.GetSamples()[0];
	EXPECT_GE(First.TotalPercent, 0.0f);
	const FCapturedLogLines Captured;
	Sampler.Report(0.0f);
	const std::string Logged = Captured.Text();
	// Searching backwards from position 0 can match only at the start, which makes this a prefix
	// test; the percentages after it vary from run to run.
	EXPECT_EQ(Logged.rfind("LogGenericPlatformTime: Log: CPU Time for last   1 frames: ", 0), 0u) << Logged;
}
} // namespace
