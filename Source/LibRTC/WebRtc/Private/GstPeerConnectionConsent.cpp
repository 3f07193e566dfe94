#include "GstPeerConnectionImpl.h"

#include "GstNiceStream.h"
#include "IceConsent.h"
#include "RtcLogging.h"
#include "RtcSdp.h"

#include <algorithm>

namespace LibRtc
{
void FGstPeerConnection::ScheduleMonitor()
{
	const int Timeout = Configuration.receiving_timeout.value_or(DefaultReceivingTimeoutMs);
	const uint32 Interval = static_cast<uint32>(std::clamp(Timeout / 5, 10, 500));
	std::weak_ptr<FGstContext> Weak = Context;
	Signaling->PostDelayedTask([Weak] {
		if (std::shared_ptr<FGstContext> Shared = Weak.lock())
		{
			if (Shared->Owner)
			{
				Shared->Owner->MonitorTick();
			}
		}
	}, Interval);
}

void FGstPeerConnection::MonitorTick()
{
	if (bClosed)
	{
		return;
	}
	DrainBus();
	if (NetworkManager && NetworkManager->GetPollIntervalMs() != 0)
	{
		NetworkManager->CheckAddresses();
	}
	const bool bConnected = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED || RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING;
	if (bVerified && bConnected && !bConsentLost)
	{
		HearSelectedPair();
		const int64 Last = Context->LastReceiveNs.load();
		const int64 SilentMs = Last > 0 ? (NowNs() - Last) / 1000000 : 0;
		const int Receiving = Configuration.receiving_timeout.value_or(DefaultReceivingTimeoutMs);
		const int Inactive = Configuration.ice_inactive_timeout.value_or(DefaultInactiveTimeoutMs);
		if (SilentMs > Inactive)
		{
			LogMessage::Log(LS_WARNING, "ICE consent lost: nothing received on the selected pair");
			bConsentLost = true;
		}
		bSilent = SilentMs > Receiving;
		UpdateIceState();
		SendConsentCheck(Receiving);
	}
	ScheduleMonitor();
}

void FGstPeerConnection::HearSelectedPair()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0 || Context->bReceiveCut.load())
	{
		return;
	}
	const int64 Heard = LastSelectedPairPacketNs(Agent, Stream);
	int64 Last = Context->LastReceiveNs.load();
	while (Heard > Last && !Context->LastReceiveNs.compare_exchange_weak(Last, Heard))
	{
	}
}

void FGstPeerConnection::SendConsentCheck(int ReceivingTimeoutMs)
{
	const int64 Now = NowNs();
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0 || RemoteUfrag.empty() || RemotePwd.empty() ||
		(Now - LastConsentCheckNs) / 1000000 < std::min(ReceivingTimeoutMs / 3, 500))
	{
		return;
	}
	FConsentCredentials Credentials;
	gchar* Ufrag = nullptr;
	gchar* Pwd = nullptr;
	if (nice_agent_get_local_credentials(Agent, Stream, &Ufrag, &Pwd) && Ufrag)
	{
		Credentials.LocalUfrag = Ufrag;
	}
	g_free(Ufrag);
	g_free(Pwd);
	if (Credentials.LocalUfrag.empty())
	{
		return;
	}
	gboolean bControlling = FALSE;
	g_object_get(Agent, "controlling-mode", &bControlling, nullptr);
	Credentials.RemoteUfrag = RemoteUfrag;
	Credentials.RemotePwd = RemotePwd;
	Credentials.bControlling = bControlling;
	Credentials.TieBreaker = ConsentTieBreaker;
	const std::vector<uint8> Request = MakeConsentRequest(Credentials);
	nice_agent_send(Agent, Stream, NICE_COMPONENT_TYPE_RTP, static_cast<guint>(Request.size()), reinterpret_cast<const gchar*>(Request.data()));
	LastConsentCheckNs = Now;
}

bool FGstPeerConnection::AdoptAddresses(const std::vector<std::string>& NewAddresses)
{
	if (NewAddresses == Addresses)
	{
		return false;
	}
	for (const std::string& Address : NewAddresses)
	{
		// libnice keeps every address it was given; one that went away fails to bind and is
		// skipped when a stream gathers.
		if (std::find(AgentAddresses.begin(), AgentAddresses.end(), Address) == AgentAddresses.end())
		{
			gboolean bAdded = FALSE;
			g_signal_emit_by_name(Ice, "add-local-ip-address", Address.c_str(), &bAdded);
			AgentAddresses.push_back(Address);
		}
	}
	Addresses = NewAddresses;
	return true;
}

void FGstPeerConnection::HandleAddressesChanged()
{
	if (!AdoptAddresses(NetworkManager ? NetworkManager->GetAddresses() : std::vector<std::string>()))
	{
		return;
	}
	LogMessage::Log(LS_INFO, "The local addresses changed; renegotiation needed");
	Observer->OnRenegotiationNeeded();
}

bool FGstPeerConnection::IsStreamReplaced() const
{
	const uint32 Bin = Context->BinStreamId.load();
	return Bin != 0 && Context->NiceStreamId.load() != Bin;
}

bool FGstPeerConnection::RestartStream()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return false;
	}
	if (NetworkManager)
	{
		AdoptAddresses(NetworkManager->GetAddresses());
	}
	if (Addresses != GatheredAddresses && !Addresses.empty())
	{
		FNiceStreamSettings Settings;
		if (Allocator)
		{
			Settings.MinPort = Allocator->min_port();
			Settings.MaxPort = Allocator->max_port();
		}
		Settings.Servers = Configuration.servers;
		const guint Replacement = ReplaceNiceStream(WebRtc, Agent, Stream, Settings);
		if (Replacement != 0)
		{
			Context->NiceStreamId.store(Replacement);
			GatheredAddresses = Addresses;
			bGatherPending = true;
			bReemitAfterLocal = false;
			StreamRemoteUfrag.clear();
			HeldRemoteCandidates.clear();
			LogMessage::Log(LS_INFO, "The local addresses changed; ICE gathers again on a new stream");
			BeginRestartChecks();
			return true;
		}
		LogMessage::Log(LS_WARNING, "No new ICE stream could replace ours; restarting it on the addresses it has");
	}
	if (!nice_agent_restart_stream(Agent, Stream))
	{
		return false;
	}
	bReemitAfterLocal = true;
	BeginRestartChecks();
	return true;
}

void FGstPeerConnection::SetReplacedStreamCredentials(const std::string& Sdp)
{
	const std::string Ufrag = FindIceUfrag(Sdp);
	if (!IsStreamReplaced() || Ufrag.empty() || Ufrag == StreamRemoteUfrag)
	{
		return;
	}
	const std::string Pwd = FindIcePwd(Sdp);
	if (!nice_agent_set_remote_credentials(Agent, Context->NiceStreamId.load(), Ufrag.c_str(), Pwd.c_str()))
	{
		return;
	}
	StreamRemoteUfrag = Ufrag;
	std::vector<std::string> Held;
	Held.swap(HeldRemoteCandidates);
	for (const std::string& Line : Held)
	{
		AddReplacedStreamCandidate(Line);
	}
}

void FGstPeerConnection::AddReplacedStreamCandidate(const std::string& Line)
{
	if (StreamRemoteUfrag.empty())
	{
		HeldRemoteCandidates.push_back(Line);
		return;
	}
	const guint Stream = Context->NiceStreamId.load();
	const std::string Attribute = Line.rfind("a=", 0) == 0 ? Line : "a=" + Line;
	NiceCandidate* Parsed = nice_agent_parse_remote_candidate_sdp(Agent, Stream, Attribute.c_str());
	if (!Parsed)
	{
		return;
	}
	GSList* List = g_slist_append(nullptr, Parsed);
	nice_agent_set_remote_candidates(Agent, Stream, Parsed->component_id, List);
	g_slist_free_full(List, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

void FGstPeerConnection::GatherReplacedStream()
{
	if (!bGatherPending || !Agent)
	{
		return;
	}
	bGatherPending = false;
	if (!nice_agent_gather_candidates(Agent, Context->NiceStreamId.load()))
	{
		LogMessage::Log(LS_WARNING, "The new ICE stream found no local address to gather on");
	}
}

void FGstPeerConnection::HandleReplacedStreamCandidate(uint32 Stream, const std::string& Line)
{
	if (Stream == Context->NiceStreamId.load())
	{
		HandleLocalCandidate(0, Line);
	}
}
} // namespace LibRtc
