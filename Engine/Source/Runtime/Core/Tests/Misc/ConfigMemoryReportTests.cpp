/*
 * Checks the memory report that a configuration cache dumps to an output device, and the counting
 * archive that supplies its figures. The tests add files from literal text, measure each one
 * separately with Measure, then compare those figures with the lines that Dump writes, either
 * parsed by ParseRow or matched whole against lines built by Row. The cache stays in memory
 * throughout. Expected numbers are measured rather than written down, so they follow the sizes of
 * the types.
 */
#include "Misc/ConfigCache.h"

#include "ConfigTestHelpers.h"
#include "RecordingOutputDevice.h"
#include "Serialization/ArraySerialization.h"
#include "Serialization/ByteCountingArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ConfigTest::Narrow;

namespace
{
std::string PadLeft(const std::string& Text, size_t Width)
{
	// The size is compared first because Width - Text.size() is unsigned and would wrap around for
	// a text longer than the column.
	return Text.size() >= Width ? Text : std::string(Width - Text.size(), ' ') + Text;
}

std::string Row(const std::string& Name, size_t NameWidth, uint64 Num, size_t NumWidth, uint64 Max, size_t MaxWidth)
{
	return PadLeft(Name, NameWidth) + " " + PadLeft(std::to_string(Num), NumWidth) + " " + PadLeft(std::to_string(Max), MaxWidth);
}

struct FMeasure
{
	uint64 NumBytes;
	uint64 MaxBytes;
};

// Serializes the file into a counting archive, which adds up bytes in use and bytes allocated
// without storing the data.
FMeasure Measure(FIniFile& File)
{
	FByteCountingArchive Counter;
	Counter << File;
	return FMeasure{Counter.GetNumBytes(), Counter.GetMaxBytes()};
}

struct FReportRow
{
	std::string Name;
	uint64 NumBytes;
	uint64 MaxBytes;
};

// A data row split at its runs of spaces; names here hold none.
FReportRow ParseRow(const std::string& Line)
{
	std::vector<std::string> Words;
	size_t Pos = 0;
	while (Pos < Line.size())
	{
		const size_t Start = Line.find_first_not_of(' ', Pos);
		// Only trailing spaces are left, so there is no further word.
		if (Start == std::string::npos)
		{
			break;
		}
		const size_t End = Line.find(' ', Start);
		Words.push_back(Line.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
		Pos = End == std::string::npos ? Line.size() : End;
	}
	EXPECT_EQ(Words.size(), 3u) << Line;
	// The expectation above doesn't stop the function. Filling a short row up with "0" keeps the
	// indexing and the number conversion below from failing on a malformed line, so the test goes
	// on to report it.
	Words.resize(3, "0");
	return FReportRow{Words[0], std::stoull(Words[1]), std::stoull(Words[2])};
}

// Each text the device recorded becomes one line, so the tests can address rows by index: the
// title at 0, the headings at 1, then the files, and the total last.
std::vector<std::string> DumpLines(FConfigCache& Cache)
{
	FRecordingOutputDevice Device;
	Cache.Dump(Device);
	std::vector<std::string> Lines;
	for (const std::u16string& Text : Device.Texts())
	{
		Lines.push_back(Narrow(Text.c_str(), static_cast<int32>(Text.size())));
	}
	return Lines;
}

class ConfigMemoryReport : public ::testing::Test
{
protected:
	ConfigTest::FScopedConfig Scope;
	FConfigCache Cache;

	// In-memory mode keeps the files made up here from being written to the scratch disk.
	void SetUp() override { Cache.SetInMemoryOnly(true); }

	FIniFile& AddFile(const TCHAR* Name, const TCHAR* Text)
	{
		FIniFile& File = Cache.Add(Name);
		File.ProcessInputText(Text);
		return File;
	}
};

constexpr TCHAR SmallText[] = u"[A]\nk=v\n";
constexpr TCHAR LargeText[] = u"[Net]\nHost=example.invalid\nPort=7777\nRetry=1\nRetry=2\nRetry=3\n"
							  u"[Log]\nLevel=Verbose\nPath=Saved/Logs/a-rather-long-file-name.log\n";
} // namespace

TEST(ByteCountingArchive, AddsUpWhatContainersReportAndWritesNothing)
{
	FByteCountingArchive Counter;
	EXPECT_TRUE(Counter.IsSaving());
	EXPECT_FALSE(Counter.IsLoading());

	// Byte arrays report their count and capacity; string arrays 16 bytes per element, and then
	// each string two bytes per unit, terminator included.
	TArray<uint8> Bytes;
	// Reserving more than is added makes count and capacity differ, so a counter that mixed up the
	// two would show.
	Bytes.Reserve(32);
	Bytes.AddZeroed(5);
	Counter << Bytes;
	EXPECT_EQ(Counter.GetNumBytes(), 5u);
	EXPECT_EQ(Counter.GetMaxBytes(), static_cast<SIZE_T>(Bytes.Max()));

	FByteCountingArchive ArrayCounter;
	TArray<FString> Strings;
	Strings.Reserve(4);
	Strings.Add(FString(u"ab"));
	ArrayCounter << Strings;
	const SIZE_T StringMax = static_cast<SIZE_T>(Strings[0].GetCharArray().Max()) * 2;
	// One element of 16 bytes, then "ab" with its terminator: 3 units of 2 bytes each.
	EXPECT_EQ(ArrayCounter.GetNumBytes(), 16u + 6u);
	EXPECT_EQ(ArrayCounter.GetMaxBytes(), static_cast<SIZE_T>(Strings.Max()) * 16 + StringMax);

	EXPECT_EQ(Counter.Tell(), -1);
	EXPECT_FALSE(Counter.IsError());
	EXPECT_FALSE(ArrayCounter.IsError());
}

TEST_F(ConfigMemoryReport, ListsFilesMostUsedFirstWithConsistentTotals)
{
	// Added smallest first, so the order of the rows comes from the sort, not from the cache.
	FIniFile& Small = AddFile(u"Small.ini", SmallText);
	FIniFile& Large = AddFile(u"Large.ini", LargeText);
	const FMeasure SmallBytes = Measure(Small);
	const FMeasure LargeBytes = Measure(Large);
	// The order checked below rests on this. With equal use the allocated bytes would decide
	// instead.
	ASSERT_GT(LargeBytes.NumBytes, SmallBytes.NumBytes);

	const std::vector<std::string> Lines = DumpLines(Cache);
	// Title, headings, two files and the total.
	ASSERT_EQ(Lines.size(), 5u);
	EXPECT_EQ(Lines[0], "Config cache memory usage:");

	const FReportRow First = ParseRow(Lines[2]);
	const FReportRow Second = ParseRow(Lines[3]);
	const FReportRow Total = ParseRow(Lines[4]);
	EXPECT_EQ(First.Name, "Large.ini");
	EXPECT_EQ(Second.Name, "Small.ini");
	EXPECT_EQ(First.NumBytes, LargeBytes.NumBytes);
	EXPECT_EQ(First.MaxBytes, LargeBytes.MaxBytes);
	EXPECT_EQ(Second.NumBytes, SmallBytes.NumBytes);
	EXPECT_EQ(Second.MaxBytes, SmallBytes.MaxBytes);
	for (const FReportRow& File : {First, Second})
	{
		EXPECT_GT(File.NumBytes, 0u) << File.Name;
		EXPECT_GE(File.MaxBytes, File.NumBytes) << File.Name;
	}

	// Both totals carry the same map bytes on top of the rows, and the allocated total is the
	// cache's measured usage.
	EXPECT_EQ(Total.Name, "Total");
	// What the total has beyond the rows belongs to the map itself, which takes at least the size
	// of one FIniFile for each file.
	const uint64 MapBytes = Total.MaxBytes - (First.MaxBytes + Second.MaxBytes);
	EXPECT_GE(MapBytes, 2 * sizeof(FIniFile));
	// The map counts in full in both columns: rows using 100 and 300 bytes with a map of 500 give
	// a NumBytes total of 900.
	EXPECT_EQ(Total.NumBytes, First.NumBytes + Second.NumBytes + MapBytes);
	EXPECT_EQ(Cache.MeasureMemoryUsage(), Total.MaxBytes);
}

TEST_F(ConfigMemoryReport, EqualUseIsOrderedByAllocation)
{
	// Added first, so the order of addition alone would not put Roomy.ini on top.
	AddFile(u"Tight.ini", SmallText);
	// The same contents with room to spare in a value's text: equal use, more allocated.
	FIniFile& Roomy = AddFile(u"Roomy.ini", SmallText);
	FConfigValue* Value = Roomy.FindSection(FString(u"A"))->Find(FInternedName::FromWide(u"k"));
	ASSERT_NE(Value, nullptr);
	// Raises the capacity of the text but not its length, so only MaxBytes grows.
	Value->SavedValue.GetCharArray().Reserve(64);

	const std::vector<std::string> Lines = DumpLines(Cache);
	ASSERT_EQ(Lines.size(), 5u);
	const FReportRow First = ParseRow(Lines[2]);
	const FReportRow Second = ParseRow(Lines[3]);
	// The tie is what brings the second sort key into play, so the test stops if there is none.
	ASSERT_EQ(First.NumBytes, Second.NumBytes);
	EXPECT_GT(First.MaxBytes, Second.MaxBytes);
	EXPECT_EQ(First.Name, "Roomy.ini");
	EXPECT_EQ(Second.Name, "Tight.ini");
}

TEST_F(ConfigMemoryReport, ColumnsAreRightAlignedToTheLongestNameAndNumberPlusTen)
{
	FIniFile& Short = AddFile(u"a.ini", SmallText);
	FIniFile& Long = AddFile(u"SomewhatLongerName.ini", LargeText);
	const FMeasure ShortBytes = Measure(Short);
	const FMeasure LongBytes = Measure(Long);
	// The cache's measured usage less the allocations of both files leaves the map's share, which
	// the total row adds to both of its columns.
	const uint64 MapBytes = Cache.MeasureMemoryUsage() - ShortBytes.MaxBytes - LongBytes.MaxBytes;

	const size_t NameWidth = std::string("SomewhatLongerName.ini").size();
	// Only the file rows set the widths, not the total. If the largest file figure is 950, the
	// column is 13 wide, and a total of 12000 then has eight spaces of padding instead of ten.
	const size_t NumWidth = std::max(std::to_string(ShortBytes.NumBytes).size(), std::to_string(LongBytes.NumBytes).size()) + 10;
	const size_t MaxWidth = std::max(std::to_string(ShortBytes.MaxBytes).size(), std::to_string(LongBytes.MaxBytes).size()) + 10;
	const std::vector<std::string> Expected = {
		"Config cache memory usage:",
		PadLeft("FileName", NameWidth) + " " + PadLeft("NumBytes", NumWidth) + " " + PadLeft("MaxBytes", MaxWidth),
		Row("SomewhatLongerName.ini", NameWidth, LongBytes.NumBytes, NumWidth, LongBytes.MaxBytes, MaxWidth),
		Row("a.ini", NameWidth, ShortBytes.NumBytes, NumWidth, ShortBytes.MaxBytes, MaxWidth),
		Row("Total", NameWidth, ShortBytes.NumBytes + LongBytes.NumBytes + MapBytes, NumWidth,
			ShortBytes.MaxBytes + LongBytes.MaxBytes + MapBytes, MaxWidth),
	};
	EXPECT_EQ(DumpLines(Cache), Expected);
}

TEST_F(ConfigMemoryReport, NamesWiderThanTheColumnAreWrittenWhole)
{
	// The name column is only as wide as "x.i"; the header's and the total's labels still
	// appear in full rather than cut to the column.
	FIniFile& File = AddFile(u"x.i", SmallText);
	const FMeasure Bytes = Measure(File);
	const std::vector<std::string> Lines = DumpLines(Cache);
	ASSERT_EQ(Lines.size(), 4u);
	// The ninth character is the space between columns: the label takes its full eight although
	// the column is three wide.
	EXPECT_EQ(Lines[1].substr(0, 9), "FileName ");
	EXPECT_EQ(Lines[2], Row("x.i", 3, Bytes.NumBytes, std::to_string(Bytes.NumBytes).size() + 10, Bytes.MaxBytes,
							std::to_string(Bytes.MaxBytes).size() + 10));
	EXPECT_EQ(Lines[3].substr(0, 6), "Total ");
}

TEST_F(ConfigMemoryReport, EmptyCacheReportsOnlyTheMapItself)
{
	const uint64 MapBytes = Cache.MeasureMemoryUsage();
	// With no files the name column has width 0 and the number columns 0 + 10. "NumBytes" is
	// padded to ten characters and follows the separating space, which makes the three spaces in
	// the headings.
	const std::vector<std::string> Expected = {
		"Config cache memory usage:",
		"FileName   NumBytes   MaxBytes",
		Row("Total", 0, MapBytes, 10, MapBytes, 10),
	};
	EXPECT_EQ(DumpLines(Cache), Expected);
}
