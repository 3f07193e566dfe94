/*
 * Holds at most one delegate binding, in the inline bytes when it fits in InlineUnits and in a
 * heap block otherwise. SizeInUnits tells whether a binding exists, and HeapStorage tells where it
 * lives. Copies are made by the binding itself through CreateCopy, while moves take over the heap
 * block or copy the inline bytes.
 */
#include "Delegates/DelegateStorage.h"

#include "HAL/Heap.h"

#include <algorithm>
#include <cstring>

FDelegateStorage::FDelegateStorage(const FDelegateStorage& Other)
{
	if (const FDelegateBinding* Source = Other.GetBindingBase())
	{
		Source->CreateCopy(*this);
	}
}

FDelegateStorage::FDelegateStorage(FDelegateStorage&& Other) noexcept
{
	TakeFrom(Other);
}

FDelegateStorage& FDelegateStorage::operator=(const FDelegateStorage& Other)
{
	if (this != &Other)
	{
		if (const FDelegateBinding* Source = Other.GetBindingBase())
		{
			Source->CreateCopy(*this);
		}
		else
		{
			Unbind();
		}
	}
	return *this;
}

FDelegateStorage& FDelegateStorage::operator=(FDelegateStorage&& Other) noexcept
{
	if (this != &Other)
	{
		Unbind();
		TakeFrom(Other);
	}
	return *this;
}

FDelegateStorage::~FDelegateStorage()
{
	if (FDelegateBinding* Binding = GetBindingBase())
	{
		// Zeroed first, so that code reached from the binding's destructor finds this delegate
		// unbound.
		SizeInUnits = 0;
		Binding->~FDelegateBinding();
	}
	if (HeapStorage)
	{
		FHeap::Free(HeapStorage);
	}
}

FDelegateId FDelegateStorage::GetHandle() const
{
	const FDelegateBinding* Binding = GetBindingBase();
	return Binding ? Binding->GetHandle() : 0;
}

FDelegateBinding* FDelegateStorage::GetBindingBase() const
{
	return SizeInUnits != 0 ? std::launder(static_cast<FDelegateBinding*>(StorageAddress())) : nullptr;
}

void FDelegateStorage::Unbind()
{
	if (SizeInUnits != 0 || HeapStorage)
	{
		// The binding moves into a temporary that destroys it once this delegate is consistent.
		FDelegateStorage Doomed(static_cast<FDelegateStorage&&>(*this));
	}
}

// Destroys the current binding, then returns raw storage for a new one. The caller must construct
// a binding there before anything else uses the delegate, since the non-zero SizeInUnits already
// makes GetBindingBase treat those bytes as one.
void* FDelegateStorage::AllocateBinding(SIZE_T Size)
{
	const int32 OldUnits = SizeInUnits;
	if (OldUnits != 0)
	{
		SizeInUnits = 0;
		std::launder(static_cast<FDelegateBinding*>(StorageAddress()))->~FDelegateBinding();
	}
	// Rounds up to whole units: if a unit were 16 bytes, 40 bytes would take (40 + 15) / 16 = 3.
	const int32 NewUnits = static_cast<int32>((Size + UnitSize - 1) / UnitSize);
	if (NewUnits != OldUnits)
	{
		// The old binding is gone: nothing of it needs to be kept.
		ResizeStorage(0, NewUnits);
	}
	SizeInUnits = NewUnits;
	return StorageAddress();
}

void FDelegateStorage::ResizeStorage(int32 KeptUnits, int32 NewUnits)
{
	if (NewUnits > InlineUnits)
	{
		// Has to be read before the next line overwrites HeapStorage.
		const bool bWasInline = HeapStorage == nullptr;
		HeapStorage = FHeap::Realloc(HeapStorage, static_cast<SIZE_T>(NewUnits) * UnitSize, UnitSize);
		if (bWasInline && KeptUnits > 0)
		{
			std::memcpy(HeapStorage, InlineStorage, static_cast<SIZE_T>(std::min(KeptUnits, InlineUnits)) * UnitSize);
		}
	}
	else if (HeapStorage)
	{
		// Never more than the inline units fit, whatever the caller asks to keep.
		const int32 Moved = std::min(KeptUnits, NewUnits);
		if (Moved > 0)
		{
			std::memcpy(InlineStorage, HeapStorage, static_cast<SIZE_T>(Moved) * UnitSize);
		}
		FHeap::Free(HeapStorage);
		HeapStorage = nullptr;
	}
}

void* FDelegateStorage::StorageAddress() const
{
	return HeapStorage ? HeapStorage : const_cast<unsigned char*>(InlineStorage);
}

// Overwrites the members without releasing anything, so this delegate must own no binding or heap
// block when it is called.
void FDelegateStorage::TakeFrom(FDelegateStorage& Other)
{
	HeapStorage = Other.HeapStorage;
	SizeInUnits = Other.SizeInUnits;
	if (!HeapStorage && SizeInUnits != 0)
	{
		// The binding moves as plain bytes, with no move constructor run, so it must not hold
		// pointers into itself.
		std::memcpy(InlineStorage, Other.InlineStorage, static_cast<SIZE_T>(SizeInUnits) * UnitSize);
	}
	Other.HeapStorage = nullptr;
	Other.SizeInUnits = 0;
}
