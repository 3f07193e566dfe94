// Remote descriptions written as the media server writes its offer. A description may give the
// DTLS role (a=setup) once at session level; webrtcbin takes it only from a media section. Two
// layer peers on loopback: the offer's a=setup moved to session level still connects and opens the
// channels. And the server's ICE-lite offer (session-level credentials, an ssltcp candidate beside
// the UDP one) is answered, and the layer, controlling, nominates a pair with checks signed with
// the offer's password.
#include "RtcTestPeers.h"
#include "RtcTestStunServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace LibRtcTest;

namespace
{
// Moves every section's a=setup line to one line at session level.
void SetupAtSessionLevel(std::string& Sdp)
{
	std::string Setup;
	size_t At;
	while ((At = Sdp.find("a=setup:")) != std::string::npos)
	{
		const size_t End = Sdp.find("\r\n", At);
		Setup = Sdp.substr(At, End - At);
		Sdp.erase(At, End + 2 - At);
	}
	const size_t FirstSection = Sdp.find("m=");
	if (!Setup.empty() && FirstSection != std::string::npos)
	{
		Sdp.insert(FirstSection, Setup + "\r\n");
	}
}
} // namespace

TEST(RemoteDescription, ASessionLevelSetupConnectsAsASectionLevelOne)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	ASSERT_TRUE(Bob.Create()) << Bob.Failure;
	Alice.ConnectTo(Bob);
	Bob.ConnectTo(Alice);
	std::string Moved;
	ASSERT_EQ(Negotiate(Alice, Bob, false, [&](std::string& Offer) {
		SetupAtSessionLevel(Offer);
		Moved = Offer;
	}), "");
	ASSERT_NE(Moved.find("a=setup:actpass\r\nm="), std::string::npos) << "the offer was not changed as meant";
	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		SCOPED_TRACE(Peer->Name);
		EXPECT_TRUE(Peer->WaitFor([Peer] { return Peer->AllChannelsOpen(); }));
		EXPECT_TRUE(Peer->WaitForIce(FPc::kIceConnectionConnected));
	}
}

// The observer of a remote description may let go of the last reference to the connection (its
// owner ending with the answer); applying the description then ends on a connection the layer keeps
// until its last step, and the connection goes on the signalling thread.
TEST(RemoteDescription, AnObserverReleasingTheConnectionInItsAnswerEndsItCleanly)
{
	class FReleasingObserver : public SetSessionDescriptionObserver
	{
	public:
		void OnSuccess() override { Finish(true); }
		void OnFailure(RTCError) override { Finish(false); }
		void Finish(bool bSucceeded)
		{
			Connection = nullptr;
			std::lock_guard Lock(Mutex);
			Result = bSucceeded ? 1 : 0;
			Done.notify_all();
		}
		TStrongPtr<PeerConnectionInterface> Connection;
		std::mutex Mutex;
		std::condition_variable Done;
		int Result = -1;
	};
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	ASSERT_TRUE(Bob.Create()) << Bob.Failure;
	std::string Offer;
	ASSERT_EQ(CreateDescription(Alice, true, false, Offer), "");
	std::unique_ptr<SessionDescriptionInterface> Description = CreateSessionDescription(SdpType::kOffer, Offer, nullptr);
	ASSERT_TRUE(Description);
	auto Observer = MakeStrong<FReleasingObserver>();
	Observer->Connection = std::move(Bob.Connection);
	PeerConnectionInterface* Connection = Observer->Connection.Get();
	Connection->SetRemoteDescription(Observer, std::move(Description));
	std::unique_lock Lock(Observer->Mutex);
	ASSERT_TRUE(Observer->Done.wait_for(Lock, std::chrono::seconds(30), [&] { return Observer->Result != -1; }));
	EXPECT_EQ(Observer->Result, 1);
}

TEST(RemoteDescription, AnIceLiteServersOfferIsAnsweredAndTheLayerNominatesItsPair)
{
	const std::string Ufrag = "srvufrag";
	const std::string Password = "theserverspasswordforice";
	FIceLiteAnswerer Server(Ufrag, Password, "127.0.0.1");
	ASSERT_TRUE(Server.bBound);
	std::string Fingerprint = "sha-256 ";
	for (int Index = 0; Index < 32; ++Index)
	{
		Fingerprint += Index == 0 ? "AB" : ":AB";
	}
	const std::string Offer = "v=0\r\no=- 4497464085605897243 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\n"
							  "a=msid-semantic:WMS *\r\na=group:BUNDLE application\r\na=ice-ufrag:" + Ufrag + "\r\na=ice-pwd:" + Password +
		"\r\na=fingerprint:" + Fingerprint + "\r\na=setup:actpass\r\n"
		"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\na=sctp-port:5000\r\n"
		"a=max-message-size:262144\r\na=mid:application\r\n"
		"a=candidate:0 1 UDP 2122318079 127.0.0.1 " + std::to_string(Server.Port) + " typ host\r\n"
		"a=candidate:0 1 ssltcp 1350566143 127.0.0.1 443 typ host\r\n";
	FTestPeer Bob("Bob");
	ASSERT_TRUE(Bob.Create()) << Bob.Failure;
	ASSERT_EQ(ApplyDescription(Bob, false, SdpType::kOffer, Offer), "");
	std::string Answer;
	ASSERT_EQ(CreateDescription(Bob, false, false, Answer), "");
	ASSERT_EQ(ApplyDescription(Bob, true, SdpType::kAnswer, Answer), "");
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (Server.Nominations.load() == 0 && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_GT(Server.Nominations.load(), 0) << "no check nominated its pair";
	EXPECT_GT(Server.Controlling.load(), 0) << "the layer did not take the controlling role";
	EXPECT_EQ(Server.Refused.load(), 0) << "a check was not signed with the offer's password";
}
