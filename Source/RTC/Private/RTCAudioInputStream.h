// The capture half of a room's voice, owned by the room's recorder. FTolvaneInputStream opens the
// voice capture adapter on the chosen device and, per 10 ms chunk on the capture thread, applies
// the room's input volume, converts to 16 bits, shows the block to the before-send subscribers
// (who may change it) and pushes it to the room's conference; it reports silence, disconnection
// and giving up to the recorder through the completion queue (a later tick). FManualInputStream
// only marks the application-fed recorder as started.
//
// Threads: creation, Start, Stop and destruction on the ticking thread; AudioInput and the error
// handler on the capture thread, sharing only atomics and the device-state flags with it.
#pragma once

#include "CoreTypes.h"
#include "RTCRoom.h"
#include "Templates/StrongPtr.h"
#include "TolvaneAudioInputStream.h"

#include <atomic>
#include <memory>

namespace Zelk::Farlink
{
class IInputAudioStream
{
public:
	virtual ~IInputAudioStream() = default;
	// True when the stream runs.
	virtual bool Start() = 0;
	virtual void Stop() = 0;
	// Switches the device's own echo cancellation on.
	virtual void SetPlatformAEC(bool bOn) = 0;
};

// The input device's last observed silence and disconnection; written only by the capture thread.
struct FAudioDeviceState
{
	std::atomic<bool> bSilent{false};
	std::atomic<bool> bDisconnected{false};
};

class FManualInputStream final : public IInputAudioStream
{
public:
	explicit FManualInputStream(FRTCAudio& InAudio)
		: Audio(&InAudio)
	{
	}
	~FManualInputStream() override;
	bool Start() override;
	void Stop() override;
	void SetPlatformAEC(bool) override {}
	bool IsEnabled() const { return Enabled.load() != 0; }

private:
	// The room it records for; the application's samples reach the room through the recorder.
	[[maybe_unused]] FRTCAudio* Audio;
	std::atomic<int32> Enabled{0};
};

class FTolvaneInputStream final : public IInputAudioStream
{
public:
	// Empty when the room's chosen input has no channels or no rate (logged).
	static TStrongPtr<IInputAudioStream> Create(FRTCAudio& Audio, const TStrongPtr<FAudioDeviceState>& DeviceState);
	~FTolvaneInputStream() override;

	bool Start() override;
	void Stop() override;
	void SetPlatformAEC(bool bOn) override;

	// The adapter's chunk callback and error handler (capture thread).
	void AudioInput(const FTolvaneCaptureChunk& Chunk);
	void OnDeviceError();

	bool IsEnabled() const { return Enabled.load() != 0; }
	int32 GetFailedPushCount() const { return FailedPushCount.load(); }

	// Consecutive refused pushes after which the stream gives up.
	static constexpr int32 MaxFailedPushes = 101;

private:
	FTolvaneInputStream(FRTCAudio& InAudio, TStrongPtr<FAudioDeviceState> InDeviceState);
	void Open(const FActualAudioInfo& Info, int32 SampleRate);
	void PostStatus(QNV_ERTCAudioInputStatus Status);
	void PostInterruption();

	std::unique_ptr<Tolvane::AudioInputStream> Device;
	FRTCAudio* Audio;
	bool bStarted = false;
	std::atomic<int32> FailedPushCount{0};
	std::atomic<int32> Enabled{1};
	TStrongPtr<FAudioDeviceState> InputStatusFlags;
	TWeakRef<FTolvaneInputStream> Self;
	TWeakRef<FRTCAudio> AudioWeak;
	FString LogContext;
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	// The capture thread's working blocks, grown only when a larger chunk arrives.
	TArray<float> Work;
	TArray<int16> Converted;
	TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeSendCallbackInfo>> Subscribers;
};

// Posts Work to the ticking thread of the room's platform (the completion queue, run on the next
// tick); nothing when the room or its platform is gone.
void PostToTickingThread(const FRTCAudio& Audio, TCallable<void()> Work);
} // namespace Zelk::Farlink
