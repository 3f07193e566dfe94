/*
 * Checks the HTTP text helpers on header lines, announced body lengths, URL queries,
 * percent-escapes and URL schemes. Each test runs literal inputs, mostly from a table, through one
 * or two parsers and compares the results, with text turned back to UTF-8 first. The tests share
 * no state, so they can run in any order. Malformed input is expected to give a defined result (a
 * Malformed kind, -1, empty text or the text unchanged).
 */
#include "HttpText.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

TEST(HttpHeaderLine, SplitsStatusLinesFieldsFoldsAndTheEndOfTheBlock)
{
	struct FCase
	{
		std::string Line;
		EHttpHeaderLineKind Kind;
		// Stays 0 for every kind but StatusLine; a Continuation fills only Value, since the name
		// belongs to an earlier line.
		int32 Code;
		std::string Name;
		std::string Value;
	};
	// The first colon ends the name, so "X-Colon: a:b:c" keeps "a:b:c", and blanks around a value
	// are trimmed. A status code needs three digits, yet 099 is still refused. X-Zero passes its
	// length of 14 because a plain literal would stop at the embedded NUL.
	const FCase Cases[] = {
		{"HTTP/1.1 200 OK\r\n", EHttpHeaderLineKind::StatusLine, 200, "", ""},
		{"HTTP/2 404\r\n", EHttpHeaderLineKind::StatusLine, 404, "", ""},
		{"HTTP/1.1 100 Continue\n", EHttpHeaderLineKind::StatusLine, 100, "", ""},
		{"Content-Type: text/plain; charset=utf-8\r\n", EHttpHeaderLineKind::Field, 0, "Content-Type", "text/plain; charset=utf-8"},
		{"X-Empty:\r\n", EHttpHeaderLineKind::Field, 0, "X-Empty", ""},
		{"X-Spaces: \t padded value \t\r\n", EHttpHeaderLineKind::Field, 0, "X-Spaces", "padded value"},
		{"X-Colon: a:b:c\r\n", EHttpHeaderLineKind::Field, 0, "X-Colon", "a:b:c"},
		{"X-Utf8: caf\xC3\xA9\r\n", EHttpHeaderLineKind::Field, 0, "X-Utf8", "caf\xC3\xA9"},
		{"  continued part\r\n", EHttpHeaderLineKind::Continuation, 0, "", "continued part"},
		{"\r\n", EHttpHeaderLineKind::End, 0, "", ""},
		{"\n", EHttpHeaderLineKind::End, 0, "", ""},
		// Not a status line, not a field: ignored.
		{"HTTP/1.1 20 OK\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{"HTTP/1.1 099 Low\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{"HTTP/1.1 2000 OK\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{"HTTP/ 200 OK\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{"no colon here\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{": no name\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{"Bad Name: value\r\n", EHttpHeaderLineKind::Malformed, 0, "", ""},
		{std::string("X-Zero: a \0b\r\n", 14), EHttpHeaderLineKind::Malformed, 0, "", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Line);
		const FHttpHeaderLine Line = ParseHttpHeaderLine(Case.Line.data(), static_cast<int32>(Case.Line.size()));
		EXPECT_EQ(Line.Kind, Case.Kind);
		EXPECT_EQ(Line.StatusCode, Case.Code);
		EXPECT_EQ(Utf8Of(Line.Name), Case.Name);
		EXPECT_EQ(Utf8Of(Line.Value), Case.Value);
	}
}

// An announced body length is the server's text: only a plain number is a length, anything else
// leaves the length unknown (-1) rather than a wrong one.
TEST(HttpHeaderLine, ContentLengthIsReadOnlyFromAPlainNumber)
{
	struct FCase
	{
		const char* Value;
		int64 Length;
	};
	// A sign is accepted, but a negative result is no length: "-0" gives 0 and "-5" gives -1.
	const FCase Cases[] = {
		{"0", 0},
		{"2", 2},
		{"60000000", 60000000},
		{"+15", 15},
		{"0007", 7},
		{"9223372036854775807", INT64_MAX},
		// Beyond 64 bits: the largest length, never a wrapped one.
		{"99999999999999999999999", INT64_MAX},
		{"-0", 0},
		{"-5", -1},
		{"", -1},
		{"+", -1},
		{"12 34", -1},
		{"12abc", -1},
		{"0x10", -1},
		{"1.5", -1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_EQ(ParseHttpContentLength(FStringOf(Case.Value)), Case.Length);
	}
}

TEST(HttpUrlText, FindsQueryParametersAsWrittenAndDecodesOnRequest)
{
	const FString Url = u"https://host.test/p?a=1&b=x%20y&flag&c=&a=2#frag&d=4";
	EXPECT_EQ(Utf8Of(GetUrlQuery(Url)), "a=1&b=x%20y&flag&c=&a=2");
	struct FCase
	{
		const char* Name;
		const char* Value;
	};
	// The first duplicate wins, so "a" is 1 and not 2; names are case-sensitive, and "d" lies
	// behind the '#'. A bare, empty or missing parameter all read as empty, so callers can't tell
	// them apart.
	const FCase Cases[] = {
		{"a", "1"}, {"b", "x%20y"}, {"flag", ""}, {"c", ""}, {"d", ""}, {"A", ""}, {"missing", ""}, {"", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(Utf8Of(FindUrlQueryParameter(GetUrlQuery(Url), FStringOf(Case.Name))), Case.Value);
	}
	// A '?' after the '#' belongs to the fragment and starts no query.
	EXPECT_EQ(Utf8Of(GetUrlQuery(u"https://host.test/p#x?y=1")), "");
	EXPECT_EQ(Utf8Of(GetUrlQuery(u"https://host.test/p")), "");

	EXPECT_EQ(Utf8Of(PercentDecode(u"x%20y")), "x y");
	// '+' is not turned into a space, and the two escaped bytes C3 A9 join into one character.
	EXPECT_EQ(Utf8Of(PercentDecode(u"caf%C3%A9+%2F")), "caf\xC3\xA9+/");
	EXPECT_EQ(Utf8Of(PercentDecode(u"100%")), "100%");
	// Incomplete or non-hex escapes stay as written.
	EXPECT_EQ(Utf8Of(PercentDecode(u"%zz%4")), "%zz%4");
}

TEST(HttpUrlText, SchemeIsTheLeadingRunBeforeAColon)
{
	// Letter case is kept, and no slashes are needed after the colon.
	const std::pair<const char*, const char*> Cases[] = {
		{"https://a.test/", "https"}, {"HTTP://a.test/", "HTTP"}, {"svn+ssh://x", "svn+ssh"}, {"mailto:a@b.test", "mailto"},
		{"a.test/path", ""}, {"://nothing", ""}, {"no scheme", ""}, {"", ""}, {"https", ""},
	};
	for (const auto& [Url, Scheme] : Cases)
	{
		SCOPED_TRACE(Url);
		EXPECT_EQ(Utf8Of(GetUrlScheme(FStringOf(Url))), Scheme);
	}
}
