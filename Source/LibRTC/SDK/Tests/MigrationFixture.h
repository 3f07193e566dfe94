// The migration manager on records the tests build, with the transports replaced: a connection
// service that holds every join, leave, publish and subscribe until the test answers it, a channel
// service and a conference service that record what reaches them, and the real storage, link
// registries, events handler, notifier and session registry. The client's callbacks record each
// event as a line, in order.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Migration/MigrationManager.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Sessions/SessionRegistry.h"
#include "String/CharConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace MigrationTesting
{
using namespace LibRtc;

// Passes the length explicitly and builds the string from the converted length, so the result does
// not depend on a terminator.
inline std::string Utf8(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// Each request is written to the trace and put in a list with its completion; nothing completes
// until the test calls the matching Answer method. A test can thus choose the order of answers and
// look at the state between a request and its result.
class FHeldConnectionService final : public FConnectionService
{
public:
	// Also used for held leaves, which have the same completion type.
	struct FHeldJoin
	{
		TStrongPtr<FConference> Conference;
		FJoinCompletion Done;
	};
	struct FHeldPublish
	{
		std::string Media;
		TStrongPtr<FConference> Conference;
		FPublishCompletion Done;
	};
	struct FHeldSubscribe
	{
		// Together with Id this is the key an answer is matched by: "Audio", "Data", "Stt" or
		// "Video".
		std::string Media;
		FString Id;
		TStrongPtr<FConference> Conference;
		FSubscribeCompletion Done;
	};

	// The base gets only empty arguments, so code under test should reach this service through the
	// methods overridden here.
	explicit FHeldConnectionService(std::vector<std::string>& InTrace)
		: FConnectionService({}, {}, {}, {}, {}, {})
		, Trace(InTrace)
	{
	}

	void JoinConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Done) override
	{
		Trace.push_back("join " + Utf8(Conference->Settings.MediaServerUrl));
		Joins.push_back({Conference, std::move(Done)});
	}
	void LeaveConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Done) override
	{
		Trace.push_back("leave " + Utf8(Conference->Settings.MediaServerUrl));
		Leaves.push_back({Conference, std::move(Done)});
	}
	// Done is already this method's own copy, so the helper takes it by reference and moves it
	// into the list.
	void PublishAudio(const TStrongPtr<FConference>& Conference, FPublishCompletion Done) override { Publish("Audio", Conference, Done); }
	void PublishData(const TStrongPtr<FConference>& Conference, FPublishCompletion Done) override { Publish("Data", Conference, Done); }
	void PublishVideo(const TStrongPtr<FConference>& Conference, FPublishCompletion Done) override { Publish("Video", Conference, Done); }
	void SubscribeAudio(const TStrongPtr<FConference>& Conference, const FString& Id, FSubscribeCompletion Done) override
	{
		Subscribe("Audio", Conference, Id, Done);
	}
	void SubscribeData(const TStrongPtr<FConference>& Conference, const FString& Id, FSubscribeCompletion Done) override
	{
		Subscribe("Data", Conference, Id, Done);
	}
	void SubscribeStt(const TStrongPtr<FConference>& Conference, const FString& Id, FSubscribeCompletion Done) override
	{
		Subscribe("Stt", Conference, Id, Done);
	}
	void SubscribeVideo(const TStrongPtr<FConference>& Conference, const FString& Id, FSubscribeCompletion Done) override
	{
		Subscribe("Video", Conference, Id, Done);
	}

	// Answers the oldest held join. With none held the assertion fails and returns from this
	// method only; the test itself goes on.
	void AnswerJoin(int32 Code, const FString& Message = FString())
	{
		ASSERT_FALSE(Joins.empty());
		// Moved out and erased before the completion runs, because the completion may start
		// another join, and adding to the vector would invalidate a reference into it. The other
		// Answer methods keep the same order.
		FHeldJoin Held = std::move(Joins.front());
		Joins.erase(Joins.begin());
		Held.Done.Invoke(Held.Conference, Code, Message);
	}
	void AnswerLeave(int32 Code)
	{
		ASSERT_FALSE(Leaves.empty());
		FHeldJoin Held = std::move(Leaves.front());
		Leaves.erase(Leaves.begin());
		Held.Done.Invoke(Held.Conference, Code, FString());
	}
	// Answers the first held publish of this medium and leaves the others in place, so media can
	// be answered in another order than they were asked for.
	void AnswerPublish(const std::string& Media, EResultCode Code)
	{
		for (size_t Index = 0; Index < Publishes.size(); ++Index)
		{
			if (Publishes[Index].Media == Media)
			{
				FHeldPublish Held = std::move(Publishes[Index]);
				Publishes.erase(Publishes.begin() + static_cast<std::ptrdiff_t>(Index));
				// The channels are read at the time of the answer, so they are the ones the own
				// participant has now, not those from the time of the request.
				Held.Done.Invoke(Held.Conference, Held.Conference->OwnParticipant->Channels, Code);
				// The loop must not go on: the erase has shifted the entries and the completion
				// may have added more.
				return;
			}
		}
		ADD_FAILURE() << "no publish of " << Media << " held";
	}
	// Answers as the connection service does: the participant found and its channel set.
	void AnswerSubscribe(const std::string& Media, const std::string& Id, EResultCode Code)
	{
		// Medium and id must both match, and the id is compared exactly, case included. If the
		// same subscription is held twice, the older one is answered.
		for (size_t Index = 0; Index < Subscribes.size(); ++Index)
		{
			if (Subscribes[Index].Media == Media && Utf8(Subscribes[Index].Id) == Id)
			{
				FHeldSubscribe Held = std::move(Subscribes[Index]);
				Subscribes.erase(Subscribes.begin() + static_cast<std::ptrdiff_t>(Index));
				// Looked up now rather than when the request was held, so a participant who has
				// left meanwhile gives an empty pointer, and the completion then gets empty links
				// too.
				const TStrongPtr<FParticipant> Participant = Held.Conference->GetParticipantById(u"Test", Held.Id);
				Held.Done.Invoke(Held.Conference, Participant, Participant ? Participant->Links : TStrongPtr<FIncomingConnection>(), Code);
				return;
			}
		}
		// Reached only when nothing matched. The failure is not fatal, so the test continues and
		// its later checks still report.
		ADD_FAILURE() << "no subscribe of " << Media << " for " << Id << " held";
	}

	std::vector<FHeldJoin> Joins;
	std::vector<FHeldJoin> Leaves;
	std::vector<FHeldPublish> Publishes;
	std::vector<FHeldSubscribe> Subscribes;

private:
	void Publish(const char* Media, const TStrongPtr<FConference>& Conference, FPublishCompletion& Done)
	{
		Trace.push_back(std::string("publish ") + Media);
		Publishes.push_back({Media, Conference, std::move(Done)});
	}
	// Writes lines such as "subscribe Audio bob", then holds the request. Done is moved from, so a
	// caller must not use it afterwards.
	void Subscribe(const char* Media, const TStrongPtr<FConference>& Conference, const FString& Id, FSubscribeCompletion& Done)
	{
		Trace.push_back(std::string("subscribe ") + Media + " " + Utf8(Id));
		Subscribes.push_back({Media, Id, Conference, std::move(Done)});
	}

	// Refers to the fixture's vector, so lines from the three replaced services stand in one list,
	// in the order the calls came.
	std::vector<std::string>& Trace;
};

// Puts channel requests in the shared trace and answers them at once, unlike the connection
// service, which holds them.
class FRecordingChannels final : public FChannelService
{
public:
	explicit FRecordingChannels(std::vector<std::string>& InTrace)
		: FChannelService({}, {}, {}, {}, {})
		, Trace(InTrace)
	{
	}
	// The checks for a start are traced, those for a stop are not, so an expected trace should
	// list only "push check" and "pop check".
	void CheckPushAudioStarted(const TStrongPtr<FConference>&) override { Trace.push_back("push check"); }
	void CheckPushAudioStopped(const TStrongPtr<FConference>&) override {}
	void CheckPopAudioStarted(const TStrongPtr<FConference>&) override { Trace.push_back("pop check"); }
	void CheckPopAudioStopped(const TStrongPtr<FConference>&) override {}
	void UpdatePreferredQuality(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingVideoChannel>&, uint32 Width, uint32 Height, uint32 FrameRate, FOnCompleted OnCompleted) override
	{
		// A request of 640 by 360 at 30 for "bob" gives the line "quality bob 640x360@30".
		Trace.push_back("quality " + Utf8(Participant->Id) + " " + std::to_string(Width) + "x" + std::to_string(Height) + "@"
			+ std::to_string(FrameRate));
		// Runs inside the call, so the caller sees the result before UpdatePreferredQuality
		// returns.
		OnCompleted.Invoke(QualityResult);
	}
	// A test sets this before the call to choose the result the completion gets.
	EResultCode QualityResult = EResultCode::Success;

private:
	std::vector<std::string>& Trace;
};

// Traces block changes, as in "block bob 1" for blocking and "block bob 0" for unblocking, and
// reports success for each.
class FRecordingConferenceService final : public FConferenceService
{
public:
	explicit FRecordingConferenceService(std::vector<std::string>& InTrace)
		: FConferenceService({}, {})
		, Trace(InTrace)
	{
	}
	EResultCode ChangeParticipantBlockState(const TStrongPtr<FConference>&, const FString& Id, bool bBlock) override
	{
		Trace.push_back("block " + Utf8(Id) + " " + std::to_string(bBlock ? 1 : 0));
		return EResultCode::Success;
	}

private:
	std::vector<std::string>& Trace;
};

// What a participant of the old conference had subscribed.
struct FParticipantSetup
{
	const char16_t* Id = u"bob";
	bool bAudio = false;
	bool bData = false;
	bool bStt = false;
	bool bVideo = false;
	// The two mute flags count only together with the subscription of their medium, since they are
	// passed to the channel made for it.
	bool bAudioMuted = false;
	bool bVideoMuted = false;
	bool bBlocked = false;
	// Stored on the video channel, so it has no effect unless bVideo is set.
	TMaybe<FPreferredVideoQuality> Quality = {};
};

// Wires the real manager, events handler, notifier and storage to the three replaced services. A
// test builds the old conference with JoinedConference, starts the migration on Manager, answers
// held requests through Connections, and compares TakeTrace and TakeEvents with the expected
// lines.
class FMigrationFixture : public ::testing::Test
{
public:
	static constexpr uint64 Session = 1;
	// The old and the new conference share this pair of ids. A test that needs the old one after
	// the migration starts must keep the pointer JoinedConference returned.
	static constexpr uint64 ConferenceId = 7;

	FMigrationFixture()
		: Storage(MakeStrong<FConferenceStorage>())
		, Notifier(MakeStrong<FConferenceEventNotifier>())
		, Sessions(MakeStrong<FSessionRegistry>())
		, Channels(MakeStrong<FRecordingChannels>(Trace))
		, Connections(MakeStrong<FHeldConnectionService>(Trace))
		, ConferenceService(MakeStrong<FRecordingConferenceService>(Trace))
	{
		// Filled before the manager is built, which gets the same registries that JoinedConference
		// later adds its links to.
		Links = FMigrationLinks{MakeStrong<FAudioChannelLinks>(), MakeStrong<FDataChannelLinks>(), MakeStrong<FVideoChannelLinks>()};
		Handler = MakeStrong<FConferenceEventsHandler>(Notifier, Storage, TStrongPtr<FChannelService>(Channels));
		Manager = MakeStrong<FMigrationManager>(TStrongPtr<FConnectionService>(Connections), Storage, Links, Handler, Notifier, Sessions,
			TStrongPtr<FChannelService>(Channels), TStrongPtr<FConferenceService>(ConferenceService));
		// Can only be set once a strong pointer exists, so it follows construction and comes
		// before any migration is started.
		Manager->WeakSelf = Manager;
		// The session has to exist before TickSeconds can ask for its tick service.
		Sessions->InitSession(Session);
	}
	// Runs while the members are still alive, as they are destroyed only after this body.
	~FMigrationFixture() override { Sessions->ShutdownSession(Session); }

	// Callables that write one readable line for each event. They capture the fixture, so a
	// conference that holds them must not raise events after the fixture is gone.
	FConferenceClientCallables Recording()
	{
		FConferenceClientCallables Client;
		Client.NotifyError = [this](uint64, uint64, int32 Code, const FString& Message) {
			Event("error " + std::to_string(Code) + " '" + Utf8(Message) + "'");
		};
		Client.NotifyMigrationFinished = [this](uint64, uint64, int32 Code) { Event("migration finished " + std::to_string(Code)); };
		Client.NotifyParticipantsJoined = [this](uint64, uint64, const TArray<FJoinedParticipant>& Joined) {
			// One line for each participant, so a single notification about two people gives two
			// lines and the grouping does not show.
			for (const FJoinedParticipant& Participant : Joined)
			{
				Event("joined " + Utf8(Participant.Id));
			}
		};
		Client.NotifyParticipantsLeft = [this](uint64, uint64, const TArray<FString>& Ids) {
			for (const FString& Id : Ids)
			{
				Event("left " + Utf8(Id));
			}
		};
		Client.NotifyParticipantAudioMuteChanged = [this](uint64, uint64, const FString& Id, bool bMuted, int32 Reason) {
			Event("audio mute " + Utf8(Id) + " " + std::to_string(bMuted ? 1 : 0) + " " + std::to_string(Reason));
		};
		Client.NotifyParticipantVideoMuteChanged = [this](uint64, uint64, const FString& Id, bool bMuted, int32 Reason) {
			Event("video mute " + Utf8(Id) + " " + std::to_string(bMuted ? 1 : 0) + " " + std::to_string(Reason));
		};
		Client.NotifyParticipantAudioChannelOpened = [this](uint64, uint64, const FString& Id) { Event("audio opened " + Utf8(Id)); };
		Client.NotifyParticipantDataChannelOpened = [this](uint64, uint64, const FString& Id) { Event("data opened " + Utf8(Id)); };
		Client.NotifyParticipantVideoChannelOpened = [this](uint64, uint64, const FString& Id) { Event("video opened " + Utf8(Id)); };
		Client.NotifyParticipantAudioChannelFailed = [this](uint64, uint64, const FString& Id, int32 Code) {
			Event("audio failed " + Utf8(Id) + " " + std::to_string(Code));
		};
		Client.NotifyParticipantDataChannelFailed = [this](uint64, uint64, const FString& Id, int32 Code) {
			Event("data failed " + Utf8(Id) + " " + std::to_string(Code));
		};
		Client.NotifyParticipantSttChannelFailed = [this](uint64, uint64, const FString& Id, int32 Code) {
			Event("stt failed " + Utf8(Id) + " " + std::to_string(Code));
		};
		Client.NotifyParticipantVideoChannelFailed = [this](uint64, uint64, const FString& Id, int32 Code) {
			Event("video failed " + Utf8(Id) + " " + std::to_string(Code));
		};
		Client.NotifyOwnAudioChannelFailed = [this](uint64, uint64, int32 Code) { Event("own audio failed " + std::to_string(Code)); };
		Client.NotifyPushAudioStarted = [this](uint64, uint64) { Event("push started"); };
		Client.NotifyPushAudioStopped = [this](uint64, uint64) { Event("push stopped"); };
		Client.NotifyPopAudioStarted = [this](uint64, uint64) { Event("pop started"); };
		Client.NotifyPopAudioStopped = [this](uint64, uint64) { Event("pop stopped"); };
		Client.NotifyAudioFrameReceived = [this](uint64, uint64, const FString& Id, const FAudioFrame&) { Event("audio frame " + Utf8(Id)); };
		Client.NotifyDataReceived = [this](uint64, uint64, const FString& Id, TArrayView<const uint8> Data) {
			// Only the number of bytes is kept: three bytes from "bob" give "data bob 3".
			Event("data " + Utf8(Id) + " " + std::to_string(Data.Num()));
		};
		Client.NotifyConnectionTerminated = [this](uint64, uint64) { Event("disconnected"); };
		return Client;
	}

	// The conference as joined on the first server, registered in the storage.
	TStrongPtr<FConference> JoinedConference(EMigrationMode Mode, bool bOwnAudio, const std::vector<FParticipantSetup>& Participants = {})
	{
		FConferenceSettings Settings;
		Settings.Name = u"room";
		Settings.MediaServerUrl = u"wss://one.example/room";
		Settings.Ticket = u"t1";
		Settings.MigrationMode = static_cast<int32>(Mode);
		// Creating the conference through the storage also registers it, which is what lets
		// Current find it.
		TStrongPtr<FConference> Conference =
			Storage->CreateConference(Session, ConferenceId, u"own", Settings, 0, 0, 0, FConferenceCallbacks(Recording()), {});
		// Set by hand, as no join is run for the old conference; the trace therefore starts empty.
		Conference->Status = EConferenceStatus::Involved;
		if (bOwnAudio)
		{
			TStrongPtr<FOutgoingConnection> Own = MakeStrong<FOutgoingConnection>();
			Own->Audio = MakeStrong<FOutgoingAudioChannel>();
			Own->Audio->SetActive();
			FAudioChannelLink Value;
			Value.OwnChannel = Own->Audio;
			// The own side is registered as outgoing with an empty participant id, where an
			// incoming link has the participant's id. The handle is kept on the channel, so the
			// link can be reached from it.
			Own->Audio->LinkHandle = Links.Audio->AddLink(EChannelDirection::Outgoing, Session, ConferenceId, FString(), Value);
			Conference->OwnParticipant->Channels = Own;
			Conference->OwnParticipant->AudioState = 0;
		}
		for (const FParticipantSetup& Setup : Participants)
		{
			TStrongPtr<FParticipant> Participant = AddParticipant(Conference, Setup.Id);
			Participant->bBlocked = Setup.bBlocked;
			// A participant with no subscription keeps its Links pointer empty, which gives tests
			// the case of someone who was only present. The block flag is set before this, so it
			// applies here too.
			if (!Setup.bAudio && !Setup.bData && !Setup.bStt && !Setup.bVideo)
			{
				continue;
			}
			Participant->Links = MakeStrong<FIncomingConnection>();
			if (Setup.bAudio)
			{
				Participant->bAudioSubscribed = true;
				// The mute state goes in through the constructor, so the channel is muted from the
				// start and no mute event is raised by the setup.
				Participant->Links->Audio = MakeStrong<FIncomingAudioChannel>(Setup.bAudioMuted);
				FAudioChannelLink Value;
				Value.ParticipantChannel = Participant->Links->Audio;
				// Audio is the only medium registered in its link registry here. Data, STT and
				// video get just the subscribed flag and the channel object.
				Participant->Links->Audio->LinkHandle = Links.Audio->AddLink(EChannelDirection::Incoming, Session, ConferenceId, Setup.Id, Value);
			}
			if (Setup.bData)
			{
				Participant->bDataSubscribed = true;
				Participant->Links->Data = MakeStrong<FIncomingDataChannel>();
			}
			if (Setup.bStt)
			{
				Participant->bSttSubscribed = true;
				Participant->Links->Stt = MakeStrong<FIncomingSttChannel>();
			}
			if (Setup.bVideo)
			{
				Participant->bVideoSubscribed = true;
				Participant->Links->Video = MakeStrong<FIncomingVideoChannel>(Setup.bVideoMuted);
				Participant->Links->Video->PreferredQuality = Setup.Quality;
			}
		}
		return Conference;
	}

	// Changes the record only and tells nobody, which suits the old conference's setup. JoinNew
	// adds the notification.
	static TStrongPtr<FParticipant> AddParticipant(const TStrongPtr<FConference>& Conference, const char16_t* Id)
	{
		TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
		Participant->Id = Id;
		Conference->Participants.Put(Participant->Id, Participant);
		return Participant;
	}

	TStrongPtr<FConference> New() const { return Current(); }
	// Asks whether the conference is there first, so that a test can call this after it was
	// removed and get an empty pointer.
	TStrongPtr<FConference> Current() const { return Storage->Contains(Session, ConferenceId) ? Storage->GetConference(Session, ConferenceId) : TStrongPtr<FConference>(); }

	// The new conference learns of a participant, as the media-service client reports it.
	TStrongPtr<FParticipant> JoinNew(const char16_t* Id)
	{
		// There must be a current conference, as AddParticipant uses the pointer without a check.
		// In a migration that means calling this after the new conference has taken its place in
		// the storage.
		const TStrongPtr<FConference> Conference = Current();
		TStrongPtr<FParticipant> Participant = AddParticipant(Conference, Id);
		TArray<TStrongPtr<FParticipant>> Joined;
		Joined.Add(Participant);
		// Comes after the participant is in the record, so whoever handles the notification can
		// already find it there.
		Notifier->NotifyParticipantsJoined(Conference, Joined);
		return Participant;
	}

	// Moves the session's clock by hand, so a test can get past a delay without waiting for it.
	void TickSeconds(float Seconds) { Sessions->GetTickService(Session)->Tick(Seconds); }

	// Appends without a lock, so the recording callables must run on the test's own thread. A test
	// that delivers from other threads has to put its own callable in place first.
	void Event(std::string Line) { Events.push_back(std::move(Line)); }
	// Leaves the list empty, so each call gives only the lines since the last one and a test can
	// check a migration step by step.
	std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }
	std::vector<std::string> TakeTrace() { return std::exchange(Trace, {}); }

	// Must stay above the services: they take a reference to it when they are built, and being
	// declared first it is also destroyed after them.
	std::vector<std::string> Trace;
	std::vector<std::string> Events;
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FConferenceEventNotifier> Notifier;
	TStrongPtr<FSessionRegistry> Sessions;
	FMigrationLinks Links;
	TStrongPtr<FRecordingChannels> Channels;
	TStrongPtr<FHeldConnectionService> Connections;
	TStrongPtr<FRecordingConferenceService> ConferenceService;
	TStrongPtr<FConferenceEventsHandler> Handler;
	TStrongPtr<FMigrationManager> Manager;
};
} // namespace MigrationTesting
