// A product user's lobby connection against the emulator's lobby WebSocket, on a platform of the
// library's own components with a user logged in through QNV_Connect_Login: what the upgrade
// carries, requests and answers on the wire, a withheld answer's time-out and a server close's
// reconnect; then the platform's lobby client keeping a lobby alive: heartbeats, the recovery of a
// lobby the service lost, the restore after a server close and the logout. One scenario per child
// process.
#include "ConnectEmulatorSupport.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyConnection.h"
#include "Logging/CoreLogChannels.h"

#include <strings.h>

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
using FPairs = std::vector<std::pair<std::string, std::string>>;

// One connection as the emulator logged it.
struct FLobbyUpgrade
{
	// Path, User, Protocol and Headers stay empty when the emulator's entry lacks them; only
	// CloseCode needs a value of its own for "not known".
	std::string Path;
	std::string User;
	std::string Protocol;
	FPairs Headers;
	// The client's frames in order.
	std::vector<std::string> Sent;
	// Stays false while the socket is open, so tests poll it after a close that the client
	// started, since that close reaches the emulator some time later.
	bool bClosed = false;
	long CloseCode = -1;

	// Header names are compared without regard to case, as HTTP requires, and the first match
	// wins. Headers is a list of pairs rather than a map, so repeated headers and their order
	// survive.
	std::string Header(const std::string& Name) const
	{
		for (const auto& [Key, Value] : Headers)
		{
			if (strcasecmp(Key.c_str(), Name.c_str()) == 0)
			{
				return Value;
			}
		}
		// Marks a missing header. A header that is present with an empty value returns an empty
		// string instead, so comparing with this marker tests presence alone.
		return std::string("\x01");
	}
};

// Asks the emulator anew on each call and returns a snapshot, so a condition given to TickUntil
// must call it again rather than keep an earlier result. In the tests entry 0 is the first
// connection and entry 1 the one made by a reconnect.
std::vector<FLobbyUpgrade> LobbyUpgrades(const FEmulatorPlatform& Running)
{
	const std::string Text = ControlCall(Running, "service/lobby/socket/connections");
	std::vector<FLobbyUpgrade> Out;
	FJsonVariant Root;
	// Index 4 of the JSON variant holds an object and index 5 an array; the rest of this function
	// relies on the same two numbers.
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Connections = JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections"));
	if (!Connections.GetIf<5>())
	{
		// No "connections" array counts as no connection and is no failure here. Callers that
		// index the result first check its size or wait until a request has completed.
		return Out;
	}
	for (const FJsonVariant& Entry : **Connections.GetIf<5>())
	{
		const FJsonObject& Object = **Entry.GetIf<4>();
		FLobbyUpgrade Upgrade;
		Upgrade.Path = ReadText(Object, u"path");
		Upgrade.User = ReadText(Object, u"user");
		Upgrade.Protocol = ReadText(Object, u"protocol");
		if (const TStrongPtr<FJsonArray>* Headers = JsonObjectGetField(Object, FString(u"upgrade_headers")).GetIf<5>())
		{
			for (const FJsonVariant& Pair : **Headers)
			{
				const FJsonArray& Items = **Pair.GetIf<5>();
				FString Key;
				FString Value;
				JsonReadString(Items[0], Key);
				JsonReadString(Items[1], Value);
				Upgrade.Headers.emplace_back(Utf8Of(Key), Utf8Of(Value));
			}
		}
		if (const TStrongPtr<FJsonArray>* Frames = JsonObjectGetField(Object, FString(u"frames")).GetIf<5>())
		{
			for (const FJsonVariant& Frame : **Frames)
			{
				// The emulator logs both directions. Keeping just the client's frames lets
				// Sent.size() count requests, resent ones included, without the answers between
				// them.
				if (ReadText(**Frame.GetIf<4>(), u"from") == "client")
				{
					Upgrade.Sent.push_back(ReadText(**Frame.GetIf<4>(), u"text"));
				}
			}
		}
		// "closed" is an object once the socket has ended; with anything else there, bClosed stays
		// false and CloseCode stays -1.
		if (const TStrongPtr<FJsonObject>* Closed = JsonObjectGetField(Object, FString(u"closed")).GetIf<4>())
		{
			Upgrade.bClosed = true;
			int64 Code = -1;
			JsonReadInt64(JsonObjectGetField(**Closed, FString(u"code")), Code);
			Upgrade.CloseCode = static_cast<long>(Code);
		}
		Out.push_back(std::move(Upgrade));
	}
	return Out;
}

// What one request's completion reported. Calls is kept beside bDone because a flag can't show a
// second completion, and several tests check that a resent or cancelled request completes exactly
// once.
struct FOutcome
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	TStrongPtr<FLobbyResponse> Response;
	int Calls = 0;
};

// The returned completion holds a reference to Outcome, so Outcome must live until the request has
// completed or its connection has dropped it.
FLobbyRequestCompletion Record(FOutcome& Outcome)
{
	return FLobbyRequestCompletion([&Outcome](const FLobbyResponseOrResult& Value) {
		++Outcome.Calls;
		Outcome.bDone = true;
		// Alternative 0 is an answer from the service, which carries its own result and may itself
		// be an error. Alternative 1 is a bare result with no answer, as for a time-out or a
		// cancel, and leaves Response null.
		if (Value.ActiveIndex() == 0)
		{
			Outcome.Response = *Value.GetIf<0>();
			Outcome.Result = Outcome.Response->GetResult();
		}
		else
		{
			Outcome.Result = *Value.GetIf<1>();
		}
	});
}

// A platform with LobbySettings (JSON members of the "LobbyClient" section, "" for none) and a
// product user logged in; the emulator's lobby store and sockets start afresh.
struct FLobbyScenario
{
	// LobbySettings is the inside of the section without braces: "InitialRetryDelaySeconds": 1
	// becomes {"LobbyClient": {"InitialRetryDelaySeconds": 1}}. An empty text passes no settings
	// at all rather than an empty section.
	explicit FLobbyScenario(const std::string& LobbySettings = std::string())
		: Running(StartLoginPlatform(std::string(), LobbySettings.empty() ? std::string() : "{\"LobbyClient\": {" + LobbySettings + "}}"))
	{
		// Both resets come before the login and the first send, so that connection 0 in the
		// emulator's log belongs to this scenario.
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		Login = LogInProductUser(Running, "openid-lobby");
		User = UserText(Login.User);
		// This connection is the test's own, apart from the one the platform's lobby client makes.
		// The client tests send nothing on it and count only the client's sockets.
		Connection = FLobbyConnection::Create(TWeakRef<IPlatformInterface>(Running.Platform), Login.User);
	}

	// Sends Request and ticks until it completed.
	bool SendAndWait(const TStrongPtr<FLobbyRequest>& Request, FOutcome& Outcome)
	{
		// The result tells only whether the request completed within the limit. A refused or
		// cancelled request returns true as well, so callers must check Outcome.Result on their
		// own.
		Connection->SendRequest(Request, Request->ToJson(), Record(Outcome));
		return TickUntil(Running.Handle, [&] { return Outcome.bDone; }, 20.0);
	}

	void Stop()
	{
		// The connection is closed and released while the platform still runs, since it holds the
		// platform by a weak reference only.
		Connection->Close(ELobbyConnectionCloseReason::Shutdown);
		Connection.Reset();
		StopPlatform(Running);
	}

	// Declared first because the constructor's initialiser list fills it, and because members are
	// destroyed in reverse order, so Connection goes before it.
	FEmulatorPlatform Running;
	FConnectRecorder Login;
	std::string User;
	TStrongPtr<FLobbyConnection> Connection;
};

// The cast is unchecked: Outcome must hold the answer to a request that returns lobby information,
// such as a successful create. An answer without private data, or without a lock in it, gives an
// empty string.
std::string LockOf(const FOutcome& Outcome)
{
	const auto& Info = static_cast<const FLobbyInfoResponse&>(*Outcome.Response);
	return Info.Document.PrivateData.HasValue() && Info.Document.PrivateData.Get().Lock.HasValue()
		? Utf8Of(Info.Document.PrivateData.Get().Lock.Get())
		: std::string();
}

// Reads the emulator's record of the upgrade and of the frames, then searches the client's log, so
// the same run shows what went on the wire and what was kept out of the log.
TEST(LobbyConnectionAgainstEmulator, TheUpgradeCarriesTheUsersTokenAndTheRequestGoesAsWritten)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// At this verbosity the line for each sent message is written. Without it the line
		// expected at the end would be missing, and the search for leaked text would cover less.
		LogQNVLobby.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FLobbyScenario Scenario;
		ASSERT_EQ(Scenario.Login.Result, QNV_Success);
		const TStrongPtr<FLobbyCreateRequest> Create = MakeStrong<FLobbyCreateRequest>();
		FJsonVariant Options;
		ASSERT_TRUE(ParseJsonText(FString(u"{\"maxPublicPlayers\":4,\"bucket\":\"b1\"}"), Options));
		Create->Options = Options;
		FOutcome Created;
		ASSERT_TRUE(Scenario.SendAndWait(Create, Created));
		ASSERT_EQ(Created.Result, QNV_Success);
		EXPECT_FALSE(LockOf(Created).empty()) << "the owner holds the lock";

		const std::vector<FLobbyUpgrade> Seen = LobbyUpgrades(Scenario.Running);
		ASSERT_EQ(Seen.size(), 1u);
		EXPECT_EQ(Seen[0].Path, "/lobby/v1/deployment-1/ws");
		EXPECT_EQ(Seen[0].User, Scenario.User);
		// The emulator reports the user's id in angle brackets here, which ties the header to the
		// logged-in user without the test having to know the token.
		EXPECT_EQ(Seen[0].Header("Authorization"), "Bearer <" + Scenario.User + ">");
		EXPECT_EQ(Seen[0].Protocol, "wss");
		// These three headers are checked for presence only; their values are not fixed by the
		// test.
		EXPECT_NE(Seen[0].Header("X-Zelk-Correlation-ID"), "\x01");
		EXPECT_NE(Seen[0].Header("User-Agent"), "\x01");
		EXPECT_NE(Seen[0].Header("X-QNV-Version"), "\x01");
		ASSERT_EQ(Seen[0].Sent.size(), 1u);
		// The comparison is of the whole text, so the order of members counts: name, requestId,
		// payload, and the options in the order in which they were parsed above.
		EXPECT_EQ(Seen[0].Sent[0], "{\"name\":\"create\",\"requestId\":\"" + Utf8Of(Create->RequestId)
									   + "\",\"payload\":{\"options\":{\"maxPublicPlayers\":4,\"bucket\":\"b1\"}}}");

		// A second request goes on the same socket.
		const TStrongPtr<FLobbyHeartbeatRequest> Heartbeat = MakeStrong<FLobbyHeartbeatRequest>();
		Heartbeat->Lock = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(LockOf(Created).c_str()));
		// The heartbeat needs both the lock and the lobby's id, and both come from the create's
		// answer.
		Heartbeat->LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		FOutcome Beat;
		ASSERT_TRUE(Scenario.SendAndWait(Heartbeat, Beat));
		EXPECT_EQ(Beat.Result, QNV_Success);
		EXPECT_EQ(LobbyUpgrades(Scenario.Running).size(), 1u) << "one socket per user";

		const std::string Token = AccessTokenOf(Scenario.Running, Scenario.Login.User);
		// Checked first because searching for an empty string succeeds at position 0, which would
		// make each line below look like a leak.
		ASSERT_FALSE(Token.empty());
		for (const std::string& Line : Log.Lines())
		{
			EXPECT_EQ(Line.find(Token), std::string::npos) << Line;
			// A name from the create's payload stands for the payload as a whole: the log may name
			// the request's id and type but must not show its content.
			EXPECT_EQ(Line.find("maxPublicPlayers"), std::string::npos) << Line;
		}
		EXPECT_TRUE(Log.HasLineContaining("LogQNVLobby: VeryVerbose: SendMessage - Sending message: Id: " + Utf8Of(Create->RequestId)
										  + " Type: create \"<Redacted>\""))
			<< Log.Text();
		Scenario.Stop();
	});
}

// Moves the connection's time by hand with Tick, so the time-out is reached without waiting for
// it.
TEST(LobbyConnectionAgainstEmulator, AWithheldAnswerTimesOutWithItsIdAndName)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FLobbyScenario Scenario;
		FOutcome Created;
		ASSERT_TRUE(Scenario.SendAndWait(MakeStrong<FLobbyCreateRequest>(), Created));
		// Only "read" is withheld, and only after the create has completed, so the lobby to read
		// exists.
		ServiceCall(Scenario.Running, "lobby/socket/withhold", "{\"user\":\"" + Scenario.User + "\",\"name\":\"read\"}");
		const TStrongPtr<FLobbyReadRequest> Read = MakeStrong<FLobbyReadRequest>();
		Read->LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		FOutcome Outcome;
		Scenario.Connection->SendRequest(Read, Read->ToJson(), Record(Outcome));
		// The create and the read make two frames. Waiting for the second ensures that time is
		// counted against a request that has really been sent.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[0].Sent.size() == 2; }, 20.0));
		// The connection's time is the ticks its client gives it.
		Scenario.Connection->Tick(10.0f);
		// The two ticks bring 10.5 s together, yet the request is still open after them. The next
		// tick adds no time and completes it, so a tick judges the time gathered before it, not
		// its own share.
		Scenario.Connection->Tick(0.5f);
		EXPECT_FALSE(Outcome.bDone);
		Scenario.Connection->Tick(0.0f);
		EXPECT_EQ(Outcome.Calls, 1);
		EXPECT_EQ(Outcome.Result, QNV_TimedOut);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Message timeout: " + Utf8Of(Read->RequestId) + " type: read")) << Log.Text();
		Scenario.Stop();
	});
}

// Leaves two requests of different kinds unanswered on one socket and closes it from the service's
// side, to show which kind is sent again and which ends.
TEST(LobbyConnectionAgainstEmulator, AServerCloseReconnectsAndResendsWhatMayGoAgain)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// A first retry delay of one second keeps the reconnect well within the time limits of the
		// waits below.
		FLobbyScenario Scenario("\"InitialRetryDelaySeconds\": 1");
		FOutcome Created;
		ASSERT_TRUE(Scenario.SendAndWait(MakeStrong<FLobbyCreateRequest>(), Created));
		const FString LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		// Both withheld, then the service closes: the read goes again after the reconnect, the
		// heartbeat is cancelled.
		ServiceCall(Scenario.Running, "lobby/socket/withhold", "{\"user\":\"" + Scenario.User + "\",\"name\":\"read\"}");
		ServiceCall(Scenario.Running, "lobby/socket/withhold", "{\"user\":\"" + Scenario.User + "\",\"name\":\"heartbeat\"}");
		const TStrongPtr<FLobbyReadRequest> Read = MakeStrong<FLobbyReadRequest>();
		Read->LobbyId = LobbyId;
		const TStrongPtr<FLobbyHeartbeatRequest> Heartbeat = MakeStrong<FLobbyHeartbeatRequest>();
		Heartbeat->LobbyId = LobbyId;
		FOutcome ReadOutcome;
		FOutcome BeatOutcome;
		Scenario.Connection->SendRequest(Read, Read->ToJson(), Record(ReadOutcome));
		Scenario.Connection->SendRequest(Heartbeat, Heartbeat->ToJson(), Record(BeatOutcome));
		// Create, read and heartbeat make three frames. Both withheld requests must have reached
		// the service before the close, otherwise they would be unsent rather than unanswered.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[0].Sent.size() == 3; }, 20.0));
		ServiceCall(Scenario.Running, "lobby/socket/close", "{\"user\":\"" + Scenario.User + "\",\"code\":4000,\"reason\":\"maintenance\"}");
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return ReadOutcome.bDone; }, 20.0));
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection ConnectionFailure Retry: true")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: Lobby Connection restored, resending")) << Log.Text();
		EXPECT_EQ(BeatOutcome.Result, QNV_Canceled);
		EXPECT_EQ(ReadOutcome.Calls, 1);
		EXPECT_EQ(ReadOutcome.Result, QNV_Success) << "the resent read is answered as it was first";
		const std::vector<FLobbyUpgrade> Seen = LobbyUpgrades(Scenario.Running);
		ASSERT_EQ(Seen.size(), 2u);
		EXPECT_EQ(Seen[0].CloseCode, 4000);
		// One frame on the second socket means the read alone was sent again; a resent heartbeat
		// would make it two.
		ASSERT_EQ(Seen[1].Sent.size(), 1u);
		// The text includes the requestId, so equality shows that the request kept its id and was
		// not built anew.
		EXPECT_EQ(Seen[1].Sent[0], Utf8Of(Read->ToJson()));

		Scenario.Connection->Close(ELobbyConnectionCloseReason::LoggedOut);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection LoggedOut Retry: false"));
		EXPECT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[1].bClosed; }, 20.0));
		// 1000 is the WebSocket code for a normal closure, sent by the client, unlike the 4000
		// that the service gave for the first socket.
		EXPECT_EQ(LobbyUpgrades(Scenario.Running)[1].CloseCode, 1000);
		Scenario.Stop();
	});
}

// The service applied the create but its answer was lost with the socket: the create goes again
// with its id after the reconnect and the service answers it as it did, without a second lobby.
TEST(LobbyConnectionAgainstEmulator, ACreateCutAfterTheServiceAppliedItCompletesOnceWithOneLobby)
{
	EXPECT_SCENARIO([] {
		FLobbyScenario Scenario("\"InitialRetryDelaySeconds\": 1");
		ServiceCall(Scenario.Running, "lobby/socket/withhold", "{\"user\":\"" + Scenario.User + "\",\"name\":\"create\"}");
		const TStrongPtr<FLobbyCreateRequest> Create = MakeStrong<FLobbyCreateRequest>();
		FOutcome Created;
		Scenario.Connection->SendRequest(Create, Create->ToJson(), Record(Created));
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] {
			const std::vector<FLobbyUpgrade> Seen = LobbyUpgrades(Scenario.Running);
			// This is the scenario's first request, so the early polls can find no connection yet;
			// the empty check keeps them from indexing an empty list.
			return !Seen.empty() && Seen[0].Sent.size() == 1;
		}, 20.0));
		ServiceCall(Scenario.Running, "lobby/socket/close", "{\"user\":\"" + Scenario.User + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Created.bDone; }, 20.0));
		EXPECT_EQ(Created.Calls, 1);
		ASSERT_EQ(Created.Result, QNV_Success);
		const std::vector<FLobbyUpgrade> Seen = LobbyUpgrades(Scenario.Running);
		ASSERT_EQ(Seen.size(), 2u);
		ASSERT_EQ(Seen[1].Sent.size(), 1u);
		EXPECT_EQ(Seen[1].Sent[0], Seen[0].Sent[0]) << "the same text, the same id";
		// A read of the lobby shows the one the service made first, with its one member.
		const TStrongPtr<FLobbyReadRequest> Read = MakeStrong<FLobbyReadRequest>();
		Read->LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		FOutcome ReadOutcome;
		ASSERT_TRUE(Scenario.SendAndWait(Read, ReadOutcome));
		ASSERT_EQ(ReadOutcome.Result, QNV_Success);
		// A second create applied by the service would not show in the create's own answer, so the
		// lobby is read back.
		EXPECT_EQ(static_cast<const FLobbyInfoResponse&>(*ReadOutcome.Response).Document.PublicData.TotalPlayers, 1);
		Scenario.Stop();
	});
}

// The lobby client's clock, moved by the tests.
double GLobbySeconds = 5000.0;
// Time stands still between the tests' additions, however often TickUntil ticks, so an interval
// ends exactly when a test says so.
double ReadLobbyClock()
{
	return GLobbySeconds;
}

// Call this before a lobby is made, so that the times kept for its heartbeats are all taken from
// the test's clock.
FLobbyClient& LobbyClientOf(const FLobbyScenario& Scenario)
{
	FLobbyClient* Client = dynamic_cast<FLobbyClient*>(Scenario.Running.Platform->GetLobby().Get());
	EXPECT_NE(Client, nullptr) << "the platform builds the lobby client";
	Client->SetClock(&ReadLobbyClock);
	return *Client;
}

// Sends "create" through the client and keeps the answer as the user's lobby, as creating does.
TStrongPtr<FLobbyDetails> CreateThroughClient(FLobbyScenario& Scenario, FLobbyClient& Client)
{
	const QNV_ProductUserId User = Scenario.Login.User;
	FOutcome Created;
	// The count is raised before the send and lowered after the wait, before the result is looked
	// at, so it is balanced on failure too. It is read again for the second change rather than
	// restored from a saved value.
	Client.SetCreatesInFlight(User, Client.GetCreatesInFlight(User) + 1);
	Client.SendRequest(User, MakeStrong<FLobbyCreateRequest>(), Record(Created));
	EXPECT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Created.bDone; }, 20.0));
	Client.SetCreatesInFlight(User, Client.GetCreatesInFlight(User) - 1);
	if (Created.Result != QNV_Success)
	{
		ADD_FAILURE() << Created.Result;
		// Callers must check for null before using the lobby.
		return TStrongPtr<FLobbyDetails>();
	}
	const TStrongPtr<FLobbyDetails> Lobby = Client.CreateLobbyRecord(User);
	// The local member is the creator's own record; the document brings the others.
	Lobby->AddMember(User, ELobbyMemberPlatform::Other);
	// The record was made from the user alone; the lobby id and the lock that the tests read later
	// come from this document.
	ApplyLobbyDocument(static_cast<const FLobbyInfoResponse&>(*Created.Response).Document, *Lobby, ELobbyDocumentSource::Joined);
	Lobby->SetRecoveryState(ELobbyRecordState::Active);
	// Handed to the client last, when the record is filled in and active, so the client's ticks
	// don't meet a half-built lobby.
	Client.AddLobby(User, Lobby);
	return Lobby;
}

std::string NameOf(const std::string& Frame)
{
	const size_t Start = Frame.find("\"name\":\"");
	// The searched text is 8 characters long. In {"name":"join",... it starts at 1, the value at 9
	// and the closing quote is at 13, so 13 - 1 - 8 = 4 characters give "join". The first match is
	// the frame's own name, since that is written before the payload.
	return Start == std::string::npos ? std::string() : Frame.substr(Start + 8, Frame.find('"', Start + 8) - Start - 8);
}

std::vector<std::string> FrameNames(const FLobbyUpgrade& Upgrade)
{
	std::vector<std::string> Names;
	for (const std::string& Frame : Upgrade.Sent)
	{
		Names.push_back(NameOf(Frame));
	}
	return Names;
}

// Steps the clock through two heartbeats, a recovery and a third heartbeat: from 5000, beats go at
// 5030 and 5060, "recover" at 5061 and the last beat by 5091.
TEST(LobbyClientAgainstEmulator, HeartbeatsKeepTheLobbyAndTheOwnerRecoversALostOne)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FLobbyScenario Scenario;
		FLobbyClient& Client = LobbyClientOf(Scenario);
		const TStrongPtr<FLobbyDetails> Lobby = CreateThroughClient(Scenario, Client);
		ASSERT_TRUE(Lobby);
		const std::string LobbyId = Utf8Of(Lobby->GetLobbyId());
		const std::string Lock = Utf8Of(Lobby->GetLock().Get());
		// Counts on the first socket only, and the create is already one of its frames.
		const auto SentCount = [&] { return LobbyUpgrades(Scenario.Running).at(0).Sent.size(); };

		// Nothing before one interval; then a heartbeat with the lock.
		GLobbySeconds += 29.0;
		Client.Tick(0.0f);
		EXPECT_EQ(SentCount(), 1u);
		GLobbySeconds += 1.0;
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return SentCount() == 2u; }, 20.0));
		const std::string Beat = LobbyUpgrades(Scenario.Running)[0].Sent[1];
		EXPECT_EQ(NameOf(Beat), "heartbeat");
		EXPECT_NE(Beat.find("\"payload\":{\"lock\":\"" + Lock + "\",\"lobbyId\":\"" + LobbyId + "\"}}"), std::string::npos) << Beat;
		// The frame's arrival does not mean that its answer is back. Moving the clock before the
		// heartbeat has ended would mix two heartbeats.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Lobby->GetKeepAlive().RequestsInFlight == 0; }, 20.0));

		// The service loses the lobby: the next heartbeat finds it missing and one recovery wait
		// later the owner re-creates it with "recover".
		ServiceCall(Scenario.Running, "lobby/socket/forget", "{\"deployment\":\"deployment-1\",\"lobbyId\":\"" + LobbyId + "\"}");
		GLobbySeconds += 30.0;
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Lobby->GetRecoveryState() == ELobbyRecordState::NeedsRecovery; }, 20.0));
		GLobbySeconds += 0.5;
		Client.Tick(0.0f);
		// Half a second into the wait there are still three frames: the create and two heartbeats.
		// The next half second completes the one-second wait.
		EXPECT_EQ(SentCount(), 3u);
		GLobbySeconds += 0.5;
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Lobby->GetRecoveryState() == ELobbyRecordState::Active; }, 20.0)) << Log.Text();
		EXPECT_EQ(FrameNames(LobbyUpgrades(Scenario.Running)[0]), (std::vector<std::string>{"create", "heartbeat", "heartbeat", "recover"}));
		EXPECT_TRUE(Log.HasLineContaining("Lobby recovered. UserId: ")) << Log.Text();
		// The lobby is re-created under its old lock, so the owner's record stays valid.
		EXPECT_EQ(Utf8Of(Lobby->GetLock().Get()), Lock);

		// The recovered lobby answers heartbeats again.
		GLobbySeconds += 30.0;
		// Five frames: create, two heartbeats, recover and the new heartbeat. The second condition
		// waits for its answer, without which the failure count below would say nothing.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return SentCount() == 5u && Lobby->GetKeepAlive().RequestsInFlight == 0; }, 20.0));
		EXPECT_EQ(Lobby->GetKeepAlive().ConsecutiveFailures, 0);
		Scenario.Stop();
	});
}

TEST(LobbyClientAgainstEmulator, AServerCloseRestoresTheLobbyAndLogoutClosesTheSocket)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FLobbyScenario Scenario("\"InitialRetryDelaySeconds\": 1");
		FLobbyClient& Client = LobbyClientOf(Scenario);
		const TStrongPtr<FLobbyDetails> Lobby = CreateThroughClient(Scenario, Client);
		ASSERT_TRUE(Lobby);
		const std::string LobbyId = Utf8Of(Lobby->GetLobbyId());
		const std::string Lock = Utf8Of(Lobby->GetLock().Get());
		std::vector<QNV_EResult> Waiting;
		ServiceCall(Scenario.Running, "lobby/socket/close", "{\"user\":\"" + Scenario.User + "\",\"code\":4000,\"reason\":\"maintenance\"}");
		// Caught in the restoring state on purpose, because the completion added next must be
		// queued before the restore ends.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Lobby->GetRecoveryState() == ELobbyRecordState::Restoring; }, 20.0));
		// An update made while the lobby is restoring completes after the restore.
		Lobby->GetDeferredCompletions().Add([&Waiting](QNV_EResult Result) { Waiting.push_back(Result); });
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Log.HasLineContaining("Successfully restored "); }, 20.0)) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection ConnectionFailure Retry: true")) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining(" to lobby " + LobbyId)) << Log.Text();
		EXPECT_EQ(Lobby->GetRecoveryState(), ELobbyRecordState::Active);
		// Comparing the whole list checks both the result and that the queued completion ran just
		// once.
		EXPECT_EQ(Waiting, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLobbyUpgrade> Seen = LobbyUpgrades(Scenario.Running);
		ASSERT_EQ(Seen.size(), 2u);
		EXPECT_EQ(FrameNames(Seen[1]), (std::vector<std::string>{"join", "lobbydata", "settings"}));
		// The join carries the lock and id that the client already held, which is how it returns
		// to the same lobby instead of making another.
		EXPECT_NE(Seen[1].Sent[0].find("\"payload\":{\"lock\":\"" + Lock + "\",\"lobbyId\":\"" + LobbyId + "\"}"), std::string::npos)
			<< Seen[1].Sent[0];

		// The client is told of the status change directly, without a logout through the platform.
		// The lobby must be gone as soon as the call returns, while the socket's close is waited
		// for.
		Client.OnConnectLoginStatusChanged(Scenario.Login.User, 2, 0);
		EXPECT_EQ(Client.NumLobbies(Scenario.Login.User), 0);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection LoggedOut Retry: false")) << Log.Text();
		EXPECT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[1].bClosed; }, 20.0));
		EXPECT_EQ(LobbyUpgrades(Scenario.Running)[1].CloseCode, 1000);
		Scenario.Stop();
	});
}

// Puts two kinds of heartbeat failure side by side: one that is retried with the lobby kept, and
// one that ends the lobby and its connection.
TEST(LobbyClientAgainstEmulator, FailedHeartbeatsRetryAfterTheirBackOffAndAnInvalidLockDropsTheLobby)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FLobbyScenario Scenario;
		FLobbyClient& Client = LobbyClientOf(Scenario);
		const TStrongPtr<FLobbyDetails> Lobby = CreateThroughClient(Scenario, Client);
		ASSERT_TRUE(Lobby);
		const auto SentCount = [&] { return LobbyUpgrades(Scenario.Running).at(0).Sent.size(); };
		// Used together with the frame count: this alone is already true before the heartbeat is
		// sent, and the count alone is true before its answer arrives.
		const auto Settled = [&] { return Lobby->GetKeepAlive().RequestsInFlight == 0; };
		ServiceCall(Scenario.Running, "lobby/socket/error",
			"{\"user\":\"" + Scenario.User + "\",\"name\":\"heartbeat\",\"count\":2,\"statusCode\":429,"
			"\"errorCode\":\"errors.com.zelkgames.lobbies.too_many_requests\"}");
		GLobbySeconds += 30.0;
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return SentCount() == 2u && Settled(); }, 20.0));
		EXPECT_EQ(Lobby->GetKeepAlive().ConsecutiveFailures, 1);
		// The first two failures retry 5 s later each.
		for (const size_t Expected : {3u, 4u})
		{
			// 4.75 and 0.25 are exact in binary, so the sum reaches 5 s without rounding. The
			// check between them shows that nothing is sent early. The first pass uses up the
			// second error; the second pass succeeds.
			GLobbySeconds += 4.75;
			Client.Tick(0.0f);
			EXPECT_EQ(SentCount(), Expected - 1);
			GLobbySeconds += 0.25;
			ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return SentCount() == Expected && Settled(); }, 20.0));
		}
		EXPECT_EQ(Lobby->GetKeepAlive().ConsecutiveFailures, 0) << "the third heartbeat went through";

		ServiceCall(Scenario.Running, "lobby/socket/error",
			"{\"user\":\"" + Scenario.User + "\",\"name\":\"heartbeat\",\"statusCode\":409,"
			"\"errorCode\":\"errors.com.zelkgames.lobbies.invalid_lock\"}");
		GLobbySeconds += 30.0;
		// Unlike the failures above, a single invalid lock is enough: the lobby leaves the client
		// without a retry or a recovery.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Client.NumLobbies(Scenario.Login.User) == 0; }, 20.0));
		EXPECT_TRUE(Log.HasLineContaining(": InvalidLock")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection InvalidLock Retry: false")) << Log.Text();
		EXPECT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[0].bClosed; }, 20.0));
		Scenario.Stop();
	});
}

// "session_ask_timeout" answers send the same text again, at most three times; a fourth ends the
// request timed out.
TEST(LobbyConnectionAgainstEmulator, AskTimeoutsResendTheSameTextAtMostThreeTimes)
{
	EXPECT_SCENARIO([] {
		FLobbyScenario Scenario;
		FOutcome Created;
		ASSERT_TRUE(Scenario.SendAndWait(MakeStrong<FLobbyCreateRequest>(), Created));
		const FString LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		struct FAskCase
		{
			int Timeouts;
			QNV_EResult Expected;
		};
		// Both cases send four frames, so only the result tells them apart. With 3 errors the
		// fourth send is answered; with 4 the fourth send fails too and no resend is left.
		for (const FAskCase& Case : {FAskCase{3, QNV_Success}, FAskCase{4, QNV_TimedOut}})
		{
			ServiceCall(Scenario.Running, "lobby/socket/error",
				"{\"user\":\"" + Scenario.User + "\",\"name\":\"read\",\"count\":" + std::to_string(Case.Timeouts)
					+ ",\"statusCode\":504,\"errorCode\":\"errors.com.zelkgames.lobbies.session_ask_timeout\"}");
			// Both cases share one socket, so frames are counted from here: 1 before the first
			// case (the create) and 5 before the second.
			const size_t Before = LobbyUpgrades(Scenario.Running)[0].Sent.size();
			const TStrongPtr<FLobbyReadRequest> Read = MakeStrong<FLobbyReadRequest>();
			Read->LobbyId = LobbyId;
			FOutcome Outcome;
			ASSERT_TRUE(Scenario.SendAndWait(Read, Outcome)) << Case.Timeouts;
			EXPECT_EQ(Outcome.Calls, 1);
			EXPECT_EQ(Outcome.Result, Case.Expected) << Case.Timeouts;
			const std::vector<std::string> Sent = LobbyUpgrades(Scenario.Running)[0].Sent;
			ASSERT_EQ(Sent.size(), Before + 4) << Case.Timeouts << ": the first and three more";
			for (size_t Index = Before; Index < Sent.size(); ++Index)
			{
				EXPECT_EQ(Sent[Index], Utf8Of(Read->ToJson()));
			}
		}
		Scenario.Stop();
	});
}

// Three reconnects whose upgrades are cut use up the retries: the connection closes and each send
// waiting on it completes once.
TEST(LobbyConnectionAgainstEmulator, ThreeAbortedUpgradesConsumeTheRetriesAndEndEachSendOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		// With the first delay and the longest delay both at one second, the wait does not grow
		// from one retry to the next.
		FLobbyScenario Scenario("\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
		FOutcome Created;
		ASSERT_TRUE(Scenario.SendAndWait(MakeStrong<FLobbyCreateRequest>(), Created));
		const FString LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		ServiceCall(Scenario.Running, "lobby/socket/withhold", "{\"user\":\"" + Scenario.User + "\",\"name\":\"read\"}");
		const TStrongPtr<FLobbyReadRequest> Read = MakeStrong<FLobbyReadRequest>();
		Read->LobbyId = LobbyId;
		FOutcome Kept;
		Scenario.Connection->SendRequest(Read, Read->ToJson(), Record(Kept));
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[0].Sent.size() == 2; }, 20.0));
		// Set up before the close, so that the very first reconnect already meets an aborted
		// upgrade.
		ServiceCall(Scenario.Running, "lobby/socket/abort", "{\"count\":3}");
		ServiceCall(Scenario.Running, "lobby/socket/close", "{\"user\":\"" + Scenario.User + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Log.Contains("LogQNVLobby: Log: Retries consumed, closing connection"); }, 30.0))
			<< Log.Text();
		// A send while the last reconnect was under way waited for it.
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Kept.bDone; }, 20.0));
		EXPECT_EQ(Scenario.Connection->GetState(), ELobbyConnectionState::NotConnected);
		EXPECT_EQ(Kept.Calls, 1);
		EXPECT_EQ(Kept.Result, QNV_Canceled) << "the kept read ends with the connection";
		const std::vector<FLobbyUpgrade> Seen = LobbyUpgrades(Scenario.Running);
		EXPECT_EQ(Seen.size(), 4u) << "the first connection and three cut upgrades";
		// Further ticks give a second completion or another upgrade the chance to appear before
		// both counts are checked again.
		for (int Tick = 0; Tick < 5; ++Tick)
		{
			QNV_Platform_Tick(Scenario.Running.Handle);
		}
		EXPECT_EQ(Kept.Calls, 1);
		EXPECT_EQ(LobbyUpgrades(Scenario.Running).size(), 4u) << "no fourth reconnect";
		Scenario.Stop();
	});
}

// Upgrades the service refuses with 403 or 503. The WebSockets layer reports both alike ("upgrade
// response not 101", without the status), which reads as a refused authorisation: the send ends at
// once and nothing reconnects, a 503 included.
TEST(LobbyConnectionAgainstEmulator, RefusedUpgradesEndTheSendsWaitingForThem)
{
	for (const int Status : {403, 503})
	{
		EXPECT_SCENARIO([Status] {
			FCapturedLogLines Log;
			FLobbyScenario Scenario("\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
			// Two refusals are prepared though one upgrade is expected: a wrong second attempt
			// would be refused as well and show up in the connection count, not succeed.
			for (int Refusal = 0; Refusal < 2; ++Refusal)
			{
				ServiceCall(Scenario.Running, "lobby/socket/refuse", "{\"status\":" + std::to_string(Status) + "}");
			}
			FOutcome Created;
			// True here means only that the send ended; that it was refused is checked below.
			ASSERT_TRUE(Scenario.SendAndWait(MakeStrong<FLobbyCreateRequest>(), Created)) << Status;
			for (int Tick = 0; Tick < 5; ++Tick)
			{
				QNV_Platform_Tick(Scenario.Running.Handle);
			}
			EXPECT_EQ(Created.Calls, 1) << Status;
			EXPECT_EQ(Created.Result, QNV_AccessDenied) << Status;
			EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection ConnectionFailure Retry: false")) << Status << Log.Text();
			EXPECT_EQ(Scenario.Connection->GetState(), ELobbyConnectionState::NotConnected);
			EXPECT_EQ(LobbyUpgrades(Scenario.Running).size(), 1u) << Status << ": no second upgrade";
			Scenario.Stop();
		});
	}
}

// While the network is offline a lost connection waits, however long; once online it reconnects
// and the lobby is restored.
TEST(LobbyClientAgainstEmulator, AnOfflineNetworkHoldsTheReconnectUntilItIsOnline)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FLobbyScenario Scenario("\"InitialRetryDelaySeconds\": 1, \"MaxRetryIntervalSeconds\": 1");
		FLobbyClient& Client = LobbyClientOf(Scenario);
		const TStrongPtr<FLobbyDetails> Lobby = CreateThroughClient(Scenario, Client);
		ASSERT_TRUE(Lobby);
		// Reconnects run on the platform's clock and heartbeats on the client's own. Holding the
		// first and leaving GLobbySeconds alone means no heartbeat comes due while the minute
		// passes.
		HoldPlatformClock(Scenario.Running);
		// Set before the service closes the socket, so that the loss itself is met while offline.
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Scenario.Running.Handle, QNV_NS_Offline), QNV_Success);
		ServiceCall(Scenario.Running, "lobby/socket/close", "{\"user\":\"" + Scenario.User + "\",\"code\":4000,\"reason\":\"cut\"}");
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Lobby->GetRecoveryState() == ELobbyRecordState::Restoring; }, 20.0));
		// A minute on the platform's clock: no reconnect is scheduled while offline.
		PlatformFakes::FFakeClock::Seconds += 60.0;
		for (int Tick = 0; Tick < 5; ++Tick)
		{
			QNV_Platform_Tick(Scenario.Running.Handle);
		}
		EXPECT_EQ(LobbyUpgrades(Scenario.Running).size(), 1u);
		EXPECT_EQ(Lobby->GetRecoveryState(), ELobbyRecordState::Restoring);
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Scenario.Running.Handle, QNV_NS_Online), QNV_Success);
		// Two seconds exceed the one-second retry delay set above, and the held clock would not
		// pass it by itself.
		PlatformFakes::FFakeClock::Seconds += 2.0;
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return Lobby->GetRecoveryState() == ELobbyRecordState::Active; }, 20.0)) << Log.Text();
		EXPECT_EQ(LobbyUpgrades(Scenario.Running).size(), 2u);
		EXPECT_TRUE(Log.HasLineContaining("Successfully restored "));
		Scenario.Stop();
	});
}
} // namespace
