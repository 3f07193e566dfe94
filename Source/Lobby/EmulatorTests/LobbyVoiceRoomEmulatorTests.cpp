// Lobby voice rooms through the C interface against the emulator's lobby service, with the
// scripted voice-room client in the platform and the lobby client's clock held by the test: the
// room a create hands out, the token's lifetime and its refresh, the room stopped by a socket drop
// and joined again by the restore, RTC disabled, and the hard mute: its flag and what it does to the
// muted member's sending. One scenario per child process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "FakeRTCClient.h"
#include "JsonWebToken.h"
#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CoreTicker.h"
#include "Platform/ComponentFactory.h"
#include "qnv_lobby.h"

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// The lobby client's clock, in seconds. It stands still unless a test adds to it, so token
// lifetimes and recovery waits pass in one step and only when a test says so.
std::atomic<double> GVoiceSeconds{5000.0};
double ReadVoiceClock()
{
	return GVoiceSeconds.load();
}

// The ClientData of both completions and room notifications, so that Seen holds the two kinds in
// the one order they arrived in. Seen and SeenOnTick grow together in Add, so one index describes
// the same event in both.
struct FVoiceEvents
{
	// Advanced by FVoicePlatform's TickUntil and TickTimes on its own Events. A collector made
	// apart from it, such as Filtered in the first test, stays at 0.
	int Ticks = 0;
	std::vector<std::string> Seen;
	// The tick each event arrived on.
	std::vector<int> SeenOnTick;
	// Starts as an error, so a check made before any completion arrived cannot pass as a success.
	QNV_EResult Last = QNV_UnexpectedError;
	std::string LastLobbyId;
	// Counts completions but not room changes, so a caller can note it before a request and wait
	// for it to grow while notifications come in between.
	int Completions = 0;

	void Add(const std::string& Event)
	{
		Seen.push_back(Event);
		SeenOnTick.push_back(Ticks);
	}
};

// Serves each lobby callback whose info has ClientData, ResultCode and LobbyId. The id is copied
// into a std::string, with null taken as empty. A success is recorded as "done 0".
template <typename TInfo>
void QNV_CALL OnVoiceCompletion(const TInfo* Info)
{
	FVoiceEvents& Events = *static_cast<FVoiceEvents*>(Info->ClientData);
	Events.Last = Info->ResultCode;
	Events.LastLobbyId = Info->LobbyId ? Info->LobbyId : "";
	++Events.Completions;
	Events.Add("done " + std::to_string(Info->ResultCode));
}

// Records "room", the lobby id, the connected flag and the disconnect reason, so "room X 1 0" is a
// connect and "room X 0 0" a drop with reason 0. Completions stays as it is.
void QNV_CALL OnRoomChanged(const QNV_Lobby_RTCRoomConnectionChangedCallbackInfo* Info)
{
	static_cast<FVoiceEvents*>(Info->ClientData)
		->Add(std::string("room ") + Info->LobbyId + " " + std::to_string(Info->bIsConnected) + " " + std::to_string(Info->DisconnectReason));
}

// One product user on a platform with (unless bRtc is false) the scripted voice-room client.
struct FVoicePlatform
{
	// The fake's registration and the RTC options are both in place before the platform starts.
	// The clock is replaced after the login but before any lobby exists, so each token lifetime is
	// measured on the test's clock from the beginning.
	explicit FVoicePlatform(bool bRtc = true, const std::string& LobbySettings = std::string())
		: Registration(EFactoryComponent::RTC, &MakeFakeRTCClient)
	{
		GEmulatorRtcOptions = bRtc ? &RtcOptions : nullptr;
		// LobbySettings is the inside of a JSON object, without its braces:
		// "HeartbeatIntervalSecs": 100000 becomes {"LobbyClient": {"HeartbeatIntervalSecs":
		// 100000}}. Left empty, no settings are passed at all.
		Running = StartLoginPlatform(std::string(), LobbySettings.empty() ? std::string() : "{\"LobbyClient\": {" + LobbySettings + "}}");
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		P1 = LogInProductUser(Running, "openid-p1").User;
		Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
		Client().SetClock(&ReadVoiceClock);
		// Names neither a lobby nor a user, so it can be added before any lobby exists. A
		// version-1 subscription has to name a lobby the user is in, or it gets id 0.
		const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions Every{2, nullptr, nullptr};
		EXPECT_NE(QNV_Lobby_AddNotifyRTCRoomConnectionChanged(Lobby, &Every, &Events, OnRoomChanged), 0u);
	}

	// The cast's result is used unchecked, so the platform must really hold an FLobbyClient.
	FLobbyClient& Client() const { return *dynamic_cast<FLobbyClient*>(Running.Platform->GetLobby().Get()); }
	// Not to be called on a platform made with bRtc false: GetRTC() is null there and the
	// reference would be to nothing.
	FFakeRTCClient& Rtc() const { return *dynamic_cast<FFakeRTCClient*>(Running.Platform->GetRTC().Get()); }
	// P1's own record of the lobby. Another user of the same platform has a separate one, which is
	// looked up through Client().FindLobby with that user's id.
	TStrongPtr<FLobbyDetails> Record(const std::string& LobbyId) const
	{
		return Client().FindLobby(P1, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(LobbyId.c_str())));
	}

	// Ticks (counting them) until Done or 20 s.
	bool TickUntil(const std::function<bool()>& Done)
	{
		// The qualified name is needed because this member hides the support function of the same
		// name. The count goes up with each check of Done, so tick numbers are good for comparing
		// order, not for measuring time.
		return PlatformEmulatorSupport::TickUntil(Running.Handle, [&] {
			++Events.Ticks;
			return Done();
		}, 20.0);
	}
	// Runs all the ticks without an early way out, which suits checks that something does not
	// happen. The count goes up before the tick, so an event delivered inside it carries that
	// tick's number.
	void TickTimes(int Count)
	{
		for (int Index = 0; Index < Count; ++Index)
		{
			++Events.Ticks;
			QNV_Platform_Tick(Running.Handle);
		}
	}

	// Creates P1's lobby with voice and ticks until the completion came. Failures are recorded
	// with EXPECT only, so a caller that cannot go on without the id has to check it. Local may be
	// null for the default RTC options.
	std::string CreateWithRoom(const QNV_Lobby_LocalRTCOptions* Local = nullptr)
	{
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = P1;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		Options.BucketId = "eu";
		Options.bEnableRTCRoom = QNV_TRUE;
		Options.LocalRTCOptions = Local;
		const int Before = Events.Completions;
		QNV_Lobby_CreateLobby(Lobby, &Options, &Events, OnVoiceCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		EXPECT_TRUE(TickUntil([&] { return Events.Completions > Before; }));
		// The create succeeds even where the client turns the room down for its credentials; the
		// lobby then simply has no voice room.
		EXPECT_EQ(Events.Last, QNV_Success);
		return Events.LastLobbyId;
	}

	// The number of requests of that name P1's connections sent.
	int Sent(const std::string& Name) const
	{
		const std::string Log = ControlCall(Running, "service/lobby/socket/connections");
		// The client's frames are compact JSON, quoted inside the log's JSON.
		const std::string Frame = "{\\\"name\\\":\\\"" + Name + "\\\"";
		// The pattern ends with the name's closing quote, so a longer name that begins the same
		// way is not counted. The log is not emptied between calls: the count runs on, and tests
		// compare it with totals such as 1, 2 and 3.
		int Count = 0;
		for (size_t At = Log.find(Frame); At != std::string::npos; At = Log.find(Frame, At + 1))
		{
			++Count;
		}
		return Count;
	}

	// The platform stops first, while the options it was started with still exist. The global
	// pointer is then cleared because it points into this object and would dangle afterwards.
	~FVoicePlatform()
	{
		StopPlatform(Running);
		GEmulatorRtcOptions = nullptr;
		const FComponentFactoryRegistration None(EFactoryComponent::RTC, nullptr);
	}

	// GEmulatorRtcOptions holds this member's address, so the object must not be copied or moved
	// while its platform runs.
	QNV_Platform_RTCOptions RtcOptions{1};
	FComponentFactoryRegistration Registration;
	FEmulatorPlatform Running;
	QNV_ProductUserId P1 = nullptr;
	QNV_HLobby Lobby = nullptr;
	FVoiceEvents Events;
};

// The claims of a token the fake was handed.
std::string ClaimOf(const std::string& Token, const char16_t* Name)
{
	const TMaybe<FJsonWebToken> Parsed = FJsonWebToken::Create(FStringView(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Token.c_str()))));
	FString Value;
	// A token that does not parse and a claim that is not there both give an empty string, so
	// either shows up as a failed comparison in the caller.
	return Parsed.HasValue() && Parsed.Get().GetClaim(FString(Name), Value) ? Utf8Of(Value) : std::string();
}

// InOutLength goes in as the buffer size and comes back as the call left it, so a caller can pass
// the same variable again after QNV_LimitExceeded. The name is returned on success alone,
// otherwise an empty string.
std::string RoomName(FVoicePlatform& Voice, const std::string& LobbyId, int32_t& InOutLength, QNV_EResult& OutResult)
{
	const QNV_Lobby_GetRTCRoomNameOptions Options{1, LobbyId.c_str(), Voice.P1};
	// At least one byte, so data() points at real storage even for a length of 0. The '#' fill
	// makes bytes the call did not write stand out in a comparison.
	std::vector<char> Buffer(InOutLength > 0 ? InOutLength : 1, '#');
	OutResult = QNV_Lobby_GetRTCRoomName(Voice.Lobby, &Options, Buffer.data(), &InOutLength);
	return OutResult == QNV_Success ? std::string(Buffer.data()) : std::string();
}

// No captured line holds a token the fake was handed, nor the start of any JWT.
void ExpectNoTokenLogged(const FCapturedLogLines& Log, const FFakeRTCClient& Rtc)
{
	for (const std::string& Line : Log.Lines())
	{
		// A JWT's header is JSON, and its opening brace and quote always encode to these three
		// characters in base64url.
		EXPECT_EQ(Line.find("eyJ"), std::string::npos) << Line;
		for (const FFakeRTCClient::FJoin& Join : Rtc.Joins)
		{
			// An empty token would be found at position 0 of every line, so this check also fails
			// if a join was given no token.
			EXPECT_EQ(Line.find(Join.Token), std::string::npos) << Line;
		}
	}
}
} // namespace

TEST(LobbyVoiceRoomsAgainstEmulator, ACreatedRoomIsJoinedWithTheDocumentsCredentialsAndItsChangesFollowOnALaterTick)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// The most detailed level, so that the token check at the end covers every line the
		// channel can write.
		LogQNVLobby.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FVoicePlatform Voice;
		// Scripted before the create, because the join has already been made by the time the
		// create completes.
		Voice.Rtc().JoinResults = {QNV_Success};
		// The flags 5, the manual audio output and the muted start are each looked for again in
		// what the fake received.
		const QNV_Lobby_LocalRTCOptions Local{1, 5u, QNV_FALSE, QNV_TRUE, QNV_TRUE};
		const std::string LobbyId = Voice.CreateWithRoom(&Local);
		ASSERT_FALSE(LobbyId.empty());
		const std::string Room = "room-" + LobbyId;
		EXPECT_TRUE(Voice.Rtc().IsInternallyManagedRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Room.c_str()))));
		ASSERT_EQ(Voice.Rtc().Joins.size(), 1u);
		const FFakeRTCClient::FJoin& Join = Voice.Rtc().Joins[0];
		EXPECT_EQ(Join.Room, Room);
		// The media service's route for the room, on the listener the lobby socket used.
		EXPECT_EQ(Join.ClientBaseUrl, "wss" + Voice.Running.Base.substr(std::string("https").size()) + "/media/" + Room);
		EXPECT_EQ(ClaimOf(Join.Token, u"sub"), UserText(Voice.P1));
		EXPECT_EQ(ClaimOf(Join.Token, u"roomId"), Room);
		EXPECT_EQ(Join.Flags, 5u);
		EXPECT_TRUE(Join.bManualAudioOutput);
		// An update is the room name and a sending status. In these tests 1 is a member who sends,
		// 2 one whose own input is muted and 3 one muted by the lobby's owner.
		EXPECT_EQ(Voice.Rtc().SendingUpdates().back(), Room + " 2") << "the input starts muted";

		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Seen.size() >= 2; }));
		EXPECT_EQ(Voice.Events.Seen, (std::vector<std::string>{"done 0", "room " + LobbyId + " 1 0"}));
		EXPECT_GT(Voice.Events.SeenOnTick[1], Voice.Events.SeenOnTick[0]) << "the change comes on a later tick than the completion";
		QNV_Bool bConnected = QNV_FALSE;
		const QNV_Lobby_IsRTCRoomConnectedOptions Connected{1, LobbyId.c_str(), Voice.P1};
		EXPECT_EQ(QNV_Lobby_IsRTCRoomConnected(Voice.Lobby, &Connected, &bConnected), QNV_Success);
		EXPECT_EQ(bConnected, QNV_TRUE);

		// The room name: one byte short gives the length needed, terminator included.
		int32_t Length = static_cast<int32_t>(Room.size());
		QNV_EResult Result = QNV_UnexpectedError;
		RoomName(Voice, LobbyId, Length, Result);
		EXPECT_EQ(Result, QNV_LimitExceeded);
		EXPECT_EQ(Length, static_cast<int32_t>(Room.size() + 1));
		// Length now holds what the refused call wrote back. For a name of 20 characters the first
		// call offers 20 and is told 21, and this one offers 21 and fits.
		EXPECT_EQ(RoomName(Voice, LobbyId, Length, Result), Room);
		EXPECT_EQ(Result, QNV_Success);

		// A version-1 subscription names its lobby in any case; a drop reaches both subscribers.
		std::string Upper = LobbyId;
		for (char& Letter : Upper)
		{
			Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
		}
		// A collector of its own, so that what it holds came through the version-1 subscription
		// alone.
		FVoiceEvents Filtered;
		const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions One{1, Upper.c_str(), Voice.P1};
		EXPECT_NE(QNV_Lobby_AddNotifyRTCRoomConnectionChanged(Voice.Lobby, &One, &Filtered, OnRoomChanged), 0u);
		const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions Unknown{1, "no-such-lobby", Voice.P1};
		EXPECT_EQ(QNV_Lobby_AddNotifyRTCRoomConnectionChanged(Voice.Lobby, &Unknown, &Filtered, OnRoomChanged), 0u);
		// The 1 is not the number of lobby subscribers, as two of them are listening here and both
		// are checked below.
		EXPECT_EQ(Voice.Rtc().Disconnect(Voice.P1, Room, QNV_RTC_UserKicked), 1);
		ASSERT_TRUE(Voice.TickUntil([&] { return !Filtered.Seen.empty(); }));
		// The notification carries the lobby id in its own case, not in the upper case the
		// subscription was made with.
		EXPECT_EQ(Filtered.Seen, (std::vector<std::string>{"room " + LobbyId + " 0 " + std::to_string(QNV_RTC_UserKicked)}));
		EXPECT_EQ(Voice.Events.Seen.back(), Filtered.Seen.back());

		// Leaving the lobby lets the room go: no disconnect notification and no managed name left.
		const QNV_Lobby_LeaveLobbyOptions Leave{1, Voice.P1, LobbyId.c_str()};
		QNV_Lobby_LeaveLobby(Voice.Lobby, &Leave, &Voice.Events, OnVoiceCompletion<QNV_Lobby_LeaveLobbyCallbackInfo>);
		// The last event so far is the kick's room change, so "done 0" at the end can only be the
		// leave's completion. A late disconnect notification would take that place.
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Seen.back() == "done 0"; }));
		Voice.TickTimes(3);
		EXPECT_EQ(Voice.Rtc().NumNotifications(), 0u);
		EXPECT_FALSE(Voice.Rtc().IsInternallyManagedRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Room.c_str()))));
		EXPECT_EQ(Voice.Rtc().Calls.back(), "unmanaged " + Room);
		ExpectNoTokenLogged(Log, Voice.Rtc());
	});
}

TEST(LobbyVoiceRoomsAgainstEmulator, TheTokensTimesDecideItsLifetimeOrRefuseTheRoom)
{
	// Control is the setting sent to the emulator's room service, Expected a part of the log line
	// it must lead to, and bRoom whether the lobby ends up with a voice room.
	struct FCase
	{
		const char* Control;
		const char* Expected;
		bool bRoom;
	};
	// The client does not take the token's time as it stands: 100 s is raised to 300 s, and 3605 s
	// is cut to 3240 s. Times that make no sense, or a missing token, cost the lobby its room.
	const FCase Cases[] = {
		{"{\"lifetime\": 100}", "TokenLifetimeSeconds=[300]", true},
		{"{\"lifetime\": 3605}", "TokenLifetimeSeconds=[3240]", true},
		{"{\"badTimes\": 1}", "Lobby RTC Room info expiration information invalid.", false},
		{"{\"withoutToken\": 1}", "Lobby RTC Room info missing Token for local player.", false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Control);
		EXPECT_SCENARIO([&Case] {
			FCapturedLogLines Log;
			LogQNVLobby.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
			FVoicePlatform Voice;
			// Has to come before the create, since the room's credentials arrive with the created
			// lobby.
			ServiceCall(Voice.Running, "lobby/room", Case.Control);
			const std::string LobbyId = Voice.CreateWithRoom();
			EXPECT_TRUE(Log.HasLineContaining(Case.Expected)) << Log.Text();
			int32_t Length = 64;
			QNV_EResult Result = QNV_UnexpectedError;
			RoomName(Voice, LobbyId, Length, Result);
			// A refused room leaves a lobby that exists but answers QNV_Disabled when asked for
			// its room name, and the voice client is never asked to join.
			EXPECT_EQ(Result, Case.bRoom ? QNV_Success : QNV_Disabled);
			EXPECT_EQ(Voice.Rtc().Joins.size(), Case.bRoom ? 1u : 0u);
			if (!Case.bRoom)
			{
				EXPECT_TRUE(Log.HasLineContaining("Requested RTC Room but room information was missing!"));
			}
		});
	}
}

TEST(LobbyVoiceRoomsAgainstEmulator, PastItsLifetimeTheTokenIsReadAgainAndAFailedReadWaitsTheRecoveryTime)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// The clock moves by about 622 s in this test, so a heartbeat interval of 100000 s keeps
		// heartbeats from falling due among the requests being watched.
		FVoicePlatform Voice(true, "\"HeartbeatIntervalSecs\": 100000, \"RecoveryWaitTimeSecs\": 20");
		ServiceCall(Voice.Running, "lobby/room", "{\"lifetime\": 100}");
		Voice.Rtc().JoinResults = {QNV_Success};
		const std::string LobbyId = Voice.CreateWithRoom();
		const std::string Room = "room-" + LobbyId;
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Record(LobbyId)->GetRtcRoom()->IsConnected(); }));
		const std::string FirstToken = Voice.Rtc().Joins[0].Token;

		// The lifetime is 300 s from the check.
		GVoiceSeconds = GVoiceSeconds.load() + 299.0;
		Voice.TickTimes(20);
		EXPECT_EQ(Voice.Sent("read"), 0);
		// Now 300.5 s after the check, just past the lifetime, where 299 s brought no read.
		GVoiceSeconds = GVoiceSeconds.load() + 1.5;
		ASSERT_TRUE(Voice.TickUntil([&] { return Log.HasLineContaining("Successfully refreshed RTC Room information for lobby."); }));
		EXPECT_EQ(Voice.Sent("read"), 1);
		EXPECT_TRUE(Log.HasLineContaining("NewSecondsTillExpiration=[300]")) << Log.Text();
		// A connected room keeps its connection; the new token serves its next join.
		const std::string NewToken = Utf8Of(Voice.Record(LobbyId)->GetRtcRoom()->GetToken());
		EXPECT_NE(NewToken, FirstToken);
		EXPECT_EQ(Voice.Rtc().Joins.size(), 1u);
		Voice.Rtc().JoinResults = {QNV_Success};
		EXPECT_EQ(Voice.Rtc().Disconnect(Voice.P1, Room, QNV_NoConnection), 1);
		// The rejoin waits on the core ticker and not on the test's clock, so moving GVoiceSeconds
		// would not bring it. One step of 5.1 s does.
		FCoreTicker::GetCoreTicker()->Tick(5.1f);
		ASSERT_EQ(Voice.Rtc().Joins.size(), 2u);
		EXPECT_EQ(Voice.Rtc().Joins[1].Token, NewToken);

		// A read that fails is tried again only after RecoveryWaitTimeSecs.
		ServiceCall(Voice.Running, "lobby/socket/error",
			"{\"user\": \"" + UserText(Voice.P1) + "\", \"name\": \"read\", \"errorCode\": \"errors.com.zelkgames.lobbies.service_unavailable\", "
			"\"statusCode\": 503}");
		// The lifetime began anew with the refresh, so 301 s makes the token due again, and this
		// time the read meets the error set above.
		GVoiceSeconds = GVoiceSeconds.load() + 301.0;
		ASSERT_TRUE(Voice.TickUntil([&] { return Log.HasLineContaining("RTC Room credential refresh failed. UserId=["); }));
		EXPECT_EQ(Voice.Sent("read"), 2);
		// Ticks with the clock standing still show that the failure is not followed by an
		// immediate retry. Then 19 s is still short of the 20 s wait, and the 1.5 s after that
		// makes 20.5 s.
		Voice.TickTimes(30);
		GVoiceSeconds = GVoiceSeconds.load() + 19.0;
		Voice.TickTimes(30);
		EXPECT_EQ(Voice.Sent("read"), 2) << "no read before the recovery wait";
		GVoiceSeconds = GVoiceSeconds.load() + 1.5;
		// The failed read counts as sent, so the retry is the third. Only its sending is checked
		// here, not its result.
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Sent("read") == 3; }));
		ExpectNoTokenLogged(Log, Voice.Rtc());
	});
}

TEST(LobbyVoiceRoomsAgainstEmulator, ASocketDropStopsTheRoomAndTheRestoreJoinsItAgain)
{
	EXPECT_SCENARIO([] {
		// Short retry times let the reconnect come within TickUntil's 20 s of real waiting; this
		// test never moves GVoiceSeconds.
		FVoicePlatform Voice(true, "\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
		// One result for the join after the create and one for the join after the restore.
		Voice.Rtc().JoinResults = {QNV_Success, QNV_Success};
		const std::string LobbyId = Voice.CreateWithRoom();
		const std::string Room = "room-" + LobbyId;
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Record(LobbyId)->GetRtcRoom()->IsConnected(); }));
		const std::string FirstToken = Voice.Rtc().Joins[0].Token;
		// From here on the list holds only what the drop and the restore cause.
		Voice.Rtc().Calls.clear();
		ServiceCall(Voice.Running, "lobby/socket/close", "{\"user\": \"" + UserText(Voice.P1) + "\", \"code\": 4000}");
		// The number of joins is part of the condition because the room still counts as connected
		// from the first join until the client notices the drop.
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Rtc().Joins.size() == 2 && Voice.Record(LobbyId)->GetRtcRoom()->IsConnected(); }));
		// The client stops listening before it leaves the old room and listens again before it
		// joins, so the new connection's first change cannot be missed.
		EXPECT_EQ(Voice.Rtc().Calls, (std::vector<std::string>{"unnotify", "leave " + Room, "notify " + Room, "join " + Room}));
		EXPECT_NE(Voice.Rtc().Joins[1].Token, FirstToken) << "the restore's document brings a fresh token";
		// Four events: the create's completion, the connect, the drop and the second connect. The
		// last three are compared below.
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Seen.size() >= 4; }));
		EXPECT_EQ(std::vector<std::string>(Voice.Events.Seen.end() - 3, Voice.Events.Seen.end()),
			(std::vector<std::string>{"room " + LobbyId + " 1 0", "room " + LobbyId + " 0 0", "room " + LobbyId + " 1 0"}));
	});
}

TEST(LobbyVoiceRoomsAgainstEmulator, WithRtcDisabledAJoinedRoomIsOnlyNamedAndItsRefreshErrorComesOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FVoicePlatform Voice(false, "\"HeartbeatIntervalSecs\": 100000");
		EXPECT_FALSE(Voice.Running.Platform->GetRTC());
		// Put into the service directly, as a lobby with voice allowed and owned by someone else,
		// so that P1 meets the room by joining rather than by asking for one.
		const std::string Document =
			"{\"document\": {\"publicData\": {\"deployment\": \"deployment-1\", \"id\": \"voice-lobby\", \"bucket\": \"eu\", "
			"\"settings\": {\"maxPublicPlayers\": 4, \"allowInvites\": true, \"shouldAdvertise\": true, \"allowReadById\": true, "
			"\"allowJoinViaPresence\": true, \"allowJoinInProgress\": true, \"allowConferenceRoom\": true, \"allowMigration\": true, "
			"\"rejoinAfterKick\": \"open\"}, \"totalPlayers\": 1, \"openPublicPlayers\": 3, \"publicPlayers\": [\"someone\"], "
			"\"started\": false, \"attributes\": {}, \"owner\": \"someone\"}, \"privateData\": {\"index\": 0, \"lock\": \"l\", "
			"\"invites\": [], \"historicalPlayers\": []}, \"name\": \"lobby\"}}";
		ServiceCall(Voice.Running, "lobby/put", Document);
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, "voice-lobby", Voice.P1, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Voice.Lobby, &Join, &Voice.Events, OnVoiceCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions == 1; }));
		EXPECT_EQ(Voice.Events.Last, QNV_Success);
		EXPECT_TRUE(Log.HasLineContaining("Joined lobby has an associated RTC room, but RTC is currently disabled!"));
		int32_t Length = 64;
		QNV_EResult Result = QNV_UnexpectedError;
		// The name comes from the lobby, so it can be read without a voice client, whereas the
		// connection state answers QNV_Disabled.
		EXPECT_EQ(RoomName(Voice, "voice-lobby", Length, Result), "room-voice-lobby");
		// Starts as true, so the false checked below must have been written by the call even
		// though it fails.
		QNV_Bool bConnected = QNV_TRUE;
		const QNV_Lobby_IsRTCRoomConnectedOptions Connected{1, "voice-lobby", Voice.P1};
		EXPECT_EQ(QNV_Lobby_IsRTCRoomConnected(Voice.Lobby, &Connected, &bConnected), QNV_Disabled);
		EXPECT_EQ(bConnected, QNV_FALSE);
		const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions One{1, "voice-lobby", Voice.P1};
		EXPECT_EQ(QNV_Lobby_AddNotifyRTCRoomConnectionChanged(Voice.Lobby, &One, &Voice.Events, OnRoomChanged), 0u);

		// Past the token's lifetime every idle tick finds the refresh due: one Error for the record.
		GVoiceSeconds = GVoiceSeconds.load() + 4000.0;
		// Fifty ticks with the refresh due give a repeated error plenty of chances to appear.
		Voice.TickTimes(50);
		int Errors = 0;
		for (const std::string& Line : Log.Lines())
		{
			Errors += Line.find("Attempted to refresh RTC Token for a lobby with no RTC Room") != std::string::npos ? 1 : 0;
		}
		EXPECT_EQ(Errors, 1);
		// The refresh stops at the missing room before anything is sent to the service.
		EXPECT_EQ(Voice.Sent("read"), 0);
	});
}

TEST(LobbyVoiceRoomsAgainstEmulator, HardMuteSendsMutedOnlyForExactlyOne)
{
	EXPECT_SCENARIO([] {
		FVoicePlatform Voice;
		const QNV_ProductUserId P2 = LogInProductUser(Voice.Running, "openid-p2").User;
		const std::string LobbyId = Voice.CreateWithRoom();
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, LobbyId.c_str(), P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Voice.Lobby, &Join, &Voice.Events, OnVoiceCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions == 2; }));
		ASSERT_EQ(Voice.Events.Last, QNV_Success);
		// QNV_Bool is an integer, so a game can pass 2. Only the value 1 is sent as a mute; 2 goes
		// out as "muted": false and lifts the mute just made.
		for (const QNV_Bool Value : {1, 2})
		{
			SCOPED_TRACE(Value);
			const QNV_Lobby_HardMuteMemberOptions Mute{1, LobbyId.c_str(), Voice.P1, P2, Value};
			const int Before = Voice.Events.Completions;
			QNV_Lobby_HardMuteMember(Voice.Lobby, &Mute, &Voice.Events, OnVoiceCompletion<QNV_Lobby_HardMuteMemberCallbackInfo>);
			ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions > Before; }));
			EXPECT_EQ(Voice.Events.Last, QNV_Success);
		}
		const std::string Log = ControlCall(Voice.Running, "service/lobby/socket/connections");
		const size_t First = Log.find("\\\"muted\\\":true");
		const size_t Second = Log.find("\\\"muted\\\":false");
		EXPECT_NE(First, std::string::npos);
		// Needed beside the order check: npos is the largest size_t, so a missing "false" would
		// still compare as coming after the first.
		EXPECT_NE(Second, std::string::npos);
		EXPECT_LT(First, Second) << "1 mutes, then 2 unmutes";
	});
}

TEST(LobbyVoiceRoomsAgainstEmulator, AHardMutedMemberStopsSendingFromItsNextLobbyDocumentUntilUnmuted)
{
	EXPECT_SCENARIO([] {
		FVoicePlatform Voice(true, "\"HeartbeatIntervalSecs\": 100000");
		// A token time of 100 s is raised to a lifetime of 300 s, so each step of 301 s below
		// makes the refresh due.
		ServiceCall(Voice.Running, "lobby/room", "{\"lifetime\": 100}");
		const QNV_ProductUserId P2 = LogInProductUser(Voice.Running, "openid-p2").User;
		// Both users live on the one platform and share the fake client, so it needs a result for
		// each of their joins.
		Voice.Rtc().JoinResults = {QNV_Success, QNV_Success};
		const std::string LobbyId = Voice.CreateWithRoom();
		const std::string Room = "room-" + LobbyId;
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, LobbyId.c_str(), P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Voice.Lobby, &Join, &Voice.Events, OnVoiceCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions == 2; }));
		ASSERT_EQ(Voice.Events.Last, QNV_Success);
		const FString Id = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(LobbyId.c_str()));
		const TStrongPtr<FLobbyDetails> Owner = Voice.Client().FindLobby(Voice.P1, Id);
		const TStrongPtr<FLobbyDetails> Member = Voice.Client().FindLobby(P2, Id);
		ASSERT_TRUE(Owner && Owner->GetRtcRoom() && Member && Member->GetRtcRoom());
		ASSERT_TRUE(Voice.TickUntil([&] { return Owner->GetRtcRoom()->IsConnected() && Member->GetRtcRoom()->IsConnected(); }));
		EXPECT_EQ(Voice.Rtc().SendingUpdates(), (std::vector<std::string>{Room + " 1", Room + " 1"}));

		// The owner's mute, then its lifting; each reaches the member with the lobby document its
		// token refresh reads.
		const struct
		{
			// The status the member's update must end with: 3 while hard muted, and 1 once it
			// sends again.
			QNV_Bool Value;
			const char* Sending;
		} Steps[] = {{QNV_TRUE, " 3"}, {QNV_FALSE, " 1"}};
		for (const auto& Step : Steps)
		{
			SCOPED_TRACE(Step.Sending);
			const QNV_Lobby_HardMuteMemberOptions Mute{1, LobbyId.c_str(), Voice.P1, P2, Step.Value};
			const int Before = Voice.Events.Completions;
			QNV_Lobby_HardMuteMember(Voice.Lobby, &Mute, &Voice.Events, OnVoiceCompletion<QNV_Lobby_HardMuteMemberCallbackInfo>);
			ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions > Before; }));
			ASSERT_EQ(Voice.Events.Last, QNV_Success);
			// Taken after the mute completed and before the clock moves, so the one further update
			// below is the work of the refreshed document and not of the request itself.
			const size_t Updates = Voice.Rtc().SendingUpdates().size();
			GVoiceSeconds = GVoiceSeconds.load() + 301.0;
			// Both users' tokens fall due at this point. The wait is for the member's record,
			// which takes its mute state from the document just read.
			ASSERT_TRUE(Voice.TickUntil([&] { return Member->GetRtcRoom()->IsHardMuted() == (Step.Value == QNV_TRUE); }));
			// Only the member's room changes: the owner's refresh states no mute for it.
			Voice.TickTimes(10);
			EXPECT_EQ(Voice.Rtc().SendingUpdates().size(), Updates + 1);
			EXPECT_EQ(Voice.Rtc().SendingUpdates().back(), Room + Step.Sending);
			EXPECT_FALSE(Owner->GetRtcRoom()->IsHardMuted());
			EXPECT_TRUE(Member->GetRtcRoom()->IsConnected()) << "the mute keeps the member in the room";
		}
	});
}

TEST(LobbyVoiceRoomsAgainstEmulator, AHardMuteOnALobbyWithoutVoiceTouchesNoSending)
{
	EXPECT_SCENARIO([] {
		FVoicePlatform Voice;
		const QNV_ProductUserId P2 = LogInProductUser(Voice.Running, "openid-p2").User;
		// Filled in here rather than through CreateWithRoom, because bEnableRTCRoom has to stay
		// unset.
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = Voice.P1;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		Options.BucketId = "eu";
		QNV_Lobby_CreateLobby(Voice.Lobby, &Options, &Voice.Events, OnVoiceCompletion<QNV_Lobby_CreateLobbyCallbackInfo>);
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions == 1; }));
		ASSERT_EQ(Voice.Events.Last, QNV_Success);
		const std::string LobbyId = Voice.Events.LastLobbyId;
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, LobbyId.c_str(), P2, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Voice.Lobby, &Join, &Voice.Events, OnVoiceCompletion<QNV_Lobby_JoinLobbyByIdCallbackInfo>);
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions == 2; }));
		ASSERT_EQ(Voice.Events.Last, QNV_Success);
		const QNV_Lobby_HardMuteMemberOptions Mute{1, LobbyId.c_str(), Voice.P1, P2, QNV_TRUE};
		QNV_Lobby_HardMuteMember(Voice.Lobby, &Mute, &Voice.Events, OnVoiceCompletion<QNV_Lobby_HardMuteMemberCallbackInfo>);
		ASSERT_TRUE(Voice.TickUntil([&] { return Voice.Events.Completions == 3; }));
		EXPECT_EQ(Voice.Events.Last, QNV_Lobby_VoiceNotEnabled);
		// Further than the longest lifetime seen in these tests, 3240 s, so any voice work left
		// waiting on the clock would fall due within the ticks that follow.
		GVoiceSeconds = GVoiceSeconds.load() + 4000.0;
		Voice.TickTimes(10);
		EXPECT_TRUE(Voice.Rtc().SendingUpdates().empty());
		EXPECT_TRUE(Voice.Rtc().Joins.empty());
	});
}
