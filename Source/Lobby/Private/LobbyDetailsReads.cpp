// The application's reads of a lobby record through a details handle, and the handle itself.
#include "HAL/Heap.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyDetails.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformComponent.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
QNV_Bool Bool(bool bValue)
{
	return bValue ? QNV_TRUE : QNV_FALSE;
}

// Gives QNV_NotFound when the key is absent, and QNV_UnexpectedError when the entry exists but
// cannot be copied out.
QNV_EResult CopyEntry(const FAttributeMap& Map, const FString& Key, QNV_Lobby_Attribute** OutAttribute)
{
	const FAttributeEntry* Entry = Map.Find(Key);
	if (!Entry)
	{
		return QNV_NotFound;
	}
	// The stored spelling, not the caller's.
	const FJsonName* Stored = nullptr;
	// Find returns the entry but not its key, so the ordered names are searched for the one that
	// compares equal.
	for (const FJsonName& Candidate : Map.GetOrder())
	{
		if (Candidate == FStringView(Key))
		{
			Stored = &Candidate;
			break;
		}
	}
	return CopyAttributeToPublic(Stored ? Stored->ToString() : Key, *Entry, OutAttribute) ? QNV_Success : QNV_UnexpectedError;
}

// The index is a position in the map's order list. With 3 attributes, 0 to 2 are valid and 3 gives
// QNV_NotFound.
QNV_EResult CopyEntryAt(const FAttributeMap& Map, uint32 Index, QNV_Lobby_Attribute** OutAttribute)
{
	if (Index >= static_cast<uint32>(Map.Num()))
	{
		return QNV_NotFound;
	}
	const FJsonName& Key = Map.GetOrder()[static_cast<int32>(Index)];
	const FAttributeEntry* Entry = Map.Find(Key);
	// A listed key without an entry means the map disagrees with itself, hence QNV_UnexpectedError
	// rather than QNV_NotFound.
	return Entry && CopyAttributeToPublic(Key.ToString(), *Entry, OutAttribute) ? QNV_Success : QNV_UnexpectedError;
}
} // namespace

void FLobbyDetails::CountInvalidUsage(const TCHAR* Function) const
{
	// The record does not keep the client alive; once the client is gone, the misuse goes
	// uncounted.
	if (const TStrongPtr<FLobbyClient> Pinned = Client.Acquire())
	{
		Pinned->RecordInvalidUsage(Function);
	}
}

// Gate shared by the reads below: only version 1 passes. A mismatch is logged in each case, but
// added to the client's invalid usage count only if bCount is set.
bool FLobbyDetails::CheckReadVersion(const TCHAR* Function, int32 Version, bool bCount) const
{
	if (Version == 1)
	{
		return true;
	}
	LogIncompatibleApiVersion(LogQNVLobby, Function, Version, 1);
	if (bCount)
	{
		CountInvalidUsage(Function);
	}
	return false;
}

QNV_ProductUserId FLobbyDetails::GetLobbyOwner(const QNV_LobbyDetails_GetLobbyOwnerOptions& Options) const
{
	// Null can mean either a rejected version or a record with no owner set.
	return CheckReadVersion(u"QNV_Lobby_GetLobbyOwner", Options.ApiVersion) ? OwnerId : nullptr;
}

// Builds a separate heap copy that the caller gives back through ReleaseLobbyDetailsInfo. The out
// pointer is cleared first, so a rejected version leaves null there.
QNV_EResult FLobbyDetails::CopyInfo(const QNV_LobbyDetails_CopyInfoOptions& Options, QNV_LobbyDetails_Info** OutInfo) const
{
	*OutInfo = nullptr;
	if (!CheckReadVersion(u"QNV_Lobby_CopyInfo", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	// Raw memory with no constructor run, so each field has to be assigned below; a field added to
	// the struct needs its own line here.
	QNV_LobbyDetails_Info* Info = static_cast<QNV_LobbyDetails_Info*>(FHeap::Malloc(sizeof(QNV_LobbyDetails_Info)));
	Info->ApiVersion = QNV_LOBBYDETAILS_INFO_API_LATEST;
	// A separate allocation, as is BucketId below; ReleaseLobbyDetailsInfo has to free both.
	Info->LobbyId = reinterpret_cast<const char*>(ToUtf8CString(LobbyId));
	Info->OwnerId = OwnerId;
	Info->PermissionLevel = static_cast<QNV_ELobbyPermissionLevel>(Settings.PermissionLevel);
	Info->AvailableSlots = static_cast<uint32>(AvailableSlots > 0 ? AvailableSlots : 0);
	Info->MaxMembers = Settings.MaxMembers;
	Info->bAllowInvites = Bool(Settings.bAllowInvites);
	Info->BucketId = reinterpret_cast<const char*>(ToUtf8CString(Settings.BucketId));
	Info->bAllowMigration = Bool(Settings.bAllowMigration);
	Info->bAllowConferenceRoom = Bool(Settings.bAllowConferenceRoom);
	// The stored flag matters only for InviteOnly. The wider levels report true whatever it holds,
	// because ReadLobbyPermission does not update it for them.
	Info->bAllowJoinViaPresence =
		Bool(Settings.PermissionLevel != ELobbyPermissionLevel::InviteOnly || Settings.bAllowJoinViaPresence);
	Info->bRejoinAfterKickInviteOnly = Bool(Settings.bRejoinAfterKickInviteOnly);
	*OutInfo = Info;
	return QNV_Success;
}

uint32 FLobbyDetails::GetAttributeCount(const QNV_LobbyDetails_GetAttributeCountOptions& Options) const
{
	// A rejected version gives 0, the same answer as a lobby without attributes.
	return CheckReadVersion(u"QNV_LobbyDetails_GetAttributeCount", Options.ApiVersion) ? static_cast<uint32>(Settings.Attributes.Num()) : 0;
}

QNV_EResult FLobbyDetails::CopyAttributeByIndex(
	const QNV_LobbyDetails_CopyAttributeByIndexOptions& Options, QNV_Lobby_Attribute** OutAttribute) const
{
	*OutAttribute = nullptr;
	if (!CheckReadVersion(u"QNV_Lobby_CopyAttributeByIndex", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	return CopyEntryAt(Settings.Attributes, Options.AttributeIndex, OutAttribute);
}

QNV_EResult FLobbyDetails::CopyAttributeByKey(const QNV_LobbyDetails_CopyAttributeByKeyOptions& Options, QNV_Lobby_Attribute** OutAttribute) const
{
	*OutAttribute = nullptr;
	if (!CheckReadVersion(u"QNV_Lobby_CopyAttributeByKey", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	// Tested before the key is converted. Unlike the member variant, a null key here is not
	// counted as invalid usage.
	if (!Options.AttributeKey)
	{
		return QNV_InvalidParameters;
	}
	return CopyEntry(Settings.Attributes, Utf8ToFString(Options.AttributeKey), OutAttribute);
}

uint32 FLobbyDetails::GetMemberCount(const QNV_LobbyDetails_GetMemberCountOptions& Options) const
{
	// Passes false for bCount, so a wrong version is logged here but not counted.
	return CheckReadVersion(u"QNV_LobbyDetails_GetMemberCount", Options.ApiVersion, false) ? static_cast<uint32>(GetMemberCount()) : 0;
}

QNV_ProductUserId FLobbyDetails::GetMemberByIndex(const QNV_LobbyDetails_GetMemberByIndexOptions& Options) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_GetMemberByIndex";
	if (!CheckReadVersion(Function, Options.ApiVersion))
	{
		return nullptr;
	}
	// An index past the end counts as invalid usage here, whereas the attribute reads simply
	// answer QNV_NotFound.
	if (Options.MemberIndex >= static_cast<uint32>(MemberOrder.Num()))
	{
		CountInvalidUsage(Function);
		return nullptr;
	}
	// Follows the order in which members were added, so an index should not be kept across a
	// membership change.
	return MemberOrder[static_cast<int32>(Options.MemberIndex)];
}

uint32 FLobbyDetails::GetMemberAttributeCount(const QNV_LobbyDetails_GetMemberAttributeCountOptions& Options) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_GetMemberAttributeCount";
	if (!CheckReadVersion(Function, Options.ApiVersion))
	{
		return 0;
	}
	// A null target is counted as misuse; an unknown user below is an ordinary case and gives 0
	// uncounted.
	if (!Options.TargetUserId)
	{
		CountInvalidUsage(Function);
		return 0;
	}
	const TStrongPtr<FLobbyMember> Member = FindMember(Options.TargetUserId);
	return Member ? static_cast<uint32>(Member->GetAttributeCount()) : 0;
}

QNV_EResult FLobbyDetails::CopyMemberAttributeByIndex(
	const QNV_LobbyDetails_CopyMemberAttributeByIndexOptions& Options, QNV_Lobby_Attribute** OutAttribute) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_CopyMemberAttributeByIndex";
	*OutAttribute = nullptr;
	if (!CheckReadVersion(Function, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.TargetUserId)
	{
		CountInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	const TStrongPtr<FLobbyMember> Member = FindMember(Options.TargetUserId);
	// An unknown member and an index past the member's last attribute both give QNV_NotFound, so
	// the caller cannot tell them apart.
	return Member ? CopyEntryAt(Member->GetAttributes(), Options.AttributeIndex, OutAttribute) : QNV_NotFound;
}

QNV_EResult FLobbyDetails::CopyMemberAttributeByKey(
	const QNV_LobbyDetails_CopyMemberAttributeByKeyOptions& Options, QNV_Lobby_Attribute** OutAttribute) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_CopyMemberAttributeByKey";
	*OutAttribute = nullptr;
	if (!CheckReadVersion(Function, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	// Both pointers are tested before use, and either one being null is counted as invalid usage.
	if (!Options.TargetUserId || !Options.AttributeKey)
	{
		CountInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	const TStrongPtr<FLobbyMember> Member = FindMember(Options.TargetUserId);
	return Member ? CopyEntry(Member->GetAttributes(), Utf8ToFString(Options.AttributeKey), OutAttribute) : QNV_NotFound;
}

// The handle is a small heap object holding a strong reference, so the record lives at least until
// ReleaseLobbyDetailsHandle is called, even if its other owners let go.
QNV_HLobbyDetails MakeLobbyDetailsHandle(TStrongPtr<FLobbyDetails> Record)
{
	FLobbyDetailsHandle* Handle = new FLobbyDetailsHandle{std::move(Record)};
	return reinterpret_cast<QNV_HLobbyDetails>(Handle);
}

// Returns a borrowed pointer without adding a reference; it must not be used after the handle is
// released. A null handle gives null, which the exports test for.
FLobbyDetails* LobbyDetailsOf(QNV_HLobbyDetails Handle)
{
	return Handle ? reinterpret_cast<FLobbyDetailsHandle*>(Handle)->Record.Get() : nullptr;
}

void ReleaseLobbyDetailsHandle(QNV_HLobbyDetails Handle)
{
	// Drops this handle's reference only; the record itself goes when no other owner is left.
	// Deleting a null handle does nothing.
	delete reinterpret_cast<FLobbyDetailsHandle*>(Handle);
}

void ReleaseLobbyDetailsInfo(QNV_LobbyDetails_Info* Info)
{
	if (!Info)
	{
		return;
	}
	// The strings are freed before the struct, because their addresses are read from it.
	FHeap::Free(const_cast<char*>(Info->LobbyId));
	FHeap::Free(const_cast<char*>(Info->BucketId));
	FHeap::Free(Info);
}
} // namespace Zelk::Farlink
