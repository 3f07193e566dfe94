/*
 * Converts a file name to UTF-8 on first use and keeps the result.
 */
#include "CloudStorage/StorageFileRecords.h"

#include "String/CharConversion.h"

namespace Zelk::Farlink
{
const ANSICHAR* FStorageFileName::GetUtf8() const
{
	if (!bUtf8Made)
	{
		const FWideToUtf8 Converted(*Name, Name.Len());
		Utf8.SetNum(0);
		for (int32 Index = 0; Converted.Get() && Index < Converted.Length(); ++Index)
		{
			Utf8.Add(static_cast<ANSICHAR>(Converted.Get()[Index]));
		}
		Utf8.Add('\0');
		bUtf8Made = true;
	}
	return Utf8.GetData();
}

int32 FStorageFileName::GetUtf8Length() const
{
	GetUtf8();
	// The stored terminator is not counted: "abc" takes 4 bytes and gives 3.
	return Utf8.Num() - 1;
}
} // namespace Zelk::Farlink
