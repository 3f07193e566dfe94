// FSanitizerClient: the platform component "SanitizerClient" (service "Sanitizer"). It owns the
// platform's sanitizer, loads its settings from the configuration section "SanitizerClient" at
// Init and hands other components' requests (Presence and UserInfo, through ISanitizerComponent)
// to it. Ticking thread only.
#pragma once

#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Sanitizer/GenericPlatformSanitizer.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FSanitizerClient : public THttpComponentCommon<ISanitizerComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"SanitizerClient";

	FSanitizerClient();
	~FSanitizerClient() override;

	// Builds the sanitizer with the settings of the configuration; always true.
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	FString GetName() const override { return FString(ComponentName); }

	// Each forwards to the sanitizer; nothing happens (and no completion runs) after Shutdown.
	void SanitizeString(const FString& Text, FSanitizeStringCompletion&& Completion);
	void SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion) override;
	void ClearSanitizerCache();
	const TStrongPtr<FGenericPlatformSanitizer>& GetSanitizer() const { return Sanitizer; }

	// The settings the section gives over the defaults: "ReplaceChar" (its first unit), "RequestLimit"
	// (1 to 255), "CharacterLimit" (1 to 65535; unset when absent) and "MaxCachedStrings" (at least
	// 1; 1000 when absent).
	static FSanitizerSettings ReadSettings();

protected:
	// Makes the sanitizer Init stores; tests put a sanitizing step of their own in.
	virtual TStrongPtr<FGenericPlatformSanitizer> MakeSanitizer(const TStrongPtr<IPlatformInterface>& InPlatform);

private:
	TStrongPtr<FGenericPlatformSanitizer> Sanitizer;
};
} // namespace Zelk::Farlink
