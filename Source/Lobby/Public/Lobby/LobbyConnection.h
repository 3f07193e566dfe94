// FLobbyConnection: the request transport of the lobby service for one local product user. It
// opens the user's lobby socket lazily through a connect task, sends requests as their JSON text,
// keeps each until its response arrives or it times out, resends the requests the service asks to
// repeat, reconnects with a capped, jittered back-off and hands pushed notifications to handlers
// registered by name. The lobby client owns one per user and closes it before letting it go.
//
// Ticking thread only: API calls, Tick, the core ticker's delegates, the socket's events and the
// task manager's completion all run there. Completions run from those calls (never posted) and
// may call back into the connection: the close and cancel paths take their records out first.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "Lobby/LobbySocket.h"
#include "Lobby/LobbyWire.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_platform.h"

class FCoreTicker;

namespace Zelk::Farlink
{
class IPlatformInterface;

enum class ELobbyConnectionState : int32
{
	NotConnected = 0,
	Connecting = 1,
	Connected = 2,
	Retrying = 3,
};

// Why a connection closed or a lobby was removed; the names are what the logs print.
enum class ELobbyConnectionCloseReason : int32
{
	NoReason = 0,
	Shutdown = 1,
	ConnectionFailure = 2,
	NoWebSocket = 3,
	LobbyNotFound = 4,
	InvalidLock = 5,
	CreateLobbyFailure = 6,
	JoinLobbyFailure = 7,
	DestroyingLobby = 8,
	LeavingLobby = 9,
	MemberLeft = 10,
	LoggedOut = 11,
	HeartbeatFailure = 12,
	RestoreFailure_Update = 13,
	RestoreFailure_LobbyFull = 14,
	RestoreFailure_NoPermission = 15,
	RestoreFailure_LobbyNotFound = 16,
	RestoreFailure_UnexpectedError = 17,
	RecoverFailure_BadResponse = 18,
	RecoverFailure_NotAMember = 19,
	RecoverFailure_LobbyPermissions = 20,
};

// "ConnectionFailure"; "Unknown" outside the table.
const TCHAR* LobbyCloseReasonName(ELobbyConnectionCloseReason Reason);
// "NotConnected", "Connecting", "Connected", "Retrying"; "Unknown" otherwise.
const TCHAR* LobbyConnectionStateName(ELobbyConnectionState State);

// The configured socket URL with every placeholder "`deploymentId" (any case) replaced, in one
// pass, by the deployment id percent-encoded as one path segment.
FString FillLobbySocketUrl(const FString& Configured, const FString& DeploymentId);

// Alternative 0 the open socket, alternative 1 the failure.
using FSocketOrResult = TOneOf<FLobbySocket*, QNV_EResult>;
using FLobbyRequestCompletion = TCallable<void(const FLobbyResponseOrResult&)>;

// The base of the objects notification handlers parse pushed messages into.
class FLobbyNotification
{
public:
	virtual ~FLobbyNotification() = default;
};

using FLobbyNotificationOrResult = TOneOf<TStrongPtr<FLobbyNotification>, QNV_EResult>;

struct FLobbyNotificationHandler
{
	// The parsed message to the notification; empty when it does not read.
	TCallable<TStrongPtr<FLobbyNotification>(const FJsonObject&)> Parse;
	TCallable<void(const FLobbyNotificationOrResult&)> Handle;
};

struct FPendingLobbyRequest
{
	TStrongPtr<FLobbyRequest> Request;
	// The text as sent: a resend does not write it again.
	FString MessageText;
	FLobbyRequestCompletion OnComplete;
	// Resends done so far (0 after the first send).
	int32 SendAttempts = 0;
	// Seconds since the last send.
	double ElapsedSeconds = 0.0;
	bool bTimedOut = false;
	// The scheduled single resend; 0 when none.
	FDelegateId ResendTickerHandle = 0;
};

// The "LobbyClient" settings the connection reads. Times are taken only above 0 and counts only
// when not negative; anything else keeps the value before.
struct FLobbyConnectionSettings
{
	double SentMessageTimeout = 10.0;
	int32 InitialRetryDelaySeconds = 5;
	int32 MaxRetryIntervalSeconds = 15;
	int32 MaxConnectionRetries = 3;
	int32 InitialResendDelayMs = 100;
	int32 MaxResendDelayMs = 2000;
	int32 MaxSendRetries = 3;
	double WebSocketConnectTaskMaxNetworkWaitSeconds = 15.0;
	// The bound of one received message in UTF-8 bytes, "MaxMessageSizeBytes".
	int64 MaxMessageSizeBytes = DefaultMaxLobbyMessageBytes;
};

class FLobbyConnection
{
public:
	// A new connection with its self reference, the defaults and LoadConfig run once. Ticker null
	// means the process-wide core ticker; an empty factory the threaded-tick WebSocket module.
	template <typename TConnection = FLobbyConnection, typename... TArgs>
	static TStrongPtr<TConnection> Create(TArgs&&... Args)
	{
		TStrongPtr<TConnection> Connection = MakeStrong<TConnection>(std::forward<TArgs>(Args)...);
		Connection->Self = Connection;
		Connection->LoadConfig();
		return Connection;
	}

	FLobbyConnection(const TWeakRef<IPlatformInterface>& InPlatform, QNV_ProductUserId InLocalUserId, FCoreTicker* InTicker = nullptr,
		FLobbyWebSocketFactory InSocketFactory = FLobbyWebSocketFactory());
	// Closes the socket; pending records and waiting sends go without their completions.
	virtual ~FLobbyConnection();
	FLobbyConnection(const FLobbyConnection&) = delete;
	FLobbyConnection& operator=(const FLobbyConnection&) = delete;

	// Reads section "LobbyClient".
	virtual void LoadConfig();
	// Counts the pending requests' time and times out those past SentMessageTimeout (on the tick
	// after the one in which they passed it).
	virtual void Tick(float DeltaSeconds);
	virtual bool IsConnected() const;
	// Closes a connection that is not NotConnected: waiting sends get QNV_NoConnection and pending
	// requests QNV_Canceled.
	virtual void Close(ELobbyConnectionCloseReason Reason);
	QNV_ProductUserId GetLocalUserId() const { return LocalUserId; }
	ELobbyConnectionState GetState() const { return State; }
	// Sends Message (Request's text); Completion runs once.
	virtual void SendRequest(const TStrongPtr<FLobbyRequest>& Request, FString Message, FLobbyRequestCompletion Completion);
	virtual void AddNotificationHandler(const FString& Name, FLobbyNotificationHandler Handler);
	// Called with (new state, old state) on every change.
	virtual void SetOnStateChanged(TCallable<void(ELobbyConnectionState, ELobbyConnectionState)> Callable);
	virtual void DumpState() const;
	virtual void OnApplicationStatusChanged(QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds);
	virtual void OnNetworkStatusChanged(QNV_ENetworkStatus Old, QNV_ENetworkStatus New);
	// "LobbyClient" "LobbySocketURL" with the deployment id in place of the placeholder; empty
	// (with an Error) when the key is absent.
	virtual FString GetSocketURL() const;

	const FLobbyConnectionSettings& GetSettings() const { return Settings; }
	float GetNextRetryDelaySeconds() const { return NextRetryDelaySeconds; }
	int32 GetRetryCount() const { return RetryCount; }
	int32 NumPendingRequests() const { return PendingRequests.Num(); }
	int32 NumWaitingSends() const { return WaitingSends.Num(); }

protected:
	virtual void SendWhenConnected(TCallable<void(const FSocketOrResult&)> Send);
	// Queues the connect task in the user's product-user queue.
	virtual void StartConnectTask(const FString& Url, TCallable<void(const FLobbySocketResult&)> Completion);
	virtual bool CanResend(int32 Attempts) const { return Attempts < Settings.MaxSendRetries; }
	virtual float GetResendDelayMs(int32 Attempts);
	virtual bool CanRetryConnection() const { return RetryCount < Settings.MaxConnectionRetries; }
	virtual float ComputeNextRetryDelaySeconds();
	// A uniform number in [0, 1] for the jitter.
	virtual float NextJitterUnit();

	const TWeakRef<FLobbyConnection>& AsWeak() const { return Self; }
	FCoreTicker& GetTicker() const { return *Ticker; }
	const TWeakRef<IPlatformInterface>& GetPlatform() const { return Platform; }
	const FLobbyWebSocketFactory& GetSocketFactory() const { return SocketFactory; }

private:
	void CloseConnection(ELobbyConnectionCloseReason Reason, QNV_EResult Result, bool bRetry);
	void CancelPendingRequests(ELobbyConnectionCloseReason Reason, bool bKeepResendable);
	void Connect(TCallable<void(QNV_EResult)> Completion);
	void OnConnectResult(const FLobbySocketResult& Result, const TCallable<void(QNV_EResult)>& Completion);
	void ScheduleReconnect();
	void OnReconnectResult(QNV_EResult Result);
	void OnConnectionEstablished();
	void OnMessage(const FString& Text);
	void RetrySingleMessage(const FString& RequestId);
	void SetState(ELobbyConnectionState NewState);
	void SendStep(const FSocketOrResult& SocketOrResult, const FString& RequestId, FPendingLobbyRequest& Record);
	void CompleteWaitingSends(QNV_EResult Result);
	void RemovePending(const FString& RequestId);
	// Takes the record out of the table and the order; false when it was not pending.
	bool TakePending(const FString& RequestId, FPendingLobbyRequest& Out);
	void ClearResend(FPendingLobbyRequest& Record);

	TWeakRef<FLobbyConnection> Self;
	TArray<TCallable<void(const FSocketOrResult&)>> WaitingSends;
	THashMap<FString, FPendingLobbyRequest> PendingRequests;
	TArray<FString> PendingOrder;
	ELobbyConnectionState State = ELobbyConnectionState::NotConnected;
	FDelegateId RetryTickerHandle = 0;
	TCallable<void(ELobbyConnectionState, ELobbyConnectionState)> OnStateChanged;
	QNV_ProductUserId LocalUserId;
	TStrongPtr<FLobbySocket> Socket;
	THashMap<FString, FLobbyNotificationHandler> NotificationHandlers;
	FLobbyConnectionSettings Settings;
	float NextRetryDelaySeconds = 0.0f;
	int32 RetryCount = 0;
	QNV_ENetworkStatus NetworkStatus = QNV_NS_Online;

	TWeakRef<IPlatformInterface> Platform;
	FCoreTicker* Ticker;
	FLobbyWebSocketFactory SocketFactory;
};
} // namespace Zelk::Farlink
