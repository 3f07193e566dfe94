// Two product users on one platform through the C interface against the emulator's lobby service:
// create and join, an owner's update and a member's data reaching the other user, a kick, a
// promotion, and member data changed with settings alone. One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformComponent.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "qnv_lobby.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// What the application's lobby callbacks saw, in the order they ran.
struct FLobbyEvents
{
	// Strings pushed by the notification callbacks, oldest first. Both users' notifications land
	// in this one list, so something both of them hear is in it twice. Nothing here removes
	// entries, which is why the tests clear it before an action whose events they want to count or
	// wait for.
	std::vector<std::string> Seen;
	// Starts as an error so that a scenario whose completion did not run can't read a success from
	// it. A later completion overwrites it, so after two completions only the second result is
	// left.
	QNV_EResult Last = QNV_UnexpectedError;
	std::string LastLobbyId;
	// The count tells a new completion from an old one even when both carry the same result and
	// lobby id. Wait watches it grow, and the tests compare it to prove that a call completed once
	// or not yet.
	int Completions = 0;
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;

	// Compares the handles themselves, so P1 and P2 have to be set before the first event arrives.
	// The constructor of FTwoUsers sets them before it registers the notifications. A user that is
	// neither gives "?", which matches none of the texts the tests wait for.
	std::string Who(QNV_ProductUserId User) const { return User == P1 ? "P1" : User == P2 ? "P2" : "?"; }
};

// One completion for the asynchronous lobby functions: it fits any info struct that has
// ClientData, ResultCode and LobbyId. ClientData must point at a live FLobbyEvents for as long as
// the call can still complete.
template <typename TInfo>
void QNV_CALL OnLobbyCompletion(const TInfo* Info)
{
	FLobbyEvents& Events = *static_cast<FLobbyEvents*>(Info->ClientData);
	Events.Last = Info->ResultCode;
	// A std::string can't be built from a null pointer, so a null id is stored as "". The tests
	// therefore see a null id and an empty id as the same thing.
	Events.LastLobbyId = Info->LobbyId ? Info->LobbyId : "";
	++Events.Completions;
}

void QNV_CALL OnStatus(const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Info)
{
	FLobbyEvents& Events = *static_cast<FLobbyEvents*>(Info->ClientData);
	// The status goes in as its plain number, so P2's join reads "status P2 0". The target is the
	// member the event is about, not the user who received it, so a text alone doesn't say which
	// of the two users heard it.
	Events.Seen.push_back("status " + Events.Who(Info->TargetUserId) + " " + std::to_string(Info->MemberStatus));
}

void QNV_CALL OnLobbyUpdate(const QNV_Lobby_LobbyUpdateReceivedCallbackInfo* Info)
{
	// The text names neither the lobby nor the receiving user. A test that waits for it must have
	// cleared Seen, or an earlier update satisfies the wait.
	static_cast<FLobbyEvents*>(Info->ClientData)->Seen.push_back("lobby updated");
}

void QNV_CALL OnMemberUpdate(const QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo* Info)
{
	FLobbyEvents& Events = *static_cast<FLobbyEvents*>(Info->ClientData);
	Events.Seen.push_back("member updated " + Events.Who(Info->TargetUserId));
}

// The frames each user's connections sent, in order, as the emulator logged them.
std::vector<std::string> FramesOf(const FEmulatorPlatform& Running, const std::string& User)
{
	const std::string Text = ControlCall(Running, "service/lobby/socket/connections");
	std::vector<std::string> Out;
	FJsonVariant Root;
	// The parsed variant holds an object at index 4 and an array at index 5, as the accesses below
	// use them. A text that doesn't parse, or whose root is no object, is reported with the raw
	// answer, and the caller gets an empty list instead of a crash.
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Connections = JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections"));
	for (const FJsonVariant& Entry : **Connections.GetIf<5>())
	{
		const FJsonObject& Object = **Entry.GetIf<4>();
		// A user who reconnected has several entries. Their frames are joined in the order of the
		// connections, so a lobby restored on a second connection shows as, for example, "join",
		// "memberdata", "join", "memberdata" in a single list.
		if (ReadText(Object, u"user") != User)
		{
			continue;
		}
		for (const FJsonVariant& Frame : **JsonObjectGetField(Object, FString(u"frames")).GetIf<5>())
		{
			// The log holds both directions of the traffic. Without this test the service's
			// answers and pushes would be counted as frames the user sent, and the checks that
			// nothing was sent would fail.
			if (ReadText(**Frame.GetIf<4>(), u"from") == "client")
			{
				Out.push_back(ReadText(**Frame.GetIf<4>(), u"text"));
			}
		}
	}
	return Out;
}

// The last frame of that name the user sent, without its request id; "" when none.
std::string LastFrame(const FEmulatorPlatform& Running, const std::string& User, const std::string& Name)
{
	const std::vector<std::string> Frames = FramesOf(Running, User);
	// Searching from the end finds the newest frame of that name, also when an earlier connection
	// sent one like it.
	for (auto Frame = Frames.rbegin(); Frame != Frames.rend(); ++Frame)
	{
		// rfind from position 0 can match at the start alone, so this is a "starts with" test. The
		// closing quote is part of the text looked for, which keeps a name from matching a longer
		// one that begins the same way.
		if (Frame->rfind("{\"name\":\"" + Name + "\"", 0) == 0)
		{
			const size_t Payload = Frame->find(",\"payload\":");
			// The marker is 11 characters long, and one more is taken off for the frame's closing
			// brace, so the payload must be the frame's last member. For
			// {"name":"join","payload":{"lobbyId":"x"}} the marker is at 14 and the size is 41:
			// the result starts at 25 and is 41 - 14 - 12 = 15 characters, {"lobbyId":"x"}. A
			// frame without a payload is returned whole.
			return Payload == std::string::npos ? *Frame : Frame->substr(Payload + 11, Frame->size() - Payload - 12);
		}
	}
	return std::string();
}

// The fixture the scenarios share: a running platform, two logged-in users and the notifications
// registered once for both. The platform holds the address of Events from the constructor on, so
// the object must stay where it was built, and the scenarios call StopPlatform while it still
// exists.
struct FTwoUsers
{
	// P1Answer: the login service's answer knobs for P1's login alone ("" for none); LobbySettings:
	// JSON members of the "LobbyClient" section.
	explicit FTwoUsers(const std::string& P1Answer = std::string(), const std::string& LobbySettings = std::string())
		: Running(StartLoginPlatform(std::string(), LobbySettings.empty() ? std::string() : "{\"LobbyClient\": {" + LobbySettings + "}}"))
	{
		// Both resets come before the logins. The tests compare whole frame lists, connection
		// counts and lobby lists, and what an earlier scenario left in the emulator would upset
		// them.
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		if (!P1Answer.empty())
		{
			// The answer stays in force for later logins until it is replaced, so it is set before
			// P1's login and replaced before P2's. With "user_expires_in" 61 for P1, P2 still gets
			// 3600 and outlives a jump of the clock that ends P1's login.
			QnvAuth(Running, "answer", P1Answer);
		}
		Events.P1 = LogInProductUser(Running, "openid-p1").User;
		if (!P1Answer.empty())
		{
			QnvAuth(Running, "answer", "{\"user_expires_in\": 3600}");
		}
		Events.P2 = LogInProductUser(Running, "openid-p2").User;
		Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
		const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions Status{1};
		const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions Update{1};
		const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions Member{1};
		// An id of 0 means that the registration failed. The ids aren't kept, because the
		// notifications stay registered until the platform stops.
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyMemberStatusReceived(Lobby, &Status, &Events, OnStatus), 0u);
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyUpdateReceived(Lobby, &Update, &Events, OnLobbyUpdate), 0u);
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyMemberUpdateReceived(Lobby, &Member, &Events, OnMemberUpdate), 0u);
	}

	// How many outcomes of that kind the lobby client recorded for the function.
	uint32 Usage(const char16_t* Function, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Lobby) : nullptr;
		// Without an analytics component or a lobby metric the result is 0, the same as for a
		// function that recorded nothing of that kind.
		return Metric ? Metric->Count(FString(u"LobbyClient"), FString(Function), Kind) : 0;
	}

	// Reaches behind the C interface to the client object, for what the interface does not show:
	// records, recovery states, the lock and the clock. The platform's lobby component must be an
	// FLobbyClient, since the cast's result is dereferenced at once.
	FLobbyClient& Client() const { return *dynamic_cast<FLobbyClient*>(Running.Platform->GetLobby().Get()); }
	TStrongPtr<FLobbyDetails> Record(QNV_ProductUserId User, const std::string& LobbyId) const
	{
		// Each user has a record of their own for the same lobby, so the two can differ until a
		// push has reached the other user's socket. The result is null when the user holds no such
		// lobby, which the restore waits test for.
		return Client().FindLobby(User, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(LobbyId.c_str())));
	}
	// The emulator's view of the lobby: members, owner, lock holder, attributes and member data.
	std::string Stored(const std::string& LobbyId) const
	{
		// This is the service's side, to be compared with what the client's records say. The
		// answer is searched as text with a space after the colon, as in "attributes": {"MODE_s":
		// "v1"}, whereas the client's own frames have none.
		return ServiceCall(Running, "lobby/socket/lobby", "{\"deployment\":\"deployment-1\",\"lobbyId\":\"" + LobbyId + "\"}");
	}

	// Ticks until the next completion arrived; its result.
	QNV_EResult Wait()
	{
		// The count is taken on entry, so a completion that ran before this call isn't noticed.
		// Two completions on separate ticks need two calls, and these return the results in the
		// order they came. If none arrives in time, the expectation fails and the result of the
		// previous completion is returned.
		const int Before = Events.Completions;
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Events.Completions > Before; }, 20.0));
		return Events.Last;
	}
	bool WaitFor(const std::string& Event)
	{
		// Looks through the whole list, so an event that came before the call counts too, and the
		// matching entry stays in the list. This is what the tests want after a join, whose event
		// may already have arrived while the completion was awaited.
		return TickUntil(Running.Handle, [&] {
			for (const std::string& Seen : Events.Seen)
			{
				if (Seen == Event)
				{
					return true;
				}
			}
			return false;
		}, 20.0);
	}

	// Makes a public lobby for four in bucket "eu" and waits for it. The id comes from the
	// completion; since a failed create names no lobby, a caller that can't go on without one
	// checks for "".
	std::string Create(QNV_ProductUserId User)
	{
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = User;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		Options.bAllowInvites = QNV_TRUE;
		Options.BucketId = "eu";
		const int Before = Events.Completions;
		QNV_Lobby_CreateLobby(Lobby, &Options, &Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		// Compared before the first tick: a completion inside the call would reach the application
		// while it is still in the function that started the request. Wait would also miss it,
		// having taken its count too late.
		EXPECT_EQ(Events.Completions, Before) << "never inside the call";
		EXPECT_EQ(Wait(), QNV_Success);
		return Events.LastLobbyId;
	}

	QNV_EResult Join(QNV_ProductUserId User, const std::string& LobbyId)
	{
		const QNV_Lobby_JoinLobbyByIdOptions Options{1, LobbyId.c_str(), User, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Lobby, &Options, &Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		return Wait();
	}

	// Fills nothing in: the caller adds the changes and later releases the handle. Ownership isn't
	// judged here but when the update is made, so a handle made as the owner can still be refused
	// afterwards.
	QNV_HLobbyModification Modify(QNV_ProductUserId User, const std::string& LobbyId)
	{
		const QNV_Lobby_UpdateLobbyModificationOptions Options{1, User, LobbyId.c_str()};
		QNV_HLobbyModification Handle = nullptr;
		EXPECT_EQ(QNV_Lobby_UpdateLobbyModification(Lobby, &Options, &Handle), QNV_Success);
		return Handle;
	}

	// The update doesn't use up the modification. The same handle can be updated again, as the
	// first scenario does after the promotion, and it is still the caller's to release.
	QNV_EResult Update(QNV_HLobbyModification Handle)
	{
		const QNV_Lobby_UpdateLobbyOptions Options{1, Handle};
		QNV_Lobby_UpdateLobby(Lobby, &Options, &Events, OnLobbyCompletion<QNV_Lobby_UpdateLobbyCallbackInfo>);
		return Wait();
	}

	// The attribute as "KEY=value/visibility", or the copy's result.
	std::string Attribute(QNV_ProductUserId User, const std::string& LobbyId, const char* Key, QNV_ProductUserId Member = nullptr)
	{
		// A new details handle is copied for each question, so the answer reflects the user's
		// record at this moment and not a copy from before the last push.
		const QNV_Lobby_CopyLobbyDetailsHandleOptions Options{1, User, LobbyId.c_str()};
		QNV_HLobbyDetails Details = nullptr;
		const QNV_EResult Copied = QNV_Lobby_CopyLobbyDetailsHandle(Lobby, &Options, &Details);
		if (Copied != QNV_Success)
		{
			// "handle" and "copy" tell the two failures apart: the user holds no such lobby, or
			// holds it but the attribute isn't there. The tests use the first to prove that a
			// record was dropped.
			return "handle " + std::to_string(Copied);
		}
		QNV_Lobby_Attribute* Attribute = nullptr;
		QNV_EResult Result = QNV_UnexpectedError;
		if (Member)
		{
			const QNV_LobbyDetails_CopyMemberAttributeByKeyOptions ByKey{1, Member, Key};
			Result = QNV_LobbyDetails_CopyMemberAttributeByKey(Details, &ByKey, &Attribute);
		}
		else
		{
			const QNV_LobbyDetails_CopyAttributeByKeyOptions ByKey{1, Key};
			Result = QNV_LobbyDetails_CopyAttributeByKey(Details, &ByKey, &Attribute);
		}
		std::string Text = "copy " + std::to_string(Result);
		if (Result == QNV_Success)
		{
			// Reads the value as a string, so it serves string attributes alone. The key is
			// printed as the record holds it, not as it was asked for: asking for "mode" can give
			// "MODE=ranked/0", where 0 is the public visibility.
			Text = std::string(Attribute->Data->Key) + "=" + Attribute->Data->Value.StringValue + "/" + std::to_string(Attribute->Visibility);
		}
		// Text already has its own copy of the key and the value, so what they were read from can
		// be released before the return.
		QNV_Lobby_Attribute_Release(Attribute);
		QNV_LobbyDetails_Release(Details);
		return Text;
	}

	FEmulatorPlatform Running;
	FLobbyEvents Events;
	QNV_HLobby Lobby = nullptr;
};

// Stores the two pointers and not the characters, so both strings must outlive the result up to
// the call that adds the attribute. A value built at run time needs a named variable, as the "v1",
// "v2" texts of the cut test have.
QNV_Lobby_AttributeData TextAttribute(const char* Key, const char* Value)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_String;
	Data.Value.StringValue = Value;
	return Data;
}

// One long story in which each step needs the state the step before left. An ASSERT therefore
// leaves the scenario where going on would only produce follow-up failures, while EXPECT is used
// where the next step can still run.
TEST(LobbyOperationsAgainstEmulator, CreateJoinUpdateKickAndPromoteBetweenTwoUsers)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// The most detailed level is switched on so that the checks at the end, that neither the
		// lock nor an attribute value is logged, cover the lines that say the most.
		LogQNVLobby.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		ASSERT_FALSE(LobbyId.empty());
		// The public level becomes three flags here: advertised, joinable through presence and
		// readable by id. Migration is true because the option to disable it was left at zero, and
		// the same holds for "rejoinAfterKick", whose "open" lets P2 come back after the kick
		// further down.
		EXPECT_EQ(LastFrame(Users.Running, P1, "create"),
			"{\"options\":{\"maxPlayers\":4,\"shouldAdvertise\":true,\"allowJoinViaPresence\":true,\"allowReadById\":true,"
			"\"allowInvites\":true,\"bucket\":\"eu\",\"allowMigration\":true,\"allowConferenceRoom\":false,\"rejoinAfterKick\":\"open\"}}");

		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		EXPECT_EQ(LastFrame(Users.Running, P2, "join"), "{\"lobbyId\":\"" + LobbyId + "\"}");
		ASSERT_TRUE(Users.WaitFor("status P2 0")) << "P1 hears P2 join";

		// The owner's update: the public lobby attribute goes, the private one stays local.
		const QNV_HLobbyModification Owner = Users.Modify(Users.Events.P1, LobbyId);
		const QNV_Lobby_AttributeData Mode = TextAttribute("Mode", "ranked");
		QNV_Lobby_AttributeData Seat{};
		Seat.ApiVersion = 1;
		Seat.Key = "Seat";
		Seat.ValueType = QNV_AttributeType_Int64;
		Seat.Value.Int64Value = 3;
		const QNV_LobbyModification_AddAttributeOptions AddMode{1, &Mode, QNV_LobbyAttributeVisibility_Public};
		const QNV_LobbyModification_AddAttributeOptions AddSeat{1, &Seat, QNV_LobbyAttributeVisibility_Private};
		ASSERT_EQ(QNV_LobbyModification_AddAttribute(Owner, &AddMode), QNV_Success);
		ASSERT_EQ(QNV_LobbyModification_AddAttribute(Owner, &AddSeat), QNV_Success);
		// Cleared so that the "lobby updated" awaited below can only come from this update.
		Users.Events.Seen.clear();
		ASSERT_EQ(Users.Update(Owner), QNV_Success);
		const std::string LobbyData = LastFrame(Users.Running, P1, "lobbydata");
		// A string attribute travels under its upper-case key with "_s" added. The text looked for
		// includes the closing brace right after "ranked", so a Seat attribute in the same object
		// would make the search fail: this is the proof that the private one stayed local.
		EXPECT_NE(LobbyData.find("\"lobbyData\":{\"MODE_s\":\"ranked\"}"), std::string::npos) << LobbyData;
		EXPECT_EQ(LobbyData.find("memberData"), std::string::npos) << LobbyData;
		ASSERT_TRUE(Users.WaitFor("lobby updated"));
		// P2's record got the value through the push. The lookup ignores the case of the key, and
		// the answer shows the key as it travelled.
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "mode"), "MODE=ranked/0");

		// A member's own data reaches the owner.
		const QNV_HLobbyModification Member = Users.Modify(Users.Events.P2, LobbyId);
		const QNV_Lobby_AttributeData Team = TextAttribute("Team", "blue");
		const QNV_LobbyModification_AddMemberAttributeOptions AddTeam{1, &Team, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_AddMemberAttribute(Member, &AddTeam), QNV_Success);
		ASSERT_EQ(Users.Update(Member), QNV_Success);
		// P2's completion says that the service took the data; P1's record learns of it by a push
		// of its own. Reading P1's side before this event could find the old state.
		ASSERT_TRUE(Users.WaitFor("member updated P2"));
		EXPECT_EQ(Users.Attribute(Users.Events.P1, LobbyId, "team", Users.Events.P2), "TEAM=blue/0");
		QNV_LobbyModification_Release(Member);

		// The kick: both hear it, P2's record goes.
		const QNV_Lobby_KickMemberOptions Kick{1, LobbyId.c_str(), Users.Events.P1, Users.Events.P2};
		Users.Events.Seen.clear();
		QNV_Lobby_KickMember(Users.Lobby, &Kick, &Users.Events, OnLobbyCompletion<QNV_Lobby_KickMemberCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		const std::string KickFrame = LastFrame(Users.Running, P1, "kick");
		// The kick is the owner's to make and carries the lobby's lock first. The lock differs
		// from run to run, so the payload is checked by its beginning and its end rather than as a
		// whole.
		EXPECT_EQ(KickFrame.find("{\"lock\":\""), 0u) << KickFrame;
		EXPECT_NE(KickFrame.find("\",\"lobbyId\":\"" + LobbyId + "\",\"puid\":\"" + P2 + "\"}"), std::string::npos) << KickFrame;
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] {
			// Both users' notifications write to the same list, so two equal entries mean that
			// each side heard it. One entry could still be followed by the other, hence the
			// ticking until the count is 2.
			return std::count(Users.Events.Seen.begin(), Users.Events.Seen.end(), std::string("status P2 3")) == 2;
		}, 20.0)) << "both users hear the kick";
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "mode"), "handle " + std::to_string(QNV_NotFound));

		// The promotion after a rejoin: P2 accepts with the pushed lock; P1 keeps a member's view.
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		const QNV_Lobby_PromoteMemberOptions Promote{1, LobbyId.c_str(), Users.Events.P1, Users.Events.P2};
		Users.Events.Seen.clear();
		QNV_Lobby_PromoteMember(Users.Lobby, &Promote, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] {
			return std::count(Users.Events.Seen.begin(), Users.Events.Seen.end(), std::string("status P2 4")) == 2;
		}, 20.0)) << "the new owner hears its own promotion, the old one the ownership change";
		const std::string Accept = LastFrame(Users.Running, P2, "acceptownership");
		EXPECT_EQ(Accept.find("{\"lock\":\""), 0u) << Accept;
		// P1's modification from its time as owner: refused before anything is written or sent.
		const size_t Sent = FramesOf(Users.Running, P1).size();
		// Owner was made while P1 owned the lobby, and was accepted then. The update checks the
		// ownership of now, and the frame count before and after shows that the refusal came from
		// the client and not from the service.
		EXPECT_EQ(Users.Update(Owner), QNV_Lobby_NotOwner);
		EXPECT_EQ(FramesOf(Users.Running, P1).size(), Sent);
		QNV_LobbyModification_Release(Owner);
		// No line holds a lock or a message's body.
		const std::string Lock = KickFrame.substr(9, KickFrame.find('"', 9) - 9);
		// The payload begins with {"lock":", which is 9 characters, so the lock runs from position
		// 9 to the next quote. It must not be empty: an empty text is found in any string, and the
		// log check below would then say nothing about the lock.
		ASSERT_FALSE(Lock.empty());
		EXPECT_EQ(Log.Text().find(Lock), std::string::npos);
		EXPECT_EQ(Log.Text().find("ranked"), std::string::npos);
		StopPlatform(Users.Running);
	});
}

// One modification that changes a setting and the owner's own member data becomes two requests,
// and the caller still gets a single completion.
TEST(LobbyOperationsAgainstEmulator, SettingsWithMemberDataSendSettingsThenMemberData)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		const QNV_HLobbyModification Owner = Users.Modify(Users.Events.P1, LobbyId);
		const QNV_LobbyModification_SetMaxMembersOptions Max{1, 6};
		const QNV_Lobby_AttributeData Team = TextAttribute("Team", "red");
		const QNV_LobbyModification_AddMemberAttributeOptions AddTeam{1, &Team, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_SetMaxMembers(Owner, &Max), QNV_Success);
		ASSERT_EQ(QNV_LobbyModification_AddMemberAttribute(Owner, &AddTeam), QNV_Success);
		ASSERT_EQ(Users.Update(Owner), QNV_Success);
		std::vector<std::string> Names;
		for (const std::string& Frame : FramesOf(Users.Running, P1))
		{
			// Each frame begins with {"name":", 9 characters, so the name lies between position 9
			// and the next quote: for a "settings" frame that quote is at 17 and 8 characters are
			// taken.
			Names.push_back(Frame.substr(9, Frame.find('"', 9) - 9));
		}
		// The whole list is compared, which fixes the order and also shows that no "lobbydata"
		// went, as no lobby attribute was changed.
		EXPECT_EQ(Names, (std::vector<std::string>{"create", "settings", "memberdata"}));
		EXPECT_EQ(LastFrame(Users.Running, P1, "memberdata"), "{\"lobbyId\":\"" + LobbyId + "\",\"data\":{\"TEAM_s\":\"red\"}}");
		QNV_LobbyModification_Release(Owner);
		StopPlatform(Users.Running);
	});
}
// One row of the refusal table. Call only starts the operation; the test's loop checks that
// nothing completed inside it and then waits for the result.
struct FRefusalCase
{
	const char* Name;
	std::function<void(FTwoUsers&, const std::string&)> Call;
	QNV_EResult Expected;
};

// Turns a lobby function of the common shape (handle, options, client data, callback) into a call
// the table can hold. Options is a function because the user ids and the lobby id exist only once
// the scenario runs. The template arguments are written out by the callers, and TInfo picks the
// matching completion.
template <typename TOptions, typename TInfo>
std::function<void(FTwoUsers&, const std::string&)> Async(void (*Function)(QNV_HLobby, const TOptions*, void*, void(QNV_CALL*)(const TInfo*)),
	std::function<TOptions(FTwoUsers&, const std::string&)> Options)
{
	return [Function, Options](FTwoUsers& Users, const std::string& LobbyId) {
		// Filled lives only until the call returns, and it holds pointers to text. The text has to
		// outlive the function that filled it, which is why the rows with a lobby id keep it in a
		// static string.
		const TOptions Filled = Options(Users, LobbyId);
		Function(Users.Lobby, &Filled, &Users.Events, OnLobbyCompletion<TInfo>);
	};
}

// Each row is refused without a request, yet the completion must still come on a later tick, so an
// application sees the same order of events as with a request that was sent. P2 is a member of
// P1's lobby, which gives the rows both an owner and a member who isn't one.
TEST(LobbyOperationsAgainstEmulator, RefusalsFoundAtOnceCompleteOnALaterTick)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users;
		const std::string LobbyId = Users.Create(Users.Events.P1);
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		// Starts from options that differ from a valid create in nothing, then applies the row's
		// one change, so the result can be put down to that field.
		const auto Create = [](std::function<void(QNV_Lobby_CreateLobbyOptions&)> Change) {
			return Async<QNV_Lobby_CreateLobbyOptions, QNV_Lobby_CreateLobbyCallbackInfo>(QNV_Lobby_CreateLobby,
				[Change](FTwoUsers& Users, const std::string&) {
					QNV_Lobby_CreateLobbyOptions Options{};
					Options.ApiVersion = 8;
					Options.LocalUserId = Users.Events.P1;
					Options.MaxLobbyMembers = 4;
					Options.BucketId = "eu";
					Change(Options);
					return Options;
				});
		};
		// Static, so the lambdas in the table can use it without capturing it and the pointer they
		// store stays valid. One character less is accepted, as the payload test shows with an id
		// of 60.
		static const std::string Long61(61, 'x');
		// The acting user is the owner or the member, and the target is the other one or null.
		// Both actors get the same refusal for the absent voice room, so that check doesn't depend
		// on who owns the lobby; a null target gets a result of its own.
		const auto Mute = [](bool bOwner, bool bValidTarget) {
			return Async<QNV_Lobby_HardMuteMemberOptions, QNV_Lobby_HardMuteMemberCallbackInfo>(QNV_Lobby_HardMuteMember,
				[bOwner, bValidTarget](FTwoUsers& Users, const std::string& LobbyId) {
					static std::string Id;
					Id = LobbyId;
					return QNV_Lobby_HardMuteMemberOptions{1, Id.c_str(), bOwner ? Users.Events.P1 : Users.Events.P2,
						bValidTarget ? (bOwner ? Users.Events.P2 : Users.Events.P1) : nullptr, 1};
				});
		};
		// The codes tell the checks apart. A lobby id of length 0 and one of 61 both give the
		// limit error, while an empty bucket or a member count of 0 or 65 is an invalid parameter.
		// Acting on a lobby one doesn't own gives the owner error, and on one not held, not found.
		const FRefusalCase Cases[] = {
			{"create version 9", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.ApiVersion = 9; }), QNV_IncompatibleVersion},
			{"create without members", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.MaxLobbyMembers = 0; }), QNV_InvalidParameters},
			{"create for 65", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.MaxLobbyMembers = 65; }), QNV_InvalidParameters},
			{"create with an empty bucket", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.BucketId = ""; }), QNV_InvalidParameters},
			{"create with an empty lobby id", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.LobbyId = ""; }), QNV_LimitExceeded},
			{"create with a lobby id of 61", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.LobbyId = Long61.c_str(); }), QNV_LimitExceeded},
			{"create with level 3", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.PermissionLevel = static_cast<QNV_ELobbyPermissionLevel>(3); }),
				QNV_InvalidParameters},
			{"create with a voice room and no RTC", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.bEnableRTCRoom = QNV_TRUE; }),
				QNV_InvalidRequest},
			{"create for nobody", Create([](QNV_Lobby_CreateLobbyOptions& O) { O.LocalUserId = nullptr; }), QNV_InvalidUser},
			{"hard mute without a voice room, owner", Mute(true, true), QNV_Lobby_VoiceNotEnabled},
			{"hard mute without a voice room, member", Mute(false, true), QNV_Lobby_VoiceNotEnabled},
			{"hard mute of no user", Mute(true, false), QNV_Invalid_ProductUserID},
			{"kick of no user", Async<QNV_Lobby_KickMemberOptions, QNV_Lobby_KickMemberCallbackInfo>(QNV_Lobby_KickMember,
				[](FTwoUsers& Users, const std::string&) { return QNV_Lobby_KickMemberOptions{1, "x", Users.Events.P1, nullptr}; }),
				QNV_InvalidParameters},
			{"kick by a member", Async<QNV_Lobby_KickMemberOptions, QNV_Lobby_KickMemberCallbackInfo>(QNV_Lobby_KickMember,
				[](FTwoUsers& Users, const std::string& LobbyId) {
					static std::string Id;
					Id = LobbyId;
					return QNV_Lobby_KickMemberOptions{1, Id.c_str(), Users.Events.P2, Users.Events.P1};
				}),
				QNV_Lobby_NotOwner},
			{"destroy by a member", Async<QNV_Lobby_DestroyLobbyOptions, QNV_Lobby_DestroyLobbyCallbackInfo>(QNV_Lobby_DestroyLobby,
				[](FTwoUsers& Users, const std::string& LobbyId) {
					static std::string Id;
					Id = LobbyId;
					return QNV_Lobby_DestroyLobbyOptions{1, Users.Events.P2, Id.c_str()};
				}),
				QNV_Lobby_NotOwner},
			{"leave of a lobby not held", Async<QNV_Lobby_LeaveLobbyOptions, QNV_Lobby_LeaveLobbyCallbackInfo>(QNV_Lobby_LeaveLobby,
				[](FTwoUsers& Users, const std::string&) { return QNV_Lobby_LeaveLobbyOptions{1, Users.Events.P2, "nope"}; }),
				QNV_NotFound},
			{"join of a lobby held", Async<QNV_Lobby_JoinLobbyByIdOptions, QNV_Lobby_JoinLobbyByIdCallbackInfo>(QNV_Lobby_JoinLobbyById,
				[](FTwoUsers& Users, const std::string& LobbyId) {
					static std::string Id;
					Id = LobbyId;
					return QNV_Lobby_JoinLobbyByIdOptions{1, Id.c_str(), Users.Events.P2, QNV_FALSE, nullptr};
				}),
				QNV_Lobby_LobbyAlreadyExists},
		};
		// The sum over both users is taken after the create and the join and again after the last
		// row. An unwanted request from either user would raise it.
		const size_t FramesBefore = FramesOf(Users.Running, UserText(Users.Events.P1)).size() + FramesOf(Users.Running, UserText(Users.Events.P2)).size();
		for (const FRefusalCase& Case : Cases)
		{
			const int Before = Users.Events.Completions;
			Case.Call(Users, LobbyId);
			EXPECT_EQ(Users.Events.Completions, Before) << Case.Name << ": never inside the call";
			// One wait per row keeps the results in step with the rows: a completion left over
			// from one row would be taken for the result of the next.
			EXPECT_EQ(Users.Wait(), Case.Expected) << Case.Name;
		}
		EXPECT_EQ(FramesOf(Users.Running, UserText(Users.Events.P1)).size() + FramesOf(Users.Running, UserText(Users.Events.P2)).size(),
			FramesBefore)
			<< "no refusal sends anything";
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Error: Attempted to create lobby with a RTC Room, but RTC is locally disabled."));
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: QNV_Lobby_CreateLobby: LobbyId Override length 0 characters is invalid"));

		// Null options: the completion runs inside the call, with a null lobby id.
		Users.Events.LastLobbyId = "unset";
		const int Before = Users.Events.Completions;
		QNV_Lobby_KickMember(Users.Lobby, nullptr, &Users.Events, OnLobbyCompletion<QNV_Lobby_KickMemberCallbackInfo>);
		EXPECT_EQ(Users.Events.Completions, Before + 1);
		EXPECT_EQ(Users.Events.Last, QNV_InvalidParameters);
		// The id was set to "unset" before the call, so the empty text here can only have been
		// written by the callback.
		EXPECT_EQ(Users.Events.LastLobbyId, "");
		// With null options and no callback there is nobody to tell: the call just returns, and
		// the count stays where the previous call left it.
		QNV_Lobby_KickMember(Users.Lobby, nullptr, &Users.Events, nullptr);
		EXPECT_EQ(Users.Events.Completions, Before + 1);

		// Checks before any request record invalid usage, a member operation's missing voice room or
		// ownership too; a join's refusal inside the client follows its result. Null options never
		// reach the client.
		struct FUsage
		{
			const char16_t* Function;
			EApiUsageKind Kind;
			uint32 Expected;
		};
		// The numbers follow from the table: nine create rows, three hard mutes, two kicks, one
		// destroy and one leave. The two successes are the create and the join at the start.
		// QNV_Lobby_KickMember was called four times but counts two, as the calls with null
		// options left no trace.
		const FUsage Usages[] = {
			{u"QNV_Lobby_CreateLobby", EApiUsageKind::Success, 1},
			{u"QNV_Lobby_CreateLobby", EApiUsageKind::InvalidUsage, 9},
			{u"QNV_Lobby_CreateLobby", EApiUsageKind::Failure, 0},
			{u"QNV_Lobby_HardMuteMember", EApiUsageKind::InvalidUsage, 3},
			{u"QNV_Lobby_HardMuteMember", EApiUsageKind::Failure, 0},
			{u"QNV_Lobby_KickMember", EApiUsageKind::InvalidUsage, 2},
			{u"QNV_Lobby_KickMember", EApiUsageKind::Failure, 0},
			{u"QNV_Lobby_DestroyLobby", EApiUsageKind::InvalidUsage, 1},
			{u"QNV_Lobby_LeaveLobby", EApiUsageKind::InvalidUsage, 1},
			{u"QNV_Lobby_JoinLobbyById", EApiUsageKind::Success, 1},
			{u"QNV_Lobby_JoinLobbyById", EApiUsageKind::Failure, 1},
		};
		for (const FUsage& Usage : Usages)
		{
			EXPECT_EQ(Users.Usage(Usage.Function, Usage.Kind), Usage.Expected)
				<< Utf8Of(FString(Usage.Function)) << " kind " << static_cast<int>(Usage.Kind);
		}
		StopPlatform(Users.Running);
	});
}

// Follows what the lobby client publishes inside the platform for presence: the lobby and how it
// can be joined, a new state when it fills up, and an event without a lobby id when it is
// destroyed.
TEST(LobbyOperationsAgainstEmulator, APresenceLobbyPublishesItsJoinabilityUntilItGoes)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		std::vector<std::string> Published;
		FSubscriptionId Listener = Users.Running.Platform->GetSubscriptionBroker()->AddListener<FPresenceFeatureTypes::FUpdateLobbyMessageType>(
			[&Published](const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event) {
				// Writes both optional fields as text, so "none -" is an event that carries
				// neither and the id followed by 1 is an open lobby. Comparing strings keeps an
				// absent value apart from a value of 0.
				Published.push_back((Event.Id.HasValue() ? Utf8Of(Event.Id.Get()) : std::string("none")) + " "
					+ (Event.Joinable.HasValue() ? std::to_string(static_cast<int>(Event.Joinable.Get())) : std::string("-")));
			});
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = Users.Events.P1;
		// Two places, so that P2's join alone fills the lobby and changes the published state from
		// 1 to 3.
		Options.MaxLobbyMembers = 2;
		Options.bPresenceEnabled = QNV_TRUE;
		Options.bAllowInvites = QNV_TRUE;
		Options.BucketId = "eu";
		QNV_Lobby_CreateLobby(Users.Lobby, &Options, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		// A second presence lobby is refused while the first is still in flight.
		QNV_Lobby_CreateLobby(Users.Lobby, &Options, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		// The refusal needs no answer from the service, so it completes before the create that was
		// started first. The two waits rely on this order.
		EXPECT_EQ(Users.Wait(), QNV_Lobby_PresenceLobbyExists);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		const std::string LobbyId = Users.Events.LastLobbyId;
		// A single entry: the refused create published nothing, and the accepted one did so before
		// its completion reached the application.
		EXPECT_EQ(Published, (std::vector<std::string>{LobbyId + " 1"}));
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		ASSERT_TRUE(Users.WaitFor("status P2 0"));
		EXPECT_EQ(Published.back(), LobbyId + " 3") << "full";
		const QNV_Lobby_DestroyLobbyOptions Destroy{1, Users.Events.P1, LobbyId.c_str()};
		QNV_Lobby_DestroyLobby(Users.Lobby, &Destroy, &Users.Events, OnLobbyCompletion<QNV_Lobby_DestroyLobbyCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		EXPECT_EQ(Published.back(), "none -") << "the lobby went: no lobby id";
		ASSERT_TRUE(Users.WaitFor("status P1 5")) << "P2 hears the lobby close";
		// The listener writes to Published, which is declared after Users and so destroyed before
		// it. It has to be removed while both still exist.
		Users.Running.Platform->GetSubscriptionBroker()->RemoveListener(Listener);
		StopPlatform(Users.Running);
	});
}
// Uses withheld answers to hold requests open: the emulator applies the request but keeps the
// answer back, so the client goes on treating it as in flight and a repeat meets that state.
TEST(LobbyOperationsAgainstEmulator, OperationsInFlightCountAgainstTheLimitsAndRefuseTheirRepeats)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		// Fifteen lobbies for P2, one short of the limit of 16, so that the join started next
		// takes the last place.
		for (int Held = 0; Held < 15; ++Held)
		{
			ASSERT_FALSE(Users.Create(Users.Events.P2).empty()) << Held;
		}
		// A join in flight counts towards the 16 and cannot be repeated.
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + P2 + "\",\"name\":\"join\"}");
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, LobbyId.c_str(), Users.Events.P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Users.Lobby, &Join, &Users.Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		QNV_Lobby_JoinLobbyById(Users.Lobby, &Join, &Users.Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		// The first join's answer is withheld, so the completion that arrives is the repeat's.
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		QNV_Lobby_CreateLobbyOptions Create{};
		Create.ApiVersion = 8;
		Create.LocalUserId = Users.Events.P2;
		Create.MaxLobbyMembers = 4;
		Create.BucketId = "eu";
		QNV_Lobby_CreateLobby(Users.Lobby, &Create, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		// 15 lobbies held and 1 join in flight make 16, so this create is one too many. A client
		// that counted held lobbies alone would have let it through.
		EXPECT_EQ(Users.Wait(), QNV_LimitExceeded);
		EXPECT_EQ(Users.Events.LastLobbyId, "") << "a failed create names no lobby";
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: QNV_Lobby_CreateLobby: Too many Lobbies created or in-flight!"));

		// The service applied the withheld join: the owner hears it. One kick of a member at a time.
		ASSERT_TRUE(Users.WaitFor("status P2 0"));
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + P1 + "\",\"name\":\"kick\"}");
		const QNV_Lobby_KickMemberOptions Kick{1, LobbyId.c_str(), Users.Events.P1, Users.Events.P2};
		QNV_Lobby_KickMember(Users.Lobby, &Kick, &Users.Events, OnLobbyCompletion<QNV_Lobby_KickMemberCallbackInfo>);
		QNV_Lobby_KickMember(Users.Lobby, &Kick, &Users.Events, OnLobbyCompletion<QNV_Lobby_KickMemberCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);

		// A destroy under way refuses a leave, and a second destroy.
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + P1 + "\",\"name\":\"delete\"}");
		const QNV_Lobby_DestroyLobbyOptions Destroy{1, Users.Events.P1, LobbyId.c_str()};
		const QNV_Lobby_LeaveLobbyOptions Leave{1, Users.Events.P1, LobbyId.c_str()};
		QNV_Lobby_DestroyLobby(Users.Lobby, &Destroy, &Users.Events, OnLobbyCompletion<QNV_Lobby_DestroyLobbyCallbackInfo>);
		QNV_Lobby_LeaveLobby(Users.Lobby, &Leave, &Users.Events, OnLobbyCompletion<QNV_Lobby_LeaveLobbyCallbackInfo>);
		// The destroy's answer is still out, so this result belongs to the leave. The id checked
		// next shows that a refused operation still names the lobby it was asked about, unlike a
		// failed create.
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		EXPECT_EQ(Users.Events.LastLobbyId, LobbyId);
		QNV_Lobby_DestroyLobby(Users.Lobby, &Destroy, &Users.Events, OnLobbyCompletion<QNV_Lobby_DestroyLobbyCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		// A repeat refused and the load limit count as failures, not as invalid usage.
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_JoinLobbyById", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_CreateLobby", EApiUsageKind::Failure), 1u);
		// P1's one lobby and P2's fifteen. The first join, kick and destroy are still without an
		// answer here and so add nothing to these counts; the single failure of each comes from
		// the repeat.
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_CreateLobby", EApiUsageKind::Success), 16u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_KickMember", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_LeaveLobby", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_DestroyLobby", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_LeaveLobby", EApiUsageKind::InvalidUsage)
				+ Users.Usage(u"QNV_Lobby_DestroyLobby", EApiUsageKind::InvalidUsage),
			0u);
		StopPlatform(Users.Running);
	});
}

// The "options" member a create sends, its members in their order.
std::string CreateOptionsText(bool bAdvertise, bool bJoinViaPresence, bool bReadById, bool bInvites, const std::string& Bucket,
	bool bMigration, const std::string& Rejoin)
{
	// The text is compared with the frame character by character, so the order of the members
	// matters. The member count is fixed at 4 and the conference room at false, so a case that
	// uses this function must leave both options alone.
	const auto Bool = [](bool bValue) { return std::string(bValue ? "true" : "false"); };
	return "{\"maxPlayers\":4,\"shouldAdvertise\":" + Bool(bAdvertise) + ",\"allowJoinViaPresence\":" + Bool(bJoinViaPresence)
		+ ",\"allowReadById\":" + Bool(bReadById) + ",\"allowInvites\":" + Bool(bInvites) + ",\"bucket\":\"" + Bucket
		+ "\",\"allowMigration\":" + Bool(bMigration) + ",\"allowConferenceRoom\":false,\"rejoinAfterKick\":\"" + Rejoin + "\"}";
}

// How each of the user's lobby connections ended as the emulator logged it: the close code, or -1
// while open.
std::vector<long> CloseCodesOf(const FEmulatorPlatform& Running, const std::string& User)
{
	const std::string Text = ControlCall(Running, "service/lobby/socket/connections");
	std::vector<long> Out;
	FJsonVariant Root;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	for (const FJsonVariant& Entry : **JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections")).GetIf<5>())
	{
		const FJsonObject& Object = **Entry.GetIf<4>();
		if (ReadText(Object, u"user") != User)
		{
			continue;
		}
		// Stays -1 when the entry has no "closed" object, which is how a connection that is still
		// open looks. The list has one value per connection, so {4000, -1} means that the first
		// was cut and the second is open.
		int64 Code = -1;
		if (const TStrongPtr<FJsonObject>* Closed = JsonObjectGetField(Object, FString(u"closed")).GetIf<4>())
		{
			JsonReadInt64(JsonObjectGetField(**Closed, FString(u"code")), Code);
		}
		Out.push_back(static_cast<long>(Code));
	}
	return Out;
}

// Checks which options each version of the struct reads by filling in fields that a version should
// ignore and comparing the frame that was sent. The second half looks at what is left after a
// create the service turns down.
TEST(LobbyOperationsAgainstEmulator, CreatePayloadsFollowTheOptionsVersionAndAFailedCreateClosesTheConnection)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users;
		static const std::string Long60(60, 'q');
		// Options is the expected text of the "options" member. An empty LobbyId means that the
		// caller gave none, and then the frame must not have a "lobbyId" member at all.
		struct FCreateCase
		{
			const char* Name;
			std::function<void(QNV_Lobby_CreateLobbyOptions&)> Change;
			std::string Options;
			std::string LobbyId;
		};
		// A version 1 struct is read without its later fields: the bucket is sent as "" though the
		// base sets "eu", and invitations stay allowed though the case turns them off. Version 5
		// reads the bucket, the invites and the migration flag but not the rejoin one, and version
		// 7 reads the lobby id.
		const FCreateCase Cases[] = {
			{"version 1 reads none of the later fields",
				[](QNV_Lobby_CreateLobbyOptions& O) {
					O.ApiVersion = 1;
					O.bPresenceEnabled = QNV_TRUE;
					O.bAllowInvites = QNV_FALSE;
					O.bDisableMigration = QNV_TRUE;
					O.bRejoinAfterKickInviteOnly = 1;
				},
				CreateOptionsText(true, true, true, true, "", true, "open"), ""},
			{"level 1", [](QNV_Lobby_CreateLobbyOptions& O) { O.PermissionLevel = QNV_LobbyPermission_JoinViaPresence; },
				CreateOptionsText(false, true, true, true, "eu", true, "open"), ""},
			{"level 2 with join through presence",
				[](QNV_Lobby_CreateLobbyOptions& O) {
					O.PermissionLevel = QNV_LobbyPermission_InviteOnly;
					// For the invitation-only level the flag decides alone whether joining through
					// presence is allowed, and it counts when it equals 1. The next case passes 2
					// and expects false, so the client can't simply test for non-zero.
					O.bAllowJoinViaPresence = 1;
				},
				CreateOptionsText(false, true, false, true, "eu", true, "open"), ""},
			{"level 2 with join through presence 2: only 1 counts",
				[](QNV_Lobby_CreateLobbyOptions& O) {
					O.PermissionLevel = QNV_LobbyPermission_InviteOnly;
					O.bAllowJoinViaPresence = 2;
				},
				CreateOptionsText(false, false, false, true, "eu", true, "open"), ""},
			{"rejoin after a kick 2 is open", [](QNV_Lobby_CreateLobbyOptions& O) { O.bRejoinAfterKickInviteOnly = 2; },
				CreateOptionsText(true, true, true, true, "eu", true, "open"), ""},
			{"rejoin after a kick 1 is by invitation", [](QNV_Lobby_CreateLobbyOptions& O) { O.bRejoinAfterKickInviteOnly = 1; },
				CreateOptionsText(true, true, true, true, "eu", true, "invite_only"), ""},
			{"version 5 without invites and migration",
				[](QNV_Lobby_CreateLobbyOptions& O) {
					O.ApiVersion = 5;
					O.bAllowInvites = QNV_FALSE;
					O.bDisableMigration = QNV_TRUE;
					O.bRejoinAfterKickInviteOnly = 1;
				},
				CreateOptionsText(true, true, true, false, "eu", false, "open"), ""},
			{"version 7 with an id of 60 characters", [](QNV_Lobby_CreateLobbyOptions& O) {
				 O.ApiVersion = 7;
				 O.LobbyId = Long60.c_str();
			 },
				CreateOptionsText(true, true, true, true, "eu", true, "open"), Long60},
		};
		const std::string P1 = UserText(Users.Events.P1);
		for (const FCreateCase& Case : Cases)
		{
			QNV_Lobby_CreateLobbyOptions Options{};
			Options.ApiVersion = 8;
			Options.LocalUserId = Users.Events.P1;
			Options.MaxLobbyMembers = 4;
			Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
			Options.bAllowInvites = QNV_TRUE;
			Options.BucketId = "eu";
			// Applied last, so a case can override the common values, the version among them.
			Case.Change(Options);
			QNV_Lobby_CreateLobby(Users.Lobby, &Options, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
			ASSERT_EQ(Users.Wait(), QNV_Success) << Case.Name;
			const std::string Expected = Case.LobbyId.empty() ? "{\"options\":" + Case.Options + "}"
															   : "{\"lobbyId\":\"" + Case.LobbyId + "\",\"options\":" + Case.Options + "}";
			EXPECT_EQ(LastFrame(Users.Running, P1, "create"), Expected) << Case.Name;
			if (!Case.LobbyId.empty())
			{
				EXPECT_EQ(Users.Events.LastLobbyId, Case.LobbyId) << Case.Name;
			}
		}
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: The Social Overlay will not know about this new lobby.")) << "version 1 made no presence lobby";

		// A create the service refuses, for a user with nothing else: no lobby id, even one the
		// caller chose, and the user's connection closes.
		const std::string P2 = UserText(Users.Events.P2);
		ServiceCall(Users.Running, "lobby/socket/error",
			"{\"user\":\"" + P2 + "\",\"name\":\"create\",\"statusCode\":503,\"errorCode\":\"errors.com.zelkgames.lobbies.deployment_at_capacity\"}");
		QNV_Lobby_CreateLobbyOptions Refused{};
		Refused.ApiVersion = 8;
		Refused.LocalUserId = Users.Events.P2;
		Refused.MaxLobbyMembers = 4;
		Refused.BucketId = "eu";
		Refused.LobbyId = "chosen-by-p2";
		QNV_Lobby_CreateLobby(Users.Lobby, &Refused, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_Lobby_DeploymentAtCapacity);
		EXPECT_EQ(Users.Events.LastLobbyId, "");
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection CreateLobbyFailure Retry: false")) << Log.Text();
		// The client's log line comes before the emulator has recorded the close, so the check
		// ticks until it is there. Comparing the whole list also shows that P2 had one connection
		// and did not open a second; 1000 is the WebSocket code for a normal close.
		EXPECT_TRUE(TickUntil(Users.Running.Handle, [&] { return CloseCodesOf(Users.Running, P2) == std::vector<long>{1000}; }, 20.0));
		EXPECT_EQ(CloseCodesOf(Users.Running, P1), std::vector<long>{-1}) << "P1's lobbies keep its connection";
		// The eight cases above made eight lobbies for P1, all over one connection. The refused
		// create is P2's and counts as a failure, because it was the service that said no.
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_CreateLobby", EApiUsageKind::Success), 8u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_CreateLobby", EApiUsageKind::Failure), 1u);
		StopPlatform(Users.Running);
	});
}

// Covers two rules: a join that got as far as starting publishes its result inside the platform,
// good or bad, and a leave gives up the local record whether the service agreed, refused or did
// not get to answer.
TEST(LobbyOperationsAgainstEmulator, JoinsPublishTheirOutcomeAndLeavesDropTheRecordWhateverTheAnswer)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users;
		std::vector<std::string> Outcomes;
		FSubscriptionId Listener = Users.Running.Platform->GetSubscriptionBroker()->AddListener<FLobbyJoinOutcomeEvent>(
			[&Outcomes](const FLobbyJoinOutcomeEvent& Event) { Outcomes.push_back(Utf8Of(Event.LobbyId) + " " + std::to_string(Event.Result)); });
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);

		// Only version 1 of the options: refused before the join starts, so no outcome event.
		const QNV_Lobby_JoinLobbyByIdOptions Version2{2, LobbyId.c_str(), Users.Events.P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Users.Lobby, &Version2, &Users.Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_IncompatibleVersion);
		EXPECT_EQ(Users.Events.LastLobbyId, "");
		EXPECT_TRUE(Outcomes.empty());
		// A null id is the service's to refuse.
		const QNV_Lobby_JoinLobbyByIdOptions NullId{1, nullptr, Users.Events.P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Users.Lobby, &NullId, &Users.Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_NotFound);
		// The null id went out as an empty one, so the result came from the service and not from a
		// check in the client.
		EXPECT_EQ(LastFrame(Users.Running, P2, "join"), "{\"lobbyId\":\"\"}");
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		EXPECT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Lobby_LobbyAlreadyExists);
		// Three events for four joins. The first has an empty id, so its text begins with the
		// space, and the last is the refusal of a lobby already held, which publishes an outcome
		// although no request was needed to find it.
		EXPECT_EQ(Outcomes, (std::vector<std::string>{" " + std::to_string(QNV_NotFound), LobbyId + " 0",
								LobbyId + " " + std::to_string(QNV_Lobby_LobbyAlreadyExists)}));

		// A leave the service refuses still drops the record and, P2's last lobby, its connection.
		ServiceCall(Users.Running, "lobby/socket/error",
			"{\"user\":\"" + P2 + "\",\"name\":\"leave\",\"statusCode\":404,\"errorCode\":\"errors.com.zelkgames.lobbies.session_not_found\"}");
		const QNV_Lobby_LeaveLobbyOptions Leave{1, Users.Events.P2, LobbyId.c_str()};
		QNV_Lobby_LeaveLobby(Users.Lobby, &Leave, &Users.Events, OnLobbyCompletion<QNV_Lobby_LeaveLobbyCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_NotFound);
		EXPECT_EQ(Users.Events.LastLobbyId, LobbyId);
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "mode"), "handle " + std::to_string(QNV_NotFound));
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection LeavingLobby Retry: false")) << Log.Text();
		// P2's connection from its first join is the only one so far, so the last code is the one
		// to watch. It must be closed before the next join, which then opens a new one that can be
		// counted.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return CloseCodesOf(Users.Running, P2).back() == 1000; }, 20.0));

		// A leave whose connection starts retrying ends cancelled, is not sent again and drops the
		// record all the same.
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + P2 + "\",\"name\":\"leave\"}");
		// Taken after P2 joined again, so it includes the connection that is about to be cut. The
		// same number at the end means that no other was opened.
		const size_t Connections = CloseCodesOf(Users.Running, P2).size();
		QNV_Lobby_LeaveLobby(Users.Lobby, &Leave, &Users.Events, OnLobbyCompletion<QNV_Lobby_LeaveLobbyCallbackInfo>);
		const auto Leaves = [&] {
			const std::vector<std::string> Frames = FramesOf(Users.Running, P2);
			return std::count_if(Frames.begin(), Frames.end(), [](const std::string& Frame) { return Frame.rfind("{\"name\":\"leave\"", 0) == 0; });
		};
		// The refused leave was the first and this is the second. Waiting until it has been logged
		// makes sure that the request was really on its way when the connection is closed, and was
		// not still waiting to be sent.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Leaves() == 2; }, 20.0));
		ServiceCall(Users.Running, "lobby/socket/close", "{\"user\":\"" + P2 + "\",\"code\":4000,\"reason\":\"cut\"}");
		EXPECT_EQ(Users.Wait(), QNV_Canceled);
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "mode"), "handle " + std::to_string(QNV_NotFound));
		// Leaves counts over all of P2's connections, so a leave sent again on a new one would
		// make it 3.
		EXPECT_EQ(Leaves(), 2);
		EXPECT_EQ(CloseCodesOf(Users.Running, P2).size(), Connections) << "no reconnect for a user with nothing left";

		// The refused version is the one invalid use. The two failed joins are the null id and the
		// lobby already held, and the two failed leaves are the one the service refused and the
		// one that was cancelled.
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_JoinLobbyById", EApiUsageKind::InvalidUsage), 1u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_JoinLobbyById", EApiUsageKind::Failure), 2u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_JoinLobbyById", EApiUsageKind::Success), 2u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_LeaveLobby", EApiUsageKind::Failure), 2u);
		Users.Running.Platform->GetSubscriptionBroker()->RemoveListener(Listener);
		StopPlatform(Users.Running);
	});
}

// A promotion in flight blocks any other in the same client, even one by another user in another
// lobby. Each user owns one lobby and is a member of the other's, so both can promote.
TEST(LobbyOperationsAgainstEmulator, OnePromotionAtATimeAcrossLobbiesAndUsers)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string Ours = Users.Create(Users.Events.P1);
		ASSERT_EQ(Users.Join(Users.Events.P2, Ours), QNV_Success);
		const std::string Theirs = Users.Create(Users.Events.P2);
		ASSERT_EQ(Users.Join(Users.Events.P1, Theirs), QNV_Success);
		// Each owner's record must hold the member it promotes: a join reaches the other user's
		// record through its socket, after the joining user's own completion.
		ASSERT_TRUE(Users.WaitFor("status P2 0")) << "P1 hears P2 join";
		ASSERT_TRUE(Users.WaitFor("status P1 0")) << "P2 hears P1 join";

		// The emulator applies a withheld promotion: P2 is offered the lobby at once and its client
		// accepts on its own, after which P1's record names P2 as the owner and a repeat is no
		// owner's (the next case). Here P2's acceptance is refused, so P1 stays the owner for as
		// long as its promotion waits.
		ServiceCall(Users.Running, "lobby/socket/error",
			"{\"user\":\"" + UserText(Users.Events.P2) + "\",\"name\":\"acceptownership\",\"statusCode\":409,"
			"\"errorCode\":\"errors.com.zelkgames.lobbies.invalid_lock\"}");
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + P1 + "\",\"name\":\"promotetoowner\"}");
		const QNV_Lobby_PromoteMemberOptions First{1, Ours.c_str(), Users.Events.P1, Users.Events.P2};
		QNV_Lobby_PromoteMember(Users.Lobby, &First, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		// Ticks until the request has gone out, so the next two calls meet a promotion that is
		// waiting for the service.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return !LastFrame(Users.Running, P1, "promotetoowner").empty(); }, 20.0));
		const QNV_Lobby_PromoteMemberOptions Other{1, Theirs.c_str(), Users.Events.P2, Users.Events.P1};
		QNV_Lobby_PromoteMember(Users.Lobby, &Other, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending) << "another user's promotion in another lobby";
		EXPECT_EQ(Users.Events.LastLobbyId, Theirs);
		QNV_Lobby_PromoteMember(Users.Lobby, &First, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		// P1 is still the owner, so the repeat above was refused because of the pending promotion
		// and not because the lobby had changed hands.
		EXPECT_TRUE(Users.Client().IsLobbyOwner(Users.Events.P1, *Users.Record(Users.Events.P1, Ours)));

		// The withheld answer times out on the connection's clock; then a promotion goes again.
		Users.Client().Tick(10.5f);
		// The jump of the clock lets the request time out, but the completion still waits for a
		// platform tick; otherwise Wait, which counts from its entry, would have missed it.
		EXPECT_EQ(Users.Wait(), QNV_TimedOut);
		EXPECT_EQ(Users.Events.LastLobbyId, Ours);
		QNV_Lobby_PromoteMember(Users.Lobby, &Other, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_Success);
		// Two promotions refused while the first was pending, and the first itself when it timed
		// out. The one success shows that a timeout frees the place for the next.
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_PromoteMember", EApiUsageKind::Failure), 3u);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_PromoteMember", EApiUsageKind::Success), 1u);
		StopPlatform(Users.Running);
	});
}

// Once the member P1 promotes has taken the lobby over, P1 is no longer its owner, though the answer
// to its own promotion is still withheld: a repeat is refused as no owner's before it could be
// refused as one already pending.
TEST(LobbyOperationsAgainstEmulator, APromotionRepeatedAfterTheHandoverIsNoLongerTheOwners)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		const std::string Ours = Users.Create(Users.Events.P1);
		ASSERT_EQ(Users.Join(Users.Events.P2, Ours), QNV_Success);
		ASSERT_TRUE(Users.WaitFor("status P2 0")) << "P1 hears P2 join";
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + UserText(Users.Events.P1) + "\",\"name\":\"promotetoowner\"}");
		const QNV_Lobby_PromoteMemberOptions First{1, Ours.c_str(), Users.Events.P1, Users.Events.P2};
		QNV_Lobby_PromoteMember(Users.Lobby, &First, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		// P2 accepts the lobby it is offered; the service's "ownershipchange" reaches P1's record.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Users.Record(Users.Events.P1, Ours)->GetOwnerId() == Users.Events.P2; }, 20.0));
		// The lock went with the ownership. P1's record changes on the push, without waiting for
		// the answer to P1's own request.
		EXPECT_FALSE(Users.Record(Users.Events.P1, Ours)->HasLock());
		const int Before = Users.Events.Completions;
		QNV_Lobby_PromoteMember(Users.Lobby, &First, &Users.Events, OnLobbyCompletion<QNV_Lobby_PromoteMemberCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_Lobby_NotOwner);
		// Exactly one more completion, the repeat's. If the withheld promotion had ended
		// meanwhile, the count would be 2 higher, and the result above could belong to either.
		EXPECT_EQ(Users.Events.Completions, Before + 1) << "the first promotion still waits";
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_PromoteMember", EApiUsageKind::InvalidUsage), 1u);
		StopPlatform(Users.Running);
	});
}

// An update made while its lobby waits for a restore completes once when the lobby goes with its
// user's login: cancelled, on a later tick.
TEST(LobbyOperationsAgainstEmulator, AnUpdateWaitingForARestoreEndsOnceWhenTheUserLogsOut)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// P1's login lasts 61 seconds, so that a single later tick can end it. P2 gets an hour and
		// is still logged in for the second half.
		FTwoUsers Users("{\"user_expires_in\": 61}");
		const std::string P1 = UserText(Users.Events.P1);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		const auto Restoring = [&](QNV_ProductUserId User, const std::string& Id) {
			const TStrongPtr<FLobbyDetails> Record = Users.Record(User, Id);
			// The record is tested first because FindLobby gives null once the lobby is gone. A
			// lobby that went away thus counts as not restoring, and doesn't end the process.
			return Record && Record->GetRecoveryState() == ELobbyRecordState::Restoring;
		};
		ServiceCall(Users.Running, "lobby/socket/close", "{\"user\":\"" + P1 + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Restoring(Users.Events.P1, LobbyId); }, 20.0));
		const QNV_HLobbyModification Change = Users.Modify(Users.Events.P1, LobbyId);
		const QNV_Lobby_AttributeData Mode = TextAttribute("Mode", "casual");
		const QNV_LobbyModification_AddAttributeOptions AddMode{1, &Mode, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_AddAttribute(Change, &AddMode), QNV_Success);
		const QNV_Lobby_UpdateLobbyOptions Update{1, Change};
		const int Before = Users.Events.Completions;
		QNV_Lobby_UpdateLobby(Users.Lobby, &Update, &Users.Events, OnLobbyCompletion<QNV_Lobby_UpdateLobbyCallbackInfo>);
		// A few ticks give the update the chance to complete too early. The check after them that
		// the lobby is still restoring matters as much: had the restore ended, the silence would
		// prove nothing about waiting.
		for (int Tick = 0; Tick < 3; ++Tick)
		{
			QNV_Platform_Tick(Users.Running.Handle);
		}
		ASSERT_EQ(Users.Events.Completions, Before) << "it waits for the restore";
		ASSERT_TRUE(Restoring(Users.Events.P1, LobbyId));

		// P1's token runs out: the user is logged out and its lobbies go.
		Component(Users.Running).Tick(62.0f);
		EXPECT_EQ(Users.Events.Completions, Before) << "never inside the logout";
		// The tick of 62 seconds is past the 61 of P1's token, so the logout happened inside it.
		// The update was only marked as ended there, and its callback runs on the platform tick
		// that this call makes.
		EXPECT_EQ(Users.Wait(), QNV_Canceled);
		EXPECT_EQ(Users.Events.LastLobbyId, LobbyId);
		for (int Tick = 0; Tick < 5; ++Tick)
		{
			QNV_Platform_Tick(Users.Running.Handle);
		}
		// The lobby going and the connection closing could each have ended the update. After five
		// more ticks the count is still one higher than before, so it was called back once.
		EXPECT_EQ(Users.Events.Completions, Before + 1) << "once";
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection LoggedOut Retry: false")) << Log.Text();
		EXPECT_EQ(Users.Client().NumLobbies(Users.Events.P1), 0);
		EXPECT_EQ(Users.Usage(u"QNV_Lobby_UpdateLobby", EApiUsageKind::Failure), 1u);
		QNV_LobbyModification_Release(Change);

		// At the platform's release an update waiting the same way is never called back: the
		// callbacks go with the platform.
		const std::string P2 = UserText(Users.Events.P2);
		const std::string Second = Users.Create(Users.Events.P2);
		ServiceCall(Users.Running, "lobby/socket/close", "{\"user\":\"" + P2 + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Restoring(Users.Events.P2, Second); }, 20.0));
		const QNV_HLobbyModification Late = Users.Modify(Users.Events.P2, Second);
		// AddMode can be used again: it describes the attribute and isn't tied to the modification
		// it was first added to. It does point at Mode, which is still in scope.
		ASSERT_EQ(QNV_LobbyModification_AddAttribute(Late, &AddMode), QNV_Success);
		const QNV_Lobby_UpdateLobbyOptions LateUpdate{1, Late};
		const int AtRelease = Users.Events.Completions;
		QNV_Lobby_UpdateLobby(Users.Lobby, &LateUpdate, &Users.Events, OnLobbyCompletion<QNV_Lobby_UpdateLobbyCallbackInfo>);
		// Released while the update is still waiting. The update doesn't need the caller's handle
		// once the call has returned.
		QNV_LobbyModification_Release(Late);
		StopPlatform(Users.Running);
		// Read after the platform has stopped. Events belongs to Users, which is still in scope,
		// so a late callback would have been counted here.
		EXPECT_EQ(Users.Events.Completions, AtRelease);
	});
}

// How many lines of the log hold Text.
size_t LinesHolding(const FCapturedLogLines& Log, const std::string& Text)
{
	const std::vector<std::string> Lines = Log.Lines();
	// Counts lines and not occurrences, so a line that holds the text twice adds 1. The cut test
	// compares the number before and after an update to see that a further restore took place.
	return static_cast<size_t>(
		std::count_if(Lines.begin(), Lines.end(), [&Text](const std::string& Line) { return Line.find(Text) != std::string::npos; }));
}

// The connection cut before the service applied a request, or after it applied it but before its
// answer went: a create is sent again with its id and makes one lobby; an update, which is not sent
// again, completes after the restore that writes the record's values. Each call completes once.
TEST(LobbyOperationsAgainstEmulator, RequestsCutBeforeOrAfterTheServiceAppliedThemCompleteOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// Reconnect delays grow with every connect, successful ones too: a cap keeps them short.
		FTwoUsers Users(std::string(), "\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
		const std::string P1 = UserText(Users.Events.P1);
		// Two independent choices: whether the cut comes before or after the service applied the
		// request, and whether the connection is closed properly or just dropped. The client can't
		// tell the first two apart, as in both cases it gets no answer.
		struct FCutCase
		{
			const char* Name;
			const char* When;
			bool bAbort;
		};
		const FCutCase Cases[] = {
			{"closed before", "before", false},
			{"dropped before", "before", true},
			{"closed after", "after", false},
			{"dropped after", "after", true},
		};
		// Arms the emulator for the next request of that name, so it must be called right before
		// the operation it is meant for.
		const auto Cut = [&](const char* Name, const FCutCase& Case) {
			ServiceCall(Users.Running, "lobby/socket/cut",
				"{\"user\":\"" + P1 + "\",\"name\":\"" + Name + "\",\"when\":\"" + Case.When + "\",\"abort\":" + (Case.bAbort ? "true" : "false")
					+ ",\"code\":4000,\"reason\":\"cut\"}");
		};
		std::vector<std::string> Made;
		// Once every lobby's restore ended: whether no completion came beyond the expected ones.
		const auto SettleThen = [&](int Expected) {
			// A cut affects every lobby on the connection, so the wait covers all lobbies made so
			// far and ends when their records are active again. The next case then starts from a
			// quiet connection and can't have its cut hit a leftover request.
			EXPECT_TRUE(TickUntil(Users.Running.Handle, [&] {
				for (const std::string& Id : Made)
				{
					const TStrongPtr<FLobbyDetails> Record = Users.Record(Users.Events.P1, Id);
					if (!Record || Record->GetRecoveryState() != ELobbyRecordState::Active)
					{
						return false;
					}
				}
				return true;
			}, 20.0));
			// A request completed twice would show its second callback shortly after the restore,
			// so a few more ticks are given before the count is compared.
			for (int Tick = 0; Tick < 5; ++Tick)
			{
				QNV_Platform_Tick(Users.Running.Handle);
			}
			return Users.Events.Completions == Expected;
		};
		for (const FCutCase& Case : Cases)
		{
			Cut("create", Case);
			const int Before = Users.Events.Completions;
			Made.push_back(Users.Create(Users.Events.P1));
			EXPECT_TRUE(SettleThen(Before + 1)) << Case.Name;
			const std::string Stored = ServiceCall(Users.Running, "lobby/socket/lobbies", "{\"deployment\":\"deployment-1\"}");
			for (const std::string& Id : Made)
			{
				EXPECT_NE(Stored.find("\"" + Id + "\""), std::string::npos) << Case.Name << ": " << Stored;
			}
			// The answer lists the ids with commas between them, so n lobbies have n - 1. After
			// the third case Made holds 3 ids and 2 commas are expected; a create applied twice
			// would add a third comma, even though all the known ids are found.
			EXPECT_EQ(std::count(Stored.begin(), Stored.end(), ','), static_cast<long>(Made.size()) - 1)
				<< Case.Name << ": one lobby each: " << Stored;
		}
		const size_t CreateCuts = CloseCodesOf(Users.Running, P1).size();
		// The four cuts ended four connections, and the fifth is the one the last create completed
		// on.
		EXPECT_EQ(CreateCuts, 5u) << "one connection per cut and one after";

		const std::string& LobbyId = Made.front();
		int Value = 0;
		for (const FCutCase& Case : Cases)
		{
			const size_t Restored = LinesHolding(Log, "Successfully restored ");
			const QNV_HLobbyModification Change = Users.Modify(Users.Events.P1, LobbyId);
			// A new value for each case, "v1" to "v4", so the stored attribute checked at the end
			// can't be the one an earlier case wrote. It needs a variable of its own because the
			// attribute keeps a pointer to it.
			const std::string Text = "v" + std::to_string(++Value);
			const QNV_Lobby_AttributeData Mode = TextAttribute("Mode", Text.c_str());
			const QNV_LobbyModification_AddAttributeOptions AddMode{1, &Mode, QNV_LobbyAttributeVisibility_Public};
			ASSERT_EQ(QNV_LobbyModification_AddAttribute(Change, &AddMode), QNV_Success);
			// Armed after the modification was prepared and before the update. From here the first
			// "lobbydata" request is cut, and the restore writes the value in its place.
			Cut("lobbydata", Case);
			const int Before = Users.Events.Completions;
			EXPECT_EQ(Users.Update(Change), QNV_Success) << Case.Name;
			EXPECT_EQ(Users.Events.LastLobbyId, LobbyId);
			// The number of restore lines has grown by the time the completion arrives, so the
			// success was reported after the restore and not when the connection broke.
			EXPECT_GT(LinesHolding(Log, "Successfully restored "), Restored) << Case.Name << ": completed after the restore";
			EXPECT_TRUE(SettleThen(Before + 1)) << Case.Name;
			const std::string Stored = Users.Stored(LobbyId);
			EXPECT_NE(Stored.find("\"attributes\": {\"MODE_s\": \"" + Text + "\"}"), std::string::npos) << Case.Name << ": " << Stored;
			QNV_LobbyModification_Release(Change);
		}
		StopPlatform(Users.Running);
	});
}

// A member's lobby comes back after a server close with "join" without a lock and its own data,
// and the owner's record keeps it as a member throughout.
TEST(LobbyOperationsAgainstEmulator, AMembersLobbyIsRestoredWithItsDataAfterAServerClose)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users(std::string(), "\"InitialRetryDelaySeconds\": 1");
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		const QNV_HLobbyModification Member = Users.Modify(Users.Events.P2, LobbyId);
		const QNV_Lobby_AttributeData Team = TextAttribute("Team", "green");
		const QNV_LobbyModification_AddMemberAttributeOptions AddTeam{1, &Team, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_AddMemberAttribute(Member, &AddTeam), QNV_Success);
		ASSERT_EQ(Users.Update(Member), QNV_Success);
		QNV_LobbyModification_Release(Member);

		ServiceCall(Users.Running, "lobby/socket/close", "{\"user\":\"" + P2 + "\",\"code\":4000,\"reason\":\"maintenance\"}");
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Log.HasLineContaining("Successfully restored "); }, 20.0)) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining(" to lobby " + LobbyId));
		const std::vector<std::string> Frames = FramesOf(Users.Running, P2);
		std::vector<std::string> Names;
		for (const std::string& Frame : Frames)
		{
			Names.push_back(Frame.substr(9, Frame.find('"', 9) - 9));
		}
		// The first pair is the original join and update, the second is the restore on the new
		// connection: it joins first and then writes the member's data again, because the service
		// needs the member back before it can hold data for it.
		EXPECT_EQ(Names, (std::vector<std::string>{"join", "memberdata", "join", "memberdata"}));
		EXPECT_EQ(LastFrame(Users.Running, P2, "join"), "{\"lobbyId\":\"" + LobbyId + "\"}") << "a member holds no lock";
		EXPECT_EQ(LastFrame(Users.Running, P2, "memberdata"), "{\"lobbyId\":\"" + LobbyId + "\",\"data\":{\"TEAM_s\":\"green\"}}");
		EXPECT_EQ(CloseCodesOf(Users.Running, P2), (std::vector<long>{4000, -1}));
		// P1 received the data from the service and so has the upper-case key that travelled. P2's
		// own record keeps the key as the application wrote it, which is why the next line expects
		// "Team".
		EXPECT_EQ(Users.Attribute(Users.Events.P1, LobbyId, "team", Users.Events.P2), "TEAM=green/0");
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "team", Users.Events.P2), "Team=green/0") << "its own, as added";
		StopPlatform(Users.Running);
	});
}

// A restore writes the owner's values back once its rejoin is answered; an update made after that,
// while the restore still waits for its last answer, goes to the service when the restore ends.
TEST(LobbyOperationsAgainstEmulator, AnUpdateMadeAfterARestoreWroteTheLobbyIsSentWhenTheRestoreEnds)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users(std::string(), "\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
		const std::string P1 = UserText(Users.Events.P1);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		// Holds back the answer to the restore's last request for a second. In that time the
		// restore has written its values but isn't finished, which is the gap the update has to
		// fall into.
		ServiceCall(Users.Running, "lobby/socket/delay", "{\"user\":\"" + P1 + "\",\"name\":\"settings\",\"seconds\":1}");
		ServiceCall(Users.Running, "lobby/socket/close", "{\"user\":\"" + P1 + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] {
			const std::vector<std::string> Frames = FramesOf(Users.Running, P1);
			// Waits for "settings" as the newest frame, since the restore sends it after "join"
			// and "lobbydata". An update made earlier could have been included in the restore's
			// own "lobbydata", and the test would not reach the case it is for.
			return Frames.back().rfind("{\"name\":\"settings\"", 0) == 0;
		}, 20.0)) << "the restore's values went";
		ASSERT_FALSE(Log.HasLineContaining("Successfully restored "));

		const QNV_HLobbyModification Change = Users.Modify(Users.Events.P1, LobbyId);
		const QNV_Lobby_AttributeData Mode = TextAttribute("Mode", "late");
		const QNV_LobbyModification_AddAttributeOptions AddMode{1, &Mode, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_AddAttribute(Change, &AddMode), QNV_Success);
		EXPECT_EQ(Users.Update(Change), QNV_Success);
		EXPECT_TRUE(Log.HasLineContaining("Successfully restored ")) << "after the restore";
		std::vector<std::string> Names;
		for (const std::string& Frame : FramesOf(Users.Running, P1))
		{
			Names.push_back(Frame.substr(9, Frame.find('"', 9) - 9));
		}
		// The second "lobbydata" comes after "settings", so the late value went in a request of
		// its own once the restore had ended. Had the update been taken as covered by the restore,
		// the list would end at "settings" and the service would lack the value.
		EXPECT_EQ(Names, (std::vector<std::string>{"create", "join", "lobbydata", "settings", "lobbydata"}));
		const std::string Stored = Users.Stored(LobbyId);
		EXPECT_NE(Stored.find("\"attributes\": {\"MODE_s\": \"late\"}"), std::string::npos) << Stored;
		QNV_LobbyModification_Release(Change);
		StopPlatform(Users.Running);
	});
}

// An answer and a push that arrive in several frames are read as the whole messages.
TEST(LobbyOperationsAgainstEmulator, AnswersAndPushesInFragmentsAreReadWhole)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		ServiceCall(Users.Running, "lobby/socket/fragment", "{\"user\":\"" + P2 + "\",\"name\":\"join\",\"fragments\":[7,100,1]}");
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		// "copy" and not "handle" shows that P2 has a record, so the split answer to its join was
		// put together and read. P1 has no team yet, which leaves the push below as the only
		// source of the value.
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "team", Users.Events.P1), "copy " + std::to_string(QNV_NotFound));
		ServiceCall(Users.Running, "lobby/socket/push",
			"{\"user\":\"" + P2 + "\",\"name\":\"memberdatachange\",\"fragments\":[3,20,50],\"payload\":{\"lobbyId\":\"" + LobbyId
				+ "\",\"puid\":\"" + P1 + "\",\"memberData\":{\"data\":{\"TEAM_s\":\"gold\"}}}}");
		// P1 changed nothing: the emulator makes the push up and splits it. The event and the
		// value in P2's record can therefore come only from those pieces being read as one
		// message.
		ASSERT_TRUE(Users.WaitFor("member updated P1"));
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "team", Users.Events.P1), "TEAM=gold/0");
		StopPlatform(Users.Running);
	});
}

// The lobby client's clock in the presence test, moved by it.
double GPresenceLobbySeconds = 9000.0;
// The client is given a plain function, which can't carry state, so the time lives in a variable
// next to it. It stands still until the test moves it, and heartbeats and recovery delays become
// due when the test says so.
double ReadPresenceLobbyClock()
{
	return GPresenceLobbySeconds;
}

// A presence lobby's joinability goes out again after an update, after a restore and after the
// owner recovered the lobby the service lost.
TEST(LobbyOperationsAgainstEmulator, APresenceLobbyIsRepublishedAfterUpdatesRestoresAndRecoveries)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users(std::string(), "\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
		Users.Client().SetClock(&ReadPresenceLobbyClock);
		const std::string P1 = UserText(Users.Events.P1);
		std::vector<std::string> Published;
		FSubscriptionId Listener = Users.Running.Platform->GetSubscriptionBroker()->AddListener<FPresenceFeatureTypes::FUpdateLobbyMessageType>(
			[&Published](const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event) {
				Published.push_back((Event.Id.HasValue() ? Utf8Of(Event.Id.Get()) : std::string("none")) + " "
					+ (Event.Joinable.HasValue() ? std::to_string(static_cast<int>(Event.Joinable.Get())) : std::string("-")));
			});
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = Users.Events.P1;
		Options.MaxLobbyMembers = 4;
		Options.bPresenceEnabled = QNV_TRUE;
		Options.bAllowInvites = QNV_TRUE;
		Options.BucketId = "eu";
		QNV_Lobby_CreateLobby(Users.Lobby, &Options, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		const std::string LobbyId = Users.Events.LastLobbyId;
		const std::string Joinable = LobbyId + " 1";
		ASSERT_EQ(Published, std::vector<std::string>{Joinable});

		const QNV_HLobbyModification Change = Users.Modify(Users.Events.P1, LobbyId);
		const QNV_Lobby_AttributeData Mode = TextAttribute("Mode", "coop");
		const QNV_LobbyModification_AddAttributeOptions AddMode{1, &Mode, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_AddAttribute(Change, &AddMode), QNV_Success);
		ASSERT_EQ(Users.Update(Change), QNV_Success);
		QNV_LobbyModification_Release(Change);
		// Parentheses make this a list of two equal entries. Counting entries is the point here:
		// the text is the same each time, so the length is what shows that it was published again.
		EXPECT_EQ(Published, std::vector<std::string>(2, Joinable)) << "after the update";

		ServiceCall(Users.Running, "lobby/socket/close", "{\"user\":\"" + P1 + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Log.HasLineContaining("Successfully restored "); }, 20.0));
		EXPECT_EQ(Published, std::vector<std::string>(3, Joinable)) << "after the restore";

		// The service loses the lobby: the next heartbeat finds it gone, the owner recovers it.
		ServiceCall(Users.Running, "lobby/socket/forget", "{\"deployment\":\"deployment-1\",\"lobbyId\":\"" + LobbyId + "\"}");
		GPresenceLobbySeconds += 30.0;
		// Moving the clock by 30 makes the heartbeat due, and its answer tells the client that the
		// service no longer knows the lobby. The record stays and is marked for recovery, so the
		// test waits for that state before it moves the clock again.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] {
			const TStrongPtr<FLobbyDetails> Record = Users.Record(Users.Events.P1, LobbyId);
			return Record && Record->GetRecoveryState() == ELobbyRecordState::NeedsRecovery;
		}, 20.0));
		GPresenceLobbySeconds += 1.0;
		// The recovery waits on the same clock and would not start while it stands still, hence
		// the extra second before this wait.
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] { return Log.HasLineContaining("Lobby recovered. "); }, 20.0)) << Log.Text();
		EXPECT_EQ(Published, std::vector<std::string>(4, Joinable)) << "after the recovery";
		// Removed before the platform stops, because the lobby is still held: an event sent while
		// it goes would be written to Published through the listener.
		Users.Running.Platform->GetSubscriptionBroker()->RemoveListener(Listener);
		StopPlatform(Users.Running);
	});
}
} // namespace
