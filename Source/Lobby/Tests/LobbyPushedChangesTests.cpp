// The seven changes the service pushes, through the handlers the client binds to a user's
// connection: which payloads read, what each does to the record, which warnings it logs and which
// notifications reach the application, for an owner and for a member.
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyModification.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CoreTicker.h"
#include "PlatformTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using PlatformTest::FScopedTestConfig;

// The three ids differ in their last digit alone, which is what the recorders below write into
// their lines.
const char16_t* const PushLocal = u"0000000000000000000000000000000a";
const char16_t* const PushOther = u"0000000000000000000000000000000b";
const char16_t* const PushThird = u"0000000000000000000000000000000c";

// Keeps the handlers bound to it and what is sent; the test delivers pushed texts.
class FPushConnection final : public FLobbyConnection
{
public:
	using FLobbyConnection::FLobbyConnection;

	// Keyed by message name; binding a name again replaces its handler.
	void AddNotificationHandler(const FString& Name, FLobbyNotificationHandler Handler) override { Handlers[Utf8Of(Name)] = std::move(Handler); }
	// Nothing is sent anywhere. Sent[i] and Completions[i] belong to the same request, so a test
	// answers request i by invoking Completions[i].
	void SendRequest(const TStrongPtr<FLobbyRequest>& Request, FString Message, FLobbyRequestCompletion Completion) override
	{
		Sent.push_back(Utf8Of(Message));
		Completions.push_back(std::move(Completion));
		(void)Request;
	}
	// Closing changes nothing here: the handlers and the recorded requests stay available to the
	// test.
	void Close(ELobbyConnectionCloseReason Reason) override { (void)Reason; }

	// Parses and handles Text as the connection does for a pushed message of its name.
	void Push(const std::string& Name, const std::string& Payload)
	{
		// Name is quoted here but Payload is inserted as raw JSON, so a case can leave out members
		// or give them the wrong type.
		const std::string Text = "{\"name\":\"" + Name + "\",\"payload\":" + Payload + "}";
		FJsonVariant Root;
		// A failed ASSERT in this helper ends Push, not the test that called it.
		ASSERT_TRUE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root)) << Text;
		TStrongPtr<FJsonObject> Message;
		ASSERT_TRUE(FJsonVariant::TryGetAlternative4(Root, Message));
		// at throws for a name the client bound no handler to, so a misspelt message cannot pass
		// as an ignored one.
		const FLobbyNotificationHandler& Handler = Handlers.at(Name);
		// Parse returns null for a payload it cannot read. Handle is invoked in that case too,
		// with QNV_UnrecognizedResponse in place of the notification, so the ignored messages in
		// the tables run through the handler as well.
		TStrongPtr<FLobbyNotification> Parsed = Handler.Parse.Invoke(*Message);
		Handler.Handle.Invoke(Parsed ? FLobbyNotificationOrResult(std::move(Parsed)) : FLobbyNotificationOrResult(QNV_UnrecognizedResponse));
	}

	std::map<std::string, FLobbyNotificationHandler> Handlers;
	std::vector<std::string> Sent;
	std::vector<FLobbyRequestCompletion> Completions;
};

// The real client with one change: its connections are FPushConnection objects, which the test
// reaches through Last.
class FPushLobbyClient final : public FLobbyClient
{
public:
	TStrongPtr<FLobbyConnection> CreateConnection(QNV_ProductUserId LocalUserId) override
	{
		// Last follows the newest connection, so after a new one is made its Sent and Completions
		// start empty and request indexes count from 0 again.
		Last = FLobbyConnection::Create<FPushConnection>(TWeakRef<IPlatformInterface>(GetPlatform()), LocalUserId, &Ticker);
		return Last;
	}
	// The connection is given this ticker's address. No test here ticks it, so work queued on it
	// does not run by itself.
	FCoreTicker Ticker;
	TStrongPtr<FPushConnection> Last;
};

// Shared by all the recorders and not tied to a fixture, so it is cleared in SetUp and again
// wherever a test wants the lines of one push.
std::vector<std::string> GNotified;

void RecordLobbyUpdate(const QNV_Lobby_LobbyUpdateReceivedCallbackInfo* Info)
{
	// The null check is needed because adding a null char pointer to a std::string is undefined.
	GNotified.push_back(std::string("update ") + (Info->LobbyId ? Info->LobbyId : "null"));
}
void RecordMemberUpdate(const QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo* Info)
{
	// An id is 32 digits long, so substr(31) leaves the last one: PushOther becomes "member b".
	GNotified.push_back(std::string("member ") + Utf8Of(ProductUserIdToString(Info->TargetUserId)).substr(31));
}
void RecordMemberStatus(const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Info)
{
	// The digit of the member and then the status as a number, so "status b 3" says that the
	// member ending in b was kicked.
	GNotified.push_back(
		std::string("status ") + Utf8Of(ProductUserIdToString(Info->TargetUserId)).substr(31) + " " + std::to_string(Info->MemberStatus));
}

// Each test starts with an initialised client, one recorder for each of three notifications and a
// connection for the local user, but no lobby; a test adds that through Lobby().
class LobbyPushTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		GNotified.clear();
		Platform = PlatformTest::Create(ValidPlatformOptions(),
			std::make_unique<PlatformFakes::FFakeComponentFactory>(std::make_shared<PlatformFakes::FFakeFactorySettings>()));
		ASSERT_TRUE(Platform);
		Client = MakeStrong<FPushLobbyClient>();
		Client->SetSelf(Client);
		ASSERT_TRUE(Client->Init(Platform));
		Local = ProductUserIdFromString(FString(PushLocal));
		Other = ProductUserIdFromString(FString(PushOther));
		Third = ProductUserIdFromString(FString(PushThird));
		const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions Update{1};
		const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions Member{1};
		const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions Status{1};
		// The ids are only checked for not being 0. The subscriptions stay in place for the whole
		// test.
		ASSERT_NE(Client->AddNotifyLobbyUpdateReceived(Update, nullptr, RecordLobbyUpdate), 0u);
		ASSERT_NE(Client->AddNotifyLobbyMemberUpdateReceived(Member, nullptr, RecordMemberUpdate), 0u);
		ASSERT_NE(Client->AddNotifyLobbyMemberStatusReceived(Status, nullptr, RecordMemberStatus), 0u);
		// Makes the client create its connection and bind the push handlers to it, so it has to
		// come before the first Push.
		Client->AddUserConnection(Local);
		ASSERT_TRUE(Client->Last);
	}

	void TearDown() override
	{
		// SetUp can stop at an ASSERT before the client or the platform exists, and TearDown runs
		// even then.
		if (Client)
		{
			Client->Shutdown();
		}
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// Lobby "L" of the local user with the other member, owned by Owner (the local user's with a lock).
	TStrongPtr<FLobbyDetails> Lobby(QNV_ProductUserId Owner)
	{
		// The test and the client share this record, so a test sees through its pointer what a
		// push changed.
		const TStrongPtr<FLobbyDetails> Record = Client->CreateLobbyRecord(Local);
		Record->SetLobbyId(FString(u"L"));
		// A lock goes with ownership by the local user. For another owner it is left unset, as the
		// client does not know that member's lock.
		Record->SetOwner(Owner, Owner == Local ? TMaybe<FString>(FString(u"lock-1")) : TMaybe<FString>());
		// Two of the four places are taken below, so a third member can join without reaching the
		// maximum.
		Record->GetSettings().MaxMembers = 4;
		Record->AddMember(Local, ELobbyMemberPlatform::Other);
		// A platform other than the default, so that the loss of it through a memberdatachange can
		// be seen.
		Record->AddMember(Other, ELobbyMemberPlatform::Xbox);
		// Pushes are treated differently in other states, such as Leaving, so the state is set
		// explicitly.
		Record->SetRecoveryState(ELobbyRecordState::Active);
		// Stored as "MODE" without a suffix, while the service sends the same attribute as
		// "MODE_s".
		Record->GetSettings().Attributes.Put(FString(u"MODE"), FAttributeEntry{FAttributeValue(FString(u"ranked")), 0});
		Client->AddLobby(Local, Record);
		return Record;
	}

	FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n[LobbyClient]\nLobbySocketURL=\"wss://lobby.test/ws\"\n"};
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FPushLobbyClient> Client;
	QNV_ProductUserId Local = nullptr;
	QNV_ProductUserId Other = nullptr;
	QNV_ProductUserId Third = nullptr;
};

// Wraps an id in quotes, ready to be placed in a JSON payload.
std::string Puid(const char16_t* Text)
{
	return "\"" + Utf8Of(FString(Text)) + "\"";
}

struct FPushCase
{
	const char* Name;
	// Decides the role under test: an owner's record is only compared with a pushed change, a
	// member's takes it over.
	bool bLocalOwns;
	std::string Message;
	std::string Payload;
	// The Warning lines, in order, and the notifications ("update L", "member b", "status b 0").
	std::vector<std::string> Warnings;
	// Compared as a whole list, so an empty one means that no notification may arrive.
	std::vector<std::string> Notified;
};

TEST_F(LobbyPushTest, EachPushedChangeLogsAndNotifiesOnlyWhatItShould)
{
	const std::string B = Puid(PushOther);
	const std::string C = Puid(PushThird);
	const std::string A = Puid(PushLocal);
	// The maximum of 4 equals the one Lobby() sets, so a member takes these settings without a
	// change to it.
	const std::string Settings = "{\"maxPlayers\":4,\"shouldAdvertise\":true,\"allowJoinViaPresence\":true,\"allowReadById\":true,\"allowInvites\":true}";
	// Attribute keys carry their type in a suffix, here _s for text and _l for whole numbers. With
	// the record's MODE "ranked", an echo of "casual" is an inconsistency but "RANKED" is not,
	// since case is ignored. The owner's settings row differs from the record in the maximum (5
	// against 4), reading by id and invites, which gives three warnings in that order.
	const FPushCase Cases[] = {
		// Required members, each missing once: the message is ignored.
		{"lobbydatachange without attributes", false, "lobbydatachange", "{\"lobbyId\":\"L\"}", {}, {}},
		{"lobbydatachange without lobbyId", false, "lobbydatachange", "{\"attributes\":{}}", {}, {}},
		{"settings without allowInvites", false, "lobbysettingschange",
			"{\"lobbyId\":\"L\",\"settings\":{\"maxPlayers\":4,\"shouldAdvertise\":true,\"allowJoinViaPresence\":true,\"allowReadById\":true}}", {}, {}},
		{"memberdatachange without data", false, "memberdatachange", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"memberData\":{}}", {}, {}},
		{"memberjoined without puid", false, "memberjoined", "{\"lobbyId\":\"L\"}", {}, {}},
		{"memberleft without reason", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + B + "}", {}, {}},
		{"ownershipchange with a number for owner", false, "ownershipchange", "{\"lobbyId\":\"L\",\"owner\":7}", {}, {}},
		{"proposeownership without newLock", false, "proposeownership", "{\"lobbyId\":\"L\"}", {}, {}},
		// Unknown lobby and member.
		{"unknown lobby", false, "memberjoined", "{\"lobbyId\":\"other\",\"puid\":" + C + "}", {"Lobby not found other"}, {}},
		{"member data of a stranger", false, "memberdatachange", "{\"lobbyId\":\"L\",\"puid\":" + C + ",\"memberData\":{\"data\":{}}}",
			{"MemberData update failed on unknown user 000...00c"}, {}},
		{"a stranger leaves", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + C + ",\"reason\":\"left\"}",
			{"Lobby Member leave doesn't exist 000...00c"}, {}},
		{"a member joins again", false, "memberjoined", "{\"lobbyId\":\"L\",\"puid\":" + B + "}", {"Lobby Member joined already exists 000...00b"}, {}},
		{"the local user joins", false, "memberjoined", "{\"lobbyId\":\"L\",\"puid\":" + A + "}", {"Local user already in lobby"}, {}},
		// Owner: compared, never applied.
		{"owner's echo with a changed value and an unknown key", true, "lobbydatachange",
			"{\"lobbyId\":\"L\",\"attributes\":{\"MODE_s\":\"casual\",\"NEW_l\":1}}",
			{"Lobby attribute inconsistency", "Lobby backend has attributes missing from client"}, {"update L"}},
		{"owner's echo differing only in case", true, "lobbydatachange", "{\"lobbyId\":\"L\",\"attributes\":{\"MODE_s\":\"RANKED\"}}", {}, {"update L"}},
		{"owner's settings out of sync", true, "lobbysettingschange",
			"{\"lobbyId\":\"L\",\"settings\":{\"maxPlayers\":5,\"shouldAdvertise\":true,\"allowJoinViaPresence\":true,\"allowReadById\":false,\"allowInvites\":false}}",
			{"Lobby backend max members out of sync", "Lobby backend read by id settings out of sync", "Lobby backend invite settings out of sync"},
			{"update L"}},
		// Member: applied.
		{"member takes the attributes", false, "lobbydatachange", "{\"lobbyId\":\"L\",\"attributes\":{\"MAP_s\":\"desert\"}}", {}, {"update L"}},
		{"member takes the settings", false, "lobbysettingschange", "{\"lobbyId\":\"L\",\"settings\":" + Settings + "}", {}, {"update L"}},
		{"another member's data", false, "memberdatachange", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"memberData\":{\"data\":{\"SEAT_l\":3}}}", {},
			{"member b"}},
		{"a new member", false, "memberjoined", "{\"lobbyId\":\"L\",\"puid\":" + C + "}", {}, {"status c 0"}},
		{"kicked in any case", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"reason\":\"was KICKED\"}", {}, {"status b 3"}},
		{"disconnected", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"reason\":\"disconnected\"}", {}, {"status b 2"}},
		{"lobby closed", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"reason\":\"lobbyclosed\"}", {}, {"status b 5"}},
		{"an unlisted reason", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"reason\":\"timeout\"}", {}, {"status b 1"}},
		{"a shutdown leaves quietly", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + B + ",\"reason\":\"lobbyshutdown\"}", {}, {}},
		{"the local user is kicked", false, "memberleft", "{\"lobbyId\":\"L\",\"puid\":" + A + ",\"reason\":\"kicked\"}", {}, {"status a 3"}},
		{"ownership to another member", true, "ownershipchange", "{\"lobbyId\":\"L\",\"owner\":" + B + "}", {}, {"status b 4"}},
		{"ownership to the local user", false, "ownershipchange", "{\"lobbyId\":\"L\",\"owner\":" + A + "}", {}, {}},
	};
	for (const FPushCase& Case : Cases)
	{
		// An earlier case may have changed the record or removed it, so each case builds it anew.
		// On the first pass there is no lobby yet and the call has nothing to remove.
		Client->RemoveLobby(Local, FString(u"L"), ELobbyConnectionCloseReason::LeavingLobby);
		// Repeated after the removal so that the local user has a connection before the next lobby
		// is added and pushed to.
		Client->AddUserConnection(Local);
		const TStrongPtr<FLobbyDetails> Record = Lobby(Case.bLocalOwns ? Local : Other);
		// Emptied after the lobby is set up, so that the lines checked come from the push alone;
		// the log capture starts here for the same reason.
		GNotified.clear();
		FCapturedLogLines Captured;
		Client->Last->Push(Case.Message, Case.Payload);
		std::vector<std::string> Warnings;
		// Lines of other levels are skipped, so an empty Warnings list does not claim that nothing
		// at all was logged.
		const std::string Prefix = "LogQNVLobby: Warning: ";
		for (const std::string& Line : Captured.Lines())
		{
			if (Line.rfind(Prefix, 0) == 0)
			{
				Warnings.push_back(Line.substr(Prefix.size()));
			}
		}
		// An EXPECT lets the remaining cases run, and the name tells which row failed.
		EXPECT_EQ(Warnings, Case.Warnings) << Case.Name;
		EXPECT_EQ(GNotified, Case.Notified) << Case.Name;
	}
}

// One sequence in which the steps build on each other: the record first belongs to another member,
// then to the local user, then to the other again, and last it goes through the local user's
// departures.
TEST_F(LobbyPushTest, PushedChangesChangeTheRecordAsTheirRolesSay)
{
	{
		const TStrongPtr<FLobbyDetails> Record = Lobby(Other);
		// The push names the lobby "l" while the record is "L", so ids match regardless of case.
		Client->Last->Push("lobbydatachange", "{\"lobbyId\":\"l\",\"attributes\":{\"MAP_s\":\"desert\"}}");
		// The record began with MODE; a count of 1 after MAP arrives shows that MODE is gone.
		EXPECT_EQ(Record->GetSettings().Attributes.Num(), 1) << "replaced, not merged";
		// Found as "map" though it was pushed as "MAP_s": the suffix is stripped and the lookup
		// ignores case.
		EXPECT_NE(Record->GetSettings().Attributes.Find(FString(u"map")), nullptr);
		Client->Last->Push("memberdatachange",
			"{\"lobbyId\":\"L\",\"puid\":" + Puid(PushOther) + ",\"memberData\":{\"data\":{\"SEAT_l\":3}}}");
		EXPECT_EQ(Record->FindMember(Other)->GetPlatform(), ELobbyMemberPlatform::Other) << "the platform goes back to unknown";
		Client->Last->Push("lobbysettingschange",
			"{\"lobbyId\":\"L\",\"settings\":{\"maxPlayers\":8,\"shouldAdvertise\":false,\"allowJoinViaPresence\":true,\"allowReadById\":false,"
			"\"allowInvites\":false}}");
		EXPECT_EQ(Record->GetSettings().MaxMembers, 8u);
		// shouldAdvertise false makes the lobby invite-only even though joining via presence is
		// allowed; that flag is kept separately and checked next.
		EXPECT_EQ(Record->GetSettings().PermissionLevel, ELobbyPermissionLevel::InviteOnly);
		EXPECT_TRUE(Record->GetSettings().bAllowJoinViaPresence);
		EXPECT_FALSE(Record->GetSettings().bAllowInvites);
		// The service offers the ownership: it is taken with the new lock once "acceptownership" succeeds.
		Client->Last->Push("proposeownership", "{\"lobbyId\":\"L\",\"newLock\":\"lock-2\"}");
		// Counts every request since the connection was made, so it also shows that the three
		// pushes before sent none.
		ASSERT_EQ(Client->Last->Sent.size(), 1u);
		EXPECT_NE(Client->Last->Sent[0].find("\"name\":\"acceptownership\""), std::string::npos);
		EXPECT_NE(Client->Last->Sent[0].find("\"lock\":\"lock-2\""), std::string::npos);
		// The offer alone changes nothing; until the service answers, the local user is not the
		// owner.
		EXPECT_FALSE(Client->IsLobbyOwner(Local, *Record));
		// Drops the lines of the earlier pushes, so that just the change of owner is compared
		// below.
		GNotified.clear();
		// Answers the acceptownership request, which is the first one sent and so has index 0.
		Client->Last->Completions[0].Invoke(FLobbyResponseOrResult(TStrongPtr<FLobbyResponse>(MakeStrong<FLobbySuccessResponse>())));
		EXPECT_TRUE(Client->IsLobbyOwner(Local, *Record));
		EXPECT_EQ(GNotified, (std::vector<std::string>{"status a 4"}));
		// Another member takes it over: the lock goes.
		Client->Last->Push("ownershipchange", "{\"lobbyId\":\"L\",\"owner\":" + Puid(PushOther) + "}");
		// The old lock is of no use once somebody else owns the lobby, and a kept one would make
		// the client look entitled to change it.
		EXPECT_FALSE(Record->HasLock());
		EXPECT_EQ(Record->GetOwnerId(), Other);
	}
	// The local user's own departure: the record goes, unless the lobby only shut down.
	Client->Last->Push("memberleft", "{\"lobbyId\":\"L\",\"puid\":" + Puid(PushLocal) + ",\"reason\":\"kicked\"}");
	EXPECT_FALSE(Client->FindLobby(Local, FString(u"L")));
	// The kick took the record away, so a connection and a lobby are set up again for the next
	// departure.
	Client->AddUserConnection(Local);
	const TStrongPtr<FLobbyDetails> Again = Lobby(Other);
	Client->Last->Push("memberleft", "{\"lobbyId\":\"L\",\"puid\":" + Puid(PushLocal) + ",\"reason\":\"lobbyshutdown\"}");
	// With the reason lobbyshutdown the record stays findable and is marked for recovery, where a
	// kick removed it.
	ASSERT_TRUE(Client->FindLobby(Local, FString(u"L")));
	EXPECT_EQ(Again->GetRecoveryState(), ELobbyRecordState::NeedsRecovery);
	// While leaving, members only go, and the local user's own departure is the leave's.
	Again->SetRecoveryState(ELobbyRecordState::Leaving);
	GNotified.clear();
	Client->Last->Push("memberleft", "{\"lobbyId\":\"L\",\"puid\":" + Puid(PushOther) + ",\"reason\":\"left\"}");
	Client->Last->Push("memberleft", "{\"lobbyId\":\"L\",\"puid\":" + Puid(PushLocal) + ",\"reason\":\"left\"}");
	// The other member is taken out of the record without a notification, while the local user's
	// departure leaves the record in place for the running leave to finish.
	EXPECT_FALSE(Again->IsMember(Other));
	EXPECT_TRUE(Client->FindLobby(Local, FString(u"L")));
	EXPECT_TRUE(GNotified.empty());
}

// A push the record cannot take within the lobby's bounds changes nothing; one read of the lobby
// (however many such pushes come meanwhile) brings the record back in line with the service.
TEST_F(LobbyPushTest, PushesPastTheLobbysBoundsAreRefusedAndTheLobbyReadAgain)
{
	struct FCase
	{
		const char* Name;
		// Name of the pushed message; the Warning below is the text expected after the category
		// and level.
		std::string Message;
		std::string Payload;
		std::string Warning;
	};
	const FCase Cases[] = {
		{"a join past the maximum", "memberjoined", "{\"lobbyId\":\"L\",\"puid\":" + Puid(PushThird) + "}",
			"Lobby Member joined past the lobby's maximum of 2 000...00c"},
		{"ownership to a stranger", "ownershipchange", "{\"lobbyId\":\"L\",\"owner\":" + Puid(PushThird) + "}",
			"Lobby owner is not a member 000...00c"},
	};
	for (const FCase& Case : Cases)
	{
		Client->RemoveLobby(Local, FString(u"L"), ELobbyConnectionCloseReason::LeavingLobby);
		Client->AddUserConnection(Local);
		const TStrongPtr<FLobbyDetails> Record = Lobby(Other);
		// The local user and the other member fill both places, so the third user's join goes past
		// the maximum. The ownership case does not depend on this: the new owner is simply no
		// member.
		Record->GetSettings().MaxMembers = 2;
		GNotified.clear();
		FCapturedLogLines Captured;
		// Repeated while the first read is still unanswered, which is what the single request
		// expected below depends on.
		for (int Push = 0; Push < 3; ++Push)
		{
			Client->Last->Push(Case.Message, Case.Payload);
		}
		EXPECT_EQ(Record->GetMemberCount(), 2) << Case.Name;
		EXPECT_FALSE(Record->IsMember(Third)) << Case.Name;
		EXPECT_EQ(Record->GetOwnerId(), Other) << Case.Name;
		EXPECT_TRUE(GNotified.empty()) << Case.Name;
		EXPECT_TRUE(Captured.HasLineContaining("LogQNVLobby: Warning: " + Case.Warning)) << Case.Name;
		// Three refused pushes, one request: the read in flight stands for all of them.
		ASSERT_EQ(Client->Last->Sent.size(), 1u) << Case.Name;
		EXPECT_EQ(Client->Last->Sent[0].rfind("{\"name\":\"read\"", 0), 0u) << Client->Last->Sent[0];
		EXPECT_NE(Client->Last->Sent[0].find("\"lobbyId\":\"L\""), std::string::npos) << Client->Last->Sent[0];

		// The service's answer stands: its members, owner and maximum.
		const TStrongPtr<FLobbyInfoResponse> Info = MakeStrong<FLobbyInfoResponse>();
		// The answer differs from the record in every point checked below: a third player, that
		// player as owner, and a maximum of 3 instead of 2.
		Lobby::Schema::FSessionPublicData& Public = Info->Document.PublicData;
		Public.Id = FString(u"L");
		Public.Owner = FString(PushThird);
		Public.Settings.MaxPublicPlayers = 3;
		for (const char16_t* Player : {PushLocal, PushOther, PushThird})
		{
			Public.PublicPlayers.Add(FString(Player));
		}
		Client->Last->Completions[0].Invoke(FLobbyResponseOrResult(TStrongPtr<FLobbyResponse>(Info)));
		EXPECT_EQ(Record->GetMemberCount(), 3) << Case.Name;
		EXPECT_EQ(Record->GetOwnerId(), Third) << Case.Name;
		EXPECT_EQ(Record->GetSettings().MaxMembers, 3u) << Case.Name;
		// The read must give back its count when it completes, or the record would seem to have a
		// request running for good.
		EXPECT_EQ(Record->GetKeepAlive().RequestsInFlight, 0) << Case.Name;
		// The whole read is reported as one lobby update, with no separate status line for the new
		// member or owner.
		EXPECT_EQ(GNotified, std::vector<std::string>{"update L"}) << Case.Name;

		// A failed read lets the next such push read again.
		Record->GetSettings().MaxMembers = 3;
		// A fourth user meets a lobby of three with a maximum of 3, so the join is refused and a
		// second read goes out.
		Client->Last->Push("memberjoined", "{\"lobbyId\":\"L\",\"puid\":\"0000000000000000000000000000000d\"}");
		ASSERT_EQ(Client->Last->Sent.size(), 2u) << Case.Name;
		// The failure ends the read, so the same push sends a third request instead of being
		// covered by the second.
		Client->Last->Completions[1].Invoke(FLobbyResponseOrResult(QNV_TimedOut));
		Client->Last->Push("memberjoined", "{\"lobbyId\":\"L\",\"puid\":\"0000000000000000000000000000000d\"}");
		EXPECT_EQ(Client->Last->Sent.size(), 3u) << Case.Name;
	}
}

// A member takes the lobby's maximum from a settings change only within what a create may ask for.
TEST_F(LobbyPushTest, APushedMaximumIsClampedToTheCreateBound)
{
	// The local user is a member here, since an owner would just compare the pushed maximum and
	// not take it.
	const TStrongPtr<FLobbyDetails> Record = Lobby(Other);
	// Taken is Pushed limited to 1 through 64: 65 and the largest uint32 become 64, 0 becomes 1,
	// and 64 and 8 stay as they are.
	for (const auto& [Pushed, Taken] : std::vector<std::pair<std::string, uint32>>{{"4294967295", 64u}, {"65", 64u}, {"0", 1u}, {"64", 64u}, {"8", 8u}})
	{
		// A new capture for each value, so a warning about an earlier one cannot satisfy the
		// check.
		FCapturedLogLines Captured;
		Client->Last->Push("lobbysettingschange", "{\"lobbyId\":\"L\",\"settings\":{\"maxPlayers\":" + Pushed
			+ ",\"shouldAdvertise\":true,\"allowJoinViaPresence\":true,\"allowReadById\":true,\"allowInvites\":true}}");
		EXPECT_EQ(Record->GetSettings().MaxMembers, Taken) << Pushed;
		// The warning is expected exactly when the limit changed the number: "65" differs from
		// "64", so it must be there, while for "8" it must not.
		EXPECT_EQ(Captured.HasLineContaining("LogQNVLobby: Warning: Lobby backend max members " + Pushed + " out of range, taken as "
					  + std::to_string(Taken)),
			std::to_string(Taken) != Pushed)
			<< Pushed;
	}
}

// A lobby id from a push is echoed at most as long as a lobby id may be.
TEST_F(LobbyPushTest, AnUnknownPushedLobbyIdIsLoggedCapped)
{
	Lobby(Other);
	// Far longer than the cap, which keeps 60 characters and adds "..." to show the cut.
	const std::string Long(5000, 'x');
	FCapturedLogLines Captured;
	Client->Last->Push("memberjoined", "{\"lobbyId\":\"" + Long + "\",\"puid\":" + Puid(PushThird) + "}");
	EXPECT_TRUE(Captured.HasLineContaining("LogQNVLobby: Warning: Lobby not found " + std::string(60, 'x') + "..."));
	// Checks the captured lines as a whole, so the long id may not slip out through some other
	// message either.
	EXPECT_FALSE(Captured.HasLineContaining(std::string(61, 'x')));
}

TEST_F(LobbyPushTest, UpdatesWaitingForARestoreEndOnceWhateverRemovesTheLobby)
{
	struct FCase
	{
		const char* Name;
		ELobbyConnectionCloseReason Reason;
		// Chooses between removing all of the user's lobbies and removing this one by its id.
		bool bWholeUser;
		QNV_EResult Expected;
	};
	// Three of the removals cancel the waiting updates; only a connection that gave up reports
	// QNV_NoConnection.
	const FCase Cases[] = {
		{"logout", ELobbyConnectionCloseReason::LoggedOut, true, QNV_Canceled},
		{"leave", ELobbyConnectionCloseReason::LeavingLobby, false, QNV_Canceled},
		{"the local user left", ELobbyConnectionCloseReason::MemberLeft, false, QNV_Canceled},
		{"connection gave up", ELobbyConnectionCloseReason::ConnectionFailure, false, QNV_NoConnection},
	};
	for (const FCase& Case : Cases)
	{
		// The previous case removed the lobby, so the user's connection is asked for again before
		// a new one is added.
		Client->AddUserConnection(Local);
		const TStrongPtr<FLobbyDetails> Record = Lobby(Local);
		// The state in which updates wait; the completion added below stands for one of them.
		Record->SetRecoveryState(ELobbyRecordState::Restoring);
		std::vector<QNV_EResult> Calls;
		// Holds a reference to Calls, so it has to run before this iteration ends.
		Record->GetDeferredCompletions().Add([&Calls](QNV_EResult Result) { Calls.push_back(Result); });
		if (Case.bWholeUser)
		{
			Client->RemoveUserLobbies(Local, Case.Reason);
		}
		else
		{
			Client->RemoveLobby(Local, FString(u"L"), Case.Reason);
		}
		// Comparing with a list of one checks the count along with the result: a second call would
		// fail as well.
		EXPECT_EQ(Calls, std::vector<QNV_EResult>{Case.Expected}) << Case.Name;
		EXPECT_FALSE(Client->FindLobby(Local, FString(u"L"))) << Case.Name;
	}
}

// Starts as a result the test does not expect, so a callback that did not run cannot pass for the
// refusal.
QNV_EResult GUpdateResult = QNV_UnexpectedError;
int GUpdateCalls = 0;
void QNV_CALL RecordUpdate(const QNV_Lobby_UpdateLobbyCallbackInfo* Info)
{
	GUpdateResult = Info->ResultCode;
	++GUpdateCalls;
}

// An owner without the lock (the service never handed it one) may not change the lobby: refused
// before anything is written, so the record keeps what every other member sees.
TEST_F(LobbyPushTest, AnOwnerWithoutTheLockIsRefusedBeforeTheRecordChanges)
{
	const TStrongPtr<FLobbyDetails> Record = Lobby(Local);
	// Lobby(Local) has set a lock; this keeps the same owner but takes the lock away.
	Record->SetOwner(Local, TMaybe<FString>());
	// The modification refers to the client weakly but shares the record, and it is made for the
	// local user, whom its setters compare with the owner.
	const QNV_HLobbyModification Handle =
		MakeLobbyModificationHandle(MakeStrong<FLobbyModification>(TWeakRef<FLobbyClient>(Client), Record, Local));
	const QNV_LobbyModification_SetMaxMembersOptions Max{1, 8};
	ASSERT_EQ(QNV_LobbyModification_SetMaxMembers(Handle, &Max), QNV_Success) << "the modification only compares the owner";
	GUpdateCalls = 0;
	const QNV_Lobby_UpdateLobbyOptions Options{1, Handle};
	Client->UpdateLobby(Options, nullptr, RecordUpdate);
	EXPECT_EQ(GUpdateCalls, 0) << "never inside the call";
	// The result is queued during UpdateLobby and delivered by the platform's tick.
	Platform->Tick();
	EXPECT_EQ(GUpdateCalls, 1);
	EXPECT_EQ(GUpdateResult, QNV_Lobby_NotOwner);
	// Still the 4 from Lobby(), not the 8 of the modification.
	EXPECT_EQ(Record->GetSettings().MaxMembers, 4u);
	// Refused on the client's side, so the service is not asked.
	EXPECT_TRUE(Client->Last->Sent.empty());
	// The update does not take the handle over; the caller releases it.
	QNV_LobbyModification_Release(Handle);
}

TEST_F(LobbyPushTest, SubscriptionsRefuseOtherVersionsAndRemoveByIdOnly)
{
	const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions Version2{2};
	EXPECT_EQ(Client->AddNotifyLobbyUpdateReceived(Version2, nullptr, RecordLobbyUpdate), 0u);
	// Neither 0, the value of a failed subscription, nor an id that was not handed out may disturb
	// the existing one.
	Client->RemoveNotifyLobbyUpdateReceived(0);
	Client->RemoveNotifyLobbyUpdateReceived(987654321);
	Lobby(Other);
	GNotified.clear();
	// An empty attributes object is a valid change, unlike a missing one, so it still notifies.
	Client->Last->Push("lobbydatachange", "{\"lobbyId\":\"L\",\"attributes\":{}}");
	// A single line also shows that the refused version 2 call added no second recorder.
	EXPECT_EQ(GNotified, (std::vector<std::string>{"update L"})) << "the first subscription still hears";
}
} // namespace
