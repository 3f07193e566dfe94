// The friends interface end to end through the C interface against the emulator: two accounts
// logged in with the presence scope on one platform, their queries, the service's pushed messages
// driven by the emulator's friend controls, the block list, the invite actions without an overlay,
// and logout. One scenario per child process.
#include "Friends/FriendClient.h"
#include "MessagingEmulatorSupport.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/SubscriptionBroker.h"
#include "qnv_friends.h"
#include "qnv_logging.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// One friend-status change as the tests compare it. The integers are the interface's status
// values: the scenarios pair 0 with not friends, 1 with an outgoing invite, 2 with an incoming one
// and 3 with friends.
struct FChange
{
	// Local is the account whose view changed and Target the other one, so a single invite yields
	// two records with these swapped.
	QNV_ZelkAccountId Local;
	QNV_ZelkAccountId Target;
	int Previous;
	int Current;
	// The account ids are compared as handles, not as text, so a match relies on an account
	// keeping one handle in callbacks and in QNV_ZelkAccountId_FromString.
	friend bool operator==(const FChange&, const FChange&) = default;
};

// GoogleTest finds this printer through FChange's namespace, so the two must stay together.
// Without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& Out, const FChange& Change)
{
	return Out << "(" << AccountText(Change.Local) << ", " << AccountText(Change.Target) << ", " << Change.Previous << ", " << Change.Current << ")";
}

// ClientData must be the vector given at registration. The tests don't remove the notification, so
// that vector has to live until StopPlatform.
void QNV_CALL RecordChange(const QNV_Friends_FriendsUpdateCallbackInfo* Info)
{
	static_cast<std::vector<FChange>*>(Info->ClientData)->push_back({Info->LocalUserId, Info->TargetUserId, Info->PreviousStatus, Info->CurrentStatus});
}

struct FQueryResult
{
	// The defaults describe a callback that has not run, so a missing completion can't be read as
	// success.
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
};

// Later calls overwrite earlier ones, which lets Query see a retry notice first and the final
// result afterwards.
void QNV_CALL RecordQuery(const QNV_Friends_QueryFriendsCallbackInfo* Info)
{
	FQueryResult& Seen = *static_cast<FQueryResult*>(Info->ClientData);
	Seen.bDone = true;
	Seen.Result = Info->ResultCode;
}

// The library's own components: the real friends module from the default factory.
class FFriendsFactory final : public IComponentFactory
{
};

// Handed to StartPlatform as a function pointer. The factory overrides nothing, so the scenarios
// exercise the real friends component.
std::unique_ptr<IComponentFactory> MakeFriendsFactory()
{
	return std::make_unique<FFriendsFactory>();
}

// ExtraSettings follow in the settings file; ProductSections (a JSON object of sections, "" for none)
// become the product document's "client".
FEmulatorPlatform StartFriendsPlatform(const std::string& ExtraSettings = std::string(), const std::string& ProductSections = std::string())
{
	UsePrivateDataHome();
	// Both emulator services are reset before the platform starts, so relations and logins left by
	// an earlier scenario can't leak into this one.
	EmulatorControl("service/qnvauth/reset");
	EmulatorControl("service/friend/reset");
	// The "/friend" endpoint given here is why the request checks below look for paths that begin
	// with "/friend/v1/".
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId", "FriendZelkId=/friend"}, ExtraSettings, false, &MakeFriendsFactory);
	if (!ProductSections.empty())
	{
		// ProductSections is pasted in unquoted, so it must be a complete JSON object. It is set
		// before the wait for the configuration below.
		EmulatorControl("service/sdkconfig/set", "{\"document\": \"product\", \"client\": " + ProductSections + "}");
	}
	// EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
	// this function has to return the platform.
	EXPECT_TRUE(WaitForSdkConfig(Running));
	// Startup requests are dropped here, so the exact request counts in the scenarios cover just
	// what the scenarios cause.
	ClearRequestLog(Running);
	return Running;
}

QNV_HFriends FriendsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetFriendsInterface(Running.Handle);
}

// Blocks by ticking until the query has finished. The same ticks also deliver pushed messages, so
// other state can change during this call.
QNV_EResult Query(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	const QNV_Friends_QueryFriendsOptions Options{QNV_FRIENDS_QUERYFRIENDS_API_LATEST, Account};
	FQueryResult Seen;
	QNV_Friends_QueryFriends(FriendsOf(Running), &Options, &Seen, &RecordQuery);
	// QNV_OperationWillRetry is an interim result and the callback comes again later, so it must
	// not end the wait.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.bDone && Seen.Result != QNV_OperationWillRetry; }));
	return Seen.Result;
}

// Reads what the client holds now, without ticking. After a control call the caller has to tick
// until the expected status appears.
int Status(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	const QNV_Friends_GetStatusOptions Options{QNV_FRIENDS_GETSTATUS_API_LATEST, Local, Target};
	return QNV_Friends_GetStatus(FriendsOf(Running), &Options);
}

// Pending invites count as well as friends: the summary scenario gets 2 from one friend and one
// incoming invite.
int Count(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local)
{
	const QNV_Friends_GetFriendsCountOptions Options{QNV_FRIENDS_GETFRIENDSCOUNT_API_LATEST, Local};
	return QNV_Friends_GetFriendsCount(FriendsOf(Running), &Options);
}

// Changes relations on the service side and returns the emulator's answer. Its "sent" number tells
// how many messages were pushed: 2 for an invite between two connected accounts, 1 for a raw push
// to one. The client sees them after later ticks.
std::string Control(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body)
{
	return ServiceCall(Running, "friend/" + Operation, Body);
}

// Both accounts logged in with the presence scope, their push connections confirmed.
struct FTwoAccounts
{
	// The recorders stay with the accounts because a later logout and a second login use RecorderA
	// again.
	FLoginRecorder RecorderA;
	FLoginRecorder RecorderB;
	// The text form goes into request paths and JSON bodies, the handle form into the C interface.
	// Both name the same account.
	std::string TextA;
	std::string TextB;
	QNV_ZelkAccountId A = nullptr;
	QNV_ZelkAccountId B = nullptr;
};

// Fills Accounts in place. It does not wait for the block-list requests of the logins, so a
// scenario that depends on them waits for them itself.
void LogInBoth(const FEmulatorPlatform& Running, FTwoAccounts& Accounts)
{
	Accounts.TextA = LogInScopedAccount(Running, Accounts.RecorderA, "friend-a");
	Accounts.TextB = LogInScopedAccount(Running, Accounts.RecorderB, "friend-b");
	Accounts.A = QNV_ZelkAccountId_FromString(Accounts.TextA.c_str());
	Accounts.B = QNV_ZelkAccountId_FromString(Accounts.TextB.c_str());
	// The service can push only over an open connection. Without this wait the first control call
	// could report fewer messages sent, or its message could be missed.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, Accounts.A).empty() && !ConnectionIdOf(Running, Accounts.B).empty(); }));
}

// Nothing is escaped, which is enough for account id texts. For "invite" and "accept" alike the
// inviter comes first, so accepting A's invite is still Pair(A, B).
std::string Pair(const std::string& From, const std::string& To)
{
	return "{\"from\": \"" + From + "\", \"to\": \"" + To + "\"}";
}

// Takes one relation from nothing to invite, friendship and removal, and checks both sides'
// notifications at each step. The two early queries run against an empty service, so all the later
// changes must come from pushed messages.
TEST(FriendsAgainstEmulator, InvitesAcceptanceAndRemovalReachBothAccountsWithoutAQuery)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		// Capturing starts before the logins, so lines written while the tokens are obtained are
		// part of the search at the end.
		FCapturedLogLines Log;
		// Every category at its most talkative: still no line may hold a token.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FTwoAccounts Accounts;
		LogInBoth(Running, Accounts);
		const QNV_ZelkAccountId A = Accounts.A;
		const QNV_ZelkAccountId B = Accounts.B;
		// Each login fetched its block list once.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			return RequestsTo(Running, "/friend/v1/" + Accounts.TextA + "/blocklist").size() == 1
				&& RequestsTo(Running, "/friend/v1/" + Accounts.TextB + "/blocklist").size() == 1;
		}));

		std::vector<FChange> Changes;
		const QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions{QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST};
		// Zero is no valid notification id, so anything else means that the callback was
		// registered.
		ASSERT_NE(QNV_Friends_AddNotifyFriendsUpdate(FriendsOf(Running), &NotifyOptions, &Changes, &RecordChange), 0u);

		EXPECT_EQ(Query(Running, A), QNV_Success);
		EXPECT_EQ(Query(Running, B), QNV_Success);
		// The path is matched as a whole: the block-list request under the same prefix has already
		// been logged, yet exactly one request is expected here.
		const std::vector<FLoggedRequest> ForA = RequestsTo(Running, "/friend/v1/" + Accounts.TextA);
		const std::vector<FLoggedRequest> ForB = RequestsTo(Running, "/friend/v1/" + Accounts.TextB);
		ASSERT_EQ(ForA.size(), 1u);
		ASSERT_EQ(ForB.size(), 1u);
		EXPECT_EQ(ForA[0].Method, "GET");
		// With two accounts on one platform, each request must carry the token of its own account,
		// not that of the last login.
		EXPECT_EQ(ForA[0].Header("Authorization"), "Bearer " + CopyToken(Running, A).Access);
		EXPECT_EQ(ForB[0].Header("Authorization"), "Bearer " + CopyToken(Running, B).Access);
		// The service holds no relations yet, so neither summary has anything to announce.
		EXPECT_TRUE(Changes.empty());

		EXPECT_EQ(Control(Running, "invite", Pair(Accounts.TextA, Accounts.TextB)), "{\"sent\": 2}");
		// The two accounts' messages may arrive in either order, so the count is awaited first and
		// each change is then searched for instead of compared by position.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Changes.size() == 2; }));
		// The invited B goes from 0 to 2, incoming, while the inviter A goes from 0 to 1,
		// outgoing.
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{B, A, 0, 2}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{A, B, 0, 1}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_OutgoingInvite);
		EXPECT_EQ(Status(Running, B, A), QNV_FS_IncomingInvite);

		// Cleared before every step, so that a size of 2 means two changes from this step alone.
		Changes.clear();
		Control(Running, "accept", Pair(Accounts.TextA, Accounts.TextB));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Changes.size() == 2; }));
		// Both sides end at 3, but from different starts: B had the incoming invite (2) and A the
		// outgoing one (1).
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{B, A, 2, 3}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{A, B, 1, 3}), Changes.end()) << testing::PrintToString(Changes);

		Changes.clear();
		// The service's summary must agree with what the pushed messages built up. This is A's
		// second query since login, so any difference would be notified and show up in Changes.
		EXPECT_EQ(Query(Running, A), QNV_Success);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_Friends);
		EXPECT_TRUE(Changes.empty()) << testing::PrintToString(Changes);

		// B removes A this time, the reverse of the invite, and both sides must still be told.
		Control(Running, "remove", Pair(Accounts.TextB, Accounts.TextA));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Changes.size() == 2; }));
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{A, B, 3, 0}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{B, A, 3, 0}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_EQ(Count(Running, A), 0);

		// No line holds a token, at the most detailed level.
		for (const QNV_ZelkAccountId Account : {A, B})
		{
			const FCopiedToken Token = CopyToken(Running, Account);
			// Searching for an empty string finds a match at position 0, so the check below would
			// fail for the wrong reason if no token had been copied.
			ASSERT_FALSE(Token.Access.empty());
			EXPECT_EQ(Log.Text().find(Token.Access), std::string::npos);
			// A login may come without a refresh token. An empty one would match every text, so it
			// is skipped.
			if (!Token.Refresh.empty())
			{
				EXPECT_EQ(Log.Text().find(Token.Refresh), std::string::npos);
			}
		}
		StopPlatform(Running);
	});
}

// Malformed payloads are dropped with their redacted line; an invite-removed message for a friend
// brings a new summary; a block reaches the block-list event; logout leaves nothing behind.
TEST(FriendsAgainstEmulator, MalformedMessagesBlocksAndLogout)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		FCapturedLogLines Log;
		FTwoAccounts Accounts;
		LogInBoth(Running, Accounts);
		const QNV_ZelkAccountId A = Accounts.A;
		const QNV_ZelkAccountId B = Accounts.B;
		// Performs the first summary merge of A's login before the pushes begin, while the service
		// still lists nobody.
		EXPECT_EQ(Query(Running, A), QNV_Success);

		// The payload holds just an account id, without "created" and "favorite". The emulator
		// still delivers it, so the rejection has to happen in the client.
		const std::string Push = "{\"account\": \"" + Accounts.TextA + "\", \"type\": \"friends.v1.FRIEND_ENTRY_ADDED\", \"payload\": {\"accountId\": \""
			+ Accounts.TextB + "\"}}";
		EXPECT_EQ(Control(Running, "push", Push), "{\"sent\": 1}");
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			return Log.Contains("LogQNVFriends: Warning: Failed to deserialize FriendAdded update message. Message=[<Redacted>]");
		})) << Log.Text();
		// The incomplete entry is dropped whole: B is not added with default values.
		EXPECT_EQ(Count(Running, A), 0);

		// Both controls are issued without a tick between them, so the wait is for the final
		// status and not for the pending one.
		Control(Running, "invite", Pair(Accounts.TextA, Accounts.TextB));
		Control(Running, "accept", Pair(Accounts.TextA, Accounts.TextB));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Status(Running, A, B) == QNV_FS_Friends; }));
		// Taken after the friendship is in place, so that the one additional request can be tied
		// to the message pushed next.
		const size_t Before = RequestsTo(Running, "/friend/v1/" + Accounts.TextA).size();
		const std::string Removed = "{\"account\": \"" + Accounts.TextA + "\", \"type\": \"friends.v1.FRIEND_INVITE_ENTRY_REMOVED\", \"payload\": "
			"{\"accountId\": \"" + Accounts.TextB + "\", \"direction\": \"OUTGOING\"}}";
		// A holds B as a friend and has no invite to remove, so the client fetches a summary
		// instead of guessing. The service still lists B as a friend, and the status stays.
		Control(Running, "push", Removed);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, "/friend/v1/" + Accounts.TextA).size() == Before + 1; }));
		EXPECT_EQ(Status(Running, A, B), QNV_FS_Friends);

		std::vector<FBlockListChangedEvent> Blocks;
		// The listener holds a reference to Blocks and is not removed, so Blocks has to outlive
		// the ticking.
		Running.Platform->GetSubscriptionBroker()->AddListener<FBlockListChangedEvent>(
			TCallable<void(const FBlockListChangedEvent&)>([&Blocks](const FBlockListChangedEvent& Event) { Blocks.push_back(Event); }));
		// B blocks A, so the event below must name B as the local user although both accounts are
		// logged in on this platform.
		Control(Running, "block", "{\"account\": \"" + Accounts.TextB + "\", \"target\": \"" + Accounts.TextA + "\"}");
		// ASSERT, because the next lines index the first event.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Blocks.empty(); }));
		EXPECT_EQ(Blocks[0].LocalUserId, B);
		EXPECT_EQ(Blocks[0].TargetUserId, A);
		EXPECT_EQ(Blocks[0].Blocked, 1);
		EXPECT_TRUE(Log.HasLineContaining("LogQNVFriends: Log: AddBlockListEntry. LocalUserId: ")) << Log.Text();
		FFriendClient* Friends = ComponentAs<FFriendClient>(Running.Platform->GetFriends());
		ASSERT_NE(Friends, nullptr);
		// IsBlocked answers with an optional value. Comparing it with TMaybe<bool>(true) demands
		// both that an answer exists and that it is true.
		EXPECT_EQ(Friends->IsBlocked(B, A), TMaybe<bool>(true));

		// Logging out drops A's cached relations, so the count falls to 0 while B stays logged in
		// on the same platform.
		EXPECT_TRUE(Logout(Running, Accounts.RecorderA, A));
		EXPECT_EQ(Count(Running, A), 0);
		// The handlers went with the login: a message for A changes nothing.
		Control(Running, "invite", Pair(Accounts.TextB, Accounts.TextA));
		// B's own status serves as the signal that the invite was processed. Only then does it
		// mean something that A's count is still 0.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Status(Running, B, A) == QNV_FS_OutgoingInvite; }));
		EXPECT_EQ(Count(Running, A), 0);

		// The next login starts empty, though the service still lists B: only a query fills it.
		const std::string Username = "friend-a-" + RunId() + "@example.invalid";
		// The user name has to resolve to the same account as the first login. The next wait
		// confirms this by looking for a second block-list request under the same TextA.
		ASSERT_TRUE(Login(Running, Accounts.RecorderA, Credentials(QNV_LCT_Password, Username.c_str(), "friend-a-pass"), QNV_AUTH_LOGIN_API_LATEST,
			QNV_AS_BasicProfile | QNV_AS_Presence));
		ASSERT_EQ(Accounts.RecorderA.LoginResult, QNV_Success);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, "/friend/v1/" + Accounts.TextA + "/blocklist").size() == 2; }));
		EXPECT_EQ(Count(Running, A), 0);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_NotFriends);
		// The invite that B sent while A was logged out becomes visible through this query, as an
		// incoming one.
		EXPECT_EQ(Query(Running, A), QNV_Success);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_IncomingInvite);
		StopPlatform(Running);
	});
}

// Without an overlay every action completes inside the call with QNV_NotConfigured, logging
// nothing; a refusal completes inside the call with its own code.
TEST(FriendsAgainstEmulator, ActionsWithoutAnOverlayAreNotConfigured)
{
	// Covers the three actions with accounts that have no relation, so what each call reports
	// depends on the checks it passes before an overlay would be needed.
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		FTwoAccounts Accounts;
		LogInBoth(Running, Accounts);
		// Created after the logins, so friends lines written while logging in can't spoil the
		// check for silence.
		FCapturedLogLines Log;
		// The C callbacks are lambdas without captures, so they reach this record through
		// ClientData. All three actions share it, and Calls therefore runs 1, 2, 3.
		struct FSeen
		{
			int Calls = 0;
			QNV_EResult Result = QNV_UnexpectedError;
		} Seen;
		const QNV_Friends_SendInviteOptions Send{QNV_FRIENDS_SENDINVITE_API_LATEST, Accounts.A, Accounts.B};
		QNV_Friends_SendInvite(FriendsOf(Running), &Send, &Seen, [](const QNV_Friends_SendInviteCallbackInfo* Info) {
			FSeen& Into = *static_cast<FSeen*>(Info->ClientData);
			++Into.Calls;
			Into.Result = Info->ResultCode;
		});
		// No tick has happened since the call, so a count of 1 proves that the callback ran inside
		// it.
		EXPECT_EQ(Seen.Calls, 1);
		EXPECT_EQ(Seen.Result, QNV_NotConfigured);
		const QNV_Friends_AcceptInviteOptions Accept{QNV_FRIENDS_ACCEPTINVITE_API_LATEST, Accounts.A, Accounts.B};
		QNV_Friends_AcceptInvite(FriendsOf(Running), &Accept, &Seen, [](const QNV_Friends_AcceptInviteCallbackInfo* Info) {
			FSeen& Into = *static_cast<FSeen*>(Info->ClientData);
			++Into.Calls;
			Into.Result = Info->ResultCode;
		});
		EXPECT_EQ(Seen.Calls, 2);
		// B has not invited A, so the call is refused before the overlay matters. With a pending
		// invite the same action yields QNV_NotConfigured, as the table scenario below shows.
		EXPECT_EQ(Seen.Result, QNV_Friends_NoInvitation);
		// This has to come before the next call, whose version mismatch is expected to log an
		// error.
		EXPECT_FALSE(Log.HasLineContaining("LogQNVFriends")) << Log.Text();
		// Version 2 lies just above the accepted range of 1 to 1, so the options are refused on
		// their version alone.
		const QNV_Friends_RejectInviteOptions Wrong{2, Accounts.A, Accounts.B};
		QNV_Friends_RejectInvite(FriendsOf(Running), &Wrong, &Seen, [](const QNV_Friends_RejectInviteCallbackInfo* Info) {
			FSeen& Into = *static_cast<FSeen*>(Info->ClientData);
			++Into.Calls;
			Into.Result = Info->ResultCode;
		});
		EXPECT_EQ(Seen.Calls, 3);
		EXPECT_EQ(Seen.Result, QNV_IncompatibleVersion);
		EXPECT_TRUE(Log.Contains("LogQNVFriends: Error: Incompatible QNV_Friends_RejectInvite version specified (2), expected range (1 to 1)"))
			<< Log.Text();
		EXPECT_EQ(Count(Running, Accounts.A), 0);
		StopPlatform(Running);
	});
}
// With filtered types configured, a product user's message of such a type is checked against the
// block list of the Zelk account linked to its recipient: it arrives while the sender's account is
// not blocked, is dropped with its line once the recipient's account blocks it, and arrives again
// after the unblock; another sender's passes throughout.
TEST(FriendsAgainstEmulator, AProductUsersFilteredMessageFollowsTheLinkedAccountsBlockList)
{
	EXPECT_SCENARIO([] {
		// The pattern ends in a wildcard: "game.guarded.invite" falls under it and "game.note"
		// does not, which gives the scenario a filtered and an unfiltered type.
		FEmulatorPlatform Running = StartFriendsPlatform(std::string(), R"({"Messaging.Stomp": {"BlocklistMessageTypeFilters": ["game.guarded*"]}})");
		FCapturedLogLines Log;
		FTwoAccounts Accounts;
		LogInBoth(Running, Accounts);
		// The recipient will be linked to B, so B's block list is the one that decides. Its
		// request is awaited before any message is pushed.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, "/friend/v1/" + Accounts.TextB + "/blocklist").size() == 1; }));

		const FConnectRecorder SenderLogin = LogInProductUser(Running, "openid-friends-sender");
		const FConnectRecorder RecipientLogin = LogInProductUser(Running, "openid-friends-recipient");
		ASSERT_EQ(SenderLogin.Result, QNV_Success);
		ASSERT_EQ(RecipientLogin.Result, QNV_Success);
		const std::string Sender = UserText(SenderLogin.User);
		const std::string Recipient = UserText(RecipientLogin.User);
		// This user is only mapped in the auth service and does not log in, as a sender needs no
		// more than an id here.
		const std::string Other = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"openid-friends-other"})"), u"user");
		ASSERT_FALSE(Other.empty());
		// The recipient maps to B and the sender to A, so B blocking A covers this sender. The
		// other user maps to an account that B does not block.
		LinkZelkAccount(Running, RecipientLogin.User, Recipient, Accounts.TextB);
		LinkZelkAccount(Running, RecipientLogin.User, Sender, Accounts.TextA);
		LinkZelkAccount(Running, RecipientLogin.User, Other, "00112233445566778899aabbccddeeff");

		FReceived Received;
		FStompMessaging& Stomp = UserMessaging(Running);
		// The handler's pattern is wider than the filter, so "game.note" and the guarded type both
		// reach it unless the block list steps in.
		Stomp.AddMessageHandler(RecipientLogin.User, FString(u"game.*"), Received.Handler());
		// Every push below expects to be sent to one receiver, which needs the subscription to be
		// confirmed first.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const TStrongPtr<FStompSubscription> Subscription = Stomp.FindSubscription(RecipientLogin.User);
			return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
		}));
		// Each push asserts that one message was sent, even for the one that will be dropped. A
		// missing message was therefore delivered and discarded by the client, not withheld by the
		// emulator.
		const auto Push = [&](const std::string& From, const std::string& Type, int Number) {
			EXPECT_EQ(JsonCount(Messaging(Running, "push",
								  "{\"user\":\"" + Recipient + "\",\"type\":\"" + Type + "\",\"payload\":" + std::to_string(Number)
									  + ",\"from\":\"" + From + "\"}"),
						  u"sent"),
				1);
		};
		// Builds the text that the recorder stores. The number is the payload and tells apart
		// messages of the same type and sender.
		const auto Line = [](const std::string& Type, const std::string& From, int Number) {
			return Type + " from=" + From + " " + std::to_string(Number);
		};
		const auto BlockedLines = [&] {
			const std::vector<std::string> Lines = Log.Lines();
			return std::count_if(Lines.begin(), Lines.end(), [](const std::string& Text) {
				// rfind with position 0 tries the start of the text alone, which makes it a prefix
				// test.
				return Text.rfind("LogQNVMessaging: Log: Blocked incoming message from user on blocklist. ToId=[", 0) == 0;
			});
		};

		// The baseline: the type is filtered, but the sender's account is not blocked yet.
		Push(Sender, "game.guarded.invite", 1);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Received.Lines.size() == 1; }));

		std::vector<FBlockListChangedEvent> Blocks;
		Running.Platform->GetSubscriptionBroker()->AddListener<FBlockListChangedEvent>(
			TCallable<void(const FBlockListChangedEvent&)>([&Blocks](const FBlockListChangedEvent& Event) { Blocks.push_back(Event); }));
		Control(Running, "block", "{\"account\": \"" + Accounts.TextB + "\", \"target\": \"" + Accounts.TextA + "\"}");
		// Waiting for the event ensures that the block is in effect before message 2 is pushed.
		// Otherwise the two could overtake each other.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Blocks.size() == 1; }));
		// Message 2 is filtered and from the blocked account, 3 is from the same sender but
		// unfiltered, and 4 is filtered but from another sender. Two of them arrive, which makes 3
		// received in all, and one is logged as blocked.
		Push(Sender, "game.guarded.invite", 2);
		Push(Sender, "game.note", 3);
		Push(Other, "game.guarded.invite", 4);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Received.Lines.size() == 3 && BlockedLines() == 1; })) << Log.Text();

		Control(Running, "unblock", "{\"account\": \"" + Accounts.TextB + "\", \"target\": \"" + Accounts.TextA + "\"}");
		// The second event belongs to the unblock, the first being that of the block.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Blocks.size() == 2; }));
		Push(Sender, "game.guarded.invite", 5);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Received.Lines.size() == 4; }));
		// Further ticks give a late or repeated message the chance to appear before the exact
		// comparison.
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		// Compared in order and in full: message 2 is absent and does not turn up after the
		// unblock, so a dropped message is not held back for later.
		EXPECT_EQ(Received.Lines, (std::vector<std::string>{Line("game.guarded.invite", Sender, 1), Line("game.note", Sender, 3),
									  Line("game.guarded.invite", Other, 4), Line("game.guarded.invite", Sender, 5)}))
			<< "only the filtered message sent while blocked is dropped";
		EXPECT_EQ(BlockedLines(), 1) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("MessageType=[game.guarded.invite]")) << Log.Text();
		StopPlatform(Running);
	});
}

// Returns 0 both when the metric can't be found and when nothing was counted. Callers therefore
// compare two readings or expect a number above zero.
uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Friends) : nullptr;
	return Metric ? Metric->Count(FString(u"FriendsClient"), FString(Api), Kind) : 0;
}

struct FActionSeen
{
	// A counter rather than a flag, so that an action completing twice is noticed.
	int Calls = 0;
	QNV_EResult Result = QNV_UnexpectedError;
};

// The actions have separate info types with the same two members used here, so one template serves
// as callback for all of them.
template <typename TInfo>
void QNV_CALL RecordAction(const TInfo* Info)
{
	FActionSeen& Into = *static_cast<FActionSeen*>(Info->ClientData);
	++Into.Calls;
	Into.Result = Info->ResultCode;
}

// An action through the C interface; it must complete inside the call.
QNV_EResult Act(const FEmulatorPlatform& Running, const char16_t* Api, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	// The callback writes into this local, which works because the action completes before Act
	// returns. The check on Calls verifies it without a single tick.
	FActionSeen Seen;
	// The API name picks the call and is also the key the table hands to UsageCount, so the action
	// and its counter can't drift apart. Any name other than the first two means a reject.
	const FString Name(Api);
	if (Name == u"QNV_Friends_SendInvite")
	{
		const QNV_Friends_SendInviteOptions Options{QNV_FRIENDS_SENDINVITE_API_LATEST, Local, Target};
		QNV_Friends_SendInvite(FriendsOf(Running), &Options, &Seen, &RecordAction<QNV_Friends_SendInviteCallbackInfo>);
	}
	else if (Name == u"QNV_Friends_AcceptInvite")
	{
		const QNV_Friends_AcceptInviteOptions Options{QNV_FRIENDS_ACCEPTINVITE_API_LATEST, Local, Target};
		QNV_Friends_AcceptInvite(FriendsOf(Running), &Options, &Seen, &RecordAction<QNV_Friends_AcceptInviteCallbackInfo>);
	}
	else
	{
		const QNV_Friends_RejectInviteOptions Options{QNV_FRIENDS_REJECTINVITE_API_LATEST, Local, Target};
		QNV_Friends_RejectInvite(FriendsOf(Running), &Options, &Seen, &RecordAction<QNV_Friends_RejectInviteCallbackInfo>);
	}
	EXPECT_EQ(Seen.Calls, 1) << "completed inside the call";
	return Seen.Result;
}

// Each refusal, and each action that no overlay takes, completes inside the call with its code and
// usage outcome, logs nothing, notifies nobody and leaves both sides' statuses; the throttles refuse a query and an action with 8 and outcome 3,
// sending nothing; a removed friend is published to the friend-info listeners without entry.
TEST(FriendsAgainstEmulator, RefusalsThrottlesAndRemovalsThroughTheCInterface)
{
	EXPECT_SCENARIO([] {
		// Two queries and one invite are allowed per 600 seconds. The long interval keeps the
		// allowance from renewing while the scenario runs.
		FEmulatorPlatform Running = StartFriendsPlatform("[RateLimiter.FriendClient.Queries]\nMessageCount=2\nTimeIntervalInSeconds=600\n"
														 "Operation=QueryFriends\n"
														 "[RateLimiter.FriendClient.Invites]\nMessageCount=1\nTimeIntervalInSeconds=600\n"
														 "Operation=SendFriendInvite\n");
		FTwoAccounts Accounts;
		LogInBoth(Running, Accounts);
		const QNV_ZelkAccountId A = Accounts.A;
		const QNV_ZelkAccountId B = Accounts.B;
		std::vector<FFriendInfoEvent> Infos;
		Running.Platform->GetSubscriptionBroker()->AddListener<FFriendInfoEvent>(
			TCallable<void(const FFriendInfoEvent&)>([&Infos](const FFriendInfoEvent& Event) { Infos.push_back(Event); }));
		std::vector<FChange> Changes;
		const QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions{QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST};
		ASSERT_NE(QNV_Friends_AddNotifyFriendsUpdate(FriendsOf(Running), &NotifyOptions, &Changes, &RecordChange), 0u);

		// One action and its expected outcome, tried against the single relation between A and B.
		struct FRow
		{
			const char* Name;
			const char16_t* Api;
			// Says whether the row needs the invite to be accepted first. Rows that don't have to
			// come earlier, because the table never returns to the pending state.
			bool bAfterAcceptance;
			// A is the inviter, so true lets the inviter act and false the invited B.
			bool bFromA;
			QNV_EResult Result;
			// The usage counter that must grow by one. It follows the reason for the outcome:
			// inviting somebody already invited is a Failure, while inviting back the inviter is
			// InvalidUsage.
			EApiUsageKind Kind;
		};
		const FRow Rows[] = {
			{"accept without an overlay", u"QNV_Friends_AcceptInvite", false, false, QNV_NotConfigured, EApiUsageKind::Failure},
			{"reject without an overlay", u"QNV_Friends_RejectInvite", false, false, QNV_NotConfigured, EApiUsageKind::Failure},
			{"invite to the invited", u"QNV_Friends_SendInvite", false, true, QNV_AlreadyPending, EApiUsageKind::Failure},
			{"invite back to the inviter", u"QNV_Friends_SendInvite", false, false, QNV_Friends_InviteAwaitingAcceptance, EApiUsageKind::InvalidUsage},
			{"accept one's own invite", u"QNV_Friends_AcceptInvite", false, true, QNV_Friends_NoInvitation, EApiUsageKind::InvalidUsage},
			{"reject one's own invite", u"QNV_Friends_RejectInvite", false, true, QNV_Friends_NoInvitation, EApiUsageKind::InvalidUsage},
			{"invite a friend", u"QNV_Friends_SendInvite", true, true, QNV_Friends_AlreadyFriends, EApiUsageKind::InvalidUsage},
			{"accept with a friend", u"QNV_Friends_AcceptInvite", true, false, QNV_Friends_NoInvitation, EApiUsageKind::InvalidUsage},
		};
		EXPECT_EQ(Control(Running, "invite", Pair(Accounts.TextA, Accounts.TextB)), "{\"sent\": 2}");
		// Both views are awaited, since a row may act from either side.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Status(Running, A, B) == QNV_FS_OutgoingInvite && Status(Running, B, A) == QNV_FS_IncomingInvite; }));
		bool bAccepted = false;
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			// The first row that needs a friendship triggers the acceptance. The flag keeps later
			// rows from accepting again.
			if (Row.bAfterAcceptance && !bAccepted)
			{
				Control(Running, "accept", Pair(Accounts.TextA, Accounts.TextB));
				ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Status(Running, A, B) == QNV_FS_Friends && Status(Running, B, A) == QNV_FS_Friends; }));
				bAccepted = true;
			}
			const QNV_ZelkAccountId Local = Row.bFromA ? A : B;
			const QNV_ZelkAccountId Target = Row.bFromA ? B : A;
			const int Before = Status(Running, Local, Target);
			const int TargetBefore = Status(Running, Target, Local);
			// Read before the call because rows share counters: "invite back to the inviter" and
			// "invite a friend" both count as InvalidUsage of SendInvite. The difference is
			// checked, not the total.
			const uint32 Outcomes = UsageCount(Running, Row.Api, Row.Kind);
			// Discards the notifications of the invite and the acceptance, so that anything found
			// later stems from this row's action.
			Changes.clear();
			FCapturedLogLines Log;
			EXPECT_EQ(Act(Running, Row.Api, Local, Target), Row.Result);
			EXPECT_FALSE(Log.HasLineContaining("LogQNVFriends")) << Log.Text();
			EXPECT_EQ(UsageCount(Running, Row.Api, Row.Kind), Outcomes + 1);
			EXPECT_EQ(Status(Running, Local, Target), Before);
			EXPECT_EQ(Status(Running, Target, Local), TargetBefore);
			// The relation is one entry whether it is pending or accepted, so 1 holds for all rows
			// and from both sides.
			EXPECT_EQ(Count(Running, Local), 1);
			EXPECT_TRUE(Changes.empty()) << testing::PrintToString(Changes);
		}

		// The invite throttle holds one call: the first is let through (and not configured here),
		// the second refused before it.
		const QNV_ZelkAccountId Stranger = QNV_ZelkAccountId_FromString("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");
		// Three invites were already refused in the table, yet the single allowed one is still
		// unused. Refusals based on the relation therefore don't spend the allowance.
		const uint32 Failures = UsageCount(Running, u"QNV_Friends_SendInvite", EApiUsageKind::Failure);
		EXPECT_EQ(Act(Running, u"QNV_Friends_SendInvite", A, Stranger), QNV_NotConfigured);
		EXPECT_EQ(UsageCount(Running, u"QNV_Friends_SendInvite", EApiUsageKind::Failure), Failures + 1);
		EXPECT_EQ(Act(Running, u"QNV_Friends_SendInvite", A, Stranger), QNV_TooManyRequests);
		EXPECT_EQ(UsageCount(Running, u"QNV_Friends_SendInvite", EApiUsageKind::Throttled), 1u);
		// Neither the unconfigured nor the throttled invite may leave a pending entry behind.
		EXPECT_EQ(Status(Running, A, Stranger), QNV_FS_NotFriends);

		// Two queries pass, with their outcomes; the third is refused inside the call and sends nothing.
		EXPECT_EQ(Query(Running, A), QNV_Success);
		// The limit is shared between accounts: one query for A and one for B use up both, and the
		// next one for A is refused.
		EXPECT_EQ(Query(Running, B), QNV_Success);
		EXPECT_EQ(UsageCount(Running, u"QNV_Friends_QueryFriends", EApiUsageKind::Success), 2u);
		const size_t Sent = RequestsTo(Running, "/friend/v1/" + Accounts.TextA).size();
		const QNV_Friends_QueryFriendsOptions Options{QNV_FRIENDS_QUERYFRIENDS_API_LATEST, A};
		FQueryResult Throttled;
		// Called directly because the Query helper ticks. The refusal has to be visible before any
		// tick.
		QNV_Friends_QueryFriends(FriendsOf(Running), &Options, &Throttled, &RecordQuery);
		EXPECT_TRUE(Throttled.bDone);
		EXPECT_EQ(Throttled.Result, QNV_TooManyRequests);
		EXPECT_EQ(UsageCount(Running, u"QNV_Friends_QueryFriends", EApiUsageKind::Throttled), 1u);
		// A request queued in spite of the refusal would go out during these ticks and raise the
		// count checked next.
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_EQ(RequestsTo(Running, "/friend/v1/" + Accounts.TextA).size(), Sent);

		// A removal reaches the friend-info listeners of both sides with neither entry nor record.
		const auto Removals = [&] {
			// FChange is borrowed to hold just the account pair, with both statuses left at 0.
			std::vector<FChange> Seen;
			for (const FFriendInfoEvent& Event : Infos)
			{
				// An event without entry and without user info stands for a removal. Other
				// friend-info events received so far are passed over.
				if (!Event.Entry && !Event.UserInfo)
				{
					Seen.push_back({Event.LocalUserId, Event.TargetUserId, 0, 0});
				}
			}
			return Seen;
		};
		// No removal has been published so far, so the two awaited below come from the control
		// call that follows.
		EXPECT_TRUE(Removals().empty());
		Control(Running, "remove", Pair(Accounts.TextA, Accounts.TextB));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Removals().size() == 2; }));
		const std::vector<FChange> Seen = Removals();
		EXPECT_NE(std::find(Seen.begin(), Seen.end(), FChange{A, B, 0, 0}), Seen.end());
		EXPECT_NE(std::find(Seen.begin(), Seen.end(), FChange{B, A, 0, 0}), Seen.end());
		StopPlatform(Running);
	});
}
// The service's messages pushed raw to A about B, in order, each with what A's cache then shows,
// what A's subscriber hears and the line it logs (or no Warning of the friends component). An
// invite-removed message for a friend fetches the summary: the service lists nobody, and this first
// summary of the login removes B without a notification.
TEST(FriendsAgainstEmulator, PushedMessagesTable)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		FLoginRecorder Recorder;
		// Just A logs in. B is a mere id, and raw pushes leave the service's own relations empty,
		// which matters for the last row's summary.
		const std::string TextA = LogInScopedAccount(Running, Recorder, "friend-pushed");
		const QNV_ZelkAccountId A = QNV_ZelkAccountId_FromString(TextA.c_str());
		const std::string TextB = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
		const QNV_ZelkAccountId B = QNV_ZelkAccountId_FromString(TextB.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, A).empty(); }));
		std::vector<FChange> Changes;
		const QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions{QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST};
		ASSERT_NE(QNV_Friends_AddNotifyFriendsUpdate(FriendsOf(Running), &NotifyOptions, &Changes, &RecordChange), 0u);
		FFriendClient* Friends = ComponentAs<FFriendClient>(Running.Platform->GetFriends());
		ASSERT_NE(Friends, nullptr);
		const auto Nickname = [&]() -> std::string {
			const FFriendsUserState* State = Friends->FindFriendsUserState(A);
			const FFriendEntry* Entry = State ? State->Friends.Find(B) : nullptr;
			return Entry && Entry->Nickname.HasValue() ? Utf8Of(Entry->Nickname.Get()) : std::string("<none>");
		};
		const std::string Id = "\"accountId\": \"" + TextB + "\"";
		const std::string Created = "\"created\": \"2026-01-02T03:04:05.000Z\"";
		// One pushed message and the state expected after it. The rows build on each other, so
		// they can't be reordered or run alone.
		struct FRow
		{
			const char* Name;
			const char* Type;
			std::string Payload;
			int Status;
			// The exact notifications of this row. Empty means that the message must not be
			// announced, as with a mere change of nickname.
			std::vector<FChange> Heard;
			std::string Nickname;
			// An empty text does not skip the log check: it demands that no warning of the friends
			// component appears.
			std::string Line;
			// Number of additional summary requests that the message causes.
			size_t Summaries;
		};
		// A's status for B runs 1, 1, 0, 0, 3, 3, 3, 0, 3, 0 through the rows. A rejected message
		// repeats the previous value, as the direction "sideways" leaves the invite at 1.
		const std::vector<FRow> Rows = {
			{"an invite added, its direction in lower case", "FRIEND_INVITE_ENTRY_ADDED", "{" + Id + ", " + Created + ", \"direction\": \"outgoing\"}",
				QNV_FS_OutgoingInvite, {{A, B, 0, 1}}, "<none>", "", 0},
			{"an invite added with another direction", "FRIEND_INVITE_ENTRY_ADDED", "{" + Id + ", " + Created + ", \"direction\": \"sideways\"}",
				QNV_FS_OutgoingInvite, {}, "<none>", "LogQNVFriends: Warning: Failed to deserialize InviteAdded update message. Message=[<Redacted>]", 0},
			{"the invite removed", "FRIEND_INVITE_ENTRY_REMOVED", "{" + Id + ", \"direction\": \"OUTGOING\"}", QNV_FS_NotFriends, {{A, B, 1, 0}},
				"<none>", "", 0},
			{"a friend added without \"favorite\"", "FRIEND_ENTRY_ADDED", "{" + Id + ", " + Created + "}", QNV_FS_NotFriends, {}, "<none>",
				"LogQNVFriends: Warning: Failed to deserialize FriendAdded update message. Message=[<Redacted>]", 0},
			{"a friend added, \"favorite\" a number", "FRIEND_ENTRY_ADDED", "{" + Id + ", \"nickname\": \"Bee\", " + Created + ", \"favorite\": 1}",
				QNV_FS_Friends, {{A, B, 0, 3}}, "Bee", "", 0},
			{"the friend's nickname updated", "FRIEND_ENTRY_UPDATED", "{" + Id + ", \"nickname\": \"Bea\", " + Created + ", \"favorite\": false}",
				QNV_FS_Friends, {}, "Bea", "", 0},
			{"the friend updated without a nickname", "FRIEND_ENTRY_UPDATED", "{" + Id + ", \"nickname\": null, " + Created + ", \"favorite\": true}",
				QNV_FS_Friends, {}, "<none>", "", 0},
			{"the friend removed", "FRIEND_ENTRY_REMOVED", "{" + Id + "}", QNV_FS_NotFriends, {{A, B, 3, 0}}, "<none>", "", 0},
			{"the friend added again", "FRIEND_ENTRY_ADDED", "{" + Id + ", " + Created + ", \"favorite\": false}", QNV_FS_Friends, {{A, B, 0, 3}},
				"<none>", "", 0},
			{"an invite removed for a friend", "FRIEND_INVITE_ENTRY_REMOVED", "{" + Id + ", \"direction\": \"INCOMING\"}", QNV_FS_NotFriends, {},
				"<none>",
				"LogQNVFriends: Display: Received friend invite removed message without having a record of the invite. Performing friends query "
				"to synchronize",
				1},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			// A new capture for each row, so an equal warning from an earlier row can't satisfy
			// this one.
			FCapturedLogLines Log;
			Changes.clear();
			const size_t Before = RequestsTo(Running, "/friend/v1/" + TextA).size();
			const std::string Push = "{\"account\": \"" + TextA + "\", \"type\": \"friends.v1." + Row.Type + "\", \"payload\": " + Row.Payload + "}";
			EXPECT_EQ(Control(Running, "push", Push), "{\"sent\": 1}");
			// All the conditions have to hold at once. For a rejected message the status was right
			// from the start, and the log line is what shows that it was handled.
			EXPECT_TRUE(TickUntil(Running.Handle, [&] {
				return Status(Running, A, B) == Row.Status && Changes.size() == Row.Heard.size() && Nickname() == Row.Nickname
					&& (Row.Line.empty() || Log.Contains(Row.Line)) && RequestsTo(Running, "/friend/v1/" + TextA).size() == Before + Row.Summaries;
			})) << Status(Running, A, B) << " " << testing::PrintToString(Changes) << " " << Nickname() << "\n"
				<< Log.Text();
			// The wait may end as soon as the expected number of changes is there. These ticks let
			// a surplus notification arrive before the lists are compared.
			for (int Tick = 0; Tick < 20; ++Tick)
			{
				QNV_Platform_Tick(Running.Handle);
			}
			EXPECT_EQ(Changes, Row.Heard);
			if (Row.Line.empty())
			{
				EXPECT_FALSE(Log.HasLineContaining("LogQNVFriends: Warning")) << Log.Text();
			}
		}
		StopPlatform(Running);
	});
}
// Summaries from the service's seed: an id listed as friend and as incoming ends incoming, the
// first merge of the login notifies nobody and fills the block list; a failed query changes
// nothing; a later summary notifies each change and, without "blockList", empties the block list.
TEST(FriendsAgainstEmulator, SummariesMergeIntoTheCache)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		FLoginRecorder Recorder;
		const std::string TextA = LogInScopedAccount(Running, Recorder, "friend-summary");
		const QNV_ZelkAccountId A = QNV_ZelkAccountId_FromString(TextA.c_str());
		const std::string TextB = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
		const std::string TextC = "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c";
		const QNV_ZelkAccountId B = QNV_ZelkAccountId_FromString(TextB.c_str());
		const QNV_ZelkAccountId C = QNV_ZelkAccountId_FromString(TextC.c_str());
		// The login's own block-list request goes out before the seed is set, so the blocked
		// account found later comes from the summary.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, "/friend/v1/" + TextA + "/blocklist").size() == 1; }));
		FFriendClient* Friends = ComponentAs<FFriendClient>(Running.Platform->GetFriends());
		ASSERT_NE(Friends, nullptr);
		std::vector<FChange> Changes;
		const QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions{QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST};
		ASSERT_NE(QNV_Friends_AddNotifyFriendsUpdate(FriendsOf(Running), &NotifyOptions, &Changes, &RecordChange), 0u);

		// C is listed both as friend and as incoming invite, and B is both friend and blocked,
		// which puts the overlapping cases into one summary.
		Control(Running, "seed", "{\"accountId\": \"" + TextA + "\", \"friends\": [{\"accountId\": \"" + TextB + "\"}, {\"accountId\": \"" + TextC
			+ "\"}], \"incoming\": [{\"accountId\": \"" + TextC + "\"}], \"blockList\": [\"" + TextB + "\"]}");
		EXPECT_EQ(Query(Running, A), QNV_Success);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_Friends);
		EXPECT_EQ(Status(Running, A, C), QNV_FS_IncomingInvite);
		// C appears in two lists but makes a single entry, hence 2 and not 3.
		EXPECT_EQ(Count(Running, A), 2);
		// Two entries are new, yet nothing is announced, because this is the first merge since the
		// login.
		EXPECT_TRUE(Changes.empty()) << testing::PrintToString(Changes);
		EXPECT_EQ(Friends->IsBlocked(A, B), TMaybe<bool>(true));

		// The scripted refusal answers the next query alone: the one after it succeeds again.
		Script(Running, "GET", "/friend/v1/{accountId}",
			R"([{"status": 403, "json": {"errorCode": "errors.com.zelkgames.common.missing_permission", "errorMessage": "no", "numericErrorCode": 1023}}])");
		EXPECT_NE(Query(Running, A), QNV_Success);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_Friends);
		EXPECT_EQ(Status(Running, A, C), QNV_FS_IncomingInvite);
		// The failed answer carries no lists, and that must not be taken for empty ones. Relations
		// and block list stay as they were.
		EXPECT_EQ(Friends->IsBlocked(A, B), TMaybe<bool>(true));
		EXPECT_TRUE(Changes.empty()) << testing::PrintToString(Changes);

		// This seed replaces the earlier one: C is now just a friend, B is gone and "blockList" is
		// left out.
		Control(Running, "seed", "{\"accountId\": \"" + TextA + "\", \"friends\": [{\"accountId\": \"" + TextC + "\"}]}");
		EXPECT_EQ(Query(Running, A), QNV_Success);
		// Compared in order: C's step from invite to friend comes first, then the removal of B,
		// who is missing from the new summary.
		EXPECT_EQ(Changes, (std::vector<FChange>{{A, C, 2, 3}, {A, B, 3, 0}}));
		EXPECT_EQ(Count(Running, A), 1);
		// The expected answer is a definite false, not an absent value: the block list is known
		// and empty.
		EXPECT_EQ(Friends->IsBlocked(A, B), TMaybe<bool>(false));
		StopPlatform(Running);
	});
}
} // namespace
