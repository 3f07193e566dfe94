// Requests per second through the library's HTTP requests (made by the HTTP module, carried on its
// I/O thread, completed by the HTTP manager's tick) against raw libcurl multi handles doing the same
// GETs in the same run, with 1 and 64 requests in flight. Both talk plain HTTP/1.1 with kept-alive
// connections to a small server inside this program on 127.0.0.1 (one epoll thread answering every
// request with a fixed 2-byte body), so the server is not what is measured. The ratio shows what
// the request objects, the hand-over between threads and the tick polling cost on top of libcurl.
// The program ends with ratio rows: the requests per second of the HTTP module and of the whole
// stack over raw libcurl's, per count in flight, from the same run (the median when repetitions
// are asked for).
#include "BenchRatioReporter.h"
#include "FakePlatformComponents.h"
#include "HAL/QNVAllocator.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Misc/CoreTicker.h"
#include "Misc/ConfigCache.h"
#include "SdkLifecycle.h"
#include "String/CharConversion.h"
#include "TestBackendTask.h"
#include "TestPlatformOptions.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Installed before main, as the library's initialisation would: without it every allocation goes
// through the start-up heap's bookkeeping, which no game's process ever runs on.
const bool GInstalled = FQNVAllocator::Install(nullptr, nullptr, nullptr);

// Answers every request (a GET without a body) on every connection with the same small response;
// made with bHold, it answers none (the requests stay in flight until their connections close).
class FLocalHttpServer
{
public:
	explicit FLocalHttpServer(bool bInHold = false)
		: bHold(bInHold)
	{
		std::signal(SIGPIPE, SIG_IGN);
		Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		const int One = 1;
		setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Length = sizeof(Address);
		if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Listener, 1024) != 0 ||
			getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		{
			return;
		}
		Port = ntohs(Address.sin_port);
		Poller = epoll_create1(0);
		Wakeup = eventfd(0, EFD_NONBLOCK);
		Watch(Listener);
		Watch(Wakeup);
		Thread = std::thread([this] { Serve(); });
	}

	~FLocalHttpServer()
	{
		bStop.store(true);
		const uint64_t One = 1;
		if (write(Wakeup, &One, sizeof(One)) < 0)
		{
			// The thread also ends at its next wait.
		}
		if (Thread.joinable())
		{
			Thread.join();
		}
		for (const auto& [Socket, Buffer] : Pending)
		{
			close(Socket);
		}
		close(Listener);
		close(Poller);
		close(Wakeup);
	}

	int GetPort() const { return Port; }

private:
	void Watch(int Socket)
	{
		epoll_event Event{};
		Event.events = EPOLLIN;
		Event.data.fd = Socket;
		epoll_ctl(Poller, EPOLL_CTL_ADD, Socket, &Event);
	}

	void Serve()
	{
		static constexpr char Reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
		epoll_event Events[128];
		char Buffer[16384];
		while (!bStop.load())
		{
			const int Ready = epoll_wait(Poller, Events, 128, 1000);
			for (int Index = 0; Index < Ready; ++Index)
			{
				const int Socket = Events[Index].data.fd;
				if (Socket == Wakeup)
				{
					continue;
				}
				if (Socket == Listener)
				{
					int Accepted;
					while ((Accepted = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
					{
						const int One = 1;
						setsockopt(Accepted, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
						Pending[Accepted];
						Watch(Accepted);
					}
					continue;
				}
				const ssize_t Read = read(Socket, Buffer, sizeof(Buffer));
				if (Read <= 0)
				{
					epoll_ctl(Poller, EPOLL_CTL_DEL, Socket, nullptr);
					close(Socket);
					Pending.erase(Socket);
					continue;
				}
				std::string& Text = Pending[Socket];
				Text.append(Buffer, static_cast<size_t>(Read));
				size_t End;
				std::string Replies;
				while ((End = Text.find("\r\n\r\n")) != std::string::npos)
				{
					Text.erase(0, End + 4);
					Replies.append(Reply, sizeof(Reply) - 1);
				}
				if (!bHold && !Replies.empty() && write(Socket, Replies.data(), Replies.size()) < 0)
				{
					// The client went away; the next read closes the socket.
				}
			}
		}
	}

	int Listener = -1;
	int Poller = -1;
	int Wakeup = -1;
	int Port = 0;
	const bool bHold;
	std::atomic<bool> bStop{false};
	std::map<int, std::string> Pending;
	std::thread Thread;
};

FLocalHttpServer& Server()
{
	static FLocalHttpServer Instance;
	return Instance;
}

// A server that takes every request and answers none (the requests stay in flight until they are
// cancelled or their connections close).
FLocalHttpServer& HoldServer()
{
	static FLocalHttpServer Instance(/*bInHold=*/true);
	return Instance;
}

std::string LocalUrl()
{
	return "http://127.0.0.1:" + std::to_string(Server().GetPort()) + "/bench";
}

// A URL as the HTTP module's requests take it.
FString RequestUrlOf(const std::string& Url)
{
	const FUtf8ToWide WideUrl(Url.c_str());
	return FString(WideUrl.Get(), WideUrl.Length());
}

FString LocalRequestUrl()
{
	return RequestUrlOf(LocalUrl());
}

// The processor time the HTTP module's I/O thread ("HttpIoThread") has used so far, in seconds, from
// the kernel's scheduler record of that thread; 0 while there is no such thread.
double IoThreadCpuSeconds()
{
	// The thread is looked up afresh each time: the module may have started a new one.
	DIR* Tasks = opendir("/proc/self/task");
	if (Tasks == nullptr)
	{
		return 0.0;
	}
	double Seconds = 0.0;
	while (const dirent* Entry = readdir(Tasks))
	{
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		const std::string Base = std::string("/proc/self/task/") + Entry->d_name;
		char Name[32] = {};
		std::FILE* Comm = std::fopen((Base + "/comm").c_str(), "r");
		if (Comm == nullptr)
		{
			continue;
		}
		const bool bNamed = std::fgets(Name, sizeof(Name), Comm) != nullptr && std::strncmp(Name, "HttpIoThread", 12) == 0;
		std::fclose(Comm);
		if (!bNamed)
		{
			continue;
		}
		std::FILE* Stat = std::fopen((Base + "/schedstat").c_str(), "r");
		unsigned long long Nanoseconds = 0;
		if (Stat != nullptr && std::fscanf(Stat, "%llu", &Nanoseconds) == 1)
		{
			Seconds = static_cast<double>(Nanoseconds) * 1e-9;
		}
		if (Stat != nullptr)
		{
			std::fclose(Stat);
		}
		break;
	}
	closedir(Tasks);
	return Seconds;
}

// A platform of fakes whose service "TestService" is served on 127.0.0.1 at Port, with the
// configuration it needs: loaded here when none is, and dropped again at the end.
class FBenchPlatform
{
public:
	explicit FBenchPlatform(int Port)
	{
		const std::string Ini = "[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n[TestService]\nBaseUrl=\"http://127.0.0.1:"
			+ std::to_string(Port) + "\"\n";
		const FUtf8ToWide WideIni(Ini.c_str());
		bOwnConfig = !GConfig && InitializeConfigCache(FString(WideIni.Get(), WideIni.Length()));
		const QNV_Platform_Options Options = ValidPlatformOptions();
		Platform = Zelk::Farlink::CreatePlatform(Options, FString(u"Bench"), FString(u"1.0"), 0,
			std::make_unique<PlatformFakes::FFakeComponentFactory>());
	}
	~FBenchPlatform()
	{
		Release();
		if (bOwnConfig)
		{
			ShutdownConfigCache();
		}
	}
	FBenchPlatform(const FBenchPlatform&) = delete;
	FBenchPlatform& operator=(const FBenchPlatform&) = delete;

	// Releases the platform (the configuration stays until the end).
	void Release()
	{
		if (Platform)
		{
			Zelk::Farlink::ReleasePlatform(Platform);
		}
	}

	TStrongPtr<Zelk::Farlink::FZelkGamesPlatform> Platform;

private:
	bool bOwnConfig = false;
};

// Each iteration starts InFlight requests through the HTTP module and ticks the core ticker until
// all have completed.
void BM_Requests_HttpModule(benchmark::State& State)
{
	const int32 InFlight = static_cast<int32>(State.range(0));
	const FString RequestUrl = LocalRequestUrl();
	FHttpModule& Module = *LoadHttpModule();
	FCoreTicker& Ticker = *FCoreTicker::GetCoreTicker();
	int32 Failures = 0;
	int64_t Ticks = 0;
	const double IoCpuBefore = IoThreadCpuSeconds();
	for (auto _ : State)
	{
		int32 Completed = 0;
		for (int32 Index = 0; Index < InFlight; ++Index)
		{
			TStrongPtr<IHttpRequest> Request = Module.CreateRequest();
			Request->SetURL(RequestUrl);
			Request->OnProcessRequestComplete().BindLambda(
				[&Completed, &Failures](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
					++Completed;
					Failures += (bOk && Response->GetContent().Num() == 2) ? 0 : 1;
				});
			Request->ProcessRequest();
		}
		while (Completed < InFlight)
		{
			Ticker.Tick(0.0f);
			++Ticks;
			std::this_thread::yield();
		}
	}
	if (Failures != 0)
	{
		State.SkipWithError("a request failed");
	}
	State.SetItemsProcessed(State.iterations() * InFlight);
	State.counters["TicksPerIteration"] = static_cast<double>(Ticks) / static_cast<double>(std::max<int64_t>(1, State.iterations()));
	// What the I/O thread's processor time per request is, beside the rate (includes the first
	// request's thread start when this run started the thread).
	State.counters["IoCpuUsPerRequest"] =
		(IoThreadCpuSeconds() - IoCpuBefore) * 1e6 / static_cast<double>(std::max<int64_t>(1, State.iterations() * InFlight));
}
BENCHMARK(BM_Requests_HttpModule)->Arg(1)->Arg(64)->UseRealTime();

// Starts one request to Url through the HTTP module; bDone goes true when it completes.
TStrongPtr<IHttpRequest> StartOneRequest(const FString& Url, bool& bDone)
{
	TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
	Request->SetURL(Url);
	Request->OnProcessRequestComplete().BindLambda(
		[&bDone](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool) { bDone = true; });
	Request->ProcessRequest();
	return Request;
}

void TickUntilDone(const bool& bDone)
{
	FCoreTicker& Ticker = *FCoreTicker::GetCoreTicker();
	while (!bDone)
	{
		Ticker.Tick(0.0f);
		std::this_thread::yield();
	}
}

// The I/O thread's processor time over the next Seconds, in seconds, after 10 ms for its short
// looks at its queue or sockets to pass (what follows is the quiet state alone).
double IoThreadCpuSecondsOver(double Seconds)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	const double Before = IoThreadCpuSeconds();
	std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
	return IoThreadCpuSeconds() - Before;
}

// What the HTTP module's I/O thread costs while no request is in flight: one request, 10 ms for the
// thread's short wait for a next request to pass, then IdleSeconds without any, reported as the
// thread's processor time per idle second (the counter; the goal is none beyond its once-a-second
// look). The time per iteration is not a figure.
void BM_HttpIoThread_Idle(benchmark::State& State)
{
	constexpr double IdleSeconds = 0.5;
	const FString RequestUrl = LocalRequestUrl();
	double IdleCpuSeconds = 0.0;
	for (auto _ : State)
	{
		bool bDone = false;
		const TStrongPtr<IHttpRequest> Request = StartOneRequest(RequestUrl, bDone);
		TickUntilDone(bDone);
		IdleCpuSeconds += IoThreadCpuSecondsOver(IdleSeconds);
	}
	State.counters["IoCpuUsPerIdleSecond"] = IdleCpuSeconds * 1e6 / (IdleSeconds * static_cast<double>(State.iterations()));
}
BENCHMARK(BM_HttpIoThread_Idle)->Iterations(2)->UseRealTime();

// What the HTTP module's I/O thread costs while a request waits for an answer that does not come (a
// far or hung server): one request to a server that never answers, 10 ms for the thread's first
// looks at its socket to pass, then WaitSeconds of waiting, reported as the thread's processor time
// per waiting second (the counter; a short look at the sockets is kept for servers that answer
// within it, so this stays near the idle figure). The time per iteration is not a figure.
void BM_HttpIoThread_Waiting(benchmark::State& State)
{
	constexpr double WaitSeconds = 0.5;
	const FString RequestUrl = RequestUrlOf("http://127.0.0.1:" + std::to_string(HoldServer().GetPort()) + "/hold");
	double WaitCpuSeconds = 0.0;
	for (auto _ : State)
	{
		bool bDone = false;
		const TStrongPtr<IHttpRequest> Request = StartOneRequest(RequestUrl, bDone);
		WaitCpuSeconds += IoThreadCpuSecondsOver(WaitSeconds);
		Request->CancelRequest();
		TickUntilDone(bDone);
	}
	State.counters["IoCpuUsPerWaitingSecond"] = WaitCpuSeconds * 1e6 / (WaitSeconds * static_cast<double>(State.iterations()));
}
BENCHMARK(BM_HttpIoThread_Waiting)->Iterations(2)->UseRealTime();

// The whole stack of a backend request: a task queued with the platform's task manager behind a
// logged-in account, its request made by the platform (a retrying request on the retry manager over
// the HTTP module's request), the default headers, the I/O thread, completion through the retry
// manager's update and the task's callback on a later tick. One account per request in flight, so
// that every tick may start all of them. The correlation ids are the library's own, installed as
// the library's initialisation installs them.
void BM_Requests_WholeStack(benchmark::State& State)
{
	const int32 InFlight = static_cast<int32>(State.range(0));
	benchmark::DoNotOptimize(GInstalled);
	FBenchPlatform Bench(Server().GetPort());
	const TStrongPtr<Zelk::Farlink::FZelkGamesPlatform>& Platform = Bench.Platform;
	if (!Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	FHttpManager* const Manager = LoadHttpModule()->GetHttpManager();
	Manager->SetCorrelationIdGenerator(TCallable<FString()>(&Zelk::Farlink::GenerateCorrelationId));
	auto* Auth = PlatformFakes::ComponentAs<PlatformFakes::FFakeAuthClient>(Platform->GetAuth());
	// The analytics fake keeps every event it records; an analytics component hands its events on
	// and lets them go, so each iteration lets go of the last one's (their freeing is timed).
	auto* Analytics = PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(Platform->GetAnalytics());
	Zelk::Farlink::FTaskManager& Tasks = *Platform->GetTaskManagerIfAny();
	std::vector<QNV_ZelkAccountId> Accounts;
	for (int32 Index = 1; Index <= InFlight; ++Index)
	{
		Accounts.push_back(reinterpret_cast<QNV_ZelkAccountId>(static_cast<uintptr_t>(Index) * 16));
		Auth->SetAccount(Accounts.back(), 1);
	}
	const FString Route(u"/bench");
	int32 Failures = 0;
	int64_t Ticks = 0;
	const double IoCpuBefore = IoThreadCpuSeconds();
	for (auto _ : State)
	{
		int32 Completed = 0;
		if (Analytics)
		{
			Analytics->Events.clear();
		}
		for (QNV_ZelkAccountId Account : Accounts)
		{
			Tasks.AddUserAuthTask(Account, MakeBackendTask<PlatformFakes::FTestBackendTask>(Platform->AsShared(), Route,
				PlatformFakes::FTestBackendTask::FCompletion([&Completed, &Failures](QNV_EResult Result, int32) {
					++Completed;
					Failures += Result == QNV_Success ? 0 : 1;
				})));
		}
		while (Completed < InFlight)
		{
			Platform->Tick();
			++Ticks;
			std::this_thread::yield();
		}
	}
	// The I/O thread's share beside the ticking thread's (the CPU column), as in the module's row.
	const double IoCpuSeconds = IoThreadCpuSeconds() - IoCpuBefore;
	Bench.Release();
	Manager->SetCorrelationIdGenerator(TCallable<FString()>());
	if (Failures != 0)
	{
		State.SkipWithError("a request failed");
	}
	State.SetItemsProcessed(State.iterations() * InFlight);
	// How many ticks an iteration's requests take from queueing to the last callback, beside the
	// rate: the loop ticks as fast as it can, so the count shows what one tick costs.
	State.counters["TicksPerIteration"] = static_cast<double>(Ticks) / static_cast<double>(std::max<int64_t>(1, State.iterations()));
	State.counters["IoCpuUsPerRequest"] =
		IoCpuSeconds * 1e6 / static_cast<double>(std::max<int64_t>(1, State.iterations() * InFlight));
}
BENCHMARK(BM_Requests_WholeStack)->Arg(1)->Arg(64)->UseRealTime();

// What one tick of the whole stack costs the ticking thread while InFlight backend requests wait for
// their answers and nothing else happens (the tick the loops above repeat between completions): the
// tasks, requests and retry entries are walked, nothing is ready. The requests go to a second
// server that never answers; they are cancelled after the run. Against an idle tick of the same
// platform with nothing in flight (a ratio row).
void BM_Tick_WholeStackWaiting(benchmark::State& State)
{
	const int32 InFlight = static_cast<int32>(State.range(0));
	FBenchPlatform Bench(HoldServer().GetPort());
	const TStrongPtr<Zelk::Farlink::FZelkGamesPlatform>& Platform = Bench.Platform;
	if (!Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	auto* Auth = PlatformFakes::ComponentAs<PlatformFakes::FFakeAuthClient>(Platform->GetAuth());
	Zelk::Farlink::FTaskManager& Tasks = *Platform->GetTaskManagerIfAny();
	FHttpManager* const Manager = LoadHttpModule()->GetHttpManager();
	int32 Completed = 0;
	for (int32 Index = 1; Index <= InFlight; ++Index)
	{
		const QNV_ZelkAccountId Account = reinterpret_cast<QNV_ZelkAccountId>(static_cast<uintptr_t>(Index) * 16);
		Auth->SetAccount(Account, 1);
		Tasks.AddUserAuthTask(Account, MakeBackendTask<PlatformFakes::FTestBackendTask>(Platform->AsShared(), FString(u"/hold"),
			PlatformFakes::FTestBackendTask::FCompletion([&Completed](QNV_EResult, int32) { ++Completed; })));
	}
	// Every request started and handed over before the timing starts.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (Manager->GetRequestCount() < InFlight && std::chrono::steady_clock::now() < Deadline)
	{
		Platform->Tick();
	}
	if (Manager->GetRequestCount() < InFlight)
	{
		State.SkipWithError("the requests did not start");
	}
	for (auto _ : State)
	{
		Platform->Tick();
	}
	if (Completed != 0)
	{
		State.SkipWithError("a held request completed");
	}
	Tasks.CancelAllTasks();
	while (Completed < InFlight && std::chrono::steady_clock::now() < Deadline + std::chrono::seconds(5))
	{
		Platform->Tick();
	}
}
BENCHMARK(BM_Tick_WholeStackWaiting)->Arg(0)->Arg(64);

size_t DiscardBody(char* /*Data*/, size_t Size, size_t Count, void* UserData)
{
	*static_cast<size_t*>(UserData) += Size * Count;
	return Size * Count;
}

// The anchor: the same GETs on one raw libcurl multi handle, InFlight easy handles re-added after
// each completes, driven by the calling thread.
void BM_Requests_RawCurlMulti(benchmark::State& State)
{
	const int32 InFlight = static_cast<int32>(State.range(0));
	const std::string Url = LocalUrl();
	curl_global_init(CURL_GLOBAL_DEFAULT);
	CURLM* Multi = curl_multi_init();
	std::vector<CURL*> Handles(static_cast<size_t>(InFlight));
	std::vector<size_t> Received(static_cast<size_t>(InFlight));
	for (int32 Index = 0; Index < InFlight; ++Index)
	{
		CURL* Easy = curl_easy_init();
		curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
		curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
		curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Received[static_cast<size_t>(Index)]);
		Handles[static_cast<size_t>(Index)] = Easy;
	}
	int32 Failures = 0;
	for (auto _ : State)
	{
		for (CURL* Easy : Handles)
		{
			curl_multi_add_handle(Multi, Easy);
		}
		int32 Completed = 0;
		while (Completed < InFlight)
		{
			int Running = 0;
			curl_multi_perform(Multi, &Running);
			int Left = 0;
			while (CURLMsg* Message = curl_multi_info_read(Multi, &Left))
			{
				if (Message->msg == CURLMSG_DONE)
				{
					Failures += Message->data.result == CURLE_OK ? 0 : 1;
					curl_multi_remove_handle(Multi, Message->easy_handle);
					++Completed;
				}
			}
			if (Completed < InFlight)
			{
				curl_multi_poll(Multi, nullptr, 0, 100, nullptr);
			}
		}
	}
	for (CURL* Easy : Handles)
	{
		curl_easy_cleanup(Easy);
	}
	curl_multi_cleanup(Multi);
	curl_global_cleanup();
	if (Failures != 0)
	{
		State.SkipWithError("a request failed");
	}
	State.SetItemsProcessed(State.iterations() * InFlight);
}
BENCHMARK(BM_Requests_RawCurlMulti)->Arg(1)->Arg(64)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	// Each subject's requests per second over the anchor's at the same count in flight: the same
	// requests per iteration, so the anchor's time over the subject's.
	std::vector<FBenchRatioPair> Pairs;
	for (const char* InFlight : {"1", "64"})
	{
		for (const char* Subject : {"BM_Requests_HttpModule", "BM_Requests_WholeStack"})
		{
			Pairs.push_back({std::string(Subject) + "/" + InFlight, std::string("BM_Requests_RawCurlMulti/") + InFlight});
		}
	}
	// A tick with 64 requests waiting against one with none (the idle tick's time over it).
	Pairs.push_back({"BM_Tick_WholeStackWaiting/64", "BM_Tick_WholeStackWaiting/0"});
	return RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
}
