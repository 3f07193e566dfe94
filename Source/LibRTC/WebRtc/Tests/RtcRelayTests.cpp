// Relay through a real TURN server: coturn, started by the test on 127.0.0.1 with loopback peers
// allowed there only, and REST credentials (a "expiry:user" name and an HMAC password that holds
// "/" and "+"). With the relay-only policy both peers connect through it, the selected pair
// reports "relay", and coturn's log shows the allocations.
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

using namespace LibRtcTest;

namespace
{
int FreeUdpPort()
{
	const int Socket = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t Length = sizeof(Address);
	bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
	getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
	close(Socket);
	return ntohs(Address.sin_port);
}

std::string ReadFile(const std::string& Path)
{
	std::ifstream File(Path);
	std::stringstream Text;
	Text << File.rdbuf();
	return Text.str();
}

// One coturn process for a test: started in the constructor, stopped in the destructor.
class FTurnServer
{
public:
	static constexpr const char* Secret = "qnv-test-secret";

	FTurnServer()
	{
		char Template[] = "/tmp/qnvturnXXXXXX";
		Directory = mkdtemp(Template) ? Template : "/tmp";
		LogPath = Directory + "/turn.log";
		Port = FreeUdpPort();
		const std::string Listen = "--listening-port=" + std::to_string(Port);
		const std::string Log = "--log-file=" + LogPath;
		const std::string Pid = "--pidfile=" + Directory + "/turn.pid";
		const std::string SecretFlag = std::string("--static-auth-secret=") + Secret;
		Process = fork();
		if (Process == 0)
		{
			const int Null = open("/dev/null", O_RDWR);
			dup2(Null, 1);
			dup2(Null, 2);
			execlp("turnserver", "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", Listen.c_str(),
				"--min-port=49152", "--max-port=65535", "--allow-loopback-peers", "--use-auth-secret", SecretFlag.c_str(),
				"--realm=qnv.test", "--no-tls", "--no-dtls", "--no-tcp", "--no-tcp-relay", "--no-cli", "--simple-log",
				"--verbose", "--relay-threads=1", Log.c_str(), Pid.c_str(), "--no-stdout-log", static_cast<char*>(nullptr));
			_exit(127);
		}
		// Ready once its UDP listener is open: bounded, looking at its log.
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < Deadline)
		{
			if (ReadFile(LogPath).find("UDP listener opened") != std::string::npos)
			{
				bReady = true;
				break;
			}
			int Status = 0;
			if (waitpid(Process, &Status, WNOHANG) == Process)
			{
				Process = -1;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}

	~FTurnServer()
	{
		if (Process > 0)
		{
			kill(Process, SIGTERM);
			waitpid(Process, nullptr, 0);
		}
		std::system(("rm -rf '" + Directory + "'").c_str());
	}

	// REST credentials: the name "expiry:user", the password base64(HMAC-SHA1(secret, name)).
	std::pair<std::string, std::string> Credentials() const
	{
		const std::string Name = std::to_string(std::time(nullptr) + 3600) + ":qnv/tester";
		unsigned char Digest[EVP_MAX_MD_SIZE];
		unsigned int Length = 0;
		HMAC(EVP_sha1(), Secret, static_cast<int>(std::strlen(Secret)), reinterpret_cast<const unsigned char*>(Name.data()),
			Name.size(), Digest, &Length);
		unsigned char Encoded[64] = {};
		EVP_EncodeBlock(Encoded, Digest, static_cast<int>(Length));
		return {Name, reinterpret_cast<const char*>(Encoded)};
	}

	std::string Directory;
	std::string LogPath;
	int Port = 0;
	pid_t Process = -1;
	bool bReady = false;
};
} // namespace

TEST(RtcRelay, RelayOnlyPeersConnectThroughTurnAndReportARelayPair)
{
	FTurnServer Turn;
	ASSERT_TRUE(Turn.bReady) << "coturn did not start: " << ReadFile(Turn.LogPath);
	const auto [User, Password] = Turn.Credentials();
	FPeerOptions Relayed;
	Relayed.Configuration.type = FPc::kRelay;
	Relayed.Configuration.servers.push_back({{"turn:127.0.0.1:" + std::to_string(Turn.Port) + "?transport=udp"}, User, Password});
	FCapturedRtcLog Log;
	FTestPeer Alice("Alice", Relayed);
	FTestPeer Bob("Bob", Relayed);
	ASSERT_EQ(ConnectPair(Alice, Bob), "") << ReadFile(Turn.LogPath).substr(0, 4000);

	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		std::lock_guard Lock(Peer->Mutex);
		ASSERT_FALSE(Peer->SelectedPairs.empty()) << Peer->Name;
		EXPECT_EQ(Peer->SelectedPairs.back().selected_candidate_pair.remote.type, "relay") << Peer->Name;
		EXPECT_EQ(Peer->SelectedPairs.back().selected_candidate_pair.local.type, "relay") << Peer->Name;
		for (const std::string& Line : Peer->LocalCandidates)
		{
			EXPECT_NE(Line.find("typ relay"), std::string::npos) << "relay-only gathers relay candidates: " << Line;
		}
	}
	ASSERT_TRUE(SendBytes(Alice, 0, {4, 2}));
	ASSERT_TRUE(Bob.WaitFor([&] { return !Bob.Channels[0].Received.empty(); }));

	const std::string TurnLog = ReadFile(Turn.LogPath);
	size_t Allocations = 0;
	for (size_t At = TurnLog.find("ALLOCATE processed, success"); At != std::string::npos;
		 At = TurnLog.find("ALLOCATE processed, success", At + 1))
	{
		++Allocations;
	}
	EXPECT_GE(Allocations, 2u) << "coturn's log shows an allocation for each peer";
	// The password never reaches the layer's log, not even through GStreamer's lines.
	for (const std::string& Line : Log.Snapshot())
	{
		EXPECT_EQ(Line.find(Password), std::string::npos) << Line;
	}
}
