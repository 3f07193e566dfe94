// The local model of sessions: the description of one session (FSessionDetails with its
// FSessionSettings), the named-session record of a local session (FActiveSessionDetails) with its
// backend-synchronisation block (FBackendDetails), and the objects behind the four kinds of handle
// the application receives (modification, search, details, active session), each handle a small
// heap record holding one strong reference.
//
// Plain objects of the ticking thread; no lock.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashSet.h"
#include "Backend/SessionsModels.h"
#include "CoreTypes.h"
#include "Lobby/LobbyAttributes.h"
#include "Platform/PlatformInterface.h"
#include "Services/SearchComparison.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_sessions.h"

namespace Zelk::Farlink
{
// Reads the current time in seconds.
using FSessionClock = TCallable<double()>;

class FSessionSettings
{
public:
	virtual ~FSessionSettings() = default;

	FString BucketId;
	uint32 NumPublicConnections = 0;
	bool bAllowJoinInProgress = false;
	bool bInvitesAllowed = true;
	int32 PermissionLevel = QNV_OSPF_PublicAdvertised;
	bool bSanctionsEnabled = false;
	// The entry's exposure is the attribute's advertisement type.
	FAttributeMap Attributes;
};

class FSessionDetails
{
public:
	virtual ~FSessionDetails() = default;

	// The application's reads (SessionDetails.cpp): options of version 1 only (else the Error line
	// and QNV_IncompatibleVersion, or 0 for the count); every copy is new and the caller's.
	virtual QNV_EResult CopyInfo(const QNV_SessionDetails_CopyInfoOptions& Options, QNV_SessionDetails_Info** Out) const;
	virtual uint32 GetSessionAttributeCount(const QNV_SessionDetails_GetSessionAttributeCountOptions& Options) const;
	// The stored key's spelling.
	virtual QNV_EResult CopySessionAttributeByIndex(
		const QNV_SessionDetails_CopySessionAttributeByIndexOptions& Options, QNV_SessionDetails_Attribute** Out) const;
	// The key as the caller spelled it; found ignoring ASCII case.
	virtual QNV_EResult CopySessionAttributeByKey(
		const QNV_SessionDetails_CopySessionAttributeByKeyOptions& Options, QNV_SessionDetails_Attribute** Out) const;
	virtual void SetSessionId(const FString& InSessionId) { SessionId = InSessionId; }
	virtual const FString& GetSessionId() const { return SessionId; }
	virtual const FSessionSettings& GetSettings() const { return Settings; }

	FString SessionId;
	FString HostAddr;
	// Date-time ticks (100 ns) of the last applied backend model; 0 when it had none.
	int64 LastUpdated = 0;
	FSessionSettings Settings;
	uint32 NumOpenPublicConnections = 0;
};

// Brings Details in line with a session the backend answered: id (unless it names another
// session), the attributes it advertises (merged; "address" becomes the host address), update
// time, open slots and settings; the permission level from the advertising flags.
void ApplySessionModel(const FSessionModel& Model, FSessionDetails& Details);

class FActiveSessionDetails;

// Logs a Warning for each way a session the backend answered differs from the local record (its
// state, players, settings and advertised attributes); changes nothing. Nothing at all when
// LogQNVSessions is below Warning.
void WarnIfSessionOutOfSync(const FSessionModel& Model, const FActiveSessionDetails& Record);

// The keep-alive block of a record: when its next heartbeat or full update is due, and how its
// backend requests went.
struct FBackendDetails
{
	FBackendDetails(double InIntervalSeconds, FSessionClock InClock);

	// With bReset the consecutive failure counts start again and now is the last success; in every
	// case the schedule's reference time becomes now + OffsetSeconds (due one interval after it).
	void Schedule(bool bReset, double OffsetSeconds);
	double Now() const { return Clock.Invoke(); }

	double IntervalSeconds = 30.0;
	bool bFullUpdateRequired = false;
	double LastAttemptTime = 0.0;
	double LastBackendSuccess = 0.0;
	int32 NumPendingAddRegistrants = 0;
	int32 NumPendingRemoveRegistrants = 0;
	// Requests in flight for the record.
	int32 bUpdateInProgress = 0;
	int32 NumConsecutiveFailures = 0;
	int32 NumTotalFailures = 0;
	int32 NumConsecutiveConnectionFailures = 0;
	int32 NumTotalConnectionFailures = 0;
	FSessionClock Clock;
};

// The record of one local session, under the name the application chose.
class FActiveSessionDetails
{
public:
	FActiveSessionDetails(TWeakRef<IPlatformInterface> InPlatform, FString InSessionName, double IntervalSeconds, FSessionClock Clock);
	virtual ~FActiveSessionDetails() = default;

	QNV_ProductUserId GetLocalUserId() const { return LocalUserId.HasValue() ? LocalUserId.Get() : nullptr; }
	void SetLocalUserId(QNV_ProductUserId UserId) { LocalUserId = UserId; }
	bool HasBackendLock() const { return !SessionLock.IsEmpty(); }
	// Starting or in progress.
	bool IsStarted() const { return SessionState == QNV_OSS_Starting || SessionState == QNV_OSS_InProgress; }

	// ---- What an active session handle reads; failures count as invalid usage ----
	// A copy of the name, user, state and details for QNV_ActiveSession_Info_Release.
	virtual QNV_EResult CopyInfo(const QNV_ActiveSession_CopyInfoOptions& Options, QNV_ActiveSession_Info** Out) const;
	virtual uint32 GetRegisteredPlayerCount(const QNV_ActiveSession_GetRegisteredPlayerCountOptions& Options) const;
	// The player at that place of the set's iteration order; null past the end.
	virtual QNV_ProductUserId GetRegisteredPlayerByIndex(const QNV_ActiveSession_GetRegisteredPlayerByIndexOptions& Options) const;

	TWeakRef<IPlatformInterface> PlatformWeak;
	FString SessionName;
	TMaybe<QNV_ProductUserId> LocalUserId;
	FString SessionLock;
	THashSet<FString> RegisteredPlayers;
	int32 SessionState = QNV_OSS_NoSession;
	FSessionDetails Details;
	THashSet<QNV_ProductUserId> PresenceUsers;
	FBackendDetails Sync;
};

// What a modification handle holds: the settings and attributes a session is to have, collected
// without touching the session until ApplyToSession. Creation mode makes a new session (no target);
// update mode changes the record it was made for, held weakly, so that a setter finds it gone once
// the session is destroyed. Failures of the exported setters count as invalid usage of their
// exported name under "SessionsClient"; no failure changes the handle.
class FSessionModification
{
public:
	enum class EMode : int32
	{
		Creation = 1,
		Update = 2,
	};

	FSessionModification(FString InSessionName, TWeakRef<FActiveSessionDetails> InRecord, EMode InMode,
		TWeakRef<IPlatformInterface> InPlatform = TWeakRef<IPlatformInterface>())
		: PlatformWeak(std::move(InPlatform))
		, SessionName(std::move(InSessionName))
		, Record(std::move(InRecord))
		, Mode(InMode)
	{
	}
	virtual ~FSessionModification() = default;

	// ---- The exported setters ----
	QNV_EResult SetBucketId(const QNV_SessionModification_SetBucketIdOptions& Options);
	QNV_EResult SetHostAddress(const QNV_SessionModification_SetHostAddressOptions& Options);
	QNV_EResult SetPermissionLevel(const QNV_SessionModification_SetPermissionLevelOptions& Options);
	QNV_EResult SetJoinInProgressAllowed(const QNV_SessionModification_SetJoinInProgressAllowedOptions& Options);
	QNV_EResult SetMaxPlayers(const QNV_SessionModification_SetMaxPlayersOptions& Options);
	QNV_EResult SetInvitesAllowed(const QNV_SessionModification_SetInvitesAllowedOptions& Options);
	QNV_EResult AddAttribute(const QNV_SessionModification_AddAttributeOptions& Options);
	QNV_EResult RemoveAttribute(const QNV_SessionModification_RemoveAttributeOptions& Options);

	// ---- The value forms ----
	// Creation only (else QNV_UnexpectedError); empty clears it, else 16 to 64 characters.
	QNV_EResult SetSessionIdOverride(const FString& SessionId);
	const TMaybe<FString>& GetSessionIdOverride() const { return SessionIdOverride; }
	const FString& GetSessionName() const { return SessionName; }
	int32 GetModeFlags() const { return static_cast<int32>(Mode); }
	bool IsCreation() const { return (GetModeFlags() & static_cast<int32>(EMode::Creation)) != 0; }
	bool IsPresenceEnabled() const { return bPresenceEnabled; }
	QNV_ProductUserId GetLocalUserId() const { return LocalUserId.HasValue() ? LocalUserId.Get() : nullptr; }
	// Creation only.
	QNV_EResult SetLocalUserId(QNV_ProductUserId UserId);
	QNV_EResult SetBucketId(const FString& BucketId);
	// 1 to 1000, and in update mode not below the target's registered players.
	QNV_EResult SetMaxPlayers(uint32 MaxPlayers);
	// Creation only, both.
	QNV_EResult SetPresenceEnabled(bool bEnabled);
	QNV_EResult SetSanctionsEnabled(bool bEnabled);
	// Keys of 1 to 64 characters, compared ignoring ASCII case; the later of an add and a remove of
	// one key wins.
	QNV_EResult AddAttribute(const FString& Key, const FAttributeEntry& Entry);
	QNV_EResult RemoveAttribute(const FString& Key);

	// Applies every change to the record, or none: QNV_NoChange without changes, and a refusal
	// (sanctions on an update, too few players for the registered ones, more than 64 attributes)
	// leaves the record as it was. The handle keeps its contents.
	QNV_EResult ApplyToSession(FActiveSessionDetails& Target) const;
	// Whether anything but the local user and the presence flag was set.
	bool HasChanges() const;

	const FAttributeMap& GetAddedAttributes() const { return AddedAttributes; }
	const THashSet<FString>& GetRemovedKeys() const { return RemovedKeys; }

private:
	// Update mode: QNV_NotFound once the target is gone; Success otherwise.
	QNV_EResult CheckTarget() const;
	QNV_EResult Refuse(const TCHAR* ApiName, QNV_EResult Result) const;

	TWeakRef<IPlatformInterface> PlatformWeak;
	TMaybe<FString> SessionIdOverride;
	FString SessionName;
	TWeakRef<FActiveSessionDetails> Record;
	EMode Mode;
	TMaybe<QNV_ProductUserId> LocalUserId;
	TMaybe<FString> BucketId;
	TMaybe<FString> HostAddress;
	bool bPresenceEnabled = false;
	TMaybe<bool> bJoinInProgressAllowed;
	TMaybe<bool> bInvitesAllowed;
	TMaybe<bool> bSanctionsEnabled;
	TMaybe<int32> PermissionLevel;
	TMaybe<uint32> MaxPlayers;
	THashSet<FString> RemovedKeys;
	FAttributeMap AddedAttributes;
};

// What a search handle holds (SessionSearch.h).
class FSessionSearch;

// The records behind the four handle types: one strong reference each.
template <typename TObject>
struct TSessionHandleRecord
{
	TStrongPtr<TObject> Object;
};

QNV_HSessionModification MakeSessionModificationHandle(TStrongPtr<FSessionModification> Object);
QNV_HSessionSearch MakeSessionSearchHandle(TStrongPtr<FSessionSearch> Object);
QNV_HSessionDetails MakeSessionDetailsHandle(TStrongPtr<FSessionDetails> Object);
QNV_HActiveSession MakeActiveSessionHandle(TStrongPtr<FActiveSessionDetails> Object);

// The object behind a handle; null for a null handle or one whose reference is empty.
TStrongPtr<FSessionModification> SessionModificationOf(QNV_HSessionModification Handle);
TStrongPtr<FSessionSearch> SessionSearchOf(QNV_HSessionSearch Handle);
TStrongPtr<FSessionDetails> SessionDetailsOf(QNV_HSessionDetails Handle);
TStrongPtr<FActiveSessionDetails> ActiveSessionOf(QNV_HActiveSession Handle);

// The releases of the handles and copied records; each accepts null.
void ReleaseSessionModificationHandle(QNV_HSessionModification Handle);
void ReleaseSessionSearchHandle(QNV_HSessionSearch Handle);
void ReleaseSessionDetailsHandle(QNV_HSessionDetails Handle);
void ReleaseActiveSessionHandle(QNV_HActiveSession Handle);
void ReleaseSessionDetailsInfo(QNV_SessionDetails_Info* Info);
void ReleaseActiveSessionInfo(QNV_ActiveSession_Info* Info);
void ReleaseSessionDetailsAttribute(QNV_SessionDetails_Attribute* Attribute);

// The names the dump prints; "Unknown" for other values.
const TCHAR* SessionStateName(int32 State);
const TCHAR* PermissionLevelName(int32 Level);
const TCHAR* AdvertisementTypeToString(int32 Type);
} // namespace Zelk::Farlink
