/*
 * Runs FSslCertificateManager's host matching, pin table and chain check on made-up digests,
 * without a connection. SetHostPins fills the table from a host and a semicolon-separated digest
 * list; MatchPinnedDigests then answers for a chain's digests and a host. Digests({n}) and
 * PinText(n) give the same digest as bytes and as text, so equal numbers match and different ones
 * do not. Tests that need a table build their own manager, so no pins carry over.
 */
#include "SslCertificateManager.h"
#include "SslTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <string>

// A leading dot turns an entry into a pattern. The rows try both sides of the label boundary:
// "a.b.example.test" is covered, while "xample.test", one letter short of the domain, is not.
// Letter case does not count in either form.
TEST(SslPinEntry, CoversItsHostAndForAPatternTheDomainAndNamesBelowIt)
{
	struct FCase
	{
		const char16_t* Entry;
		const char16_t* Host;
		bool bCovers;
	};
	const FCase Cases[] = {
		{u"api.example.test", u"api.example.test", true},
		{u"api.example.test", u"API.Example.TEST", true},
		{u"api.example.test", u"x.api.example.test", false},
		{u"api.example.test", u"example.test", false},
		{u".example.test", u"example.test", true},
		{u".example.test", u"EXAMPLE.test", true},
		{u".example.test", u"api.example.test", true},
		{u".example.test", u"a.b.example.test", true},
		// A name that merely ends in the same letters is another domain.
		{u".example.test", u"evilexample.test", false},
		{u".example.test", u"example.test.evil", false},
		{u".example.test", u"xample.test", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FSslCertificateManager::EntryCoversHost(FString(Case.Entry), FString(Case.Host)), Case.bCovers)
			<< Utf8Of(Case.Entry) << " / " << Utf8Of(Case.Host);
	}
}

// Pins for one host say nothing about another: an unpinned host passes with a foreign digest and
// even with none.
TEST(SslPinning, AHostWithoutPinsIsNotRestricted)
{
	FSslCertificateManager Manager;
	Manager.SetHostPins(u"pinned.test", PinText(1));
	EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({2}), u"other.test"));
	EXPECT_TRUE(Manager.MatchPinnedDigests({}, u"other.test"));
	EXPECT_FALSE(Manager.IsHostPinned(u"other.test"));
}

// One hit is enough: {9, 2} passes on its second digest although 9 is not pinned. An empty list
// has nothing to match and fails, the opposite of the answer for an unpinned host.
TEST(SslPinning, APinnedHostNeedsOneOfItsDigestsAnywhereInTheChain)
{
	FSslCertificateManager Manager;
	Manager.SetHostPins(u"pinned.test", PinText(1) + u";" + PinText(2));
	EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({9, 2}), u"pinned.test"));
	EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({1}), u"PINNED.test"));
	EXPECT_FALSE(Manager.MatchPinnedDigests(Digests({3, 4}), u"pinned.test"));
	EXPECT_FALSE(Manager.MatchPinnedDigests({}, u"pinned.test"));
}

// The most specific entry decides alone, whatever order the entries were set in: an exact host
// before any pattern, a longer pattern before a shorter one.
TEST(SslPinning, TheMostSpecificEntryDecides)
{
	// Both insertion orders must give the same answers, which rules out a lookup that takes the
	// first or last match.
	for (const bool bPatternsFirst : {true, false})
	{
		FSslCertificateManager Manager;
		if (bPatternsFirst)
		{
			Manager.SetHostPins(u".example.test", PinText(1));
			Manager.SetHostPins(u".api.example.test", PinText(2));
			Manager.SetHostPins(u"own.api.example.test", PinText(3));
		}
		else
		{
			Manager.SetHostPins(u"own.api.example.test", PinText(3));
			Manager.SetHostPins(u".api.example.test", PinText(2));
			Manager.SetHostPins(u".example.test", PinText(1));
		}
		SCOPED_TRACE(bPatternsFirst ? "patterns set first" : "exact host set first");

		EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({3}), u"own.api.example.test"));
		// Digests 1 and 2 belong to the two patterns that also cover this host; they do not add to
		// the exact entry's own.
		EXPECT_FALSE(Manager.MatchPinnedDigests(Digests({1, 2}), u"own.api.example.test"));
		// A sibling is judged by the longest pattern that covers it.
		EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({2}), u"sibling.api.example.test"));
		EXPECT_FALSE(Manager.MatchPinnedDigests(Digests({1}), u"sibling.api.example.test"));
		EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({1}), u"www.example.test"));
		EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({1}), u"example.test"));
		EXPECT_FALSE(Manager.MatchPinnedDigests(Digests({2}), u"example.test"));
	}
}

TEST(SslPinning, KeepsOnlyPiecesThatAreBase64OfThirtyTwoBytes)
{
	const FString Valid = PinText(7);
	// Thirty-two bytes encode to 43 characters and one padding sign, so dropping the last
	// character removes just the padding.
	const FString WithoutPadding(*Valid, Valid.Len() - 1);
	struct FCase
	{
		FString DigestList;
		bool bMatches;
	};
	const FCase Cases[] = {
		{Valid, true},
		{Valid + u";", true},
		{u";;" + Valid + u";;", true},
		{WithoutPadding, true},
		{u"not base64!;" + Valid, true},
		{Base64Encode(FilledDigest(7).Bytes, 31) + u";" + Valid, true},
		// 33 bytes, a URL-safe alphabet text and stray characters are no digests.
		{Valid + u"AAAA", false},
		{PinText(0xFB).Replace(u"+", u"-", ESearchCase::CaseSensitive).Replace(u"/", u"_", ESearchCase::CaseSensitive), false},
		{u" " + Valid, false},
	};
	for (const FCase& Case : Cases)
	{
		FSslCertificateManager Manager;
		Manager.SetHostPins(u"pinned.test", Case.DigestList);
		// The host stays pinned even when no piece of its list is kept, so a mistyped list makes
		// matches fail instead of lifting the restriction.
		EXPECT_TRUE(Manager.IsHostPinned(u"pinned.test")) << Utf8Of(Case.DigestList);
		EXPECT_EQ(Manager.MatchPinnedDigests(Digests({7}), u"pinned.test"), Case.bMatches) << Utf8Of(Case.DigestList);
		// This matters for the URL-safe row: three bytes of 0xFB encode as "+/v7", the replacement
		// makes that "-_v7", and the text must not be accepted as that digest.
		EXPECT_EQ(Manager.MatchPinnedDigests(Digests({0xFB}), u"pinned.test"), false) << Utf8Of(Case.DigestList);
	}
}

TEST(SslPinning, SettingAHostAgainReplacesItsDigestsAndAnEmptyListRemovesIt)
{
	FSslCertificateManager Manager;
	Manager.SetHostPins(u"pinned.test", PinText(1));
	// The same host in other letters must reach the same entry, after which digest 1 no longer
	// matches.
	Manager.SetHostPins(u"PINNED.TEST", PinText(2));
	EXPECT_FALSE(Manager.MatchPinnedDigests(Digests({1}), u"pinned.test"));
	EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({2}), u"pinned.test"));

	Manager.SetHostPins(u"Pinned.Test", u"");
	EXPECT_FALSE(Manager.HasPins());
	EXPECT_TRUE(Manager.MatchPinnedDigests(Digests({1}), u"pinned.test"));

	Manager.SetHostPins(u"", PinText(1));
	EXPECT_FALSE(Manager.HasPins());

	Manager.SetHostPins(u"a.test", PinText(1));
	Manager.SetHostPins(u".b.test", PinText(1));
	Manager.ClearPins();
	EXPECT_FALSE(Manager.HasPins());
}

// A colon marks a port only where it is no part of the address: "[::1]:443" leads to the entry
// "::1", while the bare "::1" must be looked up whole.
TEST(SslPinning, IsHostPinnedIgnoresAPort)
{
	FSslCertificateManager Manager;
	Manager.SetHostPins(u"pinned.test", PinText(1));
	Manager.SetHostPins(u".pattern.test", PinText(1));
	Manager.SetHostPins(u"10.0.0.1", PinText(1));
	Manager.SetHostPins(u"::1", PinText(1));
	struct FCase
	{
		const char16_t* Host;
		bool bPinned;
	};
	const FCase Cases[] = {
		{u"pinned.test", true},
		{u"pinned.test:443", true},
		{u"pattern.test:8443", true},
		{u"a.pattern.test", true},
		{u"10.0.0.1:80", true},
		// IPv6: brackets around the address, or the bare address, whose colons are no port.
		{u"[::1]:443", true},
		{u"[::1]", true},
		{u"::1", true},
		{u"[::2]:443", false},
		{u"::2", false},
		{u"evilpattern.test", false},
		{u"other.test:443", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Manager.IsHostPinned(Case.Host), Case.bPinned) << Utf8Of(Case.Host);
	}
}

TEST(SslChainCheck, RefusesAMissingOrEmptyChain)
{
	FSslCertificateManager Manager;
	EXPECT_FALSE(Manager.VerifyChain(nullptr, u"any.test"));

	X509_STORE* Store = X509_STORE_new();
	X509_STORE_CTX* StoreContext = X509_STORE_CTX_new();
	// Neither a certificate nor a list of others is given, so the context is initialized but holds
	// no chain to judge.
	ASSERT_EQ(X509_STORE_CTX_init(StoreContext, Store, nullptr, nullptr), 1);
	EXPECT_FALSE(Manager.VerifyChain(StoreContext, u"any.test"));
	X509_STORE_CTX_free(StoreContext);
	X509_STORE_free(Store);
}
