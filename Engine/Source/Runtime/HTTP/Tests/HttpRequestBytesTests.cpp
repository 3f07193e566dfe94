// The bytes a request puts on the wire, read by a small recording server on 127.0.0.1: a request
// carried on a reused transport (reset after an earlier, different exchange) sends exactly what the
// same request sends on a new one.
#include "HttpModule.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace
{
// Accepts connections on 127.0.0.1 and answers every request with a 2-byte body, keeping each
// request's bytes (its header block and the body its Content-Length announces) in arrival order.
class FRecordingServer
{
public:
	FRecordingServer()
	{
		Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Length = sizeof(Address);
		if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
			listen(Listener, 16) != 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		{
			return;
		}
		Port = ntohs(Address.sin_port);
		Thread = std::thread([this] { Serve(); });
	}

	~FRecordingServer()
	{
		bStop.store(true);
		if (Thread.joinable())
		{
			Thread.join();
		}
		for (const auto& [Socket, Pending] : Connections)
		{
			close(Socket);
		}
		if (Listener >= 0)
		{
			close(Listener);
		}
	}

	int GetPort() const { return Port; }

	std::vector<std::string> TakeRequests()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		std::vector<std::string> Taken;
		Taken.swap(Requests);
		return Taken;
	}

private:
	void Serve()
	{
		while (!bStop.load())
		{
			std::vector<pollfd> Watched{{Listener, POLLIN, 0}};
			for (const auto& [Socket, Pending] : Connections)
			{
				Watched.push_back({Socket, POLLIN, 0});
			}
			if (poll(Watched.data(), Watched.size(), 20) <= 0)
			{
				continue;
			}
			if ((Watched[0].revents & POLLIN) != 0)
			{
				const int Accepted = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
				if (Accepted >= 0)
				{
					Connections[Accepted];
				}
			}
			for (size_t Index = 1; Index < Watched.size(); ++Index)
			{
				if (Watched[Index].revents != 0)
				{
					ReadFrom(Watched[Index].fd);
				}
			}
		}
	}

	void ReadFrom(int Socket)
	{
		char Buffer[4096];
		const ssize_t Read = read(Socket, Buffer, sizeof(Buffer));
		if (Read <= 0)
		{
			close(Socket);
			Connections.erase(Socket);
			return;
		}
		std::string& Pending = Connections[Socket];
		Pending.append(Buffer, static_cast<size_t>(Read));
		for (;;)
		{
			const size_t HeaderEnd = Pending.find("\r\n\r\n");
			if (HeaderEnd == std::string::npos)
			{
				return;
			}
			const size_t Total = HeaderEnd + 4 + AnnouncedLength(Pending.substr(0, HeaderEnd + 2));
			if (Pending.size() < Total)
			{
				return;
			}
			{
				std::lock_guard<std::mutex> Lock(Mutex);
				Requests.push_back(Pending.substr(0, Total));
			}
			Pending.erase(0, Total);
			static constexpr char Reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
			if (write(Socket, Reply, sizeof(Reply) - 1) < 0)
			{
				// The client went away; the next read closes the socket.
			}
		}
	}

	static size_t AnnouncedLength(const std::string& HeaderBlock)
	{
		for (size_t LineStart = 0; LineStart < HeaderBlock.size();)
		{
			const size_t LineEnd = HeaderBlock.find("\r\n", LineStart);
			const std::string Line = HeaderBlock.substr(LineStart, LineEnd - LineStart);
			if (Line.size() > 15 && strncasecmp(Line.c_str(), "Content-Length:", 15) == 0)
			{
				return std::stoul(Line.substr(15));
			}
			LineStart = LineEnd + 2;
		}
		return 0;
	}

	int Listener = -1;
	int Port = 0;
	std::atomic<bool> bStop{false};
	std::map<int, std::string> Connections;
	std::mutex Mutex;
	std::vector<std::string> Requests;
	std::thread Thread;
};

struct FRequestShape
{
	const char* Name;
	// The URL's path and query on the server.
	const char* Target;
	const char16_t* Verb;
	std::vector<std::pair<const char16_t*, const char16_t*>> Headers;
	const char16_t* Body;
	float TimeoutSeconds;
};

class HttpRequestBytes : public testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n"))); }

	void TearDown() override
	{
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		ShutdownConfigCache();
	}

	// A new module: a new I/O thread, whose first request takes a newly made transport.
	static void RestartModule()
	{
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		ASSERT_NE(LoadHttpModule(), nullptr);
	}

	// Sends one request of Shape and returns the bytes the server read (empty when it did not
	// complete as one request with the server's answer). Afterwards the idle I/O thread has had
	// time to reset the ended exchange's transport and put it back for the next request.
	std::string Send(const FRequestShape& Shape)
	{
		TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
		Request->SetURL(FStringOf(UrlOf(Shape.Target)));
		Request->SetVerb(Shape.Verb);
		for (const auto& [Name, Value] : Shape.Headers)
		{
			Request->SetHeader(Name, Value);
		}
		if (Shape.Body != nullptr)
		{
			Request->SetContentAsString(Shape.Body);
		}
		if (Shape.TimeoutSeconds > 0.0f)
		{
			Request->SetTimeout(Shape.TimeoutSeconds);
		}
		bool bDone = false;
		bool bSucceeded = false;
		// The answer's header and body are read through the transport's callbacks, which a new and a
		// reused transport must both carry.
		Request->OnProcessRequestComplete().BindLambda(
			[&bDone, &bSucceeded](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
				bDone = true;
				bSucceeded = bOk && Response && Response->GetHeader(u"Content-Length") == u"2" &&
					(Response->GetContentAsString() == u"ok" || Response->GetContentAsString().IsEmpty());
			});
		if (!Request->ProcessRequest())
		{
			return std::string();
		}
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!bDone && std::chrono::steady_clock::now() < Deadline)
		{
			FCoreTicker::GetCoreTicker()->Tick(0.0f);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::vector<std::string> Read = Server.TakeRequests();
		return bSucceeded && Read.size() == 1 ? Read.front() : std::string();
	}

	std::string UrlOf(const char* Target) const { return "http://127.0.0.1:" + std::to_string(Server.GetPort()) + Target; }

	FRecordingServer Server;
};
} // namespace

// Each request shape is sent first on a new module (a newly made transport), then again right after
// a different exchange ended on the same module, so that it takes that exchange's reset transport;
// the two must be the same bytes. The exchange in between sets what the shape does not (another
// verb, a body, its own headers, a timeout), so any of it left on the transport would show.
TEST_F(HttpRequestBytes, AReusedTransportSendsTheBytesOfANewOne)
{
	const FRequestShape Between{"in between", "/between", u"PATCH",
		{{u"Content-Type", u"text/plain"}, {u"X-Only-Between", u"1"}, {u"X-Empty", u""}}, u"between body", 3.0f};
	const FRequestShape Shapes[] = {
		{"a bare GET", "/record?q=1", u"GET", {}, nullptr, 0.0f},
		{"a GET with headers, one of them empty, and its own user agent", "/record?q=1", u"GET",
			{{u"Accept", u"application/json"}, {u"X-Empty", u""}, {u"User-Agent", u"Caller/1.0"}, {u"Authorization", u"Bearer t"}},
			nullptr, 0.0f},
		{"a GET to an escaped path with an empty query value", "/record/a%20b/?x=%2F&y=#part", u"GET", {}, nullptr, 0.0f},
		{"a POST with a typed body", "/record", u"POST", {{u"Content-Type", u"application/json"}}, u"{\"a\":1}", 0.0f},
		{"a POST with an untyped body and a timeout", "/record", u"POST", {}, u"plain", 5.0f},
		{"a PUT without a body", "/record", u"PUT", {}, nullptr, 0.0f},
		{"a DELETE", "/record?id=7", u"DELETE", {{u"X-Reason", u"gone"}}, nullptr, 0.0f},
		{"a HEAD", "/record", u"HEAD", {}, nullptr, 0.0f},
	};
	for (const FRequestShape& Shape : Shapes)
	{
		SCOPED_TRACE(Shape.Name);
		RestartModule();
		const std::string OnANewTransport = Send(Shape);
		ASSERT_FALSE(OnANewTransport.empty());
		ASSERT_FALSE(Send(Between).empty());
		const std::string OnAReusedTransport = Send(Shape);
		EXPECT_EQ(OnAReusedTransport, OnANewTransport);
		// And once more after the shape's own exchange, as a steady stream of one request would go.
		EXPECT_EQ(Send(Shape), OnANewTransport);
	}
	// What the wire holds, written out for one shape: the request line from the URL as given, the
	// transport's own lines, then the caller's headers in their order (an empty value sent empty).
	RestartModule();
	EXPECT_EQ(Send(Shapes[1]), "GET /record?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Server.GetPort()) +
			"\r\nAccept: application/json\r\nX-Empty:\r\nUser-Agent: Caller/1.0\r\nAuthorization: Bearer t\r\n\r\n");
	EXPECT_EQ(Send(Shapes[2]).substr(0, 40), "GET /record/a%20b/?x=%2F&y= HTTP/1.1\r\nHo");
	// The request in between, the other way round: after each shape, as on a new transport.
	RestartModule();
	const std::string BetweenOnANewTransport = Send(Between);
	ASSERT_NE(BetweenOnANewTransport.find("between body"), std::string::npos);
	for (const FRequestShape& Shape : Shapes)
	{
		SCOPED_TRACE(Shape.Name);
		ASSERT_FALSE(Send(Shape).empty());
		EXPECT_EQ(Send(Between), BetweenOnANewTransport);
	}
}

// The header lines go out in the caller's order, each as written: a value longer than any line
// before it, values beyond ASCII in UTF-8 (a pair of surrogates as one 4-byte character), an empty
// value, many lines; a caller's own Expect replaces the request's empty one, and a body without a
// type goes without the transport's default type, whatever the lines before it.
TEST_F(HttpRequestBytes, HeaderLinesGoOutInOrderAsWritten)
{
	const std::u16string Long(3000, u'x');
	std::vector<std::pair<const char16_t*, const char16_t*>> Many;
	std::vector<std::u16string> ManyNames;
	for (int Index = 0; Index < 24; ++Index)
	{
		ManyNames.push_back(u"X-Line-" + std::u16string(1, static_cast<char16_t>(u'a' + Index)));
	}
	// The caller's own Accept and User-Agent, so that the transport's and the module's defaults stay out.
	Many.push_back({u"Accept", u"*/*"});
	for (const std::u16string& Name : ManyNames)
	{
		Many.push_back({Name.c_str(), u"v"});
	}
	Many.push_back({u"User-Agent", u"T/1"});
	const FRequestShape Mixed{"mixed lines", "/record", u"GET",
		{{u"Accept", u"*/*"}, {u"X-Long", Long.c_str()}, {u"X-Text", u"caf\u00e9 \U0001F600"}, {u"X-Empty", u""},
			{u"Expect", u"100-continue"}, {u"User-Agent", u"T/1"}},
		nullptr, 0.0f};
	const FRequestShape Lines{"many lines and an untyped body", "/record", u"POST", Many, u"body", 0.0f};
	const std::string Host = "Host: 127.0.0.1:" + std::to_string(Server.GetPort()) + "\r\n";
	RestartModule();
	const std::string MixedLines = "X-Text: caf\xc3\xa9 \xf0\x9f\x98\x80\r\nX-Empty:\r\nExpect: 100-continue\r\nUser-Agent: T/1\r\n\r\n";
	EXPECT_EQ(Send(Mixed), "GET /record HTTP/1.1\r\n" + Host + "Accept: */*\r\nX-Long: " + std::string(3000, 'x') + "\r\n" + MixedLines);
	std::string ManyLines = "Accept: */*\r\n";
	for (int Index = 0; Index < 24; ++Index)
	{
		ManyLines += "X-Line-" + std::string(1, static_cast<char>('a' + Index)) + ": v\r\n";
	}
	EXPECT_EQ(Send(Lines), "POST /record HTTP/1.1\r\n" + Host + ManyLines + "User-Agent: T/1\r\nContent-Length: 4\r\n\r\nbody");
	// The first shape again, after a list of other lengths on the same transport.
	const std::string Again = Send(Mixed);
	EXPECT_EQ(Again.substr(Again.size() - std::min(Again.size(), MixedLines.size())), MixedLines);
}

// The names most requests set are kept as a table's literals rather than copies: a name goes out
// exactly as the caller first spelled it (a common name in other letter case included), a later
// spelling only replaces the value, and reads find a field whatever the case.
TEST_F(HttpRequestBytes, HeaderNamesGoOutAsFirstSpelledWhetherCommonOrNot)
{
	const FRequestShape Spelled{"spelled names", "/record", u"GET",
		{{u"content-type", u"text/plain"}, {u"Accept", u"a"}, {u"ACCEPT", u"b"}, {u"X-Zelk-Correlation-ID", u"c1"},
			{u"x-zelk-correlation-id", u"c2"}, {u"X-Own", u"o"}, {u"User-Agent", u"T/1"}},
		nullptr, 0.0f};
	const std::string Host = "Host: 127.0.0.1:" + std::to_string(Server.GetPort()) + "\r\n";
	RestartModule();
	EXPECT_EQ(Send(Spelled), "GET /record HTTP/1.1\r\n" + Host
			+ "content-type: text/plain\r\nAccept: b\r\nX-Zelk-Correlation-ID: c2\r\nX-Own: o\r\nUser-Agent: T/1\r\n\r\n");

	// The same through the copying form of SetHeader, read back before sending.
	TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
	Request->SetHeader(FString(u"Authorization"), FString(u"Bearer t"));
	Request->SetHeader(FString(u"authorization"), FString(u"Bearer u"));
	Request->SetHeader(FString(u"content-LENGTH"), FString(u"1"));
	Request->AppendToHeader(u"Accept", u"x");
	EXPECT_EQ(Utf8Of(Request->GetHeader(u"AUTHORIZATION")), "Bearer u");
	EXPECT_EQ(Utf8Of(Request->GetHeader(u"Content-Length")), "1");
	const TArray<FString> All = Request->GetAllHeaders();
	ASSERT_EQ(All.Num(), 3);
	EXPECT_EQ(Utf8Of(All[0]), "Authorization: Bearer u");
	EXPECT_EQ(Utf8Of(All[1]), "content-LENGTH: 1");
	EXPECT_EQ(Utf8Of(All[2]), "Accept: x");
}

// The parse of a URL is shared by the ticking thread, which makes and replaces it, and the I/O
// thread, which lets go of it after each exchange (run under ThreadSanitizer).
class HttpRequestBytesConcurrency : public HttpRequestBytes
{
};

// Requests to the same URL share one parse of it while another URL's parse replaces it for later
// requests: every request started together, alternating between two URLs and back to a third, reaches
// the server with its own target.
TEST_F(HttpRequestBytesConcurrency, RequestsInFlightToAlternatingUrlsEachReachTheirOwnTarget)
{
	RestartModule();
	const char* const Targets[] = {"/record/a", "/record/b?x=1", "/record/a", "/record/a", "/record/c", "/record/b?x=1"};
	std::vector<TStrongPtr<IHttpRequest>> Requests;
	int32 Done = 0;
	int32 Succeeded = 0;
	for (const char* Target : Targets)
	{
		TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
		Request->SetURL(FStringOf(UrlOf(Target)));
		Request->OnProcessRequestComplete().BindLambda(
			[&Done, &Succeeded](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
				++Done;
				Succeeded += bOk && Response && Response->GetContentAsString() == u"ok" ? 1 : 0;
			});
		ASSERT_TRUE(Request->ProcessRequest());
		Requests.push_back(Request);
	}
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (Done < static_cast<int32>(std::size(Targets)) && std::chrono::steady_clock::now() < Deadline)
	{
		FCoreTicker::GetCoreTicker()->Tick(0.0f);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(Succeeded, static_cast<int32>(std::size(Targets)));
	std::vector<std::string> Expected;
	for (const char* Target : Targets)
	{
		Expected.push_back(std::string("GET ") + Target + " HTTP/1.1");
	}
	std::vector<std::string> Seen;
	for (const std::string& Read : Server.TakeRequests())
	{
		Seen.push_back(Read.substr(0, Read.find("\r\n")));
	}
	std::sort(Expected.begin(), Expected.end());
	std::sort(Seen.begin(), Seen.end());
	EXPECT_EQ(Seen, Expected);
	// A later request to the first URL, after every parse above was let go of but the last.
	EXPECT_EQ(Send({"again", "/record/a", u"GET", {}, nullptr, 0.0f}).substr(0, 26), "GET /record/a HTTP/1.1\r\nHo");
}
