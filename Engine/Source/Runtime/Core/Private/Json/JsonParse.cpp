// Text is read by the parser library's reader, whose events build the FJsonVariant tree in one
// pass: no document of the library is built in between. The builder refuses nesting deeper than
// MaxJsonNestingDepth, which fails the parse; the tree's own destruction recurses once per level and
// so stays within that depth.
//
// The reader first runs in its recursive form, which is the faster one (each level of nesting is a
// call, where the iterative form dispatches every token through its state table), with the builder
// refusing more than RecursiveNestingDepth levels, so the recursion's stack stays small whatever
// the text. A text that nests deeper (backend documents do not) is read again from its start by
// the iterative form, whose stack does not grow with the nesting, up to MaxJsonNestingDepth.
//
// UTF-8 text is first copied, up to its end or its first zero byte, into the block each thread
// keeps for it (a longer text into a block of its own, given back when the parse ends; the tree
// such a text makes is several times its size anyway), and the reader parses the copy in
// place: strings come out as runs of the copied bytes (escapes decoded where they stood) and go
// into their FString in one conversion at their final length, instead of passing code point by
// code point through a transcoding stream and a second copy. Reading in place does not
// transcode, so the copy checks the UTF-8 instead: a byte of 0x80 or above can only stand inside
// a string (anywhere else it is a syntax error), so a text holding an ill-formed sequence fails
// exactly as the transcoding reader would fail it.
//
// UTF-16 text is read the same way: its units are written into that block as UTF-8, which the
// in-place reader turns back into the same units, so it gives the tree the UTF-16 reader gives.
// Only a text with a lone surrogate is read as units by the library's UTF-16 reader.
#include "Json/JsonVariant.h"

#include "HAL/Heap.h"
#include "Json/JsonParseMembers.h"
#include "Json/JsonParseWithoutMember.h"
#include "Json/RapidJsonInclude.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <type_traits>
#include <utility>

// The parser's access to what a tree keeps private: the names of a parsed object point into the
// texts stored after the object in its allocation.
struct FJsonTreeBuilding
{
	static FJsonName BorrowName(const TCHAR* Units, int32 Count) { return FJsonName::Borrow(Units, Count); }
};

namespace
{
	// The UTF-8 of the scratch text that the reader parses in place (below): the library's UTF-8,
	// under a name of its own so that the reader's copy of a string's plain characters can be
	// given the run copy that follows.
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

	// A stack of values whose elements leave it by having their bytes copied into the container
	// that takes them over, as TArray relocates its elements: no move, no destruction of a
	// moved-from value. Whatever is still on it when the parse ends (a failed parse, the root's
	// moved-from value) is destroyed by Reset. It grows by TArray's rule.
	template <typename ElementType>
	class TRelocationStack
	{
	public:
		TRelocationStack() = default;
		TRelocationStack(const TRelocationStack&) = delete;
		TRelocationStack& operator=(const TRelocationStack&) = delete;
		~TRelocationStack()
		{
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Data[Index].~ElementType();
			}
			FHeap::Free(Data);
		}

		int32 Num() const { return Count; }
		ElementType* At(int32 Index) { return Data + Index; }

		// Room for one element, which the caller constructs at once.
		void* Push()
		{
			if (Count == Capacity)
			{
				Grow(Count + 1);
			}
			return Data + Count++;
		}

		// Room for Number elements at the top, for trivial elements that the caller writes and then
		// adds with Commit.
		ElementType* Room(int32 Number)
		{
			if (Count + Number > Capacity)
			{
				Grow(Count + Number);
			}
			return Data + Count;
		}
		void Commit(int32 Number) { Count += Number; }

		// Forgets the elements from Index on, trivial ones whose bytes the caller has copied.
		void PopTo(int32 Index)
		{
			NotePeak();
			Count = Index;
		}

		// Copies the bytes of the last Number elements to Target and forgets them.
		void PopBytesTo(void* Target, int32 Number)
		{
			NotePeak();
			Count -= Number;
			std::memcpy(Target, static_cast<const void*>(Data + Count), sizeof(ElementType) * static_cast<SIZE_T>(Number));
		}

		// Forgets the last Number elements, whose bytes the caller has copied elsewhere.
		void Drop(int32 Number)
		{
			NotePeak();
			Count -= Number;
		}

		// Destroys what is left and keeps the storage for the next parse. Storage above MaxKeptBytes
		// is kept after a parse that needed it (so that a run of large documents does not grow it
		// again each time) and given back after the first parse that did not.
		void Reset(SIZE_T MaxKeptBytes)
		{
			NotePeak();
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Data[Index].~ElementType();
			}
			Count = 0;
			if (sizeof(ElementType) * static_cast<SIZE_T>(Capacity) > MaxKeptBytes
				&& sizeof(ElementType) * static_cast<SIZE_T>(Peak) <= MaxKeptBytes)
			{
				FHeap::Free(Data);
				Data = nullptr;
				Capacity = 0;
			}
			Peak = 0;
		}

	private:
		ElementType* Data = nullptr;
		int32 Count = 0;
		int32 Capacity = 0;
		// The most elements held since the last Reset, noted whenever elements leave: between two
		// departures the count only grows.
		int32 Peak = 0;

		void NotePeak() { Peak = Count > Peak ? Count : Peak; }

		void Grow(int32 Needed)
		{
			while (Capacity < Needed)
			{
				Capacity = Capacity == 0 ? 4 : Capacity + 3 * Capacity / 8 + 16;
			}
			Data = static_cast<ElementType*>(FHeap::Realloc(Data, sizeof(ElementType) * static_cast<SIZE_T>(Capacity)));
		}
	};

	// A member name waiting for its object: where its text lies on the name text stack, its length
	// in units and the hash the object's map files it under.
	struct FPendingName
	{
		int32 Offset;
		int32 Length;
		uint32 Hash;
	};

	// The texts of the member names still waiting for their object, each followed by its
	// terminator, in the order read. The names of an object are the last ones on it when the object
	// ends, so they leave it together, copied in one piece into the object's allocation.
	using FNameTextStack = TRelocationStack<TCHAR>;

	// Room on top of the name text stack for a name of Length units and its terminator, which the
	// caller writes, with room past them for whole 16-byte stores.
	TCHAR* NameRoom(FNameTextStack& Texts, int32 Length)
	{
		return Texts.Room(Length + 1 + 16);
	}

	// A member name being converted: its units go on top of the name text stack, and Length notes
	// how many were written (none for an empty name).
	struct FNameTarget
	{
		FNameTextStack& Texts;
		int32 Length = 0;
	};

	uint64_t LoadAt(const uint8_t* Bytes)
	{
		uint64_t Word;
		std::memcpy(&Word, Bytes, sizeof(Word));
		return Word;
	}

	// The eight bytes before End; the scratch text has room before its first byte for them.
	uint64_t LoadEndingAt(const uint8_t* End)
	{
		return LoadAt(End - 8);
	}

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

	// The hashes of the member names read last, by their bytes in the scratch text. Backend
	// documents repeat a few names in every record, and a name's hash (of its UTF-16 units,
	// ignoring ASCII case) depends on its bytes alone, so a name seen before skips the hash.
	// Names of 1 to 16 bytes are remembered: their bytes are compared exactly, as two words.
	class FNameHashMemo
	{
	public:
		// The hash of the name's Count units at Units, made from the Length bytes at Text in the
		// scratch text.
		uint32 Hash(const char* Text, rapidjson::SizeType Length, const TCHAR* Units, int32 Count)
		{
			if (Length == 0 || Length > 16)
			{
				return HashJsonName(Units, Count);
			}
			// Words that end at the name's end, not past it: the reader has just written the
			// terminator there.
			const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(Text);
			uint64_t Head;
			uint64_t Tail = 0;
			if (Length <= 8)
			{
				Head = LoadEndingAt(Bytes + Length) >> (64 - 8 * Length);
			}
			else
			{
				Head = LoadAt(Bytes);
				Tail = LoadEndingAt(Bytes + Length);
			}
			// Two entries per set: a new name takes the first and moves the first one's name to the
			// second, so two names that meet in a set do not keep pushing each other out.
			const uint64_t Mixed = (Head ^ (Tail * 0x9E3779B97F4A7C15ull) ^ Length) * 0xC2B2AE3D27D4EB4Full;
			FEntry* Set = Entries + 2 * (Mixed >> (64 - SetBits));
			for (int32 Way = 0; Way < 2; ++Way)
			{
				if (Set[Way].Head == Head && Set[Way].Tail == Tail && Set[Way].Length == Length)
				{
					return Set[Way].NameHash;
				}
			}
			Set[1] = Set[0];
			Set[0] = FEntry{Head, Tail, Length, HashJsonName(Units, Count)};
			return Set[0].NameHash;
		}

	private:
		// 128 sets (6 KiB): room for the names of documents whose records each carry a few dozen
		// attributes of their own (a lobby's members), which a smaller memo kept swapping out.
		static constexpr int32 SetBits = 7;

		// Length 0 marks an empty entry.
		struct FEntry
		{
			uint64_t Head;
			uint64_t Tail;
			uint32_t Length;
			uint32_t NameHash;
		};

		FEntry Entries[2 << SetBits] = {};
	};

	// What one thread's parses keep from one parse to the next: the scratch text block, the
	// builder's stacks and the name-hash memo. Taking and freeing a block of a kilobyte or more
	// for every parse is what costs: the C heap answers each such request by merging all its small
	// free blocks first, and the tree's small blocks then come from its slow paths; the stacks grew
	// again through a chain of reallocations in every parse. A parse that finds the workspace taken
	// (a parse inside a parse, which nothing does today) uses a workspace of its own.
	class FParseWorkspace
	{
	public:
		// The kept block for texts read in place.
		static constexpr size_t KeptTextBytes = 128 * 1024;
		// The most each stack keeps between parses of ordinary documents (a few thousand pending
		// values and names).
		static constexpr SIZE_T KeptStackBytes = 64 * 1024;

		FParseWorkspace() = default;
		FParseWorkspace(const FParseWorkspace&) = delete;
		FParseWorkspace& operator=(const FParseWorkspace&) = delete;
		~FParseWorkspace()
		{
			FHeap::Free(Text);
			FHeap::Free(LargeText);
		}

		// A block for a text of Bytes bytes, 16-byte aligned: the kept block, made on first use,
		// or for a longer text a block for this parse only (EndParse gives it back). Kept from one
		// parse to the next, a block of a megabyte decided where the C heap put the small blocks
		// of later trees: a tree parsed after it was read several times slower, its blocks
		// scattered.
		char* GetText(size_t Bytes)
		{
			if (Bytes <= KeptTextBytes)
			{
				if (!Text)
				{
					Text = static_cast<char*>(FHeap::Malloc(KeptTextBytes, TextBlockBytes));
				}
				return Text;
			}
			FHeap::Free(LargeText);
			LargeText = static_cast<char*>(FHeap::Malloc(Bytes, TextBlockBytes));
			return LargeText;
		}

		// Empties the stacks after a parse, whether it succeeded or not, gives back the stack
		// storage only earlier parses needed and the block of a long text.
		void EndParse()
		{
			ResetStacks();
			FreeAndNull(LargeText);
		}

		// Empties the stacks, for the end of a parse or before a text is read again.
		void ResetStacks()
		{
			Values.Reset(KeptStackBytes);
			Names.Reset(KeptStackBytes);
			NameTexts.Reset(KeptStackBytes);
		}

		TRelocationStack<FJsonVariant> Values;
		TRelocationStack<FPendingName> Names;
		FNameTextStack NameTexts;
		FNameHashMemo NameHashes;
		bool bInUse = false;

	private:
		char* Text = nullptr;
		char* LargeText = nullptr;
	};

	// The calling thread's workspace, marked in use while the caller holds it; a fresh one when it
	// is already in use. The parse ends with the lease.
	class FWorkspaceLease
	{
	public:
		FWorkspaceLease()
		{
			FParseWorkspace& Kept = ThreadWorkspace();
			Workspace = Kept.bInUse ? new (OwnStorage) FParseWorkspace() : &Kept;
			Workspace->bInUse = true;
		}
		FWorkspaceLease(const FWorkspaceLease&) = delete;
		FWorkspaceLease& operator=(const FWorkspaceLease&) = delete;
		~FWorkspaceLease()
		{
			if (Workspace == reinterpret_cast<FParseWorkspace*>(OwnStorage))
			{
				Workspace->~FParseWorkspace();
			}
			else
			{
				Workspace->EndParse();
				Workspace->bInUse = false;
			}
		}

		FParseWorkspace& operator*() const { return *Workspace; }

	private:
		static FParseWorkspace& ThreadWorkspace()
		{
			// Its blocks go back to the heap when the thread ends.
			static thread_local FParseWorkspace Kept;
			return Kept;
		}

		FParseWorkspace* Workspace;
		alignas(FParseWorkspace) unsigned char OwnStorage[sizeof(FParseWorkspace)];
	};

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

	// The same scratch text made of UTF-16 units, up to the first zero unit or Length units, as
	// UTF-8: the in-place reader then reads it as it reads UTF-8 text, which gives the tree the
	// UTF-16 reader gives the units (strings come back as the same units). No byte-order mark is
	// skipped here: a unit beyond ASCII in front of the root fails either way. A lone surrogate,
	// which the UTF-16 reader keeps in a string, has no UTF-8 form: for a text holding one the
	// answer is null, for the caller to read the units as they stand.
	char* PrepareScratchTextFromUnits(FParseWorkspace& Workspace, const TCHAR* Units, int32 Length)
	{
		const size_t Count = Length > 0 ? static_cast<size_t>(Length) : 0;
		// Room for three bytes a unit, which a surrogate pair's four bytes stay within, while that
		// fits in the block kept between parses; a longer text is measured first, so that one
		// that fits in the kept block as UTF-8 is read there (a block of its own would fault its
		// pages in on every parse).
		const bool bFitsAnyway = TextBlockBytes + PaddedScratchBytes(3 * Count) <= FParseWorkspace::KeptTextBytes;
		char* const Text = ScratchBlock(Workspace, bFitsAnyway ? 3 * Count : Utf8BytesOfUnits(Units, Count));
		uint8_t* Out = reinterpret_cast<uint8_t*>(Text);
		const __m128i Zero = _mm_setzero_si128();
		size_t Index = 0;
		while (Index < Count)
		{
			// Runs of ASCII, sixteen units at a time: packing with unsigned saturation keeps an
			// ASCII unit as its byte and makes any other unit a byte of 0x80 or above. The store
			// of a whole block stays within the room for three bytes per unit.
			while (Index + 16 <= Count)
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
					return nullptr;
				}
				const uint32_t CodePoint = 0x10000 + ((Unit - 0xD800) << 10) + (Low - 0xDC00);
				*Out++ = static_cast<uint8_t>(0xF0 | (CodePoint >> 18));
				*Out++ = static_cast<uint8_t>(0x80 | ((CodePoint >> 12) & 0x3F));
				*Out++ = static_cast<uint8_t>(0x80 | ((CodePoint >> 6) & 0x3F));
				*Out++ = static_cast<uint8_t>(0x80 | (CodePoint & 0x3F));
				Index += 2;
			}
		}
		PadScratchText(Text, static_cast<size_t>(Out - reinterpret_cast<uint8_t*>(Text)));
		return Text;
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

	// The reader's events of scalar values, each one call of the handler's Scalar (Args) with the
	// value as the tree holds it: Null without arguments, a bool, a signed 64-bit integer (an
	// unsigned one only above its range) or a double.
	template <typename HandlerType>
	class TScalarEvents
	{
	public:
		bool Null() { return Self().Scalar(); }
		bool Bool(bool bValue) { return Self().Scalar(bValue); }
		bool Int(int Value) { return Self().Scalar(static_cast<int64>(Value)); }
		bool Uint(unsigned Value) { return Self().Scalar(static_cast<int64>(Value)); }
		bool Int64(int64_t Value) { return Self().Scalar(static_cast<int64>(Value)); }
		bool Uint64(uint64_t Value)
		{
			if (Value <= static_cast<uint64_t>(INT64_MAX))
			{
				return Self().Scalar(static_cast<int64>(Value));
			}
			return Self().Scalar(static_cast<uint64>(Value));
		}
		bool Double(double Value) { return Self().Scalar(Value); }
		// Only reached with the numbers-as-text flag, which the parse does not set.
		template <typename ChType>
		bool RawNumber(const ChType* /*Text*/, rapidjson::SizeType /*Length*/, bool /*bCopy*/)
		{
			return false;
		}

	private:
		HandlerType& Self() { return static_cast<HandlerType&>(*this); }
	};

	// Builds the tree from the reader's events. Finished values wait on a stack, member names (with
	// their hashes) on a second one, until their container ends; the container is then made with
	// room for exactly its count and filled in document order, so a name equal to an earlier one
	// ignoring case replaces that member, name and value, in the earlier member's slot. Numbers keep
	// the kind the reader found: an integer that fits in int64 is Int64, a larger one UInt64, the
	// rest Double. The stacks are the workspace's, which empties them when the parse ends.
	//
	// A builder made to skip (bSkipsMember), given the name of a root member to leave unbuilt, lets
	// the reader check that member's value as it checks any other (the events still come, nesting
	// still counts toward the limit) but keeps nothing of it: its strings are not converted, its
	// inner members never reach the stacks, and the member holds a stand-in of the value's kind (see
	// ParseJsonUtf8WithoutMember). Only such a builder pays for the checks, which every event makes.
	template <typename CharType, bool bSkipsMember = false>
	class TTreeBuilder : public TScalarEvents<TTreeBuilder<CharType, bSkipsMember>>
	{
		friend TScalarEvents<TTreeBuilder>;

	public:
		using Ch = CharType;
		using SizeType = rapidjson::SizeType;

		static constexpr bool SkipsMember = bSkipsMember;

		// Nesting deeper than DepthLimit levels is refused. UnbuiltName, when not null, names the
		// root members whose values are checked but not built.
		TTreeBuilder(FParseWorkspace& Workspace, int32 InDepthLimit, const TCHAR* InUnbuiltName = nullptr)
			: Values(Workspace.Values)
			, Names(Workspace.Names)
			, NameTexts(Workspace.NameTexts)
			, NameHashes(Workspace.NameHashes)
			, DepthLimit(InDepthLimit)
			, UnbuiltName(InUnbuiltName)
		{
		}

		bool String(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				return SkipString();
			}
			FJsonVariant* Value = new (Values.Push()) FJsonVariant(TOneOfIndex<3>{});
			ConvertString(*Value->template GetIf<3>(), Text, Length);
			return true;
		}
		bool Key(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				return true;
			}
			FNameTarget Name{NameTexts};
			ConvertString(Name, Text, Length);
			PushName(Name.Length, HashName(Text, Length, Name.Length));
			return true;
		}
		// String and Key for a string of the scratch text without escapes (so not starting with a
		// zero unit), whose bytes the caller has found to be ASCII or not.
		[[gnu::always_inline]] void PlainString(const char* Text, SizeType Length, bool bAscii)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				SkipString();
				return;
			}
			FJsonVariant* Value = new (Values.Push()) FJsonVariant(TOneOfIndex<3>{});
			ConvertPlain(*Value->template GetIf<3>(), Text, Length, bAscii);
		}
		[[gnu::always_inline]] void PlainKey(const char* Text, SizeType Length, bool bAscii)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				return;
			}
			FNameTarget Name{NameTexts};
			ConvertPlain(Name, Text, Length, bAscii);
			PushName(Name.Length, HashName(Text, Length, Name.Length));
		}
		// String and Key for a string of the scratch text from its first byte Text that holds an
		// escape, decoded straight into UTF-16 (see DecodeEscapedString). Sets Close to its closing
		// quote; false, with nothing built, when the caller is to read it the library's way. Out of
		// line, so that its buffer is not part of every level of the reader's recursion.
		[[gnu::noinline]] bool EscapedString(const char* Text, bool bKey, const char*& Close)
		{
			TCHAR Units[EscapedStringUnits + 16];
			const uint8_t* End;
			const int32 Count = DecodeEscapedString(reinterpret_cast<const uint8_t*>(Text), Units, End);
			if (Count < 0)
			{
				return false;
			}
			Close = reinterpret_cast<const char*>(End);
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				// Decoded only to check it, as the reader would.
				return bKey || SkipString();
			}
			if (bKey)
			{
				FNameTarget Name{NameTexts};
				CopyUnits(Name, Units, Count);
				PushName(Name.Length, HashJsonName(NameTexts.At(NameTexts.Num()), Name.Length));
			}
			else
			{
				CopyUnits(*(new (Values.Push()) FJsonVariant(TOneOfIndex<3>{}))->template GetIf<3>(), Units, Count);
			}
			return true;
		}
		bool StartObject() { return Enter(); }
		bool EndObject(SizeType MemberCount)
		{
			--Depth;
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				if (EndsSkip())
				{
					new (Values.Push()) FJsonVariant(MakeJsonObject());
				}
				return true;
			}
			const int32 Count = static_cast<int32>(MemberCount);
			FPendingName* const FirstName = Names.At(Names.Num() - Count);
			FJsonVariant* const FirstValue = Values.At(Values.Num() - Count);
			// The names' texts, the last ones on their stack, are copied in one piece after the
			// object, in its allocation.
			const int32 FirstText = Count != 0 ? FirstName->Offset : NameTexts.Num();
			const SIZE_T TextBytes = sizeof(TCHAR) * static_cast<SIZE_T>(NameTexts.Num() - FirstText);
			void* Tail = nullptr;
			TStrongPtr<FJsonObject> Object = Count != 0 ? MakeStrongWithTail<FJsonObject>(TextBytes, Tail) : MakeJsonObject();
			TCHAR* const NameBlock = static_cast<TCHAR*>(Tail);
			if (Count != 0)
			{
				std::memcpy(NameBlock, NameTexts.At(FirstText), TextBytes);
			}
			// Each member is a name in that block and the value's bytes, relocated from the stack as
			// a container relocates its elements: nothing is moved. A duplicate name replaces the
			// earlier member in its slot.
			static_assert(sizeof(FJsonObject::FPair) == sizeof(FJsonName) + sizeof(FJsonVariant));
			Object->InsertAllNew(
				Count, [FirstName](int32 Index) { return FirstName[Index].Hash; },
				[FirstName, FirstValue, NameBlock, FirstText](int32 Index, void* Address)
				{
					auto* Member = static_cast<unsigned char*>(Address);
					new (Member) FJsonName(FJsonTreeBuilding::BorrowName(NameBlock + (FirstName[Index].Offset - FirstText), FirstName[Index].Length));
					std::memcpy(Member + sizeof(FJsonName), static_cast<const void*>(FirstValue + Index), sizeof(FJsonVariant));
				});
			NameTexts.PopTo(FirstText);
			// The names' and values' bytes live in the object now.
			Names.Drop(Count);
			Values.Drop(Count);
			new (Values.Push()) FJsonVariant(std::move(Object));
			return true;
		}
		bool StartArray() { return Enter(); }
		bool EndArray(SizeType ElementCount)
		{
			--Depth;
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				if (EndsSkip())
				{
					new (Values.Push()) FJsonVariant(MakeJsonArray());
				}
				return true;
			}
			const int32 Count = static_cast<int32>(ElementCount);
			TStrongPtr<FJsonArray> Array = MakeJsonArray();
			if (Count != 0)
			{
				Array->Reserve(Count);
				Array->AddUninitialized(Count);
				Values.PopBytesTo(Array->GetData(), Count);
			}
			new (Values.Push()) FJsonVariant(std::move(Array));
			return true;
		}

		// The root value, once the reader has accepted the whole text.
		FJsonVariant& Root() { return *Values.At(0); }

		// Whether the builder stopped the reader at the depth limit.
		bool WentTooDeep() const { return Depth > DepthLimit; }

		// For a builder that skips: the reader has read a member name from its opening quote Open to
		// past its closing quote End. The reader gives no position with a value's events, so the
		// text of the last unbuilt value is found from the names around it: it starts after its
		// own name's colon and ends before the comma ahead of the next root name, or before the
		// root's closing brace (see SkippedValue).
		void NoteName(const char* Open, const char* End)
		{
			if (Depth != 1)
			{
				return;
			}
			if (bSkippedEndPending)
			{
				SkippedEnd = BackOverWhitespace(BackOverWhitespace(Open) - 1);
				bSkippedEndPending = false;
			}
			if (SkipDepth == 2)
			{
				SkippedAfterName = End;
				bSkippedEndPending = true;
			}
		}

		// Once the reader has accepted the whole text, which lies from Text to its terminator at
		// TextEnd: the offset and length of the last unbuilt value's text; false when the root
		// held no member of that name. Only whitespace and separators are looked at, outside
		// every string (in-place reading rewrote only strings).
		bool SkippedValue(const char* Text, const char* TextEnd, int64& OutOffset, int64& OutLength) const
		{
			if (!SkippedAfterName)
			{
				return false;
			}
			const char* Start = SkippedAfterName;
			while (IsJsonWhitespace(*Start))
			{
				++Start;
			}
			++Start; // The colon.
			while (IsJsonWhitespace(*Start))
			{
				++Start;
			}
			// Before the comma ahead of the next name, or before the root's closing brace.
			const char* const End = bSkippedEndPending ? BackOverWhitespace(BackOverWhitespace(TextEnd) - 1) : SkippedEnd;
			OutOffset = Start - Text;
			OutLength = End - Start;
			return true;
		}

	private:
		bool Enter() { return ++Depth <= DepthLimit; }

		// A scalar value built in its place on the stack from Args.
		template <typename... ArgTypes>
		bool Scalar(ArgTypes&&... Args)
		{
			if (bSkipsMember && SkipDepth != 0 && !EndsSkip()) [[unlikely]]
			{
				return true;
			}
			new (Values.Push()) FJsonVariant(std::forward<ArgTypes>(Args)...);
			return true;
		}

		// The hash of the name of Count units just written on top of the name text stack. A name
		// read in place is hashed through the memo; a UTF-16 one directly.
		uint32 HashName(const char* Text, SizeType Length, int32 Count)
		{
			return NameHashes.Hash(Text, Length, NameTexts.At(NameTexts.Num()), Count);
		}
		uint32 HashName(const char16_t* /*Text*/, SizeType /*Length*/, int32 Count)
		{
			return HashJsonName(NameTexts.At(NameTexts.Num()), Count);
		}

		// The name of Length units just written on top of the name text stack (none written for an
		// empty one) joins the names waiting for their object.
		void PushName(int32 Length, uint32 Hash)
		{
			if (Length == 0)
			{
				*NameRoom(NameTexts, 0) = 0;
			}
			if (bSkipsMember && UnbuiltName && Depth == 1 && FStringView(NameTexts.At(NameTexts.Num()), Length).Equals(FStringView(UnbuiltName))) [[unlikely]]
			{
				// The member's value, one level below the root's members, is the one to skip.
				SkipDepth = 2;
			}
			new (Names.Push()) FPendingName{NameTexts.Num(), Length, Hash};
			NameTexts.Commit(Length + 1);
		}

		// While a member's value is skipped: whether the event at hand ends that value (a scalar
		// at the member's own level, or the close of the container that is its value), which ends
		// the skip; the caller then pushes the member's stand-in. Events inside the value answer false.
		bool EndsSkip()
		{
			if (Depth + 1 != SkipDepth)
			{
				return false;
			}
			SkipDepth = 0;
			return true;
		}
		// A string event while skipping: the member's own string value stands as an empty string.
		bool SkipString()
		{
			if (EndsSkip())
			{
				new (Values.Push()) FJsonVariant(TOneOfIndex<3>{});
			}
			return true;
		}

		static bool IsJsonWhitespace(char Byte) { return Byte == ' ' || Byte == '\n' || Byte == '\r' || Byte == '\t'; }
		// Where the whitespace that ends just before At starts.
		static const char* BackOverWhitespace(const char* At)
		{
			while (IsJsonWhitespace(At[-1]))
			{
				--At;
			}
			return At;
		}

		TRelocationStack<FJsonVariant>& Values;
		TRelocationStack<FPendingName>& Names;
		FNameTextStack& NameTexts;
		FNameHashMemo& NameHashes;
		int32 Depth = 0;
		const int32 DepthLimit;
		const TCHAR* const UnbuiltName;
		// The last unbuilt value: past its name's closing quote, and past its own last byte once
		// the next root name has been read (until then the end is pending).
		const char* SkippedAfterName = nullptr;
		const char* SkippedEnd = nullptr;
		bool bSkippedEndPending = false;
		// The depth of the value being skipped (one more than the depth of the object holding
		// its member), 0 when nothing is.
		int32 SkipDepth = 0;
	};

	// Where the text of the last unbuilt member value lies in the scratch text.
	struct FSkippedText
	{
		bool bFound = false;
		int64 Offset = 0;
		int64 Length = 0;
	};

	enum class EParseOutcome
	{
		Accepted,
		Refused,
		// The text nests deeper than the depth limit the parse was given.
		TooDeep,
	};

	// Takes the values of a few named members of the root object from the reader's events, and
	// builds nothing else (see ParseJsonTextMembers). The reader checks every value as it checks
	// it for a tree, and nesting counts toward DepthLimit as the tree builder counts it, so the
	// same texts are refused. A root member's name is matched as it is read, ignoring ASCII case;
	// a later member of a wanted name overwrites the earlier one's value, as the tree's member
	// replaces the earlier one. Strings of members nobody wants are never converted.
	template <typename CharType>
	class TRootMemberReader : public TScalarEvents<TRootMemberReader<CharType>>
	{
		friend TScalarEvents<TRootMemberReader>;

	public:
		using Ch = CharType;
		using SizeType = rapidjson::SizeType;

		static constexpr bool SkipsMember = false;

		TRootMemberReader(int32 InDepthLimit, TArrayView<const FJsonMemberKey> InNames, TArrayView<FJsonVariant> InValues)
			: Names(InNames)
			, Values(InValues)
			, DepthLimit(InDepthLimit)
		{
		}

		bool String(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (FString* Target = StringTarget())
			{
				ConvertString(*Target, Text, Length);
			}
			return true;
		}
		bool Key(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (Depth == 1)
			{
				FString Name;
				ConvertString(Name, Text, Length);
				Wanted = Find(FStringView(Name));
			}
			return true;
		}
		// String and Key for a string of the scratch text without escapes (see TTreeBuilder).
		[[gnu::always_inline]] void PlainString(const char* Text, SizeType Length, bool bAscii)
		{
			if (FString* Target = StringTarget())
			{
				ConvertPlain(*Target, Text, Length, bAscii);
			}
		}
		[[gnu::always_inline]] void PlainKey(const char* Text, SizeType Length, bool bAscii)
		{
			if (Depth != 1)
			{
				return;
			}
			if (bAscii)
			{
				Wanted = FindAscii(Text, static_cast<int32>(Length));
				return;
			}
			FString Name;
			ConvertPlain(Name, Text, Length, false);
			Wanted = Find(FStringView(Name));
		}
		// String and Key for a string of the scratch text that holds an escape (see TTreeBuilder).
		[[gnu::noinline]] bool EscapedString(const char* Text, bool bKey, const char*& Close)
		{
			TCHAR Units[EscapedStringUnits + 16];
			const uint8_t* End;
			const int32 Count = DecodeEscapedString(reinterpret_cast<const uint8_t*>(Text), Units, End);
			if (Count < 0)
			{
				return false;
			}
			Close = reinterpret_cast<const char*>(End);
			if (bKey)
			{
				if (Depth == 1)
				{
					// A name that starts with a zero unit is the empty name.
					Wanted = Find(FStringView(Units, Count != 0 && Units[0] != 0 ? Count : 0));
				}
			}
			else if (FString* Target = StringTarget())
			{
				CopyUnits(*Target, Units, Count);
			}
			return true;
		}
		bool StartObject()
		{
			bRootIsObject = bRootIsObject || Depth == 0;
			return ++Depth <= DepthLimit;
		}
		bool EndObject(SizeType /*MemberCount*/)
		{
			--Depth;
			if (FJsonVariant* Target = ValueTarget())
			{
				Fill(*Target, MakeJsonObject());
			}
			return true;
		}
		bool StartArray() { return ++Depth <= DepthLimit; }
		bool EndArray(SizeType /*ElementCount*/)
		{
			--Depth;
			if (FJsonVariant* Target = ValueTarget())
			{
				Fill(*Target, MakeJsonArray());
			}
			return true;
		}

		bool WentTooDeep() const { return Depth > DepthLimit; }
		bool RootIsObject() const { return bRootIsObject; }
		// The string step's hook for a builder that skips a member; never called here (SkipsMember).
		void NoteName(const char* /*Open*/, const char* /*End*/) {}

	private:
		// The value slot of the root member whose value has just been read, when it is wanted.
		FJsonVariant* ValueTarget() { return Depth == 1 && Wanted >= 0 ? &Values[Wanted] : nullptr; }
		// The slot given a new value made of Args. A slot is mostly still Null, which holds nothing to
		// release: the value is then made in its place, without the assignment's call through the
		// per-kind tables (a repeated member's slot is assigned).
		template <typename... ArgTypes>
		static void Fill(FJsonVariant& Target, ArgTypes&&... Args)
		{
			if (Target.GetKind() == EJsonVariantKind::Null)
			{
				new (&Target) FJsonVariant(std::forward<ArgTypes>(Args)...);
			}
			else
			{
				Target = FJsonVariant(std::forward<ArgTypes>(Args)...);
			}
		}
		// The same slot made an empty String for the caller to fill.
		FString* StringTarget()
		{
			FJsonVariant* Target = ValueTarget();
			if (!Target)
			{
				return nullptr;
			}
			Fill(*Target, TOneOfIndex<3>{});
			return Target->template GetIf<3>();
		}
		template <typename... ArgTypes>
		bool Scalar(ArgTypes&&... Args)
		{
			if (FJsonVariant* Target = ValueTarget())
			{
				Fill(*Target, std::forward<ArgTypes>(Args)...);
			}
			return true;
		}

		// The index of the wanted name equal to Name ignoring ASCII case, or -1.
		int32 Find(FStringView Name) const
		{
			for (int32 Index = 0; Index < Names.Num(); ++Index)
			{
				if (Names[Index].GetView().Equals(Name))
				{
					return Index;
				}
			}
			return -1;
		}
		// The same for a name of Count ASCII bytes, compared with the wanted names' units without
		// converting it.
		int32 FindAscii(const char* Text, int32 Count) const
		{
			const auto Fold = [](uint32_t Unit) { return Unit - 'a' < 26u ? Unit - ('a' - 'A') : Unit; };
			for (int32 Index = 0; Index < Names.Num(); ++Index)
			{
				const FStringView Name = Names[Index].GetView();
				if (Name.Len() != Count)
				{
					continue;
				}
				int32 Unit = 0;
				while (Unit < Count && Fold(static_cast<unsigned char>(Text[Unit])) == Fold(Name.GetData()[Unit]))
				{
					++Unit;
				}
				if (Unit == Count)
				{
					return Index;
				}
			}
			return -1;
		}

		const TArrayView<const FJsonMemberKey> Names;
		const TArrayView<FJsonVariant> Values;
		const int32 DepthLimit;
		int32 Depth = 0;
		// The index of the name of the root member being read, -1 when it is not wanted.
		int32 Wanted = -1;
		bool bRootIsObject = false;
	};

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
#undef QNV_JSON_SCRATCH_STEPS
RAPIDJSON_NAMESPACE_END

namespace
{

	// Reads the stream into Out (assigned only when the text is accepted), refusing nesting deeper
	// than DepthLimit.
	template <unsigned Flags, typename SourceEncoding, typename TargetEncoding, bool bSkipsMember = false, typename StreamType>
	EParseOutcome ParseStream(FParseWorkspace& Workspace, StreamType& Stream, int32 DepthLimit, FJsonVariant& Out,
		const TCHAR* UnbuiltName = nullptr, FSkippedText* OutSkipped = nullptr)
	{
		FJsonHeapAllocator Heap;
		rapidjson::GenericReader<SourceEncoding, TargetEncoding, FJsonHeapAllocator> Reader(&Heap);
		TTreeBuilder<typename TargetEncoding::Ch, bSkipsMember> Builder(Workspace, DepthLimit, UnbuiltName);
		if (Reader.template Parse<Flags>(Stream, Builder).IsError())
		{
			return Builder.WentTooDeep() ? EParseOutcome::TooDeep : EParseOutcome::Refused;
		}
		if constexpr (bSkipsMember)
		{
			// The accepted reading stops at the text's terminator.
			OutSkipped->bFound = Builder.SkippedValue(Stream.head_, Stream.src_, OutSkipped->Offset, OutSkipped->Length);
		}
		Out = std::move(Builder.Root());
		return EParseOutcome::Accepted;
	}
}

namespace
{
	// Reads Text, the scratch text Prepare () made in the workspace, into Out. A text that nests
	// deeper than the recursive reading allows is made again by Prepare for the iterative reading:
	// the first one has written over it.
	template <bool bSkipsMember = false, typename PrepareType>
	bool ParseScratchText(FParseWorkspace& Workspace, char* Text, PrepareType&& Prepare, FJsonVariant& Out,
		const TCHAR* UnbuiltName = nullptr, FSkippedText* OutSkipped = nullptr)
	{
		FScratchStream Stream(Text);
		const EParseOutcome Outcome =
			ParseStream<InPlaceParseFlags, FScratchUtf8, FScratchUtf8, bSkipsMember>(Workspace, Stream, RecursiveNestingDepth, Out, UnbuiltName, OutSkipped);
		if (Outcome != EParseOutcome::TooDeep)
		{
			return Outcome == EParseOutcome::Accepted;
		}
		Workspace.ResetStacks();
		FScratchStream Again(Prepare());
		return ParseStream<DeepInPlaceParseFlags, FScratchUtf8, FScratchUtf8, bSkipsMember>(Workspace, Again, MaxJsonNestingDepth, Out, UnbuiltName, OutSkipped)
			== EParseOutcome::Accepted;
	}
}

namespace
{
	// Reads the root object's members named by Names from the stream into Values (see
	// ParseJsonTextMembers).
	template <unsigned Flags, typename EncodingType, typename StreamType>
	EParseOutcome ReadRootMembers(StreamType& Stream, int32 DepthLimit, TArrayView<const FJsonMemberKey> Names, TArrayView<FJsonVariant> Values)
	{
		// Mostly Null already (a caller's fresh values): only the others are assigned.
		for (int32 Index = 0; Index < Values.Num(); ++Index)
		{
			if (Values[Index].GetKind() != EJsonVariantKind::Null)
			{
				Values[Index] = FJsonVariant();
			}
		}
		FJsonHeapAllocator Heap;
		rapidjson::GenericReader<EncodingType, EncodingType, FJsonHeapAllocator> Reader(&Heap);
		TRootMemberReader<typename EncodingType::Ch> Handler(DepthLimit, Names, Values);
		if (Reader.template Parse<Flags>(Stream, Handler).IsError())
		{
			return Handler.WentTooDeep() ? EParseOutcome::TooDeep : EParseOutcome::Refused;
		}
		return Handler.RootIsObject() ? EParseOutcome::Accepted : EParseOutcome::Refused;
	}

	// Reads UTF-16 text with Read, a reading of a stream to a depth limit: as UTF-8 in place, the
	// faster reading, unless the text holds a lone surrogate, when its units are read as they
	// stand. Either is first read recursively and, should the text nest deeper than that allows,
	// read again iteratively (see ParseScratchText).
	template <typename ReadType>
	bool ReadUnits(FParseWorkspace& Workspace, const FString& Text, ReadType&& Read)
	{
		const auto Prepare = [&Workspace, &Text] { return PrepareScratchTextFromUnits(Workspace, *Text, Text.Len()); };
		if (char* Scratch = Prepare())
		{
			FScratchStream Stream(Scratch);
			const EParseOutcome Outcome = Read.template operator()<InPlaceParseFlags, FScratchUtf8>(Stream, RecursiveNestingDepth);
			if (Outcome != EParseOutcome::TooDeep)
			{
				return Outcome == EParseOutcome::Accepted;
			}
			Workspace.ResetStacks();
			FScratchStream Again(Prepare());
			return Read.template operator()<DeepInPlaceParseFlags, FScratchUtf8>(Again, MaxJsonNestingDepth) == EParseOutcome::Accepted;
		}
		rapidjson::GenericStringStream<FUtf16> Stream(*Text);
		const EParseOutcome Outcome = Read.template operator()<ParseFlags, FUtf16>(Stream, RecursiveNestingDepth);
		if (Outcome != EParseOutcome::TooDeep)
		{
			return Outcome == EParseOutcome::Accepted;
		}
		Workspace.ResetStacks();
		rapidjson::GenericStringStream<FUtf16> Again(*Text);
		return Read.template operator()<DeepParseFlags, FUtf16>(Again, MaxJsonNestingDepth) == EParseOutcome::Accepted;
	}
}

bool ParseJsonText(const FString& Text, FJsonVariant& Out)
{
	FWorkspaceLease Workspace;
	return ReadUnits(*Workspace, Text, [&Workspace, &Out]<unsigned Flags, typename EncodingType>(auto& Stream, int32 DepthLimit) {
		return ParseStream<Flags, EncodingType, EncodingType>(*Workspace, Stream, DepthLimit, Out);
	});
}

bool ParseJsonTextMembers(const FString& Text, TArrayView<const FJsonMemberKey> Names, TArrayView<FJsonVariant> OutValues)
{
	FWorkspaceLease Workspace;
	return ReadUnits(*Workspace, Text, [Names, OutValues]<unsigned Flags, typename EncodingType>(auto& Stream, int32 DepthLimit) {
		return ReadRootMembers<Flags, EncodingType>(Stream, DepthLimit, Names, OutValues);
	});
}

bool ParseJsonUtf8(const char* Bytes, int32 Length, FJsonVariant& Out)
{
	FWorkspaceLease Workspace;
	const auto Prepare = [&Workspace, Bytes, Length] { return PrepareScratchText(*Workspace, Bytes, Length); };
	char* Text = Prepare();
	return Text && ParseScratchText(*Workspace, Text, Prepare, Out);
}

bool ParseJsonUtf8WithoutMember(const char* Bytes, int32 Length, const TCHAR* MemberName, FJsonVariant& Out, TArrayView<const char>& OutMemberText)
{
	FWorkspaceLease Workspace;
	size_t Skipped = 0;
	const auto Prepare = [&Workspace, Bytes, Length, &Skipped] { return PrepareScratchText(*Workspace, Bytes, Length, &Skipped); };
	char* Text = Prepare();
	FSkippedText Member;
	if (!Text || !ParseScratchText<true>(*Workspace, Text, Prepare, Out, MemberName, &Member))
	{
		return false;
	}
	// The scratch text is the input from past the byte-order mark's bytes on.
	OutMemberText = Member.bFound ? TArrayView<const char>(Bytes + Skipped + Member.Offset, static_cast<int32>(Member.Length)) : TArrayView<const char>();
	return true;
}
