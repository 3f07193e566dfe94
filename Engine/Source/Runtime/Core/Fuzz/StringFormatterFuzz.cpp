// FStringFormatter::Format with fuzzed patterns, one unit per byte, or per byte pair after a 0xFF
// byte (so non-ASCII and white-space units beyond ASCII occur too). A zero unit ends the pattern.
// The pattern lies in a heap block of exactly its length plus terminator, so a read past it is an
// AddressSanitizer finding. The result is compared with a plain model of the format rules: a
// backquote before anything but "{" or a backquote, or at the end, returns the pattern unchanged;
// "{", white space, digits (wrapping at 32 bits), white space, "}" selects an argument or stays as
// written; every other character is copied.
#include "FuzzRequire.h"
#include "String/StringFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

namespace
{
constexpr SIZE_T MaxPatternUnits = 4096;

bool IsSpace(char16_t Unit)
{
	return Unit < 128 ? std::isspace(static_cast<unsigned char>(Unit)) != 0 : std::iswspace(static_cast<wint_t>(Unit)) != 0;
}

// Length of an argument index at Text[At], or 0 when the text there is not one.
SIZE_T MatchIndex(const std::u16string& Text, SIZE_T At, uint32& OutValue)
{
	SIZE_T Pos = At;
	if (Text[Pos] != u'{')
	{
		return 0;
	}
	++Pos;
	while (Pos < Text.size() && IsSpace(Text[Pos]))
	{
		++Pos;
	}
	const SIZE_T DigitsBegin = Pos;
	uint32 Value = 0;
	while (Pos < Text.size() && Text[Pos] >= u'0' && Text[Pos] <= u'9')
	{
		Value = Value * 10u + static_cast<uint32>(Text[Pos] - u'0');
		++Pos;
	}
	if (Pos == DigitsBegin)
	{
		return 0;
	}
	while (Pos < Text.size() && IsSpace(Text[Pos]))
	{
		++Pos;
	}
	if (Pos >= Text.size() || Text[Pos] != u'}')
	{
		return 0;
	}
	OutValue = Value;
	return Pos + 1 - At;
}

std::u16string Model(const std::u16string& Pattern, const std::vector<std::u16string>& ArgTexts)
{
	std::u16string Out;
	SIZE_T At = 0;
	while (At < Pattern.size())
	{
		uint32 Index = 0;
		if (const SIZE_T Length = MatchIndex(Pattern, At, Index))
		{
			const int32 Signed = static_cast<int32>(Index);
			if (Signed >= 0 && static_cast<SIZE_T>(Signed) < ArgTexts.size())
			{
				Out += ArgTexts[static_cast<SIZE_T>(Signed)];
			}
			else
			{
				Out.append(Pattern, At, Length);
			}
			At += Length;
		}
		else if (Pattern[At] == u'`')
		{
			if (At + 1 < Pattern.size() && (Pattern[At + 1] == u'{' || Pattern[At + 1] == u'`'))
			{
				Out += Pattern[At + 1];
				At += 2;
			}
			else
			{
				return Pattern;
			}
		}
		else
		{
			Out += Pattern[At++];
			while (At < Pattern.size() && Pattern[At] != u'`' && Pattern[At] != u'{')
			{
				Out += Pattern[At++];
			}
		}
	}
	return Out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	std::u16string Units;
	for (SIZE_T At = 0; At < Size && Units.size() < MaxPatternUnits; ++At)
	{
		char16_t Unit = Data[At];
		if (Data[At] == 0xFF && At + 2 < Size)
		{
			Unit = static_cast<char16_t>(Data[At + 1] | (Data[At + 2] << 8));
			At += 2;
		}
		if (Unit == 0)
		{
			break;
		}
		Units += Unit;
	}
	TCHAR* Pattern = static_cast<TCHAR*>(std::malloc((Units.size() + 1) * sizeof(TCHAR)));
	std::copy(Units.begin(), Units.end(), Pattern);
	Pattern[Units.size()] = 0;

	static const TCHAR Wide[] = u"w";
	FOrderedFormatArg Unknown(int64(9));
	Unknown.Kind = 99;
	TArray<FOrderedFormatArg> Args;
	Args.Add(FOrderedFormatArg(int64(-12)));
	Args.Add(FOrderedFormatArg(uint64(34)));
	Args.Add(FOrderedFormatArg(0.5));
	Args.Add(FOrderedFormatArg(FString(QNV_TEXT("s{0}"))));
	Args.Add(FOrderedFormatArg(Wide));
	Args.Add(Unknown);
	const std::vector<std::u16string> Texts = {u"-12", u"34", u"0.500000", u"s{0}", u"w", u""};

	const FString Result = FStringFormatter::Format(Pattern, Args);
	const std::u16string Actual(*Result, static_cast<SIZE_T>(Result.Len()));
	Require(Actual == Model(Units, Texts));
	std::free(Pattern);
	return 0;
}
