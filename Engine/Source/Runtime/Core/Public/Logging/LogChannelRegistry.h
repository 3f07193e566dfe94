// The registry of every log category: applies the boot settings of the configuration section
// "Core.Log", remembers the last level of each category for toggling, and handles the console
// command "LOG" (list, toggle, set levels, "only", "reset"). One process-wide instance, made on
// first use and never destroyed, so categories destroyed last at exit still find it.
// No lock: it belongs to the thread that initialises and ticks the library.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "String/FString.h"

class FLogChannel;
class FOutputDevice;

// Reads the key/value lines of the section "Core.Log" of the main configuration file, in section
// order (each value in its expanded form when it has one).
using FLogSectionReader = void (*)(TArray<FStringPair>& OutLines);

class FLogChannelRegistry
{
public:
	static FLogChannelRegistry& Get();

	// A registry of its own; the process uses Get.
	FLogChannelRegistry();
	virtual ~FLogChannelRegistry();

	FLogChannelRegistry(const FLogChannelRegistry&) = delete;
	FLogChannelRegistry& operator=(const FLogChannelRegistry&) = delete;

	// Before the boot settings are applied, categories wait in a pending list; afterwards they are
	// associated at once and take the boot settings.
	virtual void AddChannel(FLogChannel* Channel);
	virtual void RemoveChannel(FLogChannel* Channel);
	// Associates the pending categories, reads "Core.Log" through the section reader and gives
	// every category its boot setting. May run again after the configuration changed.
	virtual void ApplyBootSettings();
	// Handles a "LOG" console command, writing its replies to Out one line per call; false when the
	// command is not one for this registry.
	virtual bool Exec(const TCHAR* Command, FOutputDevice& Out);

	// Applies commands of the form "category level-words", several separated by ",". At boot they
	// set the boot settings; otherwise they change the categories themselves.
	void ProcessCommand(const TCHAR* Text, bool bFromBoot);

	// Where ApplyBootSettings reads "Core.Log" from; none reads nothing.
	void SetSectionReader(FLogSectionReader Reader) { SectionReader = Reader; }

	// The boot setting stored for a name (level and break flag), if any.
	const uint8* FindBootSetting(FInternedName Name) const { return BootSettings.Find(Name); }
	// The level a category returns to when switched back on, if any is remembered.
	const uint8* FindToggleMemory(FInternedName Name) const { return ToggleMemory.Find(Name); }
	// The pseudo-category "Global", made by the first command that names it; null before.
	FLogChannel* GetGlobalChannel() const { return GlobalChannel; }

private:
	void Associate(FLogChannel* Channel);
	void ApplyBootSettingTo(FLogChannel& Channel);
	uint8 BootSettingFor(FInternedName Name, bool& bOutFound) const;
	void RememberLevel(FInternedName Name, uint8 Level);
	void MakeGlobalChannel();
	void ApplyGlobalLevel();
	void ProcessOneCommand(const FString& Command, bool bFromBoot);
	void WriteList(const TCHAR* Filter, FOutputDevice& Out) const;
	static void WriteListLine(FOutputDevice& Out, FInternedName Name, uint8 Level, bool bBreak);

	TArray<FLogChannel*> PendingChannels;
	bool bBooted = false;
	// Several categories may share one name.
	THashMap<FInternedName, TArray<FLogChannel*>> Channels;
	THashMap<FInternedName, uint8> BootSettings;
	THashMap<FInternedName, uint8> ToggleMemory;
	FLogSectionReader SectionReader = nullptr;
	FLogChannel* GlobalChannel = nullptr;
	uint8 PreviousGlobalVerbosity = 7;
	uint8 PreviousGlobalBreak = 0;
};
