/*
 * Pins down the byte format of serialized strings and how loading treats input that is unusual or
 * refused. A signed 32-bit count comes first: positive for 8-bit characters, negative for UTF-16
 * units, with the terminator included in either case. Helpers save a string to an array or load
 * one while capturing the log, and the tests compare bytes, text, error flags and log lines. The
 * last tests measure allocations during a refusal and the memory reported to a counting archive.
 */
#include "ArchiveTestBytes.h"
#include "Logging/OutputDeviceHub.h"
#include "ScopedAllocationCounter.h"
#include "Serialization/Archive.h"
#include "Serialization/ByteCountingArchive.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "String/FString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Both options must be set before the string is written, because they decide the count as well as
// the characters after it.
TArray<uint8> SaveString(FString String, bool bForceWide = false, bool bSwap = false)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SetForceWideStrings(bForceWide);
	Writer.SetByteSwapping(bSwap);
	SerializeString(Writer, String);
	return Bytes;
}

// Loads a string from Bytes; the log lines the load wrote go to OutLog.
FString LoadString(FMemoryReader& Reader, std::string& OutLog, FString Start = FString())
{
	// The capture has to exist before the load, or the lines it logs would be missed.
	FCapturedLogLines Captured;
	SerializeString(Reader, Start);
	OutLog = Captured.Text();
	return Start;
}

// Passing a pointer and a count keeps embedded zeros, at which a plain literal would end.
FString WithUnits(std::initializer_list<TCHAR> Units)
{
	return FString(Units.begin(), static_cast<int32>(Units.size()));
}
} // namespace

TEST(StringSerialization, SavesEightBitTextWhenEveryUnitFits)
{
	struct FCase
	{
		const char* Name;
		FString String;
		std::vector<int> Bytes;
	};
	// A buffer holding just a terminator saves a count of 1 and one zero byte, while a string
	// without a buffer saves a count of 0 and nothing more.
	FString OnlyTerminator;
	OnlyTerminator.GetCharArray().Add(0);
	// The character U+00E9 does not fit below 128, so it is saved as UTF-16: two units with the
	// terminator, count -2, stored as FE FF FF FF.
	const FCase Cases[] = {
		{"abc", FString(u"abc"), {4, 0, 0, 0, 'a', 'b', 'c', 0}},
		{"empty without buffer", FString(), {0, 0, 0, 0}},
		{"only the terminator", OnlyTerminator, {1, 0, 0, 0, 0}},
		{"unit above 127", FString(u"\u00e9"), {0xFE, 0xFF, 0xFF, 0xFF, 0xE9, 0x00, 0x00, 0x00}},
		// A unit past an embedded zero still decides the form: 8-bit text would lose it.
		{"wide unit after a zero", WithUnits({u'a', 0, u'\u0100'}), {0xFC, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0, 0x00, 0x01, 0, 0}},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(ToVector(SaveString(Case.String)), Case.Bytes) << Case.Name;
	}
}

TEST(StringSerialization, ForcedWideAndSwappedForms)
{
	// Three units with the terminator give the count -3, stored as FD FF FF FF.
	EXPECT_EQ(ToVector(SaveString(FString(u"ab"), true)), (std::vector<int>{0xFD, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 0, 0}));
	// Forced wide, an empty string is no longer a bare 0: it becomes the count -1 followed by one
	// zero unit.
	EXPECT_EQ(ToVector(SaveString(FString(), true)), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
	// Swapping reverses the count and each UTF-16 unit, so -2 is stored as FF FF FF FE and U+0102
	// as 01 02. In 8-bit text only the count changes.
	EXPECT_EQ(ToVector(SaveString(FString(u"\u0102"), false, true)),
		(std::vector<int>{0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02, 0, 0}));
	EXPECT_EQ(ToVector(SaveString(FString(u"ab"), false, true)), (std::vector<int>{0, 0, 0, 3, 'a', 'b', 0}));
}

TEST(StringSerialization, RoundTripsInEveryForm)
{
	const FString Strings[] = {FString(), FString(u"x"), FString(u"plain text"), FString(u"caf\u00e9 \u4e2d"),
		FString::MakeFilled(300, u'q')};
	for (const FString& String : Strings)
	{
		for (bool bForceWide : {false, true})
		{
			for (bool bSwap : {false, true})
			{
				const TArray<uint8> Bytes = SaveString(String, bForceWide, bSwap);
				FMemoryReader Reader(Bytes);
				// The reader needs the same swap setting as the writer, but no wide setting, since
				// the sign of the count tells the form.
				Reader.SetByteSwapping(bSwap);
				// Starting with other text shows that a load replaces the contents, including when
				// the saved string is empty.
				FString Loaded(u"previous");
				SerializeString(Reader, Loaded);
				EXPECT_FALSE(Reader.IsError());
				EXPECT_TRUE(Reader.AtEnd());
				EXPECT_EQ(Loaded.Len(), String.Len());
				EXPECT_EQ(std::u16string(*Loaded), std::u16string(*String));
			}
		}
	}
}

TEST(StringSerialization, LoadsWhatOtherWritersProduce)
{
	struct FCase
	{
		const char* Name;
		std::initializer_list<int> Bytes;
		std::u16string Text;
		int32 Length;
	};
	// These inputs are repaired without an error or a log line. The stored terminator is not
	// relied on: with count 3 and bytes x, y, z, the last one is overwritten and xy remains. With
	// count -5, a 0xFFFF unit at index 2 cuts the text to ab although c follows.
	const FCase Cases[] = {
		{"8-bit bytes above 127 become ?", {4, 0, 0, 0, 'a', 0x80, 0xFF, 0}, u"a??", 3},
		{"8-bit last byte is forced to zero", {3, 0, 0, 0, 'x', 'y', 'z'}, u"xy", 2},
		{"UTF-16 last unit is forced to zero", {0xFE, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0}, u"a", 1},
		{"UTF-16 cut at the first 0xFFFF", {0xFB, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 0xFF, 0xFF, 'c', 0, 0, 0}, u"ab", 2},
		{"SaveNum 1 is the empty string", {1, 0, 0, 0, 0}, u"", 0},
		{"SaveNum -1 is the empty string", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, u"", 0},
	};
	for (const FCase& Case : Cases)
	{
		const TArray<uint8> Bytes = MakeBytes(Case.Bytes);
		FMemoryReader Reader(Bytes);
		std::string Log;
		const FString Loaded = LoadString(Reader, Log);
		EXPECT_FALSE(Reader.IsError()) << Case.Name;
		EXPECT_EQ(std::u16string(*Loaded), Case.Text) << Case.Name;
		EXPECT_EQ(Loaded.Len(), Case.Length) << Case.Name;
		EXPECT_TRUE(Log.empty()) << Case.Name;
	}
}

TEST(StringSerialization, EmptyLoadsKeepNoBuffer)
{
	for (std::initializer_list<int> Bytes : {std::initializer_list<int>{0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}})
	{
		const TArray<uint8> Data = MakeBytes(Bytes);
		FMemoryReader Reader(Data);
		FString Loaded(u"had a buffer");
		SerializeString(Reader, Loaded);
		EXPECT_EQ(Loaded.GetCharArray().Num(), 0);
		// A capacity of zero means the old buffer was released, not just emptied.
		EXPECT_EQ(Loaded.GetCharArray().Max(), 0);
	}
}

TEST(StringSerialization, RefusedLengthsFailCriticallyLogAndKeepTheString)
{
	struct FCase
	{
		const char* Name;
		std::initializer_list<int> Bytes;
		int64 MaxElementCount;
		std::string Log;
	};
	// A MaxElementCount of 0 sets no limit, so those cases are judged by the bytes left in the
	// stream. The limit comes first: the wide case has no bytes after its count, yet reports Max 4
	// and not 0. The most negative count gets its own message, as its magnitude does not fit an
	// int32.
	const FCase Cases[] = {
		{"most negative SaveNum", {0x00, 0x00, 0x00, 0x80}, 0, "LogCore: Error: Archive is corrupted\n"},
		{"above MaxElementCount", {5, 0, 0, 0, 'a', 'b', 'c', 'd', 0}, 4, "LogCore: Error: String is too large (Size: 5, Max: 4)\n"},
		{"wide above MaxElementCount", {0xFB, 0xFF, 0xFF, 0xFF}, 4, "LogCore: Error: String is too large (Size: 5, Max: 4)\n"},
		// The stream holds 3 bytes after the length: 3 8-bit units, or 1 UTF-16 unit.
		{"8-bit text beyond the end", {6, 0, 0, 0, 'a', 'b', 0}, 0, "LogCore: Error: String is too large (Size: 6, Max: 3)\n"},
		{"UTF-16 text beyond the end", {0xFE, 0xFF, 0xFF, 0xFF, 'a', 0, 0}, 0, "LogCore: Error: String is too large (Size: 2, Max: 1)\n"},
		{"huge length in a short stream", {0xFF, 0xFF, 0xFF, 0x7F}, 0, "LogCore: Error: String is too large (Size: 2147483647, Max: 0)\n"},
	};
	for (const FCase& Case : Cases)
	{
		const TArray<uint8> Bytes = MakeBytes(Case.Bytes);
		FMemoryReader Reader(Bytes);
		Reader.SetMaxElementCount(Case.MaxElementCount);
		std::string Log;
		const FString Loaded = LoadString(Reader, Log, FString(u"unchanged"));
		EXPECT_TRUE(Reader.IsError()) << Case.Name;
		EXPECT_TRUE(Reader.IsCriticalError()) << Case.Name;
		EXPECT_EQ(Log, Case.Log) << Case.Name;
		EXPECT_TRUE(Loaded == FString(u"unchanged")) << Case.Name;
	}
}

TEST(StringSerialization, RefusedLengthAllocatesNothing)
{
	const TArray<uint8> Bytes = MakeBytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'});
	FCapturedLogLines Captured;
	// The refusal is logged. With a device on the master thread the hub hands the line on at once
	// instead of keeping it in its growing buffer, and the first line a process logs sets the log
	// up (its categories and names): one refusal before the count keeps both out of it.
	FRecordingOutputDevice MasterDevice;
	FOutputDeviceHub::Get().MakeCallingThreadMaster();
	FOutputDeviceHub::Get().AddOutputDevice(&MasterDevice);
	{
		FMemoryReader Reader(Bytes);
		FString Loaded;
		SerializeString(Reader, Loaded);
	}
	FMemoryReader Reader(Bytes);
	FString Loaded;
	// Starts after the reader and the string exist, so only the load is counted.
	FScopedAllocationCounter Allocations;
	SerializeString(Reader, Loaded);
	// Read before the device is removed and the checks run, since their allocations would be
	// counted too.
	const uint64 NumAllocations = Allocations.NumAllocations();
	// MasterDevice is a local, so the hub must let go of it before the test returns.
	FOutputDeviceHub::Get().RemoveOutputDevice(&MasterDevice);
	EXPECT_EQ(NumAllocations, 0u);
	EXPECT_TRUE(Reader.IsCriticalError());
	// One byte follows the count, hence Max 1. The line is expected twice, from the warm-up and
	// from the measured load.
	const std::string Refusal = "LogCore: Error: String is too large (Size: 2147483647, Max: 1)";
	EXPECT_EQ(Captured.Lines(), std::vector<std::string>({Refusal, Refusal}));
}

TEST(StringSerialization, SavingCountsTheStringsBytes)
{
	FByteCountingArchive Writer;
	FString String(u"abc");
	String.GetCharArray().Reserve(10);
	SerializeString(Writer, String);
	// Four units with the terminator, at 2 bytes each, make 8; the count written to a real stream
	// is not included. The reserve of 10 units accounts for at least 20 bytes of capacity.
	EXPECT_EQ(Writer.GetNumBytes(), 8u);
	EXPECT_GE(Writer.GetMaxBytes(), 20u);
}
