// Cost of one broadcast through a TMultiDelegate with 1, 8 and 64 lambda bindings, against the
// named anchor of a loop over std::vector<std::function<void()>> holding the same functors. Both
// sides do the same work per call (add one to a counter), so the ratio is the price of the
// delegate's dispatch: the walk over single-cast entries, the binding's virtual call and the
// callable's invoker.
#include "Delegates/MultiDelegate.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace
{
void MultiDelegateBroadcast(benchmark::State& State)
{
	int64 Counter = 0;
	TMultiDelegate<void()> List;
	for (int64 Index = 0; Index < State.range(0); ++Index)
	{
		TSingleDelegate<void()> Delegate;
		Delegate.BindLambda([&Counter] { ++Counter; });
		List.Add(Delegate);
	}
	for (auto _ : State)
	{
		List.Broadcast();
		benchmark::DoNotOptimize(Counter);
	}
	State.SetItemsProcessed(State.iterations() * State.range(0));
}

void StdFunctionVectorLoop(benchmark::State& State)
{
	int64 Counter = 0;
	std::vector<std::function<void()>> Functions;
	for (int64 Index = 0; Index < State.range(0); ++Index)
	{
		Functions.emplace_back([&Counter] { ++Counter; });
	}
	for (auto _ : State)
	{
		for (auto It = Functions.rbegin(); It != Functions.rend(); ++It)
		{
			(*It)();
		}
		benchmark::DoNotOptimize(Counter);
	}
	State.SetItemsProcessed(State.iterations() * State.range(0));
}
}

BENCHMARK(MultiDelegateBroadcast)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(StdFunctionVectorLoop)->Arg(1)->Arg(8)->Arg(64);
