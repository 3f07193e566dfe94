// Two users of one room, one process, a conference each, with the real negotiation: the offer
// written from join_res, ICE checks answered by the service, DTLS against the fingerprint sent in
// join_update; the joins complete only once ICE has connected. The first joins alone (the service
// offers it an inactive audio section) and renegotiates when the second arrives. Then the media
// flows through the service: a tone one way, a data message each way, a mute, a leave. The fixture
// binds every one of the client's 38 events and records each, with its arguments, in arrival order.
#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "LoopbackPeerConnectionFactory.h"
#include "MediaPlaneStart.h"
#include "NetworkManager.h"
#include "Platform/CoreAdapter.h"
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// Everything the client raised, one line per event in arrival order: "<own id> <event> <arguments>",
// the event under its callback's name (the data callback runs on the signalling thread, the others
// on this one).
struct FHeardEvents
{
	std::mutex Mutex;
	std::vector<std::string> Events;
	void Add(std::string Line)
	{
		std::lock_guard Lock(Mutex);
		Events.push_back(std::move(Line));
	}
	bool Has(const std::string& Line)
	{
		std::lock_guard Lock(Mutex);
		return std::find(Events.begin(), Events.end(), Line) != Events.end();
	}
	size_t Count(const std::string& Line)
	{
		std::lock_guard Lock(Mutex);
		return static_cast<size_t>(std::count(Events.begin(), Events.end(), Line));
	}
	// The lines of Own's conference (about the participant About, when given), in order; the
	// stream-opened events aside, since tracks arrive whenever the media connection gets them.
	std::vector<std::string> Of(const std::string& Own, const std::string& About = std::string())
	{
		std::lock_guard Lock(Mutex);
		std::vector<std::string> Out;
		for (const std::string& Line : Events)
		{
			if (Line.rfind(Own + " ", 0) != 0 || Line.find("Opened") != std::string::npos)
			{
				continue;
			}
			// The word after the event's name: the participant of a participant event.
			std::istringstream Words(Line);
			std::string Conference, Event, Subject;
			Words >> Conference >> Event >> Subject;
			if (!About.empty() && Subject != About)
			{
				continue;
			}
			Out.push_back(Line);
		}
		return Out;
	}
	void Clear()
	{
		std::lock_guard Lock(Mutex);
		Events.clear();
	}
};

// How a recorded line prints each argument after the conference.
std::string Printed(const FParticipantPtr& Participant) { return Participant ? Utf8Of(Participant->Id) : std::string("<none>"); }
std::string Printed(int32 Value) { return std::to_string(Value); }
std::string Printed(uint64 Value) { return std::to_string(Value); }
std::string Printed(bool bValue) { return bValue ? "true" : "false"; }
std::string Printed(const FString& Text) { return "\"" + Utf8Of(Text) + "\""; }
std::string Printed(const TArray<uint8>& Data) { return "\"" + std::string(Data.GetData(), Data.GetData() + Data.Num()) + "\""; }
std::string Printed(const TArray<FString>& Identifiers)
{
	std::string Out = "[";
	for (const FString& Identifier : Identifiers)
	{
		Out += (Out.size() > 1 ? "," : "") + Utf8Of(Identifier);
	}
	return Out + "]";
}
std::string Printed(const TStrongPtr<IRtcpMediaConnection>& Connection) { return Connection ? "connection" : "<no connection>"; }
std::string Printed(const FTransferMessage& Transfer) { return Printed(Transfer.Url) + " " + Printed(Transfer.Ticket); }
std::string Printed(const FControlSecondaryState& State)
{
	return "enabled=" + Printed(State.bEnabled) + " sending=" + Printed(State.bAudioSendingEnabled);
}
std::string Printed(const TMaybe<ECandidateStatus>& Status)
{
	return Status.HasValue() ? std::to_string(static_cast<int32>(Status.Get())) : std::string("-");
}
std::string Printed(const FCandidateReport& Report)
{
	return "local_peer=" + Printed(Report.bUseLocalPeerAddress) + " region=" + (Report.RegionName.HasValue() ? Printed(Report.RegionName.Get()) : "-")
		+ " statuses=" + Printed(Report.LocalPeerAddressStatus) + "," + Printed(Report.MediaServerIpv4Status) + ","
		+ Printed(Report.MediaServerIpv6Status);
}

// The callable bound to one event: records its name and arguments.
template <typename TSignature>
struct TRecorder;
template <typename... TArgs>
struct TRecorder<void(const FConferencePtr&, TArgs...)>
{
	FHeardEvents* Heard;
	const char* Name;
	void operator()(const FConferencePtr& Conference, TArgs... Args) const
	{
		std::string Line = Utf8Of(Conference->OwnParticipant->Id) + " " + Name;
		((Line += " " + Printed(Args)), ...);
		Heard->Add(std::move(Line));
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
		// Every event of the client, recorded. The joined and left bindings also stand in for the event
		// chain, which keeps the participant set.
#define LIBRTC_TEST_RECORD(Position, Name, Signature) Client->Set##Name(TRecorder<Signature>{&Events, #Name});
		LIBRTC_MEDIA_SERVICE_EVENTS(LIBRTC_TEST_RECORD)
#undef LIBRTC_TEST_RECORD
		Client->SetOnParticipantJoinedEvent(
			[Record = TRecorder<void(const FConferencePtr&, const FParticipantPtr&)>{&Events, "OnParticipantJoinedEvent"}](
				const FConferencePtr& Conference, const FParticipantPtr& Participant) {
				Conference->Participants.Put(Participant->Id, FParticipantPtr(Participant));
				Record(Conference, Participant);
			});
		Client->SetOnParticipantLeftEvent(
			[Record = TRecorder<void(const FConferencePtr&, const FParticipantPtr&)>{&Events, "OnParticipantLeftEvent"}](
				const FConferencePtr& Conference, const FParticipantPtr& Participant) {
				Conference->Participants.Remove(Participant->Id);
				Record(Conference, Participant);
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
		const std::string Marker = "alice OnOwnSpeakingStarted";
		for (const FPushCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Message);
			Events.Clear();
			for (const std::string& Message : {std::string(Case.Message), std::string(R"({"type":"speaking","user_token":"alice","is_speaking":1})")})
			{
				ASSERT_NE(Control->Request("POST", "/__control/service/media/push", "{\"user\":\"alice\",\"text\":" + JsonString(Message) + "}")
							  .find("\"sent\": 1"),
					std::string::npos);
			}
			ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(Marker); }));
			std::vector<std::string> Raised = Events.Of("alice");
			Raised.erase(std::find(Raised.begin(), Raised.end(), Marker), Raised.end());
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
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnParticipantJoinedEvent bob"); })) << "no joined event for bob at alice";
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnParticipantAudioOpened bob"); }))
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
	} Messages[] = {{Alice, "from alice", "bob OnDataReceived [alice] \"from alice\""}, {Bob, "from bob", "alice OnDataReceived [bob] \"from bob\""}};
	for (const auto& Message : Messages)
	{
		SCOPED_TRACE(Message.Text);
		const TStrongPtr<FRtcpDataChannel> Channel = MediaOf(Message.From)->GetDataChannel();
		ASSERT_TRUE(Channel);
		ASSERT_TRUE(TickSessionUntil([&] { return Channel->IsOpen(); }));
		uint64 Sent = 0;
		EXPECT_EQ(Channel->PushDataImpl(reinterpret_cast<const uint8*>(Message.Text.data()), uint32(Message.Text.size()), {}, Sent),
			EResultCode::Success);
		EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Message.Received); })) << "not received: " << Message.Received;
	}

	// Alice mutes (she joined muted, and bob heard that first): Bob is told again, reason 1 on the
	// wire being the conference layer's 2.
	const std::string AliceMuted = "bob OnParticipantAudioMuted alice 2";
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has(AliceMuted); }));
	Client->Mute<FMediaServiceClient::Audio>(Alice, TMaybe<int32>());
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Count(AliceMuted) == 2; })) << "bob was not told of alice's mute";

	// Bob leaves: Alice is told.
	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnParticipantLeftEvent bob"); })) << "alice was not told bob left";
	// His streams close first (audio, then data: the conference has no video), then he leaves.
	const std::vector<std::string> AboutBob = Events.Of("alice", "bob");
	ASSERT_GE(AboutBob.size(), 3u);
	EXPECT_EQ(std::vector<std::string>(AboutBob.end() - 3, AboutBob.end()),
		(std::vector<std::string>{"alice OnParticipantAudioClosed bob", "alice OnParticipantDataClosed bob", "alice OnParticipantLeftEvent bob"}));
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
		Events.Add("bob join completed " + std::to_string(Code));
	});
	ASSERT_TRUE(TickSessionUntil([&] { return BobResult != -1; }));
	ASSERT_EQ(BobResult, 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnParticipantAudioMuted bob 2"); })) << "alice never heard bob's status";

	// The join message asks to start muted: that is the status each learns of the other. Each
	// conference's signalling is reported once its join completed: alice's before bob came, bob's
	// behind the participants his join response named. On loopback the service's address is the
	// socket's peer address, used as a candidate, and its IPv4 address repeats it; it names no IPv6.
	const std::string Established = "OnSignalingConnectionEstablished local_peer=true region=- statuses=0,1,2";
	EXPECT_EQ(Events.Of("alice"), (std::vector<std::string>{"alice " + Established,
										"alice OnParticipantJoinedEvent bob", "alice OnParticipantAudioMuted bob 2"}));
	EXPECT_EQ(Events.Of("bob"), (std::vector<std::string>{"bob join completed 0", "bob OnParticipantJoinedEvent alice",
									  "bob OnParticipantAudioMuted alice 2", "bob " + Established}));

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
	TStrongPtr<FConference> Alice = Conference(1, "voice-3", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-3", "bob");
	ASSERT_EQ(JoinAndWait(Alice), 0);
	ASSERT_EQ(JoinAndWait(Bob), 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnParticipantAudioOpened bob"); }));
	const TStrongPtr<IRtcpMediaConnection> FirstMedia = MediaOf(Alice);

	Events.Clear();
	Control->Request("POST", "/__control/service/media/close", "{\"user\":\"alice\",\"code\":4000,\"reason\":\"moved\"}");
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnReconnectionStarted 4013"); }));
	Sessions->GetTickService(1)->Tick(1.0f); // the first back-off step
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnReconnectionFinished 0"); })) << Log.Text();
	// The new join response names bob again: known, he brings only his status. The signalling is
	// reported at once (no join is pending), and the restored connection once negotiated.
	EXPECT_EQ(Events.Of("alice"),
		(std::vector<std::string>{"alice OnReconnectionStarted 4013", "alice OnParticipantAudioMuted bob 2",
			"alice OnSignalingConnectionEstablished local_peer=true region=- statuses=0,1,2", "alice OnReconnected connection",
			"alice OnReconnectionFinished 0"}));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: LibRTCMediaService: Reconnect successful"));
	EXPECT_NE(MediaOf(Alice).Get(), FirstMedia.Get()) << "a new connection was negotiated";
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Count("alice OnParticipantAudioOpened bob") == 1; })) << "bob's audio was not announced again";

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
	EXPECT_EQ(Events.Of("bob"), std::vector<std::string>());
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
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("bob OnParticipantJoinedEvent alice"); }));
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
	TStrongPtr<FConference> Alice = Conference(1, "voice-7", "alice");
	TStrongPtr<FConference> Bob = Conference(2, "voice-7", "bob");
	ASSERT_EQ(JoinAndWait(Alice), 0);
	ASSERT_EQ(JoinAndWait(Bob), 0);
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnParticipantAudioMuted bob 2"); }));

	ExpectPushedMessagesRaise({
		{R"({"type":"speaking","user_token":"bob","is_speaking":true})", {"alice OnParticipantSpeakingStarted bob"}},
		{R"({"type":"SPEAKING","user_token":"bob","is_speaking":0.0})", {"alice OnParticipantSpeakingStopped bob"}},
		{R"({"type":"speaking","user_token":"alice","is_speaking":false})", {"alice OnOwnSpeakingStopped"}},
		{R"({"type":"speaking","user_token":"nobody","is_speaking":1})", {}},
		{R"({"type":"speaking","user_token":"bob","is_speaking":"1"})", {}},
		{R"({"type":"speaking","is_speaking":1})", {}},
		{R"({"type":"control_secondary","enabled":1})", {"alice OnControlSecondary enabled=true sending=true"}},
		{R"({"type":"control_secondary","enabled":true,"audio_sending_enabled":0})", {"alice OnControlSecondary enabled=true sending=false"}},
		{R"({"type":"control_secondary","enabled":2,"audio_sending_enabled":null})", {"alice OnControlSecondary enabled=false sending=true"}},
		{R"({"type":"control_secondary","enabled":"1"})", {}},
		{R"({"type":"control_secondary","enabled":1,"audio_sending_enabled":[0]})", {}},
		{R"({"type":"remote_mute_audio","is_muted":true})", {"alice OnOwnAudioMutedRemotely"}},
		{R"({"type":"remote_mute_audio","is_muted":0})", {"alice OnOwnAudioUnmutedRemotely"}},
		{R"({"type":"mute_audio","user_token":"bob","is_muted":false})", {"alice OnParticipantAudioUnmuted bob"}},
		{R"({"type":"network_status"})", {}},
		// Kicks: a reason of an unavailable server, in any case, asks for a reconnection; any other or
		// none is error 6003. The handler leaves the connection open.
		{R"({"type":"kick_user","reason":"Server_Unavailable"})", {"alice OnForceReconnectRequested"}},
		{R"({"type":"kick_user","reason":"room_unavailable"})", {"alice OnForceReconnectRequested"}},
		{R"({"type":"kick_user","reason":"kicked"})", {R"(alice OnConferenceError 6003 "")"}},
		{R"({"type":"kick_user"})", {R"(alice OnConferenceError 6003 "")"}},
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
	// A transfer is raised on a later tick (the migration it starts replaces this control channel),
	// with the server's url and ticket.
	Events.Clear();
	ASSERT_NE(Control->Request("POST", "/__control/service/media/push",
						   "{\"user\":\"alice\",\"text\":" + JsonString(R"({"type":"transfer","url":"wss://elsewhere/media","ticket":"next"})") + "}")
				  .find("\"sent\": 1"),
		std::string::npos);
	const std::string Transfer = R"(alice OnTransferRequested "wss://elsewhere/media" "next")";
	EXPECT_TRUE(TickSessionUntil([&] { return Events.Has(Transfer); }));
	EXPECT_EQ(Events.Of("alice"), std::vector<std::string>{Transfer});
	Client->LeaveConference(Bob, [](const FConferencePtr&, int32, const FString&) {});
	Client->LeaveConference(Alice, [](const FConferencePtr&, int32, const FString&) {});
}

// In a conference with video the others' video state and screencast are reported: the video event's
// reason follows the wire reason by its table, a reason out of range or not a number is the default 1
// (reported as 4) after one warning, the own video state is not reported, and a message missing a
// required member or holding one of the wrong kind raises nothing.
TEST_F(MediaConferenceAgainstEmulator, PushedVideoStateAndScreencastRaiseTheirEventsInAVideoConference)
{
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
	ASSERT_TRUE(TickSessionUntil([&] { return Events.Has("alice OnScreencastChanged bob false"); })) << "alice never heard bob's status";
	// Bob's arrival, then his status as his join stated it (muted, video off for reason 5): audio,
	// video, screencast.
	EXPECT_EQ(Events.Of("alice", "bob"), (std::vector<std::string>{"alice OnParticipantJoinedEvent bob", "alice OnParticipantAudioMuted bob 2",
											   "alice OnParticipantVideoMuted bob 2", "alice OnScreencastChanged bob false"}));

	ExpectPushedMessagesRaise({
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":0})", {"alice OnParticipantVideoMuted bob 2"}},
		{R"({"type":"audio_only","is_audio_only":true,"user_token":"bob","reason_enum":1})", {"alice OnParticipantVideoMuted bob 4"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":2})", {"alice OnParticipantVideoMuted bob 3"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":3})", {"alice OnParticipantVideoMuted bob 2"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":4})", {"alice OnParticipantVideoMuted bob 0"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":5})", {"alice OnParticipantVideoMuted bob 2"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":6.0})", {"alice OnParticipantVideoMuted bob 0"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":7})", {"alice OnParticipantVideoMuted bob 4"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob","reason_enum":"x\ny"})", {"alice OnParticipantVideoMuted bob 4"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"bob"})", {"alice OnParticipantVideoMuted bob 4"}},
		{R"({"type":"audio_only","is_audio_only":0,"user_token":"BOB","reason_enum":0})", {"alice OnParticipantVideoUnmuted bob"}},
		{R"({"type":"audio_only","is_audio_only":1,"user_token":"alice","reason_enum":0})", {}},
		{R"({"type":"audio_only","is_audio_only":1,"reason_enum":0})", {}},
		{R"({"type":"audio_only","is_audio_only":"1","user_token":"bob","reason_enum":0})", {}},
		{R"({"type":"screencast","is_screencast":1,"user_token":"bob"})", {"alice OnScreencastChanged bob true"}},
		{R"({"type":"screencast","is_screencast":false,"user_token":"bob"})", {"alice OnScreencastChanged bob false"}},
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
