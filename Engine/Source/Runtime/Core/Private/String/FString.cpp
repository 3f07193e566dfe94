/*
 * Implements an owning, growable UTF-16 string over the array Units, which is either without
 * elements or ends in a zero that Len() does not count. Most additions pass through AppendChars,
 * which keeps that zero in place and copes with a source inside the string itself. Changes are
 * written as in-place methods; the const forms run them on a copy, and the forms for temporaries
 * run them on the string itself and move it out. Formatted text comes from PrintfArgs, which
 * retries with larger buffers until the result fits or a limit is reached.
 */
#include "String/FString.h"

#include "HAL/Heap.h"
#include "String/CaselessUnits.h"
#include "String/CharClasses.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"
#include "String/UnicodeTranscode.h"

#include <cstring>
#include <utility>

namespace
{
// Printf formats on the stack first; a result must be shorter than this to stay there.
constexpr int32 PrintfStackUnits = 512;
// The heap buffer stops doubling here: a text that still does not fit keeps what fitted rather
// than let the unit count overflow.
constexpr int32 PrintfMaxUnits = 1 << 30;

bool IsPathSeparator(TCHAR Unit)
{
	return Unit == u'/' || Unit == u'\\';
}

// Only the 26 ASCII letters change case, so the result depends on no locale and the text keeps its
// length.
TCHAR UpperAscii(TCHAR Unit)
{
	return Unit >= u'a' && Unit <= u'z' ? static_cast<TCHAR>(Unit - (u'a' - u'A')) : Unit;
}

TCHAR LowerAscii(TCHAR Unit)
{
	return Unit >= u'A' && Unit <= u'Z' ? static_cast<TCHAR>(Unit + (u'a' - u'A')) : Unit;
}


// GetVarArgs on a copy of Args, so that a retry can read the arguments again.
int32 FormatInto(TCHAR* Buffer, int32 Capacity, const TCHAR* Pattern, va_list Args)
{
	va_list ArgsCopy;
	va_copy(ArgsCopy, Args);
	const TCHAR* PatternPos = Pattern;
	const int32 Result = FGenericWidePlatformString::GetVarArgs(Buffer, Capacity, PatternPos, ArgsCopy);
	va_end(ArgsCopy);
	return Result;
}
} // namespace

// ExtraSlack is the number of units the caller will append next. For operator+ with lengths 3 and
// 4 this reserves 3 + 4 + 1 = 8 units, so the second append needs no growth.
FString::FString(const FString& Other, int32 ExtraSlack)
{
	const int32 OtherLen = Other.Len();
	if (OtherLen + ExtraSlack > 0)
	{
		Units.Reserve(OtherLen + ExtraSlack + 1);
	}
	AppendChars(*Other, OtherLen);
}

FString::FString(FString&& Other, int32 ExtraSlack)
	: Units(std::move(Other.Units))
{
	// Num() already counts the terminator of a non-empty text, hence no extra unit here.
	Units.Reserve(Units.Num() + ExtraSlack);
}

// Null becomes an empty string, because the delegated constructor ignores a count of 0.
FString::FString(const TCHAR* Text)
	: FString(Text, Text ? WideStringLength(Text) : 0)
{
}

// A new string cannot hold Source, so the units are copied straight into a buffer of their size.
FString::FString(const TCHAR* Source, int32 Count)
{
	if (Count > 0)
	{
		Units.SetCapacity(Count + 1);
		Units.AddUninitialized(Count + 1);
		TCHAR* Data = Units.GetData();
		std::memcpy(Data, Source, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
		Data[Count] = 0;
	}
}

FString FString::CloneCompact(const FString& Source)
{
	FString Result;
	if (!Source.IsEmpty())
	{
		// The request is based on the units in use, so spare capacity of Source is not carried
		// over.
		Result.Units.SetCapacity(Source.Units.Num());
		Result.AppendChars(*Source, Source.Len());
	}
	return Result;
}

FString FString::MakeFilled(int32 Count, TCHAR Unit)
{
	FString Result;
	if (Count > 0)
	{
		Result.Units.SetCapacity(Count + 1);
		Result.Units.AddUninitialized(Count + 1);
		TCHAR* Data = Result.Units.GetData();
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Data[Index] = Unit;
		}
		Data[Count] = 0;
	}
	return Result;
}

void FString::Assign(const FString& Source)
{
	if (this == &Source)
	{
		return;
	}
	if (Source.IsEmpty())
	{
		Units.Clear();
		return;
	}
	const int32 SourceNum = Source.Units.Num();
	// An array with at least as many units is overwritten and then cut. Assigning "ab" over
	// "hello" copies 2 units, puts the zero at index 2 and removes the last 3 of 6 units.
	if (Units.Num() >= SourceNum)
	{
		std::memcpy(Units.GetData(), Source.Units.GetData(), sizeof(TCHAR) * static_cast<SIZE_T>(SourceNum - 1));
		Units[SourceNum - 1] = 0;
		Units.RemoveAt(SourceNum, Units.Num() - SourceNum, true);
		return;
	}
	// With the old units gone, the old terminator no longer counts, so AppendChars starts at index
	// 0 and adds SourceNum units, terminator included.
	Units.Clear(SourceNum);
	AppendChars(*Source, SourceNum - 1);
}

bool FString::PointsInside(const TCHAR* Address) const
{
	// An address below the buffer wraps around to a huge unsigned offset, so the single comparison
	// rejects addresses on both sides. The range tested is the whole capacity, not just the text.
	const UPTRINT Offset = reinterpret_cast<UPTRINT>(Address) - reinterpret_cast<UPTRINT>(Units.GetData());
	return Units.GetData() && Offset < static_cast<UPTRINT>(Units.Max()) * sizeof(TCHAR);
}

// The old terminator is overwritten, so a non-empty array grows by Count and an empty one by Count
// + 1. Appending "cd" to "ab" starts with 3 units, writes at index 2, grows to 5 and puts the new
// zero at index 4.
void FString::AppendChars(const TCHAR* Source, int32 Count)
{
	if (Count <= 0)
	{
		return;
	}
	// Growth may move the buffer that Source points into.
	const bool bFromSelf = PointsInside(Source);
	const SIZE_T SelfOffset = bFromSelf ? static_cast<SIZE_T>(Source - Units.GetData()) : 0;

	const int32 OldNum = Units.Num();
	const int32 WriteAt = OldNum != 0 ? OldNum - 1 : 0;
	Units.AddUninitialized(OldNum != 0 ? Count : Count + 1);
	TCHAR* Data = Units.GetData();
	if (bFromSelf)
	{
		Source = Data + SelfOffset;
	}
	// A source inside this string can reach up to the write position and overlap it, which memcpy
	// does not allow.
	std::memmove(Data + WriteAt, Source, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
	Data[WriteAt + Count] = 0;
}

// Each byte becomes one unit, and bytes from 0x80 up become "?", so this suits ASCII text and not
// multi-byte UTF-8.
void FString::AppendAnsiChars(const ANSICHAR* Source, int32 Count)
{
	if (Count <= 0)
	{
		return;
	}
	const int32 OldNum = Units.Num();
	const int32 WriteAt = OldNum != 0 ? OldNum - 1 : 0;
	Units.AddUninitialized(OldNum != 0 ? Count : Count + 1);
	TCHAR* Data = Units.GetData();
	NarrowToWideChars(Data + WriteAt, Count, Source, Count, u'?');
	Data[WriteAt + Count] = 0;
}

void FString::AppendFormatted(const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	// The text is complete before this string changes, so an argument may point into this string.
	const FString Formatted = PrintfArgs(Pattern, Args);
	va_end(Args);
	*this += Formatted;
}

void FString::AppendInt(int32 Value)
{
	// Indexed by remainder + 9: C++ remainders of a negative value are negative, so the most
	// negative value never has to be negated.
	static constexpr TCHAR Digits[] = u"9876543210123456789";
	// Eleven units hold the longest result, "-2147483648"; no terminator is needed because
	// AppendChars gets a count.
	TCHAR Text[11];
	int32 Start = 11;
	int32 Rest = Value;
	do
	{
		// Digits are written from the back. For -7 the index is -7 + 9 = 2, where the table holds
		// "7"; for 7 it is 16, which holds "7" too.
		Text[--Start] = Digits[Rest % 10 + 9];
		Rest /= 10;
	} while (Rest != 0);
	if (Value < 0)
	{
		Text[--Start] = u'-';
	}
	AppendChars(Text + Start, 11 - Start);
}

FString& FString::operator+=(const FString& Other)
{
	AppendChars(*Other, Other.Len());
	return *this;
}

FString& FString::operator+=(const TCHAR* Text)
{
	if (Text)
	{
		AppendChars(Text, WideStringLength(Text));
	}
	return *this;
}

FString& FString::operator+=(TCHAR Unit)
{
	AppendChar(Unit);
	return *this;
}

FString operator+(const FString& A, const FString& B)
{
	FString Result(A, B.Len());
	Result += B;
	return Result;
}

// A null B counts as empty text, as AppendChars returns before reading a source whose count is 0.
FString operator+(const FString& A, const TCHAR* B)
{
	const int32 BLen = B ? WideStringLength(B) : 0;
	FString Result(A, BLen);
	Result.AppendChars(B, BLen);
	return Result;
}

FString operator+(const TCHAR* A, const FString& B)
{
	const int32 ALen = A ? WideStringLength(A) : 0;
	FString Result;
	if (ALen + B.Len() > 0)
	{
		Result.GetCharArray().Reserve(ALen + B.Len() + 1);
	}
	Result.AppendChars(A, ALen);
	Result += B;
	return Result;
}

// Joins Part to the path with a "/" where one is needed. An empty Part only closes a non-empty
// path with a separator, so "a" becomes "a/", while an empty path stays empty.
void FString::AppendPathPart(const TCHAR* Part, int32 Count)
{
	if (Count <= 0)
	{
		const int32 Length = Len();
		if (Length > 0 && !IsPathSeparator(Units[Length - 1]))
		{
			AppendChar(u'/');
		}
		return;
	}
	// Growing could move or free the memory Part lies in, so such a part is copied first and the
	// call repeated with the copy.
	if (PointsInside(Part))
	{
		const FString Copy(Part, Count);
		AppendPathPart(*Copy, Count);
		return;
	}

	const int32 Length = Len();
	// Either slash at the end of the path counts as a separator, but only "/" counts at the start
	// of Part. A separator present on both sides stays doubled: "a/" and "/b" give "a//b".
	const bool bNeedsSeparator = Length > 0 && !IsPathSeparator(Units[Length - 1]) && Part[0] != u'/';
	const int32 NewLength = Length + (bNeedsSeparator ? 1 : 0) + Count;
	Units.Reserve(NewLength + 1);
	// Subtracting the current unit count covers both starting states: an array without elements
	// also gains its terminator here, while a non-empty one already has that unit.
	Units.AddUninitialized(NewLength + 1 - Units.Num());
	TCHAR* Data = Units.GetData();
	if (bNeedsSeparator)
	{
		Data[Length] = u'/';
	}
	std::memcpy(Data + NewLength - Count, Part, sizeof(TCHAR) * static_cast<SIZE_T>(Count));
	Data[NewLength] = 0;
}

void FString::CutAtFirstZero()
{
	const int32 Num = Units.Num();
	if (Num == 0)
	{
		return;
	}
	const TCHAR* Data = Units.GetData();
	for (int32 Index = 0; Index < Num; ++Index)
	{
		if (Data[Index] == 0)
		{
			// The zero found becomes the terminator, so "ab", zero, "cd", zero keeps 3 of its 6
			// units. A zero at index 0 leaves no units at all.
			const int32 Keep = Index == 0 ? 0 : Index + 1;
			Units.RemoveAt(Keep, Num - Keep, true);
			return;
		}
	}
}

void FString::ReplaceCharInPlace(TCHAR From, TCHAR To)
{
	const int32 Length = Len();
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Units[Index] == From)
		{
			Units[Index] = To;
		}
	}
}

// Returns the number of replacements. A null or empty From, or a null To, changes nothing and
// gives 0.
int32 FString::ReplaceInPlace(const TCHAR* From, const TCHAR* To, ESearchCase SearchCase)
{
	if (!From || !*From || !To || IsEmpty())
	{
		return 0;
	}
	// Equal texts are skipped only in a case-sensitive search; when case is ignored, replacing
	// "abc" with "abc" still rewrites "ABC".
	if (SearchCase == ESearchCase::CaseSensitive && WideStringCompare(From, To) == 0)
	{
		return 0;
	}
	const int32 FromLength = WideStringLength(From);
	const int32 ToLength = WideStringLength(To);
	int32 Replaced = 0;

	// From and To may be texts inside this string; being zero-terminated they are its tail, which
	// an in-place write only reaches at the last occurrence, and the rebuild below reads them from
	// the old buffer it keeps alive.
	if (FromLength == ToLength)
	{
		TCHAR* Data = Units.GetData();
		const int32 Length = Len();
		int32 Position = 0;
		while (Position < Length)
		{
			const TCHAR* Found = FindOccurrence(Data + Position, From, SearchCase);
			if (!Found)
			{
				break;
			}
			const int32 Index = static_cast<int32>(Found - Data);
			std::memcpy(Data + Index, To, sizeof(TCHAR) * static_cast<SIZE_T>(ToLength));
			// The search resumes behind the text just written, so To is not itself searched for
			// From.
			Position = Index + FromLength;
			++Replaced;
		}
		return Replaced;
	}

	const TCHAR* Found = FindOccurrence(**this, From, SearchCase);
	if (!Found)
	{
		return 0;
	}
	// Moving the text out leaves this string to be rebuilt from empty. Replacing "b" with "xx" in
	// "abc" appends "a", then "xx", and after the loop the rest "c".
	const FString Old(std::move(*this));
	const TCHAR* OldText = *Old;
	const TCHAR* Rest = OldText;
	while (Found)
	{
		AppendChars(Rest, static_cast<int32>(Found - Rest));
		AppendChars(To, ToLength);
		++Replaced;
		Rest = Found + FromLength;
		Found = FindOccurrence(Rest, From, SearchCase);
	}
	// The end comes from Old.Len() and not from a search for zero, so units behind an embedded
	// zero are carried over too.
	AppendChars(Rest, static_cast<int32>(OldText + Old.Len() - Rest));
	return Replaced;
}

FString FString::Replace(const TCHAR* From, const TCHAR* To, ESearchCase SearchCase) const
{
	FString Result(*this);
	Result.ReplaceInPlace(From, To, SearchCase);
	return Result;
}

// Only restricts the work to the characters it lists; null escapes all six.
void FString::EscapeCharsInPlace(const TArray<TCHAR>* Only)
{
	// Backslash first, so the backslashes written by the later pairs are not doubled again.
	static constexpr TCHAR Pairs[][2][3] = {
		{u"\\", u"\\\\"},
		{u"\n", u"\\n"},
		{u"\r", u"\\r"},
		{u"\t", u"\\t"},
		{u"\'", u"\\'"},
		{u"\"", u"\\\""},
	};
	if (Len() == 0)
	{
		return;
	}
	for (const auto& Pair : Pairs)
	{
		if (!Only || Only->Contains(Pair[0][0]))
		{
			ReplaceInPlace(Pair[0], Pair[1], ESearchCase::CaseSensitive);
		}
	}
}

FString EscapeStringCopy(const FString& Source, const TArray<TCHAR>* Only)
{
	FString Result(Source);
	Result.EscapeCharsInPlace(Only);
	return Result;
}

void FString::UpperCaseInPlace()
{
	const int32 Length = Len();
	for (int32 Index = 0; Index < Length; ++Index)
	{
		Units[Index] = UpperAscii(Units[Index]);
	}
}

void FString::LowerCaseInPlace()
{
	const int32 Length = Len();
	for (int32 Index = 0; Index < Length; ++Index)
	{
		Units[Index] = LowerAscii(Units[Index]);
	}
}

FString FString::ToUpper() const&
{
	FString Result(*this);
	Result.UpperCaseInPlace();
	return Result;
}

// Called on a temporary, this reuses the string's own buffer where the const form has to make a
// copy.
FString FString::ToUpper() &&
{
	UpperCaseInPlace();
	return std::move(*this);
}

FString FString::ToLower() const&
{
	FString Result(*this);
	Result.LowerCaseInPlace();
	return Result;
}

FString FString::ToLower() &&
{
	LowerCaseInPlace();
	return std::move(*this);
}

void FString::TrimLeadingInPlace()
{
	const int32 Length = Len();
	int32 Count = 0;
	while (Count < Length && IsWhitespaceChar(Units[Count]))
	{
		++Count;
	}
	Units.EraseRange(0, Count, true);
}

void FString::TrimTrailingInPlace()
{
	const int32 Length = Len();
	int32 End = Length;
	while (End > 0 && IsWhitespaceChar(Units[End - 1]))
	{
		--End;
	}
	// The erased range stops at Length, just before the terminator, which moves down to end the
	// shorter text.
	Units.EraseRange(End, Length - End, true);
}

void FString::TrimBothEndsInPlace()
{
	// Cutting the tail first leaves fewer units for the leading erase to move down.
	TrimTrailingInPlace();
	TrimLeadingInPlace();
}

FString FString::TrimLeading() const&
{
	FString Result(*this);
	Result.TrimLeadingInPlace();
	return Result;
}

FString FString::TrimLeading() &&
{
	TrimLeadingInPlace();
	return std::move(*this);
}

FString FString::TrimBothEnds() const&
{
	FString Result(*this);
	Result.TrimBothEndsInPlace();
	return Result;
}

FString FString::TrimBothEnds() &&
{
	TrimBothEndsInPlace();
	return std::move(*this);
}

// At most one quote goes from each end, and the ends need not match: a quote only at the start is
// removed as well.
void FString::StripQuotesInPlace()
{
	if (Len() > 0 && Units[0] == u'"')
	{
		Units.RemoveAt(0, 1, false);
	}
	// The length is read again because the first removal may have emptied the text, as it does for
	// a single quote character.
	const int32 Length = Len();
	if (Length > 0 && Units[Length - 1] == u'"')
	{
		Units.RemoveAt(Length - 1, 1, false);
	}
}

// Cuts from the last "[" when the text ends in "]", then trims the white space before it: "Door
// [2]" becomes "Door", and "a[1][2]" becomes "a[1]".
void FString::RemoveBracketedSuffix()
{
	const int32 Length = Len();
	if (Length == 0 || Units[Length - 1] != u']')
	{
		return;
	}
	int32 Open = Length - 1;
	while (Open >= 0 && Units[Open] != u'[')
	{
		--Open;
	}
	if (Open < 0)
	{
		return;
	}
	Units.EraseRange(Open, Length - Open, true);
	TrimTrailingInPlace();
}

// The prefix is matched without regard to case, so the units removed may differ in case from
// Prefix.
bool FString::RemoveFromStart(const TCHAR* Prefix)
{
	if (!StartsWith(Prefix, ESearchCase::IgnoreCase))
	{
		return false;
	}
	Units.EraseRange(0, WideStringLength(Prefix), true);
	return true;
}

FString FString::PrintfArgs(const TCHAR* Pattern, va_list Args)
{
	TCHAR StackBuffer[PrintfStackUnits];
	TCHAR* Buffer = StackBuffer;
	TCHAR* HeapBuffer = nullptr;
	int32 Size = PrintfStackUnits;

	int32 Result = FormatInto(Buffer, Size, Pattern, Args);
	// A negative result or one that leaves no unit for the terminator counts as not fitting. The
	// size then doubles, 512 to 1024 and so on, and the first retry moves from the stack to the
	// heap.
	while ((Result < 0 || Result >= Size) && Size < PrintfMaxUnits)
	{
		Size *= 2;
		HeapBuffer = static_cast<TCHAR*>(FHeap::Realloc(HeapBuffer, sizeof(TCHAR) * static_cast<SIZE_T>(Size)));
		Buffer = HeapBuffer;
		Result = FormatInto(Buffer, Size, Pattern, Args);
	}
	// Only a text beyond the largest buffer is still cut; it keeps what fitted.
	const int32 Length = Result < 0 || Result >= Size ? Size - 1 : Result;

	// Formatted copies the text, so the heap buffer can be freed right after; HeapBuffer is still
	// null if the stack buffer was enough.
	FString Formatted(Buffer, Length);
	FHeap::Free(HeapBuffer);
	return Formatted;
}

FString FString::Printf(const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	FString Result = PrintfArgs(Pattern, Args);
	va_end(Args);
	return Result;
}

FString FString::FloatToText(double Value)
{
	// Adding zero turns negative zero into positive zero.
	FString Text = Printf(u"%f", Value + 0.0);
	if (!Text.IsNumeric())
	{
		return Text;
	}
	const int32 Point = Text.FindChar(u'.');
	if (Point == -1)
	{
		return Text;
	}
	// Trailing zeros go, but one digit always follows the point ("2.000000" gives "2.0").
	const int32 Length = Text.Len();
	int32 End = Length;
	// For "1.250000" the point is at index 1, and End falls from 8 to 4, which leaves "1.25".
	while (End > Point + 2 && Text[End - 1] == u'0')
	{
		--End;
	}
	Text.Units.EraseRange(End, Length - End, true);
	return Text;
}

bool FString::ToBool() const
{
	return FGenericWidePlatformString::ToBool(**this);
}

FString Int32ToString(int32 Value)
{
	return FString::Printf(u"%d", Value);
}

FString UInt32ToString(uint32 Value)
{
	return FString::Printf(u"%u", Value);
}

FString Int64ToString(int64 Value)
{
	return FString::Printf(u"%lld", static_cast<long long>(Value));
}

FString UInt64ToString(uint64 Value)
{
	return FString::Printf(u"%llu", static_cast<unsigned long long>(Value));
}

FString BoolToString(bool bValue)
{
	return FString(bValue ? u"true" : u"false");
}

FString Utf8ToFString(const UTF8CHAR* Text)
{
	if (!Text || !*Text)
	{
		return FString();
	}
	const FUtf8ToWide Wide(Text);
	return FString(Wide.Get(), Wide.Length());
}

FString Utf8ToFString(const UTF8CHAR* Bytes, int32 Count)
{
	if (!Bytes || Count <= 0)
	{
		return FString();
	}
	// Measuring first gives the exact unit count, and the counted input may lack a terminator, so
	// one is written by hand after the conversion.
	const int64 Units = FUnicodeTranscode::Utf8ToUtf16(nullptr, 0, Bytes, Count);
	FString Result;
	TArray<TCHAR>& Chars = Result.GetCharArray();
	Chars.SetNum(static_cast<int32>(Units) + 1);
	FUnicodeTranscode::Utf8ToUtf16(Chars.GetData(), Units, Bytes, Count);
	Chars[static_cast<int32>(Units)] = 0;
	return Result;
}

// The caller owns the returned block, which comes from FHeap and has to be released there.
// Length() leaves out the terminator, so one byte is added to copy it too.
UTF8CHAR* ToUtf8CString(const FString& String)
{
	const FWideToUtf8 Utf8(*String);
	const SIZE_T Bytes = static_cast<SIZE_T>(Utf8.Length()) + 1;
	UTF8CHAR* Copy = static_cast<UTF8CHAR*>(FHeap::Malloc(Bytes));
	std::memcpy(Copy, Utf8.Get(), Bytes);
	return Copy;
}
