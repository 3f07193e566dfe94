// The scratch text the reader parses in place: UTF-8 input checked and copied, UTF-16 input written
// as UTF-8, either padded with zeros on both sides, in a block of the parsing thread's workspace.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "Json/JsonParseWorkspace.h"
#include "Json/JsonScratchStream.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace
{
	// Copies the bytes up to the first zero byte (all Count of them when there is none) to Target,
	// which has room for whole 16-byte stores up to Count rounded up, checking on the way that they
	// hold only well-formed UTF-8 sequences: no stray continuation byte, no overlong form, no
	// surrogate, nothing above U+10FFFF, no sequence cut short by the end or the zero byte. The
	// number of bytes copied, or -1 for an ill-formed sequence. One pass instead of a search for the
	// zero, a check and a copy: a pushed message's body is read once before its parse.
	ptrdiff_t CopyWellFormedUtf8(char* Target, const uint8_t* Bytes, size_t Count)
	{
		const __m128i Zero = _mm_setzero_si128();
		size_t Index = 0;
		while (Index < Count)
		{
			// Runs of ASCII without a zero byte, thirty-two and then sixteen bytes at a time; the
			// bytes stored past the run's end are written again or padded over later.
			while (Index + 32 <= Count)
			{
				const __m128i First = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + Index));
				const __m128i Second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + Index + 16));
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Target + Index), First);
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Target + Index + 16), Second);
				// A byte of 0x80 or above sets a top bit of the union; a zero byte makes the minimum zero.
				if ((_mm_movemask_epi8(_mm_or_si128(First, Second)) | _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(First, Second), Zero)))
					!= 0)
				{
					break;
				}
				Index += 32;
			}
			while (Index + 16 <= Count)
			{
				const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + Index));
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Target + Index), Block);
				const uint32_t Stops = static_cast<uint32_t>(_mm_movemask_epi8(Block) | _mm_movemask_epi8(_mm_cmpeq_epi8(Block, Zero)));
				if (Stops != 0)
				{
					Index += static_cast<size_t>(std::countr_zero(Stops));
					break;
				}
				Index += 16;
			}
			if (Index >= Count)
			{
				break;
			}
			const uint8_t Lead = Bytes[Index];
			if (Lead < 0x80)
			{
				if (Lead == 0)
				{
					break;
				}
				Target[Index++] = static_cast<char>(Lead);
				continue;
			}
			// The range of the second byte depends on the lead; every later byte is 80..BF (so a
			// zero byte inside a sequence makes it ill-formed, as the end would).
			size_t Length;
			uint8_t SecondLow = 0x80;
			uint8_t SecondHigh = 0xBF;
			if (Lead >= 0xC2 && Lead <= 0xDF)
			{
				Length = 2;
			}
			else if (Lead >= 0xE0 && Lead <= 0xEF)
			{
				Length = 3;
				SecondLow = Lead == 0xE0 ? 0xA0 : 0x80;
				SecondHigh = Lead == 0xED ? 0x9F : 0xBF;
			}
			else if (Lead >= 0xF0 && Lead <= 0xF4)
			{
				Length = 4;
				SecondLow = Lead == 0xF0 ? 0x90 : 0x80;
				SecondHigh = Lead == 0xF4 ? 0x8F : 0xBF;
			}
			else
			{
				return -1;
			}
			if (Count - Index < Length || Bytes[Index + 1] < SecondLow || Bytes[Index + 1] > SecondHigh)
			{
				return -1;
			}
			for (size_t Next = 2; Next < Length; ++Next)
			{
				if ((Bytes[Index + Next] & 0xC0) != 0x80)
				{
					return -1;
				}
			}
			std::memcpy(Target + Index, Bytes + Index, Length);
			Index += Length;
		}
		return static_cast<ptrdiff_t>(Index);
	}

	// The bytes the scratch text of Count bytes takes: zeros after it up to the end of the block
	// after its terminator's, and one more block.
	size_t PaddedScratchBytes(size_t Count)
	{
		return ((Count + TextBlockBytes) & ~(TextBlockBytes - 1)) + TextBlockBytes + StringStepPadding;
	}

	// A block of the workspace for a scratch text of at most MaxCount bytes, with a block of zeros
	// before it.
	char* ScratchBlock(FParseWorkspace& Workspace, size_t MaxCount)
	{
		char* Text = Workspace.GetText(TextBlockBytes + PaddedScratchBytes(MaxCount)) + TextBlockBytes;
		std::memset(Text - TextBlockBytes, 0, TextBlockBytes);
		return Text;
	}

	// Zeros after the Count bytes of a scratch text, up to its padded end.
	void PadScratchText(char* Text, size_t Count)
	{
		std::memset(Text + Count, 0, PaddedScratchBytes(Count) - Count);
	}

	// The UTF-8 text that the in-place reader parses, in a block of the workspace: a byte-order
	// mark skipped as the reader's UTF-8 memory stream skips it (each of EF, BB and BF only when
	// present), the text cut at its first zero byte, checked, and copied with a terminator. The copy
	// is padded with zeros on both sides: loads of 16 bytes that start inside the text, and loads of
	// 8 bytes that end inside it, stay inside the block.
	// Null when the text holds an ill-formed UTF-8 sequence, which no parse accepts.
	// OutSkipped, when given, is set to the number of the mark's bytes skipped.
	char* PrepareScratchText(FParseWorkspace& Workspace, const char* Bytes, int32 Length, size_t* OutSkipped = nullptr)
	{
		const uint8_t* Source = reinterpret_cast<const uint8_t*>(Bytes);
		size_t Count = Length > 0 ? static_cast<size_t>(Length) : 0;
		for (const uint8_t Mark : {uint8_t(0xEF), uint8_t(0xBB), uint8_t(0xBF)})
		{
			if (Count != 0 && *Source == Mark)
			{
				++Source;
				--Count;
			}
		}
		if (OutSkipped)
		{
			*OutSkipped = static_cast<size_t>(Source - reinterpret_cast<const uint8_t*>(Bytes));
		}
		char* Text = ScratchBlock(Workspace, Count);
		const ptrdiff_t Copied = CopyWellFormedUtf8(Text, Source, Count);
		if (Copied < 0)
		{
			return nullptr;
		}
		PadScratchText(Text, static_cast<size_t>(Copied));
		return Text;
	}

	// The bytes Count UTF-16 units take as UTF-8: one for an ASCII unit, two up to U+07FF, three
	// for the rest, and two for each unit of a surrogate pair. Units after a zero unit (which ends
	// the text) are counted too: the answer is room enough, and exact for a text without one.
	size_t Utf8BytesOfUnits(const TCHAR* Units, size_t Count)
	{
		size_t Bytes = 0;
		size_t Index = 0;
		const __m128i Zero = _mm_setzero_si128();
		const __m128i Above7F = _mm_set1_epi16(static_cast<short>(0xFF80));
		const __m128i Above7FF = _mm_set1_epi16(static_cast<short>(0xF800));
		const __m128i Surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
		const __m128i Ones = _mm_set1_epi16(1);
		while (Index + 8 <= Count)
		{
			// Eight units at a time, each lane of the sum counting its units' bytes beyond three:
			// a comparison that holds is -1, so a unit adds 3 - (ASCII) - (up to U+07FF) -
			// (surrogate). The lanes are summed before they could overflow.
			__m128i Lanes = Zero;
			size_t Blocks = 0;
			for (; Index + 8 <= Count && Blocks < 8192; Index += 8, ++Blocks)
			{
				const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Units + Index));
				const __m128i High = _mm_and_si128(Block, Above7FF);
				Lanes = _mm_add_epi16(Lanes, _mm_cmpeq_epi16(_mm_and_si128(Block, Above7F), Zero));
				Lanes = _mm_add_epi16(Lanes, _mm_cmpeq_epi16(High, Zero));
				Lanes = _mm_add_epi16(Lanes, _mm_cmpeq_epi16(High, Surrogate));
			}
			const __m128i Pairs = _mm_madd_epi16(Lanes, Ones);
			const __m128i Halves = _mm_add_epi32(Pairs, _mm_shuffle_epi32(Pairs, _MM_SHUFFLE(1, 0, 3, 2)));
			const int32 Sum = _mm_cvtsi128_si32(_mm_add_epi32(Halves, _mm_shuffle_epi32(Halves, _MM_SHUFFLE(2, 3, 0, 1))));
			Bytes += 3 * 8 * Blocks - static_cast<size_t>(-Sum);
		}
		for (; Index < Count; ++Index)
		{
			const uint32_t Unit = Units[Index];
			Bytes += 1 + (Unit >= 0x80) + (Unit >= 0x800) - ((Unit & 0xF800) == 0xD800);
		}
		return Bytes;
	}

	// How writing units as UTF-8 ended.
	enum class EUnitsWritten
	{
		Done,
		// The text needs more room than the limit leaves.
		NoRoom,
		// A lone surrogate, which has no UTF-8 form.
		LoneSurrogate,
	};

	// Writes the Count units at Units, up to the first zero unit, as UTF-8 from Out on, never past
	// Limit; on Done, End is past the last byte written.
	EUnitsWritten WriteUnitsAsUtf8(const TCHAR* Units, size_t Count, uint8_t* Out, const uint8_t* Limit, uint8_t*& End)
	{
		const __m128i Zero = _mm_setzero_si128();
		size_t Index = 0;
		while (Index < Count)
		{
			// Runs of ASCII, sixteen units at a time: packing with unsigned saturation keeps an
			// ASCII unit as its byte and makes any other unit a byte of 0x80 or above.
			while (Index + 16 <= Count && Out + 16 <= Limit)
			{
				const __m128i Packed = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Units + Index)),
					_mm_loadu_si128(reinterpret_cast<const __m128i*>(Units + Index + 8)));
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Packed);
				const uint32_t Stops = static_cast<uint32_t>(_mm_movemask_epi8(Packed) | _mm_movemask_epi8(_mm_cmpeq_epi8(Packed, Zero)));
				if (Stops != 0)
				{
					const size_t Run = static_cast<size_t>(std::countr_zero(Stops));
					Out += Run;
					Index += Run;
					break;
				}
				Out += 16;
				Index += 16;
			}
			if (Index >= Count)
			{
				break;
			}
			const uint32_t Unit = Units[Index];
			if (Unit == 0)
			{
				break;
			}
			// The unit's bytes: a surrogate pair's four are counted two for each unit.
			if (Out + 1 + (Unit >= 0x80) + (Unit >= 0x800) + ((Unit & 0xF800) == 0xD800) > Limit)
			{
				return EUnitsWritten::NoRoom;
			}
			if (Unit < 0x80)
			{
				*Out++ = static_cast<uint8_t>(Unit);
				++Index;
			}
			else if (Unit < 0x800)
			{
				*Out++ = static_cast<uint8_t>(0xC0 | (Unit >> 6));
				*Out++ = static_cast<uint8_t>(0x80 | (Unit & 0x3F));
				++Index;
			}
			else if (Unit < 0xD800 || Unit > 0xDFFF)
			{
				*Out++ = static_cast<uint8_t>(0xE0 | (Unit >> 12));
				*Out++ = static_cast<uint8_t>(0x80 | ((Unit >> 6) & 0x3F));
				*Out++ = static_cast<uint8_t>(0x80 | (Unit & 0x3F));
				++Index;
			}
			else
			{
				const uint32_t Low = Index + 1 < Count ? Units[Index + 1] : 0;
				if (Unit > 0xDBFF || Low < 0xDC00 || Low > 0xDFFF)
				{
					return EUnitsWritten::LoneSurrogate;
				}
				const uint32_t CodePoint = 0x10000 + ((Unit - 0xD800) << 10) + (Low - 0xDC00);
				*Out++ = static_cast<uint8_t>(0xF0 | (CodePoint >> 18));
				*Out++ = static_cast<uint8_t>(0x80 | ((CodePoint >> 12) & 0x3F));
				*Out++ = static_cast<uint8_t>(0x80 | ((CodePoint >> 6) & 0x3F));
				*Out++ = static_cast<uint8_t>(0x80 | (CodePoint & 0x3F));
				Index += 2;
			}
		}
		End = Out;
		return EUnitsWritten::Done;
	}

	// The same scratch text made of UTF-16 units, up to the first zero unit or Length units, as
	// UTF-8: the in-place reader then reads it as it reads UTF-8 text, which gives the tree the
	// UTF-16 reader gives the units (strings come back as the same units). No byte-order mark is
	// skipped here: a unit beyond ASCII in front of the root fails either way. A lone surrogate,
	// which the UTF-16 reader keeps in a string, has no UTF-8 form: for a text holding one the
	// answer is null, for the caller to read the units as they stand.
	char* PrepareScratchTextFromUnits(FParseWorkspace& Workspace, const TCHAR* Units, int32 Length)
	{
		const size_t Count = Length > 0 ? static_cast<size_t>(Length) : 0;
		// The most bytes a text may take in the block kept between parses: a text that fits
		// there is read there (a block of its own would fault its pages in on every parse).
		constexpr size_t KeptRoom = FParseWorkspace::KeptTextBytes - 4 * TextBlockBytes - StringStepPadding;
		static_assert(TextBlockBytes + ((KeptRoom + TextBlockBytes) & ~(TextBlockBytes - 1)) + TextBlockBytes + StringStepPadding
			<= FParseWorkspace::KeptTextBytes);
		uint8_t* End = nullptr;
		EUnitsWritten Written = EUnitsWritten::NoRoom;
		char* Text = nullptr;
		if (Count <= KeptRoom)
		{
			// Written there as far as it goes, without measuring it first: a text of mostly ASCII
			// fits, and only one that does not is measured and written again in a block of its
			// size. Measuring first read the whole text once more, its sums one long chain of
			// additions, for texts that nearly always fit.
			Text = ScratchBlock(Workspace, KeptRoom);
			Written = WriteUnitsAsUtf8(Units, Count, reinterpret_cast<uint8_t*>(Text), reinterpret_cast<uint8_t*>(Text) + KeptRoom, End);
		}
		if (Written == EUnitsWritten::NoRoom)
		{
			const size_t Bytes = Utf8BytesOfUnits(Units, Count);
			Text = ScratchBlock(Workspace, Bytes);
			Written = WriteUnitsAsUtf8(Units, Count, reinterpret_cast<uint8_t*>(Text), reinterpret_cast<uint8_t*>(Text) + Bytes, End);
		}
		if (Written != EUnitsWritten::Done)
		{
			return nullptr;
		}
		PadScratchText(Text, static_cast<size_t>(End - reinterpret_cast<uint8_t*>(Text)));
		return Text;
	}
}
