// FArchivePropertyChain: the stack of properties an archive is serialising, innermost on top. The
// properties are opaque to the archive; the chain only keeps their addresses. The first eight live
// inside the chain, more in one heap block (FHeap) that grows like an array. Every push and pop bumps
// an update counter (never 0) so that a caller can tell whether the chain changed since it looked.
// One thread at a time, like the archive that owns it.
#pragma once

#include "CoreTypes.h"

class FProperty;

class FArchivePropertyChain
{
public:
	static constexpr int32 InlineCount = 8;

	FArchivePropertyChain() = default;
	FArchivePropertyChain(const FArchivePropertyChain& Other);
	FArchivePropertyChain& operator=(const FArchivePropertyChain& Other);
	~FArchivePropertyChain();

	void Push(FProperty* Property);
	// Removes the top property; an empty chain stays empty.
	void Pop();

	int32 Num() const { return Count; }
	// The property at Index from the bottom (0) of the chain.
	FProperty* Get(int32 Index) const { return GetProperties()[Index]; }
	// The innermost property, or null for an empty chain.
	FProperty* Top() const { return Count > 0 ? GetProperties()[Count - 1] : nullptr; }
	uint32 GetUpdateCount() const { return UpdateCount; }

private:
	FProperty* Inline[InlineCount] = {};
	FProperty** Heap = nullptr;
	int32 Count = 0;
	int32 Capacity = InlineCount;
	uint32 UpdateCount = 0;

	FProperty** GetProperties() { return Heap ? Heap : Inline; }
	FProperty* const* GetProperties() const { return Heap ? Heap : Inline; }
	void BumpUpdateCount();
	void Reserve(int32 NewCapacity);
};
