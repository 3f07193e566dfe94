// FP2PClient ("P2PClient"): the platform component behind every QNV_P2P_ function. The platform
// makes it on the first request for its interface handle and replays the logins to it. It keeps
// one FP2PLocalPlayerState per logged-in local product user (with a handler of the user's P2P
// signals on the product-user messaging component), reads its settings from the SDK
// configuration, follows the network status to start and stop its network, and on each tick
// moves received packets into the users' channel queues.
//
// Ticking thread only; the packet queue accounting has its own lock (P2PPacketQueueInfo.h).
#pragma once

#include "ConnectClient.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "P2P/P2PLocalPlayerState.h"
#include "P2P/P2PPacketQueueInfo.h"
#include "P2P/P2PRtcNetwork.h"
#include "P2P/P2PSignaling.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "Analytics/EventAttribute.h"
#include "Misc/CoreTicker.h"
#include "Misc/SdkClock.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "StunProber.h"
#include "qnv_p2p.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Zelk::Farlink
{
struct FMessagingMessage;
namespace QNVAuth::Schema
{
struct FTurnCredentialsResponse;
}
class FMessagingComponent;
struct FP2PNatProbeRun;

// Relay credentials as the backend gave them; ExpiresAt in seconds of the monotonic clock.
struct FP2PCachedTurnCredentials
{
	FString Username;
	FString Password;
	double ExpiresAt = 0.0;
};

// A reading of the monotonic clock in seconds.
using FP2PClock = double (*)();

class FP2PClient : public IComponent
{
public:
	static constexpr const TCHAR* ComponentName = u"P2PClient";

	FP2PClient();
	~FP2PClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// The configuration hook: re-reads the "P2PClient" and "ZelkP2P" sections. Five of the values
	// are process-wide (the G... values below): every platform's P2P client writes them, and the
	// configuration loaded last wins for every platform of the process. A value of theirs outside
	// its range is clamped into it with a Warning.
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// Packets.
	QNV_EResult SendPacket(const QNV_P2P_SendPacketOptions& Options);
	QNV_EResult GetNextReceivedPacketSize(const QNV_P2P_GetNextReceivedPacketSizeOptions& Options, uint32& OutSize);
	QNV_EResult ReceivePacket(const QNV_P2P_ReceivePacketOptions& Options, QNV_ProductUserId& OutPeerId, QNV_P2P_SocketId& OutSocketId,
		uint8& OutChannel, void* OutData, uint32& OutBytesWritten);
	QNV_EResult ClearPacketQueue(const QNV_P2P_ClearPacketQueueOptions& Options);
	QNV_EResult SetPacketQueueSize(const QNV_P2P_SetPacketQueueSizeOptions& Options);
	QNV_EResult GetPacketQueueInfo(const QNV_P2P_GetPacketQueueInfoOptions& Options, QNV_P2P_PacketQueueInfo& OutInfo);
	uint64 AddNotifyIncomingPacketQueueFull(const QNV_P2P_AddNotifyIncomingPacketQueueFullOptions& Options, void* ClientData,
		QNV_P2P_OnIncomingPacketQueueFullCallback Callback);
	void RemoveNotifyIncomingPacketQueueFull(uint64 NotificationId);

	// NAT type, relays and ports.
	void QueryNATType(const QNV_P2P_QueryNATTypeOptions& Options, void* ClientData, QNV_P2P_OnQueryNATTypeCompleteCallback Callback);
	QNV_EResult GetNATType(const QNV_P2P_GetNATTypeOptions& Options, QNV_ENATType& OutType);
	QNV_EResult SetRelayControl(const QNV_P2P_SetRelayControlOptions& Options);
	QNV_EResult GetRelayControl(const QNV_P2P_GetRelayControlOptions& Options, QNV_ERelayControl& OutValue);
	QNV_EResult SetPortRange(const QNV_P2P_SetPortRangeOptions& Options);
	QNV_EResult GetPortRange(const QNV_P2P_GetPortRangeOptions& Options, uint16& OutPort, uint16& OutAdditionalPorts);
	void SetPortRangeInternal(uint16 Port, uint16 AdditionalPorts);
	// Not offered through the C interface.
	QNV_EResult SetConnectionTimeouts();
	QNV_EResult GetConnectionTimeouts();

	// The network: the three WebRTC threads ("QNVP2PNetwork", "QNVP2PWorker", "QNVP2PSignaling"),
	// the network manager and the peer connection factory on them. A stop discards what the
	// users' states hold, then ends the threads in reverse order.
	bool InitializeP2PNetwork();
	void ShutdownP2PNetwork();
	bool IsP2PNetworkInitialized() const { return bP2PNetworkInitialized; }
	// The generator a new peer connection gets: null with a configured lifetime below 1 ms or
	// without the threads it runs on.
	std::unique_ptr<LibRtc::RTCCertificateGeneratorInterface> MakeCertificateGenerator() const;
	// The peer connections' configuration from the relay control, the TURN URL and credentials.
	LibRtc::PeerConnectionInterface::RTCConfiguration BuildRtcConfiguration() const;
	const TStrongPtr<LibRtc::Thread>& GetNetworkThread() const { return NetworkThread; }
	const TStrongPtr<LibRtc::Thread>& GetWorkerThread() const { return WorkerThread; }
	const TStrongPtr<LibRtc::Thread>& GetSignalingThread() const { return SignalingThread; }
	const TStrongPtr<LibRtc::PeerConnectionFactoryInterface>& GetPeerConnectionFactory() const { return PeerConnectionFactory; }
	LibRtc::BasicNetworkManager* GetNetworkManager() const { return NetworkManager.get(); }
	const TStrongPtr<FP2PWebRtcLogSink>& GetWebRtcLogSink() const { return WebRtcLogSink; }

	TStrongPtr<FP2PLocalPlayerState> GetOrCreateLocalPlayerState(QNV_ProductUserId UserId);
	TStrongPtr<FP2PLocalPlayerState> FindLocalPlayerState(QNV_ProductUserId UserId) const;
	TStrongPtr<FRtcPeer> FindPeer(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId);
	TStrongPtr<FRtcPeer> AddPeer(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId);
	// The peer AddPeer would return without adding one, as the users' maps hold it (no reference
	// taken): null when it would add one or refuse. Valid until the maps next change. The peer found
	// last is kept for the next call with the same users while neither map changed.
	FRtcPeer* FindKnownPeer(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId);
	// Takes the peer out of the user's Peers. It is released at the end of the next tick, not
	// here: this may run inside an application callback, and a peer connection's release waits
	// for the signalling thread, which may itself wait for what the callback holds.
	bool RemovePeerLater(FP2PLocalPlayerState& State, QNV_ProductUserId RemoteUserId);
	int32 NumPeersLeaving() const { return PeersLeaving.Num(); }

	// Connections.
	QNV_EResult AcceptConnection(const QNV_P2P_AcceptConnectionOptions& Options);
	QNV_EResult CloseConnection(const QNV_P2P_CloseConnectionOptions& Options);
	QNV_EResult CloseConnections(const QNV_P2P_CloseConnectionsOptions& Options);
	uint64 AddNotifyPeerConnectionRequest(const QNV_P2P_AddNotifyPeerConnectionRequestOptions& Options, void* ClientData,
		QNV_P2P_OnIncomingConnectionRequestCallback Callback);
	void RemoveNotifyPeerConnectionRequest(uint64 NotificationId);
	uint64 AddNotifyPeerConnectionEstablished(const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions& Options, void* ClientData,
		QNV_P2P_OnPeerConnectionEstablishedCallback Callback);
	void RemoveNotifyPeerConnectionEstablished(uint64 NotificationId);
	uint64 AddNotifyPeerConnectionInterrupted(const QNV_P2P_AddNotifyPeerConnectionInterruptedOptions& Options, void* ClientData,
		QNV_P2P_OnPeerConnectionInterruptedCallback Callback);
	void RemoveNotifyPeerConnectionInterrupted(uint64 NotificationId);
	uint64 AddNotifyPeerConnectionClosed(const QNV_P2P_AddNotifyPeerConnectionClosedOptions& Options, void* ClientData,
		QNV_P2P_OnRemoteConnectionClosedCallback Callback);
	void RemoveNotifyPeerConnectionClosed(uint64 NotificationId);
	// Calls the kind's listeners of the socket, then those of every socket.
	void NotifyConnection(EP2PNotification Kind, QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId, const FP2PSocketId& SocketId,
		int32 ValueA, int32 ValueB);
	void NotifyConnectionClosed(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId, const FP2PSocketId& SocketId, int32 Reason);

	// The analytics of a connection's life, and the traffic heartbeat of the 60-second ticker.
	void RecordConnectionStarted(const FRtcPeerConnectionInfo& Connection);
	void RecordConnectionEnd(FRtcPeerConnectionInfo& Connection, int32 Reason);
	bool RecordHeartbeatEvent();
	void RecordConnectionSignalingComplete(const FGlobalId& SessionGuid, bool bWasSuccessful, double SignalingTimeSeconds);
	void RecordConnectionConnectingComplete(const FGlobalId& SessionGuid, bool bWasSuccessful, int32 LocalIceCandidateCount,
		int32 RemoteIceCandidateCount, double SignalingTimeSeconds, TMaybe<double> ConnectionTimeSeconds);
	// Builds the RTC configuration again and hands it to the peer connection of every peer.
	void ApplyRtcConfiguration();
	const TStrongPtr<FP2PHeartbeatData>& GetStatistics() const { return Statistics; }

	// What the NAT prober reports: the stage it ended in, its status there, and the NAT class of
	// its statistics (unset when they are not available).
	enum class ENatProbeStage : int32
	{
		PreparationRefused,
		PreparationFailed,
		ProbeFailed,
		ProbeSucceeded,
	};
	// The prober's NAT classes.
	enum class EStunNatClass : int32
	{
		Invalid = 0,
		None = 1,
		Unknown = 2,
		Symmetric = 3,
		NonSymmetric = 4,
	};
	// The result and NAT type of a probe's outcome, with the outcome's log line.
	static void MapNatProbeOutcome(ENatProbeStage Stage, int32 Status, TMaybe<int32> NatClass, QNV_EResult& OutResult, TMaybe<int32>& OutType);
	// The probe's completion on the ticking thread: the "NatResult" event when the type changed,
	// the new type, and every waiting caller in order.
	void CompleteNatQuery(QNV_EResult Result, TMaybe<int32> Type);
	// What the probe came to, on the ticking thread: releases the probe, then completes the query.
	void OnNatProbeOutcome(const std::weak_ptr<FP2PNatProbeRun>& Run, QNV_EResult Result, TMaybe<int32> Type);
	// A caller waiting for the running probe's result.
	void AddPendingNatQuery(void* ClientData, QNV_P2P_OnQueryNATTypeCompleteCallback Callback);
	// The STUN servers of the probe from the selected ones: "stun:" dropped (any case), the host
	// before the last ":" and the port after it (3478 without one).
	static std::vector<LibRtc::StunServerAddress> NatProbeServers(const TArray<FString>& StunServers);
	bool IsNatQueryInFlight() const { return bNatQueryInFlight; }

	double Now() const { return Clock(); }
	void SetClock(FP2PClock InClock) { Clock = InClock ? InClock : &::MonotonicSeconds; }
	FP2PClock GetClock() const { return Clock; }
	// Posts to the RTC signalling thread while the network runs; any thread.
	const TStrongPtr<FRtcSignalingPoster>& GetSignalingPoster() const { return SignalingPoster; }

	// Numbers the signal and sends it, or queues it until it can go; false when it is refused or
	// the queue is full.
	bool SendSignalMessage(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId, EP2PSignalingMessageType Type,
		const FGlobalId& SessionGuid, const FString& Payload);
	// The handler of the local user's "com.zelkgames.p2p.*" messages.
	void HandleSignalMessage(QNV_ProductUserId LocalUserId, const FMessagingMessage& Message);
	// The signalling steps of the tick for one user: resends, the queue and due acknowledgements
	// while its messaging connection is up, then the expiry of idle sessions.
	void TickSignaling(FP2PLocalPlayerState& State, double Time);
	TStrongPtr<FP2PSignalingState> FindSignalingState(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId) const;
	// What signalling from others costs: the records held and the tick's walk over them, and what
	// the bounds on senders that are not peers turned away.
	struct FSignalingCounters
	{
		// Session records walked by the latest tick, over all users.
		uint64 RecordsWalkedLastTick = 0;
		// Messages of a sender without a peer that made no record.
		uint64 StrangerMessagesDropped = 0;
		// Session records dropped for a newer one of the same remote user.
		uint64 SessionsDropped = 0;
		// Remote users without a peer whose signalling state made way for another's.
		uint64 StrangersDropped = 0;
	};
	const FSignalingCounters& GetSignalingCounters() const { return SignalingCounters; }
	// Session records held, over all users and remote users.
	int32 NumSignalingSessionRecords() const;
	// A remote user that is not a peer and was never sent a handshake signal is a stranger: its
	// sessions go after this much idleness, and a user keeps the signalling of at most
	// MaxStrangersPerUser of them.
	static constexpr double StrangerSessionIdleLifetimeSeconds = 10.0;
	static constexpr int32 MaxStrangersPerUser = 32;
	// Credentials for the relay: what relayed connections and force-relay signalling wait for.
	// Valid while set, not expired and neither text empty.
	bool HasValidTurnCredentials() const;
	// Queues the credentials request for the user's authorisation.
	void RequestTurnCredentials(QNV_ProductUserId UserId);
	// The request's completion on the ticking thread: the reply's credentials, or placeholders
	// that are never valid and bring the next request a minute later.
	void OnTurnCredentialsReceived(const QNVAuth::Schema::FTurnCredentialsResponse* Reply, QNV_EResult Result);
	const TMaybe<FP2PCachedTurnCredentials>& GetTurnCredentials() const { return TurnCredentials; }
	bool IsTurnCredentialsRequestInFlight() const { return bTurnCredentialsRequestInFlight; }

	// For tests.
	const TStrongPtr<FP2PPacketQueueInfo>& GetPacketQueueAccounting() const { return PacketQueueAccounting; }
	// The user of every credentials request made, in order.
	const TArray<QNV_ProductUserId>& GetTurnCredentialRequests() const { return TurnCredentialRequests; }
	TMaybe<QNV_ProductUserId> GetTurnCredentialsUser() const { return TurnCredentialsUser; }
	int32 NumLocalPlayerStates() const { return LocalPlayerStates.Num(); }
	int32 GetAsyncPacketBatchSizeTick() const { return AsyncPacketBatchSizeTick; }
	int32 GetDefaultPacketReliability() const { return DefaultPacketReliability; }
	int32 GetMinPort() const { return MinPort; }
	int32 GetMaxPort() const { return MaxPort; }
	const TArray<FString>& GetSelectedStunServers() const { return SelectedStunServers; }
	const FString& GetTurnServerUrl() const { return TurnServerUrl; }
	int32 NumConfigurationLoads() const { return ConfigurationLoads; }

private:
	// The product-user messaging component, kept alive by Holder; null without one.
	FMessagingComponent* Messaging(TStrongPtr<IComponent>& Holder) const;
	QNV_EResult CheckVersion(const TCHAR* ApiName, int32 Version, int32 Highest) const;
	// The outcomes of the packet calls, which a game makes many times a frame: their counters are
	// found once, not by name on every call.
	FApiUsageCounter SendPacketUsage{EApiUsageOwner::P2P, ComponentName, u"QNV_P2P_SendPacket"};
	FApiUsageCounter ReceivePacketUsage{EApiUsageOwner::P2P, ComponentName, u"QNV_P2P_ReceivePacket"};
	FApiUsageCounter NextPacketSizeUsage{EApiUsageOwner::P2P, ComponentName, u"QNV_P2P_GetNextReceivedPacketSize"};
	FLoggedInUserCheck LoggedInCheck;
	// The last socket record a packet passed the validity check with: the same bytes again need
	// no walk of the name (validity depends on nothing else).
	FP2PSocketId LastValidSocket;
	bool bHasLastValidSocket = false;
	// Whether Handle is an issued product-user id. A handle stays issued while the registry lives,
	// and the registry is made once per process: the two last found issued are taken as such
	// without a look in the registry's set while it is live.
	bool IsIssuedProductUser(QNV_ProductUserId Handle);
	QNV_ProductUserId IssuedUsers[2] = {};
	// The platform while it lives, without a reference taken: the packet calls come from the
	// application, which holds the platform through them (it releases it only outside its own
	// callbacks, and the components go before the platform object). Null once its last strong
	// reference is gone. The object is found once per platform, by the weak reference's block.
	const IPlatformInterface* PeekPlatform();
	const FRefControlBlock* PeekedPlatformBlock = nullptr;
	const IPlatformInterface* PeekedPlatform = nullptr;
	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	void ReadIceServers();
	void CorrectPorts();
	void ReadQueueLimit(const TCHAR* Key, bool bIncoming);
	void OnNetworkStatusChanged(QNV_ENetworkStatus Previous, QNV_ENetworkStatus Current);
	template <typename TInfo, typename TCallback, typename TOptions>
	uint64 AddConnectionListener(EP2PNotification Kind, const TCHAR* ApiName, const TOptions& Options, void* ClientData, TCallback Callback);
	void RemoveConnectionListener(EP2PNotification Kind, const TCHAR* ApiName, uint64 NotificationId);
	// The remote user's signalling state, made when missing; a new one for a stranger first drops
	// the least recently active stranger's when the user already keeps MaxStrangersPerUser.
	TStrongPtr<FP2PSignalingState> FindOrAddSignalingState(FP2PLocalPlayerState& State, QNV_ProductUserId RemoteUserId);
	// The session's record of the remote user, made when missing within the per-user bound.
	FP2PSessionSignalingState& FindOrAddSession(
		FP2PLocalPlayerState& State, QNV_ProductUserId RemoteUserId, FP2PSignalingState& Signaling, const FGlobalId& SessionGuid);

	// Starts a thread of the network under its name; null (with the failure's line) when it
	// cannot be made or started.
	TStrongPtr<LibRtc::Thread> StartRtcThread(bool bWithSocketServer, const char* Name, const TCHAR* InvalidText, const TCHAR* StartText);

	TStrongPtr<FP2PWebRtcLogSink> WebRtcLogSink;
	TStrongPtr<LibRtc::Thread> NetworkThread;
	TStrongPtr<LibRtc::Thread> WorkerThread;
	TStrongPtr<LibRtc::Thread> SignalingThread;
	TStrongPtr<FRtcSignalingPoster> SignalingPoster = MakeStrong<FRtcSignalingPoster>();
	TStrongPtr<LibRtc::PeerConnectionFactoryInterface> PeerConnectionFactory;
	std::unique_ptr<LibRtc::BasicNetworkManager> NetworkManager;
	THashMap<QNV_ProductUserId, TStrongPtr<FP2PLocalPlayerState>> LocalPlayerStates;
	// FindKnownPeer's last answer: valid while State stays in LocalPlayerStates (every change of
	// that map forgets it) and its peers keep PeersVersion.
	struct FKnownPeerRoute
	{
		QNV_ProductUserId LocalUserId = nullptr;
		QNV_ProductUserId RemoteUserId = nullptr;
		const FP2PLocalPlayerState* State = nullptr;
		uint64 PeersVersion = 0;
		FRtcPeer* Peer = nullptr;
	};
	FKnownPeerRoute KnownPeerRoute;
	TArray<QNV_ProductUserId> LocalUserOrder;
	// Peers removed since the last tick ended (RemovePeerLater).
	TArray<TStrongPtr<FRtcPeer>> PeersLeaving;
	struct FPendingNatQuery
	{
		void* ClientData = nullptr;
		QNV_P2P_OnQueryNATTypeCompleteCallback Callback = nullptr;
	};
	bool RecordP2PEvent(const TCHAR* EventName, TArray<FEventAttribute>&& Attributes);

	bool bNatQueryInFlight = false;
	// Starts the probe on the network thread; its outcome comes back through the callback queue.
	void StartNatProbe();
	// The running probe, made on the ticking thread and run on the network thread; released on
	// the ticking thread once its outcome arrived or the network stopped.
	std::shared_ptr<FP2PNatProbeRun> NatProbeRun;
	// The network stopped under a running probe: its callers get QNV_NoConnection.
	void AbandonNatProbe();
	TArray<FPendingNatQuery> PendingNatQueries;
	FDelegateId AnalyticsTickerHandle = 0;
	TMaybe<int32> NatType;
	TArray<FString> SelectedStunServers;
	FString TurnServerUrl;
	bool bTurnCredentialsRequestInFlight = false;
	TMaybe<FP2PCachedTurnCredentials> TurnCredentials;
	// When the held credentials are asked for again: 120 s before they expire, but no sooner than
	// 60 s after the reply (a short lifetime would otherwise ask on every tick).
	double TurnCredentialsRenewalTime = 0.0;
	TMaybe<QNV_ProductUserId> TurnCredentialsUser;
	bool bShuttingDown = false;
	bool bP2PNetworkInitialized = false;
	int32 MinPort = 7777;
	int32 MaxPort = 7876;
	bool bPortRangeSetByApplication = false;
	int32 RtcCertificateMaxLifetimeMilliseconds = 10800000;
	TStrongPtr<FP2PHeartbeatData> Statistics;
	double SignalResendWaitTimeSeconds = 5.0;
	int32 SignalResendMaximumAttempts = 8;
	double SignalMessageAcknowledgementBatchTime = 0.08;
	static constexpr double SignalSessionIdleLifetimeSeconds = 900.0;
	FSignalingCounters SignalingCounters;
	int32 RelayControl = 1;
	int32 DefaultPacketReliability = 0;
	bool bPacketQueueSizesSetByApplication = false;
	TStrongPtr<FP2PPacketQueueInfo> PacketQueueAccounting;
	int32 NetworkStatus = QNV_NS_Online;
	FNotificationId NetworkStatusNotificationId = 0;
	int32 AsyncPacketBatchSizeTick = 50;
	int32 ReceivePacketBatchSize = 10;
	int32 NextPacketSizeBatchSize = 10;
	int32 ConfigurationLoads = 0;
	TArray<QNV_ProductUserId> TurnCredentialRequests;
	FP2PClock Clock = &::MonotonicSeconds;
};

// The process-wide values every platform's configuration changes: atomics, since platforms of one
// process may load their configuration on threads of their own at once. The value written last
// wins for every platform of the process; peers and users read them when they are made.
extern std::atomic<int32> GSignalMaxUnacknowledgedMessages;
extern std::atomic<int32> GConnectionAcceptanceTimeoutSeconds;
extern std::atomic<int32> GConnectionEstablishedTimeoutSeconds;
extern std::atomic<int32> GConnectionInterruptedTimeoutSeconds;
extern std::atomic<int32> GConnectionSignalingRestartTimeoutSeconds;
// The ranges LoadConfig keeps them in: 0 unacknowledged messages would hold every signal for
// ever, and a time-out below a second ends every connection at once.
inline constexpr int32 MinSignalMaxUnacknowledgedMessages = 1;
inline constexpr int32 MaxSignalMaxUnacknowledgedMessages = 256;
inline constexpr int32 MinConnectionTimeoutSeconds = 1;
inline constexpr int32 MaxConnectionTimeoutSeconds = 3600;
} // namespace Zelk::Farlink
