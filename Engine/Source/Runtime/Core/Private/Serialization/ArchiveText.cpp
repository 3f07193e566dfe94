#include "Internationalization/DisplayText.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"

namespace
{
// Text flag bit 1: the text's string is written directly (a culture-invariant text).
constexpr uint32 TextFlagCultureInvariant = 0x2;
// Text flags that a persistent archive never stores.
constexpr uint32 TextFlagsNotPersisted = 0x14;
// From this file version a text carries a history type byte.
constexpr int32 FileVersionTextHistory = 368;
// The history type byte of a text without history.
constexpr int8 NoHistory = -1;
} // namespace

// Stream format of a text: its 32-bit flags, then (from file version 368) a signed history type
// byte. -1 means no history: a bool follows and, when true, the text's string.
//
// The core's text type shows its source string whatever the culture and has no history, so a text
// is saved as a culture-invariant string. It cannot take a string read from a stream (it only
// refers to texts of the program itself), so loading a text fails the archive instead of leaving
// the caller a value it did not read.
void FArchive::SerializeText(FDisplayText& Text)
{
	FBinaryArchiveFormatter Formatter(*this);
	if (IsLoading())
	{
		SetError();
		return;
	}

	const uint32 TextFlags = TextFlagCultureInvariant;
	uint32 WrittenFlags = IsPersistent() ? (TextFlags & ~TextFlagsNotPersisted) : TextFlags;
	Formatter.Serialize(WrittenFlags);
	if (FileVersion < FileVersionTextHistory)
	{
		return;
	}
	int8 HistoryType = NoHistory;
	Formatter.Serialize(HistoryType);
	FString Display(Text.ToString());
	bool bHasString = !Display.IsEmpty() && (TextFlags & TextFlagCultureInvariant) != 0;
	Formatter.Serialize(bHasString);
	if (bHasString)
	{
		Formatter.Serialize(Display);
	}
}
