// The Connect component against named anchors in the same run:
// - its Tick over 0, 10 and 100 logged-in product users (the client token's timer and the users'
//   token timers), per user, against a plain walk over a std::unordered_map of the same records
//   doing the same arithmetic (the skip test, the subtraction, the minute test); no token comes
//   near its end, so no notice runs: what is measured is the walk;
// - a token-grant answer turned into a product user's record (the strict model read,
//   FillConnectAuthToken and the product user's interned id) against RapidJSON's DOM parse of the
//   same bytes.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendOperation.h"
#include "Backend/QNVAuthOperations.h"
#include "ConnectClient.h"
#include "Misc/AccountIdRegistry.h"
#include "TestBytes.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <unordered_map>

using namespace Zelk::Farlink;

namespace
{
constexpr double LongLifetime = 1.0e12;
constexpr float Delta = 0.016f;

QNV_ProductUserId BenchUser(int64 Index)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const std::string Text = "bench-product-user-" + std::to_string(Index);
	return ProductUserIdFromString(Utf8ToFString(Text.c_str()));
}

// A component without a platform, its client token valid for the run and its users installed as a
// login installs them.
class FBenchConnectClient final : public FConnectClient
{
public:
	FBenchConnectClient()
	{
		QNVAuth::Schema::FQnvTokenResponse Client;
		Client.AccessToken = FString(u"client-token");
		Client.ExpiresIn = 2000000000;
		TStrongPtr<FConnectAuthToken> Record = MakeStrong<FConnectAuthToken>();
		FillConnectAuthToken(*Record, Client);
		OnClientAuthComplete(FClientAuthResult(Record));
	}
	void AddUser(QNV_ProductUserId UserId)
	{
		TStrongPtr<FConnectUserAuthToken> Record = MakeStrong<FConnectUserAuthToken>();
		Record->Fields.AccessToken = FString(u"user-token");
		Record->SecondsRemaining = LongLifetime;
		Record->State = EConnectTokenState::Valid;
		Record->ProductUserId = UserId;
		InstallLoggedInUser(Record, FLoginContext());
	}
};

void BM_ConnectTick(benchmark::State& State)
{
	FBenchConnectClient Connect;
	for (int64 Index = 0; Index < State.range(0); ++Index)
	{
		Connect.AddUser(BenchUser(Index));
	}
	for (auto _ : State)
	{
		Connect.Tick(Delta);
	}
	State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_ConnectTick)->Arg(0)->Arg(10)->Arg(100);

struct FAnchorRecord
{
	double SecondsRemaining = LongLifetime;
	bool bHasAccessToken = true;
	bool bNotified = false;
};

void BM_Anchor_UnorderedMapWalk(benchmark::State& State)
{
	std::unordered_map<QNV_ProductUserId, std::shared_ptr<FAnchorRecord>> Records;
	for (int64 Index = 0; Index < State.range(0); ++Index)
	{
		Records.emplace(BenchUser(Index), std::make_shared<FAnchorRecord>());
	}
	double ClientSeconds = 2.0e9;
	int64 Due = 0;
	for (auto _ : State)
	{
		ClientSeconds -= Delta;
		Due += ClientSeconds < 90.0 ? 1 : 0;
		for (auto& Entry : Records)
		{
			FAnchorRecord& Record = *Entry.second;
			if (!Record.bHasAccessToken || Record.SecondsRemaining <= 0.0)
			{
				continue;
			}
			Record.SecondsRemaining -= Delta;
			if (Record.SecondsRemaining < 60.0 && !Record.bNotified)
			{
				Record.bNotified = true;
				++Due;
			}
		}
		benchmark::DoNotOptimize(Due);
	}
	State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_Anchor_UnorderedMapWalk)->Arg(0)->Arg(10)->Arg(100);

// The size and shape of a login's answer: opaque tokens of a few hundred bytes, the features and
// the product user.
std::string GrantJson()
{
	const std::string Access(400, 'a');
	const std::string Id(700, 'i');
	return "{\"access_token\":\"" + Access + "\",\"token_type\":\"bearer\",\"expires_at\":\"2026-12-13T12:00:00.000Z\","
		   "\"expires_in\":3600,\"nonce\":\"AbCdEfGhIjKlMnOpQrStUv\",\"features\":[\"AntiCheat\",\"Connect\",\"Stats\"],"
		   "\"organization_id\":\"org-0123456789\",\"product_id\":\"product-0123456789\",\"sandbox_id\":\"sandbox-0123456789\","
		   "\"deployment_id\":\"deployment-0123456789\",\"organization_user_id\":\"000201234567890abcdef0123456789a\","
		   "\"product_user_id\":\"0002fedcba9876543210fedcba987654\",\"product_user_id_created\":false,\"id_token\":\""
		+ Id + "\"}";
}

void BM_Anchor_RapidJsonDom_TokenGrant(benchmark::State& State)
{
	const std::string Text = GrantJson();
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_Anchor_RapidJsonDom_TokenGrant);

void BM_TokenGrant_ToProductUserRecord(benchmark::State& State)
{
	(void)BenchUser(0);
	const std::string Text = GrantJson();
	const TArray<uint8> Bytes = BytesOf(Text);
	for (auto _ : State)
	{
		QNVAuth::Schema::FQnvTokenResponse Answer;
		if (!ReadBackendModel(Bytes, Answer))
		{
			State.SkipWithError("the answer did not read");
			return;
		}
		FConnectUserAuthToken Record;
		FillConnectAuthToken(Record, Answer);
		Record.ProductUserId = ProductUserIdFromString(Answer.ProductUserId.Get());
		benchmark::DoNotOptimize(Record.ProductUserId);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_TokenGrant_ToProductUserRecord);
} // namespace
