// Arbitrary text as what an ID-token verification reads from outside. The first byte's low bit
// picks the reading; the rest is the text, one unit per byte.
//   0: a compact token whose claims are read: the required claims come together with an interned
//      account, and the external-account texts only with a known external type.
//   1: a key-set answer, one key a line ("kty|e|kid|n|use", "use" absent without a fifth field)
//      after a first line that is the "Date" header (absent when the line is empty): every kept key
//      has its four texts, keys keep their order, and each kept key's exponent and modulus build
//      (or fail to build) a key that checks a token signed at start; the signing key's own texts
//      must verify it.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "IdTokenTasks.h"
#include "JsonWebToken.h"
#include "JsonWebTokenTestSupport.h"
#include "Misc/AccountIdRegistry.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
struct FFixed
{
	FString Exponent;
	FString Modulus;
	TMaybe<FJsonWebToken> Token;
};

const FFixed& Prepare()
{
	// Never destroyed: the fuzzer exits without unwinding its statics.
	static const FFixed* Fixed = [] {
		InstallFuzzAllocator();
		DiscardFuzzLogLines();
		FAccountIdRegistry::Create();
		FFixed* Made = new FFixed;
		const FTestKey Key = MakeRsaKey();
		Require(Key != nullptr);
		Made->Exponent = FStringOfAscii(ExponentOf(Key.get()));
		Made->Modulus = FStringOfAscii(ModulusOf(Key.get()));
		Made->Token = FJsonWebToken::Create(FStringOfAscii(SignedToken(Key.get(), R"({"alg":"RS256","kid":"k"})", R"({"sub":"s"})")));
		Require(Made->Token.HasValue());
		return Made;
	}();
	return *Fixed;
}

void ReadClaims(const FString& Text)
{
	const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(FStringView(*Text, Text.Len()));
	if (!Token.HasValue())
	{
		return;
	}
	const FIdTokenClaims Claims = ReadIdTokenClaims(Token.Get());
	Require(Claims.bClaimsPresent || Claims.Subject.IsEmpty());
	if (Claims.ExternalAccountIdType.HasValue())
	{
		const int32 Type = Claims.ExternalAccountIdType.Get();
		Require(Type == 1 || Type == 2 || Type == 3 || Type == 6);
	}
	else
	{
		Require(!Claims.ExternalAccountId.HasValue() && !Claims.ExternalAccountDisplayName.HasValue() && !Claims.ExternalPlatform.HasValue());
	}
}

// The text's parts between separators, the last one included.
// Base64url is case-sensitive: texts compare unit by unit.
bool SameText(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && (A.Len() == 0 || std::memcmp(*A, *B, sizeof(TCHAR) * A.Len()) == 0);
}

std::vector<FString> Split(const FString& Text, TCHAR Separator)
{
	std::vector<FString> Parts(1);
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		if (Text[Index] == Separator)
		{
			Parts.emplace_back();
		}
		else
		{
			Parts.back().AppendChar(Text[Index]);
		}
	}
	return Parts;
}

void ReadKeySet(const FString& Text)
{
	const FFixed& Fixed = Prepare();
	const std::vector<FString> Lines = Split(Text, u'\n');
	OAuth::Schema::FOAuthPublicKeys Answer;
	for (size_t Line = 1; Line < Lines.size() && Line <= 4; ++Line)
	{
		const std::vector<FString> Fields = Split(Lines[Line], u'|');
		QNVAuth::Schema::FJsonWebKey Key;
		Key.Kty = Fields[0];
		Key.E = Fields.size() > 1 ? Fields[1] : FString();
		Key.Kid = Fields.size() > 2 ? Fields[2] : FString();
		Key.N = Fields.size() > 3 ? Fields[3] : FString();
		if (Fields.size() > 4)
		{
			Key.Use = Fields[4];
		}
		Answer.Keys.Add(Key);
	}
	const FJsonWebKeyCache Set = ReadJsonWebKeySet(Answer, Lines[0].IsEmpty() ? TMaybe<FString>() : TMaybe<FString>(Lines[0]));
	Require(Set.Keys.Num() <= Answer.Keys.Num());
	int32 Next = 0;
	for (const FCachedJsonWebKey& Kept : Set.Keys)
	{
		Require(!Kept.Kid.IsEmpty() && !Kept.Kty.IsEmpty() && !Kept.E.IsEmpty() && !Kept.N.IsEmpty());
		while (Next < Answer.Keys.Num() && !(Answer.Keys[Next].Kid == Kept.Kid && Answer.Keys[Next].N == Kept.N))
		{
			++Next;
		}
		Require(Next < Answer.Keys.Num());
		++Next;
		const bool bVerified = Fixed.Token.Get().Verify(FStringView(*Kept.E, Kept.E.Len()), FStringView(*Kept.N, Kept.N.Len()));
		if (SameText(Kept.E, Fixed.Exponent) && SameText(Kept.N, Fixed.Modulus))
		{
			Require(bVerified);
		}
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	Prepare();
	if (Size == 0)
	{
		return 0;
	}
	FString Text;
	for (size_t Index = 1; Index < Size; ++Index)
	{
		Text.AppendChar(static_cast<TCHAR>(Data[Index]));
	}
	if ((Data[0] & 1) == 0)
	{
		ReadClaims(Text);
	}
	else
	{
		ReadKeySet(Text);
	}
	return 0;
}
