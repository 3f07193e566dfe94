// The library's reader as the parse runs it over the scratch text: the stream and encoding types,
// the faster forms of its whitespace and plain-run steps, its allocator and flags, and the padding
// the scratch text carries so that no 16-byte load leaves it.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "HAL/Heap.h"
#include "Json/JsonVariant.h"
#include "Json/RapidJsonInclude.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace
{
	// The UTF-8 of the scratch text that the reader parses in place (JsonScratchText.h): the
	// library's UTF-8, under a name of its own so that the reader's copy of a string's plain
	// characters can be given the run copy that follows.
	struct FScratchUtf8 : rapidjson::UTF8<char>
	{
	};

	// The scratch text as the reader's stream: the library's in-place stream, under a name of its
	// own so that the reader's whitespace step can be given the faster form below without changing
	// any other reading of that stream type.
	struct FScratchStream : rapidjson::InsituStringStream
	{
		explicit FScratchStream(char* Text)
			: rapidjson::InsituStringStream(Text)
		{
		}
	};

	// Copies the run of plain characters at the stream's read position to its write position (the
	// same place until an escape has been decoded, when the text is not moved at all) and moves
	// both past it: the run ends before the next quote, backslash or character below 0x20, which
	// the reader then takes itself (refusing the control characters, as JSON asks). The reader calls
	// this at a plain character, so every call moves on at least one byte. Sixteen bytes are
	// compared at a time; the scratch text is checked UTF-8 and padded so that no load leaves it.
	void CopyPlainRun(rapidjson::InsituStringStream& Stream)
	{
		const char* Source = Stream.src_;
		char* Target = Stream.dst_;
		const __m128i Quote = _mm_set1_epi8('"');
		const __m128i Backslash = _mm_set1_epi8('\\');
		const __m128i LastControl = _mm_set1_epi8(0x1F);
		for (;;)
		{
			const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source));
			const __m128i Special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(Block, Quote), _mm_cmpeq_epi8(Block, Backslash)),
				_mm_cmpeq_epi8(_mm_max_epu8(Block, LastControl), LastControl));
			const uint32_t Stops = static_cast<uint32_t>(_mm_movemask_epi8(Special));
			if (Stops != 0)
			{
				const size_t Run = static_cast<size_t>(std::countr_zero(Stops));
				if (Target != Source)
				{
					std::memmove(Target, Source, Run);
				}
				Stream.src_ = const_cast<char*>(Source) + Run;
				Stream.dst_ = Target + Run;
				return;
			}
			// The write position never passes the read position, and these sixteen bytes are read.
			if (Target != Source)
			{
				_mm_storeu_si128(reinterpret_cast<__m128i*>(Target), Block);
			}
			Source += 16;
			Target += 16;
		}
	}
}

RAPIDJSON_NAMESPACE_BEGIN
// The reader keeps a local copy of the stream in its steps, as for the library's in-place stream.
template <>
struct StreamTraits<FScratchStream>
{
	enum
	{
		copyOptimization = 1
	};
};

// The reader's whitespace step over the scratch text: one comparison for the common case of no
// whitespace at all.
template <>
inline void SkipWhitespace(FScratchStream& Stream)
{
	char* Text = Stream.src_;
	while (static_cast<unsigned char>(*Text) <= ' ' && (*Text == ' ' || *Text == '\n' || *Text == '\r' || *Text == '\t'))
	{
		++Text;
	}
	Stream.src_ = Text;
}

// The reader's step for a plain character of a string, over the scratch text: the whole run.
template <>
struct Transcoder<FScratchUtf8, FScratchUtf8>
{
	template <typename InputStream, typename OutputStream>
	static bool Transcode(InputStream& In, OutputStream& Out)
	{
		// An in-place parse reads and writes through one stream; the reader's branch for other
		// parses is compiled but never taken here, and copies one character as the library does.
		if constexpr (std::is_same_v<InputStream, FScratchStream> && std::is_same_v<OutputStream, FScratchStream>)
		{
			CopyPlainRun(In);
		}
		else
		{
			Out.Put(In.Take());
		}
		return true;
	}
	template <typename InputStream, typename OutputStream>
	static bool TranscodeUnsafe(InputStream& In, OutputStream& Out)
	{
		return Transcode(In, Out);
	}
	// The text was checked before the parse.
	template <typename InputStream, typename OutputStream>
	static bool Validate(InputStream& In, OutputStream& Out)
	{
		return Transcode(In, Out);
	}
};

// The reader's step for a plain unit of a string in UTF-16 text: the whole run of plain units up
// to the next quote, backslash or unit below 0x20 (the text's terminator among them) goes onto the
// reader's string stack in one copy, instead of one push per unit. Units are copied as they
// stand, surrogates included, exactly as the library's same-encoding step copies them one at a time.
template <>
struct Transcoder<UTF16<char16_t>, UTF16<char16_t>>
{
	template <typename InputStream, typename OutputStream>
	static bool Transcode(InputStream& In, OutputStream& Out)
	{
		if constexpr (std::is_same_v<InputStream, GenericStringStream<UTF16<char16_t>>>
			&& requires(OutputStream& Stream) { Stream.Push(SizeType(1)); })
		{
			const char16_t* Source = In.src_;
			const char16_t* End = Source + 1;
			while (*End >= 0x20 && *End != u'"' && *End != u'\\')
			{
				++End;
			}
			const SizeType Count = static_cast<SizeType>(End - Source);
			std::memcpy(Out.Push(Count), Source, Count * sizeof(char16_t));
			In.src_ = End;
		}
		else
		{
			Out.Put(In.Take());
		}
		return true;
	}
	template <typename InputStream, typename OutputStream>
	static bool TranscodeUnsafe(InputStream& In, OutputStream& Out)
	{
		PutUnsafe(Out, In.Take());
		return true;
	}
	template <typename InputStream, typename OutputStream>
	static bool Validate(InputStream& In, OutputStream& Out)
	{
		return UTF16<char16_t>::Validate(In, Out);
	}
};
RAPIDJSON_NAMESPACE_END

namespace
{
	using FUtf16 = rapidjson::UTF16<char16_t>;

	// Every block of the reader's scratch stack comes from the installed allocator.
	class FJsonHeapAllocator
	{
	public:
		[[maybe_unused]] static constexpr bool kNeedFree = true;

		void* Malloc(size_t Size) { return Size != 0 ? FHeap::Malloc(Size) : nullptr; }
		void* Realloc(void* Block, size_t /*OldSize*/, size_t NewSize)
		{
			if (NewSize == 0)
			{
				FHeap::Free(Block);
				return nullptr;
			}
			return FHeap::Realloc(Block, NewSize);
		}
		static void Free(void* Block) { FHeap::Free(Block); }
	};

	// Strict JSON: no comments, trailing commas, NaN or Infinity; read recursively.
	constexpr unsigned ParseFlags = rapidjson::kParseNoFlags;
	// The same rules without recursion, for texts that nest deeper than RecursiveNestingDepth.
	constexpr unsigned DeepParseFlags = ParseFlags | rapidjson::kParseIterativeFlag;
	// Both over a scratch copy of UTF-8 text that the reader may overwrite.
	constexpr unsigned InPlaceParseFlags = ParseFlags | rapidjson::kParseInsituFlag;
	constexpr unsigned DeepInPlaceParseFlags = DeepParseFlags | rapidjson::kParseInsituFlag;

	// The nesting the recursive reader is trusted with: about 130 bytes of stack per level.
	constexpr int32 RecursiveNestingDepth = 64;
	static_assert(RecursiveNestingDepth <= MaxJsonNestingDepth);

	// Strings read in place are converted 16 bytes at a time; the scratch text is padded with zeros
	// to whole blocks of this size, and one block more, so that no load leaves it.
	constexpr size_t TextBlockBytes = 16;
	// A long string is looked at four blocks a step, from at most its terminator: three blocks
	// more of zeros keep those loads inside the text's block too.
	constexpr size_t StringStepPadding = 3 * TextBlockBytes;
}
