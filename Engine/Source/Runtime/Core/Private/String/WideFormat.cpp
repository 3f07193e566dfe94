// The printf engine for UTF-16 patterns. Texts, characters and padding are written here; numbers go
// through the C library's snprintf with a format that this file builds itself from the parsed
// flags, width, precision and a conversion it has checked, so nothing of the pattern reaches the C
// library unchecked and every argument is read as the type its conversion names. In particular %n,
// in any length form, is never honoured: it is an unknown conversion.
#include "String/GenericWidePlatformString.h"

#include "String/CharConversion.h"

#include <cstdio>

namespace
{
// The diagnostics for patterns the engine cannot format; written to standard error until the log
// exists. The first names a single unknown unit; the second an unknown l, h or I form (its 1 to 4
// units) together with the whole pattern.
constexpr char UnknownPercentLine[] = "Unknown percent [%%%.*s] in FGenericWidePlatformString::GetVarArgs().\n";
constexpr char UnknownFormLine[] = "Unknown percent [%.*s] in FGenericWidePlatformString::GetVarArgs() [%s]\n.";

void ReportUnknownUnit(const TCHAR* Unit)
{
	const FWideToUtf8 Text(Unit, 1);
	std::fprintf(stderr, UnknownPercentLine, Text.Length(), Text.Get());
}

void ReportUnknownForm(const TCHAR* Form, int32 FormLength, const TCHAR* WholePattern)
{
	const FWideToUtf8 Text(Form, FormLength);
	const FWideToNarrow Pattern(WholePattern);
	std::fprintf(stderr, UnknownFormLine, Text.Length(), Text.Get(), Pattern.Get());
}

// The caller's buffer: everything written goes through here, so no conversion can write past the
// room (capacity - 1 units; the last unit is kept for the terminator). Once a write did not fit,
// End is null and nothing more is written.
struct FFormatOutput
{
	TCHAR* Pos;
	TCHAR* End;

	bool Exceeded() const { return End == nullptr; }

	int64 TakeRoom(int64 Count)
	{
		if (!End)
		{
			return 0;
		}
		const int64 Room = End - Pos;
		if (Count > Room)
		{
			End = nullptr;
			return Room;
		}
		return Count;
	}

	void Write(TCHAR Unit) { Fill(Unit, 1); }

	void Fill(TCHAR Unit, int64 Count)
	{
		for (int64 Taken = TakeRoom(Count); Taken > 0; --Taken)
		{
			*Pos++ = Unit;
		}
	}

	void Write(const TCHAR* Units, int64 Count)
	{
		for (int64 Index = 0, Taken = TakeRoom(Count); Index < Taken; ++Index)
		{
			*Pos++ = Units[Index];
		}
	}

	// 8-bit text argument: one unit per byte; a byte of 0x80 or above has no meaning without a
	// code page and becomes "?" as in every 8-bit conversion of the core.
	void WriteNarrow(const ANSICHAR* Bytes, int64 Count)
	{
		for (int64 Index = 0, Taken = TakeRoom(Count); Index < Taken; ++Index)
		{
			const uint8 Byte = static_cast<uint8>(Bytes[Index]);
			*Pos++ = Byte < 0x80 ? Byte : QNV_TEXT('?');
		}
	}

	// What the C library produced, one byte to one unit by sign extension.
	void WriteLibraryText(const char* Bytes, int64 Count)
	{
		for (int64 Index = 0, Taken = TakeRoom(Count); Index < Taken; ++Index)
		{
			*Pos++ = static_cast<TCHAR>(static_cast<int16>(static_cast<signed char>(Bytes[Index])));
		}
	}
};

struct FConversionDirective
{
	bool bSpace = false;
	bool bPlus = false;
	bool bLeft = false;
	bool bZero = false;
	int64 Width = 0; // magnitude; bLeft says on which side the padding goes
	int64 Precision = -1; // -1 when none was given
};

bool IsDigit(TCHAR Unit)
{
	return Unit >= QNV_TEXT('0') && Unit <= QNV_TEXT('9');
}

bool IsIntegerConversion(TCHAR Unit)
{
	return Unit == QNV_TEXT('d') || Unit == QNV_TEXT('i') || Unit == QNV_TEXT('u') || Unit == QNV_TEXT('x')
		|| Unit == QNV_TEXT('X');
}

bool IsUnsignedConversion(TCHAR Unit)
{
	return Unit == QNV_TEXT('u') || Unit == QNV_TEXT('x') || Unit == QNV_TEXT('X');
}

// Decimal digits at Pos, saturating at INT32_MAX; Pos is left after them.
int64 ReadDecimal(const TCHAR*& Pos)
{
	int64 Value = 0;
	for (; IsDigit(*Pos); ++Pos)
	{
		Value = Value * 10 + (*Pos - QNV_TEXT('0'));
		if (Value > INT32_MAX)
		{
			Value = INT32_MAX;
		}
	}
	return Value;
}

int32 AppendDecimal(char* Dest, int64 Value)
{
	char Digits[24];
	int32 Count = 0;
	do
	{
		Digits[Count++] = static_cast<char>('0' + Value % 10);
		Value /= 10;
	} while (Value > 0);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Dest[Index] = Digits[Count - 1 - Index];
	}
	return Count;
}

int64 Smaller(int64 A, int64 B)
{
	return A < B ? A : B;
}

// Formats one number with the C library into a scratch of ScratchSize bytes. The format is built
// from checked pieces only; width and precision are capped to the scratch, and a number whose text
// is still longer than the scratch is cut to it.
template <typename ValueType>
void WriteNumber(FFormatOutput& Out, const FConversionDirective& Directive, const char* LengthModifier, char Conversion,
	int32 ScratchSize, ValueType Value)
{
	char Format[48];
	int32 Length = 0;
	Format[Length++] = '%';
	if (Directive.bSpace)
	{
		Format[Length++] = ' ';
	}
	if (Directive.bPlus)
	{
		Format[Length++] = '+';
	}
	if (Directive.bLeft)
	{
		Format[Length++] = '-';
	}
	if (Directive.bZero)
	{
		Format[Length++] = '0';
	}
	if (Directive.Width > 0)
	{
		Length += AppendDecimal(Format + Length, Smaller(Directive.Width, ScratchSize - 1));
	}
	if (Directive.Precision >= 0)
	{
		Format[Length++] = '.';
		Length += AppendDecimal(Format + Length, Smaller(Directive.Precision, ScratchSize - 1));
	}
	for (; *LengthModifier; ++LengthModifier)
	{
		Format[Length++] = *LengthModifier;
	}
	Format[Length++] = Conversion;
	Format[Length] = 0;

	char Scratch[340];
	const int Produced = std::snprintf(Scratch, static_cast<SIZE_T>(ScratchSize), Format, Value);
	if (Produced > 0)
	{
		Out.WriteLibraryText(Scratch, Smaller(Produced, ScratchSize - 1));
	}
}

template <typename SignedType, typename UnsignedType>
void WriteInteger(FFormatOutput& Out, const FConversionDirective& Directive, const char* LengthModifier, TCHAR Conversion,
	int32 ScratchSize, SignedType Value)
{
	const char Letter = static_cast<char>(Conversion);
	if (IsUnsignedConversion(Conversion))
	{
		WriteNumber(Out, Directive, LengthModifier, Letter, ScratchSize, static_cast<UnsignedType>(Value));
	}
	else
	{
		WriteNumber(Out, Directive, LengthModifier, Letter, ScratchSize, Value);
	}
}

template <typename CharType>
int64 BoundedLength(const CharType* Text, int64 Precision)
{
	int64 Length = 0;
	while ((Precision < 0 || Length < Precision) && Text[Length])
	{
		++Length;
	}
	return Length;
}

void WriteWideText(FFormatOutput& Out, const FConversionDirective& Directive, const TCHAR* Text)
{
	if (!Text)
	{
		Text = QNV_TEXT("(null)");
	}
	const int64 Length = BoundedLength(Text, Directive.Precision);
	const int64 Padding = Directive.Width > Length ? Directive.Width - Length : 0;
	if (!Directive.bLeft)
	{
		Out.Fill(QNV_TEXT(' '), Padding);
	}
	Out.Write(Text, Length);
	if (Directive.bLeft)
	{
		Out.Fill(QNV_TEXT(' '), Padding);
	}
}

void WriteNarrowText(FFormatOutput& Out, const FConversionDirective& Directive, const ANSICHAR* Text)
{
	if (!Text)
	{
		Text = "(null)";
	}
	const int64 Length = BoundedLength(Text, Directive.Precision);
	const int64 Padding = Directive.Width > Length ? Directive.Width - Length : 0;
	if (!Directive.bLeft)
	{
		Out.Fill(QNV_TEXT(' '), Padding);
	}
	Out.WriteNarrow(Text, Length);
	if (Directive.bLeft)
	{
		Out.Fill(QNV_TEXT(' '), Padding);
	}
}

// Units of an unknown l, h or I form as far as the pattern holds them: the units that were
// matched plus the one that broke the match.
int32 UnknownFormLength(const TCHAR* Form, const TCHAR* Expected)
{
	int32 Length = 1;
	while (Length < 4 && Form[Length])
	{
		const bool bMatched = Expected[Length - 1] != 0 && Form[Length] == Expected[Length - 1];
		++Length;
		if (!bMatched)
		{
			break;
		}
	}
	return Length;
}

long long ReadInt64(va_list* Args)
{
	return static_cast<long long>(va_arg(*Args, int64));
}

// Handles one conversion; Pos is just after the "%". Returns where plain text resumes.
const TCHAR* FormatConversion(FFormatOutput& Out, const TCHAR* Pos, const TCHAR* WholePattern, va_list* Args)
{
	FConversionDirective Directive;
	for (;; ++Pos)
	{
		if (*Pos == QNV_TEXT(' '))
		{
			// Written whatever the conversion; also handed to the C library as its space flag.
			Out.Write(QNV_TEXT(' '));
			Directive.bSpace = true;
		}
		else if (*Pos == QNV_TEXT('+'))
		{
			Directive.bPlus = true;
		}
		else
		{
			break;
		}
	}

	if (*Pos == QNV_TEXT('-'))
	{
		Directive.bLeft = true;
		++Pos;
	}
	if (*Pos == QNV_TEXT('*'))
	{
		const int64 Width = va_arg(*Args, int32);
		Directive.bLeft = Directive.bLeft || Width < 0;
		Directive.Width = Width < 0 ? -Width : Width;
		++Pos;
	}
	else
	{
		Directive.bZero = *Pos == QNV_TEXT('0');
		Directive.Width = ReadDecimal(Pos);
	}

	if (*Pos == QNV_TEXT('.'))
	{
		++Pos;
		if (*Pos == QNV_TEXT('*'))
		{
			const int32 Precision = va_arg(*Args, int32);
			Directive.Precision = Precision < 0 ? -1 : Precision;
			++Pos;
		}
		else
		{
			Directive.Precision = ReadDecimal(Pos);
		}
	}

	const TCHAR Conversion = *Pos;
	switch (Conversion)
	{
	case 0:
		// The pattern ended inside the conversion.
		return Pos;
	case QNV_TEXT('%'):
		Out.Write(QNV_TEXT('%'));
		return Pos + 1;
	case QNV_TEXT('c'):
		Out.Write(static_cast<TCHAR>(va_arg(*Args, int32) & 0xFFFF));
		return Pos + 1;
	case QNV_TEXT('s'):
		WriteWideText(Out, Directive, va_arg(*Args, const TCHAR*));
		return Pos + 1;
	case QNV_TEXT('S'):
		WriteNarrowText(Out, Directive, va_arg(*Args, const ANSICHAR*));
		return Pos + 1;
	case QNV_TEXT('d'):
	case QNV_TEXT('i'):
	case QNV_TEXT('u'):
	case QNV_TEXT('x'):
	case QNV_TEXT('X'):
		WriteInteger<int32, uint32>(Out, Directive, "", Conversion, 64, va_arg(*Args, int32));
		return Pos + 1;
	case QNV_TEXT('z'):
	case QNV_TEXT('Z'):
		if (IsIntegerConversion(Pos[1]))
		{
			WriteInteger<long long, unsigned long long>(Out, Directive, "ll", Pos[1], 64, ReadInt64(Args));
			return Pos + 2;
		}
		break;
	case QNV_TEXT('l'):
		if (Pos[1] == QNV_TEXT('s'))
		{
			WriteWideText(Out, Directive, va_arg(*Args, const TCHAR*));
			return Pos + 2;
		}
		if (Pos[1] == QNV_TEXT('f'))
		{
			WriteNumber(Out, Directive, "", 'f', 340, va_arg(*Args, double));
			return Pos + 2;
		}
		if (IsIntegerConversion(Pos[1]))
		{
			WriteInteger<long long, unsigned long long>(Out, Directive, "ll", Pos[1], 30, ReadInt64(Args));
			return Pos + 2;
		}
		if (Pos[1] == QNV_TEXT('l') && IsIntegerConversion(Pos[2]))
		{
			WriteInteger<long long, unsigned long long>(Out, Directive, "ll", Pos[2], 60, ReadInt64(Args));
			return Pos + 3;
		}
		ReportUnknownForm(Pos, UnknownFormLength(Pos, QNV_TEXT("l")), WholePattern);
		return Pos + 1;
	case QNV_TEXT('I'):
		if (Pos[1] == QNV_TEXT('6') && Pos[2] == QNV_TEXT('4') && IsIntegerConversion(Pos[3]))
		{
			WriteInteger<long long, unsigned long long>(Out, Directive, "ll", Pos[3], 60, ReadInt64(Args));
			return Pos + 4;
		}
		ReportUnknownForm(Pos, UnknownFormLength(Pos, QNV_TEXT("64")), WholePattern);
		return Pos + 1;
	case QNV_TEXT('h'):
		if (Pos[1] == QNV_TEXT('s'))
		{
			WriteNarrowText(Out, Directive, va_arg(*Args, const ANSICHAR*));
			return Pos + 2;
		}
		if (IsIntegerConversion(Pos[1]))
		{
			// A short argument arrives promoted to int; the C library narrows it again.
			WriteInteger<int32, uint32>(Out, Directive, "h", Pos[1], 30, va_arg(*Args, int32));
			return Pos + 2;
		}
		ReportUnknownForm(Pos, UnknownFormLength(Pos, QNV_TEXT("")), WholePattern);
		return Pos + 1;
	case QNV_TEXT('p'):
		WriteNumber(Out, FConversionDirective(), "", 'p', 30, va_arg(*Args, void*));
		return Pos + 1;
	case QNV_TEXT('e'):
	case QNV_TEXT('f'):
	case QNV_TEXT('g'):
		WriteNumber(Out, Directive, "", static_cast<char>(Conversion), 340, va_arg(*Args, double));
		return Pos + 1;
	default:
		break;
	}
	ReportUnknownUnit(Pos);
	return Pos + 1;
}
} // namespace

int32 FGenericWidePlatformString::GetVarArgs(TCHAR* Dest, int32 Capacity, const TCHAR*& Pattern, va_list Args)
{
	if (!Pattern)
	{
		if (Dest && Capacity > 0)
		{
			*Dest = 0;
		}
		return 0;
	}
	if (!Dest || Capacity < 1)
	{
		return -1;
	}

	va_list LocalArgs;
	va_copy(LocalArgs, Args);
	FFormatOutput Out{Dest, Dest + (Capacity - 1)};
	const TCHAR* Pos = Pattern;
	while (*Pos)
	{
		if (*Pos == QNV_TEXT('%'))
		{
			Pos = FormatConversion(Out, Pos + 1, Pattern, &LocalArgs);
		}
		else
		{
			Out.Write(*Pos++);
		}
		if (Out.Exceeded())
		{
			va_end(LocalArgs);
			Dest[Capacity - 1] = 0;
			return -1;
		}
	}
	va_end(LocalArgs);
	*Out.Pos = 0;
	return static_cast<int32>(Out.Pos - Dest);
}

int32 WideSnprintf(TCHAR* Dest, int32 Capacity, const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	const TCHAR* PatternPos = Pattern;
	const int32 Result = FGenericWidePlatformString::GetVarArgs(Dest, Capacity, PatternPos, Args);
	va_end(Args);
	return Result >= Capacity ? -1 : Result;
}
