// The outgoing and incoming sides of presence: the update cycle that publishes or deletes each
// account's own presence, the completion of those requests, the pushed messages of the account's
// messaging connection and the join events of lobbies and sessions.
#include "AccountUtil.h"
#include "AuthClient.h"
#include "Backend/PresenceOperations.h"
#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformNameText.h"
#include "Presence/PresenceClient.h"
#include "Presence/PresenceHttpTasks.h"
#include "PushedPresenceReader.h"

namespace Zelk::Farlink
{
namespace
{
FPresenceClient* AsPresence(const TStrongPtr<IComponent>& Component)
{
	return static_cast<FPresenceClient*>(Component.Get());
}

// Whether the join information differs from what was last published.
bool JoinInformationChanged(const FPresenceRecord& Requested, const FPresenceRecord* Current)
{
	const FString* RequestedJoinInfo = Requested.Records.Find(FString(PresenceKeys::JoinInfo));
	if (!Current)
	{
		return RequestedJoinInfo || Requested.Session.Id.HasValue() || Requested.Session.Joinable.HasValue()
			|| Requested.Lobby.Id.HasValue() || Requested.Lobby.Joinable.HasValue();
	}
	const FString* CurrentJoinInfo = Current->Records.Find(FString(PresenceKeys::JoinInfo));
	if ((RequestedJoinInfo == nullptr) != (CurrentJoinInfo == nullptr) || (RequestedJoinInfo && !(*RequestedJoinInfo == *CurrentJoinInfo)))
	{
		return true;
	}
	const auto SameJoin = [](const FPresenceJoinData& A, const FPresenceJoinData& B) {
		FPresenceJoinData Left = A;
		Left.Version = B.Version;
		return PresenceJoinDataEqual(Left, B);
	};
	return !SameJoin(Requested.Session, Current->Session) || !SameJoin(Requested.Lobby, Current->Lobby);
}

EPresenceStatus StatusOfDocument(EPresenceDocumentStatus Status)
{
	switch (Status)
	{
	case EPresenceDocumentStatus::Online:
		return EPresenceStatus::Online;
	case EPresenceDocumentStatus::DoNotDisturb:
		return EPresenceStatus::DoNotDisturb;
	case EPresenceDocumentStatus::Away:
		return EPresenceStatus::Away;
	case EPresenceDocumentStatus::ExtendedAway:
		return EPresenceStatus::ExtendedAway;
	case EPresenceDocumentStatus::Offline:
		break;
	}
	return EPresenceStatus::Offline;
}

bool SameText(const TMaybe<FString>& Entry, const FString& Local)
{
	return Entry.HasValue() && Entry.Get() == Local;
}

// The namespace entry that describes this product best: the first, replaced by a later one of
// this product when the chosen one is not, else by a later one of this deployment.
FPresenceNamespaceEntry* ChooseNamespaceEntry(FPresenceDocument& Document, const FString& ProductId, const FString& DeploymentId)
{
	FPresenceNamespaceEntry* Chosen = nullptr;
	for (FPresenceNamespaceEntry& Entry : Document.PerNs)
	{
		if (!Chosen)
		{
			Chosen = &Entry;
			continue;
		}
		if (!SameText(Chosen->ProductId, ProductId) && SameText(Entry.ProductId, ProductId))
		{
			Chosen = &Entry;
		}
		else if (!(Chosen->Ns == DeploymentId) && Entry.Ns == DeploymentId)
		{
			Chosen = &Entry;
		}
	}
	return Chosen;
}

// Every key that a pushed presence reads into the record itself, or drops, starts with this prefix
// (ASCII case ignored, as keys compare): any other key is a plain record, without comparing it
// with each of them.
constexpr const TCHAR ReservedKeyPrefix[] = u"QNV_";
constexpr int32 ReservedKeyPrefixLength = 4;

constexpr bool StartsWithReservedPrefix(const TCHAR* Key)
{
	for (int32 Index = 0; Index < ReservedKeyPrefixLength; ++Index)
	{
		if (Key[Index] != ReservedKeyPrefix[Index])
		{
			return false;
		}
	}
	return true;
}
static_assert(ReservedKeyPrefix[0] == u'Q' && ReservedKeyPrefix[1] == u'N' && ReservedKeyPrefix[2] == u'V' && ReservedKeyPrefix[3] == u'_',
	"the prefix is compared with keys folded to upper case");
static_assert(StartsWithReservedPrefix(PresenceKeys::Platform) && StartsWithReservedPrefix(PresenceKeys::IntegratedPlatform)
	&& StartsWithReservedPrefix(PresenceKeys::ProductName) && StartsWithReservedPrefix(PresenceKeys::ProductVersion)
	&& StartsWithReservedPrefix(PresenceKeys::Lobby) && StartsWithReservedPrefix(PresenceKeys::Session)
	&& StartsWithReservedPrefix(PresenceKeys::PlatformPresence));

// Compared unit by unit here: almost every key fails at its first unit, which costs less than the
// call of a caseless comparison per key.
bool HasReservedKeyPrefix(const FString& Key)
{
	if (Key.Len() < ReservedKeyPrefixLength)
	{
		return false;
	}
	const TCHAR* const Units = *Key;
	for (int32 Index = 0; Index < ReservedKeyPrefixLength; ++Index)
	{
		const TCHAR Unit = Units[Index];
		const TCHAR Folded = Unit >= u'a' && Unit <= u'z' ? static_cast<TCHAR>(Unit - (u'a' - u'A')) : Unit;
		if (Folded != ReservedKeyPrefix[Index])
		{
			return false;
		}
	}
	return true;
}

// Another user's presence is held to the limits a local presence has. The lengths of the records'
// keys and texts are checked as the records are walked for the reserved keys (bRecordsWithinLimits).
bool WithinPresenceLimits(const FPresenceRecord& Record, bool bRecordsWithinLimits)
{
	return bRecordsWithinLimits && Record.RichText.Len() <= PresenceMaxRichTextLength && Record.Records.Num() <= PresenceMaxRecords;
}

bool RecordWithinLimits(const FString& Key, const FString& Value)
{
	return Key.Len() <= PresenceMaxKeyLength && Value.Len() <= PresenceMaxValueLength;
}

constexpr int32 KeyLength(const TCHAR* Key)
{
	int32 Length = 0;
	while (Key[Length] != 0)
	{
		++Length;
	}
	return Length;
}

// A reserved key of a pushed presence read into the record's own fields (its text moved out of
// Value): true when the key is taken out of the records; false for a key that stays a record. The
// reserved keys' lengths differ (the cases below could not compile otherwise), so a key is compared
// in full with one of them at most.
bool ReadReservedPresenceKey(const FString& Key, FString& Value, FPresenceRecord& Record)
{
	// Called once the key's length matched the reserved key's: the units are compared as they
	// stand first (keys come as written), then ignoring case.
	const auto IsKey = [&Key](const TCHAR* Reserved) { return FStringView(Key).Equals(FStringView(Reserved, Key.Len())); };
	const auto TakeText = [&](const TCHAR* Reserved, FString FPresenceRecord::*Field) {
		if (!IsKey(Reserved))
		{
			return false;
		}
		Record.*Field = std::move(Value);
		return true;
	};
	const auto TakeJoinData = [&](const TCHAR* Reserved, FPresenceJoinData FPresenceRecord::*Field, const TCHAR* What) {
		if (!IsKey(Reserved))
		{
			return false;
		}
		if (!ReadPresenceJoinDataText(Value, Record.*Field))
		{
			QNV_LOG(LogQNVPresence, Error, u"Unable to parse %s data from presence: %s", What, *Value);
			Record.*Field = FPresenceJoinData();
		}
		return true;
	};
	switch (Key.Len())
	{
	case KeyLength(PresenceKeys::Platform):
		return TakeText(PresenceKeys::Platform, &FPresenceRecord::Platform);
	case KeyLength(PresenceKeys::IntegratedPlatform):
		return TakeText(PresenceKeys::IntegratedPlatform, &FPresenceRecord::IntegratedPlatform);
	case KeyLength(PresenceKeys::ProductName):
		return TakeText(PresenceKeys::ProductName, &FPresenceRecord::ProductName);
	case KeyLength(PresenceKeys::ProductVersion):
		return TakeText(PresenceKeys::ProductVersion, &FPresenceRecord::ProductVersion);
	case KeyLength(PresenceKeys::Lobby):
		return TakeJoinData(PresenceKeys::Lobby, &FPresenceRecord::Lobby, u"Lobby");
	case KeyLength(PresenceKeys::Session):
		return TakeJoinData(PresenceKeys::Session, &FPresenceRecord::Session, u"Session");
	case KeyLength(PresenceKeys::PlatformPresence):
		return IsKey(PresenceKeys::PlatformPresence);
	default:
		return false;
	}
}
} // namespace

bool ReadPushedPresence(const FPushedPresenceContext& Context, TArrayView<const uint8> Payload, FString& OutAccountId, FPresenceRecord& OutRecord)
{
	FJsonVariant Root;
	FPresenceDocument Document;
	if (Payload.IsEmpty() || !ParseJsonUtf8(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num(), Root)
		|| !FPresenceDocument::FromJson(std::move(Root), Document))
	{
		return false;
	}
	FPresenceRecord Record;
	bool bRecordsWithinLimits = true;
	Record.Status = StatusOfDocument(Document.Status);
	const FString& LocalProductId = Context.ProductId;
	if (FPresenceNamespaceEntry* Entry = ChooseNamespaceEntry(Document, LocalProductId, Context.DeploymentId))
	{
		if (Entry->Activity.HasValue() && Entry->Activity.Get().Value.HasValue())
		{
			Record.RichText = std::move(Entry->Activity.Get().Value.Get());
		}
		if (Entry->Props.HasValue())
		{
			// The document is this call's own: its props map becomes the record's map, keys and
			// texts as they are (no key copied or hashed again), and the reserved keys read into
			// the record's own fields are then taken out of it. Nothing is added afterwards, so
			// the records keep the props' order.
			Record.Records = std::move(Entry->Props.Get());
			// Keys are unique ignoring case, so each of the seven reserved keys is taken once at most.
			// They are taken out by their slots, in the order they were found, once the walk is done.
			int32 Taken[7] = {};
			int32 NumTaken = 0;
			for (auto Pair = Record.Records.IterateSlots(); Pair; ++Pair)
			{
				if (HasReservedKeyPrefix(Pair->Key) && ReadReservedPresenceKey(Pair->Key, Pair->Value, Record) && NumTaken < 7)
				{
					Taken[NumTaken++] = Pair.GetSlotIndex();
				}
				else
				{
					bRecordsWithinLimits = bRecordsWithinLimits && RecordWithinLimits(Pair->Key, Pair->Value);
				}
			}
			for (int32 Index = 0; Index < NumTaken; ++Index)
			{
				Record.Records.RemoveSlot(Taken[Index]);
			}
		}
		if (Entry->ProductId.HasValue())
		{
			Record.ProductId = std::move(Entry->ProductId.Get());
		}
	}
	if (!WithinPresenceLimits(Record, bRecordsWithinLimits))
	{
		return false;
	}
	if (Record.ProductName.IsEmpty() && Record.ProductId == LocalProductId)
	{
		Record.ProductName = Context.ProductName;
	}
	OutAccountId = std::move(Document.AccountId);
	OutRecord = std::move(Record);
	return true;
}

// ---- The update cycle ----

void FPresenceClient::RunUpdateCycle(double DeltaSeconds)
{
	// Nobody to update: the idle tick pins nothing.
	if (LocalUsers.Num() == 0)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	struct FAnswerNow
	{
		QNV_ZelkAccountId AccountId;
		TArray<FPendingSetPresenceCallback> Callbacks;
	};
	TArray<FAnswerNow> AnswerNow;
	for (auto& Pair : LocalUsers)
	{
		const QNV_ZelkAccountId AccountId = Pair.Key;
		FLocalUserState& State = Pair.Value;
		if (!Pinned->HasConnectionId(AccountId))
		{
			continue;
		}
		State.SecondsSinceLastUpdate += DeltaSeconds;
		if (!State.RequestedPresence.HasValue())
		{
			State.bForcedUpdate = false;
			const FPresenceRecord* Own = State.PresenceCache.Find(AccountId);
			if (State.SecondsSinceLastUpdate < Settings.PresenceAutoUpdateInSeconds || !Own)
			{
				continue;
			}
			QNV_LOG(LogQNVPresence, Log, u"Didn't update Presence for a while. Forcing Presence auto-update.");
			FRequestedPresence Forced;
			Forced.Record = *Own;
			State.RequestedPresence = std::move(Forced);
			State.bForcedUpdate = true;
		}
		if (!CheckThrottle(FString(u"SetPresence"), false) || !CheckThrottle(FString(u"SetPresence"), true))
		{
			continue;
		}
		FRequestedPresence Requested = std::move(State.RequestedPresence.Get());
		State.RequestedPresence.Unset();
		const FPresenceRecord* Current = State.PresenceCache.Find(AccountId);
		const FString Abbreviated = AbbreviateZelkAccountId(AccountId);
		// Copied only for a cycle that sends: an idle tick takes no heap block.
		const FString ConnectionId = Pinned->GetConnectionId(AccountId).Get();

		if (JoinInformationChanged(Requested.Record, Current))
		{
			const bool bJoinInfo = Requested.Record.Records.Find(FString(PresenceKeys::JoinInfo)) != nullptr;
			const bool bSession = Requested.Record.Session.Id.HasValue();
			const bool bLobby = Requested.Record.Lobby.Id.HasValue();
			if (bJoinInfo && (bSession || bLobby))
			{
				QNV_LOG(LogQNVPresence, Error,
					u"Using `QNV_PresenceModification_SetJoinInfo` and any session or lobby connected with `bPresenceEnabled` property set to "
					u"QNV_TRUE is ambiguous. The Social Overlay Join button will only work using the `JoinInfo` value. The Social Overlay "
					u"Invite button will not be accessible. LocalUserId=[%s]",
					*Abbreviated);
			}
			if (bSession && bLobby)
			{
				QNV_LOG(LogQNVPresence, Error,
					u"Using `bPresenceEnabled` property set to QNV_TRUE for both a session and a lobby is ambiguous. The Social Overlay Join "
					u"and Invite button will only use the Lobbies service. LocalUserId=[%s]",
					*Abbreviated);
			}
		}

		// Made only for a cycle that sends: the reference count is not touched on an idle tick.
		const TWeakRef<IComponent> Weak(AsSharedComponent());
		const auto Completion = [Weak, AccountId, Callbacks = Requested.PendingSetPresenceCallbacks](const FPresenceTaskResult& Result) {
			if (const TStrongPtr<IComponent> Component = Weak.Acquire())
			{
				AsPresence(Component)->OnSetPresenceComplete(AccountId, Result, Callbacks);
			}
		};
		if (Requested.Record.Status != EPresenceStatus::Offline)
		{
			if (Current && PresenceRecordsEqual(Requested.Record, *Current) && !State.bForcedUpdate && !State.bFirstUpdatePending)
			{
				QNV_LOG(LogQNVPresence, Log, u"Skipping updating Presence to %s. Requested Presence is the same as the current one.",
					PresenceStatusName(Requested.Record.Status));
				AnswerNow.Add(FAnswerNow{AccountId, std::move(Requested.PendingSetPresenceCallbacks)});
			}
			else
			{
				QNV_LOG(LogQNVPresence, Log, u"Updating Presence to %s. LocalUserId=[%s] RichText=[%s]",
					PresenceStatusName(Requested.Record.Status), *Abbreviated, *Requested.Record.RichText);
				FPresenceRecord Sent = Requested.Record;
				Sent.Records.Remove(FString(PresenceKeys::PlatformPresence));
				QueueTask(AccountId, MakeBackendTask<PresenceHttpTaskSetPresence>(Pinned, AccountId, Sent, ConnectionId, Completion));
				State.SecondsSinceLastUpdate = 0.0;
				State.bFirstUpdatePending = false;
			}
		}
		else if (Current && (Current->Status != EPresenceStatus::Offline || State.bFirstUpdatePending))
		{
			// Also when the last request failed: the backend may still show the presence.
			QNV_LOG(LogQNVPresence, Log, u"Setting Presence to Offline. LocalUserId=[%s]", *Abbreviated);
			QueueTask(AccountId, MakeBackendTask<PresenceHttpTaskDeletePresence>(Pinned, AccountId, ConnectionId, Completion));
			State.bFirstUpdatePending = false;
		}
		else
		{
			QNV_LOG(LogQNVPresence, Log, u"Attempted to set Presence to Offline, but was already offline. LocalUserId=[%s]", *Abbreviated);
			AnswerNow.Add(FAnswerNow{AccountId, std::move(Requested.PendingSetPresenceCallbacks)});
		}
		State.PresenceCache.Put(AccountId, std::move(Requested.Record));
	}
	for (const FAnswerNow& Answer : AnswerNow)
	{
		for (const FPendingSetPresenceCallback& Callback : Answer.Callbacks)
		{
			RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Presence, GetName(), FString(u"QNV_Presence_SetPresence"), EApiUsageKind::Success);
			QNV_Presence_SetPresenceCallbackInfo Info{};
			Info.ResultCode = QNV_Success;
			Info.ClientData = Callback.ClientData;
			Info.LocalUserId = Answer.AccountId;
			Callback.Completion(&Info);
		}
	}
}

void FPresenceClient::OnSetPresenceComplete(QNV_ZelkAccountId LocalUserId, const FPresenceTaskResult& Result,
	const TArray<FPendingSetPresenceCallback>& Callbacks)
{
	const QNV_EResult* Failure = Result.GetIf<1>();
	const QNV_EResult Code = Failure ? *Failure : QNV_Success;
	if (Code == QNV_Success)
	{
		AddChangedPair(LocalUserId, LocalUserId);
	}
	else if (Code != QNV_OperationWillRetry)
	{
		// The cache already shows the requested presence; the next cycle must send it, not skip it.
		if (FLocalUserState* State = LocalUsers.Find(LocalUserId))
		{
			State->bFirstUpdatePending = true;
		}
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	for (const FPendingSetPresenceCallback& Callback : Callbacks)
	{
		RecordApiUsageForResult(Pinned, EApiUsageOwner::Presence, GetName(), FString(u"QNV_Presence_SetPresence"), Code);
		QNV_Presence_SetPresenceCallbackInfo Info{};
		Info.ResultCode = Code;
		Info.ClientData = Callback.ClientData;
		Info.LocalUserId = LocalUserId;
		Callback.Completion(&Info);
	}
}

// ---- Pushed messages ----

void FPresenceClient::HandleConnectedMessage(const FMessagingMessage& Message)
{
	const QNV_ZelkAccountId AccountId = Message.ToAccount();
	FLocalUserState& State = FindOrAddLocalUserState(AccountId);
	State.ConnectedTime = Now();
	State.SecondsSinceLastUpdate = 0.0;
	if (State.RequestedPresence.HasValue())
	{
		return;
	}
	FRequestedPresence Requested;
	if (const FPresenceRecord* Own = State.PresenceCache.Find(AccountId))
	{
		Requested.Record = *Own;
	}
	else
	{
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		Requested.Record.Status = EPresenceStatus::Online;
		if (Pinned)
		{
			Requested.Record.ProductId = Pinned->GetProductId();
			Requested.Record.Platform = UpperCasePlatformName(*Pinned);
		}
		State.PresenceCache.Put(AccountId, FPresenceRecord(Requested.Record));
	}
	State.RequestedPresence = std::move(Requested);
}

void FPresenceClient::HandlePresenceMessage(const FMessagingMessage& Message)
{
	const QNV_ZelkAccountId LocalUserId = Message.ToAccount();
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TStrongPtr<IComponent> AuthComponent = Pinned->GetAuth();
	const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthComponent.Get());
	const TMaybe<FUserAuthRecord> AuthRecord = Auth ? Auth->FindUserAuthRecord(LocalUserId) : TMaybe<FUserAuthRecord>();
	if (!AuthRecord.HasValue() || AuthRecord.Get().LoginStatus == 0)
	{
		return;
	}
	FString AccountText;
	FPresenceRecord Record;
	const FPushedPresenceContext Context{Pinned->GetProductId(), Pinned->GetDeploymentId(), Pinned->GetProductName()};
	if (!ReadPushedPresence(Context, Message.Payload.GetBytes(), AccountText, Record) || AccountText.IsEmpty())
	{
		QNV_LOG(LogQNVPresence, Warning, u"FPresenceClient::HandlePresenceMessage - Unable to deserialize presence message.");
		return;
	}
	const QNV_ZelkAccountId PresenceUserId = ZelkAccountIdFromString(AccountText);
	if (PresenceUserId == LocalUserId)
	{
		return;
	}
	const FLocalUserState* State = LocalUsers.Find(LocalUserId);
	const FPresenceRecord* Cached = State ? State->PresenceCache.Find(PresenceUserId) : nullptr;
	const TStrongPtr<IComponent> SanitizerComponent = Pinned->GetSanitizer();
	ISanitizerComponent* Sanitizer = dynamic_cast<ISanitizerComponent*>(SanitizerComponent.Get());
	if (!Record.RichText.IsEmpty() && (!Cached || !PresenceTextsEqual(Cached->RichText, Record.RichText)) && Sanitizer)
	{
		QNV_LOG(LogQNVPresence, Verbose, u"FPresenceClient::HandlePresenceMessage - Sanitizing Text - ProductName: %s, RichText: %s",
			*CapTextForLog(Record.ProductName), *CapTextForLog(Record.RichText));
		TArray<FString> Texts;
		Texts.Add(Record.ProductName);
		Texts.Add(Record.RichText);
		const TWeakRef<IComponent> Weak(AsSharedComponent());
		Sanitizer->SanitizeStrings(Texts, [Weak, LocalUserId, PresenceUserId, Record](QNV_EResult Result, const TArray<FString>& Sanitized) {
			if (const TStrongPtr<IComponent> Component = Weak.Acquire())
			{
				AsPresence(Component)->OnPresenceTextSanitized(LocalUserId, PresenceUserId, Record, Result, Sanitized);
			}
		});
		return;
	}
	ApplyPresenceUpdate(LocalUserId, PresenceUserId, std::move(Record));
}

void FPresenceClient::OnPresenceTextSanitized(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId PresenceUserId, FPresenceRecord Record,
	QNV_EResult Result, const TArray<FString>& Texts)
{
	if (Result == QNV_OperationWillRetry || Result == QNV_Auth_PinGrantCode || Result == QNV_Auth_MFARequired)
	{
		return;
	}
	if (Texts.Num() != 2)
	{
		return;
	}
	if (Result != QNV_NotImplemented)
	{
		Record.ProductName = Texts[0];
		Record.RichText = Texts[1];
	}
	QNV_LOG(LogQNVPresence, Verbose, u"FPresenceClient::HandlePresenceMessage - Sanitized Text - ProductName: %s, RichText: %s",
		*CapTextForLog(Record.ProductName), *CapTextForLog(Record.RichText));
	ApplyPresenceUpdate(LocalUserId, PresenceUserId, std::move(Record));
}

void FPresenceClient::ApplyPresenceUpdate(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId PresenceUserId, FPresenceRecord&& Record)
{
	FLocalUserState& State = FindOrAddLocalUserState(LocalUserId);
	// Another player's text: only at Verbose, and capped, so that a friend's presence can neither
	// fill the log nor start a line of its own in it.
	QNV_LOG(LogQNVPresence, Verbose, u"Received presence update. LocalUserId=[%s] PresenceUserId=[%s] RichText=[%s]",
		*AbbreviateZelkAccountId(LocalUserId), *AbbreviateZelkAccountId(PresenceUserId), *CapTextForLog(Record.RichText));
	State.PresenceCache.Put(PresenceUserId, std::move(Record));
	AddChangedPair(LocalUserId, PresenceUserId);
}

// ---- Join events ----

void FPresenceClient::OnUpdateSessionPresence(const FPresenceFeatureTypes::FUpdateSessionMessageType& Event)
{
	const QNV_ZelkAccountId AccountId = FAccountUtil::GetAsZelkAccount(GetPlatform(), Event.ProductUserId);
	if (!IsValidZelkAccountId(AccountId))
	{
		QNV_LOG(LogQNVPresence, Verbose,
			u"FPresenceFeatureTypes::FUpdateSessionMessageType - GetAsZelkAccount Fail - QNV_ZelkAccountId is invalid");
		return;
	}
	FPresenceJoinData& Session = GetOrCreateRequestedPresence(AccountId).Record.Session;
	Session.Id = Event.Id;
	Session.Joinable = Event.Joinable;
}

void FPresenceClient::OnUpdateLobbyPresence(const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event)
{
	const QNV_ZelkAccountId AccountId = FAccountUtil::GetAsZelkAccount(GetPlatform(), Event.ProductUserId);
	if (!IsValidZelkAccountId(AccountId))
	{
		QNV_LOG(LogQNVPresence, Verbose,
			u"FPresenceFeatureTypes::FUpdateLobbyMessageType - GetAsZelkAccount Fail - QNV_ZelkAccountId is invalid");
		return;
	}
	FPresenceJoinData& Lobby = GetOrCreateRequestedPresence(AccountId).Record.Lobby;
	Lobby.Id = Event.Id;
	Lobby.Joinable = Event.Joinable;
}
} // namespace Zelk::Farlink
