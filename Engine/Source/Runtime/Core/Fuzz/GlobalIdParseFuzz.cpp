// Parsing ids from arbitrary text, by length and as each form. The input is read both as 8-bit
// text (one unit per byte) and as raw UTF-16 units. Whatever parses prints in that form to a text
// that parses back to the same id; whatever fails leaves the out id alone.
#include "FuzzRequire.h"
#include "Misc/GlobalId.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr FGlobalId Sentinel(0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x0BADF00D);

void CheckText(const std::vector<TCHAR>& Units)
{
	// The units lie in a heap block of exactly their size, so ASan sees any read past them.
	const FStringView Text(Units.empty() ? nullptr : Units.data(), static_cast<int32>(Units.size()));

	FGlobalId Id = Sentinel;
	if (FGlobalId::Parse(Text, Id))
	{
		FGlobalId Again;
		Require(FGlobalId::Parse(Id.ToString(EGlobalIdFormat::Hex32), Again) && Again == Id);
	}
	else
	{
		Require(Id == Sentinel);
	}

	for (int32 Form = -1; Form <= 8; ++Form)
	{
		const EGlobalIdFormat Format = static_cast<EGlobalIdFormat>(Form);
		FGlobalId Exact = Sentinel;
		if (!FGlobalId::ParseExact(Text, Format, Exact))
		{
			Require(Exact == Sentinel);
			continue;
		}
		Require(Form >= 0 && Form <= 7);
		const FString Printed = Exact.ToString(Format);
		FGlobalId Again;
		Require(FGlobalId::ParseExact(Printed, Format, Again) && Again == Exact);
		Require(FGlobalId::Parse(Printed, Again) && Again == Exact);
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	CheckText(std::vector<TCHAR>(Data, Data + Size));

	std::vector<TCHAR> Wide(Size / 2);
	if (!Wide.empty())
	{
		std::memcpy(Wide.data(), Data, Wide.size() * sizeof(TCHAR));
	}
	CheckText(Wide);
	return 0;
}
