// FZelkConnectMessagingClient: the platform component ("Messaging.ZelkConnect") that keeps a push
// connection for every logged-in Zelk account whose login grants the "presence" scope, and delivers
// what is pushed on it to the handlers other components register per account and message type.
// Each attempt is a ZelkConnectStompConnectTask queued as a user-authorised task; failed attempts
// are retried from Tick on a linear back-off. The service confirms a connection with the message
// "core.connect.v1.connected", whose connection id the platform then keeps for the account.
//
// Ticking thread only; no lock: the "Stomp" module's clients raise their events there.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "IStompClient.h"
#include "Messaging/MessagingSettings.h"
#include "Messaging/MessagingTypes.h"
#include "Messaging/StompConnection.h"
#include "Messaging/ZelkConnectStompConnectTask.h"
#include "Platform/TaskManager.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FZelkConnectMessagingClient : public FMessagingComponent
{
public:
	static constexpr const TCHAR* UsageComponentName = u"ZelkConnectMessaging";
	static constexpr const TCHAR* CreateConnectionApiName = u"CreateConnection";
	static constexpr const TCHAR* ClosedEventName = u"ZelkConnectConnectionClosed";
	static constexpr const TCHAR* ConnectedMessageType = u"core.connect.v1.connected";

	struct FConnection
	{
		TStrongPtr<IStompClient> StompClient;
		bool bConnectionComplete = false;
		TMaybe<QNV_EResult> CloseReason;
		// Seconds of the component's clock.
		double ConnectTime = 0.0;
		FDelegateId ErrorHandle = 0;
		FDelegateId ClosedHandle = 0;
	};
	struct FRetryEntry
	{
		uint32 FailedAttempts = 0;
		bool bConnecting = false;
		double NextAttemptTime = 0.0;
		float LastDelaySeconds = 0.0f;
	};

	FZelkConnectMessagingClient();
	~FZelkConnectMessagingClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	void LoadConfig() override;
	FString GetName() const override { return FString(u"Messaging.ZelkConnect"); }

	// Not offered on this channel.
	bool IsUserConnected(void*) const override { return false; }
	bool SendMessage(const FMessagingMessage&) override { return false; }
	// UserId is a QNV_ZelkAccountId; 0 for an invalid account, an empty pattern or handler.
	uint64 AddMessageHandler(void* UserId, const FString& MessageTypePattern, FMessagingHandler Handler) override;
	bool RemoveMessageHandler(uint64* HandlerId) override;

	// Tests give fake clients and a clock they move; the defaults are the "Stomp" module's clients
	// and the platform clock.
	void SetClientFactory(FStompClientFactory Factory) { ClientFactory = std::move(Factory); }
	void SetClock(FSecondsClock InClock) { Clock = InClock; }
	const FZelkConnectSettings& GetSettings() const { return Settings; }
	const FConnection* FindConnection(QNV_ZelkAccountId AccountId) const { return Connections.Find(AccountId); }
	const FRetryEntry* FindRetryEntry(QNV_ZelkAccountId AccountId) const { return RetryEntries.Find(AccountId); }

private:
	double Now() const;
	bool HasPresenceScope(QNV_ZelkAccountId AccountId) const;
	void StartConnect(QNV_ZelkAccountId AccountId);
	void OnConnectTaskComplete(QNV_ZelkAccountId AccountId, const FStompConnectResult& Result);
	void OnConnectFailed(QNV_ZelkAccountId AccountId, QNV_EResult Code);
	void OnStompError(QNV_ZelkAccountId AccountId, const FString& Error);
	void OnConnectionClosed(QNV_ZelkAccountId AccountId, const FString& Reason);
	void Disconnect(QNV_ZelkAccountId AccountId, bool bKeepRetryEntry);
	void OnMessage(QNV_ZelkAccountId AccountId, const IStompMessage& Frame);
	void DeliverMessage(const FMessagingMessage& Record);
	void RecordClosedEvent(const FConnection& Connection);

	FZelkConnectSettings Settings;
	THashMap<QNV_ZelkAccountId, FConnection> Connections;
	THashMap<QNV_ZelkAccountId, FRetryEntry> RetryEntries;
	THashMap<QNV_ZelkAccountId, FMessageHandlerTable> AccountHandlers;
	TStrongPtr<FBlocklistFilterConfig> Filter;
	FMessageDeliveryQueue Queue;
	FStompClientFactory ClientFactory;
	FSecondsClock Clock = nullptr;
	bool bInitialized = false;
};
} // namespace Zelk::Farlink
