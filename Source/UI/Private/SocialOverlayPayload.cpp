// The social overlay's document: what each entry and record writes, and the section objects.
//
// Wire form (one array per push, handed to the page's state listener):
//   [{"feature": F, "name": N, "reason": R, "version": "major.minor.build", "collection": bool,
//     "keyName": K (collections only),
//     then "state": [...] (a full replacement; [] for an empty collection) or any of "add": [...],
//     "update": [...] (partial entries), "remove": [keys]; for a single section "state": {...}}, ...]
// Optional fields are written only when set; enumerations outside their table as "".
#include "UI/SocialOverlayState.h"

#include "Misc/SdkClock.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Turns a diff of overlay state into the JSON array handed to the page's listener.
// BuildSocialOverlayPayload pairs each part of the diff with a fixed section description, and
// WriteSection skips absent parts or builds a head followed by the entries. An entry fills its own
// object in Write through the small Put helpers, which leave out unset optional fields. That lets
// one Write serve both full and partial entries, since a partial entry is the same type with fewer
// fields set. Nothing here keeps state between calls, and the order of the calls is the order of
// the output.
template <SIZE_T N>
FString EnumText(const TCHAR* const (&Table)[N], uint8 Value)
{
	// The table's length comes from its type, so the bound follows when a name is added. With the
	// five presence names, 4 gives "unknown" and 5 gives an empty string instead of a read past
	// the end.
	return Value < N ? FString(Table[Value]) : FString();
}

// These tables are indexed by the raw stored value, so their order must match the numbers of the
// enumerators. Inserting or moving a name changes what the page receives for stored values.
const TCHAR* const FriendTypes[] = {u"incoming", u"outgoing", u"accepted", u"blocked", u"none"};
const TCHAR* const RequestActions[] = {u"sendInvite", u"acceptInvite", u"rejectInvite", u"deleteFriend", u"blockUser", u"reportUser"};
const TCHAR* const PresenceStatuses[] = {u"online", u"offline", u"away", u"extendedAway", u"unknown"};
// Shared by presences and the account record, so a change here reaches both sections.
const TCHAR* const Platforms[] = {u"xbl", u"psn", u"nintendo", u"android", u"ios", u"windows", u"unknown"};
const TCHAR* const DisplayPreferences[] = {u"topLeft", u"topRight", u"bottomLeft", u"bottomRight"};
const TCHAR* const LaunchPlatforms[] = {u"unknown", u"twf"};
const TCHAR* const IntentStatuses[] = {u"processing", u"complete", u"error"};
const TCHAR* const AchievementStatuses[] = {u"earned", u"inprogress", u"locked", u"hidden"};

void Put(FOverlayJsonObject& Out, const TCHAR* Name, FJsonTypedValue&& Value)
{
	Out.Put(FString(Name), std::move(Value));
}
void PutText(FOverlayJsonObject& Out, const TCHAR* Name, const FString& Text)
{
	Put(Out, Name, FJsonTypedValue(Text));
}
// Unset leaves the key out, but a set empty string is still written as "". Partial updates rely on
// that difference to clear a text on the page.
void PutText(FOverlayJsonObject& Out, const TCHAR* Name, const TMaybe<FString>& Text)
{
	if (Text.HasValue())
	{
		PutText(Out, Name, Text.Get());
	}
}
// A set false is written. Only an unset value leaves the key out, so the page can tell "now false"
// from "not changed".
void PutBool(FOverlayJsonObject& Out, const TCHAR* Name, const TMaybe<bool>& Value)
{
	if (Value.HasValue())
	{
		Put(Out, Name, FJsonTypedValue(Value.Get()));
	}
}
// Two cases stay apart: an unset value writes no key at all, while a set value beyond the table
// writes the key with "".
template <SIZE_T N>
void PutEnum(FOverlayJsonObject& Out, const TCHAR* Name, const TCHAR* const (&Table)[N], const TMaybe<uint8>& Value)
{
	if (Value.HasValue())
	{
		PutText(Out, Name, EnumText(Table, Value.Get()));
	}
}
void PutTime(FOverlayJsonObject& Out, const TCHAR* Name, const TMaybe<FCalendarTime>& Time)
{
	if (Time.HasValue())
	{
		Put(Out, Name, FJsonTypedValue(Time.Get()));
	}
}
// Writes the key whatever the id is, so callers with an optional id test it first. A partial
// update passes a null id to say that the account is gone, and that must still reach the page.
void PutAccount(FOverlayJsonObject& Out, const TCHAR* Name, QNV_ZelkAccountId Id)
{
	PutText(Out, Name, FAccountIdVariant(Id).IdToString());
}
// Writes one identity three ways: the whole as "key", then its kind and id apart. "key" must keep
// the text form that KeyValue uses, because the page matches a removed key against it. The caller
// names the id member, as invites call it "friendId".
void PutIdentityKey(FOverlayJsonObject& Out, const FAccountIdVariant& Key, const TCHAR* IdName)
{
	PutText(Out, u"key", Key.ToDisplayString());
	PutText(Out, u"source", Key.KindToString());
	PutText(Out, IdName, Key.IdToString());
}

// Keeps the order of the items. An empty list still gives an array, so a list that was reset
// reaches the page as [] rather than going missing.
template <typename TItem, typename TWrite>
FJsonTypedValue ArrayOf(const TArray<TItem>& Items, TWrite&& Write)
{
	TArray<FJsonTypedValue> Values;
	Values.Reserve(Items.Num());
	for (const TItem& Item : Items)
	{
		Values.Add(Write(Item));
	}
	return FJsonTypedValue(Values);
}

// An entry with no field set gives an empty object, not a missing one.
template <typename TEntry>
FJsonTypedValue ObjectOf(const TEntry& Entry)
{
	FOverlayJsonObject Members;
	Entry.Write(Members);
	return FJsonTypedValue(Members);
}

// The overloads give a removed key the JSON type it has inside its entry: identities and strings
// as text, an int32 as a number. Key 3 goes as 3, not "3".
FJsonTypedValue KeyValue(const FAccountIdVariant& Key)
{
	return FJsonTypedValue(Key.ToDisplayString());
}
FJsonTypedValue KeyValue(const FString& Key)
{
	return FJsonTypedValue(Key);
}
FJsonTypedValue KeyValue(int32 Key)
{
	return FJsonTypedValue(Key);
}

// Describes one section to the page. KeyName is null for single sections, so it may be read only
// when the section is a collection.
struct FSectionInfo
{
	const TCHAR* Feature;
	const TCHAR* Name;
	int32 Major;
	int32 Minor;
	int32 Build;
	// Collections only.
	const TCHAR* KeyName;
};

FOverlayJsonObject SectionHead(const FSectionInfo& Info, const FString& Reason, bool bCollection)
{
	FOverlayJsonObject Section;
	PutText(Section, u"feature", FString(Info.Feature));
	PutText(Section, u"name", FString(Info.Name));
	PutText(Section, u"reason", Reason);
	// The three numbers are joined with dots: 1, 2 and 210929 become "1.2.210929".
	PutText(Section, u"version", FString::Printf(u"%d.%d.%d", Info.Major, Info.Minor, Info.Build));
	Put(Section, u"collection", FJsonTypedValue(bCollection));
	if (bCollection)
	{
		PutText(Section, u"keyName", FString(Info.KeyName));
	}
	return Section;
}

// Writes a collection either as a replacement or as changes, never both: a non-empty State wins
// over Add, Update and Removed. An absent diff adds no section, which tells the page nothing
// changed.
template <typename TEntry>
void WriteSection(TArray<FJsonTypedValue>& Out, const FSectionInfo& Info, const TOverlayCollectionDiff<TEntry>& Diff, const FString& Reason)
{
	if (!Diff.IsPresent())
	{
		return;
	}
	FOverlayJsonObject Section = SectionHead(Info, Reason, true);
	const auto Write = [](const TEntry& Entry) { return ObjectOf(Entry); };
	// A present diff with all four lists empty falls through to the last branch. That happens when
	// FullSection finds no entries, or when the budget was spent before its turn. In the second
	// case the page starts empty and gets the entries later as additions.
	if (Diff.State.Num() != 0)
	{
		Put(Section, u"state", ArrayOf(Diff.State, Write));
	}
	else if (Diff.Add.Num() != 0 || Diff.Update.Num() != 0 || Diff.Removed.Num() != 0)
	{
		// The three lists are tested one by one, so a push may hold several of them. UpdateSection
		// files a key under at most one, so their order does not matter to the page.
		if (Diff.Add.Num() != 0)
		{
			Put(Section, u"add", ArrayOf(Diff.Add, Write));
		}
		if (Diff.Update.Num() != 0)
		{
			Put(Section, u"update", ArrayOf(Diff.Update, Write));
		}
		if (Diff.Removed.Num() != 0)
		{
			// The lambda is generic so that the key's own type picks the KeyValue overload.
			Put(Section, u"remove", ArrayOf(Diff.Removed, [](const auto& Key) { return KeyValue(Key); }));
		}
	}
	else
	{
		// The page empties its collection.
		Put(Section, u"state", FJsonTypedValue(TArray<FJsonTypedValue>()));
	}
	Out.Add(FJsonTypedValue(Section));
}

// Writes a section that holds one record. The page gets "state" in either case and is not told by
// a separate key whether the record is partial or full.
template <typename TRecord>
void WriteSection(TArray<FJsonTypedValue>& Out, const FSectionInfo& Info, const TOverlaySingleDiff<TRecord>& Diff, const FString& Reason)
{
	if (!Diff.IsPresent())
	{
		return;
	}
	FOverlayJsonObject Section = SectionHead(Info, Reason, false);
	if (Diff.PartialUpdate.HasValue())
	{
		Put(Section, u"state", ObjectOf(Diff.PartialUpdate.Get()));
	}
	else if (Diff.FullState.HasValue())
	{
		Put(Section, u"state", ObjectOf(Diff.FullState.Get()));
	}
	else
	{
		// The section is present but there is no record, as after a full push of an unset one. The
		// defaults overwrite what the page held. For the hotkey this sends {"pressed": false}.
		Put(Section, u"state", ObjectOf(TRecord::Default()));
	}
	Out.Add(FJsonTypedValue(Section));
}
} // namespace

void FSocialOverlayFriend::Write(FOverlayJsonObject& Out) const
{
	PutIdentityKey(Out, Key, u"id");
	PutText(Out, u"displayName", DisplayName);
	PutEnum(Out, u"type", FriendTypes, Type);
	// The account is a nested object, written whenever it is set. When a friend loses the account,
	// the partial entry holds a default one, so the object is still sent and replaces the old.
	if (Zelk.HasValue())
	{
		FOverlayJsonObject Account;
		PutAccount(Account, u"id", Zelk.Get().Id);
		PutText(Account, u"key", Zelk.Get().Key);
		Put(Out, u"zelk", FJsonTypedValue(Account));
	}
}

void FSocialOverlayPlatformRequest::Write(FOverlayJsonObject& Out) const
{
	PutText(Out, u"id", Id);
	// The action is not optional, so it goes through EnumText directly and is present in partial
	// entries too.
	PutText(Out, u"action", EnumText(RequestActions, Action));
	FOverlayJsonObject Params;
	if (Target.HasValue())
	{
		FOverlayJsonObject TargetMembers;
		if (Target.Get().UserId.HasValue())
		{
			PutAccount(TargetMembers, u"userId", Target.Get().UserId.Get());
		}
		PutText(TargetMembers, u"displayName", Target.Get().DisplayName);
		Put(Params, u"target", FJsonTypedValue(TargetMembers));
	}
	// Written even without a target, so the page finds a "params" object on each request, if need
	// be an empty one.
	Put(Out, u"params", FJsonTypedValue(Params));
}

void FSocialOverlayPresence::Write(FOverlayJsonObject& Out) const
{
	PutIdentityKey(Out, Key, u"id");
	PutEnum(Out, u"status", PresenceStatuses, Status);
	PutText(Out, u"appId", AppId);
	PutText(Out, u"appName", AppName);
	PutBool(Out, u"joinable", Joinable);
	PutBool(Out, u"sameSession", SameSession);
	PutEnum(Out, u"platform", Platforms, Platform);
	PutText(Out, u"integratedPlatform", IntegratedPlatform);
	PutText(Out, u"detailedStatus", DetailedStatus);
	PutText(Out, u"lobbyId", LobbyId);
}

void FSocialOverlayPendingGameInvite::Write(FOverlayJsonObject& Out) const
{
	PutIdentityKey(Out, Key, u"friendId");
	PutText(Out, u"appId", AppId);
	PutText(Out, u"appName", AppName);
	PutText(Out, u"displayName", DisplayName);
	PutBool(Out, u"hasNative", HasNative);
}

void FSocialOverlayOutgoingGameInvite::Write(FOverlayJsonObject& Out) const
{
	PutIdentityKey(Out, Key, u"friendId");
	PutText(Out, u"appId", AppId);
}

void FSocialOverlayIntentStatus::Write(FOverlayJsonObject& Out) const
{
	// The correlation id is this collection's key, not the "id" below it, which is an ordinary
	// field and may be unset.
	PutText(Out, u"correlationId", CorrelationId);
	PutText(Out, u"id", Id);
	PutText(Out, u"intentName", IntentName);
	PutText(Out, u"errorCode", ErrorCode);
	PutText(Out, u"errorMessage", ErrorMessage);
	PutEnum(Out, u"status", IntentStatuses, Status);
}

void FSocialOverlayAchievement::Write(FOverlayJsonObject& Out) const
{
	PutText(Out, u"id", Id);
	PutText(Out, u"name", Name);
	PutText(Out, u"description", Description);
	PutText(Out, u"completionDescription", CompletionDescription);
	PutText(Out, u"iconUrl", IconUrl);
	// Status is a plain value here, unlike the optional statuses of presences and intents, so the
	// key is written each time.
	PutText(Out, u"status", EnumText(AchievementStatuses, Status));
	if (Progress.HasValue())
	{
		Put(Out, u"progress", FJsonTypedValue(Progress.Get()));
	}
	PutTime(Out, u"unlockTime", UnlockTime);
	// The list goes whole. Set but empty gives [], while unset leaves "statInfo" out and the page
	// keeps what it has.
	if (StatInfo.HasValue())
	{
		Put(Out, u"statInfo", ArrayOf(StatInfo.Get().Items, [](const FSocialOverlayStatInfo& Stat) {
			FOverlayJsonObject Members;
			PutText(Members, u"name", Stat.Name);
			// A stat without a current value still goes out with its threshold, just without
			// "current".
			if (Stat.Current.HasValue())
			{
				Put(Members, u"current", FJsonTypedValue(Stat.Current.Get()));
			}
			Put(Members, u"threshold", FJsonTypedValue(Stat.Threshold));
			return FJsonTypedValue(Members);
		}));
	}
}

void FSocialOverlayLeaderboard::Write(FOverlayJsonObject& Out) const
{
	PutText(Out, u"id", Id);
	PutText(Out, u"name", Name);
	Put(Out, u"sortIndex", FJsonTypedValue(SortIndex));
}

void FSocialOverlayLeaderboardRecord::Write(FOverlayJsonObject& Out) const
{
	// The rank is both data and the key of this collection, so a record that moves from rank 3 to
	// 2 is seen as changes to the entries at ranks 2 and 3, not as a move.
	Put(Out, u"rank", FJsonTypedValue(Rank));
	Put(Out, u"score", FJsonTypedValue(Score));
	PutText(Out, u"userId", User.IdToString());
	PutText(Out, u"userIdType", User.KindToString());
	PutText(Out, u"displayName", DisplayName);
}

// Used where there is no account record. Platform is set so that the page is told it is unknown,
// while the unset id and texts are left out.
FSocialOverlayAccountInfo FSocialOverlayAccountInfo::Default()
{
	FSocialOverlayAccountInfo Record;
	Record.Platform = static_cast<uint8>(ESocialOverlayPlatform::Unknown);
	return Record;
}

void FSocialOverlayAccountInfo::Write(FOverlayJsonObject& Out) const
{
	if (Id.HasValue())
	{
		PutAccount(Out, u"id", Id.Get());
	}
	PutText(Out, u"displayName", DisplayName);
	// This puts the account's token into the payload, so neither the payload nor the script built
	// from it may be logged.
	PutText(Out, u"authToken", AuthToken);
	PutText(Out, u"displayNameSource", DisplayNameSource);
	PutEnum(Out, u"platform", Platforms, Platform);
	if (Identities.HasValue())
	{
		Put(Out, u"identities", ArrayOf(Identities.Get().Items, [](const FSocialOverlayIdentity& Identity) {
			FOverlayJsonObject Members;
			// An entry without an identity loses "source" and "id" but stays in the array with its
			// display name.
			if (Identity.Identity.HasValue())
			{
				PutText(Members, u"source", Identity.Identity.Get().KindToString());
				PutText(Members, u"id", Identity.Identity.Get().IdToString());
			}
			PutText(Members, u"displayName", Identity.DisplayName);
			return FJsonTypedValue(Members);
		}));
	}
}

// Used where there is no game record. IsLobbyOwner stays unset, so a full push sends the other
// three flags as false and leaves "isLobbyOwner" out.
FSocialOverlayGameInfo FSocialOverlayGameInfo::Default()
{
	FSocialOverlayGameInfo Record;
	Record.InvitesAllowed = false;
	Record.Active = false;
	Record.IsLobby = false;
	return Record;
}

void FSocialOverlayGameInfo::Write(FOverlayJsonObject& Out) const
{
	PutText(Out, u"appId", AppId);
	PutText(Out, u"appName", AppName);
	PutBool(Out, u"invitesAllowed", InvitesAllowed);
	PutBool(Out, u"active", Active);
	PutBool(Out, u"isLobby", IsLobby);
	PutBool(Out, u"isLobbyOwner", IsLobbyOwner);
}

void FSocialOverlayAppInfo::Write(FOverlayJsonObject& Out) const
{
	PutText(Out, u"locale", Locale);
	PutBool(Out, u"visible", Visible);
	PutBool(Out, u"exclusiveInput", ExclusiveInput);
	PutEnum(Out, u"displayPreference", DisplayPreferences, DisplayPreference);
	PutEnum(Out, u"launchPlatform", LaunchPlatforms, LaunchPlatform);
}

FSocialOverlayHotkeyInfo FSocialOverlayHotkeyInfo::Default()
{
	FSocialOverlayHotkeyInfo Record;
	Record.Pressed = false;
	return Record;
}

void FSocialOverlayHotkeyInfo::Write(FOverlayJsonObject& Out) const
{
	if (Name.HasValue())
	{
		// A hotkey that was removed arrives here as a set, empty list and goes out as [], which
		// clears the name on the page.
		Put(Out, u"name", FJsonTypedValue(Name.Get().Items));
	}
	PutBool(Out, u"pressed", Pressed);
}

// Used where there is no error to report. It reads the clock at each call, so two defaults made at
// different times can differ in LastUpdated.
FSocialOverlayLastError FSocialOverlayLastError::Default()
{
	FSocialOverlayLastError Record;
	Record.RelatedIntentName = FString(u"undefined");
	Record.LastUpdated = FCalendarTime(CachedUtcNowTicks());
	return Record;
}

void FSocialOverlayLastError::Write(FOverlayJsonObject& Out) const
{
	PutText(Out, u"errorCode", ErrorCode);
	PutText(Out, u"errorMessage", ErrorMessage);
	PutText(Out, u"relatedIntentName", RelatedIntentName);
	// Not optional, unlike the other times written here, so each error the page receives carries a
	// time.
	Put(Out, u"lastUpdated", FJsonTypedValue(LastUpdated));
}

void FSocialOverlayCurrentLeaderboard::Write(FOverlayJsonObject& Out) const
{
	// The page reads the key as it is spelled here.
	PutBool(Out, u"isWorldLeadboard", IsWorldLeaderboard);
	PutTime(Out, u"startTime", StartTime);
	PutTime(Out, u"endTime", EndTime);
	PutText(Out, u"id", Id);
	PutText(Out, u"name", Name);
}

// Gives every section the same reason, the text the caller built for this push. A diff with
// nothing in it gives an empty array, which TickPayload takes as a sign to send nothing.
TArray<FJsonTypedValue> BuildSocialOverlayPayload(const FSocialOverlayStateDiff& Diff, const FString& Reason)
{
	// The last value must name a member that the entry's Write puts out, with the same form
	// KeyValue gives a removed key. Otherwise the page cannot match updates and removals to its
	// entries.
	static constexpr FSectionInfo Friends{u"friends", u"friends", 1, 2, 210929, u"key"};
	static constexpr FSectionInfo Requests{u"platform-requests", u"pending-platform-requests", 1, 0, 210824, u"id"};
	static constexpr FSectionInfo Presences{u"presence", u"presences", 1, 2, 220209, u"key"};
	static constexpr FSectionInfo Account{u"account", u"account-info", 1, 1, 211110, nullptr};
	static constexpr FSectionInfo PendingInvites{u"game", u"pending-game-invites", 1, 2, 211103, u"key"};
	static constexpr FSectionInfo OutgoingInvite{u"game", u"outgoing-game-invite", 1, 1, 211103, u"key"};
	static constexpr FSectionInfo Game{u"game", u"game-info", 1, 0, 211103, nullptr};
	static constexpr FSectionInfo App{u"application", u"app-info", 1, 1, 220207, nullptr};
	static constexpr FSectionInfo Hotkey{u"application", u"hotkey-info", 1, 0, 220207, nullptr};
	static constexpr FSectionInfo Intents{u"application", u"intent-status", 1, 0, 220207, u"correlationId"};
	static constexpr FSectionInfo LastError{u"application", u"last-error", 1, 1, 220207, nullptr};
	static constexpr FSectionInfo Achievements{u"achievements", u"achievements", 1, 0, 200818, u"id"};
	static constexpr FSectionInfo Leaderboards{u"leaderboards", u"leaderboards", 1, 0, 200818, u"id"};
	static constexpr FSectionInfo CurrentBoard{u"leaderboards", u"current-leaderboard", 1, 0, 200818, nullptr};
	static constexpr FSectionInfo BoardRecords{u"leaderboards", u"current-leaderboard-records", 1, 0, 200818, u"rank"};

	TArray<FJsonTypedValue> Out;
	// Keep this in the same order as ForEachSection, which decides who draws on the push budget
	// first. A section missing here would be recorded as sent in the diff but never reach the
	// page.
	WriteSection(Out, Friends, Diff.Friends, Reason);
	WriteSection(Out, Requests, Diff.PlatformRequests, Reason);
	WriteSection(Out, Presences, Diff.Presences, Reason);
	WriteSection(Out, Account, Diff.AccountInfo, Reason);
	WriteSection(Out, PendingInvites, Diff.PendingGameInvites, Reason);
	WriteSection(Out, OutgoingInvite, Diff.OutgoingGameInvites, Reason);
	WriteSection(Out, Game, Diff.GameInfo, Reason);
	WriteSection(Out, App, Diff.AppInfo, Reason);
	WriteSection(Out, Hotkey, Diff.HotkeyInfo, Reason);
	WriteSection(Out, Intents, Diff.IntentStatus, Reason);
	WriteSection(Out, LastError, Diff.LastError, Reason);
	WriteSection(Out, Achievements, Diff.Achievements, Reason);
	WriteSection(Out, Leaderboards, Diff.Leaderboards, Reason);
	WriteSection(Out, CurrentBoard, Diff.CurrentLeaderboard, Reason);
	WriteSection(Out, BoardRecords, Diff.CurrentLeaderboardRecords, Reason);
	return Out;
}
} // namespace Zelk::Farlink
