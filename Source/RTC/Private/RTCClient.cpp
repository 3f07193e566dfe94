/*
 * Runs the voice side of one platform: its LibRTC session, the audio, video and data clients, and
 * the local users with their rooms. Init sets these up and listens for network and application
 * status, Tick drives them on one thread, and PreShutdown and Shutdown take them down.
 * LibRtcInitHandler is held while the network is not disabled and the session is open, and all
 * library calls use the same SessionId. A join creates the user, then the room once the privilege
 * check has passed; a successful leave is completed later, when the conference ends.
 */
#include "RTCClient.h"

#include "Logging/CoreLogChannels.h"
#include "Conferences/ConnectionManager.h"
#include "Misc/CoreTicker.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/Platform.h"
#include "RTCAsyncDispatcher.h"
#include "RTCLockScopes.h"
#include "RTCResults.h"
#include "RTCRoomLibRtc.h"
#include "Registry/LibRtcTeardown.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The raw pointer is good only while Pinned lives, which is why the caller supplies it. The static
// cast holds because the weak references passed in are made from the client itself. Null means the
// client is gone.
FRTCClient* ClientOf(const TWeakRef<IComponent>& Weak, TStrongPtr<IComponent>& Pinned)
{
	Pinned = Weak.Acquire();
	return static_cast<FRTCClient*>(Pinned.Get());
}
} // namespace

FRTCClient::FRTCClient()
	: OnEnsureTolvaneResourcesInitialized([] {})
	, RTCPlatform(MakeStrong<FRTCPlatform>(MakeStrong<FRTCAsyncDispatcher>()))
{
	// The platform can get a reference to itself only once the strong pointer that owns it exists,
	// so this can't happen in its own constructor.
	RTCPlatform->SetSelf(RTCPlatform);
	SessionId = RTCPlatform->GetSessionId();
}

FRTCClient::~FRTCClient() = default;

bool FRTCClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FRTCClient::Init");
	Platform = InPlatform;
	if (!RTCPlatform->Init(InPlatform))
	{
		QNV_LOG(LogQNVRTC, Warning, u"Unable to do rtc platform initialization");
		return false;
	}
	PlatformWeak = RTCPlatform;
	// The platform is made on the thread that will tick it: until its first tick, that thread runs
	// the voice tasks at once too, so a call that waits for one (a platform audio user) cannot wait
	// there for a tick that would never come.
	RTCPlatform->RecordTickingThread();
	// The listeners hold the client weakly: they don't keep it alive, and a call that comes after
	// its end does nothing.
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	NetworkStatusListenerId = InPlatform->AddNetworkStatusListener(FNetworkStatusChanged([Weak](QNV_ENetworkStatus, QNV_ENetworkStatus New) {
		TStrongPtr<IComponent> Pinned;
		if (FRTCClient* Client = ClientOf(Weak, Pinned))
		{
			Client->HandleNetworkStatusChanged(New);
		}
	}));
	LibRTCLogger = RTCClientImpl::AcquireLibRTCLogger();
	// The listener passes on changes; the status already in force is applied by hand.
	const QNV_ENetworkStatus Status = InPlatform->GetNetworkStatus();
	HandleNetworkStatusChanged(Status);
	// A library that didn't start fails Init only when the network is online. With any other
	// status Init goes on, and a later status change tries the library again.
	if (Status == QNV_NS_Online && !LibRtcInitHandler)
	{
		return false;
	}
	AudioClient = MakeStrong<FRTCAudioClient>(*this);
	AudioClient->Self = AudioClient;
	VideoClient = MakeStrong<FRTCVideoClient>(*this);
	DataClient = MakeStrong<FRTCDataClient>(*this);
	const TStrongPtr<IRTCPlatform> Wrapper = RTCPlatform;
	// Stops at the first client that fails; the warning below is the same for all three, whatever
	// its text says about input devices.
	if (!AudioClient->Init(Wrapper) || !VideoClient->Init(Wrapper) || !DataClient->Init(Wrapper))
	{
		QNV_LOG(LogQNVRTC, Warning, u"Unable to do initial load of input devices");
		return false;
	}
	// Registered last, so application status reaches the client only once the three clients are
	// up.
	ApplicationStatusListenerId = InPlatform->AddApplicationStatusListener(
		FApplicationStatusChanged([Weak](QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds) {
			TStrongPtr<IComponent> Pinned;
			if (FRTCClient* Client = ClientOf(Weak, Pinned))
			{
				Client->HandleApplicationStatusChanged(Old, New, Seconds);
			}
		}));
	return true;
}

// Opens or closes the library session to match the network. Every status but Disabled counts as
// usable, so a change between two of those leaves an open session alone. Init also calls this
// directly for the first status.
void FRTCClient::HandleNetworkStatusChanged(QNV_ENetworkStatus Status)
{
	FTraceScope Scope("Zelk::Farlink::FRTCClient::HandleNetworkStatusChanged");
	const bool bUsable = Status != QNV_NS_Disabled;
	if (bUsable)
	{
		// A held handler means the session is already open, so InitSession doesn't run twice for
		// it.
		if (LibRtcInitHandler)
		{
			return;
		}
		LibRtcInitHandler = RTCClientImpl::AcquireLibRtcInitHandler();
		if (!LibRtcInitHandler)
		{
			return;
		}
		LibRtc::EResultCode Result = LibRtcShutdownResult();
		if (Result == LibRtc::EResultCode::Success)
		{
			Result = LibRtc::GetPlatform()->InitSession(SessionId);
		}
		if (Result != LibRtc::EResultCode::Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"Unable to initialize LibRTC. Error=[%s]", LibRtc::GetResultName(Result));
			// Given back on failure, because the checks here and in Init take a held handler to
			// mean an open session.
			RTCClientImpl::ReleaseLibRtcInitHandler(LibRtcInitHandler);
		}
		return;
	}
	if (!LibRtcInitHandler)
	{
		return;
	}
	// The session is closed before the handler is released, since TearDown may unload the library
	// once no handler is live.
	if (LibRtcShutdownResult() == LibRtc::EResultCode::Success)
	{
		LibRtc::GetPlatform()->ShutdownSession(SessionId);
	}
	RTCClientImpl::ReleaseLibRtcInitHandler(LibRtcInitHandler);
}

void FRTCClient::HandleApplicationStatusChanged(QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds)
{
	FTraceScope Scope("Zelk::Farlink::FRTCClient::HandleApplicationStatusChanged");
	// Without a usable library the change is dropped, not kept for a later session.
	if (IsLibRtcUsable())
	{
		LibRtc::GetPlatform()->ApplicationStatusChanged(SessionId, static_cast<int32>(Old), static_cast<int32>(New), Seconds);
	}
}

// Closes only the library session; the clients, users and listeners stay until Shutdown.
void FRTCClient::PreShutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRTCClient::PreShutdown");
	if (LibRtcShutdownResult() == LibRtc::EResultCode::Success)
	{
		if (const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform())
		{
			Library->ShutdownSession(SessionId);
		}
	}
}

// Also copes with an Init that stopped partway: listener ids of zero and clients that were never
// made are passed over. The users go first, then the clients, then the library handles, and the
// RTC platform last.
void FRTCClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRTCClient::Shutdown");
	// Fetched at the start because the listeners are removed through it, before the RTC platform
	// itself shuts down.
	const TStrongPtr<IPlatformInterface> SdkPlatform = RTCPlatform->GetPlatform();
	if (ApplicationStatusListenerId != 0 && SdkPlatform)
	{
		SdkPlatform->RemoveApplicationStatusListener(ApplicationStatusListenerId);
	}
	ApplicationStatusListenerId = 0;
	{
		// Released after the lock: a local user's destruction may reach the table again.
		THashMap<QNV_ProductUserId, TStrongPtr<FRTCLocalUser>> Dropped;
		{
			FRTCWriteScope Lock(LocalUsersLock);
			Dropped = std::move(LocalUsers);
			// A moved-from table has no promised content, so it is emptied explicitly.
			LocalUsers.Clear();
		}
	}
	if (AudioClient)
	{
		AudioClient->Shutdown();
	}
	if (VideoClient)
	{
		VideoClient->Shutdown();
	}
	if (DataClient)
	{
		DataClient->Shutdown();
	}
	// Released only after the three clients have shut down, so that they still have the library
	// while they do.
	RTCClientImpl::ReleaseLibRtcInitHandler(LibRtcInitHandler);
	RTCClientImpl::ReleaseLibRTCLogger(LibRTCLogger);
	if (NetworkStatusListenerId != 0 && SdkPlatform)
	{
		SdkPlatform->RemoveNetworkStatusListener(NetworkStatusListenerId);
	}
	NetworkStatusListenerId = 0;
	PlatformWeak = nullptr;
	RTCPlatform->Shutdown();
}

void FRTCClient::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FRTCClient::Tick");
	// Recorded on each tick, so the thread that ticks now is the one taken as the ticking thread
	// by the work below.
	RTCPlatform->RecordTickingThread();
	if (IsLibRtcUsable())
	{
		LibRtc::GetPlatform()->Tick(SessionId);
	}
	{
		FTraceScope Clients("Zelk::Farlink::FRTCClient::TickRtcClients");
		if (AudioClient)
		{
			AudioClient->Tick(DeltaSeconds);
		}
		if (VideoClient)
		{
			VideoClient->Tick(DeltaSeconds);
		}
		if (DataClient)
		{
			DataClient->Tick(DeltaSeconds);
		}
	}
	FTraceScope UsersScope("Zelk::Farlink::FRTCClient::TickLocalUsers");
	// Only this thread changes the tables, so the walk takes no lock; the rooms with work are
	// gathered first and ticked after, since a completion may add a user or a room.
	DueRooms.Reset();
	for (const auto& User : LocalUsers)
	{
		FTraceScope UserScope("Zelk::Farlink::FRTCLocalUser::Tick");
		User.Value->VisitRoomsOnTickingThread([this](const FRTCRoomGuardian& Guardian) {
			// Asked of every room with audio, even one that has no due work and won't be ticked
			// below.
			if (Guardian.Audio)
			{
				Guardian.Audio->ReportStreamFailures();
			}
			if (Guardian.Room->HasDueWork())
			{
				// The strong pointer keeps the room alive until its turn, even if an earlier
				// room's completion removes it.
				DueRooms.Add(Guardian.Room);
			}
		});
	}
	for (const TStrongPtr<FRTCRoom>& Room : DueRooms)
	{
		FTraceScope RoomScope("Zelk::Farlink::FRTCRoom::Tick");
		Room->Tick();
	}
	// Lets go of the rooms now; otherwise a removed room would live on until the next tick.
	DueRooms.Reset();
}

// The handle is the address of the AudioClient member, not of the client it points to, so it has
// to be cast back to a pointer to the strong pointer. It is valid as long as this object lives,
// and null until Init has made the client.
QNV_HRTCAudio FRTCClient::GetAudioInterface() const
{
	return AudioClient ? reinterpret_cast<QNV_HRTCAudio>(const_cast<TStrongPtr<FRTCAudioClient>*>(&AudioClient)) : nullptr;
}

// Built like the audio handle: the address of the strong pointer member, or null before Init.
void* FRTCClient::GetVideoInterface() const
{
	return VideoClient ? const_cast<TStrongPtr<FRTCVideoClient>*>(&VideoClient) : nullptr;
}

void* FRTCClient::GetDataInterface() const
{
	return DataClient ? const_cast<TStrongPtr<FRTCDataClient>*>(&DataClient) : nullptr;
}

// The search and the insertion share one write lock, so two callers with the same id can't create
// two users.
TStrongPtr<FRTCLocalUser> FRTCClient::GetOrCreateLocalUser(QNV_ProductUserId LocalUserId)
{
	FRTCWriteScope Lock(LocalUsersLock);
	if (const TStrongPtr<FRTCLocalUser>* Found = LocalUsers.Find(LocalUserId))
	{
		return *Found;
	}
	TStrongPtr<FRTCLocalUser> User = MakeStrong<FRTCLocalUser>(TWeakRef<IRTCPlatform>(RTCPlatform), LocalUserId, SessionId, Settings);
	// Set before the lock is released, so no other caller finds the user without it.
	User->Self = User;
	LocalUsers.Put(LocalUserId, User);
	return User;
}

// The strong pointer is copied under the lock, so the user stays alive for the caller even if the
// table drops it.
TStrongPtr<FRTCLocalUser> FRTCClient::FindLocalUser(QNV_ProductUserId LocalUserId) const
{
	FRTCReadScope Lock(LocalUsersLock);
	const TStrongPtr<FRTCLocalUser>* Found = LocalUsers.Find(LocalUserId);
	return Found ? *Found : TStrongPtr<FRTCLocalUser>();
}

// The copy can be walked without the lock and keeps its users alive; users added later are not in
// it.
THashMap<QNV_ProductUserId, TStrongPtr<FRTCLocalUser>> FRTCClient::SnapshotLocalUsers() const
{
	FRTCReadScope Lock(LocalUsersLock);
	return LocalUsers;
}

void FRTCClient::JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl,
	const FString& ParticipantToken, QNV_ProductUserId ParticipantId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput,
	void* ClientData, QNV_RTC_OnJoinRoomCallback Completion)
{
	// Skipped only when both directions are manual; manual input with automatic output still runs
	// it.
	if (!(bManualAudioInput && bManualAudioOutput) && OnEnsureTolvaneResourcesInitialized.IsSet())
	{
		OnEnsureTolvaneResourcesInitialized.Invoke();
	}
	const TStrongPtr<FRTCLocalUser> User = GetOrCreateLocalUser(LocalUserId);
	const TWeakRef<FRTCLocalUser> WeakUser(User);
	// The check's answer may come later: it keeps copies of everything the join needs.
	CheckIntegratedPlatformPrivilege(RTCPlatform->GetPlatform(), LocalUserId, 2,
		TCallable<void(QNV_EResult)>([WeakUser, RoomName, ClientBaseUrl, ParticipantToken, ParticipantId, Flags, bManualAudioInput,
										 bManualAudioOutput, ClientData, Completion](QNV_EResult Result) {
			const TStrongPtr<FRTCLocalUser> Pinned = WeakUser.Acquire();
			if (!Pinned)
			{
				QNV_LOG(LogQNVRTC, Log, u"Ignoring call to JoinRoom because local user object is not longer valid");
				return;
			}
			// A platform without such a check answers NotImplemented, which counts as permission.
			if (Result == QNV_NotImplemented)
			{
				Result = QNV_Success;
			}
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVRTC, Warning, u"Call to JoinRoom failed because user privileges check failed (%s)", *ResultCodeToString(Result));
				if (Completion)
				{
					QNV_RTC_JoinRoomCallbackInfo Info{};
					Info.ResultCode = Result;
					Info.ClientData = ClientData;
					Completion(&Info);
				}
				return;
			}
			// Made only after the check has passed, so a refused join leaves no room behind,
			// though the local user already exists.
			const TStrongPtr<FRTCRoomGuardian> Guardian = Pinned->GetOrCreateRoom(RoomName);
			FRTCAudio& Audio = *Guardian->Audio;
			// The user's stored devices and volumes are copied in before Join, so the room starts
			// with them.
			Audio.InputDeviceId = Pinned->InputDeviceId;
			Audio.bPlatformAEC = Pinned->bPlatformAEC;
			// The echo cancellation in use follows the user's choice from the start, as a later
			// setting's would (1 the library's own, 2 the device's): the input stream opens its
			// device's canceller and gain control, and the join asks for the library's, by this.
			Audio.EchoCancellation.AppliedKind = Pinned->bPlatformAEC ? 2 : 1;
			Audio.InputVolume.store(Pinned->InputVolume);
			Audio.OutputDeviceId = Pinned->OutputDeviceId;
			Audio.OutputVolume.store(Pinned->OutputVolume);
			// After the conference end the room goes on a later tick unless something still uses it;
			// the ticker takes the hook out, so it runs once per join.
			Guardian->Room->EndHook = TCallable<void()>([WeakUser = TWeakRef<FRTCLocalUser>(Pinned), WeakRoom = TWeakRef<FRTCRoomGuardian>(Guardian)] {
				FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
				if (!Ticker)
				{
					return;
				}
				Ticker->AddTicker(TCallable<bool(float)>([WeakUser, WeakRoom](float) {
					// Both are held weakly, since either may be gone by the time the ticker runs.
					const TStrongPtr<FRTCLocalUser> User = WeakUser.Acquire();
					const TStrongPtr<FRTCRoomGuardian> Room = WeakRoom.Acquire();
					if (User && Room)
					{
						const TCallable<void()> Hook = std::move(Room->Room->EndHook);
						User->RemoveIfIdle(*Room);
					}
					// False asks for no further run.
					return false;
				}),
					0.0f);
			});
			Guardian->Room->Join(ClientBaseUrl, ParticipantToken, ParticipantId, Flags, bManualAudioInput, bManualAudioOutput, ClientData, Completion);
		}));
}

// Either completes at once with the reason it can't leave, or hands the request to the library and
// lets the conference end complete it.
void FRTCClient::LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion)
{
	const TStrongPtr<FRTCLocalUser> User = GetOrCreateLocalUser(LocalUserId);
	const TStrongPtr<FRTCRoomGuardian> Guardian = User->FindRoom(RoomName);
	QNV_RTC_LeaveRoomCallbackInfo Info{};
	Info.ClientData = ClientData;
	if (!Guardian)
	{
		Info.ResultCode = QNV_NotFound;
		if (Completion)
		{
			Completion(&Info);
		}
		return;
	}
	FRTCRoom& Room = *Guardian->Room;
	const FRTCRoomContext& Context = *Guardian->Context;
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom LeaveRoom. %s", *Context.LogContext);
	Room.RemoveBlockListListeners();
	// Has to outlive every use of Info, whose room name points into its buffer.
	const FWideToUtf8 RoomNameText(*RoomName);
	Info.LocalUserId = LocalUserId;
	Info.RoomName = reinterpret_cast<const char*>(RoomNameText.Get());
	// A second leave is refused while the first is waiting, so the first keeps its completion.
	if (Room.PendingLeave.Leave)
	{
		Info.ResultCode = QNV_AlreadyPending;
	}
	else if (Room.IsJoinPending() || Context.bConferenceConnected)
	{
		LibRtc::EResultCode Result = CheckLibRtcSession(Context.SessionId);
		if (Result == LibRtc::EResultCode::Success)
		{
			const TStrongPtr<LibRtc::FConnectionManager> Connections = LibRtc::GetService<LibRtc::FConnectionManager>();
			Result = Connections ? Connections->LeaveConference(Context.SessionId, Context.ConferenceId) : LibRtc::EResultCode::NotInitialized;
		}
		Info.ResultCode = MapLibRtcResult(static_cast<int32>(Result));
		if (Info.ResultCode == QNV_Success)
		{
			// The conference end completes it.
			Room.PendingLeave = FRTCPendingCompletion{ClientData, nullptr, Completion};
			return;
		}
		QNV_LOG(LogQNVRTC, Warning, u"RTCRoom failed to leave the room. Result=[%s] %s", *FormatLibRtcResult(static_cast<int32>(Result)),
			*Context.LogContext);
	}
	else
	{
		// The room exists but is neither joining nor connected, as when its conference has ended
		// and its removal is still to come.
		Info.ResultCode = QNV_InvalidRequest;
	}
	if (Completion)
	{
		Completion(&Info);
	}
}

// The library is shared, so it is torn down only when no init handler or logger is live. With two
// clients, a call made after the first has shut down does nothing while the second still holds its
// own.
void FRTCClient::TearDown()
{
	if (RTCClientImpl::IsLibRtcInitHandlerLive() || RTCClientImpl::IsLibRTCLoggerLive())
	{
		return;
	}
	LibRtc::TearDownLibrary();
}

TStrongPtr<FRTCClient> FRTCClientOf(const IPlatformInterface& Platform)
{
	const TStrongPtr<IComponent> Component = Platform.GetRTC();
	FRTCClient* Client = dynamic_cast<FRTCClient*>(Component.Get());
	// The result shares ownership with the component and points at the same object as its real
	// type. It is empty when the platform has no RTC component or one of another type.
	return Client ? TStrongPtr<FRTCClient>(Component, Client) : TStrongPtr<FRTCClient>();
}
} // namespace Zelk::Farlink
