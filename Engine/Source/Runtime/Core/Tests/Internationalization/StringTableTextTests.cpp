// Texts that refer to string-table entries: resolution through the registry and its redirects,
// the missing-entry text and its one Warning, identity, export, import and archives.
#include "CapturedLogLines.h"
#include "Internationalization/Text.h"
#include "Internationalization/TextHistoryStringTable.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Fails the calling test when the form does not import, but still returns the text so that the
// caller can go on. Form is part of the failure message because the helper serves many rows.
FText ImportTableText(const char* Form)
{
	FText Text;
	// The converted string needs a name, since the importer works on a pointer into it.
	const FString Buffer = FStringOf(Form);
	EXPECT_NE(FText::ImportFromString(*Buffer, Text), nullptr) << Form;
	return Text;
}

// Builds the reference straight from a table id and a key, without the import parser. The text
// data receives only the history and no display string of its own: what it shows comes from the
// table.
FText MakeTableText(const char* TableId, const char* Key)
{
	FText Text(MakeStrong<TIndirectTextData<FTextHistory_StringTableEntry>>(
				   FTextHistory_StringTableEntry(FInternedName::FromAnsi(TableId), FStringOf(Key))),
			   0);
	return Text;
}

// Counts whole lines that match exactly, so log lines about other keys or tables do not disturb
// the result.
int32 CountLines(const FCapturedLogLines& Log, const std::string& Line)
{
	int32 Count = 0;
	for (const std::string& Captured : Log.Lines())
	{
		Count += Captured == Line ? 1 : 0;
	}
	return Count;
}

// A table registered for one test and dropped after it.
class WithStringTable : public testing::Test
{
protected:
	// The fixture keeps its own pointer to the table, so a test can change entries after the table
	// has been registered.
	void SetUp() override
	{
		Table = MakeStrong<FStringTable>();
		Table->SetSourceString(FString(u"Greeting"), FString(u"Hello"));
		Table->SetSourceString(FString(u"Farewell"), FString(u"Goodbye"));
		FStringTableRegistry::Get().RegisterStringTable(FInternedName::FromAnsi("StringTableTests.Menu"), Table);
	}
	// The registry is shared by the whole test program, so a table left in it would be visible to
	// later tests. The name must be the one used in SetUp.
	void TearDown() override
	{
		FStringTableRegistry::Get().UnregisterStringTable(FInternedName::FromAnsi("StringTableTests.Menu"));
	}

	TStrongPtr<FStringTable> Table;
};
} // namespace

TEST_F(WithStringTable, EntriesResolveDirectlyAndThroughRedirects)
{
	FStringTableRegistry& Registry = FStringTableRegistry::Get();
	Registry.RegisterTableIdRedirect(FInternedName::FromAnsi("StringTableTests.OldMenu"),
									 FInternedName::FromAnsi("StringTableTests.Menu"));
	// The key redirect belongs to the new table id, not to the old one. OldMenu with Hi therefore
	// resolves in two steps: the table becomes Menu, then Menu's redirect turns Hi into Greeting,
	// which shows Hello.
	Registry.RegisterKeyRedirect(FInternedName::FromAnsi("StringTableTests.Menu"), FString(u"Hi"), FString(u"Greeting"));
	// The last row differs from a real key only in case and must not resolve, because keys are
	// case-sensitive. It still exports the ids it was given, so nothing is lost while an entry is
	// missing.
	const struct
	{
		const char* Form;
		const char* Shown;
		const char* Exported; // the ids after the redirects
	} Cases[] = {
		{"LOCTABLE(\"StringTableTests.Menu\", \"Greeting\")", "Hello", "LOCTABLE(\"StringTableTests.Menu\", \"Greeting\")"},
		{"LOCTABLE(\"StringTableTests.OldMenu\", \"Farewell\")", "Goodbye", "LOCTABLE(\"StringTableTests.Menu\", \"Farewell\")"},
		{"LOCTABLE ( \"StringTableTests.OldMenu\" , TEXT(\"Hi\") )", "Hello", "LOCTABLE(\"StringTableTests.Menu\", \"Greeting\")"},
		{"LOCTABLE(\"StringTableTests.Menu\", \"greeting\")", "<MISSING STRING TABLE ENTRY>",
		 "LOCTABLE(\"StringTableTests.Menu\", \"greeting\")"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Form);
		const FText Text = ImportTableText(Case.Form);
		// Holds for the missing entry as well: failing to resolve does not turn the reference into
		// another kind of text.
		EXPECT_EQ(Text.GetData()->GetHistory().GetType(), ETextHistoryType::StringTableEntry);
		EXPECT_EQ(Utf8Of(Text.ToString()), Case.Shown);
		FString Exported;
		Text.ExportToString(Exported);
		EXPECT_EQ(Utf8Of(Exported), Case.Exported);
	}
	// A changed entry shows at once in texts that refer to it.
	const FText Text = ImportTableText("LOCTABLE(\"StringTableTests.Menu\", \"Farewell\")");
	// The text was imported before this change, so the new string can appear only if the reference
	// looks at the entry again and does not keep the string it found at import.
	Table->SetSourceString(FString(u"Farewell"), FString(u"See you"));
	EXPECT_EQ(Utf8Of(Text.ToString()), "See you");
	EXPECT_EQ(Utf8Of(Text.GetData()->GetHistory().BuildInvariantDisplayString()), "See you");
}

TEST(StringTableText, AMissingEntryShowsTheMissingTextAndWarnsOncePerKey)
{
	// The full log line with a placeholder for the key, which WarningFor fills in. It has to match
	// the logged text character for character, as CountLines compares whole lines.
	const std::string Warning = "LogStringTable: Warning: Failed to find string table entry for 'StringTableTests.Unknown' "
								"'%s'. Did you forget to add a string table redirector?";
	auto WarningFor = [&Warning](const char* Key) {
		std::string Line = Warning;
		Line.replace(Line.find("%s"), 2, Key);
		return Line;
	};
	// Capturing starts before the imports, so a warning is counted whether importing or reading
	// the text logs it.
	FCapturedLogLines Log;
	const FText First = ImportTableText("LOCTABLE(\"StringTableTests.Unknown\", \"Title\")");
	const FText Second = ImportTableText("LOCTABLE(\"StringTableTests.Unknown\", \"Title\")");
	const FText Other = ImportTableText("LOCTABLE(\"StringTableTests.Unknown\", \"Subtitle\")");
	// Nine reads over three texts. First and Second share a key, so a warning kept per text or per
	// read would show up as more than one line for Title.
	for (int32 Read = 0; Read < 3; ++Read)
	{
		EXPECT_EQ(Utf8Of(First.ToString()), "<MISSING STRING TABLE ENTRY>");
		EXPECT_EQ(Utf8Of(Second.ToString()), "<MISSING STRING TABLE ENTRY>");
		EXPECT_EQ(Utf8Of(Other.ToString()), "<MISSING STRING TABLE ENTRY>");
	}
	EXPECT_EQ(CountLines(Log, WarningFor("Title")), 1);
	EXPECT_EQ(CountLines(Log, WarningFor("Subtitle")), 1);
	// The invariant string stays empty for a missing entry; the placeholder appears only in the
	// displayed text.
	EXPECT_TRUE(First.GetData()->GetHistory().BuildInvariantDisplayString().IsEmpty());

	// The one missing-entry string they all show says nothing of which entry they stand for.
	for (ETextIdenticalModeFlags Flags : {ETextIdenticalModeFlags::None, ETextIdenticalModeFlags::CompareHistories})
	{
		// All three texts show the same characters, so these results have to come from the table
		// id and key. Even a plain text with the placeholder's wording must not match, with or
		// without comparing histories.
		EXPECT_TRUE(FText::IdenticalTo(First, Second, Flags));
		EXPECT_FALSE(FText::IdenticalTo(First, Other, Flags));
		EXPECT_FALSE(FText::IdenticalTo(Other, FText::FromString(FString(u"<MISSING STRING TABLE ENTRY>")), Flags));
	}
}

// Over resolved entries: the same table and the same key, exactly.
TEST(StringTableText, IdentityComparesTableAndKeyExactly)
{
	const ETextIdenticalModeFlags Histories = ETextIdenticalModeFlags::CompareHistories;
	FStringTableRegistry& Registry = FStringTableRegistry::Get();
	for (const char* TableId : {"StringTableTests.Ids", "StringTableTests.Other"})
	{
		TStrongPtr<FStringTable> Table = MakeStrong<FStringTable>();
		// Both tables hold the same string under two keys that differ only in case. Every entry
		// shows Same, so the comparison cannot succeed or fail on the shown text.
		Table->SetSourceString(FString(u"Key"), FString(u"Same"));
		Table->SetSourceString(FString(u"key"), FString(u"Same"));
		Registry.RegisterStringTable(FInternedName::FromAnsi(TableId), Table);
	}
	const FText Text = MakeTableText("StringTableTests.Ids", "Key");
	// AnotherKind is a plain text with the same wording, which must differ because it refers to no
	// entry.
	const struct
	{
		const char* Name;
		FText Other;
		bool bIdentical;
	} Cases[] = {
		{"TheSameIds", MakeTableText("StringTableTests.Ids", "Key"), true},
		{"AKeyInOtherCase", MakeTableText("StringTableTests.Ids", "key"), false},
		{"AnotherTable", MakeTableText("StringTableTests.Other", "Key"), false},
		{"ACopy", Text, true},
		{"AnotherKind", FText::FromString(FString(u"Same")), false},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(FText::IdenticalTo(Text, Case.Other, Histories), Case.bIdentical);
	}
	// This test does not use the fixture, so it removes its two tables itself.
	Registry.UnregisterStringTable(FInternedName::FromAnsi("StringTableTests.Ids"));
	Registry.UnregisterStringTable(FInternedName::FromAnsi("StringTableTests.Other"));
}

// Uses the fixture because the loaded reference needs a registered table to resolve against when
// it is read.
TEST_F(WithStringTable, RoundTripsThroughArchives)
{
	FText Saved = MakeTableText("StringTableTests.Menu", "Greeting");
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SerializeText(Saved);
	ASSERT_FALSE(Writer.IsError());
	FMemoryReader Reader(Bytes);
	// The custom versions travel outside the bytes, so they are handed over before the text is
	// read.
	Reader.SetCustomVersions(Writer.GetCustomVersions());
	FText Loaded;
	Reader.SerializeText(Loaded);
	ASSERT_FALSE(Reader.IsError());
	EXPECT_EQ(Reader.Tell(), Bytes.Num());
	EXPECT_EQ(Loaded.GetData()->GetHistory().GetType(), ETextHistoryType::StringTableEntry);
	EXPECT_EQ(Utf8Of(Loaded.ToString()), "Hello");
	EXPECT_TRUE(FText::IdenticalTo(Loaded, Saved, ETextIdenticalModeFlags::CompareHistories));
}

// Eight threads import and read references to one table and one missing table while the main
// thread replaces entries and unregisters and registers the table: every read shows an entry's
// string or the missing-entry text, and the missing key warns once.
TEST(StringTableTextConcurrency, ReferencesResolveWhileTablesChange)
{
	constexpr int32 ThreadCount = 8;
	constexpr int32 Rounds = 200;
	const FInternedName TableId = FInternedName::FromAnsi("StringTableConcurrency.Menu");
	FStringTableRegistry& Registry = FStringTableRegistry::Get();
	TStrongPtr<FStringTable> Table = MakeStrong<FStringTable>();
	Table->SetSourceString(FString(u"Title"), FString(u"First"));
	// The table is registered before any thread starts, so the threads begin with an entry that
	// resolves.
	Registry.RegisterStringTable(TableId, Table);
	FCapturedLogLines Log;
	std::atomic<int32> Wrong{0};
	// One place for each worker and one for the main thread. All nine leave together, so the
	// workers' reads overlap the main thread's changes; with any other count, a thread could wait
	// forever or start early.
	std::barrier Start(ThreadCount + 1);
	std::vector<std::thread> Threads;
	for (int32 Index = 0; Index < ThreadCount; ++Index)
	{
		// Captures by reference, which is valid because every thread is joined before the locals
		// it uses go out of scope.
		Threads.emplace_back([&] {
			Start.arrive_and_wait();
			for (int32 Round = 0; Round < Rounds; ++Round)
			{
				FText Text;
				FText Missing;
				FText::ImportFromString(u"LOCTABLE(\"StringTableConcurrency.Menu\", \"Title\")", Text);
				FText::ImportFromString(u"LOCTABLE(\"StringTableConcurrency.Gone\", \"Title\")", Missing);
				// Takes one copy and compares that. Reading the text again for each comparison
				// could see a different string each time while the main thread is changing the
				// entry.
				const FString Shown = Text.ToString();
				// The missing-entry text is a valid answer for the first reference too, since the
				// read may fall between an unregister and the register that follows. The second
				// reference has no table at any time, so only the missing text is right.
				if (!(Shown == FString(u"First") || Shown == FString(u"Second") || Shown == FString(u"<MISSING STRING TABLE ENTRY>"))
					|| !(Missing.ToString() == FString(u"<MISSING STRING TABLE ENTRY>")))
				{
					// Workers only count failures, and the main thread checks the total after
					// joining them.
					++Wrong;
				}
			}
		});
	}
	Start.arrive_and_wait();
	for (int32 Round = 0; Round < Rounds; ++Round)
	{
		// Even rounds write Second and odd rounds write First, so the entry changes hands on every
		// round.
		Table->SetSourceString(FString(u"Title"), FString(Round % 2 ? u"First" : u"Second"));
		// Happens in 20 of the 200 rounds and leaves a short gap in which the table cannot be
		// found.
		if (Round % 10 == 0)
		{
			Registry.UnregisterStringTable(TableId);
			Registry.RegisterStringTable(TableId, Table);
		}
	}
	// Joining comes before the final unregister and the checks, so no worker is still reading or
	// logging when the results are counted.
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	Registry.UnregisterStringTable(TableId);
	EXPECT_EQ(Wrong.load(), 0);
	// The eight workers import this missing key 1600 times in all, and one line is expected. The
	// exact match also leaves out any warning about the Menu table that a read during a gap may
	// cause.
	EXPECT_EQ(CountLines(Log, "LogStringTable: Warning: Failed to find string table entry for 'StringTableConcurrency.Gone' "
							  "'Title'. Did you forget to add a string table redirector?"),
			  1);
}
