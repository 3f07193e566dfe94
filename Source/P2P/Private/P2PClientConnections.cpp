// The connection interface of FP2PClient: accepting and closing connections, the four connection
// notifications with their per-socket and all-socket listener tables, and their delivery.
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "P2P/P2PClient.h"
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
namespace
{
// Each name goes to both the version check and the usage record of its method, which keeps the two
// in step.
constexpr const TCHAR* AcceptConnectionApi = u"QNV_P2P_AcceptConnection";
constexpr const TCHAR* CloseConnectionApi = u"QNV_P2P_CloseConnection";
constexpr const TCHAR* CloseConnectionsApi = u"QNV_P2P_CloseConnections";

FString Abbrev(QNV_ProductUserId User)
{
	return AbbreviateProductUserId(User);
}

// The lines of one notification kind.
struct FListenerLines
{
	// The two API names are the keys for usage records, and the public add and remove methods read
	// them from here.
	const TCHAR* AddApi;
	const TCHAR* RemoveApi;
	const TCHAR* InvalidLocal;
	// A format string taking the abbreviated user, then the result text. The placeholders of every
	// line in this struct must match the arguments its log call passes.
	const TCHAR* NotValidated;
	// Takes the socket only, or the user and the socket.
	const TCHAR* InvalidSocket;
	// Selects the argument list for InvalidSocket: true passes the user and then the socket, false
	// the socket alone. It must be changed together with the text.
	bool bInvalidSocketNamesUser;
	// This line is for the first listener on a socket, the next for one joining an existing list;
	// both take the user and the socket.
	const TCHAR* NewListener;
	const TCHAR* AdditionalListener;
	const TCHAR* AllSockets;
	// Printed through a plain %s, as InvalidLocal and RemovedGlobal are, so it takes no arguments
	// of its own.
	const TCHAR* RemoveIdZero;
	const TCHAR* RemovedLast;
	const TCHAR* RemovedOne;
	// Governs both RemovedLast and RemovedOne: true puts the user ahead of the socket and the
	// notification id.
	bool bRemovedNamesUser;
	const TCHAR* RemovedGlobal;
	const TCHAR* NotBound;
	// How removing an unknown id is counted. The closed kind counts it as InvalidUsage, the other
	// three as Failure.
	EApiUsageKind NotBoundKind;
};

// The table is built once, on first use, and the returned reference stays valid, so callers may
// hold it.
const FListenerLines& LinesOf(EP2PNotification Kind)
{
	static const FListenerLines Lines[] = {
		{u"QNV_P2P_AddNotifyPeerConnectionRequest", u"QNV_P2P_RemoveNotifyPeerConnectionRequest",
			u"Attempted to add peer connection request notification with an invalid LocalUserId.",
			u"Attempted to add peer connection request notification with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			u"Attempted to bind to a Socket ID that is invalid. SocketId=[%s]", false,
			u"A new connection request listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"An additional connection request listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"A new connection request listener has been bound for all sockets. LocalUserId=[%s]",
			u"Attempted to remove a Peer Connection Request handler with a notification id that is invalid.",
			u"Successfully closed last connection request listener for this socket. SocketId=[%s] NotificationId=[%llu]",
			u"Successfully closed a connection request listener. SocketId=[%s] NotificationId=[%llu]", false,
			u"Successfully closed a global connection request listener.",
			u"Attempted to close a connection request listener for a Socket ID that was not bound. NotificationId=[%llu]",
			EApiUsageKind::Failure},
		{u"QNV_P2P_AddNotifyPeerConnectionEstablished", u"QNV_P2P_RemoveNotifyPeerConnectionEstablished",
			u"Attempted to add peer connection established notification with an invalid LocalUserId.",
			u"Attempted to add peer connection established notification with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			u"Attempted to bind to a Socket ID that is invalid. LocalUserId=[%s] SocketId=[%s]", true,
			u"A new connection established listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"An additional connection established listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"A new connection established listener has been bound for all sockets. LocalUserId=[%s]",
			u"Attempted to remove peer connection established handler with a notification id that is invalid.",
			u"Successfully closed last connection establish listener for this socket. SocketId=[%s] NotificationId=[%llu]",
			u"Successfully closed a connection establish listener. SocketId=[%s] NotificationId=[%llu]", false,
			u"Successfully closed a global connection establish listener.",
			u"Attempted to close a connection establish listener for a Socket ID that was not bound. NotificationId=[%llu]",
			EApiUsageKind::Failure},
		{u"QNV_P2P_AddNotifyPeerConnectionInterrupted", u"QNV_P2P_RemoveNotifyPeerConnectionInterrupted",
			u"Attempted to add peer connection interrupted notification with an invalid LocalUserId.",
			u"Attempted to add peer connection interrupted notification with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			u"Attempted to bind to a Socket ID that is invalid. LocalUserId=[%s] SocketId=[%s]", true,
			u"A new connection interrupted listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"An additional connection interrupted listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"A new connection interrupted listener has been bound for all sockets. LocalUserId=[%s]",
			u"Attempted to remove peer connection interrupted handler with a notification id that is invalid.",
			u"Successfully closed last connection interrupted listener for this socket. SocketId=[%s] NotificationId=[%llu]",
			u"Successfully closed a connection interrupted listener. SocketId=[%s] NotificationId=[%llu]", false,
			u"Successfully closed a global connection interrupted listener.",
			u"Attempted to close a connection interrupted listener for a Socket ID that was not bound. NotificationId=[%llu]",
			EApiUsageKind::Failure},
		{u"QNV_P2P_AddNotifyPeerConnectionClosed", u"QNV_P2P_RemoveNotifyPeerConnectionClosed",
			u"Attempted to add peer connection closed notification with an invalid LocalUserId.",
			u"Attempted to add peer connection closed notification with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			u"Attempted to bind to a Socket ID that is invalid. SocketId=[%s]", false,
			u"A new connection closed listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"An additional connection closed listener has been bound. LocalUserId=[%s] SocketId=[%s]",
			u"A new connection closed listener has been bound for all sockets. LocalUserId=[%s]",
			u"Attempted to remove a Peer Connection Closed handler with a notification id this invalid.",
			u"Successfully closed last connection closed listener for this socket. LocalUserId=[%s] SocketId=[%s] NotificationId=[%llu]",
			u"Successfully closed a connection closed listener. LocalUserId=[%s] SocketId=[%s] NotificationId=[%llu]", true,
			u"Successfully closed a global connection closed listener.",
			u"Attempted to close a connection closed listener for a Socket ID that was not bound. NotificationId=[%llu]",
			EApiUsageKind::InvalidUsage},
	};
	// The kind's numeric value is the index and is not range-checked, so the rows must follow the
	// order of EP2PNotification: request, established, interrupted, closed. A new kind needs a row
	// at its own position.
	return Lines[static_cast<int32>(Kind)];
}

// Each kind's record, filled from the delivery's arguments.
template <typename TInfo>
void FillExtra(TInfo&, int32, int32)
{
}
// The overload is picked at compile time by the record type. Request and interrupted records use
// the empty general template, so both values are dropped for them.
template <>
void FillExtra(QNV_P2P_OnPeerConnectionEstablishedInfo& Info, int32 A, int32 B)
{
	Info.ConnectionEstablishedType = static_cast<QNV_EConnectionEstablishedType>(A);
	Info.NetworkType = static_cast<QNV_ENetworkConnectionType>(B);
}
// Only the first value is used: NotifyConnectionClosed passes the reason there and 0 as the
// second.
template <>
void FillExtra(QNV_P2P_OnRemoteConnectionClosedInfo& Info, int32 A, int32)
{
	Info.Reason = static_cast<QNV_EConnectionClosedReason>(A);
}
} // namespace

// Shared by the four add methods. Returns the new notification id, or 0 when a check refuses the
// call; RemoveConnectionListener rejects 0 for the same reason. Each refusal is recorded as
// InvalidUsage, and nothing is created or stored until all checks have passed.
template <typename TInfo, typename TCallback, typename TOptions>
uint64 FP2PClient::AddConnectionListener(EP2PNotification Kind, const TCHAR* ApiName, const TOptions& Options, void* ClientData, TCallback Callback)
{
	const FListenerLines& Lines = LinesOf(Kind);
	// The version is checked before any other field of the options is read, since it tells which
	// fields the caller's struct has.
	if (CheckVersion(ApiName, Options.ApiVersion, 1) != QNV_Success)
	{
		Record(ApiName, EApiUsageKind::InvalidUsage);
		return 0;
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"%s", Lines.InvalidLocal);
		Record(ApiName, EApiUsageKind::InvalidUsage);
		return 0;
	}
	const FString Local = Abbrev(Options.LocalUserId);
	if (const QNV_EResult Result = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning, Lines.NotValidated, *Local, *ResultCodeToString(Result));
		Record(ApiName, EApiUsageKind::InvalidUsage);
		return 0;
	}
	// A null socket or an empty name subscribes to all sockets, while a name such as "Chat"
	// selects that one socket. The null test must stay first because the second test dereferences
	// the pointer.
	const bool bAllSockets = Options.SocketId == nullptr || Options.SocketId->SocketName[0] == 0;
	const FP2PSocketId SocketId = FP2PSocketId::FromOptionsField(Options.SocketId);
	// Validity counts only for a named socket; for an all-sockets request the converted id is not
	// used.
	if (!bAllSockets && !SocketId.IsValid())
	{
		// The two log calls differ in their argument count, so the flag must agree with the
		// placeholders of the row's text.
		if (Lines.bInvalidSocketNamesUser)
		{
			QNV_LOG(LogQNVP2P, Warning, Lines.InvalidSocket, *Local, *SocketId.ToLogString());
		}
		else
		{
			QNV_LOG(LogQNVP2P, Warning, Lines.InvalidSocket, *SocketId.ToLogString());
		}
		Record(ApiName, EApiUsageKind::InvalidUsage);
		return 0;
	}
	// The listener tables belong to the local user's state, which is created here if needed, so a
	// listener can be added before the user has any peer.
	const TStrongPtr<FP2PLocalPlayerState> State = GetOrCreateLocalPlayerState(Options.LocalUserId);
	FP2PListenerTable& Table = State->ListenerTables[static_cast<int32>(Kind)];
	// Copied so that the listener holds the id itself; Options is the caller's struct and may be
	// gone when the listener runs.
	const QNV_ProductUserId Subscriber = Options.LocalUserId;
	// Turns the generic delivery arguments into the record type of this kind. ClientData is kept
	// as a bare pointer and handed back untouched, so the caller must keep it valid for as long as
	// its callback uses it.
	auto Listener = [ClientData, Callback, Subscriber](QNV_ProductUserId Remote, const QNV_P2P_SocketId* Socket, int32 A, int32 B) {
		// Zeroed first, so a field that neither this code nor FillExtra sets is not left with
		// stray memory.
		TInfo Info = {};
		Info.ClientData = ClientData;
		Info.LocalUserId = Subscriber;
		Info.RemoteUserId = Remote;
		// Points at a local copy inside NotifyConnection, so a callback must copy the socket if it
		// wants it after returning.
		Info.SocketId = Socket;
		FillExtra(Info, A, B);
		Callback(&Info);
	};
	uint64 Id = 0;
	if (bAllSockets)
	{
		QNV_LOG(LogQNVP2P, Log, Lines.AllSockets, *Local);
		Id = Table.AllSocketsListeners.Add(std::move(Listener));
	}
	else if (const TStrongPtr<FP2PConnectionListeners>* List = Table.SocketListeners.Find(SocketId))
	{
		QNV_LOG(LogQNVP2P, Log, Lines.AdditionalListener, *Local, *SocketId.ToLogString());
		Id = (*List)->Add(std::move(Listener));
	}
	else
	{
		// The list gets its first listener before it enters the map. Together with the cleanup in
		// RemoveConnectionListener this keeps every list in SocketListeners non-empty, so finding
		// a list means the socket has a listener.
		TStrongPtr<FP2PConnectionListeners> NewList = MakeStrong<FP2PConnectionListeners>();
		QNV_LOG(LogQNVP2P, Log, Lines.NewListener, *Local, *SocketId.ToLogString());
		Id = NewList->Add(std::move(Listener));
		Table.SocketListeners.Put(SocketId, NewList);
	}
	Record(ApiName, EApiUsageKind::Success);
	return Id;
}

// The caller gives only an id, so every local user's tables of this kind are searched, socket
// lists first and then the all-sockets list. The search stops at the first list that holds the id,
// which relies on ids not repeating across those lists.
void FP2PClient::RemoveConnectionListener(EP2PNotification Kind, const TCHAR* ApiName, uint64 NotificationId)
{
	const FListenerLines& Lines = LinesOf(Kind);
	if (NotificationId == 0)
	{
		QNV_LOG(LogQNVP2P, Warning, u"%s", Lines.RemoveIdZero);
		Record(ApiName, EApiUsageKind::InvalidUsage);
		return;
	}
	for (const QNV_ProductUserId User : LocalUserOrder)
	{
		const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(User);
		// A user can be in the order list without having a state; the search goes on with the next
		// one.
		if (!State)
		{
			continue;
		}
		FP2PListenerTable& Table = State->ListenerTables[static_cast<int32>(Kind)];
		for (auto& Entry : Table.SocketListeners)
		{
			if (!Entry.Value->Contains(NotificationId))
			{
				continue;
			}
			Entry.Value->Remove(NotificationId);
			// Copied because removing the map entry below destroys its key, and the log lines
			// still need the socket afterwards.
			const FP2PSocketId SocketId = Entry.Key;
			const bool bLast = Entry.Value->Num() == 0;
			// With two listeners on a socket, removing the first leaves a count of 1 and logs
			// RemovedOne; removing the second leaves 0 and logs RemovedLast.
			const TCHAR* Line = bLast ? Lines.RemovedLast : Lines.RemovedOne;
			if (bLast)
			{
				// Changing the map inside its own loop is allowed here only because every path
				// below returns before the loop advances. Entry must not be used after this point.
				Table.SocketListeners.Remove(SocketId);
			}
			if (Lines.bRemovedNamesUser)
			{
				// The cast makes the argument exactly the type %llu expects, whatever type uint64
				// stands for on the platform.
				QNV_LOG(LogQNVP2P, Log, Line, *Abbrev(User), *SocketId.ToLogString(), static_cast<unsigned long long>(NotificationId));
			}
			else
			{
				QNV_LOG(LogQNVP2P, Log, Line, *SocketId.ToLogString(), static_cast<unsigned long long>(NotificationId));
			}
			Record(ApiName, EApiUsageKind::Success);
			return;
		}
		// This list is part of the table itself, so it stays in place when its last listener goes,
		// and there is no separate line for the last one.
		if (Table.AllSocketsListeners.Contains(NotificationId))
		{
			Table.AllSocketsListeners.Remove(NotificationId);
			QNV_LOG(LogQNVP2P, Log, u"%s", Lines.RemovedGlobal);
			Record(ApiName, EApiUsageKind::Success);
			return;
		}
	}
	// Reached only after all local users were searched, so an id that was already removed ends up
	// here as well.
	QNV_LOG(LogQNVP2P, Warning, Lines.NotBound, static_cast<unsigned long long>(NotificationId));
	Record(ApiName, Lines.NotBoundKind);
}

// The record type is named explicitly because it cannot be deduced from the arguments. It must be
// the type the callback takes, or the call inside the listener does not compile. The other three
// add methods follow the same pattern.
uint64 FP2PClient::AddNotifyPeerConnectionRequest(const QNV_P2P_AddNotifyPeerConnectionRequestOptions& Options, void* ClientData,
	QNV_P2P_OnIncomingConnectionRequestCallback Callback)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::AddNotifyPeerConnectionRequest");
	return AddConnectionListener<QNV_P2P_OnIncomingConnectionRequestInfo>(EP2PNotification::Request,
		LinesOf(EP2PNotification::Request).AddApi, Options, ClientData, Callback);
}

// Takes no user, since the id alone finds the listener. An id not held by the request tables is
// logged as not bound.
void FP2PClient::RemoveNotifyPeerConnectionRequest(uint64 NotificationId)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::RemoveNotifyPeerConnectionRequest");
	RemoveConnectionListener(EP2PNotification::Request, LinesOf(EP2PNotification::Request).RemoveApi, NotificationId);
}

// Listeners of this kind also receive an established type and a network type, taken from the first
// and second value given to NotifyConnection.
uint64 FP2PClient::AddNotifyPeerConnectionEstablished(const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions& Options, void* ClientData,
	QNV_P2P_OnPeerConnectionEstablishedCallback Callback)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::AddNotifyPeerConnectionEstablished");
	return AddConnectionListener<QNV_P2P_OnPeerConnectionEstablishedInfo>(EP2PNotification::Established,
		LinesOf(EP2PNotification::Established).AddApi, Options, ClientData, Callback);
}

void FP2PClient::RemoveNotifyPeerConnectionEstablished(uint64 NotificationId)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::RemoveNotifyPeerConnectionEstablished");
	RemoveConnectionListener(EP2PNotification::Established, LinesOf(EP2PNotification::Established).RemoveApi, NotificationId);
}

// The record of this kind carries just the users, the socket and the client data; any values given
// to NotifyConnection are ignored.
uint64 FP2PClient::AddNotifyPeerConnectionInterrupted(const QNV_P2P_AddNotifyPeerConnectionInterruptedOptions& Options, void* ClientData,
	QNV_P2P_OnPeerConnectionInterruptedCallback Callback)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::AddNotifyPeerConnectionInterrupted");
	return AddConnectionListener<QNV_P2P_OnPeerConnectionInterruptedInfo>(EP2PNotification::Interrupted,
		LinesOf(EP2PNotification::Interrupted).AddApi, Options, ClientData, Callback);
}

void FP2PClient::RemoveNotifyPeerConnectionInterrupted(uint64 NotificationId)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::RemoveNotifyPeerConnectionInterrupted");
	RemoveConnectionListener(EP2PNotification::Interrupted, LinesOf(EP2PNotification::Interrupted).RemoveApi, NotificationId);
}

// Listeners of this kind also receive the reason for the closing.
uint64 FP2PClient::AddNotifyPeerConnectionClosed(const QNV_P2P_AddNotifyPeerConnectionClosedOptions& Options, void* ClientData,
	QNV_P2P_OnRemoteConnectionClosedCallback Callback)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::AddNotifyPeerConnectionClosed");
	return AddConnectionListener<QNV_P2P_OnRemoteConnectionClosedInfo>(EP2PNotification::Closed, LinesOf(EP2PNotification::Closed).AddApi,
		Options, ClientData, Callback);
}

// Unlike the other three kinds, an unknown id is recorded as InvalidUsage here.
void FP2PClient::RemoveNotifyPeerConnectionClosed(uint64 NotificationId)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::RemoveNotifyPeerConnectionClosed");
	RemoveConnectionListener(EP2PNotification::Closed, LinesOf(EP2PNotification::Closed).RemoveApi, NotificationId);
}

// Delivers one event to the listeners of the exact socket and then to those of all sockets. The
// meaning of ValueA and ValueB depends on Kind, as FillExtra reads them. Without a state for the
// local user there can be no listeners, so the call does nothing.
void FP2PClient::NotifyConnection(EP2PNotification Kind, QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId,
	const FP2PSocketId& SocketId, int32 ValueA, int32 ValueB)
{
	// The strong pointer keeps the state, and with it the Table reference below, alive while
	// callbacks run, even if one of them causes the user's state to be dropped.
	const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(LocalUserId);
	if (!State)
	{
		return;
	}
	FP2PListenerTable& Table = State->ListenerTables[static_cast<int32>(Kind)];
	// Callbacks get a pointer to this copy. The argument is a reference, and its owner may be a
	// connection that a callback closes.
	const FP2PSocketId Socket = SocketId;
	// FindCopy takes shared ownership of the list. A callback that removes the socket's last
	// listener erases the map entry, and the list must outlive that until Broadcast returns.
	if (const TStrongPtr<FP2PConnectionListeners> List = Table.SocketListeners.FindCopy(SocketId))
	{
		List->Broadcast(RemoteUserId, &Socket, ValueA, ValueB);
	}
	// Asked after the first broadcast because one of its callbacks may have started the shutdown;
	// the all-sockets listeners are then left out.
	if (!bShuttingDown)
	{
		Table.AllSocketsListeners.Broadcast(RemoteUserId, &Socket, ValueA, ValueB);
	}
}

// Logs the closing even when nobody listens. The reason travels as the first value and ends up in
// the Reason field of the closed record.
void FP2PClient::NotifyConnectionClosed(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId, const FP2PSocketId& SocketId,
	int32 Reason)
{
	QNV_LOG(LogQNVP2P, Log, u"Connection closed. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] Reason=[%s]", *Abbrev(LocalUserId),
		*Abbrev(RemoteUserId), *SocketId.ToLogString(), ClosedReasonName(Reason));
	NotifyConnection(EP2PNotification::Closed, LocalUserId, RemoteUserId, SocketId, Reason, 0);
}

// A refused argument is recorded as InvalidUsage and returns a specific code. A failure after the
// checks is recorded as Failure and returns QNV_UnexpectedError, so usage data separates caller
// mistakes from failed accepts.
QNV_EResult FP2PClient::AcceptConnection(const QNV_P2P_AcceptConnectionOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::AcceptConnection");
	// Records and passes the code through in one step, so that every early return is counted
	// exactly once.
	auto Refuse = [this](QNV_EResult Result) {
		Record(AcceptConnectionApi, EApiUsageKind::InvalidUsage);
		return Result;
	};
	if (const QNV_EResult Result = CheckVersion(AcceptConnectionApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		return Refuse(Result);
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to accept a connection with an invalid LocalUserId.");
		return Refuse(QNV_InvalidUser);
	}
	const FString Local = Abbrev(Options.LocalUserId);
	if (const QNV_EResult Result = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to accept a connection with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			*Local, *ResultCodeToString(Result));
		return Refuse(Result);
	}
	if (!IsValidProductUserId(Options.RemoteUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to accept a connection with a Peer that is invalid. LocalUserId=[%s] RemoteUserId=[%s]", *Local,
			*Abbrev(Options.RemoteUserId));
		return Refuse(QNV_InvalidUser);
	}
	const FString Remote = Abbrev(Options.RemoteUserId);
	// Compared only after both ids have passed their validity checks, so two invalid ids are
	// reported as an invalid user and not as a connection with yourself.
	if (Options.RemoteUserId == Options.LocalUserId)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to accept a connection with yourself. LocalUserId=[%s]", *Local);
		return Refuse(QNV_InvalidParameters);
	}
	const FP2PSocketId SocketId = FP2PSocketId::FromOptionsField(Options.SocketId);
	// There is no all-sockets form here as there is for listeners: accepting needs one valid
	// socket.
	if (!SocketId.IsValid())
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to accept a connection with a Socket ID that is invalid. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local, *Remote,
			*SocketId.ToLogString());
		return Refuse(QNV_InvalidParameters);
	}
	const TStrongPtr<FRtcPeer> Peer = AddPeer(Options.LocalUserId, Options.RemoteUserId);
	// Accepting a socket that is already open on this side is a success without any further work,
	// so callers may repeat the call.
	if (Peer && Peer->IsSocketOpenLocally(SocketId))
	{
		Record(AcceptConnectionApi, EApiUsageKind::Success);
		return QNV_Success;
	}
	if (Peer && Peer->AcceptConnectionLocally(SocketId))
	{
		QNV_LOG(LogQNVP2P, Log, u"Accepted a connection with a peer. LocalUserId=[%s] RemoteUserId=[%s], SocketId=[%s]", *Local, *Remote,
			*SocketId.ToLogString());
		Record(AcceptConnectionApi, EApiUsageKind::Success);
		return QNV_Success;
	}
	// Reached when there is no peer object or when the peer turned the accept down.
	QNV_LOG(LogQNVP2P, Warning, u"Failed to accept a connection with a peer. LocalUserId=[%s] RemoteUserId=[%s], SocketId=[%s]", *Local, *Remote,
		*SocketId.ToLogString());
	Record(AcceptConnectionApi, EApiUsageKind::Failure);
	return QNV_UnexpectedError;
}

// Closing something that is not there counts as success: an unknown peer, an unknown socket and an
// already closed session are logged at Verbose and return QNV_Success. Only bad arguments give an
// error.
QNV_EResult FP2PClient::CloseConnection(const QNV_P2P_CloseConnectionOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::CloseConnection");
	auto Refuse = [this](QNV_EResult Result) {
		Record(CloseConnectionApi, EApiUsageKind::InvalidUsage);
		return Result;
	};
	if (const QNV_EResult Result = CheckVersion(CloseConnectionApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		return Refuse(Result);
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close a connection with an invalid LocalUserId.");
		return Refuse(QNV_InvalidUser);
	}
	const FString Local = Abbrev(Options.LocalUserId);
	if (const QNV_EResult Result = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close a connection with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			*Local, *ResultCodeToString(Result));
		return Refuse(Result);
	}
	if (!IsValidProductUserId(Options.RemoteUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close a connection with a Peer that is invalid. LocalUserId=[%s] RemoteUserId=[%s]", *Local,
			*Abbrev(Options.RemoteUserId));
		return Refuse(QNV_InvalidUser);
	}
	const FString Remote = Abbrev(Options.RemoteUserId);
	const FP2PSocketId SocketId = FP2PSocketId::FromOptionsField(Options.SocketId);
	if (!SocketId.IsValid())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close a connection with a Socket ID that is invalid. LocalUserId=[%s] RemoteUserId=[%s]", *Local,
			*Remote);
		return Refuse(QNV_InvalidParameters);
	}
	const FString Socket = SocketId.ToLogString();
	if (Options.RemoteUserId == Options.LocalUserId)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close a connection with yourself. LocalUserId=[%s] SocketId=[%s]", *Local, *Socket);
		return Refuse(QNV_InvalidParameters);
	}
	// Every path from here on returns QNV_Success, so one record at this point covers them all.
	// Moving it further down would lose the early returns.
	Record(CloseConnectionApi, EApiUsageKind::Success);
	const TStrongPtr<FRtcPeer> Peer = FindPeer(Options.LocalUserId, Options.RemoteUserId);
	if (!Peer)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"There were no connections with a peer to close. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local,
			*Remote, *Socket);
		return QNV_Success;
	}
	// The socket leads to a session id, and the session id to the connection. Either step can come
	// up empty.
	const TMaybe<FGlobalId> SessionGuid = Peer->FindSessionGuidBySocket(SocketId);
	if (!SessionGuid.HasValue())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Requested connection with a peer was not found to close. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*Local, *Remote, *Socket);
		return QNV_Success;
	}
	// The peer may still know the socket's session after its connection has left the map; that
	// case is treated as already closed.
	if (!Peer->Connections.Find(SessionGuid.Get()))
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Requested connection with a peer was already closed. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*Local, *Remote, *Socket);
		return QNV_Success;
	}
	// Peer is a strong pointer, so the peer can still be used below even if closing makes others
	// let go of it.
	Peer->CloseConnection(SessionGuid.Get(), true, QNV_CCR_ClosedLocally);
	QNV_LOG(LogQNVP2P, Log, u"Closed a connection with a peer. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] SessionGuid=[%s]", *Local, *Remote,
		*Socket, *SessionGuid.Get().ToString(EGlobalIdFormat::Base64Url22));
	// Read after the close. With connections on two sockets, closing the first leaves 1 and the
	// peer stays; closing the second leaves 0 and the peer is removed.
	if (Peer->Connections.Num() == 0)
	{
		const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(Options.LocalUserId);
		// The connection is closed by now, so trouble with removing the peer is only logged and
		// does not change the result.
		if (!State)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Attempted to remove peer which was not found in the active peers. LocaUserId=[%s]", *Local);
		}
		else if (!RemovePeerLater(*State, Options.RemoteUserId))
		{
			QNV_LOG(LogQNVP2P, Warning, u"Attempted to remove peer which was not found in the active peers. LocalUserId=[%s] RemoteUserId=[%s]",
				*Local, *Remote);
		}
		else
		{
			QNV_LOG(LogQNVP2P, Log, u"Removed peer. LocalUserId=[%s] RemoteUserId=[%s]", *Local, *Remote);
		}
	}
	return QNV_Success;
}

// Closes one socket towards every peer of the local user; connections with those peers on other
// sockets are left alone.
QNV_EResult FP2PClient::CloseConnections(const QNV_P2P_CloseConnectionsOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::CloseConnections");
	if (const QNV_EResult Result = CheckVersion(CloseConnectionsApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(CloseConnectionsApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close connections with an invalid LocalUserId.");
		Record(CloseConnectionsApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidUser;
	}
	const FP2PSocketId SocketId = FP2PSocketId::FromOptionsField(Options.SocketId);
	if (!SocketId.IsValid())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to close connections with a Socket ID that is invalid. SocketId=[%s]", *SocketId.ToLogString());
		Record(CloseConnectionsApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	// Logged before the lookup, so the line shows the request and not that anything was closed.
	QNV_LOG(LogQNVP2P, Log, u"Closing a specific socket id with all peers. LocalUserId=[%s] SocketId=[%s]", *Abbrev(Options.LocalUserId),
		*SocketId.ToLogString());
	if (const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(Options.LocalUserId))
	{
		// The peers are copied out first because closing a connection may change State->Peers,
		// which would upset a loop over the map itself. The strong pointers also keep each peer
		// alive until its turn.
		TArray<TStrongPtr<FRtcPeer>> Peers;
		for (const auto& Entry : State->Peers)
		{
			Peers.Add(Entry.Value);
		}
		for (const TStrongPtr<FRtcPeer>& Peer : Peers)
		{
			// A peer without a session on this socket is passed over.
			if (const TMaybe<FGlobalId> SessionGuid = Peer->FindSessionGuidBySocket(SocketId); SessionGuid.HasValue())
			{
				Peer->CloseConnection(SessionGuid.Get(), true, QNV_CCR_ClosedLocally);
			}
		}
	}
	// Success also covers a user without a state and a socket that no peer uses.
	Record(CloseConnectionsApi, EApiUsageKind::Success);
	return QNV_Success;
}

} // namespace Zelk::Farlink
