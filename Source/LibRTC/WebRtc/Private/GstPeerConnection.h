// The peer connection over one webrtcbin pipeline, and its data channels.
//
// Hand-over: the connection object and its channels belong to the signalling thread. GStreamer's
// and libnice's threads reach them only through FGstContext: a callback copies what it got and
// posts it to the signalling thread, where it runs only while the connection is open (Owner set).
// The few values those threads read or write themselves sit in the context: the certificate they
// hand to the DTLS element (set before any transport exists), the remote and peer fingerprints (under its mutex), the refusal flag
// and the time of the last received packet (atomics). A callback never blocks and never changes a
// pipeline's state; Close, on the signalling thread, stops the pipeline.
#pragma once

#include "IceConsent.h"
#include "PeerConnectionInterface.h"
#include "RtcThread.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace LibRtc
{
class FGstDataChannel;
class FGstPeerConnection;
class FVoiceConnection;
class FVideoConnection;

struct FGstContext : std::enable_shared_from_this<FGstContext>
{
	// Set once before the pipeline is built; cleared by Detach under SignalingMutex.
	Thread* Signaling = nullptr;
	std::mutex SignalingMutex;
	// Signalling thread only: the open connection, null once closed.
	FGstPeerConnection* Owner = nullptr;

	std::mutex Mutex;
	// The certificate and key the DTLS element is given.
	std::string CertificatePemWithKey;
	// "sha-256 HEX:..." of the remote description, and of the certificate the peer presented.
	std::string RemoteFingerprint;
	std::string PeerFingerprint;
	std::string PeerCertificatePem;

	// Set once the peer's certificate failed the check: every packet is dropped from then on.
	std::atomic<bool> bRefused{false};
	// Steady-clock nanoseconds of the last packet received on the selected pair.
	std::atomic<int64> LastReceiveNs{0};
	// What arrives on the selected pair's socket from the pair's remote end, and the answers to the
	// consent checks among it (IceConsent.h).
	FConsentWatch Consent;
	// Set by a test to drop every received packet, as a path that went silent.
	std::atomic<bool> bReceiveCut{false};
	// Bytes of received messages posted to the signalling thread and not yet handed over (with a
	// fixed cost per message), their highest value, the bound, and whether it was passed (every
	// message is dropped from then on, and the connection fails).
	std::atomic<uint64> UnreadBytes{0};
	std::atomic<uint64> PeakUnreadBytes{0};
	std::atomic<uint64> MaxUnreadBytes{0};
	std::atomic<bool> bUnreadOverflow{false};
	// The connection's data channels by SCTP stream id, for the SCTP decoder's streaming threads
	// (FGstDataChannel::TakeMessagesFrom). A stream's entry is made before webrtcbin's channel is, so
	// that every message of the stream takes the same way to the signalling thread, in order: until
	// the layer's channel is bound to the entry, its messages wait in Held (counted as unread).
	struct FReceiver
	{
		TWeakRef<FGstDataChannel> Channel;
		bool bBound = false;
		std::vector<std::pair<DataBuffer, uint64>> Held;
	};
	std::mutex ReceiversMutex;
	std::map<int, FReceiver> Receivers;
	// libnice's stream of the bundled transport, once known.
	std::atomic<uint32> NiceStreamId{0};
	// The stream webrtcbin made for that transport, to which it sends its ICE calls; NiceStreamId
	// differs once a restart put a new stream in its place.
	std::atomic<uint32> BinStreamId{0};

	// The connection's audio, set before the pipeline is built when its factory has a device
	// module; read by webrtcbin's threads as its pads appear.
	std::shared_ptr<FVoiceConnection> Voice;
	// The connection's video, set before the pipeline is built; read by webrtcbin's threads as its
	// pads appear.
	std::shared_ptr<FVideoConnection> Video;

	// Runs Work on the signalling thread while the connection is open; unhurried work as
	// Thread::PostUnhurriedTask posts it.
	void Post(TCallable<void(FGstPeerConnection&)> Work, bool bUnhurried = false);
	// Called by Close: no Post reaches the signalling thread from then on. A GStreamer or libnice
	// thread can outlive the connection, and the signalling thread may be gone by the time it calls.
	void Detach();
};

// Test seams of the layer (not for callers): cut and restore a connection's received traffic, as
// a path that goes silent would, read its peak of unread bytes, and count the GStreamer threads
// still running in the process.
void SetReceiveBlockedForTesting(PeerConnectionInterface* Connection, bool bBlocked);
// The highest number of unread bytes the connection held (its max_unread_bytes counter).
uint64 GetPeakUnreadBytesForTesting(PeerConnectionInterface* Connection);
// Holds (true) the outgoing messages of one of the layer's data channels in the layer, in order, as
// a transport that takes nothing would: the buffered amount grows by each message and Send refuses
// past the limit as it always does. Backlog bytes, counted from the hold on, stand for messages the
// transport still held from before, so that a test reaches the limit without moving megabytes.
// Releasing (false) drops the backlog, hands the held messages to the transport in order, and
// reports the drop as a buffered-amount change on the signalling thread (as the hold's rise). Any
// thread.
void SetSendHeldForTesting(DataChannelInterface* Channel, bool bHeld, uint64 Backlog = 0);
// The threads of the layer's kind (GstRuntime::IsLayerThread) now running.
int32 CountGStreamerThreadsForTesting();
// Reads the count again until it is 0 (true) or Seconds have passed (false): the kernel lists a
// joined thread for a moment after it ended, so one reading after a teardown can still see it.
bool WaitForNoGStreamerThreadForTesting(double Seconds = 30);
} // namespace LibRtc
