// Text format patterns compiled from fuzzed text (one unit per byte, or per byte pair after a 0xFF
// byte (FuzzText.h)) and formatted with a fixed set of ordered arguments, from a string and from a text.
// Properties:
//   - a pattern without back quotes formatted with no arguments gives its own text back: every
//     placeholder is echoed as written;
//   - formatting never changes the pattern: the same arguments give the same result twice;
//   - the argument names are listed once each, and a pattern that did not compile fails validation.
#include "FuzzRequire.h"
#include "FuzzText.h"
#include "Internationalization/TextFormatter.h"
#include "Internationalization/TextHistory.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	std::vector<TCHAR> Units;
	AppendFuzzUnits(Units, Data, Size, 4096);
	const FString Source(Units.data(), static_cast<int32>(Units.size()));
	const bool bHasEscape = Source.FindChar(u'`') != -1;

	const FTextFormat FromString = FTextFormat::FromString(Source);
	const FTextFormat FromText = FTextFormat::FromText(FText::FromString(Source));
	for (const FTextFormat* Pattern : {&FromString, &FromText})
	{
		const FText Bare = FText::Format(*Pattern, TArray<FFormatArgumentValue>());
		if (!bHasEscape)
		{
			Require(SameUnits(Bare.ToString(), Source));
		}
		const FText First = FText::Format(*Pattern, {FFormatArgumentValue(int64{-42}), FFormatArgumentValue(2.5),
													 FFormatArgumentValue(FText::FromString(FString(u"t"))),
													 FFormatArgumentValue(ETextGender::Neuter), FFormatArgumentValue(uint64{7})});
		const FText Second = FText::Format(*Pattern, {FFormatArgumentValue(int64{-42}), FFormatArgumentValue(2.5),
													  FFormatArgumentValue(FText::FromString(FString(u"t"))),
													  FFormatArgumentValue(ETextGender::Neuter), FFormatArgumentValue(uint64{7})});
		Require(SameUnits(First.ToString(), Second.ToString()));
		Require(SameUnits(First.GetData()->GetHistory().BuildInvariantDisplayString(), First.ToString()));

		TArray<FString> Names;
		Pattern->GetArgumentNames(Names);
		for (int32 Index = 0; Index < Names.Num(); ++Index)
		{
			for (int32 Other = Index + 1; Other < Names.Num(); ++Other)
			{
				Require(!SameUnits(Names[Index], Names[Other]));
			}
		}
		TArray<FString> Errors;
		// A compiled pattern may still fail validation (a modifier missing a plural form); one that did
		// not compile always fails it.
		Require(Pattern->IsValid() || !Pattern->Validate(nullptr, Errors));
	}
	return 0;
}
