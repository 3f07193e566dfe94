// FText::ImportFromString with fuzzed export forms, one unit per byte, or per byte pair after a 0xFF
// byte. The text lies in a heap block of exactly its length plus terminator, so a read past it is
// an AddressSanitizer finding. Properties:
//   - a successful import ends inside the input and the text's display string can be read;
//   - the export form of an imported text imports again, to a text showing the same string;
//   - deep nesting ("LOCGEN_TOUPPER(" repeated) fails instead of exhausting the stack.
#include "FuzzRequire.h"
#include "Internationalization/Text.h"

#include <cstdint>
#include <cstring>
#include <vector>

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
		Require(Again.ToString().Len() == Shown.Len()
				&& std::memcmp(*Again.ToString(), *Shown, sizeof(TCHAR) * static_cast<size_t>(Shown.Len())) == 0);
	}
	delete[] Text;
	return 0;
}
