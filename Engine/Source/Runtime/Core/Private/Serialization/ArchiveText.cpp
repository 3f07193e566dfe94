#include "Internationalization/Text.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "Serialization/TextCustomVersion.h"

namespace
{
// Text flags that a persistent archive never stores, and clears when it loads them.
constexpr uint32 TextFlagsNotPersisted = 0x14;
// From this file version a text carries a history type byte.
constexpr int32 FileVersionTextHistory = 368;
// From this file version a text without history carries its namespace and key.
constexpr int32 FileVersionTextNamespaceAndKey = 226;
// From this text custom version a text without history carries its culture-invariant string.
constexpr int32 TextVersionInvariantString = 32;

// Before histories an archive held the source string, then (from 226) namespace and key, and only
// then the flags.
void LoadWithoutHistoryType(FArchive& Archive, FBinaryArchiveFormatter& Formatter, FText& Text)
{
	FString Source;
	FString Namespace;
	FString Key;
	Formatter.Serialize(Source);
	if (Archive.GetFileVersion() >= FileVersionTextNamespaceAndKey)
	{
		Formatter.Serialize(Namespace);
		Formatter.Serialize(Key);
	}
	// Without namespace and key the text is unregistered, but it still shows the source it carries.
	FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	TStrongPtr<FString> DisplayString = Manager ? Manager->GetDisplayString(FTextKey(Namespace), FTextKey(Key), &Source)
												: MakeStrong<FString>(Source);
	Text.SetData(MakeStrong<TLocalizedTextData<FTextHistory_Base>>(std::move(DisplayString),
																   FTextHistory_Base(std::move(Source))));
}

void SaveWithoutHistory(FBinaryArchiveFormatter& Formatter, const FText& Text)
{
	int8 HistoryType = static_cast<int8>(ETextHistoryType::None);
	Formatter.Serialize(HistoryType);
	bool bHasString = !Text.ToString().IsEmpty() && Text.IsCultureInvariant();
	Formatter.Serialize(bHasString);
	if (bHasString)
	{
		FString Source = Text.GetSourceString();
		Formatter.Serialize(Source);
	}
}

bool IsPersistentLoad(const FArchive& Archive)
{
	return Archive.IsLoading() && Archive.IsPersistent();
}
} // namespace

// Stream format of a text: (before file version 368 its source string, from 226 followed by its
// namespace and key), its 32-bit flags, then (from 368) a signed history type byte. -1, or any id
// above 12, is a text without history: from text custom version 32 a bool follows and, when true,
// the culture-invariant string. Any other id is followed by that history's own fields and, when the
// data owns its display string, what the history needs to recover it. Histories this library cannot
// read yet fail the archive rather than leave the caller a value it did not read.
void FArchive::SerializeText(FText& Text)
{
	FBinaryArchiveFormatter Formatter(*this);
	if (IsLoading())
	{
		if (FileVersion < FileVersionTextHistory)
		{
			LoadWithoutHistoryType(*this, Formatter, Text);
		}
		uint32 Flags = 0;
		Formatter.Serialize(Flags);
		if (IsPersistentLoad(*this))
		{
			Flags &= ~TextFlagsNotPersisted;
		}
		if (FileVersion < FileVersionTextHistory)
		{
			Text.SetFlags(Flags);
			Text.Rebuild();
			return;
		}
		int8 HistoryType = 0;
		Formatter.Serialize(HistoryType);
		if (IsError())
		{
			return;
		}
		if (HistoryType < 0 || HistoryType > static_cast<int8>(ETextHistoryType::TextGenerator))
		{
			Text = FText::GetEmpty();
			Text.SetFlags(Flags);
			if (GetCustomVersion(FTextCustomVersion::Key) >= TextVersionInvariantString)
			{
				bool bHasString = false;
				Formatter.Serialize(bHasString);
				if (bHasString)
				{
					FString String;
					Formatter.Serialize(String);
					Text = FText::FromString(std::move(String));
					Text.SetFlags(Flags);
				}
			}
			return;
		}
		TStrongPtr<ITextData> Data = MakeTextData(static_cast<ETextHistoryType>(HistoryType));
		if (!Data)
		{
			SetError();
			return;
		}
		Data->GetMutableHistory().Serialize(Formatter);
		if (Data->OwnsDisplayString())
		{
			Data->GetMutableHistory().SerializeForDisplayString(Formatter, Data->GetMutableDisplayStringRef());
		}
		if (IsError())
		{
			return;
		}
		Text = FText(std::move(Data), Flags);
		Text.Rebuild();
		return;
	}

	const uint32 TextFlags = Text.GetFlags();
	if (FileVersion < FileVersionTextHistory)
	{
		FString Source = Text.GetSourceString();
		FString Namespace;
		FString Key;
		FTextId Id;
		const FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
		const TStrongPtr<FString> DisplayString = Text.GetData()->GetDisplayStringRef();
		if (DisplayString && Manager && Manager->FindIdentity(DisplayString.Get(), Id))
		{
			Namespace = FString(Id.Namespace.GetChars());
			Key = FString(Id.Key.GetChars());
		}
		Formatter.Serialize(Source);
		if (FileVersion >= FileVersionTextNamespaceAndKey)
		{
			Formatter.Serialize(Namespace);
			Formatter.Serialize(Key);
		}
	}
	uint32 WrittenFlags = IsPersistent() ? (TextFlags & ~TextFlagsNotPersisted) : TextFlags;
	Formatter.Serialize(WrittenFlags);
	if (FileVersion < FileVersionTextHistory)
	{
		return;
	}
	DeclareCustomVersion(FTextCustomVersion::Key);
	if (Text.ToString().IsEmpty() || Text.IsCultureInvariant())
	{
		SaveWithoutHistory(Formatter, Text);
		return;
	}
	const TStrongPtr<ITextData>& Data = Text.GetData();
	Data->GetMutableHistory().Serialize(Formatter);
	if (Data->OwnsDisplayString())
	{
		Data->EnsureDisplayString();
		Data->GetMutableHistory().SerializeForDisplayString(Formatter, Data->GetMutableDisplayStringRef());
	}
}
