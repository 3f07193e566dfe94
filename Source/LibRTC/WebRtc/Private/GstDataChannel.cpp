#include "GstDataChannel.h"

#include "GstPeerConnectionImpl.h"
#include "RtcLogging.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace LibRtc
{
namespace
{
// What a channel's GStreamer callbacks carry: the context and the channel, weakly.
struct FChannelRef
{
	std::shared_ptr<FGstContext> Context;
	TWeakRef<FGstDataChannel> Channel;
};

void FreeChannelRef(gpointer Data, GClosure*)
{
	delete static_cast<FChannelRef*>(Data);
}

// Counts Bytes as unread unless that passes the bound: then nothing more is taken, and the
// connection is told once.
bool AdmitUnread(FGstContext& Context, uint64 Bytes)
{
	if (Context.bUnreadOverflow.load())
	{
		return false;
	}
	const uint64 Unread = Context.UnreadBytes.fetch_add(Bytes) + Bytes;
	if (Unread > Context.MaxUnreadBytes.load())
	{
		Context.UnreadBytes.fetch_sub(Bytes);
		if (!Context.bUnreadOverflow.exchange(true))
		{
			Context.Post([](FGstPeerConnection& Connection) { Connection.HandleUnreadOverflow(); });
		}
		return false;
	}
	uint64 Peak = Context.PeakUnreadBytes.load();
	while (Unread > Peak && !Context.PeakUnreadBytes.compare_exchange_weak(Peak, Unread))
	{
	}
	return true;
}

// The channel whose Send is handing a message to webrtcbin on this thread, if any, and whether
// webrtcbin announced a change of its buffered amount from inside that call yet. The first is the
// rise that Send counts itself. A later one is another thread's: the buffered amount's change
// notification does not recurse, so one announced elsewhere while this one runs (the transport's
// thread taking the message already) is folded into it and runs again here. That may be the fall
// back to zero, after which nothing else comes: it brings the refresh as on its own thread.
struct FSendingOnThisThread
{
	const FGstDataChannel* Channel = nullptr;
	bool bAnnounced = false;
};
thread_local FSendingOnThisThread SendingOnThisThread;

void PostToChannel(gpointer Data, TCallable<void(FGstPeerConnection&, FGstDataChannel&)> Work, bool bUnhurried = false)
{
	auto* Ref = static_cast<FChannelRef*>(Data);
	Ref->Context->Post(
		[Weak = Ref->Channel, Task = std::move(Work)](FGstPeerConnection& Connection) mutable {
			if (TStrongPtr<FGstDataChannel> Channel = Weak.Acquire())
			{
				Task.Invoke(Connection, *Channel);
			}
		},
		bUnhurried);
}
} // namespace

void FGstDataChannel::Connect(const TWeakRef<FGstDataChannel>& InSelf)
{
	Self = InSelf;
	bool bDrain = false;
	{
		// The messages that came before, first and in order: the decoder's thread sees the entry
		// bound (and queues behind them) only once they are on the channel's queue.
		std::lock_guard Lock(Context->ReceiversMutex);
		FGstContext::FReceiver& Receiver = Context->Receivers[Id];
		Receiver.Channel = InSelf;
		Receiver.bBound = true;
		if (!Receiver.Held.empty())
		{
			std::lock_guard QueueLock(ReceivedMutex);
			bDrain = Received.empty();
			for (auto& Message : Receiver.Held)
			{
				Received.push_back(std::move(Message));
			}
			Receiver.Held.clear();
		}
	}
	if (bDrain)
	{
		PostDrain(*Context, InSelf);
	}
	auto Handler = [this](const char* Signal, GCallback Callback) {
		Handlers.push_back(g_signal_connect_data(Channel, Signal, Callback, new FChannelRef{Context, Self},
			&FreeChannelRef, static_cast<GConnectFlags>(0)));
	};
	Handler("on-open", ToGCallback(+[](GstWebRTCDataChannel*, gpointer Data) {
		PostToChannel(Data, [](FGstPeerConnection& Connection, FGstDataChannel& Channel) {
			Connection.RunWhenVerified([Weak = Channel.Self] {
				if (TStrongPtr<FGstDataChannel> Open = Weak.Acquire())
				{
					// Then what came before the open (DeliverReceived).
					Open->SetState(kOpen);
					Open->DeliverReceived();
				}
			});
		});
	}));
	Handler("on-close", ToGCallback(+[](GstWebRTCDataChannel*, gpointer Data) {
		PostToChannel(Data, [](FGstPeerConnection&, FGstDataChannel& Channel) {
			// Messages that waited for an open that never came are dropped, no longer unread.
			Channel.SetState(kClosed);
			Channel.DeliverReceived();
		});
	}));
	Handler("on-error", ToGCallback(+[](GstWebRTCDataChannel*, GError* Error, gpointer Data) {
		std::string Text = Error ? Error->message : "";
		PostToChannel(Data, [Text](FGstPeerConnection&, FGstDataChannel& Channel) {
			LogMessage::Log(LS_WARNING, "Data channel " + Channel.Label + " failed: " + RedactRtcLogLine(Text));
		});
	}));
	Handler("notify::buffered-amount", ToGCallback(+[](GObject*, GParamSpec*, gpointer Data) {
		// One refresh in flight at a time: a burst of sends costs one hop, not one per message. The
		// rise announced from inside a Send costs none: Send has counted the message already, and
		// the fall that follows once the transport took it brings the refresh (a wake of the
		// signalling thread per message less, in the middle of the message's way out). The refresh
		// is unhurried: the fall comes on the transport's thread while that message is on its way,
		// right after the signalling thread did its work (a Send, a delivered message), and a wake
		// there delayed the message itself; the refresh runs with the signalling thread's next
		// task instead, or a few milliseconds later at the latest.
		auto* Ref = static_cast<FChannelRef*>(Data);
		TStrongPtr<FGstDataChannel> Channel = Ref->Channel.Acquire();
		if (!Channel || (Channel.Get() == SendingOnThisThread.Channel && !std::exchange(SendingOnThisThread.bAnnounced, true)) ||
			Channel->bBufferedNotifyPending.exchange(true))
		{
			return;
		}
		PostToChannel(Data, [](FGstPeerConnection&, FGstDataChannel& Target) { Target.RefreshBufferedAmount(); }, true);
	}));
}

void FGstDataChannel::PostReceived(FGstContext& Context, const TWeakRef<FGstDataChannel>& Target, const uint8* Bytes, size_t Size,
	bool bBinary)
{
	TStrongPtr<FGstDataChannel> Channel = Target.Acquire();
	const uint64 Cost = Size + UnreadCostPerMessage;
	if (!Channel || !AdmitUnread(Context, Cost))
	{
		return;
	}
	{
		std::lock_guard Lock(Channel->ReceivedMutex);
		Channel->Received.emplace_back(DataBuffer(Bytes, Size, bBinary), Cost);
		if (Channel->Received.size() > 1)
		{
			return;
		}
	}
	PostDrain(Context, Target);
}

void FGstDataChannel::PostDrain(FGstContext& Context, const TWeakRef<FGstDataChannel>& Target)
{
	Context.Post([Weak = Target](FGstPeerConnection& Connection) {
		Connection.RunWhenVerified([Weak] {
			if (TStrongPtr<FGstDataChannel> Open = Weak.Acquire())
			{
				Open->DeliverReceived();
			}
		});
	});
}

namespace
{
// The payload protocol identifiers of data-channel messages: text and binary, their partial forms
// (which webrtcbin hands over as whole messages of their kind), and their empty forms (whose one
// byte of payload is not part of the message).
constexpr guint32 PpidString = 51;
constexpr guint32 PpidStringPartial = 52;
constexpr guint32 PpidBinary = 53;
constexpr guint32 PpidBinaryPartial = 54;
constexpr guint32 PpidStringEmpty = 56;
constexpr guint32 PpidBinaryEmpty = 57;

bool IsMessage(guint32 Ppid)
{
	return Ppid == PpidString || Ppid == PpidStringPartial || Ppid == PpidBinary || Ppid == PpidBinaryPartial ||
		Ppid == PpidStringEmpty || Ppid == PpidBinaryEmpty;
}

// What the probe on one of the decoder's stream pads carries.
struct FStreamRef
{
	std::shared_ptr<FGstContext> Context;
	int Id;
};

GstPadProbeReturn TakeMessage(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
	const auto* Ref = static_cast<const FStreamRef*>(Data);
	GstBuffer* Buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
	const GstSctpReceiveMeta* Meta = Buffer ? gst_sctp_buffer_get_receive_meta(Buffer) : nullptr;
	if (!Meta || !IsMessage(Meta->ppid))
	{
		return GST_PAD_PROBE_OK;
	}
	GstMapInfo Map;
	if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ))
	{
		return GST_PAD_PROBE_OK;
	}
	const bool bBinary = Meta->ppid == PpidBinary || Meta->ppid == PpidBinaryPartial || Meta->ppid == PpidBinaryEmpty;
	size_t Size = 0;
	if (Meta->ppid == PpidBinary || Meta->ppid == PpidBinaryPartial)
	{
		Size = Map.size;
	}
	else if (Meta->ppid == PpidString || Meta->ppid == PpidStringPartial)
	{
		// As webrtcbin hands text over: up to its first NUL.
		Size = strnlen(reinterpret_cast<const char*>(Map.data), Map.size);
	}
	FGstContext& Context = *Ref->Context;
	TWeakRef<FGstDataChannel> Target;
	{
		std::lock_guard Lock(Context.ReceiversMutex);
		const auto Found = Context.Receivers.find(Ref->Id);
		if (Found == Context.Receivers.end())
		{
			// Not a stream of the layer's channels.
			gst_buffer_unmap(Buffer, &Map);
			return GST_PAD_PROBE_OK;
		}
		if (!Found->second.bBound)
		{
			// The channel is being made: the message waits for it (FGstDataChannel::Connect).
			const uint64 Cost = Size + UnreadCostPerMessage;
			if (AdmitUnread(Context, Cost))
			{
				Found->second.Held.emplace_back(DataBuffer(Map.data, Size, bBinary), Cost);
			}
			gst_buffer_unmap(Buffer, &Map);
			return GST_PAD_PROBE_DROP;
		}
		Target = Found->second.Channel;
	}
	FGstDataChannel::PostReceived(Context, Target, Map.data, Size, bBinary);
	gst_buffer_unmap(Buffer, &Map);
	return GST_PAD_PROBE_DROP;
}
} // namespace

void FGstDataChannel::TakeMessagesFrom(FGstContext& Context, GstElement* Decoder)
{
	g_signal_connect_data(Decoder, "pad-added", ToGCallback(+[](GstElement*, GstPad* Pad, gpointer Data) {
		// One source pad per SCTP stream, "src_<stream id>".
		int Id = -1;
		gchar* Name = gst_pad_get_name(Pad);
		const bool bStream = GST_PAD_IS_SRC(Pad) && Name && std::sscanf(Name, "src_%d", &Id) == 1;
		g_free(Name);
		if (!bStream)
		{
			return;
		}
		gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BUFFER, &TakeMessage, new FStreamRef{ContextOf(Data).shared_from_this(), Id},
			+[](gpointer Ref) { delete static_cast<FStreamRef*>(Ref); });
	}), NewContextRef(Context.shared_from_this()), &FreeContextRef, static_cast<GConnectFlags>(0));
}

void FGstDataChannel::DeliverReceived()
{
	{
		std::lock_guard Lock(ReceivedMutex);
		// The open reaches the channel through webrtcbin's thread, a message taken from the decoder
		// straight from the decoder's: the message may come first. It waits for the open's task,
		// which delivers it after the observer heard of the open (or for the close's, which drops
		// it). The queue stays non-empty meanwhile, so later messages post no drain of their own.
		if (State.load() == kConnecting)
		{
			return;
		}
		Draining.swap(Received);
	}
	for (const auto& [Buffer, Cost] : Draining)
	{
		Context->UnreadBytes.fetch_sub(Cost);
		Deliver(Buffer);
	}
	Draining.clear();
}

void FGstDataChannel::Detach()
{
	GstWebRTCDataChannel* Detached = nullptr;
	{
		std::lock_guard Lock(ChannelMutex);
		Detached = Channel;
		Channel = nullptr;
		State.store(kClosed);
	}
	if (!Detached)
	{
		return;
	}
	{
		// Unless a later channel of the same stream took the place already.
		std::lock_guard Lock(Context->ReceiversMutex);
		const auto Found = Context->Receivers.find(Id);
		if (Found != Context->Receivers.end())
		{
			TStrongPtr<FGstDataChannel> Current = Found->second.Channel.Acquire();
			if (Found->second.bBound && (!Current || Current.Get() == this))
			{
				Context->Receivers.erase(Found);
			}
		}
	}
	for (gulong Handler : Handlers)
	{
		g_signal_handler_disconnect(Detached, Handler);
	}
	Handlers.clear();
	gst_object_unref(Detached);
}

bool FGstDataChannel::Send(const DataBuffer& Buffer)
{
	std::lock_guard Lock(ChannelMutex);
	// The transport cannot carry a message of no bytes: webrtcbin takes it, reports it sent, and
	// it never arrives. Refused here, the sender knows.
	if (State.load() != kOpen || !Channel || Buffer.data.empty())
	{
		return false;
	}
	guint64 Waiting = 0;
	g_object_get(Channel, "buffered-amount", &Waiting, nullptr);
	Waiting += HeldBytes;
	if (Waiting + Buffer.size() > MaxSendQueueSize)
	{
		return false;
	}
	if (bSendsHeld)
	{
		HeldMessages.push_back(Buffer);
		HeldBytes += Buffer.size();
		MessagesSent.fetch_add(1);
		BytesSent.fetch_add(Buffer.size());
		BufferedAmount.store(Waiting + Buffer.size());
		return true;
	}
	// The sender sees its message counted at once (on what the transport held before it, read
	// above: a second property read per message would cost as much as the send); the change
	// event with the transport's own figure follows on the signalling thread. Counted before the
	// transport has it: a refresh that runs once the transport sent it then reads the later figure.
	BufferedAmount.store(Waiting + Buffer.size());
	if (!SendToTransport(Buffer))
	{
		BufferedAmount.store(Waiting);
		return false;
	}
	MessagesSent.fetch_add(1);
	BytesSent.fetch_add(Buffer.size());
	return true;
}

bool FGstDataChannel::SendToTransport(const DataBuffer& Buffer)
{
	SendingOnThisThread = {this, false};
	GError* Error = nullptr;
	bool bSent = false;
	if (Buffer.binary)
	{
		GBytes* Bytes = g_bytes_new(Buffer.data.data(), Buffer.data.size());
		bSent = gst_webrtc_data_channel_send_data_full(Channel, Bytes, &Error);
		g_bytes_unref(Bytes);
	}
	else
	{
		// Text goes out as a string message (PPID 51), which a standard peer hands its
		// application as text, not as bytes.
		const std::string Text(Buffer.data.begin(), Buffer.data.end());
		bSent = gst_webrtc_data_channel_send_string_full(Channel, Text.c_str(), &Error);
	}
	SendingOnThisThread = {};
	g_clear_error(&Error);
	return bSent;
}

void FGstDataChannel::HoldSends(bool bHold, uint64 Backlog)
{
	{
		std::lock_guard Lock(ChannelMutex);
		if (bHold && !bSendsHeld)
		{
			HeldBytes = Backlog;
		}
		bSendsHeld = bHold;
		if (!bHold && Channel)
		{
			// In the order Send took them; anything sent later queues behind them.
			for (const DataBuffer& Held : HeldMessages)
			{
				SendToTransport(Held);
			}
		}
		if (!bHold)
		{
			HeldMessages.clear();
			HeldBytes = 0;
		}
	}
	// The backlog's arrival and the drop at the release are reported as a transport's changes
	// would be.
	Context->Post([Weak = Self](FGstPeerConnection&) {
		if (TStrongPtr<FGstDataChannel> Channel = Weak.Acquire())
		{
			Channel->RefreshBufferedAmount();
		}
	});
}

void FGstDataChannel::Close()
{
	GstWebRTCDataChannel* Closing = nullptr;
	{
		std::lock_guard Lock(ChannelMutex);
		if (Channel && State.load() != kClosed)
		{
			Closing = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(Channel));
		}
	}
	if (Closing)
	{
		SetState(kClosing);
		gst_webrtc_data_channel_close(Closing);
		gst_object_unref(Closing);
	}
}

TStrongPtr<DataChannelInterface> FGstPeerConnection::CreateDataChannel(const std::string& Label, const DataChannelInit* Init)
{
	TStrongPtr<DataChannelInterface> Result;
	OnSignaling([&] {
		if (bClosed || !Init || !Init->negotiated || Init->id < 0 || Init->id > 1023)
		{
			return;
		}
		for (const TStrongPtr<FGstDataChannel>& Existing : Channels)
		{
			if (Existing->Id == Init->id)
			{
				return;
			}
		}
		DataChannelInit Effective = *Init;
		if (!Effective.reliable && !Effective.maxRetransmits && !Effective.maxRetransmitTime)
		{
			Effective.maxRetransmits = 0;
		}
		Init = &Effective;
		GstStructure* Options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
			Init->ordered ? TRUE : FALSE, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, Init->id, nullptr);
		if (Init->maxRetransmits)
		{
			gst_structure_set(Options, "max-retransmits", G_TYPE_INT, *Init->maxRetransmits, nullptr);
		}
		if (Init->maxRetransmitTime)
		{
			gst_structure_set(Options, "max-packet-lifetime", G_TYPE_INT, *Init->maxRetransmitTime, nullptr);
		}
		if (!Init->protocol.empty())
		{
			gst_structure_set(Options, "protocol", G_TYPE_STRING, Init->protocol.c_str(), nullptr);
		}
		{
			// Before webrtcbin's channel exists: from then on the stream's messages are the layer's.
			std::lock_guard Lock(Context->ReceiversMutex);
			Context->Receivers.try_emplace(Init->id);
		}
		GstWebRTCDataChannel* Channel = nullptr;
		g_signal_emit_by_name(WebRtc, "create-data-channel", Label.c_str(), Options, &Channel);
		gst_structure_free(Options);
		if (!Channel)
		{
			std::lock_guard Lock(Context->ReceiversMutex);
			if (const auto Found = Context->Receivers.find(Init->id); Found != Context->Receivers.end() && !Found->second.bBound)
			{
				for (const auto& Message : Found->second.Held)
				{
					Context->UnreadBytes.fetch_sub(Message.second);
				}
				Context->Receivers.erase(Found);
			}
			return;
		}
		TStrongPtr<FGstDataChannel> Wrapper = MakeStrong<FGstDataChannel>(Context, Channel, Label, *Init);
		Wrapper->Connect(TWeakRef<FGstDataChannel>(Wrapper));
		Channels.push_back(Wrapper);
		Result = Wrapper;
	});
	return Result;
}

void FGstPeerConnection::HandleUnreadOverflow()
{
	LogMessage::Log(LS_ERROR, "The peer sent more than " + std::to_string(Context->MaxUnreadBytes.load()) +
			" bytes of data-channel messages not yet handed over; the connection stops receiving and fails");
	// Closed on this side only: the connection fails, and its owner closes it. A stream reset sent
	// now would not be read by the peer any sooner than the close of the whole connection.
	for (const TStrongPtr<FGstDataChannel>& Channel : Channels)
	{
		Channel->SetState(DataChannelInterface::kClosed);
	}
	UpdateIceState();
}

void SetSendHeldForTesting(DataChannelInterface* Channel, bool bHeld, uint64 Backlog)
{
	static_cast<FGstDataChannel*>(Channel)->HoldSends(bHeld, Backlog);
}
} // namespace LibRtc
