/*
 * Carries one direction's audio stream through start, stop and device changes; the recorder and
 * renderer versions are built from the same code. StartTransferring and StopTransferring hand
 * their work to a steward each, whose task runs StartSync or StopSync to the end, while device
 * changes may call these two directly. bStarted records that a start was asked for and Stream what
 * is really open, so after a failed start the first is true and the second empty. The outcome
 * travels only through PostStatus, not through the returned futures.
 */
#include "RTCAudioStreamOwner.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"

namespace Zelk::Farlink
{
template <typename TDirection>
TAudioStreamOwner<TDirection>::TAudioStreamOwner(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
	: Audio(&InAudio)
	, Platform(InPlatform)
	, StartSteward(FString(TDirection::StartTask), InPlatform,
		  MakeStewardOperation<>(this, Life,
			  [](TAudioStreamOwner& Owner, const TStrongPtr<RTCAsync::ICancellationToken>&) {
				  // The task reports completion even when the stream did not open; a caller learns
				  // of that from the Failed status.
				  Owner.StartSync();
				  return FRTCAsyncResult::Completed();
			  }))
	, StopSteward(FString(TDirection::StopTask), InPlatform,
		  MakeStewardOperation<>(this, Life, [](TAudioStreamOwner& Owner, const TStrongPtr<RTCAsync::ICancellationToken>&) {
			  Owner.StopSync();
			  return FRTCAsyncResult::Completed();
		  }))
{
}

template <typename TDirection>
const FString& TAudioStreamOwner<TDirection>::LogContext() const
{
	// Never destroyed: a log line may be written while statics are torn down.
	static const FString* None = new FString();
	return Audio->Context ? Audio->Context->LogContext : *None;
}

template <typename TDirection>
bool TAudioStreamOwner<TDirection>::ClearStream()
{
	FTraceScope Scope(TDirection::ClearStreamTrace);
	if (!Stream)
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio %s audio stream is empty during cleanup. %s", TDirection::StreamName, *LogContext());
		return false;
	}
	Stream->Stop();
	Stream.Reset();
	return true;
}

template <typename TDirection>
FRTCAsyncFuture TAudioStreamOwner<TDirection>::StartTransferring()
{
	FTraceScope Scope(TDirection::StartTransferringTrace);
	return StartSteward.Process(RTCAsync::MakeCancellationToken(TDirection::StartCancellation));
}

template <typename TDirection>
FRTCAsyncFuture TAudioStreamOwner<TDirection>::StopTransferring()
{
	FTraceScope Scope(TDirection::StopTransferringTrace);
	return StopSteward.Process(RTCAsync::MakeCancellationToken(TDirection::StopCancellation));
}

template <typename TDirection>
void TAudioStreamOwner<TDirection>::StartSync()
{
	FTraceScope Scope(TDirection::StartSyncTrace);
	if (Stream)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Start%s called when stream is already started. %s", TDirection::Verb, *LogContext());
		// StopSync clears bStarted and posts Idle, so it has to run before the flag is set again
		// below. A replaced stream therefore shows Idle and then Running.
		StopSync();
	}
	bStarted = true;
	Stream = CreateStream();
	if (Stream && Stream->Start())
	{
		PostStatus(TDirection::Running);
		return;
	}
	// bStarted stays true here, which is what lets FollowDeviceListChange try again when the
	// device list changes.
	QNV_LOG(LogQNVRTC, Error, u"RTCAudio Start%s failed. %s", TDirection::Verb, *LogContext());
	PostStatus(TDirection::Failed);
	Stream.Reset();
}

template <typename TDirection>
void TAudioStreamOwner<TDirection>::StopSync()
{
	FTraceScope Scope(TDirection::StopSyncTrace);
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio Stop%s. %s", TDirection::Verb, *LogContext());
	bStarted = false;
	// Idle is posted only when a stream was really let go; stopping after a failed start leaves
	// the Failed status as it is.
	if (ClearStream())
	{
		PostStatus(TDirection::Idle);
	}
}

template <typename TDirection>
void TAudioStreamOwner<TDirection>::PostStatus(EStatus Status)
{
	// The task holds the room audio weakly and looks the proxy up when it runs, so a status that
	// arrives after either is gone is dropped.
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = Audio->Self, Status] {
		if (const TStrongPtr<FRTCAudio> Pinned = AudioWeak.Acquire())
		{
			if (auto* Proxy = TDirection::Proxy(*Pinned))
			{
				Proxy->UpdateState(Status);
			}
		}
	}));
}

template <typename TDirection>
void TAudioStreamOwner<TDirection>::LogChosenDevice()
{
	// The device found is read only after the searches end, or the log could name the previous
	// one.
	WaitAllPopulateOperations();
	const FActualAudioInfo ActualInfo = TDirection::ActualInfo(*Audio);
	const FString& Requested = TDirection::DeviceId(*Audio);
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio Start%s RequestedDevice=[%s] ActualDevice=[%s] DeviceIndex=[%d] Channels=[%d] SampleRate=[%d] %s",
		TDirection::Verb, Requested.Len() == 0 ? u"{default_device}" : *Requested, *ActualInfo.DeviceId, ActualInfo.DeviceIndex, ActualInfo.Channels,
		ActualInfo.SampleRate, *LogContext());
}

template <typename TDirection>
void TAudioStreamOwner<TDirection>::FollowDeviceListChange(const FActualAudioInfo& Before)
{
	if (!bStarted)
	{
		return;
	}
	const FActualAudioInfo After = TDirection::ActualInfo(*Audio);
	if (Stream)
	{
		if (!(After.DeviceId == Before.DeviceId) || After.DeviceIndex != Before.DeviceIndex || After.Channels != Before.Channels ||
			After.SampleRate != Before.SampleRate)
		{
			if (!IsStopTransferringInProgress())
			{
				StopSync();
			}
			// If a stop in progress kept StopSync from running above, StartSync still finds the
			// old stream and replaces it itself.
			if (!IsStartTransferringInProgress())
			{
				StartSync();
			}
		}
	}
	else if (TDirection::Status(*Audio) == TDirection::Failed && !IsStartTransferringInProgress())
	{
		StartSync();
	}
}

// The header declares these two instantiations extern, so the member bodies can stay in this file;
// another direction needs a line in both places.
template class TAudioStreamOwner<FAudioInputDirection>;
template class TAudioStreamOwner<FAudioOutputDirection>;
} // namespace Zelk::Farlink
