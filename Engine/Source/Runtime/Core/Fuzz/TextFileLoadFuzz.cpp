// Decoding of a text file's bytes as loaded from disk, whatever they hold: byte-order marks, odd
// counts, broken UTF-8, lone surrogates. The decoded text is checked against what each encoding
// allows, and a UTF-16 file must come back unit for unit.
#include "FuzzRequire.h"
#include "Misc/FileContents.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const int64 Count = static_cast<int64>(Size);
	const FString Text = DecodeFileText(Data, Count);
	Require(Text.Len() <= Count);
	Require(Text.IsEmpty() || (*Text)[Text.Len()] == 0);

	const bool bEven = Count % 2 == 0;
	const bool bLittle = bEven && Count >= 2 && Data[0] == 0xFF && Data[1] == 0xFE;
	const bool bBig = bEven && Count >= 2 && Data[0] == 0xFE && Data[1] == 0xFF;
	if (bLittle || bBig)
	{
		Require(Text.Len() == (Count - 2) / 2);
		for (int32 Index = 0; Index < Text.Len(); ++Index)
		{
			const uint8 First = Data[2 + 2 * Index];
			const uint8 Second = Data[3 + 2 * Index];
			const TCHAR Expected = bBig ? static_cast<TCHAR>((First << 8) | Second) : static_cast<TCHAR>((Second << 8) | First);
			Require((*Text)[Index] == Expected);
		}
	}
	else
	{
		// UTF-8 yields at most one unit per byte and never a zero unit for a non-zero byte.
		int64 Zeros = 0;
		for (int64 Index = 0; Index < Count; ++Index)
		{
			Zeros += Data[Index] == 0 ? 1 : 0;
		}
		int64 ZeroUnits = 0;
		for (int32 Index = 0; Index < Text.Len(); ++Index)
		{
			ZeroUnits += (*Text)[Index] == 0 ? 1 : 0;
		}
		Require(ZeroUnits == Zeros);
	}
	return 0;
}
