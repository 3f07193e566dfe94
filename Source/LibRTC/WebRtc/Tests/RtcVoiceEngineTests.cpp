// The layer's voice engine against aiortc: a local track sends what the device module's transport
// is given (a 1 kHz tone) and aiortc hears it; aiortc's 440 Hz tone arrives as a remote track whose
// sink gets 10 ms blocks and whose sound is in the transport's mix; a disabled track sends silence;
// the engine starts and stops recording and playout as the tracks come and go; closing with audio
// flowing leaves no GStreamer thread. Each scenario runs in a network namespace of its own, in a
// fresh process (RtcAiortcPeer.h); the test thread plays the audio thread's part. The engine's
// shared state is raced by its threads in RtcVoiceEngineConcurrency.
#include "GstPeerConnection.h"
#include "GstRuntime.h"
#include "RtcThread.h"
#include "RtcAiortcPeer.h"
#include "RtcCustomAudioRtp.h"
#include "RtcRawAudioPeer.h"
#include "RtcRecordingSink.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"
#include "RtcVoiceEngine.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace LibRtcTest;

namespace
{
// The audio thread: every 10 ms a block of the tone (48 kHz stereo) is recorded and a block of
// the mix is played; the mix's first channel is kept (the last second).
class FAudioPump
{
public:
	FAudioPump(FTestAudioModule& InModule, double InToneHz)
		: Module(InModule)
		, ToneHz(InToneHz)
		, Worker([this] { Run(); })
	{
	}
	~FAudioPump()
	{
		bStop.store(true);
		Worker.join();
	}
	std::vector<int16> Played()
	{
		std::lock_guard Lock(Mutex);
		return Kept;
	}

private:
	void Run()
	{
		int16 Block[960];
		int16 Mix[960];
		uint64 Frame = 0;
		auto Next = std::chrono::steady_clock::now();
		while (!bStop.load())
		{
			for (size_t Index = 0; Index < 480; ++Index, ++Frame)
			{
				const auto Value = static_cast<int16>(8000 * std::sin(2 * M_PI * ToneHz * double(Frame) / 48000));
				Block[2 * Index] = Value;
				Block[2 * Index + 1] = Value;
			}
			Module.Record(Block, 480, 2, 48000);
			size_t Written = 0;
			if (Module.Play(Mix, 480, 2, 48000, Written) == 0 && Written == 960)
			{
				std::lock_guard Lock(Mutex);
				for (size_t Index = 0; Index < 480; ++Index)
				{
					Kept.push_back(Mix[2 * Index]);
				}
				if (Kept.size() > KeptSamples)
				{
					Kept.erase(Kept.begin(), Kept.end() - KeptSamples);
				}
			}
			Next += std::chrono::milliseconds(10);
			std::this_thread::sleep_until(Next);
		}
	}

	FTestAudioModule& Module;
	const double ToneHz;
	std::atomic<bool> bStop{false};
	std::mutex Mutex;
	std::vector<int16> Kept;
	std::thread Worker;
};

std::string VoiceScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	FAiortcPeer Aiortc({"--tone", "440"});
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	{
		FPeerOptions Options;
		Options.AllowedAddresses = {"10.78.0.1"};
		Options.AudioModule = Module;
		FTestPeer Alice("Alice", Options);
		if (!Alice.Create())
		{
			return Alice.Failure + "\n";
		}
		Mismatches.Expect(Module->HasTransport(), "the factory registered no transport");
		TStrongPtr<AudioSourceInterface> Source = Alice.Factory->CreateAudioSource(AudioOptions());
		TStrongPtr<AudioTrackInterface> Track = Source ? Alice.Factory->CreateAudioTrack("microphone", Source.Get()) : nullptr;
		if (!Track)
		{
			return "no local track\n";
		}
		Mismatches.Expect(Track->id() == "microphone" && Track->enabled(), "the local track is not the one asked for");
		Mismatches.Expect(Alice.Connection->AddTrack(Track, {"local"}).ok(), "the track was not added");
		Mismatches.Expect(Alice.Connection->AddTrack(Track, {"local"}).type() == RTCErrorType::INVALID_STATE,
			"a second track was taken");
		Mismatches.Expect(Module->Calls().empty(), "the engine started the device before negotiating");

		FAudioPump Pump(*Module, 1000);
		Failure = OfferToAiortc(Alice, Aiortc);
		if (!Failure.empty())
		{
			return Mismatches.Lines + Failure + "\n";
		}
		Mismatches.Expect(Module->Recording(), "recording did not start once the track was sending");
		if (!Alice.WaitFor([&] { return !Alice.AddedTracks.empty(); }, 30))
		{
			return Mismatches.Lines + "no remote track\n";
		}
		TStrongPtr<RtpReceiverInterface> Receiver;
		{
			std::lock_guard Lock(Alice.Mutex);
			Receiver = Alice.AddedTracks[0];
		}
		Mismatches.Expect(Module->Playing(), "playout did not start once a remote track arrived");
		Mismatches.Expect(Alice.Connection->GetReceivers().size() == 1, "GetReceivers does not give the remote track");
		// Two sinks on the one track hear it together, block for block.
		FRecordingSink Sinks[2];
		for (FRecordingSink& Sink : Sinks)
		{
			Receiver->track()->AddSink(&Sink);
		}
		Mismatches.Expect(WaitUntil([&] {
			std::lock_guard Lock(Sinks[1].Mutex);
			return Sinks[1].Blocks >= 150;
		}),
			"the remote track's sinks got no audio");
		for (FRecordingSink& Sink : Sinks)
		{
			Receiver->track()->RemoveSink(&Sink);
		}
		for (FRecordingSink& Sink : Sinks)
		{
			std::lock_guard Lock(Sink.Mutex);
			const FToneMeasure Heard = MeasureTone(Sink.Kept);
			Mismatches.Expect(Sink.bAllTenMs, "a sink block was not 10 ms of 48 kHz mono");
			Mismatches.Expect(Near(Heard.Hz, 440) && Heard.Rms > 1000, ("a sink heard aiortc's 440 Hz as " + Describe(Heard)).c_str());
		}
		// Added and removed one after the other: a few blocks apart at most.
		Mismatches.Expect(std::max(Sinks[0].Blocks, Sinks[1].Blocks) - std::min(Sinks[0].Blocks, Sinks[1].Blocks) <= 4,
			"the two sinks were not given the same blocks");
		const FToneMeasure Played = MeasureTone(Pump.Played());
		Mismatches.Expect(Near(Played.Hz, 440) && Played.Rms > 1000, ("the mix played aiortc's 440 Hz as " + Describe(Played)).c_str());

		double Frames = 0;
		std::string Heard = HeardByAiortc(Aiortc, Frames);
		const auto IsTone = [](const std::string& Line) {
			return std::abs(JsonNumber(Line, "heard").value_or(0) - 1000) <= 30 && JsonNumber(Line, "rms").value_or(0) > 1000;
		};
		Mismatches.Expect(IsTone(Heard), ("aiortc heard our 1000 Hz as " + Heard).c_str());
		Track->set_enabled(false);
		// The first window after the change still holds the decoder's way out of the tone.
		HeardByAiortc(Aiortc, Frames);
		Heard = HeardByAiortc(Aiortc, Frames);
		Mismatches.Expect(JsonNumber(Heard, "rms").value_or(1e9) < 100, ("a disabled track was heard: " + Heard).c_str());
		Track->set_enabled(true);
		Heard = HeardByAiortc(Aiortc, Frames);
		Mismatches.Expect(IsTone(Heard), ("enabled again, aiortc heard " + Heard).c_str());

		// Closed from this thread while audio flows both ways.
		Alice.Connection->Close();
		const std::vector<std::string> Calls = Module->Calls();
		Mismatches.Expect(!Module->Recording() && !Module->Playing(), "closing left the device running");
		Mismatches.Expect(std::find(Calls.begin(), Calls.end(), "StopRecording") != Calls.end() &&
				std::find(Calls.begin(), Calls.end(), "StopPlayout") != Calls.end(),
			"closing did not stop recording and playout");
	}
	Mismatches.Expect(!Module->HasTransport(), "the engine left its transport registered");
	ShutdownRuntime();
	Mismatches.Expect(WaitForNoGStreamerThreadForTesting(), "a GStreamer thread was left");
	return Mismatches.Lines;
}
// The layer answers aiortc's offer rewritten as one audio section holding Kept, and aiortc is given
// the answer for each of its sections. Empty on success.
std::string AnswerOneSection(FTestPeer& Alice, FAiortcPeer& Aiortc, const std::string& Offer,
	const std::vector<FOfferedStream>& All, const std::vector<FOfferedStream>& Kept)
{
	std::string Answer;
	std::string Failure = ApplyDescription(Alice, false, SdpType::kOffer, OneAudioSection(Offer, Kept));
	if (Failure.empty())
	{
		Failure = CreateDescription(Alice, false, false, Answer);
	}
	if (Failure.empty())
	{
		Failure = ApplyDescription(Alice, true, SdpType::kAnswer, Answer);
	}
	if (Failure.empty())
	{
		Failure = PutCandidatesIn(Alice, Answer);
	}
	if (!Failure.empty())
	{
		return Failure;
	}
	Aiortc.Send("{\"type\": \"answer\", \"sdp\": " + JsonString(AnswerForEverySection(Answer, All)) + "}");
	return Aiortc.ReadLineWith("\"applied\"").empty() ? "aiortc did not apply the answer" : "";
}

// aiortc sends three tones, described to the layer as one audio section with an SSRC and msid
// each; then a fourth is added and the second left out of the re-offer.
std::string OneSectionScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	const std::vector<int> Tones = {300, 600, 900, 1200};
	FAiortcPeer Aiortc({"--offer-tones", "300,600,900"});
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	FPeerOptions Options;
	Options.AllowedAddresses = {"10.78.0.1"};
	Options.AudioModule = Module;
	FTestPeer Alice("Alice", Options);
	if (!Alice.Create())
	{
		return Alice.Failure + "\n";
	}
	std::string Offer = AnswerSdp(Aiortc.ReadLineWith("\"offer\""));
	std::vector<FOfferedStream> Streams = OfferedStreams(Offer, Tones);
	if (Streams.size() != 3)
	{
		return "aiortc did not offer three senders\n";
	}
	Failure = AnswerOneSection(Alice, Aiortc, Offer, Streams, Streams);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	std::map<std::string, FRecordingSink> Sinks;
	std::map<std::string, TStrongPtr<AudioTrackInterface>> Tracks;
	const auto TakeAdded = [&] {
		std::lock_guard Lock(Alice.Mutex);
		for (const TStrongPtr<RtpReceiverInterface>& Receiver : Alice.AddedTracks)
		{
			const std::string Id = Receiver->track()->id();
			if (!Tracks.count(Id))
			{
				Tracks[Id] = Receiver->track();
				Receiver->track()->AddSink(&Sinks[Id]);
			}
		}
	};
	const auto Blocks = [&](const std::string& Id) {
		std::lock_guard Lock(Sinks[Id].Mutex);
		return Sinks[Id].Blocks;
	};
	const auto HearsItsTone = [&](const std::string& Id, int Hz) {
		std::lock_guard Lock(Sinks[Id].Mutex);
		const FToneMeasure Heard = MeasureTone(Sinks[Id].Kept);
		Mismatches.Expect(Near(Heard.Hz, Hz) && Heard.Rms > 1000, (Id + " heard " + Describe(Heard)).c_str());
	};
	Mismatches.Expect(Alice.WaitFor([&] { return Alice.AddedTracks.size() == 3; }, 30), "not one track per SSRC");
	TakeAdded();
	for (int Index = 0; Index < 3; ++Index)
	{
		const std::string Id = "stream-" + std::to_string(Tones[Index]);
		Mismatches.Expect(Tracks.count(Id) == 1, ("no track named " + Id).c_str());
		Mismatches.Expect(WaitUntil([&] { return Blocks(Id) >= 150; }), (Id + " got no audio").c_str());
		HearsItsTone(Id, Tones[Index]);
	}
	Mismatches.Expect(Module->Playing(), "playout did not start with the remote tracks");

	Aiortc.Send(R"({"type": "add-tone", "hz": 1200})");
	Offer = AnswerSdp(Aiortc.ReadLineWith("\"offer\""));
	Streams = OfferedStreams(Offer, Tones);
	if (Streams.size() != 4)
	{
		return Mismatches.Lines + "aiortc did not offer four senders\n";
	}
	Failure = AnswerOneSection(Alice, Aiortc, Offer, Streams, {Streams[0], Streams[2], Streams[3]});
	if (!Failure.empty())
	{
		return Mismatches.Lines + Failure + "\n";
	}
	Mismatches.Expect(Alice.WaitFor([&] { return Alice.AddedTracks.size() == 4 && Alice.RemovedTracks.size() == 1; }, 30),
		"the re-offer did not add one track and remove one");
	{
		std::lock_guard Lock(Alice.Mutex);
		Mismatches.Expect(Alice.RemovedTracks.size() == 1 && Alice.RemovedTracks[0]->track()->id() == "stream-600",
			"another track than the dropped SSRC's was removed");
		Mismatches.Expect(Alice.RemovedStreams == std::vector<std::string>{"stream-600:stream-600"},
			"OnRemoveStream did not name the dropped SSRC's stream");
		std::vector<std::string> Added = Alice.AddedStreams;
		std::sort(Added.begin(), Added.end());
		Mismatches.Expect(Added == std::vector<std::string>{"stream-1200:stream-1200", "stream-300:stream-300",
									   "stream-600:stream-600", "stream-900:stream-900"},
			"OnAddStream did not give a stream per SSRC holding its track");
	}
	const uint64 DroppedBlocks = Blocks("stream-600");
	TakeAdded();
	Mismatches.Expect(WaitUntil([&] { return Blocks("stream-1200") >= 150; }), "the added SSRC's track got no audio");
	HearsItsTone("stream-1200", 1200);
	HearsItsTone("stream-900", 900);
	// aiortc still sends the dropped SSRC: its branch hands out nothing more.
	Mismatches.Expect(Blocks("stream-600") <= DroppedBlocks + 5, "the removed track still hands out audio");
	Mismatches.Expect(Alice.Connection->GetReceivers().size() == 3, "GetReceivers still gives the removed track");
	for (auto& [Id, Track] : Tracks)
	{
		Track->RemoveSink(&Sinks[Id]);
	}
	return Mismatches.Lines;
}
} // namespace

TEST(RtcVoiceEngine, ATrackCarriesTonesBothWaysWithAiortcAndADisabledOneSendsSilence)
{
	ExpectInNamespace(&VoiceScenario);
}

TEST(RtcVoiceEngine, OneAudioSectionGivesATrackPerSsrcNamedByItsMsidAndReOffersAddAndRemoveThem)
{
	ExpectInNamespace(&OneSectionScenario);
}

// The transport takes and fills exactly 10 ms, mono or stereo, at rates of at least 8 kHz in whole
// hundreds up to the 7,680-sample bound (all channels); a block taken reaches a sending connection as 10 ms of
// 48 kHz mono.
TEST(RtcVoiceEngineTransport, TakesAndFillsTenMillisecondsAtEveryCarriedFormatAndRefusesTheRest)
{
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	auto Engine = std::make_shared<FVoiceEngine>(Module);
	auto Sender = std::make_shared<FAudioSendState>();
	Sender->Track = MakeStrong<FLocalAudioTrack>("microphone");
	Engine->AddSender(Sender);
	struct FCase
	{
		const char* Name;
		size_t Frames;
		size_t Channels;
		uint32 Rate;
		int32 Expected;
	};
	const FCase Cases[] = {
		{"8 kHz mono", 80, 1, 8000, 0},
		{"44.1 kHz stereo", 441, 2, 44100, 0},
		{"48 kHz stereo", 480, 2, 48000, 0},
		{"192 kHz stereo", 1920, 2, 192000, 0},
		{"384 kHz mono, the bound", 3840, 1, 384000, 0},
		{"384 kHz stereo, the bound", 3840, 2, 384000, 0},
		{"400 kHz stereo, beyond the bound", 4000, 2, 400000, -1},
		{"not 10 ms", 441, 1, 48000, -1},
		{"below 8 kHz", 79, 1, 7900, -1},
		{"not whole hundreds", 220, 1, 22050, -1},
		{"three channels", 480, 3, 48000, -1},
		{"no channel", 480, 0, 48000, -1},
	};
	std::vector<int16> Samples(8000, 3000);
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Module->Record(Samples.data(), Case.Frames, Case.Channels, Case.Rate), Case.Expected) << Case.Name;
		size_t Written = 1;
		EXPECT_EQ(Module->Play(Samples.data(), Case.Frames, Case.Channels, Case.Rate, Written), Case.Expected) << Case.Name;
		EXPECT_EQ(Written, Case.Expected == 0 ? Case.Frames * Case.Channels : 0) << Case.Name;
		if (Case.Expected == 0)
		{
			// Nothing remote: the mix is silence.
			EXPECT_TRUE(std::all_of(Samples.begin(), Samples.begin() + long(Written), [](int16 Value) { return Value == 0; }))
				<< Case.Name;
			int16 Taken[kVoiceBlockFrames];
			EXPECT_EQ(Sender->Ring.Pop(Taken, kVoiceBlockFrames), kVoiceBlockFrames) << Case.Name;
			// A rate other than the engine's starts with its converter's delay, silent: by the
			// block's end the level is there.
			EXPECT_EQ(Taken[0], Case.Rate == 48000 ? 3000 : Taken[0]) << Case.Name;
			EXPECT_NEAR(Taken[kVoiceBlockFrames - 1], 3000, 3) << Case.Name;
		}
		std::fill(Samples.begin(), Samples.end(), int16(3000));
	}
	uint32 Level = 0;
	EXPECT_EQ(Engine->RecordedDataIsAvailable(nullptr, 480, 2, 1, 48000, 0, 0, 0, false, Level), -1);
	size_t Written = 0;
	EXPECT_EQ(Engine->NeedMorePlayData(480, 2, 1, 48000, nullptr, Written, nullptr, nullptr), -1);
	Engine->RemoveSender(Sender);
}

// Each sink of a remote track is given every whole block, the same one, in order; a sink removed is
// not called again while the others go on.
TEST(RtcVoiceEngineTransport, EverySinkOfARemoteTrackHearsTheSameBlocks)
{
	TStrongPtr<FRemoteAudioTrack> Track = MakeStrong<FRemoteAudioTrack>("remote");
	FRecordingSink Sinks[3];
	for (FRecordingSink& Sink : Sinks)
	{
		Track->AddSink(&Sink);
	}
	Track->AddSink(&Sinks[0]);
	std::vector<int16> Ramp(3 * kVoiceBlockFrames);
	for (size_t Index = 0; Index < Ramp.size(); ++Index)
	{
		Ramp[Index] = static_cast<int16>(Index);
	}
	// Decoder buffers of another length than a block.
	Track->Deliver(Ramp.data(), 700);
	Track->Deliver(Ramp.data() + 700, 260);
	Track->RemoveSink(&Sinks[2]);
	Track->Deliver(Ramp.data() + 960, 480);
	const std::vector<int16> TwoBlocks(Ramp.begin(), Ramp.begin() + 2 * kVoiceBlockFrames);
	EXPECT_EQ(Sinks[0].Kept, Ramp) << "a sink added twice is called once per block";
	EXPECT_EQ(Sinks[1].Kept, Ramp);
	EXPECT_EQ(Sinks[2].Kept, TwoBlocks);
	EXPECT_TRUE(Sinks[0].bAllTenMs && Sinks[1].bAllTenMs && Sinks[2].bAllTenMs);
}

// The processing a local track's capture gets is what its source's options ask for, less what the
// device module says it does itself.
TEST(RtcVoiceEngineTransport, ATrackIsProcessedAsItsOptionsAskWhereTheDeviceDoesNot)
{
	struct FCase
	{
		const char* Name;
		bool bBuiltInAec, bBuiltInAgc, bBuiltInNs;
		std::optional<bool> Echo, Gain, Noise;
		FVoiceProcessing Expected;
	};
	const FCase Cases[] = {
		{"nothing asked", false, false, false, std::nullopt, std::nullopt, std::nullopt, {false, false, false}},
		{"all asked, nothing built in", false, false, false, true, true, true, {true, true, true}},
		{"all asked, all built in", true, true, true, true, true, true, {false, false, false}},
		{"asked off", false, false, false, false, false, false, {false, false, false}},
		{"echo built in only", true, false, false, true, true, true, {false, true, true}},
		{"gain and noise built in", false, true, true, true, std::nullopt, true, {true, false, false}},
	};
	for (const FCase& Case : Cases)
	{
		TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
		Module->bBuiltInAec = Case.bBuiltInAec;
		Module->bBuiltInAgc = Case.bBuiltInAgc;
		Module->bBuiltInNs = Case.bBuiltInNs;
		FVoiceEngine Engine(Module);
		AudioOptions Options;
		Options.echo_cancellation = Case.Echo;
		Options.auto_gain_control = Case.Gain;
		Options.noise_suppression = Case.Noise;
		const FVoiceProcessing Processing = Engine.ProcessingFor(Options);
		EXPECT_EQ(Processing, Case.Expected) << Case.Name << ": " << Processing.bEchoCancellation << Processing.bGainControl
											  << Processing.bNoiseSuppression;
	}
	// The factory hands a track the processing of the source it was made on.
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	Module->bBuiltInAgc = true;
	std::unique_ptr<Thread> Network = Thread::CreateWithSocketServer();
	std::unique_ptr<Thread> Worker = Thread::Create();
	std::unique_ptr<Thread> Signaling = Thread::Create();
	ASSERT_TRUE(Network->Start() && Worker->Start() && Signaling->Start());
	PeerConnectionFactoryDependencies Dependencies;
	Dependencies.network_thread = Network.get();
	Dependencies.worker_thread = Worker.get();
	Dependencies.signaling_thread = Signaling.get();
	Dependencies.audio_device_module = Module;
	TStrongPtr<PeerConnectionFactoryInterface> Factory = CreateModularPeerConnectionFactory(Dependencies);
	ASSERT_TRUE(Factory);
	AudioOptions Options;
	Options.echo_cancellation = true;
	Options.auto_gain_control = true;
	TStrongPtr<AudioSourceInterface> Source = Factory->CreateAudioSource(Options);
	TStrongPtr<AudioTrackInterface> Track = Factory->CreateAudioTrack("microphone", Source.Get());
	auto* Local = dynamic_cast<FLocalAudioTrack*>(Track.Get());
	ASSERT_NE(Local, nullptr);
	EXPECT_EQ(Local->GetProcessing(), (FVoiceProcessing{true, false, false}));
	Track = nullptr;
	Source = nullptr;
	Factory = nullptr;
	Signaling->Stop();
	Worker->Stop();
	Network->Stop();
}

// A remote Opus stream's RTP packets decode straight into the track's 10 ms blocks of 48 kHz mono
// (a stereo stream mixed down); a packet libopus refuses, or one too short to be RTP, gives nothing
// and the stream goes on; an ended track takes nothing more.
TEST(RtcVoiceEngineTransport, OpusPacketsDecodeIntoTheTracksBlocks)
{
	auto Track = MakeStrong<FRemoteAudioTrack>("remote");
	FRecordingSink Sink;
	Track->AddSink(&Sink);
	const auto Blocks = [&Sink] {
		std::lock_guard Lock(Sink.Mutex);
		return Sink.Blocks;
	};
	FOpusReceiver Receiver(Track);
	int Error = OPUS_OK;
	OpusEncoder* Encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &Error);
	ASSERT_NE(Encoder, nullptr);
	std::vector<int16> Frame(2 * 960);
	uint8 Payload[1500];
	uint8 Packet[12 + sizeof(Payload)];
	uint64 At = 0;
	// One 20 ms stereo frame of a 440 Hz tone, both channels alike.
	const auto SendFrame = [&](uint16 Sequence) {
		for (size_t Index = 0; Index < 960; ++Index, ++At)
		{
			Frame[2 * Index] = Frame[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 440.0 * double(At) / 48000));
		}
		const int Bytes = opus_encode(Encoder, Frame.data(), 960, Payload, sizeof(Payload));
		ASSERT_GT(Bytes, 0);
		WriteRtpPacket(Packet, 111, Sequence, uint32(Sequence) * 960, 1234, Payload, size_t(Bytes));
		Receiver.OnPacket(Packet, 12 + size_t(Bytes));
	};
	for (uint16 Sequence = 0; Sequence < 50; ++Sequence)
	{
		SendFrame(Sequence);
	}
	EXPECT_EQ(Blocks(), 100u);
	{
		std::lock_guard Lock(Sink.Mutex);
		EXPECT_TRUE(Sink.bAllTenMs);
		const FToneMeasure Heard = MeasureTone(Sink.Kept);
		EXPECT_TRUE(Near(Heard.Hz, 440) && Heard.Rms > 1000) << Describe(Heard);
	}
	// A code-3 packet counting no frames, and a packet shorter than an RTP header.
	const uint8 Refused[] = {0x80, 111, 0, 50, 0, 0, 0xBB, 0x80, 0, 0, 0x04, 0xD2, 0xFB, 0x00};
	Receiver.OnPacket(Refused, sizeof(Refused));
	Receiver.OnPacket(Packet, 8);
	EXPECT_EQ(Blocks(), 100u);
	SendFrame(51);
	EXPECT_EQ(Blocks(), 102u);
	Track->End();
	SendFrame(52);
	EXPECT_EQ(Blocks(), 102u);
	Track->RemoveSink(&Sink);
	opus_encoder_destroy(Encoder);
}

// The mix adds every remote track's oldest block, each sum held within the sample range, at the
// asked rate and channels; a track without a whole block, or disabled, adds nothing.
TEST(RtcVoiceEngineTransport, TheMixOfRemoteTracksSaturatesAtTheAskedFormat)
{
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	auto Engine = std::make_shared<FVoiceEngine>(Module);
	TStrongPtr<FRemoteAudioTrack> Loud = MakeStrong<FRemoteAudioTrack>("loud");
	TStrongPtr<FRemoteAudioTrack> Louder = MakeStrong<FRemoteAudioTrack>("louder");
	TStrongPtr<FRemoteAudioTrack> Partial = MakeStrong<FRemoteAudioTrack>("partial");
	TStrongPtr<FRemoteAudioTrack> Disabled = MakeStrong<FRemoteAudioTrack>("disabled");
	Disabled->set_enabled(false);
	for (const auto& Track : {Loud, Louder, Partial, Disabled})
	{
		Engine->AddRemote(Track);
	}
	EXPECT_EQ(Module->Calls(), (std::vector<std::string>{"InitPlayout", "StartPlayout"}));
	const std::vector<int16> Block(kVoiceBlockFrames, 20000);
	const std::vector<int16> Negative(kVoiceBlockFrames, -1000);
	Loud->Deliver(Block.data(), kVoiceBlockFrames);
	Louder->Deliver(Block.data(), 300);
	Louder->Deliver(Block.data(), 180);
	Loud->Deliver(Negative.data(), kVoiceBlockFrames);
	Partial->Deliver(Block.data(), kVoiceBlockFrames - 1);
	Disabled->Deliver(Block.data(), kVoiceBlockFrames);

	// At the engine's rate, so that the sums are exact (a rate change filters them).
	std::vector<int16> Out(960);
	size_t Written = 0;
	ASSERT_EQ(Module->Play(Out.data(), 480, 2, 48000, Written), 0);
	EXPECT_EQ(Written, 960u);
	EXPECT_TRUE(std::all_of(Out.begin(), Out.end(), [](int16 Value) { return Value == 32767; }));
	ASSERT_EQ(Module->Play(Out.data(), 480, 2, 48000, Written), 0);
	EXPECT_TRUE(std::all_of(Out.begin(), Out.end(), [](int16 Value) { return Value == -1000; }));
	ASSERT_EQ(Module->Play(Out.data(), 480, 2, 48000, Written), 0);
	EXPECT_TRUE(std::all_of(Out.begin(), Out.end(), [](int16 Value) { return Value == 0; }));
	std::vector<int16> Narrow(320);
	ASSERT_EQ(Module->Play(Narrow.data(), 160, 2, 16000, Written), 0);
	EXPECT_EQ(Written, 320u);

	for (const auto& Track : {Loud, Louder, Partial, Disabled})
	{
		Engine->RemoveRemote(Track);
	}
	EXPECT_EQ(Module->Calls(), (std::vector<std::string>{"InitPlayout", "StartPlayout", "StopPlayout"}));
}
