// The exports that turn the library's values into text, and the text copy the components hand out.
#include "HAL/Heap.h"
#include "Misc/CallerBuffer.h"
#include "Platform/ContinuanceTokenOwners.h"
#include "Platform/ForwardingExports.h"
#include "String/FString.h"
#include "qnv_text.h"

#include <cstring>

namespace
{
// Continuance tokens pass the copy-out's length check against this limit.
constexpr int32 ContinuanceTokenTextLimit = 8192;
} // namespace

QNV_EResult QNV_ByteArray_ToString(const uint8_t* ByteArray, uint32_t ByteArrayLength, char* OutBuffer, uint32_t* InOutBufferLength)
{
	if (!ByteArray || ByteArrayLength == 0 || !OutBuffer || !InOutBufferLength || *InOutBufferLength == 0)
	{
		return QNV_InvalidParameters;
	}
	// Counted in 64 bits: twice a count near 2^32 does not fit the 32-bit length.
	const uint64 Needed = 2ull * ByteArrayLength + 1;
	if (Needed > UINT32_MAX)
	{
		return QNV_InvalidParameters;
	}
	const uint32_t Given = *InOutBufferLength;
	*InOutBufferLength = static_cast<uint32_t>(Needed);
	if (Given < Needed)
	{
		return QNV_LimitExceeded;
	}
	static constexpr char Digits[] = "0123456789ABCDEF";
	for (uint32_t Index = 0; Index < ByteArrayLength; ++Index)
	{
		OutBuffer[2 * Index] = Digits[ByteArray[Index] >> 4];
		OutBuffer[2 * Index + 1] = Digits[ByteArray[Index] & 15];
	}
	OutBuffer[2ull * ByteArrayLength] = '\0';
	return QNV_Success;
}

QNV_EResult QNV_ContinuanceToken_ToString(QNV_ContinuanceToken ContinuanceToken, char* OutBuffer, int32_t* InOutBufferLength)
{
	// Only a component that holds the token answers for its handle: an address no live owner vouches
	// for (freed with its platform, or never a token) is refused, not read.
	return Zelk::Farlink::ForwardResult(
		[&] {
			FString Text;
			if (!Zelk::Farlink::FindContinuanceTokenText(ContinuanceToken, Text))
			{
				return QNV_InvalidParameters;
			}
			// The token is a credential: past the limit its line gives the lengths only.
			return CopyStringToCallerBuffer(Text, OutBuffer, InOutBufferLength, ContinuanceTokenTextLimit, EOverLongTextForm::LengthsOnly);
		},
		ContinuanceToken);
}

char* Zelk::Farlink::SdkStrDup(const char* Text)
{
	if (!Text)
	{
		return nullptr;
	}
	const SIZE_T Length = std::strlen(Text);
	char* Copy = static_cast<char*>(FHeap::Malloc(Length + 1));
	if (Copy)
	{
		std::memcpy(Copy, Text, Length + 1);
	}
	return Copy;
}
