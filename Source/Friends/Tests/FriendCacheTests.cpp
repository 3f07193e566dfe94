// The friends cache without a platform: SetFriendStatus and what reads it, the summary merge, the
// pushed messages and the block list. The component is built alone (no platform: nothing is posted
// or published), its notifications heard through the application's subscription.
#include "CapturedLogLines.h"
#include "Friends/FriendClient.h"
#include "HAL/Heap.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Zelk::Farlink;

// One notification as the subscriber received it, reduced to plain values so that a whole expected
// sequence can be checked with a single vector comparison. Record and the tests fill it by
// position, so the order of the members matters; with two statuses of the same type, a swap would
// still compile.
struct FChange
{
	QNV_ZelkAccountId Local;
	QNV_ZelkAccountId Target;
	QNV_EFriendshipStatus Previous;
	QNV_EFriendshipStatus Current;
	friend bool operator==(const FChange&, const FChange&) = default;
};

class FriendCacheTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// SetUp runs before every test and again for every row of the two table tests, so a
		// registry that already exists is kept.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		// The table tests call SetUp inside their loops on the same fixture. Without this, a row
		// would also count the changes heard by the rows before it.
		Changes.clear();
		// A new client for each call means an empty cache and no subscriptions, so the
		// subscription below has to be made again each time.
		Client = MakeStrong<FFriendClient>();
		TStrongPtr<IComponent> Shared = Client;
		Client->SetSelf(Shared);
		Client->Init(TStrongPtr<IPlatformInterface>());
		// The leading 1 is the options version. Any other value is refused with id 0, as
		// VersionsAndRemovalsAreCheckedAndLogged shows for 2.
		const QNV_Friends_AddNotifyFriendsUpdateOptions Options{1};
		SubscriptionId = Client->AddNotifyFriendsUpdate(Options, this, &FriendCacheTest::Record);
	}

	// Static because the interface takes a plain function pointer; the fixture travels as
	// ClientData and is cast back here. Changes are appended as they arrive, so tests that compare
	// the vector also check the order of the notifications.
	static void QNV_CALL Record(const QNV_Friends_FriendsUpdateCallbackInfo* Info)
	{
		static_cast<FriendCacheTest*>(Info->ClientData)->Changes.push_back({Info->LocalUserId, Info->TargetUserId, Info->PreviousStatus, Info->CurrentStatus});
	}

	// Tests compare these ids with ids the client reads from summaries and messages, so they rely
	// on equal texts giving equal ids.
	static QNV_ZelkAccountId Id(const char16_t* Text) { return ZelkAccountIdFromString(FString(Text)); }

	// Reads the cache as a caller of the interface would: index 0 upwards until a null id marks
	// the end. With A and C cached, indexes 0 and 1 give A and C, index 2 gives null, and the
	// result is {A, C}.
	std::vector<QNV_ZelkAccountId> Order(QNV_ZelkAccountId Local) const
	{
		std::vector<QNV_ZelkAccountId> Out;
		for (int32 Index = 0;; ++Index)
		{
			const QNV_Friends_GetFriendAtIndexOptions Options{1, Local, Index};
			const QNV_ZelkAccountId At = Client->GetFriendAtIndex(Options);
			if (!At)
			{
				return Out;
			}
			Out.push_back(At);
		}
	}

	// Calls the client's handler for Type directly, with To as the account whose cache the message
	// concerns. The last branch takes every type not compared above it, which is how
	// BLOCK_LIST_ENTRY_REMOVED reaches its handler.
	void Push(const char16_t* Type, QNV_ZelkAccountId To, const char16_t* Payload)
	{
		FMessagingMessage Message;
		Message.ToId = To;
		Message.MessageType = FString(Type);
		Message.Payload = FString(Payload);
		const FString Text(Type);
		if (Text == u"friends.v1.FRIEND_ENTRY_ADDED")
			Client->OnFriendEntryAdded(Message);
		else if (Text == u"friends.v1.FRIEND_ENTRY_UPDATED")
			Client->OnFriendEntryUpdated(Message);
		else if (Text == u"friends.v1.FRIEND_ENTRY_REMOVED")
			Client->OnFriendEntryRemoved(Message);
		else if (Text == u"friends.v1.FRIEND_INVITE_ENTRY_ADDED")
			Client->OnFriendInviteEntryAdded(Message);
		else if (Text == u"friends.v1.FRIEND_INVITE_ENTRY_REMOVED")
			Client->OnFriendInviteEntryRemoved(Message);
		else if (Text == u"friends.v1.BLOCK_LIST_ENTRY_ADDED")
			Client->OnBlockListEntryAdded(Message);
		else
			Client->OnBlockListEntryRemoved(Message);
	}

	// With no Nickname the member stays unset instead of becoming an empty text, which lets a test
	// tell a friend without a nickname from one with a nickname.
	static Friend::Schema::FFriendSummaryEntry Friend(const char16_t* AccountId, const char16_t* Nickname = nullptr)
	{
		Friend::Schema::FFriendSummaryEntry Entry;
		Entry.AccountId = FString(AccountId);
		if (Nickname)
		{
			Entry.Nickname = FString(Nickname);
		}
		return Entry;
	}
	// An invite carries no direction of its own here; whether it is incoming or outgoing follows
	// from the summary list the test adds it to.
	static Friend::Schema::FFriendInvite Invite(const char16_t* AccountId)
	{
		Friend::Schema::FFriendInvite Entry;
		Entry.AccountId = FString(AccountId);
		return Entry;
	}

	// Hands Summary to the client as the answer of a finished query and returns the code the
	// completion received. Index 0 selects the result's summary alternative; index 1, used in
	// FailedOrLateSummariesChangeNothing, selects an error code.
	QNV_EResult Merge(QNV_ZelkAccountId Local, const Friend::Schema::FGetSummaryExtractedResult200& Summary)
	{
		// Starts as a failure, so a completion that never runs can't pass for QNV_Success. The
		// lambda refers to this local, so the completion has to run before Merge returns.
		QNV_EResult Seen = QNV_UnexpectedError;
		Client->OnQueryFriendsComplete(Local, QueryFriendsTask::FResult(TOneOfIndex<0>{}, Summary),
			FFriendsResultCompletion([&Seen](QNV_EResult Code) { Seen = Code; }));
		return Seen;
	}

	// Reads the list of the fixture's Local only. An account without state and one with an empty
	// list both give an empty vector; tests that need the difference ask FindFriendsUserState.
	std::vector<QNV_ZelkAccountId> BlockList() const
	{
		const FFriendsUserState* State = Client->FindFriendsUserState(Local);
		return State ? std::vector<QNV_ZelkAccountId>(State->BlockList.begin(), State->BlockList.end()) : std::vector<QNV_ZelkAccountId>();
	}

	QNV_EFriendshipStatus Status(QNV_ZelkAccountId Local, QNV_ZelkAccountId Target) const { return Client->GetFriendshipStatus(Local, Target); }

	TStrongPtr<FFriendClient> Client;
	uint64 SubscriptionId = 0;
	std::vector<FChange> Changes;
	// These ids are members rather than part of SetUp, so they stay the same when a table test
	// sets up a new client for its next row.
	const QNV_ZelkAccountId Local = Id(u"local-account");
	const QNV_ZelkAccountId A = Id(u"account-a");
	const QNV_ZelkAccountId B = Id(u"account-b");
	const QNV_ZelkAccountId C = Id(u"account-c");
};

// Each row: the status the target has, the status written, whether the write notifies, and what
// the cache then holds and the subscriber hears.
TEST_F(FriendCacheTest, SetFriendStatusMovesBetweenStatusesAndNotifiesOnlyChanges)
{
	struct FRow
	{
		QNV_EFriendshipStatus Before;
		QNV_EFriendshipStatus Written;
		bool bNotify;
		int32 CountAfter;
		bool bHeard;
	};
	// NotFriends is the absence of an entry, so writing it brings the count to 0 where another
	// status gives 1. A change is heard only if notifying is asked for and the status differs: the
	// third and fifth rows write what is already there, and the last one changes the status with
	// notify off.
	const FRow Rows[] = {
		{QNV_FS_NotFriends, QNV_FS_OutgoingInvite, true, 1, true},
		{QNV_FS_OutgoingInvite, QNV_FS_Friends, true, 1, true},
		{QNV_FS_IncomingInvite, QNV_FS_IncomingInvite, true, 1, false},
		{QNV_FS_Friends, QNV_FS_NotFriends, true, 0, true},
		{QNV_FS_NotFriends, QNV_FS_NotFriends, true, 0, false},
		{QNV_FS_IncomingInvite, QNV_FS_Friends, false, 1, false},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(testing::Message() << "from " << Row.Before << " to " << Row.Written << " notify " << Row.bNotify);
		SetUp();
		// A new client already answers NotFriends for A, so that start needs no write. Other
		// starts are written with notify off, which keeps the preparation out of Changes.
		if (Row.Before != QNV_FS_NotFriends)
		{
			Client->SetFriendStatus(Local, A, Row.Before, false);
		}
		Client->SetFriendStatus(Local, A, Row.Written, Row.bNotify);
		EXPECT_EQ(Status(Local, A), Row.Written);
		EXPECT_EQ(Client->GetFriendEntryCount(Local), Row.CountAfter);
		const std::vector<FChange> Expected = Row.bHeard ? std::vector<FChange>{{Local, A, Row.Before, Row.Written}} : std::vector<FChange>{};
		EXPECT_EQ(Changes, Expected);
	}
}

TEST_F(FriendCacheTest, EntriesKeepFirstInsertionOrderAndRemovalShiftsTheRest)
{
	Client->SetFriendStatus(Local, A, QNV_FS_Friends, false);
	Client->SetFriendStatus(Local, B, QNV_FS_IncomingInvite, false);
	Client->SetFriendStatus(Local, C, QNV_FS_OutgoingInvite, false);
	// A second write to an entry changes its status in place. A stays at index 0 instead of moving
	// behind C.
	Client->SetFriendStatus(Local, A, QNV_FS_IncomingInvite, false);
	EXPECT_EQ(Order(Local), (std::vector<QNV_ZelkAccountId>{A, B, C}));
	const QNV_Friends_GetFriendsCountOptions CountOptions{1, Local};
	// The count covers all entries, invites included: by now A and B are incoming invites and C is
	// an outgoing one, so none of the three is a friend.
	EXPECT_EQ(Client->GetFriendsCount(CountOptions), 3);

	// Removing the middle entry moves C from index 2 to index 1, so an index taken before a
	// removal may name another entry afterwards.
	Client->SetFriendStatus(Local, B, QNV_FS_NotFriends, false);
	EXPECT_EQ(Order(Local), (std::vector<QNV_ZelkAccountId>{A, C}));
	const QNV_Friends_GetFriendAtIndexOptions Negative{1, Local, -1};
	EXPECT_EQ(Client->GetFriendAtIndex(Negative), nullptr);
	// Another account's cache is its own.
	EXPECT_EQ(Client->GetFriendEntryCount(A), 0);
	// A relation is kept per local account and in one direction: A is still in Local's cache, yet
	// nothing was written for Local in A's.
	EXPECT_EQ(Status(A, Local), QNV_FS_NotFriends);
}

TEST_F(FriendCacheTest, ASubscriberRemovingItselfDoesNotStopTheOthers)
{
	struct FSelfRemover
	{
		// A plain pointer is enough, since the fixture holds the client for longer than this
		// struct is used.
		FFriendClient* Client;
		uint64 Id = 0;
		int32 Calls = 0;
	};
	FSelfRemover Remover{Client.Get()};
	const QNV_Friends_AddNotifyFriendsUpdateOptions Options{1};
	// The id is known only once this call has returned. That is in time, because the handler first
	// runs with the SetFriendStatus calls below.
	Remover.Id = Client->AddNotifyFriendsUpdate(Options, &Remover, [](const QNV_Friends_FriendsUpdateCallbackInfo* Info) {
		FSelfRemover& Self = *static_cast<FSelfRemover*>(Info->ClientData);
		++Self.Calls;
		Self.Client->RemoveNotifyFriendsUpdate(Self.Id);
	});
	// Record is subscribed again so that it comes after the remover. If a removal during the first
	// notification disturbed the walk over the subscribers, Record's call would be the one lost.
	Client->RemoveNotifyFriendsUpdate(SubscriptionId);
	SubscriptionId = Client->AddNotifyFriendsUpdate(Options, this, &FriendCacheTest::Record);

	Client->SetFriendStatus(Local, A, QNV_FS_Friends, true);
	Client->SetFriendStatus(Local, B, QNV_FS_Friends, true);
	// The first change reaches both handlers and the second only Record, hence one call here and
	// two changes there.
	EXPECT_EQ(Remover.Calls, 1);
	EXPECT_EQ(Changes.size(), 2u);
}

TEST_F(FriendCacheTest, VersionsAndRemovalsAreCheckedAndLogged)
{
	FCapturedLogLines Log;
	const QNV_Friends_AddNotifyFriendsUpdateOptions Wrong{2};
	// A refused subscription returns 0 in place of an id.
	EXPECT_EQ(Client->AddNotifyFriendsUpdate(Wrong, nullptr, &FriendCacheTest::Record), 0u);
	EXPECT_TRUE(Log.Contains("LogQNVFriends: Error: Incompatible QNV_Friends_AddNotifyFriendsUpdate version specified (2), expected range (1 to 1)"))
		<< Log.Text();
	// With A cached as a friend, the NotFriends that GetStatus returns below can only come from
	// the refused version, not from an empty cache.
	Client->SetFriendStatus(Local, A, QNV_FS_Friends, false);
	const QNV_Friends_GetStatusOptions StatusWrong{2, Local, A};
	EXPECT_EQ(Client->GetStatus(StatusWrong), QNV_FS_NotFriends);
	EXPECT_TRUE(Log.HasLineContaining("Incompatible QNV_Friends_GetStatus version specified (2)")) << Log.Text();

	// Three removals with three different outcomes: 0 is not a valid id, the second id belongs to
	// no subscription, and the last one closes the fixture's own.
	Client->RemoveNotifyFriendsUpdate(0);
	Client->RemoveNotifyFriendsUpdate(SubscriptionId + 1000);
	Client->RemoveNotifyFriendsUpdate(SubscriptionId);
	EXPECT_TRUE(Log.Contains("LogQNVFriends: Warning: Attempted to remove a handler with an invalid notification id.")) << Log.Text();
	EXPECT_TRUE(Log.HasLineContaining("Attempted to close a listener for friends updates that was not bound. NotificationId=[")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVFriends: Log: Successfully closed a listener.")) << Log.Text();
}

TEST_F(FriendCacheTest, FirstSummaryFillsSilentlyAndLaterOnesNotifyEveryChange)
{
	// Gives Local its state. A summary for an account without state is completed but not cached,
	// as FailedOrLateSummariesChangeNothing shows.
	Client->OnAuthLoginStatusChanged(Local, 0, 2);
	Friend::Schema::FGetSummaryExtractedResult200 First;
	First.Friends.Add(Friend(u"account-a", u"Ann"));
	First.Friends.Add(Friend(u"account-b"));
	// The invite lists are optional and start unset, so each is assigned an empty array before
	// Get() is used to add to it.
	First.Incoming = TArray<Friend::Schema::FFriendInvite>();
	First.Incoming.Get().Add(Invite(u"account-b"));
	First.Outgoing = TArray<Friend::Schema::FFriendInvite>();
	First.Outgoing.Get().Add(Invite(u"account-c"));
	EXPECT_EQ(Merge(Local, First), QNV_Success);
	EXPECT_TRUE(Changes.empty());
	EXPECT_EQ(Status(Local, A), QNV_FS_Friends);
	// Listed under friends and incoming: the last list wins.
	EXPECT_EQ(Status(Local, B), QNV_FS_IncomingInvite);
	EXPECT_EQ(Status(Local, C), QNV_FS_OutgoingInvite);
	const char* Nickname = nullptr;
	Client->FillFriendNickname(Local, A, Nickname);
	ASSERT_NE(Nickname, nullptr);
	EXPECT_STREQ(Nickname, "Ann");
	// FillFriendNickname hands out an allocated copy that the caller owns, and it has to go back
	// to the same heap.
	FHeap::Free(const_cast<char*>(Nickname));
	const char* Unset = nullptr;
	Client->FillFriendNickname(Local, B, Unset);
	EXPECT_EQ(Unset, nullptr);

	// A is listed as before and stays silent, C moves from invite to friend, and B is no longer in
	// any list and is removed. The invite lists are left unset, which counts as having no invites.
	Friend::Schema::FGetSummaryExtractedResult200 Second;
	Second.Friends.Add(Friend(u"account-a", u"Ann"));
	Second.Friends.Add(Friend(u"account-c"));
	EXPECT_EQ(Merge(Local, Second), QNV_Success);
	// The order is part of the check: changes of listed accounts come first, then the removals of
	// those the summary no longer names.
	EXPECT_EQ(Changes, (std::vector<FChange>{{Local, C, QNV_FS_OutgoingInvite, QNV_FS_Friends}, {Local, B, QNV_FS_IncomingInvite, QNV_FS_NotFriends}}));
	EXPECT_EQ(Order(Local), (std::vector<QNV_ZelkAccountId>{A, C}));
}

TEST_F(FriendCacheTest, FailedOrLateSummariesChangeNothing)
{
	Client->FindOrAddFriendsUserState(Local);
	Client->SetFriendStatus(Local, A, QNV_FS_Friends, false);
	// Starts as success, the reverse of Merge, because here the failure code is what has to
	// arrive.
	QNV_EResult Seen = QNV_Success;
	Client->OnQueryFriendsComplete(Local, QueryFriendsTask::FResult(TOneOfIndex<1>{}, QNV_NoConnection),
		FFriendsResultCompletion([&Seen](QNV_EResult Code) { Seen = Code; }));
	EXPECT_EQ(Seen, QNV_NoConnection);
	EXPECT_EQ(Status(Local, A), QNV_FS_Friends);
	// A failed query must not mark the friends as queried, since the cache was never filled from a
	// summary.
	EXPECT_FALSE(Client->FindFriendsUserState(Local)->bFriendsQueried);

	// An account without state (it logged out while the query ran) gets its completion, and
	// nothing is cached for it.
	Friend::Schema::FGetSummaryExtractedResult200 Summary;
	Summary.Friends.Add(Friend(u"account-a"));
	EXPECT_EQ(Merge(B, Summary), QNV_Success);
	// Completing a query only looks the state up and doesn't create it, unlike a pushed block list
	// entry, which does.
	EXPECT_EQ(Client->FindFriendsUserState(B), nullptr);
}

TEST_F(FriendCacheTest, EntriesWithoutAnAccountAreNotCached)
{
	FCapturedLogLines Log;
	Client->FindOrAddFriendsUserState(Local);
	Friend::Schema::FGetSummaryExtractedResult200 Summary;
	Summary.Friends.Add(Friend(u""));
	Summary.Friends.Add(Friend(u"account-a"));
	// One bad entry doesn't fail the summary: it is skipped with a warning, the code is success
	// and account-a is still cached.
	EXPECT_EQ(Merge(Local, Summary), QNV_Success);
	EXPECT_EQ(Order(Local), (std::vector<QNV_ZelkAccountId>{A}));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVFriends: Warning: Skipped an entry of the friends summary without an account id")) << Log.Text();

	// In a pushed message the empty id makes the whole message undeserializable, and the log line
	// holds a placeholder instead of the payload.
	Push(u"friends.v1.FRIEND_ENTRY_ADDED", Local, u"{\"accountId\":\"\",\"created\":\"2024-01-01T00:00:00.000Z\",\"favorite\":false}");
	EXPECT_EQ(Client->GetFriendEntryCount(Local), 1);
	EXPECT_TRUE(Log.Contains("LogQNVFriends: Warning: Failed to deserialize FriendAdded update message. Message=[<Redacted>]")) << Log.Text();
}

// Each pushed message on a cache holding A as a friend and B as an incoming invite: the status of
// its target afterwards and whether the subscriber heard a change; malformed ones log their line.
TEST_F(FriendCacheTest, PushedMessagesChangeTheCacheOrAreDroppedWithTheirLine)
{
	struct FRow
	{
		const char16_t* Type;
		const char16_t* Payload;
		const char16_t* Target;
		QNV_EFriendshipStatus After;
		bool bHeard;
		const char* Line;
	};
	// The accepted rows show how lenient parsing is: "favorite" may be the number 1, and
	// "direction" is read in lower or upper case. The dropped ones lack a required member
	// ("created", or "direction" on a removal), have an unknown direction, or aren't a JSON object
	// at all ("[]" and the empty text). After a dropped message the target keeps the status it
	// had, which for account-c is NotFriends.
	const FRow Rows[] = {
		{u"friends.v1.FRIEND_ENTRY_ADDED", u"{\"accountId\":\"account-c\",\"created\":\"2024-01-01T00:00:00.000Z\",\"favorite\":1}", u"account-c",
			QNV_FS_Friends, true, nullptr},
		{u"friends.v1.FRIEND_ENTRY_ADDED", u"{\"accountId\":\"account-c\",\"favorite\":true}", u"account-c", QNV_FS_NotFriends, false,
			"Failed to deserialize FriendAdded update message. Message=[<Redacted>]"},
		{u"friends.v1.FRIEND_ENTRY_UPDATED",
			u"{\"accountId\":\"account-a\",\"nickname\":\"Al\",\"created\":\"2024-01-01T00:00:00.000Z\",\"favorite\":false}", u"account-a",
			QNV_FS_Friends, false, nullptr},
		{u"friends.v1.FRIEND_ENTRY_UPDATED", u"[]", u"account-a", QNV_FS_Friends, false,
			"Failed to deserialize FriendUpdated update message. Message=[<Redacted>]"},
		{u"friends.v1.FRIEND_ENTRY_REMOVED", u"{\"accountId\":\"account-a\"}", u"account-a", QNV_FS_NotFriends, true, nullptr},
		{u"friends.v1.FRIEND_ENTRY_REMOVED", u"", u"account-a", QNV_FS_Friends, false,
			"Failed to deserialize FriendRemoved update message. Message=[<Redacted>]"},
		{u"friends.v1.FRIEND_INVITE_ENTRY_ADDED",
			u"{\"accountId\":\"account-c\",\"created\":\"2024-01-01T00:00:00.000Z\",\"direction\":\"outgoing\"}", u"account-c",
			QNV_FS_OutgoingInvite, true, nullptr},
		{u"friends.v1.FRIEND_INVITE_ENTRY_ADDED",
			u"{\"accountId\":\"account-c\",\"created\":\"2024-01-01T00:00:00.000Z\",\"direction\":\"SIDEWAYS\"}", u"account-c",
			QNV_FS_NotFriends, false, "Failed to deserialize InviteAdded update message. Message=[<Redacted>]"},
		{u"friends.v1.FRIEND_INVITE_ENTRY_REMOVED", u"{\"accountId\":\"account-b\",\"direction\":\"INCOMING\"}", u"account-b",
			QNV_FS_NotFriends, true, nullptr},
		{u"friends.v1.FRIEND_INVITE_ENTRY_REMOVED", u"{\"accountId\":\"account-b\"}", u"account-b", QNV_FS_IncomingInvite, false,
			"Failed to deserialize InviteRemoved update message. Message=[<Redacted>]"},
	};
	int32 RowIndex = 0;
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(testing::Message() << "row " << RowIndex++);
		SetUp();
		// Created inside the loop so that a row can't be satisfied by a line an earlier row
		// logged.
		FCapturedLogLines Log;
		// Both entries are written with notify off, so the change counted below can only come from
		// the pushed message.
		Client->SetFriendStatus(Local, A, QNV_FS_Friends, false);
		Client->SetFriendStatus(Local, B, QNV_FS_IncomingInvite, false);
		Push(Row.Type, Local, Row.Payload);
		EXPECT_EQ(Status(Local, Id(Row.Target)), Row.After);
		EXPECT_EQ(Changes.size(), Row.bHeard ? 1u : 0u);
		if (Row.Line)
		{
			EXPECT_TRUE(Log.Contains(std::string("LogQNVFriends: Warning: ") + Row.Line)) << Log.Text();
		}
	}
}

// The friend is cached first without a nickname, and the update then supplies "Al". The status
// stays Friends, and since subscribers hear only status changes, nothing is sent.
TEST_F(FriendCacheTest, AnUpdatedNicknameReachesTheCopyWithoutANotification)
{
	Client->SetFriendStatus(Local, A, QNV_FS_Friends, false);
	Push(u"friends.v1.FRIEND_ENTRY_UPDATED", Local,
		u"{\"accountId\":\"account-a\",\"nickname\":\"Al\",\"created\":\"2024-01-01T00:00:00.000Z\",\"favorite\":false}");
	const char* Nickname = nullptr;
	Client->FillFriendNickname(Local, A, Nickname);
	ASSERT_NE(Nickname, nullptr);
	EXPECT_STREQ(Nickname, "Al");
	FHeap::Free(const_cast<char*>(Nickname));
	EXPECT_TRUE(Changes.empty());
}

TEST_F(FriendCacheTest, BlockListMessagesAddOnceAndRemoveBySwapping)
{
	const QNV_ZelkAccountId D = Id(u"account-d");
	FFriendsUserState& State = Client->FindOrAddFriendsUserState(Local);
	// B is listed twice to show that a removal takes every occurrence. When index 1 is filled from
	// the end, the other B lands there, so that index has to be examined again before C takes it,
	// giving {A, C}.
	State.BlockList = TArray<QNV_ZelkAccountId>({A, B, C, B});
	Push(u"friends.v1.BLOCK_LIST_ENTRY_REMOVED", Local, u"{\"accountId\":\"account-b\"}");
	EXPECT_EQ(BlockList(), (std::vector<QNV_ZelkAccountId>{A, C}));
	Push(u"friends.v1.BLOCK_LIST_ENTRY_REMOVED", Local, u"{\"accountId\":\"account-a\"}");
	// With A gone from the front, C moves into index 0.
	EXPECT_EQ(BlockList(), (std::vector<QNV_ZelkAccountId>{C}));
	// The same entry is pushed twice, and the list below holds account-d once.
	Push(u"friends.v1.BLOCK_LIST_ENTRY_ADDED", Local, u"{\"accountId\":\"account-d\"}");
	Push(u"friends.v1.BLOCK_LIST_ENTRY_ADDED", Local, u"{\"accountId\":\"account-d\"}");
	EXPECT_EQ(BlockList(), (std::vector<QNV_ZelkAccountId>{C, D}));
	// The friends cache is not touched.
	EXPECT_EQ(Client->GetFriendEntryCount(Local), 0);
	EXPECT_TRUE(Changes.empty());
	// An account without state gets one.
	Push(u"friends.v1.BLOCK_LIST_ENTRY_ADDED", A, u"{\"accountId\":\"account-d\"}");
	// The push alone created the state; A never logged in here.
	ASSERT_NE(Client->FindFriendsUserState(A), nullptr);
}

TEST_F(FriendCacheTest, IsBlockedIsUnsetUntilItCanAnswer)
{
	FCapturedLogLines Log;
	// An unset answer means "can't tell" and is kept apart from false. A missing state and a null
	// id both give it, each with its own error line.
	EXPECT_FALSE(Client->IsBlocked(Local, A).HasValue());
	EXPECT_TRUE(Log.HasLineContaining("LogQNVFriends: Error: Specified local user id not found (")) << Log.Text();
	EXPECT_FALSE(Client->IsBlocked(nullptr, A).HasValue());
	EXPECT_TRUE(Log.Contains("LogQNVFriends: Error: Specified local user id or target user id is invalid")) << Log.Text();

	Client->FindOrAddFriendsUserState(Local);
	Push(u"friends.v1.BLOCK_LIST_ENTRY_ADDED", Local, u"{\"accountId\":\"account-a\"}");
	// Before the list was fetched: a listed target is blocked, any other is not known.
	EXPECT_EQ(Client->IsBlocked(Local, A), TMaybe<bool>(true));
	EXPECT_FALSE(Client->IsBlocked(Local, B).HasValue());

	QNV_EResult Seen = QNV_UnexpectedError;
	TArray<FString> Listed;
	// The fetched list replaces the cached one: account-a, added by the push, is not in it and
	// becomes not blocked. From here on an unlisted target gets false instead of an unset answer.
	Listed.Add(FString(u"account-c"));
	Client->OnQueryBlockListComplete(Local, QueryBlockListTask::FResult(TOneOfIndex<0>{}, Listed),
		FFriendsResultCompletion([&Seen](QNV_EResult Code) { Seen = Code; }));
	EXPECT_EQ(Seen, QNV_Success);
	EXPECT_EQ(Client->IsBlocked(Local, A), TMaybe<bool>(false));
	EXPECT_EQ(Client->IsBlocked(Local, C), TMaybe<bool>(true));

	// A summary without a block list empties it.
	Friend::Schema::FGetSummaryExtractedResult200 Summary;
	EXPECT_EQ(Merge(Local, Summary), QNV_Success);
	EXPECT_EQ(Client->IsBlocked(Local, C), TMaybe<bool>(false));
}

TEST_F(FriendCacheTest, LogoutDropsTheStateWithoutNotifying)
{
	Client->OnAuthLoginStatusChanged(Local, 0, 2);
	Client->SetFriendStatus(Local, A, QNV_FS_Friends, true);
	// The notified write above was itself heard, so it is cleared to leave only what the logout
	// might send.
	Changes.clear();
	Client->OnAuthLoginStatusChanged(Local, 2, 0);
	EXPECT_EQ(Client->GetFriendEntryCount(Local), 0);
	EXPECT_EQ(Client->FindFriendsUserState(Local), nullptr);
	EXPECT_TRUE(Changes.empty());
	// A new login starts from a fresh state: the friend cached before the logout is gone and the
	// friends count as not yet queried.
	Client->OnAuthLoginStatusChanged(Local, 0, 2);
	EXPECT_EQ(Client->GetFriendEntryCount(Local), 0);
	EXPECT_FALSE(Client->FindFriendsUserState(Local)->bFriendsQueried);
}
} // namespace
