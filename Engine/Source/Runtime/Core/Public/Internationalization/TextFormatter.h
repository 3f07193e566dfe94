// Text format patterns: a text with placeholders in braces, numbered ("{0}") or named ("{Room}"),
// compiled once into segments by the core's token lexer and filled with argument values; an
// argument may be followed by a modifier that picks a variant ("{0}|plural(one=a,other=b)"). A back
// quote escapes the next special character ("`{" gives "{"). A pattern made from a text recompiles
// when that text's display string changes; one made from a string never does. A pattern is shared
// (FTextFormat is a reference) and any thread may format with it: a pattern made from a text locks
// its own recursive mutex for every use, one made from a string is never written after it is made.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Internationalization/FormatArgumentValue.h"
#include "Internationalization/Text.h"
#include "String/FString.h"
#include "String/TokenLexer.h"
#include "Templates/StrongPtr.h"

class FCulture;

// The special characters of the syntax and the lexer definitions that read it. One default
// definition is made on first use and shared by every pattern.
class FTextFormatPatternDefinition
{
public:
	static const TStrongPtr<FTextFormatPatternDefinition>& GetDefault();

	TCHAR EscapeChar = u'`';
	TCHAR ArgStartChar = u'{';
	TCHAR ArgEndChar = u'}';
	TCHAR ArgModChar = u'|';
	FTokenDefinitions Definitions;
};

enum class ETextFormatPatternState : uint8
{
	Invalid = 0,
	Plain = 1,
	HasArguments = 2,
};

// Segment nodes (the lexer's value nodes). A literal is its token's source range.
struct FTextFormatLiteral
{
	static constexpr FLexTypeId TypeId{0x5158'5446'4d54'4c49ull, 0x0000'0000'0000'0001ull};
	uint8 Unused = 0;
};
struct FTextFormatEscapedCharacter
{
	static constexpr FLexTypeId TypeId{0x5158'5446'4d54'4553ull, 0x0000'0000'0000'0002ull};
	TCHAR Character = 0;
};
struct FTextFormatArgument
{
	static constexpr FLexTypeId TypeId{0x5158'5446'4d54'4152ull, 0x0000'0000'0000'0003ull};
	// A name of digits beyond int32: such a placeholder has no value at all.
	static constexpr int32 IndexOutOfRange = -2;

	const TCHAR* NameBegin = nullptr;
	int32 NameLength = 0;
	// The decimal value of an all-digit name; -1 for any other name.
	int32 ArgumentIndex = -1;

	FStringView GetName() const { return FStringView(NameBegin, NameLength); }
};

// "|keyword(parameters)" after an argument. The modifier itself lives beside the pattern's
// segments (a lexer node holds 16 plain bytes), at ModifierIndex in the pattern's modifier list.
struct FTextFormatModifierSegment
{
	static constexpr FLexTypeId TypeId{0x5158'5446'4d54'4d4full, 0x0000'0000'0000'0004ull};
	// From the keyword to the closing parenthesis.
	const TCHAR* TextBegin = nullptr;
	int32 TextLength = 0;
	int32 ModifierIndex = -1;
};

class FTextFormat;
struct FPrivateTextFormatArguments;

// Chooses the text shown for an argument from its value ("{Count}|plural(one=item,other=items)").
// Made by the keyword's factory while a pattern compiles, then immutable: any thread may use it.
class ITextFormatArgumentModifier
{
public:
	virtual ~ITextFormatArgumentModifier() = default;
	// Problems for Culture are appended to OutErrors.
	virtual bool Validate(const FCulture& Culture, TArray<FString>& OutErrors) const = 0;
	virtual void Evaluate(const FFormatArgumentValue& Value, const FPrivateTextFormatArguments& Context, FString& Out) const = 0;
	virtual void GetArgumentNames(TArray<FString>& OutNames) const = 0;
	virtual void EstimateLength(int32& OutLength, bool& bOutUsesFormatArgs) const = 0;
};

// Finds the value of one argument placeholder: Position counts the argument segments before it.
using FTextFormatArgumentGetter = TCallable<const FFormatArgumentValue*(const FTextFormatArgument& Argument, int32 Position)>;

struct FPrivateTextFormatArguments
{
	// Finds the values of named and argument-data formats.
	FTextFormatArgumentGetter GetArgumentValue;
	// The values of an ordered format, with the pattern they were given for: read in place
	// (GetOrderedArgument), without a call through the getter for every placeholder. When set,
	// the getter is not used.
	const TArray<FFormatArgumentValue>* OrderedArguments = nullptr;
	const FTextFormat* OrderedPattern = nullptr;
	int32 EstimatedArgumentLength = 0;
	// Rebuild texts (the pattern's and the arguments') from their histories first.
	bool bRebuildText = false;
	// Use the invariant (source) strings of texts instead of their display strings.
	bool bRebuildAsSource = false;
};

class FTextFormatData;

class FTextFormat
{
public:
	// The empty pattern.
	FTextFormat();
	// Compiled at once; recompiled when the text's display string changes.
	static FTextFormat FromText(const FText& Text);
	// Compiled at once and never again.
	static FTextFormat FromString(FString String,
								  const TStrongPtr<FTextFormatPatternDefinition>& Definition = FTextFormatPatternDefinition::GetDefault());
	static FTextFormat MakeEmpty() { return FTextFormat(); }

	bool IsFromString() const;
	// The pattern's string, or its text's present display string.
	FString GetSourceString() const;
	const FText& GetSourceText() const;
	ETextFormatPatternState GetState() const;
	bool IsValid() const { return GetState() != ETextFormatPatternState::Invalid; }
	// The display string of the last compile error; empty when the pattern compiled.
	FString GetCompileError() const;
	// Each argument name once, in the order of first appearance.
	void GetArgumentNames(TArray<FString>& OutNames) const;
	// False, with the compile error appended, for an invalid pattern.
	bool Validate(const FCulture* Culture, TArray<FString>& OutErrors) const;

	const TStrongPtr<FTextFormatData>& GetData() const { return Data; }

private:
	explicit FTextFormat(TStrongPtr<FTextFormatData> InData)
		: Data(std::move(InData))
	{
	}

	TStrongPtr<FTextFormatData> Data;
};

// The modifier the keyword's factory makes from Parameters, or null for an unknown keyword or
// parameters the modifier refuses. Keywords: "plural", "ordinal", "gender", "hpp".
TStrongPtr<ITextFormatArgumentModifier> MakeTextFormatArgumentModifier(FStringView Keyword, FStringView Parameters,
																	   const TStrongPtr<FTextFormatPatternDefinition>& Definition);

// The formatting core: appends the pattern's segments filled through the context's getter to Out.
// An invalid or empty pattern gives its source string unchanged; a placeholder without a value
// stays as written.
void FormatPattern(const FTextFormat& Pattern, const FPrivateTextFormatArguments& Context, FString& Out);
// Appends one value's text: numbers by the current culture's decimal rules and default options,
// a text's display (or source) string, nothing for a gender.
void FormatArgumentValue(const FFormatArgumentValue& Value, bool bRebuildText, bool bRebuildAsSource, FString& Out);
// 20 for a number, a text's display-string length, 0 for a gender.
int32 EstimateArgumentLength(const FFormatArgumentValue& Value);
// The value at the argument's index (its position when its name is not a number, with a warning),
// or null beyond the array.
const FFormatArgumentValue* GetOrderedArgument(const TArray<FFormatArgumentValue>& Arguments, const FTextFormat& Pattern,
											   const FTextFormatArgument& Argument, int32 Position);
