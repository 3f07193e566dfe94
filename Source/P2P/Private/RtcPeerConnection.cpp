// The peer connection's WebRTC side: its creation with the three data channels, the observer's
// events handed to the ticking thread, and its destruction. What the ICE events lead to there is
// RtcPeerConnectionIce.cpp's.
#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "P2P/P2PClient.h"
#include "P2P/P2PLocalPlayerState.h"
#include "P2P/RtcPeer.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"

#include <chrono>
#include <thread>

namespace Zelk::Farlink
{
namespace
{
FString ResultText(QNV_EResult Result)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(QNV_EResult_ToString(Result)));
}

FString TextOf(const std::string& Text)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.c_str()));
}

// The three channels every peer connection carries, negotiated with fixed ids on both sides.
struct FChannelSetup
{
	const char* Label;
	// Selects the proxy's channel through ChannelOf and is stamped on each packet received there.
	int32 Reliability;
	bool bOrdered;
	bool bSentOnce;
	int32 Id;
	const TCHAR* FailureLine;
};

constexpr FChannelSetup ChannelSetups[] = {
	{"RO", 2, true, false, 1, u"Failed to create RO DataChannel. LocalUserId=[%s] RemoteUserId=[%s]"},
	{"RU", 1, false, false, 2, u"Failed to create RU DataChannel. LocalUserId=[%s] RemoteUserId=[%s]"},
	{"UU", 0, false, true, 3, u"Failed to create UU DataChannel. LocalUserId=[%s] RemoteUserId=[%s]"},
};
} // namespace

// Copies the pointer under the lock and posts outside it, so a post does not hold up whoever sets
// or clears Thread. False means that there is no thread or that it refused, and the task will not
// run.
bool FRtcSignalingPoster::Post(TCallable<void()>&& Task)
{
	LibRtc::Thread* Target = nullptr;
	{
		std::lock_guard Lock(Mutex);
		Target = Thread;
	}
	// The client stops the thread only after clearing it here, and releases it later still.
	return Target && Target->PostTask(std::move(Task));
}

bool FRtcSignalingPoster::IsCurrent()
{
	std::lock_guard Lock(Mutex);
	return Thread && Thread->IsCurrent();
}

// InChannel must not be null. A channel still attached is released first. The observer is
// registered last, as callbacks may begin at once and read the handler, clock and state set before
// it.
void FRtcPeerConnectionDataChannel::Attach(const TStrongPtr<LibRtc::DataChannelInterface>& InChannel, QNV_ProductUserId InRemoteUserId,
	int32 InReliability, FRtcReceiveHandler&& Handler, double (*InClock)(), TCallable<void()>&& InOnWritable)
{
	Release();
	OnWritable = std::move(InOnWritable);
	Channel = InChannel;
	RemoteUserId = InRemoteUserId;
	Reliability = InReliability;
	ReceiveHandler = std::move(Handler);
	Clock = InClock;
	ChannelState.store(static_cast<int32>(Channel->state()), std::memory_order_release);
	BufferedAmount = Channel->buffered_amount();
	Channel->RegisterObserver(this);
}

// Does nothing without a channel, so it can be called repeatedly. The observer is unregistered
// before the share is dropped, since the channel holds a plain pointer to this object. Clearing
// the two callbacks frees what they captured.
void FRtcPeerConnectionDataChannel::Release()
{
	if (!Channel)
	{
		return;
	}
	Channel->Close();
	Channel->UnregisterObserver();
	Channel = TStrongPtr<LibRtc::DataChannelInterface>();
	ChannelState.store(Closed, std::memory_order_release);
	ReceiveHandler = FRtcReceiveHandler();
	OnWritable = TCallable<void()>();
}

void FRtcPeerConnectionDataChannel::OnStateChange()
{
	if (!Channel)
	{
		return;
	}
	const int32 State = static_cast<int32>(Channel->state());
	ChannelState.store(State, std::memory_order_release);
	// Frames that waited for the channel to open go now.
	if (State == Open && OnWritable.IsSet())
	{
		OnWritable.Invoke();
	}
}

void FRtcPeerConnectionDataChannel::OnBufferedAmountChange(uint64 Previous)
{
	if (!Channel)
	{
		return;
	}
	BufferedAmount = Channel->buffered_amount();
	// Frames held by a full buffer go once it drains.
	if (BufferedAmount < Previous && OnWritable.IsSet())
	{
		OnWritable.Invoke();
	}
}

// A frame is a route id byte, a channel byte and the payload from MinFrameSize on, so one of
// exactly MinFrameSize gives an empty packet. Frames outside the two limits are dropped without a
// log line. The reliability is that of the channel the frame came in on and is not part of the
// frame.
void FRtcPeerConnectionDataChannel::OnMessage(const LibRtc::DataBuffer& Buffer)
{
	if (Buffer.size() < MinFrameSize || Buffer.size() > MaxFrameSize || !ReceiveHandler.IsSet())
	{
		return;
	}
	FP2PAsyncReceivedPacket Packet;
	Packet.RemoteUserId = RemoteUserId;
	Packet.RouteId = Buffer.data[0];
	Packet.Channel = Buffer.data[1];
	Packet.Reliability = Reliability;
	Packet.Data.Append(Buffer.data.data() + MinFrameSize, static_cast<int32>(Buffer.size() - MinFrameSize));
	Packet.ReceiveTime = Clock ? Clock() : 0.0;
	ReceiveHandler.Invoke(std::move(Packet));
}

void FRtcPeerConnectionAsyncProxy::SetOwner(const TStrongPtr<IPlatformInterface>& InPlatform, const TWeakRef<FRtcPeerConnection>& InOwner,
	QNV_ProductUserId InLocalUserId, QNV_ProductUserId InRemoteUserId, const TStrongPtr<FRtcSignalingPoster>& InSignalingPoster)
{
	Platform = InPlatform;
	Owner = InOwner;
	LocalUserIdText = AbbreviateProductUserId(InLocalUserId);
	RemoteUserIdText = AbbreviateProductUserId(InRemoteUserId);
	SignalingPoster = InSignalingPoster;
	if (SignalingPoster && !Poster.IsSet())
	{
		Poster = [Target = SignalingPoster](TCallable<void()>&& Task) { Target->Post(std::move(Task)); };
	}
}

// Runs Task on the signalling thread if the proxy still exists by then; false means that it will
// not run. A counted post has to be matched by a counted PostToGameThread, which takes it off
// again, as AssignSessionGuid begins no creation until the count is back to 0.
bool FRtcPeerConnectionAsyncProxy::PostToSignalingThread(TCallable<void(FRtcPeerConnectionAsyncProxy&)>&& Task, bool bCounted)
{
	if (!SignalingPoster)
	{
		return false;
	}
	const TWeakRef<FRtcPeerConnectionAsyncProxy> Weak = Self;
	if (!SignalingPoster->Post([Weak, Run = std::move(Task)]() mutable {
			if (const TStrongPtr<FRtcPeerConnectionAsyncProxy> Pinned = Weak.Acquire())
			{
				Run.Invoke(*Pinned);
			}
		}))
	{
		return false;
	}
	if (bCounted)
	{
		++OutstandingOperations;
	}
	return true;
}

// Drops the task when the platform is gone, or when the proxy is gone by the time the queue
// reaches it.
void FRtcPeerConnectionAsyncProxy::PostToGameThread(TCallable<void(FRtcPeerConnectionAsyncProxy&)>&& Task, bool bCounted)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FRtcPeerConnectionAsyncProxy> Weak = Self;
	PostToCallbackQueue(*Pinned, [Weak, bCounted, Run = std::move(Task)]() mutable {
		if (const TStrongPtr<FRtcPeerConnectionAsyncProxy> Proxy = Weak.Acquire())
		{
			if (bCounted)
			{
				// Taken off before the task runs, so a completion that assigns a session id no
				// longer counts its own operation as outstanding.
				--Proxy->OutstandingOperations;
			}
			Run.Invoke(*Proxy);
		}
	});
}

// The flags change here, before the post, so that a close or a destructor that comes before the
// task has run knows that there is something to release. The work runs on the signalling thread,
// and Completion gets the result on the ticking thread.
void FRtcPeerConnectionAsyncProxy::CreatePeerConnection(FCreateInputs&& Inputs, TCallable<void(QNV_EResult)>&& Completion)
{
	bRtcSideReleased.store(false, std::memory_order_release);
	bCreateInFlight = true;
	PostToSignalingThread(
		[Given = std::move(Inputs), Done = std::move(Completion)](FRtcPeerConnectionAsyncProxy& Proxy) mutable {
			std::unique_ptr<LibRtc::BasicPortAllocator> Allocator = std::make_unique<LibRtc::BasicPortAllocator>(Given.NetworkManager);
			// A refused port range is only logged; the creation goes on with the allocator as it
			// is.
			if (!Allocator->SetPortRange(Given.MinPort, Given.MaxPort))
			{
				QNV_LOG(LogQNVP2P, Warning, u"Failed to set P2P Range to %d-%d", Given.MinPort, Given.MaxPort);
			}
			QNV_EResult Result = QNV_Success;
			TStrongPtr<LibRtc::PeerConnectionInterface> Connection =
				Given.Factory->CreatePeerConnection(Given.Configuration, std::move(Allocator), std::move(Given.Generator), &Proxy);
			if (!Connection)
			{
				QNV_LOG(LogQNVP2P, Warning, u"Failed to create PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]", *Proxy.LocalUserIdText,
					*Proxy.RemoteUserIdText);
				Result = QNV_UnexpectedError;
			}
			else
			{
				// The receive handler serves all three channels.
				TStrongPtr<FRtcReceiveHandler> Shared = MakeStrong<FRtcReceiveHandler>(std::move(Given.ReceiveHandler));
				for (const FChannelSetup& Setup : ChannelSetups)
				{
					LibRtc::DataChannelInit Init;
					Init.ordered = Setup.bOrdered;
					// Both sides create the channel themselves under the same id. Without this
					// flag WebRTC would announce it to the remote side instead.
					Init.negotiated = true;
					Init.id = Setup.Id;
					if (Setup.bSentOnce)
					{
						// A lost message on this channel is not sent again.
						Init.maxRetransmits = 0;
					}
					const TStrongPtr<LibRtc::DataChannelInterface> Channel = Connection->CreateDataChannel(Setup.Label, &Init);
					if (!Channel)
					{
						const FString Label = TextOf(Setup.Label);
						QNV_LOG(LogQNVP2P, Warning, u"Failed to create '%s' DataChannel. LocalUserId=[%s] RemoteUserId=[%s]", *Label,
							*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText);
						QNV_LOG(LogQNVP2P, Warning, Setup.FailureLine, *Proxy.LocalUserIdText, *Proxy.RemoteUserIdText);
						// The connection is not in Proxy.PeerConnection yet, so ReleaseRtcSide
						// would not find it and it is closed here. If RU fails, RO is already
						// attached; releasing all three covers that, as Release ignores an empty
						// one.
						Connection->Close();
						Proxy.UnreliableChannel.Release();
						Proxy.ReliableUnorderedChannel.Release();
						Proxy.ReliableOrderedChannel.Release();
						Result = QNV_UnexpectedError;
						break;
					}
					Proxy.ChannelOf(Setup.Reliability)->Attach(Channel, Given.RemoteUserId, Setup.Reliability,
						[Shared](FP2PAsyncReceivedPacket&& Packet) {
							if (Shared->IsSet())
							{
								Shared->Invoke(std::move(Packet));
							}
						},
						Given.Clock,
						[Weak = Proxy.Self] {
							// Held weakly because the channel belongs to the proxy: a strong
							// capture would make the proxy keep itself alive.
							if (const TStrongPtr<FRtcPeerConnectionAsyncProxy> Pinned = Weak.Acquire())
							{
								Pinned->Kick();
							}
						});
				}
			}
			if (Result == QNV_Success)
			{
				// Kept only once all three channels exist. The connection has the proxy as a plain
				// observer pointer, so it must be closed before the proxy goes.
				Proxy.PeerConnection = Connection;
			}
			else
			{
				Proxy.bRtcSideReleased.store(true, std::memory_order_release);
			}
			Proxy.PostToGameThread(
				[Result, Finish = std::move(Done)](FRtcPeerConnectionAsyncProxy& Back) mutable {
					// Both flags are settled before Finish, as OnCreated may start the connection
					// at once and events are forwarded only while bHasPeerConnection is set.
					Back.bCreateInFlight = false;
					if (Result == QNV_Success)
					{
						Back.bHasPeerConnection.store(true, std::memory_order_relaxed);
					}
					Finish.Invoke(Result);
				},
				true);
		},
		true);
}

// Posts the release to the signalling thread. False means only that the post failed, and then
// Completion does not run. The two refusals return true and give Completion their own result code.
bool FRtcPeerConnectionAsyncProxy::DestroyPeerConnection(TCallable<void(QNV_EResult)>&& Completion)
{
	// Refusals answer through the callback queue, as a success does, so Completion does not run
	// inside the caller's own call.
	const auto Refuse = [this, &Completion](const TCHAR* Line, QNV_EResult Result) {
		QNV_LOG(LogQNVP2P, Warning, Line, *LocalUserIdText, *RemoteUserIdText);
		if (Completion.IsSet())
		{
			PostToGameThread([Result, Done = std::move(Completion)](FRtcPeerConnectionAsyncProxy&) mutable { Done.Invoke(Result); }, false);
		}
	};
	if (!bHasPeerConnection.load(std::memory_order_relaxed) && !bCreateInFlight)
	{
		Refuse(u"Failed to DestroyPeerConnection, we do not have one. LocalUserId=[%s] RemoteUserId=[%s]", QNV_NoChange);
		return true;
	}
	if (bDestroyInFlight.load(std::memory_order_relaxed))
	{
		Refuse(u"Failed to DestroyPeerConnection, we have a request to destroy an PeerConnection in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			QNV_TooManyRequests);
		return true;
	}
	// A creation still queued runs first: the signalling thread keeps the posting order.
	bDestroyInFlight.store(true, std::memory_order_relaxed);
	const bool bPosted = PostToSignalingThread(
		[Done = std::move(Completion)](FRtcPeerConnectionAsyncProxy& Proxy) mutable {
			Proxy.ReleaseRtcSide();
			Proxy.PostToGameThread(
				[Finish = std::move(Done)](FRtcPeerConnectionAsyncProxy& Back) mutable {
					// Both are cleared before Finish, since OnDestroyed may start again and
					// CreatePeerConnection refuses while either is set.
					Back.bHasPeerConnection.store(false, std::memory_order_relaxed);
					Back.bDestroyInFlight.store(false, std::memory_order_relaxed);
					if (Finish.IsSet())
					{
						Finish.Invoke(QNV_Success);
					}
				},
				true);
			// Set last, as ~FRtcPeerConnection may be polling it and goes on as soon as it turns
			// true.
			Proxy.bRtcSideReleased.store(true, std::memory_order_release);
		},
		true);
	if (!bPosted)
	{
		// Nothing will run it: no destruction is in flight.
		bDestroyInFlight.store(false, std::memory_order_relaxed);
	}
	return bPosted;
}

// Runs on the signalling thread, or where no such thread runs any more. What was kept for this
// connection goes with it: with LastSignalingState unset, the early renegotiation request of the
// next one is ignored again, and old candidates and frames do not reach it.
void FRtcPeerConnectionAsyncProxy::ReleaseRtcSide()
{
	if (PeerConnection)
	{
		PeerConnection->Close();
		PeerConnection = TStrongPtr<LibRtc::PeerConnectionInterface>();
	}
	UnreliableChannel.Release();
	ReliableUnorderedChannel.Release();
	ReliableOrderedChannel.Release();
	LastSignalingState.Unset();
	QueuedRemoteCandidates.clear();
	DrainOutgoingFrames();
}

// Releases and settles the flags in one go, for the destructor's cases in which no posted task can
// be waited for.
void FRtcPeerConnectionAsyncProxy::ReleaseRtcSideHere()
{
	ReleaseRtcSide();
	bHasPeerConnection.store(false, std::memory_order_relaxed);
	bCreateInFlight = false;
	bRtcSideReleased.store(true, std::memory_order_release);
}

// Carries an observer event over to the ticking thread. One that arrives there before the creation
// has been answered, or after the destruction has, finds bHasPeerConnection false and is dropped,
// as is one whose owner is gone.
void FRtcPeerConnectionAsyncProxy::ForwardEvent(TCallable<void(FRtcPeerConnection&)>&& Handler)
{
	PostToGameThread(
		[Run = std::move(Handler)](FRtcPeerConnectionAsyncProxy& Proxy) mutable {
			if (!Proxy.bHasPeerConnection.load(std::memory_order_relaxed))
			{
				return;
			}
			if (const TStrongPtr<FRtcPeerConnection> Connection = Proxy.Owner.Acquire())
			{
				Run.Invoke(*Connection);
			}
		},
		false);
}

// Not forwarded; the first value stored here tells OnRenegotiationNeeded that a negotiation has
// begun.
void FRtcPeerConnectionAsyncProxy::OnSignalingChange(LibRtc::PeerConnectionInterface::SignalingState NewState)
{
	LastSignalingState = static_cast<int32>(NewState);
}

void FRtcPeerConnectionAsyncProxy::OnRenegotiationNeeded()
{
	// Before any negotiation began the request is the one for the channels made with the peer
	// connection, which the first negotiation carries anyway. Handed on, it could reach the ticking
	// thread after that negotiation started and restart it.
	if (!LastSignalingState.HasValue())
	{
		return;
	}
	ForwardEvent([](FRtcPeerConnection& Connection) { Connection.RequestLocalRenegotiation(); });
}

void FRtcPeerConnectionAsyncProxy::OnStandardizedIceConnectionChange(LibRtc::PeerConnectionInterface::IceConnectionState NewState)
{
	const int32 State = static_cast<int32>(NewState);
	ForwardEvent([State](FRtcPeerConnection& Connection) { Connection.HandleIceConnectionChange(State); });
}

void FRtcPeerConnectionAsyncProxy::OnIceGatheringChange(LibRtc::PeerConnectionInterface::IceGatheringState NewState)
{
	const int32 State = static_cast<int32>(NewState);
	ForwardEvent([State](FRtcPeerConnection& Connection) { Connection.HandleIceGatheringChange(State); });
}

// Candidate is valid only during this call, so its texts are copied into a record before the event
// is posted. A null candidate and one that cannot be turned into text are both logged and dropped.
void FRtcPeerConnectionAsyncProxy::OnIceCandidate(const LibRtc::IceCandidateInterface* Candidate)
{
	std::string Text;
	if (!Candidate || !Candidate->ToString(&Text))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to serialize Local IceCandidate. LocalUserId=[%s] RemoteUserId=[%s]", *LocalUserIdText,
			*RemoteUserIdText);
		return;
	}
	FIceCandidateRecord Record;
	Record.Candidate = TextOf(Text);
	Record.SdpMid = TextOf(Candidate->sdp_mid());
	Record.SdpMLineIndex = Candidate->sdp_mline_index();
	ForwardEvent([Record = std::move(Record)](FRtcPeerConnection& Connection) { Connection.HandleIceCandidate(Record); });
}

void FRtcPeerConnectionAsyncProxy::OnIceSelectedCandidatePairChanged(const LibRtc::CandidatePairChangeEvent& Event)
{
	FString Type = TextOf(Event.selected_candidate_pair.remote.type);
	ForwardEvent([Type = std::move(Type)](FRtcPeerConnection& Connection) { Connection.HandleSelectedCandidatePair(Type); });
}

// Returns only when the WebRTC side is released: it already was, it is released here because this
// is the signalling thread or none takes the task, or the posted release is waited for. Proxy is
// still held during the wait, so the task can pin it.
FRtcPeerConnection::~FRtcPeerConnection()
{
	// The analytics belong to the ticking thread and go through the client: a connection let go on
	// the signalling thread, or after its platform, records none.
	if (!Proxy->IsOnSignalingThread() && Proxy->IsPlatformAlive())
	{
		RecordSignalingAnalytics();
		RecordConnectingAnalytics();
	}
	if (Proxy->bRtcSideReleased.load(std::memory_order_acquire))
	{
		return;
	}
	// The last share let go on the signalling thread itself (a received frame held the user's
	// state as it went): nothing else runs there now, so it is released here, not waited for.
	if (Proxy->IsOnSignalingThread())
	{
		Proxy->ReleaseRtcSideHere();
		return;
	}
	// A destruction already posted only has to be waited for. Otherwise one is posted now, without
	// a completion, as Self can no longer be pinned in a destructor.
	bool bWillRun = Proxy->bDestroyInFlight.load(std::memory_order_relaxed);
	if (!bWillRun && State != ERtcPeerConnectionState::Disconnected)
	{
		ChangeState(ERtcPeerConnectionState::Disconnecting);
		bWillRun = Proxy->DestroyPeerConnection(TCallable<void(QNV_EResult)>());
	}
	if (!bWillRun)
	{
		// No signalling thread runs (the network stopped, or never ran): whatever it was given is
		// released here, where nothing else can touch it any more.
		Proxy->ReleaseRtcSideHere();
		return;
	}
	// Blocks the calling thread, looking about once a millisecond. On the signalling thread itself
	// this would not end, which is why that case has returned above.
	while (!Proxy->bRtcSideReleased.load(std::memory_order_acquire))
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

double FRtcPeerConnection::Now() const
{
	return Client ? Client->Now() : 0.0;
}

// Checks that nothing is in flight or missing, gathers the inputs and hands them to the proxy. The
// outcome arrives later through OnCreated, from the callback queue for a refusal too, so the
// caller finishes its own work first.
void FRtcPeerConnection::CreatePeerConnection()
{
	ChangeState(ERtcPeerConnectionState::Initializing, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Disconnected));
	const TWeakRef<FRtcPeerConnection> Weak = Self;
	const auto Refuse = [this, &Weak](const TCHAR* Line, QNV_EResult Result) {
		QNV_LOG(LogQNVP2P, Warning, Line, *Proxy->LocalUserIdText, *Proxy->RemoteUserIdText);
		Proxy->PostToGameThread(
			[Weak, Result](FRtcPeerConnectionAsyncProxy&) {
				if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
				{
					Pinned->OnCreated(Result);
				}
			},
			false);
	};
	if (Proxy->bCreateInFlight)
	{
		Refuse(u"Failed to CreatePeerConnection, we have a request to create a PeerConnection already in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			QNV_TooManyRequests);
		return;
	}
	if (Proxy->bHasPeerConnection.load(std::memory_order_relaxed))
	{
		Refuse(u"Failed to CreatePeerConnection, we already have a PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]", QNV_InvalidState);
		return;
	}
	// While a finished peer connection is being destroyed, bHasPeerConnection is still set and the
	// test above answers. This one catches a creation that failed with a destruction queued behind
	// it: no connection, but the destruction still pending.
	if (Proxy->bDestroyInFlight.load(std::memory_order_relaxed))
	{
		Refuse(u"Failed to CreatePeerConnection, we have a request to destroy an existing PeerConnection in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			QNV_InvalidState);
		return;
	}
	if (!Client)
	{
		Refuse(u"Failed to CreatePeerConnection, our client has gone away. LocalUserId=[%s] RemoteUserId=[%s]", QNV_UnexpectedError);
		return;
	}
	if (!Client->GetPeerConnectionFactory())
	{
		Refuse(u"Failed to CreatePeerConnection, we have no PeerConnectionFactory. LocalUserId=[%s] RemoteUserId=[%s]", QNV_UnexpectedError);
		return;
	}
	if (!Client->GetNetworkManager())
	{
		Refuse(u"Failed to CreatePeerConnection, we have no NetworkManager. LocalUserId=[%s] RemoteUserId=[%s]", QNV_UnexpectedError);
		return;
	}
	// Gathered from the client here, so the task on the signalling thread does not have to reach
	// for it.
	FRtcPeerConnectionAsyncProxy::FCreateInputs Inputs;
	Inputs.Factory = Client->GetPeerConnectionFactory();
	Inputs.NetworkManager = Client->GetNetworkManager();
	Inputs.Configuration = Client->BuildRtcConfiguration();
	Inputs.MinPort = Client->GetMinPort();
	Inputs.MaxPort = Client->GetMaxPort();
	Inputs.Generator = Client->MakeCertificateGenerator();
	Inputs.RemoteUserId = RemoteUserId;
	Inputs.Clock = Client->GetClock();
	const TWeakRef<FP2PLocalPlayerState> UserState = Client->FindLocalPlayerState(LocalUserId);
	// Holds the user's state weakly and pins it only to enqueue a packet; once that state is gone,
	// packets are dropped.
	Inputs.ReceiveHandler = [UserState](FP2PAsyncReceivedPacket&& Packet) {
		if (const TStrongPtr<FP2PLocalPlayerState> Pinned = UserState.Acquire())
		{
			Pinned->EnqueueReceivedPacket(std::move(Packet));
		}
	};
	Proxy->CreatePeerConnection(std::move(Inputs), [Weak](QNV_EResult Result) {
		if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnCreated(Result);
		}
	});
}

// A creation can finish after the connection was closed. Then neither result changes the state,
// and a destruction queued behind the creation does the release. Otherwise a failure closes the
// connection together with the user's sessions, and a success moves to Initialized and runs a
// start that was waiting.
void FRtcPeerConnection::OnCreated(QNV_EResult Result)
{
	if (Result != QNV_Success)
	{
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Verbose, u"CreatePeerConnection failed, but our connection is closed. %s ErrorResult=[%s]", *Describe(),
				*ResultText(Result));
			return;
		}
		ClosePeerConnection(QNV_CCR_UnexpectedError, true);
		return;
	}
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"CreatePeerConnection was successful, but our connection is closed. %s", *Describe());
		return;
	}
	ChangeState(ERtcPeerConnectionState::Initialized, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Initializing));
	SignalingState = InitialSignalingState;
	// Both sides asked for a restart while there was nothing to restart: the new peer connection
	// is the restart.
	if (IsRestartComplete())
	{
		ClearRenegotiation();
	}
	if (QueuedStart.HasValue())
	{
		StartConnection();
	}
}

// Only the step from no id to a valid one can begin a creation, and only when disconnected with no
// operation outstanding. Replacing one valid id by another, as CloseConnection does, just relabels
// the running connection; an empty id makes the next one a first again.
void FRtcPeerConnection::AssignSessionGuid(const FGlobalId& NewSessionGuid)
{
	const bool bFirst = !SessionGuid.IsValid();
	SessionGuid = NewSessionGuid;
	if (bFirst && NewSessionGuid.IsValid() && State == ERtcPeerConnectionState::Disconnected && Proxy->OutstandingOperations == 0)
	{
		CreatePeerConnection();
	}
}

// The records and the log line come before the destruction, so Describe still shows the state
// being left. bNotifyPeer is for closes that begin in this class; FRtcPeer passes false, as it
// ends the sessions itself.
void FRtcPeerConnection::ClosePeerConnection(int32 Reason, bool bNotifyPeer)
{
	if (State == ERtcPeerConnectionState::Disconnected || State == ERtcPeerConnectionState::Disconnecting)
	{
		return;
	}
	// The peer may let this connection go while it ends its sessions.
	const TStrongPtr<FRtcPeerConnection> Keep = Self.Acquire();
	RecordSignalingAnalytics();
	RecordConnectingAnalytics();
	QNV_LOG(LogQNVP2P, Log, u"PeerConnection is being closed. %s Reason=[%s]", *Describe(), ClosedReasonName(Reason));
	DestroyPeerConnection(Reason, false);
	if (bNotifyPeer)
	{
		if (const TStrongPtr<FRtcPeer> Owner = Peer.Acquire())
		{
			// This connection already counts as closing, so the peer ends its sessions without
			// closing it a second time.
			Owner->CloseAllConnections(Reason);
		}
	}
}

void FRtcPeerConnection::DestroyPeerConnection(int32 Reason, bool bWithoutCompletion)
{
	if (State == ERtcPeerConnectionState::Disconnected || State == ERtcPeerConnectionState::Disconnecting
		|| Proxy->bDestroyInFlight.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Could not start DestroyPeerConnection, our connection has been closed/closing. %s Reason=[%s]",
			*Describe(), ClosedReasonName(Reason));
		return;
	}
	ChangeState(ERtcPeerConnectionState::Disconnecting);
	TCallable<void(QNV_EResult)> Completion;
	// Without a completion OnDestroyed does not run, and the state stays Disconnecting.
	if (!bWithoutCompletion)
	{
		Completion = [Weak = Self](QNV_EResult Result) {
			if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
			{
				Pinned->OnDestroyed(Result);
			}
		};
	}
	Proxy->DestroyPeerConnection(std::move(Completion));
}

// Only a successful destruction resets the object for another use; a refusal leaves it as it is.
// SessionGuid is not reset, so a queued start goes on with the id assigned meanwhile.
void FRtcPeerConnection::OnDestroyed(QNV_EResult Result)
{
	if (Result != QNV_Success)
	{
		if (Proxy->bHasPeerConnection.load(std::memory_order_relaxed) && !Proxy->bDestroyInFlight.load(std::memory_order_relaxed))
		{
			QNV_LOG(LogQNVP2P, Warning, u"Failed to destroy PeerConnection. %s ErrorResult=[%s]", *Describe(), *ResultText(Result));
		}
		return;
	}
	ChangeState(ERtcPeerConnectionState::Disconnected, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Disconnecting));
	ConnectionLostTime.Unset();
	NetworkType = 0;
	SignalingState = InitialSignalingState;
	ConnectionState = 0;
	LastNotifiedState.Unset();
	LocalIceCandidateCount = 0;
	RemoteIceCandidateCount = 0;
	IceCheckingStartTime.Unset();
	bLocalRenegotiationRequested = false;
	RenegotiationStartTime.Unset();
	bPeerRenegotiationRequested = false;
	SignalingStartTime.Unset();
	bSignalingAnalyticsRecorded = false;
	bConnectingAnalyticsRecorded = false;
	// Comes after the resets, which would otherwise clear values that belong to the new start.
	if (QueuedStart.HasValue())
	{
		StartConnection();
	}
}
} // namespace Zelk::Farlink
