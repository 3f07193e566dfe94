// The state the social overlay keeps per account and sends to its page, and the difference between
// two such states that one push carries.
//
// FSocialOverlayState holds fifteen sections, each owned by one feature of the page: collections
// of keyed entries (with the keys changed since they were last sent) and single records (with a
// changed flag). Features write the current state of an account; the page's last-sent copy mirrors
// what the page was told. BuildFullStateDiff and BuildUpdateDiff fill an FSocialOverlayStateDiff
// from the two (at most 300 entries per push, the rest left pending) and bring the last-sent copy
// up to date; BuildSocialOverlayPayload writes the diff as the page's document, one object per
// section present; PruneOneShotState drops what the page is shown once.
//
// Value types; the ticking thread uses them, one at a time.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Json/JsonTypedValue.h"
#include "Misc/AccountIdVariant.h"
#include "Misc/CalendarTime.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// The page's features, one bit each, by the indices of EOverlayFeature.
struct FOverlayFeatureSet
{
	uint8 Bits = 0;

	// Every feature but "leaderboards".
	static FOverlayFeatureSet Default() { return FOverlayFeatureSet{0xFF & ~(1u << 5)}; }
	static FOverlayFeatureSet All() { return FOverlayFeatureSet{0xFF}; }
	bool Contains(int32 Feature) const { return Feature >= 0 && Feature < 8 && (Bits & (1u << Feature)) != 0; }
	void Add(int32 Feature) { Bits = static_cast<uint8>(Bits | (1u << Feature)); }
	void Remove(int32 Feature) { Bits = static_cast<uint8>(Bits & ~(1u << Feature)); }
	void RemoveAll(FOverlayFeatureSet Other) { Bits = static_cast<uint8>(Bits & ~Other.Bits); }
	friend bool operator==(FOverlayFeatureSet, FOverlayFeatureSet) = default;
};

// An array compared element by element (fields that are sent whole when anything in them changed).
template <typename T>
struct TOverlayList
{
	TArray<T> Items;

	friend bool operator==(const TOverlayList& A, const TOverlayList& B)
	{
		if (A.Items.Num() != B.Items.Num())
		{
			return false;
		}
		for (int32 Index = 0; Index < A.Items.Num(); ++Index)
		{
			if (!(A.Items[Index] == B.Items[Index]))
			{
				return false;
			}
		}
		return true;
	}
};

// Enumerations, by their index in the page's text tables; a value outside a table is written "".
enum class ESocialOverlayFriendType : uint8 { Incoming, Outgoing, Accepted, Blocked, None };
enum class ESocialOverlayRequestAction : uint8 { SendInvite, AcceptInvite, RejectInvite, DeleteFriend, BlockUser, ReportUser };
enum class ESocialOverlayPresenceStatus : uint8 { Online, Offline, Away, ExtendedAway, Unknown };
enum class ESocialOverlayPlatform : uint8 { Xbl, Psn, Nintendo, Android, Ios, Windows, Unknown };
enum class ESocialOverlayDisplayPreference : uint8 { TopLeft, TopRight, BottomLeft, BottomRight };
enum class ESocialOverlayLaunchPlatform : uint8 { Unknown, Twf };
enum class ESocialOverlayIntentStatus : uint8 { Processing, Complete, Error };
enum class ESocialOverlayAchievementStatus : uint8 { Earned, InProgress, Locked, Hidden };

using FOverlayJsonObject = THashMap<FString, FJsonTypedValue>;

// --- Collection entries. Each has its key, writes itself (Write) and builds the partial entry of
// an update (Partial: the fields that changed, reset values for those that disappeared, the key
// fields always). Equality is what an update compares; texts compare without regard to ASCII case.

struct FSocialOverlayZelkAccount
{
	QNV_ZelkAccountId Id = nullptr;
	FString Key;
	friend bool operator==(const FSocialOverlayZelkAccount&, const FSocialOverlayZelkAccount&) = default;
};

struct FSocialOverlayFriend
{
	using KeyType = FAccountIdVariant;
	FAccountIdVariant Key;
	TMaybe<FString> DisplayName;
	TMaybe<uint8> Type;
	TMaybe<FSocialOverlayZelkAccount> Zelk;

	const KeyType& GetKey() const { return Key; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayFriend Partial(const FSocialOverlayFriend& Current, const FSocialOverlayFriend& Last);
	friend bool operator==(const FSocialOverlayFriend&, const FSocialOverlayFriend&) = default;
};

struct FSocialOverlayRequestTarget
{
	TMaybe<QNV_ZelkAccountId> UserId;
	TMaybe<FString> DisplayName;
	friend bool operator==(const FSocialOverlayRequestTarget&, const FSocialOverlayRequestTarget&) = default;
};

struct FSocialOverlayPlatformRequest
{
	using KeyType = FString;
	FString Id;
	uint8 Action = 0;
	TMaybe<FSocialOverlayRequestTarget> Target;

	const KeyType& GetKey() const { return Id; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayPlatformRequest Partial(const FSocialOverlayPlatformRequest& Current, const FSocialOverlayPlatformRequest& Last);
	friend bool operator==(const FSocialOverlayPlatformRequest&, const FSocialOverlayPlatformRequest&) = default;
};

struct FSocialOverlayPresence
{
	using KeyType = FAccountIdVariant;
	FAccountIdVariant Key;
	TMaybe<uint8> Status;
	TMaybe<FString> AppId;
	TMaybe<FString> AppName;
	TMaybe<bool> Joinable;
	TMaybe<bool> SameSession;
	TMaybe<uint8> Platform;
	TMaybe<FString> IntegratedPlatform;
	TMaybe<FString> DetailedStatus;
	TMaybe<FString> LobbyId;

	const KeyType& GetKey() const { return Key; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayPresence Partial(const FSocialOverlayPresence& Current, const FSocialOverlayPresence& Last);
	friend bool operator==(const FSocialOverlayPresence&, const FSocialOverlayPresence&) = default;
};

struct FSocialOverlayPendingGameInvite
{
	using KeyType = FAccountIdVariant;
	FAccountIdVariant Key;
	TMaybe<FString> AppId;
	TMaybe<FString> AppName;
	TMaybe<FString> DisplayName;
	TMaybe<bool> HasNative;

	const KeyType& GetKey() const { return Key; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayPendingGameInvite Partial(const FSocialOverlayPendingGameInvite& Current, const FSocialOverlayPendingGameInvite& Last);
	friend bool operator==(const FSocialOverlayPendingGameInvite&, const FSocialOverlayPendingGameInvite&) = default;
};

struct FSocialOverlayOutgoingGameInvite
{
	using KeyType = FAccountIdVariant;
	FAccountIdVariant Key;
	TMaybe<FString> AppId;

	const KeyType& GetKey() const { return Key; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayOutgoingGameInvite Partial(const FSocialOverlayOutgoingGameInvite& Current, const FSocialOverlayOutgoingGameInvite& Last);
	friend bool operator==(const FSocialOverlayOutgoingGameInvite& A, const FSocialOverlayOutgoingGameInvite& B) { return A.AppId == B.AppId; }
};

struct FSocialOverlayIntentStatus
{
	using KeyType = FString;
	FString CorrelationId;
	TMaybe<FString> Id;
	TMaybe<FString> IntentName;
	TMaybe<FString> ErrorCode;
	TMaybe<FString> ErrorMessage;
	TMaybe<uint8> Status;

	const KeyType& GetKey() const { return CorrelationId; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayIntentStatus Partial(const FSocialOverlayIntentStatus& Current, const FSocialOverlayIntentStatus& Last);
	friend bool operator==(const FSocialOverlayIntentStatus&, const FSocialOverlayIntentStatus&) = default;
};

struct FSocialOverlayStatInfo
{
	FString Name;
	TMaybe<double> Current;
	double Threshold = 0.0;
	friend bool operator==(const FSocialOverlayStatInfo&, const FSocialOverlayStatInfo&) = default;
};

struct FSocialOverlayAchievement
{
	using KeyType = FString;
	FString Id;
	FString Name;
	FString Description;
	TMaybe<FString> CompletionDescription;
	FString IconUrl;
	uint8 Status = 0;
	TMaybe<double> Progress;
	TMaybe<FCalendarTime> UnlockTime;
	TMaybe<TOverlayList<FSocialOverlayStatInfo>> StatInfo;

	const KeyType& GetKey() const { return Id; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayAchievement Partial(const FSocialOverlayAchievement& Current, const FSocialOverlayAchievement& Last);
	friend bool operator==(const FSocialOverlayAchievement&, const FSocialOverlayAchievement&) = default;
};

struct FSocialOverlayLeaderboard
{
	using KeyType = FString;
	FString Id;
	FString Name;
	int32 SortIndex = 0;

	const KeyType& GetKey() const { return Id; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayLeaderboard Partial(const FSocialOverlayLeaderboard& Current, const FSocialOverlayLeaderboard&) { return Current; }
	friend bool operator==(const FSocialOverlayLeaderboard&, const FSocialOverlayLeaderboard&) = default;
};

struct FSocialOverlayLeaderboardRecord
{
	using KeyType = int32;
	int32 Rank = 0;
	double Score = 0.0;
	FAccountIdVariant User;
	FString DisplayName;

	const KeyType& GetKey() const { return Rank; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayLeaderboardRecord Partial(const FSocialOverlayLeaderboardRecord& Current, const FSocialOverlayLeaderboardRecord&)
	{
		return Current;
	}
	friend bool operator==(const FSocialOverlayLeaderboardRecord&, const FSocialOverlayLeaderboardRecord&) = default;
};

// --- Single records. Default() is what the page is given when the section is sent without one.

struct FSocialOverlayIdentity
{
	TMaybe<FAccountIdVariant> Identity;
	TMaybe<FString> DisplayName;
	friend bool operator==(const FSocialOverlayIdentity&, const FSocialOverlayIdentity&) = default;
};

struct FSocialOverlayAccountInfo
{
	TMaybe<QNV_ZelkAccountId> Id;
	TMaybe<FString> DisplayName;
	TMaybe<FString> AuthToken;
	TMaybe<FString> DisplayNameSource;
	TMaybe<uint8> Platform;
	TMaybe<TOverlayList<FSocialOverlayIdentity>> Identities;

	static FSocialOverlayAccountInfo Default();
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayAccountInfo Partial(const FSocialOverlayAccountInfo& Current, const FSocialOverlayAccountInfo& Last);
	friend bool operator==(const FSocialOverlayAccountInfo&, const FSocialOverlayAccountInfo&) = default;
};

struct FSocialOverlayGameInfo
{
	TMaybe<FString> AppId;
	TMaybe<FString> AppName;
	TMaybe<bool> InvitesAllowed;
	TMaybe<bool> Active;
	TMaybe<bool> IsLobby;
	TMaybe<bool> IsLobbyOwner;

	static FSocialOverlayGameInfo Default();
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayGameInfo Partial(const FSocialOverlayGameInfo& Current, const FSocialOverlayGameInfo& Last);
	friend bool operator==(const FSocialOverlayGameInfo&, const FSocialOverlayGameInfo&) = default;
};

struct FSocialOverlayAppInfo
{
	TMaybe<FString> Locale;
	TMaybe<bool> Visible;
	TMaybe<bool> ExclusiveInput;
	TMaybe<uint8> DisplayPreference;
	TMaybe<uint8> LaunchPlatform;

	static FSocialOverlayAppInfo Default() { return {}; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayAppInfo Partial(const FSocialOverlayAppInfo& Current, const FSocialOverlayAppInfo& Last);
	friend bool operator==(const FSocialOverlayAppInfo&, const FSocialOverlayAppInfo&) = default;
};

struct FSocialOverlayHotkeyInfo
{
	TMaybe<TOverlayList<FString>> Name;
	TMaybe<bool> Pressed;

	static FSocialOverlayHotkeyInfo Default();
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayHotkeyInfo Partial(const FSocialOverlayHotkeyInfo& Current, const FSocialOverlayHotkeyInfo& Last);
	friend bool operator==(const FSocialOverlayHotkeyInfo&, const FSocialOverlayHotkeyInfo&) = default;
};

struct FSocialOverlayLastError
{
	FString ErrorCode;
	FString ErrorMessage;
	FString RelatedIntentName;
	FCalendarTime LastUpdated;

	// Stamped with the current UTC time.
	static FSocialOverlayLastError Default();
	void Write(FOverlayJsonObject& Out) const;
	// Sent whole whenever it differs.
	static FSocialOverlayLastError Partial(const FSocialOverlayLastError& Current, const FSocialOverlayLastError&) { return Current; }
	friend bool operator==(const FSocialOverlayLastError&, const FSocialOverlayLastError&) = default;
};

struct FSocialOverlayCurrentLeaderboard
{
	TMaybe<bool> IsWorldLeaderboard;
	TMaybe<FCalendarTime> StartTime;
	TMaybe<FCalendarTime> EndTime;
	TMaybe<FString> Id;
	TMaybe<FString> Name;

	static FSocialOverlayCurrentLeaderboard Default() { return {}; }
	void Write(FOverlayJsonObject& Out) const;
	static FSocialOverlayCurrentLeaderboard Partial(const FSocialOverlayCurrentLeaderboard& Current, const FSocialOverlayCurrentLeaderboard& Last);
	friend bool operator==(const FSocialOverlayCurrentLeaderboard&, const FSocialOverlayCurrentLeaderboard&) = default;
};

// --- Sections.

// Entries in insertion order, and the keys changed since they were last sent. Features change
// entries through Put and Remove, which note the key.
template <typename TEntry>
struct TOverlayCollection
{
	using KeyType = typename TEntry::KeyType;
	using FEntry = TEntry;

	THashMap<KeyType, TEntry> Entries;
	THashSet<KeyType> ChangedKeys;

	void Put(const TEntry& Entry)
	{
		ChangedKeys.Add(Entry.GetKey());
		Entries.Put(Entry.GetKey(), Entry);
	}
	void Remove(const KeyType& Key)
	{
		ChangedKeys.Add(Key);
		Entries.Remove(Key);
	}
};

template <typename TRecord>
struct TOverlaySingle
{
	using FRecord = TRecord;

	TMaybe<TRecord> Record;
	bool bChanged = false;

	void Set(const TRecord& InRecord)
	{
		Record = InRecord;
		bChanged = true;
	}
	void Clear()
	{
		Record.Unset();
		bChanged = true;
	}
};

struct FSocialOverlayState
{
	TOverlayCollection<FSocialOverlayFriend> Friends;
	TOverlayCollection<FSocialOverlayPlatformRequest> PlatformRequests;
	TOverlayCollection<FSocialOverlayPresence> Presences;
	TOverlaySingle<FSocialOverlayAccountInfo> AccountInfo;
	TOverlayCollection<FSocialOverlayPendingGameInvite> PendingGameInvites;
	TOverlayCollection<FSocialOverlayOutgoingGameInvite> OutgoingGameInvites;
	TOverlaySingle<FSocialOverlayGameInfo> GameInfo;
	TOverlaySingle<FSocialOverlayAppInfo> AppInfo;
	TOverlaySingle<FSocialOverlayHotkeyInfo> HotkeyInfo;
	TOverlayCollection<FSocialOverlayIntentStatus> IntentStatus;
	TOverlaySingle<FSocialOverlayLastError> LastError;
	TOverlayCollection<FSocialOverlayAchievement> Achievements;
	TOverlayCollection<FSocialOverlayLeaderboard> Leaderboards;
	TOverlaySingle<FSocialOverlayCurrentLeaderboard> CurrentLeaderboard;
	TOverlayCollection<FSocialOverlayLeaderboardRecord> CurrentLeaderboardRecords;
};

template <typename TEntry>
struct TOverlayCollectionDiff
{
	bool bFullState = false;
	TArray<TEntry> State;
	TArray<TEntry> Add;
	// Partial entries: only what changed, besides the fields always sent.
	TArray<TEntry> Update;
	TArray<typename TEntry::KeyType> Removed;

	bool IsPresent() const { return bFullState || State.Num() != 0 || Add.Num() != 0 || Update.Num() != 0 || Removed.Num() != 0; }
};

template <typename TRecord>
struct TOverlaySingleDiff
{
	bool bSection = false;
	TMaybe<TRecord> FullState;
	TMaybe<TRecord> PartialUpdate;

	bool IsPresent() const { return bSection || FullState.HasValue() || PartialUpdate.HasValue(); }
};

struct FSocialOverlayStateDiff
{
	TOverlayCollectionDiff<FSocialOverlayFriend> Friends;
	TOverlayCollectionDiff<FSocialOverlayPlatformRequest> PlatformRequests;
	TOverlayCollectionDiff<FSocialOverlayPresence> Presences;
	TOverlaySingleDiff<FSocialOverlayAccountInfo> AccountInfo;
	TOverlayCollectionDiff<FSocialOverlayPendingGameInvite> PendingGameInvites;
	TOverlayCollectionDiff<FSocialOverlayOutgoingGameInvite> OutgoingGameInvites;
	TOverlaySingleDiff<FSocialOverlayGameInfo> GameInfo;
	TOverlaySingleDiff<FSocialOverlayAppInfo> AppInfo;
	TOverlaySingleDiff<FSocialOverlayHotkeyInfo> HotkeyInfo;
	TOverlayCollectionDiff<FSocialOverlayIntentStatus> IntentStatus;
	TOverlaySingleDiff<FSocialOverlayLastError> LastError;
	TOverlayCollectionDiff<FSocialOverlayAchievement> Achievements;
	TOverlayCollectionDiff<FSocialOverlayLeaderboard> Leaderboards;
	TOverlaySingleDiff<FSocialOverlayCurrentLeaderboard> CurrentLeaderboard;
	TOverlayCollectionDiff<FSocialOverlayLeaderboardRecord> CurrentLeaderboardRecords;

	// Entries taken into this push (at most 300 from collections), and whether changes remain.
	int32 Budget = 0;
	bool bMorePending = false;
};

// At most this many collection entries go into one push.
inline constexpr int32 SocialOverlayPushBudget = 300;

// Resets Diff and fills it with everything enabled in Features (a page that has just loaded).
FSocialOverlayStateDiff& BuildFullStateDiff(FSocialOverlayStateDiff& Diff, FSocialOverlayState& LastSent, FSocialOverlayState& Current,
	FOverlayFeatureSet Features);
// Resets Diff and fills it with what changed since the last push.
FSocialOverlayStateDiff& BuildUpdateDiff(FSocialOverlayStateDiff& Diff, FSocialOverlayState& LastSent, FSocialOverlayState& Current,
	FOverlayFeatureSet Features);
// Drops finished intents and a set last error from Current, marking them changed, so that the page
// is told each once.
void PruneOneShotState(FSocialOverlayState& Current);
// The document: one object per section present, in the page's section order; empty when nothing is
// to be sent. Reason is "[initialization]" or "[update]" followed by the recorded reasons.
TArray<FJsonTypedValue> BuildSocialOverlayPayload(const FSocialOverlayStateDiff& Diff, const FString& Reason);
} // namespace Zelk::Farlink
