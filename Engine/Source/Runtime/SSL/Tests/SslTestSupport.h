// Digests for the pin tests: a digest filled with one byte value, and its standard Base64 text as
// a pin entry writes it.
#pragma once

#include "Interfaces/SslCertificateManager.h"
#include "Misc/Base64.h"

#include <cstring>

inline FSslPublicKeyDigest FilledDigest(uint8 Value)
{
	FSslPublicKeyDigest Digest;
	std::memset(Digest.Bytes, Value, sizeof(Digest.Bytes));
	return Digest;
}

inline FString PinText(uint8 Value)
{
	const FSslPublicKeyDigest Digest = FilledDigest(Value);
	return Base64Encode(Digest.Bytes, FSslPublicKeyDigest::Size);
}

inline TArray<FSslPublicKeyDigest> Digests(std::initializer_list<uint8> Values)
{
	TArray<FSslPublicKeyDigest> Result;
	for (const uint8 Value : Values)
	{
		Result.Add(FilledDigest(Value));
	}
	return Result;
}
