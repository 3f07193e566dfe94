/*
 * Builds, names and tears down the record of one conference, together with the small helpers it
 * relies on. The constructor makes the own participant, the id generator and the frame gate, then
 * takes the region and candidate use from the media-server URL; the factory adds the weak
 * self-reference afterwards. Work is only stored on the record, as named tasks or deferred events,
 * and something else runs it. At the end the signalling handlers come off before the socket is
 * closed. The frame gate is the part that media threads touch, and once closed it stays closed.
 */
#include "Conferences/Conference.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Conferences/MediaServerUrl.h"
#include "Platform/LibrarySettings.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"

#include "IWebSocket.h"

#include <sched.h>

namespace LibRtc
{
namespace
{
	// Process-wide and shared by every generator; the game thread alone takes ids.
	int32 GNextMessageId = 1;
} // namespace

int32 FMessageIdGenerator::NextMessageId()
{
	return GNextMessageId++;
}

const TCHAR* ConferenceStatusName(EConferenceStatus Status)
{
	switch (Status)
	{
	case EConferenceStatus::Involved:
		return u"Involved";
	case EConferenceStatus::Awaited:
		return u"Awaited";
	}
	return u"Unknown";
}

const TCHAR* CandidateStatusName(const TMaybe<ECandidateStatus>& Status)
{
	// No value at all is logged as "Empty", which keeps it apart from a status that is present and
	// equals Unset.
	if (!Status.HasValue())
	{
		return u"Empty";
	}
	switch (Status.Get())
	{
	case ECandidateStatus::Used:
		return u"Used";
	case ECandidateStatus::Ignored:
		return u"Ignored";
	case ECandidateStatus::Unset:
		return u"Unset";
	case ECandidateStatus::Skipped:
		return u"Skipped";
	}
	return u"Unknown";
}

// Counts the caller in and then looks at bClosed again, while Close sets bClosed and then reads
// Users; with the default sequentially consistent order one side must notice the other. If Close
// stores true before the second load, the count goes back from 1 to 0 and the caller is refused.
// If it stores after that load, Close reads 1 and waits for Leave.
bool FFrameCallbackGate::TryEnter()
{
	if (bClosed.load())
	{
		return false;
	}
	Users.fetch_add(1);
	if (bClosed.load())
	{
		Users.fetch_sub(1);
		return false;
	}
	return true;
}

// Owed once for each TryEnter that returned true and for no other: a refused entry has already
// counted itself out, so a further Leave would take Users to -1 and Close would go on waiting for
// 0.
void FFrameCallbackGate::Leave()
{
	Users.fetch_sub(1);
}

// A thread that is itself inside the gate must not call this, since its own count would keep Users
// above 0 and the loop would not end.
void FFrameCallbackGate::Close()
{
	bClosed.store(true);
	while (Users.load() != 0)
	{
		sched_yield();
	}
}

void FNamedTaskArray::Add(FNamedTaskArray& Tasks, const TCHAR* Name, TCallable<int32(TStrongPtr<FConference>&)> Body)
{
	// One argument selects the base array's Add, which the using declaration keeps visible beside
	// the static one. Name is stored as a bare pointer, so its text must outlive the task, as a
	// literal does.
	Tasks.Add(FConferenceTask{Name, 0, std::move(Body)});
}

// An empty InMessageIdGenerator is replaced by a default one, so MessageIdGenerator is set from
// the start. WeakSelf is still empty here, because no strong pointer owns the record yet; whoever
// builds a record has to set it.
FConference::FConference(uint64 InSessionId, uint64 InConferenceId, const FString& OwnParticipantId, const FConferenceSettings& InSettings,
	int32 InAecMode, int32 InAgcMode, int32 InNsMode, TStrongPtr<FMessageIdGenerator> InMessageIdGenerator,
	const FConferenceCallbacks& InCallbacks)
	: SessionId(InSessionId)
	, ConferenceId(InConferenceId)
	, Callbacks(InCallbacks)
	, Settings(InSettings)
	, AecMode(InAecMode)
	, AgcMode(InAgcMode)
	, NsMode(InNsMode)
	, OwnParticipant(MakeStrong<FOwnParticipant>())
	, MessageIdGenerator(InMessageIdGenerator ? std::move(InMessageIdGenerator) : MakeStrong<FMessageIdGenerator>())
	, FrameCallbackGate(MakeStrong<FFrameCallbackGate>())
{
	OwnParticipant->Id = OwnParticipantId;
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"Conference Storage is created");
	ApplyMediaServerUrl();
}

void FDeferredRtcpEvent::Run(const TStrongPtr<IRtcpMediaConnection>& Connection) const
{
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"RtcpConnection. Execute deferred event: {0}", FString(Name));
	Event.Invoke(Connection);
}

FConference::~FConference()
{
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"Conference Storage is destructed");
	// The WebSockets module keeps a socket open after its owner lets it go, which would leave the
	// user in the room: a record that ends with its signalling socket open closes it as an abort
	// does (handlers unbound first, so the close reaches nobody), and lets its media connection go.
	UnbindControlChannelEvents();
	// The unbinding above reads ControlChannel, so it has to come before this move empties the
	// member.
	if (TStrongPtr<IWebSocket> Socket = std::move(ControlChannel))
	{
		ControlChannel.Reset();
		Socket->Close(1000, FString());
		if (RtcpConnectionWrapper)
		{
			// Reset gives up only this record's reference, so the callbacks are cleared first in
			// case another holder keeps the wrapper alive.
			RtcpConnectionWrapper->ClearEventCallbacks();
			RtcpConnectionWrapper.Reset();
		}
	}
}

void FConference::UnbindControlChannelEvents()
{
	if (ControlChannel && ControlChannelEventHandles)
	{
		IWebSocket& Socket = *ControlChannel;
		Socket.OnConnected().Remove(ControlChannelEventHandles->Connected);
		Socket.OnConnectionError().Remove(ControlChannelEventHandles->ConnectionError);
		Socket.OnClosed().Remove(ControlChannelEventHandles->Closed);
		Socket.OnTextFragment().Remove(ControlChannelEventHandles->TextFragment);
	}
	// Runs even when there was no socket. With the handles gone, a second call finds nothing to
	// remove, and this record no longer reaches the events that waited in Arrived.
	ControlChannelEventHandles.Reset();
}

// Only logs and stores: setting the same status again is logged again, and no client callback is
// run from here.
void FConference::SetStatus(EConferenceStatus NewStatus)
{
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"New conference status: {0}", ConferenceStatusName(NewStatus));
	Status = NewStatus;
}

TStrongPtr<FParticipant> FConference::GetParticipantById(const TCHAR* Caller, const FString& ParticipantId) const
{
	if (const TStrongPtr<FParticipant>* Found = Participants.Find(ParticipantId))
	{
		return *Found;
	}
	LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"{0}. The participant with ID '{1}' does not exist", Caller,
		AbbreviateIdentity(ParticipantId));
	return TStrongPtr<FParticipant>();
}

// The quiet test, for callers to whom an absent participant is no surprise; GetParticipantById
// logs a warning on a miss.
bool FConference::HasParticipant(const FString& ParticipantId) const
{
	return Participants.Find(ParticipantId) != nullptr;
}

// Leaves the three audio modes at 0, the callbacks at their defaults and the id generator to the
// constructor.
TStrongPtr<FConference> MakeConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
	const FConferenceSettings& Settings)
{
	TStrongPtr<FConference> Conference = MakeStrong<FConference>(SessionId, ConferenceId, OwnParticipantId, Settings);
	Conference->WeakSelf = Conference;
	return Conference;
}

void FConference::ApplyMediaServerUrl()
{
	const TStrongPtr<FLibrarySettings> LibrarySettings = GetLibrarySettings();
	const FString Suffix = LibrarySettings ? LibrarySettings->GetMediaServiceDomainSuffix() : FString();
	const TMaybe<FMediaServerUrl> Parsed = ParseMediaServerUrl(Settings.MediaServerUrl, Suffix);
	if (Parsed.HasValue())
	{
		EndInfo.bUseLocalPeerAddress = Parsed.Get().bInstanceForm;
		EndInfo.RegionName = ExtractRegionName(Parsed.Get());
	}
}
} // namespace LibRtc
