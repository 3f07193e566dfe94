// The four channel services over a scripted connection service: the checks and refusals at call
// time, the records and containers they create, and what each completion keeps, drops and links.
#include "ChannelServiceFixture.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Channels/ChannelServices.h"
#include "Conferences/ConferenceStorage.h"
#include "RtcpLogLevels.h"

#include <gtest/gtest.h>

namespace
{
using namespace ChannelServiceFixture;
using namespace LibRtc;

// Holds every operation's completion until the test answers it.
class FScriptedConnections final : public FConnectionService
{
public:
	// The base gets null parts, because the overrides below just note the call and keep its
	// completion without ever reaching the base.
	FScriptedConnections()
		: FConnectionService(TStrongPtr<FConferenceEventsHandler>(), TStrongPtr<FClientSetupHelper>(), TStrongPtr<FMediaServiceClient>(),
			  TStrongPtr<FConferenceEventNotifier>(), TStrongPtr<FSessionRegistry>(), TStrongPtr<FRtcpClient>())
	{
	}
	void PublishAudio(const TStrongPtr<FConference>& C, FPublishCompletion Done) override { Own("PublishAudio", C, std::move(Done)); }
	void PublishData(const TStrongPtr<FConference>& C, FPublishCompletion Done) override { Own("PublishData", C, std::move(Done)); }
	void PublishVideo(const TStrongPtr<FConference>& C, FPublishCompletion Done) override { Own("PublishVideo", C, std::move(Done)); }
	void UnpublishAudio(const TStrongPtr<FConference>& C, FPublishCompletion Done) override { Own("UnpublishAudio", C, std::move(Done)); }
	void UnpublishData(const TStrongPtr<FConference>& C, FPublishCompletion Done) override { Own("UnpublishData", C, std::move(Done)); }
	void UnpublishVideo(const TStrongPtr<FConference>& C, FPublishCompletion Done) override { Own("UnpublishVideo", C, std::move(Done)); }
	void SubscribeAudio(const TStrongPtr<FConference>& C, const FString& Id, FSubscribeCompletion Done) override
	{
		Theirs("SubscribeAudio", C, Id, std::move(Done));
	}
	void SubscribeVideo(const TStrongPtr<FConference>& C, const FString& Id, FSubscribeCompletion Done) override
	{
		Theirs("SubscribeVideo", C, Id, std::move(Done));
	}
	void SubscribeStt(const TStrongPtr<FConference>& C, const FString& Id, FSubscribeCompletion Done) override
	{
		Theirs("SubscribeStt", C, Id, std::move(Done));
	}
	void UnsubscribeAudio(const TStrongPtr<FConference>& C, const FString& Id, FSubscribeCompletion Done) override
	{
		Theirs("UnsubscribeAudio", C, Id, std::move(Done));
	}
	void UnsubscribeVideo(const TStrongPtr<FConference>& C, const FString& Id, FSubscribeCompletion Done) override
	{
		Theirs("UnsubscribeVideo", C, Id, std::move(Done));
	}

	// Answers the oldest own-channel operation as the connection service would: with the own set
	// as it is now.
	void AnswerOwn(EResultCode Code)
	{
		// A failed ASSERT leaves this helper, not the test that called it. The test goes on, so
		// its later checks may fail as well.
		ASSERT_FALSE(OwnCalls.empty());
		// The entry is moved out and erased before the completion runs, since a completion may
		// start another operation and so append to the same vector.
		auto [Conference, Done] = std::move(OwnCalls.front());
		OwnCalls.erase(OwnCalls.begin());
		Done.Invoke(Conference, Conference->OwnParticipant->Channels, Code);
	}
	// Answers the oldest participant operation with the participant found now (none when it left).
	void AnswerTheirs(EResultCode Code)
	{
		ASSERT_FALSE(TheirCalls.empty());
		auto [Conference, Id, Done] = std::move(TheirCalls.front());
		TheirCalls.erase(TheirCalls.begin());
		// The lookup uses the id as the caller spelled it. A participant stored as Bob is found
		// for BOB, which the letter-case test below relies on.
		const TStrongPtr<FParticipant>* Found = Conference->Participants.Find(Id);
		const TStrongPtr<FParticipant> Participant = Found ? *Found : TStrongPtr<FParticipant>();
		// When the participant has left, the completion gets null for it and its links, but still
		// the code the test chose. It is up to the service to turn such a success into a failure.
		Done.Invoke(Conference, Participant, Participant ? Participant->Links : TStrongPtr<FIncomingConnection>(), Code);
	}

	// A log of the operations asked for, with the participant's id where there is one, as in
	// "SubscribeAudio BOB". Answers do not shorten it, whereas the two lists below hold what is
	// still unanswered.
	std::vector<std::string> Calls;
	// Own and participant operations wait in separate lists, each answered oldest first, so a test
	// chooses freely which kind is answered next. An entry keeps its conference alive until then.
	std::vector<std::pair<TStrongPtr<FConference>, FPublishCompletion>> OwnCalls;
	std::vector<std::tuple<TStrongPtr<FConference>, FString, FSubscribeCompletion>> TheirCalls;

private:
	void Own(const char* Name, const TStrongPtr<FConference>& C, FPublishCompletion Done)
	{
		Calls.push_back(Name);
		OwnCalls.emplace_back(C, std::move(Done));
	}
	void Theirs(const char* Name, const TStrongPtr<FConference>& C, const FString& Id, FSubscribeCompletion Done)
	{
		Calls.push_back(std::string(Name) + " " + Utf8Of(Id));
		TheirCalls.emplace_back(C, Id, std::move(Done));
	}
};

// An accepted operation takes three steps: the service call queues a named task on the conference,
// RunTasks lets it reach the scripted connections, and AnswerOwn or AnswerTheirs finishes it and
// puts a code into Results. A refusal puts its code there inside the first call and queues
// nothing.
struct FServicesFixture
{
	static constexpr uint64 SessionId = 3;
	static constexpr uint64 ConferenceId = 4;
	TStrongPtr<FConferenceStorage> Storage = MakeStrong<FConferenceStorage>();
	TStrongPtr<FRecordingNotifier> Notifier = MakeStrong<FRecordingNotifier>();
	TStrongPtr<FAudioChannelLinks> AudioLinks = MakeStrong<FAudioChannelLinks>();
	TStrongPtr<FVideoChannelLinks> VideoLinks = MakeStrong<FVideoChannelLinks>();
	TStrongPtr<FDataChannelLinks> DataLinks = MakeStrong<FDataChannelLinks>();
	// The real channel service, sharing AudioLinks with the audio service and reporting to
	// Notifier. So a link made by a completed subscription is the one the pop check sees, and its
	// events can be read back.
	TStrongPtr<FChannelService> Channels =
		MakeStrong<FChannelService>(Notifier, TStrongPtr<FMediaServiceClient>(), AudioLinks, TStrongPtr<FRtcpClient>(), TStrongPtr<FSessionRegistry>());
	TStrongPtr<FScriptedConnections> Connections = MakeStrong<FScriptedConnections>();
	// Make reads Storage, Channels and Connections, and members are initialized in the order of
	// their declaration. Those three have to stay above the four services.
	TStrongPtr<FAudioChannel> Audio = Make<FAudioChannel>(AudioLinks);
	TStrongPtr<FVideoChannel> Video = Make<FVideoChannel>(VideoLinks);
	TStrongPtr<FDataChannel> Data = Make<FDataChannel>(DataLinks);
	TStrongPtr<FSttChannel> Stt = Make<FSttChannel>(MakeStrong<FSttChannelLinks>());
	TStrongPtr<FConference> Conference;
	std::vector<EResultCode> Results;

	explicit FServicesFixture(bool bVideoEnabled = true, bool bDataEnabled = true)
	{
		FConferenceSettings Settings;
		Settings.bVideoEnabled = bVideoEnabled;
		Settings.bDataEnabled = bDataEnabled;
		Conference = Storage->CreateConference(SessionId, ConferenceId, u"me", Settings, 0, 0, 0, FConferenceCallbacks(),
			TStrongPtr<FMessageIdGenerator>());
		// A conference that is not involved can be refused before any other check is reached, as
		// the awaited case below shows, so this is the common starting point.
		Conference->SetStatus(EConferenceStatus::Involved);
	}
	// A queued task holds its service, which holds the storage that holds the conference: tasks
	// that never ran go with the conference, as the session's end removes it.
	~FServicesFixture() { Storage->DeleteConference(Conference); Conference->Tasks.Reset(); }
	template <typename TService, typename TLinks>
	TStrongPtr<TService> Make(TStrongPtr<TLinks> Links)
	{
		TStrongPtr<TService> Service = MakeStrong<TService>(Storage, Channels, TStrongPtr<FConnectionService>(Connections), std::move(Links));
		Service->WeakSelf = Service;
		// Both weak pointers refer to the one service and can be set only once its strong pointer
		// exists. This has to happen before the first call on the service.
		Service->WeakParticipantSelf = Service;
		return Service;
	}
	FChannelCompletion Recorder()
	{
		// Captures the fixture, so the completion must not be invoked once the fixture is gone.
		return [this](EResultCode Code) { Results.push_back(Code); };
	}
	// The conference's queued tasks, run once as its task service would.
	std::vector<std::string> RunTasks()
	{
		std::vector<std::string> Names;
		// The tasks are moved out before they run, so one that is queued meanwhile lands in the
		// conference's own array and waits for the next RunTasks. The Reset after the move makes
		// sure that array starts empty.
		FNamedTaskArray Tasks = std::move(Conference->Tasks);
		Conference->Tasks.Reset();
		for (FConferenceTask& Task : Tasks)
		{
			Names.push_back(Utf8Of(FString(Task.Name)));
			EXPECT_EQ(Task.Body.Invoke(Conference), 2);
		}
		return Names;
	}
	TStrongPtr<FParticipant> AddParticipant(const char16_t* Id, int32 State = 0)
	{
		TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
		Participant->Id = Id;
		// One value serves all three media, so a participant added with state 2 has audio, video
		// and data closed alike.
		Participant->AudioState = State;
		Participant->VideoState = State;
		Participant->DataState = State;
		Conference->Participants.Put(FString(Id), Participant);
		return Participant;
	}
	std::vector<EResultCode> TakeResults() { return std::exchange(Results, {}); }
};

TEST(ChannelServices, OpenOwnChannelRefusesAtOnceWithTheFirstFailingCheck)
{
	struct FCase
	{
		const char* Name;
		EChannelMedia Media;
		bool bKnown;
		EConferenceStatus Status;
		// Switches video and data together. The audio cases leave it true, as the fixture has no
		// such setting for audio.
		bool bMediaEnabled;
		bool bAlreadyOpen;
		EResultCode Code;
		// Null means that the case looks at the code alone and not at the log.
		const char* Line;
	};
	const FCase Cases[] = {
		{"unknown conference", EChannelMedia::Audio, false, EConferenceStatus::Involved, true, false, EResultCode::UnknownConference, nullptr},
		{"awaited conference", EChannelMedia::Video, true, EConferenceStatus::Awaited, true, false, EResultCode::NotConnected,
			"Error: LibRTCCore: OpenOwnChannel. Connection to the conference is broken."},
		{"video not enabled", EChannelMedia::Video, true, EConferenceStatus::Involved, false, false, EResultCode::Unsupported,
			"Error: LibRTCCore: EnsureOutgoingConnection. VideoChannel is not supported."},
		{"data not enabled", EChannelMedia::Data, true, EConferenceStatus::Involved, false, false, EResultCode::Unsupported,
			"Error: LibRTCCore: EnsureOutgoingConnection. DataChannel is not supported."},
		{"audio already open", EChannelMedia::Audio, true, EConferenceStatus::Involved, true, true, EResultCode::ChannelAlreadyApplied,
			"Error: LibRTCCore: EnsureOutgoingConnection. OutgoingAudioChannel is already open for publishing."},
		{"data already open", EChannelMedia::Data, true, EConferenceStatus::Involved, true, true, EResultCode::ChannelAlreadyApplied,
			"Error: LibRTCCore: EnsureOutgoingConnection. OutgoingDataChannel is already open for publishing."},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRtcpLogLevels Levels;
		FServicesFixture Fixture(Case.bMediaEnabled, Case.bMediaEnabled);
		Fixture.Conference->SetStatus(Case.Status);
		const auto Open = [&] {
			// The storage holds one conference, with id 4, so 99 is sure to be unknown.
			const uint64 ConferenceId = Case.bKnown ? FServicesFixture::ConferenceId : 99;
			switch (Case.Media)
			{
				case EChannelMedia::Audio:
					Fixture.Audio->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, ConferenceId, false);
					break;
				case EChannelMedia::Video:
					Fixture.Video->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, ConferenceId, false);
					break;
				default:
					Fixture.Data->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, ConferenceId);
					break;
			}
		};
		if (Case.bAlreadyOpen)
		{
			// The first open is accepted and left in the queue. The record it creates at call time
			// is already enough to refuse the second one, long before anything is published.
			Open();
			ASSERT_TRUE(Fixture.Results.empty()) << "the first one waits for its task";
		}
		// Capturing starts after the accepted open, so the one expected line can come just from
		// the refused call.
		FCapturedLogLines Log;
		Open();
		EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{Case.Code});
		if (Case.Line)
		{
			EXPECT_EQ(LinesWith(Log, Case.Line).size(), 1u) << Log.Text();
		}
		EXPECT_EQ(Fixture.Conference->Tasks.Num(), Case.bAlreadyOpen ? 1 : 0);
		// In the already-open cases the container and the single task come from the first open. In
		// the others both must be absent, so a refusal has to happen before anything is created.
		EXPECT_EQ(Fixture.Conference->OwnParticipant->Channels.IsValid(), Case.bAlreadyOpen) << "a refusal creates no container";
	}
}

TEST(ChannelServices, APublishedOwnAudioIsLinkedStartsThePushAndAFailedOneLeavesNothing)
{
	FServicesFixture Fixture;
	Fixture.AddParticipant(u"b");
	Fixture.Audio->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, true);
	// The record exists as soon as the call returns, before its task has run. The true passed
	// above makes it start muted, hence the 1 below.
	const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.Conference->OwnParticipant->Channels->Audio;
	ASSERT_TRUE(Record);
	EXPECT_EQ(Record->bLocalMuted.load(), 1);
	EXPECT_EQ(Fixture.RunTasks(), std::vector<std::string>{"PublishAudio"});
	EXPECT_TRUE(Fixture.Results.empty()) << "the caller hears once the connection service answers";
	Fixture.Connections->AnswerOwn(EResultCode::Success);
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{EResultCode::Success});
	EXPECT_EQ(Fixture.Conference->OwnParticipant->AudioState, 0);
	const TMaybe<FAudioChannelLink> Link =
		Fixture.AudioLinks->FindLink(EChannelDirection::Outgoing, FServicesFixture::SessionId, FServicesFixture::ConferenceId, FString());
	ASSERT_TRUE(Link.HasValue());
	// The link holds the record weakly and is compared by address, which proves that it points at
	// this very record and not at a copy.
	EXPECT_EQ(Link.Get().OwnChannel.Acquire().Get(), Record.Get());
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"push started"}) << "muted or not, b is there to hear";

	// A failed publish of another medium leaves the audio and no trace of itself.
	Fixture.Data->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId);
	// The failed data publish takes just its own record away and sets its state to 2. The
	// container stays because audio is still in it.
	Fixture.RunTasks();
	Fixture.Connections->AnswerOwn(EResultCode::ChannelPublish);
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{EResultCode::ChannelPublish});
	ASSERT_TRUE(Fixture.Conference->OwnParticipant->Channels);
	EXPECT_FALSE(Fixture.Conference->OwnParticipant->Channels->Data);
	EXPECT_EQ(Fixture.Conference->OwnParticipant->Channels->Audio.Get(), Record.Get());
	EXPECT_EQ(Fixture.Conference->OwnParticipant->DataState, 2);
}

TEST(ChannelServices, TheOwnContainerGoesWithItsLastChannelWhetherClosedOrFailed)
{
	FServicesFixture Fixture;
	// Refers to the participant and not to its container, so it stays usable while the container
	// is dropped and made again below.
	FOwnParticipant& Own = *Fixture.Conference->OwnParticipant;
	// The only channel failing to publish drops the container; a new open makes a fresh one.
	Fixture.Video->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, false);
	const FOutgoingConnection* First = Own.Channels.Get();
	Fixture.RunTasks();
	Fixture.Connections->AnswerOwn(EResultCode::ChannelPublish);
	EXPECT_FALSE(Own.Channels);

	Fixture.Audio->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, false);
	Fixture.Data->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId);
	// The close is accepted although neither publish has been answered: the record is there, and
	// that is what counts. Its task takes its place behind the two publishes.
	Fixture.Audio->CloseOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId);
	EXPECT_EQ(Fixture.RunTasks(), (std::vector<std::string>{"PublishAudio", "PublishData", "UnpublishAudio"})) << "a close while pending queues behind";
	(void)First;
	// The answers follow the order of the tasks: first the audio publish, then the data publish.
	// The unpublish is still open after these two.
	Fixture.Connections->AnswerOwn(EResultCode::Success);
	Fixture.Connections->AnswerOwn(EResultCode::Success);
	// Taken while the record is still alive, between its publish and its unpublish. It must be
	// weak: a strong pointer would itself keep the record and spoil the check below.
	const TWeakRef<FOutgoingAudioChannel> Audio(Own.Channels->Audio);
	Fixture.Connections->AnswerOwn(EResultCode::Success);
	ASSERT_TRUE(Own.Channels);
	EXPECT_TRUE(Own.Channels->Data);
	EXPECT_EQ(Own.AudioState, 2);
	EXPECT_FALSE(Audio.Acquire()) << "the closed record is gone";
	EXPECT_FALSE(Fixture.AudioLinks->FindLink(EChannelDirection::Outgoing, FServicesFixture::SessionId, FServicesFixture::ConferenceId, FString())
					 .HasValue())
		<< "and its link with it";

	Fixture.Data->CloseOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId);
	Fixture.RunTasks();
	// Data was the last channel left, so this answer empties the container and the container goes
	// with it.
	Fixture.Connections->AnswerOwn(EResultCode::Success);
	EXPECT_FALSE(Own.Channels);

	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	// Throws away the five codes gathered by the steps above, so the next check sees just the
	// refused close.
	Fixture.TakeResults();
	Fixture.Audio->CloseOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId);
	// No RunTasks and no answer are needed here: with no container the close is refused inside the
	// call.
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{EResultCode::ChannelUnpublish});
	EXPECT_EQ(LinesWith(Log, "Error: LibRTCCore: CloseOwnChannel. Outgoing connection does not exist.").size(), 1u) << Log.Text();
}

TEST(ChannelServices, AnOwnRecordThatIsLinkedAlreadyOnlyHasItsOwnChannelRewritten)
{
	FServicesFixture Fixture;
	Fixture.Audio->OpenOwnChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, false);
	const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.Conference->OwnParticipant->Channels->Audio;
	// Held by the test for its whole length, because the link refers to it weakly. If it died, the
	// last check would find null whatever the service had done.
	const TStrongPtr<FOutgoingAudioChannel> Previous = MakeStrong<FOutgoingAudioChannel>();
	FAudioChannelLink Value;
	Value.PreviousOwnChannel = Previous;
	// The handle is placed on the record before the publish completes, so the completion meets a
	// record that already has a link.
	Record->LinkHandle =
		Fixture.AudioLinks->AddLink(EChannelDirection::Outgoing, FServicesFixture::SessionId, FServicesFixture::ConferenceId, FString(), Value);
	Fixture.RunTasks();
	Fixture.Connections->AnswerOwn(EResultCode::Success);
	const TMaybe<FAudioChannelLink> Link =
		Fixture.AudioLinks->FindLink(EChannelDirection::Outgoing, FServicesFixture::SessionId, FServicesFixture::ConferenceId, FString());
	ASSERT_TRUE(Link.HasValue());
	EXPECT_EQ(Link.Get().OwnChannel.Acquire().Get(), Record.Get());
	// Value left OwnChannel unset, so finding the record there shows that the completion wrote it.
	// That the previous channel is still present shows that the existing link was changed in
	// place: a fresh one would have had it empty.
	EXPECT_EQ(Link.Get().PreviousOwnChannel.Acquire().Get(), Previous.Get());
}

TEST(ChannelServices, SubscribeRefusesAtOnceWithTheFirstFailingCheck)
{
	struct FCase
	{
		const char* Name;
		// A function and not a pointer to the service, because each case builds its own fixture
		// and the service does not exist while the table is written. The lambdas below capture
		// nothing, so they convert to this type.
		IParticipantChannel* (*Service)(FServicesFixture&);
		const char16_t* Id;
		// State 2 is refused as not opened, while 0 and 1 both get past that check. The twice case
		// uses 1 and fails later, on the record that already exists.
		int32 State;
		bool bVideoEnabled;
		bool bTwice;
		EResultCode Code;
		// Ids are shortened in the log to their first and last letter: zed appears as z...d, and
		// the one-letter b as b...b.
		const char* Line;
	};
	const auto AudioOf = [](FServicesFixture& F) -> IParticipantChannel* { return F.Audio.Get(); };
	const auto SttOf = [](FServicesFixture& F) -> IParticipantChannel* { return F.Stt.Get(); };
	const auto VideoOf = [](FServicesFixture& F) -> IParticipantChannel* { return F.Video.Get(); };
	const FCase Cases[] = {
		{"empty id", AudioOf, u"", 0, true, false, EResultCode::UnknownParticipant,
			"Error: LibRTCCore: SubscribeToParticipantChannel. Participant ID is empty."},
		{"unknown id", AudioOf, u"zed", 0, true, false, EResultCode::UnknownParticipant,
			"Error: LibRTCCore: SubscribeToParticipantChannel. Participant ID: z...d is unknown."},
		{"audio not opened", AudioOf, u"b", 2, true, false, EResultCode::UnknownChannel,
			"Error: LibRTCCore: The Audio channel wasn't opened by participant 'b...b'"},
		{"speech to text follows audio", SttOf, u"b", 2, true, false, EResultCode::UnknownChannel,
			"Error: LibRTCCore: The Speech-to-text channel wasn't opened by participant 'b...b'"},
		{"video not enabled", VideoOf, u"b", 0, false, false, EResultCode::Unsupported,
			"Error: LibRTCCore: EnsureIncomingConnection. VideoChannel is not supported."},
		{"twice in one tick", AudioOf, u"b", 1, true, true, EResultCode::ChannelAlreadyApplied,
			"Error: LibRTCCore: Channel with provided context is already open."},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRtcpLogLevels Levels;
		FServicesFixture Fixture(Case.bVideoEnabled);
		// Added even for the empty and unknown ids, so that the last check of the loop always has
		// a participant on which nothing may have been created.
		const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", Case.State);
		IParticipantChannel& Service = *Case.Service(Fixture);
		if (Case.bTwice)
		{
			// No task is run between the two calls. The second is refused because of the record
			// the first one created at call time, not because of a finished subscription.
			Service.SubscribeToParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, Case.Id);
		}
		FCapturedLogLines Log;
		Service.SubscribeToParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, Case.Id);
		EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{Case.Code});
		EXPECT_EQ(LinesWith(Log, Case.Line).size(), 1u) << Log.Text();
		// Links exist in the twice case alone, and there they come from the first call.
		EXPECT_EQ(B->Links.IsValid(), Case.bTwice) << "a refusal creates nothing";
	}
}

TEST(ChannelServices, ASubscribedAudioIsLinkedUnderTheParticipantsOwnIdAndStartsThePop)
{
	FServicesFixture Fixture;
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"Bob", 0);
	// Set by hand because the scripted connection service does not mark the participant as
	// subscribed, and the pop check run by the completion needs that mark.
	B->bAudioSubscribed = true;
	B->bIsAudioMuted = true;
	// Whatever letter case the caller used, the link carries the record's id.
	Fixture.Audio->SubscribeToParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"BOB");
	ASSERT_TRUE(B->Links && B->Links->Audio);
	EXPECT_EQ(B->Links->Audio->bMuted.load(), 1) << "starts as the participant's mute";
	EXPECT_EQ(Fixture.RunTasks(), std::vector<std::string>{"SubscribeAudio"});
	// The connection service is given the id exactly as the caller wrote it, while the link looked
	// up below is under Bob, the id in the participant's record.
	EXPECT_EQ(Fixture.Connections->Calls, std::vector<std::string>{"SubscribeAudio BOB"});
	Fixture.Connections->AnswerTheirs(EResultCode::Success);
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{EResultCode::Success});
	const TMaybe<FAudioChannelLink> Link =
		Fixture.AudioLinks->FindLink(EChannelDirection::Incoming, FServicesFixture::SessionId, FServicesFixture::ConferenceId, FString(u"Bob"));
	ASSERT_TRUE(Link.HasValue());
	EXPECT_EQ(Link.Get().ParticipantChannel.Acquire().Get(), B->Links->Audio.Get());
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"pop started"});

	// Video next, then audio goes: the container stays for video, and goes with it.
	Fixture.Video->SubscribeToParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"Bob");
	Fixture.RunTasks();
	Fixture.Connections->AnswerTheirs(EResultCode::Success);
	Fixture.Audio->UnsubscribeFromParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"Bob");
	Fixture.RunTasks();
	// This has to come before the answer. The completion runs the pop stop check, and a
	// participant still marked as subscribed would keep the pop going, so no event would come.
	B->bAudioSubscribed = false; // as the media-service client's unsubscribe leaves it
	Fixture.Connections->AnswerTheirs(EResultCode::Success);
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"pop stopped"}) << "b's audio was the only one";
	ASSERT_TRUE(B->Links);
	EXPECT_FALSE(B->Links->Audio);
	EXPECT_TRUE(B->Links->Video);
	// The link was tied to the audio record and must vanish with it, although the participant and
	// its video are still there.
	EXPECT_FALSE(
		Fixture.AudioLinks->FindLink(EChannelDirection::Incoming, FServicesFixture::SessionId, FServicesFixture::ConferenceId, FString(u"Bob"))
			.HasValue());
	Fixture.Video->UnsubscribeFromParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"Bob");
	Fixture.RunTasks();
	Fixture.Connections->AnswerTheirs(EResultCode::Success);
	EXPECT_FALSE(B->Links);
	// Three codes: the video subscription, the audio unsubscription and the video unsubscription.
	// The first audio subscription was already taken out above.
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>(3, EResultCode::Success));
}

TEST(ChannelServices, SubscriptionsThatFailOrLoseTheirParticipantLeaveNothingBehind)
{
	FServicesFixture Fixture;
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", 0);
	Fixture.Audio->SubscribeToParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"b");
	Fixture.RunTasks();
	// The record and its container were made at call time, so a failed subscription has to take
	// both back.
	Fixture.Connections->AnswerTheirs(EResultCode::ChannelSubscribe);
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{EResultCode::ChannelSubscribe});
	EXPECT_FALSE(B->Links) << "no record and no empty container";

	Fixture.Stt->SubscribeToParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"b");
	Fixture.RunTasks();
	// Removed after the operation has started but before its answer. The completion then finds no
	// participant, and the success it is handed must reach the caller as UnknownParticipant.
	Fixture.Conference->Participants.Remove(FString(u"b"));
	Fixture.Connections->AnswerTheirs(EResultCode::Success);
	EXPECT_EQ(Fixture.TakeResults(), std::vector<EResultCode>{EResultCode::UnknownParticipant}) << "the participant left meanwhile";
}

TEST(ChannelServices, UnsubscribeRefusesQuietlyWhatIsNotThere)
{
	FRtcpLogLevels Levels;
	FServicesFixture Fixture;
	// The participant exists but has no links, so the second call below gets past the id check and
	// fails on the missing channel.
	Fixture.AddParticipant(u"b", 0);
	FCapturedLogLines Log;
	// Three refusals in a row: an empty id, a participant without a subscription, and an unknown
	// conference. All of them answer inside the call, so the codes below come in the same order.
	Fixture.Audio->UnsubscribeFromParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"");
	Fixture.Audio->UnsubscribeFromParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, FServicesFixture::ConferenceId, u"b");
	Fixture.Audio->UnsubscribeFromParticipantChannel(Fixture.Recorder(), FServicesFixture::SessionId, 99, u"b");
	EXPECT_EQ(Fixture.TakeResults(),
		(std::vector<EResultCode>{EResultCode::UnknownParticipant, EResultCode::UnknownChannel, EResultCode::UnknownConference}));
	// Subscribing with an empty id logs an error, as the table above shows; unsubscribing with one
	// returns the code without such a line.
	EXPECT_TRUE(LinesWith(Log, "Error: LibRTCCore: Unsubscribe").empty()) << Log.Text();
	EXPECT_TRUE(LinesWith(Log, "Participant ID is empty").empty()) << "only the lookup's warning";
	EXPECT_EQ(Fixture.Conference->Tasks.Num(), 0);
}

TEST(ChannelServices, TheParticipantInterfaceSharesTheServicesLife)
{
	FServicesFixture Fixture;
	const TWeakRef<FAudioChannel> Weak(Fixture.Audio);
	// This pointer shares the ownership of Fixture.Audio but points at the interface part inside
	// it, so holding the interface counts as holding the whole service.
	TStrongPtr<IParticipantChannel> Interface(Fixture.Audio, &Fixture.Audio->GetParticipantChannelPart());
	// Drops the fixture's own reference, which leaves Interface as the last strong one. The
	// service's two pointers to itself are weak and do not keep it.
	Fixture.Audio.Reset();
	EXPECT_TRUE(Weak.Acquire()) << "the interface keeps the service";
	Interface.Reset();
	// If anything else, such as the storage or the links, held the service strongly, it would
	// still be alive here.
	EXPECT_FALSE(Weak.Acquire());
}
} // namespace
