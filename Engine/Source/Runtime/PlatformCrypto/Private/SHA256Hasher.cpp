/*
 * Computes a SHA-256 digest by driving one OpenSSL digest context, with HashState deciding which
 * calls are allowed. Init creates the context on first use and restarts the same one for later
 * digests, Update feeds it, and Finalize writes the result and sends the state back to none.
 * Refused calls log a warning and return Failure.
 */
#include "SHA256Hasher.h"

#include "PlatformCryptoLog.h"

#include <openssl/evp.h>

using namespace PlatformCryptoLogText;

FSHA256Hasher::~FSHA256Hasher()
{
	// OpenSSL accepts null here, so a hasher on which Init never ran needs no check.
	EVP_MD_CTX_free(Context);
}

EPlatformCryptoResult FSHA256Hasher::Init()
{
	if (HashState == HashStateInitialized)
	{
		return EPlatformCryptoResult::Success;
	}
	if (HashState == HashStateInProgress)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherInitWhileInProgress);
		return EPlatformCryptoResult::Failure;
	}
	if (Context == nullptr)
	{
		Context = EVP_MD_CTX_new();
	}
	if (Context == nullptr || EVP_DigestInit_ex(Context, EVP_sha256(), nullptr) != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherInitFailed);
		return EPlatformCryptoResult::Failure;
	}
	HashState = HashStateInitialized;
	return EPlatformCryptoResult::Success;
}

EPlatformCryptoResult FSHA256Hasher::Update(const uint8* Data, SIZE_T Count)
{
	if (HashState == HashStateNone)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherUpdateWithoutInit);
		return EPlatformCryptoResult::Failure;
	}
	if (EVP_DigestUpdate(Context, Data, Count) != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherUpdateFailed);
		return EPlatformCryptoResult::Failure;
	}
	// Set even when Count is 0, so after an empty Update a further Init is refused too.
	HashState = HashStateInProgress;
	return EPlatformCryptoResult::Success;
}

EPlatformCryptoResult FSHA256Hasher::Finalize(uint8* OutDigest, SIZE_T OutDigestSize)
{
	if (HashState == HashStateNone)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherFinalizeWithoutInit);
		return EPlatformCryptoResult::Failure;
	}
	// Tested before the state is cleared, so the caller can retry with a larger buffer.
	if (OutDigestSize < DigestSize)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherFinalizeBufferTooSmall);
		return EPlatformCryptoResult::Failure;
	}
	// Whatever the outcome the digest is over: the next one starts with Init.
	HashState = HashStateNone;
	unsigned int Written = 0;
	if (EVP_DigestFinal_ex(Context, OutDigest, &Written) != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, u"%s", HasherFinalizeFailed);
		return EPlatformCryptoResult::Failure;
	}
	return EPlatformCryptoResult::Success;
}
