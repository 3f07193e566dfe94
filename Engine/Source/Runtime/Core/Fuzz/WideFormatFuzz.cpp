// GetVarArgs with fuzzed patterns. The first byte picks the capacity; the rest is the pattern, one
// unit per byte, or per byte pair after a 0xFF byte (so non-ASCII units occur too).
//
// Every argument is safe for every conversion the engine accepts: each variadic slot holds a
// pointer to a short text that reads as UTF-16 ("fuzz") and as 8-bit text ("f"), and is harmless
// as an integer, a character, a width or a double; the first eight doubles come from real double
// arguments. A pattern of at most 64 units consumes at most 43 arguments (two per three units at
// most), fewer than are passed, so no conversion reads past the argument list.
#include "FuzzRequire.h"
#include "FuzzText.h"
#include "String/GenericWidePlatformString.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr SIZE_T MaxPatternUnits = 64;
const TCHAR SafeText[] = u"fuzz";

int32 Run(TCHAR* Dest, int32 Capacity, const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	const int32 Result = FGenericWidePlatformString::GetVarArgs(Dest, Capacity, Pattern, Args);
	va_end(Args);
	return Result;
}
} // namespace

#define QNV_FUZZ_ARGS8 SafeText, SafeText, SafeText, SafeText, SafeText, SafeText, SafeText, SafeText

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	const int32 Capacity = 1 + Data[0] % 128;

	std::vector<TCHAR> Pattern;
	AppendFuzzUnits(Pattern, Data + 1, Size - 1, MaxPatternUnits);
	Pattern.push_back(0);

	std::vector<TCHAR> Dest(static_cast<SIZE_T>(Capacity));
	const int32 Result = Run(Dest.data(), Capacity, Pattern.data(),
		0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5,
		QNV_FUZZ_ARGS8, QNV_FUZZ_ARGS8, QNV_FUZZ_ARGS8, QNV_FUZZ_ARGS8,
		QNV_FUZZ_ARGS8, QNV_FUZZ_ARGS8, QNV_FUZZ_ARGS8, QNV_FUZZ_ARGS8);

	// The text is always terminated within the capacity; a result is -1 or its length.
	Require(Result >= -1 && Result < Capacity);
	SIZE_T Length = 0;
	while (Length < Dest.size() && Dest[Length] != 0)
	{
		++Length;
	}
	Require(Length < Dest.size());
	// A %c of zero may end the visible text early, but the result still names the terminator.
	Require(Result == -1 || (Result >= static_cast<int32>(Length) && Dest[static_cast<SIZE_T>(Result)] == 0));
	return 0;
}
