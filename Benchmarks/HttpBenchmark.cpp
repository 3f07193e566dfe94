// Requests per second through the library's HTTP requests (made by the HTTP module, carried on its
// I/O thread, completed by the HTTP manager's tick) against raw libcurl multi handles doing the same
// GETs in the same run, with 1 and 64 requests in flight. Both talk plain HTTP/1.1 with kept-alive
// connections to a small server inside this program on 127.0.0.1 (one epoll thread answering every
// request with a fixed 2-byte body), so the server is not what is measured. The ratio shows what
// the request objects, the hand-over between threads and the tick polling cost on top of libcurl.
// The program ends with ratio rows: the requests per second of the HTTP module and of the whole
// stack over raw libcurl's, per count in flight, from the same run (the median when repetitions
// are asked for).
//
// The block rows count the heap blocks of one backend request through the whole stack (an ID-token
// query's token grant, its answer read into its model) against the same request sent with libcurl
// alone, and the same over HTTPS for a game's stats query through the C interface (QNV_Initialize,
// QNV_Platform_Create, QNV_Stats_QueryStats, QNV_Platform_Tick) against libcurl alone replaying its
// GET, each pair ending with its ratio; they run in a process of their own, started with
// QNV_HTTP_BENCH_BLOCKS=1 (see CountsBlocks):
//   QNV_HTTP_BENCH_BLOCKS=1 HttpBenchmark --benchmark_filter=Blocks --benchmark_repetitions=3
// The counting itself is HttpBenchBlockCount.cpp, the in-process server HttpBenchServer.h.
#include "BenchRatioReporter.h"
#include "FakePlatformComponents.h"
#include "HAL/QNVAllocator.h"
#include "HttpBenchBlockCount.h"
#include "HttpBenchServer.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "IdTokenTasks.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CoreTicker.h"
#include "Misc/ConfigCache.h"
#include "Platform/ZelkGamesPlatform.h"
#include "SdkLifecycle.h"
#include "String/CharConversion.h"
#include "TestBackendTask.h"
#include "TestPlatformOptions.h"
#include "qnv_account_ids.h"
#include "qnv_init.h"
#include "qnv_platform.h"
#include "qnv_stats.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
namespace
{
// Set for a run of the block rows: a game's heap (the application's functions) counts every block
// the library makes, where the library's own path over the C library serves small blocks from
// pages of its own, which the rate rows run on as a game without memory functions does. The two
// cannot share a process, so the block rows run only in a process started with this variable.
bool CountsBlocks()
{
	static const bool bCounts = std::getenv("QNV_HTTP_BENCH_BLOCKS") != nullptr;
	return bCounts;
}

// The logged-in local account of the block rows, as a text and as the library's text.
constexpr const char* LocalAccountText = "0123456789abcdef0123456789abcdef";
constexpr const char16_t* LocalAccountText16 = u"0123456789abcdef0123456789abcdef";

// Installed before main, as the library's initialisation would: without it every allocation goes
// through the start-up heap's bookkeeping, which no game's process ever runs on.
const bool GInstalled = CountsBlocks() ? FQNVAllocator::Install(&BlockCount::CountingAllocate, &BlockCount::CountingReallocate,
																			&BlockCount::CountingRelease)
									   : FQNVAllocator::Install(nullptr, nullptr, nullptr);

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

// A platform of fakes whose services "TestService" and OAuth are served on 127.0.0.1 at Port, with the
// configuration it needs: loaded here when none is, and dropped again at the end. The analytics
// upload address is set as a game's is, so that the library's analytics component, where a row
// builds it, records what a game's records.
class FBenchPlatform
{
public:
	explicit FBenchPlatform(int Port, std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>())
	{
		const std::string Ini = "[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n[TestService]\nBaseUrl=\"http://127.0.0.1:"
			+ std::to_string(Port) + "\"\n[AccountsZelkId]\nBaseUrl=\"http://127.0.0.1:" + std::to_string(Port)
			+ "\"\n[SDKAnalytics]\nBaseUrl=\"http://127.0.0.1:" + std::to_string(Port) + "\"\n";
		const FUtf8ToWide WideIni(Ini.c_str());
		bOwnConfig = !GConfig && InitializeConfigCache(FString(WideIni.Get(), WideIni.Length()));
		const QNV_Platform_Options Options = ValidPlatformOptions();
		Platform = Zelk::Farlink::CreatePlatform(Options, FString(u"Bench"), FString(u"1.0"), 0,
			std::make_unique<PlatformFakes::FFakeComponentFactory>(std::move(Settings)));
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
// thread's processor time per idle second (the counter; the goal is none: it sleeps until a request
// comes). The time per iteration is not a figure.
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

// The answer of the ID-token query (the "jwt-bearer" token grant) as the backend sends it: its four
// header fields and a body of the grant's fields with an ID token of a usual length.
std::string GrantReply()
{
	const std::string IdToken = "eyJhbGciOiJSUzI1NiIsImtpZCI6ImsxIiwidHlwIjoiSldUIn0." + std::string(430, 'e') + "." + std::string(342, 's');
	const std::string Body = "{\"access_token\":\"at-5f0c3b2a9d8e4f1a8b7c6d5e4f3a2b1c\",\"token_type\":\"bearer\",\"expires_in\":7200,"
							 "\"expires_at\":\"2026-12-15T12:00:00.000Z\",\"scope\":\"openid\",\"account_id\":\"" + std::string(LocalAccountText) +
		"\",\"client_id\":\"xyza7891TydzdNolyGQJYa9b6n6rLMJl\",\"application_id\":\"fghi4567FNFBKFz3E4TROb0bmPS8h1GW\",\"id_token\":\"" +
		IdToken + "\"}";
	return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(Body.size()) +
		"\r\nDate: Tue, 15 Dec 2026 10:00:00 GMT\r\nServer: Python/3.11 aiohttp/3.8.4\r\n\r\n" + Body;
}

FLocalHttpServer& GrantServer()
{
	static FLocalHttpServer Instance(/*bInHold=*/false, GrantReply());
	return Instance;
}

// Requests after the warm-up in each block row (the connection, the handle pools and every cache
// filled by then) and before it.
constexpr int64_t CountedRequests = 200;
constexpr int32 WarmUpRequests = 20;

// Lets the I/O thread's work after a completion (the handle given back) land in the count it
// belongs to: the completion is published before that work is done.
void LetIoThreadSettle()
{
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Sends RunOne's request through the warm-up, then once per iteration with the blocks counted, the
// last iteration's call sites written under SiteName. Settle runs before the count starts and again
// before it ends, so that work a completion leaves behind is counted where it belongs.
template <typename FRunOne, typename FSettle>
void CountBlocksPerRequest(benchmark::State& State, const char* SiteName, FRunOne&& RunOne, FSettle&& Settle)
{
	using namespace BlockCount;
	for (int32 Index = 0; Index < WarmUpRequests; ++Index)
	{
		RunOne();
	}
	Settle();
	Reset();
	GCounting.store(true);
	int64_t Done = 0;
	for (auto _ : State)
	{
		if (++Done == State.max_iterations)
		{
			StartSiteTrace();
		}
		RunOne();
	}
	Settle();
	WriteSiteTrace(SiteName);
	GCounting.store(false);
}

void ReportBlocks(benchmark::State& State)
{
	using namespace BlockCount;
	const double Requests = static_cast<double>(std::max<int64_t>(1, State.iterations()));
	State.counters["BlocksPerRequest"] = static_cast<double>(Blocks(Queue) + Blocks(StartAndSend) + Blocks(Answer) + Blocks(OtherThreads)) / Requests;
	State.counters["ReallocsPerRequest"] = static_cast<double>(TotalOf(GReallocations)) / Requests;
	State.counters["Queue"] = static_cast<double>(Blocks(Queue)) / Requests;
	State.counters["StartAndSend"] = static_cast<double>(Blocks(StartAndSend)) / Requests;
	State.counters["Answer"] = static_cast<double>(Blocks(Answer)) / Requests;
	State.counters["IoThread"] = static_cast<double>(Blocks(OtherThreads)) / Requests;
	uint64_t FromCLibrary = 0;
	for (int Phase = 0; Phase < PhaseCount; ++Phase)
	{
		FromCLibrary += GBlocks[Phase][CLibrary].load();
	}
	State.counters["CLibraryDirect"] = static_cast<double>(FromCLibrary) / Requests;
}

// The heap blocks of one backend request through the whole stack, per request: the ID-token query's
// task (a "jwt-bearer" token grant for a target account under a logged-in account's Bearer) queued
// with the platform's task manager, its form body, its request through the retrying request and
// the HTTP module with the default headers, the I/O thread, the answer read into its model and the
// task's completion on a later tick; one request at a time over a kept connection. Counters: blocks
// per request in all and by phase (see BlockCount), reallocations, and the blocks asked of the C
// library directly. Runs only with QNV_HTTP_BENCH_BLOCKS set (see CountsBlocks). The time is not a
// figure (the I/O thread's settling is in it).
void BM_Blocks_WholeStack(benchmark::State& State)
{
	using namespace BlockCount;
	if (!CountsBlocks() || !QNV_BENCH_COUNTS_C_LIBRARY)
	{
		State.SkipWithError("the block rows count in a Release build run with QNV_HTTP_BENCH_BLOCKS=1");
		return;
	}
	GIsTickingThread = true;
	// The library's own analytics component instead of the fake (which would copy every event):
	// its upload route is configured, so each request's completion event is recorded as in a game.
	const auto Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
	Settings->bRecordAnalytics = false;
	FBenchPlatform Bench(GrantServer().GetPort(), Settings);
	const TStrongPtr<Zelk::Farlink::FZelkGamesPlatform>& Platform = Bench.Platform;
	if (!Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	FHttpManager* const Manager = LoadHttpModule()->GetHttpManager();
	Manager->SetCorrelationIdGenerator(TCallable<FString()>(&Zelk::Farlink::GenerateCorrelationId));
	auto* Auth = PlatformFakes::ComponentAs<PlatformFakes::FFakeAuthClient>(Platform->GetAuth());
	Zelk::Farlink::FTaskManager& Tasks = *Platform->GetTaskManagerIfAny();
	const QNV_ZelkAccountId Local = ZelkAccountIdFromString(FString(LocalAccountText16));
	const QNV_ZelkAccountId Target = ZelkAccountIdFromString(FString(u"fedcba9876543210fedcba9876543210"));
	Auth->SetAccount(Local, 1, u"at-1e2d3c4b5a6978870f1e2d3c4b5a6978");
	const FString DeploymentId = Platform->GetDeploymentId();
	int32 Completed = 0;
	int32 Failures = 0;
	const auto RunOne = [&] {
		GTickingPhase.store(Queue);
		const int32 Before = Completed;
		Tasks.AddUserAuthTask(Local, MakeBackendTask<Zelk::Farlink::QueryIdTokenTask>(Platform->AsShared(), Local, Target, DeploymentId,
			Zelk::Farlink::QueryIdTokenTask::FCompletion([&Completed, &Failures](const Zelk::Farlink::QueryIdTokenTask::FResult& Result) {
				++Completed;
				Failures += Result.GetIf<1>() != nullptr ? 1 : 0;
			})));
		GTickingPhase.store(StartAndSend);
		while (Completed == Before)
		{
			Platform->Tick();
			if (GTickingPhase.load() == StartAndSend && (Manager->GetRequestCount() > 0 || Completed != Before))
			{
				GTickingPhase.store(Answer);
			}
			std::this_thread::yield();
		}
	};
	CountBlocksPerRequest(State, "whole-stack", RunOne, LetIoThreadSettle);
	GIsTickingThread = false;
	Bench.Release();
	Manager->SetCorrelationIdGenerator(TCallable<FString()>());
	if (Failures != 0)
	{
		State.SkipWithError("a query failed");
		return;
	}
	ReportBlocks(State);
}
BENCHMARK(BM_Blocks_WholeStack)->Iterations(CountedRequests)->UseRealTime();

size_t AppendBody(char* Data, size_t Size, size_t Count, void* UserData)
{
	static_cast<std::string*>(UserData)->append(Data, Size * Count);
	return Size * Count;
}

// Sends one request as a program would with libcurl alone, once per iteration on one reused easy
// handle over a kept connection: to Url, with Form as its POST body (a GET without one), the header
// fields (a header list made for each request) and CaFile trusted when given; the answer's body
// kept in a string, its status read. The anchor of the block rows.
void CountRawCurlBlocks(benchmark::State& State, const char* SiteName, const std::string& Url, const std::string& Form,
	const std::vector<std::string>& HeaderFields, const std::string& CaFile = std::string())
{
	using namespace BlockCount;
	if (!QNV_BENCH_COUNTS_C_LIBRARY)
	{
		State.SkipWithError("the block rows count in a Release build");
		return;
	}
	GIsTickingThread = true;
	curl_global_init(CURL_GLOBAL_DEFAULT);
	CURL* Easy = curl_easy_init();
	std::string Body;
	int32 Failures = 0;
	const auto RunOne = [&] {
		GTickingPhase.store(StartAndSend);
		curl_slist* Headers = nullptr;
		for (const std::string& Field : HeaderFields)
		{
			Headers = curl_slist_append(Headers, Field.c_str());
		}
		curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
		curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers);
		if (!CaFile.empty())
		{
			curl_easy_setopt(Easy, CURLOPT_CAINFO, CaFile.c_str());
		}
		if (!Form.empty())
		{
			curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Form.c_str());
			curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(Form.size()));
		}
		curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &AppendBody);
		curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Body);
		Body.clear();
		long Status = 0;
		if (curl_easy_perform(Easy) != CURLE_OK || curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status) != CURLE_OK || Status != 200)
		{
			++Failures;
		}
		curl_slist_free_all(Headers);
	};
	CountBlocksPerRequest(State, SiteName, RunOne, [] {});
	GIsTickingThread = false;
	curl_easy_cleanup(Easy);
	curl_global_cleanup();
	if (Failures != 0)
	{
		State.SkipWithError("a request failed");
		return;
	}
	ReportBlocks(State);
}

// The anchor of the whole-stack block row: the same URL, form and six header fields.
void BM_Blocks_RawCurl(benchmark::State& State)
{
	CountRawCurlBlocks(State, "raw-curl", "http://127.0.0.1:" + std::to_string(GrantServer().GetPort()) + "/zelk/oauth/v2/token",
		"grant_type=jwt-bearer&deployment_id=deployment-1&account_id=fedcba9876543210fedcba9876543210",
		{"Content-Type: application/x-www-form-urlencoded", "Accept: application/json", "Authorization: Bearer at-1e2d3c4b5a6978870f1e2d3c4b5a6978",
			"X-Zelk-Correlation-ID: 6f1c2d3e-4b5a-6978-8796-a5b4c3d2e1f0", "User-Agent: Bench/1.0 QNV/1.0.0-0 Linux/6.1.0",
			"X-QNV-Version: 1.0.0-0"});
}
BENCHMARK(BM_Blocks_RawCurl)->Iterations(CountedRequests)->UseRealTime();

// The answer of a player's stats query as the backend sends it: four header fields and a body of
// four stats.
std::string StatsReply()
{
	std::string Stats;
	for (const char* Name : {"kills", "deaths", "wins", "playtime"})
	{
		Stats += std::string(Stats.empty() ? "" : ",") + "{\"statName\":\"" + Name
			+ "\",\"startDate\":\"2026-12-01T00:00:00.000Z\",\"endDate\":\"2026-12-15T00:00:00.000Z\",\"value\":42}";
	}
	const std::string Body = "{\"stats\":[" + Stats + "]}";
	return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(Body.size()) +
		"\r\nDate: Tue, 15 Dec 2026 10:00:00 GMT\r\nServer: Python/3.11 aiohttp/3.8.4\r\n\r\n" + Body;
}

FLocalHttpsServer& StatsServer()
{
	static FLocalHttpsServer Instance(StatsReply());
	return Instance;
}

// The product user of the HTTPS block rows, and the path of its stats.
constexpr const char* ProductUserText = "0002a1b2c3d4e5f60718293a4b5c6d7e";
constexpr const char* StatsPath = "/v1/deployment-1/stats/0002a1b2c3d4e5f60718293a4b5c6d7e";

std::unique_ptr<Zelk::Farlink::IComponentFactory> MakeHttpsBlocksFactory()
{
	// The library's own analytics component, as in the whole-stack row.
	auto Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
	Settings->bRecordAnalytics = false;
	return std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings);
}

// The library started through QNV_Initialize once per process (it starts only once), with a
// settings file that points the stats service at the TLS server and trusts its certificate; no
// request limit gets in the way of the counted requests. The allocator stays the counting one
// installed before main (the first installation holds). Whether it started.
bool StartLibraryForHttps()
{
	static const bool bStarted = [] {
		const std::string Base = "https://127.0.0.1:" + std::to_string(StatsServer().GetPort());
		const std::string Path = "/tmp/qnv-http-bench-" + std::to_string(getpid()) + ".ini";
		std::FILE* File = std::fopen(Path.c_str(), "w");
		if (File == nullptr)
		{
			return false;
		}
		const std::string Ini = "[HTTP]\nCaCertificateFile=" + FBenchCertificate::Get().Certificate
			+ "\n[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n[StatsAchievements]\nBaseUrl=\"" + Base
			+ "\"\n[SDKAnalytics]\nBaseUrl=\"" + Base + "\"\n[RateLimiter]\nMessageCount=1000000\nTimeIntervalInSeconds=1\n";
		std::fputs(Ini.c_str(), File);
		std::fclose(File);
		setenv("QNV_CONFIG_FILE", Path.c_str(), 1);
		const QNV_InitOptions Init = ValidOptions();
		const bool bOk = QNV_Initialize(&Init) == QNV_Success;
		std::remove(Path.c_str());
		if (bOk)
		{
			// The HTTP module may have started before, from another row's settings.
			LoadHttpModule()->SetCaCertificateFile(RequestUrlOf(FBenchCertificate::Get().Certificate));
			Zelk::Farlink::SetComponentFactoryMaker(&MakeHttpsBlocksFactory);
		}
		return bOk;
	}();
	return bStarted;
}

struct FStatsQueryRecord
{
	int32 Completed = 0;
	int32 Failures = 0;
};

void QNV_CALL OnStatsQueried(const QNV_Stats_OnQueryStatsCompleteCallbackInfo* Info)
{
	FStatsQueryRecord& Record = *static_cast<FStatsQueryRecord*>(Info->ClientData);
	++Record.Completed;
	Record.Failures += Info->ResultCode == QNV_Success ? 0 : 1;
}

// The heap blocks of one backend request over HTTPS through the C interface, per request: a game's
// QNV_Stats_QueryStats for a logged-in product user's stats on a platform of QNV_Platform_Create
// (the fakes for the logins, the library's own stats and analytics components), ticked with
// QNV_Platform_Tick until its callback; its GET through the retrying request and the HTTP module
// with the default headers, TLS on a kept connection to the loopback server, the answer read into
// the stats cache. Counters as in the whole-stack row; the time is not a figure.
void BM_Blocks_StatsQueryHttps(benchmark::State& State)
{
	using namespace BlockCount;
	if (!CountsBlocks() || !QNV_BENCH_COUNTS_C_LIBRARY)
	{
		State.SkipWithError("the block rows count in a Release build run with QNV_HTTP_BENCH_BLOCKS=1");
		return;
	}
	if (StatsServer().GetPort() == 0 || !StartLibraryForHttps())
	{
		State.SkipWithError("the TLS server or the library could not start");
		return;
	}
	GIsTickingThread = true;
	const QNV_Platform_Options Options = ValidPlatformOptions();
	const QNV_HPlatform Handle = QNV_Platform_Create(&Options);
	const TStrongPtr<Zelk::Farlink::FZelkGamesPlatform> Platform = Zelk::Farlink::PlatformFromHandle(Handle);
	auto* Connect = Platform ? PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect()) : nullptr;
	if (!Connect)
	{
		GIsTickingThread = false;
		QNV_Platform_Release(Handle);
		State.SkipWithError("the platform could not be created");
		return;
	}
	const QNV_ProductUserId User = QNV_ProductUserId_FromString(ProductUserText);
	Connect->SetProductUser(User, u"pu-3c4b5a6978870f1e2d3c4b5a69788701", 3600.0);
	const QNV_HStats Stats = QNV_Platform_GetStatsInterface(Handle);
	FHttpManager* const Manager = LoadHttpModule()->GetHttpManager();
	QNV_Stats_QueryStatsOptions Query{};
	Query.ApiVersion = QNV_STATS_QUERYSTATS_API_LATEST;
	Query.LocalUserId = User;
	Query.TargetUserId = User;
	Query.StartTime = QNV_STATS_TIME_UNDEFINED;
	Query.EndTime = QNV_STATS_TIME_UNDEFINED;
	FStatsQueryRecord Record;
	const auto RunOne = [&] {
		GTickingPhase.store(Queue);
		const int32 Before = Record.Completed;
		QNV_Stats_QueryStats(Stats, &Query, &Record, &OnStatsQueried);
		GTickingPhase.store(StartAndSend);
		while (Record.Completed == Before)
		{
			QNV_Platform_Tick(Handle);
			if (GTickingPhase.load() == StartAndSend && (Manager->GetRequestCount() > 0 || Record.Completed != Before))
			{
				GTickingPhase.store(Answer);
			}
			std::this_thread::yield();
		}
	};
	CountBlocksPerRequest(State, "stats-query-https", RunOne, LetIoThreadSettle);
	GIsTickingThread = false;
	QNV_Platform_Release(Handle);
	if (Record.Failures != 0)
	{
		State.SkipWithError("a query failed");
		return;
	}
	ReportBlocks(State);
}
BENCHMARK(BM_Blocks_StatsQueryHttps)->Iterations(CountedRequests)->UseRealTime();

// The anchor of the HTTPS block row: the same GET with its five header fields, over TLS on a kept
// connection, trusting the same certificate.
void BM_Blocks_RawCurlHttps(benchmark::State& State)
{
	if (StatsServer().GetPort() == 0)
	{
		State.SkipWithError("the TLS server could not start");
		return;
	}
	CountRawCurlBlocks(State, "raw-curl-https", "https://127.0.0.1:" + std::to_string(StatsServer().GetPort()) + StatsPath, std::string(),
		{"Accept: application/json", "Authorization: Bearer pu-3c4b5a6978870f1e2d3c4b5a69788701",
			"X-Zelk-Correlation-ID: 6f1c2d3e-4b5a-6978-8796-a5b4c3d2e1f0", "User-Agent: Bench/1.0 QNV/1.0.0-0 Linux/6.1.0",
			"X-QNV-Version: 1.0.0-0"},
		FBenchCertificate::Get().Certificate);
}
BENCHMARK(BM_Blocks_RawCurlHttps)->Iterations(CountedRequests)->UseRealTime();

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
	// Heap blocks per request of the whole stack over the raw libcurl request's.
	Pairs.push_back({"BM_Blocks_WholeStack", "BM_Blocks_RawCurl", "BlocksPerRequest"});
	Pairs.push_back({"BM_Blocks_StatsQueryHttps", "BM_Blocks_RawCurlHttps", "BlocksPerRequest"});
	// A tick with 64 requests waiting against one with none (the idle tick's time over it).
	Pairs.push_back({"BM_Tick_WholeStackWaiting/64", "BM_Tick_WholeStackWaiting/0"});
	return RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
}
