// CRC-32 hashes (the standard reflected polynomial 0xEDB88320) over UTF-16 text and raw bytes.
// Used where a value must match one computed elsewhere with the ordinary CRC-32: string-keyed
// lookup tables whose keys were hashed ahead of time, device names, formatter argument modifiers.
// Pure functions; any thread may call them.
#pragma once

#include "CoreTypes.h"

// CRC-32 of a zero-terminated text, each unit fed as four bytes (low, high, 0, 0), so that with
// Seed 0 the result equals the ordinary CRC-32 of the text stored as 32-bit little-endian units.
// Letters are not folded. Seed is a previous result to continue from: the hash of "def" seeded
// with the hash of "abc" equals the hash of "abcdef". A null Text hashes as the empty text.
uint32 HashWideStringCrc32(const TCHAR* Text, uint32 Seed);
// The same over Length units, zero units included: equal to the form above for a text without a
// zero unit, and different for texts that differ only after one.
uint32 HashWideStringCrc32(const TCHAR* Text, int32 Length, uint32 Seed);

// The ordinary CRC-32 of Length bytes at Data (0 for no bytes). Data needs no alignment.
uint32 HashBytesCrc32(const void* Data, int32 Length);
