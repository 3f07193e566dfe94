#include "String/UnicodeTranscode.h"

#include <bit>
#include <cstring>
#include <emmintrin.h>

namespace
{
constexpr TCHAR ReplacementUnit = u'?';

bool IsContinuationByte(uint8 Byte)
{
	return (Byte & 0xC0) == 0x80;
}

// Sequence length announced by a lead byte of 0xC0 or above. 5- and 6-byte forms are never valid
// but are still recognised, so that a complete one is replaced by a single "?".
int32 SequenceLength(uint8 Lead)
{
	if (Lead < 0xE0)
	{
		return 2;
	}
	if (Lead < 0xF0)
	{
		return 3;
	}
	if (Lead < 0xF8)
	{
		return 4;
	}
	return Lead < 0xFC ? 5 : 6;
}

bool IsAcceptedCodePoint(uint32 CodePoint, int32 Length)
{
	switch (Length)
	{
	case 2:
		return CodePoint >= 0x80 && CodePoint <= 0x7FF;
	case 3:
		return CodePoint >= 0x800 && CodePoint <= 0xFFFD && (CodePoint < 0xD800 || CodePoint > 0xDFFF);
	case 4:
		return CodePoint >= 0x10000 && CodePoint <= 0x10FFFF;
	default:
		return false;
	}
}

constexpr uint64 HighBitsOf8 = 0x8080808080808080ull;
} // namespace

int64 FUnicodeTranscode::Utf8ToUtf16(TCHAR* Dest, int64 DestRoom, const UTF8CHAR* SrcChars, int64 SrcLen)
{
	const bool bCounting = Dest == nullptr;
	const uint8* Src = reinterpret_cast<const uint8*>(SrcChars);
	int64 In = 0;
	int64 Out = 0;

	const auto Put = [&](TCHAR Unit)
	{
		if (!bCounting)
		{
			Dest[Out] = Unit;
		}
		++Out;
	};
	const auto HasRoom = [&](int64 Units) { return bCounting || DestRoom - Out >= Units; };

	while (In < SrcLen && HasRoom(1))
	{
		const uint8 Lead = Src[In];
		if (Lead < 0x80)
		{
			// Most text at the C interface and in JSON is ASCII: copy aligned 8-byte runs whole.
			if ((reinterpret_cast<UPTRINT>(Src + In) & 7) == 0)
			{
				bool bCopiedRun = false;
				while (SrcLen - In >= 8 && HasRoom(8))
				{
					uint64 Run;
					std::memcpy(&Run, Src + In, 8);
					if (Run & HighBitsOf8)
					{
						break;
					}
					if (!bCounting)
					{
						for (int32 Index = 0; Index < 8; ++Index)
						{
							Dest[Out + Index] = Src[In + Index];
						}
					}
					In += 8;
					Out += 8;
					bCopiedRun = true;
				}
				if (bCopiedRun)
				{
					continue;
				}
			}
			Put(Lead);
			++In;
			continue;
		}

		if (Lead < 0xC0)
		{
			// A continuation byte where a lead byte belongs.
			Put(ReplacementUnit);
			++In;
			continue;
		}

		const int32 Length = SequenceLength(Lead);
		const int64 Available = SrcLen - In;
		const int64 Present = Available < Length ? Available : Length;

		bool bBrokenByOtherByte = false;
		for (int64 Index = 1; Index < Present; ++Index)
		{
			if (!IsContinuationByte(Src[In + Index]))
			{
				bBrokenByOtherByte = true;
				break;
			}
		}
		if (bBrokenByOtherByte)
		{
			Put(ReplacementUnit);
			++In;
			continue;
		}
		if (Present < Length)
		{
			// Cut short by the end of the input: the remainder is one bad character.
			Put(ReplacementUnit);
			In = SrcLen;
			continue;
		}
		if (Length > 4)
		{
			Put(ReplacementUnit);
			In += Length;
			continue;
		}

		uint32 CodePoint = Lead & (0x7F >> Length);
		for (int32 Index = 1; Index < Length; ++Index)
		{
			CodePoint = (CodePoint << 6) | (Src[In + Index] & 0x3F);
		}
		if (!IsAcceptedCodePoint(CodePoint, Length))
		{
			Put(ReplacementUnit);
			++In;
			continue;
		}

		In += Length;
		if (CodePoint <= 0xFFFF)
		{
			Put(static_cast<TCHAR>(CodePoint));
		}
		else if (HasRoom(2))
		{
			Put(static_cast<TCHAR>(0xD7C0 + (CodePoint >> 10)));
			Put(static_cast<TCHAR>(0xDC00 + (CodePoint & 0x3FF)));
		}
		else
		{
			Put(ReplacementUnit);
		}
	}
	return Out;
}

int64 FUnicodeTranscode::Utf16ToUtf8(UTF8CHAR* Dest, int64 DestRoom, const TCHAR* Src, int64 SrcLen)
{
	const bool bCounting = Dest == nullptr;
	int64 In = 0;
	int64 Out = 0;

	while (In < SrcLen)
	{
		if (Src[In] < 0x80)
		{
			// Header lines, URLs and identifiers are ASCII: take 8 units a step while every one is
			// below 0x80 and the room holds the 8 bytes (a shorter room goes unit by unit, so what
			// is written before a -1 stays the same).
			const __m128i HighBits = _mm_set1_epi16(static_cast<short>(0xFF80));
			const __m128i Zero = _mm_setzero_si128();
			while (SrcLen - In >= 8 && (bCounting || DestRoom - Out >= 8))
			{
				const __m128i Units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + In));
				const int32 AsciiMask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(Units, HighBits), Zero));
				if (AsciiMask != 0xFFFF)
				{
					// The units before the first other one are copied here; that one goes below.
					const int32 Leading = std::countr_one(static_cast<uint32>(AsciiMask)) / 2;
					for (int32 Index = 0; Index < Leading && !bCounting; ++Index)
					{
						Dest[Out + Index] = static_cast<UTF8CHAR>(Src[In + Index]);
					}
					In += Leading;
					Out += Leading;
					break;
				}
				if (!bCounting)
				{
					_mm_storel_epi64(reinterpret_cast<__m128i*>(Dest + Out), _mm_packus_epi16(Units, Units));
				}
				In += 8;
				Out += 8;
			}
			// The run's last few units (or those the room takes one at a time), a byte each without
			// the code-point steps below; a unit that does not fit is left to them, which refuse it.
			while (In < SrcLen && Src[In] < 0x80 && (bCounting || Out < DestRoom))
			{
				if (!bCounting)
				{
					Dest[Out] = static_cast<UTF8CHAR>(Src[In]);
				}
				++In;
				++Out;
			}
			if (In >= SrcLen)
			{
				break;
			}
		}

		uint32 CodePoint = Src[In++];
		if (CodePoint >= 0xD800 && CodePoint <= 0xDBFF)
		{
			if (In < SrcLen && Src[In] >= 0xDC00 && Src[In] <= 0xDFFF)
			{
				CodePoint = ((CodePoint - 0xD800) << 10) + (Src[In] - 0xDC00) + 0x10000;
				++In;
			}
			else
			{
				CodePoint = ReplacementUnit;
			}
		}
		else if ((CodePoint >= 0xDC00 && CodePoint <= 0xDFFF) || CodePoint == 0xFFFE || CodePoint == 0xFFFF)
		{
			CodePoint = ReplacementUnit;
		}

		const int32 Length = CodePoint < 0x80 ? 1 : CodePoint < 0x800 ? 2 : CodePoint < 0x10000 ? 3 : 4;
		if (bCounting)
		{
			Out += Length;
			continue;
		}
		if (DestRoom - Out < Length)
		{
			return -1;
		}

		uint8* Bytes = reinterpret_cast<uint8*>(Dest + Out);
		switch (Length)
		{
		case 1:
			Bytes[0] = static_cast<uint8>(CodePoint);
			break;
		case 2:
			Bytes[0] = static_cast<uint8>(0xC0 | (CodePoint >> 6));
			Bytes[1] = static_cast<uint8>(0x80 | (CodePoint & 0x3F));
			break;
		case 3:
			Bytes[0] = static_cast<uint8>(0xE0 | (CodePoint >> 12));
			Bytes[1] = static_cast<uint8>(0x80 | ((CodePoint >> 6) & 0x3F));
			Bytes[2] = static_cast<uint8>(0x80 | (CodePoint & 0x3F));
			break;
		default:
			Bytes[0] = static_cast<uint8>(0xF0 | (CodePoint >> 18));
			Bytes[1] = static_cast<uint8>(0x80 | ((CodePoint >> 12) & 0x3F));
			Bytes[2] = static_cast<uint8>(0x80 | ((CodePoint >> 6) & 0x3F));
			Bytes[3] = static_cast<uint8>(0x80 | (CodePoint & 0x3F));
			break;
		}
		Out += Length;
	}
	return Out;
}

void FUnicodeTranscode::NarrowToUtf16(TCHAR* Dest, const ANSICHAR* Src, int64 Count)
{
	for (int64 Index = 0; Index < Count; ++Index)
	{
		const uint8 Byte = static_cast<uint8>(Src[Index]);
		Dest[Index] = Byte < 0x80 ? Byte : ReplacementUnit;
	}
}

void FUnicodeTranscode::Utf16ToNarrow(ANSICHAR* Dest, const TCHAR* Src, int64 Count)
{
	for (int64 Index = 0; Index < Count; ++Index)
	{
		const TCHAR Unit = Src[Index];
		Dest[Index] = Unit < 0x80 ? static_cast<ANSICHAR>(Unit) : '?';
	}
}
