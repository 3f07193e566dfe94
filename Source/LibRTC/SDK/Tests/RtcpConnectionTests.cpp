// The RTCP connection over a scripted peer connection: description work answered at once (or
// failed) as the script says, ICE states and tracks raised by the test. Every event reaches the
// owner only on a tick of a real tick service, as a task traced under its name, also after the
// connection is gone; the log names operations and states, never SDP text or candidates.
#include "Logging/LibRtcLog.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpConnection.h"
#include "RtcpLogLevels.h"
#include "RtcpScriptedPeerConnection.h"
#include "Sessions/TickService.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// Global because the trace hook is a plain function that is given nothing but the name. It
// outlives a test, so SetUp empties it, and a test empties it again just before the part whose
// scopes it compares.
std::vector<std::string> GScopes;
void RecordScope(const ANSICHAR* Name)
{
	GScopes.emplace_back(Name);
}
void IgnoreScopeEnd(const ANSICHAR*) {}

FString FromUtf8(const std::string& Text)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.c_str()));
}

// The texts here are ASCII.
std::string ToUtf8(const FString& Text)
{
	std::string Result;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		// Cuts the code unit down to one byte: 'S' stays 0x53, but a character above 0x7F would
		// come out as a wrong byte, not as UTF-8.
		Result.push_back(static_cast<char>((*Text)[Index]));
	}
	return Result;
}

// Puts a real connection between a scripted peer and the recording callables. What the connection
// posts waits in one of two queues: Tick for the owner's events, run by RunTick, and
// SignalingTasks, run by RunSignalingTasks. A test therefore decides when posted work happens and
// can look at the state before and after it.
class RtcpConnection : public testing::Test
{
protected:
	void SetUp() override
	{
		GScopes.clear();
		// The hooks go in before the connection exists, so scopes from its registration would be
		// recorded too.
		InstallTraceHooks(&RecordScope, &IgnoreScopeEnd);
		Tick->Start();
		Connection = MakeStrong<FRtcpConnection>();
		Register(Connection, Peer);
	}
	// Runs before the fixture's members are destroyed, so closing the connection at the end of a
	// test no longer reaches RecordScope.
	void TearDown() override { ClearTraceHooks(); }

	// Wires a connection to the fixture's recorders and queues. PeerConnection may be null: the
	// stats test uses that to get a connection that can post to the signalling thread but has no
	// peer to ask.
	void Register(const TStrongPtr<FRtcpConnection>& TargetPtr, const TStrongPtr<FScriptedPeerConnection>& PeerConnection)
	{
		FRtcpConnection& Target = *TargetPtr;
		FRtcpConnectionRegistration Registration;
		FRtcpConnectionEvents& Events = Registration.Events;
		// The callables keep the address of Heard, not a copy. RunTick empties that same vector in
		// place, so events posted before a tick still land in the list the tick returns.
		std::vector<std::string>* Out = &Heard;
		Events.OnSdpAnswerSuccess = [Out](const FRtcpSessionDescription& Description) {
			Out->push_back("OnSdpAnswerSuccess " + std::to_string(Description.Type) + " " + ToUtf8(Description.Sdp));
		};
		Events.OnSetLocalSdpSuccess = [Out] { Out->push_back("OnSetLocalSdpSuccess"); };
		Events.OnSetRemoteSdpSuccess = [Out] { Out->push_back("OnSetRemoteSdpSuccess"); };
		Events.OnIceConnectionComplete = [Out] { Out->push_back("OnIceConnectionComplete"); };
		Events.OnIceConnectionFailed = [Out](int32 Code) { Out->push_back("OnIceConnectionFailed " + std::to_string(Code)); };
		Events.OnSdpError = [Out] { Out->push_back("OnSdpError"); };
		Events.OnAudioTrackAdded = [Out](const FString& Id) { Out->push_back("OnAudioTrackAdded " + ToUtf8(Id)); };
		Events.OnVideoTrackAdded = [Out](const FString& Id) { Out->push_back("OnVideoTrackAdded " + ToUtf8(Id)); };
		Events.OnAudioTrackRemoved = [Out](const FString& Id) { Out->push_back("OnAudioTrackRemoved " + ToUtf8(Id)); };
		Events.OnVideoTrackRemoved = [Out](const FString& Id) { Out->push_back("OnVideoTrackRemoved " + ToUtf8(Id)); };
		Registration.IncomingAudioFactory = [this](TStrongPtr<AudioTrackInterface> Track, TCallable<void(const FAudioFrame&)>) {
			// The id is noted because the returned channel is empty: the caller's result looks the
			// same as for an unknown stream, and ChannelTracks is what shows that the factory ran.
			ChannelTracks.push_back(Track->id());
			return TStrongPtr<FRtcpIncomingAudioChannel>();
		};
		Registration.IncomingVideoFactory = [this](TStrongPtr<VideoTrackInterface> Track, FRtcpVideoFrameCallback OnVideoFrame) {
			// The prefix tells the two factories apart in the shared list. Unlike the audio one,
			// this factory returns a real channel, so the caller's result can be tested directly.
			ChannelTracks.push_back("video " + Track->id());
			return FRtcpIncomingVideoChannel::Create(Track, std::move(OnVideoFrame));
		};
		Registration.OutgoingVideoFactory = [this](TStrongPtr<PeerConnectionInterface> Given) {
			OutgoingFactoryPeers.push_back(Given.Get());
			return TStrongPtr<FRtcpOutgoingVideoChannel>();
		};
		Registration.PeerConnection = PeerConnection;
		// The forwarder is given a plain pointer to the connection, while the three adapters below
		// get a weak reference, which does not keep the connection alive.
		Registration.ObserverForwarder = std::make_unique<FPeerConnectionObserverForwarder>(&Target);
		TWeakRef<FRtcpConnection> Weak(TargetPtr);
		Registration.CreateDescriptionObserver = MakeStrong<FRtcpCreateDescriptionAdapter>(Weak);
		Registration.SetLocalDescriptionObserver = MakeStrong<FRtcpSetLocalDescriptionAdapter>(Weak);
		Registration.SetRemoteDescriptionObserver = MakeStrong<FRtcpSetRemoteDescriptionAdapter>(Weak);
		Registration.DescriptionFactory = MakeStrong<FRtcpSessionDescriptionFactory>();
		// The signalling thread is the test's: its tasks wait in SignalingTasks, and each reaches the
		// connection weakly, as the RTCP client's poster does.
		Registration.PostToSignalingThread = [this, Weak](TCallable<void(FRtcpConnection*)> Task) {
			SignalingTasks.push_back([Weak, Task = std::move(Task)]() mutable {
				// Gives null once the connection is gone. The task is invoked even then, with a
				// null pointer, and that is how a GetStats request still gets its empty answer
				// after the release.
				const TStrongPtr<FRtcpConnection> Target = Weak.Acquire();
				Task.Invoke(Target.Get());
			});
		};
		TStrongPtr<FTickService> Service = Tick;
		// Holds the service by its own strong reference and the task by value, so neither depends
		// on the connection still being there when the tick comes.
		Registration.PostToTick = [Service](TCallable<void()> Task) {
			Service->AddTask([Task = std::move(Task)]() mutable {
				Task.Invoke();
				// With true the task is finished after one run; the first test relies on this when
				// its second tick hears nothing.
				return true;
			});
		};
		Target.RegisterPeerConnection(std::move(Registration));
	}

	// What the owner heard on one tick.
	std::vector<std::string> RunTick()
	{
		// Drops whatever was heard before, so a test that must show that nothing arrives outside a
		// tick has to look at Heard before it calls this.
		Heard.clear();
		Tick->Tick(0.01f);
		return Heard;
	}

	// The levels and the log are declared before the connection, so they are destroyed after it
	// and still there for the lines it writes while closing.
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	TStrongPtr<FTickService> Tick = MakeStrong<FTickService>();
	TStrongPtr<FScriptedPeerConnection> Peer = MakeStrong<FScriptedPeerConnection>();
	TStrongPtr<FRtcpConnection> Connection;
	// Runs what waits for the signalling thread.
	void RunSignalingTasks()
	{
		std::vector<TCallable<void()>> Tasks;
		// Takes the waiting tasks out before running them: a task that posts another one does not
		// disturb the loop, and the new one waits for the next call.
		Tasks.swap(SignalingTasks);
		for (TCallable<void()>& Task : Tasks)
		{
			Task.Invoke();
		}
	}

	std::vector<std::string> Heard;
	std::vector<std::string> ChannelTracks;
	std::vector<PeerConnectionInterface*> OutgoingFactoryPeers;
	std::vector<TCallable<void()>> SignalingTasks;
};

// Every report GetStats handed over (an empty pointer as null).
struct FReports
{
	std::vector<TStrongPtr<FRtcpStatsReport>> Given;
	TCallable<void(TStrongPtr<FRtcpStatsReport>)> Callable()
	{
		// Captures this object's address, so it must stay where it is until the request has been
		// answered or dropped.
		return [this](TStrongPtr<FRtcpStatsReport> Report) { Given.push_back(std::move(Report)); };
	}
};
} // namespace

TEST_F(RtcpConnection, AnUnparsableOfferGivesOneErrorLineAndOneSdpErrorOnTheNextTick)
{
	// The text fails to parse inside the connection, before the peer is involved, so the peer's
	// call list holds just the event log start from the registration.
	Connection->SetRemoteOffer(u"not a description");
	EXPECT_TRUE(Heard.empty()) << "nothing reaches the owner outside a tick";
	EXPECT_EQ(RunTick(), std::vector<std::string>{"OnSdpError"});
	EXPECT_EQ(LinesWith(Log, "Error:"),
		std::vector<std::string>{"LogQNVRTC: Error: LibRTCRTCP: SetRemoteOffer session description has not been created"});
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCRTCP: SetRemoteOffer SetRemoteDescription Offer <Redacted>"));
	EXPECT_EQ(Peer->Calls, std::vector<std::string>{"StartRtcEventLog"}) << "no answer was asked for";
	EXPECT_EQ(GScopes, std::vector<std::string>{"LibRtc::FRtcpConnection:SetRemoteOfferSessionDescriptionCreationFailedOnTick"});
	EXPECT_TRUE(RunTick().empty());
}

TEST_F(RtcpConnection, AValidOfferGivesRemoteSuccessThenTheAnswerWhichIsAppliedOnlyWhenHandedBack)
{
	Connection->SetRemoteOffer(FromUtf8(Offer));
	// The scripted peer answers inside SetRemoteOffer, so the remote success and the finished
	// answer are both waiting when the first tick runs, and come out in the order they were
	// posted.
	EXPECT_EQ(RunTick(), (std::vector<std::string>{"OnSetRemoteSdpSuccess", "OnSdpAnswerSuccess 2 " + Answer}));
	EXPECT_EQ(Peer->Calls, (std::vector<std::string>{"StartRtcEventLog", "SetRemoteDescription offer", "CreateAnswer"}))
		<< "no local description before SetLocalAnswer";
	Connection->SetLocalAnswer(FromUtf8(Answer));
	// Checked before the tick: the description goes to the peer during the call itself, and just
	// the report of its success waits.
	EXPECT_EQ(Peer->Calls.back(), "SetLocalDescription answer");
	EXPECT_EQ(RunTick(), std::vector<std::string>{"OnSetLocalSdpSuccess"});
	EXPECT_EQ(GScopes, (std::vector<std::string>{"LibRtc::FRtcpConnection:OnSetRemoteSessionDescriptionSuccessOnTick",
						   "LibRtc::FRtcpConnection:OnCreateSessionDescriptionSuccessSdpAnswerOnTick",
						   "LibRtc::FRtcpConnection:OnSetLocalSessionDescriptionSuccessOnTick"}));
	// The other direction: a local offer is applied at once, the remote answer as it comes.
	Connection->CreateLocalOffer();
	EXPECT_EQ(Peer->Calls.back(), "SetLocalDescription offer");
	Connection->SetRemoteAnswer(FromUtf8(Answer));
	EXPECT_EQ(Peer->Calls.back(), "SetRemoteDescription answer");
	// No event hands the offer to the owner. Creating it led straight to SetLocalDescription, so
	// the tick brings the two successes alone.
	EXPECT_EQ(RunTick(), (std::vector<std::string>{"OnSetLocalSdpSuccess", "OnSetRemoteSdpSuccess"}));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: LibRTCRTCP: SdpType is kOffer"));
	for (const std::string& Line : Log.Lines())
	{
		EXPECT_EQ(Line.find("secret-"), std::string::npos) << Line;
		EXPECT_EQ(Line.find("m=audio"), std::string::npos) << Line;
	}
}

// Runs the cases on one connection, with one scripted failure switched on at a time. A failed step
// must leave the connection usable, since the next case starts from there.
TEST_F(RtcpConnection, EveryFailedDescriptionStepLogsItsErrorAndGivesOneSdpError)
{
	struct FCase
	{
		const char* Name;
		// Pointer to the member flag that makes the scripted peer fail, so the table can name the
		// step and the loop can set it.
		bool FScriptedPeerConnection::*Failure;
		bool bLocalAnswer;
		std::string Line;
		std::string Scope;
	};
	const FCase Cases[] = {
		{"creating the answer", &FScriptedPeerConnection::bFailCreate, false,
			"LogQNVRTC: Error: LibRTCRTCP: OnCreateSessionDescriptionFailure Error : INTERNAL_ERROR : no description",
			"LibRtc::FRtcpConnection:OnCreateSessionDescriptionFailureOnTick"},
		{"applying the offer", &FScriptedPeerConnection::bFailSetRemote, false,
			"LogQNVRTC: Error: LibRTCRTCP: OnSetRemoteSessionDescriptionFailure Error : INVALID_PARAMETER : remote refused",
			"LibRtc::FRtcpConnection:OnSetRemoteSessionDescriptionFailureOnTick"},
		{"applying the answer", &FScriptedPeerConnection::bFailSetLocal, true,
			"LogQNVRTC: Error: LibRTCRTCP: OnSetLocalSessionDescriptionFailure Error : INVALID_STATE : local refused",
			"LibRtc::FRtcpConnection:OnSetLocalSessionDescriptionFailureOnTick"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Clears what the previous case set; otherwise the second case would still fail at
		// creating the answer as well.
		Peer->bFailCreate = Peer->bFailSetLocal = Peer->bFailSetRemote = false;
		(*Peer).*Case.Failure = true;
		// A log of its own, so the error lines of earlier cases are not counted in this one.
		FCapturedLogLines CaseLog;
		GScopes.clear();
		if (Case.bLocalAnswer)
		{
			Connection->SetLocalAnswer(FromUtf8(Answer));
		}
		else
		{
			Connection->SetRemoteOffer(FromUtf8(Offer));
		}
		const std::vector<std::string> Events = RunTick();
		// Counts instead of comparing the whole list, because when creating the answer fails the
		// offer has already been applied and its success is heard on the same tick.
		EXPECT_EQ(std::count(Events.begin(), Events.end(), "OnSdpError"), 1);
		EXPECT_EQ(LinesWith(CaseLog, "Error:"), std::vector<std::string>{Case.Line});
		EXPECT_NE(std::find(GScopes.begin(), GScopes.end(), Case.Scope), GScopes.end());
	}
	FCapturedLogLines LocalLog;
	// The last case left bFailSetLocal on, but this text fails to parse first, so the one error
	// line is about creating the description and not about the peer's refusal.
	Connection->SetLocalAnswer(u"not a description");
	EXPECT_EQ(RunTick(), std::vector<std::string>{"OnSdpError"});
	EXPECT_EQ(LinesWith(LocalLog, "Error:"),
		std::vector<std::string>{"LogQNVRTC: Error: LibRTCRTCP: SetLocalDescription Creation of session description was failed"});
}

TEST_F(RtcpConnection, IceReportsCompletionForConnectedAndCompletedAndFailureWith4017)
{
	struct FCase
	{
		const char* Name;
		std::vector<FPc::IceConnectionState> States;
		std::vector<std::string> Expected;
	};
	const FCase Cases[] = {
		{"connected then completed", {FPc::kIceConnectionChecking, FPc::kIceConnectionConnected, FPc::kIceConnectionCompleted},
			{"OnIceConnectionComplete", "OnIceConnectionComplete"}},
		{"disconnected", {FPc::kIceConnectionDisconnected}, {}},
		{"failed", {FPc::kIceConnectionFailed}, {"OnIceConnectionFailed 4017"}},
		{"new, closed and beyond", {FPc::kIceConnectionNew, FPc::kIceConnectionClosed, FPc::kIceConnectionMax}, {}},
	};
	for (const FCase& Case : Cases)
	{
		for (const FPc::IceConnectionState State : Case.States)
		{
			// The states of a case are raised before one tick, so their events queue up in order:
			// checking adds none, connected and completed add one each, which gives two
			// completions.
			Connection->OnIceConnectionChange(State);
		}
		EXPECT_EQ(RunTick(), Case.Expected) << Case.Name;
	}
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCRTCP: OnIceConnectionChange Ice Connection State: Completed"));
}

TEST_F(RtcpConnection, TracksReachOnlyTheirMediumsCallableAndAreFoundByIdWithoutRegardToCase)
{
	const TStrongPtr<RtpReceiverInterface> Audio = MakeStrong<FScriptedReceiver>("audio", "Stream-Alpha");
	const TStrongPtr<RtpReceiverInterface> Video = MakeStrong<FScriptedReceiver>("video", "stream-beta");
	const TStrongPtr<RtpReceiverInterface> Unnamed = MakeStrong<FScriptedReceiver>("audio", "");
	// The video receiver comes first, so a lookup that took the first entry without comparing
	// medium and id would fail. The unnamed audio receiver makes the empty id a match for audio
	// but not for video.
	Peer->Receivers = {Video, Audio, Unnamed};
	FPeerConnectionObserverForwarder Forwarder(Connection.Get());
	Forwarder.OnAddTrack(Audio, {"Stream-Alpha"});
	// Two stream ids give one event, named after the track; the count of two shows up in the log
	// line alone.
	Forwarder.OnAddTrack(Video, {"stream-beta", "other"});
	Forwarder.OnRemoveTrack(Video);
	Forwarder.OnRemoveTrack(Audio);
	EXPECT_EQ(RunTick(), (std::vector<std::string>{"OnAudioTrackAdded Stream-Alpha", "OnVideoTrackAdded stream-beta",
							 "OnVideoTrackRemoved stream-beta", "OnAudioTrackRemoved Stream-Alpha"}));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCRTCP: OnAddTrack adding video(2) track(s)"));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCRTCP: OnRemoveTrack(audio) removing track"));

	struct FCase
	{
		const TCHAR* Id;
		bool bAudio;
		bool bVideo;
	};
	const FCase Cases[] = {
		{u"Stream-Alpha", true, false},
		{u"STREAM-ALPHA", true, false},
		{u"stream-beta", false, true},
		{u"Stream-Beta", false, true},
		{u"", true, false},
		{u"stream-gamma", false, false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Connection->IsAudioStreamPresented(Case.Id), Case.bAudio) << ToUtf8(Case.Id);
		EXPECT_EQ(Connection->IsVideoStreamPresented(Case.Id), Case.bVideo) << ToUtf8(Case.Id);
	}
	EXPECT_FALSE(Connection->CreateIncomingAudioChannel(u"stream-beta", [](const FAudioFrame&) {}));
	// The result is not checked because the fixture's audio factory returns an empty channel;
	// ChannelTracks below shows that the track was found.
	Connection->CreateIncomingAudioChannel(u"stream-ALPHA", [](const FAudioFrame&) {});
	EXPECT_FALSE(Connection->CreateIncomingVideoChannel(u"Stream-Alpha", [](std::unique_ptr<FDecodedVideoFrame>&) {}));
	EXPECT_FALSE(Connection->CreateIncomingVideoChannel(u"stream-gamma", [](std::unique_ptr<FDecodedVideoFrame>&) {}));
	EXPECT_TRUE(Connection->CreateIncomingVideoChannel(u"STREAM-BETA", [](std::unique_ptr<FDecodedVideoFrame>&) {}));
	// Five requests leave two entries, since a wrong medium or an unknown id stops before the
	// factory. The ids are spelled as the receivers have them, not as they were asked for.
	EXPECT_EQ(ChannelTracks, (std::vector<std::string>{"Stream-Alpha", "video stream-beta"})) << "each factory got the receiver's own track";
}

TEST_F(RtcpConnection, TheOutgoingVideoChannelComesFromItsFactoryWithThePeerConnection)
{
	EXPECT_FALSE(Connection->CreateOutgoingVideoChannel()) << "the factory made none";
	EXPECT_EQ(OutgoingFactoryPeers, std::vector<PeerConnectionInterface*>{Peer.Get()});
	// Without registered factories nothing is made.
	TStrongPtr<FRtcpConnection> Bare = MakeStrong<FRtcpConnection>();
	EXPECT_FALSE(Bare->CreateOutgoingVideoChannel());
	EXPECT_FALSE(Bare->CreateIncomingVideoChannel(u"stream-beta", [](std::unique_ptr<FDecodedVideoFrame>&) {}));
}

TEST_F(RtcpConnection, TasksPostedBeforeTheConnectionWentStillRunTracedOnTheTick)
{
	Connection->OnIceConnectionChange(FPc::kIceConnectionConnected);
	Connection->OnIceConnectionChange(FPc::kIceConnectionFailed);
	Connection->SetRemoteOffer(u"not a description");
	// Drops the last strong reference. The peer is closed at once, while the three events already
	// posted wait for the tick.
	Connection = nullptr;
	EXPECT_EQ(Peer->Calls, (std::vector<std::string>{"StartRtcEventLog", "Close", "StopRtcEventLog"}));
	EXPECT_TRUE(Peer->bEventLogActive);
	EXPECT_EQ(Peer->EventLogPeriodMs, 100);
	GScopes.clear();
	EXPECT_EQ(RunTick(), (std::vector<std::string>{"OnIceConnectionComplete", "OnIceConnectionFailed 4017", "OnSdpError"}));
	EXPECT_EQ(GScopes, (std::vector<std::string>{"LibRtc::FRtcpConnection:OnIceConnectionChangeConnectionCompleteOnTick",
						   "LibRtc::FRtcpConnection:OnIceConnectionChangeConnectionFailedOnTick",
						   "LibRtc::FRtcpConnection:SetRemoteOfferSessionDescriptionCreationFailedOnTick"}));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCRTCP: Close Close"));
}

TEST_F(RtcpConnection, ADescriptionMadeAfterTheCloseIsDroppedWithALine)
{
	// The scripted peer still makes the description, but the connection sees the closed state when
	// it arrives and drops it, so the owner hears neither a success nor an error.
	Peer->Signaling = FPc::kClosed;
	Connection->CreateLocalAnswer();
	EXPECT_TRUE(RunTick().empty());
	EXPECT_TRUE(Log.Contains(
		"LogQNVRTC: Log: LibRTCRTCP: OnCreateSessionDescriptionSuccess Session description created after closing the PeerConnection"));
}

TEST_F(RtcpConnection, OnlyLoggedEventsNameStatesAndNeverTheCandidate)
{
	FPeerConnectionObserverForwarder Forwarder(Connection.Get());
	Forwarder.OnSignalingChange(FPc::kHaveRemoteOffer);
	Forwarder.OnIceGatheringChange(FPc::kIceGatheringComplete);
	Connection->OnIceConnectionReceivingChange(false);
	SdpParseError Error;
	const std::unique_ptr<IceCandidateInterface> Candidate =
		CreateIceCandidate("0", 0, "candidate:1 1 udp 2122260223 10.1.2.3 54321 typ host", &Error);
	ASSERT_TRUE(Candidate);
	Forwarder.OnIceCandidate(Candidate.get());
	// A null candidate marks the end of the candidates and has its own log line.
	Forwarder.OnIceCandidate(nullptr);
	Forwarder.OnRenegotiationNeeded();
	const std::vector<std::string> Expected = {
		"LogQNVRTC: Verbose: LibRTCRTCP: OnSignalingChange Signaling State: HaveRemoteOffer",
		"LogQNVRTC: Verbose: LibRTCRTCP: OnIceGatheringChange Ice Gathering State: Complete",
		"LogQNVRTC: Verbose: LibRTCRTCP: OnIceConnectionReceivingChange Ice Connection Receiving State: False",
		"LogQNVRTC: Verbose: LibRTCRTCP: OnIceCandidate Ice Candidate: <Redacted>",
		"LogQNVRTC: Verbose: LibRTCRTCP: OnIceCandidate Ice Candidate End",
		"LogQNVRTC: Verbose: LibRTCRTCP: OnRenegotiationNeeded renegotiation needed",
	};
	// Compares the complete list, so an extra line from the connection, or one in another order,
	// fails the test too.
	EXPECT_EQ(LinesWith(Log, "LibRTCRTCP:"), Expected);
	EXPECT_TRUE(RunTick().empty());
}

TEST_F(RtcpConnection, GetStatsAnswersOnceOnTheSignallingThreadWithThePeerConnectionsReport)
{
	Peer->StatsReport = RTCStatsReport::Create();
	// Two data channels with 3 and 4 messages sent: the expected 7 shows that the report adds the
	// channels up instead of keeping the last one.
	for (const uint64 Sent : {3, 4})
	{
		RTCStats Channel("data-channel_" + std::to_string(Sent), "data-channel");
		Channel.Set("messagesSent", Sent);
		Peer->StatsReport->AddStats(std::move(Channel));
	}
	FReports Reports;
	Connection->GetStats(Reports.Callable());
	EXPECT_TRUE(Reports.Given.empty()) << "answered outside the signalling thread's task";
	ASSERT_EQ(SignalingTasks.size(), 1u);
	GScopes.clear();
	RunSignalingTasks();
	ASSERT_EQ(Reports.Given.size(), 1u);
	ASSERT_TRUE(Reports.Given[0]);
	EXPECT_EQ(Reports.Given[0]->GetDataChannelStats().MessagesSent, 7u);
	EXPECT_EQ(std::count(Peer->Calls.begin(), Peer->Calls.end(), "GetStats"), 1);
	EXPECT_EQ(GScopes, (std::vector<std::string>{"GetStatsOnAsync", "GetSyncStats"}));
	const std::vector<std::string> Created = LinesWith(Log, "WebRTC stats callback ctor");
	const std::vector<std::string> Invoked = LinesWith(Log, "Stats Callback invoked from WebRTC");
	ASSERT_EQ(Created.size(), 1u);
	ASSERT_EQ(Invoked.size(), 1u);
	EXPECT_NE(Created[0].find("VeryVerbose"), std::string::npos) << Created[0];
	// The queue was emptied by the first run, so this one finds no task left and the request keeps
	// its single answer.
	RunSignalingTasks();
	EXPECT_EQ(Reports.Given.size(), 1u);
}

TEST_F(RtcpConnection, GetStatsWithoutAConnectionOrPeerConnectionAnswersEmptyAndWithoutAClientNothing)
{
	struct FCase
	{
		const char* Name;
		// What happens between the request and the signalling thread's task.
		std::function<void(TStrongPtr<FRtcpConnection>&)> Between;
		// The connection asked: the fixture's, or one registered without a peer connection.
		bool bWithoutPeerConnection;
		size_t ExpectedAnswers;
	};
	// The order matters: the first case releases the fixture's connection for good, and the second
	// makes its own.
	const FCase Cases[] = {
		{"the connection released before the task ran",
			[this](TStrongPtr<FRtcpConnection>& Asked) {
				// Both references have to go, the caller's and the fixture's, or the weak
				// reference in the waiting task would still find the connection.
				Asked = nullptr;
				Connection = nullptr;
			},
			false, 1},
		{"no peer connection", [](TStrongPtr<FRtcpConnection>&) {}, true, 1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FRtcpConnection> Asked = Connection;
		if (Case.bWithoutPeerConnection)
		{
			Asked = MakeStrong<FRtcpConnection>();
			Register(Asked, nullptr);
		}
		Peer->Calls.clear();
		FReports Reports;
		Asked->GetStats(Reports.Callable());
		Case.Between(Asked);
		RunSignalingTasks();
		// Stops the test on a wrong count, because the next line reads the first answer.
		ASSERT_EQ(Reports.Given.size(), Case.ExpectedAnswers);
		EXPECT_FALSE(Reports.Given[0]);
		EXPECT_EQ(std::count(Peer->Calls.begin(), Peer->Calls.end(), "GetStats"), 0);
	}
	// No RTCP client to post to (the poster does nothing): the request is dropped uncalled.
	TStrongPtr<FRtcpConnection> Unregistered = MakeStrong<FRtcpConnection>();
	FReports Reports;
	// Nothing was registered, so no task reaches SignalingTasks and the callable is not even given
	// an empty report.
	Unregistered->GetStats(Reports.Callable());
	RunSignalingTasks();
	EXPECT_TRUE(Reports.Given.empty());
}
