// The AES encryptor and decryptor over OpenSSL's EVP cipher interface. The base classes carry the
// behaviour (and the names in the log lines); the AES-256-GCM classes only choose the cipher.
// Each object owns one EVP cipher context, the only place its key schedule lives; freeing the
// context clears that key material (OpenSSL cleanses it), so no copy of a key outlives its object.
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "IPlatformCryptoDecryptor.h"
#include "IPlatformCryptoEncryptor.h"
#include "PlatformCryptoTypes.h"

#include <openssl/evp.h>

// Sizes of AES-256-GCM in bytes.
struct FAes256GcmSizes
{
	static constexpr int32 Key = 32;
	static constexpr int32 InitializationVector = 12;
	static constexpr int32 Block = 1;
	static constexpr int32 AuthTag = 16;
};

class FPlatformCryptoEncryptor_AES_Base_OpenSSL : public IPlatformCryptoEncryptor
{
public:
	explicit FPlatformCryptoEncryptor_AES_Base_OpenSSL(const EVP_CIPHER* InCipher);
	~FPlatformCryptoEncryptor_AES_Base_OpenSSL() override;

	FPlatformCryptoEncryptor_AES_Base_OpenSSL(const FPlatformCryptoEncryptor_AES_Base_OpenSSL&) = delete;
	FPlatformCryptoEncryptor_AES_Base_OpenSSL& operator=(const FPlatformCryptoEncryptor_AES_Base_OpenSSL&) = delete;

	// Sets the cipher up with the key and vector (the factory checked their sizes).
	EPlatformCryptoResult Initialize(TArrayView<const uint8> Key, TArrayView<const uint8> InitializationVector);

	int32 BlockSize() const override;
	int32 IvSize() const override;
	int32 TagSize() const override;
	EPlatformCryptoResult GenerateAuthTag(TArrayView<uint8> OutTag, int32& OutBytesWritten) override;
	int32 UpdateOutputSize(TArrayView<const uint8> Plaintext) const override;
	EPlatformCryptoResult Update(TArrayView<const uint8> Plaintext, TArrayView<uint8> OutCiphertext, int32& OutBytesWritten) override;
	int32 FinalizeOutputSize() const override;
	EPlatformCryptoResult Finalize(TArrayView<uint8> OutCiphertext, int32& OutBytesWritten) override;

protected:
	const EVP_CIPHER* Cipher;
	EVP_CIPHER_CTX* CipherContext;
	ECryptoState State = ECryptoState::Uninitialized;
};

class FPlatformCryptoEncryptor_AES_256_GCM_OpenSSL final : public FPlatformCryptoEncryptor_AES_Base_OpenSSL
{
public:
	FPlatformCryptoEncryptor_AES_256_GCM_OpenSSL();

	const ANSICHAR* CipherName() const override;
};

class FPlatformCryptoDecryptor_AES_Base_OpenSSL : public IPlatformCryptoDecryptor
{
public:
	explicit FPlatformCryptoDecryptor_AES_Base_OpenSSL(const EVP_CIPHER* InCipher);
	~FPlatformCryptoDecryptor_AES_Base_OpenSSL() override;

	FPlatformCryptoDecryptor_AES_Base_OpenSSL(const FPlatformCryptoDecryptor_AES_Base_OpenSSL&) = delete;
	FPlatformCryptoDecryptor_AES_Base_OpenSSL& operator=(const FPlatformCryptoDecryptor_AES_Base_OpenSSL&) = delete;

	// Sets the cipher up with the key and vector (the factory checked their sizes).
	EPlatformCryptoResult Initialize(TArrayView<const uint8> Key, TArrayView<const uint8> InitializationVector);

	int32 BlockSize() const override;
	int32 IvSize() const override;
	int32 TagSize() const override;
	EPlatformCryptoResult SetAuthTag(TArrayView<const uint8> Tag) override;
	int32 UpdateOutputSize(TArrayView<const uint8> Ciphertext) const override;
	EPlatformCryptoResult Update(TArrayView<const uint8> Ciphertext, TArrayView<uint8> OutPlaintext, int32& OutBytesWritten) override;
	int32 FinalizeOutputSize() const override;
	EPlatformCryptoResult Finalize(TArrayView<uint8> OutPlaintext, int32& OutBytesWritten) override;

protected:
	const EVP_CIPHER* Cipher;
	EVP_CIPHER_CTX* CipherContext;
	ECryptoState State = ECryptoState::Uninitialized;
};

class FPlatformCryptoDecryptor_AES_256_GCM_OpenSSL final : public FPlatformCryptoDecryptor_AES_Base_OpenSSL
{
public:
	FPlatformCryptoDecryptor_AES_256_GCM_OpenSSL();

	const ANSICHAR* CipherName() const override;
};
