/*
 * Runs the platform-independent half of audio output: a render thread fills a byte ring with whole
 * buffers from the client, and a platform class submits them to its device. BeginRendering
 * prepares the buffers and events and starts the thread, RunInternal is its loop, and EndRendering
 * stops it and gives the events back. FadeIn and FadeOut only leave a request, which ApplyFade
 * turns into a ramp over the next buffer it is given. The stream state, the atomics and the two
 * events connect these threads.
 */
#include "AudioMixerPlatformInterface.h"

#include "DSP/BufferArithmetic.h"
#include "HAL/PlatformProcess.h"
#include "HAL/RunnableThread.h"
#include "HAL/SyncEventPool.h"
#include "Logging/CoreLogChannels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::atomic<int32> IAudioMixerPlatformInterface::UnderrunTotal{0};
std::atomic<int32> IAudioMixerPlatformInterface::ConsecutiveUnderruns{0};
std::atomic<double> IAudioMixerPlatformInterface::LastUnderrunReportMs{0.0};
std::atomic<int32> IAudioMixerPlatformInterface::SuspendCount{0};
// Shared by all mixer objects and only counted up, so each render thread of the process gets a new
// number in its name.
std::atomic<int32> IAudioMixerPlatformInterface::RenderThreadCount{0};

IAudioMixerPlatformInterface::IAudioMixerPlatformInterface() = default;

IAudioMixerPlatformInterface::~IAudioMixerPlatformInterface()
{
	// A platform class stops its stream in its own destructor; this only catches what is left.
	delete RenderThread;
	FSyncEventPool::ReturnEvent(BufferReadyEvent);
	FSyncEventPool::ReturnEvent(FadeEvent);
}

// Returns the first device whose name contains the text, so "Unk" finds "Unknown". Devices that
// cannot be described are skipped, and a failed count or no match gives -1.
int32 IAudioMixerPlatformInterface::FindOutputDeviceIndex(const FString& Name)
{
	uint32 Count = 0;
	if (!GetOutputDeviceCount(Count))
	{
		return -1;
	}
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		FAudioPlatformDeviceInfo Info;
		if (GetOutputDeviceDescription(Index, Info) && Info.Name.Find(*Name) != -1)
		{
			return static_cast<int32>(Index);
		}
	}
	return -1;
}

FInternedName IAudioMixerPlatformInterface::GetRuntimeFormat(const void*)
{
	static const FInternedName Adpcm = FInternedName::FromAnsi("ADPCM");
	return Adpcm;
}

int32 IAudioMixerPlatformInterface::BytesPerSample(EAudioMixerStreamDataFormat Format)
{
	switch (Format)
	{
	case EAudioMixerStreamDataFormat::Float:
		return 4;
	case EAudioMixerStreamDataFormat::Int16:
		return 2;
	default:
		// Zero marks a format that cannot be played: MixNextBuffer then reports no work and
		// ApplyFade leaves the data alone.
		return 0;
	}
}

void IAudioMixerPlatformInterface::TickWithoutThread()
{
	if (GetStreamState() == EOutputStreamState::Running && bRenderEnabled.load())
	{
		// Ends when the ring has no room for another whole buffer.
		while (MixNextBuffer())
		{
		}
	}
}

void IAudioMixerPlatformInterface::FadeIn()
{
	if (IsImmediateFade())
	{
		// With the current volume already at 1, the ramp requested below has a step of 0 and the
		// next buffer plays at full volume.
		CurrentVolume = 1.f;
		RampStart = 1.f;
		RampTarget = 1.f;
		RampDelta = 0.f;
	}
	TargetVolume.store(1.f);
	bFadedOut.store(false);
	// Set last, so that a callback which sees the request also sees the new target.
	bFadeRequested.store(true);
}

// Blocks until ApplyFade has run the ramp, for at most two seconds, so it must not be called on
// the thread that drives the device callback. An output that is already silent returns at once,
// since it has nothing to ramp.
void IAudioMixerPlatformInterface::FadeOut()
{
	if (!FPlatformProcess::SupportsMultithreading() || IsImmediateFade())
	{
		bFadedOut.store(true);
		TargetVolume.store(0.f);
		return;
	}
	if (bFadedOut.load() || TargetVolume.load() == 0.f)
	{
		TargetVolume.store(0.f);
		return;
	}
	TargetVolume.store(0.f);
	bFadeRequested.store(true);
	if (FadeEvent == nullptr || !FadeEvent->Wait(2000))
	{
		QNV_LOG(LogAudioMixer, Warning, u"FadeOutEvent timed out");
	}
}

void IAudioMixerPlatformInterface::ApplyFade(uint8* Data, int32 NumBytes)
{
	const int32 SampleBytes = BytesPerSample(OutputBuffer.Format);
	if (SampleBytes == 0)
	{
		return;
	}
	const int32 NumSamples = NumBytes / SampleBytes;
	float* Floats = reinterpret_cast<float*>(Data);
	int16* Shorts = reinterpret_cast<int16*>(Data);
	if (bFadeRequested.load())
	{
		RampTarget = TargetVolume.load();
		if (NumSamples > 0)
		{
			// Spreads the change over this one buffer: from 0 to 1 over 320 samples, each step is
			// 0.003125. Steps count samples, not frames, so the channels of a frame differ by one
			// step.
			RampDelta = (RampTarget - CurrentVolume) / static_cast<float>(NumSamples);
			RampStart = CurrentVolume;
		}
		else
		{
			// An empty buffer cannot carry a ramp, so the volume jumps and the waiting FadeOut is
			// still released.
			CurrentVolume = RampTarget;
			RampDelta = 0.f;
		}
		for (int32 Index = 0; Index < NumSamples; ++Index)
		{
			CurrentVolume += RampDelta;
			if (SampleBytes == 4)
			{
				Floats[Index] *= CurrentVolume;
			}
			else
			{
				Shorts[Index] = static_cast<int16>(static_cast<float>(Shorts[Index]) * CurrentVolume);
			}
		}
		bFadedOut.store(RampTarget == 0.f);
		bFadeRequested.store(false);
		if (FadeEvent != nullptr)
		{
			FadeEvent->Trigger();
		}
	}
	else if (bFadedOut.load())
	{
		std::memset(Data, 0, static_cast<size_t>(NumSamples) * SampleBytes);
	}
	RampDelta = 0.f;
	// Lands exactly on the target, so rounding in the summed steps does not carry over into the
	// next ramp.
	CurrentVolume = RampTarget;
}

bool IAudioMixerPlatformInterface::MixNextBuffer()
{
	const int32 BufferBytes = SamplesPerBuffer * BytesPerSample(OutputBuffer.Format);
	// Whole buffers go in and come out, so the room is either none or at least one buffer.
	if (BufferBytes <= 0 || OutputBuffer.Ring.GetRemainder() < static_cast<uint32>(BufferBytes))
	{
		return false;
	}
	TArray<float>& Render = OutputBuffer.RenderBuffer;
	// Cleared first, so a missing client, or one that writes nothing, yields silence instead of
	// the previous buffer.
	std::memset(Render.GetData(), 0, static_cast<size_t>(Render.Num()) * sizeof(float));
	if (OutputBuffer.RenderClient != nullptr)
	{
		OutputBuffer.RenderClient->RenderAudio(Render);
	}
	if (OutputBuffer.Format == EAudioMixerStreamDataFormat::Float)
	{
		ClampBufferInPlace(Render, -1.f, 1.f);
		OutputBuffer.Ring.Push(reinterpret_cast<const uint8*>(Render.GetData()), static_cast<uint32>(BufferBytes));
	}
	else if (OutputBuffer.Format == EAudioMixerStreamDataFormat::Int16)
	{
		ScaleBufferInPlace(Render.GetData(), Render.Num(), 32767.f);
		// Limits before the cast, because a float outside the int16 range has no defined result:
		// 1.5 scales to 49150.5 and is cut to 32767.
		ClampBufferInPlace(Render, -32767.f, 32767.f);
		int16* Staging = reinterpret_cast<int16*>(OutputBuffer.StagingBuffer.GetData());
		for (int32 Index = 0; Index < Render.Num(); ++Index)
		{
			Staging[Index] = static_cast<int16>(Render[Index]);
		}
		OutputBuffer.Ring.Push(OutputBuffer.StagingBuffer.GetData(), static_cast<uint32>(BufferBytes));
	}
	return true;
}

void IAudioMixerPlatformInterface::BeginRendering()
{
	StreamInfo.NumOutputBuffers = std::max(StreamInfo.NumBuffers, 2);
	QNV_LOG(LogAudioMixer, Display, u"Output buffers initialized: Frames=%i, Channels=%i, Samples=%i", StreamInfo.NumFrames,
		StreamInfo.DeviceInfo.NumChannels, SamplesPerBuffer);

	const EAudioMixerStreamDataFormat Format = StreamInfo.DeviceInfo.Format;
	const int32 SampleBytes = BytesPerSample(Format);
	OutputBuffer.RenderBuffer.Reset();
	OutputBuffer.RenderBuffer.SetNumZeroed(SamplesPerBuffer);
	OutputBuffer.Format = Format;
	OutputBuffer.RenderClient = StreamInfo.RenderClient;
	// Room for whole buffers only: three buffers of 320 float samples make 3840 bytes.
	OutputBuffer.Ring.SetCapacity(static_cast<uint32>(StreamInfo.NumOutputBuffers * SamplesPerBuffer * SampleBytes));
	OutputBuffer.ReadBuffer.Reset();
	OutputBuffer.ReadBuffer.SetNumZeroed(SamplesPerBuffer * SampleBytes);
	OutputBuffer.StagingBuffer.Reset();
	if (Format == EAudioMixerStreamDataFormat::Int16)
	{
		OutputBuffer.StagingBuffer.SetNumZeroed(SamplesPerBuffer * 2);
	}

	StreamInfo.StreamState = EOutputStreamState::Running;
	// Both events must exist before the thread is created, since RunInternal waits on the first
	// without checking for null.
	BufferReadyEvent = FSyncEventPool::GetEvent(false);
	FadeEvent = FSyncEventPool::GetEvent(false);

	const int32 ThreadNumber = RenderThreadCount.fetch_add(1) + 1;
	const FString ThreadName = FString::Printf(u"AudioMixerRenderThread(%d)", ThreadNumber);
	RenderThread = FRunnableThread::Create(this, *ThreadName, EThreadPriority::Highest);
}

void IAudioMixerPlatformInterface::EndRendering()
{
	if (GetStreamState() != EOutputStreamState::Stopped)
	{
		// Set before the trigger below, so that the woken loop sees the new state and leaves
		// instead of waiting again.
		StreamInfo.StreamState = EOutputStreamState::Stopping;
	}
	if (BufferReadyEvent != nullptr)
	{
		BufferReadyEvent->Trigger();
	}
	if (RenderThread != nullptr)
	{
		RenderThread->Kill(true);
		if (!FPlatformProcess::SupportsMultithreading())
		{
			StreamInfo.StreamState = EOutputStreamState::Stopped;
		}
		delete RenderThread;
		RenderThread = nullptr;
	}
	// Returned only after the thread has ended, because its loop still waits on the first event
	// until then.
	FSyncEventPool::ReturnEvent(BufferReadyEvent);
	BufferReadyEvent = nullptr;
	FSyncEventPool::ReturnEvent(FadeEvent);
	FadeEvent = nullptr;
}

uint32 IAudioMixerPlatformInterface::RunInternal()
{
	QNV_LOG(LogAudioMixer, Display, u"Starting AudioMixerPlatformInterface::RunInternal()");
	{
		// The one buffer of silence the device starts on; the callback may already be running,
		// and its own submissions hold the same lock.
		FScopedMutexLock Lock(AudioRenderMutex);
		TArray<uint8>& Read = OutputBuffer.ReadBuffer;
		std::memset(Read.GetData(), 0, static_cast<size_t>(Read.Num()));
		OutputBuffer.Ring.Pop(Read.GetData(), static_cast<uint32>(Read.Num()));
		SubmitOutputBuffer(Read.GetData());
	}
	// Done even while rendering is disabled, so one client buffer is ready behind the silence.
	MixNextBuffer();
	while (GetStreamState() != EOutputStreamState::Stopping)
	{
		while (bRenderEnabled.load() && MixNextBuffer())
		{
		}
		// The time limit makes the loop look again at the state and the render flag after a
		// second, even without a signal.
		BufferReadyEvent->Wait(1000);
	}
	if (OutputBuffer.RenderClient != nullptr)
	{
		OutputBuffer.RenderClient->OnRenderStopped();
	}
	// Comes after the client's notification, so a reader that sees Stopped knows that the render
	// thread has finished with the client.
	StreamInfo.StreamState = EOutputStreamState::Stopped;
	return 0;
}
