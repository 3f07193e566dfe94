// Video end to end: two LibRtc sessions in a video room of the backend emulator's media service
// (VP8 named in each join and answered by the service), the whole library between them. Alice
// publishes her own video and pushes frames from the game thread, as a game's renderer would: the
// service hears her video state on "audio_only" and counts her video packets (it forwards only
// audio and data); muting and unmuting are heard with their reasons. Alice subscribes to bob's
// video and asks the service for it in a resolution and frame rate of her choice; in a room that
// subscribes in sync mode the subscription is a request with an id that the service answers.
#include "ChannelManagers/VideoChannelManager.h"
#include "RtcpLogLevels.h"
#include "VoiceConferenceFixture.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <vector>

using namespace LibRtcVoiceTest;

namespace
{
class VideoAgainstEmulator : public VoiceAgainstEmulator
{
protected:
	void SetUp() override
	{
		VoiceAgainstEmulator::SetUp();
		Room = "video-e2e";
		AdjustSettings = [](FJoinConferenceSettings& Settings) {
			Settings.bVideoEnabled = true;
			Settings.VideoWidth = Width;
			Settings.VideoHeight = Height;
			Settings.VideoCodecs.Add(FString(u"VP8"));
		};
		Video = GetService<FVideoChannel>();
		VideoManager = GetService<FVideoChannelManager>();
		ASSERT_TRUE(Video && VideoManager);
		// A mid grey picture with a darker left half.
		Pixels.assign(Width * Height * 3 / 2, 128);
		for (int32 Row = 0; Row < Height; ++Row)
		{
			std::memset(Pixels.data() + Row * Width, 60, Width / 2);
		}
		Planes = {Pixels.data(), Pixels.data() + Width * Height, Pixels.data() + Width * Height + (Width / 2) * (Height / 2), Width,
			Width / 2, Width / 2};
	}

	void TearDown() override
	{
		// What went wrong inside the library, when something did.
		if (HasFailure())
		{
			std::fprintf(stderr, "media: %s\n", Control->Request("GET", "/__control/service/media/media").c_str());
			for (const std::string& Line : Log.Lines())
			{
				if (Line.find("Error:") != std::string::npos || Line.find("Warning:") != std::string::npos ||
					Line.find("LibRTCRTCP") != std::string::npos)
				{
					std::fprintf(stderr, "log: %s\n", Line.c_str());
				}
			}
		}
		VoiceAgainstEmulator::TearDown();
	}

	// One frame of the picture into that conference, as the application pushes it (type 1, I420).
	EResultCode PushFrame(uint64 Session, uint64 Conference)
	{
		FVideoBuffer Buffer{1, Width, Height, &Planes, ++FrameTime * 33'000, 0, nullptr, nullptr};
		return VideoManager->PushVideo(Session, Conference, Buffer);
	}

	// The video SSRC the service assigned to User in its join_res; 0 when none was seen.
	uint32 AssignedVideoSsrc(const std::string& User)
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		if (!Log.IsObject() || !Log.HasMember("connections"))
		{
			return 0;
		}
		for (const rapidjson::Value& Connection : Log["connections"].GetArray())
		{
			if (!Connection["user"].IsString() || std::string(Connection["user"].GetString()) != User)
			{
				continue;
			}
			for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
			{
				rapidjson::Document Message;
				Message.Parse(Frame["text"].GetString());
				if (std::string(Frame["from"].GetString()) != "client" && Message.IsObject() && Message.HasMember("type") &&
					std::string(Message["type"].GetString()) == "join_res")
				{
					return Message["ssrc"]["video"].GetUint();
				}
			}
		}
		return 0;
	}

	// The RTP packets the media plane took from User under SSRC.
	int64 PacketsFrom(const std::string& User, uint32 Ssrc)
	{
		rapidjson::Document Media;
		Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
		int64 Count = 0;
		for (const rapidjson::Value& Participant : Media["participants"].GetArray())
		{
			const std::string Key = std::to_string(Ssrc);
			if (std::string(Participant["user"].GetString()) == User && Participant["rtp_in"].HasMember(Key.c_str()))
			{
				Count += Participant["rtp_in"][Key.c_str()].GetInt64();
			}
		}
		return Count;
	}

	// The RTP packets the service's media plane took from User that were not audio: its video.
	int64 VideoPacketsFrom(const std::string& User)
	{
		rapidjson::Document Media;
		Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
		if (!Media.IsObject() || !Media.HasMember("participants"))
		{
			return 0;
		}
		int64 Count = 0;
		for (const rapidjson::Value& Participant : Media["participants"].GetArray())
		{
			if (std::string(Participant["user"].GetString()) == User)
			{
				Count += Participant["dropped"]["not_audio"].GetInt64();
			}
		}
		return Count;
	}

	// Ticks both sessions, pushing alice's frames at about 30 a second, until Done holds.
	bool PushAndTickUntil(const std::function<bool()>& Done, double MaxSeconds)
	{
		int32 Round = 0;
		bool bDone = false;
		return TickSessionsUntil(
			[&] {
				if (++Round % 3 == 0)
				{
					LastPush = PushFrame(1, 7);
				}
				// The service's log is read every 30 rounds, and a success once seen stays.
				bDone = bDone || (Round % 30 == 0 && Done());
				return bDone;
			},
			MaxSeconds);
	}

	size_t AudioOnly(const std::string& User, int32 IsAudioOnly, int32 Reason)
	{
		return FramesWith(Room, {"\"type\":\"audio_only\"", "\"is_audio_only\":" + std::to_string(IsAudioOnly),
									"\"user_token\":\"" + User + "\"", "\"reason_enum\":" + std::to_string(Reason)});
	}

	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	static constexpr int32 Width = 320;
	static constexpr int32 Height = 240;
	TStrongPtr<FVideoChannel> Video;
	TStrongPtr<FVideoChannelManager> VideoManager;
	std::vector<uint8> Pixels;
	FVideoFramePlanes Planes;
	int64 FrameTime = 0;
	EResultCode LastPush = EResultCode::Success;
};

TEST_F(VideoAgainstEmulator, OwnVideoPublishedUnmutedReachesTheServiceAndItsMuteStateIsHeardWithItsReasons)
{
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));

	// Published unmuted: the service hears her video on, and her frames arrive as video packets.
	bool bMuted = false;
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Video->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);
	EXPECT_TRUE(TickSessionsUntil([&] { return AudioOnly("alice", 0, 0) == 1; }, 10.0));
	EXPECT_TRUE(PushAndTickUntil([&] { return VideoPacketsFrom("alice") > 0; }, 60.0)) << "no video packet of alice's reached the service";
	EXPECT_EQ(LastPush, EResultCode::Success);
	EXPECT_EQ(VideoPacketsFrom("bob"), 0) << "bob publishes no video";
	const uint32 AliceVideoSsrc = AssignedVideoSsrc("alice");
	ASSERT_NE(AliceVideoSsrc, 0u);
	EXPECT_EQ(PacketsFrom("alice", AliceVideoSsrc), VideoPacketsFrom("alice")) << "video under another SSRC than the assigned one";

	// Muted: the service hears her video off for reason 5, and her pushes answer 8003.
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { VideoManager->ChangeVideoMuteState(std::move(Done), 1, 7, true); }), 0);
	EXPECT_TRUE(TickSessionsUntil([&] { return AudioOnly("alice", 1, 5) == 1; }, 10.0));
	EXPECT_EQ(PushFrame(1, 7), EResultCode::Muted);

	// Unmuted again: on with reason 0 a second time, and her frames flow again.
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { VideoManager->ChangeVideoMuteState(std::move(Done), 1, 7, false); }), 0);
	EXPECT_TRUE(TickSessionsUntil([&] { return AudioOnly("alice", 0, 0) == 2; }, 10.0));
	const int64 Before = VideoPacketsFrom("alice");
	EXPECT_TRUE(PushAndTickUntil([&] { return VideoPacketsFrom("alice") > Before; }, 60.0)) << "her video did not resume";
	EXPECT_EQ(LastPush, EResultCode::Success);
}
} // namespace

TEST_F(VideoAgainstEmulator, AnotherUsersVideoIsSubscribedAndItsPreferredQualityAskedOfTheService)
{
	Room = "video-quality";
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	bool bMuted = false;
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Video->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
	ASSERT_TRUE(TickSessionsUntil([&] { return AudioOnly("bob", 0, 0) == 1; }, 10.0));

	// Alice subscribes to bob's video once it is open at her: the service hears it, and it completes.
	const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FVideoChannel>();
	ASSERT_TRUE(Participants);
	// Refused with 7001 until bob's video state reached alice; the first other answer stays.
	int32 Subscribed = static_cast<int32>(EResultCode::UnknownChannel);
	EXPECT_TRUE(TickSessionsUntil(
		[&] {
			if (Subscribed == static_cast<int32>(EResultCode::UnknownChannel))
			{
				Subscribed =
					Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); });
			}
			return Subscribed != static_cast<int32>(EResultCode::UnknownChannel);
		},
		20.0));
	EXPECT_EQ(Subscribed, 0);
	EXPECT_TRUE(TickSessionsUntil([&] { return FramesWith(Room, {"\"type\":\"subscribe\"", "\"sender_token\":\"bob\"", "\"video\":true"}) == 1; },
		10.0));

	// The quality alice wants of bob's video reaches the service with both users named.
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { VideoManager->UpdatePreferredQuality(std::move(Done), 1, 7, u"bob", 640, 360, 15); }),
		0);
	EXPECT_TRUE(TickSessionsUntil(
		[&] {
			return FramesWith(Room, {"\"type\":\"video_resolution\"", "\"user_token\":\"alice\"", "\"sender_token\":\"bob\"",
										"\"resolution\":{\"width\":640,\"height\":360}", "\"framerate\":15"}) == 1;
		},
		10.0));
}

// In a room that subscribes in sync mode, a video subscription is a request with an id that the
// service answers; the answer completes the subscription once the renegotiation it leads to is done.
TEST_F(VideoAgainstEmulator, InSyncModeAVideoSubscriptionIsARequestTheServiceAnswers)
{
	Room = "video-sync";
	ASSERT_NE(Control->Request("POST", "/__control/service/media/room",
				  "{\"room\":\"video-sync\",\"options\":[\"dtx\",\"sync_subscribe\",\"stt\",\"speaking\",\"sctp\"]}"),
		"");
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	bool bMuted = false;
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Video->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);

	const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FVideoChannel>();
	ASSERT_TRUE(Participants);
	int32 Subscribed = static_cast<int32>(EResultCode::UnknownChannel);
	EXPECT_TRUE(TickSessionsUntil(
		[&] {
			if (Subscribed == static_cast<int32>(EResultCode::UnknownChannel))
			{
				Subscribed =
					Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); });
			}
			return Subscribed != static_cast<int32>(EResultCode::UnknownChannel);
		},
		20.0));
	EXPECT_EQ(Subscribed, 0);
	const std::vector<std::string> Request = {"\"type\":\"subscribe\"", "\"sender_token\":\"bob\"", "\"video\":true"};
	EXPECT_EQ(FramesWith(Room, Request), 1u);
	std::vector<std::string> WithoutId = Request;
	WithoutId.push_back("\"message_id\":0");
	EXPECT_EQ(FramesWith(Room, WithoutId), 0u) << "sent without the generator's id";
	EXPECT_FALSE(LinesWith(Log, "Completed subscribe process participant:b...b video:1").empty());
}
