// The warning lines of platform crypto, written to LogPlatformCryptoOpenSSL at Warning with QNV_LOG.
// Every text is kept once, here.
// No line ever carries key, vector, tag or message bytes: only sizes, state names and the
// library's result codes.
#pragma once

#include "CoreTypes.h"
#include "Logging/LogChannel.h"
#include "PlatformCryptoTypes.h"

// Platform crypto's category; its level starts at Warning.
#include "Logging/CoreLogChannels.h"

namespace PlatformCryptoLogText
{
// Factories.
inline constexpr TCHAR EncryptorInvalidKeySize[] =
	u"Invalid Key Size, failed to create Encryptor. KeySize=[%d] Expected=[%d]";
// The arguments are the received size, then the required one. An 8-byte vector prints
// InitializationVectorSize=[8] Expected=[12].
inline constexpr TCHAR EncryptorInvalidIvSize[] =
	u"Invalid InitializationVector Size, failed to create Encryptor. InitializationVectorSize=[%d] Expected=[%d]";
inline constexpr TCHAR DecryptorInvalidKeySize[] =
	u"Invalid Key Size, failed to create Decryptor. KeySize=[%d] Expected=[%d]";
// The factory checks the key first, so a call with both sizes wrong logs only the key line.
inline constexpr TCHAR DecryptorInvalidIvSize[] =
	u"Invalid InitializationVector Size, failed to create Decryptor. InitializationVectorSize=[%d] Expected=[%d]";

// Encryptor.
inline constexpr TCHAR EncryptorInitFailed[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Initialize: EVP_EncryptInit_ex failed. Result=[%d]";
// The %s takes the text from CryptoStateName, not the enum value. An Update after a completed
// Finalize prints "Was Finalized".
inline constexpr TCHAR EncryptorUpdateInvalidState[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update: Invalid state. Was %s, but should be Initialized";
// The needed size is clamped to int32 to suit %d. A 100-byte piece with a 64-byte buffer prints
// "Was 64 needed 100".
inline constexpr TCHAR EncryptorUpdateInvalidBufferSize[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update: Invalid buffer size. Was %d needed %d";
inline constexpr TCHAR EncryptorUpdateFailed[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Update: EVP_EncryptUpdate failed. Result=[%d]";
// Logged for a Finalize before Initialize, or for a second one after success.
inline constexpr TCHAR EncryptorFinalizeInvalidState[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Finalize: Invalid state. Was %s, but should be Initialized";
// Covers a refusal by OpenSSL only; an output buffer too small for Finalize returns Failure with
// no line.
inline constexpr TCHAR EncryptorFinalizeFailed[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::Finalize: EVP_EncryptFinal_ex failed. Result=[%d]";
// Unlike the other state lines, this one asks for Finalized, because the tag is read after
// encryption ends.
inline constexpr TCHAR EncryptorGenerateAuthTagInvalidState[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag: Invalid state. Was %s, but should be Finalized";
// Expected is a minimum here: 12 bytes trigger the line, 20 do not.
inline constexpr TCHAR EncryptorGenerateAuthTagInvalidSize[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag: Invalid AuthTag Size. TagSize=[%d] Expected=[%d]";
inline constexpr TCHAR EncryptorGenerateAuthTagFailed[] =
	u"FPlatformCryptoEncryptor_AES_Base_OpenSSL::GenerateAuthTag: EVP_CIPHER_CTX_ctrl failed. Result=[%d]";

// Decryptor.
inline constexpr TCHAR DecryptorInitFailed[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Initialize: EVP_DecryptInit_ex failed. Result=[%d]";
// Logged when a tag is set before Initialize or after a successful Finalize.
inline constexpr TCHAR DecryptorSetAuthTagInvalidState[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: Invalid state. Was %s, but should be Initialized";
// Expected is exact here, unlike in the encryptor's tag line: a 17-byte tag prints TagSize=[17]
// Expected=[16].
inline constexpr TCHAR DecryptorSetAuthTagInvalidSize[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: Invalid AuthTag Size. TagSize=[%d] Expected=[%d]";
inline constexpr TCHAR DecryptorSetAuthTagFailed[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::SetAuthTag: EVP_CIPHER_CTX_ctrl failed. Result=[%d]";
inline constexpr TCHAR DecryptorUpdateInvalidState[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update: Invalid state. Was %s, but should be Initialized";
// The decryptor asks for one block more than the piece, so a 16-byte piece with a 16-byte buffer
// prints "Was 16 needed 17".
inline constexpr TCHAR DecryptorUpdateInvalidBufferSize[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update: Invalid buffer size. Was %d needed %d";
inline constexpr TCHAR DecryptorUpdateFailed[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Update: EVP_DecryptUpdate failed. Result=[%d]";
inline constexpr TCHAR DecryptorFinalizeInvalidState[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Finalize: Invalid state. Was %s, but should be Initialized";
// A tag mismatch is reported by this line, so it can mean a wrong key, vector or tag, or altered
// ciphertext, and not just a library fault.
inline constexpr TCHAR DecryptorFinalizeFailed[] =
	u"FPlatformCryptoDecryptor_AES_Base_OpenSSL::Finalize: EVP_DecryptFinal_ex failed. Result=[%d]";

// SHA-256 hasher.
inline constexpr TCHAR HasherInitWhileInProgress[] =
	u"FSHA256Hasher::Init was called while there was still a digest being computed.";
// The hasher texts contain no %d or %s, so they take no arguments and show no result code.
inline constexpr TCHAR HasherInitFailed[] = u"FSHA256Hasher::Init: EVP_DigestInit_ex failed.";
inline constexpr TCHAR HasherUpdateWithoutInit[] =
	u"FSHA256Hasher::Update was called after the hasher was finalized without first calling Init";
inline constexpr TCHAR HasherUpdateFailed[] = u"FSHA256Hasher::Update: EVP_DigestUpdate failed.";
inline constexpr TCHAR HasherFinalizeWithoutInit[] =
	u"FSHA256Hasher::Finalize was called after the hasher was finalized without first calling Init";
// Gives no sizes, unlike the buffer lines of the ciphers.
inline constexpr TCHAR HasherFinalizeBufferTooSmall[] = u"FSHA256Hasher::Finalize called with a buffer that is too small";
// Names the library call, which sets this failure apart from the two Finalize lines above about
// missing initialisation and buffer size.
inline constexpr TCHAR HasherFinalizeFailed[] = u"FSHA256Hasher::Finalize: EVP_DigestFinal_ex failed.";
} // namespace PlatformCryptoLogText

// The state's name as the log lines spell it.
const TCHAR* CryptoStateName(ECryptoState State);

