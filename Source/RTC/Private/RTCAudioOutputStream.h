// The playback half of a room's voice, owned by the room's renderer. FTolvaneOutputStream opens an
// output stream of the voice layer on the chosen device, in the stream group of that device (the
// rooms playing on one device share one mixer stream and one render thread); per render callback
// it pops 10 ms of the room's mixed voice, shows it to the before-render subscribers (who may
// change it), converts it to float and applies the room's output volume. FManualOutputStream pops
// the same on a thread of its own, "ManualAudioReceiving Thread", every 10 ms, for the
// before-render subscribers only; nothing is played.
//
// Threads: creation, Start, Stop and destruction on the ticking thread; AudioOutput on the group's
// render thread and the receiving loop on its own thread, sharing only atomics with them.
#pragma once

#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include "RTCRoom.h"
#include "Templates/StrongPtr.h"
#include "TolvaneAudioOutputStream.h"

#include <atomic>

class FRunnableThread;

namespace Zelk::Farlink
{
class IOutputAudioStream
{
public:
	virtual ~IOutputAudioStream() = default;
	virtual bool Start() = 0;
	virtual void Stop() = 0;
};

namespace TolvaneAudioRendererHelper
{
	// The stream group of one output device (ids compared without ASCII case): lives while an output
	// stream of the device lives.
	class FStreamGroup
	{
	public:
		FStreamGroup(FString InDeviceId, int32 InStreamGroupId);
		~FStreamGroup();
		FString DeviceId;
		int32 StreamGroupId;
	};

	// The live group of the device, or a new one (logged) with the next group id.
	TStrongPtr<FStreamGroup> AcquireStreamGroup(const FString& DeviceId);
} // namespace TolvaneAudioRendererHelper

class FTolvaneOutputStream final : public IOutputAudioStream
{
public:
	// Empty when the room's chosen output has no channels or no rate (logged).
	static TStrongPtr<IOutputAudioStream> Create(FRTCAudio& Audio);
	~FTolvaneOutputStream() override;

	bool Start() override;
	void Stop() override;

	// The voice layer's render callback (render thread).
	void AudioOutput(const FTolvaneRenderChunk& Chunk);

	int32 GetSampleRate() const { return SampleRate; }
	int32 GetStreamGroupId() const { return Group ? Group->StreamGroupId : 0; }
	bool IsEnabled() const { return Enabled.load() != 0; }

	// Consecutive failed pops after which the stream gives up.
	static constexpr int32 MaxFailedPops = 101;

private:
	explicit FTolvaneOutputStream(FRTCAudio& InAudio);
	void PostInterruption();

	Tolvane::AudioOutputStream* Stream = nullptr;
	FRTCAudio* Audio;
	int32 SampleRate = 0;
	std::atomic<int32> FailedPopCount{0};
	std::atomic<int32> Enabled{1};
	TStrongPtr<TolvaneAudioRendererHelper::FStreamGroup> Group;
	TWeakRef<FTolvaneOutputStream> Self;
	TWeakRef<FRTCAudio> AudioWeak;
	FString LogContext;
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	// The render thread's working blocks, grown only when a larger request arrives.
	TArray<int16> Popped;
	TArray<float> Work;
	TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>> Subscribers;
};

class FManualOutputStream final : public IOutputAudioStream
{
public:
	explicit FManualOutputStream(FRTCAudio& InAudio);
	~FManualOutputStream() override;
	bool Start() override;
	void Stop() override;

private:
	class FRunnableWrapper final : public FRunnable
	{
	public:
		explicit FRunnableWrapper(FManualOutputStream& InOwner)
			: Owner(InOwner)
		{
		}
		uint32 Run() override { return Owner.Receive(); }

	private:
		FManualOutputStream& Owner;
	};
	uint32 Receive();

	FRunnableThread* Thread = nullptr;
	FRunnableWrapper Runnable{*this};
	std::atomic<int32> Running{0};
	FRTCAudio* Audio;
	int32 SampleRate = 48000;
	int32 Channels = 2;
	FString LogContext;
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
};
} // namespace Zelk::Farlink
