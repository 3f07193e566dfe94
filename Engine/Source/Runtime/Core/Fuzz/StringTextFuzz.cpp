// Drives the string operations that read configuration and message text (the numeric tests,
// splitting, searching, replacing, trimming and wildcard matching) with arbitrary UTF-16 units,
// embedded zeros and lone surrogates included, and checks the invariants that callers rely on.
#include "FuzzRequire.h"
#include "String/FString.h"
#include "String/TextScan.h"

#include <cstdint>
#include <cstring>

namespace
{
void CheckTerminated(const FString& String)
{
	Require(String.GetCharArray().Num() == 0 || String[String.Len()] == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 2)
	{
		return 0;
	}
	// The first byte splits the input into a short operand (delimiter, pattern) and the text.
	const size_t OperandUnits = Data[0] % 9;
	const size_t TotalUnits = (Size - 1) / 2;
	if (OperandUnits > TotalUnits)
	{
		return 0;
	}
	TCHAR* Units = new TCHAR[TotalUnits + 1];
	std::memcpy(Units, Data + 1, TotalUnits * 2);
	Units[TotalUnits] = 0;

	// The operand is a zero-terminated text of its own.
	TCHAR Operand[10] = {};
	int32 OperandLen = 0;
	for (size_t Index = 0; Index < OperandUnits && Units[Index] != 0; ++Index)
	{
		Operand[OperandLen++] = Units[Index];
	}
	const FString Text(Units + OperandUnits, static_cast<int32>(TotalUnits - OperandUnits));

	IsNumericText(Text);
	const bool bNumeric = Text.IsNumeric();
	Require(!bNumeric || !Text.IsEmpty());

	TArray<FString> Pieces;
	const int32 Count = Text.SplitToArray(Pieces, Operand);
	Require(Count == Pieces.Num());
	for (const FString& Piece : Pieces)
	{
		Require(!Piece.IsEmpty());
		CheckTerminated(Piece);
	}
	Text.SplitOnWhitespace(Pieces);

	for (const ESearchCase SearchCase : {ESearchCase::CaseSensitive, ESearchCase::IgnoreCase})
	{
		for (const ESearchDir SearchDir : {ESearchDir::FromStart, ESearchDir::FromEnd})
		{
			const int32 Found = Text.Find(Operand, SearchCase, SearchDir, static_cast<int32>(Data[0]) - 128);
			Require(Found >= -1 && Found <= Text.Len());
			FString Left;
			FString Right;
			if (Text.Split(Operand, &Left, &Right, SearchCase, SearchDir))
			{
				Require(Left.Len() + Right.Len() <= Text.Len());
			}
		}
		FString Replaced(Text);
		Replaced.ReplaceInPlace(Operand, u"<>", SearchCase);
		CheckTerminated(Replaced);
	}

	// Wildcard patterns come from code, not from outside; a few wildcards keep the match cheap.
	int32 Stars = 0;
	for (int32 Index = 0; Index < OperandLen; ++Index)
	{
		Stars += Operand[Index] == u'*';
	}
	if (Stars <= 3)
	{
		Text.MatchWildcard(Operand);
	}

	FString Edited(Text);
	Edited.TrimBothEndsInPlace();
	Edited.StripQuotesInPlace();
	Edited.RemoveBracketedSuffix();
	Edited.EscapeCharsInPlace();
	Edited.CutAtFirstZero();
	CheckTerminated(Edited);

	delete[] Units;
	return 0;
}
