// FLobbyDetails: one lobby as one local product user sees it (identity, owner and lock, settings,
// attributes, members with their attributes and platform, the record's state), kept by the lobby
// client per user and lobby and shared with details handles; the same class makes the snapshots of
// search results and invites. ApplyLobbyDocument brings a record in line with a document from the
// service. Ticking thread only; held by TStrongPtr.
#pragma once

#include "Backend/LobbyDocument.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Lobby/LobbyAttributes.h"
#include "Lobby/LobbyRtcRoom.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_lobby.h"

namespace Zelk::Farlink
{
class FLobbyClient;

// The platform a member plays on, as the document's "platform" names it.
enum class ELobbyMemberPlatform : uint8
{
	Xbox = 0,
	PlayStation = 1,
	Switch = 2,
	Other = 3,
};

enum class ELobbyPermissionLevel : int32
{
	PublicAdvertised = 0,
	JoinViaPresence = 1,
	InviteOnly = 2,
};

// The record's state: a new record is Restoring until its create or join reply.
enum class ELobbyRecordState : int32
{
	Restoring = 0,
	Active = 1,
	Leaving = 2,
	Destroying = 3,
	NeedsRecovery = 4,
};

// Where a document comes from: how much of it a record takes.
enum class ELobbyDocumentSource : int32
{
	Joined = 0,
	Restored = 1,
	Recovered = 2,
	Snapshot = 3,
};

struct FLobbySettings
{
	FString BucketId;
	bool bAllowJoinInProgress = false;
	uint32 MaxMembers = 0;
	ELobbyPermissionLevel PermissionLevel = ELobbyPermissionLevel::PublicAdvertised;
	bool bAllowInvites = true;
	bool bAllowMigration = true;
	bool bAllowConferenceRoom = false;
	// Meaningful only for InviteOnly: joining through presence is still allowed.
	bool bAllowJoinViaPresence = false;
	bool bRejoinAfterKickInviteOnly = false;
	FAttributeMap Attributes;
};

// The service's three booleans for a permission level, and the level they stand for.
struct FLobbyPermissionFlags
{
	bool bShouldAdvertise = false;
	bool bAllowJoinViaPresence = false;
	bool bAllowReadById = false;
};
FLobbyPermissionFlags WriteLobbyPermission(ELobbyPermissionLevel Level, bool bAllowJoinViaPresence);
// Sets Level and, for InviteOnly, bOutAllowJoinViaPresence.
void ReadLobbyPermission(const FLobbyPermissionFlags& Flags, ELobbyPermissionLevel& Level, bool& bOutAllowJoinViaPresence);

class FLobbyMember
{
public:
	FLobbyMember(QNV_ProductUserId InUserId, ELobbyMemberPlatform InPlatform)
		: UserId(InUserId)
		, Platform(InPlatform)
	{
	}
	virtual ~FLobbyMember() = default;

	QNV_ProductUserId GetUserId() const { return UserId; }
	int32 GetAttributeCount() const { return Attributes.Num(); }
	const FAttributeMap& GetAttributes() const { return Attributes; }
	void SetAttributes(const FAttributeMap& InAttributes) { Attributes = InAttributes; }
	void SetAttributes(FAttributeMap&& InAttributes) { Attributes = std::move(InAttributes); }
	void RemoveAttribute(const FString& Key) { Attributes.Remove(Key); }
	void SetPlatform(ELobbyMemberPlatform InPlatform) { Platform = InPlatform; }
	ELobbyMemberPlatform GetPlatform() const { return Platform; }

private:
	QNV_ProductUserId UserId;
	FAttributeMap Attributes;
	ELobbyMemberPlatform Platform;
};

// What keeps a lobby alive: the client's settings when the record was made, the heartbeat and
// failure counters, and the times (client clock seconds) the next heartbeat is reckoned from.
struct FLobbyKeepAlive
{
	int32 NumConsecutiveFailuresAllowed = 5;
	double RecoveryWaitTimeSecs = 1.0;
	double HeartbeatIntervalSecs = 30.0;
	bool bHeartbeatPending = false;
	// Requests of the lobby in flight: heartbeats, recoveries and updates wait while it is above 0.
	int32 RequestsInFlight = 0;
	double LastHeartbeatTime = 0.0;
	double LastSuccessTime = 0.0;
	int32 ConsecutiveFailures = 0;
	int32 TotalFailures = 0;
	int32 RestoreFailures = 0;
	// A restore's rejoin was answered and the record's values went back to the service: values
	// changed after that are not among them.
	bool bRestorePushed = false;
	// A read is bringing the record back in line with the service (a push it could not apply):
	// one answers every such push until it completes.
	bool bReadAgainPending = false;
};

// The voice room a lobby document hands the local user: its name, the user's participant token,
// the media service's base URL, and when (client clock seconds) the token is to be refreshed.
struct FLobbyRtcRoomInfo
{
	FString RoomName;
	FString Token;
	FString ClientBaseUrl;
	double RefreshAt = 0.0;
	// The local member's "hardMuted" in the room part: the lobby's owner silenced it.
	bool bHardMuted = false;
};

class FLobbyDetails
{
public:
	static TStrongPtr<FLobbyDetails> Create(QNV_ProductUserId InLocalUserId);
	explicit FLobbyDetails(QNV_ProductUserId InLocalUserId)
		: LocalUserId(InLocalUserId)
	{
	}
	virtual ~FLobbyDetails() = default;

	// The application's reads through a details handle. A version other than 1 is logged and
	// counted as invalid usage (GetMemberCount counts nothing); the refusals each read documents as
	// counted are counted the same way through the client, when there is one.
	QNV_ProductUserId GetLobbyOwner(const QNV_LobbyDetails_GetLobbyOwnerOptions& Options) const;
	QNV_EResult CopyInfo(const QNV_LobbyDetails_CopyInfoOptions& Options, QNV_LobbyDetails_Info** OutInfo) const;
	uint32 GetAttributeCount(const QNV_LobbyDetails_GetAttributeCountOptions& Options) const;
	QNV_EResult CopyAttributeByIndex(const QNV_LobbyDetails_CopyAttributeByIndexOptions& Options, QNV_Lobby_Attribute** OutAttribute) const;
	QNV_EResult CopyAttributeByKey(const QNV_LobbyDetails_CopyAttributeByKeyOptions& Options, QNV_Lobby_Attribute** OutAttribute) const;
	uint32 GetMemberCount(const QNV_LobbyDetails_GetMemberCountOptions& Options) const;
	QNV_ProductUserId GetMemberByIndex(const QNV_LobbyDetails_GetMemberByIndexOptions& Options) const;
	uint32 GetMemberAttributeCount(const QNV_LobbyDetails_GetMemberAttributeCountOptions& Options) const;
	QNV_EResult CopyMemberAttributeByIndex(
		const QNV_LobbyDetails_CopyMemberAttributeByIndexOptions& Options, QNV_Lobby_Attribute** OutAttribute) const;
	QNV_EResult CopyMemberAttributeByKey(const QNV_LobbyDetails_CopyMemberAttributeByKeyOptions& Options, QNV_Lobby_Attribute** OutAttribute) const;

	// The client that counts the reads' refusals; none for a record made without one.
	void SetClient(const TWeakRef<FLobbyClient>& InClient) { Client = InClient; }

	const FString& GetLobbyId() const { return LobbyId; }
	void SetLobbyId(const FString& InLobbyId) { LobbyId = InLobbyId; }
	QNV_ProductUserId GetOwnerId() const { return OwnerId; }
	const TMaybe<FString>& GetLock() const { return Lock; }
	bool HasLock() const { return Lock.HasValue(); }
	// Replaces the owner and clears the lock; the lock is kept only when given and not empty.
	void SetOwner(QNV_ProductUserId NewOwner, const TMaybe<FString>& NewLock);
	// Holds the lock and is the owner: may send lobby-wide changes.
	bool IsLocalOwnerWithLock() const { return Lock.HasValue() && OwnerId == LocalUserId; }
	QNV_ProductUserId GetLocalUserId() const { return LocalUserId; }
	void SetLocalUserId(QNV_ProductUserId User) { LocalUserId = User; }
	ELobbyRecordState GetRecoveryState() const { return RecoveryState; }
	void SetRecoveryState(ELobbyRecordState State) { RecoveryState = State; }
	FLobbySettings& GetSettings() { return Settings; }
	const FLobbySettings& GetSettings() const { return Settings; }
	int32 GetAvailableSlots() const { return AvailableSlots; }
	void SetAvailableSlots(int32 Slots) { AvailableSlots = Slots; }
	int64 GetLastUpdated() const { return LastUpdated; }
	void SetLastUpdated(int64 Ticks) { LastUpdated = Ticks; }
	bool IsPresenceEnabled() const { return bPresenceEnabled; }
	void SetPresenceEnabled(bool bEnabled) { bPresenceEnabled = bEnabled; }

	int32 GetMemberCount() const { return MemberOrder.Num(); }
	// The members in the order they were added.
	const TArray<QNV_ProductUserId>& GetMemberOrder() const { return MemberOrder; }
	// A record replacing one of the same id keeps that id's place.
	TStrongPtr<FLobbyMember> AddMember(QNV_ProductUserId User, ELobbyMemberPlatform Platform);
	void RemoveMember(QNV_ProductUserId User);
	// Only the local user is left, with its record (and attributes) when it had one.
	void ResetMembers();
	bool IsMember(QNV_ProductUserId User) const { return Members.Find(User) != nullptr; }
	TStrongPtr<FLobbyMember> FindMember(QNV_ProductUserId User) const;

	bool IsFull() const { return GetMemberCount() >= static_cast<int64>(Settings.MaxMembers); }
	bool CanInvite() const { return Settings.bAllowInvites && !IsFull(); }

	FLobbyKeepAlive& GetKeepAlive() { return KeepAlive; }
	const FLobbyKeepAlive& GetKeepAlive() const { return KeepAlive; }
	void ClearLock() { Lock.Unset(); }

	// The voice room's information and object; the flag: the refresh with no room was reported.
	const TMaybe<FLobbyRtcRoomInfo>& GetRtcRoomInfo() const { return RtcRoomInfo; }
	TMaybe<FLobbyRtcRoomInfo>& GetRtcRoomInfo() { return RtcRoomInfo; }
	void SetRtcRoomInfo(const FLobbyRtcRoomInfo& Info) { RtcRoomInfo = Info; }
	const TStrongPtr<FLobbyRtcRoom>& GetRtcRoom() const { return RtcRoom; }
	void SetRtcRoom(TStrongPtr<FLobbyRtcRoom> Room) { RtcRoom = std::move(Room); }
	bool bNoRtcRoomRefreshReported = false;
	// The client whose clock times the record; none for a snapshot.
	const TWeakRef<FLobbyClient>& GetClient() const { return Client; }

	// Update completions that wait for a restore; run or failed by whoever restores the lobby.
	TArray<TCallable<void(QNV_EResult)>>& GetDeferredCompletions() { return DeferredCompletions; }

private:
	void RecomputeAvailableSlots();
	// Version 1, else the Error line, counted unless bCount is false.
	bool CheckReadVersion(const TCHAR* Function, int32 Version, bool bCount = true) const;
	void CountInvalidUsage(const TCHAR* Function) const;

	TWeakRef<FLobbyClient> Client;

	QNV_ProductUserId LocalUserId = nullptr;
	QNV_ProductUserId OwnerId = nullptr;
	bool bPresenceEnabled = false;
	TMaybe<FString> Lock;
	FString LobbyId;
	ELobbyRecordState RecoveryState = ELobbyRecordState::Restoring;
	int64 LastUpdated = 0;
	FLobbySettings Settings;
	THashMap<QNV_ProductUserId, TStrongPtr<FLobbyMember>> Members;
	TArray<QNV_ProductUserId> MemberOrder;
	int32 AvailableSlots = 0;
	TArray<TCallable<void(QNV_EResult)>> DeferredCompletions;
	FLobbyKeepAlive KeepAlive;
	TMaybe<FLobbyRtcRoomInfo> RtcRoomInfo;
	TStrongPtr<FLobbyRtcRoom> RtcRoom;
};

// Checks the room part of a document and, when it holds a usable participant token of the local
// user, stores it with its refresh time (Now plus the token's lifetime); false leaves the record's
// room information as it was.
bool SetRtcRoomInfoFromDocument(FLobbyDetails& Record, const Lobby::Schema::FLobbyRoomInfo& Room, double Now);

// The settings as the "options" object of the "settings" and "recover" requests; false when the
// permission level is none of the three, which no options can express.
bool WriteLobbySettingsOptions(const FLobbySettings& Settings, FJsonVariant& Out);

// Brings Record in line with Document as Source allows (see ELobbyDocumentSource).
void ApplyLobbyDocument(const Lobby::Schema::FLobbyInfoFrame& Document, FLobbyDetails& Record, ELobbyDocumentSource Source);

// A snapshot record of a document for a search result or an invite: no local user, so every listed
// player is a member.
TStrongPtr<FLobbyDetails> MakeLobbyDetailsFromDocument(const Lobby::Schema::FLobbyInfoFrame& Document);

// What a QNV_HLobbyDetails points to: one strong reference to a record.
struct FLobbyDetailsHandle
{
	TStrongPtr<FLobbyDetails> Record;
};
QNV_HLobbyDetails MakeLobbyDetailsHandle(TStrongPtr<FLobbyDetails> Record);
// Null for a null handle or one that holds no record.
FLobbyDetails* LobbyDetailsOf(QNV_HLobbyDetails Handle);
void ReleaseLobbyDetailsHandle(QNV_HLobbyDetails Handle);
void ReleaseLobbyDetailsInfo(QNV_LobbyDetails_Info* Info);
} // namespace Zelk::Farlink
