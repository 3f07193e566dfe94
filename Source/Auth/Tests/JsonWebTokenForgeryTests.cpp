// The verifier against forged tokens and keys a hostile key set could publish: keys too small or
// with an exponent that makes every signature trivial, moduli at and beyond the size OpenSSL takes
// (the time a check may cost), signatures of the wrong length, and members given twice, where the
// JSON reader keeps the last and the check must read the same value the caller reads.
#include "IdTokenTasks.h"
#include "JsonWebToken.h"

#include "CapturedLogLines.h"
#include "JsonWebTokenTestSupport.h"
#include "Misc/AccountIdRegistry.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <string>

using namespace Zelk::Farlink;

namespace
{
const std::string UnsafeKey = "LogQNV: Warning: FJsonWebToken::Verify: Failed because the rsa key is not a safe signing key";
const std::string PayloadJson = R"({"sub":"abc","iat":1700000000,"exp":1700003600})";

bool VerifyText(const std::string& Token, const std::string& Exponent, const std::string& Modulus)
{
	const TMaybe<FJsonWebToken> Jwt = CreateFrom(Token);
	EXPECT_TRUE(Jwt.HasValue()) << Token;
	return Jwt.HasValue() && Jwt.Get().Verify(FStringOf(Exponent), FStringOf(Modulus));
}

FTestKey MakeRsaKeyOfBits(size_t Bits)
{
	return FTestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", Bits));
}

// The RSASSA-PKCS1-v1_5 encoding of the SHA-256 digest of Input in Size bytes: what a signature
// raised to the public exponent must give. Under the exponent 1 it is its own signature.
std::string EncodedDigestOf(const std::string& Input, size_t Size)
{
	static const unsigned char DigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
											   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
	unsigned char Digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char*>(Input.data()), Input.size(), Digest);
	const std::string Tail = std::string(reinterpret_cast<const char*>(DigestInfo), sizeof(DigestInfo))
		+ std::string(reinterpret_cast<const char*>(Digest), sizeof(Digest));
	std::string Encoded("\x00\x01", 2);
	Encoded += std::string(Size - 3 - Tail.size(), '\xff');
	Encoded += '\0';
	return Encoded + Tail;
}

// Bytes big-endian: all ones (an odd number of Bits bits).
std::string AllOnes(size_t Bits)
{
	return std::string(Bits / 8, '\xff');
}

std::string SigningInputOf(const std::string& Token)
{
	return Token.substr(0, Token.rfind('.'));
}

// Signs once per suite: key generation is the slow part.
class JsonWebTokenForgery : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		StrongKey = MakeRsaKey().release();
		Rsa512 = MakeRsaKeyOfBits(512).release();
		Rsa1024 = MakeRsaKeyOfBits(1024).release();
	}
	static void TearDownTestSuite()
	{
		EVP_PKEY_free(StrongKey);
		EVP_PKEY_free(Rsa512);
		EVP_PKEY_free(Rsa1024);
	}

	static inline EVP_PKEY* StrongKey = nullptr;
	static inline EVP_PKEY* Rsa512 = nullptr;
	static inline EVP_PKEY* Rsa1024 = nullptr;
};

// A key set may publish any key: one the token was truly signed with is still refused when it is
// small enough to factor, and one whose exponent makes the check trivial is refused before any
// signature is looked at. A forged signature under exponent 1 is the encoded digest itself.
TEST_F(JsonWebTokenForgery, KeysBelowASafeStrengthAreRefused)
{
	const std::string Header = R"({"alg":"RS256","typ":"JWT","kid":"k"})";
	const std::string Unsigned = Base64UrlOf(Header) + "." + Base64UrlOf(PayloadJson);
	const std::string ForgedUnderOne = Unsigned + "." + Base64UrlOf(EncodedDigestOf(Unsigned, 256));
	const std::string Strong = SignedToken(StrongKey, Header, PayloadJson);
	const std::string Modulus = ModulusOf(StrongKey);
	struct FKeyCase
	{
		const char* Name;
		std::string Token;
		std::string Exponent;
		std::string Modulus;
	};
	const FKeyCase Cases[] = {
		{"Modulus512BitsWithItsOwnSignature", SignedToken(Rsa512, Header, PayloadJson), ExponentOf(Rsa512), ModulusOf(Rsa512)},
		{"Modulus1024BitsWithItsOwnSignature", SignedToken(Rsa1024, Header, PayloadJson), ExponentOf(Rsa1024), ModulusOf(Rsa1024)},
		{"ExponentOneForgedSignature", ForgedUnderOne, Base64UrlOf(std::string("\x01", 1)), Base64UrlOf(AllOnes(2048))},
		{"ExponentOneWithLeadingZeros", ForgedUnderOne, Base64UrlOf(std::string("\x00\x00\x01", 3)), Base64UrlOf(AllOnes(2048))},
		{"ExponentTwo", Strong, Base64UrlOf(std::string("\x02", 1)), Modulus},
		{"ExponentEven65536", Strong, Base64UrlOf(std::string("\x01\x00\x00", 3)), Modulus},
	};
	for (const FKeyCase& Case : Cases)
	{
		FCapturedLogLines Log;
		EXPECT_FALSE(VerifyText(Case.Token, Case.Exponent, Case.Modulus)) << Case.Name;
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{UnsafeKey}) << Case.Name;
	}
	// The strong key with its usual exponent still verifies its own signature.
	EXPECT_TRUE(VerifyText(Strong, ExponentOf(StrongKey), Modulus));
}

// Public operations stay cheap whatever the key set says: a modulus at OpenSSL's largest, one past
// it, and an exponent as long as the modulus each take well under a second and verify nothing.
TEST_F(JsonWebTokenForgery, HugeKeysCostBoundedTime)
{
	const std::string Strong = SignedToken(StrongKey, R"({"alg":"RS256"})", PayloadJson);
	const std::string Unsigned = SigningInputOf(Strong);
	// An odd modulus of exactly N bits, the signature of its length: never a key that signed anything.
	const auto OddModulus = [](size_t Bits) {
		std::string Bytes = AllOnes(Bits);
		Bytes[Bytes.size() / 2] = '\x5a';
		return Bytes;
	};
	const std::string Exponent65537 = ExponentOf(StrongKey);
	std::string LongExponent = std::string(255, '\x7f');
	LongExponent += '\x01';
	struct FCase
	{
		const char* Name;
		std::string Token;
		std::string Exponent;
		std::string Modulus;
	};
	const FCase Cases[] = {
		{"Modulus16384Bits", Unsigned + "." + Base64UrlOf(std::string(2048, '\x11')), Exponent65537, Base64UrlOf(OddModulus(16384))},
		{"Modulus16392Bits", Unsigned + "." + Base64UrlOf(std::string(2049, '\x11')), Exponent65537, Base64UrlOf(OddModulus(16392))},
		{"Modulus65536Bits", Unsigned + "." + Base64UrlOf(std::string(8192, '\x11')), Exponent65537, Base64UrlOf(OddModulus(65536))},
		{"ExponentOf2048Bits", Strong, Base64UrlOf(LongExponent), ModulusOf(StrongKey)},
		{"ExponentAboveTheModulus", Strong, Base64UrlOf(AllOnes(2048 + 8)), ModulusOf(StrongKey)},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		const auto Start = std::chrono::steady_clock::now();
		EXPECT_FALSE(VerifyText(Case.Token, Case.Exponent, Case.Modulus)) << Case.Name;
		EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(1)) << Case.Name;
		EXPECT_EQ(Log.Lines().size(), 1u) << Case.Name << Log.Text();
	}
}

// The signature must be exactly the modulus' length and over exactly these two parts.
TEST_F(JsonWebTokenForgery, SignaturesOfAnotherLengthOrAnotherTokenFail)
{
	const std::string Header = R"({"alg":"RS256","kid":"k"})";
	const std::string Token = SignedToken(StrongKey, Header, PayloadJson);
	const std::string Unsigned = SigningInputOf(Token);
	TArray<uint8> Decoded;
	ASSERT_TRUE(DecodeBase64Url(FStringOf(Token.substr(Token.rfind('.') + 1)), Decoded));
	const std::string Signature(reinterpret_cast<const char*>(Decoded.GetData()), static_cast<size_t>(Decoded.Num()));
	const std::string Other = SignedToken(StrongKey, Header, R"({"sub":"someone-else","iat":1700000000,"exp":1700003600})");
	const std::string OtherSignature = Other.substr(Other.rfind('.') + 1);
	struct FCase
	{
		const char* Name;
		std::string Token;
	};
	const FCase Cases[] = {
		{"LeadingZeroAdded", Unsigned + "." + Base64UrlOf(std::string(1, '\0') + Signature)},
		{"LastByteDropped", Unsigned + "." + Base64UrlOf(Signature.substr(0, Signature.size() - 1))},
		{"ByteAppended", Unsigned + "." + Base64UrlOf(Signature + "\x01")},
		{"SignatureTwice", Unsigned + "." + Base64UrlOf(Signature + Signature)},
		{"OneByte", Unsigned + "." + Base64UrlOf("\x01")},
		{"AllZeros", Unsigned + "." + Base64UrlOf(std::string(256, '\0'))},
		{"EqualToTheModulus", Unsigned + "." + ModulusOf(StrongKey)},
		{"AnotherPayloadsSignature", Unsigned + "." + OtherSignature},
		{"SignedPayloadUnderAnotherHeader",
			Base64UrlOf(R"({"alg":"RS256","kid":"other"})") + Unsigned.substr(Unsigned.find('.')) + "." + Token.substr(Token.rfind('.') + 1)},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		EXPECT_FALSE(VerifyText(Case.Token, ExponentOf(StrongKey), ModulusOf(StrongKey))) << Case.Name;
		EXPECT_EQ(Log.Lines(), std::vector<std::string>{SignatureMismatch}) << Case.Name;
	}
}

// The reader keeps the last of two members of one name (names match ignoring ASCII case): the value
// the check uses is the value the getters and the claims hand on, so a duplicate cannot make the
// verifier look at one algorithm or subject while the caller reads another.
TEST_F(JsonWebTokenForgery, DuplicateMembersAreReadAsTheOneTheCheckUsed)
{
	struct FCase
	{
		const char* Name;
		std::string Header;
		std::string Payload;
		bool bVerifies;
		std::string Algorithm;
		std::string KeyId;
		std::string Subject;
	};
	const std::string Times = R"("iat":1700000000,"exp":1700003600)";
	const FCase Cases[] = {
		{"AlgNoneThenRs256", R"({"alg":"none","alg":"RS256","kid":"k"})", R"({"sub":"a",)" + Times + "}", true, "RS256", "k", "a"},
		{"AlgRs256ThenNone", R"({"alg":"RS256","alg":"none","kid":"k"})", R"({"sub":"a",)" + Times + "}", false, "none", "k", "a"},
		{"AlgRs256ThenHs256InCapitals", R"({"alg":"RS256","ALG":"HS256","kid":"k"})", R"({"sub":"a",)" + Times + "}", false, "HS256", "k", "a"},
		{"KidTwice", R"({"alg":"RS256","kid":"first","Kid":"second"})", R"({"sub":"a",)" + Times + "}", true, "RS256", "second", "a"},
		{"SubTwice", R"({"alg":"RS256","kid":"k"})", R"({"sub":"victim","SUB":"forger",)" + Times + "}", true, "RS256", "k", "forger"},
	};
	for (const FCase& Case : Cases)
	{
		const TMaybe<FJsonWebToken> Token = CreateFrom(SignedToken(StrongKey, Case.Header, Case.Payload));
		ASSERT_TRUE(Token.HasValue()) << Case.Name;
		FCapturedLogLines Log;
		EXPECT_EQ(Token.Get().Verify(FStringOf(ExponentOf(StrongKey)), FStringOf(ModulusOf(StrongKey))), Case.bVerifies) << Case.Name;
		FString Algorithm;
		FString KeyId;
		FString Subject;
		EXPECT_TRUE(Token.Get().GetAlgorithm(Algorithm) && Token.Get().GetKeyId(KeyId) && Token.Get().GetSubject(Subject)) << Case.Name;
		EXPECT_EQ(Utf8Of(Algorithm), Case.Algorithm) << Case.Name;
		EXPECT_EQ(Utf8Of(KeyId), Case.KeyId) << Case.Name;
		EXPECT_EQ(Utf8Of(Subject), Case.Subject) << Case.Name;
	}

	// The claims handed to the application carry the same last "sub" and "exp" the checks read.
	const TMaybe<FJsonWebToken> Claimed = CreateFrom(SignedToken(StrongKey, R"({"alg":"RS256","kid":"k"})",
		R"({"sub":"victim-dup","appid":"a","aud":"c","pfpid":"p","pfsid":"s","pfdid":"d","sub":"forger-dup","exp":1,"EXP":2})"));
	ASSERT_TRUE(Claimed.HasValue());
	const FIdTokenClaims Claims = ReadIdTokenClaims(Claimed.Get());
	EXPECT_TRUE(Claims.bClaimsPresent);
	EXPECT_EQ(std::u16string(*Claims.Subject, static_cast<size_t>(Claims.Subject.Len())), u"forger-dup");
	double Expiration = 0.0;
	EXPECT_TRUE(Claimed.Get().GetExpiration(Expiration));
	EXPECT_EQ(Expiration, 2.0);
}
} // namespace
