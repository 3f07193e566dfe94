/*
 * Drives log lines through the output device hub and an FLog device into a plain C callback, then
 * compares what the callback received with an expected list. RecordLine appends to a process-wide
 * record and TakeDelivered empties it, so a check sees only the lines since the previous take.
 * Fixture tests register a device of their own and restore the channel levels afterwards. Tests of
 * the exported functions and of the process's single bridge run in fresh processes, because that
 * bridge's state only moves forward. Lines of other threads wait in the hub until a flush or the
 * master thread's next line, so the threaded tests join their workers before they look.
 */
#include "LogBridge.h"

#include "Logging/CoreLogChannels.h"
#include "FreshProcess.h"
#include "Logging/OutputDeviceHub.h"
#include "RecordingOutputDevice.h"
#include "ScopedAllocationCounter.h"
#include "qnv_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
// Owns copies of the message's strings, so a record can be examined after the callback has
// returned.
struct FDeliveredLine
{
	std::string Category;
	std::string Message;
	int32 Level;
	std::thread::id Thread;

	// Thread is left out, so lines built by Line(), which carry no thread id, can equal delivered
	// ones. Tests that care about the thread compare it separately.
	bool operator==(const FDeliveredLine& Other) const
	{
		return Category == Other.Category && Message == Other.Message && Level == Other.Level;
	}
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The text is
// cut at 60 bytes because some tests deliver more than 4000. The cut may fall inside a UTF-8
// sequence, and the full byte count is printed beside it.
void PrintTo(const FDeliveredLine& Line, std::ostream* Out)
{
	*Out << "{" << Line.Category << ", \"" << Line.Message.substr(0, 60) << (Line.Message.size() > 60 ? "..." : "")
		 << "\" (" << Line.Message.size() << " bytes), " << Line.Level << "}";
}

// What the application's callback received. The callback is a plain C function, so the record is
// process-wide; lines may come from a flushing thread, hence the lock.
std::mutex GDeliveredMutex;
// Touched only with GDeliveredMutex held.
std::vector<FDeliveredLine> GDelivered;

// The thread id is taken inside the callback, so it names the thread that delivers the line, which
// need not be the one that wrote it.
void QNV_CALL RecordLine(const QNV_LoggingMessage* Message)
{
	const std::lock_guard<std::mutex> Lock(GDeliveredMutex);
	GDelivered.push_back(FDeliveredLine{Message->Category, Message->Message, Message->Level, std::this_thread::get_id()});
}

// Swapping with an empty vector hands over the record and clears it in one step under the lock. A
// line arriving meanwhile lands either in this result or in the next one, never in both.
std::vector<FDeliveredLine> TakeDelivered()
{
	const std::lock_guard<std::mutex> Lock(GDeliveredMutex);
	std::vector<FDeliveredLine> Lines;
	Lines.swap(GDelivered);
	return Lines;
}

// The interface's categories as the application knows them.
struct FCategoryRow
{
	int32 Value;
	const char* Name;
};

// Has 31 rows for the values 0 to 31, because 24 has no category. Tests loop over it both to set
// levels and to emit lines.
const std::vector<FCategoryRow>& CategoryTable()
{
	static const std::vector<FCategoryRow> Rows = {
		{0, "LogQNV"},
		{1, "LogQNVAuth"},
		{2, "LogQNVFriends"},
		{3, "LogQNVPresence"},
		{4, "LogQNVUserInfo"},
		{5, "LogHttpSerialization"},
		{6, "LogQNVEcom"},
		{7, "LogQNVP2P"},
		{8, "LogQNVSessions"},
		{9, "LogQNVRateLimiter"},
		{10, "LogQNVPlayerDataStorage"},
		{11, "LogQNVAnalytics"},
		{12, "LogQNVMessaging"},
		{13, "LogQNVConnect"},
		{14, "LogQNVOverlay"},
		{15, "LogQNVAchievements"},
		{16, "LogQNVStats"},
		{17, "LogQNVUI"},
		{18, "LogQNVLobby"},
		{19, "LogQNVLeaderboards"},
		{20, "LogQNVKeychain"},
		{21, "LogQNVIntegratedPlatform"},
		{22, "LogQNVTitleStorage"},
		{23, "LogQNVMods"},
		{25, "LogQNVReports"},
		{26, "LogQNVSanctions"},
		{27, "LogQNVProgressionSnapshots"},
		{28, "LogQNVPVQ"},
		{29, "LogQNVRTC"},
		{30, "LogQNVRTCAdmin"},
		{31, "LogQNVCustomInvites"},
	};
	return Rows;
}

// Hands a line to the process's log hub as LogMessage does, whatever the category's own level.
void Emit(const char* Category, EVerbosity Verbosity, const std::u16string& Text)
{
	// Only a pointer is passed on, so a NUL unit inside Text ends the line there. The channel's
	// own check in QNV_LOG is not involved, which lets tests see the device's filtering by itself.
	FOutputDeviceHub::Get().Serialize(Text.c_str(), Verbosity, FInternedName::FromAnsi(Category));
}

// Builds an expected line. The thread id stays default-constructed, which the comparison ignores.
FDeliveredLine Line(const char* Category, const std::string& Message, int32 Level)
{
	return FDeliveredLine{Category, Message, Level, {}};
}

// Every log category whose level the bridge may change, with its level on entry.
std::vector<std::pair<FLogChannel*, uint8>> SnapshotChannelLevels()
{
	// Pairs each channel's address with its level, so two snapshots can be compared with == and
	// one can be written back later.
	std::vector<std::pair<FLogChannel*, uint8>> Levels;
// The channel list calls this macro for its entries. The listed Level is ignored, since the
// snapshot needs the level in force now.
#define QNV_SNAPSHOT_CHANNEL(Name, Level) Levels.emplace_back(&Name, Name.GetVerbosity());
	QNV_SDK_LOG_CHANNELS(QNV_SNAPSHOT_CHANNEL)
#undef QNV_SNAPSHOT_CHANNEL
	return Levels;
}

// A device of the test's own, registered with the process's hub and calling RecordLine; the main
// thread is the hub's master thread. Category levels changed by the device are put back afterwards.
class LogBridge : public testing::Test
{
protected:
	// The order matters: levels are saved before the device can change them, and the callback is
	// in place before the flush, so leftover lines end up in the record and can be thrown away.
	void SetUp() override
	{
		SavedLevels = SnapshotChannelLevels();
		FOutputDeviceHub::Get().MakeCallingThreadMaster();
		Device.SetCallback(&RecordLine);
		FOutputDeviceHub::Get().AddOutputDevice(&Device);
		// Lines of earlier tests that the hub kept while it had no master-thread device.
		FOutputDeviceHub::Get().FlushThreadedLogs();
		// Drops whatever the flush delivered, so a test starts with an empty record.
		TakeDelivered();
	}

	void TearDown() override
	{
		// The hub holds a pointer to a member of this fixture, so the device must be taken out
		// before the fixture is destroyed.
		FOutputDeviceHub::Get().RemoveOutputDevice(&Device);
		for (const auto& [Channel, Level] : SavedLevels)
		{
			// Channels are process-wide. A level left at Off, for instance, would silence QNV_LOG
			// in later tests.
			Channel->SetVerbosity(Level);
		}
		TakeDelivered();
	}

	// A separate FLog, not the process's bridge, so these tests need no fresh process and begin
	// with default levels.
	FLog Device;
	std::vector<std::pair<FLogChannel*, uint8>> SavedLevels;
};

// The same fixture under a second suite name, so a test filter can select the threaded tests by
// themselves.
class LogBridgeConcurrency : public LogBridge
{
};

// One engine verbosity with the interface level that a line of that verbosity must carry. Display
// and Log share Info, so the mapping cannot be reversed.
struct FVerbosityCase
{
	EVerbosity Verbosity;
	int32 Level;
};

// Every engine verbosity of a written line and the level it reaches the application with.
const FVerbosityCase VerbosityCases[] = {
	{EVerbosity::Fatal, QNV_LOG_Fatal},
	{EVerbosity::Error, QNV_LOG_Error},
	{EVerbosity::Warning, QNV_LOG_Warning},
	{EVerbosity::Display, QNV_LOG_Info},
	{EVerbosity::Log, QNV_LOG_Info},
	{EVerbosity::Verbose, QNV_LOG_Verbose},
	{EVerbosity::VeryVerbose, QNV_LOG_VeryVerbose},
	{static_cast<EVerbosity>(9), QNV_LOG_VeryVerbose},
};
} // namespace

// Covers three categories of the table and two outside it, all without a call to SetLogLevel, so
// the default level alone decides.
TEST_F(LogBridge, CategoriesNeverSetDeliverFatalErrorAndWarningLinesOnly)
{
	for (const char* Category : {"LogQNV", "LogQNVAuth", "LogQNVCustomInvites", "LogHttp", "LogQNVAntiCheat"})
	{
		std::vector<FDeliveredLine> Expected;
		for (const FVerbosityCase& Case : VerbosityCases)
		{
			Emit(Category, Case.Verbosity, u"line");
			// Levels grow with detail, so this comparison picks Fatal, Error and Warning, three of
			// the eight cases. The other five must leave no trace in the record.
			if (Case.Level <= QNV_LOG_Warning)
			{
				Expected.push_back(Line(Category, "line", Case.Level));
			}
		}
		EXPECT_EQ(TakeDelivered(), Expected) << Category;
	}
}

TEST_F(LogBridge, LinesArriveWithTheLevelOfTheirVerbosityAndTheirTextInUtf8)
{
	Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose);
	std::vector<FDeliveredLine> Expected;
	for (const FVerbosityCase& Case : VerbosityCases)
	{
		Emit("LogQNVLobby", Case.Verbosity, u"Gr\u00FC\u00DFe \u20AC \U0001D11E");
		// The literal is split after \x9F because a hex escape takes as many hex digits as follow,
		// and the letter e would be read as one. The text covers UTF-8 sequences of one to four
		// bytes.
		Expected.push_back(Line("LogQNVLobby", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E", Case.Level));
	}
	EXPECT_EQ(TakeDelivered(), Expected);
}

TEST_F(LogBridge, ALineCarriesTheNameOfItsOwnCategory)
{
	const struct
	{
		const char* Emitted;
		const char* Delivered;
	} Cases[] = {
		{"LogQNVLobby", "LogQNVLobby"},
		{"LogHttp", "LogHttp"},
		// The name as it was first interned, with its number.
		{"logqnvlobby", "LogQNVLobby"},
		{"LogBridgeTestCategory_3", "LogBridgeTestCategory_3"},
		{"LogBridgeTestCategory_0", "LogBridgeTestCategory_0"},
	};
	for (const auto& Case : Cases)
	{
		// Error passes the default level, so no level has to be set and only the name is under
		// test.
		Emit(Case.Emitted, EVerbosity::Error, u"named");
		EXPECT_EQ(TakeDelivered(), std::vector<FDeliveredLine>{Line(Case.Delivered, "named", QNV_LOG_Error)}) << Case.Emitted;
	}
}

TEST_F(LogBridge, EachCategoryValueGovernsTheLinesOfItsOwnCategoryOnly)
{
	for (const FCategoryRow& Row : CategoryTable())
	{
		// Puts all categories back to Warning, which closes the one opened in the previous round
		// before the next is opened.
		Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Warning);
		Device.SetLogLevel(Row.Value, QNV_LOG_Info);
		for (const FCategoryRow& Other : CategoryTable())
		{
			Emit(Other.Name, EVerbosity::Log, u"info");
		}
		Emit("LogHttp", EVerbosity::Log, u"info");
		// Each round emits 32 Log lines, one for each row and one for LogHttp, and exactly one may
		// arrive. A value wired to the wrong name, or to two names, fails here.
		EXPECT_EQ(TakeDelivered(), std::vector<FDeliveredLine>{Line(Row.Name, "info", QNV_LOG_Info)}) << Row.Value;
	}

	// 24 is no category's value: its level lets nothing more through.
	Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Warning);
	Device.SetLogLevel(24, QNV_LOG_VeryVerbose);
	for (const FCategoryRow& Other : CategoryTable())
	{
		Emit(Other.Name, EVerbosity::Log, u"info");
	}
	// This name is in no row either, so the check also shows that 24 does not open it.
	Emit("LogQNVAntiCheat", EVerbosity::Log, u"info");
	EXPECT_EQ(TakeDelivered(), std::vector<FDeliveredLine>{});
}

TEST_F(LogBridge, AllCategoriesAtOnceLeaveCategoriesOutsideTheTableAtWarning)
{
	Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose);
	Emit("LogQNVRTC", EVerbosity::Display, u"table");
	// Same verbosity as the line before it, yet it must not arrive. The level for all categories
	// reaches only those with a value.
	Emit("LogHttp", EVerbosity::Display, u"outside");
	Emit("LogHttp", EVerbosity::Warning, u"outside warning");
	EXPECT_EQ(TakeDelivered(), (std::vector<FDeliveredLine>{Line("LogQNVRTC", "table", QNV_LOG_Info),
								   Line("LogHttp", "outside warning", QNV_LOG_Warning)}));
}

TEST_F(LogBridge, ALevelBetweenTheNamedOnesLetsThroughTheLinesAtOrBelowIt)
{
	// 250 is no named level. Of the eight cases only Fatal and Error arrive, so it acts as a
	// threshold lying at or above Error and below Warning.
	Device.SetLogLevel(QNV_LC_Auth, 250);
	for (const FVerbosityCase& Case : VerbosityCases)
	{
		Emit("LogQNVAuth", Case.Verbosity, u"auth");
	}
	EXPECT_EQ(TakeDelivered(), (std::vector<FDeliveredLine>{Line("LogQNVAuth", "auth", QNV_LOG_Fatal),
								   Line("LogQNVAuth", "auth", QNV_LOG_Error)}));
}

TEST_F(LogBridge, OffDeliversNothingOfTheCategoryAndStopsTheCategoryItself)
{
	Device.SetLogLevel(QNV_LC_Auth, QNV_LOG_Off);
	// Even Fatal is refused by the channel, so Off is stricter than the lowest named level.
	EXPECT_FALSE(LogQNVAuth.Allows(EVerbosity::Fatal));
	// Stopped by the channel before a line reaches the hub.
	QNV_LOG(LogQNVAuth, Error, u"never made");
	// Goes round the channel, so here the device itself has to drop the line. The next line shows
	// that the device still delivers other categories.
	Emit("LogQNVAuth", EVerbosity::Fatal, u"made elsewhere");
	Emit("LogQNVFriends", EVerbosity::Error, u"other category");
	EXPECT_EQ(TakeDelivered(), std::vector<FDeliveredLine>{Line("LogQNVFriends", "other category", QNV_LOG_Error)});
}

// The device keeps the exact number it was given, while the channel gets one of the engine's
// verbosities. A number without a name, such as 250 or -7, opens the channel to VeryVerbose and
// leaves the finer filtering to the device.
TEST_F(LogBridge, ALevelSetsTheVerbosityOfItsEngineCategory)
{
	const struct
	{
		int32 Category;
		int32 Level;
		FLogChannel* Channel;
		EVerbosity Verbosity;
	} Cases[] = {
		{QNV_LC_Auth, 250, &LogQNVAuth, EVerbosity::VeryVerbose},
		{QNV_LC_Auth, QNV_LOG_Off, &LogQNVAuth, EVerbosity::NoLogging},
		{QNV_LC_Lobby, QNV_LOG_Info, &LogQNVLobby, EVerbosity::Log},
		{QNV_LC_HttpSerialization, QNV_LOG_Fatal, &LogHttpSerialization, EVerbosity::Fatal},
		{QNV_LC_CustomInvites, QNV_LOG_Verbose, &LogQNVCustomInvites, EVerbosity::Verbose},
		{QNV_LC_Core, QNV_LOG_Verbose, &LogQNV, EVerbosity::Verbose},
		// Values outside the table's range set the general category.
		{99, QNV_LOG_Error, &LogQNV, EVerbosity::Error},
		{-3, QNV_LOG_Warning, &LogQNV, EVerbosity::Warning},
		{32, -7, &LogQNV, EVerbosity::VeryVerbose},
	};
	for (const auto& Case : Cases)
	{
		// The cases share one device and are not reset between rounds, so each is checked straight
		// after it is set. LogQNVAuth, for example, goes from VeryVerbose to NoLogging.
		Device.SetLogLevel(Case.Category, Case.Level);
		EXPECT_EQ(Case.Channel->GetVerbosity(), static_cast<uint8>(Case.Verbosity)) << Case.Category << " " << Case.Level;
		// The number comes back unchanged, so 250 is not rounded to a named level and 99 is stored
		// under its own value although it sets LogQNV.
		EXPECT_EQ(Device.GetCategoryLevel(Case.Category), Case.Level) << Case.Category;
	}

	// A value inside the range without a category changes no category.
	const std::vector<std::pair<FLogChannel*, uint8>> Before = SnapshotChannelLevels();
	Device.SetLogLevel(24, QNV_LOG_Off);
	// Compares all channels with their levels, so a change to LogQNV would be noticed too.
	EXPECT_EQ(SnapshotChannelLevels(), Before);
	EXPECT_EQ(Device.GetCategoryLevel(24), QNV_LOG_Off);
}

TEST_F(LogBridge, EachCategoryValueKeepsItsLastLevelWhateverTheOrderOfSetting)
{
	// The values come unsorted, with negatives and both ends of the int32 range, and 2 and 17
	// occur twice. For 2 the later 400 must replace 100, and for 17 the later 300 must replace 0.
	const std::pair<int32, int32> Settings[] = {
		{30, 600}, {2, 100}, {17, 0}, {99, 200}, {-5, 500}, {2, 400}, {INT_MIN, 100}, {0x7FFFFFFE, 200}, {17, 300},
	};
	for (const auto& [Category, Level] : Settings)
	{
		Device.SetLogLevel(Category, Level);
	}
	// 0, 3 and 0x7FFFFFFF are in no setting and must report the default, although stored values
	// lie around or next to them.
	const std::pair<int32, int32> Expected[] = {
		{INT_MIN, 100}, {-5, 500}, {0, FLog::DefaultCategoryLevel}, {2, 400}, {3, FLog::DefaultCategoryLevel},
		{17, 300}, {30, 600}, {99, 200}, {0x7FFFFFFE, 200}, {0x7FFFFFFF, FLog::DefaultCategoryLevel},
	};
	for (const auto& [Category, Level] : Expected)
	{
		EXPECT_EQ(Device.GetCategoryLevel(Category), Level) << Category;
	}

	// All at once sets 0 to 31 and leaves the values outside that range alone.
	Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Error);
	for (int32 Category = 0; Category <= 31; ++Category)
	{
		EXPECT_EQ(Device.GetCategoryLevel(Category), QNV_LOG_Error) << Category;
	}
	EXPECT_EQ(Device.GetCategoryLevel(-5), 500);
	EXPECT_EQ(Device.GetCategoryLevel(99), 200);
	EXPECT_EQ(Device.GetCategoryLevel(0x7FFFFFFF), FLog::DefaultCategoryLevel);
}

// The limits count UTF-8 bytes, not UTF-16 units. Up to 1022 bytes no allocation is made, from
// 1023 to 4094 there is one, and from 4095 the line is dropped without any. So 341 euro signs give
// 341 * 3 = 1023 bytes and need the heap, while 1365 give 4095 and do not arrive.
TEST_F(LogBridge, TheUtf8LengthOfALineDecidesBetweenTheStackAHeapBlockAndNoDelivery)
{
	const auto Repeat = [](const auto& Piece, int Count)
	{
		// Takes the string type from Piece, so the same helper builds the UTF-16 input and the
		// expected UTF-8.
		std::decay_t<decltype(Piece)> Text;
		for (int Index = 0; Index < Count; ++Index)
		{
			Text += Piece;
		}
		return Text;
	};
	const struct
	{
		const char* Name;
		std::u16string Text;
		std::string Delivered; // empty: nothing arrives
		uint64 Allocations;
	} Cases[] = {
		{"1022 ASCII bytes", Repeat(std::u16string(u"a"), 1022), Repeat(std::string("a"), 1022), 0},
		{"511 two-byte characters", Repeat(std::u16string(u"\u00E9"), 511), Repeat(std::string("\xC3\xA9"), 511), 0},
		{"1021 bytes and a lone surrogate", Repeat(std::u16string(u"a"), 1021) + u'\xD800', Repeat(std::string("a"), 1021) + "?", 0},
		{"1023 ASCII bytes", Repeat(std::u16string(u"a"), 1023), Repeat(std::string("a"), 1023), 1},
		{"341 three-byte characters", Repeat(std::u16string(u"\u20AC"), 341), Repeat(std::string("\xE2\x82\xAC"), 341), 1},
		{"4094 ASCII bytes", Repeat(std::u16string(u"a"), 4094), Repeat(std::string("a"), 4094), 1},
		{"1023 four-byte characters and 2 bytes", Repeat(std::u16string(u"\U0001F600"), 1023) + u"ab",
			Repeat(std::string("\xF0\x9F\x98\x80"), 1023) + "ab", 1},
		{"4095 ASCII bytes", Repeat(std::u16string(u"a"), 4095), "", 0},
		{"1365 three-byte characters", Repeat(std::u16string(u"\u20AC"), 1365), "", 0},
	};
	// Made before counting starts, so the work of interning the name is not in the counts.
	const FInternedName Category = FInternedName::FromAnsi("LogQNV");
	// The device's first line makes its table of names.
	Device.Serialize(u"warm-up", EVerbosity::Warning, Category);
	TakeDelivered();

	for (const auto& Case : Cases)
	{
		uint64 Allocations = 0;
		uint64 Releases = 0;
		{
			// The scope holds just the one call, and the device is called directly, so the hub's
			// own work is not measured.
			const FScopedAllocationCounter Counter;
			Device.Serialize(Case.Text.c_str(), EVerbosity::Warning, Category);
			Allocations = Counter.NumAllocations();
			Releases = Counter.NumReleases();
		}
		const std::vector<FDeliveredLine> Delivered = TakeDelivered();
		EXPECT_EQ(Allocations, Case.Allocations) << Case.Name;
		// Equal numbers mean that the heap block is already released when Serialize returns.
		EXPECT_EQ(Releases, Case.Allocations) << Case.Name;
		// No case here expects an empty text to arrive, so an empty string can stand for no
		// delivery.
		if (Case.Delivered.empty())
		{
			EXPECT_EQ(Delivered, std::vector<FDeliveredLine>{}) << Case.Name;
		}
		else
		{
			EXPECT_EQ(Delivered, std::vector<FDeliveredLine>{Line("LogQNV", Case.Delivered, QNV_LOG_Warning)}) << Case.Name;
		}
	}
}

// Texts a game's callback must still get as zero-terminated UTF-8 of the stated length: unpaired
// halves of surrogate pairs (each becomes "?"), NUL units (the text ends there), control characters
// (passed on as they are), and the stack and delivery limits met exactly and passed by one unit,
// measured in what the line becomes.
TEST_F(LogBridge, TextsOfAnyUnitsArriveAsWellFormedUtf8WithinTheLimits)
{
	// The length is given explicitly, so any unit can be repeated, lone surrogates included. Bytes
	// does the same for the expected text.
	const auto Units = [](char16_t Unit, int Count) { return std::u16string(static_cast<size_t>(Count), Unit); };
	const auto Bytes = [](char Byte, int Count) { return std::string(static_cast<size_t>(Count), Byte); };
	const std::u16string Pair = u"\U0001F600";
	const std::string PairBytes = "\xF0\x9F\x98\x80";
	// Some literals are split, as in u"a\xD800" u"b", because b would otherwise be read as a
	// further hex digit. Texts with a NUL state their length, 6 + 1 + 5 = 12 for "before\0after",
	// since construction from a bare pointer would stop at the NUL.
	const struct
	{
		const char* Name;
		std::u16string Text;
		// A marker is needed because an empty text is a real result here: a line whose first unit
		// is NUL still arrives, with no bytes.
		std::string Delivered; // "-": nothing arrives
	} Cases[] = {
		{"a lone high surrogate between letters", u"a\xD800" u"b", "a?b"},
		{"a lone low surrogate between letters", u"a\xDC00" u"b", "a?b"},
		{"the halves of a pair in the wrong order", u"\xDE00\xD83D", "??"},
		{"a high surrogate ending the text", u"ab\xD83D", "ab?"},
		{"two high surrogates before a low one", u"\xD83D\xD83D\xDE00", "?" + PairBytes},
		{"a text of lone surrogates only", Units(u'\xDFFF', 5), "?????"},
		{"a NUL unit ends the text", std::u16string(u"before\0after", 12), "before"},
		{"a NUL unit first", std::u16string(u"\0after", 6), ""},
		{"control characters", u"\x01\x1B[31mred\x1B[0m\r\n\t\x7F\x85\u2028", "\x01\x1B[31mred\x1B[0m\r\n\t\x7F\xC2\x85\xE2\x80\xA8"},
		{"1019 bytes and a pair, 1023 in all, pass the stack limit", Units(u'a', 1019) + Pair, Bytes('a', 1019) + PairBytes},
		{"1021 bytes and a lone surrogate, 1022 in all, fit on the stack", Units(u'a', 1021) + u'\xDC00', Bytes('a', 1021) + "?"},
		{"4090 bytes and a pair meet the limit", Units(u'a', 4090) + Pair, Bytes('a', 4090) + PairBytes},
		{"4091 bytes and a pair pass it", Units(u'a', 4091) + Pair, "-"},
		{"4093 bytes and a lone surrogate meet it", Units(u'a', 4093) + u'\xD800', Bytes('a', 4093) + "?"},
		{"4094 bytes and a lone surrogate pass it", Units(u'a', 4094) + u'\xD800', "-"},
		{"a NUL unit at the limit cuts what follows", Units(u'a', 4094) + u'\0' + Units(u'b', 100), Bytes('a', 4094)},
		{"2047 two-byte characters meet the limit", Units(u'\u00E9', 2047),
			[]
			{
				// Bytes repeats a single byte, so the two-byte character needs its own loop. 2047
				// * 2 = 4094 bytes, exactly the longest that arrives.
				std::string Text;
				for (int Index = 0; Index < 2047; ++Index)
				{
					Text += "\xC3\xA9";
				}
				return Text;
			}()},
	};
	for (const auto& Case : Cases)
	{
		// Passes the text by pointer, so units after a NUL do not count: 4094 letters, a NUL and
		// 100 more letters still arrive as 4094 bytes.
		Emit("LogQNV", EVerbosity::Warning, Case.Text);
		const std::vector<FDeliveredLine> Delivered = TakeDelivered();
		if (Case.Delivered == "-")
		{
			EXPECT_EQ(Delivered, std::vector<FDeliveredLine>{}) << Case.Name;
		}
		else
		{
			EXPECT_EQ(Delivered, std::vector<FDeliveredLine>{Line("LogQNV", Case.Delivered, QNV_LOG_Warning)}) << Case.Name;
		}
	}
}

// Lines of categories the interface has no value for, however their names are made: they carry
// their own name, 8-bit and zero-terminated, and the level of a category the game never set.
TEST_F(LogBridge, LinesOfUnregisteredCategoriesCarryTheirOwnNameAtTheDefaultLevel)
{
	// A name of exactly the longest length. One more letter gives the error name, while a number
	// suffix of any shown size does not count towards the length.
	const std::u16string Longest(static_cast<size_t>(FInternedName::MaxTextLength), u'L');
	const struct
	{
		const char* Name;
		FInternedName Category;
		std::string Delivered;
	} Cases[] = {
		{"a category no code registered", FInternedName::FromAnsi("LogNeverRegisteredAnywhere"), "LogNeverRegisteredAnywhere"},
		{"the longest name", FInternedName::FromWide(Longest.c_str()), std::string(Longest.begin(), Longest.end())},
		{"the longest name with the largest number", FInternedName::FromWide((Longest + u"_2147483646").c_str()),
			std::string(Longest.begin(), Longest.end()) + "_2147483646"},
		{"a name past the longest", FInternedName::FromWide((Longest + u"L").c_str()), "ERROR_NAME_SIZE_EXCEEDED"},
		{"units outside ASCII", FInternedName::FromWide(u"Log\u00E9\u4E2D\xD800"), "Log???"},
		{"no name", FInternedName(), "None"},
	};
	for (const auto& Case : Cases)
	{
		// Passes the name object itself, unlike Emit, which would make it again from 8-bit text
		// and could not express the wide cases.
		FOutputDeviceHub::Get().Serialize(u"warning", EVerbosity::Warning, Case.Category);
		// Must not arrive, which shows that the default level applies even to a category without a
		// name.
		FOutputDeviceHub::Get().Serialize(u"info", EVerbosity::Log, Case.Category);
		EXPECT_EQ(TakeDelivered(), std::vector<FDeliveredLine>{Line(Case.Delivered.c_str(), "warning", QNV_LOG_Warning)}) << Case.Name;
	}
}

TEST_F(LogBridgeConcurrency, AWarningOfAnotherThreadWaitsForAFlushAndArrivesOnTheFlushingThread)
{
	std::thread Worker([] { QNV_LOG(LogQNVFriends, Warning, u"from the worker"); });
	// After the join the worker's line has been handed to the hub, so an empty record means that
	// it is waiting there and not that it is late.
	Worker.join();
	EXPECT_EQ(TakeDelivered(), std::vector<FDeliveredLine>{});

	// Written by the flushing thread and read after its join, which orders the two accesses
	// without a lock.
	std::thread::id FlushingThread;
	std::thread Flusher(
		[&FlushingThread]
		{
			FlushingThread = std::this_thread::get_id();
			FOutputDeviceHub::Get().FlushThreadedLogs();
		});
	Flusher.join();
	const std::vector<FDeliveredLine> Delivered = TakeDelivered();
	// Stops the test on a mismatch, so the next line never indexes an empty vector.
	ASSERT_EQ(Delivered, std::vector<FDeliveredLine>{Line("LogQNVFriends", "from the worker", QNV_LOG_Warning)});
	EXPECT_EQ(Delivered[0].Thread, FlushingThread);
}

TEST_F(LogBridgeConcurrency, LinesOfOtherThreadsArriveBeforeTheMasterThreadsNextLineOnTheMasterThread)
{
	std::thread Worker(
		[]
		{
			QNV_LOG(LogQNVLobby, Error, u"first, from the worker");
			QNV_LOG(LogQNVLobby, Warning, u"second, from the worker");
		});
	Worker.join();
	// No flush is called. Writing this line on the master thread is what brings out the two
	// waiting ones, and they must come first.
	QNV_LOG(LogQNVLobby, Warning, u"third, from the master thread");

	const std::vector<FDeliveredLine> Delivered = TakeDelivered();
	EXPECT_EQ(Delivered, (std::vector<FDeliveredLine>{Line("LogQNVLobby", "first, from the worker", QNV_LOG_Error),
							 Line("LogQNVLobby", "second, from the worker", QNV_LOG_Warning),
							 Line("LogQNVLobby", "third, from the master thread", QNV_LOG_Warning)}));
	for (const FDeliveredLine& Delivery : Delivered)
	{
		// The worker wrote two of the three, but delivery happens on the thread that logs next as
		// master.
		EXPECT_EQ(Delivery.Thread, std::this_thread::get_id());
	}
}

// Lines of many threads (the HTTP and WebSocket threads log this way) while the game's thread sets
// and clears the callback, changes levels, logs and delivers: every line arrives at most once, on
// the game's thread, the lines of one thread in the order written; once the game settles, every
// line written afterwards arrives.
TEST_F(LogBridgeConcurrency, LinesOfManyThreadsArriveOnceInOrderWhileTheGameChangesTheCallbackAndLevels)
{
	constexpr int NumWriters = 4;
	constexpr int LinesPerWriter = 2000;
	// Tells the game loop when to stop. Each writer lowers it after its last line, so the loop
	// keeps changing settings as long as any writer is still logging.
	std::atomic<int> WritersLeft{NumWriters};
	std::vector<std::thread> Writers;
	for (int Writer = 0; Writer < NumWriters; ++Writer)
	{
		Writers.emplace_back(
			[&WritersLeft, Writer]
			{
				for (int Index = 0; Index < LinesPerWriter; ++Index)
				{
					// Even indices go to one category and odd ones to another, so the level
					// changes below can silence one half while the other passes.
					if (Index % 2 == 0)
					{
						QNV_LOG(LogQNVLobby, Warning, u"%d:%d", Writer, Index);
					}
					else
					{
						QNV_LOG(LogQNVAuth, Error, u"%d:%d", Writer, Index);
					}
				}
				--WritersLeft;
			});
	}
	int Round = 0;
	while (WritersLeft.load() > 0)
	{
		// Round is already one higher inside the cases, so the first line logged in case 6 reads
		// "game 7" and the next "game 15". The texts differ, which the duplicate check relies on.
		switch (Round++ % 8)
		{
		case 0:
			// Lines delivered while the callback is null are lost, which is why gaps in a writer's
			// indices are accepted later.
			Device.SetCallback(nullptr);
			break;
		case 1:
			Device.SetCallback(&RecordLine);
			break;
		case 2:
			Device.SetLogLevel(QNV_LC_Lobby, QNV_LOG_Off);
			break;
		case 3:
			Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose);
			break;
		case 4:
			Device.SetLogLevel(QNV_LC_Auth, 12345);
			break;
		case 5:
			Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Off);
			break;
		case 6:
			QNV_LOG(LogQNVFriends, Warning, u"game %d", Round);
			break;
		default:
			Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Warning);
			break;
		}
		// Flushing in each round on this thread is what makes the waiting lines arrive here and
		// while the settings are still changing.
		FOutputDeviceHub::Get().FlushThreadedLogs();
	}
	for (std::thread& Writer : Writers)
	{
		Writer.join();
	}
	// The loop may have ended with no callback or with the levels at Off, so both are set again
	// before the final check.
	Device.SetCallback(&RecordLine);
	Device.SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Warning);
	// Clears what the writers left behind, so the line written next has to be the last one
	// delivered.
	FOutputDeviceHub::Get().FlushThreadedLogs();
	std::thread([] { QNV_LOG(LogQNVLobby, Warning, u"settled"); }).join();
	FOutputDeviceHub::Get().FlushThreadedLogs();

	const std::vector<FDeliveredLine> Delivered = TakeDelivered();
	ASSERT_FALSE(Delivered.empty());
	EXPECT_EQ(Delivered.back(), Line("LogQNVLobby", "settled", QNV_LOG_Warning));
	// Starts at -1 so that index 0 counts as progress.
	std::vector<int> LastIndex(NumWriters, -1);
	std::set<std::string> Seen;
	for (const FDeliveredLine& Delivery : Delivered)
	{
		EXPECT_EQ(Delivery.Thread, std::this_thread::get_id()) << Delivery.Message;
		// Writer and index form a unique text, so a second insertion of the same key means a
		// second delivery.
		EXPECT_TRUE(Seen.insert(Delivery.Category + " " + Delivery.Message).second) << "delivered twice: " << Delivery.Message;
		int Writer = 0;
		int Index = 0;
		// Lines such as "game 7" and "settled" do not match the pattern and take no part in the
		// order check.
		if (std::sscanf(Delivery.Message.c_str(), "%d:%d", &Writer, &Index) == 2)
		{
			// Must hold before Writer is used as an index, so a failure ends the test.
			ASSERT_TRUE(Writer >= 0 && Writer < NumWriters) << Delivery.Message;
			// Strictly rising is enough: 0 followed by 4 passes, since lines may be lost, but 4
			// followed by 3 fails.
			EXPECT_GT(Index, LastIndex[static_cast<size_t>(Writer)]) << "out of order: " << Delivery.Message;
			LastIndex[static_cast<size_t>(Writer)] = Index;
		}
	}
}

// A game that stops ticking while another thread logs more than the hub keeps: when it ticks again
// its callback gets the lines that waited, then one Warning that counts the dropped ones.
TEST_F(LogBridgeConcurrency, AGameThatStopsTickingIsToldHowManyLinesOfOtherThreadsWereDropped)
{
	constexpr int Extra = 3;
	std::thread Worker(
		[]
		{
			// Writes three lines more than the hub keeps. With nobody flushing, the last three
			// find no room.
			for (int Index = 0; Index < FOutputDeviceHub::MaxBufferedLines + Extra; ++Index)
			{
				QNV_LOG(LogQNVLobby, Warning, u"%d", Index);
			}
		});
	Worker.join();
	FOutputDeviceHub::Get().FlushThreadedLogs();
	const std::vector<FDeliveredLine> Delivered = TakeDelivered();
	// The extra one is the hub's own notice about the dropped lines.
	ASSERT_EQ(Delivered.size(), static_cast<size_t>(FOutputDeviceHub::MaxBufferedLines) + 1);
	EXPECT_EQ(Delivered.front(), Line("LogQNVLobby", "0", QNV_LOG_Warning));
	// The last kept line has index MaxBufferedLines - 1, so the newest lines are dropped and the
	// oldest stay.
	EXPECT_EQ(Delivered[Delivered.size() - 2], Line("LogQNVLobby", std::to_string(FOutputDeviceHub::MaxBufferedLines - 1), QNV_LOG_Warning));
	// Compares the whole text, so a change to the hub's wording or limits in the message has to be
	// matched here.
	EXPECT_EQ(Delivered.back(), Line("LogOutputDevice",
									std::to_string(Extra) + " log lines of other threads were dropped: at most " +
										std::to_string(FOutputDeviceHub::MaxBufferedLines) + " lines of " +
										std::to_string(FOutputDeviceHub::MaxBufferedUnits) + " UTF-16 units in all wait for delivery",
									QNV_LOG_Warning));
}

// The process's bridge lives once per process: these run in freshly started copies of the program.
namespace
{
// True only if both exports answer QNV_NotConfigured. The second is called only when the first has
// refused.
bool ExportsRefuse()
{
	return QNV_Logging_SetCallback(&RecordLine) == QNV_NotConfigured &&
		   QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose) == QNV_NotConfigured;
}
} // namespace

TEST(LogBridgeDeathTest, TheExportsAnswerOnlyWhileTheBridgeIsReady)
{
	// The state runs from None through Created and Ready to Destroyed and never back, so the steps
	// below depend on their order and on a process in which no bridge was made before.
	ExpectInFreshProcess(
		[]
		{
			// Collects the descriptions of failed expectations. They are returned at the end, so
			// one failure does not stop the later steps.
			FMismatches Mismatches;
			FOutputDeviceHub::Get().MakeCallingThreadMaster();
			Mismatches.Expect(GetLogBridgeState() == ELogBridgeState::None && ExportsRefuse(), "the exports refuse before creation");
			// Must leave the state at None, not Destroyed, or the creation below would be refused.
			DestroyLogBridge();
			Mismatches.Expect(GetLogBridgeState() == ELogBridgeState::None, "a teardown before creation leaves no trace");

			// Lines of start-up, kept by the hub until a delivery, never reach the application.
			QNV_LOG(LogQNVLobby, Warning, u"before the bridge");
			CreateLogBridge();
			Mismatches.Expect(GetLogBridgeState() == ELogBridgeState::Created && ExportsRefuse(), "the exports refuse before the bridge is ready");
			std::thread Worker([] { QNV_LOG(LogQNVLobby, Warning, u"before the bridge is ready"); });
			// The line is in the hub before the bridge becomes ready, so the comparison after the
			// first delivery also shows that it was not passed on.
			Worker.join();
			MakeLogBridgeReady();
			Mismatches.Expect(GetLogBridgeState() == ELogBridgeState::Ready, "ready");
			Mismatches.Expect(QNV_Logging_SetCallback(&RecordLine) == QNV_Success, "the callback is taken");

			// The first line delivered with a callback in place. If the hub still held the two
			// start-up lines for the bridge, they would appear before it.
			QNV_LOG(LogQNVLobby, Warning, u"warning");
			QNV_LOG(LogQNVLobby, Log, u"info");
			Mismatches.Expect(TakeDelivered() == std::vector<FDeliveredLine>{Line("LogQNVLobby", "warning", QNV_LOG_Warning)},
				"by default a Warning line arrives and a Log line does not");

			Mismatches.Expect(QNV_Logging_SetLogLevel(QNV_LC_Lobby, QNV_LOG_Info) == QNV_Success, "a level is taken");
			QNV_LOG(LogQNVLobby, Log, u"info");
			Mismatches.Expect(TakeDelivered() == std::vector<FDeliveredLine>{Line("LogQNVLobby", "info", QNV_LOG_Info)},
				"the level lets Log lines through");

			// Clearing the callback is a valid request and succeeds. It silences even Error lines
			// without changing the state.
			Mismatches.Expect(QNV_Logging_SetCallback(nullptr) == QNV_Success, "a null callback is taken");
			QNV_LOG(LogQNVLobby, Error, u"error");
			Mismatches.Expect(TakeDelivered().empty(), "without a callback nothing arrives");

			// Puts a callback back, so that the silence after the teardown comes from the teardown
			// and not from a missing callback.
			QNV_Logging_SetCallback(&RecordLine);
			DestroyLogBridge();
			Mismatches.Expect(GetLogBridgeState() == ELogBridgeState::Destroyed && ExportsRefuse(), "the exports refuse after teardown");
			QNV_LOG(LogQNVLobby, Error, u"error");
			Mismatches.Expect(TakeDelivered().empty(), "nothing arrives after teardown");
			// Has no effect after a teardown: the state stays Destroyed and the exports keep
			// refusing.
			CreateLogBridge();
			Mismatches.Expect(GetLogBridgeState() == ELogBridgeState::Destroyed && ExportsRefuse(), "the bridge is never made again");
			return Mismatches.Lines;
		});
}

TEST(LogBridgeDeathTest, DestroyingTheBridgeDropsItsBufferedLinesAndTearsDownTheHub)
{
	ExpectInFreshProcess(
		[]
		{
			FMismatches Mismatches;
			FOutputDeviceHub& Hub = FOutputDeviceHub::Get();
			Hub.MakeCallingThreadMaster();
			CreateLogBridge();
			MakeLogBridgeReady();
			QNV_Logging_SetCallback(&RecordLine);
			// A second device on the same hub, needed to tell a line dropped for the bridge from a
			// line lost altogether.
			FRecordingOutputDevice Other(/*bInAnyThread=*/false, /*bInForcedFlush=*/true);
			Hub.AddOutputDevice(&Other);

			std::thread Worker([] { QNV_LOG(LogQNVAuth, Error, u"buffered"); });
			// The line now waits in the hub, as no flush or master-thread line has followed it.
			Worker.join();
			// The two checks below fix the order inside: the bridge's device must stop receiving
			// before the hub delivers its waiting lines, or the callback would get this one too.
			DestroyLogBridge();
			Mismatches.Expect(TakeDelivered().empty(), "the line buffered for the bridge does not arrive");
			Mismatches.Expect(Other.Texts() == std::vector<std::u16string>{u"buffered"}, "the hub's teardown delivers it to the others");
			Mismatches.Expect(Other.TearDowns() == 1, "the hub tears the other devices down");

			QNV_LOG(LogQNVAuth, Error, u"after");
			// The count stays at the one buffered line, so nothing written after the teardown
			// reaches a device that was registered before it.
			Mismatches.Expect(Other.Texts().size() == 1, "the hub lets go of every device");
			return Mismatches.Lines;
		});
}
