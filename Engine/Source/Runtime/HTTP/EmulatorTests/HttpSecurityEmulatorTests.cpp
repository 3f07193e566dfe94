// What an HTTP exchange may reach and what its log lines may show, against the backend emulator on
// 127.0.0.1: every request of an exchange, each redirect's too, is checked against the allow-list
// and never leaves https for http; URLs in log lines carry no user information, query or fragment.
#include "CapturedLogLines.h"
#include "EmulatorRequestLog.h"
#include "HttpEmulatorSupport.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogVerbosity.h"
#include "Misc/CoreTicker.h"
#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// How many requests for Path the emulator received whose query holds Marker; -1 when its log was
// unreadable.
int32 CountRequestsMarked(const FBackendEmulatorState& State, const std::string& Path, const std::string& Marker)
{
	std::string Error;
	const int32 Count = CountEmulatorRequests(State, [&](const FEmulatorRequestRecord& Record) {
		return Record.Path == Path && Record.Query.find(Marker) != std::string::npos;
	}, Error);
	if (Count < 0)
	{
		ADD_FAILURE() << Error;
	}
	return Count;
}

// Raises LogHttp to VeryVerbose while it lives, so that every line a request can write is checked.
class FScopedVeryVerboseHttpLog
{
public:
	FScopedVeryVerboseHttpLog()
		: Previous(LogHttp.GetVerbosity())
	{
		LogHttp.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	}
	~FScopedVeryVerboseHttpLog() { LogHttp.SetVerbosity(Previous); }

private:
	uint8 Previous;
};
} // namespace

// With "AllowedDomains=localhost", a request to localhost that the server redirects to 127.0.0.1
// (the same server under another name) fails before the redirected request is sent; a redirect
// that stays within the list is followed. An https request never follows a redirect to http, and
// no request follows one out of http and https.
TEST_F(HttpAgainstEmulator, EveryRequestOfAnExchangeIsCheckedAndHttpsNeverFallsBackToHttp)
{
	const std::string TlsPort = std::to_string(State.Ports.at("rsa2048"));
	const std::string PlainPort = std::to_string(State.HttpPort);
	struct FCase
	{
		const char* Name;
		const char* Ini;
		std::string From;
		// The redirect's target, before this case's marker is added to its query.
		std::string To;
		bool bSucceeds;
		// For a refused redirect: the warning's text, else empty.
		std::string Warning;
	};
	const FCase Cases[] = {
		{"to a host outside the list", "[HTTP]\nAllowedDomains=localhost\n", "https://localhost:" + TlsPort,
			"https://127.0.0.1:" + TlsPort + "/test/status/200?body=other", false,
			"LogHttp: Warning: Redirect refused. URL 'https://127.0.0.1:" + TlsPort +
				"/test/status/200?<Redacted>' is not using a whitelisted domain."},
		{"within the list", "[HTTP]\nAllowedDomains=localhost\n", "https://localhost:" + TlsPort,
			"https://localhost:" + TlsPort + "/test/status/200?body=other", true, ""},
		{"from https down to http", "[HTTP]\n", "https://127.0.0.1:" + TlsPort,
			"http://127.0.0.1:" + PlainPort + "/test/status/200?body=other", false, ""},
		{"from http up to https", "[HTTP]\n", "http://127.0.0.1:" + PlainPort,
			"https://127.0.0.1:" + TlsPort + "/test/status/200?body=other", true, ""},
		// The transport follows ftp by default; the handle's protocols keep every redirect to http(s).
		{"from http to ftp", "[HTTP]\n", "http://127.0.0.1:" + PlainPort,
			"ftp://127.0.0.1:" + PlainPort + "/test/status/200?body=other", false, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		RestartModuleWith(Case.Ini);
		const std::string Marker = UniqueRunMarker("run-");
		const std::string Target = Case.To + "&run=" + Marker;
		FCapturedLogLines Captured;
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request =
			MakeRequest(FStringOf(Case.From + "/test/redirect?to=" + EscapeQueryValue(Target)), Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_EQ(Completion.bSucceeded, Case.bSucceeds);
		if (Case.bSucceeds)
		{
			ASSERT_TRUE(Completion.Response.IsValid());
			EXPECT_EQ(Completion.Response->GetResponseCode(), 200);
			EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), "other");
			EXPECT_EQ(CountRequestsMarked(State, "/test/status/200", Marker), 1);
		}
		else
		{
			EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
			EXPECT_FALSE(Completion.Response.IsValid());
			// The refused request never reached the server.
			EXPECT_EQ(CountRequestsMarked(State, "/test/status/200", Marker), 0);
		}
		if (!Case.Warning.empty())
		{
			EXPECT_TRUE(Captured.HasLineContaining(Case.Warning)) << Captured.Text();
		}
	}
}

// A URL with user information and a query (where tokens travel) in every line a request writes:
// started, answered, refused by the allow-list, failed in the transport, and listed by the
// shutting-down flush. No line carries the secrets; the lines that name the URL show it redacted.
TEST_F(HttpAgainstEmulator, UrlSecretsNeverReachTheLog)
{
	const FRefusedLoopbackPort Refused;
	const int Closed = Refused.Port();
	ASSERT_NE(Closed, 0);
	const std::string Secrets = "?access_token=SECRET-TOKEN&account=SECRET-ID#SECRET-FRAGMENT";
	const auto SecretUrl = [&](const std::string& Scheme, int Port, const std::string& Path) {
		return Scheme + "://user:SECRET-PASSWORD@127.0.0.1:" + std::to_string(Port) + Path + Secrets;
	};
	const auto Redacted = [&](const std::string& Scheme, int Port, const std::string& Path) {
		return Scheme + "://127.0.0.1:" + std::to_string(Port) + Path + "?<Redacted>#<Redacted>";
	};
	const int TlsPort = State.Ports.at("rsa2048");
	FScopedVeryVerboseHttpLog VeryVerbose;
	FCapturedLogLines Captured;

	// Answered, with every accessor read, as a caller would.
	{
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(FStringOf(SecretUrl("https", TlsPort, "/test/status/200")), Completion);
		Request->SetHeader(u"Authorization", u"Bearer SECRET-BEARER");
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_TRUE(Completion.bSucceeded);
		Request->GetURL();
		Request->GetURLParameter(u"access_token");
		Request->GetAllHeaders();
		Request->GetHeader(u"Authorization");
		Request->GetVerb();
		Request->GetContentLength();
		Request->GetStatus();
		ASSERT_TRUE(Completion.Response.IsValid());
		Completion.Response->GetURL();
		Completion.Response->GetAllHeaders();
		Completion.Response->GetContentAsString();
		EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Verbose: Sending request to " +
			Redacted("https", TlsPort, "/test/status/200") + " at 127.0.0.1 port ")) << Captured.Text();
	}
	// Failed in the transport.
	{
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(FStringOf(SecretUrl("http", Closed, "/x")), Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::ConnectionError);
		EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: didFailWithError. Http request failed - ")) << Captured.Text();
		EXPECT_TRUE(Captured.HasLineContaining(" " + Redacted("http", Closed, "/x") + ": ")) << Captured.Text();
	}
	// Refused by the allow-list, and listed by the flush of a shut-down.
	RestartModuleWith("[HTTP]\nAllowedDomains=localhost\nAllowedDomains=127.0.0.1\nMaxFlushTimeSeconds=0.2\n");
	{
		FCompletion Refused;
		TStrongPtr<IHttpRequest> Outside = MakeRequest(u"https://user:SECRET-PASSWORD@elsewhere.test/p?access_token=SECRET-TOKEN", Refused);
		EXPECT_FALSE(Outside->ProcessRequest());
		EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: ProcessRequest failed. URL 'https://elsewhere.test/p?<Redacted>' "
											   "is not using a whitelisted domain.")) << Captured.Text();

		FCompletion Hung;
		TStrongPtr<IHttpRequest> Hanging = MakeRequest(FStringOf(SecretUrl("http", State.HttpPort, "/test/hang")), Hung);
		ASSERT_TRUE(Hanging->ProcessRequest());
		FCoreTicker::GetCoreTicker()->Tick(0.01f);
		LoadHttpModule()->GetHttpManager()->Flush(true);
		EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Display: \tverb=[GET] url=[" + Redacted("http", State.HttpPort, "/test/hang") +
			"] refs=[")) << Captured.Text();
	}

	const std::string Text = Captured.Text();
	EXPECT_EQ(Text.find("SECRET"), std::string::npos) << Text;
}
