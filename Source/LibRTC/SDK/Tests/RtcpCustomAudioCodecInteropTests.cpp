// The application's own voice codec end to end: with a codec registered, CreatePeerConnection hands
// the layer the custom codec factories (and none without); two layer peers on 127.0.0.1 given
// those factories negotiate "custom" at 48000 Hz stereo, and a reversible test codec carries a
// 440 Hz tone from one's FRtcpOutgoingAudioChannel to the other's PopFrame. An encoder reporting a
// size outside its buffer sends no packet, a decoder claiming more samples than its room gives no
// audio and a logged error. The same pair without the factories negotiates Opus. The layer runs on
// the RTCP client's threads, started by the platform's Init in a fresh process.
#include "Platform/LibrarySettings.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpAudioDeviceModule.h"
#include "Protocols/Rtcp/RtcpChannelFactories.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpCustomAudioCodec.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RtcpLogLevels.h"
#include "Sessions/TickService.h"
#include "RtcpTestPlatform.h"
#include "RtcpToneLoop.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestPeers.h"

#include "CapturedLogLines.h"
#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
enum class ECodecMode
{
	PassThrough,
	EncodeTooLarge,
	EncodeNegative,
	DecodeTooMany,
};
std::atomic<ECodecMode> GMode{ECodecMode::PassThrough};
std::atomic<uint64> GDecodes{0};
// Packets that decoded to something other than silence: the tone's, not the silence the peer sends back.
std::atomic<uint64> GToneDecodes{0};

// Encoded bytes are the PCM bytes with every bit of 0x5A flipped: audio that reached the peer
// without going through both functions is noise, not the tone.
FCustomAudioCodec ReversibleCodec()
{
	FCustomAudioCodec Codec;
	Codec.SampleRate = 48000;
	Codec.Channels = 2;
	Codec.Encode = [](const FCustomAudioEncodeInput& In, FCustomAudioEncodeOutput& Out) {
		const ECodecMode Mode = GMode.load();
		if (Mode == ECodecMode::EncodeTooLarge || Mode == ECodecMode::EncodeNegative)
		{
			Out.Size = Mode == ECodecMode::EncodeTooLarge ? Out.Size + 1 : -1;
			return;
		}
		const int32 Bytes = In.SampleCount * 2;
		if (Bytes > Out.Size)
		{
			Out.Size = 0;
			return;
		}
		const auto* Pcm = reinterpret_cast<const uint8*>(In.Samples);
		for (int32 Index = 0; Index < Bytes; ++Index)
		{
			Out.Data[Index] = Pcm[Index] ^ 0x5A;
		}
		Out.Size = Bytes;
	};
	Codec.Decode = [](const FCustomAudioDecodeInput& In, FCustomAudioDecodeOutput& Out) {
		GDecodes.fetch_add(1);
		if (GMode.load() == ECodecMode::DecodeTooMany)
		{
			Out.SampleCount = Out.SampleCount + 1;
			return;
		}
		const int32 Samples = In.Size / 2;
		if (Samples > Out.SampleCount)
		{
			Out.SampleCount = -1;
			return;
		}
		auto* Pcm = reinterpret_cast<uint8*>(Out.Samples);
		for (int32 Index = 0; Index < Samples * 2; ++Index)
		{
			Pcm[Index] = In.Data[Index] ^ 0x5A;
		}
		Out.SampleCount = Samples;
		if (std::any_of(Out.Samples, Out.Samples + Samples, [](int16 Sample) { return Sample != 0; }))
		{
			GToneDecodes.fetch_add(1);
		}
	};
	return Codec;
}

PeerConnectionFactoryDependencies GSeenDependencies;
TStrongPtr<PeerConnectionFactoryInterface> RecordingMaker(PeerConnectionFactoryDependencies Dependencies)
{
	GSeenDependencies = Dependencies;
	return CreateModularPeerConnectionFactory(Dependencies);
}

// CreatePeerConnection on the client's signalling thread; the audio codec factories it gave the
// layer, the connection released again there.
void EnvironmentFactories(TStrongPtr<FRtcpClient> Client, FMismatches& Mismatches, bool bExpectCustom)
{
	Thread* Signaling = Client->FindThread(EThreadContext::Signaling);
	TStrongPtr<ITickService> Tick = MakeStrong<FTickService>();
	GSeenDependencies = {};
	SetPeerConnectionFactoryMakerForTesting(&RecordingMaker);
	TStrongPtr<FRtcpConnection> Connection;
	Signaling->BlockingCall([&] {
		Connection = Client->CreatePeerConnection(Tick, FRtcpPeerConnectionOptions(), FRtcpConnectionEvents(), FRtcpReadyToSend(),
			FRtcpDataReceived());
	});
	SetPeerConnectionFactoryMakerForTesting(nullptr);
	Mismatches.Expect(static_cast<bool>(Connection), "CreatePeerConnection gave no connection");
	Signaling->BlockingCall([&] { Connection = nullptr; });
	const PeerConnectionFactoryDependencies Seen = GSeenDependencies;
	GSeenDependencies = {};
	if (!bExpectCustom)
	{
		Mismatches.Expect(!Seen.audio_encoder_factory && !Seen.audio_decoder_factory,
			"without a registered codec the layer was given audio codec factories");
		return;
	}
	if (!Seen.audio_encoder_factory || !Seen.audio_decoder_factory)
	{
		Mismatches.Expect(false, "with a registered codec the layer got no audio codec factories");
		return;
	}
	for (const std::vector<AudioCodecSpec>& Specs :
		{Seen.audio_encoder_factory->GetSupportedEncoders(), Seen.audio_decoder_factory->GetSupportedDecoders()})
	{
		Mismatches.Expect(Specs.size() == 1 && Specs[0].format.name == "custom" && Specs[0].format.clockrate_hz == 48000 &&
				Specs[0].format.num_channels == 2 && Specs[0].info.default_bitrate_bps == 1536000 &&
				Specs[0].info.min_bitrate_bps == 1536000 && Specs[0].info.max_bitrate_bps == 1536000,
			"a factory does not offer exactly \"custom\" at 48000 Hz stereo and 1536000 bit/s");
	}
}

// A peer on the client's threads with its own device module and a local track.
struct FVoicePeer
{
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	std::unique_ptr<FTestPeer> Peer;
	TStrongPtr<AudioTrackInterface> Track;

	FVoicePeer(const char* Name, FRtcpClient& Client, TStrongPtr<FLibrarySettings> CodecSettings)
	{
		FPeerOptions Options;
		Options.AudioModule = Module;
		Options.NetworkThread = Client.FindThread(EThreadContext::Network);
		Options.WorkerThread = Client.FindThread(EThreadContext::Worker);
		Options.SignalingThread = Client.FindThread(EThreadContext::Signaling);
		if (CodecSettings)
		{
			Options.AudioEncoders = MakeStrong<FCustomAudioEncoderFactory>(CodecSettings);
			Options.AudioDecoders = MakeStrong<FCustomAudioDecoderFactory>(CodecSettings);
		}
		Peer = std::make_unique<FTestPeer>(Name, Options);
	}
	std::string Create()
	{
		if (!Peer->Create())
		{
			return Peer->Name + ": " + Peer->Failure;
		}
		TStrongPtr<AudioSourceInterface> Source = Peer->Factory->CreateAudioSource(AudioOptions());
		Track = Source ? Peer->Factory->CreateAudioTrack("microphone", Source.Get()) : nullptr;
		if (!Track || !Peer->Connection->AddTrack(Track, {"local"}).ok())
		{
			return Peer->Name + ": no local track";
		}
		return {};
	}
};

// Offer and answer between two peers, their texts kept.
std::string NegotiateKept(FVoicePeer& Offerer, FVoicePeer& Answerer, std::string& Offer, std::string& Answer)
{
	Offerer.Peer->ConnectTo(*Answerer.Peer);
	Answerer.Peer->ConnectTo(*Offerer.Peer);
	return Negotiate(*Offerer.Peer, *Answerer.Peer, false, [&](std::string& Sdp) { Offer = Sdp; }, [&](std::string& Sdp) { Answer = Sdp; });
}

bool Has(const std::string& Sdp, const char* Text)
{
	return Sdp.find(Text) != std::string::npos;
}

std::string CustomCodecOnClientThreads(FMismatches& Mismatches)
{
	TStrongPtr<FRtcpClient> Client = FRtcpClient::Get();
	TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings();
	if (!Client || !Settings || !Client->FindThread(EThreadContext::Signaling))
	{
		return "no RTCP client or settings\n";
	}
	EnvironmentFactories(Client, Mismatches, false);
	{
		// Without the factories the pair negotiates Opus as before.
		FVoicePeer Carol("Carol", *Client, nullptr);
		FVoicePeer Dave("Dave", *Client, nullptr);
		std::string Offer;
		std::string Answer;
		std::string Failure = Carol.Create();
		Failure = Failure.empty() ? Dave.Create() : Failure;
		Failure = Failure.empty() ? NegotiateKept(Carol, Dave, Offer, Answer) : Failure;
		if (!Failure.empty())
		{
			return Failure + "\n";
		}
		Mismatches.Expect(Has(Offer, "OPUS/48000/2") && Has(Answer, "OPUS/48000/2") && !Has(Offer, "CUSTOM") && !Has(Answer, "CUSTOM"),
			("without the factories the audio is not Opus:\n" + Offer + Answer).c_str());
	}

	Settings->SetCustomAudioCodec(ReversibleCodec());
	EnvironmentFactories(Client, Mismatches, true);

	FCapturedLogLines SdkLog;
	FCapturedRtcLog LayerLog(LS_ERROR);
	FVoicePeer Alice("Alice", *Client, Settings);
	FVoicePeer Bob("Bob", *Client, Settings);
	std::string Offer;
	std::string Answer;
	std::string Failure = Alice.Create();
	Failure = Failure.empty() ? Bob.Create() : Failure;
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	auto Outgoing = MakeStrong<FRtcpOutgoingAudioChannel>(Alice.Module, Alice.Track);
	FKeptAudio Popped;
	// The capture and render threads: every 10 ms a frame of the tone is pushed and one popped.
	FToneLoop Loop(Outgoing, 440, Popped);
	Failure = NegotiateKept(Alice, Bob, Offer, Answer);
	if (Failure.empty())
	{
		Mismatches.Expect(Has(Offer, "a=rtpmap:110 CUSTOM/48000/2") && !Has(Offer, "OPUS"),
			("the offer does not list exactly the custom format:\n" + Offer).c_str());
		Mismatches.Expect(Has(Answer, "a=rtpmap:110 CUSTOM/48000/2") && !Has(Answer, "OPUS"),
			("the answer did not take the custom format:\n" + Answer).c_str());
	}
	if (Failure.empty() && !Bob.Peer->WaitFor([&] { return !Bob.Peer->AddedTracks.empty(); }, 20))
	{
		Failure = "Bob got no remote track";
	}
	if (Failure.empty())
	{
		TStrongPtr<AudioTrackInterface> Remote;
		{
			std::lock_guard Lock(Bob.Peer->Mutex);
			Remote = Bob.Peer->AddedTracks[0]->track();
		}
		TStrongPtr<FRtcpIncomingAudioChannel> Made;
		Client->FindThread(EThreadContext::Signaling)->BlockingCall([&] {
			Made = MakeIncomingAudioFactory(Bob.Module, TWeakRef<FRtcpClient>(Client)).Invoke(Remote, [](const FAudioFrame&) {});
		});
		Loop.SetIncoming(std::move(Made));
	}
	if (Failure.empty())
	{
		// A second and a half of the tone decoded, so that the last second popped comes after its start.
		Mismatches.Expect(WaitUntil([&] { return GToneDecodes.load() >= 150 && Popped.FrameCount() >= 150; }),
			"no audio came out of the incoming channel");
		const FToneMeasure Heard = Popped.Measure();
		Mismatches.Expect(Near(Heard.Hz, 440) && Heard.Rms > 1000, ("PopFrame gave the 440 Hz tone as " + Describe(Heard)).c_str());

		// Sizes outside the encoder's buffer: no packet reaches the peer's decoder.
		for (const ECodecMode Mode : {ECodecMode::EncodeTooLarge, ECodecMode::EncodeNegative})
		{
			GMode.store(Mode);
			// Packets already on the way are decoded first.
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
			const uint64 Before = GDecodes.load();
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
			Mismatches.Expect(GDecodes.load() == Before, "a packet was sent for an encoder size outside its buffer");
		}
		Mismatches.Expect(SdkLog.HasLineContaining("the encoder reported 1921 bytes for a buffer of 1920; no packet is sent") &&
				SdkLog.HasLineContaining("the encoder reported -1 bytes for a buffer of 1920; no packet is sent"),
			"no Error line for an encoder size outside its buffer");

		GMode.store(ECodecMode::PassThrough);
		Mismatches.Expect(WaitUntil([&] { return GDecodes.load() > 0 && Popped.Measure().Rms > 1000; }, 10),
			"the tone did not come back after the encoder's sizes did");
		// A decoder claiming more samples than its room: a decode error, no audio.
		GMode.store(ECodecMode::DecodeTooMany);
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		Popped.Clear();
		Mismatches.Expect(WaitUntil([&] { return Popped.FrameCount() >= 60; }), "PopFrame stopped while the decoder failed");
		const FToneMeasure Failed = Popped.Measure();
		Mismatches.Expect(Failed.Rms < 100, ("with the decoder failing PopFrame gave " + Describe(Failed)).c_str());
		bool bLogged = false;
		for (const std::string& Line : LayerLog.Snapshot())
		{
			bLogged = bLogged || Line.find("the decoder failed on a packet of 1920 bytes") != std::string::npos;
		}
		Mismatches.Expect(bLogged, "no Error line for the decoder's count past its room");
		GMode.store(ECodecMode::PassThrough);
	}
	// Closed while audio flows.
	Alice.Peer->Connection->Close();
	Bob.Peer->Connection->Close();
	Loop.Stop();
	return Mismatches.Lines + (Failure.empty() ? "" : Failure + "\n");
}

std::string CustomCodecScenario()
{
	if (InitPlatformOnCores(ProcessCoreMask()) != EResultCode::Success)
	{
		return "the platform did not start\n";
	}
	FMismatches Mismatches;
	const std::string Result = CustomCodecOnClientThreads(Mismatches);
	ShutdownPlatform();
	return Result;
}
} // namespace

TEST(RtcpCustomAudioCodecInterop, TwoLayerPeersCarryAToneThroughTheCustomCodecAndWithoutItNegotiateOpus)
{
	// A fresh process: the codec registered with the settings stays for the process's life.
	ExpectInFreshProcess(&CustomCodecScenario);
}
