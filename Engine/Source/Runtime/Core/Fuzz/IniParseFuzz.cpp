// Drives both ini parses with arbitrary text and checks that writing a parsed file and reading the
// written text again gives back the same file: the same non-empty sections, and in each the same
// keys with the same values in the same order. The writer writes the plain dialect, so the written
// text is read back with the plain parse in both cases; after a combining parse each section's
// text starts with one "@" line per identifying member, which the plain parse stores as keys and
// which are set aside before the comparison.
//
// The first input byte chooses the dialect (bit 0) and how the rest becomes text (bit 1: each byte
// one unit, which reaches the dialect's characters quickly; otherwise pairs of bytes as UTF-16
// units, lone surrogates and zeros included).
#include "Delegates/MultiDelegate.h"
#include "FuzzRequire.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/IniFile.h"
#include "String/FString.h"

#include <cstdint>
#include <cstring>

namespace
{
FString* GWritten = nullptr;

void CaptureSaves()
{
	static bool bBound = false;
	if (bBound)
	{
		return;
	}
	bBound = true;
	FProcessCommandLine::Set(u"");
	GWritten = new FString();
	FConfigFileSaveOverride::FDelegate Save;
	Save.BindLambda([](const FString&, const FString& Text, bool& bOutTaken) {
		*GWritten = Text;
		bOutTaken = true;
	});
	FConfigCache::OnFileSaveOverride().Add(Save);
}

void CheckSameEntries(const FConfigSection& Original, const FConfigSection& Reread, int32 SkippedMemberLines)
{
	Require(Reread.Num() == Original.Num() + SkippedMemberLines);
	FConfigSection::FEntryMap::FConstIterator Read = Reread.GetEntries().IterateSlots();
	for (int32 Skip = 0; Skip < SkippedMemberLines; ++Skip)
	{
		Require(static_cast<bool>(Read));
		++Read;
	}
	for (const auto& Entry : Original.GetEntries())
	{
		Require(static_cast<bool>(Read));
		Require(Read->Key == Entry.Key);
		const FString& A = Entry.Value.SavedValue;
		const FString& B = Read->Value.SavedValue;
		Require(A.Len() == B.Len() && (A.Len() == 0 || std::memcmp(*A, *B, sizeof(TCHAR) * A.Len()) == 0));
		++Read;
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 1)
	{
		return 0;
	}
	CaptureSaves();
	const bool bCombining = (Data[0] & 1) != 0;
	const bool bBytes = (Data[0] & 2) != 0;
	FString Text;
	if (bBytes)
	{
		for (size_t Index = 1; Index < Size; ++Index)
		{
			Text.AppendChar(static_cast<TCHAR>(Data[Index]));
		}
	}
	else
	{
		const size_t Units = (Size - 1) / 2;
		for (size_t Index = 0; Index < Units; ++Index)
		{
			TCHAR Unit;
			std::memcpy(&Unit, Data + 1 + 2 * Index, sizeof(Unit));
			Text.AppendChar(Unit);
		}
	}

	FIniFile Original;
	if (bCombining)
	{
		Original.CombineText(Text);
	}
	else
	{
		Original.ProcessInputText(Text);
	}
	Original.bDirty = true;
	*GWritten = FString();
	Require(Original.Write(u"Fuzz.ini"));

	FIniFile Reread;
	Reread.ProcessInputText(*GWritten);

	int32 ExpectedSections = 0;
	for (const auto& Pair : Original.Sections)
	{
		const FConfigSection& Section = Pair.Value;
		const int32 MemberLines = Section.StructArrayKeyMembers.Num();
		if (Section.IsEmpty() && MemberLines == 0)
		{
			continue;
		}
		++ExpectedSections;
		const FConfigSection* Found = Reread.FindSection(Pair.Key);
		Require(Found != nullptr);
		CheckSameEntries(Section, *Found, MemberLines);
	}
	Require(Reread.Sections.Num() == ExpectedSections);
	return 0;
}
