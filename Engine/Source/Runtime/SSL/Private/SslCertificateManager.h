// FSslCertificateManager: the SSL module's ISslCertificateManager. It owns its root certificates
// (none on this platform) and its pin entries. See ISslCertificateManager for threads.
#pragma once

#include "Interfaces/SslCertificateManager.h"
#include "Templates/StrongPtr.h"

#include <mutex>

// The pins of one host, or of a domain and the names below it when Host starts with ".".
struct FPinnedHost
{
	FString Host;
	TArray<FSslPublicKeyDigest> Digests;
};

class FSslCertificateManager final : public ISslCertificateManager
{
public:
	FSslCertificateManager() = default;
	~FSslCertificateManager() override;
	FSslCertificateManager(const FSslCertificateManager&) = delete;
	FSslCertificateManager& operator=(const FSslCertificateManager&) = delete;

	void AddRootCertificates(SSL_CTX* Context) const override;
	bool HasRootCertificates() const override { return !RootCertificates.IsEmpty(); }
	void ClearPins() override;
	bool HasPins() const override { return !GetPins()->IsEmpty(); }
	bool IsHostPinned(const FString& Host) const override;
	void SetHostPins(const FString& Host, const FString& DigestList) override;
	bool VerifyChain(X509_STORE_CTX* StoreContext, const FString& Host) const override;
	bool MatchPinnedDigests(const TArray<FSslPublicKeyDigest>& Digests, const FString& Host) const override;
	void ReleaseRootCertificates() override;

	// Whether the pin entry named Entry covers Host: equal names, or for a ".domain" pattern the
	// domain itself and every name that ends with ".domain"; ASCII case is ignored.
	static bool EntryCoversHost(const FString& Entry, const FString& Host);

private:
	using FPinTable = TArray<FPinnedHost>;

	// The current table: a reader keeps the one it took for the whole check.
	TStrongPtr<const FPinTable> GetPins() const;

	// Owned; freed by ReleaseRootCertificates.
	TArray<X509*> RootCertificates;
	// Exact hosts first in alphabetical order, then patterns with more labels before those with
	// fewer, alphabetical among equals: the first entry that covers a host is the most specific.
	// Never changed once made: a change builds a new table and swaps it in under PinsMutex, which
	// also keeps two changes from losing one another.
	TStrongPtr<const FPinTable> Pins = MakeStrong<const FPinTable>();
	mutable std::mutex PinsMutex;
};
