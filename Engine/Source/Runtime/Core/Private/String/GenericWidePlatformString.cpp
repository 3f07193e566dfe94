/*
 * Compares, searches, copies and parses zero-terminated UTF-16 text. The caseless comparisons
 * share one template that folds ASCII letters only, and the caseless search calls it one unit at a
 * time. Number parsing narrows the text for the C library, except for short decimal integers,
 * which are read directly. ToBool builds on both: it tries English words and their localized
 * forms, then falls back to the integer parser.
 */
#include "String/GenericWidePlatformString.h"

#include "Internationalization/CoreTextTable.h"
#include "String/CharConversion.h"

#include <cstdlib>

namespace
{
uint32 UnitValue(TCHAR Unit)
{
	return Unit;
}

uint32 UnitValue(ANSICHAR Byte)
{
	// Where char is signed, bytes from 0x80 up would turn negative and sort before ASCII; the cast
	// keeps them at 128 to 255.
	return static_cast<uint8>(Byte);
}

int32 LowerAscii(uint32 Unit)
{
	return static_cast<int32>(Unit >= 'A' && Unit <= 'Z' ? Unit + ('a' - 'A') : Unit);
}

// One loop for every caseless comparison: wide, 8-bit and mixed, bounded or not.
template <typename CharA, typename CharB>
int32 CompareCaseless(const CharA* A, const CharB* B, SIZE_T Count)
{
	for (SIZE_T Index = 0; Index < Count; ++Index)
	{
		const uint32 UnitA = UnitValue(A[Index]);
		const uint32 UnitB = UnitValue(B[Index]);
		if (UnitA != UnitB)
		{
			// Once either unit lies outside ASCII, the raw values decide without folding, so an
			// accented capital and its small letter count as different.
			if (UnitA > 127 || UnitB > 127)
			{
				return static_cast<int32>(UnitA) - static_cast<int32>(UnitB);
			}
			const int32 LowerA = LowerAscii(UnitA);
			const int32 LowerB = LowerAscii(UnitB);
			if (LowerA != LowerB)
			{
				return LowerA - LowerB;
			}
		}
		// Testing A alone is enough: had B not ended here too, the units would have differed and
		// the function would have returned above.
		if (UnitA == 0)
		{
			return 0;
		}
	}
	return 0;
}

// The largest SIZE_T as a count leaves the terminator as the only thing that ends the comparison.
constexpr SIZE_T Unbounded = ~SIZE_T(0);

constexpr TCHAR TextTrue[] = QNV_TEXT("True");
constexpr TCHAR TextFalse[] = QNV_TEXT("False");
constexpr TCHAR TextYes[] = QNV_TEXT("Yes");
constexpr TCHAR TextNo[] = QNV_TEXT("No");
constexpr TCHAR TextNone[] = QNV_TEXT("None");
constexpr TCHAR TextCore[] = QNV_TEXT("Core");

void CreateCoreTexts(FCoreTextTable& Table)
{
	Table.TrueText = FText::MakeLocalized(TextTrue, TextCore, TextTrue);
	Table.FalseText = FText::MakeLocalized(TextFalse, TextCore, TextFalse);
	Table.YesText = FText::MakeLocalized(TextYes, TextCore, TextYes);
	Table.NoText = FText::MakeLocalized(TextNo, TextCore, TextNo);
	Table.NoneText = FText::MakeLocalized(TextNone, TextCore, TextNone);
}
} // namespace

// Text must not be null, as its first unit is read without a check.
int32 WideStringLength(const TCHAR* Text)
{
	const TCHAR* End = Text;
	while (*End)
	{
		++End;
	}
	return static_cast<int32>(End - Text);
}

int32 WideStringCompare(const TCHAR* A, const TCHAR* B)
{
	while (*A && *A == *B)
	{
		++A;
		++B;
	}
	return static_cast<int32>(*A) - static_cast<int32>(*B);
}

int32 FGenericWidePlatformString::CompareIgnoreCase(const TCHAR* A, const TCHAR* B)
{
	return CompareCaseless(A, B, Unbounded);
}

int32 FGenericWidePlatformString::CompareIgnoreCase(const ANSICHAR* A, const ANSICHAR* B)
{
	return CompareCaseless(A, B, Unbounded);
}

int32 FGenericWidePlatformString::CompareIgnoreCase(const TCHAR* A, const ANSICHAR* B)
{
	return CompareCaseless(A, B, Unbounded);
}

int32 FGenericWidePlatformString::CompareN(const TCHAR* A, const TCHAR* B, SIZE_T Count)
{
	for (SIZE_T Index = 0; Index < Count; ++Index)
	{
		if (A[Index] != B[Index])
		{
			return static_cast<int32>(A[Index]) - static_cast<int32>(B[Index]);
		}
		if (A[Index] == 0)
		{
			return 0;
		}
	}
	return 0;
}

int32 FGenericWidePlatformString::CompareIgnoreCaseN(const TCHAR* A, const TCHAR* B, SIZE_T Count)
{
	return CompareCaseless(A, B, Count);
}

int32 FGenericWidePlatformString::CompareIgnoreCaseN(const ANSICHAR* A, const ANSICHAR* B, SIZE_T Count)
{
	return CompareCaseless(A, B, Count);
}

// Fills all of Dest: the text is cut to Capacity - 1 units and the rest is set to zero. With
// Capacity 4, "hello" is stored as "hel" and a zero. A Capacity of 0 writes nothing.
TCHAR* FGenericWidePlatformString::CopyBounded(TCHAR* Dest, const TCHAR* Source, SIZE_T Capacity)
{
	if (Capacity == 0)
	{
		return Dest;
	}
	SIZE_T Index = 0;
	for (; Index < Capacity - 1 && Source[Index]; ++Index)
	{
		Dest[Index] = Source[Index];
	}
	for (; Index < Capacity; ++Index)
	{
		Dest[Index] = 0;
	}
	return Dest;
}

TCHAR* FGenericWidePlatformString::CopyBounded(TCHAR (&Dest)[1024], const TCHAR* Source)
{
	return CopyBounded(Dest, Source, 1024);
}

// Capacity is the full size of Dest, not the room left. With Capacity 8 and "abc" in Dest, 5 units
// remain for Source and its terminator. If no zero lies within Capacity, Dest stays unchanged.
TCHAR* FGenericWidePlatformString::CatBounded(TCHAR* Dest, const TCHAR* Source, SIZE_T Capacity)
{
	SIZE_T Length = 0;
	while (Length < Capacity && Dest[Length])
	{
		++Length;
	}
	if (Length < Capacity)
	{
		CopyBounded(Dest + Length, Source, Capacity - Length);
	}
	return Dest;
}

const TCHAR* FGenericWidePlatformString::FindChar(const TCHAR* Text, TCHAR Unit)
{
	for (;; ++Text)
	{
		// The match is tested before the end, so a search for zero finds the terminator instead of
		// returning null.
		if (*Text == Unit)
		{
			return Text;
		}
		if (*Text == 0)
		{
			return nullptr;
		}
	}
}

const TCHAR* FGenericWidePlatformString::Strstr(const TCHAR* Text, const TCHAR* Find)
{
	// Empty search text matches at the start here, whereas FindIgnoreCase returns null for it.
	if (*Find == 0)
	{
		return Text;
	}
	for (; *Text; ++Text)
	{
		SIZE_T Index = 0;
		while (Find[Index] && Text[Index] == Find[Index])
		{
			++Index;
		}
		if (Find[Index] == 0)
		{
			return Text;
		}
	}
	return nullptr;
}

const TCHAR* FGenericWidePlatformString::FindIgnoreCase(const TCHAR* Text, const TCHAR* Find)
{
	if (!Text || !Find || *Find == 0)
	{
		return nullptr;
	}
	for (; *Text; ++Text)
	{
		SIZE_T Index = 0;
		// The end of Text stops this loop too, since its zero differs from the non-zero unit of
		// Find, so nothing behind the terminator is read.
		while (Find[Index] && CompareCaseless(Text + Index, Find + Index, 1) == 0)
		{
			++Index;
		}
		if (Find[Index] == 0)
		{
			return Text;
		}
	}
	return nullptr;
}

// With an end pointer wanted the text is narrowed one unit to one byte, so the C library's end
// position is the same index in the UTF-16 text. The C parsers read ASCII only, so the narrowing
// (non-ASCII becomes "?") changes no result.
int32 FGenericWidePlatformString::ToInt32(const TCHAR* Text, const TCHAR** OutEnd, int32 Base)
{
	// The common text, a sign and at most nine decimal digits followed by anything else, is read
	// here: strtol would give the same value, and the conversion to 8 bits for it cost more than
	// the reading.
	if (Base == 10 && Text)
	{
		const TCHAR* Unit = Text;
		const bool bNegative = *Unit == u'-';
		if (bNegative || *Unit == u'+')
		{
			++Unit;
		}
		const TCHAR* const FirstDigit = Unit;
		int32 Value = 0;
		// Nine digits reach at most 999999999, which fits in int32 without an overflow check.
		while (*Unit >= u'0' && *Unit <= u'9' && Unit - FirstDigit < 9)
		{
			Value = Value * 10 + (*Unit - u'0');
			++Unit;
		}
		// "-12x" ends at "x" and gives -12. A tenth digit, leading white space or a missing digit
		// fails this test and goes on to strtol.
		if (Unit != FirstDigit && !(*Unit >= u'0' && *Unit <= u'9'))
		{
			if (OutEnd)
			{
				*OutEnd = Unit;
			}
			return bNegative ? -Value : Value;
		}
	}
	if (OutEnd)
	{
		const FWideToNarrow Narrow(Text);
		char* End = nullptr;
		const long Value = std::strtol(Narrow.Get(), &End, Base);
		*OutEnd = Text + (End - Narrow.Get());
		return static_cast<int32>(Value);
	}
	const FWideToUtf8 Utf8(Text);
	return static_cast<int32>(std::strtol(Utf8.Get(), nullptr, Base));
}

int64 FGenericWidePlatformString::ToInt64(const TCHAR* Text, const TCHAR** OutEnd)
{
	if (OutEnd)
	{
		const FWideToNarrow Narrow(Text);
		char* End = nullptr;
		const long long Value = std::strtoll(Narrow.Get(), &End, 10);
		*OutEnd = Text + (End - Narrow.Get());
		return Value;
	}
	const FWideToUtf8 Utf8(Text);
	return std::strtoll(Utf8.Get(), nullptr, 10);
}

uint64 FGenericWidePlatformString::ToUInt64(const TCHAR* Text, int32 Base)
{
	const FWideToUtf8 Utf8(Text);
	return std::strtoull(Utf8.Get(), nullptr, Base);
}

double FGenericWidePlatformString::ToDouble(const TCHAR* Text)
{
	const FWideToUtf8 Utf8(Text);
	return std::atof(Utf8.Get());
}

float FGenericWidePlatformString::ToFloat(const TCHAR* Text)
{
	return static_cast<float>(ToDouble(Text));
}

// Text must not be null, because the comparisons read it at once. Words are matched in full but
// without regard to ASCII case.
bool FGenericWidePlatformString::ToBool(const TCHAR* Text)
{
	const FCoreTextTable* Table = FCoreTextTable::EnsureCreated(&CreateCoreTexts);
	const auto Matches = [Text](const TCHAR* Word) { return CompareIgnoreCase(Text, Word) == 0; };

	// Without a table only the fixed English words are compared.
	if (Matches(TextTrue) || Matches(TextYes) || Matches(QNV_TEXT("On"))
		|| (Table && (Matches(*Table->TrueText.ToString()) || Matches(*Table->YesText.ToString()))))
	{
		return true;
	}
	if (Matches(TextFalse) || Matches(TextNo) || Matches(QNV_TEXT("Off"))
		|| (Table && (Matches(*Table->FalseText.ToString()) || Matches(*Table->NoText.ToString()))))
	{
		return false;
	}
	// Anything that is no known word is judged as a number: "2" gives true, while "maybe" parses
	// as 0 and gives false.
	return ToInt32(Text) != 0;
}

bool FGenericWidePlatformString::ToBool(const ANSICHAR* Text)
{
	const FNarrowToWide Wide(Text);
	return ToBool(Wide.Get());
}
