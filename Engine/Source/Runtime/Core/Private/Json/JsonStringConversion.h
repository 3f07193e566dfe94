// The strings and member names of the tree made from the reader's strings: scratch-text UTF-8 (plain
// ASCII, other UTF-8, or holding escapes, which are decoded straight into UTF-16) and UTF-16 units,
// each written once into its FString or onto the name text stack at its final length.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "HAL/Heap.h"
#include "Json/JsonParseWorkspace.h"
#include "Json/JsonScratchStream.h"
#include "Json/JsonVariant.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace
{
	// The number of bytes of Word whose top bit is set, for a word holding nothing but top bits.
	int32 CountTopBits(uint64_t Word)
	{
		return static_cast<int32>(((Word >> 7) * 0x0101010101010101ull) >> 56);
	}

	// Eight ASCII bytes as eight UTF-16 units.
	__m128i WidenEight(uint64_t Word)
	{
		return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(Word)), _mm_setzero_si128());
	}
	// An FString of Count units (at least 1) whose units the caller writes, terminator included,
	// with the capacity FString (Text, Count) gives. Its block spans whole 16-byte blocks, so a
	// store of 8 units that ends within Count + 1 units rounded up to a multiple of 8 stays in it.
	// Inline in both conversions: it runs once per string.
	[[gnu::always_inline]] inline TCHAR* MakeStringUnits(FString& Out, int32 Count)
	{
		const SIZE_T Bytes = sizeof(TCHAR) * (static_cast<SIZE_T>(Count) + 1);
		SIZE_T Capacity = FHeap::RoundAllocationSize(Bytes, 0) / sizeof(TCHAR);
		if (Capacity < static_cast<SIZE_T>(Count) + 1)
		{
			Capacity = static_cast<SIZE_T>(Count) + 1;
		}
		const SIZE_T Whole = (Bytes + TextBlockBytes - 1) & ~(TextBlockBytes - 1);
		TCHAR* Data = static_cast<TCHAR*>(FHeap::Malloc(Whole > Capacity * sizeof(TCHAR) ? Whole : Capacity * sizeof(TCHAR)));
		Out.GetCharArray().AdoptBuffer(Data, Count + 1, static_cast<int32>(Capacity));
		return Data;
	}

	// Room for Count units (at least 1) and the terminator, which the caller writes, in the string
	// of a value or on top of the name text stack; either has room for whole 16-byte stores.
	[[gnu::always_inline]] inline TCHAR* MakeUnits(FString& Out, int32 Count)
	{
		return MakeStringUnits(Out, Count);
	}
	[[gnu::always_inline]] inline TCHAR* MakeUnits(FNameTarget& Out, int32 Count)
	{
		Out.Length = Count;
		return NameRoom(Out.Texts, Count);
	}

	// Fills Result, an empty FString. An empty string, or one whose first unit is U+0000, stays the
	// empty FString; zero units after the first stay in the text.
	void ConvertString(FString& Result, const char16_t* Text, rapidjson::SizeType Length)
	{
		if (Length != 0 && Text[0] != 0)
		{
			Result = FString(Text, static_cast<int32>(Length));
		}
	}
	void ConvertString(FNameTarget& Result, const char16_t* Text, rapidjson::SizeType Length)
	{
		if (Length != 0 && Text[0] != 0)
		{
			TCHAR* Out = MakeUnits(Result, static_cast<int32>(Length));
			std::memcpy(Out, Text, sizeof(TCHAR) * Length);
			Out[Length] = 0;
		}
	}

	// The same for a string the in-place reader left in the scratch text. Its bytes are
	// well-formed UTF-8 copied from the text, and the encodings of the escapes, where an escaped
	// lone low surrogate (\uDC00 to \uDFFF) stands as its three-byte form (ED B0 80 to ED BF BF)
	// and becomes that one unit, as the UTF-16 reader makes it. The scratch text has room for
	// 16-byte loads that start inside a string and run past its end.
	// Fills Result, an empty FString, with the Count (at least 1) ASCII bytes at Bytes in the
	// scratch text, eight units at a time, the last eight ending at Count (a string shorter than
	// eight takes its bytes shifted down); the string's block has room for whole 16-byte stores.
	// Words that end at the string's end, not past it, are read: the reader may just have written
	// the terminator there.
	template <typename TargetType>
	[[gnu::always_inline]] inline void ConvertAsciiString(TargetType& Result, const uint8_t* Bytes, int32 Count)
	{
		const uint64_t Last = LoadEndingAt(Bytes + Count);
		TCHAR* Out = MakeUnits(Result, Count);
		if (Count < 8)
		{
			_mm_storeu_si128(reinterpret_cast<__m128i*>(Out), WidenEight(Last >> (64 - 8 * Count)));
		}
		else
		{
			for (int32 Index = 0; Index + 8 < Count; Index += 8)
			{
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Index), WidenEight(LoadAt(Bytes + Index)));
			}
			_mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Count - 8), WidenEight(Last));
		}
		Out[Count] = 0;
	}

	constexpr uint64_t Utf8TopBits = 0x8080808080808080ull;

	// Strings of up to this many bytes that are not ASCII are decoded once, on the stack.
	constexpr int32 ShortStringBytes = 256;

	// Decodes the Count bytes of well-formed UTF-8 at Bytes into Out as UTF-16, at most MaxUnits
	// units, and returns how many it wrote. Runs of ASCII are stored eight units at a time while
	// they end within WideRoom units (those past the ASCII ones are written again next).
	int32 DecodeUtf8(TCHAR* Out, int32 MaxUnits, int32 WideRoom, const uint8_t* Bytes, int32 Count)
	{
		int32 Written = 0;
		for (int32 Index = 0; Index < Count && Written < MaxUnits;)
		{
			if (Index + 8 <= Count && Written + 8 <= WideRoom)
			{
				const uint64_t Word = LoadAt(Bytes + Index);
				const uint64_t High = Word & Utf8TopBits;
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Written), WidenEight(Word));
				const int32 Plain = High == 0 ? 8 : std::countr_zero(High) / 8;
				Index += Plain;
				Written += Plain;
				if (Plain != 0)
				{
					continue;
				}
			}
			const uint8_t Lead = Bytes[Index];
			if (Lead < 0x80)
			{
				Out[Written++] = Lead;
				++Index;
				continue;
			}
			const int32 SequenceLength = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : 2;
			uint32_t CodePoint = Lead & (0x7Fu >> SequenceLength);
			for (int32 Next = 1; Next < SequenceLength && Index + Next < Count; ++Next)
			{
				CodePoint = (CodePoint << 6) | (Bytes[Index + Next] & 0x3Fu);
			}
			Index += SequenceLength;
			if (CodePoint >= 0x10000 && Written + 1 < MaxUnits)
			{
				CodePoint -= 0x10000;
				Out[Written++] = static_cast<TCHAR>(0xD800 | (CodePoint >> 10));
				Out[Written++] = static_cast<TCHAR>(0xDC00 | (CodePoint & 0x3FF));
			}
			else
			{
				Out[Written++] = static_cast<TCHAR>(CodePoint);
			}
		}
		return Written;
	}

	template <typename TargetType>
	void ConvertString(TargetType& Result, const char* Text, rapidjson::SizeType Length)
	{
		if (Length == 0 || Text[0] == 0)
		{
			return;
		}
		const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(Text);
		const int32 Count = static_cast<int32>(Length);
		uint64_t High = LoadEndingAt(Bytes + Count);
		for (int32 Index = 0; Index + 8 < Count; Index += 8)
		{
			High |= LoadAt(Bytes + Index);
		}
		if ((High & (Count >= 8 ? 0x8080808080808080ull : 0x8080808080808080ull << (64 - 8 * Count))) == 0)
		{
			ConvertAsciiString(Result, Bytes, Count);
			return;
		}
		if (Count <= ShortStringBytes)
		{
			// Decoded once into a local buffer, then copied into a string of the right size.
			TCHAR Local[ShortStringBytes + 8];
			const int32 Units = DecodeUtf8(Local, Count, ShortStringBytes + 8, Bytes, Count);
			TCHAR* Out = MakeUnits(Result, Units);
			std::memcpy(Out, Local, sizeof(TCHAR) * static_cast<SIZE_T>(Units));
			Out[Units] = 0;
			return;
		}
		// One unit per byte, except that continuation bytes (10xxxxxx) add none and a four-byte
		// lead (11110xxx, a surrogate pair) adds one more; eight bytes at a time, each byte's
		// verdict in its top bit.
		int32 Units = 0;
		int32 Scan = 0;
		for (; Scan + 8 <= Count; Scan += 8)
		{
			const uint64_t Word = LoadAt(Bytes + Scan);
			const uint64_t Continuations = Word & ~(Word << 1) & Utf8TopBits;
			const uint64_t FourByteLeads = Word & (Word << 1) & (Word << 2) & (Word << 3) & Utf8TopBits;
			Units += 8 - CountTopBits(Continuations) + CountTopBits(FourByteLeads);
		}
		for (; Scan < Count; ++Scan)
		{
			const uint8_t Byte = Bytes[Scan];
			Units += (Byte & 0xC0) != 0x80;
			Units += Byte >= 0xF0;
		}
		// The block has room for whole stores up to Units + 1 units.
		TCHAR* Out = MakeUnits(Result, Units);
		int32 Written = DecodeUtf8(Out, Units, Units + 1, Bytes, Count);
		// Only a text the reader did not produce could leave units unwritten; they read as zero.
		for (; Written <= Units; ++Written)
		{
			Out[Written] = 0;
		}
	}

	// Strings of the scratch text that hold escapes and take up to this many UTF-16 units are decoded
	// once, on the stack, straight into UTF-16.
	constexpr int32 EscapedStringUnits = 256;

	int32 HexDigitValue(uint8_t Byte)
	{
		if (static_cast<uint32_t>(Byte - '0') <= 9)
		{
			return Byte - '0';
		}
		const uint8_t Letter = Byte | 0x20;
		return static_cast<uint32_t>(Letter - 'a') <= 5 ? Letter - 'a' + 10 : -1;
	}

	// The value of the four hex digits at Digits, or -1. Stops at the first byte that is not one, so
	// it never reads past the terminator.
	int32 ReadHex4(const uint8_t* Digits)
	{
		int32 Value = 0;
		for (int32 Index = 0; Index < 4; ++Index)
		{
			const int32 Digit = HexDigitValue(Digits[Index]);
			if (Digit < 0)
			{
				return -1;
			}
			Value = Value * 16 + Digit;
		}
		return Value;
	}

	// Decodes a string of the scratch text that holds an escape, from its first byte to its closing
	// quote, into at most EscapedStringUnits UTF-16 units at Out (which has room for 16 more, for
	// whole stores), the units the reader's UTF-16 reading gives: plain bytes as their code points,
	// each escape as its unit, an escaped surrogate pair as the pair and an escaped lone low
	// surrogate as that one unit. Returns the unit count and sets Close to the closing quote; -1
	// when the string is longer or malformed (a control character, the end of the text, an unknown
	// escape, a high surrogate without its low one), for the caller to read it the library's way,
	// which reports the fault. Nothing in the text is changed. The text is checked UTF-8, so a run
	// of plain bytes holds whole sequences, and it is padded so that no load leaves it.
	int32 DecodeEscapedString(const uint8_t* Text, TCHAR* Out, const uint8_t*& Close)
	{
		const __m128i Quote = _mm_set1_epi8('"');
		const __m128i Backslash = _mm_set1_epi8('\\');
		const __m128i LastControl = _mm_set1_epi8(0x1F);
		const __m128i Zero = _mm_setzero_si128();
		int32 Written = 0;
		for (;;)
		{
			// The plain run up to the next quote, backslash or byte below 0x20: ASCII sixteen bytes
			// at a time, a run holding other bytes through the UTF-8 decoder.
			const uint8_t* Stop;
			for (;;)
			{
				const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text));
				const uint32_t Stops = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
					_mm_or_si128(_mm_cmpeq_epi8(Block, Quote), _mm_cmpeq_epi8(Block, Backslash)),
					_mm_cmpeq_epi8(_mm_max_epu8(Block, LastControl), LastControl))));
				const int32 Run = Stops != 0 ? std::countr_zero(Stops) : 16;
				const uint32_t Plain = (1u << Run) - 1;
				if (Run > EscapedStringUnits - Written)
				{
					return -1;
				}
				if ((static_cast<uint32_t>(_mm_movemask_epi8(Block)) & Plain) != 0)
				{
					Stop = Text + Run;
					if (Stops == 0)
					{
						// Where the run ends, to decode it whole.
						do
						{
							const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Stop));
							const uint32_t NextStops = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
								_mm_or_si128(_mm_cmpeq_epi8(Next, Quote), _mm_cmpeq_epi8(Next, Backslash)),
								_mm_cmpeq_epi8(_mm_max_epu8(Next, LastControl), LastControl))));
							Stop += NextStops != 0 ? std::countr_zero(NextStops) : 16;
							if (NextStops != 0)
							{
								break;
							}
						} while (Stop - Text <= EscapedStringUnits - Written);
					}
					const int32 Bytes = static_cast<int32>(Stop - Text);
					// A byte gives at most one unit, a four-byte sequence two.
					if (Bytes > EscapedStringUnits - Written)
					{
						return -1;
					}
					Written += DecodeUtf8(Out + Written, Bytes, EscapedStringUnits + 16 - Written, Text, Bytes);
					break;
				}
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Written), _mm_unpacklo_epi8(Block, Zero));
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Written + 8), _mm_unpackhi_epi8(Block, Zero));
				Written += Run;
				Text += Run;
				if (Stops != 0)
				{
					Stop = Text;
					break;
				}
			}
			if (*Stop == '"')
			{
				Close = Stop;
				return Written;
			}
			if (*Stop != '\\' || Written > EscapedStringUnits - 2)
			{
				return -1;
			}
			TCHAR Unit;
			switch (Stop[1])
			{
			case '"':
			case '\\':
			case '/':
				Unit = Stop[1];
				break;
			case 'b':
				Unit = '\b';
				break;
			case 'f':
				Unit = '\f';
				break;
			case 'n':
				Unit = '\n';
				break;
			case 'r':
				Unit = '\r';
				break;
			case 't':
				Unit = '\t';
				break;
			case 'u':
			{
				const int32 CodeUnit = ReadHex4(Stop + 2);
				if (CodeUnit < 0)
				{
					return -1;
				}
				if (CodeUnit >= 0xD800 && CodeUnit <= 0xDBFF)
				{
					const int32 Low = Stop[6] == '\\' && Stop[7] == 'u' ? ReadHex4(Stop + 8) : -1;
					if (Low < 0xDC00 || Low > 0xDFFF)
					{
						return -1;
					}
					Out[Written++] = static_cast<TCHAR>(CodeUnit);
					Out[Written++] = static_cast<TCHAR>(Low);
					Text = Stop + 12;
					continue;
				}
				Out[Written++] = static_cast<TCHAR>(CodeUnit);
				Text = Stop + 6;
				continue;
			}
			default:
				return -1;
			}
			Out[Written++] = Unit;
			Text = Stop + 2;
		}
	}

	// The same from the scratch text's characters, as each handler's escaped-string step takes it:
	// Close is set only when the string decodes.
	[[gnu::always_inline]] inline int32 DecodeEscapedString(const char* Text, TCHAR* Out, const char*& Close)
	{
		const uint8_t* End;
		const int32 Count = DecodeEscapedString(reinterpret_cast<const uint8_t*>(Text), Out, End);
		if (Count >= 0)
		{
			Close = reinterpret_cast<const char*>(End);
		}
		return Count;
	}

	// A string of the scratch text without escapes, whose bytes the caller has found to be ASCII
	// or not, into a value's string or a name.
	template <typename TargetType>
	void ConvertPlain(TargetType& Result, const char* Text, rapidjson::SizeType Length, bool bAscii)
	{
		if (bAscii && Length != 0)
		{
			ConvertAsciiString(Result, reinterpret_cast<const uint8_t*>(Text), static_cast<int32>(Length));
		}
		else
		{
			ConvertString(Result, Text, Length);
		}
	}

	// Count decoded units into a value's string or a name; by the U+0000 rule of ConvertString
	// a text that starts with a zero unit is empty. Inline in each caller, as it was when the tree
	// builder was its only one: a call here cost the escaped-string step more than the copy.
	template <typename TargetType>
	[[gnu::always_inline]] inline void CopyUnits(TargetType& Result, const TCHAR* Units, int32 Count)
	{
		if (Count != 0 && Units[0] != 0)
		{
			TCHAR* Data = MakeUnits(Result, Count);
			std::memcpy(Data, Units, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
			Data[Count] = 0;
		}
	}

}
