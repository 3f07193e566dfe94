// TArray: the contiguous, growable array of the whole library. It owns its elements and takes its
// one buffer from FHeap. Growth and shrinking follow one fixed rule for every element type, and
// every capacity passes through FHeap::RoundAllocationSize, so an allocator that hands out more
// than was asked gives the array that room.
// Elements are relocated by copying their bytes (when the buffer moves and when the tail shifts):
// an element type must not point into itself. Used by one thread at a time; indexes and counts
// are the caller's to keep within [0, Num()].
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

// An element of a buffer seen without its type.
struct FScriptContainerElement;

// The heap allocation policy of arrays with 32-bit sizes. Its whole state is the buffer pointer.
template <int IndexSize>
class TSizedDefaultAllocator
{
	static_assert(IndexSize == 32, "arrays count their elements in signed 32 bits");

public:
	using SizeType = int32;

	class ForAnyElementType
	{
	public:
		FScriptContainerElement* Data = nullptr;
	};
};

template <typename T>
class TArray
{
	using AllocatorType = TSizedDefaultAllocator<32>;

public:
	using ElementType = T;
	using SizeType = AllocatorType::SizeType;

	static constexpr SizeType MaxCapacity = 2147483647;

	TArray() = default;

	// The copy holds exactly the source's elements: a quantized buffer without slack.
	TArray(const TArray& Other) { CopyFromRaw(Other.GetData(), Other.ArrayNum, 0, 0); }

	TArray(std::initializer_list<T> Init) { CopyFromRaw(Init.begin(), static_cast<SizeType>(Init.size()), 0, 0); }

	TArray(TArray&& Other) noexcept
		: ArrayNum(Other.ArrayNum)
		, ArrayMax(Other.ArrayMax)
	{
		AllocatorInstance.Data = Other.AllocatorInstance.Data;
		Other.AllocatorInstance.Data = nullptr;
		Other.ArrayNum = 0;
		Other.ArrayMax = 0;
	}

	~TArray()
	{
		DestructRange(0, ArrayNum);
		if (AllocatorInstance.Data)
		{
			FHeap::Free(AllocatorInstance.Data);
		}
	}

	// Reuses the current buffer when it is large enough.
	TArray& operator=(const TArray& Other)
	{
		if (this != &Other)
		{
			DestructRange(0, ArrayNum);
			CopyFromRaw(Other.GetData(), Other.ArrayNum, ArrayMax, 0);
		}
		return *this;
	}

	TArray& operator=(TArray&& Other) noexcept
	{
		if (this != &Other)
		{
			DestructRange(0, ArrayNum);
			if (AllocatorInstance.Data)
			{
				FHeap::Free(AllocatorInstance.Data);
			}
			AllocatorInstance.Data = Other.AllocatorInstance.Data;
			ArrayNum = Other.ArrayNum;
			ArrayMax = Other.ArrayMax;
			Other.AllocatorInstance.Data = nullptr;
			Other.ArrayNum = 0;
			Other.ArrayMax = 0;
		}
		return *this;
	}

	SizeType Num() const { return ArrayNum; }
	SizeType Max() const { return ArrayMax; }
	bool IsEmpty() const { return ArrayNum == 0; }
	bool IsValidIndex(SizeType Index) const { return Index >= 0 && Index < ArrayNum; }

	T* GetData() { return reinterpret_cast<T*>(AllocatorInstance.Data); }
	const T* GetData() const { return reinterpret_cast<const T*>(AllocatorInstance.Data); }

	T& operator[](SizeType Index) { return GetData()[Index]; }
	const T& operator[](SizeType Index) const { return GetData()[Index]; }

	T& Last(SizeType IndexFromEnd = 0) { return GetData()[ArrayNum - 1 - IndexFromEnd]; }
	const T& Last(SizeType IndexFromEnd = 0) const { return GetData()[ArrayNum - 1 - IndexFromEnd]; }

	T* begin() { return GetData(); }
	T* end() { return GetData() + ArrayNum; }
	const T* begin() const { return GetData(); }
	const T* end() const { return GetData() + ArrayNum; }

	// The index of the first element equal to Value, or -1.
	SizeType Find(const T& Value) const
	{
		const T* Elements = GetData();
		for (SizeType Index = 0; Index < ArrayNum; ++Index)
		{
			if (Elements[Index] == Value)
			{
				return Index;
			}
		}
		return -1;
	}

	bool Contains(const T& Value) const { return Find(Value) != -1; }

	// The index of an element equal to Item, or of a copy of Item appended when there is none.
	SizeType AddUnique(const T& Item)
	{
		const SizeType Index = Find(Item);
		return Index != -1 ? Index : Add(Item);
	}

	// As AddUnique, moving Item into the array when it is added.
	SizeType AddUnique(T&& Item)
	{
		const SizeType Index = Find(Item);
		return Index != -1 ? Index : Add(std::move(Item));
	}

	// Removes the first element equal to Item, keeping the buffer; true when one was removed.
	bool RemoveSingle(const T& Item)
	{
		const SizeType Index = Find(Item);
		if (Index == -1)
		{
			return false;
		}
		EraseRange(Index, 1, false);
		return true;
	}

	// Arrays of strings only (defined with FString): the index of the first string equal to Value
	// ignoring ASCII case, or -1.
	SizeType IndexOfString(const T& Value) const;
	// Arrays of strings only (defined with FString): ascending by the caseless comparison; strings
	// that compare equal end up in no particular order.
	void SortCaseless();

	// Adds one element built from Args and returns its index. Args may refer to elements of this
	// array: when the buffer has to grow, the element is built before the buffer moves.
	template <typename... ArgTypes>
	SizeType Emplace(ArgTypes&&... Args)
	{
		const SizeType Index = ArrayNum;
		if (ArrayNum < ArrayMax)
		{
			++ArrayNum;
			new (GetData() + Index) T(std::forward<ArgTypes>(Args)...);
			return Index;
		}
		alignas(T) unsigned char Staging[sizeof(T)];
		new (Staging) T(std::forward<ArgTypes>(Args)...);
		++ArrayNum;
		GrowCapacity();
		RelocateInto(GetData() + Index, Staging);
		return Index;
	}

	SizeType Add(const T& Item) { return Emplace(Item); }
	SizeType Add(T&& Item) { return Emplace(std::move(Item)); }

	// Adds one slot and returns its address; the caller constructs the element in it.
	T* EmplaceDefault()
	{
		const SizeType Index = ArrayNum;
		if (++ArrayNum > ArrayMax)
		{
			GrowCapacity();
		}
		return GetData() + Index;
	}

	// Adds Count uninitialised slots and returns the index of the first.
	SizeType AddUninitialized(SizeType Count = 1)
	{
		const SizeType Index = ArrayNum;
		ArrayNum += Count;
		if (ArrayNum > ArrayMax)
		{
			GrowCapacity();
		}
		return Index;
	}

	// Adds Count elements whose bytes are all zero and returns the index of the first.
	SizeType AddZeroed(SizeType Count = 1)
	{
		const SizeType Index = AddUninitialized(Count);
		std::memset(static_cast<void*>(GetData() + Index), 0, sizeof(T) * static_cast<SIZE_T>(Count));
		return Index;
	}

	// Appends copies of Source's elements; Source may be this array. A buffer that is too small is
	// raised to exactly the new count.
	void Append(const TArray& Source)
	{
		const SizeType Count = Source.ArrayNum;
		if (Count == 0)
		{
			return;
		}
		if (ArrayNum + Count > ArrayMax)
		{
			SetCapacity(ArrayNum + Count);
		}
		// Read after the growth: when Source is this array its elements now live in the new buffer.
		CopyConstructRange(GetData() + ArrayNum, Source.GetData(), Count);
		ArrayNum += Count;
	}

	// Appends copies of Count elements at Source (which may lie inside this array), growing by the
	// growth rule.
	void Append(const T* Source, SizeType Count)
	{
		if (Count == 0)
		{
			return;
		}
		const bool bFromSelf = PointsIntoBuffer(Source);
		const SIZE_T SelfOffset = bFromSelf ? static_cast<SIZE_T>(Source - GetData()) : 0;
		const SizeType Index = AddUninitialized(Count);
		if (bFromSelf)
		{
			Source = GetData() + SelfOffset;
		}
		CopyConstructRange(GetData() + Index, Source, Count);
	}

	// Opens a gap of Count uninitialised slots at Index, moving the later elements up.
	void InsertUninitialized(SizeType Index, SizeType Count = 1)
	{
		const SizeType OldNum = ArrayNum;
		ArrayNum += Count;
		if (ArrayNum > ArrayMax)
		{
			GrowCapacity();
		}
		T* Elements = GetData();
		if (Index < OldNum)
		{
			std::memmove(static_cast<void*>(Elements + Index + Count), static_cast<const void*>(Elements + Index),
				sizeof(T) * static_cast<SIZE_T>(OldNum - Index));
		}
	}

	// Inserts a copy of Item at Index and returns Index. Item may be an element of this array.
	SizeType Insert(const T& Item, SizeType Index) { return InsertBuilt(Index, Item); }
	SizeType Insert(T&& Item, SizeType Index) { return InsertBuilt(Index, std::move(Item)); }

	// Removes Count elements at Index and moves the tail down; with bAllowShrinking the buffer may
	// then shrink (see ShrinkAfterRemoval). A count of 0 changes nothing.
	void EraseRange(SizeType Index, SizeType Count, bool bAllowShrinking = true)
	{
		if (Count == 0)
		{
			return;
		}
		DestructRange(Index, Count);
		const SizeType TailCount = ArrayNum - Index - Count;
		if (TailCount > 0)
		{
			T* Elements = GetData();
			std::memmove(static_cast<void*>(Elements + Index), static_cast<const void*>(Elements + Index + Count),
				sizeof(T) * static_cast<SIZE_T>(TailCount));
		}
		ArrayNum -= Count;
		if (bAllowShrinking)
		{
			ShrinkAfterRemoval();
		}
	}

	void RemoveAt(SizeType Index, SizeType Count = 1, bool bAllowShrinking = true)
	{
		EraseRange(Index, Count, bAllowShrinking);
	}

	// Removes every element equal to Item, keeping the order of the rest; returns how many went.
	SizeType Remove(const T& Item)
	{
		if (PointsIntoBuffer(&Item))
		{
			// Item would be overwritten while the survivors move down.
			const T Copy(Item);
			return Remove(Copy);
		}
		T* Elements = GetData();
		SizeType Kept = 0;
		for (SizeType Index = 0; Index < ArrayNum; ++Index)
		{
			if (Elements[Index] == Item)
			{
				Elements[Index].~T();
			}
			else
			{
				if (Kept != Index)
				{
					RelocateInto(Elements + Kept, Elements + Index);
				}
				++Kept;
			}
		}
		const SizeType Removed = ArrayNum - Kept;
		if (Removed > 0)
		{
			ArrayNum = Kept;
			ShrinkAfterRemoval();
		}
		return Removed;
	}

	// Growing default-initialises the new elements (class types are constructed, plain values stay
	// undetermined); shrinking removes the tail through RemoveAt.
	void SetNum(SizeType NewNum, bool bAllowShrinking = true)
	{
		if (NewNum > ArrayNum)
		{
			const SizeType Index = AddUninitialized(NewNum - ArrayNum);
			if constexpr (!std::is_trivially_default_constructible_v<T>)
			{
				for (T* Element = GetData() + Index; Element != GetData() + ArrayNum; ++Element)
				{
					new (Element) T;
				}
			}
		}
		else if (NewNum < ArrayNum)
		{
			RemoveAt(NewNum, ArrayNum - NewNum, bAllowShrinking);
		}
	}

	// As SetNum, with the new elements' bytes all zero.
	void SetNumZeroed(SizeType NewNum, bool bAllowShrinking = true)
	{
		if (NewNum > ArrayNum)
		{
			AddZeroed(NewNum - ArrayNum);
		}
		else if (NewNum < ArrayNum)
		{
			RemoveAt(NewNum, ArrayNum - NewNum, bAllowShrinking);
		}
	}

	// Sets the capacity to exactly the quantized count (0 for 0), reallocating when it changes.
	// The elements are not touched: callers never pass less than Num().
	void SetCapacity(SizeType Count)
	{
		const SizeType NewMax = Count == 0 ? 0 : ClampedCapacity(static_cast<uint64>(Count), Count);
		if (NewMax != ArrayMax)
		{
			ArrayMax = NewMax;
			ResizeBuffer();
		}
	}

	// Makes room for at least Count elements without changing the elements.
	void Reserve(SizeType Count)
	{
		if (Count > ArrayMax)
		{
			SetCapacity(Count);
		}
	}

	// Destroys every element and leaves a capacity of exactly Slack (quantized): Clear() releases
	// the buffer, Clear(Max()) keeps it.
	void Clear(SizeType Slack = 0)
	{
		DestructRange(0, ArrayNum);
		ArrayNum = 0;
		if (ArrayMax != Slack)
		{
			SetCapacity(Slack);
		}
	}

	// Destroys every element and keeps the buffer when it holds at least NewSize elements.
	void Reset(SizeType NewSize = 0)
	{
		if (ArrayMax < NewSize)
		{
			Clear(NewSize);
			return;
		}
		DestructRange(0, ArrayNum);
		ArrayNum = 0;
	}

	// Destroys the elements, frees the buffer and takes over Block instead: an FHeap block of
	// Capacity elements of which the first Count are constructed (Count <= Capacity).
	void AdoptBuffer(T* Block, SizeType Count, SizeType Capacity)
	{
		Clear();
		AllocatorInstance.Data = reinterpret_cast<FScriptContainerElement*>(Block);
		ArrayNum = Count;
		ArrayMax = Capacity;
	}

	// Hands the buffer (an FHeap block, or null) to the caller, who frees it with FHeap::Free, and
	// leaves the array empty without one. The elements stay in the block, not destroyed: only for
	// elements that need no destruction.
	T* TakeBuffer()
	{
		static_assert(std::is_trivially_destructible_v<T>, "the elements stay in the block undestroyed");
		T* Block = reinterpret_cast<T*>(AllocatorInstance.Data);
		AllocatorInstance.Data = nullptr;
		ArrayNum = 0;
		ArrayMax = 0;
		return Block;
	}

	// Releases the buffer of an array that is already empty.
	void ReleaseStorage()
	{
		if (ArrayMax != 0)
		{
			ArrayMax = 0;
			AllocatorInstance.Data = static_cast<FScriptContainerElement*>(FHeap::Realloc(AllocatorInstance.Data, 0, 0));
		}
	}

private:
	AllocatorType::ForAnyElementType AllocatorInstance;
	SizeType ArrayNum = 0;
	SizeType ArrayMax = 0;

	// quantize(Count): the element count that a request for Count elements really receives.
	static uint64 Quantize(uint64 Count)
	{
		return FHeap::RoundAllocationSize(static_cast<SIZE_T>(Count * sizeof(T)), 0) / sizeof(T);
	}

	// quantize(Wanted), or MaxCapacity when that does not fit in 31 bits or would hold fewer than
	// MustFit elements.
	static SizeType ClampedCapacity(uint64 Wanted, SizeType MustFit)
	{
		const uint64 Quantized = Quantize(Wanted);
		if (Quantized > static_cast<uint64>(MaxCapacity) || static_cast<SizeType>(Quantized) < MustFit)
		{
			return MaxCapacity;
		}
		return static_cast<SizeType>(Quantized);
	}

	// Moves the buffer to ArrayMax elements; a capacity of 0 releases it.
	void ResizeBuffer()
	{
		if (AllocatorInstance.Data || ArrayMax != 0)
		{
			AllocatorInstance.Data = static_cast<FScriptContainerElement*>(
				FHeap::Realloc(AllocatorInstance.Data, static_cast<SIZE_T>(ArrayMax) * sizeof(T), 0));
		}
	}

	// Called once ArrayNum exceeds ArrayMax. The first buffer holds max(n, 4) elements; later
	// buffers n + 3n/8 + 16, which keeps appends amortised constant.
	void GrowCapacity()
	{
		const uint64 NewNum = static_cast<uint64>(ArrayNum);
		const uint64 Wanted = ArrayMax == 0 ? (NewNum > 4 ? NewNum : 4) : NewNum + (3 * NewNum) / 8 + 16;
		ArrayMax = ClampedCapacity(Wanted, ArrayNum);
		ResizeBuffer();
	}

	// After a removal: small slack (under 16 KiB and at least two thirds in use), or fewer than 65
	// spare elements in a non-empty array, is kept; otherwise the buffer shrinks to the quantized
	// count, and an empty array gives its buffer back.
	void ShrinkAfterRemoval()
	{
		const int64 Spare = static_cast<int64>(ArrayMax) - ArrayNum;
		const bool bSmallSlack = static_cast<uint64>(Spare) * sizeof(T) < 16384
			&& 3 * static_cast<int64>(ArrayNum) >= 2 * static_cast<int64>(ArrayMax);
		const bool bFewSpare = ArrayNum != 0 && Spare < 65;
		if (bSmallSlack || bFewSpare)
		{
			return;
		}
		const SizeType NewMax = ArrayNum != 0 ? static_cast<SizeType>(Quantize(static_cast<uint64>(ArrayNum))) : 0;
		if (NewMax != ArrayMax)
		{
			ArrayMax = NewMax;
			ResizeBuffer();
		}
	}

	// Sets the elements to copies of Count elements at Source, the old elements already destroyed.
	// PreviousMax is the capacity of the buffer still held; it is reused when large enough.
	void CopyFromRaw(const T* Source, SizeType Count, SizeType PreviousMax, SizeType ExtraSlack)
	{
		ArrayNum = Count;
		if (Count == 0 && PreviousMax == 0 && ExtraSlack == 0)
		{
			ArrayMax = 0;
			return;
		}
		ReserveForCopy(Count + ExtraSlack, PreviousMax);
		CopyConstructRange(GetData(), Source, Count);
	}

	void ReserveForCopy(SizeType Count, SizeType PreviousMax)
	{
		const SizeType Wanted = ClampedCapacity(static_cast<uint64>(Count), Count);
		if (Wanted > PreviousMax)
		{
			ArrayMax = Wanted;
			ResizeBuffer();
		}
		else
		{
			ArrayMax = PreviousMax;
		}
	}

	template <typename ArgType>
	SizeType InsertBuilt(SizeType Index, ArgType&& Item)
	{
		// Built before the gap opens: Item may be an element that the move would shift or free.
		alignas(T) unsigned char Staging[sizeof(T)];
		new (Staging) T(std::forward<ArgType>(Item));
		InsertUninitialized(Index, 1);
		RelocateInto(GetData() + Index, Staging);
		return Index;
	}

	bool PointsIntoBuffer(const void* Address) const
	{
		const UPTRINT Offset = reinterpret_cast<UPTRINT>(Address) - reinterpret_cast<UPTRINT>(AllocatorInstance.Data);
		return AllocatorInstance.Data && Offset < static_cast<UPTRINT>(ArrayMax) * sizeof(T);
	}

	static void RelocateInto(T* Destination, void* Source)
	{
		std::memcpy(static_cast<void*>(Destination), Source, sizeof(T));
	}

	static void CopyConstructRange(T* Destination, const T* Source, SizeType Count)
	{
		if constexpr (std::is_trivially_copy_constructible_v<T>)
		{
			if (Count > 0)
			{
				std::memcpy(static_cast<void*>(Destination), static_cast<const void*>(Source), sizeof(T) * static_cast<SIZE_T>(Count));
			}
		}
		else
		{
			for (SizeType Index = 0; Index < Count; ++Index)
			{
				new (Destination + Index) T(Source[Index]);
			}
		}
	}

	void DestructRange(SizeType Index, SizeType Count)
	{
		if constexpr (!std::is_trivially_destructible_v<T>)
		{
			T* Elements = GetData() + Index;
			for (SizeType Offset = 0; Offset < Count; ++Offset)
			{
				Elements[Offset].~T();
			}
		}
	}
};
