// The packet path of FP2PClient: the checks of each QNV_P2P_ packet operation in their fixed order,
// their log lines and usage outcomes, and the hand-over to the local player state or the peer.
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "P2P/P2PClient.h"
#include "Platform/PlatformInterface.h"

#include <algorithm>
#include <cstring>
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
namespace
{
// Carries packets between the application and its peers. A send passes its checks and goes to the
// FRtcPeer of the user pair, which is added if it is not known yet. The reading calls first let
// the local player's state process packets that arrived asynchronously, then peek at or pop its
// queue. Queue limits, counts and the queue-full handlers sit in PacketQueueAccounting, apart from
// the players' own states. The calls made per packet use remembered answers for the platform, the
// user handles and the login, while ClearPacketQueue does the full lookups.
constexpr const TCHAR* SendPacketApi = u"QNV_P2P_SendPacket";
constexpr const TCHAR* GetNextReceivedPacketSizeApi = u"QNV_P2P_GetNextReceivedPacketSize";
constexpr const TCHAR* ReceivePacketApi = u"QNV_P2P_ReceivePacket";
constexpr const TCHAR* ClearPacketQueueApi = u"QNV_P2P_ClearPacketQueue";
constexpr const TCHAR* SetPacketQueueSizeApi = u"QNV_P2P_SetPacketQueueSize";
constexpr const TCHAR* GetPacketQueueInfoApi = u"QNV_P2P_GetPacketQueueInfo";
constexpr const TCHAR* AddNotifyIncomingPacketQueueFullApi = u"QNV_P2P_AddNotifyIncomingPacketQueueFull";
constexpr const TCHAR* RemoveNotifyIncomingPacketQueueFullApi = u"QNV_P2P_RemoveNotifyIncomingPacketQueueFull";

FString Abbrev(QNV_ProductUserId User)
{
	return AbbreviateProductUserId(User);
}

// A refused check's outcome: invalid usage for the caller's mistakes and failed validation.
EApiUsageKind RefusalKind(QNV_EResult Result)
{
	return Result == QNV_IncompatibleVersion || Result == QNV_InvalidUser || Result == QNV_InvalidParameters || Result == QNV_InvalidAuth
		? EApiUsageKind::InvalidUsage
		: EApiUsageKind::Failure;
}
} // namespace

// Accepts 1 up to and including Highest and logs a refusal, but leaves recording the usage to the
// caller. It has to run before other fields are read, because the version tells which fields the
// caller's structure has: SendPacket reads Reliability only from version 2 and bDisableAutoAccept
// only from version 3.
QNV_EResult FP2PClient::CheckVersion(const TCHAR* ApiName, int32 Version, int32 Highest) const
{
	if (Version < 1 || Version > Highest)
	{
		LogIncompatibleApiVersion(LogQNVP2P, ApiName, Version, Highest);
		return QNV_IncompatibleVersion;
	}
	return QNV_Success;
}

// Makes two strings on each call. The packet calls use it for refusals, and report their regular
// outcomes through SendPacketUsage, NextPacketSizeUsage and ReceivePacketUsage.
void FP2PClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::P2P, FString(ComponentName), FString(ApiName), Kind);
}

// Gives the platform without taking a strong reference on each packet. It pins the platform only
// when the control block differs from the remembered one, and afterwards just looks at the strong
// count. The result is a plain pointer that keeps nothing alive, so it is for use within the
// current call and not for storing.
const IPlatformInterface* FP2PClient::PeekPlatform()
{
	const FRefControlBlock* Block = Platform.GetControlBlock();
	if (Block != PeekedPlatformBlock)
	{
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		// A failed pin stores null instead of the block, so this call returns null and the next
		// one with a block tries again.
		PeekedPlatformBlock = Pinned ? Block : nullptr;
		PeekedPlatform = Pinned.Get();
	}
	return Block != nullptr && Block == PeekedPlatformBlock && Block->GetStrongRefCount() != 0 ? PeekedPlatform : nullptr;
}

// Remembers the last two handles that passed the full check, enough for the local and remote user
// of a steady exchange. After A and B the slots hold B, A; a new C makes them C, B, and A needs
// the full check again. A hit does not change the order.
bool FP2PClient::IsIssuedProductUser(QNV_ProductUserId Handle)
{
	// Null is kept out of the comparison because unused slots may hold it too. A remembered handle
	// counts only while the registry exists.
	if (Handle != nullptr && (Handle == IssuedUsers[0] || Handle == IssuedUsers[1]) && FAccountIdRegistry::Get())
	{
		return true;
	}
	if (!IsValidProductUserId(Handle))
	{
		return false;
	}
	IssuedUsers[1] = IssuedUsers[0];
	IssuedUsers[0] = Handle;
	return true;
}

// The order of the checks decides which result a call with several mistakes gets, so moving one
// changes what the application sees. No peer is looked up or added until all of them have passed,
// so a refused packet leaves no new peer behind.
QNV_EResult FP2PClient::SendPacket(const QNV_P2P_SendPacketOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::SendPacket");
	auto Refuse = [this](QNV_EResult Result) {
		Record(SendPacketApi, RefusalKind(Result));
		return Result;
	};
	if (const QNV_EResult Result = CheckVersion(SendPacketApi, Options.ApiVersion, 3); Result != QNV_Success)
	{
		return Refuse(Result);
	}
	if (!IsIssuedProductUser(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to send a packet with an invalid LocalUserId.");
		return Refuse(QNV_InvalidUser);
	}
	// The texts of the refusal lines, made only for a line that is written: a packet that goes out
	// formats nothing.
	const auto Local = [&Options] { return Abbrev(Options.LocalUserId); };
	const auto Remote = [&Options] { return Abbrev(Options.RemoteUserId); };
	if (!IsIssuedProductUser(Options.RemoteUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to send a packet to a Peer that is invalid. LocalUserId=[%s] RemoteUserId=[%s]", *Local(),
			*Remote());
		return Refuse(QNV_InvalidParameters);
	}
	const FP2PSocketId SocketId = FP2PSocketId::FromOptionsField(Options.SocketId);
	// Comparing bytes with the last valid socket spares the full validation when packets keep
	// going to the same one. Only a socket that passed IsValid is remembered, so a bad name is
	// checked and refused each time.
	const bool bKnownValid = bHasLastValidSocket && SocketId.SameBytes(LastValidSocket);
	if (!bKnownValid && !SocketId.IsValid())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to send a packet to a Socket ID that is invalid. LocalUserId=[%s] RemoteUserId=[%s]", *Local(),
			*Remote());
		return Refuse(QNV_InvalidParameters);
	}
	if (!bKnownValid)
	{
		LastValidSocket = SocketId;
		bHasLastValidSocket = true;
	}
	const auto Socket = [&SocketId] { return SocketId.ToLogString(); };
	if (Options.RemoteUserId == Options.LocalUserId)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to send a packet to yourself. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local(),
			*Remote(), *Socket());
		return Refuse(QNV_InvalidParameters);
	}
	// Version 1 callers may send 1200 bytes, later versions 1170. A packet of 1180 bytes thus
	// passes with version 1 and is refused with version 2. The limit itself is still allowed.
	const uint32 Limit = Options.ApiVersion == 1 ? 1200 : 1170;
	if (Options.DataSizeBytes > Limit)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to send a packet that was too large. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] PacketSize=[%d/%d]", *Local(),
			*Remote(), *Socket(), static_cast<int32>(Options.DataSizeBytes), static_cast<int32>(Limit));
		// The caller broke the documented size of its options' version, as with every other
		// refusal of an option here; a full outgoing queue, which the peer reports with the same
		// result, is a failure.
		Record(SendPacketApi, EApiUsageKind::InvalidUsage);
		return QNV_LimitExceeded;
	}
	// An empty packet may come with null data; only a size above zero needs a pointer.
	if (Options.DataSizeBytes != 0 && Options.Data == nullptr)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to send a packet with NULL data. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local(),
			*Remote(), *Socket());
		return Refuse(QNV_InvalidParameters);
	}
	// Version 1 options have no reliability to read, so the default stands for them. From version
	// 2 the value must be 0 to 2, and the unsigned cast refuses negative ones as well.
	int32 Reliability = DefaultPacketReliability;
	if (Options.ApiVersion >= 2)
	{
		if (static_cast<uint32>(Options.Reliability) > 2)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Attempted to send a packet with an invalid reliability setting. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local(),
				*Remote(), *Socket());
			return Refuse(QNV_InvalidParameters);
		}
		Reliability = Options.Reliability;
	}
	const IPlatformInterface* const Platform = PeekPlatform();
	if (const QNV_EResult Result = LoggedInCheck.Validate(Platform, Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to send a packet with a LocalUserId that did not validate correctly. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] Result=[%s]",
			*Local(), *Remote(), *Socket(), *ResultCodeToString(Result));
		// Recorded directly and not through Refuse: whatever code the login check returns, it
		// counts as invalid usage, where RefusalKind would turn some codes into a failure.
		Record(SendPacketApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	// A known peer serves the packet from the map; the peer keeps itself alive on the paths that
	// may reach the application (see FRtcPeer::SendPacket). A new one is held here.
	TStrongPtr<FRtcPeer> Added;
	// The plain pointer is enough for a known peer, while a new one is owned by Added until the
	// end of the call. Added must stay declared outside the block, or Peer could outlive the
	// reference that holds it.
	FRtcPeer* Peer = FindKnownPeer(Options.LocalUserId, Options.RemoteUserId);
	if (!Peer)
	{
		Added = AddPeer(Options.LocalUserId, Options.RemoteUserId);
		Peer = Added.Get();
	}
	if (!Peer)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to send a packet, but we could not add the RemoteUserId as a peer at this time. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*Local(), *Remote(), *Socket());
		// The caller gets QNV_InvalidParameters, yet its options were fine, so the usage is
		// recorded as a failure. Refuse would have recorded invalid usage for the same code.
		Record(SendPacketApi, EApiUsageKind::Failure);
		return QNV_InvalidParameters;
	}
	// Callers below version 3 cannot turn automatic acceptance off, so it is on for them. From
	// version 3 it is on unless bDisableAutoAccept is nonzero.
	const bool bAutoAccept = Options.ApiVersion < 3 || Options.bDisableAutoAccept == 0;
	const QNV_EResult Result = Peer->SendPacket(SocketId, Options.Channel, Options.Data, static_cast<int32>(Options.DataSizeBytes),
		Options.bQueueUntilConnected != 0, Reliability, bAutoAccept);
	// The outcome comes from the peer's result, so a send the peer turns down is not counted as a
	// success merely because the checks passed.
	SendPacketUsage.RecordForResult(Platform, Result);
	return Result;
}

// Peeks and leaves the packet in the queue. The size fits a following ReceivePacket only if that
// call names the same user and the same channel filter. OutSize is written on success alone.
QNV_EResult FP2PClient::GetNextReceivedPacketSize(const QNV_P2P_GetNextReceivedPacketSizeOptions& Options, uint32& OutSize)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::GetNextReceivedPacketSize");
	if (const QNV_EResult Result = CheckVersion(GetNextReceivedPacketSizeApi, Options.ApiVersion, 2); Result != QNV_Success)
	{
		Record(GetNextReceivedPacketSizeApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	if (!IsIssuedProductUser(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to get next received packet size with an invalid LocalUserId.");
		Record(GetNextReceivedPacketSizeApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidUser;
	}
	const IPlatformInterface* const Platform = PeekPlatform();
	if (const QNV_EResult Result = LoggedInCheck.Validate(Platform, Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to get next received packet size with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			*Abbrev(Options.LocalUserId), *ResultCodeToString(Result));
		Record(GetNextReceivedPacketSizeApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	// Success is recorded before the queue is looked at. Polling an empty queue is normal use, so
	// QNV_NotFound from here on does not count against the caller.
	NextPacketSizeUsage.Record(Platform, EApiUsageKind::Success);
	const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(Options.LocalUserId);
	if (!State)
	{
		return QNV_NotFound;
	}
	// Runs before the peek so that packets processed now can already be found by this call. The
	// batch size limits the work done in one call, and zero or less skips it.
	if (NextPacketSizeBatchSize > 0)
	{
		State->ProcessAsyncPackets(static_cast<uint32>(NextPacketSizeBatchSize));
	}
	// The flag travels next to the channel because 0 is itself a possible channel: a filter for 0
	// and no filter pass the same number. Version 1 options have no filter field, so it is not
	// read for them.
	const bool bFilter = Options.ApiVersion >= 2 && Options.ChannelFilter != nullptr;
	const TMaybe<uint32> Size = State->PeekNextPacketSize(bFilter ? *Options.ChannelFilter : 0, bFilter);
	if (!Size.HasValue())
	{
		return QNV_NotFound;
	}
	OutSize = Size.Get();
	return QNV_Success;
}

// Takes the next matching packet out of the queue and copies it to the caller. The outputs are
// written only once a packet has been popped, so after any other result they hold what the caller
// put there.
QNV_EResult FP2PClient::ReceivePacket(const QNV_P2P_ReceivePacketOptions& Options, QNV_ProductUserId& OutPeerId,
	QNV_P2P_SocketId& OutSocketId, uint8& OutChannel, void* OutData, uint32& OutBytesWritten)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::ReceivePacket");
	if (const QNV_EResult Result = CheckVersion(ReceivePacketApi, Options.ApiVersion, 2); Result != QNV_Success)
	{
		Record(ReceivePacketApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	if (!IsIssuedProductUser(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to get next received packet with an invalid LocalUserId.");
		Record(ReceivePacketApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidUser;
	}
	const IPlatformInterface* const Platform = PeekPlatform();
	if (const QNV_EResult Result = LoggedInCheck.Validate(Platform, Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to get next received packet with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]",
			*Abbrev(Options.LocalUserId), *ResultCodeToString(Result));
		Record(ReceivePacketApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	ReceivePacketUsage.Record(Platform, EApiUsageKind::Success);
	const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(Options.LocalUserId);
	if (!State)
	{
		return QNV_NotFound;
	}
	if (ReceivePacketBatchSize > 0)
	{
		State->ProcessAsyncPackets(static_cast<uint32>(ReceivePacketBatchSize));
	}
	const bool bFilter = Options.ApiVersion >= 2 && Options.ChannelFilter != nullptr;
	TMaybe<FP2PReceivedPacket> Packet = State->PopNextPacket(bFilter ? *Options.ChannelFilter : 0, bFilter);
	if (!Packet.HasValue())
	{
		return QNV_NotFound;
	}
	// Refers into Packet, which owns the data, so Packet has to live until the copy and the log
	// line are done.
	const FP2PReceivedPacket& Received = Packet.Get();
	OutPeerId = Received.RemoteUserId;
	OutSocketId = Received.SocketId;
	OutChannel = Received.Channel;
	const uint32 Size = static_cast<uint32>(Received.Data.Num());
	// The packet has already left the queue, so bytes that do not fit are lost and cannot be
	// fetched by a second call. A packet of 1170 bytes read into 1000 gives 1000 bytes, a warning
	// about 170 and still QNV_Success.
	const uint32 Copied = std::min(Size, Options.OutBufferSizeBytes);
	if (Copied != 0)
	{
		std::memcpy(OutData, Received.Data.GetData(), Copied);
	}
	// An empty packet gives QNV_Success with 0 bytes, which differs from the QNV_NotFound of an
	// empty queue.
	OutBytesWritten = Copied;
	if (Size > Copied)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Received packet size was larger than out-buffer, %u bytes truncated. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			Size - Copied, *Abbrev(Options.LocalUserId), *Abbrev(Received.RemoteUserId), *Received.SocketId.ToLogString());
	}
	return QNV_Success;
}

// Clears what is queued for one local user, remote user and socket together. Its codes differ from
// SendPacket's: an invalid remote user or sending to oneself is QNV_InvalidUser here and
// QNV_InvalidParameters there. All refusals count as invalid usage.
QNV_EResult FP2PClient::ClearPacketQueue(const QNV_P2P_ClearPacketQueueOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::ClearPacketQueue");
	auto Refuse = [this](QNV_EResult Result) {
		Record(ClearPacketQueueApi, EApiUsageKind::InvalidUsage);
		return Result;
	};
	if (const QNV_EResult Result = CheckVersion(ClearPacketQueueApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		return Refuse(Result);
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to clear packet queue with an invalid LocalUserId.");
		return Refuse(QNV_InvalidUser);
	}
	const FString Local = Abbrev(Options.LocalUserId);
	if (const QNV_EResult Result = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Result != QNV_Success)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to clear packet queue with a LocalUserId that did not validate correctly. LocalUserId=[%s] Result=[%s]", *Local,
			*ResultCodeToString(Result));
		return Refuse(Result);
	}
	if (!IsValidProductUserId(Options.RemoteUserId))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to clear packet queue with a Peer that is invalid. LocalUserId=[%s] RemoteUserId=[%s]", *Local,
			*Abbrev(Options.RemoteUserId));
		return Refuse(QNV_InvalidUser);
	}
	const FString Remote = Abbrev(Options.RemoteUserId);
	const FP2PSocketId SocketId = FP2PSocketId::FromOptionsField(Options.SocketId);
	if (!SocketId.IsValid())
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to clear packet queue with a Socket ID that is invalid. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local,
			*Remote, *SocketId.ToLogString());
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.RemoteUserId == Options.LocalUserId)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to clear packet queue with LocalUserId and RemoteUserId set to the same user. LocalUserId=[%s] RemoteUserId=[%s]", *Local,
			*Remote);
		return Refuse(QNV_InvalidUser);
	}
	// A user without a state has nothing queued, so the call succeeds and creates no state for it.
	if (const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(Options.LocalUserId))
	{
		State->ClearPacketQueue(Options.RemoteUserId, SocketId);
	}
	else
	{
		QNV_LOG(LogQNVP2P, Verbose,
			u"Attempted to the clear packet queue of a LocalUserId who hasn't used P2P functionality yet. LocalUserId=[%s]", *Local);
	}
	Record(ClearPacketQueueApi, EApiUsageKind::Success);
	return QNV_Success;
}

QNV_EResult FP2PClient::SetPacketQueueSize(const QNV_P2P_SetPacketQueueSizeOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::SetPacketQueueSize");
	if (const QNV_EResult Result = CheckVersion(SetPacketQueueSizeApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(SetPacketQueueSizeApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	bPacketQueueSizesSetByApplication = true;
	// The limits are set before the loop, so each local player's state judges its room by the new
	// values. In the other order a player closed by a drop would be measured against the old limit
	// and could stay closed.
	PacketQueueAccounting->SetLimits(Options.IncomingPacketQueueMaxSizeBytes, Options.OutgoingPacketQueueMaxSizeBytes);
	// A raised limit reopens reception that a drop had closed.
	for (auto& Entry : LocalPlayerStates)
	{
		Entry.Value->ReopenReceptionIfRoom();
	}
	Record(SetPacketQueueSizeApi, EApiUsageKind::Success);
	return QNV_Success;
}

QNV_EResult FP2PClient::GetPacketQueueInfo(const QNV_P2P_GetPacketQueueInfoOptions& Options, QNV_P2P_PacketQueueInfo& OutInfo)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::GetPacketQueueInfo");
	if (const QNV_EResult Result = CheckVersion(GetPacketQueueInfoApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(GetPacketQueueInfoApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	// All six fields come from one snapshot instead of separate reads, and the options name no
	// user to narrow them to.
	const FP2PPacketQueueInfo::FSnapshot Counts = PacketQueueAccounting->Read();
	OutInfo.IncomingPacketQueueMaxSizeBytes = Counts.IncomingMaxBytes;
	OutInfo.IncomingPacketQueueSizeBytes = Counts.IncomingBytes;
	OutInfo.IncomingPacketQueuePacketCount = Counts.IncomingPackets;
	OutInfo.OutgoingPacketQueueMaxSizeBytes = Counts.OutgoingMaxBytes;
	OutInfo.OutgoingPacketQueueSizeBytes = Counts.OutgoingBytes;
	OutInfo.OutgoingPacketQueuePacketCount = Counts.OutgoingPackets;
	Record(GetPacketQueueInfoApi, EApiUsageKind::Success);
	return QNV_Success;
}

// Returns 0 when the version is refused, the same value that the removal call rejects as an
// invalid ID, so 0 can stand for no registration.
uint64 FP2PClient::AddNotifyIncomingPacketQueueFull(const QNV_P2P_AddNotifyIncomingPacketQueueFullOptions& Options, void* ClientData,
	QNV_P2P_OnIncomingPacketQueueFullCallback Callback)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::AddNotifyIncomingPacketQueueFull");
	if (CheckVersion(AddNotifyIncomingPacketQueueFullApi, Options.ApiVersion, 1) != QNV_Success)
	{
		Record(AddNotifyIncomingPacketQueueFullApi, EApiUsageKind::InvalidUsage);
		return 0;
	}
	const uint64 Id = PacketQueueAccounting->AddQueueFullHandler(
		[ClientData, Callback](uint64 MaxBytes, uint64 Bytes, QNV_ProductUserId LocalUserId, uint8 Channel, uint32 PacketSize) {
			QNV_P2P_OnIncomingPacketQueueFullInfo Info;
			Info.ClientData = ClientData;
			Info.IncomingPacketQueueMaxSizeBytes = MaxBytes;
			Info.IncomingPacketQueueSizeBytes = Bytes;
			Info.LocalUserId = LocalUserId;
			Info.Channel = Channel;
			Info.PacketSizeBytes = PacketSize;
			Callback(&Info);
		});
	Record(AddNotifyIncomingPacketQueueFullApi, EApiUsageKind::Success);
	return Id;
}

// Tells two mistakes apart in the log: an ID of 0, and one that is not bound, such as an ID
// removed before. Both count as invalid usage, and since nothing is returned, the log and the
// usage record are the only signs of them.
void FP2PClient::RemoveNotifyIncomingPacketQueueFull(uint64 NotificationId)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::RemoveNotifyIncomingPacketQueueFull");
	if (NotificationId == 0)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to set remove a Incoming Packet Queue Full handler with an invalid notification ID.");
		Record(RemoveNotifyIncomingPacketQueueFullApi, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!PacketQueueAccounting->RemoveQueueFullHandler(NotificationId))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to set remove a Incoming Packet Queue Full handler with a notification ID that was not bound.");
		Record(RemoveNotifyIncomingPacketQueueFullApi, EApiUsageKind::InvalidUsage);
		return;
	}
	QNV_LOG(LogQNVP2P, Log, u"Successfully removed a bound Incoming Packet Queue Full handler.");
	Record(RemoveNotifyIncomingPacketQueueFullApi, EApiUsageKind::Success);
}
} // namespace Zelk::Farlink
