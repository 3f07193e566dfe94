/*
 * Hands strings out as zero-terminated UTF-8, either into a buffer the caller provides or in a new
 * block from FHeap::Malloc, which is null when the allocation fails. Exceeding Limit only logs a
 * warning; the copy still goes ahead.
 */
#include "Misc/CallerBuffer.h"

#include "HAL/Heap.h"
#include "String/CharConversion.h"

#include <cstring>

QNV_EResult CopyStringToCallerBuffer(const FString& Text, char* Buffer, int32_t* InOutLength, int32 Limit, EOverLongTextForm Form)
{
	if (!InOutLength)
	{
		return QNV_InvalidParameters;
	}
	const FWideToUtf8 Utf8(*Text, Text.Len() + 1);
	const int32 Length = Utf8.Length();
	if (Length > Limit)
	{
		// Ids and tokens go out through here: the line names the text in its log form only.
		WarnInMemoryStringTooLong(FStringView(*Text, Text.Len()), Length, Limit, Form);
	}
	// The capacity is read before the needed size, terminator included, replaces it. "abc" reports
	// 4 and fails with room for 3; a null buffer just gets the size.
	const int32 GivenLength = *InOutLength;
	*InOutLength = Length + 1;
	if (!Buffer || Length >= GivenLength)
	{
		return QNV_LimitExceeded;
	}
	std::memcpy(Buffer, Utf8.Get(), static_cast<SIZE_T>(Length));
	Buffer[Length] = '\0';
	return QNV_Success;
}

char* CopyTextForCaller(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text, Text.Len());
	const SIZE_T Length = static_cast<SIZE_T>(Utf8.Length());
	char* Copy = static_cast<char*>(FHeap::Malloc(Length + 1));
	if (Copy)
	{
		if (Length > 0)
		{
			std::memcpy(Copy, Utf8.Get(), Length);
		}
		Copy[Length] = '\0';
	}
	return Copy;
}
