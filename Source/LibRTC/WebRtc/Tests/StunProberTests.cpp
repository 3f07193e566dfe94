// The STUN prober: its binding messages read against responses built here byte by byte, and whole
// probes against small STUN servers of the test on 127.0.0.1 that report the address a NAT would
// have given (the sender's own, a fixed outside one, or one per server), or never answer.
#include "RtcTestStunServer.h"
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
using namespace LibRtcTest;

namespace
{
using FTransactionId = uint8[Stun::TransactionIdSize];

TEST(StunMessage, ABindingRequestIsTheTwentyByteHeaderOfItsTransaction)
{
	const FTransactionId Id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	const std::vector<uint8> Request = Stun::MakeBindingRequest(Id);
	// Message type 0x0001, a body length of zero, the magic cookie 0x2112A442, then the id: 2 + 2
	// + 4 + 12 = 20 bytes, all in network order.
	const std::vector<uint8> Expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	EXPECT_EQ(Request, Expected);
}

TEST(StunMessage, OnlyAWholeSuccessOfTheSameTransactionGivesItsMappedAddress)
{
	const FTransactionId Id = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
	// Differs from Id in the last byte only, so a comparison that stops short of the twelve bytes
	// would take it for the same transaction.
	const FTransactionId Other = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 2};
	const std::vector<uint8> Xor = AddressAttribute(0x0020, "198.51.100.7", 40000, true);
	const std::vector<uint8> Plain = AddressAttribute(0x0001, "203.0.113.9", 5000, false);
	// Its length says 3 but it takes four bytes of value, since attributes are padded to a
	// multiple of four. A reader has to step over the padding too, or it misses the Xor attribute
	// that follows this one in the third case.
	const std::vector<uint8> Unknown = {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
	std::vector<uint8> Truncated = StunMessageOf(0x0101, Id, {Xor});
	Truncated[3] = 4; // claims a shorter body than the attribute needs
	// Twenty bytes of header and four of body agree with the length just set, so the message as a
	// whole looks complete. What refuses it is the attribute's own length, which points past the
	// end.
	Truncated.resize(24);
	std::vector<uint8> BadCookie = StunMessageOf(0x0101, Id, {Xor});
	// Byte 4 is the first of the cookie, after the two-byte type and the two-byte length.
	BadCookie[4] = 0;
	std::vector<uint8> LongerThanSaid = StunMessageOf(0x0101, Id, {Xor});
	LongerThanSaid.push_back(0);
	std::vector<uint8> CutHeader = StunMessageOf(0x0101, Id, {});
	// Leaves 19 bytes, one short of a header.
	CutHeader.pop_back();
	struct FCase
	{
		const char* What;
		std::vector<uint8> Bytes;
		const char* Mapped; // null: refused
	};
	const FCase Cases[] = {
		{"XOR-MAPPED-ADDRESS", StunMessageOf(0x0101, Id, {Xor}), "198.51.100.7:40000"},
		{"MAPPED-ADDRESS alone", StunMessageOf(0x0101, Id, {Plain}), "203.0.113.9:5000"},
		{"XOR preferred, in either order", StunMessageOf(0x0101, Id, {Plain, Unknown, Xor}), "198.51.100.7:40000"},
		{"no address", StunMessageOf(0x0101, Id, {Unknown}), nullptr},
		{"another transaction", StunMessageOf(0x0101, Other, {Xor}), nullptr},
		{"an error response", StunMessageOf(0x0111, Id, {Xor}), nullptr},
		{"a request", StunMessageOf(0x0001, Id, {Xor}), nullptr},
		{"a wrong cookie", BadCookie, nullptr},
		{"a truncated attribute", Truncated, nullptr},
		{"more bytes than the length says", LongerThanSaid, nullptr},
		{"a header alone, cut", CutHeader, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		// No case expects this text, so a read that reports success without writing the address
		// fails the comparison below.
		std::string Mapped = "unchanged";
		const bool bRead = Stun::ReadBindingResponse(Case.Bytes.data(), Case.Bytes.size(), Id, Mapped);
		EXPECT_EQ(bRead, Case.Mapped != nullptr) << Case.What;
		if (Case.Mapped)
		{
			EXPECT_EQ(Mapped, Case.Mapped) << Case.What;
		}
	}
}

// Runs one probe on a thread of its own and waits (bounded) for its end.
class FProbe : public StunProber::Observer
{
public:
	FProbe()
		: Thread(LibRtc::Thread::Create())
	{
		Thread->Start();
		// The prober is made, used and destroyed on this thread, because it refuses calls from
		// others. The thread has to be started first, or nothing would run the blocking call.
		Thread->BlockingCall([this] { Prober = std::make_unique<StunProber>(Thread.get()); });
	}
	~FProbe() override
	{
		// Has to come before Stop: the prober's destruction still needs the running thread.
		Thread->BlockingCall([this] { Prober.reset(); });
		Thread->Stop();
	}

	// The prepared and finished statuses (finished unset when the preparation failed).
	void Run(const std::vector<StunServerAddress>& Servers, bool bShared, int RequestsPerServer, int TimeoutMs)
	{
		bool bAccepted = false;
		// The callbacks arrive on the probe's thread, and may do so before this thread begins to
		// wait.
		Thread->BlockingCall([&] { bAccepted = Prober->Prepare(Servers, bShared, 5, RequestsPerServer, TimeoutMs, this); });
		ASSERT_TRUE(bAccepted);
		std::unique_lock Lock(Mutex);
		// The predicate covers a probe that has already ended: bDone is then set and the wait
		// returns at once, though its notification is long past.
		ASSERT_TRUE(Changed.wait_for(Lock, std::chrono::seconds(20), [&] { return bDone; }));
	}

	void OnPrepared(StunProber* Probing, StunProber::Status Result) override
	{
		Prepared = Result;
		// Without a successful start OnFinished never comes, so the wait in Run has to be ended
		// here.
		if (Result != StunProber::SUCCESS || !Probing->Start(this))
		{
			Finish();
		}
	}
	void OnFinished(StunProber* Probing, StunProber::Status Result) override
	{
		Finished = Result;
		// Read before Finish wakes the test. The mutex taken there also makes the results written
		// here visible to the thread that returns from Run.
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
	// The outside servers differ in the port alone, 6000 against 6001. From one shared socket that
	// shows a mapping per destination; from a socket per request the ports could differ anyway, so
	// the kind stays unknown.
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
		// Three requests to each server: six for a pair, three for the single one.
		EXPECT_EQ(Probe.Stats.num_request_sent, static_cast<int>(3 * Case.Servers.size())) << Case.What;
		EXPECT_EQ(Probe.Stats.num_response_received, Probe.Stats.num_request_sent) << Case.What;
	}
}

TEST(StunProber, SilenceEndsAtTheTimeoutWithoutStatisticsAndABadServerFailsThePreparation)
{
	// An empty optional makes the server count the request but send no answer.
	FTestStunServer Silent([](const std::string&) { return std::optional<std::string>(); });
	{
		FProbe Probe;
		Probe.Run({{"127.0.0.1", Silent.Port}}, true, 2, 50);
		// Running out of time is still a normal end; only the missing statistics tell that no
		// answer came.
		EXPECT_EQ(Probe.Finished, StunProber::SUCCESS);
		EXPECT_FALSE(Probe.bStats) << "nothing came back: nothing to say";
		EXPECT_EQ(Silent.Requests.load(), 2);
	}
	// A port above 65535, an empty host and a negative port.
	for (const StunServerAddress& Bad : {StunServerAddress{"127.0.0.1", 70000}, StunServerAddress{"", 3478}, StunServerAddress{"127.0.0.1", -1}})
	{
		FProbe Probe;
		// The good server comes first, so this also shows that one bad entry fails the whole list.
		Probe.Run({{"127.0.0.1", Silent.Port}, Bad}, true, 2, 50);
		EXPECT_EQ(Probe.Prepared, StunProber::RESOLVE_FAILED) << Bad.host << ":" << Bad.port;
		EXPECT_FALSE(Probe.Finished.has_value());
	}
}

TEST(StunProber, RefusesCallsOffItsThreadEmptyServersAndASecondPrepare)
{
	FProbe Probe;
	const std::vector<StunServerAddress> One = {{"127.0.0.1", 3478}};
	// Called directly from the test's thread, with arguments that are otherwise valid.
	EXPECT_FALSE(Probe.Prober->Prepare(One, true, 5, 1, 50, &Probe)) << "off its thread";
	bool bEmpty = true;
	bool bZeroCount = true;
	bool bStart = true;
	// On the right thread now, so the refusals come from the arguments and the state.
	Probe.Thread->BlockingCall([&] {
		bEmpty = Probe.Prober->Prepare({}, true, 5, 1, 50, &Probe);
		bZeroCount = Probe.Prober->Prepare(One, true, 5, 0, 50, &Probe);
		// Both preparations above were refused, so there is nothing to start.
		bStart = Probe.Prober->Start(&Probe);
	});
	EXPECT_FALSE(bEmpty);
	EXPECT_FALSE(bZeroCount);
	EXPECT_FALSE(bStart) << "not prepared";
	StunProber::Stats Stats;
	EXPECT_FALSE(Probe.Prober->GetStats(&Stats));
}
} // namespace
