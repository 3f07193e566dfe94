// The analytics of FP2PClient: the traffic heartbeat, the connection events, and the NAT probe's
// outcome mapping and completion with its "NatResult" event.
#include "Analytics/AnalyticsSinkBase.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ComponentFactory.h"
#include "P2P/P2PClient.h"
#include "Platform/PlatformInterface.h"

namespace Zelk::Farlink
{
namespace
{
// An event type of peer-to-peer: it names its event; each name takes its type id once.
class FP2PEventType final : public FAnalyticsSinkBase
{
public:
	// The name is also what RecordP2PEvent passes to IsEventEnabled and RecordEvent, so it must be
	// the exact event name.
	explicit FP2PEventType(const TCHAR* InName)
		: Name(InName)
	{
	}
	const FString& GetName() const override { return Name; }

private:
	FString Name;
};

// Maps an event name to its provider type id by comparing the text.
int32 EventTypeId(const TCHAR* EventName)
{
	// Function-local statics are initialised once, on the first call and in this order, so all six
	// ids are taken together whichever event comes first.
	static const int32 Heartbeat = IAnalyticsComponent::NewProviderTypeId();
	static const int32 Started = IAnalyticsComponent::NewProviderTypeId();
	static const int32 End = IAnalyticsComponent::NewProviderTypeId();
	static const int32 NatResult = IAnalyticsComponent::NewProviderTypeId();
	static const int32 SignalingComplete = IAnalyticsComponent::NewProviderTypeId();
	static const int32 ConnectingComplete = IAnalyticsComponent::NewProviderTypeId();
	const FString Name(EventName);
	if (Name == FString(u"ConnectionSignalingComplete"))
	{
		return SignalingComplete;
	}
	if (Name == FString(u"ConnectionConnectingComplete"))
	{
		return ConnectingComplete;
	}
	// NatResult is the fallback for every name not matched above. A new event needs its own id and
	// its own branch; otherwise it shares NatResult's id, and the provider found under that id
	// supplies the recorded name.
	return Name == FString(u"Heartbeat") ? Heartbeat : Name == FString(u"ConnectionStarted") ? Started : Name == FString(u"ConnectionEnd") ? End : NatResult;
}

// The stored type value is the index, so the names must stay in the numeric order of that value.
// An empty type reads as Unknown, 2 gives Moderate, and a value outside 0 to 3 such as 7 gives an
// empty string rather than reading past the table.
FString NatTypeName(TMaybe<int32> Type)
{
	if (!Type.HasValue())
	{
		return FString(u"QNV_ENatType::Unknown");
	}
	static const TCHAR* const Names[] = {u"QNV_ENatType::Unknown", u"QNV_ENatType::Open", u"QNV_ENatType::Moderate", u"QNV_ENatType::Strict"};
	return Type.Get() >= 0 && Type.Get() <= 3 ? FString(Names[Type.Get()]) : FString();
}

// Meant for failed stages only: there is no success case, so every status other than 2, 3 and 4
// becomes QNV_UnexpectedError.
QNV_EResult ProberStatusResult(int32 Status)
{
	switch (Status)
	{
	case 2:
	case 3:
		return QNV_NoConnection;
	case 4:
		return QNV_UnrecognizedResponse;
	default:
		return QNV_UnexpectedError;
	}
}
} // namespace

// Returns true once the event has been handed to the analytics component, and false when the
// component is absent, its phase 2 is off or the event is disabled. The callers in this file
// ignore the result, so analytics can never fail a P2P operation.
bool FP2PClient::RecordP2PEvent(const TCHAR* EventName, TArray<FEventAttribute>&& Attributes)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> Component = Pinned ? Pinned->GetAnalytics() : TStrongPtr<IComponent>();
	// Component owns the object and must outlive this raw pointer. A dynamic_cast of null yields
	// null, so a missing platform, a missing component and one of another type all end in the
	// single check below.
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Component.Get());
	if (!Analytics || !Analytics->IsPhaseEnabled(2))
	{
		return false;
	}
	const int32 TypeId = EventTypeId(EventName);
	TStrongPtr<FAnalyticsSinkBase> Type = Analytics->FindProvider(TypeId);
	// The provider is created on the first use of its id; later calls find it again, so each name
	// is registered once per analytics component.
	if (!Type)
	{
		Type = MakeStrong<FP2PEventType>(EventName);
		Analytics->RegisterProvider(TypeId, Type);
	}
	if (!Analytics->IsEventEnabled(Type->GetName()))
	{
		return false;
	}
	// Must come before RecordEvent, so that whatever the type appends goes out with this event.
	Type->AppendAttributes(Attributes);
	Analytics->RecordEvent(Type->GetName(), Attributes, Type->CanExpire(), static_cast<int32>(Type->GetRoutes()));
	return true;
}

// SessionGuid is written in the same Base64Url22 form in all four connection events, which lets
// them be joined. The socket is named only here.
void FP2PClient::RecordConnectionStarted(const FRtcPeerConnectionInfo& Connection)
{
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"SocketId"), Connection.SocketId.ToLogString()));
	Attributes.Add(FEventAttribute(FString(u"SessionGuid"), Connection.SessionGuid.ToString(EGlobalIdFormat::Base64Url22)));
	RecordP2PEvent(u"ConnectionStarted", std::move(Attributes));
}

// Safe to reach from several closing paths: the flag on the connection lets only the first call,
// with its reason, through.
void FP2PClient::RecordConnectionEnd(FRtcPeerConnectionInfo& Connection, int32 Reason)
{
	if (Connection.bConnectionEndRecorded)
	{
		return;
	}
	// Set whatever RecordP2PEvent returns, so an end dropped because analytics was off is not sent
	// later.
	Connection.bConnectionEndRecorded = true;
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"SessionGuid"), Connection.SessionGuid.ToString(EGlobalIdFormat::Base64Url22)));
	Attributes.Add(FEventAttribute(FString(u"Reason"), FString(ClosedReasonName(Reason))));
	Attributes.Add(FEventAttribute(FString(u"SessionDurationSeconds"), static_cast<double>(Now() - Connection.CreationTime)));
	Attributes.Add(FEventAttribute(FString(u"BytesSent"), static_cast<int64>(Connection.BytesSent)));
	Attributes.Add(FEventAttribute(FString(u"BytesReceived"), static_cast<int64>(Connection.BytesReceived)));
	RecordP2PEvent(u"ConnectionEnd", std::move(Attributes));
}

void FP2PClient::RecordConnectionSignalingComplete(const FGlobalId& SessionGuid, bool bWasSuccessful, double SignalingTimeSeconds)
{
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"SessionGuid"), SessionGuid.ToString(EGlobalIdFormat::Base64Url22)));
	Attributes.Add(FEventAttribute(FString(u"WasSuccessful"), bWasSuccessful));
	Attributes.Add(FEventAttribute(FString(u"SignalingTimeSeconds"), static_cast<double>(SignalingTimeSeconds)));
	RecordP2PEvent(u"ConnectionSignalingComplete", std::move(Attributes));
}

void FP2PClient::RecordConnectionConnectingComplete(const FGlobalId& SessionGuid, bool bWasSuccessful, int32 LocalIceCandidateCount,
	int32 RemoteIceCandidateCount, double SignalingTimeSeconds, TMaybe<double> ConnectionTimeSeconds)
{
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"SessionGuid"), SessionGuid.ToString(EGlobalIdFormat::Base64Url22)));
	Attributes.Add(FEventAttribute(FString(u"WasSuccessful"), bWasSuccessful));
	Attributes.Add(FEventAttribute(FString(u"LocalIceCandidateCount"), LocalIceCandidateCount));
	Attributes.Add(FEventAttribute(FString(u"RemoteIceCandidateCount"), RemoteIceCandidateCount));
	Attributes.Add(FEventAttribute(FString(u"SignalingTimeSeconds"), static_cast<double>(SignalingTimeSeconds)));
	// The attribute is left out when there is no connection time, so a missing time cannot be
	// mistaken for a measured zero.
	if (ConnectionTimeSeconds.HasValue())
	{
		Attributes.Add(FEventAttribute(FString(u"ConnectionTimeSeconds"), static_cast<double>(ConnectionTimeSeconds.Get())));
	}
	RecordP2PEvent(u"ConnectionConnectingComplete", std::move(Attributes));
}

// Reports the peers, sockets and traffic of one interval, then clears the counters for the next.
bool FP2PClient::RecordHeartbeatEvent()
{
	// Starts from the peers removed during the interval, so they still count. AddUnique below
	// keeps one that came back from counting twice: with A removed, and A and B now live, the
	// count is 2.
	TArray<QNV_ProductUserId> Users = Statistics->RemovedPeerUsers;
	// Used as a set; the value 0 carries nothing. The key is the socket id, so two peers connected
	// on the same socket add one entry.
	THashMap<FP2PSocketId, int32> Sockets;
	for (const auto& State : LocalPlayerStates)
	{
		for (const auto& Peer : State.Value->Peers)
		{
			Users.AddUnique(Peer.Key);
			for (const auto& Connection : Peer.Value->Connections)
			{
				Sockets.Put(Connection.Value->SocketId, 0);
			}
		}
	}
	if (!Users.IsEmpty())
	{
		TArray<FEventAttribute> Attributes;
		Attributes.Add(FEventAttribute(FString(u"UniquePeersCount"), static_cast<int32>(Users.Num())));
		Attributes.Add(FEventAttribute(FString(u"UniqueSessionsCount"), static_cast<int32>(Sockets.Num())));
		Attributes.Add(FEventAttribute(FString(u"BytesSent"), static_cast<int64>(Statistics->BytesSent)));
		Attributes.Add(FEventAttribute(FString(u"BytesReceived"), static_cast<int64>(Statistics->BytesReceived)));
		RecordP2PEvent(u"Heartbeat", std::move(Attributes));
	}
	// Runs whether or not an event was recorded, so the next heartbeat covers only what happens
	// after this call.
	Statistics->RemovedPeerUsers.Reset();
	Statistics->BytesSent = 0;
	Statistics->BytesReceived = 0;
	return true;
}

// Status matters only for the failed stages and NatClass only after success. An empty OutType
// means no probe result exists, while QNV_NAT_Unknown means the probe ran without settling the
// type; CompleteNatQuery treats the two as different values.
void FP2PClient::MapNatProbeOutcome(ENatProbeStage Stage, int32 Status, TMaybe<int32> NatClass, QNV_EResult& OutResult, TMaybe<int32>& OutType)
{
	OutType = TMaybe<int32>();
	switch (Stage)
	{
	case ENatProbeStage::PreparationRefused:
		OutResult = QNV_UnexpectedError;
		return;
	case ENatProbeStage::PreparationFailed:
		OutResult = ProberStatusResult(Status);
		return;
	case ENatProbeStage::ProbeFailed:
		QNV_LOG(LogQNVP2P, Warning, u"Failed to determine NAT Type.");
		OutResult = ProberStatusResult(Status);
		OutType = static_cast<int32>(QNV_NAT_Unknown);
		return;
	case ENatProbeStage::ProbeSucceeded:
		break;
	}
	OutResult = QNV_Success;
	// The probe itself succeeded, so the result stays QNV_Success and only the type is unknown.
	if (!NatClass.HasValue())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Unable to accurately determine NAT type due to unusual network characteristics.");
		OutType = static_cast<int32>(QNV_NAT_Unknown);
		return;
	}
	// NatClass arrives as a plain integer, so the default branch catches values outside the enum.
	switch (static_cast<EStunNatClass>(NatClass.Get()))
	{
	case EStunNatClass::None:
		QNV_LOG(LogQNVP2P, Log, u"NAT Type was None");
		OutType = static_cast<int32>(QNV_NAT_Open);
		return;
	case EStunNatClass::NonSymmetric:
		QNV_LOG(LogQNVP2P, Log, u"NAT Type was Non-Symmetric");
		OutType = static_cast<int32>(QNV_NAT_Moderate);
		return;
	case EStunNatClass::Symmetric:
		QNV_LOG(LogQNVP2P, Log, u"NAT Type was Symmetric");
		OutType = static_cast<int32>(QNV_NAT_Strict);
		return;
	case EStunNatClass::Unknown:
		QNV_LOG(LogQNVP2P, Warning, u"NAT Type was Unknown");
		OutType = static_cast<int32>(QNV_NAT_Unknown);
		return;
	default:
		QNV_LOG(LogQNVP2P, Warning, u"NAT Type was Invalid");
		OutType = static_cast<int32>(QNV_NAT_Unknown);
		return;
	}
}

void FP2PClient::AddPendingNatQuery(void* ClientData, QNV_P2P_OnQueryNATTypeCompleteCallback Callback)
{
	PendingNatQueries.Add(FPendingNatQuery{ClientData, Callback});
	bNatQueryInFlight = true;
}

void FP2PClient::CompleteNatQuery(QNV_EResult Result, TMaybe<int32> Type)
{
	// Has to be computed before NatType is overwritten. Going from empty to Open or from Open to
	// Strict is a change; Open to Open or empty to empty is not, even if the result code differs.
	const bool bChanged = Type.HasValue() != NatType.HasValue() || (Type.HasValue() && Type.Get() != NatType.Get());
	if (bChanged)
	{
		TArray<FEventAttribute> Attributes;
		Attributes.Add(FEventAttribute(FString(u"RequestStatus"), static_cast<int32>(Result)));
		Attributes.Add(FEventAttribute(FString(u"NatType"), NatTypeName(Type)));
		RecordP2PEvent(u"NatResult", std::move(Attributes));
	}
	NatType = Type;
	// The list is detached and the in-flight flag cleared before any callback runs, so a callback
	// that queries again adds to a fresh list instead of changing the one being walked.
	TArray<FPendingNatQuery> Callers = std::move(PendingNatQueries);
	PendingNatQueries.Reset();
	bNatQueryInFlight = false;
	for (const FPendingNatQuery& Caller : Callers)
	{
		// Tested before each caller because the previous callback may have begun the shutdown; the
		// remaining callers are then not called.
		if (bShuttingDown)
		{
			return;
		}
		RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::P2P, FString(ComponentName), FString(u"QNV_P2P_QueryNATType"), Result);
		QNV_P2P_OnQueryNATTypeCompleteInfo Info;
		Info.ResultCode = Result;
		Info.ClientData = Caller.ClientData;
		// An empty type is passed as 0, which NatTypeName also words as Unknown.
		Info.NATType = static_cast<QNV_ENATType>(Type.HasValue() ? Type.Get() : 0);
		Caller.Callback(&Info);
	}
}
} // namespace Zelk::Farlink
