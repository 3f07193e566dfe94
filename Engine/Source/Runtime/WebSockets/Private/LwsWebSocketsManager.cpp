#include "LwsWebSocketsManager.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTime.h"
#include "HAL/RunnableThread.h"
#include "HAL/RunnableThreadLinux.h"
#include "HAL/WebSocketThreadAffinity.h"
#include "Http/HeaderValidation.h"
#include "HttpModule.h"
#include "Linux/LwsPlatform.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "LwsWebSocket.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "SslModule.h"
#include "String/CharConversion.h"
#include "WebSocketsModule.h"

#include <cstring>

namespace
{
const TCHAR* LwsLevelName(int Level)
{
	switch (Level)
	{
	case LLL_ERR:
		return u"Error";
	case LLL_WARN:
		return u"Warning";
	case LLL_NOTICE:
		return u"Notice";
	case LLL_INFO:
		return u"Info";
	case LLL_DEBUG:
		return u"Debug";
	case LLL_PARSER:
		return u"Parser";
	case LLL_HEADER:
		return u"Header";
	case LLL_EXT:
		return u"Ext";
	case LLL_CLIENT:
		return u"Client";
	case LLL_LATENCY:
		return u"Latency";
	default:
		return u"Invalid";
	}
}

void LwsLogCallback(int Level, const char* Line)
{
	const bool bProblem = Level == LLL_ERR || Level == LLL_WARN;
	if (!bProblem && !LogWebSockets.Allows(EVerbosity::Verbose))
	{
		return;
	}
	FString Text(FUtf8ToWide(Line).Get());
	TArray<TCHAR>& Units = Text.GetCharArray();
	if (Text.Len() > 0 && Units[Text.Len() - 1] == u'\n')
	{
		Units[Text.Len() - 1] = u' ';
	}
	if (bProblem)
	{
		QNV_LOG(LogWebSockets, Warning, u"Lws(%s): %s", LwsLevelName(Level), *Text);
	}
	else
	{
		QNV_LOG(LogWebSockets, Verbose, u"Lws(%s): %s", LwsLevelName(Level), *Text);
	}
}

// Every level but the parser's.
constexpr int LwsLogMask = 0x7DF;
constexpr size_t ReceiveBufferSize = 65536;
} // namespace

FLwsWebSocketsManager::FLwsWebSocketsManager(
	double InThreadTargetFrameTimeInSeconds, double InThreadMinimumSleepTimeInSeconds, const FLwsConnectionLimits& InLimits)
	: ThreadTargetFrameTimeInSeconds(InThreadTargetFrameTimeInSeconds)
	, ThreadMinimumSleepTimeInSeconds(InThreadMinimumSleepTimeInSeconds)
	, Limits(InLimits)
{
	// The library pings a connection that showed no sign of life (a pong) for the interval and
	// drops it once the interval and the timeout passed without one: the one liveness check a
	// connection has when the protocol above it sends no heart-beats.
	const auto Seconds = [](int64 Value) { return static_cast<uint16_t>(Value < 1 ? 1 : (Value > 65535 ? 65535 : Value)); };
	IdlePolicy.secs_since_valid_ping = Seconds(Limits.PingIntervalInSeconds);
	IdlePolicy.secs_since_valid_hangup =
		Seconds(static_cast<int64>(Limits.PingIntervalInSeconds) + Limits.PingTimeoutInSeconds);
}

FLwsWebSocketsManager::~FLwsWebSocketsManager()
{
	ShutdownWebSockets();
}

FLwsWebSocketsManager* FLwsWebSocketsManager::GetRunning()
{
	FWebSocketsModule* Module = GetWebSocketsModule();
	return Module != nullptr ? Module->GetManager() : nullptr;
}

void FLwsWebSocketsManager::InitWebSockets(const TArray<FString>& Names)
{
	for (const FString& Name : Names)
	{
		const FWideToUtf8 Utf8(*Name);
		std::unique_ptr<char[]> Copy(new char[static_cast<size_t>(Utf8.Length()) + 1]);
		std::memcpy(Copy.get(), Utf8.Get(), static_cast<size_t>(Utf8.Length()) + 1);
		lws_protocols Protocol;
		std::memset(&Protocol, 0, sizeof(Protocol));
		Protocol.name = Copy.get();
		Protocol.callback = &FLwsWebSocketsManager::LwsServiceCallback;
		Protocol.rx_buffer_size = ReceiveBufferSize;
		LwsProtocols.Add(Protocol);
		ProtocolNames.Add(std::move(Copy));
	}
	lws_protocols Terminator;
	std::memset(&Terminator, 0, sizeof(Terminator));
	LwsProtocols.Add(Terminator);

	// The library formats every line it logs in one static buffer, and other threads call it to
	// wake the service thread; its informational lines are only switched on while "LogWebSockets"
	// shows them, so that in normal runs no two threads ever format at once.
	lws_set_log_level(LogWebSockets.Allows(EVerbosity::Verbose) ? LwsLogMask : (LLL_ERR | LLL_WARN), &LwsLogCallback);

	// Both buffers are allocated at this size: a negative value would ask for 4 GiB, and one past
	// a megabyte is no header a server sends. Such a value is refused and the default kept.
	constexpr int32 DefaultMaxHttpHeaderData = 32768;
	constexpr int32 MaxMaxHttpHeaderData = 1048576;
	int32 MaxHttpHeaderData = DefaultMaxHttpHeaderData;
	if (GConfig != nullptr)
	{
		GConfig->GetInt(u"WebSockets.LibWebSockets", u"MaxHttpHeaderData", MaxHttpHeaderData);
		if (MaxHttpHeaderData < 0 || MaxHttpHeaderData > MaxMaxHttpHeaderData)
		{
			QNV_LOG(LogWebSockets, Warning, u"[WebSockets.LibWebSockets] MaxHttpHeaderData %d is out of range (0 to %d): keeping %d",
				MaxHttpHeaderData, MaxMaxHttpHeaderData, DefaultMaxHttpHeaderData);
			MaxHttpHeaderData = DefaultMaxHttpHeaderData;
		}
	}
	lws_context_creation_info Info;
	std::memset(&Info, 0, sizeof(Info));
	Info.port = CONTEXT_PORT_NO_LISTEN;
	Info.protocols = LwsProtocols.GetData();
	Info.gid = -1;
	Info.uid = -1;
	Info.options = LwsPlatform::ContextOptions;
	Info.max_http_header_data = 0;
	Info.pt_serv_buf_size = static_cast<unsigned int>(MaxHttpHeaderData);
	Info.max_http_header_data2 = static_cast<unsigned int>(MaxHttpHeaderData);
	Info.user = this;
	const FHttpModule* Http = LoadHttpModule();
	const FString Proxy = Http != nullptr ? Http->GetProxyAddress() : FString();
	if (!Proxy.IsEmpty())
	{
		const FWideToUtf8 Utf8Proxy(*Proxy);
		ProxyAddress.assign(Utf8Proxy.Get(), static_cast<size_t>(Utf8Proxy.Length()));
		Info.http_proxy_address = ProxyAddress.c_str();
	}

	ISslManager* SslManager = LoadSslModule().GetSslManager();
	if (SslManager != nullptr && SslManager->InitializeSsl())
	{
		bSslInitialized = true;
		// TLS 1.2 and 1.3 only, never compressed: compression leaks secrets through lengths.
		FSslContextCreateOptions Options;
		Options.MinProtocol = ESslProtocolLevel::Tls1_2;
		Options.MaxProtocol = ESslProtocolLevel::Tls1_3;
		Options.bAllowCompression = false;
		Options.bAddCertificates = true;
		SslContext = SslManager->CreateSslContext(Options);
		if (SslContext != nullptr)
		{
			LwsPlatform::ApplyTrustAnchors(SslContext);
			Info.provided_client_ssl_ctx = SslContext;
		}
	}
	if (SslContext == nullptr)
	{
		QNV_LOG(LogWebSockets, Verbose,
			u"Failed to create our SSL context, this will result in libwebsockets managing its own SSL context, which calls SSLs global cleanup functions, impacting other uses of SSL");
	}

	LwsContext = lws_create_context(&Info);
	if (LwsContext == nullptr)
	{
		QNV_LOG(LogWebSockets, Error, u"Failed to initialize libwebsockets");
		return;
	}

	int32 StackSize = 131072;
	if (GConfig != nullptr)
	{
		GConfig->GetInt(u"WebSockets.LibWebSockets", u"ThreadStackSize", StackSize);
	}
	if (FPlatformProcess::SupportsMultithreading())
	{
		FRunnableThreadLinux* RealThread = new FRunnableThreadLinux();
		if (RealThread->CreateInternal(this, u"LibwebsocketsThread", static_cast<uint32>(StackSize > 0 ? StackSize : 0),
				EThreadPriority::Normal, GetWebSocketThreadAffinity()))
		{
			Thread = RealThread;
		}
		else
		{
			delete RealThread;
		}
	}
	else
	{
		Thread = FRunnableThread::Create(this, u"LibwebsocketsThread", EThreadPriority::Normal, GetWebSocketThreadAffinity());
	}
	if (Thread == nullptr)
	{
		QNV_LOG(LogWebSockets, Error, u"FLwsWebSocketsManager failed to initialize thread!");
		lws_context_destroy(LwsContext);
		LwsContext = nullptr;
		return;
	}
	{
		FScopedMutexLock Lock(WakeLock);
		WakeContext = LwsContext;
	}
	TickerHandle = FCoreTicker::GetCoreTicker()->AddTicker(
		TCallable<bool(float)>([this](float DeltaTime) { return GameThreadTick(DeltaTime); }), 0.0f);
}

void FLwsWebSocketsManager::ShutdownWebSockets()
{
	if (TickerHandle != 0)
	{
		if (FCoreTicker* Ticker = FCoreTicker::GetCoreTicker())
		{
			Ticker->RemoveTicker(TickerHandle);
		}
		TickerHandle = 0;
	}
	if (Thread != nullptr)
	{
		Thread->Kill(true);
		delete Thread;
		Thread = nullptr;
	}
	{
		FScopedMutexLock Lock(WakeLock);
		WakeContext = nullptr;
	}
	if (LwsContext != nullptr)
	{
		// Open connections are dropped here without waiting for their peers.
		lws_context_destroy(LwsContext);
		LwsContext = nullptr;
	}
	SocketsDestroyedDuringService.Reset();
	SocketsTickingOnThread.Reset();
	LwsProtocols.Reset();
	ProtocolNames.Reset();
	SocketsToStart.Empty();
	SocketsToFinalize.Empty();
	Sockets.Reset();
	if (SslContext != nullptr || bSslInitialized)
	{
		FSslModule* SslModule = GetSslModule();
		ISslManager* SslManager = SslModule != nullptr ? SslModule->GetSslManager() : nullptr;
		if (SslManager != nullptr)
		{
			if (SslContext != nullptr)
			{
				SslManager->DestroySslContext(SslContext);
			}
			SslManager->ShutdownSsl();
		}
		SslContext = nullptr;
		bSslInitialized = false;
	}
}

TStrongPtr<IWebSocket> FLwsWebSocketsManager::CreateWebSocket(
	const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& UpgradeHeaders)
{
	FString HeaderText;
	FString InvalidName;
	bool bInvalid = false;
	for (const auto& Pair : UpgradeHeaders)
	{
		if (!IsValidHttpHeaderName(Pair.Key) || !IsValidHttpHeaderValue(Pair.Value))
		{
			if (!bInvalid)
			{
				InvalidName = Pair.Key;
				bInvalid = true;
			}
			continue;
		}
		HeaderText += FString::Printf(u"%s: %s\r\n", *Pair.Key, *Pair.Value);
	}
	TStrongPtr<FLwsWebSocket> Socket = MakeStrong<FLwsWebSocket>(Url, Protocols, HeaderText);
	Socket->SetSelf(Socket);
	if (bInvalid)
	{
		Socket->SetInvalidUpgradeHeader(InvalidName);
	}
	return Socket;
}

void FLwsWebSocketsManager::StartSocket(const TStrongPtr<FLwsWebSocket>& Socket)
{
	Sockets.Add(Socket);
	std::unique_ptr<FSocketRef> Ref = std::make_unique<FSocketRef>();
	Ref->Socket = Socket.Get();
	SocketsToStart.Enqueue(std::move(Ref));
	WakeServiceThread();
}

uint32 FLwsWebSocketsManager::Run()
{
	while (bExitRequested.load(std::memory_order_acquire) == 0)
	{
		LoopPasses.fetch_add(1, std::memory_order_relaxed);
		const bool bBusy = ServiceUntilIdle();
		if (bExitRequested.load(std::memory_order_acquire) != 0)
		{
			break;
		}
		if (ThreadMinimumSleepTimeInSeconds > 0.0)
		{
			FPlatformProcess::Sleep(static_cast<float>(ThreadMinimumSleepTimeInSeconds));
		}
		if (!bBusy)
		{
			WaitForWork();
		}
	}
	return 0;
}

void FLwsWebSocketsManager::Stop()
{
	bExitRequested.store(1, std::memory_order_release);
	FScopedMutexLock Lock(WakeLock);
	if (WakeContext != nullptr)
	{
		LwsPlatform::CancelService(WakeContext);
	}
}

void FLwsWebSocketsManager::WakeServiceThread()
{
	// All four operations on WorkEpoch and bWaiting are sequentially consistent: either this sees
	// the thread waiting, or the thread (WaitForWork) sees the new epoch and does not wait.
	WorkEpoch.fetch_add(1, std::memory_order_seq_cst);
	if (!bWaiting.load(std::memory_order_seq_cst) || !bWaiting.exchange(false, std::memory_order_seq_cst))
	{
		return;
	}
	FScopedMutexLock Lock(WakeLock);
	if (WakeContext != nullptr)
	{
		LwsPlatform::CancelService(WakeContext);
	}
}

bool FLwsWebSocketsManager::HasQueuedWork()
{
	if (!SocketsToStart.IsEmpty())
	{
		return true;
	}
	for (FLwsWebSocket* Socket : SocketsTickingOnThread)
	{
		if (Socket->HasWorkForServiceThread())
		{
			return true;
		}
	}
	return false;
}

void FLwsWebSocketsManager::WaitForWork()
{
	if (LwsContext == nullptr || ThreadTargetFrameTimeInSeconds <= 0.0)
	{
		FPlatformProcess::Sleep(0.0f);
		return;
	}
	bWaiting.store(true, std::memory_order_seq_cst);
	if (WorkEpoch.load(std::memory_order_seq_cst) != ServicedEpoch || HasQueuedWork()
		|| bExitRequested.load(std::memory_order_acquire) != 0)
	{
		bWaiting.store(false, std::memory_order_relaxed);
		return;
	}
	// The library waits on its sockets until the earliest of its own timers (a connection's ping,
	// hang-up or connect time-out); other threads end the wait when they queue work. No timer of
	// ours bounds it: an idle connection then costs no wake-up at all.
	bServiceActivity = false;
	bInBlockingWait = true;
	LwsPlatform::WaitAndService(LwsContext);
	bInBlockingWait = false;
	bWaiting.store(false, std::memory_order_relaxed);
}

void FLwsWebSocketsManager::Exit()
{
	for (FLwsWebSocket* Socket : SocketsTickingOnThread)
	{
		std::unique_ptr<FSocketRef> Ref = std::make_unique<FSocketRef>();
		Ref->Socket = Socket;
		SocketsToFinalize.Enqueue(std::move(Ref));
	}
	SocketsTickingOnThread.Reset();
}

void FLwsWebSocketsManager::Tick()
{
	ServiceUntilIdle();
}

bool FLwsWebSocketsManager::ServiceUntilIdle()
{
	ServicedEpoch = WorkEpoch.load(std::memory_order_seq_cst);
	while (std::unique_ptr<FSocketRef> Ref = SocketsToStart.Dequeue())
	{
		FLwsWebSocket* Socket = Ref->Socket;
		if (LwsContext != nullptr && Socket->ConnectInternal(*this)
			&& Socket->GetState() == ELwsWebSocketState::Connecting)
		{
			SocketsTickingOnThread.Add(Socket);
		}
		else if (!SocketsDestroyedDuringService.Contains(Socket))
		{
			SocketsToFinalize.Enqueue(std::move(Ref));
		}
	}
	// Passes run until one finds nothing to do: a pass reads each readable socket once (one TLS
	// record over wss) and writes one frame per writable socket, and what the library already
	// holds is only taken by the next pass. The bound keeps starts and hand-backs flowing under a
	// peer that never stops sending; the loop then comes back without waiting.
	constexpr int32 MaxPassesPerTick = 256;
	bool bBusy = false;
	for (int32 Pass = 0; Pass < MaxPassesPerTick; ++Pass)
	{
		for (FLwsWebSocket* Socket : SocketsTickingOnThread)
		{
			Socket->LwsThreadTick();
		}
		if (LwsContext == nullptr)
		{
			break;
		}
		bServiceActivity = false;
		LwsPlatform::ServicePass(LwsContext);
		bBusy = bServiceActivity || LwsPlatform::HasBufferedWork(LwsContext);
		if (!SocketsDestroyedDuringService.IsEmpty())
		{
			break;
		}
		if (!bBusy)
		{
			break;
		}
	}
	for (FLwsWebSocket* Socket : SocketsDestroyedDuringService)
	{
		SocketsTickingOnThread.Remove(Socket);
		std::unique_ptr<FSocketRef> Ref = std::make_unique<FSocketRef>();
		Ref->Socket = Socket;
		SocketsToFinalize.Enqueue(std::move(Ref));
	}
	SocketsDestroyedDuringService.Reset();
	return bBusy;
}

bool FLwsWebSocketsManager::GameThreadTick(float /*DeltaTime*/)
{
	if (Thread != nullptr && Thread->GetThreadKind() == FRunnableThread::SingleThreadRunnerKind)
	{
		Thread->Tick();
	}
	// A handler may create, connect or release sockets: the walk is over a copy, made in storage
	// kept from the last tick so that an idle tick takes no heap block. A tick run from inside a
	// handler finds the storage taken and makes its own.
	TArray<TStrongPtr<FLwsWebSocket>> Current = std::move(TickScratch);
	Current.Reset();
	Current.Append(Sockets);
	for (const TStrongPtr<FLwsWebSocket>& Socket : Current)
	{
		Socket->GameThreadTick();
	}
	Current.Reset();
	TickScratch = std::move(Current);
	while (std::unique_ptr<FSocketRef> Ref = SocketsToFinalize.Dequeue())
	{
		FinalizeSocket(Ref->Socket);
	}
	return true;
}

void FLwsWebSocketsManager::FinalizeSocket(FLwsWebSocket* Socket)
{
	TStrongPtr<FLwsWebSocket> Keep;
	for (int32 Index = Sockets.Num() - 1; Index >= 0; --Index)
	{
		if (Sockets[Index].Get() == Socket)
		{
			Keep = Sockets[Index];
			Sockets.RemoveAt(Index);
		}
	}
	if (Keep)
	{
		Keep->GameThreadFinalize();
	}
}

int FLwsWebSocketsManager::LwsServiceCallback(lws* Wsi, lws_callback_reasons Reason, void* User, void* In, size_t Len)
{
	FLwsWebSocketsManager* Manager = nullptr;
	if (Wsi != nullptr)
	{
		Manager = static_cast<FLwsWebSocketsManager*>(lws_context_user(lws_get_context(Wsi)));
	}
	if (Manager == nullptr)
	{
		Manager = GetRunning();
	}
	if (Manager == nullptr)
	{
		return 0;
	}
	return Manager->ServiceCallback(Wsi, static_cast<int32>(Reason), User, In, static_cast<uint64>(Len));
}

int32 FLwsWebSocketsManager::ServiceCallback(lws* Wsi, int32 Reason, void* User, void* In, uint64 Len)
{
	FLwsWebSocket* Socket = static_cast<FLwsWebSocket*>(Wsi != nullptr ? lws_wsi_user(Wsi) : User);
	switch (Reason)
	{
	case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
	case LWS_CALLBACK_CLIENT_ESTABLISHED:
	case LWS_CALLBACK_CLOSED:
	case LwsPlatform::ClientClosedReason:
	case LWS_CALLBACK_CLIENT_RECEIVE:
	case LWS_CALLBACK_CLIENT_RECEIVE_PONG:
	case LWS_CALLBACK_CLIENT_WRITEABLE:
	case LWS_CALLBACK_SERVER_WRITEABLE:
	case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
	case LWS_CALLBACK_WSI_DESTROY:
		// The pass read, wrote or changed a connection: the next one may find more to do, and a
		// wait in which a timer did so ends now rather than at the next traffic.
		bServiceActivity = true;
		if (bInBlockingWait)
		{
			bInBlockingWait = false;
			LwsPlatform::CancelService(LwsContext);
		}
		if (Reason == LWS_CALLBACK_WSI_DESTROY && Socket != nullptr)
		{
			SocketsDestroyedDuringService.Add(Socket);
		}
		return Socket != nullptr ? Socket->LwsCallback(Wsi, Reason, User, In, Len) : 0;
	case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
		return Socket != nullptr ? Socket->LwsCallback(Wsi, Reason, User, In, Len) : 0;
	case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS:
	case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_SERVER_VERIFY_CERTS:
	{
		FSslModule* SslModule = GetSslModule();
		if (SslModule != nullptr && SslModule->GetCertificateManager() != nullptr && User != nullptr)
		{
			SslModule->GetCertificateManager()->AddRootCertificates(static_cast<SSL_CTX*>(User));
		}
		return 0;
	}
	case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION:
	{
		// User is the store context here; the socket is the connection's user data.
		if (Wsi == nullptr || Socket == nullptr)
		{
			return 1;
		}
		return Socket->LwsCallback(Wsi, Reason, nullptr, User, Len);
	}
	default:
		return 0;
	}
}
