/*
 * Runs the loopback listener of a web login over real sockets on this machine, with a recording
 * launcher standing in for the browser. After the table of redirect addresses, the tests share one
 * path: Start opens a page through the launcher, StatePair reads the state out of that page's
 * address, and a plain HTTP request carries it back to the port. The outcome arrives through the
 * completion of an FWaitedRedirect. Start must therefore run before StatePair, since the state
 * exists only in the opened address. Port checks before and after show when the listener exists.
 */
#include "CapturedLogLines.h"
#include "Linux/LoopbackWebAuthDriver.h"
#include "UrlLauncher.h"
#include "LoopbackHttp.h"
#include "RecordingUrlLauncher.h"
#include "TestText.h"
#include "WaitedRedirect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace Zelk::Farlink;

// The local addresses of the sockets listening on Port, as the kernel's tables print them
// ("0100007F" for 127.0.0.1, "00000000" for every IPv4 interface, 32 digits for IPv6).
std::vector<std::string> ListeningAddresses(uint16 Port)
{
	// Four upper-case digits are what the tables print, so 8400 is looked up as "20D0"; the
	// longest uint16 text still leaves room for the terminator.
	char PortHex[8];
	std::snprintf(PortHex, sizeof(PortHex), "%04X", static_cast<unsigned>(Port));
	std::vector<std::string> Addresses;
	for (const char* Table : {"/proc/net/tcp", "/proc/net/tcp6"})
	{
		// A table that cannot be opened simply adds no addresses, because every getline on it
		// fails.
		std::ifstream In(Table);
		std::string Line;
		// The first line holds column titles, not a socket.
		std::getline(In, Line);
		while (std::getline(In, Line))
		{
			std::istringstream Fields(Line);
			std::string Slot, Local, Remote, State;
			Fields >> Slot >> Local >> Remote >> State;
			// Splits "0100007F:20D0" into the address before the colon and the port after it.
			const size_t Colon = Local.rfind(':');
			// 0A: listening.
			if (State == "0A" && Colon != std::string::npos && Local.substr(Colon + 1) == PortHex)
			{
				Addresses.push_back(Local.substr(0, Colon));
			}
		}
	}
	return Addresses;
}

TEST(LoopbackWebAuthDriver, ReceivesOnlyLoopbackHttpRedirectsWithAPort)
{
	struct FCase
	{
		const char* Redirect;
		bool bReceives;
		const char* Origin;
		const char* Path;
	};
	const FCase Cases[] = {
		{"http://127.0.0.1:8400/callback", true, "http://127.0.0.1:8400", "/callback"},
		{"HTTP://127.0.0.1:8400", true, "http://127.0.0.1:8400", "/"},
		{"http://[::1]:65535/a/b", true, "http://[::1]:65535", "/a/b"},
		{"http://127.0.0.1:08400/cb", true, "http://127.0.0.1:8400", "/cb"},
		{"http://127.0.0.1/callback", false, "", ""},
		{"http://127.0.0.1:0/callback", false, "", ""},
		{"http://127.0.0.1:65536/callback", false, "", ""},
		{"http://127.0.0.1:12a/callback", false, "", ""},
		{"http://localhost:8400/callback", false, "", ""},
		{"http://0.0.0.0:8400/callback", false, "", ""},
		{"http://127.0.0.10:8400/callback", false, "", ""},
		{"http://127.0.0.1:8400/callback?x=1", false, "", ""},
		{"https://127.0.0.1:8400/callback", false, "", ""},
		{"qnv.app://callback", false, "", ""},
		{"", false, "", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Redirect);
		FLoopbackWebAuthDriver::FLoopbackRedirect Parsed;
		ASSERT_EQ(FLoopbackWebAuthDriver::ParseRedirect(FStringOf(Case.Redirect), Parsed), Case.bReceives);
		// CanReceive has to agree with ParseRedirect on each row, refused ones included.
		EXPECT_EQ(FLoopbackWebAuthDriver().CanReceive(FStringOf(Case.Redirect)), Case.bReceives);
		if (Case.bReceives)
		{
			EXPECT_EQ(Parsed.Origin, Case.Origin);
			EXPECT_EQ(Parsed.Path, Case.Path);
		}
	}
}

class LoopbackWebAuthDriverConcurrency : public testing::Test
{
protected:
	// "&state=<state>" of the page last opened, as the service hands it back in the redirect.
	std::string StatePair() const
	{
		// Empty when no page was opened. The search leaves out the separator before "state=", so
		// it works whether or not the page had a query of its own. Everything to the end of the
		// address is taken, which relies on the state being the last parameter.
		const std::vector<std::string> Opened = Launcher.Opened();
		const size_t At = Opened.empty() ? std::string::npos : Opened.back().rfind("state=");
		return At == std::string::npos ? std::string() : "&" + Opened.back().substr(At);
	}

	// The order of these members matters: Installed is built from Launcher, and Redirect from
	// Port. As fixture members they also outlive the driver each test creates locally.
	FRecordingUrlLauncher Launcher;
	FScopedUrlLauncher Installed{Launcher};
	uint16 Port = FreeLoopbackPort();
	std::string Redirect = "http://127.0.0.1:" + std::to_string(Port) + "/callback";
	FWaitedRedirect Waited;
};

TEST_F(LoopbackWebAuthDriverConcurrency, TheRedirectDeliversTheCodeAndClosesThePort)
{
	FCapturedLogLines Log;
	FLoopbackWebAuthDriver Driver;
	Driver.Start(FString(u"https://portal.example/authorize?client_id=c"), FString(u"http"), FStringOf(Redirect), Waited.Completion());
	const std::string State = StatePair();
	// 7 characters of "&state=" plus 32 digits. A shorter text must stop the test here, as
	// substr(7) below would throw on an empty one.
	ASSERT_EQ(State.size(), 39u) << "a state of 16 random bytes in hexadecimal";
	// Reachable from this machine alone: never bound to every interface.
	EXPECT_EQ(ListeningAddresses(Port), std::vector<std::string>{"0100007F"});
	EXPECT_EQ(Launcher.Opened(), std::vector<std::string>{"https://portal.example/authorize?client_id=c" + State});

	// Another path and another method are answered 404 and change nothing.
	EXPECT_TRUE(LoopbackHttpGet(Port, "/favicon.ico").starts_with("HTTP/1.1 404 Not Found\r\n"));
	// The path has to match whole, not just as a prefix.
	EXPECT_TRUE(LoopbackHttpGet(Port, "/callbackx?code=wrong").starts_with("HTTP/1.1 404 "));
	EXPECT_TRUE(LoopbackHttpExchange(Port, "POST /callback?code=wrong HTTP/1.1\r\nContent-Length: 0\r\n\r\n").starts_with("HTTP/1.1 404 "));
	EXPECT_EQ(Waited.NumCalls(), 0);

	// "%2B" is an encoded plus sign; the completion must receive it still encoded, exactly as it
	// was sent.
	const std::string Answer = LoopbackHttpGet(Port, "/callback?code=a%2Bb" + State);
	EXPECT_TRUE(Answer.starts_with("HTTP/1.1 200 OK\r\n")) << Answer;
	EXPECT_NE(Answer.find("close this window"), std::string::npos);
	EXPECT_EQ(Waited.Wait(), Redirect + "?code=a%2Bb" + State);
	// Closed before the result went out.
	EXPECT_EQ(ConnectToLoopback(Port), -1);
	EXPECT_FALSE(Log.HasLineContaining("a%2Bb")) << Log.Text();
	// Skips "&state=" so that the bare digits are looked for, whatever text surrounds them.
	EXPECT_FALSE(Log.HasLineContaining(State.substr(7))) << Log.Text();
	// Cancelling after delivery must not call the completion a second time.
	Driver.Cancel();
	EXPECT_EQ(Waited.NumCalls(), 1);
}

// The same over [::1], where the machine has IPv6 loopback.
TEST_F(LoopbackWebAuthDriverConcurrency, AnIpv6LoopbackRedirectIsReceivedToo)
{
	// A port free on [::1], whose number this test also holds on 127.0.0.1 (bound, not listening):
	// other programs' listeners, run beside this one, can then never answer there in its place.
	sockaddr_in6 Address{};
	int HeldV4 = -1;
	bool bHasIpv6 = false;
	for (int Attempt = 0; Attempt < 20 && HeldV4 < 0; ++Attempt)
	{
		const int Probe = socket(AF_INET6, SOCK_STREAM, 0);
		// Cleared on each round because getsockname wrote the previous port into it. Port 0 lets
		// the system choose a new one instead of repeating a number already taken on IPv4.
		Address = sockaddr_in6{};
		Address.sin6_family = AF_INET6;
		Address.sin6_addr = in6addr_loopback;
		socklen_t Length = sizeof(Address);
		bHasIpv6 = Probe >= 0 && bind(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0
			&& getsockname(Probe, reinterpret_cast<sockaddr*>(&Address), &Length) == 0;
		if (Probe >= 0)
		{
			// Only the number is kept; the driver has to bind this port itself.
			close(Probe);
		}
		if (!bHasIpv6)
		{
			break;
		}
		sockaddr_in V4{};
		V4.sin_family = AF_INET;
		V4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Both fields are in network byte order, so the port is copied without conversion.
		V4.sin_port = Address.sin6_port;
		HeldV4 = socket(AF_INET, SOCK_STREAM, 0);
		if (HeldV4 >= 0 && bind(HeldV4, reinterpret_cast<sockaddr*>(&V4), sizeof(V4)) != 0)
		{
			// The number is taken on IPv4, so the loop tries another.
			close(HeldV4);
			HeldV4 = -1;
		}
	}
	if (!bHasIpv6)
	{
		GTEST_SKIP() << "no IPv6 loopback here";
	}
	ASSERT_GE(HeldV4, 0) << "no port free on both loopback addresses";
	// Releases the held port on every way out, including an ASSERT that returns early.
	struct FCloseAtEnd
	{
		int Descriptor;
		~FCloseAtEnd() { close(Descriptor); }
	} HeldUntilTheEnd{HeldV4};
	const uint16 Port6 = ntohs(Address.sin6_port);
	const std::string Redirect6 = "http://[::1]:" + std::to_string(Port6) + "/cb";
	FLoopbackWebAuthDriver Driver;
	Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect6), Waited.Completion());
	// The table prints each 32-bit word in the machine's byte order, so the final 1 of ::1 appears
	// as "01000000" on a little-endian machine.
	EXPECT_EQ(ListeningAddresses(Port6), std::vector<std::string>{"00000000000000000000000001000000"});

	const int Client = socket(AF_INET6, SOCK_STREAM, 0);
	ASSERT_EQ(connect(Client, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
	const std::string Head = "GET /cb?code=v6" + StatePair() + " HTTP/1.1\r\nHost: [::1]\r\n\r\n";
	ASSERT_EQ(send(Client, Head.data(), Head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(Head.size()));
	// Zero-filled and read one byte short, so it stays a terminated string.
	char Buffer[64] = {};
	EXPECT_GT(recv(Client, Buffer, sizeof(Buffer) - 1, 0), 0);
	close(Client);
	EXPECT_TRUE(std::string(Buffer).starts_with("HTTP/1.1 200 OK")) << Buffer;
	EXPECT_EQ(Waited.Wait(), Redirect6 + "?code=v6" + StatePair());
	// Bound to [::1] only: nothing of it answers on 127.0.0.1.
	EXPECT_EQ(ConnectToLoopback(Port6), -1);
}

TEST_F(LoopbackWebAuthDriverConcurrency, NoRedirectInTimeGivesCanceledAndClosesThePort)
{
	// Nothing is sent to the port, so only this limit of 0.2 seconds can end the attempt.
	FLoopbackWebAuthDriver Driver(0.2);
	Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect), Waited.Completion());
	EXPECT_EQ(Waited.Wait(), "error:17");
	EXPECT_EQ(ConnectToLoopback(Port), -1);
}

TEST_F(LoopbackWebAuthDriverConcurrency, CancelEndsTheAttemptUnheardAndFreesThePort)
{
	FLoopbackWebAuthDriver Driver;
	Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect), Waited.Completion());
	// Proves the port was open, so that the failed connection after Cancel means something.
	const int Connected = ConnectToLoopback(Port);
	EXPECT_GE(Connected, 0);
	if (Connected >= 0)
	{
		close(Connected);
	}
	Driver.Cancel();
	// Checked without waiting: the port must be closed by the time Cancel returns.
	EXPECT_EQ(ConnectToLoopback(Port), -1);
	// A new attempt on the same port right away.
	FWaitedRedirect Second;
	Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect), Second.Completion());
	// StatePair reads the page opened last, so this is the second attempt's state.
	LoopbackHttpGet(Port, "/callback?code=2" + StatePair());
	EXPECT_EQ(Second.Wait(), Redirect + "?code=2" + StatePair());
	// The cancelled attempt's completion stays uncalled even after a later attempt succeeds.
	EXPECT_EQ(Waited.NumCalls(), 0);
}

TEST_F(LoopbackWebAuthDriverConcurrency, APageThatCannotOpenOrAPortInUseEndsAtOnce)
{
	{
		Launcher.SetCanOpen(false);
		FLoopbackWebAuthDriver Driver;
		Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect), Waited.Completion());
		EXPECT_EQ(Waited.Wait(), "error:17");
		EXPECT_EQ(ConnectToLoopback(Port), -1);
		// Pages can open again, so the occupied port alone has to explain the second failure.
		Launcher.SetCanOpen(true);
	}
	// Someone else holds the port: the redirect cannot be received, and the page stays closed.
	const int Holder = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_port = htons(Port);
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(Holder, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
	ASSERT_EQ(listen(Holder, 1), 0);
	// A separate waiter, because Waited already holds the first half's result.
	FWaitedRedirect Busy;
	FLoopbackWebAuthDriver Driver;
	Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect), Busy.Completion());
	EXPECT_EQ(Busy.Wait(), "error:14");
	// Counts both halves: the refused page never reached an open call either.
	EXPECT_EQ(Launcher.NumOpenCalls(), 0);
	close(Holder);
}
} // namespace
