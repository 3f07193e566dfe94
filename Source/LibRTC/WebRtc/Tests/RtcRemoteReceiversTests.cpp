// The remote receivers of an audio section when a sender's media and the description that names it
// race: webrtcbin gives the SSRC's pad as soon as its packets come, which may be before the
// description naming the SSRC is applied (a participant who joins while ours is being negotiated).
// Whatever the order, the receiver the pad feeds ends up under the description's stream id and is
// announced under it exactly once.
#include "RtcAudioSdp.h"
#include "RtcRemoteReceivers.h"
#include "RtcVoiceEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
std::string AudioOffer(const std::vector<std::pair<uint32, std::string>>& Streams)
{
	std::string Sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=setup:actpass\r\n"
					  "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=sendrecv\r\na=rtpmap:100 opus/48000/2\r\n";
	for (const auto& [Ssrc, Name] : Streams)
	{
		Sdp += "a=ssrc:" + std::to_string(Ssrc) + " cname:" + Name + "\r\n";
		Sdp += "a=ssrc:" + std::to_string(Ssrc) + " msid:" + Name + " audio-" + Name + "\r\n";
	}
	return Sdp + "a=mid:audio\r\n";
}

const std::string AliceOnly = AudioOffer({{1111, "alice"}});
const std::string AliceAndBob = AudioOffer({{1111, "alice"}, {2222, "bob"}});

// What the voice connection does on the signalling thread and the streaming thread, with the
// names it announces (each announcement: "SSRC=name").
class FReceiversHarness
{
public:
	using FReceivers = TRemoteReceivers<FAudioReceiver>;

	void ApplyRemote(const std::string& Sdp)
	{
		const FReceivers::FApplied Applied = Receivers.Apply(Sdp, ParseAudioSsrcStreams(Sdp));
		for (const TStrongPtr<FAudioReceiver>& Receiver : Applied.Added)
		{
			Announce(Receiver);
		}
	}
	// A pad of Ssrc: the receiver it feeds, and the announcement it posts when it made it.
	TStrongPtr<FAudioReceiver> Pad(uint32 Ssrc)
	{
		bool bNew = false;
		TStrongPtr<FAudioReceiver> Receiver = Receivers.FindOrAdd(Ssrc, &FindAudioSectionStreamId, bNew);
		if (bNew)
		{
			Posted.push_back(Receiver);
		}
		return Receiver;
	}
	void RunPosted()
	{
		for (const TStrongPtr<FAudioReceiver>& Receiver : Posted)
		{
			if (!Receiver->RemoteTrack()->IsEnded())
			{
				Announce(Receiver);
			}
		}
		Posted.clear();
	}

	FReceivers Receivers;
	std::vector<std::string> Announced;

private:
	void Announce(const TStrongPtr<FAudioReceiver>& Receiver)
	{
		if (Receivers.TakeAnnouncement(Receiver))
		{
			Announced.push_back(std::to_string(Receiver->ssrc()) + "=" + Receiver->RemoteTrack()->id());
		}
	}

	std::vector<TStrongPtr<FAudioReceiver>> Posted;
};

TEST(RtcRemoteReceivers, AStreamWhoseMediaComesBeforeItsDescriptionIsAnnouncedUnderItsStreamId)
{
	enum class EStep
	{
		Pad,
		RunPosted,
		ApplyBoth
	};
	struct FCase
	{
		const char* Name;
		std::vector<EStep> Steps;
		std::vector<std::string> Expected;
	};
	const FCase Cases[] = {
		{"description first", {EStep::ApplyBoth, EStep::Pad, EStep::RunPosted}, {"2222=bob"}},
		// The pad's own announcement under its guessed name (its SSRC) is corrected by the description.
		{"pad, its announcement, then the description", {EStep::Pad, EStep::RunPosted, EStep::ApplyBoth}, {"2222=2222", "2222=bob"}},
		{"pad, the description, then the pad's announcement", {EStep::Pad, EStep::ApplyBoth, EStep::RunPosted}, {"2222=bob"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FReceiversHarness Harness;
		Harness.ApplyRemote(AliceOnly);
		Harness.Announced.clear();
		TStrongPtr<FAudioReceiver> Fed;
		for (const EStep Step : Case.Steps)
		{
			switch (Step)
			{
			case EStep::Pad: Fed = Harness.Pad(2222); break;
			case EStep::RunPosted: Harness.RunPosted(); break;
			case EStep::ApplyBoth: Harness.ApplyRemote(AliceAndBob); break;
			}
		}
		EXPECT_EQ(Harness.Announced, Case.Expected);
		// The pad feeds the receiver the connection lists under bob's name.
		ASSERT_TRUE(Fed);
		EXPECT_EQ(Fed->RemoteTrack()->id(), "bob");
		EXPECT_EQ(Fed->stream_ids(), std::vector<std::string>{"bob"});
		EXPECT_EQ(Harness.Receivers.Live().size(), 2u);
	}
}

TEST(RtcRemoteReceivers, AStreamLeftOutAndNamedAgainIsAnnouncedAgain)
{
	FReceiversHarness Harness;
	Harness.ApplyRemote(AliceAndBob);
	const TStrongPtr<FAudioReceiver> First = Harness.Pad(2222);
	Harness.ApplyRemote(AliceOnly);
	EXPECT_TRUE(First->RemoteTrack()->IsEnded());
	Harness.ApplyRemote(AliceAndBob);
	EXPECT_EQ(Harness.Announced, (std::vector<std::string>{"1111=alice", "2222=bob", "2222=bob"}));
}
} // namespace
