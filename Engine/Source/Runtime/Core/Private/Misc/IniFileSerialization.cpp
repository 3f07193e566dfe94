/*
 * Writes and reads an ini file and its parts, the same statements serving both directions, so the
 * field order is the stored format; a baseline, itself an ini file, follows a presence flag by
 * recursion.
 */
#include "Misc/ConfigSection.h"
#include "Misc/ConfigValue.h"
#include "Misc/IniFile.h"
#include "Serialization/Archive.h"
#include "Serialization/ArraySerialization.h"
#include "Serialization/MapSerialization.h"

FArchive& operator<<(FArchive& Ar, FConfigValue& Value)
{
	Ar << Value.SavedValue;
	if (Ar.IsLoading())
	{
		// Only SavedValue is stored; the other members are derived from it again.
		Value.ExpandedValue = FString();
		Value.bPathRefused = false;
		ExpandConfigValue(Value);
	}
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FConfigSection& Section)
{
	Ar << Section.Entries;
	Ar << Section.StructArrayKeyMembers;
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FConfigLayerRecord& Record)
{
	Ar << Record.Filename;
	Ar << Record.bRequired;
	Ar << Record.CacheKey;
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FIniFile& File)
{
	Ar << File.Sections;
	Ar << File.bDirty;
	Ar << File.bNoSave;
	Ar << File.Name;
	Ar << File.SourceLayerChain;
	Ar << File.HighestLayerKey;
	Ar << File.EngineConfigDir;
	bool bHasBaseline = File.SourceBaseline != nullptr;
	Ar << bHasBaseline;
	if (Ar.IsLoading())
	{
		// An archive already in error gets no baseline, whatever the flag says, so a failed read
		// recurses no further.
		File.SourceBaseline.reset(bHasBaseline && !Ar.IsError() ? new FIniFile() : nullptr);
	}
	if (File.SourceBaseline)
	{
		Ar << *File.SourceBaseline;
	}
	Ar << File.SourceProjectConfigDir;
	Ar << File.AuxiliaryText;
	Ar << File.PerObjectStructArrayKeyMembers;
	return Ar;
}
