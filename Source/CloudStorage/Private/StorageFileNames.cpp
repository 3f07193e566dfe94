/*
 * Checks storage names against a fixed set of ASCII bytes and finds path segments that are empty,
 * "." or "..". The two checks are separate: ScanStorageName accepts "a/../b", which
 * HasFoldingPathSegment catches.
 */
#include "CloudStorage/StorageFileNames.h"

namespace Zelk::Farlink
{
bool IsStorageFileNameByte(uint8 Byte)
{
	const bool bAlnum = (Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9');
	return bAlnum || Byte == '!' || Byte == '\'' || Byte == '(' || Byte == ')' || Byte == '-' || Byte == '.' || Byte == '/' || Byte == '_';
}

FStorageNameScan ScanStorageName(const char* Name, int32 MaxBytes, char ExtraByte)
{
	FStorageNameScan Scan;
	if (!Name || Name[0] == '\0' || Name[0] == '/')
	{
		Scan.Fault = EStorageNameFault::Empty;
		return Scan;
	}
	for (; Name[Scan.Index] != '\0'; ++Scan.Index)
	{
		// Reached only on a byte before the terminator: with MaxBytes 4, "abcd" passes and "abcde"
		// is TooLong at index 4.
		if (Scan.Index == MaxBytes)
		{
			Scan.Fault = EStorageNameFault::TooLong;
			return Scan;
		}
		const char Byte = Name[Scan.Index];
		if (!IsStorageFileNameByte(static_cast<uint8>(Byte)) && (ExtraByte == '\0' || Byte != ExtraByte))
		{
			Scan.Fault = EStorageNameFault::BadByte;
			return Scan;
		}
	}
	return Scan;
}

bool HasFoldingPathSegment(const char* Name, int32 Length)
{
	int32 Start = 0;
	// Goes one step past the last byte to close the final segment: "a/" ends in an empty one and
	// answers true.
	for (int32 Index = 0; Index <= Length; ++Index)
	{
		if (Index < Length && Name[Index] != '/')
		{
			continue;
		}
		const int32 SegmentLength = Index - Start;
		const bool bDots = (SegmentLength == 1 && Name[Start] == '.') || (SegmentLength == 2 && Name[Start] == '.' && Name[Start + 1] == '.');
		if (SegmentLength == 0 || bDots)
		{
			return true;
		}
		Start = Index + 1;
	}
	return false;
}
} // namespace Zelk::Farlink
