// Pushes and pops on two audio threads while the engine registers and unregisters its transport
// and starts and stops both directions: the transport is never replaced inside a call, and every
// call either reaches the transport that was registered or is dropped as accepted.
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "RtcpAudioFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

TEST(RtcpAudioChannelsConcurrency, PushesAndPopsRaceTheEnginesRegistrationAndStateChanges)
{
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	TStrongPtr<FFakeAudioTrack> Track = MakeStrong<FFakeAudioTrack>();
	FRtcpOutgoingAudioChannel Outgoing(Module, Track);
	TStrongPtr<FRtcpIncomingAudioChannel> Incoming = FRtcpIncomingAudioChannel::Create(Module, Track, [](const FAudioFrame&) {});
	FRecordingAudioTransport Transport;
	Module->InitRecording();
	Module->InitPlayout();
	std::atomic<bool> bStop{false};
	std::atomic<int> Refused{0};
	std::thread Capture([&] {
		std::vector<int16> Samples(480, 1);
		while (!bStop.load())
		{
			Refused += Outgoing.PushFrame({Samples.data(), 480, 48000, 1}) ? 0 : 1;
		}
	});
	std::thread Render([&] {
		std::vector<int16> Buffer(960);
		while (!bStop.load())
		{
			const FRtcpPopResult Result = Incoming->PopFrame(Buffer.data(), 960, {48000, 2});
			Refused += Result.Ok && (Result.Samples == 0 || Result.Samples == 960) ? 0 : 1;
		}
	});
	for (int Round = 0; Round < 300; ++Round)
	{
		Module->RegisterAudioCallback(Round % 3 == 0 ? nullptr : &Transport);
		(Round % 2 ? Module->StartRecording() : Module->StopRecording());
		(Round % 5 ? Module->StartPlayout() : Module->StopPlayout());
	}
	bStop.store(true);
	Capture.join();
	Render.join();
	Module->RegisterAudioCallback(nullptr);
	EXPECT_EQ(Refused.load(), 0);
}
