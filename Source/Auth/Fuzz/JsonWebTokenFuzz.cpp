// Reads arbitrary text as a compact JSON Web Token: the first byte picks whether the rest is one
// unit per byte or UTF-16 units in byte pairs. Every getter runs on an accepted token, and Verify
// runs with one RSA key made at start: over the token as given (its signature almost never
// matches) and over the token's first two parts signed again with that key, which must verify
// exactly when the header's "alg" is "RS256", letter for letter. An accepted token has exactly two dots
// and object header and payload, and the text it keeps is accepted again.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "JsonWebToken.h"
#include "JsonWebTokenTestSupport.h"
#include "String/GenericWidePlatformString.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
struct FFixedKey
{
	FTestKey Key;
	FString Exponent;
	FString Modulus;
};

const FFixedKey& Prepare()
{
	// Never destroyed: the fuzzer exits without unwinding its statics.
	static const FFixedKey* Fixed = [] {
		InstallFuzzAllocator();
		DiscardFuzzLogLines();
		FFixedKey* Made = new FFixedKey;
		Made->Key = MakeRsaKey();
		Require(Made->Key != nullptr);
		Made->Exponent = FStringOfAscii(ExponentOf(Made->Key.get()));
		Made->Modulus = FStringOfAscii(ModulusOf(Made->Key.get()));
		return Made;
	}();
	return *Fixed;
}

void ReadEveryClaim(const FJsonWebToken& Token)
{
	FString Text;
	double Number = 0;
	(void)Token.GetKeyId(Text);
	(void)Token.GetAlgorithm(Text);
	(void)Token.GetIssuer(Text);
	(void)Token.GetSubject(Text);
	(void)Token.GetAudience(Text);
	(void)Token.GetClaim(FString(u"pfpid"), Text);
	(void)Token.GetIssuedAt(Number);
	(void)Token.GetExpiration(Number);
	(void)Token.GetNumericClaim(FString(u"eat"), Number);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const FFixedKey& Fixed = Prepare();
	if (Size == 0)
	{
		return 0;
	}
	FString Text;
	if ((Data[0] & 1) == 0)
	{
		for (size_t Index = 1; Index < Size; ++Index)
		{
			Text.AppendChar(static_cast<TCHAR>(Data[Index]));
		}
	}
	else
	{
		for (size_t Index = 1; Index + 1 < Size; Index += 2)
		{
			Text.AppendChar(static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8)));
		}
	}

	const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(FStringView(Text.GetCharArray().GetData(), Text.Len()));
	if (!Token.HasValue())
	{
		return 0;
	}
	const FJsonWebToken& Jwt = Token.Get();
	int32 Dots = 0;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Dots += Text[Index] == u'.' ? 1 : 0;
	}
	Require(Dots == 2);
	Require(Jwt.GetHeader().GetKind() == EJsonVariantKind::Object);
	Require(Jwt.GetPayload().GetKind() == EJsonVariantKind::Object);
	Require(Jwt.GetEncodedToken() == Text);
	Require(FJsonWebToken::Create(Jwt.GetEncodedToken()).HasValue());
	ReadEveryClaim(Jwt);
	(void)Jwt.Verify(Fixed.Exponent, Fixed.Modulus);

	// The same first two parts, signed with the fixed key. They are base64url, one byte a unit.
	std::string SigningInput;
	for (int32 Index = 0, DotsSeen = 0; DotsSeen < 2; ++Index)
	{
		DotsSeen += Text[Index] == u'.' ? 1 : 0;
		if (DotsSeen < 2)
		{
			Require(Text[Index] < 128);
			SigningInput += static_cast<char>(Text[Index]);
		}
	}
	const std::string Resigned = SigningInput + "." + Base64UrlOf(SignRs256(Fixed.Key.get(), SigningInput));
	const TMaybe<FJsonWebToken> ResignedToken = FJsonWebToken::Create(FStringOfAscii(Resigned));
	Require(ResignedToken.HasValue());
	FString Algorithm;
	const bool bRs256 = Jwt.GetAlgorithm(Algorithm) && Algorithm.Len() == 5 && FGenericWidePlatformString::CompareN(*Algorithm, u"RS256", 5) == 0;
	Require(ResignedToken.Get().Verify(Fixed.Exponent, Fixed.Modulus) == bRs256);
	return 0;
}
