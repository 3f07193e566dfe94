/*
 * Small text helpers for service calls: joining strings, comparing string lists and checking
 * identifiers.
 */
#include "Services/ServiceText.h"

FString JoinWithAmpersand(const TArray<FString>& Strings)
{
	return JoinStrings(Strings, u"&");
}

bool EqualStringArraysCaseless(const TArray<FString>& A, const TArray<FString>& B)
{
	if (A.Num() != B.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.Num(); ++Index)
	{
		// Order matters, and FString's own equality decides each pair.
		if (!(A[Index] == B[Index]))
		{
			return false;
		}
	}
	return true;
}

QNV_EResult ValidateIdentifier(const ANSICHAR* Text)
{
	constexpr int32 MinLength = 2;
	constexpr int32 MaxLength = 64;
	if (Text == nullptr)
	{
		return QNV_InvalidParameters;
	}
	int32 Length = 0;
	// At most 65 units are read, so an overlong text is not scanned to its end; reaching Length 65
	// makes the final range check refuse it.
	for (; Length <= MaxLength && Text[Length] != 0; ++Length)
	{
		// ASCII by value: the C library's class would follow the host's locale and could take
		// bytes above 127 for letters.
		const ANSICHAR Byte = Text[Length];
		const bool bAllowed = (Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z')
			|| (Byte >= '0' && Byte <= '9') || Byte == '-';
		if (!bAllowed)
		{
			return QNV_InvalidParameters;
		}
	}
	return Length >= MinLength && Length <= MaxLength ? QNV_Success : QNV_InvalidParameters;
}
