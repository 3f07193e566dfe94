/*
 * Holds the record of how a text was made, so that its display string can be built again after the
 * global revision changes. A history notes that revision when constructed and is out of date once
 * the two differ. Loading puts in an empty string and marks the history stale, except for the base
 * history, which looks its string up by namespace and key. When saving, a history writes its own
 * type byte first; when loading, that byte must already have been read, since MakeTextData needs
 * it to choose the object that reads the rest.
 */
#include "Internationalization/TextHistory.h"

#include "Internationalization/Text.h"
#include "Internationalization/TextHistoryDateTime.h"
#include "Internationalization/TextHistoryStringTable.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/ProxyArchive.h"
#include "TextNesting.h"

namespace
{
// Without a manager the revision counts as 0, so a history made before the manager exists turns
// stale once the manager reports another number.
uint16 CurrentGlobalRevision()
{
	const FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	return Manager ? Manager->GetGlobalRevision() : 0;
}

void SaveType(FBinaryArchiveFormatter& Formatter, ETextHistoryType Type)
{
	// Nothing is read here when loading: the type has already been used to pick the class, and
	// reading another byte would shift the fields that follow.
	if (Formatter.GetUnderlyingArchive().IsSaving())
	{
		int8 TypeByte = static_cast<int8>(Type);
		Formatter.Serialize(TypeByte);
	}
}
} // namespace

// Hands out one shared string by mutable reference, so a write through it would show up for each
// caller.
FString& GetEmptyDisplayString()
{
	// Never destroyed: data released at exit may still hand it out.
	static FString* const Empty = new FString();
	return *Empty;
}

FTextHistory::FTextHistory()
	: Revision(CurrentGlobalRevision())
{
}

bool FTextHistory::IsOutOfDate() const
{
	// Tests for inequality rather than order, so the result still holds after the 16-bit revision
	// wraps round.
	return Revision != CurrentGlobalRevision();
}

void FTextHistory::MarkOutOfDate()
{
	// One past the current revision differs from it even at the top of the range: 7 gives 8, and
	// 65535 gives 65536, which the cast turns into 0.
	Revision = static_cast<uint16>(CurrentGlobalRevision() + 1);
}

// By default no display string is saved, as it can be built from the history. Loading makes a
// fresh string and marks the history stale, so that IsOutOfDate reports the need to build it.
void FTextHistory::SerializeForDisplayString(FBinaryArchiveFormatter& Formatter, TStrongPtr<FString>& DisplayString)
{
	if (Formatter.GetUnderlyingArchive().IsLoading())
	{
		DisplayString = MakeStrong<FString>();
		MarkOutOfDate();
	}
}

void FTextHistory_Base::Serialize(FBinaryArchiveFormatter& Formatter)
{
	SaveType(Formatter, GetType());
}

void FTextHistory_Base::SerializeForDisplayString(FBinaryArchiveFormatter& Formatter, TStrongPtr<FString>& DisplayString)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	if (Archive.IsLoading())
	{
		FString Namespace;
		FString Key;
		Formatter.Serialize(Namespace);
		Formatter.Serialize(Key);
		Formatter.Serialize(SourceString);
		// The display string is settled at once from the loaded identity and source, so the
		// history is not marked stale here. Without a manager a copy of the source is shown.
		FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
		DisplayString = Manager ? Manager->GetDisplayString(FTextKey(Namespace), FTextKey(Key), &SourceString)
								: MakeStrong<FString>(SourceString);
		return;
	}
	FTextId Id;
	const FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	if (!DisplayString || !Manager || !Manager->FindIdentity(DisplayString.Get(), Id))
	{
		// A text without a known identity still writes a namespace and a key, because the loading
		// branch reads three strings in every case.
		Id = FTextId();
	}
	FString Namespace(Id.Namespace.GetChars());
	FString Key(Id.Key.GetChars());
	Formatter.Serialize(Namespace);
	Formatter.Serialize(Key);
	Formatter.Serialize(SourceString);
}

FTextHistory_Transform::FTextHistory_Transform(FText InSourceText, ETransformType InTransform)
	: SourceText(std::move(InSourceText))
	, Transform(static_cast<uint8>(InTransform))
{
}

FString FTextHistory_Transform::BuildLocalizedDisplayString() const
{
	// Serialize keeps whatever byte the archive held, so a value that names no transform falls
	// through to the empty string.
	switch (static_cast<ETransformType>(Transform))
	{
	case ETransformType::ToLower:
		return SourceText.ToString().ToLower();
	case ETransformType::ToUpper:
		return SourceText.ToString().ToUpper();
	}
	return FString();
}

FString FTextHistory_Transform::BuildInvariantDisplayString() const
{
	// Goes through the source's history rather than its current string, so that a nested history
	// builds its invariant form before the case is changed.
	const FString Invariant = SourceText.GetData()->GetHistory().BuildInvariantDisplayString();
	switch (static_cast<ETransformType>(Transform))
	{
	case ETransformType::ToLower:
		return Invariant.ToLower();
	case ETransformType::ToUpper:
		return Invariant.ToUpper();
	}
	return FString();
}

bool FTextHistory_Transform::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	// The cast checks nothing: the caller must already know that both histories are of the same
	// type.
	const FTextHistory_Transform& OtherTransform = static_cast<const FTextHistory_Transform&>(Other);
	return Transform == OtherTransform.Transform && FText::IdenticalTo(SourceText, OtherTransform.SourceText, Flags);
}

void FTextHistory_Transform::GetFormatData(const FText& /*Text*/, TArray<FHistoricTextFormatData>& Out) const
{
	// A change of case adds no arguments of its own, so the source answers for itself, and
	// SourceText takes the place of the text passed in.
	SourceText.GetData()->GetHistory().GetFormatData(SourceText, Out);
}

bool FTextHistory_Transform::GetNumericData(const FText& /*Text*/, FHistoricTextNumericData& Out) const
{
	return SourceText.GetData()->GetHistory().GetNumericData(SourceText, Out);
}

void FTextHistory_Transform::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	SaveType(Formatter, GetType());
	// The source may itself hold a transform or a format, so SerializeText can lead back into a
	// history's Serialize. The guard turns too deep a chain into an archive error instead of an
	// exhausted stack.
	const FTextNestingGuard Guard;
	if (Guard.IsTooDeep())
	{
		Archive.SetError();
		return;
	}
	Archive.SerializeText(SourceText);
	Formatter.Serialize(Transform);
}

FTextGeneratorRegistry& FTextGeneratorRegistry::Get()
{
	static FTextGeneratorRegistry Registry;
	return Registry;
}

FTextGeneratorRegistry::FFactory FTextGeneratorRegistry::FindFactory(const FInternedName& TypeName) const
{
	// The lock covers the lookup alone. The factory is returned by value, so it runs after the
	// lock is released; an unknown type gives an unset factory, which callers test with IsSet.
	FScopedMutexLock Lock(Mutex);
	const FFactory* Found = Factories.Find(TypeName);
	return Found ? *Found : FFactory();
}

FString FTextHistory_TextGenerator::BuildLocalizedDisplayString() const
{
	return Generator ? Generator->BuildLocalizedDisplayString() : FString();
}

FString FTextHistory_TextGenerator::BuildInvariantDisplayString() const
{
	return Generator ? Generator->BuildInvariantDisplayString() : FString();
}

void FTextHistory_TextGenerator::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	SaveType(Formatter, GetType());
	if (Archive.IsSaving())
	{
		FInternedName TypeName = Generator ? Generator->GetTypeName() : FInternedName();
		Archive << TypeName;
		if (!TypeName.IsNone())
		{
			// The generator writes to a buffer of its own that travels as one array, so a loader
			// without a factory for the type can still read past it and stay in step.
			TArray<uint8> Bytes;
			FMemoryWriter Writer(Bytes);
			{
				FProxyArchive Proxy(Writer);
				Generator->Serialize(Proxy);
			}
			if (Writer.IsError())
			{
				Archive.SetError();
			}
			Formatter.Serialize(Bytes);
		}
		return;
	}
	// Cleared first, so that the early returns below leave a history without a generator, whose
	// strings are empty.
	Generator = TStrongPtr<IDisplayTextGenerator>();
	FInternedName TypeName;
	Archive << TypeName;
	if (Archive.IsError() || TypeName.IsNone())
	{
		return;
	}
	FTextGeneratorRegistry::FFactory Factory = FTextGeneratorRegistry::Get().FindFactory(TypeName);
	TArray<uint8> Bytes;
	// Read before the factory is tested: otherwise the bytes of an unknown type would be taken for
	// the next field. An unknown type is not an archive error.
	Formatter.Serialize(Bytes);
	if (Archive.IsError() || !Factory.IsSet())
	{
		return;
	}
	FMemoryReader Reader(Bytes);
	{
		FProxyArchive Proxy(Reader);
		Generator = Factory.Invoke(Proxy);
		if (Generator)
		{
			Generator->Serialize(Proxy);
		}
	}
	if (Reader.IsError())
	{
		Archive.SetError();
	}
}

// Makes data with an empty history, to be filled by loading or import. A value outside the list,
// as a damaged type byte may give, returns null, which the caller must test.
TStrongPtr<ITextData> MakeTextData(ETextHistoryType HistoryType)
{
	switch (HistoryType)
	{
	case ETextHistoryType::Base:
		return MakeStrong<TLocalizedTextData<FTextHistory_Base>>();
	case ETextHistoryType::NamedFormat:
		return MakeStrong<TLocalizedTextData<FTextHistory_NamedFormat>>();
	case ETextHistoryType::OrderedFormat:
		return MakeStrong<TLocalizedTextData<FTextHistory_OrderedFormat>>();
	case ETextHistoryType::AsNumber:
		return MakeStrong<TLocalizedTextData<FTextHistory_AsNumber>>();
	case ETextHistoryType::AsPercent:
		return MakeStrong<TLocalizedTextData<FTextHistory_AsPercent>>();
	case ETextHistoryType::AsCurrency:
		return MakeStrong<TLocalizedTextData<FTextHistory_AsCurrency>>();
	case ETextHistoryType::AsDate:
		return MakeStrong<TLocalizedTextData<FTextHistory_AsDate>>();
	case ETextHistoryType::AsTime:
		return MakeStrong<TLocalizedTextData<FTextHistory_AsTime>>();
	case ETextHistoryType::AsDateTime:
		return MakeStrong<TLocalizedTextData<FTextHistory_AsDateTime>>();
	case ETextHistoryType::Transform:
		return MakeStrong<TLocalizedTextData<FTextHistory_Transform>>();
	case ETextHistoryType::StringTableEntry:
		return MakeStrong<TIndirectTextData<FTextHistory_StringTableEntry>>();
	case ETextHistoryType::ArgumentFormat:
		return MakeStrong<TLocalizedTextData<FTextHistory_ArgumentDataFormat>>();
	case ETextHistoryType::TextGenerator:
		return MakeStrong<TLocalizedTextData<FTextHistory_TextGenerator>>();
	default:
		return TStrongPtr<ITextData>();
	}
}
