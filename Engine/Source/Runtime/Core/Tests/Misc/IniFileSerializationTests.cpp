/*
 * Writes an FIniFile through the archive operator into a byte array and reads it back. Save is the
 * writing half for both tests, and each test then loads from its bytes with an FMemoryReader of
 * its own. The first test fills a file with varied state and expects the loaded copy to match; the
 * second damages or shortens the stream and expects the reader to end in error. An FScopedConfig
 * stands in each test for as long as its files live.
 */
#include "Misc/IniFile.h"

#include "ConfigTestHelpers.h"
#include "Serialization/MapSerialization.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using ConfigTest::Describe;
using ConfigTest::Narrow;
using ConfigTest::Values;

namespace
{
TArray<uint8> Save(FIniFile& File)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer << File;
	EXPECT_FALSE(Writer.IsError());
	return Bytes;
}

TEST(IniFileSerialization, EveryPartOfAFileSurvivesARoundTrip)
{
	ConfigTest::FScopedConfig Scope;
	FIniFile File;
	// The dot command adds without looking for duplicates, so Id holds 1, 2 and 1 again. The @ and
	// * lines store identifying members, for this section and for sections by name ending, and not
	// values.
	File.CombineText(u"[Items]\n.Id=1\n.Id=2\n.Id=1\n@Entries=Name\nPath=%GAME%x\n[Other]\nk=v\n[Base]\n*Rows=Key\n");
	File.bNoSave = true;
	File.Name = FInternedName::FromWide(u"Game");
	FConfigLayerRecord Record;
	Record.Filename = u"../../../Engine/Config/Base.ini";
	Record.bRequired = true;
	Record.CacheKey = u"key";
	File.SourceLayerChain.Put(10000, Record);
	File.HighestLayerKey = 30102;
	File.EngineConfigDir = u"../../../Engine/Config/";
	File.SourceProjectConfigDir = u"../../../Engine/Programs/DEVERE/Config/";
	File.AuxiliaryText = u"aux";
	File.SourceBaseline.reset(new FIniFile());
	File.SourceBaseline->ProcessInputText(u"[Items]\nId=0\n");

	TArray<uint8> Bytes = Save(File);
	FIniFile Loaded;
	FMemoryReader Reader(Bytes);
	Reader << Loaded;
	ASSERT_FALSE(Reader.IsError());
	// Bytes left over would mean that saving and loading disagree about the fields.
	EXPECT_EQ(Reader.Tell(), Bytes.Num());

	EXPECT_EQ(Describe(Loaded), Describe(File));
	EXPECT_EQ(Values(Loaded, u"Items", u"Id"), "1|2|1");
	// The value of the latest key line wins lookups, as before saving.
	EXPECT_EQ(Narrow(Loaded.FindSection(u"items")->Find(FInternedName::FromWide(u"Id"))->SavedValue), "1");
	// GetValue gives the expanded text, with %GAME% replaced by DEVERE, so the expansion has to
	// hold after loading too.
	EXPECT_EQ(Narrow(Loaded.FindSection(u"Items")->Find(FInternedName::FromWide(u"Path"))->GetValue()), "DEVEREx");
	EXPECT_EQ(Narrow(*Loaded.FindSection(u"Items")->StructArrayKeyMembers.Find(FInternedName::FromWide(u"Entries"))), "Name");
	EXPECT_EQ(Loaded.bDirty, File.bDirty);
	EXPECT_TRUE(Loaded.bNoSave);
	EXPECT_TRUE(Loaded.Name == File.Name);
	const FConfigLayerRecord* LoadedRecord = Loaded.SourceLayerChain.Find(10000);
	ASSERT_NE(LoadedRecord, nullptr);
	EXPECT_EQ(Narrow(LoadedRecord->Filename), "../../../Engine/Config/Base.ini");
	EXPECT_TRUE(LoadedRecord->bRequired);
	EXPECT_EQ(Narrow(LoadedRecord->CacheKey), "key");
	EXPECT_EQ(Loaded.HighestLayerKey, 30102);
	EXPECT_EQ(Narrow(Loaded.EngineConfigDir), "../../../Engine/Config/");
	EXPECT_EQ(Narrow(Loaded.SourceProjectConfigDir), "../../../Engine/Programs/DEVERE/Config/");
	EXPECT_EQ(Narrow(Loaded.AuxiliaryText), "aux");
	ASSERT_NE(Loaded.SourceBaseline, nullptr);
	EXPECT_EQ(Describe(*Loaded.SourceBaseline), Describe(*File.SourceBaseline));
	// The baseline is a whole FIniFile, so the format nests; it ends here because the inner file
	// has no baseline.
	EXPECT_EQ(Loaded.SourceBaseline->SourceBaseline, nullptr);
	ASSERT_EQ(Loaded.PerObjectStructArrayKeyMembers.Num(), 1);
	const auto* PerObject = Loaded.PerObjectStructArrayKeyMembers.Find(FString(u"Base"));
	ASSERT_NE(PerObject, nullptr);
	EXPECT_EQ(Narrow(*PerObject->Find(FInternedName::FromWide(u"Rows"))), "Key");
}

TEST(IniFileSerialization, ABadFlagOrACutStreamFailsTheArchive)
{
	ConfigTest::FScopedConfig Scope;
	FIniFile File;
	File.ProcessInputText(u"[S]\nk=v\n");
	TArray<uint8> Bytes = Save(File);

	// The sections come first, then bDirty.
	TArray<uint8> SectionBytes;
	{
		// Writing the sections alone measures them, so the offset below follows the format without
		// a fixed number.
		FMemoryWriter Writer(SectionBytes);
		Writer << File.Sections;
	}
	const int32 DirtyOffset = SectionBytes.Num();
	uint32 Word = 1;
	std::memcpy(&Word, Bytes.GetData() + DirtyOffset, 4);
	// Proves that the offset hits the flag: the plain parse left the file clean, so the word must
	// be 0.
	ASSERT_EQ(Word, 0u);
	// Any flag word but 0 or 1 is malformed; 2 is the nearest such value.
	Word = 2;
	std::memcpy(Bytes.GetData() + DirtyOffset, &Word, 4);
	{
		FIniFile Loaded;
		FMemoryReader Reader(Bytes);
		Reader << Loaded;
		EXPECT_TRUE(Reader.IsError());
	}
	// The cuts fall at the very start, a little later and one byte before the end, since even one
	// missing byte must be an error.
	for (int32 Cut : {1, 4, 10, Bytes.Num() - 1})
	{
		TArray<uint8> Short;
		Short.Append(Bytes.GetData(), Cut);
		FIniFile Loaded;
		FMemoryReader Reader(Short);
		Reader << Loaded;
		EXPECT_TRUE(Reader.IsError()) << Cut;
	}
}
} // namespace
