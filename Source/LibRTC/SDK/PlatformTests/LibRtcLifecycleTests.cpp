// The library's whole life through the C interface, as the RTC client will drive it: QNV_Initialize,
// GetPlatform, Init, a session ticked and closed, Shutdown, then QNV_Shutdown, whose real-time
// teardown releases the library's services in their order before any runtime is ended. Afterwards no
// thread of the library or of GStreamer runs and nothing was written to standard error. QNV_Initialize
// works once per process: the scenario runs in a fresh copy of the program.
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Migration/MigrationManager.h"
#include "Platform/CoreAdapter.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Services/StatisticsService.h"
#include "ChannelManagers/AudioChannelManager.h"
#include "ChannelManagers/DataChannelManager.h"
#include "ChannelManagers/VideoChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Events/NotificationBridge.h"
#include "GstPeerConnection.h"
#include "Logging/Logger.h"
#include "Misc/RealTimeTeardown.h"
#include "Platform/LibrarySettings.h"
#include "Platform/Platform.h"
#include "Registry/ClientSetupHelper.h"
#include "Registry/ServiceRegistry.h"
#include "Registry/VideoFrameService.h"
#include "Sessions/SessionRegistry.h"
#include "qnv_logging.h"

#include "FreshProcess.h"
#include "StderrCapture.h"
#include "TestPlatformOptions.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace LibRtc;

namespace LibRtc
{
class FMediaServiceClient;
} // namespace LibRtc

namespace
{
std::mutex GLinesMutex;
std::vector<std::string> GRtcLines;

void QNV_CALL TakeLine(const QNV_LoggingMessage* Message)
{
	if (std::string(Message->Category) == "LogQNVRTC")
	{
		std::lock_guard Lock(GLinesMutex);
		GRtcLines.push_back(std::to_string(static_cast<int>(Message->Level)) + " " + Message->Message);
	}
}

// How many services the library had released when the first runtime-stage teardown ran.
int32 GReleasedBeforeRuntime = -1;

void NoteRuntimeTeardown()
{
	if (GReleasedBeforeRuntime < 0)
	{
		GReleasedBeforeRuntime = GetServiceReleaseOrder().Num();
	}
}

// A runtime-stage function of this program's own, beside the layer's ShutdownRuntime.
const FRealTimeTeardownRegistration GRuntimeObserver(&NoteRuntimeTeardown);

// The process's threads whose names the library's threads take.
int32 CountLibRtcThreads()
{
	int32 Count = 0;
	DIR* Tasks = opendir("/proc/self/task");
	if (!Tasks)
	{
		return -1;
	}
	while (dirent* Entry = readdir(Tasks))
	{
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
		std::string Name;
		std::getline(Comm, Name);
		Count += Name.rfind("Rtc", 0) == 0 ? 1 : 0;
	}
	closedir(Tasks);
	return Count;
}

bool HasLine(const std::string& Line)
{
	std::lock_guard Lock(GLinesMutex);
	for (const std::string& Taken : GRtcLines)
	{
		if (Taken == Line)
		{
			return true;
		}
	}
	return false;
}

std::string LifecycleThroughTheCInterface()
{
	FMismatches Mismatches;
	FStderrCapture Stderr;
	const QNV_InitOptions Options = ValidOptions();
	if (QNV_Initialize(&Options) != QNV_Success)
	{
		return "QNV_Initialize failed\n";
	}
	Mismatches.Expect(QNV_Logging_SetCallback(&TakeLine) == QNV_Success, "the log callback was refused");
	{
		const TStrongPtr<FPlatform> Platform = GetPlatform();
		Mismatches.Expect(Platform && Platform->Init({}) == EResultCode::Success, "Init failed");
		Mismatches.Expect(Platform->Init({}) == EResultCode::AlreadyInitialized, "a second Init was taken");
		Mismatches.Expect(Platform->InitSession(11) == EResultCode::Success, "InitSession failed");
		int32 Runs = 0;
		GetService<FSessionRegistry>()->GetTickService(11)->AddTicker([&Runs](float) { return ++Runs < 3; }, 0.0f);
		for (int32 Tick = 0; Tick < 4; ++Tick)
		{
			Mismatches.Expect(Platform->Tick(11) == EResultCode::Success, "a Tick failed");
		}
		Mismatches.Expect(Runs == 3, "the session's events did not run on its ticks");
		Mismatches.Expect(CountLibRtcThreads() == 3, "the RTCP client's three threads did not run");
		Mismatches.Expect(Platform->ShutdownSession(11) == EResultCode::Success, "ShutdownSession failed");
		Mismatches.Expect(Platform->Shutdown() == EResultCode::Success, "Shutdown failed");
	}
	// The warning of the second Init reached the application as its log callback sees it.
	Mismatches.Expect(HasLine(std::to_string(static_cast<int>(QNV_LOG_Warning)) + " LibRTCCore: LibRTC is already initialized."),
		"the callback did not receive the Init warning");

	Mismatches.Expect(QNV_Shutdown() == QNV_Success, "QNV_Shutdown failed");
	const std::vector<const void*> Expected = {ServiceId<FPlatform>(), ServiceId<FConnectionManager>(), ServiceId<FConferenceManager>(),
		ServiceId<FConferenceEventNotifier>(), ServiceId<FNotificationBridge>(), ServiceId<FMigrationManager>(), ServiceId<FSessionRegistry>(),
		ServiceId<FAudioChannelManager>(), ServiceId<FAudioChannelLinks>(), ServiceId<FAudioChannel>(), ServiceId<FDataChannelManager>(), ServiceId<FDataChannelLinks>(), ServiceId<FDataChannel>(),
		ServiceId<FSttChannelLinks>(), ServiceId<FSttChannel>(), ServiceId<FVideoChannelManager>(), ServiceId<FVideoChannelLinks>(), ServiceId<FVideoChannel>(),
		ServiceId<FConferenceStorage>(), ServiceId<FClientSetupHelper>(), ServiceId<FConnectionService>(), ServiceId<FConferenceService>(),
		ServiceId<FConferenceTaskService>(), ServiceId<FChannelService>(), ServiceId<FStatisticsService>(), ServiceId<FRtcpClient>(), ServiceId<FConferenceEventsHandler>(),
		ServiceId<FLogger>(), ServiceId<FMediaServiceClient>(), ServiceId<FVideoFrameService>(), ServiceId<FLibrarySettings>()};
	const TArray<const void*> Released = GetServiceReleaseOrder();
	Mismatches.Expect(std::vector<const void*>(Released.begin(), Released.end()) == Expected, "the release order differs");
	Mismatches.Expect(GReleasedBeforeRuntime == static_cast<int32>(Expected.size()), "a runtime was ended before the library's release");
	Mismatches.Expect(!GetPlatform(), "the platform outlived QNV_Shutdown");
	Mismatches.Expect(CountLibRtcThreads() == 0, "a thread of the library still runs");
	Mismatches.Expect(WaitForNoGStreamerThreadForTesting(), "a GStreamer thread still runs");
	std::string Written = Stderr.Finish();
	// The one line the library writes there by design: the machine, named once per process when
	// the media-service client is first made.
	const std::string DeviceLine = "[QD4] Device Type: ";
	if (const size_t At = Written.find(DeviceLine); At != std::string::npos)
	{
		const size_t End = Written.find('\n', At);
		Written.erase(At, End == std::string::npos ? std::string::npos : End - At + 1);
	}
	Mismatches.Expect(Written.empty(), "something reached standard error");
	if (!Written.empty())
	{
		Mismatches.Lines += Written;
	}
	return Mismatches.Lines;
}
} // namespace

TEST(LibRtcLifecycle, TheCInterfacesTeardownReleasesTheLibraryBeforeTheRuntime)
{
	ExpectInFreshProcess(&LifecycleThroughTheCInterface);
}
