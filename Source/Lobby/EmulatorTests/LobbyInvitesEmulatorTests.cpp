// Lobby invites between product users P1 and P2 on one platform, through the C interface against
// the emulator: P1's "createinvite", the service's trusted "lobbyinvite" push to P2, the invite
// fetched and kept for P2, a second invite replacing the first, the join by an invite, rejects and
// queries, and the UI events raised in the overlay's place. One scenario per child process.
#include "CapturedLogLines.h"
#include "FakeLobbyOverlay.h"
#include "Lobby/LobbyClient.h"
#include "MessagingEmulatorSupport.h"
#include "Misc/Base64.h"
#include "Platform/InviteEvents.h"
#include "Platform/PlatformComponent.h"
#include "Platform/SubscriptionBroker.h"
#include "ScenarioProcess.h"
#include "UI/UIClient.h"
#include "qnv_lobby.h"
#include "qnv_ui.h"
#include "qnv_logging.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// Everything the invite scenarios saw, in order: "<what> <fields>" lines.
struct FInviteSeen
{
	// Tests compare this whole vector, so it checks order and the absence of extra lines as well
	// as presence. They clear it just before the step they examine.
	std::vector<std::string> Lines;
	// Starts as an error, so a run in which no completion arrived can't be read as a success.
	QNV_EResult Last = QNV_UnexpectedError;
	// Depends on the completion that ran last: a lobby id after create, invite or join, an invite
	// id after a reject, a user label after a query.
	std::string LastText;
	// Wait() watches this counter, because two calls in a row may well end with the same result
	// and text.
	int Completions = 0;
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;

	// Compares handles by pointer and gives "-" for null and "?" for a stranger. The labels hold
	// only once P1 and P2 are set: before that, a null user would equal the null P1.
	std::string Who(QNV_ProductUserId User) const { return User == P1 ? "P1" : User == P2 ? "P2" : User ? "?" : "-"; }
	// Matches a whole line, not a part of one, so the caller has to spell out every field.
	bool Has(const std::string& Line) const { return std::find(Lines.begin(), Lines.end(), Line) != Lines.end(); }
};

// Building a std::string from a null pointer is undefined, so null becomes a visible "(null)" that
// a failed comparison can print.
std::string TextOrNull(const char* Text)
{
	return Text ? Text : "(null)";
}

// Serves any callback info that has ClientData, ResultCode and LobbyId; the scenarios use it for
// create, send invite and join. It adds nothing to Lines, so those completions don't disturb the
// ordered comparisons.
template <typename TInfo>
void QNV_CALL OnInviteLobbyCompletion(const TInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	Seen.Last = Info->ResultCode;
	Seen.LastText = TextOrNull(Info->LobbyId);
	++Seen.Completions;
}

// Unlike the lobby completion, this one also leaves a line. A comparison of Lines made right after
// the reject call therefore shows that the completion has not run yet.
void QNV_CALL OnInviteRejectCompletion(const QNV_Lobby_RejectInviteCallbackInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	Seen.Last = Info->ResultCode;
	Seen.LastText = TextOrNull(Info->InviteId);
	Seen.Lines.push_back("reject done " + std::to_string(Info->ResultCode));
	++Seen.Completions;
}

void QNV_CALL OnInviteQueryCompletion(const QNV_Lobby_QueryInvitesCallbackInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	Seen.Last = Info->ResultCode;
	// A query has no lobby or invite to name, so the text tells which user's query ended.
	Seen.LastText = Seen.Who(Info->LocalUserId);
	Seen.Lines.push_back("query done " + std::to_string(Info->ResultCode));
	++Seen.Completions;
}

void QNV_CALL OnInviteReceivedNotice(const QNV_Lobby_LobbyInviteReceivedCallbackInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	// The recipient comes before the sender: an invite from P1 to P2 reads "notified <id> P2 P1".
	Seen.Lines.push_back("notified " + TextOrNull(Info->InviteId) + " " + Seen.Who(Info->LocalUserId) + " " + Seen.Who(Info->TargetUserId));
}

void QNV_CALL OnInviteRejectedNotice(const QNV_Lobby_LobbyInviteRejectedCallbackInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	// Same field order as the received notice with the lobby id added, so "P2 P1" means that P2
	// turned down P1.
	Seen.Lines.push_back("rejected " + TextOrNull(Info->InviteId) + " " + Seen.Who(Info->LocalUserId) + " " + Seen.Who(Info->TargetUserId) + " "
		+ TextOrNull(Info->LobbyId));
}

void QNV_CALL OnJoinAcceptedNotice(const QNV_Lobby_JoinLobbyAcceptedCallbackInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	// The event id is written in decimal so that a test can build the expected line from the id
	// the overlay returned.
	Seen.Lines.push_back("join accepted " + Seen.Who(Info->LocalUserId) + " " + std::to_string(Info->UiEventId));
}

void QNV_CALL OnNativeInviteNotice(const QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo* Info)
{
	FInviteSeen& Seen = *static_cast<FInviteSeen*>(Info->ClientData);
	// The account id stands in brackets so that an empty one shows as "[]" and can't be mistaken
	// for a missing field.
	Seen.Lines.push_back("native " + std::to_string(Info->UiEventId) + " " + Seen.Who(Info->LocalUserId) + " " + TextOrNull(Info->NativeAccountType)
		+ " [" + TextOrNull(Info->NativeAccountId) + "] " + TextOrNull(Info->LobbyId));
}

// The texts a user's lobby connections sent of that request name, without their request ids.
std::vector<std::string> SentLobbyRequests(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Name)
{
	// The emulator keeps the frames of each connection, so this reads what really went over the
	// wire rather than what the client believes it sent.
	const std::string Text = ControlCall(Running, "service/lobby/socket/connections");
	std::vector<std::string> Out;
	FJsonVariant Root;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		// ASSERT macros need a function that returns void, so a bad answer is recorded as a
		// failure here and the caller gets an empty list.
		ADD_FAILURE() << Text;
		return Out;
	}
	for (const FJsonVariant& Entry : **JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections")).GetIf<5>())
	{
		const FJsonObject& Connection = **Entry.GetIf<4>();
		// The answer covers the connections of other users too; without this, P1's requests would
		// be counted as P2's.
		if (ReadText(Connection, u"user") != UserText(User))
		{
			continue;
		}
		for (const FJsonVariant& Frame : **JsonObjectGetField(Connection, FString(u"frames")).GetIf<5>())
		{
			const std::string Sent = ReadText(**Frame.GetIf<4>(), u"text");
			const size_t Payload = Sent.find(",\"payload\":");
			// rfind with position 0 is a prefix test. The closing quote after the name keeps a
			// longer name with the same beginning from matching, and the "client" check leaves out
			// the service's own frames.
			if (ReadText(**Frame.GetIf<4>(), u"from") == "client" && Sent.rfind("{\"name\":\"" + Name + "\"", 0) == 0 && Payload != std::string::npos)
			{
				// The marker is 11 characters long, and one more is taken off for the outer
				// closing brace, so the payload must be the last field. For
				// {"name":"x","payload":{"a":1}} the marker is at 11 and the size is 30:
				// substr(22, 7) gives {"a":1}.
				Out.push_back(Sent.substr(Payload + 11, Sent.size() - Payload - 12));
			}
		}
	}
	return Out;
}

// P1 and P2 logged in on a messaging platform, their messaging connections up, every lobby log line
// captured, and the platform's invite and join-outcome events recorded in FInviteSeen.
struct FInviteUsers
{
	// The listeners capture this and the C callbacks get the address of Seen, so the object must
	// stay where it was built until its destructor has run.
	FInviteUsers()
		: Running(StartMessagingPlatform())
	{
		// The resets come before the logins, so that no lobby, invite or prepared socket answer is
		// left over when the users connect.
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		// The most detailed level is needed twice: tests look for Verbose lines, and the
		// destructor's search for secrets is only worth something if the detailed lines were
		// written.
		EXPECT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		Seen.P1 = LogInProductUser(Running, "lobby-inviter-" + RunId()).User;
		Seen.P2 = LogInProductUser(Running, "lobby-invitee-" + RunId()).User;
		// Both connections must be up before a test starts: P1's requests travel over one and the
		// push to P2 over the other.
		EXPECT_EQ(WaitForUpgrades(Running, "user", 2).size(), 2u);
		Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
		const TStrongPtr<FSubscriptionBroker> Broker = Running.Platform->GetSubscriptionBroker();
		Listeners.push_back(Broker->AddListener<FInviteReceivedEvent>([this](const FInviteReceivedEvent& Event) {
			// The broker event and the C notice write different words, "event received" and
			// "notified", so a test can check which of the two comes first.
			Seen.Lines.push_back("event received " + Utf8Of(*Event.InviteId) + " " + Seen.Who(Event.LocalUserId));
		}));
		Listeners.push_back(Broker->AddListener<FInviteRemovedEvent>([this](const FInviteRemovedEvent& Event) {
			Seen.Lines.push_back("event removed " + Seen.Who(Event.InviteUserId) + " " + Seen.Who(Event.LocalUserId));
		}));
		Listeners.push_back(Broker->AddListener<FLobbyJoinOutcomeEvent>([this](const FLobbyJoinOutcomeEvent& Event) {
			Seen.Lines.push_back("outcome " + Utf8Of(Event.LobbyId) + " " + std::to_string(Event.Result));
		}));
		const QNV_Lobby_AddNotifyLobbyInviteReceivedOptions Notify{1};
		// Only the received notice is subscribed for every scenario. Accepted, rejected, join and
		// native notices are left to the tests, because several of them check what happens with no
		// subscriber.
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyInviteReceived(Lobby, &Notify, &Seen, &OnInviteReceivedNotice), 0u);
	}
	~FInviteUsers()
	{
		// The listeners go before the platform is stopped, since their lambdas write into this
		// object.
		for (FSubscriptionId& Listener : Listeners)
		{
			Running.Platform->GetSubscriptionBroker()->RemoveListener(Listener);
		}
		// No line of the run holds a token, a lock or a message's body.
		const std::string Text = Log.Text();
		// The tokens are looked up through the running platform, so this search has to come before
		// StopPlatform.
		for (const QNV_ProductUserId User : {Seen.P1, Seen.P2})
		{
			EXPECT_EQ(Text.find(AccessTokenOf(Running, User)), std::string::npos);
		}
		for (const std::string& Lock : Locks)
		{
			// Prints the lock when the check fails, to show which lobby's secret reached the log.
			EXPECT_EQ(Text.find(Lock), std::string::npos) << Lock;
		}
		// The quoted key occurs in the JSON of an invite message, while the client's own log texts
		// that the tests look for don't contain it. Finding it means a body was logged.
		EXPECT_EQ(Text.find("\"inviteId\""), std::string::npos);
		StopPlatform(Running);
	}

	// Goes past the C interface to the client object, for state that the interface doesn't expose:
	// the lobby's lock and the kept UI events.
	FLobbyClient& Client() const { return *dynamic_cast<FLobbyClient*>(Running.Platform->GetLobby().Get()); }

	// Waits for the next completion after this moment and returns its result. A completion that
	// ran before Wait() was called is not seen, so call it straight after starting the request.
	QNV_EResult Wait()
	{
		const int Before = Seen.Completions;
		// A timeout is a non-fatal failure: the function goes on and returns the result of an
		// earlier completion, so the first failure in the output is the one to read.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Completions > Before; })) << Log.Text();
		return Seen.Last;
	}
	bool WaitFor(const std::string& Line)
	{
		// A line recorded earlier also satisfies this, so clear Lines first when the same line
		// could already be there.
		return TickUntil(Running.Handle, [&] { return Seen.Has(Line); });
	}

	// A lobby of P1 that takes invites; its id.
	std::string CreateLobby(uint32_t MaxMembers = 4)
	{
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = Seen.P1;
		Options.MaxLobbyMembers = MaxMembers;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		// Without this flag the lobby would not be one that takes invites, which the scenarios
		// depend on.
		Options.bAllowInvites = QNV_TRUE;
		Options.BucketId = "eu";
		QNV_Lobby_CreateLobby(Lobby, &Options, &Seen, &OnInviteLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		EXPECT_EQ(Wait(), QNV_Success);
		// Copied at once, because the next completion overwrites LastText.
		const std::string Id = Seen.LastText;
		if (const TStrongPtr<FLobbyDetails> Record = Client().FindLobby(Seen.P1, FStringOf(Id)); Record && Record->HasLock())
		{
			// Kept for two uses: the destructor checks that the lock never reached the log, and a
			// test compares it with the lock in "createinvite". Locks are stored in the order the
			// lobbies were created.
			Locks.push_back(Utf8Of(Record->GetLock().Get()));
		}
		return Id;
	}

	// Returns when the sender's request is answered. That says nothing about the push to the
	// recipient, so tests that need the invite tick on until Count() shows it.
	QNV_EResult Invite(const std::string& LobbyId, QNV_ProductUserId From, QNV_ProductUserId To)
	{
		const QNV_Lobby_SendInviteOptions Options{1, LobbyId.c_str(), From, To};
		QNV_Lobby_SendInvite(Lobby, &Options, &Seen, &OnInviteLobbyCompletion<QNV_Lobby_SendInviteCallbackInfo>);
		return Wait();
	}

	uint32_t Count(QNV_ProductUserId User) const
	{
		const QNV_Lobby_GetInviteCountOptions Options{1, User};
		return QNV_Lobby_GetInviteCount(Lobby, &Options);
	}

	// The user's invite ids in the store's order.
	std::vector<std::string> InviteIds(QNV_ProductUserId User) const
	{
		std::vector<std::string> Ids;
		for (uint32_t Index = 0; Index < Count(User); ++Index)
		{
			// Room for 64 characters and the terminator. It is zeroed on each pass, so a failed
			// read adds an empty string instead of the previous id.
			char Buffer[65] = {};
			// The call reads the buffer size from here and writes the length back, so it has to be
			// set again for each index.
			int32_t Length = sizeof(Buffer);
			const QNV_Lobby_GetInviteIdByIndexOptions Options{1, User, Index};
			EXPECT_EQ(QNV_Lobby_GetInviteIdByIndex(Lobby, &Options, Buffer, &Length), QNV_Success);
			Ids.emplace_back(Buffer);
		}
		return Ids;
	}

	// The lobby id a details handle of the invite reads; "" when there is no handle.
	std::string LobbyOfInvite(const std::string& InviteId, QNV_HLobbyDetails* Keep = nullptr) const
	{
		const QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions Options{1, InviteId.c_str()};
		QNV_HLobbyDetails Details = nullptr;
		if (QNV_Lobby_CopyLobbyDetailsHandleByInviteId(Lobby, &Options, &Details) != QNV_Success)
		{
			// When the invite isn't held, Keep is left untouched and there is nothing to release.
			return std::string();
		}
		const QNV_LobbyDetails_CopyInfoOptions InfoOptions{1};
		QNV_LobbyDetails_Info* Info = nullptr;
		EXPECT_EQ(QNV_LobbyDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
		// The id is copied before the info is released, since the text belongs to the info.
		const std::string Id = Info && Info->LobbyId ? Info->LobbyId : "";
		QNV_LobbyDetails_Info_Release(Info);
		// With Keep, the handle passes to the caller, who must release it; otherwise it is
		// released here.
		if (Keep)
		{
			*Keep = Details;
		}
		else
		{
			QNV_LobbyDetails_Release(Details);
		}
		return Id;
	}

	// Declared before Running, so it is built first and destroyed last: it catches the lines of
	// the platform's start as well.
	FCapturedLogLines Log;
	FEmulatorPlatform Running;
	// Handed out as ClientData. The destructor body stops the platform before members are
	// destroyed, so a late callback during the stop still finds it alive.
	FInviteSeen Seen;
	QNV_HLobby Lobby = nullptr;
	std::vector<FSubscriptionId> Listeners;
	std::vector<std::string> Locks;
};
} // namespace

// Follows one invite through its whole life: sent, pushed, fetched, replaced by a newer one, then
// used up by the join.
TEST(LobbyInvitesAgainstEmulator, AnInviteIsReceivedReplacedAndConsumedByTheJoin)
{
	EXPECT_SCENARIO([] {
		FInviteUsers Users;
		const std::string LobbyId = Users.CreateLobby();
		// Holds P2's id, so a search of the request log with this prefix counts only reads of P2's
		// invites.
		const std::string Invites = "/v1/deployment-1/lobbies/invites/" + UserText(Users.Seen.P2) + "/";

		ASSERT_EQ(Users.Invite(LobbyId, Users.Seen.P1, Users.Seen.P2), QNV_Success);
		EXPECT_EQ(Users.Seen.LastText, LobbyId);
		// Compares the complete list, so a duplicate request or an extra field would fail as well.
		// The target goes out as "puid", and the lock is that of the only lobby created so far.
		EXPECT_EQ(SentLobbyRequests(Users.Running, Users.Seen.P1, "createinvite"),
			std::vector<std::string>({"{\"lock\":\"" + Users.Locks.at(0) + "\",\"lobbyId\":\"" + LobbyId + "\",\"puid\":\"" + UserText(Users.Seen.P2)
				+ "\"}"}));
		// The successful send only means that the service took the request; the invite reaches P2
		// later by push and fetch.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Users.Count(Users.Seen.P2) == 1; })) << Users.Log.Text();
		const std::string First = Users.InviteIds(Users.Seen.P2).at(0);
		ASSERT_TRUE(Users.WaitFor("notified " + First + " P2 P1"));
		EXPECT_TRUE(Users.Log.Contains("LogQNVLobby: Verbose: Lobby Invite Received To: " + Utf8Of(AbbreviateProductUserId(Users.Seen.P2))
			+ " From: " + Utf8Of(AbbreviateProductUserId(Users.Seen.P1))));
		// The notice came after P2 fetched the invite's lobby with its own token.
		std::vector<FLoggedRequest> Reads = LoggedRequests(Users.Running, Invites);
		ASSERT_EQ(Reads.size(), 1u);
		EXPECT_EQ(Reads[0].Path, Invites + First);
		EXPECT_EQ(Reads[0].Header("Authorization"), "Bearer " + AccessTokenOf(Users.Running, Users.Seen.P2));
		EXPECT_EQ(Users.LobbyOfInvite(First), LobbyId);
		// The sender keeps no copy: an invite is held for its recipient only.
		EXPECT_EQ(Users.Count(Users.Seen.P1), 0u);
		// A buffer of exactly the id's length has no room for the terminator.
		std::string Short(First.size(), 'x');
		int32_t Length = static_cast<int32_t>(Short.size());
		const QNV_Lobby_GetInviteIdByIndexOptions ByIndex{1, Users.Seen.P2, 0};
		EXPECT_EQ(QNV_Lobby_GetInviteIdByIndex(Users.Lobby, &ByIndex, Short.data(), &Length), QNV_LimitExceeded);
		// On failure the call reports the size it needs, terminator included: an id of 32
		// characters offered a length of 32 comes back with 33.
		EXPECT_EQ(Length, static_cast<int32_t>(First.size() + 1));
		// Indexes start at 0, so with one invite held, index 1 is the first one past the end.
		const QNV_Lobby_GetInviteIdByIndexOptions PastTheEnd{1, Users.Seen.P2, 1};
		EXPECT_EQ(QNV_Lobby_GetInviteIdByIndex(Users.Lobby, &PastTheEnd, Short.data(), &Length), QNV_NotFound);

		// A second invite from P1 replaces the first: its removal is published before the arrival.
		Users.Seen.Lines.clear();
		ASSERT_EQ(Users.Invite(LobbyId, Users.Seen.P1, Users.Seen.P2), QNV_Success);
		// The new id isn't known beforehand, so this waits for a line that begins with "notified"
		// rather than for an exact text.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] {
			return std::count_if(Users.Seen.Lines.begin(), Users.Seen.Lines.end(), [](const std::string& Line) { return Line.rfind("notified", 0) == 0; })
				== 1;
		}));
		const std::vector<std::string> Ids = Users.InviteIds(Users.Seen.P2);
		ASSERT_EQ(Ids.size(), 1u);
		EXPECT_NE(Ids[0], First);
		// Fixes the order of all three steps: the old invite's removal, the broker event, then the
		// game's notice.
		EXPECT_EQ(Users.Seen.Lines, std::vector<std::string>({"event removed P1 P2", "event received " + Ids[0] + " P2", "notified " + Ids[0] + " P2 P1"}));
		// The replaced invite can no longer be reached by its old id, not even to read its lobby.
		EXPECT_EQ(Users.LobbyOfInvite(First), "");

		// P2 joins through the invite's handle: the store empties and the removal is published.
		QNV_HLobbyDetails Details = nullptr;
		// Keeps the handle, because the join takes lobby details rather than an invite id.
		ASSERT_EQ(Users.LobbyOfInvite(Ids[0], &Details), LobbyId);
		Users.Seen.Lines.clear();
		const QNV_Lobby_JoinLobbyOptions Join{1, Details, Users.Seen.P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobby(Users.Lobby, &Join, &Users.Seen, &OnInviteLobbyCompletion<QNV_Lobby_JoinLobbyCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		// Released only after the join has completed; the test owns the handle from LobbyOfInvite.
		QNV_LobbyDetails_Release(Details);
		EXPECT_EQ(Users.Count(Users.Seen.P2), 0u);
		// The removal comes before the join's outcome, so a listener that hears the outcome finds
		// the invite already gone.
		EXPECT_EQ(Users.Seen.Lines, std::vector<std::string>({"event removed P1 P2", "outcome " + LobbyId + " 0"}));

		// Now a member, P2 cannot be invited; nor can a target whose invite is still unanswered.
		EXPECT_EQ(Users.Invite(LobbyId, Users.Seen.P1, Users.Seen.P2), QNV_InvalidParameters);
		// The emulator holds back its answer to P1's "createinvite", which keeps the first invite
		// to the third user open while the second is tried.
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + UserText(Users.Seen.P1) + "\",\"name\":\"createinvite\"}");
		const QNV_ProductUserId Third = LogInProductUser(Users.Running, "lobby-third-" + RunId()).User;
		const QNV_Lobby_SendInviteOptions Options{1, LobbyId.c_str(), Users.Seen.P1, Third};
		// Not waited for, since its answer is withheld. The completion that the next line's Wait()
		// sees is therefore that of the second invite.
		QNV_Lobby_SendInvite(Users.Lobby, &Options, &Users.Seen, &OnInviteLobbyCompletion<QNV_Lobby_SendInviteCallbackInfo>);
		EXPECT_EQ(Users.Invite(LobbyId, Users.Seen.P1, Third), QNV_AlreadyPending);
	});
}

// Sends three rejects: one by a user who doesn't hold the invite, one with no rejection
// subscriber, and one with a subscriber while the service fails.
TEST(LobbyInvitesAgainstEmulator, OnlyTheHolderRejectsAndTheRejectSendsNoLock)
{
	EXPECT_SCENARIO([] {
		FInviteUsers Users;
		const std::string LobbyId = Users.CreateLobby();
		ASSERT_EQ(Users.Invite(LobbyId, Users.Seen.P1, Users.Seen.P2), QNV_Success);
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Users.Count(Users.Seen.P2) == 1; }));
		const std::string InviteId = Users.InviteIds(Users.Seen.P2).at(0);

		// P1 names P2's invite: not P1's to reject, and nothing goes out.
		const QNV_Lobby_RejectInviteOptions ByP1{1, InviteId.c_str(), Users.Seen.P1};
		QNV_Lobby_RejectInvite(Users.Lobby, &ByP1, &Users.Seen, &OnInviteRejectCompletion);
		EXPECT_EQ(Users.Wait(), QNV_NotFound);
		// Also pins the numeric value of QNV_NotFound, which callers of the C interface depend on.
		EXPECT_EQ(Users.Seen.Last, 18);
		EXPECT_EQ(Users.Seen.LastText, InviteId);
		// Both users' connections are searched: the refused reject must go out neither in P1's
		// name nor in that of the holder.
		EXPECT_TRUE(SentLobbyRequests(Users.Running, Users.Seen.P1, "deleteinvite").empty());
		EXPECT_TRUE(SentLobbyRequests(Users.Running, Users.Seen.P2, "deleteinvite").empty());
		EXPECT_EQ(Users.Count(Users.Seen.P2), 1u);

		// P2's own reject, nobody subscribed to rejections: the Warning and the declined join's
		// outcome come before the call returns; the request carries no lock.
		Users.Seen.Lines.clear();
		const QNV_Lobby_RejectInviteOptions ByP2{1, InviteId.c_str(), Users.Seen.P2};
		QNV_Lobby_RejectInvite(Users.Lobby, &ByP2, &Users.Seen, &OnInviteRejectCompletion);
		EXPECT_TRUE(Users.Log.Contains("LogQNVLobby: Warning: Notify lobby invited rejected could not proceed. "
									   "QNV_Lobby_AddNotifyLobbyInviteRejected must be called to support this UI event."));
		// Compared before any tick. That neither "reject done" nor "event removed" is in the list
		// shows that both come later, with the answer.
		EXPECT_EQ(Users.Seen.Lines, std::vector<std::string>({"outcome " + LobbyId + " " + std::to_string(QNV_NotImplemented)}));
		EXPECT_EQ(Users.Wait(), QNV_Success);
		EXPECT_EQ(Users.Seen.LastText, InviteId);
		EXPECT_EQ(SentLobbyRequests(Users.Running, Users.Seen.P2, "deleteinvite"),
			std::vector<std::string>({"{\"lobbyId\":\"" + LobbyId + "\",\"puid\":\"" + UserText(Users.Seen.P2) + "\"}"}));
		EXPECT_EQ(Users.Count(Users.Seen.P2), 0u);
		EXPECT_TRUE(Users.Seen.Has("event removed P1 P2"));

		// A subscriber hears the next reject inside the call; a failed "deleteinvite" still drops
		// the invite and hands its error to the callback.
		const QNV_Lobby_AddNotifyLobbyInviteRejectedOptions Notify{1};
		// From here on a rejection has a subscriber, so the next reject takes the other path.
		ASSERT_NE(QNV_Lobby_AddNotifyLobbyInviteRejected(Users.Lobby, &Notify, &Users.Seen, &OnInviteRejectedNotice), 0u);
		ASSERT_EQ(Users.Invite(LobbyId, Users.Seen.P1, Users.Seen.P2), QNV_Success);
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Users.Count(Users.Seen.P2) == 1; }));
		const std::string Second = Users.InviteIds(Users.Seen.P2).at(0);
		// Prepares the emulator to answer P2's "deleteinvite" with an error, which the client
		// turns into QNV_Lobby_InviteNotFound.
		ServiceCall(Users.Running, "lobby/socket/error",
			"{\"user\":\"" + UserText(Users.Seen.P2) + "\",\"name\":\"deleteinvite\",\"errorCode\":\"errors.com.zelkgames.lobbies.invite_not_found\"}");
		Users.Seen.Lines.clear();
		const QNV_Lobby_RejectInviteOptions Again{1, Second.c_str(), Users.Seen.P2};
		QNV_Lobby_RejectInvite(Users.Lobby, &Again, &Users.Seen, &OnInviteRejectCompletion);
		// With a subscriber the notice takes the place of the NotImplemented outcome: there is no
		// "outcome" line any more.
		EXPECT_EQ(Users.Seen.Lines, std::vector<std::string>({"rejected " + Second + " P2 P1 " + LobbyId}));
		EXPECT_EQ(Users.Wait(), QNV_Lobby_InviteNotFound);
		EXPECT_EQ(Users.Count(Users.Seen.P2), 0u);
	});
}

TEST(LobbyInvitesAgainstEmulator, QueriesKeepListedInvitesDropStaleOnesAndRunOneAtATime)
{
	EXPECT_SCENARIO([] {
		FInviteUsers Users;
		const std::string LobbyId = Users.CreateLobby();
		// A second lobby, so that the later check can tell whose details the newly listed invite
		// carries.
		const std::string Other = Users.CreateLobby();
		// Starts a query without waiting, so that two of them can overlap.
		const auto Query = [&](QNV_ProductUserId User) {
			const QNV_Lobby_QueryInvitesOptions Options{1, User};
			QNV_Lobby_QueryInvites(Users.Lobby, &Options, &Users.Seen, &OnInviteQueryCompletion);
		};
		// Puts the invite into the service's list without a push, so P2 can learn of it only
		// through a query. Without a sender the field is left out altogether rather than sent
		// empty.
		const auto Stored = [&](const std::string& Lobby, const std::string& InviteId, bool bWithSender) {
			ServiceCall(Users.Running, "lobby/invite",
				"{\"deployment\":\"deployment-1\",\"sessionId\":\"" + Lobby + "\",\"toAccountId\":\"" + UserText(Users.Seen.P2) + "\",\"inviteId\":\""
					+ InviteId + "\"" + (bWithSender ? ",\"fromAccountId\":\"" + UserText(Users.Seen.P1) + "\"" : std::string()) + "}");
		};

		// Removes the invite from the service's list only; what P2 already holds stays until a
		// query changes it.
		const auto Unlisted = [&](const std::string& InviteId) {
			ServiceCall(Users.Running, "lobby/uninvite", "{\"inviteId\":\"" + InviteId + "\"}");
		};

		// The service lists nothing: success, nothing held.
		Query(Users.Seen.P2);
		EXPECT_EQ(Users.Wait(), QNV_Success);
		EXPECT_EQ(Users.Seen.LastText, "P2");
		Stored(LobbyId, "listed-1", true);
		Query(Users.Seen.P2);
		// A second query, for any user, while one runs.
		Query(Users.Seen.P1);
		// The refused query completes first although it was started second; the one already
		// running then ends normally. The limit is per client, not per user, as P1 is refused
		// while P2's query runs.
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		EXPECT_EQ(Users.Wait(), QNV_Success);
		EXPECT_EQ(Users.InviteIds(Users.Seen.P2), std::vector<std::string>({"listed-1"}));
		EXPECT_EQ(Users.LobbyOfInvite("LISTED-1"), LobbyId) << "invite ids compare ignoring case";

		// An empty list keeps what is held; a list of others drops it, with its removal.
		Unlisted("listed-1");
		Query(Users.Seen.P2);
		EXPECT_EQ(Users.Wait(), QNV_Success);
		// An empty list is not taken as "no invites left": listed-1 is still held although the
		// service no longer lists it.
		EXPECT_EQ(Users.InviteIds(Users.Seen.P2), std::vector<std::string>({"listed-1"}));
		Stored(Other, "listed-2", true);
		Users.Seen.Lines.clear();
		Query(Users.Seen.P2);
		EXPECT_EQ(Users.Wait(), QNV_Success);
		EXPECT_EQ(Users.InviteIds(Users.Seen.P2), std::vector<std::string>({"listed-2"}));
		EXPECT_EQ(Users.LobbyOfInvite("listed-2"), Other);
		// Only the first line is fixed here: the stale invite goes before anything is published
		// for the new one.
		EXPECT_EQ(Users.Seen.Lines.at(0), "event removed P1 P2");

		// Listed invites that all lack a sender: nothing to process.
		Unlisted("listed-2");
		Stored(LobbyId, "no-sender", false);
		Query(Users.Seen.P2);
		EXPECT_EQ(Users.Wait(), QNV_UnrecognizedResponse);
		// The list was not empty, so listed-2 from the step before is dropped, even though nothing
		// in the list could be used.
		EXPECT_EQ(Users.Count(Users.Seen.P2), 0u);
		// The query is over: the next one runs.
		Query(Users.Seen.P2);
		// The same error again, and not QNV_AlreadyPending, shows that the failed query also
		// cleared its running state.
		EXPECT_EQ(Users.Wait(), QNV_UnrecognizedResponse);
	});
}

// Pushes the same body twice, first without and then with the trusted header, so the header alone
// decides the result.
TEST(LobbyInvitesAgainstEmulator, AnUntrustedInviteReachesNobody)
{
	EXPECT_SCENARIO([] {
		FInviteUsers Users;
		const std::string LobbyId = Users.CreateLobby();
		// The invite really exists at the service, so a fetch would succeed. Silence then means
		// that the message was ignored, not that its lookup failed.
		ServiceCall(Users.Running, "lobby/invite",
			"{\"deployment\":\"deployment-1\",\"sessionId\":\"" + LobbyId + "\",\"toAccountId\":\"" + UserText(Users.Seen.P2)
				+ "\",\"fromAccountId\":\"" + UserText(Users.Seen.P1) + "\",\"inviteId\":\"raw-1\"}");
		const std::string Body = "{\"payload\":{\"inviteId\":\"raw-1\"},\"from\":\"" + UserText(Users.Seen.P1) + "\",\"to\":\""
			+ UserText(Users.Seen.P2) + "\",\"type\":\"lobbyinvite\"}";
		// Proves that the push went out to one connection; without this, hearing nothing would
		// prove nothing.
		EXPECT_EQ(JsonCount(Messaging(Users.Running, "push", "{\"user\":\"" + UserText(Users.Seen.P2) + "\",\"body\":" + JsonQuoted(Body) + "}"),
					  u"sent"),
			1);
		// There is no event to wait for when nothing should happen, so a fixed number of ticks
		// gives a wrong fetch time to show up.
		for (int Tick = 0; Tick < 60; ++Tick)
		{
			QNV_Platform_Tick(Users.Running.Handle);
		}
		EXPECT_TRUE(LoggedRequests(Users.Running, "/v1/deployment-1/lobbies/invites/").empty());
		EXPECT_EQ(Users.Count(Users.Seen.P2), 0u);
		EXPECT_FALSE(Users.Seen.Has("notified raw-1 P2 P1"));
		// The same message trusted is heard.
		Messaging(Users.Running, "push",
			"{\"user\":\"" + UserText(Users.Seen.P2) + "\",\"body\":" + JsonQuoted(Body) + ",\"headers\":{\"x-zelk-source\":\"trusted\"}}");
		EXPECT_TRUE(Users.WaitFor("notified raw-1 P2 P1"));
	});
}

// Walks the overlay's requests through their outcomes: nobody subscribed, subscribed, lookup
// refused, native invite, and logout.
TEST(LobbyInvitesAgainstEmulator, UiEventsRaisedInTheOverlaysPlace)
{
	EXPECT_SCENARIO([] {
		FInviteUsers Users;
		const std::string LobbyId = Users.CreateLobby();
		FFakeLobbyOverlay Overlay(Users.Running.Platform->AsShared());
		const std::string Reads = "/v1/deployment-1/lobbies/";

		// Nobody subscribed: declined at once, and nothing fetched.
		ClearRequestLog(Users.Running);
		const uint64 Declined = Overlay.AcceptJoin(Users.Seen.P2, FStringOf(LobbyId));
		const uint64 NoNative = Overlay.RequestNativeInvite(Users.Seen.P2, u"psn", FStringOf(LobbyId));
		// Compared without a tick in between, so both refusals must be acknowledged inside the
		// calls that raised them.
		EXPECT_EQ(Overlay.Acknowledged, (std::vector<std::pair<uint64, QNV_EResult>>{{Declined, QNV_NotImplemented}, {NoNative, QNV_NotImplemented}}));
		EXPECT_TRUE(Users.Log.Contains(
			"LogQNVLobby: Warning: Join accepted rejected. QNV_Lobby_AddNotifyJoinLobbyAccepted must be called to support this UI event."));
		EXPECT_TRUE(Users.Log.Contains("LogQNVLobby: Warning: Send Invite rejected. QNV_Lobby_AddNotifySendLobbyNativeInviteRequested must be "
									   "called to support this UI event."));
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Users.Running.Handle);
		}
		EXPECT_TRUE(LoggedRequests(Users.Running, Reads).empty());
		Users.Seen.Lines.clear();
		Overlay.AcceptInvite(Users.Seen.P2, Users.Seen.P1, FStringOf(LobbyId), FString(u"inv-x"));
		// An accepted invite without a subscriber ends in a join outcome instead of an
		// acknowledgement; the overlay's count is still two further down.
		EXPECT_EQ(Users.Seen.Lines, std::vector<std::string>({"outcome " + LobbyId + " " + std::to_string(QNV_NotImplemented)}));
		EXPECT_TRUE(Users.Log.Contains("LogQNVLobby: Warning: Notify lobby invited accepted could not proceed. "
									   "QNV_Lobby_AddNotifyLobbyInviteAccepted must be called to support this UI event."));

		// Subscribed: the lobby is fetched, kept under the event and read through a handle.
		const QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions Join{1};
		ASSERT_NE(QNV_Lobby_AddNotifyJoinLobbyAccepted(Users.Lobby, &Join, &Users.Seen, &OnJoinAcceptedNotice), 0u);
		const uint64 Accepted = Overlay.AcceptJoin(Users.Seen.P2, FStringOf(LobbyId));
		// The notice comes only after the fetch, so once it is heard the details can be copied by
		// the event id.
		ASSERT_TRUE(Users.WaitFor("join accepted P2 " + std::to_string(Accepted)));
		const std::vector<FLoggedRequest> Fetched = LoggedRequests(Users.Running, Reads + LobbyId);
		ASSERT_EQ(Fetched.size(), 1u);
		EXPECT_EQ(Fetched[0].Method, "GET");
		EXPECT_FALSE(Fetched[0].HasHeader("x-zelk-locks"));
		QNV_HLobbyDetails Details = nullptr;
		const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions ById{1, Accepted};
		ASSERT_EQ(QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(Users.Lobby, &ById, &Details), QNV_Success);
		const QNV_LobbyDetails_GetLobbyOwnerOptions OwnerOptions{1};
		EXPECT_EQ(QNV_LobbyDetails_GetLobbyOwner(Details, &OwnerOptions), Users.Seen.P1);
		// Once the overlay drops the event, the client's kept copy goes with it: the next lookup
		// by id finds nothing, while a handle copied earlier goes on working.
		Overlay.Drop(Accepted);
		QNV_HLobbyDetails Gone = nullptr;
		EXPECT_EQ(QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(Users.Lobby, &ById, &Gone), QNV_NotFound);
		EXPECT_EQ(QNV_LobbyDetails_GetLobbyOwner(Details, &OwnerOptions), Users.Seen.P1) << "the handle keeps its snapshot";
		QNV_LobbyDetails_Release(Details);
		const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions Zero{1, 0};
		// Zero is refused as an argument and logged, unlike a well-formed id with nothing behind
		// it, which gives QNV_NotFound.
		EXPECT_EQ(QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(Users.Lobby, &Zero, &Gone), QNV_InvalidParameters);
		EXPECT_TRUE(Users.Log.Contains("LogQNVLobby: Error: Invalid parameter QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions.UiEventId "
									   "reason: must be a valid QNV_UI_EventId."));
		// The two are the refusals from the beginning; the successful join has added none.
		EXPECT_EQ(Overlay.Acknowledged.size(), 2u) << "a success is the game's to acknowledge";

		// A lobby that is not there, or of another deployment: acknowledged with the error.
		const std::string Foreign = R"({"deployment":"deployment-1","document":{"publicData":{"deployment":"elsewhere","id":"foreign-1","bucket":"eu",)"
									R"("settings":{"maxPublicPlayers":4,"allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,)"
									R"("allowJoinInProgress":false,"allowConferenceRoom":false,"allowMigration":true,"rejoinAfterKick":"open"},)"
									R"("totalPlayers":0,"openPublicPlayers":4,"publicPlayers":[],"started":false,"attributes":{}},"name":"lobby"}})";
		// Filed under deployment-1 while its own data names another deployment, so the fetch
		// succeeds and the client has to notice the mismatch itself.
		ServiceCall(Users.Running, "lobby/put", Foreign);
		const uint64 Missing = Overlay.AcceptJoin(Users.Seen.P2, FString(u"no-such-lobby"));
		const uint64 Elsewhere = Overlay.AcceptJoin(Users.Seen.P2, FString(u"foreign-1"));
		// Four are the two early refusals plus these two.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Overlay.Acknowledged.size() == 4; }));
		// The two lookups run side by side: each is acknowledged when its answer comes, in either order.
		std::vector<std::pair<uint64, QNV_EResult>> Refused(Overlay.Acknowledged.begin() + 2, Overlay.Acknowledged.end());
		// Sorts by event id to make the arrival order irrelevant. The expected list puts Missing
		// first because it was raised first and so has the smaller id.
		std::sort(Refused.begin(), Refused.end());
		EXPECT_EQ(Refused, (std::vector<std::pair<uint64, QNV_EResult>>{{Missing, QNV_NotFound}, {Elsewhere, QNV_Invalid_Deployment}}));

		// The native invite's subscribers get the account type and an empty native account id.
		const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions Native{1};
		ASSERT_NE(QNV_Lobby_AddNotifySendLobbyNativeInviteRequested(Users.Lobby, &Native, &Users.Seen, &OnNativeInviteNotice), 0u);
		const uint64 Asked = Overlay.RequestNativeInvite(Users.Seen.P2, u"psn", FStringOf(LobbyId));
		// Checked without a tick: a native invite request needs no lobby fetch, so its notice is
		// heard inside the call.
		EXPECT_TRUE(Users.Seen.Has("native " + std::to_string(Asked) + " P2 psn [] " + LobbyId));

		// The logout of P2 drops its UI events and invites.
		const uint64 Kept = Overlay.AcceptJoin(Users.Seen.P2, FStringOf(LobbyId));
		ASSERT_TRUE(Users.WaitFor("join accepted P2 " + std::to_string(Kept)));
		EXPECT_TRUE(Users.Client().FindUiEvent(Kept));
		// Calls the client's handler directly, which tests its clean-up without a real logout at
		// the service.
		Users.Client().OnConnectLoginStatusChanged(Users.Seen.P2, 2, 0);
		EXPECT_FALSE(Users.Client().FindUiEvent(Kept));
	});
}

namespace
{
// Each start-up invite notification: "accepted <invite id> <local> <inviter> <lobby id>", or
// "received ..." for an invite-received notification.
std::vector<std::string> StartupNotices;

void QNV_CALL OnStartupLobbyInviteAccepted(const QNV_Lobby_LobbyInviteAcceptedCallbackInfo* Info)
{
	StartupNotices.push_back("accepted " + TextOrNull(Info->InviteId) + " " + UserText(Info->LocalUserId) + " " + UserText(Info->TargetUserId) + " "
		+ TextOrNull(Info->LobbyId));
}

// Registered to catch a notice that must not come: an extra "received" line would break the exact
// comparison.
void QNV_CALL OnStartupLobbyInviteReceived(const QNV_Lobby_LobbyInviteReceivedCallbackInfo* Info)
{
	StartupNotices.push_back("received " + TextOrNull(Info->InviteId));
}
} // namespace

// Starts the platform with an invite in its environment and logs in first the sender, then the
// recipient, to show whose login resolves it.
TEST(LobbyInvitesAgainstEmulator, AStartupInviteIsResolvedAtItsRecipientsLoginOnly)
{
	EXPECT_SCENARIO([] {
		const std::string Sender = "0003eeee00000000000000000000e005";
		const std::string Recipient = "0003dddd00000000000000000000d004";
		const std::string Document = R"({"from":")" + Sender + R"(","to":")" + Recipient
			+ R"(","productId":null,"sandboxId":"sb","payload":{"inviteId":"inv-start"},"type":"lobbyinvite"})";
		// The environment has to be set before the platform starts, since that is when the pending
		// invite is picked up.
		setenv("QNV_INVITEID", "launch-1", 1);
		// These variables differ from the ids in the payload on purpose of the check: the notice
		// below carries the payload's invite id and users, so the client must take them from
		// there.
		setenv("QNV_INVITEFROM", "1111111111111111111111111111aaaa", 1);
		setenv("QNV_ZELKUSERID", "2222222222222222222222222222bbbb", 1);
		setenv("QNV_PAYLOAD", Utf8Of(Base64EncodeString(FStringOf(Document))).c_str(), 1);
		// Raised before the platform starts, or the Verbose line about the pending invite would
		// not be written.
		LogQNVLobby.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartMessagingPlatform();
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Verbose: Pending lobby invite found")) << Log.Text();
		ServiceCall(Running, "lobby/reset");
		const std::string Public = R"({"deployment":"deployment-1","id":"launch-lobby","bucket":"eu","settings":{"maxPublicPlayers":4,)"
			R"("allowInvites":true,"shouldAdvertise":false,"allowReadById":true,"allowJoinViaPresence":false,"allowJoinInProgress":false,)"
			R"("allowConferenceRoom":false,"allowMigration":true,"rejoinAfterKick":"open"},"totalPlayers":1,)"
			R"("openPublicPlayers":3,"publicPlayers":[")" + Sender + R"("],"started":false,"attributes":{},"owner":")" + Sender + R"("})";
		ServiceCall(Running, "lobby/put", R"({"document":{"publicData":)" + Public + "}}");
		// The payload gives only an invite id, so the service must know the invite for the client
		// to look up its lobby.
		ServiceCall(Running, "lobby/invite", R"({"deployment":"deployment-1","sessionId":"launch-lobby","toAccountId":")" + Recipient
			+ R"(","fromAccountId":")" + Sender + R"(","inviteId":"inv-start"})");
		const QNV_HLobby Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
		const QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions Accepted{1};
		// Both subscriptions are made before any login, so that the notice at login finds a
		// listener.
		ASSERT_NE(QNV_Lobby_AddNotifyLobbyInviteAccepted(Lobby, &Accepted, nullptr, &OnStartupLobbyInviteAccepted), 0u);
		const QNV_Lobby_AddNotifyLobbyInviteReceivedOptions Received{1};
		ASSERT_NE(QNV_Lobby_AddNotifyLobbyInviteReceived(Lobby, &Received, nullptr, &OnStartupLobbyInviteReceived), 0u);
		const std::string Invites = "/v1/deployment-1/lobbies/invites/";

		// The sender's login leaves the invite alone.
		QnvAuth(Running, "map", R"({"provider":"openid","id":"lobby-launch-sender","user":")" + Sender + "\"}");
		ASSERT_EQ(LogInProductUser(Running, "lobby-launch-sender", false).Result, QNV_Success);
		for (int Tick = 0; Tick < 50; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(LoggedRequests(Running, Invites).empty());
		EXPECT_TRUE(StartupNotices.empty());
		FLobbyClient& Client = *dynamic_cast<FLobbyClient*>(Running.Platform->GetLobby().Get());
		// The invite is still waiting, not thrown away by the login of a user it isn't meant for.
		EXPECT_TRUE(Client.GetStartupInvite().HasValue());

		QnvAuth(Running, "map", R"({"provider":"openid","id":"lobby-launch-recipient","user":")" + Recipient + "\"}");
		const QNV_ProductUserId Local = LogInProductUser(Running, "lobby-launch-recipient", false).User;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !StartupNotices.empty(); })) << Log.Text();
		// Goes on ticking after the first notice, so that a second one would show up in the
		// comparison.
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		// The start-up invite is reported as accepted and not as received: the player has already
		// chosen it by launching the game.
		EXPECT_EQ(StartupNotices, std::vector<std::string>({"accepted inv-start " + Recipient + " " + Sender + " launch-lobby"}));
		const std::vector<FLoggedRequest> Reads = LoggedRequests(Running, Invites);
		ASSERT_EQ(Reads.size(), 1u);
		EXPECT_EQ(Reads[0].Method, "GET");
		EXPECT_EQ(Reads[0].Path, Invites + Recipient + "/inv-start");
		EXPECT_EQ(Reads[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Local));
		// The pending slot is emptied once the invite is resolved, so a later login has nothing to
		// resolve again.
		EXPECT_FALSE(Client.GetStartupInvite().HasValue());
		const QNV_Lobby_GetInviteCountOptions Count{1, Local};
		EXPECT_EQ(QNV_Lobby_GetInviteCount(Lobby, &Count), 1u) << "the invite is held like any other";
		StopPlatform(Running);
	});
}

TEST(LobbyInvitesAgainstEmulator, AStartupPayloadThatIsNotBase64IsOnlyWarnedAbout)
{
	EXPECT_SCENARIO([] {
		setenv("QNV_INVITEID", "launch-2", 1);
		setenv("QNV_INVITEFROM", "1111111111111111111111111111aaaa", 1);
		setenv("QNV_ZELKUSERID", "2222222222222222222222222222bbbb", 1);
		// The asterisk isn't in the Base64 alphabet, so decoding fails before there is any JSON to
		// parse.
		setenv("QNV_PAYLOAD", "not*base64", 1);
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartMessagingPlatform();
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Failed to decode the startup invite payload")) << Log.Text();
		// No pending invite is left behind, so a later login has nothing to look up.
		EXPECT_FALSE(dynamic_cast<FLobbyClient*>(Running.Platform->GetLobby().Get())->GetStartupInvite().HasValue());
		StopPlatform(Running);
	});
}

namespace
{
// Checks that the UI client and the lobby client share one event id, from its creation through the
// acknowledgement to its removal.
TEST(LobbyInvitesAgainstEmulator, AJoinAcceptedCarriesAnIdOfTheUiRegistry)
{
	EXPECT_SCENARIO([] {
		FInviteUsers Users;
		const std::string LobbyId = Users.CreateLobby();
		FFakeLobbyOverlay Overlay(Users.Running.Platform->AsShared());
		FUIClient& UIClient = *ComponentAs<FUIClient>(Users.Running.Platform->GetUI());
		const QNV_HUI UI = QNV_Platform_GetUIInterface(Users.Running.Handle);
		const QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions Join{1};
		ASSERT_NE(QNV_Lobby_AddNotifyJoinLobbyAccepted(Users.Lobby, &Join, &Users.Seen, &OnJoinAcceptedNotice), 0u);

		const uint64 Accepted = Overlay.AcceptJoin(Users.Seen.P2, FStringOf(LobbyId));
		// Looked up before any tick: the registry knows the event at once, while the game is told
		// only after the lobby has been fetched.
		const TMaybe<FUiEventRecord> Record = UIClient.FindUiEvent(Accepted);
		ASSERT_TRUE(Record.HasValue());
		EXPECT_EQ(Record.Get().Kind, 2);
		EXPECT_EQ(Utf8Of(Record.Get().KeyText), LobbyId);
		ASSERT_TRUE(Users.WaitFor("join accepted P2 " + std::to_string(Accepted)));

		// The game acknowledges the event: the overlay hears (id, result).
		const QNV_UI_AcknowledgeEventIdOptions Ack{QNV_UI_ACKNOWLEDGEEVENTID_API_LATEST, Accepted, QNV_Success};
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, &Ack), QNV_Success);
		// Compared right after the call, so the acknowledgement reaches the overlay inside it.
		EXPECT_EQ(Overlay.Acknowledged, (std::vector<std::pair<uint64, QNV_EResult>>{{Accepted, QNV_Success}}));
		QNV_HLobbyDetails Details = nullptr;
		const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions ById{1, Accepted};
		// Acknowledging does not end the event: its details can still be copied until the registry
		// removes it.
		ASSERT_EQ(QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(Users.Lobby, &ById, &Details), QNV_Success);
		QNV_LobbyDetails_Release(Details);

		// The registry lets the event go and the lobby drops what it kept for it.
		UIClient.RemoveUiEvent(Accepted);
		QNV_HLobbyDetails Gone = nullptr;
		EXPECT_EQ(QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(Users.Lobby, &ById, &Gone), QNV_NotFound);
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, &Ack), QNV_NotFound);
		// The late acknowledgement is refused by the registry and not passed on, so the overlay
		// still has just the first.
		EXPECT_EQ(Overlay.Acknowledged.size(), 1u);
	});
}
} // namespace
