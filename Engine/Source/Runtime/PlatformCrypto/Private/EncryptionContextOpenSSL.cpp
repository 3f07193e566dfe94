/*
 * Builds AES-256-GCM and SHA-256 objects that are ready to use, or returns null. Each cipher
 * factory checks the input sizes first, because Initialize hands OpenSSL bare pointers without
 * lengths. It then creates the object, initialises it and, for a decryptor, sets the expected tag,
 * so a caller gets an object in the Initialized state or nothing.
 */
#include "EncryptionContextOpenSSL.h"

#include "PlatformCryptoAesOpenSSL.h"
#include "PlatformCryptoLog.h"

using namespace PlatformCryptoLogText;

std::unique_ptr<IPlatformCryptoEncryptor> FEncryptionContextOpenSSL::CreateAes256GcmEncryptor(
	TArrayView<const uint8> Key,
	TArrayView<const uint8> InitializationVector)
{
	if (Key.Num() != FAes256GcmSizes::Key)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorInvalidKeySize, Key.Num(), FAes256GcmSizes::Key);
		return nullptr;
	}
	if (InitializationVector.Num() < FAes256GcmSizes::InitializationVector)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorInvalidIvSize, InitializationVector.Num(), FAes256GcmSizes::InitializationVector);
		return nullptr;
	}
	auto Encryptor = std::make_unique<FPlatformCryptoEncryptor_AES_256_GCM_OpenSSL>();
	if (Encryptor->Initialize(Key, InitializationVector) != EPlatformCryptoResult::Success)
	{
		return nullptr;
	}
	return Encryptor;
}

std::unique_ptr<IPlatformCryptoDecryptor> FEncryptionContextOpenSSL::CreateAes256GcmDecryptor(
	TArrayView<const uint8> Key,
	TArrayView<const uint8> InitializationVector,
	TArrayView<const uint8> AuthTag)
{
	if (Key.Num() != FAes256GcmSizes::Key)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorInvalidKeySize, Key.Num(), FAes256GcmSizes::Key);
		return nullptr;
	}
	if (InitializationVector.Num() < FAes256GcmSizes::InitializationVector)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorInvalidIvSize, InitializationVector.Num(), FAes256GcmSizes::InitializationVector);
		return nullptr;
	}
	// A short tag gives null with no log line. A tag of 17 bytes passes this check, but SetAuthTag
	// refuses it because it accepts exactly 16.
	if (AuthTag.Num() < FAes256GcmSizes::AuthTag)
	{
		return nullptr;
	}
	auto Decryptor = std::make_unique<FPlatformCryptoDecryptor_AES_256_GCM_OpenSSL>();
	// SetAuthTag fails unless Initialize has already succeeded, and || keeps that order and stops
	// at the first failure.
	if (Decryptor->Initialize(Key, InitializationVector) != EPlatformCryptoResult::Success
		|| Decryptor->SetAuthTag(AuthTag) != EPlatformCryptoResult::Success)
	{
		// Leaving here destroys the half-prepared object, which frees its cipher context.
		return nullptr;
	}
	return Decryptor;
}

std::unique_ptr<FSHA256Hasher> FEncryptionContextOpenSSL::CreateSHA256Hasher()
{
	auto Hasher = std::make_unique<FSHA256Hasher>();
	if (Hasher->Init() != EPlatformCryptoResult::Success)
	{
		return nullptr;
	}
	return Hasher;
}
