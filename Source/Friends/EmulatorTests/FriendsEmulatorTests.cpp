// The friends interface end to end through the C interface against the emulator: two accounts
// logged in with the presence scope on one platform, their queries, the service's pushed messages
// driven by the emulator's friend controls, the block list, the invite actions without an overlay,
// and logout. One scenario per child process.
#include "Friends/FriendClient.h"
#include "MessagingEmulatorSupport.h"
#include "Platform/SubscriptionBroker.h"
#include "qnv_friends.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
struct FChange
{
	QNV_ZelkAccountId Local;
	QNV_ZelkAccountId Target;
	int Previous;
	int Current;
	friend bool operator==(const FChange&, const FChange&) = default;
};

std::ostream& operator<<(std::ostream& Out, const FChange& Change)
{
	return Out << "(" << AccountText(Change.Local) << ", " << AccountText(Change.Target) << ", " << Change.Previous << ", " << Change.Current << ")";
}

void QNV_CALL RecordChange(const QNV_Friends_FriendsUpdateCallbackInfo* Info)
{
	static_cast<std::vector<FChange>*>(Info->ClientData)->push_back({Info->LocalUserId, Info->TargetUserId, Info->PreviousStatus, Info->CurrentStatus});
}

struct FQueryResult
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
};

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

std::unique_ptr<IComponentFactory> MakeFriendsFactory()
{
	return std::make_unique<FFriendsFactory>();
}

FEmulatorPlatform StartFriendsPlatform()
{
	UsePrivateDataHome();
	EmulatorControl("service/qnvauth/reset");
	EmulatorControl("service/friend/reset");
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId", "FriendZelkId=/friend"}, std::string(), false, &MakeFriendsFactory);
	EXPECT_TRUE(WaitForSdkConfig(Running));
	ClearRequestLog(Running);
	return Running;
}

QNV_HFriends FriendsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetFriendsInterface(Running.Handle);
}

QNV_EResult Query(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	const QNV_Friends_QueryFriendsOptions Options{QNV_FRIENDS_QUERYFRIENDS_API_LATEST, Account};
	FQueryResult Seen;
	QNV_Friends_QueryFriends(FriendsOf(Running), &Options, &Seen, &RecordQuery);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.bDone && Seen.Result != QNV_OperationWillRetry; }));
	return Seen.Result;
}

int Status(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	const QNV_Friends_GetStatusOptions Options{QNV_FRIENDS_GETSTATUS_API_LATEST, Local, Target};
	return QNV_Friends_GetStatus(FriendsOf(Running), &Options);
}

int Count(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local)
{
	const QNV_Friends_GetFriendsCountOptions Options{QNV_FRIENDS_GETFRIENDSCOUNT_API_LATEST, Local};
	return QNV_Friends_GetFriendsCount(FriendsOf(Running), &Options);
}

std::string Control(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body)
{
	return ServiceCall(Running, "friend/" + Operation, Body);
}

// Both accounts logged in with the presence scope, their push connections confirmed.
struct FTwoAccounts
{
	FLoginRecorder RecorderA;
	FLoginRecorder RecorderB;
	std::string TextA;
	std::string TextB;
	QNV_ZelkAccountId A = nullptr;
	QNV_ZelkAccountId B = nullptr;
};

void LogInBoth(const FEmulatorPlatform& Running, FTwoAccounts& Accounts)
{
	Accounts.TextA = LogInScopedAccount(Running, Accounts.RecorderA, "friend-a");
	Accounts.TextB = LogInScopedAccount(Running, Accounts.RecorderB, "friend-b");
	Accounts.A = QNV_ZelkAccountId_FromString(Accounts.TextA.c_str());
	Accounts.B = QNV_ZelkAccountId_FromString(Accounts.TextB.c_str());
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, Accounts.A).empty() && !ConnectionIdOf(Running, Accounts.B).empty(); }));
}

std::string Pair(const std::string& From, const std::string& To)
{
	return "{\"from\": \"" + From + "\", \"to\": \"" + To + "\"}";
}

TEST(FriendsAgainstEmulator, InvitesAcceptanceAndRemovalReachBothAccountsWithoutAQuery)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		FCapturedLogLines Log;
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
		ASSERT_NE(QNV_Friends_AddNotifyFriendsUpdate(FriendsOf(Running), &NotifyOptions, &Changes, &RecordChange), 0u);

		EXPECT_EQ(Query(Running, A), QNV_Success);
		EXPECT_EQ(Query(Running, B), QNV_Success);
		const std::vector<FLoggedRequest> ForA = RequestsTo(Running, "/friend/v1/" + Accounts.TextA);
		const std::vector<FLoggedRequest> ForB = RequestsTo(Running, "/friend/v1/" + Accounts.TextB);
		ASSERT_EQ(ForA.size(), 1u);
		ASSERT_EQ(ForB.size(), 1u);
		EXPECT_EQ(ForA[0].Method, "GET");
		EXPECT_EQ(ForA[0].Header("Authorization"), "Bearer " + CopyToken(Running, A).Access);
		EXPECT_EQ(ForB[0].Header("Authorization"), "Bearer " + CopyToken(Running, B).Access);
		EXPECT_TRUE(Changes.empty());

		EXPECT_EQ(Control(Running, "invite", Pair(Accounts.TextA, Accounts.TextB)), "{\"sent\": 2}");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Changes.size() == 2; }));
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{B, A, 0, 2}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{A, B, 0, 1}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_OutgoingInvite);
		EXPECT_EQ(Status(Running, B, A), QNV_FS_IncomingInvite);

		Changes.clear();
		Control(Running, "accept", Pair(Accounts.TextA, Accounts.TextB));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Changes.size() == 2; }));
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{B, A, 2, 3}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{A, B, 1, 3}), Changes.end()) << testing::PrintToString(Changes);

		Changes.clear();
		EXPECT_EQ(Query(Running, A), QNV_Success);
		EXPECT_EQ(Status(Running, A, B), QNV_FS_Friends);
		EXPECT_TRUE(Changes.empty()) << testing::PrintToString(Changes);

		Control(Running, "remove", Pair(Accounts.TextB, Accounts.TextA));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Changes.size() == 2; }));
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{A, B, 3, 0}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_NE(std::find(Changes.begin(), Changes.end(), FChange{B, A, 3, 0}), Changes.end()) << testing::PrintToString(Changes);
		EXPECT_EQ(Count(Running, A), 0);

		// No line holds a token.
		const std::string Token = CopyToken(Running, A).Access;
		EXPECT_FALSE(Token.empty());
		EXPECT_EQ(Log.Text().find(Token), std::string::npos);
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
		EXPECT_EQ(Query(Running, A), QNV_Success);

		const std::string Push = "{\"account\": \"" + Accounts.TextA + "\", \"type\": \"friends.v1.FRIEND_ENTRY_ADDED\", \"payload\": {\"accountId\": \""
			+ Accounts.TextB + "\"}}";
		EXPECT_EQ(Control(Running, "push", Push), "{\"sent\": 1}");
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			return Log.Contains("LogQNVFriends: Warning: Failed to deserialize FriendAdded update message. Message=[<Redacted>]");
		})) << Log.Text();
		EXPECT_EQ(Count(Running, A), 0);

		Control(Running, "invite", Pair(Accounts.TextA, Accounts.TextB));
		Control(Running, "accept", Pair(Accounts.TextA, Accounts.TextB));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Status(Running, A, B) == QNV_FS_Friends; }));
		const size_t Before = RequestsTo(Running, "/friend/v1/" + Accounts.TextA).size();
		const std::string Removed = "{\"account\": \"" + Accounts.TextA + "\", \"type\": \"friends.v1.FRIEND_INVITE_ENTRY_REMOVED\", \"payload\": "
			"{\"accountId\": \"" + Accounts.TextB + "\", \"direction\": \"OUTGOING\"}}";
		Control(Running, "push", Removed);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, "/friend/v1/" + Accounts.TextA).size() == Before + 1; }));
		EXPECT_EQ(Status(Running, A, B), QNV_FS_Friends);

		std::vector<FBlockListChangedEvent> Blocks;
		Running.Platform->GetSubscriptionBroker()->AddListener<FBlockListChangedEvent>(
			TCallable<void(const FBlockListChangedEvent&)>([&Blocks](const FBlockListChangedEvent& Event) { Blocks.push_back(Event); }));
		Control(Running, "block", "{\"account\": \"" + Accounts.TextB + "\", \"target\": \"" + Accounts.TextA + "\"}");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Blocks.empty(); }));
		EXPECT_EQ(Blocks[0].LocalUserId, B);
		EXPECT_EQ(Blocks[0].TargetUserId, A);
		EXPECT_EQ(Blocks[0].Blocked, 1);
		EXPECT_TRUE(Log.HasLineContaining("LogQNVFriends: Log: AddBlockListEntry. LocalUserId: ")) << Log.Text();
		FFriendClient* Friends = ComponentAs<FFriendClient>(Running.Platform->GetFriends());
		ASSERT_NE(Friends, nullptr);
		EXPECT_EQ(Friends->IsBlocked(B, A), TMaybe<bool>(true));

		EXPECT_TRUE(Logout(Running, Accounts.RecorderA, A));
		EXPECT_EQ(Count(Running, A), 0);
		// The handlers went with the login: a message for A changes nothing.
		Control(Running, "invite", Pair(Accounts.TextB, Accounts.TextA));
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Status(Running, B, A) == QNV_FS_OutgoingInvite; }));
		EXPECT_EQ(Count(Running, A), 0);
		StopPlatform(Running);
	});
}

// Without an overlay every action completes inside the call with QNV_NotConfigured, logging
// nothing; a refusal completes inside the call with its own code.
TEST(FriendsAgainstEmulator, ActionsWithoutAnOverlayAreNotConfigured)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartFriendsPlatform();
		FTwoAccounts Accounts;
		LogInBoth(Running, Accounts);
		FCapturedLogLines Log;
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
		EXPECT_EQ(Seen.Calls, 1);
		EXPECT_EQ(Seen.Result, QNV_NotConfigured);
		const QNV_Friends_AcceptInviteOptions Accept{QNV_FRIENDS_ACCEPTINVITE_API_LATEST, Accounts.A, Accounts.B};
		QNV_Friends_AcceptInvite(FriendsOf(Running), &Accept, &Seen, [](const QNV_Friends_AcceptInviteCallbackInfo* Info) {
			FSeen& Into = *static_cast<FSeen*>(Info->ClientData);
			++Into.Calls;
			Into.Result = Info->ResultCode;
		});
		EXPECT_EQ(Seen.Calls, 2);
		EXPECT_EQ(Seen.Result, QNV_Friends_NoInvitation);
		EXPECT_FALSE(Log.HasLineContaining("LogQNVFriends")) << Log.Text();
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
} // namespace
