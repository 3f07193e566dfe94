// SHA-256 over bytes fed in pieces: Init, Update any number of times, Finalize into 32 bytes, then
// Init again for the next digest. Made ready (Init already run) by FEncryptionContextOpenSSL.
// One thread at a time. The hasher owns its OpenSSL digest context and frees it when destroyed.
#pragma once

#include "CoreTypes.h"
#include "PlatformCryptoTypes.h"

struct evp_md_ctx_st;

class FSHA256Hasher
{
public:
	static constexpr SIZE_T DigestSize = 32;

	FSHA256Hasher() = default;
	~FSHA256Hasher();

	FSHA256Hasher(const FSHA256Hasher&) = delete;
	FSHA256Hasher& operator=(const FSHA256Hasher&) = delete;

	// Starts a new digest. Succeeds without change when one is started but has no data yet; fails
	// (keeping the digest in progress) once data was fed.
	EPlatformCryptoResult Init();

	// Adds Count bytes at Data to the digest; fails when no digest is started.
	EPlatformCryptoResult Update(const uint8* Data, SIZE_T Count);

	// Writes the 32-byte digest to OutDigest and ends it. A buffer under 32 bytes fails and leaves the
	// digest in progress, so it can still be finalised into a larger one.
	EPlatformCryptoResult Finalize(uint8* OutDigest, SIZE_T OutDigestSize);

private:
	// 0: no digest (never started, or finalised); 1: started without data; 2: data fed.
	enum : int32
	{
		HashStateNone = 0,
		HashStateInitialized = 1,
		HashStateInProgress = 2,
	};

	evp_md_ctx_st* Context = nullptr;
	int32 HashState = HashStateNone;
};
