// The reader's string and number steps over the scratch text, given to each handler that reads it in
// place: a string found sixteen bytes at a time and handed over where it stands, and the common
// numbers read without the library's general number step.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "Json/JsonEventForwarder.h"
#include "Json/JsonRootMemberReader.h"
#include "Json/JsonScratchStream.h"
#include "Json/JsonTreeBuilder.h"

#include <bit>
#include <cstdint>
#include <emmintrin.h>

namespace
{
	// The reader's step for a string of the scratch text, from its opening quote: the common string
	// (no escape) is found sixteen bytes at a time, noting on the way whether it holds a byte of
	// 0x80 or above, and goes to the builder where it stands, so its bytes are neither copied nor
	// looked at again before their conversion. At an escape, or a byte that ends the string
	// wrongly (below 0x20, the end of the text), ReadRest (Stream) reads on from there as the
	// reader does and answers whether the string was well formed; the text before that point stays
	// where it is. The scratch text is padded so that no load leaves it. False when the string
	// is malformed.
	template <typename BuilderType, typename ReadRestType>
	[[gnu::always_inline]] inline bool ReadScratchString(FScratchStream& Stream, BuilderType& Builder, bool bKey, ReadRestType&& ReadRest)
	{
		char* const Start = Stream.src_ + 1;
		const char* Scan = Start;
		const __m128i Quote = _mm_set1_epi8('"');
		const __m128i Backslash = _mm_set1_epi8('\\');
		const __m128i LastControl = _mm_set1_epi8(0x1F);
		const auto Specials = [&](__m128i Bytes) {
			return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(Bytes, Quote), _mm_cmpeq_epi8(Bytes, Backslash)),
				_mm_cmpeq_epi8(_mm_max_epu8(Bytes, LastControl), LastControl));
		};
		const auto Load = [](const char* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); };
		__m128i High = _mm_setzero_si128();
		__m128i Block = Load(Scan);
		uint32_t Stops = static_cast<uint32_t>(_mm_movemask_epi8(Specials(Block)));
		if (Stops == 0)
		{
			// A string longer than one block (a pushed message's payload text, say) is looked at
			// 64 bytes a step, with one branch, up to the step that holds its end; the loop below
			// finds the end itself. Every step starts at or before the terminator, inside the
			// padding made for these loads.
			High = Block;
			Scan += 16;
			for (;;)
			{
				const __m128i First = Load(Scan);
				const __m128i Second = Load(Scan + 16);
				const __m128i Third = Load(Scan + 32);
				const __m128i Fourth = Load(Scan + 48);
				if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(Specials(First), Specials(Second)), _mm_or_si128(Specials(Third), Specials(Fourth))))
					!= 0)
				{
					break;
				}
				High = _mm_or_si128(High, _mm_or_si128(_mm_or_si128(First, Second), _mm_or_si128(Third, Fourth)));
				Scan += 64;
			}
			for (;;)
			{
				Block = Load(Scan);
				Stops = static_cast<uint32_t>(_mm_movemask_epi8(Specials(Block)));
				if (Stops != 0)
				{
					break;
				}
				High = _mm_or_si128(High, Block);
				Scan += 16;
			}
		}
		const uint32_t Offset = static_cast<uint32_t>(std::countr_zero(Stops));
		char* const Stop = const_cast<char*>(Scan) + Offset;
		if (*Stop != '"') [[unlikely]]
		{
			const char* Close;
			if (*Stop == '\\' && Builder.EscapedString(Start, bKey, Close))
			{
				Stream.src_ = const_cast<char*>(Close) + 1;
				return true;
			}
			Stream.src_ = Stop;
			Stream.dst_ = Stop;
			if (!ReadRest(Stream))
			{
				return false;
			}
			// The string, decoded where it stood, ends before the terminator the reader wrote.
			const auto Length = static_cast<rapidjson::SizeType>(Stream.dst_ - Start - 1);
			return bKey ? Builder.Key(Start, Length, false) : Builder.String(Start, Length, false);
		}
		Stream.src_ = Stop + 1;
		const bool bAscii = (static_cast<uint32_t>(_mm_movemask_epi8(High)) | (static_cast<uint32_t>(_mm_movemask_epi8(Block)) & ((1u << Offset) - 1))) == 0;
		const auto Length = static_cast<rapidjson::SizeType>(Stop - Start);
		if (bKey)
		{
			Builder.PlainKey(Start, Length, bAscii);
		}
		else
		{
			Builder.PlainString(Start, Length, bAscii);
		}
		return true;
	}

	bool IsDigit(char Byte)
	{
		return static_cast<unsigned char>(Byte - '0') <= 9;
	}

	// The reader's step for a number of the scratch text in its common forms: an integer of at most
	// 18 digits, with or without a fraction, and no exponent. It gives the event the reader gives,
	// computed as the reader computes it: the integer's kind, or the double made of the same
	// significand and power of ten, as long as the significand stays below 2^53 as each fraction
	// digit joins it. Every other number, and every malformed one, is left unread to the reader's
	// own step (false).
	template <typename BuilderType>
	[[gnu::always_inline]] inline bool ReadPlainNumber(FScratchStream& Stream, BuilderType& Builder)
	{
		constexpr uint64_t MaxExactSignificand = (uint64_t(1) << 53) - 1;
		constexpr int32 MaxIntegerDigits = 18;
		const char* Text = Stream.src_;
		const bool bMinus = *Text == '-';
		Text += bMinus;
		uint64_t Significand = 0;
		if (*Text == '0')
		{
			++Text;
		}
		else if (IsDigit(*Text))
		{
			int32 Digits = 0;
			do
			{
				if (++Digits > MaxIntegerDigits)
				{
					return false;
				}
				Significand = Significand * 10 + static_cast<uint64_t>(*Text++ - '0');
			} while (IsDigit(*Text));
		}
		else
		{
			return false;
		}
		if (*Text == '.')
		{
			++Text;
			if (!IsDigit(*Text))
			{
				return false;
			}
			int32 FractionDigits = 0;
			do
			{
				if (Significand > MaxExactSignificand)
				{
					return false;
				}
				Significand = Significand * 10 + static_cast<uint64_t>(*Text++ - '0');
				++FractionDigits;
			} while (IsDigit(*Text));
			if (*Text == 'e' || *Text == 'E')
			{
				return false;
			}
			const double Value = rapidjson::internal::StrtodNormalPrecision(static_cast<double>(Significand), -FractionDigits);
			Builder.Double(bMinus ? -Value : Value);
		}
		else
		{
			if (*Text == 'e' || *Text == 'E')
			{
				return false;
			}
			if (bMinus)
			{
				Builder.Int64(-static_cast<int64_t>(Significand));
			}
			else
			{
				Builder.Uint64(Significand);
			}
		}
		Stream.src_ = const_cast<char*>(Text);
		return true;
	}

	// The builder's number events under a handler of their own, through which the reader's own
	// number step runs for the numbers ReadPlainNumber leaves to it.
	template <typename BuilderType>
	struct TNumberEvents
	{
		BuilderType& Builder;

		bool Int(int Value) { return Builder.Int(Value); }
		bool Uint(unsigned Value) { return Builder.Uint(Value); }
		bool Int64(int64_t Value) { return Builder.Int64(Value); }
		bool Uint64(uint64_t Value) { return Builder.Uint64(Value); }
		bool Double(double Value) { return Builder.Double(Value); }
		bool RawNumber(const char* Text, rapidjson::SizeType Length, bool bCopy) { return Builder.RawNumber(Text, Length, bCopy); }
	};

	// The builders of the scratch text, whose string and number steps are given below.
	using FScratchTreeBuilder = TTreeBuilder<char>;
	using FSkippingTreeBuilder = TTreeBuilder<char, true>;
	using FScratchMemberReader = TRootMemberReader<char>;
}

RAPIDJSON_NAMESPACE_BEGIN
// The string and number steps of both in-place readings of the scratch text (see
// ReadScratchString and ReadPlainNumber).
#define QNV_JSON_SCRATCH_STEPS(Flags, Builder)                                                                                                     \
	template <>                                                                                                                                    \
	template <>                                                                                                                                    \
	[[gnu::always_inline]] inline void GenericReader<FScratchUtf8, FScratchUtf8, FJsonHeapAllocator>::ParseString<Flags, FScratchStream, Builder>( \
		FScratchStream & is, Builder & handler, bool isKey)                                                                                        \
	{                                                                                                                                              \
		const char* const Open = is.src_;                                                                                                          \
		const bool bRead = ReadScratchString(is, handler, isKey,                                                                                   \
			[this](FScratchStream& Stream) __attribute__((noinline))                                                                               \
			{                                                                                                                                      \
				ParseStringToStream<Flags, FScratchUtf8, FScratchUtf8>(Stream, Stream);                                                            \
				return !HasParseError();                                                                                                           \
			});                                                                                                                                    \
		if (!bRead && !HasParseError())                                                                                                            \
		{                                                                                                                                          \
			SetParseError(kParseErrorTermination, is.Tell());                                                                                      \
		}                                                                                                                                          \
		if constexpr (Builder::SkipsMember)                                                                                                        \
		{                                                                                                                                          \
			if (bRead && isKey)                                                                                                                    \
			{                                                                                                                                      \
				handler.NoteName(Open, is.src_);                                                                                                   \
			}                                                                                                                                      \
		}                                                                                                                                          \
	}                                                                                                                                              \
	template <>                                                                                                                                    \
	template <>                                                                                                                                    \
	[[gnu::always_inline]] inline void GenericReader<FScratchUtf8, FScratchUtf8, FJsonHeapAllocator>::ParseNumber<Flags, FScratchStream, Builder>( \
		FScratchStream & is, Builder & handler)                                                                                                    \
	{                                                                                                                                              \
		if (!ReadPlainNumber(is, handler))                                                                                                         \
		{                                                                                                                                          \
			TNumberEvents<Builder> Events{handler};                                                                                                \
			ParseNumber<Flags>(is, Events);                                                                                                        \
		}                                                                                                                                          \
	}
QNV_JSON_SCRATCH_STEPS(InPlaceParseFlags, FScratchTreeBuilder)
QNV_JSON_SCRATCH_STEPS(DeepInPlaceParseFlags, FScratchTreeBuilder)
QNV_JSON_SCRATCH_STEPS(InPlaceParseFlags, FSkippingTreeBuilder)
QNV_JSON_SCRATCH_STEPS(DeepInPlaceParseFlags, FSkippingTreeBuilder)
QNV_JSON_SCRATCH_STEPS(InPlaceParseFlags, FScratchMemberReader)
QNV_JSON_SCRATCH_STEPS(DeepInPlaceParseFlags, FScratchMemberReader)
QNV_JSON_SCRATCH_STEPS(InPlaceParseFlags, FJsonEventForwarder)
QNV_JSON_SCRATCH_STEPS(DeepInPlaceParseFlags, FJsonEventForwarder)
#undef QNV_JSON_SCRATCH_STEPS
RAPIDJSON_NAMESPACE_END
