/*
 * Keeps, for each local account, a cache of presence records and the presence the account asks to
 * publish, and serves the C interface from that state. Incoming messages and broker events enter
 * through handlers that hold only weak references. Outgoing work is collected first: SetPresence
 * stores a requested record and QueryPresence a pending query, and Tick broadcasts changed pairs,
 * runs the update cycle and completes queries. Failed checks in these two calls are reported at
 * once through the caller's callback. PreShutdown must run before Shutdown, which empties the
 * per-account state and lets go of the platform that going offline needs.
 */
#include "Presence/PresenceClient.h"

#include "Async/PostedCompletions.h"
#include "AuthClient.h"
#include "HAL/Heap.h"
#include "HAL/PlatformTime.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "Misc/ConfigCache.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformNameText.h"
#include "Platform/TaskManager.h"
#include "Platform/UiEvents.h"
#include "Presence/PresenceHttpTasks.h"
#include "Presence/PresenceModification.h"

namespace Zelk::Farlink
{
namespace
{
const TCHAR* const Section = u"PresenceClient";

// Unchecked downcast: pass only a component that is known to be this client. The callers here do
// so by acquiring a weak reference they took from AsSharedComponent.
FPresenceClient* AsPresence(const TStrongPtr<IComponent>& Component)
{
	return static_cast<FPresenceClient*>(Component.Get());
}

// Whether the friends component lists the target as a friend of the local account.
bool IsFriend(const TStrongPtr<IPlatformInterface>& Pinned, QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId)
{
	// The strong pointer keeps the friends component alive while the raw pointer below is used.
	// Without a platform or a friends component the cast yields null and the answer is false.
	const TStrongPtr<IComponent> Component = Pinned ? Pinned->GetFriends() : TStrongPtr<IComponent>();
	const IFriendsComponent* Friends = dynamic_cast<const IFriendsComponent*>(Component.Get());
	return Friends && Friends->GetFriendshipStatus(LocalUserId, TargetUserId) == QNV_FS_Friends;
}

// Builds an online record for the local account from the platform's own details. The product name,
// product version and integrated platform are filled in only when bFull is set.
FPresenceRecord NewOwnRecord(const IPlatformInterface& Platform, bool bFull)
{
	FPresenceRecord Record;
	Record.Status = EPresenceStatus::Online;
	Record.ProductId = Platform.GetProductId();
	Record.Platform = UpperCasePlatformName(Platform);
	if (bFull)
	{
		Record.ProductName = Platform.GetProductName();
		Record.ProductVersion = Platform.GetProductVersion();
		Record.IntegratedPlatform = Platform.GetStoreIdentifierText();
	}
	return Record;
}
} // namespace

FPresenceClient::FPresenceClient()
{
	AddService(FString(u"Presence"), FString(u"Presence"));
}

FPresenceClient::~FPresenceClient() = default;

// Query start times and the time they are compared with in CompletePendingQueries both come from
// here. Mixing in another time source would make the timeouts meaningless.
double FPresenceClient::Now() const
{
	return Clock ? Clock() : FPlatformClock::Seconds();
}

void FPresenceClient::LoadConfig()
{
	// The three durations take their defaults before anything is read, so they hold usable values
	// even when there is no config and the function returns early.
	const FPresenceSettings Defaults;
	Settings.PresenceQueryTimeoutSeconds = Defaults.PresenceQueryTimeoutSeconds;
	Settings.ZelkConnectNotificationWaitTime = Defaults.ZelkConnectNotificationWaitTime;
	Settings.PresenceAutoUpdateInSeconds = Defaults.PresenceAutoUpdateInSeconds;
	if (!GConfig)
	{
		return;
	}
	GConfig->GetDouble(Section, u"PresenceQueryTimeoutSeconds", Settings.PresenceQueryTimeoutSeconds);
	GConfig->GetDouble(Section, u"ZelkConnectNotificationWaitTime", Settings.ZelkConnectNotificationWaitTime);
	// The two offline flags are read from the SDK's own ini file, while the durations come from
	// the default one.
	GConfig->GetBool(Section, u"bSetOfflineOnLogoutEnabled", Settings.bSetOfflineOnLogoutEnabled, GSdkIniName);
	GConfig->GetBool(Section, u"bSetOfflineOnShutdownEnabled", Settings.bSetOfflineOnShutdownEnabled, GSdkIniName);
	GConfig->GetDouble(Section, u"PresenceAutoUpdateInSeconds", Settings.PresenceAutoUpdateInSeconds);
}

bool FPresenceClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	IComponent::Init(InPlatform);
	LoadConfig();
	if (const TStrongPtr<FSubscriptionBroker> Broker = InPlatform ? InPlatform->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>())
	{
		// The broker's listeners hold a weak reference, so a subscription does not keep this
		// client alive, and an event that arrives after its destruction does nothing.
		const TWeakRef<IComponent> Weak(AsSharedComponent());
		SessionSubscription = Broker->AddListener<FPresenceFeatureTypes::FUpdateSessionMessageType>(
			[Weak](const FPresenceFeatureTypes::FUpdateSessionMessageType& Event) {
				if (const TStrongPtr<IComponent> Component = Weak.Acquire())
				{
					AsPresence(Component)->OnUpdateSessionPresence(Event);
				}
			});
		LobbySubscription = Broker->AddListener<FPresenceFeatureTypes::FUpdateLobbyMessageType>(
			[Weak](const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event) {
				if (const TStrongPtr<IComponent> Component = Weak.Acquire())
				{
					AsPresence(Component)->OnUpdateLobbyPresence(Event);
				}
			});
	}
	return true;
}

// Sends an offline request for each local account whose own cached record is not offline. It has
// to come before Shutdown, which clears both LocalUsers and the platform reference used by
// SetPresenceOffline.
void FPresenceClient::PreShutdown()
{
	if (!Settings.bSetOfflineOnShutdownEnabled)
	{
		return;
	}
	// The ids are gathered first, so that no request is started while LocalUsers is being
	// iterated.
	TArray<QNV_ZelkAccountId> Online;
	for (const auto& Pair : LocalUsers)
	{
		// An account's own presence sits in its own cache under its own id. An account without
		// such a record is skipped.
		const FPresenceRecord* Own = Pair.Value.PresenceCache.Find(Pair.Key);
		if (Own && Own->Status != EPresenceStatus::Offline)
		{
			Online.Add(Pair.Key);
		}
	}
	for (QNV_ZelkAccountId AccountId : Online)
	{
		SetPresenceOffline(AccountId, [](QNV_EResult) {});
	}
}

void FPresenceClient::Shutdown()
{
	// Listeners and message handlers are removed while the platform can still be reached. The
	// broker and the messaging component are both found through it, so the reference is cleared
	// last.
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		if (const TStrongPtr<FSubscriptionBroker> Broker = Pinned->GetSubscriptionBroker())
		{
			Broker->RemoveListener(SessionSubscription);
			Broker->RemoveListener(LobbySubscription);
		}
	}
	for (auto& Pair : LocalUsers)
	{
		RemoveMessageHandlers(Pair.Value);
	}
	LocalUsers = THashMap<QNV_ZelkAccountId, FLocalUserState>();
	PresenceChanged.RemoveAll();
	JoinGameAccepted = THashMap<uint64, FJoinGameAcceptedSubscription>();
	PendingQueries.Reset();
	ChangedPresencePairs.Reset();
	Platform = TWeakRef<IPlatformInterface>();
}

// Returns the map's own entry, so changes made through the reference are kept. An unknown account
// gets a new state.
FPresenceClient::FLocalUserState& FPresenceClient::FindOrAddLocalUserState(QNV_ZelkAccountId AccountId)
{
	return *LocalUsers.GetOrInsert(AccountId);
}

// Gives the record that SetPresence edits. It is seeded only once, while no requested presence
// exists: from the account's own cached record if there is one, else from the platform's details,
// else as a bare online record. Later calls return the same record, so successive modifications
// add up: a rich text set first is still there when a second modification changes only the status.
FPresenceClient::FRequestedPresence& FPresenceClient::GetOrCreateRequestedPresence(QNV_ZelkAccountId AccountId)
{
	FLocalUserState& State = FindOrAddLocalUserState(AccountId);
	if (!State.RequestedPresence.HasValue())
	{
		FRequestedPresence Requested;
		if (const FPresenceRecord* Own = State.PresenceCache.Find(AccountId))
		{
			Requested.Record = *Own;
		}
		else if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			Requested.Record = NewOwnRecord(*Pinned, true);
		}
		else
		{
			Requested.Record.Status = EPresenceStatus::Online;
		}
		State.RequestedPresence = std::move(Requested);
	}
	return State.RequestedPresence.Get();
}

// Accepts versions from 1 up to and including Maximum. With a Maximum of 3, versions 0 and 4 are
// both logged and refused.
QNV_EResult FPresenceClient::CheckVersion(const TCHAR* Function, int32 Version, int32 Maximum) const
{
	if (Version < 1 || Version > Maximum)
	{
		LogIncompatibleApiVersion(LogQNVPresence, Function, Version, Maximum);
		return QNV_IncompatibleVersion;
	}
	return QNV_Success;
}

QNV_EResult FPresenceClient::CheckLoggedIn(QNV_ZelkAccountId AccountId) const
{
	return ValidateLoggedInZelkAccount(GetPlatform(), AccountId);
}

bool FPresenceClient::HasPresenceScope(QNV_ZelkAccountId AccountId) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned && Pinned->HasAuthScopes(AccountId, PresenceScope);
}

void FPresenceClient::RecordInvalidUsage(const TCHAR* Function) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Presence, GetName(), FString(Function), EApiUsageKind::InvalidUsage);
}

// Queues a change for the next broadcast, once per pair: three changes of the same friend between
// two ticks give one notification. The pair is ordered, so A seeing B and B seeing A are separate
// entries.
void FPresenceClient::AddChangedPair(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId PresenceUserId)
{
	for (const FPresencePair& Pair : ChangedPresencePairs)
	{
		if (Pair.LocalUserId == LocalUserId && Pair.PresenceUserId == PresenceUserId)
		{
			return;
		}
	}
	ChangedPresencePairs.Add(FPresencePair{LocalUserId, PresenceUserId});
}

// ---- The C interface ----

void FPresenceClient::QueryPresence(const QNV_Presence_QueryPresenceOptions& Options, void* ClientData,
	QNV_Presence_OnQueryPresenceCompleteCallback Completion)
{
	const TCHAR* const Function = u"QNV_Presence_QueryPresence";
	// Each check runs only while the earlier ones have passed, so the caller gets the first
	// failure, in the order version, login, scope, target id.
	QNV_EResult Check = CheckVersion(Function, Options.ApiVersion, QNV_PRESENCE_QUERYPRESENCE_API_LATEST);
	if (Check == QNV_Success)
	{
		Check = CheckLoggedIn(Options.LocalUserId);
	}
	if (Check == QNV_Success && !HasPresenceScope(Options.LocalUserId))
	{
		Check = QNV_MissingPermissions;
	}
	if (Check == QNV_Success && !IsValidZelkAccountId(Options.TargetUserId))
	{
		Check = QNV_InvalidParameters;
	}
	if (Check != QNV_Success)
	{
		RecordInvalidUsage(Function);
		QNV_Presence_QueryPresenceCallbackInfo Info{};
		Info.ResultCode = Check;
		Info.ClientData = ClientData;
		Info.LocalUserId = Options.LocalUserId;
		Info.TargetUserId = Options.TargetUserId;
		// A refused query completes inside this call, whereas an accepted one is answered later,
		// after CompletePendingQueries has settled it.
		Completion(&Info);
		return;
	}
	// A second query for the same pair joins the first as another waiter and shares its start
	// time. If the first came at 10 seconds and the second at 12, both time out measured from 10.
	for (FPendingPresenceQuery& Query : PendingQueries)
	{
		if (Query.LocalUserId == Options.LocalUserId && Query.TargetUserId == Options.TargetUserId)
		{
			Query.Waiters.Add(FQueryWaiter{ClientData, Completion});
			return;
		}
	}
	FPendingPresenceQuery Query;
	Query.LocalUserId = Options.LocalUserId;
	Query.TargetUserId = Options.TargetUserId;
	Query.FirstRequestTime = Now();
	Query.Waiters.Add(FQueryWaiter{ClientData, Completion});
	PendingQueries.Add(std::move(Query));
}

// Looks only in the cache and starts no query. A logout empties the cache, so the answer is then
// false until records arrive again.
bool FPresenceClient::HasPresence(const QNV_Presence_HasPresenceOptions& Options) const
{
	const FLocalUserState* State = LocalUsers.Find(Options.LocalUserId);
	return State && State->PresenceCache.Find(Options.TargetUserId) != nullptr;
}

// Copies the cached record into memory that passes to the caller. It never queries the backend: a
// target that is not cached gives QNV_NotFound, and on any failure the output stays null.
QNV_EResult FPresenceClient::CopyPresence(const QNV_Presence_CopyPresenceOptions& Options, QNV_Presence_Info** OutPresence)
{
	*OutPresence = nullptr;
	QNV_EResult Check = CheckVersion(u"QNV_Presence_CopyPresence", Options.ApiVersion, QNV_PRESENCE_COPYPRESENCE_API_LATEST);
	if (Check == QNV_Success)
	{
		Check = CheckLoggedIn(Options.LocalUserId);
	}
	if (Check == QNV_Success && !IsValidZelkAccountId(Options.TargetUserId))
	{
		Check = QNV_InvalidParameters;
	}
	if (Check != QNV_Success)
	{
		return Check;
	}
	const FLocalUserState* State = LocalUsers.Find(Options.LocalUserId);
	if (!State)
	{
		QNV_LOG(LogQNVPresence, Warning, u"FPresenceClient::CopyPresence - Local Player State Not Found!");
		return QNV_NotFound;
	}
	const FPresenceRecord* Record = State->PresenceCache.Find(Options.TargetUserId);
	if (!Record)
	{
		QNV_LOG(LogQNVPresence, Warning, u"FPresenceClient::CopyPresence - Target User Cache Not Found!");
		return QNV_NotFound;
	}
	QNV_Presence_Info* Info = static_cast<QNV_Presence_Info*>(FHeap::Malloc(sizeof(QNV_Presence_Info)));
	if (!Info)
	{
		return QNV_UnexpectedError;
	}
	*Info = QNV_Presence_Info{};
	// Echoes the version the caller asked for, which also tells which of the optional fields below
	// have been filled.
	Info->ApiVersion = Options.ApiVersion;
	// A plain cast, so the values of EPresenceStatus and QNV_Presence_EStatus must stay in step.
	// Renumbering only one of them would report wrong statuses.
	Info->Status = static_cast<QNV_Presence_EStatus>(Record->Status);
	Info->UserId = Options.TargetUserId;
	Info->ProductId = CopyTextForCaller(Record->ProductId);
	Info->ProductVersion = CopyTextForCaller(Record->ProductVersion);
	Info->Platform = CopyTextForCaller(Record->Platform);
	Info->RichText = CopyTextForCaller(Record->RichText);
	Info->RecordsCount = Record->Records.Num();
	// With no records the array is not allocated, and Records stays null from the zeroed struct.
	if (Info->RecordsCount > 0)
	{
		QNV_Presence_DataRecord* Records =
			static_cast<QNV_Presence_DataRecord*>(FHeap::Malloc(sizeof(QNV_Presence_DataRecord) * static_cast<size_t>(Info->RecordsCount)));
		int32 Index = 0;
		for (const auto& Pair : Record->Records)
		{
			Records[Index].ApiVersion = QNV_PRESENCE_DATARECORD_API_LATEST;
			Records[Index].Key = CopyTextForCaller(Pair.Key);
			Records[Index].Value = CopyTextForCaller(Pair.Value);
			++Index;
		}
		Info->Records = Records;
	}
	// Fields added by later versions are filled only for callers that asked for them. A version 1
	// caller gets null in both, a version 2 caller gets the product name, and a version 3 caller
	// gets both.
	if (Options.ApiVersion >= 2)
	{
		Info->ProductName = CopyTextForCaller(Record->ProductName);
	}
	if (Options.ApiVersion >= 3)
	{
		Info->IntegratedPlatform = CopyTextForCaller(Record->IntegratedPlatform);
	}
	*OutPresence = Info;
	return QNV_Success;
}

// Hands out a fresh modification with no changes in it. Nothing is altered in the presence until
// the handle is passed to SetPresence, which refuses it with QNV_NoChange while it is still empty.
QNV_EResult FPresenceClient::CreatePresenceModification(const QNV_Presence_CreatePresenceModificationOptions& Options,
	QNV_HPresenceModification* OutHandle)
{
	QNV_EResult Check = CheckVersion(u"QNV_Presence_CreatePresenceModification", Options.ApiVersion,
		QNV_PRESENCE_CREATEPRESENCEMODIFICATION_API_LATEST);
	if (Check == QNV_Success)
	{
		Check = CheckLoggedIn(Options.LocalUserId);
	}
	if (Check != QNV_Success)
	{
		return Check;
	}
	*OutHandle = MakePresenceModificationHandle(MakeStrong<FPresenceModification>());
	return QNV_Success;
}

// Applies the modification to the account's requested record and parks the callback there; nothing
// is sent from this call. Each failure, including an unchanged modification, is counted as invalid
// usage and completes the callback at once.
void FPresenceClient::SetPresence(const QNV_Presence_SetPresenceOptions& Options, void* ClientData,
	QNV_Presence_SetPresenceCompleteCallback Completion)
{
	const TCHAR* const Function = u"QNV_Presence_SetPresence";
	QNV_EResult Check = CheckVersion(Function, Options.ApiVersion, QNV_PRESENCE_SETPRESENCE_API_LATEST);
	if (Check == QNV_Success)
	{
		Check = CheckLoggedIn(Options.LocalUserId);
	}
	if (Check == QNV_Success && !HasPresenceScope(Options.LocalUserId))
	{
		Check = QNV_MissingPermissions;
	}
	const FPresenceModification* Modification = PresenceModificationOf(Options.PresenceModificationHandle);
	if (Check == QNV_Success && !Modification)
	{
		QNV_LOG(LogQNVPresence, Error,
			u"Invalid parameter QNV_Presence_SetPresenceOptions.PresenceModificationHandle reason: cannot be null or invalid");
		Check = QNV_InvalidParameters;
	}
	// Modification can be null only when Check already holds a failure, so testing Check first is
	// what protects this dereference and the one in ApplyTo.
	if (Check == QNV_Success && !Modification->HasChanges())
	{
		Check = QNV_NoChange;
	}
	if (Check == QNV_Success)
	{
		FRequestedPresence& Requested = GetOrCreateRequestedPresence(Options.LocalUserId);
		Check = Modification->ApplyTo(Requested.Record);
		if (Check == QNV_Success)
		{
			// The callback is stored only after the changes were applied. Returning here keeps the
			// success path away from the immediate completion below, which would otherwise call it
			// a second time.
			Requested.PendingSetPresenceCallbacks.Add(FPendingSetPresenceCallback{ClientData, Completion});
			return;
		}
	}
	RecordInvalidUsage(Function);
	QNV_Presence_SetPresenceCallbackInfo Info{};
	Info.ResultCode = Check;
	Info.ClientData = ClientData;
	Info.LocalUserId = Options.LocalUserId;
	Completion(&Info);
}

uint64 FPresenceClient::AddNotifyOnPresenceChanged(const QNV_Presence_AddNotifyOnPresenceChangedOptions& Options, void* ClientData,
	QNV_Presence_OnPresenceChangedCallback Notification)
{
	if (CheckVersion(u"QNV_Presence_AddNotifyOnPresenceChanged", Options.ApiVersion, QNV_PRESENCE_ADDNOTIFYONPRESENCECHANGED_API_LATEST)
		!= QNV_Success)
	{
		return 0;
	}
	return PresenceChanged.Add([ClientData, Notification](const QNV_Presence_PresenceChangedCallbackInfo* Info) {
		// One info struct is broadcast to every listener, so each works on its own copy. Writing
		// ClientData into the shared one would leak one subscriber's pointer to the next.
		QNV_Presence_PresenceChangedCallbackInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	});
}

uint64 FPresenceClient::AddNotifyJoinGameAccepted(const QNV_Presence_AddNotifyJoinGameAcceptedOptions& Options, void* ClientData,
	QNV_Presence_OnJoinGameAcceptedCallback Notification)
{
	const TCHAR* const Function = u"QNV_Presence_AddNotifyJoinGameAccepted";
	if (CheckVersion(Function, Options.ApiVersion, QNV_PRESENCE_ADDNOTIFYJOINGAMEACCEPTED_API_LATEST) != QNV_Success)
	{
		RecordInvalidUsage(Function);
		return 0;
	}
	const uint64 Id = NewNotificationId();
	// The version is stored with the subscription because BroadcastJoinGameAccepted treats version
	// 1 subscribers differently. The returned id is the key in the map; a refused version returns
	// 0 instead.
	JoinGameAccepted.Put(Id, FJoinGameAcceptedSubscription{ClientData, Notification, Options.ApiVersion});
	return Id;
}

QNV_EResult FPresenceClient::GetJoinInfo(const QNV_Presence_GetJoinInfoOptions& Options, char* OutBuffer, int32_t* InOutBufferLength)
{
	const TCHAR* const Function = u"QNV_Presence_GetJoinInfo";
	QNV_EResult Check = CheckVersion(Function, Options.ApiVersion, QNV_PRESENCE_GETJOININFO_API_LATEST);
	// Both output arguments are checked before login and scope, so a null pointer is reported as
	// QNV_InvalidParameters even for an account that is not logged in.
	if (Check == QNV_Success && !OutBuffer)
	{
		QNV_LOG(LogQNVPresence, Error, u"Invalid parameter OutBuffer in function QNV_Presence_GetJoinInfo reason: cannot be null");
		Check = QNV_InvalidParameters;
	}
	if (Check == QNV_Success && !InOutBufferLength)
	{
		QNV_LOG(LogQNVPresence, Error, u"Invalid parameter InOutBufferLength in function QNV_Presence_GetJoinInfo reason: cannot be null");
		Check = QNV_InvalidParameters;
	}
	if (Check == QNV_Success)
	{
		Check = CheckLoggedIn(Options.LocalUserId);
	}
	if (Check == QNV_Success && !HasPresenceScope(Options.LocalUserId))
	{
		Check = QNV_MissingPermissions;
	}
	if (Check != QNV_Success)
	{
		RecordInvalidUsage(Function);
		return Check;
	}
	const FPresenceRecord* Record = FindPresenceRecord(Options.LocalUserId, Options.TargetUserId);
	// A target without a cached record and a record without join info both end as QNV_NotFound.
	// Neither is counted as invalid usage, unlike the failed checks above.
	const FString* JoinInfo = Record ? Record->Records.Find(FString(PresenceKeys::JoinInfo)) : nullptr;
	if (!JoinInfo)
	{
		return QNV_NotFound;
	}
	return CopyStringToCallerBuffer(*JoinInfo, OutBuffer, InOutBufferLength, QNV_PRESENCEMODIFICATION_JOININFO_MAX_LENGTH);
}

// The returned pointer refers into the account's cache. Do not keep it across anything that may
// change that cache: a logout, for instance, replaces the whole map.
const FPresenceRecord* FPresenceClient::FindPresenceRecord(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const
{
	if (!IsValidZelkAccountId(LocalUserId) || !IsValidZelkAccountId(TargetUserId))
	{
		return nullptr;
	}
	const FLocalUserState* State = LocalUsers.Find(LocalUserId);
	return State ? State->PresenceCache.Find(TargetUserId) : nullptr;
}

void FPresenceClient::BroadcastJoinGameAccepted(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, const FString& JoinInfo,
	uint64 UiEventId)
{
	// The subscriptions are copied first, so a callback may add or remove subscriptions without
	// disturbing the loop. A subscriber removed during the loop is still called this once.
	TArray<FJoinGameAcceptedSubscription> Subscribers;
	for (const auto& Pair : JoinGameAccepted)
	{
		Subscribers.Add(Pair.Value);
	}
	// One UTF-8 copy serves all subscribers and is freed after the loop, so the text is valid only
	// during the callback. A subscriber that needs it longer must copy it.
	UTF8CHAR* Text = ToUtf8CString(JoinInfo);
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	for (const FJoinGameAcceptedSubscription& Subscriber : Subscribers)
	{
		QNV_Presence_JoinGameAcceptedCallbackInfo Info{};
		Info.ClientData = Subscriber.ClientData;
		Info.JoinInfo = Text;
		Info.LocalUserId = LocalUserId;
		Info.TargetUserId = TargetUserId;
		// Version 1 subscribers get 0 here, and their event is acknowledged for them right after
		// the callback.
		Info.UiEventId = Subscriber.ApiVersion >= 2 ? UiEventId : 0;
		Subscriber.Function(&Info);
		if (Subscriber.ApiVersion < 2 && Pinned)
		{
			// Its subscriber never learns the event's id, so it cannot acknowledge it.
			PublishUiEventAcknowledged(*Pinned, UiEventId, QNV_Success);
		}
	}
	FHeap::Free(Text);
}

// ---- Logout and shutdown ----

void FPresenceClient::SetPresenceOfflineOnLogout(QNV_ZelkAccountId AccountId, TCallable<void(QNV_EResult)>&& Completion)
{
	if (!Settings.bSetOfflineOnLogoutEnabled)
	{
		// With the setting off there is nothing to send, yet the completion still runs, inside
		// this call, so whoever waits for it can go on.
		Completion.Invoke(QNV_Success);
		return;
	}
	SetPresenceOffline(AccountId, std::move(Completion));
}

void FPresenceClient::SetPresenceOffline(QNV_ZelkAccountId AccountId, TCallable<void(QNV_EResult)>&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// The delete request names the connection whose presence is removed, so without a connection
	// id there is nothing to ask the backend for.
	const TMaybe<FString> ConnectionId = Pinned->GetConnectionId(AccountId);
	if (!ConnectionId.HasValue())
	{
		QNV_LOG(LogQNVPresence, Warning, u"Can't set presence to offline, No connection to ZelkConnect. LocalUserId=[%s]",
			*AbbreviateZelkAccountId(AccountId));
		// The failure is posted to the callback queue, not invoked here.
		PostToCallbackQueue(*Pinned, [Completion = std::move(Completion)]() { Completion.Invoke(QNV_NoConnection); });
		return;
	}
	QNV_LOG(LogQNVPresence, Verbose, u"Setting presence to offline. LocalUserId=[%s]", *AbbreviateZelkAccountId(AccountId));
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	QueueTask(AccountId, MakeBackendTask<PresenceHttpTaskDeletePresence>(Pinned, AccountId, ConnectionId.Get(),
							 [Weak, AccountId, Completion = std::move(Completion)](const FPresenceTaskResult& Result) {
								 if (!Weak.Acquire())
								 {
									 return;
								 }
								 // Alternative 1 of the result carries a result code; when the
								 // result holds something else, the request counts as successful.
								 const QNV_EResult* Code = Result.GetIf<1>();
								 const QNV_EResult Final = Code ? *Code : QNV_Success;
								 // This code announces another attempt and is not an outcome.
								 // Completing here would run the completion once for the retry and
								 // again for the final result.
								 if (Final == QNV_OperationWillRetry)
								 {
									 return;
								 }
								 QNV_LOG(LogQNVPresence, Verbose, u"Setting presence to offline complete, LocalUserId=[%s], Result=%s",
									 *AbbreviateZelkAccountId(AccountId), *ResultCodeToString(Final));
								 Completion.Invoke(Final);
							 }));
}

// Hands the task to the platform's task manager under the account's authorization. Without a task
// manager, or with a null task, nothing is queued.
void FPresenceClient::QueueTask(QNV_ZelkAccountId AccountId, TStrongPtr<FPresenceHttpTask> Task)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (Tasks && Task)
	{
		Tasks->AddUserAuthTask(AccountId, std::move(Task));
	}
}

// ---- Login status ----

void FPresenceClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	// At this value the account's message handlers are installed, provided it has the presence
	// scope; without the scope not even a state entry is created. Values other than 2 and 0 change
	// nothing.
	if (Current == 2)
	{
		if (!HasPresenceScope(AccountId))
		{
			return;
		}
		FLocalUserState& State = FindOrAddLocalUserState(AccountId);
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		const TStrongPtr<IComponent> MessagingComponent = Pinned ? Pinned->GetZelkMessaging() : TStrongPtr<IComponent>();
		FMessagingComponent* Messaging = dynamic_cast<FMessagingComponent*>(MessagingComponent.Get());
		if (!Messaging)
		{
			return;
		}
		// Handlers from an earlier pass are removed first. If this status is reported twice, the
		// ids below would otherwise be overwritten and the old handlers could no longer be
		// removed, so each message would be handled twice.
		RemoveMessageHandlers(State);
		const TWeakRef<IComponent> Weak(AsSharedComponent());
		State.ConnectedHandlerId = Messaging->AddMessageHandler(AccountId, FString(u"core.connect.v1.connected"),
			[Weak](const FMessagingMessage& Message) {
				if (const TStrongPtr<IComponent> Component = Weak.Acquire())
				{
					AsPresence(Component)->HandleConnectedMessage(Message);
				}
			});
		State.UpdateHandlerId =
			Messaging->AddMessageHandler(AccountId, FString(u"presence.v1.UPDATE"), [Weak](const FMessagingMessage& Message) {
				if (const TStrongPtr<IComponent> Component = Weak.Acquire())
				{
					AsPresence(Component)->HandlePresenceMessage(Message);
				}
			});
		return;
	}
	if (Current == 0)
	{
		// The state entry itself stays, together with its requested presence; the cached records
		// and the message handlers go. An account that never had a state is left without one.
		if (FLocalUserState* State = LocalUsers.Find(AccountId))
		{
			State->PresenceCache = THashMap<QNV_ZelkAccountId, FPresenceRecord>();
			RemoveMessageHandlers(*State);
			// The logout deleted the presence at the backend (and the next login gets a connection
			// of its own): the next connected message publishes at once.
			State->bFirstUpdatePending = true;
		}
	}
}

void FPresenceClient::RemoveMessageHandlers(FLocalUserState& State)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> MessagingComponent = Pinned ? Pinned->GetZelkMessaging() : TStrongPtr<IComponent>();
	FMessagingComponent* Messaging = dynamic_cast<FMessagingComponent*>(MessagingComponent.Get());
	// Both ids end at 0 even when the messaging component is gone, so calling this again is
	// harmless and a stale id is never passed to a later component.
	for (uint64* Id : {&State.ConnectedHandlerId, &State.UpdateHandlerId})
	{
		if (*Id != 0 && Messaging)
		{
			Messaging->RemoveMessageHandler(Id);
		}
		*Id = 0;
	}
}

// ---- Tick ----

void FPresenceClient::Tick(float DeltaSeconds)
{
	if (ChangedPresencePairs.Num() != 0)
	{
		// The list is moved out and replaced before any listener runs. A pair added by a listener
		// goes into the new list and is broadcast on the next tick, so the array being iterated
		// never changes.
		TArray<FPresencePair> Pairs = std::move(ChangedPresencePairs);
		ChangedPresencePairs = TArray<FPresencePair>();
		for (const FPresencePair& Pair : Pairs)
		{
			QNV_Presence_PresenceChangedCallbackInfo Info{};
			Info.LocalUserId = Pair.LocalUserId;
			Info.PresenceUserId = Pair.PresenceUserId;
			PresenceChanged.Broadcast(&Info);
		}
	}
	RunUpdateCycle(static_cast<double>(DeltaSeconds));
	CompletePendingQueries();
}

// Settles each query whose answer is known and puts the others back. Without a platform there is
// no callback queue to post to, so the queries stay untouched.
void FPresenceClient::CompletePendingQueries()
{
	if (PendingQueries.Num() == 0)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const double NowSeconds = Now();
	TArray<FPendingPresenceQuery> Waiting;
	// Queries are taken out as a whole and each one is either posted or moved to Waiting, so none
	// can be completed twice.
	TArray<FPendingPresenceQuery> Queries = std::move(PendingQueries);
	PendingQueries = TArray<FPendingPresenceQuery>();
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	for (FPendingPresenceQuery& Query : Queries)
	{
		TMaybe<QNV_EResult> Result;
		if (const FLocalUserState* State = LocalUsers.Find(Query.LocalUserId))
		{
			// Success means that the record is cached, or that enough time has passed since the
			// connection for one to have arrived. With a wait time of 5 and a connection at 100
			// seconds, an uncached target succeeds from 105 on. OnQueryPresenceComplete then
			// decides whether a missing record means offline or not found.
			if (State->PresenceCache.Find(Query.TargetUserId)
				|| (State->ConnectedTime.HasValue() && NowSeconds - State->ConnectedTime.Get() >= Settings.ZelkConnectNotificationWaitTime))
			{
				Result = QNV_Success;
			}
		}
		// The timeout counts only when no success was found, so a record that arrives just as the
		// time runs out still wins.
		if (!Result.HasValue() && NowSeconds - Query.FirstRequestTime >= Settings.PresenceQueryTimeoutSeconds)
		{
			Result = QNV_TimedOut;
		}
		if (!Result.HasValue())
		{
			Waiting.Add(std::move(Query));
			continue;
		}
		// Every waiter gets its own posted call, with the ids, the code and the waiter copied in,
		// because the query itself is gone by the time the queue runs.
		for (const FQueryWaiter& Waiter : Query.Waiters)
		{
			PostToCallbackQueue(*Pinned, [Weak, Local = Query.LocalUserId, Target = Query.TargetUserId, Code = Result.Get(), Waiter]() {
				if (const TStrongPtr<IComponent> Component = Weak.Acquire())
				{
					AsPresence(Component)->OnQueryPresenceComplete(Local, Target, Code, Waiter);
				}
			});
		}
	}
	for (FPendingPresenceQuery& Query : Waiting)
	{
		PendingQueries.Add(std::move(Query));
	}
}

void FPresenceClient::OnQueryPresenceComplete(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, QNV_EResult Result,
	const FQueryWaiter& Waiter)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (Result == QNV_Success)
	{
		// The cache is looked up again because this runs later, from the callback queue, and may
		// have changed since the query was settled. For a friend without a record the default one
		// is stored before the callback, so a CopyPresence made inside it finds the target.
		FLocalUserState& State = FindOrAddLocalUserState(LocalUserId);
		if (!State.PresenceCache.Find(TargetUserId))
		{
			if (IsFriend(Pinned, LocalUserId, TargetUserId))
			{
				// A friend who publishes nothing is shown offline.
				State.PresenceCache.Put(TargetUserId, FPresenceRecord());
			}
			else
			{
				Result = QNV_NotFound;
			}
		}
	}
	// Usage is recorded after the lookup, so it carries the final code, which may have turned from
	// success into QNV_NotFound.
	RecordApiUsageForResult(Pinned, EApiUsageOwner::Presence, GetName(), FString(u"QNV_Presence_QueryPresence"), Result);
	QNV_Presence_QueryPresenceCallbackInfo Info{};
	Info.ResultCode = Result;
	Info.ClientData = Waiter.ClientData;
	Info.LocalUserId = LocalUserId;
	Info.TargetUserId = TargetUserId;
	Waiter.Completion(&Info);
}
} // namespace Zelk::Farlink
