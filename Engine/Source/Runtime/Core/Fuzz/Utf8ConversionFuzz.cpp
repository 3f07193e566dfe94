// UTF-8 -> UTF-16 -> UTF-8 round trips on arbitrary bytes. Checks that the measuring pass and the
// conversion agree, that no pass writes past an exactly sized buffer (ASan), that a second round
// trip changes nothing, and that input decoded without any replacement comes back byte for byte.
#include "FuzzRequire.h"
#include "String/CharConversion.h"
#include "String/UnicodeTranscode.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<TCHAR> Decode(const char* Bytes, int64 Count)
{
	const int64 Units = FUnicodeTranscode::Utf8ToUtf16(nullptr, 0, Bytes, Count);
	Require(Units >= 0 && Units <= Count);
	std::vector<TCHAR> Wide(static_cast<SIZE_T>(Units));
	Require(FUnicodeTranscode::Utf8ToUtf16(Wide.data(), Units, Bytes, Count) == Units);
	return Wide;
}

bool HasLoneSurrogate(const std::vector<TCHAR>& Wide)
{
	for (SIZE_T Index = 0; Index < Wide.size(); ++Index)
	{
		const TCHAR Unit = Wide[Index];
		if (Unit >= 0xD800 && Unit <= 0xDBFF)
		{
			if (Index + 1 >= Wide.size() || Wide[Index + 1] < 0xDC00 || Wide[Index + 1] > 0xDFFF)
			{
				return true;
			}
			++Index;
		}
		else if (Unit >= 0xDC00 && Unit <= 0xDFFF)
		{
			return true;
		}
	}
	return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const char* Bytes = reinterpret_cast<const char*>(Data);
	const int64 Count = static_cast<int64>(Size);

	const std::vector<TCHAR> Wide = Decode(Bytes, Count);
	Require(!HasLoneSurrogate(Wide));

	// A smaller room is respected (a null destination would mean counting, so the room is not 0).
	if (Wide.size() >= 2)
	{
		std::vector<TCHAR> Half(Wide.size() / 2);
		const int64 Room = static_cast<int64>(Half.size());
		Require(FUnicodeTranscode::Utf8ToUtf16(Half.data(), Room, Bytes, Count) <= Room);
	}

	// An empty vector may have no storage at all; the buffer gives null for a null input.
	const FWideToUtf8 Utf8(Wide.empty() ? u"" : Wide.data(), static_cast<int32>(Wide.size()));
	Require(Utf8.Get() != nullptr);
	// A trailing zero unit is the terminator: converted, but not counted in Length().
	const int64 EncodedBytes = Utf8.Length() + (!Wide.empty() && Wide.back() == 0 ? 1 : 0);
	const std::vector<TCHAR> Again = Decode(Utf8.Get(), EncodedBytes);
	Require(Again == Wide);

	const bool bInputHadQuestionMark = std::memchr(Data, '?', Size) != nullptr;
	bool bOutputHasQuestionMark = false;
	for (const TCHAR Unit : Wide)
	{
		bOutputHasQuestionMark = bOutputHasQuestionMark || Unit == u'?';
	}
	if (!bInputHadQuestionMark && !bOutputHasQuestionMark)
	{
		Require(EncodedBytes == Count && std::memcmp(Utf8.Get(), Data, Size) == 0);
	}

	// The zero-terminated buffers: the text up to the first zero byte, terminator decoded too.
	const std::string Terminated(Bytes, strnlen(Bytes, Size));
	const FUtf8ToWide TerminatedWide(Terminated.c_str());
	const std::vector<TCHAR> Expected = Decode(Terminated.c_str(), static_cast<int64>(Terminated.size()) + 1);
	Require(TerminatedWide.Length() + 1 == static_cast<int32>(Expected.size()));
	Require(std::memcmp(TerminatedWide.Get(), Expected.data(), Expected.size() * sizeof(TCHAR)) == 0);

	const FWideToUtf8 TerminatedUtf8(TerminatedWide.Get());
	Require(TerminatedUtf8.Get()[TerminatedUtf8.Length()] == 0);
	const FUtf8ToWide TerminatedAgain(TerminatedUtf8.Get());
	Require(TerminatedAgain.Length() == TerminatedWide.Length());
	Require(std::memcmp(TerminatedAgain.Get(), TerminatedWide.Get(), static_cast<SIZE_T>(TerminatedWide.Length()) * sizeof(TCHAR)) == 0);
	return 0;
}
