// A session search's answer made into what the application reads, against RapidJSON in the same
// run: a FilterSessions body of 1,000 sessions (each with eight typed attributes, "address" among
// them) read into the response records, the sessions of the platform's deployment kept, each made
// into session details (attribute names split at their type suffix, "address" taken as the host
// address), and every one copied out as a details handle and released; against RapidJSON's
// DOM parse (Document::Parse) of the same bytes. Both report MB/s of the UTF-8 text: the ratio is
// the figure to watch.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Sessions/SessionDetails.h"
#include "Sessions/SessionSearch.h"
#include "Sessions/SessionsClient.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
constexpr const char* SearchDeployment = "0b5f3e7c2d9a4f6e8c1b7a3d5e9f2c4a";

std::string FoundSession(int Index)
{
	const std::string N = std::to_string(Index);
	std::string Players;
	for (int Player = 0; Player < 4; ++Player)
	{
		Players += std::string(Player ? "," : "") + "\"0002c3f5a1b84e7d9f6c" + N + "a" + std::to_string(Player) + "\"";
	}
	return std::string("{\"deployment\":\"") + SearchDeployment + "\",\"id\":\"session-" + N
		+ "-4f6e8c1b7a3d5e9f2c4a\",\"bucket\":\"GameMode:Ranked:Region:EU-West\",\"settings\":{\"maxPublicPlayers\":8,"
		  "\"allowInvites\":true,\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,"
		  "\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,\"checkSanctions\":true,\"allowMigration\":false,"
		  "\"rejoinAfterKick\":\"DEFAULT\"},\"totalPlayers\":4,\"openPublicPlayers\":4,\"publicPlayers\":["
		+ Players + "],\"started\":false,\"lastUpdated\":\"2026-12-13T10:20:30.456Z\",\"attributes\":{\"MAPNAME_s\":\"harbour_night_" + N
		+ "\",\"SKILLLEVEL_l\":" + std::to_string(1000 + Index)
		+ ",\"RATIO_d\":0.625,\"RANKED_b\":true,\"REGION_s\":\"eu-west-1\",\"BUILD_s\":\"1.24.7-release+4512\","
		  "\"MODE_s\":\"capture_the_flag\",\"ADDRESS_s\":\"10.0.3."
		+ std::to_string(Index % 250) + ":7777\"}}";
}

const std::string& SearchAnswer()
{
	static const std::string Text = [] {
		std::string Out = "{\"sessions\":[";
		for (int Index = 0; Index < 1000; ++Index)
		{
			Out += (Index ? "," : "") + FoundSession(Index);
		}
		return Out + "],\"count\":1000}";
	}();
	return Text;
}

void BM_Anchor_RapidJsonDom_SearchAnswer(benchmark::State& State)
{
	const std::string& Text = SearchAnswer();
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

// A search keeps at most the maximum it was asked for (200), so the 1,000 sessions go through
// what the search does with each kept one: made into session details, then copied out as a
// details handle (which shares the result's details) and released.
void BM_SearchAnswer_IntoDetailsHandles(benchmark::State& State)
{
	const std::string& Text = SearchAnswer();
	const FString Deployment(u"0b5f3e7c2d9a4f6e8c1b7a3d5e9f2c4a");
	for (auto _ : State)
	{
		FSessionFilterResponse Response;
		if (!FSessionFilterResponse::FromJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Response))
		{
			State.SkipWithError("the answer did not read");
			return;
		}
		DropSessionsOfOtherDeployments(Response.sessions, Deployment);
		TArray<TStrongPtr<FSessionDetails>> Results;
		for (const FSessionModel& Session : Response.sessions)
		{
			Results.Add(MakeSessionDetailsFromModel(Session));
		}
		for (const TStrongPtr<FSessionDetails>& Details : Results)
		{
			QNV_HSessionDetails Handle = MakeSessionDetailsHandle(Details);
			benchmark::DoNotOptimize(Handle);
			ReleaseSessionDetailsHandle(Handle);
		}
		if (Results.Num() != 1000)
		{
			State.SkipWithError("not every session was kept");
			return;
		}
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
} // namespace

BENCHMARK(BM_Anchor_RapidJsonDom_SearchAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAnswer_IntoDetailsHandles)->Unit(benchmark::kMillisecond);
