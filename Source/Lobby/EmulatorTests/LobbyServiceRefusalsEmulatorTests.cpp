// What the lobby service refuses, as the game hears it through the C interface: an uninvited join
// of an invite-only lobby and a stranger's read of it by id, an invite of an unknown player, a
// create under a lobby id another user holds, and every request of a user whose token the service
// issued for another deployment.
// One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "qnv_lobby.h"

#include <string>

using namespace ConnectEmulatorSupport;

namespace
{
struct FRefusalOutcome
{
	QNV_EResult Result = QNV_UnexpectedError;
	std::string LobbyId;
	int Calls = 0;
};

template <typename TInfo>
void QNV_CALL OnRefusalLobbyOutcome(const TInfo* Info)
{
	FRefusalOutcome& Outcome = *static_cast<FRefusalOutcome*>(Info->ClientData);
	Outcome.Result = Info->ResultCode;
	Outcome.LobbyId = Info->LobbyId ? Info->LobbyId : "";
	++Outcome.Calls;
}

void QNV_CALL OnRefusalSearchOutcome(const QNV_LobbySearch_FindCallbackInfo* Info)
{
	FRefusalOutcome& Outcome = *static_cast<FRefusalOutcome*>(Info->ClientData);
	Outcome.Result = Info->ResultCode;
	++Outcome.Calls;
}

struct FRefusalUsers
{
	// P1Answer: the login service's answer knobs for P1's login alone ("" for none).
	explicit FRefusalUsers(const std::string& P1Answer = std::string()) : Running(StartLoginPlatform())
	{
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		if (!P1Answer.empty())
		{
			QnvAuth(Running, "answer", P1Answer);
		}
		P1 = LogInProductUser(Running, "openid-p1").User;
		if (!P1Answer.empty())
		{
			QnvAuth(Running, "answer", "{\"token_deployment\": null}");
		}
		P2 = LogInProductUser(Running, "openid-p2").User;
		Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
	}
	~FRefusalUsers() { StopPlatform(Running); }
	FRefusalUsers(const FRefusalUsers&) = delete;
	FRefusalUsers& operator=(const FRefusalUsers&) = delete;

	// Ticks until the call's completion ran; its result.
	QNV_EResult Wait(const int Before)
	{
		EXPECT_EQ(Outcome.Calls, Before) << "never inside the call";
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Outcome.Calls > Before; }, 20.0));
		return Outcome.Result;
	}

	// Id: the lobby id asked for (nullptr: the service's choice). The new lobby's id in Outcome.
	QNV_EResult Create(QNV_ProductUserId User, QNV_ELobbyPermissionLevel Permission, const char* Id = nullptr)
	{
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = User;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = Permission;
		Options.bAllowInvites = QNV_TRUE;
		Options.BucketId = "eu";
		Options.LobbyId = Id;
		const int Before = Outcome.Calls;
		QNV_Lobby_CreateLobby(Lobby, &Options, &Outcome, OnRefusalLobbyOutcome<QNV_Lobby_CreateLobbyCallbackInfo>);
		return Wait(Before);
	}

	QNV_EResult Join(QNV_ProductUserId User, const std::string& LobbyId)
	{
		const QNV_Lobby_JoinLobbyByIdOptions Options{1, LobbyId.c_str(), User, QNV_FALSE, nullptr};
		const int Before = Outcome.Calls;
		QNV_Lobby_JoinLobbyById(Lobby, &Options, &Outcome, OnRefusalLobbyOutcome<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		return Wait(Before);
	}

	QNV_EResult Invite(QNV_ProductUserId From, const std::string& LobbyId, QNV_ProductUserId To)
	{
		const QNV_Lobby_SendInviteOptions Options{1, LobbyId.c_str(), From, To};
		const int Before = Outcome.Calls;
		QNV_Lobby_SendInvite(Lobby, &Options, &Outcome, OnRefusalLobbyOutcome<QNV_Lobby_SendInviteCallbackInfo>);
		return Wait(Before);
	}

	// A search by the lobby's id (LobbyId set) or by the bucket "eu" (empty); its result, and in
	// Count the number of lobbies found.
	QNV_EResult Search(QNV_ProductUserId User, const std::string& LobbyId, uint32_t& Count)
	{
		const QNV_Lobby_CreateLobbySearchOptions Create{1, 10};
		QNV_HLobbySearch Search = nullptr;
		EXPECT_EQ(QNV_Lobby_CreateLobbySearch(Lobby, &Create, &Search), QNV_Success);
		if (!LobbyId.empty())
		{
			const QNV_LobbySearch_SetLobbyIdOptions ById{1, LobbyId.c_str()};
			EXPECT_EQ(QNV_LobbySearch_SetLobbyId(Search, &ById), QNV_Success);
		}
		else
		{
			// Every lobby these scenarios create is in the bucket "eu".
			QNV_Lobby_AttributeData Bucket{};
			Bucket.ApiVersion = 1;
			Bucket.Key = "bucket";
			Bucket.ValueType = QNV_AttributeType_String;
			Bucket.Value.StringValue = "eu";
			const QNV_LobbySearch_SetParameterOptions Parameter{1, &Bucket, QNV_ComparisonOp_Equal};
			EXPECT_EQ(QNV_LobbySearch_SetParameter(Search, &Parameter), QNV_Success);
		}
		const QNV_LobbySearch_FindOptions Find{1, User};
		const int Before = Outcome.Calls;
		QNV_LobbySearch_Find(Search, &Find, &Outcome, OnRefusalSearchOutcome);
		const QNV_EResult Result = Wait(Before);
		const QNV_LobbySearch_GetSearchResultCountOptions CountOptions{1};
		Count = QNV_LobbySearch_GetSearchResultCount(Search, &CountOptions);
		QNV_LobbySearch_Release(Search);
		return Result;
	}

	// The emulator's view of the lobby: members, owner, lock holder, attributes and member data.
	std::string Stored(const std::string& LobbyId) const
	{
		return ServiceCall(Running, "lobby/socket/lobby", "{\"deployment\":\"deployment-1\",\"lobbyId\":\"" + LobbyId + "\"}");
	}

	FEmulatorPlatform Running;
	FRefusalOutcome Outcome;
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;
	QNV_HLobby Lobby = nullptr;
};

TEST(LobbyServiceRefusalsAgainstEmulator, AnInviteOnlyLobbyIsJoinedAndReadByIdOnlyByTheInvited)
{
	EXPECT_SCENARIO([] {
		FRefusalUsers Users;
		ASSERT_EQ(Users.Create(Users.P1, QNV_LobbyPermission_InviteOnly), QNV_Success);
		const std::string LobbyId = Users.Outcome.LobbyId;

		// A stranger's lookup by id: the service refuses it, which the search takes as nothing found.
		uint32_t Found = 99;
		EXPECT_EQ(Users.Search(Users.P2, LobbyId, Found), QNV_Success);
		EXPECT_EQ(Found, 0u);
		EXPECT_EQ(Users.Join(Users.P2, LobbyId), QNV_Lobby_NotAllowed);
		EXPECT_EQ(Users.Outcome.LobbyId, LobbyId);
		EXPECT_EQ(Users.Stored(LobbyId).find(UserText(Users.P2)), std::string::npos) << Users.Stored(LobbyId);

		// Invited, the same user reads it and joins. A repeat of the invite is taken; a product user
		// the backend does not know is no one to invite.
		ASSERT_EQ(Users.Invite(Users.P1, LobbyId, Users.P2), QNV_Success);
		EXPECT_EQ(Users.Invite(Users.P1, LobbyId, Users.P2), QNV_Success);
		EXPECT_EQ(Users.Invite(Users.P1, LobbyId, QNV_ProductUserId_FromString("0002ffff0000000000000000000000f9")), QNV_InvalidUser);
		EXPECT_EQ(Users.Search(Users.P2, LobbyId, Found), QNV_Success);
		EXPECT_EQ(Found, 1u);
		EXPECT_EQ(Users.Join(Users.P2, LobbyId), QNV_Success);
		EXPECT_NE(Users.Stored(LobbyId).find(UserText(Users.P2)), std::string::npos) << Users.Stored(LobbyId);
	});
}

TEST(LobbyServiceRefusalsAgainstEmulator, ACreateUnderAnotherUsersLobbyIdLeavesThatLobbyAlone)
{
	EXPECT_SCENARIO([] {
		FRefusalUsers Users;
		ASSERT_EQ(Users.Create(Users.P1, QNV_LobbyPermission_PublicAdvertised, "chosen-lobby"), QNV_Success);
		EXPECT_EQ(Users.Create(Users.P2, QNV_LobbyPermission_PublicAdvertised, "chosen-lobby"), QNV_Lobby_LobbyAlreadyExists);
		EXPECT_EQ(Users.Outcome.LobbyId, "") << "a failed create names no lobby";
		const std::string Stored = Users.Stored("chosen-lobby");
		EXPECT_NE(Stored.find("\"members\": [\"" + UserText(Users.P1) + "\"]"), std::string::npos) << Stored;
		EXPECT_NE(Stored.find("\"owner\": \"" + UserText(Users.P1) + "\""), std::string::npos) << Stored;
	});
}

TEST(LobbyServiceRefusalsAgainstEmulator, ATokenOfAnotherDeploymentIsRefusedOnTheSocketAndInSearches)
{
	EXPECT_SCENARIO([] {
		// P1's token is good for another deployment than the platform's; P2's is the platform's.
		FRefusalUsers Users("{\"token_deployment\": \"deployment-elsewhere\"}");
		EXPECT_EQ(Users.Create(Users.P1, QNV_LobbyPermission_PublicAdvertised), QNV_AccessDenied);
		uint32_t Found = 99;
		EXPECT_EQ(Users.Search(Users.P1, std::string(), Found), QNV_AccessDenied);
		EXPECT_EQ(Found, 0u);
		ASSERT_EQ(Users.Create(Users.P2, QNV_LobbyPermission_PublicAdvertised), QNV_Success);
		EXPECT_EQ(Users.Search(Users.P1, Users.Outcome.LobbyId, Found), QNV_AccessDenied);
		EXPECT_EQ(Users.Search(Users.P2, std::string(), Found), QNV_Success);
		EXPECT_EQ(Found, 1u);
	});
}
} // namespace
