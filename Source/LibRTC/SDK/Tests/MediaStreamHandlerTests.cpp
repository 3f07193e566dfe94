// The stream-id mappings and the stream handlers over a scripted connection: which participant a
// stream stands for, the marks and events an added or removed stream gives, channels made on
// subscription, and in reserved mode the pool, the routing of frames by the pushed mapping and the
// render thread's pops while the game thread changes the pool.
#include "Logging/LibRtcLog.h"
#include "MediaStreamFakes.h"
#include "Protocols/MediaService/StreamHandlers.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace LibRtc;
using namespace MediaStreamFakes;

namespace
{
// "alice" is five bytes, so its base64 is eight characters with one pad, "YWxpY2U=". An id that
// cannot be turned back into a participant gives an empty string, not an error.
TEST(MediaStreamMapping, PlainStreamIdsAreBase64OfTheUtf8Id)
{
	const FPlainStreamPoolWrapper Mapping(EStreamMedia::Audio);
	EXPECT_EQ(Utf8Of(Mapping.StreamIdFromParticipant(u"alice")), "YWxpY2U=");
	EXPECT_EQ(Utf8Of(Mapping.ParticipantIdFromStream(u"YWxpY2U=")), "alice");
	// The letter is the two UTF-8 bytes C3 BC, so the round trip fails if either direction works
	// on UTF-16 units. The hex escape ends at 'r' because r is no hex digit; a letter from a to f
	// there would be read into the escape.
	const FString Accented = FStringOf("j\xC3\xBCrgen");
	EXPECT_EQ(Utf8Of(Mapping.ParticipantIdFromStream(Mapping.StreamIdFromParticipant(Accented))), Utf8Of(Accented));
	// In order: a reserved pool name, whose underscore is outside the base64 alphabet; a space
	// inside the text; nothing at all; and valid base64 that decodes to a single zero byte, which
	// must not count as an id.
	for (const char* NotAnId : {"ReservedPoolStream_501", "YWxp Y2U=", "", "AA=="})
	{
		SCOPED_TRACE(NotAnId);
		EXPECT_TRUE(Mapping.ParticipantIdFromStream(FStringOf(NotAnId)).IsEmpty());
	}
}

// An entry carries the SSRCs of both media, and the medium given to the wrapper decides which one
// is listed. For "b", with 11 and 21, the video wrapper gives 21; for "a", with 10 and 20, the
// audio wrapper gives 10.
TEST(MediaStreamMapping, PlainListsEachParticipantWithItsMediumsSsrc)
{
	TStrongPtr<FConference> Conference = ConferenceWith({u"a", u"b"});
	TArray<FVideoStreamEntry> Entries;
	Entries.Add({*Conference->Participants.Find(FString(u"a")), 10, 20, false, true, {}});
	Entries.Add({*Conference->Participants.Find(FString(u"b")), 11, 21, false, true, {}});
	const TArray<FRemoteStream> Video = FPlainStreamPoolWrapper(EStreamMedia::Video).ListRemoteStreams(Entries);
	// Fatal, because the lines below index the list.
	ASSERT_EQ(Video.Num(), 2);
	EXPECT_EQ(Utf8Of(Video[1].StreamId), "Yg==");
	EXPECT_EQ(Video[1].Ssrc, 21u);
	EXPECT_EQ(FPlainStreamPoolWrapper(EStreamMedia::Audio).ListRemoteStreams(Entries)[0].Ssrc, 10u);
}

// Pushes three mappings in a row onto a pool of 501 and 502. Each one must replace the last
// completely, so what an earlier push set and a later one leaves out has to be gone.
TEST(MediaStreamMapping, ReservedMappingIsReplacedWholeAndKeepsOnlyPoolStreams)
{
	TArray<int32> Pool;
	Pool.Add(501);
	Pool.Add(502);
	FReservedStreamPoolWrapper Mapping(Pool);
	// Until a mapping is pushed the pool streams are listed but stand for nobody.
	EXPECT_TRUE(Mapping.ParticipantIdFromStream(u"ReservedPoolStream_501").IsEmpty());
	const TArray<FRemoteStream> Streams = Mapping.ListRemoteStreams({});
	ASSERT_EQ(Streams.Num(), 2);
	EXPECT_EQ(Utf8Of(Streams[0].StreamId), "ReservedPoolStream_501");
	EXPECT_EQ(Streams[1].Ssrc, 502u);

	THashMap<int32, FString> First;
	First.Put(501, FString(u"a"));
	First.Put(502, FString(u"b"));
	// 999 is not in the pool, so "c" must get no stream, although the rest of the same mapping is
	// taken.
	First.Put(999, FString(u"c"));
	Mapping.UpdateStreamMapping(First);
	// Both lookups ignore case, while the stream id that comes back has the pool's own spelling.
	EXPECT_EQ(Utf8Of(Mapping.ParticipantIdFromStream(u"reservedpoolstream_502")), "b");
	EXPECT_EQ(Utf8Of(Mapping.StreamIdFromParticipant(u"A")), "ReservedPoolStream_501");
	EXPECT_TRUE(Mapping.StreamIdFromParticipant(u"c").IsEmpty());

	// "a" moves to 502: it is no longer on 501, and the earlier "b" is not merged in.
	THashMap<int32, FString> Second;
	// One mapping names "a" twice. A participant stands on one stream at a time, so only 502 keeps
	// it and the lookup from 501 must come back empty, which keeps the two directions in
	// agreement.
	Second.Put(501, FString(u"a"));
	Second.Put(502, FString(u"a"));
	Mapping.UpdateStreamMapping(Second);
	EXPECT_TRUE(Mapping.ParticipantIdFromStream(u"ReservedPoolStream_501").IsEmpty());
	EXPECT_EQ(Utf8Of(Mapping.StreamIdFromParticipant(u"a")), "ReservedPoolStream_502");
	EXPECT_TRUE(Mapping.StreamIdFromParticipant(u"b").IsEmpty());

	// A mapping with nothing but a stream outside the pool still replaces the previous one: "a"
	// loses 502 and gets nothing in return.
	THashMap<int32, FString> Outside;
	Outside.Put(7, FString(u"a"));
	Mapping.UpdateStreamMapping(Outside);
	EXPECT_TRUE(Mapping.StreamIdFromParticipant(u"a").IsEmpty());
	EXPECT_TRUE(Mapping.ParticipantIdFromStream(u"ReservedPoolStream_502").IsEmpty());
}

// One thread looks up stream 1 while the other replaces the mapping 499 times. A lookup may give
// an older or a newer generation, but not the gap between clearing and filling, nor the name that
// belongs to stream 2.
TEST(MediaStreamMappingConcurrency, LookupsSeeOneWholeMappingWhileItIsReplaced)
{
	TArray<int32> Pool;
	Pool.Add(1);
	Pool.Add(2);
	FReservedStreamPoolWrapper Mapping(Pool);
	// Generation g puts "p<g>" on stream 1 and "q<g>" on stream 2.
	auto Generation = [](int G) {
		THashMap<int32, FString> Map;
		Map.Put(1, FStringOf("p" + std::to_string(G)));
		Map.Put(2, FStringOf("q" + std::to_string(G)));
		return Map;
	};
	// Set before the reader starts; otherwise an empty answer would be correct at first and be
	// counted as a mismatch.
	Mapping.UpdateStreamMapping(Generation(0));
	std::atomic<bool> bStop{false};
	std::atomic<int> Mismatches{0};
	std::thread Reader([&] {
		while (!bStop.load())
		{
			const std::string Participant = Utf8Of(Mapping.ParticipantIdFromStream(u"ReservedPoolStream_1"));
			// The length is tested first so that an empty answer counts as a mismatch and is not
			// indexed. "p0", the shortest right answer, has two characters.
			if (Participant.size() < 2 || Participant[0] != 'p')
			{
				++Mismatches;
			}
		}
	});
	for (int G = 1; G < 500; ++G)
	{
		Mapping.UpdateStreamMapping(Generation(G));
	}
	// The reader leaves its loop only on this flag, so it has to be set before the join.
	bStop = true;
	Reader.join();
	EXPECT_EQ(Mismatches.load(), 0);
	// The last generation pushed is 499, so the reverse lookup must know "q499" on stream 2.
	EXPECT_EQ(Utf8Of(Mapping.StreamIdFromParticipant(u"q499")), "ReservedPoolStream_2");
}

// A handler of one medium over a conference of "a" and "b", with the events it raised.
struct FHandlerFixture
{
	// Work posted to these threads waits until a test calls RunAll, RunSignaling or RunTick, which
	// lets a test stop between two steps.
	FScriptedThreads Threads;
	TStrongPtr<FConference> Conference = ConferenceWith({u"a", u"b"});
	// The tests drop this pointer to leave a handler without a connection, so nothing else in the
	// fixture should hold the connection.
	TStrongPtr<FFakeMediaConnection> Connection = MakeStrong<FFakeMediaConnection>();
	std::vector<std::string> Events;

	// Both participants have opened their audio and video; no stream is presented yet.
	FHandlerFixture()
	{
		for (auto& Entry : Conference->Participants)
		{
			// The tests read these values as 0 for opened, 1 for a presented stream and 2 for a
			// closed channel. Starting from 0 matters because a closed channel is not marked.
			Entry.Value->AudioState = 0;
			Entry.Value->VideoState = 0;
		}
	}

	// The two event callables capture the fixture, so the fixture has to outlive the handler. The
	// tests declare the fixture first, and it is therefore destroyed last.
	FStreamHandlerParams Params(TStrongPtr<FRtcpStreamPoolWrapper> Mapping)
	{
		FStreamHandlerParams Result;
		Result.Threads = Threads.Threads;
		Result.Mapping = std::move(Mapping);
		Result.Conference = Conference;
		Result.OnStreamAdded = [this](const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& P) {
			Events.push_back("added " + Utf8Of(P->Id));
		};
		Result.OnStreamRemoved = [this](const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& P) {
			Events.push_back("removed " + Utf8Of(P->Id));
		};
		return Result;
	}
	// Find gives a pointer to the stored strong pointer, hence the two dereferences. There is no
	// null check, so the id must be one the conference holds, "a" or "b".
	FParticipant& Participant(const char16_t* Id) { return **Conference->Participants.Find(FString(Id)); }
	// Builds a handler in two steps. WeakSelf cannot be set inside the constructor, as no strong
	// pointer exists yet, so it is set here, before the connection is attached and any stream
	// arrives.
	template <typename THandler, typename... TArgs>
	TStrongPtr<THandler> Make(TArgs&&... Args)
	{
		TStrongPtr<THandler> Handler = MakeStrong<THandler>(std::forward<TArgs>(Args)...);
		Handler->WeakSelf = Handler;
		Handler->AttachConnection(TStrongPtr<IRtcpMediaConnection>(Connection));
		return Handler;
	}
};

// Removing an audio stream raises the event but leaves the mark at 1. Destroying the handler is
// what takes it back to 0.
TEST(MediaStreamHandlers, AudioStreamsMarkKnownParticipantsAndKeepTheMarkUntilTheHandlerGoes)
{
	FRtcpLogLevels Levels;
	FHandlerFixture Fixture;
	TStrongPtr<FAudioStreamHandler> Handler =
		Fixture.Make<FAudioStreamHandler>(Fixture.Params(MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Audio)));
	FCapturedLogLines Log;
	Handler->OnAddStream(u"Yw==");       // "c", not in the conference
	Handler->OnAddStream(u"not base64"); // no participant at all
	EXPECT_TRUE(Fixture.Events.empty());
	// The log shortens participant ids to their two ends, so the one-letter id "c" is written
	// 'c...c'. The line shows that the unknown participant was decoded and then ignored.
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCMediaService: OnAddAudioStream for 'c...c'")) << Log.Text();

	// "YQ==" is base64 for "a".
	Handler->OnAddStream(u"YQ==");
	Handler->OnRemoveStream(u"YQ==");
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"added a", "removed a"}));
	EXPECT_EQ(Fixture.Participant(u"a").AudioState, 1) << "presented";
	EXPECT_EQ(Fixture.Participant(u"b").AudioState, 0) << "opened, not presented";
	// A closed channel is never marked presented, and a handler going never reopens it.
	Fixture.Participant(u"b").AudioState = 2;
	// "b" was set to closed just above; the stream arriving for it must leave the 2 alone.
	Handler->OnAddStream(u"Yg==");
	EXPECT_EQ(Fixture.Participant(u"b").AudioState, 2);
	// Dropping the last pointer runs the handler's destructor. It turns the 1 of "a" back to 0 and
	// must not touch the 2 of "b".
	Handler.Reset();
	EXPECT_EQ(Fixture.Participant(u"a").AudioState, 0);
	EXPECT_EQ(Fixture.Participant(u"b").AudioState, 2);
}

// With sync on, adding marks the participant without an "added" event, and removal clears the mark
// to 0. With sync off, both events are raised and the mark stays at 1 after removal.
TEST(MediaStreamHandlers, VideoSyncSubscribeMarksWithoutTheEventAndClearsOnRemoval)
{
	struct FCase
	{
		bool bSync;
		std::vector<std::string> Events;
		int32 MarkAfterRemoval;
	};
	for (const FCase& Case : {FCase{true, {"removed a"}, 0}, FCase{false, {"added a", "removed a"}, 1}})
	{
		SCOPED_TRACE(Case.bSync);
		// Built anew for each case, so that marks and events of the first do not carry over into
		// the second.
		FHandlerFixture Fixture;
		TStrongPtr<FVideoStreamHandler> Handler =
			Fixture.Make<FVideoStreamHandler>(Fixture.Params(MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Video)), Case.bSync);
		Handler->OnAddStream(u"YQ==");
		EXPECT_EQ(Fixture.Participant(u"a").VideoState, 1);
		Handler->OnRemoveStream(u"YQ==");
		EXPECT_EQ(Fixture.Events, Case.Events);
		EXPECT_EQ(Fixture.Participant(u"a").VideoState, Case.MarkAfterRemoval);
	}
}

// A refresh asks the connection on the signaling thread and acts on the answer on the tick, so its
// effect shows only after both have run.
TEST(MediaStreamHandlers, RefreshAddsOnlyAStreamTheConnectionPresents)
{
	FHandlerFixture Fixture;
	TStrongPtr<FAudioStreamHandler> Handler =
		Fixture.Make<FAudioStreamHandler>(Fixture.Params(MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Audio)));
	// Only the stream of "b" is presented, so the refresh of "a" finds nothing and must stay
	// silent.
	Fixture.Connection->Presented = {"Yg=="};
	Handler->RefreshParticipantStream(u"a");
	Handler->RefreshParticipantStream(u"b");
	EXPECT_TRUE(Fixture.Events.empty()) << "nothing before the round trip";
	Fixture.Threads.RunAll();
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"added b"}));

	// A handler gone before the answer does nothing with it.
	Handler->RefreshParticipantStream(u"b");
	// Runs just the first half of the round trip. The handler is then destroyed while the answer
	// waits for the tick, so the queued answer must not rely on the handler being alive.
	Fixture.Threads.RunSignaling();
	Handler.Reset();
	Fixture.Threads.RunTick();
	// Still the one "added b" from before.
	EXPECT_EQ(Fixture.Events.size(), 1u);
}

TEST(MediaStreamHandlers, SubscriptionChannelsComeBackOnTheTickOrEmptyWithoutAConnection)
{
	FHandlerFixture Fixture;
	TStrongPtr<FAudioStreamHandler> Handler =
		Fixture.Make<FAudioStreamHandler>(Fixture.Params(MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Audio)));
	TStrongPtr<FRtcpIncomingAudioChannel> Channel;
	bool bDone = false;
	Handler->CreateIncomingChannel(u"a", FFrameCallback(), [&](const TStrongPtr<FRtcpIncomingAudioChannel>& Made) {
		Channel = Made;
		bDone = true;
	});
	// The completion must not run inside the call while there is a connection.
	EXPECT_FALSE(bDone);
	Fixture.Threads.RunAll();
	EXPECT_TRUE(bDone);
	EXPECT_TRUE(Channel.IsValid());
	// The connection is asked by stream id, not participant id: "a" has become "YQ==".
	EXPECT_EQ(Fixture.Connection->Created, (std::vector<std::string>{"YQ=="}));

	// With the connection gone the completion runs inside the call, with an empty channel. That is
	// why no RunAll stands before the check of bDone below.
	Fixture.Connection.Reset();
	bDone = false;
	Handler->CreateIncomingChannel(u"a", FFrameCallback(), [&](const TStrongPtr<FRtcpIncomingAudioChannel>& Made) {
		EXPECT_FALSE(Made.IsValid());
		bDone = true;
	});
	EXPECT_TRUE(bDone);
}

// In reserved mode the pooled channels belong to streams, not participants. The handler finds a
// participant's own channel through the lookup given to it, here the Links map, which tests fill
// after the handler is built.
struct FReservedFixture : FHandlerFixture
{
	TStrongPtr<FReservedStreamPoolWrapper> Mapping;
	// Participant id -> the channel its link would find.
	THashMap<FString, TStrongPtr<FRtcpIncomingAudioChannel>> Links;
	// Declared last so that it is destroyed first: its lookup reads Links through the fixture, and
	// its event callables write to the base's Events.
	TStrongPtr<FReservedAudioStreamHandler> Handler;

	FReservedFixture()
	{
		TArray<int32> Pool;
		Pool.Add(501);
		Pool.Add(502);
		Mapping = MakeStrong<FReservedStreamPoolWrapper>(Pool);
		Handler = Make<FReservedAudioStreamHandler>(Params(Mapping),
			[this](const FString& Id) { return Links.FindCopy(Id); });
	}
	// Creating a pooled channel takes a trip through the threads, so they are run here and the
	// pool is up to date on return.
	void Add(const char16_t* StreamId)
	{
		Handler->OnAddStream(StreamId);
		Threads.RunAll();
	}
};

// A pooled stream may come to carry anyone, so the first channel marks every participant and the
// marks go only when the last channel leaves the pool.
TEST(MediaStreamHandlers, ReservedPoolMarksEveryoneWhileItHoldsAChannel)
{
	FRtcpLogLevels Levels;
	FReservedFixture Fixture;
	FCapturedLogLines Log;
	Fixture.Add(u"ReservedPoolStream_501");
	EXPECT_EQ(Fixture.Participant(u"a").AudioState, 1);
	EXPECT_EQ(Fixture.Participant(u"b").AudioState, 1);
	// The same stream in other letters must not be pooled a second time.
	Fixture.Add(u"RESERVEDPOOLSTREAM_501");
	EXPECT_EQ(Fixture.Handler->NumPooled(), 1);
	Fixture.Add(u"ReservedPoolStream_502");
	EXPECT_EQ(Fixture.Handler->NumPooled(), 2);

	// 777 was never pooled. Removing it logs the usual line but must not disturb the two channels
	// that are there.
	Fixture.Handler->OnRemoveStream(u"ReservedPoolStream_777");
	EXPECT_TRUE(Log.Contains(
		"LogQNVRTC: VeryVerbose: LibRTCRTCP: RtcpAudioChannel for 'StreamId(...)' has been removed from a reserved channel pool"))
		<< Log.Text();
	// One channel is left after this, so the marks stay; the next removal empties the pool and
	// clears them.
	Fixture.Handler->OnRemoveStream(u"ReservedPoolStream_501");
	EXPECT_EQ(Fixture.Participant(u"a").AudioState, 1);
	Fixture.Handler->OnRemoveStream(u"ReservedPoolStream_502");
	EXPECT_EQ(Fixture.Participant(u"a").AudioState, 0);

	// A channel that cannot be created must not enter the pool, so the count stays at 0 and a
	// warning is logged.
	Fixture.Connection->Failing = {"ReservedPoolStream_502"};
	Fixture.Add(u"ReservedPoolStream_502");
	EXPECT_EQ(Fixture.Handler->NumPooled(), 0);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: LibRTCRTCP: RtcpAudioChannel for 'StreamId(...)' has not been created")) << Log.Text();
}

// Follows one pooled channel while the pushed mapping changes under it: a frame goes to whoever
// the mapping names at the moment it arrives, without a new channel being made.
TEST(MediaStreamHandlers, ReservedFramesReachTheParticipantTheMappingNames)
{
	FReservedFixture Fixture;
	std::vector<std::string> Heard;
	for (const char16_t* Id : {u"a", u"b"})
	{
		Fixture.Handler->CreateIncomingChannel(Id, [&Heard, Id](const FAudioFrame&) { Heard.push_back(Utf8Of(FString(Id))); },
			[&Fixture, Id](const TStrongPtr<FRtcpIncomingAudioChannel>& Channel) { Fixture.Links.Put(FString(Id), TStrongPtr(Channel)); });
	}
	// Fatal, because the pops further down dereference the links without a check.
	ASSERT_EQ(Fixture.Links.Num(), 2) << "reserved channels complete before the call returns";
	Fixture.Add(u"ReservedPoolStream_501");
	const TStrongPtr<FCountingChannel> Pooled = Fixture.Connection->Last;
	ASSERT_TRUE(Pooled.IsValid());

	// 480 samples at 48000 Hz in one channel are 10 ms of sound.
	const int16 Samples[480] = {};
	const FAudioFrame Frame{Samples, 480, 48000, 1};
	Pooled->OnAudioFrame(Frame);
	EXPECT_TRUE(Heard.empty()) << "no one is on the stream yet";
	THashMap<int32, FString> Mapping;
	Mapping.Put(501, FString(u"b"));
	Fixture.Mapping->UpdateStreamMapping(Mapping);
	Pooled->OnAudioFrame(Frame);
	// Put replaces the value under 501, so the mapping names only "a" now and the next frame must
	// no longer reach "b".
	Mapping.Put(501, FString(u"a"));
	Fixture.Mapping->UpdateStreamMapping(Mapping);
	Pooled->OnAudioFrame(Frame);
	EXPECT_EQ(Heard, (std::vector<std::string>{"b", "a"}));

	// Pops go to the pool; an empty pool or a gone handler gives silence that is not an error.
	int16 Out[480];
	// The participant's channel has no sound of its own; the pop is passed on to the pool, which
	// the counter of the pooled channel confirms.
	const FRtcpPopResult Popped = (*Fixture.Links.Find(FString(u"a")))->PopFrame(Out, 480, FRtcpStreamFormat{48000, 1});
	EXPECT_EQ(Popped.Samples, 480);
	EXPECT_EQ(Pooled->Pops.load(), 1);
	Fixture.Handler->OnRemoveStream(u"ReservedPoolStream_501");
	FRtcpPopResult Empty = (*Fixture.Links.Find(FString(u"a")))->PopFrame(Out, 480, FRtcpStreamFormat{48000, 1});
	EXPECT_EQ(Empty.Samples, 0);
	EXPECT_TRUE(Empty.Ok);
	// The channel in Links outlives the handler, so its pop must cope with the handler being gone.
	Fixture.Handler.Reset();
	Empty = (*Fixture.Links.Find(FString(u"a")))->PopFrame(Out, 480, FRtcpStreamFormat{48000, 1});
	EXPECT_TRUE(Empty.Ok);
}

TEST(MediaStreamHandlersConcurrency, RenderThreadPopsWhileThePoolChanges)
{
	FReservedFixture Fixture;
	TStrongPtr<FRtcpIncomingAudioChannel> Participant;
	// Completes before the call returns, so Participant is set before the render thread starts and
	// is not written again while that thread reads it.
	Fixture.Handler->CreateIncomingChannel(u"a", FFrameCallback(),
		[&](const TStrongPtr<FRtcpIncomingAudioChannel>& Channel) { Participant = Channel; });
	std::atomic<bool> bStop{false};
	std::atomic<int> Refused{0};
	std::thread Render([&] {
		int16 Out[480];
		while (!bStop.load())
		{
			// Silence from an empty pool is Ok and is not counted; only a pop reported as an error
			// is.
			if (!Participant->PopFrame(Out, 480, FRtcpStreamFormat{48000, 1}).Ok)
			{
				++Refused;
			}
		}
	});
	// Each round takes the pool from empty to one, two, one and empty again, so pops can meet
	// every size and the changes between them.
	for (int Round = 0; Round < 300; ++Round)
	{
		Fixture.Add(u"ReservedPoolStream_501");
		Fixture.Add(u"ReservedPoolStream_502");
		Fixture.Handler->OnRemoveStream(u"ReservedPoolStream_501");
		Fixture.Handler->OnRemoveStream(u"ReservedPoolStream_502");
	}
	bStop = true;
	Render.join();
	EXPECT_EQ(Refused.load(), 0);
}
} // namespace

namespace
{
// Counts the rounds asked for and does not finish any itself. The tests end a round by calling
// OnNegotiationFinished, which lets them act while one is running.
class FCountingNegotiation final : public IRtcpNegotiation
{
public:
	void Negotiate(FRtcpConnectionWrapper&) override { ++Rounds; }
	void ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection>, TCallable<void()> Completion) override { Completion.Invoke(); }
	int Rounds = 0;
};

// The first result goes to the result callable. A failure after that goes to the failure listener
// instead, and repeats of either are dropped.
TEST(MediaConnectionWrapper, ResultsComeBackOnceAndALaterFailureOnce)
{
	TStrongPtr<FCountingNegotiation> Negotiation = MakeStrong<FCountingNegotiation>();
	TStrongPtr<FRtcpConnectionWrapper> Wrapper =
		MakeRtcpConnectionWrapper(TStrongPtr<IRtcpNegotiation>(Negotiation), FRtcpMediaOptions(), FStreamSet(), FDataChannelCallbacks(), TCallable<void(const FString&)>());
	std::vector<std::string> Seen;
	Wrapper->SetEventCallbacks([&](const TStrongPtr<IRtcpMediaConnection>&) { Seen.push_back("created"); },
		[&](bool bSuccess, const FString&, int32 Code) { Seen.push_back("result " + std::to_string(bSuccess) + " " + std::to_string(Code)); });
	Wrapper->SubscribeFailure([&](int32 Code, const FString& Text) { Seen.push_back("failure " + std::to_string(Code) + " " + Utf8Of(Text)); });

	Wrapper->StartNegotiation();
	Wrapper->StartNegotiation();
	EXPECT_EQ(Negotiation->Rounds, 1) << "a restart waits for the running round";
	Wrapper->OnNegotiationFinished();
	EXPECT_EQ(Negotiation->Rounds, 2);
	// Nothing was asked for during the second round, so its end starts no third one.
	Wrapper->OnNegotiationFinished();
	EXPECT_EQ(Negotiation->Rounds, 2);

	// Every report below is made twice, or followed by another of its kind, yet three lines are
	// expected in all. In "result 1 1" the first 1 is the bool and the second the code.
	Wrapper->OnRtcpConnectionCreated(MakeStrong<FFakeMediaConnection>());
	Wrapper->OnRtcpConnectionCreated(MakeStrong<FFakeMediaConnection>());
	Wrapper->ReportMediaConnectionResult(true, FString(), 1);
	Wrapper->ReportMediaConnectionResult(true, FString(), 1);
	Wrapper->ReportMediaConnectionResult(false, FString(u"ICE connection failed"), 4017);
	Wrapper->ReportMediaConnectionResult(false, FString(u"again"), 4017);
	EXPECT_EQ(Seen, (std::vector<std::string>{"created", "result 1 1", "failure 4017 ICE connection failed"}));
	EXPECT_TRUE(Wrapper->HasRtcpConnection());
	// Taking hands the connection over, so the wrapper no longer has one afterwards.
	EXPECT_TRUE(Wrapper->TakeRtcpConnection().IsValid());
	EXPECT_FALSE(Wrapper->HasRtcpConnection());
}

// An entry's waiting callable may run only when a finished negotiation actually carried that
// entry, and then only once.
TEST(MediaConnectionWrapper, NegotiatedCallablesRunOnceForTheEntriesTheNegotiationCarried)
{
	TStrongPtr<FCountingNegotiation> Negotiation = MakeStrong<FCountingNegotiation>();
	TStrongPtr<FRtcpConnectionWrapper> Wrapper =
		MakeRtcpConnectionWrapper(TStrongPtr<IRtcpNegotiation>(Negotiation), FRtcpMediaOptions(), FStreamSet(), FDataChannelCallbacks(), TCallable<void(const FString&)>());
	std::vector<std::string> Ran;
	auto Participant = [](const char16_t* Id) {
		TStrongPtr<FParticipant> Record = MakeStrong<FParticipant>();
		Record->Id = FString(Id);
		return Record;
	};
	// Ran is captured by reference, so it must outlive the wrapper's entries; the name is copied
	// because the argument ends with this call.
	auto Waiter = [&Ran](std::string Name) { return TCallable<void()>([&Ran, Name] { Ran.push_back(Name); }); };
	Wrapper->VideoStreams.Add({Participant(u"b"), 1, 2, false, true, Waiter("b")});
	Wrapper->VideoStreams.Add({Participant(u"c"), 3, 4, false, true, Waiter("c")});
	Wrapper->StartNegotiation();

	// While it runs: c leaves and joins again (a new record), e arrives waiting, and a second
	// negotiation is asked for.
	Wrapper->VideoStreams.RemoveAt(1);
	// The same id in another case and with the same SSRCs, but a new participant record. The old
	// waiter left with the removed entry, so "c" must not appear in any later round.
	Wrapper->VideoStreams.Add({Participant(u"C"), 3, 4, false, true, {}});
	Wrapper->VideoStreams.Add({Participant(u"e"), 5, 6, false, true, Waiter("e")});
	Wrapper->StartNegotiation();
	EXPECT_EQ(Negotiation->Rounds, 1);

	Wrapper->OnNegotiationFinished();
	EXPECT_EQ(Ran, std::vector<std::string>{"b"}) << "c's record is not the one negotiated; e was not carried";
	EXPECT_EQ(Negotiation->Rounds, 2) << "the pending negotiation starts once the answer is set";
	// The lookup ignores case, so "B" finds "b". The check is fatal because the next line
	// dereferences the result.
	ASSERT_NE(Wrapper->FindVideoStream(FString(u"B")), nullptr);
	EXPECT_FALSE(Wrapper->FindVideoStream(FString(u"B"))->OnNegotiated.IsSet());

	// The second round started with "e" in the list, so its waiter is due now. That of "b" was
	// cleared when it ran and does not run again.
	Wrapper->OnNegotiationFinished();
	EXPECT_EQ(Ran, (std::vector<std::string>{"b", "e"}));
	// A third round with no waiters left must add nothing.
	Wrapper->StartNegotiation();
	Wrapper->OnNegotiationFinished();
	EXPECT_EQ(Ran, (std::vector<std::string>{"b", "e"}));
	EXPECT_EQ(Wrapper->FindVideoStream(FString(u"nobody")), nullptr);
}

// With no result callable set, a first failure goes straight to the listeners, in reverse order of
// subscribing.
TEST(MediaConnectionWrapper, WithoutAResultCallableFailuresReachTheListenersOnceLastAddedFirst)
{
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = MakeRtcpConnectionWrapper(MakeStrong<FCountingNegotiation>(), FRtcpMediaOptions(),
		FStreamSet(), FDataChannelCallbacks(), TCallable<void(const FString&)>());
	std::vector<std::string> Seen;
	Wrapper->SubscribeFailure([&](int32 Code, const FString&) { Seen.push_back("first " + std::to_string(Code)); });
	Wrapper->SubscribeFailure([&](int32 Code, const FString&) { Seen.push_back("second " + std::to_string(Code)); });
	// A success is of no interest to failure listeners, and it must not use up the single failure
	// report that follows.
	Wrapper->ReportMediaConnectionResult(true, FString(), 0);
	Wrapper->ReportMediaConnectionResult(false, FString(u"ICE connection failed"), 4017);
	Wrapper->ReportMediaConnectionResult(false, FString(u"ICE connection failed"), 4017);
	EXPECT_EQ(Seen, (std::vector<std::string>{"second 4017", "first 4017"}));
}

TEST(MediaConnectionWrapper, ClearedCallbacksAreNotCalled)
{
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = MakeRtcpConnectionWrapper(MakeStrong<FCountingNegotiation>(), FRtcpMediaOptions(),
		FStreamSet(), FDataChannelCallbacks(), TCallable<void(const FString&)>());
	int Calls = 0;
	Wrapper->SetEventCallbacks([&](const TStrongPtr<IRtcpMediaConnection>&) { ++Calls; }, [&](bool, const FString&, int32) { ++Calls; });
	Wrapper->SubscribeFailure([&](int32, const FString&) { ++Calls; });
	// Drops the failure listener as well as the two event callables; all three raise the same
	// counter, so one left behind would show.
	Wrapper->ClearEventCallbacks();
	Wrapper->OnRtcpConnectionCreated(MakeStrong<FFakeMediaConnection>());
	Wrapper->ReportMediaConnectionResult(false, FString(u"x"), 4016);
	EXPECT_EQ(Calls, 0) << "a wrapper its conference let go reports nothing";
}
} // namespace
