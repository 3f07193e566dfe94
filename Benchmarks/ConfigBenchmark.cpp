// Configuration parsing and typed reads against a minimal anchor measured in the same run: the same
// 64 KiB ini text parsed into std::unordered_map<std::u16string, ...> (sections to keys to value
// lists, split on line breaks and "=", trimmed, no dialect), and the same keys read back as text
// and as integers. The subject does the whole dialect (logical lines, quotes, comments, interned
// caseless keys, several values per key, path tokens).
#include "BenchRatioReporter.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/IniFile.h"
#include "String/FString.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// The bound is in bytes while the text is UTF-16, so the builder compares its length with half of
// this: 32768 two-byte units make 64 KiB.
constexpr int32 TextBytes = 64 * 1024;
constexpr int32 KeysPerSection = 16;

using FAnchorSection = std::unordered_map<std::u16string, std::vector<std::u16string>>;
using FAnchorFile = std::unordered_map<std::u16string, FAnchorSection>;

// One read to perform, kept as plain UTF-16 so that both sides start from the same list; the
// anchors use it directly and FReadFixture converts it to FString.
struct FLookup
{
	std::u16string Section;
	std::u16string Key;
};

std::u16string Number(int32 Value)
{
	// std::to_string yields only ASCII digits and a sign, so widening char by char gives valid
	// UTF-16.
	const std::string Narrow = std::to_string(Value);
	return std::u16string(Narrow.begin(), Narrow.end());
}

// Sections of 16 keys: text values, numbers, a quoted value and a commented line in each.
const std::u16string& IniText()
{
	// Built on the first call and kept for the whole run, so the returned reference stays valid
	// and later calls cost no rebuilding.
	static const std::u16string Text = [] {
		std::u16string Result = u"[SDKConfig]\nBaseUrl=\"https://example.invalid/sdk\"\n";
		// The size is tested only between sections, so the last one is completed and the text ends
		// slightly over the target. This gives about 130 sections, more than the 80 that Lookups
		// draws from.
		for (int32 Section = 0; Result.size() < static_cast<size_t>(TextBytes / 2); ++Section)
		{
			Result += u"[Section" + Number(Section) + u"]\n; settings of one service\n";
			for (int32 Key = 0; Key < KeysPerSection; ++Key)
			{
				Result += u"Key" + Number(Key) + u"=";
				// Keys 0, 4, 8 and 12 get quoted text; the others get a number unique to their
				// place, so Section2 holds Key5=205.
				Result += (Key % 4 == 0) ? u"\"quoted text " + Number(Key) + u"\"" : Number(Section * 100 + Key);
				Result += u"\n";
			}
		}
		return Result;
	}();
	return Text;
}

std::vector<FLookup> Lookups()
{
	std::vector<FLookup> Result;
	for (int32 Index = 0; Index < 1024; ++Index)
	{
		// Keys whose values are numbers (every fourth key holds quoted text).
		int32 Key = 1 + Index % (KeysPerSection - 1);
		// Key runs from 1 to 15, and 4, 8 and 12 move up to 5, 9 and 13, which are therefore read
		// twice as often. 15 is not a multiple of four, so the result never leaves the section.
		Key += Key % 4 == 0 ? 1 : 0;
		// 7 and 80 share no factor, so 80 consecutive lookups visit 80 different sections instead
		// of walking them in text order.
		Result.push_back({u"Section" + Number((Index * 7) % 80), u"Key" + Number(Key)});
	}
	return Result;
}

void TrimInPlace(std::u16string& Text)
{
	const size_t First = Text.find_first_not_of(u" \t");
	if (First == std::u16string::npos)
	{
		Text.clear();
		return;
	}
	// A non-blank character exists here, so the second search cannot fail. For "  a b " First is 2
	// and the last is 4, giving a length of 3.
	Text = Text.substr(First, Text.find_last_not_of(u" \t") - First + 1);
}

FAnchorFile AnchorParse(const std::u16string& Text)
{
	FAnchorFile File;
	FAnchorSection* Current = nullptr;
	size_t Start = 0;
	while (Start < Text.size())
	{
		size_t End = Text.find(u'\n', Start);
		if (End == std::u16string::npos)
		{
			End = Text.size();
		}
		std::u16string Line = Text.substr(Start, End - Start);
		// After a last line without a line break this steps past the size, which ends the loop.
		Start = End + 1;
		if (Line.empty() || Line[0] == u';')
		{
			continue;
		}
		if (Line.front() == u'[' && Line.back() == u']')
		{
			// Pointers to unordered_map elements survive rehashing, so Current stays usable as
			// sections are added. A repeated header continues the existing section.
			Current = &File[Line.substr(1, Line.size() - 2)];
			continue;
		}
		const size_t Equals = Line.find(u'=');
		// Entries ahead of the first header have no section to go to and are dropped, as are lines
		// without "=".
		if (!Current || Equals == std::u16string::npos)
		{
			continue;
		}
		std::u16string Key = Line.substr(0, Equals);
		// Only the first "=" splits the line, so later ones stay in the value, and so do quotes.
		std::u16string Value = Line.substr(Equals + 1);
		TrimInPlace(Key);
		TrimInPlace(Value);
		(*Current)[Key].push_back(Value);
	}
	return File;
}

void BM_ParseIniText(benchmark::State& State)
{
	// Converted ahead of the loop so that only parsing is timed.
	const FString Text(IniText().c_str());
	for (auto _ : State)
	{
		// A new object per iteration makes each parse start empty; its destruction is timed too,
		// as the map's is in the anchor.
		FIniFile File;
		File.ProcessInputText(Text);
		benchmark::DoNotOptimize(File.Sections.Num());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(IniText().size() * sizeof(TCHAR)));
}
BENCHMARK(BM_ParseIniText);

void BM_ParseIniText_AnchorUnorderedMap(benchmark::State& State)
{
	for (auto _ : State)
	{
		FAnchorFile File = AnchorParse(IniText());
		benchmark::DoNotOptimize(File.size());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(IniText().size() * sizeof(TCHAR)));
}
BENCHMARK(BM_ParseIniText_AnchorUnorderedMap);

// The config cache as the library reads it: GConfig with the text as its SDK ini.
struct FReadFixture
{
	FReadFixture()
	{
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		InitializeConfigCache(FString(IniText().c_str()));
		for (const FLookup& Lookup : Lookups())
		{
			Sections.push_back(FString(Lookup.Section.c_str()));
			Keys.push_back(FString(Lookup.Key.c_str()));
		}
	}
	~FReadFixture() { ShutdownConfigCache(); }

	std::vector<FString> Sections;
	std::vector<FString> Keys;
};

void BM_ReadIntegers(benchmark::State& State)
{
	FReadFixture Fixture;
	for (auto _ : State)
	{
		int64_t Sum = 0;
		for (size_t Index = 0; Index < Fixture.Keys.size(); ++Index)
		{
			// Starting from zero keeps the previous key's number out of the sum should a read
			// leave Value untouched.
			int32 Value = 0;
			GConfig->GetInt(*Fixture.Sections[Index], *Fixture.Keys[Index], Value);
			Sum += Value;
		}
		benchmark::DoNotOptimize(Sum);
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Fixture.Keys.size()));
}
BENCHMARK(BM_ReadIntegers);

void BM_ReadIntegers_AnchorUnorderedMap(benchmark::State& State)
{
	const FAnchorFile File = AnchorParse(IniText());
	const std::vector<FLookup> Reads = Lookups();
	for (auto _ : State)
	{
		int64_t Sum = 0;
		for (const FLookup& Lookup : Reads)
		{
			const auto Section = File.find(Lookup.Section);
			if (Section == File.end())
			{
				continue;
			}
			const auto Values = Section->second.find(Lookup.Key);
			if (Values != Section->second.end() && !Values->second.empty())
			{
				// A repeated key collects its values in order, so the last one in the text wins.
				const std::u16string& Text = Values->second.back();
				// std::stol takes no UTF-16 text, hence the narrowing copy. It throws on text that
				// does not start with a number, so Lookups must keep avoiding the quoted keys.
				Sum += std::stol(std::string(Text.begin(), Text.end()));
			}
		}
		benchmark::DoNotOptimize(Sum);
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Reads.size()));
}
BENCHMARK(BM_ReadIntegers_AnchorUnorderedMap);

void BM_ReadStrings(benchmark::State& State)
{
	FReadFixture Fixture;
	FString Value;
	for (auto _ : State)
	{
		int64_t Length = 0;
		for (size_t Index = 0; Index < Fixture.Keys.size(); ++Index)
		{
			GConfig->GetString(*Fixture.Sections[Index], *Fixture.Keys[Index], Value, GSdkIniName);
			Length += Value.Len();
		}
		benchmark::DoNotOptimize(Length);
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Fixture.Keys.size()));
}
BENCHMARK(BM_ReadStrings);

void BM_ReadStrings_AnchorUnorderedMap(benchmark::State& State)
{
	const FAnchorFile File = AnchorParse(IniText());
	const std::vector<FLookup> Reads = Lookups();
	// Declared outside the loop so that each assignment can reuse the string's storage, as the
	// subject's Value does.
	std::u16string Value;
	for (auto _ : State)
	{
		int64_t Length = 0;
		for (const FLookup& Lookup : Reads)
		{
			const auto Section = File.find(Lookup.Section);
			if (Section == File.end())
			{
				continue;
			}
			const auto Values = Section->second.find(Lookup.Key);
			if (Values != Section->second.end() && !Values->second.empty())
			{
				Value = Values->second.back();
				Length += static_cast<int64_t>(Value.size());
			}
		}
		benchmark::DoNotOptimize(Length);
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Reads.size()));
}
BENCHMARK(BM_ReadStrings_AnchorUnorderedMap);
} // namespace

int main(int argc, char** argv)
{
	// Each pair holds a subject and then its anchor, by registered name; renaming a benchmark
	// function means changing its text here as well.
	return RunBenchmarksWithRatios(argc, argv,
		{
			{"BM_ParseIniText", "BM_ParseIniText_AnchorUnorderedMap"},
			{"BM_ReadIntegers", "BM_ReadIntegers_AnchorUnorderedMap"},
			{"BM_ReadStrings", "BM_ReadStrings_AnchorUnorderedMap"},
		});
}
