// The RTCP audio channels on a real connection: an aiortc peer answers the layer's offer, our
// outgoing channel's 1 kHz tone (PushFrame, 10 ms of 48 kHz stereo at a time) is what aiortc hears,
// muting it silences what aiortc hears and unmuting restores it, and aiortc's 440 Hz comes out of the
// incoming channel's PopFrame and reaches its OnFrame in 10 ms frames. The layer runs on the RTCP
// client's network, worker and signalling threads, started by the platform's Init on the test thread
// (the game thread); a thread of the test plays the capture and render threads. It runs in a
// network namespace of its own, in a fresh process.
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpAudioDeviceModule.h"
#include "Protocols/Rtcp/RtcpChannelFactories.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "RtcpTestPlatform.h"
#include "RtcpToneLoop.h"
#include "RtcAiortcPeer.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
std::string ChannelsOnClientThreads(FMismatches& Mismatches);

std::string ChannelsScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	// Every core this process may use, for each of the three threads.
	if (InitPlatformOnCores(ProcessCoreMask()) != EResultCode::Success)
	{
		return "the platform did not start\n";
	}
	const std::string Result = ChannelsOnClientThreads(Mismatches);
	ShutdownPlatform();
	return Result;
}

std::string ChannelsOnClientThreads(FMismatches& Mismatches)
{
	std::string Failure;
	TStrongPtr<FRtcpClient> Client = FRtcpClient::Get();
	FAiortcPeer Aiortc({"--tone", "440"});
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	FPeerOptions Options;
	Options.AllowedAddresses = {"10.78.0.1"};
	Options.AudioModule = Module;
	Options.NetworkThread = Client->FindThread(EThreadContext::Network);
	Options.WorkerThread = Client->FindThread(EThreadContext::Worker);
	Options.SignalingThread = Client->FindThread(EThreadContext::Signaling);
	if (!Options.NetworkThread || !Options.WorkerThread || !Options.SignalingThread)
	{
		return "the RTCP client has no threads\n";
	}
	FTestPeer Alice("Alice", Options);
	if (!Alice.Create())
	{
		return Alice.Failure + "\n";
	}
	TStrongPtr<AudioSourceInterface> Source = Alice.Factory->CreateAudioSource(AudioOptions());
	TStrongPtr<AudioTrackInterface> Track = Source ? Alice.Factory->CreateAudioTrack("microphone", Source.Get()) : nullptr;
	if (!Track || !Alice.Connection->AddTrack(Track, {"local"}).ok())
	{
		return "no local track\n";
	}
	auto Outgoing = MakeStrong<FRtcpOutgoingAudioChannel>(Module, Track);
	FKeptAudio Popped;
	FKeptAudio Forwarded;
	// The capture and render threads: every 10 ms a frame of the tone is pushed and one popped.
	FToneLoop Loop(Outgoing, 1000, Popped);
	Failure = OfferToAiortc(Alice, Aiortc);
	if (Failure.empty() && !Alice.WaitFor([&] { return !Alice.AddedTracks.empty(); }, 30))
	{
		Failure = "no remote track";
	}
	if (Failure.empty())
	{
		TStrongPtr<AudioTrackInterface> Remote;
		{
			std::lock_guard Lock(Alice.Mutex);
			Remote = Alice.AddedTracks[0]->track();
		}
		// Made as the connection makes it, on the signalling thread; its sink is attached there later.
		TStrongPtr<FRtcpIncomingAudioChannel> Made;
		Options.SignalingThread->BlockingCall([&] {
			Made = MakeIncomingAudioFactory(Module, TWeakRef<FRtcpClient>(Client)).Invoke(Remote, [&](const FAudioFrame& Frame) {
				{
					std::lock_guard KeptLock(Forwarded.Mutex);
					Forwarded.bAllTenMs = Forwarded.bAllTenMs && Frame.SampleCount == int32(Frame.SampleRate / 100 * Frame.Channels);
				}
				Forwarded.Add(Frame.Data, size_t(Frame.SampleCount), Frame.Channels);
			});
		});
		Loop.SetIncoming(std::move(Made));
	}
	if (Failure.empty())
	{
		Mismatches.Expect(WaitUntil([&] { return Forwarded.FrameCount() >= 150 && Popped.FrameCount() >= 150; }),
			"no audio came out of the incoming channel");
		const FToneMeasure FromPop = Popped.Measure();
		const FToneMeasure FromSink = Forwarded.Measure();
		Mismatches.Expect(Near(FromPop.Hz, 440) && FromPop.Rms > 1000, ("PopFrame gave aiortc's 440 Hz as " + Describe(FromPop)).c_str());
		Mismatches.Expect(Near(FromSink.Hz, 440) && FromSink.Rms > 1000, ("OnFrame got aiortc's 440 Hz as " + Describe(FromSink)).c_str());
		{
			std::lock_guard Lock(Forwarded.Mutex);
			Mismatches.Expect(Forwarded.bAllTenMs, "OnFrame got a frame that was not 10 ms");
		}
		const auto IsTone = [](const std::string& Line) {
			return std::abs(JsonNumber(Line, "heard").value_or(0) - 1000) <= 30 && JsonNumber(Line, "rms").value_or(0) > 1000;
		};
		double Frames = 0;
		std::string Heard = HeardByAiortc(Aiortc, Frames);
		Mismatches.Expect(IsTone(Heard), ("aiortc heard the pushed 1000 Hz as " + Heard).c_str());
		Outgoing->SetMuted(true);
		// The first window after the change still holds the decoder's way out of the tone.
		HeardByAiortc(Aiortc, Frames);
		Heard = HeardByAiortc(Aiortc, Frames);
		Mismatches.Expect(JsonNumber(Heard, "rms").value_or(1e9) < 100, ("muted, aiortc heard " + Heard).c_str());
		Outgoing->SetMuted(false);
		Heard = HeardByAiortc(Aiortc, Frames);
		Mismatches.Expect(IsTone(Heard), ("unmuted, aiortc heard " + Heard).c_str());
	}
	// Closed while audio flows both ways.
	Alice.Connection->Close();
	Loop.Stop();
	return Mismatches.Lines + (Failure.empty() ? "" : Failure + "\n");
}
} // namespace

TEST(RtcpAudioChannelInterop, PushedAudioReachesAiortcMutedIsSilentAndItsToneComesOutOfPopAndOnFrame)
{
	ExpectInNamespace(&ChannelsScenario);
}
