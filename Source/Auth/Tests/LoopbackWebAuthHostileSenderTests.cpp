// The loopback listener of a web login as another local process sees it: anything can connect to
// the port while the login waits, so only a GET of the redirect's path carrying the state of the
// page we opened may end the attempt, once, with that request's code; the port closes after it.
// The local process is played by plain sockets; the browser by the recording launcher.
#include "CapturedLogLines.h"
#include "Linux/LoopbackWebAuthDriver.h"
#include "UrlLauncher.h"
#include "LoopbackHttp.h"
#include "RecordingUrlLauncher.h"
#include "TestText.h"
#include "WaitedRedirect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Zelk::Farlink;

// Connects, sends Bytes and closes without reading: a client that goes away half-way.
void SendAndHangUp(uint16 Port, const std::string& Bytes)
{
	const int Fd = ConnectToLoopback(Port);
	if (Fd >= 0)
	{
		[[maybe_unused]] const ssize_t Sent = send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
		close(Fd);
	}
}

class LoopbackWebAuthHostileSenderConcurrency : public testing::Test
{
protected:
	// Starts the attempt; the state the page was opened with ("" when none was opened).
	std::string StartAttempt(const char* Page = "https://portal.example/authorize?client_id=c")
	{
		Driver.Start(FStringOf(Page), FString(u"http"), FStringOf(Redirect), HandedBack.Completion());
		const std::vector<std::string> Opened = Launcher.Opened();
		const size_t At = Opened.empty() ? std::string::npos : Opened.back().rfind("&state=");
		return At == std::string::npos ? std::string() : Opened.back().substr(At + 7);
	}

	FRecordingUrlLauncher Launcher;
	FScopedUrlLauncher Installed{Launcher};
	uint16 Port = FreeLoopbackPort();
	std::string Redirect = "http://127.0.0.1:" + std::to_string(Port) + "/callback";
	FWaitedRedirect HandedBack;
	// Each connection's limit, short so that the idle client's case does not sleep through the
	// default's five seconds; every other sender here sends its whole request at once.
	static constexpr double ConnectionLimitSeconds = 0.5;
	FLoopbackWebAuthDriver Driver{FLoopbackWebAuthDriver::DefaultTimeoutSeconds, ConnectionLimitSeconds};
};

// Each row is one request another process sends while the login waits: answered as shown (or not
// at all), it does not end the attempt. The browser's redirect afterwards still does, with its own
// code, and nothing of the forged codes or the state reaches the log.
TEST_F(LoopbackWebAuthHostileSenderConcurrency, OnlyTheRedirectWithThePagesStateEndsTheLogin)
{
	FCapturedLogLines Log;
	const std::string State = StartAttempt();
	ASSERT_EQ(State.size(), 32u);
	EXPECT_EQ(Launcher.Opened(), std::vector<std::string>{"https://portal.example/authorize?client_id=c&state=" + State});

	struct FCase
	{
		const char* Name;
		std::string Request;
		// The start of the answer; "" for a connection closed without one.
		const char* Answer;
	};
	const std::string WrongState = std::string(State.size(), '0');
	const FCase Cases[] = {
		{"another path", "GET /other?code=forged&state=" + State + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
		{"the path with a suffix", "GET /callback/x?code=forged&state=" + State + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
		{"another method", "POST /callback?code=forged&state=" + State + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 "},
		{"no query", "GET /callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"a code without a state", "GET /callback?code=forged HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"a code with a wrong state", "GET /callback?code=forged&state=" + WrongState + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"an empty state", "GET /callback?code=forged&state= HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"the state cut short", "GET /callback?code=forged&state=" + State.substr(1) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"the state with more after it", "GET /callback?code=forged&state=" + State + "0 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"a wrong state before the right one", "GET /callback?state=bad&state=" + State + "&code=forged HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"the state under another key", "GET /callback?code=forged&xstate=" + State + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"an error without the state", "GET /callback?error=cancelled HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
		{"bytes that are not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), "HTTP/1.1 404 "},
		{"no version", "GET /callback?code=forged&state=" + State + "\r\n\r\n", "HTTP/1.1 404 "},
		{"a huge request line", "GET /callback?code=" + std::string(64 * 1024, 'a') + "&state=" + State + " HTTP/1.1\r\n\r\n", ""},
		{"a huge header block", "GET /callback?code=forged&state=" + State + " HTTP/1.1\r\n" + std::string(20000, 'h') + ": x\r\n\r\n", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Answer = LoopbackHttpExchange(Port, Case.Request);
		if (*Case.Answer)
		{
			EXPECT_TRUE(Answer.starts_with(Case.Answer)) << Answer.substr(0, 40);
		}
		else
		{
			EXPECT_EQ(Answer.find("HTTP/1.1 200"), std::string::npos) << Answer.substr(0, 40);
		}
		EXPECT_EQ(HandedBack.NumCalls(), 0);
	}
	// A client that goes away half-way through its request.
	SendAndHangUp(Port, "GET /callback?code=forged&state=" + State);
	EXPECT_EQ(HandedBack.NumCalls(), 0);

	const std::string Answer = LoopbackHttpGet(Port, "/callback?code=real&state=" + State);
	EXPECT_TRUE(Answer.starts_with("HTTP/1.1 200 OK\r\n")) << Answer;
	EXPECT_EQ(HandedBack.Wait(), Redirect + "?code=real&state=" + State);
	EXPECT_EQ(ConnectToLoopback(Port), -1) << "the port is closed once the redirect came";
	for (const std::string& Secret : {std::string("forged"), std::string("real"), State})
	{
		EXPECT_FALSE(Log.HasLineContaining(Secret)) << Log.Text();
	}
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Warning: Account portal: the loopback listener ignored a redirect without this sign-in's state")) << Log.Text();
	Driver.Cancel();
	EXPECT_EQ(HandedBack.NumCalls(), 1);
}

// The listener serves one connection at a time: a client that connects and sends nothing holds it
// up to its per-connection limit, then the listener hangs up on it; a crowd of forged redirects
// beside it changes nothing; the browser's redirect, queued behind them, still ends the login
// once.
TEST_F(LoopbackWebAuthHostileSenderConcurrency, AnIdleClientAndACrowdOfForgedRedirectsOnlyDelayTheLogin)
{
	const std::string State = StartAttempt();
	ASSERT_FALSE(State.empty());
	const int Idle = ConnectToLoopback(Port);
	ASSERT_GE(Idle, 0);
	constexpr int32 CrowdSize = 16;
	std::vector<std::string> Forged(CrowdSize);
	std::vector<std::thread> Crowd;
	for (int32 Index = 0; Index < CrowdSize; ++Index)
	{
		Crowd.emplace_back([this, Index, &Forged] { Forged[Index] = LoopbackHttpGet(Port, "/callback?code=forged" + std::to_string(Index)); });
	}
	std::string Real;
	std::thread Browser([this, &State, &Real] { Real = LoopbackHttpGet(Port, "/callback?code=real&state=" + State); });
	// Generous: besides the idle client's limit, a connection the full backlog turned away waits
	// for the system to send its SYN again.
	EXPECT_EQ(HandedBack.Wait(std::chrono::milliseconds(60000)), Redirect + "?code=real&state=" + State);
	char Byte = 0;
	EXPECT_EQ(recv(Idle, &Byte, 1, MSG_DONTWAIT), 0) << "the listener hung up on the idle client before the redirect";
	Browser.join();
	for (std::thread& Sender : Crowd)
	{
		Sender.join();
	}
	close(Idle);
	EXPECT_TRUE(Real.starts_with("HTTP/1.1 200 OK\r\n")) << Real;
	for (int32 Index = 0; Index < CrowdSize; ++Index)
	{
		// A 400 when served before the redirect; once the port closed, no answer at all.
		EXPECT_FALSE(Forged[Index].starts_with("HTTP/1.1 200 ")) << Index << ": " << Forged[Index].substr(0, 40);
	}
	EXPECT_EQ(ConnectToLoopback(Port), -1);
	Driver.Cancel();
	EXPECT_EQ(HandedBack.NumCalls(), 1);
}

// Two redirects that both carry the state: the first ends the attempt and only its code counts;
// the second finds the port closed.
TEST_F(LoopbackWebAuthHostileSenderConcurrency, OfTwoRedirectsOnlyTheFirstCounts)
{
	const std::string State = StartAttempt();
	ASSERT_FALSE(State.empty());
	EXPECT_TRUE(LoopbackHttpGet(Port, "/callback?code=first&state=" + State).starts_with("HTTP/1.1 200 OK\r\n"));
	// Until the result goes out the second may still reach the backlog, and is dropped unanswered.
	EXPECT_FALSE(LoopbackHttpGet(Port, "/callback?code=second&state=" + State).starts_with("HTTP/1.1 200 "));
	EXPECT_EQ(HandedBack.Wait(), Redirect + "?code=first&state=" + State);
	EXPECT_EQ(LoopbackHttpGet(Port, "/callback?code=third&state=" + State), "no connection");

	// Sent at once from two threads: one is served, the other never counts.
	FWaitedRedirect Raced;
	Driver.Start(FString(u"https://portal.example/authorize"), FString(u"http"), FStringOf(Redirect), Raced.Completion());
	const std::string Opened = Launcher.Opened().back();
	const std::string Second = Opened.substr(Opened.rfind("state=") + 6);
	std::string Answers[2];
	std::thread Senders[2];
	for (int32 Index = 0; Index < 2; ++Index)
	{
		Senders[Index] = std::thread(
			[this, Index, &Answers, &Second] { Answers[Index] = LoopbackHttpGet(Port, "/callback?code=c" + std::to_string(Index) + "&state=" + Second); });
	}
	for (std::thread& Sender : Senders)
	{
		Sender.join();
	}
	const std::string Result = Raced.Wait();
	const int32 Winner = Answers[0].starts_with("HTTP/1.1 200 ") ? 0 : 1;
	EXPECT_TRUE(Answers[Winner].starts_with("HTTP/1.1 200 ")) << Answers[0] << Answers[1];
	EXPECT_FALSE(Answers[1 - Winner].starts_with("HTTP/1.1 200 ")) << Answers[1 - Winner];
	EXPECT_EQ(Result, Redirect + "?code=c" + std::to_string(Winner) + "&state=" + Second);
	Driver.Cancel();
	EXPECT_EQ(HandedBack.NumCalls(), 1);
	EXPECT_EQ(Raced.NumCalls(), 1);
}

// A sign-in address from settings that is no web address (or one a launcher would misread) never
// reaches the system: the attempt ends at once with QNV_Canceled and the port is released. A web
// address with shell characters is opened as one text, as it stands, with the state added.
TEST_F(LoopbackWebAuthHostileSenderConcurrency, ASignInAddressThatIsNoWebAddressIsNotOpened)
{
	const char* const Refused[] = {
		"javascript:alert(1)",
		"file:///etc/passwd",
		"data:text/html,<script>x</script>",
		"/usr/bin/xterm",
		"-e /bin/sh",
		"--help",
		"https://portal.example/a b",
		"https://portal.example/a\n--new-window",
		"https://portal.example/a\t",
		"",
	};
	for (const char* Page : Refused)
	{
		SCOPED_TRACE(Page);
		FWaitedRedirect Ended;
		Driver.Start(FStringOf(Page), FString(u"http"), FStringOf(Redirect), Ended.Completion());
		EXPECT_EQ(Ended.Wait(), "error:" + std::to_string(QNV_Canceled));
		EXPECT_EQ(ConnectToLoopback(Port), -1);
	}
	EXPECT_TRUE(Launcher.Opened().empty());
	EXPECT_EQ(Launcher.NumOpenCalls(), 0);

	FWaitedRedirect Waiting;
	Driver.Start(FString(u"https://portal.example/a;b$(id)`x`'q\"?p=|&r=>"), FString(u"http"), FStringOf(Redirect), Waiting.Completion());
	ASSERT_EQ(Launcher.Opened().size(), 1u);
	EXPECT_TRUE(Launcher.Opened()[0].starts_with("https://portal.example/a;b$(id)`x`'q\"?p=|&r=>&state=")) << Launcher.Opened()[0];
	Driver.Cancel();
	EXPECT_EQ(Waiting.NumCalls(), 0);
	EXPECT_EQ(HandedBack.NumCalls(), 0);
}
} // namespace
