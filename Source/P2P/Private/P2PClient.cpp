/*
 * Runs the peer-to-peer side of the SDK for every local user: it starts and stops the WebRTC
 * threads and peer connection factory, keeps a state per user with that user's peers, and loads
 * the settings they share. Init and network status changes start the network, and Tick tries again
 * while it is down and not disabled. A login creates the user's state and hooks it to incoming
 * signal messages, peers are added to that state, and Tick then drives signalling, peers,
 * timeouts, queued packets and TURN credential renewal. Teardown runs in a fixed order: peers
 * first, then the factory, then the threads they run on. Two flags steer this: one says the
 * network is up, the other blocks restarts and new peers during teardown and after the final
 * Shutdown.
 */
#include "P2P/P2PClient.h"

#include "P2P/P2PConfigReads.h"

#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "HAL/PlatformProcess.h"
#include "Platform/PlatformInterface.h"
#include "SdkLifecycle.h"

#include <cstdlib>

namespace Zelk::Farlink
{
// Shared by all clients in the process and rewritten by LoadConfig. Each value stands alone, so
// relaxed loads and stores are enough: no reader relies on seeing two of them change together.
std::atomic<int32> GSignalMaxUnacknowledgedMessages{16};
std::atomic<int32> GConnectionAcceptanceTimeoutSeconds{45};
std::atomic<int32> GConnectionEstablishedTimeoutSeconds{45};
std::atomic<int32> GConnectionInterruptedTimeoutSeconds{30};
std::atomic<int32> GConnectionSignalingRestartTimeoutSeconds{30};

namespace
{
constexpr const TCHAR* ZelkP2PSection = u"ZelkP2P";
constexpr const TCHAR* SignalMessageType = u"com.zelkgames.p2p.*";

// The product-user messaging component, held while it is used; null without one.
TStrongPtr<IComponent> MessagingOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	TStrongPtr<IComponent> Component = Platform ? Platform->GetConnectMessaging() : TStrongPtr<IComponent>();
	// The cast is only a type test: a component of another type counts as no messaging at all,
	// which is what lets AsMessaging cast without a check.
	return dynamic_cast<FMessagingComponent*>(Component.Get()) ? Component : TStrongPtr<IComponent>();
}

// Precondition: the component is a non-null result of MessagingOf. The static cast tests nothing
// itself.
FMessagingComponent& AsMessaging(const TStrongPtr<IComponent>& Component)
{
	return static_cast<FMessagingComponent&>(*Component);
}

// A configured process-wide value kept in its range, with a Warning when it was not.
int32 ClampSetting(const TCHAR* Key, int32 Value, int32 Min, int32 Max)
{
	// Both bounds are allowed values. With Min 1 and Max 64, say, 64 passes silently, 0 becomes 1
	// and 100 becomes 64, the last two with the Warning.
	if (Value >= Min && Value <= Max)
	{
		return Value;
	}
	const int32 Clamped = Value < Min ? Min : Max;
	QNV_LOG(LogQNVP2P, Warning, u"UpdateConfiguration %s value %d is outside %d to %d, using %d", Key, Value, Min, Max, Clamped);
	return Clamped;
}

} // namespace

// Both objects are made here and not in Init because LoadConfig, the states and the peers use them
// without a null check. The states and peers share ownership, so the counters outlive whichever of
// them goes first.
FP2PClient::FP2PClient()
	: Statistics(MakeStrong<FP2PHeartbeatData>())
	, PacketQueueAccounting(MakeStrong<FP2PPacketQueueInfo>())
{
}

FP2PClient::~FP2PClient() = default;

bool FP2PClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::Init");
	IComponent::Init(InPlatform);
	WebRtcLogSink = AcquireWebRtcLogSink();
	NetworkStatus = InPlatform->GetNetworkStatus();
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	// The listener holds a weak reference, so being registered does not keep the client alive, and
	// a notice that arrives after it is gone does nothing.
	NetworkStatusNotificationId = InPlatform->AddNetworkStatusListener([Weak](QNV_ENetworkStatus Previous, QNV_ENetworkStatus Current) {
		if (const TStrongPtr<IComponent> Pinned = Weak.Acquire())
		{
			static_cast<FP2PClient&>(*Pinned).OnNetworkStatusChanged(Previous, Current);
		}
	});
	// Only a failed start while online fails Init. In any other status the client comes up without
	// a network, and a later status change or Tick starts it.
	if (NetworkStatus == QNV_NS_Online && !InitializeP2PNetwork())
	{
		return false;
	}
	AnalyticsTickerHandle = FCoreTicker::GetCoreTicker()->AddTicker(
		TCallable<bool(float)>([Weak](float) {
			const TStrongPtr<IComponent> Pinned = Weak.Acquire();
			return Pinned ? static_cast<FP2PClient&>(*Pinned).RecordHeartbeatEvent() : true;
		}),
		60.0f);
	return true;
}

void FP2PClient::OnNetworkStatusChanged(QNV_ENetworkStatus Previous, QNV_ENetworkStatus Current)
{
	(void)Previous;
	NetworkStatus = Current;
	// Disabled is tested first, so that status never attempts a start. When the network already
	// runs, InitializeP2PNetwork returns true at once and a switch between the other statuses
	// leaves it alone. A failed start goes through the same shutdown, which releases whatever was
	// made before the failure.
	if (Current == QNV_NS_Disabled || !InitializeP2PNetwork())
	{
		ShutdownP2PNetwork();
	}
}

void FP2PClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::Shutdown");
	ShutdownP2PNetwork();
	// ShutdownP2PNetwork clears this flag on its way out so that the network can start again.
	// Setting it afterwards makes the stop final: InitializeP2PNetwork, AddPeer and FindKnownPeer
	// refuse from here on.
	bShuttingDown = true;
	WebRtcLogSink = TStrongPtr<FP2PWebRtcLogSink>();
	// An id of 0 means no listener was registered. If the platform is already gone there is
	// nothing to remove it from, and the id is simply forgotten.
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform(); Pinned && NetworkStatusNotificationId != 0)
	{
		Pinned->RemoveNetworkStatusListener(NetworkStatusNotificationId);
	}
	NetworkStatusNotificationId = 0;
	if (AnalyticsTickerHandle != 0)
	{
		FCoreTicker::GetCoreTicker()->RemoveTicker(AnalyticsTickerHandle);
		AnalyticsTickerHandle = 0;
	}
	Platform = TWeakRef<IPlatformInterface>();
}

// Gives back a running thread or null. The two texts tell a thread that could not be made from one
// that could not be named or started.
TStrongPtr<LibRtc::Thread> FP2PClient::StartRtcThread(bool bWithSocketServer, const char* Name, const TCHAR* InvalidText, const TCHAR* StartText)
{
	std::unique_ptr<LibRtc::Thread> Made = bWithSocketServer ? LibRtc::Thread::CreateWithSocketServer() : LibRtc::Thread::Create();
	if (!Made)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"%s", InvalidText);
		return TStrongPtr<LibRtc::Thread>();
	}
	TStrongPtr<LibRtc::Thread> Thread = AdoptStrong(Made.release());
	// The name has to be set before Start, since a WebRTC thread refuses a new name once it runs.
	if (!Thread->SetName(Name) || !Thread->Start())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"%s", StartText);
		return TStrongPtr<LibRtc::Thread>();
	}
	return Thread;
}

// Calling this on a running network is harmless and returns true. A failure part way leaves the
// threads made so far in their members; OnNetworkStatusChanged and Tick answer false with
// ShutdownP2PNetwork, which stops and releases them.
bool FP2PClient::InitializeP2PNetwork()
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::InitializeP2PNetwork");
	if (bP2PNetworkInitialized)
	{
		return true;
	}
	if (bShuttingDown)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"InitializeP2PNetwork failed, already shutting down");
		return false;
	}
	// Only the network thread gets a socket server, because WebRTC does its socket I/O there; the
	// other two just run tasks.
	NetworkThread = StartRtcThread(true, "QNVP2PNetwork", u"InitializeP2PNetwork failed, RTC network thread is invalid",
		u"InitializeP2PNetwork failed, cannot start RTC network thread");
	if (!NetworkThread)
	{
		return false;
	}
	WorkerThread = StartRtcThread(false, "QNVP2PWorker", u"InitializeP2PNetwork failed, RTC worker thread is invalid",
		u"InitializeP2PNetwork failed, cannot start RTC worker thread");
	if (!WorkerThread)
	{
		return false;
	}
	SignalingThread = StartRtcThread(false, "QNVP2PSignaling", u"InitializeP2PNetwork failed, RTC Signaling thread is invalid",
		u"InitializeP2PNetwork failed, cannot start RTC signaling thread");
	if (!SignalingThread)
	{
		return false;
	}
	NetworkManager.reset();
	NetworkManager = std::make_unique<LibRtc::BasicNetworkManager>();
	// The dependencies carry raw thread pointers and take no ownership. The members must therefore
	// keep the threads alive longer than the factory, the order ShutdownP2PNetwork follows.
	LibRtc::PeerConnectionFactoryDependencies Dependencies;
	Dependencies.network_thread = NetworkThread.Get();
	Dependencies.worker_thread = WorkerThread.Get();
	Dependencies.signaling_thread = SignalingThread.Get();
	PeerConnectionFactory = GetP2PPeerConnectionFactoryMaker()(Dependencies);
	if (!PeerConnectionFactory)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"InitializeP2PNetwork failed, peer connection factory is invalid");
		return false;
	}
	if (FPlatformProcess::SupportsMultithreading())
	{
		const FSdkLifecycleState& Masks = GetSdkLifecycleState();
		// Posted so that the affinity is set from the thread it applies to. The raw pointer holds
		// because the task runs on that very thread. A mask of 0 leaves the thread's affinity as
		// it is.
		const auto PostAffinity = [](LibRtc::Thread& Thread, uint64 Mask) {
			if (Mask != 0)
			{
				LibRtc::Thread* const Target = &Thread;
				Thread.PostTask([Target, Mask] { Target->SetAffinity(Mask); });
			}
		};
		PostAffinity(*NetworkThread, Masks.NetworkThreads);
		PostAffinity(*WorkerThread, Masks.PeerThreads);
		PostAffinity(*SignalingThread, Masks.PeerThreads);
	}
	SignalingPoster->SetThread(SignalingThread.Get());
	// Settings are read again on every network start, so a restart picks up changed configuration
	// and draws new ICE servers.
	LoadConfig();
	QNV_LOG(LogQNVP2P, Verbose, u"InitializeP2PNetwork - Initialized");
	// Set last, so any earlier return leaves the network counted as down and a later Tick tries
	// again.
	bP2PNetworkInitialized = true;
	return true;
}

// Works on a network that is fully up, half built or never started, since null threads are
// skipped. Failed starts rely on that for their clean-up.
void FP2PClient::ShutdownP2PNetwork()
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::ShutdownP2PNetwork");
	// While this is set, nothing called back during the teardown can add a peer or start the
	// network again.
	bShuttingDown = true;
	bP2PNetworkInitialized = false;
	// What the users' states held rides on the network that goes: their peers and packets.
	for (auto& Entry : LocalPlayerStates)
	{
		Entry.Value->DiscardPeersAndPackets();
	}
	// Peers waiting for release must go before the factory and the threads, just like those still
	// in the states.
	PeersLeaving = TArray<TStrongPtr<FRtcPeer>>();
	PeerConnectionFactory = TStrongPtr<LibRtc::PeerConnectionFactoryInterface>();
	// Nothing is posted to the signalling thread from here on; what was posted still runs.
	SignalingPoster->SetThread(nullptr);
	// Each thread runs what was posted to it before it ends; a generator that still holds one
	// keeps only a stopped thread. All three stop before any goes: a certificate made on the
	// worker thread is handed to the signalling thread, which must still exist (stopped, it
	// drops the task) when the worker runs its last tasks.
	const std::initializer_list<TStrongPtr<LibRtc::Thread>*> Threads = {&SignalingThread, &WorkerThread, &NetworkThread};
	for (TStrongPtr<LibRtc::Thread>* Thread : Threads)
	{
		if (*Thread)
		{
			(*Thread)->Stop();
		}
	}
	for (TStrongPtr<LibRtc::Thread>* Thread : Threads)
	{
		*Thread = TStrongPtr<LibRtc::Thread>();
	}
	NetworkManager.reset();
	AbandonNatProbe();
	// Allows a later start after a failure or a disabled network. Shutdown sets the flag again
	// once this returns.
	bShuttingDown = false;
}

std::unique_ptr<LibRtc::RTCCertificateGeneratorInterface> FP2PClient::MakeCertificateGenerator() const
{
	// LoadConfig replaces a negative lifetime with its default, so a configured 0 is the way to
	// get no generator, and it does so without a warning.
	if (RtcCertificateMaxLifetimeMilliseconds < 1)
	{
		return nullptr;
	}
	if (!SignalingThread)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Failed to create RtcCertificateGenerator as we have no Rtc Signaling thread, Rtc may have already shutdown.");
		return nullptr;
	}
	if (!WorkerThread)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to create RtcCertificateGenerator as we have no Rtc Worker thread, Rtc may have already shutdown.");
		return nullptr;
	}
	// The generator shares ownership of both threads, so it can outlive ShutdownP2PNetwork and
	// then holds threads that are stopped but still exist.
	return std::make_unique<FRtcCertificateGenerator>(SignalingThread, WorkerThread, RtcCertificateMaxLifetimeMilliseconds);
}

// For removing a peer while its own code may still be on the call stack. The peer leaves the map
// at once, so lookups no longer find it, but PeersLeaving keeps it alive until the end of a Tick
// or the network's shutdown. False means there was no such peer.
bool FP2PClient::RemovePeerLater(FP2PLocalPlayerState& State, QNV_ProductUserId RemoteUserId)
{
	TStrongPtr<FRtcPeer> Peer = State.Peers.FindCopy(RemoteUserId);
	if (!Peer)
	{
		return false;
	}
	State.Peers.Remove(RemoteUserId);
	PeersLeaving.Add(std::move(Peer));
	return true;
}

void FP2PClient::Tick(float DeltaSeconds)
{
	(void)DeltaSeconds;
	FTraceScope Scope("Zelk::Farlink::FP2PClient::Tick");
	// Peers removed inside the application's callbacks go once the tick's callbacks are over, on
	// every way out of it. Moved out first: a release must not meet the array changing.
	struct FReleaseLeavingPeers
	{
		TArray<TStrongPtr<FRtcPeer>>& Leaving;
		~FReleaseLeavingPeers()
		{
			// Releasing a peer may queue further peers, which land in the emptied array; the loop
			// goes round until none are left.
			while (!Leaving.IsEmpty())
			{
				TArray<TStrongPtr<FRtcPeer>> Now = std::move(Leaving);
				Leaving = TArray<TStrongPtr<FRtcPeer>>();
			}
		}
	} ReleaseLeavingPeers{PeersLeaving};
	// Tried on every tick until it works. Each failure is cleaned up first, so the next attempt
	// starts from nothing.
	if (NetworkStatus != QNV_NS_Disabled && !bP2PNetworkInitialized && !InitializeP2PNetwork())
	{
		ShutdownP2PNetwork();
		return;
	}
	// Copies: a state may go while a peer's tick runs.
	TArray<TStrongPtr<FP2PLocalPlayerState>> States;
	// Goes by the order in which the states were created, not by the map's order.
	for (const QNV_ProductUserId User : LocalUserOrder)
	{
		if (const TStrongPtr<FP2PLocalPlayerState>* State = LocalPlayerStates.Find(User))
		{
			States.Add(*State);
		}
	}
	// Holds ids and no pointers, because the notification for one entry may remove the peer or the
	// state that a later entry names.
	struct FTimedOut
	{
		QNV_ProductUserId Local;
		QNV_ProductUserId Remote;
		FP2PSocketId SocketId;
	};
	TArray<FTimedOut> TimedOut;
	const double Time = Now();
	SignalingCounters.RecordsWalkedLastTick = 0;
	for (const TStrongPtr<FP2PLocalPlayerState>& State : States)
	{
		TickSignaling(*State, Time);
		// Gathered first and removed after the loop, since taking an entry out would change the
		// map being walked.
		TArray<QNV_ProductUserId> Emptied;
		for (auto& Peer : State->Peers)
		{
			TArray<FP2PSocketId> Sockets;
			Peer.Value->Tick(Time, Sockets);
			for (const FP2PSocketId& Socket : Sockets)
			{
				TimedOut.Add(FTimedOut{State->LocalUserId, Peer.Key, Socket});
			}
			if (Peer.Value->Connections.Num() == 0)
			{
				Emptied.Add(Peer.Key);
			}
		}
		for (const QNV_ProductUserId Remote : Emptied)
		{
			QNV_LOG(LogQNVP2P, Log, u"Removed peer with no connections. LocalUserId=[%s] RemoteUserId=[%s]",
				*AbbreviateProductUserId(State->LocalUserId), *AbbreviateProductUserId(Remote));
			State->Peers.Remove(Remote);
		}
		State->ProcessAsyncPackets(static_cast<uint32>(AsyncPacketBatchSizeTick));
	}
	// Reported only after all states have ticked, so whatever a notification changes cannot
	// disturb the loops over states and peers above.
	for (const FTimedOut& Entry : TimedOut)
	{
		NotifyConnectionClosed(Entry.Local, Entry.Remote, Entry.SocketId, QNV_CCR_TimedOut);
		// A notification may have led to Shutdown, which leaves the flag set. The remaining
		// reports and the credentials request are then dropped, while the leaving peers are still
		// released on return.
		if (bShuttingDown)
		{
			return;
		}
	}
	// The in-flight flag keeps this from sending a request on every tick. Credentials are renewed
	// from their renewal time on: with a renewal time of 600, the tick at 599.9 does nothing and
	// the one at 600 asks.
	if (!bTurnCredentialsRequestInFlight && TurnCredentialsUser.HasValue() && (!TurnCredentials.HasValue() || TurnCredentialsRenewalTime <= Time))
	{
		RequestTurnCredentials(TurnCredentialsUser.Get());
	}
}

TStrongPtr<FP2PLocalPlayerState> FP2PClient::GetOrCreateLocalPlayerState(QNV_ProductUserId UserId)
{
	if (const TStrongPtr<FP2PLocalPlayerState>* Existing = LocalPlayerStates.Find(UserId))
	{
		return *Existing;
	}
	TStrongPtr<FP2PLocalPlayerState> State = MakeStrong<FP2PLocalPlayerState>(UserId, PacketQueueAccounting);
	// Copied once, when the state is made, and handed on to its peers by AddPeer. A later
	// LoadConfig changes the global value but does not touch this copy.
	State->ConnectionAcceptanceTimeoutSeconds = GConnectionAcceptanceTimeoutSeconds.load(std::memory_order_relaxed);
	// The kept route holds raw pointers to a state and a peer, so it is dropped whenever a state
	// is added or removed. The map and LocalUserOrder must also change together, as Tick reaches
	// states only through the order.
	KnownPeerRoute = FKnownPeerRoute();
	LocalPlayerStates.Put(UserId, State);
	LocalUserOrder.Add(UserId);
	return State;
}

TStrongPtr<FP2PLocalPlayerState> FP2PClient::FindLocalPlayerState(QNV_ProductUserId UserId) const
{
	return LocalPlayerStates.FindCopy(UserId);
}

// Acts on two statuses: 2 sets the user up and 0 takes the user down. Any other value leaves the
// state, its peers and its message handler as they are.
void FP2PClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
{
	(void)Previous;
	if (Current == 2)
	{
		const TStrongPtr<FP2PLocalPlayerState> State = GetOrCreateLocalPlayerState(UserId);
		// The handler id guards against a second registration when the same user reports status 2
		// again. Without a messaging component the id stays 0, and a later report tries again.
		if (const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform()); Messaging && State->MessageHandlerId == 0)
		{
			const TWeakRef<IComponent> Weak(AsSharedComponent());
			State->MessageHandlerId = AsMessaging(Messaging).AddMessageHandler(UserId, FString(SignalMessageType), [Weak, UserId](const FMessagingMessage& Message) {
				if (const TStrongPtr<IComponent> Pinned = Weak.Acquire())
				{
					static_cast<FP2PClient&>(*Pinned).HandleSignalMessage(UserId, Message);
				}
			});
		}
		// The first user to log in is the one TURN credentials are requested for; later logins do
		// not replace that user.
		if (!TurnCredentialsUser.HasValue())
		{
			TurnCredentialsUser = UserId;
			if (!bTurnCredentialsRequestInFlight && !TurnCredentials.HasValue())
			{
				RequestTurnCredentials(UserId);
			}
		}
	}
	else if (Current == 0)
	{
		if (const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(UserId))
		{
			if (State->MessageHandlerId != 0)
			{
				if (const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform()))
				{
					AsMessaging(Messaging).RemoveMessageHandler(&State->MessageHandlerId);
				}
			}
			// Out of the map first: its connections close without reaching its listeners.
			KnownPeerRoute = FKnownPeerRoute();
			LocalPlayerStates.Remove(UserId);
			LocalUserOrder.RemoveSingle(UserId);
			// The local strong pointer keeps the state alive after its removal from the map, until
			// its peers and packets are discarded.
			State->DiscardPeersAndPackets();
		}
		if (TurnCredentialsUser.HasValue() && TurnCredentialsUser.Get() == UserId)
		{
			// The longest-standing remaining user takes over: with A, B and C in order and A
			// leaving, B is next. Credentials already held stay in use, and Tick renews them for
			// the new user.
			TurnCredentialsUser = LocalUserOrder.IsEmpty() ? TMaybe<QNV_ProductUserId>() : TMaybe<QNV_ProductUserId>(LocalUserOrder[0]);
		}
	}
}

// Creates the local user's state if there is none, even when no peer is found. FindKnownPeer looks
// up without that side effect.
TStrongPtr<FRtcPeer> FP2PClient::FindPeer(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId)
{
	return GetOrCreateLocalPlayerState(LocalUserId)->Peers.FindCopy(RemoteUserId);
}

// A lookup that creates nothing and takes no references. The result is borrowed: it must not be
// kept across anything that may remove the peer.
FRtcPeer* FP2PClient::FindKnownPeer(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId)
{
	if (bShuttingDown || LocalUserId == RemoteUserId)
	{
		return nullptr;
	}
	const FKnownPeerRoute& Kept = KnownPeerRoute;
	// Repeated calls for the same pair skip both map lookups. The state pointer may be followed
	// because the route is reset whenever a state comes or goes, and an unchanged version of its
	// peer map shows that the peer is still the one found before.
	if (Kept.Peer && Kept.LocalUserId == LocalUserId && Kept.RemoteUserId == RemoteUserId && Kept.State->Peers.GetVersion() == Kept.PeersVersion)
	{
		return Kept.Peer;
	}
	const TStrongPtr<FP2PLocalPlayerState>* Known = LocalPlayerStates.Find(LocalUserId);
	const TStrongPtr<FRtcPeer>* Existing = Known ? (*Known)->Peers.Find(RemoteUserId) : nullptr;
	if (!Existing)
	{
		return nullptr;
	}
	KnownPeerRoute = FKnownPeerRoute{LocalUserId, RemoteUserId, Known->Get(), (*Known)->Peers.GetVersion(), Existing->Get()};
	return Existing->Get();
}

// Returns the peer already known for the pair or makes one. Null means the request was refused,
// during shutdown or because both ids are the same, so callers must check.
TStrongPtr<FRtcPeer> FP2PClient::AddPeer(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId)
{
	if (bShuttingDown)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Unable to add peer, shutting down. LocalUserId=[%s]", *AbbreviateProductUserId(LocalUserId));
		return TStrongPtr<FRtcPeer>();
	}
	if (LocalUserId == RemoteUserId)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Unable to add ourself as a peer. LocalUserId=[%s]", *AbbreviateProductUserId(LocalUserId));
		return TStrongPtr<FRtcPeer>();
	}
	// A known peer, as for every packet sent: found without taking a reference to the user's state.
	if (const TStrongPtr<FP2PLocalPlayerState>* Known = LocalPlayerStates.Find(LocalUserId))
	{
		if (const TStrongPtr<FRtcPeer>* Existing = (*Known)->Peers.Find(RemoteUserId))
		{
			return *Existing;
		}
	}
	const TStrongPtr<FP2PLocalPlayerState> State = GetOrCreateLocalPlayerState(LocalUserId);
	// The client is passed as a plain pointer, while the accounting and statistics are shared, so
	// the packets of all peers count towards the same queue limits.
	TStrongPtr<FRtcPeer> Peer =
		MakeStrong<FRtcPeer>(LocalUserId, RemoteUserId, PacketQueueAccounting, Statistics, this, State->ConnectionAcceptanceTimeoutSeconds);
	// Has to follow construction, as the strong pointer to the peer does not exist yet inside its
	// constructor.
	Peer->SetSelf(Peer);
	State->Peers.Put(RemoteUserId, Peer);
	QNV_LOG(LogQNVP2P, Log, u"Added new peer. LocalUserId=[%s] RemoteUserId=[%s]", *AbbreviateProductUserId(LocalUserId),
		*AbbreviateProductUserId(RemoteUserId));
	return Peer;
}

// Settles on at most two STUN servers and one TURN server, drawn at random from the configured
// entries and the defaults.
void FP2PClient::ReadIceServers()
{
	TArray<FString> Entries;
	GConfig->GetArray(ComponentName, u"IceServers", Entries, GSdkIniName);
	TArray<FString> Stun;
	TArray<FString> Turn;
	SortIceServerEntries(Entries, Stun, Turn);
	// The deployment names the relay host and the public STUN host; without them no default is added.
	FString RelayHost;
	FString PublicStunHost;
	GConfig->GetString(ComponentName, u"RelayHost", RelayHost, GSdkIniName);
	GConfig->GetString(ComponentName, u"PublicStunHost", PublicStunHost, GSdkIniName);
	// Defaults join the configured entries instead of replacing them. One configured entry with
	// both hosts named makes three candidates, of which two are drawn below; two or more
	// configured entries get no defaults.
	if (Stun.Num() < 2)
	{
		if (!RelayHost.IsEmpty())
		{
			Stun.Add(FString::Printf(u"stun:%s:3478", *RelayHost));
		}
		if (!PublicStunHost.IsEmpty())
		{
			Stun.Add(FString::Printf(u"stun:%s:19302", *PublicStunHost));
		}
	}
	if (Turn.IsEmpty() && !RelayHost.IsEmpty())
	{
		Turn.Add(FString::Printf(u"turn:%s:3478", *RelayHost));
	}
	SelectedStunServers.Reset();
	while (SelectedStunServers.Num() < 2 && !Stun.IsEmpty())
	{
		const int32 Index = std::rand() % Stun.Num();
		SelectedStunServers.Add(Stun[Index]);
		// Taken out so that the second draw cannot hit the same entry. With a single candidate the
		// loop ends after one.
		Stun.RemoveAt(Index);
	}
	TurnServerUrl = Turn.IsEmpty() ? FString() : Turn[std::rand() % Turn.Num()];
}

void FP2PClient::CorrectPorts()
{
	// A MinPort of 0 leaves the choice of ports to the system, so any MaxPort is dropped with it.
	if (MinPort == 0)
	{
		MaxPort = 0;
		QNV_LOG(LogQNVP2P, Verbose, u"Using Ephemeral Port Range for P2P traffic");
		return;
	}
	if (MinPort > 65535)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Invalid P2P MinPort value of %d, setting to %d", MinPort, 65535);
		MinPort = 65535;
	}
	else if (MinPort < 0)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Invalid P2P MinPort value of %d, setting to %d", MinPort, 0);
		MinPort = 0;
	}
	// Compared with MinPort after its correction, so the range never ends before it starts.
	// MinPort 7777 with MaxPort 0 becomes the single port 7777, and 70000 with 80000 becomes 65535
	// for both.
	if (MaxPort < MinPort)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Invalid P2P MaxPort value of %d, setting to %d", MaxPort, MinPort);
		MaxPort = MinPort;
	}
	else if (MaxPort > 65535)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Invalid P2P MaxPort value of %d, setting to %d", MaxPort, 65535);
		MaxPort = 65535;
	}
	QNV_LOG(LogQNVP2P, Verbose, u"Using Port Range %d-%d for P2P traffic", MinPort, MaxPort);
}

// The default applies both when the key is missing and when its text is no 64-bit decimal number;
// only the second earns a Warning. "007" gives 7, while "-1", "10k" and 18446744073709551616, one
// more than 64 bits hold, give the default.
void FP2PClient::ReadQueueLimit(const TCHAR* Key, bool bIncoming)
{
	FString Text;
	uint64 Limit = DefaultPacketQueueMaxBytes;
	if (!GConfig->GetString(ComponentName, Key, Text, GSdkIniName))
	{
		QNV_LOG(LogQNVP2P, VeryVerbose, u"UpdateConfiguration %s not specified, using default value %d", Key,
			static_cast<int32>(DefaultPacketQueueMaxBytes));
	}
	else if (const TMaybe<uint64> Parsed = ParseUnsignedDecimal(Text); Parsed.HasValue())
	{
		Limit = Parsed.Get();
	}
	else
	{
		// A typo must not lift the memory bound: the default stays.
		QNV_LOG(LogQNVP2P, Warning, u"UpdateConfiguration %s is not a number, using default value %d", Key,
			static_cast<int32>(DefaultPacketQueueMaxBytes));
	}
	if (bIncoming)
	{
		PacketQueueAccounting->SetIncomingMaxBytes(Limit);
	}
	else
	{
		PacketQueueAccounting->SetOutgoingMaxBytes(Limit);
	}
}

// Runs on every network start, so it must cope with users and settings already in place. Values
// the application set itself are left alone, and without a configuration cache everything keeps
// its current value.
void FP2PClient::LoadConfig()
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::UpdateConfiguration");
	++ConfigurationLoads;
	if (!GConfig)
	{
		return;
	}
	ReadIceServers();
	if (LocalPlayerStates.Num() != 0)
	{
		ApplyRtcConfiguration();
	}
	// Once the application has chosen a range, a reload neither reads nor corrects the ports.
	if (!bPortRangeSetByApplication)
	{
		GConfig->GetInt(ComponentName, u"P2PMinPort", MinPort);
		GConfig->GetInt(ComponentName, u"P2PMaxPort", MaxPort);
		CorrectPorts();
	}
	if (!GConfig->GetDouble(ComponentName, u"SignalResendWaitTimeSeconds", SignalResendWaitTimeSeconds))
	{
		SignalResendWaitTimeSeconds = 5.0;
		QNV_LOG(LogQNVP2P, VeryVerbose, u"UpdateConfiguration SignalMessageResendWaitTimeSeconds not specified, using default value %f",
			SignalResendWaitTimeSeconds);
	}
	if (!GConfig->GetInt(ComponentName, u"SignalResendMaximumAttempts", SignalResendMaximumAttempts))
	{
		SignalResendMaximumAttempts = 8;
		QNV_LOG(LogQNVP2P, VeryVerbose, u"UpdateConfiguration SignalMessageResendMaximumAttempts not specified, using default value %d",
			SignalResendMaximumAttempts);
	}
	// Clamped in a local variable before the store, so other threads never see a value out of
	// range. A missing key stores 16 again, even if an earlier load had set something else.
	int32 MaxUnacknowledged = 16;
	if (GConfig->GetInt(ComponentName, u"SignalMaxUnacknowledgedMessages", MaxUnacknowledged))
	{
		MaxUnacknowledged = ClampSetting(u"SignalMaxUnacknowledgedMessages", MaxUnacknowledged, MinSignalMaxUnacknowledgedMessages,
			MaxSignalMaxUnacknowledgedMessages);
	}
	else
	{
		QNV_LOG(LogQNVP2P, VeryVerbose,
			u"UpdateConfiguration SignalMaxUnacknowledgedMessages not specified, using default value %d for MAX_UNACKNOWLEDGED_SIGNAL_MESSAGES",
			MaxUnacknowledged);
	}
	GSignalMaxUnacknowledgedMessages.store(MaxUnacknowledged, std::memory_order_relaxed);
	if (!GConfig->GetDouble(ComponentName, u"SignalMessageAcknowledgementBatchTime", SignalMessageAcknowledgementBatchTime))
	{
		SignalMessageAcknowledgementBatchTime = 0.08;
		QNV_LOG(LogQNVP2P, VeryVerbose, u"UpdateConfiguration SignalMessageAcknowledgementBatchTime not specified, using default value %f",
			SignalMessageAcknowledgementBatchTime);
	}
	struct FTimeoutKey
	{
		const TCHAR* Key;
		std::atomic<int32>* Target;
	};
	const FTimeoutKey Timeouts[] = {
		{u"ConnectionAcceptanceTimeoutSeconds", &GConnectionAcceptanceTimeoutSeconds},
		{u"ConnectionEstablishedTimeoutSeconds", &GConnectionEstablishedTimeoutSeconds},
		{u"ConnectionInterruptedTimeoutSeconds", &GConnectionInterruptedTimeoutSeconds},
		{u"ConnectionSignalingRestartTimeoutSeconds", &GConnectionSignalingRestartTimeoutSeconds},
	};
	for (const FTimeoutKey& Timeout : Timeouts)
	{
		int32 Value = 0;
		// Unlike the settings above, a timeout whose key is missing keeps its current value and
		// does not go back to a default.
		if (!GConfig->GetInt(ComponentName, Timeout.Key, Value))
		{
			continue;
		}
		Value = ClampSetting(Timeout.Key, Value, MinConnectionTimeoutSeconds, MaxConnectionTimeoutSeconds);
		// The exchange returns the old value, so only a change is logged: going from 45 to 60 is,
		// loading 60 again is not.
		if (Timeout.Target->exchange(Value, std::memory_order_relaxed) != Value)
		{
			QNV_LOG(LogQNVP2P, VeryVerbose, u"UpdateConfiguration %s value is now %d", Timeout.Key, Value);
		}
	}
	bool bReliable = false;
	bool bOrdered = false;
	GConfig->GetBool(ZelkP2PSection, u"bIsDataReliable", bReliable, GSdkIniName);
	GConfig->GetBool(ZelkP2PSection, u"bIsDataOrdered", bOrdered, GSdkIniName);
	// Ordering counts only together with reliability: ordered without reliable still gives
	// Unreliable, as do two missing keys.
	DefaultPacketReliability = bReliable ? (bOrdered ? QNV_P2PR_ReliableOrdered : QNV_P2PR_ReliableUnordered) : QNV_P2PR_Unreliable;
	// Zero is accepted here and turns certificate generation off in MakeCertificateGenerator. A
	// missing or negative value becomes 10800000 milliseconds, which is three hours.
	if (!GConfig->GetInt(ComponentName, u"RtcCertificateMaxLifetimeMilliseconds", RtcCertificateMaxLifetimeMilliseconds)
		|| RtcCertificateMaxLifetimeMilliseconds < 0)
	{
		RtcCertificateMaxLifetimeMilliseconds = 10800000;
		QNV_LOG(LogQNVP2P, Verbose, u"UpdateConfiguration RtcCertificateMaxLifetimeMilliseconds not specified, using default value %d",
			RtcCertificateMaxLifetimeMilliseconds);
	}
	// Limits set by the application survive a reload, just as its port range does.
	if (!bPacketQueueSizesSetByApplication)
	{
		ReadQueueLimit(u"IncomingPacketQueueMaxSizeBytes", true);
		ReadQueueLimit(u"OutgoingPacketQueueMaxSizeBytes", false);
	}
	if (!GConfig->GetInt(ComponentName, u"AsyncPacketBatchSizeTick", AsyncPacketBatchSizeTick))
	{
		AsyncPacketBatchSizeTick = 50;
	}
	if (!GConfig->GetInt(ComponentName, u"ReceivePacketBatchSize", ReceivePacketBatchSize))
	{
		ReceivePacketBatchSize = 10;
	}
	if (!GConfig->GetInt(ComponentName, u"NextPacketSizeBatchSize", NextPacketSizeBatchSize))
	{
		NextPacketSizeBatchSize = 10;
	}
}
} // namespace Zelk::Farlink
