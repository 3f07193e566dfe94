// NAT type, relay control and port range of FP2PClient. Without a running network a NAT query
// answers inside the call; else it waits for the probe (P2PClientNatProbe.cpp).
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "P2P/P2PClient.h"
#include "String/CharConversion.h"

#include <string>

namespace Zelk::Farlink
{
namespace
{
// Answers the application's calls on NAT type, relay use and ports, and turns the stored relay
// state into the configuration of a peer connection. The options version is checked before any
// other option is read, and a refused call leaves the client's settings as they were. A NAT query
// reports through its callback, while GetNATType only reads the stored NatType and starts no
// probe. SetRelayControl stores a value that BuildRtcConfiguration later combines with the TURN
// URL and credentials, so the choice shows in configurations built after it.
constexpr const TCHAR* QueryNATTypeApi = u"QNV_P2P_QueryNATType";
constexpr const TCHAR* GetNATTypeApi = u"QNV_P2P_GetNATType";
constexpr const TCHAR* SetRelayControlApi = u"QNV_P2P_SetRelayControl";
constexpr const TCHAR* GetRelayControlApi = u"QNV_P2P_GetRelayControl";
constexpr const TCHAR* SetPortRangeApi = u"QNV_P2P_SetPortRange";
constexpr const TCHAR* GetPortRangeApi = u"QNV_P2P_GetPortRange";

// Calls back before it returns. Info lives on this stack frame, so the pointer handed to the
// callback is good only for the length of that call. The refusals in QueryNATType pass 0 as the
// type, so the result code is what tells an answer from a refusal.
void Complete(QNV_P2P_OnQueryNATTypeCompleteCallback Callback, void* ClientData, QNV_EResult Result, int32 Type)
{
	QNV_P2P_OnQueryNATTypeCompleteInfo Info;
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Info.NATType = static_cast<QNV_ENATType>(Type);
	Callback(&Info);
}
} // namespace

// The callback runs inside this call for a wrong version or a missing network. Otherwise the
// caller joins the pending list and is answered when the probe's outcome is handled.
void FP2PClient::QueryNATType(const QNV_P2P_QueryNATTypeOptions& Options, void* ClientData, QNV_P2P_OnQueryNATTypeCompleteCallback Callback)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::QueryNATType");
	if (const QNV_EResult Result = CheckVersion(QueryNATTypeApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(QueryNATTypeApi, EApiUsageKind::InvalidUsage);
		Complete(Callback, ClientData, Result, 0);
		return;
	}
	if (!NetworkThread)
	{
		// The network does not run: the probe has nowhere to go.
		RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::P2P, FString(ComponentName), FString(QueryNATTypeApi), QNV_NoConnection);
		Complete(Callback, ClientData, QNV_NoConnection, 0);
		return;
	}
	// A caller during a running probe waits for its result.
	const bool bRunning = bNatQueryInFlight;
	// The in-flight flag is read before the caller is added, so the decision to start rests on the
	// state this call found. The caller is added before the start, so it is already waiting when
	// an outcome arrives. With two queries in a row, the first starts the probe and the second
	// only joins it.
	AddPendingNatQuery(ClientData, Callback);
	if (!bRunning)
	{
		StartNatProbe();
	}
}

QNV_EResult FP2PClient::GetNATType(const QNV_P2P_GetNATTypeOptions& Options, QNV_ENATType& OutType)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::GetNATType");
	if (const QNV_EResult Result = CheckVersion(GetNATTypeApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(GetNATTypeApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	// Success is recorded before the value is looked at, so asking too early counts as correct
	// usage even though the caller gets QNV_NotFound.
	Record(GetNATTypeApi, EApiUsageKind::Success);
	if (!NatType.HasValue())
	{
		OutType = QNV_NAT_Unknown;
		return QNV_NotFound;
	}
	OutType = static_cast<QNV_ENATType>(NatType.Get());
	return QNV_Success;
}

QNV_EResult FP2PClient::SetRelayControl(const QNV_P2P_SetRelayControlOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::SetRelayControl");
	if (const QNV_EResult Result = CheckVersion(SetRelayControlApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(SetRelayControlApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	// The unsigned cast lets one comparison cover both ends: 0 to 2 pass, and -1 becomes
	// 4294967295 and is refused.
	if (static_cast<uint32>(Options.RelayControl) > 2)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to set relay control using an invalid options.");
		Record(SetRelayControlApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const int32 Previous = RelayControl;
	// The new value is stored before LoadConfig runs, so the reload works with it. A change from 0
	// to 1 or from 2 to 0 reloads, while 1 to 2 does not and only alters what
	// BuildRtcConfiguration returns from then on.
	RelayControl = Options.RelayControl;
	// Between disabled and not: the servers of every peer connection change.
	if ((Previous == 0) != (RelayControl == 0))
	{
		LoadConfig();
	}
	Record(SetRelayControlApi, EApiUsageKind::Success);
	return QNV_Success;
}

QNV_EResult FP2PClient::GetRelayControl(const QNV_P2P_GetRelayControlOptions& Options, QNV_ERelayControl& OutValue)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::GetRelayControl");
	if (const QNV_EResult Result = CheckVersion(GetRelayControlApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(GetRelayControlApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	OutValue = static_cast<QNV_ERelayControl>(RelayControl);
	Record(GetRelayControlApi, EApiUsageKind::Success);
	return QNV_Success;
}

QNV_EResult FP2PClient::SetPortRange(const QNV_P2P_SetPortRangeOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::SetPortRange");
	if (const QNV_EResult Result = CheckVersion(SetPortRangeApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(SetPortRangeApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	// The sum may reach 65535 exactly: port 65000 with 535 more passes, with 536 it is refused.
	// Port 0 is left to the next check, which allows it only with no additional ports.
	if (Options.Port != 0 && static_cast<uint32>(Options.Port) + Options.MaxAdditionalPortsToTry > 65535)
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Attempted to set MaxAdditionalPortsToTry to too high of a value. Port + MaxAdditionalPortsToTry must be equal or less than %u",
			65535u);
		Record(SetPortRangeApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (Options.Port == 0 && Options.MaxAdditionalPortsToTry != 0)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Attempted to set Port to 0 without setting MaxAdditonalPortsToTry to 0.");
		Record(SetPortRangeApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	SetPortRangeInternal(Options.Port, Options.MaxAdditionalPortsToTry);
	Record(SetPortRangeApi, EApiUsageKind::Success);
	return QNV_Success;
}

// Keeps the range as its two ends, not as start and count: port 7777 with 99 more gives MinPort
// 7777 and MaxPort 7876. The sum is not checked here, so a caller has to keep it within 65535, as
// SetPortRange does. The flag is raised for 0 and 0 too.
void FP2PClient::SetPortRangeInternal(uint16 Port, uint16 AdditionalPorts)
{
	MinPort = Port;
	MaxPort = Port + AdditionalPorts;
	bPortRangeSetByApplication = true;
}

QNV_EResult FP2PClient::GetPortRange(const QNV_P2P_GetPortRangeOptions& Options, uint16& OutPort, uint16& OutAdditionalPorts)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::GetPortRange");
	if (const QNV_EResult Result = CheckVersion(GetPortRangeApi, Options.ApiVersion, 1); Result != QNV_Success)
	{
		Record(GetPortRangeApi, EApiUsageKind::InvalidUsage);
		return Result;
	}
	OutPort = static_cast<uint16>(MinPort);
	// Turns the stored ends back into the count the application gave: 7876 - 7777 is 99.
	OutAdditionalPorts = static_cast<uint16>(MaxPort - MinPort);
	Record(GetPortRangeApi, EApiUsageKind::Success);
	return QNV_Success;
}

QNV_EResult FP2PClient::SetConnectionTimeouts()
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::SetConnectionTimeouts");
	return QNV_NotImplemented;
}

QNV_EResult FP2PClient::GetConnectionTimeouts()
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::GetConnectionTimeouts");
	return QNV_NotImplemented;
}
} // namespace Zelk::Farlink

namespace Zelk::Farlink
{
namespace
{
// Passes the length explicitly and copies the bytes into an owning string, since the converter and
// its buffer end with this function.
std::string RtcText(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}
} // namespace

// Builds from the relay setting, URL and credentials as they are at the time of the call, so a
// configuration made earlier does not follow later changes.
LibRtc::PeerConnectionInterface::RTCConfiguration FP2PClient::BuildRtcConfiguration() const
{
	using FRtc = LibRtc::PeerConnectionInterface;
	FRtc::RTCConfiguration Configuration;
	// Forced limits the connection to relay candidates. Disabled has no filter of its own here: it
	// is kept by never naming the host as a TURN server below.
	Configuration.type = RelayControl == QNV_P2PRC_Forced ? FRtc::kRelay : FRtc::kAll;
	Configuration.tcp_candidate_policy = FRtc::kTcpCandidatePolicyDisabled;
	FRtc::IceServer Server;
	const bool bRelayHost = !TurnServerUrl.IsEmpty();
	// HasValidTurnCredentials comes before TurnCredentials.Get(), which needs a value to be there.
	// With relays disabled this branch is skipped even if the credentials are good, and
	// turn:host:3478 is then listed as stun:host:3478.
	if (bRelayHost && RelayControl != QNV_P2PRC_Disabled && HasValidTurnCredentials())
	{
		Server.urls.push_back(RtcText(TurnServerUrl));
		Server.username = RtcText(TurnCredentials.Get().Username);
		Server.password = RtcText(TurnCredentials.Get().Password);
	}
	else if (bRelayHost && RelayControl != QNV_P2PRC_Forced)
	{
		// Without usable credentials the relay host still answers as a plain STUN server.
		Server.urls.push_back(RtcText(TurnServerUrl.Replace(u"turn:", u"stun:", ESearchCase::IgnoreCase)));
	}
	// Without a relay host, or with a forced relay and no credentials, there is no server to name:
	// no entry at all (the layer refuses one without a URL). A forced relay then gathers nothing,
	// and its signals wait for the credentials.
	if (!Server.urls.empty())
	{
		Configuration.servers.push_back(std::move(Server));
	}
	return Configuration;
}
} // namespace Zelk::Farlink
