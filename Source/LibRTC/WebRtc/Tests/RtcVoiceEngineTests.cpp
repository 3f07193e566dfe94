// The layer's voice engine against aiortc: a local track sends what the device module's transport
// is given (a 1 kHz tone) and aiortc hears it; aiortc's 440 Hz tone arrives as a remote track whose
// sink gets 10 ms blocks and whose sound is in the transport's mix; a disabled track sends silence;
// the engine starts and stops recording and playout as the tracks come and go; closing with audio
// flowing leaves no GStreamer thread. Each scenario runs in a network namespace of its own, in a
// fresh process (RtcAiortcPeer.h); the test thread plays the audio thread's part.
#include "RtcAiortcPeer.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace LibRtcTest;

namespace
{
// What a remote track's sink was given: the last second, and whether every block was 10 ms of
// 48 kHz 16-bit mono.
class FRecordingSink final : public AudioTrackSinkInterface
{
public:
	void OnData(const void* AudioData, int BitsPerSample, int SampleRate, size_t NumberOfChannels, size_t NumberOfFrames) override
	{
		std::lock_guard Lock(Mutex);
		bAllTenMs = bAllTenMs && BitsPerSample == 16 && SampleRate == 48000 && NumberOfChannels == 1 && NumberOfFrames == 480;
		const auto* Samples = static_cast<const int16*>(AudioData);
		Kept.insert(Kept.end(), Samples, Samples + NumberOfFrames * NumberOfChannels);
		if (Kept.size() > KeptSamples)
		{
			Kept.erase(Kept.begin(), Kept.end() - KeptSamples);
		}
		++Blocks;
	}
	std::mutex Mutex;
	std::vector<int16> Kept;
	uint64 Blocks = 0;
	bool bAllTenMs = true;
};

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

// Offers to aiortc with our candidates inside the offer (aiortc takes none trickled before its
// answer) and applies its answer. Empty on success.
std::string OfferToAiortc(FTestPeer& Alice, FAiortcPeer& Aiortc)
{
	std::string Offer;
	std::string Failure = CreateDescription(Alice, true, false, Offer);
	if (Failure.empty())
	{
		Failure = ApplyDescription(Alice, true, SdpType::kOffer, Offer);
	}
	if (!Failure.empty())
	{
		return Failure;
	}
	if (!Alice.WaitFor([&] { return Alice.bGatheringComplete; }))
	{
		return "gathering did not complete";
	}
	std::string Lines;
	{
		std::lock_guard Lock(Alice.Mutex);
		for (const std::string& Candidate : Alice.LocalCandidates)
		{
			Lines += "a=" + Candidate + "\r\n";
		}
	}
	Lines += "a=end-of-candidates\r\n";
	const size_t Mid = Offer.find("a=mid:");
	Offer = Mid == std::string::npos ? Offer + Lines : Offer.substr(0, Mid) + Lines + Offer.substr(Mid);
	Aiortc.Send("{\"type\": \"offer\", \"sdp\": " + JsonString(Offer) + "}");
	const std::string Answer = AnswerSdp(Aiortc.ReadLineWith("\"answer\""));
	return Answer.empty() ? "aiortc gave no answer" : ApplyDescription(Alice, false, SdpType::kAnswer, Answer);
}

// What aiortc heard (the last second), once it has received Frames more 20 ms frames than Since.
std::string HeardByAiortc(FAiortcPeer& Aiortc, double& Frames)
{
	const double Since = Frames;
	std::string Line;
	WaitUntil([&] {
		Aiortc.Send(R"({"type": "measure"})");
		Line = Aiortc.ReadLineWith("\"heard\"");
		Frames = JsonNumber(Line, "frames").value_or(0);
		return Frames >= Since + 60;
	});
	return Line;
}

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
		FRecordingSink Sink;
		Receiver->track()->AddSink(&Sink);
		Mismatches.Expect(WaitUntil([&] {
			std::lock_guard Lock(Sink.Mutex);
			return Sink.Blocks >= 150;
		}),
			"the remote track's sink got no audio");
		Receiver->track()->RemoveSink(&Sink);
		{
			std::lock_guard Lock(Sink.Mutex);
			const FToneMeasure Heard = MeasureTone(Sink.Kept);
			Mismatches.Expect(Sink.bAllTenMs, "a sink block was not 10 ms of 48 kHz mono");
			Mismatches.Expect(Near(Heard.Hz, 440) && Heard.Rms > 1000, ("the sink heard aiortc's 440 Hz as " + Describe(Heard)).c_str());
		}
		const FToneMeasure Played = MeasureTone(Pump.Played());
		Mismatches.Expect(Near(Played.Hz, 440) && Played.Rms > 1000, ("the mix played aiortc's 440 Hz as " + Describe(Played)).c_str());

		double Frames = 0;
		std::string Heard = HeardByAiortc(Aiortc, Frames);
		const auto IsTone = [](const std::string& Line) {
			return std::abs(JsonNumber(Line, "heard").value_or(0) - 1000) <= 30 && JsonNumber(Line, "rms").value_or(0) > 1000;
		};
		Mismatches.Expect(IsTone(Heard), ("aiortc heard our 1000 Hz as " + Heard).c_str());
		Track->set_enabled(false);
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
	Mismatches.Expect(CountGStreamerThreadsForTesting() == 0, "a GStreamer thread was left");
	return Mismatches.Lines;
}
} // namespace

TEST(RtcVoiceEngine, ATrackCarriesTonesBothWaysWithAiortcAndADisabledOneSendsSilence)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&VoiceScenario);
}
