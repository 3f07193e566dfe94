/*
 * Builds a complete peer connection for a client: the device module, audio processing and WebRTC
 * factory first, then the peer connection, an optional data channel and the outgoing audio track,
 * and last the registration that hands the parts to an FRtcpConnection. A factory, peer
 * connection, channel, source or track that cannot be made is logged and ends the call with null.
 * Until registration the locals of CreatePeerConnection own what was built, so their declaration
 * order decides the order of teardown. Work posted later goes to the tick service or to the
 * signalling thread, and refers back to the client and the connection weakly.
 */
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"

#include "Protocols/Rtcp/RtcpChannelFactories.h"
#include "Protocols/Rtcp/RtcpCustomAudioCodec.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpVideoCodecAdapters.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "String/CharConversion.h"

#include <atomic>

namespace LibRtc
{
namespace
{
// Null selects CreateModularPeerConnectionFactory. Atomic because the setter and
// CreatePeerConnection may run on different threads.
std::atomic<FPeerConnectionFactoryMaker> GFactoryMaker{nullptr};

template <typename... TArgs>
void LogRtcp(ELogLevel Level, const TCHAR* Pattern, TArgs&&... Args)
{
	LogFormatted(GetLog(), Level, ELogCategory::Rtcp, Pattern, std::forward<TArgs>(Args)...);
}

// Copies by explicit length into an owning string, because the converted buffer dies with this
// function.
std::string ToUtf8(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

FString ToFString(const char* Text)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text));
}
} // namespace

void SetPeerConnectionFactoryMakerForTesting(FPeerConnectionFactoryMaker Maker)
{
	GFactoryMaker.store(Maker);
}

TStrongPtr<FRtcpConnection> FRtcpClient::CreatePeerConnection(TStrongPtr<ITickService> TickService,
	const FRtcpPeerConnectionOptions& Options, FRtcpConnectionEvents Events, FRtcpReadyToSend OnReadyToSend,
	FRtcpDataReceived OnDataReceived)
{
	const FTraceScope Scope("LibRtc::FRtcpClient::CreatePeerConnection");
	// Declared outside the traced block below because the audio channel, the track and the
	// registration still need them after that block ends.
	TStrongPtr<FAudioDeviceModule> Module;
	TStrongPtr<AudioProcessing> Processing;
	TStrongPtr<PeerConnectionFactoryInterface> Factory;
	std::vector<SdpVideoFormat> EncoderFormats;
	std::vector<SdpVideoFormat> DecoderFormats;
	{
		const FTraceScope EnvironmentScope("LibRtc::FRtcpClient::CreatePeerConnectionEnviroment");
		// The module reports a kind as built in exactly when the options do not ask for it, so the
		// voice engine's processing runs what they ask.
		Module = MakeStrong<FAudioDeviceModule>(Options.bEchoCancellation, Options.bAutoGainControl, Options.bNoiseSuppression);
		LogRtcp(ELogLevel::VeryVerbose, u"'FStubEchoDetector' is being used");
		AudioProcessingBuilder Builder;
		Builder.SetEchoDetector(MakeStrong<FStubEchoDetector>());
		// Always a canceller: the conference may switch it on during the call.
		Builder.SetEchoControlFactory(std::make_unique<EchoCanceller3Factory>());
		Processing = Builder.Create();
		PeerConnectionFactoryDependencies Dependencies;
		Dependencies.network_thread = FindThread(EThreadContext::Network);
		Dependencies.worker_thread = FindThread(EThreadContext::Worker);
		Dependencies.signaling_thread = FindThread(EThreadContext::Signaling);
		Dependencies.audio_device_module = Module;
		Dependencies.audio_processing = Processing;
		// An application codec registered now replaces the layer's Opus for this connection.
		if (const TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings(); Settings && Settings->HasCustomAudioCodec())
		{
			Dependencies.audio_encoder_factory = MakeStrong<FCustomAudioEncoderFactory>(Settings);
			Dependencies.audio_decoder_factory = MakeStrong<FCustomAudioDecoderFactory>(Settings);
		}
		// The layer's video factories: the decoder side answers format queries from one and makes
		// decoders through a second, whose decoders hand on every picture wrapped for the channels.
		const TStrongPtr<VideoEncoderFactory> VideoEncoders = MakeStrong<FVideoEncoderFactoryAdapter>(CreateBuiltinVideoEncoderFactory());
		const TStrongPtr<VideoDecoderFactory> VideoDecoders = MakeStrong<FVideoDecoderFactoryAdapter>(
			CreateBuiltinVideoDecoderFactory(), MakeStrong<FWrappedVideoDecoderFactory>(CreateBuiltinVideoDecoderFactory()));
		// Read while the factories are at hand; the registration later combines both lists into
		// the formats the connection supports.
		EncoderFormats = VideoEncoders->GetSupportedFormats();
		DecoderFormats = VideoDecoders->GetSupportedFormats();
		Dependencies.video_encoder_factory = VideoEncoders;
		Dependencies.video_decoder_factory = VideoDecoders;
		// Loaded once, so the null test and the call see the same pointer even if the maker is
		// replaced in between.
		const FPeerConnectionFactoryMaker Maker = GFactoryMaker.load();
		Factory = Maker ? Maker(Dependencies) : CreateModularPeerConnectionFactory(Dependencies);
		if (!Factory)
		{
			LogRtcp(ELogLevel::Error, u"Failed to initialize PeerConnectionFactory");
		}
		else
		{
			PeerConnectionFactoryInterface::Options FactoryOptions;
			// Lets SRTP negotiate the AES-GCM suites. It has to be set before
			// CreatePeerConnection, since a peer connection takes the factory's options when it is
			// created.
			FactoryOptions.crypto_options.srtp.enable_gcm_crypto_suites = true;
			Factory->SetOptions(FactoryOptions);
		}
	}
	if (!Factory)
	{
		return nullptr;
	}

	PeerConnectionInterface::RTCConfiguration Configuration;
	for (const FRtcpIceServer& Server : Options.IceServers)
	{
		PeerConnectionInterface::IceServer IceServer;
		// Each configured server becomes an entry with exactly one URL and its own credentials.
		// The log line below prints RedactedText instead of any of them.
		IceServer.urls.push_back(ToUtf8(Server.Url));
		IceServer.username = ToUtf8(Server.Username);
		IceServer.password = ToUtf8(Server.Password);
		Configuration.servers.push_back(std::move(IceServer));
		LogRtcp(ELogLevel::Verbose, u"Adding STUN server to configuration : {0}", FString(RedactedText));
	}
	Configuration.enable_dtls_srtp = true;
	// Plan B puts all tracks of one media kind into a single SDP section, so the remote
	// description has to use the same layout.
	Configuration.sdp_semantics = PeerConnectionInterface::SdpSemantics::kPlanB;
	TStrongPtr<FRtcpConnection> Connection = MakeStrong<FRtcpConnection>(Configuration);

	// The peer connection keeps only the raw observer pointer passed below, so the forwarder must
	// outlive it. Being declared first, it is destroyed after PeerConnection on every early
	// return.
	auto Forwarder = std::make_unique<FPeerConnectionObserverForwarder>(Connection.Get());
	TStrongPtr<PeerConnectionInterface> PeerConnection = Factory->CreatePeerConnection(Configuration, nullptr, nullptr, Forwarder.get());
	if (!PeerConnection)
	{
		LogRtcp(ELogLevel::Error, u"Failed to create PeerConnection");
		return nullptr;
	}
	LogRtcp(ELogLevel::Info, u"PeerConnection has been created");
	// Until registration the connection does not own the peer connection: a failure below closes it
	// here, before the forwarder it calls goes.
	struct FCloseOnFailure
	{
		// Points at the local variable rather than holding a copy, so that setting PeerConnection
		// to null after registration disarms the guard. As the later declaration it is destroyed
		// before PeerConnection and the forwarder, which makes Close run while both still exist.
		TStrongPtr<PeerConnectionInterface>* PeerConnection;
		~FCloseOnFailure()
		{
			if (*PeerConnection)
			{
				(*PeerConnection)->Close();
			}
		}
	} CloseOnFailure{&PeerConnection};

	if (Options.bCreateDataChannel)
	{
		DataChannelInit Init;
		Init.reliable = Options.bDataChannelReliable;
		Init.ordered = true;
		Init.protocol = "Data channel protocol";
		// Negotiated means that no open message travels in-band: both peers must create the
		// channel themselves with the same id, here 1.
		Init.negotiated = true;
		Init.id = 1;
		// The conference asked for data: a connection without its channel would never report
		// readiness, so a refusal fails the whole creation.
		TStrongPtr<DataChannelInterface> Channel = PeerConnection->CreateDataChannel("DataChannelLabel", &Init);
		if (!Channel)
		{
			LogRtcp(ELogLevel::Error, u"Failed to create DataChannel. {0}", u"The peer connection refused the channel.");
			return nullptr;
		}
		// Readiness reports reach the game thread through the session's tick.
		FRtcpTaskPoster PostToTick = [TickService](TCallable<void()> Task) {
			// The strong capture keeps the tick service alive for as long as the poster exists.
			// The lambda is mutable because it owns the moved task and invokes it in place.
			TickService->AddTask([Task = std::move(Task)]() mutable {
				Task.Invoke();
				return true;
			});
		};
		// The two callables are consumed only on this path. Without a data channel they are simply
		// dropped when the call returns.
		Connection->SetDataChannel(FRtcpDataChannel::Create(std::move(Channel), std::move(OnReadyToSend), std::move(OnDataReceived),
			FRtcpDataChannel::MakeSignalingPoster(WeakSelf), std::move(PostToTick)));
	}

	AudioOptions Audio;
	// The same three flags were given to the device module, so the source's options and what the
	// module reports as built in stay consistent. Change them together.
	Audio.echo_cancellation = Options.bEchoCancellation;
	Audio.auto_gain_control = Options.bAutoGainControl;
	Audio.noise_suppression = Options.bNoiseSuppression;
	TStrongPtr<AudioSourceInterface> Source = Factory->CreateAudioSource(Audio);
	if (!Source)
	{
		LogRtcp(ELogLevel::Error, u"Failed to create audio source");
		return nullptr;
	}
	TStrongPtr<AudioTrackInterface> Track = Factory->CreateAudioTrack(NewRtcpTrackId(), Source.Get());
	if (!Track)
	{
		LogRtcp(ELogLevel::Error, u"Failed to create audio track");
		return nullptr;
	}
	const RTCError Added = PeerConnection->AddTrack(Track, {"local"});
	if (!Added.ok())
	{
		LogRtcp(ELogLevel::Error, u"Failed to add audio track to PeerConnection: {0}", ToFString(Added.message()));
		return nullptr;
	}
	// The channel receives the very module and processing the factory was built with, so what it
	// changes there applies to this connection's audio.
	Connection->SetOutgoingAudioChannel(AdoptReleasedOnSignaling(new FRtcpOutgoingAudioChannel(Module, Track, Processing), WeakSelf));

	FRtcpConnectionRegistration Registration;
	Registration.Events = std::move(Events);
	Registration.IncomingAudioFactory = MakeIncomingAudioFactory(Module, WeakSelf);
	Registration.OutgoingVideoFactory = MakeOutgoingVideoFactory(Factory, WeakSelf);
	Registration.IncomingVideoFactory = MakeIncomingVideoFactory(WeakSelf);
	Registration.PeerConnection = PeerConnection;
	// Ownership of the observer moves along with the peer connection that calls it; handing over
	// only one of them would break the lifetime rule above.
	Registration.ObserverForwarder = std::move(Forwarder);
	{
		const FTraceScope FormatsScope("LibRtc::FRtcpConnection::SetSupportedVideoFormats");
		Registration.SupportedVideoFormats = SupportedVideoFormats(EncoderFormats, DecoderFormats);
	}
	// Observers and posters given to the connection refer back to it weakly; a strong reference
	// would let the connection keep itself alive through its own registration.
	const TWeakRef<FRtcpConnection> WeakConnection(Connection);
	Registration.CreateDescriptionObserver = MakeStrong<FRtcpCreateDescriptionAdapter>(WeakConnection);
	Registration.SetLocalDescriptionObserver = MakeStrong<FRtcpSetLocalDescriptionAdapter>(WeakConnection);
	Registration.SetRemoteDescriptionObserver = MakeStrong<FRtcpSetRemoteDescriptionAdapter>(WeakConnection);
	Registration.DescriptionFactory = MakeStrong<FRtcpSessionDescriptionFactory>();
	Registration.PostToTick = [TickService](TCallable<void()> Task) {
		TickService->AddTask([Task = std::move(Task)]() mutable {
			Task.Invoke();
			return true;
		});
	};
	// Pins the client only for the duration of the post. Once the client is gone the task is
	// dropped without being invoked.
	Registration.PostToSignalingThread = [Client = WeakSelf, WeakConnection](TCallable<void(FRtcpConnection*)> Task) {
		const TStrongPtr<FRtcpClient> Pinned = Client.Acquire();
		if (!Pinned)
		{
			return;
		}
		Pinned->InvokeOnThread(EThreadContext::Signaling, [WeakConnection, Task = std::move(Task)]() mutable {
			// Acquired when the task runs, not when it is posted. A connection destroyed in
			// between yields null and the task is still invoked, so each task must accept a null
			// connection.
			const TStrongPtr<FRtcpConnection> Target = WeakConnection.Acquire();
			Task.Invoke(Target.Get());
		});
	};
	Connection->RegisterPeerConnection(std::move(Registration));
	// Disarms CloseOnFailure: the registration holds its own reference, and leaving this one set
	// would close the live connection on return.
	PeerConnection = nullptr;
	return Connection;
}
} // namespace LibRtc
