// FText::ImportFromString with fuzzed export forms, one unit per byte, or per byte pair after a 0xFF
// byte (FuzzText.h). The text lies in a heap block of exactly its length plus terminator, so a read past it is
// an AddressSanitizer finding. Properties:
//   - a successful import ends inside the input and the text's display string can be read;
//   - the export form of an imported text imports again, to a text showing the same string (a
//     number's form, printed with six decimals, from the second round on) and exporting the same;
//   - deep nesting ("LOCGEN_TOUPPER(" repeated) fails instead of exhausting the stack.
#include "FuzzRequire.h"
#include "FuzzText.h"
#include "Internationalization/Text.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	std::vector<TCHAR> Units;
	AppendFuzzUnits(Units, Data, Size, 16384);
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
