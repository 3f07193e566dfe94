// A real TURN server for tests: coturn, started on 127.0.0.1 on a free port with loopback peers
// allowed there only (the relay never reaches anything but this machine's loopback), sharing a
// secret for REST credentials ("<expiry>:<id>" and the Base64 HMAC-SHA1 of it). Its start is
// bounded (it is ready once its log shows the UDP listener), the process is ended and reaped by
// the destructor, and its log file stays readable for the test. The same port answers STUN
// binding requests. Header-only, for the layer's tests and the P2P client's.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace LibRtcTest
{
// A UDP port of 127.0.0.1 that nothing held a moment ago.
inline int FreeLoopbackUdpPort()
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

inline std::string ReadWholeFile(const std::string& Path)
{
	std::ifstream File(Path);
	std::stringstream Text;
	Text << File.rdbuf();
	return Text.str();
}

// How often Needle occurs in Text.
inline size_t CountOccurrences(const std::string& Text, const std::string& Needle)
{
	size_t Count = 0;
	for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1))
	{
		++Count;
	}
	return Count;
}

// One coturn process: started by the constructor, stopped and reaped by the destructor.
class FTurnServer
{
public:
	static constexpr const char* DefaultSecret = "qnv-test-secret";

	explicit FTurnServer(std::string InSecret = DefaultSecret)
		: Secret(std::move(InSecret))
	{
		char Template[] = "/tmp/qnvturnXXXXXX";
		Directory = mkdtemp(Template) ? Template : "/tmp";
		LogPath = Directory + "/turn.log";
		Port = FreeLoopbackUdpPort();
		const std::string Listen = "--listening-port=" + std::to_string(Port);
		const std::string Log = "--log-file=" + LogPath;
		const std::string Pid = "--pidfile=" + Directory + "/turn.pid";
		const std::string SecretFlag = "--static-auth-secret=" + Secret;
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
		while (Process > 0 && std::chrono::steady_clock::now() < Deadline)
		{
			if (ReadWholeFile(LogPath).find("UDP listener opened") != std::string::npos)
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

	FTurnServer(const FTurnServer&) = delete;
	FTurnServer& operator=(const FTurnServer&) = delete;

	// REST credentials for Id: the name "expiry:id", the password base64(HMAC-SHA1(secret, name)).
	std::pair<std::string, std::string> Credentials(const std::string& Id = "qnv/tester") const
	{
		const std::string Name = std::to_string(std::time(nullptr) + 3600) + ":" + Id;
		unsigned char Digest[EVP_MAX_MD_SIZE];
		unsigned int Length = 0;
		HMAC(EVP_sha1(), Secret.data(), static_cast<int>(Secret.size()), reinterpret_cast<const unsigned char*>(Name.data()), Name.size(),
			Digest, &Length);
		unsigned char Encoded[64] = {};
		EVP_EncodeBlock(Encoded, Digest, static_cast<int>(Length));
		return {Name, reinterpret_cast<const char*>(Encoded)};
	}

	std::string Address() const { return "127.0.0.1:" + std::to_string(Port); }
	std::string LogText() const { return ReadWholeFile(LogPath); }
	// The relay allocations it granted so far.
	size_t NumAllocations() const { return CountOccurrences(LogText(), "ALLOCATE processed, success"); }

	std::string Secret;
	std::string Directory;
	std::string LogPath;
	int Port = 0;
	pid_t Process = -1;
	bool bReady = false;
};
} // namespace LibRtcTest
