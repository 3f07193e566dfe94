// Connections of two product users whose path changes under them, each in a network namespace of
// the scenario's own with an emulator started inside it.
// - The host moves while they talk: its only address is replaced by another, the path goes silent
//   and both are interrupted; both restart through the renegotiation handshake, gather on the new
//   address and are established again on the same peer connection; the socket stays, the reliable
//   ordered channel keeps its order, nothing closes.
// - The peer vanishes: nothing it sends arrives any more, though both sockets stay open. The game
//   is told through the C callbacks that the connection was interrupted, then that it closed as
//   timed out, never that it came back.
#include "MessagingEmulatorSupport.h"
#include "NetworkLinks.h"
#include "P2P/P2PClient.h"
#include "P2PConnectionReports.h"
#include "qnv_p2p.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
constexpr const char* AddressDevice = "qnvp2p0";

bool RunCommand(const std::string& Command)
{
	return std::system(Command.c_str()) == 0;
}

// Runs Command with only the standard descriptors: a server it starts must not hold the pipe on
// which the test's parent waits for this process to end.
bool RunDetached(const std::string& Command)
{
	const pid_t Child = fork();
	if (Child == 0)
	{
		for (int Descriptor = 3; Descriptor < 1024; ++Descriptor)
		{
			close(Descriptor);
		}
		execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	int Status = 0;
	return Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// A device of the namespace to hold addresses: a dummy one, or one end of a veth pair where the
// kernel has no dummy devices.
bool MakeAddressDevice(const std::string& Name)
{
	return RunCommand("ip link add " + Name + " type dummy 2>/dev/null") ||
		(RunCommand("ip link add " + Name + " type veth peer name " + Name + "p") && RunCommand("ip link set " + Name + "p up"));
}

// Makes this process's network namespace, with loopback and a device holding 10.77.0.1.
bool EnterNetworkNamespace()
{
	return unshare(CLONE_NEWNET) == 0 && RunCommand("ip link set lo up") && MakeAddressDevice(AddressDevice) &&
		RunCommand(std::string("ip link set ") + AddressDevice + " up") && RunCommand(std::string("ip addr add 10.77.0.1/24 dev ") + AddressDevice) &&
		WaitUntilLinksRun({AddressDevice});
}

// Whether a child can make the namespace and its device here; the reason when it cannot.
std::string NamespaceUnavailableReason()
{
	if (geteuid() != 0)
	{
		return "network namespaces need root";
	}
	const pid_t Child = fork();
	if (Child == 0)
	{
		const bool bMade = unshare(CLONE_NEWNET) == 0 && MakeAddressDevice("qnvprobe0");
		_exit(bMade ? 0 : 1);
	}
	int Status = 0;
	if (Child < 0 || waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
	{
		return "no network namespace with a dummy or veth device can be made on this machine";
	}
	return std::string();
}

// The emulator of this program runs outside the namespace; a scenario inside starts one of its own
// from the same tools and key cache (found on the running emulator's command line), watching this
// process, and points the test support at it.
class FEmulatorInNamespace
{
public:
	FEmulatorInNamespace()
	{
		const char* State = std::getenv("QNV_BACKEND_EMULATOR_STATE");
		if (!State)
		{
			Failure = "QNV_BACKEND_EMULATOR_STATE is not set";
			return;
		}
		const std::string Outer = std::string(State).substr(0, std::string(State).rfind('/'));
		std::ifstream PidFile(Outer + "/emulator.pid");
		int Pid = 0;
		PidFile >> Pid;
		std::ifstream CommandLine("/proc/" + std::to_string(Pid) + "/cmdline");
		std::vector<std::string> Arguments;
		for (std::string Argument; std::getline(CommandLine, Argument, '\0');)
		{
			Arguments.push_back(Argument);
		}
		const auto KeyCache = std::find(Arguments.begin(), Arguments.end(), "--key-cache");
		char Tools[4096] = {};
		const ssize_t ToolsLength = readlink(("/proc/" + std::to_string(Pid) + "/cwd").c_str(), Tools, sizeof(Tools) - 1);
		if (KeyCache == Arguments.end() || KeyCache + 1 == Arguments.end() || ToolsLength <= 0)
		{
			Failure = "the running emulator's key cache and tools were not found";
			return;
		}
		Script = std::string(Tools, static_cast<size_t>(ToolsLength)) + "/run_fixture.sh";
		char Directory[] = "/tmp/qnv-p2p-namespace.XXXXXX";
		if (!mkdtemp(Directory))
		{
			Failure = "no state directory";
			return;
		}
		StateDirectory = Directory;
		if (!RunDetached(Script + " start " + StateDirectory + " --http --key-cache " + *(KeyCache + 1) + " --watch-pid " +
				std::to_string(getpid()) + " >/dev/null"))
		{
			Failure = "the emulator did not start inside the namespace";
			return;
		}
		setenv("QNV_BACKEND_EMULATOR_STATE", (StateDirectory + "/state.json").c_str(), 1);
	}
	~FEmulatorInNamespace()
	{
		if (!StateDirectory.empty())
		{
			RunCommand(Script + " stop " + StateDirectory + " >/dev/null 2>&1");
			RunCommand("rm -rf " + StateDirectory);
		}
	}
	FEmulatorInNamespace(const FEmulatorInNamespace&) = delete;
	FEmulatorInNamespace& operator=(const FEmulatorInNamespace&) = delete;

	std::string Failure;

private:
	std::string Script;
	std::string StateDirectory;
};

void AddressChangeScenario()
{
	ASSERT_TRUE(EnterNetworkNamespace()) << "the namespace could be made a moment ago";
	FEmulatorInNamespace Emulator;
	ASSERT_EQ(Emulator.Failure, "");
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	FEmulatorPlatform Running = StartMessagingPlatform();
	QNV_ProductUserId A = nullptr;
	QNV_ProductUserId B = nullptr;
	ASSERT_NO_FATAL_FAILURE(LogInPair(Running, "p2p-move", A, B));
	const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
	ASSERT_NE(P2P, nullptr);
	FP2PClient& Client = *ComponentBehindHandle<FP2PClient>(P2P);
	ASSERT_NE(Client.GetNetworkManager(), nullptr);
	// The address list is not read again until the host has moved (below).
	Client.GetNetworkManager()->SetPollIntervalMs(0);

	FConnectionReports Seen;
	QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Match"};
	ASSERT_NO_FATAL_FAILURE(ListenForReports(P2P, A, B, Match, Seen));
	const auto Send = [&](uint8_t Number) { return SendNumbered(P2P, B, A, Match, 4, Number); };
	std::vector<uint8_t> Arrived;
	const auto Drain = [&] { ReceiveNumbered(P2P, A, Match, Arrived); };
	ASSERT_EQ(Send(0), QNV_Success);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Requests == 1; }));
	const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, A, B, &Match};
	ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
	// A first connection starts both pipelines and makes their DTLS certificates: under the
	// sanitizers on a loaded machine that alone outlasted the usual 20 s.
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.A.empty() && !Seen.B.empty(); }, 60.0));
	const std::vector<std::string> NewDirect = {"established 0 1"};
	EXPECT_EQ(Seen.A, NewDirect);
	EXPECT_EQ(Seen.B, NewDirect);

	// A silent path is judged after half a second instead of two and a half.
	const TStrongPtr<FRtcPeer> PeerA = Client.FindPeer(A, B);
	const TStrongPtr<FRtcPeer> PeerB = Client.FindPeer(B, A);
	ASSERT_TRUE(PeerA && PeerB) << ::testing::PrintToString(Seen.A) << " " << ::testing::PrintToString(Seen.B);
	const TStrongPtr<FRtcPeerConnection> LinkA = PeerA->PeerConnection;
	const TStrongPtr<FRtcPeerConnection> LinkB = PeerB->PeerConnection;
	LibRtc::PeerConnectionInterface::RTCConfiguration Quick = Client.BuildRtcConfiguration();
	Quick.receiving_timeout = 500;
	LinkA->SetPeerConnectionConfiguration(Quick);
	LinkB->SetPeerConnectionConfiguration(Quick);

	for (uint8_t Number = 1; Number <= 5; ++Number)
	{
		ASSERT_EQ(Send(Number), QNV_Success);
	}
	ASSERT_TRUE(TickUntil(Running.Handle, [&] {
		Drain();
		return Arrived.size() == 6;
	}));

	// The host moves: its only address is replaced by another. The path goes silent on both sides
	// and both are interrupted; what B sends meanwhile waits.
	FCapturedLogLines Log;
	const std::string Device = AddressDevice;
	ASSERT_TRUE(RunCommand("ip addr add 10.78.0.1/24 dev " + Device + " && ip addr del 10.77.0.1/24 dev " + Device));
	for (uint8_t Number = 6; Number <= 15; ++Number)
	{
		ASSERT_EQ(Send(Number), QNV_Success);
	}
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Count(Seen.A, "interrupted") == 1 && Seen.Count(Seen.B, "interrupted") == 1; }));

	// The address list is read again every 50 ms: the change is seen at once, each side asks for a
	// restart, and the restarted negotiation gathers on the new address and establishes both.
	Client.GetNetworkManager()->SetPollIntervalMs(50);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] {
		const std::vector<std::string> Lines = Log.Lines();
		return std::count_if(Lines.begin(), Lines.end(), [](const std::string& Line) {
			return Line.find("Sending connection renegotiation request") != std::string::npos;
		}) == 2;
	}));
	// Established again on both, and direct (a report while the new pair is not known yet gives
	// no network type; the pair's report follows).
	const auto Back = [](const std::vector<std::string>& Reports) {
		return Reports.size() >= 3 && Reports[1] == "interrupted" && Reports.back().rfind("established ", 0) == 0 &&
			Reports.back().substr(Reports.back().size() - 2) == " 1";
	};
	const bool bBack = TickUntil(Running.Handle, [&] { return Back(Seen.A) && Back(Seen.B); });
	std::string Warnings;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.find(": Warning: ") != std::string::npos || Line.find(": Error: ") != std::string::npos)
		{
			Warnings += "\n" + Line;
		}
	}
	if (!bBack)
	{
		for (const std::string& Line : Log.Lines())
		{
			if (Line.find("enegotiat") != std::string::npos || Line.find("estart") != std::string::npos || Line.find("Signaling") != std::string::npos ||
				Line.find("WebRTC") != std::string::npos || Line.find("IceConnection") != std::string::npos)
			{
				std::fprintf(stderr, "%s\n", Line.substr(0, 300).c_str());
			}
		}
	}
	ASSERT_TRUE(bBack) << ::testing::PrintToString(Seen.A) << " " << ::testing::PrintToString(Seen.B) << Warnings;
	EXPECT_EQ(Seen.Count(Seen.A, "interrupted"), 1);
	EXPECT_EQ(Seen.Count(Seen.B, "interrupted"), 1);
	EXPECT_EQ(Seen.Count(Seen.A, "closed"), 0);
	EXPECT_EQ(Seen.Count(Seen.B, "closed"), 0);
	// Each user asked for the restart once, through the relay.
	for (QNV_ProductUserId User : {A, B})
	{
		const std::string Relayed = Messaging(Running, "sent", "{\"user\":\"" + UserText(User) + "\"}");
		size_t Renegotiations = 0;
		for (size_t At = Relayed.find("com.zelkgames.p2p.connection_renegotiate"); At != std::string::npos;
			 At = Relayed.find("com.zelkgames.p2p.connection_renegotiate", At + 1))
		{
			++Renegotiations;
		}
		EXPECT_EQ(Renegotiations, 1u) << UserText(User);
	}

	// The same peer connections and socket; every packet in sending order.
	EXPECT_EQ(Client.FindPeer(A, B)->PeerConnection.Get(), LinkA.Get());
	EXPECT_EQ(Client.FindPeer(B, A)->PeerConnection.Get(), LinkB.Get());
	EXPECT_TRUE(Client.FindPeer(A, B)->FindConnectionBySocket(FP2PSocketId(Match))->IsAccepted());
	ASSERT_TRUE(TickUntil(Running.Handle, [&] {
		Drain();
		return Arrived.size() >= 16;
	})) << Arrived.size();
	std::vector<uint8_t> Expected(16);
	for (uint8_t Number = 0; Number < 16; ++Number)
	{
		Expected[Number] = Number;
	}
	EXPECT_EQ(Arrived, Expected);
	StopPlatform(Running);
}

void VanishedPeerScenario()
{
	ASSERT_TRUE(EnterNetworkNamespace()) << "the namespace could be made a moment ago";
	FEmulatorInNamespace Emulator;
	ASSERT_EQ(Emulator.Failure, "");
	FEmulatorPlatform Running = StartMessagingPlatform();
	QNV_ProductUserId A = nullptr;
	QNV_ProductUserId B = nullptr;
	ASSERT_NO_FATAL_FAILURE(LogInPair(Running, "p2p-vanish", A, B));
	const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
	ASSERT_NE(P2P, nullptr);
	FP2PClient& Client = *ComponentBehindHandle<FP2PClient>(P2P);
	ASSERT_NE(Client.GetNetworkManager(), nullptr);
	// The addresses stay as they are: nothing here may look like a move that asks for a restart.
	Client.GetNetworkManager()->SetPollIntervalMs(0);

	FConnectionReports Seen;
	QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Vanish"};
	ASSERT_NO_FATAL_FAILURE(ListenForReports(P2P, A, B, Match, Seen));
	ASSERT_EQ(SendNumbered(P2P, B, A, Match, 4, 0), QNV_Success);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Requests == 1; }));
	const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, A, B, &Match};
	ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.A.empty() && !Seen.B.empty(); }, 60.0));
	const std::vector<std::string> NewDirect = {"established 0 1"};
	ASSERT_EQ(Seen.A, NewDirect);
	ASSERT_EQ(Seen.B, NewDirect);

	// A judges a silent path after half a second and gives it up after three instead of two and a
	// half and thirty; B keeps the usual inactive time-out, so A's verdict comes first and alone.
	const TStrongPtr<FRtcPeer> PeerA = Client.FindPeer(A, B);
	const TStrongPtr<FRtcPeer> PeerB = Client.FindPeer(B, A);
	ASSERT_TRUE(PeerA && PeerB);
	LibRtc::PeerConnectionInterface::RTCConfiguration QuickA = Client.BuildRtcConfiguration();
	QuickA.receiving_timeout = 500;
	QuickA.ice_inactive_timeout = 3000;
	PeerA->PeerConnection->SetPeerConnectionConfiguration(QuickA);
	LibRtc::PeerConnectionInterface::RTCConfiguration QuickB = Client.BuildRtcConfiguration();
	QuickB.receiving_timeout = 500;
	PeerB->PeerConnection->SetPeerConnectionConfiguration(QuickB);

	// Every datagram arriving in the namespace is dropped on its way in: each side's sends still
	// succeed, nothing of the other arrives. The signalling's TCP path to the emulator stays.
	ASSERT_TRUE(RunCommand("nft add table inet qnvvanish && nft 'add chain inet qnvvanish in { type filter hook input priority 0; }' && "
						   "nft add rule inet qnvvanish in meta l4proto udp drop"));
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Count(Seen.A, "closed") == 1 && Seen.Count(Seen.B, "closed") == 1; }, 60.0))
		<< ::testing::PrintToString(Seen.A) << " " << ::testing::PrintToString(Seen.B);
	const std::vector<std::string> TimedOut = {"established 0 1", "interrupted", "closed " + std::to_string(QNV_CCR_TimedOut)};
	EXPECT_EQ(Seen.A, TimedOut);
	// B was interrupted too and is closed by A's verdict or its own; it never came back.
	ASSERT_EQ(Seen.B.size(), 3u) << ::testing::PrintToString(Seen.B);
	EXPECT_EQ(Seen.B[1], "interrupted");
	EXPECT_EQ(Seen.Count(Seen.B, "established"), 1);
	StopPlatform(Running);
}

TEST(P2PAgainstEmulator, AnAddressChangeInterruptsBothAndTheRestartEstablishesThemAgain)
{
	const std::string Unavailable = NamespaceUnavailableReason();
	if (!Unavailable.empty())
	{
		GTEST_SKIP() << Unavailable;
	}
	EXPECT_SCENARIO([] { AddressChangeScenario(); });
}

TEST(P2PAgainstEmulator, AVanishedPeerIsReportedInterruptedThenClosedAsTimedOut)
{
	const std::string Unavailable = NamespaceUnavailableReason();
	if (!Unavailable.empty())
	{
		GTEST_SKIP() << Unavailable;
	}
	EXPECT_SCENARIO([] { VanishedPeerScenario(); });
}
} // namespace
