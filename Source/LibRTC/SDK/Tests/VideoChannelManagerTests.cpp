// The video channel manager over scripted RTCP video channels and links a test sets up: the
// frame-type map, what each missing piece (link, record, RTCP channel), a mute and a refusal answer
// and log, the one frame shared by both channels during a migration, and the control path's queued
// tasks over a recording channel service.
#include "ChannelManagers/VideoChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "RtcpLogLevels.h"
#include "RtcpVideoFakes.h"

#include "CapturedLogLines.h"
#include "Services/ChannelService.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr uint64 VideoSession = 1;
constexpr uint64 VideoConference = 10;

// Records each frame pushed into it; refuses when told to.
class FScriptedVideoChannel final : public FRtcpOutgoingVideoChannel
{
public:
	FScriptedVideoChannel()
		: FRtcpOutgoingVideoChannel(nullptr, nullptr)
	{
	}
	bool PushFrame(TStrongPtr<FRtcpVideoFrame> Frame) override
	{
		// The frame is kept even when the answer is a refusal, so a test can tell a refused frame
		// from one that never got here.
		Frames.push_back(Frame);
		return bAccept;
	}

	bool bAccept = true;
	// These are strong references: a frame's release callable cannot run until the test clears
	// them.
	std::vector<TStrongPtr<FRtcpVideoFrame>> Frames;
};

// Records what the queued tasks ask of the channel service; each completes at once.
class FVideoTaskChannelService final : public FChannelService
{
public:
	// The null collaborators are enough because the calls the tasks make are overridden below and
	// use none of them.
	FVideoTaskChannelService()
		: FChannelService(nullptr, nullptr, nullptr, nullptr, nullptr)
	{
	}
	void MuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>& Record, FOnCompleted OnCompleted) override
	{
		// A missing record changes the recorded text, so a task that passes null fails the
		// comparison of calls.
		Calls.push_back(Record ? "MuteVideo" : "MuteVideo without a record");
		// Completing inside the call means the result is already there when the task's body
		// returns.
		OnCompleted.Invoke(EResultCode::Success);
	}
	void UnmuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>& Record, FOnCompleted OnCompleted) override
	{
		Calls.push_back(Record ? "UnmuteVideo" : "UnmuteVideo without a record");
		OnCompleted.Invoke(EResultCode::Success);
	}
	void UpdatePreferredQuality(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingVideoChannel>& Record, uint32 Width, uint32 Height, uint32 FrameRate, FOnCompleted OnCompleted) override
	{
		// The id comes from the participant that was found, not from the text asked for, so the
		// stored spelling appears, as in "UpdatePreferredQuality Bob-Participant 640x360@15".
		Calls.push_back("UpdatePreferredQuality " + Utf8Of(Participant->Id) + " " + std::to_string(Width) + "x" + std::to_string(Height) + "@"
			+ std::to_string(FrameRate) + (Record ? "" : " without a record"));
		OnCompleted.Invoke(EResultCode::Success);
	}

	std::vector<std::string> Calls;
};

// An outgoing record and its scripted RTCP channel, kept apart until Attach so that a test can
// also leave the record without a channel.
struct FOwnVideo
{
	TStrongPtr<FOutgoingVideoChannel> Record = MakeStrong<FOutgoingVideoChannel>();
	TStrongPtr<FScriptedVideoChannel> Rtcp = MakeStrong<FScriptedVideoChannel>();
	void Attach() { Record->RtcpChannel.Set(Rtcp); }
};

class FVideoChannelManagerFixture : public ::testing::Test
{
protected:
	// PreviousRecord is given only for a migration; left null, the link has the new channel alone.
	// The handle is kept in the fixture so that the link lasts beyond this call.
	void Link(const TStrongPtr<FOutgoingVideoChannel>& OwnRecord, const TStrongPtr<FOutgoingVideoChannel>& PreviousRecord = nullptr)
	{
		Handle = Links->AddLink(EChannelDirection::Outgoing, VideoSession, VideoConference, FString(), {OwnRecord, PreviousRecord});
		ASSERT_TRUE(Handle);
	}
	// A record of FrameType whose release callable counts into Releases.
	FVideoBuffer Buffer(int32 FrameType)
	{
		FVideoBuffer Result;
		Result.FrameType = FrameType;
		Result.Width = 64;
		Result.Height = 48;
		Result.Release = &CountVideoRelease;
		// The frame carries a pointer to this fixture's counter, so it has to be let go before the
		// fixture is destroyed; the channels that hold frames are locals of the tests.
		Result.ReleaseClientData = &Releases;
		return Result;
	}
	EResultCode Push(const FVideoBuffer& Record) { return Manager->PushVideo(VideoSession, VideoConference, Record); }
	TStrongPtr<FConference> MakeInvolvedConference()
	{
		TStrongPtr<FConference> Conference =
			Storage->CreateConference(VideoSession, VideoConference, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
		// The queued tasks answer NotConnected for a conference that is still Awaited, so the
		// usual state has to be set by hand.
		Conference->Status = EConferenceStatus::Involved;
		return Conference;
	}
	// Runs the one queued task and answers what it completed with.
	std::vector<EResultCode> RunTheTask(const TStrongPtr<FConference>& Conference, const TCHAR* Name, std::vector<EResultCode>& Completed)
	{
		EXPECT_TRUE(Completed.empty()) << "nothing completes before the task runs";
		EXPECT_EQ(Conference->Tasks.Num(), 1);
		// EXPECT_EQ only records the failure and goes on, so this check keeps Tasks[0] from being
		// read when the queue is empty.
		if (Conference->Tasks.Num() != 1)
		{
			return Completed;
		}
		EXPECT_EQ(FString(Conference->Tasks[0].Name), FString(Name));
		TStrongPtr<FConference> Target = Conference;
		EXPECT_EQ(Conference->Tasks[0].Body.Invoke(Target), 2);
		// The body was invoked directly, so the task has to be taken off the queue here.
		Conference->Tasks.Clear();
		// The whole list is returned, so a task that completed twice yields two entries and fails
		// the comparison with a single code.
		return Completed;
	}

	FRtcpLogLevels Levels;
	int Releases = 0;
	TStrongPtr<FChannelLinkHandle> Handle;
	TStrongPtr<FVideoChannelLinks> Links = MakeStrong<FVideoChannelLinks>();
	TStrongPtr<FConferenceStorage> Storage = MakeStrong<FConferenceStorage>();
	TStrongPtr<FVideoTaskChannelService> Service = MakeStrong<FVideoTaskChannelService>();
	// The manager works on the same storage, service and links that the tests prepare and inspect.
	// Members are initialised in order of declaration, so it has to stay below the three it is
	// built from.
	TStrongPtr<FVideoChannelManager> Manager = MakeStrong<FVideoChannelManager>(Storage, Service, Links, MakeStrong<FRtcpClient>());
};

TEST_F(FVideoChannelManagerFixture, TheRoomsFrameTypesReachTheTransportAsItsOwn)
{
	struct FCase
	{
		int32 FrameType;
		bool bMapped;
		ESupportedVideoFrameType Transport;
	};
	// 1, 2 and 3 are the mapped types, and 2 and 3 do not follow the order of the transport's
	// names. 0, 4 and -1 probe both ends of the range; their Transport is not compared.
	const FCase Cases[] = {
		{1, true, ESupportedVideoFrameType::I420},
		{3, true, ESupportedVideoFrameType::I010},
		{2, true, ESupportedVideoFrameType::Native},
		{0, false, {}},
		{4, false, {}},
		{-1, false, {}},
	};
	FOwnVideo Own;
	Own.Attach();
	Link(Own.Record);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.FrameType);
		Own.Rtcp->Frames.clear();
		// One fixture serves all rows, so the count starts again for each and the checks for 0 and
		// 1 hold per row.
		Releases = 0;
		FCapturedLogLines Log;
		const FVideoBuffer Record = Buffer(Case.FrameType);
		EXPECT_EQ(Push(Record), Case.bMapped ? EResultCode::Success : EResultCode::InvalidParameters);
		if (Case.bMapped)
		{
			ASSERT_EQ(Own.Rtcp->Frames.size(), 1u);
			EXPECT_EQ(Own.Rtcp->Frames[0]->Form, Case.Transport);
			EXPECT_EQ(Own.Rtcp->Frames[0]->Width, 64);
			EXPECT_TRUE(LinesWith(Log, "LogQNVRTC: ").empty());
			EXPECT_EQ(Releases, 0) << "the channel still holds the frame";
			// This drops the last reference: the manager must have kept none of its own once
			// PushVideo returned.
			Own.Rtcp->Frames.clear();
			EXPECT_EQ(Releases, 1) << "released once, with the last reference";
		}
		else
		{
			EXPECT_TRUE(Own.Rtcp->Frames.empty());
			EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "),
				std::vector<std::string>{"LogQNVRTC: Error: LibRTCCore: PushVideo. Required parameter 'VideoBuffer.FrameType' is wrong"});
			EXPECT_EQ(Releases, 0) << "a refused record stays the caller's";
		}
	}
}

TEST_F(FVideoChannelManagerFixture, EachFailureHasItsCodeAndLine)
{
	// The prefix shared by the failures found after the link; a missing link is reported earlier,
	// under PushVideo.
	const std::string Video = "LogQNVRTC: Error: LibRTCVideo: PushVideoFrame. ";
	enum class ESetup
	{
		NoLink,
		RecordGone,
		NoRtcp,
		LocalMuted,
		RemoteMuted,
		Refused,
	};
	struct FCase
	{
		const char* Name;
		ESetup Setup;
		EResultCode Expected;
		// Empty means that nothing may be logged at all, which is what a muted channel requires: a
		// mute is an ordinary state and not an error worth a line for each frame.
		std::string Line;
	};
	const FCase Cases[] = {
		{"no own link", ESetup::NoLink, EResultCode::UnknownConference,
			"LogQNVRTC: Error: LibRTCCore: PushVideo. Unknown conference or no outgoing video channel"},
		{"the record is gone", ESetup::RecordGone, EResultCode::UnknownChannel, Video + "No video channel on push callback. Frame ignored"},
		{"no RTCP channel", ESetup::NoRtcp, EResultCode::BrokenStreaming, Video + "No RTCP video channel on push callback. Frame ignored"},
		{"muted locally", ESetup::LocalMuted, EResultCode::Muted, ""},
		{"muted by the server", ESetup::RemoteMuted, EResultCode::Muted, ""},
		{"refused", ESetup::Refused, EResultCode::BrokenStreaming, Video + "Pushing the video frame failed"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FOwnVideo Own;
		// Leaves the record linked but without a channel, which gives BrokenStreaming and not
		// UnknownChannel.
		if (Case.Setup != ESetup::NoRtcp)
		{
			Own.Attach();
		}
		// Both flags are written in every row, and either one alone must be enough to answer
		// Muted.
		Own.Record->bLocalMuted.store(Case.Setup == ESetup::LocalMuted ? 1 : 0);
		Own.Record->bRemoteMuted.store(Case.Setup == ESetup::RemoteMuted ? 1 : 0);
		Own.Rtcp->bAccept = Case.Setup != ESetup::Refused;
		if (Case.Setup == ESetup::RecordGone)
		{
			// The temporary record dies at the end of this statement. The link does not keep it
			// alive, so the push finds a link whose record is gone: UnknownChannel, where no link
			// at all gives UnknownConference.
			Link(MakeStrong<FOutgoingVideoChannel>());
		}
		else if (Case.Setup != ESetup::NoLink)
		{
			Link(Own.Record);
		}
		FCapturedLogLines Log;
		EXPECT_EQ(Push(Buffer(1)), Case.Expected);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "), Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>{Case.Line});
		// Only the refusal comes from the channel itself; the other cases, the mutes included,
		// must stop before any frame is handed over.
		const bool bReached = Case.Setup == ESetup::Refused;
		EXPECT_EQ(Own.Rtcp->Frames.size(), bReached ? 1u : 0u);
		// Gives up this round's link before the next round links a new record under the same
		// session and conference.
		Handle.Reset();
	}
}

TEST_F(FVideoChannelManagerFixture, DuringAMigrationBothChannelsGetTheSameFrameAndTheAnswerIs0)
{
	FOwnVideo Previous;
	Previous.Attach();
	FOwnVideo Own;
	Own.Attach();
	// The new channel refuses while the previous one accepts. Outside a migration this refusal
	// would give BrokenStreaming and an error line; here the answer stays Success.
	Own.Rtcp->bAccept = false;
	Link(Own.Record, Previous.Record);
	FCapturedLogLines Log;
	EXPECT_EQ(Push(Buffer(3)), EResultCode::Success) << "whatever the new channel answers";
	ASSERT_EQ(Previous.Rtcp->Frames.size(), 1u);
	ASSERT_EQ(Own.Rtcp->Frames.size(), 1u);
	EXPECT_EQ(Previous.Rtcp->Frames[0].Get(), Own.Rtcp->Frames[0].Get()) << "one frame object";
	// The migration line is the only one expected, so the refusal must not be logged either.
	EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "),
		std::vector<std::string>{"LogQNVRTC: VeryVerbose: LibRTCCore: [MIGRATION] Push video to both conferences"});
	Previous.Rtcp->Frames.clear();
	Own.Rtcp->Frames.clear();
	// Two channels held the frame, yet the buffer is released once, after both have let go. A
	// frame made for each channel would have counted 2.
	EXPECT_EQ(Releases, 1);
}

TEST_F(FVideoChannelManagerFixture, AMuteChangeIsQueuedAndCompletesOnceWithWhatTheTaskFound)
{
	struct FCase
	{
		const char* Name;
		bool bInvolved;
		bool bConnection;
		bool bVideo;
		bool bMute;
		EResultCode Expected;
		std::vector<std::string> Calls;
		std::string Line;
	};
	// Each failing row lacks one thing more specific than the row before: the status, then the
	// connection, then its video. The first row has both channels in place, so the status alone
	// must stop it.
	const FCase Cases[] = {
		{"not connected", false, true, true, true, EResultCode::NotConnected, {},
			"LogQNVRTC: Error: LibRTCCore: operator(). Connection to the conference is broken."},
		{"no own channels", true, false, false, true, EResultCode::UnknownChannel, {},
			"LogQNVRTC: Error: LibRTCCore: operator(). The outgoing connection does not exist."},
		{"no own video", true, true, false, true, EResultCode::UnknownChannel, {},
			"LogQNVRTC: Error: LibRTCCore: operator(). The outgoing video channel does not exist"},
		{"mute", true, true, true, true, EResultCode::Success, {"MuteVideo"}, ""},
		{"unmute", true, true, true, false, EResultCode::Success, {"UnmuteVideo"}, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The service is shared by all rows, and calls left from an earlier one would spoil the
		// comparison.
		Service->Calls.clear();
		const TStrongPtr<FConference> Conference = MakeInvolvedConference();
		ASSERT_TRUE(Conference);
		Conference->Status = Case.bInvolved ? EConferenceStatus::Involved : EConferenceStatus::Awaited;
		if (Case.bConnection)
		{
			Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
			if (Case.bVideo)
			{
				// Video hangs on the connection, so it can only be set when bConnection is; the
				// row without own channels has both flags false.
				Conference->OwnParticipant->Channels->Video = MakeStrong<FOutgoingVideoChannel>();
			}
		}
		std::vector<EResultCode> Completed;
		Manager->ChangeVideoMuteState([&Completed](EResultCode Result) { Completed.push_back(Result); }, VideoSession, VideoConference,
			Case.bMute);
		// The capture starts after the change has been queued, so the lines compared are those the
		// task writes when it runs.
		FCapturedLogLines Log;
		EXPECT_EQ(RunTheTask(Conference, u"ChangeVideoMuteState", Completed), std::vector<EResultCode>{Case.Expected});
		EXPECT_EQ(Service->Calls, Case.Calls);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "), Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>{Case.Line});
		// Each row creates the conference under the same session and id, so the old one has to go
		// first.
		ASSERT_TRUE(Storage->DeleteConference(Conference));
	}
}

TEST_F(FVideoChannelManagerFixture, APreferredQualityFindsTheParticipantIgnoringCaseAndItsVideo)
{
	const std::string Task = "LogQNVRTC: Error: LibRTCCore: operator(). ";
	struct FCase
	{
		const char* Name;
		bool bInvolved;
		const TCHAR* Asked;
		bool bLinks;
		bool bVideo;
		EResultCode Expected;
		std::vector<std::string> Calls;
		std::vector<std::string> Lines;
	};
	// The unknown participant yields two lines, the lookup's warning and the task's error, and
	// still answers UnknownParticipant. The warning shortens the id to its first and last three
	// characters: 'Carol-Participant' becomes 'Car...ant'.
	const FCase Cases[] = {
		{"found", true, u"Bob-Participant", true, true, EResultCode::Success, {"UpdatePreferredQuality Bob-Participant 640x360@15"}, {}},
		{"found in other letter case", true, u"bob-PARTICIPANT", true, true, EResultCode::Success,
			{"UpdatePreferredQuality Bob-Participant 640x360@15"}, {}},
		{"not connected", false, u"Bob-Participant", true, true, EResultCode::NotConnected, {}, {Task + "Connection to the conference is broken."}},
		{"unknown", true, u"Carol-Participant", true, true, EResultCode::UnknownParticipant, {},
			{"LogQNVRTC: Warning: LibRTCCore: GetParticipantById. The participant with ID 'Car...ant' does not exist",
				Task + "The incoming video channel does not exist"}},
		{"nothing subscribed", true, u"Bob-Participant", false, false, EResultCode::UnknownChannel, {},
			{Task + "The incoming connection does not exist."}},
		{"no video subscribed", true, u"Bob-Participant", true, false, EResultCode::UnknownChannel, {},
			{Task + "The incoming video channel does not exist"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Service->Calls.clear();
		const TStrongPtr<FConference> Conference = MakeInvolvedConference();
		ASSERT_TRUE(Conference);
		Conference->Status = Case.bInvolved ? EConferenceStatus::Involved : EConferenceStatus::Awaited;
		TStrongPtr<FParticipant> Bob = MakeStrong<FParticipant>();
		// The stored spelling; the row asking for "bob-PARTICIPANT" must find this entry and pass
		// it on as written here.
		Bob->Id = u"Bob-Participant";
		// Without bLinks the participant is known but has no incoming connection; with it and
		// without bVideo only the video is missing. Both give UnknownChannel, told apart by the
		// logged line.
		if (Case.bLinks)
		{
			Bob->Links = MakeStrong<FIncomingConnection>();
			if (Case.bVideo)
			{
				Bob->Links->Video = MakeStrong<FIncomingVideoChannel>();
			}
		}
		Conference->Participants.Put(Bob->Id, Bob);
		std::vector<EResultCode> Completed;
		// Width, height and frame rate differ from one another, so two swapped on the way would
		// show in the recorded "640x360@15".
		Manager->UpdatePreferredQuality([&Completed](EResultCode Result) { Completed.push_back(Result); }, VideoSession, VideoConference,
			FString(Case.Asked), 640, 360, 15);
		FCapturedLogLines Log;
		EXPECT_EQ(RunTheTask(Conference, u"UpdatePreferredQuality", Completed), std::vector<EResultCode>{Case.Expected});
		EXPECT_EQ(Service->Calls, Case.Calls);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "), Case.Lines);
		ASSERT_TRUE(Storage->DeleteConference(Conference));
	}
}

TEST_F(FVideoChannelManagerFixture, AnUnknownConferenceCompletesWith6001BeforeTheCallReturns)
{
	std::vector<EResultCode> Completed;
	// No conference is created in this test, so there is no queue to put a task on and the result
	// has to arrive during the call itself.
	Manager->ChangeVideoMuteState([&Completed](EResultCode Result) { Completed.push_back(Result); }, VideoSession, 99, true);
	EXPECT_EQ(Completed, std::vector<EResultCode>{EResultCode::UnknownConference});
	// Cleared so that the second check sees only the answer of the second call.
	Completed.clear();
	Manager->UpdatePreferredQuality([&Completed](EResultCode Result) { Completed.push_back(Result); }, VideoSession, 99, u"Bob", 1, 1, 1);
	EXPECT_EQ(Completed, std::vector<EResultCode>{EResultCode::UnknownConference});
}
} // namespace
