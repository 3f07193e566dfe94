#include "Misc/IniText.h"

#include "ConfigTestHelpers.h"
#include "FakeConfigFiles.h"
#include "Misc/ConfigCache.h"
#include "Misc/IniFile.h"
#include "String/GenericWidePlatformString.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using ConfigTest::Narrow;

namespace
{
std::vector<std::string> LogicalLines(const TCHAR* Text)
{
	std::vector<std::string> Lines;
	const TCHAR* Cursor = Text;
	FString Line;
	int32 Count = 0;
	while (*Cursor != 0)
	{
		ReadIniLine(Cursor, Line, Count);
		Lines.push_back(Narrow(Line));
	}
	return Lines;
}
} // namespace

TEST(IniLogicalLines, FollowCommentsBarsBracesJoinsAndQuotes)
{
	struct FCase
	{
		const TCHAR* Text;
		std::vector<std::string> Lines;
	};
	const FCase Cases[] = {
		{u"a=b//c", {"a=b"}},
		{u"a=b/c", {"a=b/c"}},
		{u"a=1|b=2", {"a=1", "b=2"}},
		{u"a\n\n\r\nb", {"a", "b"}},
		// Braces are dropped and turn line breaks into single spaces.
		{u"k={a\nb}", {"k=a b"}},
		{u"k={a\r\nb}\nx=1", {"k=a b", "x=1"}},
		{u"k=a}b", {"k=a}b"}},
		// A comment ends with its physical line, also inside braces; "|" ends the line even there.
		{u"k={a//c\nb}", {"k=a b"}},
		{u"k=a // c | d=e", {"k=a ", " d=e"}},
		// A backslash right before a line break joins the lines; any other backslash stays.
		{u"k=a\\\nb", {"k=a b"}},
		{u"k=a\\b", {"k=a\\b"}},
		// Quotes keep everything, escaped quotes and backslashes included, but not line breaks.
		{u"k=\"a|b//c{d}\"", {"k=\"a|b//c{d}\""}},
		{u"k=\"a\\\"|b\"|c", {"k=\"a\\\"|b\"", "c"}},
		{u"k=\"open\nx=1", {"k=\"open", "x=1"}},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(LogicalLines(Case.Text), Case.Lines) << Narrow(Case.Text, WideStringLength(Case.Text));
	}
}

TEST(IniLogicalLines, CountTheLineBreaksTheyConsume)
{
	struct FCase
	{
		const TCHAR* Text;
		int32 FirstLineCount;
	};
	const FCase Cases[] = {
		{u"a", 1},
		{u"a\r\n\r\nb", 2},
		{u"a\n\rb", 1},
		{u"k={a\nb}", 2},
		{u"a|b", 0},
	};
	for (const FCase& Case : Cases)
	{
		const TCHAR* Cursor = Case.Text;
		FString Line;
		int32 Count = -1;
		ReadIniLine(Cursor, Line, Count);
		EXPECT_EQ(Count, Case.FirstLineCount) << Narrow(Case.Text, WideStringLength(Case.Text));
	}
}

TEST(IniQuotedStrings, DecodeEveryEscapeForm)
{
	struct FCase
	{
		const TCHAR* Text;
		bool bClosed;
		std::u16string Expected;
		int32 CharsRead;
	};
	const FCase Cases[] = {
		{u"\"abc\" tail", true, u"abc", 5},
		{u"abc", false, u"", 0},
		{u"\"a\\\"b\"", true, u"a\"b", 6},
		{u"\"\\n\\r\\t\\'\\\\\"", true, u"\n\r\t'\\", 12},
		{u"\"\\101\\1012\"", true, u"AA2", 11},
		{u"\"x\\0y\"", true, u"xy", 6},
		{u"\"\\x41\\x10042\"", true, u"AB", 13},
		{u"\"\\u0041B\"", true, u"AB", 9},
		{u"\"\\U0001F600\"", true, u"\U0001F600", 12},
		{u"\"\\UD800|\\U110000|\\UFFFF\"", true, u"?|?|?", 24},
		{u"\"\\x\\u\\q\"", true, u"\\x\\u\\q", 8},
		{u"\"abc", false, u"abc", 4},
		{u"\"ab\ncd\"", false, u"ab", 3},
	};
	for (const FCase& Case : Cases)
	{
		FString Out = u"junk";
		int32 Read = -1;
		EXPECT_EQ(ParseQuotedString(Case.Text, Out, &Read), Case.bClosed) << Narrow(Case.Text, WideStringLength(Case.Text));
		EXPECT_EQ(Narrow(Out), Narrow(Case.Expected.c_str(), static_cast<int32>(Case.Expected.size())))
			<< Narrow(Case.Text, WideStringLength(Case.Text));
		EXPECT_EQ(Read, Case.CharsRead) << Narrow(Case.Text, WideStringLength(Case.Text));
	}
}

TEST(IniLineWriting, QuotesValuesThatWouldNotReadBack)
{
	struct FCase
	{
		const TCHAR* Key;
		const TCHAR* Value;
		const TCHAR* Line;
	};
	const FCase Cases[] = {
		{u"k", u"v", u"k=v\n"},
		{u"k", u"", u"k=\n"},
		{u"k", u"a b", u"k=a b\n"},
		{u"k", u" v", u"k=\" v\"\n"},
		{u"k", u"v ", u"k=\"v \"\n"},
		{u"k", u"a\\", u"k=\"a\\\\\"\n"},
		{u"k", u"\"q", u"k=\"\\\"q\"\n"},
		{u"k", u"a//b", u"k=\"a//b\"\n"},
		{u"k", u"a{b", u"k=\"a{b\"\n"},
		{u"k", u"it's\nhere", u"k=\"it\\'s\\nhere\"\n"},
		{u"k", u"a\"//\"b", u"k=a\"//\"b\n"},
		// Beyond the quoting rule: units the line reader would eat.
		{u"k", u"a|b", u"k=\"a|b\"\n"},
		{u"k", u"\tx", u"k=\"\\tx\"\n"},
		{u"k", u"a\\\nb", u"k=\"a\\\\\\nb\"\n"},
		// Keys that would read back as a comment or with their "//" cut off.
		{u";k", u"v", u" ;k=v\n"},
		{u"a//b", u"v", u"a/{}/b=v\n"},
		// A header look-alike.
		{u"[k", u"v]", u"[k=\"v]\"\n"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Narrow(FormatIniLine(Case.Key, Case.Value)), Narrow(Case.Line, WideStringLength(Case.Line)))
			<< Narrow(Case.Key, WideStringLength(Case.Key)) << " = " << Narrow(Case.Value, WideStringLength(Case.Value));
	}
}

// A key with an odd number of quotes leaves the reader inside quotes at the value; the value must
// still read back, "|" and all.
TEST(IniLineWriting, ReadsBackAfterAKeyThatLeavesQuotesOpen)
{
	ConfigTest::FScopedConfig Scope;
	const FString Key = u"a\"b";
	for (const TCHAR* Value : {u"| x", u"plain", u" lead", u"a//b|{c}", u"q\"uote"})
	{
		FIniFile File;
		File.ProcessInputText(FString(u"[S]\n") + FormatIniLine(Key, Value));
		EXPECT_EQ(ConfigTest::Values(File, u"S", *Key), Narrow(FString(Value))) << Narrow(FormatIniLine(Key, Value));
	}
}

// Values drawn from units that matter to the dialect, written as key lines and read back by the
// plain parse: every one comes back unchanged.
TEST(IniLineWriting, RoundTripsGeneratedValues)
{
	ConfigTest::FScopedConfig Scope;
	const TCHAR Alphabet[] = {u'a', u'Z', u'0', u' ', u'\t', u'"', u'\'', u'\\', u'|', u'/', u'{', u'}', u'\r', u'\n', u';',
		u'[', u']', u'=', u'~', u'+', u'%', u'x', u'u', u'U', u'7', 0x00E9, 0xD83D, 0xDE00, 0x2028};
	const int32 AlphabetSize = static_cast<int32>(sizeof(Alphabet) / sizeof(Alphabet[0]));
	std::mt19937 Random(20240611);
	for (int32 Round = 0; Round < 3000; ++Round)
	{
		const int32 Length = static_cast<int32>(Random() % 12);
		FString Value;
		for (int32 Index = 0; Index < Length; ++Index)
		{
			Value.AppendChar(Alphabet[Random() % AlphabetSize]);
		}
		const FString Line = FormatIniLine(u"Key", Value);
		FIniFile File;
		File.ProcessInputText(FString(u"[S]\n") + Line + u"Next=1\n");
		ASSERT_EQ(ConfigTest::Values(File, u"S", u"Key"), Narrow(Value)) << Narrow(Line);
		ASSERT_EQ(ConfigTest::Values(File, u"S", u"Next"), "1") << Narrow(Line);
	}
}

// Whole ini texts of dialect-heavy lines: plain parse, write, plain parse again gives the same
// sections, keys and values.
TEST(IniFileWriting, RoundTripsGeneratedTexts)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	const TCHAR* Pieces[] = {u"[S]", u"[ T ]", u"[s]", u"  [U]", u"\n", u"\r\n", u"|", u"k", u"Key_1", u"+k", u"=", u"v", u" ", u"\t",
		u"\"", u"\\", u"//", u"{", u"}", u";", u"\\\n", u"\"q\\\"w\"", u"[x]", u"%GAME%", u"@", u".", u"-", u"!"};
	const int32 PieceCount = static_cast<int32>(sizeof(Pieces) / sizeof(Pieces[0]));
	std::mt19937 Random(77);
	int32 RoundsWithEntries = 0;
	for (int32 Round = 0; Round < 4000; ++Round)
	{
		FString Text = u"[S]\n";
		const int32 Count = static_cast<int32>(Random() % 40);
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Text += Pieces[Random() % PieceCount];
		}
		FIniFile First;
		First.ProcessInputText(Text);
		First.bDirty = true;
		ASSERT_TRUE(First.Write(u"RoundTrip.ini"));
		const FString Written = *Files.GetFile(u"RoundTrip.ini");
		FIniFile Second;
		Second.ProcessInputText(Written);
		ASSERT_EQ(ConfigTest::Describe(Second), ConfigTest::Describe(First)) << "text: " << Narrow(Text) << "\nwritten: " << Narrow(Written);
		RoundsWithEntries += ConfigTest::Describe(First).empty() ? 0 : 1;
	}
	// The generator must mostly make texts that hold key lines, or the loop proves little.
	EXPECT_GT(RoundsWithEntries, 1000);
}
