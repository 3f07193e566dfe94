#include "JsonWebToken.h"

#include "EncryptionContextOpenSSL.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/Base64.h"
#include "Modules/ModuleManager.h"
#include "PlatformCryptoModules.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace Zelk::Farlink
{
namespace
{
// The three parts of a compact token, as views into its text.
struct FTokenParts
{
	FStringView Header;
	FStringView Payload;
	FStringView Signature;
};

// Splits at the first and the second "."; the header and payload parts must not be empty. The
// caller has made sure there are exactly two dots.
bool SplitTokenParts(FStringView Text, FTokenParts& Out)
{
	int32 FirstDot = -1;
	if (!Text.FindChar(u'.', FirstDot))
	{
		return false;
	}
	const FStringView AfterFirst = Text.DropLeft(FirstDot + 1);
	int32 SecondDot = -1;
	if (!AfterFirst.FindChar(u'.', SecondDot))
	{
		return false;
	}
	Out.Header = FStringView(Text.GetData(), FirstDot);
	Out.Payload = FStringView(AfterFirst.GetData(), SecondDot);
	Out.Signature = AfterFirst.DropLeft(SecondDot + 1);
	return !Out.Header.IsEmpty() && !Out.Payload.IsEmpty();
}

int32 CountDots(FStringView Text)
{
	int32 Dots = 0;
	for (const TCHAR Unit : Text)
	{
		Dots += Unit == u'.' ? 1 : 0;
	}
	return Dots;
}

bool ParseJsonBytes(const TArray<uint8>& Bytes, FJsonVariant& Out)
{
	if (Bytes.Num() == 0)
	{
		return false;
	}
	return ParseJsonUtf8(reinterpret_cast<const char*>(Bytes.GetData()), Bytes.Num(), Out);
}

// A part that decodes and parses to a JSON object. Other JSON kinds are refused here so that no
// getter ever has to treat a number or an array as the claims set.
bool DecodeJsonObjectPart(FStringView Part, FJsonVariant& Out)
{
	TArray<uint8> Bytes;
	FJsonVariant Parsed;
	if (!DecodeBase64Url(Part, Bytes) || !ParseJsonBytes(Bytes, Parsed) || Parsed.GetKind() != EJsonVariantKind::Object)
	{
		return false;
	}
	Out = std::move(Parsed);
	return true;
}

bool GetNumber(const FJsonVariant& Object, const FString& Name, double& Out)
{
	TStrongPtr<FJsonObject> Members;
	if (!FJsonVariant::TryGetAlternative4(Object, Members))
	{
		return false;
	}
	return JsonReadDouble(JsonObjectGetField(*Members, Name), Out);
}

// The encryption context lives in the platform crypto module, which is loaded on first use (the
// library loads it at initialisation; a program that only reads tokens may not have).
bool LoadPlatformCryptoModule()
{
	const FInternedName Module = FInternedName::FromAnsi("PlatformCrypto");
	FModuleManager& Modules = FModuleManager::Get();
	if (Modules.HasLoadedModule(Module))
	{
		return true;
	}
	RegisterPlatformCryptoModules();
	EModuleLoadResult Reason = EModuleLoadResult::Loaded;
	return Modules.LoadModuleWithReason(Module, Reason) != nullptr;
}

bool HashSHA256(const ANSICHAR* Bytes, int32 Count, TArray<uint8>& OutDigest)
{
	std::unique_ptr<FSHA256Hasher> Hasher;
	if (LoadPlatformCryptoModule())
	{
		FEncryptionContextOpenSSL Context;
		Hasher = Context.CreateSHA256Hasher();
	}
	if (!Hasher || Hasher->Init() != EPlatformCryptoResult::Success)
	{
		QNV_LOG(LogQNV, Warning, u"HashSHA256: Failed to create hasher");
		return false;
	}
	if (Hasher->Update(reinterpret_cast<const uint8*>(Bytes), static_cast<SIZE_T>(Count)) != EPlatformCryptoResult::Success)
	{
		QNV_LOG(LogQNV, Warning, u"HashSHA256: Failed to update hasher");
		return false;
	}
	OutDigest.SetNum(static_cast<int32>(FSHA256Hasher::DigestSize));
	if (Hasher->Finalize(OutDigest.GetData(), FSHA256Hasher::DigestSize) != EPlatformCryptoResult::Success)
	{
		QNV_LOG(LogQNV, Warning, u"HashSHA256: Failed to finalize hasher");
		return false;
	}
	return true;
}

struct FPkeyDeleter
{
	void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); }
};
struct FPkeyContextDeleter
{
	void operator()(EVP_PKEY_CTX* Context) const { EVP_PKEY_CTX_free(Context); }
};
struct FBignumDeleter
{
	void operator()(BIGNUM* Number) const { BN_free(Number); }
};
struct FParamBuildDeleter
{
	void operator()(OSSL_PARAM_BLD* Build) const { OSSL_PARAM_BLD_free(Build); }
};
struct FParamDeleter
{
	void operator()(OSSL_PARAM* Params) const { OSSL_PARAM_free(Params); }
};

// The RSA public key of a JSON Web Key: modulus and exponent as big-endian unsigned bytes. Null
// when OpenSSL refuses them.
std::unique_ptr<EVP_PKEY, FPkeyDeleter> MakeRsaPublicKey(const TArray<uint8>& Exponent, const TArray<uint8>& Modulus)
{
	std::unique_ptr<BIGNUM, FBignumDeleter> E(BN_bin2bn(Exponent.GetData(), Exponent.Num(), nullptr));
	std::unique_ptr<BIGNUM, FBignumDeleter> N(BN_bin2bn(Modulus.GetData(), Modulus.Num(), nullptr));
	std::unique_ptr<OSSL_PARAM_BLD, FParamBuildDeleter> Build(OSSL_PARAM_BLD_new());
	if (!E || !N || !Build || OSSL_PARAM_BLD_push_BN(Build.get(), OSSL_PKEY_PARAM_RSA_N, N.get()) != 1
		|| OSSL_PARAM_BLD_push_BN(Build.get(), OSSL_PKEY_PARAM_RSA_E, E.get()) != 1)
	{
		return nullptr;
	}
	std::unique_ptr<OSSL_PARAM, FParamDeleter> Params(OSSL_PARAM_BLD_to_param(Build.get()));
	std::unique_ptr<EVP_PKEY_CTX, FPkeyContextDeleter> Context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
	EVP_PKEY* Key = nullptr;
	if (!Params || !Context || EVP_PKEY_fromdata_init(Context.get()) != 1
		|| EVP_PKEY_fromdata(Context.get(), &Key, EVP_PKEY_PUBLIC_KEY, Params.get()) != 1)
	{
		EVP_PKEY_free(Key);
		return nullptr;
	}
	return std::unique_ptr<EVP_PKEY, FPkeyDeleter>(Key);
}

// The key set is outside input: a published key must be one no one but its owner can sign with. A
// modulus below 2048 bits can be factored, and an even exponent or the exponent 1 makes the check
// meaningless (under 1 the encoded digest is its own signature). OpenSSL refuses none of these on a
// public key, and bounds the large end itself (a modulus above 16384 bits, a long exponent).
bool IsSafeRsaKey(const TArray<uint8>& Exponent, const TArray<uint8>& Modulus)
{
	constexpr int SmallestModulusBits = 2048;
	std::unique_ptr<BIGNUM, FBignumDeleter> E(BN_bin2bn(Exponent.GetData(), Exponent.Num(), nullptr));
	std::unique_ptr<BIGNUM, FBignumDeleter> N(BN_bin2bn(Modulus.GetData(), Modulus.Num(), nullptr));
	return E && N && BN_num_bits(N.get()) >= SmallestModulusBits && BN_is_odd(E.get()) && !BN_is_one(E.get());
}

// RSASSA-PKCS1-v1_5 over a SHA-256 digest: the signature must carry that digest in a SHA-256
// DigestInfo.
bool VerifyRs256Digest(EVP_PKEY* Key, const TArray<uint8>& Digest, const TArray<uint8>& Signature)
{
	std::unique_ptr<EVP_PKEY_CTX, FPkeyContextDeleter> Context(EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr));
	return Context && EVP_PKEY_verify_init(Context.get()) == 1
		&& EVP_PKEY_CTX_set_rsa_padding(Context.get(), RSA_PKCS1_PADDING) == 1
		&& EVP_PKEY_CTX_set_signature_md(Context.get(), EVP_sha256()) == 1
		&& EVP_PKEY_verify(Context.get(), Signature.GetData(), static_cast<size_t>(Signature.Num()), Digest.GetData(),
						   static_cast<size_t>(Digest.Num()))
			   == 1;
}
} // namespace

bool DecodeBase64Url(FStringView Text, TArray<uint8>& OutBytes)
{
	if (Text.IsEmpty())
	{
		return false;
	}
	const int32 Size = Base64GetDecodedSize(Text.GetData(), Text.Len());
	OutBytes.Reset();
	OutBytes.SetNum(Size);
	return Base64Decode(Text.GetData(), Text.Len(), OutBytes.GetData(), Size, EBase64Alphabet::UrlSafe);
}

TMaybe<FJsonWebToken> FJsonWebToken::Create(FStringView Text)
{
	FTokenParts Parts;
	if (CountDots(Text) != 2 || !SplitTokenParts(Text, Parts))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Create: Failed because token has invalid parts");
		return {};
	}
	FJsonWebToken Token;
	if (!DecodeJsonObjectPart(Parts.Header, Token.Header))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Create: Failed because the header part could not be decoded and parsed");
		return {};
	}
	if (!DecodeJsonObjectPart(Parts.Payload, Token.Payload))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Create: Failed because the payload part could not be decoded and parsed");
		return {};
	}
	if (!Parts.Signature.IsEmpty())
	{
		TArray<uint8> Bytes;
		if (!DecodeBase64Url(Parts.Signature, Bytes))
		{
			QNV_LOG(LogQNV, Warning,
					u"FJsonWebToken::Create: Failed because the optional signature part is provided, but could not be decoded and parsed");
			return {};
		}
		Token.Signature = TMaybe<TArray<uint8>>(std::move(Bytes));
	}
	Token.EncodedToken = FString(Text.GetData(), Text.Len());

	FString Type;
	if (FindClaim(Token.Header, FString(u"typ"), Type) && FGenericWidePlatformString::CompareIgnoreCase(*Type, u"JWT") != 0)
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Create: Failed because the type field exists but does not indicate a JWT type: '%s'",
				*CapTextForLog(FStringView(*Type, Type.Len())));
		return {};
	}
	return TMaybe<FJsonWebToken>(std::move(Token));
}

bool FJsonWebToken::Verify(FStringView ExponentText, FStringView ModulusText) const
{
	TArray<uint8> Exponent;
	if (!DecodeBase64Url(ExponentText, Exponent))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed to decode public exponent");
		return false;
	}
	TArray<uint8> Modulus;
	if (!DecodeBase64Url(ModulusText, Modulus))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed to decode modulus");
		return false;
	}
	if (!Signature.HasValue())
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed because signature is empty");
		return false;
	}
	// Signature algorithm names are case-sensitive: only "RS256" itself names RS256.
	FString Algorithm;
	constexpr TCHAR RS256[] = u"RS256";
	constexpr int32 RS256Length = static_cast<int32>(sizeof(RS256) / sizeof(TCHAR)) - 1;
	if (!GetAlgorithm(Algorithm) || Algorithm.Len() != RS256Length || FGenericWidePlatformString::CompareN(*Algorithm, RS256, RS256Length) != 0)
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Algorithm is not currently supported: '%s'",
			*CapTextForLog(FStringView(*Algorithm, Algorithm.Len())));
		return false;
	}
	FTokenParts Parts;
	if (!SplitTokenParts(EncodedToken, Parts))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed because token has invalid parts");
		return false;
	}
	// The signing input is the first two parts as they stand in the token, dot included: base64url
	// text, so one byte per unit.
	const int32 SigningInputLength = Parts.Header.Len() + 1 + Parts.Payload.Len();
	const FWideToNarrow SigningInput(EncodedToken.GetCharArray().GetData(), SigningInputLength);
	TArray<uint8> Digest;
	if (!HashSHA256(SigningInput.Get(), SigningInput.Length(), Digest))
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed to finalize hash");
		return false;
	}
	// A key without exponent or modulus bytes is incomplete: it is never handed to OpenSSL.
	std::unique_ptr<EVP_PKEY, FPkeyDeleter> Key;
	if (Exponent.Num() != 0 && Modulus.Num() != 0)
	{
		if (!IsSafeRsaKey(Exponent, Modulus))
		{
			QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed because the rsa key is not a safe signing key");
			return false;
		}
		Key = MakeRsaPublicKey(Exponent, Modulus);
	}
	if (!Key)
	{
		QNV_LOG(LogQNV, Warning, u"FJsonWebToken::Verify: Failed to create rsa key");
		return false;
	}
	if (!VerifyRs256Digest(Key.get(), Digest, Signature.Get()))
	{
		QNV_LOG(LogQNV, Log, u"FJsonWebToken::Verify: Failed to verify signature");
		return false;
	}
	return true;
}

bool FJsonWebToken::FindClaim(const FJsonVariant& Object, const FString& Name, FString& Out)
{
	TStrongPtr<FJsonObject> Members;
	if (!FJsonVariant::TryGetAlternative4(Object, Members))
	{
		return false;
	}
	return JsonReadString(JsonObjectGetField(*Members, Name), Out);
}

bool FJsonWebToken::GetKeyId(FString& Out) const
{
	return FindClaim(Header, FString(u"kid"), Out);
}

bool FJsonWebToken::GetAlgorithm(FString& Out) const
{
	return FindClaim(Header, FString(u"alg"), Out);
}

bool FJsonWebToken::GetIssuer(FString& Out) const
{
	return FindClaim(Payload, FString(u"iss"), Out);
}

bool FJsonWebToken::GetSubject(FString& Out) const
{
	return FindClaim(Payload, FString(u"sub"), Out);
}

bool FJsonWebToken::GetAudience(FString& Out) const
{
	return FindClaim(Payload, FString(u"aud"), Out);
}

bool FJsonWebToken::GetClaim(const FString& Name, FString& Out) const
{
	return FindClaim(Payload, Name, Out);
}

bool FJsonWebToken::GetIssuedAt(double& Out) const
{
	return GetNumber(Payload, FString(u"iat"), Out);
}

bool FJsonWebToken::GetExpiration(double& Out) const
{
	return GetNumber(Payload, FString(u"exp"), Out);
}

bool FJsonWebToken::GetNumericClaim(const FString& Name, double& Out) const
{
	return GetNumber(Payload, Name, Out);
}

bool IsIssuedBy(const FString& Issuer, const FString& BaseUrl)
{
	if (BaseUrl.IsEmpty() || Issuer.Len() < BaseUrl.Len() || !(FString(*Issuer, BaseUrl.Len()) == BaseUrl))
	{
		return false;
	}
	return Issuer.Len() == BaseUrl.Len() || (*BaseUrl)[BaseUrl.Len() - 1] == u'/' || (*Issuer)[BaseUrl.Len()] == u'/';
}
} // namespace Zelk::Farlink
