// Names made from fuzzed texts (configuration keys and log category names come from outside). Each
// byte is one unit, or a byte pair after a 0xFF byte (so units above 127 occur too); zero units
// become "0" so the text stays one zero-terminated run.
// Properties: a name that is neither None nor the size-error name spells its text (EqualsString)
// and prints as it ignoring ASCII case; finding it again gives the same name; the counted form
// agrees with the zero-terminated one; only texts of 1024 units or more give the size-error name.
#include "FuzzRequire.h"
#include "FuzzText.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr SIZE_T MaxUnits = 1100;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	std::vector<TCHAR> Text;
	AppendFuzzUnits(Text, Data, Size, MaxUnits);
	std::replace(Text.begin(), Text.end(), TCHAR(0), TCHAR(u'0'));
	const int32 Count = static_cast<int32>(Text.size());
	Text.push_back(0);

	const FInternedName Name = FInternedName::FromWide(Text.data());
	Require(FInternedName::FromWide(Text.data(), Count) == Name);
	const FInternedName SizeError = FInternedName::FromAnsi("ERROR_NAME_SIZE_EXCEEDED");
	if (Count >= 1024 + 11)
	{
		Require(Name == SizeError);
		return 0;
	}
	if (Count < 1024)
	{
		Require(Name != SizeError || FGenericWidePlatformString::CompareIgnoreCase(Text.data(), u"ERROR_NAME_SIZE_EXCEEDED") == 0);
	}
	if (Name.IsNone() || Name == SizeError)
	{
		return 0;
	}
	Require(Name.EqualsString(Text.data()));
	Require(FGenericWidePlatformString::CompareIgnoreCase(*Name.ToString(), Text.data()) == 0);
	Require(FInternedName::FromWide(Text.data(), EInternMode::FindOnly) == Name);
	Require(Name.GetNumber() == FInternedName::ParseNumberSuffix(Text.data(), Count));
	return 0;
}
