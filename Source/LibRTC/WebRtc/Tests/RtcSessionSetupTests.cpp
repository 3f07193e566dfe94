// A remote description may give the DTLS role (a=setup) once at session level, as the media server
// does; webrtcbin takes it only from a media section. Two layer peers on loopback: the offer's
// section-level a=setup moved to session level still connects and opens the channels.
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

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
