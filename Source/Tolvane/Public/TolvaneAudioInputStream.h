// Tolvane::AudioInputStream, the voice capture adapter: opens one capture stream on the requested
// input device (falling back to the default when the index no longer names the device the voice
// layer listed) and reshapes each captured block into the voice layer's format: remixed to the
// requested channel count, converted down to the requested rate (libsamplerate's linear
// converter), and cut into chunks of FramesPerChunk frames handed to AudioCallback.
// Made, started and destroyed on the voice layer's thread; the capture callback runs on the
// device thread, takes no lock and allocates only when a buffer must grow. Destroying the adapter
// stops its stream first, so no callback outlives it.
#pragma once

#include "AudioCaptureCore.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "DSP/CircularAudioBuffer.h"
#include "SampleRateConverter.h"

struct FTolvaneCaptureChunk
{
	int32 ApiVersion = 1;
	void* ClientData = nullptr;
	// Interleaved.
	const float* Samples = nullptr;
	int32 Frames = 0;
	int32 Channels = 0;
	int32 SampleRate = 0;
};

struct FTolvaneDeviceState
{
	int32 ApiVersion = 1;
	void* ClientData = nullptr;
};

using FTolvaneAudioCallback = void (*)(const FTolvaneCaptureChunk* Chunk);
using FTolvaneStateCallback = void (*)(const FTolvaneDeviceState* State);

struct FTolvaneInputDeviceRequest
{
	// Not read.
	int32 ApiVersion = 3;
	void* ClientData = nullptr;
	FTolvaneAudioCallback AudioCallback = nullptr;
	// 0: one chunk per captured block.
	int32 FramesPerChunk = 0;
	// 0: the device's channel count.
	int32 TargetChannels = 0;
	int32 bUseHardwareEchoCancellation = 0;
	// Negative: the default device.
	int32 DeviceIndex = -1;
	FTolvaneStateCallback StateCallback = nullptr;
	float TargetSampleRate = 0.f;
	// 1 sets the capture request's mode flag.
	int32 Mode = 0;
};

namespace Tolvane
{
// Every output channel of a frame gets OutChannels / InChannels (at most 1) times the sum of the
// frame's input channels: stereo to mono halves the sum, mono to stereo copies at full level.
void RemixChannels(const float* In, float* Out, int32 Frames, int32 InChannels, int32 OutChannels);

class AudioInputStream
{
public:
	// Kind is not read.
	AudioInputStream(const FTolvaneInputDeviceRequest& Request, int32 Kind);
	~AudioInputStream();
	AudioInputStream(const AudioInputStream&) = delete;
	AudioInputStream& operator=(const AudioInputStream&) = delete;

	// The capture stream; null only when none could be made.
	IAudioCaptureStream* GetStream() const { return Capture.GetStream(); }
	// Whether the stream opened.
	bool IsOpened() const { return bOpened; }
	// The device index the adapter asked for (-1 the default).
	int32 GetChosenDeviceIndex() const { return ChosenDeviceIndex; }

	// The capture callback (device thread): one block of interleaved samples.
	void OnCapture(const float* Samples, int32 Frames, int32 Channels, int32 Rate);
	// The state forwarder (device thread).
	void OnState();

private:
	static int32 ChooseDeviceIndex(IAudioCaptureStream* Stream, int32 RequestedIndex);

	FAudioCapture Capture;
	bool bOpened = false;
	int32 ChosenDeviceIndex = -1;
	TArray<float> WorkBuffer;
	int32 TargetChannels;
	int32 FramesPerChunk;
	float TargetSampleRate;
	int32 Mode;
	TCircularAudioBuffer<float> Ring;
	// What the ring held while it grows (growing a ring empties it).
	TArray<float> Carried;
	FTolvaneAudioCallback AudioCallback;
	FTolvaneStateCallback StateCallback;
	void* ClientData;
	int32 LastChannels = 0;
	int32 LastRate = 0;
	TArray<float> ConverterOutput;
	FSampleRateConverter Converter;
};
} // namespace Tolvane
