// The RTC component with the real real-time library, through the C interface in child processes
// (QNV_Initialize works once per process): the library starts with the first platform that has RTC
// options, on the masks QNV_Initialize recorded, and stops with the last; the network status ends
// and restarts it; its lines reach the application's log callback once each; the log-level
// settings bring its Verbose lines, and none arrives once the last platform is gone; and
// QNV_Shutdown leaves no thread of the library or of GStreamer.
#include "GstPeerConnection.h"
#include "LifecycleTestSupport.h"
#include "Logging/LibRtcLog.h"
#include "Logging/Logger.h"
#include "Registry/ServiceRegistry.h"
#include "TestPlatformOptions.h"
#include "qnv_logging.h"
#include "qnv_platform.h"
#include "qnv_rtc.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
std::mutex GLinesMutex;
std::vector<std::string> GRtcLines;
// The level of each line of GRtcLines.
std::vector<QNV_ELogLevel> GRtcLevels;

void QNV_CALL TakeLine(const QNV_LoggingMessage* Message)
{
	if (std::string(Message->Category) == "LogQNVRTC")
	{
		std::lock_guard Lock(GLinesMutex);
		GRtcLines.push_back(Message->Message);
		GRtcLevels.push_back(Message->Level);
	}
}

std::vector<std::string> TakeLines(std::vector<QNV_ELogLevel>* Levels = nullptr)
{
	std::lock_guard Lock(GLinesMutex);
	std::vector<std::string> Lines = std::move(GRtcLines);
	GRtcLines.clear();
	if (Levels)
	{
		*Levels = std::move(GRtcLevels);
	}
	GRtcLevels.clear();
	return Lines;
}

// The library's lines (their category's prefix first) taken so far that arrived at Level.
std::vector<std::string> TakeLibraryLines(QNV_ELogLevel Level)
{
	std::vector<QNV_ELogLevel> Levels;
	const std::vector<std::string> Lines = TakeLines(&Levels);
	std::vector<std::string> Found;
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		if (Levels[Index] == Level && Lines[Index].rfind("LibRTC", 0) == 0)
		{
			Found.push_back(Lines[Index]);
		}
	}
	return Found;
}

struct FThread
{
	std::string Name;
	cpu_set_t Cpus;
};

// The library's threads ("Rtc..."), with the cores each may run on.
std::vector<FThread> LibRtcThreads()
{
	std::vector<FThread> Threads;
	DIR* Tasks = opendir("/proc/self/task");
	while (Tasks)
	{
		dirent* Entry = readdir(Tasks);
		if (!Entry)
		{
			break;
		}
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
		std::string Name;
		std::getline(Comm, Name);
		if (Name.rfind("Rtc", 0) == 0)
		{
			FThread Thread{Name, {}};
			CPU_ZERO(&Thread.Cpus);
			sched_getaffinity(std::stoi(Entry->d_name), sizeof(Thread.Cpus), &Thread.Cpus);
			Threads.push_back(Thread);
		}
	}
	if (Tasks)
	{
		closedir(Tasks);
	}
	return Threads;
}

QNV_Platform_Options RtcPlatformOptions()
{
	static const QNV_Platform_RTCOptions Rtc{QNV_PLATFORM_RTCOPTIONS_API_LATEST};
	QNV_Platform_Options Options = ValidPlatformOptions();
	Options.RTCOptions = &Rtc;
	return Options;
}
} // namespace

TEST(RTCLifecycle, TheLibraryRunsFromTheFirstRtcPlatformToTheLast)
{
	EXPECT_SCENARIO([] {
		// Two cores this process may use: the network thread on the first, the voice threads on the
		// second.
		cpu_set_t Allowed;
		CPU_ZERO(&Allowed);
		ASSERT_EQ(sched_getaffinity(0, sizeof(Allowed), &Allowed), 0);
		std::vector<int> Cores;
		for (int Core = 0; Core < CPU_SETSIZE && Cores.size() < 2; ++Core)
		{
			if (CPU_ISSET(Core, &Allowed))
			{
				Cores.push_back(Core);
			}
		}
		ASSERT_EQ(Cores.size(), 2u) << "the scenario needs two cores";
		QNV_InitThreadAffinity Affinity{};
		Affinity.ApiVersion = QNV_INITIALIZE_THREADAFFINITY_API_LATEST;
		Affinity.NetworkThreads = uint64_t(1) << Cores[0];
		Affinity.PeerThreads = uint64_t(1) << Cores[0];
		Affinity.VoiceThreads = uint64_t(1) << Cores[1];
		QNV_InitOptions Init = ValidOptions();
		Init.ThreadAffinity = &Affinity;
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);

		const QNV_Platform_Options Plain = ValidPlatformOptions();
		QNV_HPlatform Without = QNV_Platform_Create(&Plain);
		ASSERT_NE(Without, nullptr);
		EXPECT_EQ(QNV_Platform_GetRTCInterface(Without), nullptr);
		EXPECT_TRUE(LibRtcThreads().empty()) << "no library without RTC options";

		const QNV_Platform_Options Options = RtcPlatformOptions();
		QNV_HPlatform First = QNV_Platform_Create(&Options);
		ASSERT_NE(First, nullptr);
		EXPECT_NE(QNV_Platform_GetRTCInterface(First), nullptr);
		const std::vector<FThread> Threads = LibRtcThreads();
		ASSERT_EQ(Threads.size(), 3u);
		for (const FThread& Thread : Threads)
		{
			const int Wanted = Thread.Name.rfind("RtcNetwork", 0) == 0 ? Cores[0] : Cores[1];
			EXPECT_EQ(CPU_COUNT(&Thread.Cpus), 1) << Thread.Name;
			EXPECT_TRUE(CPU_ISSET(Wanted, &Thread.Cpus)) << Thread.Name;
		}

		QNV_HPlatform Second = QNV_Platform_Create(&Options);
		ASSERT_NE(Second, nullptr);
		EXPECT_EQ(LibRtcThreads().size(), 3u) << "a second platform starts nothing more";
		QNV_Platform_Release(First);
		EXPECT_EQ(LibRtcThreads().size(), 3u) << "the second still holds the library";
		QNV_Platform_Release(Second);
		EXPECT_TRUE(LibRtcThreads().empty()) << "the last RTC platform stops the library";
		QNV_Platform_Release(Without);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_TRUE(LibRtcThreads().empty());
		EXPECT_TRUE(LibRtc::WaitForNoGStreamerThreadForTesting()) << "a GStreamer thread still runs";
	});
}

TEST(RTCLifecycle, TheNetworkStatusStopsAndRestartsTheLibrary)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		const QNV_Platform_Options Options = RtcPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		struct FStep
		{
			QNV_ENetworkStatus Status;
			size_t Threads;
		};
		const FStep Steps[] = {{QNV_NS_Online, 3}, {QNV_NS_Disabled, 0}, {QNV_NS_Offline, 3}, {QNV_NS_Online, 3}, {QNV_NS_Disabled, 0}};
		for (const FStep& Step : Steps)
		{
			EXPECT_EQ(QNV_Platform_SetNetworkStatus(Platform, Step.Status), QNV_Success);
			QNV_Platform_Tick(Platform);
			EXPECT_EQ(LibRtcThreads().size(), Step.Threads) << "status " << Step.Status;
		}
		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		EXPECT_TRUE(LibRtcThreads().empty());
	});
}

TEST(RTCLifecycle, LibraryLinesReachTheApplicationOnceEach)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		ASSERT_EQ(QNV_Logging_SetCallback(&TakeLine), QNV_Success);
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_RTC, QNV_LOG_VeryVerbose), QNV_Success);
		const QNV_Platform_Options Options = RtcPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Platform);
		ASSERT_NE(Rtc, nullptr);
		const QNV_RTC_SetSettingOptions Unknown{1, "RtcLogLevelAll", "loudest"};
		EXPECT_EQ(QNV_RTC_SetSetting(Rtc, &Unknown), QNV_InvalidParameters);
		const QNV_RTC_SetSettingOptions Verbose{1, "RtcLogLevelAll", "verbose"};
		EXPECT_EQ(QNV_RTC_SetSetting(Rtc, &Verbose), QNV_Success);
		// A session opened and closed at verbose: the library says so in its own lines.
		EXPECT_EQ(QNV_Platform_SetNetworkStatus(Platform, QNV_NS_Disabled), QNV_Success);
		EXPECT_EQ(QNV_Platform_SetNetworkStatus(Platform, QNV_NS_Online), QNV_Success);
		for (int Tick = 0; Tick < 3; ++Tick)
		{
			QNV_Platform_Tick(Platform);
		}
		QNV_Platform_Release(Platform);
		const std::vector<std::string> Lines = TakeLines();
		int Library = 0;
		for (const std::string& Line : Lines)
		{
			Library += Line.rfind("LibRTC", 0) == 0 ? 1 : 0;
			EXPECT_EQ(Line.find("LibRTCCommon: LibRTC"), std::string::npos) << "a line came round a second time: " << Line;
		}
		EXPECT_GT(Library, 0) << "no line of the library arrived";
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

// The library's Verbose lines arrive once "RtcLogLevelAll" says "verbose", and none before: the
// library reports each category's new level at Verbose in its Core category, so the lines show the
// categories set from Core on (0 and 1 go first, while Core still stops Verbose lines), and the
// session started again afterwards speaks at Verbose too. Once the last RTC platform is gone, every
// category of the library is off and a line it still hands to its logger goes nowhere.
TEST(RTCLifecycle, VerboseLinesFollowTheLevelSettingAndStopWithTheLastPlatform)
{
	EXPECT_SCENARIO([] {
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		ASSERT_EQ(QNV_Logging_SetCallback(&TakeLine), QNV_Success);
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_RTC, QNV_LOG_VeryVerbose), QNV_Success);
		const QNV_Platform_Options Options = RtcPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Platform);
		ASSERT_NE(Rtc, nullptr);
		// The library's session closed and opened again, ticked.
		const auto RestartSession = [Platform] {
			EXPECT_EQ(QNV_Platform_SetNetworkStatus(Platform, QNV_NS_Disabled), QNV_Success);
			EXPECT_EQ(QNV_Platform_SetNetworkStatus(Platform, QNV_NS_Online), QNV_Success);
			for (int Tick = 0; Tick < 3; ++Tick)
			{
				QNV_Platform_Tick(Platform);
			}
		};
		RestartSession();
		const std::vector<std::string> AtInfo = TakeLibraryLines(QNV_LOG_Verbose);
		EXPECT_TRUE(AtInfo.empty()) << "a Verbose line at the starting level: " << AtInfo.front();

		const QNV_RTC_SetSettingOptions Verbose{1, "RtcLogLevelAll", "verbose"};
		ASSERT_EQ(QNV_RTC_SetSetting(Rtc, &Verbose), QNV_Success);
		std::vector<std::string> Rules;
		for (const std::string& Line : TakeLibraryLines(QNV_LOG_Verbose))
		{
			if (Line.find("The log rule has been overwritten") != std::string::npos)
			{
				Rules.push_back(Line);
			}
		}
		std::vector<std::string> Expected;
		for (const char* Category : {"2", "3", "6", "7", "5"})
		{
			Expected.push_back(std::string("LibRTCCore: The log rule has been overwritten to the category: '") + Category +
				"' with the lowest level: '500'");
		}
		EXPECT_EQ(Rules, Expected);
		RestartSession();
		EXPECT_FALSE(TakeLibraryLines(QNV_LOG_Verbose).empty()) << "the restarted session wrote no Verbose line";

		QNV_Platform_Release(Platform);
		TakeLines();
		for (int32 Category = 0; Category < LibRtc::LogCategoryCount; ++Category)
		{
			EXPECT_EQ(LibRtc::GetLog().GetLevel(static_cast<LibRtc::ELogCategory>(Category)), 0) << "category " << Category;
			LibRtc::LogFormatted(LibRtc::GetLog(), LibRtc::ELogLevel::Error, static_cast<LibRtc::ELogCategory>(Category), u"probe {0}", Category);
		}
		if (const TStrongPtr<LibRtc::FLogger> Logger = LibRtc::GetService<LibRtc::FLogger>())
		{
			Logger->Log(2, 200, FString(u"probe through the logger"));
		}
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		const std::vector<std::string> After = TakeLines();
		EXPECT_TRUE(After.empty()) << "a line arrived after the last platform went: " << After.front();
	});
}
