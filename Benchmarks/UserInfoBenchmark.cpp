// One account lookup's answer at the per-request limit (50 accounts, each with two linked accounts)
// read into the user-info cache: the answer's reader, the records, the sanitizer's names applied in
// order and the records stored under their account handles. Anchor: RapidJSON's DOM parse of the
// same bytes.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendOperation.h"
#include "Backend/OAuthOperations.h"
#include "Misc/AccountIdRegistry.h"
#include "TestBytes.h"
#include "UserInfo/UserInfoClient.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
std::string AnswerJson()
{
	std::string Text = "[";
	for (int Index = 0; Index < MaxAccountIdsPerLookup; ++Index)
	{
		const std::string N = std::to_string(Index);
		Text += Index ? "," : "";
		Text += "{\"accountId\":\"00112233445566778899aabbccdd" + std::to_string(1000 + Index) + "\",\"displayName\":\"Player " + N
			+ "\",\"preferredLanguage\":\"en\",\"country\":\"US\",\"linkedAccounts\":[{\"identityProviderId\":\"steam\",\"accountId\":\"7656"
			+ N + "\",\"displayName\":\"Steam " + N + "\"},{\"identityProviderId\":\"psn\",\"accountId\":\"psn-" + N + "\",\"displayName\":\"Psn "
			+ N + "\"}]}";
	}
	return Text + "]";
}

void BM_Anchor_RapidJsonDom_Accounts50(benchmark::State& State)
{
	const std::string Text = AnswerJson();
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsArray());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

void BM_UserInfo_ReadAnswerIntoCache50(benchmark::State& State)
{
	FAccountIdRegistry::Create();
	const std::string Text = AnswerJson();
	const TArray<uint8> Bytes = BytesOf(Text);
	FUserInfoClient::FRecordsOfLocalUser Cache;
	for (auto _ : State)
	{
		OAuth::Schema::FAccountsResponse Model;
		if (!ReadBackendModel(Bytes, Model))
		{
			State.SkipWithError("the answer did not read");
			return;
		}
		FUserAccountInfoMap Records;
		Records.Reserve(Model.Accounts.Num());
		for (OAuth::Schema::FAccount& Account : Model.Accounts)
		{
			const QNV_ZelkAccountId Id = ZelkAccountIdFromString(Account.AccountId);
			Records.Put(Id, MakeUserAccountInfo(std::move(Account)));
		}
		// The sanitizer's answer: the names themselves, as a sanitizer that changes nothing gives.
		TArray<FString> Names;
		for (const auto& Pair : Records)
		{
			FUserInfoClient::GatherDisplayNames(Pair.Value, Names);
		}
		int32 Index = 0;
		for (auto& Pair : Records)
		{
			FUserInfoClient::ApplySanitizedDisplayNames(&Pair.Value, Names, &Index);
			Cache.Put(Pair.Key, std::move(Pair.Value));
		}
		benchmark::DoNotOptimize(Cache.Num());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
} // namespace

BENCHMARK(BM_Anchor_RapidJsonDom_Accounts50);
BENCHMARK(BM_UserInfo_ReadAnswerIntoCache50);
