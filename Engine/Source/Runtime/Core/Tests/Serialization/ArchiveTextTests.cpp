#include "ArchiveTestBytes.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/Archive.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "Serialization/TextCustomVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
FText Load(const TArray<uint8>& Bytes, int32 FileVersion, int32 TextVersion, bool& bOutError)
{
	FMemoryReader Reader(Bytes);
	Reader.SetFileVersion(FileVersion);
	if (TextVersion >= 0)
	{
		Reader.GetCustomVersions().SetVersion(FTextCustomVersion::Key, TextVersion, FInternedName());
	}
	FText Text;
	Reader.SerializeText(Text);
	bOutError = Reader.IsError();
	return Text;
}

TArray<uint8> Save(FText& Text, int32 FileVersion)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	if (FileVersion >= 0)
	{
		Writer.SetFileVersion(FileVersion);
	}
	Writer.SerializeText(Text);
	EXPECT_FALSE(Writer.IsError());
	return Bytes;
}
} // namespace

TEST(ArchiveText, SavesALocalizedTextWithItsNamespaceKeyAndSource)
{
	FText Text = FText::MakeLocalized(u"Hi", u"Core", u"Greeting");
	// Flags 8, history 0, then namespace, key and source.
	EXPECT_EQ(ToVector(Save(Text, -1)),
			  (std::vector<int>{8, 0, 0, 0, 0, 5, 0, 0, 0, 'C', 'o', 'r', 'e', 0, 9, 0, 0, 0, 'G', 'r', 'e', 'e', 't',
								'i', 'n', 'g', 0, 3, 0, 0, 0, 'H', 'i', 0}));
}

TEST(ArchiveText, EmptyTextWritesNoString)
{
	FText Text;
	EXPECT_EQ(ToVector(Save(Text, -1)), (std::vector<int>{0, 0, 0, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(ArchiveText, ArchivesBeforeHistoriesWriteSourceNamespaceKeyThenFlags)
{
	FText Text = FText::MakeLocalized(u"Hi", u"Core", u"Greeting");
	EXPECT_EQ(ToVector(Save(Text, 367)),
			  (std::vector<int>{3, 0, 0, 0, 'H', 'i', 0, 5, 0, 0, 0, 'C', 'o', 'r', 'e', 0, 9, 0, 0, 0, 'G', 'r', 'e',
								'e', 't', 'i', 'n', 'g', 0, 8, 0, 0, 0}));
	EXPECT_EQ(ToVector(Save(Text, 225)), (std::vector<int>{3, 0, 0, 0, 'H', 'i', 0, 8, 0, 0, 0}));
}

// Each form read back gives the text it was written from, showing its string at once.
TEST(ArchiveText, EveryFormRoundTrips)
{
	struct FCase
	{
		const char* Name;
		FText Text;
		int32 FileVersion;
		const char16_t* Shown;
		uint32 Flags;
	};
	FCase Cases[] = {
		{"localized", FText::MakeLocalized(u"Round", u"Tests", u"Trip"), 500, u"Round", FText::FlagLocalized},
		{"from a string", FText::FromString(FString(u"Plain")), 500, u"Plain",
		 FText::FlagFromString | FText::FlagCultureInvariant},
		{"empty", FText(), 500, u"", 0},
		{"before histories, with key", FText::MakeLocalized(u"Old", u"Tests", u"Old"), 226, u"Old", FText::FlagLocalized},
		{"before keys", FText::MakeLocalized(u"Older", u"Tests", u"Older"), 225, u"Older", FText::FlagLocalized},
	};
	for (FCase& Case : Cases)
	{
		const TArray<uint8> Bytes = Save(Case.Text, Case.FileVersion);
		bool bError = true;
		const FText Loaded = Load(Bytes, Case.FileVersion, 40, bError);
		EXPECT_FALSE(bError) << Case.Name;
		EXPECT_TRUE(std::u16string(*Loaded.ToString()) == std::u16string(Case.Shown)) << Case.Name;
		EXPECT_EQ(Loaded.GetFlags(), Case.Flags) << Case.Name;
	}
}

// A localised text loaded with its key shares the manager's display string with the texts made in
// the program under the same key.
TEST(ArchiveText, LoadedKeyedTextSharesTheDisplayString)
{
	FText Made = FText::MakeLocalized(u"Shared", u"Tests", u"Shared");
	bool bError = true;
	const FText Loaded = Load(Save(Made, -1), 500, -1, bError);
	ASSERT_FALSE(bError);
	EXPECT_EQ(Loaded.GetData()->GetDisplayStringRef().Get(), Made.GetData()->GetDisplayStringRef().Get());
}

// Before text version 32 a text without history carries nothing more: the string after it is not
// read (and a string-made text loads as the empty text).
TEST(ArchiveText, InvariantStringIsReadFromTextVersion32)
{
	const TArray<uint8> Bytes = MakeBytes({0x12, 0, 0, 0, 0xFF, 1, 0, 0, 0, 3, 0, 0, 0, 'H', 'i', 0});
	bool bError = true;
	const FText Before = Load(Bytes, 500, 31, bError);
	EXPECT_FALSE(bError);
	EXPECT_TRUE(Before.ToString().IsEmpty());
	const FText From = Load(Bytes, 500, 32, bError);
	EXPECT_FALSE(bError);
	EXPECT_TRUE(From.ToString() == FString(u"Hi"));
	EXPECT_TRUE(From.IsCultureInvariant());
}

TEST(ArchiveText, PersistentLoadClearsTheUnstoredFlags)
{
	const TArray<uint8> Bytes = MakeBytes({0x1F, 0, 0, 0, 0xFF, 0, 0, 0, 0});
	FMemoryReader Reader(Bytes, true);
	FText Text;
	Reader.SerializeText(Text);
	EXPECT_FALSE(Reader.IsError());
	EXPECT_EQ(Text.GetFlags(), 0x0Bu);
}

// A key read with a zero unit inside is the key up to that unit, as it is written back: the text
// reloaded from its own save shares the display string it was loaded with.
TEST(ArchiveText, KeyWithAZeroUnitSavesAsTheKeyItWasFoundUnder)
{
	const TArray<uint8> Bytes = MakeBytes({0, 0, 0, 0, 0, 2, 0, 0, 0, 'N', 0, 4, 0, 0, 0, 'K', 0, 'Z', 0, 2, 0, 0, 0, 'S', 0});
	bool bError = true;
	FText Loaded = Load(Bytes, 500, -1, bError);
	ASSERT_FALSE(bError);
	const FText Reloaded = Load(Save(Loaded, -1), 500, -1, bError);
	ASSERT_FALSE(bError);
	EXPECT_EQ(Reloaded.GetData()->GetDisplayStringRef().Get(), Loaded.GetData()->GetDisplayStringRef().Get());
}
