// What a room's recorder and renderer share: the owner of one direction's stream. Start and stop
// are preemptive tasks of their own operation each; a start replaces a running stream, a stream
// that will not start is let go with the failed status; every status reaches the owner's
// UpdateState on the next tick, in the order posted, through the room audio's proxy of that
// direction. The device-driven owners also share how they follow their device: a changed device
// restarts a running stream, and a device-list change restarts a stream whose device changed or
// that had failed.
//
// TDirection names the direction: the interface, stream and status types, the status values, the
// texts of its tasks, traces and log lines, and where FRTCAudio keeps its device and status.
// Threads: every operation on the ticking thread, task bodies included; the stream's threads reach
// the owner only through the completion queue.
#pragma once

#include "RTCAsync.h"
#include "RTCAudioInputStream.h"
#include "RTCAudioOutputStream.h"
#include "RTCRoom.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
// The input direction: the recorders.
struct FAudioInputDirection
{
	using FInterface = ICoreAudioRecorder;
	using FStream = IInputAudioStream;
	using EStatus = QNV_ERTCAudioInputStatus;
	static constexpr EStatus Running = QNV_RTCAIS_Recording;
	static constexpr EStatus Failed = QNV_RTCAIS_Failed;
	static constexpr EStatus Idle = QNV_RTCAIS_Idle;
	// "StartRecording", "StopRecording" in the log lines; "Input audio stream".
	static constexpr const TCHAR* Verb = u"Recording";
	static constexpr const TCHAR* StreamName = u"Input";
	static constexpr const TCHAR* StartTask = u"AsyncStartRecordingTask";
	static constexpr const TCHAR* StartCancellation = u"AsyncStartRecordingTask_Cancellation";
	static constexpr const TCHAR* StopTask = u"AsyncStopRecordingTask";
	static constexpr const TCHAR* StopCancellation = u"AsyncStopRecordingTask_Cancellation";
	static constexpr const ANSICHAR* ClearStreamTrace = "Zelk::Farlink::FBaseAudioRecorder::ClearStream";
	static constexpr const ANSICHAR* StartTransferringTrace = "Zelk::Farlink::FBaseAudioRecorder::StartTransferring";
	static constexpr const ANSICHAR* StopTransferringTrace = "Zelk::Farlink::FBaseAudioRecorder::StopTransferring";
	static constexpr const ANSICHAR* StartSyncTrace = "Zelk::Farlink::FBaseAudioRecorder::StartRecordingSync";
	static constexpr const ANSICHAR* StopSyncTrace = "Zelk::Farlink::FBaseAudioRecorder::StopRecordingSync";

	static RTCAudioHelper::FAudioRecorderProxy* Proxy(const FRTCAudio& Audio) { return Audio.Recorder.Get(); }
	static const FString& DeviceId(const FRTCAudio& Audio) { return Audio.InputDeviceId; }
	static FActualAudioInfo ActualInfo(const FRTCAudio& Audio) { return Audio.InputSpec.Get(); }
	static EStatus Status(const FRTCAudio& Audio) { return Audio.InputStatus; }
};

// The output direction: the renderers.
struct FAudioOutputDirection
{
	using FInterface = ICoreAudioRenderer;
	using FStream = IOutputAudioStream;
	using EStatus = QNV_ERTCAudioOutputStatus;
	static constexpr EStatus Running = QNV_RTCAOS_Playing;
	static constexpr EStatus Failed = QNV_RTCAOS_Failed;
	static constexpr EStatus Idle = QNV_RTCAOS_Idle;
	static constexpr const TCHAR* Verb = u"Rendering";
	static constexpr const TCHAR* StreamName = u"Output";
	static constexpr const TCHAR* StartTask = u"AsyncStartRenderingTask";
	static constexpr const TCHAR* StartCancellation = u"AsyncStartRenderingTask_Cancellation";
	static constexpr const TCHAR* StopTask = u"AsyncStopRenderingTask";
	static constexpr const TCHAR* StopCancellation = u"AsyncStopRenderingTask_Cancellation";
	static constexpr const ANSICHAR* ClearStreamTrace = "Zelk::Farlink::FBaseAudioRenderer::ClearStream";
	static constexpr const ANSICHAR* StartTransferringTrace = "Zelk::Farlink::FBaseAudioRenderer::StartTransferring";
	static constexpr const ANSICHAR* StopTransferringTrace = "Zelk::Farlink::FBaseAudioRenderer::StopTransferring";
	static constexpr const ANSICHAR* StartSyncTrace = "Zelk::Farlink::FBaseAudioRenderer::StartRenderingSync";
	static constexpr const ANSICHAR* StopSyncTrace = "Zelk::Farlink::FBaseAudioRenderer::StopRenderingSync";

	static RTCAudioHelper::FAudioRendererProxy* Proxy(const FRTCAudio& Audio) { return Audio.Renderer.Get(); }
	static const FString& DeviceId(const FRTCAudio& Audio) { return Audio.OutputDeviceId; }
	static FActualAudioInfo ActualInfo(const FRTCAudio& Audio) { return Audio.OutputSpec.Get(); }
	static EStatus Status(const FRTCAudio& Audio) { return Audio.OutputStatus; }
};

template <typename TDirection>
class TAudioStreamOwner : public TDirection::FInterface
{
public:
	using FStream = typename TDirection::FStream;
	using EStatus = typename TDirection::EStatus;

	TAudioStreamOwner(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform);

	virtual TStrongPtr<FStream> CreateStream() const = 0;
	// Stops and lets go of the stream; false when there was none.
	bool ClearStream() override;
	void OnDevicesChanged() override {}

	FRTCAsyncFuture StartTransferring() override;
	void WaitAllStartTransferringOperations() { StartSteward.Wait(); }
	bool IsStartTransferringInProgress() const { return StartSteward.IsRunning(); }
	FRTCAsyncFuture StopTransferring() override;
	void WaitAllStopTransferringOperations() { StopSteward.Wait(); }
	bool IsStopTransferringInProgress() const { return StopSteward.IsRunning(); }
	FRTCAsyncFuture PopulateDeviceInfo() override { return FRTCAsyncFuture(); }
	virtual void WaitAllPopulateOperations() {}
	virtual bool IsPopulateInProgress() const { return false; }

	bool IsStarted() const { return bStarted; }
	bool HasStream() const { return Stream.IsValid(); }

protected:
	void StartSync();
	void StopSync();
	// The status reaches UpdateState on the next tick, in the order posted.
	void PostStatus(EStatus Status);
	const FString& LogContext() const;

	// A device-driven start: once the device searches are done, the device asked for and the one
	// found go to the log.
	void LogChosenDevice();
	// After a device search that followed a device-list change (Before: the device found before
	// it): a started owner restarts a stream whose device changed, or starts one that had failed;
	// a stop or start in progress is left to finish instead.
	void FollowDeviceListChange(const FActualAudioInfo& Before);
	// A device-driven owner's new options: the searches, starts and stops in progress finished
	// first, then ApplyOptions (the base options' update); in a connected room a changed device is
	// searched, and a running or failed stream of a started owner is stopped and started again on
	// it.
	template <typename FApplyOptions>
	void FollowDeviceChoice(const FAudioDeviceUpdates& Updates, FApplyOptions&& ApplyOptions);

	FRTCAudio* Audio;
	TWeakRef<IRTCPlatform> Platform;
	bool bStarted = false;
	TStrongPtr<FStream> Stream;
	// Held while the owner lives: a task that runs after it is gone does nothing.
	TStrongPtr<uint8> Life = MakeStrong<uint8>(0);
	TAsyncSchedulerSteward<> StartSteward;
	TAsyncSchedulerSteward<> StopSteward;
};

template <typename TDirection>
template <typename FApplyOptions>
void TAudioStreamOwner<TDirection>::FollowDeviceChoice(const FAudioDeviceUpdates& Updates, FApplyOptions&& ApplyOptions)
{
	WaitAllPopulateOperations();
	WaitAllStartTransferringOperations();
	WaitAllStopTransferringOperations();
	const bool bChanged = !(Updates.DeviceId == TDirection::DeviceId(*Audio));
	const bool bRestartable = Stream.IsValid() || TDirection::Status(*Audio) == TDirection::Failed;
	const bool bWasStarted = bStarted;
	ApplyOptions();
	if (!Audio->Context || !Audio->Context->bConferenceConnected)
	{
		return;
	}
	if (bRestartable && bChanged && bWasStarted)
	{
		StopTransferring();
		PopulateDeviceInfo();
		StartTransferring();
	}
	else if (bChanged)
	{
		PopulateDeviceInfo();
	}
}

extern template class TAudioStreamOwner<FAudioInputDirection>;
extern template class TAudioStreamOwner<FAudioOutputDirection>;
} // namespace Zelk::Farlink
