/*
 * These tests cover the ini cache from parsing to saving. The getter tests read the global
 * GConfig, which InitializeConfigCache fills from text in memory under the name in GSdkIniName.
 * The file tests build their own FConfigCache and let FFakeConfigFiles supply, receive and count
 * files. Find may load a file, FindConfigFile looks at cached ones, and Flush or the cache's
 * destructor writes changes back. The read and file events are shared by all caches, so handlers
 * that capture locals are removed before a test ends.
 */
#include "Misc/ConfigCache.h"

#include "ConfigTestHelpers.h"
#include "Logging/LogChannel.h"
#include "Logging/LogChannelRegistry.h"
#include "FakeConfigFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using ConfigTest::Narrow;

namespace
{
// Without the SDKConfig section the cache would not become ready and SetUp would fail. The order
// inside Values matters too: Twice has to come first and Three next for the walk over the entries,
// and repeated keys are kept as separate values.
constexpr TCHAR SdkDefaults[] = u"[SDKConfig]\n"
								u"BaseUrl=\"https://example.invalid/sdk\"\n"
								u"[Values]\n"
								u"Twice=first\n"
								u"Twice=second\n"
								u"Three=1\nThree=2\nThree=3\n"
								u"Digits=12abc\n"
								u"Letters=abc\n"
								u"Largest=2147483647\n"
								u"TooLarge=99999999999\n"
								u"TooSmall=-99999999999\n"
								u"LowerOn=on\n"
								u"LowerOff=off\n"
								u"Two=2\n"
								u"Ratio=0.25\n"
								u"Game=%GAME%x\n";

class ConfigGetters : public ::testing::Test
{
protected:
	// As a member it exists before SetUp runs and lasts until the test body is done, so it spans
	// all use of the global cache.
	ConfigTest::FScopedConfig Scope;

	// A failed assertion here makes GoogleTest skip the test body, so the tests below can use
	// GConfig without checking it for null.
	void SetUp() override { ASSERT_TRUE(InitializeConfigCache(SdkDefaults)); }
};
} // namespace

TEST(ConfigStartup, IsReadyOnlyWithTheSdkConfigSection)
{
	ConfigTest::FScopedConfig Scope;
	ASSERT_TRUE(InitializeConfigCache(u"[SDKConfig]\nk=v"));
	EXPECT_EQ(Narrow(GSdkIniName), "DEVERE.ini");
	EXPECT_TRUE(GConfig->IsReady());
	EXPECT_TRUE(GConfig->IsInMemoryOnly());
	// File names are compared without regard to case.
	ASSERT_NE(GConfig->FindConfigFile(u"devere.INI"), nullptr);
	ShutdownConfigCache();
	EXPECT_EQ(GConfig, nullptr);

	// A failed start still leaves a cache object behind, so a caller has to ask IsReady and cannot
	// rely on GConfig being null.
	EXPECT_FALSE(InitializeConfigCache(u"[Other]\nk=v"));
	ASSERT_NE(GConfig, nullptr);
	EXPECT_FALSE(GConfig->IsReady());
}

TEST_F(ConfigGetters, ReadTheLatestValueAndEveryValueInOrder)
{
	FString Text = u"untouched";
	// Section and key are matched in any case, and of two lines with the same key the later one
	// wins.
	EXPECT_TRUE(GConfig->GetString(u"values", u"TWICE", Text, GSdkIniName));
	EXPECT_EQ(Narrow(Text), "second");
	// This getter takes no file name and reads the SDK ini.
	EXPECT_EQ(Narrow(GConfig->GetStringValue(u"Values", u"Twice")), "second");

	// GetArray replaces what the array held. It also empties it when the key is missing, unlike
	// the getters for single values, which leave their output alone.
	TArray<FString> Array{u"stale"};
	ASSERT_EQ(GConfig->GetArray(u"Values", u"Three", Array, GSdkIniName), 3);
	EXPECT_EQ(Narrow(Array[0]) + Narrow(Array[1]) + Narrow(Array[2]), "123");

	EXPECT_EQ(GConfig->GetArray(u"Values", u"Absent", Array, GSdkIniName), 0);
	EXPECT_TRUE(Array.IsEmpty());
}

TEST_F(ConfigGetters, ConvertNumbersAndBooleans)
{
	int32 Int = -1;
	// True means that the key was found, not that its text was a number. "12abc" gives its leading
	// digits, 12, and "abc" gives 0, both with true.
	EXPECT_TRUE(GConfig->GetInt(u"Values", u"Digits", Int));
	EXPECT_EQ(Int, 12);
	EXPECT_TRUE(GConfig->GetInt(u"Values", u"Letters", Int));
	EXPECT_EQ(Int, 0);
	// Past the int32 range a number gives the nearest bound, not its low 32 bits.
	EXPECT_TRUE(GConfig->GetInt(u"Values", u"Largest", Int));
	EXPECT_EQ(Int, INT32_MAX);
	EXPECT_TRUE(GConfig->GetInt(u"Values", u"TooLarge", Int));
	EXPECT_EQ(Int, INT32_MAX);
	EXPECT_TRUE(GConfig->GetInt(u"Values", u"TooSmall", Int));
	EXPECT_EQ(Int, INT32_MIN);

	struct FBoolCase
	{
		const TCHAR* Key;
		bool bExpected;
	};
	// Words and numbers both work: "on" and the nonzero 2 are true, "off" is false, and so is text
	// that is neither, such as "abc".
	for (const FBoolCase& Case : {FBoolCase{u"LowerOn", true}, FBoolCase{u"LowerOff", false}, FBoolCase{u"Two", true}, FBoolCase{u"Letters", false}})
	{
		// Starting from the opposite value makes an output that was not written fail the
		// comparison.
		bool bValue = !Case.bExpected;
		EXPECT_TRUE(GConfig->GetBool(u"Values", Case.Key, bValue, GSdkIniName)) << Narrow(FString(Case.Key));
		EXPECT_EQ(bValue, Case.bExpected) << Narrow(FString(Case.Key));
	}

	float Float = -1.0f;
	GConfig->GetFloat(u"Values", u"Ratio", Float);
	EXPECT_FLOAT_EQ(Float, 0.25f);
	double Double = -1.0;
	EXPECT_TRUE(GConfig->GetDouble(u"Values", u"Ratio", Double));
	EXPECT_DOUBLE_EQ(Double, 0.25);
}

TEST_F(ConfigGetters, LeaveOutputsAloneForMissingFilesSectionsAndKeys)
{
	FString Text = u"untouched";
	bool bValue = true;
	int32 Int = 7;
	float Float = 1.5f;
	double Double = 2.5;
	// One key appears nowhere in the file, the next exists as a section name but not as a key in
	// Values. Both have to be plain misses.
	EXPECT_FALSE(GConfig->GetString(u"Values", u"NeverInterned_ConfigGetters", Text, GSdkIniName));
	EXPECT_FALSE(GConfig->GetString(u"Values", u"SDKConfig", Text, GSdkIniName));
	EXPECT_FALSE(GConfig->GetString(u"NoSection", u"Twice", Text, GSdkIniName));
	EXPECT_FALSE(GConfig->GetString(u"Values", u"Twice", Text, u"NoFile.ini"));
	// An empty file name is a miss as well; it does not fall back to the SDK ini.
	EXPECT_FALSE(GConfig->GetString(u"Values", u"Twice", Text, FString()));
	EXPECT_FALSE(GConfig->GetBool(u"Values", u"Absent", bValue, GSdkIniName));
	EXPECT_FALSE(GConfig->GetInt(u"Values", u"Absent", Int));
	GConfig->GetFloat(u"Values", u"Absent", Float);
	EXPECT_FALSE(GConfig->GetDouble(u"Values", u"Absent", Double));
	EXPECT_EQ(Narrow(Text), "untouched");
	EXPECT_TRUE(bValue);
	EXPECT_EQ(Int, 7);
	EXPECT_EQ(Float, 1.5f);
	EXPECT_EQ(Double, 2.5);
	// Here a missing key and an empty value look the same, so a caller that must tell them apart
	// needs GetString.
	EXPECT_EQ(Narrow(GConfig->GetStringValue(u"Values", u"Absent")), "");
	EXPECT_EQ(GConfig->FindSection(u"Absent"), nullptr);
}

TEST_F(ConfigGetters, ReadPathTokensExpanded)
{
	// The token between the percent signs is replaced, and the "x" right behind it stays.
	EXPECT_EQ(Narrow(GConfig->GetStringValue(u"Values", u"Game")), "DEVEREx");
}

TEST_F(ConfigGetters, AnnounceWhatTheyFound)
{
	// Both handlers append to this one list, so it records the order across the two events as well
	// as their contents.
	std::vector<std::string> Reads;
	FConfigValueRead::FDelegate OnValue;
	OnValue.BindLambda([&Reads](const FString& File, const TCHAR* Section, const TCHAR* Key) {
		Reads.push_back(Narrow(File) + "/" + Narrow(FString(Section)) + "/" + Narrow(FString(Key)));
	});
	FConfigSectionRead::FDelegate OnSection;
	OnSection.BindLambda([&Reads](const FString& File, const TCHAR* Section) { Reads.push_back(Narrow(File) + "/" + Narrow(FString(Section))); });
	const FDelegateId ValueHandle = FConfigCache::OnValueRead().Add(OnValue);
	const FDelegateId SectionHandle = FConfigCache::OnSectionRead().Add(OnSection);

	FString Text;
	TArray<FString> Array;
	// Of these six calls three find something. The misses announce nothing, GetArray announces its
	// key once for all three values, and the value getters do not announce the section they look
	// through.
	GConfig->GetString(u"Values", u"Twice", Text, GSdkIniName);
	GConfig->GetString(u"Values", u"Absent", Text, GSdkIniName);
	GConfig->GetArray(u"Values", u"Three", Array, GSdkIniName);
	GConfig->GetArray(u"Values", u"Absent", Array, GSdkIniName);
	GConfig->FindSection(u"Values");
	GConfig->FindSection(u"Absent");
	// The handlers hold a reference to Reads, so they have to be gone before it is destroyed; a
	// later read would otherwise write to a dead vector.
	FConfigCache::OnValueRead().Remove(ValueHandle);
	FConfigCache::OnSectionRead().Remove(SectionHandle);

	EXPECT_EQ(Reads, (std::vector<std::string>{"DEVERE.ini/Values/Twice", "DEVERE.ini/Values/Three", "DEVERE.ini/Values"}));
}

TEST_F(ConfigGetters, WalkSectionsInOrder)
{
	// Server opens a group and the Address lines right after it belong to that group. Other=x
	// closes it, so "lost" goes to nobody. The last group is spelled "alpha" but joins "Alpha",
	// which therefore ends up with a1, a2 and a3.
	GConfig->FindConfigFile(GSdkIniName)->ProcessInputText(u"[Servers]\n"
															  u"Server=Alpha\nAddress=a1\nAddress=a2\n"
															  u"Other=x\nAddress=lost\n"
															  u"Server=Beta\nAddress=b1\n"
															  u"Server=alpha\nAddress=a3\n");
	THashMap<FString, TArray<FString>> Strings;
	GConfig->ParseNumberedSectionStrings(u"Servers", u"Server", u"Address", Strings, GSdkIniName);
	ASSERT_EQ(Strings.Num(), 2);
	EXPECT_EQ(JoinStrings(*Strings.Find(u"ALPHA"), u","), FString(u"a1,a2,a3"));
	EXPECT_EQ(JoinStrings(*Strings.Find(u"Beta"), u","), FString(u"b1"));

	// The variant with interned names has to group the same lines in the same way.
	THashMap<FInternedName, TArray<FInternedName>> Names;
	GConfig->ParseNumberedSectionNames(u"Servers", u"Server", u"Address", Names, GSdkIniName);
	ASSERT_NE(Names.Find(FInternedName::FromWide(u"Beta")), nullptr);
	EXPECT_EQ(Names.Find(FInternedName::FromWide(u"Alpha"))->Num(), 3);

	std::string Visited;
	const TCallable<void(const FString&, const FString&)> Visitor(
		[&Visited](const FString& Key, const FString& Value) { Visited += Narrow(Key) + "=" + Narrow(Value) + ";"; });
	EXPECT_TRUE(GConfig->ForEachEntry(Visitor, u"Values", GSdkIniName));
	// "Twice=first;" is 12 characters and "Twice=second;" 13, so 30 characters reach just past the
	// name "Three". That is enough to show file order and that both values of a repeated key are
	// visited.
	EXPECT_EQ(Visited.substr(0, 30), "Twice=first;Twice=second;Three");
	EXPECT_FALSE(GConfig->ForEachEntry(Visitor, u"Absent", GSdkIniName));
}

// Reads remember the key names they found, per thread: whatever was read before (a miss, another
// spelling, more keys than are remembered, keys too long to remember, keys that differ only at
// their end), every read gives what the file holds now.
TEST_F(ConfigGetters, FindEveryKeyWhateverWasReadBefore)
{
	// The 26-unit key is a prefix of the longer ones, and the two 40-unit keys differ in their
	// last unit alone. A lookup that compared just a part of the name would return a neighbour's
	// value.
	const std::u16string Long26(26, u'k');
	const std::u16string Long27 = Long26 + u"k";
	const std::u16string Long40 = Long26 + u"ABCDEFGHIJKLMN";
	std::u16string Text = u"[Many]\n";
	std::vector<std::pair<std::u16string, std::string>> Expected;
	for (int32 Index = 0; Index < 150; ++Index)
	{
		const std::string Number = std::to_string(Index);
		Expected.emplace_back(u"ManyKey" + std::u16string(Number.begin(), Number.end()), "v" + Number);
	}
	Expected.emplace_back(Long26, "twenty-six");
	Expected.emplace_back(Long27, "twenty-seven");
	Expected.emplace_back(Long40, "forty");
	Expected.emplace_back(Long26 + u"ABCDEFGHIJKLMO", "forty, last unit differs");
	for (const auto& [Key, Value] : Expected)
	{
		// Widening unit by unit is correct here because the values are plain ASCII.
		Text += Key + u"=" + std::u16string(Value.begin(), Value.end()) + u"\n";
	}
	FIniFile* File = GConfig->FindConfigFile(GSdkIniName);
	ASSERT_NE(File, nullptr);

	const TCHAR* const Late = u"LateKey_ConfigGetters";
	FString Value;
	// This read misses before the section exists. The key is then added straight to the section,
	// and the next read has to find it, so a miss must not be remembered as an answer.
	EXPECT_FALSE(GConfig->GetString(u"Many", Late, Value, GSdkIniName));
	File->ProcessInputText(FString(Text.c_str()));
	File->FindOrAddSection(u"Many").Add(FInternedName::FromWide(Late), MakeConfigValue(u"late"));
	EXPECT_TRUE(GConfig->GetString(u"Many", Late, Value, GSdkIniName));
	EXPECT_EQ(Narrow(Value), "late");

	// Round 0 reads the keys as written, round 1 in capitals, and round 2 as written again, after
	// the other spellings have passed through whatever the reads remember.
	for (int32 Round = 0; Round < 3; ++Round)
	{
		for (const auto& [Key, ExpectedValue] : Expected)
		{
			std::u16string Spelling = Key;
			if (Round == 1)
			{
				// Capitals lie 32 below the small letters, so 'k' (107) becomes 'K' (75); digits
				// and capitals pass unchanged.
				std::transform(Spelling.begin(), Spelling.end(), Spelling.begin(),
					[](char16_t Unit) { return Unit >= u'a' && Unit <= u'z' ? char16_t(Unit - 32) : Unit; });
			}
			Value = u"untouched";
			EXPECT_TRUE(GConfig->GetString(u"Many", Spelling.c_str(), Value, GSdkIniName)) << Narrow(FString(Spelling.c_str()));
			EXPECT_EQ(Narrow(Value), ExpectedValue) << Narrow(FString(Spelling.c_str()));
		}
	}
	// Both misses come close to real keys: one extends a stored 40-unit key by a unit, the other
	// is one past the last index, 149, and begins with the existing ManyKey15.
	EXPECT_FALSE(GConfig->GetString(u"Many", (Long40 + u"x").c_str(), Value, GSdkIniName));
	EXPECT_FALSE(GConfig->GetString(u"Many", u"ManyKey150", Value, GSdkIniName));
}

// The SDK ini is found before the file map is hashed; a file put under its name in any spelling
// replaces it there too, and a flushed one is found no more.
TEST(ConfigCacheFiles, TheSdkIniIsFoundUntilReplacedOrFlushed)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	// No InitializeConfigCache runs here, so the name that marks the SDK ini is set by hand,
	// before the cache is built.
	GSdkIniName = u"Sdk.ini";
	{
		FConfigCache Cache;
		FIniFile* First = &Cache.Add(u"Sdk.ini");
		Cache.Add(u"Other.ini");
		EXPECT_EQ(Cache.FindConfigFile(u"Sdk.ini"), First);
		EXPECT_EQ(Cache.FindConfigFile(u"SDK.INI"), First);

		// Adding under another spelling replaces the entry, so the count stays at 2. First is not
		// used from here on, since its file is no longer the cached one.
		FIniFile* Second = &Cache.Add(u"sdk.INI");
		EXPECT_EQ(Cache.NumFiles(), 2);
		EXPECT_EQ(Cache.FindConfigFile(u"Sdk.ini"), Second);
		EXPECT_EQ(Cache.FindConfigFile(u"sdk.INI"), Second);
		Second->CombineText(u"[S]\nk=v");
		FString Value;
		EXPECT_TRUE(Cache.GetString(u"S", u"k", Value, u"Sdk.ini"));

		// Flush saves the file and drops it from the cache. The fake files keep the text, which is
		// what lets Find load it again below without creating anything.
		Cache.Flush(u"SDK.ini");
		EXPECT_EQ(Cache.FindConfigFile(u"sdk.INI"), nullptr);
		EXPECT_EQ(Cache.FindConfigFile(u"Sdk.ini"), nullptr);
		// Read again from what the flush wrote, under whichever spelling asks first.
		FIniFile* Again = Cache.Find(u"Sdk.ini", false);
		ASSERT_NE(Again, nullptr);
		EXPECT_EQ(Cache.FindConfigFile(u"SDK.INI"), Again);
	}
}

TEST(ConfigCacheFiles, FindReadsOnlyFilesThatExistAndNeverAnEmptyName)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	Files.SetFile(u"Game.ini", u"[S]\nk=v");
	// Declared after Files, the cache is destroyed first, so its closing flush still has the fake
	// files to write to.
	FConfigCache Cache;
	// An empty name is refused even when creation is allowed, and a miss must not leave an entry
	// behind, as the count below shows.
	EXPECT_EQ(Cache.Find(FString(), true), nullptr);
	EXPECT_EQ(Cache.Find(u"Missing.ini", false), nullptr);
	EXPECT_EQ(Cache.NumFiles(), 0);

	FIniFile* Game = Cache.Find(u"game.ini", false);
	ASSERT_NE(Game, nullptr);
	// Another spelling returns the object already cached instead of loading the file a second
	// time.
	EXPECT_EQ(Cache.Find(u"GAME.INI", false), Game);
	FString Value;
	EXPECT_TRUE(Game->GetString(u"S", u"k", Value));
	EXPECT_EQ(Narrow(Value), "v");

	// With creation allowed, a file that does not exist becomes an empty cached one.
	FIniFile* Created = Cache.Find(u"New.ini", true);
	ASSERT_NE(Created, nullptr);
	EXPECT_TRUE(Created->Sections.IsEmpty());
	EXPECT_EQ(Cache.FindConfigFile(u"new.ini"), Created);
}

TEST(ConfigCacheFiles, FileOperationsOffServeOnlyCachedFiles)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	Files.SetFile(u"Game.ini", u"[S]\nk=v");
	FConfigCache Cache;
	Cache.Add(u"Cached.ini");
	Cache.TurnFileOperationsOff();
	EXPECT_TRUE(Cache.FileOperationsOff());
	EXPECT_NE(Cache.Find(u"Cached.ini", false), nullptr);
	// The file exists and creation is allowed, yet nothing is loaded or created while operations
	// are off. Once they are back on, the same file loads, so the refusal was not remembered.
	EXPECT_EQ(Cache.Find(u"Game.ini", true), nullptr);
	Cache.TurnFileOperationsOn();
	EXPECT_NE(Cache.Find(u"Game.ini", false), nullptr);
}

TEST(ConfigCacheFiles, FindRefusesFileNamesOutsideTheRoot)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	// The fake holds a file under exactly this name, so a null result comes from the name being
	// refused and not from a missing file.
	Files.SetFile(u"../../../../etc/Game.ini", u"[S]\nk=v");
	FConfigCache Cache;
	EXPECT_EQ(Cache.Find(u"../../../../etc/Game.ini", false), nullptr);
	// The refusal has to come before the file layer is asked, so neither kind of query may have
	// happened.
	EXPECT_EQ(Files.ExistsQueries + Files.LoadQueries, 0);
}

TEST(ConfigCacheFlush, InMemoryOnlyAndFileOperationsOffKeepEveryFile)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	FConfigCache Cache;
	Cache.Add(u"A.ini").CombineText(u"[S]\nk=v");
	Cache.SetInMemoryOnly(true);
	// An empty name means all files. In-memory mode and switched-off file operations are tried one
	// at a time, since either alone has to stop both the writing and the dropping.
	Cache.Flush(FString());
	EXPECT_EQ(Cache.NumFiles(), 1);
	Cache.SetInMemoryOnly(false);
	Cache.TurnFileOperationsOff();
	Cache.Flush(FString());
	EXPECT_EQ(Cache.NumFiles(), 1);
	// The count is read before file operations come back on, because the cache's own closing flush
	// could add to it.
	EXPECT_EQ(Files.SaveQueries, 0);
	Cache.TurnFileOperationsOn();
}

TEST(ConfigCacheFlush, WritesAndDropsMatchingFilesButKeepsUnsavedChanges)
{
	ConfigTest::FScopedConfig Scope;
	FFakeConfigFiles Files;
	{
		FConfigCache Cache;
		Cache.Add(u"A.ini").CombineText(u"[S]\nk=a");
		Cache.Add(u"B.ini").CombineText(u"[S]\nk=b");
		Cache.Add(u"Clean.ini");
		// The name selects one file in any spelling; the others stay cached.
		Cache.Flush(u"a.INI");
		EXPECT_EQ(Cache.FindConfigFile(u"A.ini"), nullptr);
		EXPECT_EQ(Narrow(*Files.GetFile(u"A.ini")), "[S]\nk=a\n");

		// With saves refused and write opens failing, B.ini stays cached, since dropping it would
		// lose its change. Clean.ini has nothing to write and goes anyway.
		Files.bAcceptSaves = false;
		Scope.Disk.Faults->OpenWriteFailures = -1;
		Cache.Flush(FString());
		EXPECT_NE(Cache.FindConfigFile(u"B.ini"), nullptr);
		EXPECT_EQ(Cache.FindConfigFile(u"Clean.ini"), nullptr);

		// The next Find reads the written file again.
		FIniFile* Again = Cache.Find(u"A.ini", false);
		ASSERT_NE(Again, nullptr);
		EXPECT_FALSE(Again->bDirty);
		// Saving has to work again before the block ends, because the destructor's flush is what
		// writes B.ini.
		Files.bAcceptSaves = true;
		Scope.Disk.Faults->OpenWriteFailures = 0;
	}
	// Destroying the cache flushes what is left.
	EXPECT_EQ(Narrow(*Files.GetFile(u"B.ini")), "[S]\nk=b\n");
}

TEST(ConfigCacheFiles, AnnounceCreationAndDestructionWithAStableAddress)
{
	ConfigTest::FScopedConfig Scope;
	std::vector<FIniFile*> Created;
	std::vector<FIniFile*> Destroyed;
	FConfigFileEvent::FDelegate OnCreated;
	OnCreated.BindLambda([&Created](FIniFile& File) { Created.push_back(&File); });
	FConfigFileEvent::FDelegate OnDestroyed;
	OnDestroyed.BindLambda([&Destroyed](FIniFile& File) { Destroyed.push_back(&File); });
	const FDelegateId CreatedHandle = FConfigCache::OnFileCreated().Add(OnCreated);
	const FDelegateId DestroyedHandle = FConfigCache::OnFileDestroyed().Add(OnDestroyed);
	{
		FConfigCache Cache;
		FIniFile* First = &Cache.Add(u"First.ini");
		// Forty more files make the container grow, and First has to stay valid through that,
		// because handlers are given the file's address and may hold on to it.
		for (int32 Index = 0; Index < 40; ++Index)
		{
			Cache.Add(FString::Printf(u"More%d.ini", Index));
		}
		EXPECT_EQ(Cache.FindConfigFile(u"First.ini"), First);
		EXPECT_EQ(Created.front(), First);
	}
	// The handlers are removed after the cache is gone, so that they still hear of the files its
	// destructor destroys. One file and 40 more make 41 of each event.
	FConfigCache::OnFileCreated().Remove(CreatedHandle);
	FConfigCache::OnFileDestroyed().Remove(DestroyedHandle);
	EXPECT_EQ(Created.size(), 41u);
	EXPECT_EQ(Destroyed.size(), 41u);
}

// The log categories take their boot levels from the SDK ini's "Core.Log" section.
TEST(ConfigStartup, CoreLogSectionSetsTheBootLevelsOfTheCategories)
{
	ConfigTest::FScopedConfig Scope;
	ASSERT_TRUE(InitializeConfigCache(u"[SDKConfig]\nk=v\n[Core.Log]\nglobal=Error\nLogTemp=Verbose\n"));

	TArray<FStringPair> Lines;
	// The lines come back as pairs in file order, with "global" among them like an ordinary key.
	ReadCoreLogSection(Lines);
	ASSERT_EQ(Lines.Num(), 2);
	EXPECT_TRUE(Lines[0].First == FString(u"global") && Lines[0].Second == FString(u"Error"));

	// A registry of its own keeps the test's two channels apart from others. It is declared before
	// them and so outlives them.
	FLogChannelRegistry Registry;
	FLogChannel LogTemp("LogTemp", EVerbosity::Log, &Registry);
	FLogChannel LogOther("LogOther", EVerbosity::Log, &Registry);
	// The reader has to be in place before the boot settings are applied, as that is where the
	// lines come from.
	Registry.SetSectionReader(&ReadCoreLogSection);
	Registry.ApplyBootSettings();
	// LogTemp has a line of its own, so Verbose (6) wins over the global level. LogOther has none
	// and takes the global Error (2) in place of the Log level it was built with.
	EXPECT_EQ(LogTemp.GetVerbosity(), 6);
	EXPECT_EQ(LogOther.GetVerbosity(), 2);
}
