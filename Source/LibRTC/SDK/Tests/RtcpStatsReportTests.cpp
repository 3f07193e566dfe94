// The three views of a statistics report over fixture reports: the round-trip time of the selected
// pair, the local candidate in use, the data channels' counts, and per-stream media figures (which
// RTP statistics match a stream, outbound before inbound, codecs, tracks and packet loss).
#include "Protocols/Rtcp/RtcpStatsReport.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
using FMembers = std::vector<std::pair<std::string, RTCStatsMember::FValue>>;

// Gathers fixture entries into one statistics report through chained Add calls and then wraps it
// in the class under test. The tests build a fresh one per report, so no entry leaks from one case
// into the next.
class FReportBuilder
{
public:
	FReportBuilder& Add(const std::string& Id, const std::string& Type, const FMembers& Members)
	{
		RTCStats Stats(Id, Type);
		for (const auto& [Name, Value] : Members)
		{
			// A std::monostate value is passed on like any other, which lets a case name a member
			// without giving it a value.
			Stats.Set(Name, Value);
		}
		// An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function
		// that returns a value. The chain goes on after a refusal, and the printed id tells which
		// entry it was.
		EXPECT_TRUE(Report->AddStats(std::move(Stats))) << Id;
		return *this;
	}
	// Hands over the builder's own report pointer, not a new report, so every Add belongs before
	// this call.
	TStrongPtr<FRtcpStatsReport> Build() { return MakeStrong<FRtcpStatsReport>(Report); }

	TStrongPtr<RTCStatsReport> Report = RTCStatsReport::Create();
};

// A transport whose selected pair has a round-trip time of 0.25 s and local candidate "L1".
FReportBuilder& WithSelectedPair(FReportBuilder& Builder)
{
	// P0 is a decoy placed ahead of P1: code that took the first pair instead of following
	// selectedCandidatePairId would give 9.0 and L0.
	return Builder.Add("T1", "transport", {{"selectedCandidatePairId", std::string("P1")}})
		.Add("P0", "candidate-pair", {{"currentRoundTripTime", 9.0}, {"localCandidateId", std::string("L0")}})
		.Add("P1", "candidate-pair", {{"currentRoundTripTime", 0.25}, {"localCandidateId", std::string("L1")}});
}

TEST(RtcpStatsReport, TheLocalCandidateAndRoundTripComeFromTheSelectedPair)
{
	struct FCase
	{
		const char* Name;
		// Adds the case's entries to an empty builder.
		std::function<void(FReportBuilder&)> Fill;
		double RoundTripTime;
		// Expected network type, protocol, relay protocol, candidate type and address, in that
		// order. The address is empty in every case, as no fixture sets one.
		std::vector<std::string> Candidate;
	};
	// The lambdas below hold this by reference, so it has to outlive the loop that runs them.
	const FMembers Host = {{"networkType", std::string("ethernet")}, {"protocol", std::string("udp")},
		{"relayProtocol", std::string("tls")}, {"candidateType", std::string("host")}};
	// A candidate that is found but has no network type reads "unknown", while a candidate that is
	// not found leaves even the network type empty. The other texts are empty in both situations.
	const FCase Cases[] = {
		{"no transport", [&](FReportBuilder& B) { B.Add("L1", "local-candidate", Host); }, 0.0, {"", "", "", "", ""}},
		{"the selected pair", [&](FReportBuilder& B) { WithSelectedPair(B).Add("L1", "local-candidate", Host); }, 0.25,
			{"ethernet", "udp", "tls", "host", ""}},
		{"no network type",
			[&](FReportBuilder& B) { WithSelectedPair(B).Add("L1", "local-candidate", {{"candidateType", std::string("srflx")}}); }, 0.25,
			{"unknown", "", "", "srflx", ""}},
		{"a remote candidate of that id is not the local one",
			[&](FReportBuilder& B) { WithSelectedPair(B).Add("L1", "remote-candidate", Host); }, 0.25, {"", "", "", "", ""}},
		{"a selected pair that is not there",
			[&](FReportBuilder& B) {
				// P9 names no entry. Neither figure may fall back to P1, although it is the only
				// pair in the report.
				B.Add("T1", "transport", {{"selectedCandidatePairId", std::string("P9")}})
					.Add("P1", "candidate-pair", {{"currentRoundTripTime", 0.25}, {"localCandidateId", std::string("L1")}})
					.Add("L1", "local-candidate", Host);
			},
			0.0, {"", "", "", "", ""}},
		{"a pair without a round-trip time",
			[&](FReportBuilder& B) {
				// The pair is found and only its time has no value, so the time reads 0 while the
				// candidate is still followed through L1. One missing member must not spoil the
				// other lookup.
				B.Add("T1", "transport", {{"selectedCandidatePairId", std::string("P1")}})
					.Add("P1", "candidate-pair", {{"currentRoundTripTime", std::monostate()}, {"localCandidateId", std::string("L1")}})
					.Add("L1", "local-candidate", Host);
			},
			0.0, {"ethernet", "udp", "tls", "host", ""}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FReportBuilder Builder;
		Case.Fill(Builder);
		TStrongPtr<FRtcpStatsReport> Report = Builder.Build();
		const FLocalCandidateStats Local = Report->GetLocalCandidateStats();
		EXPECT_EQ((std::vector<std::string>{Utf8Of(Local.NetworkType), Utf8Of(Local.Protocol), Utf8Of(Local.RelayProtocol),
					  Utf8Of(Local.CandidateType), Utf8Of(Local.Address)}),
			Case.Candidate);
		// The round-trip time is read through the data channel view, which has to supply it even
		// though none of these reports holds a data channel.
		EXPECT_DOUBLE_EQ(Report->GetDataChannelStats().RoundTripTime, Case.RoundTripTime);
	}
}

// Sent is 3 + 4 = 7, with D3's empty value adding nothing; received is 5 + 1 = 6, with D2 lacking
// the member. X carries a member of the same name but is of another type, so its 100 must stay
// out, or sent would be 107.
TEST(RtcpStatsReport, DataChannelCountsAreSummedOverEveryChannel)
{
	FReportBuilder Builder;
	WithSelectedPair(Builder)
		.Add("D1", "data-channel", {{"messagesSent", uint64{3}}, {"messagesReceived", uint64{5}}})
		.Add("D2", "data-channel", {{"messagesSent", uint64{4}}})
		.Add("D3", "data-channel", {{"messagesSent", std::monostate()}, {"messagesReceived", uint64{1}}})
		.Add("X", "inbound-rtp", {{"messagesSent", uint64{100}}});
	const FDataChannelStats Stats = Builder.Build()->GetDataChannelStats();
	EXPECT_EQ(Stats.MessagesSent, 7u);
	EXPECT_EQ(Stats.MessagesReceived, 6u);
	EXPECT_DOUBLE_EQ(Stats.RoundTripTime, 0.25);
}

// A stream entry lists track ids, and each id leads to the RTP entries whose trackId matches it.
// The RTP entry gives the direction, bytes, packets and codec id, and the track entry gives levels
// and frame sizes. The fixture mixes complete links with broken ones to show what each missing
// link costs.
TEST(RtcpStatsReport, EachStreamTakesItsOutboundOrElseItsInboundRtpStatistics)
{
	FReportBuilder Builder;
	WithSelectedPair(Builder)
		.Add("C1", "codec", {{"mimeType", std::string("audio/opus")}})
		.Add("C2", "codec", {{"mimeType", std::string("video/VP8")}})
		.Add("S1", "stream", {{"streamIdentifier", std::string("local")}, {"trackIds", std::vector<std::string>{"a1", "v1"}}})
		.Add("S2", "stream", {{"streamIdentifier", std::string("Remote")}, {"trackIds", std::vector<std::string>{"r0"}}})
		// The same identifier in another case replaces the one before.
		.Add("S3", "stream", {{"streamIdentifier", std::string("remote")}, {"trackIds", std::vector<std::string>{"r1", "x1"}}})
		.Add("S4", "stream", {{"streamIdentifier", std::string("silent")}, {"trackIds", std::vector<std::string>{"none"}}})
		.Add("S5", "stream", {{"streamIdentifier", std::string("no tracks")}})
		.Add("a1", "track", {{"kind", std::string("audio")}, {"audioLevel", 0.5}, {"concealedSamples", uint64{12}}})
		.Add("v1", "track", {{"kind", std::string("video")}, {"frameWidth", uint64{640}}, {"frameHeight", uint64{360}}})
		.Add("x1", "track", {{"kind", std::string("screen")}, {"audioLevel", 0.9}})
		.Add("O1", "outbound-rtp",
			{{"trackId", std::string("a1")}, {"mediaType", std::string("audio")}, {"codecId", std::string("C1")},
				{"bytesSent", uint64{100}}, {"packetsSent", uint64{10}}})
		.Add("O2", "outbound-rtp",
			{{"trackId", std::string("v1")}, {"mediaType", std::string("video")}, {"codecId", std::string("C2")},
				{"bytesSent", uint64{500}}})
		// Inbound statistics of a sent track are not consulted.
		.Add("I0", "inbound-rtp", {{"trackId", std::string("a1")}, {"mediaType", std::string("audio")}, {"bytesReceived", uint64{7}}})
		.Add("I1", "inbound-rtp",
			{{"trackId", std::string("r1")}, {"mediaType", std::string("audio")}, {"codecId", std::string("C1")},
				{"bytesReceived", uint64{1000}}, {"packetsReceived", uint64{95}}, {"packetsLost", int64{5}}})
		.Add("I2", "inbound-rtp", {{"trackId", std::string("x1")}, {"mediaType", std::string("audio")}, {"codecId", std::string("C9")}})
		.Add("I3", "inbound-rtp", {{"trackId", std::string("none")}});
	const THashMap<FString, FMediaStreamStats> Streams = Builder.Build()->GetMediaStats();
	// Five stream entries give three results: "Remote" and "remote" share one key, and the stream
	// without trackIds is left out. "silent" stays, since it does list a track.
	EXPECT_EQ(Streams.Num(), 3);

	const FMediaStreamStats* Local = Streams.Find(FStringOf("local"));
	ASSERT_NE(Local, nullptr);
	EXPECT_EQ(Local->Direction, EStreamDirection::Outgoing);
	// O1 and O2. I0 also names a1 and would make this 3 if it were counted.
	EXPECT_EQ(Local->RtpStreamCount, 2);
	EXPECT_DOUBLE_EQ(Local->RoundTripTime, 0.25);
	EXPECT_TRUE(Local->bHasAudio);
	EXPECT_EQ(Utf8Of(Local->Audio.Codec), "audio/opus");
	// From O1; I0 would have given 7.
	EXPECT_EQ(Local->Audio.Bytes, 100u);
	EXPECT_EQ(Local->Audio.Packets, 10u);
	// The level and the concealed samples come from track entry a1, as O1 has neither.
	EXPECT_DOUBLE_EQ(Local->Audio.AudioLevel, 0.5);
	EXPECT_EQ(Local->Audio.ConcealedSamples, 12u);
	EXPECT_TRUE(Local->bHasVideo);
	EXPECT_EQ(Utf8Of(Local->Video.Codec), "video/VP8");
	EXPECT_EQ(Local->Video.Bytes, 500u);
	// The frame size likewise comes from track entry v1, not from O2.
	EXPECT_EQ(Local->Video.FrameWidth, 640);
	EXPECT_EQ(Local->Video.FrameHeight, 360);

	// Found in capitals too, because the map's FString keys compare without regard to case.
	const FMediaStreamStats* Remote = Streams.Find(FStringOf("REMOTE"));
	ASSERT_NE(Remote, nullptr);
	EXPECT_EQ(Remote->Direction, EStreamDirection::Incoming);
	// r1 and x1 both count, even though only the later one's figures remain. A result of 1 would
	// mean that S2's track list, which has just r0, had won.
	EXPECT_EQ(Remote->RtpStreamCount, 2);
	EXPECT_TRUE(Remote->bHasAudio);
	EXPECT_FALSE(Remote->bHasVideo);
	// The later match (x1) overwrote the earlier one's figures; its codec is unknown, so the
	// codec stays, and its track's kind is neither audio nor video, so no track figures.
	EXPECT_EQ(Utf8Of(Remote->Audio.Codec), "audio/opus");
	// I2 has no byte count, so I1's 1000 is replaced by 0; the figures of two matches are neither
	// summed nor merged.
	EXPECT_EQ(Remote->Audio.Bytes, 0u);
	// I1 alone would give 5 / (5 + 95) = 0.05, so this also shows that its packet counts were
	// replaced.
	EXPECT_DOUBLE_EQ(Remote->Audio.PacketLoss, 0.0) << "no packets at all";
	EXPECT_DOUBLE_EQ(Remote->Audio.AudioLevel, 0.0);

	const FMediaStreamStats* Silent = Streams.Find(FStringOf("silent"));
	ASSERT_NE(Silent, nullptr);
	// I3 does name this stream's track but has no media type, so it sets no direction and is not
	// counted as an RTP stream.
	EXPECT_EQ(Silent->Direction, EStreamDirection::None);
	EXPECT_FALSE(Silent->bHasAudio);
	EXPECT_FALSE(Silent->bHasVideo);
	EXPECT_EQ(Silent->RtpStreamCount, 0);
}

TEST(RtcpStatsReport, PacketLossIsLostOverLostAndReceived)
{
	struct FCase
	{
		// Held as the raw member value, so that a case can pass std::monostate for a count that is
		// absent.
		RTCStatsMember::FValue Lost;
		RTCStatsMember::FValue Received;
		double Expected;
	};
	// Worked through: 5 / (5 + 95) = 0.05; 0 of 0 must give 0 and not a division by zero; no lost
	// count is taken as 0 of 10; -2 / (-2 + 12) = -0.2; 10 / (10 + 0) = 1. The lost count is
	// signed because duplicate packets can push it below zero, and the result is not clamped.
	const FCase Cases[] = {{int64{5}, uint64{95}, 0.05}, {int64{0}, uint64{0}, 0.0}, {std::monostate(), uint64{10}, 0.0},
		{int64{-2}, uint64{12}, -0.2}, {int64{10}, std::monostate(), 1.0}};
	for (const FCase& Case : Cases)
	{
		FReportBuilder Builder;
		Builder.Add("S", "stream", {{"streamIdentifier", std::string("s")}, {"trackIds", std::vector<std::string>{"t"}}})
			.Add("I", "inbound-rtp",
				{{"trackId", std::string("t")}, {"mediaType", std::string("video")}, {"packetsLost", Case.Lost},
					{"packetsReceived", Case.Received}});
		const THashMap<FString, FMediaStreamStats> Streams = Builder.Build()->GetMediaStats();
		// Stops the test before the next line would dereference a null pointer.
		ASSERT_NE(Streams.Find(FStringOf("s")), nullptr);
		EXPECT_DOUBLE_EQ(Streams.Find(FStringOf("s"))->Video.PacketLoss, Case.Expected);
	}
}
} // namespace
