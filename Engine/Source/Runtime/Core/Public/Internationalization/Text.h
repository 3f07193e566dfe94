// FText: the value type of every text that may be shown to a user and localised. A text is a cheap
// handle to shared data (ITextData, TextHistory.h): a display string that a rebuild replaces in
// place, and the history the text was made from. Copies share the data; reference counts are
// atomic, so any thread may copy or release a text. A display string has no lock of its own: a
// caller reading a text while another thread changes the same display string orders the two.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <initializer_list>

class ITextData;
class FTextFormat;
struct FFormatArgumentValue;

// How far FText::IdenticalTo looks beyond shared data and shared display strings.
enum class ETextIdenticalModeFlags : uint32
{
	None = 0,
	// Texts whose histories are of one kind and identical are identical.
	CompareHistories = 0x1,
	// Culture-invariant texts and texts made from plain strings are identical when their display
	// strings are equal unit by unit.
	CompareInvariantStrings = 0x2,
};

constexpr ETextIdenticalModeFlags operator|(ETextIdenticalModeFlags A, ETextIdenticalModeFlags B)
{
	return static_cast<ETextIdenticalModeFlags>(static_cast<uint32>(A) | static_cast<uint32>(B));
}

constexpr bool HasAnyFlags(ETextIdenticalModeFlags Flags, ETextIdenticalModeFlags Wanted)
{
	return (static_cast<uint32>(Flags) & static_cast<uint32>(Wanted)) != 0;
}

class FText
{
public:
	// Made by FText::Format.
	static constexpr uint32 FlagTransient = 0x1;
	// Shown as it is in every culture; exported in the invariant form.
	static constexpr uint32 FlagCultureInvariant = 0x2;
	// Made by MakeLocalized.
	static constexpr uint32 FlagLocalized = 0x8;
	// Made from a plain string (always together with FlagCultureInvariant).
	static constexpr uint32 FlagFromString = 0x10;

	// The shared empty text.
	FText();
	FText(TStrongPtr<ITextData> InData, uint32 InFlags);

	static const FText& GetEmpty();
	// A text showing String in every culture; the shared empty text's data when String is empty.
	static FText FromString(FString String);
	// The text registered under Namespace and Key with the given source. The same three again give
	// the same shared data; a changed source changes every text of that key. Empty namespace and
	// key give a text of the source that is not registered. Null pointers count as empty strings.
	static FText MakeLocalized(const TCHAR* Source, const TCHAR* Namespace, const TCHAR* Key);

	// Pattern filled with ordered arguments ("{0}" is the first); a placeholder without an argument
	// stays as written. The text (flag FlagTransient) keeps the pattern and the arguments and
	// formats again when it is rebuilt. Include Internationalization/TextFormatter.h to call it.
	static FText Format(const FTextFormat& Pattern, TArray<FFormatArgumentValue> Arguments);
	static FText Format(const FTextFormat& Pattern, std::initializer_list<FFormatArgumentValue> Arguments);

	// The display string, rebuilt first when the localisation moved on. Valid while the text lives.
	const FString& ToString() const;
	void Rebuild() const;

	bool IsEmpty() const { return ToString().IsEmpty(); }
	bool IsCultureInvariant() const { return (Flags & FlagCultureInvariant) != 0; }

	uint32 GetFlags() const { return Flags; }
	void SetFlags(uint32 InFlags) { Flags = InFlags; }

	const TStrongPtr<ITextData>& GetData() const { return Data; }
	void SetData(TStrongPtr<ITextData> NewData) { Data = std::move(NewData); }

	// Appends the export form: "INVTEXT(...)" for a culture-invariant text, else the history's form,
	// else the display string in double quotes (every string escaped).
	void ExportToString(FString& Out, bool bStripPackageNamespace = false) const;
	// Parses an export form at the start of Buffer into OutText; the position after it, or null
	// (OutText unchanged) when nothing parses or texts nest deeper than MaxImportDepth.
	static const TCHAR* ImportFromString(const TCHAR* Buffer, FText& OutText);
	// How deeply texts may nest inside texts in an export form or an archive; a crafted input
	// otherwise exhausts the stack.
	static constexpr int32 MaxNestingDepth = 32;

	// The same data or the same shared display string; with Flags also identical histories or equal
	// invariant strings. Rebuilds both texts when it compares their strings.
	static bool IdenticalTo(const FText& A, const FText& B, ETextIdenticalModeFlags Flags);

	// The source the text was made from: its history's source string, else its display string.
	const FString& GetSourceString() const;

	// The data's revisions; 0 for a culture-invariant text or one without a display string.
	uint16 GetGlobalHistoryRevision() const;
	uint16 GetLocalHistoryRevision() const;

private:
	TStrongPtr<ITextData> Data;
	uint32 Flags = 0;
};
