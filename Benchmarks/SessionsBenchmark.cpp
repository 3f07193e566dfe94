// The session records of the service "Sessions" against RapidJSON in the same run:
// - reading a FilterSessions body of 1,000 sessions (about 1 MB) into FSessionFilterResponse,
//   against RapidJSON's DOM parse (Document::Parse) of the same bytes;
// - writing the same 1,000 sessions with FSessionModel::ToJsonString, against rapidjson::Writer
//   writing the parsed DOM of each session (the same members, in the same order) into a
//   StringBuffer.
// Both report MB/s of the UTF-8 text: the ratio is the figure to watch.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/SessionsModels.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// Times reading and writing of session records beside RapidJSON on identical input. SessionJson
// makes one session's text and FilterJson joins 1,000 of them into a body kept for the whole run.
// The two read benchmarks parse that body afresh on every pass, while the two write benchmarks
// parse it once before their loops and then time only the writing. Reads count the bytes of the
// whole body, writes those of the sessions alone, as WrittenBytes adds them up.
std::string SessionJson(int Index)
{
	const std::string N = std::to_string(Index);
	std::string Players;
	for (int Player = 0; Player < 4; ++Player)
	{
		// The session and player numbers end each id, so session 7's player 2 ends in "7a2"; the
		// owner written below is the session's player 0.
		Players += std::string(Player ? "," : "") + "\"0002c3f5a1b84e7d9f6c" + N + "a" + std::to_string(Player) + "\"";
	}
	return "{\"deployment\":\"0b5f3e7c2d9a4f6e8c1b7a3d5e9f2c4a\",\"id\":\"session-" + N
		+ "-4f6e8c1b7a3d5e9f2c4a\",\"bucket\":\"GameMode:Ranked:Region:EU-West\",\"settings\":{\"maxPublicPlayers\":8,"
		  "\"allowInvites\":true,\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,"
		  "\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,\"checkSanctions\":true,\"allowMigration\":false,"
		  "\"rejoinAfterKick\":\"DEFAULT\",\"platforms\":{\"allowType\":\"PLATFORMS\",\"allowedPlatforms\":[\"LNX\",\"WIN\"]}},"
		  "\"totalPlayers\":4,\"openPublicPlayers\":4,\"publicPlayers\":["
		+ Players
		+ "],\"started\":false,\"lastUpdated\":\"2026-12-13T10:20:30.456Z\",\"attributes\":{\"MAPNAME_s\":\"harbour_night_" + N
		+ "\",\"SKILLLEVEL_l\":" + std::to_string(1000 + Index)
		+ ",\"RATIO_d\":0.625,\"RANKED_b\":true,\"REGION_s\":\"eu-west-1\",\"BUILD_s\":\"1.24.7-release+4512\","
		  "\"MODE_s\":\"capture_the_flag\",\"HOSTNAME_s\":\"Player One's lobby\"},\"owner\":\"0002c3f5a1b84e7d9f6c"
		+ N + "a0\"}";
}

const std::string& FilterJson()
{
	static const std::string Text = [] {
		std::string Out = "{\"sessions\":[";
		for (int Index = 0; Index < 1000; ++Index)
		{
			// The comma goes before every session but the first, which keeps the array free of a
			// trailing one.
			Out += (Index ? "," : "") + SessionJson(Index);
		}
		return Out + "],\"count\":1000}";
	}();
	return Text;
}

void BM_Anchor_RapidJsonDom_FilterSessions(benchmark::State& State)
{
	const std::string& Text = FilterJson();
	for (auto _ : State)
	{
		// A new document on each pass puts its allocation and release into the timing, as the new
		// response does for the subject. Parse leaves the source text unchanged, so it can be read
		// again.
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

void BM_FilterSessions_Read1000(benchmark::State& State)
{
	const std::string& Text = FilterJson();
	for (auto _ : State)
	{
		FSessionFilterResponse Response;
		benchmark::DoNotOptimize(FSessionFilterResponse::FromJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Response));
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

// The UTF-8 length of the 1,000 written sessions, the same for both writers.
int64_t WrittenBytes()
{
	int64_t Bytes = 0;
	for (int Index = 0; Index < 1000; ++Index)
	{
		// Counts the source text in place of the output, which works because SessionJson puts no
		// white space between tokens. The body's wrapper and the commas between sessions are left
		// out, since neither writer produces them.
		Bytes += static_cast<int64_t>(SessionJson(Index).size());
	}
	return Bytes;
}

void BM_Anchor_RapidJsonWriter_Sessions(benchmark::State& State)
{
	rapidjson::Document Document;
	Document.Parse(FilterJson().data(), FilterJson().size());
	// Relies on FilterJson writing "sessions" as an array; with RAPIDJSON_ASSERT defined away, a
	// missing member would not be reported here. The reference stays valid as long as Document
	// lives.
	const rapidjson::Value& Sessions = Document["sessions"];
	for (auto _ : State)
	{
		for (const rapidjson::Value& Session : Sessions.GetArray())
		{
			// Each session gets its own buffer, matching the new FString per session in the
			// subject, so both sides pay for growing their output from empty.
			rapidjson::StringBuffer Buffer;
			rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
			Session.Accept(Writer);
			benchmark::DoNotOptimize(Buffer.GetString());
		}
	}
	// Called after the loop has ended, so building the 1,000 texts again is not timed.
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * WrittenBytes());
}

void BM_SessionModel_ToJsonString(benchmark::State& State)
{
	FSessionFilterResponse Response;
	// A failed read ends the benchmark with an error, so that it does not report a speed for
	// writing too few sessions.
	if (!FSessionFilterResponse::FromJsonUtf8(FilterJson().data(), static_cast<int32>(FilterJson().size()), Response))
	{
		State.SkipWithError("the sessions did not read");
		return;
	}
	for (auto _ : State)
	{
		for (const FSessionModel& Session : Response.sessions)
		{
			FString Text;
			FSessionModel::ToJsonString(Text, Session);
			benchmark::DoNotOptimize(*Text);
		}
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * WrittenBytes());
}

// One pass covers 1,000 sessions, so a time in milliseconds is also the microseconds spent on each
// session.
BENCHMARK(BM_Anchor_RapidJsonDom_FilterSessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSessions_Read1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_RapidJsonWriter_Sessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionModel_ToJsonString)->Unit(benchmark::kMillisecond);
} // namespace
