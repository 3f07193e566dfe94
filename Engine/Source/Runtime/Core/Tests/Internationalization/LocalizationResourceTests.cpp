// LocRes and LocMeta files written field by field, read back into resource tables.
#include "CapturedLogLines.h"
#include "HAL/SandboxFixture.h"
#include "Hash/Crc32.h"
#include "Internationalization/TextLocalizationResource.h"
#include "LocResWriter.h"
#include "Serialization/MemoryReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Both keys are built from text alone, so their hashes are computed here. An entry that a version
// 3 file stored under another hash is therefore not found through this id.
FTextId LocResTestId(const char* Namespace, const char* Key)
{
	return FTextId{FTextKey(FStringOf(Namespace)), FTextKey(FStringOf(Key))};
}

// The translation stored under (Namespace, Key), or "<none>".
std::string LocResTranslation(const FTextLocalizationResource& Resource, const char* Namespace, const char* Key)
{
	const FTextLocalizationResource::FEntry* Entry = Resource.FindEntry(LocResTestId(Namespace, Key));
	return Entry ? Utf8Of(Entry->LocalizedString) : "<none>";
}

// No file is opened for Path: it becomes the entries' LocResId and the name quoted in log lines.
// The expected messages in these tests spell out the default, so changing it means changing them
// too.
bool LoadLocResBytes(const TArray<uint8>& Bytes, FTextLocalizationResource& Resource, int32 Priority,
					 const char* Path = "Test.locres")
{
	FMemoryReader Reader(Bytes);
	return LoadLocResFromArchive(Reader, FStringOf(Path), Resource, Priority);
}

// Keeps the captured lines of the resource loader's own log category, in order, so that output
// from other systems cannot upset an exact comparison. The capture has to be constructed before
// the load it is meant to observe.
std::vector<std::string> LocResLogLines(const FCapturedLogLines& Log)
{
	std::vector<std::string> Kept;
	for (const std::string& Line : Log.Lines())
	{
		// Searching backwards from position 0 can match only at the start of the line, which makes
		// this a prefix test.
		if (Line.rfind("LogTextLocalizationResource", 0) == 0)
		{
			Kept.push_back(Line);
		}
	}
	return Kept;
}

// One namespace "Menu" with the keys and the string array given.
FLocResFile MenuFile(int32 Version, std::vector<FLocResKeyRecord> Keys, std::vector<FLocResStringRecord> Strings)
{
	FLocResFile File;
	File.Version = Version;
	// The writer picks the translation by version: version 0 writes each key's Inline text and
	// ignores Strings, later versions write StringIndex and ignore Inline. One set of arguments
	// can thus describe the same content in every version.
	File.Namespaces = {{"Menu", std::move(Keys)}};
	File.Strings = std::move(Strings);
	return File;
}

// A version 0 file begins directly with its namespace count and has no magic number, so even a
// well-formed one is expected to log this warning.
const std::string LegacyWarning = "LogTextLocalizationResource: Warning: LocRes 'Test.locres' failed the magic number "
								  "check! Assuming this is a legacy resource (please re-generate your localization resources!)";
} // namespace

// Each version's layout, one key "Start" translated as "Commencer".
TEST(LocRes, EveryVersionLoadsItsLayout)
{
	const uint32 SourceHash = HashWideStringCrc32(u"Start", 0);
	for (int32 Version = 0; Version <= 3; ++Version)
	{
		SCOPED_TRACE(Version);
		// "Commencer" is given twice, as the inline text for version 0 and as string 0 for
		// versions 1 to 3, so the same expectations hold on each pass.
		const FLocResFile File = MenuFile(Version, {{"Start", SourceHash, "Commencer", 0, std::nullopt}}, {{"Commencer", 1}});
		FCapturedLogLines Log;
		FTextLocalizationResource Resource;
		// Priority 3 is passed so that the check below sees a value handed through by the loader
		// and not a plain zero.
		EXPECT_TRUE(LoadLocResBytes(File.Bytes(), Resource, 3));
		EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), "Commencer");
		const FTextLocalizationResource::FEntry* Entry = Resource.FindEntry(LocResTestId("Menu", "Start"));
		ASSERT_NE(Entry, nullptr);
		EXPECT_EQ(Entry->SourceHash, SourceHash);
		EXPECT_EQ(Entry->Priority, 3);
		EXPECT_TRUE(Entry->LocResId == FTextKey(FString(u"Test.locres")));
		EXPECT_EQ(LocResLogLines(Log), Version == 0 ? std::vector<std::string>{LegacyWarning} : std::vector<std::string>{});
	}
}

// Neither file yields an entry, so the return value and the log line tell the cases apart: the
// short file counts as a successful legacy load, the newer version as a failure.
TEST(LocRes, ShortOrForeignFilesAndNewerVersions)
{
	struct FCase
	{
		const char* Name;
		TArray<uint8> Bytes;
		bool bLoaded;
		std::vector<std::string> Lines;
	};
	// Ten bytes: a legacy file of no namespaces and six bytes the loader never reaches.
	TArray<uint8> TenBytes = FLocResFile{0, {}, {}, std::nullopt}.Bytes();
	// The empty version 0 file is just a four-byte namespace count of 0. Six more bytes make ten,
	// still fewer than the 16 that the magic number takes.
	for (int32 Index = 0; Index < 6; ++Index)
	{
		TenBytes.Add(0xAB);
	}
	TArray<uint8> Version4 = FLocResFile{3, {}, {}, std::nullopt}.Bytes();
	// The magic number is four 32-bit words, bytes 0 to 15, so index 16 is the version byte.
	Version4[16] = 4;
	const FCase Cases[] = {
		{"TenBytesReadAsVersion0", TenBytes, true, {LegacyWarning}},
		{"Version4IsTooNew", Version4, false,
		 {"LogTextLocalizationResource: Error: LocRes 'Test.locres' is too new to be loaded (File Version: 4, Loader Version: 3)"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The length check applies to the first case alone; for the others the left operand is
		// already true. Comparing with a std::string compares the characters, not the pointers.
		ASSERT_EQ(Case.Name != std::string("TenBytesReadAsVersion0") || Case.Bytes.Num() == 10, true);
		FCapturedLogLines Log;
		FTextLocalizationResource Resource;
		EXPECT_EQ(LoadLocResBytes(Case.Bytes, Resource, 0), Case.bLoaded);
		EXPECT_EQ(Resource.Num(), 0);
		EXPECT_EQ(LocResLogLines(Log), Case.Lines);
	}
}

// The smaller number is the stronger priority, whichever file is loaded first. With 1 then 0 the
// second file replaces the entry, with 0 then 1 it does not, and on the tie of 2 and 2 the first
// stays. The entry also carries the winner's priority, hence the std::min.
TEST(LocRes, LowerPriorityWinsAndEqualKeepsTheFirst)
{
	const FLocResFile First = MenuFile(3, {{"Start", 1, "", 0, std::nullopt}}, {{"first", 1}});
	const FLocResFile Second = MenuFile(3, {{"Start", 2, "", 0, std::nullopt}}, {{"second", 1}});
	struct FCase
	{
		int32 FirstPriority;
		int32 SecondPriority;
		const char* Expected;
	};
	for (const FCase& Case : {FCase{1, 0, "second"}, FCase{0, 1, "first"}, FCase{2, 2, "first"}})
	{
		SCOPED_TRACE(testing::Message() << Case.FirstPriority << " then " << Case.SecondPriority);
		FTextLocalizationResource Resource;
		ASSERT_TRUE(LoadLocResBytes(First.Bytes(), Resource, Case.FirstPriority));
		ASSERT_TRUE(LoadLocResBytes(Second.Bytes(), Resource, Case.SecondPriority));
		EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), Case.Expected);
		EXPECT_EQ(Resource.FindEntry(LocResTestId("Menu", "Start"))->Priority, std::min(Case.FirstPriority, Case.SecondPriority));
	}
}

// Reference counts let keys share one stored string; an index outside the array leaves the key
// without a translation and says which.
TEST(LocRes, StringIndicesAndReferenceCounts)
{
	// A and B use up the count of 2 on string 0 exactly, while C, D and E share string 1, whose
	// count is -1. With two strings the valid indices are 0 and 1, so F at -1 and G at 2 miss on
	// either side.
	const FLocResFile File = MenuFile(2,
		{{"A", 0, "", 0, std::nullopt}, {"B", 0, "", 0, std::nullopt}, {"C", 0, "", 1, std::nullopt},
		 {"D", 0, "", 1, std::nullopt}, {"E", 0, "", 1, std::nullopt}, {"F", 0, "", -1, std::nullopt},
		 {"G", 0, "", 2, std::nullopt}},
		{{"shared by two", 2}, {"shared by any", -1}});
	FCapturedLogLines Log;
	FTextLocalizationResource Resource;
	EXPECT_TRUE(LoadLocResBytes(File.Bytes(), Resource, 0));
	for (const char* Key : {"A", "B"})
	{
		EXPECT_EQ(LocResTranslation(Resource, "Menu", Key), "shared by two") << Key;
	}
	for (const char* Key : {"C", "D", "E"})
	{
		EXPECT_EQ(LocResTranslation(Resource, "Menu", Key), "shared by any") << Key;
	}
	EXPECT_EQ(LocResTranslation(Resource, "Menu", "F"), "");
	EXPECT_EQ(LocResTranslation(Resource, "Menu", "G"), "");
	const std::string Invalid = "LogTextLocalizationResource: Warning: LocRes 'Test.locres' has an invalid localized "
								"string index for namespace 'Menu' and key '%s'. This entry will have no translation.";
	std::vector<std::string> Expected;
	for (const char* Key : {"F", "G"})
	{
		char Line[256];
		std::snprintf(Line, sizeof(Line), Invalid.c_str(), Key);
		Expected.push_back(Line);
	}
	// The vectors are compared whole, so the warnings must come once for each bad key, in file
	// order, with nothing logged for the five good ones.
	EXPECT_EQ(LocResLogLines(Log), Expected);
}

// Version 3 keeps the key hash the file stores; version 2 computes it again.
TEST(LocRes, Version3TrustsTheStoredKeyHash)
{
	for (int32 Version : {2, 3})
	{
		SCOPED_TRACE(Version);
		// The writer puts the false hash into the file for both versions, so the difference seen
		// below comes from the loader alone.
		const FLocResFile File = MenuFile(Version, {{"Start", 0, "", 0, 0x12345678u}}, {{"Commencer", 1}});
		FTextLocalizationResource Resource;
		ASSERT_TRUE(LoadLocResBytes(File.Bytes(), Resource, 0));
		// The same key text with the file's hash supplied by hand. Text and hash both take part in
		// the lookup, so just one of the two ids finds the entry in each version.
		const FTextId Stored{FTextKey(FString(u"Menu")), FTextKey(FString(u"Start"), 0x12345678u)};
		if (Version == 2)
		{
			EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), "Commencer");
			EXPECT_EQ(Resource.FindEntry(Stored), nullptr);
		}
		else
		{
			EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), "<none>");
			ASSERT_NE(Resource.FindEntry(Stored), nullptr);
			EXPECT_EQ(Utf8Of(Resource.FindEntry(Stored)->LocalizedString), "Commencer");
		}
	}
}

// A file that lies about its sizes: the load stops at the first failed read, keeping what it read.
TEST(LocRes, CorruptCountsStopTheLoadAndKeepWhatWasRead)
{
	FLocResFile Huge = MenuFile(3, {{"Start", 0, "", 0, std::nullopt}}, {{"Commencer", 1}});
	// The load must still succeed with this count, so it may not decide how many keys are read or
	// make the loader fail on the memory it suggests.
	Huge.EntriesCount = 0xFFFFFFFFu;
	{
		FTextLocalizationResource Resource;
		EXPECT_TRUE(LoadLocResBytes(Huge.Bytes(), Resource, 0));
		EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), "Commencer");
	}

	// Two keys, the file cut inside the second: the first stays, nothing is made of the second.
	FLocResFile Legacy = MenuFile(0, {{"Start", 0, "Commencer", 0, std::nullopt}, {"Quit", 0, "Quitter", 0, std::nullopt}}, {});
	TArray<uint8> Cut = Legacy.Bytes();
	// The file ends with "Quitter" and its terminator, eight bytes. Without the last three, the
	// key "Quit" and its source hash are still readable and the translation is what fails.
	Cut.SetNum(Cut.Num() - 3);
	{
		FTextLocalizationResource Resource;
		EXPECT_FALSE(LoadLocResBytes(Cut, Resource, 0));
		EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), "Commencer");
		EXPECT_EQ(LocResTranslation(Resource, "Menu", "Quit"), "<none>");
		EXPECT_EQ(Resource.Num(), 1);
	}

	// Counts of billions in a short file, and a string array outside the file.
	struct FCase
	{
		const char* Name;
		int32 Patch;		// byte offset to overwrite
		uint32 Value;
	};
	// Offsets into these bytes: magic at 0, version at 16, string array offset at 17, entries
	// count at 25, namespace count at 29. The string count is found from the end: reference count
	// 4, "Commencer" with its terminator 10, length 4, and the count itself 4. A change to the
	// writer's layout or to this text moves them.
	const TArray<uint8> Good = MenuFile(3, {{"Start", 0, "", 0, std::nullopt}}, {{"Commencer", 1}}).Bytes();
	const FCase Cases[] = {
		{"NamespaceCount", 29, 0x7FFFFFFFu},
		{"NegativeNamespaceCount", 29, 0xFFFFFFFFu},
		{"StringArrayOffsetPastTheEnd", 17, 0x7FFFFFFFu},
		{"StringCount", Good.Num() - 4 - 4 - 10 - 4, 0x7FFFFFFFu},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TArray<uint8> Bytes = Good;
		// Copied bytewise because offset 17 is not aligned for a uint32. At 17 this replaces the
		// low half of the 64-bit offset on a little-endian machine; the high half stays zero.
		std::memcpy(Bytes.GetData() + Case.Patch, &Case.Value, 4);
		FTextLocalizationResource Resource;
		EXPECT_FALSE(LoadLocResBytes(Bytes, Resource, 0));
		EXPECT_EQ(Resource.Num(), 0);
	}
}

// Through the file manager, over a scratch sandbox: a path relative to the engine.
TEST(LocRes, FilesAreReadThroughTheFileManager)
{
	FScratchFileLayer Scratch;
	const TArray<uint8> Bytes = MenuFile(3, {{"Start", 0, "", 0, std::nullopt}}, {{"Commencer", 1}}).Bytes();
	// The length is passed explicitly because the bytes contain zeros, at which a string built
	// from the pointer alone would end.
	WriteWholeFile(Scratch.Documents("Localization/Game/fr/Game.locres"),
		std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num())));
	FTextLocalizationResource Resource;
	EXPECT_TRUE(LoadLocRes(FString(u"Localization/Game/fr/Game.locres"), Resource, 0));
	EXPECT_EQ(LocResTranslation(Resource, "Menu", "Start"), "Commencer");

	// Capturing starts after the successful load, so the line expected below belongs to the
	// missing file.
	FCapturedLogLines Log;
	EXPECT_FALSE(LoadLocRes(FString(u"Localization/Game/de/Game.locres"), Resource, 0));
	EXPECT_EQ(LocResLogLines(Log), (std::vector<std::string>{"LogTextLocalizationResource: Log: LocRes "
		"'Localization/Game/de/Game.locres' could not be opened for reading!"}));
}

TEST(LocMeta, ChecksAndVersions)
{
	const FLocMetaFile Version1{1, "en", "en/Game.locres", {"en", "fr"}};
	const FLocMetaFile Version0{0, "fr", "fr/Game.locres", {}};
	TArray<uint8> BadMagic = Version1.Bytes();
	BadMagic[0] ^= 0xFF;
	TArray<uint8> Version2 = Version1.Bytes();
	Version2[16] = 2;
	TArray<uint8> Cut = Version1.Bytes();
	// The last culture, "fr", takes three bytes with its terminator, so the cut falls inside that
	// string, after both native names.
	Cut.SetNum(Cut.Num() - 2);
	TArray<uint8> HugeCount = Version0.Bytes();
	// Raising the version byte from 0 to 1 makes the loader expect a culture count after the two
	// names. The four bytes added below supply it, 0x7FFFFFFF with the low byte first, and no
	// culture follows.
	HugeCount[16] = 1;
	for (uint8 Byte : {0xFF, 0xFF, 0xFF, 0x7F})
	{
		HugeCount.Add(Byte);
	}
	struct FCase
	{
		const char* Name;
		TArray<uint8> Bytes;
		bool bLoaded;
		std::string Native;
		std::vector<std::string> Compiled;
		std::vector<std::string> Lines;
	};
	const FCase Cases[] = {
		{"Version1", Version1.Bytes(), true, "en", {"en", "fr"}, {}},
		{"Version0HasNoCompiledCultures", Version0.Bytes(), true, "fr", {}, {}},
		{"BadMagic", BadMagic, false, "", {},
		 {"LogTextLocalizationResource: Warning: LocMeta 'Game.locmeta' failed the magic number check!"}},
		{"Empty", TArray<uint8>(), false, "", {},
		 {"LogTextLocalizationResource: Warning: LocMeta 'Game.locmeta' failed the magic number check!"}},
		{"Version2IsTooNew", Version2, false, "", {},
		 {"LogTextLocalizationResource: Error: LocMeta 'Game.locmeta' is too new to be loaded (File Version: 2, Loader Version: 1)"}},
		{"CutShort", Cut, false, "en", {}, {}},
		{"HugeCultureCount", HugeCount, false, "fr", {}, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		FLocMetaInfo Info;
		EXPECT_EQ(LoadLocMetaFromBytes(Case.Bytes, FString(u"Game.locmeta"), Info), Case.bLoaded);
		// What a failed load leaves in Info is not compared, so the Native and Compiled values of
		// those rows have no effect. Their log lines are still checked: a bad magic number or
		// version is reported, while a read that runs off the end adds no line.
		if (Case.bLoaded)
		{
			EXPECT_EQ(Utf8Of(Info.NativeCulture), Case.Native);
			std::vector<std::string> Compiled;
			for (const FString& Culture : Info.CompiledCultures)
			{
				Compiled.push_back(Utf8Of(Culture));
			}
			EXPECT_EQ(Compiled, Case.Compiled);
		}
		EXPECT_EQ(LocResLogLines(Log), Case.Lines);
	}
}

TEST(LocMeta, FilesAreReadThroughTheFileManager)
{
	FScratchFileLayer Scratch;
	const TArray<uint8> Bytes = FLocMetaFile{1, "de", "de/Game.locres", {"de"}}.Bytes();
	WriteWholeFile(Scratch.Documents("Localization/Game/Game.locmeta"),
		std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num())));
	FLocMetaInfo Info;
	EXPECT_TRUE(LoadLocMeta(FString(u"Localization/Game/Game.locmeta"), Info));
	EXPECT_EQ(Utf8Of(Info.NativeCulture), "de");
	EXPECT_EQ(Utf8Of(Info.NativeLocRes), "de/Game.locres");

	FCapturedLogLines Log;
	EXPECT_FALSE(LoadLocMeta(FString(u"Localization/Other/Other.locmeta"), Info));
	EXPECT_EQ(LocResLogLines(Log), (std::vector<std::string>{"LogTextLocalizationResource: Log: LocMeta "
		"'Localization/Other/Other.locmeta' could not be opened for reading!"}));
}
