#include "String/StringFormatter.h"

#include "String/CharClasses.h"
#include "String/GenericWidePlatformString.h"

#include <charconv>
#include <system_error>

namespace
{
constexpr TCHAR EscapeChar = QNV_TEXT('`');
constexpr TCHAR OpenBrace = QNV_TEXT('{');
constexpr TCHAR CloseBrace = QNV_TEXT('}');

// "{", optional white space, ASCII digits, optional white space, "}" at Begin (a "{"): the index
// and the position after the "}". The digits accumulate as a 32-bit value that wraps on overflow,
// so 4294967296 selects argument 0.
bool ReadArgumentIndex(const TCHAR* Begin, const TCHAR* End, int32& OutIndex, const TCHAR*& OutNext)
{
	const TCHAR* Cursor = Begin + 1;
	while (Cursor < End && IsWhitespaceChar(*Cursor))
	{
		++Cursor;
	}
	const TCHAR* const Digits = Cursor;
	uint32 Value = 0;
	while (Cursor < End && *Cursor >= QNV_TEXT('0') && *Cursor <= QNV_TEXT('9'))
	{
		Value = Value * 10u + static_cast<uint32>(*Cursor - QNV_TEXT('0'));
		++Cursor;
	}
	if (Cursor == Digits)
	{
		return false;
	}
	while (Cursor < End && IsWhitespaceChar(*Cursor))
	{
		++Cursor;
	}
	if (Cursor == End || *Cursor != CloseBrace)
	{
		return false;
	}
	OutIndex = static_cast<int32>(Value);
	OutNext = Cursor + 1;
	return true;
}

// The end of the literal that starts at Begin: its first character, whatever it is (a "{" that began
// no index), then everything up to the next backquote or "{".
const TCHAR* LiteralEnd(const TCHAR* Begin, const TCHAR* End)
{
	const TCHAR* Cursor = Begin + 1;
	while (Cursor < End && *Cursor != EscapeChar && *Cursor != OpenBrace)
	{
		++Cursor;
	}
	return Cursor;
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

	// One pass over the pattern builds the output, which is dropped when the pattern turns out
	// malformed, so a well-formed pattern with short arguments costs one allocation.
	FString Result;
	// Room for the pattern and a short text per argument, so most results never grow.
	Result.GetCharArray().Reserve(Length + 1 + 16 * Arguments.Num());
	const int32 NumArguments = Arguments.Num();
	const TCHAR* Cursor = Pattern;
	const TCHAR* const End = Pattern + Length;
	while (Cursor < End)
	{
		if (*Cursor == EscapeChar)
		{
			// "`{" and "``" give the second character; a backquote before any other character, or
			// alone at the end, leaves the pattern as it is.
			if (End - Cursor < 2 || (Cursor[1] != OpenBrace && Cursor[1] != EscapeChar))
			{
				return FString(Pattern);
			}
			Result.AppendChar(Cursor[1]);
			Cursor += 2;
			continue;
		}
		int32 Index = 0;
		const TCHAR* AfterIndex = nullptr;
		if (*Cursor == OpenBrace && ReadArgumentIndex(Cursor, End, Index, AfterIndex))
		{
			if (Index >= 0 && Index < NumArguments)
			{
				Arguments[Index].AppendTo(Result);
			}
			else
			{
				Result.AppendChars(Cursor, static_cast<int32>(AfterIndex - Cursor));
			}
			Cursor = AfterIndex;
			continue;
		}
		const TCHAR* const Literal = LiteralEnd(Cursor, End);
		Result.AppendChars(Cursor, static_cast<int32>(Literal - Cursor));
		Cursor = Literal;
	}
	return Result;
}
