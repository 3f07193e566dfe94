// Two layer peers in one process for the tests: each with its own threads and factory, wired to
// each other by a signalling stand-in that hands descriptions and candidates over directly. Every
// wait has a bound and reports what it waited for; nothing here sleeps through a timer.
#pragma once

#include "PeerConnectionInterface.h"
#include "RtcLogging.h"
#include "RtcThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LibRtcTest
{
using namespace LibRtc;
using FPc = PeerConnectionInterface;

// The three channels of the peer-to-peer service: label, reliability settings, fixed id.
struct FChannelKind
{
	const char* Label;
	bool bOrdered;
	std::optional<int> MaxRetransmits;
	int Id;
};
inline const FChannelKind ChannelKinds[3] = {
	{"RO", true, std::nullopt, 1},
	{"RU", false, std::nullopt, 2},
	{"UU", false, 0, 3},
};

// Lines of the layer's sinks, kept for the tests that look for (or for the absence of) texts.
class FCapturedRtcLog : public LogSink
{
public:
	explicit FCapturedRtcLog(LoggingSeverity Min = LS_VERBOSE) { LogMessage::AddLogToStream(this, Min); }
	~FCapturedRtcLog() override { LogMessage::RemoveLogToStream(this); }
	using LogSink::OnLogMessage;
	void OnLogMessage(const std::string& Message, LoggingSeverity) override
	{
		std::lock_guard Lock(Mutex);
		Lines.push_back(Message);
	}
	std::vector<std::string> Snapshot()
	{
		std::lock_guard Lock(Mutex);
		return Lines;
	}

private:
	std::mutex Mutex;
	std::vector<std::string> Lines;
};

class FTestPeer;

class FChannelRecorder : public DataChannelObserver
{
public:
	void OnStateChange() override;
	void OnMessage(const DataBuffer& Buffer) override;
	void OnBufferedAmountChange(uint64) override;

	FTestPeer* Peer = nullptr;
	TStrongPtr<DataChannelInterface> Channel;
	std::vector<std::vector<uint8>> Received;
	std::atomic<int> BufferedChanges{0};
	// When set, messages are counted and checked by this instead of kept.
	std::function<void(const DataBuffer&)> OnReceived;
	// When set, called with each state change, before waiters are woken.
	std::function<void()> OnStateChanged;
};

struct FPeerOptions
{
	FPc::RTCConfiguration Configuration;
	std::vector<std::string> AllowedAddresses{"127.0.0.1"};
	uint32 AddressPollMs = 0;
	std::optional<uint64> CertificateLifetimeMs;
	bool bUseGenerator = true;
	// The certificate generator's request is held until the first remote description was handed
	// to the connection, as a generator slower than the peer's offer would.
	bool bCertificateAfterRemoteDescription = false;
	// Both 0: any port.
	int MinPort = 0;
	int MaxPort = 0;
	// Whether Create makes the three channels (a voice call of a room without data has none).
	bool bDataChannels = true;
	// The factory's device module: its connections carry audio.
	TStrongPtr<AudioDeviceModule> AudioModule;
	// The factory's processing of the capture.
	TStrongPtr<AudioProcessing> CaptureProcessing;
	// The factory's audio codecs in place of Opus (both or neither).
	TStrongPtr<AudioEncoderFactory> AudioEncoders;
	TStrongPtr<AudioDecoderFactory> AudioDecoders;
	// The factory's video codecs in place of the layer's own (either may be left empty).
	TStrongPtr<VideoEncoderFactory> VideoEncoders;
	TStrongPtr<VideoDecoderFactory> VideoDecoders;
	// Running threads owned elsewhere (the RTCP client's) for the factory, all three or none; by
	// default the peer starts its own.
	Thread* NetworkThread = nullptr;
	Thread* WorkerThread = nullptr;
	Thread* SignalingThread = nullptr;
};

class FTestPeer : public PeerConnectionObserver
{
public:
	explicit FTestPeer(const char* InName, FPeerOptions Options = {});
	~FTestPeer() override;

	// Makes the connection and its three channels; false with the reason in Failure.
	bool Create();
	void ConnectTo(FTestPeer& Other) { Remote = &Other; }

	// Waits up to Seconds for Condition (evaluated under the peer's lock, on each event).
	bool WaitFor(const std::function<bool()>& Condition, double Seconds = 60);
	bool WaitForIce(FPc::IceConnectionState State, double Seconds = 60);
	// Every channel the options make is open (true when they make none).
	bool AllChannelsOpen();

	void OnSignalingChange(FPc::SignalingState) override {}
	void OnRenegotiationNeeded() override;
	void OnStandardizedIceConnectionChange(FPc::IceConnectionState NewState) override;
	void OnConnectionChange(FPc::PeerConnectionState NewState) override;
	void OnIceGatheringChange(FPc::IceGatheringState NewState) override;
	void OnIceCandidate(const IceCandidateInterface* Candidate) override;
	void OnIceSelectedCandidatePairChanged(const CandidatePairChangeEvent& Event) override;
	void OnIceCandidateError(const std::string& Address, int Port, const std::string& Url, int ErrorCode,
		const std::string& ErrorText) override;
	void OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>& StreamIds) override;
	void OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver) override;
	void OnAddStream(TStrongPtr<MediaStreamInterface> Stream) override;
	void OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream) override;

	void Notify();

	std::string Name;
	FPeerOptions Options;
	std::unique_ptr<Thread> NetworkThread;
	std::unique_ptr<Thread> WorkerThread;
	std::unique_ptr<Thread> SignalingThread;
	// The threads in use: the peer's own or those of the options.
	Thread* Network = nullptr;
	Thread* Worker = nullptr;
	Thread* Signaling = nullptr;
	std::unique_ptr<BasicNetworkManager> NetworkManager;
	TStrongPtr<PeerConnectionFactoryInterface> Factory;
	TStrongPtr<PeerConnectionInterface> Connection;
	FChannelRecorder Channels[3];
	FTestPeer* Remote = nullptr;
	std::string Failure;

	std::mutex Mutex;
	std::condition_variable Changed;
	std::vector<FPc::IceConnectionState> IceStates;
	std::vector<FPc::PeerConnectionState> ConnectionStates;
	std::vector<std::string> LocalCandidates;
	std::vector<CandidatePairChangeEvent> SelectedPairs;
	// "Url ErrorCode" of each OnIceCandidateError.
	std::vector<std::string> CandidateErrors;
	// Receivers as OnAddTrack gave them (in order), and those OnRemoveTrack took back.
	std::vector<TStrongPtr<RtpReceiverInterface>> AddedTracks;
	std::vector<TStrongPtr<RtpReceiverInterface>> RemovedTracks;
	// The ids of the streams OnAddStream and OnRemoveStream gave, and of the tracks each held.
	std::vector<std::string> AddedStreams;
	std::vector<std::string> RemovedStreams;
	int32 RenegotiationNeeded = 0;
	bool bGatheringComplete = false;
	bool bHoldCandidates = false;
	std::vector<std::unique_ptr<IceCandidateInterface>> HeldCandidates;
	// See FPeerOptions::bCertificateAfterRemoteDescription; run by ApplyDescription.
	std::function<void()> HeldCertificateRequest;
};

// Keeps every report delivered, noting whether each came on Signaling.
class FStatsCatcher final : public RTCStatsCollectorCallback
{
public:
	explicit FStatsCatcher(Thread* InSignaling)
		: Signaling(InSignaling)
	{
	}
	void OnStatsDelivered(const TStrongPtr<const RTCStatsReport>& Report) override
	{
		std::lock_guard Lock(Mutex);
		bOffSignaling = bOffSignaling || !Signaling->IsCurrent();
		Reports.push_back(Report);
		Delivered.notify_all();
	}
	// The first report, once one came within 15 s.
	TStrongPtr<const RTCStatsReport> Wait()
	{
		std::unique_lock Lock(Mutex);
		Delivered.wait_for(Lock, std::chrono::seconds(15), [this] { return !Reports.empty(); });
		return Reports.empty() ? nullptr : Reports[0];
	}
	size_t Count()
	{
		std::lock_guard Lock(Mutex);
		return Reports.size();
	}
	bool OffSignaling()
	{
		std::lock_guard Lock(Mutex);
		return bOffSignaling;
	}

private:
	Thread* Signaling;
	std::mutex Mutex;
	std::condition_variable Delivered;
	std::vector<TStrongPtr<const RTCStatsReport>> Reports;
	bool bOffSignaling = false;
};

// Offer from Offerer, answer from Answerer, both descriptions applied; the SDP texts can be changed
// on the way (the tampering tests). Empty on success, else what failed.
std::string Negotiate(FTestPeer& Offerer, FTestPeer& Answerer, bool bIceRestart = false,
	const std::function<void(std::string&)>& TamperOffer = {}, const std::function<void(std::string&)>& TamperAnswer = {});

// One step of a negotiation: make an offer or answer (its text in Sdp), or apply one. Empty on
// success, else what failed.
std::string CreateDescription(FTestPeer& Peer, bool bOffer, bool bIceRestart, std::string& Sdp);
std::string ApplyDescription(FTestPeer& Peer, bool bLocal, SdpType Type, const std::string& Sdp);

// Points the two created peers at each other and negotiates (the first offers); waits for nothing
// more.
std::string ConnectAndNegotiate(FTestPeer& First, FTestPeer& Second);
// Creates both peers, connects them and waits until every channel is open on both sides.
std::string ConnectPair(FTestPeer& First, FTestPeer& Second);

// A voice call: creates both peers (their options give each a device module), adds a local audio
// track to each (in stream "local"), connects them and waits until each has the other's track, its
// channels (when its options make them) open and ICE connected.
std::string ConnectVoicePair(FTestPeer& First, FTestPeer& Second);

// Sends Bytes on channel Index of From; false when the channel refused it.
bool SendBytes(FTestPeer& From, int Index, const std::vector<uint8>& Bytes);

} // namespace LibRtcTest
