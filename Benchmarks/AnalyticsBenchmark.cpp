// The analytics hot paths against anchors measured in the same run:
// - FEtEventCache::AddToCache of events with the 11 session defaults and 8 attributes of their own,
//   closing the document (the date-offset patching) every 64 events, against
//   rapidjson::Writer<StringBuffer> writing the same objects into a buffer reset as often;
// - FEventAttribute's text of a double and of an int64 against std::to_chars of the same values
//   into a stack buffer.
#include "Analytics/EventAttribute.h"
#include "BenchRatioReporter.h"
#include "EtEventCache.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Two pairs of benchmarks do matching work on the same values, one through the analytics classes
// and one through a plain library. In the first pair events collect in a document that is closed
// and restarted after a fixed number of them, so the cost of closing is spread over the events. In
// the second pair a double and an integer are turned into text, with values that change in every
// round. The main function hands both pairs to the ratio reporter.
constexpr int32 EventsPerDocument = 64;

TArray<FEventAttribute> Defaults()
{
	TArray<FEventAttribute> Out;
	const char16_t* Names[] = {u"UserAgent", u"ProductName", u"ProductVersion", u"CallingLanguage", u"ProductId", u"SandboxId",
		u"DeploymentId", u"OSName", u"OSVer", u"SDKVer", u"IntegratedPlatform"};
	for (const char16_t* Name : Names)
	{
		Out.Add(FEventAttribute(FString(Name), u"a typical value of some length"));
	}
	return Out;
}

// Two texts, five unsigned counts and one float. BM_RapidJsonWriter writes the same names and
// values by hand, so a change here must be made there as well.
TArray<FEventAttribute> Own()
{
	TArray<FEventAttribute> Out;
	Out.Add(FEventAttribute(FString(u"ComponentName"), u"LobbyClient"));
	Out.Add(FEventAttribute(FString(u"ApiName"), u"QNV_Lobby_JoinLobby"));
	Out.Add(FEventAttribute(FString(u"SuccessCount"), 12u));
	Out.Add(FEventAttribute(FString(u"FailureCount"), 0u));
	Out.Add(FEventAttribute(FString(u"InvalidUsageCount"), 1u));
	Out.Add(FEventAttribute(FString(u"ThrottledCount"), 0u));
	Out.Add(FEventAttribute(FString(u"DurationSeconds"), 60.25f));
	Out.Add(FEventAttribute(FString(u"RetryCount"), 2u));
	return Out;
}

void BM_EventCacheAdd(benchmark::State& State)
{
	FEtEventCache Cache(1 << 30, 1 << 16);
	int64 Ticks = 0;
	// A counter stands in for the clock: each call returns 10000 more than the last, so time moves
	// on without the cost of a system call.
	Cache.SetClock(TCallable<int64()>([&Ticks] { return Ticks += 10000; }));
	Cache.SetDefaultEventAttributes(Defaults());
	const TArray<FEventAttribute> Attributes = Own();
	int32 Count = 0;
	for (auto _ : State)
	{
		Cache.AddToCache(FString(u"UsageMetric"), Attributes);
		// Only full documents are flushed; events left over when the loop ends are never closed.
		if (++Count == EventsPerDocument)
		{
			Count = 0;
			benchmark::DoNotOptimize(Cache.FlushCache());
		}
	}
}

void BM_RapidJsonWriter(benchmark::State& State)
{
	std::vector<std::pair<std::string, std::string>> DefaultTexts;
	for (const FEventAttribute& Attribute : Defaults())
	{
		// Each key is a run of 'n' as long as the real name, so "UserAgent" becomes nine of them.
		// The byte count stays equal without converting UTF-16. Keys of equal length repeat within
		// an object, which the Writer does not check.
		DefaultTexts.emplace_back(std::string(Attribute.Name.Len(), 'n'), "a typical value of some length");
	}
	const std::vector<std::pair<std::string, std::string>> Strings = {{"ComponentName", "LobbyClient"}, {"ApiName", "QNV_Lobby_JoinLobby"}};
	rapidjson::StringBuffer Buffer;
	rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
	int32 Count = 0;
	// Clear empties the buffer but keeps its memory, and Reset lets the Writer begin a new root
	// after a finished one. The object and array stay open for the events, so this must run before
	// the first event and after each closed document.
	const auto Begin = [&] {
		Buffer.Clear();
		Writer.Reset(Buffer);
		Writer.StartObject();
		Writer.Key("Events");
		Writer.StartArray();
	};
	Begin();
	for (auto _ : State)
	{
		Writer.StartObject();
		Writer.Key("EventName");
		Writer.String("UsageMetric");
		Writer.Key("DateOffset");
		// A constant text: the anchor does none of the date-offset patching.
		Writer.String("+00:00:00.000");
		for (const auto& Pair : DefaultTexts)
		{
			Writer.Key(Pair.first.c_str());
			Writer.String(Pair.second.c_str());
		}
		for (const auto& Pair : Strings)
		{
			Writer.Key(Pair.first.c_str());
			Writer.String(Pair.second.c_str());
		}
		Writer.Key("SuccessCount");
		Writer.Uint(12);
		Writer.Key("FailureCount");
		Writer.Uint(0);
		Writer.Key("InvalidUsageCount");
		Writer.Uint(1);
		Writer.Key("ThrottledCount");
		Writer.Uint(0);
		Writer.Key("DurationSeconds");
		Writer.Double(60.25);
		Writer.Key("RetryCount");
		Writer.Uint(2);
		Writer.EndObject();
		if (++Count == EventsPerDocument)
		{
			Count = 0;
			// These close the array and the object that Begin left open; the text is complete only
			// after both.
			Writer.EndArray();
			Writer.EndObject();
			benchmark::DoNotOptimize(Buffer.GetString());
			Begin();
		}
	}
}

void BM_AttributeNumberText(benchmark::State& State)
{
	double Value = 60.25;
	int64 Count = 1234567890123LL;
	for (auto _ : State)
	{
		const FEventAttribute Double(FString(u"d"), Value);
		const FEventAttribute Integer(FString(u"i"), Count);
		benchmark::DoNotOptimize(Double.Value.Len() + Integer.Value.Len());
		// Changing the values keeps the compiler from computing the text once.
		// BM_ToCharsNumberText uses the same start values and steps.
		Value += 0.5;
		++Count;
	}
}

void BM_ToCharsNumberText(benchmark::State& State)
{
	double Value = 60.25;
	int64 Count = 1234567890123LL;
	for (auto _ : State)
	{
		char Buffer[64];
		// Six fixed decimals turn 60.25 into "60.250000", 9 characters; the first integer has 13
		// digits, so the first round's sum is 22.
		const auto Double = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::fixed, 6);
		char Second[32];
		const auto Integer = std::to_chars(Second, Second + sizeof(Second), Count);
		benchmark::DoNotOptimize((Double.ptr - Buffer) + (Integer.ptr - Second));
		Value += 0.5;
		++Count;
	}
}
} // namespace

BENCHMARK(BM_EventCacheAdd);
BENCHMARK(BM_RapidJsonWriter);
BENCHMARK(BM_AttributeNumberText);
BENCHMARK(BM_ToCharsNumberText);

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_EventCacheAdd", "BM_RapidJsonWriter"}, {"BM_AttributeNumberText", "BM_ToCharsNumberText"}});
}
