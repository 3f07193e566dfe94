#include "Misc/CommandLine.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/CoreLogLines.h"
#include "String/CaselessUnits.h"
#include "String/CharClasses.h"
#include "String/FString.h"

#include <atomic>

namespace
{
	struct FCommandLineState
	{
		TCHAR Current[FProcessCommandLine::MaxUnits] = {};
		TCHAR CurrentForLogging[FProcessCommandLine::MaxUnits] = {};
		TCHAR Initial[FProcessCommandLine::MaxUnits] = {};
		TCHAR InitialForLogging[FProcessCommandLine::MaxUnits] = {};
		// Published with release ordering after the texts are written, so a reader on another
		// thread that sees it set also sees the texts.
		std::atomic<bool> bIsInitialized{false};
	};

	// Constant-initialised: usable from any static initialiser, never destroyed before one.
	constinit FCommandLineState GCommandLine;

	void CopyCut(TCHAR* Target, const TCHAR* Source)
	{
		int32 Index = 0;
		if (Source != nullptr)
		{
			for (; Index < FProcessCommandLine::MaxUnits - 1 && Source[Index] != 0; ++Index)
			{
				Target[Index] = Source[Index];
			}
		}
		Target[Index] = 0;
	}

	bool StartsWithIgnoreCase(const TCHAR* Text, const TCHAR* Word)
	{
		for (; *Word != 0; ++Text, ++Word)
		{
			// The text's terminator differs from every unit of the word, so this never reads past it.
			if (CompareUnits(*Text, *Word, ESearchCase::IgnoreCase) != 0)
			{
				return false;
			}
		}
		return true;
	}

	int32 TextLength(const TCHAR* Text)
	{
		int32 Length = 0;
		while (Text[Length] != 0)
		{
			++Length;
		}
		return Length;
	}

	// The first position of Word in Text, as FindWordIgnoreCase finds positions, that Accept also
	// takes. One pass keeps the quoted state and the unit before each position right, which a
	// search restarted in the middle of the text would lose.
	template <typename TAccept>
	const TCHAR* FindWordWhere(const TCHAR* Text, const TCHAR* Word, bool bSkipQuoted, TAccept&& Accept)
	{
		if (Text == nullptr || Word == nullptr || Word[0] == 0)
		{
			return nullptr;
		}
		bool bInQuotes = false;
		for (const TCHAR* Position = Text; *Position != 0; ++Position)
		{
			if (!bInQuotes && (Position == Text || !IsAsciiAlnum(Position[-1])) && StartsWithIgnoreCase(Position, Word)
				&& Accept(Position))
			{
				return Position;
			}
			if (bSkipQuoted && *Position == u'"')
			{
				bInQuotes = !bInQuotes;
			}
		}
		return nullptr;
	}

	// The line after the initialisation check; null when it is empty, so there is nothing to read.
	const TCHAR* NonEmptyLine()
	{
		const TCHAR* Line = FProcessCommandLine::Get();
		return Line[0] != 0 ? Line : nullptr;
	}

	// The value after Key as a run of the line; false when the key is absent.
	bool FindValue(const TCHAR* Key, bool bStopAtSeparator, const TCHAR*& OutStart, int32& OutLength)
	{
		const TCHAR* Line = NonEmptyLine();
		if (Line == nullptr)
		{
			return false;
		}
		const TCHAR* Found = FindWordIgnoreCase(Line, Key, true);
		if (Found == nullptr)
		{
			return false;
		}
		const TCHAR* Start = Found + TextLength(Key);
		const TCHAR* End = Start;
		if (*Start == u'"')
		{
			// An unclosed quote runs to the end of the line.
			++Start;
			End = Start;
			while (*End != 0 && *End != u'"')
			{
				++End;
			}
		}
		else
		{
			while (*End != 0 && *End != u' ' && *End != u'\r' && *End != u'\n' && *End != u'\t'
				&& !(bStopAtSeparator && (*End == u',' || *End == u')')))
			{
				++End;
			}
		}
		OutStart = Start;
		OutLength = static_cast<int32>(End - Start);
		return true;
	}
}

void FProcessCommandLine::Set(const TCHAR* Text)
{
	if (!GCommandLine.bIsInitialized.load(std::memory_order_acquire))
	{
		CopyCut(GCommandLine.Initial, Text);
		CopyCut(GCommandLine.InitialForLogging, Text);
	}
	CopyCut(GCommandLine.Current, Text);
	CopyCut(GCommandLine.CurrentForLogging, Text);
	GCommandLine.bIsInitialized.store(true, std::memory_order_release);
}

const TCHAR* FProcessCommandLine::Get()
{
	CheckInitialized();
	return GCommandLine.Current;
}

const TCHAR* FProcessCommandLine::GetForLogging()
{
	CheckInitialized();
	return GCommandLine.CurrentForLogging;
}

const TCHAR* FProcessCommandLine::GetInitial()
{
	CheckInitialized();
	return GCommandLine.Initial;
}

const TCHAR* FProcessCommandLine::GetInitialForLogging()
{
	CheckInitialized();
	return GCommandLine.InitialForLogging;
}

bool FProcessCommandLine::IsInitialized()
{
	return GCommandLine.bIsInitialized.load(std::memory_order_acquire);
}

void FProcessCommandLine::CheckInitialized()
{
	if (!IsInitialized())
	{
		QNV_LOG(LogInit, Fatal, u"%s", CoreLogText::CommandLineNotInitialized);
	}
}

const TCHAR* FindWordIgnoreCase(const TCHAR* Text, const TCHAR* Word, bool bSkipQuoted)
{
	return FindWordWhere(Text, Word, bSkipQuoted, [](const TCHAR*) { return true; });
}

bool FProcessCommandLineArgs::HasSwitch(const TCHAR* Name)
{
	const TCHAR* Line = NonEmptyLine();
	if (Line == nullptr || Name == nullptr || Name[0] == 0)
	{
		return false;
	}
	const int32 NameLength = TextLength(Name);
	auto IsSwitch = [Line, NameLength](const TCHAR* Found) {
		const bool bMarked = Found > Line && (Found[-1] == u'-' || Found[-1] == u'/');
		const bool bStandsAlone = bMarked && (Found - 1 == Line || IsWhitespaceChar(Found[-2]));
		const TCHAR After = Found[NameLength];
		return bStandsAlone && (After == 0 || IsWhitespaceChar(After));
	};
	return FindWordWhere(Line, Name, true, IsSwitch) != nullptr;
}

bool FProcessCommandLineArgs::GetValue(const TCHAR* Key, FString& OutValue, bool bStopAtSeparator)
{
	const TCHAR* Start = nullptr;
	int32 Length = 0;
	if (!FindValue(Key, bStopAtSeparator, Start, Length))
	{
		return false;
	}
	OutValue = FString(Start, Length);
	return true;
}

bool FProcessCommandLineArgs::GetValue(const TCHAR* Key, TCHAR* OutValue, int32 OutCount, bool bStopAtSeparator)
{
	if (OutValue == nullptr || OutCount < 1)
	{
		return false;
	}
	OutValue[0] = 0;
	const TCHAR* Start = nullptr;
	int32 Length = 0;
	if (!FindValue(Key, bStopAtSeparator, Start, Length) || Length > OutCount - 1)
	{
		return false;
	}
	for (int32 Index = 0; Index < Length; ++Index)
	{
		OutValue[Index] = Start[Index];
	}
	OutValue[Length] = 0;
	return true;
}

bool ParseCommand(const TCHAR*& Cursor, const TCHAR* Word)
{
	while (*Cursor == QNV_TEXT(' ') || *Cursor == QNV_TEXT('\t'))
	{
		++Cursor;
	}
	int32 Length = 0;
	while (Word[Length] != 0)
	{
		if (Cursor[Length] == 0 || CompareUnits(Cursor[Length], Word[Length], ESearchCase::IgnoreCase) != 0)
		{
			return false;
		}
		++Length;
	}
	if (IsAsciiAlnum(Cursor[Length]))
	{
		return false;
	}
	Cursor += Length;
	while (*Cursor == QNV_TEXT(' ') || *Cursor == QNV_TEXT('\t'))
	{
		++Cursor;
	}
	return true;
}

bool ParseToken(const TCHAR*& Cursor, FString& Out, bool bUseEscapes)
{
	Out = FString();
	while (*Cursor != 0 && IsWhitespaceChar(*Cursor))
	{
		++Cursor;
	}
	const TCHAR* Start = Cursor;
	if (*Cursor == QNV_TEXT('"'))
	{
		++Cursor;
		while (*Cursor != 0 && *Cursor != QNV_TEXT('"'))
		{
			if (bUseEscapes && *Cursor == QNV_TEXT('\\') && Cursor[1] != 0)
			{
				++Cursor;
			}
			Out.AppendChar(*Cursor++);
		}
		if (*Cursor == QNV_TEXT('"'))
		{
			++Cursor;
		}
		return Cursor != Start;
	}
	bool bQuoted = false;
	while (*Cursor != 0 && (bQuoted || !IsWhitespaceChar(*Cursor)))
	{
		if (*Cursor == QNV_TEXT('"'))
		{
			bQuoted = !bQuoted;
		}
		else if (bQuoted && bUseEscapes && *Cursor == QNV_TEXT('\\') && Cursor[1] != 0)
		{
			Out.AppendChar(*Cursor++);
		}
		Out.AppendChar(*Cursor++);
	}
	return Cursor != Start;
}
