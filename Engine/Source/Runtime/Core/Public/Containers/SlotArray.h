// An array of element slots with a free list, the storage under the hashed containers. Removing an
// element leaves a hole that the next insertion reuses (the most recently freed slot first), so an
// element's index never changes while it lives and serves as a stable handle. A bit vector records
// which slots hold an element.
// The array owns its slots and elements; slot storage comes from FHeap and grows by the same rule
// as TArray. Like TArray it relocates elements by copying their bytes, so an element type must not
// point into itself. Used by one thread at a time; indexes are the caller's to keep in range.
//
// InlineSlotCount and InlineBitCount give room inside the object that is used before any heap
// block (a registry that must not allocate for its first few hundred entries declares it).
#pragma once

#include "Containers/BitVector.h"
#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// The slot that TSlotArray::AllocateSlot handed out; the caller constructs the element at Address.
struct FAllocatedSlot
{
	int32 Index;
	void* Address;
};

template <typename ElementType, int32 InlineSlotCount = 0, int32 InlineBitCount = 128>
class TSlotArray
{
public:
	using FBits = TInlineBitVector<InlineBitCount>;

	TSlotArray() = default;

	TSlotArray(const TSlotArray& Other) { CopyFrom(Other); }

	TSlotArray(TSlotArray&& Other) noexcept { TakeFrom(Other); }

	~TSlotArray()
	{
		DestroyElements();
		if (Data)
		{
			FHeap::Free(Data);
		}
	}

	// The copy has the same indices, the same holes and the same free-list order as the source.
	TSlotArray& operator=(const TSlotArray& Other)
	{
		if (this != &Other)
		{
			CopyFrom(Other);
		}
		return *this;
	}

	// The source is left empty, without slot storage.
	TSlotArray& operator=(TSlotArray&& Other) noexcept
	{
		if (this != &Other)
		{
			DestroyElements();
			TakeFrom(Other);
		}
		return *this;
	}

	// Number of elements.
	int32 Num() const { return ArrayNum - NumFreeSlots; }
	bool IsEmpty() const { return ArrayNum == NumFreeSlots; }

	// Number of slots (elements and holes) and the slot capacity.
	int32 NumSlots() const { return ArrayNum; }
	int32 MaxSlots() const { return ArrayMax; }

	bool HoldsElement(int32 Index) const { return OccupiedBits.Test(Index); }
	const FBits& GetOccupiedBits() const { return OccupiedBits; }

	ElementType& operator[](int32 Index) { return *std::launder(reinterpret_cast<ElementType*>(GetSlots() + Index)); }
	const ElementType& operator[](int32 Index) const
	{
		return *std::launder(reinterpret_cast<const ElementType*>(GetSlots() + Index));
	}

	// Takes the most recently freed slot, else appends one, and marks it allocated. The caller
	// constructs the element in place before anything else touches the array.
	FAllocatedSlot AllocateSlot()
	{
		int32 Index;
		if (NumFreeSlots > 0)
		{
			FSlot* Slots = GetSlots();
			Index = FirstFreeSlot;
			FirstFreeSlot = Slots[Index].Links.NextFree;
			--NumFreeSlots;
			if (NumFreeSlots > 0)
			{
				Slots[FirstFreeSlot].Links.PrevFree = -1;
			}
		}
		else
		{
			Index = ArrayNum;
			if (++ArrayNum > ArrayMax)
			{
				Grow();
			}
			OccupiedBits.PushBit(false);
		}
		OccupiedBits.SetBit(Index, true);
		return {Index, GetSlots() + Index};
	}

	// Returns Count consecutive slots to the head of the free list; their elements are already
	// destroyed (or moved out).
	void FreeSlots(int32 Start, int32 Count)
	{
		FSlot* Slots = GetSlots();
		for (int32 Index = Start; Index < Start + Count; ++Index)
		{
			PushFree(Slots, Index);
			OccupiedBits.SetBit(Index, false);
		}
	}

	// Makes at least Count slots exist. The new ones are free and are handed out in ascending
	// order before any older hole.
	void ReserveSlots(int32 Count)
	{
		if (ArrayNum >= Count)
		{
			return;
		}
		const int32 OldNum = ArrayNum;
		ArrayNum = Count;
		if (Count > ArrayMax)
		{
			Grow();
		}
		FSlot* Slots = GetSlots();
		for (int32 Index = Count - 1; Index >= OldNum; --Index)
		{
			PushFree(Slots, Index);
		}
		if (OldNum > 0)
		{
			OccupiedBits.PushBits(false, Count - OldNum);
		}
		else
		{
			OccupiedBits.ResetZeroed(Count);
		}
	}

	// For an array without slots: makes Count slots (the capacity ReserveSlots (Count) gives) whose
	// first ones the caller fills in ascending order, then calls EndFreshSlots. Meanwhile the slots
	// are reached by index only (operator[]); nothing else may touch the array.
	void BeginFreshSlots(int32 Count)
	{
		ArrayNum = Count;
		if (Count > ArrayMax)
		{
			Grow();
		}
		OccupiedBits.ResetZeroed(Count);
	}

	// Marks the first Used slots as holding elements and frees the others, handed out in ascending
	// order: the array is as ReserveSlots (Count) and Used calls of AllocateSlot leave it, without
	// building the free list and taking it apart again.
	void EndFreshSlots(int32 Used)
	{
		OccupiedBits.FillBits(0, Used, true);
		FSlot* Slots = GetSlots();
		for (int32 Index = ArrayNum - 1; Index >= Used; --Index)
		{
			PushFree(Slots, Index);
		}
	}

	// Destroys every element in ascending index order and forgets all slots, leaving a slot
	// capacity of exactly Slack (rounded by the allocator) and bit room for Slack bits.
	void Clear(int32 Slack = 0)
	{
		DestroyElements();
		ArrayNum = 0;
		if (ArrayMax != Slack)
		{
			ResizeExact(Slack);
		}
		FirstFreeSlot = -1;
		NumFreeSlots = 0;
		OccupiedBits.Clear(Slack);
	}

	// For an owner that is being destroyed: destroys every element through DestroyElement
	// (ElementType&) in ascending index order instead of through its destructor. The array holds
	// no element afterwards and may only be destroyed.
	template <typename DestroyType>
	void DestroyElementsBeforeRelease(DestroyType&& DestroyElement)
	{
		FSlot* Slots = GetSlots();
		const uint32* Words = OccupiedBits.GetWords();
		const int32 BitCount = OccupiedBits.Num();
		for (int32 WordStart = 0; WordStart < BitCount; WordStart += 32)
		{
			uint32 Word = Words[WordStart / 32];
			if (BitCount - WordStart < 32)
			{
				Word &= (1u << (BitCount - WordStart)) - 1u;
			}
			for (; Word != 0; Word &= Word - 1u)
			{
				DestroyElement(*std::launder(reinterpret_cast<ElementType*>(Slots + WordStart + std::countr_zero(Word))));
			}
		}
		ArrayNum = 0;
		NumFreeSlots = 0;
	}

	// Destroys every element and forgets all slots, keeping the slot and bit storage.
	void ClearKeepStorage()
	{
		DestroyElements();
		ArrayNum = 0;
		FirstFreeSlot = -1;
		NumFreeSlots = 0;
		OccupiedBits.RemoveAt(0, OccupiedBits.Num());
	}

	// Drops the free slots after the last element and fits the storage to the slots that remain.
	// Holes below the last element stay, in their free-list order; no element moves.
	void TrimTail()
	{
		const int32 Last = OccupiedBits.LastBitEqualTo(true);
		if (Last + 1 < ArrayNum)
		{
			FSlot* Slots = GetSlots();
			for (int32 Index = FirstFreeSlot; Index != -1;)
			{
				const int32 Next = Slots[Index].Links.NextFree;
				if (Index > Last)
				{
					const int32 Prev = Slots[Index].Links.PrevFree;
					if (Prev != -1)
					{
						Slots[Prev].Links.NextFree = Next;
					}
					else
					{
						FirstFreeSlot = Next;
					}
					if (Next != -1)
					{
						Slots[Next].Links.PrevFree = Prev;
					}
					--NumFreeSlots;
				}
				Index = Next;
			}
			OccupiedBits.RemoveAt(Last + 1, ArrayNum - Last - 1);
			ArrayNum = Last + 1;
		}
		if (ArrayMax != ArrayNum)
		{
			ResizeExact(ArrayNum);
		}
	}

private:
	struct FFreeLinks
	{
		int32 PrevFree;
		int32 NextFree;
	};

	// A slot holds either an element or, while free, its place in the free list.
	union FSlot
	{
		alignas(ElementType) unsigned char ElementBytes[sizeof(ElementType)];
		FFreeLinks Links;
	};

	template <SIZE_T Bytes, SIZE_T Alignment>
	struct TInlineRoom
	{
		alignas(Alignment) unsigned char Bytes_[Bytes];
	};
	template <SIZE_T Alignment>
	struct TInlineRoom<0, Alignment>
	{
	};

	static constexpr int32 MaxCapacity = 2147483647;

	// Null while the slots live in the inline room (or when there are none).
	FSlot* Data = nullptr;
	int32 ArrayNum = 0;
	int32 ArrayMax = InlineSlotCount;
	FBits OccupiedBits;
	int32 FirstFreeSlot = -1;
	int32 NumFreeSlots = 0;
	[[no_unique_address]] TInlineRoom<sizeof(FSlot) * InlineSlotCount, alignof(FSlot)> InlineSlots;

	FSlot* GetSlots()
	{
		if constexpr (InlineSlotCount > 0)
		{
			return Data ? Data : reinterpret_cast<FSlot*>(InlineSlots.Bytes_);
		}
		return Data;
	}
	const FSlot* GetSlots() const { return const_cast<TSlotArray*>(this)->GetSlots(); }

	void PushFree(FSlot* Slots, int32 Index)
	{
		if (NumFreeSlots > 0)
		{
			Slots[FirstFreeSlot].Links.PrevFree = Index;
		}
		Slots[Index].Links = {-1, NumFreeSlots > 0 ? FirstFreeSlot : -1};
		FirstFreeSlot = Index;
		++NumFreeSlots;
	}

	void DestroyElements()
	{
		if constexpr (!std::is_trivially_destructible_v<ElementType>)
		{
			if (IsEmpty())
			{
				return;
			}
			FSetBitCursor Cursor;
			for (Cursor.Start(OccupiedBits, 0); Cursor.GetPosition() < OccupiedBits.Num(); Cursor.Next())
			{
				(*this)[Cursor.GetPosition()].~ElementType();
			}
		}
	}

	// The slot count that the allocator really gives for a request of Count slots, kept within
	// 31 bits and never below Count.
	static int32 Quantize(int64 Count)
	{
		const uint64 Quantized = FHeap::RoundAllocationSize(static_cast<SIZE_T>(Count) * sizeof(FSlot), 0) / sizeof(FSlot);
		if (Quantized > static_cast<uint64>(MaxCapacity) || static_cast<int64>(Quantized) < Count)
		{
			return MaxCapacity;
		}
		return static_cast<int32>(Quantized);
	}

	// Called once ArrayNum exceeds ArrayMax; the rule of TArray: a first block of max(n, 4) slots,
	// later ones n + 3n/8 + 16.
	void Grow()
	{
		const int64 Needed = ArrayNum;
		const int64 Wanted = ArrayMax == 0 ? (Needed > 4 ? Needed : 4) : Needed + 3 * Needed / 8 + 16;
		ArrayMax = Quantize(Wanted);
		MoveStorage();
	}

	// Sets the capacity to exactly Count slots as the allocator rounds them (the inline room when
	// Count fits in it), moving the storage only when the capacity changes.
	void ResizeExact(int32 Count)
	{
		const int32 NewMax = Count <= InlineSlotCount ? InlineSlotCount : Quantize(Count);
		if (NewMax != ArrayMax)
		{
			ArrayMax = NewMax;
			MoveStorage();
		}
	}

	// Moves the ArrayNum slots into storage of ArrayMax slots.
	void MoveStorage()
	{
		if (ArrayMax <= InlineSlotCount)
		{
			if (Data)
			{
				if constexpr (InlineSlotCount > 0)
				{
					std::memcpy(InlineSlots.Bytes_, Data, sizeof(FSlot) * static_cast<SIZE_T>(ArrayNum));
				}
				FHeap::Free(Data);
				Data = nullptr;
			}
			return;
		}
		const SIZE_T Bytes = sizeof(FSlot) * static_cast<SIZE_T>(ArrayMax);
		if (Data || InlineSlotCount == 0)
		{
			Data = static_cast<FSlot*>(FHeap::Realloc(Data, Bytes, 0));
			return;
		}
		// Leaving the inline room: only the slots that were in it hold anything yet (ArrayNum may
		// already count the slots being added).
		const int32 Used = ArrayNum < InlineSlotCount ? ArrayNum : InlineSlotCount;
		FSlot* NewData = static_cast<FSlot*>(FHeap::Malloc(Bytes, 0));
		std::memcpy(static_cast<void*>(NewData), GetSlots(), sizeof(FSlot) * static_cast<SIZE_T>(Used));
		Data = NewData;
	}

	void CopyFrom(const TSlotArray& Other)
	{
		Clear(Other.ArrayNum);
		ArrayNum = Other.ArrayNum;
		if (ArrayNum > ArrayMax)
		{
			Grow();
		}
		FirstFreeSlot = Other.FirstFreeSlot;
		NumFreeSlots = Other.NumFreeSlots;
		OccupiedBits = Other.OccupiedBits;
		FSlot* Slots = GetSlots();
		const FSlot* Source = Other.GetSlots();
		for (int32 Index = 0; Index < ArrayNum; ++Index)
		{
			if (Other.OccupiedBits.Test(Index))
			{
				new (Slots + Index) ElementType(Other[Index]);
			}
			else
			{
				Slots[Index].Links = Source[Index].Links;
			}
		}
	}

	// Takes the source's slots, bits and free list; the elements of this array are already gone.
	void TakeFrom(TSlotArray& Other)
	{
		if (Data)
		{
			FHeap::Free(Data);
			Data = nullptr;
		}
		if (Other.Data)
		{
			Data = Other.Data;
			Other.Data = nullptr;
		}
		else if constexpr (InlineSlotCount > 0)
		{
			std::memcpy(InlineSlots.Bytes_, Other.InlineSlots.Bytes_, sizeof(FSlot) * static_cast<SIZE_T>(Other.ArrayNum));
		}
		ArrayNum = Other.ArrayNum;
		ArrayMax = Other.ArrayMax;
		Other.ArrayNum = 0;
		Other.ArrayMax = InlineSlotCount;
		OccupiedBits = std::move(Other.OccupiedBits);
		FirstFreeSlot = Other.FirstFreeSlot;
		NumFreeSlots = Other.NumFreeSlots;
		Other.FirstFreeSlot = -1;
		Other.NumFreeSlots = 0;
	}
};
