// Sockets talking to each other on 127.0.0.1 and ::1: connecting, data both ways over TCP and UDP,
// the end of a stream, peeks that never block, sends to a closed peer without SIGPIPE, and polls of
// descriptors numbered above what a select set holds.
#include "Linux/SocketSubsystemLinux.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Waits are given in ticks of 100 ns, so 5 * TicksPerSecond is five seconds and TicksPerSecond /
// 100 is 10 ms.
constexpr int64 TicksPerSecond = 10000000;

// One row of the parameterised suite. Protocol also becomes the suffix of the test's name, so it
// may hold only characters that gtest accepts there.
struct FLoopback
{
	const char* Protocol;
	const char* Address;
};

// Destroys a socket through its subsystem.
struct FSocketDeleter
{
	// Not owned: the subsystem has to outlive every pointer that carries this deleter.
	FSocketSubsystemBSD* Subsystem;
	void operator()(FSocket* Socket) const { Subsystem->DestroySocket(Socket); }
};
using FSocketPtr = std::unique_ptr<FSocket, FSocketDeleter>;

// Each TEST_P below runs once per address family, with a new fixture and so a new subsystem each
// time.
class SocketLoopback : public testing::TestWithParam<FLoopback>
{
protected:
	FInternedName Protocol() const { return FInternedName::FromAnsi(GetParam().Protocol); }

	// The result is empty when the subsystem creates no socket, and the deleter is then not
	// called.
	FSocketPtr Make(FInternedName Type, const char* Description)
	{
		return FSocketPtr(Subsystem.CreateSocket(Type, FStringOf(Description), Protocol()), FSocketDeleter{&Subsystem});
	}

	FSocketPtr Adopt(FSocket* Socket) { return FSocketPtr(Socket, FSocketDeleter{&Subsystem}); }

	// The loopback address of the case with the port.
	TStrongPtr<FInternetAddr> Loopback(int32 Port)
	{
		TStrongPtr<FInternetAddr> Address = Subsystem.ParseAddress(FStringOf(GetParam().Address));
		Address->SetPort(Port);
		return Address;
	}

	// A listener on the loopback address, a client connected to it without blocking and the
	// accepted end.
	void Connect(FSocketPtr& OutListener, FSocketPtr& OutClient, FSocketPtr& OutServer)
	{
		// An ASSERT here leaves only this helper, not the test, so callers wrap the call in
		// ASSERT_NO_FATAL_FAILURE before they touch the three sockets.
		OutListener = Make(StreamSocketTypeName(), "listener");
		ASSERT_TRUE(OutListener);
		// Port 0 lets the system pick a free port, which keeps parallel runs from colliding. The
		// real number is known only after the bind and is read back below.
		ASSERT_TRUE(OutListener->BindTo(*Loopback(0)));
		ASSERT_TRUE(OutListener->StartListening(4));
		const int32 Port = OutListener->GetBoundPort();
		ASSERT_NE(Port, 0);

		OutClient = Make(StreamSocketTypeName(), "client");
		ASSERT_TRUE(OutClient->SetNonBlockingMode(true));
		// On a non-blocking socket a connect still under way has to count as success. Its
		// completion is confirmed by the wait for write at the end.
		ASSERT_TRUE(OutClient->ConnectTo(*Loopback(Port)));

		bool bPending = false;
		// The return value says whether the poll worked and bPending whether a connection is
		// waiting, so both are checked before accepting.
		ASSERT_TRUE(OutListener->PollPendingConnection(bPending, 5 * TicksPerSecond));
		ASSERT_TRUE(bPending);
		TStrongPtr<FInternetAddr> From = Subsystem.CreateAddress();
		OutServer = Adopt(OutListener->AcceptConnectionFrom(*From, FString(u"server")));
		ASSERT_TRUE(OutServer);
		// The client's port was picked by the system, so the expected address borrows the port
		// from From. The check is therefore about address and family only.
		EXPECT_TRUE(From->EqualsSameFamily(*Loopback(From->GetPort())));
		EXPECT_TRUE(OutClient->WaitFor(ESocketWaitConditions::WaitForWrite, 5 * TicksPerSecond));
	}

	// Reads until Count bytes came or the wait ran out.
	std::string ReadExactly(FSocket& Socket, int32 Count)
	{
		std::string Received;
		// A stream may deliver its bytes in pieces, so this loops. Waiting before each receive
		// keeps a blocking socket from hanging, and each piece gets a new five seconds.
		while (static_cast<int32>(Received.size()) < Count && Socket.WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond))
		{
			// The buffer may take in more than Count bytes. Extra bytes are returned too, so a
			// caller's comparison fails on them instead of missing them.
			uint8 Buffer[256];
			int32 Read = 0;
			if (!Socket.Recv(Buffer, sizeof(Buffer), Read))
			{
				// At the end of the stream or on an error the caller gets what came so far, which
				// is shorter than Count.
				break;
			}
			Received.append(reinterpret_cast<const char*>(Buffer), Read);
		}
		return Received;
	}

	// A fixture member outlives the locals of a test body, so the socket pointers there are
	// released while the subsystem still exists.
	FSocketSubsystemLinux Subsystem;
};

INSTANTIATE_TEST_SUITE_P(BothFamilies, SocketLoopback,
						 testing::Values(FLoopback{"IPv4", "127.0.0.1"}, FLoopback{"IPv6", "::1"}),
						 [](const testing::TestParamInfo<FLoopback>& Info) { return std::string(Info.param.Protocol); });

TEST_P(SocketLoopback, StreamCarriesDataBothWaysUntilThePeerCloses)
{
	// Empty until Connect assigns them. Being locals, they are released in reverse order: server,
	// client, listener.
	FSocketPtr Listener{nullptr, FSocketDeleter{&Subsystem}};
	FSocketPtr Client{nullptr, FSocketDeleter{&Subsystem}};
	FSocketPtr Server{nullptr, FSocketDeleter{&Subsystem}};
	ASSERT_NO_FATAL_FAILURE(Connect(Listener, Client, Server));
	EXPECT_EQ(Client->QueryConnectionState(), ESocketConnectionState::Connected);

	const std::string Hello = "hello over the loopback";
	int32 Sent = 0;
	ASSERT_TRUE(Client->Send(reinterpret_cast<const uint8*>(Hello.data()), static_cast<int32>(Hello.size()), Sent));
	EXPECT_EQ(Sent, static_cast<int32>(Hello.size()));
	ASSERT_TRUE(Server->WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond));
	uint32 Pending = 0;
	EXPECT_TRUE(Server->PollPendingData(Pending));
	// Only some data is required here: TCP need not have delivered all 23 bytes at the first
	// wake-up.
	EXPECT_GT(Pending, 0u);
	EXPECT_EQ(ReadExactly(*Server, static_cast<int32>(Hello.size())), Hello);

	const std::string Reply = "and back";
	ASSERT_TRUE(Server->Send(reinterpret_cast<const uint8*>(Reply.data()), static_cast<int32>(Reply.size()), Sent));
	EXPECT_EQ(ReadExactly(*Client, static_cast<int32>(Reply.size())), Reply);

	TStrongPtr<FInternetAddr> Remote = Subsystem.CreateAddress();
	ASSERT_TRUE(Client->GetRemoteAddress(*Remote));
	// An accepted connection keeps the listener's port, so the client sees that port as its remote
	// one.
	EXPECT_EQ(Remote->GetPort(), Listener->GetBoundPort());

	// The peer's close ends the stream: a receive then fails although the call itself succeeded.
	Server.reset();
	// The end of a stream makes a socket readable, so this wait succeeds although no byte is
	// coming.
	ASSERT_TRUE(Client->WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond));
	uint8 Byte = 0;
	// Starts at -1 so that the 0 checked below must have been written by the receive.
	int32 Read = -1;
	EXPECT_FALSE(Client->Recv(&Byte, 1, Read));
	EXPECT_EQ(Read, 0);
}

TEST_P(SocketLoopback, PeekNeverBlocks)
{
	FSocketPtr Listener{nullptr, FSocketDeleter{&Subsystem}};
	FSocketPtr Client{nullptr, FSocketDeleter{&Subsystem}};
	FSocketPtr Server{nullptr, FSocketDeleter{&Subsystem}};
	ASSERT_NO_FATAL_FAILURE(Connect(Listener, Client, Server));
	// The accepted socket blocks; a peek with nothing there still returns at once, as "nothing yet".
	ASSERT_TRUE(Server->SetNonBlockingMode(false));
	uint8 Buffer[8];
	int32 Read = -1;
	const auto Start = std::chrono::steady_clock::now();
	EXPECT_TRUE(Server->Recv(Buffer, sizeof(Buffer), Read, ESocketReceiveFlags::Peek));
	// The client has sent nothing yet, so a peek that waited for data would find none. The limit
	// is wide enough for a slow machine.
	EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
	EXPECT_EQ(Read, 0);

	int32 Sent = 0;
	ASSERT_TRUE(Client->Send(reinterpret_cast<const uint8*>("abc"), 3, Sent));
	ASSERT_TRUE(Server->WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond));
	ASSERT_TRUE(Server->Recv(Buffer, sizeof(Buffer), Read, ESocketReceiveFlags::Peek));
	EXPECT_EQ(Read, 3);
	// The peeked bytes are still there.
	EXPECT_EQ(ReadExactly(*Server, 3), "abc");
}

TEST_P(SocketLoopback, DatagramsCarryDataBothWays)
{
	FSocketPtr A = Make(DatagramSocketTypeName(), "a");
	FSocketPtr B = Make(DatagramSocketTypeName(), "b");
	ASSERT_TRUE(A && B);
	EXPECT_EQ(A->GetSocketType(), ESocketType::Datagram);
	ASSERT_TRUE(A->BindTo(*Loopback(0)));
	ASSERT_TRUE(B->BindTo(*Loopback(0)));
	// Built after the binds, because the ports do not exist before them.
	const TStrongPtr<FInternetAddr> AddressA = Loopback(A->GetBoundPort());
	const TStrongPtr<FInternetAddr> AddressB = Loopback(B->GetBoundPort());

	int32 Sent = 0;
	ASSERT_TRUE(A->SendTo(reinterpret_cast<const uint8*>("ping"), 4, Sent, *AddressB));
	EXPECT_EQ(Sent, 4);
	ASSERT_TRUE(B->WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond));
	uint8 Buffer[16];
	int32 Read = 0;
	TStrongPtr<FInternetAddr> Source = Subsystem.CreateAddress();
	ASSERT_TRUE(B->RecvFrom(Buffer, sizeof(Buffer), Read, *Source));
	// The datagram carries no terminator, so the string is built from the received length, here 4.
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(Buffer), Read), "ping");
	EXPECT_TRUE(Source->EqualsSameFamily(*AddressA));

	// The answer goes to the address the receive reported, which shows that such an address also
	// works as a destination.
	ASSERT_TRUE(B->SendTo(reinterpret_cast<const uint8*>("pong!"), 5, Sent, *Source));
	ASSERT_TRUE(A->WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond));
	ASSERT_TRUE(A->RecvFrom(Buffer, sizeof(Buffer), Read, *Source));
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(Buffer), Read), "pong!");
	EXPECT_TRUE(Source->EqualsSameFamily(*AddressB));

	// Nothing waiting: a datagram receive fails rather than reporting an empty datagram.
	ASSERT_TRUE(A->SetNonBlockingMode(true));
	// Non-blocking mode matters here: the one reply has been read, and a blocking receive would
	// wait for another.
	EXPECT_FALSE(A->RecvFrom(Buffer, sizeof(Buffer), Read, *Source));
}

TEST_P(SocketLoopback, AddressesOfTheOtherProtocolAreRefused)
{
	FSocketPtr Socket = Make(DatagramSocketTypeName(), "mismatch");
	// Picks the loopback address of the family the socket was not created for.
	TStrongPtr<FInternetAddr> Other = Subsystem.ParseAddress(
		FString(Protocol() == FNetworkProtocolTypes::IPv4() ? u"::1" : u"127.0.0.1"));
	Other->SetPort(9);
	int32 Sent = -1;
	EXPECT_FALSE(Socket->BindTo(*Other));
	EXPECT_FALSE(Socket->ConnectTo(*Other));
	EXPECT_FALSE(Socket->SendTo(reinterpret_cast<const uint8*>("x"), 1, Sent, *Other));
	// Changed from -1: a refused send still reports zero bytes sent.
	EXPECT_EQ(Sent, 0);
}

// Counts SIGPIPE while installed, restoring the earlier disposition afterwards.
class FSigpipeCounter
{
public:
	FSigpipeCounter()
	{
		// The counter is static and outlives each object, so it is cleared before the handler goes
		// in.
		Count = 0;
		struct sigaction Action;
		// Zeroing leaves the flags and the mask of further blocked signals empty.
		std::memset(&Action, 0, sizeof(Action));
		// A signal handler is a plain function pointer, so the lambda cannot capture and has to
		// count in a static.
		Action.sa_handler = [](int) { Count = Count + 1; };
		sigaction(SIGPIPE, &Action, &Previous);
	}
	~FSigpipeCounter() { sigaction(SIGPIPE, &Previous, nullptr); }
	static int Received() { return Count; }

private:
	// The type the language lets a signal handler write and ordinary code read afterwards.
	static inline volatile sig_atomic_t Count = 0;
	struct sigaction Previous;
};

TEST_P(SocketLoopback, SendingToAClosedPeerFailsWithoutASignal)
{
	// Declared before the sockets, so it also covers their release. By default a SIGPIPE would end
	// the whole test process.
	FSigpipeCounter Counter;
	FSocketPtr Listener{nullptr, FSocketDeleter{&Subsystem}};
	FSocketPtr Client{nullptr, FSocketDeleter{&Subsystem}};
	FSocketPtr Server{nullptr, FSocketDeleter{&Subsystem}};
	ASSERT_NO_FATAL_FAILURE(Connect(Listener, Client, Server));
	Server.reset();

	// The first send may still be taken; the peer's reset makes a later one fail.
	bool bFailed = false;
	// With 10 ms after each attempt, the 50 attempts give the reset about half a second to arrive.
	for (int32 Attempt = 0; Attempt < 50 && !bFailed; ++Attempt)
	{
		int32 Sent = 0;
		bFailed = !Client->Send(reinterpret_cast<const uint8*>("data"), 4, Sent);
		usleep(10000);
	}
	EXPECT_TRUE(bFailed);
	EXPECT_EQ(FSigpipeCounter::Received(), 0);
	const ESocketErrors Error = Subsystem.GetLastSocketError();
	// The closed peer has to be reported as a connection reset; on a mismatch the output names the
	// error found.
	EXPECT_TRUE(Error == SE_ECONNRESET) << Utf8Of(FString(Subsystem.GetErrorName(Error)));
}

TEST(SocketLoopbackDualStack, IPv6SocketAcceptsAnIPv4Peer)
{
	FSocketSubsystemLinux Subsystem;
	// An empty protocol name leaves the choice to the subsystem, which must come out as IPv6.
	FSocket* Listener = Subsystem.CreateSocket(StreamSocketTypeName(), FString(u"dual"), FInternedName());
	ASSERT_NE(Listener, nullptr);
	EXPECT_EQ(Listener->GetProtocol(), FNetworkProtocolTypes::IPv6());
	TStrongPtr<FInternetAddr> Any = Subsystem.CreateAddress();
	// The any address is needed: a listener bound to ::1 could not be reached through 127.0.0.1.
	Any->SetAnyAddress();
	ASSERT_TRUE(Listener->BindTo(*Any));
	ASSERT_TRUE(Listener->StartListening(1));

	FSocket* Client = Subsystem.CreateSocket(StreamSocketTypeName(), FString(u"v4"), FNetworkProtocolTypes::IPv4());
	TStrongPtr<FInternetAddr> Target = Subsystem.ParseAddress(FString(u"127.0.0.1"));
	Target->SetPort(Listener->GetBoundPort());
	// Nothing has been accepted yet. The system completes the handshake from the listen queue, so
	// one thread can play both ends.
	ASSERT_TRUE(Client->ConnectTo(*Target));

	bool bPending = false;
	ASSERT_TRUE(Listener->PollPendingConnection(bPending, 5 * TicksPerSecond));
	ASSERT_TRUE(bPending);
	TStrongPtr<FInternetAddr> From = Subsystem.CreateAddress();
	FSocket* Server = Listener->AcceptConnectionFrom(*From, FString(u"accepted"));
	ASSERT_NE(Server, nullptr);
	// An IPv4 peer shows up on an IPv6 socket in the IPv4-mapped form.
	EXPECT_EQ(Utf8Of(From->ToString(false)), "::ffff:127.0.0.1");
	TStrongPtr<FInternetAddr> ClientAddress = Subsystem.CreateAddress(FNetworkProtocolTypes::IPv4());
	ASSERT_TRUE(Client->GetLocalAddress(*ClientAddress));
	EXPECT_TRUE(From->EqualsAddress(*ClientAddress));
	EXPECT_FALSE(From->EqualsSameFamily(*ClientAddress));
	// These are raw pointers without a deleter, so they are handed back by hand while the
	// subsystem exists.
	Subsystem.DestroySocket(Server);
	Subsystem.DestroySocket(Client);
	Subsystem.DestroySocket(Listener);
}

TEST(SocketLoopbackDescriptors, SocketNumberedAboveASelectSetStillPolls)
{
	// A select set on Linux usually holds descriptors 0 to 1023, so 1500 has no place in one.
	constexpr int HighDescriptor = 1500;
	rlimit Limit;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Limit), 0);
	const rlimit Saved = Limit;
	// The limit is one more than the highest usable number: descriptor 1500 needs at least 1501.
	if (Limit.rlim_cur <= static_cast<rlim_t>(HighDescriptor))
	{
		// An ordinary process can raise its soft limit only up to the hard one, so the test is
		// skipped when that is too low.
		if (Limit.rlim_max <= static_cast<rlim_t>(HighDescriptor))
		{
			GTEST_SKIP() << "the descriptor limit (" << Limit.rlim_max << ") cannot be raised above " << HighDescriptor;
		}
		Limit.rlim_cur = HighDescriptor + 1;
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Limit), 0);
	}

	FSocketSubsystemLinux Subsystem;
	FSocket* Receiver = Subsystem.CreateSocket(DatagramSocketTypeName(), FString(u"low"), FNetworkProtocolTypes::IPv4());
	TStrongPtr<FInternetAddr> Loopback = Subsystem.ParseAddress(FString(u"127.0.0.1"));
	ASSERT_TRUE(Receiver->BindTo(*Loopback));
	// The same address object served for the bind and now, with the real port, becomes the
	// sender's destination.
	Loopback->SetPort(Receiver->GetBoundPort());
	// Both descriptors now refer to one socket, so what is sent to the receiver's port can be read
	// through number 1500.
	ASSERT_EQ(dup2(static_cast<FSocketBSD*>(Receiver)->GetDescriptor(), HighDescriptor), HighDescriptor);
	FSocketBSDLinux High(HighDescriptor, ESocketType::Datagram, FString(u"high"), FNetworkProtocolTypes::IPv4(), &Subsystem);

	EXPECT_EQ(High.PollState(ESocketBSDParam::CanRead, 0), ESocketBSDReturn::No);
	EXPECT_FALSE(High.WaitFor(ESocketWaitConditions::WaitForRead, TicksPerSecond / 100));
	// An idle datagram socket can be written to, so this shows the poll does not simply answer
	// "no" for a high number.
	EXPECT_EQ(High.PollState(ESocketBSDParam::CanWrite, 0), ESocketBSDReturn::Yes);

	FSocket* Sender = Subsystem.CreateSocket(DatagramSocketTypeName(), FString(u"sender"), FNetworkProtocolTypes::IPv4());
	int32 Sent = 0;
	ASSERT_TRUE(Sender->SendTo(reinterpret_cast<const uint8*>("x"), 1, Sent, *Loopback));
	EXPECT_TRUE(High.WaitFor(ESocketWaitConditions::WaitForRead, 5 * TicksPerSecond));
	uint32 Pending = 0;
	EXPECT_TRUE(High.PollPendingData(Pending));
	// The sender's single datagram holds one byte.
	EXPECT_EQ(Pending, 1u);

	// A closed socket is an error to poll, not a "no".
	High.CloseSocket();
	EXPECT_EQ(High.PollState(ESocketBSDParam::CanRead, 0), ESocketBSDReturn::EncounteredError);
	Subsystem.DestroySocket(Sender);
	Subsystem.DestroySocket(Receiver);
	// The limit belongs to the process, so it is put back for the tests that follow.
	setrlimit(RLIMIT_NOFILE, &Saved);
}
} // namespace
