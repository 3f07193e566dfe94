#include "AudioCaptureAudioUnit.h"

#include "AudioDevice/AudioBackend.h"
#include "Linux/EchoCanceller.h"

#include <algorithm>

// The stream records through one IPcmIn of the device layer: opening it stands for creating and
// initialising the voice-processing unit, starting and stopping it for starting and stopping that
// unit. The layer's blocks are the input callback: they reach the capture callback as they are,
// or processed in a copy when the unit's echo cancellation or gain control is on.
namespace
{
FCaptureDeviceInfo Describe(const FAudioDeviceDesc& Device)
{
	FCaptureDeviceInfo Info;
	Info.DeviceName = Device.Name;
	Info.DeviceId = Device.Id;
	Info.InputChannels = Device.Channels;
	Info.PreferredSampleRate = Device.Rate;
	Info.bDeviceFlag = Device.bDefault;
	return Info;
}
} // namespace

FAudioCaptureAudioUnitStream::FAudioCaptureAudioUnitStream() = default;

FAudioCaptureAudioUnitStream::~FAudioCaptureAudioUnitStream()
{
	CloseCaptureStream();
	UnregisterDeviceChangedListener();
}

std::shared_ptr<IAudioBackend> FAudioCaptureAudioUnitStream::GetBackend()
{
	if (Backend == nullptr)
	{
		Backend = AcquireAudioBackend();
	}
	return Backend;
}

bool FAudioCaptureAudioUnitStream::GetCaptureDeviceDescription(FCaptureDeviceInfo& OutInfo, int32 DeviceIndex)
{
	const TArray<FAudioDeviceDesc> Devices = GetBackend()->GetInputDevices();
	if (DeviceIndex >= 0 && DeviceIndex < Devices.Num())
	{
		OutInfo = Describe(Devices[DeviceIndex]);
		return true;
	}
	// A single device answers every index; otherwise -1 is the default.
	if (Devices.Num() == 1)
	{
		OutInfo = Describe(Devices[0]);
		return true;
	}
	for (const FAudioDeviceDesc& Device : Devices)
	{
		if (DeviceIndex < 0 && Device.bDefault)
		{
			OutInfo = Describe(Device);
			return true;
		}
	}
	return false;
}

bool FAudioCaptureAudioUnitStream::GetInputDevices(TArray<FCaptureDeviceInfo>& OutDevices)
{
	OutDevices.Reset();
	for (const FAudioDeviceDesc& Device : GetBackend()->GetInputDevices())
	{
		OutDevices.Add(Describe(Device));
	}
	return true;
}

bool FAudioCaptureAudioUnitStream::OpenCaptureStream(const FAudioCaptureDeviceParams& Params, FOnAudioCaptureFunction InOnCapture,
	uint32, FOnCaptureStateFunction InOnState)
{
	// Opening anew replaces the earlier input, as creating a new unit does.
	CloseCaptureStream();
	NumChannels = 1;
	SampleRate = 48000;
	OnCapture = std::move(InOnCapture);
	OnState = std::move(InOnState);
	Input = GetBackend()->OpenInput(Params.DeviceIndex);
	if (Input != nullptr)
	{
		NumChannels = Input->GetDevice().Channels;
		SampleRate = Input->GetDevice().Rate;
	}
	SetHardwareFeatureEnabled(EHardwareInputFeature::EchoCancellation, Params.bUseHardwareEchoCancellation != 0);
	SetHardwareFeatureEnabled(EHardwareInputFeature::AutomaticGainControl, Params.bUseHardwareEchoCancellation != 0);
	return Input != nullptr;
}

bool FAudioCaptureAudioUnitStream::CloseCaptureStream()
{
	StopCapture();
	Input.reset();
	return true;
}

struct FAudioCaptureAudioUnitStream::FProcessing
{
	std::unique_ptr<FEchoCanceller> Canceller;
};

std::unique_ptr<FAudioCaptureAudioUnitStream::FProcessing> FAudioCaptureAudioUnitStream::MakeProcessing()
{
	auto Processing = std::make_unique<FProcessing>();
	if ((bEchoCancellation || bAutomaticGainControl) && NumChannels == 1 && Input != nullptr)
	{
		// An input with an output of the same id beside it is one player's own pair: its echo is
		// what that output plays, whatever the default is. Otherwise the default output's.
		const FAudioDeviceDesc& Device = Input->GetDevice();
		FString FarEndOutput;
		if (!Device.bDefault)
		{
			for (const FAudioDeviceDesc& Output : GetBackend()->GetOutputDevices())
			{
				if (FStringView(Output.Id).Equals(Device.Id, ESearchCase::CaseSensitive))
				{
					FarEndOutput = Device.Id;
				}
			}
		}
		Processing->Canceller = FEchoCanceller::Create(bEchoCancellation, bAutomaticGainControl, SampleRate, FarEndOutput);
	}
	return Processing;
}

void FAudioCaptureAudioUnitStream::DiscardProcessing()
{
	delete Current;
	Current = nullptr;
	delete HandedOver.exchange(nullptr);
	delete LetGo.exchange(nullptr);
}

void FAudioCaptureAudioUnitStream::TakeHandedOverProcessing()
{
	// Only one record waits for release at a time, so the capture thread never has to free one.
	if (LetGo.load(std::memory_order_acquire) != nullptr)
	{
		return;
	}
	if (FProcessing* Next = HandedOver.exchange(nullptr, std::memory_order_acq_rel))
	{
		LetGo.store(Current, std::memory_order_release);
		Current = Next;
	}
}

void FAudioCaptureAudioUnitStream::HandOverProcessing()
{
	// The record let go last is no longer the capture thread's; one handed over and not yet taken
	// never was.
	delete LetGo.exchange(nullptr, std::memory_order_acq_rel);
	delete HandedOver.exchange(MakeProcessing().release(), std::memory_order_acq_rel);
}

bool FAudioCaptureAudioUnitStream::StartCapture()
{
	// A running capture keeps its processing: the capture thread is using it.
	if (Input == nullptr || bCaptureRunning)
	{
		return false;
	}
	// The processing is made here, on the owner's thread, so the capture thread allocates nothing.
	DiscardProcessing();
	Current = MakeProcessing().release();
	Processed.assign(static_cast<size_t>(std::max(SampleRate / 100, 1)), 0.f);
	bCaptureRunning = Input->Start(
		[this](const float* Samples, int32 NumFrames, int32, int32) {
			TakeHandedOverProcessing();
			FEchoCanceller* Canceller = Current->Canceller.get();
			if (Canceller != nullptr && static_cast<size_t>(NumFrames) == Processed.size())
			{
				std::copy_n(Samples, NumFrames, Processed.begin());
				Canceller->ProcessBlock(Processed.data(), NumFrames);
				Samples = Processed.data();
			}
			OnAudioCapture(Samples, NumFrames, 0.0, false);
		},
		[this] {
			if (OnState.IsSet())
			{
				OnState.Invoke();
			}
		});
	if (!bCaptureRunning)
	{
		DiscardProcessing();
	}
	return bCaptureRunning;
}

bool FAudioCaptureAudioUnitStream::StopCapture()
{
	if (Input == nullptr)
	{
		return false;
	}
	Input->Stop();
	bCaptureRunning = false;
	DiscardProcessing();
	return true;
}

bool FAudioCaptureAudioUnitStream::AbortCapture()
{
	StopCapture();
	CloseCaptureStream();
	return true;
}

bool FAudioCaptureAudioUnitStream::GetStreamTime(double& OutStreamTime)
{
	OutStreamTime = 0.0;
	return true;
}

void FAudioCaptureAudioUnitStream::OnAudioCapture(const float* Samples, int32 NumFrames, double StreamTime, bool bOverflow)
{
	if (OnCapture.IsSet())
	{
		OnCapture.Invoke(Samples, NumFrames, NumChannels, SampleRate, StreamTime, bOverflow);
	}
}

void FAudioCaptureAudioUnitStream::SetHardwareFeatureEnabled(EHardwareInputFeature Feature, bool bEnabled)
{
	if (Input == nullptr)
	{
		return;
	}
	std::atomic<bool>* Flag = nullptr;
	switch (Feature)
	{
	case EHardwareInputFeature::EchoCancellation:
		Flag = &bEchoCancellation;
		break;
	case EHardwareInputFeature::AutomaticGainControl:
		Flag = &bAutomaticGainControl;
		break;
	default:
		return;
	}
	if (Flag->exchange(bEnabled) == bEnabled)
	{
		return;
	}
	// Switched mid-call, the feature takes effect from the next block: a voice must never be left
	// with no canceller (nor with two) until the stream restarts.
	if (bCaptureRunning)
	{
		HandOverProcessing();
	}
}

bool FAudioCaptureAudioUnitStream::IsCaptureDeviceDisconnected() const
{
	return Input != nullptr && Input->IsDisconnected();
}

void FAudioCaptureAudioUnitStream::RegisterDeviceChangedListener()
{
	if (DevicesChangedId == 0)
	{
		DevicesChangedId = GetBackend()->AddDevicesChangedCallback([this] { DeviceChanged.Broadcast(); });
	}
}

void FAudioCaptureAudioUnitStream::UnregisterDeviceChangedListener()
{
	if (DevicesChangedId != 0)
	{
		Backend->RemoveDevicesChangedCallback(DevicesChangedId);
		DevicesChangedId = 0;
	}
}
