#include "String/StringFormatter.h"

#include "Internationalization/Text.h"
#include "Internationalization/TextFormatter.h"
#include "String/CharClasses.h"
#include "String/GenericWidePlatformString.h"
#include "String/TokenLexer.h"

#include <charconv>
#include <initializer_list>
#include <system_error>

namespace
{
constexpr TCHAR EscapeChar = QNV_TEXT('`');
constexpr TCHAR OpenBrace = QNV_TEXT('{');
constexpr TCHAR CloseBrace = QNV_TEXT('}');

// The formatter's value nodes.
struct FFormatLiteral
{
	static constexpr FLexTypeId TypeId{0x5146'4d54'4c49'5445ull, 0x0000'0000'0000'0001ull};
	const TCHAR* Begin;
	int32 Length;
};

struct FFormatEscapedChar
{
	static constexpr FLexTypeId TypeId{0x5146'4d54'4553'4350ull, 0x0000'0000'0000'0002ull};
	TCHAR Char;
};

struct FFormatArgumentIndex
{
	static constexpr FLexTypeId TypeId{0x5146'4d54'4152'4749ull, 0x0000'0000'0000'0003ull};
	int32 Index;
};

ELexRunStep WhitespaceStep(TCHAR Unit)
{
	return IsWhitespaceChar(Unit) ? ELexRunStep::IncludeAndContinue : ELexRunStep::StopBefore;
}

// "{", optional white space, ASCII digits, optional white space, "}". The digits accumulate as a
// 32-bit value that wraps on overflow, so 4294967296 selects argument 0.
FLexOutcome LexArgumentIndex(const FTokenStream& Stream)
{
	FTokenStream::FCursor Cursor(Stream);
	if (!Cursor.Read(OpenBrace))
	{
		return FLexOutcome();
	}
	Cursor.ReadRun(WhitespaceStep);
	uint32 Value = 0;
	const bool bDigits = Cursor.ReadRun([&Value](TCHAR Unit)
	{
		if (Unit >= QNV_TEXT('0') && Unit <= QNV_TEXT('9'))
		{
			Value = Value * 10u + static_cast<uint32>(Unit - QNV_TEXT('0'));
			return ELexRunStep::IncludeAndContinue;
		}
		return ELexRunStep::StopBefore;
	});
	if (!bDigits)
	{
		return FLexOutcome();
	}
	Cursor.ReadRun(WhitespaceStep);
	if (!Cursor.Read(CloseBrace))
	{
		return FLexOutcome();
	}
	return FLexOutcome(Cursor.MakeToken(FLexValue::Make(FFormatArgumentIndex{static_cast<int32>(Value)})));
}

// "`{" and "``" give the second character.
FLexOutcome LexEscapedChar(const FTokenStream& Stream)
{
	FTokenStream::FCursor Cursor(Stream);
	if (!Cursor.Read(EscapeChar))
	{
		return FLexOutcome();
	}
	const TCHAR Next = Cursor.Peek();
	if (Cursor.IsAtEnd() || (Next != OpenBrace && Next != EscapeChar))
	{
		return FLexOutcome();
	}
	Cursor.ReadAny();
	return FLexOutcome(Cursor.MakeToken(FLexValue::Make(FFormatEscapedChar{Next})));
}

// Everything up to the next backquote or "{"; the first character may be a "{" that began no index.
FLexOutcome LexLiteral(const FTokenStream& Stream)
{
	FTokenStream::FCursor Cursor(Stream);
	if (Cursor.IsAtEnd() || Cursor.Peek() == EscapeChar)
	{
		return FLexOutcome();
	}
	Cursor.ReadAny();
	Cursor.ReadRun([](TCHAR Unit)
	{
		return Unit == EscapeChar || Unit == OpenBrace ? ELexRunStep::StopBefore : ELexRunStep::IncludeAndContinue;
	});
	const TCHAR* Begin = Stream.GetReadPosition();
	return FLexOutcome(Cursor.MakeToken(FLexValue::Make(FFormatLiteral{Begin, static_cast<int32>(Cursor.GetPosition() - Begin)})));
}

// A backquote before any other character ends lexing with an error; a backquote at the very end
// yields nothing, so lexing fails on it as an unrecognised token.
FLexOutcome LexInvalidEscape(const FTokenStream& Stream)
{
	FTokenStream::FCursor Cursor(Stream);
	TCHAR Next = 0;
	if (!Cursor.Read(EscapeChar) || !Cursor.ReadAny(&Next))
	{
		return FLexOutcome();
	}
	const FText Pattern = FText::MakeLocalized(QNV_TEXT("Invalid escape character '{0}'"),
															 QNV_TEXT("StringFormatter"), QNV_TEXT("InvalidEscapeCharacter"));
	return FLexOutcome(
		FText::Format(FTextFormat::FromText(Pattern), {FFormatArgumentValue(FText::FromString(FString(&Next, 1)))}).ToString());
}

// The formatter's definitions in their order. They are called directly rather than through a list
// of callables: every character of every formatted line passes through them.
FLexOutcome LexFormatToken(const FTokenStream& Stream)
{
	for (FLexOutcome (*Definition)(const FTokenStream&) : {&LexArgumentIndex, &LexEscapedChar, &LexLiteral, &LexInvalidEscape})
	{
		FLexOutcome Outcome = Definition(Stream);
		if (!Outcome.IsNothing())
		{
			return Outcome;
		}
	}
	return FLexOutcome();
}

// Decimal digits of an unsigned magnitude, written backwards from the end of Buffer.
TCHAR* WriteDigits(uint64 Value, TCHAR* End)
{
	do
	{
		*--End = static_cast<TCHAR>(QNV_TEXT('0') + Value % 10u);
		Value /= 10u;
	} while (Value != 0);
	return End;
}

void AppendInt64(FString& Out, int64 Value)
{
	TCHAR Buffer[24];
	TCHAR* const End = Buffer + 24;
	const uint64 Magnitude = Value < 0 ? 0u - static_cast<uint64>(Value) : static_cast<uint64>(Value);
	TCHAR* Begin = WriteDigits(Magnitude, End);
	if (Value < 0)
	{
		*--Begin = QNV_TEXT('-');
	}
	Out.AppendChars(Begin, static_cast<int32>(End - Begin));
}

void AppendUInt64(FString& Out, uint64 Value)
{
	TCHAR Buffer[24];
	TCHAR* const End = Buffer + 24;
	TCHAR* Begin = WriteDigits(Value, End);
	Out.AppendChars(Begin, static_cast<int32>(End - Begin));
}

// "%f": fixed notation with six decimals, as the C library prints it ("inf", "nan" included).
void AppendDouble(FString& Out, double Value)
{
	// The largest double takes 309 integer digits, a sign, a point and six decimals.
	char Narrow[400];
	const std::to_chars_result Result = std::to_chars(Narrow, Narrow + sizeof(Narrow), Value, std::chars_format::fixed, 6);
	if (Result.ec != std::errc())
	{
		return;
	}
	Out.AppendAnsiChars(Narrow, static_cast<int32>(Result.ptr - Narrow));
}
} // namespace

FOrderedFormatArg::FOrderedFormatArg(const FOrderedFormatArg& Other)
	: Kind(Other.Kind)
	, IntValue(0)
{
	if (Kind == static_cast<int32>(EFormatArgKind::String))
	{
		StringValue = Other.StringValue;
	}
	else if (Kind >= static_cast<int32>(EFormatArgKind::Int64) && Kind <= static_cast<int32>(EFormatArgKind::WideCString))
	{
		UIntValue = Other.UIntValue;
	}
}

FOrderedFormatArg& FOrderedFormatArg::operator=(const FOrderedFormatArg& Other)
{
	if (this != &Other)
	{
		Kind = Other.Kind;
		UIntValue = 0;
		StringValue = FString();
		if (Kind == static_cast<int32>(EFormatArgKind::String))
		{
			StringValue = Other.StringValue;
		}
		else if (Kind >= static_cast<int32>(EFormatArgKind::Int64) && Kind <= static_cast<int32>(EFormatArgKind::WideCString))
		{
			UIntValue = Other.UIntValue;
		}
	}
	return *this;
}

FOrderedFormatArg::FOrderedFormatArg(FOrderedFormatArg&& Other) noexcept
	: Kind(Other.Kind)
	, UIntValue(Other.UIntValue)
	, StringValue(std::move(Other.StringValue))
{
}

FOrderedFormatArg& FOrderedFormatArg::operator=(FOrderedFormatArg&& Other) noexcept
{
	if (this != &Other)
	{
		Kind = Other.Kind;
		UIntValue = Other.UIntValue;
		StringValue = std::move(Other.StringValue);
	}
	return *this;
}

void FOrderedFormatArg::AppendTo(FString& Out) const
{
	switch (Kind)
	{
	case static_cast<int32>(EFormatArgKind::Int64):
		AppendInt64(Out, IntValue);
		break;
	case static_cast<int32>(EFormatArgKind::UInt64):
		AppendUInt64(Out, UIntValue);
		break;
	case static_cast<int32>(EFormatArgKind::Double):
		AppendDouble(Out, DoubleValue);
		break;
	case static_cast<int32>(EFormatArgKind::String):
		Out.AppendChars(*StringValue, StringValue.Len());
		break;
	case static_cast<int32>(EFormatArgKind::WideCString):
		if (WideText)
		{
			Out.AppendChars(WideText, WideStringLength(WideText));
		}
		break;
	default:
		break;
	}
}

TArray<FOrderedFormatArg> MakeOrderedFormatArgs(const FOrderedFormatArg* Args, int32 Count)
{
	TArray<FOrderedFormatArg> Array;
	if (Args && Count > 0)
	{
		Array.Reserve(Count);
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Array.Add(Args[Index]);
		}
	}
	return Array;
}

FString FStringFormatter::Format(const TCHAR* Pattern, const TArray<FOrderedFormatArg>& Arguments)
{
	return Format(Pattern, TArrayView<const FOrderedFormatArg>(Arguments));
}

FString FStringFormatter::Format(const TCHAR* Pattern, TArrayView<const FOrderedFormatArg> Arguments)
{
	if (!Pattern)
	{
		return FString();
	}
	const int32 Length = WideStringLength(Pattern);
	if (Length == 0)
	{
		return FString();
	}

	// The output is built while lexing and dropped when lexing fails, so a well-formed pattern costs
	// one pass and, for short arguments, one allocation. The error text of a failed lex is never
	// shown, so it is not built.
	FString Result;
	// Room for the pattern and a short text per argument, so most results never grow.
	Result.GetCharArray().Reserve(Length + 1 + 16 * Arguments.Num());
	const int32 NumArguments = Arguments.Num();
	const bool bLexed = LexerPrivate::LexEachWith(Pattern, Length, false, &LexFormatToken, [&](const FLexToken& Token)
	{
		if (const FFormatLiteral* Literal = Token.Value.GetIf<FFormatLiteral>())
		{
			Result.AppendChars(Literal->Begin, Literal->Length);
		}
		else if (const FFormatEscapedChar* Escaped = Token.Value.GetIf<FFormatEscapedChar>())
		{
			if (Escaped->Char != 0)
			{
				Result.AppendChar(Escaped->Char);
			}
		}
		else if (const FFormatArgumentIndex* Index = Token.Value.GetIf<FFormatArgumentIndex>())
		{
			if (Index->Index >= 0 && Index->Index < NumArguments)
			{
				Arguments[Index->Index].AppendTo(Result);
			}
			else
			{
				Result.AppendChars(Token.Begin, Token.Len());
			}
		}
	}, nullptr);
	if (!bLexed)
	{
		return FString(Pattern);
	}
	return Result;
}
