/*
 * Plays voice through a platform mixer, letting streams with the same nonzero group id share one
 * device. The mixer calls RenderAudio on the leader, which pulls itself and its started followers
 * through PullMember and sums them; Pull turns the client callback's fixed-size blocks into the
 * length the mixer asks for. Followers join and leave under the leader's mutex, and the stream
 * being pulled is noted in Pulling under that same mutex, so a departing stream can wait out its
 * last callback. A leader released early lives on until its last follower is destroyed.
 */
#include "TolvaneAudioOutputStream.h"

#include "AudioMixerPlatformInterface.h"
#include "TolvaneAudioInputStream.h"
#include "TolvaneDevices.h"

#include <cstring>
#include <thread>

namespace Tolvane
{
namespace
{
	// The leaders of the open groups; touched on the ticking thread only, each time under the
	// mutex of the stream being created or destroyed. Never destroyed: a stream released while the
	// process exits still finds it.
	TArray<AudioOutputStream*>& GroupLeaders()
	{
		static TArray<AudioOutputStream*>* Leaders = new TArray<AudioOutputStream*>();
		return *Leaders;
	}

	bool AnyStarted(const TArray<AudioOutputStream*>& Streams)
	{
		for (const AudioOutputStream* Stream : Streams)
		{
			if (Stream->IsStarted())
			{
				return true;
			}
		}
		return false;
	}
} // namespace

AudioOutputStream::AudioOutputStream(FTolvaneRenderCallback InCallback, void* InClientData, int32 InStreamChannels, int32 InFramesPerCallback,
	int32 InMode, int32 InGroupId, int32 DeviceIndex, float SampleRate)
	: Callback(InCallback)
	, StreamChannels(InStreamChannels)
	, FramesPerCallback(InFramesPerCallback)
	, Mode(InMode)
	, GroupId(InGroupId)
	, ClientData(InClientData)
{
	JoinOrOpen(DeviceIndex, SampleRate);
}

void AudioOutputStream::JoinOrOpen(int32 DeviceIndex, float SampleRate)
{
	if (GroupId != 0)
	{
		FScopedMutexLock Lock(Mutex);
		for (AudioOutputStream* Candidate : GroupLeaders())
		{
			if (Candidate->GroupId != GroupId)
			{
				continue;
			}
			{
				FScopedMutexLock LeaderLock(Candidate->Mutex);
				Candidate->Followers.Add(this);
			}
			// A follower takes over the device as the leader opened it, even if that open failed;
			// its own DeviceIndex and SampleRate go unused.
			bOpened = Candidate->bOpened;
			OpenParams = Candidate->OpenParams;
			DeviceInfo = Candidate->DeviceInfo;
			Leader = Candidate;
			return;
		}
	}

	Mixer = CreateMixerPlatform();
	if (!Mixer)
	{
		// Without a mixer the stream stays unopened and is not listed as a leader, so the next
		// stream of this group id tries to open the device itself.
		return;
	}
	Mixer->InitializeOutput();
	Mixer->ReservedInitializeHook(false);
	OpenParams.OutputDeviceIndex = DeviceIndex;
	OpenParams.NumFrames = Mixer->AlignFrameCount(FramesPerCallback);
	OpenParams.NumBuffers = 3;
	OpenParams.RenderClient = this;
	OpenParams.SampleRate = static_cast<int32>(static_cast<uint32>(SampleRate));
	OpenParams.bReservedFlag = false;
	OpenParams.ReservedFirst = 0;
	OpenParams.ReservedSecond = Mode == 1 ? 1 : 0;
	bOpened = Mixer->OpenOutputStream(OpenParams);
	Mixer->SetRenderEnabled(true);
	DeviceInfo = Mixer->DescribeDefaultOutputDevice();
	if (GroupId != 0)
	{
		FScopedMutexLock Lock(Mutex);
		GroupLeaders().Add(this);
	}
}

// A follower leaves its leader's list and, if it was the last one of a released leader, destroys
// that leader too. It has no Mixer of its own, so the closing steps at the end do nothing for it.
AudioOutputStream::~AudioOutputStream()
{
	if (Leader)
	{
		FScopedMutexLock Lock(Mutex);
		AudioOutputStream* Owner = Leader;
		bool bDestroyLeader = false;
		{
			FScopedMutexLock LeaderLock(Owner->Mutex);
			if (Owner->GroupId == GroupId)
			{
				const int32 At = Owner->Followers.Find(this);
				if (At != -1)
				{
					Owner->Followers[At] = Owner->Followers.Last();
					Owner->Followers.RemoveAt(Owner->Followers.Num() - 1);
				}
			}
			bDestroyLeader = Owner->Followers.Num() == 0 && Owner->bMarkedForDeletion;
		}
		// Once off the list this stream cannot be picked by PullMember again, so the wait covers
		// at most the one callback already running. It comes before the delete because Pulling
		// belongs to the leader.
		Owner->WaitWhilePulling(this);
		if (bDestroyLeader)
		{
			delete Owner;
		}
		Leader = nullptr;
	}
	else
	{
		if (Mixer)
		{
			Mixer->CloseOutputStream();
		}
		if (GroupId != 0)
		{
			FScopedMutexLock Lock(Mutex);
			GroupLeaders().RemoveSingle(this);
		}
	}
	if (Mixer && Mixer->IsOutputInitialized())
	{
		Mixer->ShutdownOutput();
	}
	delete Mixer;
}

int32 AudioOutputStream::GetFollowerCount() const
{
	FScopedMutexLock Lock(Mutex);
	return Followers.Num();
}

TArray<AudioOutputStream*> AudioOutputStream::GetGroupLeaders()
{
	return GroupLeaders();
}

int32 AudioOutputStream::DeviceChannels() const
{
	return DeviceInfo.NumChannels;
}

bool AudioOutputStream::Start()
{
	FScopedMutexLock Lock(Mutex);
	if (!Leader)
	{
		if (Mixer && bOpened)
		{
			const bool bOutcome = bDeviceStarted.load() || Mixer->StartOutputStream();
			bDeviceStarted.store(bOutcome);
			bStarted.store(bOutcome);
			Mixer->FadeIn();
		}
		return bStarted.load();
	}
	// The first follower to start brings up the leader's device even if the leader was not
	// started; the leader's bStarted stays false, so RenderAudio leaves its callback out.
	if (!Leader->bDeviceStarted.load() && Leader->Mixer && Leader->bOpened)
	{
		Leader->bDeviceStarted.store(Leader->Mixer->StartOutputStream());
		Leader->Mixer->FadeIn();
	}
	if (Leader->bDeviceStarted.load())
	{
		bStarted.store(true);
	}
	return bStarted.load();
}

void AudioOutputStream::StopDevice()
{
	if (Mixer)
	{
		bDeviceStarted.store(false);
		Mixer->FadeOut();
		Mixer->StopOutputStream();
	}
}

void AudioOutputStream::Stop()
{
	FScopedMutexLock Lock(Mutex);
	if (!bStarted.load())
	{
		return;
	}
	bStarted.store(false);
	if (Leader)
	{
		bool bLastOfGroup = false;
		{
			FScopedMutexLock LeaderLock(Leader->Mutex);
			bLastOfGroup = !Leader->bStarted.load() && !AnyStarted(Leader->Followers);
		}
		if (bLastOfGroup)
		{
			// The leader's mutex is free again by now. This stream's own may stay held, because
			// the render thread locks only the leader's.
			Leader->StopDevice();
		}
		return;
	}
	if (!AnyStarted(Followers))
	{
		// The render thread takes this mutex; stopping the device waits for it to end.
		Lock.Unlock();
		StopDevice();
	}
}

// A leader with followers is only marked, and the last follower's destructor deletes it; any other
// stream is destroyed at once. A follower does not wait here because its destructor waits on the
// leader's Pulling.
void AudioOutputStream::Release()
{
	bool bDestroyNow = false;
	{
		FScopedMutexLock Lock(Mutex);
		bReleased = true;
		bDestroyNow = Followers.Num() == 0;
		if (!bDestroyNow)
		{
			bMarkedForDeletion = true;
		}
	}
	// The owner's callback data may go once this returns.
	if (!Leader)
	{
		WaitWhilePulling(this);
	}
	if (bDestroyNow)
	{
		delete this;
	}
}

// Serves Count samples from callback blocks of a fixed size. With 2 channels, 480 frames per
// callback and Count 2048, a block is 960 samples: three callbacks give 2880, 2048 go out and 832
// stay in the ring, so the next request needs only two.
void AudioOutputStream::Pull(float* Destination, int32 Count)
{
	const int32 Channels = DeviceChannels();
	// Without channels or frames a block would be empty, and the loop below would never fill the
	// ring.
	if (Channels <= 0 || FramesPerCallback <= 0)
	{
		std::memset(Destination, 0, sizeof(float) * static_cast<size_t>(Count));
		return;
	}
	const int32 BlockSamples = Channels * FramesPerCallback;
	const int32 Frames = BlockSamples / Channels;
	// The loop pushes only while fewer than Count samples are held, so the ring never needs more
	// than Count - 1 + BlockSamples.
	if (Ring.GetCapacity() < static_cast<uint32>(BlockSamples + Count))
	{
		Ring.SetCapacity(static_cast<uint32>(BlockSamples + Count));
	}
	while (Ring.GetNumAvailable() < static_cast<uint32>(Count))
	{
		PullBlock.SetNum(BlockSamples, false);
		FTolvaneRenderChunk Chunk;
		Chunk.ClientData = ClientData;
		Chunk.Frames = Frames;
		if (StreamChannels != 0 && StreamChannels != Channels)
		{
			Scratch.SetNum(Frames * StreamChannels, false);
			Chunk.Samples = Scratch.GetData();
			Chunk.Channels = StreamChannels;
			Callback(&Chunk);
			RemixChannels(Scratch.GetData(), PullBlock.GetData(), Frames, StreamChannels, Channels);
		}
		else
		{
			Chunk.Samples = PullBlock.GetData();
			Chunk.Channels = Channels;
			Callback(&Chunk);
		}
		Ring.Push(PullBlock.GetData(), static_cast<uint32>(BlockSamples));
	}
	Ring.Pop(Destination, static_cast<uint32>(Count));
}

void AudioOutputStream::WaitWhilePulling(const AudioOutputStream* Stream) const
{
	// A callback lasts a render period: spinning the ticking thread that long is cheaper than a
	// wake-up on the render thread every round.
	while (Pulling.load() == Stream)
	{
		std::this_thread::yield();
	}
}

bool AudioOutputStream::PullMember(AudioOutputStream* Stream, float* Destination, int32 Count)
{
	{
		FScopedMutexLock Lock(Mutex);
		// Contains is tested before bStarted is read: the round's copy may name a follower
		// destroyed meanwhile, which must not be dereferenced. Setting Pulling under the same lock
		// leaves no gap between check and mark.
		const bool bMember = Stream == this ? !bReleased : Followers.Contains(Stream) && Stream->bStarted.load();
		if (!bMember)
		{
			return false;
		}
		Pulling.store(Stream);
	}
	Stream->Pull(Destination, Count);
	Pulling.store(nullptr);
	return true;
}

bool AudioOutputStream::RenderAudio(TArray<float>& Buffer)
{
	const int32 Count = Buffer.Num();
	bool bOwn = false;
	{
		FScopedMutexLock Lock(Mutex);
		bOwn = Followers.Num() == 0 || bStarted.load();
		// Callbacks run without the mutex while followers may come and go, so the round works on a
		// copy whose entries PullMember checks again.
		RoundFollowers.Reset(Followers.Num());
		for (AudioOutputStream* Follower : Followers)
		{
			if (Follower->bStarted.load())
			{
				RoundFollowers.Add(Follower);
			}
		}
	}
	if (bOwn && !PullMember(this, Buffer.GetData(), Count))
	{
		std::memset(Buffer.GetData(), 0, sizeof(float) * static_cast<size_t>(Count));
	}
	if (RoundFollowers.Num() == 0)
	{
		return true;
	}
	MixBlock.SetNum(Count, false);
	float* Out = Buffer.GetData();
	const float* Mix = MixBlock.GetData();
	for (AudioOutputStream* Follower : RoundFollowers)
	{
		if (!PullMember(Follower, MixBlock.GetData(), Count))
		{
			continue;
		}
		// Buffer lengths are multiples of four samples: four at a time, no tail.
		for (int32 At = 0; At + 3 < Count; At += 4)
		{
			Out[At] += Mix[At];
			Out[At + 1] += Mix[At + 1];
			Out[At + 2] += Mix[At + 2];
			Out[At + 3] += Mix[At + 3];
		}
	}
	return true;
}
} // namespace Tolvane

Tolvane::AudioOutputStream* Audio_CreateOutputStream(FTolvaneRenderCallback Callback, void* ClientData, int32 StreamChannels,
	int32 FramesPerCallback, int32 Mode, int32 GroupId, int32 DeviceIndex, float SampleRate)
{
	// The stream is returned even when its device did not open; Start then returns false, and it
	// still has to be released.
	return new Tolvane::AudioOutputStream(Callback, ClientData, StreamChannels, FramesPerCallback, Mode, GroupId, DeviceIndex, SampleRate);
}

bool Audio_StartOutputStream(Tolvane::AudioOutputStream* Stream)
{
	return Stream && Stream->Start();
}

void Audio_StopOutputStream(Tolvane::AudioOutputStream* Stream)
{
	if (Stream)
	{
		Stream->Stop();
	}
}

void Audio_ReleaseOutputStream(Tolvane::AudioOutputStream* Stream)
{
	if (Stream)
	{
		Stream->Release();
	}
}
