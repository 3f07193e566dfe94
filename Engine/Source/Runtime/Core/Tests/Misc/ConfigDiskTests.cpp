/*
 * Takes the configuration cache through files on a scratch disk. Text flushed by one cache is
 * compared byte by byte and read back by a second one, UTF-16 bytes are put on disk and read, and
 * two ways of holding back writes are shown to leave no file. SavedIni and SavedIniOnDisk name the
 * same file, once as the cache sees it and once beneath the scratch disk.
 */
#include "Misc/ConfigCache.h"

#include "ConfigTestHelpers.h"
#include "HAL/SandboxFixture.h"

#include <gtest/gtest.h>

#include <string>

using ConfigTest::Narrow;

namespace
{
constexpr TCHAR SavedIni[] = u"../../../Engine/Saved/Config/Linux/Game.ini";
constexpr char SavedIniOnDisk[] = "Engine/Saved/Config/Linux/Game.ini";

TEST(ConfigDisk, AFlushedFileIsWrittenAsUtf8AndAFreshCacheReadsItBack)
{
	ConfigTest::FScopedConfig Scope;
	{
		FConfigCache Cache;
		FIniFile* File = Cache.Find(FString(SavedIni), true);
		ASSERT_NE(File, nullptr);
		File->CombineText(u"[Player]\nName=\u00C5sa\nLevel=7\n");
		Cache.Flush(FString(SavedIni));
		// Flushing a named file also drops it from the cache, so File must not be used after the
		// flush.
		EXPECT_EQ(Cache.FindConfigFile(FString(SavedIni)), nullptr);
	}
	EXPECT_EQ(ReadWholeFile(Scope.Disk.Documents(SavedIniOnDisk)), "[Player]\nName=\xC3\x85sa\nLevel=7\n");

	FConfigCache Fresh;
	FString Value;
	EXPECT_TRUE(Fresh.GetString(u"Player", u"Name", Value, FString(SavedIni)));
	EXPECT_EQ(Narrow(Value), "\\u00c5sa");
	ASSERT_NE(Fresh.FindConfigFile(FString(SavedIni)), nullptr);
	EXPECT_FALSE(Fresh.FindConfigFile(FString(SavedIni))->bDirty);
}

TEST(ConfigDisk, FilesWrittenInUtf16AreRead)
{
	ConfigTest::FScopedConfig Scope;
	std::string Utf16("\xFF\xFE", 2);
	for (char Byte : std::string("[S]\nk="))
	{
		Utf16 += Byte;
		Utf16 += '\0';
	}
	// U+20AC with its low byte first, like the letters above with their zero high bytes.
	Utf16 += "\xAC\x20";
	WriteWholeFile(Scope.Disk.Documents(SavedIniOnDisk), Utf16);

	FConfigCache Cache;
	FString Value;
	EXPECT_TRUE(Cache.GetString(u"S", u"k", Value, FString(SavedIni)));
	EXPECT_EQ(Narrow(Value), "\\u20ac");
}

TEST(ConfigDisk, MissingFilesAreNotFoundAndNothingIsWrittenWhileOff)
{
	ConfigTest::FScopedConfig Scope;
	FConfigCache Cache;
	EXPECT_EQ(Cache.Find(FString(SavedIni), false), nullptr);
	FIniFile* File = Cache.Find(FString(SavedIni), true);
	ASSERT_NE(File, nullptr);
	File->CombineText(u"[S]\nk=v");
	Cache.SetInMemoryOnly(true);
	Cache.Flush(FString());
	// Back to normal, so that the second flush is held back by the file operations switch alone.
	Cache.SetInMemoryOnly(false);
	Cache.TurnFileOperationsOff();
	Cache.Flush(FString());
	EXPECT_FALSE(std::filesystem::exists(Scope.Disk.Documents(SavedIniOnDisk)));
	Cache.TurnFileOperationsOn();
}
} // namespace
