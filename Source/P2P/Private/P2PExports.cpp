// The P2P interface's C face, in the shapes of ForwardingExports.h: each export checks its handle,
// options, function and out pointers for null, answers a failed check with its kind's fixed value,
// and otherwise calls the P2P client behind the handle (the address of the platform's member
// holding the client).
#include "P2P/P2PClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_p2p.h"

using namespace Zelk::Farlink;

namespace
{
// Does not report a null handle itself. Each export passes the result on to its forwarder, which
// checks it before the client is called.
FP2PClient* P2POf(QNV_HP2P Handle)
{
	return ComponentBehindHandle<FP2PClient>(Handle);
}
} // namespace

QNV_EResult QNV_P2P_SendPacket(QNV_HP2P Handle, const QNV_P2P_SendPacketOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	// The lambda dereferences P2P and Options only when it runs, which is after the checks on the
	// pointers listed behind it. A pointer the lambda dereferences must therefore be in that list
	// as well.
	return ForwardResult([&] { return P2P->SendPacket(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_GetNextReceivedPacketSize(QNV_HP2P Handle, const QNV_P2P_GetNextReceivedPacketSizeOptions* Options,
	uint32_t* OutPacketSizeBytes)
{
	FP2PClient* P2P = P2POf(Handle);
	// The client takes the out value by reference, so the pointer has to pass the null check
	// before the lambda turns it into one.
	return ForwardResult([&] { return P2P->GetNextReceivedPacketSize(*Options, *OutPacketSizeBytes); }, P2P, Options, OutPacketSizeBytes);
}

QNV_EResult QNV_P2P_ReceivePacket(QNV_HP2P Handle, const QNV_P2P_ReceivePacketOptions* Options, QNV_ProductUserId* OutPeerId,
	QNV_P2P_SocketId* OutSocketId, uint8_t* OutChannel, void* OutData, uint32_t* OutBytesWritten)
{
	FP2PClient* P2P = P2POf(Handle);
	// OutData goes to the client as a plain pointer, yet it is in the checked list like the
	// others: a null buffer fails the call before the client sees it.
	return ForwardResult([&] { return P2P->ReceivePacket(*Options, *OutPeerId, *OutSocketId, *OutChannel, OutData, *OutBytesWritten); }, P2P,
		Options, OutPeerId, OutSocketId, OutChannel, OutData, OutBytesWritten);
}

QNV_EResult QNV_P2P_ClearPacketQueue(QNV_HP2P Handle, const QNV_P2P_ClearPacketQueueOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	return ForwardResult([&] { return P2P->ClearPacketQueue(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_SetPacketQueueSize(QNV_HP2P Handle, const QNV_P2P_SetPacketQueueSizeOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	return ForwardResult([&] { return P2P->SetPacketQueueSize(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_GetPacketQueueInfo(QNV_HP2P Handle, const QNV_P2P_GetPacketQueueInfoOptions* Options,
	QNV_P2P_PacketQueueInfo* OutPacketQueueInfo)
{
	FP2PClient* P2P = P2POf(Handle);
	// The return value is only the status; the queue's figures come back through the out
	// structure.
	return ForwardResult([&] { return P2P->GetPacketQueueInfo(*Options, *OutPacketQueueInfo); }, P2P, Options, OutPacketQueueInfo);
}

uint64_t QNV_P2P_AddNotifyIncomingPacketQueueFull(QNV_HP2P Handle, const QNV_P2P_AddNotifyIncomingPacketQueueFullOptions* Options,
	void* ClientData, QNV_P2P_OnIncomingPacketQueueFullCallback IncomingPacketQueueFullHandler)
{
	FP2PClient* P2P = P2POf(Handle);
	// ClientData is left out of the checks, so null is allowed and goes to the client as it is.
	// The handler is checked: a registration without one is refused with the fixed value instead
	// of an id.
	return ForwardAddNotify([&] { return P2P->AddNotifyIncomingPacketQueueFull(*Options, ClientData, IncomingPacketQueueFullHandler); }, P2P,
		Options, IncomingPacketQueueFullHandler);
}

void QNV_P2P_RemoveNotifyIncomingPacketQueueFull(QNV_HP2P Handle, uint64_t NotificationId)
{
	FP2PClient* P2P = P2POf(Handle);
	// Only the handle is checked here; the id reaches the client unchanged. With no return value,
	// the caller is not told whether anything was removed.
	ForwardVoid([&] { P2P->RemoveNotifyIncomingPacketQueueFull(NotificationId); }, P2P);
}

void QNV_P2P_QueryNATType(QNV_HP2P Handle, const QNV_P2P_QueryNATTypeOptions* Options, void* ClientData,
	QNV_P2P_OnQueryNATTypeCompleteCallback CompletionDelegate)
{
	FP2PClient* P2P = P2POf(Handle);
	// Nothing is returned, so the caller learns the outcome through the delegate. The delegate and
	// client data go to the forwarder as well as to the client, and neither is among the pointers
	// checked at the end.
	ForwardAsync<QNV_P2P_OnQueryNATTypeCompleteInfo>(
		CompletionDelegate, ClientData, [&] { P2P->QueryNATType(*Options, ClientData, CompletionDelegate); }, P2P, Options);
}

QNV_EResult QNV_P2P_GetNATType(QNV_HP2P Handle, const QNV_P2P_GetNATTypeOptions* Options, QNV_ENATType* OutNATType)
{
	FP2PClient* P2P = P2POf(Handle);
	// Answers at once through the out pointer and takes no delegate, unlike QNV_P2P_QueryNATType.
	return ForwardResult([&] { return P2P->GetNATType(*Options, *OutNATType); }, P2P, Options, OutNATType);
}

QNV_EResult QNV_P2P_SetRelayControl(QNV_HP2P Handle, const QNV_P2P_SetRelayControlOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	// Also matters to signaling: while relays are forced, new messages are queued until valid TURN
	// credentials are held.
	return ForwardResult([&] { return P2P->SetRelayControl(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_GetRelayControl(QNV_HP2P Handle, const QNV_P2P_GetRelayControlOptions* Options, QNV_ERelayControl* OutRelayControl)
{
	FP2PClient* P2P = P2POf(Handle);
	return ForwardResult([&] { return P2P->GetRelayControl(*Options, *OutRelayControl); }, P2P, Options, OutRelayControl);
}

QNV_EResult QNV_P2P_SetPortRange(QNV_HP2P Handle, const QNV_P2P_SetPortRangeOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	return ForwardResult([&] { return P2P->SetPortRange(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_GetPortRange(QNV_HP2P Handle, const QNV_P2P_GetPortRangeOptions* Options, uint16_t* OutPort,
	uint16_t* OutNumAdditionalPortsToTry)
{
	FP2PClient* P2P = P2POf(Handle);
	// Both out pointers are required: a caller that wants only the port must still pass somewhere
	// for the number of additional ports.
	return ForwardResult([&] { return P2P->GetPortRange(*Options, *OutPort, *OutNumAdditionalPortsToTry); }, P2P, Options, OutPort,
		OutNumAdditionalPortsToTry);
}

QNV_EResult QNV_P2P_AcceptConnection(QNV_HP2P Handle, const QNV_P2P_AcceptConnectionOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	return ForwardResult([&] { return P2P->AcceptConnection(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_CloseConnection(QNV_HP2P Handle, const QNV_P2P_CloseConnectionOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	// Takes its own options type, distinct from that of QNV_P2P_CloseConnections, so the two calls
	// cannot be swapped by changing the name alone.
	return ForwardResult([&] { return P2P->CloseConnection(*Options); }, P2P, Options);
}

QNV_EResult QNV_P2P_CloseConnections(QNV_HP2P Handle, const QNV_P2P_CloseConnectionsOptions* Options)
{
	FP2PClient* P2P = P2POf(Handle);
	return ForwardResult([&] { return P2P->CloseConnections(*Options); }, P2P, Options);
}

uint64_t QNV_P2P_AddNotifyPeerConnectionRequest(QNV_HP2P Handle, const QNV_P2P_AddNotifyPeerConnectionRequestOptions* Options,
	void* ClientData, QNV_P2P_OnIncomingConnectionRequestCallback ConnectionRequestHandler)
{
	FP2PClient* P2P = P2POf(Handle);
	// Each kind of notification has its own pair of add and remove exports. The id returned here
	// is meant for QNV_P2P_RemoveNotifyPeerConnectionRequest and no other.
	return ForwardAddNotify([&] { return P2P->AddNotifyPeerConnectionRequest(*Options, ClientData, ConnectionRequestHandler); }, P2P, Options,
		ConnectionRequestHandler);
}

void QNV_P2P_RemoveNotifyPeerConnectionRequest(QNV_HP2P Handle, uint64_t NotificationId)
{
	FP2PClient* P2P = P2POf(Handle);
	ForwardVoid([&] { P2P->RemoveNotifyPeerConnectionRequest(NotificationId); }, P2P);
}

uint64_t QNV_P2P_AddNotifyPeerConnectionEstablished(QNV_HP2P Handle, const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions* Options,
	void* ClientData, QNV_P2P_OnPeerConnectionEstablishedCallback ConnectionEstablishedHandler)
{
	FP2PClient* P2P = P2POf(Handle);
	// Options is required here too, although the handler and client data travel as separate
	// arguments.
	return ForwardAddNotify([&] { return P2P->AddNotifyPeerConnectionEstablished(*Options, ClientData, ConnectionEstablishedHandler); }, P2P,
		Options, ConnectionEstablishedHandler);
}

void QNV_P2P_RemoveNotifyPeerConnectionEstablished(QNV_HP2P Handle, uint64_t NotificationId)
{
	FP2PClient* P2P = P2POf(Handle);
	ForwardVoid([&] { P2P->RemoveNotifyPeerConnectionEstablished(NotificationId); }, P2P);
}

uint64_t QNV_P2P_AddNotifyPeerConnectionInterrupted(QNV_HP2P Handle, const QNV_P2P_AddNotifyPeerConnectionInterruptedOptions* Options,
	void* ClientData, QNV_P2P_OnPeerConnectionInterruptedCallback ConnectionInterruptedHandler)
{
	FP2PClient* P2P = P2POf(Handle);
	// The handler's type is specific to the interrupted event, so one written for another event's
	// info does not compile here.
	return ForwardAddNotify([&] { return P2P->AddNotifyPeerConnectionInterrupted(*Options, ClientData, ConnectionInterruptedHandler); }, P2P,
		Options, ConnectionInterruptedHandler);
}

void QNV_P2P_RemoveNotifyPeerConnectionInterrupted(QNV_HP2P Handle, uint64_t NotificationId)
{
	FP2PClient* P2P = P2POf(Handle);
	ForwardVoid([&] { P2P->RemoveNotifyPeerConnectionInterrupted(NotificationId); }, P2P);
}

uint64_t QNV_P2P_AddNotifyPeerConnectionClosed(QNV_HP2P Handle, const QNV_P2P_AddNotifyPeerConnectionClosedOptions* Options,
	void* ClientData, QNV_P2P_OnRemoteConnectionClosedCallback ConnectionClosedHandler)
{
	FP2PClient* P2P = P2POf(Handle);
	// The client is given ClientData and the handler together; whatever ClientData points to has
	// to outlive the registration if the handler uses it.
	return ForwardAddNotify([&] { return P2P->AddNotifyPeerConnectionClosed(*Options, ClientData, ConnectionClosedHandler); }, P2P, Options,
		ConnectionClosedHandler);
}

void QNV_P2P_RemoveNotifyPeerConnectionClosed(QNV_HP2P Handle, uint64_t NotificationId)
{
	FP2PClient* P2P = P2POf(Handle);
	// Runs through ForwardVoid like the other removals: a null handle makes the call do nothing.
	ForwardVoid([&] { P2P->RemoveNotifyPeerConnectionClosed(NotificationId); }, P2P);
}
