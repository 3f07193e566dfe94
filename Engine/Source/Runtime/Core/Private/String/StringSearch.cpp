// The read-only side of FString: search, prefix and suffix tests, wildcard matching, the numeric
// test, splitting, the caseless equality, and the operations on arrays of strings.
#include "String/FString.h"

#include "String/CaselessUnits.h"
#include "String/CharClasses.h"
#include "String/GenericWidePlatformString.h"
#include "String/StringSort.h"

#include <algorithm>
#include <cstring>

namespace
{
bool IsWildcard(TCHAR Unit)
{
	return Unit == u'*' || Unit == u'?';
}

// Whole-run match of Text against Pattern. The fixed units before the first and after the last
// wildcard pin both ends; between them the first wildcard tries every length it may take and the
// rest of the pattern is matched against the rest of the text.
bool MatchWildcardRuns(const TCHAR* Text, int32 TextLen, const TCHAR* Pattern, int32 PatternLen)
{
	int32 First = 0;
	while (First < PatternLen && !IsWildcard(Pattern[First]))
	{
		++First;
	}
	if (First == PatternLen)
	{
		return TextLen == PatternLen && CompareUnitRuns(Text, Pattern, TextLen, ESearchCase::IgnoreCase) == 0;
	}
	int32 Last = PatternLen - 1;
	while (!IsWildcard(Pattern[Last]))
	{
		--Last;
	}
	const int32 SuffixLen = PatternLen - Last - 1;
	if (TextLen < First + SuffixLen
		|| CompareUnitRuns(Text, Pattern, First, ESearchCase::IgnoreCase) != 0
		|| CompareUnitRuns(Text + TextLen - SuffixLen, Pattern + Last + 1, SuffixLen, ESearchCase::IgnoreCase) != 0)
	{
		return false;
	}

	const TCHAR* Middle = Text + First;
	const int32 MiddleLen = TextLen - First - SuffixLen;
	const TCHAR Wildcard = Pattern[First];
	if (First == Last)
	{
		return Wildcard == u'*' || MiddleLen <= 1;
	}
	const int32 MaxTaken = Wildcard == u'?' ? std::min(MiddleLen, 1) : MiddleLen;
	for (int32 Taken = 0; Taken <= MaxTaken; ++Taken)
	{
		if (MatchWildcardRuns(Middle + Taken, MiddleLen - Taken, Pattern + First + 1, Last - First))
		{
			return true;
		}
	}
	return false;
}

bool IsSplitWhitespace(TCHAR Unit)
{
	return Unit == u' ' || Unit == u'\t' || Unit == u'\r' || Unit == u'\n';
}
} // namespace

int32 FString::Find(const TCHAR* Find, ESearchCase SearchCase, ESearchDir SearchDir, int32 StartPosition) const
{
	if (!Find)
	{
		return -1;
	}
	const TCHAR* Text = **this;
	const int32 Length = Len();
	if (SearchDir == ESearchDir::FromStart)
	{
		const int32 Begin = StartPosition == -1 || Length == 0 ? 0 : std::clamp(StartPosition, 0, Length - 1);
		if (*Find == 0)
		{
			return Begin;
		}
		const TCHAR* Found = FindOccurrence(Text + Begin, Find, SearchCase);
		return Found ? static_cast<int32>(Found - Text) : -1;
	}

	const int32 FindLen = WideStringLength(Find);
	const int32 End = StartPosition == -1 || StartPosition >= Length ? Length : StartPosition;
	for (int32 Position = End - std::max(FindLen, 1); Position >= 0; --Position)
	{
		if (CompareUnitRuns(Text + Position, Find, FindLen, SearchCase) == 0)
		{
			return Position;
		}
	}
	return -1;
}

int32 FString::FindChar(TCHAR Unit) const
{
	const int32 Num = Units.Num();
	const TCHAR* Data = Units.GetData();
	for (int32 Index = 0; Index < Num; ++Index)
	{
		if (Data[Index] == Unit)
		{
			return Index;
		}
	}
	return -1;
}

bool FString::StartsWith(const TCHAR* Prefix, ESearchCase SearchCase) const
{
	if (!Prefix || !*Prefix)
	{
		return false;
	}
	const int32 PrefixLen = WideStringLength(Prefix);
	return PrefixLen <= Len() && CompareUnitRuns(**this, Prefix, PrefixLen, SearchCase) == 0;
}

bool FString::StartsWith(const FString& Prefix, ESearchCase SearchCase) const
{
	const int32 PrefixLen = Prefix.Len();
	return PrefixLen > 0 && PrefixLen <= Len() && CompareUnitRuns(**this, *Prefix, PrefixLen, SearchCase) == 0;
}

bool FString::EndsWith(const TCHAR* Suffix, ESearchCase SearchCase) const
{
	if (!Suffix || !*Suffix)
	{
		return false;
	}
	const int32 SuffixLen = WideStringLength(Suffix);
	const int32 Length = Len();
	return SuffixLen <= Length && CompareUnitRuns(**this + Length - SuffixLen, Suffix, SuffixLen, SearchCase) == 0;
}

bool FString::EndsWith(const FString& Suffix, ESearchCase SearchCase) const
{
	const int32 SuffixLen = Suffix.Len();
	const int32 Length = Len();
	return SuffixLen > 0 && SuffixLen <= Length
		&& CompareUnitRuns(**this + Length - SuffixLen, *Suffix, SuffixLen, SearchCase) == 0;
}

bool FString::MatchWildcard(const TCHAR* Pattern) const
{
	const int32 PatternLen = Pattern ? WideStringLength(Pattern) : 0;
	return MatchWildcardRuns(**this, Len(), Pattern ? Pattern : u"", PatternLen);
}

bool FString::IsNumeric() const
{
	if (IsEmpty())
	{
		return false;
	}
	const TCHAR* Text = **this;
	const int32 Length = Len();
	int32 Index = Text[0] == u'+' || Text[0] == u'-' ? 1 : 0;
	bool bSeenPoint = false;
	for (; Index < Length; ++Index)
	{
		if (Text[Index] == u'.')
		{
			if (bSeenPoint)
			{
				return false;
			}
			bSeenPoint = true;
		}
		else if (Text[Index] < u'0' || Text[Index] > u'9')
		{
			return false;
		}
	}
	return true;
}

bool FString::Split(const TCHAR* Delimiter, FString* OutLeft, FString* OutRight, ESearchCase SearchCase, ESearchDir SearchDir) const
{
	const int32 Index = Find(Delimiter, SearchCase, SearchDir, -1);
	if (Index == -1)
	{
		return false;
	}
	const int32 AfterDelimiter = std::min(Index + WideStringLength(Delimiter), Len());
	// Both pieces are cut before either output is written: this string may be one of them.
	FString Left(**this, Index);
	FString Right(**this + AfterDelimiter, Len() - AfterDelimiter);
	if (OutLeft)
	{
		*OutLeft = std::move(Left);
	}
	if (OutRight)
	{
		*OutRight = std::move(Right);
	}
	return true;
}

int32 FString::SplitToArray(TArray<FString>& Out, const TCHAR* Delimiter) const
{
	Out.Reset();
	if (!Delimiter || !*Delimiter || IsEmpty())
	{
		return 0;
	}
	const int32 DelimiterLen = WideStringLength(Delimiter);
	const TCHAR* Start = **this;
	const TCHAR* const End = Start + Len();
	while (Start < End)
	{
		const TCHAR* Found = FGenericWidePlatformString::Strstr(Start, Delimiter);
		const TCHAR* PieceEnd = Found ? Found : End;
		if (PieceEnd > Start)
		{
			Out.Emplace(Start, static_cast<int32>(PieceEnd - Start));
		}
		if (!Found)
		{
			break;
		}
		Start = Found + DelimiterLen;
	}
	return Out.Num();
}

int32 FString::SplitOnWhitespace(TArray<FString>& Out) const
{
	Out.Reset();
	const TCHAR* Text = **this;
	const int32 Length = Len();
	int32 Index = 0;
	while (Index < Length)
	{
		while (Index < Length && IsSplitWhitespace(Text[Index]))
		{
			++Index;
		}
		const int32 Start = Index;
		while (Index < Length && !IsSplitWhitespace(Text[Index]))
		{
			++Index;
		}
		if (Index > Start)
		{
			Out.Emplace(Text + Start, Index - Start);
		}
	}
	return Out.Num();
}

// Counted over the whole length, so that strings equal here always hash alike.
bool FString::operator==(const FString& Other) const
{
	if (IsEmpty() || Other.IsEmpty())
	{
		return IsEmpty() && Other.IsEmpty();
	}
	// The same bytes are equal without the caseless walk.
	return Units.Num() == Other.Units.Num()
		&& (std::memcmp(**this, *Other, static_cast<size_t>(Len()) * sizeof(TCHAR)) == 0
			|| CompareUnitRuns(**this, *Other, Len(), ESearchCase::IgnoreCase) == 0);
}

// One walk over both texts that stops at the first unit that differs, instead of measuring the
// text first: comparing a key against a list of names mostly fails within a unit or two.
bool FString::operator==(const TCHAR* Text) const
{
	const int32 Length = Len();
	if (!Text)
	{
		return Length == 0;
	}
	const TCHAR* Own = **this;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		// A terminator here ends the text before this string's end.
		if (Text[Index] == 0 || CompareUnits(Own[Index], Text[Index], ESearchCase::IgnoreCase) != 0)
		{
			return false;
		}
	}
	return Text[Length] == 0;
}

bool FString::operator==(FStringView View) const
{
	return View.Len() == Len() && CompareUnitRuns(**this, View.GetData(), Len(), ESearchCase::IgnoreCase) == 0;
}

template <>
void TArray<FString>::SortCaseless()
{
	SortStringArray(GetData(), Num(), [](const FString& A, const FString& B)
	{
		return FGenericWidePlatformString::CompareIgnoreCase(*A, *B) < 0;
	});
}

FString JoinStrings(const TArray<FString>& Strings, const TCHAR* Separator)
{
	const int32 SeparatorLen = Separator ? WideStringLength(Separator) : 0;
	int32 Total = 0;
	for (const FString& String : Strings)
	{
		Total += String.Len() + SeparatorLen;
	}
	FString Result;
	if (Total > 0)
	{
		Result.GetCharArray().Reserve(Total - SeparatorLen + 1);
	}
	for (int32 Index = 0; Index < Strings.Num(); ++Index)
	{
		if (Index > 0)
		{
			Result.AppendChars(Separator, SeparatorLen);
		}
		Result += Strings[Index];
	}
	return Result;
}
