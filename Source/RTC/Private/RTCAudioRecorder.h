// The recorders of a room: the owner of the room's input stream, deciding when capture runs, on
// which device and with which echo cancellation, and turning stream events into the room's input
// status. FTolvaneAudioRecorder captures from a device (found by the device search, followed when
// the device list changes); FManualAudioRecorder takes the application's 16-bit audio through
// SendAudio. Start, stop, device search and device-change handling are preemptive tasks of their
// own operation each; what the recorders share with the renderers is TAudioStreamOwner's.
//
// Threads: every operation on the ticking thread, task bodies included (they run at once there);
// the stream's threads reach the recorder only through the completion queue.
#pragma once

#include "RTCAsync.h"
#include "RTCAudioInputStream.h"
#include "RTCAudioStreamOwner.h"
#include "RTCRoom.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace Zelk::Farlink
{
class FBaseAudioRecorder : public TAudioStreamOwner<FAudioInputDirection>
{
public:
	FBaseAudioRecorder(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform);
	~FBaseAudioRecorder() override;

	void UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC) override;
	void SetVolume(float Volume) override;
	void UpdateState(QNV_ERTCAudioInputStatus Status) override;
	virtual QNV_EResult SendAudio(const QNV_RTCAudio_AudioBuffer& Buffer) = 0;
	bool IsInputAvailable() const override = 0;

protected:
	// The library's own echo cancellation on or off for the room's conference, while it is
	// connected and the library takes requests.
	void SwitchLibraryEchoCancellation(bool bEnabled) const;
};

class FTolvaneAudioRecorder final : public FBaseAudioRecorder
{
public:
	FTolvaneAudioRecorder(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform);

	TStrongPtr<IInputAudioStream> CreateStream() const override;
	void OnDevicesChanged() override;
	void UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC) override;
	void SetVolume(float Volume) override;
	// QNV_InvalidState: a device feeds this recorder.
	QNV_EResult SendAudio(const QNV_RTCAudio_AudioBuffer&) override { return QNV_InvalidState; }
	bool IsInputAvailable() const override;
	FRTCAsyncFuture StartTransferring() override;
	FRTCAsyncFuture PopulateDeviceInfo() override;
	void WaitAllPopulateOperations() override { PopulateSteward.Wait(); }
	bool IsPopulateInProgress() const override { return PopulateSteward.IsRunning(); }

private:
	FRTCAsyncResult Search(const TStrongPtr<RTCAsync::ICancellationToken>& Token, const FString& DeviceId);
	FRTCAsyncResult OnDevicesChangedSync();

	TStrongPtr<std::atomic<bool>> InputDevicesPresent = MakeStrong<std::atomic<bool>>(false);
	TAsyncSchedulerSteward<FString> PopulateSteward;
	TAsyncSchedulerSteward<> DevicesChangedSteward;
	TStrongPtr<FAudioDeviceState> InputStatusFlags = MakeStrong<FAudioDeviceState>();
};

class FManualAudioRecorder final : public FBaseAudioRecorder
{
public:
	FManualAudioRecorder(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
		: FBaseAudioRecorder(InAudio, std::move(InPlatform))
	{
	}
	TStrongPtr<IInputAudioStream> CreateStream() const override;
	// Pushes the application's block while recording with sending enabled. QNV_InvalidParameters
	// when the conference refuses its format (not 10 ms, a rate that is not a multiple of 100, more
	// than two channels); QNV_Success otherwise, also when nothing was pushed.
	QNV_EResult SendAudio(const QNV_RTCAudio_AudioBuffer& Buffer) override;
	bool IsInputAvailable() const override { return true; }
	FRTCAsyncFuture StartTransferring() override;
};
} // namespace Zelk::Farlink
