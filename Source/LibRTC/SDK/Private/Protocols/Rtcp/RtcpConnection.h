// The library's side of one WebRTC peer connection to a media server. The negotiator hands it the
// server's offer (SetRemoteOffer), gets the local answer back through OnSdpAnswerSuccess, applies
// its edited form (SetLocalAnswer) and learns when ICE has connected or failed. Every WebRTC event
// arrives on the RTCP client's signalling thread and reaches the owner's callables only through
// PostToTick, as a named "...OnTick" task that holds copies of the callable and its argument, so it
// runs on the game thread even after the connection is gone. The connection also makes the
// channels of remote tracks and holds the data channel and the outgoing audio channel.
//
// Threads: every operation and every observer callback on the signalling thread; the event
// callables only on the game thread, inside the LibRtc tick. Ownership: one shared block held by
// TStrongPtr; tasks for the signalling thread reach it weakly. Destroying it releases the outgoing
// audio and data channels, closes the peer connection (stopping its event log), then the rest.
#pragma once

#include "PeerConnectionInterface.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "Protocols/Rtcp/RtcpVideoFormat.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpDataChannel;

// Sdp: the text; Type: 0 offer, 1 provisional answer, 2 answer.
struct FRtcpSessionDescription
{
	FString Sdp;
	int32 Type = 0;
};

// The owner's callables, each called only from a task PostToTick runs (the game thread).
struct FRtcpConnectionEvents
{
	TCallable<void(const FRtcpSessionDescription&)> OnSdpAnswerSuccess;
	TCallable<void()> OnSetLocalSdpSuccess;
	TCallable<void()> OnSetRemoteSdpSuccess;
	TCallable<void()> OnIceConnectionComplete;
	// Always 4017 (IceConnectionFailed).
	TCallable<void(int32)> OnIceConnectionFailed;
	// Any failure to create, parse or apply a description.
	TCallable<void()> OnSdpError;
	TCallable<void(const FString&)> OnAudioTrackAdded;
	TCallable<void(const FString&)> OnVideoTrackAdded;
	TCallable<void(const FString&)> OnAudioTrackRemoved;
	TCallable<void(const FString&)> OnVideoTrackRemoved;
};

class FRtcpConnection;

// What the connection receives from the peer connection's observer (through the forwarder).
class IRtcpPeerConnectionObserver
{
public:
	virtual ~IRtcpPeerConnectionObserver() = default;
	virtual void OnSignalingChange(PeerConnectionInterface::SignalingState State) = 0;
	virtual void OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>& StreamIds) = 0;
	virtual void OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver) = 0;
	virtual void OnAddStream(TStrongPtr<MediaStreamInterface> Stream) = 0;
	virtual void OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream) = 0;
	virtual void OnDataChannel(TStrongPtr<DataChannelInterface> Channel) = 0;
	virtual void OnRenegotiationNeeded() = 0;
	virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState State) = 0;
	virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState State) = 0;
	virtual void OnIceCandidate(const IceCandidateInterface* Candidate) = 0;
	virtual void OnIceConnectionReceivingChange(bool bReceiving) = 0;
};

class IRtcpCreateDescriptionObserver
{
public:
	virtual ~IRtcpCreateDescriptionObserver() = default;
	virtual void OnCreateSessionDescriptionSuccess(std::unique_ptr<SessionDescriptionInterface> Description) = 0;
	virtual void OnCreateSessionDescriptionFailure(const RTCError& Error) = 0;
};

class IRtcpSetLocalDescriptionObserver
{
public:
	virtual ~IRtcpSetLocalDescriptionObserver() = default;
	virtual void OnSetLocalSessionDescriptionSuccess() = 0;
	virtual void OnSetLocalSessionDescriptionFailure(const RTCError& Error) = 0;
};

class IRtcpSetRemoteDescriptionObserver
{
public:
	virtual ~IRtcpSetRemoteDescriptionObserver() = default;
	virtual void OnSetRemoteSessionDescriptionSuccess() = 0;
	virtual void OnSetRemoteSessionDescriptionFailure(const RTCError& Error) = 0;
};

// The object WebRTC is given as the peer connection's observer: each event goes at once, on the
// same thread, to the connection. Owned by the connection alone.
class FPeerConnectionObserverForwarder final : public PeerConnectionObserver
{
public:
	explicit FPeerConnectionObserverForwarder(IRtcpPeerConnectionObserver* InTarget)
		: Target(InTarget)
	{
	}
	void OnSignalingChange(PeerConnectionInterface::SignalingState State) override { Target->OnSignalingChange(State); }
	void OnAddStream(TStrongPtr<MediaStreamInterface> Stream) override { Target->OnAddStream(std::move(Stream)); }
	void OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream) override { Target->OnRemoveStream(std::move(Stream)); }
	void OnDataChannel(TStrongPtr<DataChannelInterface> Channel) override { Target->OnDataChannel(std::move(Channel)); }
	void OnRenegotiationNeeded() override { Target->OnRenegotiationNeeded(); }
	void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState State) override { Target->OnIceConnectionChange(State); }
	void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState State) override { Target->OnIceGatheringChange(State); }
	void OnIceCandidate(const IceCandidateInterface* Candidate) override { Target->OnIceCandidate(Candidate); }
	void OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>& StreamIds) override
	{
		Target->OnAddTrack(std::move(Receiver), StreamIds);
	}
	void OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver) override { Target->OnRemoveTrack(std::move(Receiver)); }
	// The standardized ICE state, the connection state and the selected pair are not used.
	void OnStandardizedIceConnectionChange(PeerConnectionInterface::IceConnectionState) override {}
	void OnConnectionChange(PeerConnectionInterface::PeerConnectionState) override {}
	void OnIceSelectedCandidatePairChanged(const CandidatePairChangeEvent&) override {}

private:
	IRtcpPeerConnectionObserver* Target;
};

// The three adapters WebRTC gets as the observers of description work; each reaches the
// connection weakly and does nothing once it is gone.
class FRtcpCreateDescriptionAdapter final : public CreateSessionDescriptionObserver
{
public:
	explicit FRtcpCreateDescriptionAdapter(TWeakRef<FRtcpConnection> InTarget)
		: Target(std::move(InTarget))
	{
	}
	void OnSuccess(std::unique_ptr<SessionDescriptionInterface> Description) override;
	void OnFailure(RTCError Error) override;

private:
	TWeakRef<FRtcpConnection> Target;
};

class FRtcpSetLocalDescriptionAdapter final : public SetSessionDescriptionObserver
{
public:
	explicit FRtcpSetLocalDescriptionAdapter(TWeakRef<FRtcpConnection> InTarget)
		: Target(std::move(InTarget))
	{
	}
	void OnSuccess() override;
	void OnFailure(RTCError Error) override;

private:
	TWeakRef<FRtcpConnection> Target;
};

class FRtcpSetRemoteDescriptionAdapter final : public SetSessionDescriptionObserver
{
public:
	explicit FRtcpSetRemoteDescriptionAdapter(TWeakRef<FRtcpConnection> InTarget)
		: Target(std::move(InTarget))
	{
	}
	void OnSuccess() override;
	void OnFailure(RTCError Error) override;

private:
	TWeakRef<FRtcpConnection> Target;
};

// Turns a type and a text into a description; null with the parse error filled when it does not
// parse.
class FRtcpSessionDescriptionFactory
{
public:
	virtual ~FRtcpSessionDescriptionFactory() = default;
	virtual std::unique_ptr<SessionDescriptionInterface> Create(SdpType Type, const std::string& Sdp, SdpParseError* Error) const;
};

using FRtcpTickPoster = TCallable<void(TCallable<void()>)>;
using FRtcpSignalingPoster = TCallable<void(TCallable<void(FRtcpConnection*)>)>;
using FRtcpIncomingAudioFactory =
	TCallable<TStrongPtr<FRtcpIncomingAudioChannel>(TStrongPtr<AudioTrackInterface>, TCallable<void(const FAudioFrame&)>)>;
// Signalling thread: the connection's own video channel on its peer connection (empty when none
// can be made), and the channel of a remote video track.
using FRtcpOutgoingVideoFactory = TCallable<TStrongPtr<FRtcpOutgoingVideoChannel>(TStrongPtr<PeerConnectionInterface>)>;
using FRtcpIncomingVideoFactory =
	TCallable<TStrongPtr<FRtcpIncomingVideoChannel>(TStrongPtr<VideoTrackInterface>, FRtcpVideoFrameCallback)>;

// What RegisterPeerConnection takes into the connection.
struct FRtcpConnectionRegistration
{
	FRtcpConnectionEvents Events;
	FRtcpIncomingAudioFactory IncomingAudioFactory;
	FRtcpOutgoingVideoFactory OutgoingVideoFactory;
	FRtcpIncomingVideoFactory IncomingVideoFactory;
	TStrongPtr<PeerConnectionInterface> PeerConnection;
	std::unique_ptr<FPeerConnectionObserverForwarder> ObserverForwarder;
	TStrongPtr<FRtcpCreateDescriptionAdapter> CreateDescriptionObserver;
	TStrongPtr<FRtcpSetLocalDescriptionAdapter> SetLocalDescriptionObserver;
	TStrongPtr<FRtcpSetRemoteDescriptionAdapter> SetRemoteDescriptionObserver;
	TStrongPtr<FRtcpSessionDescriptionFactory> DescriptionFactory;
	FRtcpTickPoster PostToTick;
	FRtcpSignalingPoster PostToSignalingThread;
	// The video formats both codec factories list, in the encoder's order.
	TArray<FRtcpVideoFormat> SupportedVideoFormats;
};

class FRtcpConnection final : public IRtcpPeerConnectionObserver,
							  public IRtcpCreateDescriptionObserver,
							  public IRtcpSetLocalDescriptionObserver,
							  public IRtcpSetRemoteDescriptionObserver
{
public:
	explicit FRtcpConnection(PeerConnectionInterface::RTCConfiguration InConfiguration = {});
	~FRtcpConnection() override;

	void CreateLocalOffer();
	void CreateLocalAnswer();
	void SetRemoteAnswer(const FString& Sdp);
	// Applies the offer and asks for the answer at once (the peer connection queues it).
	void SetRemoteOffer(const FString& Sdp);
	void SetLocalAnswer(const FString& Sdp);

	TStrongPtr<FRtcpDataChannel> GetDataChannel() const { return DataChannel; }
	TStrongPtr<FRtcpOutgoingAudioChannel> GetOutgoingAudioChannel() const { return OutgoingAudioChannel; }
	// The channel of the remote audio track TrackId; empty without one (OnFrame is consumed either way).
	TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString& TrackId, TCallable<void(const FAudioFrame&)> OnFrame);
	bool IsAudioStreamPresented(const FString& TrackId) const;
	// The video formats the connection both sends and receives, as registered. Game thread, after
	// the connection was handed over.
	const TArray<FRtcpVideoFormat>& GetSupportedVideoFormats() const { return SupportedVideoFormats; }
	bool IsVideoStreamPresented(const FString& TrackId) const;
	// A new outgoing video channel whose track the peer connection sends from its next negotiation
	// on; empty when the factory makes none (each failure logged).
	TStrongPtr<FRtcpOutgoingVideoChannel> CreateOutgoingVideoChannel();
	// The channel of the remote video track TrackId, its decoded frames to OnVideoFrame once its sink
	// is attached on this thread ("AsyncAddSink"); empty without such a track (OnVideoFrame is
	// consumed either way).
	TStrongPtr<FRtcpIncomingVideoChannel> CreateIncomingVideoChannel(const FString& TrackId, FRtcpVideoFrameCallback OnVideoFrame);

	// Asks the peer connection for statistics on the signalling thread; OnReport runs exactly once
	// there, with the report, or with an empty pointer when the connection or its peer connection
	// is gone by then. An RTCP client already gone drops the request, OnReport uncalled. Any thread.
	void GetStats(TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnReport);

	// Once, on the signalling thread, right after the peer connection was made: takes everything
	// in (releasing what was there) and starts the event log (100 ms, an output that discards).
	void RegisterPeerConnection(FRtcpConnectionRegistration Registration);
	// Made at creation.
	void SetDataChannel(TStrongPtr<FRtcpDataChannel> Channel) { DataChannel = std::move(Channel); }
	void SetOutgoingAudioChannel(TStrongPtr<FRtcpOutgoingAudioChannel> Channel) { OutgoingAudioChannel = std::move(Channel); }
	const PeerConnectionInterface::RTCConfiguration& GetConfiguration() const { return Configuration; }
	const FRtcpSignalingPoster& GetSignalingPoster() const { return PostToSignalingThread; }

	// The first receiver of that kind ("audio", "video") whose track id equals TrackId: equal when
	// both are empty, otherwise compared without regard to ASCII case.
	TStrongPtr<RtpReceiverInterface> FindRtpReceiver(const char* Kind, const FString& TrackId) const;

	// IRtcpPeerConnectionObserver
	void OnSignalingChange(PeerConnectionInterface::SignalingState State) override;
	void OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>& StreamIds) override;
	void OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver) override;
	void OnAddStream(TStrongPtr<MediaStreamInterface> Stream) override;
	void OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream) override;
	void OnDataChannel(TStrongPtr<DataChannelInterface> Channel) override;
	void OnRenegotiationNeeded() override;
	void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState State) override;
	void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState State) override;
	void OnIceCandidate(const IceCandidateInterface* Candidate) override;
	void OnIceConnectionReceivingChange(bool bReceiving) override;
	// IRtcpCreateDescriptionObserver
	void OnCreateSessionDescriptionSuccess(std::unique_ptr<SessionDescriptionInterface> Description) override;
	void OnCreateSessionDescriptionFailure(const RTCError& Error) override;
	// IRtcpSetLocalDescriptionObserver
	void OnSetLocalSessionDescriptionSuccess() override;
	void OnSetLocalSessionDescriptionFailure(const RTCError& Error) override;
	// IRtcpSetRemoteDescriptionObserver
	void OnSetRemoteSessionDescriptionSuccess() override;
	void OnSetRemoteSessionDescriptionFailure(const RTCError& Error) override;

private:
	void SetRemoteDescription(SdpType Type, const FString& Sdp, const TCHAR* Operation, const ANSICHAR* FailureTask);
	void SetLocalDescription(SdpType Type, const std::string& Sdp);
	// Posts a task, traced under ScopeName (a literal), that calls Event with Args.
	template <typename... TArgs>
	void PostEvent(const ANSICHAR* ScopeName, const TCallable<void(TArgs...)>& Event, std::decay_t<TArgs>... Args);
	void Close();

	FRtcpTickPoster PostToTick;
	FRtcpSignalingPoster PostToSignalingThread;
	FRtcpConnectionEvents Events;
	TStrongPtr<PeerConnectionInterface> PeerConnection;
	std::unique_ptr<FPeerConnectionObserverForwarder> ObserverForwarder;
	TStrongPtr<FRtcpCreateDescriptionAdapter> CreateDescriptionObserver;
	TStrongPtr<FRtcpSetLocalDescriptionAdapter> SetLocalDescriptionObserver;
	TStrongPtr<FRtcpSetRemoteDescriptionAdapter> SetRemoteDescriptionObserver;
	TStrongPtr<FRtcpSessionDescriptionFactory> DescriptionFactory;
	PeerConnectionInterface::RTCConfiguration Configuration;
	TStrongPtr<FRtcpDataChannel> DataChannel;
	TStrongPtr<FRtcpOutgoingAudioChannel> OutgoingAudioChannel;
	FRtcpIncomingAudioFactory IncomingAudioFactory;
	FRtcpOutgoingVideoFactory OutgoingVideoFactory;
	FRtcpIncomingVideoFactory IncomingVideoFactory;
	TArray<FRtcpVideoFormat> SupportedVideoFormats;
};
} // namespace LibRtc
