// FIniFile: one ini file held in memory, a set of named sections (names ignore ASCII case), filled
// from text by the plain parse or the combining parse and written back as text. Files built from a
// hierarchy of layer files remember the layers (SourceLayerChain) and what the layers alone give
// (SourceBaseline), so that writing keeps only local changes.
//
// Text format (both parses): "[Name]" on a line of its own opens a section; "Key=Value" lines add
// to the current section; lines before the first header, lines starting with ";" and lines without
// "=" are ignored; a value that starts with a double quote is unquoted (IniText.h gives the line
// rules). The combining parse reads a command character before the key: "+" adds unless an equal
// value is there, "." adds, "-" removes one equal value, "!" removes every value, "@" names the
// member that identifies elements of a structure array, "*" does so for every later section whose
// name ends in this one; no command replaces the latest value; a "~" before the command is dropped.
// A file whose text starts with "#!" names a parent file, combined first.
//
// A file is a plain object owned by the config cache (or by its owner); constructing one
// broadcasts FConfigCache::OnFileCreated and destroying one FConfigCache::OnFileDestroyed. No lock:
// the thread that drives the library uses it.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/ConfigSection.h"
#include "Misc/InternedName.h"
#include "String/FString.h"

#include "Serialization/ArraySerialization.h"

#include <memory>

// One layer file of a file built from the hierarchy.
struct FConfigLayerRecord
{
	// The layer file's path with every placeholder expanded.
	FString Filename;
	// A missing required layer makes the whole load fail; no layer built here is required.
	bool bRequired = false;
	// A second key of the record; empty in every record built here.
	FString CacheKey;
};

class FIniFile
{
public:
	// The highest layer key the hierarchy can make: layer 10, variant 5, platform index 99.
	static constexpr int32 HighestLayerKeyLimit = 100599;

	FIniFile();
	FIniFile(const FIniFile& Other);
	FIniFile& operator=(const FIniFile& Other);
	~FIniFile();

	// Section names hash and compare ignoring ASCII case.
	THashMap<FString, FConfigSection> Sections;
	// Set by the combining parse after every key line; only a dirty file is written back.
	bool bDirty = false;
	// The file is never written back.
	bool bNoSave = false;
	// The file's short name (the base name of a hierarchy file).
	FInternedName Name;
	// The layer files this file was built from, by layer key (layer * 10000 + variant * 100 +
	// platform index).
	THashMap<int32, FConfigLayerRecord> SourceLayerChain;
	int32 HighestLayerKey = HighestLayerKeyLimit;
	// The directories given to the hierarchy loader.
	FString EngineConfigDir;
	FString SourceProjectConfigDir;
	// What the layers alone give, without local changes; null for a file not built from layers.
	std::unique_ptr<FIniFile> SourceBaseline;
	// Kept and copied with the file; nothing here sets it.
	FString AuxiliaryText;
	// "*" lines: per section name (ignoring case), key to identifying member, applied to every later
	// section whose name ends with that section name.
	THashMap<FString, THashMap<FInternedName, FString>> PerObjectStructArrayKeyMembers;

	// The section of that name (ignoring case), or null. Valid until Sections is next changed.
	FConfigSection* FindSection(const FString& SectionName);
	const FConfigSection* FindSection(const FString& SectionName) const;
	// The same, by the caller's text without building a string from it.
	FConfigSection* FindSectionByText(FStringView SectionName);
	const FConfigSection* FindSectionByText(FStringView SectionName) const;
	// The section of that name, added empty when absent. Valid until Sections is next changed.
	FConfigSection& FindOrAddSection(const FString& SectionName);

	// The plain parse: every key line is added to its section unchanged, prefix characters included.
	void ProcessInputText(const FString& Text);
	// The combining parse (commands above).
	void CombineText(const FString& Text);
	// Reads FileName (override delegates first, then disk) and combines it, after its parent files.
	// A parent that is already being combined, or a chain of more than 32 parents, is not read.
	// False when the file cannot be read; nothing is added then.
	bool CombineFileWithParents(const FString& FileName);
	// Empties the sections and plain-parses FileName's text (override delegates first, then disk).
	// Nothing happens while GConfig has file operations off. False when nothing could be read.
	bool LoadFromDisk(const FString& FileName);

	// Writes the file back to FileName when it is dirty and may be saved (and the command line has
	// neither "nowrite" nor "Multiprocess" without "MultiprocessSaveConfig"): sections in
	// SectionOrder first, then the others by name ignoring case; key lines in section order. In a
	// saved configuration directory, keys equal to SourceBaseline's are left out. The text goes to
	// the save override delegates or to disk; bDirty is cleared when one of them took it.
	// True when the text was saved or taken.
	bool Write(const FString& FileName, const TArray<FString>& SectionOrder = TArray<FString>());

	// The latest value of Key in Section (its expanded text when it has one), without notifying
	// anyone. False with OutValue untouched when the section or key is missing.
	bool GetString(const TCHAR* Section, const TCHAR* Key, FString& OutValue) const;

	// Builds the file from the layer files of BaseName (layers, variants and placeholders as in
	// MakeIniLayerRecords) and then its saved file (MakeDestinationIniName), regenerating a saved
	// file whose "CurrentIniVersion" is older than the layers'. Platform may be null. False when a
	// required layer is missing.
	bool LoadLayerChain(const FString& BaseName, const FString& InEngineConfigDir, const FString& InProjectConfigDir,
		const TCHAR* Platform, const FString& GeneratedConfigDir);

private:
	int32 FindOrAddSectionSlot(FStringView SectionName);
	void CompactSections();
	bool CombineFileWithParentsChain(const FString& FileName, TArray<FString>& Chain);
	// Combines the layer records into Target in ascending key order; the record with key 0 is
	// loaded by the plain parse.
	static bool LoadLayersInto(FIniFile& Target, const TArray<int32>& SortedKeys, const THashMap<int32, FConfigLayerRecord>& Records);
};

// The whole file through an archive: sections, bDirty and bNoSave, Name, the layer records (key,
// file name, required flag, cache key), HighestLayerKey, EngineConfigDir, whether a SourceBaseline
// follows and that file, SourceProjectConfigDir, AuxiliaryText and PerObjectStructArrayKeyMembers.
// Flags travel as 32-bit booleans (a loaded value above 1 fails the archive). A loaded file has its
// values expanded again; a failed load leaves what was read so far. The memory report counts files
// this way.
FArchive& operator<<(FArchive& Ar, FIniFile& File);
FArchive& operator<<(FArchive& Ar, FConfigLayerRecord& Record);

// Two strings and a flag at least.
template <>
struct TArchiveMinWireSize<FConfigLayerRecord>
{
	static constexpr int64 Value = 12;
};

// The layer records of the hierarchy for BaseName, keyed layer * 10000 + variant * 100 + platform
// index. Platform null means this platform ("Linux").
THashMap<int32, FConfigLayerRecord> MakeIniLayerRecords(
	const FString& BaseName, const FString& EngineConfigDir, const FString& ProjectConfigDir, const TCHAR* Platform);

// Where the saved copy of BaseName lives: the command-line value of "<BaseName>INI=" when there is
// one; BaseName itself when it already holds GeneratedConfigDir (ignoring case); otherwise
// GeneratedConfigDir + platform + "/" + BaseName + ".ini". "\" becomes "/".
FString MakeDestinationIniName(const FString& BaseName, const TCHAR* Platform, const FString& GeneratedConfigDir);
