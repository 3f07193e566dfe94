// The STOMP codec against the raw byte work it cannot avoid.
//   - Parsing: back-to-back MESSAGE frames with 1 KiB bodies (one received WebSocket frame of 64 of
//     them) cut by ProcessData and each dispatched to its subscription's callback through a lookup
//     of the "subscription" header, as the client does; anchor: a memchr scan for the NUL that ends
//     each frame over the same bytes. Counter "frames/s" per core; the ratio is the parse rate over
//     the scan rate. The parse must reach at least 200,000 frames/s per core.
//   - Encoding: a SEND frame with a 1 KiB body written by EncodeFrame; anchor: memcpy of as many
//     bytes. Counter bytes/s for both.
//   - A backlog: the backend emulator's broker (over wss) sends 2,000 MESSAGE frames of 1 KiB queued
//     before the subscription; the STOMP client of the "Stomp" module (its threaded-tick socket, the
//     game ticking as fast as it can) against a raw libwebsockets client that speaks the same
//     frames by hand on one thread. Counter frames/s. These rows need a running emulator: start it
//     with Tools/BackendEmulator/run_fixture.sh start DIR and set QNV_BACKEND_EMULATOR_STATE to
//     DIR/state.json; without it they are skipped.
// The ratio rows at the end compare each subject with its anchor (above 1 the subject is faster).
#include "BenchRatioReporter.h"
#include "Containers/HashMap.h"
#include "HttpModule.h"
#include "IStompClient.h"
#include "LwsBenchSupport.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "StompFrame.h"
#include "StompModule.h"
#include "String/CharConversion.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libwebsockets.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int32 FramesPerChunk = 64;
constexpr int32 BodySize = 1024;

FStompHeaders MessageHeaders(int32 Index)
{
	const FStompNames& N = FStompNames::Get();
	FStompHeaders Headers;
	Headers.Put(N.Destination, FString(u"/user/queue/notifications"));
	Headers.Put(N.MessageId, FString::Printf(u"msg-%d", Index));
	Headers.Put(N.Subscription, FString(u"sub-0"));
	Headers.Put(N.ContentType, FString(u"application/json"));
	return Headers;
}

TArray<uint8> Body(int32 Size)
{
	TArray<uint8> Bytes;
	for (int32 Index = 0; Index < Size; ++Index)
	{
		Bytes.Add(static_cast<uint8>('a' + Index % 26));
	}
	return Bytes;
}

// One received WebSocket frame holding FramesPerChunk MESSAGE frames.
const TArray<uint8>& MessageChunk()
{
	static const TArray<uint8> Chunk = [] {
		TArray<uint8> Bytes;
		const TArray<uint8> Payload = Body(BodySize);
		for (int32 Index = 0; Index < FramesPerChunk; ++Index)
		{
			FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Message, MessageHeaders(Index), Payload), Bytes);
		}
		return Bytes;
	}();
	return Chunk;
}

void BM_ParseAndDispatchMessages(benchmark::State& State)
{
	const TArray<uint8>& Chunk = MessageChunk();
	THashMap<FString, TCallable<void(const IStompMessage&)>> Subscriptions;
	int64 Delivered = 0;
	int64 BodyBytes = 0;
	Subscriptions.Put(FString(u"sub-0"), TCallable<void(const IStompMessage&)>([&](const IStompMessage& Message) {
		++Delivered;
		BodyBytes += Message.GetRawBodySize();
	}));
	const FInternedName Subscription = FStompNames::Get().Subscription;
	FStompParser Parser([&](const TStrongPtr<FStompFrame>& Frame) {
		const FString* Id = Frame->Headers.Find(Subscription);
		if (const auto* Callback = Id ? Subscriptions.Find(*Id) : nullptr)
		{
			Callback->Invoke(FStompMessage(Frame));
		}
	});
	for (auto _ : State)
	{
		if (!Parser.ProcessData(Chunk.GetData(), Chunk.Num()))
		{
			State.SkipWithError("the chunk was refused");
			break;
		}
	}
	benchmark::DoNotOptimize(BodyBytes);
	if (Delivered != static_cast<int64>(State.iterations()) * FramesPerChunk)
	{
		State.SkipWithError("not every frame reached its subscription");
	}
	State.counters["frames/s"] = benchmark::Counter(static_cast<double>(Delivered), benchmark::Counter::kIsRate);
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Chunk.Num());
}
BENCHMARK(BM_ParseAndDispatchMessages);

// Anchor: finds each frame's terminating NUL in the same bytes and nothing else.
void BM_AnchorMemchrFrameScan(benchmark::State& State)
{
	const TArray<uint8>& Chunk = MessageChunk();
	int64 Found = 0;
	for (auto _ : State)
	{
		const uint8* Cursor = Chunk.GetData();
		const uint8* const End = Cursor + Chunk.Num();
		while (Cursor < End)
		{
			const void* Nul = std::memchr(Cursor, 0, static_cast<size_t>(End - Cursor));
			if (!Nul)
			{
				break;
			}
			++Found;
			Cursor = static_cast<const uint8*>(Nul) + 1;
		}
		benchmark::DoNotOptimize(Found);
	}
	State.counters["frames/s"] = benchmark::Counter(static_cast<double>(Found), benchmark::Counter::kIsRate);
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Chunk.Num());
}
BENCHMARK(BM_AnchorMemchrFrameScan);

void BM_EncodeSendFrame(benchmark::State& State)
{
	FStompHeaders Headers;
	Headers.Put(FStompNames::Get().Destination, FString(u"/app/chat/room-1"));
	Headers.Put(FStompNames::Get().ContentType, FString(u"application/json"));
	const FStompFrame Frame(FStompNames::Get().Send, Headers, Body(BodySize));
	TArray<uint8> Out;
	for (auto _ : State)
	{
		Out.Reset();
		FStompParser::EncodeFrame(Frame, Out);
		benchmark::DoNotOptimize(Out.GetData());
	}
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Out.Num());
}
BENCHMARK(BM_EncodeSendFrame);

// Anchor: copies as many bytes as one encoded frame.
void BM_AnchorMemcpyFrameBytes(benchmark::State& State)
{
	FStompHeaders Headers;
	Headers.Put(FStompNames::Get().Destination, FString(u"/app/chat/room-1"));
	Headers.Put(FStompNames::Get().ContentType, FString(u"application/json"));
	TArray<uint8> Source;
	FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Send, Headers, Body(BodySize)), Source);
	TArray<uint8> Out;
	for (auto _ : State)
	{
		Out.Reset();
		Out.AddUninitialized(Source.Num());
		std::memcpy(Out.GetData(), Source.GetData(), static_cast<size_t>(Source.Num()));
		benchmark::DoNotOptimize(Out.GetData());
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Source.Num());
}
BENCHMARK(BM_AnchorMemcpyFrameBytes);
} // namespace

namespace
{
constexpr int32 BacklogFrames = 2000;

// The emulator's wss port and CA, read from its state file; empty when no emulator runs.
struct FEmulator
{
	int Port = 0;
	std::string CaPath;

	static const FEmulator& Get()
	{
		static const FEmulator Found = [] {
			FEmulator Result;
			const char* Path = std::getenv("QNV_BACKEND_EMULATOR_STATE");
			std::ifstream File(Path != nullptr ? Path : "");
			std::stringstream Text;
			Text << File.rdbuf();
			const std::string State = Text.str();
			const size_t Ca = State.find("\"ca_cert\": \"");
			const size_t Port = State.find("\"rsa2048\": ", State.find("\"ports\""));
			if (Ca != std::string::npos && Port != std::string::npos)
			{
				const size_t Start = Ca + 12;
				Result.CaPath = State.substr(Start, State.find('"', Start) - Start);
				Result.Port = std::atoi(State.c_str() + Port + 11);
			}
			return Result;
		}();
		return Found;
	}
};

size_t DiscardBody(char*, size_t Size, size_t Count, void*)
{
	return Size * Count;
}

bool QueueBacklog(const std::string& Destination)
{
	const FEmulator& Emulator = FEmulator::Get();
	CURL* Easy = curl_easy_init();
	const std::string Url = "https://127.0.0.1:" + std::to_string(Emulator.Port) + "/__control/stomp/backlog";
	const std::string Body = "{\"destination\": \"" + Destination + "\", \"count\": " + std::to_string(BacklogFrames) + ", \"size\": 1024}";
	curl_slist* Headers = curl_slist_append(nullptr, "Content-Type: application/json");
	curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_CAINFO, Emulator.CaPath.c_str());
	curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers);
	curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Body.c_str());
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
	curl_easy_setopt(Easy, CURLOPT_TIMEOUT, 10L);
	const bool bOk = curl_easy_perform(Easy) == CURLE_OK;
	curl_slist_free_all(Headers);
	curl_easy_cleanup(Easy);
	return bOk;
}

void BM_StompClientDrainsABacklog(benchmark::State& State)
{
	const FEmulator& Emulator = FEmulator::Get();
	if (Emulator.Port == 0)
	{
		State.SkipWithError("no emulator (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	InitializeConfigCache(FString(u"[SDKConfig]\n"));
	LoadHttpModule()->SetCaCertificateFile(FString(FNarrowToWide(Emulator.CaPath.c_str()).Get()));
	FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
	TStrongPtr<IStompClient> Client = LoadStompModule().CreateClient(
		FString(FNarrowToWide(("wss://127.0.0.1:" + std::to_string(Emulator.Port) + "/test/stomp?name=bench-client").c_str()).Get()),
		FString(), THashMap<FString, FString>());
	bool bConnected = false;
	FStompConnectedEvent::FDelegate OnConnected;
	OnConnected.BindLambda([&bConnected](const FString&, const FString&, const FString&) { bConnected = true; });
	Client->OnConnected().Add(OnConnected);
	Client->Connect(FStompHeaders());
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!bConnected && std::chrono::steady_clock::now() < Deadline)
	{
		Ticker->Tick(0.0f);
	}
	if (!bConnected)
	{
		State.SkipWithError("the STOMP client did not connect");
		return;
	}
	int64_t Received = 0;
	int32 Round = 0;
	for (auto _ : State)
	{
		State.PauseTiming();
		const std::string Destination = "/bench-client-" + std::to_string(Round++);
		QueueBacklog(Destination);
		State.ResumeTiming();
		const int64_t Target = Received + BacklogFrames;
		const FString Id = Client->Subscribe(FString(FNarrowToWide(Destination.c_str()).Get()),
			FStompSubscriptionEvent([&Received](const IStompMessage&) { ++Received; }));
		while (Received < Target)
		{
			Ticker->Tick(0.0f);
		}
		Client->Unsubscribe(Id);
	}
	State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()) * BacklogFrames, benchmark::Counter::kIsRate);
	Client = nullptr;
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Stomp"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
}
BENCHMARK(BM_StompClientDrainsABacklog)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: the same frames through a raw libwebsockets client serviced on the benchmark's thread.
struct FRawStomp
{
	bool bEstablished = false;
	bool bConnected = false;
	bool bFailed = false;
	int64_t Messages = 0;
	std::vector<std::string> ToWrite;

	static int Callback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len)
	{
		FRawStomp* Client = static_cast<FRawStomp*>(User);
		if (Client == nullptr)
		{
			return 0;
		}
		switch (Reason)
		{
		case LWS_CALLBACK_CLIENT_ESTABLISHED:
			Client->bEstablished = true;
			return 0;
		case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
			Client->bFailed = true;
			return 0;
		case LWS_CALLBACK_CLIENT_RECEIVE:
			if (Len >= 9 && std::memcmp(In, "CONNECTED", 9) == 0)
			{
				Client->bConnected = true;
			}
			else if (lws_is_final_fragment(Wsi) && lws_remaining_packet_payload(Wsi) == 0)
			{
				++Client->Messages;
			}
			return 0;
		case LWS_CALLBACK_CLIENT_WRITEABLE:
			if (!Client->ToWrite.empty())
			{
				std::string Frame = std::string(LWS_PRE, '\0') + Client->ToWrite.front();
				Client->ToWrite.erase(Client->ToWrite.begin());
				lws_write(Wsi, reinterpret_cast<unsigned char*>(Frame.data()) + LWS_PRE, Frame.size() - LWS_PRE, LWS_WRITE_TEXT);
				if (!Client->ToWrite.empty())
				{
					lws_callback_on_writable(Wsi);
				}
			}
			return 0;
		default:
			return 0;
		}
	}
};

void BM_RawLwsDrainsABacklog(benchmark::State& State)
{
	const FEmulator& Emulator = FEmulator::Get();
	if (Emulator.Port == 0)
	{
		State.SkipWithError("no emulator (QNV_BACKEND_EMULATOR_STATE)");
		return;
	}
	FRawLwsClient Raw("v12.stomp", &FRawStomp::Callback, Emulator.CaPath.c_str());
	FRawStomp Client;
	Client.ToWrite.push_back(std::string("CONNECT\naccept-version:1.2\nhost:bench\n\n") + '\0');
	bool bAsked = false;
	const bool bConnected = Raw.Connect(
		Emulator.Port, "/test/stomp?name=bench-raw", true, &Client, [&Client] { return Client.bConnected; },
		[&Client] { return Client.bFailed; },
		[&] {
			if (Client.bEstablished && !bAsked)
			{
				bAsked = true;
				lws_callback_on_writable(Raw.GetWsi());
			}
		});
	if (!bConnected)
	{
		State.SkipWithError("the raw client did not connect");
		return;
	}
	lws_context* Context = Raw.GetContext();
	lws* Wsi = Raw.GetWsi();
	int32 Round = 0;
	for (auto _ : State)
	{
		State.PauseTiming();
		const std::string Destination = "/bench-raw-" + std::to_string(Round);
		QueueBacklog(Destination);
		State.ResumeTiming();
		const int64_t Target = Client.Messages + BacklogFrames;
		Client.ToWrite.push_back("SUBSCRIBE\nid:s-" + std::to_string(Round) + "\ndestination:" + Destination + "\n\n" + std::string(1, '\0'));
		++Round;
		lws_callback_on_writable(Wsi);
		while (Client.Messages < Target && !Client.bFailed)
		{
			lws_service(Context, -1);
		}
	}
	State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()) * BacklogFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawLwsDrainsABacklog)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{
			{"BM_ParseAndDispatchMessages", "BM_AnchorMemchrFrameScan"},
			{"BM_EncodeSendFrame", "BM_AnchorMemcpyFrameBytes"},
			{"BM_StompClientDrainsABacklog", "BM_RawLwsDrainsABacklog"},
		});
}
