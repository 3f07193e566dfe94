/*
 * These tests pin down how the process-wide command line is stored, searched for switches and
 * keyed values, and how console text is cut into words. Most are tables whose rows set the line
 * anew and then query it, so a row does not depend on the one before. The initial line, the unset
 * state and the remembered unattended mode can be observed just once per process, so those tests
 * run their statements in child processes that report through exit code and stderr.
 */
#include "Misc/CommandLine.h"

#include "HAL/PlatformProcess.h"
#include "String/FString.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
	// Runs the statement in a freshly started copy of this program, where no command line has
	// been set yet and whatever it sets stays in that copy.
	void UseFreshProcesses()
	{
		// A plain fork would inherit the line set by earlier tests, and the unset state could not
		// be observed. GoogleTest restores its flags after a test, so a test that needs this style
		// has to ask for it itself, before its first EXPECT_EXIT.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}

	// The fatal report goes to the system log (stderr) with the fatal-error prefix.
	constexpr char NotInitializedLine[] = "Fatal error: \\[File:\\] \\[Line: 0\\] \nAttempting to get the command line but it hasn't been initialized yet\\.";
} // namespace

TEST(CommandLineSwitches, AreWholeWordsAfterADashOrSlashOutsideQuotes)
{
	struct FCase
	{
		const TCHAR* Line;
		const TCHAR* Name;
		bool bExpected;
	};
	// A switch has to be bounded on both sides. In "x-nowrite" the dash follows a letter, in
	// "--nowrite" it follows another dash, and in "-nowrite=1" the name runs on into "=", so all
	// three are refused. An unclosed quote hides everything up to the end of the line.
	const FCase Cases[] = {
		{u"-nowrite", u"NOWRITE", true},
		{u"/nowrite", u"nowrite", true},
		{u"-NoWrite", u"nowrite", true},
		{u"game -nowrite -log", u"nowrite", true},
		{u"game\t-nowrite\tlog", u"nowrite", true},
		{u"x-nowrite", u"nowrite", false},
		{u"-nowritex", u"nowrite", false},
		{u"-nowrite=1", u"nowrite", false},
		{u"--nowrite", u"nowrite", false},
		{u"nowrite", u"nowrite", false},
		{u"-xnowrite", u"nowrite", false},
		// A rejected occurrence does not hide a later, proper one.
		{u"x-nowrite -nowrite", u"nowrite", true},
		{u"-nowritex -nowrite", u"nowrite", true},
		// Quotes hide what they enclose, and only that.
		{u"\"-nowrite\"", u"nowrite", false},
		{u"\"a b\" -nowrite", u"nowrite", true},
		{u"name=\"x -nowrite\"", u"nowrite", false},
		{u"open\" -nowrite", u"nowrite", false},
		{u"", u"nowrite", false},
		{u"-nowrite", u"", false},
		{u"-nowrite", nullptr, false},
	};
	for (const FCase& Case : Cases)
	{
		FProcessCommandLine::Set(Case.Line);
		// A null or empty name has to give false, even though the line holds a dash. The message
		// tests for null itself before converting the name.
		EXPECT_EQ(FProcessCommandLineArgs::HasSwitch(Case.Name), Case.bExpected)
			<< "line [" << Utf8Of(Case.Line) << "] switch [" << (Case.Name ? Utf8Of(Case.Name) : "null") << "]";
	}
}

TEST(CommandLineValues, AreReadAfterTheKeyUpToTheirEnd)
{
	struct FCase
	{
		const TCHAR* Line;
		const TCHAR* Key;
		bool bStopAtSeparator;
		bool bFound;
		const TCHAR* Value;
	};
	// Finding a key and finding text after it are separate results: "LOG= -x" is found with an
	// empty value, because the blank ends the value at once. With bStopAtSeparator a comma or
	// closing parenthesis ends a plain value as well, so "a,b)c" gives "a", but a quoted "a,b"
	// stays whole.
	const FCase Cases[] = {
		{u"-LOG=game.txt -nowrite", u"LOG=", false, true, u"game.txt"},
		{u"log=game.txt", u"LOG=", false, true, u"game.txt"},
		{u"-PATH=\"C:/Program Files/Game\" -x", u"PATH=", false, true, u"C:/Program Files/Game"},
		{u"PATH=\"unclosed value", u"PATH=", false, true, u"unclosed value"},
		{u"PATH=\"\"", u"PATH=", false, true, u""},
		{u"LOG= -x", u"LOG=", false, true, u""},
		{u"LOG=", u"LOG=", false, true, u""},
		{u"LOG=a\tb", u"LOG=", false, true, u"a"},
		{u"LOG=a\rb", u"LOG=", false, true, u"a"},
		{u"LOG=a\nb", u"LOG=", false, true, u"a"},
		{u"LOG=a,b)c", u"LOG=", false, true, u"a,b)c"},
		{u"LOG=a,b)c", u"LOG=", true, true, u"a"},
		{u"LOG=a)b", u"LOG=", true, true, u"a"},
		{u"LOG=\"a,b\"", u"LOG=", true, true, u"a,b"},
		// Only a key with no letter or digit right before it counts.
		{u"-XLOG=1", u"LOG=", false, false, nullptr},
		{u"-9LOG=1", u"LOG=", false, false, nullptr},
		{u"-XLOG=1 -LOG=2", u"LOG=", false, true, u"2"},
		{u"_LOG=1", u"LOG=", false, true, u"1"},
		// The first proper occurrence wins.
		{u"LOG=1 LOG=2", u"LOG=", false, true, u"1"},
		// Keys inside quotes are not seen.
		{u"\"LOG=1\"", u"LOG=", false, false, nullptr},
		{u"\"LOG=1\" LOG=2", u"LOG=", false, true, u"2"},
		{u"", u"LOG=", false, false, nullptr},
		{u"-nowrite", u"LOG=", false, false, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		FProcessCommandLine::Set(Case.Line);
		// The sentinel shows whether a miss wrote to the output: it has to survive when the key is
		// not found, and be replaced, even by an empty value, when it is.
		FString Value(u"untouched");
		const bool bFound = FProcessCommandLineArgs::GetValue(Case.Key, Value, Case.bStopAtSeparator);
		const std::string Context = "line [" + Utf8Of(Case.Line) + "] key [" + Utf8Of(Case.Key) + "]";
		EXPECT_EQ(bFound, Case.bFound) << Context;
		EXPECT_EQ(Utf8Of(*Value), Case.bFound ? Utf8Of(Case.Value) : "untouched") << Context;
	}
}

TEST(CommandLineValues, CopyIntoAFixedBufferOnlyWhatFits)
{
	// The caller's buffer is the first Count units of Storage; the rest must stay untouched.
	constexpr int32 Count = 8;
	struct FCase
	{
		const TCHAR* Line;
		bool bFound;
		const TCHAR* Value;
	};
	// Eight units hold seven characters and the terminator, so "1234567" fits and "12345678" does
	// not. Unlike the FString overload, which leaves its output alone on a miss, this one leaves
	// an empty string in the buffer whenever it returns false.
	const FCase Cases[] = {
		{u"HOST=1234567", true, u"1234567"},
		{u"HOST=\"1 3 5 7\"", true, u"1 3 5 7"},
		{u"HOST=", true, u""},
		// One unit too long for the buffer and its terminator: refused, not cut.
		{u"HOST=12345678", false, u""},
		{u"HOST=\"1 3 5 7 9\"", false, u""},
		{u"-other", false, u""},
	};
	for (const FCase& Case : Cases)
	{
		FProcessCommandLine::Set(Case.Line);
		// The four units past Count act as a guard zone, so an overrun shows up as a changed '#'
		// while staying inside the array.
		TCHAR Storage[Count + 4];
		for (TCHAR& Unit : Storage)
		{
			Unit = u'#';
		}
		const bool bFound = FProcessCommandLineArgs::GetValue(u"HOST=", Storage, Count, false);
		EXPECT_EQ(bFound, Case.bFound) << Utf8Of(Case.Line);
		EXPECT_EQ(Utf8Of(Storage), Utf8Of(Case.Value)) << Utf8Of(Case.Line);
		for (int32 Index = Count; Index < Count + 4; ++Index)
		{
			EXPECT_EQ(Storage[Index], u'#') << "unit " << Index << " written for " << Utf8Of(Case.Line);
		}
	}

	FProcessCommandLine::Set(u"HOST=a,b");
	TCHAR Value[4] = {u'#', u'#', u'#', u'#'};
	EXPECT_TRUE(FProcessCommandLineArgs::GetValue(u"HOST=", Value, 4, true));
	EXPECT_EQ(Utf8Of(Value), "a");
	// A zero count leaves no room even for a terminator, so it has to fail like the null buffer
	// below, although the key is on the line.
	EXPECT_FALSE(FProcessCommandLineArgs::GetValue(u"HOST=", Value, 0, true));
	EXPECT_FALSE(FProcessCommandLineArgs::GetValue(u"HOST=", nullptr, 4, true));
}

TEST(CommandLineWordSearch, FindsWordsWithoutALetterOrDigitBeforeThem)
{
	const TCHAR* Text = u"abc \"def\" Def xdef";
	// The quote at index 4 is neither letter nor digit, so the word at 5 counts when quotes are
	// not skipped. When they are, the next match is "Def" at 10. "bc" fails because "a" stands
	// before it.
	EXPECT_EQ(FindWordIgnoreCase(Text, u"DEF", false), Text + 5);
	EXPECT_EQ(FindWordIgnoreCase(Text, u"DEF", true), Text + 10);
	EXPECT_EQ(FindWordIgnoreCase(Text, u"bc", false), nullptr);
	EXPECT_EQ(FindWordIgnoreCase(Text, u"", false), nullptr);
	EXPECT_EQ(FindWordIgnoreCase(nullptr, u"abc", false), nullptr);
}

TEST(ConsoleCommandWords, ParseCommandMatchesWholeWordsAndMovesPastBlanks)
{
	struct FCase
	{
		const TCHAR* Text;
		const TCHAR* Word;
		bool bMatched;
		const TCHAR* Rest;
	};
	// On a match the cursor passes the word and the blanks after it. On a mismatch the leading
	// blanks are still consumed, so "  IOSx" leaves "IOSx" and the next ParseCommand can try
	// another word from there. A dash ends a word, a further letter does not.
	const FCase Cases[] = {
		{u"stat  Net", u"stat", true, u"Net"},
		{u" \tSTAT\tNet", u"stat", true, u"Net"},
		{u"stat", u"stat", true, u""},
		{u"stats Net", u"stat", false, u"stats Net"},
		{u"  IOSx", u"IOS", false, u"IOSx"},
		{u"st", u"stat", false, u"st"},
		{u"stat-x", u"stat", true, u"-x"},
	};
	for (const FCase& Case : Cases)
	{
		const TCHAR* Cursor = Case.Text;
		EXPECT_EQ(ParseCommand(Cursor, Case.Word), Case.bMatched) << Utf8Of(FString(Case.Text));
		EXPECT_EQ(Utf8Of(FString(Cursor)), Utf8Of(FString(Case.Rest))) << Utf8Of(FString(Case.Text));
	}
}

TEST(ConsoleCommandWords, ParseTokenReadsQuotedAndPlainTokens)
{
	struct FCase
	{
		const TCHAR* Text;
		bool bUseEscapes;
		const char* Token;
		const TCHAR* Rest;
	};
	// Unlike ParseCommand, the cursor stops right behind the token and leaves the following blank
	// in place. Quotes are stripped when they open the token; in the middle, as in a"b c"d, they
	// are kept but still stop the blank from splitting it.
	const FCase Cases[] = {
		{u"  one two", false, "one", u" two"},
		{u"\"two words\" next", false, "two words", u" next"},
		{u"\"unterminated", false, "unterminated", u""},
		{u"a\"b c\"d e", false, "a\"b c\"d", u" e"},
		{u"\"say \\\"hi\\\"\" x", true, "say \"hi\"", u" x"},
		{u"   ", false, "", u""},
	};
	for (const FCase& Case : Cases)
	{
		const TCHAR* Cursor = Case.Text;
		// Starting from "stale" proves that the token is overwritten even when the text holds
		// nothing but blanks.
		FString Token(u"stale");
		ParseToken(Cursor, Token, Case.bUseEscapes);
		EXPECT_EQ(Utf8Of(Token), Case.Token) << Utf8Of(FString(Case.Text));
		EXPECT_EQ(Utf8Of(FString(Cursor)), Utf8Of(FString(Case.Rest))) << Utf8Of(FString(Case.Text));
	}
}

TEST(CommandLine, KeepsAtMostOneUnitLessThanItsRoomAndTheFirstLineAsInitial)
{
	// Ten units more than the room forces a cut: MaxUnits - 1 characters remain, and the last unit
	// is left for the terminator.
	FString Long = FString::MakeFilled(FProcessCommandLine::MaxUnits + 10, u'a');
	FProcessCommandLine::Set(*Long);
	const std::u16string Current = FProcessCommandLine::Get();
	EXPECT_EQ(Current.size(), static_cast<SIZE_T>(FProcessCommandLine::MaxUnits - 1));
	EXPECT_EQ(std::u16string(FProcessCommandLine::GetForLogging()), Current);

	// Null acts as an empty line and still counts as set.
	FProcessCommandLine::Set(nullptr);
	EXPECT_EQ(FProcessCommandLine::Get()[0], 0);
	EXPECT_TRUE(FProcessCommandLine::IsInitialized());
}

TEST(CommandLineDeathTest, TheFirstLineSetStaysTheInitialOne)
{
	UseFreshProcesses();
	// The child's exit code carries the result, as failures recorded inside it would not reach the
	// parent. The empty pattern accepts whatever stderr holds.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"-first");
			FProcessCommandLine::Set(u"-second");
			const bool bInitialKept = std::u16string(FProcessCommandLine::GetInitial()) == u"-first"
				&& std::u16string(FProcessCommandLine::GetInitialForLogging()) == u"-first";
			const bool bCurrentReplaced = std::u16string(FProcessCommandLine::Get()) == u"-second"
				&& std::u16string(FProcessCommandLine::GetForLogging()) == u"-second";
			std::_Exit(bInitialKept && bCurrentReplaced ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

TEST(CommandLineDeathTest, ReadingBeforeItIsSetWritesTheFatalLineAndReadsNothing)
{
	UseFreshProcesses();
	// Despite its wording, the fatal report does not end the process: Get returns an empty string
	// and the child goes on to its own exit. Reading must not mark the line as set either.
	EXPECT_EXIT(
		{
			const bool bEmpty = FProcessCommandLine::Get()[0] == 0;
			std::_Exit(bEmpty && !FProcessCommandLine::IsInitialized() ? 0 : 1);
		},
		testing::ExitedWithCode(0), NotInitializedLine);
	EXPECT_EXIT(
		{
			FString Value(u"untouched");
			const bool bNothing = !FProcessCommandLineArgs::HasSwitch(u"nowrite")
				&& !FProcessCommandLineArgs::GetValue(u"LOG=", Value, false) && Value == FString(u"untouched");
			std::_Exit(bNothing ? 0 : 1);
		},
		testing::ExitedWithCode(0), NotInitializedLine);
}

// An empty line is enough to count as set, so neither Get nor HasSwitch may report anything.
TEST(CommandLineDeathTest, ReadingAfterItIsSetWritesNoFatalLine)
{
	UseFreshProcesses();
	// The fatal line would fail the match: the whole of stderr must be empty.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"");
			FProcessCommandLine::Get();
			FProcessCommandLineArgs::HasSwitch(u"nowrite");
			std::_Exit(0);
		},
		testing::ExitedWithCode(0), "^$");
}

TEST(PlatformSwitchesDeathTest, ThreadsAreAllowedUntilTheLineSaysNothreading)
{
	UseFreshProcesses();
	// The switch is matched without regard to case, and the earlier answer must not be remembered,
	// or the second call would still allow threads.
	EXPECT_EXIT(
		{
			// Asking before the line exists allows threads and writes nothing.
			const bool bBefore = FPlatformProcess::SupportsMultithreading();
			FProcessCommandLine::Set(u"game -NoThreading");
			const bool bAfter = FPlatformProcess::SupportsMultithreading();
			std::_Exit(bBefore && !bAfter ? 0 : 1);
		},
		testing::ExitedWithCode(0), "^$");
	// The name has to match as a whole word, so the trailing "x" leaves threads allowed.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"game -nothreadingx");
			std::_Exit(FPlatformProcess::SupportsMultithreading() ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

TEST(PlatformSwitchesDeathTest, UnattendedModeIsTheSwitchReadOnce)
{
	UseFreshProcesses();
	// The first call fixes the answer: clearing the line afterwards must not turn the mode off.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"-unattended");
			const bool bFirst = IsUnattendedMode();
			FProcessCommandLine::Set(u"");
			std::_Exit(bFirst && IsUnattendedMode() ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
	// This needs a child of its own, because the remembered answer of the first one could not be
	// reset. The exit codes are swapped, since here false is the right answer.
	EXPECT_EXIT(
		{
			FProcessCommandLine::Set(u"");
			std::_Exit(IsUnattendedMode() ? 1 : 0);
		},
		testing::ExitedWithCode(0), "");
}
