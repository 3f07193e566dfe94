#include "Misc/IniText.h"

#include "Misc/IniLineParse.h"
#include "String/CharClasses.h"

namespace
{
bool IsLineBreakUnit(TCHAR Unit)
{
	return Unit == u'\r' || Unit == u'\n';
}

// Whether ReadIniLine can copy Unit without a rule of its own: anything but the terminator, a
// line break, and (outside quotes) the units that open or close something or may start a comment
// or a join. Inside quotes only the quote and the backslash (an escape) count.
bool IsPlainLineUnit(TCHAR Unit, bool bInQuotes)
{
	switch (Unit)
	{
	case 0:
	case u'\r':
	case u'\n':
	case u'"':
	case u'\\':
		return false;
	case u'/':
	case u'{':
	case u'}':
	case u'|':
		return bInQuotes;
	default:
		return true;
	}
}

// The empty text that keeps its buffer, for reading many lines into one string.
void EmptyKeepingBuffer(FString& String)
{
	String.GetCharArray().Reset();
}

// IsWhitespaceChar, answering for ASCII letters and digits without asking the C library: they
// are white space in no locale.
bool IsSpaceUnit(TCHAR Unit)
{
	const TCHAR Folded = Unit | 0x20;
	if ((Unit >= u'0' && Unit <= u'9') || (Folded >= u'a' && Folded <= u'z'))
	{
		return false;
	}
	return IsWhitespaceChar(Unit);
}

// Text[Start, End) without white space at either end (IsWhitespaceChar, as FString trims).
FStringView TrimmedView(const TCHAR* Text, int32 Start, int32 End)
{
	while (End > Start && IsSpaceUnit(Text[End - 1]))
	{
		--End;
	}
	while (Start < End && IsSpaceUnit(Text[Start]))
	{
		++Start;
	}
	return FStringView(Text + Start, End - Start);
}

bool IsOctalDigit(TCHAR Unit)
{
	return Unit >= u'0' && Unit <= u'7';
}

// Reads up to MaxDigits hex digits at Text (at least one is there); returns the value (wrapped to
// 32 bits) and moves Text past them.
uint32 ReadHexDigits(const TCHAR*& Text, int32 MaxDigits)
{
	uint32 Value = 0;
	for (int32 Count = 0; Count < MaxDigits && HexDigitValue(*Text) >= 0; ++Count, ++Text)
	{
		Value = (Value << 4) | static_cast<uint32>(HexDigitValue(*Text));
	}
	return Value;
}

void AppendCodePoint(FString& Out, uint32 CodePoint)
{
	if (CodePoint == 0)
	{
		return;
	}
	if ((CodePoint >= 0xD800 && CodePoint <= 0xDFFF) || CodePoint > 0x10FFFF || CodePoint == 0xFFFE || CodePoint == 0xFFFF)
	{
		Out.AppendChar(u'?');
		return;
	}
	if (CodePoint >= 0x10000)
	{
		const uint32 Offset = CodePoint - 0x10000;
		Out.AppendChar(static_cast<TCHAR>(0xD800 + (Offset >> 10)));
		Out.AppendChar(static_cast<TCHAR>(0xDC00 + (Offset & 0x3FF)));
		return;
	}
	Out.AppendChar(static_cast<TCHAR>(CodePoint));
}

void AppendUnitUnlessZero(FString& Out, uint32 Unit)
{
	if ((Unit & 0xFFFF) != 0)
	{
		Out.AppendChar(static_cast<TCHAR>(Unit & 0xFFFF));
	}
}

// The quoting rule of the dialect: the value would otherwise lose units or change the line.
bool NeedsQuotes(const FString& Value)
{
	const int32 Length = Value.Len();
	if (Length == 0)
	{
		return false;
	}
	if (Value[Length - 1] == u'\\' || Value[0] == u'"' || Value[0] == u' ' || Value[Length - 1] == u' ')
	{
		return true;
	}
	bool bInQuotes = false;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		const TCHAR Unit = Value[Index];
		if (IsLineBreakUnit(Unit) && (Index == 0 || Value[Index - 1] != u'\\'))
		{
			return true;
		}
		if (Unit == u'"')
		{
			bInQuotes = !bInQuotes;
		}
		else if (!bInQuotes)
		{
			if (Unit == u'{' || Unit == u'}' || (Unit == u'/' && Index + 1 < Length && Value[Index + 1] == u'/'))
			{
				return true;
			}
		}
	}
	return false;
}

// "\\u" and four hex digits: exactly four, so the unit after it cannot be taken as a digit.
void AppendUnicodeEscape(FString& Out, TCHAR Unit)
{
	static constexpr TCHAR Digits[] = u"0123456789abcdef";
	Out += u"\\u";
	for (int32 Shift = 12; Shift >= 0; Shift -= 4)
	{
		Out.AppendChar(Digits[(Unit >> Shift) & 0xF]);
	}
}

// The quoted form. With bEscapeLineSyntax, "|", "{", "}" and "/" are written as \u escapes too, so
// that the line reads back whether or not the text before it left the reader inside quotes.
FString QuoteValue(const FString& Value, bool bEscapeLineSyntax)
{
	FString Result;
	Result.GetCharArray().Reserve(Value.Len() + 3);
	Result.AppendChar(u'"');
	for (int32 Index = 0; Index < Value.Len(); ++Index)
	{
		const TCHAR Unit = Value[Index];
		switch (Unit)
		{
		case u'\\':
			Result += u"\\\\";
			break;
		case u'\n':
			Result += u"\\n";
			break;
		case u'\r':
			Result += u"\\r";
			break;
		case u'\t':
			Result += u"\\t";
			break;
		case u'\'':
			Result += u"\\'";
			break;
		case u'"':
			Result += u"\\\"";
			break;
		case u'|':
		case u'{':
		case u'}':
		case u'/':
			if (bEscapeLineSyntax)
			{
				AppendUnicodeEscape(Result, Unit);
				break;
			}
			Result.AppendChar(Unit);
			break;
		default:
			Result.AppendChar(Unit);
			break;
		}
	}
	Result.AppendChar(u'"');
	return Result;
}

// Text that ReadIniLine gives back unchanged: "//" outside quotes (which only braces can leave in
// a logical line) is split by an empty brace pair, which the reader drops.
FString EncodeLineText(const FString& Text)
{
	FString Result;
	bool bInQuotes = false;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Unit = Text[Index];
		Result.AppendChar(Unit);
		if (bInQuotes)
		{
			if (Unit == u'\\' && Index + 1 < Text.Len() && (Text[Index + 1] == u'"' || Text[Index + 1] == u'\\'))
			{
				Result.AppendChar(Text[++Index]);
			}
			else if (Unit == u'"')
			{
				bInQuotes = false;
			}
			continue;
		}
		if (Unit == u'"')
		{
			bInQuotes = true;
		}
		else if (Unit == u'/' && Index + 1 < Text.Len() && Text[Index + 1] == u'/')
		{
			Result += u"{}";
		}
	}
	return Result;
}

bool EqualsExactly(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && FStringView(A).Equals(FStringView(B), ESearchCase::CaseSensitive);
}

// Whether Line, read as the parses read it, is one key line of exactly Key and Value.
bool ReadsBackAs(const FString& Line, const FString& Key, const FString& Value)
{
	const TCHAR* Cursor = *Line;
	FString Logical;
	int32 LineCount = 0;
	ReadIniLine(Cursor, Logical, LineCount);
	if (*Cursor != 0)
	{
		return false;
	}
	FString ReadKey;
	FString ReadValue;
	return ParseIniLine(Logical, ReadKey, ReadValue) == EIniLineKind::KeyValue && EqualsExactly(ReadKey, Key) &&
		   EqualsExactly(ReadValue, Value);
}

FString JoinLine(const FString& KeyText, const FString& ValueText)
{
	FString Line;
	Line.GetCharArray().Reserve(KeyText.Len() + ValueText.Len() + 3);
	Line += KeyText;
	Line.AppendChar(u'=');
	Line += ValueText;
	Line.AppendChar(u'\n');
	return Line;
}
} // namespace

void ReadIniLine(const TCHAR*& Cursor, FString& OutLine, int32& OutLineCount)
{
	EmptyKeepingBuffer(OutLine);
	OutLineCount = 0;
	bool bInQuotes = false;
	bool bInComment = false;
	bool bReadAny = false;
	int32 BraceDepth = 0;
	const TCHAR* Position = Cursor;
	for (;;)
	{
		const TCHAR Unit = *Position;
		if (Unit == 0)
		{
			if (bReadAny)
			{
				++OutLineCount;
			}
			break;
		}
		if (IsLineBreakUnit(Unit))
		{
			if (BraceDepth == 0)
			{
				break;
			}
			// Inside braces a line break is one space; a comment ends with its physical line.
			bReadAny = true;
			++Position;
			if (IsLineBreakUnit(*Position))
			{
				++Position;
			}
			++OutLineCount;
			bInComment = false;
			OutLine.AppendChar(u' ');
			continue;
		}
		bReadAny = true;
		// A run of units that mean nothing to the line rules is copied (or, in a comment, skipped)
		// whole; the first unit that may mean something is read one at a time below.
		if (IsPlainLineUnit(Unit, bInQuotes))
		{
			const TCHAR* RunEnd = Position + 1;
			while (IsPlainLineUnit(*RunEnd, bInQuotes))
			{
				++RunEnd;
			}
			if (bInQuotes || !bInComment)
			{
				OutLine.AppendChars(Position, static_cast<int32>(RunEnd - Position));
			}
			Position = RunEnd;
			continue;
		}
		if (bInQuotes)
		{
			if (Unit == u'\\' && (Position[1] == u'"' || Position[1] == u'\\'))
			{
				OutLine.AppendChar(Unit);
				OutLine.AppendChar(Position[1]);
				Position += 2;
				continue;
			}
			if (Unit == u'"')
			{
				bInQuotes = false;
			}
			OutLine.AppendChar(Unit);
			++Position;
			continue;
		}
		// Braces, "|" and the backslash join keep their meaning inside a comment.
		if (Unit == u'\\' && IsLineBreakUnit(Position[1]))
		{
			Position += 2;
			if (IsLineBreakUnit(*Position))
			{
				++Position;
			}
			++OutLineCount;
			bInComment = false;
			OutLine.AppendChar(u' ');
			continue;
		}
		if (Unit == u'{')
		{
			++BraceDepth;
			++Position;
			continue;
		}
		if (Unit == u'}' && BraceDepth > 0)
		{
			--BraceDepth;
			++Position;
			continue;
		}
		if (Unit == u'|')
		{
			break;
		}
		if (bInComment)
		{
			++Position;
			continue;
		}
		if (Unit == u'/' && Position[1] == u'/')
		{
			bInComment = true;
			Position += 2;
			continue;
		}
		if (Unit == u'"')
		{
			bInQuotes = true;
		}
		OutLine.AppendChar(Unit);
		++Position;
	}
	// Skip what ends the line and the empty lines after it; a CR LF or LF CR pair is one break.
	for (;;)
	{
		const TCHAR Unit = *Position;
		if (Unit == u'|')
		{
			++Position;
			continue;
		}
		if (IsLineBreakUnit(Unit))
		{
			++Position;
			if (IsLineBreakUnit(*Position) && *Position != Unit)
			{
				++Position;
			}
			++OutLineCount;
			continue;
		}
		break;
	}
	Cursor = Position;
}

bool ParseQuotedString(const TCHAR* Text, FString& OutString, int32* OutCharsRead)
{
	OutString = FString();
	return AppendQuotedString(Text, OutString, OutCharsRead);
}

bool AppendQuotedString(const TCHAR* Text, FString& OutString, int32* OutCharsRead)
{
	if (!Text || *Text != u'"')
	{
		if (OutCharsRead)
		{
			*OutCharsRead = 0;
		}
		return false;
	}
	const TCHAR* Position = Text + 1;
	bool bClosed = false;
	while (*Position != 0)
	{
		const TCHAR Unit = *Position;
		if (Unit == u'"')
		{
			++Position;
			bClosed = true;
			break;
		}
		if (IsLineBreakUnit(Unit))
		{
			break;
		}
		if (Unit != u'\\')
		{
			// The units up to the next quote, backslash or line end are copied as they are.
			const TCHAR* RunEnd = Position + 1;
			while (*RunEnd != 0 && *RunEnd != u'"' && *RunEnd != u'\\' && !IsLineBreakUnit(*RunEnd))
			{
				++RunEnd;
			}
			OutString.AppendChars(Position, static_cast<int32>(RunEnd - Position));
			Position = RunEnd;
			continue;
		}
		const TCHAR Next = Position[1];
		switch (Next)
		{
		case u'"':
		case u'\'':
		case u'\\':
			OutString.AppendChar(Next);
			Position += 2;
			continue;
		case u'n':
			OutString.AppendChar(u'\n');
			Position += 2;
			continue;
		case u'r':
			OutString.AppendChar(u'\r');
			Position += 2;
			continue;
		case u't':
			OutString.AppendChar(u'\t');
			Position += 2;
			continue;
		default:
			break;
		}
		if (IsOctalDigit(Next))
		{
			Position += 1;
			uint32 Value = 0;
			for (int32 Count = 0; Count < 3 && IsOctalDigit(*Position); ++Count, ++Position)
			{
				Value = Value * 8 + static_cast<uint32>(*Position - u'0');
			}
			AppendUnitUnlessZero(OutString, Value);
			continue;
		}
		if ((Next == u'x' || Next == u'u' || Next == u'U') && HexDigitValue(Position[2]) >= 0)
		{
			Position += 2;
			if (Next == u'x')
			{
				// Any number of digits; only the low 16 bits count.
				uint32 Value = 0;
				for (; HexDigitValue(*Position) >= 0; ++Position)
				{
					Value = ((Value << 4) | static_cast<uint32>(HexDigitValue(*Position))) & 0xFFFF;
				}
				AppendUnitUnlessZero(OutString, Value);
			}
			else if (Next == u'u')
			{
				AppendUnitUnlessZero(OutString, ReadHexDigits(Position, 4));
			}
			else
			{
				AppendCodePoint(OutString, ReadHexDigits(Position, 8));
			}
			continue;
		}
		// Any other backslash is kept; the unit after it is copied (or ends the string) as usual.
		OutString.AppendChar(u'\\');
		++Position;
	}
	if (OutCharsRead)
	{
		*OutCharsRead = static_cast<int32>(Position - Text);
	}
	return bClosed;
}

EIniLineKind SplitIniLine(FString& Line, FStringView& OutName, FStringView& OutValue)
{
	if (!Line.IsEmpty() && IsSpaceUnit(Line[Line.Len() - 1]))
	{
		Line.TrimTrailingInPlace();
	}
	const TCHAR* Text = *Line;
	const int32 Length = Line.Len();
	if (Length == 0)
	{
		return EIniLineKind::Ignored;
	}
	if (Text[0] == u'[' && Text[Length - 1] == u']')
	{
		OutName = FStringView(Text + 1, Length - 2);
		return EIniLineKind::Header;
	}
	if (Text[0] == u';')
	{
		return EIniLineKind::Ignored;
	}
	int32 Equals = 0;
	while (Equals < Length && Text[Equals] != u'=')
	{
		++Equals;
	}
	if (Equals == Length)
	{
		return EIniLineKind::Ignored;
	}
	OutName = TrimmedView(Text, 0, Equals);
	OutValue = TrimmedView(Text, Equals + 1, Length);
	return EIniLineKind::KeyValue;
}

EIniLineKind ParseIniLine(FString& Line, FString& OutName, FString& OutValue)
{
	FStringView Name;
	FStringView Value;
	const EIniLineKind Kind = SplitIniLine(Line, Name, Value);
	if (Kind == EIniLineKind::Ignored)
	{
		return Kind;
	}
	OutName = FString(Name.GetData(), Name.Len());
	if (Kind == EIniLineKind::KeyValue)
	{
		if (!Value.IsEmpty() && Value.GetData()[0] == u'"')
		{
			// An unterminated quote keeps what was read.
			ParseQuotedString(Value.GetData(), OutValue);
		}
		else
		{
			OutValue = FString(Value.GetData(), Value.Len());
		}
	}
	return Kind;
}

FString FormatIniLine(const FString& Key, const FString& Value)
{
	FString KeyText = EncodeLineText(Key);
	if (!Key.IsEmpty() && Key[0] == u';')
	{
		KeyText = u" " + KeyText;
	}
	FString Line = JoinLine(KeyText, NeedsQuotes(Value) ? QuoteValue(Value, false) : Value);
	if (ReadsBackAs(Line, Key, Value))
	{
		return Line;
	}
	Line = JoinLine(KeyText, QuoteValue(Value, false));
	if (ReadsBackAs(Line, Key, Value))
	{
		return Line;
	}
	return JoinLine(KeyText, QuoteValue(Value, true));
}

FString FormatIniHeader(const FString& Name)
{
	FString Line;
	Line.AppendChar(u'[');
	Line += EncodeLineText(Name);
	Line += u"]\n";
	return Line;
}
