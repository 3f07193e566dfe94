#include "Http/UrlUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::u16string Units(const FString& String)
{
	return std::u16string(*String, static_cast<SIZE_T>(String.Len()));
}
} // namespace

TEST(UrlEncode, KeepsUnreservedCharactersAndEscapesEveryOtherUtf8Byte)
{
	struct FCase
	{
		const char16_t* Text;
		const char16_t* Expected;
	};
	const FCase Cases[] = {
		{u"", u""},
		{u"AZaz09-_.~", u"AZaz09-_.~"},
		{u"a b", u"a%20b"},
		{u"a/b", u"a%2Fb"},
		{u"a+b=c&d", u"a%2Bb%3Dc%26d"},
		{u"%", u"%25"},
		// Upper-case hexadecimal digits, one group per UTF-8 byte.
		{u"\u00E9", u"%C3%A9"},
		{u"\u20AC", u"%E2%82%AC"},
		{u"\U0001F600", u"%F0%9F%98%80"},
		{u"\x7F", u"%7F"},
		// A lone surrogate cannot be written in UTF-8: it becomes "?".
		{u"x\xD800y", u"x%3Fy"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Units(UrlEncode(FString(Case.Text))), Case.Expected) << std::u16string(Case.Text).size();
		// Appended, the same after what the text already held.
		FString Path(u"/v1/");
		AppendUrlEncoded(Path, FString(Case.Text));
		EXPECT_EQ(Units(Path), u"/v1/" + std::u16string(Case.Expected)) << std::u16string(Case.Text).size();
	}
}

TEST(UrlEncode, WritesNothingForAZeroUnit)
{
	const TCHAR Text[] = {u'a', 0, u'b'};
	EXPECT_EQ(Units(UrlEncode(FString(Text, 3))), u"ab");
}

TEST(GetUrlDomain, ReturnsTheHostAlone)
{
	struct FCase
	{
		const char16_t* Url;
		const char16_t* Expected;
	};
	const FCase Cases[] = {
		{u"", u""},
		{u"https://api.example.test:8443/v1/items?x=1#top", u"api.example.test"},
		{u"https://api.example.test", u"api.example.test"},
		{u"https://api.example.test#frag", u"api.example.test"},
		{u"https://api.example.test?q", u"api.example.test"},
		{u"wss://Chat.Example.Test/stomp", u"Chat.Example.Test"},
		// Without "://" the text itself is the authority.
		{u"api.example.test/v1", u"api.example.test"},
		{u"api.example.test:80", u"api.example.test"},
		{u"127.0.0.1", u"127.0.0.1"},
		{u"https://", u""},
		{u"https:///path", u""},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Units(GetUrlDomain(FString(Case.Url))), Case.Expected) << std::u16string(Case.Url).size();
	}
}

// The domain decides allow-listing and pinning, so it must be the host the connection reaches,
// never a name an attacker places elsewhere in the URL.
TEST(GetUrlDomain, NeverTakesANameFromOutsideTheHost)
{
	struct FCase
	{
		const char16_t* Url;
		const char16_t* Expected;
	};
	const FCase Cases[] = {
		{u"https://good.example@evil.test/", u"evil.test"},
		{u"https://good.example:secret@evil.test:443/", u"evil.test"},
		{u"https://a@good.example@evil.test/", u"evil.test"},
		{u"good.example@evil.test/x", u"evil.test"},
		// An "@" after the authority is part of the path, query or fragment.
		{u"https://evil.test/@good.example", u"evil.test"},
		{u"https://evil.test?u=a@good.example", u"evil.test"},
		{u"https://evil.test#@good.example", u"evil.test"},
		// A "://" inside a path or query is no scheme separator.
		{u"evil.test/go?to=https://good.example/", u"evil.test"},
		{u"evil.test?https://good.example", u"evil.test"},
		{u"https://evil.test/?next=https://good.example/", u"evil.test"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Units(GetUrlDomain(FString(Case.Url))), Case.Expected) << std::u16string(Case.Url).size();
	}
}

TEST(GetUrlDomain, GivesIpv6LiteralsWithoutBracketsOrPort)
{
	struct FCase
	{
		const char16_t* Url;
		const char16_t* Expected;
	};
	const FCase Cases[] = {
		{u"https://[::1]:443/x", u"::1"},
		{u"https://[::1]/x", u"::1"},
		{u"https://[2001:db8::7]", u"2001:db8::7"},
		{u"https://user@[fe80::1]:8080", u"fe80::1"},
		// Malformed literals name no host at all.
		{u"https://[::1/x", u""},
		{u"https://[::1]evil.test/", u""},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Units(GetUrlDomain(FString(Case.Url))), Case.Expected) << std::u16string(Case.Url).size();
	}
}
