/* Step 5: A and B open a peer-to-peer connection on one socket name. The offer, the answer and
 * the ICE candidates travel as signals through the emulator's messaging; the packets then go
 * straight between the two peers. B sends first, which asks A for the connection; A accepts it,
 * both hear it established, each asks its library for the NAT type in front of it, A answers, and
 * A closes. */
#include "demo.h"

#include <stdio.h>
#include <string.h>

/* Both players must use the same name for their packets to meet. It is copied with strcpy into
   SocketName, so it has to fit that array with its terminator. */
#define DEMO_SOCKET "Match"

/* What one player has learned during the step. StepPeerToPeer zeroes it, the callbacks and Receive
   fill it in, and the wait conditions poll its flags. The other fields mean something once their
   flag is set. */
typedef struct FLinkSide
{
	/* The NAT query's answer. */
	int bNatAnswered;
	/* The query's own result, kept apart from bNatAnswered so that a failed query still ends the
	   wait. */
	QNV_EResult NatResult;
	QNV_ENATType NatFound;
	int bRequested;
	int bEstablished;
	QNV_ENetworkConnectionType NetworkType;
	int bClosed;
	QNV_EConnectionClosedReason ClosedReason;
	/* Up to 127 bytes of packet, plus the terminator that Receive adds. */
	char Arrived[128];
	int bArrived;
} FLinkSide;

/* The step's shared state, reached in two ways: as client data by the connection callbacks, and
   through Demo->StepState by the wait conditions. It lives on StepPeerToPeer's stack, so both ways
   must be closed before that function returns. */
typedef struct FLink
{
	/* Callbacks are handed just the link, and SideOf needs A's user id to tell the sides apart. */
	FDemo* Demo;
	FLinkSide A;
	FLinkSide B;
} FLink;

/* Anyone who is not A counts as B. That holds because A and B are the two users that Listen
   registers. */
static FLinkSide* SideOf(FLink* Link, QNV_ProductUserId Local)
{
	return Local == Link->Demo->A.User ? &Link->A : &Link->B;
}

/* Just notes the request; StepPeerToPeer accepts it after its wait, outside the callback. */
static void QNV_CALL OnRequest(const QNV_P2P_OnIncomingConnectionRequestInfo* Data)
{
	SideOf((FLink*)Data->ClientData, Data->LocalUserId)->bRequested = 1;
}

/* The network type comes with this event and is kept for ShowState, which runs later. */
static void QNV_CALL OnEstablished(const QNV_P2P_OnPeerConnectionEstablishedInfo* Data)
{
	FLinkSide* Side = SideOf((FLink*)Data->ClientData, Data->LocalUserId);
	Side->bEstablished = 1;
	Side->NetworkType = Data->NetworkType;
}

/* The reason is kept so that the step can tell a close by the other peer from a lost connection. */
static void QNV_CALL OnClosed(const QNV_P2P_OnRemoteConnectionClosedInfo* Data)
{
	FLinkSide* Side = SideOf((FLink*)Data->ClientData, Data->LocalUserId);
	Side->bClosed = 1;
	Side->ClosedReason = Data->Reason;
}

static QNV_HP2P P2POf(const FPlayer* Player)
{
	return QNV_Platform_GetP2PInterface(Player->Platform);
}

/* ClientData is the side itself here, not the link as in the connection callbacks: QueryNat starts
   one query per side, so no lookup by user is needed. */
static void QNV_CALL OnNatQueried(const QNV_P2P_OnQueryNATTypeCompleteInfo* Data)
{
	FLinkSide* Side = (FLinkSide*)Data->ClientData;
	Side->bNatAnswered = 1;
	Side->NatResult = Data->ResultCode;
	Side->NatFound = Data->NATType;
}

/* Waits for answers, not for success; QueryNat reports each result afterwards. */
static int BothNatAnswered(const FDemo* Demo)
{
	const FLink* Link = (const FLink*)Demo->StepState;
	return Link->A.bNatAnswered && Link->B.bNatAnswered;
}

/* The result says whether the library took the packet, not whether it arrived; BothArrived checks
   that. B calls this before there is a connection and A once it is up. */
static QNV_EResult Send(const FPlayer* From, const char* Text)
{
	QNV_P2P_SendPacketOptions Options;
	QNV_P2P_SocketId Socket;
	memset(&Socket, 0, sizeof(Socket));
	Socket.ApiVersion = QNV_P2P_SOCKETID_API_LATEST;
	strcpy(Socket.SocketName, DEMO_SOCKET);
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
	Options.LocalUserId = From->User;
	Options.RemoteUserId = From->Other->User;
	Options.SocketId = &Socket;
	Options.Channel = 1;
	/* The terminator is not sent: "hello from B" goes out as 12 bytes, and Receive puts the end
	   back. */
	Options.DataSizeBytes = (uint32_t)strlen(Text);
	Options.Data = Text;
	/* Sent before the connection is up, the packet waits for it (and asks the peer for it). */
	Options.bQueueUntilConnected = QNV_TRUE;
	/* Each side sends a single packet and does not repeat it, so a lost one would leave
	   BothArrived waiting until time runs out. */
	Options.Reliability = QNV_P2PR_ReliableOrdered;
	return QNV_P2P_SendPacket(P2POf(From), &Options);
}

/* Takes the player's next packet, if any, into Side. */
static void Receive(const FPlayer* Player, FLinkSide* Side)
{
	QNV_P2P_ReceivePacketOptions Options;
	QNV_ProductUserId From = NULL;
	QNV_P2P_SocketId Socket;
	uint8_t Channel = 0;
	uint32_t Written = 0;
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_P2P_RECEIVEPACKET_API_LATEST;
	Options.LocalUserId = Player->User;
	/* One byte is held back for the terminator: 128 - 1 = 127, so Written is at most 127 and
	   Arrived[Written] stays inside the array. */
	Options.OutBufferSizeBytes = (uint32_t)sizeof(Side->Arrived) - 1;
	memset(&Socket, 0, sizeof(Socket));
	/* Once a packet has been kept, nothing more is taken, so a later one cannot overwrite it. When
	   none is waiting the call does not succeed and the side stays as it was. */
	if (!Side->bArrived && QNV_P2P_ReceivePacket(P2POf(Player), &Options, &From, &Socket, &Channel, Side->Arrived, &Written) == QNV_Success)
	{
		Side->Arrived[Written] = '\0';
		/* A packet from another user or socket leaves bArrived at 0, so the next poll receives
		   over it. */
		Side->bArrived = From == Player->Other->User && strcmp(Socket.SocketName, DEMO_SOCKET) == 0;
	}
}

/* Looks at A alone, because B's first packet is what asks for the connection. */
static int Requested(const FDemo* Demo)
{
	return ((const FLink*)Demo->StepState)->A.bRequested;
}

/* Each peer hears of the connection through its own platform, so one may know before the other. */
static int BothEstablished(const FDemo* Demo)
{
	const FLink* Link = (const FLink*)Demo->StepState;
	return Link->A.bEstablished && Link->B.bEstablished;
}

/* Unlike the other conditions this one does work: each check takes a waiting packet for each side.
   TickUntilTrue checks once more after its loop, which does no harm since Receive stops at the
   first packet kept. */
static int BothArrived(const FDemo* Demo)
{
	FLink* Link = (FLink*)Demo->StepState;
	/* Both sides are polled before the test, so a packet for B is fetched even while A still has
	   none. */
	Receive(&Demo->A, &Link->A);
	Receive(&Demo->B, &Link->B);
	return Link->A.bArrived && Link->B.bArrived;
}

/* A is the one that closes, so the news to wait for is B's. */
static int BClosed(const FDemo* Demo)
{
	return ((const FLink*)Demo->StepState)->B.bClosed;
}

static const char* NetworkName(QNV_ENetworkConnectionType Type)
{
	switch (Type)
	{
	case QNV_NCT_DirectConnection: return "direct";
	case QNV_NCT_RelayedConnection: return "relayed";
	default: return "none";
	}
}

/* QNV_NAT_Unknown falls to the default, as does a value not listed here. */
static const char* NatName(QNV_ENATType Type)
{
	switch (Type)
	{
	case QNV_NAT_Open: return "open";
	case QNV_NAT_Moderate: return "moderate";
	case QNV_NAT_Strict: return "strict";
	default: return "unknown";
	}
}

static const char* RelayName(QNV_ERelayControl Control)
{
	switch (Control)
	{
	case QNV_P2PRC_Disabled: return "relays disabled";
	case QNV_P2PRC_Allowed: return "relays allowed";
	case QNV_P2PRC_Forced: return "relays forced";
	default: return "?";
	}
}

/* Fills Ids in the order request, established, closed, which Unlisten relies on. Both players'
   callbacks get the same Link and find their side through LocalUserId. */
static void Listen(FLink* Link, FPlayer* Player, uint64_t Ids[3])
{
	QNV_P2P_SocketId Socket;
	QNV_P2P_AddNotifyPeerConnectionRequestOptions RequestOptions;
	QNV_P2P_AddNotifyPeerConnectionEstablishedOptions EstablishedOptions;
	QNV_P2P_AddNotifyPeerConnectionClosedOptions ClosedOptions;
	memset(&Socket, 0, sizeof(Socket));
	Socket.ApiVersion = QNV_P2P_SOCKETID_API_LATEST;
	strcpy(Socket.SocketName, DEMO_SOCKET);
	memset(&RequestOptions, 0, sizeof(RequestOptions));
	RequestOptions.ApiVersion = QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST;
	RequestOptions.LocalUserId = Player->User;
	/* Narrows the requests to this socket; the other two registrations leave their SocketId
	   zeroed. */
	RequestOptions.SocketId = &Socket;
	Ids[0] = QNV_P2P_AddNotifyPeerConnectionRequest(P2POf(Player), &RequestOptions, Link, OnRequest);
	memset(&EstablishedOptions, 0, sizeof(EstablishedOptions));
	EstablishedOptions.ApiVersion = QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST;
	EstablishedOptions.LocalUserId = Player->User;
	Ids[1] = QNV_P2P_AddNotifyPeerConnectionEstablished(P2POf(Player), &EstablishedOptions, Link, OnEstablished);
	memset(&ClosedOptions, 0, sizeof(ClosedOptions));
	ClosedOptions.ApiVersion = QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST;
	ClosedOptions.LocalUserId = Player->User;
	Ids[2] = QNV_P2P_AddNotifyPeerConnectionClosed(P2POf(Player), &ClosedOptions, Link, OnClosed);
	Expect(Link->Demo, Ids[0] != 0 && Ids[1] != 0 && Ids[2] != 0, "P2P notification ids");
}

/* Takes the ids in the order Listen stored them, and must be given the same player, whose platform
   issued them. */
static void Unlisten(const FPlayer* Player, const uint64_t Ids[3])
{
	QNV_P2P_RemoveNotifyPeerConnectionRequest(P2POf(Player), Ids[0]);
	QNV_P2P_RemoveNotifyPeerConnectionEstablished(P2POf(Player), Ids[1]);
	QNV_P2P_RemoveNotifyPeerConnectionClosed(P2POf(Player), Ids[2]);
}

/* The player's side of the link once it is up: how it connects and the relay use. */
static void ShowState(FDemo* Demo, const FPlayer* Player, const FLinkSide* Side)
{
	QNV_P2P_GetRelayControlOptions RelayOptions;
	/* The value that would be printed if the call failed and left it alone. */
	QNV_ERelayControl Relay = QNV_P2PRC_Allowed;
	char Figures[160];
	memset(&RelayOptions, 0, sizeof(RelayOptions));
	RelayOptions.ApiVersion = QNV_P2P_GETRELAYCONTROL_API_LATEST;
	Report(Demo, Player->Name, "QNV_P2P_GetRelayControl", QNV_P2P_GetRelayControl(P2POf(Player), &RelayOptions, &Relay), QNV_Success, RelayName(Relay));
	snprintf(Figures, sizeof(Figures), "%s connection", NetworkName(Side->NetworkType));
	/* Passing the same result twice cannot count a failure; it prints the event in the same
	   columns as the calls. The real check is the Expect below. */
	Report(Demo, Player->Name, "connection established", QNV_Success, QNV_Success, Figures);
	Expect(Demo, Side->NetworkType == QNV_NCT_DirectConnection, "a direct connection between the two local peers");
}

/* Asks each player's library what NAT lies in front of it, as a game does once it is connected: the
   library probes the STUN server that the deployment's configuration names, answers on a later
   tick, and keeps the type it found for QNV_P2P_GetNATType. */
static void QueryNat(FDemo* Demo, FLink* Link)
{
	QNV_P2P_QueryNATTypeOptions QueryOptions;
	QNV_P2P_GetNATTypeOptions GetOptions;
	const FPlayer* Players[2];
	FLinkSide* Sides[2];
	char Figures[96];
	int Index;
	memset(&QueryOptions, 0, sizeof(QueryOptions));
	QueryOptions.ApiVersion = QNV_P2P_QUERYNATTYPE_API_LATEST;
	memset(&GetOptions, 0, sizeof(GetOptions));
	GetOptions.ApiVersion = QNV_P2P_GETNATTYPE_API_LATEST;
	Players[0] = &Demo->A;
	Players[1] = &Demo->B;
	Sides[0] = &Link->A;
	Sides[1] = &Link->B;
	/* Both queries are started before the wait, so they run over the same frames instead of one
	   after the other. */
	for (Index = 0; Index < 2; ++Index)
	{
		QNV_P2P_QueryNATType(P2POf(Players[Index]), &QueryOptions, Sides[Index], OnNatQueried);
	}
	/* If either answer is missing, neither result is reported; the one counted failure stands for
	   both. */
	if (!Expect(Demo, TickUntilTrue(Demo, BothNatAnswered), "both NAT queries to answer"))
	{
		return;
	}
	for (Index = 0; Index < 2; ++Index)
	{
		/* Starts as unknown, so a failed read prints "unknown" and also fails the check for an
		   open NAT. */
		QNV_ENATType Nat = QNV_NAT_Unknown;
		QNV_EResult Found;
		snprintf(Figures, sizeof(Figures), "the probe found NAT %s", NatName(Sides[Index]->NatFound));
		Report(Demo, Players[Index]->Name, "QNV_P2P_QueryNATType", Sides[Index]->NatResult, QNV_Success, Figures);
		Found = QNV_P2P_GetNATType(P2POf(Players[Index]), &GetOptions, &Nat);
		snprintf(Figures, sizeof(Figures), "NAT %s, kept from the probe", NatName(Nat));
		Report(Demo, Players[Index]->Name, "QNV_P2P_GetNATType", Found, QNV_Success, Figures);
		/* The peers and the STUN server share one network, with no NAT between them. */
		Expect(Demo, Nat == QNV_NAT_Open, "an open NAT");
	}
}

/* Returns the step's failure count. It uses nothing of the lobby from step 4, just both players'
   platforms and product users. */
int StepPeerToPeer(FDemo* Demo)
{
	FLink Link;
	QNV_P2P_AcceptConnectionOptions AcceptOptions;
	QNV_P2P_CloseConnectionOptions CloseOptions;
	QNV_P2P_SocketId Socket;
	uint64_t IdsA[3];
	uint64_t IdsB[3];
	char Figures[192];

	BeginStep(Demo, 5, "peer to peer: A and B connect on socket \"" DEMO_SOCKET "\" and exchange a packet");
	memset(&Link, 0, sizeof(Link));
	Link.Demo = Demo;
	Demo->StepState = &Link;
	/* Both listen before B sends, so that the request and the events after it find their callbacks
	   in place. */
	Listen(&Link, &Demo->A, IdsA);
	Listen(&Link, &Demo->B, IdsB);
	memset(&Socket, 0, sizeof(Socket));
	Socket.ApiVersion = QNV_P2P_SOCKETID_API_LATEST;
	strcpy(Socket.SocketName, DEMO_SOCKET);

	/* This packet does two jobs: it makes A hear a connection request, and it is the one A
	   receives once the connection is up. */
	Report(Demo, "B", "QNV_P2P_SendPacket", Send(&Demo->B, "hello from B"), QNV_Success, "\"hello from B\", queued until connected");
	if (Expect(Demo, TickUntilTrue(Demo, Requested), "A to hear B's connection request"))
	{
		memset(&AcceptOptions, 0, sizeof(AcceptOptions));
		AcceptOptions.ApiVersion = QNV_P2P_ACCEPTCONNECTION_API_LATEST;
		AcceptOptions.LocalUserId = Demo->A.User;
		AcceptOptions.RemoteUserId = Demo->B.User;
		AcceptOptions.SocketId = &Socket;
		Report(Demo, "A", "QNV_P2P_AcceptConnection", QNV_P2P_AcceptConnection(P2POf(&Demo->A), &AcceptOptions), QNV_Success, "B's request");
	}
	/* Any failure so far, even a missing notification id, skips the wait, which could otherwise
	   run its full 10 seconds or so for a connection that may not come. */
	if (Demo->StepFailures == 0 && Expect(Demo, TickUntilTrue(Demo, BothEstablished), "both to hear the connection established"))
	{
		ShowState(Demo, &Demo->A, &Link.A);
		ShowState(Demo, &Demo->B, &Link.B);
		QueryNat(Demo, &Link);
		Report(Demo, "A", "QNV_P2P_SendPacket", Send(&Demo->A, "hello from A"), QNV_Success, "\"hello from A\"");
		if (Expect(Demo, TickUntilTrue(Demo, BothArrived), "a packet to arrive each way"))
		{
			snprintf(Figures, sizeof(Figures), "\"%s\" from B", Link.A.Arrived);
			Report(Demo, "A", "QNV_P2P_ReceivePacket", QNV_Success, QNV_Success, Figures);
			snprintf(Figures, sizeof(Figures), "\"%s\" from A", Link.B.Arrived);
			Report(Demo, "B", "QNV_P2P_ReceivePacket", QNV_Success, QNV_Success, Figures);
			/* Checks content as well as arrival: a packet cut short or delivered to the wrong side
			   would fail here. */
			Expect(Demo, strcmp(Link.A.Arrived, "hello from B") == 0 && strcmp(Link.B.Arrived, "hello from A") == 0, "each packet whole");
		}
		memset(&CloseOptions, 0, sizeof(CloseOptions));
		CloseOptions.ApiVersion = QNV_P2P_CLOSECONNECTION_API_LATEST;
		CloseOptions.LocalUserId = Demo->A.User;
		CloseOptions.RemoteUserId = Demo->B.User;
		CloseOptions.SocketId = &Socket;
		Report(Demo, "A", "QNV_P2P_CloseConnection", QNV_P2P_CloseConnection(P2POf(&Demo->A), &CloseOptions), QNV_Success, "");
		if (Expect(Demo, TickUntilTrue(Demo, BClosed), "B to hear the connection closed"))
		{
			/* A closed it on purpose, so B should see a remote close; a timeout or another reason
			   counts as a failure. */
			Expect(Demo, Link.B.ClosedReason == QNV_CCR_ClosedRemotely, "B to hear it closed by A");
			printf("  B  hears: the connection closed (%s)\n", Link.B.ClosedReason == QNV_CCR_ClosedRemotely ? "closed by A" : "another reason");
		}
	}
	/* Reached on success and failure alike, since the callbacks hold a pointer to Link, which ends
	   with this function. */
	Unlisten(&Demo->A, IdsA);
	Unlisten(&Demo->B, IdsB);
	/* Later steps must not find a pointer to this function's local state. */
	Demo->StepState = NULL;
	return EndStep(Demo);
}
