// A growable array that keeps its first InlineCount elements inside the object and only takes a
// heap block (from FHeap) beyond them: the tick service's queues, whose usual few events must come
// and go each tick without an allocation. Elements are moved with their move constructors, so any
// movable type may be held. One thread at a time; indexes are the caller's to keep in range.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <new>
#include <type_traits>
#include <utility>

namespace LibRtc
{
template <typename T, int32 InlineCount>
class TInlineArray
{
	static_assert(InlineCount > 0, "the inline room holds at least one element");

public:
	TInlineArray() = default;
	TInlineArray(const TInlineArray&) = delete;
	TInlineArray& operator=(const TInlineArray&) = delete;

	~TInlineArray()
	{
		Reset();
		ReleaseHeap();
	}

	int32 Num() const { return Count; }
	bool IsEmpty() const { return Count == 0; }
	int32 Max() const { return Capacity; }
	bool IsInline() const { return Heap == nullptr; }

	T& operator[](int32 Index) { return GetData()[Index]; }
	const T& operator[](int32 Index) const { return GetData()[Index]; }
	T* begin() { return GetData(); }
	T* end() { return GetData() + Count; }
	const T* begin() const { return GetData(); }
	const T* end() const { return GetData() + Count; }

	template <typename... TArgs>
	T& Emplace(TArgs&&... Args)
	{
		if (Count == Capacity)
		{
			Reserve(Capacity * 2);
		}
		T* Element = ::new (static_cast<void*>(GetData() + Count)) T(std::forward<TArgs>(Args)...);
		++Count;
		return *Element;
	}

	// Makes room for at least Wanted elements; never shrinks.
	void Reserve(int32 Wanted)
	{
		if (Wanted > Capacity)
		{
			MoveToBlock(Wanted);
		}
	}

	// Destroys every element and keeps the storage.
	void Reset()
	{
		T* Data = GetData();
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Data[Index].~T();
		}
		Count = 0;
	}

	// Destroys the element at Index and moves the last element into its place.
	void RemoveAtSwap(int32 Index)
	{
		T* Data = GetData();
		Data[Index].~T();
		if (Index != Count - 1)
		{
			::new (static_cast<void*>(Data + Index)) T(std::move(Data[Count - 1]));
			Data[Count - 1].~T();
		}
		--Count;
	}

	// Gives back room the elements do not use: the inline room when they fit in it, else a block of
	// exactly their number.
	void Shrink()
	{
		if (Heap && Count < Capacity)
		{
			MoveToBlock(Count);
		}
	}

	// Takes every element of Source, which is left empty with its inline room; this array must be
	// empty. A heap block changes hands as it is; inline elements are moved one by one.
	void TakeAllFrom(TInlineArray& Source)
	{
		Reset();
		if (Source.Heap)
		{
			ReleaseHeap();
			Heap = Source.Heap;
			Capacity = Source.Capacity;
			Count = Source.Count;
			Source.Heap = nullptr;
			Source.Capacity = InlineCount;
			Source.Count = 0;
			return;
		}
		Reserve(Source.Count);
		T* Data = GetData();
		T* From = Source.GetData();
		for (int32 Index = 0; Index < Source.Count; ++Index)
		{
			::new (static_cast<void*>(Data + Index)) T(std::move(From[Index]));
			From[Index].~T();
		}
		Count = Source.Count;
		Source.Count = 0;
	}

private:
	T* GetData() { return Heap ? Heap : std::launder(reinterpret_cast<T*>(InlineRoom)); }
	const T* GetData() const { return const_cast<TInlineArray*>(this)->GetData(); }

	// Moves the elements into a block of Wanted elements, or back into the inline room when they
	// fit there and Wanted asks for no more.
	void MoveToBlock(int32 Wanted)
	{
		const bool bToInline = Wanted <= InlineCount;
		T* Target = bToInline ? std::launder(reinterpret_cast<T*>(InlineRoom))
							  : static_cast<T*>(FHeap::Malloc(sizeof(T) * static_cast<SIZE_T>(Wanted), alignof(T)));
		if (Target == GetData())
		{
			return;
		}
		T* Data = GetData();
		for (int32 Index = 0; Index < Count; ++Index)
		{
			::new (static_cast<void*>(Target + Index)) T(std::move(Data[Index]));
			Data[Index].~T();
		}
		ReleaseHeap();
		Heap = bToInline ? nullptr : Target;
		Capacity = bToInline ? InlineCount : Wanted;
	}

	void ReleaseHeap()
	{
		if (Heap)
		{
			FHeap::Free(Heap);
			Heap = nullptr;
			Capacity = InlineCount;
		}
	}

	alignas(T) unsigned char InlineRoom[sizeof(T) * InlineCount];
	T* Heap = nullptr;
	int32 Count = 0;
	int32 Capacity = InlineCount;
};
} // namespace LibRtc
