// Two text operations on URLs that the HTTP allow-list, certificate pinning, the WebSocket
// certificate check and the service clients share: percent-encoding a text for a query or path
// piece, and finding the host a URL names. Pure functions; any thread may call them.
#pragma once

#include "String/FString.h"

// The text's UTF-8 bytes with every byte outside the unreserved set of RFC 3986 (ASCII letters,
// digits, "-", "_", ".", "~") written as "%XX" with upper-case hexadecimal digits. A space becomes
// "%20" (never "+"), a slash "%2F"; a zero unit writes nothing.
FString UrlEncode(const FString& Text);
// The same, appended to Out (a path being written, without a text of its own).
void AppendUrlEncoded(FString& Out, const FString& Text);

// A query or form value as HTML forms send it: UrlEncode's rule, except that a space becomes "+".
FString UrlEncodeQueryValue(const FString& Text);
// The same, appended to Out (a form or query being written, without a text of its own).
void AppendUrlEncodedQueryValue(FString& Out, const FString& Text);

// The host of a URL, the text security decisions are made on (allowed domains, pinned keys), so it
// is the host a connection to the URL really reaches:
// - the authority starts after "scheme://" when the text begins with an RFC 3986 scheme followed
//   by "://", else at the start of the text (a "://" later in a path or query is not a scheme);
// - it ends at the first "/", "?" or "#" (or the end);
// - user information ("user@", "user:password@") in front of the host is dropped, up to the last
//   "@" of the authority;
// - a port (":443") is dropped;
// - an IPv6 literal "[::1]" gives the address without its brackets ("::1"), the form name checks
//   and address parsers take. A "[" without its "]", or anything but a port after the "]",
//   gives the empty text.
// A text without "://" gives the text up to the first "/", "?" or "#" (port dropped); the empty
// text gives the empty text. The result is not lower-cased.
FString GetUrlDomain(const FString& Url);

// Where GetUrlDomain's walk places the authority in the first Count units of Text: it starts at
// AuthorityStart (after "scheme://", or 0), its host (with the brackets of an IPv6 literal, and
// its port) at HostStart (after the last "@"), and it ends at AuthorityEnd (the first "/", "?" or
// "#", or Count). For the code that edits a URL around its host.
struct FUrlAuthoritySpan
{
	int32 AuthorityStart = 0;
	int32 HostStart = 0;
	int32 AuthorityEnd = 0;
};
FUrlAuthoritySpan FindUrlAuthority(const TCHAR* Text, int32 Count);
