// FPresenceClient: the platform component behind the QNV_Presence_ functions ("PresenceClient").
// For every local Zelk account that logged in with the "presence" scope it keeps the presence of
// other users as the backend pushes it ("presence.v1.UPDATE" on the account's messaging
// connection), the account's own presence, and the presence the application asked to publish. The
// update cycle of Tick publishes that presence (PATCH) or deletes it (DELETE) on the account's
// current messaging connection. Queries never ask the backend: they wait until the cache can
// answer. Lobbies and sessions put their join information into the presence through the platform's
// FSubscriptionBroker.
//
// Ticking thread only; no lock. Deferred callables hold the component weakly.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "Presence/PresenceTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_presence.h"

namespace Zelk::Farlink
{
struct FMessagingMessage;

// The "PresenceClient" settings; the three durations go back to their defaults before each reading.
struct FPresenceSettings
{
	double PresenceQueryTimeoutSeconds = 60.0;
	double ZelkConnectNotificationWaitTime = 5.0;
	bool bSetOfflineOnLogoutEnabled = true;
	bool bSetOfflineOnShutdownEnabled = true;
	double PresenceAutoUpdateInSeconds = 60.0;
};

class FPresenceClient final : public THttpComponentCommon<IPresenceComponent>
{
public:
	static constexpr uint32 PresenceScope = 4;

	struct FPendingSetPresenceCallback
	{
		void* ClientData = nullptr;
		QNV_Presence_SetPresenceCompleteCallback Completion = nullptr;
	};
	struct FRequestedPresence
	{
		FPresenceRecord Record;
		TArray<FPendingSetPresenceCallback> PendingSetPresenceCallbacks;
	};
	struct FLocalUserState
	{
		uint64 ConnectedHandlerId = 0;
		uint64 UpdateHandlerId = 0;
		THashMap<QNV_ZelkAccountId, FPresenceRecord> PresenceCache;
		TMaybe<FRequestedPresence> RequestedPresence;
		TMaybe<double> ConnectedTime;
		double SecondsSinceLastUpdate = 0.0;
		bool bForcedUpdate = false;
		bool bFirstUpdatePending = true;
	};
	struct FQueryWaiter
	{
		void* ClientData = nullptr;
		QNV_Presence_OnQueryPresenceCompleteCallback Completion = nullptr;
	};
	struct FPendingPresenceQuery
	{
		QNV_ZelkAccountId LocalUserId = nullptr;
		QNV_ZelkAccountId TargetUserId = nullptr;
		double FirstRequestTime = 0.0;
		TArray<FQueryWaiter> Waiters;
	};
	using FSecondsClock = double (*)();

	FPresenceClient();
	~FPresenceClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	void LoadConfig() override;
	FString GetName() const override { return FString(u"PresenceClient"); }

	// The C interface, after the export layer's null checks.
	void QueryPresence(const QNV_Presence_QueryPresenceOptions& Options, void* ClientData,
		QNV_Presence_OnQueryPresenceCompleteCallback Completion);
	bool HasPresence(const QNV_Presence_HasPresenceOptions& Options) const;
	QNV_EResult CopyPresence(const QNV_Presence_CopyPresenceOptions& Options, QNV_Presence_Info** OutPresence);
	QNV_EResult CreatePresenceModification(const QNV_Presence_CreatePresenceModificationOptions& Options,
		QNV_HPresenceModification* OutHandle);
	void SetPresence(const QNV_Presence_SetPresenceOptions& Options, void* ClientData, QNV_Presence_SetPresenceCompleteCallback Completion);
	uint64 AddNotifyOnPresenceChanged(const QNV_Presence_AddNotifyOnPresenceChangedOptions& Options, void* ClientData,
		QNV_Presence_OnPresenceChangedCallback Notification);
	void RemoveNotifyOnPresenceChanged(uint64 Id) { PresenceChanged.Remove(Id); }
	uint64 AddNotifyJoinGameAccepted(const QNV_Presence_AddNotifyJoinGameAcceptedOptions& Options, void* ClientData,
		QNV_Presence_OnJoinGameAcceptedCallback Notification);
	void RemoveNotifyJoinGameAccepted(uint64 Id) { JoinGameAccepted.Remove(Id); }
	QNV_EResult GetJoinInfo(const QNV_Presence_GetJoinInfoOptions& Options, char* OutBuffer, int32_t* InOutBufferLength);

	// For other components.
	const FPresenceRecord* FindPresenceRecord(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const;
	void BroadcastJoinGameAccepted(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, const FString& JoinInfo, uint64 UiEventId);
	void SetPresenceOfflineOnLogout(QNV_ZelkAccountId AccountId, TCallable<void(QNV_EResult)>&& Completion) override;
	void SetPresenceOffline(QNV_ZelkAccountId AccountId, TCallable<void(QNV_EResult)>&& Completion);

	// The pushed messages of an account's messaging connection.
	void HandleConnectedMessage(const FMessagingMessage& Message);
	void HandlePresenceMessage(const FMessagingMessage& Message);
	void OnPresenceTextSanitized(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId PresenceUserId, FPresenceRecord Record,
		QNV_EResult Result, const TArray<FString>& Texts);
	void ApplyPresenceUpdate(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId PresenceUserId, FPresenceRecord&& Record);

	// The join events of lobbies and sessions.
	void OnUpdateSessionPresence(const FPresenceFeatureTypes::FUpdateSessionMessageType& Event);
	void OnUpdateLobbyPresence(const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event);

	// Tests move the clock; the default is the platform clock.
	void SetClock(FSecondsClock InClock) { Clock = InClock; }
	const FPresenceSettings& GetSettings() const { return Settings; }
	const FLocalUserState* FindLocalUserState(QNV_ZelkAccountId AccountId) const { return LocalUsers.Find(AccountId); }

private:
	using FPresenceTaskResult = TOneOf<FPresenceRecord, QNV_EResult>;

	double Now() const;
	FLocalUserState& FindOrAddLocalUserState(QNV_ZelkAccountId AccountId);
	FRequestedPresence& GetOrCreateRequestedPresence(QNV_ZelkAccountId AccountId);
	QNV_EResult CheckVersion(const TCHAR* Function, int32 Version, int32 Maximum) const;
	QNV_EResult CheckLoggedIn(QNV_ZelkAccountId AccountId) const;
	bool HasPresenceScope(QNV_ZelkAccountId AccountId) const;
	void RecordInvalidUsage(const TCHAR* Function) const;
	void RunUpdateCycle(double DeltaSeconds);
	void CompletePendingQueries();
	void OnQueryPresenceComplete(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, QNV_EResult Result,
		const FQueryWaiter& Waiter);
	void OnSetPresenceComplete(QNV_ZelkAccountId LocalUserId, const FPresenceTaskResult& Result,
		const TArray<FPendingSetPresenceCallback>& Callbacks);
	void QueueTask(QNV_ZelkAccountId AccountId, TStrongPtr<class FPresenceHttpTask> Task);
	void RemoveMessageHandlers(FLocalUserState& State);
	void AddChangedPair(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId PresenceUserId);

	FPresenceSettings Settings;
	THashMap<QNV_ZelkAccountId, FLocalUserState> LocalUsers;
	FNotifyRegistry<const QNV_Presence_PresenceChangedCallbackInfo*> PresenceChanged;
	struct FJoinGameAcceptedSubscription
	{
		void* ClientData = nullptr;
		QNV_Presence_OnJoinGameAcceptedCallback Function = nullptr;
		int32 ApiVersion = 1;
	};
	THashMap<uint64, FJoinGameAcceptedSubscription> JoinGameAccepted;
	TArray<FPendingPresenceQuery> PendingQueries;
	// Pairs (local account, presence user) to announce on the next Tick, each once, in the order
	// they were first added.
	struct FPresencePair
	{
		QNV_ZelkAccountId LocalUserId = nullptr;
		QNV_ZelkAccountId PresenceUserId = nullptr;
	};
	TArray<FPresencePair> ChangedPresencePairs;
	FSubscriptionId SessionSubscription;
	FSubscriptionId LobbySubscription;
	FSecondsClock Clock = nullptr;
};
} // namespace Zelk::Farlink
