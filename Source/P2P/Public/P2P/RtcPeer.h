// One remote peer of a local user (FRtcPeer) and its connections, one per socket id
// (FRtcPeerConnectionInfo), with the one-byte route ids that tie a data-channel frame to a
// connection. The WebRTC peer connection behind a peer is reduced here to its state: the handshake,
// the signals and the data channels fill it in later without renaming.
//
// Ticking thread only, except FreeRouteIds (atomic indexes) and what the packet queue accounting
// guards.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/GlobalId.h"
#include "P2P/P2PPacketQueueInfo.h"
#include "P2P/P2PSocketId.h"
#include "PeerConnectionInterface.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Session ids key the maps every packet looks up: their two halves multiplied by odd constants and
// folded, without laying the id out as bytes and running a general hash over them. The ids are
// random and a peer holds a few dozen at most, so a short mix spreads them well enough.
template <>
struct TKeyTraits<FGlobalId>
{
	static uint32 Hash(const FGlobalId& Key)
	{
		const uint64 Low = (static_cast<uint64>(Key.A) << 32) | Key.B;
		const uint64 High = (static_cast<uint64>(Key.C) << 32) | Key.D;
		uint64 Mixed = Low * 0x9E3779B97F4A7C15ull ^ High * 0xC2B2AE3D27D4EB4Full;
		Mixed ^= Mixed >> 29;
		return static_cast<uint32>(Mixed ^ (Mixed >> 32));
	}
	static bool Equals(const FGlobalId& A, const FGlobalId& B) { return A == B; }
};

namespace Zelk::Farlink
{
class FP2PClient;
class FRtcPeer;
class FRtcPeerConnection;
class IPlatformInterface;
struct FP2PAsyncReceivedPacket;
enum class EP2PSignalingMessageType : int32;

// The states of the WebRTC connection to a remote user; only Connected moves packets.
enum class ERtcPeerConnectionState : uint8
{
	// No WebRTC peer connection.
	Disconnected = 0,
	// Creation or a signalling restart under way.
	Initializing = 1,
	// A peer connection exists, no negotiation in progress.
	Initialized = 2,
	// Offer and answer being exchanged.
	Signaling = 3,
	// Negotiated, waiting for ICE.
	Connecting = 4,
	Connected = 5,
	// ICE disconnected after having been connected.
	ConnectionLost = 6,
	// Destruction under way.
	Disconnecting = 7,
};

// The log names of the peer connection's states and of the mirrors of WebRTC's states; an empty
// text (states) or "Unknown" (mirrors) for a value past the table.
const TCHAR* PeerConnectionStateName(uint8 State);
const TCHAR* SignalingStateName(int32 State);
const TCHAR* IceConnectionStateName(int32 State);
const TCHAR* IceGatheringStateName(int32 State);
// The name of a QNV_EConnectionClosedReason; empty for 6 and past 10.
const TCHAR* ClosedReasonName(int32 Reason);
// Whether A's text sorts after B's, ignoring ASCII case: the side whose user id is greater owns
// the negotiation, and equal texts (in any case) give neither side.
bool TextGreaterCaseless(const FString& A, const FString& B);

// The traffic counters of every peer of one client.
struct FP2PHeartbeatData
{
	// Remote users whose peer went since the last heartbeat.
	TArray<QNV_ProductUserId> RemovedPeerUsers;
	int64 BytesSent = 0;
	int64 BytesReceived = 0;
};

struct FP2POutgoingPacket
{
	int32 Reliability = 0;
	uint8 Channel = 0;
	TArray<uint8> Data;
};

// Hands a frame received on a data channel to the local user's queue.
using FRtcReceiveHandler = TCallable<void(FP2PAsyncReceivedPacket&&)>;

// One data channel of a peer connection: the mirrors of its state (1 open) and of the bytes handed
// to it and not yet on the wire, and the frames it receives, handed on. Without a WebRTC channel
// attached it keeps what it is given, for the packet path's tests. RTC signalling thread only.
class FRtcPeerConnectionDataChannel final : public LibRtc::DataChannelObserver
{
public:
	static constexpr int32 Open = 1;
	static constexpr int32 Closed = 3;
	static constexpr uint64 MaxBufferedAmount = 16777216;
	// A frame is a two-byte header (route, channel) and at most 1200 bytes of packet.
	static constexpr size_t MinFrameSize = 2;
	static constexpr size_t MaxFrameSize = 1202;

	FRtcPeerConnectionDataChannel() = default;
	~FRtcPeerConnectionDataChannel() override { Release(); }
	FRtcPeerConnectionDataChannel(const FRtcPeerConnectionDataChannel&) = delete;
	FRtcPeerConnectionDataChannel& operator=(const FRtcPeerConnectionDataChannel&) = delete;

	// Observes Channel and hands what arrives, stamped by Clock, to Handler. OnWritable runs when
	// the channel opens or its buffer drains: frames held for it can go.
	void Attach(const TStrongPtr<LibRtc::DataChannelInterface>& InChannel, QNV_ProductUserId InRemoteUserId, int32 InReliability,
		FRtcReceiveHandler&& Handler, double (*InClock)(), TCallable<void()>&& InOnWritable);
	// Closes the channel and stops observing it.
	void Release();
	bool HasChannel() const { return Channel.IsValid(); }
	const TStrongPtr<LibRtc::DataChannelInterface>& GetChannel() const { return Channel; }

	// Sends one binary message; false when the channel refuses it.
	bool Send(const uint8* Data, int32 Length);

	void OnStateChange() override;
	void OnMessage(const LibRtc::DataBuffer& Buffer) override;
	void OnBufferedAmountChange(uint64 Previous) override;

	std::atomic<int32> ChannelState{Open};
	uint64 BufferedAmount = 0;
	bool bRefuseSends = false;
	TArray<TArray<uint8>> SentFrames;

private:
	TStrongPtr<LibRtc::DataChannelInterface> Channel;
	QNV_ProductUserId RemoteUserId = nullptr;
	int32 Reliability = 0;
	FRtcReceiveHandler ReceiveHandler;
	double (*Clock)() = nullptr;
	TCallable<void()> OnWritable;
};

// Posts tasks to the RTC signalling thread of a P2P network while it runs; a task posted after
// the network stopped is dropped. Any thread.
class FRtcSignalingPoster
{
public:
	void SetThread(LibRtc::Thread* InThread)
	{
		std::lock_guard Lock(Mutex);
		Thread = InThread;
	}
	// False (the task dropped) when no thread runs.
	bool Post(TCallable<void()>&& Task);
	// Whether the caller runs on the signalling thread.
	bool IsCurrent();

private:
	std::mutex Mutex;
	LibRtc::Thread* Thread = nullptr;
};

// An offer or answer as it travels in a signal: {"type": Type, "data": Data}, Data the SDP text.
struct FRtcSessionDescriptionMessage
{
	FString Type;
	FString Data;

	FString ToJson() const;
	// False unless Text is an object with the two strings.
	static bool Read(const FString& Text, FRtcSessionDescriptionMessage& Out);
	// "offer", "pranswer" or "answer" in any case; unset for another text.
	TMaybe<LibRtc::SdpType> ParseType() const;
};

// A description crossing between the two threads.
using FRtcDescription = std::shared_ptr<const LibRtc::SessionDescriptionInterface>;

// What the signalling thread hands the ticking thread for each local ICE candidate.
struct FIceCandidateRecord
{
	FString Candidate;
	FString SdpMid;
	int32 SdpMLineIndex = 0;
};

// A frame waiting for the RTC signalling thread.
struct FRtcOutgoingAsyncPacket
{
	TArray<uint8> Frame;
	int32 Reliability = 0;
};

// Runs a task on the RTC signalling thread.
using FRtcTaskPoster = TCallable<void(TCallable<void()>&&)>;

// The half of a peer connection that lives on the RTC signalling thread: the WebRTC peer
// connection and its observer, the frames the ticking thread hands over (one producer, one
// consumer) and the three data channels they go out on. Its flags and counters belong to the
// ticking thread; results and events reach the connection through the platform's callback queue.
class FRtcPeerConnectionAsyncProxy final : public LibRtc::PeerConnectionObserver
{
public:
	// What the signalling thread needs to create a peer connection.
	struct FCreateInputs
	{
		TStrongPtr<LibRtc::PeerConnectionFactoryInterface> Factory;
		LibRtc::BasicNetworkManager* NetworkManager = nullptr;
		LibRtc::PeerConnectionInterface::RTCConfiguration Configuration;
		int32 MinPort = 0;
		int32 MaxPort = 0;
		std::unique_ptr<LibRtc::RTCCertificateGeneratorInterface> Generator;
		QNV_ProductUserId RemoteUserId = nullptr;
		FRtcReceiveHandler ReceiveHandler;
		double (*Clock)() = nullptr;
	};

	static constexpr int32 MaxFramesPerRun = 250;

	FRtcPeerConnectionAsyncProxy(const TStrongPtr<FP2PPacketQueueInfo>& Accounting);
	~FRtcPeerConnectionAsyncProxy() override;
	FRtcPeerConnectionAsyncProxy(const FRtcPeerConnectionAsyncProxy&) = delete;
	FRtcPeerConnectionAsyncProxy& operator=(const FRtcPeerConnectionAsyncProxy&) = delete;

	// Ticking thread: appends a frame and posts its processing unless a run is pending already.
	void PushFrame(FRtcOutgoingAsyncPacket&& Packet);
	// The same for a frame of the route and channel header and Length bytes of Data, written into
	// a node the signalling thread gave back (its buffer kept) when one is there.
	void PushFrame(int32 Reliability, uint8 RouteId, uint8 Channel, const uint8* Data, int32 Length);
	// RTC signalling thread: sends what the channels take, at most 250 frames a run.
	void ProcessPendingOutgoingPackets();
	// Posts a run for frames held by a closed channel or a full buffer, once one opens or drains.
	void Kick();
	bool HasOutgoingFrames() const { return ConsumerEnd->Next.load(std::memory_order_seq_cst) != nullptr; }
	// The channel of a reliability: 0 unreliable ("UU"), 1 reliable unordered ("RU"), 2 reliable
	// ordered ("RO"); null for another value.
	FRtcPeerConnectionDataChannel* ChannelOf(int32 Reliability);

	void SetPoster(FRtcTaskPoster&& InPoster) { Poster = std::move(InPoster); }
	void SetSelf(const TStrongPtr<FRtcPeerConnectionAsyncProxy>& InSelf)
	{
		Self = InSelf;
		RunRef = InSelf;
	}
	// Where results and events go: the platform's callback queue, to the connection.
	void SetOwner(const TStrongPtr<IPlatformInterface>& InPlatform, const TWeakRef<FRtcPeerConnection>& InOwner,
		QNV_ProductUserId InLocalUserId, QNV_ProductUserId InRemoteUserId, const TStrongPtr<FRtcSignalingPoster>& InSignalingPoster);

	// Ticking thread. Runs Task on the signalling thread; false (nothing runs, nothing is counted)
	// when no signalling thread runs. A counted task is outstanding until its result has run.
	bool PostToSignalingThread(TCallable<void(FRtcPeerConnectionAsyncProxy&)>&& Task, bool bCounted);
	// Any thread. Runs Task on the ticking thread while the proxy lives.
	void PostToGameThread(TCallable<void(FRtcPeerConnectionAsyncProxy&)>&& Task, bool bCounted);

	// Ticking thread: creates the peer connection and its channels on the signalling thread;
	// Completion runs on the ticking thread with the result.
	void CreatePeerConnection(FCreateInputs&& Inputs, TCallable<void(QNV_EResult)>&& Completion);
	// Ticking thread: closes and releases the peer connection and its channels. False when no
	// signalling thread runs it (nothing is in flight then).
	bool DestroyPeerConnection(TCallable<void(QNV_EResult)>&& Completion);
	// Ticking thread: the negotiation's operations. Each checks for a peer connection and for a
	// destruction or restart in flight, then runs on the signalling thread; Done runs once on the
	// ticking thread, never inside the call.
	void CreateOfferOrAnswer(bool bOffer, TCallable<void(QNV_EResult, FRtcDescription)>&& Done);
	void SetDescription(bool bLocal, FRtcDescription Description, TCallable<void(QNV_EResult)>&& Done);
	void CreateSessionDescription(const FRtcSessionDescriptionMessage& Message, TCallable<void(int32, QNV_EResult, FRtcDescription)>&& Done);
	// Applies a remote candidate once both descriptions are set, queued until then.
	void AddRemoteCandidate(const FIceCandidateRecord& Candidate);
	// Restarts ICE for a renegotiation: the next offer carries new credentials. Done runs once on
	// the ticking thread, never inside the call.
	void RestartSignaling(TCallable<void(QNV_EResult)>&& Done);
	// Hands a new configuration (relays, credentials, transport policy) to the peer connection.
	void SetConfiguration(const LibRtc::PeerConnectionInterface::RTCConfiguration& Configuration);
	// Ticking thread, while connected: posts a run for frames waiting, unless the peer connection
	// is missing, going or restarting (a Warning each tick then).
	void KickOutgoingFrames();

	bool IsOnSignalingThread() const { return SignalingPoster && SignalingPoster->IsCurrent(); }
	// Whether the platform (and with it the client) still exists.
	bool IsPlatformAlive() const { return Platform.Acquire().IsValid(); }
	// Ticking thread, when no signalling thread will run the destruction any more: what the
	// signalling thread would have released, released here.
	void ReleaseRtcSideHere();

	// LibRtc::PeerConnectionObserver, on the signalling thread.
	void OnSignalingChange(LibRtc::PeerConnectionInterface::SignalingState NewState) override;
	void OnRenegotiationNeeded() override;
	void OnStandardizedIceConnectionChange(LibRtc::PeerConnectionInterface::IceConnectionState NewState) override;
	void OnIceGatheringChange(LibRtc::PeerConnectionInterface::IceGatheringState NewState) override;
	void OnIceCandidate(const LibRtc::IceCandidateInterface* Candidate) override;
	void OnIceSelectedCandidatePairChanged(const LibRtc::CandidatePairChangeEvent& Event) override;

	// Signalling thread.
	TStrongPtr<LibRtc::PeerConnectionInterface> PeerConnection;
	TMaybe<int32> LastSignalingState;

	// Ticking thread.
	int32 OutstandingOperations = 0;
	bool bCreateInFlight = false;
	// False while the signalling thread may hold a WebRTC peer connection for this proxy.
	std::atomic<bool> bRtcSideReleased{true};
	FString LocalUserIdText;
	FString RemoteUserIdText;

	std::atomic<bool> bHasPeerConnection{false};
	std::atomic<bool> bDestroyInFlight{false};
	std::atomic<bool> bRestartSignalingInFlight{false};
	std::atomic<bool> bOutgoingProcessingScheduled{false};
	FRtcPeerConnectionDataChannel UnreliableChannel;
	FRtcPeerConnectionDataChannel ReliableUnorderedChannel;
	FRtcPeerConnectionDataChannel ReliableOrderedChannel;

private:
	struct FNode
	{
		std::atomic<FNode*> Next{nullptr};
		FRtcOutgoingAsyncPacket Packet;
	};

	void Post();
	// Producer's end: a spare node (its frame emptied, its buffer kept) or a new one.
	FNode* TakeNode();
	// Consumer's end: a node it is done with becomes a spare, or goes when the spares are full.
	void GiveBackNode(FNode* Node);
	// Links Node at the producer's end and posts a run unless one is pending.
	void LinkNode(FNode* Node);
	// Signalling thread: the channel wrappers and the peer connection go, the frames waiting for
	// them give back what they counted.
	void ReleaseRtcSide();
	// The consumer's end: frames never sent give back what they counted.
	void DrainOutgoingFrames();
	// The refusals shared by the negotiation's operations; true when Operation may go on.
	bool CheckOperation(const TCHAR* Operation, TCallable<void(QNV_EResult)>& Refuse) const;
	// Signalling thread: the remote candidates held back, applied once the signalling state allows.
	void ApplyQueuedCandidates();
	void ApplyCandidate(std::unique_ptr<LibRtc::IceCandidateInterface> Candidate, bool bQueued);
	// Signalling thread: an observer event handed to the connection unless the proxy has no peer
	// connection by the time it runs.
	void ForwardEvent(TCallable<void(FRtcPeerConnection&)>&& Handler);

	TStrongPtr<FP2PPacketQueueInfo> PacketQueueAccounting;
	TWeakRef<IPlatformInterface> Platform;
	TWeakRef<FRtcPeerConnection> Owner;
	TStrongPtr<FRtcSignalingPoster> SignalingPoster;
	std::vector<std::unique_ptr<LibRtc::IceCandidateInterface>> QueuedRemoteCandidates;
	FNode* ProducerEnd = nullptr;
	FNode* ConsumerEnd = nullptr;
	// Nodes the consumer is done with, handed back to the producer (one of each) so that a frame
	// costs no heap block once the queue has been used: a ring of SpareNodes, indexes counting up.
	static constexpr uint32 SpareNodes = 16;
	FNode* Spares[SpareNodes] = {};
	std::atomic<uint32> SpareRead{0};
	std::atomic<uint32> SpareWrite{0};
	FRtcTaskPoster Poster;
	TWeakRef<FRtcPeerConnectionAsyncProxy> Self;
	// The reference a posted run pins the proxy with, moved into the run and back by it, so that
	// posting a run changes no reference count. It belongs to whoever set
	// bOutgoingProcessingScheduled (the one run posted while it stays set); empty while that run
	// holds it, or after a run that never ran, when a post takes a copy of Self.
	TWeakRef<FRtcPeerConnectionAsyncProxy> RunRef;
};

// The WebRTC connection of a local user to a remote user, shared by every session the two have
// open: its state machine and negotiation bookkeeping, on the ticking thread. What touches WebRTC
// runs on the RTC signalling thread in the proxy.
class FRtcPeerConnection
{
public:
	static constexpr int32 InitialSignalingState = 5;

	FRtcPeerConnection(QNV_ProductUserId InLocalUserId, QNV_ProductUserId InRemoteUserId, FP2PClient* InClient,
		const TStrongPtr<FP2PPacketQueueInfo>& Accounting);
	// Without users or client: the packet path alone (benchmarks and queue tests).
	explicit FRtcPeerConnection(const TStrongPtr<FP2PPacketQueueInfo>& Accounting);
	// Releases the WebRTC side first: through the signalling thread while one runs, else here.
	~FRtcPeerConnection();
	FRtcPeerConnection(const FRtcPeerConnection&) = delete;
	FRtcPeerConnection& operator=(const FRtcPeerConnection&) = delete;

	void SetSelf(const TStrongPtr<FRtcPeerConnection>& InSelf);
	void SetPeer(const TStrongPtr<FRtcPeer>& InPeer) { Peer = InPeer; }

	// Creates the WebRTC peer connection with its three data channels.
	void CreatePeerConnection();
	// Starts the negotiation, or queues the start until the peer connection is ready; false only
	// without a session.
	bool StartConnection();
	// The peer's offer, applied now that this side is ready for it.
	void ApplyRemoteOffer(const FRtcSessionDescriptionMessage& Message);
	// A description of the peer (our offer's answer), set once it is read.
	void ApplyRemoteDescription(const FRtcSessionDescriptionMessage& Message);
	bool IsRenegotiating() const { return bLocalRenegotiationRequested || bPeerRenegotiationRequested; }
	// WebRTC asked for a renegotiation (the local addresses changed): a restart of both sides, once
	// the negotiation is under way and the peer knows restarts.
	void RequestLocalRenegotiation();
	// The restart request of the handshake, also the answer to the peer's.
	void RequestRestart();
	// A new RTC configuration (relays, credentials) for the running peer connection.
	void SetPeerConnectionConfiguration(const LibRtc::PeerConnectionInterface::RTCConfiguration& Configuration);
	// Binds the connection to a session; the first session of a connection without a peer
	// connection creates one.
	void AssignSessionGuid(const FGlobalId& NewSessionGuid);
	// Closes the peer connection with Reason; with bNotifyPeer the peer ends every session it has
	// with the remote user.
	void ClosePeerConnection(int32 Reason, bool bNotifyPeer);
	void DestroyPeerConnection(int32 Reason, bool bWithoutCompletion);

	// Ends a negotiation, a lost connection or a restart that took longer than its timeout.
	void Tick(double Now);

	// The observer events, on the ticking thread.
	void HandleIceConnectionChange(int32 NewState);
	void HandleIceGatheringChange(int32 NewState);
	void HandleIceCandidate(const FIceCandidateRecord& Candidate);
	void HandleSelectedCandidatePair(const FString& RemoteCandidateType);

	// Moves to NewState unless it is the state already or ExpectedState is given and is not the
	// current one.
	void ChangeState(ERtcPeerConnectionState NewState, TMaybe<ERtcPeerConnectionState> ExpectedState = TMaybe<ERtcPeerConnectionState>());
	bool IsClosedOrClosing() const;
	// "LocalUserId=[..] RemoteUserId=[..] SessionGuid=[..] State=[..] SignalingState=[..]
	// ConnectionState=[..]", the connection in every line about it.
	FString Describe() const;
	// Sends a signal for the session this connection serves; false without a session, without a
	// client or when the signalling refuses it.
	bool SendSignal(EP2PSignalingMessageType Type, const FString& Payload) const;

	QNV_ProductUserId LocalUserId = nullptr;
	QNV_ProductUserId RemoteUserId = nullptr;
	FP2PClient* Client = nullptr;
	// The owner creates the offers, the other side answers.
	bool bIsConnectionOwner = false;
	// The session signals are sent for; all zero until one is assigned.
	FGlobalId SessionGuid;
	// Seconds, taken from the configuration when the connection is made; 0 disables one.
	int32 ConnectionEstablishedTimeoutSeconds = 45;
	int32 ConnectionInterruptedTimeoutSeconds = 30;
	int32 ConnectionSignalingRestartTimeoutSeconds = 30;
	ERtcPeerConnectionState State = ERtcPeerConnectionState::Disconnected;
	TStrongPtr<FRtcPeerConnectionAsyncProxy> Proxy;
	// The P2P API version agreed with the remote user (3 or 4).
	TMaybe<int32> PeerVersion;
	// QNV_ENetworkConnectionType of the selected candidate pair.
	int32 NetworkType = 0;
	// Mirrors of WebRTC's signalling state (5 also before any negotiation) and ICE connection state.
	int32 SignalingState = InitialSignalingState;
	int32 ConnectionState = 0;
	// The last of Connected and ConnectionLost reported to the listeners.
	TMaybe<ERtcPeerConnectionState> LastNotifiedState;
	TMaybe<double> ConnectionLostTime;
	// A start waiting for the peer connection, with the peer's offer when one came first.
	TMaybe<TMaybe<FRtcSessionDescriptionMessage>> QueuedStart;
	bool bLocalRenegotiationRequested = false;
	bool bPeerRenegotiationRequested = false;
	TMaybe<double> SignalingStartTime;
	TMaybe<double> RenegotiationStartTime;
	TMaybe<double> IceCheckingStartTime;
	int32 LocalIceCandidateCount = 0;
	int32 RemoteIceCandidateCount = 0;
	// "ConnectionSignalingComplete" once per signalling exchange, "ConnectionConnectingComplete"
	// once until the connection is destroyed.
	bool bSignalingAnalyticsRecorded = false;
	bool bConnectingAnalyticsRecorded = false;

private:
	void OnCreated(QNV_EResult Result);
	void OnSignalingRestarted(QNV_EResult Result);
	// Both sides asked for the restart and ours is done: the negotiation can start again.
	bool IsRestartComplete() const;
	void ClearRenegotiation();
	void RecordSignalingAnalytics();
	void RecordConnectingAnalytics();
	void QueueStart(const TCHAR* AlreadyQueuedLine, const TCHAR* QueuedLine);
	void OnOfferOrAnswerCreated(bool bOffer, QNV_EResult Result, FRtcDescription Description);
	void OnSessionDescriptionCreated(FRtcDescription Description);
	void OnSessionDescriptionFailed(int32 Type, QNV_EResult Result);
	void SetLocalDescription(FRtcDescription Description, EP2PSignalingMessageType SignalType, const FString& Text);
	void OnLocalDescriptionSet(QNV_EResult Result, LibRtc::SdpType Type, EP2PSignalingMessageType SignalType, const FString& Text);
	void OnRemoteDescriptionSet(QNV_EResult Result, LibRtc::SdpType Type);
	void SignalingComplete();
	void OnDestroyed(QNV_EResult Result);
	// Tells the peer's sessions accepted on both sides that the connection is up (again) or down.
	void NotifyEstablished(int32 EstablishedType);
	void NotifyInterrupted();
	double Now() const;

	TWeakRef<FRtcPeerConnection> Self;
	TWeakRef<FRtcPeer> Peer;
};

class FRtcPeerConnectionInfo
{
public:
	static constexpr uint8 AcceptedLocally = 1;
	static constexpr uint8 AcceptedRemotely = 2;

	FRtcPeerConnectionInfo(const TStrongPtr<FRtcPeer>& InPeer, const FP2PSocketId& InSocketId, const FGlobalId& InSessionGuid);
	~FRtcPeerConnectionInfo();
	FRtcPeerConnectionInfo(const FRtcPeerConnectionInfo&) = delete;
	FRtcPeerConnectionInfo& operator=(const FRtcPeerConnectionInfo&) = delete;

	bool IsOpenLocally() const { return (Flags & AcceptedLocally) != 0 && LocalRouteId.HasValue(); }
	bool IsAccepted() const { return IsOpenLocally() && (Flags & AcceptedRemotely) != 0 && RemoteRouteId.HasValue(); }

	TWeakRef<FRtcPeer> Peer;
	QNV_ProductUserId LocalUserId = nullptr;
	QNV_ProductUserId RemoteUserId = nullptr;
	FP2PSocketId SocketId;
	FGlobalId SessionGuid;
	TStrongPtr<FP2PPacketQueueInfo> PacketQueueAccounting;
	// Packets sent before the connection could carry them, oldest first.
	std::deque<FP2POutgoingPacket> PendingOutgoingPackets;
	uint8 Flags = 0;
	TMaybe<uint8> LocalRouteId;
	TMaybe<uint8> RemoteRouteId;
	TMaybe<double> AcceptanceStartTime;
	int32 AcceptanceTimeoutSeconds = 45;
	// The P2P API version agreed with the remote user for this connection.
	TMaybe<int32> NegotiatedApiVersion;
	// A remote request that no listener took: it ends after the acceptance timeout without a
	// closed notification (the application never heard of it).
	bool bExpiresSilently = false;
	bool bConnectionEndRecorded = false;
	double CreationTime = 0.0;
	int64 BytesSent = 0;
	int64 BytesReceived = 0;
};

class FRtcPeer
{
public:
	static constexpr uint8 MaxRouteIds = 32;

	FRtcPeer(QNV_ProductUserId InLocalUserId, QNV_ProductUserId InRemoteUserId, const TStrongPtr<FP2PPacketQueueInfo>& Accounting,
		const TStrongPtr<FP2PHeartbeatData>& InStatistics, FP2PClient* InClient = nullptr, int32 InAcceptanceTimeoutSeconds = 45);
	~FRtcPeer();
	FRtcPeer(const FRtcPeer&) = delete;
	FRtcPeer& operator=(const FRtcPeer&) = delete;

	void SetSelf(const TStrongPtr<FRtcPeer>& InSelf)
	{
		Self = InSelf;
		PeerConnection->SetPeer(InSelf);
	}

	// The connection on the socket; null when there is none.
	TStrongPtr<FRtcPeerConnectionInfo> FindConnectionBySocket(const FP2PSocketId& SocketId) const;
	// The same as the map's entry, valid until the connections next change: no reference taken.
	const TStrongPtr<FRtcPeerConnectionInfo>* FindConnectionEntry(const FP2PSocketId& SocketId) const;
	TMaybe<FGlobalId> FindSessionGuidBySocket(const FP2PSocketId& SocketId) const;
	bool IsSocketOpenLocally(const FP2PSocketId& SocketId) const;
	// The local half of the handshake: creates the socket's connection when it has none, takes a
	// route id and sends our request (or our acceptance of the remote's). Null when no route id is
	// free or the signal cannot be sent; the connection is closed then.
	TStrongPtr<FRtcPeerConnectionInfo> AcceptConnectionLocally(const FP2PSocketId& SocketId);
	TStrongPtr<FRtcPeerConnectionInfo> CreateConnection(const FP2PSocketId& SocketId, const FGlobalId& SessionGuid);
	// Starts the peer connection for the first accepted connection; the transport fills it in.
	void StartAcceptedConnection(const TStrongPtr<FRtcPeerConnectionInfo>& Connection);
	// Removes the connection (with a leave message when asked and it was open locally) and tells the
	// closed listeners when it was open locally.
	void CloseConnection(const FGlobalId& SessionGuid, bool bSendLeave, int32 Reason);
	void CloseAllConnections(int32 Reason);
	// A validated signal of the remote user (types 0 to 6), its payload as condensed JSON text.
	void HandleIncomingSignal(const FGlobalId& SessionGuid, EP2PSignalingMessageType Type, const FString& PayloadText);
	// The acceptance timeout and the drain of waiting packets; the sockets of connections that
	// timed out are appended to OutTimedOut.
	void Tick(double Now, TArray<FP2PSocketId>& OutTimedOut);

	// Adds a connection with its route ids (the handshake's result), for the packet path.
	TStrongPtr<FRtcPeerConnectionInfo> AddConnection(const FP2PSocketId& SocketId, const FGlobalId& SessionGuid, uint8 Flags,
		TMaybe<uint8> LocalRouteId, TMaybe<uint8> RemoteRouteId);
	void RemoveConnection(const FGlobalId& SessionGuid);
	// The remote user's route id for the connection: the connection is accepted remotely.
	void SetRemoteRoute(FRtcPeerConnectionInfo& Connection, uint8 RouteId);
	// Agrees an API version with the remote range (3 to 3 when the remote gave none); false when
	// the ranges do not meet.
	static bool NegotiateApiVersion(FRtcPeerConnectionInfo& Connection, const TMaybe<int32>& RemoteMinimum, const TMaybe<int32>& RemoteMaximum);

	// The next route id: released ones first, in release order, then fresh ones up to 31; unset
	// when all 32 are held.
	TMaybe<uint8> TakeRouteId();
	void ReleaseRouteId(uint8 RouteId);

	QNV_EResult SendPacket(const FP2PSocketId& SocketId, uint8 Channel, const void* Data, int32 Length, bool bQueueUntilConnected,
		int32 Reliability, bool bAutoAccept);
	QNV_EResult SendData(const TStrongPtr<FRtcPeerConnectionInfo>& Connection, int32 Reliability, uint8 Channel, const void* Data,
		int32 Length, bool bForce);
	// Moves the pending packets of every accepted connection on while the peer connection is up.
	void DrainPendingOutgoingPackets();

	bool IsConnected() const { return PeerConnection && PeerConnection->State == ERtcPeerConnectionState::Connected; }

	QNV_ProductUserId LocalUserId = nullptr;
	QNV_ProductUserId RemoteUserId = nullptr;
	TStrongPtr<FRtcPeerConnection> PeerConnection;
	// Every change to Connections or SocketSessions calls ForgetSendRoute: the packet path keeps
	// an entry of Connections found through them.
	THashMap<FGlobalId, TStrongPtr<FRtcPeerConnectionInfo>> Connections;
	THashMap<int32, FGlobalId> RemoteRoutes;
	THashMap<FP2PSocketId, FGlobalId> SocketSessions;
	TStrongPtr<FP2PPacketQueueInfo> PacketQueueAccounting;
	TStrongPtr<FP2PHeartbeatData> Statistics;
	FP2PClient* Client = nullptr;
	int32 AcceptanceTimeoutSeconds = 45;

private:
	void HandleRequestConnection(const FGlobalId& SessionGuid, const FString& PayloadText);
	void HandleAcceptConnection(const FGlobalId& SessionGuid, const FString& PayloadText);
	// Checks 1 to 4 of the negotiation's signals: the payload, the session and its acceptance.
	void CheckNegotiationSignal(const FGlobalId& SessionGuid, EP2PSignalingMessageType Type, const FString& PayloadText);
	// The accepted session's negotiation signals, handed to the peer connection.
	void HandleIncomingOffer(const FString& DescriptionText);
	void HandleIncomingAnswer(const FString& DescriptionText);
	void HandleIncomingCandidate(const FString& CandidateText);
	void HandleIncomingRenegotiation();
	bool SendHandshake(const FRtcPeerConnectionInfo& Connection, bool bAccept);

	// FindConnectionEntry through the socket the last packet was sent on: a game sends on one
	// socket packet after packet, so the next one finds its connection without the two look-ups.
	const TStrongPtr<FRtcPeerConnectionInfo>* FindSendRoute(const FP2PSocketId& SocketId);
	void ForgetSendRoute() { SendRouteEntry = nullptr; }

	TWeakRef<FRtcPeer> Self;
	// The last packet's socket and its connection's entry in Connections; null when forgotten.
	FP2PSocketId SendRouteSocket;
	const TStrongPtr<FRtcPeerConnectionInfo>* SendRouteEntry = nullptr;
	// The session the peer connection served until that connection closed and another accepted one
	// took the peer connection over; zero otherwise. Negotiation signals the remote user sent under
	// it before it learned of the close still concern the peer connection.
	FGlobalId RetiredSessionGuid;
	uint8 NextRouteId = 0;
	TArray<uint8> UsedRouteIds;
	uint8 FreeRouteIds[MaxRouteIds] = {};
	std::atomic<uint32> FreeReadIndex{0};
	std::atomic<uint32> FreeWriteIndex{0};
};
} // namespace Zelk::Farlink
