/*
 * Decrypts a message piece by piece through one OpenSSL cipher context and checks it against an
 * expected tag. Initialize loads the key and vector and sets the state that SetAuthTag, Update and
 * Finalize all require. The tag must be set before Finalize, which compares it and closes the
 * state. Plaintext from Update is unconfirmed until Finalize succeeds.
 */
#include "PlatformCryptoAesOpenSSL.h"
#include "PlatformCryptoAesSizes.h"
#include "PlatformCryptoLog.h"

#include <cstring>

using namespace PlatformCryptoLogText;

FPlatformCryptoDecryptor_AES_Base_OpenSSL::FPlatformCryptoDecryptor_AES_Base_OpenSSL(const EVP_CIPHER* InCipher)
	: Cipher(InCipher)
	, CipherContext(EVP_CIPHER_CTX_new())
{
}

FPlatformCryptoDecryptor_AES_Base_OpenSSL::~FPlatformCryptoDecryptor_AES_Base_OpenSSL()
{
	// Frees the key schedule after cleansing it.
	EVP_CIPHER_CTX_free(CipherContext);
}

EPlatformCryptoResult FPlatformCryptoDecryptor_AES_Base_OpenSSL::Initialize(TArrayView<const uint8> Key,
																			TArrayView<const uint8> InitializationVector)
{
	// The constructor cannot report a failed context allocation, so a null context is turned into
	// result 0 here and takes the same failure path as a refused set-up.
	const int Result = CipherContext != nullptr
		? EVP_DecryptInit_ex(CipherContext, Cipher, nullptr, Key.GetData(), InitializationVector.GetData())
		: 0;
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorInitFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	// Set only once OpenSSL has accepted the key and vector; until then the state checks in the
	// other methods refuse to work.
	State = ECryptoState::Initialized;
	return EPlatformCryptoResult::Success;
}

int32 FPlatformCryptoDecryptor_AES_Base_OpenSSL::BlockSize() const
{
	return EVP_CIPHER_CTX_get_block_size(CipherContext);
}

int32 FPlatformCryptoDecryptor_AES_Base_OpenSSL::IvSize() const
{
	return EVP_CIPHER_CTX_get_iv_length(CipherContext);
}

int32 FPlatformCryptoDecryptor_AES_Base_OpenSSL::TagSize() const
{
	// Fixed at the GCM tag length even though this is the base class, so a cipher with another tag
	// size would need more than a different constructor argument.
	return FAes256GcmSizes::AuthTag;
}

EPlatformCryptoResult FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag(TArrayView<const uint8> Tag)
{
	if (State != ECryptoState::Initialized)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorSetAuthTagInvalidState, CryptoStateName(State));
		return EPlatformCryptoResult::Failure;
	}
	// The copy and the control call below both use 16 bytes whatever the view holds, so the size
	// must match exactly.
	if (Tag.Num() != FAes256GcmSizes::AuthTag)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorSetAuthTagInvalidSize, Tag.Num(), FAes256GcmSizes::AuthTag);
		return EPlatformCryptoResult::Failure;
	}
	// The control call takes a writable pointer; it only reads the tag, but the caller's bytes stay
	// untouched either way.
	uint8 ExpectedTag[FAes256GcmSizes::AuthTag];
	std::memcpy(ExpectedTag, Tag.GetData(), sizeof(ExpectedTag));
	const int Result = EVP_CIPHER_CTX_ctrl(CipherContext, EVP_CTRL_AEAD_SET_TAG, FAes256GcmSizes::AuthTag, ExpectedTag);
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorSetAuthTagFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	return EPlatformCryptoResult::Success;
}

int32 FPlatformCryptoDecryptor_AES_Base_OpenSSL::UpdateOutputSize(TArrayView<const uint8> Ciphertext) const
{
	// Widening to 64 bits before adding avoids overflow: 2147483647 + 1 is clamped to 2147483647.
	// With GCM's block size of 1, a 16-byte piece reports 17.
	return PlatformCryptoAes::ClampOutputSize(int64{Ciphertext.Num()} + BlockSize());
}

EPlatformCryptoResult FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update(TArrayView<const uint8> Ciphertext,
																		TArrayView<uint8> OutPlaintext,
																		int32& OutBytesWritten)
{
	// Cleared first so that each failure path reports no bytes written.
	OutBytesWritten = 0;
	if (State != ECryptoState::Initialized)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorUpdateInvalidState, CryptoStateName(State));
		return EPlatformCryptoResult::Failure;
	}
	// This runs before the empty test, so even an empty piece needs room for one byte.
	const int64 Needed = int64{Ciphertext.Num()} + BlockSize();
	if (OutPlaintext.Num() < Needed)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorUpdateInvalidBufferSize, OutPlaintext.Num(), PlatformCryptoAes::ClampOutputSize(Needed));
		return EPlatformCryptoResult::Failure;
	}
	if (Ciphertext.IsEmpty())
	{
		return EPlatformCryptoResult::Success;
	}
	int Written = 0;
	const int Result = EVP_DecryptUpdate(CipherContext, OutPlaintext.GetData(), &Written, Ciphertext.GetData(), Ciphertext.Num());
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorUpdateFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	OutBytesWritten = Written;
	return EPlatformCryptoResult::Success;
}

int32 FPlatformCryptoDecryptor_AES_Base_OpenSSL::FinalizeOutputSize() const
{
	// GCM holds back no bytes between updates, so there is nothing left to write and Finalize
	// makes no buffer check.
	return 0;
}

EPlatformCryptoResult FPlatformCryptoDecryptor_AES_Base_OpenSSL::Finalize(TArrayView<uint8> OutPlaintext, int32& OutBytesWritten)
{
	OutBytesWritten = 0;
	if (State != ECryptoState::Initialized)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorFinalizeInvalidState, CryptoStateName(State));
		return EPlatformCryptoResult::Failure;
	}
	// The tag check happens here. On a mismatch the state stays "Initialized", but the cipher has
	// consumed its vector, so neither a second Finalize nor a new tag can turn the failure into a
	// success.
	int Written = 0;
	const int Result = EVP_DecryptFinal_ex(CipherContext, OutPlaintext.GetData(), &Written);
	if (Result != 1)
	{
		QNV_LOG(LogPlatformCryptoOpenSSL, Warning, DecryptorFinalizeFailed, Result);
		return EPlatformCryptoResult::Failure;
	}
	// From here on SetAuthTag, Update and a second Finalize all fail their state checks.
	State = ECryptoState::Finalized;
	OutBytesWritten = Written;
	return EPlatformCryptoResult::Success;
}

FPlatformCryptoDecryptor_AES_256_GCM_OpenSSL::FPlatformCryptoDecryptor_AES_256_GCM_OpenSSL()
	: FPlatformCryptoDecryptor_AES_Base_OpenSSL(EVP_aes_256_gcm())
{
}

const ANSICHAR* FPlatformCryptoDecryptor_AES_256_GCM_OpenSSL::CipherName() const
{
	return PlatformCryptoAes::Aes256GcmCipherName;
}
