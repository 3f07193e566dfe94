// The records of the mixer output: the platform settings it reads, a device's description, what a
// user passes to open a stream, and what a user implements to be pulled for audio. Plain values;
// any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

// The one kind of platform this system builds.
enum class EAudioMixerPlatformApi : int32
{
	AudioUnit = 3,
};

enum class EAudioMixerStreamDataFormat : int32
{
	Unknown = 0,
	Float = 1,
	Int16 = 2,
};

enum class EOutputStreamState : int32
{
	Closed = 0,
	Open = 1,
	Stopped = 2,
	Stopping = 3,
	Running = 4,
};

struct FAudioPlatformSettings
{
	int32 SampleRate = 16000;
	int32 CallbackBufferFrameSize = 1024;
	int32 NumBuffers = 2;
	int32 MaxChannels = 32;
	int32 NumSourceWorkers = 0;
};

struct FAudioPlatformDeviceInfo
{
	// Bit 0 of Flags.
	static constexpr uint8 SystemDefaultFlag = 0x1;

	FString Name{u"Unknown"};
	FString DeviceId{u"Unknown"};
	int32 NumChannels = 0;
	int32 SampleRate = 0;
	EAudioMixerStreamDataFormat Format = EAudioMixerStreamDataFormat::Unknown;
	// The channel type of each interleaved channel, in order.
	TArray<int32> OutputChannels;
	uint8 Flags = 0;

	void Reset() { *this = FAudioPlatformDeviceInfo(); }
	bool IsSystemDefault() const { return (Flags & SystemDefaultFlag) != 0; }
};

class IAudioMixer;

struct FAudioMixerOpenStreamParams
{
	int32 OutputDeviceIndex = -1;
	// Frames per mixer buffer.
	int32 NumFrames = 1024;
	int32 NumBuffers = 1;
	int32 Reserved = 0;
	// Not owned.
	IAudioMixer* RenderClient = nullptr;
	int32 SampleRate = 44100;
	bool bReservedFlag = false;
	int32 ReservedFirst = 0;
	int32 ReservedSecond = 0;
};

// What a mixer user implements. Both calls run on the mixer's render thread.
class IAudioMixer
{
public:
	virtual ~IAudioMixer() = default;
	// Buffer arrives zero-filled with its element count set (interleaved floats); the mix goes
	// into it. The result is not used.
	virtual bool RenderAudio(TArray<float>& Buffer) = 0;
	// Once, when the render thread ends.
	virtual void OnRenderStopped() = 0;
};
