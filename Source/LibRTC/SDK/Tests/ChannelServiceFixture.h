// The channel layer over scripted parts: a connected conference of the real media-service client on
// fake WebSockets (what it sends is read back), the session's real tick service ticked by the test,
// a signalling thread whose tasks wait until the test runs them, RTCP channels that record what
// they were told, and a notifier that records the push/pop audio events and received frames.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Events/ConferenceEventsHandler.h"
#include "MediaServiceClientFixture.h"
#include "MediaStreamFakes.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "Services/ChannelService.h"
#include "Services/ConnectionService.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ChannelServiceFixture
{
using namespace LibRtc;

// Each override turns its notification into one line of text, so a test can compare the whole run
// of events, order included, with a list of strings. Frames may be reported from another thread
// than the one that reads the list, which is why both Record and Take go through the mutex.
class FRecordingNotifier final : public FConferenceEventNotifier
{
public:
	void NotifyPushAudioStarted(const TStrongPtr<FConference>&) override { Record("push started"); }
	void NotifyPushAudioStopped(const TStrongPtr<FConference>&) override { Record("push stopped"); }
	void NotifyPopAudioStarted(const TStrongPtr<FConference>&) override { Record("pop started"); }
	void NotifyPopAudioStopped(const TStrongPtr<FConference>&) override { Record("pop stopped"); }
	void NotifyParticipantDataChannelOpened(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant) override
	{
		Record("data opened " + Utf8Of(Participant->Id));
	}
	void NotifyParticipantDataChannelClosed(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant) override
	{
		Record("data closed " + Utf8Of(Participant->Id));
	}
	void NotifyAudioFrameReceived(const TStrongPtr<FConference>&, const FString& ParticipantId, const FAudioFrame&) override
	{
		Record("frame " + Utf8Of(ParticipantId));
	}
	void NotifyOwnAudioChannelFailed(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>&, int32 Code) override
	{
		Record("own audio failed " + std::to_string(Code));
	}
	void NotifyOwnVideoChannelFailed(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>&, int32 Code) override
	{
		Record("own video failed " + std::to_string(Code));
	}
	void NotifyOwnDataChannelFailed(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingDataChannel>&, int32 Code) override
	{
		Record("own data failed " + std::to_string(Code));
	}
	void NotifyParticipantAudioChannelFailed(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingAudioChannel>&, int32 Code) override
	{
		Record("audio failed " + Utf8Of(Participant->Id) + " " + std::to_string(Code));
	}
	void NotifyParticipantVideoChannelFailed(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingVideoChannel>&, int32 Code) override
	{
		Record("video failed " + Utf8Of(Participant->Id) + " " + std::to_string(Code));
	}
	void NotifyVideoFrameReceived(const TStrongPtr<FConference>&, const FString& ParticipantId, const TStrongPtr<FParticipant>& Participant,
		std::unique_ptr<FDecodedVideoFrame>& Frame) override
	{
		// The frame arrives as a reference to its owning pointer and is only read, so it stays
		// with the caller; it must not be null. For id b and width 640 the line is "video frame b
		// with its participant 640", or "video frame b 640" when the participant is null.
		Record("video frame " + Utf8Of(ParticipantId) + (Participant ? " with its participant " : " ") + std::to_string(Frame->Width()));
	}
	std::vector<std::string> Take()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		// Copying out and emptying happen under one lock, so an event recorded meanwhile by
		// another thread lands in this result or in the next one, never in both or neither.
		return std::exchange(Events, {});
	}

private:
	void Record(std::string Line)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		Events.push_back(std::move(Line));
	}
	std::mutex Mutex;
	std::vector<std::string> Events;
};

// Records every SetMuted and SetEchoCancellation it is told, in order.
class FScriptedOutgoingAudio final : public FRtcpOutgoingAudioChannel
{
public:
	FScriptedOutgoingAudio()
		: FRtcpOutgoingAudioChannel(TStrongPtr<FAudioDeviceModule>(), TStrongPtr<AudioTrackInterface>())
	{
	}
	void SetMuted(bool bMuted) override { Mutes.push_back(bMuted); }
	void SetEchoCancellation(bool bEnabled) override { EchoCancellation.push_back(bEnabled); }
	// A plain vector without a lock: the thread that calls SetMuted and the one that reads the
	// list must be the same, or be ordered by the test.
	std::vector<bool> Mutes;
	std::vector<bool> EchoCancellation;
};

class FScriptedOutgoingVideo final : public FRtcpOutgoingVideoChannel
{
public:
	FScriptedOutgoingVideo()
		: FRtcpOutgoingVideoChannel(nullptr, TStrongPtr<VideoTrackInterface>())
	{
	}
	void SetMuted(bool bMuted) override { Mutes.push_back(bMuted); }
	std::vector<bool> Mutes;
};

// Nothing here runs on its own: signalling work waits for RunSignaling and posted game-thread work
// for Tick, so a test can look at the state between the steps. The signalling runners capture this
// fixture, so it must stay where it was built and outlive the calls that post tasks.
struct FChannelFixture
{
	MediaServiceClientFixture::FClientFixture Client;
	TStrongPtr<FRecordingNotifier> Notifier = MakeStrong<FRecordingNotifier>();
	TStrongPtr<FAudioChannelLinks> AudioLinks = MakeStrong<FAudioChannelLinks>();
	TStrongPtr<FChannelService> Service;
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	TStrongPtr<FConnectionService> Connections;
	std::deque<TCallable<void()>> Signaling;
	// An alias of the client fixture's own pointer, not a second owner: Conference.Reset() in a
	// test drops the client's reference as well. Client has to be declared above it.
	TStrongPtr<FConference>& Conference = Client.Conference;

	// bConnect: the conference is joined and has its media connection.
	explicit FChannelFixture(bool bConnect = true, FConferenceSettings Settings = MediaServiceClientFixture::FClientFixture::DefaultSettings())
		: Client(std::move(Settings))
	{
		Service = MakeStrong<FChannelService>(Notifier, Client.Client, AudioLinks, TStrongPtr<FRtcpClient>(), Client.Sessions);
		Service->WeakSelf = Service;
		// Both services push into the one deque, so their signalling tasks run in the order in
		// which they were posted, whichever service posted them.
		Service->SetSignalingRunnerForTesting([this](TCallable<void()> Task) { Signaling.push_back(std::move(Task)); });
		EventsHandler = MakeStrong<FConferenceEventsHandler>(Notifier, MakeStrong<FConferenceStorage>(), Service);
		Connections = MakeStrong<FConnectionService>(EventsHandler, TStrongPtr<FClientSetupHelper>(), Client.Client,
			Notifier, Client.Sessions, TStrongPtr<FRtcpClient>(), Service);
		Connections->WeakSelf = Connections;
		Connections->SetSignalingRunnerForTesting([this](TCallable<void()> Task) { Signaling.push_back(std::move(Task)); });
		if (bConnect)
		{
			Client.Connect();
			Conference->SetStatus(EConferenceStatus::Involved);
			// The result is dropped on purpose: the call moves Seen past what connecting sent, so
			// a test's first NewMessages begins with its own traffic.
			NewMessages();
		}
	}

	MediaStreamFakes::FFakeMediaConnection& Media()
	{
		// The cast is unchecked. It needs a conference that already has its media connection, so a
		// fixture built with bConnect false must be given a fake one first.
		return static_cast<MediaStreamFakes::FFakeMediaConnection&>(*Conference->RtcpConnectionWrapper->GetRtcpConnection());
	}
	void RunSignaling()
	{
		while (!Signaling.empty())
		{
			// The task leaves the queue before it runs, because it may post another one. The loop
			// picks that one up too, so the queue is empty on return.
			TCallable<void()> Task = std::move(Signaling.front());
			Signaling.pop_front();
			Task.Invoke();
		}
	}
	void Tick() { Client.Tick(0.01f); }
	// One WebRTC round trip: the signalling thread's work, then the tick it posts back to.
	void RoundTrip()
	{
		RunSignaling();
		Tick();
	}

	TStrongPtr<FParticipant> AddParticipant(const char16_t* Id, int32 AudioState = 0, bool bBlocked = false)
	{
		TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
		Participant->Id = Id;
		Participant->AudioState = AudioState;
		Participant->bBlocked = bBlocked;
		Conference->Participants.Put(FString(Id), Participant);
		return Participant;
	}
	// The own audio record as a published one: state 0, with a scripted RTCP channel unless told not.
	TStrongPtr<FOutgoingAudioChannel> OwnAudio(bool bMuted = false, bool bWithChannel = true)
	{
		TStrongPtr<FOutgoingAudioChannel> Record = MakeStrong<FOutgoingAudioChannel>(bMuted);
		if (bWithChannel)
		{
			Record->RtcpChannel = TStrongPtr<FRtcpOutgoingAudioChannel>(MakeStrong<FScriptedOutgoingAudio>());
		}
		// An existing container is kept, so video or data records already in it survive; just the
		// audio record is replaced.
		if (!Conference->OwnParticipant->Channels)
		{
			Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
		}
		Conference->OwnParticipant->Channels->Audio = Record;
		Conference->OwnParticipant->AudioState = 0;
		return Record;
	}
	static FScriptedOutgoingAudio& Scripted(const TStrongPtr<FOutgoingAudioChannel>& Record)
	{
		// Needs a record whose channel was made by OwnAudio with bWithChannel true. The reference
		// stays good only while something still holds that channel.
		return static_cast<FScriptedOutgoingAudio&>(*Record->RtcpChannel.Get());
	}
	// The messages sent since the last call (the join's own left out).
	std::vector<std::string> NewMessages()
	{
		const std::vector<std::string> All = Client.Factory->Sockets.empty() ? std::vector<std::string>() : Client.SentMessages();
		// With Seen at 3 and five messages in total, the last two are returned and Seen becomes 5.
		// The minimum keeps the start inside the list if it is ever shorter than Seen: the result
		// is then empty and counting goes on from the new size.
		std::vector<std::string> Fresh(All.begin() + static_cast<std::ptrdiff_t>(std::min(Seen, All.size())), All.end());
		Seen = All.size();
		return Fresh;
	}
	size_t Seen = 0;
};
} // namespace ChannelServiceFixture
