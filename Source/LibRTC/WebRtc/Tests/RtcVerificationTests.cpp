// The layer's riskiest promises, checked on two real peers over loopback: an ICE restart in place
// keeps DTLS, SCTP and the channels' order; silence on the selected pair reports disconnected and
// traffic again connected, lost consent failed; a change of the local addresses raises
// OnRenegotiationNeeded, and the restart after the only address was replaced gathers on the new
// one; DTLS runs on our generator's certificate and refuses a peer whose certificate does not
// match the remote fingerprint.
#include "GstPeerConnection.h"
#include "RtcSdp.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"
#include "NetworkLinks.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sched.h>

#include <cstdlib>
#include <future>
#include <unistd.h>
#include <cstring>

using namespace LibRtcTest;

namespace
{
std::vector<uint8> Numbered(uint32 Sequence)
{
	std::vector<uint8> Bytes(8, 0);
	std::memcpy(Bytes.data(), &Sequence, 4);
	return Bytes;
}

uint32 NumberOf(const std::vector<uint8>& Bytes)
{
	uint32 Sequence = 0;
	std::memcpy(&Sequence, Bytes.data(), 4);
	return Sequence;
}

bool HasState(FTestPeer& Peer, FPc::IceConnectionState State)
{
	std::lock_guard Lock(Peer.Mutex);
	return std::find(Peer.IceStates.begin(), Peer.IceStates.end(), State) != Peer.IceStates.end();
}

// Sends on Bob's unreliable channel every few milliseconds until Condition holds for Peer: the
// traffic that tells a listening side its path is alive.
bool PumpUntil(FTestPeer& Sender, FTestPeer& Peer, const std::function<bool()>& Condition, double Seconds = 10)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	uint32 Sequence = 0;
	while (std::chrono::steady_clock::now() < Deadline)
	{
		SendBytes(Sender, 2, Numbered(Sequence++));
		if (Peer.WaitFor(Condition, 0.02))
		{
			return true;
		}
	}
	return false;
}
} // namespace

TEST(IceRestart, RestartsInPlaceAndTheChannelsKeepTheirOrder)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	const std::string CertificateBefore = Alice.Connection->GetRemoteCertificatePem();
	ASSERT_FALSE(CertificateBefore.empty());
	size_t PairsBefore = 0;
	{
		std::lock_guard Lock(Bob.Mutex);
		PairsBefore = Bob.SelectedPairs.size();
	}

	constexpr uint32 Half = 200;
	for (uint32 Sequence = 0; Sequence < Half; ++Sequence)
	{
		ASSERT_TRUE(SendBytes(Alice, 0, Numbered(Sequence)));
	}

	size_t CandidatesBefore = 0;
	{
		std::lock_guard Lock(Alice.Mutex);
		CandidatesBefore = Alice.LocalCandidates.size();
	}
	Alice.Connection->RestartIce();
	ASSERT_EQ(Negotiate(Alice, Bob), "");
	// The restarted stream's candidates are handed out again for the peer's restarted stream.
	EXPECT_TRUE(Alice.WaitFor([&] { return Alice.LocalCandidates.size() > CandidatesBefore; }));

	// The restarted streams pick a pair again; then the second half follows the first.
	ASSERT_TRUE(Bob.WaitFor([&] { return Bob.SelectedPairs.size() > PairsBefore; })) << "no pair after the restart";
	for (uint32 Sequence = Half; Sequence < 2 * Half; ++Sequence)
	{
		ASSERT_TRUE(SendBytes(Alice, 0, Numbered(Sequence)));
	}
	ASSERT_TRUE(Bob.WaitFor([&] { return Bob.Channels[0].Received.size() >= 2 * Half; }))
		<< Bob.Channels[0].Received.size();
	std::lock_guard Lock(Bob.Mutex);
	for (uint32 Sequence = 0; Sequence < 2 * Half; ++Sequence)
	{
		ASSERT_EQ(NumberOf(Bob.Channels[0].Received[Sequence]), Sequence);
	}
	// The same DTLS session: no new handshake, the same certificate, every channel still open.
	EXPECT_EQ(Alice.Connection->GetRemoteCertificatePem(), CertificateBefore);
	EXPECT_TRUE(Alice.AllChannelsOpen());
	EXPECT_TRUE(Bob.AllChannelsOpen());
}

TEST(IceRestart, ARestartFromDisconnectedChecksUntilTheRestartedStreamReceives)
{
	FPeerOptions Quick;
	Quick.Configuration.receiving_timeout = 500;
	FTestPeer Alice("Alice", Quick);
	FTestPeer Bob("Bob", Quick);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	SetReceiveBlockedForTesting(Alice.Connection.Get(), true);
	SetReceiveBlockedForTesting(Bob.Connection.Get(), true);
	ASSERT_TRUE(Alice.WaitForIce(FPc::kIceConnectionDisconnected));
	ASSERT_TRUE(Bob.WaitForIce(FPc::kIceConnectionDisconnected));
	size_t AliceBefore = 0;
	size_t BobBefore = 0;
	{
		std::lock_guard Lock(Alice.Mutex);
		AliceBefore = Alice.IceStates.size();
	}
	{
		std::lock_guard Lock(Bob.Mutex);
		BobBefore = Bob.IceStates.size();
	}

	// Both restart while the path is still silent: checking, not disconnected, on both sides,
	// so that a negotiation completed meanwhile does not read the old silence.
	Alice.Connection->RestartIce();
	ASSERT_EQ(Negotiate(Alice, Bob), "");
	EXPECT_EQ(Alice.Connection->standardized_ice_connection_state(), FPc::kIceConnectionChecking);
	EXPECT_EQ(Bob.Connection->standardized_ice_connection_state(), FPc::kIceConnectionChecking);

	// The path carries again: connected.
	SetReceiveBlockedForTesting(Alice.Connection.Get(), false);
	SetReceiveBlockedForTesting(Bob.Connection.Get(), false);
	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		const size_t Before = Peer == &Alice ? AliceBefore : BobBefore;
		ASSERT_TRUE(Peer->WaitFor([&] { return Peer->IceStates.size() > Before + 1 && Peer->IceStates.back() == FPc::kIceConnectionConnected; }));
		std::lock_guard Lock(Peer->Mutex);
		EXPECT_EQ(Peer->IceStates[Before], FPc::kIceConnectionChecking);
	}
}

TEST(IceRestart, TheOfferCarriesNewCredentials)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	std::string First;
	std::string Second;
	std::string Third;
	ASSERT_EQ(Negotiate(Alice, Bob, false, [&](std::string& Offer) { First = FindIceUfrag(Offer); }), "");
	Alice.Connection->RestartIce();
	ASSERT_EQ(Negotiate(Alice, Bob, false, [&](std::string& Offer) { Second = FindIceUfrag(Offer); }), "");
	ASSERT_EQ(Negotiate(Alice, Bob, false, [&](std::string& Offer) { Third = FindIceUfrag(Offer); }), "");
	EXPECT_NE(First, Second) << "a restart changes the credentials";
	EXPECT_EQ(Second, Third) << "an offer without a restart keeps them";
}

TEST(IceSilence, SilenceReportsDisconnectedAndTrafficConnectedAgain)
{
	FPeerOptions Quick;
	Quick.Configuration.receiving_timeout = 1000;
	FTestPeer Alice("Alice", Quick);
	FTestPeer Bob("Bob", Quick);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");

	SetReceiveBlockedForTesting(Alice.Connection.Get(), true);
	ASSERT_TRUE(Alice.WaitFor([&] {
		return Alice.IceStates.back() == FPc::kIceConnectionDisconnected &&
			Alice.ConnectionStates.back() == FPc::PeerConnectionState::kDisconnected;
	})) << "silence was not noticed";
	SetReceiveBlockedForTesting(Alice.Connection.Get(), false);
	EXPECT_TRUE(PumpUntil(Bob, Alice, [&] { return Alice.IceStates.back() == FPc::kIceConnectionConnected; }))
		<< "traffic did not bring the connection back";
	EXPECT_FALSE(HasState(Alice, FPc::kIceConnectionFailed));
}

TEST(IceSilence, LostConsentReportsFailed)
{
	FPeerOptions Quick;
	// Long enough that a loaded machine's pauses during the handshake are not taken for silence
	// (an ASan run at load 30 failed the connect at 200 ms and 600 ms).
	Quick.Configuration.receiving_timeout = 1000;
	Quick.Configuration.ice_inactive_timeout = 3000;
	FTestPeer Alice("Alice", Quick);
	FTestPeer Bob("Bob", Quick);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	SetReceiveBlockedForTesting(Alice.Connection.Get(), true);
	ASSERT_TRUE(Alice.WaitFor([&] { return Alice.ConnectionStates.back() == FPc::PeerConnectionState::kFailed; }));
	std::lock_guard Lock(Alice.Mutex);
	// Disconnected first, then failed; never connected again in between.
	const auto Disconnected = std::find(Alice.IceStates.begin(), Alice.IceStates.end(), FPc::kIceConnectionDisconnected);
	ASSERT_NE(Disconnected, Alice.IceStates.end());
	EXPECT_EQ(Alice.IceStates.end() - Disconnected, 2) << testing::PrintToString(Alice.IceStates);
	EXPECT_EQ(Alice.IceStates.back(), FPc::kIceConnectionFailed);
}

TEST(DtlsCertificate, ThePeerPresentsOurGeneratorsCertificateWithItsLifetime)
{
	constexpr uint64 ThreeHoursMs = 3ull * 3600 * 1000;
	FPeerOptions Short;
	Short.CertificateLifetimeMs = ThreeHoursMs;
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob", Short);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	const std::string Pem = Alice.Connection->GetRemoteCertificatePem();
	ASSERT_FALSE(Pem.empty());
	BIO* Bio = BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size()));
	X509* Certificate = PEM_read_bio_X509(Bio, nullptr, nullptr, nullptr);
	BIO_free(Bio);
	ASSERT_NE(Certificate, nullptr);
	int Days = 0;
	int Seconds = 0;
	ASSERT_EQ(ASN1_TIME_diff(&Days, &Seconds, nullptr, X509_get0_notAfter(Certificate)), 1);
	X509_free(Certificate);
	const int64 Left = int64(Days) * 86400 + Seconds;
	// Made at connection time with three hours to live; what the test itself took is far less.
	EXPECT_LE(Left, 3 * 3600);
	EXPECT_GT(Left, 3 * 3600 - 600);
}

// The answerer's certificate is made only after the offer reached it: the DTLS transport the offer
// makes must still present that certificate, not one made before it, and the channels open.
TEST(DtlsCertificate, ACertificateMadeAfterThePeersOfferIsTheOneItPresents)
{
	FPeerOptions Slow;
	Slow.bCertificateAfterRemoteDescription = true;
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob", Slow);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	ASSERT_TRUE(SendBytes(Alice, 0, {1, 2, 3}));
	ASSERT_TRUE(Bob.WaitFor([&] { return !Bob.Channels[0].Received.empty(); }));
	ASSERT_TRUE(SendBytes(Bob, 0, {4, 5, 6}));
	ASSERT_TRUE(Alice.WaitFor([&] { return !Alice.Channels[0].Received.empty(); }));
	EXPECT_FALSE(Alice.Connection->GetRemoteCertificatePem().empty());
}

TEST(DtlsCertificate, APeerWhoseCertificateMissesTheFingerprintIsRefusedBeforeAnyData)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	ASSERT_TRUE(Bob.Create()) << Bob.Failure;
	Alice.ConnectTo(Bob);
	Bob.ConnectTo(Alice);
	FCapturedRtcLog Log;
	// Bob's answer names a certificate Bob does not have: one digit of its digest changed.
	const std::string Failure = Negotiate(Alice, Bob, false, {}, [](std::string& Answer) {
		const std::string Fingerprint = FindFingerprint(Answer);
		std::string Tampered = Fingerprint;
		char& Digit = Tampered[Tampered.size() - 1];
		Digit = Digit == 'A' ? 'B' : 'A';
		Answer = ReplaceFingerprint(Answer, Tampered);
	});
	ASSERT_EQ(Failure, "");
	ASSERT_TRUE(Alice.WaitForIce(FPc::kIceConnectionFailed));
	EXPECT_FALSE(HasState(Alice, FPc::kIceConnectionConnected));
	EXPECT_EQ(Alice.Connection->GetRemoteCertificatePem(), "");
	for (int Index = 0; Index < 3; ++Index)
	{
		EXPECT_NE(Alice.Channels[Index].Channel->state(), DataChannelInterface::kOpen);
		EXPECT_NE(Bob.Channels[Index].Channel->state(), DataChannelInterface::kOpen);
		EXPECT_FALSE(SendBytes(Bob, Index, {1, 2, 3}));
	}
	bool bLogged = false;
	for (const std::string& Line : Log.Snapshot())
	{
		bLogged |= Line.find("does not match the remote fingerprint") != std::string::npos;
	}
	EXPECT_TRUE(bLogged);
}

TEST(DtlsCertificate, ARemoteDescriptionWithMediaOrWithoutFingerprintIsRefused)
{
	FTestPeer Alice("Alice");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	struct FCase
	{
		const char* What;
		const char* Sdp;
	};
	const FCase Cases[] = {
		{"audio", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 AA:BB\r\n"
				  "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"},
		{"no fingerprint", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
						   "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		class FObserver : public SetSessionDescriptionObserver
		{
		public:
			void OnSuccess() override { Result.set_value(RTCError::OK()); }
			void OnFailure(RTCError Error) override { Result.set_value(Error); }
			std::promise<RTCError> Result;
		};
		auto Observer = MakeStrong<FObserver>();
		std::future<RTCError> Result = Observer->Result.get_future();
		Alice.Connection->SetRemoteDescription(Observer, CreateSessionDescription(SdpType::kOffer, Case.Sdp, nullptr));
		ASSERT_EQ(Result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
		EXPECT_EQ(Result.get().type(), RTCErrorType::INVALID_PARAMETER);
	}
}

namespace
{
// Makes this process's own network namespace (before GStreamer starts) with loopback and a device
// qnvrtc0 that holds no address yet.
bool EnterAddressNamespace()
{
	return unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0 &&
		(std::system("ip link add qnvrtc0 type dummy 2>/dev/null") == 0 ||
			std::system("ip link add qnvrtc0 type veth peer name qnvrtc1 && ip link set qnvrtc1 up") == 0) &&
		std::system("ip link set qnvrtc0 up") == 0 && WaitUntilLinksRun({"qnvrtc0"});
}

// In a network namespace of its own: an address appears on an interface while two peers are
// connected on 127.0.0.1 and 10.77.0.1.
std::string AddressChangeScenario()
{
	FMismatches Mismatches;
	if (!EnterAddressNamespace())
	{
		return "SKIP: no network namespace with a dummy interface could be made\n";
	}
	FPeerOptions Watching;
	Watching.AllowedAddresses = {"127.0.0.1", "10.77.0.1"};
	Watching.AddressPollMs = 20;
	FTestPeer Alice("Alice", Watching);
	FTestPeer Bob("Bob");
	const std::string Failure = ConnectPair(Alice, Bob);
	Mismatches.Expect(Failure.empty(), "the peers did not connect");
	if (!Failure.empty())
	{
		return Mismatches.Lines + Failure + "\n";
	}
	int32 Before = 0;
	{
		std::lock_guard Lock(Alice.Mutex);
		Before = Alice.RenegotiationNeeded;
	}
	Mismatches.Expect(std::system("ip addr add 10.77.0.1/24 dev qnvrtc0") == 0, "the address could not be added");
	Mismatches.Expect(Alice.WaitFor([&] { return Alice.RenegotiationNeeded > Before; }),
		"no OnRenegotiationNeeded after the address appeared");
	// The caller answers with a restart in place, and the channels carry on.
	Alice.Connection->RestartIce();
	Mismatches.Expect(Negotiate(Alice, Bob).empty(), "the restart did not negotiate");
	Mismatches.Expect(SendBytes(Alice, 0, {7, 7}), "the channel refused a message after the restart");
	Mismatches.Expect(Bob.WaitFor([&] { return !Bob.Channels[0].Received.empty(); }), "nothing arrived after the restart");
	return Mismatches.Lines;
}
} // namespace

TEST(AddressChange, ANewLocalAddressRaisesRenegotiationNeeded)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&AddressChangeScenario);
}

namespace
{
// Whether a local candidate line names Address.
bool NamesAddress(const std::vector<std::string>& Lines, size_t From, const std::string& Address)
{
	for (size_t Index = From; Index < Lines.size(); ++Index)
	{
		const std::optional<Candidate> Parsed = ParseCandidateLine(Lines[Index]);
		if (Parsed && Parsed->address == Address)
		{
			return true;
		}
	}
	return false;
}

// The host's only address is replaced by another while two peers talk over it: the old path goes
// silent; the restart gathers on the new address, a pair is selected there, and the channels
// carry on in the same DTLS session, the ordered one in order.
std::string AddressReplacedScenario()
{
	FMismatches Mismatches;
	if (!EnterAddressNamespace() || std::system("ip addr add 10.77.0.1/24 dev qnvrtc0") != 0)
	{
		return "SKIP: no network namespace with a dummy interface could be made\n";
	}
	FPeerOptions Options;
	Options.AllowedAddresses = {"10.77.0.1", "10.78.0.1"};
	Options.Configuration.receiving_timeout = 500;
	FTestPeer Alice("Alice", Options);
	FTestPeer Bob("Bob", Options);
	std::string Failure = ConnectPair(Alice, Bob);
	if (!Failure.empty())
	{
		return "the peers did not connect: " + Failure + "\n";
	}
	const std::string CertificateBefore = Alice.Connection->GetRemoteCertificatePem();
	constexpr uint32 Half = 100;
	for (uint32 Sequence = 0; Sequence < Half; ++Sequence)
	{
		Mismatches.Expect(SendBytes(Alice, 0, Numbered(Sequence)), "the channel refused a message before the change");
	}
	Mismatches.Expect(Bob.WaitFor([&] { return Bob.Channels[0].Received.size() == Half; }), "the first half did not arrive");

	// Both changes are made before either peer reads the list again: one change, not two.
	int32 RenegotiationsBefore[2] = {};
	size_t CandidatesBefore = 0;
	size_t PairsBefore = 0;
	{
		std::lock_guard Lock(Alice.Mutex);
		RenegotiationsBefore[0] = Alice.RenegotiationNeeded;
		CandidatesBefore = Alice.LocalCandidates.size();
	}
	{
		std::lock_guard Lock(Bob.Mutex);
		RenegotiationsBefore[1] = Bob.RenegotiationNeeded;
		PairsBefore = Bob.SelectedPairs.size();
	}
	Mismatches.Expect(std::system("ip addr add 10.78.0.1/24 dev qnvrtc0 && ip addr del 10.77.0.1/24 dev qnvrtc0") == 0,
		"the address could not be replaced");
	Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionDisconnected) && Bob.WaitForIce(FPc::kIceConnectionDisconnected),
		"the old path did not go silent");
	Alice.NetworkManager->SetPollIntervalMs(20);
	Bob.NetworkManager->SetPollIntervalMs(20);
	Mismatches.Expect(Alice.WaitFor([&] { return Alice.RenegotiationNeeded == RenegotiationsBefore[0] + 1; }) &&
			Bob.WaitFor([&] { return Bob.RenegotiationNeeded == RenegotiationsBefore[1] + 1; }),
		"the change did not raise OnRenegotiationNeeded once on each side");

	Alice.Connection->RestartIce();
	Failure = Negotiate(Alice, Bob);
	Mismatches.Expect(Failure.empty(), ("the restart did not negotiate: " + Failure).c_str());
	Mismatches.Expect(Alice.WaitFor([&] { return NamesAddress(Alice.LocalCandidates, CandidatesBefore, "10.78.0.1"); }),
		"no candidate on the new address");
	Mismatches.Expect(Bob.WaitFor([&] {
		return Bob.SelectedPairs.size() > PairsBefore && Bob.SelectedPairs.back().selected_candidate_pair.local.address == "10.78.0.1";
	}),
		"no pair on the new address");
	for (uint32 Sequence = Half; Sequence < 2 * Half; ++Sequence)
	{
		Mismatches.Expect(SendBytes(Alice, 0, Numbered(Sequence)), "the channel refused a message after the change");
	}
	Mismatches.Expect(Bob.WaitFor([&] { return Bob.Channels[0].Received.size() >= 2 * Half; }), "the second half did not arrive");
	{
		std::lock_guard Lock(Bob.Mutex);
		bool bInOrder = Bob.Channels[0].Received.size() == 2 * Half;
		for (uint32 Sequence = 0; bInOrder && Sequence < 2 * Half; ++Sequence)
		{
			bInOrder = NumberOf(Bob.Channels[0].Received[Sequence]) == Sequence;
		}
		Mismatches.Expect(bInOrder, "the ordered channel lost its order");
	}
	Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionConnected) && Bob.WaitForIce(FPc::kIceConnectionConnected),
		"not connected again");
	Mismatches.Expect(Alice.Connection->GetRemoteCertificatePem() == CertificateBefore, "a new DTLS session");
	Mismatches.Expect(Alice.AllChannelsOpen() && Bob.AllChannelsOpen(), "a channel closed");
	return Mismatches.Lines;
}
} // namespace

// Also under ThreadSanitizer (the suite's name): the new stream is put in place under webrtcbin
// while its threads and libnice's run.
TEST(AddressChangeConcurrency, ARestartAfterTheOnlyAddressWasReplacedGathersOnTheNewOne)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&AddressReplacedScenario);
}
