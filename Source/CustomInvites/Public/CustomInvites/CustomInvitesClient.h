// FCustomInvitesClient: the platform component behind the QNV_CustomInvites_ functions
// ("CustomInvitesClient"). Per local product user it keeps the user's own current invite (a game
// payload of at most 500 bytes with an id) and the invites other users sent it, at most one per
// sender, as the product-user messaging connection pushes them ("com.zelkgames.p2p.custominvite",
// trusted frames only). Sends go to the custom-invite service, one request per target, side by
// side in one task group queued under the sender's Connect authorisation. A game started to accept
// an invite finds it in its start-up parameters; the component reports it as accepted once the
// addressed user has logged in.
//
// Ticking thread only; no lock. Deferred callables and the message handler hold the component
// weakly and do nothing once it is gone.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "CustomInvites/CustomInviteTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_custominvites.h"

namespace Zelk::Farlink
{
struct FMessagingMessage;

// The targets of one send and those whose request succeeded, shared by the send's per-target
// completions and its combining step.
struct FSendCustomInviteState
{
	// De-duplicated, in call order.
	TArray<QNV_ProductUserId> Targets;
	// In the order their answers came, each once.
	TArray<QNV_ProductUserId> Succeeded;
};

class FCustomInvitesClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"CustomInvitesClient";
	// The start-up parameters a launcher sets.
	static constexpr const TCHAR* InviteIdVariable = u"QNV_INVITEID";
	static constexpr const TCHAR* InviteFromVariable = u"QNV_INVITEFROM";
	static constexpr const TCHAR* InvitedUserVariable = u"QNV_ZELKUSERID";
	static constexpr const TCHAR* PayloadVariable = u"QNV_PAYLOAD";

	// (result, usage outcome, the call's state or none).
	using FSendCompletion = TCallable<void(QNV_EResult, EApiUsageKind, const TStrongPtr<FSendCustomInviteState>&)>;
	using FInviteNotifications = FNotifyRegistry<QNV_ProductUserId, const FCustomInvite&>;

	FCustomInvitesClient();
	~FCustomInvitesClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	QNV_EResult SetCustomInvite(const QNV_CustomInvites_SetCustomInviteOptions& Options);
	void SendCustomInvite(const QNV_CustomInvites_SendCustomInviteOptions& Options, void* ClientData,
		QNV_CustomInvites_OnSendCustomInviteCallback Completion);
	uint64 AddNotifyCustomInviteReceived(const QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions& Options, void* ClientData,
		QNV_CustomInvites_OnCustomInviteReceivedCallback Notification);
	void RemoveNotifyCustomInviteReceived(uint64 Id) { ReceivedNotifications.Remove(Id); }
	uint64 AddNotifyCustomInviteAccepted(const QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions& Options, void* ClientData,
		QNV_CustomInvites_OnCustomInviteAcceptedCallback Notification);
	void RemoveNotifyCustomInviteAccepted(uint64 Id) { AcceptedNotifications.Remove(Id); }
	uint64 AddNotifyCustomInviteRejected(const QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions& Options, void* ClientData,
		QNV_CustomInvites_OnCustomInviteRejectedCallback Notification);
	void RemoveNotifyCustomInviteRejected(uint64 Id) { RejectedNotifications.Remove(Id); }
	QNV_EResult FinalizeInvite(const QNV_CustomInvites_FinalizeInviteOptions& Options);

	// Sends Invite's payload and id (copied now) to Targets, which the caller de-duplicated. The
	// completion runs on a later tick, or inside the call when the rate limiter refuses.
	void SendCustomInvitePrivate(QNV_ProductUserId LocalUserId, const TStrongPtr<FCustomInvite>& Invite,
		const TArray<QNV_ProductUserId>& Targets, FSendCompletion&& Completion);
	TStrongPtr<FCustomInvite> FindLocalCustomInvite(QNV_ProductUserId LocalUserId) const;
	// Empty unless both ids are registered.
	TStrongPtr<FCustomInvite> FindReceivedCustomInvite(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId) const;
	void OnCustomInviteAccepted(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId, const FString& InviteId);
	void OnCustomInviteRejected(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId, const FString& InviteId);
	void RemoveReceivedCustomInvite(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId);
	void FinalizeReceivedCustomInvite(QNV_ProductUserId LocalUserId, const TStrongPtr<FCustomInvite>& Invite, int32 ProcessingResult);
	void SetLocalCustomInvite(QNV_ProductUserId LocalUserId, const FString& Payload);
	// A custom-invite message of the user's messaging connection, already known to be trusted.
	void ProcessCustomInviteMessage(const FMessagingMessage& Message);

	const TMaybe<FStartupInvite>& GetPendingStartupInvite() const { return PendingStartupInvite; }
	// The id of the user's custom-invite handler with the messaging component; 0 once removed.
	uint64 GetMessageHandlerId(QNV_ProductUserId UserId) const
	{
		const uint64* Id = MessageHandlerIds.Find(UserId);
		return Id ? *Id : 0;
	}

private:
	using FReceivedBySender = THashMap<QNV_ProductUserId, TStrongPtr<FCustomInvite>>;

	void ReadStartupInvite();
	// Whether the rate limiter lets a send of Cost targets run now, taking them when it does.
	bool AdmitSend(int32 Cost);
	void StoreReceivedCustomInvite(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId, const TStrongPtr<FCustomInvite>& Invite);
	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	bool CheckVersion(const TCHAR* VersionName, const TCHAR* ApiName, int32 Version) const;

	TWeakRef<FCustomInvitesClient> SelfWeak;
	FInviteNotifications ReceivedNotifications;
	FInviteNotifications AcceptedNotifications;
	FInviteNotifications RejectedNotifications;
	THashMap<QNV_ProductUserId, uint64> MessageHandlerIds;
	TMaybe<FStartupInvite> PendingStartupInvite;
	THashMap<QNV_ProductUserId, FReceivedBySender> ReceivedInvites;
	THashMap<QNV_ProductUserId, TStrongPtr<FCustomInvite>> LocalInvites;
};
} // namespace Zelk::Farlink
