/*
 * Reads the text of header lines, announced body lengths and URLs, keeping no state between calls.
 * ParseHttpHeaderLineSpans sorts a line into its kind and gives offsets into the caller's bytes;
 * ParseHttpHeaderLine turns these into strings through the same conversion that HttpHeaderText
 * offers. For URLs, GetUrlQuery cuts out the query, FindUrlQueryParameter picks a still encoded
 * value from it, and PercentDecode comes last, so that an encoded "&" or "=" cannot split a
 * parameter.
 */
#include "HttpText.h"
#include "String/CharClasses.h"

#include "String/CharConversion.h"

namespace
{
bool IsSpaceOrTab(ANSICHAR Byte)
{
	return Byte == ' ' || Byte == '\t';
}

bool IsDigit(ANSICHAR Byte)
{
	return Byte >= '0' && Byte <= '9';
}

FString FromUtf8(const ANSICHAR* Data, int32 Count)
{
	if (Count <= 0)
	{
		return FString();
	}
	// Header texts are nearly always ASCII without zero bytes: such a text is widened as it stands,
	// with one allocation.
	int32 Plain = 0;
	// Subtracting one before the unsigned compare tests both ends at once: zero wraps to 0xFF and
	// 0x80 becomes 0x7F, so both stop the scan, while 0x01 to 0x7F pass.
	while (Plain < Count && static_cast<uint8>(Data[Plain] - 1) < 0x7F)
	{
		++Plain;
	}
	if (Plain == Count)
	{
		FString Result;
		TArray<TCHAR>& Units = Result.GetCharArray();
		// The string's array holds its terminator too, hence one unit more than the text.
		Units.SetNum(Count + 1);
		TCHAR* Out = Units.GetData();
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Out[Index] = static_cast<TCHAR>(Data[Index]);
		}
		Out[Count] = 0;
		return Result;
	}
	// The converter reads up to a terminator; a zero byte inside the text ends it there.
	TArray<ANSICHAR> Terminated;
	Terminated.Append(Data, Count);
	Terminated.Add(0);
	const FUtf8ToWide Wide(Terminated.GetData());
	return FString(Wide.Get(), Wide.Length());
}

// [Begin, End) without leading and trailing spaces and tabs.
void TrimSpaces(const ANSICHAR* Data, int32& Begin, int32& End)
{
	while (Begin < End && IsSpaceOrTab(Data[Begin]))
	{
		++Begin;
	}
	while (End > Begin && IsSpaceOrTab(Data[End - 1]))
	{
		--End;
	}
}

bool IsStatusLine(const ANSICHAR* Data, int32 Count, int32& OutCode)
{
	static constexpr ANSICHAR Prefix[] = "HTTP/";
	constexpr int32 PrefixCount = sizeof(Prefix) - 1;
	if (Count < PrefixCount)
	{
		return false;
	}
	for (int32 Index = 0; Index < PrefixCount; ++Index)
	{
		if (Data[Index] != Prefix[Index])
		{
			return false;
		}
	}
	int32 Index = PrefixCount;
	while (Index < Count && Data[Index] != ' ')
	{
		++Index;
	}
	// A version must follow the prefix, and a space and three digits must remain: "HTTP/2 200"
	// stops at index 6 with exactly 4 bytes left.
	if (Index == PrefixCount || Count - Index < 4)
	{
		return false;
	}
	++Index;
	if (!IsDigit(Data[Index]) || !IsDigit(Data[Index + 1]) || !IsDigit(Data[Index + 2]) || Data[Index] == '0')
	{
		return false;
	}
	// The reason phrase may be missing, but a fourth digit, as in "HTTP/1.1 2000", refuses the
	// line.
	if (Index + 3 < Count && Data[Index + 3] != ' ')
	{
		return false;
	}
	OutCode = (Data[Index] - '0') * 100 + (Data[Index + 1] - '0') * 10 + (Data[Index + 2] - '0');
	return true;
}

bool EqualsExactly(const TCHAR* Data, int32 Count, const FString& Name)
{
	if (Count != Name.Len())
	{
		return false;
	}
	const TCHAR* NameData = *Name;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		if (Data[Index] != NameData[Index])
		{
			return false;
		}
	}
	return true;
}

bool IsSchemeUnit(TCHAR Unit)
{
	return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9') ||
		Unit == u'+' || Unit == u'-' || Unit == u'.';
}
} // namespace

FHttpHeaderLine ParseHttpHeaderLine(const ANSICHAR* Data, int32 Count)
{
	const FHttpHeaderLineSpans Spans = ParseHttpHeaderLineSpans(Data, Count);
	FHttpHeaderLine Line;
	Line.Kind = Spans.Kind;
	Line.StatusCode = Spans.StatusCode;
	if (Spans.Kind == EHttpHeaderLineKind::Field)
	{
		Line.Name = HttpHeaderText(Data + Spans.NameStart, Spans.NameLength);
	}
	if (Spans.Kind == EHttpHeaderLineKind::Field || Spans.Kind == EHttpHeaderLineKind::Continuation)
	{
		Line.Value = HttpHeaderText(Data + Spans.ValueStart, Spans.ValueLength);
	}
	return Line;
}

FHttpHeaderLineSpans ParseHttpHeaderLineSpans(const ANSICHAR* Data, int32 Count)
{
	FHttpHeaderLineSpans Line;
	if (Data == nullptr || Count < 0)
	{
		return Line;
	}
	int32 End = Count;
	// A "\r" is dropped only together with the "\n" after it; a lone one stays part of the line.
	if (End > 0 && Data[End - 1] == '\n')
	{
		--End;
		if (End > 0 && Data[End - 1] == '\r')
		{
			--End;
		}
	}
	if (End == 0)
	{
		Line.Kind = EHttpHeaderLineKind::End;
		return Line;
	}
	for (int32 Index = 0; Index < End; ++Index)
	{
		// No header line may carry a zero byte; one that does is not read at all.
		if (Data[Index] == 0)
		{
			return Line;
		}
	}
	// The code is written only on a match, so lines of other kinds keep the default StatusCode.
	if (IsStatusLine(Data, End, Line.StatusCode))
	{
		Line.Kind = EHttpHeaderLineKind::StatusLine;
		return Line;
	}
	if (IsSpaceOrTab(Data[0]))
	{
		// A line of nothing but spaces and tabs lands here with an empty value; it does not count
		// as End.
		int32 Begin = 0;
		TrimSpaces(Data, Begin, End);
		Line.Kind = EHttpHeaderLineKind::Continuation;
		Line.ValueStart = Begin;
		Line.ValueLength = End - Begin;
		return Line;
	}

	int32 Colon = 0;
	while (Colon < End && Data[Colon] != ':')
	{
		// Unsigned, so that bytes from 0x80 up are not taken for control bytes where char is
		// signed. A space before the colon, as in "Age : 42", refuses the line.
		const uint8 Byte = static_cast<uint8>(Data[Colon]);
		if (Byte <= 0x20 || Byte == 0x7F)
		{
			return Line;
		}
		++Colon;
	}
	if (Colon == 0 || Colon == End)
	{
		return Line;
	}
	// For "Age: 42\r\n" End is 7 and Colon 3, so the value starts at 5 with length 2. A field with
	// nothing after its colon is still a field, with length 0.
	int32 ValueBegin = Colon + 1;
	TrimSpaces(Data, ValueBegin, End);
	Line.Kind = EHttpHeaderLineKind::Field;
	Line.NameLength = Colon;
	Line.ValueStart = ValueBegin;
	Line.ValueLength = End - ValueBegin;
	return Line;
}

FString HttpHeaderText(const ANSICHAR* Data, int32 Count)
{
	return FromUtf8(Data, Count);
}

namespace
{
// Takes one optional sign and then digits only: "+5" gives 5 and "-0" gives 0, while "-5", a lone
// sign, an empty text or any space gives -1.
template <typename TUnit>
int64 ParseContentLengthUnits(const TUnit* Text, int32 Count)
{
	const bool bNegative = Count > 0 && Text[0] == '-';
	int32 Index = Count > 0 && (bNegative || Text[0] == '+') ? 1 : 0;
	if (Index == Count)
	{
		return -1;
	}
	int64 Length = 0;
	for (; Index < Count; ++Index)
	{
		const TUnit Unit = Text[Index];
		if (Unit < '0' || Unit > '9')
		{
			return -1;
		}
		const int64 Digit = Unit - '0';
		// Checked before multiplying, as signed overflow is undefined. A number too large stays at
		// INT64_MAX, yet the loop goes on, so a later non-digit still gives -1.
		Length = Length > (INT64_MAX - Digit) / 10 ? INT64_MAX : Length * 10 + Digit;
	}
	return bNegative && Length != 0 ? -1 : Length;
}
} // namespace

int64 ParseHttpContentLength(const FString& Value)
{
	return ParseContentLengthUnits(*Value, Value.Len());
}

int64 ParseHttpContentLength(const ANSICHAR* Data, int32 Count)
{
	return ParseContentLengthUnits(Data, Count);
}

FString GetUrlQuery(const FString& Url)
{
	const TCHAR* Data = *Url;
	const int32 Count = Url.Len();
	int32 Question = 0;
	// A "?" inside the fragment is not the start of a query.
	while (Question < Count && Data[Question] != u'?' && Data[Question] != u'#')
	{
		++Question;
	}
	// No query and an empty one ("/p?") both come back as an empty string.
	if (Question >= Count || Data[Question] != u'?')
	{
		return FString();
	}
	int32 End = Question + 1;
	while (End < Count && Data[End] != u'#')
	{
		++End;
	}
	return FString(Data + Question + 1, End - Question - 1);
}

// Names are compared undecoded and with case, and the first match wins: "a=1&a=2" gives "1" for
// "a". Only the first "=" splits a piece, so "a=b=c" gives "b=c". A parameter without "=" looks
// the same as an absent one.
FString FindUrlQueryParameter(const FString& Query, const FString& Name)
{
	const TCHAR* Data = *Query;
	const int32 Count = Query.Len();
	int32 PieceBegin = 0;
	while (PieceBegin <= Count)
	{
		int32 PieceEnd = PieceBegin;
		while (PieceEnd < Count && Data[PieceEnd] != u'&')
		{
			++PieceEnd;
		}
		int32 Equals = PieceBegin;
		while (Equals < PieceEnd && Data[Equals] != u'=')
		{
			++Equals;
		}
		if (EqualsExactly(Data + PieceBegin, Equals - PieceBegin, Name) && !Name.IsEmpty())
		{
			const int32 ValueBegin = Equals < PieceEnd ? Equals + 1 : PieceEnd;
			return FString(Data + ValueBegin, PieceEnd - ValueBegin);
		}
		PieceBegin = PieceEnd + 1;
	}
	return FString();
}

// Decodes bytes rather than characters, since one character may span several escapes: "%C3%A9"
// becomes two bytes that FromUtf8 joins into one unit. A "+" stays a "+", and a decoded zero byte
// ends the result.
FString PercentDecode(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text, Text.Len());
	const ANSICHAR* Bytes = Utf8.Get();
	const int32 Count = Utf8.Length();
	TArray<ANSICHAR> Decoded;
	Decoded.Reserve(Count);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		// Both digits must lie inside the text; a "%" without two hex digits after it is kept as
		// it stands.
		if (Bytes[Index] == '%' && Index + 2 < Count)
		{
			const int32 High = HexDigitValue(static_cast<TCHAR>(static_cast<uint8>(Bytes[Index + 1])));
			const int32 Low = HexDigitValue(static_cast<TCHAR>(static_cast<uint8>(Bytes[Index + 2])));
			if (High >= 0 && Low >= 0)
			{
				Decoded.Add(static_cast<ANSICHAR>(High * 16 + Low));
				Index += 2;
				continue;
			}
		}
		Decoded.Add(Bytes[Index]);
	}
	return FromUtf8(Decoded.GetData(), Decoded.Num());
}

// The view points into Url's own units, so it holds only while Url lives unchanged. No "//" is
// needed after the colon: "mailto:x" gives "mailto", while "/a:b" gives nothing because "/" stops
// the scan.
FStringView GetUrlSchemeView(const FString& Url)
{
	const TCHAR* Data = *Url;
	int32 Index = 0;
	while (Index < Url.Len() && IsSchemeUnit(Data[Index]))
	{
		++Index;
	}
	if (Index == 0 || Index >= Url.Len() || Data[Index] != u':')
	{
		return FStringView();
	}
	return FStringView(Data, Index);
}

FString GetUrlScheme(const FString& Url)
{
	const FStringView Scheme = GetUrlSchemeView(Url);
	return Scheme.Len() == 0 ? FString() : FString(Scheme.GetData(), Scheme.Len());
}
