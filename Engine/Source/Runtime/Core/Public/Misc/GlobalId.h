// FGlobalId: the 128-bit identifier of machines, backend requests, peer connections, voice rooms
// and service requests, held as four 32-bit words A, B, C, D (A most significant); all zero is the
// invalid id. Ids are printed and parsed in eight text forms. A plain value that any thread may
// copy; NewGuid may be called from any thread.
//
// An id's 16 bytes "in memory order" are its words A, B, C, D in turn, each little-endian: the
// order in which the random generator hands them out, the URL-safe Base64 form prints them and
// HashGuid hashes them.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "String/StringView.h"

enum class EGlobalIdFormat : int32
{
	// "%08X%08X%08X%08X" of A, B, C, D.
	Hex32 = 0,
	// "%08X-%04X-%04X-%04X-%04X%08X" of A, B >> 16, B & 0xFFFF, C >> 16, C & 0xFFFF, D.
	Hex36Hyphenated = 1,
	// The hyphenated form in braces.
	Hex38Braced = 2,
	// The hyphenated form in parentheses.
	Hex38Parenthesised = 3,
	// "{0x%08X,0x%04X,0x%04X,{0x%02X,...}}" of A, B >> 16, B & 0xFFFF and the eight bytes of C and
	// D, most significant first: 68 characters.
	HexFieldList = 4,
	// "%08X-%08X-%08X-%08X" of A, B, C, D.
	Hex35FourWords = 5,
	// The 16 bytes in memory order as URL-safe Base64 without padding: 22 characters.
	Base64Url22 = 6,
	// The 128-bit number in base 36 ("0"-"9", "A"-"Z"), zero-padded on the left to 25 digits.
	Base36Of25 = 7,
};

struct FGlobalId
{
	uint32 A = 0;
	uint32 B = 0;
	uint32 C = 0;
	uint32 D = 0;

	constexpr FGlobalId() = default;
	constexpr FGlobalId(uint32 InA, uint32 InB, uint32 InC, uint32 InD)
		: A(InA)
		, B(InB)
		, C(InC)
		, D(InD)
	{
	}

	// A random (version 4) id from the system's generator; the invalid id in the unlikely case that
	// the system has no random source at all.
	static FGlobalId NewGuid();

	// A random (version 4) id from a generator of the calling thread, seeded from the system's
	// generator on the thread's first call and again in a child process after fork: no system call
	// per id. For ids that must be unique and not guessable by chance but are no secret (the
	// correlation ids of backend requests); keys and tokens take NewGuid or the crypto module.
	static FGlobalId NewFastGuid();

	bool IsValid() const { return (A | B | C | D) != 0; }

	// The id in the given form, hex digits in capitals; a value outside the enumeration prints as
	// Hex32.
	FString ToString(EGlobalIdFormat Format) const;

	// Writes the Base64Url22 form, 22 units without a terminator, to Out (for callers that build a
	// longer text around the id without a string of its own).
	void WriteBase64Url(TCHAR* Out) const;

	// Parses any of the eight forms, told apart by length: 32 Hex32, 35 Hex35FourWords,
	// 36 Hex36Hyphenated, 38 Hex38Braced when it starts with "{" and Hex38Parenthesised otherwise,
	// 22 Base64Url22, 25 Base36Of25, 68 HexFieldList. OutId is written only on success.
	static bool Parse(FStringView Text, FGlobalId& OutId);

	// Parses the text as one form. The hex forms take upper- and lower-case digits and need every
	// separator where ToString puts it (either closing bracket ends a bracketed form). Base36Of25
	// takes capitals only and any number of digits but none, carries beyond 128 bits being lost.
	// Base64Url22 takes any text that decodes to exactly 16 bytes. OutId is written only on success.
	static bool ParseExact(FStringView Text, EGlobalIdFormat Format, FGlobalId& OutId);

	bool operator==(const FGlobalId& Other) const = default;
};

// CityHash64 of the id's 16 bytes in memory order; callers that need 32 bits take the low word.
uint64 HashGuid(const FGlobalId& Id);
