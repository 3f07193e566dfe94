/*
 * Creates 128-bit ids held as four 32-bit words, converts them to and from text, and hashes them.
 * New ids come either straight from the platform's random UUIDs or from a per-thread generator
 * that is seeded with such UUIDs and reseeded after a fork. Two orders are in use: hex and base 36
 * read A to D as one number with A most significant, while base64url and the hash take the bytes
 * from ToBytes. Parsing picks a format from the text's length and passes it to that format's
 * parser, which sets the output id only on success.
 */
#include "Misc/GlobalId.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "Hash/CityHash.h"
#include "Misc/Base64.h"
#include "String/CharClasses.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace
{
constexpr int32 IdBytes = 16;
constexpr int32 Base36Digits = 25;
// 22 digits of six bits carry 132 bits, so the last digit holds two bits of the id and four zero
// bits.
constexpr int32 Base64UrlLength = 22;
constexpr char Base36DigitText[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char HexDigitText[] = "0123456789ABCDEF";
constexpr char Base64UrlDigitText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The hex forms as templates: "#" stands for the next of the id's 32 hex digits (A's first), any
// other character for itself. Every hex form prints the digits in that one order, so a single
// table serves printing and parsing.
constexpr const char* HexTemplates[] = {
	"################################",
	"########-####-####-####-############",
	"{########-####-####-####-############}",
	"(########-####-####-####-############)",
	"{0x########,0x####,0x####,{0x##,0x##,0x##,0x##,0x##,0x##,0x##,0x##}}",
	"########-########-########-########",
};

constexpr int32 TemplateLength(const char* Template)
{
	int32 Length = 0;
	while (Template[Length] != '\0')
	{
		++Length;
	}
	return Length;
}

// The hex formats must stay consecutive in the enum and in the order of HexTemplates, because
// their values index that table.
bool IsHexForm(EGlobalIdFormat Format)
{
	return Format >= EGlobalIdFormat::Hex32 && Format <= EGlobalIdFormat::Hex35FourWords;
}

// Lays out each word lowest byte first, whatever the host's byte order: A = 0x01020304 becomes 04
// 03 02 01. FromBytes is the exact inverse, so the two must change together.
void ToBytes(const FGlobalId& Id, uint8 (&OutBytes)[IdBytes])
{
	const uint32 Words[4] = {Id.A, Id.B, Id.C, Id.D};
	for (int32 Word = 0; Word < 4; ++Word)
	{
		for (int32 Byte = 0; Byte < 4; ++Byte)
		{
			OutBytes[Word * 4 + Byte] = static_cast<uint8>(Words[Word] >> (8 * Byte));
		}
	}
}

FGlobalId FromBytes(const uint8 (&Bytes)[IdBytes])
{
	uint32 Words[4];
	for (int32 Word = 0; Word < 4; ++Word)
	{
		Words[Word] = uint32(Bytes[Word * 4]) | uint32(Bytes[Word * 4 + 1]) << 8 | uint32(Bytes[Word * 4 + 2]) << 16
			| uint32(Bytes[Word * 4 + 3]) << 24;
	}
	return FGlobalId(Words[0], Words[1], Words[2], Words[3]);
}

// A string of Length units, uninitialised but terminated.
FString MakeStringOfLength(int32 Length, TCHAR*& OutUnits)
{
	FString Result;
	TArray<TCHAR>& Units = Result.GetCharArray();
	// The extra unit is for the terminating zero.
	Units.AddUninitialized(Length + 1);
	OutUnits = Units.GetData();
	OutUnits[Length] = 0;
	return Result;
}

FString PrintHex(const FGlobalId& Id, const char* Template)
{
	const uint32 Words[4] = {Id.A, Id.B, Id.C, Id.D};
	TCHAR* Out = nullptr;
	FString Result = MakeStringOfLength(TemplateLength(Template), Out);
	int32 Digit = 0;
	for (const char* Char = Template; *Char != '\0'; ++Char, ++Out)
	{
		if (*Char == '#')
		{
			// Eight digits come from each word, highest nibble first: digit 9 is in Words[1],
			// shifted right by 24, which is the second digit of B.
			const uint32 Nibble = (Words[Digit / 8] >> (28 - 4 * (Digit % 8))) & 0xF;
			*Out = TCHAR(HexDigitText[Nibble]);
			++Digit;
		}
		else
		{
			*Out = TCHAR(*Char);
		}
	}
	return Result;
}

FString PrintBase64Url(const FGlobalId& Id)
{
	TCHAR* Out = nullptr;
	FString Result = MakeStringOfLength(Base64UrlLength, Out);
	Id.WriteBase64Url(Out);
	return Result;
}

FString PrintBase36(const FGlobalId& Id)
{
	uint32 Words[4] = {Id.A, Id.B, Id.C, Id.D};
	TCHAR* Out = nullptr;
	FString Result = MakeStringOfLength(Base36Digits, Out);
	// 36^25 exceeds 2^128, so 25 digits hold every id; they are written from the last one back.
	for (int32 Index = Base36Digits - 1; Index >= 0; --Index)
	{
		uint64 Remainder = 0;
		// Long division of the whole 128-bit number by 36, from the most significant word down.
		// The remainder left at the end is the next digit from the right: for an id of 37 the
		// first pass leaves 1 in D and yields "1", the second yields "1" again, and the rest are
		// "0".
		for (uint32& Word : Words)
		{
			const uint64 Current = Remainder << 32 | Word;
			// The remainder carried in is below 36, so the quotient fits in 32 bits.
			Word = static_cast<uint32>(Current / 36);
			Remainder = Current % 36;
		}
		Out[Index] = TCHAR(Base36DigitText[Remainder]);
	}
	return Result;
}

bool ParseHex(FStringView Text, EGlobalIdFormat Format, FGlobalId& OutId)
{
	const char* Template = HexTemplates[static_cast<int32>(Format)];
	// The lengths must agree before the loop, which indexes the template by the text's position.
	if (Text.Len() != TemplateLength(Template))
	{
		return false;
	}
	const bool bBracketed = Format == EGlobalIdFormat::Hex38Braced || Format == EGlobalIdFormat::Hex38Parenthesised;
	const int32 ClosingIndex = Text.Len() - 1;
	uint32 Words[4] = {0, 0, 0, 0};
	int32 Digit = 0;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Unit = Text[Index];
		const char Expected = Template[Index];
		if (Expected == '#')
		{
			const int32 Value = HexDigitValue(Unit);
			if (Value < 0)
			{
				return false;
			}
			// Each word receives exactly eight digits, so the shifts push out nothing but the
			// initial zeros.
			Words[Digit / 8] = Words[Digit / 8] << 4 | static_cast<uint32>(Value);
			++Digit;
		}
		else if (bBracketed && Index == ClosingIndex)
		{
			// Either closing bracket is accepted for both bracketed forms, while the opening one
			// must match the template.
			if (Unit != TCHAR('}') && Unit != TCHAR(')'))
			{
				return false;
			}
		}
		else if (Unit != TCHAR(Expected))
		{
			return false;
		}
	}
	OutId = FGlobalId(Words[0], Words[1], Words[2], Words[3]);
	return true;
}

bool ParseBase64Url(FStringView Text, FGlobalId& OutId)
{
	// Only a text of 22 digits (and any trailing "=") decodes to exactly 16 bytes.
	if (Base64GetDecodedSize(Text.GetData(), Text.Len()) != IdBytes)
	{
		return false;
	}
	TCHAR Standard[Base64UrlLength];
	for (int32 Index = 0; Index < Base64UrlLength; ++Index)
	{
		const TCHAR Unit = Text[Index];
		// Maps the URL digits to the standard alphabet the decoder is asked for. "+" and "/" pass
		// through unchanged, so text in either alphabet is read.
		Standard[Index] = Unit == TCHAR('-') ? TCHAR('+') : Unit == TCHAR('_') ? TCHAR('/') : Unit;
	}
	uint8 Bytes[IdBytes];
	if (!Base64Decode(Standard, Base64UrlLength, Bytes, IdBytes, EBase64Alphabet::Standard))
	{
		return false;
	}
	OutId = FromBytes(Bytes);
	return true;
}

bool ParseBase36(FStringView Text, FGlobalId& OutId)
{
	// No digits is no number; an empty text is not the zero id.
	if (Text.IsEmpty())
	{
		return false;
	}
	uint32 Words[4] = {0, 0, 0, 0};
	for (const TCHAR Unit : Text)
	{
		uint32 Carry;
		if (Unit >= TCHAR('0') && Unit <= TCHAR('9'))
		{
			Carry = Unit - TCHAR('0');
		}
		else if (Unit >= TCHAR('A') && Unit <= TCHAR('Z'))
		{
			// Upper case only; a lower-case letter falls through to the refusal below.
			Carry = Unit - TCHAR('A') + 10;
		}
		else
		{
			return false;
		}
		// Multiplies the number by 36 and adds the digit, from the least significant word up. The
		// carry stays below 36, so the 64-bit product cannot overflow. "1A" gives 1, then 1 * 36 +
		// 10 = 46.
		for (int32 Word = 3; Word >= 0; --Word)
		{
			const uint64 Current = uint64(Words[Word]) * 36 + Carry;
			Words[Word] = static_cast<uint32>(Current);
			Carry = static_cast<uint32>(Current >> 32);
		}
	}
	OutId = FGlobalId(Words[0], Words[1], Words[2], Words[3]);
	return true;
}
} // namespace

FGlobalId FGlobalId::NewGuid()
{
	uint8 Bytes[IdBytes];
	if (!FLinuxPlatform::MakeRandomUuid(Bytes))
	{
		// A failure of the random source shows up as a default-constructed id, so callers must
		// check for it.
		return FGlobalId();
	}
	return FromBytes(Bytes);
}

namespace
{
// Bumped in the child after fork, so that a thread of the child reseeds rather than repeating the
// ids its parent's thread goes on to make.
std::atomic<uint64> GFastGuidGeneration{0};

void OnForkChild()
{
	GFastGuidGeneration.fetch_add(1, std::memory_order_relaxed);
}

// xoshiro256**: 256 bits of state, a period of 2^256 - 1; seeded from the kernel's generator.
struct FFastGuidGenerator
{
	uint64 State[4] = {0, 0, 0, 0};
	// Differs from the counter's starting value of 0, so a thread's first use always seeds.
	uint64 Generation = ~uint64(0);

	// Bits must be from 1 to 63, since shifting a 64-bit value by 64 is undefined.
	static uint64 RotateLeft(uint64 Value, int Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

	uint64 Next()
	{
		const uint64 Result = RotateLeft(State[1] * 5, 7) * 9;
		// Taken before the exclusive-ors below change State[1]; the order of these steps is part
		// of the algorithm.
		const uint64 Shifted = State[1] << 17;
		State[2] ^= State[0];
		State[3] ^= State[1];
		State[1] ^= State[2];
		State[0] ^= State[3];
		State[2] ^= Shifted;
		State[3] = RotateLeft(State[3], 45);
		return Result;
	}

	bool Seed()
	{
		static std::once_flag Registered;
		// The handler is registered once per process, and before any generator holds a seed, so no
		// seeded state can be carried through a fork without the counter moving.
		std::call_once(Registered, [] { pthread_atfork(nullptr, nullptr, &OnForkChild); });
		// Read before the random bytes are drawn, so that a later bump leaves this generator
		// stale.
		const uint64 Current = GFastGuidGeneration.load(std::memory_order_relaxed);
		uint8 Bytes[2][IdBytes];
		if (!FLinuxPlatform::MakeRandomUuid(Bytes[0]) || !FLinuxPlatform::MakeRandomUuid(Bytes[1]))
		{
			// State and Generation are still untouched here, so the next call tries to seed again.
			return false;
		}
		for (int32 Word = 0; Word < 4; ++Word)
		{
			uint64 Value = 0;
			for (int32 Byte = 0; Byte < 8; ++Byte)
			{
				// The first UUID fills State[0] and State[1], the second fills State[2] and
				// State[3].
				Value = Value << 8 | Bytes[Word / 2][(Word % 2) * 8 + Byte];
			}
			State[Word] = Value;
		}
		// The all-zero state would stay zero; the version bits make it impossible, this keeps it so.
		State[0] |= 1;
		Generation = Current;
		return true;
	}
};
} // namespace

FGlobalId FGlobalId::NewFastGuid()
{
	// One generator per thread, so Next needs no lock. The relaxed load below is enough because
	// the counter guards no other data.
	thread_local FFastGuidGenerator Generator;
	if (Generator.Generation != GFastGuidGeneration.load(std::memory_order_relaxed) && !Generator.Seed())
	{
		return FGlobalId();
	}
	const uint64 High = Generator.Next();
	const uint64 Low = Generator.Next();
	uint8 Bytes[IdBytes];
	for (int32 Byte = 0; Byte < 8; ++Byte)
	{
		Bytes[Byte] = static_cast<uint8>(High >> (8 * Byte));
		Bytes[8 + Byte] = static_cast<uint8>(Low >> (8 * Byte));
	}
	// Version 4 and the RFC 4122 variant, as NewGuid's ids carry them.
	Bytes[6] = static_cast<uint8>((Bytes[6] & 0x0F) | 0x40);
	// Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF.
	Bytes[8] = static_cast<uint8>((Bytes[8] & 0x3F) | 0x80);
	return FromBytes(Bytes);
}

// Out needs room for 22 units, and no terminator is written. The last byte is split into six bits
// and two: 0xFF ends the text with "_w".
void FGlobalId::WriteBase64Url(TCHAR* Out) const
{
	uint8 Bytes[IdBytes];
	ToBytes(*this, Bytes);
	// Five whole groups of three bytes give 20 digits; the last byte gives two more (the padding
	// that would follow is not written).
	for (int32 Group = 0; Group < 5; ++Group)
	{
		const uint32 Bits = uint32(Bytes[Group * 3]) << 16 | uint32(Bytes[Group * 3 + 1]) << 8 | uint32(Bytes[Group * 3 + 2]);
		*Out++ = TCHAR(Base64UrlDigitText[(Bits >> 18) & 63]);
		*Out++ = TCHAR(Base64UrlDigitText[(Bits >> 12) & 63]);
		*Out++ = TCHAR(Base64UrlDigitText[(Bits >> 6) & 63]);
		*Out++ = TCHAR(Base64UrlDigitText[Bits & 63]);
	}
	*Out++ = TCHAR(Base64UrlDigitText[Bytes[15] >> 2]);
	*Out = TCHAR(Base64UrlDigitText[(Bytes[15] & 3) << 4]);
}

FString FGlobalId::ToString(EGlobalIdFormat Format) const
{
	switch (Format)
	{
	case EGlobalIdFormat::Base64Url22:
		return PrintBase64Url(*this);
	case EGlobalIdFormat::Base36Of25:
		return PrintBase36(*this);
	default:
		// A format value outside the known ones prints as 32 plain digits instead of indexing past
		// the table.
		return PrintHex(*this, HexTemplates[IsHexForm(Format) ? static_cast<int32>(Format) : 0]);
	}
}

bool FGlobalId::Parse(FStringView Text, FGlobalId& OutId)
{
	EGlobalIdFormat Format;
	switch (Text.Len())
	{
	case 32:
		Format = EGlobalIdFormat::Hex32;
		break;
	case 35:
		Format = EGlobalIdFormat::Hex35FourWords;
		break;
	case 36:
		Format = EGlobalIdFormat::Hex36Hyphenated;
		break;
	case 38:
		// Both bracketed forms have 38 units. Any first unit other than "{" selects the
		// parenthesised form, whose template then refuses it unless it is "(".
		Format = Text[0] == TCHAR('{') ? EGlobalIdFormat::Hex38Braced : EGlobalIdFormat::Hex38Parenthesised;
		break;
	case 22:
		Format = EGlobalIdFormat::Base64Url22;
		break;
	case 25:
		Format = EGlobalIdFormat::Base36Of25;
		break;
	case 68:
		Format = EGlobalIdFormat::HexFieldList;
		break;
	default:
		return false;
	}
	return ParseExact(Text, Format, OutId);
}

bool FGlobalId::ParseExact(FStringView Text, EGlobalIdFormat Format, FGlobalId& OutId)
{
	if (Text.Len() > 0 && !Text.GetData())
	{
		return false;
	}
	if (Format == EGlobalIdFormat::Base64Url22)
	{
		return ParseBase64Url(Text, OutId);
	}
	if (Format == EGlobalIdFormat::Base36Of25)
	{
		return ParseBase36(Text, OutId);
	}
	// The range check must come first, because ParseHex uses the format as an index without
	// checking it.
	return IsHexForm(Format) && ParseHex(Text, Format, OutId);
}

uint64 HashGuid(const FGlobalId& Id)
{
	uint8 Bytes[IdBytes];
	// Hashing the ToBytes layout rather than the object itself keeps the input independent of how
	// the struct is laid out in memory.
	ToBytes(Id, Bytes);
	return CityHash64(Bytes, IdBytes);
}
