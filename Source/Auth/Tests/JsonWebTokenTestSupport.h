// Helpers of the token tests: base64url text, RSA keys made with OpenSSL and tokens signed with
// them, so that no key is ever kept in the tree.
#pragma once

#include "JsonWebToken.h"
#include "String/FString.h"

#include "TestText.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

// Bytes in the standard alphabet with padding, as OpenSSL writes them.
inline std::string StandardBase64Of(const std::string& Bytes)
{
	std::vector<unsigned char> Out(4 * ((Bytes.size() + 2) / 3) + 1);
	const int Written = EVP_EncodeBlock(Out.data(), reinterpret_cast<const unsigned char*>(Bytes.data()),
										static_cast<int>(Bytes.size()));
	return std::string(reinterpret_cast<const char*>(Out.data()), static_cast<size_t>(Written));
}

// Bytes in the URL-safe alphabet without padding.
inline std::string Base64UrlOf(const std::string& Bytes)
{
	std::string Text = StandardBase64Of(Bytes);
	while (!Text.empty() && Text.back() == '=')
	{
		Text.pop_back();
	}
	for (char& Unit : Text)
	{
		Unit = Unit == '+' ? '-' : Unit == '/' ? '_' : Unit;
	}
	return Text;
}

// ASCII text (base64url, a compact token) as an FString. TestText's FStringOf reads UTF-8 but lives
// in the test-support library, which the fuzz targets do not link.
inline FString FStringOfAscii(const std::string& Text)
{
	FString Out;
	Out.AppendAnsiChars(Text.data(), static_cast<int32>(Text.size()));
	return Out;
}

struct FTestPkeyDeleter
{
	void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); }
};
using FTestKey = std::unique_ptr<EVP_PKEY, FTestPkeyDeleter>;

// A fresh RSA-2048 key pair.
inline FTestKey MakeRsaKey()
{
	return FTestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
}

// One public parameter of Key ("e" or "n") as its JSON Web Key text: big-endian bytes, base64url.
inline std::string JwkParameterOf(EVP_PKEY* Key, const char* Name)
{
	BIGNUM* Number = nullptr;
	EVP_PKEY_get_bn_param(Key, Name, &Number);
	std::string Bytes(static_cast<size_t>(BN_num_bytes(Number)), '\0');
	BN_bn2bin(Number, reinterpret_cast<unsigned char*>(Bytes.data()));
	BN_free(Number);
	return Base64UrlOf(Bytes);
}

inline std::string ExponentOf(EVP_PKEY* Key)
{
	return JwkParameterOf(Key, OSSL_PKEY_PARAM_RSA_E);
}

inline std::string ModulusOf(EVP_PKEY* Key)
{
	return JwkParameterOf(Key, OSSL_PKEY_PARAM_RSA_N);
}

// The RSASSA-PKCS1-v1_5 SHA-256 signature of Input under Key.
inline std::string SignRs256(EVP_PKEY* Key, const std::string& Input)
{
	EVP_MD_CTX* Context = EVP_MD_CTX_new();
	size_t Size = 0;
	EVP_DigestSignInit(Context, nullptr, EVP_sha256(), nullptr, Key);
	EVP_DigestSign(Context, nullptr, &Size, reinterpret_cast<const unsigned char*>(Input.data()), Input.size());
	std::string Signature(Size, '\0');
	EVP_DigestSign(Context, reinterpret_cast<unsigned char*>(Signature.data()), &Size,
				   reinterpret_cast<const unsigned char*>(Input.data()), Input.size());
	EVP_MD_CTX_free(Context);
	Signature.resize(Size);
	return Signature;
}

// "<header>.<payload>.<signature>" with the JSON texts encoded and the first two parts signed by Key.
inline std::string SignedToken(EVP_PKEY* Key, const std::string& HeaderJson, const std::string& PayloadJson)
{
	const std::string Input = Base64UrlOf(HeaderJson) + "." + Base64UrlOf(PayloadJson);
	return Input + "." + Base64UrlOf(SignRs256(Key, Input));
}

// The line a signature that does not verify logs.
inline const std::string SignatureMismatch = "LogQNV: Log: FJsonWebToken::Verify: Failed to verify signature";

inline TMaybe<Zelk::Farlink::FJsonWebToken> CreateFrom(const std::string& Text)
{
	return Zelk::Farlink::FJsonWebToken::Create(FStringOf(Text));
}
