// The RTCP connection end to end: CreatePeerConnection on the RTCP client's signalling thread, a
// media side (a peer of the layer sending a 440 Hz tone, its offer given one msid per SSRC as the
// media server writes it) and the negotiation the negotiator drives: the offer through
// SetRemoteOffer, the answer back through SetLocalAnswer, each event on a tick of the test thread
// (the game thread). The remote stream's incoming channel hears the media side's tone and the
// media side hears the outgoing channel's 1 kHz. With echo cancellation asked for, a loop that
// feeds what we play back as our capture sends the media side clearly less of its own tone than
// the same loop without. An offer whose fingerprint the media side's certificate does not match
// fails the connection with 4017 and nothing is heard. Video flows both ways: the media side's
// reaches the incoming video channel decoded once its sink is attached, and what the game pushes
// into the outgoing one reaches the media side. Each runs in a network namespace of its own, in a
// fresh process.
#include "Platform/LibRtcPlatform.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcpLogLevels.h"
#include "RtcpTestPlatform.h"
#include "RtcpToneLoop.h"
#include "RtcAiortcPeer.h"
#include "RtcRawAudioPeer.h"
#include "RtcSdp.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"
#include "String/CharConversion.h"

#include "CapturedLogLines.h"
#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// The owner's side as the game thread sees it.
struct FHeard
{
	std::vector<std::string> Events;
	std::string Answer;
	bool bOffGameThread = false;
	// The data channel's readiness reports, in order.
	std::vector<uint64> Ready;
};

FRtcpConnectionEvents RecordingEvents(FHeard& Heard)
{
	FHeard* Out = &Heard;
	const auto Note = [Out](const std::string& Event) {
		Out->bOffGameThread = Out->bOffGameThread || !IsGameThread();
		Out->Events.push_back(Event);
	};
	FRtcpConnectionEvents Events;
	Events.OnSdpAnswerSuccess = [Out, Note](const FRtcpSessionDescription& Description) {
		const FWideToUtf8 Text(*Description.Sdp, Description.Sdp.Len());
		Out->Answer.assign(reinterpret_cast<const char*>(Text.Get()), static_cast<size_t>(Text.Length()));
		Note("OnSdpAnswerSuccess " + std::to_string(Description.Type));
	};
	Events.OnSetLocalSdpSuccess = [Note] { Note("OnSetLocalSdpSuccess"); };
	Events.OnSetRemoteSdpSuccess = [Note] { Note("OnSetRemoteSdpSuccess"); };
	Events.OnIceConnectionComplete = [Note] { Note("OnIceConnectionComplete"); };
	Events.OnIceConnectionFailed = [Note](int32 Code) { Note("OnIceConnectionFailed " + std::to_string(Code)); };
	Events.OnSdpError = [Note] { Note("OnSdpError"); };
	Events.OnAudioTrackAdded = [Note](const FString& Id) {
		const FWideToUtf8 Text(*Id, Id.Len());
		Note("OnAudioTrackAdded " + std::string(reinterpret_cast<const char*>(Text.Get()), static_cast<size_t>(Text.Length())));
	};
	Events.OnVideoTrackAdded = [Note](const FString& Id) {
		const FWideToUtf8 Text(*Id, Id.Len());
		Note("OnVideoTrackAdded " + std::string(reinterpret_cast<const char*>(Text.Get()), static_cast<size_t>(Text.Length())));
	};
	Events.OnAudioTrackRemoved = [Note](const FString&) { Note("OnAudioTrackRemoved"); };
	Events.OnVideoTrackRemoved = [Note](const FString&) { Note("OnVideoTrackRemoved"); };
	return Events;
}

bool HasEvent(const FHeard& Heard, const std::string& Event)
{
	return std::find(Heard.Events.begin(), Heard.Events.end(), Event) != Heard.Events.end();
}

// Ticks the session on this (the game) thread until Condition holds; false after 30 s.
bool TickUntil(ITickService& Tick, const std::function<bool()>& Condition)
{
	for (int Round = 0; Round < 3000; ++Round)
	{
		Tick.Tick(0.01f);
		if (Condition())
		{
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

// Enters a namespace of its own and starts the platform on this thread (the game thread).
bool StartPlatform(std::string& Failure)
{
	if (!EnterNamespace(Failure))
	{
		return false;
	}
	if (InitPlatformOnCores(ProcessCoreMask()) != EResultCode::Success)
	{
		Failure = "the platform did not start";
		return false;
	}
	return true;
}

// Our connection made with Options on the client's signalling thread (AddOurMedia, when given,
// runs there once it is made), Offer handed to it as the negotiator does and its answer, reported
// on a tick after the remote success, applied through SetLocalAnswer; the answer's text is in
// Heard. Empty when so.
std::string AnswerOffer(FMismatches& Mismatches, const TStrongPtr<FTickService>& Tick, FHeard& Heard, TStrongPtr<FRtcpConnection>& Connection,
	const FRtcpPeerConnectionOptions& Options, const std::string& Offer, const std::function<void(FRtcpConnection&)>& AddOurMedia = {})
{
	TStrongPtr<FRtcpClient> Client = FRtcpClient::Get();
	Thread* Signaling = Client->FindThread(EThreadContext::Signaling);
	Signaling->BlockingCall([&] {
		FHeard* Out = &Heard;
		Connection = Client->CreatePeerConnection(Tick, Options, RecordingEvents(Heard),
			FRtcpReadyToSend([Out](uint64 Size) {
				Out->bOffGameThread = Out->bOffGameThread || !IsGameThread();
				Out->Ready.push_back(Size);
			}),
			FRtcpDataReceived());
		if (Connection && AddOurMedia)
		{
			AddOurMedia(*Connection);
		}
	});
	if (!Connection)
	{
		return "CreatePeerConnection gave no connection\n";
	}
	const FString OfferText = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Offer.c_str()));
	Client->InvokeOnThread(EThreadContext::Signaling, [Connection, OfferText] { Connection->SetRemoteOffer(OfferText); });
	if (!TickUntil(*Tick, [&] { return !Heard.Answer.empty() || HasEvent(Heard, "OnSdpError"); }) || Heard.Answer.empty())
	{
		return "no answer reached the tick\n";
	}
	std::string Order;
	for (const std::string& Event : Heard.Events)
	{
		Order += " " + Event;
	}
	// The remote track may be announced between the two.
	const auto Answered = std::find(Heard.Events.begin(), Heard.Events.end(), "OnSdpAnswerSuccess 2");
	Mismatches.Expect(!Heard.Events.empty() && Heard.Events[0] == "OnSetRemoteSdpSuccess" && Answered != Heard.Events.end() &&
			std::count(Heard.Events.begin(), Heard.Events.end(), "OnSdpError") == 0,
		("the remote success and the answer did not come in order:" + Order).c_str());
	const FString AnswerText = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Heard.Answer.c_str()));
	Client->InvokeOnThread(EThreadContext::Signaling, [Connection, AnswerText] { Connection->SetLocalAnswer(AnswerText); });
	return "";
}

// The media side (Bob, sending from its module's capture) and our connection made with Options on
// the client's signalling thread, negotiated as the negotiator does (the offer we are handed changed
// by Tamper when given); events on Tick. Empty when both sides applied both descriptions. AddBobMedia
// gives the media side more to send before it offers (empty, or why it could not); AddOurMedia runs
// on the signalling thread once our connection is made, before the offer reaches it.
std::string Negotiate(FMismatches& Mismatches, FTestPeer& Bob, const TStrongPtr<FTickService>& Tick, FHeard& Heard, TStrongPtr<FRtcpConnection>& Connection,
	const FRtcpPeerConnectionOptions& Options, const std::function<void(std::string&)>& Tamper = {},
	const std::function<std::string(FTestPeer&)>& AddBobMedia = {}, const std::function<void(FRtcpConnection&)>& AddOurMedia = {})
{
	if (!Bob.Create())
	{
		return Bob.Failure + "\n";
	}
	TStrongPtr<AudioSourceInterface> BobSource = Bob.Factory->CreateAudioSource(AudioOptions());
	TStrongPtr<AudioTrackInterface> BobTrack = BobSource ? Bob.Factory->CreateAudioTrack("bob-mic", BobSource.Get()) : nullptr;
	if (!BobTrack || !Bob.Connection->AddTrack(BobTrack, {"bob"}).ok())
	{
		return "the media side has no track\n";
	}
	if (AddBobMedia)
	{
		const std::string NoMedia = AddBobMedia(Bob);
		if (!NoMedia.empty())
		{
			return NoMedia + "\n";
		}
	}
	// As the media server writes it: each SSRC of the audio section with its msid. The media side
	// sends with the SSRC its applied description names.
	std::string Offer;
	std::string Failure = CreateDescription(Bob, true, false, Offer);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	const size_t AfterAudioLine = Offer.find("\r\n", Offer.find("m=audio")) + 2;
	Offer.insert(AfterAudioLine, "a=ssrc:4242 cname:bob\r\na=ssrc:4242 msid:bob-stream bob-track\r\n");
	Failure = ApplyDescription(Bob, true, SdpType::kOffer, Offer);
	if (Failure.empty())
	{
		Failure = PutCandidatesIn(Bob, Offer);
	}
	if (!Failure.empty())
	{
		return Failure + "\n";
	}

	if (Tamper)
	{
		Tamper(Offer);
	}
	Failure = AnswerOffer(Mismatches, Tick, Heard, Connection, Options, Offer, AddOurMedia);
	if (!Failure.empty())
	{
		return Failure;
	}
	Failure = ApplyDescription(Bob, false, SdpType::kAnswer, Heard.Answer);
	return Failure.empty() ? "" : Failure + "\n";
}

// Negotiate, then connected with Bob's stream announced. Empty when so.
std::string Connect(FMismatches& Mismatches, FTestPeer& Bob, const TStrongPtr<FTickService>& Tick, FHeard& Heard, TStrongPtr<FRtcpConnection>& Connection,
	const FRtcpPeerConnectionOptions& Options)
{
	const std::string Failure = Negotiate(Mismatches, Bob, Tick, Heard, Connection, Options);
	if (!Failure.empty())
	{
		return Failure;
	}
	Mismatches.Expect(TickUntil(*Tick, [&] { return HasEvent(Heard, "OnSetLocalSdpSuccess") && HasEvent(Heard, "OnIceConnectionComplete"); }),
		"the local answer was not applied or ICE did not complete");
	Mismatches.Expect(TickUntil(*Tick, [&] { return HasEvent(Heard, "OnAudioTrackAdded bob-stream"); }),
		"the media side's stream was not added under its msid");
	Mismatches.Expect(!Heard.bOffGameThread, "an event ran off the game thread");
	return "";
}

std::string CarriesAudio(FMismatches& Mismatches, FTestPeer& Bob, FTestAudioModule& BobModuleRef, FTickService& TickRef, FHeard& Heard,
	TStrongPtr<FRtcpConnection>& Connection, Thread* Signaling);

// What a scenario works with: the game thread's tick service and the media side, a peer of the
// layer that sends what its module records (the scenarios' 440 Hz) and plays what it receives.
struct FScene
{
	FScene()
	{
		Tick->Start();
		FPeerOptions BobOptions;
		BobOptions.AllowedAddresses = {"10.78.0.1"};
		BobOptions.AudioModule = BobModule;
		Bob = std::make_unique<FTestPeer>("Bob", BobOptions);
	}

	TStrongPtr<FRtcpClient> Client = FRtcpClient::Get();
	Thread* Signaling = Client->FindThread(EThreadContext::Signaling);
	TStrongPtr<FTickService> Tick = MakeStrong<FTickService>();
	TStrongPtr<FTestAudioModule> BobModule = MakeStrong<FTestAudioModule>();
	std::unique_ptr<FTestPeer> Bob;
	FHeard Heard;
	TStrongPtr<FRtcpConnection> Connection;
};

// Starts the platform in a namespace of its own, runs Body on a fresh scene and shuts the platform
// down: the lines of whatever failed.
std::string InScene(const std::function<std::string(FMismatches&, FScene&)>& Body)
{
	std::string Failure;
	if (!StartPlatform(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	{
		FScene Scene;
		Failure = Body(Mismatches, Scene);
	}
	ShutdownPlatform();
	return Mismatches.Lines + Failure;
}

std::string ConnectionScenario()
{
	return InScene([](FMismatches& Mismatches, FScene& Scene) {
		std::string Failure = Connect(Mismatches, *Scene.Bob, Scene.Tick, Scene.Heard, Scene.Connection, FRtcpPeerConnectionOptions());
		if (Failure.empty())
		{
			Failure = CarriesAudio(Mismatches, *Scene.Bob, *Scene.BobModule, *Scene.Tick, Scene.Heard, Scene.Connection, Scene.Signaling);
		}
		return Failure;
	});
}

// The offer names a certificate the media side does not hold: DTLS refuses the media side, the
// connection fails with 4017 on a tick of the game thread, never completes, and nothing the media
// side sends is heard.
std::string TamperedFingerprintScenario()
{
	return InScene([](FMismatches& Mismatches, FScene& Scene) {
		const auto Tamper = [](std::string& Offer) {
			std::string Fingerprint = FindFingerprint(Offer);
			char& Digit = Fingerprint[Fingerprint.size() - 1];
			Digit = Digit == 'A' ? 'B' : 'A';
			Offer = ReplaceFingerprint(Offer, Fingerprint);
		};
		const std::string Failure =
			Negotiate(Mismatches, *Scene.Bob, Scene.Tick, Scene.Heard, Scene.Connection, FRtcpPeerConnectionOptions(), Tamper);
		if (!Failure.empty())
		{
			return Failure;
		}
		FKeptAudio Forwarded;
		TStrongPtr<FRtcpIncomingAudioChannel> Incoming;
		Scene.Signaling->BlockingCall([&] {
			Incoming = Scene.Connection->CreateIncomingAudioChannel(u"BOB-STREAM", [&Forwarded](const FAudioFrame& Frame) {
				Forwarded.Add(Frame.Data, size_t(Frame.SampleCount), Frame.Channels);
			});
		});
		// Bob's capture runs all along: were its packets let through, they would be heard.
		int16 BobTone[960];
		uint64 Sample = 0;
		Mismatches.Expect(TickUntil(*Scene.Tick, [&] {
			for (size_t Index = 0; Index < 480; ++Index, ++Sample)
			{
				BobTone[2 * Index] = BobTone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 440 * double(Sample) / 48000));
			}
			Scene.BobModule->Record(BobTone, 480, 2, 48000);
			return HasEvent(Scene.Heard, "OnIceConnectionFailed 4017");
		}),
			"a tampered fingerprint did not fail the connection with 4017");
		Mismatches.Expect(!HasEvent(Scene.Heard, "OnIceConnectionComplete"), "the connection completed with a certificate it was not offered");
		Mismatches.Expect(Forwarded.FrameCount() == 0, "the refused media side was heard");
		Mismatches.Expect(!Scene.Heard.bOffGameThread, "an event ran off the game thread");
		Incoming = nullptr;
		Scene.Connection = nullptr;
		Scene.Signaling->BlockingCall([] {});
		return std::string();
	});
}

// Audio both ways, then the release on the game thread.
std::string CarriesAudio(FMismatches& Mismatches, FTestPeer& Bob, FTestAudioModule& BobModuleRef, FTickService& TickRef, FHeard& Heard,
	TStrongPtr<FRtcpConnection>& Connection, Thread* Signaling)
{
	FTestAudioModule* BobModule = &BobModuleRef;
	FTickService* Tick = &TickRef;
	// This thread's helper plays the capture and render threads of both sides.
	FKeptAudio Popped;
	FKeptAudio Forwarded;
	FKeptAudio BobPlayed;
	TStrongPtr<FRtcpIncomingAudioChannel> Incoming;
	Signaling->BlockingCall([&] {
		Incoming = Connection->CreateIncomingAudioChannel(u"BOB-STREAM", [&Forwarded](const FAudioFrame& Frame) {
			Forwarded.Add(Frame.Data, size_t(Frame.SampleCount), Frame.Channels);
		});
	});
	Mismatches.Expect(bool(Incoming), "no incoming channel for the media side's stream");
	TStrongPtr<FRtcpOutgoingAudioChannel> Outgoing = Connection->GetOutgoingAudioChannel();
	std::atomic<bool> bStop{false};
	std::thread Audio([&] {
		int16 Tone[960];
		int16 BobTone[960];
		int16 Out[960];
		uint64 Frame = 0;
		auto Next = std::chrono::steady_clock::now();
		while (!bStop.load())
		{
			for (size_t Index = 0; Index < 480; ++Index, ++Frame)
			{
				Tone[2 * Index] = Tone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 1000 * double(Frame) / 48000));
				BobTone[2 * Index] = BobTone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 440 * double(Frame) / 48000));
			}
			if (Outgoing)
			{
				Outgoing->PushFrame({Tone, 960, 48000, 2});
			}
			BobModule->Record(BobTone, 480, 2, 48000);
			size_t Written = 0;
			if (BobModule->Play(Out, 480, 2, 48000, Written) == 0 && Written == 960)
			{
				BobPlayed.Add(Out, 960, 2);
			}
			if (Incoming)
			{
				const FRtcpPopResult Result = Incoming->PopFrame(Out, 960, {48000, 2});
				if (Result.Ok && Result.Samples == 960)
				{
					Popped.Add(Out, 960, 2);
				}
			}
			Next += std::chrono::milliseconds(10);
			std::this_thread::sleep_until(Next);
		}
	});
	// The media side's remote track: what it decodes of our stream, block after block.
	struct FBobSink final : AudioTrackSinkInterface
	{
		void OnData(const void* Data, int, int, size_t Channels, size_t Frames) override
		{
			Kept.Add(static_cast<const int16*>(Data), Frames * Channels, static_cast<uint32>(Channels));
		}
		FKeptAudio Kept;
	} BobSink;
	TStrongPtr<AudioTrackInterface> BobRemote;
	Mismatches.Expect(Bob.WaitFor([&] { return !Bob.AddedTracks.empty(); }, 30), "the media side got no remote track");
	{
		std::lock_guard Lock(Bob.Mutex);
		BobRemote = Bob.AddedTracks.empty() ? nullptr : Bob.AddedTracks[0]->track();
	}
	if (BobRemote)
	{
		BobRemote->AddSink(&BobSink);
	}
	Mismatches.Expect(WaitUntil([&] {
		return Forwarded.FrameCount() >= 150 && Popped.FrameCount() >= 150 && BobPlayed.FrameCount() >= 150 &&
			BobSink.Kept.FrameCount() >= 150;
	}),
		"audio did not flow both ways");
	if (BobRemote)
	{
		BobRemote->RemoveSink(&BobSink);
	}
	// This thread paces both sides' audio; its late wake-ups under load leave gaps in what is sent
	// and popped, so each stream is judged by which tone it carries: far more of its sender's than
	// of the other one, and loud.
	const auto Carries = [&](FKeptAudio& Kept, double Hz, double OtherHz, const char* What) {
		const FToneMeasure Measure = Kept.Measure();
		const double Own = Kept.PowerAt(Hz);
		const double Other = Kept.PowerAt(OtherHz);
		Mismatches.Expect(Measure.Rms > 1000 && Own > 10 * Other,
			(std::string(What) + ": " + Describe(Measure) + ", power ratio " + std::to_string(Own / std::max(Other, 1.0))).c_str());
	};
	Carries(Popped, 440, 1000, "PopFrame did not give the media side's 440 Hz");
	Carries(Forwarded, 440, 1000, "OnFrame did not get the media side's 440 Hz");
	Carries(BobSink.Kept, 1000, 440, "the media side did not decode our 1000 Hz");
	Carries(BobPlayed, 1000, 440, "the media side did not play our 1000 Hz");
	bStop.store(true);
	Audio.join();

	// Released on the game thread: the channels go on the signalling thread, the peer connection
	// closes; no event runs after that but those already posted.
	Outgoing = nullptr;
	Incoming = nullptr;
	Connection = nullptr;
	Signaling->BlockingCall([] {});
	const size_t EventsAtRelease = Heard.Events.size();
	for (int Round = 0; Round < 20; ++Round)
	{
		Tick->Tick(0.01f);
	}
	for (size_t Index = EventsAtRelease; Index < Heard.Events.size(); ++Index)
	{
		Mismatches.Expect(Heard.Events[Index] == "OnIceConnectionComplete", ("after the release: " + Heard.Events[Index]).c_str());
	}
	return "";
}
// How much of its own 440 Hz the media side hears back when our capture is what we play (the
// playout fed back as capture, as a loudspeaker beside the microphone would), over the last second
// after five: the power at 440 Hz of what it decodes.
std::string EchoHeardBack(FMismatches& Mismatches, bool bEchoCancellation, double& Echo)
{
	FScene Scene;
	FTestPeer& Bob = *Scene.Bob;
	TStrongPtr<FTestAudioModule> BobModule = Scene.BobModule;
	TStrongPtr<FRtcpConnection>& Connection = Scene.Connection;
	FRtcpPeerConnectionOptions Options;
	Options.bEchoCancellation = bEchoCancellation;
	std::string Failure = Connect(Mismatches, Bob, Scene.Tick, Scene.Heard, Connection, Options);
	if (!Failure.empty())
	{
		return Failure;
	}
	Thread* Signaling = Scene.Signaling;
	TStrongPtr<FRtcpIncomingAudioChannel> Incoming;
	Signaling->BlockingCall([&] { Incoming = Connection->CreateIncomingAudioChannel(u"bob-stream", [](const FAudioFrame&) {}); });
	TStrongPtr<FRtcpOutgoingAudioChannel> Outgoing = Connection->GetOutgoingAudioChannel();
	if (!Incoming || !Outgoing)
	{
		return "no channels\n";
	}
	struct FBobSink final : AudioTrackSinkInterface
	{
		void OnData(const void* Data, int, int, size_t Channels, size_t Frames) override
		{
			Kept.Add(static_cast<const int16*>(Data), Frames * Channels, static_cast<uint32>(Channels));
		}
		FKeptAudio Kept;
	} BobSink;
	if (!Bob.WaitFor([&] { return !Bob.AddedTracks.empty(); }, 30))
	{
		return "the media side got no remote track\n";
	}
	TStrongPtr<AudioTrackInterface> BobRemote;
	{
		std::lock_guard Lock(Bob.Mutex);
		BobRemote = Bob.AddedTracks[0]->track();
	}
	BobRemote->AddSink(&BobSink);
	std::atomic<bool> bStop{false};
	std::thread Audio([&] {
		int16 BobTone[960];
		int16 Played[960];
		uint64 Frame = 0;
		auto Next = std::chrono::steady_clock::now();
		while (!bStop.load())
		{
			for (size_t Index = 0; Index < 480; ++Index, ++Frame)
			{
				BobTone[2 * Index] = BobTone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * 440 * double(Frame) / 48000));
			}
			BobModule->Record(BobTone, 480, 2, 48000);
			size_t Written = 0;
			BobModule->Play(Played, 480, 2, 48000, Written);
			const FRtcpPopResult Result = Incoming->PopFrame(Played, 960, {48000, 2});
			if (!Result.Ok || Result.Samples != 960)
			{
				std::fill(std::begin(Played), std::end(Played), int16(0));
			}
			Outgoing->PushFrame({Played, 960, 48000, 2});
			Next += std::chrono::milliseconds(10);
			std::this_thread::sleep_until(Next);
		}
	});
	Mismatches.Expect(WaitUntil([&] { return BobSink.Kept.FrameCount() >= 500; }, 60), "the media side decoded too little");
	Echo = BobSink.Kept.PowerAt(440);
	bStop.store(true);
	Audio.join();
	BobRemote->RemoveSink(&BobSink);
	Incoming = nullptr;
	Outgoing = nullptr;
	Connection = nullptr;
	return "";
}

std::string EchoScenario()
{
	std::string Failure;
	if (!StartPlatform(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	double Without = 0;
	double With = 0;
	Failure = EchoHeardBack(Mismatches, false, Without);
	if (Failure.empty())
	{
		Failure = EchoHeardBack(Mismatches, true, With);
	}
	ShutdownPlatform();
	const double Reduction = 10 * std::log10(Without / std::max(With, 1.0));
	Mismatches.Expect(Failure.empty() && Reduction >= 10, ("the echo sent back was reduced by " + std::to_string(Reduction) + " dB").c_str());
	return Mismatches.Lines + Failure;
}
// GetStats on the live connection, with the data channel asked for: the report comes once, on the
// signalling thread, and its views show the media side's stream incoming over Opus, our "local"
// stream outgoing, the host candidate over UDP, and the channel's messages both ways.
std::string StatisticsScenario()
{
	return InScene([](FMismatches& Mismatches, FScene& Scene) {
		FRtcpPeerConnectionOptions Options;
		Options.bCreateDataChannel = true;
		const std::string Failure = Connect(Mismatches, *Scene.Bob, Scene.Tick, Scene.Heard, Scene.Connection, Options);
		if (!Failure.empty())
		{
			return Failure;
		}
		// The media side's channel of id 1 is the other end of ours.
		const TStrongPtr<FRtcpDataChannel> Channel = Scene.Connection->GetDataChannel();
		TStrongPtr<DataChannelInterface> BobChannel = Scene.Bob->Channels[0].Channel;
		if (!Channel || !TickUntil(*Scene.Tick, [&] { return Channel->IsOpen() && BobChannel->state() == DataChannelInterface::kOpen; }))
		{
			return std::string("the data channel did not open\n");
		}
		// Its open is reported once, on a tick, as room for 1024 bytes.
		TickUntil(*Scene.Tick, [&] { return !Scene.Heard.Ready.empty(); });
		for (int Round = 0; Round < 10; ++Round)
		{
			Scene.Tick->Tick(0.01f);
		}
		Mismatches.Expect(Scene.Heard.Ready == std::vector<uint64>{1024},
			("the open gave " + std::to_string(Scene.Heard.Ready.size()) + " readiness reports").c_str());
		Mismatches.Expect(!Scene.Heard.bOffGameThread, "a readiness report ran off the game thread");
		for (int Index = 0; Index < 2; ++Index)
		{
			Mismatches.Expect(SendBytes(*Scene.Bob, 0, {0, 1, 0, 1, uint8(Index)}), "the media side could not send");
		}
		FRtcpDataSendOptions Send;
		Send.Identifier = FString(u"user-1");
		const uint8 Payload[] = {1, 2, 3};
		for (int Index = 0; Index < 3; ++Index)
		{
			uint64 Sent = 0;
			Mismatches.Expect(Channel->PushDataImpl(Payload, sizeof(Payload), Send, Sent) == EResultCode::Success, "a chunk was not sent");
		}
		Mismatches.Expect(Scene.Bob->WaitFor([&] { return Scene.Bob->Channels[0].Received.size() >= 3; }, 15), "the media side got too few messages");

		// Asked from the game thread until the channel's counts and the audio bytes are in.
		struct FAnswers
		{
			std::mutex Mutex;
			std::vector<TStrongPtr<FRtcpStatsReport>> Reports;
			bool bOffSignaling = false;
		};
		std::vector<std::shared_ptr<FAnswers>> Asked;
		TStrongPtr<FRtcpStatsReport> Report;
		const auto Complete = [](const TStrongPtr<FRtcpStatsReport>& Candidate) {
			if (!Candidate)
			{
				return false;
			}
			const THashMap<FString, FMediaStreamStats> Media = Candidate->GetMediaStats();
			const FMediaStreamStats* Incoming = Media.Find(FString(u"bob-stream"));
			return Candidate->GetDataChannelStats().MessagesReceived == 2 && Incoming && Incoming->Audio.Bytes > 0;
		};
		for (int Round = 0; Round < 30 && !Complete(Report); ++Round)
		{
			auto Answers = std::make_shared<FAnswers>();
			Asked.push_back(Answers);
			Scene.Connection->GetStats([Answers, Signaling = Scene.Signaling](TStrongPtr<FRtcpStatsReport> Given) {
				std::lock_guard Lock(Answers->Mutex);
				Answers->bOffSignaling = Answers->bOffSignaling || !Signaling->IsCurrent();
				Answers->Reports.push_back(std::move(Given));
			});
			WaitUntil([&] {
				std::lock_guard Lock(Answers->Mutex);
				return !Answers->Reports.empty();
			}, 15);
			std::lock_guard Lock(Answers->Mutex);
			Report = Answers->Reports.empty() ? nullptr : Answers->Reports[0];
			if (!Complete(Report))
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(200));
			}
		}
		Scene.Signaling->BlockingCall([] {});
		for (const std::shared_ptr<FAnswers>& Answers : Asked)
		{
			std::lock_guard Lock(Answers->Mutex);
			Mismatches.Expect(Answers->Reports.size() == 1, ("a request was answered " + std::to_string(Answers->Reports.size()) + " times").c_str());
			Mismatches.Expect(!Answers->bOffSignaling, "a report was given off the signalling thread");
		}
		if (!Report)
		{
			return std::string("no report\n");
		}
		const THashMap<FString, FMediaStreamStats> Media = Report->GetMediaStats();
		const FMediaStreamStats* Incoming = Media.Find(FString(u"bob-stream"));
		const FMediaStreamStats* Local = Media.Find(FString(u"local"));
		Mismatches.Expect(Incoming && Incoming->Direction == EStreamDirection::Incoming && Incoming->bHasAudio &&
				Incoming->Audio.Codec == FString(u"audio/opus") && Incoming->Audio.Bytes > 0 && Incoming->Audio.Packets > 0,
			"the media side's stream is not incoming Opus with bytes");
		Mismatches.Expect(Local && Local->Direction == EStreamDirection::Outgoing && Local->bHasAudio && Local->Audio.Codec == FString(u"audio/opus"),
			"our \"local\" stream is not outgoing Opus");
		const FLocalCandidateStats Candidate = Report->GetLocalCandidateStats();
		Mismatches.Expect(Candidate.CandidateType == FString(u"host") && Candidate.Protocol == FString(u"udp"),
			"the local candidate is not a host one over UDP");
		const FDataChannelStats Data = Report->GetDataChannelStats();
		Mismatches.Expect(Data.MessagesSent == 3 && Data.MessagesReceived == 2,
			("the channel counted " + std::to_string(Data.MessagesSent) + " sent and " + std::to_string(Data.MessagesReceived) + " received").c_str());
		Scene.Connection = nullptr;
		Scene.Signaling->BlockingCall([] {});
		return std::string();
	});
}

// A camera of the media side: flat 320 x 240 pictures.
class FBobCamera final : public AdaptedVideoTrackSource
{
public:
	void Push()
	{
		TStrongPtr<I420Buffer> Picture = I420Buffer::Create(320, 240);
		Picture->InitializeData();
		OnFrame(VideoFrame::Builder().set_video_frame_buffer(Picture).set_timestamp_us(TimeMicros()).build());
	}
};

// Frames of one size counted, and whether every one was what it should be.
struct FVideoSeen
{
	std::mutex Mutex;
	int32 Width = 0;
	int32 Height = 0;
	uint64 Matching = 0;
	uint64 Other = 0;
	void Add(int32 FrameWidth, int32 FrameHeight, bool bAsExpected)
	{
		std::lock_guard Lock(Mutex);
		(FrameWidth == Width && FrameHeight == Height && bAsExpected ? Matching : Other) += 1;
	}
	uint64 Count()
	{
		std::lock_guard Lock(Mutex);
		return Matching;
	}
};

// Video both ways on the negotiator's path: the media side's VP8 reaches the incoming video channel
// of its stream decoded (I420 with planes), from its sink's later attach on, and nothing after its
// release; our outgoing channel, made before the offer is applied, sends the frames the game pushes,
// which the media side decodes at their size.
std::string VideoScenario()
{
	return InScene([](FMismatches& Mismatches, FScene& Scene) {
		auto Camera = MakeStrong<FBobCamera>();
		TStrongPtr<FRtcpOutgoingVideoChannel> Own;
		const auto AddBobVideo = [&Camera](FTestPeer& Bob) {
			TStrongPtr<VideoTrackInterface> Track = Bob.Factory->CreateVideoTrack("bob-camera", Camera);
			return Track && Bob.Connection->AddTrack(Track, {"bob"}).ok() ? std::string() : std::string("the media side has no camera");
		};
		const auto AddOurVideo = [&Own](FRtcpConnection& Connection) { Own = Connection.CreateOutgoingVideoChannel(); };
		std::string Failure = Negotiate(Mismatches, *Scene.Bob, Scene.Tick, Scene.Heard, Scene.Connection, FRtcpPeerConnectionOptions(), {},
			AddBobVideo, AddOurVideo);
		if (!Failure.empty())
		{
			return Failure;
		}
		if (!Own)
		{
			return std::string("no outgoing video channel\n");
		}
		// Both cameras at about 30 frames a second: the media side's and ours, 176 x 144.
		static uint8 Pixels[176 * 144 * 3 / 2];
		std::memset(Pixels, 128, sizeof(Pixels));
		const FVideoFramePlanes Planes{Pixels, Pixels + 176 * 144, Pixels + 176 * 144 + 88 * 72, 176, 88, 88};
		std::atomic<bool> bStop{false};
		std::thread Cameras([&] {
			auto Next = std::chrono::steady_clock::now();
			while (!bStop.load())
			{
				Camera->Push();
				FVideoBuffer Record{0, 176, 144, &Planes, TimeMicros(), 0, nullptr, nullptr};
				Own->PushFrame(Scene.Client->CreateVideoFrame(0, Record));
				Next += std::chrono::milliseconds(33);
				std::this_thread::sleep_until(Next);
			}
		});
		std::string TrackId;
		Mismatches.Expect(TickUntil(*Scene.Tick,
							  [&] {
								  for (const std::string& Event : Scene.Heard.Events)
								  {
									  if (Event.rfind("OnVideoTrackAdded ", 0) == 0)
									  {
										  TrackId = Event.substr(18);
									  }
								  }
								  return !TrackId.empty();
							  }),
			"the media side's video track was not announced");
		FVideoSeen Decoded;
		Decoded.Width = 320;
		Decoded.Height = 240;
		TStrongPtr<FRtcpIncomingVideoChannel> Incoming;
		// Dies with the channel's callback, that is with the channel.
		auto Alive = std::make_shared<int>(0);
		const std::weak_ptr<int> ChannelAlive = Alive;
		Scene.Signaling->BlockingCall([&] {
			Incoming = Scene.Connection->CreateIncomingVideoChannel(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(TrackId.c_str())),
				[&Decoded, Alive = std::move(Alive)](std::unique_ptr<FDecodedVideoFrame>& Frame) {
					Decoded.Add(Frame->Width(), Frame->Height(), Frame->PixelFormat() == EVideoPixelFormat::I420 && Frame->Planes() != nullptr);
				});
		});
		Mismatches.Expect(bool(Incoming), "no incoming video channel for the media side's stream");
		Mismatches.Expect(WaitUntil([&] { return Decoded.Count() >= 10; }), "the media side's video did not reach the channel decoded");

		// What the media side decodes of ours.
		struct FBobScreen final : VideoSinkInterface<VideoFrame>
		{
			void OnFrame(const VideoFrame& Frame) override
			{
				Seen.Add(Frame.width(), Frame.height(), Frame.video_frame_buffer() && Frame.video_frame_buffer()->ToI420());
			}
			FVideoSeen Seen;
		} BobScreen;
		BobScreen.Seen.Width = 176;
		BobScreen.Seen.Height = 144;
		TStrongPtr<VideoTrackInterface> BobRemote;
		Mismatches.Expect(Scene.Bob->WaitFor(
							  [&] {
								  for (const TStrongPtr<RtpReceiverInterface>& Receiver : Scene.Bob->AddedTracks)
								  {
									  BobRemote = Receiver->video_track() ? Receiver->video_track() : BobRemote;
								  }
								  return bool(BobRemote);
							  },
							  30),
			"the media side got no remote video track");
		if (BobRemote)
		{
			BobRemote->AddOrUpdateSink(&BobScreen, VideoSinkWants());
			Mismatches.Expect(WaitUntil([&] { return BobScreen.Seen.Count() >= 10; }), "the media side did not decode our pushed frames");
			BobRemote->RemoveSink(&BobScreen);
		}

		// Released on the game thread: its sink goes on the signalling thread (after a frame being
		// handed over at that moment, whose delivery holds the channel), and nothing follows.
		Incoming = nullptr;
		Mismatches.Expect(WaitUntil([&] { return ChannelAlive.expired(); }, 5), "the released channel was not destroyed");
		Scene.Signaling->BlockingCall([] {});
		const uint64 AtRelease = Decoded.Count();
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		Mismatches.Expect(Decoded.Count() == AtRelease, "a frame reached a released channel");
		{
			std::lock_guard Lock(Decoded.Mutex);
			Mismatches.Expect(Decoded.Other == 0, "a decoded frame came at another size or without I420 planes");
		}
		bStop.store(true);
		Cameras.join();
		Own = nullptr;
		Scene.Connection = nullptr;
		Scene.Signaling->BlockingCall([] {});
		return std::string();
	});
}
// The media side played by aiortc, described as the media server describes itself: aiortc offers
// two tone tracks (AiortcTones, each in a section of its own) and its negotiated data channels; the
// offer we are handed is one audio section listing both SSRCs with their msids (stream-300,
// stream-600) beside the application section, changed by Tamper when given; aiortc gets our answer
// for each of its sections. Empty when both sides applied both descriptions.
const std::vector<int> AiortcTones = {300, 600};

std::string NegotiateWithAiortc(FMismatches& Mismatches, FAiortcPeer& Aiortc, FScene& Scene, const std::function<void(std::string&)>& Tamper = {})
{
	const std::string Offer = AnswerSdp(Aiortc.ReadLineWith("\"offer\""));
	const std::vector<FOfferedStream> Streams = OfferedStreams(Offer, AiortcTones);
	if (Streams.size() != AiortcTones.size() || Offer.find("m=application") == std::string::npos)
	{
		return "aiortc did not offer its tones and its data channels\n";
	}
	std::string Described = OneAudioSection(Offer, Streams);
	if (Tamper)
	{
		Tamper(Described);
	}
	FRtcpPeerConnectionOptions Options;
	Options.bCreateDataChannel = true;
	const std::string Failure = AnswerOffer(Mismatches, Scene.Tick, Scene.Heard, Scene.Connection, Options, Described);
	if (!Failure.empty())
	{
		return Failure;
	}
	Aiortc.Send("{\"type\": \"answer\", \"sdp\": " + JsonString(AnswerForEverySection(Scene.Heard.Answer, Streams)) + "}");
	return Aiortc.ReadLineWith("\"applied\"").empty() ? "aiortc did not apply the answer\n" : "";
}

// The whole road with aiortc as the media side: connected on ticks of the game thread, each of its
// senders announced once under its stream id, each stream's incoming channel giving that sender's
// tone, our outgoing tone heard by aiortc, the data channel's one readiness report, one statistics
// answer on the signalling thread, and after the release on the game thread no event but those
// already posted. No log line shows the descriptions or the candidates.
std::string AiortcMediaSideScenario()
{
	return InScene([](FMismatches& Mismatches, FScene& Scene) {
		FCapturedLogLines Log;
		FRtcpLogLevels Levels;
		FAiortcPeer Aiortc({"--offer-tones", "300,600", "--data", "--raw-echo"});
		std::string Failure = NegotiateWithAiortc(Mismatches, Aiortc, Scene);
		if (!Failure.empty())
		{
			return Failure;
		}
		FHeard& Heard = Scene.Heard;
		Mismatches.Expect(TickUntil(*Scene.Tick, [&] { return HasEvent(Heard, "OnSetLocalSdpSuccess") && HasEvent(Heard, "OnIceConnectionComplete"); }),
			"the local answer was not applied or ICE did not complete");
		Mismatches.Expect(TickUntil(*Scene.Tick, [&] { return HasEvent(Heard, "OnAudioTrackAdded stream-300") && HasEvent(Heard, "OnAudioTrackAdded stream-600"); }),
			"aiortc's senders were not added under their stream ids");
		// The open is reported once, on a tick, as room for 1024 bytes.
		TickUntil(*Scene.Tick, [&] { return !Heard.Ready.empty(); });
		for (int Round = 0; Round < 20; ++Round)
		{
			Scene.Tick->Tick(0.01f);
		}
		Mismatches.Expect(Heard.Ready == std::vector<uint64>{1024}, ("the open gave " + std::to_string(Heard.Ready.size()) + " readiness reports").c_str());
		for (const char* Added : {"OnAudioTrackAdded stream-300", "OnAudioTrackAdded stream-600"})
		{
			Mismatches.Expect(std::count(Heard.Events.begin(), Heard.Events.end(), Added) == 1, (std::string(Added) + " not once").c_str());
		}

		// Each stream's channel hands its callback that sender's tone while ours sends 1 kHz; the
		// playout, pulled through one of them, mixes both. This thread's helper plays the render
		// and capture threads.
		FKeptAudio Forwarded[2];
		FKeptAudio Mixed;
		TStrongPtr<FRtcpIncomingAudioChannel> Incoming[2];
		Scene.Signaling->BlockingCall([&] {
			for (int Stream = 0; Stream < 2; ++Stream)
			{
				const std::string Id = "stream-" + std::to_string(AiortcTones[Stream]);
				Incoming[Stream] = Scene.Connection->CreateIncomingAudioChannel(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Id.c_str())),
					[Kept = &Forwarded[Stream]](const FAudioFrame& Frame) { Kept->Add(Frame.Data, size_t(Frame.SampleCount), Frame.Channels); });
			}
		});
		TStrongPtr<FRtcpOutgoingAudioChannel> Outgoing = Scene.Connection->GetOutgoingAudioChannel();
		if (!Incoming[0] || !Incoming[1] || !Outgoing)
		{
			return std::string("no channels for aiortc's streams or ours\n");
		}
		FToneLoop Loop(Outgoing, 1000, Mixed);
		Loop.SetIncoming(Incoming[0]);
		Mismatches.Expect(WaitUntil([&] { return Forwarded[0].FrameCount() >= 150 && Forwarded[1].FrameCount() >= 150 && Mixed.FrameCount() >= 150; }),
			"aiortc's streams did not reach their channels");
		for (int Stream = 0; Stream < 2; ++Stream)
		{
			const double Own = Forwarded[Stream].PowerAt(AiortcTones[Stream]);
			const double Other = Forwarded[Stream].PowerAt(AiortcTones[1 - Stream]);
			Mismatches.Expect(Forwarded[Stream].Measure().Rms > 1000 && Own > 10 * Other,
				("stream-" + std::to_string(AiortcTones[Stream]) + " gave " + Describe(Forwarded[Stream].Measure()) + ", power ratio " +
					std::to_string(Own / std::max(Other, 1.0)))
					.c_str());
		}
		const double MixedLow = Mixed.PowerAt(300);
		const double MixedHigh = Mixed.PowerAt(600);
		Mismatches.Expect(Mixed.Measure().Rms > 1000 && MixedLow > MixedHigh / 10 && MixedHigh > MixedLow / 10,
			("the playout does not mix both streams: power ratio " + std::to_string(MixedLow / std::max(MixedHigh, 1.0))).c_str());
		double Frames = 0;
		const std::string HeardLine = HeardByAiortc(Aiortc, Frames);
		Mismatches.Expect(std::abs(JsonNumber(HeardLine, "heard").value_or(0) - 1000) <= 30, ("aiortc heard " + HeardLine).c_str());
		Loop.Stop();

		// One statistics request, answered once on the signalling thread.
		struct FAnswers
		{
			std::mutex Mutex;
			std::vector<TStrongPtr<FRtcpStatsReport>> Reports;
			bool bOffSignaling = false;
		};
		auto Answers = std::make_shared<FAnswers>();
		Scene.Connection->GetStats([Answers, Signaling = Scene.Signaling](TStrongPtr<FRtcpStatsReport> Given) {
			std::lock_guard Lock(Answers->Mutex);
			Answers->bOffSignaling = Answers->bOffSignaling || !Signaling->IsCurrent();
			Answers->Reports.push_back(std::move(Given));
		});
		WaitUntil([&] {
			std::lock_guard Lock(Answers->Mutex);
			return !Answers->Reports.empty();
		}, 15);
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		Scene.Signaling->BlockingCall([] {});
		{
			std::lock_guard Lock(Answers->Mutex);
			Mismatches.Expect(Answers->Reports.size() == 1 && Answers->Reports[0], ("the request was answered " + std::to_string(Answers->Reports.size()) + " times").c_str());
			Mismatches.Expect(!Answers->bOffSignaling, "the report was given off the signalling thread");
		}

		// Released on the game thread: the channels go on the signalling thread, the peer connection
		// closes; no event runs after that but those already posted.
		Outgoing = nullptr;
		Incoming[0] = nullptr;
		Incoming[1] = nullptr;
		Scene.Connection = nullptr;
		Scene.Signaling->BlockingCall([] {});
		const size_t EventsAtRelease = Heard.Events.size();
		for (int Round = 0; Round < 20; ++Round)
		{
			Scene.Tick->Tick(0.01f);
		}
		for (size_t Index = EventsAtRelease; Index < Heard.Events.size(); ++Index)
		{
			Mismatches.Expect(Heard.Events[Index] == "OnIceConnectionComplete", ("after the release: " + Heard.Events[Index]).c_str());
		}
		Mismatches.Expect(!Heard.bOffGameThread, "an event ran off the game thread");
		Mismatches.Expect(!LinesWith(Log, "SetRemoteOffer SetRemoteDescription Offer <Redacted>").empty(), "the offer was not logged redacted");
		for (const char* Secret : {"a=ssrc", "m=audio", "a=fingerprint", "candidate:", "10.78.0.2"})
		{
			const std::vector<std::string> Lines = LinesWith(Log, Secret);
			Mismatches.Expect(Lines.empty(), ("a log line holds " + std::string(Secret) + ": " + (Lines.empty() ? "" : Lines[0])).c_str());
		}
		return std::string();
	});
}

// aiortc's offer with a fingerprint its certificate does not match: our DTLS refuses aiortc, the
// connection fails with 4017 on a tick of the game thread, never completes, no tone of aiortc's is
// popped and the data channel never opens.
std::string AiortcTamperedFingerprintScenario()
{
	return InScene([](FMismatches& Mismatches, FScene& Scene) {
		FAiortcPeer Aiortc({"--offer-tones", "300,600", "--data", "--raw-echo"});
		const auto Tamper = [](std::string& Offer) {
			std::string Fingerprint = FindFingerprint(Offer);
			char& Digit = Fingerprint[Fingerprint.size() - 1];
			Digit = Digit == 'A' ? 'B' : 'A';
			Offer = ReplaceFingerprint(Offer, Fingerprint);
		};
		const std::string Failure = NegotiateWithAiortc(Mismatches, Aiortc, Scene, Tamper);
		if (!Failure.empty())
		{
			return Failure;
		}
		FKeptAudio Popped;
		TStrongPtr<FRtcpIncomingAudioChannel> Incoming;
		Scene.Signaling->BlockingCall([&] { Incoming = Scene.Connection->CreateIncomingAudioChannel(u"stream-300", [](const FAudioFrame&) {}); });
		int16 Out[960];
		Mismatches.Expect(TickUntil(*Scene.Tick, [&] {
			if (Incoming)
			{
				const FRtcpPopResult Result = Incoming->PopFrame(Out, 960, {48000, 2});
				if (Result.Ok && Result.Samples == 960 && std::any_of(std::begin(Out), std::end(Out), [](int16 Sample) { return Sample != 0; }))
				{
					Popped.Add(Out, 960, 2);
				}
			}
			return HasEvent(Scene.Heard, "OnIceConnectionFailed 4017");
		}),
			"a tampered fingerprint did not fail the connection with 4017");
		for (int Round = 0; Round < 20; ++Round)
		{
			Scene.Tick->Tick(0.01f);
		}
		Mismatches.Expect(!HasEvent(Scene.Heard, "OnIceConnectionComplete"), "the connection completed with a certificate it was not offered");
		Mismatches.Expect(Popped.FrameCount() == 0, "the refused media side was heard");
		Mismatches.Expect(Scene.Heard.Ready.empty(), "the data channel opened to a refused peer");
		Mismatches.Expect(!Scene.Heard.bOffGameThread, "an event ran off the game thread");
		Incoming = nullptr;
		Scene.Connection = nullptr;
		Scene.Signaling->BlockingCall([] {});
		return std::string();
	});
}
} // namespace

TEST(RtcpConnectionInterop, AiortcAsTheMediaSideConnectsCarriesEachStreamAndReportsOnce)
{
	ExpectInNamespace(&AiortcMediaSideScenario);
}

TEST(RtcpConnectionInterop, AnAiortcOfferWithAFingerprintItsCertificateDoesNotMatchFailsWith4017)
{
	ExpectInNamespace(&AiortcTamperedFingerprintScenario);
}

TEST(RtcpConnectionInterop, GetStatsOnALiveConnectionDescribesItsStreamsPairAndChannel)
{
	ExpectInNamespace(&StatisticsScenario);
}

TEST(RtcpConnectionInterop, WithEchoCancellationThePeerHearsClearlyLessOfItselfBack)
{
	ExpectInNamespace(&EchoScenario);
}

TEST(RtcpConnectionInterop, TheNegotiatorsPathConnectsAndCarriesAudioBothWays)
{
	ExpectInNamespace(&ConnectionScenario);
}

TEST(RtcpConnectionInteropConcurrency, VideoFlowsBothWaysAndTheIncomingChannelHearsItOnlyWhileAttached)
{
	ExpectInNamespace(&VideoScenario);
}

TEST(RtcpConnectionInterop, AnOfferedFingerprintTheMediaSideDoesNotHoldFailsWith4017)
{
	ExpectInNamespace(&TamperedFingerprintScenario);
}
