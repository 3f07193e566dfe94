// Tokens signed by the backend emulator, checked against the key set it publishes: the same wire
// forms (the JSON Web Key's "e" and "n", the compact token) that the ID-token verification reads.
#include "JsonWebToken.h"

#include "BackendEmulatorState.h"
#include "CapturedLogLines.h"
#include "EmulatorFetch.h"
#include "JsonWebTokenTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// The key's texts as the emulator publishes them. Nothing decodes them here: Exponent and Modulus
// go to Verify in their wire form.
struct FPublishedKey
{
	std::string KeyId;
	std::string Exponent;
	std::string Modulus;
};

// Each test fetches the key set anew in SetUp, and a failed ASSERT there keeps the test body from
// running without a key.
class JsonWebTokenEmulator : public testing::Test
{
protected:
	void SetUp() override
	{
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		long Status = 0;
		std::string Body;
		ASSERT_TRUE(FetchFromEmulator(State, "GET", "/zelk/oauth/v2/.well-known/jwks.json", std::string(), Status, Body, Error))
			<< Error;
		ASSERT_EQ(Status, 200) << Body;
		rapidjson::Document Document;
		Document.Parse(Body.c_str(), Body.size());
		// Exactly one key is required, so taking the first needs no search by kid.
		ASSERT_TRUE(Document.IsObject() && Document.HasMember("keys") && Document["keys"].IsArray()
					&& Document["keys"].Size() == 1)
			<< Body;
		const rapidjson::Value& Key = Document["keys"][0];
		Published = {Key["kid"].GetString(), Key["e"].GetString(), Key["n"].GetString()};
	}

	// Returns the response body as the token. The checks are EXPECT because gtest's ASSERT needs a
	// void function, so after a failure the caller still gets whatever body arrived.
	std::string Mint(const std::string& ClaimsJson)
	{
		long Status = 0;
		std::string Token;
		std::string Error;
		EXPECT_TRUE(FetchFromEmulator(State, "POST", "/test/jwt/mint", ClaimsJson, Status, Token, Error)) << Error;
		EXPECT_EQ(Status, 200) << Token;
		return Token;
	}

	FBackendEmulatorState State;
	FPublishedKey Published;
};
} // namespace

TEST_F(JsonWebTokenEmulator, AnEmulatorSignedTokenVerifiesWithThePublishedKeyOnly)
{
	const std::string Token = Mint(R"({"sub":"0123456789abcdef","iat":1700000000,"exp":1700003600,"aud":"client"})");
	const TMaybe<FJsonWebToken> Jwt = FJsonWebToken::Create(FStringOf(Token));
	ASSERT_TRUE(Jwt.HasValue()) << Token;
	FString KeyId;
	ASSERT_TRUE(Jwt.Get().GetKeyId(KeyId));
	EXPECT_EQ(Utf8Of(KeyId), Published.KeyId);
	double Expiration = 0;
	ASSERT_TRUE(Jwt.Get().GetExpiration(Expiration));
	EXPECT_EQ(Expiration, 1700003600.0);

	// Capture starts just before the first Verify and spans both calls: success must add no line,
	// so the single line expected at the end belongs to the second key.
	FCapturedLogLines Log;
	EXPECT_TRUE(Jwt.Get().Verify(FStringOf(Published.Exponent), FStringOf(Published.Modulus)));
	EXPECT_TRUE(Log.Lines().empty()) << Log.Text();

	// The key of another kid: one the emulator never had.
	const FTestKey OtherKey = MakeRsaKey();
	EXPECT_FALSE(Jwt.Get().Verify(FStringOf(ExponentOf(OtherKey.get())), FStringOf(ModulusOf(OtherKey.get()))));
	EXPECT_EQ(Log.Lines(), std::vector<std::string>{"LogQNV: Log: FJsonWebToken::Verify: Failed to verify signature"});
}

TEST_F(JsonWebTokenEmulator, AnotherPayloadUnderTheSameSignatureFails)
{
	const std::string Token = Mint(R"({"sub":"abc"})");
	const std::string Other = Mint(R"({"sub":"abd"})");
	const size_t FirstDot = Token.find('.');
	const size_t SecondDot = Token.find('.', FirstDot + 1);
	// Token's header and signature around Other's payload. With "hh.pp.ss" and "hh.qqq.tt" the
	// dots of Token are at 2 and 5, so the pieces are "hh.", "qqq" and ".ss", which makes
	// "hh.qqq.ss".
	const std::string Spliced = Token.substr(0, FirstDot + 1) + Other.substr(FirstDot + 1, Other.find('.', FirstDot + 1) - FirstDot - 1)
		+ Token.substr(SecondDot);
	// Were the two payloads equal, the splice would be the original token and would rightly
	// verify.
	ASSERT_NE(Spliced, Token);
	const TMaybe<FJsonWebToken> Jwt = FJsonWebToken::Create(FStringOf(Spliced));
	// Create takes no key, so the spliced token still parses; only Verify can tell that the
	// signature covers another payload.
	ASSERT_TRUE(Jwt.HasValue()) << Spliced;
	FCapturedLogLines Log;
	EXPECT_FALSE(Jwt.Get().Verify(FStringOf(Published.Exponent), FStringOf(Published.Modulus)));
	EXPECT_EQ(Log.Lines(), std::vector<std::string>{"LogQNV: Log: FJsonWebToken::Verify: Failed to verify signature"});
}
