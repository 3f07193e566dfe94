// Localised text, reduced to what the core needs until the text and localisation code provides the
// full type: a text shows its source string unchanged, whatever its namespace and key. A text made
// in the program points at a source string that lives for the whole process (a literal). A text
// loaded from an archive with a history holds a shared record (see TextHistory.h) whose display
// string it shows instead. Copies share the record; any thread may copy or release a text.
#pragma once

#include "CoreTypes.h"
#include "Templates/StrongPtr.h"

class IDisplayTextData;

class FDisplayText
{
public:
	// Flag bit 1: the text's string is used as it is, in every culture.
	static constexpr uint32 FlagCultureInvariant = 0x2;

	FDisplayText() = default;

	// The text registered under Namespace and Key with the given source string.
	static FDisplayText MakeLocalized(const TCHAR* Source, const TCHAR* /*Namespace*/, const TCHAR* /*Key*/)
	{
		FDisplayText Text;
		Text.Source = Source ? Source : QNV_TEXT("");
		return Text;
	}

	// The display string; never null.
	const TCHAR* ToString() const;

	uint32 GetFlags() const { return Flags; }
	void SetFlags(uint32 InFlags) { Flags = InFlags; }

	// The text's record; empty for a text made in the program.
	const TStrongPtr<IDisplayTextData>& GetData() const { return Data; }
	// Replaces the record; the previous one is released.
	void SetData(TStrongPtr<IDisplayTextData> NewData) { Data = std::move(NewData); }

	// The record's revisions; 0 for a text without a display string or marked culture-invariant.
	uint16 GetGlobalHistoryRevision() const;
	uint16 GetLocalHistoryRevision() const;

private:
	const TCHAR* Source = QNV_TEXT("");
	TStrongPtr<IDisplayTextData> Data;
	uint32 Flags = FlagCultureInvariant;
};
