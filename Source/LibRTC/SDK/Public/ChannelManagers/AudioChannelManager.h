// The audio entry point of the library's API layer: the voice code pushes each captured 10 ms frame
// into a conference and pops the received 10 ms mix out of it; the rooms change the local mute, the
// echo cancellation, noise suppression and gain control, and install an application codec.
//
// Threads: PushFrame on the capture thread and PopFrame on the render thread, concurrently with the
// game thread. The frame path reaches the channels only through the audio link registry (its read
// lock held for a copy), weak references and the records' atomic mute flags; it never touches the
// conference storage or task queue, holds no lock while the transport runs and allocates nothing.
// A frame refused for a missing conference or channel is only counted there; the sessions' ticks
// report the failures (ReportFrameFailures).
// The control operations run on the game thread: they queue a named task on the conference, whose
// effect and completion come on a later tick. SetCustomAudioCodec from any thread.
#pragma once

#include "Audio/AudioFrame.h"
#include "Channels/ChannelMedia.h"
#include "CoreTypes.h"
#include "Platform/CustomAudioCodec.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <limits>

namespace LibRtc
{
class FChannelService;
class FConference;
class FConferenceStorage;
class FOutgoingAudioChannel;

class FAudioChannelManager
{
public:
	FAudioChannelManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
		TStrongPtr<FAudioChannelLinks> InAudioLinks);
	virtual ~FAudioChannelManager();

	// Replaces the library's codec under the settings' lock, which the media engine's readers take
	// when they build an encoder or decoder. Always 0.
	virtual EResultCode SetCustomAudioCodec(const FCustomAudioCodec& Codec);
	// OnCompleted runs exactly once: with 6001 before this returns for an unknown conference,
	// otherwise when the queued task has run.
	virtual void ChangeAudioMuteState(FOnCompleted OnCompleted, uint64 SessionId, uint64 ConferenceId, bool bMute, TMaybe<int32> Reason);
	// 0 sent, 8003 muted (nothing sent), 6001 no own audio link, 7001 the channel is gone, 7004 no
	// RTCP channel, 4 a frame that is not exactly 10 ms of a valid format (refused, each broken rule
	// logged). While a migration keeps the previous own channel alive, both channels get the frame
	// and the answer is 0.
	virtual EResultCode PushFrame(uint64 SessionId, uint64 ConferenceId, const FAudioFrame& Frame);
	// Frame names the caller's writable buffer (Data, SampleCount values) and the wanted format.
	// 4 when there is no buffer to fill (nothing written); 6001 without an incoming audio link (buffer
	// untouched). Otherwise the buffer is full: received audio with 0 (OutSampleCount what was
	// received), or silence over SampleCount values with 7001 or 7004 (0 during a migration).
	virtual EResultCode PopFrame(uint64 SessionId, uint64 ConferenceId, FAudioFrame& Frame, int32& OutSampleCount);
	// 6001 unknown conference, 4007 not connected (nothing queued), else 0: the change is queued.
	virtual EResultCode UpdateAEC(uint64 SessionId, uint64 ConferenceId, bool bEnabled);
	virtual EResultCode UpdateNS(uint64 SessionId, uint64 ConferenceId, bool bEnabled);
	virtual EResultCode UpdateAGC(uint64 SessionId, uint64 ConferenceId, bool bEnabled);

	// Game thread, from every session's tick at Now (seconds): each kind of frame failure counted
	// since the last report logs its line once when a burst of it begins, and nothing while the
	// burst lasts; a burst ends after QuietSeconds without that failure.
	void ReportFrameFailures(double Now);
	static constexpr double QuietSeconds = 1.0;

	// What the frame path refuses without a frame to blame: one line of the log each.
	enum class EFrameFailure : uint8
	{
		PushUnknownConference,
		PushNoChannel,
		PushNoRtcpChannel,
		PopUnknownConference,
		PopNoChannel,
		PopNoRtcpChannel,
		PopSilence,
		Count
	};

private:
	struct FFrameFailures
	{
		// Audio threads add, the tick takes.
		std::atomic<uint32> Count{0};
		// Game thread: when a tick last found this failure.
		double LastSeen = -std::numeric_limits<double>::infinity();
	};
	void CountFrameFailure(EFrameFailure Failure);
	EResultCode PushAudioFrame(const TStrongPtr<FOutgoingAudioChannel>& Channel, const FAudioFrame& Frame, bool bCount);

	using FProcessingUpdate = void (FChannelService::*)(const TStrongPtr<FConference>&, int32);
	EResultCode UpdateAudioProcessing(const TCHAR* Name, FProcessingUpdate Update, uint64 SessionId, uint64 ConferenceId, bool bEnabled);

	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FChannelService> ChannelService;
	TStrongPtr<FAudioChannelLinks> AudioLinks;
	FFrameFailures FrameFailures[static_cast<int32>(EFrameFailure::Count)];
};

template <>
void BuildService<FAudioChannelManager>(TStrongPtr<FAudioChannelManager>& Slot);
} // namespace LibRtc
