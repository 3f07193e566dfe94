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
	{
		std::lock_guard Lock(Context->ReceiversMutex);
		Context->Receivers[Id] = InSelf;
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
					Open->SetState(kOpen);
				}
			});
		});
	}));
	Handler("on-close", ToGCallback(+[](GstWebRTCDataChannel*, gpointer Data) {
		PostToChannel(Data, [](FGstPeerConnection&, FGstDataChannel& Channel) { Channel.SetState(kClosed); });
	}));
	Handler("on-error", ToGCallback(+[](GstWebRTCDataChannel*, GError* Error, gpointer Data) {
		std::string Text = Error ? Error->message : "";
		PostToChannel(Data, [Text](FGstPeerConnection&, FGstDataChannel& Channel) {
			LogMessage::Log(LS_WARNING, "Data channel " + Channel.Label + " failed: " + RedactRtcLogLine(Text));
		});
	}));
	Handler("on-message-data", ToGCallback(+[](GstWebRTCDataChannel*, GBytes* Bytes, gpointer Data) {
		gsize Size = 0;
		const auto* Pointer = static_cast<const uint8*>(Bytes ? g_bytes_get_data(Bytes, &Size) : nullptr);
		auto* Ref = static_cast<FChannelRef*>(Data);
		PostReceived(*Ref->Context, Ref->Channel, Pointer, Size, true);
	}));
	Handler("on-message-string", ToGCallback(+[](GstWebRTCDataChannel*, const gchar* Text, gpointer Data) {
		auto* Ref = static_cast<FChannelRef*>(Data);
		PostReceived(*Ref->Context, Ref->Channel, reinterpret_cast<const uint8*>(Text ? Text : ""), Text ? std::strlen(Text) : 0, false);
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
// The payload protocol identifiers of data-channel messages: text and binary, and their empty
// forms (whose one byte of payload is not part of the message).
constexpr guint32 PpidString = 51;
constexpr guint32 PpidBinary = 53;
constexpr guint32 PpidStringEmpty = 56;
constexpr guint32 PpidBinaryEmpty = 57;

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
	if (!Meta || (Meta->ppid != PpidString && Meta->ppid != PpidBinary && Meta->ppid != PpidStringEmpty && Meta->ppid != PpidBinaryEmpty))
	{
		return GST_PAD_PROBE_OK;
	}
	TWeakRef<FGstDataChannel> Target;
	{
		std::lock_guard Lock(Ref->Context->ReceiversMutex);
		const auto Found = Ref->Context->Receivers.find(Ref->Id);
		if (Found == Ref->Context->Receivers.end())
		{
			return GST_PAD_PROBE_OK;
		}
		Target = Found->second;
	}
	GstMapInfo Map;
	if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ))
	{
		return GST_PAD_PROBE_OK;
	}
	const bool bBinary = Meta->ppid == PpidBinary || Meta->ppid == PpidBinaryEmpty;
	size_t Size = 0;
	if (Meta->ppid == PpidBinary)
	{
		Size = Map.size;
	}
	else if (Meta->ppid == PpidString)
	{
		// As webrtcbin hands text over: up to its first NUL.
		Size = strnlen(reinterpret_cast<const char*>(Map.data), Map.size);
	}
	FGstDataChannel::PostReceived(*Ref->Context, Target, Map.data, Size, bBinary);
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
			TStrongPtr<FGstDataChannel> Current = Found->second.Acquire();
			if (!Current || Current.Get() == this)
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
	if (State.load() != kOpen || !Channel)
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
		GstWebRTCDataChannel* Channel = nullptr;
		g_signal_emit_by_name(WebRtc, "create-data-channel", Label.c_str(), Options, &Channel);
		gst_structure_free(Options);
		if (!Channel)
		{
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
