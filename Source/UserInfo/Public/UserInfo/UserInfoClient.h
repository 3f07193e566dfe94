// FUserInfoClient: the platform component ("UserInfoClient") behind the QNV_UserInfo_ functions.
// It keeps, per local account, the records of the accounts that local account asked about (seeded
// at login with the account's own record, emptied at logout) and serves the copy calls from them.
//
// Queries by account id and by external account are parked as deferred entries; each Tick merges
// them per key (a key already waiting for an answer only adds a waiter), asks the rate limiter how
// many ids may go (a refusal halves the batch and delays the rest behind a cooldown) and sends the
// ids in lookups of at most the per-request limit, grouped per local account (and account type).
// An answer's display names pass through the platform's sanitizer before the records are stored
// and the waiters answered: the accounts returned with the sanitizer's result, the others with
// QNV_NotFound. A query by display name is sent at once as its own task.
//
// Ticking thread only; no lock: the exports, the Tick, the login hook and every completion run there.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Platform/UserInfoTasks.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_userinfo.h"

namespace Zelk::Farlink
{
// One waiting query by account id: the handles compare by identity.
struct FUserInfoQueryKey
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	QNV_ZelkAccountId TargetUserId = nullptr;
};

struct FUserInfoQueryKeyTraits
{
	static uint32 Hash(const FUserInfoQueryKey& Key) { return HashKeyMembers(Key.LocalUserId, Key.TargetUserId); }
	static bool Equals(const FUserInfoQueryKey& A, const FUserInfoQueryKey& B)
	{
		return A.LocalUserId == B.LocalUserId && A.TargetUserId == B.TargetUserId;
	}
};

// One waiting query by external account: ids that differ only in ASCII letter case are one key.
struct FExternalAccountQueryKey
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	FString ExternalAccountId;
	int32 AccountType = 0;
};

struct FExternalAccountQueryKeyTraits
{
	static uint32 Hash(const FExternalAccountQueryKey& Key)
	{
		return HashKeyMembers(Key.LocalUserId, Key.ExternalAccountId, Key.AccountType);
	}
	static bool Equals(const FExternalAccountQueryKey& A, const FExternalAccountQueryKey& B)
	{
		return A.LocalUserId == B.LocalUserId && A.ExternalAccountId == B.ExternalAccountId && A.AccountType == B.AccountType;
	}
};

class FUserInfoClient : public THttpComponentCommon<IUserInfoComponent>
{
public:
	static constexpr const TCHAR* UsageComponentName = u"UserInfoClient";
	// What the rate limiter is asked under, per kind of batched query.
	static constexpr const TCHAR* QueryUserInfoOperation = u"QueryUserInfo";
	static constexpr const TCHAR* QueryByExternalAccountOperation = u"QueryUserInfoByExternalAccount";

	using FQueryCompletion = TCallable<void(QNV_EResult)>;
	using FExternalQueryCompletion = TCallable<void(QNV_EResult, QNV_ZelkAccountId)>;
	using FRecordsOfLocalUser = THashMap<QNV_ZelkAccountId, FUserAccountInfo>;

	FUserInfoClient();
	~FUserInfoClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	void LoadConfig() override;
	FString GetName() const override { return FString(u"UserInfoClient"); }

	// The C interface; the exports have checked handle, options and functions for null.
	void QueryUserInfo(const QNV_UserInfo_QueryUserInfoOptions& Options, void* ClientData, QNV_UserInfo_OnQueryUserInfoCallback Callback);
	void QueryUserInfoByDisplayName(const QNV_UserInfo_QueryUserInfoByDisplayNameOptions& Options, void* ClientData,
		QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback Callback);
	void QueryUserInfoByExternalAccount(const QNV_UserInfo_QueryUserInfoByExternalAccountOptions& Options, void* ClientData,
		QNV_UserInfo_OnQueryUserInfoByExternalAccountCallback Callback);
	QNV_EResult CopyUserInfo(const QNV_UserInfo_CopyUserInfoOptions& Options, QNV_UserInfo** OutUserInfo) const;
	uint32 GetExternalUserInfoCount(const QNV_UserInfo_GetExternalUserInfoCountOptions& Options) const;
	QNV_EResult CopyExternalUserInfoByIndex(const QNV_UserInfo_CopyExternalUserInfoByIndexOptions& Options,
		QNV_UserInfo_ExternalUserInfo** OutInfo) const;
	QNV_EResult CopyExternalUserInfoByAccountType(const QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions& Options,
		QNV_UserInfo_ExternalUserInfo** OutInfo) const;
	QNV_EResult CopyExternalUserInfoByAccountId(const QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions& Options,
		QNV_UserInfo_ExternalUserInfo** OutInfo) const;

	// What other components ask. The queries complete once, on a later tick, unless a check fails
	// inside the call (an unregistered target: QNV_InvalidParameters; an account not logged in).
	void QueryUserInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FQueryCompletion&& Completion);
	const FUserAccountInfo* FindUserInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const;
	void QueryUserInfoIfNeeded(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FUserInfoCompletion&& Completion) override;
	void QueryUserInfoByExternalAccount(QNV_ZelkAccountId LocalUserId, const FString& ExternalAccountId, int32 AccountType,
		FExternalQueryCompletion&& Completion);
	// The account whose cached record links the external account of that type; null when none.
	QNV_ZelkAccountId FindAccountIdByExternalAccount(QNV_ZelkAccountId LocalUserId, const FString& ExternalAccountId, int32 AccountType) const;

	// Ids per external lookup, process-wide; at least 1.
	static int32 GetMaxQueryExternalAccountIds();

	// The display names to sanitize, in the order ApplySanitizedDisplayNames takes them: the
	// record's own, then each linked account's that is set.
	static void GatherDisplayNames(const FUserAccountInfo& Record, TArray<FString>& OutNames);
	// Sets the sanitized names from Sanitized, starting at *InOutIndex, which runs on by one for each
	// name the record has; names past the list's end stay unset. Null arguments apply nothing.
	static void ApplySanitizedDisplayNames(FUserAccountInfo* InOutRecord, const TArray<FString>& Sanitized, int32* InOutIndex);

	float GetUserInfoQueryCooldown() const { return UserInfoQueryCooldown; }
	float GetExternalQueryCooldown() const { return ExternalQueryCooldown; }

private:
	using FTargetSet = THashSet<QNV_ZelkAccountId>;
	using FExternalIdSet = THashSet<FString>;
	using FPendingTargets = THashMap<QNV_ZelkAccountId, FTargetSet>;
	using FPendingExternal = THashMap<QNV_ZelkAccountId, THashMap<int32, FExternalIdSet>>;

	void AddUserInfoRequest(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FQueryCompletion&& Completion);
	void AddExternalRequest(QNV_ZelkAccountId LocalUserId, const FString& ExternalAccountId, int32 AccountType,
		FExternalQueryCompletion&& Completion);
	void TickUserInfoQueries(float DeltaSeconds);
	void TickExternalQueries(float DeltaSeconds);
	// How many of Count ids may go now (0 .. Count); a refusal raises Cooldown to the wait.
	int32 AdmitIds(const TCHAR* Operation, int32 Count, int32 IdsPerRequest, float& Cooldown);
	// One group of lookups of at most IdsPerRequest ids each, queued under the local account.
	void SendUserInfoBatches(QNV_ZelkAccountId LocalUserId, const TArray<QNV_ZelkAccountId>& Targets);
	void SendExternalBatches(QNV_ZelkAccountId LocalUserId, int32 AccountType, const TArray<FString>& Ids);
	void OnUserInfoBatch(QNV_ZelkAccountId LocalUserId, const TArray<QNV_ZelkAccountId>& Batch, const QueryMultipleUserInfoTask::FResult& Result);
	void OnExternalBatch(QNV_ZelkAccountId LocalUserId, int32 AccountType, const TArray<FString>& Batch,
		const FQueryUserInfoByExternalAccountTask::FResult& Result);
	void OnDisplayNameQuery(QNV_ZelkAccountId LocalUserId, const FString& DisplayName, void* ClientData,
		QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback Callback, const FQueryUserInfoByDisplayNameTask::FResult& Result);
	// Sends the records' names to the sanitizer; Done gets its final code and the records with the
	// names applied. Without a sanitizer the records go on unchanged with QNV_Success.
	void SanitizeRecords(FUserAccountInfoMap&& Records, const TCHAR* LogLine, TCallable<void(QNV_EResult, FUserAccountInfoMap&)>&& Done);
	// Stores the record under the local account only while that account is logged in.
	void StoreRecord(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FUserAccountInfo&& Record);
	void AnswerUserInfoWaiters(const FUserInfoQueryKey& Key, QNV_EResult Code);
	void AnswerExternalWaiters(const FExternalAccountQueryKey& Key, QNV_EResult Code, QNV_ZelkAccountId AccountId);
	void RecordUsage(const TCHAR* ApiName, int32 Kind) const;
	void RecordUsageForResult(const TCHAR* ApiName, QNV_EResult Result) const;

	TWeakRef<FUserInfoClient> Self;
	THashMap<QNV_ZelkAccountId, FRecordsOfLocalUser> UserInfoCache;

	struct FDeferredUserInfoQuery
	{
		QNV_ZelkAccountId LocalUserId;
		QNV_ZelkAccountId TargetUserId;
		FQueryCompletion Completion;
	};
	struct FDeferredExternalQuery
	{
		QNV_ZelkAccountId LocalUserId;
		FString ExternalAccountId;
		int32 AccountType;
		FExternalQueryCompletion Completion;
	};

	// The queries of the calls since the last tick that sent, in call order.
	TArray<FDeferredUserInfoQuery> DeferredUserInfoQueries;
	THashMap<FUserInfoQueryKey, TArray<FQueryCompletion>, FUserInfoQueryKeyTraits> UserInfoWaiters;
	FPendingTargets PendingUserInfoTargets;
	THashSet<FUserInfoQueryKey, FUserInfoQueryKeyTraits> InFlightUserInfoKeys;
	float UserInfoQueryCooldown = 0.0f;

	TArray<FDeferredExternalQuery> DeferredExternalQueries;
	THashMap<FExternalAccountQueryKey, TArray<FExternalQueryCompletion>, FExternalAccountQueryKeyTraits> ExternalQueryWaiters;
	FPendingExternal PendingExternalQueries;
	THashSet<FExternalAccountQueryKey, FExternalAccountQueryKeyTraits> InFlightExternalKeys;
	float ExternalQueryCooldown = 0.0f;
};
} // namespace Zelk::Farlink
