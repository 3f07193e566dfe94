// FText::ImportFromString with fuzzed export forms, one unit per byte, or per byte pair after a 0xFF
// byte. The text lies in a heap block of exactly its length plus terminator, so a read past it is
// an AddressSanitizer finding. Properties:
//   - a successful import ends inside the input and the text's display string can be read;
//   - the export form of an imported text imports again, to a text showing the same string (a
//     number's form, printed with six decimals, from the second round on) and exporting the same;
//   - deep nesting ("LOCGEN_TOUPPER(" repeated) fails instead of exhausting the stack.
#include "FuzzRequire.h"
#include "Internationalization/Text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
bool SameUnits(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<size_t>(A.Len())) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	std::vector<char16_t> Units;
	for (size_t Index = 0; Index < Size && Units.size() < 16384; ++Index)
	{
		if (Data[Index] == 0xFF && Index + 2 < Size)
		{
			Units.push_back(static_cast<char16_t>(Data[Index + 1] | (Data[Index + 2] << 8)));
			Index += 2;
		}
		else
		{
			Units.push_back(static_cast<char16_t>(Data[Index]));
		}
	}
	char16_t* Text = new char16_t[Units.size() + 1];
	if (!Units.empty())
	{
		std::memcpy(Text, Units.data(), Units.size() * sizeof(char16_t));
	}
	Text[Units.size()] = 0;

	FText Imported;
	const TCHAR* End = FText::ImportFromString(Text, Imported);
	if (End)
	{
		Require(End >= Text && End <= Text + Units.size());
		const FString Shown = Imported.ToString();
		FString Exported;
		Imported.ExportToString(Exported);
		FText Again;
		const TCHAR* AgainEnd = FText::ImportFromString(*Exported, Again);
		Require(AgainEnd != nullptr);
		// A number's export form prints its value with six decimals, so the first round may lose
		// digits that the text showed; after it the form is a fixed point.
		if (Exported.Find(u"LOCGEN_NUMBER") == -1 && Exported.Find(u"LOCGEN_PERCENT") == -1
			&& Exported.Find(u"LOCGEN_CURRENCY") == -1)
		{
			Require(SameUnits(Again.ToString(), Shown));
		}
		FString ExportedAgain;
		Again.ExportToString(ExportedAgain);
		Require(SameUnits(ExportedAgain, Exported));
	}
	delete[] Text;
	return 0;
}
