// Received text cut into chunks at positions taken from the input, and the input read as a close
// payload. Whatever the bytes, nothing crashes; for text whose one-piece decoding is clean, the
// chunks joined give exactly that text.
#include "FuzzRequire.h"
#include "LwsReceivedText.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 1)
	{
		return 0;
	}
	const size_t CutCount = Data[0] % 8;
	if (Size < 1 + CutCount)
	{
		return 0;
	}
	const uint8_t* Text = Data + 1 + CutCount;
	const size_t TextSize = Size - 1 - CutCount;
	std::vector<size_t> Cuts;
	for (size_t Index = 0; Index < CutCount; ++Index)
	{
		Cuts.push_back(TextSize == 0 ? 0 : Data[1 + Index] % (TextSize + 1));
	}
	std::sort(Cuts.begin(), Cuts.end());

	FLwsTextAssembler Assembler;
	FString Joined;
	size_t Start = 0;
	for (size_t Index = 0; Index <= Cuts.size(); ++Index)
	{
		const size_t End = Index < Cuts.size() ? Cuts[Index] : TextSize;
		Joined += Assembler.Append(Text + Start, End - Start, Index == Cuts.size());
		Start = End;
	}
	const FString Whole = DecodeUtf8Bytes(Text, TextSize);
	bool bClean = true;
	for (int32 Index = 0; Index < Whole.Len(); ++Index)
	{
		if ((*Whole)[Index] == u'?')
		{
			bClean = false;
		}
	}
	if (bClean)
	{
		Require(Joined.Len() == Whole.Len());
		Require(std::char_traits<char16_t>::compare(*Joined, *Whole, static_cast<size_t>(Whole.Len())) == 0);
	}

	uint16 Code = 0;
	FString Reason;
	ParsePeerClosePayload(Data, Size, Code, Reason);
	Require(Size >= 2 || (Code == 1005 && Reason.IsEmpty()));
	return 0;
}
