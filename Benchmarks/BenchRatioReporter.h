// The console output of a benchmark program followed by its ratio rows: for each subject and
// anchor pair that ran, the anchor's real time per iteration over the subject's ("Ratio <subject>
// over <anchor>: 1.25"; above 1 the subject is faster). With repetitions the medians are compared,
// without them the mean of the runs. Pairs compare runs doing the same work per iteration; a pair
// may compare one of their counters instead (heap blocks per request, say).
#pragma once

#include "HAL/QNVAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FBenchRatioPair
{
	std::string Subject;
	std::string Anchor;
	// When named, the pair compares this counter of the two rows instead of their times: the
	// subject's value over the anchor's ("Ratio <subject> over <anchor> in <counter>: 2.10"; above 1
	// the subject has more of it). Without an anchor the subject's counter is itself the ratio (a
	// row that timed both sides): "Ratio <subject> in <counter>: 0.95".
	std::string Counter;
};

class FBenchRatioReporter final : public benchmark::ConsoleReporter
{
public:
	explicit FBenchRatioReporter(std::vector<FBenchRatioPair> InPairs)
		: benchmark::ConsoleReporter(OO_None)
		, Pairs(std::move(InPairs))
	{
	}

	void ReportRuns(const std::vector<Run>& Runs) override
	{
		ConsoleReporter::ReportRuns(Runs);
		for (const Run& Entry : Runs)
		{
			if (Entry.error_occurred)
			{
				continue;
			}
			const std::string& Args = Entry.run_name.args;
			FTimes& Times = TimesByName[Entry.run_name.function_name + (Args.empty() ? "" : "/" + Args)];
			if (Entry.run_type == Run::RT_Aggregate)
			{
				if (Entry.aggregate_name == "median")
				{
					Times.Median = Entry.GetAdjustedRealTime();
					for (const auto& [Name, Counter] : Entry.counters)
					{
						Times.Counters[Name].Median = Counter.value;
					}
				}
			}
			else
			{
				Times.Sum += Entry.GetAdjustedRealTime();
				++Times.Count;
				for (const auto& [Name, Counter] : Entry.counters)
				{
					FTimes::FCounter& Sums = Times.Counters[Name];
					Sums.Sum += Counter.value;
					++Sums.Count;
				}
			}
		}
	}

	void Finalize() override
	{
		std::FILE* Out = stdout;
		std::fflush(Out);
		for (const FBenchRatioPair& Pair : Pairs)
		{
			if (!Pair.Counter.empty() && Pair.Anchor.empty())
			{
				const double Value = CounterOf(Pair.Subject, Pair.Counter);
				if (Value > 0.0)
				{
					std::fprintf(Out, "Ratio %s in %s: %.2f\n", Pair.Subject.c_str(), Pair.Counter.c_str(), Value);
				}
				continue;
			}
			if (!Pair.Counter.empty())
			{
				const double SubjectValue = CounterOf(Pair.Subject, Pair.Counter);
				const double AnchorValue = CounterOf(Pair.Anchor, Pair.Counter);
				if (SubjectValue > 0.0 && AnchorValue > 0.0)
				{
					std::fprintf(Out, "Ratio %s over %s in %s: %.2f\n", Pair.Subject.c_str(), Pair.Anchor.c_str(), Pair.Counter.c_str(),
						SubjectValue / AnchorValue);
				}
				continue;
			}
			const double SubjectTime = TimeOf(Pair.Subject);
			const double AnchorTime = TimeOf(Pair.Anchor);
			if (SubjectTime > 0.0 && AnchorTime > 0.0)
			{
				std::fprintf(Out, "Ratio %s over %s: %.2f\n", Pair.Subject.c_str(), Pair.Anchor.c_str(), AnchorTime / SubjectTime);
			}
		}
		std::fflush(Out);
		ConsoleReporter::Finalize();
	}

private:
	struct FTimes
	{
		struct FCounter
		{
			double Median = 0.0;
			double Sum = 0.0;
			int Count = 0;
		};
		double Median = 0.0;
		double Sum = 0.0;
		int Count = 0;
		std::map<std::string, FCounter> Counters;
	};

	// The median of a row's counter over its repetitions, or the mean of its runs; 0 when unknown.
	double CounterOf(const std::string& Name, const std::string& Counter) const
	{
		const auto Found = TimesByName.find(Name);
		if (Found == TimesByName.end())
		{
			return 0.0;
		}
		const auto Value = Found->second.Counters.find(Counter);
		if (Value == Found->second.Counters.end())
		{
			return 0.0;
		}
		const FTimes::FCounter& Runs = Value->second;
		return Runs.Median > 0.0 ? Runs.Median : (Runs.Count > 0 ? Runs.Sum / Runs.Count : 0.0);
	}

	double TimeOf(const std::string& Name) const
	{
		const auto Found = TimesByName.find(Name);
		if (Found == TimesByName.end())
		{
			return 0.0;
		}
		const FTimes& Times = Found->second;
		return Times.Median > 0.0 ? Times.Median : (Times.Count > 0 ? Times.Sum / Times.Count : 0.0);
	}

	std::vector<FBenchRatioPair> Pairs;
	std::map<std::string, FTimes> TimesByName;
};

// The body of every benchmark program's main (BenchMain.cpp's for the programs without one of
// their own) that ends with the ratio rows of Pairs. It first installs the library's allocator over
// the C library's functions, as a game's QNV_Initialize does when it is given none: without it every
// block pays the start-up heap's bookkeeping, which no game's process runs on. A program that counts
// heap blocks installs its own functions before this (the first installation stays).
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<FBenchRatioPair> Pairs)
{
	FQNVAllocator::Install(nullptr, nullptr, nullptr);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
	{
		return 1;
	}
	FBenchRatioReporter Reporter(std::move(Pairs));
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	benchmark::Shutdown();
	return 0;
}
