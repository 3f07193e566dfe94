// The stats query's packing of its names into GETs, against a named anchor in the same run:
// 1,000 stat names of 8 to 31 units cut into groups under the default budget of 1900 and each group
// joined with ",", against a plain join of the same names into one std::u16string (the least any
// packing must do: touch every unit once).
#include "Stats/StatNameGroups.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
std::vector<std::u16string> NameTexts()
{
	std::vector<std::u16string> Out;
	for (int Index = 0; Index < 1000; ++Index)
	{
		std::u16string Name = u"stat_";
		for (char Digit : std::to_string(Index))
		{
			Name += static_cast<char16_t>(Digit);
		}
		Name.append(static_cast<size_t>(Index % 24), u'x');
		Out.push_back(std::move(Name));
	}
	return Out;
}

TArray<FString> Names()
{
	TArray<FString> Out;
	for (const std::u16string& Text : NameTexts())
	{
		Out.Add(FString(Text.c_str()));
	}
	return Out;
}

void BM_GroupStatNames(benchmark::State& State)
{
	const TArray<FString> Input = Names();
	for (auto _ : State)
	{
		TArray<FString> Groups = GroupStatNames(Input, 1900);
		benchmark::DoNotOptimize(Groups.GetData());
	}
	State.SetItemsProcessed(State.iterations() * Input.Num());
}
BENCHMARK(BM_GroupStatNames);

// Anchor: one join, no budget.
void BM_PlainJoin(benchmark::State& State)
{
	const std::vector<std::u16string> Input = NameTexts();
	for (auto _ : State)
	{
		std::u16string Joined;
		for (size_t Index = 0; Index < Input.size(); ++Index)
		{
			if (Index)
			{
				Joined += u',';
			}
			Joined += Input[Index];
		}
		benchmark::DoNotOptimize(Joined.data());
	}
	State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Input.size()));
}
BENCHMARK(BM_PlainJoin);
} // namespace
