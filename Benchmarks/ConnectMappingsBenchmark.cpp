// The Connect component's external-account mappings and ID tokens against named anchors in the
// same run:
// - a full product-user search page (128 users of three accounts each) read from its bytes and
//   merged into the caches, against RapidJSON's DOM parse of the same bytes;
// - lookups of the external-account mapping (the getter behind QNV_Connect_GetExternalAccountMapping,
//   its UTF-8 id converted per call and compared ignoring letter case) against a std::unordered_map
//   with keys lower-cased in advance;
// - an ID token's checks with its key in the component's key set (signature, "iat", "exp" against
//   the key set's clock), against the direct EVP verification of the same signing input with the
//   key held ready.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendOperation.h"
#include "BenchSignedToken.h"
#include "Backend/QNVAuthOperations.h"
#include "ConnectClient.h"
#include "JsonWebToken.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "TestBytes.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 PageUsers = 128;
constexpr int32 MappedAccounts = 1000;

void EnsureRegistry()
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
}

// A component without a platform whose product-user search is answered by the benchmark.
class FBenchConnectClient final : public FConnectClient
{
public:
	void SubmitSearchProductUsers(QNV_ProductUserId, bool, FQNVAuthSearchProductUsersV8Request&&, FSearchProductUsersCompletion&& Completion) override
	{
		PageCompletion = std::move(Completion);
	}
	FSearchProductUsersCompletion PageCompletion;
};

// Made as the factory makes components, so that the callables it hands out find it again.
TStrongPtr<FBenchConnectClient> MakeBenchClient()
{
	TStrongPtr<FBenchConnectClient> Client = MakeStrong<FBenchConnectClient>();
	Client->SetSelf(TStrongPtr<IComponent>(Client));
	Client->Init(TStrongPtr<IPlatformInterface>());
	return Client;
}

std::string PageJson()
{
	std::string Text = "{\"productUsers\":{";
	for (int32 User = 0; User < PageUsers; ++User)
	{
		const std::string Id = "000200000000000000000000000" + std::to_string(10000 + User);
		Text += (User ? ",\"" : "\"") + Id + "\":{\"accounts\":["
			+ "{\"accountId\":\"7656119" + std::to_string(8000000000 + User) + "\",\"identityProviderId\":\"steam\",\"displayName\":\"Steam Player "
			+ std::to_string(User) + "\",\"lastLogin\":\"2026-12-01T10:20:30.000Z\"},"
			+ "{\"accountId\":\"psn-" + std::to_string(User) + "\",\"identityProviderId\":\"psn\",\"displayName\":null},"
			+ "{\"accountId\":\"0123456789abcdef0123456789a" + std::to_string(10000 + User)
			+ "\",\"identityProviderId\":\"zelkgames\",\"displayName\":\"Zelk Player\",\"lastLogin\":\"2026-12-02T10:20:30.000Z\"}]}";
	}
	return Text + "}}";
}

void BM_ProductUserPage_ReadAndMerge(benchmark::State& State)
{
	EnsureRegistry();
	const std::string Text = PageJson();
	const TArray<uint8> Bytes = BytesOf(Text);
	const TStrongPtr<FBenchConnectClient> Client = MakeBenchClient();
	FBenchConnectClient& Connect = *Client;
	TArray<QNV_ProductUserId> None;
	Connect.QueryProductUserIdMappingPrivate(nullptr, None, TCallable<void(QNV_EResult)>());
	Connect.Tick(0.0f);
	if (!Connect.PageCompletion.IsSet())
	{
		State.SkipWithError("no page was started");
		return;
	}
	for (auto _ : State)
	{
		QNVAuth::Schema::FSearchProductUsersResponseV8 Answer;
		if (!ReadBackendModel(Bytes, Answer))
		{
			State.SkipWithError("the page did not read");
			return;
		}
		Connect.PageCompletion.Invoke(FQNVAuthSearchProductUsersV8Request::FHolder(
			FQNVAuthSearchProductUsersV8Request::FHolder::FResultUnion(TOneOfIndex<0>{}, std::move(Answer)), TStrongPtr<IHttpResponse>()));
	}
	const QNV_Connect_GetProductUserExternalAccountCountOptions Count{1, ProductUserIdFromString(FString(u"00020000000000000000000000010000"))};
	if (Connect.GetProductUserExternalAccountCount(Count) != 3)
	{
		State.SkipWithError("the page was not merged");
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_ProductUserPage_ReadAndMerge);

void BM_Anchor_RapidJsonDom_ProductUserPage(benchmark::State& State)
{
	const std::string Text = PageJson();
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_Anchor_RapidJsonDom_ProductUserPage);

std::string MappedId(int32 Index)
{
	return "0123456789ABCDEF0123456789A" + std::to_string(10000 + Index);
}

void BM_ExternalAccountMapping_Get(benchmark::State& State)
{
	EnsureRegistry();
	const TStrongPtr<FBenchConnectClient> Client = MakeBenchClient();
	FBenchConnectClient& Connect = *Client;
	std::vector<std::string> Ids;
	for (int32 Index = 0; Index < MappedAccounts; ++Index)
	{
		Ids.push_back(MappedId(Index));
		Connect.CacheZelkAccountMapping(ZelkAccountIdFromString(Utf8ToFString(Ids.back().c_str())),
			ProductUserIdFromString(Utf8ToFString(("00020000000000000000000000" + std::to_string(100000 + Index)).c_str())));
	}
	QNV_Connect_GetExternalAccountMappingOptions Options{1, ProductUserIdFromString(FString(u"00020000000000000000000000000001")), QNV_EAT_Zelk,
		nullptr};
	size_t Next = 0;
	for (auto _ : State)
	{
		Options.TargetExternalUserId = Ids[Next].c_str();
		Next = Next + 1 == Ids.size() ? 0 : Next + 1;
		const QNV_ProductUserId Found = Connect.GetExternalAccountMapping(Options);
		if (!Found)
		{
			State.SkipWithError("a mapping was not found");
			return;
		}
		benchmark::DoNotOptimize(Found);
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ExternalAccountMapping_Get);

// Anchor: the same ids in a std::unordered_map whose keys were lower-cased when stored; each lookup
// lower-cases its key, as a caseless lookup must, into a buffer on the stack (ids are ASCII and
// short) and looks it up as a view, without a heap block.
struct FViewHash
{
	using is_transparent = void;
	size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
};

char FoldAscii(char C)
{
	return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
}

void BM_Anchor_UnorderedMap_LowerCasedKeys(benchmark::State& State)
{
	std::unordered_map<std::string, const void*, FViewHash, std::equal_to<>> Map;
	std::vector<std::string> Ids;
	Ids.reserve(MappedAccounts);
	for (int32 Index = 0; Index < MappedAccounts; ++Index)
	{
		Ids.push_back(MappedId(Index));
		std::string Key = Ids.back();
		std::transform(Key.begin(), Key.end(), Key.begin(), FoldAscii);
		Map.emplace(std::move(Key), &Ids.back());
	}
	size_t Next = 0;
	for (auto _ : State)
	{
		const std::string& Id = Ids[Next];
		Next = Next + 1 == Ids.size() ? 0 : Next + 1;
		char Folded[64];
		const size_t Length = std::min(Id.size(), sizeof(Folded));
		std::transform(Id.data(), Id.data() + Length, Folded, FoldAscii);
		const auto Found = Map.find(std::string_view(Folded, Length));
		if (Found == Map.end())
		{
			State.SkipWithError("a key was not found");
			return;
		}
		benchmark::DoNotOptimize(Found->second);
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Anchor_UnorderedMap_LowerCasedKeys);

// One RSA-2048 key and a Connect ID token signed with it, made once for the program, with the key
// in the key cache the component reads.
struct FTokenFixture : BenchSignedToken::FSignedToken
{
	FJsonWebKeyCache Keys;

	FTokenFixture()
		: FSignedToken(R"({"alg":"RS256","typ":"JWT","kid":"connect-key"})",
			R"({"iss":"https://api.example.test","sub":"0002fedcba9876543210fedcba987654","aud":"client-id",)"
			R"("pfpid":"product","pfsid":"sandbox","pfdid":"deployment","iat":1700000000,"exp":4000000000,)"
			R"("act":{"eat":"steam","eaid":"76561198000000000","pltfm":"PC","dty":"desktop"}})")
	{
		Keys.Keys.Add(FCachedJsonWebKey{KeyParameterText(OSSL_PKEY_PARAM_RSA_E), FString(u"connect-key"), FString(u"RSA"),
			KeyParameterText(OSSL_PKEY_PARAM_RSA_N), TMaybe<FString>()});
		Keys.ServerTime = FCalendarTime::UtcNow().GetTicks();
	}
};

FTokenFixture& TokenFixture()
{
	// Never destroyed: the benchmarks may run until exit.
	static FTokenFixture* Made = new FTokenFixture;
	return *Made;
}

void BM_IdToken_VerifyWithCachedKey(benchmark::State& State)
{
	FTokenFixture& Data = TokenFixture();
	const TStrongPtr<FBenchConnectClient> Client = MakeBenchClient();
	FBenchConnectClient& Connect = *Client;
	Connect.SetPublicKeys(Data.Keys);
	const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(Data.Token);
	if (!Token.HasValue())
	{
		State.SkipWithError("the token did not read");
		return;
	}
	const FString KeyId(u"connect-key");
	for (auto _ : State)
	{
		const QNV_EResult Result = Connect.VerifyIdTokenWithCachedKey(Token.Get(), KeyId);
		if (Result != QNV_Success)
		{
			State.SkipWithError("the token did not verify");
			return;
		}
		benchmark::DoNotOptimize(Result);
	}
}
BENCHMARK(BM_IdToken_VerifyWithCachedKey);

// Anchor: EVP's RSASSA-PKCS1-v1_5 SHA-256 verification of the same input and signature, the key
// held ready.
void BM_Anchor_RawEvp_DigestVerify(benchmark::State& State)
{
	FTokenFixture& Data = TokenFixture();
	for (auto _ : State)
	{
		const bool bValid = BenchSignedToken::VerifyWithEvp(Data, Data.Key);
		if (!bValid)
		{
			State.SkipWithError("the signature did not verify");
			return;
		}
		benchmark::DoNotOptimize(bValid);
	}
}
BENCHMARK(BM_Anchor_RawEvp_DigestVerify);
} // namespace
