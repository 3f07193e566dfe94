#include "ArchiveTestBytes.h"
#include "Internationalization/DisplayText.h"
#include "Serialization/Archive.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ArchiveText, SavesTheTextAsACultureInvariantString)
{
	FDisplayText Text = FDisplayText::MakeLocalized(u"Hi", u"Core", u"Greeting");
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	Writer.SerializeText(Text);
	// Flags 2, no history (-1), "a string follows", the string.
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{2, 0, 0, 0, 0xFF, 1, 0, 0, 0, 3, 0, 0, 0, 'H', 'i', 0}));
}

TEST(ArchiveText, EmptyTextWritesNoString)
{
	FDisplayText Text;
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SerializeText(Text);
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{2, 0, 0, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(ArchiveText, ArchivesBeforeHistoriesWriteOnlyTheFlags)
{
	FDisplayText Text = FDisplayText::MakeLocalized(u"Hi", u"Core", u"Greeting");
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SetFileVersion(367);
	Writer.SerializeText(Text);
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{2, 0, 0, 0}));
}

TEST(ArchiveText, LoadingATextMadeFromAStringFailsTheArchive)
{
	const TArray<uint8> Bytes = MakeBytes({2, 0, 0, 0, 0xFF, 1, 0, 0, 0, 3, 0, 0, 0, 'H', 'i', 0});
	FMemoryReader Reader(Bytes);
	FDisplayText Text;
	Reader.SerializeText(Text);
	EXPECT_TRUE(Reader.IsError());
	EXPECT_EQ(Text.ToString()[0], 0);
}
