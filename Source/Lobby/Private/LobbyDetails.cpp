/*
 * Turns lobby documents into the local record of one lobby, and turns settings back into JSON
 * options. ApplyLobbyDocument takes the owner first, because ownership decides whether a restored
 * document may replace the settings. Members follow, and the free-slot count comes late because it
 * needs both the capacity and the members. Members maps ids to member objects while MemberOrder
 * lists the same ids in sequence, so a change to one must be made to the other.
 */
#include "Lobby/LobbyDetails.h"

#include "Lobby/LobbyClient.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Text that matches none of the three names, empty text included, gives Other rather than an
// error.
ELobbyMemberPlatform PlatformFromText(const FString& Text)
{
	if (Text == u"xbox")
	{
		return ELobbyMemberPlatform::Xbox;
	}
	if (Text == u"playstation")
	{
		return ELobbyMemberPlatform::PlayStation;
	}
	if (Text == u"switch")
	{
		return ELobbyMemberPlatform::Switch;
	}
	return ELobbyMemberPlatform::Other;
}
} // namespace

// The three values stand for advertise, join via presence and read by id, in that order. The
// bAllowJoinViaPresence argument counts only for InviteOnly; the other two levels imply it.
FLobbyPermissionFlags WriteLobbyPermission(ELobbyPermissionLevel Level, bool bAllowJoinViaPresence)
{
	switch (Level)
	{
	case ELobbyPermissionLevel::PublicAdvertised:
		return {true, true, true};
	case ELobbyPermissionLevel::JoinViaPresence:
		return {false, true, true};
	case ELobbyPermissionLevel::InviteOnly:
		break;
	}
	return {false, bAllowJoinViaPresence, false};
}

// Inverse of WriteLobbyPermission, testing the widest level first. For example, advertise off,
// presence on and read by id off gives InviteOnly with presence joining allowed.
void ReadLobbyPermission(const FLobbyPermissionFlags& Flags, ELobbyPermissionLevel& Level, bool& bOutAllowJoinViaPresence)
{
	if (Flags.bShouldAdvertise)
	{
		Level = ELobbyPermissionLevel::PublicAdvertised;
	}
	else if (Flags.bAllowJoinViaPresence && Flags.bAllowReadById)
	{
		Level = ELobbyPermissionLevel::JoinViaPresence;
	}
	else
	{
		Level = ELobbyPermissionLevel::InviteOnly;
		// Written only for InviteOnly; for the other levels the caller's value stays as it was,
		// and CopyInfo derives the answer from the level instead.
		bOutAllowJoinViaPresence = Flags.bAllowJoinViaPresence;
	}
}

TStrongPtr<FLobbyDetails> FLobbyDetails::Create(QNV_ProductUserId InLocalUserId)
{
	return MakeStrong<FLobbyDetails>(InLocalUserId);
}

void FLobbyDetails::SetOwner(QNV_ProductUserId NewOwner, const TMaybe<FString>& NewLock)
{
	OwnerId = NewOwner;
	// Cleared first so that the previous lock does not outlive a change of owner; a missing or
	// empty new lock leaves it unset.
	Lock.Unset();
	if (NewLock.HasValue() && !NewLock.Get().IsEmpty())
	{
		Lock = NewLock.Get();
	}
}

TStrongPtr<FLobbyMember> FLobbyDetails::AddMember(QNV_ProductUserId User, ELobbyMemberPlatform Platform)
{
	TStrongPtr<FLobbyMember> Member = MakeStrong<FLobbyMember>(User, Platform);
	bool bExisted = false;
	Members.Put(User, Member, &bExisted);
	// Only a new id is appended, so adding a user twice neither lists them twice nor takes a
	// second slot.
	if (!bExisted)
	{
		MemberOrder.Add(User);
	}
	RecomputeAvailableSlots();
	return Member;
}

void FLobbyDetails::RemoveMember(QNV_ProductUserId User)
{
	Members.Remove(User);
	for (int32 Index = 0; Index < MemberOrder.Num(); ++Index)
	{
		if (MemberOrder[Index] == User)
		{
			MemberOrder.RemoveAt(Index);
			break;
		}
	}
	RecomputeAvailableSlots();
}

void FLobbyDetails::ResetMembers()
{
	// Fetched before the containers are replaced; the strong pointer keeps the local member and
	// its attributes alive across the reset.
	TStrongPtr<FLobbyMember> Local = FindMember(LocalUserId);
	Members = THashMap<QNV_ProductUserId, TStrongPtr<FLobbyMember>>();
	MemberOrder = TArray<QNV_ProductUserId>();
	if (!Local)
	{
		Local = MakeStrong<FLobbyMember>(LocalUserId, ELobbyMemberPlatform::Other);
	}
	Members.Put(LocalUserId, Local);
	// AvailableSlots is not recomputed here; ApplyLobbyDocument sets it once the other members are
	// back.
	MemberOrder.Add(LocalUserId);
}

TStrongPtr<FLobbyMember> FLobbyDetails::FindMember(QNV_ProductUserId User) const
{
	const TStrongPtr<FLobbyMember>* Found = Members.Find(User);
	return Found ? *Found : TStrongPtr<FLobbyMember>();
}

void FLobbyDetails::RecomputeAvailableSlots()
{
	// Widened to signed 64 bits before subtracting: 4 places and 6 members give -2, not a huge
	// unsigned number.
	const int64 Free = static_cast<int64>(Settings.MaxMembers) - MemberOrder.Num();
	// More members than places (the service lowered the capacity): no place is free.
	AvailableSlots = Free > 0 ? static_cast<int32>(Free) : 0;
}

void ApplyLobbyDocument(const Lobby::Schema::FLobbyInfoFrame& Document, FLobbyDetails& Record, ELobbyDocumentSource Source)
{
	const Lobby::Schema::FSessionPublicData& Public = Document.PublicData;
	const QNV_ProductUserId Local = Record.GetLocalUserId();
	TMaybe<FString> Lock;
	if (Document.PrivateData.HasValue() && Document.PrivateData.Get().Lock.HasValue())
	{
		Lock = Document.PrivateData.Get().Lock.Get();
	}
	Record.SetLobbyId(Public.Id);

	// Stays true when the document names no owner, so such a document still supplies the settings
	// during a restore.
	bool bOwnerDiffers = true;
	if (Public.Owner.HasValue())
	{
		const QNV_ProductUserId Owner = ProductUserIdFromString(Public.Owner.Get());
		bOwnerDiffers = Owner != Local;
		// A restored lobby that the local user owns keeps the owner and lock already in the
		// record; SetOwner would overwrite the lock, or clear it if the document carries none.
		if (!(Source == ELobbyDocumentSource::Restored && !bOwnerDiffers))
		{
			Record.SetOwner(Owner, Lock);
		}
	}
	else if (Source != ELobbyDocumentSource::Snapshot)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby owner is missing from response");
	}

	const bool bRestoring = Source == ELobbyDocumentSource::Restored || Source == ELobbyDocumentSource::Recovered;
	if (bRestoring)
	{
		// Drops remote members first, so that those no longer in the document do not linger in the
		// record.
		Record.ResetMembers();
	}
	// When restoring a lobby the local user owns, the record's own settings win over the
	// document's.
	const bool bTakeSettings = !bRestoring || bOwnerDiffers;
	if (bTakeSettings)
	{
		FLobbySettings& Settings = Record.GetSettings();
		FAttributeMap Attributes;
		ReadAttributesJson(FJsonVariant(Public.Attributes), Attributes);
		Settings.Attributes = std::move(Attributes);
		Record.SetLastUpdated(Public.LastUpdated.HasValue() ? Public.LastUpdated.Get() : 0);
		Settings.BucketId = Public.Bucket;
		// Checked before the cast, since -1 would otherwise become 4294967295 places.
		Settings.MaxMembers = Public.Settings.MaxPublicPlayers > 0 ? static_cast<uint32>(Public.Settings.MaxPublicPlayers) : 0;
		Settings.bAllowJoinInProgress = Public.Settings.bAllowJoinInProgress;
		Settings.bAllowInvites = Public.Settings.bAllowInvites;
		Settings.bAllowMigration = Public.Settings.bAllowMigration;
		Settings.bAllowConferenceRoom = Public.Settings.bAllowConferenceRoom;
		Settings.bRejoinAfterKickInviteOnly = Public.Settings.RejoinAfterKick != Lobby::Schema::ELobbyRejoinAfterKick::Open;
		ReadLobbyPermission({Public.Settings.bShouldAdvertise, Public.Settings.bAllowJoinViaPresence, Public.Settings.bAllowReadById},
			Settings.PermissionLevel, Settings.bAllowJoinViaPresence);
	}

	for (const FString& Player : Public.PublicPlayers)
	{
		const QNV_ProductUserId Id = ProductUserIdFromString(Player);
		if (Id != Local)
		{
			Record.AddMember(Id, ELobbyMemberPlatform::Other);
		}
	}

	// Counts each member data entry, the local user's included, for the consistency check below.
	int32 MemberDataCount = 0;
	if (Document.MemberData.HasValue() && Document.MemberData.Get().MemberData)
	{
		FJsonVariant::VisitFields(*Document.MemberData.Get().MemberData,
			TCallable<bool(FStringView, const FJsonVariant&)>([&](FStringView Text, const FJsonVariant& Entry) {
				++MemberDataCount;
				const QNV_ProductUserId Id = ProductUserIdFromString(FString(Text.GetData(), Text.Len()));
				TStrongPtr<FLobbyMember> Member = Record.FindMember(Id);
				if (!Member && Id != Local)
				{
					// A user who has member data but is absent from the public list still becomes
					// a member.
					Member = Record.AddMember(Id, ELobbyMemberPlatform::Other);
				}
				ELobbyMemberPlatform Platform = ELobbyMemberPlatform::Other;
				TStrongPtr<FJsonObject> Object;
				if (FJsonVariant::TryGetAlternative4(Entry, Object))
				{
					// The local member's attributes are not taken from the document, though their
					// platform is.
					if (Member && Id != Local)
					{
						FAttributeMap Attributes;
						if (ReadAttributesJsonField(JsonObjectGetField(*Object, u"data"), Attributes))
						{
							Member->SetAttributes(std::move(Attributes));
						}
					}
					FString PlatformText;
					if (JsonReadString(JsonObjectGetField(*Object, u"platform"), PlatformText))
					{
						// Compared ignoring ASCII case, as lower-casing it first would.
						Platform = PlatformFromText(PlatformText);
					}
				}
				if (Member)
				{
					// Also runs when the platform is missing or unreadable, which resets it to
					// Other.
					Member->SetPlatform(Platform);
				}
				return true;
			}));
	}

	// A snapshot trusts the document's total, other sources the member list. With 8 places and a
	// total of 3, a snapshot shows 5 free. This replaces the figure AddMember left behind.
	const int64 Taken = Source == ELobbyDocumentSource::Snapshot ? Public.TotalPlayers : Record.GetMemberCount();
	// Never below 0: a lobby over its capacity has no free place (the public count is unsigned).
	const int64 Free = static_cast<int64>(Record.GetSettings().MaxMembers) - Taken;
	Record.SetAvailableSlots(Free > 0 ? static_cast<int32>(Free) : 0);

	// Warns only if the record agrees with neither list: 4 members against 3 public players and 4
	// data entries passes quietly.
	if (bTakeSettings && Record.GetMemberCount() != Public.PublicPlayers.Num() && Record.GetMemberCount() != MemberDataCount)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby membership count inconsistency");
	}

	// A snapshot has no local user whose participant token it could hold.
	if (Document.Room.HasValue() && Source != ELobbyDocumentSource::Snapshot)
	{
		// The client may already be gone, in which case the room information is stamped with time
		// 0.
		const TStrongPtr<FLobbyClient> Owner = Record.GetClient().Acquire();
		SetRtcRoomInfoFromDocument(Record, Document.Room.Get(), Owner ? Owner->GetCurrentTime() : 0.0);
	}
}

TStrongPtr<FLobbyDetails> MakeLobbyDetailsFromDocument(const Lobby::Schema::FLobbyInfoFrame& Document)
{
	// There is no local user here, so the record is built with a null id.
	const TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(nullptr);
	ApplyLobbyDocument(Document, *Record, ELobbyDocumentSource::Snapshot);
	return Record;
}
bool WriteLobbySettingsOptions(const FLobbySettings& Settings, FJsonVariant& Out)
{
	// Checked before WriteLobbyPermission, which would quietly treat an unknown level as
	// InviteOnly. Out is left untouched on this failure.
	const int32 Level = static_cast<int32>(Settings.PermissionLevel);
	if (Level < 0 || Level > 2)
	{
		return false;
	}
	const FLobbyPermissionFlags Flags = WriteLobbyPermission(Settings.PermissionLevel, Settings.bAllowJoinViaPresence);
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteUIntField(FString(u"maxPlayers"), Settings.MaxMembers);
	Writer.WriteBoolField(FString(u"shouldAdvertise"), Flags.bShouldAdvertise);
	Writer.WriteBoolField(FString(u"allowJoinViaPresence"), Flags.bAllowJoinViaPresence);
	Writer.WriteBoolField(FString(u"allowReadById"), Flags.bAllowReadById);
	Writer.WriteBoolField(FString(u"allowInvites"), Settings.bAllowInvites);
	Writer.WriteStringField(FString(u"bucket"), Settings.BucketId);
	Writer.WriteBoolField(FString(u"allowMigration"), Settings.bAllowMigration);
	Writer.WriteBoolField(FString(u"allowConferenceRoom"), Settings.bAllowConferenceRoom);
	Writer.WriteStringField(FString(u"rejoinAfterKick"), FString(Settings.bRejoinAfterKickInviteOnly ? u"invite_only" : u"open"));
	Writer.EndObject();
	FString Text;
	Writer.TakeOutput(Text);
	// The options are written as text and parsed back to give the caller a JSON value; a parse
	// failure becomes the return value.
	return ParseJsonText(Text, Out);
}
} // namespace Zelk::Farlink
