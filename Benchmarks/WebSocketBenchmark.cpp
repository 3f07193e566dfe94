// Two measures of the library's WebSockets against a raw libwebsockets client doing the same
// exchange on one thread of its own (the anchor), both against servers inside this program
// (libwebsockets server contexts on threads of their own, 127.0.0.1):
//   - echo round trips, one at a time, with their p50 and p99 latency (plain ws://; the library at
//     the default loop period and with "ThreadTargetFrameTimeInSeconds" 0);
//   - one-way throughput: a batch of messages of 64 B, 1 KiB and 64 KiB that the server sends as
//     fast as the connection takes them ("Receive"), or that the client sends and the server
//     counts before it answers ("Send"), over ws:// and wss:// (a certificate made for the run),
//     the library at its default settings with the ticking thread ticking as fast as it can.
// Run with --benchmark_repetitions=3: the ratio rows at the end compare the medians (above 1 the
// library is faster than the raw client).
#include "BenchRatioReporter.h"
#include "HttpModule.h"
#include "LwsBenchSupport.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "String/CharConversion.h"
#include "WebSocketsModule.h"

#include <benchmark/benchmark.h>

#include <libwebsockets.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr size_t MessageSize = 64;

// Echoes every received message back as one frame of the same kind.
struct FEchoSession
{
	std::vector<unsigned char>* Pending;
	bool bBinary;
};

int EchoCallback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len)
{
	FEchoSession* Session = static_cast<FEchoSession*>(User);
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

FLwsBenchServer& EchoServer()
{
	static FLwsBenchServer Server("echo", &EchoCallback, sizeof(FEchoSession), false);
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

// A socket of the library connected to Url, the module started afresh with the settings Ini (and
// the run's certificate as the trust anchor). BindData binds the data event before the connect:
// a socket reports only the kinds of data bound by then. Null, the run marked skipped, when the
// socket did not connect.
TStrongPtr<IWebSocket> ConnectLibrarySocket(benchmark::State& State, const std::string& Ini, const std::string& Url,
	const FString& Protocol, const std::function<void(IWebSocket&)>& BindData)
{
	InitializeConfigCache(FString(FNarrowToWide(Ini.c_str()).Get()));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	LoadHttpModule()->SetCaCertificateFile(FString(FNarrowToWide(FBenchCertificate::Get().Certificate.c_str()).Get()));
	TStrongPtr<IWebSocket> Socket =
		LoadWebSocketsModule().CreateWebSocket(FString(FNarrowToWide(Url.c_str()).Get()), Protocol);
	bool bFailed = false;
	FWebSocketConnectionErrorEvent::FDelegate OnError;
	OnError.BindLambda([&bFailed](const FString&) { bFailed = true; });
	const FDelegateId ErrorHandle = Socket->OnConnectionError().Add(OnError);
	BindData(*Socket);
	Socket->Connect();
	FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!Socket->IsConnected() && !bFailed && std::chrono::steady_clock::now() < Deadline)
	{
		Ticker->Tick(0.0f);
	}
	Socket->OnConnectionError().Remove(ErrorHandle);
	if (!Socket->IsConnected())
	{
		State.SkipWithError("the socket did not connect");
		return TStrongPtr<IWebSocket>();
	}
	return Socket;
}

void CloseLibrarySocket(TStrongPtr<IWebSocket>& Socket)
{
	Socket->Close(1000, FString());
	Socket = nullptr;
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	ShutdownConfigCache();
}

// The library's sockets, with the loop period given (in seconds; negative for the default).
void BM_LibraryEcho(benchmark::State& State, double TargetFrameTime)
{
	std::string Ini = "[SDKConfig]\n";
	if (TargetFrameTime >= 0.0)
	{
		Ini += "[WebSockets.LibWebSockets]\nThreadTargetFrameTimeInSeconds=" + std::to_string(TargetFrameTime) + "\n";
	}
	int32 Received = 0;
	TStrongPtr<IWebSocket> Socket = ConnectLibrarySocket(State, Ini,
		"ws://127.0.0.1:" + std::to_string(EchoServer().GetPort()) + "/", FString(u"echo"), [&Received](IWebSocket& Socket) {
			FWebSocketMessageEvent::FDelegate OnMessage;
			OnMessage.BindLambda([&Received](const FString&) { ++Received; });
			Socket.OnTextMessage().Add(OnMessage);
		});
	if (!Socket)
	{
		return;
	}
	FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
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
	CloseLibrarySocket(Socket);
}

// The anchors: the same exchanges through a raw libwebsockets client serviced on the benchmark's
// own thread without waiting. A writable connection sends the command if one is set, else Buffer
// while ToSend lasts; Received counts whole messages.
struct FRawClient
{
	bool bConnected = false;
	bool bFailed = false;
	int64_t Received = 0;
	int64_t ToSend = 0;
	bool bCommand = false;
	std::string Command;
	std::vector<unsigned char> Buffer;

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
			if (Client->bCommand)
			{
				Client->bCommand = false;
				std::vector<unsigned char> Text(LWS_PRE + Client->Command.size());
				std::memcpy(Text.data() + LWS_PRE, Client->Command.data(), Client->Command.size());
				lws_write(Wsi, Text.data() + LWS_PRE, Client->Command.size(), LWS_WRITE_TEXT);
			}
			else if (Client->ToSend > 0)
			{
				lws_write(Wsi, Client->Buffer.data() + LWS_PRE, Client->Buffer.size() - LWS_PRE, LWS_WRITE_TEXT);
				--Client->ToSend;
			}
			if (Client->bCommand || Client->ToSend > 0)
			{
				lws_callback_on_writable(Wsi);
			}
			return 0;
		default:
			return 0;
		}
	}
};

void BM_RawLwsEcho(benchmark::State& State)
{
	FRawLwsClient Raw("echo", &FRawClient::Callback, nullptr);
	FRawClient Client;
	Client.Buffer.assign(LWS_PRE + MessageSize, 'x');
	if (!Raw.Connect(EchoServer().GetPort(), "/", false, &Client, [&Client] { return Client.bConnected; },
			[&Client] { return Client.bFailed; }))
	{
		State.SkipWithError("the raw client did not connect");
		return;
	}
	lws_context* Context = Raw.GetContext();
	lws* Wsi = Raw.GetWsi();
	std::vector<double> Latencies;
	for (auto _ : State)
	{
		const int64_t Before = Client.Received;
		const auto Start = std::chrono::steady_clock::now();
		Client.ToSend = 1;
		lws_callback_on_writable(Wsi);
		while (Client.Received == Before)
		{
			lws_service(Context, -1);
		}
		Latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
	}
	ReportLatencies(State, Latencies);
}

// The server of the throughput rows. Commands are text messages: "down N S" asks for N messages of
// S bytes, sent as fast as the connection takes them; "up N" announces N messages, answered with
// "ok" once the last has arrived.
struct FBatchSession
{
	std::vector<unsigned char>* Message;
	size_t MessageSize;
	int64_t DownLeft;
	size_t DownSize;
	int64_t UpExpected;
	int64_t UpReceived;
	bool bAnswer;
};

int BatchCallback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len)
{
	FBatchSession* Session = static_cast<FBatchSession*>(User);
	switch (Reason)
	{
	case LWS_CALLBACK_ESTABLISHED:
		std::memset(Session, 0, sizeof(*Session));
		Session->Message = new std::vector<unsigned char>();
		return 0;
	case LWS_CALLBACK_RECEIVE:
	{
		// Only a message's first bytes are kept: enough for a command.
		const size_t Keep = std::min<size_t>(Len, Session->MessageSize < 32 ? 32 - Session->MessageSize : 0);
		Session->Message->insert(Session->Message->end(), static_cast<unsigned char*>(In),
			static_cast<unsigned char*>(In) + Keep);
		Session->MessageSize += Len;
		if (!lws_is_final_fragment(Wsi) || lws_remaining_packet_payload(Wsi) != 0)
		{
			return 0;
		}
		const std::string Head(Session->Message->begin(), Session->Message->end());
		long long Count = 0;
		long long Size = 0;
		if (std::sscanf(Head.c_str(), "down %lld %lld", &Count, &Size) == 2)
		{
			Session->DownLeft = Count;
			Session->DownSize = static_cast<size_t>(Size);
			lws_callback_on_writable(Wsi);
		}
		else if (std::sscanf(Head.c_str(), "up %lld", &Count) == 1)
		{
			Session->UpExpected = Count;
			Session->UpReceived = 0;
		}
		else if (++Session->UpReceived == Session->UpExpected)
		{
			Session->bAnswer = true;
			lws_callback_on_writable(Wsi);
		}
		Session->Message->clear();
		Session->MessageSize = 0;
		return 0;
	}
	case LWS_CALLBACK_SERVER_WRITEABLE:
	{
		if (Session->bAnswer)
		{
			Session->bAnswer = false;
			unsigned char Ok[LWS_PRE + 2];
			std::memcpy(Ok + LWS_PRE, "ok", 2);
			lws_write(Wsi, Ok + LWS_PRE, 2, LWS_WRITE_TEXT);
		}
		else if (Session->DownLeft > 0)
		{
			static thread_local std::vector<unsigned char> Data;
			Data.assign(LWS_PRE + Session->DownSize, 'x');
			lws_write(Wsi, Data.data() + LWS_PRE, Session->DownSize, LWS_WRITE_TEXT);
			--Session->DownLeft;
		}
		if (Session->DownLeft > 0 || Session->bAnswer)
		{
			lws_callback_on_writable(Wsi);
		}
		return 0;
	}
	case LWS_CALLBACK_CLOSED:
		delete Session->Message;
		Session->Message = nullptr;
		return 0;
	default:
		return 0;
	}
}

FLwsBenchServer& BatchServer(bool bTls)
{
	static FLwsBenchServer Plain("batch", &BatchCallback, sizeof(FBatchSession), false);
	static FLwsBenchServer Secure("batch", &BatchCallback, sizeof(FBatchSession), true);
	return bTls ? Secure : Plain;
}

enum class EDirection
{
	Receive,
	Send,
};

// Messages per iteration: a batch of 64 KiB messages stays well under the queue limits.
int64_t BatchCount(size_t Size)
{
	return Size >= 65536 ? 100 : 1000;
}

// The certificate of the wss rows, or the run marked skipped.
bool HasCertificate(benchmark::State& State, bool bTls)
{
	if (bTls && FBenchCertificate::Get().Certificate.empty())
	{
		State.SkipWithError("no certificate could be made (openssl)");
		return false;
	}
	return true;
}

void BM_LibraryThroughput(benchmark::State& State, bool bTls, EDirection Direction, size_t Size)
{
	if (!HasCertificate(State, bTls))
	{
		return;
	}
	int64_t Received = 0;
	TStrongPtr<IWebSocket> Socket = ConnectLibrarySocket(State, "[SDKConfig]\n",
		std::string(bTls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(BatchServer(bTls).GetPort()) + "/",
		FString(u"batch"), [&Received](IWebSocket& Socket) {
			// Raw data, as the STOMP client takes it: one count per whole frame.
			FWebSocketRawMessageEvent::FDelegate OnRaw;
			OnRaw.BindLambda(
				[&Received](const void*, uint64, uint64 BytesRemaining) { Received += BytesRemaining == 0 ? 1 : 0; });
			Socket.OnRawData().Add(OnRaw);
		});
	if (!Socket)
	{
		return;
	}
	FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
	const int64_t Count = BatchCount(Size);
	const std::vector<uint8> Data(Size, 'x');
	for (auto _ : State)
	{
		const int64_t Before = Received;
		if (Direction == EDirection::Receive)
		{
			Socket->SendText(FString(FNarrowToWide(("down " + std::to_string(Count) + " " + std::to_string(Size)).c_str()).Get()));
			while (Received < Before + Count && Socket->IsConnected())
			{
				Ticker->Tick(0.0f);
			}
		}
		else
		{
			Socket->SendText(FString(FNarrowToWide(("up " + std::to_string(Count)).c_str()).Get()));
			for (int64_t Index = 0; Index < Count; ++Index)
			{
				Socket->Send(Data.data(), static_cast<int32>(Data.size()), false);
			}
			while (Received == Before && Socket->IsConnected())
			{
				Ticker->Tick(0.0f);
			}
		}
	}
	State.SetItemsProcessed(State.iterations() * Count);
	State.SetBytesProcessed(State.iterations() * Count * static_cast<int64_t>(Size));
	CloseLibrarySocket(Socket);
}

void BM_RawThroughput(benchmark::State& State, bool bTls, EDirection Direction, size_t Size)
{
	if (!HasCertificate(State, bTls))
	{
		return;
	}
	FRawLwsClient Raw("batch", &FRawClient::Callback, bTls ? FBenchCertificate::Get().Certificate.c_str() : nullptr);
	FRawClient Client;
	Client.Buffer.assign(LWS_PRE + Size, 'x');
	if (!Raw.Connect(BatchServer(bTls).GetPort(), "/", bTls, &Client, [&Client] { return Client.bConnected; },
			[&Client] { return Client.bFailed; }))
	{
		State.SkipWithError("the raw client did not connect");
		return;
	}
	lws_context* Context = Raw.GetContext();
	lws* Wsi = Raw.GetWsi();
	const int64_t Count = BatchCount(Size);
	for (auto _ : State)
	{
		const int64_t Before = Client.Received;
		Client.bCommand = true;
		if (Direction == EDirection::Receive)
		{
			Client.Command = "down " + std::to_string(Count) + " " + std::to_string(Size);
			lws_callback_on_writable(Wsi);
			while (Client.Received < Before + Count && !Client.bFailed)
			{
				lws_service(Context, -1);
			}
		}
		else
		{
			Client.Command = "up " + std::to_string(Count);
			Client.ToSend = Count;
			lws_callback_on_writable(Wsi);
			while (Client.Received == Before && !Client.bFailed)
			{
				lws_service(Context, -1);
			}
		}
	}
	State.SetItemsProcessed(State.iterations() * Count);
	State.SetBytesProcessed(State.iterations() * Count * static_cast<int64_t>(Size));
}
} // namespace

// The library's runs have a fixed count: each run starts a fresh module with its own loop period.
BENCHMARK(BM_RawLwsEcho)->Name("WebSocketEcho/RawLibwebsockets (anchor)")->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryEcho, DefaultLoopPeriod, -1.0)->Name("WebSocketEcho/Library/DefaultLoopPeriod")->UseRealTime()->Iterations(100);
BENCHMARK_CAPTURE(BM_LibraryEcho, ZeroLoopPeriod, 0.0)->Name("WebSocketEcho/Library/ThreadTargetFrameTime0")->UseRealTime()->Iterations(2000);

// One-way throughput rows: "WebSocketThroughput/<ws|wss>/<Receive|Send>/<size>/<Library|RawLibwebsockets>".
#define QNV_THROUGHPUT_ROWS(Scheme, bTls, Direction, Size, SizeName)                                                  \
	BENCHMARK_CAPTURE(BM_RawThroughput, Raw, bTls, EDirection::Direction, Size)                                       \
		->Name("WebSocketThroughput/" Scheme "/" #Direction "/" SizeName "/RawLibwebsockets")                         \
		->UseRealTime()                                                                                               \
		->Unit(benchmark::kMillisecond);                                                                              \
	BENCHMARK_CAPTURE(BM_LibraryThroughput, Library, bTls, EDirection::Direction, Size)                               \
		->Name("WebSocketThroughput/" Scheme "/" #Direction "/" SizeName "/Library")                                  \
		->UseRealTime()                                                                                               \
		->Unit(benchmark::kMillisecond)

QNV_THROUGHPUT_ROWS("ws", false, Receive, 64, "64B");
QNV_THROUGHPUT_ROWS("ws", false, Receive, 1024, "1KiB");
QNV_THROUGHPUT_ROWS("ws", false, Receive, 65536, "64KiB");
QNV_THROUGHPUT_ROWS("ws", false, Send, 64, "64B");
QNV_THROUGHPUT_ROWS("ws", false, Send, 1024, "1KiB");
QNV_THROUGHPUT_ROWS("ws", false, Send, 65536, "64KiB");
QNV_THROUGHPUT_ROWS("wss", true, Receive, 64, "64B");
QNV_THROUGHPUT_ROWS("wss", true, Receive, 1024, "1KiB");
QNV_THROUGHPUT_ROWS("wss", true, Receive, 65536, "64KiB");
QNV_THROUGHPUT_ROWS("wss", true, Send, 64, "64B");
QNV_THROUGHPUT_ROWS("wss", true, Send, 1024, "1KiB");
QNV_THROUGHPUT_ROWS("wss", true, Send, 65536, "64KiB");

int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs;
	for (const char* Scheme : {"ws", "wss"})
	{
		for (const char* Direction : {"Receive", "Send"})
		{
			for (const char* Size : {"64B", "1KiB", "64KiB"})
			{
				const std::string Row = std::string("WebSocketThroughput/") + Scheme + "/" + Direction + "/" + Size + "/";
				Pairs.push_back({Row + "Library", Row + "RawLibwebsockets"});
			}
		}
	}
	Pairs.push_back({"WebSocketEcho/Library/DefaultLoopPeriod", "WebSocketEcho/RawLibwebsockets (anchor)"});
	Pairs.push_back({"WebSocketEcho/Library/ThreadTargetFrameTime0", "WebSocketEcho/RawLibwebsockets (anchor)"});
	return RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
}
