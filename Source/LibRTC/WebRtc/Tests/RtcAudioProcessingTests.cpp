// The voice engine's audio processing and the layer's smaller surfaces a peer-connection
// environment sets: echo cancellation on the capture with the playout mix as its far end (a loop
// that plays the far end back into the capture), switched by its owner during the call, a
// processing built without a canceller, the held
// echo detector, the connection's event log, data channels that send each message once, and the
// configurations the layer cannot carry.
#include "AudioProcessing.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"
#include "RtcVoiceEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <random>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
class FCountingDetector final : public EchoDetector
{
public:
	void Initialize(int, int, int, int) override { ++Calls; }
	void AnalyzeRenderAudio(const float*, size_t) override { ++Calls; }
	void AnalyzeCaptureAudio(const float*, size_t) override { ++Calls; }
	Metrics GetMetrics() const override { return {}; }
	int Calls = 0;
};

// Ten seconds of a far end (noise, as speech fills the band) played through the engine's mix and
// heard again by the capture 30 ms later, with a quiet near end of its own; the energy the sending
// track is handed over the last two seconds. SwitchOnAt: the block before which the owner switches
// echo cancellation on, with the call running.
double EchoLeftInTheCapture(bool bCancel, int& DetectorCalls, int SwitchOnAt = -1)
{
	TStrongPtr<FCountingDetector> Detector = MakeStrong<FCountingDetector>();
	TStrongPtr<AudioProcessing> Processing =
		AudioProcessingBuilder().SetEchoDetector(Detector).SetEchoControlFactory(std::make_unique<EchoCanceller3Factory>()).Create();
	EXPECT_TRUE(Processing);
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	FVoiceEngine Engine(Module, Processing);
	auto Sender = std::make_shared<FAudioSendState>();
	Sender->Track = MakeStrong<FLocalAudioTrack>("microphone", FVoiceProcessing{bCancel, false, false});
	Engine.AddSender(Sender);
	EXPECT_EQ(Processing->GetProcessing().bEchoCancellation, bCancel);
	TStrongPtr<FRemoteAudioTrack> FarEnd = MakeStrong<FRemoteAudioTrack>("far");
	Engine.AddRemote(FarEnd);

	std::mt19937 Random(7);
	std::normal_distribution<double> Noise(0, 3000);
	std::deque<std::vector<int16>> Air(3, std::vector<int16>(kVoiceBlockFrames, 0));
	int16 Block[kVoiceBlockFrames];
	int16 Played[kVoiceBlockFrames];
	double Energy = 0;
	for (int Index = 0; Index < 1000; ++Index)
	{
		if (Index == SwitchOnAt)
		{
			Processing->SetEchoCancellation(true);
		}
		for (int16& Sample : Block)
		{
			Sample = static_cast<int16>(std::clamp(Noise(Random), -32768.0, 32767.0));
		}
		FarEnd->Deliver(Block, kVoiceBlockFrames);
		size_t Written = 0;
		EXPECT_EQ(Module->Play(Played, kVoiceBlockFrames, 1, 48000, Written), 0);
		Air.emplace_back(Played, Played + kVoiceBlockFrames);
		std::vector<int16> Heard = std::move(Air.front());
		Air.pop_front();
		for (size_t Sample = 0; Sample < kVoiceBlockFrames; ++Sample)
		{
			Heard[Sample] = static_cast<int16>(Heard[Sample] / 2 + static_cast<int16>(30 * std::sin(double(Index * 480 + int(Sample)) / 20)));
		}
		EXPECT_EQ(Module->Record(Heard.data(), kVoiceBlockFrames, 1, 48000), 0);
		EXPECT_EQ(Sender->Ring.Pop(Block, kVoiceBlockFrames), kVoiceBlockFrames);
		if (Index >= 800)
		{
			for (const int16 Sample : Block)
			{
				Energy += double(Sample) * Sample;
			}
		}
	}
	Engine.RemoveRemote(FarEnd);
	Engine.RemoveSender(Sender);
	if (SwitchOnAt < 0)
	{
		EXPECT_EQ(Processing->GetProcessing(), FVoiceProcessing{}) << "the last sender gone, nothing is processed";
	}
	DetectorCalls = Detector->Calls;
	return Energy;
}
} // namespace

TEST(RtcAudioProcessing, TheCancellerTakesThePlayedFarEndOutOfTheCapture)
{
	int DetectorCalls = 0;
	const double Without = EchoLeftInTheCapture(false, DetectorCalls);
	const double With = EchoLeftInTheCapture(true, DetectorCalls);
	ASSERT_GT(Without, 0);
	const double Reduction = 10 * std::log10(Without / std::max(With, 1.0));
	EXPECT_GE(Reduction, 10) << "the echo was reduced by " << Reduction << " dB";
	EXPECT_EQ(DetectorCalls, 0) << "the echo detector is held, never called";
}

// Echo cancellation switched on by the owner while the call runs (the sending track asked for none)
// cancels as well as one asked from the start.
TEST(RtcAudioProcessing, TheCancellerSwitchedOnDuringTheCallTakesTheFarEndOut)
{
	int DetectorCalls = 0;
	const double Without = EchoLeftInTheCapture(false, DetectorCalls);
	const double Switched = EchoLeftInTheCapture(false, DetectorCalls, 200);
	ASSERT_GT(Without, 0);
	const double Reduction = 10 * std::log10(Without / std::max(Switched, 1.0));
	EXPECT_GE(Reduction, 10) << "the echo was reduced by " << Reduction << " dB";
}

// The owner's switch takes effect from the very next block, both ways, and holds over what a
// sending track asks later: a track that starts sending after the switch keeps it.
TEST(RtcAudioProcessing, TheOwnersSwitchTakesEffectAtTheNextBlockAndHoldsOverLaterTracks)
{
	TStrongPtr<AudioProcessing> Processing = AudioProcessingBuilder().SetEchoControlFactory(std::make_unique<EchoCanceller3Factory>()).Create();
	ASSERT_TRUE(Processing);
	FVoiceEngine Engine(MakeStrong<FTestAudioModule>(), Processing);
	auto Sender = std::make_shared<FAudioSendState>();
	Sender->Track = MakeStrong<FLocalAudioTrack>("microphone", FVoiceProcessing{false, false, true});
	Engine.AddSender(Sender);
	int16 Block[kVoiceBlockFrames] = {};
	ASSERT_TRUE(Processing->ProcessCapture(Block));
	EXPECT_EQ(Processing->GetProcessing(), (FVoiceProcessing{false, false, true}));

	Processing->SetEchoCancellation(true);
	EXPECT_EQ(Processing->GetProcessing(), (FVoiceProcessing{true, false, true}));
	EXPECT_TRUE(Processing->ProcessCapture(Block));

	Engine.RemoveSender(Sender);
	auto Later = std::make_shared<FAudioSendState>();
	Later->Track = MakeStrong<FLocalAudioTrack>("later", FVoiceProcessing{false, false, false});
	Engine.AddSender(Later);
	EXPECT_EQ(Processing->GetProcessing(), (FVoiceProcessing{true, false, false})) << "the switch holds over the later track";

	Processing->SetEchoCancellation(false);
	EXPECT_EQ(Processing->GetProcessing(), FVoiceProcessing{});
	EXPECT_FALSE(Processing->ProcessCapture(Block)) << "nothing runs from the next block";
	Engine.RemoveSender(Later);
}

// The capture and the render thread run block after block while the owner switches echo
// cancellation over and over: each thread takes the new processing at a block of its own and a
// processing replaced is released only once neither uses it (the sanitizers watch the release).
TEST(RtcAudioProcessingConcurrency, SwitchesRaceTheCaptureAndTheRenderThread)
{
	TStrongPtr<AudioProcessing> Processing = AudioProcessingBuilder().SetEchoControlFactory(std::make_unique<EchoCanceller3Factory>()).Create();
	ASSERT_TRUE(Processing);
	Processing->SetProcessing({false, false, true});
	std::atomic<bool> bDone{false};
	std::atomic<int> Processed{0};
	std::thread Capture([&] {
		int16 Block[kVoiceBlockFrames] = {};
		while (!bDone.load())
		{
			Processed += Processing->ProcessCapture(Block) ? 1 : 0;
		}
	});
	std::thread Render([&] {
		const int16 Block[kVoiceBlockFrames] = {};
		while (!bDone.load())
		{
			Processing->ProcessRender(Block);
		}
	});
	for (int Switch = 0; Switch < 100; ++Switch)
	{
		Processing->SetEchoCancellation(Switch % 2 == 0);
	}
	bDone.store(true);
	Capture.join();
	Render.join();
	EXPECT_GT(Processed.load(), 0);
	EXPECT_EQ(Processing->GetProcessing(), (FVoiceProcessing{false, false, true}));
}

TEST(RtcAudioProcessing, WithoutACancellerOnlyGainAndNoiseAreTaken)
{
	TStrongPtr<AudioProcessing> Processing = AudioProcessingBuilder().Create();
	ASSERT_TRUE(Processing);
	Processing->SetProcessing({true, true, true});
	EXPECT_EQ(Processing->GetProcessing(), (FVoiceProcessing{false, true, true}));
	int16 Block[kVoiceBlockFrames] = {};
	EXPECT_TRUE(Processing->ProcessCapture(Block));
	Processing->SetProcessing({});
	EXPECT_FALSE(Processing->ProcessCapture(Block)) << "nothing asked: the block is left as it was";
}

namespace
{
class FEventLogOutput final : public RtcEventLogOutput
{
public:
	FEventLogOutput(bool bInActive, int& InWrites, bool& bInDestroyed)
		: bActive(bInActive)
		, Writes(InWrites)
		, bDestroyed(bInDestroyed)
	{
	}
	~FEventLogOutput() override { bDestroyed = true; }
	bool IsActive() const override { return bActive; }
	bool Write(const std::string&) override
	{
		++Writes;
		return true;
	}
	bool bActive;
	int& Writes;
	bool& bDestroyed;
};
} // namespace

// The event log takes an active output, one at a time, writes nothing to it and lets it go at Stop
// and at Close.
TEST(RtcEventLog, AnActiveOutputIsHeldUntilStopOrCloseAndNothingIsWritten)
{
	FTestPeer Alice("Alice");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	int Writes = 0;
	bool bFirstGone = false;
	bool bSecondGone = false;
	bool bInactiveGone = false;
	bool bLastGone = false;
	EXPECT_FALSE(Alice.Connection->StartRtcEventLog(nullptr, 100));
	EXPECT_FALSE(Alice.Connection->StartRtcEventLog(std::make_unique<FEventLogOutput>(false, Writes, bInactiveGone), 100));
	EXPECT_TRUE(bInactiveGone);
	EXPECT_TRUE(Alice.Connection->StartRtcEventLog(std::make_unique<FEventLogOutput>(true, Writes, bFirstGone), 100));
	EXPECT_FALSE(Alice.Connection->StartRtcEventLog(std::make_unique<FEventLogOutput>(true, Writes, bSecondGone), 100))
		<< "a second log while one runs";
	EXPECT_TRUE(bSecondGone);
	EXPECT_FALSE(bFirstGone);
	Alice.Connection->StopRtcEventLog();
	EXPECT_TRUE(bFirstGone);
	Alice.Connection->StopRtcEventLog();
	EXPECT_TRUE(Alice.Connection->StartRtcEventLog(std::make_unique<FEventLogOutput>(true, Writes, bLastGone), 100));
	Alice.Connection->Close();
	EXPECT_TRUE(bLastGone);
	bool bAfterCloseGone = false;
	EXPECT_FALSE(Alice.Connection->StartRtcEventLog(std::make_unique<FEventLogOutput>(true, Writes, bAfterCloseGone), 100));
	EXPECT_EQ(Writes, 0);
}

// A channel that is not reliable sends each message once unless it states its own limit.
TEST(RtcDataChannelInit, AnUnreliableChannelSendsEachMessageOnce)
{
	FTestPeer Alice("Alice");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	struct FCase
	{
		const char* Name;
		bool bReliable;
		std::optional<int> MaxRetransmits;
		std::optional<int> MaxRetransmitTime;
		std::optional<int> Expected;
	};
	const FCase Cases[] = {
		{"reliable", true, std::nullopt, std::nullopt, std::nullopt},
		{"not reliable", false, std::nullopt, std::nullopt, 0},
		{"not reliable, its own retransmissions", false, 3, std::nullopt, 3},
		{"not reliable, its own lifetime", false, std::nullopt, 500, std::nullopt},
	};
	int Id = 100;
	for (const FCase& Case : Cases)
	{
		DataChannelInit Init;
		Init.negotiated = true;
		Init.id = Id++;
		Init.reliable = Case.bReliable;
		Init.maxRetransmits = Case.MaxRetransmits;
		Init.maxRetransmitTime = Case.MaxRetransmitTime;
		TStrongPtr<DataChannelInterface> Channel = Alice.Connection->CreateDataChannel("DataChannelLabel", &Init);
		ASSERT_TRUE(Channel) << Case.Name;
		EXPECT_EQ(Channel->maxRetransmitsOpt(), Case.Expected) << Case.Name;
	}
}

// Media is always DTLS-SRTP and laid out as Plan B: a configuration asking otherwise is refused.
TEST(RtcConfigurationSupport, OnlyDtlsSrtpAndPlanBAreCarried)
{
	FTestPeer Alice("Alice");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	using FPc = PeerConnectionInterface;
	struct FCase
	{
		const char* Name;
		std::optional<bool> DtlsSrtp;
		FPc::SdpSemantics Semantics;
		bool bMade;
	};
	const FCase Cases[] = {
		{"defaults", std::nullopt, FPc::SdpSemantics::kPlanB, true},
		{"DTLS-SRTP asked for", true, FPc::SdpSemantics::kPlanB, true},
		{"without DTLS-SRTP", false, FPc::SdpSemantics::kPlanB, false},
		{"Unified Plan", true, FPc::SdpSemantics::kUnifiedPlan, false},
	};
	for (const FCase& Case : Cases)
	{
		FPc::RTCConfiguration Configuration;
		Configuration.enable_dtls_srtp = Case.DtlsSrtp;
		Configuration.sdp_semantics = Case.Semantics;
		TStrongPtr<FPc> Connection = Alice.Factory->CreatePeerConnection(Configuration, nullptr, nullptr, &Alice);
		EXPECT_EQ(bool(Connection), Case.bMade) << Case.Name;
		if (Connection)
		{
			Connection->Close();
		}
	}
}
