// The libwebsockets thread's side of FLwsWebSocket: starting the connection, writing queued frames
// and a requested close, and the library's callbacks (handshake, received data, close, liveness).
#include "LwsWebSocket.h"

#include "HAL/PlatformTime.h"
#include "Http/UrlUtilities.h"
#include "Linux/LwsPlatform.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"
#include "LwsReceivedText.h"
#include "LwsUrl.h"
#include "LwsWebSocketShared.h"
#include "LwsWebSocketsManager.h"
#include "SslModule.h"
#include "String/CharConversion.h"

#include <openssl/x509_vfy.h>

#include <cstring>
#include <string>

using namespace LwsWebSocketShared;

bool FLwsWebSocket::ConnectInternal(FLwsWebSocketsManager& Manager)
{
	{
		FScopedMutexLock Lock(StateLock);
		QNV_LOG(LogWebSockets, Verbose, u"FLwsWebSocket[%d]::ConnectInternal: setting State=%s PreviousState=%s",
			Identifier, LexToString(ELwsWebSocketState::Connecting), LexToString(State));
		State = ELwsWebSocketState::Connecting;
	}
	bCloseHandedToLibrary = false;

	if (bHasInvalidUpgradeHeader)
	{
		// Nothing is sent: a line break in a header would let the rest pose as headers of its own.
		FailConnect(FString::Printf(u"Invalid upgrade header '%s'", *InvalidUpgradeHeader));
		return false;
	}

	// The host that the allow-list and the pins judge must be the host connected to.
	FLwsUrl Parts;
	if (!ParseLwsUrl(Url, Parts))
	{
		FailConnect(FString(BadUrlReason));
		return false;
	}
	const std::string& Path = Parts.Path;
	const int Port = Parts.Port;

	int SslFlags = 0;
	const std::string& SchemeText = Parts.Scheme;
	if (SchemeText == "wss")
	{
		SslFlags = LCCSCF_USE_SSL;
	}
#if QNV_WEBSOCKETS_DEVELOPMENT
	else if (SchemeText == "wss+insecure")
	{
		SslFlags = LCCSCF_USE_SSL | LCCSCF_ALLOW_SELFSIGNED;
	}
#endif
	else if (SchemeText != "ws")
	{
		FailConnect(FString::Printf(u"Bad protocol '%s'. Use either 'ws', 'wss', or 'wss+insecure'",
			*LoggableText(FString(FUtf8ToWide(SchemeText.c_str()).Get()))));
		return false;
	}
#if !QNV_WEBSOCKETS_DEVELOPMENT
	if (SslFlags != 0 && ReadLwsSetting(u"bDisableCertValidation"))
	{
		QNV_LOG(LogWebSockets, Warning,
			u"FLwsWebSocket[%d]::ConnectInternal: bDisableCertValidation is ignored: certificates are always checked",
			Identifier);
	}
#endif

	std::string ProtocolText;
	for (const FString& Protocol : Protocols)
	{
		if (!ProtocolText.empty())
		{
			ProtocolText += ",";
		}
		const FWideToUtf8 Utf8Protocol(*Protocol);
		ProtocolText.append(Utf8Protocol.Get(), Utf8Protocol.Length());
	}

	const std::string& Host = Parts.Host;
	// The Host header names the port whenever it is not the scheme's default, as HTTP asks: a
	// server or proxy on another port routes by it. The library cuts the header at its first colon
	// again for the certificate's name check, so an IPv6 literal keeps the bare form.
	std::string HostHeader = Host;
	if (Port != (SslFlags != 0 ? 443 : 80) && Host.find(':') == std::string::npos)
	{
		HostHeader += ":" + std::to_string(Port);
	}
	lws_client_connect_info Info;
	std::memset(&Info, 0, sizeof(Info));
	Info.context = Manager.GetLwsContext();
	Info.address = Host.c_str();
	Info.port = Port;
	// A redirect is never followed: its target was never judged by the allow-list or the pins of
	// the host asked for.
	Info.ssl_connection = SslFlags | LCCSCF_HTTP_NO_FOLLOW_REDIRECT;
	Info.path = Path.c_str();
	Info.host = HostHeader.c_str();
	Info.origin = Host.c_str();
	Info.protocol = ProtocolText.empty() ? nullptr : ProtocolText.c_str();
	Info.ietf_version_or_minus_one = -1;
	Info.userdata = this;
	Info.retry_and_idle_policy = &Manager.GetIdlePolicy();
	HangUpAfterSeconds = static_cast<double>(Manager.GetIdlePolicy().secs_since_valid_hangup);
	if (lws_client_connect_via_info(&Info) == nullptr)
	{
		FailConnect(FString(CouldNotInitializeReason));
		return false;
	}
	QNV_LOG(LogWebSockets, Verbose, u"FLwsWebSocket[%d]::ConnectInternal: lws_client_connect_via_info succeeded",
		Identifier);
	return true;
}

void FLwsWebSocket::LwsThreadTick()
{
	bool bClosing = false;
	{
		FScopedMutexLock Lock(StateLock);
		if (State != ELwsWebSocketState::Connected)
		{
			return;
		}
		if (RequestedCloseCode != 0)
		{
			State = ELwsWebSocketState::ClosingByRequest;
			bClosing = true;
		}
	}
	if (bClosing)
	{
		QNV_LOG(LogWebSockets, Verbose,
			u"FLwsWebSocket[%d]::LwsThreadTick: Close requested while connected, setting State=%s PreviousState=%s",
			Identifier, LexToString(ELwsWebSocketState::ClosingByRequest), LexToString(ELwsWebSocketState::Connected));
		if (bNeedsWritableRequest && Wsi != nullptr)
		{
			lws_callback_on_writable(Wsi);
		}
		return;
	}
	// One look at the queue: the ticking thread may queue a frame between two looks, and a second
	// look that saw it would clear the flag without a writable request, leaving the frame unsent.
	const bool bQueueEmpty = SendQueue.IsEmpty();
	if (!bQueueEmpty && bNeedsWritableRequest && Wsi != nullptr)
	{
		lws_callback_on_writable(Wsi);
	}
	bNeedsWritableRequest = bQueueEmpty;
}

bool FLwsWebSocket::HasWorkForServiceThread()
{
	{
		FScopedMutexLock Lock(StateLock);
		if (State != ELwsWebSocketState::Connected)
		{
			return false;
		}
		if (RequestedCloseCode != 0)
		{
			return true;
		}
	}
	return !SendQueue.IsEmpty() && bNeedsWritableRequest;
}

void FLwsWebSocket::SendFromQueue()
{
	std::unique_ptr<FLwsSendBuffer> Buffer = SendQueue.Dequeue();
	if (!Buffer)
	{
		bNeedsWritableRequest = true;
		return;
	}
	const int32 Size = Buffer->GetDataSize();
	// The library writes a frame whole: what the socket does not take at once it keeps and sends
	// before it reports the socket writable again.
	const int Result = lws_write(Wsi, Buffer->Payload.GetData() + LwsPrePadding, static_cast<size_t>(Size),
		Buffer->bIsBinary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
	QueuedSendBytes.fetch_sub(RecordCost(static_cast<uint64>(Size)), std::memory_order_acq_rel);
	if (Result < 0)
	{
		QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]::SendFromQueue: Error writing buffer Size=%d bIsBinary=%d",
			Identifier, Size, static_cast<int32>(Buffer->bIsBinary));
	}
	else
	{
		QNV_LOG(LogWebSockets, VeryVerbose, u"FLwsWebSocket[%d]::SendFromQueue: Wrote %d bytes", Identifier, Size);
	}
	// Every queued frame leaves while the socket takes them: the next writable callback is asked
	// for at once, as the library expects one write per callback.
	bNeedsWritableRequest = SendQueue.IsEmpty();
	if (!bNeedsWritableRequest)
	{
		lws_callback_on_writable(Wsi);
	}
}

bool FLwsWebSocket::ReceiveChunk(lws* InWsi, const uint8* Data, uint64 Size)
{
	if (GetState() != ELwsWebSocketState::Connected && GetState() != ELwsWebSocketState::ClosingByRequest)
	{
		// The connection is being failed: nothing more is taken from it.
		return true;
	}
	const uint64 BytesLeft = static_cast<uint64>(lws_remaining_packet_payload(InWsi));
	QNV_LOG(LogWebSockets, VeryVerbose, u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_CLIENT_RECEIVE Length=%d BytesLeft=%d",
		Identifier, static_cast<int32>(Size), static_cast<int32>(BytesLeft));
	// A peer that sends faster than the owner ticks fills the queues up to the limit and no further.
	const int64 Cost = (bWantsMessageEvents ? RecordCost(Size) : 0) + (bWantsRawMessageEvents ? RecordCost(Size) : 0);
	const int64 Queued = QueuedReceivedBytes.load(std::memory_order_acquire);
	if (Queued + Cost > MaxQueuedReceivedBytes)
	{
		QNV_LOG(LogWebSockets, Warning,
			u"FLwsWebSocket[%d]: %lld received bytes wait for the owner and %d more pass the limit of %lld: closing the connection with %d",
			Identifier, static_cast<long long>(Queued), static_cast<int32>(Size), static_cast<long long>(MaxQueuedReceivedBytes),
			static_cast<int32>(PolicyViolation));
		{
			FScopedMutexLock Lock(StateLock);
			State = ELwsWebSocketState::Closed;
			CloseCode = PolicyViolation;
			CloseReason = FString(ReceiveLimitReason);
			bWasClean = false;
			Wsi = nullptr;
		}
		const FWideToUtf8 Reason(ReceiveLimitReason);
		lws_close_reason(InWsi, static_cast<lws_close_status>(PolicyViolation),
			reinterpret_cast<unsigned char*>(const_cast<char*>(Reason.Get())), static_cast<size_t>(Reason.Length()));
		return false;
	}
	QueuedReceivedBytes.fetch_add(Cost, std::memory_order_acq_rel);
	const bool bFinalFragment = lws_is_final_fragment(InWsi) != 0;
	if (bWantsMessageEvents)
	{
		// Only whole characters are decoded; one cut by the chunk's end waits for the next chunk.
		ReceiveBuffer += TextAssembler.Append(Data, Size, bFinalFragment && BytesLeft == 0);
		ReceivedTextCost += RecordCost(Size);
		if (BytesLeft == 0)
		{
			std::unique_ptr<FLwsReceivedText> Record = std::make_unique<FLwsReceivedText>();
			Record->Text = std::move(ReceiveBuffer);
			ReceiveBuffer = FString();
			Record->bIsLastFragment = bFinalFragment;
			Record->Cost = ReceivedTextCost;
			ReceivedTextCost = 0;
			ReceivedTextQueue.Enqueue(std::move(Record));
		}
	}
	if (bWantsRawMessageEvents)
	{
		std::unique_ptr<FLwsReceivedRaw> Record = std::make_unique<FLwsReceivedRaw>();
		Record->Data.Append(Data, static_cast<int32>(Size));
		// A fragment that does not end its message says more is to come, even when the fragment
		// itself is complete: a reader joins a message's fragments whole.
		Record->BytesRemaining = (BytesLeft == 0 && !bFinalFragment) ? 1 : BytesLeft;
		ReceivedRawQueue.Enqueue(std::move(Record));
	}
	return true;
}

int32 FLwsWebSocket::LwsCallback(lws* InWsi, int32 Reason, void* User, void* In, uint64 Len)
{
	(void)User;
	switch (Reason)
	{
	case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
	{
		FString Error = In != nullptr && Len > 0 ? DecodeUtf8Bytes(static_cast<const uint8*>(In), Len)
												 : (In != nullptr ? DecodeUtf8Bytes(static_cast<const uint8*>(In), std::strlen(static_cast<const char*>(In))) : FString());
		if (bHeaderDidNotFit)
		{
			Error = FString(CouldNotInitializeReason);
		}
		FScopedMutexLock Lock(StateLock);
		Wsi = nullptr;
		const ELwsWebSocketState Previous = State;
		if (State == ELwsWebSocketState::Connected || State == ELwsWebSocketState::ClosingByRequest)
		{
			State = ELwsWebSocketState::Closed;
			bWasClean = false;
			CloseCode = AbnormalClosure;
		}
		else if (State != ELwsWebSocketState::Closed)
		{
			State = ELwsWebSocketState::Error;
		}
		CloseReason = Error;
		QNV_LOG(LogWebSockets, Verbose,
			u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_CLIENT_CONNECTION_ERROR, setting State=%s CloseReason=%s PreviousState=%s",
			Identifier, LexToString(State), *LoggableText(Error), LexToString(Previous));
		return -1;
	}
	case LWS_CALLBACK_CLIENT_ESTABLISHED:
	{
		{
			FScopedMutexLock Lock(StateLock);
			QNV_LOG(LogWebSockets, Verbose,
				u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_CLIENT_ESTABLISHED, setting State=%s PreviousState=%s",
				Identifier, LexToString(ELwsWebSocketState::Connected), LexToString(State));
			State = ELwsWebSocketState::Connected;
			bEstablished = true;
			Wsi = InWsi;
		}
		LastSignOfLifeSeconds = FPlatformClock::Seconds();
		bNeedsWritableRequest = SendQueue.IsEmpty();
		if (!bNeedsWritableRequest)
		{
			lws_callback_on_writable(InWsi);
		}
		return 0;
	}
	case LWS_CALLBACK_CLOSED:
	case LwsPlatform::ClientClosedReason:
	{
		FScopedMutexLock Lock(StateLock);
		if (State == ELwsWebSocketState::Connected || State == ELwsWebSocketState::ClosingByRequest)
		{
			const bool bByRequest = State == ELwsWebSocketState::ClosingByRequest;
			const bool bLocalFailure = bByRequest && LocalFailureCode != 0;
			// The library drops a connection whose peer left a ping unanswered for the whole
			// window; nothing else tells it apart from the peer ending the connection. The half
			// second allows for the two readings of the clock around the library's timer.
			const bool bPeerDead = !bByRequest && HangUpAfterSeconds > 0.0
				&& FPlatformClock::Seconds() - LastSignOfLifeSeconds >= HangUpAfterSeconds - 0.5;
			const ELwsWebSocketState Previous = State;
			Wsi = nullptr;
			State = ELwsWebSocketState::Closed;
			if (bPeerDead)
			{
				QNV_LOG(LogWebSockets, Warning, u"FLwsWebSocket[%d]: the peer did not answer a ping within %d s: connection dropped",
					Identifier, static_cast<int32>(HangUpAfterSeconds));
				CloseReason = FString(PingUnansweredReason);
				CloseCode = AbnormalClosure;
			}
			else if (!bByRequest)
			{
				// A close frame from the peer would have ended the connection before this: the
				// connection ended without one, which is an abnormal closure, not a normal one.
				CloseReason = FString(PeerClosedReason);
				CloseCode = AbnormalClosure;
			}
			else
			{
				CloseReason = bLocalFailure ? LocalFailureReason : FString(OurCloseReason);
				CloseCode = bLocalFailure ? LocalFailureCode : NormalClosure;
			}
			bWasClean = bByRequest && !bLocalFailure;
			QNV_LOG(LogWebSockets, Verbose,
				u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_CLOSED, setting State=%s CloseReason=%s PreviousState=%s",
				Identifier, LexToString(State), *CloseReason, LexToString(Previous));
		}
		else
		{
			QNV_LOG(LogWebSockets, Verbose,
				u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_CLOSED, ignoring and waiting for LWS_CALLBACK_WSI_DESTROY, State=%s",
				Identifier, LexToString(State));
		}
		return 0;
	}
	case LWS_CALLBACK_CLIENT_RECEIVE_PONG:
		LastSignOfLifeSeconds = FPlatformClock::Seconds();
		return 0;
	case LWS_CALLBACK_CLIENT_RECEIVE:
		return ReceiveChunk(InWsi, static_cast<const uint8*>(In), Len) ? 0 : -1;
	case LWS_CALLBACK_CLIENT_WRITEABLE:
	case LWS_CALLBACK_SERVER_WRITEABLE:
	{
		const ELwsWebSocketState Current = GetState();
		if (Current == ELwsWebSocketState::Connected)
		{
			SendFromQueue();
			return 0;
		}
		if (Current == ELwsWebSocketState::ClosingByRequest && !bCloseHandedToLibrary)
		{
			// What the owner sent before it asked to close leaves first, a frame per callback: a
			// close in the same tick as a last message (a goodbye, a leave) would otherwise drop it.
			if (!SendQueue.IsEmpty())
			{
				SendFromQueue();
				lws_callback_on_writable(InWsi);
				return 0;
			}
			bCloseHandedToLibrary = true;
			uint32 Code = 0;
			TArray<uint8> Reason;
			{
				FScopedMutexLock Lock(StateLock);
				Wsi = nullptr;
				Code = RequestedCloseCode;
				Reason = RequestedCloseReason;
			}
			// Close already cut the reason to whole characters within a close frame's 123 bytes.
			lws_close_reason(InWsi, static_cast<lws_close_status>(Code), Reason.GetData(), static_cast<size_t>(Reason.Num()));
			return -1;
		}
		return 0;
	}
	case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
	{
		if (UpgradeHeader.IsEmpty() || In == nullptr)
		{
			return 0;
		}
		const FWideToUtf8 Utf8(*UpgradeHeader);
		char** WritePointer = static_cast<char**>(In);
		// The whole text and a terminator must fit; a header cut short would send a different
		// request, so the connect fails instead.
		if (static_cast<uint64>(Utf8.Length()) + 1 > Len)
		{
			bHeaderDidNotFit = true;
			return -1;
		}
		std::memcpy(*WritePointer, Utf8.Get(), static_cast<size_t>(Utf8.Length()));
		(*WritePointer)[Utf8.Length()] = 0;
		*WritePointer += Utf8.Length();
		return 0;
	}
	case LWS_CALLBACK_WSI_DESTROY:
	{
		FScopedMutexLock Lock(StateLock);
		const ELwsWebSocketState Previous = State;
		if (State == ELwsWebSocketState::ClosingByRequest)
		{
			State = ELwsWebSocketState::Closed;
			CloseReason = LocalFailureCode != 0 ? LocalFailureReason : FString(OurCloseReason);
			CloseCode = LocalFailureCode != 0 ? LocalFailureCode : NormalClosure;
			bWasClean = LocalFailureCode == 0;
		}
		else if (State == ELwsWebSocketState::Connected)
		{
			State = ELwsWebSocketState::Closed;
			bWasClean = false;
			CloseCode = AbnormalClosure;
		}
		else if (State == ELwsWebSocketState::Connecting)
		{
			QNV_LOG(LogWebSockets, Verbose,
				u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_WSI_DESTROY, setting State=%s PreviousState=%s",
				Identifier, LexToString(ELwsWebSocketState::Error), LexToString(State));
			State = ELwsWebSocketState::Error;
			CloseReason = FString(bHeaderDidNotFit ? CouldNotInitializeReason : TimedOutReason);
		}
		if (Previous != ELwsWebSocketState::Connecting)
		{
			QNV_LOG(LogWebSockets, Verbose, u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_WSI_DESTROY, State=%s",
				Identifier, LexToString(State));
		}
		Wsi = nullptr;
		return 0;
	}
	case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
	{
		// A close frame without a status code reports 1005 (no status received): there are no
		// bytes to read one from.
		uint16 StatusCode = 0;
		FString PeerReason;
		ParsePeerClosePayload(static_cast<const uint8*>(In), Len, StatusCode, PeerReason);
		const bool bPeerSpecifiedReason = !PeerReason.IsEmpty();
		FScopedMutexLock Lock(StateLock);
		if (State == ELwsWebSocketState::Connected || State == ELwsWebSocketState::ClosingByRequest)
		{
			const ELwsWebSocketState Previous = State;
			Wsi = nullptr;
			if (PeerReason.IsEmpty())
			{
				PeerReason = FString(NoPeerReason);
			}
			State = ELwsWebSocketState::Closed;
			CloseReason = PeerReason;
			CloseCode = StatusCode;
			bWasClean = true;
			QNV_LOG(LogWebSockets, Verbose,
				u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_WS_PEER_INITIATED_CLOSE, setting State=%s CloseStatus=%d Reason=%s bPeerSpecifiedReason=%d PreviousState=%s",
				Identifier, LexToString(State), static_cast<int32>(StatusCode), *LoggableText(PeerReason),
				bPeerSpecifiedReason ? 1 : 0, LexToString(Previous));
		}
		else
		{
			QNV_LOG(LogWebSockets, Verbose,
				u"FLwsWebSocket[%d]::LwsCallback: Received LWS_CALLBACK_WS_PEER_INITIATED_CLOSE, but ignoring because our State=%s CloseStatus=%d Reason=%s",
				Identifier, LexToString(State), static_cast<int32>(StatusCode), *LoggableText(PeerReason));
		}
		// 0 lets the library answer with a close frame of its own, which completes the closing
		// handshake the peer started; it then ends the connection.
		return 0;
	}
	case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION:
	{
		X509_STORE_CTX* StoreContext = static_cast<X509_STORE_CTX*>(In);
#if QNV_WEBSOCKETS_DEVELOPMENT
		if (ReadLwsSetting(u"bDisableCertValidation"))
		{
			X509_STORE_CTX_set_error(StoreContext, X509_V_OK);
			return 0;
		}
#endif
		if (Len != 1)
		{
			return 1;
		}
		FSslModule* SslModule = GetSslModule();
		ISslCertificateManager* Certificates = SslModule != nullptr ? SslModule->GetCertificateManager() : nullptr;
		if (Certificates == nullptr || StoreContext == nullptr)
		{
			return 1;
		}
		return Certificates->VerifyChain(StoreContext, GetUrlDomain(Url)) ? 0 : 1;
	}
	default:
		return 0;
	}
}
