// A product user's lobby connection against the emulator's lobby WebSocket, on a platform of the
// library's own components with a user logged in through QNV_Connect_Login: what the upgrade
// carries, requests and answers on the wire, a withheld answer's time-out and a server close's
// reconnect. One scenario per child process.
#include "ConnectEmulatorSupport.h"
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
	std::string Path;
	std::string User;
	std::string Protocol;
	FPairs Headers;
	// The client's frames in order.
	std::vector<std::string> Sent;
	bool bClosed = false;
	long CloseCode = -1;

	std::string Header(const std::string& Name) const
	{
		for (const auto& [Key, Value] : Headers)
		{
			if (strcasecmp(Key.c_str(), Name.c_str()) == 0)
			{
				return Value;
			}
		}
		return std::string("\x01");
	}
};

std::vector<FLobbyUpgrade> LobbyUpgrades(const FEmulatorPlatform& Running)
{
	const std::string Text = ControlCall(Running, "service/lobby/socket/connections");
	std::vector<FLobbyUpgrade> Out;
	FJsonVariant Root;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Connections = JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections"));
	if (!Connections.GetIf<5>())
	{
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
				if (ReadText(**Frame.GetIf<4>(), u"from") == "client")
				{
					Upgrade.Sent.push_back(ReadText(**Frame.GetIf<4>(), u"text"));
				}
			}
		}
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

struct FOutcome
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	TStrongPtr<FLobbyResponse> Response;
	int Calls = 0;
};

FLobbyRequestCompletion Record(FOutcome& Outcome)
{
	return FLobbyRequestCompletion([&Outcome](const FLobbyResponseOrResult& Value) {
		++Outcome.Calls;
		Outcome.bDone = true;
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
	explicit FLobbyScenario(const std::string& LobbySettings = std::string())
		: Running(StartLoginPlatform(std::string(), LobbySettings.empty() ? std::string() : "{\"LobbyClient\": {" + LobbySettings + "}}"))
	{
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		Login = LogInProductUser(Running, "openid-lobby");
		User = UserText(Login.User);
		Connection = FLobbyConnection::Create(TWeakRef<IPlatformInterface>(Running.Platform), Login.User);
	}

	// Sends Request and ticks until it completed.
	bool SendAndWait(const TStrongPtr<FLobbyRequest>& Request, FOutcome& Outcome)
	{
		Connection->SendRequest(Request, Request->ToJson(), Record(Outcome));
		return TickUntil(Running.Handle, [&] { return Outcome.bDone; }, 20.0);
	}

	void Stop()
	{
		Connection->Close(ELobbyConnectionCloseReason::Shutdown);
		Connection.Reset();
		StopPlatform(Running);
	}

	FEmulatorPlatform Running;
	FConnectRecorder Login;
	std::string User;
	TStrongPtr<FLobbyConnection> Connection;
};

std::string LockOf(const FOutcome& Outcome)
{
	const auto& Info = static_cast<const FLobbyInfoResponse&>(*Outcome.Response);
	return Info.Document.PrivateData.HasValue() && Info.Document.PrivateData.Get().Lock.HasValue()
		? Utf8Of(Info.Document.PrivateData.Get().Lock.Get())
		: std::string();
}

TEST(LobbyConnectionAgainstEmulator, TheUpgradeCarriesTheUsersTokenAndTheRequestGoesAsWritten)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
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
		EXPECT_EQ(Seen[0].Header("Authorization"), "Bearer <" + Scenario.User + ">");
		EXPECT_EQ(Seen[0].Protocol, "wss");
		EXPECT_NE(Seen[0].Header("X-Zelk-Correlation-ID"), "\x01");
		EXPECT_NE(Seen[0].Header("User-Agent"), "\x01");
		EXPECT_NE(Seen[0].Header("X-QNV-Version"), "\x01");
		ASSERT_EQ(Seen[0].Sent.size(), 1u);
		EXPECT_EQ(Seen[0].Sent[0], "{\"name\":\"create\",\"requestId\":\"" + Utf8Of(Create->RequestId)
									   + "\",\"payload\":{\"options\":{\"maxPublicPlayers\":4,\"bucket\":\"b1\"}}}");

		// A second request goes on the same socket.
		const TStrongPtr<FLobbyHeartbeatRequest> Heartbeat = MakeStrong<FLobbyHeartbeatRequest>();
		Heartbeat->Lock = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(LockOf(Created).c_str()));
		Heartbeat->LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		FOutcome Beat;
		ASSERT_TRUE(Scenario.SendAndWait(Heartbeat, Beat));
		EXPECT_EQ(Beat.Result, QNV_Success);
		EXPECT_EQ(LobbyUpgrades(Scenario.Running).size(), 1u) << "one socket per user";

		const std::string Token = AccessTokenOf(Scenario.Running, Scenario.Login.User);
		ASSERT_FALSE(Token.empty());
		for (const std::string& Line : Log.Lines())
		{
			EXPECT_EQ(Line.find(Token), std::string::npos) << Line;
			EXPECT_EQ(Line.find("maxPublicPlayers"), std::string::npos) << Line;
		}
		EXPECT_TRUE(Log.HasLineContaining("LogQNVLobby: VeryVerbose: SendMessage - Sending message: Id: " + Utf8Of(Create->RequestId)
										  + " Type: create \"<Redacted>\""))
			<< Log.Text();
		Scenario.Stop();
	});
}

TEST(LobbyConnectionAgainstEmulator, AWithheldAnswerTimesOutWithItsIdAndName)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FLobbyScenario Scenario;
		FOutcome Created;
		ASSERT_TRUE(Scenario.SendAndWait(MakeStrong<FLobbyCreateRequest>(), Created));
		ServiceCall(Scenario.Running, "lobby/socket/withhold", "{\"user\":\"" + Scenario.User + "\",\"name\":\"read\"}");
		const TStrongPtr<FLobbyReadRequest> Read = MakeStrong<FLobbyReadRequest>();
		Read->LobbyId = static_cast<const FLobbyInfoResponse&>(*Created.Response).Document.PublicData.Id;
		FOutcome Outcome;
		Scenario.Connection->SendRequest(Read, Read->ToJson(), Record(Outcome));
		ASSERT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[0].Sent.size() == 2; }, 20.0));
		// The connection's time is the ticks its client gives it.
		Scenario.Connection->Tick(10.0f);
		Scenario.Connection->Tick(0.5f);
		EXPECT_FALSE(Outcome.bDone);
		Scenario.Connection->Tick(0.0f);
		EXPECT_EQ(Outcome.Calls, 1);
		EXPECT_EQ(Outcome.Result, QNV_TimedOut);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Message timeout: " + Utf8Of(Read->RequestId) + " type: read")) << Log.Text();
		Scenario.Stop();
	});
}

TEST(LobbyConnectionAgainstEmulator, AServerCloseReconnectsAndResendsWhatMayGoAgain)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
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
		ASSERT_EQ(Seen[1].Sent.size(), 1u);
		EXPECT_EQ(Seen[1].Sent[0], Utf8Of(Read->ToJson()));

		Scenario.Connection->Close(ELobbyConnectionCloseReason::LoggedOut);
		EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection LoggedOut Retry: false"));
		EXPECT_TRUE(TickUntil(Scenario.Running.Handle, [&] { return LobbyUpgrades(Scenario.Running)[1].bClosed; }, 20.0));
		EXPECT_EQ(LobbyUpgrades(Scenario.Running)[1].CloseCode, 1000);
		Scenario.Stop();
	});
}
} // namespace
