/*
 * Opens a lobby's WebSocket, joins its text fragments into whole messages under a byte limit, and
 * wraps the opening in a backend task that delivers either a connected socket or a result code.
 * The task creates the socket, installs its handlers and then connects; the first event to arrive
 * settles the task. Completion strips those handlers and hands the socket over, or closes it when
 * a code is delivered instead. Socket events and task handlers hold weak references, because the
 * objects they point to own them. Handlers must be set before Connect, which can report a failure
 * before it returns.
 */
#include "Lobby/LobbySocket.h"

#include "Async/PostedCompletions.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformInterface.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketsModule.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// UTF-8 size of a UTF-16 text: a surrogate half counts 2, so a pair counts 4.
int64 Utf8Size(const FString& Text)
{
	int64 Bytes = 0;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const char16_t Unit = Text[Index];
		// For example U+0041 counts 1, U+00E9 counts 2 and U+20AC counts 3. An emoji outside the
		// basic plane is two surrogates, 2 + 2 = 4, which is its real UTF-8 size.
		Bytes += Unit < 0x80 ? 1 : (Unit < 0x800 || (Unit >= 0xD800 && Unit <= 0xDFFF)) ? 2 : 3;
	}
	return Bytes;
}
} // namespace

FLobbyWebSocketFactory MakeThreadedTickLobbyWebSocketFactory()
{
	return FLobbyWebSocketFactory(
		[](const FString& Url, const TArray<FString>& Protocols, const THashMap<FString, FString>& Headers) -> TStrongPtr<IWebSocket> {
			// The modules are loaded when the factory is invoked, not when it is made, so building
			// a factory costs nothing until a socket connects.
			LoadWebSocketsModule();
			// Nothing of the lobby runs on the module's thread: every event reaches the socket on
			// the ticking thread.
			return LoadThreadedTickWebSocketModule().CreateWebSocket(
				FWebSocketTickFunction([](IWebSocket&) { return WebSocketTickNotDue; }), Url, Protocols, Headers);
		});
}

TStrongPtr<FLobbySocket> FLobbySocket::Create(const TWeakRef<IPlatformInterface>& InPlatform, FLobbyWebSocketFactory InFactory,
	int64 InMaxMessageBytes)
{
	TStrongPtr<FLobbySocket> Socket = AdoptStrong(new FLobbySocket(InPlatform, std::move(InFactory), InMaxMessageBytes));
	// The constructor cannot know its own strong pointer, so Self is set here. Connect hands Self
	// to its event delegates; with an empty Self they would acquire nothing and drop each event.
	Socket->Self = Socket;
	return Socket;
}

FLobbySocket::FLobbySocket(const TWeakRef<IPlatformInterface>& InPlatform, FLobbyWebSocketFactory InFactory, int64 InMaxMessageBytes)
	: Platform(InPlatform)
	, Factory(std::move(InFactory))
	, MaxMessageBytes(InMaxMessageBytes)
{
}

FLobbySocket::~FLobbySocket()
{
	// Removes the delegates from a WebSocket that someone else may still hold, and closes it if it
	// is connected.
	Close();
}

void FLobbySocket::SendWebSocketMessage(const FString& Message)
{
	(void)Message;
	// A message sent without a connection is dropped with a log line; it is not queued for a later
	// connect and the caller gets no result.
	if (!IsConnected())
	{
		QNV_LOG(LogQNVLobby, Error, u"SendWebSocketMessage - Invalid state");
		return;
	}
	QNV_LOG(LogQNVLobby, Verbose, u"SendWebSocketMessage - Sending message: \"%s\"", u"<Redacted>");
	// The local reference keeps the WebSocket alive through the call, even if something reached
	// from SendText calls Close and empties the member.
	const TStrongPtr<IWebSocket> Pinned = WebSocket;
	Pinned->SendText(Message);
}

void FLobbySocket::Connect(const FString& Url, const FString& Authorization)
{
	// Reconnecting drops the former socket, its delegates and any half-received message first, so
	// old events cannot mix with the new connection.
	Close();
	TArray<FString> Protocols;
	Protocols.Add(FString(Url.StartsWith(u"wss://", ESearchCase::IgnoreCase) ? u"wss" : u"ws"));
	THashMap<FString, FString> Headers;
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		TArray<FBackendHeader> Defaults;
		BuildDefaultBackendHeaders(Defaults, Pinned);
		for (const FBackendHeader& Header : Defaults)
		{
			Headers.Put(Header.Name, Header.Value);
		}
	}
	// Put after the defaults, so the caller's authorization is the last value written under this
	// name. It is sent even when the platform is gone and there are no default headers.
	Headers.Put(FString(u"Authorization"), Authorization);
	WebSocket = Factory.IsSet() ? Factory.Invoke(Url, Protocols, Headers) : TStrongPtr<IWebSocket>();
	QNV_LOG(LogQNVLobby, Log, u"Opening Lobby Socket To: \"%s\"", *RedactUrlForLog(*Url));
	if (!WebSocket)
	{
		// Reported inside Connect itself. For the connect task this text matches nothing in
		// MapLobbySocketError, so the task finishes with the result it already had.
		if (OnConnectionError.IsSet())
		{
			OnConnectionError.Invoke(FString(u"WebSocket could not be created"));
		}
		return;
	}
	// The WebSocket holds the delegates and this object holds the WebSocket, so a strong reference
	// in them would be a cycle that keeps both alive.
	const TWeakRef<FLobbySocket> Weak = Self;
	FWebSocketConnectedEvent::FDelegate Connected;
	Connected.BindLambda([Weak]() {
		const TStrongPtr<FLobbySocket> Pinned = Weak.Acquire();
		if (Pinned && Pinned->OnConnected.IsSet())
		{
			// The handler is copied before it runs because it may lead to its own replacement, as
			// TriggerCompletion does by setting empty handlers. The copy keeps the running
			// callable intact; the other events do the same.
			const TCallable<void()> Callable = Pinned->OnConnected;
			Callable.Invoke();
		}
	});
	FWebSocketConnectionErrorEvent::FDelegate Failed;
	Failed.BindLambda([Weak](const FString& Error) {
		const TStrongPtr<FLobbySocket> Pinned = Weak.Acquire();
		if (Pinned && Pinned->OnConnectionError.IsSet())
		{
			const TCallable<void(const FString&)> Callable = Pinned->OnConnectionError;
			Callable.Invoke(Error);
		}
	});
	FWebSocketClosedEvent::FDelegate Closed;
	Closed.BindLambda([Weak](int32 Status, const FString& Reason, bool bClean) {
		const TStrongPtr<FLobbySocket> Pinned = Weak.Acquire();
		if (Pinned && Pinned->OnClosed.IsSet())
		{
			const TCallable<void(int32, const FString&, bool)> Callable = Pinned->OnClosed;
			Callable.Invoke(Status, Reason, bClean);
		}
	});
	FWebSocketTextFragmentEvent::FDelegate Fragment;
	Fragment.BindLambda([Weak](const FString& Text, bool bLast) {
		if (const TStrongPtr<FLobbySocket> Pinned = Weak.Acquire())
		{
			Pinned->HandleFragment(Text, bLast);
		}
	});
	// The delegates are added before Connect so that an event raised during it is not missed. Such
	// an event may call Close and empty the member, hence the local reference.
	const TStrongPtr<IWebSocket> Socket = WebSocket;
	ConnectedHandle = Socket->OnConnected().Add(Connected);
	ErrorHandle = Socket->OnConnectionError().Add(Failed);
	ClosedHandle = Socket->OnClosed().Add(Closed);
	FragmentHandle = Socket->OnTextFragment().Add(Fragment);
	Socket->Connect();
}

void FLobbySocket::HandleFragment(const FString& Fragment, bool bLast)
{
	// The count runs over all fragments of a message. With a limit of 10 bytes, fragments of 6 and
	// 5 make 11 and are refused at the second, whether or not it is the last; exactly 10 passes.
	PartialBytes += Utf8Size(Fragment);
	if (PartialBytes > MaxMessageBytes)
	{
		// Neither joined nor parsed: a peer may not make the client hold what it likes. The
		// connection treats this as a failed socket.
		Partial = FString();
		PartialBytes = 0;
		// The error handler may let go of the last outside reference to this socket, so it is
		// pinned until the function returns.
		const TStrongPtr<FLobbySocket> Keep = Self.Acquire();
		// Closed before the error is reported, so the handler finds a socket that is already
		// unbound and delivers no further fragments.
		Close();
		if (OnConnectionError.IsSet())
		{
			const TCallable<void(const FString&)> Callable = OnConnectionError;
			Callable.Invoke(FString(MessageTooLargeError()));
		}
		return;
	}
	if (!bLast)
	{
		Partial += Fragment;
		return;
	}
	FString Whole;
	// A message that came in one piece is taken as it is. Otherwise the last fragment is appended
	// to the stored ones, and Partial is set back to empty explicitly rather than left in its
	// moved-from state.
	if (Partial.IsEmpty())
	{
		Whole = Fragment;
	}
	else
	{
		Whole = std::move(Partial);
		Whole += Fragment;
		Partial = FString();
	}
	// Reset before the handler runs, so the next message is counted from zero whatever the handler
	// does.
	PartialBytes = 0;
	if (OnMessage.IsSet())
	{
		const TCallable<void(const FString&)> Callable = OnMessage;
		Callable.Invoke(Whole);
	}
}

// Needs a non-null WebSocket, which Close checks before calling.
void FLobbySocket::Unbind()
{
	const TStrongPtr<IWebSocket> Socket = WebSocket;
	Socket->OnConnected().Remove(ConnectedHandle);
	Socket->OnConnectionError().Remove(ErrorHandle);
	Socket->OnClosed().Remove(ClosedHandle);
	Socket->OnTextFragment().Remove(FragmentHandle);
	ConnectedHandle = ErrorHandle = ClosedHandle = FragmentHandle = 0;
}

void FLobbySocket::Close()
{
	if (!WebSocket)
	{
		return;
	}
	// Must come before the member is emptied, because Unbind reads it, and before the close below,
	// so that closing from this side does not raise OnClosed for our own handler.
	Unbind();
	// With the member emptied first, a nested call to Close finds nothing and returns. The local
	// reference carries the socket through the rest.
	const TStrongPtr<IWebSocket> Socket = std::move(WebSocket);
	WebSocket.Reset();
	Partial = FString();
	PartialBytes = 0;
	if (Socket->IsConnected())
	{
		// 1000 is the WebSocket status for a normal closure. A socket still connecting gets no
		// close call; it is only unbound and released.
		Socket->Close(1000, FString());
	}
}

bool FLobbySocket::IsConnected() const
{
	return WebSocket && WebSocket->IsConnected();
}

// Looks for pieces anywhere in the error text, ignoring case, and the first matching group wins: a
// text with both "401" and "timed out" gives QNV_InvalidAuth. QNV_UnexpectedError means nothing
// matched, and FinishWithResult relies on that meaning.
QNV_EResult MapLobbySocketError(const FString& Error)
{
	const auto Has = [&Error](const TCHAR* Piece) { return Error.Find(Piece, ESearchCase::IgnoreCase) >= 0; };
	if (Has(u"401") || Has(u"unauthorized"))
	{
		return QNV_InvalidAuth;
	}
	if (Has(u"403") || Has(u"forbidden") || Has(u"500") || Has(u"501"))
	{
		return QNV_AccessDenied;
	}
	if (Has(u"timed out") || Has(u"502") || Has(u"503"))
	{
		return QNV_NoConnection;
	}
	if (Has(u"HS: ws upgrade response not 101"))
	{
		return QNV_AccessDenied;
	}
	return QNV_UnexpectedError;
}

// TaskInitializationTime calls InClock, and Clock moves from it. Members are initialised in the
// order the class declares them, not in the order of this list, so TaskInitializationTime must
// stay declared ahead of Clock.
FWebSocketConnectTask::FWebSocketConnectTask(const TWeakRef<IPlatformFrame>& InOwner, const TWeakRef<IPlatformInterface>& InPlatform,
	QNV_ProductUserId InLocalUserId, const FString& InUrl, double InMaxWaitSeconds, TCallable<double()> InClock,
	FLobbyWebSocketFactory InFactory, int64 InMaxMessageBytes, TCallable<void(const FLobbySocketResult&)> InOnComplete)
	: FProductUserBackendTask(InOwner, InLocalUserId)
	, Url(InUrl)
	, TaskInitializationTime(InClock.IsSet() ? InClock.Invoke() : 0.0)
	, MaxTaskWaitingTime(InMaxWaitSeconds)
	, OnComplete(std::move(InOnComplete))
	, Clock(std::move(InClock))
	, Platform(InPlatform)
	, Factory(std::move(InFactory))
	, MaxMessageBytes(InMaxMessageBytes)
{
}

bool FWebSocketConnectTask::RequiresNetwork() const
{
	const double Now = Clock.IsSet() ? Clock.Invoke() : 0.0;
	const double Waited = Now - TaskInitializationTime;
	// With a start at 100 s and a maximum of 30 s, the network is still required at 130 s and no
	// longer at 130.5 s. Without a clock both times are 0, so the wait never grows.
	if (Waited <= MaxTaskWaitingTime)
	{
		return true;
	}
	QNV_LOG(LogQNVLobby, Warning,
		u"WebSocket connect task timeouts. Not waiting for network anymore. Waited for %0.2f seconds. TaskInitializationTime=%0.2f, "
		u"CurrentTime=%0.2f, MaxTaskWaitingTime=%0.2f",
		Waited, TaskInitializationTime, Now, MaxTaskWaitingTime);
	return false;
}

void FWebSocketConnectTask::ProcessWithAuthorization(const FString& Authorization)
{
	// Only a queued task may start, so a second authorization or one arriving after a cancel opens
	// no second socket.
	if (GetState() != EBackendTaskState::Queued)
	{
		return;
	}
	SetState(EBackendTaskState::Running);
	Socket = FLobbySocket::Create(Platform, Factory, MaxMessageBytes);
	QNV_LOG(LogQNVLobby, Log, u"Created lobby socket. LocalUserId=[%s] WebSocket=[%p]", *AbbreviateProductUserId(GetLocalUserId()),
		static_cast<const void*>(Socket.Get()));
	// The task owns the socket and the socket owns these handlers, so they hold the task weakly.
	// The casts below are sound because Weak refers to this very task.
	const TWeakRef<FBackendTask> Weak = AsWeak();
	Socket->SetOnConnected(TCallable<void()>([Weak]() {
		const TStrongPtr<FBackendTask> Pinned = Weak.Acquire();
		auto* Task = static_cast<FWebSocketConnectTask*>(Pinned.Get());
		if (Task && !Task->IsDone())
		{
			// The result is stored before the state changes, so whatever the new state sets off
			// already finds the socket in it.
			Task->Result = FLobbySocketResult(Task->Socket);
			Task->SetState(EBackendTaskState::Succeeded);
		}
	}));
	Socket->SetOnConnectionError(TCallable<void(const FString&)>([Weak](const FString& Error) {
		const TStrongPtr<FBackendTask> Pinned = Weak.Acquire();
		auto* Task = static_cast<FWebSocketConnectTask*>(Pinned.Get());
		if (Task && !Task->IsDone())
		{
			Task->FinishWithResult(MapLobbySocketError(Error));
		}
	}));
	Socket->SetOnClosed(TCallable<void(int32, const FString&, bool)>([Weak](int32, const FString&, bool) {
		const TStrongPtr<FBackendTask> Pinned = Weak.Acquire();
		auto* Task = static_cast<FWebSocketConnectTask*>(Pinned.Get());
		// The IsDone test makes the first event decide: a close that follows an error or a success
		// changes nothing. A close before the connect succeeded finishes the task without touching
		// Result.
		if (Task && !Task->IsDone())
		{
			Task->SetState(EBackendTaskState::Finished);
		}
	}));
	// A failure inside Connect can finish the task, and TriggerCompletion resets the Socket
	// member; the local reference keeps the socket alive until Connect returns.
	const TStrongPtr<FLobbySocket> Opening = Socket;
	Opening->Connect(Url, Authorization);
}

void FWebSocketConnectTask::FinishWithResult(QNV_EResult Code)
{
	// An unmatched error text leaves the result it had.
	if (Code != QNV_UnexpectedError)
	{
		Result = FLobbySocketResult(Code);
	}
	SetState(EBackendTaskState::Finished);
}

QNV_EResult FWebSocketConnectTask::GetResultCode() const
{
	// Alternative 0 of the result holds the socket and alternative 1 the code, so a result without
	// a code counts as success.
	const QNV_EResult* Code = Result.GetIf<1>();
	return Code ? *Code : QNV_Success;
}

void FWebSocketConnectTask::TriggerCompletion()
{
	const bool bCancelled = GetState() == EBackendTaskState::Cancelled;
	// A cancel overrides whatever was reached. If the socket had already connected, a code is
	// delivered in its place and the socket is closed below.
	const FLobbySocketResult Delivered = bCancelled ? FLobbySocketResult(QNV_Canceled) : Result;
	if (Socket)
	{
		// The handlers served only the connect phase. Clearing them leaves the receiver a socket
		// on which it can install its own.
		Socket->SetOnConnected(TCallable<void()>());
		Socket->SetOnConnectionError(TCallable<void(const FString&)>());
		Socket->SetOnClosed(TCallable<void(int32, const FString&, bool)>());
		Socket->SetOnMessage(TCallable<void(const FString&)>());
		if (Delivered.ActiveIndex() != 0)
		{
			// Nobody receives it: close it rather than leave it open until the service does.
			Socket->Close();
		}
		Socket.Reset();
	}
	// Overwriting the result drops the task's last reference to the socket, so from here the
	// delivered copy carries it.
	Result = FLobbySocketResult(QNV_UnexpectedError);
	const TStrongPtr<IPlatformFrame> Owner = GetOwner().Acquire();
	if (!Owner || !OnComplete.IsSet())
	{
		return;
	}
	// The receiver runs from the callback queue, not inside the task's completion. The posted call
	// owns both the callable and the delivered result until then.
	PostToCallbackQueue(*Owner, [Completion = std::move(OnComplete), Delivered]() { Completion.Invoke(Delivered); });
}
} // namespace Zelk::Farlink
