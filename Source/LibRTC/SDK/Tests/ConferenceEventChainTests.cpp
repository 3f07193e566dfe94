// The conference event chain: what each event does to the conference record, which client
// callbacks it reaches with which arguments (the conference's key first), what it asks of the
// channel service, and the log line each event writes at its place and level.
#include "EventChainFixture.h"
#include "Events/NotificationBridge.h"
#include "MediaServiceClientFixture.h"
#include "Migration/MigrationManager.h"
#include "RtcpLogLevels.h"
#include "Services/ConnectionService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace EventChainFixture;

namespace
{
using FParticipantRef = TStrongPtr<FParticipant>;

// One row of the handler table. The loop runs Arrange, clears the trace and then runs Act, so
// Trace holds just what Act caused. It is compared whole, which makes the order of the callbacks
// and service calls part of the expectation.
struct FHandlerCase
{
	const char* Name;
	// Sets the starting state directly on the record, without going through the handler. It must
	// hold a callable, since invoking an empty std::function throws; rows without preparation use
	// Nothing.
	std::function<void(FEventChain&, FParticipant&)> Arrange;
	std::function<void(FEventChain&, const FParticipantRef&)> Act;
	std::vector<std::string> Trace;
	// The participant's records afterwards; empty when the row does not look at them.
	std::string State;
};

// For rows that start from the participant as AddParticipant leaves it: the audio, video and data
// states are 2, audio is muted with reason 2, video is muted, and nobody is speaking or sharing a
// screen.
void Nothing(FEventChain&, FParticipant&)
{
}
} // namespace

// Drives one handler method or a short series of them per row and compares both the trace and the
// record. In the channel states, 0 is what an opening leaves and 2 what a closing leaves; 1 counts
// as open too, since opening from it raises nothing and closing from it is reported. "muted 1/2"
// reads as the audio mute flag and its reason.
TEST(ConferenceEventsHandler, ParticipantEventsKeepTheRecordsAndReachTheClientOnlyOnChange)
{
	const std::string B = "participant-b";
	const std::vector<FHandlerCase> Cases = {
		{"opening a closed audio channel reports it with the stored mute state", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioOpened(Chain.Conference, P); },
			{"NotifyParticipantAudioChannelOpened(3,4," + B + ")", "NotifyParticipantAudioMuteChanged(3,4," + B + ",1,2)"},
			"audio 0 video 2 data 2 muted 1/2 video muted 1 screencast 0 speaking 0 data subscribed 0"},
		{"opening an open audio channel raises nothing", [](FEventChain&, FParticipant& P) { P.AudioState = 1; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioOpened(Chain.Conference, P); }, {},
			"audio 1 video 2 data 2 muted 1/2 video muted 1 screencast 0 speaking 0 data subscribed 0"},
		{"closing an open audio channel", [](FEventChain&, FParticipant& P) { P.AudioState = 1; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioClosed(Chain.Conference, P); },
			{"NotifyParticipantAudioChannelClosed(3,4," + B + ")"},
			"audio 2 video 2 data 2 muted 1/2 video muted 1 screencast 0 speaking 0 data subscribed 0"},
		{"closing a closed audio channel raises nothing", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioClosed(Chain.Conference, P); }, {}, ""},
		{"opening a muted video reports reason 2 and the screencast state", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantVideoOpened(Chain.Conference, P); },
			{"NotifyParticipantVideoChannelOpened(3,4," + B + ")", "NotifyParticipantVideoMuteChanged(3,4," + B + ",1,2)",
				"NotifyParticipantScreencastChanged(3,4," + B + ",0)"},
			"audio 2 video 0 data 2 muted 1/2 video muted 1 screencast 0 speaking 0 data subscribed 0"},
		{"opening an unmuted video reports reason 1",
			[](FEventChain&, FParticipant& P) {
				// With the flag cleared the opening reports mute state 0 with reason 1, where the
				// row before kept the flag and got state 1 with reason 2. The screencast state
				// follows as the third callback, here with 1.
				P.bIsVideoMuted = false;
				P.bScreencast = true;
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantVideoOpened(Chain.Conference, P); },
			{"NotifyParticipantVideoChannelOpened(3,4," + B + ")", "NotifyParticipantVideoMuteChanged(3,4," + B + ",0,1)",
				"NotifyParticipantScreencastChanged(3,4," + B + ",1)"},
			""},
		{"closing an open video channel", [](FEventChain&, FParticipant& P) { P.VideoState = 0; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantVideoClosed(Chain.Conference, P); },
			{"NotifyParticipantVideoChannelClosed(3,4," + B + ")"}, ""},
		{"opening a presented data channel raises nothing", [](FEventChain&, FParticipant& P) { P.DataState = 1; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantDataOpened(Chain.Conference, P); }, {}, ""},
		{"opening a closed data channel", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantDataOpened(Chain.Conference, P); },
			{"NotifyParticipantDataChannelOpened(3,4," + B + ")"}, ""},
		{"closing an open data channel drops the data subscription",
			[](FEventChain&, FParticipant& P) {
				// The subscription is set first so that its loss can be seen: closing takes the
				// data state from 0 to 2 and the subscription from 1 to 0.
				P.DataState = 0;
				P.bDataSubscribed = true;
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantDataClosed(Chain.Conference, P); },
			{"NotifyParticipantDataChannelClosed(3,4," + B + ")"},
			"audio 2 video 2 data 2 muted 1/2 video muted 1 screencast 0 speaking 0 data subscribed 0"},
		{"an audio mute with the stored reason raises nothing", [](FEventChain&, FParticipant& P) { P.AudioState = 0; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioMuted(Chain.Conference, P, 2); }, {}, ""},
		{"an audio mute with another reason while muted is a second mute",
			[](FEventChain&, FParticipant& P) {
				// The stored reason is 2 and the event brings 0, so it passes although the
				// participant is already muted. The incoming channel starts with its flag false
				// and must end with it true, and the check for stopping pop audio runs before the
				// client hears of the mute.
				P.AudioState = 0;
				P.Links = MakeStrong<FIncomingConnection>();
				P.Links->Audio = MakeStrong<FIncomingAudioChannel>(false);
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioMuted(Chain.Conference, P, 0); },
			{"CheckPopAudioStopped", "NotifyParticipantAudioMuteChanged(3,4," + B + ",1,0)"},
			"audio 0 video 2 data 2 muted 1/0 video muted 1 screencast 0 speaking 0 data subscribed 0 incoming audio muted 1"},
		{"an audio mute of a closed channel updates the records and tells nobody",
			[](FEventChain&, FParticipant& P) {
				// The channel state is left at 2, so the client is not told. The record still goes
				// from 0/1 to 1/4 and the pop audio check still runs, because both must hold
				// whether or not the channel is open.
				P.bIsAudioMuted = false;
				P.AudioMuteReason = 1;
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioMuted(Chain.Conference, P, 4); },
			{"CheckPopAudioStopped"}, "audio 2 video 2 data 2 muted 1/4 video muted 1 screencast 0 speaking 0 data subscribed 0"},
		{"an audio unmute of an unmuted participant raises nothing",
			[](FEventChain&, FParticipant& P) {
				// An unmute that changes nothing stops early: not even the check for starting pop
				// audio appears in the trace.
				P.AudioState = 0;
				P.bIsAudioMuted = false;
				P.AudioMuteReason = 1;
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioUnmuted(Chain.Conference, P); }, {}, ""},
		{"an audio unmute clears the incoming channel's flag",
			[](FEventChain&, FParticipant& P) {
				// State 1 is enough for the client to be told. The unmute sets the stored reason
				// back to 1 and carries the cleared flag into the incoming channel, which was
				// created muted.
				P.AudioState = 1;
				P.Links = MakeStrong<FIncomingConnection>();
				P.Links->Audio = MakeStrong<FIncomingAudioChannel>(true);
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantAudioUnmuted(Chain.Conference, P); },
			{"CheckPopAudioStarted", "NotifyParticipantAudioMuteChanged(3,4," + B + ",0,1)"},
			"audio 1 video 2 data 2 muted 0/1 video muted 1 screencast 0 speaking 0 data subscribed 0 incoming audio muted 0"},
		{"a video mute while muted raises nothing", [](FEventChain&, FParticipant& P) { P.VideoState = 0; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantVideoMuted(Chain.Conference, P, 4); }, {}, ""},
		{"a video mute of an open unmuted video",
			[](FEventChain&, FParticipant& P) {
				// The flag is cleared first because a video mute counts only as a change of the
				// flag: the row before passes reason 4 while muted and raises nothing, where audio
				// would take another reason as a second mute. No audio check belongs to a video
				// mute.
				P.VideoState = 0;
				P.bIsVideoMuted = false;
				P.Links = MakeStrong<FIncomingConnection>();
				P.Links->Video = MakeStrong<FIncomingVideoChannel>(false);
			},
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantVideoMuted(Chain.Conference, P, 4); },
			{"NotifyParticipantVideoMuteChanged(3,4," + B + ",1,4)"},
			"audio 2 video 0 data 2 muted 1/2 video muted 1 screencast 0 speaking 0 data subscribed 0 incoming video muted 1"},
		{"a video unmute of a closed video updates the record only", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantVideoUnmuted(Chain.Conference, P); }, {},
			"audio 2 video 2 data 2 muted 1/2 video muted 0 screencast 0 speaking 0 data subscribed 0"},
		{"an unchanged screencast raises nothing", [](FEventChain&, FParticipant& P) { P.VideoState = 0; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleScreencastChanged(Chain.Conference, P, false); }, {}, ""},
		{"a screencast change of an open video", [](FEventChain&, FParticipant& P) { P.VideoState = 1; },
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleScreencastChanged(Chain.Conference, P, true); },
			{"NotifyParticipantScreencastChanged(3,4," + B + ",1)"}, ""},
		{"a screencast change of a closed video is kept quietly", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleScreencastChanged(Chain.Conference, P, true); }, {},
			"audio 2 video 2 data 2 muted 1/2 video muted 1 screencast 1 speaking 0 data subscribed 0"},
		{"speaking events are reported also when nothing changed", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) {
				// The second call finds the participant already speaking and is still reported.
				// Mute and screencast events, in contrast, are filtered against the record.
				Chain.Handler->HandleParticipantSpeakingStarted(Chain.Conference, P);
				Chain.Handler->HandleParticipantSpeakingStarted(Chain.Conference, P);
			},
			{"NotifyParticipantSpeakingChanged(3,4," + B + ",1)", "NotifyParticipantSpeakingChanged(3,4," + B + ",1)"},
			"audio 2 video 2 data 2 muted 1/2 video muted 1 screencast 0 speaking 1 data subscribed 0"},
		{"own speaking", Nothing,
			[](FEventChain& Chain, const FParticipantRef&) {
				// Own speaking carries just the conference's key and the flag, with no participant
				// id.
				Chain.Handler->HandleOwnSpeakingStarted(Chain.Conference);
				Chain.Handler->HandleOwnSpeakingStopped(Chain.Conference);
			},
			{"NotifyUserSpeakingChanged(3,4,1)", "NotifyUserSpeakingChanged(3,4,0)"}, ""},
		{"a remote mute of own audio without an own audio channel does nothing",
			[](FEventChain& Chain, FParticipant&) { Chain.OwnChannels()->Video = MakeStrong<FOutgoingVideoChannel>(); },
			[](FEventChain& Chain, const FParticipantRef&) {
				// The own channel set exists here but holds only video, so the handler has to look
				// for the audio channel itself and not merely for the set. Without one, neither
				// event leaves a trace.
				Chain.Handler->HandleOwnAudioMutedRemotely(Chain.Conference);
				Chain.Handler->HandleOwnAudioUnmutedRemotely(Chain.Conference);
			},
			{}, ""},
		{"a remote mute and unmute of own audio",
			[](FEventChain& Chain, FParticipant&) { Chain.OwnChannels()->Audio = MakeStrong<FOutgoingAudioChannel>(); },
			[](FEventChain& Chain, const FParticipantRef&) {
				// The order differs by direction. A mute checks whether pushing should stop before
				// it mutes the channel; an unmute opens the channel first and then checks whether
				// pushing should start. The client is told last in both.
				Chain.Handler->HandleOwnAudioMutedRemotely(Chain.Conference);
				Chain.Handler->HandleOwnAudioUnmutedRemotely(Chain.Conference);
			},
			{"CheckPushAudioStopped", "RemoteMuteAudio", "NotifyOwnAudioMuteChangedRemotely(3,4,1)", "RemoteUnmuteAudio",
				"CheckPushAudioStarted", "NotifyOwnAudioMuteChangedRemotely(3,4,0)"},
			""},
		{"a remote mute of own video needs an own video channel",
			[](FEventChain& Chain, FParticipant&) { Chain.OwnChannels()->Audio = MakeStrong<FOutgoingAudioChannel>(); },
			[](FEventChain& Chain, const FParticipantRef&) {
				// This first call meets a set with audio only and must do nothing. The video
				// channel is added after it, so the four expected entries all come from the two
				// calls that follow.
				Chain.Handler->HandleOwnVideoMutedRemotely(Chain.Conference);
				Chain.OwnChannels()->Video = MakeStrong<FOutgoingVideoChannel>();
				Chain.Handler->HandleOwnVideoMutedRemotely(Chain.Conference);
				Chain.Handler->HandleOwnVideoUnmutedRemotely(Chain.Conference);
			},
			{"RemoteMuteVideo", "NotifyOwnVideoMuteChangedRemotely(3,4,1)", "RemoteUnmuteVideo", "NotifyOwnVideoMuteChangedRemotely(3,4,0)"},
			""},
		{"speech-to-text text reaches the client only through a subscribed channel", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) {
				// The first text arrives with no connection record and the second with a record
				// that has no speech-to-text channel. Both are dropped, and only the third, after
				// the channel is set, reaches the client.
				Chain.Handler->HandleSttTextReceived(Chain.Conference, P, P->Links, u"lost");
				P->Links = MakeStrong<FIncomingConnection>();
				Chain.Handler->HandleSttTextReceived(Chain.Conference, P, P->Links, u"lost too");
				P->Links->Stt = MakeStrong<FIncomingSttChannel>();
				Chain.Handler->HandleSttTextReceived(Chain.Conference, P, P->Links, u"hello");
			},
			{"NotifySttTextReceived(3,4," + B + ",hello)"}, ""},
		{"control secondary reaches the client as the connection state", Nothing,
			[](FEventChain& Chain, const FParticipantRef&) {
				// The two flags differ so that an exchange of them would show as "secondary 0 1".
				Chain.Handler->HandleControlSecondary(Chain.Conference, FControlSecondaryState{true, false});
			},
			{"NotifyAudioSendingStateChanged(3,4,secondary 1 0)"}, ""},
		{"a participant that leaves is reported, then checked out of the audio",
			[](FEventChain& Chain, FParticipant&) { Chain.OwnChannels()->Audio = MakeStrong<FOutgoingAudioChannel>(); },
			[](FEventChain& Chain, const FParticipantRef& P) {
				// The client is told first, then the pop and push audio checks run. The push check
				// depends on the own audio channel that this row arranged; the next row has none
				// and ends after the pop check.
				Chain.Handler->HandleParticipantLeft(Chain.Conference, P);
				EXPECT_FALSE(Chain.Conference->HasParticipant(u"participant-b"));
			},
			{"NotifyParticipantsLeft(3,4,[" + B + "])", "CheckPopAudioStopped", "CheckPushAudioStopped"}, ""},
		{"a participant that leaves without own audio is not checked for pushing", Nothing,
			[](FEventChain& Chain, const FParticipantRef& P) { Chain.Handler->HandleParticipantLeft(Chain.Conference, P); },
			{"NotifyParticipantsLeft(3,4,[" + B + "])", "CheckPopAudioStopped"}, ""},
	};
	for (const FHandlerCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// A fresh chain for each row, so no state, subscriber or trace entry passes from one row
		// to the next.
		FEventChain Chain;
		const FParticipantRef Participant = Chain.AddParticipant();
		Case.Arrange(Chain, *Participant);
		// Drops whatever adding and arranging the participant may have traced, so the comparison
		// sees the event alone.
		Chain.Trace.clear();
		Case.Act(Chain, Participant);
		EXPECT_EQ(Chain.Trace, Case.Trace);
		// An empty text means that the row makes no statement about the record, not that the
		// record should be empty.
		if (!Case.State.empty())
		{
			EXPECT_EQ(StateOf(*Participant), Case.State);
		}
	}
}

// Two records whose ids differ only in letter case count as the same participant. Both joins are
// reported, no departure is reported for the first record, and the later one takes its place.
TEST(ConferenceEventsHandler, AParticipantJoiningTwiceLeavesTheNewerRecord)
{
	FEventChain Chain;
	Chain.OwnChannels()->Audio = MakeStrong<FOutgoingAudioChannel>();
	const FParticipantRef First = MakeStrong<FParticipant>();
	First->Id = u"participant-x";
	// The metadata tells the two records apart in the trace, where the ids alone would differ just
	// by case.
	First->Metadata.Put(FString(u"name"), FString(u"first"));
	const FParticipantRef Second = MakeStrong<FParticipant>();
	Second->Id = u"PARTICIPANT-X";
	Second->Metadata.Put(FString(u"name"), FString(u"second"));

	Chain.Handler->HandleParticipantJoined(Chain.Conference, First);
	Chain.Handler->HandleParticipantJoined(Chain.Conference, Second);

	EXPECT_EQ(Chain.Trace, (std::vector<std::string>{"NotifyParticipantsJoined(3,4,[participant-x{name=first}])", "CheckPushAudioStarted",
							   "NotifyParticipantsJoined(3,4,[PARTICIPANT-X{name=second}])", "CheckPushAudioStarted"}));
	// One entry is left, and a third spelling of the id finds it. The pointer comparison proves
	// that it is the newer record and not the old one with changed contents.
	EXPECT_EQ(Chain.Conference->Participants.Num(), 1);
	EXPECT_EQ(Chain.Conference->GetParticipantById(u"Test", u"Participant-X").Get(), Second.Get());
}

// The failure event is raised only while the given connection record holds the failed channel, and
// the channel then leaves that record. When the last channel goes, the owner drops the record too,
// which the two flags of each row check.
TEST(ConferenceEventsHandler, AFailedChannelLeavesItsConnectionRecordAfterItsEvent)
{
	struct FCase
	{
		const char* Name;
		std::function<void(FEventChain&, const FParticipantRef&)> Act;
		std::vector<std::string> Trace;
		// Whether the own participant still has its channel set after Act. Rows that deal only
		// with the other participant expect false because they never ask for the own set.
		bool bOwnChannelsLeft;
		// Whether the participant still has its incoming connection record. Rows about own
		// channels expect false because they never give it one.
		bool bLinksLeft;
	};
	const std::vector<FCase> Cases = {
		{"own audio, the last own channel: the own channel set goes",
			[](FEventChain& Chain, const FParticipantRef&) {
				// Audio is the only channel in the set, so its failure empties the set and the own
				// participant drops it.
				Chain.OwnChannels()->Audio = MakeStrong<FOutgoingAudioChannel>();
				Chain.Handler->HandleOwnAudioFailed(Chain.Conference, Chain.OwnChannels(), 5004);
			},
			{"NotifyOwnAudioChannelFailed(3,4,5004)"}, false, false},
		{"own data beside own video: the set stays without data",
			[](FEventChain& Chain, const FParticipantRef&) {
				// Video remains after the data channel fails, so the set must survive with its
				// data pointer cleared.
				Chain.OwnChannels()->Data = MakeStrong<FOutgoingDataChannel>();
				Chain.OwnChannels()->Video = MakeStrong<FOutgoingVideoChannel>();
				Chain.Handler->HandleOwnDataFailed(Chain.Conference, Chain.OwnChannels(), 7);
				EXPECT_FALSE(Chain.OwnChannels()->Data);
			},
			{"NotifyOwnDataChannelFailed(3,4,7)"}, true, false},
		{"own video that the record no longer holds raises nothing",
			[](FEventChain& Chain, const FParticipantRef&) {
				// Two ways to have nothing to report: a set that holds audio but no video, and no
				// set at all. Neither may raise the event or disturb the audio channel's set.
				Chain.OwnChannels()->Audio = MakeStrong<FOutgoingAudioChannel>();
				Chain.Handler->HandleOwnVideoFailed(Chain.Conference, Chain.OwnChannels(), 7);
				Chain.Handler->HandleOwnVideoFailed(Chain.Conference, TStrongPtr<FOutgoingConnection>(), 7);
			},
			{}, true, false},
		{"a participant's audio, its last link: the links go",
			[](FEventChain& Chain, const FParticipantRef& P) {
				// The incoming side follows the same rule as the own side: audio was the only
				// link, so the participant's record goes after the event.
				P->Links = MakeStrong<FIncomingConnection>();
				P->Links->Audio = MakeStrong<FIncomingAudioChannel>();
				Chain.Handler->HandleParticipantAudioFailed(Chain.Conference, P, P->Links, 5004);
			},
			{"NotifyParticipantAudioChannelFailed(3,4,participant-b,5004)"}, false, false},
		{"a participant's video, data and speech to text one after another",
			[](FEventChain& Chain, const FParticipantRef& P) {
				P->Links = MakeStrong<FIncomingConnection>();
				P->Links->Video = MakeStrong<FIncomingVideoChannel>();
				P->Links->Data = MakeStrong<FIncomingDataChannel>();
				P->Links->Stt = MakeStrong<FIncomingSttChannel>();
				// This extra reference keeps the record alive once the participant has let go of
				// it, so the last call can still pass it in.
				const TStrongPtr<FIncomingConnection> Links = P->Links;
				Chain.Handler->HandleParticipantVideoFailed(Chain.Conference, P, Links, 1);
				Chain.Handler->HandleParticipantDataFailed(Chain.Conference, P, Links, 2);
				// Video and data have failed by now, but speech to text is still in the record, so
				// the participant must keep it.
				EXPECT_TRUE(P->Links);
				Chain.Handler->HandleParticipantSttFailed(Chain.Conference, P, Links, 3);
				// The channel already left with reason 3, so this repeated failure raises nothing
				// and reason 4 is missing from the trace.
				Chain.Handler->HandleParticipantSttFailed(Chain.Conference, P, Links, 4);
			},
			{"NotifyParticipantVideoChannelFailed(3,4,participant-b,1)", "NotifyParticipantDataChannelFailed(3,4,participant-b,2)",
				"NotifyParticipantSttChannelFailed(3,4,participant-b,3)"},
			false, false},
		{"a connection record the participant no longer refers to stays where it is",
			[](FEventChain& Chain, const FParticipantRef& P) {
				P->Links = MakeStrong<FIncomingConnection>();
				P->Links->Data = MakeStrong<FIncomingDataChannel>();
				// A second record that the participant does not refer to. Its audio failure is
				// still reported for the participant, but the participant's own record, which
				// holds a data channel, must not be dropped on its account.
				const TStrongPtr<FIncomingConnection> Detached = MakeStrong<FIncomingConnection>();
				Detached->Audio = MakeStrong<FIncomingAudioChannel>();
				Chain.Handler->HandleParticipantAudioFailed(Chain.Conference, P, Detached, 9);
			},
			{"NotifyParticipantAudioChannelFailed(3,4,participant-b,9)"}, false, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventChain Chain;
		const FParticipantRef Participant = Chain.AddParticipant();
		Case.Act(Chain, Participant);
		EXPECT_EQ(Chain.Trace, Case.Trace);
		EXPECT_EQ(Chain.Conference->OwnParticipant->Channels.IsValid(), Case.bOwnChannelsLeft);
		EXPECT_EQ(Participant->Links.IsValid(), Case.bLinksLeft);
	}
}

// Covers both answers of the client. An accepted request stays pending and blocks further ones; a
// refused one clears the pending flag and ends the conference with an error.
TEST(ConferenceEventsHandler, OneForceReconnectAtATimeAndARefusalEndsTheConference)
{
	FRtcpLogLevels Levels;
	{
		// The inner scope ends the log capture and the first chain before the refusal is tried on
		// a new one.
		FCapturedLogLines Log;
		FEventChain Chain;
		Chain.bAcceptForceReconnect = true;
		Chain.Handler->HandleForceReconnectRequested(Chain.Conference);
		// The first request was accepted and is still pending, so this one stops before the client
		// is asked. The trace keeps a single entry and a warning is logged instead.
		Chain.Handler->HandleForceReconnectRequested(Chain.Conference);
		EXPECT_EQ(Chain.Trace, std::vector<std::string>{"NotifyForceReconnectRequested(3,4)"});
		EXPECT_TRUE(Chain.Conference->bForceReconnectPending);
		EXPECT_EQ(LinesWith(Log, "force_reconnect"),
			std::vector<std::string>{"LogQNVRTC: Warning: LibRTCCore: The previous force_reconnect process is not completed, cancel event"});
		EXPECT_TRUE(Chain.Storage->Contains(3, 4));
	}
	FEventChain Chain;
	// Set so that the reset can be seen: the refusal must take the status from Involved back to
	// Awaited.
	Chain.Conference->SetStatus(EConferenceStatus::Involved);
	// Here the client does not accept, so the same request leads to error 6004 with an empty
	// message, which is why the traced entry ends in a comma.
	Chain.Handler->HandleForceReconnectRequested(Chain.Conference);
	EXPECT_EQ(Chain.Trace, (std::vector<std::string>{"NotifyForceReconnectRequested(3,4)", "NotifyError(3,4,6004,)"}));
	EXPECT_FALSE(Chain.Conference->bForceReconnectPending);
	EXPECT_EQ(Chain.Conference->Status, EConferenceStatus::Awaited);
	EXPECT_FALSE(Chain.Storage->Contains(3, 4));
	EXPECT_FALSE(Chain.Conference->FrameCallbackGate->TryEnter()) << "the frame callbacks are shut out";
}

// Checks the calling order and a removal made while the subscribers are being called. The client's
// own callback comes before them each time.
TEST(ConferenceEventsHandler, MigrationStartReachesItsSubscribersLastAddedFirst)
{
	FEventChain Chain;
	FMigrationStartSubscribers& Subscribers = Chain.Handler->GetMigrationStartSubscribers();
	// The delegates hold this by reference and read it when they run, so they see the id that is
	// assigned after the first one was created.
	FDelegateId Second = 0;
	auto Subscribe = [&](std::string Name, bool bRemoveSecond) {
		FMigrationStartSubscribers::FDelegate Delegate;
		Delegate.BindLambda([&Chain, &Subscribers, &Second, Name, bRemoveSecond](const TStrongPtr<FConference>& Conference, const FString& Url,
								const FString& Ticket) {
			Chain.Trace.push_back(Name + " " + std::to_string(Conference->ConferenceId) + " " + Utf8Of(Url) + " " + Utf8Of(Ticket));
			if (bRemoveSecond)
			{
				// Runs in the middle of a round. The subscriber added last is called first, so
				// "second" is removed before its turn, and the round must still go on to "first".
				// In the next round the id is already gone, and removing it again must change
				// nothing.
				Subscribers.Remove(Second);
			}
			return true;
		});
		return Subscribers.Add(Delegate);
	};
	Subscribe("first", false);
	Second = Subscribe("second", false);
	Subscribe("third", true);

	Chain.Handler->HandleMigrationStarted(Chain.Conference, u"wss://next", u"ticket-1");
	Chain.Handler->HandleMigrationStarted(Chain.Conference, u"wss://again", u"ticket-2");

	EXPECT_EQ(Chain.Trace, (std::vector<std::string>{"NotifyMigrationStarted(3,4,wss://next,ticket-1)", "third 4 wss://next ticket-1",
							   "first 4 wss://next ticket-1", "NotifyMigrationStarted(3,4,wss://again,ticket-2)", "third 4 wss://again ticket-2",
							   "first 4 wss://again ticket-2"}));
}

namespace
{
enum class EPlace
{
	Before,
	After,
	// The event has no client callback.
	Alone,
};

// One row of the log table. Raise calls the notifier directly, without the handler, so the
// record's state does not filter the event.
struct FLogCase
{
	// Shown on failure, and also compared by the loop to find the one event without a client
	// callback: renaming "data chunk received" here means renaming it there.
	const char* Event;
	std::function<void(FEventChain&, const FParticipantRef&)> Raise;
	// "before: <line>" / "after: <line>" / "alone: <line>", in order; empty when the event logs nothing.
	std::vector<std::string> Lines;
};

// Where each core line of the event stands against its callback.
std::vector<std::string> PlacedLines(const FEventChain& Chain, const FCapturedLogLines& Log, size_t Start)
{
	// Start leaves out the lines that were written before the event was raised, while Index still
	// counts from the beginning of the log, as the callback's mark does.
	std::vector<std::string> Placed;
	const std::vector<std::string> Lines = Log.Lines();
	for (size_t Index = Start; Index < Lines.size(); ++Index)
	{
		// Lines from elsewhere are skipped but keep their index, so they do not shift the
		// comparison with the callback's mark.
		if (Lines[Index].find("LibRTCCore: ") == std::string::npos)
		{
			continue;
		}
		// The mark is the number of lines logged when the callback ran. With two lines and a mark
		// of 1, index 0 is less than 1 and counts as "before", while index 1 counts as "after".
		// Without a callback there is nothing to compare with, so the line stands alone.
		const char* Place = Chain.LinesAtCallback.empty() ? "alone: " : (Index < Chain.LinesAtCallback.front() ? "before: " : "after: ");
		Placed.push_back(Place + Lines[Index]);
	}
	return Placed;
}
} // namespace

// Raises each event on its own chain and compares complete lines, so a changed level fails as
// surely as a changed text or a line moved to the other side of the callback.
TEST(ConferenceEventNotifier, EachEventWritesItsLineAtItsPlaceAndLevel)
{
	const std::string V = "LogQNVRTC: Verbose: LibRTCCore: ";
	// Only the two audio channel failures are expected at this level. The failures of data, video
	// and speech to text are written as Verbose.
	const std::string E = "LogQNVRTC: Error: LibRTCCore: ";
	// Used by the data chunk event alone.
	const std::string VV = "LogQNVRTC: VeryVerbose: LibRTCCore: ";
	// Three bytes, which is the size the data chunk line has to report. The rows capture the array
	// by reference, so it has to outlive the table.
	const TArray<uint8> Bytes = {'a', 'b', 'c'};
	// A row with an empty list is still a check: the event must write no core line and yet reach
	// the client once.
	const std::vector<FLogCase> Cases = {
		{"connection established", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyConnectionEstablished(C.Conference); },
			{"after: " + V + "The conference connection has been established"}},
		{"connection terminated", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyConnectionTerminated(C.Conference); },
			{"after: " + V + "The conference connection has been terminated"}},
		{"error", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyError(C.Conference, 6004, u"gone"); },
			{"after: " + V + "The conference error has been occurred: 6004"}},
		{"migration started", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyMigrationStarted(C.Conference, u"u", u"t"); },
			{"after: " + V + "Conference started migration"}},
		{"migration finished", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyMigrationFinished(C.Conference, 0); },
			{"after: " + V + "Conference finished migration"}},
		{"reconnection started", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyReconnectionStarted(C.Conference, 4010); },
			{"after: " + V + "Conference started reconnection"}},
		{"reconnection finished", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyReconnectionFinished(C.Conference, 0); },
			{"after: " + V + "Conference finished reconnection"}},
		{"force reconnect",
			[](FEventChain& C, const FParticipantRef&) {
				// The client has to accept here, since its answer is both the notifier's return
				// value and the 1 at the end of the line.
				C.bAcceptForceReconnect = true;
				EXPECT_TRUE(C.Notifier->NotifyForceReconnectRequested(C.Conference));
			},
			{"after: " + V + "The conference force reconnect requested: 1"}},
		{"audio sending state", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyAudioSendingStateChanged(C.Conference, {}); }, {}},
		{"signalling connected", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifySignalingConnected(C.Conference, {}); }, {}},
		{"participants joined",
			[](FEventChain& C, const FParticipantRef& P) {
				TArray<FParticipantRef> Joined;
				Joined.Add(P);
				C.Notifier->NotifyParticipantsJoined(C.Conference, Joined);
			},
			{"before: " + V + "The number of additional participants: 1"}},
		{"participants left",
			[](FEventChain& C, const FParticipantRef&) {
				// Two ids, so that the logged 2 can only be the number of entries.
				TArray<FString> Left;
				Left.Add(u"a");
				Left.Add(u"b");
				C.Notifier->NotifyParticipantsLeft(C.Conference, Left);
			},
			{"before: " + V + "The number of participants left: 2"}},
		{"participant audio failed",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantAudioChannelFailed(C.Conference, P, {}, 7); },
			{"before: " + E + "The participant audio channel has been failed with reason: 7"}},
		{"own audio failed", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyOwnAudioChannelFailed(C.Conference, {}, 8); },
			{"before: " + E + "Own audio channel has been failed with reason: 8"}},
		{"own audio muted remotely", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyOwnAudioMuteChangedRemotely(C.Conference, true); },
			{"before: " + V + "Own audio mute state remotely changed to : 1"}},
		{"user speaking", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyUserSpeakingChanged(C.Conference, true); },
			{"after: " + V + "User speaking state changed to : 1"}},
		{"participant audio opened", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantAudioChannelOpened(C.Conference, P); },
			{"after: " + V + "The participant ('par...t-b') audio channel is opened remotely"}},
		{"participant audio closed", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantAudioChannelClosed(C.Conference, P); },
			{"after: " + V + "The participant ('par...t-b') audio channel publication has been closed remotely"}},
		{"participant audio mute",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantAudioMuteChanged(C.Conference, P, false, 1); },
			{"after: " + V + "Participant audio mute state changed to : 0"}},
		{"participant speaking", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantSpeakingChanged(C.Conference, P, true); },
			{"after: " + V + "Participant speaking state changed to : 1"}},
		{"push audio started", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyPushAudioStarted(C.Conference); },
			{"before: " + V + "Starting to push audio...", "after: " + V + "Pushing audio has started."}},
		{"push audio stopped", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyPushAudioStopped(C.Conference); },
			{"before: " + V + "Stopping to push audio...", "after: " + V + "Pushing audio has stopped."}},
		{"pop audio started", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyPopAudioStarted(C.Conference); },
			{"before: " + V + "Starting to pop audio...", "after: " + V + "Popping audio has started."}},
		{"pop audio stopped", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyPopAudioStopped(C.Conference); },
			{"before: " + V + "Stopping to pop audio...", "after: " + V + "Popping audio has stopped."}},
		{"audio frame",
			[](FEventChain& C, const FParticipantRef&) {
				const int16 Samples[4] = {};
				C.Notifier->NotifyAudioFrameReceived(C.Conference, u"p", FAudioFrame{Samples, 2, 48000, 2});
			},
			{}},
		{"data channel state", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyDataChannelStateChanged(C.Conference, 1200); }, {}},
		{"own data failed", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyOwnDataChannelFailed(C.Conference, {}, 9); },
			{"before: " + V + "Own data channel has been failed with reason: 9"}},
		{"data received", [&Bytes](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyDataReceived(C.Conference, u"p", Bytes); }, {}},
		{"data chunk received", [&Bytes](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyDataChunkReceived(C.Conference, u"p", Bytes); },
			{"alone: " + VV + "Data received data chunk size: 3"}},
		{"participant data opened", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantDataChannelOpened(C.Conference, P); },
			{"after: " + V + "The participant ('par...t-b') data channel is opened remotely"}},
		{"participant data closed", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantDataChannelClosed(C.Conference, P); },
			{"after: " + V + "The participant ('par...t-b') data channel publication has been closed remotely"}},
		{"participant data failed",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantDataChannelFailed(C.Conference, P, {}, 10); },
			{"before: " + V + "The participant data channel has been failed with reason: 10"}},
		{"participant speech to text failed",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantSttChannelFailed(C.Conference, P, {}, 11); },
			{"before: " + V + "The participant 'speech to text' channel has been failed with reason: 11"}},
		{"speech to text", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifySttTextReceived(C.Conference, P, {}, u"hi"); }, {}},
		{"participant video failed",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantVideoChannelFailed(C.Conference, P, {}, 12); },
			{"before: " + V + "The participant video channel has been failed with reason: 12"}},
		{"own video failed", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyOwnVideoChannelFailed(C.Conference, {}, 13); },
			{"before: " + V + "Own video channel has been failed with reason: 13"}},
		{"own video muted remotely", [](FEventChain& C, const FParticipantRef&) { C.Notifier->NotifyOwnVideoMuteChangedRemotely(C.Conference, false); },
			{"before: " + V + "Own video mute state remotely changed to : 0"}},
		{"video frame",
			[](FEventChain& C, const FParticipantRef& P) {
				// An empty frame pointer. The notifier must cope with it and still make its one
				// client callback.
				std::unique_ptr<FDecodedVideoFrame> Frame;
				C.Notifier->NotifyVideoFrameReceived(C.Conference, u"p", P, Frame);
			},
			{}},
		{"participant video opened", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantVideoChannelOpened(C.Conference, P); },
			{"after: " + V + "The participant ('par...t-b') video channel is opened remotely"}},
		{"participant video closed", [](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantVideoChannelClosed(C.Conference, P); },
			{"after: " + V + "The participant ('par...t-b') video channel publication has been closed remotely"}},
		{"participant video mute",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantVideoMuteChanged(C.Conference, P, true, 3); },
			{"after: " + V + "Participant video mute state changed to : 1"}},
		{"participant screencast",
			[](FEventChain& C, const FParticipantRef& P) { C.Notifier->NotifyParticipantScreencastChanged(C.Conference, P, true); },
			{"after: " + V + "Participant video screencast state changed to : 1"}},
	};
	// Keeps a row from being lost unnoticed; the number has to change together with the table.
	EXPECT_EQ(Cases.size(), 42u);
	FRtcpLogLevels Levels;
	for (const FLogCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Event);
		FCapturedLogLines Log;
		FEventChain Chain;
		// Without an argument the id is "participant-b", which the opened and closed lines shorten
		// to its first and last three characters, 'par...t-b'.
		const FParticipantRef Participant = Chain.AddParticipant();
		// Connects the chain to the captured log, so that a client callback can note how many
		// lines stand there when it runs.
		Chain.Log = &Log;
		const size_t Start = Log.Lines().size();
		Case.Raise(Chain, Participant);
		EXPECT_EQ(PlacedLines(Chain, Log, Start), Case.Lines);
		// One callback for each event except the data chunk, which has none. This also catches an
		// event that reaches the client twice, which the log lines alone might not show.
		EXPECT_EQ(Chain.LinesAtCallback.size(), std::string(Case.Event) == "data chunk received" ? 0u : 1u) << "one client callback";
	}
}

// Calls nine notifier methods in a row and compares the whole trace, so the arguments, the key 3,4
// in front of them and the order are checked together.
TEST(ConferenceEventNotifier, EveryClientCallbackReceivesTheKeyAndTheEventsArguments)
{
	FEventChain Chain;
	const FParticipantRef Participant = Chain.AddParticipant(u"pid");
	Participant->Metadata.Put(FString(u"k"), FString(u"v"));
	const TStrongPtr<FConference>& C = Chain.Conference;
	FConferenceEndInfo EndInfo;
	EndInfo.RegionName = FString(u"eu-west");
	// The recorder writes the bytes as text, so this must come out as "hi".
	const TArray<uint8> Bytes = {'h', 'i'};
	const int16 Samples[4] = {};
	TArray<FParticipantRef> Joined;
	Joined.Add(Participant);
	TArray<FString> Left;
	Left.Add(u"pid");

	Chain.Notifier->NotifySignalingConnected(C, EndInfo);
	Chain.Notifier->NotifyParticipantsJoined(C, Joined);
	Chain.Notifier->NotifyParticipantsLeft(C, Left);
	Chain.Notifier->NotifyParticipantAudioMuteChanged(C, Participant, true, 4);
	Chain.Notifier->NotifyAudioFrameReceived(C, u"pid", FAudioFrame{Samples, 2, 48000, 2});
	Chain.Notifier->NotifyDataReceived(C, u"pid", Bytes);
	Chain.Notifier->NotifySttTextReceived(C, Participant, {}, u"words");
	Chain.Notifier->NotifyMigrationStarted(C, u"wss://m", u"tk");
	// One more than the largest 16-bit value, so a narrowing on the way to the client would show
	// as 0.
	Chain.Notifier->NotifyDataChannelStateChanged(C, 65536);

	EXPECT_EQ(Chain.Trace, (std::vector<std::string>{"NotifySignalingConnected(3,4,region eu-west)", "NotifyParticipantsJoined(3,4,[pid{k=v}])",
							   "NotifyParticipantsLeft(3,4,[pid])", "NotifyParticipantAudioMuteChanged(3,4,pid,1,4)",
							   "NotifyAudioFrameReceived(3,4,pid,audio 2)", "NotifyDataReceived(3,4,pid,hi)", "NotifySttTextReceived(3,4,pid,words)",
							   "NotifyMigrationStarted(3,4,wss://m,tk)", "NotifyDataChannelStateChanged(3,4,65536)"}));
}

namespace
{
// A decoded frame without a picture that says when it is destroyed.
class FFakeDecodedFrame final : public FDecodedVideoFrame
{
public:
	// The base class gets no buffer, a timestamp of 0 and no rotation. The test expects 123456 and
	// the row's own angle, so the record can only have been filled through the overridden methods.
	FFakeDecodedFrame(EVideoPixelFormat InFormat, uint16 InRotation, std::atomic<int32>& InDestroyed)
		: FDecodedVideoFrame(TStrongPtr<FDecodedVideoBuffer>(), 0, VideoRotation::kVideoRotation_0)
		, Format(InFormat)
		, Degrees(InRotation)
		, Destroyed(InDestroyed)
	{
	}
	// The counter shows both that the frame was destroyed and that it happened once. It belongs to
	// the test, which must keep it alive longer than the frame.
	~FFakeDecodedFrame() override { Destroyed.fetch_add(1); }
	int32 Width() const override { return 320; }
	int32 Height() const override { return 180; }
	EVideoPixelFormat PixelFormat() const override { return Format; }
	const FVideoFramePlanes* Planes() override { return &PlanesRecord; }
	int64 TimestampUs() const override { return 123456; }
	uint16 Rotation() const override { return Degrees; }

	// Public so that the test can compare its address with the one the client receives.
	FVideoFramePlanes PlanesRecord;

private:
	EVideoPixelFormat Format;
	uint16 Degrees;
	std::atomic<int32>& Destroyed;
};
} // namespace

// Follows one frame from the notifier into the record the client sees. The record describes the
// frame, takes it over from the caller, and destroys it at the client's request or otherwise when
// the record itself ends.
TEST(ConferenceEventNotifier, AReceivedVideoFrameDescribesTheFrameAndOwnsIt)
{
	struct FCase
	{
		EVideoPixelFormat Format;
		uint16 Rotation;
		bool bReleaseInCallback;
		int32 FrameType;
		uint16 ReportedRotation;
	};
	// The formats map to types 1, 3 and 2, and the unnamed value 7 maps to 0. The angles 90, 270
	// and 180 pass through unchanged, while 45 is reported as 0. The early release is tried in two
	// of the four rows.
	const std::vector<FCase> Cases = {
		{EVideoPixelFormat::I420, 90, false, 1, 90},
		{EVideoPixelFormat::I010, 270, true, 3, 270},
		{EVideoPixelFormat::Native, 180, false, 2, 180},
		{static_cast<EVideoPixelFormat>(7), 45, true, 0, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.FrameType);
		FEventChain Chain;
		std::atomic<int32> Destroyed{0};
		// The plain pointer stays for comparisons after the unique_ptr has given the frame up; it
		// does not own anything.
		auto* Fake = new FFakeDecodedFrame(Case.Format, Case.Rotation, Destroyed);
		std::unique_ptr<FDecodedVideoFrame> Frame(Fake);
		// -1 means that the callback never ran, which keeps a missing call apart from a call in
		// which nothing was destroyed.
		int32 DestroyedInCallback = -1;
		Chain.Conference->Callbacks.NotifyVideoFrameReceived = FVideoFrameCallbackEntry(
			[&](uint64 Session, uint64 Conference, const FString& Id, FReceivedVideoFrame& Received) {
				EXPECT_EQ(Session, 3u);
				EXPECT_EQ(Conference, 4u);
				EXPECT_EQ(Utf8Of(Id), "pid");
				EXPECT_EQ(Received.Version, 2);
				EXPECT_EQ(Received.FrameType, Case.FrameType);
				// The planes are handed over as a number, so the expected address is converted to
				// one before the comparison.
				EXPECT_EQ(Received.Planes, reinterpret_cast<uint64>(&Fake->PlanesRecord));
				EXPECT_EQ(Received.Width, 320);
				EXPECT_EQ(Received.Height, 180);
				EXPECT_EQ(Received.TimestampUs, 123456u);
				EXPECT_EQ(Received.Rotation, Case.ReportedRotation);
				EXPECT_EQ(Received.Frame.get(), Fake);
				if (Case.bReleaseInCallback)
				{
					// Destroys the frame while the callback is still running. The checks that use
					// the frame stand above this because Fake must not be touched afterwards.
					Received.Release.Invoke();
				}
				DestroyedInCallback = Destroyed.load();
			},
			ClientCallbackOrigin);
		// The pointer is passed as it is, without a move, and the notifier empties it. The caller
		// therefore no longer owns the frame when this returns.
		Chain.Notifier->NotifyVideoFrameReceived(Chain.Conference, u"pid", TStrongPtr<FParticipant>(), Frame);
		EXPECT_FALSE(Frame) << "the frame moved into the record";
		EXPECT_EQ(DestroyedInCallback, Case.bReleaseInCallback ? 1 : 0);
		// Covers both ways out: a frame released in the callback must not be destroyed again with
		// the record, and one that was not released must not outlive it.
		EXPECT_EQ(Destroyed.load(), 1) << "destroyed once, at the latest with the record";
	}
}

namespace
{
// Writes a trace line where a migration would begin. It shares the chain's trace, so its place
// among the client callbacks can be checked.
class FRecordingMigrationManager final : public FMigrationManager
{
public:
	explicit FRecordingMigrationManager(std::vector<std::string>& InTrace)
		: Trace(InTrace)
	{
	}
	void MigrateConference(const TStrongPtr<FConference>& Conference, const FString& Url, const FString& Ticket) override
	{
		Trace.push_back("MigrateConference " + std::to_string(Conference->ConferenceId) + " " + Utf8Of(Url) + " " + Utf8Of(Ticket));
	}

private:
	// A reference to the chain's trace, so the chain has to outlive this manager.
	std::vector<std::string>& Trace;
};

// Looks for the entry at any position, for events whose neighbours in the trace are not of
// interest.
bool Holds(const std::vector<std::string>& Trace, const std::string& Entry)
{
	return std::find(Trace.begin(), Trace.end(), Entry) != Trace.end();
}
} // namespace

// Feeds service messages in as text and watches them come out as client callbacks, first with the
// bridge set up and then after its teardown, when the same kinds of message must reach nobody.
TEST(NotificationBridge, BindsTheClientsEventsBetweenSetupAndTeardown)
{
	MediaServiceClientFixture::FClientFixture Fixture;
	FEventChain Chain;
	// Gives the service client's conference the chain's recorders. The traced key is then 1,7 and
	// not the chain's own 3,4, which shows which conference an event belongs to.
	Fixture.Conference->Callbacks = FConferenceCallbacks(Chain.Recorders());
	const TStrongPtr<FConnectionService> Connections = MakeStrong<FConnectionService>(TStrongPtr<FConferenceEventsHandler>(),
		TStrongPtr<FClientSetupHelper>(), TStrongPtr<FMediaServiceClient>(), TStrongPtr<FConferenceEventNotifier>(),
		TStrongPtr<FSessionRegistry>(), TStrongPtr<FRtcpClient>());
	const TStrongPtr<FNotificationBridge> Bridge = MakeStrong<FNotificationBridge>(Chain.Notifier,
		MakeStrong<FRecordingMigrationManager>(Chain.Trace), Chain.Handler, Fixture.Client, Connections);
	// Must come before the connect below, since the events of the join are already expected to
	// pass through the bridge.
	Bridge->Setup();
	// Emptied after the setup, so anything found here later would mean that an event still reached
	// the fixture's own bindings.
	Fixture.Events.clear();

	// The join's deferred participant comes through the handler into the conference's set.
	Fixture.Connect(MediaServiceClientFixture::FJoinRes().Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]").Text());
	EXPECT_TRUE(Holds(Chain.Trace, "NotifyParticipantsJoined(1,7,[b{name=n-b}])"));
	EXPECT_TRUE(Fixture.Conference->HasParticipant(u"b"));
	Fixture.Receive("{\"type\":\"speaking\",\"user_token\":\"b\",\"is_speaking\":1}");
	// The message holds nothing but "enabled", yet the client is expected to receive both flags as
	// 1.
	Fixture.Receive("{\"type\":\"control_secondary\",\"enabled\":1}");
	Fixture.Receive("{\"type\":\"transfer\",\"url\":\"wss://other\",\"ticket\":\"t\"}");
	Fixture.Tick(0.0f);
	// The join adds entries of its own, so only the last four are compared. They also fix the
	// order of a transfer: the client hears that the migration started before the migration
	// manager is called.
	const std::vector<std::string> Tail(Chain.Trace.end() - 4, Chain.Trace.end());
	EXPECT_EQ(Tail, (std::vector<std::string>{"NotifyParticipantSpeakingChanged(1,7,b,1)", "NotifyAudioSendingStateChanged(1,7,secondary 1 1)",
						"NotifyMigrationStarted(1,7,wss://other,t)", "MigrateConference 7 wss://other t"}));
	EXPECT_TRUE(Fixture.Events.empty()) << "the bridge took the fixture's bindings' places";

	Bridge->Teardown();
	// Cleared after the teardown, so whatever the teardown itself may trace does not count against
	// the messages below.
	Chain.Trace.clear();
	Fixture.Receive("{\"type\":\"speaking\",\"user_token\":\"b\",\"is_speaking\":0}");
	// A join by a new user, "c", so that a missing entry cannot be explained by the participant
	// being known already.
	Fixture.Receive("{\"type\":\"user_joined\"," + MediaServiceTestTexts::UserMembers("c") + "}");
	Fixture.Receive("{\"type\":\"transfer\",\"url\":\"wss://third\",\"ticket\":\"t\"}");
	Fixture.Tick(0.0f);
	// The front entry is read only when the check fails, and then the trace has at least one, so
	// an empty trace is not accessed here.
	EXPECT_TRUE(Chain.Trace.empty()) << Chain.Trace.front();
	// The migration subscription lives in the handler, apart from the client's events, so it is
	// checked separately that the teardown removed it.
	EXPECT_FALSE(Chain.Handler->GetMigrationStartSubscribers().IsBound());
}
