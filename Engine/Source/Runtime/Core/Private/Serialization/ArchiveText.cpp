#include "Internationalization/DisplayText.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"

namespace
{
// Text flags that a persistent archive never stores.
constexpr uint32 TextFlagsNotPersisted = 0x14;
// From this file version a text carries a history type byte.
constexpr int32 FileVersionTextHistory = 368;

// After loading: a history built for another revision than the manager's is brought up to date,
// and the string it builds, if any, is written into the shared display string itself so every
// copy of the text sees it.
void RebuildText(IDisplayTextData& Data)
{
	FDisplayTextHistory& History = Data.MutableHistory();
	Data.ShareDisplayString();
	const TStrongPtr<FString> Display = Data.DisplayStringRef();
	const uint16 Current = FTextLocalizationManager::Get().GetCurrentRevision();
	if (History.Revision == Current)
	{
		return;
	}
	History.Revision = Current;
	FString Built;
	if (History.BuildDisplayString(Built) && Display)
	{
		*Display = std::move(Built);
	}
}

void SaveWithoutHistory(FBinaryArchiveFormatter& Formatter, const FDisplayText& Text)
{
	int8 HistoryType = static_cast<int8>(ETextHistoryType::None);
	Formatter.Serialize(HistoryType);
	FString Display(Text.ToString());
	bool bHasString = !Display.IsEmpty() && (Text.GetFlags() & FDisplayText::FlagCultureInvariant) != 0;
	Formatter.Serialize(bHasString);
	if (bHasString)
	{
		Formatter.Serialize(Display);
	}
}
} // namespace

// Stream format of a text: its 32-bit flags, then (from file version 368) a signed history type
// byte. -1 means no history: a bool follows and, when true, the text's string. Any other type is
// followed by that history's own data.
//
// A text made in the program shows its source string whatever the culture and has no history, so
// it is saved as a culture-invariant string. Loading creates the record of a text whose history is
// a named-argument pattern (3) or a generator's output (12). The core cannot hold any other loaded
// text (a text made from a string belongs to the localisation code), so those fail the archive
// instead of leaving the caller a value it did not read.
void FArchive::SerializeText(FDisplayText& Text)
{
	FBinaryArchiveFormatter Formatter(*this);
	if (IsLoading())
	{
		uint32 Flags = 0;
		Formatter.Serialize(Flags);
		if (FileVersion < FileVersionTextHistory)
		{
			SetError();
			return;
		}
		int8 HistoryType = 0;
		Formatter.Serialize(HistoryType);
		TStrongPtr<IDisplayTextData> Data = MakeDisplayTextData(static_cast<ETextHistoryType>(HistoryType));
		if (!Data || IsError())
		{
			SetError();
			return;
		}
		Text.SetFlags(Flags);
		Text.SetData(Data);
		Data->MutableHistory().Serialize(Formatter);
		if (Data->HasOwnDisplayString())
		{
			Data->MutableHistory().SerializeDisplayString(Formatter, Data->MutableDisplayStringRef());
		}
		RebuildText(*Data);
		return;
	}

	const TStrongPtr<IDisplayTextData>& Data = Text.GetData();
	if (Data)
	{
		Data->ShareDisplayString();
	}
	const uint32 TextFlags = Data ? Text.GetFlags() : FDisplayText::FlagCultureInvariant;
	uint32 WrittenFlags = IsPersistent() ? (TextFlags & ~TextFlagsNotPersisted) : TextFlags;
	Formatter.Serialize(WrittenFlags);
	if (FileVersion < FileVersionTextHistory)
	{
		return;
	}
	const bool bEmpty = Text.ToString()[0] == 0;
	if (!Data || bEmpty || (TextFlags & FDisplayText::FlagCultureInvariant) != 0)
	{
		SaveWithoutHistory(Formatter, Text);
		return;
	}
	Data->MutableHistory().Serialize(Formatter);
	if (Data->HasOwnDisplayString())
	{
		Data->MutableHistory().SerializeDisplayString(Formatter, Data->MutableDisplayStringRef());
	}
}
