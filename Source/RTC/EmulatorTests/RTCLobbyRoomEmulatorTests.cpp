// A lobby's voice room on the RTC component, through the C interface against the emulator's lobby
// service, with the fake real-time library in the library's place: the room the lobby creates is
// one the application may not join, leave or watch itself. One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "FakeLibRtc.h"
#include "RTCRoomEmulatorSupport.h"
#include "RTCClient.h"
#include "qnv_lobby.h"
#include "qnv_rtc.h"

#include <string>
#include <vector>

using namespace RTCRoomEmulatorSupport;

namespace
{
// Gives the registration below a real function to pass; the test expects no id back, so there is
// nothing for it to record.
void QNV_CALL IgnoreDisconnected(const QNV_RTC_DisconnectedCallbackInfo*)
{
}
} // namespace

TEST(RTCLobbyRoomAgainstEmulator, ALobbysVoiceRoomIsManagedAndRefusedToTheApplication)
{
	EXPECT_SCENARIO([] {
		LibRtc::InstallFakeLibRtc();
		// Static because the global keeps only its address, and set before StartLoginPlatform so
		// that the platform is created with RTC options.
		static const QNV_Platform_RTCOptions RtcOptions{1};
		PlatformEmulatorSupport::GEmulatorRtcOptions = &RtcOptions;
		FEmulatorPlatform Running = StartLoginPlatform(std::string(), std::string());
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		const QNV_ProductUserId User = LogInProductUser(Running, "openid-p1").User;
		ASSERT_NE(User, nullptr);
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		ASSERT_NE(Rtc, nullptr);
		ASSERT_TRUE(Zelk::Farlink::FRTCClientOf(*Running.Platform)) << "the RTC component is the module's";

		// Client data for the lobby creation and both RTC calls below, so it has to outlive their
		// callbacks.
		FLobbySeen Seen;
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = User;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		Options.BucketId = "eu";
		Options.bEnableRTCRoom = QNV_TRUE;
		QNV_Lobby_CreateLobby(QNV_Platform_GetLobbyInterface(Running.Handle), &Options, &Seen, &OnLobbyCreated);
		// The creation completes only while the platform is ticked. Last starts as
		// QNV_UnexpectedError, so the success checked next can only have come from the callback.
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return Seen.Completions > 0; }, 20.0));
		ASSERT_EQ(Seen.Last, QNV_Success);
		// The expected name is built from the id the callback delivered: lobby "abc" would give
		// "room-abc".
		const std::string Room = "room-" + Seen.LobbyId;
		char Name[256] = {};
		// Goes in as the buffer's capacity, 256 bytes.
		int32_t Length = sizeof(Name);
		const QNV_Lobby_GetRTCRoomNameOptions NameOptions{1, Seen.LobbyId.c_str(), User};
		ASSERT_EQ(QNV_Lobby_GetRTCRoomName(QNV_Platform_GetLobbyInterface(Running.Handle), &NameOptions, Name, &Length), QNV_Success);
		EXPECT_EQ(std::string(Name), Room);
		EXPECT_TRUE(Zelk::Farlink::FRTCClientOf(*Running.Platform)->IsInternallyManagedRoom(
			Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Room.c_str()))));

		const QNV_RTC_JoinRoomOptions Join{1, User, Room.c_str(), "wss://media.test/room", "token", nullptr, 0, QNV_FALSE, QNV_FALSE};
		QNV_RTC_JoinRoom(Rtc, &Join, &Seen, &OnLobbyRtc<QNV_RTC_JoinRoomCallbackInfo>);
		const QNV_RTC_LeaveRoomOptions Leave{1, User, Room.c_str()};
		QNV_RTC_LeaveRoom(Rtc, &Leave, &Seen, &OnLobbyRtc<QNV_RTC_LeaveRoomCallbackInfo>);
		// Nothing ticks the platform after the two calls, so both callbacks must have run before
		// their calls returned. OnLobbyRtc appends each result code as text, join first.
		EXPECT_EQ(Seen.Rtc, (std::vector<std::string>{"5", "5"}));
		const QNV_RTC_AddNotifyDisconnectedOptions Notify{1, User, Room.c_str()};
		// A registration that is accepted returns a nonzero id, so 0 means that no subscription
		// was made and none has to be removed.
		EXPECT_EQ(QNV_RTC_AddNotifyDisconnected(Rtc, &Notify, nullptr, &IgnoreDisconnected), 0u);
		StopPlatform(Running);
	});
}
