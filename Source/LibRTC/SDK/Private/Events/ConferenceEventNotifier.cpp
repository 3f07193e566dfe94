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
} // namespace LibRtc
