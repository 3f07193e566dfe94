// FStompMessaging: the platform component ("Messaging.Stomp") that gives every logged-in product
// user a push connection to the messaging service, lets other components register handlers per
// product user and message-type pattern, and sends messages from one product user to another.
// Each user's entry holds its FStompConnection and, from the first handler on, its
// FStompSubscription. Handler ids stay known across lost connections until they are removed, the
// user logs out or the user's subscription fails.
//
// Ticking thread only; no lock: the "Stomp" module's clients raise their events there.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Messaging/MessagingSettings.h"
#include "Messaging/MessagingTypes.h"
#include "Messaging/StompConnection.h"
#include "Messaging/StompSubscription.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FStompMessaging : public FMessagingComponent
{
public:
	// The usage metrics' component and API names.
	static constexpr const TCHAR* UsageComponentName = u"StompMessaging";
	static constexpr const TCHAR* SendMessageApiName = u"SendMessage";

	FStompMessaging();
	~FStompMessaging() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	void LoadConfig() override;
	FString GetName() const override { return FString(u"Messaging.Stomp"); }

	// UserId is a QNV_ProductUserId.
	bool IsUserConnected(void* UserId) const override;
	bool SendMessage(const FMessagingMessage& Message) override;
	uint64 AddMessageHandler(void* UserId, const FString& MessageTypePattern, FMessagingHandler Handler) override;
	bool RemoveMessageHandler(uint64* HandlerId) override;

	virtual TStrongPtr<FStompConnection> CreateStompClient(QNV_ProductUserId UserId);

	// Tests and the benchmark give fake clients; the default is the "Stomp" module's.
	void SetClientFactory(FStompClientFactory Factory) { ClientFactory = std::move(Factory); }
	const FStompMessagingSettings& GetSettings() const { return Settings; }
	// The expanded address.
	const FString& GetUrl() const { return Url; }
	TStrongPtr<FStompConnection> FindConnection(QNV_ProductUserId UserId) const;
	TStrongPtr<FStompSubscription> FindSubscription(QNV_ProductUserId UserId) const;
	bool HasHandlerRecord(uint64 HandlerId) const { return HandlerRecords.Find(HandlerId) != nullptr; }
	int32 NumOutgoingMessages() const { return OutgoingMessages.Num(); }

private:
	struct FUserEntry
	{
		TStrongPtr<FStompSubscription> Subscription;
		TStrongPtr<FStompConnection> Connection;
	};

	FUserEntry& GetOrCreateConnection(QNV_ProductUserId UserId);
	void FlushOutgoingMessages();
	void OnConnectionStateChanged(EStompConnectionState NewState, const TStrongPtr<FStompConnection>& Connection);
	void RemoveHandlersOfSubscription(const TStrongPtr<FStompSubscription>& Subscription);
	void OnNetworkStatusChanged(QNV_ENetworkStatus Previous, QNV_ENetworkStatus Current);
	FString MakeDestination(const FString& UserText) const;
	bool HasValidToken(QNV_ProductUserId UserId) const;

	FStompMessagingSettings Settings;
	FString Url;
	bool bInitialized = false;
	THashMap<QNV_ProductUserId, FUserEntry> Users;
	THashMap<uint64, FUserEntry> HandlerRecords;
	TArray<FMessagingMessage> OutgoingMessages;
	TStrongPtr<FBlocklistFilterConfig> Filter;
	FNotificationId NetworkListenerId = 0;
	FStompClientFactory ClientFactory;
};
} // namespace Zelk::Farlink
