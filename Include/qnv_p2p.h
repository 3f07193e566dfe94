/* Peer-to-peer: packets exchanged with remote product users on named sockets, the queues that hold
 * them within byte limits, the connection notifications, the NAT type of the local network, the
 * use of relays and the range of local ports.
 *
 * Every function takes the interface handle of QNV_Platform_GetP2PInterface and runs on the thread
 * that ticks the platform. Notifications run on that thread, from the code that detects the event;
 * the NAT query's completion runs during QNV_Platform_Tick, except where a function says so. A
 * callback-info record and everything it points to live only while the callback runs. Queue limits
 * count memory, not payload: every queued packet is counted with the size of the record holding it,
 * and a limit of 0 means no limit. */
#ifndef QNV_P2P_H
#define QNV_P2P_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A socket names a channel of communication between two product users: 1 to 32 characters, each
   an ASCII letter or digit or one of space, "+", "-", ".", "=" and "_", followed by a zero byte.
   Names compare ignoring the case of ASCII letters. */
#define QNV_P2P_SOCKETID_SOCKETNAME_SIZE 33
#define QNV_P2P_SOCKETID_API_LATEST 1
typedef struct QNV_P2P_SocketId
{
	int32_t ApiVersion;
	char SocketName[QNV_P2P_SOCKETID_SOCKETNAME_SIZE];
} QNV_P2P_SocketId;

/* The largest payload of one packet: QNV_P2P_SENDPACKET_API_LATEST options carry at most 1170
   bytes; version 1 options carry up to 1200. */
#define QNV_P2P_MAX_PACKET_SIZE 1170

/* Each reliability travels on a data channel of its own. */
typedef enum QNV_EPacketReliability QNV_INT32_ENUM
{
	QNV_P2PR_Unreliable = 0,
	QNV_P2PR_ReliableUnordered = 1,
	QNV_P2PR_ReliableOrdered = 2
} QNV_EPacketReliability;

#define QNV_P2P_SENDPACKET_API_LATEST 3
typedef struct QNV_P2P_SendPacketOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
	uint8_t Channel;
	uint32_t DataSizeBytes;
	const void* Data;
	/* Non-zero: a packet sent before the connection is up waits for it; zero: it is discarded. */
	QNV_Bool bQueueUntilConnected;
	/* From ApiVersion 2; version 1 takes the configured default. */
	QNV_EPacketReliability Reliability;
	/* From ApiVersion 3: non-zero sends only on a connection already accepted. */
	QNV_Bool bDisableAutoAccept;
} QNV_P2P_SendPacketOptions;

#define QNV_P2P_GETNEXTRECEIVEDPACKETSIZE_API_LATEST 2
typedef struct QNV_P2P_GetNextReceivedPacketSizeOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* From ApiVersion 2: only this channel; null for any channel. */
	const uint8_t* ChannelFilter;
} QNV_P2P_GetNextReceivedPacketSizeOptions;

#define QNV_P2P_RECEIVEPACKET_API_LATEST 2
typedef struct QNV_P2P_ReceivePacketOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* A larger packet is cut to this size; the rest is lost. */
	uint32_t OutBufferSizeBytes;
	/* From ApiVersion 2: only this channel; null for any channel. */
	const uint8_t* ChannelFilter;
} QNV_P2P_ReceivePacketOptions;

#define QNV_P2P_CLEARPACKETQUEUE_API_LATEST 1
typedef struct QNV_P2P_ClearPacketQueueOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_ClearPacketQueueOptions;

#define QNV_P2P_SETPACKETQUEUESIZE_API_LATEST 1
typedef struct QNV_P2P_SetPacketQueueSizeOptions
{
	int32_t ApiVersion;
	uint64_t IncomingPacketQueueMaxSizeBytes;
	uint64_t OutgoingPacketQueueMaxSizeBytes;
} QNV_P2P_SetPacketQueueSizeOptions;

#define QNV_P2P_GETPACKETQUEUEINFO_API_LATEST 1
typedef struct QNV_P2P_GetPacketQueueInfoOptions
{
	int32_t ApiVersion;
} QNV_P2P_GetPacketQueueInfoOptions;

typedef struct QNV_P2P_PacketQueueInfo
{
	uint64_t IncomingPacketQueueMaxSizeBytes;
	uint64_t IncomingPacketQueueSizeBytes;
	uint64_t IncomingPacketQueuePacketCount;
	uint64_t OutgoingPacketQueueMaxSizeBytes;
	uint64_t OutgoingPacketQueueSizeBytes;
	uint64_t OutgoingPacketQueuePacketCount;
} QNV_P2P_PacketQueueInfo;

#define QNV_P2P_ADDNOTIFYINCOMINGPACKETQUEUEFULL_API_LATEST 1
typedef struct QNV_P2P_AddNotifyIncomingPacketQueueFullOptions
{
	int32_t ApiVersion;
} QNV_P2P_AddNotifyIncomingPacketQueueFullOptions;

typedef struct QNV_P2P_OnIncomingPacketQueueFullInfo
{
	void* ClientData;
	uint64_t IncomingPacketQueueMaxSizeBytes;
	uint64_t IncomingPacketQueueSizeBytes;
	/* The user whose received packet does not fit. */
	QNV_ProductUserId LocalUserId;
	uint8_t Channel;
	/* The size the packet would take in the queue. */
	uint32_t PacketSizeBytes;
} QNV_P2P_OnIncomingPacketQueueFullInfo;

/* Runs while a received packet does not fit the incoming limit; reading packets or raising the
   limit inside it lets the packet in. It runs on the thread that ticks the platform or reads the
   packets, with no lock of the library held: it may call any QNV_P2P_ function, closing the
   sender's connection included. */
typedef void(QNV_CALL* QNV_P2P_OnIncomingPacketQueueFullCallback)(const QNV_P2P_OnIncomingPacketQueueFullInfo* Data);

/* Connections. */
typedef enum QNV_EConnectionEstablishedType QNV_INT32_ENUM
{
	QNV_CET_NewConnection = 0,
	QNV_CET_Reconnection = 1
} QNV_EConnectionEstablishedType;

typedef enum QNV_ENetworkConnectionType QNV_INT32_ENUM
{
	QNV_NCT_NoConnection = 0,
	QNV_NCT_DirectConnection = 1,
	QNV_NCT_RelayedConnection = 2
} QNV_ENetworkConnectionType;

typedef enum QNV_EConnectionClosedReason QNV_INT32_ENUM
{
	QNV_CCR_Unknown = 0,
	QNV_CCR_ClosedLocally = 1,
	QNV_CCR_ClosedRemotely = 2,
	QNV_CCR_TimedOut = 3,
	QNV_CCR_TooManyConnections = 4,
	QNV_CCR_InvalidMessage = 5,
	QNV_CCR_InvalidData = 6,
	QNV_CCR_ConnectionFailed = 7,
	QNV_CCR_ConnectionClosed = 8,
	QNV_CCR_NegotiationFailed = 9,
	QNV_CCR_UnexpectedError = 10
} QNV_EConnectionClosedReason;

typedef struct QNV_P2P_OnIncomingConnectionRequestInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_OnIncomingConnectionRequestInfo;

typedef struct QNV_P2P_OnPeerConnectionEstablishedInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
	QNV_EConnectionEstablishedType ConnectionEstablishedType;
	QNV_ENetworkConnectionType NetworkType;
} QNV_P2P_OnPeerConnectionEstablishedInfo;

typedef struct QNV_P2P_OnPeerConnectionInterruptedInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_OnPeerConnectionInterruptedInfo;

typedef struct QNV_P2P_OnRemoteConnectionClosedInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
	QNV_EConnectionClosedReason Reason;
} QNV_P2P_OnRemoteConnectionClosedInfo;

#define QNV_P2P_ACCEPTCONNECTION_API_LATEST 1
typedef struct QNV_P2P_AcceptConnectionOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_AcceptConnectionOptions;

#define QNV_P2P_CLOSECONNECTION_API_LATEST 1
typedef struct QNV_P2P_CloseConnectionOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId RemoteUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_CloseConnectionOptions;

#define QNV_P2P_CLOSECONNECTIONS_API_LATEST 1
typedef struct QNV_P2P_CloseConnectionsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_CloseConnectionsOptions;

/* The four subscriptions: a null SocketId, or one with an empty name, subscribes to every socket. */
#define QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST 1
typedef struct QNV_P2P_AddNotifyPeerConnectionRequestOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_AddNotifyPeerConnectionRequestOptions;

#define QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST 1
typedef struct QNV_P2P_AddNotifyPeerConnectionEstablishedOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_AddNotifyPeerConnectionEstablishedOptions;

#define QNV_P2P_ADDNOTIFYPEERCONNECTIONINTERRUPTED_API_LATEST 1
typedef struct QNV_P2P_AddNotifyPeerConnectionInterruptedOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_AddNotifyPeerConnectionInterruptedOptions;

#define QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST 1
typedef struct QNV_P2P_AddNotifyPeerConnectionClosedOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const QNV_P2P_SocketId* SocketId;
} QNV_P2P_AddNotifyPeerConnectionClosedOptions;

typedef void(QNV_CALL* QNV_P2P_OnIncomingConnectionRequestCallback)(const QNV_P2P_OnIncomingConnectionRequestInfo* Data);
typedef void(QNV_CALL* QNV_P2P_OnPeerConnectionEstablishedCallback)(const QNV_P2P_OnPeerConnectionEstablishedInfo* Data);
typedef void(QNV_CALL* QNV_P2P_OnPeerConnectionInterruptedCallback)(const QNV_P2P_OnPeerConnectionInterruptedInfo* Data);
typedef void(QNV_CALL* QNV_P2P_OnRemoteConnectionClosedCallback)(const QNV_P2P_OnRemoteConnectionClosedInfo* Data);

/* NAT type, relays and ports. */
typedef enum QNV_ENATType QNV_INT32_ENUM
{
	QNV_NAT_Unknown = 0,
	QNV_NAT_Open = 1,
	QNV_NAT_Moderate = 2,
	QNV_NAT_Strict = 3
} QNV_ENATType;

typedef enum QNV_ERelayControl QNV_INT32_ENUM
{
	/* No relays. */
	QNV_P2PRC_Disabled = 0,
	/* Relays when a direct path fails (the default). */
	QNV_P2PRC_Allowed = 1,
	/* Relays only. */
	QNV_P2PRC_Forced = 2
} QNV_ERelayControl;

#define QNV_P2P_QUERYNATTYPE_API_LATEST 1
typedef struct QNV_P2P_QueryNATTypeOptions
{
	int32_t ApiVersion;
} QNV_P2P_QueryNATTypeOptions;

typedef struct QNV_P2P_OnQueryNATTypeCompleteInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* QNV_NAT_Unknown when no type came back. */
	QNV_ENATType NATType;
} QNV_P2P_OnQueryNATTypeCompleteInfo;

typedef void(QNV_CALL* QNV_P2P_OnQueryNATTypeCompleteCallback)(const QNV_P2P_OnQueryNATTypeCompleteInfo* Data);

#define QNV_P2P_GETNATTYPE_API_LATEST 1
typedef struct QNV_P2P_GetNATTypeOptions
{
	int32_t ApiVersion;
} QNV_P2P_GetNATTypeOptions;

#define QNV_P2P_SETRELAYCONTROL_API_LATEST 1
typedef struct QNV_P2P_SetRelayControlOptions
{
	int32_t ApiVersion;
	QNV_ERelayControl RelayControl;
} QNV_P2P_SetRelayControlOptions;

#define QNV_P2P_GETRELAYCONTROL_API_LATEST 1
typedef struct QNV_P2P_GetRelayControlOptions
{
	int32_t ApiVersion;
} QNV_P2P_GetRelayControlOptions;

#define QNV_P2P_SETPORTRANGE_API_LATEST 1
typedef struct QNV_P2P_SetPortRangeOptions
{
	int32_t ApiVersion;
	/* 0 with 0 additional ports: ports chosen by the system. */
	uint16_t Port;
	uint16_t MaxAdditionalPortsToTry;
} QNV_P2P_SetPortRangeOptions;

#define QNV_P2P_GETPORTRANGE_API_LATEST 1
typedef struct QNV_P2P_GetPortRangeOptions
{
	int32_t ApiVersion;
} QNV_P2P_GetPortRangeOptions;

/* Packets. */
QNV_API QNV_EResult QNV_CALL QNV_P2P_SendPacket(QNV_HP2P Handle, const QNV_P2P_SendPacketOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_GetNextReceivedPacketSize(QNV_HP2P Handle, const QNV_P2P_GetNextReceivedPacketSizeOptions* Options,
	uint32_t* OutPacketSizeBytes);
/* Takes the next packet (of the requested channel, or the oldest of any channel). */
QNV_API QNV_EResult QNV_CALL QNV_P2P_ReceivePacket(QNV_HP2P Handle, const QNV_P2P_ReceivePacketOptions* Options,
	QNV_ProductUserId* OutPeerId, QNV_P2P_SocketId* OutSocketId, uint8_t* OutChannel, void* OutData, uint32_t* OutBytesWritten);
QNV_API QNV_EResult QNV_CALL QNV_P2P_ClearPacketQueue(QNV_HP2P Handle, const QNV_P2P_ClearPacketQueueOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_SetPacketQueueSize(QNV_HP2P Handle, const QNV_P2P_SetPacketQueueSizeOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_GetPacketQueueInfo(QNV_HP2P Handle, const QNV_P2P_GetPacketQueueInfoOptions* Options,
	QNV_P2P_PacketQueueInfo* OutPacketQueueInfo);
QNV_API uint64_t QNV_CALL QNV_P2P_AddNotifyIncomingPacketQueueFull(QNV_HP2P Handle,
	const QNV_P2P_AddNotifyIncomingPacketQueueFullOptions* Options, void* ClientData,
	QNV_P2P_OnIncomingPacketQueueFullCallback IncomingPacketQueueFullHandler);
QNV_API void QNV_CALL QNV_P2P_RemoveNotifyIncomingPacketQueueFull(QNV_HP2P Handle, uint64_t NotificationId);

/* Connections. A notification runs on the ticking thread from the code that detects the event: a
   listener bound to a socket first, then those bound to every socket. */
QNV_API QNV_EResult QNV_CALL QNV_P2P_AcceptConnection(QNV_HP2P Handle, const QNV_P2P_AcceptConnectionOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_CloseConnection(QNV_HP2P Handle, const QNV_P2P_CloseConnectionOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_CloseConnections(QNV_HP2P Handle, const QNV_P2P_CloseConnectionsOptions* Options);
QNV_API uint64_t QNV_CALL QNV_P2P_AddNotifyPeerConnectionRequest(QNV_HP2P Handle, const QNV_P2P_AddNotifyPeerConnectionRequestOptions* Options,
	void* ClientData, QNV_P2P_OnIncomingConnectionRequestCallback ConnectionRequestHandler);
QNV_API void QNV_CALL QNV_P2P_RemoveNotifyPeerConnectionRequest(QNV_HP2P Handle, uint64_t NotificationId);
QNV_API uint64_t QNV_CALL QNV_P2P_AddNotifyPeerConnectionEstablished(QNV_HP2P Handle,
	const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions* Options, void* ClientData,
	QNV_P2P_OnPeerConnectionEstablishedCallback ConnectionEstablishedHandler);
QNV_API void QNV_CALL QNV_P2P_RemoveNotifyPeerConnectionEstablished(QNV_HP2P Handle, uint64_t NotificationId);
QNV_API uint64_t QNV_CALL QNV_P2P_AddNotifyPeerConnectionInterrupted(QNV_HP2P Handle,
	const QNV_P2P_AddNotifyPeerConnectionInterruptedOptions* Options, void* ClientData,
	QNV_P2P_OnPeerConnectionInterruptedCallback ConnectionInterruptedHandler);
QNV_API void QNV_CALL QNV_P2P_RemoveNotifyPeerConnectionInterrupted(QNV_HP2P Handle, uint64_t NotificationId);
QNV_API uint64_t QNV_CALL QNV_P2P_AddNotifyPeerConnectionClosed(QNV_HP2P Handle, const QNV_P2P_AddNotifyPeerConnectionClosedOptions* Options,
	void* ClientData, QNV_P2P_OnRemoteConnectionClosedCallback ConnectionClosedHandler);
QNV_API void QNV_CALL QNV_P2P_RemoveNotifyPeerConnectionClosed(QNV_HP2P Handle, uint64_t NotificationId);

/* NAT type, relays and ports. QNV_P2P_QueryNATType answers inside the call when the network is
   not running. */
QNV_API void QNV_CALL QNV_P2P_QueryNATType(QNV_HP2P Handle, const QNV_P2P_QueryNATTypeOptions* Options, void* ClientData,
	QNV_P2P_OnQueryNATTypeCompleteCallback CompletionDelegate);
QNV_API QNV_EResult QNV_CALL QNV_P2P_GetNATType(QNV_HP2P Handle, const QNV_P2P_GetNATTypeOptions* Options, QNV_ENATType* OutNATType);
QNV_API QNV_EResult QNV_CALL QNV_P2P_SetRelayControl(QNV_HP2P Handle, const QNV_P2P_SetRelayControlOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_GetRelayControl(QNV_HP2P Handle, const QNV_P2P_GetRelayControlOptions* Options,
	QNV_ERelayControl* OutRelayControl);
QNV_API QNV_EResult QNV_CALL QNV_P2P_SetPortRange(QNV_HP2P Handle, const QNV_P2P_SetPortRangeOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_P2P_GetPortRange(QNV_HP2P Handle, const QNV_P2P_GetPortRangeOptions* Options, uint16_t* OutPort,
	uint16_t* OutNumAdditionalPortsToTry);

#ifdef __cplusplus
}
#endif

#endif /* QNV_P2P_H */
