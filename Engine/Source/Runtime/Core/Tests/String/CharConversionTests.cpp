/*
 * Converts short texts between UTF-8, UTF-16 and 8-bit characters and compares units, lengths and
 * terminators with tables. The buffer classes are tested for replacement of bad input, null input,
 * counted runs and the switch from inline to heap storage. The lower-level functions, which write
 * into room given by the caller, are tested at the exact limits of that room. Destinations there
 * are mostly prefilled with a marker unit, so a write past the allowed end shows up as a changed
 * marker.
 */
#include "String/CharConversion.h"
#include "String/UnicodeTranscode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
template <typename BufferType>
auto ConvertedText(const BufferType& Buffer)
{
	using CharType = std::remove_cv_t<std::remove_pointer_t<decltype(Buffer.Get())>>;
	// Copies by the reported length rather than up to a zero, so a wrong Length() fails the
	// comparison. The character type follows from what Get() returns, which lets one helper serve
	// both directions.
	return std::basic_string<CharType>(Buffer.Get(), static_cast<SIZE_T>(Buffer.Length()));
}

// Whether the converted text lives inside the buffer object (no heap block) or outside it.
template <typename BufferType>
bool IsInline(const BufferType& Buffer)
{
	// An inline buffer is a member, so its address falls within the object's own bytes; a heap
	// block lies outside them.
	const char* Begin = reinterpret_cast<const char*>(&Buffer);
	const char* Pos = reinterpret_cast<const char*>(Buffer.Get());
	return Pos >= Begin && Pos < Begin + sizeof(Buffer);
}

struct FUtf8Case
{
	const char* Name;
	std::string Bytes;
	std::u16string Units;
};

struct FUtf16Case
{
	const char* Name;
	std::u16string Units;
	std::string Bytes;
};
} // namespace

TEST(Utf8ToWide, DecodesValidAndReplacesInvalidSequences)
{
	// Most malformed input costs one "?" per byte: the encoded surrogate ED A0 80 gives three. A
	// complete five- or six-byte form is consumed as a whole and gives one, while F8 88 followed
	// by a letter gives two. A valid case by hand: E2 82 AC carries 2, 02 and 2C, so 2000 + 80 +
	// 2C = 20AC. Literals are split before "A" because a hex escape would otherwise take the
	// letter in as another digit.
	const FUtf8Case Cases[] = {
		{"ascii", "Hello", u"Hello"},
		{"two bytes", "\xC3\xA9", u"\u00E9"},
		{"three bytes", "\xE2\x82\xAC", u"\u20AC"},
		{"largest three-byte value", "\xEF\xBF\xBD", u"\uFFFD"},
		{"four bytes make a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
		{"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
		{"encoded surrogate", "\xED\xA0\x80", u"???"},
		{"overlong zero", "\xC0\x80", u"??"},
		{"overlong three-byte form", "\xE0\x80\x80", u"???"},
		{"U+FFFE", "\xEF\xBF\xBE", u"???"},
		{"U+FFFF", "\xEF\xBF\xBF", u"???"},
		{"above U+10FFFF", "\xF4\x90\x80\x80", u"????"},
		{"stray continuation", "a\x80z", u"a?z"},
		{"lead then other byte", "\xE2" "A", u"?A"},
		{"lone lead at the end", "ab\xE2", u"ab?"},
		{"incomplete sequence before the terminator", "\xE2\x82", u"??"},
		{"complete five-byte form", "\xF8\x88\x80\x80\x80" "A", u"?A"},
		{"complete six-byte form", "\xFC\x84\x80\x80\x80\x80" "A", u"?A"},
		{"broken five-byte form", "\xF8\x88" "A", u"??A"},
		{"empty", "", u""},
	};
	for (const FUtf8Case& Case : Cases)
	{
		const FUtf8ToWide Wide(Case.Bytes.c_str());
		EXPECT_EQ(ConvertedText(Wide), Case.Units) << Case.Name;
		// Length() leaves the terminator out, so the zero is expected right at that index.
		EXPECT_EQ(Wide.Get()[Wide.Length()], 0) << Case.Name;
	}
}

TEST(WideToUtf8, EncodesPairsAndReplacesLoneSurrogates)
{
	// D83D DE00 combines to 10000 + (3D << 10) + 200 = 1F600, which takes four bytes. With two
	// highs before a low, only the second high pairs up; the first becomes "?" and must not
	// swallow its neighbour.
	const FUtf16Case Cases[] = {
		{"ascii", u"Hello", "Hello"},
		{"largest one-byte value", u"\x7F", "\x7F"},
		{"smallest two-byte value", u"\x80", "\xC2\x80"},
		{"largest two-byte value", u"\x7FF", "\xDF\xBF"},
		{"smallest three-byte value", u"\x800", "\xE0\xA0\x80"},
		{"euro", u"\u20AC", "\xE2\x82\xAC"},
		{"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
		{"lone high then letter", u"\xD83D" u"A", "?A"},
		{"lone low", u"\xDE00", "?"},
		{"high at the end", u"ab\xD83D", "ab?"},
		{"two highs then a low", u"\xD83D\xD83D\xDE00", "?\xF0\x9F\x98\x80"},
		{"U+FFFE", u"\xFFFE", "?"},
		{"U+FFFF", u"\xFFFF", "?"},
	};
	for (const FUtf16Case& Case : Cases)
	{
		const FWideToUtf8 Utf8(Case.Units.c_str());
		EXPECT_EQ(ConvertedText(Utf8), Case.Bytes) << Case.Name;
		EXPECT_EQ(Utf8.Get()[Utf8.Length()], 0) << Case.Name;
	}
}

TEST(CharConversion, EightBitConversionsReplaceNonAscii)
{
	// Each unit outside ASCII becomes one "?", so the output has as many characters as the input.
	EXPECT_EQ(ConvertedText(FWideToNarrow(u"caf\u00E9 \u20AC!")), "caf? ?!");
	EXPECT_EQ(ConvertedText(FNarrowToWide("caf\xE9 \x80\xFF.")), u"caf? ??.");
	// 7F is the last value that passes through unchanged.
	EXPECT_EQ(ConvertedText(FNarrowToWide("\x7F")), u"\x7F");
}

TEST(CharConversion, NullInputGivesNullTextAndZeroLength)
{
	const FNarrowToWide NarrowToWide(nullptr);
	const FUtf8ToWide Utf8ToWide(nullptr);
	const FWideToUtf8 WideToUtf8(nullptr);
	// A count given with a null pointer must not cause a read; the result is null text as in the
	// uncounted form.
	const FWideToUtf8 CountedWideToUtf8(nullptr, 4);
	const FWideToNarrow WideToNarrow(nullptr);
	EXPECT_EQ(NarrowToWide.Get(), nullptr);
	EXPECT_EQ(Utf8ToWide.Get(), nullptr);
	EXPECT_EQ(WideToUtf8.Get(), nullptr);
	EXPECT_EQ(CountedWideToUtf8.Get(), nullptr);
	EXPECT_EQ(WideToNarrow.Get(), nullptr);
	EXPECT_EQ(NarrowToWide.Length() + Utf8ToWide.Length() + WideToUtf8.Length() + WideToNarrow.Length(), 0);
}

TEST(CharConversion, CountedRunIsTerminatedOnlyByATrailingZero)
{
	const TCHAR Units[] = {u'a', 0x00E9, u'b', 0};

	// The count of 3 leaves the zero out, so the result may be read only through its length, here
	// 4 bytes because the accented letter takes two.
	const FWideToUtf8 Unterminated(Units, 3);
	EXPECT_EQ(ConvertedText(Unterminated), "a\xC3\xA9" "b");

	// Counting the zero in makes the converter write it too, yet the length stays 4 and the
	// terminator sits at index 4.
	const FWideToUtf8 Terminated(Units, 4);
	EXPECT_EQ(ConvertedText(Terminated), "a\xC3\xA9" "b");
	EXPECT_EQ(Terminated.Get()[4], 0);

	const FWideToNarrow NarrowUnterminated(Units, 2);
	EXPECT_EQ(ConvertedText(NarrowUnterminated), "a?");
	const FWideToNarrow NarrowTerminated(Units, 4);
	EXPECT_EQ(ConvertedText(NarrowTerminated), "a?b");
	// One byte per unit here, so the terminator comes at index 3 and not at 4 as in UTF-8.
	EXPECT_EQ(NarrowTerminated.Get()[3], 0);

	// Zero and negative counts both give an empty result.
	EXPECT_EQ(FWideToUtf8(Units, 0).Length(), 0);
	EXPECT_EQ(FWideToNarrow(Units, -5).Length(), 0);
}

TEST(CharConversion, UpTo128ElementsStayInlineAndLongerUseTheHeap)
{
	// The terminator needs an element as well: 127 + 1 = 128 still fits inline, 128 + 1 = 129 does
	// not.
	const std::string Ascii127(127, 'x');
	const std::string Ascii128(128, 'x');
	const std::u16string Wide127(127, u'x');
	const std::u16string Wide128(128, u'x');

	// The temporary lives until the end of the full expression, so the helper inspects a live
	// object.
	EXPECT_TRUE(IsInline(FUtf8ToWide(Ascii127.c_str())));
	EXPECT_FALSE(IsInline(FUtf8ToWide(Ascii128.c_str())));
	EXPECT_TRUE(IsInline(FNarrowToWide(Ascii127.c_str())));
	EXPECT_FALSE(IsInline(FNarrowToWide(Ascii128.c_str())));
	EXPECT_TRUE(IsInline(FWideToUtf8(Wide127.c_str())));
	EXPECT_FALSE(IsInline(FWideToUtf8(Wide128.c_str())));
	EXPECT_TRUE(IsInline(FWideToNarrow(Wide127.c_str())));
	EXPECT_FALSE(IsInline(FWideToNarrow(Wide128.c_str())));

	// 32 emoji are 64 units but 128 bytes (+1 for the terminator) in UTF-8.
	std::u16string Emoji;
	for (int32 Index = 0; Index < 32; ++Index)
	{
		Emoji += u"\xD83D\xDE00";
	}
	// The size of the output decides, not that of the input: 64 units alone would have fitted
	// inline.
	const FWideToUtf8 EmojiUtf8(Emoji.c_str());
	EXPECT_FALSE(IsInline(EmojiUtf8));
	EXPECT_EQ(EmojiUtf8.Length(), 128);
	EXPECT_EQ(ConvertedText(FUtf8ToWide(EmojiUtf8.Get())), Emoji);

	EXPECT_EQ(ConvertedText(FUtf8ToWide(Ascii128.c_str())), Wide128);
	EXPECT_EQ(ConvertedText(FWideToNarrow(Wide128.c_str())), Ascii128);
}

// The decoder copies aligned 8-byte ASCII runs whole; a multi-byte character at every offset and
// alignment checks that the runs and the character-by-character path hand over correctly.
TEST(Utf8ToWide, AsciiRunsAroundMultiByteCharactersAtEveryAlignment)
{
	// Eight consecutive start offsets meet every address remainder modulo 8, wherever the storage
	// begins. The furthest use is 7 + 60 + 1 = 68 bytes.
	std::vector<char> Storage(512);
	for (int32 Misalign = 0; Misalign < 8; ++Misalign)
	{
		for (int32 Offset = 0; Offset < 40; ++Offset)
		{
			std::string Bytes(60, 'a');
			// Two letters give way to a two-byte character, so the text stays 60 bytes long with
			// 58 letters around it. At offset 39 that leaves 19 letters behind it, enough for
			// another whole run.
			Bytes.replace(static_cast<SIZE_T>(Offset), 2, "\xC3\xA9");
			const std::u16string Expected = std::u16string(static_cast<SIZE_T>(Offset), u'a') + u"\u00E9"
				+ std::u16string(58 - static_cast<SIZE_T>(Offset), u'a');

			char* Source = Storage.data() + Misalign;
			std::copy(Bytes.begin(), Bytes.end(), Source);
			// The copy brings only the 60 text bytes, while the converter is given no count and
			// needs a zero to stop at.
			Source[Bytes.size()] = 0;
			EXPECT_EQ(ConvertedText(FUtf8ToWide(Source)), Expected) << "misalign " << Misalign << " offset " << Offset;
		}
	}
}

TEST(UnicodeTranscode, CountedDecodingHandlesTheEndOfInputAndOfRoom)
{
	TCHAR Dest[16] = {};

	// A sequence cut short by the end of a counted input is one "?" and ends the input.
	const char CutShort[] = {'A', '\xE2', '\x82'};
	EXPECT_EQ(FUnicodeTranscode::Utf8ToUtf16(Dest, 16, CutShort, 3), 2);
	EXPECT_EQ(std::u16string(Dest, 2), u"A?");

	const char CutShortFiveByte[] = {'\xF8', '\x88', '\x80'};
	EXPECT_EQ(FUnicodeTranscode::Utf8ToUtf16(Dest, 16, CutShortFiveByte, 3), 1);
	EXPECT_EQ(Dest[0], u'?');

	// A pair needs two units of room; with one left it becomes "?".
	const char Emoji[] = "\xF0\x9F\x98\x80";
	EXPECT_EQ(FUnicodeTranscode::Utf8ToUtf16(Dest, 1, Emoji, 4), 1);
	EXPECT_EQ(Dest[0], u'?');

	// Decoding stops when the room is exhausted, also inside an ASCII run.
	TCHAR Guarded[12];
	// Two marker units beyond the room of 10 show that nothing is written past it.
	std::fill(std::begin(Guarded), std::end(Guarded), u'#');
	// The 16 aligned bytes form two runs of 8. After the first, only 2 units of room remain, so
	// the second must not be copied whole.
	alignas(8) const char Ascii[] = "0123456789abcdef";
	EXPECT_EQ(FUnicodeTranscode::Utf8ToUtf16(Guarded, 10, Ascii, 16), 10);
	EXPECT_EQ(std::u16string(Guarded, 12), u"0123456789##");
}

TEST(UnicodeTranscode, EncodingFailsWhenACodePointDoesNotFit)
{
	char Dest[8];
	std::fill(std::begin(Dest), std::end(Dest), '#');
	const TCHAR Units[] = {u'a', 0xD83D, 0xDE00};
	// A null destination with no room only measures: 1 byte for the letter and 4 for the pair.
	EXPECT_EQ(FUnicodeTranscode::Utf16ToUtf8(nullptr, 0, Units, 3), 5);
	// After the letter 3 bytes are left and the pair needs 4. The call reports -1, the letter
	// stays written and no part of the pair is stored.
	EXPECT_EQ(FUnicodeTranscode::Utf16ToUtf8(Dest, 4, Units, 3), -1);
	EXPECT_EQ(std::string(Dest, 8), "a#######");
	EXPECT_EQ(FUnicodeTranscode::Utf16ToUtf8(Dest, 5, Units, 3), 5);
}

// ASCII runs are encoded several units at a time: every length of run before and after each kind
// of other unit, into every room, gives what encoding the code points one by one gives (whole code
// points written while they fit, then -1).
TEST(UnicodeTranscode, AsciiRunsAroundOtherUnitsEncodeAsCodePointsOneByOneIntoEveryRoom)
{
	const std::vector<std::u16string> Others = {u"\u0080", u"\u07FF", u"\u0800", u"\U0001F600", {char16_t(0xD800)},
		{char16_t(0xDC00)}, {char16_t(0xFFFE)}, u"\uFFFD"};
	for (const std::u16string& Other : Others)
	{
		for (int32 Before = 0; Before <= 19; ++Before)
		{
			for (int32 After : {0, 1, 7, 8, 9, 17})
			{
				// Pieces of at most 2 units: each encoded on its own, as the reference.
				std::vector<std::u16string> Pieces;
				for (int32 Index = 0; Index < Before; ++Index)
				{
					// Neighbouring units differ, so a run that is shifted or copied twice cannot
					// pass unnoticed.
					Pieces.push_back(std::u16string(1, char16_t(u'!' + Index % 90)));
				}
				Pieces.push_back(Other);
				for (int32 Index = 0; Index < After; ++Index)
				{
					Pieces.push_back(std::u16string(1, char16_t(u'~' - Index % 90)));
				}
				std::u16string Units;
				std::vector<std::string> Encoded;
				for (const std::u16string& Piece : Pieces)
				{
					Units += Piece;
					char Bytes[8];
					const int64 Count = FUnicodeTranscode::Utf16ToUtf8(Bytes, 8, Piece.data(), static_cast<int64>(Piece.size()));
					// Must stop the test here: a negative count would turn into a huge length in
					// the next statement.
					ASSERT_GT(Count, 0);
					Encoded.push_back(std::string(Bytes, static_cast<SIZE_T>(Count)));
				}
				std::string Whole;
				for (const std::string& Piece : Encoded)
				{
					Whole += Piece;
				}
				const int64 UnitCount = static_cast<int64>(Units.size());
				SCOPED_TRACE(testing::Message() << "other " << std::hex << int(Other[0]) << std::dec << ", " << Before
														<< " before, " << After << " after");
				EXPECT_EQ(FUnicodeTranscode::Utf16ToUtf8(nullptr, 0, Units.data(), UnitCount), static_cast<int64>(Whole.size()));
				// Below the full size each room is too small and must give -1; only the last one
				// succeeds.
				for (int64 Room = 0; Room <= static_cast<int64>(Whole.size()); ++Room)
				{
					std::string Fitting;
					for (const std::string& Piece : Encoded)
					{
						// Stops at the first piece that does not fit, even if a later one would.
						// With one letter, U+0800 and one letter into 3 bytes, only the first
						// letter is expected.
						if (Fitting.size() + Piece.size() > static_cast<SIZE_T>(Room))
						{
							break;
						}
						Fitting += Piece;
					}
					// The extra byte is a marker that must survive, and it gives the call a
					// non-null destination even when the room is 0, so that call is not a
					// measuring one.
					std::vector<char> Dest(static_cast<SIZE_T>(Room) + 1, '#');
					const int64 Result = FUnicodeTranscode::Utf16ToUtf8(Dest.data(), Room, Units.data(), UnitCount);
					EXPECT_EQ(Result, Room == static_cast<int64>(Whole.size()) ? Room : -1) << "room " << Room;
					EXPECT_EQ(std::string(Dest.data(), Dest.size()), Fitting + std::string(Dest.size() - Fitting.size(), '#'))
						<< "room " << Room;
				}
			}
		}
	}
}

TEST(NarrowToWideChars, ConvertsWhatFitsAndReportsShortRoom)
{
	TCHAR Dest[8];
	std::fill(std::begin(Dest), std::end(Dest), u'#');
	// Success returns the position after the last unit written. No terminator is added, so the
	// marker at index 3 remains.
	EXPECT_EQ(NarrowToWideChars(Dest, 8, "ab\xE9", 3, u'*'), Dest + 3);
	EXPECT_EQ(std::u16string(Dest, 4), u"ab*#");

	std::fill(std::begin(Dest), std::end(Dest), u'#');
	// Too little room is reported as null, but the two units that fitted have been written.
	EXPECT_EQ(NarrowToWideChars(Dest, 2, "abc", 3, u'?'), nullptr);
	EXPECT_EQ(std::u16string(Dest, 3), u"ab#");

	EXPECT_EQ(NarrowToWideChars(Dest, 4, "abc", 0, u'?'), Dest);
}

TEST(WideToUtf8Chars, MeasuresAndConvertsIntoTheCallersRoomWithoutATerminator)
{
	const TCHAR Units[] = {u'a', 0xD800, u'b', 0xD83D, 0xDE00, 0x20AC};
	EXPECT_EQ(MeasureWideAsUtf8(Units, 6), 1 + 1 + 1 + 4 + 3);
	EXPECT_EQ(MeasureWideAsUtf8(nullptr, 6), 0);
	EXPECT_EQ(MeasureWideAsUtf8(Units, 0), 0);

	char Dest[16];
	std::fill(std::begin(Dest), std::end(Dest), '#');
	EXPECT_EQ(WideToUtf8Chars(Dest, 10, Units, 6), 10);
	EXPECT_EQ(std::string(Dest, 11), "a?b\xF0\x9F\x98\x80\xE2\x82\xAC#");

	std::fill(std::begin(Dest), std::end(Dest), '#');
	// The first five units take 1 + 1 + 1 + 4 = 7 bytes; the last needs 3 and only 2 remain, so it
	// is left out entirely.
	EXPECT_EQ(WideToUtf8Chars(Dest, 9, Units, 6), -1);
	EXPECT_EQ(std::string(Dest, 8), "a?b\xF0\x9F\x98\x80#");
	EXPECT_EQ(WideToUtf8Chars(Dest, 0, Units, 1), -1);
	// A null source counts as empty input and gives 0, not the -1 of a room that is too small.
	EXPECT_EQ(WideToUtf8Chars(Dest, 4, nullptr, 3), 0);
}
