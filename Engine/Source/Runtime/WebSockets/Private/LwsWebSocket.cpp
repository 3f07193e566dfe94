// The owner's side of FLwsWebSocket (connect, close and send, queued for the libwebsockets thread)
// and the ticking thread's (state changes, received data and the final event); the libwebsockets
// thread's side is LwsWebSocketServiceThread.cpp.
#include "LwsWebSocket.h"

#include "HttpModule.h"
#include "Linux/LwsPlatform.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"
#include "LwsReceivedText.h"
#include "LwsWebSocketShared.h"
#include "LwsWebSocketsManager.h"
#include "Misc/ConfigCache.h"
#include "String/CharConversion.h"

#include <limits>

using namespace LwsWebSocketShared;

namespace
{
std::atomic<int32> GNextIdentifier{0};
} // namespace

namespace LwsWebSocketShared
{
bool ReadLwsSetting(const TCHAR* Key)
{
	bool bValue = false;
	if (GConfig != nullptr)
	{
		GConfig->GetBool(u"LwsWebSocket", Key, bValue, GSdkIniName);
	}
	return bValue;
}

// A text that may go into a log line: control characters become "?".
FString LoggableText(const FString& Text)
{
	FString Result = Text;
	for (TCHAR& Unit : Result.GetCharArray())
	{
		if (Unit != 0 && (Unit < 0x20 || Unit == 0x7F))
		{
			Unit = u'?';
		}
	}
	return Result;
}
} // namespace LwsWebSocketShared

const TCHAR* LexToString(ELwsWebSocketState State)
{
	switch (State)
	{
	case ELwsWebSocketState::None:
		return u"None";
	case ELwsWebSocketState::StartConnecting:
		return u"StartConnecting";
	case ELwsWebSocketState::Connecting:
		return u"Connecting";
	case ELwsWebSocketState::Connected:
		return u"Connected";
	case ELwsWebSocketState::ClosingByRequest:
		return u"ClosingByRequest";
	case ELwsWebSocketState::Closed:
		return u"Closed";
	case ELwsWebSocketState::Error:
		return u"Error";
	}
	return u"Unknown";
}

int32 FLwsSendBuffer::GetDataSize() const
{
	return Payload.Num() - LwsPrePadding;
}

void FLwsWebSocket::WakeServiceThread()
{
	if (FLwsWebSocketsManager* Manager = FLwsWebSocketsManager::GetRunning())
	{
		Manager->WakeServiceThread();
	}
}

FLwsWebSocket::FLwsWebSocket(const FString& InUrl, const TArray<FString>& InProtocols, const FString& InUpgradeHeader)
	: Url(InUrl)
	, Protocols(InProtocols)
	, UpgradeHeader(InUpgradeHeader)
	, Identifier(GNextIdentifier.fetch_add(1, std::memory_order_relaxed) + 1)
{
	const FLwsWebSocketsManager* Manager = FLwsWebSocketsManager::GetRunning();
	MaxQueuedReceivedBytes =
		Manager != nullptr ? Manager->GetMaxQueuedReceivedBytes() : FLwsWebSocketsManager::DefaultMaxQueuedBytes;
	MaxQueuedSendBytes = Manager != nullptr ? Manager->GetMaxQueuedSendBytes() : FLwsWebSocketsManager::DefaultMaxQueuedBytes;
	QNV_LOG(LogWebSockets, VeryVerbose, u"FLwsWebSocket[%d]: Constructed url=%s protocols=%s", Identifier,
		*RedactUrlForLog(*Url), *JoinStrings(Protocols, u","));
}

FLwsWebSocket::~FLwsWebSocket()
{
	QNV_LOG(LogWebSockets, VeryVerbose, u"FLwsWebSocket[%d]: Destroyed", Identifier);
	ResetQueues();
}

void FLwsWebSocket::SetInvalidUpgradeHeader(const FString& Name)
{
	InvalidUpgradeHeader = LoggableText(Name);
	bHasInvalidUpgradeHeader = true;
}

ELwsWebSocketState FLwsWebSocket::GetState()
{
	FScopedMutexLock Lock(StateLock);
	return State;
}

void FLwsWebSocket::SetState(ELwsWebSocketState NewState)
{
	FScopedMutexLock Lock(StateLock);
	State = NewState;
}

void FLwsWebSocket::ResetQueues()
{
	ReceivedRawQueue.Empty();
	ReceivedTextQueue.Empty();
	SendQueue.Empty();
	QueuedReceivedBytes.store(0, std::memory_order_relaxed);
	QueuedSendBytes.store(0, std::memory_order_relaxed);
}

void FLwsWebSocket::Connect()
{
	const ELwsWebSocketState Last = LastGameThreadState.load(std::memory_order_acquire);
	if (Last != ELwsWebSocketState::None)
	{
		QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]::Connect: State is not None (%s), unable to start connecting!",
			Identifier, LexToString(Last));
		return;
	}
	FLwsWebSocketsManager* Manager = FLwsWebSocketsManager::GetRunning();
	TStrongPtr<FLwsWebSocket> Strong = Self.Acquire();
	if (Manager == nullptr || !Strong)
	{
		// The module is not running: nothing could ever start the connection.
		QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]::Connect: the WebSockets module is not running", Identifier);
		ConnectionErrorEvent.Broadcast(FString(CouldNotInitializeReason));
		return;
	}

	if (!ReadLwsSetting(u"bDisableDomainWhitelist"))
	{
		// Without the HTTP module the allow-list cannot be read, and nothing unjudged goes out.
		const FHttpModule* Http = LoadHttpModule();
		if (Http == nullptr || !Http->IsUrlDomainAllowed(Url))
		{
			SetState(ELwsWebSocketState::Error);
			QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]::Connect: %s is not whitelisted. Refusing to connect.",
				Identifier, *RedactUrlForLog(*Url));
			ConnectionErrorEvent.Broadcast(FString(InvalidDomainReason));
			return;
		}
	}
	else
	{
		QNV_LOG(LogWebSockets, Log, u"FLwsWebSocket[%d]::Connect: Domain whitelisting has been disabled by config.",
			Identifier);
	}

	{
		FScopedMutexLock Lock(StateLock);
		State = ELwsWebSocketState::StartConnecting;
		CloseReason = FString();
		CloseCode = 0;
		bWasClean = false;
		bEstablished = false;
		RequestedCloseCode = 0;
		RequestedCloseReason.Reset();
		LocalFailureCode = 0;
		LocalFailureReason = FString();
	}
	LastGameThreadState.store(ELwsWebSocketState::StartConnecting, std::memory_order_release);
	bConnectedBroadcast = false;
	bWantsMessageEvents = TextMessageEvent.IsBound() || TextFragmentEvent.IsBound();
	bWantsRawMessageEvents = RawDataEvent.IsBound();
	QNV_LOG(LogWebSockets, Verbose,
		u"FLwsWebSocket[%d]::Connect: setting State=%s url=%s bWantsMessageEvents=%d bWantsRawMessageEvents=%d", Identifier,
		LexToString(ELwsWebSocketState::StartConnecting), *RedactUrlForLog(*Url), bWantsMessageEvents ? 1 : 0,
		bWantsRawMessageEvents ? 1 : 0);

	ResetQueues();
	ReceiveBuffer = FString();
	TextAssembler.Reset();
	bHeaderDidNotFit = false;
	Manager->StartSocket(Strong);
}

void FLwsWebSocket::Close(int32 Code, const FString& Reason)
{
	RequestClose(Code, Reason, /*bLocalFailure=*/false);
}

void FLwsWebSocket::RequestClose(int32 Code, const FString& Reason, bool bLocalFailure)
{
	{
		FScopedMutexLock Lock(StateLock);
		if (RequestedCloseCode != 0)
		{
			if (!bLocalFailure)
			{
				QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]::Close: Already closing, ignoring subsequent attempt",
					Identifier);
			}
			return;
		}
		// Only codes a peer may receive go on the wire: 1005, 1006 and 1015 only report what
		// happened locally, and a code past 65535 would be cut to another one.
		const uint16 WireCode = SendableCloseCode(Code);
		if (WireCode != Code)
		{
			QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]::Close: code %d cannot be sent, closing with %d instead",
				Identifier, Code, static_cast<int32>(WireCode));
		}
		RequestedCloseReason = CloseReasonBytes(Reason);
		QNV_LOG(LogWebSockets, Verbose, u"FLwsWebSocket[%d]::Close: Close queued with code=%d reason=%s", Identifier,
			static_cast<int32>(WireCode), *LoggableText(Reason));
		RequestedCloseCode = WireCode;
		if (bLocalFailure)
		{
			LocalFailureCode = WireCode;
			LocalFailureReason = Reason;
		}
	}
	WakeServiceThread();
}

bool FLwsWebSocket::IsConnected()
{
	const ELwsWebSocketState Last = LastGameThreadState.load(std::memory_order_acquire);
	return Last == ELwsWebSocketState::Connected || Last == ELwsWebSocketState::ClosingByRequest;
}

void FLwsWebSocket::SendText(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text);
	if (QueueFrame(Utf8.Get(), Utf8.Length(), false))
	{
		TextSentEvent.Broadcast(Text);
	}
}

void FLwsWebSocket::Send(const void* Data, int32 Size, bool bIsBinary)
{
	QueueFrame(Data, Size, bIsBinary);
}

bool FLwsWebSocket::QueueFrame(const void* Data, int32 Size, bool bIsBinary)
{
	if (Size < 0 || (Size > 0 && Data == nullptr))
	{
		return false;
	}
	// A peer that stops reading, or an owner that sends faster than the network takes, would
	// otherwise grow the queue without end. The room is taken in the same step that finds it, as
	// several threads may send at once: a look followed by a separate add let two of them both
	// take the last room.
	const int64 Cost = RecordCost(static_cast<uint64>(Size));
	int64 Queued = QueuedSendBytes.load(std::memory_order_acquire);
	do
	{
		if (Queued + Cost > MaxQueuedSendBytes)
		{
			QNV_LOG(LogWebSockets, Warning,
				u"FLwsWebSocket[%d]::Send: %lld bytes wait to be sent, a frame of %d more passes the limit of %lld: closing the connection",
				Identifier, static_cast<long long>(Queued), Size, static_cast<long long>(MaxQueuedSendBytes));
			RequestClose(PolicyViolation, FString(SendLimitReason), /*bLocalFailure=*/true);
			return false;
		}
	} while (!QueuedSendBytes.compare_exchange_weak(Queued, Queued + Cost, std::memory_order_acq_rel, std::memory_order_acquire));
	std::unique_ptr<FLwsSendBuffer> Buffer = std::make_unique<FLwsSendBuffer>();
	Buffer->bIsBinary = bIsBinary ? 1 : 0;
	Buffer->Payload.Reserve(Size + LwsPrePadding);
	Buffer->Payload.AddZeroed(LwsPrePadding);
	Buffer->Payload.Append(static_cast<const uint8*>(Data), Size);
	SendQueue.Enqueue(std::move(Buffer));
	WakeServiceThread();
	return true;
}

FString FLwsWebSocket::GetRemoteAddress()
{
	FScopedMutexLock Lock(StateLock);
	return (Wsi != nullptr && State == ELwsWebSocketState::Connected) ? LwsPlatform::GetPeerAddress(Wsi) : FString();
}

TMaybe<uint16> FLwsWebSocket::GetRemotePort()
{
	FScopedMutexLock Lock(StateLock);
	return (Wsi != nullptr && State == ELwsWebSocketState::Connected) ? LwsPlatform::GetPeerPort(Wsi) : TMaybe<uint16>();
}

TMaybe<uint16> FLwsWebSocket::GetLocalPort()
{
	FScopedMutexLock Lock(StateLock);
	return (Wsi != nullptr && State == ELwsWebSocketState::Connected) ? LwsPlatform::GetLocalPort(Wsi) : TMaybe<uint16>();
}

void FLwsWebSocket::FailConnect(const FString& Reason)
{
	FScopedMutexLock Lock(StateLock);
	QNV_LOG(LogWebSockets, Verbose, u"FLwsWebSocket[%d]::ConnectInternal: setting State=%s PreviousState=%s Reason=%s",
		Identifier, LexToString(ELwsWebSocketState::Error), LexToString(State), *Reason);
	State = ELwsWebSocketState::Error;
	CloseReason = Reason;
}

void FLwsWebSocket::GameThreadTick()
{
	ReportStateChange();
	// Everything received before this tick goes out now, in order; what arrives while the handlers
	// run waits for the next tick, so a peer that never stops cannot hold the ticking thread here.
	DeliverReceived(QueuedReceivedBytes.load(std::memory_order_acquire));
}

void FLwsWebSocket::ReportStateChange()
{
	ELwsWebSocketState Current;
	bool bOpened;
	{
		FScopedMutexLock Lock(StateLock);
		Current = State;
		bOpened = bEstablished;
	}
	// A connection that opened and ended between two ticks is still reported as opened, first:
	// the owner is promised OnConnected before any of its data and before OnClosed.
	if (bOpened && !bConnectedBroadcast)
	{
		bConnectedBroadcast = true;
		LastGameThreadState.store(ELwsWebSocketState::Connected, std::memory_order_release);
		ConnectedEvent.Broadcast();
	}
	if (Current != LastGameThreadState.load(std::memory_order_acquire))
	{
		LastGameThreadState.store(Current, std::memory_order_release);
	}
}

void FLwsWebSocket::DeliverReceived(int64 Budget)
{
	int64 Delivered = 0;
	while (Delivered < Budget && !HasOwnerClosed())
	{
		std::unique_ptr<FLwsReceivedText> Record = ReceivedTextQueue.Dequeue();
		if (!Record)
		{
			break;
		}
		Delivered += Record->Cost;
		TextMessageEvent.Broadcast(Record->Text);
		TextFragmentEvent.Broadcast(Record->Text, Record->bIsLastFragment);
		QueuedReceivedBytes.fetch_sub(Record->Cost, std::memory_order_acq_rel);
	}
	while (Delivered < Budget && !HasOwnerClosed())
	{
		std::unique_ptr<FLwsReceivedRaw> Record = ReceivedRawQueue.Dequeue();
		if (!Record)
		{
			break;
		}
		const int64 Cost = RecordCost(static_cast<uint64>(Record->Data.Num()));
		Delivered += Cost;
		RawDataEvent.Broadcast(Record->Data.GetData(), static_cast<uint64>(Record->Data.Num()), Record->BytesRemaining);
		QueuedReceivedBytes.fetch_sub(Cost, std::memory_order_acq_rel);
	}
}

bool FLwsWebSocket::HasOwnerClosed()
{
	FScopedMutexLock Lock(StateLock);
	return RequestedCloseCode != 0 && LocalFailureCode == 0;
}

void FLwsWebSocket::GameThreadFinalize()
{
	ELwsWebSocketState Previous;
	FString Reason;
	uint16 Code;
	bool bClean;
	// The connection may have opened and ended since this tick looked at it: OnConnected still
	// comes first. The service thread is done with it, so nothing more can arrive: everything it
	// received reaches the owner before the final event, the tick's budget aside (a server's last
	// message before it closes, a lobby's last update before a kick), unless the owner closed.
	ReportStateChange();
	DeliverReceived(std::numeric_limits<int64>::max());
	{
		FScopedMutexLock Lock(StateLock);
		Previous = State;
		State = ELwsWebSocketState::None;
		LastGameThreadState.store(ELwsWebSocketState::None, std::memory_order_release);
		Reason = CloseReason;
		Code = CloseCode;
		bClean = bWasClean;
	}
	QNV_LOG(LogWebSockets, Verbose, u"FLwsWebSocket[%d]::GameThreadFinalize: setting State=%s PreviousState=%s", Identifier,
		LexToString(ELwsWebSocketState::None), LexToString(Previous));
	if (Previous == ELwsWebSocketState::Error)
	{
		ConnectionErrorEvent.Broadcast(Reason);
	}
	else
	{
		ClosedEvent.Broadcast(static_cast<int32>(Code), Reason, bClean);
	}
}
