// A server that breaks HTTP's framing or its limits, played by the backend emulator's raw answers
// (bytes written on the connection as given) on 127.0.0.1. Whatever arrives, a request completes
// exactly once: with the response as framed when the framing holds, else as failed without a
// response, never as a success with a cut or altered body; it never outlives its idle limit while
// the server is silent, and the memory it holds grows with the bytes that came, not with the bytes
// announced.
#include "CapturedLogLines.h"
#include "EmulatorScript.h"
#include "EmulatorRequestLog.h"
#include "HttpEmulatorSupport.h"
#include "HttpModule.h"
#include "Misc/CoreTicker.h"
#include "SslModule.h"

#include <chrono>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes it has handed out (its header is not installed with
// every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace
{
// Bytes of the heap in use by the whole process: the measure of what a request holds while it
// runs (its body is kept in memory).
size_t HeapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return __sanitizer_get_current_allocated_bytes();
#else
	const struct mallinfo2 Info = mallinfo2();
	return Info.uordblks + Info.hblkhd;
#endif
}

using FRawPiece = FEmulatorRawPiece;
using ERawEnd = EEmulatorRawEnd;

// Queues one raw answer for the next request (any verb) to Path.
void ScriptRawAnswer(const FBackendEmulatorState& State, const std::string& Path, const std::vector<FRawPiece>& Pieces,
	ERawEnd End)
{
	std::string Error;
	ASSERT_TRUE(ScriptEmulatorAnswers(State, "*", Path, {EmulatorRawAnswerJson(Pieces, End)}, Error)) << Error;
}

// How a row's request must end: failed without a response, or succeeded with this status and body.
struct FExpected
{
	EHttpRequestStatus Status = EHttpRequestStatus::Failed;
	int32 Code = 0;
	std::string Body;
};

FExpected Fails()
{
	return FExpected{};
}

FExpected Succeeds(int32 Code, const std::string& Body)
{
	return FExpected{EHttpRequestStatus::Succeeded, Code, Body};
}

// One raw answer and the end it must bring the request to.
struct FRawCase
{
	const char* Name;
	std::vector<FRawPiece> Pieces;
	ERawEnd End;
	FExpected Expected;
};

// A header block, status line to empty line, from its lines (the last one's line end may be left out).
std::string Head(const std::string& Lines)
{
	const bool bEnded = Lines.size() >= 2 && Lines.compare(Lines.size() - 2, 2, "\r\n") == 0;
	return Lines + (bEnded ? "\r\n" : "\r\n\r\n");
}

class HttpAgainstHostileServer : public HttpAgainstEmulator
{
protected:
	// What one request saw: its completion, how long it took, and the most heap in use while it ran
	// above what was in use at its start.
	struct FRun
	{
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request;
		double Seconds = 0.0;
		size_t PeakExtraHeapBytes = 0;
		// The HTTP log's lines while it ran, shown when its end is not the one expected.
		std::string Log;
	};

	// Scripts the answer on a path of this run's own, sends one GET with Timeout (the idle limit),
	// and ticks until it completes, then a little longer so that a second completion would be seen.
	// MaxSeconds only ends a run that hangs: a loaded machine under a sanitizer takes many times
	// an idle one's time to move hundreds of megabytes, so it bounds nothing the tests check.
	void RunRaw(FRun& Run, const std::vector<FRawPiece>& Pieces, ERawEnd End, float Timeout = 2.0f, bool bTls = false,
		double MaxSeconds = 600.0)
	{
		const std::string Path = "/raw/" + UniqueRunMarker("run-");
		ScriptRawAnswer(State, Path, Pieces, End);
		FCapturedLogLines Captured;
		Run.Request = MakeRequest(bTls ? HttpsUrl(Path) : HttpUrl(Path), Run.Completion);
		Run.Request->SetTimeout(Timeout);
		const size_t HeapAtStart = HeapBytesInUse();
		const auto Start = std::chrono::steady_clock::now();
		ASSERT_TRUE(Run.Request->ProcessRequest());
		const auto Deadline = Start + std::chrono::duration<double>(MaxSeconds);
		while (Run.Completion.Calls == 0 && std::chrono::steady_clock::now() < Deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			FCoreTicker::GetCoreTicker()->Tick(0.005f);
			const size_t Heap = HeapBytesInUse();
			Run.PeakExtraHeapBytes = std::max(Run.PeakExtraHeapBytes, Heap > HeapAtStart ? Heap - HeapAtStart : 0);
		}
		Run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
		Run.Log = Captured.Text();
		ASSERT_EQ(Run.Completion.Calls, 1) << "no completion within " << MaxSeconds << " s";
		FCompletion Nothing;
		TickUntilComplete(Nothing, 0.1);
		EXPECT_EQ(Run.Completion.Calls, 1) << "completed more than once";
	}

	// Runs each case and checks its end.
	void RunCases(const std::vector<FRawCase>& Cases, float Timeout = 2.0f)
	{
		for (const FRawCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			FRun Run;
			RunRaw(Run, Case.Pieces, Case.End, Timeout);
			ExpectEnd(Run, Case.Expected);
			// A silent server ends the request at its idle limit. The transport measures the speed
			// over its last five seconds, so bytes that came just before the silence hold the
			// request up to that much longer; a little room on top for the ticks.
			EXPECT_LT(Run.Seconds, Timeout + 7.0);
		}
	}

	static void ExpectEnd(const FRun& Run, const FExpected& Expected)
	{
		EXPECT_EQ(Run.Request->GetStatus(), Expected.Status) << Run.Log;
		EXPECT_EQ(Run.Completion.bSucceeded, Expected.Status == EHttpRequestStatus::Succeeded);
		if (Expected.Status != EHttpRequestStatus::Succeeded)
		{
			EXPECT_FALSE(Run.Completion.Response.IsValid());
			return;
		}
		ASSERT_TRUE(Run.Completion.Response.IsValid());
		EXPECT_EQ(Run.Completion.Response->GetResponseCode(), Expected.Code);
		const TArray<uint8>& Content = Run.Completion.Response->GetContent();
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(Content.GetData()), static_cast<size_t>(Content.Num())),
			Expected.Body);
	}
};
} // namespace

// The status line and the header block: what the transport refuses fails the request; what it
// takes arrives as sent, and a field it cannot split is left out rather than guessed at.
TEST_F(HttpAgainstHostileServer, BrokenStatusLinesAndHeaderBlocksFailOrArriveAsFramed)
{
	const std::string Ok = "HTTP/1.1 200 OK\r\n";
	RunCases({
		{"junk status line", {{Head("HELLO THERE\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close, Fails()},
		{"status code of two digits", {{Head("HTTP/1.1 20 OK\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close, Fails()},
		{"status code of four digits", {{Head("HTTP/1.1 2000 OK\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close, Fails()},
		{"status code below 100", {{Head("HTTP/1.1 099 Low\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close, Fails()},
		{"status code 999", {{Head("HTTP/1.1 999 High\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close, Succeeds(999, "ok")},
		{"NUL inside a header line", {{Head(Ok + "X-Odd: a" + std::string(1, '\0') + "b\r\nContent-Length: 2") + "ok"}},
			ERawEnd::Close, Fails()},
		{"bare CR inside a header line", {{Head(Ok + "X-Odd: a\rb\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close,
			Succeeds(200, "ok")},
		{"header line without a colon", {{Head(Ok + "NoColonHere\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close, Fails()},
		{"one header line of 2 MiB", {{Ok + "X-Big: "}, {"a", 2 << 20}, {Head("\r\nContent-Length: 2") + "ok"}}, ERawEnd::Close,
			Fails()},
		{"header block of 8 MiB in short lines", {{Ok}, {"X-Many: aaaaaaaaaaaaaaaaaaaaaaaa\r\n", 256 * 1024},
			{Head("Content-Length: 2") + "ok"}}, ERawEnd::Close, Fails()},
		{"40000 distinct header lines", {{Ok}, {"X-N: v\r\nX-M: w\r\n", 20000}, {Head("Content-Length: 2") + "ok"}},
			ERawEnd::Close, Fails()},
	});
}

// The body's framing: a length that is false, repeated or too large, and chunking that is broken,
// fail the request rather than complete it with part of a body. A body the client did not ask to
// be compressed arrives as the server sent it.
TEST_F(HttpAgainstHostileServer, BodiesWhoseFramingLiesFailInsteadOfArrivingCut)
{
	const std::string Ok = "HTTP/1.1 200 OK\r\n";
	const std::string Chunked = Ok + "Transfer-Encoding: chunked\r\n";
	// "hello" compressed with gzip: sent to a client that never asked for compression.
	const std::string Gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00", 25);
	RunCases({
		{"length longer than the body", {{Head(Ok + "Content-Length: 10") + "abc"}}, ERawEnd::Close, Fails()},
		{"length shorter than the body", {{Head(Ok + "Content-Length: 3") + "abcdef"}}, ERawEnd::Close, Succeeds(200, "abc")},
		{"the same length twice", {{Head(Ok + "Content-Length: 3\r\nContent-Length: 3") + "abc"}}, ERawEnd::Close,
			Succeeds(200, "abc")},
		{"two different lengths", {{Head(Ok + "Content-Length: 3\r\nContent-Length: 6") + "abcdef"}}, ERawEnd::Close, Fails()},
		{"two lengths in one field", {{Head(Ok + "Content-Length: 3, 6") + "abcdef"}}, ERawEnd::Close, Fails()},
		{"negative length", {{Head(Ok + "Content-Length: -1") + "abc"}}, ERawEnd::Close, Fails()},
		{"length beyond 64 bits", {{Head(Ok + "Content-Length: 99999999999999999999999") + "abc"}}, ERawEnd::Close, Fails()},
		{"chunk size that is no number", {{Head(Chunked) + "zz\r\nabc\r\n0\r\n\r\n"}}, ERawEnd::Close, Fails()},
		{"chunk size 2^63", {{Head(Chunked) + "8000000000000000\r\nabc\r\n0\r\n\r\n"}}, ERawEnd::Close, Fails()},
		{"chunk size 2^64 - 1", {{Head(Chunked) + "ffffffffffffffff\r\nabc\r\n0\r\n\r\n"}}, ERawEnd::Close, Fails()},
		{"chunk size beyond 64 bits", {{Head(Chunked) + "10000000000000000\r\nabc\r\n0\r\n\r\n"}}, ERawEnd::Close, Fails()},
		{"chunk longer than its size", {{Head(Chunked) + "2\r\nabc\r\n0\r\n\r\n"}}, ERawEnd::Close, Fails()},
		{"no final chunk, then a close", {{Head(Chunked) + "3\r\nabc\r\n"}}, ERawEnd::Close, Fails()},
		{"chunked and a length", {{Head(Chunked + "Content-Length: 1") + "3\r\nabc\r\n0\r\n\r\n"}}, ERawEnd::Close,
			Succeeds(200, "abc")},
		{"compressed without being asked", {{Head(Ok + "Content-Encoding: gzip\r\nContent-Length: 25") + Gzip}}, ERawEnd::Close,
			Succeeds(200, Gzip)},
		{"unknown encoding", {{Head(Ok + "Content-Encoding: x-unheard-of\r\nContent-Length: 3") + "abc"}}, ERawEnd::Close,
			Succeeds(200, "abc")},
	});
}

// Interim answers come before the real one: a 100 or a 103 is passed over (its fields with it),
// and an interim answer that no real one follows fails the request.
TEST_F(HttpAgainstHostileServer, InterimAnswersAreSkippedAndNeverTakenForTheAnswer)
{
	const std::string Final = Head("HTTP/1.1 201 Created\r\nContent-Length: 4") + "made";
	RunCases({
		{"100 before the answer", {{Head("HTTP/1.1 100 Continue") + Final}}, ERawEnd::Close, Succeeds(201, "made")},
		{"three interim answers", {{Head("HTTP/1.1 100 Continue") + Head("HTTP/1.1 102 Processing") +
			Head("HTTP/1.1 103 Early Hints\r\nLink: </x>; rel=preload") + Final}}, ERawEnd::Close, Succeeds(201, "made")},
		{"100 and then a close", {{Head("HTTP/1.1 100 Continue")}}, ERawEnd::Close, Fails()},
		// Not an interim answer to a request that asked for no upgrade: the server's answer, as any
		// other status, with what followed it up to the close.
		{"101 without an upgrade asked", {{Head("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c") + "junk"}}, ERawEnd::Close,
			Succeeds(101, "junk")},
	});

	// The fields of an interim answer are not the answer's.
	FRun Run;
	RunRaw(Run, {{Head("HTTP/1.1 103 Early Hints\r\nLink: </x>; rel=preload") + Final}}, ERawEnd::Close);
	ASSERT_TRUE(Run.Completion.Response.IsValid());
	EXPECT_EQ(Utf8Of(Run.Completion.Response->GetHeader(u"Link")), "");
	EXPECT_EQ(Utf8Of(Run.Completion.Response->GetHeader(u"Content-Length")), "4");
}

// The connection ends, or goes silent, at each stage of an answer: the request fails, the silent
// ones at their idle limit.
TEST_F(HttpAgainstHostileServer, AnAnswerCutAtAnyStageFails)
{
	const std::string Ok = "HTTP/1.1 200 OK\r\n";
	const std::vector<std::pair<const char*, std::string>> Stages = {
		{"inside the status line", "HTTP/1.1 20"},
		{"after the status line", Ok},
		{"inside a header line", Ok + "Content-Le"},
		{"before the empty line", Ok + "Content-Length: 4\r\n"},
		{"inside a body of announced length", Head(Ok + "Content-Length: 4") + "ab"},
		{"inside a chunk size", Head(Ok + "Transfer-Encoding: chunked") + "1"},
		{"inside a chunk", Head(Ok + "Transfer-Encoding: chunked") + "4\r\nab"},
		{"after a chunk", Head(Ok + "Transfer-Encoding: chunked") + "4\r\nabcd\r\n"},
		{"inside the trailer", Head(Ok + "Transfer-Encoding: chunked") + "4\r\nabcd\r\n0\r\nX-Tr"},
	};
	std::vector<FRawCase> Cases;
	for (const auto& [Name, Bytes] : Stages)
	{
		Cases.push_back({Name, {{Bytes}}, ERawEnd::Close, Fails()});
	}
	RunCases(Cases);
	// Silent instead of closed: the idle limit ends them (a few stages, each costs the limit).
	RunCases({
		{"silent after the status line", {{Ok}}, ERawEnd::Hang, Fails()},
		{"silent inside a chunk", {{Head(Ok + "Transfer-Encoding: chunked") + "4\r\nab"}}, ERawEnd::Hang, Fails()},
		{"silent before the final chunk", {{Head(Ok + "Transfer-Encoding: chunked") + "4\r\nabcd\r\n"}}, ERawEnd::Hang, Fails()},
	}, 1.0f);
}

// A body announced far beyond what comes costs the client no more than what came: the room it sets
// aside for an announced length is bounded, so a lie cannot make it hold memory. The server then
// goes silent, so the request holds what it set aside until its idle limit ends it.
TEST_F(HttpAgainstHostileServer, AnAnnouncedBodyOfHundredsOfMegabytesReservesNoMoreThanArrives)
{
	FRun Run;
	RunRaw(Run, {{Head("HTTP/1.1 200 OK\r\nContent-Length: 536870912") + std::string(1000, 'a')}}, ERawEnd::Hang, 1.0f);
	ExpectEnd(Run, Fails());
	EXPECT_LT(Run.PeakExtraHeapBytes, size_t{16} << 20);
}

// A body of hundreds of megabytes that does come is received whole: the client keeps a body in
// memory, so what bounds it is the body (up to the 2 GiB a body's count can hold), not a limit
// below that.
TEST_F(HttpAgainstHostileServer, ABodyOfHundredsOfMegabytesArrivesWholeAndIsHeldOnce)
{
	constexpr int64 Size = int64{256} << 20;
	FRun Run;
	RunRaw(Run, {{Head("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Size))}, {std::string(64 * 1024, 'z'), Size / (64 * 1024)}},
		ERawEnd::Close, 5.0f);
	EXPECT_EQ(Run.Request->GetStatus(), EHttpRequestStatus::Succeeded);
	ASSERT_TRUE(Run.Completion.Response.IsValid());
	EXPECT_EQ(Run.Completion.Response->GetContentLength(), Size);
	EXPECT_EQ(Run.Completion.Response->GetContent().Num(), Size);
	// The body and the buffer it grew out of at most, not copies of it per read.
	EXPECT_LT(Run.PeakExtraHeapBytes, static_cast<size_t>(Size) * 3);
}

// The idle limit ends a server that sends less than a byte a second; one that keeps sending a
// little faster is not stalled, and the request runs for as long as the server keeps it going
// (only a total timeout of the caller's, as the retry system's, ends it).
TEST_F(HttpAgainstHostileServer, TheIdleLimitEndsAServerSlowerThanAByteASecond)
{
	{
		SCOPED_TRACE("a byte every two seconds");
		FRun Run;
		RunRaw(Run, {{Head("HTTP/1.1 200 OK\r\nContent-Length: 100")}, {"a", 100, 2.0}}, ERawEnd::Close, 1.0f);
		ExpectEnd(Run, Fails());
		EXPECT_LT(Run.Seconds, 6.0);
	}
	{
		// For four seconds, past an idle limit of three (a longer limit than above, so that a
		// pause of the busy emulator's own does not pass for the server's).
		SCOPED_TRACE("eight bytes a second");
		const std::string Body = "abcdefghijklmnopqrstuvwxyz012345";
		FRun Run;
		RunRaw(Run, {{Head("HTTP/1.1 200 OK\r\nContent-Length: 32")}, {Body, 1, 0.125}}, ERawEnd::Close, 3.0f);
		ExpectEnd(Run, Succeeds(200, Body));
		EXPECT_GT(Run.Seconds, 3.5);
	}
}

// A redirect loop ends at the transport's redirect limit (16 redirects followed, so 17 requests
// reach the server) as a failure, over http and https alike.
TEST_F(HttpAgainstHostileServer, ARedirectLoopEndsAtTheRedirectLimit)
{
	for (const bool bTls : {false, true})
	{
		SCOPED_TRACE(bTls ? "https" : "http");
		const std::string Path = "/loop/" + UniqueRunMarker("run-");
		std::vector<std::string> Answers(20, "{\"status\":302,\"headers\":{\"Location\":" + EmulatorJsonByteString(Path) + "}}");
		std::string Error;
		ASSERT_TRUE(ScriptEmulatorAnswers(State, "GET", Path, Answers, Error)) << Error;
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(bTls ? HttpsUrl(Path) : HttpUrl(Path), Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
		EXPECT_FALSE(Completion.Response.IsValid());
		const int32 Hops =
			CountEmulatorRequests(State, [&Path](const FEmulatorRequestRecord& Record) { return Record.Path == Path; }, Error);
		ASSERT_GE(Hops, 0) << Error;
		EXPECT_EQ(Hops, 17);
		FCompletion Nothing;
		TickUntilComplete(Nothing, 0.1);
		EXPECT_EQ(Completion.Calls, 1);
	}
}

// The pin of a host holds on every hop: a redirect to another port of the pinned host whose
// certificate the pin does not name fails before the redirected request is sent.
TEST_F(HttpAgainstHostileServer, APinHoldsOnEveryHopOfARedirect)
{
	struct FCase
	{
		const char* Name;
		std::string TargetListener;
		bool bSucceeds;
	};
	const FCase Cases[] = {
		{"hop to the pinned certificate", "rsa2048", true},
		{"hop to a certificate the pin does not name", "p256", false},
	};
	ISslCertificateManager* Certificates = LoadSslModule().GetCertificateManager();
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		RestartModuleWith("[HTTP]\n");
		Certificates->SetHostPins(u"127.0.0.1", FStringOf(State.Pins.at("rsa2048")));
		const std::string Marker = UniqueRunMarker("run-");
		const std::string Target = "https://127.0.0.1:" + std::to_string(State.Ports.at(Case.TargetListener)) +
			"/test/status/200?body=there&run=" + Marker;
		FCapturedLogLines Captured;
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/redirect?to=" + EscapeQueryValue(Target)), Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		Certificates->ClearPins();
		EXPECT_EQ(Completion.bSucceeded, Case.bSucceeds);
		std::string Error;
		const int32 Reached = CountEmulatorRequests(State, [&Marker](const FEmulatorRequestRecord& Record) {
			return Record.Path == "/test/status/200" && Record.Query.find(Marker) != std::string::npos;
		}, Error);
		ASSERT_GE(Reached, 0) << Error;
		EXPECT_EQ(Reached, Case.bSucceeds ? 1 : 0);
		if (!Case.bSucceeds)
		{
			EXPECT_TRUE(Captured.HasLineContaining("failed certificate pinning validation")) << Captured.Text();
		}
	}
}
