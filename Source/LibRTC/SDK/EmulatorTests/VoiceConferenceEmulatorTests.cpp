// Voice end to end: two LibRtc sessions in one room of the backend emulator's media service, the
// whole library between them (platform, registry, conference tasks, channel services, connection
// service, event chain, audio channel manager), media on 127.0.0.1 through the service. Each user
// opens its own audio and subscribes to the other's through the participant-channel interface;
// test threads push a tone per user and pop what the other sent, as a voice engine would. The
// client callbacks record (event, key, arguments) in order.
#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConnectionManager.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RtcRawAudioPeer.h"
#include "String/CharConversion.h"
#include "WebSocketEmulatorSupport.h"

#include "LoopbackPeerConnectionFactory.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
std::string VoiceText(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// One user's voice engine: a capture thread pushing a tone and a render thread popping the mix,
// each every 10 ms of 48 kHz stereo (960 values), as long as it runs.
struct FVoice
{
	uint64 Session = 0;
	uint64 Conference = 0;
	double Hz = 0;
	std::atomic<bool> bStop{false};
	std::atomic<int32> LastPushResult{-1};
	std::atomic<uint64> Pushed{0};
	std::mutex Mutex;
	// First channel of the last second popped (silence where a pop gave nothing), and how many pops
	// held sound.
	std::vector<int16> Heard;
	uint64 LoudPops = 0;
	std::thread Capture;
	std::thread Render;

	void Start(const TStrongPtr<FAudioChannelManager>& Manager)
	{
		bStop = false;
		Capture = std::thread([this, Manager] {
			int16 Tone[960];
			uint64 Sample = 0;
			auto Next = std::chrono::steady_clock::now();
			while (!bStop.load())
			{
				for (size_t Index = 0; Index < 480; ++Index, ++Sample)
				{
					Tone[2 * Index] = Tone[2 * Index + 1] =
						static_cast<int16>(8000 * std::sin(2 * M_PI * Hz * double(Sample) / double(LibRtcTest::SampleRate)));
				}
				LastPushResult = static_cast<int32>(Manager->PushFrame(Session, Conference, FAudioFrame{Tone, 960, 48000, 2}));
				++Pushed;
				// The device paces capture: the media engine takes 10 ms of audio per 10 ms.
				Next += std::chrono::milliseconds(10);
				std::this_thread::sleep_until(Next);
			}
		});
		Render = std::thread([this, Manager] {
			int16 Buffer[960];
			auto Next = std::chrono::steady_clock::now();
			while (!bStop.load())
			{
				FAudioFrame Frame{Buffer, 960, 48000, 2};
				int32 Received = 0;
				const EResultCode Code = Manager->PopFrame(Session, Conference, Frame, Received);
				if (Code != EResultCode::Success && Code != EResultCode::UnknownChannel && Code != EResultCode::BrokenStreaming)
				{
					// Nothing written: nothing of the other is heard.
					std::fill(std::begin(Buffer), std::end(Buffer), int16(0));
				}
				Add(Buffer, 960);
				Next += std::chrono::milliseconds(10);
				std::this_thread::sleep_until(Next);
			}
		});
	}
	void Stop()
	{
		bStop = true;
		if (Capture.joinable())
		{
			Capture.join();
		}
		if (Render.joinable())
		{
			Render.join();
		}
	}
	void Add(const int16* Samples, int32 Count)
	{
		std::lock_guard Lock(Mutex);
		bool bLoud = false;
		for (int32 Index = 0; Index < Count; Index += 2)
		{
			Heard.push_back(Samples[Index]);
			bLoud = bLoud || std::abs(Samples[Index]) > 300;
		}
		LoudPops += bLoud ? 1 : 0;
		if (Heard.size() > LibRtcTest::KeptSamples)
		{
			Heard.erase(Heard.begin(), Heard.end() - static_cast<std::ptrdiff_t>(LibRtcTest::KeptSamples));
		}
	}
	// Forgets what was heard so far.
	void Reset()
	{
		std::lock_guard Lock(Mutex);
		Heard.clear();
		LoudPops = 0;
	}
	uint64 Loud()
	{
		std::lock_guard Lock(Mutex);
		return LoudPops;
	}
	LibRtcTest::FToneMeasure Measure()
	{
		std::lock_guard Lock(Mutex);
		return LibRtcTest::MeasureTone(Heard);
	}
	// The RMS of the last tenth of a second heard.
	double RecentRms()
	{
		std::lock_guard Lock(Mutex);
		const size_t Count = std::min<size_t>(Heard.size(), 4800);
		double Energy = 0;
		for (size_t Index = Heard.size() - Count; Index < Heard.size(); ++Index)
		{
			Energy += double(Heard[Index]) * Heard[Index];
		}
		return Count == 0 ? 0 : std::sqrt(Energy / double(Count));
	}
	~FVoice() { Stop(); }
};

class VoiceAgainstEmulator : public WebSocketsAgainstEmulator
{
protected:
	void SetUp() override
	{
		WebSocketsAgainstEmulator::SetUp();
		Control->Request("POST", "/__control/service/media/reset", "{}");
		SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
		Platform = GetPlatform();
		ASSERT_EQ(Platform->Init({}), EResultCode::Success);
		ASSERT_EQ(Platform->InitSession(1), EResultCode::Success);
		ASSERT_EQ(Platform->InitSession(2), EResultCode::Success);
		Connections = GetService<FConnectionManager>();
		Audio = GetService<FAudioChannel>();
		Manager = GetService<FAudioChannelManager>();
		ASSERT_TRUE(Connections && Audio && Manager);
	}
	void TearDown() override
	{
		if (HasFailure())
		{
			std::lock_guard Lock(EventsMutex);
			for (const std::string& Line : Events)
			{
				std::fprintf(stderr, "event: %s\n", Line.c_str());
			}
			for (const std::string& Frame : ClientFrames(Room))
			{
				std::fprintf(stderr, "frame: %s\n", Frame.c_str());
			}
		}
		A.Stop();
		B.Stop();
		if (Platform && Platform->IsInitialized())
		{
			EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
		}
		SetPeerConnectionFactoryMakerForTesting(nullptr);
		WebSocketsAgainstEmulator::TearDown();
	}

	std::string Ticket(const std::string& Room, const std::string& User)
	{
		rapidjson::Document Answer;
		Answer.Parse(Control->Request("POST", "/__control/service/media/ticket",
									"{\"room\":" + JsonString(Room) + ",\"user\":" + JsonString(User) + "}")
						 .c_str());
		return Answer.IsObject() && Answer.HasMember("ticket") ? Answer["ticket"].GetString() : std::string();
	}

	void Record(uint64 Session, uint64 Id, const std::string& Event)
	{
		std::lock_guard Lock(EventsMutex);
		Events.push_back("(" + std::to_string(Session) + " " + std::to_string(Id) + ") " + Event);
	}
	size_t Count(const std::string& Line)
	{
		std::lock_guard Lock(EventsMutex);
		return static_cast<size_t>(std::count(Events.begin(), Events.end(), Line));
	}
	// The index of the first recorded Line, or -1.
	int Index(const std::string& Line)
	{
		std::lock_guard Lock(EventsMutex);
		const auto Found = std::find(Events.begin(), Events.end(), Line);
		return Found == Events.end() ? -1 : static_cast<int>(Found - Events.begin());
	}

	FJoinConferenceOptions Recording(const std::string& User)
	{
		FJoinConferenceOptions Options;
		Options.OwnParticipantId = FStringOf(User);
		Options.NotifyConnectionEstablished = [this](uint64 S, uint64 Id) { Record(S, Id, "connected"); };
		Options.NotifyError = [this](uint64 S, uint64 Id, int32 Code, const FString&) { Record(S, Id, "error " + std::to_string(Code)); };
		Options.NotifyPushAudioStarted = [this](uint64 S, uint64 Id) { Record(S, Id, "PushAudioStarted"); };
		Options.NotifyPushAudioStopped = [this](uint64 S, uint64 Id) { Record(S, Id, "PushAudioStopped"); };
		Options.NotifyPopAudioStarted = [this](uint64 S, uint64 Id) { Record(S, Id, "PopAudioStarted"); };
		Options.NotifyPopAudioStopped = [this](uint64 S, uint64 Id) { Record(S, Id, "PopAudioStopped"); };
		Options.NotifyParticipantAudioChannelClosed = [this](uint64 S, uint64 Id, const FString& P) {
			Record(S, Id, "ParticipantAudioClosed " + VoiceText(P));
		};
		Options.NotifyParticipantAudioMuteChanged = [this](uint64 S, uint64 Id, const FString& P, bool bMuted, int32 Reason) {
			Record(S, Id, "ParticipantAudioMuteStateChanged " + VoiceText(P) + " " + std::to_string(bMuted) + " " + std::to_string(Reason));
		};
		Options.NotifyParticipantsLeft = [this](uint64 S, uint64 Id, const TArray<FString>& Left) {
			std::string Line = "ParticipantsDisconnected";
			for (const FString& P : Left)
			{
				Line += " " + VoiceText(P);
			}
			Record(S, Id, Line);
		};
		Options.NotifyOwnAudioMuteChangedRemotely = [this](uint64 S, uint64 Id, bool bMuted) {
			Record(S, Id, "OwnAudioMuteStateRemotelyChanged " + std::to_string(bMuted));
		};
		Options.NotifyReconnectionStarted = [this](uint64 S, uint64 Id, int32 Code) { Record(S, Id, "ReconnectionStarted " + std::to_string(Code)); };
		Options.NotifyReconnectionFinished = [this](uint64 S, uint64 Id, int32 Code) { Record(S, Id, "ReconnectionFinished " + std::to_string(Code)); };
		Options.NotifyAudioFrameReceived = [this](uint64 S, uint64 Id, const FString& P, const FAudioFrame&) {
			// Audio thread: counted per (key, participant) without the event list.
			std::lock_guard Lock(EventsMutex);
			++FramesFrom["(" + std::to_string(S) + " " + std::to_string(Id) + ") " + VoiceText(P)];
		};
		return Options;
	}
	uint64 FramesHeard(const std::string& Key)
	{
		std::lock_guard Lock(EventsMutex);
		return FramesFrom[Key];
	}

	// Ticks the WebSockets module and both sessions until Done holds (the bound only ends a test
	// that went wrong: ICE and DTLS take seconds on a loaded machine).
	bool TickSessionsUntil(const std::function<bool()>& Done, double MaxSeconds = 90.0)
	{
		return TickUntil(
			[&] {
				Platform->Tick(1);
				Platform->Tick(2);
				return Done();
			},
			MaxSeconds);
	}

	bool JoinConnected(uint64 Session, uint64 Id, const std::string& Room, const std::string& User)
	{
		FJoinConferenceSettings Settings;
		Settings.Name = FStringOf(Room);
		Settings.MediaServerUrl = WssUrl("/media/" + Room);
		Settings.Ticket = FStringOf(Ticket(Room, User));
		if (Connections->JoinConference(Session, Id, Recording(User), Settings) != EResultCode::Success)
		{
			return false;
		}
		const std::string Connected = "(" + std::to_string(Session) + " " + std::to_string(Id) + ") connected";
		return TickSessionsUntil([&] { return Count(Connected) == 1; });
	}

	// Runs an operation whose completion reports a code, ticking until it came; -1 when it never did.
	int32 Completed(const std::function<void(FChannelCompletion)>& Operation)
	{
		auto Result = MakeStrong<std::atomic<int32>>(-1);
		Operation([Result](EResultCode Code) { Result->store(static_cast<int32>(Code)); });
		TickSessionsUntil([&] { return Result->load() != -1; });
		return Result->load();
	}

	// The client frames of the room's open connections, as the service logged them.
	std::vector<std::string> ClientFrames(const std::string& Room)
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
			if (std::string(Connection["room"].GetString()) != Room)
			{
				continue;
			}
			for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
			{
				if (std::string(Frame["from"].GetString()) == "client")
				{
					Out.emplace_back(Frame["text"].GetString());
				}
			}
		}
		return Out;
	}
	size_t FramesWith(const std::string& Room, const std::vector<std::string>& Parts)
	{
		size_t Found = 0;
		for (const std::string& Frame : ClientFrames(Room))
		{
			bool bAll = true;
			for (const std::string& Part : Parts)
			{
				bAll = bAll && Frame.find(Part) != std::string::npos;
			}
			Found += bAll ? 1 : 0;
		}
		return Found;
	}

	// The room of the test, whose frames a failure shows.
	std::string Room = "voice-e2e";
	TStrongPtr<FPlatform> Platform;
	TStrongPtr<FConnectionManager> Connections;
	TStrongPtr<FAudioChannel> Audio;
	TStrongPtr<FAudioChannelManager> Manager;
	std::mutex EventsMutex;
	std::vector<std::string> Events;
	std::map<std::string, uint64> FramesFrom;
	FVoice A;
	FVoice B;
};

TEST_F(VoiceAgainstEmulator, TwoUsersOpenSubscribeAndHearEachOthersToneThenMuteAndLeave)
{
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FAudioChannel>();
	ASSERT_TRUE(Participants);

	// Each opens its own audio unmuted; the service hears each one's unmute.
	bool bMuted = false;
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
	for (const char* User : {"alice", "bob"})
	{
		SCOPED_TRACE(User);
		const std::string Token = std::string("\"user_token\":\"") + User + "\"";
		EXPECT_TRUE(TickSessionsUntil([&] { return FramesWith(Room, {"\"type\":\"mute_audio\"", "\"is_muted\":0", Token}) == 1; }, 10.0));
	}

	// Before anyone publishes sound, a subscribed pop is silent.
	// Each subscribes to the other's audio once the other's audio is open at it.
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 2, 8, u"alice"); }), 0);
	for (const char* Sender : {"alice", "bob"})
	{
		SCOPED_TRACE(Sender);
		const std::string Token = std::string("\"sender_token\":\"") + Sender + "\"";
		EXPECT_TRUE(TickSessionsUntil([&] { return FramesWith(Room, {"\"type\":\"subscribe\"", Token, "\"audio\":true"}) == 1; }, 10.0));
	}
	// Popping starts once the other's audio is subscribed and unmuted at each, which the service
	// reports on its own time.
	for (const char* Key : {"(1 7) ", "(2 8) "})
	{
		SCOPED_TRACE(Key);
		EXPECT_TRUE(TickSessionsUntil([&] { return Count(std::string(Key) + "PopAudioStarted") >= 1; }, 20.0));
		EXPECT_EQ(Count(std::string(Key) + "PushAudioStarted"), 1u);
		EXPECT_EQ(Count(std::string(Key) + "PopAudioStarted"), 1u);
	}
	{
		int16 Buffer[960];
		std::fill(std::begin(Buffer), std::end(Buffer), int16(1234));
		FAudioFrame Frame{Buffer, 960, 48000, 2};
		int32 Received = -1;
		const EResultCode Code = Manager->PopFrame(2, 8, Frame, Received);
		EXPECT_TRUE(Code == EResultCode::Success || Code == EResultCode::BrokenStreaming) << static_cast<int32>(Code);
		EXPECT_TRUE(std::all_of(std::begin(Buffer), std::end(Buffer), [](int16 S) { return std::abs(S) < 300; }))
			<< "nothing was pushed yet";
	}

	// The tones: alice 440 Hz, bob 880 Hz; each hears the other's.
	A.Session = 1;
	A.Conference = 7;
	A.Hz = 440;
	B.Session = 2;
	B.Conference = 8;
	B.Hz = 880;
	A.Start(Manager);
	B.Start(Manager);
	// A second and a half of sound each: the measure reads the last second, past the decoders' start.
	EXPECT_TRUE(TickSessionsUntil([&] { return A.Loud() >= 150 && B.Loud() >= 150; }, 60.0))
		<< "alice heard " << A.Loud() << " loud pops, bob " << B.Loud();
	const LibRtcTest::FToneMeasure AliceHeard = A.Measure();
	const LibRtcTest::FToneMeasure BobHeard = B.Measure();
	EXPECT_TRUE(LibRtcTest::Near(AliceHeard.Hz, 880) && AliceHeard.Rms > 1000) << "alice heard " << LibRtcTest::Describe(AliceHeard);
	EXPECT_TRUE(LibRtcTest::Near(BobHeard.Hz, 440) && BobHeard.Rms > 1000) << "bob heard " << LibRtcTest::Describe(BobHeard);
	EXPECT_GT(FramesHeard("(1 7) bob"), 0u) << "alice's participant frame callback";
	EXPECT_GT(FramesHeard("(2 8) alice"), 0u) << "bob's participant frame callback";
	EXPECT_EQ(A.LastPushResult.load(), 0);

	// Alice mutes: her pushes answer 8003, the service and bob hear of it, bob's pops fall silent.
	// (Bob heard alice muted once already: she joined muted.)
	const std::string AliceMuted = "(2 8) ParticipantAudioMuteStateChanged alice 1 2";
	const size_t MutedBefore = Count(AliceMuted);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Manager->ChangeAudioMuteState(std::move(Done), 1, 7, true, TMaybe<int32>()); }), 0);
	EXPECT_TRUE(TickSessionsUntil([&] { return A.LastPushResult.load() == static_cast<int32>(EResultCode::Muted); }, 10.0));
	EXPECT_TRUE(TickSessionsUntil(
		[&] { return FramesWith(Room, {"\"type\":\"mute_audio\"", "\"is_muted\":1", "\"user_token\":\"alice\"", "\"reason_enum\":1"}) == 1; },
		10.0));
	EXPECT_TRUE(TickSessionsUntil([&] { return Count(AliceMuted) == MutedBefore + 1; }, 20.0))
		<< "bob was not told of alice's mute";
	EXPECT_TRUE(TickSessionsUntil([&] { return B.RecentRms() < 100; }, 20.0)) << "bob still hears " << B.RecentRms();
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Manager->ChangeAudioMuteState(std::move(Done), 1, 7, false, TMaybe<int32>()); }), 0);
	B.Reset();
	EXPECT_TRUE(TickSessionsUntil([&] { return B.Loud() >= 100; }, 30.0)) << "bob did not hear alice again";
	EXPECT_TRUE(LibRtcTest::Near(B.Measure().Hz, 440)) << "bob heard " << LibRtcTest::Describe(B.Measure());

	// Bob leaves: alice hears his audio close, then him leave, then her popping stop, and her pops
	// carry no more of him. His channels close before the leave is reported, as one event chain.
	const std::string BobClosed = "(1 7) ParticipantAudioClosed bob";
	EXPECT_EQ(Count(BobClosed), 0u) << "bob's audio closed while he was still in the room";
	B.Stop();
	EXPECT_EQ(Connections->LeaveConference(2, 8), EResultCode::Success);
	EXPECT_TRUE(TickSessionsUntil([&] { return Index("(1 7) PopAudioStopped") >= 0; }, 30.0));
	const int Closed = Index(BobClosed);
	const int Left = Index("(1 7) ParticipantsDisconnected bob");
	const int Stopped = Index("(1 7) PopAudioStopped");
	EXPECT_EQ(Count(BobClosed), 1u);
	EXPECT_TRUE(Closed >= 0 && Closed < Left && Left < Stopped) << Closed << " " << Left << " " << Stopped;
	A.Reset();
	int32 Rounds = 0;
	TickSessionsUntil([&] { return ++Rounds >= 200; });
	EXPECT_EQ(A.Loud(), 0u) << "alice still hears bob";
}
// What a one-off push answers now, with a 10 ms tone frame.
EResultCode PushOnce(FAudioChannelManager& Manager, uint64 Session, uint64 Conference)
{
	int16 Tone[960];
	for (int32 Index = 0; Index < 960; ++Index)
	{
		Tone[Index] = static_cast<int16>(4000 * std::sin(2 * M_PI * 440 * double(Index / 2) / 48000.0));
	}
	return Manager.PushFrame(Session, Conference, FAudioFrame{Tone, 960, 48000, 2});
}

TEST_F(VoiceAgainstEmulator, ARemoteMuteHoldsPushesAndAnEchoCancellationChangeReconnectsOnce)
{
	Room = "voice-reload";
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	bool bMuted = false;
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);

	// The service mutes alice: she is told, and her pushes answer 8003 until it unmutes her.
	ASSERT_NE(Control->Request("POST", "/__control/service/media/push", R"({"user":"alice","message":{"type":"remote_mute_audio","is_muted":1}})"),
		"");
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) OwnAudioMuteStateRemotelyChanged 1") == 1; }, 20.0));
	EXPECT_EQ(PushOnce(*Manager, 1, 7), EResultCode::Muted);
	ASSERT_NE(Control->Request("POST", "/__control/service/media/push", R"({"user":"alice","message":{"type":"remote_mute_audio","is_muted":0}})"),
		"");
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) OwnAudioMuteStateRemotelyChanged 0") == 1; }, 20.0));
	EXPECT_NE(PushOnce(*Manager, 1, 7), EResultCode::Muted);

	// A new echo-cancellation mode reloads alice's connection: a new socket and join, reported as a
	// reconnection with 4010 that finishes with 0, and the new connection is built with the mode.
	const auto Joins = [&] { return FramesWith(Room, {"\"type\":\"join\"", "\"user_token\":\"alice\""}); };
	ASSERT_EQ(Joins(), 1u);
	EXPECT_EQ(Manager->UpdateAEC(1, 7, true), EResultCode::Success);
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) ReconnectionFinished 0") == 1; }, 60.0));
	EXPECT_EQ(Count("(1 7) ReconnectionStarted 4010"), 1u);
	EXPECT_EQ(Joins(), 2u);
	const TStrongPtr<FConference> Alice = GetService<FConferenceStorage>()->GetConference(1, 7);
	ASSERT_TRUE(Alice && Alice->RtcpConnectionWrapper);
	EXPECT_TRUE(Alice->RtcpConnectionWrapper->GetOptions().bEchoCancellation);
	EXPECT_TRUE(Alice->bAudioProcessingUpdateIdle);

	// The same mode again changes nothing.
	EXPECT_EQ(Manager->UpdateAEC(1, 7, true), EResultCode::Success);
	int32 Rounds = 0;
	TickSessionsUntil([&] { return ++Rounds >= 300; });
	EXPECT_EQ(Count("(1 7) ReconnectionStarted 4010"), 1u);
	EXPECT_EQ(Joins(), 2u);
}
} // namespace
