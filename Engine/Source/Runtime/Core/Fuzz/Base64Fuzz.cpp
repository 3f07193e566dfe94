// Base64 decoding of arbitrary text in both alphabets, and encode -> decode round trips of
// arbitrary bytes. Output buffers are sized exactly, so ASan sees any write past them. The first
// input byte picks the alphabet; the rest is read both as 8-bit text (one unit per byte, which
// reaches valid Base64 quickly) and as raw UTF-16 units.
#include "FuzzRequire.h"
#include "Misc/Base64.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Decodes into a buffer of exactly the decoded size (none when it is 0).
bool Decode(const std::vector<TCHAR>& Text, EBase64Alphabet Alphabet, std::vector<uint8>& Out)
{
	const int32 Count = static_cast<int32>(Text.size());
	const int32 Size = Base64GetDecodedSize(Text.data(), Count);
	Require(Size >= 0 && Size <= Count);
	Out.assign(static_cast<SIZE_T>(Size), 0);
	// One byte too little is always refused.
	if (Size > 0)
	{
		Require(!Base64Decode(Text.data(), Count, Out.data(), Size - 1, Alphabet));
	}
	return Base64Decode(Text.data(), Count, Size > 0 ? Out.data() : nullptr, Size, Alphabet);
}

void CheckDecode(const std::vector<TCHAR>& Text, EBase64Alphabet Alphabet)
{
	std::vector<uint8> Bytes;
	if (!Decode(Text, Alphabet, Bytes))
	{
		return;
	}
	// What decoded encodes to a text that decodes to the same bytes.
	const FString Encoded = Base64Encode(Bytes.data(), static_cast<int32>(Bytes.size()));
	std::vector<TCHAR> Again(*Encoded, *Encoded + Encoded.Len());
	std::vector<uint8> AgainBytes;
	Require(Decode(Again, EBase64Alphabet::Standard, AgainBytes));
	Require(AgainBytes == Bytes);

	if (Alphabet == EBase64Alphabet::Standard)
	{
		FString Decoded;
		Require(Base64DecodeToString(FString(Text.data(), static_cast<int32>(Text.size())), Decoded));
		Require(Decoded.Len() == static_cast<int32>(Bytes.size()));
	}
}

void CheckRoundTrip(const uint8* Bytes, int32 Count)
{
	const FString Encoded = Base64Encode(Bytes, Count);
	Require(Encoded.Len() == (Count + 2) / 3 * 4);
	std::vector<TCHAR> Text(*Encoded, *Encoded + Encoded.Len());
	std::vector<uint8> Decoded;
	Require(Decode(Text, EBase64Alphabet::Standard, Decoded));
	Require(Decoded.size() == static_cast<SIZE_T>(Count) && (Decoded.empty() || std::memcmp(Decoded.data(), Bytes, Decoded.size()) == 0));

	for (TCHAR& Unit : Text)
	{
		Unit = Unit == u'+' ? u'-' : Unit == u'/' ? u'_' : Unit;
	}
	Require(Decode(Text, EBase64Alphabet::UrlSafe, Decoded));
	Require(Decoded.size() == static_cast<SIZE_T>(Count) && (Decoded.empty() || std::memcmp(Decoded.data(), Bytes, Decoded.size()) == 0));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	const EBase64Alphabet Alphabet = (Data[0] & 1) ? EBase64Alphabet::UrlSafe : EBase64Alphabet::Standard;
	const uint8* Rest = Data + 1;
	const size_t RestSize = Size - 1;

	std::vector<TCHAR> Narrow(Rest, Rest + RestSize);
	CheckDecode(Narrow, Alphabet);

	std::vector<TCHAR> Wide(RestSize / 2);
	if (!Wide.empty())
	{
		std::memcpy(Wide.data(), Rest, Wide.size() * sizeof(TCHAR));
	}
	CheckDecode(Wide, Alphabet);

	CheckRoundTrip(Rest, static_cast<int32>(RestSize));
	return 0;
}
