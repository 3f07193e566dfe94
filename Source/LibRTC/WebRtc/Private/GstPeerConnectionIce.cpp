/*
 * Carries ICE settings and candidates between the caller and webrtcbin, and turns the raw ICE
 * state into the one the observer sees. Public calls hop to the signalling thread through
 * OnSignaling. The Handle methods record what the pipeline reported, and UpdateIceState combines
 * the raw state with the certificate check, silence, lost consent and a running restart; ReportIce
 * then tells the observer of changes only. Once the stream has been replaced, remote candidates
 * and local credentials come from the agent's new stream and not from webrtcbin.
 */
#include "GstPeerConnectionImpl.h"

#include "RtcLogging.h"
#include "RtcSdp.h"

#include <cctype>

namespace LibRtc
{
namespace
{
std::string PercentEncode(const std::string& Text)
{
	std::string Result;
	static constexpr char Hex[] = "0123456789ABCDEF";
	// The unsigned type is needed: a negative char would be invalid for isalnum and would index
	// before the table. A colon is 0x3A, so 3 and 10 pick "3A", and "a:b/" becomes "a%3Ab%2F".
	for (unsigned char Character : Text)
	{
		if (std::isalnum(Character) || Character == '-' || Character == '.' || Character == '_' || Character == '~')
		{
			Result += static_cast<char>(Character);
		}
		else
		{
			Result += '%';
			Result += Hex[Character >> 4];
			Result += Hex[Character & 15];
		}
	}
	return Result;
}
} // namespace

// Runs again on each SetConfiguration, against the same webrtcbin.
void FGstPeerConnection::ApplyConfiguration()
{
	g_object_set(WebRtc, "ice-transport-policy",
		Configuration.type == kRelay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
	for (const IceServer& Server : Configuration.servers)
	{
		for (const std::string& Url : Server.urls)
		{
			// A URL without a colon gets an empty scheme and matches neither branch below.
			const size_t Colon = Url.find(':');
			const std::string Scheme = Colon == std::string::npos ? std::string() : Url.substr(0, Colon);
			std::string Rest = Colon == std::string::npos ? std::string() : Url.substr(Colon + 1);
			if (Rest.rfind("//", 0) == 0)
			{
				Rest = Rest.substr(2);
			}
			if (Scheme == "stun" || Scheme == "stuns")
			{
				// This is a single property, so of several STUN URLs the last one set remains.
				g_object_set(WebRtc, "stun-server", ("stun://" + Rest).c_str(), nullptr);
			}
			else if (Scheme == "turn" || Scheme == "turns")
			{
				// libnice's debug lines print the user and password as they are, webrtcbin's the
				// encoded forms.
				for (const std::string& Secret : {Server.username, Server.password, PercentEncode(Server.username), PercentEncode(Server.password)})
				{
					KeepOutOfLogs(Secret);
				}
				// REST credentials hold ":" and "/": both parts are percent-encoded, which
				// webrtcbin decodes after splitting user from password.
				const std::string Uri =
					Scheme + "://" + PercentEncode(Server.username) + ":" + PercentEncode(Server.password) + "@" + Rest;
				gboolean bAdded = FALSE;
				g_signal_emit_by_name(WebRtc, "add-turn-server", Uri.c_str(), &bAdded);
				if (!bAdded)
				{
					LogMessage::Log(LS_WARNING, "A TURN server was refused: " + RedactRtcLogLine(Uri));
				}
			}
		}
	}
}

void FGstPeerConnection::AddIceCandidate(std::unique_ptr<IceCandidateInterface> Candidate, TCallable<void(RTCError)> Callback)
{
	// Both the candidate and the callback are put in shared pointers, so the posted task can hold
	// the callback after this method has returned.
	std::shared_ptr<IceCandidateInterface> Shared(std::move(Candidate));
	auto Done = std::make_shared<TCallable<void(RTCError)>>(std::move(Callback));
	OnSignaling([&] {
		RTCError Result;
		std::string Line;
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
		}
		else if (!Shared || !Shared->ToString(&Line) || !ParseCandidateLine(Line) || Shared->sdp_mline_index() < 0)
		{
			// The tests run in order: ToString fills Line before it is parsed, and a negative
			// index is refused because the signal below takes an unsigned one.
			Result = RTCError(RTCErrorType::INVALID_PARAMETER, "not a candidate");
		}
		else if (ParseCandidateLine(Line)->protocol != "udp")
		{
			// TCP candidates are off: accepted and ignored, as a peer may still offer them.
		}
		else if (IsStreamReplaced())
		{
			// webrtcbin sends its candidates to the stream it made itself, so those for a
			// replacement go to the agent directly.
			AddReplacedStreamCandidate(Line);
		}
		else
		{
			g_signal_emit_by_name(WebRtc, "add-ice-candidate", static_cast<guint>(Shared->sdp_mline_index()), Line.c_str());
		}
		// The result is posted in each case, errors included, so the callback never runs inside
		// this call, even for a caller on the signalling thread.
		Signaling->PostTask([Done, Result] {
			if (Done->IsSet())
			{
				Done->Invoke(Result);
			}
		});
	});
}

void FGstPeerConnection::RestartIce()
{
	OnSignaling([&] {
		if (!bClosed)
		{
			// Only notes the wish; no stream is touched here.
			bIceRestartPending = true;
		}
	});
}

PeerConnectionInterface::RTCConfiguration FGstPeerConnection::GetConfiguration()
{
	RTCConfiguration Result;
	OnSignaling([&] { Result = Configuration; });
	return Result;
}

RTCError FGstPeerConnection::SetConfiguration(const RTCConfiguration& NewConfiguration)
{
	RTCError Result;
	OnSignaling([&] {
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
			return;
		}
		Configuration = NewConfiguration;
		// The bound is copied into the context as an atomic, where other threads can read it
		// without touching Configuration. An unset value falls back to the default.
		Context->MaxUnreadBytes.store(Configuration.max_unread_bytes.value_or(DefaultMaxUnreadBytes));
		ApplyConfiguration();
	});
	return Result;
}

void FGstPeerConnection::HandleGatheringState(GstWebRTCICEGatheringState State)
{
	const IceGatheringState NewState = State == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE ? kIceGatheringComplete
		: State == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING								? kIceGatheringGathering
																						: kIceGatheringNew;
	if (NewState != Gathering)
	{
		Gathering = NewState;
		if (NewState == kIceGatheringGathering)
		{
			// Each round of gathering starts afresh, so a relayed candidate from an earlier round
			// cannot hide a TURN server that fails in this one.
			bRelayGathered = false;
		}
		else if (NewState == kIceGatheringComplete)
		{
			// Called before the state change is announced, so the observer has the TURN errors
			// when it learns that gathering is complete.
			ReportTurnServersWithoutCandidate();
		}
		Observer->OnIceGatheringChange(NewState);
	}
}

void FGstPeerConnection::ReportTurnServersWithoutCandidate()
{
	if (bRelayGathered)
	{
		return;
	}
	// The URLs are copied first, so an observer that sets a new configuration from its callback
	// does not disturb the loop that reports them. Two TURN URLs give two errors.
	std::vector<std::string> TurnUrls;
	for (const IceServer& Server : Configuration.servers)
	{
		for (const std::string& Url : Server.urls)
		{
			if (Url.rfind("turn:", 0) == 0 || Url.rfind("turns:", 0) == 0)
			{
				TurnUrls.push_back(Url);
			}
		}
	}
	// libnice names no server when an allocation fails: with no relayed candidate at all, every
	// TURN server failed. The caller tells a dead relay from a slow peer by this.
	for (const std::string& Url : TurnUrls)
	{
		LogMessage::Log(LS_WARNING, "The TURN server " + RedactRtcLogLine(Url) +
				" gave no relayed candidate: it did not answer or refused the allocation");
		Observer->OnIceCandidateError(std::string(), 0, Url, 701, "the TURN server did not answer or refused the allocation");
	}
}

void FGstPeerConnection::HandleIceState(GstWebRTCICEConnectionState State)
{
	// Read before RawIce is overwritten, as only the step into a connected state starts the
	// clocks.
	const bool bWasConnected = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
	RawIce = State;
	const bool bConnected = State == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		State == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
	if (bConnected && !bWasConnected)
	{
		// The silence clock starts when the pair is first usable.
		if (Context->LastReceiveNs.load() == 0)
		{
			// MonitorTick takes zero for no silence, so without a start time a peer that never
			// sends would never count as silent. A time already set is kept when the pair comes
			// back.
			Context->LastReceiveNs.store(NowNs());
			Context->Consent.Renew(NowNs());
		}
	}
	UpdateIceState();
}

void FGstPeerConnection::BeginRestartChecks()
{
	// Only a connection reported as disconnected shows the restart as checking; one that is still
	// connected restarts without the observer seeing a change.
	if (ReportedIce != kIceConnectionDisconnected || bClosed)
	{
		return;
	}
	bRestartChecking = true;
	// Packets received before this moment do not prove that the restart worked.
	RestartNs = NowNs();
	ReportIce(kIceConnectionChecking);
}

// The order of the tests is the order of precedence: a refused certificate, lost consent or an
// unread overflow fails the connection whatever the raw state says, and a running restart comes
// before the plain mapping.
void FGstPeerConnection::UpdateIceState()
{
	IceConnectionState NewState = ReportedIce;
	if (bRefused || bConsentLost || Context->bUnreadOverflow.load())
	{
		NewState = kIceConnectionFailed;
	}
	else if (bRestartChecking)
	{
		const bool bUsable = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING || RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
			RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
		if (RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
		{
			bRestartChecking = false;
			// No early return here: the failure goes through ReportIce like the other states.
			NewState = kIceConnectionFailed;
		}
		else if (bVerified && bUsable && Context->LastReceiveNs.load() > RestartNs)
		{
			// Reached once something arrived after the restart began: with RestartNs at 5000, a
			// last packet at 4900 keeps the state at checking and one at 5100 connects. bSilent is
			// cleared because it stems from before the restart and would turn the next update into
			// disconnected.
			bRestartChecking = false;
			bSilent = false;
			NewState = kIceConnectionConnected;
		}
		else
		{
			NewState = kIceConnectionChecking;
		}
	}
	else
	{
		switch (RawIce)
		{
		case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
			NewState = kIceConnectionNew;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
			// libnice goes back to checking while a restarted stream finds its pair again; a
			// connection that was up stays up (or silent) meanwhile, as the data path still runs.
			NewState = (ReportedIce == kIceConnectionConnected || ReportedIce == kIceConnectionDisconnected)
				? (bSilent ? kIceConnectionDisconnected : kIceConnectionConnected)
				: kIceConnectionChecking;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
		case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
			// No connected state before the peer's certificate matched its fingerprint.
			NewState = !bVerified ? kIceConnectionChecking : bSilent ? kIceConnectionDisconnected : kIceConnectionConnected;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
			NewState = kIceConnectionFailed;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
			NewState = kIceConnectionDisconnected;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
			NewState = kIceConnectionClosed;
			break;
		}
	}
	ReportIce(NewState);
}

void FGstPeerConnection::ReportIce(IceConnectionState State)
{
	// Repeats are swallowed, and nothing is reported once the connection is closed.
	if (State == ReportedIce || bClosed)
	{
		return;
	}
	// Stored before the observer is called, so a call back into this object already sees the new
	// state.
	ReportedIce = State;
	Observer->OnIceConnectionChange(State);
	Observer->OnStandardizedIceConnectionChange(State);
	PeerConnectionState Connection = ReportedConnection;
	switch (State)
	{
	case kIceConnectionNew:
		Connection = PeerConnectionState::kNew;
		break;
	case kIceConnectionChecking:
		Connection = PeerConnectionState::kConnecting;
		break;
	case kIceConnectionConnected:
	case kIceConnectionCompleted:
		Connection = PeerConnectionState::kConnected;
		break;
	case kIceConnectionFailed:
		Connection = PeerConnectionState::kFailed;
		break;
	case kIceConnectionDisconnected:
		Connection = PeerConnectionState::kDisconnected;
		break;
	default:
		Connection = PeerConnectionState::kClosed;
		break;
	}
	// Compared separately because several ICE states share one connection state: going from
	// connected to completed changes the first but not the second.
	if (Connection != ReportedConnection)
	{
		ReportedConnection = Connection;
		Observer->OnConnectionChange(Connection);
	}
}

void FGstPeerConnection::HandleLocalCandidate(uint32 MLineIndex, const std::string& Line)
{
	if (Line.empty())
	{
		return;
	}
	const std::optional<Candidate> Parsed = ParseCandidateLine(Line);
	// TCP candidates are not announced, just as AddIceCandidate ignores the peer's. The relay flag
	// below is therefore set by UDP candidates alone.
	if (!Parsed || Parsed->protocol != "udp")
	{
		return;
	}
	bRelayGathered |= Parsed->type == "relay";
	// The observer gets the line without the attribute prefix: "a=candidate:1 ..." becomes
	// "candidate:1 ...".
	const std::string Text = Line.rfind("a=", 0) == 0 ? Line.substr(2) : Line;
	const IceCandidateInterface Candidate(MidOfMLine(MLineIndex), static_cast<int>(MLineIndex), Text);
	// The candidate lives on this stack frame, so the observer must copy what it wants to keep
	// beyond the call.
	Observer->OnIceCandidate(&Candidate);
}

// Writes the agent's current credentials into the description, since a replaced stream has others
// than the stream webrtcbin knows. When they cannot be read, the text comes back unchanged.
std::string FGstPeerConnection::WithStreamCredentials(const std::string& Sdp) const
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return Sdp;
	}
	gchar* Ufrag = nullptr;
	gchar* Pwd = nullptr;
	std::string Result = Sdp;
	if (nice_agent_get_local_credentials(Agent, Stream, &Ufrag, &Pwd) && Ufrag && Pwd)
	{
		Result = ReplaceIceCredentials(Sdp, Ufrag, Pwd);
	}
	g_free(Ufrag);
	g_free(Pwd);
	return Result;
}

void FGstPeerConnection::ReemitLocalCandidates()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return;
	}
	// The agent returns copies, so the list and its candidates are freed below. Each line goes
	// through HandleLocalCandidate and meets the same filter as a newly gathered one.
	GSList* Candidates = nice_agent_get_local_candidates(Agent, Stream, 1);
	for (GSList* Item = Candidates; Item; Item = Item->next)
	{
		auto* Nice = static_cast<NiceCandidate*>(Item->data);
		gchar* Line = nice_agent_generate_local_candidate_sdp(Agent, Nice);
		if (Line)
		{
			HandleLocalCandidate(0, Line);
		}
		g_free(Line);
	}
	g_slist_free_full(Candidates, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

// Finds the mid of the m-line with the given index in the local description. For index 1 the first
// "m=" only sets bInMedia, the second raises Index to 1, and that section's "a=mid:video" returns
// "video". Without a match, or with no local description yet, the index itself is returned as
// text, here "1".
std::string FGstPeerConnection::MidOfMLine(uint32 MLineIndex) const
{
	uint32 Index = 0;
	bool bInMedia = false;
	size_t Start = 0;
	while (Start < LocalSdp.size())
	{
		size_t End = LocalSdp.find('\n', Start);
		if (End == std::string::npos)
		{
			// A last line without a newline ends at the end of the text; Start then passes the
			// size and the loop stops.
			End = LocalSdp.size();
		}
		std::string Line = LocalSdp.substr(Start, End - Start);
		if (!Line.empty() && Line.back() == '\r')
		{
			Line.pop_back();
		}
		if (Line.rfind("m=", 0) == 0)
		{
			if (bInMedia)
			{
				++Index;
			}
			bInMedia = true;
		}
		else if (bInMedia && Index == MLineIndex && Line.rfind("a=mid:", 0) == 0)
		{
			return Line.substr(6);
		}
		Start = End + 1;
	}
	return std::to_string(MLineIndex);
}

void FGstPeerConnection::HandleSelectedPair(const CandidatePair& Pair, const std::string& LocalRelayProtocol)
{
	SelectedPair = Pair;
	// The consent clock is renewed at the switch, so the new pair is not judged by when the old
	// one last answered.
	Context->Consent.Renew(NowNs());
	SelectedRelayProtocol = LocalRelayProtocol;
	CandidatePairChangeEvent Event;
	Event.selected_candidate_pair = Pair;
	Event.reason = "selected";
	Observer->OnIceSelectedCandidatePairChanged(Event);
}
} // namespace LibRtc
