/*
 * Checks what a caller hands in and builds peer connections from it on the signalling thread.
 * CreateModularPeerConnectionFactory starts the GStreamer runtime before any factory exists, and
 * the factory then keeps one voice engine and one set of video formats that its connections share.
 * Bad input and failed starts come back as null, not as an error. The remaining functions pass
 * through to the runtime or wait for its threads to end.
 */
#include "GstPeerConnectionImpl.h"

#include "GstRuntime.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

namespace LibRtc
{
namespace
{
class FGstPeerConnectionFactory final : public PeerConnectionFactoryInterface
{
public:
	// The initialisers read members set before them: Voice and the video members read
	// Dependencies, and VideoFormats reads VideoDecoders. Members are initialised in the order of
	// their declaration, so that order must stay. A builtin encoder factory is made only to be
	// asked for its formats and is not kept.
	explicit FGstPeerConnectionFactory(PeerConnectionFactoryDependencies InDependencies)
		: Dependencies(InDependencies)
		, Voice(Dependencies.audio_device_module
				  ? std::make_shared<FVoiceEngine>(Dependencies.audio_device_module, Dependencies.audio_processing,
						Dependencies.audio_encoder_factory, Dependencies.audio_decoder_factory)
				  : nullptr)
		, VideoDecoders(Dependencies.video_decoder_factory ? Dependencies.video_decoder_factory : CreateBuiltinVideoDecoderFactory())
		, VideoFormats(CarriedVideoFormats(
			  Dependencies.video_encoder_factory ? *Dependencies.video_encoder_factory : *CreateBuiltinVideoEncoderFactory(), *VideoDecoders))
	{
	}

	TStrongPtr<AudioSourceInterface> CreateAudioSource(const AudioOptions& Options) override
	{
		// Without an audio device module there is no voice engine, and both audio sources and
		// audio tracks come back null.
		return Voice ? TStrongPtr<AudioSourceInterface>(MakeStrong<FLocalAudioSource>(Options)) : nullptr;
	}

	TStrongPtr<AudioTrackInterface> CreateAudioTrack(const std::string& Id, AudioSourceInterface* Source) override
	{
		// The track does not receive the source itself, only the processing the engine picks for
		// the source's options.
		return Voice && Source ? TStrongPtr<AudioTrackInterface>(MakeStrong<FLocalAudioTrack>(Id, Voice->ProcessingFor(Source->options())))
							   : nullptr;
	}

	TStrongPtr<VideoTrackInterface> CreateVideoTrack(const std::string& Id, TStrongPtr<VideoTrackSourceInterface> Source) override
	{
		return Source ? TStrongPtr<VideoTrackInterface>(MakeStrong<FLocalVideoTrack>(Id, std::move(Source))) : nullptr;
	}

	std::vector<std::string> GetSupportedVideoCodecs() const override
	{
		std::vector<std::string> Names;
		for (const SdpVideoFormat& Format : VideoFormats)
		{
			// One codec can stand in the list several times with different parameters: VP8, H264,
			// H264 gives VP8, H264, in the order of first appearance.
			if (std::find(Names.begin(), Names.end(), Format.name) == Names.end())
			{
				Names.push_back(Format.name);
			}
		}
		return Names;
	}

	TStrongPtr<PeerConnectionInterface> CreatePeerConnection(const PeerConnectionInterface::RTCConfiguration& Configuration,
		std::unique_ptr<BasicPortAllocator> Allocator, std::unique_ptr<RTCCertificateGeneratorInterface> Generator,
		PeerConnectionObserver* Observer) override
	{
		// Connections without an observer, with DTLS-SRTP turned off or with SDP semantics other
		// than Plan B are refused before anything is built.
		if (!Observer || Configuration.enable_dtls_srtp == false ||
			Configuration.sdp_semantics != PeerConnectionInterface::SdpSemantics::kPlanB)
		{
			return nullptr;
		}
		for (const PeerConnectionInterface::IceServer& Server : Configuration.servers)
		{
			// One server without URLs, or one URL of another scheme, refuses the whole
			// configuration. The comparison is case-sensitive, so "TURN:host" is refused too.
			if (Server.urls.empty())
			{
				return nullptr;
			}
			for (const std::string& Url : Server.urls)
			{
				if (Url.rfind("stun:", 0) != 0 && Url.rfind("stuns:", 0) != 0 && Url.rfind("turn:", 0) != 0 &&
					Url.rfind("turns:", 0) != 0)
				{
					return nullptr;
				}
			}
		}
		TStrongPtr<PeerConnectionInterface> Result;
		auto Shared = std::make_shared<std::tuple<std::unique_ptr<BasicPortAllocator>, std::unique_ptr<RTCCertificateGeneratorInterface>>>(
			std::move(Allocator), std::move(Generator));
		// Runs exactly once, on the signalling thread, since it moves the allocator and the
		// generator out of the tuple.
		auto Create = [&] {
			TStrongPtr<FGstPeerConnection> Connection = MakeStrong<FGstPeerConnection>(Dependencies.signaling_thread,
				DefaultNetworkManager, Configuration, std::move(std::get<0>(*Shared)), std::move(std::get<1>(*Shared)), Observer);
			// Voice and video must be attached before Initialize, because webrtcbin's threads read
			// them from the context as soon as pads appear.
			if (Voice)
			{
				Connection->AttachVoice(Voice);
			}
			Connection->AttachVideo(VideoDecoders, VideoFormats);
			// On failure Result stays null, and the local reference is dropped at the end of this
			// lambda, still on the signalling thread.
			if (Connection->Initialize(TWeakRef<FGstPeerConnection>(Connection)))
			{
				Result = Connection;
			}
		};
		// A blocking call from the signalling thread to itself would wait for work that cannot
		// start, so it runs directly there. From other threads the wait also keeps the captured
		// references valid.
		if (Dependencies.signaling_thread->IsCurrent())
		{
			Create();
		}
		else
		{
			Dependencies.signaling_thread->BlockingCall(Create);
		}
		return Result;
	}

	void SetOptions(const Options& InOptions) override { FactoryOptions = InOptions; }

	PeerConnectionFactoryDependencies Dependencies;
	std::shared_ptr<FVoiceEngine> Voice;
	TStrongPtr<VideoDecoderFactory> VideoDecoders;
	// What the encoder factory and VideoDecoders carry together, asked once.
	std::vector<SdpVideoFormat> VideoFormats;
	Options FactoryOptions;
	// For connections made without an allocator: every address but loopback.
	std::shared_ptr<BasicNetworkManager> DefaultNetworkManager = std::make_shared<BasicNetworkManager>();
};
} // namespace

TStrongPtr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(PeerConnectionFactoryDependencies Dependencies)
{
	// Tested before the runtime is started, so a call that lacks a thread leaves nothing running.
	if (!Dependencies.network_thread || !Dependencies.worker_thread || !Dependencies.signaling_thread)
	{
		return nullptr;
	}
	if (!GstRuntime::Start())
	{
		return nullptr;
	}
	return MakeStrong<FGstPeerConnectionFactory>(Dependencies);
}

void ShutdownRuntime()
{
	GstRuntime::Shutdown();
}

int32 GetLivePipelineCount()
{
	return GstRuntime::GetLiveConnectionCount();
}

int32 CountGStreamerThreadsForTesting()
{
	return GstRuntime::CountLayerThreads();
}

bool WaitForNoGStreamerThreadForTesting(double Seconds)
{
	// The kernel tells no one when it has taken a thread down: the list is read again until empty.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	while (CountGStreamerThreadsForTesting() != 0)
	{
		// The deadline is looked at only after a reading that found threads, so the count is read
		// at least once: even with Seconds at 0 the result is true when none is left.
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
} // namespace LibRtc
