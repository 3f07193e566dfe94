// The log lines of the SSL module, every text kept once here with its category and level, and the
// one function that writes them. The module's own lines go to "LogSsl" (default level Warning); the
// server-trust evaluation that stands in for the HTTP connection's trust challenge writes to
// "LogHttp" (default level Display). The levels below carry the engine's verbosity numbers.
// No line carries anything secret: hosts, certificate indexes, key sizes and public-key bytes only.
#pragma once

#include "CoreTypes.h"

enum class ESslLogCategory : uint8
{
	LogSsl,
	LogHttp,
};

enum class ESslLogVerbosity : uint8
{
	Error = 2,
	Warning = 3,
	Display = 4,
	Log = 5,
	Verbose = 6,
	VeryVerbose = 7,
};

namespace SslLogText
{
// LogSsl, Log.
inline constexpr ANSICHAR InitializingSsl[] = "Initializing SSL";
inline constexpr ANSICHAR ShuttingDownSsl[] = "Shutting down SSL";
inline constexpr ANSICHAR UnableToAddCertificate[] = "Unable to add certificate: %s";

// LogSsl, Warning: OpenSSL's last error text follows.
inline constexpr ANSICHAR CreateMethodFailed[] =
	"FSslManager::CreateSslContext: Failed to create method SSLv23_client_method: %s";
inline constexpr ANSICHAR CreateContextFailed[] = "FSslManager::CreateSslContext: Failed to create the SSL context: %s";
inline constexpr ANSICHAR SetMinimumProtocolFailed[] =
	"FSslManager::CreateSslContext: Failed to set the minimum protocol version: %s";

// LogSsl, Verbose: the pin match (host).
inline constexpr ANSICHAR NoPinnedDigests[] = "no pinned key digests found for domain '%s'";
inline constexpr ANSICHAR FoundPinnedDigest[] = "found public key digest in request that matches a pinned key for '%s'";

// LogHttp: the server-trust evaluation.
// Error.
inline constexpr ANSICHAR TrustParametersInvalid[] =
	"failed certificate pinning validation: could not parse parameters during certificate pinning evaluation";
inline constexpr ANSICHAR TrustEvaluationError[] =
	"failed certificate pinning validation: could not evaluate default trust parameters for domain '%s'";
inline constexpr ANSICHAR TrustEvaluationFailed[] =
	"failed certificate pinning validation: default certificate trust evaluation failed for domain '%s'";
inline constexpr ANSICHAR NoPinnedHashMatched[] =
	"failed certificate pinning validation: no SPKI hashes in request matched pinned hashes for domain '%s' (was provided %d certificates in request)";
// Warning (certificate index, host).
inline constexpr ANSICHAR PublicKeyNotExtracted[] = "could not extract public key from certificate %i for domain '%s'; skipping!";
inline constexpr ANSICHAR DigestNotCalculated[] = "could not calculate SHA256 digest of public key %d for domain '%s'; skipping!";
// Log (key length, certificate index, host; or certificate index, host).
inline constexpr ANSICHAR UnsupportedRsaLength[] = "unsupported RSA key length %i for certificate %i for domain '%s'; skipping!";
inline constexpr ANSICHAR UnsupportedEcdsaLength[] = "unsupported ECDSA key length %i for certificate %i for domain '%s'; skipping!";
inline constexpr ANSICHAR UnsupportedKeyType[] =
	"unsupported key type (not RSA or ECDSA) for certificate %i for domain '%s'; skipping!";
// VeryVerbose.
inline constexpr ANSICHAR FoundRsa2048[] = "found 2048 bit RSA pubkey";
inline constexpr ANSICHAR FoundRsa4096[] = "found 4096 bit RSA pubkey";
inline constexpr ANSICHAR FoundEcdsa256[] = "found 256 bit ECDSA pubkey";
inline constexpr ANSICHAR FoundEcdsa384[] = "found 384 bit ECDSA pubkey";
// VeryVerbose ([length] hexadecimal bytes).
inline constexpr ANSICHAR KeyHeader[] = "constructed key header: [%d] %s";
inline constexpr ANSICHAR CurrentKey[] = "current pubkey: [%d] %s";
inline constexpr ANSICHAR ReconstructedKey[] = "reconstructed key: [%d] %s";
// Verbose.
inline constexpr ANSICHAR AddedDigest[] = "added SHA256 digest to list for evaluation: domain: '%s' digest: [%d] %s";
inline constexpr ANSICHAR TrustPassed[] =
	"certificate public key pinning either succeeded, is disabled, or challenge was not a server trust; continuing with auth";
} // namespace SslLogText

// Whether a line of this level in this category would be written.
bool IsSslLogActive(ESslLogCategory Category, ESslLogVerbosity Verbosity);

// Formats one of the texts above and writes it, in one write, when IsSslLogActive.
void SslLog(ESslLogCategory Category, ESslLogVerbosity Verbosity, const ANSICHAR* Format, ...)
	__attribute__((format(printf, 3, 4)));

// OpenSSL's most recent error text on this thread (empty when there is none); clears the thread's
// error queue so that a later line never reports a stale error.
const ANSICHAR* TakeOpenSslErrorText(ANSICHAR (&Buffer)[256]);
