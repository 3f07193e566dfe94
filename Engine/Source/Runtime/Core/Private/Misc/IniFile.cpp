#include "Misc/IniFile.h"

#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigFileAccess.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigLog.h"
#include "Misc/ConfigPaths.h"
#include "Misc/IniLineParse.h"
#include "Misc/IniText.h"
#include "String/GenericWidePlatformString.h"
#include "String/TextScan.h"

#include <algorithm>
#include <utility>

namespace
{
// Parent files deeper than this are not read: a chain that long is a loop under other names.
constexpr int32 MaxParentChain = 32;

FInternedName InternKey(const FString& Key)
{
	return FInternedName::FromWide(*Key, Key.Len());
}

FInternedName InternKey(FStringView Key, FConfigKeyNameMemo& Memo)
{
	uint32 Hash = 0;
	for (int32 Index = 0; Index < Key.Len() && Index <= FConfigKeyNameMemo::MaxUnits; ++Index)
	{
		Hash = FConfigKeyNameMemo::Step(Hash, Key.GetData()[Index]);
	}
	FInternedName Name;
	if (!Memo.Find(Key.GetData(), Key.Len(), Hash, Name))
	{
		Name = FInternedName::FromWide(Key.GetData(), Key.Len());
		Memo.Remember(Key.GetData(), Key.Len(), Hash, Name);
	}
	return Name;
}

// The identifying member of a structure value: the text after "<Member>=" (found ignoring case),
// the quoted text when it starts with a double quote, else the run of letters, digits and "_".
FString ReadIdentifyingMember(const FString& ValueText, const FString& Member)
{
	const FString Pattern = Member + u"=";
	const int32 Found = ValueText.Find(*Pattern, ESearchCase::IgnoreCase);
	if (Found == -1)
	{
		return FString();
	}
	const int32 Start = Found + Pattern.Len();
	const TCHAR* Text = *ValueText;
	const int32 Length = ValueText.Len();
	if (Start < Length && Text[Start] == u'"')
	{
		int32 End = Start + 1;
		while (End < Length && Text[End] != u'"')
		{
			++End;
		}
		return FString(Text + Start + 1, End - Start - 1);
	}
	int32 End = Start;
	while (End < Length)
	{
		const TCHAR Unit = Text[End];
		const bool bWordUnit = (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9') ||
							   Unit == u'_';
		if (!bWordUnit)
		{
			break;
		}
		++End;
	}
	return FString(Text + Start, End - Start);
}

// Replaces the element of a structure array whose identifying member equals the new value's: the
// first such value of Key in stored order. False when Key has no identifying member, the new value
// has none, or no element matches.
bool ReplaceStructElement(FConfigSection& Section, FInternedName Key, const FString& ValueText)
{
	const FString* Member = Section.StructArrayKeyMembers.Find(Key);
	if (!Member)
	{
		return false;
	}
	const FString NewId = ReadIdentifyingMember(ValueText, *Member);
	if (NewId.IsEmpty())
	{
		return false;
	}
	TArray<int32> Slots;
	Section.FindSlots(Key, Slots);
	for (const int32 Slot : Slots)
	{
		FConfigValue& Existing = Section.GetValueAt(Slot);
		if (ReadIdentifyingMember(Existing.SavedValue, *Member) == NewId)
		{
			Existing = MakeConfigValue(ValueText);
			return true;
		}
	}
	return false;
}

bool IsCommandUnit(TCHAR Unit)
{
	return Unit == u'!' || Unit == u'*' || Unit == u'+' || Unit == u'-' || Unit == u'.' || Unit == u'@';
}

// Skips the line breaks before a logical line; false at the end of the text.
bool SkipLineBreaks(const TCHAR*& Cursor)
{
	while (*Cursor == u'\r' || *Cursor == u'\n')
	{
		++Cursor;
	}
	return *Cursor != 0;
}

// The text before the last "/" or "\", empty when there is none.
FString DirectoryOf(const FString& Path)
{
	for (int32 Index = Path.Len() - 1; Index >= 0; --Index)
	{
		if (Path[Index] == u'/' || Path[Index] == u'\\')
		{
			return FString(*Path, Index);
		}
	}
	return FString();
}

// Values equal as the writer compares them with the baseline: the same text ignoring ASCII case,
// or two numbers that are equal as floats.
bool WriterValuesEqual(const FString& A, const FString& B)
{
	if (A.Len() == B.Len() && FStringView(A).Equals(FStringView(B), ESearchCase::IgnoreCase))
	{
		return true;
	}
	return IsNumericText(A) && IsNumericText(B) && FGenericWidePlatformString::ToFloat(*A) == FGenericWidePlatformString::ToFloat(*B);
}

// Whether Key holds in Baseline's section the same values as in Section, in the same order.
bool MatchesBaseline(const FConfigSection& Section, const FConfigSection* BaselineSection, FInternedName Key)
{
	if (!BaselineSection)
	{
		return false;
	}
	TArray<int32> Own;
	TArray<int32> Inherited;
	if (Section.FindSlots(Key, Own) != BaselineSection->FindSlots(Key, Inherited))
	{
		return false;
	}
	for (int32 Index = 0; Index < Own.Num(); ++Index)
	{
		if (!WriterValuesEqual(Section.GetValueAt(Own[Index]).SavedValue, BaselineSection->GetValueAt(Inherited[Index]).SavedValue))
		{
			return false;
		}
	}
	return true;
}

// The directory saved configuration is written to: the engine user directory with the
// "-enginesaveddirsuffix=" value appended, joined with "Config".
FString SavedConfigDir()
{
	FString Directory = GetConfigDirectories().EngineUserDir;
	FString Suffix;
	if (FProcessCommandLineArgs::GetValue(u"-enginesaveddirsuffix=", Suffix, false))
	{
		Directory += Suffix;
	}
	Directory.AppendPathPart(u"Config", 6);
	return Directory;
}

bool SortedKeyLess(int32 A, int32 B)
{
	return A < B;
}

TArray<int32> SortedLayerKeys(const THashMap<int32, FConfigLayerRecord>& Records)
{
	TArray<int32> Keys;
	for (const auto& Pair : Records)
	{
		Keys.Add(Pair.Key);
	}
	std::sort(Keys.begin(), Keys.end(), SortedKeyLess);
	return Keys;
}
} // namespace

FIniFile::FIniFile()
{
	FConfigCache::OnFileCreated().Broadcast(*this);
}

FIniFile::FIniFile(const FIniFile& Other)
	: Sections(Other.Sections)
	, bDirty(Other.bDirty)
	, bNoSave(Other.bNoSave)
	, Name(Other.Name)
	, SourceLayerChain(Other.SourceLayerChain)
	, HighestLayerKey(Other.HighestLayerKey)
	, EngineConfigDir(Other.EngineConfigDir)
	, SourceProjectConfigDir(Other.SourceProjectConfigDir)
	, SourceBaseline(Other.SourceBaseline ? new FIniFile(*Other.SourceBaseline) : nullptr)
	, AuxiliaryText(Other.AuxiliaryText)
	, PerObjectStructArrayKeyMembers(Other.PerObjectStructArrayKeyMembers)
{
	FConfigCache::OnFileCreated().Broadcast(*this);
}

FIniFile& FIniFile::operator=(const FIniFile& Other)
{
	if (this != &Other)
	{
		Sections = Other.Sections;
		bDirty = Other.bDirty;
		bNoSave = Other.bNoSave;
		Name = Other.Name;
		SourceLayerChain = Other.SourceLayerChain;
		HighestLayerKey = Other.HighestLayerKey;
		EngineConfigDir = Other.EngineConfigDir;
		SourceProjectConfigDir = Other.SourceProjectConfigDir;
		SourceBaseline.reset(Other.SourceBaseline ? new FIniFile(*Other.SourceBaseline) : nullptr);
		AuxiliaryText = Other.AuxiliaryText;
		PerObjectStructArrayKeyMembers = Other.PerObjectStructArrayKeyMembers;
	}
	return *this;
}

FIniFile::~FIniFile()
{
	FConfigCache::OnFileDestroyed().Broadcast(*this);
	SourceBaseline.reset();
}

FConfigSection* FIniFile::FindSection(const FString& SectionName)
{
	return Sections.Find(SectionName);
}

const FConfigSection* FIniFile::FindSection(const FString& SectionName) const
{
	return Sections.Find(SectionName);
}

FConfigSection* FIniFile::FindSectionByText(FStringView SectionName)
{
	const int32 Slot = Sections.FindSlotByHashAs(TKeyTraits<FString>::Hash(SectionName), SectionName);
	return Slot == -1 ? nullptr : &Sections[Slot].Value;
}

const FConfigSection* FIniFile::FindSectionByText(FStringView SectionName) const
{
	return const_cast<FIniFile*>(this)->FindSectionByText(SectionName);
}

FConfigSection& FIniFile::FindOrAddSection(const FString& SectionName)
{
	const int32 Slot = Sections.FindSlot(SectionName);
	return Sections[Slot != -1 ? Slot : Sections.Add(THashMap<FString, FConfigSection>::FPair(SectionName, FConfigSection()))].Value;
}

int32 FIniFile::FindOrAddSectionSlot(FStringView SectionName)
{
	const uint32 Hash = TKeyTraits<FString>::Hash(SectionName);
	const int32 Slot = Sections.FindSlotByHashAs(Hash, SectionName);
	if (Slot != -1)
	{
		return Slot;
	}
	return Sections.InsertWithHash(
		Hash, nullptr, THashMap<FString, FConfigSection>::FPair(FString(SectionName.GetData(), SectionName.Len()), FConfigSection()));
}

void FIniFile::CompactSections()
{
	Sections.TrimTail();
	for (auto& Pair : Sections)
	{
		Pair.Value.Compact();
	}
}

void FIniFile::ProcessInputText(const FString& Text)
{
	const TCHAR* Cursor = *Text;
	// The current section by slot: slots stay put while the map grows.
	int32 CurrentSlot = -1;
	// Each line is cut into views of Line; only what is stored gets a string of its own, built at
	// its final size (the value once, the section name once per new section).
	FString Line;
	FString Unquoted;
	FStringView Name;
	FStringView Value;
	// A file repeats a few key names in section after section: each is interned once.
	FConfigKeyNameMemo KeyNames = {};
	while (SkipLineBreaks(Cursor))
	{
		int32 LineCount = 0;
		ReadIniLine(Cursor, Line, LineCount);
		switch (SplitIniLine(Line, Name, Value))
		{
		case EIniLineKind::Header:
			CurrentSlot = FindOrAddSectionSlot(Name);
			break;
		case EIniLineKind::KeyValue:
			if (CurrentSlot != -1)
			{
				FConfigValue Stored;
				if (!Value.IsEmpty() && Value.GetData()[0] == u'"')
				{
					// An unterminated quote keeps what was read.
					Unquoted.GetCharArray().Reset();
					AppendQuotedString(Value.GetData(), Unquoted);
					Stored.SavedValue = FString(*Unquoted, Unquoted.Len());
				}
				else
				{
					Stored.SavedValue = FString(Value.GetData(), Value.Len());
				}
				ExpandConfigValue(Stored);
				Sections[CurrentSlot].Value.Add(InternKey(Name, KeyNames), std::move(Stored));
			}
			break;
		case EIniLineKind::Ignored:
			break;
		}
	}
	CompactSections();
}

void FIniFile::CombineText(const FString& Text)
{
	const TCHAR* Cursor = *Text;
	int32 CurrentSlot = -1;
	FString Line;
	FString Key;
	FString Value;
	while (SkipLineBreaks(Cursor))
	{
		int32 LineCount = 0;
		ReadIniLine(Cursor, Line, LineCount);
		const EIniLineKind Kind = ParseIniLine(Line, Key, Value);
		if (Kind == EIniLineKind::Header)
		{
			CurrentSlot = FindOrAddSectionSlot(Key);
			FConfigSection& Section = Sections[CurrentSlot].Value;
			for (const auto& PerObject : PerObjectStructArrayKeyMembers)
			{
				if (!PerObject.Key.IsEmpty() && Key.EndsWith(PerObject.Key, ESearchCase::IgnoreCase))
				{
					for (const auto& Member : PerObject.Value)
					{
						Section.StructArrayKeyMembers.Put(Member.Key, Member.Value);
					}
				}
			}
			continue;
		}
		if (Kind != EIniLineKind::KeyValue || CurrentSlot == -1)
		{
			continue;
		}

		int32 KeyStart = 0;
		if (KeyStart < Key.Len() && Key[KeyStart] == u'~')
		{
			++KeyStart;
		}
		TCHAR Command = 0;
		if (KeyStart < Key.Len() && IsCommandUnit(Key[KeyStart]))
		{
			Command = Key[KeyStart];
			++KeyStart;
		}
		// White space between the command and the name ("+ Key") is not part of the name: a name
		// with white space at an end could be neither read by the getters nor written back.
		FString BareKey(*Key + KeyStart, Key.Len() - KeyStart);
		BareKey.TrimBothEndsInPlace();
		const FInternedName KeyName = InternKey(BareKey);
		const FString& SectionName = Sections[CurrentSlot].Key;
		FConfigSection& Section = Sections[CurrentSlot].Value;
		switch (Command)
		{
		case u'!':
			Section.RemoveKey(KeyName);
			break;
		case u'+':
			if (!ReplaceStructElement(Section, KeyName, Value))
			{
				FConfigValue NewValue = MakeConfigValue(Value);
				TArray<int32> Slots;
				Section.FindSlots(KeyName, Slots);
				bool bHasEqual = false;
				for (const int32 Slot : Slots)
				{
					bHasEqual = bHasEqual || Section.GetValueAt(Slot) == NewValue;
				}
				if (!bHasEqual)
				{
					Section.Add(KeyName, std::move(NewValue));
				}
			}
			break;
		case u'.':
			if (!ReplaceStructElement(Section, KeyName, Value))
			{
				Section.Add(KeyName, MakeConfigValue(Value));
			}
			break;
		case u'-':
		{
			const FConfigValue Doomed = MakeConfigValue(Value);
			TArray<int32> Slots;
			Section.FindSlots(KeyName, Slots);
			for (int32 Index = Slots.Num() - 1; Index >= 0; --Index)
			{
				if (Section.GetValueAt(Slots[Index]) == Doomed)
				{
					Section.RemoveSlot(Slots[Index]);
					break;
				}
			}
			break;
		}
		case u'@':
			Section.StructArrayKeyMembers.Put(KeyName, Value);
			break;
		case u'*':
		{
			// Copy the name first: adding to the per-object map cannot move Sections, but keep the
			// key independent of the section's storage anyway.
			const FString PerObjectName = SectionName;
			PerObjectStructArrayKeyMembers.GetOrInsert(PerObjectName)->Put(KeyName, Value);
			break;
		}
		default:
			if (!ReplaceStructElement(Section, KeyName, Value))
			{
				if (FConfigValue* Latest = Section.Find(KeyName))
				{
					*Latest = MakeConfigValue(Value);
				}
				else
				{
					Section.Add(KeyName, MakeConfigValue(Value));
				}
			}
			break;
		}
		bDirty = true;
	}
}

bool FIniFile::CombineFileWithParents(const FString& FileName)
{
	TArray<FString> Chain;
	Chain.Add(FileName);
	return CombineFileWithParentsChain(FileName, Chain);
}

bool FIniFile::CombineFileWithParentsChain(const FString& FileName, TArray<FString>& Chain)
{
	FString Text;
	if (!LoadConfigFileText(FileName, Text))
	{
		return false;
	}
	if (Text.StartsWith(u"#!", ESearchCase::CaseSensitive))
	{
		const TCHAR* Cursor = *Text + 2;
		FString ParentName;
		int32 LineCount = 0;
		ReadIniLine(Cursor, ParentName, LineCount);
		ParentName.TrimBothEndsInPlace();
		FString ParentPath = DirectoryOf(FileName);
		ParentPath.AppendPathPart(*ParentName, ParentName.Len());
		if (Chain.Contains(ParentPath) || Chain.Num() > MaxParentChain)
		{
			QNV_LOG(LogConfig, Warning, ConfigLogText::RefusedParentFile, *ParentPath);
		}
		else
		{
			Chain.Add(ParentPath);
			CombineFileWithParentsChain(ParentPath, Chain);
			Chain.RemoveAt(Chain.Num() - 1);
		}
	}
	CombineText(Text);
	return true;
}

bool FIniFile::LoadFromDisk(const FString& FileName)
{
	if (GConfig && GConfig->FileOperationsOff())
	{
		return false;
	}
	Sections.Clear();
	FString Text;
	if (!LoadConfigFileText(FileName, Text))
	{
		return false;
	}
	ProcessInputText(Text);
	return true;
}

bool FIniFile::GetString(const TCHAR* Section, const TCHAR* Key, FString& OutValue) const
{
	const FConfigSection* Found = FindSectionByText(FStringView(Section));
	FInternedName KeyName;
	if (!Found || !FindConfigKeyName(Key, KeyName))
	{
		return false;
	}
	const FConfigValue* Value = Found->Find(KeyName);
	if (!Value)
	{
		return false;
	}
	OutValue = Value->GetValue();
	return true;
}

bool FIniFile::Write(const FString& FileName, const TArray<FString>& SectionOrder)
{
	if (!bDirty || bNoSave)
	{
		return false;
	}
	if (FProcessCommandLineArgs::HasSwitch(u"nowrite") ||
		(FProcessCommandLineArgs::HasSwitch(u"Multiprocess") && !FProcessCommandLineArgs::HasSwitch(u"MultiprocessSaveConfig")))
	{
		return false;
	}

	int32 KeyCount = 0;
	for (const auto& Pair : Sections)
	{
		KeyCount += Pair.Value.Num();
	}
	const int64 Reserve = std::min<int64>(90 * (static_cast<int64>(Sections.Num()) + KeyCount), 0x8000000);

	const bool bInSavedDir = FileName.StartsWith(SavedConfigDir(), ESearchCase::IgnoreCase);
	// The layers below this file, combined on first need, for the values an array key inherits.
	std::unique_ptr<FIniFile> Inherited;

	// The text of every section that writes anything, by section name.
	THashMap<FString, FString> SectionTexts;
	for (const auto& SectionPair : Sections)
	{
		const FString& SectionName = SectionPair.Key;
		const FConfigSection& Section = SectionPair.Value;
		const bool bCompareBaseline = bInSavedDir && SourceBaseline && !(SectionName == u"CurrentIniVersion");
		const FConfigSection* BaselineSection = bCompareBaseline ? SourceBaseline->FindSection(SectionName) : nullptr;

		FString Text;
		bool bHeaderWritten = false;
		auto WriteHeader = [&]() {
			if (bHeaderWritten)
			{
				return;
			}
			bHeaderWritten = true;
			Text += FormatIniHeader(SectionName);
			for (const auto& Member : Section.StructArrayKeyMembers)
			{
				Text += FormatIniLine(u"@" + Member.Key.ToString(), Member.Value);
			}
		};
		if (!Section.StructArrayKeyMembers.IsEmpty())
		{
			WriteHeader();
		}

		// Per key: whether it is left out, and whether its inherited values were written.
		THashMap<FInternedName, bool> Skipped;
		THashMap<FInternedName, bool> InheritedDone;
		for (const auto& Entry : Section.GetEntries())
		{
			const FInternedName Key = Entry.Key;
			bool* bSkip = Skipped.Find(Key);
			if (!bSkip)
			{
				bSkip = Skipped.Put(Key, bCompareBaseline && MatchesBaseline(Section, BaselineSection, Key));
			}
			if (*bSkip)
			{
				continue;
			}
			WriteHeader();
			const FString KeyText = Key.ToString();
			TArray<int32> Slots;
			const bool bArrayKey = Section.FindSlots(Key, Slots) >= 2 || KeyText.StartsWith(u"+", ESearchCase::CaseSensitive);
			if (bArrayKey && !SourceLayerChain.IsEmpty() && !InheritedDone.Contains(Key))
			{
				InheritedDone.Put(Key, true);
				if (!Inherited)
				{
					Inherited.reset(new FIniFile());
					for (const int32 LayerKey : SortedLayerKeys(SourceLayerChain))
					{
						Inherited->CombineFileWithParents(SourceLayerChain.Find(LayerKey)->Filename);
					}
				}
				const bool bPlus = KeyText.StartsWith(u"+", ESearchCase::CaseSensitive);
				const FString BareKey = bPlus ? FString(*KeyText + 1, KeyText.Len() - 1) : KeyText;
				const FString RemovalKey = u"-" + BareKey;
				if (const FConfigSection* InheritedSection = Inherited->FindSection(SectionName))
				{
					TArray<int32> InheritedSlots;
					InheritedSection->FindSlots(InternKey(BareKey), InheritedSlots);
					for (const int32 Slot : InheritedSlots)
					{
						Text += FormatIniLine(RemovalKey, InheritedSection->GetValueAt(Slot).SavedValue);
					}
				}
			}
			Text += FormatIniLine(KeyText, Entry.Value.SavedValue);
		}
		if (bHeaderWritten)
		{
			if (Text.IsEmpty() || Text[Text.Len() - 1] != u'\n')
			{
				Text.AppendChar(u'\n');
			}
			SectionTexts.Put(SectionName, std::move(Text));
		}
	}

	FString Output;
	Output.GetCharArray().Reserve(static_cast<int32>(Reserve));
	for (const FString& Ordered : SectionOrder)
	{
		if (FString* SectionText = SectionTexts.Find(Ordered))
		{
			Output += *SectionText;
			SectionTexts.Remove(Ordered);
		}
	}
	TArray<FString> Remaining;
	for (const auto& Pair : SectionTexts)
	{
		Remaining.Add(Pair.Key);
	}
	Remaining.SortCaseless();
	for (const FString& SectionName : Remaining)
	{
		Output += *SectionTexts.Find(SectionName);
	}
	if (Output.IsEmpty())
	{
		Output = u"\n";
	}

	if (!SaveConfigFileText(FileName, Output))
	{
		return false;
	}
	bDirty = false;
	return true;
}

bool FIniFile::LoadLayersInto(FIniFile& Target, const TArray<int32>& SortedKeys, const THashMap<int32, FConfigLayerRecord>& Records)
{
	for (const int32 Key : SortedKeys)
	{
		const FConfigLayerRecord& Record = *Records.Find(Key);
		if (!DoesConfigFileExist(Record.Filename))
		{
			if (Record.bRequired)
			{
				return false;
			}
			continue;
		}
		if (Key == 0)
		{
			Target.LoadFromDisk(Record.Filename);
		}
		else
		{
			Target.CombineFileWithParents(Record.Filename);
		}
	}
	return true;
}
