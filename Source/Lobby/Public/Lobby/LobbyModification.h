// FLobbyModification: the changes one local user collects for one lobby (settings and lobby
// attributes, owner only; the user's own member attributes) until an update applies them to the
// lobby record and sends them. The public operations check their options; the inner ones check the
// record and store. Adding a key takes it out of the matching removed set, removing one takes it out
// of the added map: the last call for a key wins. Ticking thread only; held by TStrongPtr.
#pragma once

#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Lobby/LobbyAttributes.h"
#include "Lobby/LobbyDetails.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_lobby.h"

namespace Zelk::Farlink
{
class FLobbyClient;

// What a modification changes; a change is lobby-wide when Settings or LobbyAttributes is set.
enum ELobbyChangeFlags : uint32
{
	LobbyChangeNone = 0,
	LobbyChangeSettings = 2,
	LobbyChangeLobbyAttributes = 4,
	LobbyChangeMemberAttributes = 8,
};

// The most lobby attributes, and attributes of one member, a lobby holds; its most members; the
// longest lobby id a caller may choose.
inline constexpr int32 MaxLobbyAttributes = 64;
inline constexpr uint32 MaxLobbyMembers = 64;
inline constexpr int32 MaxLobbyIdLength = 60;

class FLobbyModification
{
public:
	FLobbyModification(const TWeakRef<FLobbyClient>& InClient, const TStrongPtr<FLobbyDetails>& InLobby, QNV_ProductUserId InLocalUserId);
	virtual ~FLobbyModification() = default;

	QNV_EResult SetBucketId(const QNV_LobbyModification_SetBucketIdOptions& Options);
	QNV_EResult SetPermissionLevel(const QNV_LobbyModification_SetPermissionLevelOptions& Options);
	QNV_EResult SetMaxMembers(const QNV_LobbyModification_SetMaxMembersOptions& Options);
	QNV_EResult SetInvitesAllowed(const QNV_LobbyModification_SetInvitesAllowedOptions& Options);
	QNV_EResult AddAttribute(const QNV_LobbyModification_AddAttributeOptions& Options);
	QNV_EResult RemoveAttribute(const QNV_LobbyModification_RemoveAttributeOptions& Options);
	QNV_EResult AddMemberAttribute(const QNV_LobbyModification_AddMemberAttributeOptions& Options);
	QNV_EResult RemoveMemberAttribute(const QNV_LobbyModification_RemoveMemberAttributeOptions& Options);

	const FString& GetLobbyId() const { return LobbyId; }
	QNV_ProductUserId GetLocalUserId() const { return LocalUserId; }

	QNV_EResult SetBucketIdInner(const FString& Bucket);
	QNV_EResult SetPermissionLevelInner(int32 Level);
	QNV_EResult SetMaxMembersInner(uint32 Count);
	QNV_EResult SetInvitesAllowedInner(bool bAllowed);
	QNV_EResult AddAttributeInner(const FString& Key, const FAttributeEntry& Entry);
	QNV_EResult RemoveAttributeInner(const FString& Key);
	QNV_EResult AddMemberAttributeInner(const FString& Key, const FAttributeEntry& Entry);
	QNV_EResult RemoveMemberAttributeInner(const FString& Key);

	// Writes the changes into Record, all or (for every refusal) nothing of the attributes.
	// LoginCheck is the local user's logged-in check, reported after the record's own checks.
	// The modification keeps its changes: applying it again writes them again.
	QNV_EResult Apply(const TStrongPtr<FLobbyDetails>& Record, QNV_EResult LoginCheck) const;
	uint32 GetChangeFlags() const;

	const TMaybe<FString>& GetBucketId() const { return BucketId; }
	const TMaybe<bool>& GetInvitesAllowed() const { return bInvitesAllowed; }
	const TMaybe<int32>& GetPermissionLevel() const { return PermissionLevel; }
	const TMaybe<uint32>& GetMaxMembers() const { return MaxMembers; }
	const THashSet<FString>& GetRemovedLobbyKeys() const { return RemovedLobbyKeys; }
	const FAttributeMap& GetAddedLobbyAttributes() const { return AddedLobbyAttributes; }
	const THashSet<FString>& GetRemovedMemberKeys() const { return RemovedMemberKeys; }
	const FAttributeMap& GetAddedMemberAttributes() const { return AddedMemberAttributes; }

private:
	// The version check of every public operation, counted and logged as refused.
	QNV_EResult CheckVersion(const TCHAR* Function, int32 Version) const;
	// The entry of an added attribute, or the refusal of its data.
	QNV_EResult ReadAttribute(const QNV_Lobby_AttributeData* Attribute, int32 Visibility, FString& OutKey, FAttributeEntry& OutEntry) const;
	QNV_EResult Counted(const TCHAR* Function, QNV_EResult Result) const;
	// QNV_NotFound when the record is gone, QNV_Lobby_NotOwner when bOwner asks and the user is
	// not its owner.
	QNV_EResult CheckLobby(bool bOwner) const;

	TWeakRef<FLobbyClient> Client;
	FString LobbyId;
	TWeakRef<FLobbyDetails> Lobby;
	QNV_ProductUserId LocalUserId = nullptr;
	TMaybe<FString> BucketId;
	TMaybe<bool> bInvitesAllowed;
	TMaybe<int32> PermissionLevel;
	TMaybe<uint32> MaxMembers;
	THashSet<FString> RemovedLobbyKeys;
	FAttributeMap AddedLobbyAttributes;
	THashSet<FString> RemovedMemberKeys;
	FAttributeMap AddedMemberAttributes;
};

// What a QNV_HLobbyModification points to: one strong reference to the modification.
struct FLobbyModificationHandle
{
	TStrongPtr<FLobbyModification> Modification;
};

QNV_HLobbyModification MakeLobbyModificationHandle(TStrongPtr<FLobbyModification> Modification);
// Null for a null handle or one that holds none.
FLobbyModification* LobbyModificationOf(QNV_HLobbyModification Handle);
void ReleaseLobbyModificationHandle(QNV_HLobbyModification Handle);
} // namespace Zelk::Farlink
