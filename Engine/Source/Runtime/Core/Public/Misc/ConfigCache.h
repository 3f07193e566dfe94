// FConfigCache: the process-wide set of ini files (GConfig), found by file name ignoring ASCII
// case, with the typed getters through which the library reads its configuration. Start-up builds
// it in memory from the embedded defaults (InitializeConfigCache); files on disk are read on first
// use and written back by Flush, through the file manager.
//
// The cache owns its files; a file's address stays valid until the cache removes it (Flush, or the
// cache's destruction). No lock: the thread that drives the library uses the cache, and every
// delegate here is broadcast on that thread.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "Misc/ConfigSection.h"
#include "Misc/IniFile.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "Templates/Callable.h"

#include <memory>

class FOutputDevice;

// A file was constructed or is being destroyed.
using FConfigFileEvent = TMultiDelegate<void(FIniFile& File)>;
// A binding may set bOutExists to report that a file exists without asking the disk.
using FConfigFileExistsOverride = TMultiDelegate<void(const FString& FileName, bool& bOutExists)>;
// A binding may supply a file's text; text left empty sends the read to the disk.
using FConfigFileLoadOverride = TMultiDelegate<void(const FString& FileName, FString& OutText)>;
// A binding may take a file's text instead of the disk, setting bOutTaken.
using FConfigFileSaveOverride = TMultiDelegate<void(const FString& FileName, const FString& Text, bool& bOutTaken)>;
// A getter found a value (file name, section, key).
using FConfigValueRead = TMultiDelegate<void(const FString& FileName, const TCHAR* Section, const TCHAR* Key)>;
// FindSection found a section (file name, section).
using FConfigSectionRead = TMultiDelegate<void(const FString& FileName, const TCHAR* Section)>;

class FConfigCache
{
public:
	FConfigCache();
	// Flushes every file (Flush with an empty name), then destroys them.
	virtual ~FConfigCache();

	FConfigCache(const FConfigCache&) = delete;
	FConfigCache& operator=(const FConfigCache&) = delete;

	virtual void TurnFileOperationsOff();
	virtual void TurnFileOperationsOn();
	// While off, no file is read from or written to disk.
	virtual bool FileOperationsOff() const;

	// Walks Section's entries in order: a key starting with FirstKey (ignoring ASCII case) selects
	// the array OutMap holds under the entry's value (added when absent); a key starting with
	// FollowingKey appends its value to the selected array; any other key ends the selection.
	virtual void ParseNumberedSectionStrings(const TCHAR* Section, const TCHAR* FirstKey, const TCHAR* FollowingKey,
		THashMap<FString, TArray<FString>>& OutMap, const FString& FileName);
	// The same with interned names for values and map keys.
	virtual void ParseNumberedSectionNames(const TCHAR* Section, const TCHAR* FirstKey, const TCHAR* FollowingKey,
		THashMap<FInternedName, TArray<FInternedName>>& OutMap, const FString& FileName);
	// The memory report, to Out: "Config cache memory usage:", a header row, one row per file with
	// the bytes its contents use and have allocated (most used first, then most allocated), and a
	// "Total" row whose columns are those sums plus the cache's own map.
	virtual void Dump(FOutputDevice& Out);
	// The allocated bytes of every file plus the cache's own map: the report's "Total" allocation.
	virtual SIZE_T MeasureMemoryUsage();
	// Calls Visitor with (key text, value text) for every entry of Section in order; false when the
	// file or section is missing.
	virtual bool ForEachEntry(const TCallable<void(const FString& Key, const FString& Value)>& Visitor, const TCHAR* Section,
		const FString& FileName);

	// The file of that name. An empty name gives null; a cached file is returned; with file
	// operations off, null; without bCreateIfNotFound a file that does not exist gives null;
	// otherwise a new file is added and loaded (LoadFromDisk).
	FIniFile* Find(const FString& FileName, bool bCreateIfNotFound);
	// The cached file or null; never reads.
	FIniFile* FindConfigFile(const FString& FileName);
	// The first cached file whose short name (FIniFile::Name) is ShortName, or null; never reads.
	FIniFile* FindFileByShortName(FInternedName ShortName);
	// Adds a new empty file under FileName, replacing any cached one.
	FIniFile& Add(const FString& FileName);
	int32 NumFiles() const { return Files.Num(); }

	// Writes every file whose name matches (all files for an empty name) and removes it from the
	// cache, so that the next Find reads it again. Nothing happens in an in-memory-only cache; with
	// file operations off only a warning is written. A file whose changes could not be saved stays.
	void Flush(const FString& FileName);

	// Set once the SDK ini holds "SDKConfig"; path and localisation readers wait for it.
	bool IsReady() const { return bReady; }
	void SetReady(bool bInReady) { bReady = bInReady; }
	// An in-memory-only cache never writes (Flush does nothing).
	bool IsInMemoryOnly() const { return bIsInMemoryOnly; }
	void SetInMemoryOnly(bool bInMemoryOnly) { bIsInMemoryOnly = bInMemoryOnly; }

	// Typed getters. Each finds the file without creating it, then the section (ignoring case),
	// then the key (an interned name), and reads its latest value (expanded text when it has one).
	// Missing file, section or key: false (or 0) and the output untouched, except that GetArray
	// always empties its array. A found value is announced through OnValueRead.
	bool GetString(const TCHAR* Section, const TCHAR* Key, FString& OutValue, const FString& FileName);
	// "True", "Yes", "On" true; "False", "No", "Off" false (ignoring case); else a non-zero number.
	bool GetBool(const TCHAR* Section, const TCHAR* Key, bool& OutValue, const FString& FileName);
	// The SDK ini; the leading decimal number of the text (0 when there is none), true when found.
	bool GetInt(const TCHAR* Section, const TCHAR* Key, int32& OutValue);
	// The SDK ini; OutValue untouched when missing.
	void GetFloat(const TCHAR* Section, const TCHAR* Key, float& OutValue);
	// The SDK ini.
	bool GetDouble(const TCHAR* Section, const TCHAR* Key, double& OutValue);
	// Every value of Key in the order added; returns the count.
	int32 GetArray(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutValues, const FString& FileName);
	// The SDK ini's section, or null; a found section is announced through OnSectionRead.
	FConfigSection* FindSection(const TCHAR* Section);
	// The SDK ini's latest value of Key, empty when missing.
	FString GetStringValue(const TCHAR* Section, const TCHAR* Key);

	// Process-wide delegates of the configuration, shared by every cache and file.
	static FConfigFileEvent& OnFileCreated();
	static FConfigFileEvent& OnFileDestroyed();
	static FConfigFileExistsOverride& OnFileExistsOverride();
	static FConfigFileLoadOverride& OnFileLoadOverride();
	static FConfigFileSaveOverride& OnFileSaveOverride();
	static FConfigValueRead& OnValueRead();
	static FConfigSectionRead& OnSectionRead();

private:
	// The value a getter reads, or null.
	const FConfigValue* FindValue(const FString& FileName, const TCHAR* Section, const TCHAR* Key);
	// FindValue, announcing a found value through OnValueRead.
	const FConfigValue* ReadValue(const FString& FileName, const TCHAR* Section, const TCHAR* Key);
	FConfigSection* FindSectionIn(const FString& FileName, const TCHAR* Section);
	// The map's slots, occupancy words and buckets, and the block each file lives in.
	SIZE_T GetFileMapBytes() const;

	// Each file lives in its own block, so its address survives the map's growth.
	THashMap<FString, std::unique_ptr<FIniFile>> Files;
	// The SDK ini, which nearly every read names: the file Files holds under SdkFileName (a name
	// equal to GSdkIniName when it was added), found by an exact comparison of the caller's name
	// before the map is hashed. Null while Files holds no such file.
	FIniFile* SdkFile = nullptr;
	FString SdkFileName;
	bool bFileOperationsOff = false;
	bool bReady = false;
	bool bIsInMemoryOnly = false;
};

// The one cache; null before InitializeConfigCache and after ShutdownConfigCache.
extern FConfigCache* GConfig;

// The SDK ini's name: the project name followed by ".ini", set by InitializeConfigCache. The
// getters without a file name read this file.
extern FString GSdkIniName;

// Start-up's part of the configuration: sets GSdkIniName, creates GConfig in memory only, adds the
// SDK ini, plain-parses DefaultIniText into it and combines "\n;", then marks the cache ready when
// the section "SDKConfig" is there. False when it is not (the caller then shuts the cache down).
bool InitializeConfigCache(const FString& DefaultIniText);

// The entries of the section "Core.Log" of the SDK ini, in order (nothing while GConfig is null):
// where the log categories read their boot settings. InitializeConfigCache installs it.
void ReadCoreLogSection(TArray<FStringPair>& OutLines);

// Shutdown's part: flushes GConfig (nothing, in memory only), releases the path-token table and
// deletes the cache, leaving GConfig null.
void ShutdownConfigCache();

