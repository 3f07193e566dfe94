// Every P2P operation's refusals in the order it checks its options: the result, the exact line with
// its level, and the usage outcome recorded for the operation, one table per group of operations;
// and the lines of adding and removing the four kinds of connection listeners.
#include "P2PTestSupport.h"

#include "Logging/CoreLogChannels.h"

#include <functional>

using namespace P2PTest;

namespace
{
// One row of a refusal table: a call ready to run and what it must leave behind in its result, its
// log and its usage count. The text members are borrowed pointers, so a string built at run time
// has to stay alive in the test until ExpectRefusals has returned.
struct FRefusal
{
	const char* What;
	// Takes no arguments: the options are bound when the row is built, but the call runs later,
	// inside ExpectRefusals. What it holds by reference or pointer must therefore outlive the
	// table.
	std::function<QNV_EResult()> Call;
	QNV_EResult Expected;
	// Matched as a substring, so a row may stop in front of a part that varies, such as after
	// "LocalUserId=[". Starting with "LogQNVP2P: Warning: " pins the level along with the text.
	const char* Line;
	const char16_t* Api;
	// InvalidUsage for the refusals. A call with valid options that finds nothing to do is counted
	// under Success, as in the row "one: nothing to close".
	EApiUsageKind Kind;
};

// Runs the rows one after another on the same platform and checks the result, the line and a usage
// count that rose by exactly one. The checks are EXPECTs, so a failing row does not stop the later
// ones, and What in the message tells which row it was.
void ExpectRefusals(FP2PPlatform& P2P, const std::vector<FRefusal>& Cases)
{
	for (const FRefusal& Case : Cases)
	{
		// Rows share an Api and Kind, so the count is read afresh before the call: if it began at
		// 0, the fourth GetNextReceivedPacketSize row starts at 3 and must end at 4. An absolute
		// number would tie a row to its place in the table.
		const uint32 Before = P2P.Usage(Case.Api, Case.Kind);
		// Created anew in the loop so that a line written by an earlier row cannot satisfy this
		// one; several rows expect the same text.
		FCapturedLogLines Log;
		EXPECT_EQ(Case.Call(), Case.Expected) << Case.What;
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Case.What << "\n" << Log.Text();
		EXPECT_EQ(P2P.Usage(Case.Api, Case.Kind), Before + 1) << Case.What;
	}
}

// A well-formed id that the tests do not log in, so it gets past the check for an invalid user and
// falls at the login check with QNV_InvalidUser.
QNV_ProductUserId Stranger()
{
	return ProductUserIdFromString(FString(u"00000000000000000000000000000d04"));
}

// Builds the line of a version refusal, level included. Version("QNV_P2P_ReceivePacket", 0, 2)
// gives "LogQNVP2P: Error: Incompatible QNV_P2P_ReceivePacket version specified (0), expected
// range (1 to 2)". The lower bound is fixed at 1.
std::string Version(const char* Api, int32 Given, int32 Highest)
{
	return std::string("LogQNVP2P: Error: Incompatible ") + Api + " version specified (" + std::to_string(Given) + "), expected range (1 to " +
		   std::to_string(Highest) + ")";
}
} // namespace

TEST(P2PRefusals, PacketOperationsRefuseInTheirOrder)
{
	FP2PPlatform P2P;
	const QNV_ProductUserId Outsider = Stranger();
	// Logged in once, its token spent: a record without time left.
	const QNV_ProductUserId Spent = ProductUserIdFromString(FString(u"00000000000000000000000000000e05"));
	// Gives this user a record, which Outsider lacks. That is why the two get the same line but
	// different results: QNV_InvalidAuth here, QNV_InvalidUser for Outsider.
	P2P.Connect().SetProductUser(Spent, u"spent-token", 0.0, 0);
	// Out values shared by the rows below. The end of the test compares some of them with these
	// initial values, so a refused call that wrote to them would show there.
	uint32 Size = 0;
	QNV_ProductUserId Peer = nullptr;
	QNV_P2P_SocketId SocketId = {};
	uint8 Channel = 0;
	uint8 Buffer[8] = {};
	uint32 Written = 0;
	QNV_P2P_PacketQueueInfo Info = {};
	// Returns a call rather than making it. Version and User are copied because they are
	// parameters that end with this outer lambda, while P2P and Size are captured by reference and
	// live as long as the test. Inside, Version is the number and hides the helper function of
	// that name.
	auto NextSize = [&](int32 Version, QNV_ProductUserId User) {
		return [&, Version, User] { return P2P.Client->GetNextReceivedPacketSize({Version, User, nullptr}, Size); };
	};
	// Receiving is refused from below its range with version 0, where the size query goes past the
	// top with 3. The other rows of both use 1 or 2, which pass the version check and let a later
	// check refuse.
	auto Receive = [&](int32 Version, QNV_ProductUserId User) {
		return [&, Version, User] {
			return P2P.Client->ReceivePacket({Version, User, sizeof(Buffer), nullptr}, Peer, SocketId, Channel, Buffer, Written);
		};
	};
	// Named strings, not temporaries inside the table: the rows keep the pointer from c_str(),
	// which would dangle once a temporary ended.
	const std::string NextSizeV3 = Version("QNV_P2P_GetNextReceivedPacketSize", 3, 2);
	const std::string ReceiveV0 = Version("QNV_P2P_ReceivePacket", 0, 2);
	const std::string QueueSizeV2 = Version("QNV_P2P_SetPacketQueueSize", 2, 1);
	const std::string InfoV2 = Version("QNV_P2P_GetPacketQueueInfo", 2, 1);
	const std::string QueueFullV0 = Version("QNV_P2P_AddNotifyIncomingPacketQueueFull", 0, 1);
	const std::vector<FRefusal> Cases = {
		{"size: version", NextSize(3, P2P.Local), QNV_IncompatibleVersion, NextSizeV3.c_str(), u"QNV_P2P_GetNextReceivedPacketSize",
			EApiUsageKind::InvalidUsage},
		{"size: invalid local", NextSize(2, nullptr), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to get next received packet size with an invalid LocalUserId.", u"QNV_P2P_GetNextReceivedPacketSize",
			EApiUsageKind::InvalidUsage},
		{"size: not logged in", NextSize(1, Outsider), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to get next received packet size with a LocalUserId that did not validate correctly. LocalUserId=[",
			u"QNV_P2P_GetNextReceivedPacketSize", EApiUsageKind::InvalidUsage},
		{"size: token spent", NextSize(1, Spent), QNV_InvalidAuth,
			"LogQNVP2P: Warning: Attempted to get next received packet size with a LocalUserId that did not validate correctly. LocalUserId=[",
			u"QNV_P2P_GetNextReceivedPacketSize", EApiUsageKind::InvalidUsage},
		{"receive: version", Receive(0, P2P.Local), QNV_IncompatibleVersion, ReceiveV0.c_str(), u"QNV_P2P_ReceivePacket",
			EApiUsageKind::InvalidUsage},
		{"receive: invalid local", Receive(2, nullptr), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to get next received packet with an invalid LocalUserId.", u"QNV_P2P_ReceivePacket",
			EApiUsageKind::InvalidUsage},
		{"receive: not logged in", Receive(2, Outsider), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to get next received packet with a LocalUserId that did not validate correctly. LocalUserId=[",
			u"QNV_P2P_ReceivePacket", EApiUsageKind::InvalidUsage},
		{"receive: token spent", Receive(2, Spent), QNV_InvalidAuth,
			"LogQNVP2P: Warning: Attempted to get next received packet with a LocalUserId that did not validate correctly. LocalUserId=[",
			u"QNV_P2P_ReceivePacket", EApiUsageKind::InvalidUsage},
		{"queue size: version", [&] { return P2P.Client->SetPacketQueueSize({2, 1, 1}); }, QNV_IncompatibleVersion, QueueSizeV2.c_str(),
			u"QNV_P2P_SetPacketQueueSize", EApiUsageKind::InvalidUsage},
		{"queue info: version", [&] { return P2P.Client->GetPacketQueueInfo({2}, Info); }, QNV_IncompatibleVersion, InfoV2.c_str(),
			u"QNV_P2P_GetPacketQueueInfo", EApiUsageKind::InvalidUsage},
		{"queue full: version",
			[&] {
				// This operation returns a notification id instead of a result. An id of 0 means
				// that nothing was added, so it is translated to the expected result; another id
				// would become QNV_Success and fail the row.
				const uint64 Id = P2P.Client->AddNotifyIncomingPacketQueueFull({0}, nullptr, [](const QNV_P2P_OnIncomingPacketQueueFullInfo*) {});
				return Id == 0 ? QNV_IncompatibleVersion : QNV_Success;
			},
			QNV_IncompatibleVersion, QueueFullV0.c_str(), u"QNV_P2P_AddNotifyIncomingPacketQueueFull", EApiUsageKind::InvalidUsage},
	};
	ExpectRefusals(P2P, Cases);
	// A refusal writes none of the out values.
	EXPECT_EQ(Size, 0u);
	EXPECT_EQ(Written, 0u);
	EXPECT_EQ(Peer, nullptr);
}

TEST(P2PRefusals, ClosingRefusesInItsOrder)
{
	FP2PPlatform P2P;
	const QNV_ProductUserId Outsider = Stranger();
	// Both socket ids are used by address in the options below, so they must stay alive until the
	// calls have run. "a/b" is a name that the socket check rejects.
	const FP2PSocketId Valid = Socket("s");
	const FP2PSocketId Invalid = Socket("a/b");
	// Options is copied into the returned call, but the copy is shallow: its SocketId still points
	// at Valid or Invalid above.
	auto Close = [&](QNV_P2P_CloseConnectionOptions Options) { return [&, Options] { return P2P.Client->CloseConnection(Options); }; };
	auto CloseAll = [&](QNV_P2P_CloseConnectionsOptions Options) { return [&, Options] { return P2P.Client->CloseConnections(Options); }; };
	const std::string CloseV2 = Version("QNV_P2P_CloseConnection", 2, 1);
	const std::string CloseAllV0 = Version("QNV_P2P_CloseConnections", 0, 1);
	constexpr const char16_t* One = u"QNV_P2P_CloseConnection";
	constexpr const char16_t* All = u"QNV_P2P_CloseConnections";
	// Rows with several bad options prove the order: {1, nullptr, nullptr, nullptr} is reported
	// for its LocalUserId, and {1, P2P.Local, nullptr, nullptr} for its Peer rather than its
	// missing socket. The last row for a single connection is no refusal: valid options with
	// nothing open return QNV_Success.
	const std::vector<FRefusal> Cases = {
		{"one: version", Close({2, P2P.Local, P2P.Remote, &Valid}), QNV_IncompatibleVersion, CloseV2.c_str(), One, EApiUsageKind::InvalidUsage},
		{"one: invalid local", Close({1, nullptr, nullptr, nullptr}), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to close a connection with an invalid LocalUserId.", One, EApiUsageKind::InvalidUsage},
		{"one: not logged in", Close({1, Outsider, nullptr, nullptr}), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to close a connection with a LocalUserId that did not validate correctly.", One,
			EApiUsageKind::InvalidUsage},
		{"one: invalid peer", Close({1, P2P.Local, nullptr, nullptr}), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to close a connection with a Peer that is invalid.", One, EApiUsageKind::InvalidUsage},
		{"one: invalid socket", Close({1, P2P.Local, P2P.Remote, &Invalid}), QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to close a connection with a Socket ID that is invalid.", One, EApiUsageKind::InvalidUsage},
		{"one: self", Close({1, P2P.Local, P2P.Local, &Valid}), QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to close a connection with yourself. LocalUserId=[", One, EApiUsageKind::InvalidUsage},
		{"one: nothing to close", Close({1, P2P.Local, P2P.Remote, &Valid}), QNV_Success,
			"LogQNVP2P: Verbose: There were no connections with a peer to close.", One, EApiUsageKind::Success},
		{"all: version", CloseAll({0, P2P.Local, &Valid}), QNV_IncompatibleVersion, CloseAllV0.c_str(), All, EApiUsageKind::InvalidUsage},
		{"all: invalid local", CloseAll({1, nullptr, &Valid}), QNV_InvalidUser,
			"LogQNVP2P: Warning: Attempted to close connections with an invalid LocalUserId.", All, EApiUsageKind::InvalidUsage},
		{"all: no socket", CloseAll({1, P2P.Local, nullptr}), QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to close connections with a Socket ID that is invalid. SocketId=[", All, EApiUsageKind::InvalidUsage},
		{"all: invalid socket", CloseAll({1, P2P.Local, &Invalid}), QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to close connections with a Socket ID that is invalid. SocketId=[", All, EApiUsageKind::InvalidUsage},
	};
	// "There were no connections with a peer to close." is written at Verbose, so the channel is
	// opened to that level first. The object has to be named: an unnamed one would end before
	// ExpectRefusals runs.
	const PlatformTest::FScopedVerbosity Verbose(LogQNVP2P, EVerbosity::Verbose);
	ExpectRefusals(P2P, Cases);
}

// The operations are asked with a version outside their range of 1 to 1, and the two setters also
// with bad values under version 1, which shows that the values are checked apart from the version.
TEST(P2PRefusals, NatRelayAndPortOperationsRefuseTheirVersions)
{
	FP2PPlatform P2P;
	QNV_ENATType Nat = QNV_NAT_Unknown;
	QNV_ERelayControl Relay = QNV_P2PRC_Allowed;
	uint16 Port = 0;
	uint16 Additional = 0;
	// The rows take these by index, so the order here and the indexes below must change together.
	// The array also keeps the strings alive for the pointers in the rows.
	const std::string Lines[] = {Version("QNV_P2P_GetNATType", 2, 1), Version("QNV_P2P_SetRelayControl", 0, 1),
		Version("QNV_P2P_GetRelayControl", 2, 1), Version("QNV_P2P_SetPortRange", 2, 1), Version("QNV_P2P_GetPortRange", 0, 1)};
	// The port limit is on the sum: 65535 + 1 = 65536 lies past 65535 and is refused. Port 0 falls
	// under another rule: the number of additional ports must then be 0 too, so {1, 0, 3} is
	// refused although 0 + 3 is well within the limit.
	const std::vector<FRefusal> Cases = {
		{"nat: version", [&] { return P2P.Client->GetNATType({2}, Nat); }, QNV_IncompatibleVersion, Lines[0].c_str(), u"QNV_P2P_GetNATType",
			EApiUsageKind::InvalidUsage},
		{"set relay: version", [&] { return P2P.Client->SetRelayControl({0, QNV_P2PRC_Forced}); }, QNV_IncompatibleVersion, Lines[1].c_str(),
			u"QNV_P2P_SetRelayControl", EApiUsageKind::InvalidUsage},
		{"set relay: value", [&] { return P2P.Client->SetRelayControl({1, static_cast<QNV_ERelayControl>(3)}); }, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to set relay control using an invalid options.", u"QNV_P2P_SetRelayControl", EApiUsageKind::InvalidUsage},
		{"get relay: version", [&] { return P2P.Client->GetRelayControl({2}, Relay); }, QNV_IncompatibleVersion, Lines[2].c_str(),
			u"QNV_P2P_GetRelayControl", EApiUsageKind::InvalidUsage},
		{"set ports: version", [&] { return P2P.Client->SetPortRange({2, 7000, 1}); }, QNV_IncompatibleVersion, Lines[3].c_str(),
			u"QNV_P2P_SetPortRange", EApiUsageKind::InvalidUsage},
		{"set ports: past the last port", [&] { return P2P.Client->SetPortRange({1, 65535, 1}); }, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to set MaxAdditionalPortsToTry to too high of a value. Port + MaxAdditionalPortsToTry must be equal or "
			"less than 65535",
			u"QNV_P2P_SetPortRange", EApiUsageKind::InvalidUsage},
		{"set ports: any port with more to try", [&] { return P2P.Client->SetPortRange({1, 0, 3}); }, QNV_InvalidParameters,
			"LogQNVP2P: Warning: Attempted to set Port to 0 without setting MaxAdditonalPortsToTry to 0.", u"QNV_P2P_SetPortRange",
			EApiUsageKind::InvalidUsage},
		{"get ports: version", [&] { return P2P.Client->GetPortRange({0}, Port, Additional); }, QNV_IncompatibleVersion, Lines[4].c_str(),
			u"QNV_P2P_GetPortRange", EApiUsageKind::InvalidUsage},
	};
	ExpectRefusals(P2P, Cases);
	// The getters were refused, so their out values still hold what they started with.
	EXPECT_EQ(Relay, QNV_P2PRC_Allowed);
	EXPECT_EQ(Port, 0);
}

namespace
{
// One kind of connection listener: its operations and the lines they write.
struct FListenerKind
{
	const char* Name;
	// Takes the version, the user and the socket, where a null socket stands for all sockets.
	// Returns the notification id, or 0 when the add is refused.
	std::function<uint64(FP2PClient&, int32, QNV_ProductUserId, const QNV_P2P_SocketId*)> Add;
	// Returns nothing, so a removal can be checked through its line and its usage count alone.
	std::function<void(FP2PClient&, uint64)> Remove;
	const char16_t* AddApi;
	const char16_t* RemoveApi;
	// From here to NotBound the texts start at the level, without "LogQNVP2P: "; the test's Expect
	// lambda puts that in front.
	const char* InvalidLocal;
	const char* NotValidated;
	const char* InvalidSocket;
	const char* NewListener;
	// Expected for a second listener on a socket that already has one, whereas NewListener belongs
	// to the first.
	const char* Additional;
	const char* AllSockets;
	const char* RemoveZero;
	// Written while another listener of the same socket stays; RemovedLast takes its place when
	// none is left.
	const char* RemovedOne;
	const char* RemovedLast;
	const char* RemovedGlobal;
	const char* NotBound;
	// How removing an id that is no longer bound is counted: Failure for the first three kinds,
	// InvalidUsage for the closed kind.
	EApiUsageKind NotBoundKind;
};

// Adapts one AddNotify method to the common signature of FListenerKind::Add. The method is a
// template argument, so an instantiation is a plain function without captured state. TOptions must
// have the members ApiVersion, LocalUserId and SocketId.
template <typename TOptions, typename TInfo, uint64 (FP2PClient::*AddFn)(const TOptions&, void*, void (*)(const TInfo*))>
uint64 AddListener(FP2PClient& Client, int32 Version, QNV_ProductUserId User, const QNV_P2P_SocketId* SocketId)
{
	// The braces give a field that is not set below its default rather than an indeterminate
	// value.
	TOptions Options = {};
	Options.ApiVersion = Version;
	Options.LocalUserId = User;
	Options.SocketId = SocketId;
	// A lambda without captures converts to the function pointer that the method takes. It does
	// nothing, because the test looks at adding and removing and not at delivery.
	return (Client.*AddFn)(Options, nullptr, [](const TInfo*) {});
}
} // namespace

TEST(P2PRefusals, ListenersOfEveryKindLogTheirAddsAndRemoves)
{
	// The wording differs between the kinds, so it is spelled out and not generated: the request
	// and closed kinds name the SocketId in the invalid-socket line, the other two the
	// LocalUserId, and the established kind says "establish listener" when one is removed.
	const FListenerKind Kinds[] = {
		{"request",
			AddListener<QNV_P2P_AddNotifyPeerConnectionRequestOptions, QNV_P2P_OnIncomingConnectionRequestInfo,
				&FP2PClient::AddNotifyPeerConnectionRequest>,
			[](FP2PClient& Client, uint64 Id) { Client.RemoveNotifyPeerConnectionRequest(Id); }, u"QNV_P2P_AddNotifyPeerConnectionRequest",
			u"QNV_P2P_RemoveNotifyPeerConnectionRequest",
			"Warning: Attempted to add peer connection request notification with an invalid LocalUserId.",
			"Warning: Attempted to add peer connection request notification with a LocalUserId that did not validate correctly. LocalUserId=[",
			"Warning: Attempted to bind to a Socket ID that is invalid. SocketId=[INVALID SOCKET ID!]",
			"Log: A new connection request listener has been bound. LocalUserId=[",
			"Log: An additional connection request listener has been bound. LocalUserId=[",
			"Log: A new connection request listener has been bound for all sockets. LocalUserId=[",
			"Warning: Attempted to remove a Peer Connection Request handler with a notification id that is invalid.",
			"Log: Successfully closed a connection request listener. SocketId=[Game] NotificationId=[",
			"Log: Successfully closed last connection request listener for this socket. SocketId=[Game] NotificationId=[",
			"Log: Successfully closed a global connection request listener.",
			"Warning: Attempted to close a connection request listener for a Socket ID that was not bound. NotificationId=[",
			EApiUsageKind::Failure},
		{"established",
			AddListener<QNV_P2P_AddNotifyPeerConnectionEstablishedOptions, QNV_P2P_OnPeerConnectionEstablishedInfo,
				&FP2PClient::AddNotifyPeerConnectionEstablished>,
			[](FP2PClient& Client, uint64 Id) { Client.RemoveNotifyPeerConnectionEstablished(Id); }, u"QNV_P2P_AddNotifyPeerConnectionEstablished",
			u"QNV_P2P_RemoveNotifyPeerConnectionEstablished",
			"Warning: Attempted to add peer connection established notification with an invalid LocalUserId.",
			"Warning: Attempted to add peer connection established notification with a LocalUserId that did not validate correctly. LocalUserId=[",
			"Warning: Attempted to bind to a Socket ID that is invalid. LocalUserId=[",
			"Log: A new connection established listener has been bound. LocalUserId=[",
			"Log: An additional connection established listener has been bound. LocalUserId=[",
			"Log: A new connection established listener has been bound for all sockets. LocalUserId=[",
			"Warning: Attempted to remove peer connection established handler with a notification id that is invalid.",
			"Log: Successfully closed a connection establish listener. SocketId=[Game] NotificationId=[",
			"Log: Successfully closed last connection establish listener for this socket. SocketId=[Game] NotificationId=[",
			"Log: Successfully closed a global connection establish listener.",
			"Warning: Attempted to close a connection establish listener for a Socket ID that was not bound. NotificationId=[",
			EApiUsageKind::Failure},
		{"interrupted",
			AddListener<QNV_P2P_AddNotifyPeerConnectionInterruptedOptions, QNV_P2P_OnPeerConnectionInterruptedInfo,
				&FP2PClient::AddNotifyPeerConnectionInterrupted>,
			[](FP2PClient& Client, uint64 Id) { Client.RemoveNotifyPeerConnectionInterrupted(Id); }, u"QNV_P2P_AddNotifyPeerConnectionInterrupted",
			u"QNV_P2P_RemoveNotifyPeerConnectionInterrupted",
			"Warning: Attempted to add peer connection interrupted notification with an invalid LocalUserId.",
			"Warning: Attempted to add peer connection interrupted notification with a LocalUserId that did not validate correctly. LocalUserId=[",
			"Warning: Attempted to bind to a Socket ID that is invalid. LocalUserId=[",
			"Log: A new connection interrupted listener has been bound. LocalUserId=[",
			"Log: An additional connection interrupted listener has been bound. LocalUserId=[",
			"Log: A new connection interrupted listener has been bound for all sockets. LocalUserId=[",
			"Warning: Attempted to remove peer connection interrupted handler with a notification id that is invalid.",
			"Log: Successfully closed a connection interrupted listener. SocketId=[Game] NotificationId=[",
			"Log: Successfully closed last connection interrupted listener for this socket. SocketId=[Game] NotificationId=[",
			"Log: Successfully closed a global connection interrupted listener.",
			"Warning: Attempted to close a connection interrupted listener for a Socket ID that was not bound. NotificationId=[",
			EApiUsageKind::Failure},
		{"closed",
			AddListener<QNV_P2P_AddNotifyPeerConnectionClosedOptions, QNV_P2P_OnRemoteConnectionClosedInfo,
				&FP2PClient::AddNotifyPeerConnectionClosed>,
			[](FP2PClient& Client, uint64 Id) { Client.RemoveNotifyPeerConnectionClosed(Id); }, u"QNV_P2P_AddNotifyPeerConnectionClosed",
			u"QNV_P2P_RemoveNotifyPeerConnectionClosed",
			"Warning: Attempted to add peer connection closed notification with an invalid LocalUserId.",
			"Warning: Attempted to add peer connection closed notification with a LocalUserId that did not validate correctly. LocalUserId=[",
			"Warning: Attempted to bind to a Socket ID that is invalid. SocketId=[INVALID SOCKET ID!]",
			"Log: A new connection closed listener has been bound. LocalUserId=[",
			"Log: An additional connection closed listener has been bound. LocalUserId=[",
			"Log: A new connection closed listener has been bound for all sockets. LocalUserId=[",
			"Warning: Attempted to remove a Peer Connection Closed handler with a notification id this invalid.",
			"Log: Successfully closed a connection closed listener. LocalUserId=[",
			"Log: Successfully closed last connection closed listener for this socket. LocalUserId=[",
			"Log: Successfully closed a global connection closed listener.",
			"Warning: Attempted to close a connection closed listener for a Socket ID that was not bound. NotificationId=[",
			EApiUsageKind::InvalidUsage},
	};
	for (const FListenerKind& Kind : Kinds)
	{
		// A new platform per kind, because the usage checks below compare with absolute numbers
		// and the first listener on "Game" must really be the first.
		FP2PPlatform P2P;
		FP2PClient& Client = *P2P.Client;
		const FP2PSocketId Game = Socket("Game");
		const FP2PSocketId Invalid = Socket("a/b");
		auto Expect = [&](FCapturedLogLines& Log, const char* Line) {
			EXPECT_TRUE(Log.HasLineContaining(std::string("LogQNVP2P: ") + Line)) << Kind.Name << ": " << Line << "\n" << Log.Text();
		};
		{
			FCapturedLogLines Log;
			// Version 2 is above the range of 1 to 1; the other arguments are good. The next three
			// adds use version 1 and spoil one argument each.
			EXPECT_EQ(Kind.Add(Client, 2, P2P.Local, &Game), 0u) << Kind.Name;
			EXPECT_TRUE(Log.HasLineContaining("expected range (1 to 1)")) << Kind.Name;
			EXPECT_EQ(Kind.Add(Client, 1, nullptr, &Game), 0u) << Kind.Name;
			Expect(Log, Kind.InvalidLocal);
			EXPECT_EQ(Kind.Add(Client, 1, Stranger(), &Game), 0u) << Kind.Name;
			Expect(Log, Kind.NotValidated);
			EXPECT_EQ(Kind.Add(Client, 1, P2P.Local, &Invalid), 0u) << Kind.Name;
			Expect(Log, Kind.InvalidSocket);
			// Four refusals so far: the version, the null user, the user without a login and the
			// invalid socket.
			EXPECT_EQ(P2P.Usage(Kind.AddApi, EApiUsageKind::InvalidUsage), 4u) << Kind.Name;
		}
		FCapturedLogLines Log;
		// First and Second share "Game", while Global has no socket. The removals further down
		// rely on this arrangement, since the line written depends on whether the socket still has
		// another listener.
		const uint64 First = Kind.Add(Client, 1, P2P.Local, &Game);
		Expect(Log, Kind.NewListener);
		const uint64 Second = Kind.Add(Client, 1, P2P.Local, &Game);
		Expect(Log, Kind.Additional);
		const uint64 Global = Kind.Add(Client, 1, P2P.Local, nullptr);
		Expect(Log, Kind.AllSockets);
		EXPECT_NE(First, 0u);
		// Two listeners on one socket get different ids, which is what lets them be removed
		// separately.
		EXPECT_NE(Second, First);
		EXPECT_NE(Global, 0u);
		EXPECT_EQ(P2P.Usage(Kind.AddApi, EApiUsageKind::Success), 3u) << Kind.Name;

		// Zero is what a refused add returns. Passing it on to a removal gets a line of its own,
		// not the one for an id that is not bound.
		Kind.Remove(Client, 0);
		Expect(Log, Kind.RemoveZero);
		// Second still listens on "Game", so this gives the plain removal line. Taking Second away
		// next leaves none and gives the line for the last listener.
		Kind.Remove(Client, First);
		Expect(Log, Kind.RemovedOne);
		Kind.Remove(Client, Second);
		Expect(Log, Kind.RemovedLast);
		Kind.Remove(Client, Global);
		Expect(Log, Kind.RemovedGlobal);
		// Second was removed above, so its id is stale and the removal is refused.
		Kind.Remove(Client, Second);
		Expect(Log, Kind.NotBound);
		EXPECT_EQ(P2P.Usage(Kind.RemoveApi, EApiUsageKind::Success), 3u) << Kind.Name;
		// The two outcomes are added up because their split depends on the listener kind: removing
		// 0 and removing the stale id make 2 in total.
		const uint32 Refused = P2P.Usage(Kind.RemoveApi, EApiUsageKind::InvalidUsage) + P2P.Usage(Kind.RemoveApi, EApiUsageKind::Failure);
		EXPECT_EQ(Refused, 2u) << Kind.Name;
		// For the closed kind both refusals are InvalidUsage, hence 2. For the others the stale id
		// alone is a Failure, hence 1, and the sum above then leaves 1 InvalidUsage for the zero
		// id.
		EXPECT_EQ(P2P.Usage(Kind.RemoveApi, Kind.NotBoundKind), Kind.NotBoundKind == EApiUsageKind::InvalidUsage ? 2u : 1u) << Kind.Name;
	}
}
