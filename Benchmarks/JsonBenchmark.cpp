// JSON parsing and writing against the parser library underneath. Parsing into FJsonVariant builds
// the tree from the library's reader events in one pass (reading a checked copy of the UTF-8 in
// place where it fits the thread's kept block, else through the transcoding stream), so
// "ValueTree" over "RapidJsonDomUtf16" (the transcoding reader with the same flags, building the
// library's own UTF-16 document in its pooled allocator) is the cost of the tree;
// "RapidJsonDomUtf8" is the library's plain UTF-8 parse for reference. Writing compares FJsonWriter over the tree with the library's writer over its
// document, both to UTF-16.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "BenchRatioReporter.h"
#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// The anchor's pooled document takes its 64 KiB chunks from the C library, which gives freed memory
// back to the system by thresholds it moves as large blocks come and go: once nothing else held the
// heap (the value tree's small blocks come from pages of their own), every 1 MiB parse of the anchor
// got its chunks faulted in afresh and took about 7.5 ms instead of about 2 ms. Fixed thresholds
// keep each side's memory from one iteration to the next, so the rows compare the parsers.
const bool GSteadyHeap = mallopt(M_MMAP_THRESHOLD, 32 << 20) != 0 && mallopt(M_TRIM_THRESHOLD, 256 << 20) != 0;

using FUtf16 = rapidjson::UTF16<char16_t>;
using FUtf16Document = rapidjson::GenericDocument<FUtf16>;

// A backend-like body of at least Size bytes: an object holding an array of player records.
std::string MakeBody(size_t Size)
{
	std::string Body = "{\"total\":0,\"next\":null,\"items\":[";
	for (int Index = 0; Body.size() < Size; ++Index)
	{
		if (Index != 0)
		{
			Body += ',';
		}
		const std::string Number = std::to_string(Index);
		Body += "{\"id\":\"0a1b2c3d4e5f" + Number + "\",\"displayName\":\"Player \\u00e9 " + Number
			+ "\",\"score\":" + std::to_string(Index * 7919 % 100000) + ",\"ratio\":0." + std::to_string(Index % 97 + 1)
			+ ",\"online\":" + (Index % 2 ? "true" : "false") + ",\"tags\":[\"ranked\",\"eu\"],\"clan\":null}";
	}
	Body += "]}";
	return Body;
}

const std::string& BodyOfSize(int64_t Size)
{
	static const std::string Small = MakeBody(1024);
	static const std::string Medium = MakeBody(64 * 1024);
	static const std::string Large = MakeBody(1024 * 1024);
	return Size <= 1024 ? Small : Size <= 64 * 1024 ? Medium : Large;
}

bool ParseRapidJsonUtf16(const std::string& Body, FUtf16Document& Document)
{
	rapidjson::MemoryStream Bytes(Body.data(), Body.size());
	rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> Stream(Bytes);
	Document.ParseStream<rapidjson::kParseIterativeFlag, rapidjson::UTF8<>>(Stream);
	return !Document.HasParseError();
}

void ValueTreeParse(benchmark::State& State)
{
	const std::string& Body = BodyOfSize(State.range(0));
	for (auto _ : State)
	{
		FJsonVariant Value;
		if (!ParseJsonUtf8(Body.data(), static_cast<int32>(Body.size()), Value))
		{
			State.SkipWithError("parse failed");
		}
		benchmark::DoNotOptimize(Value);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Body.size()));
}

void RapidJsonDomUtf16Parse(benchmark::State& State)
{
	const std::string& Body = BodyOfSize(State.range(0));
	for (auto _ : State)
	{
		FUtf16Document Document;
		if (!ParseRapidJsonUtf16(Body, Document))
		{
			State.SkipWithError("parse failed");
		}
		benchmark::DoNotOptimize(Document);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Body.size()));
}

void RapidJsonDomUtf8Parse(benchmark::State& State)
{
	const std::string& Body = BodyOfSize(State.range(0));
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Body.data(), Body.size());
		if (Document.HasParseError())
		{
			State.SkipWithError("parse failed");
		}
		benchmark::DoNotOptimize(Document);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Body.size()));
}

void ValueTreeWrite(benchmark::State& State)
{
	const std::string& Body = BodyOfSize(State.range(0));
	FJsonVariant Value;
	ParseJsonUtf8(Body.data(), static_cast<int32>(Body.size()), Value);
	for (auto _ : State)
	{
		FString Text = FJsonVariant::ToJsonString(Value);
		benchmark::DoNotOptimize(Text);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Body.size()));
}

void RapidJsonWrite(benchmark::State& State)
{
	const std::string& Body = BodyOfSize(State.range(0));
	FUtf16Document Document;
	ParseRapidJsonUtf16(Body, Document);
	for (auto _ : State)
	{
		rapidjson::GenericStringBuffer<FUtf16> Buffer;
		rapidjson::Writer<rapidjson::GenericStringBuffer<FUtf16>, FUtf16, FUtf16> Writer(Buffer);
		Document.Accept(Writer);
		benchmark::DoNotOptimize(Buffer.GetString());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Body.size()));
}
} // namespace

BENCHMARK(ValueTreeParse)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(RapidJsonDomUtf16Parse)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(RapidJsonDomUtf8Parse)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(ValueTreeWrite)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(RapidJsonWrite)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs;
	for (const char* Size : {"1024", "65536", "1048576"})
	{
		Pairs.push_back({std::string("ValueTreeParse/") + Size, std::string("RapidJsonDomUtf16Parse/") + Size});
		Pairs.push_back({std::string("ValueTreeWrite/") + Size, std::string("RapidJsonWrite/") + Size});
	}
	return RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
}
