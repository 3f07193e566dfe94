// The social overlay's document and its pushes: what each section writes (defaults, enumerations,
// keys, removed keys) and what the full and update builders put into a push (the 300-entry budget,
// partial entries and reset values, case-only changes, disabled features, one-shot state).
#include "Misc/AccountIdRegistry.h"
#include "TestText.h"
#include "UI/JavascriptBridge.h"
#include "UI/SocialOverlayJavascript.h"
#include "UI/SocialOverlayState.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// The registry is created on first use, so a test works whether it runs alone or after others. It
// stays in place for later calls, which is why the same text can be interned again as the key of
// the same entry.
QNV_ZelkAccountId Account(const std::string& Text)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	return FAccountIdRegistry::Get()->InternZelkAccountId(FStringOf(Text));
}

// Friend and Presence both take their key from here, so one index names the same account in both
// collections: index 5 is "[ZELK]friend-5" in either section.
FAccountIdVariant Identity(int32 Index)
{
	return FAccountIdVariant(Account("friend-" + std::to_string(Index)));
}

// Sets just the key and a display name. Tests that need a type or a Zelk account add them, and
// then a later update can show those fields changing while the name stays out of it.
FSocialOverlayFriend Friend(int32 Index)
{
	FSocialOverlayFriend Entry;
	Entry.Key = Identity(Index);
	Entry.DisplayName = FStringOf("Friend " + std::to_string(Index));
	return Entry;
}

FSocialOverlayPresence Presence(int32 Index)
{
	FSocialOverlayPresence Entry;
	Entry.Key = Identity(Index);
	Entry.Status = static_cast<uint8>(ESocialOverlayPresenceStatus::Online);
	return Entry;
}

// The document's text, as the page is handed it.
std::string Document(const FSocialOverlayStateDiff& Diff, const char16_t* Reason = u"[update]")
{
	const TArray<FJsonTypedValue> Sections = BuildSocialOverlayPayload(Diff, FString(Reason));
	// The cast turns the temporary value into something whose address can be taken. The temporary
	// lives until the end of this return expression, so the pointer stays valid while the text is
	// made.
	return Utf8Of(FJavascriptBridge::ToJavascriptText(&static_cast<const FJsonTypedValue&>(FJsonTypedValue(Sections))));
}

// Returns the opening of a section with its object left unclosed: callers append the state and the
// closing brace themselves. The reason is fixed to "[update]", which matches the default of
// Document, so a text built with another reason won't compare equal.
std::string Head(const char* Feature, const char* Name, const char* Version, bool bCollection, const char* KeyName = nullptr)
{
	std::string Text = std::string(R"({"feature":")") + Feature + R"(","name":")" + Name + R"(","reason":"[update]","version":")" + Version +
		R"(","collection":)" + (bCollection ? "true" : "false");
	if (KeyName)
	{
		Text += std::string(R"(,"keyName":")") + KeyName + "\"";
	}
	return Text;
}

const FOverlayFeatureSet Everything = FOverlayFeatureSet::All();

TEST(SocialOverlayPayloadTest, NothingPresentIsAnEmptyDocument)
{
	const FSocialOverlayStateDiff Diff;
	EXPECT_EQ(BuildSocialOverlayPayload(Diff, FString(u"[update]")).Num(), 0);
}

TEST(SocialOverlayPayloadTest, AnEmptyFullCollectionTellsThePageToEmptyIt)
{
	FSocialOverlayStateDiff Diff;
	// The flag alone makes the section present. With no entries added, the state is written as an
	// empty array instead of the section being dropped.
	Diff.Friends.bFullState = true;
	EXPECT_EQ(Document(Diff), "[" + Head("friends", "friends", "1.2.210929", true, "key") + R"(,"state":[]}])");
}

TEST(SocialOverlayPayloadTest, SingleSectionsWithoutARecordWriteTheirDefaults)
{
	struct FCase
	{
		const char* Name;
		// A plain function pointer is enough because the lambdas in the table capture nothing.
		// Each one sets only bSection, so the section is present while its record is missing.
		void (*Mark)(FSocialOverlayStateDiff&);
		std::string Expected;
	};
	const FCase Cases[] = {
		{"account", [](FSocialOverlayStateDiff& D) { D.AccountInfo.bSection = true; },
			Head("account", "account-info", "1.1.211110", false) + R"(,"state":{"platform":"unknown"}})"},
		{"game", [](FSocialOverlayStateDiff& D) { D.GameInfo.bSection = true; },
			Head("game", "game-info", "1.0.211103", false) + R"(,"state":{"invitesAllowed":false,"active":false,"isLobby":false}})"},
		{"hot key", [](FSocialOverlayStateDiff& D) { D.HotkeyInfo.bSection = true; },
			Head("application", "hotkey-info", "1.0.220207", false) + R"(,"state":{"pressed":false}})"},
		{"application", [](FSocialOverlayStateDiff& D) { D.AppInfo.bSection = true; },
			Head("application", "app-info", "1.1.220207", false) + R"(,"state":{}})"},
		{"current leaderboard", [](FSocialOverlayStateDiff& D) { D.CurrentLeaderboard.bSection = true; },
			Head("leaderboards", "current-leaderboard", "1.0.200818", false) + R"(,"state":{}})"},
	};
	for (const FCase& Case : Cases)
	{
		FSocialOverlayStateDiff Diff;
		Case.Mark(Diff);
		EXPECT_EQ(Document(Diff), "[" + Case.Expected + "]") << Case.Name;
	}

	// The last error is checked apart from the table because its default holds a time, which the
	// test doesn't compare by value.
	FSocialOverlayStateDiff Diff;
	Diff.LastError.bSection = true;
	const std::string Text = Document(Diff);
	const std::string Prefix =
		"[" + Head("application", "last-error", "1.1.220207", false) + R"(,"state":{"errorCode":"","errorMessage":"","relatedIntentName":"undefined","lastUpdated":")";
	// A text shorter than the prefix also compares unequal, so passing this means the time starts
	// right after it. The 23 characters that follow run down to the milliseconds, as in
	// 2024-05-06T00:00:00.000, and what is left must be the Z and the closing marks.
	ASSERT_EQ(Text.compare(0, Prefix.size(), Prefix), 0) << Text;
	// An ISO 8601 time with milliseconds.
	EXPECT_EQ(Text.substr(Prefix.size() + 23), "Z\"}}]") << Text;
}

TEST(SocialOverlayPayloadTest, EntriesWriteTheirKeysFieldsAndEnumerations)
{
	struct FCase
	{
		const char* Name;
		void (*Fill)(FSocialOverlayStateDiff&);
		std::string ExpectedEntry;
	};
	const FCase Cases[] = {
		{"friend of unknown identity with an unknown type",
			[](FSocialOverlayStateDiff& D) {
				FSocialOverlayFriend Entry;
				// A number outside the enumeration is written as empty text, not left out. The
				// default key likewise still writes all three of its parts, while the unset
				// display name is omitted.
				Entry.Type = 9;
				D.Friends.Add.Add(Entry);
			},
			R"({"key":"[UNKNOWN]","source":"UNKNOWN","id":"","type":""})"},
		{"friend with its Zelk account",
			[](FSocialOverlayStateDiff& D) {
				FSocialOverlayFriend Entry = Friend(1);
				Entry.Type = static_cast<uint8>(ESocialOverlayFriendType::Accepted);
				Entry.Zelk = FSocialOverlayZelkAccount{Account("friend-1"), FString(u"k1")};
				D.Friends.Add.Add(Entry);
			},
			R"({"key":"[ZELK]friend-1","source":"ZELK","id":"friend-1","displayName":"Friend 1","type":"accepted","zelk":{"id":"friend-1","key":"k1"}})"},
		{"request without a target",
			[](FSocialOverlayStateDiff& D) {
				// With no target, params is still written, as an empty object.
				FSocialOverlayPlatformRequest Entry;
				Entry.Id = FString(u"r1");
				Entry.Action = static_cast<uint8>(ESocialOverlayRequestAction::ReportUser);
				D.PlatformRequests.Add.Add(Entry);
			},
			R"({"id":"r1","action":"reportUser","params":{}})"},
		{"request with an unknown action and a target",
			[](FSocialOverlayStateDiff& D) {
				FSocialOverlayPlatformRequest Entry;
				Entry.Id = FString(u"r2");
				Entry.Action = 6;
				Entry.Target = FSocialOverlayRequestTarget{Account("friend-2"), FString(u"Two")};
				D.PlatformRequests.Add.Add(Entry);
			},
			R"({"id":"r2","action":"","params":{"target":{"userId":"friend-2","displayName":"Two"}}})"},
		{"presence with every field",
			[](FSocialOverlayStateDiff& D) {
				FSocialOverlayPresence Entry = Presence(3);
				// Status 3 is a known value and gives "extendedAway", while platform 7 below is
				// not and gives empty text, so one entry covers both outcomes.
				Entry.Status = 3;
				Entry.AppId = FString(u"app");
				Entry.AppName = FString(u"App");
				Entry.Joinable = true;
				Entry.SameSession = false;
				Entry.Platform = 7;
				Entry.IntegratedPlatform = FString(u"ip");
				Entry.DetailedStatus = FString(u"busy");
				Entry.LobbyId = FString(u"l1");
				D.Presences.Add.Add(Entry);
			},
			R"({"key":"[ZELK]friend-3","source":"ZELK","id":"friend-3","status":"extendedAway","appId":"app","appName":"App","joinable":true,)"
			R"("sameSession":false,"platform":"","integratedPlatform":"ip","detailedStatus":"busy","lobbyId":"l1"})"},
		{"achievement without stats, one with a stat lacking its current value",
			[](FSocialOverlayStateDiff& D) {
				FSocialOverlayAchievement Entry;
				Entry.Id = FString(u"a1");
				// Name, description, icon and status are written even when empty or unknown.
				// Progress and stats are optional and appear only once set, as in the second
				// achievement.
				Entry.Status = 4;
				D.Achievements.Add.Add(Entry);
				Entry.Id = FString(u"a2");
				Entry.Status = 1;
				Entry.Progress = 0.5;
				// The middle value is the current one and is left empty, so the stat is written
				// with its name and threshold alone. The threshold 10.0 appears as 10.
				Entry.StatInfo = TOverlayList<FSocialOverlayStatInfo>{{FSocialOverlayStatInfo{FString(u"kills"), {}, 10.0}}};
				D.Achievements.Add.Add(Entry);
			},
			R"({"id":"a1","name":"","description":"","iconUrl":"","status":""},{"id":"a2","name":"","description":"","iconUrl":"",)"
			R"("status":"inprogress","progress":0.5,"statInfo":[{"name":"kills","threshold":10}]})"},
	};
	for (const FCase& Case : Cases)
	{
		FSocialOverlayStateDiff Diff;
		Case.Fill(Diff);
		const std::string Text = Document(Diff);
		// The brackets are part of the searched text, so an extra entry or field in the added list
		// makes the case fail.
		EXPECT_NE(Text.find(R"("add":[)" + Case.ExpectedEntry + "]"), std::string::npos) << Case.Name << "\n" << Text;
	}
}

TEST(SocialOverlayPayloadTest, RemovedKeysAreDisplayTextsTextsOrRankNumbers)
{
	FSocialOverlayStateDiff Diff;
	Diff.Friends.Removed.Add(Identity(4));
	Diff.IntentStatus.Removed.Add(FString(u"c1"));
	// Ranks are numeric keys, so the removed list holds a bare 7 where the other two hold quoted
	// text.
	Diff.CurrentLeaderboardRecords.Removed.Add(7);
	const std::string Text = Document(Diff);
	EXPECT_NE(Text.find(R"("keyName":"key","remove":["[ZELK]friend-4"]})"), std::string::npos) << Text;
	EXPECT_NE(Text.find(R"("keyName":"correlationId","remove":["c1"]})"), std::string::npos) << Text;
	EXPECT_NE(Text.find(R"("keyName":"rank","remove":[7]})"), std::string::npos) << Text;
	// Sections in the page's order.
	EXPECT_LT(Text.find("\"friends\""), Text.find("\"intent-status\""));
	EXPECT_LT(Text.find("\"intent-status\""), Text.find("\"current-leaderboard-records\""));
}

TEST(SocialOverlayPayloadTest, TextKeysThatDifferOnlyInCaseAreOneEntry)
{
	FSocialOverlayState State;
	FSocialOverlayPlatformRequest Request;
	Request.Id = FString(u"Req-1");
	State.PlatformRequests.Put(Request);
	Request.Id = FString(u"REQ-1");
	State.PlatformRequests.Put(Request);
	FSocialOverlayAchievement Achievement;
	Achievement.Id = FString(u"ach");
	State.Achievements.Put(Achievement);
	Achievement.Id = FString(u"ACH");
	State.Achievements.Put(Achievement);
	// The second Put replaces the first entry, and the list of changed keys must treat the two
	// spellings as one as well. Otherwise a single entry would be charged to the budget twice.
	EXPECT_EQ(State.PlatformRequests.Entries.Num(), 1);
	EXPECT_EQ(State.PlatformRequests.ChangedKeys.Num(), 1);
	EXPECT_EQ(State.Achievements.Entries.Num(), 1);
}

// A state with the given numbers of friends and presences, and its last-sent copy.
struct FStates
{
	FSocialOverlayState Current;
	// Building a push records what was sent here and drops the sent keys from the changed keys of
	// Current. The next update compares against this copy, so an entry that didn't fit is still
	// missing from it and goes out as an add.
	FSocialOverlayState Last;
	// Full and Update both build into this one member, so results have to be read before the next
	// call.
	FSocialOverlayStateDiff Diff;

	// Fills Current and leaves Last empty, so to the first push everything is new.
	FStates(int32 Friends, int32 Presences)
	{
		for (int32 Index = 0; Index < Friends; ++Index)
		{
			Current.Friends.Put(Friend(Index));
		}
		for (int32 Index = 0; Index < Presences; ++Index)
		{
			Current.Presences.Put(Presence(Index));
		}
	}
	FSocialOverlayStateDiff& Full(FOverlayFeatureSet Features = Everything) { return BuildFullStateDiff(Diff, Last, Current, Features); }
	FSocialOverlayStateDiff& Update(FOverlayFeatureSet Features = Everything) { return BuildUpdateDiff(Diff, Last, Current, Features); }
};

TEST(SocialOverlayStateDiffTest, AFullPushTakesAtMost300EntriesAndLeavesTheRestPending)
{
	struct FCase
	{
		const char* Name;
		int32 Friends;
		int32 Presences;
		int32 SentFriends;
		int32 SentPresences;
		bool bMorePending;
		int32 NextAdds;
	};
	// Friends are taken before presences from one shared budget: 250 friends leave room for 50 of
	// the 100 presences, and 300 friends leave room for none. The pending flag means the budget
	// was reached, not that something remains. Exactly 300 friends therefore set it although the
	// next update has nothing to add, while 299 don't.
	const FCase Cases[] = {
		{"450 friends", 450, 0, 300, 0, true, 150},
		{"250 friends and 100 presences", 250, 100, 250, 50, true, 50},
		{"exactly 300 friends", 300, 0, 300, 0, true, 0},
		{"299 friends", 299, 0, 299, 0, false, 0},
		{"300 friends then presences", 300, 20, 300, 0, true, 20},
	};
	for (const FCase& Case : Cases)
	{
		FStates States(Case.Friends, Case.Presences);
		// The narrowed set applies to the full push alone. The update further down runs with all
		// features, and its count must still equal the leftover adds.
		const FSocialOverlayStateDiff& Full = States.Full(FOverlayFeatureSet{(1u << 3) | (1u << 7)});
		EXPECT_TRUE(Full.Friends.bFullState) << Case.Name;
		EXPECT_EQ(Full.Friends.State.Num(), Case.SentFriends) << Case.Name;
		EXPECT_EQ(Full.Presences.State.Num(), Case.SentPresences) << Case.Name;
		EXPECT_EQ(Full.bMorePending, Case.bMorePending) << Case.Name;
		EXPECT_EQ(States.Last.Friends.Entries.Num(), Case.SentFriends) << Case.Name;

		const FSocialOverlayStateDiff& Next = States.Update();
		EXPECT_EQ(Next.Friends.Add.Num() + Next.Presences.Add.Num(), Case.NextAdds) << Case.Name;
		// Entries that went out in the full push must not come back as updates or removals.
		EXPECT_EQ(Next.Friends.Update.Num() + Next.Friends.Removed.Num(), 0) << Case.Name;
		EXPECT_FALSE(Next.bMorePending) << Case.Name;
		// Budget counts what a push has used, not what is left: after 450 friends and a full push
		// of 300, the next one reads 150.
		EXPECT_EQ(Next.Budget, Case.NextAdds) << Case.Name;
	}
}

TEST(SocialOverlayStateDiffTest, AnUpdateStopsAtTheBudgetAndKeepsTheRestOfTheKeys)
{
	FStates States(0, 0);
	// An empty full push comes first, so the friends put afterwards go through the update path.
	States.Full();
	for (int32 Index = 0; Index < 310; ++Index)
	{
		States.Current.Friends.Put(Friend(Index));
	}
	const FSocialOverlayStateDiff& First = States.Update();
	EXPECT_EQ(First.Friends.Add.Num(), 300);
	EXPECT_TRUE(First.bMorePending);
	// Keys that didn't fit stay marked as changed, and that is what carries them to the next push:
	// 310 changed less 300 sent leaves 10.
	EXPECT_EQ(States.Current.Friends.ChangedKeys.Num(), 10);
	EXPECT_EQ(States.Update().Friends.Add.Num(), 10);
}

TEST(SocialOverlayStateDiffTest, OnlyRealChangesAreSentAndEachChangedKeyUsesBudget)
{
	FStates States(3, 0);
	// Gives Last the original three friends, which the edits below are compared with.
	States.Full();
	// Changed and changed back.
	FSocialOverlayFriend Entry = Friend(0);
	Entry.DisplayName = FString(u"Someone else");
	States.Current.Friends.Put(Entry);
	// Both calls mark the key as changed, but the final value equals the one last sent, so there
	// is nothing to write.
	States.Current.Friends.Put(Friend(0));
	// Only the case of the letters.
	Entry = Friend(1);
	// "FRIEND 1" compares equal to the "Friend 1" already sent, so a change of case alone doesn't
	// reach the page.
	Entry.DisplayName = FString(u"FRIEND 1");
	States.Current.Friends.Put(Entry);
	// Removed before it was ever sent.
	States.Current.Friends.Put(Friend(77));
	// The key stays marked although the entry is now in neither state, so it yields neither an add
	// nor a removal.
	States.Current.Friends.Remove(Identity(77));
	const FSocialOverlayStateDiff& Diff = States.Update();
	// The three keys are friend-0, friend-1 and friend-77. Each is charged when it is examined,
	// even though no entry results.
	EXPECT_EQ(Diff.Budget, 3);
	EXPECT_FALSE(Diff.Friends.IsPresent());
	EXPECT_EQ(BuildSocialOverlayPayload(Diff, FString(u"[update]")).Num(), 0);
}

TEST(SocialOverlayStateDiffTest, FieldsThatDisappearAreSentWithTheirResetValues)
{
	FStates States(0, 0);
	FSocialOverlayFriend Entry = Friend(5);
	Entry.Type = static_cast<uint8>(ESocialOverlayFriendType::Blocked);
	Entry.Zelk = FSocialOverlayZelkAccount{Account("friend-5"), FString(u"zk")};
	States.Current.Friends.Put(Entry);
	FSocialOverlayPresence Seen = Presence(5);
	Seen.Platform = static_cast<uint8>(ESocialOverlayPlatform::Windows);
	Seen.Joinable = true;
	States.Current.Presences.Put(Seen);
	FSocialOverlayAchievement Achievement;
	Achievement.Id = FString(u"a");
	Achievement.Name = FString(u"A");
	Achievement.UnlockTime = FCalendarTime(2024, 5, 6);
	Achievement.Progress = 1.0;
	States.Current.Achievements.Put(Achievement);
	FSocialOverlayAccountInfo AccountInfo;
	AccountInfo.Id = Account("me");
	AccountInfo.DisplayName = FString(u"Me");
	States.Current.AccountInfo.Set(AccountInfo);
	// Sends all the fields once, so the changes below are seen as fields that went away rather
	// than fields that were never there.
	States.Full();

	// An update leaves out fields that didn't change, such as the friend's display name here. A
	// cleared field therefore has to be sent with a reset value, or it would look the same as an
	// unchanged one.
	Entry.Type.Unset();
	Entry.Zelk.Unset();
	States.Current.Friends.Put(Entry);
	Seen.Status.Unset();
	Seen.Platform.Unset();
	Seen.Joinable.Unset();
	States.Current.Presences.Put(Seen);
	// Unlike friends, an achievement update repeats its name, description, icon and status
	// although they are unchanged. Only the optional fields show the reset.
	Achievement.UnlockTime.Unset();
	Achievement.Progress.Unset();
	States.Current.Achievements.Put(Achievement);
	// The display name stays as it was, so the account section should carry the empty id and
	// nothing else.
	AccountInfo.Id.Unset();
	States.Current.AccountInfo.Set(AccountInfo);
	const std::string Text = Document(States.Update());
	EXPECT_NE(Text.find(R"("update":[{"key":"[ZELK]friend-5","source":"ZELK","id":"friend-5","type":"incoming","zelk":{"id":"","key":""}}])"),
		std::string::npos)
		<< Text;
	// A cleared platform is written as "unknown", which differs from the empty text written for a
	// number outside the enumeration.
	EXPECT_NE(Text.find(R"("update":[{"key":"[ZELK]friend-5","source":"ZELK","id":"friend-5","status":"unknown","joinable":false,"platform":"unknown"}])"),
		std::string::npos)
		<< Text;
	// A cleared time reads as the Unix epoch.
	EXPECT_NE(Text.find(R"("update":[{"id":"a","name":"A","description":"","iconUrl":"","status":"earned","progress":0,"unlockTime":"1970-01-01T00:00:00.000Z"}])"),
		std::string::npos)
		<< Text;
	EXPECT_NE(Text.find(R"("name":"account-info")"), std::string::npos) << Text;
	EXPECT_NE(Text.find(R"("state":{"id":""}})"), std::string::npos) << Text;
}

TEST(SocialOverlayStateDiffTest, ASingleSectionSendsOnlyItsChangedFieldsAndNothingWhenEqual)
{
	FStates States(0, 0);
	FSocialOverlayAppInfo App;
	App.Locale = FString(u"en");
	App.Visible = false;
	States.Current.AppInfo.Set(App);
	States.Full();
	// Setting equal values again must not produce a section, because the record is compared with
	// the one last sent.
	States.Current.AppInfo.Set(App);
	EXPECT_FALSE(States.Update().AppInfo.IsPresent());
	App.Visible = true;
	App.DisplayPreference = 2;
	States.Current.AppInfo.Set(App);
	const FSocialOverlayStateDiff& Diff = States.Update();
	// A single section costs one budget entry however many of its fields changed, here two. The
	// locale is the same as before and is left out.
	EXPECT_EQ(Diff.Budget, 1);
	EXPECT_NE(Document(Diff).find(R"("state":{"visible":true,"displayPreference":"bottomLeft"}})"), std::string::npos) << Document(Diff);
}

TEST(SocialOverlayStateDiffTest, DisabledFeaturesAreLeftOutOfBothPushesWithTheirKeysKept)
{
	FStates States(2, 2);
	// The default set already gives no leaderboard section, as the checks below show. Taking
	// presence out as well covers a collection that has entries waiting.
	FOverlayFeatureSet Features = FOverlayFeatureSet::Default();
	Features.Remove(static_cast<int32>(EOverlayFeature::Presence));
	const FSocialOverlayStateDiff& Full = States.Full(Features);
	EXPECT_EQ(Full.Friends.State.Num(), 2);
	EXPECT_FALSE(Full.Presences.IsPresent());
	EXPECT_FALSE(Full.CurrentLeaderboard.IsPresent());
	// No account was ever set, yet a full push includes the section because its feature is on.
	EXPECT_TRUE(Full.AccountInfo.IsPresent());
	// The keys of a disabled feature are not used up by the push, so its entries are still waiting
	// for one that includes the feature.
	EXPECT_EQ(States.Current.Presences.ChangedKeys.Num(), 2);
	const std::string Text = Document(Full, u"[initialization]");
	EXPECT_EQ(Text.find("leaderboard"), std::string::npos);
	EXPECT_EQ(Text.find("presences"), std::string::npos);

	States.Current.Presences.Put(Presence(9));
	EXPECT_FALSE(States.Update(Features).Presences.IsPresent());
	// The two presences from the start plus the new one: a skipped update keeps earlier keys and
	// goes on collecting new ones.
	EXPECT_EQ(States.Current.Presences.ChangedKeys.Num(), 3);
}

TEST(SocialOverlayStateDiffTest, FinishedIntentsAndTheLastErrorAreShownOnce)
{
	FStates States(0, 0);
	States.Full();
	FSocialOverlayIntentStatus Intent;
	Intent.CorrelationId = FString(u"c-1");
	Intent.Status = static_cast<uint8>(ESocialOverlayIntentStatus::Complete);
	// One finished and one running intent go in together, to show that pruning drops the first and
	// keeps the second.
	States.Current.IntentStatus.Put(Intent);
	Intent.CorrelationId = FString(u"c-2");
	Intent.Status = static_cast<uint8>(ESocialOverlayIntentStatus::Processing);
	States.Current.IntentStatus.Put(Intent);
	States.Current.LastError.Set(FSocialOverlayLastError{FString(u"E1"), FString(u"failed"), FString(u"join"), FCalendarTime(2024, 1, 1)});

	const FSocialOverlayStateDiff& First = States.Update();
	EXPECT_EQ(First.IntentStatus.Add.Num(), 2);
	ASSERT_TRUE(First.LastError.PartialUpdate.HasValue());
	EXPECT_TRUE(First.LastError.PartialUpdate.Get().ErrorCode == FString(u"E1"));
	EXPECT_NE(Document(First).find(R"("status":"complete")"), std::string::npos);
	// Pruning has to follow the building of the push. Done earlier, it would remove the finished
	// intent before it was ever sent, and the page would never see its result.
	PruneOneShotState(States.Current);

	const FSocialOverlayStateDiff& Second = States.Update();
	// The first push recorded c-1 as sent, so its absence from Current now turns into a removal.
	// The running c-2 is unchanged and isn't sent again.
	ASSERT_EQ(Second.IntentStatus.Removed.Num(), 1);
	EXPECT_TRUE(Second.IntentStatus.Removed[0] == FString(u"c-1"));
	EXPECT_EQ(Second.IntentStatus.Add.Num() + Second.IntentStatus.Update.Num(), 0);
	// The default last error, sent whole.
	ASSERT_TRUE(Second.LastError.PartialUpdate.HasValue());
	// Pruning put the last error back to its default, which counts as a change from E1 and is
	// pushed in turn, with "undefined" as the intent name.
	EXPECT_TRUE(Second.LastError.PartialUpdate.Get().RelatedIntentName == FString(u"undefined"));
	PruneOneShotState(States.Current);
	// The removal is reported once, and pruning again leaves the running intent alone, so the
	// section has nothing to send.
	EXPECT_FALSE(States.Update().IntentStatus.IsPresent());
}
} // namespace
