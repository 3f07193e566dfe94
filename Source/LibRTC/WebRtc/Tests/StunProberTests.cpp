// The STUN prober: its binding messages read against responses built here byte by byte, and whole
// probes against small STUN servers of the test on 127.0.0.1 that report the address a NAT would
// have given (the sender's own, a fixed outside one, or one per server), or never answer.
#include "RtcThread.h"
#include "StunProber.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace LibRtc;

namespace
{
using FTransactionId = uint8[Stun::TransactionIdSize];

void Put16(std::vector<uint8>& Out, uint16 Value)
{
	Out.push_back(static_cast<uint8>(Value >> 8));
	Out.push_back(static_cast<uint8>(Value));
}

// An IPv4 address attribute; with bXor, masked as XOR-MAPPED-ADDRESS is.
std::vector<uint8> AddressAttribute(uint16 Type, const char* Ip, uint16 Port, bool bXor)
{
	in_addr Address{};
	inet_pton(AF_INET, Ip, &Address);
	uint8 Bytes[4];
	std::memcpy(Bytes, &Address, 4);
	const uint8 Cookie[4] = {0x21, 0x12, 0xA4, 0x42};
	std::vector<uint8> Out;
	Put16(Out, Type);
	Put16(Out, 8);
	Out.push_back(0);
	Out.push_back(1);
	Put16(Out, bXor ? static_cast<uint16>(Port ^ 0x2112) : Port);
	for (int Index = 0; Index < 4; ++Index)
	{
		Out.push_back(static_cast<uint8>(Bytes[Index] ^ (bXor ? Cookie[Index] : 0)));
	}
	return Out;
}

// A STUN message of Type for the transaction, holding Attributes as given.
std::vector<uint8> Message(uint16 Type, const uint8* TransactionId, const std::vector<std::vector<uint8>>& Attributes)
{
	std::vector<uint8> Body;
	for (const std::vector<uint8>& Attribute : Attributes)
	{
		Body.insert(Body.end(), Attribute.begin(), Attribute.end());
	}
	std::vector<uint8> Out;
	Put16(Out, Type);
	Put16(Out, static_cast<uint16>(Body.size()));
	const uint8 Cookie[4] = {0x21, 0x12, 0xA4, 0x42};
	Out.insert(Out.end(), Cookie, Cookie + 4);
	Out.insert(Out.end(), TransactionId, TransactionId + Stun::TransactionIdSize);
	Out.insert(Out.end(), Body.begin(), Body.end());
	return Out;
}

TEST(StunMessage, ABindingRequestIsTheTwentyByteHeaderOfItsTransaction)
{
	const FTransactionId Id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	const std::vector<uint8> Request = Stun::MakeBindingRequest(Id);
	const std::vector<uint8> Expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	EXPECT_EQ(Request, Expected);
}

TEST(StunMessage, OnlyAWholeSuccessOfTheSameTransactionGivesItsMappedAddress)
{
	const FTransactionId Id = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
	const FTransactionId Other = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 2};
	const std::vector<uint8> Xor = AddressAttribute(0x0020, "198.51.100.7", 40000, true);
	const std::vector<uint8> Plain = AddressAttribute(0x0001, "203.0.113.9", 5000, false);
	const std::vector<uint8> Unknown = {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
	std::vector<uint8> Truncated = Message(0x0101, Id, {Xor});
	Truncated[3] = 4; // claims a shorter body than the attribute needs
	Truncated.resize(24);
	std::vector<uint8> BadCookie = Message(0x0101, Id, {Xor});
	BadCookie[4] = 0;
	std::vector<uint8> LongerThanSaid = Message(0x0101, Id, {Xor});
	LongerThanSaid.push_back(0);
	std::vector<uint8> CutHeader = Message(0x0101, Id, {});
	CutHeader.pop_back();
	struct FCase
	{
		const char* What;
		std::vector<uint8> Bytes;
		const char* Mapped; // null: refused
	};
	const FCase Cases[] = {
		{"XOR-MAPPED-ADDRESS", Message(0x0101, Id, {Xor}), "198.51.100.7:40000"},
		{"MAPPED-ADDRESS alone", Message(0x0101, Id, {Plain}), "203.0.113.9:5000"},
		{"XOR preferred, in either order", Message(0x0101, Id, {Plain, Unknown, Xor}), "198.51.100.7:40000"},
		{"no address", Message(0x0101, Id, {Unknown}), nullptr},
		{"another transaction", Message(0x0101, Other, {Xor}), nullptr},
		{"an error response", Message(0x0111, Id, {Xor}), nullptr},
		{"a request", Message(0x0001, Id, {Xor}), nullptr},
		{"a wrong cookie", BadCookie, nullptr},
		{"a truncated attribute", Truncated, nullptr},
		{"more bytes than the length says", LongerThanSaid, nullptr},
		{"a header alone, cut", CutHeader, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		std::string Mapped = "unchanged";
		const bool bRead = Stun::ReadBindingResponse(Case.Bytes.data(), Case.Bytes.size(), Id, Mapped);
		EXPECT_EQ(bRead, Case.Mapped != nullptr) << Case.What;
		if (Case.Mapped)
		{
			EXPECT_EQ(Mapped, Case.Mapped) << Case.What;
		}
	}
}

// A STUN server of the test on 127.0.0.1: answers every binding request with the address Answer
// gives for the sender ("ip:port"), or stays silent when it gives nothing.
class FTestStunServer
{
public:
	explicit FTestStunServer(std::function<std::optional<std::string>(const std::string& Sender)> InAnswer)
		: Answer(std::move(InAnswer))
	{
		Socket = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
		socklen_t Length = sizeof(Address);
		getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
		Port = ntohs(Address.sin_port);
		Runner = std::thread([this] { Serve(); });
	}
	~FTestStunServer()
	{
		bStop = true;
		Runner.join();
		close(Socket);
	}

	int Port = 0;
	std::atomic<int> Requests{0};

private:
	void Serve()
	{
		while (!bStop)
		{
			pollfd Poll{Socket, POLLIN, 0};
			if (poll(&Poll, 1, 10) <= 0)
			{
				continue;
			}
			uint8 Buffer[512];
			sockaddr_in From{};
			socklen_t Length = sizeof(From);
			const ssize_t Size = recvfrom(Socket, Buffer, sizeof(Buffer), 0, reinterpret_cast<sockaddr*>(&From), &Length);
			if (Size != 20)
			{
				continue;
			}
			++Requests;
			char Ip[INET_ADDRSTRLEN] = {};
			inet_ntop(AF_INET, &From.sin_addr, Ip, sizeof(Ip));
			const std::optional<std::string> Mapped = Answer(std::string(Ip) + ":" + std::to_string(ntohs(From.sin_port)));
			if (!Mapped)
			{
				continue;
			}
			const size_t Colon = Mapped->rfind(':');
			const std::vector<uint8> Reply = Message(0x0101, Buffer + 8,
				{AddressAttribute(0x0020, Mapped->substr(0, Colon).c_str(), static_cast<uint16>(std::stoi(Mapped->substr(Colon + 1))), true)});
			sendto(Socket, Reply.data(), Reply.size(), 0, reinterpret_cast<sockaddr*>(&From), Length);
		}
	}

	std::function<std::optional<std::string>(const std::string&)> Answer;
	int Socket = -1;
	std::atomic<bool> bStop{false};
	std::thread Runner;
};

// Runs one probe on a thread of its own and waits (bounded) for its end.
class FProbe : public StunProber::Observer
{
public:
	FProbe()
		: Thread(LibRtc::Thread::Create())
	{
		Thread->Start();
		Thread->BlockingCall([this] { Prober = std::make_unique<StunProber>(Thread.get()); });
	}
	~FProbe() override
	{
		Thread->BlockingCall([this] { Prober.reset(); });
		Thread->Stop();
	}

	// The prepared and finished statuses (finished unset when the preparation failed).
	void Run(const std::vector<StunServerAddress>& Servers, bool bShared, int RequestsPerServer, int TimeoutMs)
	{
		bool bAccepted = false;
		Thread->BlockingCall([&] { bAccepted = Prober->Prepare(Servers, bShared, 5, RequestsPerServer, TimeoutMs, this); });
		ASSERT_TRUE(bAccepted);
		std::unique_lock Lock(Mutex);
		ASSERT_TRUE(Changed.wait_for(Lock, std::chrono::seconds(20), [&] { return bDone; }));
	}

	void OnPrepared(StunProber* Probing, StunProber::Status Result) override
	{
		Prepared = Result;
		if (Result != StunProber::SUCCESS || !Probing->Start(this))
		{
			Finish();
		}
	}
	void OnFinished(StunProber* Probing, StunProber::Status Result) override
	{
		Finished = Result;
		bStats = Probing->GetStats(&Stats);
		Finish();
	}

	std::unique_ptr<LibRtc::Thread> Thread;
	std::unique_ptr<StunProber> Prober;
	std::optional<StunProber::Status> Prepared;
	std::optional<StunProber::Status> Finished;
	StunProber::Stats Stats;
	bool bStats = false;

private:
	void Finish()
	{
		std::lock_guard Lock(Mutex);
		bDone = true;
		Changed.notify_all();
	}

	std::mutex Mutex;
	std::condition_variable Changed;
	bool bDone = false;
};

std::optional<std::string> AsSeen(const std::string& Sender)
{
	return Sender;
}

TEST(StunProber, TheReflexiveAddressesTellTheKindOfNat)
{
	// The sender's own address: no NAT. One outside address whatever the server: a NAT that maps
	// the socket once. An outside port per server: a NAT that maps per destination.
	FTestStunServer Own(&AsSeen);
	FTestStunServer OwnToo(&AsSeen);
	FTestStunServer Outside([](const std::string&) { return std::optional<std::string>("198.51.100.20:6000"); });
	FTestStunServer OutsideToo([](const std::string&) { return std::optional<std::string>("198.51.100.20:6000"); });
	FTestStunServer PerServer([](const std::string&) { return std::optional<std::string>("198.51.100.20:6001"); });
	const auto At = [](const FTestStunServer& Server) { return StunServerAddress{"127.0.0.1", Server.Port}; };
	struct FCase
	{
		const char* What;
		std::vector<StunServerAddress> Servers;
		bool bShared;
		StunProber::NatType Expected;
	};
	const FCase Cases[] = {
		{"no NAT", {At(Own), At(OwnToo)}, true, StunProber::NATTYPE_NONE},
		{"one mapping", {At(Outside), At(OutsideToo)}, true, StunProber::NATTYPE_NON_SYMMETRIC},
		{"a mapping per server", {At(Outside), At(PerServer)}, true, StunProber::NATTYPE_SYMMETRIC},
		{"a socket per request cannot tell", {At(Outside), At(PerServer)}, false, StunProber::NATTYPE_UNKNOWN},
		{"no NAT, a socket per request", {At(Own)}, false, StunProber::NATTYPE_NONE},
	};
	for (const FCase& Case : Cases)
	{
		FProbe Probe;
		Probe.Run(Case.Servers, Case.bShared, 3, 2000);
		ASSERT_EQ(Probe.Prepared, StunProber::SUCCESS) << Case.What;
		ASSERT_EQ(Probe.Finished, StunProber::SUCCESS) << Case.What;
		ASSERT_TRUE(Probe.bStats) << Case.What;
		EXPECT_EQ(Probe.Stats.nat_type, Case.Expected) << Case.What;
		EXPECT_EQ(Probe.Stats.num_request_sent, static_cast<int>(3 * Case.Servers.size())) << Case.What;
		EXPECT_EQ(Probe.Stats.num_response_received, Probe.Stats.num_request_sent) << Case.What;
	}
}

TEST(StunProber, SilenceEndsAtTheTimeoutWithoutStatisticsAndABadServerFailsThePreparation)
{
	FTestStunServer Silent([](const std::string&) { return std::optional<std::string>(); });
	{
		FProbe Probe;
		Probe.Run({{"127.0.0.1", Silent.Port}}, true, 2, 50);
		EXPECT_EQ(Probe.Finished, StunProber::SUCCESS);
		EXPECT_FALSE(Probe.bStats) << "nothing came back: nothing to say";
		EXPECT_EQ(Silent.Requests.load(), 2);
	}
	for (const StunServerAddress& Bad : {StunServerAddress{"127.0.0.1", 70000}, StunServerAddress{"", 3478}, StunServerAddress{"127.0.0.1", -1}})
	{
		FProbe Probe;
		Probe.Run({{"127.0.0.1", Silent.Port}, Bad}, true, 2, 50);
		EXPECT_EQ(Probe.Prepared, StunProber::RESOLVE_FAILED) << Bad.host << ":" << Bad.port;
		EXPECT_FALSE(Probe.Finished.has_value());
	}
}

TEST(StunProber, RefusesCallsOffItsThreadEmptyServersAndASecondPrepare)
{
	FProbe Probe;
	const std::vector<StunServerAddress> One = {{"127.0.0.1", 3478}};
	EXPECT_FALSE(Probe.Prober->Prepare(One, true, 5, 1, 50, &Probe)) << "off its thread";
	bool bEmpty = true;
	bool bZeroCount = true;
	bool bStart = true;
	Probe.Thread->BlockingCall([&] {
		bEmpty = Probe.Prober->Prepare({}, true, 5, 1, 50, &Probe);
		bZeroCount = Probe.Prober->Prepare(One, true, 5, 0, 50, &Probe);
		bStart = Probe.Prober->Start(&Probe);
	});
	EXPECT_FALSE(bEmpty);
	EXPECT_FALSE(bZeroCount);
	EXPECT_FALSE(bStart) << "not prepared";
	StunProber::Stats Stats;
	EXPECT_FALSE(Probe.Prober->GetStats(&Stats));
}
} // namespace
