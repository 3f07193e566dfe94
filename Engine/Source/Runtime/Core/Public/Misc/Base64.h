// Base64 text (RFC 4648) for tokens and embedded data: encoding in the standard alphabet, decoding
// in the standard or the URL-safe alphabet. Decoding takes outside input: it reads no more than the
// units it is given, writes no more than the room it is given, and fails on anything that is not
// Base64 (white space included). Pure functions; any thread may call them.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

enum class EBase64Alphabet : uint8
{
	// "A"-"Z", "a"-"z", "0"-"9", "+", "/".
	Standard = 0,
	// "-" and "_" in place of "+" and "/".
	UrlSafe = 1,
};

// Count bytes as ((Count + 2) / 3) * 4 characters of the standard alphabet, padded with "=".
// No bytes (or a negative count) give the empty string, and so does an input too large for the
// text to fit in a string (over 1.5 GiB).
FString Base64Encode(const uint8* Bytes, int32 Count);

// The text as 8-bit characters (units above 127 become "?"), one byte each, encoded.
FString Base64EncodeString(const FString& Text);

// The number of bytes that Count units of Base64 text decode to, trailing "=" ignored: (n / 4) * 3
// for n remaining characters, plus 2 when n % 4 is 3, plus 1 when it is 2. It does not check the
// characters, so a text that fails to decode still has a size. 0 for a count of 0 or less.
int32 Base64GetDecodedSize(const TCHAR* Text, int32 Count);

// Decodes Count units of Text into OutBytes, which has room for OutRoom bytes. Trailing "=" are
// dropped; then an empty text succeeds with no bytes, and the decode fails when the remaining
// length is 4k + 1, when a unit is above 255 or not in the alphabet (bytes decoded before it stay
// written), or when the decoded size is larger than OutRoom (nothing is written).
bool Base64Decode(const TCHAR* Text, int32 Count, uint8* OutBytes, int32 OutRoom, EBase64Alphabet Alphabet);

// Decodes standard Base64 and makes each byte one character (bytes of 0x80 and above become "?").
// OutText is replaced only on success.
bool Base64DecodeToString(const FString& Base64, FString& OutText);
