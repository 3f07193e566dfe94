#include "Internationalization/TextHistory.h"

#include "Internationalization/DisplayText.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"

#include <mutex>
#include <new>

namespace
{
// Never destroyed: texts released by other statics at exit still ask it for revisions.
alignas(FTextLocalizationManager) unsigned char GManagerStorage[sizeof(FTextLocalizationManager)];
FTextLocalizationManager* GManager = nullptr;
std::once_flag GManagerOnce;

bool HasDisplayString(const FDisplayText& Text)
{
	return Text.GetData() && Text.GetData()->DisplayString() && !Text.GetData()->DisplayString()->IsEmpty();
}
} // namespace

FTextLocalizationManager& FTextLocalizationManager::Get()
{
	std::call_once(GManagerOnce, [] { GManager = ::new (static_cast<void*>(GManagerStorage)) FTextLocalizationManager(); });
	return *GManager;
}

uint16 FTextLocalizationManager::FindDisplayStringRevision(const FString* DisplayString) const
{
	FScopedMutexLock Lock(Mutex);
	const uint16* Found = DisplayStringRevisions.Find(DisplayString);
	return Found ? *Found : 0;
}

void FDisplayTextHistory::SerializeDisplayString(FBinaryArchiveFormatter& Formatter, TStrongPtr<FString>& DisplayString)
{
	if (Formatter.GetUnderlyingArchive().IsLoading())
	{
		Revision = 0;
		DisplayString = MakeStrong<FString>();
	}
}

// Stream form: the pattern's source text, then the count of named arguments. Argument values are
// written by the localisation code, which the core does not have yet, so a history that carries
// arguments fails the archive rather than leaving the stream misread.
void FNamedArgumentsHistory::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	if (Archive.IsSaving())
	{
		int8 Type = static_cast<int8>(GetHistoryType());
		Formatter.Serialize(Type);
	}
	Formatter.Serialize(Pattern->SourceText);
	int32 NumArguments = Arguments.Num();
	Formatter.Serialize(NumArguments);
	if (NumArguments != 0)
	{
		Archive.SetError();
	}
}

// Stream form: the generator's registered type name, empty without a generator. No generator type
// is registered yet, so a named one cannot be made and fails the archive.
void FGeneratedTextHistory::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	if (Archive.IsSaving())
	{
		int8 Type = static_cast<int8>(GetHistoryType());
		Formatter.Serialize(Type);
		if (Generator)
		{
			Archive.SetError();
			return;
		}
	}
	FString GeneratorType;
	Formatter.Serialize(GeneratorType);
	if (!GeneratorType.IsEmpty())
	{
		Archive.SetError();
	}
}

TStrongPtr<IDisplayTextData> MakeDisplayTextData(ETextHistoryType HistoryType)
{
	switch (HistoryType)
	{
	case ETextHistoryType::NamedFormat:
		return MakeStrong<TSharedDisplayTextData<FNamedArgumentsHistory>>();
	case ETextHistoryType::Generated:
		return MakeStrong<TSharedDisplayTextData<FGeneratedTextHistory>>();
	default:
		return TStrongPtr<IDisplayTextData>();
	}
}

const TCHAR* FDisplayText::ToString() const
{
	if (Data)
	{
		const FString* Display = Data->DisplayString();
		return Display ? **Display : QNV_TEXT("");
	}
	return Source;
}

uint16 FDisplayText::GetGlobalHistoryRevision() const
{
	if (!HasDisplayString(*this) || (Flags & FlagCultureInvariant) != 0)
	{
		return 0;
	}
	return Data->GlobalRevision();
}

uint16 FDisplayText::GetLocalHistoryRevision() const
{
	if (!HasDisplayString(*this) || (Flags & FlagCultureInvariant) != 0)
	{
		return 0;
	}
	return Data->LocalRevision();
}
