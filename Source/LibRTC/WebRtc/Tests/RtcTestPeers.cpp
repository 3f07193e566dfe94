/*
 * Runs two real peer connections in one process and carries the signalling between them by direct
 * calls. Create builds a peer's threads, factory, connection and channels; Negotiate then moves
 * the offer and answer across as text, while OnIceCandidate passes each candidate to the other
 * peer as it appears. Connection callbacks record what happened under the peer's Mutex and signal
 * Changed, which WaitFor sleeps on. Helpers that return a string report failure in it, and an
 * empty string means success. The peers must be linked before they negotiate, or early candidates
 * have nowhere to go.
 */
#include "RtcTestPeers.h"
#include "GstPeerConnection.h"
#include "RtcSdp.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace LibRtcTest
{
namespace
{
// QNV_RTC_TEST_LOG=1 prints the layer's lines while debugging a test.
struct FDebugPrinter : LogSink
{
	FDebugPrinter()
	{
		// Only the variable's presence counts, so setting it to 0 or to nothing also turns the
		// output on.
		if (std::getenv("QNV_RTC_TEST_LOG"))
		{
			LogMessage::AddLogToStream(this, LS_VERBOSE);
		}
	}
	using LogSink::OnLogMessage;
	void OnLogMessage(const std::string& Message, LoggingSeverity Severity) override
	{
		std::fprintf(stderr, "[rtc %d] %s\n", static_cast<int>(Severity), Message.c_str());
	}
};
// Constructed during static initialisation, so the variable has to be set before the program
// starts.
FDebugPrinter DebugPrinter;

// Carries one result from a callback's thread to the waiting test. The result is stored, so a
// callback that fires before Wait begins is not missed.
template <typename T>
class FOutcome
{
public:
	void Set(T Value)
	{
		std::lock_guard Lock(Mutex);
		Result = std::move(Value);
		// Notified with the lock held, so the waiter cannot return and destroy this object while
		// the notification is still running.
		Changed.notify_all();
	}
	// Returns an empty optional if nothing was set in time; the predicate keeps a spurious wakeup
	// from ending the wait early.
	std::optional<T> Wait(double Seconds = 60)
	{
		std::unique_lock Lock(Mutex);
		Changed.wait_for(Lock, std::chrono::duration<double>(Seconds), [this] { return Result.has_value(); });
		return Result;
	}

private:
	std::mutex Mutex;
	std::condition_variable Changed;
	std::optional<T> Result;
};

// The created description's text, or "!" and the error.
class FCreateObserver : public CreateSessionDescriptionObserver
{
public:
	void OnSuccess(std::unique_ptr<SessionDescriptionInterface> Description) override { Outcome.Set(Description->sdp()); }
	// The "!" cannot be confused with a description, because SDP text starts with "v=".
	void OnFailure(RTCError Error) override { Outcome.Set(std::string("!") + Error.message()); }
	FOutcome<std::string> Outcome;
};

// An empty string for success, otherwise "!", the error type, a space and the message.
class FSetObserver : public SetSessionDescriptionObserver
{
public:
	void OnSuccess() override { Outcome.Set(std::string()); }
	void OnFailure(RTCError Error) override { Outcome.Set(std::string("!") + ToString(Error.type()) + " " + Error.message()); }
	FOutcome<std::string> Outcome;
};
} // namespace

// Makes an offer or answer without applying it. Sdp is written only on success.
std::string CreateDescription(FTestPeer& Peer, bool bOffer, bool bIceRestart, std::string& Sdp)
{
	auto Observer = MakeStrong<FCreateObserver>();
	FPc::RTCOfferAnswerOptions Options;
	Options.ice_restart = bIceRestart;
	if (bOffer)
	{
		Peer.Connection->CreateOffer(Observer, Options);
	}
	else
	{
		Peer.Connection->CreateAnswer(Observer, Options);
	}
	// Blocks the caller for up to 60 seconds, so this must not run on the thread that has to
	// deliver the result.
	const std::optional<std::string> Result = Observer->Outcome.Wait();
	if (!Result)
	{
		return Peer.Name + ": no description was made";
	}
	if (!Result->empty() && (*Result)[0] == '!')
	{
		return Peer.Name + ": making the description failed: " + Result->substr(1);
	}
	Sdp = *Result;
	if (std::getenv("QNV_RTC_TEST_LOG"))
	{
		std::fprintf(stderr, "%s %s fingerprint %s\n", Peer.Name.c_str(), bOffer ? "offer" : "answer", FindFingerprint(Sdp).c_str());
	}
	return {};
}

// Parses the text, applies it to one side and waits for the outcome. Text that does not parse is
// reported at once, without touching the connection.
std::string ApplyDescription(FTestPeer& Peer, bool bLocal, SdpType Type, const std::string& Sdp)
{
	auto Observer = MakeStrong<FSetObserver>();
	SdpParseError Error;
	std::unique_ptr<SessionDescriptionInterface> Description = CreateSessionDescription(Type, Sdp, &Error);
	if (!Description)
	{
		return Peer.Name + ": the description does not parse: " + Error.description;
	}
	if (bLocal)
	{
		Peer.Connection->SetLocalDescription(Observer, std::move(Description));
	}
	else
	{
		Peer.Connection->SetRemoteDescription(Observer, std::move(Description));
		// A certificate request held back by the generator in Create is released here, after the
		// remote description was submitted and before the wait for its outcome. The swap empties
		// the member, so the request runs once, and it runs outside the lock because it may lead
		// to callbacks that take the same mutex.
		std::function<void()> Held;
		{
			std::lock_guard Lock(Peer.Mutex);
			Held.swap(Peer.HeldCertificateRequest);
		}
		if (Held)
		{
			Held();
		}
	}
	const std::optional<std::string> Result = Observer->Outcome.Wait();
	if (!Result)
	{
		return Peer.Name + ": applying the description never completed";
	}
	// For peer Bob and a remote description, "!X Y" becomes "Bob: remote X Y".
	return Result->empty() ? std::string() : Peer.Name + (bLocal ? ": local " : ": remote ") + Result->substr(1);
}

void FChannelRecorder::OnStateChange()
{
	// The hook runs before the notification, so a woken waiter already sees what the hook changed.
	if (OnStateChanged)
	{
		OnStateChanged();
	}
	Peer->Notify();
}

void FChannelRecorder::OnBufferedAmountChange(uint64)
{
	BufferedChanges.fetch_add(1);
	// A case waiting for the change ends when it comes, not at its bound.
	Peer->Notify();
}

void FChannelRecorder::OnMessage(const DataBuffer& Buffer)
{
	// A hook replaces the recording: while OnReceived is set, nothing is added to Received.
	if (OnReceived)
	{
		OnReceived(Buffer);
	}
	else
	{
		// Scoped to this branch because Notify takes the same mutex, which is not recursive.
		std::lock_guard Lock(Peer->Mutex);
		Received.emplace_back(Buffer.data.begin(), Buffer.data.end());
	}
	Peer->Notify();
}

FTestPeer::FTestPeer(const char* InName, FPeerOptions InOptions)
	: Name(InName)
	, Options(std::move(InOptions))
{
	for (FChannelRecorder& Recorder : Channels)
	{
		// The recorders keep a raw pointer to the peer, so a peer must stay at one address for its
		// whole life.
		Recorder.Peer = this;
	}
}

FTestPeer::~FTestPeer()
{
	if (Connection)
	{
		// The connection is closed and the channels, connection and factory are released while the
		// threads still run; the threads stop last.
		Connection->Close();
	}
	for (FChannelRecorder& Recorder : Channels)
	{
		Recorder.Channel = nullptr;
	}
	Connection = nullptr;
	Factory = nullptr;
	// The worker first: a certificate it is still making is handed to the signalling thread.
	for (Thread* Stopped : {WorkerThread.get(), NetworkThread.get(), SignalingThread.get()})
	{
		// Null when Create never made threads or when they came from Options; borrowed threads are
		// left running for their owner.
		if (Stopped)
		{
			Stopped->Stop();
		}
	}
}

// On false, Failure holds the reason and the destructor clears up whatever was already built.
bool FTestPeer::Create()
{
	// The signalling thread alone decides: with it set, all three threads come from Options;
	// without it, a network or worker thread given there is ignored.
	if (Options.SignalingThread)
	{
		Network = Options.NetworkThread;
		Worker = Options.WorkerThread;
		Signaling = Options.SignalingThread;
	}
	else
	{
		NetworkThread = Thread::CreateWithSocketServer();
		WorkerThread = Thread::Create();
		SignalingThread = Thread::Create();
		// The teardown test tells the peers' own threads from the layer's by this prefix, as in
		// "AliceNetwork", so the peer's name must stay in front.
		NetworkThread->SetName(Name + "Network");
		WorkerThread->SetName(Name + "Worker");
		SignalingThread->SetName(Name + "Signaling");
		if (!NetworkThread->Start() || !WorkerThread->Start() || !SignalingThread->Start())
		{
			Failure = "threads did not start";
			return false;
		}
		Network = NetworkThread.get();
		Worker = WorkerThread.get();
		Signaling = SignalingThread.get();
	}
	Factory = CreateModularPeerConnectionFactory(
		{Network, Worker, Signaling, Options.AudioModule, Options.CaptureProcessing, Options.AudioEncoders, Options.AudioDecoders,
			Options.VideoEncoders, Options.VideoDecoders});
	if (!Factory)
	{
		Failure = "no factory";
		return false;
	}
	NetworkManager = std::make_unique<BasicNetworkManager>();
	NetworkManager->SetAllowedAddresses(Options.AllowedAddresses);
	NetworkManager->SetPollIntervalMs(Options.AddressPollMs);
	// The allocator gets a raw pointer, so the manager is a member and outlives the connection,
	// which the destructor releases first.
	auto Allocator = std::make_unique<BasicPortAllocator>(NetworkManager.get());
	// Both bounds at 0 mean no range was asked for; one non-zero bound is enough to set it.
	if ((Options.MinPort != 0 || Options.MaxPort != 0) && !Allocator->SetPortRange(Options.MinPort, Options.MaxPort))
	{
		Failure = "the port range was refused";
		return false;
	}
	std::unique_ptr<RTCCertificateGeneratorInterface> Generator;
	if (Options.bUseGenerator)
	{
		// Can replace the requested certificate lifetime and can hold the request back until
		// ApplyDescription releases it.
		class FLifetimeGenerator : public RTCCertificateGenerator
		{
		public:
			FLifetimeGenerator(Thread* Signaling, Thread* Worker, std::optional<uint64> InLifetime)
				: RTCCertificateGenerator(Signaling, Worker)
				, Lifetime(InLifetime)
			{
			}
			void GenerateCertificateAsync(std::optional<uint64> ExpiresMs,
				TCallable<void(std::shared_ptr<RTCCertificate>)> Callback) override
			{
				// With Lifetime 1000 and ExpiresMs 5000 the request asks for 1000; with no
				// Lifetime it asks for 5000.
				const std::optional<uint64> Asked = Lifetime ? Lifetime : ExpiresMs;
				if (!HeldBy)
				{
					RTCCertificateGenerator::GenerateCertificateAsync(Asked, std::move(Callback));
					return;
				}
				// Shared ownership keeps the lambda copyable, as std::function requires. The
				// lambda also captures the generator itself, so it must run while the generator
				// exists.
				auto Shared = std::make_shared<TCallable<void(std::shared_ptr<RTCCertificate>)>>(std::move(Callback));
				std::lock_guard Lock(HeldBy->Mutex);
				HeldBy->HeldCertificateRequest = [this, Asked, Shared] {
					RTCCertificateGenerator::GenerateCertificateAsync(Asked, std::move(*Shared));
				};
			}
			std::optional<uint64> Lifetime;
			FTestPeer* HeldBy = nullptr;
		};
		auto Lifetime = std::make_unique<FLifetimeGenerator>(Signaling, Worker, Options.CertificateLifetimeMs);
		Lifetime->HeldBy = Options.bCertificateAfterRemoteDescription ? this : nullptr;
		Generator = std::move(Lifetime);
	}
	// The peer is the connection's observer, so from here on its callbacks can arrive on another
	// thread.
	Connection = Factory->CreatePeerConnection(Options.Configuration, std::move(Allocator), std::move(Generator), this);
	if (!Connection)
	{
		Failure = "no connection";
		return false;
	}
	for (int Index = 0; Index < (Options.bDataChannels ? 3 : 0); ++Index)
	{
		DataChannelInit Init;
		Init.ordered = ChannelKinds[Index].bOrdered;
		Init.maxRetransmits = ChannelKinds[Index].MaxRetransmits;
		// Pre-negotiated channels are not announced in-band, so both peers must create them with
		// the same ids. They are made before the offer, so that it includes the data section.
		Init.negotiated = true;
		Init.id = ChannelKinds[Index].Id;
		Channels[Index].Channel = Connection->CreateDataChannel(ChannelKinds[Index].Label, &Init);
		if (!Channels[Index].Channel)
		{
			Failure = std::string("no channel ") + ChannelKinds[Index].Label;
			return false;
		}
		Channels[Index].Channel->RegisterObserver(&Channels[Index]);
	}
	return true;
}

// Some conditions read state changed without the mutex, such as BufferedChanges. Taking it here
// keeps a notification from falling between a waiter's check and its sleep.
void FTestPeer::Notify()
{
	std::lock_guard Lock(Mutex);
	Changed.notify_all();
}

// Condition runs with Mutex held: it may read the recorded lists directly but must not lock Mutex
// or call Notify. False means it still did not hold when the time ran out.
bool FTestPeer::WaitFor(const std::function<bool()>& Condition, double Seconds)
{
	std::unique_lock Lock(Mutex);
	return Changed.wait_for(Lock, std::chrono::duration<double>(Seconds), Condition);
}

bool FTestPeer::WaitForIce(FPc::IceConnectionState State, double Seconds)
{
	// Only the latest state counts: after connected and then disconnected, a wait for connected
	// goes on waiting.
	return WaitFor([&] { return !IceStates.empty() && IceStates.back() == State; }, Seconds);
}

bool FTestPeer::AllChannelsOpen()
{
	// A peer without data channels counts as open, which lets ConnectVoicePair use one condition
	// for both kinds. No lock is taken here, as WaitFor already holds it.
	if (!Options.bDataChannels)
	{
		return true;
	}
	for (FChannelRecorder& Recorder : Channels)
	{
		if (!Recorder.Channel || Recorder.Channel->state() != DataChannelInterface::kOpen)
		{
			return false;
		}
	}
	return true;
}

void FTestPeer::OnRenegotiationNeeded()
{
	std::lock_guard Lock(Mutex);
	++RenegotiationNeeded;
	Changed.notify_all();
}

void FTestPeer::OnStandardizedIceConnectionChange(FPc::IceConnectionState NewState)
{
	std::lock_guard Lock(Mutex);
	IceStates.push_back(NewState);
	Changed.notify_all();
}

void FTestPeer::OnConnectionChange(FPc::PeerConnectionState NewState)
{
	std::lock_guard Lock(Mutex);
	ConnectionStates.push_back(NewState);
	Changed.notify_all();
}

void FTestPeer::OnIceCandidate(const IceCandidateInterface* Candidate)
{
	std::string Line;
	Candidate->ToString(&Line);
	{
		// Recorded even when there is no remote peer or the copy below fails to parse.
		std::lock_guard Lock(Mutex);
		LocalCandidates.push_back(Line);
	}
	if (!Remote)
	{
		return;
	}
	SdpParseError Error;
	std::unique_ptr<IceCandidateInterface> Copy = CreateIceCandidate(Candidate->sdp_mid(), Candidate->sdp_mline_index(), Line, &Error);
	if (!Copy)
	{
		return;
	}
	// Handed over on the remote side's own thread, never waited for across the two threads.
	FTestPeer* Target = Remote;
	// The shared pointer makes the move-only candidate capturable in a copyable task.
	auto Shared = std::make_shared<std::unique_ptr<IceCandidateInterface>>(std::move(Copy));
	Target->Signaling->PostTask([Target, Shared] {
		// Checked on the target's thread when the task runs, since the connection may have been
		// released by then.
		if (Target->Connection)
		{
			Target->Connection->AddIceCandidate(std::move(*Shared), [](RTCError) {});
		}
	});
}

void FTestPeer::OnIceGatheringChange(FPc::IceGatheringState NewState)
{
	std::lock_guard Lock(Mutex);
	// Falls back to false when gathering starts again, as after an ICE restart.
	bGatheringComplete = NewState == FPc::kIceGatheringComplete;
	Changed.notify_all();
}

void FTestPeer::OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>&)
{
	std::lock_guard Lock(Mutex);
	AddedTracks.push_back(Receiver);
	Changed.notify_all();
}

void FTestPeer::OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver)
{
	std::lock_guard Lock(Mutex);
	RemovedTracks.push_back(Receiver);
	Changed.notify_all();
}

namespace
{
// "stream:track" for a stream holding one audio track, the stream's id alone otherwise.
std::string DescribeStream(MediaStreamInterface& Stream)
{
	// A stream "local" with the single track "Alice-mic" gives "local:Alice-mic"; with no track or
	// two it gives "local".
	const std::vector<TStrongPtr<AudioTrackInterface>> Tracks = Stream.GetAudioTracks();
	return Tracks.size() == 1 ? Stream.id() + ":" + Tracks[0]->id() : Stream.id();
}
} // namespace

void FTestPeer::OnAddStream(TStrongPtr<MediaStreamInterface> Stream)
{
	std::lock_guard Lock(Mutex);
	AddedStreams.push_back(DescribeStream(*Stream));
	Changed.notify_all();
}

void FTestPeer::OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream)
{
	std::lock_guard Lock(Mutex);
	// Described as it stands at removal, so a stream whose track is already gone is listed by id
	// alone.
	RemovedStreams.push_back(DescribeStream(*Stream));
	Changed.notify_all();
}

void FTestPeer::OnIceSelectedCandidatePairChanged(const CandidatePairChangeEvent& Event)
{
	std::lock_guard Lock(Mutex);
	SelectedPairs.push_back(Event);
	Changed.notify_all();
}

void FTestPeer::OnIceCandidateError(const std::string&, int, const std::string& Url, int ErrorCode, const std::string&)
{
	std::lock_guard Lock(Mutex);
	CandidateErrors.push_back(Url + " " + std::to_string(ErrorCode));
	Changed.notify_all();
}

// Runs the whole exchange and stops at the first failure, which it returns. Each tamper hook edits
// the text after its maker has applied it locally, so only the receiving side sees the change.
std::string Negotiate(FTestPeer& Offerer, FTestPeer& Answerer, bool bIceRestart,
	const std::function<void(std::string&)>& TamperOffer, const std::function<void(std::string&)>& TamperAnswer)
{
	std::string Offer;
	std::string Answer;
	std::string Failure = CreateDescription(Offerer, true, bIceRestart, Offer);
	if (Failure.empty())
	{
		Failure = ApplyDescription(Offerer, true, SdpType::kOffer, Offer);
	}
	if (Failure.empty())
	{
		if (TamperOffer)
		{
			TamperOffer(Offer);
		}
		Failure = ApplyDescription(Answerer, false, SdpType::kOffer, Offer);
	}
	if (Failure.empty())
	{
		Failure = CreateDescription(Answerer, false, false, Answer);
	}
	if (Failure.empty())
	{
		Failure = ApplyDescription(Answerer, true, SdpType::kAnswer, Answer);
	}
	if (Failure.empty())
	{
		if (TamperAnswer)
		{
			TamperAnswer(Answer);
		}
		Failure = ApplyDescription(Offerer, false, SdpType::kAnswer, Answer);
	}
	return Failure;
}

std::string ConnectAndNegotiate(FTestPeer& First, FTestPeer& Second)
{
	// Linked both ways first: applying a local description starts gathering, and OnIceCandidate
	// forwards nothing without a remote peer.
	First.ConnectTo(Second);
	Second.ConnectTo(First);
	return Negotiate(First, Second);
}

std::string ConnectPair(FTestPeer& First, FTestPeer& Second)
{
	if (!First.Create())
	{
		return First.Name + ": " + First.Failure;
	}
	if (!Second.Create())
	{
		return Second.Name + ": " + Second.Failure;
	}
	if (std::string Failure = ConnectAndNegotiate(First, Second); !Failure.empty())
	{
		return Failure;
	}
	for (FTestPeer* Peer : {&First, &Second})
	{
		// Channels and ICE are waited for separately, so the message tells which one failed.
		if (!Peer->WaitFor([Peer] { return Peer->AllChannelsOpen(); }))
		{
			return Peer->Name + ": the channels did not open";
		}
		if (!Peer->WaitForIce(FPc::kIceConnectionConnected))
		{
			return Peer->Name + ": ICE did not report connected";
		}
	}
	return {};
}

std::string ConnectVoicePair(FTestPeer& First, FTestPeer& Second)
{
	for (FTestPeer* Peer : {&First, &Second})
	{
		if (!Peer->Create())
		{
			return Peer->Name + ": " + Peer->Failure;
		}
		// The track is added before negotiation so that the offer and answer carry audio. A null
		// source gives a null track, and both end in the same failure.
		TStrongPtr<AudioSourceInterface> Source = Peer->Factory->CreateAudioSource(AudioOptions());
		TStrongPtr<AudioTrackInterface> Track = Source ? Peer->Factory->CreateAudioTrack(Peer->Name + "-mic", Source.Get()) : nullptr;
		if (!Track || !Peer->Connection->AddTrack(Track, {"local"}).ok())
		{
			return Peer->Name + ": no local track";
		}
	}
	if (std::string Failure = ConnectAndNegotiate(First, Second); !Failure.empty())
	{
		return Failure;
	}
	for (FTestPeer* Peer : {&First, &Second})
	{
		// Each wait has its own 30 seconds, so this loop can take up to two minutes for the two
		// peers.
		if (!Peer->WaitFor([Peer] { return Peer->AllChannelsOpen() && !Peer->AddedTracks.empty(); }, 30) ||
			!Peer->WaitForIce(FPc::kIceConnectionConnected, 30))
		{
			return Peer->Name + ": the channels, the remote track or ICE did not come";
		}
	}
	return {};
}

// Sends as binary. Index is not checked and the channel must exist, so Create must have succeeded
// with data channels on. The teardown test relies on the false result for a closed channel.
bool SendBytes(FTestPeer& From, int Index, const std::vector<uint8>& Bytes)
{
	return From.Channels[Index].Channel->Send(DataBuffer(Bytes, true));
}
} // namespace LibRtcTest
