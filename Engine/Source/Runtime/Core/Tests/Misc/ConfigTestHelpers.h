// Helpers shared by the configuration tests: readable text for assertions, a whole file written
// out in a canonical form for comparisons, and a scope that sets up the process-wide pieces the
// configuration reads (command line, directories, GConfig, a scratch disk under the file manager)
// and takes them down again.
#pragma once

#include "HAL/SandboxFixture.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigPaths.h"
#include "Misc/IniFile.h"
#include "String/FString.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ConfigTest
{
// ASCII and line feeds as they are, every other unit as \uXXXX, so failures print readably.
inline std::string Narrow(const TCHAR* Text, int32 Length)
{
	static const char Digits[] = "0123456789abcdef";
	std::string Result;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		const TCHAR Unit = Text[Index];
		if ((Unit >= 32 && Unit < 127) || Unit == u'\n')
		{
			Result += static_cast<char>(Unit);
			continue;
		}
		Result += "\\u";
		for (int Shift = 12; Shift >= 0; Shift -= 4)
		{
			Result += Digits[(Unit >> Shift) & 0xF];
		}
	}
	return Result;
}

inline std::string Narrow(const FString& Text)
{
	return Narrow(*Text, Text.Len());
}

// Every non-empty section (names sorted ignoring case) with its entries in order:
// "[Name]\nkey=value\n...". Values are the saved texts, escaped by Narrow.
inline std::string Describe(const FIniFile& File)
{
	std::vector<std::pair<std::string, std::string>> Sections;
	for (const auto& Pair : File.Sections)
	{
		if (Pair.Value.IsEmpty())
		{
			continue;
		}
		std::string Text;
		for (const auto& Entry : Pair.Value.GetEntries())
		{
			Text += Narrow(Entry.Key.ToString()) + "=" + Narrow(Entry.Value.SavedValue) + "\n";
		}
		std::string Lower = Narrow(Pair.Key);
		std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](char C) { return static_cast<char>(std::tolower(C)); });
		Sections.emplace_back(Lower, "[" + Narrow(Pair.Key) + "]\n" + Text);
	}
	std::sort(Sections.begin(), Sections.end());
	std::string Result;
	for (const auto& Section : Sections)
	{
		Result += Section.second;
	}
	return Result;
}

// The values of Key in Section, in order, joined with "|".
inline std::string Values(const FIniFile& File, const TCHAR* Section, const TCHAR* Key)
{
	const FConfigSection* Found = File.FindSection(FString(Section));
	if (!Found)
	{
		return "<no section>";
	}
	TArray<int32> Slots;
	Found->FindSlots(FInternedName::FromWide(Key), Slots);
	std::string Result;
	for (int32 Index = 0; Index < Slots.Num(); ++Index)
	{
		Result += (Index ? "|" : "") + Narrow(Found->GetValueAt(Slots[Index]).SavedValue);
	}
	return Result;
}

// The command line, the default directories, a scratch disk and (optionally) a fresh GConfig, for
// one test.
class FScopedConfig
{
public:
	// What the configuration reaches through the file manager; files land beneath Disk.Root.
	FScratchFileLayer Disk;

	explicit FScopedConfig(const TCHAR* CommandLine = u"")
	{
		FProcessCommandLine::Set(CommandLine);
		SetConfigDirectories(DefaultDirectories());
	}
	~FScopedConfig()
	{
		ShutdownConfigCache();
		GSdkIniName = FString();
		SetConfigDirectories(DefaultDirectories());
	}
	FScopedConfig(const FScopedConfig&) = delete;
	FScopedConfig& operator=(const FScopedConfig&) = delete;

	static FConfigDirectories DefaultDirectories()
	{
		FConfigDirectories Directories;
		Directories.ProjectName = u"DEVERE";
		Directories.EngineDir = u"../../../Engine/";
		Directories.ProjectDir = u"../../../Engine/Programs/DEVERE/";
		Directories.EngineUserDir = u"../../../Engine/";
		Directories.EngineVersionAgnosticUserDir = u"../../../Engine/";
		Directories.RootDir = u"../../../";
		return Directories;
	}
};
} // namespace ConfigTest
