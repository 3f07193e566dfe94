// The local adapter list against interfaces this test makes in a network namespace of its own: a
// child process enters a new user and network namespace, creates "en0" (IPv4 and IPv6), "wwan0"
// (IPv4) and "en1" (IPv4, left down) with iproute2's "ip", and lists the adapters. Where no
// namespace or no interfaces can be made, the test is skipped with what failed.
#include "Linux/SocketSubsystemLinux.h"
#include "Logging/OutputDevice.h"
#include "Misc/CommandLine.h"
#include "NetworkLinks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr const char* SkipPrefix = "SKIP: ";

bool WriteFile(const char* Path, const std::string& Text)
{
	const int File = open(Path, O_WRONLY);
	if (File < 0)
	{
		return false;
	}
	const bool bWritten = write(File, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
	close(File);
	return bWritten;
}

// Enters a new network namespace: with a user namespace of its own where the system allows it,
// else (as root) a network namespace alone. Empty on success, else what failed.
std::string EnterNetworkNamespace()
{
	const uid_t Uid = geteuid();
	const gid_t Gid = getegid();
	if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0)
	{
		// Root inside the namespace, so that "ip" keeps the rights to change its interfaces.
		WriteFile("/proc/self/setgroups", "deny");
		if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(Uid) + " 1\n") ||
			!WriteFile("/proc/self/gid_map", "0 " + std::to_string(Gid) + " 1\n"))
		{
			return "the user namespace's id maps cannot be written";
		}
		return "";
	}
	const int UserError = errno;
	if (Uid == 0 && unshare(CLONE_NEWNET) == 0)
	{
		return "";
	}
	return std::string("unshare of a user and network namespace failed: ") + std::strerror(UserError);
}

bool Run(const std::string& Command)
{
	return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes an interface of the given name. The dummy driver is the natural choice; where it is
// missing, a veth pair whose peer's name matches no adapter rule serves as well.
std::string MakeInterface(const std::string& Name)
{
	if (!Run("ip link add " + Name + " type dummy") &&
		!Run("ip link add " + Name + " type veth peer name peer" + Name))
	{
		return "\"ip link add " + Name + " type dummy\" (and a veth pair) failed";
	}
	// No link-local address, so that the list holds exactly the addresses given below.
	Run("ip link set " + Name + " addrgenmode none");
	Run("ip link set peer" + Name + " addrgenmode none");
	return "";
}

std::string MakeInterfaces()
{
	if (!Run("ip -V"))
	{
		return "iproute2's \"ip\" is not installed";
	}
	for (const char* Name : {"en0", "wwan0", "en1"})
	{
		const std::string Failure = MakeInterface(Name);
		if (!Failure.empty())
		{
			return Failure;
		}
	}
	const char* Commands[] = {
		"ip addr add 10.20.0.1/24 dev en0",
		"ip addr add 2001:db8::1/64 dev en0 nodad",
		"ip addr add 10.30.0.1/24 dev wwan0",
		"ip addr add 10.40.0.1/24 dev en1",
		"ip link set lo up",
		"ip link set en0 up",
		"ip link set wwan0 up",
	};
	for (const char* Command : Commands)
	{
		if (!Run(Command))
		{
			return std::string("\"") + Command + "\" failed";
		}
	}
	// A veth end runs only while its peer is up.
	Run("ip link set peeren0 up");
	Run("ip link set peerwwan0 up");
	// The list skips links that do not run yet.
	if (!WaitUntilLinksRun({"en0", "wwan0"}))
	{
		return "\"en0\" and \"wwan0\" were not running 10 s after they were raised";
	}
	return "";
}

std::string Describe(const FInternetAddr& Address)
{
	return Utf8Of(Address.GetProtocolName().ToString()) + " " + Utf8Of(Address.ToString(false)) + " scope " +
		   std::to_string(ntohl(static_cast<const FInternetAddrBSD&>(Address).GetScopeIndex()));
}

// Takes the lines the subsystem hands to an error device.
class FLineOutput final : public FOutputDevice
{
public:
	void Serialize(const TCHAR*, EVerbosity, FInternedName) override {}
};

// Runs in the child, inside the namespace: the mismatches, one line each.
std::string ListInNamespace()
{
	std::string Mismatches;
	auto Expect = [&Mismatches](bool bHeld, const std::string& What) {
		if (!bHeld)
		{
			Mismatches += What + "\n";
		}
	};
	const std::string En0Scope = std::to_string(if_nametoindex("en0"));

	FProcessCommandLine::Set(u"");
	FSocketSubsystemLinux Subsystem;
	TArray<TStrongPtr<FInternetAddr>> Adapters;
	Expect(Subsystem.ListLocalAdapters(Adapters), "the adapters could not be listed");
	std::string Listed;
	for (const TStrongPtr<FInternetAddr>& Adapter : Adapters)
	{
		Listed += Describe(*Adapter) + "; ";
	}
	Expect(Listed == "IPv6 2001:db8::1 scope " + En0Scope + "; IPv4 10.20.0.1 scope 0; IPv4 10.30.0.1 scope 0; ",
		   "listed: " + Listed);

	FLineOutput Out;
	bool bCanBindAll = false;
	const TStrongPtr<FInternetAddr> Local = Subsystem.GetLocalHostAddress(Out, bCanBindAll);
	Expect(Describe(*Local) == "IPv6 2001:db8::1 scope " + En0Scope && bCanBindAll,
		   "local host address without override: " + Describe(*Local));

	FProcessCommandLine::Set(u"MULTIHOME=2001:db8::1");
	const TStrongPtr<FInternetAddr> Bind = Subsystem.GetBindAddress(Out);
	Expect(Describe(*Bind) == "IPv6 2001:db8::1 scope " + En0Scope, "bind address under the override: " + Describe(*Bind));
	TStrongPtr<FInternetAddr> Broadcast = Subsystem.CreateAddress();
	Broadcast->SetPort(77);
	Broadcast->SetBroadcastAddress();
	Expect(Describe(*Broadcast) == "IPv6 ff02::1 scope " + En0Scope && Broadcast->GetPort() == 0,
		   "broadcast under the override: " + Describe(*Broadcast));

	FProcessCommandLine::Set(u"MULTIHOME=10.30.0.1");
	const TStrongPtr<FInternetAddr> BindV4 = Subsystem.GetBindAddress(Out);
	Expect(Describe(*BindV4) == "IPv4 10.30.0.1 scope 0", "IPv4 bind address under the override: " + Describe(*BindV4));
	return Mismatches;
}
} // namespace

TEST(SocketAdaptersNamespace, ListsWifiIPv6FirstAndCellIPv4LastWithoutLoopbackOrDownInterfaces)
{
	int Pipe[2];
	ASSERT_EQ(pipe(Pipe), 0);
	const pid_t Child = fork();
	ASSERT_NE(Child, -1);
	if (Child == 0)
	{
		close(Pipe[0]);
		std::string Report = EnterNetworkNamespace();
		if (Report.empty())
		{
			Report = MakeInterfaces();
		}
		if (!Report.empty())
		{
			Report = SkipPrefix + Report;
		}
		else
		{
			Report = ListInNamespace();
		}
		const ssize_t Written = write(Pipe[1], Report.data(), Report.size());
		_exit(Written == static_cast<ssize_t>(Report.size()) ? 0 : 1);
	}
	close(Pipe[1]);
	std::string Report;
	char Buffer[512];
	ssize_t Read;
	while ((Read = read(Pipe[0], Buffer, sizeof(Buffer))) > 0)
	{
		Report.append(Buffer, static_cast<size_t>(Read));
	}
	close(Pipe[0]);
	int Status = 0;
	ASSERT_EQ(waitpid(Child, &Status, 0), Child);
	ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the child ended with status " << Status;
	if (Report.rfind(SkipPrefix, 0) == 0)
	{
		GTEST_SKIP() << Report.substr(std::strlen(SkipPrefix));
	}
	EXPECT_EQ(Report, "");
}
