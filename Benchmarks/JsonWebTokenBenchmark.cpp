// Reading and checking an RS256 token of an ID token's size: FJsonWebToken::Create plus Verify from
// the token text and the key's "e" and "n" texts, against the direct EVP verification of the same
// signing input and signature with the same key, in two forms: the key built from its modulus and
// exponent bytes on every check (the work Verify does, so the ratio against it should stay near 1;
// what shows above 1 is the parsing and the base64url decoding), and the key held as a ready
// EVP_PKEY (what a caller that kept its key would pay).
#include "BenchSignedToken.h"
#include "JsonWebToken.h"

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
using namespace BenchSignedToken;

// One RSA-2048 key and a token signed with it, made once for the program.
struct FFixture : FSignedToken
{
	std::string ExponentBytes = KeyParameterBytes(Key, OSSL_PKEY_PARAM_RSA_E);
	std::string ModulusBytes = KeyParameterBytes(Key, OSSL_PKEY_PARAM_RSA_N);
	FString Exponent = FStringOfAscii(Base64UrlOf(ExponentBytes));
	FString Modulus = FStringOfAscii(Base64UrlOf(ModulusBytes));

	FFixture()
		: FSignedToken(R"({"alg":"RS256","typ":"JWT","kid":"3f1c0a9e"})",
			R"({"iss":"https://api.example.test/zelk/oauth/v2","sub":"0123456789abcdef0123456789abcdef",)"
			R"("appid":"app","aud":"client-id","pfpid":"product","pfsid":"sandbox","pfdid":"deployment",)"
			R"("iat":1700000000,"exp":1700003600,"dn":"Player"})")
	{
	}
};

FFixture& Fixture()
{
	// Never destroyed: the benchmarks may run until exit.
	static FFixture* Made = new FFixture;
	return *Made;
}

void JsonWebToken_CreateAndVerify(benchmark::State& State)
{
	FFixture& Data = Fixture();
	for (auto _ : State)
	{
		const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(Data.Token);
		const bool bValid = Token.HasValue() && Token.Get().Verify(Data.Exponent, Data.Modulus);
		if (!bValid)
		{
			State.SkipWithError("the token did not verify");
			break;
		}
		benchmark::DoNotOptimize(bValid);
	}
}
BENCHMARK(JsonWebToken_CreateAndVerify);

// Anchor: EVP's RSASSA-PKCS1-v1_5 SHA-256 verification of the same input and signature.
void RawEvp_DigestVerify(benchmark::State& State)
{
	FFixture& Data = Fixture();
	for (auto _ : State)
	{
		const bool bValid = VerifyWithEvp(Data, Data.Key);
		if (!bValid)
		{
			State.SkipWithError("the signature did not verify");
			break;
		}
		benchmark::DoNotOptimize(bValid);
	}
}
BENCHMARK(RawEvp_DigestVerify);

// Anchor with the key built from its modulus and exponent bytes on every check, as Verify builds
// it from the key's texts: a new key's first use sets up its Montgomery form, which costs about
// as much again as the check itself.
void RawEvp_KeyFromBytesAndDigestVerify(benchmark::State& State)
{
	FFixture& Data = Fixture();
	for (auto _ : State)
	{
		BIGNUM* N = BN_bin2bn(reinterpret_cast<const unsigned char*>(Data.ModulusBytes.data()), static_cast<int>(Data.ModulusBytes.size()), nullptr);
		BIGNUM* E = BN_bin2bn(reinterpret_cast<const unsigned char*>(Data.ExponentBytes.data()), static_cast<int>(Data.ExponentBytes.size()), nullptr);
		OSSL_PARAM_BLD* Build = OSSL_PARAM_BLD_new();
		OSSL_PARAM_BLD_push_BN(Build, OSSL_PKEY_PARAM_RSA_N, N);
		OSSL_PARAM_BLD_push_BN(Build, OSSL_PKEY_PARAM_RSA_E, E);
		OSSL_PARAM* Params = OSSL_PARAM_BLD_to_param(Build);
		EVP_PKEY_CTX* KeyContext = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
		EVP_PKEY* Key = nullptr;
		EVP_PKEY_fromdata_init(KeyContext);
		EVP_PKEY_fromdata(KeyContext, &Key, EVP_PKEY_PUBLIC_KEY, Params);
		const bool bValid = VerifyWithEvp(Data, Key);
		EVP_PKEY_free(Key);
		EVP_PKEY_CTX_free(KeyContext);
		OSSL_PARAM_free(Params);
		OSSL_PARAM_BLD_free(Build);
		BN_free(E);
		BN_free(N);
		if (!bValid)
		{
			State.SkipWithError("the signature did not verify");
			break;
		}
		benchmark::DoNotOptimize(bValid);
	}
}
BENCHMARK(RawEvp_KeyFromBytesAndDigestVerify);
} // namespace
