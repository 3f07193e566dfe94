// The conference event chain over real parts: the events handler and the notifier, a conference
// registered in a storage, a channel service that records the calls the handler makes of it, and
// client callbacks that record each call as "Entry(session,conference,args...)" in one trace,
// together with the channel-service calls, in the order they happen.
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/ReceivedVideoFrame.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Services/ChannelService.h"
#include "TestText.h"

#include "CapturedLogLines.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace EventChainFixture
{
using namespace LibRtc;

// The Text overloads give each argument type one fixed spelling in the trace. Record picks among
// them by overload resolution, so a callback that passes a type without an overload here does not
// compile, and changing a spelling changes every expected trace line that holds such a value.
inline std::string Text(int32 Value)
{
	return std::to_string(Value);
}
inline std::string Text(uint64 Value)
{
	return std::to_string(Value);
}
inline std::string Text(bool bValue)
{
	return bValue ? "1" : "0";
}
inline std::string Text(const FString& Value)
{
	return Utf8Of(Value);
}
// Ids are joined with commas inside brackets: two ids a and b give "[a,b]", and an empty array
// gives "[]", so an empty list still shows as an argument.
inline std::string Text(const TArray<FString>& Ids)
{
	std::string Out = "[";
	for (int32 Index = 0; Index < Ids.Num(); ++Index)
	{
		Out += (Index ? "," : "") + Utf8Of(Ids[Index]);
	}
	return Out + "]";
}
// Each participant's metadata follows its id in braces, as in "[a{k=v},b]". Entries come out in
// the iteration order of Metadata, which an expected line with several entries depends on.
inline std::string Text(const TArray<FJoinedParticipant>& Joined)
{
	std::string Out = "[";
	for (int32 Index = 0; Index < Joined.Num(); ++Index)
	{
		Out += (Index ? "," : "") + Utf8Of(Joined[Index].Id);
		for (const auto& Entry : Joined[Index].Metadata)
		{
			Out += "{" + Utf8Of(Entry.Key) + "=" + Utf8Of(Entry.Value) + "}";
		}
	}
	return Out + "]";
}
// The length comes from the view, so the bytes need no terminating zero and a zero byte inside the
// data stays in the text.
inline std::string Text(TArrayView<const uint8> Data)
{
	return std::string(reinterpret_cast<const char*>(Data.GetData()), static_cast<size_t>(Data.Num()));
}
inline std::string Text(const FControlSecondaryState& State)
{
	return "secondary " + Text(State.bEnabled) + " " + Text(State.bAudioSendingEnabled);
}
// An absent region is written as "region none", because Get may only be asked for once HasValue
// has answered true.
inline std::string Text(const FConferenceEndInfo& Info)
{
	return "region " + (Info.RegionName.HasValue() ? Utf8Of(Info.RegionName.Get()) : std::string("none"));
}
// Only the sample count reaches the trace; two frames with equal counts and different samples read
// the same.
inline std::string Text(const FAudioFrame& Frame)
{
	return "audio " + std::to_string(Frame.SampleCount);
}
inline std::string Text(const FReceivedVideoFrame& Frame)
{
	return "video " + std::to_string(Frame.FrameType) + " " + std::to_string(Frame.Rotation);
}

// Records what the handler asks of the channel service.
class FRecordingChannelService final : public FChannelService
{
public:
	// The trace is kept by reference, so the vector must outlive this service. The base class is
	// built from empty arguments, and the overrides only record, without calling into it.
	explicit FRecordingChannelService(std::vector<std::string>& InTrace)
		: FChannelService({}, {}, {}, {}, {})
		, Trace(InTrace)
	{
	}
	// The overrides record the bare method name and ignore their arguments, so these lines carry
	// no parentheses or ids and are easy to tell from client callbacks such as "Entry(3,4)".
	void CheckPushAudioStarted(const TStrongPtr<FConference>&) override { Trace.push_back("CheckPushAudioStarted"); }
	void CheckPushAudioStopped(const TStrongPtr<FConference>&) override { Trace.push_back("CheckPushAudioStopped"); }
	void CheckPopAudioStarted(const TStrongPtr<FConference>&) override { Trace.push_back("CheckPopAudioStarted"); }
	void CheckPopAudioStopped(const TStrongPtr<FConference>&) override { Trace.push_back("CheckPopAudioStopped"); }
	void RemoteMuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>&) override { Trace.push_back("RemoteMuteAudio"); }
	void RemoteUnmuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>&) override
	{
		Trace.push_back("RemoteUnmuteAudio");
	}
	void RemoteMuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>&) override { Trace.push_back("RemoteMuteVideo"); }
	void RemoteUnmuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>&) override
	{
		Trace.push_back("RemoteUnmuteVideo");
	}

private:
	std::vector<std::string>& Trace;
};

// Member order matters here: members are built from top to bottom, so the trace exists before the
// service that refers to it, and the handler comes after the three parts it is given. The
// recorders capture this, so the object must stay where it was built and must not be copied or
// moved.
struct FEventChain
{
	// The two ids differ, so a call that swaps session and conference shows up as "(4,3" instead
	// of "(3,4".
	static constexpr uint64 SessionId = 3;
	static constexpr uint64 ConferenceId = 4;

	std::vector<std::string> Trace;
	// How many lines Log held when each client callback ran (with Log set).
	std::vector<size_t> LinesAtCallback;
	// Not owned. A test that sets it must keep the captured log alive while callbacks can still
	// run; while it is null, each callback records 0 lines.
	const FCapturedLogLines* Log = nullptr;
	// Read when the callback runs, not when it is installed, so a test can change the answer
	// between two events.
	bool bAcceptForceReconnect = false;

	TStrongPtr<FConferenceStorage> Storage = MakeStrong<FConferenceStorage>();
	TStrongPtr<FRecordingChannelService> Channels = MakeStrong<FRecordingChannelService>(Trace);
	TStrongPtr<FConferenceEventNotifier> Notifier = MakeStrong<FConferenceEventNotifier>();
	TStrongPtr<FConferenceEventsHandler> Handler = MakeStrong<FConferenceEventsHandler>(Notifier, Storage, Channels);
	TStrongPtr<FConference> Conference;

	explicit FEventChain(FConferenceSettings Settings = FConferenceSettings())
	{
		// This needs the finished strong pointer, which the notifier cannot have inside its own
		// constructor, so it is set here, before the conference is created.
		Notifier->WeakSelf = Notifier;
		// The conference is created through the same Storage that Handler was given, and its
		// callbacks write to this object's trace. The message id generator is passed as a null
		// pointer.
		Conference = Storage->CreateConference(SessionId, ConferenceId, u"own-participant", Settings, 0, 0, 0, FConferenceCallbacks(Recorders()),
			TStrongPtr<FMessageIdGenerator>());
	}

	// Builds one line from the entry name, both ids and the remaining arguments in call order:
	// with true and 5 as extra arguments it is "Entry(3,4,1,5)", and with none the fold adds
	// nothing and leaves "Entry(3,4)".
	template <typename... TArgs>
	void Record(const char* Entry, uint64 Session, uint64 ConferenceKey, const TArgs&... Args)
	{
		std::string Line = std::string(Entry) + "(" + Text(Session) + "," + Text(ConferenceKey);
		((Line += "," + Text(Args)), ...);
		Trace.push_back(Line + ")");
		// Exactly one count is added per client callback, while Trace also receives
		// channel-service lines. The two vectors therefore do not share indices once the service
		// has been called.
		LinesAtCallback.push_back(Log ? Log->Lines().size() : 0);
	}

	FConferenceClientCallables Recorders()
	{
		FConferenceClientCallables Client;
// The generic lambda takes whatever arguments a callback has, so one macro serves both kinds of
// entry in the callback list. Values arrive as const references, hence a callback that must answer
// through an argument cannot be written this way.
#define EVENT_CHAIN_RECORD(Name, Args)                                                                                            \
	Client.Name = [this](uint64 Session, uint64 ConferenceKey, const auto&... Values) { Record(#Name, Session, ConferenceKey, Values...); };
		LIBRTC_CONFERENCE_CALLBACKS(EVENT_CHAIN_RECORD, EVENT_CHAIN_RECORD)
#undef EVENT_CHAIN_RECORD
		Client.NotifyForceReconnectRequested = [this](uint64 Session, uint64 ConferenceKey, bool& bAccept) {
			Record("NotifyForceReconnectRequested", Session, ConferenceKey);
			// The answer goes back through the reference parameter, which is why this callback has
			// a lambda of its own, assigned after the macro has run.
			bAccept = bAcceptForceReconnect;
		};
		return Client;
	}

	// A participant in the conference's set, 13 characters long so that its id is abbreviated.
	TStrongPtr<FParticipant> AddParticipant(const FString& Id = u"participant-b")
	{
		TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
		Participant->Id = Id;
		// The set gets a second strong pointer to the same object, so what a test changes through
		// the returned pointer is also seen through the conference.
		Conference->Participants.Put(Id, TStrongPtr<FParticipant>(Participant));
		return Participant;
	}
	// Creates the outgoing connection on first use and returns the field itself by reference, so a
	// caller can fill it or replace it. The reference is good only as long as the own participant
	// lives.
	TStrongPtr<FOutgoingConnection>& OwnChannels()
	{
		if (!Conference->OwnParticipant->Channels)
		{
			Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
		}
		return Conference->OwnParticipant->Channels;
	}
};

// A participant's records in one line, for the rows that check them.
inline std::string StateOf(const FParticipant& Participant)
{
	std::string Out = "audio " + std::to_string(Participant.AudioState) + " video " + std::to_string(Participant.VideoState) + " data "
		+ std::to_string(Participant.DataState) + " muted " + Text(Participant.bIsAudioMuted) + "/" + std::to_string(Participant.AudioMuteReason)
		+ " video muted " + Text(Participant.bIsVideoMuted) + " screencast " + Text(Participant.bScreencast) + " speaking "
		+ Text(Participant.bIsSpeaking) + " data subscribed " + Text(Participant.bDataSubscribed);
	// The incoming parts are added only when the link and its channel exist, so a missing channel
	// differs from an unmuted one, which reads "incoming audio muted 0".
	if (Participant.Links && Participant.Links->Audio)
	{
		Out += " incoming audio muted " + std::to_string(Participant.Links->Audio->bMuted.load());
	}
	if (Participant.Links && Participant.Links->Video)
	{
		Out += " incoming video muted " + std::to_string(Participant.Links->Video->bMuted.load());
	}
	return Out;
}
} // namespace EventChainFixture
