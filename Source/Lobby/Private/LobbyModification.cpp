/*
 * Stages edits to a lobby and to the local user's member entry, then writes them to a record in
 * one step. A public setter checks the options' version and raw input, converts it and passes it
 * to its Inner method, which stores the value in an optional field, an attribute map or a set of
 * removed keys; the lobby itself stays untouched. Apply later reads that staged state through
 * GetChangeFlags, repeats the checks that may have gone stale and only then changes the record.
 * For lobby and member attributes alike, a key is staged as added or as removed, not both.
 */
#include "Lobby/LobbyModification.h"

#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformComponent.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Null is tested first, so the first character is read only through a real pointer.
bool IsNullOrEmpty(const char* Utf8)
{
	return !Utf8 || Utf8[0] == '\0';
}
} // namespace

// The id is copied while the strong pointer is at hand, so it stays readable after the record is
// gone; a null lobby gives an empty id. Client and Lobby have to be acquired before each use, and
// either may have expired by then.
FLobbyModification::FLobbyModification(
	const TWeakRef<FLobbyClient>& InClient, const TStrongPtr<FLobbyDetails>& InLobby, QNV_ProductUserId InLocalUserId)
	: Client(InClient)
	, LobbyId(InLobby ? InLobby->GetLobbyId() : FString())
	, Lobby(InLobby)
	, LocalUserId(InLocalUserId)
{
}

// Hands Result back unchanged, so callers can wrap a return value in it. A failure is also
// recorded as invalid usage under the public function's name; if the client has expired, the
// result still comes back but nothing is recorded.
QNV_EResult FLobbyModification::Counted(const TCHAR* Function, QNV_EResult Result) const
{
	if (Result != QNV_Success)
	{
		if (const TStrongPtr<FLobbyClient> Pinned = Client.Acquire())
		{
			Pinned->RecordInvalidUsage(Function);
		}
	}
	return Result;
}

// Accepts version 1 alone, so 0 and 2 are both refused and logged. Counting the failure is left to
// the caller, which passes the result through Counted.
QNV_EResult FLobbyModification::CheckVersion(const TCHAR* Function, int32 Version) const
{
	if (Version != 1)
	{
		LogIncompatibleApiVersion(LogQNVLobby, Function, Version, 1);
		return QNV_IncompatibleVersion;
	}
	return QNV_Success;
}

// Tells whether the record still exists and, with bOwner set, whether the local user owns it at
// this moment. Lobby-wide edits pass true; edits to the user's own member attributes pass false,
// since a plain member may make them.
QNV_EResult FLobbyModification::CheckLobby(bool bOwner) const
{
	const TStrongPtr<FLobbyDetails> Record = Lobby.Acquire();
	if (!Record)
	{
		return QNV_NotFound;
	}
	return bOwner && Record->GetOwnerId() != LocalUserId ? QNV_Lobby_NotOwner : QNV_Success;
}

// Turns a caller's attribute into a key and an entry for the two add methods. OutKey and the
// exposure are written only on success, so the outputs must not be used after any other result.
QNV_EResult FLobbyModification::ReadAttribute(
	const QNV_Lobby_AttributeData* Attribute, int32 Visibility, FString& OutKey, FAttributeEntry& OutEntry) const
{
	if (!Attribute)
	{
		return QNV_InvalidParameters;
	}
	if (Attribute->ApiVersion != 1)
	{
		QNV_LOG(LogQNVLobby, Error, u"Incompatible QNV_LobbyModification_LobbyAttribute version specified (%d), expected range (1 to %d)",
			Attribute->ApiVersion, 1);
		return QNV_IncompatibleVersion;
	}
	// The value type is tested before StringValue is read, so the string is looked at for string
	// attributes only. An empty string counts as missing, just as a null one does.
	if (IsNullOrEmpty(Attribute->Key) || (Attribute->ValueType == QNV_AttributeType_String && IsNullOrEmpty(Attribute->Value.StringValue)))
	{
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Result = AttributeValueFromPublic(*Attribute, OutEntry.Value); Result != QNV_Success)
	{
		return Result;
	}
	OutEntry.Exposure = Visibility;
	OutKey = Utf8ToFString(Attribute->Key);
	return QNV_Success;
}

QNV_EResult FLobbyModification::SetBucketId(const QNV_LobbyModification_SetBucketIdOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_SetBucketId";
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNVLobby, Error, u"Incompatible QNV_LobbyModification_SetBucketId version specified (%d), expected range (1 to %d)",
			Options.ApiVersion, 1);
	}
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	if (IsNullOrEmpty(Options.BucketId))
	{
		return Counted(Function, QNV_InvalidParameters);
	}
	// The text is converted to an own string before staging, so the caller's buffer need not
	// outlive the call.
	return Counted(Function, SetBucketIdInner(Utf8ToFString(Options.BucketId)));
}

// Ownership is not tested at this stage. A staged level sets LobbyChangeSettings, and Apply
// refuses that flag for anyone but the owner.
QNV_EResult FLobbyModification::SetPermissionLevel(const QNV_LobbyModification_SetPermissionLevelOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_SetPermissionLevel";
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	// The level's own refusal is not counted.
	return SetPermissionLevelInner(static_cast<int32>(Options.PermissionLevel));
}

QNV_EResult FLobbyModification::SetMaxMembers(const QNV_LobbyModification_SetMaxMembersOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_SetMaxMembers";
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	return Counted(Function, SetMaxMembersInner(Options.MaxMembers));
}

QNV_EResult FLobbyModification::SetInvitesAllowed(const QNV_LobbyModification_SetInvitesAllowedOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_SetInvitesAllowed";
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNVLobby, Error, u"Incompatible QNV_LobbyModification_SetInvitesAllowed version specified (%d), expected range (1 to %d)",
			Options.ApiVersion, 1);
	}
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	// Any nonzero value means allowed. Staging false is still a change, because the optional then
	// holds a value.
	return Counted(Function, SetInvitesAllowedInner(Options.bInvitesAllowed != 0));
}

QNV_EResult FLobbyModification::AddAttribute(const QNV_LobbyModification_AddAttributeOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_AddAttribute";
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	// Both are filled by ReadAttribute and are complete only once it has returned success.
	FString Key;
	FAttributeEntry Entry;
	if (const QNV_EResult Result = ReadAttribute(Options.Attribute, static_cast<int32>(Options.Visibility), Key, Entry); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	return Counted(Function, AddAttributeInner(Key, Entry));
}

QNV_EResult FLobbyModification::RemoveAttribute(const QNV_LobbyModification_RemoveAttributeOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_RemoveAttribute";
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	if (IsNullOrEmpty(Options.Key))
	{
		return Counted(Function, QNV_InvalidParameters);
	}
	return Counted(Function, RemoveAttributeInner(Utf8ToFString(Options.Key)));
}

// Takes the same path as AddAttribute, but ends in the member maps and needs no ownership.
QNV_EResult FLobbyModification::AddMemberAttribute(const QNV_LobbyModification_AddMemberAttributeOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_AddMemberAttribute";
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	FString Key;
	FAttributeEntry Entry;
	if (const QNV_EResult Result = ReadAttribute(Options.Attribute, static_cast<int32>(Options.Visibility), Key, Entry); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	return Counted(Function, AddMemberAttributeInner(Key, Entry));
}

QNV_EResult FLobbyModification::RemoveMemberAttribute(const QNV_LobbyModification_RemoveMemberAttributeOptions& Options)
{
	constexpr const TCHAR* Function = u"QNV_LobbyModification_RemoveMemberAttribute";
	if (const QNV_EResult Result = CheckVersion(Function, Options.ApiVersion); Result != QNV_Success)
	{
		return Counted(Function, Result);
	}
	if (IsNullOrEmpty(Options.Key))
	{
		return Counted(Function, QNV_InvalidParameters);
	}
	return Counted(Function, RemoveMemberAttributeInner(Utf8ToFString(Options.Key)));
}

QNV_EResult FLobbyModification::SetBucketIdInner(const FString& Bucket)
{
	if (const QNV_EResult Result = CheckLobby(true); Result != QNV_Success)
	{
		return Result;
	}
	BucketId = Bucket;
	return QNV_Success;
}

QNV_EResult FLobbyModification::SetPermissionLevelInner(int32 Level)
{
	// The cast folds both bounds into one comparison: -1 becomes 4294967295 and fails like 3 does,
	// leaving 0, 1 and 2.
	if (static_cast<uint32>(Level) > 2)
	{
		return QNV_InvalidParameters;
	}
	PermissionLevel = Level;
	return QNV_Success;
}

QNV_EResult FLobbyModification::SetMaxMembersInner(uint32 Count)
{
	if (const QNV_EResult Result = CheckLobby(true); Result != QNV_Success)
	{
		return Result;
	}
	const TStrongPtr<FLobbyDetails> Record = Lobby.Acquire();
	// Zero has to be caught before the member count comparison; in a lobby with 3 members it would
	// otherwise come back as QNV_LimitExceeded instead of QNV_InvalidParameters.
	if (Count == 0)
	{
		return QNV_InvalidParameters;
	}
	// The limit may equal the current member count but not go below it: with 5 members, 5 is
	// accepted and 4 is refused.
	if (Count < static_cast<uint32>(Record->GetMemberCount()))
	{
		return QNV_LimitExceeded;
	}
	if (Count > MaxLobbyMembers)
	{
		return QNV_InvalidParameters;
	}
	MaxMembers = Count;
	return QNV_Success;
}

QNV_EResult FLobbyModification::SetInvitesAllowedInner(bool bAllowed)
{
	if (const QNV_EResult Result = CheckLobby(true); Result != QNV_Success)
	{
		return Result;
	}
	bInvitesAllowed = bAllowed;
	return QNV_Success;
}

QNV_EResult FLobbyModification::AddAttributeInner(const FString& Key, const FAttributeEntry& Entry)
{
	if (const QNV_EResult Result = CheckLobby(true); Result != QNV_Success)
	{
		return Result;
	}
	if (const QNV_EResult Result = ValidateAttributeKey(Key); Result != QNV_Success)
	{
		return Result;
	}
	// Dropping the key from the removed set keeps the last call in force: remove followed by add
	// ends as an add. Put comes after all checks, so a refused call leaves earlier staging as it
	// was.
	RemovedLobbyKeys.Remove(Key);
	AddedLobbyAttributes.Put(Key, Entry);
	return QNV_Success;
}

QNV_EResult FLobbyModification::RemoveAttributeInner(const FString& Key)
{
	if (const QNV_EResult Result = CheckLobby(true); Result != QNV_Success)
	{
		return Result;
	}
	if (const QNV_EResult Result = ValidateAttributeKey(Key); Result != QNV_Success)
	{
		return Result;
	}
	// The mirror of AddAttributeInner: add followed by remove ends as a removal. The key is staged
	// without asking whether the lobby has it, so even removing an absent key counts as a change.
	AddedLobbyAttributes.Remove(Key);
	RemovedLobbyKeys.Add(Key);
	return QNV_Success;
}

QNV_EResult FLobbyModification::AddMemberAttributeInner(const FString& Key, const FAttributeEntry& Entry)
{
	if (const QNV_EResult Result = CheckLobby(false); Result != QNV_Success)
	{
		return Result;
	}
	if (const QNV_EResult Result = ValidateAttributeKey(Key); Result != QNV_Success)
	{
		return Result;
	}
	// Same exclusion between added and removed keys as for lobby attributes, kept in the separate
	// member containers.
	RemovedMemberKeys.Remove(Key);
	AddedMemberAttributes.Put(Key, Entry);
	return QNV_Success;
}

QNV_EResult FLobbyModification::RemoveMemberAttributeInner(const FString& Key)
{
	if (const QNV_EResult Result = CheckLobby(false); Result != QNV_Success)
	{
		return Result;
	}
	if (const QNV_EResult Result = ValidateAttributeKey(Key); Result != QNV_Success)
	{
		return Result;
	}
	AddedMemberAttributes.Remove(Key);
	RemovedMemberKeys.Add(Key);
	return QNV_Success;
}

// Derives the flags from the staged state on each call, so there is no second copy to keep in
// step. Staging a bucket id and one member attribute, for example, gives LobbyChangeSettings |
// LobbyChangeMemberAttributes.
uint32 FLobbyModification::GetChangeFlags() const
{
	uint32 Flags = LobbyChangeNone;
	if (BucketId.HasValue() || bInvitesAllowed.HasValue() || PermissionLevel.HasValue() || MaxMembers.HasValue())
	{
		Flags |= LobbyChangeSettings;
	}
	if (AddedLobbyAttributes.Num() > 0 || RemovedLobbyKeys.Num() > 0)
	{
		Flags |= LobbyChangeLobbyAttributes;
	}
	if (AddedMemberAttributes.Num() > 0 || RemovedMemberKeys.Num() > 0)
	{
		Flags |= LobbyChangeMemberAttributes;
	}
	return Flags;
}

// Each check that can fail comes before the first write to the record, so a refused call changes
// nothing; a new check has to keep to that order. LoginCheck is a result the caller worked out
// beforehand, and it is reported only after the checks above it have passed. The staged edits
// themselves are not cleared.
QNV_EResult FLobbyModification::Apply(const TStrongPtr<FLobbyDetails>& Record, QNV_EResult LoginCheck) const
{
	const uint32 Flags = GetChangeFlags();
	if (Flags == LobbyChangeNone)
	{
		return QNV_NoChange;
	}
	if (!Record)
	{
		return QNV_NotFound;
	}
	// Ownership may have moved since the edits were staged, so it is tested against the record as
	// it is now. Someone who is not the owner passes only if member attributes are the sole
	// change.
	if (Record->GetOwnerId() != LocalUserId && (Flags & (LobbyChangeSettings | LobbyChangeLobbyAttributes)) != 0)
	{
		return QNV_Lobby_NotOwner;
	}
	// Members may have joined since staging: a limit of 4 set when there were 3 members is refused
	// once there are 5.
	if (MaxMembers.HasValue() && MaxMembers.Get() < static_cast<uint32>(Record->GetMemberCount()))
	{
		return QNV_InvalidParameters;
	}
	if (AddedLobbyAttributes.Num() > MaxLobbyAttributes)
	{
		return QNV_LimitExceeded;
	}
	if (LoginCheck != QNV_Success)
	{
		return LoginCheck;
	}
	const TStrongPtr<FLobbyMember> Member = Record->FindMember(LocalUserId);
	if (!Member)
	{
		return QNV_InvalidParameters;
	}

	// The merged member map is built and measured here but stored at the very end, because the
	// lobby attributes below can still fail.
	TMaybe<FAttributeMap> NewMemberAttributes;
	if (AddedMemberAttributes.Num() > 0)
	{
		FAttributeMap Merged = Member->GetAttributes();
		// Removals go first, so they make room: a member at the limit that drops one key and adds
		// another stays at the limit and passes.
		for (const FString& Key : RemovedMemberKeys)
		{
			Merged.Remove(Key);
		}
		for (const FJsonName& Key : AddedMemberAttributes.GetOrder())
		{
			Merged.Put(Key, *AddedMemberAttributes.Find(Key));
		}
		if (Merged.Num() > MaxLobbyAttributes)
		{
			return QNV_LimitExceeded;
		}
		NewMemberAttributes = std::move(Merged);
	}

	FLobbySettings& Settings = Record->GetSettings();
	if (AddedLobbyAttributes.Num() > 0)
	{
		// Works on a copy, so going over the limit leaves the live settings untouched. This is the
		// last check that can refuse.
		FAttributeMap Merged = Settings.Attributes;
		for (const FString& Key : RemovedLobbyKeys)
		{
			Merged.Remove(Key);
		}
		for (const FJsonName& Key : AddedLobbyAttributes.GetOrder())
		{
			Merged.Put(Key, *AddedLobbyAttributes.Find(Key));
		}
		if (Merged.Num() > MaxLobbyAttributes)
		{
			return QNV_LimitExceeded;
		}
		Settings.Attributes = std::move(Merged);
	}
	else
	{
		// Pure removals can only shrink the map, so they are made in place without a limit check.
		for (const FString& Key : RemovedLobbyKeys)
		{
			Settings.Attributes.Remove(Key);
		}
	}
	if (MaxMembers.HasValue())
	{
		Settings.MaxMembers = MaxMembers.Get();
		// Available slots are derived from the limit and must follow it: a new limit of 8 with 3
		// members leaves 5. The earlier comparison with the member count keeps this from going
		// negative.
		Record->SetAvailableSlots(static_cast<int32>(MaxMembers.Get()) - Record->GetMemberCount());
	}
	if (BucketId.HasValue())
	{
		Settings.BucketId = BucketId.Get();
	}
	if (bInvitesAllowed.HasValue())
	{
		Settings.bAllowInvites = bInvitesAllowed.Get();
	}
	if (PermissionLevel.HasValue())
	{
		Settings.PermissionLevel = static_cast<ELobbyPermissionLevel>(PermissionLevel.Get());
	}

	if (NewMemberAttributes.HasValue())
	{
		Member->SetAttributes(std::move(NewMemberAttributes.Get()));
	}
	else
	{
		for (const FString& Key : RemovedMemberKeys)
		{
			Member->RemoveAttribute(Key);
		}
	}
	return QNV_Success;
}

// The handle is a heap object holding a strong reference, so the modification lives at least until
// ReleaseLobbyModificationHandle is called for it.
QNV_HLobbyModification MakeLobbyModificationHandle(TStrongPtr<FLobbyModification> Modification)
{
	FLobbyModificationHandle* Handle = new FLobbyModificationHandle{std::move(Modification)};
	return reinterpret_cast<QNV_HLobbyModification>(Handle);
}

// The returned pointer is borrowed: it adds no reference and must not be used after the handle is
// released. A null handle gives null.
FLobbyModification* LobbyModificationOf(QNV_HLobbyModification Handle)
{
	return Handle ? reinterpret_cast<FLobbyModificationHandle*>(Handle)->Modification.Get() : nullptr;
}

// Drops the handle's reference; the modification itself goes only if no other strong pointer holds
// it. Deleting null does nothing.
void ReleaseLobbyModificationHandle(QNV_HLobbyModification Handle)
{
	delete reinterpret_cast<FLobbyModificationHandle*>(Handle);
}
} // namespace Zelk::Farlink
