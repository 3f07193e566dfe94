// Data channels through the real-time layer on loopback, per channel kind (0 "RO" ordered
// reliable, 1 "RU" unordered reliable, 2 "UU" unordered without retransmissions): throughput of
// batches of 1 KiB messages and round trips of one message, against the same webrtcbin pipeline
// driven directly (its callbacks on GStreamer's threads, no hop to a signalling thread: the cost
// of our hop) and against plain UDP on loopback (the physical limit). The layer's ratio to
// webrtcbin comes from rows that run both side by side (BM_LayerOverDirect...), so that a load on
// the machine hits both alike. The P2P client's packets of the same reliabilities, through
// QNV_P2P_SendPacket and QNV_P2P_ReceivePacket over the client's own peer connection, are
// measured against the layer's channels and against UDP.
#include "BenchP2PPair.h"
#include "BenchRatioReporter.h"
#include "GstIncludes.h"
#include "RtcTestPeers.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace LibRtcTest;

namespace
{
constexpr size_t MessageSize = 1024;
constexpr int Batch = 256;
constexpr double WaitSeconds = 10;

// Counts arrivals and wakes the waiting benchmark.
struct FArrivals
{
	std::mutex Mutex;
	std::condition_variable Changed;
	int64 Count = 0;

	int64 Now()
	{
		std::lock_guard Lock(Mutex);
		return Count;
	}
	void Add()
	{
		std::lock_guard Lock(Mutex);
		++Count;
		Changed.notify_all();
	}
	bool WaitFor(int64 Target)
	{
		std::unique_lock Lock(Mutex);
		return Changed.wait_for(Lock, std::chrono::duration<double>(WaitSeconds), [&] { return Count >= Target; });
	}
	// Waits for Target or for a quiet spell without arrivals; how many were missing then.
	int64 WaitForOrQuiet(int64 Target, std::chrono::milliseconds Quiet)
	{
		std::unique_lock Lock(Mutex);
		while (Count < Target)
		{
			const int64 Before = Count;
			if (!Changed.wait_for(Lock, Quiet, [&] { return Count != Before; }))
			{
				return Target - Count;
			}
		}
		return 0;
	}
};

// Two layer peers, connected once for the whole program. Bob echoes messages that start with 'P'.
struct FLayerPair
{
	FTestPeer Alice{"Alice"};
	FTestPeer Bob{"Bob"};
	FArrivals AtBob;
	FArrivals AtAlice;
	bool bReady = false;

	FLayerPair()
	{
		for (int Index = 0; Index < 3; ++Index)
		{
			Bob.Channels[Index].OnReceived = [this, Index](const DataBuffer& Buffer) {
				if (!Buffer.data.empty() && Buffer.data[0] == 'P')
				{
					Bob.Channels[Index].Channel->Send(Buffer);
				}
				AtBob.Add();
			};
			Alice.Channels[Index].OnReceived = [this](const DataBuffer&) { AtAlice.Add(); };
		}
		bReady = ConnectPair(Alice, Bob).empty();
	}
	void Send(int Index, const std::vector<uint8>& Bytes) { SendBytes(Alice, Index, Bytes); }
};

// The same pipelines without the layer: webrtcbin driven directly from this program.
struct FDirectPair
{
	struct FSide
	{
		GstElement* Pipeline = nullptr;
		GstElement* WebRtc = nullptr;
		GstWebRTCDataChannel* Channels[3] = {};
	};
	FSide Sides[2];
	FArrivals AtBob;
	FArrivals AtAlice;
	bool bReady = false;

	static GstWebRTCSessionDescription* Describe(GstElement* WebRtc, const char* Action, const char* Field)
	{
		GstPromise* Promise = gst_promise_new();
		g_signal_emit_by_name(WebRtc, Action, nullptr, Promise);
		gst_promise_wait(Promise);
		GstWebRTCSessionDescription* Description = nullptr;
		gst_structure_get(gst_promise_get_reply(Promise), Field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &Description, nullptr);
		gst_promise_unref(Promise);
		return Description;
	}
	static void Apply(GstElement* WebRtc, const char* Action, GstWebRTCSessionDescription* Description)
	{
		GstPromise* Promise = gst_promise_new();
		g_signal_emit_by_name(WebRtc, Action, Description, Promise);
		gst_promise_wait(Promise);
		gst_promise_unref(Promise);
	}

	FDirectPair()
	{
		for (FSide& Side : Sides)
		{
			Side.Pipeline = gst_pipeline_new(nullptr);
			Side.WebRtc = gst_element_factory_make("webrtcbin", nullptr);
			gst_bin_add(GST_BIN(Side.Pipeline), Side.WebRtc);
			g_object_set(Side.WebRtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
			GstWebRTCICE* Ice = nullptr;
			g_object_get(Side.WebRtc, "ice-agent", &Ice, nullptr);
			gboolean bAdded = FALSE;
			g_signal_emit_by_name(Ice, "add-local-ip-address", "127.0.0.1", &bAdded);
			gst_object_unref(Ice);
			gst_element_set_state(Side.Pipeline, GST_STATE_PLAYING);
		}
		// Candidates go straight to the other side.
		for (int Index = 0; Index < 2; ++Index)
		{
			g_signal_connect(Sides[Index].WebRtc, "on-ice-candidate",
				ToGCallback(+[](GstElement*, guint MLine, gchar* Candidate, gpointer Other) {
					g_signal_emit_by_name(Other, "add-ice-candidate", MLine, Candidate);
				}),
				Sides[1 - Index].WebRtc);
		}
		for (int Index = 0; Index < 3; ++Index)
		{
			for (int Side = 0; Side < 2; ++Side)
			{
				GstStructure* Options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
					ChannelKinds[Index].bOrdered, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, ChannelKinds[Index].Id,
					nullptr);
				if (ChannelKinds[Index].MaxRetransmits)
				{
					gst_structure_set(Options, "max-retransmits", G_TYPE_INT, *ChannelKinds[Index].MaxRetransmits, nullptr);
				}
				g_signal_emit_by_name(Sides[Side].WebRtc, "create-data-channel", ChannelKinds[Index].Label, Options,
					&Sides[Side].Channels[Index]);
				gst_structure_free(Options);
			}
			g_signal_connect(Sides[1].Channels[Index], "on-message-data",
				ToGCallback(+[](GstWebRTCDataChannel* Channel, GBytes* Bytes, gpointer Self) {
					gsize Size = 0;
					const auto* Data = static_cast<const uint8*>(g_bytes_get_data(Bytes, &Size));
					if (Size > 0 && Data[0] == 'P')
					{
						gst_webrtc_data_channel_send_data_full(Channel, Bytes, nullptr);
					}
					static_cast<FDirectPair*>(Self)->AtBob.Add();
				}),
				this);
			g_signal_connect(Sides[0].Channels[Index], "on-message-data",
				ToGCallback(+[](GstWebRTCDataChannel*, GBytes*, gpointer Self) { static_cast<FDirectPair*>(Self)->AtAlice.Add(); }),
				this);
		}
		GstWebRTCSessionDescription* Offer = Describe(Sides[0].WebRtc, "create-offer", "offer");
		Apply(Sides[0].WebRtc, "set-local-description", Offer);
		Apply(Sides[1].WebRtc, "set-remote-description", Offer);
		GstWebRTCSessionDescription* Answer = Describe(Sides[1].WebRtc, "create-answer", "answer");
		Apply(Sides[1].WebRtc, "set-local-description", Answer);
		Apply(Sides[0].WebRtc, "set-remote-description", Answer);
		gst_webrtc_session_description_free(Offer);
		gst_webrtc_session_description_free(Answer);
		// Open once the first message gets through on every channel.
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
		for (int Index = 0; Index < 3 && std::chrono::steady_clock::now() < Deadline; ++Index)
		{
			GstWebRTCDataChannelState State = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
			while (std::chrono::steady_clock::now() < Deadline)
			{
				g_object_get(Sides[0].Channels[Index], "ready-state", &State, nullptr);
				if (State == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
				{
					break;
				}
				g_usleep(5000);
			}
		}
		bReady = true;
		for (int Index = 0; Index < 3; ++Index)
		{
			GstWebRTCDataChannelState State;
			g_object_get(Sides[0].Channels[Index], "ready-state", &State, nullptr);
			bReady &= State == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
		}
	}
	void Send(int Index, const std::vector<uint8>& Bytes)
	{
		GBytes* Data = g_bytes_new(Bytes.data(), Bytes.size());
		gst_webrtc_data_channel_send_data_full(Sides[0].Channels[Index], Data, nullptr);
		g_bytes_unref(Data);
	}
};

FLayerPair& Layer()
{
	static FLayerPair* Pair = new FLayerPair();
	return *Pair;
}

FDirectPair& Direct()
{
	// GStreamer and its plugins are set up by the layer's runtime: the layer's pair comes first,
	// also when only the direct rows run.
	Layer();
	static FDirectPair* Pair = new FDirectPair();
	return *Pair;
}

// The messages a channel kind may have between the sender and the receiver's application, for
// the layer and webrtcbin alike: counted by what arrived, not by what the sender's side still
// holds, so that a receiving thread that a loaded machine runs late never lets a burst overflow
// the sockets on loopback. A packet lost there cost SCTP a retransmission timeout of a second,
// which made whole repetitions three times slower than the rest. The reliable kinds keep 64 KiB
// in flight, far more than a round trip's worth at this rate; the unreliable one 8 KiB.
int64 WindowOf(int Index)
{
	return ChannelKinds[Index].MaxRetransmits.has_value() ? 8 : 64;
}

// One batch of 1 KiB messages from Alice to Bob, sent while the window has room; returns once
// Bob's application has every message, or, on the unreliable kind, once a quiet spell shows the
// rest lost (counted in Lost). False when a reliable message was lost.
template <typename TPair>
bool SendBatch(TPair& Pair, int Index, const std::vector<uint8>& Bytes, int64& Lost)
{
	const bool bUnreliable = ChannelKinds[Index].MaxRetransmits.has_value();
	const int64 Window = WindowOf(Index);
	// What Bob has once every message sent so far arrived, less those counted as lost.
	int64 Expected = Pair.AtBob.Now();
	auto WaitUntil = [&](int64 Target) {
		if (!bUnreliable)
		{
			return Pair.AtBob.WaitFor(Target);
		}
		// As for the P2P client's unreliable packets: a quiet spell ends the wait for what was
		// lost, counted, rather than the whole measurement.
		const int64 Missing = Pair.AtBob.WaitForOrQuiet(Target, std::chrono::milliseconds(200));
		Lost += Missing;
		Expected -= Missing;
		return true;
	};
	for (int Message = 0; Message < Batch; ++Message)
	{
		if (!WaitUntil(Expected - Window + 1))
		{
			return false;
		}
		Pair.Send(Index, Bytes);
		++Expected;
	}
	return WaitUntil(Expected);
}

// One message from Alice that Bob's application echoes, until Alice's application has the echo.
template <typename TPair>
bool RoundTripOnce(TPair& Pair, int Index, const std::vector<uint8>& Bytes)
{
	const int64 Target = Pair.AtAlice.Now() + 1;
	Pair.Send(Index, Bytes);
	return Pair.AtAlice.WaitFor(Target);
}

template <typename TPair>
void Throughput(benchmark::State& State, TPair& Pair)
{
	const int Index = static_cast<int>(State.range(0));
	if (!Pair.bReady)
	{
		State.SkipWithError("the pair did not connect");
		return;
	}
	const std::vector<uint8> Bytes(MessageSize, 'T');
	int64 Lost = 0;
	for (auto _ : State)
	{
		if (!SendBatch(Pair, Index, Bytes, Lost))
		{
			State.SkipWithError("a message was lost");
			return;
		}
	}
	State.counters["lost"] = static_cast<double>(Lost);
	State.SetBytesProcessed(State.iterations() * Batch * MessageSize);
}

template <typename TPair>
void RoundTrip(benchmark::State& State, TPair& Pair)
{
	const int Index = static_cast<int>(State.range(0));
	if (!Pair.bReady)
	{
		State.SkipWithError("the pair did not connect");
		return;
	}
	const std::vector<uint8> Bytes(64, 'P');
	for (auto _ : State)
	{
		if (!RoundTripOnce(Pair, Index, Bytes))
		{
			State.SkipWithError("the echo was lost");
			return;
		}
	}
}

void BM_LayerThroughput(benchmark::State& State) { Throughput(State, Layer()); }
void BM_DirectWebrtcbinThroughput(benchmark::State& State) { Throughput(State, Direct()); }
void BM_LayerRoundTrip(benchmark::State& State) { RoundTrip(State, Layer()); }
void BM_DirectWebrtcbinRoundTrip(benchmark::State& State) { RoundTrip(State, Direct()); }

// The layer against webrtcbin driven directly, measured side by side: each iteration runs one
// block on each pair, in alternating order, and times the two apart; the row's "ratio" is
// webrtcbin's time over the layer's for the whole repetition (above 1 the layer is faster). The
// rows above run minutes apart, and the other work on a shared machine changes in that time by
// more than the difference they look for; here a load hits both sides alike. Every repetition does
// the same number of blocks, after a warm-up of its own.
template <typename TBlock>
void SideBySide(benchmark::State& State, TBlock&& Block)
{
	const int Index = static_cast<int>(State.range(0));
	FLayerPair& LayerPair = Layer();
	FDirectPair& DirectPair = Direct();
	if (!LayerPair.bReady || !DirectPair.bReady)
	{
		State.SkipWithError("a pair did not connect");
		return;
	}
	for (int Warm = 0; Warm < 4; ++Warm)
	{
		if (!Block(LayerPair, Index) || !Block(DirectPair, Index))
		{
			State.SkipWithError("a message was lost in the warm-up");
			return;
		}
	}
	using FClock = std::chrono::steady_clock;
	FClock::duration LayerTime{};
	FClock::duration DirectTime{};
	bool bLayerFirst = true;
	for (auto _ : State)
	{
		for (int Side = 0; Side < 2; ++Side)
		{
			const bool bLayer = (Side == 0) == bLayerFirst;
			const FClock::time_point Start = FClock::now();
			const bool bDone = bLayer ? Block(LayerPair, Index) : Block(DirectPair, Index);
			(bLayer ? LayerTime : DirectTime) += FClock::now() - Start;
			if (!bDone)
			{
				State.SkipWithError("a message was lost");
				return;
			}
		}
		bLayerFirst = !bLayerFirst;
	}
	State.counters["ratio"] = std::chrono::duration<double>(DirectTime).count() / std::chrono::duration<double>(LayerTime).count();
	State.counters["layer_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(LayerTime).count(), benchmark::Counter::kAvgIterations);
	State.counters["direct_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(DirectTime).count(), benchmark::Counter::kAvgIterations);
}

constexpr int RoundTripsPerBlock = 16;

void BM_LayerOverDirectThroughput(benchmark::State& State)
{
	const std::vector<uint8> Bytes(MessageSize, 'T');
	int64 Lost = 0;
	SideBySide(State, [&](auto& Pair, int Index) { return SendBatch(Pair, Index, Bytes, Lost); });
	State.counters["lost"] = static_cast<double>(Lost);
}

void BM_LayerOverDirectRoundTrip(benchmark::State& State)
{
	const std::vector<uint8> Bytes(64, 'P');
	SideBySide(State, [&](auto& Pair, int Index) {
		for (int Trip = 0; Trip < RoundTripsPerBlock; ++Trip)
		{
			if (!RoundTripOnce(Pair, Index, Bytes))
			{
				return false;
			}
		}
		return true;
	});
}

// The P2P client's packets of each reliability: B sends, A reads through the C interface, on the
// game's loop (platform tick, client tick, signals). The unreliable kind keeps at most as much in
// flight as the layer's unreliable channel does; a packet it loses ends the wait for it after a
// quiet spell and is counted.
BenchSupport::FP2PPair& P2PPair()
{
	static BenchSupport::FP2PPair* Pair = new BenchSupport::FP2PPair();
	return *Pair;
}

constexpr QNV_EPacketReliability P2PReliabilities[3] = {QNV_P2PR_ReliableOrdered, QNV_P2PR_ReliableUnordered, QNV_P2PR_Unreliable};

void BM_P2PThroughput(benchmark::State& State)
{
	const int Index = static_cast<int>(State.range(0));
	BenchSupport::FP2PPair& Pair = P2PPair();
	if (!Pair.bReady)
	{
		State.SkipWithError("the P2P pair did not connect");
		return;
	}
	const bool bUnreliable = ChannelKinds[Index].MaxRetransmits.has_value();
	const int InFlight = bUnreliable ? 8 : Batch;
	std::vector<uint8> Bytes(MessageSize, 'T');
	int64 Lost = 0;
	for (auto _ : State)
	{
		int Sent = 0;
		int Arrived = 0;
		auto LastArrival = std::chrono::steady_clock::now();
		while (Arrived < Batch)
		{
			while (Sent < Batch && Sent - Arrived < InFlight)
			{
				if (Pair.Send(Pair.B, Pair.A, P2PReliabilities[Index], Bytes) != QNV_Success)
				{
					State.SkipWithError("a packet was refused");
					return;
				}
				++Sent;
			}
			Pair.Step();
			const int Now = Pair.Drain(Pair.A);
			Arrived += Now;
			const auto Time = std::chrono::steady_clock::now();
			if (Now > 0)
			{
				LastArrival = Time;
				continue;
			}
			// Nothing came: the pipeline's threads, not this loop, need the core.
			std::this_thread::yield();
			if (Time - LastArrival > std::chrono::milliseconds(bUnreliable ? 200 : 10000))
			{
				if (!bUnreliable)
				{
					State.SkipWithError(("packets were lost: " + std::to_string(Sent - Arrived)).c_str());
					return;
				}
				// The packets in flight are gone: count them and go on.
				Lost += Sent - Arrived;
				Arrived = Sent;
				LastArrival = Time;
			}
		}
	}
	State.counters["lost"] = static_cast<double>(Lost);
	State.SetBytesProcessed(State.iterations() * Batch * MessageSize);
}

void BM_P2PRoundTrip(benchmark::State& State)
{
	const int Index = static_cast<int>(State.range(0));
	BenchSupport::FP2PPair& Pair = P2PPair();
	if (!Pair.bReady)
	{
		State.SkipWithError("the P2P pair did not connect");
		return;
	}
	std::vector<uint8> Bytes(64, 'P');
	for (auto _ : State)
	{
		if (Pair.Send(Pair.B, Pair.A, P2PReliabilities[Index], Bytes) != QNV_Success ||
			!Pair.StepUntil([&] { return Pair.Drain(Pair.A) > 0; }, 2.0) ||
			Pair.Send(Pair.A, Pair.B, P2PReliabilities[Index], Bytes) != QNV_Success ||
			!Pair.StepUntil([&] { return Pair.Drain(Pair.B) > 0; }, 2.0))
		{
			State.SkipWithError("the echo was lost");
			return;
		}
	}
}

// The physical limit: the same batches, and one-message round trips, as UDP datagrams on loopback.
struct FUdpPair
{
	int Sender = socket(AF_INET, SOCK_DGRAM, 0);
	int Receiver = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in ReceiverAddress{};
	sockaddr_in SenderAddress{};

	FUdpPair()
	{
		const int Size = 8 << 20;
		setsockopt(Receiver, SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size));
		setsockopt(Sender, SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size));
		for (auto [Socket, Address] : {std::pair{Receiver, &ReceiverAddress}, std::pair{Sender, &SenderAddress}})
		{
			Address->sin_family = AF_INET;
			Address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			bind(Socket, reinterpret_cast<sockaddr*>(Address), sizeof(*Address));
			socklen_t Length = sizeof(*Address);
			getsockname(Socket, reinterpret_cast<sockaddr*>(Address), &Length);
		}
	}
	~FUdpPair()
	{
		close(Sender);
		close(Receiver);
	}
};

void BM_UdpThroughput(benchmark::State& State)
{
	FUdpPair Pair;
	std::vector<uint8> Bytes(MessageSize, 'T');
	std::vector<uint8> Buffer(MessageSize);
	for (auto _ : State)
	{
		for (int Message = 0; Message < Batch; ++Message)
		{
			sendto(Pair.Sender, Bytes.data(), Bytes.size(), 0, reinterpret_cast<sockaddr*>(&Pair.ReceiverAddress),
				sizeof(Pair.ReceiverAddress));
		}
		for (int Message = 0; Message < Batch; ++Message)
		{
			if (recv(Pair.Receiver, Buffer.data(), Buffer.size(), 0) < 0)
			{
				State.SkipWithError("a datagram was lost");
				return;
			}
		}
	}
	State.SetBytesProcessed(State.iterations() * Batch * MessageSize);
}

void BM_UdpRoundTrip(benchmark::State& State)
{
	FUdpPair Pair;
	std::vector<uint8> Bytes(64, 'P');
	std::vector<uint8> Buffer(64);
	for (auto _ : State)
	{
		sendto(Pair.Sender, Bytes.data(), Bytes.size(), 0, reinterpret_cast<sockaddr*>(&Pair.ReceiverAddress),
			sizeof(Pair.ReceiverAddress));
		recv(Pair.Receiver, Buffer.data(), Buffer.size(), 0);
		sendto(Pair.Receiver, Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&Pair.SenderAddress),
			sizeof(Pair.SenderAddress));
		recv(Pair.Sender, Buffer.data(), Buffer.size(), 0);
	}
}
} // namespace

BENCHMARK(BM_LayerThroughput)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_DirectWebrtcbinThroughput)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_UdpThroughput)->UseRealTime();
BENCHMARK(BM_LayerRoundTrip)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_DirectWebrtcbinRoundTrip)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_UdpRoundTrip)->UseRealTime();
// About a second a repetition on an idle machine: 40 batches of 256 KiB, 64 blocks of 16 round
// trips, each on both sides.
BENCHMARK(BM_LayerOverDirectThroughput)->DenseRange(0, 2)->Iterations(40)->UseRealTime();
BENCHMARK(BM_LayerOverDirectRoundTrip)->DenseRange(0, 2)->Iterations(64)->UseRealTime();
BENCHMARK(BM_P2PThroughput)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_P2PRoundTrip)->DenseRange(0, 2)->UseRealTime();

int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs;
	for (const char* Kind : {"0", "1", "2"})
	{
		// The layer against webrtcbin: the side-by-side rows' own ratio (the single rows above
		// them ran at other times, under other loads).
		Pairs.push_back({std::string("BM_LayerOverDirectThroughput/") + Kind, "", "ratio"});
		Pairs.push_back({std::string("BM_LayerThroughput/") + Kind, "BM_UdpThroughput"});
		Pairs.push_back({std::string("BM_LayerOverDirectRoundTrip/") + Kind, "", "ratio"});
		Pairs.push_back({std::string("BM_LayerRoundTrip/") + Kind, "BM_UdpRoundTrip"});
		Pairs.push_back({std::string("BM_P2PThroughput/") + Kind, std::string("BM_LayerThroughput/") + Kind});
		Pairs.push_back({std::string("BM_P2PThroughput/") + Kind, "BM_UdpThroughput"});
		Pairs.push_back({std::string("BM_P2PRoundTrip/") + Kind, std::string("BM_LayerRoundTrip/") + Kind});
		Pairs.push_back({std::string("BM_P2PRoundTrip/") + Kind, "BM_UdpRoundTrip"});
	}
	const int Result = RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
	// The pairs, and the threads of their peers and of the P2P client, live to the end of the
	// process. Leaving through exit ran OpenSSL's clean-up and the static destructors under them: a
	// consent check on a signalling thread then took OpenSSL's freed lock (a crash at exit, about
	// one run in twenty). The process ends without running either.
	std::fflush(nullptr);
	std::_Exit(Result);
}
