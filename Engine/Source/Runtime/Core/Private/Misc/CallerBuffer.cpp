#include "Misc/CallerBuffer.h"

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
