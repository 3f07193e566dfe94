// Video end to end: two LibRtc sessions in a video room of the backend emulator's media service
// (VP8 named in each join and answered by the service), the whole library between them. Alice
// publishes her own video and pushes frames from the game thread, as a game's renderer would: the
// service hears her video state on "audio_only" and counts her video packets (it forwards only
// audio and data); muting and unmuting are heard with their reasons. Alice subscribes to bob's
// video and asks the service for it in a resolution and frame rate of her choice; in a room that
// subscribes in sync mode the subscription is a request with an id that the service answers (an
// answer for a wish given up meanwhile leads to a new request, one whose id matches nothing changes
// nothing). The service's codec list decides whether a video join can be offered at all.
#include "ChannelManagers/VideoChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "RtcpLogLevels.h"
#include "Services/ChannelService.h"
#include "VoiceConferenceFixture.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <atomic>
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

	// The video SSRC the service assigned to User in its first join_res; 0 when none was seen.
	uint32 AssignedVideoSsrc(const std::string& User)
	{
		const std::vector<std::string> Answers = MessagesOf(User, "service", "join_res");
		if (Answers.empty())
		{
			return 0;
		}
		rapidjson::Document Message;
		Message.Parse(Answers.front().c_str());
		const rapidjson::Value* Ssrc = rapidjson::Pointer("/ssrc/video").Get(Message);
		return Ssrc && Ssrc->IsUint() ? Ssrc->GetUint() : 0;
	}

	// The texts of type Type that went From ("client" or "service") on User's connections, in order.
	std::vector<std::string> MessagesOf(const std::string& User, const std::string& From, const std::string& Type)
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		std::vector<std::string> Out;
		if (!Log.IsObject() || !Log.HasMember("connections"))
		{
			return Out;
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
				if (std::string(Frame["from"].GetString()) == From && Message.IsObject() && Message.HasMember("type") &&
					Message["type"].IsString() && std::string(Message["type"].GetString()) == Type)
				{
					Out.emplace_back(Frame["text"].GetString());
				}
			}
		}
		return Out;
	}

	// No LibRtc line, at the most verbose level, holds SDP text, a candidate, an ICE password the
	// service handed out or a message body.
	void ExpectNoLibRtcLineHoldsSdpCandidatesPasswordsOrBodies()
	{
		rapidjson::Document Connections;
		Connections.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		std::vector<std::string> Needles = {"a=candidate", "typ host", "m=audio", "m=video", "a=ice-pwd", "a=fingerprint", "a=ssrc",
			"IN IP4", "\"type\"", "\"message_id\"", "\"sender_token\""};
		for (const rapidjson::Value& Connection : Connections["connections"].GetArray())
		{
			for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
			{
				rapidjson::Document Message;
				Message.Parse(Frame["text"].GetString());
				if (Message.IsObject() && Message.HasMember("ice") && Message["ice"].IsObject() && Message["ice"]["pwd"].IsString() &&
					Message["ice"]["pwd"].GetStringLength() > 0)
				{
					Needles.emplace_back(Message["ice"]["pwd"].GetString());
				}
			}
		}
		ASSERT_GT(Needles.size(), 11u) << "no ICE password was handed out";
		size_t LibRtcLines = 0;
		for (const std::string& Line : Log.Lines())
		{
			if (Line.rfind("LogQNVRTC:", 0) != 0)
			{
				continue;
			}
			++LibRtcLines;
			for (const std::string& Needle : Needles)
			{
				EXPECT_EQ(Line.find(Needle), std::string::npos) << "'" << Needle << "' in: " << Line;
			}
		}
		EXPECT_GT(LibRtcLines, 0u) << "nothing of the library was captured";
	}

	rapidjson::Document MediaLog()
	{
		rapidjson::Document Media;
		Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
		return Media;
	}

	// The RTP packets the media plane took from User under SSRC, in one reading of its log.
	static int64 PacketsFrom(const rapidjson::Document& Media, const std::string& User, uint32 Ssrc)
	{
		if (!Media.IsObject() || !Media.HasMember("participants"))
		{
			return 0;
		}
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

	// The RTP packets the service's media plane took from User that were not audio (its video), in
	// one reading of its log.
	static int64 VideoPacketsFrom(const rapidjson::Document& Media, const std::string& User)
	{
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
	int64 VideoPacketsFrom(const std::string& User) { return VideoPacketsFrom(MediaLog(), User); }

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
	// Both counts of one reading: her packets may still be arriving.
	const rapidjson::Document Media = MediaLog();
	EXPECT_EQ(PacketsFrom(Media, "alice", AliceVideoSsrc), VideoPacketsFrom(Media, "alice")) << "video under another SSRC than the assigned one";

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

// The service's codec list decides what a video join can offer: with a codec the join asked for
// among them the join completes once ICE and DTLS are through, against the fingerprint of the one
// join_update; with none of them (another codec only, none at all, or only H.264, which the offer
// names in a form the library cannot send) the offer cannot be written and the join fails with
// 4018 before anything is negotiated, rather than joining without video.
TEST_F(VideoAgainstEmulator, TheServicesCodecsDecideWhetherAVideoJoinCanBeOffered)
{
	// The join names H.264 beside VP8, as a game that wants either may.
	AdjustSettings = [Adjust = AdjustSettings](FJoinConferenceSettings& Settings) {
		Adjust(Settings);
		Settings.VideoCodecs.Add(FString(u"H264"));
	};
	const struct
	{
		const char* Room;
		const char* Codecs;
		uint64 Id;
		int32 Error;
	} Cases[] = {
		{"video-codecs-both", "[\"H264\",\"VP8\"]", 7, 0},
		{"video-codecs-other", "[\"AV1\"]", 9, static_cast<int32>(EResultCode::NoSupportedVideoCodecs)},
		{"video-codecs-h264", "[\"H264\"]", 11, static_cast<int32>(EResultCode::NoSupportedVideoCodecs)},
		{"video-codecs-none", "[]", 10, static_cast<int32>(EResultCode::NoSupportedVideoCodecs)},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Room);
		Room = Case.Room;
		const std::string User = std::string("user-") + std::to_string(Case.Id);
		ASSERT_NE(Control->Request("POST", "/__control/service/media/room",
					  "{\"room\":" + JsonString(Room) + ",\"codecs\":" + Case.Codecs + "}"),
			"");
		ASSERT_TRUE(StartJoin(1, Case.Id, Room, User));
		const std::string Key = "(1 " + std::to_string(Case.Id) + ") ";
		ASSERT_TRUE(TickSessionsUntil([&] { return Count(Key + "connected") + Count(Key + "error " + std::to_string(Case.Error)) == 1; }));
		const std::vector<std::string> Answers = MessagesOf(User, "service", "join_res");
		ASSERT_EQ(Answers.size(), 1u);
		const std::vector<std::string> Updates = MessagesOf(User, "client", "join_update");
		if (Case.Error != 0)
		{
			EXPECT_EQ(Count(Key + "connected"), 0u);
			EXPECT_TRUE(Updates.empty()) << "negotiated without a codec";
			continue;
		}
		EXPECT_NE(Answers[0].find("\"video\":{\"codecs\":[\"H264\",\"VP8\"]}"), std::string::npos) << Answers[0];
		// One join_update; the plane's DTLS verdict is "matched" only for a client certificate whose
		// SHA-256 is the fingerprint it named.
		ASSERT_EQ(Updates.size(), 1u);
		EXPECT_NE(Updates[0].find("\"fingerprint\":\"sha-256 "), std::string::npos) << Updates[0];
		rapidjson::Document Media;
		Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
		int32 Seen = 0;
		for (const rapidjson::Value& Participant : Media["participants"].GetArray())
		{
			if (std::string(Participant["user"].GetString()) == User)
			{
				++Seen;
				EXPECT_GT(Participant["checks"]["answered"].GetInt(), 0);
				EXPECT_EQ(std::string(Participant["dtls"].GetString()), "matched");
			}
		}
		EXPECT_EQ(Seen, 1);
	}
	ExpectNoLibRtcLineHoldsSdpCandidatesPasswordsOrBodies();
}

namespace
{
// A room that subscribes video in sync mode: each change of a video subscription is a request with
// an id that the service answers ("subscribe_res"), one request per participant open at a time.
class VideoSyncAgainstEmulator : public VideoAgainstEmulator
{
protected:
	struct FRequest
	{
		bool bAudio = false;
		bool bVideo = false;
		int64 MessageId = 0;
	};

	// Alice and bob in the room, bob's own video open.
	void JoinBoth(const std::string& SyncRoom)
	{
		Room = SyncRoom;
		ASSERT_NE(Control->Request("POST", "/__control/service/media/room",
					  "{\"room\":" + JsonString(Room) + ",\"options\":[\"dtx\",\"sync_subscribe\",\"stt\",\"speaking\",\"sctp\"]}"),
			"");
		ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
		ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
		bool bMuted = false;
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Video->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
		Participants = GetParticipantChannel<FVideoChannel>();
		ASSERT_TRUE(Participants);
	}

	// Alice asks for bob's video, again while refused with 7001 (bob's video state has not reached
	// her yet), until her request reached the service or another refusal came. In sync mode the
	// subscription completes only once the answer's renegotiation presented bob's stream: the
	// completion's code, -1 while it has not come.
	TStrongPtr<std::atomic<int32>> AskAliceForBob()
	{
		TStrongPtr<std::atomic<int32>> Result;
		const int32 NotOpened = static_cast<int32>(EResultCode::UnknownChannel);
		TickSessionsUntil(
			[&] {
				if (!Result || Result->load() == NotOpened)
				{
					Result = MakeStrong<std::atomic<int32>>(-1);
					Participants->SubscribeToParticipantChannel([Result](EResultCode Code) { Result->store(static_cast<int32>(Code)); }, 1, 7,
						u"bob");
				}
				return (Result->load() != -1 && Result->load() != NotOpened) || !AliceRequests().empty();
			},
			20.0);
		return Result;
	}

	// Alice's requests for bob's streams as the service took them, in order.
	std::vector<FRequest> AliceRequests()
	{
		std::vector<FRequest> Out;
		for (const std::vector<std::string>& Frames : ConnectionFrames(Room, "alice"))
		{
			for (const std::string& Frame : Frames)
			{
				rapidjson::Document Message;
				Message.Parse(Frame.c_str());
				if (Message.IsObject() && Message.HasMember("type") && Message["type"].IsString() &&
					std::string(Message["type"].GetString()) == "subscribe" && Message.HasMember("audio") && Message["audio"].IsBool() &&
					Message.HasMember("video") && Message["video"].IsBool() &&
					Message.HasMember("message_id") && Message["message_id"].IsInt64())
				{
					Out.push_back({Message["audio"].GetBool(), Message["video"].GetBool(), Message["message_id"].GetInt64()});
				}
			}
		}
		return Out;
	}

	// The index of the first captured line from From on that holds Needle; -1 when none does.
	static int FindLine(const std::vector<std::string>& Lines, const std::string& Needle, int From = 0)
	{
		for (int Index = std::max(From, 0); Index < static_cast<int>(Lines.size()); ++Index)
		{
			if (Lines[Index].find(Needle) != std::string::npos)
			{
				return Index;
			}
		}
		return -1;
	}
	// The captured lines in [From, To) that hold Needle.
	static int CountLines(const std::vector<std::string>& Lines, const std::string& Needle, int From, int To)
	{
		int Found = 0;
		for (int Index = std::max(From, 0); Index < std::min(To, static_cast<int>(Lines.size())); ++Index)
		{
			Found += Lines[Index].find(Needle) != std::string::npos ? 1 : 0;
		}
		return Found;
	}

	TStrongPtr<IParticipantChannel> Participants;
};

// The answer completes the subscription once the one renegotiation it leads to is done.
TEST_F(VideoSyncAgainstEmulator, AVideoSubscriptionIsARequestWithTheGeneratorsIdThatTheServiceAnswers)
{
	JoinBoth("video-sync");
	ASSERT_FALSE(HasFatalFailure());
	const TStrongPtr<std::atomic<int32>> Subscribed = AskAliceForBob();
	const std::vector<std::string> Request = {"\"type\":\"subscribe\"", "\"sender_token\":\"bob\"", "\"video\":true"};
	EXPECT_TRUE(TickSessionsUntil([&] { return FramesWith(Room, Request) == 1; }, 10.0));
	std::vector<std::string> WithoutId = Request;
	WithoutId.push_back("\"message_id\":0");
	EXPECT_EQ(FramesWith(Room, WithoutId), 0u) << "sent without the generator's id";

	// Completed at the answer and again once the offer that carries bob's video was answered.
	const std::string CompletedLine = "Completed subscribe process participant:b...b video:1";
	ASSERT_TRUE(TickSessionsUntil([&] { return LinesWith(Log, CompletedLine).size() == 2; }, 30.0));
	const std::vector<FRequest> Sent = AliceRequests();
	ASSERT_EQ(Sent.size(), 1u);
	const std::string Audio = Sent[0].bAudio ? "1" : "0";
	const std::vector<std::string> Lines = Log.Lines();
	const int Answer =
		FindLine(Lines, "Receive subscribe_res participant:b...b audio:" + Audio + " video:1 message_id:" + std::to_string(Sent[0].MessageId) + " pendings:0");
	ASSERT_NE(Answer, -1);
	const int Settled = FindLine(Lines, CompletedLine, FindLine(Lines, CompletedLine, Answer) + 1);
	EXPECT_EQ(CountLines(Lines, "AsyncStartNegotiation", Answer, Settled), 1) << "one renegotiation between the answer and the end";
	EXPECT_TRUE(TickSessionsUntil([&] { return Subscribed->load() != -1; }, 10.0));
	EXPECT_EQ(Subscribed->load(), 0);
}

// Bob's video is given up before the service answered its request: the answer for the old wish
// leads to a new request for the current one, not to a renegotiation.
TEST_F(VideoSyncAgainstEmulator, AWishChangedBeforeTheAnswerSendsANewRequestInsteadOfRenegotiating)
{
	JoinBoth("video-sync-change");
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_NE(Control->Request("POST", "/__control/service/media/subscribe", "{\"action\":\"delay\",\"user\":\"alice\"}"), "");
	const TStrongPtr<std::atomic<int32>> Subscribed = AskAliceForBob();
	ASSERT_EQ(AliceRequests().size(), 1u);

	// Given up while the request is open: nothing is sent yet.
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Participants->UnsubscribeFromParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
	EXPECT_TRUE(LinesWith(Log, "Sent video unsubscribe participant:b...b").empty()) << "a second request while the first is open";

	ASSERT_NE(Control->Request("POST", "/__control/service/media/subscribe", "{\"action\":\"release\",\"user\":\"alice\"}"), "");
	const std::string CompletedLine = "Completed subscribe process participant:b...b video:0";
	ASSERT_TRUE(TickSessionsUntil([&] { return LinesWith(Log, CompletedLine).size() == 2; }, 30.0));

	const std::vector<FRequest> Sent = AliceRequests();
	ASSERT_EQ(Sent.size(), 2u);
	const std::string Audio = Sent[0].bAudio ? "1" : "0";
	EXPECT_TRUE(Sent[0].bVideo);
	EXPECT_FALSE(Sent[1].bVideo);
	EXPECT_GT(Sent[1].MessageId, Sent[0].MessageId) << "the new request has the generator's next id";
	EXPECT_TRUE(LinesWith(Log, "Completed subscribe process participant:b...b video:1").empty());

	// In order: the old answer, the change, the new request and its answer, then the one renegotiation.
	const std::vector<std::string> Lines = Log.Lines();
	const int OldAnswer =
		FindLine(Lines, "Receive subscribe_res participant:b...b audio:" + Audio + " video:1 message_id:" + std::to_string(Sent[0].MessageId) + " pendings:0");
	const int Changed = FindLine(Lines, "Subscription changed participant:b...b video:0", OldAnswer);
	const int NewRequest = FindLine(Lines, "Sent video unsubscribe participant:b...b message_id:" + std::to_string(Sent[1].MessageId), Changed);
	const int NewAnswer = FindLine(Lines,
		"Receive subscribe_res participant:b...b audio:" + Audio + " video:0 message_id:" + std::to_string(Sent[1].MessageId) + " pendings:0", NewRequest);
	const int Settled = FindLine(Lines, CompletedLine, FindLine(Lines, CompletedLine, NewAnswer) + 1);
	ASSERT_TRUE(OldAnswer != -1 && Changed != -1 && NewRequest != -1 && NewAnswer != -1 && Settled != -1)
		<< OldAnswer << " " << Changed << " " << NewRequest << " " << NewAnswer << " " << Settled;
	EXPECT_EQ(CountLines(Lines, "AsyncStartNegotiation", OldAnswer, NewAnswer), 0) << "renegotiated for the old wish";
	EXPECT_EQ(CountLines(Lines, "AsyncStartNegotiation", NewAnswer, Settled), 1);
	// The subscription given up does not report success.
	EXPECT_TRUE(TickSessionsUntil([&] { return Subscribed->load() != -1; }, 10.0));
	EXPECT_NE(Subscribed->load(), 0);
	ExpectNoLibRtcLineHoldsSdpCandidatesPasswordsOrBodies();
}

// An answer whose id matches no open request is logged as handled and changes nothing: the request
// stays open, and its own answer, which comes next, completes it.
TEST_F(VideoSyncAgainstEmulator, AnAnswerMatchingNoRequestChangesNothing)
{
	JoinBoth("video-sync-stray");
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_NE(Control->Request("POST", "/__control/service/media/subscribe", "{\"action\":\"stray\",\"user\":\"alice\"}"), "");
	const TStrongPtr<std::atomic<int32>> Subscribed = AskAliceForBob();
	const std::string Handled = "An event 'Handle message \"subscribe_res\"' has been executed directly";
	ASSERT_TRUE(TickSessionsUntil([&] { return LinesWith(Log, Handled).size() == 1; }, 10.0));
	const int Negotiations = static_cast<int>(LinesWith(Log, "AsyncStartNegotiation").size());
	EXPECT_TRUE(LinesWith(Log, "Receive subscribe_res").empty());
	EXPECT_TRUE(LinesWith(Log, "Completed subscribe process").empty());
	EXPECT_TRUE(LinesWith(Log, "Subscription changed").empty());
	EXPECT_EQ(Subscribed->load(), -1) << "the subscription completed before its answer";

	ASSERT_NE(Control->Request("POST", "/__control/service/media/subscribe", "{\"action\":\"release\",\"user\":\"alice\"}"), "");
	const std::string CompletedLine = "Completed subscribe process participant:b...b video:1";
	ASSERT_TRUE(TickSessionsUntil([&] { return LinesWith(Log, CompletedLine).size() == 2; }, 30.0));
	const std::vector<FRequest> Sent = AliceRequests();
	ASSERT_EQ(Sent.size(), 1u);
	const std::vector<std::string> Received = LinesWith(Log, "Receive subscribe_res");
	ASSERT_EQ(Received.size(), 1u);
	EXPECT_NE(Received[0].find("message_id:" + std::to_string(Sent[0].MessageId) + " pendings:0"), std::string::npos) << Received[0];
	EXPECT_EQ(static_cast<int>(LinesWith(Log, "AsyncStartNegotiation").size()), Negotiations + 1);
	EXPECT_TRUE(TickSessionsUntil([&] { return Subscribed->load() != -1; }, 10.0));
	EXPECT_EQ(Subscribed->load(), 0);
}
} // namespace
