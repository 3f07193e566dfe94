// The root object of the real-time library, one per process (GetPlatform). The RTC client drives
// it: Init when the network becomes usable, one session per RTC client (InitSession), Tick for that
// session from the client's tick, ShutdownSession and Shutdown on teardown. The platform owns no
// conference logic: it records the game thread, starts and stops the engine side, the RTCP client
// and the notification bridge, keeps the open sessions with the time of their last tick, and on
// each tick runs the session's tick service, then the conference tasks of the session, then reports
// the audio frames refused since the last tick.
//
// Threads: every operation on the game thread (the thread that called Init), except
// IsInitialized and IsShutdownInProgress, which any thread may ask. Init, Shutdown, InitSession,
// Tick and ShutdownSession called from inside a Tick (a tick event, a task, a client callback)
// answer 1 WrongUsage.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/PlatformInitOptions.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace LibRtc
{
class FAudioChannelManager;
class FChannelLinks;
class FConferenceEventsHandler;
class FConferenceStorage;
class FConferenceTaskService;
class FCoreAdapter;
class FNotificationBridge;
class FRtcpClient;
class FSessionRegistry;

// The application status of the foreground.
inline constexpr int32 ForegroundApplicationStatus = 3;

class FPlatform
{
public:
	struct FServices
	{
		TStrongPtr<FRtcpClient> RtcpClient;
		TStrongPtr<FSessionRegistry> SessionRegistry;
		TStrongPtr<FConferenceEventsHandler> EventsHandler;
		TStrongPtr<FConferenceStorage> Storage;
		TStrongPtr<FConferenceTaskService> TaskService;
		TStrongPtr<FChannelLinks> AudioLinks;
		TStrongPtr<FChannelLinks> DataLinks;
		TStrongPtr<FChannelLinks> SttLinks;
		TStrongPtr<FChannelLinks> VideoLinks;
		TStrongPtr<FNotificationBridge> NotificationBridge;
		TStrongPtr<FCoreAdapter> CoreAdapter;
		// Its frame failures, counted on the audio threads, are reported from the ticks.
		TStrongPtr<FAudioChannelManager> AudioManager;
	};

	explicit FPlatform(FServices InServices);
	virtual ~FPlatform();

	// 0; 1003 when already initialised; 1 inside a tick; 0x7fffffff when the engine side does not
	// start; 1000 when the RTCP client does not start. A failed Init may be tried again.
	virtual EResultCode Init(const FPlatformInitOptions& Options);
	// Closes every open session, tears the notification bridge down and stops the RTCP client:
	// 0; 2 before Init; 1 inside a tick; 1000 when the RTCP client does not stop (the library then
	// stays initialised and Shutdown may be called again).
	virtual EResultCode Shutdown();
	// 0; 2 before Init; 1 inside a tick; 1003 for an open session; the session registry's code
	// when its tick service does not start. The session's first tick measures from here.
	virtual EResultCode InitSession(uint64 SessionId);
	// Runs the session's tick service with the time since its last tick, then its conference
	// tasks: 0; 2 before Init; 1 inside a tick; 10 for a session that is not open.
	virtual EResultCode Tick(uint64 SessionId);
	// Ends the session's conferences (each with 9 ShutdownInvoked) and forgets the session: 0; 2
	// before Init; 1 inside a tick; 10 for a session that is not open.
	virtual EResultCode ShutdownSession(uint64 SessionId);
	// Whether the session is open; no flag is looked at and nothing is logged.
	virtual bool IsSessionValid(uint64 SessionId) const;
	// Posts Task to the RTCP client's signalling thread: 0; 2 before Init; 0x7fffffff for any
	// other context (the task is dropped).
	virtual EResultCode InvokeOnThread(EThreadContext Context, TCallable<void()> Task);
	virtual bool IsInitialized() const;
	virtual bool IsShutdownInProgress() const;
	// On a return to the foreground, stores the seconds spent in the background in every conference
	// of the session (the media-service client's reconnection compares them with its limit).
	// Answers 0.
	virtual EResultCode ApplicationStatusChanged(uint64 SessionId, int32 OldStatus, int32 NewStatus, double SecondsInBackground);

	FCoreAdapter& GetCoreAdapter() const { return *Services.CoreAdapter; }

private:
	void SetShutdownInProgress(bool bInProgress);

	FServices Services;
	std::atomic<int32> Initialized{0};
	std::atomic<int32> ShutdownInProgress{0};
	bool InTick = false;
	// Open sessions and the clock reading of their last tick.
	THashMap<uint64, double> Sessions;
};

// The one platform: the first call builds every service of the library that exists, each after
// its dependencies, then the platform. Empty once the teardown released it.
TStrongPtr<FPlatform> GetPlatform();

template <>
void BuildService<FPlatform>(TStrongPtr<FPlatform>& Slot);
} // namespace LibRtc
