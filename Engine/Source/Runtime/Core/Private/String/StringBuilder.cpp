/*
 * Collects UTF-16 text between Begin and End, in inline memory first and in a heap block once Grow
 * has run. bHeap records which of the two is in use, so only a heap block is freed or handed out.
 */
#include "String/StringBuilder.h"

#include "HAL/Heap.h"
#include "String/GenericWidePlatformString.h"

#include <cstdarg>
#include <cstring>

FStringBuilder::~FStringBuilder()
{
	if (bHeap)
	{
		FHeap::Free(Begin);
	}
}

void FStringBuilder::Grow(int32 Count)
{
	// Counting from the capacity and not the length leaves room for Count more units in any case:
	// capacity 256 and Count 10 want 266 and get 512.
	const uint64 Wanted = static_cast<uint64>(Capacity()) + static_cast<uint64>(Count);
	uint64 NewCapacity = 1;
	while (NewCapacity < Wanted)
	{
		NewCapacity *= 2;
	}
	const int32 Length = Len();
	TCHAR* NewBuffer = static_cast<TCHAR*>(FHeap::Malloc(static_cast<SIZE_T>(NewCapacity) * sizeof(TCHAR)));
	std::memcpy(NewBuffer, Begin, static_cast<SIZE_T>(Length) * sizeof(TCHAR));
	if (bHeap)
	{
		FHeap::Free(Begin);
	}
	Begin = NewBuffer;
	End = NewBuffer + Length;
	CapacityEnd = NewBuffer + NewCapacity;
	bHeap = true;
}

// Hands the heap block to the caller, who then has to free it, and restarts empty on the inline
// buffer. Null means the text is still inline, and the builder is unchanged.
TCHAR* FStringBuilder::ReleaseHeapBufferTo(TCHAR* InlineBuffer, int32 InlineCount)
{
	if (!bHeap)
	{
		return nullptr;
	}
	TCHAR* Released = const_cast<TCHAR*>(Terminate());
	Begin = InlineBuffer;
	End = InlineBuffer;
	CapacityEnd = InlineBuffer + InlineCount;
	bHeap = false;
	return Released;
}

void FStringBuilder::Append(const TCHAR* Units, int32 Count)
{
	if (Count <= 0)
	{
		return;
	}
	// Units may be this builder's own text, which growing moves.
	const UPTRINT SelfOffset = reinterpret_cast<UPTRINT>(Units) - reinterpret_cast<UPTRINT>(Begin);
	const bool bFromSelf = SelfOffset < static_cast<UPTRINT>(Len()) * sizeof(TCHAR);
	EnsureSpace(Count);
	if (bFromSelf)
	{
		Units = Begin + SelfOffset / sizeof(TCHAR);
	}
	std::memcpy(End, Units, static_cast<SIZE_T>(Count) * sizeof(TCHAR));
	End += Count;
}

void FStringBuilder::Append(const TCHAR* Text)
{
	if (Text)
	{
		Append(Text, WideStringLength(Text));
	}
}

void FStringBuilder::AppendFormatted(const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	for (;;)
	{
		const int32 Free = static_cast<int32>(CapacityEnd - End);
		va_list ArgsCopy;
		va_copy(ArgsCopy, Args);
		const TCHAR* PatternPos = Pattern;
		const int32 Result = FGenericWidePlatformString::GetVarArgs(End, Free, PatternPos, ArgsCopy);
		va_end(ArgsCopy);
		// End moves only on success, so a failed try is overwritten by the next one in the larger
		// buffer.
		if (Result >= 0 && Result < Free)
		{
			End += Result;
			break;
		}
		Grow(64);
	}
	va_end(Args);
}
