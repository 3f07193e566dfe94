// The checks of the options a game creates a platform with, and the copy of them the platform
// keeps. The checks log each refusal in LogQNV at Error; pure functions otherwise. Any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_platform.h"

namespace Zelk::Farlink
{
struct FPlatformOptionsCopy
{
	FString ProductName;
	FString ProductVersion;
	int32 CallingLanguage = 0;
	FString ProductId;
	FString SandboxId;
	// Set only for options of version 4 and later.
	TMaybe<FString> DeploymentId;
	FString BackendEnvironment;
	// Filled by Init just before the Auth component is built.
	FString ClientId;
	FString ClientSecret;
	bool bIsServer = false;
	// The decoded key; empty when none was given.
	TArray<uint8> EncryptionKey;
	FString OverrideCountryCode;
	FString OverrideLocaleCode;
	uint64 Flags = 0;
	FString CacheDirectory;
	TMaybe<FBaseRTCInitializationOptions> RTCOptions;
};

// What the checks hand on besides the copy: the budget and the credentials, stored later.
struct FCheckedPlatformOptions
{
	FPlatformOptionsCopy Copy;
	uint32 TickBudgetMs = 0;
	FString ClientId;
	FString ClientSecret;
};

// The length check of a UTF-8 text parameter (the platform's options, the services' texts). Null:
// "%s cannot be null", QNV_NotConfigured; empty with a minimum above 0: "%s cannot be empty",
// QNV_NotConfigured; more than Maximum bytes: "%s must be less than (%d) characters",
// QNV_LimitExceeded; fewer than Minimum: "%s must be more than (%d) characters",
// QNV_InvalidParameters. Reads at most Maximum + 1 bytes.
QNV_EResult ValidateStringParameter(const char* Text, const TCHAR* FieldName, int32 Minimum, int32 Maximum);

// Whether the path starts at the root ("/"). An empty path and one that starts with "~" are not
// absolute: the library never expands "~", and a directory literally named "~" is never what the
// caller meant.
bool IsAbsolutePath(const FString& Path);

// The cache-directory check: false with the reason for an empty path, a relative one, or one that
// starts with "~" (the library never expands it, and a directory literally named "~" is never
// what the caller meant).
bool CheckCacheDirectory(const FString& Path, FString& OutReason);

// Checks the options in order and copies them. False after logging the first failure.
bool CheckAndCopyPlatformOptions(const QNV_Platform_Options& Options, const FString& ProductName, const FString& ProductVersion,
	int32 CallingLanguage, FCheckedPlatformOptions& Out);

// The names of the set flags of the boot line, joined by "+"; "None" when no named bit is set.
FString PlatformFlagsText(uint64 Flags);
} // namespace Zelk::Farlink
