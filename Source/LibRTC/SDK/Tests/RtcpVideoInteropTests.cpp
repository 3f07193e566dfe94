// The RTCP video channels and the statistics views on a real connection with an aiortc peer over
// VP8. The layer's peer runs on the RTCP client's threads (started by the platform's Init on the
// test thread, the game thread) and offers; its channels come from the connection's factories: the
// outgoing one's track (32 upper-case hex digits, stream "local") carries the I420 frames the test
// pushes, which aiortc decodes at their size; aiortc's pictures reach an incoming channel's callback
// as I420 with planes, only from its "AsyncAddSink" on, and none once it is released on the game
// thread. With aiortc sending Opus and VP8, the report's views show both inbound streams, our
// "local" stream outgoing, the host candidate over UDP and the channel's message counts. Each runs
// in a network namespace of its own, in a fresh process.
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpAudioDeviceModule.h"
#include "Protocols/Rtcp/RtcpChannelFactories.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "RtcpLogLevels.h"
#include "RtcpTestPlatform.h"
#include "RtcAiortcPeer.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// The layer's side: a peer on the RTCP client's threads with a device module, our own video
// channel made by the connection's factory before the offer, and a thread that plays the camera
// (176 x 144 I420 at about 30 frames a second) and, with audio, the microphone (1 kHz, 10 ms).
struct FLayerSide
{
	TStrongPtr<FRtcpClient> Client = FRtcpClient::Get();
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	std::unique_ptr<FTestPeer> Alice;
	TStrongPtr<FRtcpOutgoingVideoChannel> OwnVideo;
	TStrongPtr<FRtcpOutgoingAudioChannel> OwnAudio;
	std::string Offer;
	std::atomic<bool> bStop{false};
	std::thread Capture;
	std::atomic<uint64> FramesPushed{0};

	~FLayerSide()
	{
		if (Alice && Alice->Connection)
		{
			Alice->Connection->Close();
		}
		bStop.store(true);
		if (Capture.joinable())
		{
			Capture.join();
		}
	}

	// Empty when the peer, its media and the offer to aiortc (answered and applied) are made.
	std::string Start(FAiortcPeer& Aiortc, bool bAudio)
	{
		FPeerOptions Options;
		Options.AllowedAddresses = {"10.78.0.1"};
		Options.AudioModule = Module;
		Options.NetworkThread = Client->FindThread(EThreadContext::Network);
		Options.WorkerThread = Client->FindThread(EThreadContext::Worker);
		Options.SignalingThread = Client->FindThread(EThreadContext::Signaling);
		if (!Options.NetworkThread || !Options.WorkerThread || !Options.SignalingThread)
		{
			return "the RTCP client has no threads";
		}
		Alice = std::make_unique<FTestPeer>("Alice", Options);
		if (!Alice->Create())
		{
			return Alice->Failure;
		}
		if (bAudio)
		{
			TStrongPtr<AudioSourceInterface> Source = Alice->Factory->CreateAudioSource(AudioOptions());
			TStrongPtr<AudioTrackInterface> Track = Source ? Alice->Factory->CreateAudioTrack(NewRtcpTrackId(), Source.Get()) : nullptr;
			if (!Track || !Alice->Connection->AddTrack(Track, {"local"}).ok())
			{
				return "no local audio track";
			}
			OwnAudio = MakeStrong<FRtcpOutgoingAudioChannel>(Module, Track);
		}
		Options.SignalingThread->BlockingCall([&] {
			OwnVideo = MakeOutgoingVideoFactory(Alice->Factory, TWeakRef<FRtcpClient>(Client)).Invoke(Alice->Connection);
		});
		if (!OwnVideo)
		{
			return "no outgoing video channel";
		}
		Capture = std::thread([this] { RunCapture(); });
		std::string Failure = OfferWithCandidates(*Alice, Offer);
		if (!Failure.empty())
		{
			return Failure;
		}
		Aiortc.Send("{\"type\": \"offer\", \"sdp\": " + JsonString(Offer) + "}");
		const std::string Answer = AnswerSdp(Aiortc.ReadLineWith("\"answer\""));
		return Answer.empty() ? "aiortc gave no answer" : ApplyDescription(*Alice, false, SdpType::kAnswer, Answer);
	}

	void RunCapture()
	{
		static uint8 Pixels[176 * 144 * 3 / 2];
		std::memset(Pixels, 128, sizeof(Pixels));
		const FVideoFramePlanes Planes{Pixels, Pixels + 176 * 144, Pixels + 176 * 144 + 88 * 72, 176, 88, 88};
		int16 Tone[960];
		uint64 Sample = 0;
		auto Next = std::chrono::steady_clock::now();
		for (uint64 Round = 0; !bStop.load(); ++Round)
		{
			if (OwnAudio)
			{
				for (size_t Index = 0; Index < 480; ++Index, ++Sample)
				{
					Tone[2 * Index] = Tone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 1000 * double(Sample) / 48000));
				}
				OwnAudio->PushFrame({Tone, 960, 48000, 2});
			}
			if (Round % 3 == 0)
			{
				FVideoBuffer Record{0, 176, 144, &Planes, TimeMicros(), 0, nullptr, nullptr};
				OwnVideo->PushFrame(Client->CreateVideoFrame(0, Record));
				FramesPushed.fetch_add(1);
			}
			Next += std::chrono::milliseconds(10);
			std::this_thread::sleep_until(Next);
		}
	}

	// The id of the local video track that stream "local" holds by the connection's statistics,
	// with the track's bytes sent; empty when there is none.
	std::string LocalVideoTrackId()
	{
		TStrongPtr<FStatsCatcher> Catcher = MakeStrong<FStatsCatcher>(Alice->Signaling);
		Alice->Connection->GetStats(Catcher);
		const TStrongPtr<const RTCStatsReport> Report = Catcher->Wait();
		if (!Report)
		{
			return {};
		}
		for (const RTCStats& Stream : *Report)
		{
			const std::string* Identifier = Stream.GetString("streamIdentifier");
			const std::vector<std::string>* Tracks = Stream.GetStrings("trackIds");
			if (Stream.type() != "stream" || !Identifier || *Identifier != "local" || !Tracks)
			{
				continue;
			}
			for (const RTCStats& Track : *Report)
			{
				const std::string* Kind = Track.GetString("kind");
				const std::string* Id = Track.GetString("trackIdentifier");
				if (Track.type() == "track" && Kind && *Kind == "video" && Id &&
					std::find(Tracks->begin(), Tracks->end(), Track.id()) != Tracks->end())
				{
					return *Id;
				}
			}
		}
		return {};
	}

	// The remote video track aiortc sends on, once it was added; empty after 30 s.
	TStrongPtr<VideoTrackInterface> RemoteVideo()
	{
		TStrongPtr<VideoTrackInterface> Track;
		Alice->WaitFor(
			[&] {
				for (const TStrongPtr<RtpReceiverInterface>& Receiver : Alice->AddedTracks)
				{
					Track = Receiver->video_track() ? Receiver->video_track() : Track;
				}
				return bool(Track);
			},
			30);
		return Track;
	}
};

// Runs Body with the platform started in a namespace of its own: the lines of whatever failed.
std::string OnClientThreads(const std::function<std::string(FMismatches&)>& Body)
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	if (InitPlatformOnCores(ProcessCoreMask()) != EResultCode::Success)
	{
		return "the platform did not start\n";
	}
	FMismatches Mismatches;
	Failure = Body(Mismatches);
	ShutdownPlatform();
	return Mismatches.Lines + (Failure.empty() ? "" : Failure + "\n");
}

// aiortc's {"type": "video"} report once it decoded at least Count pictures; empty after 30 s.
std::string AiortcDecoded(FAiortcPeer& Aiortc, double Count)
{
	std::string Line;
	const bool bEnough = WaitUntil(
		[&] {
			Aiortc.Send(R"({"type": "video"})");
			Line = Aiortc.ReadLineWith("\"video_frames\"");
			return JsonNumber(Line, "video_frames").value_or(0) >= Count;
		},
		30);
	return bEnough ? Line : std::string();
}

std::string VideoScenario()
{
	return OnClientThreads([](FMismatches& Mismatches) {
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		FAiortcPeer Aiortc({"--video", "320x240"});
		FLayerSide Layer;
		std::string Failure = Layer.Start(Aiortc, false);
		if (!Failure.empty())
		{
			return Failure;
		}
		// What we push, aiortc decodes at its size.
		const std::string Decoded = AiortcDecoded(Aiortc, 10);
		Mismatches.Expect(Decoded.find("\"sizes\": [\"176x144\"]") != std::string::npos,
			("aiortc did not decode our pushed frames at 176 x 144: " + Decoded).c_str());
		// Sent from our video track, 32 upper-case hex digits in stream "local", as the connection's
		// statistics name them.
		const std::string TrackId = Layer.LocalVideoTrackId();
		Mismatches.Expect(std::regex_match(TrackId, std::regex("[0-9A-F]{32}")),
			("our video track is not 32 upper-case hex digits in stream \"local\": " + TrackId).c_str());

		// aiortc's pictures reach the incoming channel's callback, only from its attach on.
		const TStrongPtr<VideoTrackInterface> Remote = Layer.RemoteVideo();
		if (!Remote)
		{
			return std::string("no remote video track");
		}
		std::mutex Mutex;
		uint64 Frames = 0;
		uint64 Bad = 0;
		bool bAttachedFirst = true;
		const auto Count = [&] {
			std::lock_guard Lock(Mutex);
			return Frames;
		};
		Thread* Signaling = Layer.Client->FindThread(EThreadContext::Signaling);
		TStrongPtr<FRtcpIncomingVideoChannel> Incoming;
		uint64 BeforeAttach = 99;
		Signaling->BlockingCall([&] {
			Incoming = MakeIncomingVideoFactory(TWeakRef<FRtcpClient>(Layer.Client))
						   .Invoke(Remote, [&](std::unique_ptr<FDecodedVideoFrame>& Frame) {
							   const bool bAttached = !LinesWith(Log, "LibRTCVideo: AsyncAddSink").empty();
							   const FVideoFramePlanes* Planes = Frame->Planes();
							   const bool bGood = Frame->Width() == 320 && Frame->Height() == 240 &&
								   Frame->PixelFormat() == EVideoPixelFormat::I420 && Planes && Planes->DataY && Planes->DataU &&
								   Planes->DataV && Planes->StrideY >= 320 && std::abs(Planes->DataY[0] - 128) <= 8;
							   std::lock_guard Lock(Mutex);
							   bAttachedFirst = bAttachedFirst && bAttached;
							   ++Frames;
							   Bad += bGood ? 0 : 1;
						   });
			// The attach is a later task of this thread: nothing can have come yet.
			BeforeAttach = Count();
		});
		Mismatches.Expect(bool(Incoming), "no incoming video channel");
		Mismatches.Expect(BeforeAttach == 0, "a picture came before the sink was attached");
		Mismatches.Expect(WaitUntil([&] { return Count() >= 10; }, 30), "aiortc's pictures did not reach the channel");
		{
			std::lock_guard Lock(Mutex);
			Mismatches.Expect(bAttachedFirst, "a picture reached the channel before \"AsyncAddSink\" was logged");
			Mismatches.Expect(Bad == 0, (std::to_string(Bad) + " pictures were not 320 x 240 I420 with aiortc's planes").c_str());
		}

		// Released on the game thread: the sink goes on the signalling thread (after the picture
		// being handed over at that moment, whose delivery holds the channel) and nothing follows.
		Incoming = nullptr;
		Mismatches.Expect(WaitUntil([&] { return !LinesWith(Log, "LibRTCVideo: AsyncRemoveSink").empty(); }, 5),
			"the release did not log \"AsyncRemoveSink\"");
		Signaling->BlockingCall([] {});
		Mismatches.Expect(LinesWith(Log, "LibRTCVideo: AsyncRemoveSink").size() == 1, "the release logged \"AsyncRemoveSink\" twice");
		const uint64 AtRelease = Count();
		const double DecodedByAiortc = JsonNumber(AiortcDecoded(Aiortc, 0), "video_frames").value_or(0);
		// Ten more of aiortc's pictures flowed meanwhile (it sends at the same pace as it receives).
		AiortcDecoded(Aiortc, DecodedByAiortc + 10);
		Mismatches.Expect(Count() == AtRelease, "a picture reached a released channel");
		return std::string();
	});
}

std::string StatisticsScenario()
{
	return OnClientThreads([](FMismatches& Mismatches) {
		FAiortcPeer Aiortc({"--tone", "440", "--video", "320x240", "--data", "--raw-echo"});
		FLayerSide Layer;
		std::string Failure = Layer.Start(Aiortc, true);
		if (!Failure.empty())
		{
			return Failure;
		}
		FTestPeer& Alice = *Layer.Alice;
		if (!Alice.WaitFor([&] { return Alice.Channels[0].Channel->state() == DataChannelInterface::kOpen; }, 30))
		{
			return std::string("the data channel did not open");
		}
		// Three messages to aiortc, which echoes each.
		for (uint8 Index = 0; Index < 3; ++Index)
		{
			Mismatches.Expect(SendBytes(Alice, 0, {0, 1, 0, 1, Index}), "a message was not sent");
		}
		Mismatches.Expect(Alice.WaitFor([&] { return Alice.Channels[0].Received.size() >= 3; }, 15), "aiortc's echoes did not come");

		// Asked until both of aiortc's streams have bytes in.
		TStrongPtr<FRtcpStatsReport> Report;
		const auto Inbound = [](const THashMap<FString, FMediaStreamStats>& Media, bool bVideo) -> const FMediaStreamStats* {
			for (const auto& Pair : Media)
			{
				if (Pair.Value.Direction == EStreamDirection::Incoming && (bVideo ? Pair.Value.bHasVideo : Pair.Value.bHasAudio))
				{
					return &Pair.Value;
				}
			}
			return nullptr;
		};
		const auto HasBytes = [&](const THashMap<FString, FMediaStreamStats>& Media) {
			const FMediaStreamStats* Audio = Inbound(Media, false);
			const FMediaStreamStats* Video = Inbound(Media, true);
			return Audio && Audio->Audio.Bytes > 0 && Video && Video->Video.Bytes > 0;
		};
		WaitUntil(
			[&] {
				TStrongPtr<FStatsCatcher> Catcher = MakeStrong<FStatsCatcher>(Alice.Signaling);
				Alice.Connection->GetStats(Catcher);
				const TStrongPtr<const RTCStatsReport> Raw = Catcher->Wait();
				Report = Raw ? MakeStrong<FRtcpStatsReport>(Raw) : nullptr;
				return Report && HasBytes(Report->GetMediaStats());
			},
			30);
		if (!Report)
		{
			return std::string("no report");
		}
		const THashMap<FString, FMediaStreamStats> Media = Report->GetMediaStats();
		std::string Streams;
		for (const auto& Pair : Media)
		{
			const FMediaStreamStats& Stats = Pair.Value;
			Streams += " [" + Utf8Of(Pair.Key) + " direction " + std::to_string(int32(Stats.Direction)) + " audio " +
				Utf8Of(Stats.Audio.Codec) + " " + std::to_string(Stats.Audio.Bytes) + " video " + Utf8Of(Stats.Video.Codec) + " " +
				std::to_string(Stats.Video.Bytes) + "]";
		}
		const FMediaStreamStats* Audio = Inbound(Media, false);
		const FMediaStreamStats* Video = Inbound(Media, true);
		Mismatches.Expect(Audio && Audio->Audio.Codec == FString(u"audio/opus") && Audio->Audio.Bytes > 0,
			("aiortc's audio is not an incoming Opus stream with bytes:" + Streams).c_str());
		Mismatches.Expect(Video && Video->Video.Codec == FString(u"video/VP8") && Video->Video.Bytes > 0,
			("aiortc's video is not an incoming VP8 stream with bytes:" + Streams).c_str());
		const FMediaStreamStats* Local = Media.Find(FString(u"local"));
		Mismatches.Expect(Local && Local->Direction == EStreamDirection::Outgoing && Local->bHasAudio && Local->bHasVideo,
			("our \"local\" stream is not outgoing with audio and video:" + Streams).c_str());
		const FLocalCandidateStats Candidate = Report->GetLocalCandidateStats();
		Mismatches.Expect(Candidate.CandidateType == FString(u"host") && Candidate.Protocol == FString(u"udp"),
			("the local candidate is " + Utf8Of(Candidate.CandidateType) + " over " + Utf8Of(Candidate.Protocol)).c_str());
		const FDataChannelStats Data = Report->GetDataChannelStats();
		Mismatches.Expect(Data.MessagesSent == 3 && Data.MessagesReceived == 3,
			("the channels counted " + std::to_string(Data.MessagesSent) + " sent and " + std::to_string(Data.MessagesReceived) +
				" received")
				.c_str());
		return std::string();
	});
}
} // namespace

TEST(RtcpVideoChannelInterop, PushedFramesReachAiortcAndItsPicturesReachTheChannelOnlyWhileAttached)
{
	ExpectInNamespace(&VideoScenario);
}

TEST(RtcpStatsReportInterop, WithAiortcSendingOpusAndVp8TheViewsShowEveryStreamThePairAndTheChannel)
{
	ExpectInNamespace(&StatisticsScenario);
}
