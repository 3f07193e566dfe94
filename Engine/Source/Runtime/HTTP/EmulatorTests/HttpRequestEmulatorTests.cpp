// Requests over the network to the backend emulator on 127.0.0.1: what completes, when, with what.
#include "CapturedLogLines.h"
#include "HAL/HttpIoThreadAffinity.h"
#include "HttpEmulatorSupport.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "LoopbackHttp.h"

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <thread>

namespace
{
// The value of a header in the emulator's JSON record of a request ("headers": [[name, value], ...]).
std::string RecordedHeader(const rapidjson::Document& Record, const char* Name)
{
	if (!Record.IsObject() || !Record.HasMember("headers") || !Record["headers"].IsArray())
	{
		return "<no headers>";
	}
	for (const auto& Pair : Record["headers"].GetArray())
	{
		if (Pair.IsArray() && Pair.Size() == 2 && Pair[0].IsString() && Pair[1].IsString() &&
			strcasecmp(Pair[0].GetString(), Name) == 0)
		{
			return Pair[1].GetString();
		}
	}
	return "<absent>";
}

// The kernel's id of the HTTP module's I/O thread ("HttpIoThread"); 0 when there is none.
pid_t IoThreadId()
{
	pid_t Found = 0;
	DIR* Tasks = opendir("/proc/self/task");
	while (Tasks != nullptr && Found == 0)
	{
		const dirent* Entry = readdir(Tasks);
		if (Entry == nullptr)
		{
			break;
		}
		std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
		std::string Name;
		if (std::getline(Comm, Name) && Name == "HttpIoThread")
		{
			Found = static_cast<pid_t>(std::atoi(Entry->d_name));
		}
	}
	if (Tasks != nullptr)
	{
		closedir(Tasks);
	}
	return Found;
}

// What the kernel says of a thread of this process: whether it sleeps now, and how often it has
// given up its core by itself (each wake-up from a sleep follows one).
struct FThreadSleeps
{
	bool bAsleep = false;
	long long Voluntary = -1;
};

FThreadSleeps ReadThreadSleeps(pid_t Thread)
{
	FThreadSleeps Sleeps;
	std::ifstream Status("/proc/self/task/" + std::to_string(Thread) + "/status");
	std::string Line;
	while (std::getline(Status, Line))
	{
		if (Line.rfind("State:", 0) == 0)
		{
			Sleeps.bAsleep = Line.find('S') != std::string::npos;
		}
		else if (Line.rfind("voluntary_ctxt_switches:", 0) == 0)
		{
			Sleeps.Voluntary = std::atoll(Line.c_str() + std::strlen("voluntary_ctxt_switches:"));
		}
	}
	return Sleeps;
}
} // namespace

TEST_F(HttpAgainstEmulator, GetCompletesOnALaterTickWithStatusBodyAndHeaders)
{
	for (const FString& Url : {HttpsUrl("/test/status/200?body=hello%20there&header=X-Test:abc"),
			 HttpUrl("/test/status/200?body=hello%20there&header=X-Test:abc")})
	{
		SCOPED_TRACE(Utf8Of(Url));
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(Url, Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		EXPECT_EQ(Completion.Calls, 0);
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Processing);

		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_EQ(Completion.Calls, 1);
		EXPECT_TRUE(Completion.bSucceeded);
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Succeeded);
		EXPECT_GT(Request->GetElapsedTime(), 0.0f);
		ASSERT_TRUE(Completion.Response.IsValid());
		EXPECT_EQ(Completion.Response->GetResponseCode(), 200);
		EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), "hello there");
		// Reading the body again gives the same bytes, not twice as many.
		EXPECT_EQ(Completion.Response->GetContent().Num(), 11);
		EXPECT_EQ(Utf8Of(Completion.Response->GetHeader(u"x-TEST")), "abc");
		EXPECT_EQ(Completion.Response->GetContentLength(), 11);
		EXPECT_NE(std::find(Completion.ReceivedHeaders.begin(), Completion.ReceivedHeaders.end(), "X-Test=abc"),
			Completion.ReceivedHeaders.end());
		EXPECT_EQ(Utf8Of(Completion.Response->GetURLParameter(u"body")), "hello there");
		EXPECT_EQ(Utf8Of(Request->GetURLParameter(u"body")), "hello%20there");
		EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);
	}
}

TEST_F(HttpAgainstEmulator, HttpErrorStatusesAndRedirectsCompleteWithTheFinalResponse)
{
	struct FCase
	{
		const char* Path;
		int32 Code;
		const char* Body;
	};
	const FCase Cases[] = {
		{"/test/status/404?body=nope", 404, "nope"},
		{"/test/status/503", 503, ""},
		{"/test/status/201?body=made", 201, "made"},
		{"/test/status/302?body=moved&header=Location:%2Ftest%2Fstatus%2F200%3Fbody%3Dafter", 200, "after"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Path);
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl(Case.Path), Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_TRUE(Completion.bSucceeded);
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Succeeded);
		ASSERT_TRUE(Completion.Response.IsValid());
		EXPECT_EQ(Completion.Response->GetResponseCode(), Case.Code);
		EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), Case.Body);
	}
}

TEST_F(HttpAgainstEmulator, TransportFailuresCompleteWithoutAResponse)
{
	const FRefusedLoopbackPort Refused;
	const int Closed = Refused.Port();
	ASSERT_NE(Closed, 0);
	struct FCase
	{
		const char* Name;
		FString Url;
		float Timeout;
		EHttpRequestStatus Status;
	};
	const FCase Cases[] = {
		{"closed port", FStringOf("http://127.0.0.1:" + std::to_string(Closed) + "/x"), 0.0f, EHttpRequestStatus::ConnectionError},
		{"closed TLS port", FStringOf("https://127.0.0.1:" + std::to_string(Closed) + "/x"), 0.0f, EHttpRequestStatus::ConnectionError},
		{"dropped mid-body", HttpsUrl("/test/close-mid-body?size=4096&sent=1000"), 0.0f, EHttpRequestStatus::Failed},
		{"dropped mid-body, plain", HttpUrl("/test/close-mid-body"), 0.0f, EHttpRequestStatus::Failed},
		{"no answer within the timeout", HttpUrl("/test/hang"), 1.0f, EHttpRequestStatus::Failed},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Captured;
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(Case.Url, Completion);
		if (Case.Timeout > 0.0f)
		{
			Request->SetTimeout(Case.Timeout);
		}
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_FALSE(Completion.bSucceeded);
		EXPECT_FALSE(Completion.Response.IsValid());
		EXPECT_FALSE(Request->GetResponse().IsValid());
		EXPECT_EQ(Request->GetStatus(), Case.Status);
		EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: didFailWithError. Http request failed - ")) << Captured.Text();
		EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);
	}
}

TEST_F(HttpAgainstEmulator, RequestCarriesTheDefaultUserAgentUnlessTheCallerSetOne)
{
	struct FCase
	{
		const char* Name;
		FString CallerAgent;
		std::string Expected;
	};
	const FCase Cases[] = {
		{"default", u"", Utf8Of(LoadHttpModule()->GetDefaultUserAgent())},
		{"caller's", u"Game/1.0", "Game/1.0"},
	};
	ASSERT_NE(Cases[0].Expected.find(" Linux/"), std::string::npos) << Cases[0].Expected;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/echo"), Completion);
		if (!Case.CallerAgent.IsEmpty())
		{
			Request->SetHeader(u"User-Agent", Case.CallerAgent);
		}
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		ASSERT_TRUE(Completion.Response.IsValid());
		rapidjson::Document Record;
		Record.Parse(Utf8Of(Completion.Response->GetContentAsString()).c_str());
		EXPECT_EQ(RecordedHeader(Record, "User-Agent"), Case.Expected);
		// No body, so no length was added.
		EXPECT_TRUE(Request->GetHeader(u"Content-Length").IsEmpty());
	}
}

TEST_F(HttpAgainstEmulator, BodyAndHeadersReachTheServerAndProgressIsReported)
{
	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/echo"), Completion, u"POST");
	Request->SetContentAsString(u"{\"caf\u00e9\":1}");
	Request->SetHeader(u"Content-Type", u"application/json");
	Request->SetHeader(u"X-Empty", u"");
	int32 ProgressCalls = 0;
	int32 LastReceived = 0;
	Request->OnRequestProgress().BindLambda([&](TStrongPtr<IHttpRequest>, int32, int32 Received) {
		++ProgressCalls;
		LastReceived = Received;
	});
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntilComplete(Completion));
	ASSERT_TRUE(Completion.Response.IsValid());
	EXPECT_EQ(Utf8Of(Request->GetHeader(u"Content-Length")), "11");
	rapidjson::Document Record;
	Record.Parse(Utf8Of(Completion.Response->GetContentAsString()).c_str());
	ASSERT_TRUE(Record.IsObject());
	EXPECT_STREQ(Record["method"].GetString(), "POST");
	ASSERT_TRUE(Record["body"].IsString());
	EXPECT_EQ(std::string(Record["body"].GetString()), "{\"caf\xC3\xA9\":1}");
	EXPECT_EQ(RecordedHeader(Record, "Content-Type"), "application/json");
	EXPECT_EQ(RecordedHeader(Record, "X-Empty"), "");
	EXPECT_GE(ProgressCalls, 1);
	EXPECT_EQ(LastReceived, Completion.Response->GetContent().Num());
}

// The I/O thread reuses the transport of an ended exchange: the next request, a different one,
// sends only what it was given (its own verb, no body, none of the earlier headers).
TEST_F(HttpAgainstEmulator, ExchangesOneAfterAnotherShareNothingButTheConnection)
{
	for (const FString& Url : {HttpUrl("/test/echo"), HttpsUrl("/test/echo")})
	{
		SCOPED_TRACE(Utf8Of(Url));
		FCompletion First;
		TStrongPtr<IHttpRequest> Post = MakeRequest(Url, First, u"POST");
		Post->SetContentAsString(u"first body");
		Post->SetHeader(u"Content-Type", u"application/json");
		Post->SetHeader(u"X-Only-First", u"1");
		ASSERT_TRUE(Post->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(First));
		ASSERT_TRUE(First.bSucceeded);

		FCompletion Second;
		TStrongPtr<IHttpRequest> Get = MakeRequest(Url, Second);
		ASSERT_TRUE(Get->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Second));
		ASSERT_TRUE(Second.Response.IsValid());
		rapidjson::Document Record;
		Record.Parse(Utf8Of(Second.Response->GetContentAsString()).c_str());
		ASSERT_TRUE(Record.IsObject());
		EXPECT_STREQ(Record["method"].GetString(), "GET");
		EXPECT_TRUE(!Record.HasMember("body") || !Record["body"].IsString() || Record["body"].GetStringLength() == 0);
		EXPECT_EQ(RecordedHeader(Record, "X-Only-First"), "<absent>");
		EXPECT_EQ(RecordedHeader(Record, "Content-Type"), "<absent>");
		EXPECT_EQ(RecordedHeader(Record, "Content-Length"), "<absent>");
	}
}

TEST_F(HttpAgainstEmulator, InFlightRequestRefusesNewContentAndASecondStart)
{
	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl("/test/hang"), Completion, u"PUT");
	Request->SetContentAsString(u"first");
	ASSERT_TRUE(Request->ProcessRequest());
	FCapturedLogLines Captured;
	Request->SetContentAsString(u"second, longer");
	Request->SetContent(TArray<uint8>{1, 2, 3});
	EXPECT_EQ(Request->GetContentLength(), 5);
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: FCurlHttpRequest::SetContentAsString() - attempted to set content on a request that is inflight"));
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: FCurlHttpRequest::SetContent() - attempted to set content on a request that is inflight"));

	EXPECT_FALSE(Request->ProcessRequest());
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: ProcessRequest failed. Still processing last request."));
	EXPECT_EQ(Completion.Calls, 1);
	EXPECT_FALSE(Completion.bSucceeded);
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Failed);
	EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);
}

TEST_F(HttpAgainstEmulator, RequestWhoseCallerLetGoStillCompletes)
{
	FCompletion Completion;
	{
		TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/status/200?body=kept"), Completion);
		ASSERT_TRUE(Request->ProcessRequest());
	}
	ASSERT_TRUE(TickUntilComplete(Completion));
	EXPECT_TRUE(Completion.bSucceeded);
	ASSERT_TRUE(Completion.Response.IsValid());
	// The response outlives its request.
	EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), "kept");
	EXPECT_EQ(Utf8Of(Completion.Response->GetURLParameter(u"body")), "kept");
}

TEST_F(HttpAgainstEmulator, ShuttingDownFlushCancelsHungRequestsWithoutRunningTheirHandlers)
{
	ASSERT_TRUE(InitializeConfigCache(u"[SDKConfig]\n[HTTP]\nMaxFlushTimeSeconds=0.5\n"));
	FCompletion First;
	FCompletion Second;
	TStrongPtr<IHttpRequest> A = MakeRequest(HttpUrl("/test/hang"), First);
	TStrongPtr<IHttpRequest> B = MakeRequest(HttpsUrl("/test/hang"), Second);
	ASSERT_TRUE(A->ProcessRequest());
	ASSERT_TRUE(B->ProcessRequest());
	FCoreTicker::GetCoreTicker()->Tick(0.01f);

	FCapturedLogLines Captured;
	const auto Start = std::chrono::steady_clock::now();
	LoadHttpModule()->GetHttpManager()->Flush(true);
	const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
	ShutdownConfigCache();

	EXPECT_GE(Waited, 0.5);
	EXPECT_EQ(First.Calls, 0);
	EXPECT_EQ(Second.Calls, 0);
	EXPECT_EQ(A->GetStatus(), EHttpRequestStatus::Failed);
	EXPECT_EQ(B->GetStatus(), EHttpRequestStatus::Failed);
	EXPECT_EQ(LoadHttpModule()->GetHttpManager()->GetRequestCount(), 0);
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Display: Http module shutting down, but needs to wait on 2 outstanding Http requests:"))
		<< Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Display: \tverb=[GET] url=[" + Utf8Of(HttpUrl("/test/hang")) + "] refs=["))
		<< Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("] status=Processing")) << Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Display: cleaning up 2 outstanding Http requests.")) << Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Display: Canceling remaining HTTP requests after waiting 0.5"))
		<< Captured.Text();
}

TEST_F(HttpAgainstEmulator, FlushWithoutShuttingDownWaitsForRequestsToFinish)
{
	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl("/test/delay/0.2?body=late"), Completion);
	ASSERT_TRUE(Request->ProcessRequest());
	LoadHttpModule()->GetHttpManager()->Flush(false);
	EXPECT_EQ(Completion.Calls, 1);
	EXPECT_TRUE(Completion.bSucceeded);
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Succeeded);
}

TEST_F(HttpAgainstEmulator, StreamedFileBodyReachesTheServerButIsNotReadBack)
{
	char Path[] = "/tmp/qnv-http-body-XXXXXX";
	const int File = mkstemp(Path);
	ASSERT_GE(File, 0);
	const std::string Contents = "streamed body bytes";
	ASSERT_EQ(write(File, Contents.data(), Contents.size()), static_cast<ssize_t>(Contents.size()));
	close(File);

	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/echo"), Completion, u"PUT");
	EXPECT_FALSE(Request->SetContentAsStreamedFile(u"/tmp/qnv-http-no-such-file"));
	EXPECT_EQ(Request->GetContentLength(), 0);
	ASSERT_TRUE(Request->SetContentAsStreamedFile(FStringOf(Path)));
	EXPECT_EQ(Request->GetContentLength(), static_cast<int32>(Contents.size()));
	{
		FCapturedLogLines Captured;
		EXPECT_EQ(Request->GetContent().Num(), 0);
		EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Warning: FCurlHttpRequest::GetContent() called on a request that is set "
												"up for streaming a file. Return value is an empty buffer"));
	}
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntilComplete(Completion));
	unlink(Path);
	ASSERT_TRUE(Completion.Response.IsValid());
	rapidjson::Document Record;
	Record.Parse(Utf8Of(Completion.Response->GetContentAsString()).c_str());
	ASSERT_TRUE(Record.IsObject());
	EXPECT_STREQ(Record["method"].GetString(), "PUT");
	ASSERT_TRUE(Record["body"].IsString());
	EXPECT_EQ(std::string(Record["body"].GetString()), Contents);
}

// A request started again with less content announces the length of what it sends now: "abc",
// then no content at all, sends no "Content-Length: 3" that the server would wait for in vain.
TEST_F(HttpAgainstEmulator, ReusedRequestAnnouncesTheLengthOfItsCurrentBody)
{
	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/echo"), Completion, u"POST");
	Request->SetTimeout(3.0f);
	struct FStep
	{
		const char* Content;
		const char* SentLength;
	};
	for (const FStep& Step : {FStep{"abc", "3"}, FStep{"", "0"}})
	{
		SCOPED_TRACE(Step.Content);
		Completion = FCompletion();
		Request->SetContentAsString(FStringOf(Step.Content));
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		ASSERT_TRUE(Completion.bSucceeded);
		rapidjson::Document Record;
		Record.Parse(Utf8Of(Completion.Response->GetContentAsString()).c_str());
		ASSERT_TRUE(Record.IsObject());
		EXPECT_EQ(RecordedHeader(Record, "Content-Length"), Step.SentLength);
		const std::string Received = Record["body"].IsString() ? Record["body"].GetString() : "";
		EXPECT_EQ(Received, Step.Content);
	}
}

// Cancelling a request that has finished changes nothing: its caller heard of it once.
TEST_F(HttpAgainstEmulator, CancellingAFinishedRequestCompletesNothingAgain)
{
	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/status/200?body=done"), Completion);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntilComplete(Completion));
	Request->CancelRequest();
	FCoreTicker::GetCoreTicker()->Tick(0.01f);
	EXPECT_EQ(Completion.Calls, 1);
	EXPECT_TRUE(Completion.bSucceeded);
	EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Succeeded);
	ASSERT_TRUE(Request->GetResponse().IsValid());
	EXPECT_EQ(Utf8Of(Request->GetResponse()->GetContentAsString()), "done");
}

// The file a streamed body is read from is not inherited by a program the game starts meanwhile.
TEST_F(HttpAgainstEmulator, StreamedBodyFileIsClosedOnExec)
{
	char Path[] = "/tmp/qnv-http-cloexec-XXXXXX";
	const int File = mkstemp(Path);
	ASSERT_GE(File, 0);
	ASSERT_EQ(write(File, "body", 4), 4);
	close(File);

	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl("/test/hang"), Completion, u"PUT");
	ASSERT_TRUE(Request->SetContentAsStreamedFile(FStringOf(Path)));
	ASSERT_TRUE(Request->ProcessRequest());
	int32 Found = 0;
	DIR* Descriptors = opendir("/proc/self/fd");
	ASSERT_NE(Descriptors, nullptr);
	while (const dirent* Entry = readdir(Descriptors))
	{
		char Target[PATH_MAX] = {};
		const std::string Link = std::string("/proc/self/fd/") + Entry->d_name;
		if (readlink(Link.c_str(), Target, sizeof(Target) - 1) > 0 && std::string(Target) == Path)
		{
			++Found;
			EXPECT_NE(fcntl(std::atoi(Entry->d_name), F_GETFD) & FD_CLOEXEC, 0);
		}
	}
	closedir(Descriptors);
	EXPECT_EQ(Found, 1);
	Request->CancelRequest();
	unlink(Path);
}

// The application's HttpRequestIo mask reaches the I/O thread as the thread starts.
TEST_F(HttpAgainstEmulator, IoThreadRunsOnTheApplicationsCores)
{
	cpu_set_t Allowed;
	CPU_ZERO(&Allowed);
	ASSERT_EQ(sched_getaffinity(0, sizeof(Allowed), &Allowed), 0);
	if (CPU_COUNT(&Allowed) < 2)
	{
		GTEST_SKIP() << "one core only: every mask gives the same set";
	}
	int32 LastAllowed = -1;
	for (int32 Core = 0; Core < CPU_SETSIZE; ++Core)
	{
		LastAllowed = CPU_ISSET(Core, &Allowed) ? Core : LastAllowed;
	}
	// Bit n names core n: the last of the process's cores, never among the default mask's low bits
	// alone.
	ASSERT_LT(LastAllowed, 64);
	const uint64 Mask = uint64(1) << LastAllowed;
	SetHttpIoThreadAffinity(Mask);
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
	LoadHttpModule()->SetCaCertificateFile(FStringOf(State.CaCertificatePath));
	FCompletion Completion;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/status/200"), Completion);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntilComplete(Completion));
	SetHttpIoThreadAffinity(0);

	int32 IoThreads = 0;
	DIR* Tasks = opendir("/proc/self/task");
	ASSERT_NE(Tasks, nullptr);
	while (const dirent* Entry = readdir(Tasks))
	{
		std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
		std::string Name;
		if (!std::getline(Comm, Name) || Name != "HttpIoThread")
		{
			continue;
		}
		++IoThreads;
		cpu_set_t Cores;
		CPU_ZERO(&Cores);
		ASSERT_EQ(sched_getaffinity(std::atoi(Entry->d_name), sizeof(Cores), &Cores), 0);
		EXPECT_EQ(CPU_COUNT(&Cores), 1);
		EXPECT_TRUE(CPU_ISSET(LastAllowed, &Cores));
	}
	closedir(Tasks);
	EXPECT_EQ(IoThreads, 1);
}

// With nothing in flight the I/O thread sleeps until a request comes: over 2 s it wakes no more
// than once (it used to look every second), and a request queued then is still taken at once (its
// wake-up is the only way out of a sleep without a time-out: one missed would leave the request
// waiting past the completion's guard).
TEST_F(HttpAgainstEmulator, AnIdleIoThreadSleepsUntilARequestWakesIt)
{
	FCompletion First;
	TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl("/test/status/200"), First);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntilComplete(First));
	const pid_t IoThread = IoThreadId();
	ASSERT_NE(IoThread, 0);
	// Its short looks at the queue after the last exchange pass within microseconds; then it sleeps.
	FThreadSleeps Before = ReadThreadSleeps(IoThread);
	for (int32 Look = 0; Look < 1000 && !Before.bAsleep; ++Look)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		Before = ReadThreadSleeps(IoThread);
	}
	ASSERT_TRUE(Before.bAsleep);
	ASSERT_GE(Before.Voluntary, 0);

	std::this_thread::sleep_for(std::chrono::seconds(2));
	const FThreadSleeps Idle = ReadThreadSleeps(IoThread);
	EXPECT_LE(Idle.Voluntary - Before.Voluntary, 1);

	FCompletion Second;
	Request = MakeRequest(HttpUrl("/test/status/200"), Second);
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntilComplete(Second));
	EXPECT_TRUE(Second.bSucceeded);
	// Having carried it, the thread sleeps again; the completion can reach this thread before the
	// I/O thread has gone back to its sleep, so that is waited for, as above.
	FThreadSleeps After = ReadThreadSleeps(IoThread);
	for (int32 Look = 0; Look < 1000 && !(After.bAsleep && After.Voluntary > Idle.Voluntary); ++Look)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		After = ReadThreadSleeps(IoThread);
	}
	EXPECT_GT(After.Voluntary, Idle.Voluntary);
}
