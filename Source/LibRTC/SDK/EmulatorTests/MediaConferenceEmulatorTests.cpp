// Two users of one room, one process, a conference each, with the real negotiation: the offer
// written from join_res, ICE checks answered by the service, DTLS against the fingerprint sent in
// join_update; the joins complete only once ICE has connected. The first joins alone (the service
// offers it an inactive audio section) and renegotiates when the second arrives. Then the media
// flows through the service: a tone one way, a data message each way, a mute, a leave.
#include "LoopbackPeerConnectionFactory.h"
#include "MediaPlaneStart.h"
#include "NetworkManager.h"
#include "Platform/Platform.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RtcRawAudioPeer.h"
#include "RtcpLogLevels.h"
#include "RtcThread.h"
#include "Sessions/SessionRegistry.h"
#include "TestText.h"
#include "CapturedLogLines.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// What the test's conferences were told, from the client's callbacks (the data callback runs on
// the signalling thread, the others on this one).
struct FHeardEvents
{
	std::mutex Mutex;
	// "<own id> <participant id> <what>" per participant event (joined, audio opened, muted, left).
	std::vector<std::string> Events;
	// "<own id>: <identifiers...> | <payload>" per data message.
	std::vector<std::string> Data;
	void Add(std::vector<std::string>& To, std::string Line)
	{
		std::lock_guard Lock(Mutex);
		To.push_back(std::move(Line));
	}
	bool Has(std::vector<std::string>& In, const std::string& Line)
	{
		std::lock_guard Lock(Mutex);
		return std::find(In.begin(), In.end(), Line) != In.end();
	}
};

// The last second of a stream's decoded frames (first channel), and how many frames came.
struct FHeardAudio
{
	std::mutex Mutex;
	std::vector<int16> Samples;
	uint64 Frames = 0;
	void Add(const FAudioFrame& Frame)
	{
		std::lock_guard Lock(Mutex);
		const uint32 Channels = Frame.Channels == 0 ? 1 : Frame.Channels;
		for (int32 Index = 0; Index < Frame.SampleCount; Index += int32(Channels))
		{
			Samples.push_back(Frame.Data[Index]);
		}
		if (Samples.size() > LibRtcTest::KeptSamples)
		{
			Samples.erase(Samples.begin(), Samples.end() - LibRtcTest::KeptSamples);
		}
		++Frames;
	}
	uint64 FrameCount()
	{
		std::lock_guard Lock(Mutex);
		return Frames;
	}
	LibRtcTest::FToneMeasure Measure()
	{
		std::lock_guard Lock(Mutex);
		return LibRtcTest::MeasureTone(Samples);
	}
};

class MediaConferenceAgainstEmulator : public WebSocketsAgainstEmulator
{
protected:
	void SetUp() override
	{
		WebSocketsAgainstEmulator::SetUp();
		cpu_set_t Set;
		CPU_ZERO(&Set);
		uint64 Cores = 0;
		if (sched_getaffinity(0, sizeof(Set), &Set) == 0)
		{
			for (int Core = 0; Core < 64; ++Core)
			{
				Cores |= CPU_ISSET(Core, &Set) ? uint64(1) << Core : 0;
			}
		}
		FPlatformInitOptions Options;
		Options.ThreadAffinities = {Cores, Cores, Cores};
		ASSERT_EQ(GetPlatform()->Init(Options), EResultCode::Success);
		SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
		Control->Request("POST", "/__control/service/media/reset", "{}");
		ASSERT_TRUE(LibRtcTest::StartMediaPlane(*Control)) << "the emulator's media plane did not start";
		Sessions->InitSession(1);
		Sessions->InitSession(2);
		Client = MakeStrong<FMediaServiceClient>(Sessions, FRtcpClient::Get(), MakeStrong<FEngineWebSocketFactory>());
		Client->WeakSelf = Client;
		FHeardEvents* Heard = &Events;
		// The joined and left bindings stand in for the event chain, which keeps the participant set.
		Client->SetOnParticipantJoinedEvent([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
			Conference->Participants.Put(Participant->Id, FParticipantPtr(Participant));
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " joined");
		});
		Client->SetOnParticipantAudioOpened([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " audio opened");
		});
		Client->SetOnParticipantLeftEvent([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
			Conference->Participants.Remove(Participant->Id);
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " left");
		});
		Client->SetOnParticipantAudioMuted([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32) {
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " muted");
		});
		Client->SetOnParticipantAudioUnmuted([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " unmuted");
		});
		Client->SetOnDataReceived([Heard](const FConferencePtr& Conference, const TArray<FString>& Identifiers, const TArray<uint8>& Payload) {
			std::string Line = Utf8Of(Conference->OwnParticipant->Id) + ":";
			for (const FString& Identifier : Identifiers)
			{
				Line += " " + Utf8Of(Identifier);
			}
			Line += " | " + std::string(Payload.GetData(), Payload.GetData() + Payload.Num());
			Heard->Add(Heard->Data, Line);
		});
	}
	void TearDown() override
	{
		Client.Reset();
		Sessions->ShutdownSession(2);
		Sessions->ShutdownSession(1);
		GetPlatform()->Shutdown();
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

	// A conference of session 1, or of another session whose ticked time runs apart from it.
	TStrongPtr<FConference> Conference(uint64 Id, const std::string& Room, const std::string& User, uint64 Session = 1)
	{
		FConferenceSettings Settings;
		Settings.MediaServerUrl = WssUrl("/media/" + Room);
		Settings.Ticket = FStringOf(Ticket(Room, User));
		Settings.bDataEnabled = true;
		return MakeConference(Session, Id, FStringOf(User), Settings);
	}

	// Ticks the WebSockets module and the sessions until Done, at most Seconds; whether Done came.
	bool TickSessionUntil(const std::function<bool()>& Done, double Seconds = 20.0)
	{
		return TickUntil([&] {
			Sessions->GetTickService(1)->Tick(0.002f);
			Sessions->GetTickService(2)->Tick(0.002f);
			return Done();
		}, Seconds);
	}

	// Pushes a 1 kHz tone into Outgoing, paced as a capture device would, while ticking until Done.
	bool PushToneUntil(const TStrongPtr<FRtcpOutgoingAudioChannel>& Outgoing, const std::function<bool()>& Done)
	{
		std::atomic<bool> bStop{false};
		std::thread Capture([&] {
			int16 Tone[960];
			uint64 Frame = 0;
			auto Next = std::chrono::steady_clock::now();
			while (!bStop.load())
			{
				for (size_t Index = 0; Index < 480; ++Index, ++Frame)
				{
					Tone[2 * Index] = Tone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 1000 * double(Frame) / 48000));
				}
				Outgoing->PushFrame({Tone, 960, 48000, 2});
				Next += std::chrono::milliseconds(10);
				std::this_thread::sleep_until(Next);
			}
		});
		const bool bDone = TickSessionUntil(Done);
		bStop.store(true);
		Capture.join();
		return bDone;
	}

	rapidjson::Document MediaLog()
	{
		rapidjson::Document Media;
		Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
		return Media;
	}

	// Joins and ticks until the join completes; the result code, or -1.
	int32 JoinAndWait(const TStrongPtr<FConference>& Target)
	{
		int32 Result = -1;
		Client->JoinConference(Target, [&Result](const FConferencePtr&, int32 Code, const FString&) { Result = Code; });
		TickSessionUntil([&] { return Result != -1; });
		return Result;
	}

	// A server message pushed to alice and what her client raised for it.
	struct FPushCase
	{
		const char* Message;
		std::vector<std::string> Raised;
	};
	// Pushes each case's message to alice, then a marker (her own speaking started): what her client
	// raised before the marker, her channels' opening aside, is what the message raised.
	void ExpectPushedMessagesRaise(const std::vector<FPushCase>& Cases)
	{
		const std::string Marker = "alice own speaking started";
		for (const FPushCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Message);
			{
				std::lock_guard Lock(Events.Mutex);
				Events.Events.clear();
			}
			for (const std::string& Message : {std::string(Case.Message), std::string(R"({"type":"speaking","user_token":"alice","is_speaking":1})")})
			{
				ASSERT_NE(Control->Request("POST", "/__control/service/media/push", "{\"user\":\"alice\",\"text\":" + JsonString(Message) + "}")
							  .find("\"sent\": 1"),
					std::string::npos);
			}
			ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, Marker); }));
			std::vector<std::string> Raised;
			{
				std::lock_guard Lock(Events.Mutex);
				for (const std::string& Line : Events.Events)
				{
					if (Line == Marker)
					{
						break;
					}
					if (Line.rfind("alice ", 0) == 0 && Line.find(" opened") == std::string::npos)
					{
						Raised.push_back(Line);
					}
				}
			}
			EXPECT_EQ(Raised, Case.Raised);
		}
	}

	static TStrongPtr<IRtcpMediaConnection> MediaOf(const TStrongPtr<FConference>& Target)
	{
		return Target->RtcpConnectionWrapper ? Target->RtcpConnectionWrapper->GetRtcpConnection() : nullptr;
	}

	static Thread& Signaling() { return *FRtcpClient::Get()->FindThread(EThreadContext::Signaling); }

	TStrongPtr<FSessionRegistry> Sessions = MakeStrong<FSessionRegistry>();
	TStrongPtr<FMediaServiceClient> Client;
	FHeardEvents Events;
};

TEST_F(MediaConferenceAgainstEmulator, TwoUsersJoinAfterIceAndDtlsThenCarryToneDataMuteAndLeave)
{
	TStrongPtr<FConference> Alice = Conference(1, "voice-1", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-1", "bob");
	// Alone in the room first: its audio section is inactive until Bob comes.
	ASSERT_EQ(JoinAndWait(Alice), 0);
	ASSERT_EQ(JoinAndWait(Bob), 0);
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob joined"); })) << "no joined event for bob at alice";
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob audio opened"); }))
		<< "bob's audio was not opened at alice";

	rapidjson::Document Media;
	Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
	ASSERT_TRUE(Media.IsObject() && Media.HasMember("participants"));
	ASSERT_EQ(Media["participants"].Size(), 2u);
	uint32 AliceSsrc = 0;
	for (const rapidjson::Value& Participant : Media["participants"].GetArray())
	{
		const std::string User = Participant["user"].GetString();
		SCOPED_TRACE(User);
		EXPECT_GT(Participant["checks"]["answered"].GetInt(), 0);
		EXPECT_EQ(std::string(Participant["dtls"].GetString()), "matched");
		if (User == "alice")
		{
			AliceSsrc = Participant["audio_ssrc"].GetUint();
		}
	}

	const TStrongPtr<IRtcpMediaConnection> AliceMedia = MediaOf(Alice);
	const TStrongPtr<IRtcpMediaConnection> BobMedia = MediaOf(Bob);
	ASSERT_TRUE(AliceMedia && BobMedia);

	// Alice's 1 kHz, paced as a capture device would, heard from Bob's incoming channel of her stream.
	const FString AliceStream = FPlainStreamPoolWrapper(EStreamMedia::Audio).StreamIdFromParticipant(u"alice");
	bool bPresented = false;
	ASSERT_TRUE(TickSessionUntil([&] {
		Signaling().BlockingCall([&] { bPresented = BobMedia->IsStreamPresented(EStreamMedia::Audio, AliceStream); });
		return bPresented;
	})) << "bob's connection never announced alice's stream";
	FHeardAudio Heard;
	TStrongPtr<FRtcpIncomingAudioChannel> Incoming;
	Signaling().BlockingCall([&] { Incoming = BobMedia->CreateIncomingAudioChannel(AliceStream, [&Heard](const FAudioFrame& Frame) { Heard.Add(Frame); }); });
	ASSERT_TRUE(Incoming);
	const TStrongPtr<FRtcpOutgoingAudioChannel> Outgoing = AliceMedia->GetOutgoingAudioChannel();
	ASSERT_TRUE(Outgoing);
	// A second and a half of frames: the measure reads the last second, past the decoder's start.
	const bool bHeard = PushToneUntil(Outgoing, [&] { return Heard.FrameCount() >= 150; });
	EXPECT_TRUE(bHeard) << "bob's incoming channel got " << Heard.FrameCount() << " frames";
	const LibRtcTest::FToneMeasure Tone = Heard.Measure();
	EXPECT_TRUE(LibRtcTest::Near(Tone.Hz, 1000) && Tone.Rms > 1000) << "bob heard alice's 1 kHz as " << LibRtcTest::Describe(Tone);
	Signaling().BlockingCall([&] { Incoming = nullptr; });
	Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
	for (const rapidjson::Value& Participant : Media["participants"].GetArray())
	{
		if (std::string(Participant["user"].GetString()) == "bob" && Participant["rtp_out"].IsObject())
		{
			// Forwarded under the sender's assigned SSRC.
			EXPECT_TRUE(Participant["rtp_out"].HasMember(std::to_string(AliceSsrc).c_str())) << "not under alice's SSRC";
		}
	}

	// A TLV message each way: the service names the sender.
	const struct
	{
		TStrongPtr<FConference> From;
		std::string Text;
		std::string Received;
	} Messages[] = {{Alice, "from alice", "bob: alice | from alice"}, {Bob, "from bob", "alice: bob | from bob"}};
	for (const auto& Message : Messages)
	{
		SCOPED_TRACE(Message.Text);
		const TStrongPtr<FRtcpDataChannel> Channel = MediaOf(Message.From)->GetDataChannel();
		ASSERT_TRUE(Channel);
		ASSERT_TRUE(TickSessionUntil([&] { return Channel->IsOpen(); }));
		uint64 Sent = 0;
		EXPECT_EQ(Channel->PushDataImpl(reinterpret_cast<const uint8*>(Message.Text.data()), uint32(Message.Text.size()), {}, Sent),
			EResultCode::Success);
		EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Data, Message.Received); })) << "not received: " << Message.Received;
	}

	// Alice mutes: Bob is told.
	Client->Mute<FMediaServiceClient::Audio>(Alice, TMaybe<int32>());
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "bob alice muted"); })) << "bob was not told of alice's mute";

	// Bob leaves: Alice is told.
	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob left"); })) << "alice was not told bob left";
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}
} // namespace

// The participant events of two users as each client raises them: at the first, the second's
// arrival and then its status; at the second, the first (named in its join response) only once its
// own join has completed, deferred and replayed in arrival order.
TEST_F(MediaConferenceAgainstEmulator, EachUserHearsTheOtherJoinThenItsStatusAndTheSecondOnlyAfterItsJoin)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	TStrongPtr<FConference> Alice = Conference(1, "voice-2", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-2", "bob");
	ASSERT_EQ(JoinAndWait(Alice), 0);
	const size_t BeforeBob = Log.Lines().size();
	int32 BobResult = -1;
	Client->JoinConference(Bob, [this, &BobResult](const FConferencePtr&, int32 Code, const FString&) {
		BobResult = Code;
		Events.Add(Events.Events, "bob join completed " + std::to_string(Code));
	});
	ASSERT_TRUE(TickSessionUntil([&] { return BobResult != -1; }));
	ASSERT_EQ(BobResult, 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob muted"); })) << "alice never heard bob's status";

	std::vector<std::string> AtAlice;
	std::vector<std::string> AtBob;
	{
		std::lock_guard Lock(Events.Mutex);
		for (const std::string& Line : Events.Events)
		{
			if (Line.rfind("alice bob ", 0) == 0 && Line != "alice bob audio opened")
			{
				AtAlice.push_back(Line);
			}
			if ((Line.rfind("bob alice ", 0) == 0 && Line != "bob alice audio opened") || Line.rfind("bob join", 0) == 0)
			{
				AtBob.push_back(Line);
			}
		}
	}
	// The join message asks to start muted: that is the status each learns of the other.
	EXPECT_EQ(AtAlice, (std::vector<std::string>{"alice bob joined", "alice bob muted"}));
	EXPECT_EQ(AtBob, (std::vector<std::string>{"bob join completed 0", "bob alice joined", "bob alice muted"}));

	const std::vector<std::string> Lines = Log.Lines();
	// The first line holding Text at or after From.
	auto IndexOf = [&Lines](const std::string& Text, int64 From = 0) {
		for (size_t Index = static_cast<size_t>(From < 0 ? 0 : From); Index < Lines.size(); ++Index)
		{
			if (Lines[Index].find(Text) != std::string::npos)
			{
				return static_cast<int64>(Index);
			}
		}
		return int64(-1);
	};
	// Alice's join had nobody to defer; bob's is the first to defer a participant.
	const int64 Deferred = IndexOf("An event 'OnParticipantJoined' has been deferred");
	const int64 Replayed = IndexOf("A deferred event 'OnParticipantJoined' has been executed", Deferred);
	const int64 Signalling = IndexOf("A deferred event 'OnConferenceSignalingConnectionEstablishedCallback' has been executed", Deferred);
	EXPECT_GE(Deferred, 0) << Log.Text();
	EXPECT_GT(Replayed, Deferred);
	EXPECT_GT(Signalling, Replayed) << "replayed in arrival order: the participants, then the signalling";
	// Every event deferred during bob's join is executed once it completed, in the order of deferral.
	std::vector<std::string> DeferredNames;
	std::vector<std::string> ExecutedNames;
	// The event name between Head and Tail of a line, when the line holds both.
	auto Collect = [](const std::string& Line, const std::string& Head, const std::string& Tail, std::vector<std::string>& Names) {
		const size_t Start = Line.find(Head);
		const size_t End = Line.rfind(Tail);
		if (Start != std::string::npos && End != std::string::npos && End > Start)
		{
			Names.push_back(Line.substr(Start + Head.size(), End - Start - Head.size()));
		}
	};
	for (size_t Index = BeforeBob; Index < Lines.size(); ++Index)
	{
		Collect(Lines[Index], "An event '", "' has been deferred", DeferredNames);
		Collect(Lines[Index], "A deferred event '", "' has been executed", ExecutedNames);
	}
	EXPECT_GE(DeferredNames.size(), 3u);
	EXPECT_EQ(ExecutedNames, DeferredNames);

	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}

// The service closes a joined user's socket: the client reconnects on its own (after the first
// back-off step, which the test ticks through at once), joins with a new connection id, negotiates a
// new connection and sends its fingerprint again, and reports the restored conference with it.
TEST_F(MediaConferenceAgainstEmulator, AClosedSocketReconnectsWithANewJoinAndNegotiation)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Client->SetOnReconnectionStarted([this](const FConferencePtr& Target, int32 Code) {
		Events.Add(Events.Events, Utf8Of(Target->OwnParticipant->Id) + " reconnecting " + std::to_string(Code));
	});
	Client->SetOnReconnected([this](const FConferencePtr& Target, const TStrongPtr<IRtcpMediaConnection>& Connection) {
		Events.Add(Events.Events, Utf8Of(Target->OwnParticipant->Id) + " restored " + (Connection ? "with" : "without") + " connection");
	});
	Client->SetOnReconnectionFinished([this](const FConferencePtr& Target, int32 Code) {
		Events.Add(Events.Events, Utf8Of(Target->OwnParticipant->Id) + " reconnected " + std::to_string(Code));
	});
	TStrongPtr<FConference> Alice = Conference(1, "voice-3", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-3", "bob");
	ASSERT_EQ(JoinAndWait(Alice), 0);
	ASSERT_EQ(JoinAndWait(Bob), 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob audio opened"); }));
	const TStrongPtr<IRtcpMediaConnection> FirstMedia = MediaOf(Alice);

	Control->Request("POST", "/__control/service/media/close", "{\"user\":\"alice\",\"code\":4000,\"reason\":\"moved\"}");
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice reconnecting 4013"); }));
	Sessions->GetTickService(1)->Tick(1.0f); // the first back-off step
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice reconnected 0"); })) << Log.Text();
	EXPECT_TRUE(Events.Has(Events.Events, "alice restored with connection"));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: LibRTCMediaService: Reconnect successful"));
	EXPECT_NE(MediaOf(Alice).Get(), FirstMedia.Get()) << "a new connection was negotiated";
	EXPECT_TRUE(TickSessionUntil([&] {
		std::lock_guard Lock(Events.Mutex);
		return std::count(Events.Events.begin(), Events.Events.end(), "alice bob audio opened") == 2;
	})) << "bob's audio was not announced again";

	// Two connections of alice, each opened by a join with its own id and answered by a join_update.
	rapidjson::Document Connections;
	Connections.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
	ASSERT_TRUE(Connections.IsObject() && Connections.HasMember("connections"));
	std::vector<std::string> Ids;
	int JoinUpdates = 0;
	for (const rapidjson::Value& Connection : Connections["connections"].GetArray())
	{
		bool bAlice = false;
		for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
		{
			if (std::string(Frame["from"].GetString()) != "client")
			{
				continue;
			}
			rapidjson::Document Message;
			Message.Parse(Frame["text"].GetString());
			if (!Message.IsObject() || !Message.HasMember("type"))
			{
				continue;
			}
			const std::string Type = Message["type"].GetString();
			if (Type == "join" && std::string(Message["user_token"].GetString()) == "alice")
			{
				bAlice = true;
				Ids.push_back(Message["connection_id"].GetString());
			}
			JoinUpdates += bAlice && Type == "join_update" ? 1 : 0;
		}
	}
	ASSERT_EQ(Ids.size(), 2u);
	EXPECT_NE(Ids[0], Ids[1]);
	EXPECT_EQ(JoinUpdates, 2);

	// Back within the service's rejoin window, alice kept her place: bob heard nothing of it, and
	// both of her media endpoints carry the same SSRC.
	EXPECT_FALSE(Events.Has(Events.Events, "bob alice left"));
	{
		std::lock_guard Lock(Events.Mutex);
		EXPECT_EQ(std::count(Events.Events.begin(), Events.Events.end(), "bob alice joined"), 1);
	}
	const rapidjson::Document Media = MediaLog();
	std::vector<uint32> AliceSsrcs;
	for (const rapidjson::Value& Participant : Media["participants"].GetArray())
	{
		if (std::string(Participant["user"].GetString()) == "alice")
		{
			AliceSsrcs.push_back(Participant["audio_ssrc"].GetUint());
		}
	}
	ASSERT_EQ(AliceSsrcs.size(), 2u);
	EXPECT_EQ(AliceSsrcs[0], AliceSsrcs[1]);

	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}

// A video conference whose join response names no video codec cannot be offered: the join fails
// with 4018 and nothing is negotiated, so no fingerprint goes out.
TEST_F(MediaConferenceAgainstEmulator, AVideoJoinAnsweredWithoutCodecsFailsWith4018)
{
	TStrongPtr<FConference> Alice = Conference(1, "voice-4", "alice");
	Alice->Settings.bVideoEnabled = true; // and no codecs asked for: the service names none either
	EXPECT_EQ(JoinAndWait(Alice), static_cast<int32>(EResultCode::NoSupportedVideoCodecs));
	EXPECT_EQ(Control->Request("GET", "/__control/service/media/connections").find("join_update"), std::string::npos);
}

namespace
{
// What the pool's router hands to bob's channel link for alice, from the decoding thread.
struct FReservedLink
{
	std::mutex Mutex;
	FConference* Listener = nullptr;
	TStrongPtr<FRtcpIncomingAudioChannel> Channel;
	FHeardAudio Heard;
};
} // namespace

// With reserved audio streams the service sends every speaker on a stream of its pool and tells each
// receiver which participant a pool stream carries now: alice's tone reaches bob's channel for her
// through the pool stream that the mapping names, under that stream's SSRC.
TEST_F(MediaConferenceAgainstEmulator, InReservedModeASpeakersToneReachesTheParticipantTheMappingNames)
{
	rapidjson::Document Room;
	Room.Parse(Control->Request("POST", "/__control/service/media/room", "{\"room\":\"voice-5\",\"reserved\":2}").c_str());
	ASSERT_TRUE(Room.IsObject() && Room.HasMember("pool") && Room["pool"].IsArray());
	std::vector<uint32> Pool;
	for (const rapidjson::Value& Ssrc : Room["pool"].GetArray())
	{
		Pool.push_back(Ssrc.GetUint());
	}
	TStrongPtr<FConference> Alice = Conference(1, "voice-5", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-5", "bob");
	Alice->Settings.bReservedAudioStreams = Bob->Settings.bReservedAudioStreams = true;
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	// The channel links: bob's channel for alice, the only one this test makes. Bound once, before any
	// frame can come, and shared with the router's thread.
	const std::shared_ptr<FReservedLink> Link = std::make_shared<FReservedLink>();
	Link->Listener = Bob.Get();
	Client->SetFindChannelLink([Link](const FConferencePtr& Target, const FString& ParticipantId) {
		std::lock_guard Lock(Link->Mutex);
		return Target.Get() == Link->Listener && ParticipantId == FString(u"alice") ? Link->Channel : TStrongPtr<FRtcpIncomingAudioChannel>();
	});
	ASSERT_EQ(JoinAndWait(Alice), 0) << Log.Text();
	ASSERT_EQ(JoinAndWait(Bob), 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "bob alice joined"); }));
	ASSERT_TRUE(Bob->RtcpConnectionWrapper);
	bool bMade = false;
	Bob->RtcpConnectionWrapper->GetStreams().AudioHandler->CreateIncomingChannel(FString(u"alice"),
		[WeakLink = std::weak_ptr<FReservedLink>(Link)](const FAudioFrame& Frame) {
			if (const std::shared_ptr<FReservedLink> Pinned = WeakLink.lock())
			{
				Pinned->Heard.Add(Frame);
			}
		},
		[Link, &bMade](const TStrongPtr<FRtcpIncomingAudioChannel>& Channel) {
			std::lock_guard Lock(Link->Mutex);
			Link->Channel = Channel;
			bMade = true;
		});
	ASSERT_TRUE(TickSessionUntil([&] { return bMade; }));
	ASSERT_TRUE(Link->Channel) << "no channel for alice in reserved mode";

	const TStrongPtr<IRtcpMediaConnection> AliceMedia = MediaOf(Alice);
	ASSERT_TRUE(AliceMedia && AliceMedia->GetOutgoingAudioChannel());
	const bool bHeard = PushToneUntil(AliceMedia->GetOutgoingAudioChannel(), [&] { return Link->Heard.FrameCount() >= 150; });
	EXPECT_TRUE(bHeard) << "bob's channel for alice got " << Link->Heard.FrameCount() << " frames";
	const LibRtcTest::FToneMeasure Tone = Link->Heard.Measure();
	EXPECT_TRUE(LibRtcTest::Near(Tone.Hz, 1000) && Tone.Rms > 1000) << "bob heard alice's 1 kHz as " << LibRtcTest::Describe(Tone);

	// The service told bob which pool stream carries alice, and sent her audio under that SSRC.
	uint32 Mapped = 0;
	rapidjson::Document Connections;
	Connections.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
	for (const rapidjson::Value& Connection : Connections["connections"].GetArray())
	{
		if (!Connection["user"].IsString() || std::string(Connection["user"].GetString()) != "bob")
		{
			continue;
		}
		for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
		{
			rapidjson::Document Message;
			Message.Parse(Frame["text"].GetString());
			if (Message.IsObject() && Message.HasMember("type") && std::string(Message["type"].GetString()) == "audio_streams_mapping")
			{
				for (const auto& Member : Message["mapping"].GetObject())
				{
					if (std::string(Member.value.GetString()) == "alice")
					{
						Mapped = static_cast<uint32>(std::stoul(Member.name.GetString()));
					}
				}
			}
		}
	}
	EXPECT_NE(std::find(Pool.begin(), Pool.end(), Mapped), Pool.end()) << "no mapping to a pool stream named alice";
	const rapidjson::Document Media = MediaLog();
	for (const rapidjson::Value& Participant : Media["participants"].GetArray())
	{
		if (std::string(Participant["user"].GetString()) == "bob")
		{
			ASSERT_TRUE(Participant["rtp_out"].IsObject());
			EXPECT_TRUE(Participant["rtp_out"].HasMember(std::to_string(Mapped).c_str())) << "not under the pool stream's SSRC";
		}
	}
	{
		std::lock_guard Lock(Link->Mutex);
		Link->Listener = nullptr;
		Link->Channel = nullptr;
	}
	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}

// Bob's join is answered, naming alice, but the service answers none of his connectivity checks:
// the join ends at the connect time-out (ticked through on his session alone) and alice, deferred
// until the join completes, is never reported to him.
TEST_F(MediaConferenceAgainstEmulator, AFirstJoinFailingAfterItsAnswerRaisesNoParticipantEvent)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	TStrongPtr<FConference> Alice = Conference(1, "voice-6", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-6", "bob", 2);
	ASSERT_EQ(JoinAndWait(Alice), 0);
	Control->Request("POST", "/__control/service/media/stun", "{\"answer\":false,\"user\":\"bob\"}");
	int32 BobResult = -1;
	Client->JoinConference(Bob, [&BobResult](const FConferencePtr&, int32 Code, const FString&) { BobResult = Code; });
	ASSERT_TRUE(TickSessionUntil([&] { return Log.HasLineContaining("An event 'OnParticipantJoined' has been deferred"); })) << Log.Text();
	// The time-out is ticked through once his checks have gone unanswered.
	auto Checks = [this](const char* Kind) {
		const rapidjson::Document Media = MediaLog();
		for (const rapidjson::Value& Participant : Media["participants"].GetArray())
		{
			if (std::string(Participant["user"].GetString()) == "bob")
			{
				return Participant["checks"][Kind].GetInt();
			}
		}
		return -1;
	};
	ASSERT_TRUE(TickSessionUntil([&] { return Checks("ignored") > 0; })) << "bob's checks never came";
	EXPECT_EQ(Checks("answered"), 0);
	EXPECT_EQ(BobResult, -1);
	Sessions->GetTickService(2)->Tick(FMediaServiceClient::ConnectTimeoutSeconds);
	ASSERT_TRUE(TickSessionUntil([&] { return BobResult != -1; }));
	EXPECT_EQ(BobResult, static_cast<int32>(EResultCode::ConnectionTimeoutError));
	// The deferred events went with the failure: nothing was or will be replayed.
	{
		std::lock_guard Lock(Events.Mutex);
		for (const std::string& Line : Events.Events)
		{
			EXPECT_NE(Line.rfind("bob ", 0), 0u) << Line;
		}
	}
	EXPECT_FALSE(Log.HasLineContaining("A deferred event 'OnParticipantJoined' has been executed"));
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}

// Server messages pushed to a joined user, each followed by a marker (the own speaking started): what
// the client raised before the marker is what the message raised. Kinds are read loosely (a boolean
// for an integer and the reverse, integral floats), optional members may be missing or null, and a
// message whose required member is missing or of the wrong kind raises nothing.
TEST_F(MediaConferenceAgainstEmulator, PushedServerMessagesRaiseTheirEvents)
{
	FHeardEvents* Heard = &Events;
	auto Own = [Heard](const char* What) {
		return [Heard, What](const FConferencePtr& Conference) { Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " own " + What); };
	};
	auto Other = [Heard](const char* What) {
		return [Heard, What](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " " + What);
		};
	};
	Client->SetOnOwnSpeakingStarted(Own("speaking started"));
	Client->SetOnOwnSpeakingStopped(Own("speaking stopped"));
	Client->SetOnOwnAudioMutedRemotely(Own("muted remotely"));
	Client->SetOnOwnAudioUnmutedRemotely(Own("unmuted remotely"));
	Client->SetOnParticipantSpeakingStarted(Other("speaking started"));
	Client->SetOnParticipantSpeakingStopped(Other("speaking stopped"));
	Client->SetOnControlSecondary([Heard](const FConferencePtr& Conference, const FControlSecondaryState& State) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " secondary " + (State.bEnabled ? "on" : "off") +
									  (State.bAudioSendingEnabled ? " sending" : " silent"));
	});
	Client->SetOnConferenceError([Heard](const FConferencePtr& Conference, int32 Code, const FString&) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " error " + std::to_string(Code));
	});
	Client->SetOnForceReconnectRequested(Own("asked to reconnect"));
	Client->SetOnParticipantVideoMuted(
		[Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Reason) {
			Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " video off " + std::to_string(Reason));
		});
	Client->SetOnParticipantVideoUnmuted(Other("video on"));
	Client->SetOnScreencastChanged([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, bool bOn) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " screencast " + (bOn ? "1" : "0"));
	});
	Client->SetOnSttTextReceived([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, const FString& Text) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " said " + Utf8Of(Text));
	});
	Client->SetOnParticipantSttFailed([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Code) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " stt failed " + std::to_string(Code));
	});
	TStrongPtr<FConference> Alice = Conference(1, "voice-7", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-7", "bob");
	ASSERT_EQ(JoinAndWait(Alice), 0);
	ASSERT_EQ(JoinAndWait(Bob), 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob muted"); }));

	ExpectPushedMessagesRaise({
		{R"({"type":"speaking","user_token":"bob","is_speaking":true})", {"alice bob speaking started"}},
		{R"({"type":"SPEAKING","user_token":"bob","is_speaking":0.0})", {"alice bob speaking stopped"}},
		{R"({"type":"speaking","user_token":"alice","is_speaking":false})", {"alice own speaking stopped"}},
		{R"({"type":"speaking","user_token":"nobody","is_speaking":1})", {}},
		{R"({"type":"speaking","user_token":"bob","is_speaking":"1"})", {}},
		{R"({"type":"speaking","is_speaking":1})", {}},
		{R"({"type":"control_secondary","enabled":1})", {"alice secondary on sending"}},
		{R"({"type":"control_secondary","enabled":true,"audio_sending_enabled":0})", {"alice secondary on silent"}},
		{R"({"type":"control_secondary","enabled":2,"audio_sending_enabled":null})", {"alice secondary off sending"}},
		{R"({"type":"control_secondary","enabled":"1"})", {}},
		{R"({"type":"control_secondary","enabled":1,"audio_sending_enabled":[0]})", {}},
		{R"({"type":"remote_mute_audio","is_muted":true})", {"alice own muted remotely"}},
		{R"({"type":"remote_mute_audio","is_muted":0})", {"alice own unmuted remotely"}},
		{R"({"type":"mute_audio","user_token":"bob","is_muted":false})", {"alice bob unmuted"}},
		{R"({"type":"network_status"})", {}},
		// Kicks: a reason of an unavailable server, in any case, asks for a reconnection; any other or
		// none is error 6003. The handler leaves the connection open.
		{R"({"type":"kick_user","reason":"Server_Unavailable"})", {"alice own asked to reconnect"}},
		{R"({"type":"kick_user","reason":"room_unavailable"})", {"alice own asked to reconnect"}},
		{R"({"type":"kick_user","reason":"kicked"})", {"alice error 6003"}},
		{R"({"type":"kick_user"})", {"alice error 6003"}},
		{R"({"type":"kick_user","reason":7})", {}},
		// Video state and screencast mean nothing in a conference without video.
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":3})", {}},
		{R"({"type":"screencast","is_screencast":1,"user_token":"bob"})", {}},
		// Speech to text: nobody holds a channel of it, and text for a participant without channel
		// links is dropped.
		{R"({"type":"stt_enable","enabled":0,"reason":"quota"})", {}},
		{R"({"type":"stt_enable","enabled":true})", {}},
		{R"({"type":"stt_text","user_token":"bob","text":"hello","is_final":true})", {}},
		{R"({"type":"stt_text","user_token":"bob","text":"hello"})", {}},
		// Outside sync mode, and without a reserved pool, these change nothing.
		{R"({"type":"subscribe_res","status":0,"message_id":1})", {}},
		{R"({"type":"audio_streams_mapping","mapping":{"1":"bob"}})", {}},
		{R"({"type":"audio_streams_mapping","mapping":{"1":2}})", {}},
	});
	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}

// In a conference with video the others' video state and screencast are reported: the video event's
// reason follows the wire reason by its table, a reason out of range or not a number is the default 1
// (reported as 4) after one warning, the own video state is not reported, and a message missing a
// required member or holding one of the wrong kind raises nothing.
TEST_F(MediaConferenceAgainstEmulator, PushedVideoStateAndScreencastRaiseTheirEventsInAVideoConference)
{
	FHeardEvents* Heard = &Events;
	Client->SetOnOwnSpeakingStarted(
		[Heard](const FConferencePtr& Conference) { Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " own speaking started"); });
	Client->SetOnParticipantVideoMuted([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Reason) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " video off " + std::to_string(Reason));
	});
	Client->SetOnParticipantVideoUnmuted([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " video on");
	});
	Client->SetOnScreencastChanged([Heard](const FConferencePtr& Conference, const FParticipantPtr& Participant, bool bOn) {
		Heard->Add(Heard->Events, Utf8Of(Conference->OwnParticipant->Id) + " " + Utf8Of(Participant->Id) + " screencast " + (bOn ? "1" : "0"));
	});
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	TStrongPtr<FConference> Alice = Conference(1, "video-8", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "video-8", "bob");
	for (const TStrongPtr<FConference>& Each : {Alice, Bob})
	{
		Each->Settings.bVideoEnabled = true;
		Each->Settings.VideoCodecs.Add(FString(u"VP8"));
	}
	ASSERT_EQ(JoinAndWait(Alice), 0);
	ASSERT_EQ(JoinAndWait(Bob), 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Events.Events, "alice bob screencast 0"); })) << "alice never heard bob's status";
	// Bob's arrival, then his status as his join stated it (muted, video off for reason 5): audio,
	// video, screencast.
	{
		std::vector<std::string> Arrival;
		std::lock_guard Lock(Events.Mutex);
		for (const std::string& Line : Events.Events)
		{
			if (Line.rfind("alice bob ", 0) == 0 && Line.find(" opened") == std::string::npos)
			{
				Arrival.push_back(Line);
			}
		}
		EXPECT_EQ(Arrival, (std::vector<std::string>{"alice bob joined", "alice bob muted", "alice bob video off 2", "alice bob screencast 0"}));
	}

	ExpectPushedMessagesRaise({
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":0})", {"alice bob video off 2"}},
		{R"({"type":"audio_only","is_audio_only":true,"user_token":"bob","reason_enum":1})", {"alice bob video off 4"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":2})", {"alice bob video off 3"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":3})", {"alice bob video off 2"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":4})", {"alice bob video off 0"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":5})", {"alice bob video off 2"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":6.0})", {"alice bob video off 0"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":7})", {"alice bob video off 4"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":"x\ny"})", {"alice bob video off 4"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob"})", {"alice bob video off 4"}},
		{R"({"type":"audio_only","is_audio_only":0,"user_token":"BOB","reason_enum":0})", {"alice bob video on"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"alice","reason_enum":0})", {}},
		{R"({"type":"audio_only","is_audio_only":1,"reason_enum":0})", {}},
		{R"({"type":"audio_only","is_audio_only":"1","user_token":"bob","reason_enum":0})", {}},
		{R"({"type":"screencast","is_screencast":1,"user_token":"bob"})", {"alice bob screencast 1"}},
		{R"({"type":"screencast","is_screencast":false,"user_token":"bob"})", {"alice bob screencast 0"}},
		{R"({"type":"screencast","is_screencast":1,"user_token":"nobody"})", {}},
		{R"({"type":"screencast","user_token":"bob"})", {}},
	});
	// One warning each, the server's text of the wrong kind on one line.
	for (const std::string& Warning :
		{std::string("Warning: LibRTCMediaService: Failed to map LibRtc::EVideoOffReason enum value to 7. Used default value: 1"),
			std::string(R"(Warning: LibRTCMediaService: Failed to deserialize LibRtc::EVideoOffReason enum value from "x\ny". Used default value: 1)"),
			std::string("Warning: LibRTCMediaService: Failed to deserialize LibRtc::EVideoOffReason enum value from null. Used default value: 1")})
	{
		EXPECT_EQ(LinesWith(Log, Warning).size(), 1u) << Warning;
	}
	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}
