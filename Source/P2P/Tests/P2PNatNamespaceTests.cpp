// The NAT query behind a real NAT: a child process in a network namespace of its own (the client's
// side, 10.0.0.2) reaches two STUN addresses (203.0.113.10 and .11, in a second namespace) through
// a router namespace that masquerades what leaves towards them. Plain masquerading keeps the
// socket's mapping whatever the destination (Moderate); fully random ports map every destination
// apart (Strict). Needs root, iproute2 and nftables; nothing outside the namespaces made here
// changes.
#include "NetworkLinks.h"
#include "P2PTestSupport.h"
#include "RtcTestStunServer.h"
#include "ScenarioProcess.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
using namespace P2PTest;

// A process parked in a new network namespace until the destructor ends and reaps it.
class FNamespaceHolder
{
public:
	FNamespaceHolder()
	{
		Process = fork();
		if (Process == 0)
		{
			if (unshare(CLONE_NEWNET) == 0)
			{
				pause();
			}
			_exit(1);
		}
		// Ready once its namespace differs from ours: bounded.
		struct stat Ours = {};
		stat("/proc/self/ns/net", &Ours);
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (Process > 0 && std::chrono::steady_clock::now() < Deadline)
		{
			struct stat Theirs = {};
			if (stat(Path().c_str(), &Theirs) == 0 && Theirs.st_ino != Ours.st_ino)
			{
				bReady = true;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	~FNamespaceHolder()
	{
		if (Process > 0)
		{
			kill(Process, SIGKILL);
			waitpid(Process, nullptr, 0);
		}
	}
	FNamespaceHolder(const FNamespaceHolder&) = delete;
	FNamespaceHolder& operator=(const FNamespaceHolder&) = delete;

	std::string Path() const { return "/proc/" + std::to_string(Process) + "/ns/net"; }
	std::string Pid() const { return std::to_string(Process); }

	pid_t Process = -1;
	bool bReady = false;
};

// Runs a shell command, bounded; true when it succeeded.
bool Shell(const std::string& Command)
{
	return std::system(("timeout 10 sh -c '" + Command + "' >/dev/null 2>&1").c_str()) == 0;
}

bool HasTool(const char* Name)
{
	return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0;
}

std::optional<std::string> AsSeenFrom(const std::string& Sender)
{
	return Sender;
}

TEST(P2PNatNamespace, BehindAMasqueradingRouterTheProbeFindsModerateThenStrictWithRandomPorts)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	if (!HasTool("nft") || !HasTool("ip") || !HasTool("nsenter"))
	{
		GTEST_SKIP() << "nftables, iproute2 and util-linux's nsenter are needed (Scripts/setup.sh installs them)";
	}
	EXPECT_SCENARIO([] {
		// This process becomes the client's side; its threads (the network thread too) start after.
		ASSERT_EQ(unshare(CLONE_NEWNET), 0);
		FNamespaceHolder Router;
		FNamespaceHolder Servers;
		ASSERT_TRUE(Router.bReady && Servers.bReady);
		const std::string InRouter = "nsenter -t " + Router.Pid() + " -n ";
		const std::string InServers = "nsenter -t " + Servers.Pid() + " -n ";
		ASSERT_TRUE(Shell("ip link set lo up && ip link add vc type veth peer name vr netns " + Router.Pid() +
						  " && ip addr add 10.0.0.2/24 dev vc && ip link set vc up && ip route add default via 10.0.0.1"));
		ASSERT_TRUE(Shell(InRouter + "ip link set lo up && " + InRouter + "ip addr add 10.0.0.1/24 dev vr && " + InRouter + "ip link set vr up && " +
						  InRouter + "sysctl -qw net.ipv4.ip_forward=1 && " + InRouter + "ip link add rs type veth peer name sr netns " +
						  Servers.Pid() + " && " + InRouter + "ip addr add 203.0.113.1/24 dev rs && " + InRouter + "ip link set rs up"));
		ASSERT_TRUE(Shell(InServers + "ip link set lo up && " + InServers + "ip addr add 203.0.113.10/24 dev sr && " + InServers +
						  "ip addr add 203.0.113.11/24 dev sr && " + InServers + "ip link set sr up"));
		// Every end runs before anything is sent: ours here, the others' as their namespaces see them.
		ASSERT_TRUE(WaitUntilLinksRun({"vc"}));
		ASSERT_TRUE(Shell("for Try in $(seq 1000); do " + InRouter + "ip -o link show dev rs | grep -q \"state UP\" && " + InServers +
						  "ip -o link show dev sr | grep -q \"state UP\" && exit 0; sleep 0.01; done; exit 1"));
		ASSERT_TRUE(Shell(InRouter + "nft add table ip nat && " + InRouter +
						  "nft add chain ip nat post \"{ type nat hook postrouting priority 100; }\""));

		// Real STUN servers report the address they saw.
		LibRtcTest::FTestStunServer First(&AsSeenFrom, "203.0.113.10", 3478, Servers.Path());
		LibRtcTest::FTestStunServer Second(&AsSeenFrom, "203.0.113.11", 3478, Servers.Path());
		ASSERT_TRUE(First.bBound && Second.bBound);

		FP2PPlatform P2P(u"[P2PClient]\nIceServers=stun:203.0.113.10:3478\nIceServers=stun:203.0.113.11:3478\n");
		ASSERT_EQ(P2P.Client->GetSelectedStunServers().Num(), 2);
		struct FCase
		{
			const char* What;
			const char* Rule;
			QNV_ENATType Expected;
		};
		const FCase Cases[] = {
			{"one mapping per socket", "masquerade", QNV_NAT_Moderate},
			{"a mapping per destination", "masquerade fully-random", QNV_NAT_Strict},
		};
		for (const FCase& Case : Cases)
		{
			ASSERT_TRUE(Shell(InRouter + "nft flush chain ip nat post && " + InRouter + "nft add rule ip nat post oifname rs " + Case.Rule))
				<< Case.What;
			std::vector<std::pair<QNV_EResult, QNV_ENATType>> Answers;
			const QNV_P2P_QueryNATTypeOptions Options = {1};
			P2P.Client->QueryNATType(Options, &Answers, [](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) {
				static_cast<std::vector<std::pair<QNV_EResult, QNV_ENATType>>*>(Info->ClientData)->emplace_back(Info->ResultCode, Info->NATType);
			});
			const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (Answers.empty() && std::chrono::steady_clock::now() < Deadline)
			{
				P2P.Platform->Tick();
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
			ASSERT_EQ(Answers.size(), 1u) << Case.What;
			EXPECT_EQ(Answers[0], std::make_pair(QNV_Success, Case.Expected)) << Case.What;
			EXPECT_GE(First.Requests.load() + Second.Requests.load(), 20) << Case.What;
		}
	});
}
} // namespace
