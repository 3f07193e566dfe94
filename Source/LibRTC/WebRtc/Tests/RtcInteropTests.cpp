// Interop with another WebRTC stack: an aiortc peer (Tests/aiortc_peer.py) answers the layer's
// offer, and the three negotiated channels carry binary both ways; an answer whose fingerprint was
// tampered with fails the connection. Each scenario runs in a network namespace of its own, in a
// fresh process (RtcAiortcPeer.h).
#include "RtcAiortcPeer.h"
#include "RtcSdp.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace LibRtcTest;

namespace
{
// Offers to aiortc (candidates inside the offer: aiortc does not take them trickled before its
// answer), applies its answer, changed by Tamper when given. Empty on success.
std::string NegotiateWithAiortc(FTestPeer& Alice, FAiortcPeer& Aiortc, const std::function<void(std::string&)>& Tamper)
{
	std::string Offer;
	const std::string Failure = OfferWithCandidates(Alice, Offer);
	if (!Failure.empty())
	{
		return Failure;
	}
	Aiortc.Send("{\"type\": \"offer\", \"sdp\": " + JsonString(Offer) + "}");
	std::string Answer = AnswerSdp(Aiortc.ReadLineWith("\"answer\""));
	if (Answer.empty())
	{
		return "aiortc gave no answer";
	}
	if (Tamper)
	{
		Tamper(Answer);
	}
	return ApplyDescription(Alice, false, SdpType::kAnswer, Answer);
}

// Creates Alice in the test's namespace, negotiates with an aiortc peer (Tamper, when set, changing
// its answer first) and runs Check on the pair: the lines of whatever failed.
std::string AgainstAiortc(const std::function<void(std::string&)>& Tamper,
	const std::function<void(FTestPeer&, FAiortcPeer&, FMismatches&)>& Check, FPeerOptions Options = {}, bool bPeerApart = false)
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure;
	}
	FMismatches Mismatches;
	FAiortcPeer Aiortc({}, bPeerApart);
	if (bPeerApart && !Aiortc.bMoved)
	{
		return "the aiortc peer got no namespace of its own\n";
	}
	Options.AllowedAddresses = {"10.78.0.1"};
	FTestPeer Alice("Alice", Options);
	if (!Alice.Create())
	{
		return Alice.Failure + "\n";
	}
	Failure = NegotiateWithAiortc(Alice, Aiortc, Tamper);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Check(Alice, Aiortc, Mismatches);
	return Mismatches.Lines;
}

bool HasReceived(const FTestPeer& Peer, int Index, const std::vector<uint8>& Message)
{
	const std::vector<std::vector<uint8>>& Received = Peer.Channels[Index].Received;
	return std::find(Received.begin(), Received.end(), Message) != Received.end();
}

// Connected with every channel open, then the index of the next ICE state Alice reports.
size_t ConnectedWithAiortc(FTestPeer& Alice, FMismatches& Mismatches)
{
	Mismatches.Expect(Alice.WaitFor([&] { return Alice.AllChannelsOpen(); }, 30), "the channels did not open");
	Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionConnected), "ICE did not report connected");
	std::lock_guard Lock(Alice.Mutex);
	return Alice.IceStates.size();
}

std::string InteropScenario()
{
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		Mismatches.Expect(Alice.WaitFor([&] { return Alice.AllChannelsOpen(); }, 30), "the channels did not open");
		Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionConnected), "ICE did not report connected");
		for (int Index = 0; Index < 3; ++Index)
		{
			const std::string Label = ChannelKinds[Index].Label;
			// aiortc's greeting on each channel, as binary.
			const std::string Greeting = "aiortc:" + Label;
			Mismatches.Expect(Alice.WaitFor([&] { return HasReceived(Alice, Index, {Greeting.begin(), Greeting.end()}); }),
				("no greeting from aiortc on " + Label).c_str());
			// Our binary message (every byte value class) arrives and comes back echoed.
			const std::vector<uint8> Bytes = {0x00, 0xFF, 0x80, static_cast<uint8>(Index), 0x0A};
			Mismatches.Expect(SendBytes(Alice, Index, Bytes), ("the layer could not send on " + Label).c_str());
			Mismatches.Expect(!Aiortc.ReadLineWith("\"kind\": \"binary\", \"hex\": \"" + Hex(Bytes) + "\"").empty(),
				("aiortc did not receive the message as binary on " + Label).c_str());
			std::vector<uint8> Echo = {'e', 'c', 'h', 'o', ':'};
			Echo.insert(Echo.end(), Bytes.begin(), Bytes.end());
			Mismatches.Expect(Alice.WaitFor([&] { return HasReceived(Alice, Index, Echo); }), ("no echo from aiortc on " + Label).c_str());
		}
	});
}

// A buffer marked as text reaches aiortc's application as text, on every channel, and one marked
// binary as bytes even when its bytes are printable.
std::string TextInteropScenario()
{
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		ConnectedWithAiortc(Alice, Mismatches);
		for (int Index = 0; Index < 3; ++Index)
		{
			const std::string Label = ChannelKinds[Index].Label;
			for (const bool bBinary : {false, true})
			{
				const std::string Text = std::string(bBinary ? "bytes on " : "text on ") + Label;
				const std::vector<uint8> Bytes(Text.begin(), Text.end());
				Mismatches.Expect(Alice.Channels[Index].Channel->Send(DataBuffer(Bytes, bBinary)), ("the layer could not send " + Text).c_str());
				const std::string Kind = bBinary ? "binary" : "text";
				Mismatches.Expect(!Aiortc.ReadLineWith("\"kind\": \"" + Kind + "\", \"hex\": \"" + Hex(Bytes) + "\"").empty(),
					("aiortc did not receive " + Text + " as " + Kind).c_str());
			}
		}
	});
}

std::string TamperedInteropScenario()
{
	const auto Tamper = [](std::string& Answer) {
		std::string Fingerprint = FindFingerprint(Answer);
		char& Digit = Fingerprint[Fingerprint.size() - 1];
		Digit = Digit == 'A' ? 'B' : 'A';
		Answer = ReplaceFingerprint(Answer, Fingerprint);
	};
	return AgainstAiortc(Tamper, [](FTestPeer& Alice, FAiortcPeer&, FMismatches& Mismatches) {
		Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionFailed, 30), "a tampered fingerprint did not fail the connection");
		for (int Index = 0; Index < 3; ++Index)
		{
			Mismatches.Expect(Alice.Channels[Index].Channel->state() != DataChannelInterface::kOpen, "a channel opened");
			std::lock_guard Lock(Alice.Mutex);
			Mismatches.Expect(Alice.Channels[Index].Received.empty(), "data arrived from a refused peer");
		}
	});
}
// aiortc sends nothing but its consent checks, and answers ours: the connection stays connected
// through a minute of silence at the default time-outs (disconnected after 2.5 s without a packet,
// failed after 30 s), and still carries a message afterwards.
std::string IdleScenario()
{
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		const size_t Connected = ConnectedWithAiortc(Alice, Mismatches);
		const bool bChanged = Alice.WaitFor([&] { return Alice.IceStates.size() > Connected; }, 60);
		{
			std::lock_guard Lock(Alice.Mutex);
			Mismatches.Expect(!bChanged, ("a healthy idle connection changed state: " + testing::PrintToString(Alice.IceStates)).c_str());
		}
		const std::vector<uint8> Bytes = {'a', 'f', 't', 'e', 'r'};
		Mismatches.Expect(SendBytes(Alice, 0, Bytes), "the layer could not send after the silence");
		Mismatches.Expect(!Aiortc.ReadLineWith("\"hex\": \"" + Hex(Bytes) + "\"").empty(), "aiortc did not receive after the silence");
	});
}

// Seconds since Start.
double SecondsSince(std::chrono::steady_clock::time_point Start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// A socket of the layer's own host that sends a 10-byte datagram, no STUN message, every 200 ms to
// the local end of the layer's selected pair, as any stranger on the network may: it speaks for
// nobody, so it must keep no dead connection alive.
class FStranger
{
public:
	explicit FStranger(int Port)
	{
		Socket = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in Own{};
		Own.sin_family = AF_INET;
		Own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (Socket < 0 || bind(Socket, reinterpret_cast<const sockaddr*>(&Own), sizeof(Own)) != 0)
		{
			return;
		}
		sockaddr_in Layer{};
		Layer.sin_family = AF_INET;
		Layer.sin_port = htons(static_cast<uint16_t>(Port));
		inet_pton(AF_INET, "10.78.0.1", &Layer.sin_addr);
		Sender = std::thread([this, Layer] {
			static const char Junk[10] = {'n', 'o', 't', ' ', 'a', ' ', 'S', 'T', 'U', 'N'};
			std::unique_lock Lock(Mutex);
			while (!bStop)
			{
				if (sendto(Socket, Junk, sizeof(Junk), 0, reinterpret_cast<const sockaddr*>(&Layer), sizeof(Layer)) == sizeof(Junk))
				{
					++Sent;
				}
				Stopped.wait_for(Lock, std::chrono::milliseconds(200), [this] { return bStop; });
			}
		});
	}
	~FStranger()
	{
		{
			std::lock_guard Lock(Mutex);
			bStop = true;
		}
		Stopped.notify_all();
		if (Sender.joinable())
		{
			Sender.join();
		}
		if (Socket >= 0)
		{
			close(Socket);
		}
	}
	int SentCount()
	{
		std::lock_guard Lock(Mutex);
		return Sent;
	}

private:
	int Socket = -1;
	std::mutex Mutex;
	std::condition_variable Stopped;
	bool bStop = false;
	int Sent = 0;
	std::thread Sender;
};

// The local port of the pair Alice selected last, or 0.
int SelectedLocalPort(FTestPeer& Alice)
{
	std::lock_guard Lock(Alice.Mutex);
	return Alice.SelectedPairs.empty() ? 0 : Alice.SelectedPairs.back().selected_candidate_pair.local.port;
}

// aiortc, in a namespace of its own, loses its link: nothing of it arrives any more. Disconnected
// after the receiving time-out (1 s), then failed after the inactive one (5 s), never connected in
// between. With bStranger, a stranger's datagrams reach the layer's port all the while.
std::string VanishedPeerScenario(bool bStranger)
{
	FPeerOptions Options;
	Options.Configuration.receiving_timeout = 1000;
	Options.Configuration.ice_inactive_timeout = 5000;
	return AgainstAiortc({}, [bStranger](FTestPeer& Alice, FAiortcPeer&, FMismatches& Mismatches) {
		const size_t Connected = ConnectedWithAiortc(Alice, Mismatches);
		const int Port = SelectedLocalPort(Alice);
		Mismatches.Expect(Port != 0, "no selected pair was reported");
		Mismatches.Expect(std::system("ip link set qnva down") == 0, "the peer's link could not be taken down");
		const std::chrono::steady_clock::time_point Vanished = std::chrono::steady_clock::now();
		std::optional<FStranger> Stranger;
		if (bStranger)
		{
			Stranger.emplace(Port);
		}
		const bool bDisconnected = Alice.WaitForIce(FPc::kIceConnectionDisconnected, 15);
		const double DisconnectedAfter = SecondsSince(Vanished);
		// The connection state follows the ICE state in the same report: waiting for it sees both.
		const bool bFailed = Alice.WaitFor([&] {
			return !Alice.ConnectionStates.empty() && Alice.ConnectionStates.back() == FPc::PeerConnectionState::kFailed;
		}, 15);
		const double FailedAfter = SecondsSince(Vanished);
		std::fprintf(stderr, "%s: disconnected after %.1f s, failed after %.1f s\n", bStranger ? "with a stranger" : "alone",
			DisconnectedAfter, FailedAfter);
		Mismatches.Expect(bDisconnected, "the vanished peer was not reported disconnected");
		Mismatches.Expect(bFailed, "the vanished peer was not reported failed");
		Mismatches.Expect(!Stranger || Stranger->SentCount() > 5, "the stranger sent nothing");
		std::lock_guard Lock(Alice.Mutex);
		const std::vector<FPc::IceConnectionState> After(Alice.IceStates.begin() + static_cast<std::ptrdiff_t>(Connected), Alice.IceStates.end());
		const std::vector<FPc::IceConnectionState> Expected = {FPc::kIceConnectionDisconnected, FPc::kIceConnectionFailed};
		Mismatches.Expect(After == Expected, ("states after the peer vanished: " + testing::PrintToString(After)).c_str());
		const size_t Tail = std::min<size_t>(Alice.ConnectionStates.size(), 2);
		const std::vector<FPc::PeerConnectionState> ConnectionAfter(Alice.ConnectionStates.end() - static_cast<std::ptrdiff_t>(Tail),
			Alice.ConnectionStates.end());
		Mismatches.Expect(ConnectionAfter == std::vector<FPc::PeerConnectionState>{FPc::PeerConnectionState::kDisconnected,
			FPc::PeerConnectionState::kFailed}, "the connection state did not follow");
	}, Options, true);
}

// aiortc keeps its link and keeps sending (it echoes a message the layer sends every 200 ms) but
// stops answering binding requests, as a media plane that lost its state and only forwards would:
// the peer no longer consents, so the connection fails after the inactive time-out (5 s), while
// what it still receives keeps it from being reported disconnected first.
std::string UnansweredChecksScenario()
{
	FPeerOptions Options;
	Options.Configuration.receiving_timeout = 1000;
	Options.Configuration.ice_inactive_timeout = 5000;
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		const size_t Connected = ConnectedWithAiortc(Alice, Mismatches);
		Aiortc.Send(R"({"type": "ignore-checks"})");
		Mismatches.Expect(!Aiortc.ReadLineWith("\"ignoring\"").empty(), "aiortc did not stop answering");
		const std::chrono::steady_clock::time_point Stopped = std::chrono::steady_clock::now();
		bool bFailed = false;
		for (int Sent = 0; Sent < 75 && !bFailed; ++Sent)
		{
			SendBytes(Alice, 0, {'t', 'i', 'c', 'k', static_cast<uint8>(Sent)});
			bFailed = Alice.WaitFor([&] { return Alice.IceStates.size() > Connected && Alice.IceStates.back() == FPc::kIceConnectionFailed; },
				0.2);
		}
		std::fprintf(stderr, "unanswered checks: failed after %.1f s\n", SecondsSince(Stopped));
		Mismatches.Expect(bFailed, "a peer that stopped answering the consent checks was not reported failed");
		std::lock_guard Lock(Alice.Mutex);
		const std::vector<FPc::IceConnectionState> After(Alice.IceStates.begin() + static_cast<std::ptrdiff_t>(Connected), Alice.IceStates.end());
		Mismatches.Expect(After == std::vector<FPc::IceConnectionState>{FPc::kIceConnectionFailed},
			("states after the checks went unanswered: " + testing::PrintToString(After)).c_str());
		Mismatches.Expect(Alice.Channels[0].Received.size() > 5, "aiortc's echoes did not keep arriving");
	}, Options);
}
} // namespace

TEST(RtcInteropLiveness, AnIdleConnectionWithAiortcStaysConnectedThroughAMinuteOfSilence)
{
	ExpectInNamespace(&IdleScenario);
}

TEST(RtcInteropLiveness, AVanishedAiortcPeerIsReportedDisconnectedThenFailed)
{
	ExpectInNamespace(+[] { return VanishedPeerScenario(false); });
}

TEST(RtcInteropLiveness, AStrangersDatagramsKeepAVanishedPeersConnectionFromNeitherState)
{
	ExpectInNamespace(+[] { return VanishedPeerScenario(true); });
}

TEST(RtcInteropLiveness, APeerThatSendsButNoLongerAnswersTheConsentChecksIsReportedFailed)
{
	ExpectInNamespace(&UnansweredChecksScenario);
}

TEST(RtcInterop, AnAiortcPeerCarriesBinaryOnAllThreeChannelsBothWays)
{
	ExpectInNamespace(&InteropScenario);
}

TEST(RtcInterop, TextSentByTheLayerArrivesAtAiortcAsText)
{
	ExpectInNamespace(&TextInteropScenario);
}

TEST(RtcInterop, ATamperedFingerprintFailsTheConnectionWithAiortc)
{
	ExpectInNamespace(&TamperedInteropScenario);
}
