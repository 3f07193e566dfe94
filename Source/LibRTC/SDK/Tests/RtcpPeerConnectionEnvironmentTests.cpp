// The RTCP client's CreatePeerConnection on its own signalling thread, over a scripted factory that
// records what it is given and refuses any step the case asks: the device module's built-in
// answers and the audio processing follow the options, ICE servers are configured in order and
// logged only as "<Redacted>", the data channel is made as the conference asks (or fails the
// whole creation), the local track is 32 upper-case hex digits in stream "local", and each refused
// step logs its line and gives an empty pointer. Once over the layer's own factory too.
#include "Platform/LibRtcPlatform.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcpTestPlatform.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RtcpLogLevels.h"
#include "RtcpScriptedPeerConnection.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// The maker and the script pointer are process-wide, so each test installs its own Factory in
// SetUp and takes it away in TearDown. Tests run their work through Create and Release, then read
// what Factory recorded.
class RtcpPeerConnectionEnvironmentConcurrency : public testing::Test
{
protected:
	void SetUp() override
	{
		// A failure here skips the test body but not TearDown, so TearDown has to cope with a
		// platform that did not start.
		ASSERT_EQ(InitPlatformOnCores(ProcessCoreMask()), EResultCode::Success);
		GScriptedFactory = &Factory;
		SetPeerConnectionFactoryMakerForTesting(&MakeScriptedFactory);
	}
	void TearDown() override
	{
		// Maker and pointer go before the platform does and before the Factory member is
		// destroyed, so no later creation can reach a dead script.
		SetPeerConnectionFactoryMakerForTesting(nullptr);
		GScriptedFactory = nullptr;
		ShutdownPlatform();
	}

	// CreatePeerConnection as the negotiator calls it, on the client's signalling thread.
	TStrongPtr<FRtcpConnection> Create(const FRtcpPeerConnectionOptions& Options)
	{
		TStrongPtr<FRtcpConnection> Result;
		Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
		// The call blocks until the lambda has run, which is why Result and Options can be
		// captured by reference. A missing signalling thread fails the expectation and leaves
		// Result empty instead of crashing.
		EXPECT_TRUE(Signaling && Signaling->BlockingCall([&] {
			Result = FRtcpClient::Get()->CreatePeerConnection(Tick, Options, FRtcpConnectionEvents(), FRtcpReadyToSend(), FRtcpDataReceived());
		}));
		return Result;
	}
	// Released on its signalling thread, as the last reference of the game thread would be.
	void Release(TStrongPtr<FRtcpConnection>& Connection)
	{
		Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
		// Assigning null inside the call makes this reference end on the signalling thread; the
		// caller's pointer is empty afterwards, and the effects of the release can be checked at
		// once.
		Signaling->BlockingCall([&] { Connection = nullptr; });
	}

	FRtcpLogLevels Levels;
	// A plain member rather than a counted object: the client gets a pointer that does not delete
	// it, so its records stay readable after the creation and after the connection is gone.
	FScriptedFactory Factory;
	TStrongPtr<ITickService> Tick = MakeStrong<FTickService>();
};
} // namespace

TEST_F(RtcpPeerConnectionEnvironmentConcurrency, TheEnvironmentFollowsTheOptions)
{
	FCapturedLogLines Log;
	FRtcpPeerConnectionOptions Options;
	// The channel is asked for as unreliable so that the recorded call below differs from a
	// reliable one. Gain control is left at its default, which gives the checks one option that is
	// off beside two that are on.
	Options.bCreateDataChannel = true;
	Options.bDataChannelReliable = false;
	Options.bEchoCancellation = true;
	Options.bNoiseSuppression = true;
	Options.IceServers.Add({u"stun:127.0.0.1:3478", u"", u""});
	Options.IceServers.Add({u"turn:127.0.0.1:3478", u"user", u"s3cret-turn-password"});
	TStrongPtr<FRtcpConnection> Connection = Create(Options);
	// Fatal, because everything below dereferences what a successful creation leaves behind.
	ASSERT_TRUE(Connection);

	ASSERT_TRUE(Factory.Dependencies.audio_device_module && Factory.Dependencies.audio_processing);
	EXPECT_EQ(Factory.Dependencies.signaling_thread, FRtcpClient::Get()->FindThread(EThreadContext::Signaling));
	EXPECT_EQ(Factory.Dependencies.network_thread, FRtcpClient::Get()->FindThread(EThreadContext::Network));
	// Each built-in answer is the opposite of its option: echo cancellation and noise suppression
	// are asked for, so the device denies having them; gain control is not, so the device still
	// offers it.
	EXPECT_FALSE(Factory.Dependencies.audio_device_module->BuiltInAECIsAvailable());
	EXPECT_TRUE(Factory.Dependencies.audio_device_module->BuiltInAGCIsAvailable());
	EXPECT_FALSE(Factory.Dependencies.audio_device_module->BuiltInNSIsAvailable());
	// With a canceller given, the processing takes echo cancellation when a track asks.
	Factory.Dependencies.audio_processing->SetProcessing({true, false, false});
	EXPECT_TRUE(Factory.Dependencies.audio_processing->GetProcessing().bEchoCancellation);
	EXPECT_EQ(Factory.SourceOptions.echo_cancellation, std::optional<bool>(true));
	EXPECT_EQ(Factory.SourceOptions.auto_gain_control, std::optional<bool>(false));
	EXPECT_EQ(Factory.SourceOptions.noise_suppression, std::optional<bool>(true));
	// The high-pass filter has to stay unset, which is different from an explicit false.
	EXPECT_EQ(Factory.SourceOptions.highpass_filter, std::nullopt);
	EXPECT_TRUE(Factory.FactoryOptions.crypto_options.srtp.enable_gcm_crypto_suites);

	ASSERT_EQ(Factory.Configuration.servers.size(), 2u);
	EXPECT_EQ(Factory.Configuration.servers[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
	EXPECT_EQ(Factory.Configuration.servers[1].urls, std::vector<std::string>{"turn:127.0.0.1:3478"});
	EXPECT_EQ(Factory.Configuration.servers[1].username, "user");
	EXPECT_EQ(Factory.Configuration.servers[1].password, "s3cret-turn-password");
	EXPECT_EQ(Factory.Configuration.enable_dtls_srtp, std::optional<bool>(true));
	EXPECT_EQ(Factory.Configuration.sdp_semantics, FPc::SdpSemantics::kPlanB);
	// The TURN server is announced with the same "STUN" wording as the STUN one, so two servers
	// give two identical lines.
	EXPECT_EQ(LinesWith(Log, "Adding STUN server"),
		std::vector<std::string>(2, "LogQNVRTC: Verbose: LibRTCRTCP: Adding STUN server to configuration : <Redacted>"));
	// Every captured line is searched, not just the server lines, so an address or password that
	// slips into some other message fails too.
	for (const std::string& Line : Log.Lines())
	{
		EXPECT_EQ(Line.find("127.0.0.1"), std::string::npos) << Line;
		EXPECT_EQ(Line.find("s3cret"), std::string::npos) << Line;
	}
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: LibRTCRTCP: PeerConnection has been created"));

	ASSERT_TRUE(Factory.Connection);
	const std::vector<std::string>& Calls = Factory.Connection->Calls;
	// At least three, since later calls may follow; fatal because the next lines index 0 to 2.
	ASSERT_GE(Calls.size(), 3u);
	// The order matters: the data channel is made before the track is added, and the event log
	// starts last. The text is put together by the scripted CreateDataChannel from the init it
	// receives, here id 1, not reliable, ordered and negotiated.
	EXPECT_EQ(Calls[0], "CreateDataChannel DataChannelLabel id 1 unreliable ordered negotiated Data channel protocol");
	EXPECT_EQ(Calls[1], "AddTrack " + Factory.TrackId);
	EXPECT_EQ(Calls[2], "StartRtcEventLog");
	EXPECT_EQ(Factory.Connection->EventLogPeriodMs, 100);
	EXPECT_EQ(Factory.TrackId.size(), 32u);
	// The cast is needed because isdigit is undefined for negative char values. Lower-case hex
	// digits fail the check.
	EXPECT_TRUE(std::all_of(Factory.TrackId.begin(), Factory.TrackId.end(),
		[](char C) { return std::isdigit(static_cast<unsigned char>(C)) || (C >= 'A' && C <= 'F'); }))
		<< Factory.TrackId;
	EXPECT_EQ(Factory.StreamIds, std::vector<std::string>{"local"});
	EXPECT_TRUE(Connection->GetOutgoingAudioChannel());
	ASSERT_TRUE(Connection->GetDataChannel()) << "the layer's channel is wrapped for TLV messages";
	// The scripted channel stays in the connecting state, so the wrapper has to report it as not
	// open.
	EXPECT_FALSE(Connection->GetDataChannel()->IsOpen());

	Release(Connection);
	// Factory.Connection still holds the scripted connection, so its calls can be read after the
	// release. With the log stop last and a "Close" somewhere in the list, the close must have
	// come before the stop.
	EXPECT_EQ(Factory.Connection->Calls.back(), "StopRtcEventLog");
	EXPECT_NE(std::find(Factory.Connection->Calls.begin(), Factory.Connection->Calls.end(), "Close"), Factory.Connection->Calls.end());
}

// Without echo cancellation asked the track does not run the canceller, but the processing has one,
// for a switch during the call.
TEST_F(RtcpPeerConnectionEnvironmentConcurrency, WithoutTheOptionNoDataChannelAndWithoutEchoCancellationACancellerHeldOff)
{
	TStrongPtr<FRtcpConnection> Connection = Create(FRtcpPeerConnectionOptions());
	ASSERT_TRUE(Connection && Factory.Connection);
	// rfind with position 0 matches only at the start of the string, which makes it a prefix test:
	// calls of this name count whatever id or flags follow.
	EXPECT_EQ(std::count_if(Factory.Connection->Calls.begin(), Factory.Connection->Calls.end(),
				  [](const std::string& Call) { return Call.rfind("CreateDataChannel", 0) == 0; }),
		0);
	EXPECT_FALSE(Connection->GetDataChannel());
	EXPECT_TRUE(Factory.Dependencies.audio_device_module->BuiltInAECIsAvailable());
	EXPECT_EQ(Factory.SourceOptions.echo_cancellation, std::optional<bool>(false));
	// The switch goes through the outgoing audio channel and has to show in the processing the
	// factory was given, which proves that a canceller was there although the track started
	// without it.
	Connection->GetOutgoingAudioChannel()->SetEchoCancellation(true);
	EXPECT_TRUE(Factory.Dependencies.audio_processing->GetProcessing().bEchoCancellation) << "switched on through the connection's audio";
	EXPECT_TRUE(Factory.Configuration.servers.empty());
	Release(Connection);
}

TEST_F(RtcpPeerConnectionEnvironmentConcurrency, EachRefusedStepLogsItsLineAndGivesAnEmptyPointer)
{
	struct FCase
	{
		const char* Name;
		// A pointer to the flag for one step, so a single loop can set a different refusal for
		// each case.
		bool FScriptedFactory::*Refusal;
		std::string Line;
	};
	const FCase Cases[] = {
		{"no peer connection", &FScriptedFactory::bRefuseConnection, "LogQNVRTC: Error: LibRTCRTCP: Failed to create PeerConnection"},
		{"no data channel", &FScriptedFactory::bRefuseDataChannel,
			"LogQNVRTC: Error: LibRTCRTCP: Failed to create DataChannel. The peer connection refused the channel."},
		{"no audio source", &FScriptedFactory::bRefuseSource, "LogQNVRTC: Error: LibRTCRTCP: Failed to create audio source"},
		{"no audio track", &FScriptedFactory::bRefuseTrack, "LogQNVRTC: Error: LibRTCRTCP: Failed to create audio track"},
		{"the track refused", &FScriptedFactory::bRefuseAddTrack,
			"LogQNVRTC: Error: LibRTCRTCP: Failed to add audio track to PeerConnection: the track was refused"},
	};
	FRtcpPeerConnectionOptions Options;
	// Without a data channel asked for, the second case would never reach the step it refuses.
	Options.bCreateDataChannel = true;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// All flags are cleared first, so that a case fails at its own step and not at one left
		// refused by the case before.
		Factory.bRefuseConnection = Factory.bRefuseDataChannel = Factory.bRefuseSource = Factory.bRefuseTrack = Factory.bRefuseAddTrack =
			false;
		Factory.*Case.Refusal = true;
		// A refused connection returns before the factory stores a new one. Without this reset the
		// check at the end of the loop would look at the connection of an earlier creation.
		Factory.Connection = nullptr;
		FCapturedLogLines Log;
		EXPECT_FALSE(Create(Options));
		// The whole list is compared, so a second error line for the same failure breaks the test
		// as much as a missing one.
		EXPECT_EQ(LinesWith(Log, "Error:"), std::vector<std::string>{Case.Line});
		// Empty in the first case, where no peer connection was made and there is nothing to
		// close.
		if (Factory.Connection)
		{
			EXPECT_EQ(Factory.Connection->Calls.back(), "Close") << "the partly built peer connection is closed";
		}
	}
	// With no script installed the maker returns null, so the creation fails before any peer
	// connection is asked for.
	GScriptedFactory = nullptr;
	FCapturedLogLines Log;
	EXPECT_FALSE(Create(Options));
	EXPECT_EQ(LinesWith(Log, "Error:"), std::vector<std::string>{"LogQNVRTC: Error: LibRTCRTCP: Failed to initialize PeerConnectionFactory"});
}

TEST_F(RtcpPeerConnectionEnvironmentConcurrency, TheOwnVideoChannelSendsATrackOfItsOwnInStreamLocalThroughTheCapturer)
{
	TStrongPtr<FRtcpConnection> Connection = Create(FRtcpPeerConnectionOptions());
	ASSERT_TRUE(Connection && Factory.Connection);
	Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
	TStrongPtr<FRtcpOutgoingVideoChannel> Own;
	// The channel is made on the signalling thread, the thread Create uses for the connection
	// itself.
	Signaling->BlockingCall([&] { Own = Connection->CreateOutgoingVideoChannel(); });
	ASSERT_TRUE(Own);
	EXPECT_EQ(Factory.VideoTrackId.size(), 32u);
	EXPECT_TRUE(std::all_of(Factory.VideoTrackId.begin(), Factory.VideoTrackId.end(),
		[](char C) { return std::isdigit(static_cast<unsigned char>(C)) || (C >= 'A' && C <= 'F'); }))
		<< Factory.VideoTrackId;
	EXPECT_NE(Factory.VideoTrackId, Factory.TrackId) << "the audio track's id again";
	EXPECT_EQ(Factory.VideoStreamIds, std::vector<std::string>{"local"});
	EXPECT_EQ(Factory.Connection->Calls.back(), "AddVideoTrack " + Factory.VideoTrackId);

	// A pushed frame reaches the track's source, wrapped.
	ASSERT_TRUE(Factory.VideoSource);
	FKeptVideoFrames Encoder;
	// The sink goes straight on the source the factory recorded, standing where an encoder would
	// listen.
	Factory.VideoSource->AddOrUpdateSink(&Encoder, VideoSinkWants());
	// One 64x48 I420 picture: 3072 bytes of Y and 768 each of U and V, 4608 in all. The frame
	// refers to this memory without copying it, so the memory has to outlive the frame kept in
	// Encoder.
	static uint8 Pixels[64 * 48 * 3 / 2];
	// U starts at 3072 and V at 3840 (3072 + 32 * 24); the strides are 64 for Y and 32 for each
	// chroma plane.
	const FVideoFramePlanes Planes{Pixels, Pixels + 64 * 48, Pixels + 64 * 48 + 32 * 24, 64, 32, 32};
	FVideoBuffer Record{0, 64, 48, &Planes, 1, 0, nullptr, nullptr};
	EXPECT_TRUE(Own->PushFrame(FRtcpClient::Get()->CreateVideoFrame(0, Record)));
	// Encoder is a local that the source knows by address, so it is taken off before it goes out
	// of scope.
	Factory.VideoSource->RemoveSink(&Encoder);
	ASSERT_EQ(Encoder.Frames.size(), 1u);
	// The same address, not equal contents: the pixels were wrapped and not copied.
	EXPECT_EQ(Encoder.Frames[0].video_frame_buffer()->GetI420()->DataY(), Pixels);

	// Dropped on the test thread. The empty call then waits for what that posted to the signalling
	// thread, before the connection goes.
	Own = nullptr;
	Signaling->BlockingCall([] {});
	Release(Connection);
}

TEST_F(RtcpPeerConnectionEnvironmentConcurrency, ARefusedVideoTrackLogsItsLineAndGivesNoChannel)
{
	struct FCase
	{
		const char* Name;
		bool FScriptedFactory::*Refusal;
		std::string Line;
	};
	const FCase Cases[] = {
		{"no video track", &FScriptedFactory::bRefuseVideoTrack, "LogQNVRTC: Error: LibRTCRTCP: Failed to create video source"},
		{"the video track refused", &FScriptedFactory::bRefuseAddVideoTrack, "LogQNVRTC: Error: LibRTCRTCP: Failed to add video track"},
	};
	Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Factory.bRefuseVideoTrack = Factory.bRefuseAddVideoTrack = false;
		TStrongPtr<FRtcpConnection> Connection = Create(FRtcpPeerConnectionOptions());
		ASSERT_TRUE(Connection);
		// Set only once the connection exists, because the step under test is the making of the
		// video channel.
		Factory.*Case.Refusal = true;
		// Capturing starts after Create, so only lines from the channel's creation are compared.
		FCapturedLogLines Log;
		TStrongPtr<FRtcpOutgoingVideoChannel> Own;
		Signaling->BlockingCall([&] { Own = Connection->CreateOutgoingVideoChannel(); });
		EXPECT_FALSE(Own);
		EXPECT_EQ(LinesWith(Log, "Error:"), std::vector<std::string>{Case.Line});
		Release(Connection);
	}
}

TEST_F(RtcpPeerConnectionEnvironmentConcurrency, ARemoteChannelHearsItsTrackOnlyFromItsLaterAttachUntilItIsReleased)
{
	// Per medium: the receiver, a channel of it made through the connection, the sinks on its
	// track, one decoded frame delivered to them, and the attach line.
	struct FMedium
	{
		const char* Name;
		const char* Kind;
		const char* AttachLine;
	};
	const FMedium Media[] = {
		{"audio", "audio", "LogQNVRTC: Verbose: LibRTCAudio: AsyncAddSink"},
		{"video", "video", "LogQNVRTC: Verbose: LibRTCVideo: AsyncAddSink"},
	};
	TStrongPtr<FRtcpConnection> Connection = Create(FRtcpPeerConnectionOptions());
	ASSERT_TRUE(Connection && Factory.Connection);
	Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
	for (const FMedium& Medium : Media)
	{
		SCOPED_TRACE(Medium.Name);
		// The receiver's id is "Remote-Stream" while the channel is asked for as "remote-stream":
		// the lookup has to ignore case.
		const TStrongPtr<FScriptedReceiver> Receiver = MakeStrong<FScriptedReceiver>(Medium.Kind, "Remote-Stream");
		// Replaces the list, so each round sees only its own receiver.
		Factory.Connection->Receivers = {Receiver};
		const bool bVideo = std::string(Medium.Kind) == "video";
		const auto Sinks = [&] { return bVideo ? Receiver->FakeVideo()->Sinks.size() : Receiver->FakeAudio()->SinkCount(); };
		const auto Deliver = [&] {
			if (bVideo)
			{
				Receiver->FakeVideo()->Deliver(VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(4, 4)).build());
			}
			else
			{
				Receiver->FakeAudio()->Deliver();
			}
		};
		std::atomic<int> Frames{0};
		// Made on the signalling thread, as the connection's own operations make them; held here.
		TStrongPtr<FRtcpIncomingAudioChannel> HeldAudio;
		TStrongPtr<FRtcpIncomingVideoChannel> HeldVideo;
		const auto Make = [&] {
			if (bVideo)
			{
				HeldVideo = Connection->CreateIncomingVideoChannel(u"remote-stream", [&Frames](std::unique_ptr<FDecodedVideoFrame>&) { ++Frames; });
				return bool(HeldVideo);
			}
			HeldAudio = Connection->CreateIncomingAudioChannel(u"remote-stream", [&Frames](const FAudioFrame&) { ++Frames; });
			return bool(HeldAudio);
		};
		const auto Drop = [&] {
			HeldAudio = nullptr;
			HeldVideo = nullptr;
		};
		FCapturedLogLines Log;
		// A value no real count gives here, so the check for 0 passes only if the lambda filled it
		// in.
		size_t SinksWhenMade = 99;
		bool bMade = false;
		// One blocking call covers making, counting and delivering. The attach task is queued on
		// this same thread and cannot run in between, so the frame delivered here finds no sink.
		Signaling->BlockingCall([&] {
			bMade = Make();
			SinksWhenMade = Sinks();
			// Still before the attach task, which this thread runs later.
			Deliver();
		});
		ASSERT_TRUE(bMade);
		EXPECT_EQ(SinksWhenMade, 0u) << "the sink was attached inside the factory";
		EXPECT_EQ(Frames.load(), 0);
		// An empty call queues behind the attach task, so the sink is on the track when it
		// returns.
		Signaling->BlockingCall([] {});
		EXPECT_EQ(Sinks(), 1u);
		EXPECT_EQ(LinesWith(Log, "AsyncAddSink"), std::vector<std::string>{Medium.AttachLine});
		Deliver();
		EXPECT_EQ(Frames.load(), 1);

		// Released on the game thread: the sink goes on the signalling thread and nothing more arrives.
		Drop();
		Signaling->BlockingCall([] {});
		EXPECT_EQ(Sinks(), 0u);
		// Only the video channel logs its removal; for audio the sink count above is the evidence.
		EXPECT_EQ(LinesWith(Log, "AsyncRemoveSink").size(), bVideo ? 1u : 0u);
		Deliver();
		EXPECT_EQ(Frames.load(), 1);

		// A channel released before its attach never gets its sink added.
		Signaling->BlockingCall([&] {
			// Made and dropped within one call, so the channel is already gone when its attach
			// task gets its turn.
			EXPECT_TRUE(Make());
			Drop();
		});
		Signaling->BlockingCall([] {});
		EXPECT_EQ(Sinks(), 0u);
		// The count is still the one from the first channel, since Log spans the whole round.
		EXPECT_EQ(LinesWith(Log, "AsyncAddSink").size(), 1u);
	}
	Release(Connection);
}

TEST_F(RtcpPeerConnectionEnvironmentConcurrency, AChannelReleasedWhileItsSinkHandsItAFrameDiesOnTheSignallingThread)
{
	TStrongPtr<FRtcpConnection> Connection = Create(FRtcpPeerConnectionOptions());
	ASSERT_TRUE(Connection && Factory.Connection);
	Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
	std::thread::id SignalingId;
	Signaling->BlockingCall([&] { SignalingId = std::this_thread::get_id(); });
	for (const char* Kind : {"audio", "video"})
	{
		SCOPED_TRACE(Kind);
		const bool bVideo = std::string(Kind) == "video";
		const TStrongPtr<FScriptedReceiver> Receiver = MakeStrong<FScriptedReceiver>(Kind, "Remote-Stream");
		Factory.Connection->Receivers = {Receiver};
		// The callback's captures die with the channel: they note the thread it died on.
		struct FDeathNote
		{
			std::atomic<std::thread::id>* DiedOn;
			// Runs when the last copy of the callback that shares the note is destroyed, on
			// whichever thread does it.
			~FDeathNote() { DiedOn->store(std::this_thread::get_id()); }
		};
		std::atomic<std::thread::id> DiedOn;
		// The temporary this is copied from dies at once and stores the test thread's id. DiedOn
		// can therefore equal the signalling thread's id only if the shared note itself dies
		// there.
		auto Note = std::make_shared<FDeathNote>(FDeathNote{&DiedOn});
		std::promise<void> Inside;
		std::promise<void> Released;
		// Shared, because the callback is copied into the channel and a plain future cannot be
		// copied.
		std::shared_future<void> ReleasedFuture = Released.get_future().share();
		std::atomic<int> Frames{0};
		const auto OnFrame = [&Inside, ReleasedFuture, &Frames] {
			// fetch_add returns the count before the increment, so only the first frame signals
			// and waits; a second set_value on the promise would throw.
			if (Frames.fetch_add(1) == 0)
			{
				Inside.set_value();
				ReleasedFuture.wait();
			}
		};
		TStrongPtr<FRtcpIncomingAudioChannel> Audio;
		TStrongPtr<FRtcpIncomingVideoChannel> Video;
		Signaling->BlockingCall([&] {
			if (bVideo)
			{
				Video = Connection->CreateIncomingVideoChannel(u"remote-stream", [Note, OnFrame](std::unique_ptr<FDecodedVideoFrame>&) { OnFrame(); });
			}
			else
			{
				Audio = Connection->CreateIncomingAudioChannel(u"remote-stream", [Note, OnFrame](const FAudioFrame&) { OnFrame(); });
			}
		});
		// Leaves the callback as the note's only owner; otherwise the note would die at the end of
		// this scope, on the test thread.
		Note = nullptr;
		Signaling->BlockingCall([] {});
		// Checked before the decoder thread starts, as leaving the test with a joinable thread
		// would end the process.
		ASSERT_TRUE(Audio || Video);
		// A decoding thread is inside the callback, the channel pinned, when the game drops it.
		std::thread Decoder([&] {
			if (bVideo)
			{
				Receiver->FakeVideo()->Deliver(VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(4, 4)).build());
			}
			else
			{
				Receiver->FakeAudio()->Deliver();
			}
		});
		// From here the decoder is known to be inside the callback, so the two drops below happen
		// in the middle of a delivery.
		Inside.get_future().wait();
		Audio = nullptr;
		Video = nullptr;
		// Only after the drops: the decoder then comes back to a channel nobody else holds, and
		// the destruction has to move to the signalling thread.
		Released.set_value();
		Decoder.join();
		// Waits for the destruction posted there, so that DiedOn is final when it is read.
		Signaling->BlockingCall([] {});
		EXPECT_EQ(DiedOn.load(), SignalingId);
		EXPECT_EQ(Frames.load(), 1);
	}
	Release(Connection);
}
