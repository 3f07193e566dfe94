#include "Events/ConferenceEventNotifier.h"

#include "Logging/LibRtcLog.h"

namespace LibRtc
{
template <>
void BuildService<FConferenceEventNotifier>(TStrongPtr<FConferenceEventNotifier>& Slot)
{
	Slot = MakeStrong<FConferenceEventNotifier>();
	Slot->WeakSelf = Slot;
}

// Each event calls a copy of its entry: the callback may replace the conference's callbacks, or
// end the conference, while it runs.
void FConferenceEventNotifier::NotifyConnectionEstablished(const TStrongPtr<FConference>& Conference)
{
	const auto Callable = Conference->Callbacks.NotifyConnectionEstablished.Copy();
	Callable.Invoke(Conference->SessionId, Conference->ConferenceId);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"The conference connection has been established");
}

void FConferenceEventNotifier::NotifyConnectionTerminated(const TStrongPtr<FConference>& Conference)
{
	const auto Callable = Conference->Callbacks.NotifyConnectionTerminated.Copy();
	Callable.Invoke(Conference->SessionId, Conference->ConferenceId);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"The conference connection has been terminated");
}

void FConferenceEventNotifier::NotifyError(const TStrongPtr<FConference>& Conference, int32 Code, const FString& Message)
{
	const auto Callable = Conference->Callbacks.NotifyError.Copy();
	Callable.Invoke(Conference->SessionId, Conference->ConferenceId, Code, Message);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"The conference error has been occurred: {0}", Code);
	if (Conference->Status == EConferenceStatus::Involved)
	{
		Conference->SetStatus(EConferenceStatus::Awaited);
	}
}

namespace
{
	template <typename TEntry>
	void NotifyAudioFlow(const TStrongPtr<FConference>& Conference, const TEntry& Entry, const TCHAR* Before, const TCHAR* After)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, Before);
		const auto Callable = Entry.Copy();
		Callable.Invoke(Conference->SessionId, Conference->ConferenceId);
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, After);
	}
} // namespace

void FConferenceEventNotifier::NotifyPushAudioStarted(const TStrongPtr<FConference>& Conference)
{
	NotifyAudioFlow(Conference, Conference->Callbacks.NotifyPushAudioStarted, u"Starting to push audio...", u"Pushing audio has started.");
}

void FConferenceEventNotifier::NotifyPushAudioStopped(const TStrongPtr<FConference>& Conference)
{
	NotifyAudioFlow(Conference, Conference->Callbacks.NotifyPushAudioStopped, u"Stopping to push audio...", u"Pushing audio has stopped.");
}

void FConferenceEventNotifier::NotifyPopAudioStarted(const TStrongPtr<FConference>& Conference)
{
	NotifyAudioFlow(Conference, Conference->Callbacks.NotifyPopAudioStarted, u"Starting to pop audio...", u"Popping audio has started.");
}

void FConferenceEventNotifier::NotifyPopAudioStopped(const TStrongPtr<FConference>& Conference)
{
	NotifyAudioFlow(Conference, Conference->Callbacks.NotifyPopAudioStopped, u"Stopping to pop audio...", u"Popping audio has stopped.");
}

void FConferenceEventNotifier::NotifyAudioFrameReceived(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	const FAudioFrame& Frame)
{
	const auto Callable = Conference->Callbacks.NotifyAudioFrameReceived.Copy();
	Callable.Invoke(Conference->SessionId, Conference->ConferenceId, ParticipantId, Frame);
}
} // namespace LibRtc
