// The warning lines of platform crypto (category "LogPlatformCryptoOpenSSL", verbosity Warning).
// Every text is kept once, here, and every line goes out through LogPlatformCryptoWarning.
// No line ever carries key, vector, tag or message bytes: only sizes, state names and the
// library's result codes.
#pragma once

#include "CoreTypes.h"
#include "PlatformCryptoTypes.h"

namespace PlatformCryptoLogText
{
inline constexpr ANSICHAR CategoryName[] = "LogPlatformCryptoOpenSSL";

// Factories.
inline constexpr ANSICHAR EncryptorInvalidKeySize[] =
	"Invalid Key Size, failed to create Encryptor. KeySize=[%d] Expected=[%d]";
inline constexpr ANSICHAR EncryptorInvalidIvSize[] =
	"Invalid InitializationVector Size, failed to create Encryptor. InitializationVectorSize=[%d] Expected=[%d]";
inline constexpr ANSICHAR DecryptorInvalidKeySize[] =
	"Invalid Key Size, failed to create Decryptor. KeySize=[%d] Expected=[%d]";
inline constexpr ANSICHAR DecryptorInvalidIvSize[] =
	"Invalid InitializationVector Size, failed to create Decryptor. InitializationVectorSize=[%d] Expected=[%d]";

// Encryptor.
inline constexpr ANSICHAR EncryptorInitFailed[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Initialize: EVP_EncryptInit_ex failed. Result=[%d]";
inline constexpr ANSICHAR EncryptorUpdateInvalidState[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update: Invalid state. Was %s, but should be Initialized";
inline constexpr ANSICHAR EncryptorUpdateInvalidBufferSize[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update: Invalid buffer size. Was %d needed %d";
inline constexpr ANSICHAR EncryptorUpdateFailed[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update: EVP_EncryptUpdate failed. Result=[%d]";
inline constexpr ANSICHAR EncryptorFinalizeInvalidState[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Finalize: Invalid state. Was %s, but should be Initialized";
inline constexpr ANSICHAR EncryptorFinalizeFailed[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Finalize: EVP_EncryptFinal_ex failed. Result=[%d]";
inline constexpr ANSICHAR EncryptorGenerateAuthTagInvalidState[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag: Invalid state. Was %s, but should be Finalized";
inline constexpr ANSICHAR EncryptorGenerateAuthTagInvalidSize[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag: Invalid AuthTag Size. TagSize=[%d] Expected=[%d]";
inline constexpr ANSICHAR EncryptorGenerateAuthTagFailed[] =
	"FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag: EVP_CIPHER_CTX_ctrl failed. Result=[%d]";

// Decryptor.
inline constexpr ANSICHAR DecryptorInitFailed[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Initialize: EVP_DecryptInit_ex failed. Result=[%d]";
inline constexpr ANSICHAR DecryptorSetAuthTagInvalidState[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: Invalid state. Was %s, but should be Initialized";
inline constexpr ANSICHAR DecryptorSetAuthTagInvalidSize[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: Invalid AuthTag Size. TagSize=[%d] Expected=[%d]";
inline constexpr ANSICHAR DecryptorSetAuthTagFailed[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: EVP_CIPHER_CTX_ctrl failed. Result=[%d]";
inline constexpr ANSICHAR DecryptorUpdateInvalidState[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update: Invalid state. Was %s, but should be Initialized";
inline constexpr ANSICHAR DecryptorUpdateInvalidBufferSize[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update: Invalid buffer size. Was %d needed %d";
inline constexpr ANSICHAR DecryptorUpdateFailed[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update: EVP_DecryptUpdate failed. Result=[%d]";
inline constexpr ANSICHAR DecryptorFinalizeInvalidState[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Finalize: Invalid state. Was %s, but should be Initialized";
inline constexpr ANSICHAR DecryptorFinalizeFailed[] =
	"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Finalize: EVP_DecryptFinal_ex failed. Result=[%d]";

// SHA-256 hasher.
inline constexpr ANSICHAR HasherInitWhileInProgress[] =
	"FSHA256Hasher::Init was called while there was still a digest being computed.";
inline constexpr ANSICHAR HasherInitFailed[] = "FSHA256Hasher::Init: EVP_DigestInit_ex failed.";
inline constexpr ANSICHAR HasherUpdateWithoutInit[] =
	"FSHA256Hasher::Update was called after the hasher was finalized without first calling Init";
inline constexpr ANSICHAR HasherUpdateFailed[] = "FSHA256Hasher::Update: EVP_DigestUpdate failed.";
inline constexpr ANSICHAR HasherFinalizeWithoutInit[] =
	"FSHA256Hasher::Finalize was called after the hasher was finalized without first calling Init";
inline constexpr ANSICHAR HasherFinalizeBufferTooSmall[] = "FSHA256Hasher::Finalize called with a buffer that is too small";
inline constexpr ANSICHAR HasherFinalizeFailed[] = "FSHA256Hasher::Finalize: EVP_DigestFinal_ex failed.";
} // namespace PlatformCryptoLogText

// The state's name as the log lines spell it.
const ANSICHAR* CryptoStateName(ECryptoState State);

// Formats one line of the texts above and writes it at Warning. Until the engine log lands this
// writes "LogPlatformCryptoOpenSSL: Warning: <line>" to stderr; the line is the only thing that
// changes when it is routed to the category.
void LogPlatformCryptoWarning(const ANSICHAR* Format, ...) __attribute__((format(printf, 1, 2)));
