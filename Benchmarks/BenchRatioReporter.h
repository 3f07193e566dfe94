// The console output of a benchmark program followed by its ratio rows: for each subject and
// anchor pair that ran, the anchor's real time per iteration over the subject's ("Ratio <subject>
// over <anchor>: 1.25"; above 1 the subject is faster). With repetitions the medians are compared,
// without them the mean of the runs. Pairs compare runs doing the same work per iteration.
#pragma once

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
				}
			}
			else
			{
				Times.Sum += Entry.GetAdjustedRealTime();
				++Times.Count;
			}
		}
	}

	void Finalize() override
	{
		std::FILE* Out = stdout;
		std::fflush(Out);
		for (const FBenchRatioPair& Pair : Pairs)
		{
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
		double Median = 0.0;
		double Sum = 0.0;
		int Count = 0;
	};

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

// The body of a benchmark program's main that ends with the ratio rows of Pairs.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<FBenchRatioPair> Pairs)
{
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
