// FFriendClient: the platform component ("FriendClient") behind the QNV_Friends_ functions. For
// every logged-in Zelk account it keeps a cache of the friendship status of other accounts (friends,
// invites sent, invites received) and the account's block list. The friends query fills the cache,
// the friends service's pushed messages keep it current, and the invite actions go through the
// social overlay. Every status change passes through SetFriendStatus, which notifies the
// application's subscribers and asks for the target's user info.
//
// Ticking thread only; no lock: the exported functions, the login hook, the message handlers (from
// the completion-callback queue), the task completions and the posted steps all run there.
#pragma once

#include "Backend/FriendOperations.h"
#include "Backend/UserResultTask.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/FriendsEvents.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_friends.h"

namespace Zelk::Farlink
{
struct FMessagingMessage;

// The state of one local account.
struct FFriendsUserState
{
	// Set by the first successful friends query: from then on a query's changes notify.
	bool bFriendsQueried = false;
	// Set once a block list arrived (its own fetch or a summary): until then a target not listed
	// may still be blocked.
	bool bBlockListFetched = false;
	THashMap<QNV_ZelkAccountId, FFriendEntry> Friends;
	// The keys of Friends in the order they were first added, each once.
	TArray<QNV_ZelkAccountId> FriendOrder;
	// In the order the backend listed them or messages added them.
	TArray<QNV_ZelkAccountId> BlockList;
	// The seven message handlers registered at login, in MessageTypes order; 0 when not registered.
	uint64 MessageHandlerIds[7] = {};
};

using FFriendsResultCompletion = TCallable<void(QNV_EResult)>;

// The friends summary of one account, fetched as a user-authorised task.
class QueryFriendsTask final : public FUserResultTask<Friend::Schema::FGetSummaryExtractedResult200>
{
public:
	QueryFriendsTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, FCompletion&& InCompletion)
		: FUserResultTask(InPlatform, InLocalUserId, std::move(InCompletion))
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryFriendsTask"; }

private:
	void OnResult(FFriendGetSummaryRequest::FHolder& Holder);
};

// The block list of one account: the account-id texts in the backend's order.
class QueryBlockListTask final : public FUserResultTask<TArray<FString>>
{
public:
	QueryBlockListTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, FCompletion&& InCompletion)
		: FUserResultTask(InPlatform, InLocalUserId, std::move(InCompletion))
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryBlockListTask"; }

private:
	void OnResult(FFriendGetBlockListRequest::FHolder& Holder);
};

class FFriendClient : public THttpComponentCommon<IFriendsComponent>
{
public:
	static constexpr const TCHAR* UsageComponentName = u"FriendsClient";
	// The message types of the handlers registered at login, in MessageHandlerIds order.
	static const TCHAR* const MessageTypes[7];
	// The social overlay's feature that takes platform requests.
	static constexpr int32 PlatformRequestsFeature = 6;

	FFriendClient();
	~FFriendClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	FString GetName() const override { return FString(u"FriendClient"); }

	// The C interface; the exports have checked handle, options and functions for null.
	void QueryFriends(const QNV_Friends_QueryFriendsOptions& Options, void* ClientData, QNV_Friends_OnQueryFriendsCallback Completion);
	void SendInvite(const QNV_Friends_SendInviteOptions& Options, void* ClientData, QNV_Friends_OnSendInviteCallback Completion);
	void AcceptInvite(const QNV_Friends_AcceptInviteOptions& Options, void* ClientData, QNV_Friends_OnAcceptInviteCallback Completion);
	void RejectInvite(const QNV_Friends_RejectInviteOptions& Options, void* ClientData, QNV_Friends_OnRejectInviteCallback Completion);
	int32 GetFriendsCount(const QNV_Friends_GetFriendsCountOptions& Options) const;
	QNV_ZelkAccountId GetFriendAtIndex(const QNV_Friends_GetFriendAtIndexOptions& Options) const;
	QNV_EFriendshipStatus GetStatus(const QNV_Friends_GetStatusOptions& Options) const;
	uint64 AddNotifyFriendsUpdate(const QNV_Friends_AddNotifyFriendsUpdateOptions& Options, void* ClientData,
		QNV_Friends_OnFriendsUpdateCallback Notification);
	void RemoveNotifyFriendsUpdate(uint64 NotificationId);

	// What other components ask.
	int32 GetFriendEntryCount(QNV_ZelkAccountId LocalUserId) const;
	QNV_EFriendshipStatus GetFriendshipStatus(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const override;
	void FillFriendNickname(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, const char*& Nickname) const override;
	// Unset when an id is not registered or the account has no state; also unset for a target not
	// listed while the account's block list was never fetched.
	TMaybe<bool> IsBlocked(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const override;
	// Queues the summary query; the completion runs on a later tick. Checks nothing itself.
	void QueryFriendsForUser(QNV_ZelkAccountId LocalUserId, FFriendsResultCompletion&& Completion);
	// An account not logged in completes inside the call; otherwise the fetch is queued.
	void QueryBlockList(QNV_ZelkAccountId LocalUserId, FFriendsResultCompletion&& Completion);
	// The delete-friend member of the invite actions, reachable only from inside the library; its
	// options and completion info have the shapes of the send-invite ones.
	void DeleteFriend(const QNV_Friends_SendInviteOptions& Options, void* ClientData, QNV_Friends_OnSendInviteCallback Completion);

	// The cache write every status change goes through: returns the target's entry when the new
	// status is not NotFriends (the caller may then write its nickname), else null. State is the
	// account's state when the caller holds it; null to look it up (or make it).
	FFriendEntry* SetFriendStatus(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, QNV_EFriendshipStatus NewStatus,
		bool bNotify, FFriendsUserState* State = nullptr);
	FFriendsUserState& FindOrAddFriendsUserState(QNV_ZelkAccountId LocalUserId);
	const FFriendsUserState* FindFriendsUserState(QNV_ZelkAccountId LocalUserId) const;

	// The message handlers, registered per account at login.
	void OnFriendEntryAdded(const FMessagingMessage& Message);
	void OnFriendEntryUpdated(const FMessagingMessage& Message);
	void OnFriendEntryRemoved(const FMessagingMessage& Message);
	void OnFriendInviteEntryAdded(const FMessagingMessage& Message);
	void OnFriendInviteEntryRemoved(const FMessagingMessage& Message);
	void OnBlockListEntryAdded(const FMessagingMessage& Message);
	void OnBlockListEntryRemoved(const FMessagingMessage& Message);

	// One row of the invite actions' table.
	struct FActionRow;

	// The task completions.
	void OnQueryFriendsComplete(QNV_ZelkAccountId LocalUserId, const QueryFriendsTask::FResult& Result, const FFriendsResultCompletion& Completion);
	void OnQueryBlockListComplete(QNV_ZelkAccountId LocalUserId, const QueryBlockListTask::FResult& Result,
		const FFriendsResultCompletion& Completion);

private:
	using FFriendsUpdateHandler = TCallable<void(QNV_ZelkAccountId, QNV_ZelkAccountId, QNV_EFriendshipStatus, QNV_EFriendshipStatus)>;
	using FActionCompletion = TCallable<void(QNV_EResult)>;

	void RegisterMessageHandlers(QNV_ZelkAccountId AccountId, FFriendsUserState& State);
	void OnFriendEntryWritten(const FMessagingMessage& Message, bool bUpdated);
	void OnBlockListMessage(const FMessagingMessage& Message, bool bAdded);
	void FetchFriendUserInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId);
	void PublishFriendInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, const FFriendEntry* Entry,
		const FUserAccountInfo* UserInfo);
	void PublishBlockListChanged(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, uint8 Blocked);
	void RecordUsage(const TCHAR* ApiName, int32 Kind);
	void RecordUsageForResult(const TCHAR* ApiName, QNV_EResult Result);
	// The invite actions' one flow; Complete calls the application's function with the result.
	void RunAction(const FActionRow& Row, int32 ApiVersion, QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId,
		FActionCompletion&& Complete);
	bool IsSocialOverlayFeatureEnabled(int32 Feature) const;
	uint32 PublishPlatformRequest(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, EPlatformRequestAction Action,
		FPlatformRequestCompletion& Completion);

	TWeakRef<FFriendClient> Self;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FFriendsUserState>> UserStates;
	FNotifyRegistry<QNV_ZelkAccountId, QNV_ZelkAccountId, QNV_EFriendshipStatus, QNV_EFriendshipStatus> FriendsUpdateSubscriptions;
};
} // namespace Zelk::Farlink
