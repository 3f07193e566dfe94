// The seven changes the service pushes to a user's lobby connection: each read, checked against the
// user's record, applied to it or only compared (the owner's own echo), and told to the
// application's subscribers.
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyModification.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// One pushed change whose required members all read with their kinds.
class FLobbyPushedChange final : public FLobbyNotification
{
public:
	// The Parse callback sets this only after a successful read, so the Handle callback
	// dereferences it without a null check.
	TStrongPtr<FJsonObject> Payload;
};

FString StringOf(const FJsonObject& Object, const TCHAR* Name)
{
	FString Text;
	JsonReadString(JsonObjectGetField(Object, FStringView(Name)), Text);
	return Text;
}

// The tests run in order and the first match wins: a reason holding both "kicked" and
// "disconnected" counts as kicked. A reason that matches none of them, an empty one included, is
// an ordinary leave.
QNV_ELobbyMemberStatus StatusOfReason(const FString& Reason)
{
	if (Reason.Find(u"kicked") >= 0)
	{
		return QNV_LobbyMemberStatus_Kicked;
	}
	if (Reason.Find(u"disconnected") >= 0)
	{
		return QNV_LobbyMemberStatus_Disconnected;
	}
	if (Reason.Find(u"lobbyclosed") >= 0)
	{
		return QNV_LobbyMemberStatus_Closed;
	}
	return QNV_LobbyMemberStatus_Left;
}

// Values of different kinds are never equal, even if they stand for the same number, because the
// active index is compared before the values.
bool SameValue(const FAttributeValue& Local, const FAttributeValue& Received)
{
	if (Local.ActiveIndex() != Received.ActiveIndex())
	{
		return false;
	}
	switch (Local.ActiveIndex())
	{
	case 0:
		return *Local.GetIf<0>() == *Received.GetIf<0>();
	case 1:
		return *Local.GetIf<1>() == *Received.GetIf<1>();
	case 2:
		// Doubles match within an absolute tolerance: 0.5 and 0.500000001 differ by 1e-9 and count
		// as equal, while 0.5 and 0.5000001 differ by 1e-7 and do not. A NaN matches nothing,
		// since its difference fails the comparison.
		return std::fabs(*Local.GetIf<2>() - *Received.GetIf<2>()) <= static_cast<double>(1e-8f);
	case 3:
		return *Local.GetIf<3>() == *Received.GetIf<3>();
	default:
		return false;
	}
}

// The owner's (or own member's) echo: logs each difference, changes nothing.
void CompareAttributes(const FAttributeMap& Local, const FAttributeMap& Received)
{
	bool bUnmatched = false;
	for (const FJsonName& Key : Received.GetOrder())
	{
		const FAttributeEntry* Mine = Local.Find(Key);
		// A local attribute whose Exposure is not 0 is treated like a missing one, so its value is
		// never compared.
		if (!Mine || Mine->Exposure != 0)
		{
			bUnmatched = true;
			continue;
		}
		if (!SameValue(Mine->Value, Received.Find(Key)->Value))
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby attribute inconsistency");
		}
	}
	// Unmatched keys share one warning however many there are, whereas each differing value above
	// logs its own.
	if (bUnmatched)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby backend has attributes missing from client");
	}
}
} // namespace

// Registers the same pair of callbacks under each name. Each handler carries its own copy of the
// name, which OnPushedChange later uses to choose the branch. The handlers hold the client weakly,
// so a connection that keeps them does not keep the client alive.
void FLobbyClient::BindLobbyNotifications(FLobbyConnection& Connection)
{
	static const TCHAR* const Names[] = {u"lobbydatachange", u"lobbysettingschange", u"memberdatachange", u"memberjoined", u"memberleft",
		u"proposeownership", u"ownershipchange"};
	const QNV_ProductUserId LocalUserId = Connection.GetLocalUserId();
	for (const TCHAR* Name : Names)
	{
		const FString Key(Name);
		const TWeakRef<FLobbyClient> Weak = WeakSelf;
		FLobbyNotificationHandler Handler;
		// An empty pointer tells the connection that the message did not read as this change.
		Handler.Parse = [Key](const FJsonObject& Message) -> TStrongPtr<FLobbyNotification> {
			TStrongPtr<FJsonObject> Payload = ReadPushedLobbyChange(Key, Message);
			if (!Payload)
			{
				return TStrongPtr<FLobbyNotification>();
			}
			const TStrongPtr<FLobbyPushedChange> Change = MakeStrong<FLobbyPushedChange>();
			Change->Payload = std::move(Payload);
			return Change;
		};
		Handler.Handle = [Weak, LocalUserId, Key](const FLobbyNotificationOrResult& Outcome) {
			const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
			// Index 0 holds the parsed notification; any other outcome has no payload to apply.
			if (!Client || Outcome.ActiveIndex() != 0)
			{
				return;
			}
			// The downcast is valid because the Parse callback registered with this handler
			// creates nothing but FLobbyPushedChange.
			Client->OnPushedChange(LocalUserId, Key, *static_cast<const FLobbyPushedChange&>(**Outcome.GetIf<0>()).Payload);
		};
		Connection.AddNotificationHandler(Key, std::move(Handler));
	}
}

// Finds the record by user and lobby id, then runs the one branch that matches the name. For
// settings and attributes the owner's record is the authority, so a push is only compared with it;
// other members take the pushed values over.
void FLobbyClient::OnPushedChange(QNV_ProductUserId LocalUserId, const FString& Name, const FJsonObject& Payload)
{
	const FString LobbyId = StringOf(Payload, u"lobbyId");
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		// The id comes from the message, so its length is capped before it reaches the log.
		QNV_LOG(LogQNVLobby, Warning, u"Lobby not found %s", *CapTextForLog(LobbyId, MaxLobbyIdLength));
		return;
	}
	const bool bOwner = Record->GetOwnerId() == LocalUserId;
	const bool bSameId = Record->GetLobbyId() == LobbyId;
	if (Name == u"lobbydatachange")
	{
		FAttributeMap Received;
		ReadAttributesJson(JsonObjectGetField(Payload, u"attributes"), Received);
		if (bOwner)
		{
			if (!bSameId)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Lobby Id inconsistency");
			}
			CompareAttributes(Record->GetSettings().Attributes, Received);
		}
		else if (bSameId)
		{
			// The whole map is replaced, not merged: an attribute absent from the push disappears
			// from the record.
			Record->GetSettings().Attributes = std::move(Received);
			Record->SetLastUpdated(FCalendarTime::UtcNow().GetTicks());
		}
		else
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby id inconsistency");
		}
		// Subscribers are told on every path of this branch, including the owner's echo that
		// changed nothing.
		NotifyLobbyUpdated(LobbyId);
		return;
	}
	if (Name == u"lobbysettingschange")
	{
		TStrongPtr<FJsonObject> Settings;
		// Settings is dereferenced below without a check, so Parse must already have turned away a
		// payload that has no settings object.
		FJsonVariant::TryGetAlternative4(JsonObjectGetField(Payload, u"settings"), Settings);
		uint32 MaxPlayers = 0;
		FLobbyPermissionFlags Flags;
		bool bInvites = false;
		JsonReadUInt32(JsonObjectGetField(*Settings, u"maxPlayers"), MaxPlayers);
		JsonReadBool(JsonObjectGetField(*Settings, u"shouldAdvertise"), Flags.bShouldAdvertise);
		JsonReadBool(JsonObjectGetField(*Settings, u"allowJoinViaPresence"), Flags.bAllowJoinViaPresence);
		JsonReadBool(JsonObjectGetField(*Settings, u"allowReadById"), Flags.bAllowReadById);
		JsonReadBool(JsonObjectGetField(*Settings, u"allowInvites"), bInvites);
		FLobbySettings& Mine = Record->GetSettings();
		if (bOwner)
		{
			const int32 Level = static_cast<int32>(Mine.PermissionLevel);
			if (Mine.MaxMembers != MaxPlayers)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Lobby backend max members out of sync");
			}
			// The record keeps a level and a presence flag while the service sends three flags, so
			// the expected flags are derived first. A level outside 0 to 2 skips these three
			// checks, but the maximum and the invites are still compared.
			if (Level >= 0 && Level <= 2)
			{
				const FLobbyPermissionFlags Expected = WriteLobbyPermission(Mine.PermissionLevel, Mine.bAllowJoinViaPresence);
				if (Expected.bShouldAdvertise != Flags.bShouldAdvertise)
				{
					QNV_LOG(LogQNVLobby, Warning, u"Lobby backend advertise settings out of sync");
				}
				if (Expected.bAllowJoinViaPresence != Flags.bAllowJoinViaPresence)
				{
					QNV_LOG(LogQNVLobby, Warning, u"Lobby backend jvp settings out of sync");
				}
				if (Expected.bAllowReadById != Flags.bAllowReadById)
				{
					QNV_LOG(LogQNVLobby, Warning, u"Lobby backend read by id settings out of sync");
				}
			}
			if (Mine.bAllowInvites != bInvites)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Lobby backend invite settings out of sync");
			}
		}
		else
		{
			// The service holds a lobby to what a create may ask for; a larger maximum (up to
			// 2^32-1 reads) would let member pushes grow the record without bound.
			const uint32 Clamped = std::clamp(MaxPlayers, 1u, MaxLobbyMembers);
			// A pushed maximum of 0 is taken as 1, and one above MaxLobbyMembers as
			// MaxLobbyMembers; both are logged.
			if (Clamped != MaxPlayers)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Lobby backend max members %u out of range, taken as %u", MaxPlayers, Clamped);
			}
			Mine.MaxMembers = Clamped;
			Mine.bAllowInvites = bInvites;
			// Turns the three flags back into a level and a presence flag, the reverse of the
			// owner's comparison. It must come before the presence is published from this record.
			ReadLobbyPermission(Flags, Mine.PermissionLevel, Mine.bAllowJoinViaPresence);
			PublishPresenceLobby(LocalUserId, *Record);
		}
		NotifyLobbyUpdated(LobbyId);
		return;
	}
	// Serves the three member changes; the two ownership branches further down do not use it.
	const QNV_ProductUserId Member = ProductUserIdFromString(StringOf(Payload, u"puid"));
	if (Name == u"memberdatachange")
	{
		const TStrongPtr<FLobbyMember> Found = Record->FindMember(Member);
		if (!Found)
		{
			QNV_LOG(LogQNVLobby, Warning, u"MemberData update failed on unknown user %s", *AbbreviateProductUserId(Member));
			return;
		}
		TStrongPtr<FJsonObject> MemberData;
		FJsonVariant::TryGetAlternative4(JsonObjectGetField(Payload, u"memberData"), MemberData);
		FAttributeMap Received;
		ReadAttributesJson(JsonObjectGetField(*MemberData, u"data"), Received);
		// The user's own data is an echo of what this client holds, so it is compared and left as
		// it is.
		if (Member == LocalUserId)
		{
			CompareAttributes(Found->GetAttributes(), Received);
		}
		else
		{
			Found->SetPlatform(ELobbyMemberPlatform::Other);
			Found->SetAttributes(std::move(Received));
		}
		NotifyMemberUpdated(LobbyId, Member);
		return;
	}
	if (Name == u"memberjoined")
	{
		// Tested before the membership check so that the user's own join gets its own message;
		// neither case changes the record.
		if (Member == LocalUserId)
		{
			QNV_LOG(LogQNVLobby, Warning, u"Local user already in lobby");
			return;
		}
		if (Record->IsMember(Member))
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby Member joined already exists %s", *AbbreviateProductUserId(Member));
			return;
		}
		if (Record->IsFull())
		{
			// The service never fills a lobby past its maximum: the record missed a change, or the
			// push is not to be believed. It stays bounded, and a read brings it back in line.
			QNV_LOG(LogQNVLobby, Warning, u"Lobby Member joined past the lobby's maximum of %u %s", Record->GetSettings().MaxMembers,
				*AbbreviateProductUserId(Member));
			ReadLobbyAgain(LocalUserId, *Record);
			return;
		}
		// The member is added before anyone is told, so a subscriber that looks at the record
		// finds the new member there.
		Record->AddMember(Member, ELobbyMemberPlatform::Other);
		NotifyMemberStatus(LobbyId, Member, QNV_LobbyMemberStatus_Joined);
		PublishPresenceLobby(LocalUserId, *Record);
		return;
	}
	if (Name == u"memberleft")
	{
		if (!Record->IsMember(Member))
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby Member leave doesn't exist %s", *AbbreviateProductUserId(Member));
			return;
		}
		const FString Reason = StringOf(Payload, u"reason");
		const ELobbyRecordState State = Record->GetRecoveryState();
		// The user is already leaving or destroying this lobby, so departures no longer need to be
		// announced.
		const bool bEnding = State == ELobbyRecordState::Leaving || State == ELobbyRecordState::Destroying;
		const bool bShutdown = Reason.Find(u"lobbyshutdown") >= 0;
		if (Member != LocalUserId)
		{
			Record->RemoveMember(Member);
			// The member is removed in any case; only the status and the presence update are
			// withheld while the lobby is ending or shutting down.
			if (!bEnding && !bShutdown)
			{
				NotifyMemberStatus(LobbyId, Member, StatusOfReason(Reason));
				PublishPresenceLobby(LocalUserId, *Record);
			}
			return;
		}
		if (bEnding)
		{
			return;
		}
		// On a shutdown the user's own record is kept and marked for recovery, and subscribers get
		// no status from here.
		if (bShutdown)
		{
			MarkForRecovery(*Record);
			return;
		}
		// The record is removed first, so subscribers told of the departure no longer find the
		// lobby. LobbyId is a local copy and stays valid after the removal.
		RemoveLobby(LocalUserId, LobbyId, ELobbyConnectionCloseReason::MemberLeft);
		NotifyMemberStatus(LobbyId, LocalUserId, StatusOfReason(Reason));
		return;
	}
	// The proposal alone changes nothing. The user becomes owner, with the proposed lock, only
	// once the service has answered the acceptance with success.
	if (Name == u"proposeownership")
	{
		const FString NewLock = StringOf(Payload, u"newLock");
		const TStrongPtr<FLobbyAcceptOwnershipRequest> Request = MakeStrong<FLobbyAcceptOwnershipRequest>();
		Request->Lock = NewLock;
		Request->LobbyId = LobbyId;
		const TWeakRef<FLobbyClient> Weak = WeakSelf;
		SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId, NewLock](const FLobbyResponseOrResult& Outcome) {
			const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
			if (!Client || ResultOf(Outcome) != QNV_Success)
			{
				return;
			}
			// The record is looked up again because it may have been removed while the request was
			// out.
			const TStrongPtr<FLobbyDetails> Lobby = Client->FindLobby(LocalUserId, LobbyId);
			if (!Lobby)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Lobby not found %s", *CapTextForLog(LobbyId, MaxLobbyIdLength));
				return;
			}
			Lobby->SetOwner(LocalUserId, TMaybe<FString>(NewLock));
			Client->NotifyMemberStatus(LobbyId, LocalUserId, QNV_LobbyMemberStatus_Promoted);
		});
		return;
	}
	if (Name == u"ownershipchange")
	{
		const QNV_ProductUserId Owner = ProductUserIdFromString(StringOf(Payload, u"owner"));
		// The user's own promotion is applied by the answer to the acceptance above, which also
		// has the lock; handling it here too would announce it twice.
		if (Owner == LocalUserId)
		{
			return;
		}
		// Ownership passes only between members; an owner the record does not hold is not taken.
		if (!Record->IsMember(Owner))
		{
			QNV_LOG(LogQNVLobby, Warning, u"Lobby owner is not a member %s", *AbbreviateProductUserId(Owner));
			ReadLobbyAgain(LocalUserId, *Record);
			return;
		}
		// This branch has no lock to give, so SetOwner receives an empty one for another member's
		// ownership.
		Record->SetOwner(Owner, TMaybe<FString>());
		NotifyMemberStatus(LobbyId, Owner, QNV_LobbyMemberStatus_Promoted);
	}
}

// Fetches the lobby anew after a push that did not fit the record. Only one such read runs at a
// time per record, so a burst of bad pushes sends a single request.
void FLobbyClient::ReadLobbyAgain(QNV_ProductUserId LocalUserId, FLobbyDetails& Record)
{
	FLobbyKeepAlive& KeepAlive = Record.GetKeepAlive();
	if (KeepAlive.bReadAgainPending)
	{
		return;
	}
	KeepAlive.bReadAgainPending = true;
	++KeepAlive.RequestsInFlight;
	const TStrongPtr<FLobbyReadRequest> Request = MakeStrong<FLobbyReadRequest>();
	Request->LobbyId = Record.GetLobbyId();
	if (Record.HasLock())
	{
		Request->Lock = Record.GetLock().Get();
	}
	const FString LobbyId = Record.GetLobbyId();
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client)
		{
			return;
		}
		// The callback keeps the id, not the record, and so copes with a lobby that was left in
		// the meantime.
		const TStrongPtr<FLobbyDetails> Found = Client->FindLobby(LocalUserId, LobbyId);
		if (Found)
		{
			// Cleared before the result is looked at; otherwise one failed read would block all
			// later ones for this record.
			Found->GetKeepAlive().bReadAgainPending = false;
		}
		const QNV_EResult Result = ResultOf(Outcome);
		// Runs for failures too, and even if the record is gone, to match the request counted
		// before sending.
		Client->CompleteLobbyRequest(LocalUserId, LobbyId, Result);
		if (!Found || Result != QNV_Success)
		{
			return;
		}
		// Applied as a restore applies its rejoin: the members as the service lists them, an
		// owner's own settings kept.
		ApplyLobbyDocument(static_cast<const FLobbyInfoResponse&>(**Outcome.GetIf<0>()).Document, *Found, ELobbyDocumentSource::Restored);
		Client->PublishPresenceLobby(LocalUserId, *Found);
		Client->NotifyLobbyUpdated(LobbyId);
	});
}
} // namespace Zelk::Farlink
