// The sanitizer's lookup of a cached text (CityHash64 of its units, the hash map's find and the
// comparison with the text the entry was made for) against the standard library's: std::hash of a
// std::u16string_view and std::unordered_map::find over the same texts. Texts of 16 and 64 units;
// 1,000 cached texts, each looked up in turn.
#include "BenchRatioReporter.h"
#include "Hash/CityHash.h"
#include "Sanitizer/GenericPlatformSanitizer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 TextCount = 1000;

std::vector<std::u16string> MakeTexts(int32 Units)
{
	std::vector<std::u16string> Texts;
	for (int32 Index = 0; Index < TextCount; ++Index)
	{
		std::u16string Text(static_cast<size_t>(Units), u'a');
		for (int32 At = 0; At < Units; ++At)
		{
			Text[static_cast<size_t>(At)] = static_cast<char16_t>(u'A' + (Index * 7 + At * 13) % 58);
		}
		Text[0] = static_cast<char16_t>(0x100 + Index);
		Texts.push_back(Text);
	}
	return Texts;
}

void BM_Sanitizer_FindCachedText(benchmark::State& State)
{
	const std::vector<std::u16string> Source = MakeTexts(static_cast<int32>(State.range(0)));
	const TStrongPtr<FGenericPlatformSanitizer> Sanitizer = FGenericPlatformSanitizer::Create(TStrongPtr<IPlatformInterface>(), FSanitizerSettings());
	TArray<FSanitizeMetadata> Metadata;
	TArray<FString> Texts;
	TArray<FSanitizedText> Answers;
	for (const std::u16string& Text : Source)
	{
		const FString Made(Text.data(), static_cast<int32>(Text.size()));
		const FSanitizeMetadata Entry{CityHash64(Text.data(), Text.size() * sizeof(char16_t)), Made.Len()};
		Metadata.Add(Entry);
		Texts.Add(Made);
		Answers.Add(FSanitizedText{Entry.Hash, Made});
	}
	Sanitizer->OnSanitizeComplete(Metadata, Texts, QNV_Success, Answers);
	int32 Index = 0;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Sanitizer->FindSanitized(Texts[Index]));
		Index = Index + 1 == TextCount ? 0 : Index + 1;
	}
}

void BM_Anchor_StdUnorderedMapFind(benchmark::State& State)
{
	const std::vector<std::u16string> Source = MakeTexts(static_cast<int32>(State.range(0)));
	std::unordered_map<std::u16string_view, std::u16string> Map;
	for (const std::u16string& Text : Source)
	{
		Map.emplace(std::u16string_view(Text), Text);
	}
	int32 Index = 0;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Map.find(std::u16string_view(Source[static_cast<size_t>(Index)])));
		Index = Index + 1 == TextCount ? 0 : Index + 1;
	}
}

BENCHMARK(BM_Sanitizer_FindCachedText)->Arg(16)->Arg(64);
BENCHMARK(BM_Anchor_StdUnorderedMapFind)->Arg(16)->Arg(64);
} // namespace

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {{"BM_Sanitizer_FindCachedText/16", "BM_Anchor_StdUnorderedMapFind/16", ""},
		{"BM_Sanitizer_FindCachedText/64", "BM_Anchor_StdUnorderedMapFind/64", ""}};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
