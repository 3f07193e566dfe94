// One negotiated data channel of a peer connection over webrtcbin's GstWebRTCDataChannel. The
// connection makes it and owns it on the signalling thread; Send may be called from any thread.
// GStreamer's threads reach it only through its connection's context (GstPeerConnection.h), weakly.
#pragma once

#include "GstPeerConnection.h"
#include "GstPeerConnectionStats.h"

#include "GstIncludes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
class FGstDataChannel final : public DataChannelInterface
{
public:
	FGstDataChannel(std::shared_ptr<FGstContext> InContext, GstWebRTCDataChannel* InChannel, std::string InLabel,
		const DataChannelInit& Init)
		: Context(std::move(InContext))
		, Channel(InChannel)
		, Label(std::move(InLabel))
		, Id(Init.id)
		, bOrdered(Init.ordered)
		, MaxRetransmits(Init.maxRetransmits)
		, Protocol(Init.protocol)
	{
	}
	~FGstDataChannel() override
	{
		Detach();
		// Messages that came after the last drain are no longer unread by anyone.
		for (const auto& Message : Received)
		{
			Context->UnreadBytes.fetch_sub(Message.second);
		}
	}

	void Connect(const TWeakRef<FGstDataChannel>& InSelf);
	// From a GStreamer thread: a received message for Target goes to the signalling thread, counted
	// as unread until it is handed over; dropped past the bound. The messages queue on the channel,
	// and only the first of a burst posts a task: one hop (and one wake of the signalling thread)
	// hands over every message that came before it ran.
	static void PostReceived(FGstContext& Context, const TWeakRef<FGstDataChannel>& Target, const uint8* Bytes, size_t Size,
		bool bBinary);
	// Posts the task that hands Target's queued messages over (DeliverReceived).
	static void PostDrain(FGstContext& Context, const TWeakRef<FGstDataChannel>& Target);
	// Called as Context's pipeline gets its SCTP decoder: the messages of the connection's channels
	// are taken on the decoder's streaming threads, as they leave it, and go to the signalling
	// thread from there. webrtcbin would hand each to its own thread first and announce it from
	// there: a hop (a thread woken) per message that the layer's own hop to the signalling thread
	// makes needless. Every message of a stream of the layer's channels takes this way (webrtcbin
	// never announces one, so none can overtake another); anything else goes on to webrtcbin.
	static void TakeMessagesFrom(FGstContext& Context, GstElement* Decoder);
	// Signalling thread: hands every queued message to the observer, in order; none while the
	// channel is still connecting (the open's task delivers them).
	void DeliverReceived();
	// Disconnects from the GStreamer channel and marks the channel closed. Signalling thread.
	void Detach();

	void RegisterObserver(DataChannelObserver* InObserver) override { Observer = InObserver; }
	void UnregisterObserver() override { Observer = nullptr; }
	std::string label() const override { return Label; }
	std::string protocol() const override { return Protocol; }
	int id() const override { return Id; }
	bool ordered() const override { return bOrdered; }
	std::optional<int> maxRetransmitsOpt() const override { return MaxRetransmits; }
	bool negotiated() const override { return true; }
	DataState state() const override { return static_cast<DataState>(State.load()); }
	uint64 buffered_amount() const override { return BufferedAmount.load(); }
	bool Send(const DataBuffer& Buffer) override;
	// Hands one message to webrtcbin's channel. Under ChannelMutex, with the channel set.
	bool SendToTransport(const DataBuffer& Buffer);
	void Close() override;
	// The test seam's hold and release (SetSendHeldForTesting). Any thread.
	void HoldSends(bool bHold, uint64 Backlog);

	void SetState(DataState NewState)
	{
		if (State.exchange(NewState) != NewState && Observer)
		{
			Observer->OnStateChange();
		}
	}
	void Deliver(const DataBuffer& Buffer)
	{
		if (State.load() != kOpen)
		{
			return;
		}
		MessagesReceived.fetch_add(1);
		BytesReceived.fetch_add(Buffer.size());
		if (Observer)
		{
			Observer->OnMessage(Buffer);
		}
	}
	FStatsDataChannel StatsFacts() const
	{
		static const char* const StateNames[] = {"connecting", "open", "closing", "closed"};
		const int Current = State.load();
		return {Id, Label, Protocol, Current >= 0 && Current < 4 ? StateNames[Current] : "closed", MessagesSent.load(),
			BytesSent.load(), MessagesReceived.load(), BytesReceived.load()};
	}
	void RefreshBufferedAmount()
	{
		bBufferedNotifyPending.store(false);
		guint64 Amount = 0;
		{
			std::lock_guard Lock(ChannelMutex);
			if (!Channel)
			{
				return;
			}
			g_object_get(Channel, "buffered-amount", &Amount, nullptr);
			Amount += HeldBytes;
		}
		const uint64 Previous = BufferedAmount.exchange(Amount);
		if (Previous != Amount && Observer)
		{
			Observer->OnBufferedAmountChange(Previous);
		}
	}

	std::shared_ptr<FGstContext> Context;
	// Send may run on any thread while Close detaches on the signalling thread.
	mutable std::mutex ChannelMutex;
	GstWebRTCDataChannel* Channel;
	std::string Label;
	int Id;
	bool bOrdered;
	std::optional<int> MaxRetransmits;
	std::string Protocol;
	std::atomic<int> State{kConnecting};
	std::atomic<uint64> BufferedAmount{0};
	std::atomic<bool> bBufferedNotifyPending{false};
	// Messages (and their bytes) taken by Send, and handed to the observer.
	std::atomic<uint64> MessagesSent{0};
	std::atomic<uint64> BytesSent{0};
	std::atomic<uint64> MessagesReceived{0};
	std::atomic<uint64> BytesReceived{0};
	// Under ChannelMutex: while a test holds the sends, the messages Send took, in order, and the
	// bytes counted in the buffered amount as if the transport held them (theirs and the backlog's).
	bool bSendsHeld = false;
	std::vector<DataBuffer> HeldMessages;
	uint64 HeldBytes = 0;
	// Received messages not yet handed over, with their unread costs; a drain task is posted
	// while the queue is not empty. The drain swaps it with Draining, so both keep their room.
	std::mutex ReceivedMutex;
	std::vector<std::pair<DataBuffer, uint64>> Received;
	// Signalling thread only.
	std::vector<std::pair<DataBuffer, uint64>> Draining;
	DataChannelObserver* Observer = nullptr;
	std::vector<gulong> Handlers;
	TWeakRef<FGstDataChannel> Self;
};
} // namespace LibRtc
