#include "CloudStorage/StorageFileNames.h"

namespace Zelk::Farlink
{
bool IsStorageFileNameByte(uint8 Byte)
{
	const bool bAlnum = (Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9');
	return bAlnum || Byte == '!' || Byte == '\'' || Byte == '(' || Byte == ')' || Byte == '-' || Byte == '.' || Byte == '/' || Byte == '_';
}

bool HasFoldingPathSegment(const char* Name, int32 Length)
{
	int32 Start = 0;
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
