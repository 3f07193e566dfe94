// FLobbySocket: the WebSocket of one local product user to the lobby service, as the lobby
// connection sees it. It builds the upgrade (the backend's default headers and the bearer
// authorisation), joins received text fragments into whole messages under a size bound, and hands
// the four socket events to four replaceable callables. FWebSocketConnectTask opens it in the
// product user's task queue, so that the upgrade carries the user's current access token, and
// completes once with the open socket or a result code.
//
// Ticking thread only: the task manager runs the task there and the WebSocket module raises its
// events there; the per-tick hook the socket gives the threaded-tick module does nothing. Both
// objects live in TStrongPtr blocks; every handler they bind holds its owner weakly.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "IWebSocket.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

// Makes the WebSocket for (URL, offered sub-protocols, upgrade headers); null when none can be made.
using FLobbyWebSocketFactory =
	TCallable<TStrongPtr<IWebSocket>(const FString&, const TArray<FString>&, const THashMap<FString, FString>&)>;

// Sockets of the "ThreadedTickWebSocket" module with a tick hook that does nothing.
FLobbyWebSocketFactory MakeThreadedTickLobbyWebSocketFactory();

// The bound of one received message, whole or joined from fragments, in UTF-8 bytes by default.
inline constexpr int64 DefaultMaxLobbyMessageBytes = 4 * 1024 * 1024;

class FLobbySocket
{
public:
	// Platform may be empty (no default headers are sent then).
	static TStrongPtr<FLobbySocket> Create(const TWeakRef<IPlatformInterface>& InPlatform, FLobbyWebSocketFactory InFactory,
		int64 InMaxMessageBytes = DefaultMaxLobbyMessageBytes);

	// Closes the WebSocket (status 1000) when it is still connected: a socket nobody owns would
	// otherwise stay open, authenticated and unread, until the service closes it.
	virtual ~FLobbySocket();
	FLobbySocket(const FLobbySocket&) = delete;
	FLobbySocket& operator=(const FLobbySocket&) = delete;

	// One text frame when connected; otherwise an Error line and the text is dropped.
	virtual void SendWebSocketMessage(const FString& Message);
	// Opens the WebSocket to Url with "Authorization" set to Authorization.
	virtual void Connect(const FString& Url, const FString& Authorization);
	// Unbinds from the WebSocket, closes it with 1000 when connected and lets it go. The callables
	// stay bound.
	virtual void Close();
	virtual bool IsConnected() const;

	// An empty callable unbinds.
	virtual void SetOnConnected(TCallable<void()> Callable) { OnConnected = std::move(Callable); }
	virtual void SetOnConnectionError(TCallable<void(const FString&)> Callable) { OnConnectionError = std::move(Callable); }
	virtual void SetOnClosed(TCallable<void(int32, const FString&, bool)> Callable) { OnClosed = std::move(Callable); }
	virtual void SetOnMessage(TCallable<void(const FString&)> Callable) { OnMessage = std::move(Callable); }

	// The text the connection-error callable receives when a message passes the bound.
	static const TCHAR* MessageTooLargeError() { return u"Lobby message exceeds the size limit"; }

private:
	FLobbySocket(const TWeakRef<IPlatformInterface>& InPlatform, FLobbyWebSocketFactory InFactory, int64 InMaxMessageBytes);
	void Unbind();
	void HandleFragment(const FString& Fragment, bool bLast);

	TWeakRef<FLobbySocket> Self;
	TWeakRef<IPlatformInterface> Platform;
	TCallable<void()> OnConnected;
	TCallable<void(const FString&)> OnConnectionError;
	TCallable<void(int32, const FString&, bool)> OnClosed;
	TCallable<void(const FString&)> OnMessage;
	TStrongPtr<IWebSocket> WebSocket;

	FLobbyWebSocketFactory Factory;
	int64 MaxMessageBytes;
	// The fragments of the message being received, and their UTF-8 size.
	FString Partial;
	int64 PartialBytes = 0;
	FDelegateId ConnectedHandle = 0;
	FDelegateId ErrorHandle = 0;
	FDelegateId ClosedHandle = 0;
	FDelegateId FragmentHandle = 0;
};

// Alternative 0 the open socket, alternative 1 the failure.
using FLobbySocketResult = TOneOf<TStrongPtr<FLobbySocket>, QNV_EResult>;

// The result a connection error text stands for: QNV_InvalidAuth, QNV_AccessDenied,
// QNV_NoConnection, or QNV_UnexpectedError when the text holds none of the known pieces.
QNV_EResult MapLobbySocketError(const FString& Error);

class FWebSocketConnectTask final : public FProductUserBackendTask
{
public:
	// Clock gives monotonic seconds (the platform's clock); MaxWaitSeconds bounds how long the task
	// waits for the network before it is started anyway.
	FWebSocketConnectTask(const TWeakRef<IPlatformFrame>& InOwner, const TWeakRef<IPlatformInterface>& InPlatform,
		QNV_ProductUserId InLocalUserId, const FString& InUrl, double InMaxWaitSeconds, TCallable<double()> InClock,
		FLobbyWebSocketFactory InFactory, int64 InMaxMessageBytes, TCallable<void(const FLobbySocketResult&)> InOnComplete);

	// The task builds no HTTP request.
	QNV_EResult CreateRequest() override { return QNV_Success; }
	// True while the task has waited no longer than its bound; past it, a Warning and false, so the
	// task starts although the network is not online.
	bool RequiresNetwork() const override;
	bool RequiresSdkConfig() const override { return false; }
	// Opens the socket once.
	void ProcessWithAuthorization(const FString& Authorization) override;
	// Posts the completion: the socket, the failure, or QNV_Canceled for a cancelled task. A
	// socket that is not delivered is closed here.
	void TriggerCompletion() override;
	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return u"FWebSocketConnectTask"; }
	void FinishWithResult(QNV_EResult Code) override;

	// QNV_Success while Result holds a socket, else the code it holds.
	QNV_EResult GetResultCode() const;
	const TStrongPtr<FLobbySocket>& GetSocket() const { return Socket; }

private:
	TStrongPtr<FLobbySocket> Socket;
	FString Url;
	double TaskInitializationTime;
	double MaxTaskWaitingTime;
	FLobbySocketResult Result{QNV_UnexpectedError};
	TCallable<void(const FLobbySocketResult&)> OnComplete;
	TCallable<double()> Clock;
	TWeakRef<IPlatformInterface> Platform;
	FLobbyWebSocketFactory Factory;
	int64 MaxMessageBytes;
};
} // namespace Zelk::Farlink
