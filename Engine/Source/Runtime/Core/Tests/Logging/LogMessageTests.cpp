/*
 * Checks the path of a log line from LogMessage through the output device hub to a recording
 * device, and the separate path of fatal lines, which go to the console and the error history
 * instead. Further tests cover the debug and error devices, console output, the shortening of
 * texts for the log and the level names. The hub, the error history, the error device pointer and
 * the critical flag belong to the whole process, so tests set or restore what they rely on.
 * Console output is read through a stderr capture.
 */
#include "CapturedLogLines.h"
#include "HAL/SystemConsole.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/DebugOutputDevice.h"
#include "Logging/ErrorOutputDevice.h"
#include "Logging/FatalError.h"
#include "Logging/LogMessage.h"
#include "Logging/LogRedaction.h"
#include "Logging/OutputDeviceHub.h"
#include "RecordingOutputDevice.h"
#include "StderrCapture.h"
#include "String/GenericWidePlatformString.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using FTexts = std::vector<std::u16string>;

// The static buffer is overwritten by each call, but the result is a copy, so earlier results stay
// valid. It suits one calling thread at a time; the concurrency test calls it after its threads
// have joined.
std::u16string History()
{
	static TCHAR Copy[ErrorHistoryUnits];
	CopyErrorHistory(Copy, ErrorHistoryUnits);
	return std::u16string(Copy);
}

// The process-wide hub with a recording master-thread device, the test's thread made master.
class LogMessageTest : public ::testing::Test
{
protected:
	FRecordingOutputDevice Device;

	// The order counts: with this thread as master its lines reach the device at once, and lines
	// still waiting from earlier tests are dropped before the device is there to receive them.
	void SetUp() override
	{
		FOutputDeviceHub::Get().MakeCallingThreadMaster();
		DiscardPendingLogLines();
		FOutputDeviceHub::Get().AddOutputDevice(&Device);
	}
	void TearDown() override { FOutputDeviceHub::Get().RemoveOutputDevice(&Device); }
};

FCalendarTime FixedClock()
{
	return FCalendarTime(2021, 3, 4, 5, 6, 7, 89);
}

// Debug-device settings for one test, restored afterwards.
struct FScopedLogStamps
{
	// These initialisers run before the constructor body, so they save the old values before the
	// body replaces them.
	bool bSavedOn = GLogTimestampsOn.load();
	uint64 SavedFrame = GLogFrameCount.load();
	FScopedLogStamps(bool bOn, uint64 Frame)
	{
		GLogTimestampsOn = bOn;
		GLogFrameCount = Frame;
	}
	~FScopedLogStamps()
	{
		GLogTimestampsOn = bSavedOn;
		GLogFrameCount = SavedFrame;
	}
};
} // namespace

TEST_F(LogMessageTest, FormatsTheLineAndHandsItToTheHub)
{
	const FInternedName Category = FInternedName::FromAnsi("LogTemp");
	LogMessage(nullptr, 0, Category, EVerbosity::Display, u"%s=[%d] %S", u"Code", 42, "narrow");
	const std::vector<FRecordingOutputDevice::FLine> Lines = Device.Lines();
	ASSERT_EQ(Lines.size(), 1u);
	EXPECT_EQ(Lines[0].Text, u"Code=[42] narrow");
	EXPECT_EQ(Lines[0].Verbosity, EVerbosity::Display);
	EXPECT_EQ(Lines[0].Category, Category);
}

TEST_F(LogMessageTest, LongLinesAreFormattedWhole)
{
	const std::u16string Long(5000, u'q');
	LogMessage(nullptr, 0, FInternedName(), EVerbosity::Log, u"<%s>", Long.c_str());
	EXPECT_EQ(Device.Texts(), FTexts{u"<" + Long + u">"});
}

TEST_F(LogMessageTest, WorkerLinesWaitForFlushThreadedLogsAndPrecedeNewerMasterLines)
{
	// A line from another thread waits in the hub until a flush. Joining first makes sure it has
	// been sent, so the empty device shows waiting and not lateness.
	std::thread Worker([] { LogMessage(nullptr, 0, FInternedName(), EVerbosity::Log, u"worker %d", 1); });
	Worker.join();
	EXPECT_TRUE(Device.Lines().empty());
	FOutputDeviceHub::Get().FlushThreadedLogs();
	EXPECT_EQ(Device.Texts(), FTexts{u"worker 1"});

	std::thread Later([] { LogMessage(nullptr, 0, FInternedName(), EVerbosity::Log, u"worker %d", 2); });
	Later.join();
	// A line from the master thread delivers the waiting ones first, which is why worker 2 appears
	// without a flush and before master.
	LogMessage(nullptr, 0, FInternedName(), EVerbosity::Log, u"master");
	EXPECT_EQ(Device.Texts(), (FTexts{u"worker 1", u"worker 2", u"master"}));
}

TEST_F(LogMessageTest, FatalLineGoesToTheSystemLogAndHistoryAndNoDevice)
{
	FStderrCapture Capture;
	LogMessage("f", 7, FInternedName::FromAnsi("LogTemp"), EVerbosity::Fatal, u"%s", u"msg");
	const std::string Console = Capture.Finish();

	EXPECT_EQ(Console, "[QD4] Fatal error: [File:f] [Line: 7] \nmsg\n");
	EXPECT_TRUE(Device.Lines().empty());
	FOutputDeviceHub::Get().FlushThreadedLogs();
	EXPECT_TRUE(Device.Lines().empty());
	// The history holds the message with its (empty) call stack after a line break.
	EXPECT_EQ(History(), u"Fatal error: [File:f] [Line: 7] \nmsg\n\n\r\n\r\n");

	// The next fatal line replaces the history; a null file prints empty.
	FStderrCapture Second;
	LogMessage(nullptr, 12, FInternedName(), EVerbosity::Fatal, u"again");
	EXPECT_EQ(Second.Finish(), "[QD4] Fatal error: [File:] [Line: 12] \nagain\n");
	EXPECT_EQ(History(), u"Fatal error: [File:] [Line: 12] \nagain\n\n\r\n\r\n");
}

TEST(FatalError, ReportTooLongForItsBufferIsCutAndMarked)
{
	// The heading up to its line break takes 40 units, so the whole report would need at least
	// 4130, more than the 4096 the size check below builds on. The message is cut, yet the history
	// still ends in its two line breaks.
	const std::u16string Message(4090, u'm');
	FStderrCapture Capture;
	FormatFatalErrorMessage(u"Fatal error:", "File.cpp", 1, Message.c_str());
	Capture.Finish();
	const std::u16string Kept = History();
	EXPECT_EQ(Kept.rfind(u"Fatal error: [File:File.cpp] [Line: 1] \nmmm", 0), 0u);
	EXPECT_LT(Kept.size(), size_t(4096 + 4));
	EXPECT_EQ(Kept.substr(Kept.size() - 4), u"\r\n\r\n");
}

TEST(FatalError, LowLevelReportGoesToTheErrorDeviceWhenThereIsOne)
{
	FStderrCapture Capture;
	FormatFatalErrorMessage(u"LowLevelFatalError", "Exec.h", 23, u"report");
	Capture.Finish();

	ReportFatalLowLevel(); // no error device yet: nothing to call, nothing breaks

	FRecordingOutputDevice ErrorDevice;
	// ReportFatalLowLevel hands on the history that FormatFatalErrorMessage left. The pointer is
	// reset before the assertion because the device is local and a failed ASSERT_EQ returns at
	// once.
	GErrorDevice = &ErrorDevice;
	ReportFatalLowLevel();
	GErrorDevice = nullptr;
	ASSERT_EQ(ErrorDevice.Lines().size(), 1u);
	EXPECT_EQ(ErrorDevice.Lines()[0].Text, u"LowLevelFatalError [File:Exec.h] [Line: 23] \nreport\n\n\r\n\r\n");
	EXPECT_EQ(ErrorDevice.Lines()[0].Verbosity, EVerbosity::Log);
	EXPECT_TRUE(ErrorDevice.Lines()[0].Category.IsNone());
}

// The first report becomes the error history and raises the critical flag; a second one is logged
// as reentered. Neither ends the process.
TEST_F(LogMessageTest, ErrorDeviceRecordsTheFirstReportAndLogsEveryOne)
{
	// The flag is shared by the process and raised by the first report, so it is lowered here for
	// the coming report to count as the first, and again at the end.
	GCriticalErrorFlag = false;
	FErrorOutputDevice ErrorDevice;
	FStderrCapture Capture;
	ErrorDevice.Serialize(u"first failure", EVerbosity::Log, FInternedName());
	const std::string Console = Capture.Finish();

	EXPECT_EQ(Console, "[QD4] \nappError called: \n[QD4] first failure\n[QD4] \n[QD4] \n\nExiting due to error\n");
	EXPECT_TRUE(GCriticalErrorFlag.load());
	EXPECT_EQ(History(), u"first failure\r\n\r\n");
	// The 13 units of the message and the 4 of the two line breaks make 17. The second report
	// leaves history and position alone.
	EXPECT_EQ(ErrorDevice.GetErrorPosition(), 17);
	EXPECT_EQ(Device.Texts(), (FTexts{u"appError called: first failure", u"=== Critical error: ===\n\n\n",
								  u"first failure\r\n\r\n"}));
	for (const FRecordingOutputDevice::FLine& Line : Device.Lines())
	{
		EXPECT_EQ(Line.Category, LogHAL.GetName());
	}
	EXPECT_EQ(Device.Lines()[0].Verbosity, EVerbosity::Error);
	EXPECT_EQ(Device.Lines()[1].Verbosity, EVerbosity::Log);

	FStderrCapture Second;
	ErrorDevice.Serialize(u"second failure", EVerbosity::Log, FInternedName());
	Second.Finish();
	EXPECT_EQ(Device.Texts()[3], u"Error reentered: second failure");
	EXPECT_EQ(History(), u"first failure\r\n\r\n");
	EXPECT_EQ(ErrorDevice.GetErrorPosition(), 17);
	GCriticalErrorFlag = false;
}

TEST(DebugOutputDevice, PrintsTheStampCategoryAndVerbosityBeforeTheText)
{
	const FInternedName LogTemp = FInternedName::FromAnsi("LogTemp");
	struct FCase
	{
		bool bStamps;
		EVerbosity Verbosity;
		FInternedName Category;
		const char16_t* Text;
		const char* Expected;
	};
	// A Log line prints no level word, and a line without a category omits that part too. Level 9
	// has no name and prints as unknown, and SetColor prints nothing at all. The frame count 1123
	// set below shows as 123, its last three digits.
	const FCase Cases[] = {
		{true, EVerbosity::Warning, LogTemp, u"Request failed",
			"[QD4] [2021.03.04-05.06.07:089][123]LogTemp: Warning: Request failed\n"},
		{false, EVerbosity::Warning, LogTemp, u"Request failed", "[QD4] LogTemp: Warning: Request failed\n"},
		{false, EVerbosity::Log, LogTemp, u"plain", "[QD4] LogTemp: plain\n"},
		{false, EVerbosity::Error, FInternedName(), u"no category", "[QD4] Error: no category\n"},
		{false, EVerbosity::Log, FInternedName(), u"bare", "[QD4] bare\n"},
		{false, static_cast<EVerbosity>(9), LogTemp, u"odd", "[QD4] LogTemp: UnknownVerbosity: odd\n"},
		{false, EVerbosity::Log, FInternedName::FromAnsi("LogNumbered_2"), u"x", "[QD4] LogNumbered_2: x\n"},
		{false, EVerbosity::SetColor, LogTemp, u"colour", ""},
	};
	FDebugOutputDevice Device(&FixedClock);
	for (const FCase& Case : Cases)
	{
		const FScopedLogStamps Stamps(Case.bStamps, 1123);
		FStderrCapture Capture;
		Device.Serialize(Case.Text, Case.Verbosity, Case.Category);
		EXPECT_EQ(Capture.Finish(), Case.Expected);
	}
}

TEST(DebugOutputDevice, FrameNumberIsPaddedToThreePlaces)
{
	const FScopedLogStamps Stamps(true, 5);
	FDebugOutputDevice Device(&FixedClock);
	FStderrCapture Capture;
	// The stamp comes from the injected clock; the 12.5 passed as the time does not show in it.
	// The frame number is padded with blanks, not zeros.
	Device.SerializeWithTime(u"t", EVerbosity::Log, FInternedName(), 12.5);
	EXPECT_EQ(Capture.Finish(), "[QD4] [2021.03.04-05.06.07:089][  5]t\n");
}

TEST(SystemConsole, WritesOnePrefixedUtf8LineEndingInOneBreak)
{
	struct FCase
	{
		const char16_t* Text;
		const char* Expected;
	};
	const FCase Cases[] = {
		{u"plain", "[QD4] plain\n"},
		{u"ends in a break\n", "[QD4] ends in a break\n"},
		{u"", "[QD4] \n"},
		{u"caf\u00E9 \u4E16", "[QD4] caf\xC3\xA9 \xE4\xB8\x96\n"},
	};
	for (const FCase& Case : Cases)
	{
		FStderrCapture Capture;
		LogToSystemConsole(Case.Text);
		EXPECT_EQ(Capture.Finish(), Case.Expected);
	}
	const std::u16string Long(3000, u'z');
	FStderrCapture Capture;
	LogToSystemConsoleFormatted(u"%s|%d", Long.c_str(), 7);
	EXPECT_EQ(Capture.Finish(), "[QD4] " + std::string(3000, 'z') + "|7\n");
}

TEST(OutputDevice, LogAndLogFormattedUseTheThreadLogContext)
{
	FRecordingOutputDevice Device;
	Device.Log(u"plain");
	const std::u16string Long(1500, u'k');
	Device.LogFormatted(u"%s%d", Long.c_str(), 3);
	const std::vector<FRecordingOutputDevice::FLine> Lines = Device.Lines();
	ASSERT_EQ(Lines.size(), 2u);
	EXPECT_EQ(Lines[0].Text, u"plain");
	EXPECT_EQ(Lines[1].Text, Long + u"3");
	for (const FRecordingOutputDevice::FLine& Line : Lines)
	{
		EXPECT_EQ(Line.Verbosity, EVerbosity::Log);
		EXPECT_TRUE(Line.Category.IsNone());
	}
}

TEST(LogRedaction, IdentitiesShowOnlyTheirEnds)
{
	struct FCase
	{
		const char16_t* Text;
		const char* Expected;
	};
	// Up to 8 units, one unit is shown from each end; from 9 on, three. A single unit is therefore
	// shown twice, and empty text leaves just the dots.
	const FCase Cases[] = {
		{u"", "..."},
		{u"x", "x...x"},
		{u"12345678", "1...8"},
		{u"123456789", "123...789"},
		{u"0123456789abcdef0123456789abcdef", "012...def"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(AbbreviateIdentity(FStringView(Case.Text))), Case.Expected);
	}
	EXPECT_EQ(std::u16string(RedactedText), u"<Redacted>");
}

TEST(LogRedaction, OutsideTextsAreCappedAndCannotBreakTheLine)
{
	struct FCase
	{
		const char16_t* Text;
		int32 MaxUnits;
		const char* Expected;
	};
	// The dots are added beyond the limit and only when something was cut: 32 units at a limit of
	// 32 stay whole, 33 become 35. Line breaks and the 0x7f unit turn into question marks, so the
	// text cannot start a log line of its own.
	const FCase Cases[] = {
		{u"", 32, ""},
		{u"RS256", 32, "RS256"},
		{u"0123456789abcdef0123456789abcdef", 32, "0123456789abcdef0123456789abcdef"},
		{u"0123456789abcdef0123456789abcdefX", 32, "0123456789abcdef0123456789abcdef..."},
		{u"a\nLogQNV: Error: forged\r\x7f", 32, "a?LogQNV: Error: forged??"},
		{u"abcdef", 3, "abc..."},
		{u"abcdef", 0, "..."},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(CapTextForLog(FStringView(Case.Text), Case.MaxUnits)), Case.Expected);
	}
	const std::u16string Huge(1 << 20, u'h');
	EXPECT_EQ(CapTextForLog(FStringView(Huge.c_str())).Len(), OutsideTextLogUnits + 3);
}

TEST(LogVerbosity, NamesFollowTheLowFourBits)
{
	// In 0x83 the low four bits are 3, hence Warning; the bit above them is ignored. 8 and 15 lie
	// past the highest named level, 7.
	const std::pair<uint8, const char16_t*> Cases[] = {{0, u"NoLogging"}, {1, u"Fatal"}, {2, u"Error"},
		{3, u"Warning"}, {4, u"Display"}, {5, u"Log"}, {6, u"Verbose"}, {7, u"VeryVerbose"}, {8, u"UnknownVerbosity"},
		{15, u"UnknownVerbosity"}, {0x83, u"Warning"}};
	for (const auto& [Value, Name] : Cases)
	{
		EXPECT_EQ(std::u16string(GetVerbosityName(static_cast<EVerbosity>(Value))), Name) << int(Value);
	}
}

TEST(LogMessageConcurrency, FatalLinesFromManyThreadsLeaveOneWholeReport)
{
	FStderrCapture Capture;
	std::vector<std::thread> Threads;
	for (int Index = 0; Index < 8; ++Index)
	{
		Threads.emplace_back([Index] {
			for (int Step = 0; Step < 50; ++Step)
			{
				LogMessage("f", Index, FInternedName(), EVerbosity::Fatal, u"thread %d step %d", Index, Step);
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	const std::string Console = Capture.Finish();
	const std::u16string Kept = History();
	EXPECT_EQ(Kept.rfind(u"Fatal error: [File:f] [Line: ", 0), 0u);
	EXPECT_EQ(Kept.substr(Kept.size() - 4), u"\r\n\r\n");
	size_t Reports = 0;
	for (size_t Position = Console.find("[QD4] Fatal error:"); Position != std::string::npos;
		 Position = Console.find("[QD4] Fatal error:", Position + 1))
	{
		++Reports;
	}
	// 8 threads times 50 steps give 400 reports. The prefix is searched together with the heading,
	// so a heading torn apart by another thread would be missing from the count.
	EXPECT_EQ(Reports, 400u);
}
