// The P2P client's relayed connections and its NAT query against a real TURN server: coturn on
// 127.0.0.1 sharing the emulator's TURN secret, so that the REST credentials the emulator hands out
// are the ones coturn accepts. One scenario per process; each starts its own coturn.
#include "MessagingEmulatorSupport.h"
#include "P2P/P2PClient.h"
#include "RtcTurnServer.h"
#include "qnv_p2p.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
FP2PClient& RelayClientOf(QNV_HP2P Handle)
{
	return *ComponentBehindHandle<FP2PClient>(Handle);
}

// The product sections that make coturn the client's relay and STUN server.
std::string RelaySections(const LibRtcTest::FTurnServer& Turn)
{
	return "{\"P2PClient\": {\"IceServers\": [\"stun:" + Turn.Address() + "\", \"turn:" + Turn.Address() + "?transport=udp\"]}}";
}

// The P2P types B's relay log holds, in sending order.
std::vector<std::string> RelayTypesSentBy(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const std::string Log = Messaging(Running, "sent", "{\"user\":\"" + UserText(User) + "\"}");
	std::vector<std::string> Types;
	const std::string Prefix = "com.zelkgames.p2p.";
	for (size_t At = Log.find(Prefix); At != std::string::npos; At = Log.find(Prefix, At + 1))
	{
		const size_t End = Log.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", At + Prefix.size());
		Types.push_back(Log.substr(At + Prefix.size(), End - At - Prefix.size()));
	}
	return Types;
}

struct FRelaySeen
{
	std::vector<std::string> Requests;
	// (established type, network type) per report, of each user.
	std::vector<std::pair<int32, int32>> EstablishedA;
	std::vector<std::pair<int32, int32>> EstablishedB;
};

void SeeRelayRequest(const QNV_P2P_OnIncomingConnectionRequestInfo* Info)
{
	static_cast<FRelaySeen*>(Info->ClientData)->Requests.push_back(Info->SocketId->SocketName);
}

void SeeRelayEstablishedA(const QNV_P2P_OnPeerConnectionEstablishedInfo* Info)
{
	static_cast<FRelaySeen*>(Info->ClientData)->EstablishedA.emplace_back(Info->ConnectionEstablishedType, Info->NetworkType);
}

void SeeRelayEstablishedB(const QNV_P2P_OnPeerConnectionEstablishedInfo* Info)
{
	static_cast<FRelaySeen*>(Info->ClientData)->EstablishedB.emplace_back(Info->ConnectionEstablishedType, Info->NetworkType);
}

// The warnings and errors among the captured lines, for a failure's message.
std::string RelayWarningsOf(const FCapturedLogLines& Log)
{
	std::string Out;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.find(": Warning: ") != std::string::npos || Line.find(": Error: ") != std::string::npos)
		{
			Out += "\n" + Line;
		}
	}
	return Out;
}

TEST(P2PRelayAgainstEmulator, ForcedRelayWaitsForCredentialsThenConnectsBothUsersThroughTurn)
{
	EXPECT_SCENARIO([] {
		LibRtcTest::FTurnServer Turn;
		ASSERT_TRUE(Turn.bReady) << "coturn did not start: " << Turn.LogText();
		FEmulatorPlatform Running = StartMessagingPlatform(RelaySections(Turn));
		// The first credentials fail (a reply without its password), the later ones are coturn's.
		QnvAuth(Running, "turn", "{\"secret\": \"" + Turn.Secret + "\", \"ttl\": 600000, \"without\": [\"password\"]}");
		const FConnectRecorder LoginA = LogInProductUser(Running, "p2p-relay-a-" + RunId());
		const FConnectRecorder LoginB = LogInProductUser(Running, "p2p-relay-b-" + RunId());
		ASSERT_EQ(LoginA.Result, QNV_Success);
		ASSERT_EQ(LoginB.Result, QNV_Success);
		const QNV_ProductUserId A = LoginA.User;
		const QNV_ProductUserId B = LoginB.User;
		const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
		ASSERT_NE(P2P, nullptr);
		FP2PClient& Client = RelayClientOf(P2P);
		// ICE gathers on loopback only, where coturn listens.
		ASSERT_NE(Client.GetNetworkManager(), nullptr);
		Client.GetNetworkManager()->SetAllowedAddresses({"127.0.0.1"});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Client.IsTurnCredentialsRequestInFlight(); }));
		ASSERT_FALSE(Client.HasValidTurnCredentials());

		const QNV_P2P_SetRelayControlOptions Forced = {QNV_P2P_SETRELAYCONTROL_API_LATEST, QNV_P2PRC_Forced};
		ASSERT_EQ(QNV_P2P_SetRelayControl(P2P, &Forced), QNV_Success);
		FRelaySeen Seen;
		QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Match"};
		const QNV_P2P_AddNotifyPeerConnectionRequestOptions Listen = {QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST, A, &Match};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionRequest(P2P, &Listen, &Seen, &SeeRelayRequest), 0u);
		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions UpA = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, A, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions UpB = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, B, nullptr};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionEstablished(P2P, &UpA, &Seen, &SeeRelayEstablishedA), 0u);
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionEstablished(P2P, &UpB, &Seen, &SeeRelayEstablishedB), 0u);

		const auto Send = [&](uint8_t Channel, QNV_EPacketReliability Reliability, uint8_t Number) {
			uint8_t Bytes[3] = {Number, Channel, static_cast<uint8_t>(Reliability)};
			QNV_P2P_SendPacketOptions Options = {};
			Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
			Options.LocalUserId = B;
			Options.RemoteUserId = A;
			Options.SocketId = &Match;
			Options.Channel = Channel;
			Options.DataSizeBytes = sizeof(Bytes);
			Options.Data = Bytes;
			Options.bQueueUntilConnected = QNV_TRUE;
			Options.Reliability = Reliability;
			return QNV_P2P_SendPacket(P2P, &Options);
		};

		// Without credentials every signal of B waits in its queue, however long the client ticks.
		LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		LogWebRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FCapturedLogLines Log;
		ASSERT_EQ(Send(1, QNV_P2PR_ReliableOrdered, 0), QNV_Success);
		for (int Tick = 0; Tick < 50; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		const TStrongPtr<FP2PSignalingState> OfB = Client.FindSignalingState(B, A);
		ASSERT_TRUE(OfB);
		EXPECT_EQ(OfB->NumQueued(), 1);
		EXPECT_TRUE(OfB->SentSignals.IsEmpty());
		EXPECT_TRUE(RelayTypesSentBy(Running, B).empty());
		EXPECT_TRUE(Log.HasLineContaining("Queuing signaling message for peer while waiting for turn credentials to be ready."));
		EXPECT_TRUE(Seen.Requests.empty());

		// The credentials arrive: the request goes, and both connect through coturn.
		QnvAuth(Running, "turn", "{\"without\": []}");
		Client.RequestTurnCredentials(Client.GetTurnCredentialsUser().Get());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Client.HasValidTurnCredentials(); }));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.Requests.empty(); }));
		EXPECT_EQ(RelayTypesSentBy(Running, B).front(), "request_connection");
		const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, A, B, &Match};
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
		// A first connection starts both pipelines and makes their DTLS certificates: under the
		// sanitizers on a loaded machine that alone outlasted the usual 20 s.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.EstablishedA.empty() && !Seen.EstablishedB.empty(); }, 60.0))
			<< RelayWarningsOf(Log) << "\nURL " << Utf8Of(Client.GetTurnServerUrl()) << "\n" << Log.Text();
		const std::pair<int32, int32> NewRelayed(QNV_CET_NewConnection, QNV_NCT_RelayedConnection);
		EXPECT_EQ(Seen.EstablishedA.front(), NewRelayed);
		EXPECT_EQ(Seen.EstablishedB.front(), NewRelayed);
		EXPECT_GE(Turn.NumAllocations(), 2u) << "coturn granted each user an allocation";

		// Packets of every reliability cross the relay; the ordered ones keep their order.
		constexpr uint8_t Count = 10;
		for (uint8_t Number = 1; Number <= Count; ++Number)
		{
			ASSERT_EQ(Send(1, QNV_P2PR_ReliableOrdered, Number), QNV_Success);
			ASSERT_EQ(Send(2, QNV_P2PR_ReliableUnordered, Number), QNV_Success);
			ASSERT_EQ(Send(3, QNV_P2PR_Unreliable, Number), QNV_Success);
		}
		std::vector<uint8_t> Ordered;
		int Unordered = 0;
		int Unreliable = 0;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			for (;;)
			{
				const QNV_P2P_ReceivePacketOptions Options = {QNV_P2P_RECEIVEPACKET_API_LATEST, A, 64, nullptr};
				QNV_ProductUserId From = nullptr;
				QNV_P2P_SocketId Socket = {};
				uint8_t Channel = 0;
				uint8_t Data[64] = {};
				uint32_t Written = 0;
				if (QNV_P2P_ReceivePacket(P2P, &Options, &From, &Socket, &Channel, Data, &Written) != QNV_Success)
				{
					break;
				}
				EXPECT_EQ(From, B);
				EXPECT_EQ(Written, 3u);
				EXPECT_EQ(Data[1], Channel);
				if (Channel == 1)
				{
					Ordered.push_back(Data[0]);
				}
				else
				{
					++(Channel == 2 ? Unordered : Unreliable);
				}
			}
			return Ordered.size() == Count + 1u && Unordered == Count && Unreliable == Count;
		})) << Ordered.size() << " " << Unordered << " " << Unreliable;
		EXPECT_TRUE(std::is_sorted(Ordered.begin(), Ordered.end()));
		EXPECT_EQ(Ordered.front(), 0);

		// With both channels fully open, the relay's password (which the layer puts into the TURN
		// address it hands over) shows in no line, nor does an ICE password.
		const std::string Password = Utf8Of(Client.GetTurnCredentials().Get().Password);
		ASSERT_FALSE(Password.empty());
		EXPECT_FALSE(Log.HasLineContaining(Password));
		// Nor in the percent-encoded form of the TURN address: its longest run of letters and
		// digits, which encoding leaves as it is.
		std::string Run;
		std::string Longest;
		for (const char Char : Password + "/")
		{
			Run = std::isalnum(static_cast<unsigned char>(Char)) ? Run + Char : std::string();
			Longest = Run.size() > Longest.size() ? Run : Longest;
		}
		EXPECT_TRUE(Longest.size() < 6 || !Log.HasLineContaining(Longest)) << Longest;
		for (const std::string& Line : Log.Lines())
		{
			const size_t Pwd = Line.find("ice-pwd");
			EXPECT_TRUE(Pwd == std::string::npos || Line.compare(Pwd, 18, "ice-pwd:<Redacted>") == 0) << Line;
		}
		StopPlatform(Running);
		LogQNVP2P.RestoreDefault();
		LogWebRTC.RestoreDefault();
	});
}
struct FNatAnswer
{
	int Caller = 0;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ENATType Type = QNV_NAT_Unknown;
};

void SeeNatAnswer(const QNV_P2P_OnQueryNATTypeCompleteInfo* Info)
{
	auto* Answers = static_cast<std::vector<FNatAnswer>*>(Info->ClientData);
	Answers->push_back(FNatAnswer{static_cast<int>(Answers->size()), Info->ResultCode, Info->NATType});
}

TEST(P2PRelayAgainstEmulator, TwoNatQueriesShareOneProbeOfCoturnAndFindAnOpenNetwork)
{
	EXPECT_SCENARIO([] {
		LibRtcTest::FTurnServer Turn;
		ASSERT_TRUE(Turn.bReady) << "coturn did not start: " << Turn.LogText();
		FEmulatorPlatform Running = StartMessagingPlatform(RelaySections(Turn));
		FCapturedLogLines Log;
		const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
		ASSERT_NE(P2P, nullptr);
		FP2PClient& Client = RelayClientOf(P2P);
		ASSERT_EQ(Client.GetSelectedStunServers().Num(), 1);

		QNV_ENATType Type = QNV_NAT_Open;
		const QNV_P2P_GetNATTypeOptions GetOptions = {QNV_P2P_GETNATTYPE_API_LATEST};
		EXPECT_EQ(QNV_P2P_GetNATType(P2P, &GetOptions, &Type), QNV_NotFound);
		EXPECT_EQ(Type, QNV_NAT_Unknown);

		// Both callers wait for the one probe; neither hears anything inside its call.
		std::vector<FNatAnswer> Answers;
		const QNV_P2P_QueryNATTypeOptions Options = {QNV_P2P_QUERYNATTYPE_API_LATEST};
		QNV_P2P_QueryNATType(P2P, &Options, &Answers, &SeeNatAnswer);
		QNV_P2P_QueryNATType(P2P, &Options, &Answers, &SeeNatAnswer);
		EXPECT_TRUE(Answers.empty());
		EXPECT_TRUE(Client.IsNatQueryInFlight());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Answers.size() == 2; })) << RelayWarningsOf(Log);
		for (int Caller = 0; Caller < 2; ++Caller)
		{
			EXPECT_EQ(Answers[Caller].Caller, Caller);
			EXPECT_EQ(Answers[Caller].Result, QNV_Success);
			EXPECT_EQ(Answers[Caller].Type, QNV_NAT_Open);
		}
		EXPECT_FALSE(Client.IsNatQueryInFlight());
		EXPECT_EQ(Log.Text().find("Starting NAT Detection"), Log.Text().rfind("Starting NAT Detection")) << "one probe";
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Log: NAT Type was None"));
		EXPECT_EQ(QNV_P2P_GetNATType(P2P, &GetOptions, &Type), QNV_Success);
		EXPECT_EQ(Type, QNV_NAT_Open);

		const auto& Events = ComponentAs<FRecordingAnalytics>(Running.Platform->GetAnalytics())->Events;
		std::vector<std::string> NatResults;
		for (const auto& Event : Events)
		{
			if (Utf8Of(Event.Name) == "NatResult")
			{
				std::string Text;
				for (const FEventAttribute& Attribute : Event.Attributes)
				{
					Text += Utf8Of(Attribute.Name) + "=" + Utf8Of(Attribute.Value) + ";";
				}
				NatResults.push_back(Text);
			}
		}
		EXPECT_EQ(NatResults, std::vector<std::string>{"RequestStatus=0;NatType=QNV_ENatType::Open;"});

		// A second query finds the same type: no new event.
		QNV_P2P_QueryNATType(P2P, &Options, &Answers, &SeeNatAnswer);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Answers.size() == 3; }));
		EXPECT_EQ(Answers[2].Type, QNV_NAT_Open);
		EXPECT_EQ(std::count_if(Events.begin(), Events.end(), [](const auto& Event) { return Utf8Of(Event.Name) == "NatResult"; }), 1);
		StopPlatform(Running);
	});
}
} // namespace
