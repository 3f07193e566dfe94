// Two product users on one platform through the C interface against the emulator's lobby service:
// create and join, an owner's update and a member's data reaching the other user, a kick, a
// promotion, and member data changed with settings alone. One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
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
	std::vector<std::string> Seen;
	QNV_EResult Last = QNV_UnexpectedError;
	std::string LastLobbyId;
	int Completions = 0;
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;

	std::string Who(QNV_ProductUserId User) const { return User == P1 ? "P1" : User == P2 ? "P2" : "?"; }
};

template <typename TInfo>
void QNV_CALL OnLobbyCompletion(const TInfo* Info)
{
	FLobbyEvents& Events = *static_cast<FLobbyEvents*>(Info->ClientData);
	Events.Last = Info->ResultCode;
	Events.LastLobbyId = Info->LobbyId ? Info->LobbyId : "";
	++Events.Completions;
}

void QNV_CALL OnStatus(const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Info)
{
	FLobbyEvents& Events = *static_cast<FLobbyEvents*>(Info->ClientData);
	Events.Seen.push_back("status " + Events.Who(Info->TargetUserId) + " " + std::to_string(Info->MemberStatus));
}

void QNV_CALL OnLobbyUpdate(const QNV_Lobby_LobbyUpdateReceivedCallbackInfo* Info)
{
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
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Connections = JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections"));
	for (const FJsonVariant& Entry : **Connections.GetIf<5>())
	{
		const FJsonObject& Object = **Entry.GetIf<4>();
		if (ReadText(Object, u"user") != User)
		{
			continue;
		}
		for (const FJsonVariant& Frame : **JsonObjectGetField(Object, FString(u"frames")).GetIf<5>())
		{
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
	for (auto Frame = Frames.rbegin(); Frame != Frames.rend(); ++Frame)
	{
		if (Frame->rfind("{\"name\":\"" + Name + "\"", 0) == 0)
		{
			const size_t Payload = Frame->find(",\"payload\":");
			return Payload == std::string::npos ? *Frame : Frame->substr(Payload + 11, Frame->size() - Payload - 12);
		}
	}
	return std::string();
}

struct FTwoUsers
{
	FTwoUsers()
		: Running(StartLoginPlatform(std::string(), std::string()))
	{
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		Events.P1 = LogInProductUser(Running, "openid-p1").User;
		Events.P2 = LogInProductUser(Running, "openid-p2").User;
		Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
		const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions Status{1};
		const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions Update{1};
		const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions Member{1};
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyMemberStatusReceived(Lobby, &Status, &Events, OnStatus), 0u);
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyUpdateReceived(Lobby, &Update, &Events, OnLobbyUpdate), 0u);
		EXPECT_NE(QNV_Lobby_AddNotifyLobbyMemberUpdateReceived(Lobby, &Member, &Events, OnMemberUpdate), 0u);
	}

	// Ticks until the next completion arrived; its result.
	QNV_EResult Wait()
	{
		const int Before = Events.Completions;
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Events.Completions > Before; }, 20.0));
		return Events.Last;
	}
	bool WaitFor(const std::string& Event)
	{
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

	QNV_HLobbyModification Modify(QNV_ProductUserId User, const std::string& LobbyId)
	{
		const QNV_Lobby_UpdateLobbyModificationOptions Options{1, User, LobbyId.c_str()};
		QNV_HLobbyModification Handle = nullptr;
		EXPECT_EQ(QNV_Lobby_UpdateLobbyModification(Lobby, &Options, &Handle), QNV_Success);
		return Handle;
	}

	QNV_EResult Update(QNV_HLobbyModification Handle)
	{
		const QNV_Lobby_UpdateLobbyOptions Options{1, Handle};
		QNV_Lobby_UpdateLobby(Lobby, &Options, &Events, OnLobbyCompletion<QNV_Lobby_UpdateLobbyCallbackInfo>);
		return Wait();
	}

	// The attribute as "KEY=value/visibility", or the copy's result.
	std::string Attribute(QNV_ProductUserId User, const std::string& LobbyId, const char* Key, QNV_ProductUserId Member = nullptr)
	{
		const QNV_Lobby_CopyLobbyDetailsHandleOptions Options{1, User, LobbyId.c_str()};
		QNV_HLobbyDetails Details = nullptr;
		const QNV_EResult Copied = QNV_Lobby_CopyLobbyDetailsHandle(Lobby, &Options, &Details);
		if (Copied != QNV_Success)
		{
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
			Text = std::string(Attribute->Data->Key) + "=" + Attribute->Data->Value.StringValue + "/" + std::to_string(Attribute->Visibility);
		}
		QNV_Lobby_Attribute_Release(Attribute);
		QNV_LobbyDetails_Release(Details);
		return Text;
	}

	FEmulatorPlatform Running;
	FLobbyEvents Events;
	QNV_HLobby Lobby = nullptr;
};

QNV_Lobby_AttributeData TextAttribute(const char* Key, const char* Value)
{
	QNV_Lobby_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = QNV_AttributeType_String;
	Data.Value.StringValue = Value;
	return Data;
}

TEST(LobbyOperationsAgainstEmulator, CreateJoinUpdateKickAndPromoteBetweenTwoUsers)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		LogQNVLobby.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		ASSERT_FALSE(LobbyId.empty());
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
		Users.Events.Seen.clear();
		ASSERT_EQ(Users.Update(Owner), QNV_Success);
		const std::string LobbyData = LastFrame(Users.Running, P1, "lobbydata");
		EXPECT_NE(LobbyData.find("\"lobbyData\":{\"MODE_s\":\"ranked\"}"), std::string::npos) << LobbyData;
		EXPECT_EQ(LobbyData.find("memberData"), std::string::npos) << LobbyData;
		ASSERT_TRUE(Users.WaitFor("lobby updated"));
		EXPECT_EQ(Users.Attribute(Users.Events.P2, LobbyId, "mode"), "MODE=ranked/0");

		// A member's own data reaches the owner.
		const QNV_HLobbyModification Member = Users.Modify(Users.Events.P2, LobbyId);
		const QNV_Lobby_AttributeData Team = TextAttribute("Team", "blue");
		const QNV_LobbyModification_AddMemberAttributeOptions AddTeam{1, &Team, QNV_LobbyAttributeVisibility_Public};
		ASSERT_EQ(QNV_LobbyModification_AddMemberAttribute(Member, &AddTeam), QNV_Success);
		ASSERT_EQ(Users.Update(Member), QNV_Success);
		ASSERT_TRUE(Users.WaitFor("member updated P2"));
		EXPECT_EQ(Users.Attribute(Users.Events.P1, LobbyId, "team", Users.Events.P2), "TEAM=blue/0");
		QNV_LobbyModification_Release(Member);

		// The kick: both hear it, P2's record goes.
		const QNV_Lobby_KickMemberOptions Kick{1, LobbyId.c_str(), Users.Events.P1, Users.Events.P2};
		Users.Events.Seen.clear();
		QNV_Lobby_KickMember(Users.Lobby, &Kick, &Users.Events, OnLobbyCompletion<QNV_Lobby_KickMemberCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		const std::string KickFrame = LastFrame(Users.Running, P1, "kick");
		EXPECT_EQ(KickFrame.find("{\"lock\":\""), 0u) << KickFrame;
		EXPECT_NE(KickFrame.find("\",\"lobbyId\":\"" + LobbyId + "\",\"puid\":\"" + P2 + "\"}"), std::string::npos) << KickFrame;
		ASSERT_TRUE(TickUntil(Users.Running.Handle, [&] {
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
		EXPECT_EQ(Users.Update(Owner), QNV_Lobby_NotOwner);
		EXPECT_EQ(FramesOf(Users.Running, P1).size(), Sent);
		QNV_LobbyModification_Release(Owner);
		// No line holds a lock or a message's body.
		const std::string Lock = KickFrame.substr(9, KickFrame.find('"', 9) - 9);
		ASSERT_FALSE(Lock.empty());
		EXPECT_EQ(Log.Text().find(Lock), std::string::npos);
		EXPECT_EQ(Log.Text().find("ranked"), std::string::npos);
		StopPlatform(Users.Running);
	});
}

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
			Names.push_back(Frame.substr(9, Frame.find('"', 9) - 9));
		}
		EXPECT_EQ(Names, (std::vector<std::string>{"create", "settings", "memberdata"}));
		EXPECT_EQ(LastFrame(Users.Running, P1, "memberdata"), "{\"lobbyId\":\"" + LobbyId + "\",\"data\":{\"TEAM_s\":\"red\"}}");
		QNV_LobbyModification_Release(Owner);
		StopPlatform(Users.Running);
	});
}
struct FRefusalCase
{
	const char* Name;
	std::function<void(FTwoUsers&, const std::string&)> Call;
	QNV_EResult Expected;
};

template <typename TOptions, typename TInfo>
std::function<void(FTwoUsers&, const std::string&)> Async(void (*Function)(QNV_HLobby, const TOptions*, void*, void(QNV_CALL*)(const TInfo*)),
	std::function<TOptions(FTwoUsers&, const std::string&)> Options)
{
	return [Function, Options](FTwoUsers& Users, const std::string& LobbyId) {
		const TOptions Filled = Options(Users, LobbyId);
		Function(Users.Lobby, &Filled, &Users.Events, OnLobbyCompletion<TInfo>);
	};
}

TEST(LobbyOperationsAgainstEmulator, RefusalsFoundAtOnceCompleteOnALaterTick)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users;
		const std::string LobbyId = Users.Create(Users.Events.P1);
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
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
		static const std::string Long61(61, 'x');
		const auto Mute = [](bool bOwner, bool bValidTarget) {
			return Async<QNV_Lobby_HardMuteMemberOptions, QNV_Lobby_HardMuteMemberCallbackInfo>(QNV_Lobby_HardMuteMember,
				[bOwner, bValidTarget](FTwoUsers& Users, const std::string& LobbyId) {
					static std::string Id;
					Id = LobbyId;
					return QNV_Lobby_HardMuteMemberOptions{1, Id.c_str(), bOwner ? Users.Events.P1 : Users.Events.P2,
						bValidTarget ? (bOwner ? Users.Events.P2 : Users.Events.P1) : nullptr, 1};
				});
		};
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
		const size_t FramesBefore = FramesOf(Users.Running, UserText(Users.Events.P1)).size() + FramesOf(Users.Running, UserText(Users.Events.P2)).size();
		for (const FRefusalCase& Case : Cases)
		{
			const int Before = Users.Events.Completions;
			Case.Call(Users, LobbyId);
			EXPECT_EQ(Users.Events.Completions, Before) << Case.Name << ": never inside the call";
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
		EXPECT_EQ(Users.Events.LastLobbyId, "");
		QNV_Lobby_KickMember(Users.Lobby, nullptr, &Users.Events, nullptr);
		EXPECT_EQ(Users.Events.Completions, Before + 1);
		StopPlatform(Users.Running);
	});
}

TEST(LobbyOperationsAgainstEmulator, APresenceLobbyPublishesItsJoinabilityUntilItGoes)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		std::vector<std::string> Published;
		FSubscriptionId Listener = Users.Running.Platform->GetSubscriptionBroker()->AddListener<FPresenceFeatureTypes::FUpdateLobbyMessageType>(
			[&Published](const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event) {
				Published.push_back((Event.Id.HasValue() ? Utf8Of(Event.Id.Get()) : std::string("none")) + " "
					+ (Event.Joinable.HasValue() ? std::to_string(static_cast<int>(Event.Joinable.Get())) : std::string("-")));
			});
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = Users.Events.P1;
		Options.MaxLobbyMembers = 2;
		Options.bPresenceEnabled = QNV_TRUE;
		Options.bAllowInvites = QNV_TRUE;
		Options.BucketId = "eu";
		QNV_Lobby_CreateLobby(Users.Lobby, &Options, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		// A second presence lobby is refused while the first is still in flight.
		QNV_Lobby_CreateLobby(Users.Lobby, &Options, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_Lobby_PresenceLobbyExists);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		const std::string LobbyId = Users.Events.LastLobbyId;
		EXPECT_EQ(Published, (std::vector<std::string>{LobbyId + " 1"}));
		ASSERT_EQ(Users.Join(Users.Events.P2, LobbyId), QNV_Success);
		ASSERT_TRUE(Users.WaitFor("status P2 0"));
		EXPECT_EQ(Published.back(), LobbyId + " 3") << "full";
		const QNV_Lobby_DestroyLobbyOptions Destroy{1, Users.Events.P1, LobbyId.c_str()};
		QNV_Lobby_DestroyLobby(Users.Lobby, &Destroy, &Users.Events, OnLobbyCompletion<QNV_Lobby_DestroyLobbyCallbackInfo>);
		ASSERT_EQ(Users.Wait(), QNV_Success);
		EXPECT_EQ(Published.back(), "none -") << "the lobby went: no lobby id";
		ASSERT_TRUE(Users.WaitFor("status P1 5")) << "P2 hears the lobby close";
		Users.Running.Platform->GetSubscriptionBroker()->RemoveListener(Listener);
		StopPlatform(Users.Running);
	});
}
TEST(LobbyOperationsAgainstEmulator, OperationsInFlightCountAgainstTheLimitsAndRefuseTheirRepeats)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FTwoUsers Users;
		const std::string P1 = UserText(Users.Events.P1);
		const std::string P2 = UserText(Users.Events.P2);
		const std::string LobbyId = Users.Create(Users.Events.P1);
		for (int Held = 0; Held < 15; ++Held)
		{
			ASSERT_FALSE(Users.Create(Users.Events.P2).empty()) << Held;
		}
		// A join in flight counts towards the 16 and cannot be repeated.
		ServiceCall(Users.Running, "lobby/socket/withhold", "{\"user\":\"" + P2 + "\",\"name\":\"join\"}");
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, LobbyId.c_str(), Users.Events.P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Users.Lobby, &Join, &Users.Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		QNV_Lobby_JoinLobbyById(Users.Lobby, &Join, &Users.Events, OnLobbyCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		QNV_Lobby_CreateLobbyOptions Create{};
		Create.ApiVersion = 8;
		Create.LocalUserId = Users.Events.P2;
		Create.MaxLobbyMembers = 4;
		Create.BucketId = "eu";
		QNV_Lobby_CreateLobby(Users.Lobby, &Create, &Users.Events, OnLobbyCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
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
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		EXPECT_EQ(Users.Events.LastLobbyId, LobbyId);
		QNV_Lobby_DestroyLobby(Users.Lobby, &Destroy, &Users.Events, OnLobbyCompletion<QNV_Lobby_DestroyLobbyCallbackInfo>);
		EXPECT_EQ(Users.Wait(), QNV_AlreadyPending);
		StopPlatform(Users.Running);
	});
}
} // namespace
