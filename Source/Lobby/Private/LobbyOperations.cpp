// The lobby client's asynchronous operations: create, join, leave, destroy, update and the member
// operations, each checked at once and completed through the callback queue on a later tick, and
// the presence join information the lobbies publish.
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
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Upper bound for LobbyLoad per user, tested with >= before a create or join starts, so the
// sixteenth is accepted and the seventeenth refused.
constexpr int32 MaxLobbyLoad = 16;
// Looked up for lobbies that ask for presence. Lacking it only logs a warning and does not stop
// the create or join.
constexpr uint32 PresencePermission = 4;
// The privilege that both create and join wait for before they send their request.
constexpr uint32 LobbyPrivilege = 1;

// Results that a step of the privilege check or the transport reports before its final one.
bool IsInterimResult(QNV_EResult Result)
{
	// Callers return on these without invoking the completion, which stays available for the final
	// result.
	return Result == QNV_OperationWillRetry || Result == QNV_Auth_PinGrantCode || Result == QNV_Auth_MFARequired;
}

FString ResultText(QNV_EResult Result)
{
	return ResultCodeToString(Result);
}

// The four values of the local voice options; none given: all off. A muted start holds only
// without manual input.
FLobbyRtcLocalOptions LocalRtcOptionsOf(const QNV_Lobby_LocalRTCOptions* Options)
{
	FLobbyRtcLocalOptions Out;
	if (Options)
	{
		Out.Flags = Options->Flags;
		Out.bManualAudioInput = Options->bManualAudioInput != 0;
		Out.bManualAudioOutput = Options->bManualAudioOutput != 0;
		// With manual input on, a request to start muted is dropped: manual 1 and muted 1 give
		// false, manual 0 and muted 1 give true.
		Out.bLocalAudioDeviceInputStartsMuted = !Out.bManualAudioInput && Options->bLocalAudioDeviceInputStartsMuted != 0;
	}
	return Out;
}

// Posts Completion's call with a callback info of the usual {ResultCode, ClientData, LobbyId}
// shape, the lobby id null when empty, when the client still exists then.
template <typename TInfo, typename TCompletion>
void PostLobbyCallback(
	const TWeakRef<FLobbyClient>& Weak, IPlatformFrame& Platform, TCompletion Completion, void* ClientData, QNV_EResult Result, const FString& LobbyId)
{
	// Everything is captured by value because the call runs later, when the caller's stack and
	// options may be gone. Only a weak reference to the client travels along, so a queued callback
	// does not keep it alive.
	PostToCallbackQueue(Platform, TCallable<void()>([Weak, Completion, ClientData, Result, LobbyId] {
		if (!Weak.Acquire())
		{
			return;
		}
		UTF8CHAR* Id = LobbyId.IsEmpty() ? nullptr : ToUtf8CString(LobbyId);
		TInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LobbyId = reinterpret_cast<const char*>(Id);
		Completion(&Info);
		// The id string belongs to this function and is freed as soon as Completion returns, so a
		// callback that needs it later has to copy it.
		FHeap::Free(Id);
	}));
}
} // namespace

// Counts requests under way along with lobbies already held, so a burst of calls cannot pass the
// limit before the first reply arrives. For example, 13 lobbies, 2 creates and 1 join make 16, and
// the next one is refused.
int32 FLobbyClient::LobbyLoad(QNV_ProductUserId LocalUserId) const
{
	// Find is used instead of GetJoinsInFlight so that this const method can ask without needing
	// an entry for the user.
	const THashSet<FString>* Joins = JoinsInFlight.Find(LocalUserId);
	return NumLobbies(LocalUserId) + GetCreatesInFlight(LocalUserId) + (Joins ? Joins->Num() : 0);
}

// A user may have one presence lobby at a time. Requests still waiting for a reply are in
// PresenceLobbyPending and count too, which stops a second one from starting in the meantime.
bool FLobbyClient::HasPresenceLobby(QNV_ProductUserId LocalUserId) const
{
	if (PresenceLobbyPending.Contains(LocalUserId))
	{
		return true;
	}
	if (const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId))
	{
		for (const auto& Entry : *Lobbies)
		{
			if (Entry.Value->IsPresenceEnabled())
			{
				return true;
			}
		}
	}
	return false;
}

// Tells subscribers how joinable the user's presence lobby is. Records without presence are
// skipped, so the flag has to be set on the record before this is called; with no platform or
// broker nothing is sent.
void FLobbyClient::PublishPresenceLobby(QNV_ProductUserId LocalUserId, const FLobbyDetails& Record)
{
	if (!Record.IsPresenceEnabled())
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	if (!Broker)
	{
		return;
	}
	const FLobbySettings& LobbySettings = Record.GetSettings();
	FPresenceFeatureTypes::FUpdateLobbyMessageType Event;
	Event.ProductUserId = LocalUserId;
	Event.Id = Record.GetLobbyId();
	// Being closed outranks being full: a full invite-only lobby is reported as JoinDisabled, and
	// GameIsFull appears only for a lobby that others could otherwise join.
	if (LobbySettings.PermissionLevel == ELobbyPermissionLevel::InviteOnly || !LobbySettings.bAllowInvites)
	{
		Event.Joinable = EPresenceJoinable::JoinDisabled;
	}
	else
	{
		Event.Joinable = Record.IsFull() ? EPresenceJoinable::GameIsFull : EPresenceJoinable::Joinable;
	}
	Broker->Broadcast(Event);
}

// Returns true when the create may go on, and OutResult holds the refusal otherwise. If no room
// was asked for, the options are not even looked at, so a wrong version in them does no harm. Null
// options are fine with a room.
bool FLobbyClient::CheckLocalRtcOptions(const QNV_Lobby_LocalRTCOptions* Options, bool bRoomAsked, QNV_EResult& OutResult) const
{
	OutResult = QNV_Success;
	if (!bRoomAsked)
	{
		return true;
	}
	if (Options && Options->ApiVersion != QNV_LOBBY_LOCALRTCOPTIONS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVLobby, u"QNV_Lobby_LocalRTCOptions", Options->ApiVersion, QNV_LOBBY_LOCALRTCOPTIONS_API_LATEST);
		OutResult = QNV_IncompatibleVersion;
		return false;
	}
	// A voice room needs the local RTC component, so the lobby is refused here, before any request
	// goes out.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned || !Pinned->GetRTC())
	{
		QNV_LOG(LogQNVLobby, Error, u"Attempted to create lobby with a RTC Room, but RTC is locally disabled.");
		OutResult = QNV_InvalidRequest;
		return false;
	}
	const bool bManualInput = Options && Options->bManualAudioInput != 0;
	QNV_LOG(LogQNVLobby, Verbose,
		u"Creating lobby with RTC Room enabled. Flags=[%u] bManualAudioInput=[%d] bManualAudioOutput=[%d] bLocalAudioDeviceInputStartsMuted=[%d]",
		Options ? Options->Flags : 0u, bManualInput ? 1 : 0, Options && Options->bManualAudioOutput != 0 ? 1 : 0,
		!bManualInput && Options && Options->bLocalAudioDeviceInputStartsMuted != 0 ? 1 : 0);
	return true;
}

// Validates the public options, reading newer fields only from the version that has them, and
// copies them into FCreateLobbyData for CreateLobbyInternal. Refusals and results both reach the
// caller through the callback queue, not from inside this call.
void FLobbyClient::CreateLobby(const QNV_Lobby_CreateLobbyOptions& Options, void* ClientData, QNV_Lobby_OnCreateLobbyCallback Completion)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_CreateLobby";
	// The callback queue is reached through the platform, so without one there is nowhere to post
	// a result.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Captures by reference, which holds because it is called only while this method runs. The
	// later completion below captures by value instead.
	const auto Refuse = [&](QNV_EResult Result) {
		RecordInvalidUsage(Function);
		PostLobbyCallback<QNV_Lobby_CreateLobbyCallbackInfo>(Weak, *Pinned, Completion, ClientData, Result, FString());
	};
	const int32 Version = Options.ApiVersion;
	if (Version < 1 || Version > QNV_LOBBY_CREATELOBBY_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVLobby, Function, Version, QNV_LOBBY_CREATELOBBY_API_LATEST);
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	if (Options.MaxLobbyMembers < 1 || Options.MaxLobbyMembers > MaxLobbyMembers)
	{
		QNV_LOG(LogQNVLobby, Warning, u"QNV_Lobby_CreateLobby: Max lobby member count is invalid: %d", static_cast<int32>(Options.MaxLobbyMembers));
		Refuse(QNV_InvalidParameters);
		return;
	}
	FCreateLobbyData Data;
	// A null id means no override. A given one must have at least 4 characters, so an empty string
	// is refused with QNV_LimitExceeded, as is one that is too long.
	if (Version >= 7 && Options.LobbyId)
	{
		const FString Id = Utf8ToFString(Options.LobbyId);
		if (Id.Len() < 4 || Id.Len() > MaxLobbyIdLength)
		{
			QNV_LOG(LogQNVLobby, Warning, u"QNV_Lobby_CreateLobby: LobbyId Override length %d characters is invalid", Id.Len());
			Refuse(QNV_LimitExceeded);
			return;
		}
		Data.LobbyId = Id;
	}
	// Callers below version 4 have no bucket id to give, so theirs stays at the default and is not
	// required.
	if (Version >= 4)
	{
		if (!Options.BucketId || Options.BucketId[0] == '\0')
		{
			QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_CreateLobbyOptions.BucketId reason: cannot be null or empty");
			Refuse(QNV_InvalidParameters);
			return;
		}
		Data.BucketId = Utf8ToFString(Options.BucketId);
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Pinned, Options.LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_CreateLobbyOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultText(Login));
		Refuse(Login);
		return;
	}
	if (Version >= 2 && Options.bPresenceEnabled != 0)
	{
		if (!HasAccountPermission(Pinned, Options.LocalUserId, PresencePermission))
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby will be created, but user lacks permission to advertise presence.");
		}
		// Refused here, before the privilege check and the request, so the existing presence lobby
		// is left alone.
		if (HasPresenceLobby(Options.LocalUserId))
		{
			Refuse(QNV_Lobby_PresenceLobbyExists);
			return;
		}
	}
	Data.bRoomAsked = Version >= 6 && Options.bEnableRTCRoom != 0;
	QNV_EResult RtcCheck = QNV_Success;
	// Below version 6 the options pointer must not be read, so null is passed in its place.
	if (!CheckLocalRtcOptions(Version >= 6 ? Options.LocalRTCOptions : nullptr, Data.bRoomAsked, RtcCheck))
	{
		Refuse(RtcCheck);
		return;
	}
	Data.RtcOptions = LocalRtcOptionsOf(Version >= 6 && Data.bRoomAsked ? Options.LocalRTCOptions : nullptr);
	Data.bPresenceEnabled = Version >= 2 && Options.bPresenceEnabled == 1;
	if (!Data.bPresenceEnabled)
	{
		QNV_LOG(LogQNVLobby, Log, u"The Social Overlay will not know about this new lobby.");
	}
	Data.MaxMembers = Options.MaxLobbyMembers;
	Data.PermissionLevel = static_cast<int32>(Options.PermissionLevel);
	// Older callers get the behaviour from before each field existed. Version 2, for instance,
	// gets invites and migration allowed, while the two version 8 options stay off.
	// bDisableMigration is stated in the negative, so it is inverted here.
	Data.bAllowInvites = Version < 3 || Options.bAllowInvites != 0;
	Data.bAllowMigration = Version < 5 || Options.bDisableMigration == 0;
	Data.bAllowJoinViaPresence = Version >= 8 && Options.bAllowJoinViaPresence == 1;
	Data.bRejoinAfterKickInviteOnly = Version >= 8 && Options.bRejoinAfterKickInviteOnly == 1;
	// Runs once the create has succeeded or failed, possibly long after the options are gone. The
	// client and platform are looked up again, and the lobby id is passed on only with success.
	CreateLobbyInternal(Options.LocalUserId, Data, [Weak, Completion, ClientData](QNV_EResult Result, const FString& LobbyId) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		const TStrongPtr<IPlatformInterface> Platform = Client ? Client->GetPlatform() : TStrongPtr<IPlatformInterface>();
		if (!Platform)
		{
			return;
		}
		Client->RecordUsage(u"QNV_Lobby_CreateLobby", Result);
		PostLobbyCallback<QNV_Lobby_CreateLobbyCallbackInfo>(
			Weak, *Platform, Completion, ClientData, Result, Result == QNV_Success ? LobbyId : FString());
	});
}

// Checks limits, waits for the platform privilege, asks the throttle and then sends the request.
// Completion may run before this method returns, as the early refusals show, so callers must be
// ready for that.
void FLobbyClient::CreateLobbyInternal(QNV_ProductUserId LocalUserId, const FCreateLobbyData& Data, FLobbyIdCompletion Completion)
{
	if (Data.MaxMembers < 1 || Data.MaxMembers > MaxLobbyMembers)
	{
		QNV_LOG(LogQNVLobby, Warning, u"QNV_Lobby_CreateLobby: Max lobby member count is invalid: %d", static_cast<int32>(Data.MaxMembers));
		Completion.Invoke(QNV_InvalidParameters, FString());
		return;
	}
	if (LobbyLoad(LocalUserId) >= MaxLobbyLoad)
	{
		QNV_LOG(LogQNVLobby, Warning, u"QNV_Lobby_CreateLobby: Too many Lobbies created or in-flight!");
		Completion.Invoke(QNV_LimitExceeded, FString());
		return;
	}
	// Tested while still an integer, because it is cast to ELobbyPermissionLevel further on; 0 to
	// 2 are accepted.
	if (Data.PermissionLevel < 0 || Data.PermissionLevel > 2)
	{
		QNV_LOG(LogQNVLobby, Warning, u"QNV_Lobby_CreateLobby: PermissionLevel is invalid: %d", Data.PermissionLevel);
		Completion.Invoke(QNV_InvalidParameters, FString());
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// May be called several times, with interim results first. Those leave Completion in place; it
	// is moved away only when the request is sent, and that move is why the lambda is mutable.
	TCallable<void(QNV_EResult)> Continue = [Weak, LocalUserId, Data, Completion = std::move(Completion)](QNV_EResult Privilege) mutable {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client || IsInterimResult(Privilege))
		{
			return;
		}
		if (Privilege != QNV_Success)
		{
			QNV_LOG(LogQNVLobby, Error, u"Cannot create Lobby, user permissions do not allow it.");
			Completion.Invoke(Privilege, FString());
			return;
		}
		// Asked only after the privilege is granted, so a create that is denied does not get as
		// far as the throttle.
		if (!Client->CheckThrottle(u"CreateLobby", true))
		{
			Completion.Invoke(QNV_TooManyRequests, FString());
			return;
		}
		FLobbySettings Settings;
		Settings.BucketId = Data.BucketId;
		Settings.MaxMembers = Data.MaxMembers;
		Settings.PermissionLevel = static_cast<ELobbyPermissionLevel>(Data.PermissionLevel);
		Settings.bAllowJoinViaPresence = Data.bAllowJoinViaPresence;
		Settings.bAllowInvites = Data.bAllowInvites;
		Settings.bAllowMigration = Data.bAllowMigration;
		Settings.bAllowConferenceRoom = Data.bRoomAsked;
		Settings.bRejoinAfterKickInviteOnly = Data.bRejoinAfterKickInviteOnly;
		const TStrongPtr<FLobbyCreateRequest> Request = MakeStrong<FLobbyCreateRequest>();
		Request->LobbyId = Data.LobbyId;
		WriteLobbySettingsOptions(Settings, Request->Options);
		// Both marks are set before sending, since OnLobbyDocumentReply takes them down again.
		// From here until the reply, LobbyLoad and HasPresenceLobby count this lobby.
		Client->SetCreatesInFlight(LocalUserId, Client->GetCreatesInFlight(LocalUserId) + 1);
		if (Data.bPresenceEnabled)
		{
			Client->PresenceLobbyPending.Add(LocalUserId);
		}
		Client->SendRequest(LocalUserId, Request,
			[Weak, LocalUserId, bPresence = Data.bPresenceEnabled, Rtc = Data.RtcOptions, bRoomAsked = Data.bRoomAsked,
				Completion = std::move(Completion)](const FLobbyResponseOrResult& Outcome) {
				// If the client is gone by the time of the reply, its bookkeeping went with it and
				// the completion is not invoked.
				if (const TStrongPtr<FLobbyClient> Again = Weak.Acquire())
				{
					Again->OnLobbyDocumentReply(
						LocalUserId, Outcome, bPresence, ELobbyConnectionCloseReason::CreateLobbyFailure, Completion, Rtc, bRoomAsked);
				}
			});
	};
	CheckIntegratedPlatformPrivilege(GetPlatform(), LocalUserId, LobbyPrivilege, std::move(Continue));
}

// Common end of create and join. It lowers the marks set before sending, then either reports the
// failure or builds a local record from the returned document. FailureReason also tells the two
// apart: CreateLobbyFailure means a create, whose counter must come down, while a join has already
// cleared its own mark.
void FLobbyClient::OnLobbyDocumentReply(QNV_ProductUserId LocalUserId, const FLobbyResponseOrResult& Outcome, bool bPresence,
	ELobbyConnectionCloseReason FailureReason, const FLobbyIdCompletion& Completion, const FLobbyRtcLocalOptions& RtcOptions, bool bRoomAsked)
{
	if (FailureReason == ELobbyConnectionCloseReason::CreateLobbyFailure)
	{
		SetCreatesInFlight(LocalUserId, GetCreatesInFlight(LocalUserId) - 1);
	}
	if (bPresence)
	{
		PresenceLobbyPending.Remove(LocalUserId);
	}
	const QNV_EResult Result = ResultOf(Outcome);
	if (Result != QNV_Success)
	{
		if (IsInterimResult(Result))
		{
			return;
		}
		// A failed attempt may leave a connection that no lobby needs, so it is offered for
		// closing before the failure is reported.
		CloseConnectionIfIdle(LocalUserId, FailureReason);
		Completion.Invoke(Result, FString());
		return;
	}
	// The cast rests on two things: success means the outcome holds a response, and the callers of
	// this method send only create and join requests, whose reply is read as a lobby document.
	const FLobbyInfoResponse& Reply = static_cast<const FLobbyInfoResponse&>(**Outcome.GetIf<0>());
	const TStrongPtr<FLobbyDetails> Record = CreateLobbyRecord(LocalUserId);
	Record->SetRecoveryState(ELobbyRecordState::Active);
	Record->AddMember(LocalUserId, ELobbyMemberPlatform::Other);
	ApplyLobbyDocument(Reply.Document, *Record, ELobbyDocumentSource::Joined);
	// Must come before PublishPresenceLobby, which returns at once for a record without presence.
	Record->SetPresenceEnabled(bPresence);
	AddLobby(LocalUserId, Record);
	PublishPresenceLobby(LocalUserId, *Record);
	// Whatever happens to the voice room, the lobby operation succeeded.
	StartLobbyRtcRoom(Record, RtcOptions, bRoomAsked, FailureReason == ELobbyConnectionCloseReason::CreateLobbyFailure);
	// Invoked last, so code run by the completion finds the lobby already registered.
	Completion.Invoke(QNV_Success, Record->GetLobbyId());
}

// Broadcasts the result of a join, good or bad, to other components. Without a platform or broker
// the event is dropped; the join's own completion does not depend on it.
void FLobbyClient::PublishJoinOutcome(const FString& LobbyId, QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	if (Broker)
	{
		FLobbyJoinOutcomeEvent Event;
		Event.LobbyId = LobbyId;
		Event.Result = Result;
		Broker->Broadcast(Event);
	}
}

// Shared by both public join calls. Local checks come first, then the privilege, the throttle and
// the request, and each outcome goes through Wrapped. RtcOptions belongs to the caller and is read
// only during this call; the later steps use the converted copy.
void FLobbyClient::JoinLobbyInternal(
	const FString& LobbyId, QNV_ProductUserId LocalUserId, bool bPresence, const QNV_Lobby_LocalRTCOptions* RtcOptions, FLobbyIdCompletion Completion)
{
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Every completion of a join, whatever its result, is followed by the join-outcome event.
	FLobbyIdCompletion Wrapped = [Weak, Completion = std::move(Completion)](QNV_EResult Result, const FString& Id) {
		// The caller's completion goes first and the event second. The client is acquired only
		// afterwards, so a completion that ends the client's life merely suppresses the event.
		Completion.Invoke(Result, Id);
		if (const TStrongPtr<FLobbyClient> Client = Weak.Acquire())
		{
			Client->PublishJoinOutcome(Id, Result);
		}
	};
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Pinned, LocalUserId); Login != QNV_Success)
	{
		Wrapped.Invoke(Login, LobbyId);
		return;
	}
	// Joins are tracked by user and lobby: a second join of the same lobby is refused while the
	// first is under way, but a different lobby may be joined at the same time.
	if (GetJoinsInFlight(LocalUserId).Contains(LobbyId))
	{
		Wrapped.Invoke(QNV_AlreadyPending, LobbyId);
		return;
	}
	if (LobbyLoad(LocalUserId) >= MaxLobbyLoad)
	{
		QNV_LOG(LogQNVLobby, Warning, u"QNV_Lobby_JoinLobby: Too many Lobbies created or in-flight!");
		Wrapped.Invoke(QNV_LimitExceeded, LobbyId);
		return;
	}
	if (bPresence)
	{
		if (!HasAccountPermission(Pinned, LocalUserId, PresencePermission))
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby will be joined, but user lacks permission to advertise presence.");
		}
		if (HasPresenceLobby(LocalUserId))
		{
			Wrapped.Invoke(QNV_Lobby_PresenceLobbyExists, LobbyId);
			return;
		}
	}
	// Null options are accepted and mean the defaults; given ones must carry exactly the latest
	// version before any other field is read.
	if (RtcOptions && RtcOptions->ApiVersion != QNV_LOBBY_LOCALRTCOPTIONS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVLobby, u"QNV_Lobby_LocalRTCOptions", RtcOptions->ApiVersion, QNV_LOBBY_LOCALRTCOPTIONS_API_LATEST);
		Wrapped.Invoke(QNV_IncompatibleVersion, LobbyId);
		return;
	}
	// Turned into values now, because the pointer may be dead by the time the privilege result or
	// the reply arrives.
	const FLobbyRtcLocalOptions Rtc = LocalRtcOptionsOf(RtcOptions);
	if (RtcOptions)
	{
		QNV_LOG(LogQNVLobby, Verbose,
			u"Joining lobby with Local RTC Options set. Flags=[%u] bManualAudioInput=[%d] bManualAudioOutput=[%d] bLocalAudioDeviceInputStartsMuted=[%d]",
			Rtc.Flags, Rtc.bManualAudioInput ? 1 : 0, Rtc.bManualAudioOutput ? 1 : 0, Rtc.bLocalAudioDeviceInputStartsMuted ? 1 : 0);
	}
	// Works like the continuation of a create: interim results return early, and Wrapped is moved
	// on only once the request goes out.
	TCallable<void(QNV_EResult)> Continue = [Weak, LocalUserId, LobbyId, bPresence, Rtc, Wrapped = std::move(Wrapped)](QNV_EResult Privilege) mutable {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client || IsInterimResult(Privilege))
		{
			return;
		}
		if (Privilege != QNV_Success)
		{
			QNV_LOG(LogQNVLobby, Error, u"Cannot join Lobby, user permissions do not allow it.");
			Wrapped.Invoke(Privilege, LobbyId);
			return;
		}
		if (!Client->CheckThrottle(u"JoinLobby", true))
		{
			Wrapped.Invoke(QNV_TooManyRequests, LobbyId);
			return;
		}
		// Tested after the privilege result, so it also catches a lobby that was added while that
		// check was waiting.
		if (Client->FindLobby(LocalUserId, LobbyId))
		{
			Wrapped.Invoke(QNV_Lobby_LobbyAlreadyExists, LobbyId);
			return;
		}
		const TStrongPtr<FLobbyJoinRequest> Request = MakeStrong<FLobbyJoinRequest>();
		Request->LobbyId = LobbyId;
		// Marked before sending, which makes a repeated join come back as QNV_AlreadyPending until
		// the reply clears the mark.
		Client->GetJoinsInFlight(LocalUserId).Add(LobbyId);
		if (bPresence)
		{
			Client->PresenceLobbyPending.Add(LocalUserId);
		}
		else
		{
			QNV_LOG(LogQNVLobby, Log, u"The Social Overlay will not know about this lobby (%s).", *LobbyId);
		}
		Client->SendRequest(LocalUserId, Request,
			[Weak, LocalUserId, LobbyId, bPresence, Rtc, Wrapped = std::move(Wrapped)](const FLobbyResponseOrResult& Outcome) {
				const TStrongPtr<FLobbyClient> Again = Weak.Acquire();
				if (!Again)
				{
					return;
				}
				// Cleared before the record is added below, so the lobby is not counted in
				// LobbyLoad both as a join and as a held lobby.
				Again->GetJoinsInFlight(LocalUserId).Remove(LobbyId);
				// A lobby joined, or gone, leaves no invite to it worth keeping.
				const QNV_EResult Joined = ResultOf(Outcome);
				if (Joined == QNV_Success || Joined == QNV_NotFound)
				{
					Again->RemoveInvitesForLobby(LocalUserId, LobbyId);
				}
				// A failure arrives with an empty id, so the requested one is put in and the
				// caller learns which join failed. Wrapped is captured by reference, which holds
				// only because OnLobbyDocumentReply invokes the completion before it returns and
				// does not keep it.
				Again->OnLobbyDocumentReply(LocalUserId, Outcome, bPresence, ELobbyConnectionCloseReason::JoinLobbyFailure,
					[&Wrapped, LobbyId](QNV_EResult Result, const FString& Id) { Wrapped.Invoke(Result, Id.IsEmpty() ? LobbyId : Id); }, Rtc);
			});
	};
	CheckIntegratedPlatformPrivilege(Pinned, LocalUserId, LobbyPrivilege, std::move(Continue));
}

// Checks the version and leaves all other validation to JoinLobbyInternal, whose result is
// recorded and posted from the completion.
void FLobbyClient::JoinLobbyById(const QNV_Lobby_JoinLobbyByIdOptions& Options, void* ClientData, QNV_Lobby_OnJoinLobbyByIdCallback Completion)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_JoinLobbyById";
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_JOINLOBBYBYID_API_LATEST))
	{
		PostLobbyCallback<QNV_Lobby_JoinLobbyByIdCallbackInfo>(Weak, *Pinned, Completion, ClientData, QNV_IncompatibleVersion, FString());
		return;
	}
	// Unlike a create, the join passes the lobby id to the callback for failures as well.
	JoinLobbyInternal(Utf8ToFString(Options.LobbyId), Options.LocalUserId, Options.bPresenceEnabled == 1, Options.LocalRTCOptions,
		[Weak, Completion, ClientData](QNV_EResult Result, const FString& LobbyId) {
			const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
			const TStrongPtr<IPlatformInterface> Platform = Client ? Client->GetPlatform() : TStrongPtr<IPlatformInterface>();
			if (Platform)
			{
				Client->RecordUsage(u"QNV_Lobby_JoinLobbyById", Result);
				PostLobbyCallback<QNV_Lobby_JoinLobbyByIdCallbackInfo>(Weak, *Platform, Completion, ClientData, Result, LobbyId);
			}
		});
}

// Differs from JoinLobbyById in taking the lobby from a details handle. Only the id is used, and
// JoinLobbyInternal copies it for its later steps, so the handle need not outlive this call.
void FLobbyClient::JoinLobby(const QNV_Lobby_JoinLobbyOptions& Options, void* ClientData, QNV_Lobby_OnJoinLobbyCallback Completion)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_JoinLobby";
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_JOINLOBBY_API_LATEST))
	{
		PostLobbyCallback<QNV_Lobby_JoinLobbyCallbackInfo>(Weak, *Pinned, Completion, ClientData, QNV_IncompatibleVersion, FString());
		return;
	}
	const FLobbyDetails* Details = LobbyDetailsOf(Options.LobbyDetailsHandle);
	if (!Details)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_JoinLobbyOptions.LobbyDetailsHandle reason: cannot be null or invalid");
		RecordInvalidUsage(Function);
		PostLobbyCallback<QNV_Lobby_JoinLobbyCallbackInfo>(Weak, *Pinned, Completion, ClientData, QNV_InvalidParameters, FString());
		return;
	}
	// Presence is read from version 2 and the voice options from version 3; older callers get no
	// presence and default voice options.
	const bool bPresence = Options.ApiVersion >= 2 && Options.bPresenceEnabled == 1;
	const QNV_Lobby_LocalRTCOptions* Rtc = Options.ApiVersion >= 3 ? Options.LocalRTCOptions : nullptr;
	JoinLobbyInternal(Details->GetLobbyId(), Options.LocalUserId, bPresence, Rtc,
		[Weak, Completion, ClientData](QNV_EResult Result, const FString& LobbyId) {
			const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
			const TStrongPtr<IPlatformInterface> Platform = Client ? Client->GetPlatform() : TStrongPtr<IPlatformInterface>();
			if (Platform)
			{
				Client->RecordUsage(u"QNV_Lobby_JoinLobby", Result);
				PostLobbyCallback<QNV_Lobby_JoinLobbyCallbackInfo>(Weak, *Platform, Completion, ClientData, Result, LobbyId);
			}
		});
}

// The checks that leave and destroy have in common. Each refusal is recorded here, so callers only
// have to post the result. OutRecord is emptied first and set only on success, so it is never left
// holding an old record.
QNV_EResult FLobbyClient::CheckLeaveOrDestroy(const TCHAR* Function, const TCHAR* OptionsName, int32 Version, QNV_ProductUserId LocalUserId,
	const FString& LobbyId, bool bOwnerOnly, TStrongPtr<FLobbyDetails>& OutRecord) const
{
	OutRecord.Reset();
	if (Version != 1)
	{
		LogIncompatibleApiVersion(LogQNVLobby, Function, Version, 1);
		RecordInvalidUsage(Function);
		return QNV_IncompatibleVersion;
	}
	if (LobbyId.IsEmpty())
	{
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(GetPlatform(), LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter %s.LocalUserId reason: is not a valid Product User ID, Result: %s", OptionsName,
			*ResultText(Login));
		RecordInvalidUsage(Function);
		return Login;
	}
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		RecordInvalidUsage(Function);
		return QNV_NotFound;
	}
	const ELobbyRecordState State = Record->GetRecoveryState();
	// A leave and a destroy block each other as well as themselves: once either is under way, the
	// next call gets QNV_AlreadyPending. It is recorded as a failure, not as invalid usage.
	if (State == ELobbyRecordState::Leaving || State == ELobbyRecordState::Destroying)
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(Function), EApiUsageKind::Failure);
		return QNV_AlreadyPending;
	}
	if (bOwnerOnly && !IsLobbyOwner(LocalUserId, *Record))
	{
		RecordInvalidUsage(Function);
		return QNV_Lobby_NotOwner;
	}
	// Asked last, so calls refused above do not reach the throttle. The cast is needed because
	// this method is const and CheckThrottle is not.
	if (!const_cast<FLobbyClient*>(this)->CheckThrottle(bOwnerOnly ? u"DestroyLobby" : u"LeaveLobby", true))
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(Function), EApiUsageKind::Throttled);
		return QNV_TooManyRequests;
	}
	OutRecord = Record;
	return QNV_Success;
}

// Marks the record as leaving, sends the request and removes the record when the reply comes.
// Failed checks post their result together with the lobby id.
void FLobbyClient::LeaveLobby(const QNV_Lobby_LeaveLobbyOptions& Options, void* ClientData, QNV_Lobby_OnLeaveLobbyCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	TStrongPtr<FLobbyDetails> Record;
	const QNV_EResult Check = CheckLeaveOrDestroy(
		u"QNV_Lobby_LeaveLobby", u"QNV_Lobby_LeaveLobbyOptions", Options.ApiVersion, Options.LocalUserId, LobbyId, false, Record);
	if (Check != QNV_Success)
	{
		PostLobbyCallback<QNV_Lobby_LeaveLobbyCallbackInfo>(Weak, *Pinned, Completion, ClientData, Check, LobbyId);
		return;
	}
	++Record->GetKeepAlive().RequestsInFlight;
	// Set before sending, so that a second leave or a destroy made before the reply is turned away
	// by CheckLeaveOrDestroy.
	Record->SetRecoveryState(ELobbyRecordState::Leaving);
	const TStrongPtr<FLobbyLeaveRequest> Request = MakeStrong<FLobbyLeaveRequest>();
	Request->LobbyId = LobbyId;
	const QNV_ProductUserId User = Options.LocalUserId;
	// User and LobbyId are captured as copies because Options belongs to the caller and may be
	// gone when the reply arrives.
	SendRequest(User, Request, [Weak, User, LobbyId, Completion, ClientData](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		const TStrongPtr<IPlatformInterface> Platform = Client ? Client->GetPlatform() : TStrongPtr<IPlatformInterface>();
		if (!Platform)
		{
			return;
		}
		const QNV_EResult Result = ResultOf(Outcome);
		// The local record is removed whatever the reply says; the result matters only for the
		// usage record and the callback.
		Client->RemoveLobby(User, LobbyId, ELobbyConnectionCloseReason::LeavingLobby);
		Client->RecordUsage(u"QNV_Lobby_LeaveLobby", Result);
		PostLobbyCallback<QNV_Lobby_LeaveLobbyCallbackInfo>(Weak, *Platform, Completion, ClientData, Result, LobbyId);
	});
}

// Follows the same course as LeaveLobby, but only the owner gets through the checks, and the
// request carries the record's lock.
void FLobbyClient::DestroyLobby(const QNV_Lobby_DestroyLobbyOptions& Options, void* ClientData, QNV_Lobby_OnDestroyLobbyCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	TStrongPtr<FLobbyDetails> Record;
	const QNV_EResult Check = CheckLeaveOrDestroy(
		u"QNV_Lobby_DestroyLobby", u"QNV_Lobby_DestroyLobbyOptions", Options.ApiVersion, Options.LocalUserId, LobbyId, true, Record);
	if (Check != QNV_Success)
	{
		PostLobbyCallback<QNV_Lobby_DestroyLobbyCallbackInfo>(Weak, *Pinned, Completion, ClientData, Check, LobbyId);
		return;
	}
	++Record->GetKeepAlive().RequestsInFlight;
	Record->SetRecoveryState(ELobbyRecordState::Destroying);
	const TStrongPtr<FLobbyDeleteRequest> Request = MakeStrong<FLobbyDeleteRequest>();
	// A record without a lock sends an empty one.
	Request->Lock = Record->GetLock().HasValue() ? Record->GetLock().Get() : FString();
	Request->LobbyId = LobbyId;
	const QNV_ProductUserId User = Options.LocalUserId;
	SendRequest(User, Request, [Weak, User, LobbyId, Completion, ClientData](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		const TStrongPtr<IPlatformInterface> Platform = Client ? Client->GetPlatform() : TStrongPtr<IPlatformInterface>();
		if (!Platform)
		{
			return;
		}
		const QNV_EResult Result = ResultOf(Outcome);
		// As with leaving, the record goes whatever the result, here with DestroyingLobby as the
		// reason for closing.
		Client->RemoveLobby(User, LobbyId, ELobbyConnectionCloseReason::DestroyingLobby);
		Client->RecordUsage(u"QNV_Lobby_DestroyLobby", Result);
		PostLobbyCallback<QNV_Lobby_DestroyLobbyCallbackInfo>(Weak, *Platform, Completion, ClientData, Result, LobbyId);
	});
}
} // namespace Zelk::Farlink
