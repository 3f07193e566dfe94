// The process command line: one text of switches ("-name" or "/name") and values ("key=value")
// that engine code consults for options. The library sets it once, to the empty text, while it
// initialises; a host may set a real one before that. There is no lock: the line is set before any
// other thread reads it, and Set must not run while another thread reads.
//
// Every reader checks first that the line was set; reading it earlier writes the fatal line
// "Attempting to get the command line but it hasn't been initialized yet." (LogInit) and goes on
// with the empty text.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

class FString;

struct FProcessCommandLine
{
	// Units kept of a line, the terminator included; longer text is cut.
	static constexpr int32 MaxUnits = 16384;

	// Copies Text (null counts as empty) into the current line and its logging copy, cut to
	// MaxUnits - 1 units. The first call also keeps it as the initial line.
	static void Set(const TCHAR* Text);

	// The current line, never null.
	static const TCHAR* Get();
	// The copy of the current line written to logs.
	static const TCHAR* GetForLogging();
	// The line as first set, and its copy for logs.
	static const TCHAR* GetInitial();
	static const TCHAR* GetInitialForLogging();

	// Whether Set has run. Asking never writes the fatal line.
	static bool IsInitialized();
	// Writes the fatal line when Set has not run yet.
	static void CheckInitialized();
};

struct FProcessCommandLineArgs
{
	// Whether the line holds Name as a switch: "-" or "/" right before the name, the start of the
	// line or white space before that, and the end of the line or white space after the name.
	// Letters compare without regard to ASCII case; switches inside double quotes are not seen.
	static bool HasSwitch(const TCHAR* Name);

	// Reads the value after Key, which includes its "=" ("LOGFLUSHINTERVAL="). The key counts only
	// where no letter or digit stands right before it and it is outside double quotes; the first
	// such occurrence is read. A value that opens with a double quote is the text up to the next
	// double quote, without the quotes; any other value runs to the first space, tab, carriage
	// return or line feed, and with bStopAtSeparator also to the first "," or ")". True whenever
	// the key is there, even with an empty value; false with OutValue untouched otherwise.
	static bool GetValue(const TCHAR* Key, FString& OutValue, bool bStopAtSeparator);

	// The same value copied into a caller's buffer of OutCount units, always zero-terminated. A
	// value that does not fit (OutCount - 1 units at most) is refused rather than cut, since a
	// shortened address or name would silently mean something else: the result is false and the
	// buffer holds the empty text. False with the empty text also when the key is absent.
	static bool GetValue(const TCHAR* Key, TCHAR* OutValue, int32 OutCount, bool bStopAtSeparator);
};

// The first position in Text where Word starts (ASCII letters compared without regard to case)
// with no letter or digit right before it; with bSkipQuoted, positions inside double quotes
// (every double quote toggles) do not count. Null when there is none, or for a null or empty Word.
const TCHAR* FindWordIgnoreCase(const TCHAR* Text, const TCHAR* Word, bool bSkipQuoted);

// Console-command words. ParseCommand skips spaces and tabs; when Word (ASCII letters ignoring case)
// starts there and no letter or digit follows it, the cursor moves past it and the blanks after
// it and the result is true; otherwise the cursor stays after the skipped blanks.
bool ParseCommand(const TCHAR*& Cursor, const TCHAR* Word);

// Reads one token into Out (emptied first) after skipping white space: a token that starts with a
// double quote runs to the closing quote (consumed); any other runs to the next white space outside
// double quotes, quotes inside it copied. With bUseEscapes, a backslash inside quotes makes the
// next character literal. False when no token was read.
bool ParseToken(const TCHAR*& Cursor, FString& Out, bool bUseEscapes);
