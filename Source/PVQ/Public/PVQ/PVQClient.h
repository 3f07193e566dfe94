// FPVQClient: the platform component behind the QNV_PVQ_ functions ("PVQClient", which names its
// rate-limiter bucket and usage metrics too): parental consent and age gating through the "PVQ"
// service. It checks and throttles every call, queues one backend task per asynchronous call, keeps
// the last PVQ user record received for each local product user, answers the count, copy and lookup
// calls from it, and takes the service's pushed "pvq_permissionupdate" for every logged-in product
// user, calling the application's subscribers after each.
//
// A pushed update counts only from a frame the service marked trusted and only for the user whose
// connection it came on: anyone who can send a user a message could otherwise rewrite another local
// user's permissions. Every refusal of an asynchronous call reaches the application through the
// completion-callback queue, never inside the call.
//
// Ticking thread only; no lock. Tasks and message handlers hold the component weakly and do nothing
// once it is gone.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Messaging/MessagingTypes.h"
#include "PVQ/PVQNamedRecord.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_pvq.h"

namespace Zelk::Farlink
{
class FPVQClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"PVQClient";
	static constexpr const TCHAR* PermissionUpdateType = u"pvq_permissionupdate";

	FPVQClient();
	~FPVQClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks (the out pointers are checked here).
	void QueryAgeGate(const QNV_PVQ_QueryAgeGateOptions& Options, void* ClientData, QNV_PVQ_OnQueryAgeGateCallback Completion);
	void CreateUser(const QNV_PVQ_CreateUserOptions& Options, void* ClientData, QNV_PVQ_OnCreateUserCallback Completion);
	void QueryPermissions(const QNV_PVQ_QueryPermissionsOptions& Options, void* ClientData, QNV_PVQ_OnQueryPermissionsCallback Completion);
	void UpdateParentEmail(const QNV_PVQ_UpdateParentEmailOptions& Options, void* ClientData, QNV_PVQ_OnUpdateParentEmailCallback Completion);
	void RequestPermissions(const QNV_PVQ_RequestPermissionsOptions& Options, void* ClientData, QNV_PVQ_OnRequestPermissionsCallback Completion);
	uint32 GetPermissionsCount(const QNV_PVQ_GetPermissionsCountOptions& Options) const;
	QNV_EResult CopyPermissionByIndex(const QNV_PVQ_CopyPermissionByIndexOptions& Options, QNV_PVQ_PermissionStatus** OutPermission) const;
	QNV_EResult GetPermissionByKey(const QNV_PVQ_GetPermissionByKeyOptions& Options, int32* OutStatus) const;
	uint64 AddNotifyPermissionsUpdateReceived(const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions& Options, void* ClientData,
		QNV_PVQ_OnPermissionsUpdateReceivedCallback Notification);
	void RemoveNotifyPermissionsUpdateReceived(uint64 NotificationId);

	// A "pvq_permissionupdate" that arrived on the connection of User.
	void HandlePermissionUpdate(QNV_ProductUserId User, const FMessagingMessage& Message);

	// The cache, read without checks; null for a user without a record.
	const FPVQNamedRecord* FindRecord(QNV_ProductUserId UserId) const { return Cache.Find(UserId); }
	// The messaging handler id stored for the user; 0 when none (or removed at logout).
	uint64 GetHandlerId(QNV_ProductUserId UserId) const;

private:
	// What names one asynchronous call of a user: its usage-metric name, its throttle bucket, the
	// words of its failure line ("Failed to <FailureWhat>. Error=...") and its task's name.
	struct FUserCall
	{
		const TCHAR* ApiName;
		const TCHAR* ThrottleKey;
		const TCHAR* FailureWhat;
		const TCHAR* TaskName;
	};

	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	// Records the refused call and posts its failure (result, client data, user) to the callback queue.
	template <typename TInfo, typename TCallback>
	void RefuseUserCall(const TCHAR* ApiName, EApiUsageKind Kind, QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId,
		TCallback Completion) const;
	// The tail every user's call shares once its options are checked: the user logged in, the
	// throttle, then the backend task, whose answer records the call's usage and either logs the
	// failure and completes, or hands the answer to OnSuccess(Self, Holder, Info, Completion).
	template <typename TInfo, typename TRequest, typename TCallback, typename TOnSuccess>
	void SubmitUserCall(const FUserCall& Call, QNV_ProductUserId LocalUserId, void* ClientData, TCallback Completion, TRequest&& Request,
		TOnSuccess&& OnSuccess);
	void ReplaceRecord(QNV_ProductUserId UserId, FPVQNamedRecord&& NewRecord);

	TWeakRef<FPVQClient> SelfWeak;
	THashMap<QNV_ProductUserId, FPVQNamedRecord> Cache;
	FNotifyRegistry<QNV_ProductUserId> Subscribers;
	THashMap<QNV_ProductUserId, uint64> HandlerIds;
};
} // namespace Zelk::Farlink
