// FAchievementsClient: the platform component behind the QNV_Achievements_ functions
// ("AchievementsClient", which names its rate-limiter bucket and usage metrics too). It reads the
// deployment's achievement definitions and each player's progress from the "StatsAchievements"
// service, unlocks achievements for a local product user, and hears the unlocks the service pushes
// to every logged-in product user through the product-user messaging component.
//
// Caches are shared by every local user and never expire: one definition cache; per product user
// the record last queried and the list of the latest pushed unlock. On a server the operations take
// no local user and run with the client's own token.
//
// Ticking thread only; no lock. Tasks, completions, the message handler and subscriptions hold the
// component weakly and do nothing once it is gone.
#pragma once

#include "Achievements/AchievementDefinitions.h"
#include "Achievements/PlayerAchievements.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ConnectClientFeatures.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_achievements.h"

namespace Zelk::Farlink
{
class FAchievementsClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"AchievementsClient";
	// The pushed message type the component handles.
	static constexpr const TCHAR* UnlockedMessageType = u"achievementsunlocked";

	using FQueryCompletion = TCallable<void(QNV_EResult)>;
	using FUnlockNotifications = FNotifyRegistry<QNV_ProductUserId, const TArray<FAchievementsUnlockedEntry>&>;

	FAchievementsClient();
	~FAchievementsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	void QueryDefinitions(const QNV_Achievements_QueryDefinitionsOptions& Options, void* ClientData,
		QNV_Achievements_OnQueryDefinitionsCompleteCallback Completion);
	uint32 GetAchievementDefinitionCount(const QNV_Achievements_GetAchievementDefinitionCountOptions& Options) const;
	QNV_EResult CopyAchievementDefinitionV2ByIndex(
		const QNV_Achievements_CopyAchievementDefinitionV2ByIndexOptions& Options, QNV_Achievements_DefinitionV2** Out) const;
	QNV_EResult CopyAchievementDefinitionV2ByAchievementId(
		const QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions& Options, QNV_Achievements_DefinitionV2** Out) const;
	QNV_EResult CopyAchievementDefinitionByIndex(
		const QNV_Achievements_CopyAchievementDefinitionByIndexOptions& Options, QNV_Achievements_Definition** Out) const;
	QNV_EResult CopyAchievementDefinitionByAchievementId(
		const QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions& Options, QNV_Achievements_Definition** Out) const;
	void QueryPlayerAchievements(const QNV_Achievements_QueryPlayerAchievementsOptions& Options, void* ClientData,
		QNV_Achievements_OnQueryPlayerAchievementsCompleteCallback Completion);
	uint32 GetPlayerAchievementCountApi(const QNV_Achievements_GetPlayerAchievementCountOptions& Options) const;
	QNV_EResult CopyPlayerAchievementByIndex(
		const QNV_Achievements_CopyPlayerAchievementByIndexOptions& Options, QNV_Achievements_PlayerAchievement** Out) const;
	QNV_EResult CopyPlayerAchievementByAchievementId(
		const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions& Options, QNV_Achievements_PlayerAchievement** Out) const;
	void UnlockAchievements(const QNV_Achievements_UnlockAchievementsOptions& Options, void* ClientData,
		QNV_Achievements_OnUnlockAchievementsCompleteCallback Completion);
	uint64 AddNotifyAchievementsUnlockedV2(const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options& Options, void* ClientData,
		QNV_Achievements_OnAchievementsUnlockedCallbackV2 Notification);
	uint64 AddNotifyAchievementsUnlocked(const QNV_Achievements_AddNotifyAchievementsUnlockedOptions& Options, void* ClientData,
		QNV_Achievements_OnAchievementsUnlockedCallback Notification);
	void RemoveNotifyAchievementsUnlocked(uint64 Id) { UnlockNotifications.Remove(Id); }
	uint32 GetUnlockedAchievementCountApi(const QNV_Achievements_GetUnlockedAchievementCountOptions& Options) const;
	QNV_EResult CopyUnlockedAchievementByIndex(
		const QNV_Achievements_CopyUnlockedAchievementByIndexOptions& Options, QNV_Achievements_UnlockedAchievement** Out) const;
	QNV_EResult CopyUnlockedAchievementByAchievementId(
		const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions& Options, QNV_Achievements_UnlockedAchievement** Out) const;

	// The workers after the interface's checks; the completion runs on a later tick, or inside the
	// call when the rate limiter refuses.
	void QueryDefinitionsWorker(QNV_ProductUserId LocalUserId, FQueryCompletion&& Completion);
	void QueryPlayerAchievementsWorker(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, FQueryCompletion&& Completion);

	// A pushed "achievementsunlocked" message for the local user.
	void HandleAchievementsUnlockedMessage(QNV_ProductUserId UserId, TArrayView<const uint8> Payload);
	// A player query's outcome for TargetUserId: a successful answer replaces the user's record.
	void OnPlayerAchievementsAnswer(QNV_ProductUserId TargetUserId, QNV_EResult Result, StatsAchievements::Schema::FPlayerAchievementsResponse* Answer);

	// Whether the client's Connect token enables achievements for the product.
	bool IsAchievementsFeatureEnabled() const { return IsClientFeatureEnabled(GetPlatform(), EConnectClientFeature::Achievements); }

	// The caches, read without checks.
	int32 GetPlayerAchievementCount(QNV_ProductUserId UserId) const;
	const FPlayerAchievementEntry* GetPlayerAchievementByIndex(QNV_ProductUserId UserId, int32 Index) const;
	const FPlayerAchievementEntry* FindPlayerAchievement(QNV_ProductUserId UserId, const FString& AchievementId) const;
	int32 GetUnlockedAchievementCount(QNV_ProductUserId UserId) const;
	const FUnlockedAchievementEntry* GetUnlockedAchievementByIndex(QNV_ProductUserId UserId, int32 Index) const;
	const FAchievementDefinitionCache& GetDefinitions() const { return Definitions; }
	// The id of the user's unlock handler with the messaging component; 0 when none.
	uint64 GetMessageHandlerId(QNV_ProductUserId UserId) const
	{
		const uint64* Id = MessageHandlerIds.Find(UserId);
		return Id ? *Id : 0;
	}

private:
	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	// The completion wrapper of the two queries: nothing once the component is gone; else the
	// outcome recorded under Api and Function called with the result, ClientData and what Fill adds
	// to the information.
	template <typename TInfo, typename TFill>
	FQueryCompletion WrapQueryCompletion(const TCHAR* Api, void* ClientData, void(QNV_CALL* Function)(const TInfo*), TFill&& Fill) const;
	// Whether the platform has IsServer set.
	bool IsServerPlatform() const;
	// Queues Task as a client-auth task, or as the user's Connect task; false without a task manager.
	bool QueueTask(const TStrongPtr<FBackendTask>& Task, bool bClientAuth, QNV_ProductUserId UserId) const;
	void OnDefinitionsAnswer(QNV_ZelkAccountId Account, QNV_EResult Result, StatsAchievements::Schema::FAchievementDefinitionsV2Response* Answer);
	FString LocaleFor(QNV_ZelkAccountId Account) const;

	TWeakRef<FAchievementsClient> SelfWeak;
	FAchievementDefinitionCache Definitions;
	THashMap<QNV_ProductUserId, FPlayerAchievementsRecord> PlayerAchievements;
	THashMap<QNV_ProductUserId, TArray<FUnlockedAchievementEntry>> UnlockedAchievements;
	THashMap<QNV_ProductUserId, uint64> MessageHandlerIds;
	FUnlockNotifications UnlockNotifications;
};
} // namespace Zelk::Farlink
