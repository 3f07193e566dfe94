// A connection's statistics. Live, between two layer peers on loopback, each sending Opus from its
// local track (stream "local") and both holding the three data channels: the report comes once,
// on the signalling thread, and describes what flows (inbound and outbound RTP tied to their
// tracks and streams, the Opus codec, the selected host pair over UDP, the channels' message
// counts); a closed connection answers an empty report, once, and so does one closed while its
// report is being made. Over fixtures of webrtcbin's reply: how its structures are read into the
// standard dictionaries and joined with what the connection knows.
#include "GstPeerConnectionStats.h"
#include "GstRuntime.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace LibRtcTest;

namespace
{
// Asks Peer's connection for a report and waits for it; the catcher stays to count deliveries.
TStrongPtr<const RTCStatsReport> AskStats(FTestPeer& Peer, TStrongPtr<FStatsCatcher>& Catcher)
{
	Catcher = MakeStrong<FStatsCatcher>(Peer.Signaling);
	Peer.Connection->GetStats(Catcher);
	return Catcher->Wait();
}

std::vector<const RTCStats*> OfType(const RTCStatsReport& Report, const std::string& Type)
{
	std::vector<const RTCStats*> Result;
	for (const RTCStats& Stats : Report)
	{
		if (Stats.type() == Type)
		{
			Result.push_back(&Stats);
		}
	}
	return Result;
}

const RTCStats* FirstWith(const RTCStatsReport& Report, const std::string& Type, const std::string& Member, const std::string& Value)
{
	for (const RTCStats* Stats : OfType(Report, Type))
	{
		if (const std::string* Text = Stats->GetString(Member); Text && *Text == Value)
		{
			return Stats;
		}
	}
	return nullptr;
}

std::string Text(const RTCStats* Stats, const std::string& Member)
{
	const std::string* Value = Stats ? Stats->GetString(Member) : nullptr;
	return Value ? *Value : "(none)";
}

std::string Describe(const RTCStatsReport& Report)
{
	std::string Text;
	for (const RTCStats& Stats : Report)
	{
		Text += Stats.type() + " " + Stats.id() + ":";
		for (const RTCStatsMember& Member : Stats.Members())
		{
			Text += " " + Member.name() + "=";
			std::visit(
				[&Text](const auto& Value) {
					using T = std::decay_t<decltype(Value)>;
					if constexpr (std::is_same_v<T, std::monostate>)
					{
						Text += "(undefined)";
					}
					else if constexpr (std::is_same_v<T, std::string>)
					{
						Text += "\"" + Value + "\"";
					}
					else if constexpr (std::is_same_v<T, std::vector<std::string>>)
					{
						Text += "[";
						for (const std::string& Item : Value)
						{
							Text += Item + ",";
						}
						Text += "]";
					}
					else
					{
						Text += std::to_string(Value);
					}
				},
				Member.value());
		}
		Text += "\n";
	}
	return Text;
}

// Two peers of the layer, each sending Opus from its local track in stream "local", with the three
// channels open and ICE connected.
struct FAudioPair
{
	TStrongPtr<FTestAudioModule> AliceModule = MakeStrong<FTestAudioModule>();
	TStrongPtr<FTestAudioModule> BobModule = MakeStrong<FTestAudioModule>();
	std::unique_ptr<FTestPeer> Alice;
	std::unique_ptr<FTestPeer> Bob;

	std::string Connect()
	{
		FPeerOptions AliceOptions;
		AliceOptions.AudioModule = AliceModule;
		FPeerOptions BobOptions;
		BobOptions.AudioModule = BobModule;
		Alice = std::make_unique<FTestPeer>("Alice", AliceOptions);
		Bob = std::make_unique<FTestPeer>("Bob", BobOptions);
		return ConnectVoicePair(*Alice, *Bob);
	}
};
} // namespace

// The receiving peer has every message once its recorder holds Count.
bool Received(FTestPeer& Peer, int Channel, size_t Count)
{
	return Peer.WaitFor([&] { return Peer.Channels[Channel].Received.size() >= Count; }, 15);
}

TEST(RtcStats, ALiveReportTiesRtpToTracksAndStreamsAndGivesTheHostPairAndTheChannelCounts)
{
	FAudioPair Pair;
	ASSERT_EQ(Pair.Connect(), "");
	// Three messages one way on the first channel, two the other way, one on the second channel.
	for (int Index = 0; Index < 3; ++Index)
	{
		ASSERT_TRUE(SendBytes(*Pair.Alice, 0, {uint8(Index), 1, 2}));
	}
	ASSERT_TRUE(SendBytes(*Pair.Alice, 1, {9}));
	for (int Index = 0; Index < 2; ++Index)
	{
		ASSERT_TRUE(SendBytes(*Pair.Bob, 0, {uint8(Index)}));
	}
	ASSERT_TRUE(Received(*Pair.Bob, 0, 3) && Received(*Pair.Bob, 1, 1) && Received(*Pair.Alice, 0, 2));
	std::string RemoteStream;
	{
		std::lock_guard Lock(Pair.Alice->Mutex);
		RemoteStream = Pair.Alice->AddedTracks[0]->stream_ids().at(0);
	}
	// Opus flows from the start (silence while nothing is captured): wait for bytes both ways.
	TStrongPtr<FStatsCatcher> Catcher;
	TStrongPtr<const RTCStatsReport> Report;
	ASSERT_TRUE(WaitUntil([&] {
		Report = AskStats(*Pair.Alice, Catcher);
		const RTCStats* In = Report ? FirstWith(*Report, "inbound-rtp", "mediaType", "audio") : nullptr;
		const RTCStats* Out = Report ? FirstWith(*Report, "outbound-rtp", "mediaType", "audio") : nullptr;
		return In && Out && In->GetUint64("bytesReceived").value_or(0) > 0 && Out->GetUint64("bytesSent").value_or(0) > 0;
	}, 15)) << (Report ? Describe(*Report) : "no report");
	Pair.Alice->Signaling->BlockingCall([] {});
	EXPECT_EQ(Catcher->Count(), 1u);
	EXPECT_FALSE(Catcher->OffSignaling());
	SCOPED_TRACE(Describe(*Report));

	// Each direction: its RTP statistic names a track of the right side, whose stream is the one
	// the track belongs to, and a codec of Opus.
	struct FDirection
	{
		const char* RtpType;
		std::string Stream;
		bool bRemote;
	};
	for (const FDirection& Direction : {FDirection{"inbound-rtp", RemoteStream, true}, FDirection{"outbound-rtp", "local", false}})
	{
		SCOPED_TRACE(Direction.RtpType);
		const RTCStats* Rtp = FirstWith(*Report, Direction.RtpType, "mediaType", "audio");
		ASSERT_TRUE(Rtp);
		const RTCStats* Track = FirstWith(*Report, "track", "kind", "audio");
		for (const RTCStats* Candidate : OfType(*Report, "track"))
		{
			Track = Candidate->id() == Text(Rtp, "trackId") ? Candidate : Track;
		}
		ASSERT_TRUE(Track && Track->id() == Text(Rtp, "trackId"));
		ASSERT_TRUE(Track->Member("remoteSource"));
		EXPECT_EQ(std::get<bool>(Track->Member("remoteSource")->value()), Direction.bRemote);
		const RTCStats* Stream = FirstWith(*Report, "stream", "streamIdentifier", Direction.Stream);
		ASSERT_TRUE(Stream && Stream->GetStrings("trackIds"));
		EXPECT_EQ(*Stream->GetStrings("trackIds"), std::vector<std::string>{Track->id()});
		const RTCStats* Codec = Report->Get(Text(Rtp, "codecId"));
		EXPECT_EQ(Text(Codec, "mimeType"), "audio/opus");
	}

	const RTCStats* Transport = OfType(*Report, "transport").at(0);
	const RTCStats* Selected = Report->Get(Text(Transport, "selectedCandidatePairId"));
	ASSERT_TRUE(Selected && Selected->type() == "candidate-pair");
	const RTCStats* Local = Report->Get(Text(Selected, "localCandidateId"));
	ASSERT_TRUE(Local && Local->type() == "local-candidate");
	EXPECT_EQ(Text(Local, "candidateType"), "host");
	EXPECT_EQ(Text(Local, "protocol"), "udp");
	EXPECT_EQ(Text(Local, "address"), "127.0.0.1");

	struct FCounts
	{
		const char* Label;
		uint64 Sent;
		uint64 Received;
	};
	for (const FCounts& Expected : {FCounts{"RO", 3, 2}, FCounts{"RU", 1, 0}, FCounts{"UU", 0, 0}})
	{
		const RTCStats* Channel = FirstWith(*Report, "data-channel", "label", Expected.Label);
		ASSERT_TRUE(Channel) << Expected.Label;
		EXPECT_EQ(Channel->GetUint64("messagesSent"), Expected.Sent) << Expected.Label;
		EXPECT_EQ(Channel->GetUint64("messagesReceived"), Expected.Received) << Expected.Label;
		EXPECT_EQ(Text(Channel, "state"), "open");
	}
	EXPECT_EQ(OfType(*Report, "data-channel").size(), 3u);
}

TEST(RtcStats, AConnectionClosingOrClosedAnswersOnceWithAnEmptyReport)
{
	FAudioPair Pair;
	ASSERT_EQ(Pair.Connect(), "");
	// Asked, then closed before webrtcbin's reply can be taken: the request is answered once. The
	// signalling thread is held until both the request's task and the close are queued, so the
	// close runs before any reply webrtcbin posts after the request has run, whatever the load.
	TStrongPtr<FStatsCatcher> Closing = MakeStrong<FStatsCatcher>(Pair.Alice->Signaling);
	std::mutex HoldMutex;
	std::condition_variable HoldChanged;
	bool bHeld = true;
	Pair.Alice->Signaling->PostTask([&] {
		std::unique_lock Lock(HoldMutex);
		HoldChanged.wait(Lock, [&] { return !bHeld; });
	});
	Pair.Alice->Connection->GetStats(Closing);
	Pair.Alice->Signaling->PostTask([Connection = Pair.Alice->Connection] { Connection->Close(); });
	{
		std::lock_guard Lock(HoldMutex);
		bHeld = false;
	}
	HoldChanged.notify_all();
	// Close runs before webrtcbin's reply can reach the signalling thread: the answer is empty.
	const TStrongPtr<const RTCStatsReport> ClosingReport = Closing->Wait();
	ASSERT_TRUE(ClosingReport);
	EXPECT_EQ(ClosingReport->size(), 0u) << Describe(*ClosingReport);
	// And asked once closed.
	TStrongPtr<FStatsCatcher> Closed;
	TStrongPtr<const RTCStatsReport> Report = AskStats(*Pair.Alice, Closed);
	ASSERT_TRUE(Report);
	EXPECT_EQ(Report->size(), 0u) << Describe(*Report);
	// Whatever webrtcbin still replies has nowhere to go.
	WaitUntil([] { return false; }, 0.5);
	Pair.Alice->Signaling->BlockingCall([] {});
	EXPECT_EQ(Closing->Count(), 1u);
	EXPECT_EQ(Closed->Count(), 1u);
	EXPECT_FALSE(Closing->OffSignaling() || Closed->OffSignaling());
}

namespace
{
// One statistic of webrtcbin's reply: its type, id and a timestamp of 1500.25 ms.
GstStructure* BinStats(const char* Id, gint Type)
{
	return gst_structure_new(Id, "type", GST_TYPE_WEBRTC_STATS_TYPE, Type, "id", G_TYPE_STRING, Id, "timestamp", G_TYPE_DOUBLE, 1500.25, nullptr);
}

GstStructure* Reply(std::vector<GstStructure*> Stats)
{
	GstStructure* Result = gst_structure_new_empty("application/x-webrtc-stats");
	for (GstStructure* One : Stats)
	{
		gst_structure_set(Result, gst_structure_get_name(One), GST_TYPE_STRUCTURE, One, nullptr);
		gst_structure_free(One);
	}
	return Result;
}
} // namespace

TEST(RtcStatsReading, WebRtcBinsStructuresBecomeTheStandardDictionaries)
{
	ASSERT_TRUE(GstRuntime::Start());
	GstStructure* Inbound = BinStats("rtp-inbound-stream-stats_7", GST_WEBRTC_STATS_INBOUND_RTP);
	GstStructure* Nested = gst_structure_new("jitterbuffer", "num-pushed", G_TYPE_UINT64, guint64(4), nullptr);
	gst_structure_set(Inbound, "ssrc", G_TYPE_UINT, 7u, "packets-lost", G_TYPE_INT, -1, "bytes-received", G_TYPE_UINT64, guint64(300),
		"jitter", G_TYPE_DOUBLE, 0.5, "kind", G_TYPE_STRING, "audio", "gst-rtpjitterbuffer-stats", GST_TYPE_STRUCTURE, Nested, nullptr);
	gst_structure_free(Nested);
	GstStructure* Candidate = BinStats("ice-candidate-local_1", GST_WEBRTC_STATS_LOCAL_CANDIDATE);
	gst_structure_set(Candidate, "candidate-type", G_TYPE_STRING, "host", "is-remote", G_TYPE_BOOLEAN, FALSE, nullptr);
	// Without an id, or of a type the enum does not hold, a structure is no statistic.
	GstStructure* WithoutId = gst_structure_new("x", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_CODEC, nullptr);
	GstStructure* Unknown = BinStats("odd", 99);
	GstStructure* All = Reply({Inbound, Candidate, WithoutId, Unknown});
	const std::vector<RTCStats> Read = ReadWebRtcBinStats(All);
	gst_structure_free(All);

	ASSERT_EQ(Read.size(), 2u);
	const RTCStats& In = Read[0];
	EXPECT_EQ(In.type(), "inbound-rtp");
	EXPECT_EQ(In.id(), "rtp-inbound-stream-stats_7");
	EXPECT_EQ(In.timestamp_us(), 1500250);
	EXPECT_EQ(In.GetUint64("ssrc"), 7u);
	EXPECT_EQ(In.GetInt64("packetsLost"), -1);
	EXPECT_EQ(In.GetUint64("bytesReceived"), 300u);
	EXPECT_EQ(In.GetDouble("jitter"), 0.5);
	EXPECT_EQ(Text(&In, "kind"), "audio");
	std::vector<std::string> Names;
	for (const RTCStatsMember& Member : In.Members())
	{
		Names.push_back(Member.name());
	}
	EXPECT_EQ(Names, (std::vector<std::string>{"ssrc", "packetsLost", "bytesReceived", "jitter", "kind"}));
	EXPECT_EQ(Read[1].type(), "local-candidate");
	EXPECT_EQ(Text(&Read[1], "candidateType"), "host");
	ASSERT_TRUE(Read[1].Member("isRemote"));
	EXPECT_EQ(Read[1].Member("isRemote")->value(), RTCStatsMember::FValue(false));
	EXPECT_TRUE(ReadWebRtcBinStats(nullptr).empty());
}

namespace
{
// webrtcbin's statistics as 1.22 gives them for a connection sending SSRC 5 and receiving SSRC 7
// and 9 (9 no longer a track of ours): an empty codec named by both RTP statistics, the sender's
// codec under its SSRC ("OPUS"), its candidates under each other's type, a data-channel count.
std::vector<RTCStats> WebRtcBinFixture()
{
	std::vector<RTCStats> All;
	All.emplace_back("codec-stats-sink_0", "codec").Set("payloadType", uint64(111)).Set("ssrc", uint64(5)).Set("mimeType", std::string("audio/OPUS"));
	All.emplace_back("codec-stats-src_0", "codec");
	All.emplace_back("transport-stats_0", "transport");
	All.emplace_back("ice-candidate-local_1", "remote-candidate").Set("address", std::string("10.0.0.1"));
	All.emplace_back("ice-candidate-remote_1", "local-candidate").Set("address", std::string("10.0.0.2"));
	All.emplace_back("ice-candidate-pair_0", "candidate-pair").Set("localCandidateId", std::string("ice-candidate-local_1"));
	All.emplace_back("in_7", "inbound-rtp").Set("ssrc", uint64(7)).Set("codecId", std::string("codec-stats-src_0")).Set("bytesReceived", uint64(30));
	All.emplace_back("in_9", "inbound-rtp").Set("ssrc", uint64(9)).Set("codecId", std::string("codec-stats-src_0"));
	All.emplace_back("out_5", "outbound-rtp").Set("ssrc", uint64(5)).Set("codecId", std::string("codec-stats-src_0"));
	All.emplace_back("in_8", "inbound-rtp").Set("ssrc", uint64(8)).Set("codecId", std::string("codec-stats-src_0"));
	All.emplace_back("out_6", "outbound-rtp").Set("ssrc", uint64(6)).Set("codecId", std::string("codec-stats-src_0"));
	All.emplace_back("dc", "data-channel").Set("messagesSent", uint64(40));
	return All;
}

FStatsFacts FactsFixture()
{
	FStatsFacts Facts;
	Facts.Tracks = {{"mic", {"local"}, 5, false}, {"peer-a", {"peer-a"}, 7, true}, {"cam", {"local"}, 6, false, true},
		{"peer-v", {"peer-v"}, 8, true, true}};
	Facts.SelectedPair = CandidatePair{{"relay", "udp", "10.0.0.1", 4000}, {"host", "udp", "10.0.0.2", 5000}};
	Facts.LocalRelayProtocol = "tcp";
	Facts.DataChannels = {{1, "DataChannelLabel", "", "open", 3, 30, 2, 20}};
	Facts.RemoteSdp = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 109\r\na=rtpmap:109 OPUS/48000/2\r\n"
					  "m=video 9 UDP/TLS/RTP/SAVPF 120\r\na=rtpmap:120 VP8/90000\r\n";
	Facts.LocalSdp = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"
					 "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n";
	return Facts;
}
} // namespace

TEST(RtcStatsReading, TheConnectionsFactsCompleteWebRtcBinsStatistics)
{
	const TStrongPtr<RTCStatsReport> Report = MakeStatsReport(WebRtcBinFixture(), FactsFixture(), 77);
	SCOPED_TRACE(Describe(*Report));
	// RTP statistics of our tracks name the track, the medium and the medium's codec (Opus, VP8) of
	// the right description; one of an SSRC that is no track of ours is left as it came.
	struct FRtp
	{
		const char* Id;
		std::string TrackId;
		std::string CodecId;
		uint64 PayloadType;
		const char* Medium;
		const char* MimeType;
	};
	const FRtp Rows[] = {
		{"in_7", "track_receiver_7", "codec_inbound_109", 109, "audio", "audio/opus"},
		{"out_5", "track_sender_mic", "codec-stats-sink_0", 111, "audio", "audio/opus"},
		{"in_8", "track_receiver_8", "codec_inbound_120", 120, "video", "video/VP8"},
		{"out_6", "track_sender_cam", "codec_outbound_96", 96, "video", "video/VP8"},
	};
	for (const FRtp& Row : Rows)
	{
		SCOPED_TRACE(Row.Id);
		const RTCStats* Rtp = Report->Get(Row.Id);
		ASSERT_TRUE(Rtp);
		EXPECT_EQ(Text(Rtp, "trackId"), Row.TrackId);
		EXPECT_EQ(Text(Rtp, "mediaType"), Row.Medium);
		EXPECT_EQ(Text(Report->Get(Row.TrackId), "kind"), Row.Medium);
		EXPECT_EQ(Text(Rtp, "codecId"), Row.CodecId);
		const RTCStats* Codec = Report->Get(Row.CodecId);
		ASSERT_TRUE(Codec);
		EXPECT_EQ(Text(Codec, "mimeType"), Row.MimeType);
		EXPECT_EQ(Codec->GetUint64("payloadType"), Row.PayloadType);
	}
	EXPECT_EQ(Report->Get("codec_inbound_109")->GetUint64("clockRate"), 48000u);
	EXPECT_EQ(Report->Get("codec_inbound_109")->GetUint64("channels"), 2u);
	EXPECT_EQ(Text(Report->Get("in_9"), "trackId"), "(none)");
	EXPECT_EQ(Text(Report->Get("in_9"), "codecId"), "codec-stats-src_0");

	// Streams hold their tracks; tracks say their side.
	EXPECT_EQ(*FirstWith(*Report, "stream", "streamIdentifier", "local")->GetStrings("trackIds"),
		(std::vector<std::string>{"track_sender_mic", "track_sender_cam"}));
	EXPECT_EQ(*FirstWith(*Report, "stream", "streamIdentifier", "peer-v")->GetStrings("trackIds"), std::vector<std::string>{"track_receiver_8"});
	EXPECT_EQ(Report->Get("codec_outbound_96")->GetUint64("clockRate"), 90000u);
	EXPECT_EQ(*FirstWith(*Report, "stream", "streamIdentifier", "peer-a")->GetStrings("trackIds"), std::vector<std::string>{"track_receiver_7"});
	EXPECT_EQ(Report->Get("track_receiver_7")->Member("remoteSource")->value(), RTCStatsMember::FValue(true));
	EXPECT_EQ(Text(Report->Get("track_sender_mic"), "trackIdentifier"), "mic");

	// The selected pair is the layer's; webrtcbin's mislabelled candidates are gone.
	EXPECT_EQ(OfType(*Report, "local-candidate").size(), 1u);
	EXPECT_EQ(OfType(*Report, "remote-candidate").size(), 1u);
	EXPECT_EQ(OfType(*Report, "candidate-pair").size(), 1u);
	const RTCStats* Pair = Report->Get(Text(Report->Get("transport-stats_0"), "selectedCandidatePairId"));
	ASSERT_TRUE(Pair);
	const RTCStats* Local = Report->Get(Text(Pair, "localCandidateId"));
	ASSERT_TRUE(Local && Local->type() == "local-candidate");
	EXPECT_EQ(Text(Local, "address"), "10.0.0.1");
	EXPECT_EQ(Text(Local, "candidateType"), "relay");
	EXPECT_EQ(Text(Local, "relayProtocol"), "tcp");
	EXPECT_EQ(Text(Local, "transportId"), "transport-stats_0");
	EXPECT_EQ(Text(Report->Get(Text(Pair, "remoteCandidateId")), "address"), "10.0.0.2");

	// The layer's channel counts alone.
	const std::vector<const RTCStats*> Channels = OfType(*Report, "data-channel");
	ASSERT_EQ(Channels.size(), 1u);
	EXPECT_EQ(Channels[0]->GetUint64("messagesSent"), 3u);
	EXPECT_EQ(Channels[0]->GetUint64("messagesReceived"), 2u);
	EXPECT_EQ(Text(Channels[0], "label"), "DataChannelLabel");
}

// webrtcbin may name one codec for the streams of both media: an audio stream never takes the
// video's codec, whichever of the two is read first.
TEST(RtcStatsReading, AStreamNamingTheOtherMediumsCodecTakesItsOwn)
{
	for (const bool bVideoFirst : {false, true})
	{
		SCOPED_TRACE(bVideoFirst ? "video first" : "audio first");
		std::vector<RTCStats> All;
		All.emplace_back("codec-stats-shared", "codec").Set("payloadType", uint64(97)).Set("mimeType", std::string("video/VP8"));
		RTCStats Audio("out_5", "outbound-rtp");
		Audio.Set("ssrc", uint64(5)).Set("codecId", std::string("codec-stats-shared"));
		RTCStats Video("out_6", "outbound-rtp");
		Video.Set("ssrc", uint64(6)).Set("codecId", std::string("codec-stats-shared"));
		All.push_back(bVideoFirst ? Video : Audio);
		All.push_back(bVideoFirst ? Audio : Video);
		FStatsFacts Facts;
		Facts.Tracks = {{"mic", {"local"}, 5, false}, {"cam", {"local"}, 6, false, true}};
		Facts.LocalSdp = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 opus/48000/2\r\n"
						 "m=video 9 UDP/TLS/RTP/SAVPF 97\r\na=rtpmap:97 VP8/90000\r\n";
		const TStrongPtr<RTCStatsReport> Report = MakeStatsReport(All, Facts, 77);
		SCOPED_TRACE(Describe(*Report));
		EXPECT_EQ(Text(Report->Get("out_5"), "codecId"), "codec_outbound_96");
		EXPECT_EQ(Text(Report->Get("codec_outbound_96"), "mimeType"), "audio/opus");
		EXPECT_EQ(Text(Report->Get("out_6"), "codecId"), "codec-stats-shared");
		EXPECT_EQ(Text(Report->Get("codec-stats-shared"), "mimeType"), "video/VP8");
	}
}

TEST(RtcStatsReading, WithoutATransportOrASelectedPairTheLayerAddsOnlyWhatItKnows)
{
	FStatsFacts Facts = FactsFixture();
	Facts.SelectedPair = CandidatePair{{"host", "udp", "127.0.0.1", 4000}, {"host", "udp", "127.0.0.1", 5000}};
	std::vector<RTCStats> NoTransport;
	TStrongPtr<RTCStatsReport> Report = MakeStatsReport(NoTransport, Facts, 1);
	const RTCStats* Transport = Report->Get("transport_layer");
	ASSERT_TRUE(Transport && Report->Get(Text(Transport, "selectedCandidatePairId")));
	EXPECT_EQ(Text(Report->Get(Text(Report->Get(Text(Transport, "selectedCandidatePairId")), "localCandidateId")), "relayProtocol"), "(none)");

	// Before ICE selected a pair webrtcbin's candidates stay as they came, and nothing names one.
	Facts.SelectedPair.reset();
	Report = MakeStatsReport(WebRtcBinFixture(), Facts, 1);
	EXPECT_EQ(Text(Report->Get("transport-stats_0"), "selectedCandidatePairId"), "(none)");
	EXPECT_TRUE(Report->Get("ice-candidate-pair_0"));
	// Nor does a connection without channels drop webrtcbin's channel statistics.
	Facts.DataChannels.clear();
	Report = MakeStatsReport(WebRtcBinFixture(), Facts, 1);
	EXPECT_EQ(Report->Get("dc")->GetUint64("messagesSent"), 40u);
}

TEST(RtcStatsReading, TheRelayProtocolComesFromTheTurnUrlOfTheRelaysServer)
{
	using FServers = std::vector<PeerConnectionInterface::IceServer>;
	const FServers Mixed = {{{"stun:10.0.0.9:3478", "turn:10.0.0.1:3478?transport=tcp", "turns:10.0.0.2:5349"}, "u", "p"},
		{{"turn:10.0.0.10:3478"}, "u", "p"}};
	struct FCase
	{
		FServers Servers;
		std::string ServerAddress;
		std::string Expected;
	};
	const FCase Cases[] = {
		{Mixed, "10.0.0.1", "tcp"},
		{Mixed, "10.0.0.2", "tls"},
		{Mixed, "10.0.0.10", "udp"},
		// Another address than any URL names: the URLs disagree, so it cannot be told.
		{Mixed, "10.0.0.3", ""},
		{{{{"turn:[::1]:3478?transport=tcp"}, "u", "p"}}, "::1", "tcp"},
		// A name resolved elsewhere: one TURN protocol among the URLs is the one.
		{{{{"turn:relay.example:3478", "stun:relay.example"}, "u", "p"}}, "10.0.0.7", "udp"},
		{{}, "10.0.0.1", ""},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(RelayProtocolOf(Case.Servers, Case.ServerAddress), Case.Expected) << Case.ServerAddress;
	}
}

TEST(RtcStatsReading, TheRtpMapOfAPayloadTypeGivesItsRegisteredMimeType)
{
	// Payload types are each section's own: 96 is Opus in the audio section and VP8 in the video one.
	const std::string Sdp = "v=0\r\nm=video 9 RTP/SAVPF 96\r\na=rtpmap:96 vp8/90000\r\n"
							"m=audio 9 RTP/SAVPF 111 0 96\r\na=rtpmap:111 OPUS/48000/2\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:96 opus/48000/2\r\n"
							"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=rtpmap:5 x/1\r\n";
	struct FCase
	{
		const char* Medium;
		uint32 PayloadType;
		std::string Mime;
		uint64 ClockRate;
		uint64 Channels;
	};
	const FCase Cases[] = {{"audio", 111, "audio/opus", 48000, 2}, {"audio", 0, "audio/PCMU", 8000, 1}, {"video", 96, "video/VP8", 90000, 0},
		{"audio", 96, "audio/opus", 48000, 2}, {"video", 111, "", 0, 0}, {"audio", 5, "", 0, 0}, {"application", 5, "", 0, 0}, {"audio", 7, "", 0, 0}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Medium) + " " + std::to_string(Case.PayloadType));
		const FRtpMap Map = FindRtpMap(Sdp, Case.Medium, Case.PayloadType);
		EXPECT_EQ(Map.MimeType, Case.Mime);
		EXPECT_EQ(Map.ClockRate, Case.ClockRate);
		EXPECT_EQ(Map.Channels, Case.Channels);
	}
}
