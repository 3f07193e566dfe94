// The layer inside the platform: a program that links it whole has its teardown registered with
// the platform, so the library's teardown (QNV_Shutdown) with a data channel still open returns,
// closes the connection and leaves no GStreamer thread running, without the test ending GStreamer
// itself. QNV_Initialize works once per process: the scenario runs in a fresh copy of the program.
#include "FreshProcess.h"
#include "TestPlatformOptions.h"
#include "GstPeerConnection.h"
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

using namespace LibRtcTest;

namespace
{
std::string TeardownThroughThePlatform()
{
	const QNV_InitOptions Options = ValidOptions();
	if (QNV_Initialize(&Options) != QNV_Success)
	{
		return "QNV_Initialize failed\n";
	}
	FMismatches Mismatches;
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	const std::string Failure = ConnectPair(Alice, Bob);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Mismatches.Expect(SendBytes(Alice, 0, {1, 2, 3}), "the open channel refused a message");
	Mismatches.Expect(Bob.WaitFor([&Bob] { return !Bob.Channels[0].Received.empty(); }, 30), "the message did not arrive");
	Mismatches.Expect(CountGStreamerThreadsForTesting() > 0, "no GStreamer thread ran while connected");

	Mismatches.Expect(QNV_Shutdown() == QNV_Success, "QNV_Shutdown failed");
	Mismatches.Expect(GetLivePipelineCount() == 0, "the library's teardown left a pipeline");
	Mismatches.Expect(Alice.Connection->peer_connection_state() == FPc::PeerConnectionState::kClosed,
		"the library's teardown did not close the connection");
	Mismatches.Expect(!SendBytes(Alice, 0, {4}), "a channel took a message after the teardown");
	Mismatches.Expect(WaitForNoGStreamerThreadForTesting(), "GStreamer threads run after the library's teardown");
	return Mismatches.Lines;
}
} // namespace

TEST(RtcPlatformTeardown, TheLibrarysTeardownEndsTheLayerItLinks)
{
	ExpectInFreshProcess(&TeardownThroughThePlatform);
}
