/*
 * Covers saving text in a chosen encoding and loading files back as text or raw bytes, with a
 * scratch disk under the paths. Expected results are spelled out as exact bytes or UTF-16 units,
 * so byte order marks and replacement characters are checked too. The scratch layer's fault
 * settings cut reads and writes short or make opening fail, which drives the failure paths.
 */
#include "Misc/FileContents.h"

#include "CapturedLogLines.h"
#include "HAL/SandboxFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint16> UnitsOf(const FString& Text)
{
	// Takes the units by length, so a stray zero unit inside the text would show up in a
	// comparison.
	return std::vector<uint16>(*Text, *Text + Text.Len());
}

class FileContents : public testing::Test
{
protected:
	FScratchFileLayer Scratch;

	std::string Read(const std::string& Relative) const { return ReadWholeFile(Scratch.Documents(Relative)); }
	void Write(const std::string& Relative, const std::string& Bytes) { WriteWholeFile(Scratch.Documents(Relative), Bytes); }
};

TEST_F(FileContents, SaveStringToFileWritesEachEncoding)
{
	struct FCase
	{
		const TCHAR* Text;
		int32 Length;
		EFileTextEncoding Encoding;
		std::string Bytes;
	};
	const FCase Cases[] = {
		{u"Key=1", -1, EFileTextEncoding::EncodingAuto, "Key=1"},
		{u"a\u00E9", -1, EFileTextEncoding::EncodingAuto, std::string("\xFF\xFE" "a\0\xE9\0", 6)},
		{u"ab", 2, EFileTextEncoding::EncodingUtf16, std::string("\xFF\xFE" "a\0b\0", 6)},
		{u"\u20AC", 1, EFileTextEncoding::EncodingUtf16, "\xFF\xFE\xAC\x20"},
		{u"a\u00E9", 2, EFileTextEncoding::EncodingAnsi, "a?"},
		{u"\u00E9\U0001F600", -1, EFileTextEncoding::EncodingUtf8, "\xC3\xA9\xF0\x9F\x98\x80"},
		{u"\u00E9", -1, EFileTextEncoding::EncodingUtf8WithBom, "\xEF\xBB\xBF\xC3\xA9"},
		// The count decides, not the terminator.
		{u"abcdef", 3, EFileTextEncoding::EncodingUtf8, "abc"},
		{u"abc", 0, EFileTextEncoding::EncodingUtf16, ""},
	};
	for (const FCase& Case : Cases)
	{
		// All cases reuse one path, so a save must also discard the longer contents of the case
		// before it.
		ASSERT_TRUE(SaveStringToFile(Case.Text, Case.Length, u"Out/Text.txt", Case.Encoding));
		EXPECT_EQ(Read("Out/Text.txt"), Case.Bytes) << Utf8Of(Case.Text) << " " << static_cast<int>(Case.Encoding);
	}
}

TEST_F(FileContents, SaveStringToFileFailsWhenTheFileCannotBeWritten)
{
	Scratch.Faults->WritableBytes = 2;
	EXPECT_FALSE(SaveStringToFile(u"longer than two", -1, u"Short.txt", EFileTextEncoding::EncodingUtf8));
	// The write limit is lifted first, so the second failure comes from opening the file, not from
	// running out of room.
	Scratch.Faults->WritableBytes = -1;
	Scratch.Faults->OpenWriteFailures = -1;
	EXPECT_FALSE(SaveStringToFile(u"x", -1, u"Never.txt", EFileTextEncoding::EncodingUtf8));
}

TEST_F(FileContents, LoadFileToStringDecodesByTheByteOrderMark)
{
	struct FCase
	{
		std::string Bytes;
		std::vector<uint16> Units;
	};
	// Without a mark the bytes are read as UTF-8, so C3 A9 becomes the single unit E9. In the
	// big-endian case D8 3D DE 00 stays a surrogate pair of two units. A file holding just a mark
	// loads successfully as empty text.
	const FCase Cases[] = {
		{"plain", {'p', 'l', 'a', 'i', 'n'}},
		{"\xEF\xBB\xBFok", {'o', 'k'}},
		{"\xEF\xBB\xBF", {}},
		{"\xC3\xA9", {0xE9}},
		{std::string("\xFF\xFE" "a\0\xAC\x20", 6), {'a', 0x20AC}},
		{std::string("\xFE\xFF\0a\x20\xAC\xD8\x3D\xDE\x00", 10), {'a', 0x20AC, 0xD83D, 0xDE00}},
		{"\xFF\xFE", {}},
		// An odd count cannot be UTF-16: the bytes are read as UTF-8.
		{"\xFF\xFE" "a", {'?', '?', 'a'}},
		{"", {}},
	};
	for (const FCase& Case : Cases)
	{
		Write("In.txt", Case.Bytes);
		// Old contents must be replaced even when the file is empty.
		FString Text(u"stale");
		ASSERT_TRUE(LoadFileToString(Text, u"In.txt"));
		EXPECT_EQ(UnitsOf(Text), Case.Units) << Case.Bytes;
	}
}

TEST_F(FileContents, TextSurvivesASaveAndLoadInEveryEncodingThatHoldsIt)
{
	const FString Text(u"[S]\nName=\u00C5sa \u20AC \U0001F600\n");
	// ANSI is left out because it would turn the accented letter, the euro sign and the emoji into
	// "?".
	for (EFileTextEncoding Encoding : {EFileTextEncoding::EncodingAuto, EFileTextEncoding::EncodingUtf16,
			 EFileTextEncoding::EncodingUtf8, EFileTextEncoding::EncodingUtf8WithBom})
	{
		ASSERT_TRUE(SaveStringToFile(*Text, Text.Len(), u"Round.txt", Encoding));
		FString Loaded;
		ASSERT_TRUE(LoadFileToString(Loaded, u"Round.txt"));
		EXPECT_EQ(UnitsOf(Loaded), UnitsOf(Text)) << static_cast<int>(Encoding);
	}
}

TEST_F(FileContents, LoadingFailsForMissingAndUnreadableFiles)
{
	FString Text;
	TArray<uint8> Bytes;
	{
		FCapturedLogLines Lines;
		EXPECT_FALSE(LoadFileToString(Text, u"Missing.txt"));
		EXPECT_FALSE(LoadFileToArray(Bytes, u"Missing.txt"));
		// Two loads failed but a single line is expected, so just one of the two functions reports
		// a missing file.
		EXPECT_EQ(Lines.Lines(), std::vector<std::string>{"LogStreaming: Warning: Failed to read file 'Missing.txt' error."});
	}
	Write("Cut.txt", std::string(5000, 'x'));
	// The file exists and opens, but reading stops after 100 of 5000 bytes; a partial read has to
	// count as failure.
	Scratch.Faults->ReadableBytes = 100;
	EXPECT_FALSE(LoadFileToString(Text, u"Cut.txt"));
	EXPECT_FALSE(LoadFileToArray(Bytes, u"Cut.txt"));
}

TEST_F(FileContents, LoadFileToArrayGivesTheBytes)
{
	// The explicit length keeps the leading zero byte, and the split literal stops the \xFF escape
	// from swallowing "abc" as further hex digits.
	const std::string Stored("\0\x01\xFF" "abc", 6);
	Write("Bytes.bin", Stored);
	TArray<uint8> Bytes;
	// This earlier element must be gone after the load, not sit in front of the file's bytes.
	Bytes.Add(42);
	ASSERT_TRUE(LoadFileToArray(Bytes, u"Bytes.bin"));
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num())), Stored);
}
} // namespace
