/*
 * Builds the library's services in dependency order and runs their shared life cycle. Init brings
 * up the core adapter, the RTCP client and the notification bridge, and only then are sessions
 * accepted. Tick measures the time since the given session's last tick, advances its tick service
 * and runs its tasks. Shutdown closes the open sessions and then undoes Init in reverse order. The
 * Initialized flag gates these calls, and InTick turns away life-cycle calls that a tick's own
 * callbacks make.
 */
#include "Platform/Platform.h"

#include "ChannelManagers/AudioChannelManager.h"
#include "ChannelManagers/DataChannelManager.h"
#include "ChannelManagers/VideoChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelServices.h"
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "Migration/MigrationManager.h"
#include "Platform/CoreAdapter.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Services/ChannelService.h"
#include "Services/StatisticsService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Logging/LibRtcLog.h"
#include "Logging/Logger.h"
#include "Misc/TraceScope.h"
#include "Registry/ClientSetupHelper.h"
#include "Registry/LibRtcModule.h"
#include "Sessions/SessionRegistry.h"

namespace LibRtc
{
namespace
{
// Asks the registry for T and drops the answer: the request is made for its effect of building the
// service, so the order of the calls below fixes the order of construction.
template <typename T>
void Build()
{
	(void)GetService<T>();
}

void LogCore(ELogLevel Level, const TCHAR* Text)
{
	LogFormatted(GetLog(), Level, ELogCategory::Core, Text);
}
} // namespace

template <>
void BuildService<FPlatform>(TStrongPtr<FPlatform>& Slot)
{
	EnsureLibRtcModuleRegistered();
	// Every service of the library, each after its dependencies.
	Build<FConferenceStorage>();
	Build<FConferenceEventNotifier>();
	Build<FSessionRegistry>();
	Build<FRtcpClient>();
	Build<FClientSetupHelper>();
	Build<FAudioChannelLinks>();
	Build<FMediaServiceClient>();
	Build<FChannelService>();
	Build<FConferenceEventsHandler>();
	Build<FConnectionService>();
	Build<FDataChannelLinks>();
	Build<FVideoChannelLinks>();
	Build<FConferenceService>();
	Build<FMigrationManager>();
	Build<FConnectionManager>();
	Build<FStatisticsService>();
	Build<FConferenceManager>();
	Build<FLogger>();
	Build<FAudioChannelManager>();
	Build<FAudioChannel>();
	Build<FDataChannelManager>();
	Build<FDataChannel>();
	Build<FSttChannelLinks>();
	Build<FSttChannel>();
	Build<FVideoChannelManager>();
	Build<FVideoChannel>();
	Build<FConferenceTaskService>();
	Build<FNotificationBridge>();

	FPlatform::FServices Services;
	Services.RtcpClient = GetService<FRtcpClient>();
	Services.SessionRegistry = GetService<FSessionRegistry>();
	Services.EventsHandler = GetService<FConferenceEventsHandler>();
	Services.Storage = GetService<FConferenceStorage>();
	Services.TaskService = GetService<FConferenceTaskService>();
	Services.AudioLinks = GetService<FAudioChannelLinks>();
	Services.DataLinks = GetService<FDataChannelLinks>();
	Services.SttLinks = GetService<FSttChannelLinks>();
	Services.VideoLinks = GetService<FVideoChannelLinks>();
	Services.NotificationBridge = GetService<FNotificationBridge>();
	// Unlike its neighbours, the adapter is made here and not fetched from the registry. It is
	// given the logger only to keep that alive.
	Services.CoreAdapter = MakeStrong<FCoreAdapter>(GetService<FLogger>());
	Services.AudioManager = GetService<FAudioChannelManager>();
	Slot = MakeStrong<FPlatform>(std::move(Services));
}

TStrongPtr<FPlatform> GetPlatform()
{
	return GetService<FPlatform>();
}

FPlatform::FPlatform(FServices InServices)
	: Services(std::move(InServices))
{
}

FPlatform::~FPlatform() = default;

void FPlatform::SetShutdownInProgress(bool bInProgress)
{
	ShutdownInProgress.store(bInProgress ? 1 : 0);
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"'ShutdownInProgress' has been changed to '{0}'",
		bInProgress ? u"true" : u"false");
}

EResultCode FPlatform::Init(const FPlatformInitOptions& Options)
{
	FTraceScope Scope("LibRtc::FPlatform::Init");
	LogCore(ELogLevel::Info, u"Initializing LibRTC...");
	// The tick first: a tick runs only while initialised, so the other order would answer every
	// Init from a tick event as a second Init.
	if (InTick)
	{
		LogCore(ELogLevel::Warning, u"LibRTC initialize invoked during the LibRTC tick");
		return EResultCode::WrongUsage;
	}
	if (Initialized.load() == 1)
	{
		LogCore(ELogLevel::Warning, u"LibRTC is already initialized.");
		return EResultCode::AlreadyInitialized;
	}
	// Set before the services start and cleared again below when one of them fails, so a failed
	// Init leaves no game thread behind.
	SetGameThread();
	Services.CoreAdapter->ApplyOptions(Options);
	// The chain stops at the first failure: the RTCP client is not started when the core has
	// failed, and the bridge is set up only over a running client. Each failure keeps its own
	// code, UnexpectedError for the core and RtcpFailure for the client.
	EResultCode Result = EResultCode::Success;
	if (!Services.CoreAdapter->StartCore())
	{
		LogCore(ELogLevel::Error, u"Failed to update the QD core.");
		Result = EResultCode::UnexpectedError;
	}
	else if (!Services.RtcpClient->Initialize(Options.ThreadAffinities.NetworkThreadAffinity, Options.ThreadAffinities.WorkerThreadAffinity,
				 Options.ThreadAffinities.SignalingThreadAffinity))
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, u"Failed to initialize RTCP.");
		Result = EResultCode::RtcpFailure;
	}
	else
	{
		Services.NotificationBridge->Setup();
		Initialized.store(1);
	}
	if (Initialized.load() == 0)
	{
		ClearGameThread();
	}
	return Result;
}

EResultCode FPlatform::Shutdown()
{
	FTraceScope Scope("LibRtc::FPlatform::Shutdown");
	// Raised before the checks, so IsShutdownInProgress answers true even during a call that ends
	// up refused. Every branch falls through to the reset at the end; an early return here would
	// leave the flag up.
	SetShutdownInProgress(true);
	LogCore(ELogLevel::Info, u"Shutting down LibRTC...");
	EResultCode Result = EResultCode::Success;
	if (Initialized.load() == 0)
	{
		LogCore(ELogLevel::Warning, u"LibRTC is not initialized.");
		Result = EResultCode::NotInitialized;
	}
	else if (InTick)
	{
		LogCore(ELogLevel::Warning, u"LibRTC shutdown invoked during the LibRTC tick");
		Result = EResultCode::WrongUsage;
	}
	else
	{
		// The ids are copied first because ShutdownSession removes its entry from Sessions, which
		// must not happen while the map is being walked.
		TArray<uint64> Open;
		for (const auto& Session : Sessions)
		{
			Open.Add(Session.Key);
		}
		for (uint64 SessionId : Open)
		{
			// Runs while Initialized is still 1; otherwise ShutdownSession would refuse and the
			// session's conferences would never be told of the shutdown.
			ShutdownSession(SessionId);
		}
		Services.NotificationBridge->Teardown();
		// When the client does not stop, Initialized stays 1 and the links and options are kept: a
		// later Shutdown tries again, and Init answers AlreadyInitialized until one succeeds.
		if (!Services.RtcpClient->Uninitialize())
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, u"Failed to uninitialize RTCP.");
			Result = EResultCode::RtcpFailure;
		}
		else
		{
			{
				FTraceScope Cleanup("LibRtc::FPlatform::CleanupChannelPools");
				Services.AudioLinks->RemoveAllLinks();
				Services.DataLinks->RemoveAllLinks();
				Services.SttLinks->RemoveAllLinks();
				Services.VideoLinks->RemoveAllLinks();
			}
			Services.CoreAdapter->StopCore();
			Services.CoreAdapter->ResetOptions();
			Initialized.store(0);
			ClearGameThread();
		}
	}
	SetShutdownInProgress(false);
	return Result;
}

EResultCode FPlatform::InitSession(uint64 SessionId)
{
	FTraceScope Scope("LibRtc::FPlatform::InitSession");
	if (Initialized.load() == 0)
	{
		LogCore(ELogLevel::Error, u"LibRTC is not initialized.");
		return EResultCode::NotInitialized;
	}
	if (InTick)
	{
		LogCore(ELogLevel::Warning, u"LibRTC initialize session invoked during the LibRTC tick");
		return EResultCode::WrongUsage;
	}
	if (Sessions.Contains(SessionId))
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"LibRTC session ({0}) is already initialized.", SessionId);
		return EResultCode::AlreadyInitialized;
	}
	// The registry goes first, and its refusal is passed on unchanged. An id enters Sessions only
	// after the registry has accepted it, which Tick relies on when it uses the session's tick
	// service without a check.
	const EResultCode Registered = Services.SessionRegistry->InitSession(SessionId);
	if (Registered != EResultCode::Success)
	{
		LogCore(ELogLevel::Error, u"Failed to initialize TickService.");
		return Registered;
	}
	// The start time stands in for a last tick, so the first Tick measures from here: a session
	// initialised at 10.0 s and ticked at 10.25 s gets a delta of 0.25 s.
	Sessions.Put(SessionId, Services.CoreAdapter->GetCurrentTime());
	return EResultCode::Success;
}

EResultCode FPlatform::Tick(uint64 SessionId)
{
	FTraceScope Scope("LibRtc::FPlatform::Tick");
	if (Initialized.load() == 0)
	{
		LogCore(ELogLevel::Error, u"LibRTC is not initialized.");
		return EResultCode::NotInitialized;
	}
	if (InTick)
	{
		LogCore(ELogLevel::Warning, u"LibRTC tick invoked during the LibRTC tick");
		return EResultCode::WrongUsage;
	}
	// While this is up, callbacks that call Init, Shutdown, InitSession, ShutdownSession or Tick
	// get WrongUsage, so the session and its tick service cannot be shut down in the middle of
	// their own tick.
	InTick = true;
	EResultCode Result = EResultCode::InvalidSession;
	if (double* LastTickTime = Sessions.Find(SessionId))
	{
		const double Now = Services.CoreAdapter->GetCurrentTime();
		// Subtracted as doubles and narrowed to float only afterwards. At 131072 s, about 36
		// hours, neighbouring floats lie 1/64 s apart, which is nearly a whole frame at 60 Hz.
		const double Delta = Now - *LastTickTime;
		*LastTickTime = Now;
		Services.SessionRegistry->GetTickService(SessionId)->Tick(static_cast<float>(Delta));
		Services.TaskService->ProcessTasks(SessionId);
		if (Services.AudioManager)
		{
			Services.AudioManager->ReportFrameFailures(Now);
		}
		Result = EResultCode::Success;
	}
	InTick = false;
	return Result;
}

EResultCode FPlatform::ShutdownSession(uint64 SessionId)
{
	FTraceScope Scope("LibRtc::FPlatform::ShutdownSession");
	if (Initialized.load() == 0)
	{
		LogCore(ELogLevel::Error, u"LibRTC is not initialized.");
		return EResultCode::NotInitialized;
	}
	if (InTick)
	{
		LogCore(ELogLevel::Warning, u"LibRTC shurdown session invoked during the LibRTC tick");
		return EResultCode::WrongUsage;
	}
	if (!Sessions.Contains(SessionId))
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"LibRTC session ({0}) is unknown.", SessionId);
		return EResultCode::InvalidSession;
	}
	// The registry's result is kept for the caller, but does not stop the work: the conferences
	// are failed and the entry removed whatever it says.
	const EResultCode Result = Services.SessionRegistry->ShutdownSession(SessionId);
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"The number of available conferences: {0} which are being removed",
		Services.Storage->GetConferences().Num());
	for (const TStrongPtr<FConference>& Conference : Services.Storage->GetConferences())
	{
		// The storage is shared by all sessions, so only the conferences that carry this id are
		// failed.
		if (Conference->SessionId == SessionId)
		{
			Services.EventsHandler->HandleConferenceFailed(Conference, EResultCode::ShutdownInvoked, FString());
		}
	}
	// Removed last, so IsSessionValid still answers true for this id while the conference failures
	// are handled.
	Sessions.Remove(SessionId);
	return Result;
}

bool FPlatform::IsSessionValid(uint64 SessionId) const
{
	return Sessions.Contains(SessionId);
}

EResultCode FPlatform::InvokeOnThread(EThreadContext Context, TCallable<void()> Task)
{
	FTraceScope Scope("LibRtc::FPlatform::InvokeOnThread");
	if (Initialized.load() == 0)
	{
		LogCore(ELogLevel::Error, u"LibRTC is not initialized.");
		return EResultCode::NotInitialized;
	}
	// Only the signalling context is served; for any other, Task is dropped without being run.
	if (Context != EThreadContext::Signaling)
	{
		return EResultCode::UnexpectedError;
	}
	Services.RtcpClient->InvokeOnThread(EThreadContext::Signaling, std::move(Task));
	return EResultCode::Success;
}

bool FPlatform::IsInitialized() const
{
	return Initialized.load() == 1;
}

bool FPlatform::IsShutdownInProgress() const
{
	return ShutdownInProgress.load() == 1;
}

EResultCode FPlatform::ApplicationStatusChanged(uint64 SessionId, int32 OldStatus, int32 NewStatus, double SecondsInBackground)
{
	FTraceScope Scope("LibRtc::FPlatform::ApplicationStatusChanged");
	// Only a change into the foreground counts. The time is left in the session's conferences,
	// where the media-service client's ReconnectTimerHandleCall weighs it against its inactivity
	// limit. Any other change, foreground to foreground included, stores nothing and still gives
	// Success.
	if (OldStatus != ForegroundApplicationStatus && NewStatus == ForegroundApplicationStatus)
	{
		for (const TStrongPtr<FConference>& Conference : Services.Storage->GetConferences())
		{
			if (Conference->SessionId == SessionId)
			{
				Conference->BackgroundTime = SecondsInBackground;
			}
		}
	}
	return EResultCode::Success;
}
} // namespace LibRtc
