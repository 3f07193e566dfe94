/*
 * Judges whether the peer is still there and moves ICE to a new stream when the local addresses
 * change. A delayed task that posts itself again drives MonitorTick, which follows the selected
 * pair, merges what was heard on it into the context's receive time, and turns the ages of the
 * last packet and the last answer into the silent and lost flags before it sends the next check.
 * The peeking source runs in libnice's receive context and shares only the FGstContext with this
 * side. After RestartStream put a new stream in place, remote credentials and candidates go
 * straight to the agent, credentials first, and a separate call starts the gathering.
 */
#include "GstPeerConnectionImpl.h"

#include "GstNiceStream.h"
#include "IceConsent.h"
#include "RtcLogging.h"
#include "RtcSdp.h"

#include <dirent.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace LibRtc
{
void FGstPeerConnection::ScheduleMonitor()
{
	const int Timeout = Configuration.receiving_timeout.value_or(DefaultReceivingTimeoutMs);
	// Five ticks fit in one receiving timeout, within 10 to 500 ms: a timeout of 1000 gives 200,
	// one of 20 gives 10 instead of 4, and one of 10000 gives 500.
	const uint32 Interval = static_cast<uint32>(std::clamp(Timeout / 5, 10, 500));
	// The task holds the context weakly and goes through Owner, so a tick that comes due after the
	// connection closed or went away does nothing.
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
	// Leaving before ScheduleMonitor ends the chain of ticks.
	if (bClosed)
	{
		return;
	}
	DrainBus();
	if (NetworkManager && NetworkManager->GetPollIntervalMs() != 0)
	{
		NetworkManager->CheckAddresses();
	}
	// Checking counts as connected here because a restarted stream returns to it while the data
	// path still runs; bVerified keeps out the checks of a first connect, where no certificate has
	// been matched yet.
	const bool bConnected = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED || RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING;
	// While bConsentLost is set this block is skipped, so a late answer cannot take the loss back.
	if (bVerified && bConnected && !bConsentLost)
	{
		// The order matters: the watch is aimed at the current pair, what it heard is merged into
		// LastReceiveNs, and only then are the ages computed.
		WatchSelectedPair();
		HearSelectedPair();
		const int64 Now = NowNs();
		const int64 Last = Context->LastReceiveNs.load();
		// Zero means nothing was received yet and counts as no silence. With a receiving timeout
		// of 2000, a last packet 2500 ms ago makes the connection silent, while one exactly 2000
		// ms ago does not.
		const int64 SilentMs = Last > 0 ? (Now - Last) / 1000000 : 0;
		// Without a watch on the pair's datagrams (no context found, or a relay reached over TCP,
		// whose stream the watch cannot take apart) nothing tells the answers apart: what the
		// receive element was handed (libnice's data from the pair) stands for them.
		const int64 Answered = ConsentSource && bPairPeeked ? Context->Consent.LastAnswerNs() : Last;
		const int64 UnansweredMs = Answered > 0 ? (Now - Answered) / 1000000 : 0;
		const int Receiving = Configuration.receiving_timeout.value_or(DefaultReceivingTimeoutMs);
		const int Inactive = Configuration.ice_inactive_timeout.value_or(DefaultInactiveTimeoutMs);
		if (UnansweredMs > Inactive)
		{
			LogMessage::Log(LS_WARNING, "ICE consent lost: the peer stopped answering the consent checks on the selected pair");
			bConsentLost = true;
		}
		// Unlike the lost consent, silence is judged anew on each tick and ends with the next
		// packet.
		bSilent = SilentMs > Receiving;
		UpdateIceState();
		SendConsentCheck(Receiving);
	}
	ScheduleMonitor();
}

namespace
{
// A source that never dispatches, in the context where libnice reads the selected pair's socket:
// its check runs on each pass of that context before libnice's socket source (a higher priority)
// and peeks at the datagram libnice is about to read. It polls nothing of its own, so the
// context sleeps as before, and leaves the datagram where it is.
struct FPeekSource
{
	// Must stay the first member: GLib allocates the whole struct and hands it out as a GSource
	// pointer, which the callbacks cast back. No constructor runs on that memory, so the context
	// reference is a plain pointer to a heap object that the finalizer deletes.
	GSource Base;
	std::shared_ptr<FGstContext>* Context;
};

GSourceFuncs PeekSourceFuncs = {
	+[](GSource*, gint* Timeout) -> gboolean {
		*Timeout = -1;
		// Not ready, and -1 sets no limit on the poll; the check below then runs once the poll has
		// returned.
		return FALSE;
	},
	+[](GSource* Source) -> gboolean {
		FGstContext& Shared = **reinterpret_cast<FPeekSource*>(Source)->Context;
		// A cut path (a test's) hears nothing.
		if (!Shared.bReceiveCut.load())
		{
			Shared.Consent.Peek(NowNs());
		}
		return FALSE;
	},
	+[](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
	+[](GSource* Source) { delete reinterpret_cast<FPeekSource*>(Source)->Context; },
	nullptr,
	nullptr,
};

// The descriptor of this process's UDP socket bound to Base, or -1. libnice keeps a relayed
// candidate's socket to itself (its packets come wrapped from the TURN server), but the relayed
// candidate names the local socket it was allocated from as its base, where those packets arrive.
int FindUdpSocketBoundTo(const NiceAddress& Base)
{
	DIR* Descriptors = opendir("/proc/self/fd");
	if (!Descriptors)
	{
		return -1;
	}
	int Found = -1;
	while (const dirent* Entry = readdir(Descriptors))
	{
		char* End = nullptr;
		const long Descriptor = std::strtol(Entry->d_name, &End, 10);
		// Skips "." and "..", which hold no number, and the descriptor that reads this very
		// directory.
		if (End == Entry->d_name || *End != 0 || Descriptor == dirfd(Descriptors))
		{
			continue;
		}
		int Type = 0;
		socklen_t TypeSize = sizeof(Type);
		sockaddr_storage Bound{};
		socklen_t BoundSize = sizeof(Bound);
		// Descriptors that are no sockets fail the first call, and stream sockets fail the type
		// test, so only datagram sockets have their address read.
		if (getsockopt(static_cast<int>(Descriptor), SOL_SOCKET, SO_TYPE, &Type, &TypeSize) != 0 || Type != SOCK_DGRAM ||
			getsockname(static_cast<int>(Descriptor), reinterpret_cast<sockaddr*>(&Bound), &BoundSize) != 0)
		{
			continue;
		}
		NiceAddress Address;
		nice_address_init(&Address);
		nice_address_set_from_sockaddr(&Address, reinterpret_cast<const sockaddr*>(&Bound));
		// Address and port must both match, so a socket bound to the wildcard address is not taken
		// for one bound to a specific address.
		if (nice_address_equal(&Address, &Base))
		{
			Found = static_cast<int>(Descriptor);
			break;
		}
	}
	closedir(Descriptors);
	return Found;
}
} // namespace

// Works in two steps on each tick: attach one peeking source per stream, then aim the consent
// watch at the selected pair whenever that pair changed.
void FGstPeerConnection::WatchSelectedPair()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return;
	}
	if (Stream != WatchedStream)
	{
		// A replacing stream has its own receive element (or the same one, given the new stream).
		StopConsentWatch();
		GMainContext* Reader = FindNiceReceiveContext(Pipeline, Agent, Stream);
		if (!Reader)
		{
			if (!bConsentWatchMissing)
			{
				LogMessage::Log(LS_WARNING, "The ICE receive context was not found: consent is judged by the data received");
				bConsentWatchMissing = true;
			}
			// Stored on failure too, so the search is not repeated on each tick. ConsentSource
			// stays null, which makes MonitorTick judge by the received data.
			WatchedStream = Stream;
			return;
		}
		GSource* Source = g_source_new(&PeekSourceFuncs, sizeof(FPeekSource));
		// The source gets its own reference to the context, since the reading thread may still be
		// inside the check when this connection lets go of the source.
		reinterpret_cast<FPeekSource*>(Source)->Context = NewContextRef(Context);
		g_source_set_priority(Source, G_PRIORITY_HIGH);
		g_source_attach(Source, Reader);
		g_main_context_unref(Reader);
		// This is the reference from g_source_new, held beside the one the main context took on
		// attaching; StopConsentWatch gives it back.
		ConsentSource = Source;
		WatchedStream = Stream;
	}
	NiceCandidate* Local = nullptr;
	NiceCandidate* Remote = nullptr;
	// With no pair selected yet the next tick asks again.
	if (!nice_agent_get_selected_pair(Agent, Stream, NICE_COMPONENT_TYPE_RTP, &Local, &Remote) || !Local || !Remote)
	{
		return;
	}
	const bool bRelayed = Local->type == NICE_CANDIDATE_TYPE_RELAYED;
	if (bPairWatched && nice_address_equal(&WatchedLocal, &Local->addr) && nice_address_equal(&WatchedRemote, &Remote->addr))
	{
		return;
	}
	NiceAddress From = Remote->addr;
	int Descriptor = -1;
	if (bRelayed)
	{
		// Relayed packets arrive from the TURN server, so its address is the sender to expect on
		// the socket, not the remote candidate's.
		nice_candidate_relay_address(Local, &From);
		Descriptor = FindUdpSocketBoundTo(Local->base_addr);
	}
	else if (GSocket* Socket = nice_agent_get_selected_socket(Agent, Stream, NICE_COMPONENT_TYPE_RTP))
	{
		Descriptor = g_socket_get_fd(Socket);
		g_object_unref(Socket);
	}
	WatchedLocal = Local->addr;
	WatchedRemote = Remote->addr;
	bPairWatched = true;
	// Without a descriptor the pair still counts as watched, so the lookup is not repeated until
	// the pair changes, and MonitorTick falls back to the received data.
	bPairPeeked = Descriptor >= 0;
	sockaddr_storage Sender{};
	nice_address_copy_to_sockaddr(&From, reinterpret_cast<sockaddr*>(&Sender));
	Context->Consent.Watch(Descriptor, Sender, bRelayed);
}

void FGstPeerConnection::StopConsentWatch()
{
	if (ConsentSource)
	{
		// Destroying detaches the source but does not wait for a check already running on the
		// other thread; the context reference is freed with the last reference to the source.
		g_source_destroy(ConsentSource);
		g_source_unref(ConsentSource);
		ConsentSource = nullptr;
	}
	// Zero matches no known stream, so the next WatchSelectedPair attaches a new source.
	WatchedStream = 0;
	bPairWatched = false;
	bPairPeeked = false;
	Context->Consent.Unwatch();
}

void FGstPeerConnection::HearSelectedPair()
{
	const int64 Heard = Context->Consent.LastHeardNs();
	int64 Last = Context->LastReceiveNs.load();
	// A lock-free maximum: the time only moves forward. With Heard 900 and Last 700 it stores 900;
	// if a receiving thread wrote 950 in between, the exchange fails, reloads Last as 950 and the
	// loop ends.
	while (Heard > Last && !Context->LastReceiveNs.compare_exchange_weak(Last, Heard))
	{
	}
}

void FGstPeerConnection::SendConsentCheck(int ReceivingTimeoutMs)
{
	const int64 Now = NowNs();
	const guint Stream = Context->NiceStreamId.load();
	// A check is due after a third of the receiving timeout, at most 500 ms, but leaves only on a
	// tick. With a timeout of 900 the ticks come every 180 ms and a check is due after 300, so it
	// goes out on the second tick, at about 360.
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
	// g_object_get writes a gboolean, which is an int, so a bool must not be passed here. The role
	// is read for each check.
	gboolean bControlling = FALSE;
	g_object_get(Agent, "controlling-mode", &bControlling, nullptr);
	Credentials.RemoteUfrag = RemoteUfrag;
	Credentials.RemotePwd = RemotePwd;
	Credentials.bControlling = bControlling;
	Credentials.TieBreaker = ConsentTieBreaker;
	const std::vector<uint8> Request = MakeConsentRequest(Credentials);
	FStunTransactionId TransactionId;
	// In a STUN header the transaction id follows two bytes of type, two of length and four of
	// magic cookie, hence the offset of 8.
	std::copy_n(Request.begin() + 8, TransactionId.size(), TransactionId.begin());
	// Awaited before it leaves, so that no answer can come first.
	Context->Consent.Expect(TransactionId, RemotePwd);
	nice_agent_send(Agent, Stream, NICE_COMPONENT_TYPE_RTP, static_cast<guint>(Request.size()), reinterpret_cast<const gchar*>(Request.data()));
	// Moved on only here, so a check given up above for lack of credentials is tried again on the
	// next tick.
	LastConsentCheckNs = Now;
}

// Returns whether the list changed; the same addresses in another order count as a change. Going
// from A to B and back to A returns true both times, yet the agent is told of each address once,
// as AgentAddresses only grows.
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

// Only announces the change. The stream itself is replaced later, in RestartStream, which compares
// Addresses with GatheredAddresses.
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
	// Zero means webrtcbin's stream is not known yet, which counts as not replaced.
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
		// The result is not needed: the change may have been adopted earlier by
		// HandleAddressesChanged, so the test below compares with the addresses last gathered on.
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
			// From this store on IsStreamReplaced is true, so remote candidates bypass webrtcbin,
			// and the next monitor tick moves the consent watch to the new stream.
			Context->NiceStreamId.store(Replacement);
			GatheredAddresses = Addresses;
			bGatherPending = true;
			bReemitAfterLocal = false;
			// The peer's old credentials and any held candidates belong to the stream just left;
			// an empty ufrag makes new candidates wait for the new credentials.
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
	// Set only when the existing stream is kept: nothing is gathered anew here, so bGatherPending
	// stays as it was.
	bReemitAfterLocal = true;
	BeginRestartChecks();
	return true;
}

void FGstPeerConnection::SetReplacedStreamCredentials(const std::string& Sdp)
{
	const std::string Ufrag = FindIceUfrag(Sdp);
	// A description that repeats the known ufrag changes nothing; a different one is handed to the
	// agent as the peer's new credentials.
	if (!IsStreamReplaced() || Ufrag.empty() || Ufrag == StreamRemoteUfrag)
	{
		return;
	}
	const std::string Pwd = FindIcePwd(Sdp);
	if (!nice_agent_set_remote_credentials(Agent, Context->NiceStreamId.load(), Ufrag.c_str(), Pwd.c_str()))
	{
		return;
	}
	// Must be set before the held lines are replayed, or AddReplacedStreamCandidate would put them
	// back on hold. The swap keeps the loop off the vector that call appends to.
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
	// The parser wants the full attribute, so "candidate:1 ..." becomes "a=candidate:1 ..." and a
	// line that already has the prefix is left alone.
	const std::string Attribute = Line.rfind("a=", 0) == 0 ? Line : "a=" + Line;
	NiceCandidate* Parsed = nice_agent_parse_remote_candidate_sdp(Agent, Stream, Attribute.c_str());
	if (!Parsed)
	{
		return;
	}
	GSList* List = g_slist_append(nullptr, Parsed);
	// The agent copies the candidates, so the list and its elements are still ours to free.
	nice_agent_set_remote_candidates(Agent, Stream, Parsed->component_id, List);
	g_slist_free_full(List, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

void FGstPeerConnection::GatherReplacedStream()
{
	if (!bGatherPending || !Agent)
	{
		return;
	}
	// Cleared before the attempt, so each replacement gathers once, even when gathering fails.
	bGatherPending = false;
	if (!nice_agent_gather_candidates(Agent, Context->NiceStreamId.load()))
	{
		LogMessage::Log(LS_WARNING, "The new ICE stream found no local address to gather on");
	}
}

void FGstPeerConnection::HandleReplacedStreamCandidate(uint32 Stream, const std::string& Line)
{
	// Candidates of a stream that has since been replaced are dropped. The rest are reported for
	// the first m-line, as one bundled transport serves them all.
	if (Stream == Context->NiceStreamId.load())
	{
		HandleLocalCandidate(0, Line);
	}
}
} // namespace LibRtc
