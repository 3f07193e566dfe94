// FJsonWebToken: a compact JSON Web Token (three base64url parts, header, payload and signature,
// joined by dots) read into its JSON header and claims, with typed getters and an RS256
// signature check against an RSA public key given as the "e" and "n" texts of a JSON Web Key.
// A plain value owned by its caller; one thread at a time. Token texts are credentials: nothing
// here writes them, or any part of them, to the log.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "String/StringView.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
class FJsonWebToken
{
public:
	// The token read from Text, or unset (with one Warning line on LogQNV) when Text is not a token
	// of three parts whose header and payload are base64url JSON objects, whose signature part is
	// empty or base64url, and whose header "typ", when it is a string, is "JWT" in any case.
	static TMaybe<FJsonWebToken> Create(FStringView Text);

	// True only when the signature is a valid RS256 (RSASSA-PKCS1-v1_5 over SHA-256) signature of
	// the token's first two parts under the key whose public exponent and modulus are given as
	// base64url text. Any other algorithm in the header is refused before hashing, and so is a key
	// with a modulus below 2048 bits or an exponent that is even or 1. A signature that does not
	// match logs at level Log; every other refusal logs a Warning.
	bool Verify(FStringView ExponentText, FStringView ModulusText) const;

	// Each getter writes Out and answers true only when the member is present with an accepted
	// kind; otherwise Out is left as it was. Names match ignoring ASCII case.
	// Header "kid" and "alg", string only.
	bool GetKeyId(FString& Out) const;
	bool GetAlgorithm(FString& Out) const;
	// Payload claims, string only ("aud" as an array fails).
	bool GetIssuer(FString& Out) const;
	bool GetSubject(FString& Out) const;
	bool GetAudience(FString& Out) const;
	bool GetClaim(const FString& Name, FString& Out) const;
	// Payload claims, any number kind or a boolean (1.0 or 0.0).
	bool GetIssuedAt(double& Out) const;
	bool GetExpiration(double& Out) const;
	bool GetNumericClaim(const FString& Name, double& Out) const;

	// The string member Name of Object, which must be a JSON object; false for any other member
	// kind, for an absent member and for an Object that is not an object.
	static bool FindClaim(const FJsonVariant& Object, const FString& Name, FString& Out);

	const FString& GetEncodedToken() const { return EncodedToken; }
	const FJsonVariant& GetHeader() const { return Header; }
	const FJsonVariant& GetPayload() const { return Payload; }
	const TMaybe<TArray<uint8>>& GetSignature() const { return Signature; }

private:
	FJsonWebToken() = default;

	FString EncodedToken;
	FJsonVariant Header;
	FJsonVariant Payload;
	// Unset when the third part is empty; set and possibly empty when it holds only padding.
	TMaybe<TArray<uint8>> Signature;
};

// Decodes base64url Text (URL-safe alphabet, trailing "=" dropped, padding optional) into OutBytes,
// which is replaced. Empty text fails; text made of "=" alone gives no bytes.
bool DecodeBase64Url(FStringView Text, TArray<uint8>& OutBytes);

// Whether an "iss" claim names the service at BaseUrl: the base URL itself or a path under it,
// ASCII case ignored. The base URL must end at a path boundary of the issuer, or "https://host:1"
// would also take "https://host:12" and "https://host:1@elsewhere"; an empty base URL never matches.
bool IsIssuedBy(const FString& Issuer, const FString& BaseUrl);
} // namespace Zelk::Farlink
