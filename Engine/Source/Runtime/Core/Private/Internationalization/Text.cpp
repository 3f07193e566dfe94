/*
 * Implements the text value: a handle with flags over shared data that holds a display string and
 * the history it came from. Texts are made empty, from a plain string, or from a namespace, key
 * and source through the localization manager and a cache. Reading the string first calls Rebuild,
 * which refreshes the shared data if its history is out of date. Comparison goes from shared
 * identity to histories and, if asked, to the strings themselves.
 */
#include "Internationalization/Text.h"

#include "Internationalization/TextHistory.h"
#include "Internationalization/TextHistoryStringTable.h"
#include "Internationalization/TextLocalizationManager.h"

namespace
{
// Never destroyed: texts released by other statics at exit may still hold this data.
const FText& MakeEmptyText()
{
	// Must use the constructor that takes data: the default one calls GetEmpty and would re-enter
	// this initialization.
	static const FText* const Empty = new FText(
		MakeStrong<TLocalizedTextData<FTextHistory_Base>>(MakeStrong<FString>(), FTextHistory_Base()), 0);
	return *Empty;
}
} // namespace

FText::FText()
	: Data(GetEmpty().Data)
{
}

FText::FText(TStrongPtr<ITextData> InData, uint32 InFlags)
	: Data(std::move(InData))
	, Flags(InFlags)
{
}

const FText& FText::GetEmpty()
{
	return MakeEmptyText();
}

FText FText::FromString(FString String)
{
	if (String.IsEmpty())
	{
		// Shares the data of the empty text but not its flags, so an empty string still counts as
		// culture invariant without an allocation.
		return FText(GetEmpty().Data, FlagFromString | FlagCultureInvariant);
	}
	// The history copies the string here, before the next statement moves it into the display
	// string.
	FTextHistory_Base History(String);
	return FText(MakeStrong<TGeneratedTextData<FTextHistory_Base>>(std::move(String), std::move(History)),
				 FlagFromString | FlagCultureInvariant);
}

// Null and empty Source are treated alike. A cache hit returns at once; otherwise the display
// string comes from the manager and the new text is offered to the cache.
FText FText::MakeLocalized(const TCHAR* Source, const TCHAR* Namespace, const TCHAR* Key)
{
	const FTextKey NamespaceKey(Namespace);
	const FTextKey KeyKey(Key);
	const FTextId Id{NamespaceKey, KeyKey};
	FString SourceCopy(Source && *Source ? Source : u"");

	FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	FLocalizedTextCache* Cache = FLocalizedTextCache::Get();
	FText Cached;
	if (Cache && Cache->Find(Id, SourceCopy, Cached))
	{
		Cached.Flags = FlagLocalized;
		return Cached;
	}

	// After the teardown (no manager) a text of its source, as with empty namespace and key.
	TStrongPtr<FString> DisplayString = Manager ? Manager->GetDisplayString(NamespaceKey, KeyKey, &SourceCopy)
												: MakeStrong<FString>(SourceCopy);
	// SourceCopy is given up only here, after the cache and the manager have read it.
	FText Text(MakeStrong<TLocalizedTextData<FTextHistory_Base>>(std::move(DisplayString),
																 FTextHistory_Base(std::move(SourceCopy))),
			   FlagLocalized);
	if (Cache && Manager)
	{
		// Another thread may have stored the same text since the lookup above, so the text the
		// cache returns is used in place of the one just built.
		FText Shared = Cache->FindOrPut(Id, Text);
		Shared.Flags = FlagLocalized;
		return Shared;
	}
	return Text;
}

// Const for callers, yet it alters the shared data, so the refresh shows in every text that shares
// it.
void FText::Rebuild() const
{
	FTextHistory& History = Data->GetMutableHistory();
	if (!History.IsOutOfDate())
	{
		return;
	}
	Data->EnsureDisplayString();
	const TStrongPtr<FString> DisplayString = Data->GetDisplayStringRef();
	// Checked a second time because EnsureDisplayString may already have brought the history up to
	// date.
	if (History.IsOutOfDate())
	{
		const FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
		// The revision is stamped even when the history cannot rebuild its string, and it is 0
		// once the manager is gone.
		History.Revision = Manager ? Manager->GetGlobalRevision() : 0;
		if (History.CanRebuild() && DisplayString)
		{
			*DisplayString = History.BuildLocalizedDisplayString();
		}
	}
}

const FString& FText::ToString() const
{
	Rebuild();
	return Data->GetDisplayString();
}

const FString& FText::GetSourceString() const
{
	const FString* Source = Data->GetHistory().GetSourceString();
	// A history without a source falls back to the display string as it stands, without a rebuild.
	return Source ? *Source : Data->GetDisplayString();
}

uint16 FText::GetGlobalHistoryRevision() const
{
	// Revision 0 is reported for texts that do not follow the culture and for those that have no
	// display string yet.
	if (IsCultureInvariant() || !Data->GetDisplayStringRef())
	{
		return 0;
	}
	return Data->GetHistoryRevision();
}

uint16 FText::GetLocalHistoryRevision() const
{
	if (IsCultureInvariant() || !Data->GetDisplayStringRef())
	{
		return 0;
	}
	return Data->GetLocalRevision();
}

// With neither flag set, only shared data or a shared display string makes two texts identical;
// equal characters are not enough.
bool FText::IdenticalTo(const FText& A, const FText& B, ETextIdenticalModeFlags Flags)
{
	if (A.Data.Get() == B.Data.Get())
	{
		return true;
	}
	const TStrongPtr<FString> DisplayA = A.Data->GetDisplayStringRef();
	const TStrongPtr<FString> DisplayB = B.Data->GetDisplayStringRef();
	if (DisplayA && DisplayB && DisplayA.Get() == DisplayB.Get())
	{
		// Every unresolved string-table reference shows the one missing-entry string: sharing it
		// says nothing of the entry, so such texts are the same only when their references are.
		if (DisplayA.Get() != GetMissingStringTableEntryString().Get())
		{
			return true;
		}
		const FTextHistory& HistoryA = A.Data->GetHistory();
		const FTextHistory& HistoryB = B.Data->GetHistory();
		return HistoryA.GetType() == HistoryB.GetType() && HistoryA.IsIdenticalTo(HistoryB, Flags);
	}
	if (HasAnyFlags(Flags, ETextIdenticalModeFlags::CompareHistories))
	{
		const FTextHistory& HistoryA = A.Data->GetHistory();
		const FTextHistory& HistoryB = B.Data->GetHistory();
		if (HistoryA.GetType() == HistoryB.GetType() && HistoryA.IsIdenticalTo(HistoryB, Flags))
		{
			return true;
		}
	}
	if (HasAnyFlags(Flags, ETextIdenticalModeFlags::CompareInvariantStrings))
	{
		constexpr uint32 InvariantFlags = FlagCultureInvariant | FlagFromString;
		// Each text needs just one of the two flags, and they need not have the same one.
		if ((A.Flags & InvariantFlags) != 0 && (B.Flags & InvariantFlags) != 0)
		{
			// Compared through a view with explicit case sensitivity, since the equality of
			// FString folds ASCII case.
			return FStringView(A.ToString()).Equals(B.ToString(), ESearchCase::CaseSensitive);
		}
	}
	return false;
}
