// Two LibRtc sessions in one room of the backend emulator's media service, the whole library between
// them (platform, registry, conference tasks, channel services, connection service, event chain,
// channel managers), media on 127.0.0.1 through the service. Each user opens its own channels and
// subscribes to the other's through the participant-channel interface; test threads push a tone per
// user and pop what the other sent, as a voice engine would. The client callbacks record (event,
// key, arguments) in order.
#pragma once

#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Channels/ChannelServices.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "Platform/CoreAdapter.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RtcRawAudioPeer.h"
#include "Services/ChannelService.h"
#include "Sessions/SessionRegistry.h"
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

namespace LibRtcVoiceTest
{
using namespace LibRtc;

inline std::string VoiceText(const FString& Text)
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
		// The sessions' time: the steady clock, which a test may move on past a timer it would
		// otherwise sleep through (SkipSeconds).
		Platform->GetCoreAdapter().SetClockForTesting([this] {
			return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + ClockOffset.load();
		});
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
		if (Platform)
		{
			Platform->GetCoreAdapter().SetClockForTesting(TCallable<double()>());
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
		Options.NotifyParticipantsJoined = [this](uint64 S, uint64 Id, const TArray<FJoinedParticipant>& Joined) {
			std::string Line = "ParticipantsConnected";
			for (const FJoinedParticipant& P : Joined)
			{
				Line += " " + VoiceText(P.Id);
			}
			Record(S, Id, Line);
		};
		Options.NotifyMigrationStarted = [this](uint64 S, uint64 Id, const FString& Url, const FString& Ticket) {
			{
				std::lock_guard Lock(EventsMutex);
				MigrationTickets["(" + std::to_string(S) + " " + std::to_string(Id) + ")"] = VoiceText(Ticket);
			}
			Record(S, Id, "MigrationStarted " + VoiceText(Url));
		};
		Options.NotifyMigrationFinished = [this](uint64 S, uint64 Id, int32 Code) { Record(S, Id, "MigrationFinished " + std::to_string(Code)); };
		Options.NotifyForceReconnectRequested = [this](uint64 S, uint64 Id, bool& bAccept) {
			Record(S, Id, "ForceReconnectRequested");
			bAccept = bAcceptForceReconnect;
		};
		Options.NotifyDataReceived = [this](uint64 S, uint64 Id, const FString& Sender, TArrayView<const uint8> Data) {
			// Not necessarily the game thread.
			{
				std::lock_guard Lock(EventsMutex);
				DataFrom["(" + std::to_string(S) + " " + std::to_string(Id) + ") " + VoiceText(Sender)].emplace_back(
					Data.GetData(), Data.GetData() + Data.Num());
			}
			Record(S, Id, "DataReady " + VoiceText(Sender) + " " + std::string(reinterpret_cast<const char*>(Data.GetData()), static_cast<size_t>(Data.Num())));
		};
		Options.NotifyAudioFrameReceived = [this](uint64 S, uint64 Id, const FString& P, const FAudioFrame&) {
			// Audio thread: counted per (key, participant) without the event list.
			std::lock_guard Lock(EventsMutex);
			++FramesFrom["(" + std::to_string(S) + " " + std::to_string(Id) + ") " + VoiceText(P)];
		};
		return Options;
	}
	// The messages received under (session conference) sender, in order.
	std::vector<std::vector<uint8>> DataHeard(const std::string& Key)
	{
		std::lock_guard Lock(EventsMutex);
		return DataFrom[Key];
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
				if (BeforeEachRound)
				{
					BeforeEachRound();
				}
				for (const uint64 Session : {uint64(1), uint64(2)})
				{
					if (Session != HeldSession)
					{
						Platform->Tick(Session);
					}
				}
				return Done();
			},
			MaxSeconds);
	}

	bool JoinConnected(uint64 Session, uint64 Id, const std::string& Room, const std::string& User)
	{
		if (!StartJoin(Session, Id, Room, User))
		{
			return false;
		}
		const std::string Connected = "(" + std::to_string(Session) + " " + std::to_string(Id) + ") connected";
		return TickSessionsUntil([&] { return Count(Connected) == 1; });
	}

	// Asks for the join with the test's settings; whether the library took the request.
	bool StartJoin(uint64 Session, uint64 Id, const std::string& Room, const std::string& User)
	{
		FJoinConferenceSettings Settings;
		Settings.Name = FStringOf(Room);
		Settings.MediaServerUrl = WssUrl("/media/" + Room);
		const std::string Minted = Ticket(Room, User);
		{
			std::lock_guard Lock(EventsMutex);
			JoinTickets["(" + std::to_string(Session) + " " + std::to_string(Id) + ")"] = Minted;
		}
		Settings.Ticket = FStringOf(Minted);
		Settings.MigrationMode = JoinMigrationMode;
		Settings.bDataEnabled = bJoinWithData;
		if (AdjustSettings)
		{
			AdjustSettings(Settings);
		}
		return Connections->JoinConference(Session, Id, Recording(User), Settings) == EResultCode::Success;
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
		std::vector<std::string> Out;
		for (std::vector<std::string>& Frames : ConnectionFrames(Room))
		{
			Out.insert(Out.end(), Frames.begin(), Frames.end());
		}
		return Out;
	}
	// The client frames of each connection of the room, in the order they were opened; with a User,
	// only the connections admitted under that user token.
	std::vector<std::vector<std::string>> ConnectionFrames(const std::string& Room, const std::string& User = std::string())
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		std::vector<std::vector<std::string>> Out;
		if (!Log.IsObject() || !Log.HasMember("connections"))
		{
			return Out;
		}
		for (const rapidjson::Value& Connection : Log["connections"].GetArray())
		{
			if (std::string(Connection["room"].GetString()) != Room
				|| (!User.empty() && !(Connection["user"].IsString() && Connection["user"].GetString() == User)))
			{
				continue;
			}
			std::vector<std::string>& Frames = Out.emplace_back();
			for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
			{
				if (std::string(Frame["from"].GetString()) == "client")
				{
					Frames.emplace_back(Frame["text"].GetString());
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
	std::map<std::string, std::vector<std::vector<uint8>>> DataFrom;
	// Joins ask for a data channel.
	bool bJoinWithData = false;
	// What every join of the test asks beyond the room, its URL and ticket (video, for one).
	std::function<void(FJoinConferenceSettings&)> AdjustSettings;
	// The ticket of each conference's join and of its last migration start, by "(session id)".
	std::map<std::string, std::string> JoinTickets;
	std::map<std::string, std::string> MigrationTickets;
	// What the next joins ask for as their migration mode (0 none, 1 Smooth, 2 Phased).
	int32 JoinMigrationMode = 0;
	bool bAcceptForceReconnect = true;
	// A session TickSessionsUntil leaves unticked (0: none): what it was sent waits for it.
	uint64 HeldSession = 0;
	// Runs before each round of TickSessionsUntil (a test's held clock moves there).
	std::function<void()> BeforeEachRound;
	// Added to the sessions' clock: the next tick of each session sees that much more time pass.
	std::atomic<double> ClockOffset{0.0};
	void SkipSeconds(double Seconds) { ClockOffset.store(ClockOffset.load() + Seconds); }
	FVoice A;
	FVoice B;

	// The tones: alice (session 1, conference 7) sends 440 Hz, bob (2, 8) 880 Hz.
	void StartTones()
	{
		A.Session = 1;
		A.Conference = 7;
		A.Hz = 440;
		B.Session = 2;
		B.Conference = 8;
		B.Hz = 880;
		A.Start(Manager);
		B.Start(Manager);
	}
	// Each hears the other's tone: a second and a half of sound each, measured over its last
	// second, past the decoders' start.
	void ExpectEachHearsTheOther()
	{
		EXPECT_TRUE(TickSessionsUntil([&] { return A.Loud() >= 150 && B.Loud() >= 150; }, 60.0))
			<< "alice heard " << A.Loud() << " loud pops, bob " << B.Loud();
		const LibRtcTest::FToneMeasure AliceHeard = A.Measure();
		const LibRtcTest::FToneMeasure BobHeard = B.Measure();
		EXPECT_TRUE(LibRtcTest::Near(AliceHeard.Hz, 880) && AliceHeard.Rms > 1000) << "alice heard " << LibRtcTest::Describe(AliceHeard);
		EXPECT_TRUE(LibRtcTest::Near(BobHeard.Hz, 440) && BobHeard.Rms > 1000) << "bob heard " << LibRtcTest::Describe(BobHeard);
	}
};
} // namespace LibRtcVoiceTest
