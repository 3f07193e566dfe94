// The invite actions: each checks the request against the cache, then hands it to the social
// overlay as a platform request and updates the cache only when the overlay reports success.
#include "Friends/FriendClient.h"

#include "AuthClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/StubComponents.h"
#include "Platform/SubscriptionBroker.h"

#include <utility>

namespace Zelk::Farlink
{
// What tells the members of the family apart.
struct FFriendClient::FActionRow
{
	// Used for the usage record and for the log line about a wrong version.
	const TCHAR* ApiName;
	// The one cached status from which the action may start, seen from the local user.
	QNV_EFriendshipStatus Required;
	// The refusal per status the target may have instead (indexed by status); Kind -1 for Required.
	struct FRefusal
	{
		// An EApiUsageKind kept as int32 so that it can also hold -1. That value is never
		// recorded, because RunAction reads the table only when the status differs from Required.
		int32 Kind;
		QNV_EResult Result;
	} Refusals[4];
	const TCHAR* ThrottleName;
	EPlatformRequestAction Action;
	// Written to the cache on success; QNV_FS_NotFriends makes SetFriendStatus remove the entry.
	QNV_EFriendshipStatus StatusAfterSuccess;
	// Whether the overlay's outcome is recorded as success or failure only, or through the mapping
	// of result codes.
	bool bOutcomeAsSuccessOrFailure;
};

namespace
{
constexpr int32 Invalid = static_cast<int32>(EApiUsageKind::InvalidUsage);
constexpr int32 Failure = static_cast<int32>(EApiUsageKind::Failure);

using FRow = FFriendClient::FActionRow;

// The refusals follow the status values 0 to 3: not friends, outgoing invite, incoming invite,
// friends. Sending again while an invite is out (1) gives QNV_AlreadyPending and is the only
// refusal in the four rows recorded as Failure instead of InvalidUsage.
const FRow SendInviteAction{u"QNV_Friends_SendInvite", QNV_FS_NotFriends,
	{{-1, QNV_Success}, {Failure, QNV_AlreadyPending}, {Invalid, QNV_Friends_InviteAwaitingAcceptance}, {Invalid, QNV_Friends_AlreadyFriends}},
	u"SendFriendInvite", EPlatformRequestAction::SendInvite, QNV_FS_OutgoingInvite, true};
const FRow AcceptInviteAction{u"QNV_Friends_AcceptInvite", QNV_FS_IncomingInvite,
	{{Invalid, QNV_Friends_NoInvitation}, {Invalid, QNV_Friends_NoInvitation}, {-1, QNV_Success}, {Invalid, QNV_Friends_NoInvitation}},
	u"AcceptFriendInvite", EPlatformRequestAction::AcceptInvite, QNV_FS_Friends, false};
// Shares its precondition and refusals with accepting; only the names, the action and the
// resulting status differ.
const FRow RejectInviteAction{u"QNV_Friends_RejectInvite", QNV_FS_IncomingInvite,
	{{Invalid, QNV_Friends_NoInvitation}, {Invalid, QNV_Friends_NoInvitation}, {-1, QNV_Success}, {Invalid, QNV_Friends_NoInvitation}},
	u"RejectFriendInvite", EPlatformRequestAction::RejectInvite, QNV_FS_NotFriends, false};
const FRow DeleteFriendAction{u"QNV_Friends_DeleteFriend", QNV_FS_Friends,
	{{Invalid, QNV_Friends_NotFriends}, {Invalid, QNV_Friends_NotFriends}, {Invalid, QNV_Friends_NotFriends}, {-1, QNV_Success}},
	u"DeleteFriend", EPlatformRequestAction::DeleteFriend, QNV_FS_NotFriends, false};

// Binds the application's callback to its arguments so that RunAction can handle the four actions
// through one signature. TInfo must start with result, client data, local user and target user in
// that order, since it is filled by position. The callback is called without a null check.
template <typename TInfo, typename TCallback>
TCallable<void(QNV_EResult)> MakeActionCompletion(TCallback Callback, void* ClientData, QNV_ZelkAccountId LocalUserId,
	QNV_ZelkAccountId TargetUserId)
{
	return TCallable<void(QNV_EResult)>([Callback, ClientData, LocalUserId, TargetUserId](QNV_EResult Result) {
		// Lives on the stack, so the application may use the pointer only during the callback.
		const TInfo Info{Result, ClientData, LocalUserId, TargetUserId};
		Callback(&Info);
	});
}
} // namespace

void FFriendClient::SendInvite(const QNV_Friends_SendInviteOptions& Options, void* ClientData, QNV_Friends_OnSendInviteCallback Completion)
{
	RunAction(SendInviteAction, Options.ApiVersion, Options.LocalUserId, Options.TargetUserId,
		MakeActionCompletion<QNV_Friends_SendInviteCallbackInfo>(Completion, ClientData, Options.LocalUserId, Options.TargetUserId));
}

void FFriendClient::AcceptInvite(const QNV_Friends_AcceptInviteOptions& Options, void* ClientData, QNV_Friends_OnAcceptInviteCallback Completion)
{
	RunAction(AcceptInviteAction, Options.ApiVersion, Options.LocalUserId, Options.TargetUserId,
		MakeActionCompletion<QNV_Friends_AcceptInviteCallbackInfo>(Completion, ClientData, Options.LocalUserId, Options.TargetUserId));
}

void FFriendClient::RejectInvite(const QNV_Friends_RejectInviteOptions& Options, void* ClientData, QNV_Friends_OnRejectInviteCallback Completion)
{
	RunAction(RejectInviteAction, Options.ApiVersion, Options.LocalUserId, Options.TargetUserId,
		MakeActionCompletion<QNV_Friends_RejectInviteCallbackInfo>(Completion, ClientData, Options.LocalUserId, Options.TargetUserId));
}

// Takes the option and callback types of SendInvite; the row alone makes it a deletion.
void FFriendClient::DeleteFriend(const QNV_Friends_SendInviteOptions& Options, void* ClientData, QNV_Friends_OnSendInviteCallback Completion)
{
	RunAction(DeleteFriendAction, Options.ApiVersion, Options.LocalUserId, Options.TargetUserId,
		MakeActionCompletion<QNV_Friends_SendInviteCallbackInfo>(Completion, ClientData, Options.LocalUserId, Options.TargetUserId));
}

// Runs the checks from cheapest to most specific and reports the first that fails, so a call with
// both a logged-out user and an invalid target gets the login error. Refusals invoke Complete
// before this returns; an accepted request may complete later, or not at all if the client is gone
// by then.
void FFriendClient::RunAction(const FActionRow& Row, int32 ApiVersion, QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId,
	FActionCompletion&& Complete)
{
	if (ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVFriends, Row.ApiName, ApiVersion);
		RecordUsage(Row.ApiName, Invalid);
		Complete.Invoke(QNV_IncompatibleVersion);
		return;
	}
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId);
	if (Valid != QNV_Success)
	{
		RecordUsage(Row.ApiName, Invalid);
		Complete.Invoke(Valid);
		return;
	}
	if (!IsValidZelkAccountId(TargetUserId))
	{
		RecordUsage(Row.ApiName, Invalid);
		Complete.Invoke(QNV_InvalidParameters);
		return;
	}
	// Comes from the local cache, not from the service, so a change that has not arrived yet is
	// not seen here.
	const QNV_EFriendshipStatus Status = GetFriendshipStatus(LocalUserId, TargetUserId);
	if (Status != Row.Required)
	{
		// For example, accepting when the cache says friends (3) picks Refusals[3], which gives
		// QNV_Friends_NoInvitation.
		const FActionRow::FRefusal& Refusal = Row.Refusals[static_cast<int32>(Status)];
		RecordUsage(Row.ApiName, Refusal.Kind);
		Complete.Invoke(Refusal.Result);
		return;
	}
	// Placed after the status check, so a request refused above does not touch the throttle.
	if (!CheckThrottle(FString(Row.ThrottleName), true))
	{
		RecordUsage(Row.ApiName, static_cast<int32>(EApiUsageKind::Throttled));
		Complete.Invoke(QNV_TooManyRequests);
		return;
	}
	// Shared between the overlay's copy and this call: whichever calls first acts, once.
	const TStrongPtr<bool> bDone = MakeStrong<bool>(false);
	// The rows are constants at namespace scope, so the pointer stays valid however long the
	// overlay keeps the request; the reference parameter itself must not be captured.
	const FActionRow* RowPtr = &Row;
	// Complete is copied into the lambda, not moved, because the fallback at the end of this
	// method still needs it. The weak pointer lets the overlay hold the request without keeping
	// the client alive.
	FPlatformRequestCompletion Request([WeakSelf = Self, RowPtr, LocalUserId, TargetUserId, Complete, bDone](QNV_EResult Result) {
		if (*bDone)
		{
			return;
		}
		*bDone = true;
		// The strong pointer keeps the client alive through the notifications and the callback,
		// either of which may run application code.
		const TStrongPtr<FFriendClient> Client = WeakSelf.Acquire();
		if (!Client)
		{
			return;
		}
		// For SendInvite, QNV_Friends_TargetUserTooManyInvites is thus recorded as plain Failure;
		// the other three actions leave the choice to the mapping.
		if (RowPtr->bOutcomeAsSuccessOrFailure)
		{
			Client->RecordUsage(RowPtr->ApiName, static_cast<int32>(Result == QNV_Success ? EApiUsageKind::Success : EApiUsageKind::Failure));
		}
		else
		{
			Client->RecordUsageForResult(RowPtr->ApiName, Result);
		}
		if (Result == QNV_Success)
		{
			// Must stay ahead of Complete: it updates the cache and runs the update subscribers,
			// so the callback finds the new status.
			Client->SetFriendStatus(LocalUserId, TargetUserId, RowPtr->StatusAfterSuccess, true);
		}
		Complete.Invoke(Result);
	});
	// With the feature disabled the request ends as QNV_NotConfigured too, but without the Error
	// line.
	if (IsSocialOverlayFeatureEnabled(PlatformRequestsFeature))
	{
		const uint32 Called = PublishPlatformRequest(LocalUserId, TargetUserId, Row.Action, Request);
		// An empty Request means that a listener moved it out and now owns the answer, whether it
		// has given it already or will later.
		if (Called > 0 && !Request.IsSet())
		{
			return;
		}
		// Also the case when the platform or its broker is gone, since PublishPlatformRequest then
		// returns 0.
		if (Called == 0)
		{
			QNV_LOG(LogQNVFriends, Error, u"Social Overlay friends feature in unexpected disabled state.");
		}
		if (*bDone)
		{
			// A listener answered inside the broadcast without taking the request away.
			return;
		}
	}
	// Nobody took the request: it ends here, and a late call of a copy does nothing.
	*bDone = true;
	RecordUsage(Row.ApiName, Failure);
	// Reached also when listeners ran but neither took nor answered the request, so the
	// application is not left waiting.
	Complete.Invoke(QNV_NotConfigured);
}

// A missing platform, a missing UI component or one that is no IUIComponent all read as disabled.
// UIComponent holds the component alive while it is asked.
bool FFriendClient::IsSocialOverlayFeatureEnabled(int32 Feature) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> UIComponent = Pinned ? Pinned->GetUI() : TStrongPtr<IComponent>();
	const IUIComponent* UI = dynamic_cast<const IUIComponent*>(UIComponent.Get());
	return UI && UI->IsSocialOverlayFeatureEnabled(Feature);
}

// Returns how many listeners were called. Completion is passed by reference because a listener
// takes the request by moving it out, and RunAction checks its own object afterwards to see
// whether that happened.
uint32 FFriendClient::PublishPlatformRequest(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, EPlatformRequestAction Action,
	FPlatformRequestCompletion& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	return Broker ? Broker->Broadcast(FPlatformRequestEvent{LocalUserId, TargetUserId, Action, Completion}) : 0;
}
} // namespace Zelk::Farlink
