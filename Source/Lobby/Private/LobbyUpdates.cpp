// How lobbies change at the application's request: its update through a modification and the
// member operations of an owner. The changes the service pushes are LobbyPushedChanges.cpp's.
#include "Async/PostedCompletions.h"
#include "ConnectClient.h"
#include "HAL/Heap.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyModification.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* UpdateFunction = u"QNV_Lobby_UpdateLobby";

// The values index ThrottleNames in MemberActionInternal, so both must keep the same order.
enum EMemberAction : int32
{
	ActionPromote = 0,
	ActionKick = 1,
	ActionHardMute = 2,
};

template <typename TInfo, typename TCompletion>
void PostMemberCallback(const TWeakRef<FLobbyClient>& Weak, IPlatformFrame& Platform, TCompletion Completion, void* ClientData,
	QNV_EResult Result, const FString& LobbyId, QNV_ProductUserId Target)
{
	PostToCallbackQueue(Platform, TCallable<void()>([Weak, Completion, ClientData, Result, LobbyId, Target] {
		// Tested when the callback queue gets to the call, not when it is posted: if the client
		// has gone in between, the application's callback does not run.
		if (!Weak.Acquire())
		{
			return;
		}
		// An empty lobby id is passed to the application as a null pointer. Otherwise the
		// converted text is freed right after the callback, so the application must copy it to
		// keep it.
		UTF8CHAR* Id = LobbyId.IsEmpty() ? nullptr : ToUtf8CString(LobbyId);
		TInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LobbyId = reinterpret_cast<const char*>(Id);
		// Decided at compile time for each info type, so a single template serves infos with and
		// without a target user. An invalid target becomes null.
		if constexpr (requires { Info.TargetUserId; })
		{
			Info.TargetUserId = IsValidProductUserId(Target) ? Target : nullptr;
		}
		else
		{
			(void)Target;
		}
		Completion(&Info);
		FHeap::Free(Id);
	}));
}
} // namespace

// Checks the call, writes the modification into the local record, and only then sends the record's
// values to the service. Every refusal goes through Refuse, which counts it and posts the
// callback, so the application never gets its callback from inside this call.
void FLobbyClient::UpdateLobby(const QNV_Lobby_UpdateLobbyOptions& Options, void* ClientData, QNV_Lobby_OnUpdateLobbyCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Without a platform there is no callback queue to post to, so Completion is not called.
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FLobbyModification* Modification = LobbyModificationOf(Options.LobbyModificationHandle);
	// Read ahead of the checks so that a refusal can name the lobby. An invalid modification
	// leaves the id empty, which reaches the application as null.
	const FString LobbyId = Modification ? Modification->GetLobbyId() : FString();
	// Captures by reference, so it may be used only within this call; the deferred path below
	// captures its own values instead.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Lobby, FString(ComponentName), FString(UpdateFunction), Kind);
		PostMemberCallback<QNV_Lobby_UpdateLobbyCallbackInfo>(Weak, *Pinned, Completion, ClientData, Result, LobbyId, nullptr);
	};
	if (Options.ApiVersion != QNV_LOBBY_UPDATELOBBY_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVLobby, UpdateFunction, Options.ApiVersion, QNV_LOBBY_UPDATELOBBY_API_LATEST);
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!Modification)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_UpdateLobbyOptions.LobbyModificationHandle reason: cannot be null or invalid");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	// Comes after the argument checks, so a call with a wrong version or no modification is
	// refused before the throttle is consulted.
	if (!CheckThrottle(u"UpdateLobby", true))
	{
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	const QNV_ProductUserId User = Modification->GetLocalUserId();
	const TStrongPtr<FLobbyDetails> Record = FindLobby(User, LobbyId);
	if (!Record)
	{
		Refuse(QNV_NotFound, EApiUsageKind::InvalidUsage);
		return;
	}
	const uint32 Flags = Modification->GetChangeFlags();
	// Lobby-wide changes only from the owner holding the lock, before anything is written: else the
	// record would keep values nobody else sees.
	if ((Flags & (LobbyChangeSettings | LobbyChangeLobbyAttributes)) != 0 && !IsLobbyOwner(User, *Record))
	{
		Refuse(QNV_Lobby_NotOwner, EApiUsageKind::InvalidUsage);
		return;
	}
	// The login check is evaluated first and its result handed to Apply. Any code but success ends
	// the update before a request is sent.
	if (const QNV_EResult Applied = Modification->Apply(Record, ValidateLoggedInProductUser(Pinned, User)); Applied != QNV_Success)
	{
		Refuse(Applied, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Record->GetRecoveryState() == ELobbyRecordState::Restoring)
	{
		// The restore writes the record's values back once its rejoin is answered. Values changed
		// after they went are sent when the restore ends: else the update would report success for
		// values the service never got.
		const bool bAfterPush = Record->GetKeepAlive().bRestorePushed;
		// If the restore has not pushed its values yet, it carries the new ones itself and its
		// result becomes the update's. If it had already pushed them, the update sends its own
		// request once the restore succeeds. The record is looked up again by id, as it may not
		// have survived the restore.
		Record->GetDeferredCompletions().Add([Weak, User, LobbyId, Flags, ClientData, Completion, bAfterPush](QNV_EResult Result) {
			const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
			if (!Client)
			{
				return;
			}
			const TStrongPtr<FLobbyDetails> Restored =
				bAfterPush && Result == QNV_Success ? Client->FindLobby(User, LobbyId) : TStrongPtr<FLobbyDetails>();
			if (Restored)
			{
				Client->SendUpdate(User, Restored, Flags, ClientData, Completion);
				return;
			}
			// Passes bDeferred as true, so the restore's result is reported and a cancel is not
			// parked a second time.
			Client->FinishUpdate(User, LobbyId, Flags, Result, true, ClientData, Completion);
		});
		return;
	}
	SendUpdate(User, Record, Flags, ClientData, Completion);
}

// Sends up to three steps in a fixed order: lobby attributes, settings, member data. Attributes
// with member data take one request, settings with member data take two, member data alone takes
// one. The first failure skips the rest, and Done closes the update. The steps are lambdas copied
// into one another, so the chain outlives this call.
void FLobbyClient::SendUpdate(
	QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record, uint32 Flags, void* ClientData, QNV_Lobby_OnUpdateLobbyCallback Completion)
{
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	const TStrongPtr<FLobbyMember> Member = Record->FindMember(LocalUserId);
	const bool bMemberChanged = (Flags & LobbyChangeMemberAttributes) != 0;
	const bool bLobbyWide = (Flags & (LobbyChangeSettings | LobbyChangeLobbyAttributes)) != 0;
	// Checked before any request is counted, so this exit calls FinishUpdate directly and has no
	// count to settle.
	if (bMemberChanged && !Member)
	{
		FinishUpdate(LocalUserId, LobbyId, Flags, QNV_UnexpectedError, false, ClientData, Completion);
		return;
	}
	// Step 10: the keep-alive takes the result, presence is republished, the update completes.
	const auto Done = [Weak, LocalUserId, LobbyId, Flags, ClientData, Completion](QNV_EResult Result, bool bCountUpdate) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client)
		{
			return;
		}
		// Settles the RequestsInFlight count taken before sending. A path that raised the count
		// must therefore end in Done or make this call itself.
		Client->CompleteLobbyRequest(LocalUserId, LobbyId, Result);
		if (bCountUpdate)
		{
			Client->RecordUsage(UpdateFunction, Result);
		}
		// Looked up again because the record may have been removed while the request was under
		// way; without it there is no presence to publish.
		if (const TStrongPtr<FLobbyDetails> Again = Client->FindLobby(LocalUserId, LobbyId))
		{
			Client->PublishPresenceLobby(LocalUserId, *Again);
		}
		Client->FinishUpdate(LocalUserId, LobbyId, Flags, Result, false, ClientData, Completion);
	};
	// Runs now or from a completion that holds the client pinned.
	const auto SendMemberData = [this, LocalUserId, LobbyId, Member, Done](const TStrongPtr<FLobbyDetails>& Lobby, bool bCountUpdate) {
		// Takes its own count, which Done settles when the reply arrives. The request carries the
		// member's full attribute set from the record, not just what changed.
		++Lobby->GetKeepAlive().RequestsInFlight;
		const TStrongPtr<FLobbyMemberDataRequest> Request = MakeStrong<FLobbyMemberDataRequest>();
		Request->LobbyId = LobbyId;
		Request->Data = AttributesToJsonValue(Member->GetAttributes());
		SendRequest(LocalUserId, Request, [Done, bCountUpdate](const FLobbyResponseOrResult& Outcome) { Done(ResultOf(Outcome), bCountUpdate); });
	};
	// Member data needs neither the lock nor ownership, so an ordinary member's update leaves
	// here.
	if (!bLobbyWide)
	{
		SendMemberData(Record, false);
		return;
	}
	// One count covers both the attributes and the settings request, since they run one after the
	// other and are settled together.
	++Record->GetKeepAlive().RequestsInFlight;
	// UpdateLobby has tested this already, but an update sent after a restore may find the owner
	// changed. The count is taken by now, so the refusal goes through Done.
	if (!IsLobbyOwner(LocalUserId, *Record))
	{
		Done(QNV_Lobby_NotOwner, true);
		return;
	}
	const bool bLobbyAttributes = (Flags & LobbyChangeLobbyAttributes) != 0;
	TStrongPtr<FLobbyDataRequest> Data;
	if (bLobbyAttributes)
	{
		Data = MakeStrong<FLobbyDataRequest>();
		// Read without a test for a value, which rests on the owner check above: ownership here
		// includes holding the lock.
		Data->Lock = Record->GetLock().Get();
		Data->LobbyId = LobbyId;
		Data->LobbyData = AttributesToJsonValue(Record->GetSettings().Attributes);
		if (bMemberChanged)
		{
			// Member attributes travel with the lobby's attributes in the same request, which
			// spares the separate member data step.
			Data->MemberData = AttributesToJsonValue(Member->GetAttributes());
		}
	}
	TStrongPtr<FLobbySettingsRequest> SettingsRequest;
	if ((Flags & LobbyChangeSettings) != 0)
	{
		SettingsRequest = MakeStrong<FLobbySettingsRequest>();
		SettingsRequest->LobbyId = LobbyId;
		SettingsRequest->Lock = Record->GetLock().Get();
		if (!WriteLobbySettingsOptions(Record->GetSettings(), SettingsRequest->Options))
		{
			QNV_LOG(LogQNVLobby, VeryVerbose, u"Failed to determine lobby permissions.");
			SettingsRequest.Reset();
		}
	}
	// Reached when settings were the only lobby-wide change and could not be written as options,
	// so there is nothing to send.
	if (!Data && !SettingsRequest)
	{
		Done(QNV_UnexpectedError, true);
		return;
	}
	// Member attributes changed with settings alone ride on no lobby request: "memberdata" follows,
	// and the update takes the first failure.
	const bool bMemberDataAfter = bMemberChanged && !Data;
	// With settings and member attributes changed, Data is null and the member data step follows.
	// With lobby attributes changed too, Data has already carried them and the chain ends here.
	const auto AfterSettings = [Weak, LocalUserId, LobbyId, Done, bMemberDataAfter, SendMemberData](QNV_EResult Result) {
		if (Result != QNV_Success || !bMemberDataAfter)
		{
			Done(Result, true);
			return;
		}
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		const TStrongPtr<FLobbyDetails> Lobby = Client ? Client->FindLobby(LocalUserId, LobbyId) : TStrongPtr<FLobbyDetails>();
		// The settings went through but the lobby has since gone. Done gets the success, and
		// FinishUpdate, finding no record, reports QNV_UnexpectedError instead.
		if (!Lobby)
		{
			Done(Result, true);
			return;
		}
		// The lobby request's bookkeeping ends here; "memberdata" counts its own.
		Client->CompleteLobbyRequest(LocalUserId, LobbyId, Result);
		Client->RecordUsage(UpdateFunction, Result);
		// Passes false because the usage was recorded just above. Client is still pinned here,
		// which SendMemberData needs because it captures a bare this.
		SendMemberData(Lobby, false);
	};
	// Previous is the result of the attributes request. A failure, or no settings to send, passes
	// it straight on to AfterSettings, so settings are never sent after a failed attributes
	// request.
	const auto SendSettings = [Weak, LocalUserId, SettingsRequest, AfterSettings](QNV_EResult Previous) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client || Previous != QNV_Success || !SettingsRequest)
		{
			AfterSettings(Previous);
			return;
		}
		Client->SendRequest(
			LocalUserId, SettingsRequest, [AfterSettings](const FLobbyResponseOrResult& Outcome) { AfterSettings(ResultOf(Outcome)); });
	};
	if (Data)
	{
		SendRequest(LocalUserId, Data, [SendSettings](const FLobbyResponseOrResult& Outcome) { SendSettings(ResultOf(Outcome)); });
	}
	else
	{
		// Without an attributes request the chain starts at the settings, as if the step before
		// had succeeded.
		SendSettings(QNV_Success);
	}
}

// The common end of an update: settles the final result and posts the callback. bDeferred tells a
// result that comes from the record's deferred completions from one that comes straight from a
// request.
void FLobbyClient::FinishUpdate(QNV_ProductUserId LocalUserId, const FString& LobbyId, uint32 Flags, QNV_EResult Result, bool bDeferred,
	void* ClientData, QNV_Lobby_OnUpdateLobbyCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	RecordUsage(UpdateFunction, Result);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!bDeferred)
	{
		// If the record disappeared while the request ran, the update reports QNV_UnexpectedError
		// whatever the reply said.
		if (!Record)
		{
			Result = QNV_UnexpectedError;
		}
		else if (Result == QNV_Canceled)
		{
			const TWeakRef<FLobbyClient> Weak = WeakSelf;
			// A cancelled request is not reported yet: the update waits among the record's
			// deferred completions and comes back here with the later result. bDeferred is then
			// true, so it is delivered and cannot be parked again.
			Record->GetDeferredCompletions().Add([Weak, LocalUserId, LobbyId, Flags, ClientData, Completion](QNV_EResult Later) {
				if (const TStrongPtr<FLobbyClient> Client = Weak.Acquire())
				{
					Client->FinishUpdate(LocalUserId, LobbyId, Flags, Later, true, ClientData, Completion);
				}
			});
			return;
		}
	}
	// A success with lobby-wide changes is lowered to QNV_Lobby_MemberUpdateOnly when the user no
	// longer owns the lobby or the record is gone. An update of member attributes alone stays a
	// success.
	if (Result == QNV_Success && (Flags & (LobbyChangeSettings | LobbyChangeLobbyAttributes)) != 0
		&& (!Record || !IsLobbyOwner(LocalUserId, *Record)))
	{
		Result = QNV_Lobby_MemberUpdateOnly;
	}
	PostMemberCallback<QNV_Lobby_UpdateLobbyCallbackInfo>(WeakSelf, *Pinned, Completion, ClientData, Result, LobbyId, nullptr);
}

// The shared body of promote, kick and hard mute. A refusal invokes Completion before this call
// returns; a sent request invokes it when the reply comes. The public methods use that difference
// to count refusals and replies apart.
void FLobbyClient::MemberActionInternal(
	int32 Action, const FString& LobbyId, QNV_ProductUserId LocalUserId, QNV_ProductUserId Target, bool bMute, FLobbyIdCompletion Completion)
{
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		Completion.Invoke(QNV_NotFound, LobbyId);
		return;
	}
	if (Action == ActionHardMute && !Record->GetSettings().bAllowConferenceRoom)
	{
		Completion.Invoke(QNV_Lobby_VoiceNotEnabled, LobbyId);
		return;
	}
	if (!IsLobbyOwner(LocalUserId, *Record))
	{
		Completion.Invoke(QNV_Lobby_NotOwner, LobbyId);
		return;
	}
	if (!Record->IsMember(Target))
	{
		Completion.Invoke(QNV_NotFound, LobbyId);
		return;
	}
	// Kicks and hard mutes are tracked by local user and target: kicking A and B together is fine,
	// while a second kick of A is pending, even from another lobby. Promotion has a single flag
	// for the whole client, and InFlight staying null stands for it below.
	THashSet<QNV_ProductUserId>* InFlight = nullptr;
	if (Action == ActionKick)
	{
		InFlight = KicksInFlight.GetOrInsert(LocalUserId);
	}
	else if (Action == ActionHardMute)
	{
		InFlight = HardMutesInFlight.GetOrInsert(LocalUserId);
	}
	if (InFlight ? InFlight->Contains(Target) : bPromotionInFlight)
	{
		Completion.Invoke(QNV_AlreadyPending, LobbyId);
		return;
	}
	static const TCHAR* const ThrottleNames[] = {u"PromoteMember", u"KickLobbyMember", u"HardMuteMember"};
	// Consulted after the pending test, so a repeated request is answered with QNV_AlreadyPending
	// and does not reach the throttle.
	if (!CheckThrottle(ThrottleNames[Action], true))
	{
		Completion.Invoke(QNV_TooManyRequests, LobbyId);
		return;
	}
	// Raised only once all refusals are behind, and settled by CompleteLobbyRequest in the reply.
	++Record->GetKeepAlive().RequestsInFlight;
	const FString Lock = Record->GetLock().HasValue() ? Record->GetLock().Get() : FString();
	TStrongPtr<FLobbyRequest> Request;
	if (Action == ActionHardMute)
	{
		const TStrongPtr<FLobbyModifyMemberRequest> Mute = MakeStrong<FLobbyModifyMemberRequest>();
		Mute->Lock = Lock;
		Mute->LobbyId = LobbyId;
		Mute->Puid = ProductUserIdToString(Target);
		Mute->bMuted = bMute;
		Request = Mute;
		// Marked before the request is sent, so even a reply that comes at once finds the mark to
		// remove.
		InFlight->Add(Target);
	}
	else
	{
		const TStrongPtr<FLobbyMemberActionRequest> Member = MakeStrong<FLobbyMemberActionRequest>(
			Action == ActionKick ? FLobbyMemberActionRequest::EAction::Kick : FLobbyMemberActionRequest::EAction::PromoteToOwner);
		Member->Lock = Lock;
		Member->LobbyId = LobbyId;
		Member->Puid = ProductUserIdToString(Target);
		Request = Member;
		if (InFlight)
		{
			InFlight->Add(Target);
		}
		else
		{
			bPromotionInFlight = true;
		}
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	SendRequest(LocalUserId, Request, [Weak, Action, LobbyId, LocalUserId, Target, Completion = std::move(Completion)](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		// If the client is gone, the marks went with it and Completion is dropped without being
		// invoked.
		if (!Client)
		{
			return;
		}
		const QNV_EResult Result = ResultOf(Outcome);
		Client->CompleteLobbyRequest(LocalUserId, LobbyId, Result);
		// The mark is cleared before Completion runs, on failure as well as success, so the same
		// action can be tried again from there on.
		if (Action == ActionKick)
		{
			Client->KicksInFlight.GetOrInsert(LocalUserId)->Remove(Target);
		}
		else if (Action == ActionHardMute)
		{
			Client->HardMutesInFlight.GetOrInsert(LocalUserId)->Remove(Target);
		}
		else
		{
			Client->bPromotionInFlight = false;
		}
		Completion.Invoke(Result, LobbyId);
	});
}

namespace
{
// The interface's checks shared by the three member operations; QNV_Success to go on.
template <typename TOptions>
QNV_EResult CheckMemberOptions(const FLobbyClient& Client, const TCHAR* Function, const TCHAR* OptionsName, const TOptions& Options, bool bHardMute)
{
	// The three operations share version 1 of their options, so raising one of them means giving
	// this check its own version per operation.
	if (!Client.CheckApiVersion(Function, Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.LobbyId || Options.LobbyId[0] == '\0')
	{
		if (bHardMute)
		{
			QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_HardMuteMemberOptions.LobbyId reason: cannot be null or empty");
		}
		Client.RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	if (!IsValidProductUserId(Options.TargetUserId))
	{
		Client.RecordInvalidUsage(Function);
		if (bHardMute)
		{
			QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_HardMuteMemberOptions.TargetUserId reason: is not a valid Product User ID");
			// A bad target has its own code for a hard mute, while promote and kick report
			// QNV_InvalidParameters.
			return QNV_Invalid_ProductUserID;
		}
		return QNV_InvalidParameters;
	}
	// The login check comes last, so a call with several faults reports the lobby id or the target
	// first. Its own code is returned unchanged.
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Client.GetPlatform(), Options.LocalUserId); Login != QNV_Success)
	{
		if (!bHardMute)
		{
			QNV_LOG(LogQNVLobby, Error, u"Invalid parameter %s.LocalUserId reason: is not a valid Product User ID, Result: %s", OptionsName,
				*ResultCodeToString(Login));
		}
		Client.RecordInvalidUsage(Function);
		return Login;
	}
	return QNV_Success;
}

// The internal operation's immediate refusals count by their own kinds, replies by their result.
// Sent turns true once the request is out: every completion after that is a reply.
void RecordMemberOutcome(const FLobbyClient& Client, const TCHAR* Function, QNV_EResult Result, bool bReply)
{
	EApiUsageKind Kind = EApiUsageKind::InvalidUsage;
	// For example, QNV_TooManyRequests from the local throttle counts as Throttled, but the same
	// code in a reply is recorded by its result. Local refusals other than the two below, such as
	// QNV_Lobby_NotOwner, stay InvalidUsage.
	if (bReply || Result == QNV_Success)
	{
		Client.RecordUsage(Function, Result);
		return;
	}
	if (Result == QNV_AlreadyPending)
	{
		Kind = EApiUsageKind::Failure;
	}
	else if (Result == QNV_TooManyRequests)
	{
		Kind = EApiUsageKind::Throttled;
	}
	RecordApiUsageWithPlatform(Client.GetPlatform(), EApiUsageOwner::Lobby, FString(FLobbyClient::ComponentName), FString(Function), Kind);
}

// The completion of a member operation: counts the outcome and posts the caller's callback.
template <typename TInfo, typename TCompletion>
FLobbyIdCompletion MemberCompletion(const TWeakRef<FLobbyClient>& Weak, const TCHAR* Function, TCompletion Completion, void* ClientData,
	QNV_ProductUserId Target, const TStrongPtr<bool>& bSent)
{
	// bSent is shared with the calling method and read when the completion runs, not when it is
	// made. That is how one callable can tell a refusal from a reply.
	return [Weak, Function, Completion, ClientData, Target, bSent](QNV_EResult Result, const FString& Id) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		const TStrongPtr<IPlatformInterface> Platform = Client ? Client->GetPlatform() : TStrongPtr<IPlatformInterface>();
		if (Platform)
		{
			RecordMemberOutcome(*Client, Function, Result, *bSent);
			PostMemberCallback<TInfo>(Weak, *Platform, Completion, ClientData, Result, Id, Target);
		}
	};
}
} // namespace

void FLobbyClient::PromoteMember(const QNV_Lobby_PromoteMemberOptions& Options, void* ClientData, QNV_Lobby_OnPromoteMemberCallback Completion)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_PromoteMember";
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Converted before the checks so that a refused call can still name the lobby in its callback.
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	if (const QNV_EResult Check = CheckMemberOptions(*this, Function, u"QNV_Lobby_PromoteMemberOptions", Options, false); Check != QNV_Success)
	{
		PostMemberCallback<QNV_Lobby_PromoteMemberCallbackInfo>(Weak, *Pinned, Completion, ClientData, Check, LobbyId, nullptr);
		return;
	}
	// Still false while MemberActionInternal runs, so a completion invoked inside it counts as a
	// refusal. It turns true once that call has returned, and completions after that count as
	// replies.
	const TStrongPtr<bool> bSent = MakeStrong<bool>(false);
	MemberActionInternal(ActionPromote, LobbyId, Options.LocalUserId, Options.TargetUserId, false,
		MemberCompletion<QNV_Lobby_PromoteMemberCallbackInfo>(Weak, Function, Completion, ClientData, nullptr, bSent));
	*bSent = true;
}

void FLobbyClient::KickMember(const QNV_Lobby_KickMemberOptions& Options, void* ClientData, QNV_Lobby_OnKickMemberCallback Completion)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_KickMember";
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	// Failed checks post their callback here with no target and never reach MemberActionInternal;
	// CheckMemberOptions has already counted them.
	if (const QNV_EResult Check = CheckMemberOptions(*this, Function, u"QNV_Lobby_KickMemberOptions", Options, false); Check != QNV_Success)
	{
		PostMemberCallback<QNV_Lobby_KickMemberCallbackInfo>(Weak, *Pinned, Completion, ClientData, Check, LobbyId, nullptr);
		return;
	}
	const TStrongPtr<bool> bSent = MakeStrong<bool>(false);
	MemberActionInternal(ActionKick, LobbyId, Options.LocalUserId, Options.TargetUserId, false,
		MemberCompletion<QNV_Lobby_KickMemberCallbackInfo>(Weak, Function, Completion, ClientData, nullptr, bSent));
	*bSent = true;
}

void FLobbyClient::HardMuteMember(const QNV_Lobby_HardMuteMemberOptions& Options, void* ClientData, QNV_Lobby_OnHardMuteMemberCallback Completion)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_HardMuteMember";
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	if (const QNV_EResult Check = CheckMemberOptions(*this, Function, u"QNV_Lobby_HardMuteMemberOptions", Options, true); Check != QNV_Success)
	{
		PostMemberCallback<QNV_Lobby_HardMuteMemberCallbackInfo>(Weak, *Pinned, Completion, ClientData, Check, LobbyId, nullptr);
		return;
	}
	const TStrongPtr<bool> bSent = MakeStrong<bool>(false);
	// Only the value 1 mutes; any other value is sent as an unmute. The target goes to
	// MemberCompletion here, unlike for promote and kick, so the callback can say whose mute it
	// answers.
	MemberActionInternal(ActionHardMute, LobbyId, Options.LocalUserId, Options.TargetUserId, Options.bHardMute == 1,
		MemberCompletion<QNV_Lobby_HardMuteMemberCallbackInfo>(Weak, Function, Completion, ClientData, Options.TargetUserId, bSent));
	*bSent = true;
}
} // namespace Zelk::Farlink
