// What the records copied out to the application are made of: blocks of the library's heap, which
// the matching release functions free, and texts as UTF-8 copies.
#pragma once

#include "HAL/Heap.h"
#include "String/FString.h"

#include <new>

namespace Zelk::Farlink
{
// A value-initialised record in a block of its own; null when out of memory.
template <typename TRecord>
TRecord* AllocateZeroed()
{
	void* Block = FHeap::Malloc(sizeof(TRecord));
	return Block ? new (Block) TRecord{} : nullptr;
}

// A UTF-8 copy of Text; an empty text gives an empty string.
inline const char* CopyText(const FString& Text)
{
	return reinterpret_cast<const char*>(ToUtf8CString(Text));
}
} // namespace Zelk::Farlink
