// Echo round trips per second, with their p50 and p99 latency, through the library's WebSockets
// (SendText on the ticking thread, the frame written by LibwebsocketsThread, the echo read there and
// delivered by the manager's tick on the core ticker) against a raw libwebsockets client doing the
// same exchange on one thread. Both talk plain ws:// to the same echo server inside this program
// (a libwebsockets server context on a thread of its own, 127.0.0.1). The library runs at the
// default loop period (1/30 s) and with "ThreadTargetFrameTimeInSeconds" 0; the ratio shows what
// the queues, the loop's pacing and the tick delivery cost on top of the library's own I/O.
#include "HAL/QNVAllocator.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "String/CharConversion.h"
#include "WebSocketsModule.h"

#include <benchmark/benchmark.h>

#include <libwebsockets.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Installed before main, as the library's initialisation would: the steady state is measured.
const bool GInstalled = FQNVAllocator::Install(nullptr, nullptr, nullptr);

constexpr size_t MessageSize = 64;

// Echoes every received message back as one frame of the same kind.
class FLwsEchoServer
{
public:
	FLwsEchoServer()
	{
		std::signal(SIGPIPE, SIG_IGN);
		std::memset(Protocols, 0, sizeof(Protocols));
		Protocols[0].name = "echo";
		Protocols[0].callback = &FLwsEchoServer::Callback;
		Protocols[0].per_session_data_size = sizeof(FSession);
		Protocols[0].rx_buffer_size = 65536;
		lws_context_creation_info Info;
		std::memset(&Info, 0, sizeof(Info));
		Info.port = 0;
		Info.iface = "127.0.0.1";
		Info.protocols = Protocols;
		Info.gid = -1;
		Info.uid = -1;
		Info.user = this;
		Context = lws_create_context(&Info);
		if (Context == nullptr)
		{
			return;
		}
		Vhost = lws_get_vhost_by_name(Context, "default");
		Port = Vhost != nullptr ? lws_get_vhost_listen_port(Vhost) : 0;
		Thread = std::thread([this] {
			while (!bStop.load())
			{
				lws_service(Context, 0);
			}
		});
	}

	~FLwsEchoServer()
	{
		bStop.store(true);
		if (Context != nullptr)
		{
			lws_cancel_service(Context);
		}
		if (Thread.joinable())
		{
			Thread.join();
		}
		if (Context != nullptr)
		{
			lws_context_destroy(Context);
		}
	}

	int GetPort() const { return Port; }

private:
	struct FSession
	{
		std::vector<unsigned char>* Pending;
		bool bBinary;
	};

	static int Callback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len)
	{
		FSession* Session = static_cast<FSession*>(User);
		switch (Reason)
		{
		case LWS_CALLBACK_ESTABLISHED:
			Session->Pending = new std::vector<unsigned char>();
			return 0;
		case LWS_CALLBACK_RECEIVE:
			if (Session->Pending->empty())
			{
				Session->Pending->resize(LWS_PRE);
			}
			Session->Pending->insert(Session->Pending->end(), static_cast<unsigned char*>(In),
				static_cast<unsigned char*>(In) + Len);
			Session->bBinary = lws_frame_is_binary(Wsi) != 0;
			if (lws_is_final_fragment(Wsi) && lws_remaining_packet_payload(Wsi) == 0)
			{
				lws_callback_on_writable(Wsi);
			}
			return 0;
		case LWS_CALLBACK_SERVER_WRITEABLE:
			if (Session->Pending->size() > LWS_PRE)
			{
				lws_write(Wsi, Session->Pending->data() + LWS_PRE, Session->Pending->size() - LWS_PRE,
					Session->bBinary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
				Session->Pending->clear();
			}
			return 0;
		case LWS_CALLBACK_CLOSED:
			delete Session->Pending;
			Session->Pending = nullptr;
			return 0;
		default:
			return 0;
		}
	}

	lws_protocols Protocols[2];
	lws_context* Context = nullptr;
	lws_vhost* Vhost = nullptr;
	int Port = 0;
	std::thread Thread;
	std::atomic<bool> bStop{false};
};

FLwsEchoServer& EchoServer()
{
	static FLwsEchoServer Server;
	return Server;
}

void ReportLatencies(benchmark::State& State, std::vector<double>& Seconds)
{
	if (Seconds.empty())
	{
		return;
	}
	std::sort(Seconds.begin(), Seconds.end());
	State.counters["p50_us"] = Seconds[Seconds.size() / 2] * 1e6;
	State.counters["p99_us"] = Seconds[std::min(Seconds.size() - 1, Seconds.size() * 99 / 100)] * 1e6;
	State.SetItemsProcessed(static_cast<int64_t>(Seconds.size()));
}

// The library's sockets, with the loop period given (in seconds; negative for the default).
void BM_LibraryEcho(benchmark::State& State, double TargetFrameTime)
{
	std::string Ini = "[SDKConfig]\n";
	if (TargetFrameTime >= 0.0)
	{
		Ini += "[WebSockets.LibWebSockets]\nThreadTargetFrameTimeInSeconds=" + std::to_string(TargetFrameTime) + "\n";
	}
	InitializeConfigCache(FString(FNarrowToWide(Ini.c_str()).Get()));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	const std::string Url = "ws://127.0.0.1:" + std::to_string(EchoServer().GetPort()) + "/";
	TStrongPtr<IWebSocket> Socket =
		LoadWebSocketsModule().CreateWebSocket(FString(FNarrowToWide(Url.c_str()).Get()), FString(u"echo"));
	int32 Connected = 0;
	int32 Received = 0;
	bool bFailed = false;
	FWebSocketConnectedEvent::FDelegate OnConnected;
	OnConnected.BindLambda([&Connected] { ++Connected; });
	Socket->OnConnected().Add(OnConnected);
	FWebSocketMessageEvent::FDelegate OnMessage;
	OnMessage.BindLambda([&Received](const FString&) { ++Received; });
	Socket->OnTextMessage().Add(OnMessage);
	FWebSocketConnectionErrorEvent::FDelegate OnError;
	OnError.BindLambda([&bFailed](const FString&) { bFailed = true; });
	Socket->OnConnectionError().Add(OnError);
	Socket->Connect();
	FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (Connected == 0 && !bFailed && std::chrono::steady_clock::now() < Deadline)
	{
		Ticker->Tick(0.0f);
	}
	if (Connected == 0)
	{
		State.SkipWithError("the socket did not connect");
		return;
	}
	const FString Message(std::u16string(MessageSize, u'x').c_str());
	std::vector<double> Latencies;
	for (auto _ : State)
	{
		const int32 Before = Received;
		const auto Start = std::chrono::steady_clock::now();
		Socket->SendText(Message);
		while (Received == Before)
		{
			Ticker->Tick(0.0f);
		}
		Latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
	}
	ReportLatencies(State, Latencies);
	Socket->Close(1000, FString());
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	ShutdownConfigCache();
}

// The anchor: a raw libwebsockets client serviced on the benchmark's own thread, without waiting.
struct FRawClient
{
	bool bConnected = false;
	bool bFailed = false;
	int32 Received = 0;
	bool bWantWrite = false;
	std::vector<unsigned char> Buffer = std::vector<unsigned char>(LWS_PRE + MessageSize, 'x');

	static int Callback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len)
	{
		(void)In;
		(void)Len;
		FRawClient* Client = static_cast<FRawClient*>(User);
		if (Client == nullptr)
		{
			return 0;
		}
		switch (Reason)
		{
		case LWS_CALLBACK_CLIENT_ESTABLISHED:
			Client->bConnected = true;
			return 0;
		case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
			Client->bFailed = true;
			return 0;
		case LWS_CALLBACK_CLIENT_RECEIVE:
			if (lws_is_final_fragment(Wsi) && lws_remaining_packet_payload(Wsi) == 0)
			{
				++Client->Received;
			}
			return 0;
		case LWS_CALLBACK_CLIENT_WRITEABLE:
			if (Client->bWantWrite)
			{
				Client->bWantWrite = false;
				lws_write(Wsi, Client->Buffer.data() + LWS_PRE, MessageSize, LWS_WRITE_TEXT);
			}
			return 0;
		default:
			return 0;
		}
	}
};

void BM_RawLwsEcho(benchmark::State& State)
{
	lws_protocols Protocols[2];
	std::memset(Protocols, 0, sizeof(Protocols));
	Protocols[0].name = "echo";
	Protocols[0].callback = &FRawClient::Callback;
	Protocols[0].rx_buffer_size = 65536;
	lws_context_creation_info Info;
	std::memset(&Info, 0, sizeof(Info));
	Info.port = CONTEXT_PORT_NO_LISTEN;
	Info.protocols = Protocols;
	Info.gid = -1;
	Info.uid = -1;
	lws_context* Context = lws_create_context(&Info);
	FRawClient Client;
	lws_client_connect_info Connect;
	std::memset(&Connect, 0, sizeof(Connect));
	Connect.context = Context;
	Connect.address = "127.0.0.1";
	Connect.port = EchoServer().GetPort();
	Connect.path = "/";
	Connect.host = "127.0.0.1";
	Connect.origin = "127.0.0.1";
	Connect.protocol = "echo";
	Connect.ietf_version_or_minus_one = -1;
	Connect.userdata = &Client;
	lws* Wsi = lws_client_connect_via_info(&Connect);
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (Wsi != nullptr && !Client.bConnected && !Client.bFailed && std::chrono::steady_clock::now() < Deadline)
	{
		lws_service(Context, -1);
	}
	if (!Client.bConnected)
	{
		State.SkipWithError("the raw client did not connect");
		lws_context_destroy(Context);
		return;
	}
	std::vector<double> Latencies;
	for (auto _ : State)
	{
		const int32 Before = Client.Received;
		const auto Start = std::chrono::steady_clock::now();
		Client.bWantWrite = true;
		lws_callback_on_writable(Wsi);
		while (Client.Received == Before)
		{
			lws_service(Context, -1);
		}
		Latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
	}
	ReportLatencies(State, Latencies);
	lws_context_destroy(Context);
}
} // namespace

// The library's runs have a fixed count: each run starts a fresh module with its own loop period.
BENCHMARK(BM_RawLwsEcho)->Name("WebSocketEcho/RawLibwebsockets (anchor)")->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryEcho, DefaultLoopPeriod, -1.0)->Name("WebSocketEcho/Library/DefaultLoopPeriod")->UseRealTime()->Iterations(100);
BENCHMARK_CAPTURE(BM_LibraryEcho, ZeroLoopPeriod, 0.0)->Name("WebSocketEcho/Library/ThreadTargetFrameTime0")->UseRealTime()->Iterations(2000);
