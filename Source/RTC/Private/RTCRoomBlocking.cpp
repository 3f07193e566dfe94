// The participants' block states in the conference: the application's requests, and for a local
// user with an account the block lists (every participant starts blocked, the platform's answer
// decides, a block-list change asks again).
#include "AccountUtil.h"
#include "Conferences/ConferenceManager.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/FriendsEvents.h"
#include "RTCPlatform.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"
#include "String/GenericWidePlatformString.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
const TCHAR* BlockWord(bool bBlocked)
{
	return bBlocked ? u"blocked" : u"unblocked";
}

// The integrated platform a participant plays on, from its "platform" metadata; -1 for none.
int32 PlatformTypeOf(const FRTCParticipant& Participant, const FString& LogContext)
{
	const FString* Value = Participant.Metadata.Find(FString(u"platform"));
	if (!Value)
	{
		QNV_LOG(LogQNVRTC, Warning,
			u"QueryParticipantBlockStatusAndApply: Expected participant metadata to include platform, but it didn't. ParticipantId=[%s] %s",
			*AbbreviateProductUserId(Participant.ParticipantId), *LogContext);
		return -1;
	}
	// The lookup works on a lowercased copy, so "PS5" and "ps5" both give 2. The copy has to
	// outlive the loop, which reads its characters.
	const FString Lower = Value->ToLower();
	struct FKnown
	{
		const TCHAR* Name;
		int32 Type;
	};
	// Several names may share one type: "ps4" and "ps5" both give 2, "xsx" and "xboxone" both give
	// 3.
	static constexpr FKnown Known[] = {{u"xsx", 3}, {u"xboxone", 3}, {u"ps5", 2}, {u"ps4", 2}, {u"nswitch", 6}};
	for (const FKnown& Entry : Known)
	{
		if (FGenericWidePlatformString::CompareIgnoreCase(*Lower, Entry.Name) == 0)
		{
			return Entry.Type;
		}
	}
	// An unlisted name ends in the same -1 as missing metadata, and the block status query still
	// goes out with it.
	QNV_LOG(LogQNVRTC, Warning, u"ConvertParticipantMetadataPlatform: Unexpected platform passed in %s", **Value);
	return -1;
}

// Unset counts as listed when the room decides what to apply.
bool ListedOrUnknown(const FRTCParticipant& Participant)
{
	// The unset test comes first, so Get is reached only when there is a value. Unset gives true,
	// set gives the stored answer.
	return !Participant.BlockListState.HasValue() || Participant.BlockListState.Get();
}
} // namespace

// Sends one block or unblock request to the conference. Completion runs at once when the request
// is refused here or cannot be sent, otherwise with the library's answer. It is not run at all if
// the room is gone by then.
void FRTCRoom::BlockParticipantPrivate(const TStrongPtr<FRTCParticipant>& Participant, bool bBlocked, FRTCBlockCompletion Completion)
{
	const FRTCRoomContext& Room = *Context;
	const FString Shown = AbbreviateProductUserId(Participant->ParticipantId);
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom BlockParticipantPrivate. ParticipantId=[%s] State=[%s] %s", *Shown, bBlocked ? u"Blocked" : u"Unblocked",
		*Room.LogContext);
	// Only an unblock of a participant known to be listed is refused; an unset state lets the
	// request through. ApplyBlockListStatus never trips this, because it asks for an unblock only
	// when the state is set to false.
	if (!bBlocked && Participant->BlockListState.HasValue() && Participant->BlockListState.Get())
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCRoom failed to unblock participant because participant is in user's block list. ParticipantId=[%s] %s",
			*Shown, *Room.LogContext);
		Completion.Invoke(QNV_RTC_UserIsInBlocklist);
		return;
	}
	// Completion is moved into Answer, so every path below must report through Answer. The weak
	// reference keeps a pending request from holding the room alive.
	TCallable<void(LibRtc::EResultCode)> Answer([Weak = Self, Done = std::move(Completion)](LibRtc::EResultCode Result) {
		if (Weak.Acquire())
		{
			Done.Invoke(Result == LibRtc::EResultCode::Success ? QNV_Success : QNV_UnexpectedError);
		}
	});
	const LibRtc::EResultCode Ready = CheckLibRtcSession(Room.SessionId);
	const TStrongPtr<LibRtc::FConferenceManager> Conferences = LibRtc::GetService<LibRtc::FConferenceManager>();
	if (Ready != LibRtc::EResultCode::Success || !Conferences)
	{
		// The session's own error takes precedence over the absent manager, but Answer turns
		// either one into QNV_UnexpectedError for the caller.
		Answer.Invoke(Ready != LibRtc::EResultCode::Success ? Ready : LibRtc::EResultCode::NotInitialized);
		return;
	}
	Conferences->ChangeParticipantBlockState(std::move(Answer), Room.SessionId, Room.ConferenceId, ProductUserIdToString(Participant->ParticipantId),
		bBlocked);
}

// Sends the state that follows from BlockListState, blocked while it is unset. The outcome is only
// logged: a failure is not retried and leaves BlockListState as it was.
void FRTCRoom::ApplyBlockListStatus(const TStrongPtr<FRTCParticipant>& Participant)
{
	const bool bDesired = ListedOrUnknown(*Participant);
	// bDesired is captured by value so the log names the state that was requested, even if a newer
	// answer has changed BlockListState meanwhile. The strong Participant capture keeps the record
	// readable until the completion is released.
	BlockParticipantPrivate(Participant, bDesired, FRTCBlockCompletion([Weak = Self, Participant, bDesired](QNV_EResult Result) {
		const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return;
		}
		const FString Shown = AbbreviateProductUserId(Participant->ParticipantId);
		if (Result == QNV_Success)
		{
			QNV_LOG(LogQNVRTC, Log, u"RTCRoom Participant block status applied according to block list status. ParticipantId=[%s] BlockStatus=[%s] %s",
				*Shown, BlockWord(bDesired), *Pinned->Context->LogContext);
		}
		else
		{
			QNV_LOG(LogQNVRTC, Error,
				u"RTCRoom Participant block status failed to be apllied according to block list status. ParticipantId=[%s] DesiredBlockStatus=[%s] %s",
				*Shown, BlockWord(bDesired), *Pinned->Context->LogContext);
		}
	}));
}

// Asks for the participant's block status and passes the answer to OnBlockStatusQueried. Both
// captures are weak: an answer that arrives after the room or the participant's record is gone is
// dropped.
void FRTCRoom::QueryParticipantBlockStatusAndApply(const TStrongPtr<FRTCParticipant>& Participant)
{
	const int32 PlatformType = PlatformTypeOf(*Participant, Context->LogContext);
	const TStrongPtr<IRTCPlatform> Wrapper = Platform.Acquire();
	const TWeakRef<FRTCParticipant> WeakParticipant(Participant);
	BlockStatusQuery(Wrapper ? Wrapper->GetPlatform() : TStrongPtr<IPlatformInterface>(), ZelkAccountId, Participant->ParticipantId, PlatformType,
		TCallable<void(bool)>([Weak = Self, WeakParticipant](bool bBlocked) {
			const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire();
			const TStrongPtr<FRTCParticipant> Record = WeakParticipant.Acquire();
			if (Pinned && Record)
			{
				Pinned->OnBlockStatusQueried(Record, bBlocked);
			}
		}));
}

void FRTCRoom::OnBlockStatusQueried(const TStrongPtr<FRTCParticipant>& Participant, bool bBlocked)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom queried participant's block status. ParticipantId=[%s] Result=[%s] %s",
		*AbbreviateProductUserId(Participant->ParticipantId), BlockWord(bBlocked), *Context->LogContext);
	// Compared before the new answer is stored, with unset counting as blocked. A first answer of
	// true therefore notifies nobody, while a first answer of false, or a later change from false
	// to true, does.
	if (bBlocked != ListedOrUnknown(*Participant))
	{
		QNV_RTC_ParticipantStatusChangedCallbackInfo Info{};
		Info.ParticipantId = Participant->ParticipantId;
		Info.ParticipantStatus = QNV_RTCPS_Joined;
		Info.bParticipantInBlocklist = bBlocked ? QNV_TRUE : QNV_FALSE;
		NotifyParticipantStatus(Info);
	}
	// Must be stored before applying: ApplyBlockListStatus derives its request from this field.
	// With an old true left in place, an answer of false would send another block instead of the
	// unblock.
	Participant->BlockListState = bBlocked;
	ApplyBlockListStatus(Participant);
}

// Uses the event only as a hint that something changed for TargetAccount: the account is resolved
// to a product user id, then the status is queried afresh. Changes for other local accounts are
// ignored.
void FRTCRoom::HandleBlockUpdate(QNV_ZelkAccountId LocalAccount, QNV_ZelkAccountId TargetAccount)
{
	if (LocalAccount != ZelkAccountId)
	{
		return;
	}
	const TStrongPtr<IRTCPlatform> Wrapper = Platform.Acquire();
	if (!Wrapper)
	{
		return;
	}
	const FString TargetText = ZelkAccountIdToString(TargetAccount);
	FAccountUtil::ResolveToProductUserId(Wrapper->GetPlatformWeak(), TargetAccount,
		FProductUserCompletion([Weak = Self, TargetText](FProductUserOrResult Outcome) {
			if (const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire())
			{
				// The outcome holds either an id or an error, so one of the two pointers is null.
				// A missing error is passed on as QNV_Success, next to the resolved id.
				const QNV_ProductUserId* Resolved = Outcome.GetIf<0>();
				const QNV_EResult* Failed = Outcome.GetIf<1>();
				Pinned->OnBlockedAccountResolved(TargetText, Resolved ? *Resolved : nullptr, Failed ? *Failed : QNV_Success);
			}
		}));
}

void FRTCRoom::OnBlockedAccountResolved(const FString& TargetText, QNV_ProductUserId Resolved, QNV_EResult Result)
{
	// Both must hold: a success that carries an invalid id is treated as a failure too.
	if (Result != QNV_Success || !IsValidProductUserId(Resolved))
	{
		QNV_LOG(LogQNVRTC, Error, u"RTCRoom failed to resolve account to product user id. TargetAccountId=[%s]", *TargetText);
		return;
	}
	QNV_LOG(LogQNVRTC, Log, u"RTCRoom successfully resolved account to product user id. TargetAccountId=[%s]", *TargetText);
	// An account with no participant in this room needs nothing, as there is no block state to
	// update.
	if (const TStrongPtr<FRTCParticipant>* Found = Context->Participants.Find(Resolved))
	{
		QueryParticipantBlockStatusAndApply(*Found);
	}
}

void FRTCRoom::AddBlockListListeners()
{
	const TStrongPtr<IRTCPlatform> Wrapper = Platform.Acquire();
	const TStrongPtr<IPlatformInterface> Sdk = Wrapper ? Wrapper->GetPlatform() : TStrongPtr<IPlatformInterface>();
	const TStrongPtr<FSubscriptionBroker> Broker = Sdk ? Sdk->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	if (!Broker)
	{
		return;
	}
	// A join after an end without a leave: the room holds at most its two listeners.
	RemoveBlockListListeners();
	// The listener holds the room weakly, so a subscription still registered with the broker does
	// not keep the room alive.
	BlockListListenerId = Broker->AddListener<FBlockListChangedEvent>(
		TCallable<void(const FBlockListChangedEvent&)>([Weak = Self](const FBlockListChangedEvent& Event) {
			if (const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire())
			{
				Pinned->HandleBlockUpdate(Event.LocalUserId, Event.TargetUserId);
			}
		}));
	// The integrated event names its target by platform type and platform data, not by account id.
	// It is resolved by its own call, then joins the same path in OnBlockedAccountResolved.
	IntegratedBlockListListenerId = Broker->AddListener<FIntegratedBlockListChangedEvent>(
		TCallable<void(const FIntegratedBlockListChangedEvent&)>([Weak = Self](const FIntegratedBlockListChangedEvent& Event) {
			const TStrongPtr<FRTCRoom> Pinned = Weak.Acquire();
			if (!Pinned || Event.LocalUserId != Pinned->ZelkAccountId)
			{
				return;
			}
			const TStrongPtr<IRTCPlatform> Wrapper = Pinned->Platform.Acquire();
			if (!Wrapper)
			{
				return;
			}
			// Built now and captured by value, because the answer may come after the event
			// reference has ended.
			const FString TargetText = FString::Printf(u"[%s]%s", *Event.TargetUserId.PlatformType.ToString(),
				*UInt64ToString(Event.TargetUserId.PlatformData));
			FAccountUtil::ResolveToProductUserId(Wrapper->GetPlatform(), Event.TargetUserId,
				FProductUserCompletion([Weak = Pinned->Self, TargetText](FProductUserOrResult Outcome) {
					if (const TStrongPtr<FRTCRoom> Room = Weak.Acquire())
					{
						const QNV_ProductUserId* Resolved = Outcome.GetIf<0>();
						const QNV_EResult* Failed = Outcome.GetIf<1>();
						Room->OnBlockedAccountResolved(TargetText, Resolved ? *Resolved : nullptr, Failed ? *Failed : QNV_Success);
					}
				}));
		}));
}

void FRTCRoom::RemoveBlockListListeners()
{
	// Makes a repeated call harmless: once both ids are cleared there is nothing to remove.
	if (!BlockListListenerId.IsValid() && !IntegratedBlockListListenerId.IsValid())
	{
		return;
	}
	const TStrongPtr<IRTCPlatform> Wrapper = Platform.Acquire();
	const TStrongPtr<IPlatformInterface> Sdk = Wrapper ? Wrapper->GetPlatform() : TStrongPtr<IPlatformInterface>();
	if (const TStrongPtr<FSubscriptionBroker> Broker = Sdk ? Sdk->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>())
	{
		Broker->RemoveListener(BlockListListenerId);
		Broker->RemoveListener(IntegratedBlockListListenerId);
	}
	// Cleared even when the platform or its broker is already gone, so stale ids are never handed
	// to a broker later.
	BlockListListenerId = FSubscriptionId();
	IntegratedBlockListListenerId = FSubscriptionId();
}
} // namespace Zelk::Farlink
