// What one push to the social overlay's page carries: the full state after a load, then only what
// changed, at most 300 collection entries a push; and the partial entries of an update.
#include "UI/SocialOverlayState.h"

#include "UI/SocialOverlayJavascript.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// A field of a partial entry: the current value when it is new or differs, the reset value when it
// disappeared, nothing when it is unset in both or unchanged.
template <typename T>
void PartialField(TMaybe<T>& Out, const TMaybe<T>& Current, const TMaybe<T>& Last, const T& Reset)
{
	if (Current.HasValue())
	{
		// Entries that both hold "A" leave Out unset, so the field is not written. "A" before and
		// "B" now sends "B".
		if (!Last.HasValue() || !(Last.Get() == Current.Get()))
		{
			Out = Current.Get();
		}
	}
	else if (Last.HasValue())
	{
		// Goes out once: the caller then stores the current state as sent, where the field is
		// unset, and the next diff finds it unset on both sides. The page cannot tell a reset from
		// a real value equal to it.
		Out = Reset;
	}
}

// A text that disappeared becomes a set, empty one, which PutText still writes.
void PartialText(TMaybe<FString>& Out, const TMaybe<FString>& Current, const TMaybe<FString>& Last)
{
	PartialField(Out, Current, Last, FString());
}

void PartialBool(TMaybe<bool>& Out, const TMaybe<bool>& Current, const TMaybe<bool>& Last)
{
	PartialField(Out, Current, Last, false);
}

// Reset is taken as the enumerator and narrowed here to the stored byte, so each caller can name
// the value that means "gone" for its field.
void PartialEnum(TMaybe<uint8>& Out, const TMaybe<uint8>& Current, const TMaybe<uint8>& Last, auto Reset)
{
	PartialField(Out, Current, Last, static_cast<uint8>(Reset));
}

// A time that disappeared is sent as the Unix epoch: the page has no way to unset a field, and the
// epoch reads as "never" to it.
void PartialTime(TMaybe<FCalendarTime>& Out, const TMaybe<FCalendarTime>& Current, const TMaybe<FCalendarTime>& Last)
{
	PartialField(Out, Current, Last, FCalendarTime::UnixEpoch);
}

// Lists are compared and sent as a whole. One changed item resends all of them, since the page
// gets no item keys to merge by.
template <typename T>
void PartialList(TMaybe<TOverlayList<T>>& Out, const TMaybe<TOverlayList<T>>& Current, const TMaybe<TOverlayList<T>>& Last)
{
	PartialField(Out, Current, Last, TOverlayList<T>());
}

// The limit is shared by all sections of a push: Used runs on from one to the next and is not
// restarted.
constexpr int32 BudgetLimit = SocialOverlayPushBudget;

// Sends a collection whole, as far as the budget allows, and queues the rest in ChangedKeys for
// later updates. With a limit of 300 and 100 used, a collection of 250 sends 200 entries now and
// leaves 50 keys queued. Last ends up holding exactly what was sent.
template <typename TEntry>
void FullSection(TOverlayCollectionDiff<TEntry>& Diff, TOverlayCollection<TEntry>& Last, TOverlayCollection<TEntry>& Current, int32& Used,
	bool& bMorePending)
{
	Diff.bFullState = true;
	const int32 Count = Current.Entries.Num();
	// With 100 used, 199 entries take this short way and bring Used to 299.
	if (Count + Used < BudgetLimit)
	{
		Diff.State.Reserve(Count);
		for (const auto& Pair : Current.Entries)
		{
			Diff.State.Add(Pair.Value);
		}
		Last.Entries = Current.Entries;
		Used += Count;
		// Everything pending is covered by the full state, so the queued keys would only cause
		// needless comparisons.
		Current.ChangedKeys.Clear();
		return;
	}
	bMorePending = true;
	// The page's copy is about to be replaced, so what it was sent before no longer counts. An old
	// entry left here would later go out as an update to something the page does not have.
	Last.Entries.Clear();
	Current.ChangedKeys.Clear();
	// Tested with >= because single records are charged without a check and can carry Used past
	// the limit. No entry goes out now, but bFullState still makes the page drop its old ones.
	if (Used >= BudgetLimit)
	{
		Current.ChangedKeys.Reserve(Count);
		for (const auto& Pair : Current.Entries)
		{
			Current.ChangedKeys.Add(Pair.Key);
		}
		return;
	}
	Diff.State.Reserve(BudgetLimit - Used);
	for (const auto& Pair : Current.Entries)
	{
		if (Used < BudgetLimit)
		{
			Diff.State.Add(Pair.Value);
			// Recorded only for entries that are sent. The keys queued below have no entry in
			// Last, so UpdateSection will send them as additions.
			Last.Entries.Put(Pair.Key, Pair.Value);
			++Used;
		}
		else
		{
			Current.ChangedKeys.Add(Pair.Key);
		}
	}
}

// A single record costs one and is sent even when the budget is spent, as it cannot be split. The
// unnamed parameter keeps the signature equal to the collection's, so one call fits both.
template <typename TRecord>
void FullSection(TOverlaySingleDiff<TRecord>& Diff, TOverlaySingle<TRecord>& Last, TOverlaySingle<TRecord>& Current, int32& Used, bool&)
{
	// Marks the section as present even if the record is unset, so that the page is sent the
	// defaults.
	Diff.bSection = true;
	Diff.FullState = Current.Record;
	Last.Record = Current.Record;
	++Used;
	Current.bChanged = false;
}

// Sends what became of the keys changed since the last push, by comparing the current entry with
// the one last sent. Several changes to one key between pushes therefore collapse into one.
template <typename TEntry>
void UpdateSection(TOverlayCollectionDiff<TEntry>& Diff, TOverlayCollection<TEntry>& Last, TOverlayCollection<TEntry>& Current, int32& Used,
	bool& bMorePending)
{
	using FKey = typename TEntry::KeyType;
	if (Current.ChangedKeys.IsEmpty())
	{
		return;
	}
	// The keys are copied first because the second loop removes them from ChangedKeys, which must
	// not change while it is being walked.
	TArray<FKey> Handled;
	Handled.Reserve(Current.ChangedKeys.Num());
	for (const FKey& Key : Current.ChangedKeys)
	{
		if (Used >= BudgetLimit)
		{
			break;
		}
		// The charge is per key looked at, so a key that turns out unchanged uses budget too. With
		// 350 changed keys and nothing used, 300 are handled and 50 wait.
		++Used;
		Handled.Add(Key);
	}
	for (const FKey& Key : Handled)
	{
		// The pair decides the case: only current is an addition, both an update if they differ,
		// only sent a removal. Neither means the entry came and went between pushes, and the page
		// hears nothing.
		const TEntry* Now = Current.Entries.Find(Key);
		TEntry* Sent = Last.Entries.Find(Key);
		if (Now && !Sent)
		{
			Diff.Add.Add(*Now);
			Last.Entries.Put(Key, *Now);
		}
		else if (Now && Sent)
		{
			if (!(*Now == *Sent))
			{
				// The partial entry must be built before the next line overwrites the sent copy,
				// or nothing would differ.
				Diff.Update.Add(TEntry::Partial(*Now, *Sent));
				*Sent = *Now;
			}
		}
		else if (Sent)
		{
			Diff.Removed.Add(Key);
			Last.Entries.Remove(Key);
		}
		// Done in every case, even when nothing was sent, or the key would be looked at again on
		// each push.
		Current.ChangedKeys.Remove(Key);
	}
	if (!Current.ChangedKeys.IsEmpty())
	{
		bMorePending = true;
	}
}

// The last error goes whole whenever it differs; every other record as its partial form.
template <typename TRecord>
TRecord PartialRecord(const TMaybe<TRecord>& Current, const TMaybe<TRecord>& Last)
{
	// Without a current record the defaults are compared, so old fields are reset. Without a sent
	// one the comparison is against an empty record, so every set field goes out.
	return TRecord::Partial(Current.HasValue() ? Current.Get() : TRecord::Default(), Last.HasValue() ? Last.Get() : TRecord());
}
template <>
FSocialOverlayLastError PartialRecord(const TMaybe<FSocialOverlayLastError>& Current, const TMaybe<FSocialOverlayLastError>&)
{
	return Current.HasValue() ? Current.Get() : FSocialOverlayLastError::Default();
}

// Like the full form, this does not look at the limit: a changed record goes out even after
// collections have spent the budget.
template <typename TRecord>
void UpdateSection(TOverlaySingleDiff<TRecord>& Diff, TOverlaySingle<TRecord>& Last, TOverlaySingle<TRecord>& Current, int32& Used, bool&)
{
	if (!Current.bChanged)
	{
		return;
	}
	// Cleared before the comparison, so a record that was changed and then changed back is settled
	// here at no cost.
	Current.bChanged = false;
	if (Current.Record.HasValue() && Last.Record.HasValue() && Current.Record.Get() == Last.Record.Get())
	{
		return;
	}
	++Used;
	Diff.PartialUpdate = PartialRecord(Current.Record, Last.Record);
	Last.Record = Current.Record;
}

// Visits the sections in the page's order with the feature that owns each.
template <typename TVisit>
void ForEachSection(FSocialOverlayStateDiff& Diff, FSocialOverlayState& Last, FSocialOverlayState& Current, TVisit&& Visit)
{
	using E = EOverlayFeature;
	// The order also decides who gets the budget. Many changed friends can use it up before
	// presences or achievements have their turn, and those then wait for a later push. A diff,
	// last and current must be named for the same section in each line.
	Visit(E::Friends, Diff.Friends, Last.Friends, Current.Friends);
	Visit(E::PlatformRequests, Diff.PlatformRequests, Last.PlatformRequests, Current.PlatformRequests);
	Visit(E::Presence, Diff.Presences, Last.Presences, Current.Presences);
	Visit(E::Account, Diff.AccountInfo, Last.AccountInfo, Current.AccountInfo);
	Visit(E::Game, Diff.PendingGameInvites, Last.PendingGameInvites, Current.PendingGameInvites);
	Visit(E::Game, Diff.OutgoingGameInvites, Last.OutgoingGameInvites, Current.OutgoingGameInvites);
	Visit(E::Game, Diff.GameInfo, Last.GameInfo, Current.GameInfo);
	Visit(E::Application, Diff.AppInfo, Last.AppInfo, Current.AppInfo);
	Visit(E::Application, Diff.HotkeyInfo, Last.HotkeyInfo, Current.HotkeyInfo);
	Visit(E::Application, Diff.IntentStatus, Last.IntentStatus, Current.IntentStatus);
	Visit(E::Application, Diff.LastError, Last.LastError, Current.LastError);
	Visit(E::Achievements, Diff.Achievements, Last.Achievements, Current.Achievements);
	Visit(E::Leaderboards, Diff.Leaderboards, Last.Leaderboards, Current.Leaderboards);
	Visit(E::Leaderboards, Diff.CurrentLeaderboard, Last.CurrentLeaderboard, Current.CurrentLeaderboard);
	Visit(E::Leaderboards, Diff.CurrentLeaderboardRecords, Last.CurrentLeaderboardRecords, Current.CurrentLeaderboardRecords);
}
} // namespace

// The partial forms copy the key unconditionally, as the page needs it to find the entry. Here a
// change of name alone gives the key and the name, plus the account if there is one.
FSocialOverlayFriend FSocialOverlayFriend::Partial(const FSocialOverlayFriend& Current, const FSocialOverlayFriend& Last)
{
	FSocialOverlayFriend Out;
	Out.Key = Current.Key;
	PartialText(Out.DisplayName, Current.DisplayName, Last.DisplayName);
	PartialEnum(Out.Type, Current.Type, Last.Type, ESocialOverlayFriendType::Incoming);
	// Not compared: the account is sent whole if either side has one, and a default one tells the
	// page it is gone.
	if (Current.Zelk.HasValue() || Last.Zelk.HasValue())
	{
		Out.Zelk = Current.Zelk.HasValue() ? Current.Zelk.Get() : FSocialOverlayZelkAccount();
	}
	return Out;
}

// Id and action go out in every update. Only the target is reduced to its changed fields.
FSocialOverlayPlatformRequest FSocialOverlayPlatformRequest::Partial(const FSocialOverlayPlatformRequest& Current,
	const FSocialOverlayPlatformRequest& Last)
{
	FSocialOverlayPlatformRequest Out;
	Out.Id = Current.Id;
	Out.Action = Current.Action;
	if (Current.Target.HasValue() || Last.Target.HasValue())
	{
		// A missing target is read as one with no fields, so gaining or losing it becomes a plain
		// change of its two fields. Losing it resets the user id to null and the name to an empty
		// text.
		const FSocialOverlayRequestTarget Now = Current.Target.HasValue() ? Current.Target.Get() : FSocialOverlayRequestTarget();
		const FSocialOverlayRequestTarget Sent = Last.Target.HasValue() ? Last.Target.Get() : FSocialOverlayRequestTarget();
		FSocialOverlayRequestTarget Target;
		PartialField(Target.UserId, Now.UserId, Sent.UserId, static_cast<QNV_ZelkAccountId>(nullptr));
		PartialText(Target.DisplayName, Now.DisplayName, Sent.DisplayName);
		// Set even when neither field changed, which goes out as an empty "target" object.
		Out.Target = Target;
	}
	return Out;
}

// A status that goes from online to away, with the rest the same, gives an entry holding just the
// identity and the new status.
FSocialOverlayPresence FSocialOverlayPresence::Partial(const FSocialOverlayPresence& Current, const FSocialOverlayPresence& Last)
{
	FSocialOverlayPresence Out;
	Out.Key = Current.Key;
	PartialEnum(Out.Status, Current.Status, Last.Status, ESocialOverlayPresenceStatus::Unknown);
	PartialText(Out.AppId, Current.AppId, Last.AppId);
	PartialText(Out.AppName, Current.AppName, Last.AppName);
	PartialBool(Out.Joinable, Current.Joinable, Last.Joinable);
	PartialBool(Out.SameSession, Current.SameSession, Last.SameSession);
	PartialEnum(Out.Platform, Current.Platform, Last.Platform, ESocialOverlayPlatform::Unknown);
	PartialText(Out.IntegratedPlatform, Current.IntegratedPlatform, Last.IntegratedPlatform);
	PartialText(Out.DetailedStatus, Current.DetailedStatus, Last.DetailedStatus);
	PartialText(Out.LobbyId, Current.LobbyId, Last.LobbyId);
	return Out;
}

FSocialOverlayPendingGameInvite FSocialOverlayPendingGameInvite::Partial(const FSocialOverlayPendingGameInvite& Current,
	const FSocialOverlayPendingGameInvite& Last)
{
	FSocialOverlayPendingGameInvite Out;
	Out.Key = Current.Key;
	PartialText(Out.AppId, Current.AppId, Last.AppId);
	PartialText(Out.AppName, Current.AppName, Last.AppName);
	PartialText(Out.DisplayName, Current.DisplayName, Last.DisplayName);
	PartialBool(Out.HasNative, Current.HasNative, Last.HasNative);
	return Out;
}

FSocialOverlayOutgoingGameInvite FSocialOverlayOutgoingGameInvite::Partial(const FSocialOverlayOutgoingGameInvite& Current,
	const FSocialOverlayOutgoingGameInvite& Last)
{
	FSocialOverlayOutgoingGameInvite Out;
	Out.Key = Current.Key;
	PartialText(Out.AppId, Current.AppId, Last.AppId);
	return Out;
}

// A status that disappeared is sent as processing, the one state that PruneOneShotState does not
// treat as finished.
FSocialOverlayIntentStatus FSocialOverlayIntentStatus::Partial(const FSocialOverlayIntentStatus& Current, const FSocialOverlayIntentStatus& Last)
{
	FSocialOverlayIntentStatus Out;
	Out.CorrelationId = Current.CorrelationId;
	PartialText(Out.Id, Current.Id, Last.Id);
	PartialText(Out.IntentName, Current.IntentName, Last.IntentName);
	PartialText(Out.ErrorCode, Current.ErrorCode, Last.ErrorCode);
	PartialText(Out.ErrorMessage, Current.ErrorMessage, Last.ErrorMessage);
	PartialEnum(Out.Status, Current.Status, Last.Status, ESocialOverlayIntentStatus::Processing);
	return Out;
}

FSocialOverlayAchievement FSocialOverlayAchievement::Partial(const FSocialOverlayAchievement& Current, const FSocialOverlayAchievement& Last)
{
	FSocialOverlayAchievement Out;
	// These are copied without comparison and so are repeated in each update. The fields after
	// them go out only when they changed.
	Out.Id = Current.Id;
	Out.Name = Current.Name;
	Out.Description = Current.Description;
	Out.IconUrl = Current.IconUrl;
	Out.Status = Current.Status;
	PartialText(Out.CompletionDescription, Current.CompletionDescription, Last.CompletionDescription);
	PartialField(Out.Progress, Current.Progress, Last.Progress, 0.0);
	PartialTime(Out.UnlockTime, Current.UnlockTime, Last.UnlockTime);
	PartialList(Out.StatInfo, Current.StatInfo, Last.StatInfo);
	return Out;
}

FSocialOverlayAccountInfo FSocialOverlayAccountInfo::Partial(const FSocialOverlayAccountInfo& Current, const FSocialOverlayAccountInfo& Last)
{
	FSocialOverlayAccountInfo Out;
	// A lost account is sent as a set, null id. Leaving it unset would let the page keep the old
	// one.
	PartialField(Out.Id, Current.Id, Last.Id, static_cast<QNV_ZelkAccountId>(nullptr));
	PartialText(Out.DisplayName, Current.DisplayName, Last.DisplayName);
	PartialText(Out.AuthToken, Current.AuthToken, Last.AuthToken);
	PartialText(Out.DisplayNameSource, Current.DisplayNameSource, Last.DisplayNameSource);
	PartialEnum(Out.Platform, Current.Platform, Last.Platform, ESocialOverlayPlatform::Unknown);
	PartialList(Out.Identities, Current.Identities, Last.Identities);
	return Out;
}

// When the game record disappears, Current is the default one. Flags that were true go out as
// false, the app texts as empty, and IsLobbyOwner, which the default leaves unset, is reset to
// false.
FSocialOverlayGameInfo FSocialOverlayGameInfo::Partial(const FSocialOverlayGameInfo& Current, const FSocialOverlayGameInfo& Last)
{
	FSocialOverlayGameInfo Out;
	PartialText(Out.AppId, Current.AppId, Last.AppId);
	PartialText(Out.AppName, Current.AppName, Last.AppName);
	PartialBool(Out.InvitesAllowed, Current.InvitesAllowed, Last.InvitesAllowed);
	PartialBool(Out.Active, Current.Active, Last.Active);
	PartialBool(Out.IsLobby, Current.IsLobby, Last.IsLobby);
	PartialBool(Out.IsLobbyOwner, Current.IsLobbyOwner, Last.IsLobbyOwner);
	return Out;
}

FSocialOverlayAppInfo FSocialOverlayAppInfo::Partial(const FSocialOverlayAppInfo& Current, const FSocialOverlayAppInfo& Last)
{
	FSocialOverlayAppInfo Out;
	PartialText(Out.Locale, Current.Locale, Last.Locale);
	PartialBool(Out.Visible, Current.Visible, Last.Visible);
	PartialBool(Out.ExclusiveInput, Current.ExclusiveInput, Last.ExclusiveInput);
	// A preference that disappeared moves the page back to the top left.
	PartialEnum(Out.DisplayPreference, Current.DisplayPreference, Last.DisplayPreference, ESocialOverlayDisplayPreference::TopLeft);
	PartialEnum(Out.LaunchPlatform, Current.LaunchPlatform, Last.LaunchPlatform, ESocialOverlayLaunchPlatform::Unknown);
	return Out;
}

// Releasing the key changes one field, so the name is not sent again.
FSocialOverlayHotkeyInfo FSocialOverlayHotkeyInfo::Partial(const FSocialOverlayHotkeyInfo& Current, const FSocialOverlayHotkeyInfo& Last)
{
	FSocialOverlayHotkeyInfo Out;
	PartialList(Out.Name, Current.Name, Last.Name);
	PartialBool(Out.Pressed, Current.Pressed, Last.Pressed);
	return Out;
}

FSocialOverlayCurrentLeaderboard FSocialOverlayCurrentLeaderboard::Partial(const FSocialOverlayCurrentLeaderboard& Current,
	const FSocialOverlayCurrentLeaderboard& Last)
{
	FSocialOverlayCurrentLeaderboard Out;
	PartialBool(Out.IsWorldLeaderboard, Current.IsWorldLeaderboard, Last.IsWorldLeaderboard);
	PartialTime(Out.StartTime, Current.StartTime, Last.StartTime);
	PartialTime(Out.EndTime, Current.EndTime, Last.EndTime);
	PartialText(Out.Id, Current.Id, Last.Id);
	PartialText(Out.Name, Current.Name, Last.Name);
	return Out;
}

// Builds the first push after a load. It changes more than Diff: LastSent is rewritten to match
// what goes out, and the queued changes in Current are cleared or refilled. Call it once per push,
// and send the result.
FSocialOverlayStateDiff& BuildFullStateDiff(FSocialOverlayStateDiff& Diff, FSocialOverlayState& LastSent, FSocialOverlayState& Current,
	FOverlayFeatureSet Features)
{
	// Clears what an earlier build left, so the budget count and the pending mark start anew. The
	// reference returned is the caller's own Diff.
	Diff = FSocialOverlayStateDiff();
	ForEachSection(Diff, LastSent, Current, [&](EOverlayFeature Feature, auto& SectionDiff, auto& Last, auto& Now) {
		// A section whose feature is off is not touched at all: its sent copy and queued changes
		// stay as they are.
		if (Features.Contains(static_cast<int32>(Feature)))
		{
			// The argument types choose between the collection and the single form, which is why
			// the lambda is generic. Both draw on the count kept in this same Diff.
			FullSection(SectionDiff, Last, Now, Diff.Budget, Diff.bMorePending);
		}
	});
	return Diff;
}

// Works on the state the previous build left in LastSent, so a page's first push has to come from
// BuildFullStateDiff. Keys that did not fit earlier are still in ChangedKeys and are taken up
// here.
FSocialOverlayStateDiff& BuildUpdateDiff(FSocialOverlayStateDiff& Diff, FSocialOverlayState& LastSent, FSocialOverlayState& Current,
	FOverlayFeatureSet Features)
{
	Diff = FSocialOverlayStateDiff();
	ForEachSection(Diff, LastSent, Current, [&](EOverlayFeature Feature, auto& SectionDiff, auto& Last, auto& Now) {
		if (Features.Contains(static_cast<int32>(Feature)))
		{
			UpdateSection(SectionDiff, Last, Now, Diff.Budget, Diff.bMorePending);
		}
	});
	return Diff;
}

// Drops what the page needs to hear only once. It must run after the diff is built, as TickPayload
// does, since the diff holds copies by then; run before, it would remove results before they were
// read.
void PruneOneShotState(FSocialOverlayState& Current)
{
	// Keys are gathered first because removing an entry would disturb the walk over the same
	// collection.
	TArray<FString> Finished;
	for (const auto& Pair : Current.IntentStatus.Entries)
	{
		const TMaybe<uint8>& Status = Pair.Value.Status;
		// An intent without a status counts as finished, like one that is complete or failed. Only
		// those still processing are kept.
		if (!Status.HasValue() || Status.Get() != static_cast<uint8>(ESocialOverlayIntentStatus::Processing))
		{
			Finished.Add(Pair.Key);
		}
	}
	for (const FString& Key : Finished)
	{
		Current.IntentStatus.Remove(Key);
	}
	// A state without an error is left alone, so repeated calls do not touch it.
	if (Current.LastError.Record.HasValue())
	{
		Current.LastError.Clear();
	}
}
} // namespace Zelk::Farlink
