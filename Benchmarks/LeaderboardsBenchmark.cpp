// Leaderboards: a ranks answer of 1,000 players read into the record cache (parse, model read,
// records with their rank and score) against RapidJSON's DOM parse of the same bytes; and one full
// user-score chunk (100 users, 25 stats) merged into the score cache and sorted per stat against
// std::sort of the same entries.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Json/JsonVariant.h"
#include "Leaderboards/LeaderboardsClient.h"
#include "Misc/AccountIdRegistry.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Creates the registry only when there is none, so a benchmark can call this at its start
// whichever one runs first.
void EnsureRegistry()
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
}

// Gives ids of one width: 4 + 24 characters and the four digits of 1000 + Index make 32, so Index
// 7 ends in "1007". Past Index 8999 the number takes a fifth digit and the id grows to 33.
std::string PlayerId(int Index)
{
	return "0002" + std::string(24, 'a') + std::to_string(1000 + Index);
}

const std::string& RanksJson()
{
	static const std::string Text = [] {
		std::string Json = R"({"spec":{"name":"weekly","rankBy":{"stat":"score","aggregation":"MAX"},)"
						   R"("start":"2026-01-01T00:00:00.000Z","end":"2026-01-08T00:00:00.000Z"},"players":[)";
		// Scores fall by 7 per player, from 100000.5 for Index 0 to 93007.5 for Index 999, so the
		// players are listed best first and no two share a score.
		for (int Index = 0; Index < 1000; ++Index)
		{
			Json += (Index ? "," : "") + std::string(R"({"playerId":")") + PlayerId(Index) + R"(","value":)" + std::to_string(100000 - Index * 7)
				+ ".5}";
		}
		return Json + "]}";
	}();
	return Text;
}

const int UsersPerChunk = 100;
const int StatsPerChunk = 25;

// Built on the first call and kept, so later calls only return the reference. The names and counts
// here must agree with ChunkQuery, and the two formulas with the anchor's entries.
const std::string& ChunkJson()
{
	static const std::string Text = [] {
		std::string Json = R"({"stats":{)";
		for (int User = 0; User < UsersPerChunk; ++User)
		{
			Json += (User ? "," : "") + std::string("\"") + PlayerId(User) + "\":[";
			for (int Stat = 0; Stat < StatsPerChunk; ++Stat)
			{
				// The remainder of 9 plus 1 keeps the day to one digit, which the fixed "0" before
				// it needs. User 1 and stat 3 give day 2 and the value (7919 + 314187) % 100003 =
				// 22097.
				Json += (Stat ? "," : "") + std::string(R"({"statName":"stat-)") + std::to_string(Stat)
					+ R"(","startDate":"2026-01-01T00:00:00.000Z","endDate":"2026-01-0)" + std::to_string(1 + (User * 7 + Stat) % 9)
					+ R"(T00:00:00.000Z","value":)" + std::to_string((User * 7919 + Stat * 104729) % 100003) + "}";
			}
			Json += "]";
		}
		return Json + "}}";
	}();
	return Text;
}

FLeaderboardUserScoresQuery ChunkQuery()
{
	FLeaderboardUserScoresQuery Query;
	for (int Stat = 0; Stat < StatsPerChunk; ++Stat)
	{
		// Names and aggregations are parallel arrays: entry i of one belongs to entry i of the
		// other. The aggregation cycles through 0 to 3, so stat-6 gets 2.
		Query.StatNames.Add(FString::Printf(u"stat-%d", Stat));
		Query.Aggregations.Add(static_cast<uint8>(Stat % 4));
	}
	return Query;
}
} // namespace

static void BM_RanksAnswerIntoRecords(benchmark::State& State)
{
	EnsureRegistry();
	// One client serves all iterations, so from the second one on the answer is cached over the
	// records of the one before. The parsed tree and the model are made anew each time.
	FLeaderboardsClient Client;
	for (auto _ : State)
	{
		FJsonVariant Root;
		Leaderboards::Schema::FLeaderboardState Answer;
		ParseJsonUtf8(RanksJson().data(), static_cast<int32>(RanksJson().size()), Root);
		Leaderboards::Schema::FromJson(Root, Answer);
		Client.CacheLeaderboardState(Answer);
		benchmark::DoNotOptimize(Client.GetRecords().Num());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(RanksJson().size()));
}
BENCHMARK(BM_RanksAnswerIntoRecords);

// The anchor: RapidJSON's DOM parse of the same bytes.
static void BM_RanksRapidJsonParse(benchmark::State& State)
{
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(RanksJson().data(), RanksJson().size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(RanksJson().size()));
}
BENCHMARK(BM_RanksRapidJsonParse);

static void BM_MergeAndSortChunk(benchmark::State& State)
{
	EnsureRegistry();
	FJsonVariant Root;
	StatsAchievements::Schema::FBulkPlayerStatsResponse Answer;
	// Parsing and reading the model stay outside the loop, so only the merge into an empty cache
	// is timed.
	ParseJsonUtf8(ChunkJson().data(), static_cast<int32>(ChunkJson().size()), Root);
	StatsAchievements::Schema::FromJson(Root, Answer);
	const FLeaderboardUserScoresQuery Query = ChunkQuery();
	for (auto _ : State)
	{
		FLeaderboardUserScoreCache Cache;
		MergeUserScores(Cache, Answer, Query);
		benchmark::DoNotOptimize(Cache.Num());
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * UsersPerChunk * StatsPerChunk);
}
BENCHMARK(BM_MergeAndSortChunk);

// The anchor: the same entries, already grouped per stat, copied and sorted with std::sort.
static void BM_StdSortOfTheChunksEntries(benchmark::State& State)
{
	struct FEntry
	{
		int UserIndex;
		int Score;
		// Holds just the day offset, 0 to 8, not a date. The sort does not look at it.
		long long Time;
	};
	std::vector<std::vector<FEntry>> PerStat(StatsPerChunk);
	for (int User = 0; User < UsersPerChunk; ++User)
	{
		for (int Stat = 0; Stat < StatsPerChunk; ++Stat)
		{
			PerStat[Stat].push_back(FEntry{User, (User * 7919 + Stat * 104729) % 100003, (User * 7 + Stat) % 9});
		}
	}
	for (auto _ : State)
	{
		// The copy is part of the timed work: sorting PerStat itself would give every later
		// iteration input that is already in order.
		std::vector<std::vector<FEntry>> Sorted = PerStat;
		for (std::vector<FEntry>& Entries : Sorted)
		{
			std::sort(Entries.begin(), Entries.end(), [](const FEntry& A, const FEntry& B) { return A.Score > B.Score; });
		}
		benchmark::DoNotOptimize(Sorted.data());
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * UsersPerChunk * StatsPerChunk);
}
BENCHMARK(BM_StdSortOfTheChunksEntries);
