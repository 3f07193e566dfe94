/*
 * Feeds one stereo float stream of the device layer from the mixer's buffers. InitializeOutput
 * takes a backend, OpenOutputStream opens the stream and sizes the hardware ring, and
 * StartOutputStream begins rendering and then starts the device. From then on each device callback
 * tops up the hardware ring from the render thread's byte ring, copies out what the device asked
 * for and signals that a buffer was taken. Opening, closing, starting or stopping in the wrong
 * state returns false and changes nothing. Suspending and resuming stop and restart the device
 * without touching the stream state.
 */
#include "MixerPlatformAudioUnit.h"

#include "AudioDevice/AudioBackend.h"
#include "HAL/PlatformTime.h"
#include "HAL/SyncEventPool.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreLifecycleDelegates.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <cstring>

// The output plays through one IPcmOut of the device layer, whose thread runs RenderCallback
// every period: starting and stopping that stream stands for starting and stopping the output
// graph. Stopping it returns after its last callback, so the state never leaves Running while the
// callback refills except when a caller drives the callback itself (which the refill loop allows
// for: it leaves with what it has).
namespace
{
// The steps of building the output, each with the line its failure writes.
constexpr const TCHAR* CreateGraphFailed = u"Failed to create audio unit graph!";
constexpr const TCHAR* InitializeGraphFailed = u"Failed to initialize audio graph!";
constexpr const TCHAR* StartGraphFailed = u"Failed to start audio graph!";

constexpr int32 OutputChannels = 2;
constexpr double PreferredBufferSeconds = 0.02;

// A key of the settings section as a decimal integer; false when absent.
bool ReadSetting(const TCHAR* Key, int32& OutValue)
{
	FString Text;
	// With no configuration loaded, or the key absent, OutValue is left untouched, so the caller's
	// default survives.
	if (GConfig == nullptr || !GConfig->GetString(FMixerPlatformAudioUnit::SettingsSection, Key, Text, GSdkIniName))
	{
		return false;
	}
	OutValue = FGenericWidePlatformString::ToInt32(*Text);
	return true;
}
} // namespace

FMixerPlatformAudioUnit::FMixerPlatformAudioUnit() = default;

FMixerPlatformAudioUnit::~FMixerPlatformAudioUnit()
{
	if (bInitialized)
	{
		ShutdownOutput();
	}
	UnregisterDeviceChangedListener();
}

std::shared_ptr<IAudioBackend> FMixerPlatformAudioUnit::GetBackend()
{
	// Device lists can be asked for before InitializeOutput or after a shutdown; a backend is then
	// acquired for that call alone. Returning a shared pointer keeps it alive while the caller
	// uses it.
	return Backend != nullptr ? Backend : AcquireAudioBackend();
}

FAudioPlatformSettings FMixerPlatformAudioUnit::ReadPlatformSettings()
{
	FAudioPlatformSettings Settings;
	struct FKey
	{
		const TCHAR* Name;
		int32* Field;
		int32 Minimum;
	};
	// Each value read is raised to its minimum: a callback size of 100 becomes 256, and a negative
	// channel count becomes 0. An absent key keeps the default of the settings structure.
	const FKey Keys[] = {
		{u"AudioCallbackBufferFrameSize", &Settings.CallbackBufferFrameSize, 256},
		{u"AudioNumBuffersToEnqueue", &Settings.NumBuffers, 1},
		{u"AudioMaxChannels", &Settings.MaxChannels, 0},
		{u"AudioNumSourceWorkers", &Settings.NumSourceWorkers, 0},
	};
	for (const FKey& Key : Keys)
	{
		int32 Value = 0;
		if (ReadSetting(Key.Name, Value))
		{
			*Key.Field = std::max(Value, Key.Minimum);
		}
	}
	// "AudioSampleRate" is not read: the voice layer's output runs at 16000 Hz.
	Settings.SampleRate = 16000;
	// InitializeOutput and OpenOutputStream work from this stored copy, so the settings have to be
	// read before those calls to have an effect.
	PlatformSettings = Settings;
	return Settings;
}

bool FMixerPlatformAudioUnit::InitializeOutput()
{
	if (bInitialized)
	{
		return false;
	}
	double Rate = static_cast<double>(PlatformSettings.SampleRate);
	const int32 Frames = AlignFrameCount(PlatformSettings.CallbackBufferFrameSize);
	if (Rate == 0.0)
	{
		Rate = 16000.0;
	}
	BytesPerCallback = Frames != 0 ? Frames * 8 : 4096;
	// The layer's output period stands for the session's buffer duration.
	BytesPerCallback = 8 * static_cast<int32>(PreferredBufferSeconds * Rate);
	QNV_LOG(LogAudioMixerAudioUnit, Display, u"Device Sample Rate: %f", Rate);
	// At 16000 Hz this is 320 frames of 8 bytes, 2560 in all. It is an estimate for the period;
	// RenderCallback replaces it with the size the device really asks for.
	QNV_LOG(LogAudioMixerAudioUnit, Display, u"Bytes per submitted buffer: %d", BytesPerCallback.load());
	QNV_LOG(LogAudioMixerAudioUnit, Display, u"Audio mixer biffer duration: %.3f msec", 20.0);

	// No device is claimed here: the voice layer's query object never opens one.
	Backend = AcquireAudioBackend();
	if (Backend == nullptr)
	{
		QNV_LOG(LogAudioMixerAudioUnit, Log, u"%s", CreateGraphFailed);
		return false;
	}
	StreamInfo.DeviceInfo = DescribeDefaultOutputDevice();
	StreamInfo.StreamState = EOutputStreamState::Closed;
	bInitialized = true;
	return true;
}

// The channels and the rate describe the stream this class plays, not the device's own format: a
// mono device at 48000 Hz is still reported as 2 channels at 16000 Hz.
FAudioPlatformDeviceInfo FMixerPlatformAudioUnit::Describe(const FAudioDeviceDesc& Device) const
{
	FAudioPlatformDeviceInfo Info;
	Info.Name = Device.Name;
	Info.DeviceId = Device.Id;
	Info.NumChannels = OutputChannels;
	Info.SampleRate = 16000;
	Info.Format = EAudioMixerStreamDataFormat::Float;
	Info.OutputChannels.Add(0);
	Info.OutputChannels.Add(1);
	Info.Flags = Device.bDefault ? FAudioPlatformDeviceInfo::SystemDefaultFlag : 0;
	return Info;
}

FAudioPlatformDeviceInfo FMixerPlatformAudioUnit::DescribeDefaultOutputDevice()
{
	// An open stream answers with the device it plays on, which need not be the default one.
	// OpenOutputStream relies on this to describe the device it has just opened.
	if (Output != nullptr)
	{
		return Describe(Output->GetDevice());
	}
	const std::shared_ptr<IAudioBackend> Devices = GetBackend();
	for (const FAudioDeviceDesc& Device : Devices->GetOutputDevices())
	{
		if (Device.bDefault)
		{
			return Describe(Device);
		}
	}
	FAudioDeviceDesc Fallback{FString(u"Default"), FString(u"Unknown"), OutputChannels, 16000, true};
	return Describe(Fallback);
}

bool FMixerPlatformAudioUnit::GetOutputDeviceCount(uint32& OutNumOutputDevices)
{
	OutNumOutputDevices = static_cast<uint32>(GetBackend()->GetOutputDevices().Num());
	return true;
}

// With a single device, index 7 still answers with device 0; with two devices, or none, it returns
// false and leaves OutInfo untouched.
bool FMixerPlatformAudioUnit::GetOutputDeviceDescription(uint32 DeviceIndex, FAudioPlatformDeviceInfo& OutInfo)
{
	const TArray<FAudioDeviceDesc> Devices = GetBackend()->GetOutputDevices();
	if (DeviceIndex < static_cast<uint32>(Devices.Num()))
	{
		OutInfo = Describe(Devices[static_cast<int32>(DeviceIndex)]);
		return true;
	}
	// A single device answers every index.
	if (Devices.Num() == 1)
	{
		OutInfo = Describe(Devices[0]);
		return true;
	}
	return false;
}

bool FMixerPlatformAudioUnit::GetDefaultOutputDeviceIndex(uint32& OutDefaultDeviceIndex)
{
	// Index 0 is also the answer when the list is empty or no device is marked as default.
	OutDefaultDeviceIndex = 0;
	const TArray<FAudioDeviceDesc> Devices = GetBackend()->GetOutputDevices();
	for (int32 Index = 0; Index < Devices.Num(); ++Index)
	{
		if (Devices[Index].bDefault)
		{
			OutDefaultDeviceIndex = static_cast<uint32>(Index);
		}
	}
	return true;
}

void FMixerPlatformAudioUnit::SizeHardwareRing()
{
	// 8 bytes a sample is room for two buffers of 4-byte floats, taking the larger of the mixer's
	// buffer and the device's. With 1024 and 640 samples the need is 8192 bytes. The ring only
	// grows here, and its capacity always exceeds one callback's demand, without which the refill
	// loop could not reach that demand.
	const int32 Need = std::max(SamplesPerBuffer, SamplesPerCallback.load()) * 8;
	if (HardwareRing.GetCapacity() < static_cast<uint32>(Need))
	{
		HardwareRing.SetCapacity(static_cast<uint32>(Need));
		QNV_LOG(LogAudioMixerAudioUnit, Display, u"Growing Linux circular buffer to %i bytes.", Need);
	}
}

bool FMixerPlatformAudioUnit::OpenOutputStream(const FAudioMixerOpenStreamParams& Params)
{
	if (!bInitialized || GetStreamState() != EOutputStreamState::Closed)
	{
		return false;
	}
	OpenStreamParams = Params;
	StreamInfo.Reset();
	StreamInfo.OutputDeviceIndex = Params.OutputDeviceIndex;
	StreamInfo.NumBuffers = Params.NumBuffers;
	StreamInfo.NumFrames = Params.NumFrames;
	StreamInfo.RenderClient = Params.RenderClient;

	// The stream is opened before the description is taken, because an open Output decides which
	// device is described, and the sample counts below use its channel number.
	Output = Backend->OpenOutput(Params.OutputDeviceIndex, PlatformSettings.SampleRate, OutputChannels);
	StreamInfo.DeviceInfo = DescribeDefaultOutputDevice();
	SamplesPerBuffer = StreamInfo.NumFrames * StreamInfo.DeviceInfo.NumChannels;
	SamplesPerCallback = PlatformSettings.CallbackBufferFrameSize * StreamInfo.DeviceInfo.NumChannels;
	SizeHardwareRing();
	if (Output == nullptr)
	{
		QNV_LOG(LogAudioMixerAudioUnit, Log, u"%s", InitializeGraphFailed);
		// A failed open shuts the whole output down, so InitializeOutput has to succeed again
		// before another open is accepted.
		ShutdownOutput();
		return false;
	}
	StreamInfo.StreamState = EOutputStreamState::Open;

	// The delegates hold a raw pointer to this object, so they are added only after a successful
	// open, and CloseOutputStream removes them.
	FCoreLifecycleDelegates::FNotification::FDelegate Suspend;
	Suspend.BindRaw(this, &FMixerPlatformAudioUnit::SuspendOutput);
	FCoreLifecycleDelegates::OnApplicationWillDeactivate().Add(Suspend);
	FCoreLifecycleDelegates::FNotification::FDelegate Resume;
	Resume.BindRaw(this, &FMixerPlatformAudioUnit::ResumeOutput);
	FCoreLifecycleDelegates::OnApplicationHasReactivated().Add(Resume);
	return true;
}

bool FMixerPlatformAudioUnit::CloseOutputStream()
{
	const EOutputStreamState State = GetStreamState();
	// A running stream is refused here: it has to be stopped first.
	if (!bInitialized || (State != EOutputStreamState::Open && State != EOutputStreamState::Stopped))
	{
		return false;
	}
	StreamInfo.StreamState = EOutputStreamState::Closed;
	Output.reset();
	FCoreLifecycleDelegates::OnApplicationWillDeactivate().RemoveAll(this);
	FCoreLifecycleDelegates::OnApplicationHasReactivated().RemoveAll(this);
	return true;
}

bool FMixerPlatformAudioUnit::StartDevice()
{
	return Output != nullptr && Output->Start([this](float* Out, int32 NumBytes) { RenderCallback(Out, NumBytes); });
}

bool FMixerPlatformAudioUnit::StartOutputStream()
{
	const EOutputStreamState State = GetStreamState();
	if (!bInitialized || (State != EOutputStreamState::Open && State != EOutputStreamState::Stopped))
	{
		return false;
	}
	// Rendering begins before the device does, so the render side is already at work when the
	// first callback asks for samples. If the device then fails to start, ShutdownOutput ends the
	// rendering again.
	BeginRendering();
	if (!StartDevice())
	{
		QNV_LOG(LogAudioMixerAudioUnit, Log, u"%s", StartGraphFailed);
		ShutdownOutput();
		return false;
	}
	return true;
}

bool FMixerPlatformAudioUnit::StopOutputStream()
{
	if (!bInitialized || GetStreamState() != EOutputStreamState::Running)
	{
		return false;
	}
	if (Output != nullptr)
	{
		// The device stops first: once its last callback has returned, nothing on the device
		// thread reads the byte ring or triggers the event while EndRendering runs.
		Output->Stop();
	}
	EndRendering();
	return true;
}

bool FMixerPlatformAudioUnit::ShutdownOutput()
{
	if (!bInitialized)
	{
		return true;
	}
	StopOutputStream();
	// A start that failed leaves the render thread running in a state that is not Running.
	if (RenderThread != nullptr)
	{
		EndRendering();
		// CloseOutputStream accepts only Open or Stopped, so the state is set by hand to let the
		// close below go through.
		StreamInfo.StreamState = EOutputStreamState::Stopped;
	}
	CloseOutputStream();
	Output.reset();
	Backend.reset();
	bInitialized = false;
	return true;
}

void FMixerPlatformAudioUnit::SuspendOutput()
{
	// The count moves only between 0 and 1 when calls come one after another, so a repeated
	// suspend is ignored and one resume is enough to undo it.
	if (SuspendCount.load() != 0)
	{
		return;
	}
	SuspendCount.fetch_add(1);
	if (Output != nullptr)
	{
		Output->Stop();
	}
	QNV_LOG(LogAudioMixerAudioUnit, Display, u"Suspending Audio");
	bSuspended = true;
}

void FMixerPlatformAudioUnit::ResumeOutput()
{
	if (SuspendCount.load() <= 0)
	{
		return;
	}
	SuspendCount.fetch_sub(1);
	// Suspending left the state as it was, so Running means that the stream was playing. One that
	// was stopped in the meantime, or never started, stays silent.
	if (GetStreamState() == EOutputStreamState::Running)
	{
		StartDevice();
	}
	QNV_LOG(LogAudioMixerAudioUnit, Display, u"Resuming Audio");
	bSuspended = false;
}

void FMixerPlatformAudioUnit::RegisterDeviceChangedListener()
{
	if (DevicesChangedId != 0)
	{
		return;
	}
	if (Backend == nullptr)
	{
		// Listening may begin before InitializeOutput, so a backend is acquired and kept if none
		// is held yet.
		Backend = AcquireAudioBackend();
	}
	DevicesChangedId = Backend->AddDevicesChangedCallback([this] { DeviceChanged.Broadcast(); });
}

void FMixerPlatformAudioUnit::UnregisterDeviceChangedListener()
{
	if (DevicesChangedId == 0 || Backend == nullptr)
	{
		return;
	}
	Backend->RemoveDevicesChangedCallback(DevicesChangedId);
	DevicesChangedId = 0;
}

void FMixerPlatformAudioUnit::SubmitOutputBuffer(const uint8* Buffer)
{
	if (Buffer == nullptr)
	{
		return;
	}
	const uint32 BufferBytes = static_cast<uint32>(SamplesPerBuffer * BytesPerSample(StreamInfo.DeviceInfo.Format));
	// The push is cut to the free space, so the end of a buffer that doesn't fit is dropped
	// instead of overwriting bytes not yet played.
	HardwareRing.Push(Buffer, std::min(HardwareRing.GetRemainder(), BufferBytes));
}

int32 FMixerPlatformAudioUnit::RenderCallback(float* Out, int32 NumBytes)
{
	uint8* OutBytes = reinterpret_cast<uint8*>(Out);
	// The device expects the whole buffer to be filled on each call, so a stream that isn't
	// running gets silence.
	if (GetStreamState() != EOutputStreamState::Running)
	{
		std::memset(OutBytes, 0, static_cast<size_t>(NumBytes));
		return 0;
	}
	BytesPerCallback = NumBytes;
	SamplesPerCallback = static_cast<int32>(NumBytes * 0.25f);
	// The device may ask for more than was assumed at the open, so the ring is enlarged before the
	// loop tries to collect that much.
	SizeHardwareRing();

	const uint32 Demand = static_cast<uint32>(NumBytes);
	// Buffers and device periods needn't match. With a demand of 2560 bytes and buffers of 4096,
	// the first call takes one buffer and keeps 1536 bytes, the second takes another and keeps
	// 3072, and the third takes none and keeps 512.
	while (HardwareRing.GetNumAvailable() < Demand)
	{
		// The device thread never sleeps on this mutex; when another thread holds it, the loop
		// simply tries again.
		if (!AudioRenderMutex.TryLock())
		{
			continue;
		}
		// A stream that stopped while the ring was being refilled gets what the ring holds and
		// silence for the rest: waiting here for Running would spin the device thread for ever.
		if (GetStreamState() != EOutputStreamState::Running)
		{
			AudioRenderMutex.Unlock();
			break;
		}
		TArray<uint8>& Read = OutputBuffer.ReadBuffer;
		// Clearing the buffer first turns a short pop into silence at its end instead of a repeat
		// of old samples.
		std::memset(Read.GetData(), 0, static_cast<size_t>(Read.Num()));
		const uint32 Popped = OutputBuffer.Ring.Pop(Read.GetData(), static_cast<uint32>(Read.Num()));
		if (Popped == static_cast<uint32>(Read.Num()))
		{
			// The first full buffer after a reported underrun logs how long the run was, then
			// clears the count and the flag so that a new run can be reported.
			if (bUnderrunReported && LogAudioMixerDebug.Allows(EVerbosity::Log))
			{
				QNV_LOG(LogAudioMixerDebug, Log, u"Audio had %d underruns [Total: %d].", ConsecutiveUnderruns.load(),
					UnderrunTotal.load());
			}
			ConsecutiveUnderruns = 0;
			bUnderrunReported = false;
		}
		else
		{
			UnderrunTotal.fetch_add(1);
			ConsecutiveUnderruns.fetch_add(1);
			const double NowMs = FPlatformClock::Seconds() * 1000.0;
			// A run of underruns is reported once, and not within the interval since the last
			// report, so a starving mixer doesn't flood the log.
			if (!bUnderrunReported && NowMs - LastUnderrunReportMs.load() > UnderrunReportIntervalMs)
			{
				QNV_LOG(LogAudioMixer, Display, u"Audio Buffer Underrun (starvation) detected.");
				bUnderrunReported = true;
				LastUnderrunReportMs = NowMs;
			}
		}
		ApplyFade(Read.GetData(), Read.Num());
		// A starved buffer is submitted as well, padded with silence, so each pass adds to the
		// ring and the loop can end even when the render thread delivers nothing.
		SubmitOutputBuffer(Read.GetData());
		AudioRenderMutex.Unlock();
		// The event is triggered after the unlock, so a thread woken by it doesn't run straight
		// into the mutex still held here.
		if (BufferReadyEvent != nullptr)
		{
			BufferReadyEvent->Trigger();
		}
	}
	// Fewer bytes than the demand come out only when the loop was left early; otherwise the
	// clearing below has length zero.
	const uint32 Copied = HardwareRing.Pop(OutBytes, Demand);
	std::memset(OutBytes + Copied, 0, Demand - Copied);
	return 0;
}
