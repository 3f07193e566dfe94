// A growable array of bits that keeps its first InlineBitCount bits inside the object and takes a
// heap block from FHeap only beyond that, plus FSetBitCursor, which walks the set bits in ascending
// order. The slot arrays under the hashed containers record which slots hold an element here.
// A vector owns its words; the bits of the last used word at positions Num() and above are always
// zero. Used by one thread at a time; indexes are the caller's to keep in range unless a function
// says otherwise.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

template <int32 InlineBitCount>
class TInlineBitVector
{
	static_assert(InlineBitCount > 0 && InlineBitCount % 32 == 0, "inline room is whole 32-bit words");

public:
	static constexpr int32 InlineWordCount = InlineBitCount / 32;

	TInlineBitVector() = default;

	TInlineBitVector(const TInlineBitVector& Other) { *this = Other; }

	TInlineBitVector(TInlineBitVector&& Other) noexcept { *this = std::move(Other); }

	~TInlineBitVector()
	{
		if (HeapWords)
		{
			FHeap::Free(HeapWords);
		}
	}

	// Keeps a heap block that already has exactly the room for the source's bits (see Clear).
	TInlineBitVector& operator=(const TInlineBitVector& Other)
	{
		if (this != &Other)
		{
			Clear(Other.BitCount);
			BitCount = Other.BitCount;
			if (BitCount > 0)
			{
				std::memcpy(GetWords(), Other.GetWords(), sizeof(uint32) * static_cast<SIZE_T>(WordsFor(BitCount)));
			}
		}
		return *this;
	}

	// Takes the source's storage; the source is left without any (BitCapacity 0) and takes the
	// inline room again on its next growth.
	TInlineBitVector& operator=(TInlineBitVector&& Other) noexcept
	{
		if (this != &Other)
		{
			if (!Other.HeapWords)
			{
				std::memcpy(InlineWords, Other.InlineWords, sizeof(InlineWords));
			}
			if (HeapWords)
			{
				FHeap::Free(HeapWords);
			}
			HeapWords = Other.HeapWords;
			BitCount = Other.BitCount;
			BitCapacity = Other.BitCapacity;
			Other.HeapWords = nullptr;
			Other.BitCount = 0;
			Other.BitCapacity = 0;
		}
		return *this;
	}

	int32 Num() const { return BitCount; }
	int32 Max() const { return BitCapacity; }

	uint32* GetWords() { return HeapWords ? HeapWords : InlineWords; }
	const uint32* GetWords() const { return HeapWords ? HeapWords : InlineWords; }

	// Appends Count bits (nothing when Count <= 0) and returns the old count. The new bits hold no
	// defined value: callers set them.
	int32 AddBits(int32 Count)
	{
		const int32 OldCount = BitCount;
		if (Count <= 0)
		{
			return OldCount;
		}
		const int32 NewCount = OldCount + Count;
		const int32 OldLastWord = OldCount == 0 ? -1 : (OldCount - 1) / 32;
		if ((NewCount - 1) / 32 == OldLastWord)
		{
			BitCount = NewCount;
			return OldCount;
		}
		Reserve(NewCount);
		BitCount = NewCount;
		ClearTailBits();
		return OldCount;
	}

	int32 PushBit(bool bValue)
	{
		const int32 Index = AddBits(1);
		SetBit(Index, bValue);
		return Index;
	}

	// Appends Count bits all set to bValue and returns the index of the first; a negative Count
	// appends nothing.
	int32 PushBits(bool bValue, int32 Count)
	{
		if (Count < 0)
		{
			return BitCount;
		}
		const int32 First = AddBits(Count);
		FillBits(First, Count, bValue);
		return First;
	}

	void SetBit(int32 Index, bool bValue)
	{
		uint32& Word = GetWords()[Index / 32];
		const uint32 Mask = 1u << (Index % 32);
		Word = bValue ? (Word | Mask) : (Word & ~Mask);
	}

	// Sets bits [Start, Start + Count).
	void FillBits(int32 Start, int32 Count, bool bValue)
	{
		if (Count <= 0)
		{
			return;
		}
		uint32* Words = GetWords();
		const int32 End = Start + Count;
		const int32 FirstWord = Start / 32;
		const int32 LastWord = (End - 1) / 32;
		const uint32 FirstMask = ~0u << (Start % 32);
		const uint32 LastMask = ~0u >> (31 - (End - 1) % 32);
		const uint32 Fill = bValue ? ~0u : 0u;
		if (FirstWord == LastWord)
		{
			const uint32 Mask = FirstMask & LastMask;
			Words[FirstWord] = (Words[FirstWord] & ~Mask) | (Fill & Mask);
			return;
		}
		Words[FirstWord] = (Words[FirstWord] & ~FirstMask) | (Fill & FirstMask);
		for (int32 Word = FirstWord + 1; Word < LastWord; ++Word)
		{
			Words[Word] = Fill;
		}
		Words[LastWord] = (Words[LastWord] & ~LastMask) | (Fill & LastMask);
	}

	// False for any index outside [0, Num()).
	bool Test(int32 Index) const
	{
		if (Index < 0 || Index >= BitCount)
		{
			return false;
		}
		return (GetWords()[Index / 32] >> (Index % 32)) & 1u;
	}

	// The highest index whose bit equals bValue, or -1.
	int32 LastBitEqualTo(bool bValue) const
	{
		if (BitCount == 0)
		{
			return -1;
		}
		const uint32* Words = GetWords();
		const int32 LastWord = (BitCount - 1) / 32;
		for (int32 WordIndex = LastWord; WordIndex >= 0; --WordIndex)
		{
			uint32 Word = bValue ? Words[WordIndex] : ~Words[WordIndex];
			if (WordIndex == LastWord)
			{
				Word &= UsedMaskOfLastWord();
			}
			if (Word != 0)
			{
				return WordIndex * 32 + 31 - std::countl_zero(Word);
			}
		}
		return -1;
	}

	// Removes bits [Index, Index + Count): the bits above move down by Count.
	void RemoveAt(int32 Index, int32 Count)
	{
		if (Count <= 0)
		{
			return;
		}
		uint32* Words = GetWords();
		const int32 NewCount = BitCount - Count;
		// Copy destination word by destination word. Every read lies above the bits written so far,
		// so the overlapping ranges need no scratch space.
		for (int32 Position = Index; Position < NewCount;)
		{
			const int32 Offset = Position % 32;
			const int32 Chunk = std::min(32 - Offset, NewCount - Position);
			const uint32 Bits = ReadBits(Words, Position + Count, Chunk);
			const uint32 Mask = (Chunk == 32 ? ~0u : ((1u << Chunk) - 1u)) << Offset;
			uint32& Word = Words[Position / 32];
			Word = (Word & ~Mask) | ((Bits << Offset) & Mask);
			Position += Chunk;
		}
		BitCount = NewCount;
		ClearTailBits();
	}

	// Makes room for NewBitCount bits. Beyond the inline room the first heap block is exact; later
	// ones grow by three eighths plus 16 words, and the allocator's rounded size is used in full.
	void Reserve(int32 NewBitCount)
	{
		if (BitCapacity >= NewBitCount)
		{
			return;
		}
		if (NewBitCount <= InlineBitCount)
		{
			BitCapacity = InlineBitCount;
		}
		else
		{
			const int64 Words = (static_cast<int64>(NewBitCount) + 31) / 32;
			const int64 WantedWords = BitCapacity == 0 ? Words : Words + 3 * Words / 8 + 16;
			const SIZE_T Bytes = FHeap::RoundAllocationSize(static_cast<SIZE_T>(WantedWords) * sizeof(uint32), 0);
			BitCapacity = static_cast<int32>(Bytes / sizeof(uint32) * 32);
		}
		ResizeStorage(WordsFor(BitCapacity), WordsFor(BitCount));
		ClearTailBits();
	}

	// Empties the vector leaving room for Slack bits (rounded up to whole words): a heap block
	// shrinks back inline or to exactly that room, so an emptied vector does not hold on to a
	// large block it no longer needs.
	void Clear(int32 Slack = 0)
	{
		BitCount = 0;
		const int32 Needed = WordsFor(Slack) * 32;
		if (Needed <= BitCapacity && BitCapacity <= InlineBitCount)
		{
			return;
		}
		BitCapacity = Needed > InlineBitCount ? Needed : InlineBitCount;
		ResizeStorage(WordsFor(BitCapacity), 0);
	}

	// Makes the vector Count zero bits. When it needs more room, the room is exact (no growth
	// slack): a slot array that reserves its first slots sizes its bits once.
	void ResetZeroed(int32 Count)
	{
		const int32 Words = WordsFor(Count);
		if (WordsFor(BitCapacity) < Words)
		{
			BitCapacity = Words <= InlineWordCount ? InlineBitCount : Words * 32;
			ResizeStorage(WordsFor(BitCapacity), 0);
		}
		BitCount = Count;
		if (Words > 0)
		{
			std::memset(GetWords(), 0, sizeof(uint32) * static_cast<SIZE_T>(Words));
		}
	}

private:
	uint32 InlineWords[InlineWordCount] = {};
	uint32* HeapWords = nullptr;
	int32 BitCount = 0;
	int32 BitCapacity = InlineBitCount;

	static int32 WordsFor(int32 Bits) { return static_cast<int32>((static_cast<int64>(Bits) + 31) / 32); }

	uint32 UsedMaskOfLastWord() const { return BitCount % 32 == 0 ? ~0u : (1u << (BitCount % 32)) - 1u; }

	void ClearTailBits()
	{
		if (BitCount % 32 != 0)
		{
			GetWords()[BitCount / 32] &= UsedMaskOfLastWord();
		}
	}

	// Up to 32 bits starting at Position, in the low bits of the result (the higher bits are junk).
	static uint32 ReadBits(const uint32* Words, int32 Position, int32 Count)
	{
		const int32 Offset = Position % 32;
		uint32 Bits = Words[Position / 32] >> Offset;
		if (Offset != 0 && Offset + Count > 32)
		{
			Bits |= Words[Position / 32 + 1] << (32 - Offset);
		}
		return Bits;
	}

	// Gives the storage room for WordCapacity words keeping the first KeepWords: up to the inline
	// room it lives in the object, above it on the heap. Words past KeepWords are zeroed, so a
	// later read of bits that were never set sees zeros rather than stale memory.
	void ResizeStorage(int32 WordCapacity, int32 KeepWords)
	{
		if (WordCapacity <= InlineWordCount)
		{
			if (HeapWords)
			{
				std::memcpy(InlineWords, HeapWords, sizeof(uint32) * static_cast<SIZE_T>(KeepWords));
				FHeap::Free(HeapWords);
				HeapWords = nullptr;
			}
		}
		else if (HeapWords)
		{
			HeapWords = static_cast<uint32*>(FHeap::Realloc(HeapWords, sizeof(uint32) * static_cast<SIZE_T>(WordCapacity), 0));
		}
		else
		{
			HeapWords = static_cast<uint32*>(FHeap::Malloc(sizeof(uint32) * static_cast<SIZE_T>(WordCapacity), 0));
			std::memcpy(HeapWords, InlineWords, sizeof(uint32) * static_cast<SIZE_T>(KeepWords));
		}
		const int32 Capacity = WordCapacity > InlineWordCount ? WordCapacity : InlineWordCount;
		if (KeepWords < Capacity)
		{
			std::memset(GetWords() + KeepWords, 0, sizeof(uint32) * static_cast<SIZE_T>(Capacity - KeepWords));
		}
	}
};

// The bit vector of every slot array: 128 bits inline.
using FBitVector = TInlineBitVector<128>;

// Walks the set bits of a bit vector in ascending order:
//   for (Cursor.Start(Bits, 0); Cursor.GetPosition() < Bits.Num(); Cursor.Next()) ...
// The cursor reads the vector through its address on every step, so the vector may grow (and
// move its words) between steps; it must not be destroyed or moved while the walk goes on.
class FSetBitCursor
{
public:
	template <int32 InlineBitCount>
	void Start(const TInlineBitVector<InlineBitCount>& InSource, int32 StartBit)
	{
		Source = &InSource;
		ReadSource = &ReadVector<InlineBitCount>;
		CurrentWord = StartBit / 32;
		SingleBit = 1u << (StartBit % 32);
		RemainingBits = ~0u << (StartBit % 32);
		Position = StartBit;
		WordStart = StartBit - StartBit % 32;
		if (StartBit != ReadSource(Source).BitCount)
		{
			Advance();
		}
	}

	// Moves to the next set bit; GetPosition() equals the vector's Num() once there is none.
	void Next()
	{
		RemainingBits &= ~SingleBit;
		Advance();
	}

	// The index of the current set bit.
	int32 GetPosition() const { return Position; }

	// The current bit as a single-bit mask within its word.
	uint32 GetSingleBit() const { return SingleBit; }

private:
	struct FView
	{
		const uint32* Words;
		int32 BitCount;
	};

	template <int32 InlineBitCount>
	static FView ReadVector(const void* Vector)
	{
		const auto& Bits = *static_cast<const TInlineBitVector<InlineBitCount>*>(Vector);
		return {Bits.GetWords(), Bits.Num()};
	}

	// Finds the lowest set bit at or above the current place, skipping whole zero words.
	void Advance()
	{
		const FView View = ReadSource(Source);
		const int32 LastWord = (View.BitCount - 1) / 32;
		uint32 Word = View.Words[CurrentWord] & RemainingBits;
		while (Word == 0)
		{
			if (CurrentWord >= LastWord)
			{
				Position = View.BitCount;
				return;
			}
			++CurrentWord;
			WordStart += 32;
			RemainingBits = ~0u;
			Word = View.Words[CurrentWord];
		}
		SingleBit = Word & (~Word + 1u);
		const int32 BitIndex = WordStart + std::countr_zero(Word);
		Position = BitIndex < View.BitCount ? BitIndex : View.BitCount;
	}

	int32 CurrentWord = 0;
	uint32 SingleBit = 0;
	const void* Source = nullptr;
	FView (*ReadSource)(const void*) = nullptr;
	uint32 RemainingBits = 0;
	int32 Position = 0;
	int32 WordStart = 0;
};
