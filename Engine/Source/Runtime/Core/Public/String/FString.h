// FString: the library's one string type, a growable run of UTF-16 units in a TArray of units,
// ended by a zero unit. Its three fields are exactly the array's (buffer, count, capacity); the count
// includes the terminator, so a string of length L holds L + 1 units, and an empty string holds
// either nothing (no buffer) or only the terminator. Surrogate pairs are not validated. Growth and
// shrinking follow the array's rules.
// A string owns its buffer; copies never share one. One thread at a time. Every caseless operation,
// including operator==, folds ASCII letters only; all other units compare by value.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Hash/KeyHash.h"
#include "String/SearchFlags.h"
#include "String/StringView.h"

#include <cstdarg>

class FString
{
public:
	FString() = default;
	// An exact, quantized copy of all the source's units; an only-terminator source stays one.
	FString(const FString& Other) = default;
	// Takes the source's buffer and leaves the source empty without buffer.
	FString(FString&& Other) noexcept = default;
	// A copy with room reserved for ExtraSlack more units.
	FString(const FString& Other, int32 ExtraSlack);
	// Takes the source's buffer, then raises the capacity to at least its count + ExtraSlack.
	FString(FString&& Other, int32 ExtraSlack);
	// A null or empty text gives the empty string; otherwise a buffer of exactly length + 1.
	FString(const TCHAR* Text);
	// Count units taken as they are (zero units included); Count 0 gives the empty string.
	FString(const TCHAR* Source, int32 Count);
	~FString() = default;

	// Reuses the current buffer when it is large enough.
	FString& operator=(const FString& Other) = default;
	FString& operator=(FString&& Other) noexcept = default;

	// A copy without slack: no buffer for an empty source, else capacity exactly the source's count.
	static FString CloneCompact(const FString& Source);
	// Count copies of Unit.
	static FString MakeFilled(int32 Count, TCHAR Unit);

	// Copies Source's text into this string: an empty source releases the buffer; a buffer that
	// already holds a text at least as long is overwritten in place and then cut (shrink rule);
	// otherwise the buffer is replaced by one of exactly the source's count.
	void Assign(const FString& Source);

	// The text, zero-terminated; a static empty text when the string is empty, never null.
	const TCHAR* operator*() const { return Units.Num() != 0 ? Units.GetData() : EmptyText; }
	int32 Len() const { return Units.Num() != 0 ? Units.Num() - 1 : 0; }
	bool IsEmpty() const { return Units.Num() <= 1; }
	TCHAR& operator[](int32 Index) { return Units[Index]; }
	const TCHAR& operator[](int32 Index) const { return Units[Index]; }
	operator FStringView() const { return FStringView(**this, Len()); }

	// The units with their terminator, for code that fills a string directly (archives, builders).
	TArray<TCHAR>& GetCharArray() { return Units; }
	const TArray<TCHAR>& GetCharArray() const { return Units; }

	// Editing. Appends grow by the array's growth rule and keep the string terminated. The appended
	// units may lie inside this string.
	void AppendChars(const TCHAR* Source, int32 Count);
	// Count 8-bit characters, one unit each; a byte of 0x80 or above becomes "?".
	void AppendAnsiChars(const ANSICHAR* Source, int32 Count);
	void AppendChar(TCHAR Unit)
	{
		// Inline for the common case of room in a buffer that already holds a text.
		const int32 Num = Units.Num();
		if (Num == 0 || Num == Units.Max())
		{
			AppendChars(&Unit, 1);
			return;
		}
		Units.AddUninitialized(1);
		TCHAR* Data = Units.GetData();
		Data[Num - 1] = Unit;
		Data[Num] = 0;
	}
	// Formats as Printf does and appends the result.
	void AppendFormatted(const TCHAR* Pattern, ...);
	// The decimal form, with "-" for a negative value; the most negative value is exact.
	void AppendInt(int32 Value);
	FString& operator+=(const FString& Other);
	FString& operator+=(const TCHAR* Text);
	FString& operator+=(TCHAR Unit);

	// Joins a path part: with Count 0 a "/" is added to a non-empty text that does not end in a
	// separator; otherwise the part follows after a "/" unless the text is empty, ends in "/" or "\"
	// or the part starts with "/". No separator is ever removed: "a/" + "/b" gives "a//b".
	void AppendPathPart(const TCHAR* Part, int32 Count);

	// Cuts the string at its first zero unit (to no units when it is the first), shrinking.
	void CutAtFirstZero();

	// Replaces every unit From of the text by To. The terminator is never replaced, so the string
	// stays terminated whatever From is.
	void ReplaceCharInPlace(TCHAR From, TCHAR To);
	// Replaces every occurrence of From by To and returns how many were replaced. Nothing happens
	// for a null or empty From, a null To, an empty string, or a case-sensitive From equal to To.
	// From and To may lie inside this string.
	int32 ReplaceInPlace(const TCHAR* From, const TCHAR* To, ESearchCase SearchCase = ESearchCase::IgnoreCase);
	// A copy with every occurrence replaced, as ReplaceInPlace.
	FString Replace(const TCHAR* From, const TCHAR* To, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	// Writes backslash, line feed, carriage return, tab, apostrophe and double quote as the
	// two-unit escapes \\ \n \r \t \' \", in that order. With Only given, only the units it holds
	// are escaped (none for an empty array).
	void EscapeCharsInPlace(const TArray<TCHAR>* Only = nullptr);

	// ASCII letters only; the forms on a temporary convert it in place.
	FString ToUpper() const&;
	FString ToUpper() &&;
	FString ToLower() const&;
	FString ToLower() &&;
	void UpperCaseInPlace();
	void LowerCaseInPlace();

	// White space as IsWhitespaceChar sees it; removal shrinks by the shrink rule.
	void TrimLeadingInPlace();
	void TrimTrailingInPlace();
	void TrimBothEndsInPlace();
	FString TrimLeading() const&;
	FString TrimLeading() &&;
	FString TrimBothEnds() const&;
	FString TrimBothEnds() &&;
	// Removes one leading and one trailing double quote where present, keeping the buffer.
	void StripQuotesInPlace();
	// For a text ending in "]": removes everything from the last "[" on, then trailing white space.
	void RemoveBracketedSuffix();
	// Removes Prefix when the text starts with it, ignoring case; true when it did.
	bool RemoveFromStart(const TCHAR* Prefix);

	// Formats a UTF-16 printf pattern with the core's engine (GetVarArgs). Results shorter than 512
	// units are formatted on the stack, so only the result is allocated; longer ones retry in a heap
	// buffer that doubles. Every argument takes one 8-byte slot; %s takes a UTF-16 text (*String).
	static FString Printf(const TCHAR* Pattern, ...);
	// The "%f" text of Value with trailing zeros removed but one decimal kept ("2.0", "0.1");
	// negative zero gives "0.0"; infinities and NaN as the C library writes them.
	static FString FloatToText(double Value);

	// Searching and matching. "Not found" is -1.
	// The first occurrence at or after StartPosition (from the start), or the last one that ends at
	// or before StartPosition (from the end); -1 as StartPosition means the whole string. An empty
	// Find is found at the start position; a null one is never found.
	int32 Find(const TCHAR* Find, ESearchCase SearchCase = ESearchCase::IgnoreCase,
		ESearchDir SearchDir = ESearchDir::FromStart, int32 StartPosition = -1) const;
	// The index of the first unit equal to Unit, the terminator included.
	int32 FindChar(TCHAR Unit) const;
	// False for a null or empty prefix or suffix.
	bool StartsWith(const TCHAR* Prefix, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	bool StartsWith(const FString& Prefix, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	bool EndsWith(const TCHAR* Suffix, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	bool EndsWith(const FString& Suffix, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	// Whole-string match ignoring ASCII case; "*" matches any run of units, "?" zero or one unit.
	bool MatchWildcard(const TCHAR* Pattern) const;
	// Not empty, an optional leading sign, then only digits and at most one ".": "+" and "." count.
	bool IsNumeric() const;
	// "True", "Yes", "On" (and the core's localised true and yes) give true; "False", "No", "Off"
	// (and their localised forms) false; any other text whether its decimal value is non-zero.
	bool ToBool() const;

	// Splits at Delimiter (found as Find finds it): false and the outputs untouched when it is absent;
	// otherwise the text before and after it. Either output may be null or this string itself.
	bool Split(const TCHAR* Delimiter, FString* OutLeft, FString* OutRight,
		ESearchCase SearchCase = ESearchCase::IgnoreCase, ESearchDir SearchDir = ESearchDir::FromStart) const;
	// Empties Out (keeping its buffer), then adds every non-empty piece between case-sensitive
	// occurrences of Delimiter; returns the number of pieces. An empty text or delimiter gives none.
	int32 SplitToArray(TArray<FString>& Out, const TCHAR* Delimiter) const;
	// The same, cutting at every space, tab, carriage return and line feed.
	int32 SplitOnWhitespace(TArray<FString>& Out) const;

	// Caseless equality: both empty (no buffer and only-terminator alike), or the same length and
	// equal ignoring ASCII case. Arrays of strings and keyed containers rely on this equality.
	bool operator==(const FString& Other) const;
	bool operator==(const TCHAR* Text) const;
	bool operator==(FStringView View) const;

private:
	static constexpr TCHAR EmptyText[1] = {0};

	TArray<TCHAR> Units;

	static FString PrintfArgs(const TCHAR* Pattern, va_list Args);
	bool PointsInside(const TCHAR* Address) const;
};

static_assert(sizeof(FString) == sizeof(TArray<TCHAR>), "a string is exactly its array of units");

FString operator+(const FString& A, const FString& B);
FString operator+(const FString& A, const TCHAR* B);
FString operator+(const TCHAR* A, const FString& B);

// Two strings, destroyed second first.
struct FStringPair
{
	FString First;
	FString Second;
};

// A 64-bit value and two strings.
struct FKeyedStringPair
{
	uint64 Key = 0;
	FString First;
	FString Second;
};

// The caseless hash of the text without its terminator; 0 for an empty string.
inline uint32 HashStringCaseless(const FString& String)
{
	return HashStringCaseless(*String, String.Len());
}

// Number and boolean texts.
FString Int32ToString(int32 Value);
FString UInt32ToString(uint32 Value);
FString Int64ToString(int64 Value);
FString UInt64ToString(uint64 Value);
// "true" or "false".
FString BoolToString(bool bValue);

// The escaped copy of EscapeCharsInPlace.
FString EscapeStringCopy(const FString& Source, const TArray<TCHAR>* Only = nullptr);

// The strings in order with Separator between neighbours; empty for an empty array.
FString JoinStrings(const TArray<FString>& Strings, const TCHAR* Separator);

// UTF-8 text (a null text counts as empty) decoded into a string of exactly its units.
FString Utf8ToFString(const UTF8CHAR* Text);
// Count bytes of UTF-8 decoded into a string (zero bytes become zero units); for outside bytes that
// carry no terminator, such as a field cut from a network frame.
FString Utf8ToFString(const UTF8CHAR* Bytes, int32 Count);
// A new zero-terminated UTF-8 copy from FHeap::Malloc; the caller frees it with FHeap::Free.
UTF8CHAR* ToUtf8CString(const FString& String);

// Arrays of strings use the caseless equality for Contains, AddUnique and RemoveSingle.
template <>
inline int32 TArray<FString>::IndexOfString(const FString& Value) const
{
	return Find(Value);
}

template <>
void TArray<FString>::SortCaseless();
