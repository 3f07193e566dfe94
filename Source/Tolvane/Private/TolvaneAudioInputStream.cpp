#include "TolvaneAudioInputStream.h"

#include "Hash/Crc32.h"
#include "TolvaneInputDevices.h"

#include <algorithm>
#include <cmath>

namespace Tolvane
{
void RemixChannels(const float* In, float* Out, int32 Frames, int32 InChannels, int32 OutChannels)
{
	const float Gain = std::clamp(static_cast<float>(OutChannels) / static_cast<float>(InChannels), 0.f, 1.f);
	for (int32 Frame = 0; Frame < Frames; ++Frame)
	{
		float Sum = 0.f;
		for (int32 Channel = 0; Channel < InChannels; ++Channel)
		{
			Sum += In[Frame * InChannels + Channel];
		}
		for (int32 Channel = 0; Channel < OutChannels; ++Channel)
		{
			Out[Frame * OutChannels + Channel] = Gain * Sum;
		}
	}
}

AudioInputStream::AudioInputStream(const FTolvaneInputDeviceRequest& Request, int32)
	: TargetChannels(Request.TargetChannels)
	, FramesPerChunk(Request.FramesPerChunk)
	, TargetSampleRate(Request.TargetSampleRate)
	, Mode(Request.Mode)
	, AudioCallback(Request.AudioCallback)
	, StateCallback(Request.StateCallback)
	, ClientData(Request.ClientData)
{
	LoadLibSampleRateModule();
	IAudioCaptureStream* Stream = Capture.GetStream();
	if (Stream == nullptr)
	{
		return;
	}
	ChosenDeviceIndex = ChooseDeviceIndex(Stream, Request.DeviceIndex);
	FAudioCaptureDeviceParams Params;
	Params.bUseHardwareEchoCancellation = Request.bUseHardwareEchoCancellation != 0 ? 1 : 0;
	Params.bModeFlag = Mode == 1 ? 1 : 0;
	Params.DeviceIndex = ChosenDeviceIndex;
	bOpened = Stream->OpenCaptureStream(
		Params,
		[this](const float* Samples, int32 Frames, int32 Channels, int32 Rate, double, bool) { OnCapture(Samples, Frames, Channels, Rate); },
		static_cast<uint32>(std::max(FramesPerChunk, 0)), [this] { OnState(); });
}

AudioInputStream::~AudioInputStream()
{
	if (IAudioCaptureStream* Stream = Capture.GetStream())
	{
		if (Stream->IsCapturing())
		{
			Stream->StopCapture();
		}
		Stream->CloseCaptureStream();
	}
}

int32 AudioInputStream::ChooseDeviceIndex(IAudioCaptureStream* Stream, int32 RequestedIndex)
{
	if (RequestedIndex < 0)
	{
		return -1;
	}
	// The index is only trusted while it still names the device the voice layer listed there: a
	// device that came or went since moves the others' indices.
	FScopedMutexLock Lock(GetInputDeviceListMutex());
	const TArray<FInputDeviceInfo>& Devices = GetInputDeviceList();
	if (RequestedIndex >= Devices.Num())
	{
		return -1;
	}
	FCaptureDeviceInfo Info;
	if (Stream->GetCaptureDeviceDescription(Info, RequestedIndex)
		&& HashWideStringCrc32(*Info.DeviceName, 0) == Devices[RequestedIndex].NameHash)
	{
		return RequestedIndex;
	}
	return -1;
}

void AudioInputStream::OnState()
{
	if (StateCallback != nullptr)
	{
		const FTolvaneDeviceState State{1, ClientData};
		StateCallback(&State);
	}
}

void AudioInputStream::OnCapture(const float* Samples, int32 Frames, int32 Channels, int32 Rate)
{
	const float* Block = Samples;
	// 1. Remix.
	if (TargetChannels != 0 && TargetChannels != Channels)
	{
		WorkBuffer.SetNumZeroed(Frames * TargetChannels, false);
		RemixChannels(Samples, WorkBuffer.GetData(), Frames, Channels, TargetChannels);
		Block = WorkBuffer.GetData();
		Channels = TargetChannels;
	}

	// 2. Convert down.
	if (TargetSampleRate < static_cast<float>(Rate))
	{
		if (Channels != LastChannels || Rate != LastRate)
		{
			LastChannels = Channels;
			LastRate = Rate;
			Converter.Prepare(Channels, std::max(TargetSampleRate / static_cast<float>(Rate), 0.00001f));
		}
		if (!Converter.HasState())
		{
			return;
		}
		// The output is sized from this block, so a larger block than the first still fits, and
		// every frame the library takes is honoured: what it leaves is offered again.
		const double Ratio = Converter.GetRatio();
		int32 Room = static_cast<int32>(std::ceil(static_cast<double>(Frames) * Ratio)) + 1;
		if (ConverterOutput.Num() < Room * Channels)
		{
			ConverterOutput.SetNumZeroed(Room * Channels, false);
		}
		int32 Used = 0;
		int32 Generated = 0;
		while (Used < Frames)
		{
			if (Generated == Room)
			{
				Room += static_cast<int32>(std::ceil(static_cast<double>(Frames - Used) * Ratio)) + 1;
				ConverterOutput.SetNumZeroed(Room * Channels, false);
			}
			int32 StepUsed = 0;
			int32 StepGenerated = 0;
			if (!Converter.Process(Block + static_cast<size_t>(Used) * Channels, Frames - Used,
					ConverterOutput.GetData() + static_cast<size_t>(Generated) * Channels, Room - Generated, StepUsed, StepGenerated))
			{
				return;
			}
			Used += StepUsed;
			Generated += StepGenerated;
			if (StepUsed == 0 && StepGenerated == 0)
			{
				break;
			}
		}
		Block = ConverterOutput.GetData();
		Frames = Generated;
		Rate = static_cast<int32>(TargetSampleRate);
	}

	// 3. Chunk.
	const int32 Chunk = FramesPerChunk != 0 ? FramesPerChunk : Frames;
	if (Chunk <= 0 || Channels <= 0)
	{
		return;
	}
	const uint32 Needed = static_cast<uint32>(2 * Channels * std::max(Chunk, Frames));
	if (Ring.GetCapacity() < Needed)
	{
		// What the ring holds is the start of the next chunk: it goes into the larger ring ahead of
		// this block, or the chunk would begin mid-stream.
		Carried.SetNumZeroed(static_cast<int32>(Ring.GetNumAvailable()), false);
		Ring.Pop(Carried.GetData(), static_cast<uint32>(Carried.Num()));
		Ring.SetCapacity(Needed);
		Ring.Push(Carried.GetData(), static_cast<uint32>(Carried.Num()));
	}
	Ring.Push(Block, static_cast<uint32>(Frames * Channels));
	const uint32 ChunkSamples = static_cast<uint32>(Chunk * Channels);
	// The block is in the ring now, so the work buffer may hold the chunks (it keeps its storage).
	WorkBuffer.SetNumZeroed(static_cast<int32>(ChunkSamples), false);
	while (Ring.GetNumAvailable() >= ChunkSamples)
	{
		Ring.Pop(WorkBuffer.GetData(), ChunkSamples);
		if (AudioCallback != nullptr)
		{
			const FTolvaneCaptureChunk Record{1, ClientData, WorkBuffer.GetData(), Chunk, Channels, Rate};
			AudioCallback(&Record);
		}
	}
}
} // namespace Tolvane
