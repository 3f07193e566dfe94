// Per-platform facts read from "DataDrivenPlatformInfo.ini" files: whether the platform is
// confidential, its input capabilities, its memory-image layout rules and its ini parent chain
// (the platforms whose configuration it inherits, farthest first). The registry reads every such
// file once, on first request; a platform without a file gets the default record. Values may name
// another ini's key ("ini:Base:Platform:Section:Key", "!ini:..." negating a boolean).
// No lock: built and read on the thread that reads configuration.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"

class FIniFile;

struct FDataDrivenPlatformInfo
{
	TArray<FString> IniParentChain;
	bool bIsConfidential = false;
	FString AudioCompressionSettingsIniSectionName;
	FString HardwareCompressionFormat;
	TArray<FString> AdditionalRestrictedFolders;
	int32 Freezing_MaxFieldAlignment = -1;
	bool Freezing_b32Bit = false;
	bool Freezing_bForce64BitMemoryImagePointers = false;
	bool Freezing_bAlignBases = false;
	bool Freezing_bWithRayTracing = false;
	bool bIsInteractablePlatform = false;
	bool bHasDedicatedGamepad = false;
	bool bDefaultInputStandardKeyboard = false;
	bool bInputSupportConfigurable = false;
	FString DefaultInputType = FString(QNV_TEXT("Gamepad"));
	bool bSupportsMouseAndKeyboard = false;
	bool bSupportsGamepad = true;
	bool bCanChangeGamepadType = true;
	bool bSupportsTouch = false;
};

// The directories a registry reads from. The process-wide registry takes them from FPaths.
struct FDataDrivenPlatformDirectories
{
	// Searched recursively for "DataDrivenPlatformInfo.ini"; a file's platform is its directory.
	FString EngineConfigDir;
	// Each subdirectory's "Config/DataDrivenPlatformInfo.ini"; the platform is the subdirectory.
	FString PlatformExtensionsDir;
	// The engine and project directories "ini:" values load their target file's layers from
	// (unless GConfig holds a file of that name), and where its saved copy lies.
	FString EngineDir;
	FString ProjectDir;
	FString GeneratedConfigDir;
};

class FDataDrivenPlatformRegistry
{
public:
	// Finds and reads the files under Directories.
	explicit FDataDrivenPlatformRegistry(const FDataDrivenPlatformDirectories& InDirectories);

	// The record of PlatformName (ignoring ASCII case), or the default record.
	const FDataDrivenPlatformInfo& GetInfo(const FString& PlatformName) const;
	const TArray<FString>& GetFiles() const { return Files; }

	// The record every unknown platform gets.
	static const FDataDrivenPlatformInfo& GetDefaultInfo();

	// Key of the section "DataDrivenPlatformInfo" of Ini, through the "ini:" indirection. The output
	// changes only when the value read is not empty. True when it changed.
	bool GetPlatformInfoBool(const FIniFile& Ini, const TCHAR* Key, bool& OutValue) const;
	bool GetPlatformInfoString(const FIniFile& Ini, const TCHAR* Key, FString& OutValue) const;

private:
	// The raw value, or the target of its indirection; bOutNegate for a "!ini:" value.
	FString ReadValue(const FIniFile& Ini, const TCHAR* Key, bool& bOutNegate) const;
	void ReadFile(const FString& Path);
	void BuildParentChains();

	FDataDrivenPlatformDirectories Directories;
	TArray<FString> Files;
	THashMap<FString, FDataDrivenPlatformInfo> Infos;
	// "IniParent" of each platform, for the chains.
	THashMap<FString, FString> Parents;
};

// The process-wide registry, built on first use from the engine's directories.
const FDataDrivenPlatformInfo& GetDataDrivenPlatformInfo(const FString& PlatformName);
const TArray<FString>& GetDataDrivenPlatformInfoFiles();
