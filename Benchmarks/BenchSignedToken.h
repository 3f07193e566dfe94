// An RSA-2048 key and a compact RS256 token signed with it, for the benchmarks that read or check
// tokens, and the direct EVP verification of the same signing input and signature that they are
// measured against.
#pragma once

#include "String/FString.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <string>

namespace BenchSignedToken
{
inline std::string Base64UrlOf(const std::string& Bytes)
{
	static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	std::string Text;
	unsigned Bits = 0;
	int BitCount = 0;
	for (const char Byte : Bytes)
	{
		Bits = (Bits << 8) | static_cast<unsigned char>(Byte);
		BitCount += 8;
		while (BitCount >= 6)
		{
			BitCount -= 6;
			Text += Alphabet[(Bits >> BitCount) & 63];
		}
	}
	if (BitCount > 0)
	{
		Text += Alphabet[(Bits << (6 - BitCount)) & 63];
	}
	return Text;
}

inline FString FStringOfAscii(const std::string& Text)
{
	FString Out;
	Out.AppendAnsiChars(Text.data(), static_cast<int32>(Text.size()));
	return Out;
}

// One public parameter of Key (OSSL_PKEY_PARAM_RSA_E or _N) as big-endian bytes.
inline std::string KeyParameterBytes(EVP_PKEY* Key, const char* Name)
{
	BIGNUM* Number = nullptr;
	EVP_PKEY_get_bn_param(Key, Name, &Number);
	std::string Bytes(static_cast<size_t>(BN_num_bytes(Number)), '\0');
	BN_bn2bin(Number, reinterpret_cast<unsigned char*>(Bytes.data()));
	BN_free(Number);
	return Bytes;
}

// A new key and the token of Header and Claims (JSON texts) signed with it. Made once per program:
// the key is never freed, as the benchmarks may run until exit.
struct FSignedToken
{
	EVP_PKEY* Key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
	std::string SigningInput;
	std::string Signature;
	FString Token;

	FSignedToken(const std::string& Header, const std::string& Claims)
		: SigningInput(Base64UrlOf(Header) + "." + Base64UrlOf(Claims))
	{
		EVP_MD_CTX* Context = EVP_MD_CTX_new();
		size_t Size = 0;
		EVP_DigestSignInit(Context, nullptr, EVP_sha256(), nullptr, Key);
		EVP_DigestSign(Context, nullptr, &Size, reinterpret_cast<const unsigned char*>(SigningInput.data()), SigningInput.size());
		Signature.resize(Size);
		EVP_DigestSign(Context, reinterpret_cast<unsigned char*>(Signature.data()), &Size,
			reinterpret_cast<const unsigned char*>(SigningInput.data()), SigningInput.size());
		EVP_MD_CTX_free(Context);
		Token = FStringOfAscii(SigningInput + "." + Base64UrlOf(Signature));
	}

	// The key's parameter as a JSON web key writes it: base64url of its bytes.
	FString KeyParameterText(const char* Name) const { return FStringOfAscii(Base64UrlOf(KeyParameterBytes(Key, Name))); }
};

// EVP's RSASSA-PKCS1-v1_5 SHA-256 verification of Signed's signing input and signature under
// Key: the anchor of the token checks.
inline bool VerifyWithEvp(const FSignedToken& Signed, EVP_PKEY* Key)
{
	EVP_MD_CTX* Context = EVP_MD_CTX_new();
	const bool bValid = EVP_DigestVerifyInit(Context, nullptr, EVP_sha256(), nullptr, Key) == 1
		&& EVP_DigestVerify(Context, reinterpret_cast<const unsigned char*>(Signed.Signature.data()), Signed.Signature.size(),
			   reinterpret_cast<const unsigned char*>(Signed.SigningInput.data()), Signed.SigningInput.size())
			== 1;
	EVP_MD_CTX_free(Context);
	return bValid;
}
} // namespace BenchSignedToken
