/*
 * Drives the SDP rounds of a conference's peer connection by passing work between two threads.
 * Negotiate either reuses a live connection or has CreateConnection build one in a signalling
 * task, whose result comes back through a tick task to OnConnectionCreated. ApplyOffer then sends
 * an offer down to the connection, and OnAnswer takes the reply and sends the edited answer down
 * in turn. The negotiation keeps only a weak reference to the connection, while a small adapter
 * handed to the wrapper holds a strong one.
 */
#include "Protocols/MediaService/RtcpNegotiation.h"

#include "Logging/LibRtcLog.h"
#include "Protocols/MediaService/MediaServiceLog.h"
#include "Protocols/MediaService/SdpOffer.h"
#include "Protocols/MediaService/StreamHandlers.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpConnection.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "Results/ResultCodes.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// The media-service client's view of the RTCP connection; holding it keeps the connection.
	class FRtcpMediaConnection final : public IRtcpMediaConnection
	{
	public:
		// The reference must not be empty, since the methods dereference it without a test.
		// OnConnectionCreated, which builds this view, has already returned on an empty one.
		explicit FRtcpMediaConnection(TStrongPtr<FRtcpConnection> InConnection)
			: Connection(std::move(InConnection))
		{
		}
		bool IsStreamPresented(EStreamMedia Media, const FString& StreamId) override
		{
			return Media == EStreamMedia::Audio ? Connection->IsAudioStreamPresented(StreamId) : Connection->IsVideoStreamPresented(StreamId);
		}
		TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString& StreamId,
			TCallable<void(const FAudioFrame&)> OnFrame) override
		{
			return Connection->CreateIncomingAudioChannel(StreamId, std::move(OnFrame));
		}
		TArray<FRtcpVideoFormat> GetSupportedVideoFormats() const override { return Connection->GetSupportedVideoFormats(); }
		TStrongPtr<FRtcpOutgoingAudioChannel> GetOutgoingAudioChannel() const override { return Connection->GetOutgoingAudioChannel(); }
		TStrongPtr<FRtcpDataChannel> GetDataChannel() const override { return Connection->GetDataChannel(); }
		void GetStats(TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnReport) override { Connection->GetStats(std::move(OnReport)); }
		TStrongPtr<FRtcpOutgoingVideoChannel> CreateOutgoingVideoChannel() override { return Connection->CreateOutgoingVideoChannel(); }
		TStrongPtr<FRtcpIncomingVideoChannel> CreateIncomingVideoChannel(const FString& StreamId, FRtcpVideoFrameCallback OnFrame) override
		{
			return Connection->CreateIncomingVideoChannel(StreamId, std::move(OnFrame));
		}

	private:
		TStrongPtr<FRtcpConnection> Connection;
	};

	// Makes a separate copy, so the signalling task that receives it never reads the wrapper's
	// options, which belong to the game thread.
	FRtcpPeerConnectionOptions ConnectionOptionsOf(const FRtcpMediaOptions& Options)
	{
		FRtcpPeerConnectionOptions Out;
		Out.bCreateDataChannel = Options.bDataEnabled;
		Out.bDataChannelReliable = Options.bDataReliable;
		Out.bEchoCancellation = Options.bEchoCancellation;
		Out.bAutoGainControl = Options.bGainControl;
		Out.bNoiseSuppression = Options.bNoiseSuppression;
		for (const FIceServerOptions& Server : Options.IceServers)
		{
			Out.IceServers.Add(FRtcpIceServer{Server.Urls, Server.Username, Server.Credential});
		}
		return Out;
	}

	// Runs Event with the wrapper and the negotiation while both are alive.
	template <typename TEvent>
	auto Guarded(TWeakRef<FRtcpConnectionWrapper> WeakWrapper, TWeakRef<FRtcpNegotiation> WeakNegotiation, TEvent Event)
	{
		// The captures are weak because the events are handed to the connection, which the wrapper
		// in turn owns: strong ones could form a cycle that keeps all of them alive.
		return [WeakWrapper, WeakNegotiation, Event = std::move(Event)](const auto&... Args) {
			// Both are pinned in locals so that neither can be destroyed while Event runs. If
			// either has gone, the event is dropped without a trace.
			TStrongPtr<FRtcpConnectionWrapper> Wrapper = WeakWrapper.Acquire();
			TStrongPtr<FRtcpNegotiation> Negotiation = WeakNegotiation.Acquire();
			if (Wrapper && Negotiation)
			{
				Event(*Wrapper, *Negotiation, Args...);
			}
		};
	}

	void ForwardTrack(FRtcpConnectionWrapper& Wrapper, EStreamMedia Media, bool bAdded, const FString& StreamId)
	{
		// A track event may still arrive after the wrapper has let go of its connection; it is
		// ignored, so the handlers hear only of streams on a current one.
		if (!Wrapper.HasRtcpConnection())
		{
			return;
		}
		const FStreamSet& Streams = Wrapper.GetStreams();
		// Any value other than Audio selects the video handler. An empty handler drops the event.
		const TStrongPtr<IStreamHandler>& Handler = Media == EStreamMedia::Audio ? Streams.AudioHandler : Streams.VideoHandler;
		if (!Handler)
		{
			return;
		}
		if (bAdded)
		{
			Handler->OnAddStream(StreamId);
		}
		else
		{
			Handler->OnRemoveStream(StreamId);
		}
	}
} // namespace

TStrongPtr<FRtcpNegotiation> FRtcpNegotiation::Create(TStrongPtr<ITickService> TickService, TStrongPtr<FRtcpClient> Client)
{
	TStrongPtr<FRtcpNegotiation> Negotiation = MakeStrong<FRtcpNegotiation>(std::move(TickService), std::move(Client));
	// WeakSelf can be set only once a strong pointer exists, hence here and not in the
	// constructor. An instance built without Create would keep it empty, and its connection events
	// and creation result would all be dropped.
	Negotiation->WeakSelf = Negotiation;
	return Negotiation;
}

FRtcpNegotiation::FRtcpNegotiation(TStrongPtr<ITickService> InTickService, TStrongPtr<FRtcpClient> InClient)
	: TickService(std::move(InTickService))
	, Client(std::move(InClient))
{
}

void FRtcpNegotiation::Negotiate(FRtcpConnectionWrapper& Wrapper)
{
	// Reuse needs both: the wrapper still has its view, and the weak reference still resolves. On
	// the first round, or after ClearRtcpConnection, the reference is empty and a new connection
	// is made.
	if (Wrapper.HasRtcpConnection() && Connection.Acquire())
	{
		ApplyOffer(Wrapper);
		return;
	}
	CreateConnection(Wrapper);
}

void FRtcpNegotiation::CreateConnection(FRtcpConnectionWrapper& Wrapper)
{
	const TWeakRef<FRtcpConnectionWrapper> WeakWrapper = Wrapper.WeakSelf;
	if (!Client || !Client->IsInitialized())
	{
		// No signalling thread would ever run the task: fail the round as a refused creation.
		TickService->AddTask([WeakWrapper, WeakNegotiation = WeakSelf]() {
			TStrongPtr<FRtcpConnectionWrapper> Pinned = WeakWrapper.Acquire();
			TStrongPtr<FRtcpNegotiation> Negotiation = WeakNegotiation.Acquire();
			if (Pinned && Negotiation)
			{
				Negotiation->OnConnectionCreated(*Pinned, TStrongPtr<FRtcpConnection>());
			}
			return true;
		});
		return;
	}

	FRtcpConnectionEvents Events;
	Events.OnSdpAnswerSuccess = Guarded(WeakWrapper, WeakSelf,
		[](FRtcpConnectionWrapper& Owner, FRtcpNegotiation& Self, const FRtcpSessionDescription& Answer) { Self.OnAnswer(Owner, Answer.Sdp); });
	// Setting the local description is the last step of a round, so this event, not the ICE one,
	// tells the wrapper that the round is over.
	Events.OnSetLocalSdpSuccess = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation&) {
		LogMs(ELogLevel::Verbose, u"OnSetLocalSdpSuccess");
		Owner.OnNegotiationFinished();
	});
	Events.OnSetRemoteSdpSuccess = Guarded(WeakWrapper, WeakSelf,
		[](FRtcpConnectionWrapper&, FRtcpNegotiation&) { LogMs(ELogLevel::Verbose, u"OnSetRemoteSdpSuccess"); });
	// ICE success is a result for the wrapper and does not end the round. It carries an empty text
	// and code 0.
	Events.OnIceConnectionComplete = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation& Self) {
		LogMs(ELogLevel::Verbose, u"OnIceConnectionComplete");
		Self.Report(Owner, true, FString(), 0);
	});
	// The code that comes with the event is passed on unchanged, unlike the SDP error below, which
	// has one fixed result code.
	Events.OnIceConnectionFailed = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation& Self, int32 Code) {
		LogMs(ELogLevel::Info, u"OnError");
		Self.Report(Owner, false, FString(u"ICE connection failed"), Code);
	});
	Events.OnSdpError = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation& Self) {
		LogMs(ELogLevel::Info, u"OnSdpError");
		Self.Report(Owner, false, FString(u"Initial SDP negotiation failed"), static_cast<int32>(EResultCode::SdpError));
	});
	Events.OnAudioTrackAdded = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation&, const FString& Id) {
		ForwardTrack(Owner, EStreamMedia::Audio, true, Id);
	});
	Events.OnVideoTrackAdded = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation&, const FString& Id) {
		ForwardTrack(Owner, EStreamMedia::Video, true, Id);
	});
	Events.OnAudioTrackRemoved = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation&, const FString& Id) {
		ForwardTrack(Owner, EStreamMedia::Audio, false, Id);
	});
	Events.OnVideoTrackRemoved = Guarded(WeakWrapper, WeakSelf, [](FRtcpConnectionWrapper& Owner, FRtcpNegotiation&, const FString& Id) {
		ForwardTrack(Owner, EStreamMedia::Video, false, Id);
	});

	// The data channel's callables as the wrapper was given them; each message's payload copied
	// out of the layer's buffer.
	const FDataChannelCallbacks& Data = Wrapper.GetDataCallbacks();
	FRtcpReadyToSend OnReadyToSend = Data.OnReadyToSend;
	FRtcpDataReceived OnDataReceived = [Received = Data.OnDataReceived](const TArray<FString>& Ids, TStrongPtr<FRtcpDataMessage> Message) {
		if (!Received.IsSet() || !Message)
		{
			return;
		}
		const FRtcpDataMessage::FData Payload = Message->GetData();
		TArray<uint8> Bytes;
		// A message with null data or size 0 is still delivered, as an empty array.
		if (Payload.Data && Payload.Size > 0)
		{
			Bytes.Append(Payload.Data, Payload.Size);
		}
		Received.Invoke(Ids, Bytes);
	};

	Client->InvokeOnThread(EThreadContext::Signaling,
		[Rtcp = Client, Tick = TickService, Options = ConnectionOptionsOf(Wrapper.GetOptions()), Events = std::move(Events),
			OnReadyToSend = std::move(OnReadyToSend), OnDataReceived = std::move(OnDataReceived), WeakWrapper,
			WeakNegotiation = WeakSelf]() {
			LogMs(ELogLevel::Verbose, u"AsyncCreatePeerConnection");
			TStrongPtr<FRtcpConnection> Created = Rtcp->CreatePeerConnection(Tick, Options, Events, OnReadyToSend, OnDataReceived);
			// Created travels as a strong reference because the wrapper does not own the
			// connection yet. If the wrapper or the negotiation has gone when the task runs, the
			// reference is released with the task. A failed creation takes the same route as an
			// empty pointer.
			Tick->AddTask([Created, WeakWrapper, WeakNegotiation]() {
				TStrongPtr<FRtcpConnectionWrapper> Pinned = WeakWrapper.Acquire();
				TStrongPtr<FRtcpNegotiation> Negotiation = WeakNegotiation.Acquire();
				if (Pinned && Negotiation)
				{
					Negotiation->OnConnectionCreated(*Pinned, Created);
				}
				return true;
			});
		});
}

void FRtcpNegotiation::OnConnectionCreated(FRtcpConnectionWrapper& Wrapper, TStrongPtr<FRtcpConnection> Created)
{
	if (!Created)
	{
		// The round stays in progress: later negotiations only mark a restart.
		LogMs(ELogLevel::Error, u"Failed to create RtcpConnection");
		Report(Wrapper, false, FString(u"Failed to create RtcpConnection"), static_cast<int32>(EResultCode::RtcpFailure));
		return;
	}
	// Both the weak reference and the wrapper's view must be set before ApplyOffer. Its task
	// captures Connection, and it reads the supported video formats through the view; with no
	// formats, a conference with video enabled would fail for want of a codec.
	Connection = Created;
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp, u"'RtcpConnection' has been created");
	Wrapper.OnRtcpConnectionCreated(MakeStrong<FRtcpMediaConnection>(Created));
	ApplyOffer(Wrapper);
}

void FRtcpNegotiation::ApplyOffer(FRtcpConnectionWrapper& Wrapper)
{
	const FStreamSet& Streams = Wrapper.GetStreams();
	FSdpOfferInput Input;
	// Input borrows pointers into the wrapper and its pools. That is enough because the
	// description is built before this function returns, and the task below receives only the
	// finished text.
	Input.Options = &Wrapper.GetOptions();
	Input.VideoStreams = &Wrapper.VideoStreams;
	Input.AudioPool = Streams.AudioMapping.Get();
	Input.VideoPool = Streams.VideoMapping.Get();
	// The concrete type of the pool matters to the audio direction: a reserved pool keeps audio at
	// sendrecv even with no streams. An empty mapping yields false.
	Input.bReservedAudioStreams = dynamic_cast<const FReservedStreamPoolWrapper*>(Streams.AudioMapping.Get()) != nullptr;
	Input.bOwnVideoMuted = Wrapper.bOwnVideoMuted;
	if (const TStrongPtr<IRtcpMediaConnection>& Media = Wrapper.GetRtcpConnection())
	{
		Input.SupportedVideoFormats = Media->GetSupportedVideoFormats();
	}
	TOneOf<FSdpDescription, FSdpOfferError> Built = BuildSdpOfferDescription(Input);
	if (const FSdpOfferError* Error = Built.GetIf<1>())
	{
		// Nothing is applied; the negotiation stays in progress.
		Report(Wrapper, false, Error->Message, Error->Code);
		return;
	}
	FString Offer = WriteSdpOffer(*Built.GetIf<0>());
	// The weak reference is resolved only when the task runs, so an offer still queued when the
	// connection goes away is dropped.
	Client->InvokeOnThread(EThreadContext::Signaling, [Target = Connection, Offer = std::move(Offer)]() {
		if (TStrongPtr<FRtcpConnection> Pinned = Target.Acquire())
		{
			LogMs(ELogLevel::Verbose, u"AsyncStartNegotiation");
			Pinned->SetRemoteOffer(Offer);
		}
	});
}

void FRtcpNegotiation::OnAnswer(FRtcpConnectionWrapper& Wrapper, const FString& Answer)
{
	LogMs(ELogLevel::Verbose, u"OnSdpAnswerSuccess");
	// The fingerprint goes out once per connection, with the first answer that has one. An answer
	// without it leaves the flag clear, so the next round tries again.
	if (!bFingerprintSent)
	{
		const FSdpAnswerCredentials Credentials = ReadSdpAnswerCredentials(Answer);
		if (!Credentials.Fingerprint.IsEmpty())
		{
			bFingerprintSent = true;
			Wrapper.SendJoinUpdate(Credentials.Fingerprint);
		}
	}
	if (!Wrapper.HasRtcpConnection())
	{
		return;
	}
	const FRtcpMediaOptions& Options = Wrapper.GetOptions();
	Client->InvokeOnThread(EThreadContext::Signaling,
		[Target = Connection, Edited = RewriteSdpAnswerSsrcs(Answer, Options.AudioSsrc, Options.VideoSsrc)]() {
			if (TStrongPtr<FRtcpConnection> Pinned = Target.Acquire())
			{
				LogMs(ELogLevel::Verbose, u"AsyncSetLocalAnswerDescription");
				Pinned->SetLocalAnswer(Edited);
			}
		});
}

void FRtcpNegotiation::Report(FRtcpConnectionWrapper& Wrapper, bool bSuccess, const FString& Text, int32 Code)
{
	// Text is captured by copy and the wrapper weakly; if the wrapper has gone when the task runs,
	// the result is dropped.
	TickService->AddTask([WeakWrapper = Wrapper.WeakSelf, bSuccess, Text, Code]() {
		if (TStrongPtr<FRtcpConnectionWrapper> Pinned = WeakWrapper.Acquire())
		{
			Pinned->ReportMediaConnectionResult(bSuccess, Text, Code);
		}
		return true;
	});
}

void FRtcpNegotiation::ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection> Released, TCallable<void()> Completion)
{
	// Releasing the last holder here closes the peer connection on this thread.
	Released.Reset();
	// With the reference emptied and the flag cleared, the next Negotiate acts as a first round:
	// it creates a connection and sends that one's fingerprint.
	Connection = TWeakRef<FRtcpConnection>();
	bFingerprintSent = false;
	// The task holds nothing but the completion, so it does not depend on the negotiation still
	// being alive.
	TickService->AddTask([Done = std::move(Completion)]() {
		Done.Invoke();
		return true;
	});
}
} // namespace LibRtc
