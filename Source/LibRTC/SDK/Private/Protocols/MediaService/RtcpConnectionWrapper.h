// The media connection of one conference as the media-service client sees it: what the join
// response handed over (media options, stream set, remote participants), the callbacks it installed
// and the rules by which results come back (the connection-created callback once while the result is
// outstanding, the result once, a later failure once to the failure subscribers). The SDP
// negotiation itself plugs in through IRtcpNegotiation; the RTCP connection through
// IRtcpMediaConnection.
//
// Threads: the game thread, during the LibRtc tick or the WebSocket's event delivery. A negotiation
// reports back on the game thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "Protocols/Rtcp/RtcpVideoFormat.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class IStreamHandler;
class FRtcpConnectionWrapper;
class FRtcpDataChannel;
class FRtcpStatsReport;

// What the media-service client asks of a conference's RTCP connection. Both run on the WebRTC
// signalling thread.
class IRtcpMediaConnection
{
public:
	virtual ~IRtcpMediaConnection() = default;
	// The video formats the connection both sends and receives; empty without video.
	virtual TArray<FRtcpVideoFormat> GetSupportedVideoFormats() const { return {}; }
	// Whether the remote description announces stream StreamId of that medium.
	virtual bool IsStreamPresented(EStreamMedia Media, const FString& StreamId) = 0;
	// The incoming audio channel of stream StreamId, its decoded frames to OnFrame; empty when the
	// stream has no track.
	virtual TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString& StreamId,
		TCallable<void(const FAudioFrame&)> OnFrame) = 0;
	// The incoming video channel of stream StreamId, its decoded frames to OnFrame once its sink is
	// attached; empty when the stream has no track.
	virtual TStrongPtr<FRtcpIncomingVideoChannel> CreateIncomingVideoChannel(const FString& StreamId, FRtcpVideoFrameCallback OnFrame)
	{
		(void)StreamId, (void)OnFrame;
		return {};
	}
	// The connection's own outgoing audio channel and data channel; empty when it has none. Any
	// thread.
	virtual TStrongPtr<FRtcpOutgoingAudioChannel> GetOutgoingAudioChannel() const { return {}; }
	virtual TStrongPtr<FRtcpDataChannel> GetDataChannel() const { return {}; }
	// Asks WebRTC for the connection's statistics: OnReport runs at most once, on a WebRTC thread,
	// with an empty report when the peer connection is gone by then. Any thread.
	virtual void GetStats(TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnReport) { (void)OnReport; }
	// A new outgoing video channel on the connection; empty when none can be made (a connection
	// without video sending). Signalling thread.
	virtual TStrongPtr<FRtcpOutgoingVideoChannel> CreateOutgoingVideoChannel() { return {}; }
};

struct FIceServerOptions
{
	FString Urls;
	FString Username;
	FString Credential;
};

// The input of the negotiation, gathered from the join response and the conference.
struct FRtcpMediaOptions
{
	TArray<FString> CandidateHosts;
	uint16 UdpPort = 0;
	uint16 TlsPort = 0;
	TArray<FIceServerOptions> IceServers;
	FString IceUfrag;
	FString IcePwd;
	FString Fingerprint;
	bool bDtx = false;
	FString UserToken;
	uint32 AudioSsrc = 0;
	uint32 VideoSsrc = 0;
	TArray<FString> VideoCodecs;
	bool bVideoEnabled = false;
	TMaybe<int32> MediaSettings[3];
	bool bEchoCancellation = false;
	bool bGainControl = false;
	bool bNoiseSuppression = false;
	bool bSyncSubscribe = false;
	bool bDataEnabled = false;
	bool bDataReliable = false;
	uint32 PacketTime = 0;
};

// A conference's stream-id mappings and stream handlers, audio and video.
struct FStreamSet
{
	TStrongPtr<FRtcpStreamPoolWrapper> AudioMapping;
	TStrongPtr<FRtcpStreamPoolWrapper> VideoMapping;
	TStrongPtr<IStreamHandler> AudioHandler;
	TStrongPtr<IStreamHandler> VideoHandler;
};

// The data channel's two callables: ready to send (largest chunk), data received (identifiers,
// payload) on the signalling thread.
struct FDataChannelCallbacks
{
	TCallable<void(uint64)> OnReadyToSend;
	TCallable<void(const TArray<FString>&, const TArray<uint8>&)> OnDataReceived;
};

// The SDP negotiation over the RTCP connection. Negotiate creates the connection when the wrapper
// has none (FRtcpConnectionWrapper::OnRtcpConnectionCreated), applies the media server's offer and
// sets the edited answer; it ends each round with FRtcpConnectionWrapper::OnNegotiationFinished and
// reports the media connection through ReportMediaConnectionResult.
class IRtcpNegotiation
{
public:
	virtual ~IRtcpNegotiation() = default;
	virtual void Negotiate(FRtcpConnectionWrapper& Wrapper) = 0;
	// Closes Connection on the thread it runs on and releases it there, then runs Completion on the
	// session's tick.
	virtual void ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection> Connection, TCallable<void()> Completion) = 0;
};

class FRtcpConnectionWrapper
{
public:
	using FConnectionCreated = TCallable<void(const TStrongPtr<IRtcpMediaConnection>&)>;
	// (success, error text, result code).
	using FMediaConnectionResult = TCallable<void(bool, const FString&, int32)>;
	using FFailureHandler = TCallable<void(int32, const FString&)>;

	FRtcpConnectionWrapper(TStrongPtr<IRtcpNegotiation> InNegotiation, FRtcpMediaOptions InOptions, FStreamSet InStreams,
		FDataChannelCallbacks InDataCallbacks, TCallable<void(const FString&)> InSendJoinUpdate);

	// A negotiation already running marks one pending, which starts when the running one has set its
	// local answer. A negotiation that failed stays running: later calls only mark one pending.
	void StartNegotiation();
	// The first entry of VideoStreams for that participant (ASCII case ignored); null when none.
	FVideoStreamEntry* FindVideoStream(const FString& ParticipantId);

	// The two callbacks that Abort clears; the failure handlers are silenced with them.
	void SetEventCallbacks(FConnectionCreated InConnectionCreated, FMediaConnectionResult InMediaConnectionResult);
	void ClearEventCallbacks();
	// Failures after the first media-connection result go here, once per wrapper.
	void SubscribeFailure(FFailureHandler Handler);

	bool HasRtcpConnection() const { return Connection.IsValid(); }
	const TStrongPtr<IRtcpMediaConnection>& GetRtcpConnection() const { return Connection; }
	// The connection, which the wrapper no longer holds.
	TStrongPtr<IRtcpMediaConnection> TakeRtcpConnection();

	bool IsSyncSubscribeEnabled() const { return Options.bSyncSubscribe; }
	// Joined with video, own video starts muted: the server only sends until the application
	// unmutes it.
	bool bOwnVideoMuted = true;
	// The streams the next offer describes, and the copy the running negotiation took of them.
	TArray<FVideoStreamEntry> VideoStreams;
	TArray<FVideoStreamEntry> NegotiatedVideoStreams;

	const FRtcpMediaOptions& GetOptions() const { return Options; }
	const FStreamSet& GetStreams() const { return Streams; }
	const FDataChannelCallbacks& GetDataCallbacks() const { return DataCallbacks; }
	IRtcpNegotiation& GetNegotiation() const { return *Negotiation; }

	// Reports of the negotiation.
	void OnRtcpConnectionCreated(TStrongPtr<IRtcpMediaConnection> NewConnection);
	// The local answer is set: runs the OnNegotiated callables of the entries this negotiation
	// carried, then a pending negotiation.
	void OnNegotiationFinished();
	// The result callable takes the first report while installed and is emptied; after that a
	// failure goes to the failure handlers, once in the wrapper's life; anything else is dropped.
	void ReportMediaConnectionResult(bool bSuccess, const FString& ErrorText, int32 ResultCode);
	// The fingerprint of the local answer, for "join_update".
	void SendJoinUpdate(const FString& Fingerprint);

	TWeakRef<FRtcpConnectionWrapper> WeakSelf;

private:
	TStrongPtr<IRtcpNegotiation> Negotiation;
	FRtcpMediaOptions Options;
	FStreamSet Streams;
	FDataChannelCallbacks DataCallbacks;
	TCallable<void(const FString&)> JoinUpdate;
	TStrongPtr<IRtcpMediaConnection> Connection;
	FConnectionCreated ConnectionCreated;
	FMediaConnectionResult MediaConnectionResult;
	TArray<FFailureHandler> FailureHandlers;
	bool bNegotiationInProgress = false;
	bool bNegotiationPending = false;
	bool bFailureRaised = false;
};

TStrongPtr<FRtcpConnectionWrapper> MakeRtcpConnectionWrapper(TStrongPtr<IRtcpNegotiation> Negotiation, FRtcpMediaOptions Options,
	FStreamSet Streams, FDataChannelCallbacks DataCallbacks, TCallable<void(const FString&)> SendJoinUpdate);
} // namespace LibRtc
