/*
 * Collects integrated-platform options handed in through the C interface and gives the rest of the
 * library copies of the list. Add checks the version, the pointers, the flags and then platform
 * support, in that order, and the first failure decides the result code. An entry is stored only
 * after every check has passed, so a refused call leaves the list as it was.
 */
#include "Platform/IntegratedPlatformOptionsContainer.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
namespace
{
constexpr int32 AddOptionsVersion = 1;

// The integrated platforms this operating system supports: none, so every set of options fails.
QNV_EResult ValidateAgainstSupportedPlatforms(const QNV_IntegratedPlatform_Options& Options)
{
	(void)Options;
	return QNV_InvalidParameters;
}
} // namespace

TStrongPtr<FIntegratedPlatformOptionsContainer> FIntegratedPlatformOptionsContainer::Create()
{
	TStrongPtr<FIntegratedPlatformOptionsContainer> Container = MakeStrong<FIntegratedPlatformOptionsContainer>();
	// Self is set here because the owning pointer does not exist yet while the constructor runs.
	Container->Self = Container;
	return Container;
}

QNV_EResult FIntegratedPlatformOptionsContainer::Add(const QNV_IntegratedPlatformOptionsContainer_AddOptions& Options)
{
	// The match is exact: with AddOptionsVersion at 1, both 0 and 2 are refused.
	if (Options.ApiVersion != AddOptionsVersion)
	{
		QNV_LOG(LogQNVIntegratedPlatform, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)",
			u"QNV_IntegratedPlatformOptionsContainer_Add", Options.ApiVersion, AddOptionsVersion, AddOptionsVersion);
		return QNV_IncompatibleVersion;
	}
	if (!Options.Options)
	{
		QNV_LOG(LogQNVIntegratedPlatform, Error, u"Invalid parameter Options reason: cannot be NULL.");
		return QNV_InvalidParameters;
	}
	const QNV_IntegratedPlatform_Options& Platform = *Options.Options;
	if (!Platform.Type)
	{
		QNV_LOG(LogQNVIntegratedPlatform, Error, u"Invalid parameter Options->Type reason: cannot be NULL.");
		return QNV_InvalidParameters;
	}
	// Neither ManagedBy flag is required. One alone passes the flag checks, both together fail,
	// and Disabled fails beside either of them.
	const uint32 ManagedBy = QNV_IPMF_ManagedByApplication | QNV_IPMF_ManagedBySDK;
	if ((Platform.Flags & QNV_IPMF_Disabled) != 0 && (Platform.Flags & ManagedBy) != 0)
	{
		QNV_LOG(LogQNVIntegratedPlatform, Error,
			u"Invalid parameter Options->Flags reason: Disabled flag not allowed with either ManagedBy flag");
		return QNV_InvalidParameters;
	}
	if ((Platform.Flags & ManagedBy) == ManagedBy)
	{
		QNV_LOG(LogQNVIntegratedPlatform, Error, u"Invalid parameter Options->Flags reason: Conflicting ManagedBy flags were provided");
		return QNV_InvalidParameters;
	}
	const QNV_EResult Validation = ValidateAgainstSupportedPlatforms(Platform);
	if (Validation != QNV_Success)
	{
		QNV_LOG(LogQNVIntegratedPlatform, Error, u"Invalid parameter Options reason: failed validation: %s",
			*ResultCodeToString(Validation));
		return Validation;
	}
	// Unreachable while no integrated platform is supported; kept so that supporting one needs
	// nothing but its validation.
	TStrongPtr<FIntegratedPlatformOptions> Entry = MakeStrong<FIntegratedPlatformOptions>();
	// The type is converted into the entry's own string, because Platform still refers to the
	// caller's memory.
	const FUtf8ToWide Type(Platform.Type);
	Entry->Type = FString(Type.Get(), Type.Length());
	Entry->Flags = Platform.Flags;
	Entries.Add(std::move(Entry));
	return QNV_Success;
}

TArray<TStrongPtr<FIntegratedPlatformOptions>> FIntegratedPlatformOptionsContainer::CopyEntries() const
{
	TArray<TStrongPtr<FIntegratedPlatformOptions>> Copy;
	Copy.Reserve(Entries.Num());
	for (const TStrongPtr<FIntegratedPlatformOptions>& Entry : Entries)
	{
		// Only the pointers are copied: the caller's array is independent of later additions, but
		// the entries themselves are shared with the container.
		Copy.Add(Entry);
	}
	return Copy;
}

TArray<TStrongPtr<FIntegratedPlatformOptions>> CopyIntegratedPlatformEntries(QNV_HIntegratedPlatformOptionsContainer Handle)
{
	// A null handle and a handle without a container both read as an empty list, so callers cannot
	// tell them from a container with no entries.
	if (!Handle || !Handle->Container)
	{
		return TArray<TStrongPtr<FIntegratedPlatformOptions>>();
	}
	return Handle->Container->CopyEntries();
}
} // namespace Zelk::Farlink
