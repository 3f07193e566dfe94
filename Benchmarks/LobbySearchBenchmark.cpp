// A FilterLobbies answer of 200 lobbies (about 195 kB, the most one search asks for) turned into
// search results as the lobby search does it: the answer read into its model, the deployment
// check keeping every lobby but one of another deployment, and a snapshot record made of each;
// against RapidJSON's own DOM parse of the same bytes, the anchor of every JSON read here.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendOperation.h"
#include "Backend/LobbyOperations.h"
#include "Lobby/LobbyDetails.h"
#include "LobbyLookupTasks.h"
#include "Misc/AccountIdRegistry.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// Snapshot records register their members' product-user ids; never torn down here.
const bool GRegistry = FAccountIdRegistry::Get() || FAccountIdRegistry::Create();

constexpr int SearchLobbyCount = 200;
const char* const SearchDeploymentId = "0123456789abcdef0123456789abcdef";

std::string SearchAnswerJson()
{
	std::string Text = "{\"sessions\":[";
	for (int Index = 0; Index < SearchLobbyCount; ++Index)
	{
		const std::string N = std::to_string(Index);
		const std::string Deployment = Index == 100 ? "another-deployment" : SearchDeploymentId;
		Text += Index ? "," : "";
		Text += "{\"deployment\":\"" + Deployment + "\",\"id\":\"lobby-" + N
			+ "-5f2d8e1c9a7b4e3f\",\"bucket\":\"gamemode:deathmatch|region:eu-west\",\"settings\":{\"maxPublicPlayers\":16,"
			  "\"allowInvites\":true,\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,"
			  "\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,\"allowMigration\":true,\"rejoinAfterKick\":\"invite_only\"},"
			  "\"totalPlayers\":4,\"openPublicPlayers\":12,\"publicPlayers\":[\"a1b2c3d4e5f60718293a4b5c6d7e8f90\","
			  "\"b1b2c3d4e5f60718293a4b5c6d7e8f90\",\"c1b2c3d4e5f60718293a4b5c6d7e8f90\",\"d1b2c3d4e5f60718293a4b5c6d7e8f90\"],"
			  "\"started\":false,\"lastUpdated\":\"2026-12-01T10:00:00.000Z\",\"attributes\":{\"LEVEL_s\":\"forest-"
			+ N + "\",\"MODE_s\":\"deathmatch\",\"RANK_l\":" + N + ",\"SKILL_d\":1532.75,\"RANKED_b\":true,\"REGION_s\":\"eu-west\","
			+ "\"MAP_s\":\"map_" + N + "_large\",\"TAGS_s\":\"casual,voice,mods\",\"VERSION_s\":\"1.2.3-build." + N
			+ "\",\"PING_l\":42,\"HOST_s\":\"host-" + N + ".example\",\"NOTE_s\":\"Welcome to lobby number " + N
			+ ", friendly players only\"},\"owner\":\"a1b2c3d4e5f60718293a4b5c6d7e8f90\"}";
	}
	return Text + "],\"count\":" + std::to_string(SearchLobbyCount) + "}";
}

void BM_Anchor_RapidJsonDom_SearchAnswer200(benchmark::State& State)
{
	const std::string Text = SearchAnswerJson();
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
	State.counters["bytes"] = static_cast<double>(Text.size());
}

void BM_LobbySearch_Answer200ToResults(benchmark::State& State)
{
	(void)GRegistry;
	const std::string Text = SearchAnswerJson();
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
	const FString Deployment(u"0123456789abcdef0123456789abcdef");
	int64_t Made = 0;
	for (auto _ : State)
	{
		Lobby::Schema::FFilterResultDTO Model;
		if (!ReadBackendModel(Bytes, Model))
		{
			State.SkipWithError("the answer did not read");
			return;
		}
		FLobbyDocumentList Documents;
		AcceptSessionsOfDeployment(Model, Deployment, Documents);
		TArray<TStrongPtr<FLobbyDetails>> Results;
		Results.Reserve(Documents.Num());
		for (const Lobby::Schema::FLobbyInfoFrame& Document : Documents)
		{
			Results.Add(MakeLobbyDetailsFromDocument(Document));
		}
		Made = Results.Num();
		benchmark::DoNotOptimize(Results.GetData());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
	State.counters["results"] = static_cast<double>(Made);
}
} // namespace

BENCHMARK(BM_Anchor_RapidJsonDom_SearchAnswer200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobbySearch_Answer200ToResults)->Unit(benchmark::kMicrosecond);
