/*
 * Converts bytes to Base64 text and back, with strings handled as a layer on top. Encoding writes
 * the standard alphabet with "=" padding; decoding takes either the standard or the URL-safe
 * alphabet through lookup tables built at compile time, and treats trailing padding as optional.
 * Callers of Base64Decode supply the output buffer and can size it with Base64GetDecodedSize,
 * which applies the same size rule but does not check the digits.
 */
#include "Misc/Base64.h"

#include <array>
#include <utility>

namespace
{
constexpr char StandardDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8 NotADigit = 0xFF;

using FDecodeTable = std::array<uint8, 256>;

// The first 62 digits are common to both alphabets, so only the last two are parameters. Entries
// not assigned here stay NotADigit, "=" included, so padding in the middle of a text is refused.
constexpr FDecodeTable MakeDecodeTable(char Digit62, char Digit63)
{
	FDecodeTable Table{};
	for (uint8& Entry : Table)
	{
		Entry = NotADigit;
	}
	for (uint8 Value = 0; Value < 62; ++Value)
	{
		Table[static_cast<uint8>(StandardDigits[Value])] = Value;
	}
	Table[static_cast<uint8>(Digit62)] = 62;
	Table[static_cast<uint8>(Digit63)] = 63;
	return Table;
}

constexpr FDecodeTable StandardTable = MakeDecodeTable('+', '/');
constexpr FDecodeTable UrlSafeTable = MakeDecodeTable('-', '_');

// The largest byte count whose text, with its terminator, still fits in a string.
constexpr int64 MaxEncodableCount = (int64(INT32_MAX) - 1) / 4 * 3;

// Count without the trailing "=".
int32 CountWithoutPadding(const TCHAR* Text, int32 Count)
{
	while (Count > 0 && Text[Count - 1] == TCHAR('='))
	{
		--Count;
	}
	return Count;
}

// Two left-over digits carry 12 bits and give one byte, three carry 18 bits and give two: 7 digits
// make 3 + 2 = 5 bytes. A single left-over digit adds nothing here.
int32 DecodedSizeOfDigits(int32 Digits)
{
	const int32 Tail = Digits % 4;
	return Digits / 4 * 3 + (Tail == 3 ? 2 : Tail == 2 ? 1 : 0);
}

// The six-bit value of Unit, or NotADigit.
inline uint8 DigitValue(const FDecodeTable& Table, TCHAR Unit)
{
	// The range check keeps wide units from indexing past the 256 entries.
	return Unit < 256 ? Table[Unit] : NotADigit;
}

// Digit values are below 64, so the top bit of their OR is set only when one of them is NotADigit.
inline bool IsAnyNotADigit(uint32 OredValues)
{
	return (OredValues & 0x80) != 0;
}
} // namespace

FString Base64Encode(const uint8* Bytes, int32 Count)
{
	FString Result;
	if (Count <= 0 || Count > MaxEncodableCount)
	{
		return Result;
	}
	// Each started group of three bytes takes four units: 4 bytes give 6 / 3 * 4 = 8.
	const int32 Length = (Count + 2) / 3 * 4;
	TArray<TCHAR>& Units = Result.GetCharArray();
	Units.AddUninitialized(Length + 1);
	TCHAR* Out = Units.GetData();

	int32 Index = 0;
	for (; Count - Index >= 3; Index += 3)
	{
		const uint32 Group = uint32(Bytes[Index]) << 16 | uint32(Bytes[Index + 1]) << 8 | Bytes[Index + 2];
		*Out++ = TCHAR(StandardDigits[Group >> 18]);
		*Out++ = TCHAR(StandardDigits[(Group >> 12) & 63]);
		*Out++ = TCHAR(StandardDigits[(Group >> 6) & 63]);
		*Out++ = TCHAR(StandardDigits[Group & 63]);
	}
	const int32 Left = Count - Index;
	if (Left > 0)
	{
		// Missing bytes count as zero bits. The single byte 0x4D gives digits 19 and 16, hence
		// "TQ==".
		const uint32 Group = uint32(Bytes[Index]) << 16 | (Left == 2 ? uint32(Bytes[Index + 1]) << 8 : 0);
		*Out++ = TCHAR(StandardDigits[Group >> 18]);
		*Out++ = TCHAR(StandardDigits[(Group >> 12) & 63]);
		*Out++ = Left == 2 ? TCHAR(StandardDigits[(Group >> 6) & 63]) : TCHAR('=');
		*Out++ = TCHAR('=');
	}
	*Out = 0;
	return Result;
}

FString Base64EncodeString(const FString& Text)
{
	const int32 Length = Text.Len();
	TArray<uint8> Bytes;
	Bytes.SetNum(Length);
	for (int32 Index = 0; Index < Length; ++Index)
	{
		const TCHAR Unit = Text[Index];
		// One byte per unit: anything outside ASCII becomes "?", so such text does not survive a
		// round trip.
		Bytes[Index] = Unit < 0x80 ? static_cast<uint8>(Unit) : uint8('?');
	}
	return Base64Encode(Bytes.GetData(), Length);
}

int32 Base64GetDecodedSize(const TCHAR* Text, int32 Count)
{
	if (!Text || Count <= 0)
	{
		return 0;
	}
	return DecodedSizeOfDigits(CountWithoutPadding(Text, Count));
}

bool Base64Decode(const TCHAR* Text, int32 Count, uint8* OutBytes, int32 OutRoom, EBase64Alphabet Alphabet)
{
	if (Count < 0 || (Count > 0 && !Text))
	{
		return false;
	}
	const int32 Digits = Count > 0 ? CountWithoutPadding(Text, Count) : 0;
	// One left-over digit holds six bits, too few for a byte.
	if (Digits % 4 == 1)
	{
		return false;
	}
	const int32 Size = DecodedSizeOfDigits(Digits);
	// Room is checked before the first write, so the loops below need no bounds checks. A null
	// buffer is accepted when nothing would be written.
	if (Size > OutRoom || (Size > 0 && !OutBytes))
	{
		return false;
	}

	const FDecodeTable& Table = Alphabet == EBase64Alphabet::UrlSafe ? UrlSafeTable : StandardTable;
	int32 Index = 0;
	for (; Digits - Index >= 4; Index += 4)
	{
		const uint8 D0 = DigitValue(Table, Text[Index]);
		const uint8 D1 = DigitValue(Table, Text[Index + 1]);
		const uint8 D2 = DigitValue(Table, Text[Index + 2]);
		const uint8 D3 = DigitValue(Table, Text[Index + 3]);
		if (IsAnyNotADigit(D0 | D1 | D2 | D3))
		{
			// Groups before the bad one are already in the buffer, so its content is only
			// meaningful when the result is true.
			return false;
		}
		const uint32 Group = uint32(D0) << 18 | uint32(D1) << 12 | uint32(D2) << 6 | D3;
		*OutBytes++ = static_cast<uint8>(Group >> 16);
		*OutBytes++ = static_cast<uint8>(Group >> 8);
		*OutBytes++ = static_cast<uint8>(Group);
	}

	const int32 Left = Digits - Index;
	if (Left >= 2)
	{
		const uint8 D0 = DigitValue(Table, Text[Index]);
		const uint8 D1 = DigitValue(Table, Text[Index + 1]);
		// Zero keeps an absent third digit from tripping the check.
		const uint8 D2 = Left == 3 ? DigitValue(Table, Text[Index + 2]) : 0;
		if (IsAnyNotADigit(D0 | D1 | D2))
		{
			return false;
		}
		const uint32 Group = uint32(D0) << 18 | uint32(D1) << 12 | uint32(D2) << 6;
		*OutBytes++ = static_cast<uint8>(Group >> 16);
		if (Left == 3)
		{
			*OutBytes = static_cast<uint8>(Group >> 8);
		}
	}
	return true;
}

bool Base64DecodeToString(const FString& Base64, FString& OutText)
{
	const int32 Size = Base64GetDecodedSize(*Base64, Base64.Len());
	TArray<uint8> Bytes;
	Bytes.SetNum(Size);
	if (!Base64Decode(*Base64, Base64.Len(), Bytes.GetData(), Size, EBase64Alphabet::Standard))
	{
		return false;
	}
	// Built apart, so OutText keeps its old value when decoding fails.
	FString Text;
	Text.AppendAnsiChars(reinterpret_cast<const ANSICHAR*>(Bytes.GetData()), Size);
	OutText = std::move(Text);
	return true;
}
