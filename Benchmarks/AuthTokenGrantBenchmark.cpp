// A token grant's answer turned into a tracked record, against a named anchor in the same run:
// reading the model strictly, BuildUserAuthFromTokenResponse and the rebase on the backend's "Date"
// (what a login and every refresh pay per answer) against RapidJSON's DOM parse of the same bytes.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendOperation.h"
#include "Backend/OAuthOperations.h"
#include "TestBytes.h"
#include "TokenGrantRequestTasks.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// The size and shape of a real grant answer: opaque tokens of a few hundred bytes, the scopes of a
// game login and one merged account.
std::string GrantJson()
{
	const std::string Access(300, 'a');
	const std::string Refresh(300, 'r');
	const std::string Id(600, 'i');
	return "{\"access_token\":\"" + Access + "\",\"refresh_token\":\"" + Refresh + "\",\"id_token\":\"" + Id
		+ "\",\"token_type\":\"bearer\",\"expires_in\":7200,\"expires_at\":\"2026-12-13T12:00:00.000Z\","
		  "\"refresh_expires_in\":28800,\"refresh_expires_at\":\"2026-12-13T18:00:00.000Z\","
		  "\"scope\":\"basic_profile friends_list presence offline_access openid\","
		  "\"account_id\":\"0123456789abcdef0123456789abcdef\",\"selected_account_id\":\"0123456789abcdef0123456789abcdef\","
		  "\"merged_accounts\":[\"fedcba9876543210fedcba9876543210\"],\"client_id\":\"xyza7891abcdefabcdef\","
		  "\"application_id\":\"fghi4567abcdefabcdef\"}";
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

void BM_TokenGrant_ToTrackedRecord(benchmark::State& State)
{
	const std::string Text = GrantJson();
	const TArray<uint8> Bytes = BytesOf(Text);
	const FString Date(u"Sun, 13 Dec 2026 10:00:00 GMT");
	for (auto _ : State)
	{
		OAuth::Schema::FOAuthTokenFields Answer;
		if (!ReadBackendModel(Bytes, Answer))
		{
			State.SkipWithError("the answer did not read");
			return;
		}
		FTrackedUserAuth Record = BuildUserAuthFromTokenResponse(Answer);
		Record.State = EUserAuthState::Valid;
		RebaseExpiryOnServerDate(Record, Date);
		benchmark::DoNotOptimize(Record.AccessSecondsLeft);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

BENCHMARK(BM_Anchor_RapidJsonDom_TokenGrant);
BENCHMARK(BM_TokenGrant_ToTrackedRecord);
} // namespace
