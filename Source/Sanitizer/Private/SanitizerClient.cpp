/*
 * Holds one sanitizer between Init and Shutdown and passes requests on to it, moving each
 * completion along. Configuration is read during Init, so a later edit of the section does not
 * reach the running sanitizer from here.
 */
#include "Sanitizer/SanitizerClient.h"

#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* Section = u"SanitizerClient";
} // namespace

FSanitizerClient::FSanitizerClient()
{
	AddService(u"Sanitizer", u"Sanitizer");
}

FSanitizerClient::~FSanitizerClient() = default;

FSanitizerSettings FSanitizerClient::ReadSettings()
{
	FSanitizerSettings Settings;
	if (!GConfig)
	{
		return Settings;
	}
	FString ReplaceChar;
	if (GConfig->GetString(Section, u"ReplaceChar", ReplaceChar, GSdkIniName) && !ReplaceChar.IsEmpty())
	{
		Settings.ReplaceChar = ReplaceChar[0];
	}
	// Shared by the three integer keys; each use is guarded by its own GetInt, so an absent key
	// keeps its default.
	int32 Read = 0;
	if (GConfig->GetInt(Section, u"RequestLimit", Read))
	{
		// Clamp before narrowing: 1000 becomes 255, while a bare cast to uint8 would wrap it to
		// 232.
		Settings.RequestLimit = static_cast<uint8>(std::clamp(Read, 1, 255));
	}
	if (GConfig->GetInt(Section, u"CharacterLimit", Read))
	{
		Settings.CharacterLimit = static_cast<uint16>(std::clamp(Read, 1, 65535));
	}
	if (GConfig->GetInt(Section, u"MaxCachedStrings", Read))
	{
		Settings.MaxCachedStrings = std::max(Read, 1);
	}
	return Settings;
}

TStrongPtr<FGenericPlatformSanitizer> FSanitizerClient::MakeSanitizer(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	return FGenericPlatformSanitizer::Create(InPlatform, FSanitizerSettings());
}

bool FSanitizerClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FSanitizerClient::Init");
	IComponent::Init(InPlatform);
	Sanitizer = MakeSanitizer(InPlatform);
	// Applied after MakeSanitizer, which builds with defaults, so a sanitizer from an override
	// gets the configured values too.
	Sanitizer->SetSettings(ReadSettings());
	return true;
}

void FSanitizerClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FSanitizerClient::Shutdown");
	// Drops this component's reference only; a copy taken through GetSanitizer still keeps the
	// sanitizer alive.
	Sanitizer = TStrongPtr<FGenericPlatformSanitizer>();
}

void FSanitizerClient::SanitizeString(const FString& Text, FSanitizeStringCompletion&& Completion)
{
	if (Sanitizer)
	{
		Sanitizer->SanitizeString(Text, std::move(Completion));
	}
}

void FSanitizerClient::SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion)
{
	if (Sanitizer)
	{
		Sanitizer->SanitizeStrings(Texts, std::move(Completion));
	}
}

void FSanitizerClient::ClearSanitizerCache()
{
	if (Sanitizer)
	{
		Sanitizer->ClearSanitizerCache();
	}
}
} // namespace Zelk::Farlink
