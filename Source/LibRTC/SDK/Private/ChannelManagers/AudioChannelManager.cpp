/*
 * Moves a conference's audio frames between the caller and its RTCP channels, and queues mute and
 * audio processing changes for the conference. Frames bypass the conference record: push and pop
 * copy a link out of the registry, acquire its weak references and work on the channel on the
 * calling thread. Most failures on that path only raise atomic counters, which ReportFrameFailures
 * turns into log lines when it is called. Mute and processing changes become named tasks on the
 * conference record. The mute task checks the conference when it runs and answers through a
 * completion, while a processing update checks it before queuing and answers at once.
 */
#include "ChannelManagers/AudioChannelManager.h"

#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Logging/LibRtcLog.h"
#include "Misc/TraceScope.h"
#include "Platform/LibrarySettings.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Services/ChannelService.h"

#include <cstring>

namespace LibRtc
{
namespace
{
// How one kind of failure is logged: Step fills the {0} of Pattern, so the reporting loop needs no
// case of its own for any kind.
struct FFrameFailureLine
{
	ELogLevel Level;
	ELogCategory Category;
	const TCHAR* Pattern;
	const TCHAR* Step;
};

// The line of each EFrameFailure, in its order.
const FFrameFailureLine FrameFailureLines[] = {
	{ELogLevel::Error, ELogCategory::Core, u"{0}. Unknown conference or no outgoing audio channel", u"PushFrame"},
	{ELogLevel::Error, ELogCategory::Audio, u"{0}. No audio channel on push callback. Frame ignored", u"PushAudioFrame"},
	{ELogLevel::Error, ELogCategory::Audio, u"{0}. No RTCP audio channel on push callback. Frame ignored", u"PushAudioFrame"},
	{ELogLevel::Error, ELogCategory::Core, u"{0}. Unknown conference or no incoming audio channel", u"PopFrame"},
	{ELogLevel::Error, ELogCategory::Audio, u"{0}. No audio channel on pop callback. Frame ignored", u"PopAudioFrame"},
	{ELogLevel::Error, ELogCategory::Audio, u"{0}. No RTCP audio channel on pop callback. Frame ignored", u"PopAudioFrame"},
	{ELogLevel::Warning, ELogCategory::Core, u"{0}. Return silent buffer due an error when get audio frame", u"PopFrame"},
};
// ReportFrameFailures uses one index for both the lines and the counters, so a kind without a line
// would never be reported. This compares lengths only: two lines in the wrong order still build
// and log the wrong text.
static_assert(std::size(FrameFailureLines) == static_cast<size_t>(FAudioChannelManager::EFrameFailure::Count));
} // namespace

// Costs the audio path a single atomic add, because a broken channel can fail again with every
// frame and formatting a line each time would be too slow. Relaxed order is enough, as the count
// publishes no other data.
void FAudioChannelManager::CountFrameFailure(EFrameFailure Failure)
{
	FrameFailures[static_cast<int32>(Failure)].Count.fetch_add(1, std::memory_order_relaxed);
}

// Logs a kind when it reappears after a quiet spell, not each time it is seen. If QuietSeconds
// were 10, with the last failure seen at 85, calls that find failures at 100, 105 and 112 would
// log only at 100; the next find at 122 would log again, since 122 - 112 reaches 10.
void FAudioChannelManager::ReportFrameFailures(double Now)
{
	for (size_t Kind = 0; Kind < std::size(FrameFailureLines); ++Kind)
	{
		FFrameFailures& Failures = FrameFailures[Kind];
		// Reading and clearing in one step keeps a failure that is counted meanwhile: it lands
		// either in this call or in the next. How many there were is not logged, only that there
		// were some.
		if (Failures.Count.exchange(0, std::memory_order_relaxed) == 0)
		{
			continue;
		}
		if (Now - Failures.LastSeen >= QuietSeconds)
		{
			const FFrameFailureLine& Line = FrameFailureLines[Kind];
			LogFormatted(GetLog(), Line.Level, Line.Category, Line.Pattern, Line.Step);
		}
		// Moves on even when nothing was logged, so the quiet time is measured from the last
		// failure seen and not from the last line written.
		Failures.LastSeen = Now;
	}
}

// One channel's push. Failures are not counted for the previous own channel during a migration:
// the new channel's result is the one that counts.
EResultCode FAudioChannelManager::PushAudioFrame(const TStrongPtr<FOutgoingAudioChannel>& Channel, const FAudioFrame& Frame, bool bCount)
{
	if (!Channel)
	{
		if (bCount)
		{
			CountFrameFailure(EFrameFailure::PushNoChannel);
		}
		return EResultCode::UnknownChannel;
	}
	// One strong copy serves both the check and the push below, so the RTCP channel stays alive
	// until the frame is handed over.
	const TStrongPtr<FRtcpOutgoingAudioChannel> Rtcp = Channel->RtcpChannel.Get();
	if (!Rtcp)
	{
		if (bCount)
		{
			CountFrameFailure(EFrameFailure::PushNoRtcpChannel);
		}
		return EResultCode::BrokenStreaming;
	}
	// A mute from either side is enough to drop the frame. It is an ordinary state, so it is
	// neither counted nor logged, and the caller tells it from a failure by the code.
	if (Channel->bLocalMuted.load() != 0 || Channel->bRemoteMuted.load() != 0)
	{
		return EResultCode::Muted;
	}
	// The RTCP channel refuses only a frame that breaks the frame rules: that is the caller's
	// buffer to fix (a manual sender hears it as invalid parameters), not a broken stream. Its
	// checks have logged each broken rule.
	if (!Rtcp->PushFrame(Frame))
	{
		if (bCount)
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Audio, u"{0}. Pushing the audio frame failed", u"PushAudioFrame");
		}
		return EResultCode::InvalidParameters;
	}
	return EResultCode::Success;
}

template <>
void BuildService<FAudioChannelManager>(TStrongPtr<FAudioChannelManager>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	TStrongPtr<FAudioChannelLinks> AudioLinks = GetService<FAudioChannelLinks>();
	Slot = MakeStrong<FAudioChannelManager>(std::move(Storage), std::move(ChannelService), std::move(AudioLinks));
}

FAudioChannelManager::FAudioChannelManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
	TStrongPtr<FAudioChannelLinks> InAudioLinks)
	: Storage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
	, AudioLinks(std::move(InAudioLinks))
{
}

FAudioChannelManager::~FAudioChannelManager() = default;

EResultCode FAudioChannelManager::SetCustomAudioCodec(const FCustomAudioCodec& Codec)
{
	// The settings hand out copies, so Codec is never the stored record itself; the write takes the
	// lock under which the media engine copies the codec while it builds a peer connection.
	if (const TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings())
	{
		Settings->SetCustomAudioCodec(Codec);
	}
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Audio, u"CustomAudioCodec has been set");
	return EResultCode::Success;
}

// An unknown conference is answered at once on the caller's thread. Otherwise the completion moves
// into the task, which either fails it or hands it to the channel service, so it must not be used
// here after the queuing.
void FAudioChannelManager::ChangeAudioMuteState(FOnCompleted OnCompleted, uint64 SessionId, uint64 ConferenceId, bool bMute,
	TMaybe<int32> Reason)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		OnCompleted.Invoke(EResultCode::UnknownConference);
		return;
	}
	// The task holds the channel service strongly and captures neither this manager nor the
	// conference, which it receives as Target when it runs.
	FNamedTaskArray::Add(Conference->Tasks, u"ChangeAudioMuteState",
		[Service = ChannelService, Done = std::move(OnCompleted), bMute, Reason = std::move(Reason)](TStrongPtr<FConference>& Target) mutable {
			FTraceScope Scope("LibRtc::FAudioChannelManager::ChangeAudioMuteState");
			const auto Fail = [&Done](const TCHAR* Pattern, EResultCode Result) {
				LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, Pattern, u"operator()");
				FOnCompleted Once = std::move(Done);
				Once.Invoke(Result);
			};
			// Checked inside the task because the status can change while the task waits in the
			// queue.
			if (Target->Status != EConferenceStatus::Involved)
			{
				Fail(u"{0}. Connection to the conference is broken.", EResultCode::NotConnected);
				return FinishedTaskResult;
			}
			// A missing own participant and a participant without a connection both end as a null
			// Own and get the same answer.
			const TStrongPtr<FOutgoingConnection> Own = Target->OwnParticipant ? Target->OwnParticipant->Channels : nullptr;
			if (!Own)
			{
				Fail(u"{0}. The outgoing connection does not exist.", EResultCode::UnknownChannel);
				return FinishedTaskResult;
			}
			if (!Own->Audio)
			{
				Fail(u"{0}. The outgoing audio channel does not exist", EResultCode::UnknownChannel);
				return FinishedTaskResult;
			}
			if (bMute)
			{
				// Only a mute carries the reason; for an unmute the caller's Reason is ignored.
				Service->MuteAudio(Target, Own->Audio, std::move(Reason), std::move(Done));
			}
			else
			{
				Service->UnmuteAudio(Target, Own->Audio, std::move(Done));
			}
			return FinishedTaskResult;
		});
}

EResultCode FAudioChannelManager::PushFrame(uint64 SessionId, uint64 ConferenceId, const FAudioFrame& Frame)
{
	// An own channel is filed under an empty participant id, hence the empty string in the key.
	const TMaybe<FAudioChannelLink> Link = AudioLinks->FindLink(EChannelDirection::Outgoing, SessionId, ConferenceId, FString());
	if (!Link.HasValue())
	{
		CountFrameFailure(EFrameFailure::PushUnknownConference);
		return EResultCode::UnknownConference;
	}
	// While a migration runs, the former channel still carries the conference's audio to the old
	// media server; the new one is fed as well so that nothing is lost when the switch completes.
	const TStrongPtr<FOutgoingAudioChannel> Previous = Link.Get().PreviousOwnChannel.Acquire();
	if (Previous && Previous->RtcpChannel)
	{
		PushAudioFrame(Previous, Frame, false);
	}
	const EResultCode Result = PushAudioFrame(Link.Get().OwnChannel.Acquire(), Frame, !Previous);
	// While the former channel is alive the caller hears Success whatever the new one answered: a
	// new channel still without its RTCP channel gives BrokenStreaming, which is neither counted
	// nor returned. This also holds when the former channel has lost its own RTCP channel and took
	// no frame.
	return Previous ? EResultCode::Success : Result;
}

// Once a link is found, the caller gets either decoded samples or a whole buffer of silence, even
// when the code is an error. The two early returns differ: they leave the buffer untouched and
// OutSampleCount at 0.
EResultCode FAudioChannelManager::PopFrame(uint64 SessionId, uint64 ConferenceId, FAudioFrame& Frame, int32& OutSampleCount)
{
	OutSampleCount = 0;
	// The silence fill below writes SampleCount values through Data: without a buffer there is
	// nothing to fill, and a negative count would become a huge unsigned length.
	if (!Frame.Data || Frame.SampleCount <= 0)
	{
		return EResultCode::InvalidParameters;
	}
	// The frame type is shared with the push path, where Data is only read. Here it is the
	// destination, so the caller must pass writable memory with room for SampleCount values.
	int16* const Buffer = const_cast<int16*>(Frame.Data);
	const TMaybe<FAudioChannelLink> Link = AudioLinks->FindConferenceLink(EChannelDirection::Incoming, SessionId, ConferenceId);
	if (!Link.HasValue())
	{
		CountFrameFailure(EFrameFailure::PopUnknownConference);
		return EResultCode::UnknownConference;
	}
	// The incoming link has no sign of a migration; only the own outgoing link carries the former
	// channel. Without an own link the conference counts as not migrating.
	const TMaybe<FAudioChannelLink> Own = AudioLinks->FindLink(EChannelDirection::Outgoing, SessionId, ConferenceId, FString());
	const bool bMigrating = Own.HasValue() && Own.Get().PreviousOwnChannel.Acquire().IsValid();
	const bool bLog = !bMigrating;

	EResultCode Code = EResultCode::Success;
	TMaybe<EFrameFailure> Failure;
	const TStrongPtr<FIncomingAudioChannel> Channel = Link.Get().ParticipantChannel.Acquire();
	const TStrongPtr<FRtcpIncomingAudioChannel> Rtcp = Channel ? Channel->RtcpChannel.Get() : nullptr;
	if (!Channel)
	{
		Failure = EFrameFailure::PopNoChannel;
		Code = EResultCode::UnknownChannel;
	}
	else if (!Rtcp)
	{
		Failure = EFrameFailure::PopNoRtcpChannel;
		Code = EResultCode::BrokenStreaming;
	}
	else
	{
		const FRtcpPopResult Popped =
			Rtcp->PopFrame(Buffer, static_cast<uint32>(Frame.SampleCount), FRtcpStreamFormat{Frame.SampleRate, Frame.Channels});
		if (Popped.Ok)
		{
			OutSampleCount = Popped.Samples;
		}
		else
		{
			if (bLog)
			{
				LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Audio, u"Channel is not enabled for popping audio.");
			}
			Code = EResultCode::BrokenStreaming;
		}
	}
	if (Code != EResultCode::Success)
	{
		if (bLog)
		{
			// A missing channel or RTCP channel counts twice, under its own kind and as silence. A
			// refused pop sets no kind and counts as silence only.
			if (Failure.HasValue())
			{
				CountFrameFailure(Failure.Get());
			}
			CountFrameFailure(EFrameFailure::PopSilence);
		}
		// With a SampleCount of 480 this clears 960 bytes and reports 480 samples, so the caller
		// can play the buffer without a special case.
		std::memset(Buffer, 0, sizeof(int16) * static_cast<size_t>(Frame.SampleCount));
		OutSampleCount = Frame.SampleCount;
	}
	return bMigrating ? EResultCode::Success : Code;
}

EResultCode FAudioChannelManager::UpdateAEC(uint64 SessionId, uint64 ConferenceId, bool bEnabled)
{
	return UpdateAudioProcessing(u"UpdateAEC", &FChannelService::UpdateAEC, SessionId, ConferenceId, bEnabled);
}

EResultCode FAudioChannelManager::UpdateNS(uint64 SessionId, uint64 ConferenceId, bool bEnabled)
{
	return UpdateAudioProcessing(u"UpdateNS", &FChannelService::UpdateNS, SessionId, ConferenceId, bEnabled);
}

EResultCode FAudioChannelManager::UpdateAGC(uint64 SessionId, uint64 ConferenceId, bool bEnabled)
{
	return UpdateAudioProcessing(u"UpdateAGC", &FChannelService::UpdateAGC, SessionId, ConferenceId, bEnabled);
}

// Shared path of the three processing switches, which differ only in the service method and in the
// name used for both the log line and the task. Success means the update was queued: the task does
// not check the status again, and its outcome does not come back to the caller.
EResultCode FAudioChannelManager::UpdateAudioProcessing(const TCHAR* Name, FProcessingUpdate Update, uint64 SessionId, uint64 ConferenceId,
	bool bEnabled)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return EResultCode::UnknownConference;
	}
	if (Conference->Status != EConferenceStatus::Involved)
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. Connection to the conference is broken.", Name);
		return EResultCode::NotConnected;
	}
	FNamedTaskArray::Add(Conference->Tasks, Name, [Service = ChannelService, Update, bEnabled](TStrongPtr<FConference>& Target) {
		((*Service).*Update)(Target, bEnabled ? 1 : 0);
		return FinishedTaskResult;
	});
	return EResultCode::Success;
}
} // namespace LibRtc
