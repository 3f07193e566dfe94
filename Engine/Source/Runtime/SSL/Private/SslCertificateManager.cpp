/*
 * Keeps an ordered table of public-key pins and judges certificate chains against it. SetHostPins
 * copies the current table, edits the copy and swaps it in under PinsMutex, so a check that
 * already took a table through GetPins finishes on it undisturbed. VerifyChain digests the keys of
 * a chain and passes them to MatchPinnedDigests, which stops at the first covering entry and so
 * depends on the order that GoesBefore gives the table. The root certificates are a separate,
 * owned list that AddRootCertificates offers to an OpenSSL context.
 */
#include "SslCertificateManager.h"

#include "Misc/Base64.h"
#include "SslLog.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <utility>

namespace
{
bool IsPattern(const FString& Host)
{
	return !Host.IsEmpty() && Host[0] == u'.';
}

// The leading dot of a pattern counts too: ".example.test" gives 2 and ".api.example.test" gives
// 3.
int32 CountDots(const FString& Host)
{
	int32 Dots = 0;
	for (int32 Index = 0; Index < Host.Len(); ++Index)
	{
		Dots += Host[Index] == u'.' ? 1 : 0;
	}
	return Dots;
}

// Whether a new entry named Host goes in front of Entry (see the order of FSslCertificateManager::Pins).
bool GoesBefore(const FString& Host, const FString& Entry)
{
	const bool bHostIsPattern = IsPattern(Host);
	const bool bEntryIsPattern = IsPattern(Entry);
	if (bHostIsPattern != bEntryIsPattern)
	{
		// One name is exact and the other a pattern, so Host goes first just when it is the exact
		// one.
		return !bHostIsPattern;
	}
	if (bHostIsPattern)
	{
		const int32 HostDots = CountDots(Host);
		const int32 EntryDots = CountDots(Entry);
		if (HostDots != EntryDots)
		{
			return HostDots > EntryDots;
		}
	}
	return FGenericWidePlatformString::CompareIgnoreCase(*Host, *Entry) < 0;
}

// The host without a ":port": "[v6]:port" and "[v6]" give the address inside the brackets (the
// form GetUrlDomain gives), a name or IPv4 address loses what follows its one ":", and a bare IPv6
// address (more than one ":") is kept whole.
FString WithoutPort(const FString& Host)
{
	const int32 Length = Host.Len();
	if (Length > 0 && Host[0] == u'[')
	{
		int32 Close = 1;
		while (Close < Length && Host[Close] != u']')
		{
			++Close;
		}
		// For "[::1]:443" Close stops at 4, so the 3 characters after the bracket, "::1", are
		// returned. Without a closing bracket the text comes back unchanged.
		return Close < Length ? FString(*Host + 1, Close - 1) : Host;
	}
	int32 Colon = -1;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Host[Index] == u':')
		{
			if (Colon != -1)
			{
				return Host;
			}
			Colon = Index;
		}
	}
	// For "example.test:443" Colon is 12, which is also the number of characters to keep.
	return Colon == -1 ? Host : FString(*Host, Colon);
}

// The digest of Count bytes of DER text; false when OpenSSL fails.
bool DigestBytes(const uint8* Bytes, SIZE_T Count, FSslPublicKeyDigest& OutDigest)
{
	unsigned int Written = 0;
	return EVP_Digest(Bytes, Count, OutDigest.Bytes, &Written, EVP_sha256(), nullptr) == 1 &&
		Written == FSslPublicKeyDigest::Size;
}
} // namespace

FSslCertificateManager::~FSslCertificateManager()
{
	ReleaseRootCertificates();
}

void FSslCertificateManager::AddRootCertificates(SSL_CTX* Context) const
{
	if (Context == nullptr)
	{
		return;
	}
	X509_STORE* Store = SSL_CTX_get_cert_store(Context);
	for (X509* Certificate : RootCertificates)
	{
		// The store takes its own reference, so the manager still has to free its one in
		// ReleaseRootCertificates. A failure is logged and the loop goes on with the next
		// certificate.
		if (X509_STORE_add_cert(Store, Certificate) != 1)
		{
			ANSICHAR ErrorText[256];
			SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Log, SslLogText::UnableToAddCertificate,
				TakeOpenSslErrorText(ErrorText));
		}
	}
}

TStrongPtr<const FSslCertificateManager::FPinTable> FSslCertificateManager::GetPins() const
{
	// The lock covers just the copy of the pointer; callers then read the table without it, which
	// works because a published table is not modified.
	std::lock_guard<std::mutex> Lock(PinsMutex);
	return Pins;
}

void FSslCertificateManager::ClearPins()
{
	const TStrongPtr<const FPinTable> Empty = MakeStrong<const FPinTable>();
	// The old table is released after the lock, by the last reader that holds it.
	TStrongPtr<const FPinTable> Old;
	// Locals are destroyed in reverse order, so with Lock declared after Old the mutex is released
	// before Old drops its reference.
	std::lock_guard<std::mutex> Lock(PinsMutex);
	Old = std::exchange(Pins, Empty);
}

bool FSslCertificateManager::EntryCoversHost(const FString& Entry, const FString& Host)
{
	if (IsPattern(Entry))
	{
		// ".example.test" covers "example.test" and names ending in ".example.test", so a pin can
		// never be borrowed by a name that only ends in the same letters ("evilexample.test").
		const FString Domain(*Entry + 1, Entry.Len() - 1);
		return Host == Domain || Host.EndsWith(Entry, ESearchCase::IgnoreCase);
	}
	return Host == Entry;
}

bool FSslCertificateManager::IsHostPinned(const FString& Host) const
{
	const FString Name = WithoutPort(Host);
	const TStrongPtr<const FPinTable> Table = GetPins();
	for (const FPinnedHost& Pin : *Table)
	{
		if (EntryCoversHost(Pin.Host, Name))
		{
			return true;
		}
	}
	return false;
}

void FSslCertificateManager::SetHostPins(const FString& Host, const FString& DigestList)
{
	if (Host.IsEmpty())
	{
		return;
	}
	std::lock_guard<std::mutex> Lock(PinsMutex);
	// Readers may still hold the published table, so the edit is made on a copy.
	FPinTable Table = *Pins;
	if (DigestList.IsEmpty())
	{
		// Walks backwards because RemoveAt shifts the later entries down; the indexes still to be
		// visited stay valid.
		for (int32 Index = Table.Num() - 1; Index >= 0; --Index)
		{
			if (Table[Index].Host == Host)
			{
				Table.RemoveAt(Index);
			}
		}
		Pins = MakeStrong<const FPinTable>(std::move(Table));
		return;
	}

	// An entry that exists keeps its place, since the order depends on the name alone and only its
	// digests change.
	int32 EntryIndex = -1;
	for (int32 Index = 0; Index < Table.Num(); ++Index)
	{
		if (Table[Index].Host == Host)
		{
			EntryIndex = Index;
			break;
		}
	}
	if (EntryIndex == -1)
	{
		// The end is the place when no entry has to come after Host. With "api.example.test" and
		// ".example.test" in the table, ".a.example.test" passes the exact host, beats the shorter
		// pattern by 3 dots to 2 and is inserted at index 1.
		EntryIndex = Table.Num();
		for (int32 Index = 0; Index < Table.Num(); ++Index)
		{
			if (GoesBefore(Host, Table[Index].Host))
			{
				EntryIndex = Index;
				break;
			}
		}
		Table.Insert(FPinnedHost{Host, {}}, EntryIndex);
	}

	// Taken after the Insert, which may move the elements and would leave an earlier reference
	// dangling.
	TArray<FSslPublicKeyDigest>& Digests = Table[EntryIndex].Digests;
	Digests.Reset();
	TArray<FString> Pieces;
	DigestList.SplitToArray(Pieces, u";");
	for (const FString& Piece : Pieces)
	{
		// Checked before decoding because Digest has room for exactly 32 bytes, which padded
		// Base64 writes as 44 characters.
		if (Base64GetDecodedSize(*Piece, Piece.Len()) != FSslPublicKeyDigest::Size)
		{
			continue;
		}
		FSslPublicKeyDigest Digest;
		if (Base64Decode(*Piece, Piece.Len(), Digest.Bytes, FSslPublicKeyDigest::Size, EBase64Alphabet::Standard))
		{
			Digests.Add(Digest);
		}
	}
	Pins = MakeStrong<const FPinTable>(std::move(Table));
}

bool FSslCertificateManager::MatchPinnedDigests(const TArray<FSslPublicKeyDigest>& Digests, const FString& Host) const
{
	// Held until the function returns: Entry points into this table, and SetHostPins may swap in
	// another one meanwhile.
	const TStrongPtr<const FPinTable> Table = GetPins();
	const FPinnedHost* Entry = nullptr;
	for (const FPinnedHost& Pin : *Table)
	{
		if (EntryCoversHost(Pin.Host, Host))
		{
			Entry = &Pin;
			break;
		}
	}
	const FWideToUtf8 HostText(*Host);
	if (Entry == nullptr)
	{
		SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Verbose, SslLogText::NoPinnedDigests, HostText.Get());
		return true;
	}
	for (const FSslPublicKeyDigest& Digest : Digests)
	{
		if (Entry->Digests.Contains(Digest))
		{
			SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Verbose, SslLogText::FoundPinnedDigest, HostText.Get());
			return true;
		}
	}
	// Also reached when the entry has no digests or when no key of the chain could be digested, so
	// both cases reject.
	return false;
}

bool FSslCertificateManager::VerifyChain(X509_STORE_CTX* StoreContext, const FString& Host) const
{
	// The chain is borrowed from StoreContext and must not be freed here. A null context is
	// treated like an empty chain.
	STACK_OF(X509)* Chain = StoreContext != nullptr ? X509_STORE_CTX_get0_chain(StoreContext) : nullptr;
	const int Count = Chain != nullptr ? sk_X509_num(Chain) : 0;
	if (Count <= 0)
	{
		return false;
	}
	TArray<FSslPublicKeyDigest> Digests;
	// Errors of a key that cannot be encoded must not reach the handshake that called us.
	ERR_set_mark();
	for (int Index = 0; Index < Count; ++Index)
	{
		// A null pointer makes i2d_X509_PUBKEY allocate the buffer, which OPENSSL_free releases
		// below; after a failure that call gets null and does nothing.
		uint8* Der = nullptr;
		const int Length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(sk_X509_value(Chain, Index)), &Der);
		// A key that cannot be encoded is left out instead of failing the chain, since another
		// certificate may still carry a pinned key.
		if (Length > 0)
		{
			FSslPublicKeyDigest Digest;
			if (DigestBytes(Der, static_cast<SIZE_T>(Length), Digest))
			{
				Digests.Add(Digest);
			}
		}
		OPENSSL_free(Der);
	}
	ERR_pop_to_mark();
	if (!MatchPinnedDigests(Digests, Host))
	{
		X509_STORE_CTX_set_error(StoreContext, X509_V_ERR_CERT_UNTRUSTED);
		return false;
	}
	return true;
}

void FSslCertificateManager::ReleaseRootCertificates()
{
	for (X509* Certificate : RootCertificates)
	{
		X509_free(Certificate);
	}
	// Emptying the list makes a second call harmless, as when the destructor runs after an
	// explicit release.
	RootCertificates.Clear();
}
