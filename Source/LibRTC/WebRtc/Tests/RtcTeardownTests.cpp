// The end of the layer: the platform's real-time teardown with connections still open returns
// promptly, closes them and leaves no GStreamer thread running; no factory is made afterwards.
// Once per process, so it runs in a fresh copy of the program.
#include "GstPeerConnection.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

using namespace LibRtcTest;

namespace
{
std::string ThreadNames()
{
	std::string Names;
	DIR* Tasks = opendir("/proc/self/task");
	while (Tasks)
	{
		dirent* Entry = readdir(Tasks);
		if (!Entry)
		{
			break;
		}
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		FILE* File = std::fopen((std::string("/proc/self/task/") + Entry->d_name + "/comm").c_str(), "r");
		char Name[64] = {};
		if (File && std::fgets(Name, sizeof(Name), File))
		{
			Names += Name;
		}
		if (File)
		{
			std::fclose(File);
		}
	}
	if (Tasks)
	{
		closedir(Tasks);
	}
	return Names;
}

std::string TeardownScenario()
{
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
	Mismatches.Expect(GetLivePipelineCount() == 0, "the teardown left a pipeline");
	Mismatches.Expect(Alice.Connection->peer_connection_state() == FPc::PeerConnectionState::kClosed,
		"the teardown did not close the connection");
	Mismatches.Expect(!SendBytes(Alice, 0, {1, 2}), "a closed channel took a message");
	if (!WaitForNoGStreamerThreadForTesting())
	{
		Mismatches.Lines += "GStreamer threads left after the teardown:\n" + ThreadNames();
	}
	Thread* Signaling = Alice.SignalingThread.get();
	Mismatches.Expect(!CreateModularPeerConnectionFactory({Signaling, Signaling, Signaling, {}, {}, {}, {}, {}, {}}),
		"a factory was made after the teardown");
	return Mismatches.Lines;
}
} // namespace

TEST(RtcTeardown, TheTeardownWithConnectionsOpenClosesThemAndLeavesNoGStreamerThread)
{
	ExpectInFreshProcess(&TeardownScenario);
}
