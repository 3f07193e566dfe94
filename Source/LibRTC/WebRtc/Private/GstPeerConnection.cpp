/*
 * Carries work from other threads to a connection's signalling thread, reads the connection's
 * state there, collects its statistics and tears it down. Posted work reaches the connection only
 * through the context's Owner, which Close clears on the signalling thread, so a task still queued
 * by then does nothing. A statistics request waits in PendingStats until webrtcbin's reply or
 * Close takes it out, and whichever comes first answers the callback. Close cuts off the sources
 * of events, then stops the pipeline, and only then drops its references.
 */
#include "GstPeerConnectionImpl.h"

#include "GstDataChannel.h"
#include "GstPipelineStop.h"
#include "GstRuntime.h"
#include "RtcLogging.h"

#include <algorithm>

namespace LibRtc
{
namespace
{
// Delivers Report to Callback in a task of its own on Signaling, so that it never runs inside the
// call that asked or inside Close; here when that thread no longer runs (nothing else can then).
void DeliverStatsLater(Thread* Signaling, const TStrongPtr<RTCStatsCollectorCallback>& Callback, TStrongPtr<const RTCStatsReport> Report)
{
	if (!Signaling->PostTask([Callback, Report] { Callback->OnStatsDelivered(Report); }))
	{
		Callback->OnStatsDelivered(Report);
	}
}

TStrongPtr<const RTCStatsReport> EmptyStatsReport()
{
	return RTCStatsReport::Create(g_get_real_time());
}
} // namespace

// The task holds the context, not the connection, so queued work does not keep a connection alive.
// Once Detach has run, Work is dropped silently; a caller that owes someone an answer cannot rely
// on this path.
void FGstContext::Post(TCallable<void(FGstPeerConnection&)> Work, bool bUnhurried)
{
	// Held across the post itself, so that Detach cannot return while another thread is still
	// using the Signaling pointer.
	std::lock_guard Lock(SignalingMutex);
	if (!Signaling)
	{
		return;
	}
	TCallable<void()> Task = [Self = shared_from_this(), Task = std::move(Work)]() mutable {
		if (FGstPeerConnection* Connection = Self->Owner)
		{
			// A task may hand away the last reference to its connection (an observer releasing
			// the object that owns it) and still have steps to run on it: it runs to its end on a
			// connection kept until it returns.
			const TStrongPtr<FGstPeerConnection> Kept = KeepAlive(*Connection);
			Task.Invoke(*Connection);
		}
	};
	if (bUnhurried)
	{
		Signaling->PostUnhurriedTask(std::move(Task));
	}
	else
	{
		Signaling->PostTask(std::move(Task));
	}
}

void FGstContext::Detach()
{
	std::lock_guard Lock(SignalingMutex);
	Signaling = nullptr;
}

// The initializer of NetworkManager reads InAllocator before Allocator takes it over by move.
// Members initialize in the order of their declaration, so NetworkManager must stay declared ahead
// of Allocator.
FGstPeerConnection::FGstPeerConnection(Thread* InSignaling, std::shared_ptr<BasicNetworkManager> InDefaultNetworkManager,
	const RTCConfiguration& InConfiguration, std::unique_ptr<BasicPortAllocator> InAllocator,
	std::unique_ptr<RTCCertificateGeneratorInterface> InGenerator, PeerConnectionObserver* InObserver)
	: Signaling(InSignaling)
	, NetworkManager(InAllocator && InAllocator->network_manager() ? InAllocator->network_manager() : InDefaultNetworkManager.get())
	, Configuration(InConfiguration)
	, Allocator(std::move(InAllocator))
	, Generator(std::move(InGenerator))
	, Observer(InObserver)
	, Context(std::make_shared<FGstContext>())
{
	// NetworkManager is a plain pointer; when it points at the shared default, the connection
	// keeps a share so that the manager outlives its use here.
	if (NetworkManager == InDefaultNetworkManager.get())
	{
		DefaultNetworkManager = std::move(InDefaultNetworkManager);
	}
	Context->Signaling = Signaling;
	Context->MaxUnreadBytes.store(Configuration.max_unread_bytes.value_or(DefaultMaxUnreadBytes));
}

FGstPeerConnection::~FGstPeerConnection()
{
	Close();
}

TStrongPtr<FGstPeerConnection> KeepAlive(FGstPeerConnection& Connection)
{
	return Connection.Self.Acquire();
}

PeerConnectionInterface::SignalingState FGstPeerConnection::signaling_state()
{
	// The starting value is what a caller gets if the work does not run. The lambda writes to this
	// local by reference, so OnSignaling must have finished with it before returning.
	SignalingState Result = kClosed;
	OnSignaling([&] { Result = bClosed ? kClosed : Signaling_; });
	return Result;
}

PeerConnectionInterface::IceConnectionState FGstPeerConnection::ice_connection_state()
{
	return standardized_ice_connection_state();
}

PeerConnectionInterface::IceConnectionState FGstPeerConnection::standardized_ice_connection_state()
{
	IceConnectionState Result = kIceConnectionClosed;
	OnSignaling([&] { Result = ReportedIce; });
	return Result;
}

PeerConnectionInterface::PeerConnectionState FGstPeerConnection::peer_connection_state()
{
	PeerConnectionState Result = PeerConnectionState::kClosed;
	OnSignaling([&] { Result = ReportedConnection; });
	return Result;
}

PeerConnectionInterface::IceGatheringState FGstPeerConnection::ice_gathering_state()
{
	IceGatheringState Result = kIceGatheringComplete;
	OnSignaling([&] { Result = Gathering; });
	return Result;
}

std::string FGstPeerConnection::GetRemoteCertificatePem()
{
	std::string Result;
	OnSignaling([&] {
		// Until bVerified is set the result stays empty, even if the context already holds a
		// certificate.
		if (bVerified)
		{
			std::lock_guard Lock(Context->Mutex);
			Result = Context->PeerCertificatePem;
		}
	});
	return Result;
}

void FGstPeerConnection::Close()
{
	OnSignaling([&] {
		if (bClosed)
		{
			return;
		}
		// Set before anything else, so that a nested or later Close, the destructor's included,
		// returns at once.
		bClosed = true;
		EventLog = nullptr;
		// Clearing Owner disarms the tasks already queued; Detach then refuses new ones. Either
		// step alone would leave the other kind running.
		Context->Owner = nullptr;
		Context->Detach();
		if (Context->Voice)
		{
			Context->Voice->Close();
		}
		Context->Video->Close();
		if (NetworkManager && NetworkListenerId)
		{
			NetworkManager->RemoveListener(NetworkListenerId);
		}
		GstRuntime::UnregisterConnection(RuntimeId);
		StopConsentWatch();
		// A channel may live on through a reference held elsewhere, so each is detached and not
		// merely dropped from the list.
		for (const TStrongPtr<FGstDataChannel>& Channel : Channels)
		{
			Channel->Detach();
		}
		Channels.clear();
		std::map<uint64, TStrongPtr<RTCStatsCollectorCallback>> Unanswered;
		// Emptied before any callback can run: a late reply then finds no entry in FinishStats,
		// and no request is answered twice.
		Unanswered.swap(PendingStats);
		for (const auto& [Request, Callback] : Unanswered)
		{
			// Goes straight to the thread, since the context was detached above and would discard
			// the work.
			DeliverStatsLater(Signaling, Callback, EmptyStatsReport());
		}
		HeldEvents.clear();
		WaitingForCertificate.clear();
		ReportedIce = kIceConnectionClosed;
		ReportedConnection = PeerConnectionState::kClosed;
		Signaling_ = kClosed;
		if (Agent)
		{
			for (const gulong Handler : AgentHandlers)
			{
				g_signal_handler_disconnect(Agent, Handler);
			}
			AgentHandlers.clear();
		}
		DrainBus();
		if (Pipeline)
		{
			// Here, on our thread and never inside a GStreamer callback: stopping joins
			// webrtcbin's and libnice's threads.
			const GstStateChangeReturn Stopped = StopPipeline(Pipeline);
			if (Stopped == GST_STATE_CHANGE_FAILURE)
			{
				LogMessage::Log(LS_WARNING, "The pipeline did not stop cleanly");
			}
		}
		// Released only after the stop, because the pipeline's threads may use the agent and the
		// ICE object until they are joined.
		if (Agent)
		{
			g_object_unref(Agent);
			Agent = nullptr;
		}
		if (Ice)
		{
			gst_object_unref(Ice);
			Ice = nullptr;
		}
		if (Pipeline)
		{
			gst_object_unref(Pipeline);
			Pipeline = nullptr;
			WebRtc = nullptr;
		}
		// The pipeline has stopped: nothing of this connection logs any more.
		for (const std::string& Secret : LogSecrets)
		{
			RemoveRtcLogSecret(Secret);
		}
		LogSecrets.clear();
	});
}

void FGstPeerConnection::GetStats(TStrongPtr<RTCStatsCollectorCallback> Callback)
{
	if (!Callback)
	{
		return;
	}
	// Posted on the thread directly and not through Context->Post, which drops work after Close
	// and would leave the callback without an answer. The weak reference lets the connection go in
	// the meantime; the callback then gets an empty report.
	const bool bPosted = Signaling->PostTask([Weak = Self, Callback] {
		TStrongPtr<FGstPeerConnection> Connection = Weak.Acquire();
		if (!Connection || Connection->bClosed || !Connection->WebRtc)
		{
			Callback->OnStatsDelivered(EmptyStatsReport());
			return;
		}
		// Requests are keyed by number, so the same callback may be waiting more than once.
		const uint64 Request = ++Connection->NextStatsRequest;
		// Filed before webrtcbin is asked, so that the reply, or a Close that comes before it,
		// finds the entry.
		Connection->PendingStats.emplace(Request, Callback);
		GstPromise* Promise = NewPromise(Connection->Context, [Request](FGstPeerConnection& Open, const FPromiseRef& Reply) {
			Open.FinishStats(Request, Reply);
		});
		// The null pad asks for the statistics of the whole webrtcbin, not of one pad.
		g_signal_emit_by_name(Connection->WebRtc, "get-stats", nullptr, Promise);
		gst_promise_unref(Promise);
	});
	if (!bPosted)
	{
		Callback->OnStatsDelivered(EmptyStatsReport());
	}
}

void FGstPeerConnection::FinishStats(uint64 Request, const FPromiseRef& Reply)
{
	const auto Found = PendingStats.find(Request);
	if (Found == PendingStats.end())
	{
		return;
	}
	// Taken out of the map before the call, so that a callback that closes the connection or asks
	// again meets no half-finished entry.
	const TStrongPtr<RTCStatsCollectorCallback> Callback = std::move(Found->second);
	PendingStats.erase(Found);
	// A promise that was interrupted or expired gives null here, and the report is still made,
	// with the facts the layer holds itself. The structure belongs to the promise, so it is valid
	// only while Reply is held.
	const GstStructure* Stats = gst_promise_wait(Reply.Get()) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(Reply.Get()) : nullptr;
	Callback->OnStatsDelivered(MakeStatsReport(ReadWebRtcBinStats(Stats), StatsFacts(), g_get_real_time()));
}

// Reads the connection's fields without a lock, so it belongs on the signalling thread, where
// FinishStats calls it.
FStatsFacts FGstPeerConnection::StatsFacts() const
{
	FStatsFacts Facts;
	if (Context->Voice)
	{
		Facts.Tracks = Context->Voice->StatsTracks(LocalStreamIds);
	}
	if (Context->Video)
	{
		const std::vector<FStatsTrack> Video = Context->Video->StatsTracks(LocalVideoStreamIds);
		// Video tracks follow the voice ones: one voice track and two video tracks give entries 0,
		// 1 and 2.
		Facts.Tracks.insert(Facts.Tracks.end(), Video.begin(), Video.end());
	}
	Facts.SelectedPair = SelectedPair;
	Facts.LocalRelayProtocol = SelectedRelayProtocol;
	for (const TStrongPtr<FGstDataChannel>& Channel : Channels)
	{
		Facts.DataChannels.push_back(Channel->StatsFacts());
	}
	Facts.LocalSdp = LocalSdp;
	Facts.RemoteSdp = RemoteSdpText;
	return Facts;
}

void FGstPeerConnection::KeepOutOfLogs(const std::string& Secret)
{
	// A repeated secret is registered once, which matches the single removal in Close: the same
	// password given twice makes one entry, one add and one remove.
	if (Secret.empty() || std::find(LogSecrets.begin(), LogSecrets.end(), Secret) != LogSecrets.end())
	{
		return;
	}
	LogSecrets.push_back(Secret);
	AddRtcLogSecret(Secret);
}

void SetReceiveBlockedForTesting(PeerConnectionInterface* Connection, bool bBlocked)
{
	// The cast is unchecked: Connection must be non-null and made by this layer.
	auto* Gst = static_cast<FGstPeerConnection*>(Connection);
	Gst->Context->bReceiveCut.store(bBlocked);
}

uint64 GetPeakUnreadBytesForTesting(PeerConnectionInterface* Connection)
{
	return static_cast<FGstPeerConnection*>(Connection)->Context->PeakUnreadBytes.load();
}
} // namespace LibRtc
