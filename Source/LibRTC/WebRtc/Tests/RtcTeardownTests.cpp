// The end of the layer: the platform's real-time teardown with connections still open returns
// promptly, closes them and returns only once every thread the layer started or caused has ended:
// the process then runs the threads it ran before the layer started, and the test's own. No
// factory is made afterwards. Once per process, so it runs in fresh copies of the program, a few
// times, as a thread left running showed in one run of several.
#include "GstPeerConnection.h"
#include "Linux/ProcessThreads.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace LibRtcTest;

namespace
{
std::string TeardownScenario()
{
	std::vector<int32> Before;
	for (const LibRtc::FProcessThread& Thread : LibRtc::ListProcessThreads())
	{
		Before.push_back(Thread.Id);
	}
	FMismatches Mismatches;
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	const std::string Failure = ConnectPair(Alice, Bob);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Mismatches.Expect(GetLivePipelineCount() == 2, "two pipelines while connected");
	Mismatches.Expect(CountGStreamerThreadsForTesting() > 0, "GStreamer threads run while connected");
	ShutdownRuntime();
	std::string Left;
	for (const LibRtc::FProcessThread& Thread : LibRtc::ListProcessThreads())
	{
		const bool bTestPeers = Thread.Name.rfind("Alice", 0) == 0 || Thread.Name.rfind("Bob", 0) == 0;
		if (!bTestPeers && std::find(Before.begin(), Before.end(), Thread.Id) == Before.end())
		{
			Left += Thread.Name + "\n";
		}
	}
	if (!Left.empty())
	{
		Mismatches.Lines += "threads still running when the teardown returned:\n" + Left;
	}
	Mismatches.Expect(GetLivePipelineCount() == 0, "the teardown left a pipeline");
	Mismatches.Expect(Alice.Connection->peer_connection_state() == FPc::PeerConnectionState::kClosed,
		"the teardown did not close the connection");
	Mismatches.Expect(!SendBytes(Alice, 0, {1, 2}), "a closed channel took a message");
	Thread* Signaling = Alice.SignalingThread.get();
	Mismatches.Expect(!CreateModularPeerConnectionFactory({Signaling, Signaling, Signaling, {}, {}, {}, {}, {}, {}}),
		"a factory was made after the teardown");
	return Mismatches.Lines;
}

// Whether the process's SCTP stack is up: its timer thread runs while it is.
bool SctpStackRuns()
{
	const std::vector<LibRtc::FProcessThread> Threads = LibRtc::ListProcessThreads();
	return std::any_of(Threads.begin(), Threads.end(), [](const LibRtc::FProcessThread& Thread) { return Thread.Name == "SCTP timer"; });
}

// A voice call without data sets no SCTP stack up (its timer would wake the process every 10 ms
// for nothing); the first connection with data channels does, and the teardown ends it.
std::string SctpStackScenario()
{
	FMismatches Mismatches;
	TStrongPtr<FTestAudioModule> Modules[2] = {MakeStrong<FTestAudioModule>(), MakeStrong<FTestAudioModule>()};
	FPeerOptions Voice[2];
	for (int Side = 0; Side < 2; ++Side)
	{
		Voice[Side].AudioModule = Modules[Side];
		Voice[Side].bDataChannels = false;
	}
	FTestPeer Alice("Alice", Voice[0]);
	FTestPeer Bob("Bob", Voice[1]);
	std::string Failure = ConnectVoicePair(Alice, Bob);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Mismatches.Expect(!SctpStackRuns(), "a voice call without data set the SCTP stack up");
	FTestPeer Carol("Carol");
	FTestPeer Dave("Dave");
	Failure = ConnectPair(Carol, Dave);
	if (!Failure.empty())
	{
		return Mismatches.Lines + Failure + "\n";
	}
	Mismatches.Expect(SctpStackRuns(), "the connection with data channels runs no SCTP stack");
	ShutdownRuntime();
	Mismatches.Expect(!SctpStackRuns(), "the SCTP stack outlived the teardown");
	return Mismatches.Lines;
}
} // namespace

TEST(RtcTeardown, AVoiceCallWithoutDataSetsNoSctpStackUp)
{
	ExpectInFreshProcess(&SctpStackScenario);
}

TEST(RtcTeardown, TheTeardownWithConnectionsOpenClosesThemAndReturnsOnceTheLayersThreadsEnded)
{
	for (int32 Round = 0; Round < 3; ++Round)
	{
		SCOPED_TRACE("round " + std::to_string(Round));
		ExpectInFreshProcess(&TeardownScenario);
	}
}
