// ISslCertificateManager: the public-key pins of the library's servers and the check of a
// presented certificate chain against them.
//
// A pin is the SHA-256 digest of a certificate's DER SubjectPublicKeyInfo. A host without pins is
// not restricted; a pinned host is accepted only when some certificate of its chain carries a
// pinned key. A pin entry names a host exactly ("api.example.test") or, with a leading ".", a
// domain and every name below it (".example.test" covers "example.test" and "a.example.test",
// never "evilexample.test"). Host names compare ignoring ASCII case.
//
// Threads: pins are set on any thread (at module start-up, and at run time); the checks that read
// them run on the HTTP and WebSocket threads. Each check reads one whole pin table: a change made
// meanwhile applies to the next check.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "OpenSslTypes.h"
#include "String/FString.h"

// The SHA-256 digest of a DER SubjectPublicKeyInfo.
struct FSslPublicKeyDigest
{
	static constexpr int32 Size = 32;

	uint8 Bytes[Size] = {};

	bool operator==(const FSslPublicKeyDigest& Other) const = default;
};

class ISslCertificateManager
{
public:
	virtual ~ISslCertificateManager() = default;

	// Adds the library's own root certificates to Context's trust store; on this platform there
	// are none, and the system trust store decides. Each certificate that fails is logged.
	virtual void AddRootCertificates(SSL_CTX* Context) const = 0;
	virtual bool HasRootCertificates() const = 0;

	virtual void ClearPins() = 0;
	virtual bool HasPins() const = 0;
	// Whether some pin entry covers Host, given with or without a port ("example.test:443",
	// "[::1]:443", "::1").
	virtual bool IsHostPinned(const FString& Host) const = 0;
	// Replaces the pins of the entry named Host (a host or a ".domain" pattern) by the digests of
	// DigestList: standard Base64 texts separated by ";". Pieces that are not Base64 of exactly 32
	// bytes are skipped silently; an entry left without digests rejects every chain for its hosts.
	// An empty DigestList removes the entry; an empty Host does nothing.
	virtual void SetHostPins(const FString& Host, const FString& DigestList) = 0;
	// The check of a chain that OpenSSL has verified, for the verification callback of an OpenSSL
	// connection to Host: digests the public key of every certificate of StoreContext's verified
	// chain and matches them against Host's pins. False for an empty chain; on a pin mismatch also
	// sets the store context's error to X509_V_ERR_CERT_UNTRUSTED.
	virtual bool VerifyChain(X509_STORE_CTX* StoreContext, const FString& Host) const = 0;
	// True when Host has no pin entry or when one of Digests is a pin of the first entry that
	// covers Host. Exact entries come before patterns and longer patterns before shorter ones, so
	// a host with an entry of its own is judged by that entry alone.
	virtual bool MatchPinnedDigests(const TArray<FSslPublicKeyDigest>& Digests, const FString& Host) const = 0;
	virtual void ReleaseRootCertificates() = 0;
};
