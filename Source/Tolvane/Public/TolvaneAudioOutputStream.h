// Tolvane::AudioOutputStream: what the engine mixer pulls a room's voice through. A stream is
// single (group id 0), the leader of a stream group (the first of its id, opened on its own mixer
// platform object), or a follower (rendered and mixed in by its leader, without a mixer stream of
// its own): the rooms playing on one device share one render thread.
//
// RenderAudio runs on the mixer's render thread; it allocates only when a larger request arrives.
// The render callbacks reach the game, so no mutex is held while they run: the leader notes which
// stream it is pulling, and a stream that leaves the group or is released waits (unlocked) only
// until its own callback has returned, never to be called again. Start and Stop never wait on a
// callback. Creation, start, stop and release run on the ticking thread, never inside a render
// callback. Lock order: a stream's own mutex before its leader's.
#pragma once

#include "AudioMixerTypes.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "DSP/CircularAudioBuffer.h"
#include "HAL/RecursiveMutex.h"

#include <atomic>

class IAudioMixerPlatformInterface;

struct FTolvaneRenderChunk
{
	int32 ApiVersion = 1;
	void* ClientData = nullptr;
	// Interleaved; the callback fills Frames × Channels samples.
	float* Samples = nullptr;
	int32 Frames = 0;
	int32 Channels = 0;
};

using FTolvaneRenderCallback = void (*)(const FTolvaneRenderChunk* Chunk);

namespace Tolvane
{
class AudioOutputStream final : public IAudioMixer
{
public:
	// StreamChannels 0: the device's. FramesPerCallback: one callback's frames (10 ms). GroupId 0:
	// no group. Opens the device stream unless it joins an existing group.
	AudioOutputStream(FTolvaneRenderCallback InCallback, void* InClientData, int32 InStreamChannels, int32 InFramesPerCallback, int32 InMode,
		int32 InGroupId, int32 DeviceIndex, float SampleRate);
	~AudioOutputStream() override;
	AudioOutputStream(const AudioOutputStream&) = delete;
	AudioOutputStream& operator=(const AudioOutputStream&) = delete;

	bool RenderAudio(TArray<float>& Buffer) override;
	void OnRenderStopped() override {}

	bool Start();
	void Stop();
	// The owner lets go: destroyed now, or, while followers remain, by the last follower's end.
	void Release();

	bool IsOpened() const { return bOpened; }
	bool IsStarted() const { return bStarted.load(); }
	bool IsDeviceStarted() const { return bDeviceStarted.load(); }
	int32 GetGroupId() const { return GroupId; }
	AudioOutputStream* GetLeader() const { return Leader; }
	int32 GetFollowerCount() const;
	const FAudioPlatformDeviceInfo& GetDeviceInfo() const { return DeviceInfo; }
	IAudioMixerPlatformInterface* GetMixer() const { return Mixer; }

	// The leaders of the groups now open (ticking thread).
	static TArray<AudioOutputStream*> GetGroupLeaders();

private:
	void JoinOrOpen(int32 DeviceIndex, float SampleRate);
	void StopDevice();
	int32 DeviceChannels() const;
	void Pull(float* Destination, int32 Count);
	// Leader, render thread: pulls Stream (this one or a follower) unless it left the group, was
	// released or (a follower) stopped since the round began; false when it did not.
	bool PullMember(AudioOutputStream* Stream, float* Destination, int32 Count);
	// Leader: returns once Stream's callback is not running; Stream can no longer be pulled.
	void WaitWhilePulling(const AudioOutputStream* Stream) const;

	FTolvaneRenderCallback Callback;
	IAudioMixerPlatformInterface* Mixer = nullptr;
	FAudioMixerOpenStreamParams OpenParams;
	FAudioPlatformDeviceInfo DeviceInfo;
	bool bOpened = false;
	TArray<float> Scratch;
	int32 StreamChannels;
	int32 FramesPerCallback;
	int32 Mode;
	int32 GroupId;
	AudioOutputStream* Leader = nullptr;
	TArray<AudioOutputStream*> Followers;
	std::atomic<bool> bDeviceStarted{false};
	bool bMarkedForDeletion = false;
	// Released by its owner: its callback is not called any more.
	bool bReleased = false;
	// Leader: the stream whose callback runs now, set under Mutex.
	std::atomic<const AudioOutputStream*> Pulling{nullptr};
	// Leader, render thread: the started followers of this round, reused from round to round.
	TArray<AudioOutputStream*> RoundFollowers;
	std::atomic<bool> bStarted{false};
	mutable FRecursiveMutex Mutex;
	void* ClientData;
	TArray<float> PullBlock;
	TArray<float> MixBlock;
	TCircularAudioBuffer<float> Ring;
};
} // namespace Tolvane

// Creates a stream (see the constructor); the caller releases it with Audio_ReleaseOutputStream.
Tolvane::AudioOutputStream* Audio_CreateOutputStream(FTolvaneRenderCallback Callback, void* ClientData, int32 StreamChannels,
	int32 FramesPerCallback, int32 Mode, int32 GroupId, int32 DeviceIndex, float SampleRate);
// Whether the stream is started: its own device, or its leader's, runs.
bool Audio_StartOutputStream(Tolvane::AudioOutputStream* Stream);
// The group's device stops with its last started member.
void Audio_StopOutputStream(Tolvane::AudioOutputStream* Stream);
void Audio_ReleaseOutputStream(Tolvane::AudioOutputStream* Stream);
