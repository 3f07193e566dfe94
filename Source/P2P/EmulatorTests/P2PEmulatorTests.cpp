// The P2P client against the emulator, two product users logged in through the C interface: one
// client per platform with the users' states and signal handlers, the packet path through the C
// interface with the limits the SDK configuration sets, ports configured the same way, and the NAT
// query with the network disabled. One scenario per process.
#include "MessagingEmulatorSupport.h"
#include "P2P/P2PClient.h"
#include "qnv_p2p.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// In the handshake and packet scenarios B opens the connection and A listens and accepts; the
// queue-limit scenario has A send instead.
struct FUsers
{
	QNV_ProductUserId A = nullptr;
	QNV_ProductUserId B = nullptr;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed login is
// therefore recorded as a failure, but the scenario goes on with whatever id the recorder holds.
// The two prefixes keep the names apart whatever RunId() adds.
FUsers LogInTwo(const FEmulatorPlatform& Running)
{
	FUsers Users;
	const FConnectRecorder A = LogInProductUser(Running, "p2p-a-" + RunId());
	const FConnectRecorder B = LogInProductUser(Running, "p2p-b-" + RunId());
	EXPECT_EQ(A.Result, QNV_Success);
	EXPECT_EQ(B.Result, QNV_Success);
	Users.A = A.User;
	Users.B = B.User;
	return Users;
}

// Gives the tests the client object behind the C handle, so they can read peers, signalling states
// and credentials that the C interface does not expose. The pointer is dereferenced unchecked:
// callers test the handle for null first, or get it from a running platform.
FP2PClient& ClientOf(QNV_HP2P Handle)
{
	return *ComponentBehindHandle<FP2PClient>(Handle);
}

// The platform's P2P interface with ICE gathering on loopback only: the tests' peers reach each
// other there and nowhere else.
QNV_HP2P LoopbackP2P(const FEmulatorPlatform& Running)
{
	const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
	// With no handle or no network manager the restriction is skipped silently and the handle is
	// returned as it is. That is why the scenarios assert both again before they open a
	// connection.
	if (P2P != nullptr && ClientOf(P2P).GetNetworkManager() != nullptr)
	{
		ClientOf(P2P).GetNetworkManager()->SetAllowedAddresses({"127.0.0.1"});
	}
	return P2P;
}

// Returns a snapshot, so a scenario calls it again after each change it wants to see. If the call
// fails, the failure is recorded and the zeroed struct comes back.
QNV_P2P_PacketQueueInfo QueueInfo(QNV_HP2P P2P)
{
	QNV_P2P_PacketQueueInfo Info = {};
	const QNV_P2P_GetPacketQueueInfoOptions Options = {QNV_P2P_GETPACKETQUEUEINFO_API_LATEST};
	EXPECT_EQ(QNV_P2P_GetPacketQueueInfo(P2P, &Options, &Info), QNV_Success);
	return Info;
}

// Covers both orders of login and client creation: the first user logs in before the interface is
// fetched, the second after. Each must end up with a state whose handler id is on record in the
// user's messaging, and a logout must remove both.
TEST(P2PAgainstEmulator, OneClientWhoseLoggedInUsersHaveStatesAndSignalHandlers)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		const FConnectRecorder First = LogInProductUser(Running, "p2p-first-" + RunId());
		ASSERT_EQ(First.Result, QNV_Success);
		const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
		ASSERT_NE(P2P, nullptr);
		EXPECT_EQ(QNV_Platform_GetP2PInterface(Running.Handle), P2P);
		FP2PClient& Client = ClientOf(P2P);
		// Logged in before the client existed: the replay gave it a state and a handler.
		const TStrongPtr<FP2PLocalPlayerState> FirstState = Client.FindLocalPlayerState(First.User);
		ASSERT_TRUE(FirstState);
		EXPECT_NE(FirstState->MessageHandlerId, 0u);
		EXPECT_TRUE(UserMessaging(Running).HasHandlerRecord(FirstState->MessageHandlerId));

		const FConnectRecorder Second = LogInProductUser(Running, "p2p-second-" + RunId());
		ASSERT_EQ(Second.Result, QNV_Success);
		const TStrongPtr<FP2PLocalPlayerState> SecondState = Client.FindLocalPlayerState(Second.User);
		ASSERT_TRUE(SecondState);
		EXPECT_TRUE(UserMessaging(Running).HasHandlerRecord(SecondState->MessageHandlerId));
		// With two users logged in, the credentials still belong to the one who came first. They
		// pass to the second only when the first logs out, as the last check shows.
		ASSERT_TRUE(Client.GetTurnCredentialsUser().HasValue());
		EXPECT_EQ(Client.GetTurnCredentialsUser().Get(), First.User);

		// The library has no product-user logout through its interface: the hook as Connect calls it.
		const uint64 Handler = FirstState->MessageHandlerId;
		Client.OnConnectLoginStatusChanged(First.User, 2, 0);
		EXPECT_FALSE(Client.FindLocalPlayerState(First.User));
		EXPECT_FALSE(UserMessaging(Running).HasHandlerRecord(Handler));
		EXPECT_EQ(Client.GetTurnCredentialsUser().Get(), Second.User);
		StopPlatform(Running);
	});
}

// Follows the relay credentials from the request the client makes by itself, through the fields of
// the reply, to a second request whose reply is incomplete. The second half shows that a failed
// request does not leave the earlier credentials in use.
TEST(P2PAgainstEmulator, TurnCredentialsComeForTheFirstUserWithItsBearerAndAFailureIsRetried)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		// Set before the interface is fetched, because the client then asks for credentials with
		// no call from the test. The lifetime is in milliseconds: 600000 is the 600 seconds that
		// the expiry check below expects.
		QnvAuth(Running, "turn", R"({"ttl": 600000})");
		const FConnectRecorder First = LogInProductUser(Running, "p2p-turn-" + RunId());
		ASSERT_EQ(First.Result, QNV_Success);
		const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
		ASSERT_NE(P2P, nullptr);
		FP2PClient& Client = ClientOf(P2P);
		// The wait ends when the request is over, whether it succeeded or failed, so validity
		// needs its own check afterwards.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Client.IsTurnCredentialsRequestInFlight(); }));
		ASSERT_TRUE(Client.HasValidTurnCredentials());
		const std::string Name = Utf8Of(Client.GetTurnCredentials().Get().Username);
		// Compares what follows the first colon of the user name with the user's id. Without a
		// colon, find gives npos, npos + 1 wraps to 0 and the whole name is compared.
		EXPECT_EQ(Name.substr(Name.find(':') + 1), UserText(First.User));
		// Ten minutes from the reply.
		EXPECT_NEAR(Client.GetTurnCredentials().Get().ExpiresAt - MonotonicSeconds(), 600.0, 30.0);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/auth/v1/turn/credentials");
		// One request and no more: creating the client for a user who is already logged in must
		// not ask twice.
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		// The parameters travel in the query and the body stays empty, although the content type
		// is that of a form. The username parameter is present with no value.
		EXPECT_EQ(Sent[0].Query, "service=turn&username=");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, First.User));
		EXPECT_EQ(Sent[0].Body, "");

		// A reply without its password fails the request: placeholders, never valid.
		QnvAuth(Running, "turn", R"({"without": ["password"]})");
		// Called directly, because the credentials in hand still have close to ten minutes to run
		// and the test cannot wait for them to lapse.
		Client.RequestTurnCredentials(First.User);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Client.IsTurnCredentialsRequestInFlight(); }));
		// The first reply would still have been good by its time, so this shows that the failure
		// replaced it.
		EXPECT_FALSE(Client.HasValidTurnCredentials());
		EXPECT_TRUE(Client.GetTurnCredentials().Get().Username.IsEmpty());
		StopPlatform(Running);
	});
}

// Its address is handed to the C interface as ClientData and comes back in the callbacks, which
// cast it to this type. It must therefore outlive the listeners: a scenario that runs to its end
// stops the platform while this is still in scope.
struct FHandshakeSeen
{
	std::vector<std::string> Requests;
	std::vector<int32> ClosedA;
	std::vector<int32> ClosedB;
};

// Copies the socket name into a string of its own, so nothing that Info points to is kept after
// the callback returns.
void SeeRequest(const QNV_P2P_OnIncomingConnectionRequestInfo* Info)
{
	static_cast<FHandshakeSeen*>(Info->ClientData)->Requests.push_back(Info->SocketId->SocketName);
}

// Does not look at the local user: the listener registered for A gets this function and the one
// for B gets SeeClosedB, which keeps the two sides' reasons apart.
void SeeClosedA(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	static_cast<FHandshakeSeen*>(Info->ClientData)->ClosedA.push_back(Info->Reason);
}

void SeeClosedB(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	static_cast<FHandshakeSeen*>(Info->ClientData)->ClosedB.push_back(Info->Reason);
}

// The positions of the P2P message types in a user's relay log, in sending order.
std::vector<std::string> RelayedTypes(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const std::string Log = Messaging(Running, "sent", "{\"user\":\"" + UserText(User) + "\"}");
	std::vector<std::string> Types;
	const std::string Prefix = "com.zelkgames.p2p.";
	// Searches the log as plain text, without parsing the JSON. Each search starts one character
	// after the last match, so repeated messages are listed as often as they were relayed, which
	// lets callers count resends.
	for (size_t At = Log.find(Prefix); At != std::string::npos; At = Log.find(Prefix, At + 1))
	{
		// The type ends at the first character that is neither a lower-case letter nor an
		// underscore, such as the closing quote: from the prefix followed by request_connection"
		// it takes request_connection. If the log ended there, End would be npos and substr would
		// take the rest.
		const size_t End = Log.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", At + Prefix.size());
		Types.push_back(Log.substr(At + Prefix.size(), End - At - Prefix.size()));
	}
	return Types;
}

// Runs the handshake alone, through the relay: B's packet triggers a request, A's listener hears
// it, A accepts, and both sides acknowledge. The close then has to reach both users with different
// reasons. No packet delivery is checked here.
TEST(P2PAgainstEmulator, ARequestThroughTheRelayIsAcceptedAndTheCloseReachesThePeer)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		const FUsers Users = LogInTwo(Running);
		const QNV_HP2P P2P = LoopbackP2P(Running);
		ASSERT_NE(P2P, nullptr);
		ASSERT_NE(ClientOf(P2P).GetNetworkManager(), nullptr);
		FP2PClient& Client = ClientOf(P2P);
		FHandshakeSeen Seen;
		QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Match"};
		// This listener names the socket it wants. The closed listeners below pass null instead
		// and still hear about Match.
		const QNV_P2P_AddNotifyPeerConnectionRequestOptions Listen = {QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST, Users.A, &Match};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionRequest(P2P, &Listen, &Seen, &SeeRequest), 0u);
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions ClosedA = {QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST, Users.A, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions ClosedB = {QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST, Users.B, nullptr};
		QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &ClosedA, &Seen, &SeeClosedA);
		QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &ClosedB, &Seen, &SeeClosedB);

		// B sends with the automatic acceptance: its request goes through the relay to A.
		uint8_t Bytes[8] = {1, 2, 3};
		QNV_P2P_SendPacketOptions Send = {};
		Send.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
		Send.LocalUserId = Users.B;
		Send.RemoteUserId = Users.A;
		Send.SocketId = &Match;
		Send.DataSizeBytes = sizeof(Bytes);
		Send.Data = Bytes;
		// There is no connection yet, and without this flag the packet would be discarded. The
		// request to A would go out either way, as the queue-limit scenario shows.
		Send.bQueueUntilConnected = QNV_TRUE;
		Send.Reliability = QNV_P2PR_ReliableOrdered;
		ASSERT_EQ(QNV_P2P_SendPacket(P2P, &Send), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.Requests.empty(); }));
		EXPECT_EQ(Seen.Requests, std::vector<std::string>{"Match"});

		const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, Users.A, Users.B, &Match};
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
		// Looks the peer and the connection up afresh on every call and answers false while either
		// does not exist, so it can be polled from the start of the handshake.
		const auto AcceptedAt = [&](QNV_ProductUserId Local, QNV_ProductUserId Remote) {
			const TStrongPtr<FRtcPeer> Peer = Client.FindPeer(Local, Remote);
			const TStrongPtr<FRtcPeerConnectionInfo> Connection = Peer ? Peer->FindConnectionBySocket(FP2PSocketId(Match)) : nullptr;
			return Connection && Connection->IsAccepted();
		};
		// B is the side to wait for, since A's acceptance has to travel through the relay. By the
		// time B has it, A must count the connection as accepted too, so A is checked without a
		// wait.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AcceptedAt(Users.B, Users.A); }));
		EXPECT_TRUE(AcceptedAt(Users.A, Users.B));

		// Each side acknowledged the other's handshake in one batch.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const std::vector<std::string> FromA = RelayedTypes(Running, Users.A);
			return std::count(FromA.begin(), FromA.end(), "acknowledge_messages") >= 1;
		}));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const std::vector<std::string> FromB = RelayedTypes(Running, Users.B);
			return std::count(FromB.begin(), FromB.end(), "acknowledge_messages") >= 1;
		}));
		// Only the first message of each user is pinned down. How many signals and
		// acknowledgements follow depends on timing, so the rest of the list is not compared.
		EXPECT_EQ(RelayedTypes(Running, Users.B).front(), "request_connection");
		EXPECT_EQ(RelayedTypes(Running, Users.A).front(), "accept_connection");
		// A signal stays in SentSignals until the other side acknowledges it. Waiting for the list
		// to empty means the close below starts with nothing of B's handshake outstanding.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const TStrongPtr<FP2PSignalingState> State = Client.FindSignalingState(Users.B, Users.A);
			return State && State->SentSignals.IsEmpty();
		}));

		const QNV_P2P_CloseConnectionOptions Close = {QNV_P2P_CLOSECONNECTION_API_LATEST, Users.A, Users.B, &Match};
		ASSERT_EQ(QNV_P2P_CloseConnection(P2P, &Close), QNV_Success);
		// There is no tick between the close and this check, so A's listener must have been called
		// inside QNV_P2P_CloseConnection itself. B's report needs the relay and is waited for.
		EXPECT_EQ(Seen.ClosedA, std::vector<int32>{QNV_CCR_ClosedLocally});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.ClosedB.empty(); }));
		EXPECT_EQ(Seen.ClosedB, std::vector<int32>{QNV_CCR_ClosedRemotely});
		StopPlatform(Running);
	});
}

// A user's established list can grow beyond one entry when the link restarts, so the scenario
// compares only its first report. The closed lists must stay empty until Match is closed.
struct FLinkSeen
{
	// (established type, network type) per report, of each user.
	std::vector<std::pair<int32, int32>> EstablishedA;
	std::vector<std::pair<int32, int32>> EstablishedB;
	std::vector<int32> ClosedA;
	std::vector<int32> ClosedB;
};

void SeeEstablishedA(const QNV_P2P_OnPeerConnectionEstablishedInfo* Info)
{
	static_cast<FLinkSeen*>(Info->ClientData)->EstablishedA.emplace_back(Info->ConnectionEstablishedType, Info->NetworkType);
}

void SeeEstablishedB(const QNV_P2P_OnPeerConnectionEstablishedInfo* Info)
{
	static_cast<FLinkSeen*>(Info->ClientData)->EstablishedB.emplace_back(Info->ConnectionEstablishedType, Info->NetworkType);
}

// Differs from SeeClosedA only in the type it casts ClientData to. The callback and the object
// passed at registration must match, because the cast is not checked.
void SeeLinkClosedA(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	static_cast<FLinkSeen*>(Info->ClientData)->ClosedA.push_back(Info->Reason);
}

void SeeLinkClosedB(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	static_cast<FLinkSeen*>(Info->ClientData)->ClosedB.push_back(Info->Reason);
}

// The warnings among the captured lines, for a failure's message.
std::string WarningsOf(const FCapturedLogLines& Log)
{
	std::string Out;
	for (const std::string& Line : Log.Lines())
	{
		// Matches the level as it stands in a captured line, for example "LogQNVP2P: Warning:
		// ...". With no such line the result is empty and adds nothing to the message.
		if (Line.find(": Warning: ") != std::string::npos || Line.find(": Error: ") != std::string::npos)
		{
			Out += "\n" + Line;
		}
	}
	return Out;
}

// One packet as QNV_P2P_ReceivePacket gave it.
struct FArrived
{
	uint8_t Channel = 0;
	std::vector<uint8_t> Data;
	std::string Socket;
};

// Takes a link through its whole life over real WebRTC on loopback: packets on three channels, a
// second socket that joins the same peer connection and restarts it, the close of the first
// socket, and at the end a scan of everything logged on the way. The steps build on each other, so
// their order matters.
TEST(P2PAgainstEmulator, PacketsOfEveryReliabilityCrossARealPeerConnectionOnLoopback)
{
	EXPECT_SCENARIO([] {
		// Every line of both channels is looked at for secrets.
		LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		LogWebRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		// Capturing starts before the platform does, so the scan for secrets at the end also
		// covers the lines of startup and login.
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartMessagingPlatform();
		const FUsers Users = LogInTwo(Running);
		const QNV_HP2P P2P = LoopbackP2P(Running);
		ASSERT_NE(P2P, nullptr);
		ASSERT_NE(ClientOf(P2P).GetNetworkManager(), nullptr);
		FP2PClient& Client = ClientOf(P2P);
		FHandshakeSeen Requests;
		FLinkSeen Seen;
		QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Match"};
		const QNV_P2P_AddNotifyPeerConnectionRequestOptions Listen = {QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST, Users.A, &Match};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionRequest(P2P, &Listen, &Requests, &SeeRequest), 0u);
		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions UpA = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, Users.A, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions UpB = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, Users.B, nullptr};
		// Both users' listeners are in place before the first packet is sent, so no report can
		// come too early to be seen.
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionEstablished(P2P, &UpA, &Seen, &SeeEstablishedA), 0u);
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionEstablished(P2P, &UpB, &Seen, &SeeEstablishedB), 0u);
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions ClosedA = {QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST, Users.A, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions ClosedB = {QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST, Users.B, nullptr};
		QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &ClosedA, &Seen, &SeeLinkClosedA);
		QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &ClosedB, &Seen, &SeeLinkClosedB);

		// B sends with the automatic acceptance, each packet numbered in its first byte.
		const auto Send = [&](uint8_t Channel, QNV_EPacketReliability Reliability, uint8_t Number) {
			// The packet describes itself: byte 0 is checked for order, and byte 1 against the
			// channel it is delivered on. The fixed length of four shows up a packet that was cut
			// short.
			uint8_t Bytes[4] = {Number, Channel, static_cast<uint8_t>(Reliability), 0};
			QNV_P2P_SendPacketOptions Options = {};
			Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
			Options.LocalUserId = Users.B;
			Options.RemoteUserId = Users.A;
			Options.SocketId = &Match;
			Options.Channel = Channel;
			Options.DataSizeBytes = sizeof(Bytes);
			Options.Data = Bytes;
			Options.bQueueUntilConnected = QNV_TRUE;
			Options.Reliability = Reliability;
			return QNV_P2P_SendPacket(P2P, &Options);
		};
		// Packet 0 opens the connection and waits in the queue until it is up, which is why
		// channel 1 ends with Count + 1 packets.
		ASSERT_EQ(Send(1, QNV_P2PR_ReliableOrdered, 0), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Requests.Requests.empty(); }));
		const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, Users.A, Users.B, &Match};
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);

		// Both sides report a new, direct connection once ICE connects on 127.0.0.1.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.EstablishedA.empty() && !Seen.EstablishedB.empty(); }));
		const std::pair<int32, int32> NewDirect(QNV_CET_NewConnection, QNV_NCT_DirectConnection);
		EXPECT_EQ(Seen.EstablishedA.front(), NewDirect);
		EXPECT_EQ(Seen.EstablishedB.front(), NewDirect);

		constexpr uint8_t Count = 20;
		// The three reliabilities are interleaved, so the order on channel 1 has to hold while
		// other traffic shares the link. With packet 0 that makes 21 + 20 + 20 = 61 packets.
		for (uint8_t Number = 1; Number <= Count; ++Number)
		{
			ASSERT_EQ(Send(1, QNV_P2PR_ReliableOrdered, Number), QNV_Success);
			ASSERT_EQ(Send(2, QNV_P2PR_ReliableUnordered, Number), QNV_Success);
			ASSERT_EQ(Send(3, QNV_P2PR_Unreliable, Number), QNV_Success);
		}
		std::vector<FArrived> Arrived;
		const auto Drain = [&] {
			for (;;)
			{
				// The null at the end asks for no particular channel, so one loop collects all
				// three. The limit of 1200 equals the size the buffer is given below and must not
				// exceed it.
				const QNV_P2P_ReceivePacketOptions Options = {QNV_P2P_RECEIVEPACKET_API_LATEST, Users.A, 1200, nullptr};
				QNV_ProductUserId From = nullptr;
				QNV_P2P_SocketId Socket = {};
				FArrived Packet;
				Packet.Data.resize(1200);
				uint32_t Written = 0;
				if (QNV_P2P_ReceivePacket(P2P, &Options, &From, &Socket, &Packet.Channel, Packet.Data.data(), &Written) != QNV_Success)
				{
					return;
				}
				EXPECT_EQ(From, Users.B);
				// Cuts the buffer from 1200 bytes to what was written, so the size check below
				// sees the real length of the packet.
				Packet.Data.resize(Written);
				Packet.Socket = Socket.SocketName;
				Arrived.push_back(std::move(Packet));
			}
		};
		const auto CountOn = [&](uint8_t Channel) {
			return std::count_if(Arrived.begin(), Arrived.end(), [Channel](const FArrived& Packet) { return Packet.Channel == Channel; });
		};
		// The counts have to match exactly, so one that has gone past its target cannot end the
		// wait. Channel 3 is unreliable, yet all 20 are expected: this relies on loopback losing
		// none.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			Drain();
			return CountOn(1) == Count + 1 && CountOn(2) == Count && CountOn(3) == Count;
		})) << CountOn(1) << " " << CountOn(2) << " " << CountOn(3) << WarningsOf(Log);
		// The reliable ordered channel keeps the sending order, the packet queued before the
		// connection first; every packet is whole and on its socket.
		std::vector<uint8_t> Ordered;
		for (const FArrived& Packet : Arrived)
		{
			// An ASSERT, because the bytes are indexed next and a shorter packet would be read
			// past its end.
			ASSERT_EQ(Packet.Data.size(), 4u);
			EXPECT_EQ(Packet.Data[1], Packet.Channel);
			EXPECT_EQ(Packet.Socket, "Match");
			// Order is promised on this channel alone; the packets of the other two have only been
			// counted.
			if (Packet.Channel == 1)
			{
				Ordered.push_back(Packet.Data[0]);
			}
		}
		std::vector<uint8_t> Expected(Count + 1);
		for (uint8_t Number = 0; Number <= Count; ++Number)
		{
			Expected[Number] = Number;
		}
		EXPECT_EQ(Ordered, Expected);

		// A second socket both accept shares the peer connection and keeps it when Match goes.
		QNV_P2P_SocketId Spare = {QNV_P2P_SOCKETID_API_LATEST, "Spare"};
		const QNV_P2P_AcceptConnectionOptions SpareA = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, Users.A, Users.B, &Spare};
		const QNV_P2P_AcceptConnectionOptions SpareB = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, Users.B, Users.A, &Spare};
		// Both users accept Spare outright. A's request listener is registered for Match, so the
		// test does not wait for a request on this socket.
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &SpareA), QNV_Success);
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &SpareB), QNV_Success);
		const auto SpareAccepted = [&](QNV_ProductUserId Local, QNV_ProductUserId Remote) {
			const TStrongPtr<FRtcPeer> Peer = Client.FindPeer(Local, Remote);
			const TStrongPtr<FRtcPeerConnectionInfo> Connection = Peer ? Peer->FindConnectionBySocket(FP2PSocketId(Spare)) : nullptr;
			return Connection && Connection->IsAccepted();
		};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return SpareAccepted(Users.A, Users.B) && SpareAccepted(Users.B, Users.A); }));
		// Accepted on both sides at once, Spare moved one side to the other's session id, which
		// restarts the shared peer connection: connected again, nothing closed.
		const auto Settled = [&](QNV_ProductUserId Local, QNV_ProductUserId Remote) {
			// FindPeer is dereferenced without a check: the wait just above has shown that both
			// peers exist.
			const FRtcPeerConnection& Link = *Client.FindPeer(Local, Remote)->PeerConnection;
			// Both conditions are asked for, so a link that still reads Connected while it
			// renegotiates does not count as settled.
			return Link.State == ERtcPeerConnectionState::Connected && !Link.IsRenegotiating();
		};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Settled(Users.A, Users.B) && Settled(Users.B, Users.A); })) << WarningsOf(Log);
		EXPECT_TRUE(Seen.ClosedA.empty());
		EXPECT_TRUE(Seen.ClosedB.empty());

		// A closes: 1 for A at once, 2 for B through the relay.
		const QNV_P2P_CloseConnectionOptions Close = {QNV_P2P_CLOSECONNECTION_API_LATEST, Users.A, Users.B, &Match};
		ASSERT_EQ(QNV_P2P_CloseConnection(P2P, &Close), QNV_Success);
		EXPECT_EQ(Seen.ClosedA, std::vector<int32>{QNV_CCR_ClosedLocally});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.ClosedB.empty(); }));
		EXPECT_EQ(Seen.ClosedB, std::vector<int32>{QNV_CCR_ClosedRemotely});
		EXPECT_EQ(Client.FindPeer(Users.A, Users.B)->PeerConnection->State, ERtcPeerConnectionState::Connected);

		// No line holds a description, an ICE password or the relay's password.
		const TMaybe<FP2PCachedTurnCredentials>& Turn = Client.GetTurnCredentials();
		const std::string TurnPassword = Turn.HasValue() ? Utf8Of(Turn.Get().Password) : std::string();
		for (const std::string& Line : Log.Lines())
		{
			const size_t Pwd = Line.find("ice-pwd");
			// 18 is the length of the whole expected text: 8 characters for "ice-pwd:" and 10 for
			// "<Redacted>". The name of the attribute may be logged, but only with its value
			// replaced.
			EXPECT_TRUE(Pwd == std::string::npos || Line.compare(Pwd, 18, "ice-pwd:<Redacted>") == 0) << Line;
			EXPECT_EQ(Line.find("a=ice-ufrag"), std::string::npos) << Line;
			EXPECT_EQ(Line.find("a=fingerprint"), std::string::npos) << Line;
			// The test for an empty password is needed: find on an empty string succeeds at
			// position 0, so without it every line would count as a leak when no credentials are
			// held.
			EXPECT_TRUE(TurnPassword.empty() || Line.find(TurnPassword) == std::string::npos) << Line;
		}

		// The platform goes with Spare's connection open: the WebRTC side is released first.
		StopPlatform(Running);
		LogQNVP2P.RestoreDefault();
		LogWebRTC.RestoreDefault();
	});
}

// Puts the signalling through loss, repetition and an unknown sender. The emulator drops one
// message and doubles another, and the checks show that the listener hears one request and that
// the accepted connection remains the same object.
TEST(P2PAgainstEmulator, ADroppedSignalIsResentADuplicateIgnoredAndAStrangersOfferChangesNothing)
{
	EXPECT_SCENARIO([] {
		// Shortens the wait before an unacknowledged signal is sent again to 0.3 seconds, so the
		// resend comes well within the time the test waits.
		FEmulatorPlatform Running = StartMessagingPlatform(R"({"P2PClient": {"SignalResendWaitTimeSeconds": "0.3"}})");
		const FUsers Users = LogInTwo(Running);
		const QNV_HP2P P2P = LoopbackP2P(Running);
		ASSERT_NE(P2P, nullptr);
		ASSERT_NE(ClientOf(P2P).GetNetworkManager(), nullptr);
		FP2PClient& Client = ClientOf(P2P);
		FHandshakeSeen Seen;
		QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Match"};
		const QNV_P2P_AddNotifyPeerConnectionRequestOptions Listen = {QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST, Users.A, &Match};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionRequest(P2P, &Listen, &Seen, &SeeRequest), 0u);

		// B's request is lost once; A's acceptance arrives twice.
		Messaging(Running, "p2p", "{\"action\":\"drop\",\"from\":\"" + UserText(Users.B) + "\"}");
		Messaging(Running, "p2p", "{\"action\":\"duplicate\",\"from\":\"" + UserText(Users.A) + "\"}");
		const QNV_P2P_AcceptConnectionOptions Request = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, Users.B, Users.A, &Match};
		// Accepting a connection that nobody has asked for yet sends the request itself, so B
		// needs no packet to open it.
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Request), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.Requests.empty(); }));
		const std::vector<std::string> FromB = RelayedTypes(Running, Users.B);
		// The relay's log also holds the dropped message, so a single resend makes two. There may
		// be more if the acknowledgement takes longer than 0.3 seconds.
		EXPECT_GE(std::count(FromB.begin(), FromB.end(), "request_connection"), 2) << "the dropped request was sent again";

		const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, Users.A, Users.B, &Match};
		ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const TStrongPtr<FRtcPeer> Peer = Client.FindPeer(Users.B, Users.A);
			const TStrongPtr<FRtcPeerConnectionInfo> Connection = Peer ? Peer->FindConnectionBySocket(FP2PSocketId(Match)) : nullptr;
			return Connection && Connection->IsAccepted();
		}));
		// Every repeat was dropped as seen: one request announced, nothing left unacknowledged.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const TStrongPtr<FP2PSignalingState> OfB = Client.FindSignalingState(Users.B, Users.A);
			const TStrongPtr<FP2PSignalingState> OfA = Client.FindSignalingState(Users.A, Users.B);
			return OfA && OfB && OfA->SentSignals.IsEmpty() && OfB->SentSignals.IsEmpty();
		}));
		// Checked only after both sides have nothing outstanding, so that a repeat still on its
		// way at the time of the acceptance has had its chance to be announced wrongly.
		EXPECT_EQ(Seen.Requests.size(), 1u);

		// A third user who never asked for anything sends A an offer for B's session.
		FCapturedLogLines Log;
		// Held so that the end of the scenario can compare object identity: a connection that was
		// replaced by an equal one would be noticed.
		const TStrongPtr<FRtcPeerConnectionInfo> Before = Client.FindPeer(Users.A, Users.B)->FindConnectionBySocket(FP2PSocketId(Match));
		FP2PSignalEnvelope Forged;
		// The envelope carries the real session id of A's connection to B, so a lookup by session
		// alone would find it. The drop must come from the sender not being a known peer.
		Forged.SessionGuid = Before->SessionGuid;
		Forged.MessageId = 0;
		Forged.Payload = FString(u"{\"v\":1,\"d\":\"x\"}");
		Messaging(Running, "push",
			"{\"user\":\"" + UserText(Users.A) + "\",\"type\":\"com.zelkgames.p2p.connection_offer\",\"from\":\"0000000000000000000000000000c0c0\","
			"\"payload\":" + Utf8Of(Forged.ToJson()) + "}");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Log.HasLineContaining("Dropping peer session signal message from unknown peer."); }));
		EXPECT_TRUE(Log.HasLineContaining("Payload=[<Redacted>]"));
		EXPECT_EQ(Client.FindPeer(Users.A, Users.B)->FindConnectionBySocket(FP2PSocketId(Match)).Get(), Before.Get());
		EXPECT_TRUE(Before->IsAccepted());
		StopPlatform(Running);
	});
}

// Fills the outgoing queue to its exact limit while B never accepts, so nothing leaves it. Along
// the way it checks the request that the first send causes, the accounting per packet, the order
// of the queue, and that limits set by the application win over the configuration.
TEST(P2PAgainstEmulator, PacketsQueueUntilConnectedWithinTheConfiguredLimits)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(
			R"({"P2PClient": {"OutgoingPacketQueueMaxSizeBytes": "124000", "IncomingPacketQueueMaxSizeBytes": "0"}})");
		const FUsers Users = LogInTwo(Running);
		const QNV_HP2P P2P = LoopbackP2P(Running);
		ASSERT_NE(P2P, nullptr);
		ASSERT_NE(ClientOf(P2P).GetNetworkManager(), nullptr);
		QNV_P2P_PacketQueueInfo Info = QueueInfo(P2P);
		EXPECT_EQ(Info.OutgoingPacketQueueMaxSizeBytes, 124000u);
		EXPECT_EQ(Info.IncomingPacketQueueMaxSizeBytes, 0u);

		QNV_P2P_SocketId Socket = {QNV_P2P_SOCKETID_API_LATEST, "match"};
		uint8_t Bytes[100] = {};
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
		Options.LocalUserId = Users.A;
		Options.RemoteUserId = Users.B;
		Options.SocketId = &Socket;
		Options.DataSizeBytes = sizeof(Bytes);
		Options.Data = Bytes;
		Options.Reliability = QNV_P2PR_ReliableOrdered;
		// Without the flag: discarded, after the connection is opened on our side.
		EXPECT_EQ(QNV_P2P_SendPacket(P2P, &Options), QNV_Success);
		FP2PClient& Client = ClientOf(P2P);
		// Sent, or queued while A's messaging connection comes up.
		const TStrongPtr<FP2PSignalingState> Signaling = Client.FindSignalingState(Users.A, Users.B);
		ASSERT_TRUE(Signaling);
		// The request may be in either list, depending on whether A's messaging is up yet, but the
		// sum must be one: sending does not ask twice.
		ASSERT_EQ(Signaling->SentSignals.Num() + Signaling->NumQueued(), 1);
		// The queue is looked at only when nothing has been sent; the check above guarantees that
		// the one signal is then in it.
		const FMessagingMessage& Request = Signaling->SentSignals.IsEmpty() ? Signaling->PeekQueued().Message : Signaling->SentSignals[0].Message;
		EXPECT_EQ(Utf8Of(Request.MessageType), "com.zelkgames.p2p.request_connection");
		EXPECT_EQ(Request.FromProductUser(), Users.A);
		EXPECT_EQ(Request.ToProductUser(), Users.B);
		FP2PSignalEnvelope Envelope;
		ASSERT_EQ(FP2PSignalEnvelope::Read(Request.Payload.GetBytes(), Envelope), FP2PSignalEnvelope::EReadResult::Valid);
		EXPECT_EQ(Envelope.MessageId, 0);
		EXPECT_EQ(Utf8Of(Envelope.Payload), R"({"v":1,"m":3,"a":4,"s":"match","r":0})");
		// The packet sent without the flag left nothing behind, so the filling below starts from
		// an empty queue.
		EXPECT_EQ(QueueInfo(P2P).OutgoingPacketQueuePacketCount, 0u);

		Options.bQueueUntilConnected = QNV_TRUE;
		for (int Index = 0; Index < 1000; ++Index)
		{
			// The index is split over two bytes because 1000 values do not fit in one: 999 is
			// stored as 231 and 3, and 231 + 3 * 256 gives 999 again when the queue is read back.
			Bytes[0] = static_cast<uint8_t>(Index);
			Bytes[1] = static_cast<uint8_t>(Index >> 8);
			ASSERT_EQ(QNV_P2P_SendPacket(P2P, &Options), QNV_Success) << Index;
		}
		Info = QueueInfo(P2P);
		EXPECT_EQ(Info.OutgoingPacketQueuePacketCount, 1000u);
		// A packet is charged its 100 bytes of data plus 24 more, 124 in all. A thousand of them
		// make 124000, exactly the configured limit, so reaching the limit is allowed and only
		// going beyond it is refused.
		EXPECT_EQ(Info.OutgoingPacketQueueSizeBytes, 1000u * (100u + 24u));
		const TStrongPtr<FRtcPeerConnectionInfo> Connection = Client.FindPeer(Users.A, Users.B)->FindConnectionBySocket(FP2PSocketId(Socket));
		ASSERT_TRUE(Connection);
		int Index = 0;
		for (const FP2POutgoingPacket& Packet : Connection->PendingOutgoingPackets)
		{
			// Index++ advances with the queue, so a packet that is missing, repeated or out of
			// place makes the comparison fail.
			EXPECT_EQ(Packet.Data[0] | (Packet.Data[1] << 8), Index++);
		}
		// The configured limit is reached: the next packet is refused.
		FCapturedLogLines Log;
		EXPECT_EQ(QNV_P2P_SendPacket(P2P, &Options), QNV_LimitExceeded);
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Unable to queue outgoing packet, queue is full! QueueSize=[124000/124000] NewPacketSize=[124]"));

		// The application's limits hold from now on, whatever the configuration says.
		const QNV_P2P_SetPacketQueueSizeOptions Small = {QNV_P2P_SETPACKETQUEUESIZE_API_LATEST, 1000, 1000};
		// Accepted although 124000 bytes are already waiting: a lower limit is not refused because
		// of what the queue holds.
		EXPECT_EQ(QNV_P2P_SetPacketQueueSize(P2P, &Small), QNV_Success);
		// Reads the configuration again, which still says 124000. The limit must stay at the
		// application's 1000.
		Client.LoadConfig();
		EXPECT_EQ(QueueInfo(P2P).OutgoingPacketQueueMaxSizeBytes, 1000u);

		const QNV_P2P_ClearPacketQueueOptions Clear = {QNV_P2P_CLEARPACKETQUEUE_API_LATEST, Users.A, Users.B, &Socket};
		EXPECT_EQ(QNV_P2P_ClearPacketQueue(P2P, &Clear), QNV_Success);
		Info = QueueInfo(P2P);
		EXPECT_EQ(Info.OutgoingPacketQueuePacketCount, 0u);
		// The byte total must fall to zero along with the count: bytes left on the books would use
		// up the limit for later packets.
		EXPECT_EQ(Info.OutgoingPacketQueueSizeBytes, 0u);
		EXPECT_EQ(Info.IncomingPacketQueuePacketCount, 0u);
		StopPlatform(Running);
	});
}

// Calls the exports with a null handle, options, buffer or callback and checks how each one
// answers: a result code, a zero id, a callback carrying the error, or simply returning.
TEST(P2PAgainstEmulator, TheExportsRefuseNullArgumentsAsThePlatformFrameSays)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
		const QNV_P2P_SendPacketOptions Send = {};
		EXPECT_EQ(QNV_P2P_SendPacket(nullptr, &Send), QNV_InvalidParameters);
		EXPECT_EQ(QNV_P2P_SendPacket(P2P, nullptr), QNV_InvalidParameters);
		const QNV_P2P_ReceivePacketOptions Receive = {QNV_P2P_RECEIVEPACKET_API_LATEST, nullptr, 10, nullptr};
		QNV_ProductUserId Peer = nullptr;
		QNV_P2P_SocketId Socket = {};
		uint8_t Channel = 0;
		uint32_t Written = 0;
		// The data buffer is null while the other outputs are given.
		EXPECT_EQ(QNV_P2P_ReceivePacket(P2P, &Receive, &Peer, &Socket, &Channel, nullptr, &Written), QNV_InvalidParameters);
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions Closed = {1, nullptr, nullptr};
		// Zero is the id that stands for no registration, which is why the other scenarios assert
		// that theirs is not zero.
		EXPECT_EQ(QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &Closed, nullptr, nullptr), 0u);
		QNV_P2P_RemoveNotifyPeerConnectionClosed(nullptr, 5);
		// Static, because the lambda is passed as a C function pointer and so cannot capture
		// locals. It starts as success, so the error found afterwards can only come from the
		// callback.
		static QNV_EResult Answer = QNV_Success;
		static void* AnsweredData = nullptr;
		int Marker = 0;
		QNV_P2P_QueryNATType(nullptr, nullptr, &Marker, [](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) {
			Answer = Info->ResultCode;
			AnsweredData = Info->ClientData;
		});
		// Without a handle there is no platform to tick, so the answer has to come during the
		// call, and with the caller's own ClientData.
		EXPECT_EQ(Answer, QNV_InvalidParameters);
		EXPECT_EQ(AnsweredData, &Marker);
		// With no callback there is nobody to answer; the call has only to return.
		QNV_P2P_QueryNATType(P2P, nullptr, nullptr, nullptr);
		StopPlatform(Running);
	});
}

TEST(P2PAgainstEmulator, ConfiguredPortsAreCorrectedAndTheNatQueryAnswersAtOnceWithoutANetwork)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(R"({"P2PClient": {"P2PMinPort": "70000", "P2PMaxPort": "80000"}})");
		// Capturing starts before the interface is fetched, because the ports are read and the
		// warnings logged at that point.
		FCapturedLogLines Log;
		const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
		ASSERT_NE(P2P, nullptr);
		uint16_t Port = 0;
		// Starts at 7, so the 0 expected below must have been written by the call.
		uint16_t Additional = 7;
		const QNV_P2P_GetPortRangeOptions PortOptions = {QNV_P2P_GETPORTRANGE_API_LATEST};
		ASSERT_EQ(QNV_P2P_GetPortRange(P2P, &PortOptions, &Port, &Additional), QNV_Success);
		// 70000 and 80000 both lie above the highest port and are each set to 65535. The range
		// then spans 65535 - 65535 = 0 additional ports.
		EXPECT_EQ(Port, 65535);
		EXPECT_EQ(Additional, 0);
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Invalid P2P MinPort value of 70000, setting to 65535"));
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Invalid P2P MaxPort value of 80000, setting to 65535"));

		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Disabled), QNV_Success);
		EXPECT_FALSE(ClientOf(P2P).IsP2PNetworkInitialized());
		static QNV_EResult Answer = QNV_Success;
		static int Calls = 0;
		const QNV_P2P_QueryNATTypeOptions NatOptions = {QNV_P2P_QUERYNATTYPE_API_LATEST};
		QNV_P2P_QueryNATType(P2P, &NatOptions, nullptr, [](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) {
			Answer = Info->ResultCode;
			++Calls;
		});
		// Checked without a tick in between: the answer must be given inside the query itself, and
		// once.
		EXPECT_EQ(Calls, 1);
		EXPECT_EQ(Answer, QNV_NoConnection);
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Online), QNV_Success);
		// Going online again brings the network back on the same client, with no new interface
		// fetched.
		EXPECT_TRUE(ClientOf(P2P).IsP2PNetworkInitialized());
		StopPlatform(Running);
	});
}
} // namespace
