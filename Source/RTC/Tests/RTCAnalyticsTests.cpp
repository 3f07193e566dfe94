// The RTC analytics events on the recording analytics client: names, kinds and order of every
// event's attributes, routes, the handler chain, the stream metrics' clamps and rates, the events
// of a conference end, the statistics merge and the region line.
#include "CapturedLogLines.h"
#include "Conferences/ConferenceEndInfo.h"
#include "FakePlatformComponents.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CommandLine.h"
#include "PlatformTestSupport.h"
#include "RTCAnalytics.h"
#include "RTCAnalyticsEvents.h"
#include "RTCAsyncDispatcher.h"
#include "RTCPlatform.h"
#include "TestPlatformOptions.h"
#include "TestText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;
using PlatformFakes::FRecordingAnalytics;

namespace
{
// Fake clock in seconds. SetUp puts it back to 1000 for each test, because the merge test moves it
// to 1010 and the variable outlives a fixture.
double GNow = 1000.0;
double ReadNow()
{
	return GNow;
}

// Record reaches the platform's analytics through Wrapper, and each event it sends is kept in
// Analytics->Events. The tests therefore call Record and then read that list, with all times taken
// from GNow.
class RTCAnalyticsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The registry belongs to the process, so the first fixture creates it and later ones find
		// it in place.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		// The fake component factory supplies the recording client, which the cast two lines below
		// relies on.
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>());
		ASSERT_TRUE(Platform);
		// Borrowed pointer into Platform's component: the fixture doesn't own it, and it must not
		// be used once TearDown has released the platform.
		Analytics = dynamic_cast<FRecordingAnalytics*>(Platform->GetAnalytics().Get());
		// A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use Analytics
		// without a null check.
		ASSERT_NE(Analytics, nullptr);
		Wrapper = MakeStrong<FRTCPlatform>(MakeStrong<FRTCAsyncDispatcher>());
		// The wrapper gets its own pointer before Init, the same order as in the other fixtures
		// that build an FRTCPlatform.
		Wrapper->SetSelf(Wrapper);
		ASSERT_TRUE(Wrapper->Init(Platform));
		GNow = 1000.0;
		Record.Now = &ReadNow;
		Record.RTCPlatformWeak = TStrongPtr<IRTCPlatform>(Wrapper);
		Record.ClientBaseUrl = FString(u"wss://media.test/room");
		Record.RoomName = FString(u"room");
		Record.ConnectionAttemptId = FString(u"attempt-1");
		Record.RegionName = FString(u"us-east-1");
		// Ten seconds before GNow, which gives the Duration=10.0 expected in Common (1000 - 990).
		Record.JoinStartTime = 990.0;
	}
	void TearDown() override
	{
		// The wrapper was initialised with Platform, so it is shut down while that platform still
		// exists.
		Wrapper->Shutdown();
		ReleasePlatform(Platform);
	}
	// "Name=Value" with a quote mark before a text's value.
	static std::vector<std::string> Attributes(const FRecordingAnalytics::FEvent& Event)
	{
		// Keeping the recorded order lets one vector comparison check names, kinds, values and
		// order together. A text attribute gives "RoomName='room" with no closing quote, a number
		// gives "Duration=10.0".
		std::vector<std::string> Out;
		for (const FEventAttribute& Attribute : Event.Attributes)
		{
			Out.push_back(Utf8Of(Attribute.Name) + "=" + (Attribute.Kind == EEventAttributeKind::String ? "'" : "") + Utf8Of(Attribute.Value));
		}
		return Out;
	}
	std::vector<std::string> Names() const
	{
		std::vector<std::string> Out;
		for (const FRecordingAnalytics::FEvent& Event : Analytics->Events)
		{
			Out.push_back(Utf8Of(Event.Name));
		}
		return Out;
	}
	// The value of one attribute of the last event.
	std::string Value(const char* Name) const
	{
		// Reads Events.back(), so at least one event must have been recorded. The returned text
		// keeps the kind mark: a pool size sent as text comes back as "'12", while a number has no
		// quote.
		for (const std::string& Attribute : Attributes(Analytics->Events.back()))
		{
			// rfind with position 0 matches a prefix and nothing further in. The "=" is part of
			// the key so that "VideoFramerate" doesn't match "VideoFramerateDecoded".
			if (Attribute.rfind(std::string(Name) + "=", 0) == 0)
			{
				return Attribute.substr(std::string(Name).size() + 1);
			}
		}
		// A marker distinct from an attribute that is present with an empty value.
		return "<absent>";
	}

	// Declared first, so the test configuration is in force before Platform is made and is undone
	// after the other members are destroyed.
	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
	FRecordingAnalytics* Analytics = nullptr;
	TStrongPtr<FRTCPlatform> Wrapper;
	FRTCAnalytics Record;
};

// The five attributes that lead every event compared in full here, with the values SetUp puts in
// Record. SessionId is the connection attempt id.
const std::vector<std::string> Common = {"Duration=10.0", "ClientBaseUrl='wss://media.test/room", "RegionName='us-east-1", "RoomName='room",
	"SessionId='attempt-1"};

std::vector<std::string> WithCommon(std::vector<std::string> Own, const char* Duration = "Duration=10.0")
{
	std::vector<std::string> All = Common;
	// Duration has to stay the first element of Common, because it is replaced by position.
	All[0] = Duration;
	All.insert(All.end(), Own.begin(), Own.end());
	return All;
}

TEST_F(RTCAnalyticsTest, ConnectionEventsCarryTheirAttributesInOrderOnBothRoutes)
{
	// Untouched settings are the baseline: no reserved streams, and the word Default instead of a
	// pool size.
	FRTCSettings Settings;
	Record.RecordConnecting(Settings);
	ASSERT_EQ(Analytics->Events.size(), 1u);
	EXPECT_EQ(Utf8Of(Analytics->Events[0].Name), "RTCConnectionConnecting");
	EXPECT_EQ(Attributes(Analytics->Events[0]), WithCommon({"ReservedStreams=false", "MaxPoolSize='Default"}, "Duration=0.0"))
		<< "Connecting always has Duration 0";
	// Route value 1 on a recorded event goes with a handler whose routes are Both, and 0 with
	// First, as the handler test shows for the connecting and stream events.
	EXPECT_EQ(Analytics->Events[0].Routes, 1);
	EXPECT_TRUE(Analytics->Events[0].bCanExpire);

	*Settings.DisableReservedAudioStreams = false;
	*Settings.ReservedAudioStreamsMaxPoolSize = TMaybe<int32>(12);
	// The setting is negative and the attribute positive: Disable...=false is recorded as
	// ReservedStreams=true. The pool size is sent as text in both forms, hence the quote before
	// 12.
	Record.RecordConnecting(Settings);
	EXPECT_EQ(Value("ReservedStreams"), "true");
	EXPECT_EQ(Value("MaxPoolSize"), "'12");

	// ConnectionTime is recorded as given, next to Duration, which still counts from JoinStartTime
	// and stays 10.0.
	Record.ConnectionTime = 2.5;
	LibRtc::IStatisticsReport::FIceCandidateStats Ice{FString(u"wifi"), FString(u"udp"), FString(u"tls"), FString(u"relay"), FString(u"ipv4")};
	LibRtc::FConferenceEndInfo Info;
	Info.bUseLocalPeerAddress = false;
	// The local peer address status comes out as ResolvedDNSNameAsIceCandidate and the media
	// server's IPv4 status as IPv4AsIceCandidate. The IPv6 status isn't set, so its default gives
	// Empty; Unset is a different value with its own text.
	Info.LocalPeerAddressStatus = LibRtc::ECandidateStatus::Skipped;
	Info.MediaServerIpv4Status = LibRtc::ECandidateStatus::Unset;
	Record.RecordConnected(&Ice, &Info);
	EXPECT_EQ(Attributes(Analytics->Events.back()),
		WithCommon({"ConnectionTime=2.5", "IceNetworkType='wifi", "IceProtocol='udp", "IceRelayProtocol='tls", "IceCandidateType='relay",
			"IceAddressType='ipv4", "ResolvedDNSNameAsIceCandidate='Skipped", "IPv4AsIceCandidate='Unset", "IPv6AsIceCandidate='Empty",
			"SignalingServiceType='SignalingServer"}));

	// Without end info the three candidate statuses are Empty and the signalling type is
	// MediaServer, where the info passed above gave SignalingServer.
	Record.RecordError(QNV_RTC_UserKicked, FString(u"KickedFromConference"), nullptr);
	EXPECT_EQ(Attributes(Analytics->Events.back()),
		WithCommon({"ResultCode='QNV_RTC_UserKicked", "LeaveReason='KickedFromConference", "ResolvedDNSNameAsIceCandidate='Empty",
			"IPv4AsIceCandidate='Empty", "IPv6AsIceCandidate='Empty", "SignalingServiceType='MediaServer"}));
	for (const FRecordingAnalytics::FEvent& Event : Analytics->Events)
	{
		EXPECT_EQ(Event.Routes, 1) << Utf8Of(Event.Name);
	}
}

TEST_F(RTCAnalyticsTest, TheFirstEventMakesItsHandlerAndTheSharedParents)
{
	IAnalyticsComponent& Client = *Analytics;
	// Handlers are made lazily: before the first event not even the root of the chain is
	// registered.
	EXPECT_FALSE(Client.FindProvider(FBaseRtcEventHandler::TypeId()));
	Record.RecordConnecting(FRTCSettings());
	// FindProvider returns the sink base type. The casts below rely on each handler having been
	// looked up by its own TypeId.
	const TStrongPtr<FAnalyticsSinkBase> Connecting = Client.FindProvider(FRtcConnectionConnectingEventHandler::TypeId());
	const TStrongPtr<FAnalyticsSinkBase> ThirdParty = Client.FindProvider(FBaseRtcThirdPartyEventHandler::TypeId());
	const TStrongPtr<FAnalyticsSinkBase> Base = Client.FindProvider(FBaseRtcEventHandler::TypeId());
	ASSERT_TRUE(Connecting && ThirdParty && Base);
	// The chain runs from the connecting handler to the third-party parent and on to the base.
	// Comparing pointers shows that the parents are the registered objects and not private copies.
	EXPECT_EQ(static_cast<FRtcConnectionConnectingEventHandler*>(Connecting.Get())->GetParent().Get(), ThirdParty.Get());
	EXPECT_EQ(static_cast<FBaseRtcThirdPartyEventHandler*>(ThirdParty.Get())->GetParent().Get(), Base.Get());
	// Five common attributes plus ReservedStreams and MaxPoolSize.
	EXPECT_EQ(Connecting->GetAttributeCount(), 7);
	EXPECT_EQ(Connecting->GetRoutes(), EAnalyticsRoute::Both);

	// The stream metrics handler hangs directly under the base and skips the third-party parent.
	// It has the First route, where the connecting handler has Both.
	Record.RecordStreamMetrics(FStreamMetrics());
	const TStrongPtr<FAnalyticsSinkBase> Stream = Client.FindProvider(FRtcStreamMetricsEventHandler::TypeId());
	ASSERT_TRUE(Stream);
	EXPECT_EQ(static_cast<FRtcStreamMetricsEventHandler*>(Stream.Get())->GetParent().Get(), Base.Get()) << "the shared parent is reused";
	EXPECT_EQ(Stream->GetAttributeCount(), 56);
	EXPECT_EQ(Stream->GetRoutes(), EAnalyticsRoute::First);
	// The event carries as many attributes as its handler declares. Adding a stream metric means
	// raising both counts.
	EXPECT_EQ(Analytics->Events.back().Attributes.Num(), 56);
	EXPECT_EQ(Analytics->Events.back().Routes, 0);
	// A second connecting event has to find the handler of the first, so the pointer is compared
	// with the one fetched earlier.
	Record.RecordConnecting(FRTCSettings());
	EXPECT_EQ(Client.FindProvider(FRtcConnectionConnectingEventHandler::TypeId()).Get(), Connecting.Get()) << "later events reuse it";
}

TEST_F(RTCAnalyticsTest, AConnectedEndWritesDataStreamsThenTheDisconnection)
{
	FStreamMetrics Send;
	Send.Direction = FString(u"Send");
	// Two entries with equal content: the metrics are written once per stream, so two
	// RTCStreamMetrics events are expected.
	Record.Streams.Put(FString(u"a"), Send);
	Record.Streams.Put(FString(u"b"), Send);
	Record.TransfersStarted = 2;
	Record.TransfersFinished = 1;
	// The availability is an atomic integer, and 1 is written to the event as "true".
	Record.AudioInput->bDeviceAvailable.store(1);
	Record.AudioInput->Silences = 3;
	Record.DataMessagesSent = 7;
	// The leave result code doesn't reach the event: leaving the room is an expected end and is
	// recorded as QNV_Success.
	Record.RecordDisconnected(QNV_RTC_RoomWasLeft, FString(u"Success"));
	// One data event comes first, then one event per stream, and the disconnection closes the
	// list.
	EXPECT_EQ(Names(), (std::vector<std::string>{"RTCDataMetrics", "RTCStreamMetrics", "RTCStreamMetrics", "RTCConnectionDisconnected"}));
	EXPECT_EQ(Attributes(Analytics->Events[0]), WithCommon({"Mode='reliable", "RoundTripTime=0.0", "MessagesSent=7", "MessagesReceived=0"}));
	// The data metrics use route 0, like the stream metrics.
	EXPECT_EQ(Analytics->Events[0].Routes, 0);
	EXPECT_EQ(Attributes(Analytics->Events.back()),
		WithCommon({"ResultCode='QNV_Success", "TransfersStarted=2", "TransfersFinished=1", "TransfersFailed=0", "AudioInputDeviceAvailable=true",
			"AudioInputFailures=0", "AudioInputSilences=3", "AudioInputDisconnections=0", "LeaveReason='Success"}))
		<< "a leave reports success";
	// A shutdown counts as success too, even with an empty leave reason. QNV_NoConnection below
	// isn't mapped and keeps its own name. Value reads the last event, so the metrics written
	// before each disconnection don't matter here.
	Record.RecordDisconnected(QNV_RTC_ShutdownInvoked, FString());
	EXPECT_EQ(Value("ResultCode"), "'QNV_Success");
	Record.RecordDisconnected(QNV_NoConnection, FString());
	EXPECT_EQ(Value("ResultCode"), "'QNV_NoConnection");

	// Reset has to clear the streams, the audio input state and the room identity together, or the
	// next connection would report values of the previous one.
	Record.Reset();
	EXPECT_EQ(Record.Streams.Num(), 0);
	EXPECT_EQ(Record.AudioInput->bDeviceAvailable.load(), 0);
	EXPECT_TRUE(Record.RoomName.IsEmpty());
}

TEST_F(RTCAnalyticsTest, StreamMetricsClampAndDeriveTheirRates)
{
	// The first six fields describe the stream and the last three hold the expected attribute
	// texts.
	struct FCase
	{
		const char* Trace;
		double RoundTrip;
		double Framerate;
		int64 AudioBytes;
		double AudioAccumulated;
		double AudioFirstSeen;
		const char* RoundTripText;
		const char* FramerateText;
		const char* AudioBitrate;
	};
	// Audio bitrate is bytes * 8 / active seconds, where active time is the accumulated part plus
	// now minus first seen if that is nonzero. "accumulated and running": 6 + (1000 - 996) = 10 s,
	// so 10000 * 8 / 10 = 8000. "clamped bitrate": 100000000 * 8 / 1 = 800000000, cut to 50000000.
	// "never active" has bytes but no active time and gives 0 instead of dividing by zero.
	const FCase Cases[] = {
		{"never active", 0.2, 30.0, 1000, 0.0, 0.0, "0.2", "30.0", "0"},
		{"round trip above 1", 1.7, 30.0, 0, 0.0, 0.0, "1.0", "30.0", "0"},
		{"negative round trip and frame rate", -0.5, -3.0, 0, 0.0, 0.0, "0.0", "0.0", "0"},
		{"frame rate above 100", 0.1, 120.6, 0, 0.0, 0.0, "0.1", "100.0", "0"},
		{"accumulated and running", 0.1, 1.0, 10000, 6.0, 996.0, "0.1", "1.0", "8000"},
		{"clamped bitrate", 0.1, 1.0, 100000000, 1.0, 0.0, "0.1", "1.0", "50000000"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		FStreamMetrics Stream;
		Stream.RoundTripTime = Case.RoundTrip;
		Stream.Video.Framerate = Case.Framerate;
		Stream.Audio.Bytes = Case.AudioBytes;
		Stream.AudioAccumulatedDuration = Case.AudioAccumulated;
		Stream.AudioFirstSeenTime = Case.AudioFirstSeen;
		// Bytes and decoded frames are set without any active video time, so both video rates must
		// come out as 0 in every case.
		Stream.Video.Bytes = 5000;
		Stream.Video.FramesDecoded = 300;
		// 1000 - 995 gives the StreamDuration of 5.0.
		Stream.StreamStartTime = 995.0;
		Record.RecordStreamMetrics(Stream);
		EXPECT_EQ(Value("RoundTripTime"), Case.RoundTripText);
		EXPECT_EQ(Value("VideoFramerate"), Case.FramerateText);
		EXPECT_EQ(Value("AudioBitrate"), Case.AudioBitrate);
		EXPECT_EQ(Value("VideoBitrate"), "0") << "video never active";
		EXPECT_EQ(Value("VideoFramerateDecoded"), "0");
		EXPECT_EQ(Value("StreamDuration"), "5.0");
	}
}

TEST_F(RTCAnalyticsTest, TheMergeKeepsStreamsByReportAndWritesTheGoneOnes)
{
	LibRtc::IStatisticsReport Report;
	Report.Data.MessagesSent = 4;
	LibRtc::IStatisticsReport::FStreamStats Sending;
	// Direction 1 is Send and 2 is Recv, as in DirectionText.
	Sending.Direction = 1;
	Sending.ConcurrentStreams = 3;
	LibRtc::IStatisticsReport::FVideoStats Video;
	Video.CodecMimeType = FString(u"video/VP8");
	// Sent and received counts differ on purpose: VideoFramesTransmitted takes FramesSent for a
	// sending stream (40) and FramesReceived for a receiving one (7).
	Video.FramesSent = 40;
	Video.FramesReceived = 7;
	Video.Bytes = 1000;
	Sending.Video = Video;
	// Copied after the video was added, so both streams carry video. Audio is added to the
	// receiving one alone.
	LibRtc::IStatisticsReport::FStreamStats Receiving = Sending;
	Receiving.Direction = 2;
	LibRtc::IStatisticsReport::FAudioStats Audio;
	Audio.CodecMimeType = FString(u"opus");
	Receiving.Audio = Audio;
	Report.Streams.Put(FString(u"out"), Sending);
	Report.Streams.Put(FString(u"in"), Receiving);
	Record.MergeStatistics(&Report);
	ASSERT_EQ(Record.Streams.Num(), 2);
	// Stored as "out" and found as "OUT": stream keys compare without regard to case.
	const FStreamMetrics& Out = *Record.Streams.Find(FString(u"OUT"));
	EXPECT_EQ(Utf8Of(Out.Direction), "Send");
	EXPECT_EQ(Out.VideoFramesTransmitted, 40);
	EXPECT_EQ(Utf8Of(Out.VideoCodec), "VP8");
	// The first report that shows video starts its active period at the current clock value. Zero
	// is the mark for not running.
	EXPECT_EQ(Out.VideoFirstSeenTime, 1000.0);
	EXPECT_EQ(Out.StreamStartTime, 1000.0);
	const FStreamMetrics& In = *Record.Streams.Find(FString(u"in"));
	EXPECT_EQ(Utf8Of(In.Direction), "Recv");
	EXPECT_EQ(In.VideoFramesTransmitted, 7);
	EXPECT_EQ(Utf8Of(In.AudioCodec), "opus") << "a MIME type without a slash is the codec itself";
	EXPECT_EQ(Record.DataMessagesSent, 4);
	// Merging writes no event while no known stream has disappeared.
	EXPECT_TRUE(Analytics->Events.empty());

	// Ten seconds on: "in" is gone and its metrics are written; "out" loses its video and reports
	// a lower concurrency, which leaves the maximum.
	GNow = 1010.0;
	// This report has no "in" entry, and that absence is what ends the stream.
	LibRtc::IStatisticsReport Later;
	// An empty video value ends the video period of "out" while the stream itself goes on.
	Sending.Video = TMaybe<LibRtc::IStatisticsReport::FVideoStats>();
	Sending.ConcurrentStreams = 1;
	Later.Streams.Put(FString(u"out"), Sending);
	Record.MergeStatistics(&Later);
	EXPECT_EQ(Names(), (std::vector<std::string>{"RTCStreamMetrics"}));
	EXPECT_EQ(Value("Direction"), "'Recv");
	// The video of "in" was still running from 1000 to 1010, so 1000 bytes * 8 / 10 s = 800.
	EXPECT_EQ(Value("VideoBitrate"), "800");
	ASSERT_EQ(Record.Streams.Num(), 1);
	const FStreamMetrics& Kept = *Record.Streams.Find(FString(u"out"));
	// The maximum of 3 and 1: a lower later value doesn't pull it down.
	EXPECT_EQ(Kept.ConcurrentStreamsMax, 3);
	// The running period was folded into the accumulated time (1010 - 1000 = 10) and first seen
	// went back to 0, so the same seconds can't be counted twice.
	EXPECT_EQ(Kept.VideoFirstSeenTime, 0.0);
	EXPECT_EQ(Kept.VideoAccumulatedDuration, 10.0);

	// A null report is treated like one without streams: "out" is written as the second event and
	// removed.
	Record.MergeStatistics(nullptr);
	EXPECT_EQ(Names().size(), 2u) << "no report: every stream is gone";
	EXPECT_EQ(Record.Streams.Num(), 0);
}

TEST_F(RTCAnalyticsTest, TheRegionIsNeverLogged)
{
	// The channel's verbosity is shared with other tests. It is raised here because the region
	// line is logged at Verbose, and put back at the end.
	const uint8 Saved = LogQNVRTC.GetVerbosity();
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	{
		// The scope ends the first capture before the second begins, so each comparison sees the
		// lines of one call.
		FCapturedLogLines Log;
		// The value is replaced by a placeholder in the log but stored in full in Record, from
		// where the events take it.
		Record.SetRegionName(TMaybe<FString>(FString(u"eu-central-2")));
		EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"LogQNVRTC: Verbose: RTCAnalytics. Detected RegionName. RegionName=[<Redacted>]"}));
		EXPECT_EQ(Utf8Of(Record.RegionName), "eu-central-2");
	}
	FCapturedLogLines Log;
	// An empty value is a warning, and RegionName becomes "Unknown" instead of keeping the
	// previous region.
	Record.SetRegionName(TMaybe<FString>());
	EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"LogQNVRTC: Warning: RTCAnalytics. Cannot extract RegionName"}));
	EXPECT_EQ(Utf8Of(Record.RegionName), "Unknown");
	// Reached even after a failed check, because EXPECT doesn't leave the function as ASSERT
	// would.
	LogQNVRTC.SetVerbosity(Saved);
}

TEST(RTCAnalyticsTexts, DirectionsAndCodecs)
{
	EXPECT_EQ(Utf8Of(FString(DirectionText(1))), "Send");
	EXPECT_EQ(Utf8Of(FString(DirectionText(2))), "Recv");
	// 0 and 3 lie on either side of the two known values and give the fallback text.
	EXPECT_EQ(Utf8Of(FString(DirectionText(0))), "Unknown");
	EXPECT_EQ(Utf8Of(FString(DirectionText(3))), "Unknown");
	EXPECT_EQ(Utf8Of(CodecName(FString(u"audio/opus"))), "opus");
	// The cut is at the first slash and what follows is kept whole, further slashes included.
	EXPECT_EQ(Utf8Of(CodecName(FString(u"video/H264/x"))), "H264/x");
	EXPECT_EQ(Utf8Of(CodecName(FString(u"VP8"))), "VP8");
	EXPECT_EQ(Utf8Of(CodecName(FString())), "");
}
} // namespace
