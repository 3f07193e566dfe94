/*
 * Files log channels by name and sets their levels from boot settings and console commands.
 * Channels made before boot wait in PendingChannels until ApplyBootSettings files them, reads the
 * config lines into BootSettings and applies the result to each channel. Console text enters
 * through Exec, which answers listing and help itself and passes other commands to ProcessCommand,
 * where they are split at commas and run one by one. ToggleMemory holds the last nonzero level
 * recorded for a name, so that a bare channel name can switch between 0 and that level.
 */
#include "Logging/LogChannelRegistry.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/FatalError.h"
#include "Logging/LogChannel.h"
#include "Logging/LogMessage.h"
#include "Logging/OutputDevice.h"
#include "String/CharClasses.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <new>

namespace
{
// The boot setting for every category without its own: "global" in "Core.Log".
FInternedName BootGlobalName()
{
	return FInternedName::FromAnsi("BootGlobal");
}

FInternedName ResetName()
{
	return FInternedName::FromAnsi("Reset");
}

bool IsGlobalName(FInternedName Name)
{
	return Name == FInternedName(EBuiltInName::Global);
}

uint8 LevelOf(uint8 Setting)
{
	return Setting & VerbosityLevelMask;
}

// Keeps the break flag, so a level word does not undo a "break" given before it.
uint8 WithLevel(uint8 Setting, uint8 Level)
{
	return static_cast<uint8>((Setting & ~VerbosityLevelMask) | Level);
}

bool IsBlank(TCHAR Unit)
{
	return Unit == u' ' || Unit == u'\t';
}

bool IsWordUnit(TCHAR Unit)
{
	return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9');
}

// Matches Word (any case) at Cursor when no letter or digit follows it; moves Cursor past it.
bool MatchWord(const TCHAR*& Cursor, const TCHAR* Word)
{
	const int32 Length = WideStringLength(Word);
	// Equal text means Cursor has at least Length units, so reading the one after them reaches the
	// terminator at worst. "LOGS" does not match "LOG", but "LOG." does.
	if (FGenericWidePlatformString::CompareIgnoreCaseN(Cursor, Word, static_cast<SIZE_T>(Length)) != 0 ||
		IsWordUnit(Cursor[Length]))
	{
		return false;
	}
	Cursor += Length;
	return true;
}

const TCHAR* SkipBlanks(const TCHAR* Cursor)
{
	while (IsBlank(*Cursor))
	{
		++Cursor;
	}
	return Cursor;
}

// The listing's filter: a token in double quotes runs to the closing quote, any other to the next
// blank; at most 1023 units.
FString ReadToken(const TCHAR* Cursor)
{
	Cursor = SkipBlanks(Cursor);
	constexpr int32 MaxUnits = 1023;
	FString Token;
	if (*Cursor == u'"')
	{
		++Cursor;
		const TCHAR* Start = Cursor;
		// A missing closing quote is accepted: the token then ends at the end of the text or at
		// the limit.
		while (*Cursor && *Cursor != u'"' && Cursor - Start < MaxUnits)
		{
			++Cursor;
		}
		Token.AppendChars(Start, static_cast<int32>(Cursor - Start));
		return Token;
	}
	const TCHAR* Start = Cursor;
	while (*Cursor && !IsBlank(*Cursor) && Cursor - Start < MaxUnits)
	{
		++Cursor;
	}
	Token.AppendChars(Start, static_cast<int32>(Cursor - Start));
	return Token;
}

constexpr const TCHAR* HelpLines[] = {
	u"------- Log conventions",
	u"[cat]   = a category for the command to operate on, or 'global' for all categories.",
	u"[level] = verbosity level, one of: none, error, warning, display, log, verbose, all, default",
	u"At boot time, compiled in default is overridden by ini files setting, which is overridden by command line",
	u"------- Log console command usage",
	u"Log list            - list all log categories",
	u"Log list [string]   - list all log categories containing a substring",
	u"Log reset           - reset all log categories to their boot-time default",
	u"Log [cat]           - toggle the display of the category [cat]",
	u"Log [cat] off       - disable display of the category [cat]",
	u"Log [cat] on        - resume display of the category [cat]",
	u"Log [cat] only      - enables [cat] and disables all other categories",
	u"Log [cat] [level]   - set the verbosity level of the category [cat]",
	u"Log [cat] break     - toggle the debug break on display of the category [cat]",
	u"------- Log command line",
	u"-LogCmds=\"[arguments],[arguments]...\"           - applies a list of console commands at boot time",
	u"-LogCmds=\"foo verbose, bar off\"         - turns on the foo category and turns off the bar category",
	u"------- Environment variables",
	u"Any command line option can be set via the environment variable QD-CmdLineArgs",
	u"set QD-CmdLineArgs=\"-LogCmds=foo verbose breakon, bar off\"",
	u"------- Config file",
	u"[Core.Log]",
	u"global=[default verbosity for things not listed later]",
	u"[cat]=[level]",
	u"foo=verbose break",
};

struct FLevelWord
{
	const TCHAR* Word;
	uint8 Level;
};

// Words not found here are tried as "default", "on" or "break", and are otherwise ignored.
constexpr FLevelWord LevelWords[] = {
	{u"None", 1},
	{u"Fatal", 1},
	{u"Off", 1},
	{u"Error", 2},
	{u"Warning", 3},
	{u"Display", 4},
	{u"Log", 5},
	{u"Verbose", 6},
	{u"VeryVerbose", 7},
	{u"All", 7},
};
} // namespace

FLogChannelRegistry& FLogChannelRegistry::Get()
{
	// Never destroyed, because channels destroyed at exit still call RemoveChannel.
	alignas(FLogChannelRegistry) static unsigned char Storage[sizeof(FLogChannelRegistry)];
	static FLogChannelRegistry* const Registry = new (Storage) FLogChannelRegistry();
	return *Registry;
}

FLogChannelRegistry::FLogChannelRegistry() = default;

FLogChannelRegistry::~FLogChannelRegistry()
{
	// The channel's destructor calls RemoveChannel on this registry, so it must run here, while
	// the maps and arrays still exist.
	delete GlobalChannel;
}

void FLogChannelRegistry::AddChannel(FLogChannel* Channel)
{
	if (bBooted)
	{
		Associate(Channel);
	}
	else
	{
		// Queued without asking for its name, since the name pool may not be ready during static
		// start-up.
		PendingChannels.Add(Channel);
	}
}

void FLogChannelRegistry::RemoveChannel(FLogChannel* Channel)
{
	// A channel still waiting is not in Channels yet, so it can leave without its name being
	// looked up.
	for (int32 Index = PendingChannels.Num() - 1; Index >= 0; --Index)
	{
		if (PendingChannels[Index] == Channel)
		{
			PendingChannels.RemoveAt(Index);
			return;
		}
	}
	const FInternedName Name = Channel->GetName();
	TArray<FLogChannel*>* Namesakes = Channels.Find(Name);
	if (Namesakes && Namesakes->RemoveSingle(Channel) && Namesakes->IsEmpty())
	{
		// Dropping the empty entry keeps the name out of later commands, and a new channel of that
		// name counts as the first again and takes the boot setting.
		Channels.Remove(Name);
	}
}

// Files a channel under its name. The first of a name takes the boot setting; a later one copies
// level, break flag and default from those already there, so that namesakes act as one.
void FLogChannelRegistry::Associate(FLogChannel* Channel)
{
	const FInternedName Name = Channel->GetName();
	TArray<FLogChannel*>& Namesakes = *Channels.GetOrInsert(Name);
	const bool bHadNamesake = !Namesakes.IsEmpty();
	bool bAlreadyListed = false;
	for (FLogChannel* Existing : Namesakes)
	{
		if (Existing == Channel)
		{
			bAlreadyListed = true;
			LogMessage("Unknown", 444, LogHAL.GetName(), EVerbosity::Fatal,
				u"Log suppression category %s was somehow declared twice with the same data.", *Name.ToString());
			ReportFatalLowLevel();
		}
		if (Existing->CompileTimeVerbosity != Channel->CompileTimeVerbosity)
		{
			LogMessage("Unknown", 449, LogHAL.GetName(), EVerbosity::Fatal,
				u"Log suppression category %s is defined multiple times with different compile time verbosity.",
				*Name.ToString());
			ReportFatalLowLevel();
		}
		Channel->Verbosity.store(Existing->Verbosity.load(std::memory_order_relaxed), std::memory_order_relaxed);
		Channel->bBreakOnLog = Existing->bBreakOnLog;
		Channel->DefaultVerbosity = Existing->DefaultVerbosity;
	}
	// Listing one category twice would leave a second entry behind when it is destroyed.
	if (!bAlreadyListed)
	{
		Namesakes.Add(Channel);
	}
	if (!bHadNamesake)
	{
		ApplyBootSettingTo(*Channel);
	}
}

// Falls back from the name's own setting to the boot-wide one. With only "global=error" stored,
// any other name gets 2. bOutFound is needed because a stored setting may itself be 0.
uint8 FLogChannelRegistry::BootSettingFor(FInternedName Name, bool& bOutFound) const
{
	const uint8* Setting = BootSettings.Find(Name);
	if (!Setting)
	{
		Setting = BootSettings.Find(BootGlobalName());
	}
	bOutFound = Setting != nullptr;
	return Setting ? *Setting : 0;
}

void FLogChannelRegistry::ApplyBootSettingTo(FLogChannel& Channel)
{
	const FInternedName Name = Channel.GetName();
	bool bFound = false;
	const uint8 Setting = BootSettingFor(Name, bFound);
	if (bFound)
	{
		// The boot setting replaces the compiled-in default, so a later "default" command returns
		// to it.
		Channel.DefaultVerbosity = Setting;
		Channel.RestoreDefault();
	}
	RememberLevel(Name, Channel.GetVerbosity());
}

void FLogChannelRegistry::RememberLevel(FInternedName Name, uint8 Level)
{
	// Level 0 is not recorded, so switching a channel off with its bare name leaves the level to
	// come back to.
	if (LevelOf(Level) != 0)
	{
		ToggleMemory.Put(Name, LevelOf(Level));
	}
}

void FLogChannelRegistry::ApplyBootSettings()
{
	// The channels are filed before the config lines are read, which is why the loop at the end
	// applies the settings to them again.
	for (FLogChannel* Channel : PendingChannels)
	{
		Associate(Channel);
	}
	PendingChannels.Clear();

	if (SectionReader)
	{
		TArray<FStringPair> Lines;
		SectionReader(Lines);
		for (const FStringPair& Line : Lines)
		{
			// Key and value join into one command: "foo" and "verbose break" become "foo verbose
			// break". With the boot flag set, this only fills BootSettings and touches no channel.
			ProcessCommand(*(Line.First + u" " + Line.Second), true);
		}
	}

	for (auto& Pair : Channels)
	{
		for (FLogChannel* Channel : Pair.Value)
		{
			ApplyBootSettingTo(*Channel);
		}
	}
	bBooted = true;
}

void FLogChannelRegistry::MakeGlobalChannel()
{
	if (!GlobalChannel)
	{
		// Registered like any other category, so it takes the "global" boot setting when there is one.
		GlobalChannel = new FLogChannel("Global", EVerbosity::VeryVerbose, this);
		// Before boot the constructor has only queued the channel, but the command being run needs
		// to find it in Channels at once, so it is moved there by hand.
		if (!bBooted)
		{
			PendingChannels.RemoveSingle(GlobalChannel);
			Associate(GlobalChannel);
		}
	}
}

// Runs a comma-separated list, dropping a leading "Log " from a piece: "Log foo verbose,bar off"
// runs "foo verbose" and then "bar off".
void FLogChannelRegistry::ProcessCommand(const TCHAR* Text, bool bFromBoot)
{
	FString Commands(Text);
	Commands.StripQuotesInPlace();
	Commands.TrimLeadingInPlace();
	TArray<FString> Pieces;
	Commands.SplitToArray(Pieces, u",");
	for (FString& Piece : Pieces)
	{
		if (Piece.StartsWith(u"Log "))
		{
			Piece = FString(*Piece + 4);
		}
		ProcessOneCommand(Piece, bFromBoot);
	}
}

// The first word names the target; the others change one working value from left to right,
// starting from the current setting. For a channel at level 5 without the break flag, "foo error
// break" gives level 2 and then sets the flag. A boot command stores the result in BootSettings, a
// console command sets it on the channels.
void FLogChannelRegistry::ProcessOneCommand(const FString& Command, bool bFromBoot)
{
	TArray<FString> Words;
	if (Command.SplitOnWhitespace(Words) == 0)
	{
		return;
	}
	FInternedName Target = FInternedName::FromWide(*Words[0]);
	const bool bTargetIsGlobal = IsGlobalName(Target);
	if (bFromBoot && bTargetIsGlobal)
	{
		// The boot-wide setting has a key of its own, so it serves as the fallback in
		// BootSettingFor and stays apart from the Global channel.
		Target = BootGlobalName();
	}
	const bool bReset = !bFromBoot && Target == ResetName();
	if (!bFromBoot && bTargetIsGlobal)
	{
		// Made before the categories are collected, so that the first command naming "global"
		// already sets it and spreads its level.
		MakeGlobalChannel();
	}

	TArray<FLogChannel*> Found;
	uint8 Value = 0;
	if (bFromBoot)
	{
		bool bFound = false;
		// An unset name starts from the boot-wide value, so "foo break" after "global error"
		// stores level 2 with the break flag.
		Value = BootSettingFor(Target, bFound);
	}
	else if (const TArray<FLogChannel*>* Namesakes = Channels.Find(Target))
	{
		// A copy, so the loop that sets the levels does not depend on the map while listeners are
		// being called.
		Found = *Namesakes;
		if (!Found.IsEmpty())
		{
			const FLogChannel& Last = *Found.Last();
			Value = static_cast<uint8>(Last.GetVerbosity() | (Last.bBreakOnLog ? VerbosityBreakFlag : 0));
		}
	}

	const uint8* Remembered = ToggleMemory.Find(Target);
	// Read before the words are handled, so "on" means the level recorded by earlier commands; 7
	// stands in when there is none.
	const uint8 OnLevel = Remembered && *Remembered != 0 ? *Remembered : 7;
	uint8 Result = Value;
	if (Words.Num() == 1)
	{
		if (bReset)
		{
			for (auto& Pair : Channels)
			{
				for (FLogChannel* Channel : Pair.Value)
				{
					Channel->RestoreDefault();
					RememberLevel(Pair.Key, Channel->GetVerbosity());
				}
			}
			return;
		}
		if (!bFromBoot)
		{
			// A bare name toggles: a channel at level 5 goes to 0, and the next time back to the
			// recorded 5. The break flag is kept both ways.
			Result = LevelOf(Value) != 0 ? WithLevel(Value, 0) : WithLevel(Value & VerbosityBreakFlag, OnLevel);
		}
	}
	else
	{
		for (int32 Index = 1; Index < Words.Num(); ++Index)
		{
			const FString& Word = Words[Index];
			bool bLevelWord = false;
			for (const FLevelWord& Level : LevelWords)
			{
				if (Word == Level.Word)
				{
					Result = WithLevel(Result, Level.Level);
					bLevelWord = true;
					break;
				}
			}
			if (bLevelWord)
			{
				continue;
			}
			if (Word == u"Default")
			{
				if (!bFromBoot && !Found.IsEmpty())
				{
					// Takes the whole default, break flag included, and so discards what earlier
					// words in the command did.
					Result = Found[0]->DefaultVerbosity;
				}
			}
			else if (Word == u"On")
			{
				Result = WithLevel(Result, OnLevel);
			}
			else if (Word == u"Break")
			{
				// Flips the flag instead of setting it, so "break" on a channel that already
				// breaks turns that off.
				Result ^= VerbosityBreakFlag;
			}
		}
	}

	// The bare form has returned above; "reset" followed by more words changes nothing.
	if (bReset)
	{
		return;
	}
	if (bFromBoot)
	{
		if (Target == BootGlobalName())
		{
			// A boot-wide setting wipes those stored before it, so order matters: "global
			// error,foo verbose" keeps both, while "foo verbose,global error" keeps only the first
			// level for no one and leaves error for all.
			BootSettings.Clear();
		}
		BootSettings.Put(Target, Result);
	}
	else
	{
		for (FLogChannel* Channel : Found)
		{
			Channel->SetVerbosity(Result);
		}
		if (bTargetIsGlobal)
		{
			ApplyGlobalLevel();
		}
	}
	// Records the level asked for, even where the compile-time limit gave the channels a lower
	// one.
	RememberLevel(Target, Result);
}

// Spreads a change of the global level. Raising it lifts lower channels up to it, within their
// compile-time limit; lowering it caps higher ones. Going from 7 to 3 turns 5 into 3 and leaves 2;
// going from 3 to 6 then lifts both to 6, or to 5 where that is the limit. An unchanged level
// moves nothing. GlobalChannel must exist, which ProcessOneCommand ensures.
void FLogChannelRegistry::ApplyGlobalLevel()
{
	const uint8 Current = GlobalChannel->GetVerbosity();
	const uint8 Previous = PreviousGlobalVerbosity;
	const uint8 Break = GlobalChannel->bBreakOnLog;
	const bool bBreakChanged = Break != PreviousGlobalBreak;
	PreviousGlobalVerbosity = Current;
	PreviousGlobalBreak = Break;
	for (auto& Pair : Channels)
	{
		for (FLogChannel* Channel : Pair.Value)
		{
			const uint8 Level = Channel->GetVerbosity();
			const uint8 Ceiling = Channel->CompileTimeVerbosity;
			uint8 NewLevel = Level;
			if (Current > Previous)
			{
				NewLevel = std::min(std::max(Level, Current), Ceiling);
			}
			else if (Current < Previous)
			{
				NewLevel = std::min(Level, Current);
			}
			RememberLevel(Pair.Key, NewLevel);
			Channel->Verbosity.store(NewLevel, std::memory_order_relaxed);
			// Copied only when the global flag itself changed, so a plain level command leaves
			// each channel's own flag alone.
			if (bBreakChanged)
			{
				Channel->bBreakOnLog = Break;
			}
		}
	}
}

void FLogChannelRegistry::WriteListLine(FOutputDevice& Out, FInternedName Name, uint8 Level, bool bBreak)
{
	Out.LogFormatted(u"%-40s  %-12s  %s", *Name.ToString(), GetVerbosityName(static_cast<EVerbosity>(Level)),
		bBreak ? u" - DebugBreak" : u"");
}

void FLogChannelRegistry::WriteList(const TCHAR* Filter, FOutputDevice& Out) const
{
	struct FEntry
	{
		FString Name;
		FInternedName Key;
		uint8 Level;
		bool bBreak;
	};
	TArray<FEntry> Entries;
	for (const auto& Pair : Channels)
	{
		const FString Name = Pair.Key.ToString();
		// An empty filter lets every name through; otherwise the name must contain it, in any
		// case.
		if (Filter[0] != 0 && !FGenericWidePlatformString::FindIgnoreCase(*Name, Filter))
		{
			continue;
		}
		for (const FLogChannel* Channel : Pair.Value)
		{
			Entries.Add(FEntry{Name, Pair.Key, Channel->GetVerbosity(), Channel->bBreakOnLog != 0});
		}
	}
	// The list is ordered by name whatever order the map gives, and the stable sort keeps
	// namesakes in the order they were filed.
	std::stable_sort(Entries.begin(), Entries.end(), [](const FEntry& A, const FEntry& B) {
		return FGenericWidePlatformString::CompareIgnoreCase(*A.Name, *B.Name) < 0;
	});
	for (const FEntry& Entry : Entries)
	{
		WriteListLine(Out, Entry.Key, Entry.Level, Entry.bBreak);
	}
}

// Returns false when the text is not a log command, null included, and true once it has been
// handled, even if no channel matched.
bool FLogChannelRegistry::Exec(const TCHAR* Command, FOutputDevice& Out)
{
	const TCHAR* Cursor = SkipBlanks(Command ? Command : u"");
	if (!MatchWord(Cursor, u"LOG"))
	{
		return false;
	}
	const TCHAR* AfterLog = Cursor;
	Cursor = SkipBlanks(Cursor);
	if (MatchWord(Cursor, u"LIST"))
	{
		WriteList(*ReadToken(Cursor), Out);
		return true;
	}
	// Text such as "Log.foo" is a different command and is left to the caller.
	if (*AfterLog == u'.')
	{
		return false;
	}
	FString Rest(AfterLog);
	Rest.TrimBothEndsInPlace();
	if (Rest.IsEmpty())
	{
		for (const TCHAR* Line : HelpLines)
		{
			Out.Log(Line);
		}
		return true;
	}

	TArray<FString> Words;
	Rest.SplitOnWhitespace(Words);
	if (Words.Num() >= 2 && Words[1] == u"only")
	{
		const FInternedName Only = FInternedName::FromWide(*Words[0]);
		// The names are gathered first, so that no command runs while the map is being walked.
		TArray<FInternedName> Names;
		for (const auto& Pair : Channels)
		{
			Names.Add(Pair.Key);
		}
		for (FInternedName Name : Names)
		{
			const FString NameText = Name.ToString();
			if (Name == Only)
			{
				ProcessCommand(*(NameText + u" Verbose"), false);
				const TArray<FLogChannel*>* Namesakes = Channels.Find(Name);
				// Read back instead of assumed, because the compile-time limit may hold the
				// channel below Verbose.
				const uint8 Level = Namesakes && !Namesakes->IsEmpty() ? (*Namesakes)[0]->GetVerbosity() : 0;
				Out.LogFormatted(u"%s is now %s", *Words[0], GetVerbosityName(static_cast<EVerbosity>(Level)));
			}
			else
			{
				ProcessCommand(*(NameText + u" off"), false);
			}
		}
		Out.Log(u"Disabling other logs finished");
		return true;
	}

	struct FBefore
	{
		FLogChannel* Channel;
		FInternedName Name;
		uint8 Level;
	};
	// The levels before the command are kept so that only channels whose level changed are
	// printed. A change to the break flag alone prints nothing, and neither does a Global channel
	// the command has just made.
	TArray<FBefore> Before;
	for (const auto& Pair : Channels)
	{
		for (FLogChannel* Channel : Pair.Value)
		{
			Before.Add(FBefore{Channel, Pair.Key, Channel->GetVerbosity()});
		}
	}
	ProcessCommand(*Rest, false);
	for (const FBefore& Entry : Before)
	{
		if (Entry.Channel->GetVerbosity() != Entry.Level)
		{
			WriteListLine(Out, Entry.Name, Entry.Channel->GetVerbosity(), Entry.Channel->bBreakOnLog != 0);
		}
	}
	return true;
}
