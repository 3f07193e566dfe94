/*
 * Encrypts a message piece by piece through one OpenSSL cipher context and then yields its
 * authentication tag. The calls must run in order: Initialize, any number of Updates, Finalize,
 * then GenerateAuthTag. The shared state enforces this, as Update and Finalize need Initialized
 * while the tag needs Finalized. Each method that writes output also reports its byte count, which
 * is zero on failure.
 */
#include "PlatformCryptoAesOpenSSL.h"
#include "PlatformCryptoAesSizes.h"
#include "PlatformCryptoLog.h"

using namespace PlatformCryptoLogText;

FPlatformCryptoEncryptor_AES_Base_OpenSSL::FPlatformCryptoEncryptor_AES_Base_OpenSSL(const EVP_CIPHER* InCipher)
	: Cipher(InCipher)
	, CipherContext(EVP_CIPHER_CTX_new())
{
}

FPlatformCryptoEncryptor_AES_Base_OpenSSL::~FPlatformCryptoEncryptor_AES_Base_OpenSSL()
{
	// Frees the key schedule after cleansing it.
	EVP_CIPHER_CTX_free(CipherContext);
}

EPlatformCryptoResult FPlatformCryptoEncryptor_AES_Base_OpenSSL::Initialize(TArrayView<const uint8> Key,
																			TArrayView<const uint8> InitializationVector)
{
	// A null context from a failed allocation becomes result 0, so it is logged and returned like
	// any other set-up failure.
	const int Result = CipherContext != nullptr
		? EVP_EncryptInit_ex(CipherContext, Cipher, nullptr, Key.GetData(), InitializationVector.GetData())
		: 0;
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorInitFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	State = ECryptoState::Initialized;
	return EPlatformCryptoResult::Success;
}

int32 FPlatformCryptoEncryptor_AES_Base_OpenSSL::BlockSize() const
{
	return EVP_CIPHER_CTX_get_block_size(CipherContext);
}

int32 FPlatformCryptoEncryptor_AES_Base_OpenSSL::IvSize() const
{
	return EVP_CIPHER_CTX_get_iv_length(CipherContext);
}

int32 FPlatformCryptoEncryptor_AES_Base_OpenSSL::TagSize() const
{
	return FAes256GcmSizes::AuthTag;
}

EPlatformCryptoResult FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag(TArrayView<uint8> OutTag, int32& OutBytesWritten)
{
	OutBytesWritten = 0;
	// The tag covers the whole message, so it can be read only after Finalize has completed the
	// computation.
	if (State != ECryptoState::Finalized)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorGenerateAuthTagInvalidState, CryptoStateName(State));
		return EPlatformCryptoResult::Failure;
	}
	// A larger buffer is accepted: with 20 bytes, the first 16 are filled and OutBytesWritten is
	// 16.
	if (OutTag.Num() < FAes256GcmSizes::AuthTag)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorGenerateAuthTagInvalidSize, OutTag.Num(), FAes256GcmSizes::AuthTag);
		return EPlatformCryptoResult::Failure;
	}
	const int Result = EVP_CIPHER_CTX_ctrl(CipherContext, EVP_CTRL_AEAD_GET_TAG, FAes256GcmSizes::AuthTag, OutTag.GetData());
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorGenerateAuthTagFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	OutBytesWritten = FAes256GcmSizes::AuthTag;
	return EPlatformCryptoResult::Success;
}

int32 FPlatformCryptoEncryptor_AES_Base_OpenSSL::UpdateOutputSize(TArrayView<const uint8> Plaintext) const
{
	// This is the usual upper bound for a block cipher, the input plus one block less a byte.
	// GCM's block size is 1, so 100 bytes report 100 + 1 - 1 = 100. Keep it in step with the check
	// in Update.
	return PlatformCryptoAes::ClampOutputSize(int64{Plaintext.Num()} + BlockSize() - 1);
}

EPlatformCryptoResult FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update(TArrayView<const uint8> Plaintext,
																		TArrayView<uint8> OutCiphertext,
																		int32& OutBytesWritten)
{
	OutBytesWritten = 0;
	if (State != ECryptoState::Initialized)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorUpdateInvalidState, CryptoStateName(State));
		return EPlatformCryptoResult::Failure;
	}
	// Kept in 64 bits for the comparison; only the logged value is clamped. An empty piece needs 0
	// bytes, so it passes even with an empty output buffer.
	const int64 Needed = int64{Plaintext.Num()} + BlockSize() - 1;
	if (OutCiphertext.Num() < Needed)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorUpdateInvalidBufferSize, OutCiphertext.Num(), PlatformCryptoAes::ClampOutputSize(Needed));
		return EPlatformCryptoResult::Failure;
	}
	if (Plaintext.IsEmpty())
	{
		// An empty piece needs no cipher call: with no output buffer the call would mean associated
		// data, not message bytes.
		return EPlatformCryptoResult::Success;
	}
	int Written = 0;
	const int Result = EVP_EncryptUpdate(CipherContext, OutCiphertext.GetData(), &Written, Plaintext.GetData(), Plaintext.Num());
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorUpdateFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	OutBytesWritten = Written;
	return EPlatformCryptoResult::Success;
}

int32 FPlatformCryptoEncryptor_AES_Base_OpenSSL::FinalizeOutputSize() const
{
	// One byte for GCM, although its final step produces no ciphertext.
	return BlockSize();
}

EPlatformCryptoResult FPlatformCryptoEncryptor_AES_Base_OpenSSL::Finalize(TArrayView<uint8> OutCiphertext, int32& OutBytesWritten)
{
	OutBytesWritten = 0;
	if (State != ECryptoState::Initialized)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorFinalizeInvalidState, CryptoStateName(State));
		return EPlatformCryptoResult::Failure;
	}
	// An empty buffer is refused without a log line. The state stays Initialized, so the caller
	// can call Finalize again with at least one byte of room.
	if (OutCiphertext.Num() < FinalizeOutputSize())
	{
		return EPlatformCryptoResult::Failure;
	}
	int Written = 0;
	const int Result = EVP_EncryptFinal_ex(CipherContext, OutCiphertext.GetData(), &Written);
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, EncryptorFinalizeFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	// Opens GenerateAuthTag and shuts out further Update and Finalize calls.
	State = ECryptoState::Finalized;
	OutBytesWritten = Written;
	return EPlatformCryptoResult::Success;
}

FPlatformCryptoEncryptor_AES_256_GCM_OpenSSL::FPlatformCryptoEncryptor_AES_256_GCM_OpenSSL()
	: FPlatformCryptoEncryptor_AES_Base_OpenSSL(EVP_aes_256_gcm())
{
}

const ANSICHAR* FPlatformCryptoEncryptor_AES_256_GCM_OpenSSL::CipherName() const
{
	// The decryptor returns the same shared constant, so both sides report an identical name.
	return PlatformCryptoAes::Aes256GcmCipherName;
}
