// FStompConnection: the push connection of one logged-in product user, STOMP over a secure
// WebSocket. It authorises itself with the user's Connect access token, tells its owner when it is
// connected or lost, and opens itself again after a jittered back-off or, once the owner says the
// network is back, from the owner's schedule.
//
// Owned by FStompMessaging's per-user entry (TStrongPtr). Ticking thread only: the clients of the
// "Stomp" module raise their events there, and every handler the connection binds holds only a
// weak reference to it, so one that fires after the connection is gone does nothing.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "IStompClient.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
enum class EStompConnectionState : int32
{
	Idle = 0,
	Connecting = 1,
	Connected = 2,
	// Lost while the network was online; a reconnect is scheduled.
	Reconnecting = 3,
	// Lost while the network was not online; nothing is scheduled.
	WaitingForNetwork = 4,
	// An attempt failed before it was accepted; a reconnect is scheduled.
	ConnectFailed = 5,
};

// (address, authorization value, upgrade headers) -> a new client, not connected. The default
// makes the "Stomp" module's clients; tests give fakes.
using FStompClientFactory = TCallable<TStrongPtr<IStompClient>(const FString&, const FString&, const THashMap<FString, FString>&)>;
FStompClientFactory MakeStompModuleClientFactory();

// The next reconnect wait from the current one: the current grown by half, at least the initial
// and at most the maximum, times a jitter factor from 0.8 to 1.25 (Random01 from 0 to 1); a current
// wait above the maximum is followed by exactly the maximum.
float NextRetryDelay(float CurrentSeconds, int32 InitialSeconds, int32 MaxSeconds, float Random01);
// The same with Random01 from the low 24 bits of the C library's rand().
float NextRetryDelay(float CurrentSeconds, int32 InitialSeconds, int32 MaxSeconds);

struct FStompConnectionSettings
{
	int32 ClientHeartbeatIntervalMs = 30000;
	int32 ServerHeartbeatIntervalMs = 30000;
	int32 InitialRetryDelaySeconds = 5;
	int32 MaxRetryIntervalSeconds = 60;
};

class FStompConnection
{
public:
	using FStateChanged = TMultiDelegate<void(EStompConnectionState)>;

	// Url is the expanded address; UrlSource, when set, gives the owner's current address to a
	// connection made while it had none.
	static TStrongPtr<FStompConnection> Create(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
		const FString& Url, const FStompConnectionSettings& Settings, FStompClientFactory ClientFactory,
		TCallable<FString()> UrlSource = TCallable<FString()>());

	FStompConnection() = default;
	virtual ~FStompConnection();
	FStompConnection(const FStompConnection&) = delete;
	FStompConnection& operator=(const FStompConnection&) = delete;

	// Opens a client with the user's Connect token when none is open. Only "wss://" (any case) is
	// opened: the upgrade carries the token.
	virtual void Connect();
	// Sends Body as UTF-8 text with "content-type" and "content-length"; the caller sends only while
	// the client is connected. Outcomes are only logged.
	virtual void Send(const FString& Destination, const FString& Body);
	virtual TStrongPtr<IStompClient> GetStompClient() const { return StompClient; }
	virtual TStrongPtr<IStompClient> CreateClient(const FString& Authorization);
	// Connect once RetryDelaySeconds of core-ticker time have passed, then grow the delay.
	virtual void ScheduleReconnect();

	// Broadcast when the state becomes Connected, Reconnecting or WaitingForNetwork.
	FStateChanged StateChanged;

	QNV_ProductUserId LocalUserId = nullptr;
	FString Url;
	int32 ClientHeartbeatIntervalMs = 30000;
	int32 ServerHeartbeatIntervalMs = 30000;
	int32 InitialRetryDelaySeconds = 5;
	int32 MaxRetryIntervalSeconds = 60;
	// The wait of the next scheduled reconnect.
	float RetryDelaySeconds = 0.0f;
	EStompConnectionState State = EStompConnectionState::Idle;
	// Written by the owner: 0 disabled, 1 offline, 2 online.
	int32 NetworkStatus = 2;

private:
	void OnConnected();
	void OnConnectionError(const FString& Error);
	void OnConnectionLost(const FString& Reason);
	void SetStateAndBroadcast(EStompConnectionState NewState);

	TWeakRef<FStompConnection> Self;
	TWeakRef<IPlatformInterface> Platform;
	FStompClientFactory ClientFactory;
	TCallable<FString()> UrlSource;
	TStrongPtr<IStompClient> StompClient;
	// The attempt's connection-error binding, removed once the service accepts: a later error is a
	// loss, and a loss schedules one reconnect.
	FDelegateId AttemptErrorHandle = 0;
};
} // namespace Zelk::Farlink
