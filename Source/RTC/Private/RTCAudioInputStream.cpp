/*
 * Captures the local voice through a Tolvane device and sends it to the room. Create checks the
 * format and opens the device, Start begins capture, and each chunk then reaches AudioInput on the
 * device layer's thread: gain, conversion to 16 bits, the before-send subscribers, then the push.
 * State changes and interruptions are not handled there but posted to the ticking thread, where
 * the recorder is updated. The manual stream has no device and only keeps an enabled flag.
 */
#include "RTCAudioInputStream.h"

#include "Async/CompletionQueues.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/Platform.h"
#include "RTCAudioFrames.h"
#include "RTCAudioGain.h"
#include "RTCPlatform.h"
#include "TolvaneDevices.h"

#include <algorithm>

namespace Zelk::Farlink
{
namespace
{
	// 10 ms of float samples in [-1, 1] to 16 bits. Samples the gain stage raised past full scale
	// are clamped: cast as they are, loud speech above volume 50 would wrap to the opposite sign.
	int16 ToInt16(float Sample)
	{
		// Full scale is 32767 both ways, so -1.0 gives -32767. A sample raised to 1.5 scales to
		// 49150.5 and is held at 32767.
		const float Scaled = Sample * 32767.0f;
		const float Clamped = std::min(32767.0f, std::max(-32768.0f, Scaled));
		return static_cast<int16>(static_cast<int32>(Clamped));
	}
} // namespace

// Walks from the audio component to the SDK platform's completion queue, pinning the platform on
// the way. If a link is gone, as during teardown, Work is dropped and the caller is not told.
void PostToTickingThread(const FRTCAudio& Audio, TCallable<void()> Work)
{
	const FRTCRoom* Room = Audio.Context ? Audio.Context->Room : nullptr;
	const TStrongPtr<IRTCPlatform> Wrapper = Room ? Room->Platform.Acquire() : TStrongPtr<IRTCPlatform>();
	const TStrongPtr<IPlatformInterface> SdkPlatform = Wrapper ? Wrapper->GetPlatform() : TStrongPtr<IPlatformInterface>();
	if (SdkPlatform)
	{
		SdkPlatform->GetTaskManager().GetCompletionQueues().Push(std::move(Work));
	}
}

FManualInputStream::~FManualInputStream()
{
	FTraceScope Scope("Zelk::Farlink::FManualInputStream::~FManualInputStream");
	Stop();
}

bool FManualInputStream::Start()
{
	FTraceScope Scope("Zelk::Farlink::FManualInputStream::Start");
	Stop();
	Enabled.store(1);
	return true;
}

void FManualInputStream::Stop()
{
	FTraceScope Scope("Zelk::Farlink::FManualInputStream::Stop");
	Enabled.store(0);
}

FTolvaneInputStream::FTolvaneInputStream(FRTCAudio& InAudio, TStrongPtr<FAudioDeviceState> InDeviceState)
	: Audio(&InAudio)
	, InputStatusFlags(std::move(InDeviceState))
	, AudioWeak(InAudio.Self)
{
	// Copied once, so the stream keeps these ids for its whole life even if the context's values
	// change later.
	if (InAudio.Context)
	{
		LogContext = InAudio.Context->LogContext;
		SessionId = InAudio.Context->SessionId;
		ConferenceId = InAudio.Context->ConferenceId;
	}
}

TStrongPtr<IInputAudioStream> FTolvaneInputStream::Create(FRTCAudio& Audio, const TStrongPtr<FAudioDeviceState>& DeviceState)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneInputStream::FTolvaneInputStream");
	const FActualAudioInfo Info = Audio.InputSpec.Get();
	const FString LogContext = Audio.Context ? Audio.Context->LogContext : FString();
	if (Info.Channels == 0 || Info.SampleRate == 0)
	{
		QNV_LOG(LogQNVRTC, Error, u"RTCAudio TolvaneInputStream_Create unable to start with those channels and sample rate. %s", *LogContext);
		return TStrongPtr<IInputAudioStream>();
	}
	int32 SampleRate = Info.SampleRate;
	if (SampleRate > 48000)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio StartRecording too big sample rate '%d'. Will be restricted to '%d'. %s", SampleRate, 48000,
			*LogContext);
		SampleRate = 48000;
	}
	// A missing device state is replaced by a fresh one, because AudioInput reads InputStatusFlags
	// without a null check.
	TStrongPtr<FTolvaneInputStream> Stream = AdoptStrong(new FTolvaneInputStream(Audio, DeviceState ? DeviceState : MakeStrong<FAudioDeviceState>()));
	// Set before Open, since a callback may post work that captures Self; with Self still empty
	// that work would do nothing.
	Stream->Self = Stream;
	Stream->Open(Info, SampleRate);
	return Stream;
}

void FTolvaneInputStream::Open(const FActualAudioInfo& Info, int32 SampleRate)
{
	const FRTCEchoCancellation& Echo = Audio->EchoCancellation;
	const bool bPlatformEcho = (Echo.KindsMask & 2) != 0 && Echo.bSwitchingEnabled && Echo.AppliedKind == 2;
	// Set before the device exists, so its first callback finds them ready. Start does not set
	// Enabled again: a stream that AudioInput has switched off stays off, and a new one has to be
	// created.
	FailedPushCount.store(0);
	Enabled.store(1);
	FTolvaneInputDeviceRequest Request;
	Request.ApiVersion = 3;
	Request.ClientData = this;
	Request.AudioCallback = [](const FTolvaneCaptureChunk* Chunk) { static_cast<FTolvaneInputStream*>(Chunk->ClientData)->AudioInput(*Chunk); };
	// One chunk is 10 ms, the only length PushFrame accepts: 480 frames at 48000, 441 at 44100.
	Request.FramesPerChunk = SampleRate / 100;
	Request.TargetChannels = Info.Channels;
	Request.bUseHardwareEchoCancellation = bPlatformEcho ? 1 : 0;
	Request.DeviceIndex = Info.DeviceIndex;
	Request.StateCallback = [](const FTolvaneDeviceState* State) { static_cast<FTolvaneInputStream*>(State->ClientData)->OnDeviceError(); };
	Request.TargetSampleRate = static_cast<float>(SampleRate);
	Request.Mode = 1;
	Device = std::make_unique<Tolvane::AudioInputStream>(Request, 3);
}

FTolvaneInputStream::~FTolvaneInputStream()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneInputStream::~FTolvaneInputStream");
	Stop();
	// The device holds a raw pointer to this stream as its ClientData, so it goes before the
	// status flags that its callbacks use.
	Device.reset();
	InputStatusFlags.Reset();
}

bool FTolvaneInputStream::Start()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneInputStream::Start");
	Stop();
	if (!Device)
	{
		return false;
	}
	bStarted = Audio_StartInputStream(Device.get());
	if (!bStarted)
	{
		QNV_LOG(LogQNVRTC, Error, u"RTCAudio Audio_StartInputStream failed. ResultCode=[%s] %s", *ResultCodeToString(QNV_UnexpectedError),
			*LogContext);
	}
	return bStarted;
}

void FTolvaneInputStream::Stop()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneInputStream::Stop");
	if (Device && bStarted)
	{
		if (IAudioCaptureStream* Capture = Device->GetStream())
		{
			Capture->StopCapture();
		}
	}
	bStarted = false;
}

void FTolvaneInputStream::SetPlatformAEC(bool bOn)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneInputStream::SetPlatformAEC");
	if (Device && Device->GetStream())
	{
		Device->GetStream()->SetHardwareFeatureEnabled(EHardwareInputFeature::EchoCancellation, bOn);
	}
}

void FTolvaneInputStream::AudioInput(const FTolvaneCaptureChunk& Chunk)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneInputStream::AudioInput");
	if (Enabled.load() == 0)
	{
		return;
	}
	// Reached after MaxFailedPushes failures in a row. Clearing Enabled makes later chunks return
	// above, so the interruption is posted from here once.
	if (FailedPushCount.load() >= MaxFailedPushes)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Too long failed input stream sending frames has been detected. %s", *LogContext);
		PostInterruption();
		Enabled.store(0);
		return;
	}
	const int32 Count = Chunk.Frames * Chunk.Channels;
	// ApplyVolumeGain needs a multiple of 4, or its ramp would skip the last samples. 441 samples
	// get 3 zeros (444), 480 get none; the padding is left out of Converted.
	const int32 Padded = Count + (4 - Count % 4) % 4;
	Work.SetNum(Padded, false);
	for (int32 At = 0; At < Padded; ++At)
	{
		Work[At] = At < Count ? Chunk.Samples[At] : 0.f;
	}
	ApplyVolumeGain(Work.GetData(), Padded, Audio->InputVolume.load(), Audio->InputGainRamp);
	Converted.SetNum(Count, false);
	for (int32 At = 0; At < Count; ++At)
	{
		Converted[At] = ToInt16(Work[At]);
	}

	QNV_RTCAudio_AudioBuffer Buffer{};
	Buffer.ApiVersion = 1;
	Buffer.Samples = Converted.GetData();
	Buffer.FrameCount = static_cast<uint32>(Chunk.Frames);
	Buffer.SampleRate = static_cast<uint32>(Chunk.SampleRate);
	Buffer.Channels = static_cast<uint32>(Chunk.Channels);
	if (Audio->Context)
	{
		QNV_RTCAudio_AudioBeforeSendCallbackInfo Info{};
		Info.Buffer = &Buffer;
		Audio->Context->AudioBeforeSendSubscribers.Notify(Info, Subscribers);
	}

	// The frame points at the same samples the subscribers were just shown, so a change made in
	// place during Notify is what gets pushed. SampleCount covers all channels, unlike FrameCount:
	// 480 stereo frames are 960 samples.
	LibRtc::FAudioFrame Frame;
	Frame.Data = Converted.GetData();
	Frame.SampleCount = Count;
	Frame.SampleRate = static_cast<uint32>(Chunk.SampleRate);
	Frame.Channels = static_cast<uint32>(Chunk.Channels);
	const int32 Result = RTCAudioFrames::PushFrame(SessionId, ConferenceId, Frame);
	// 8003 means muted. It counts as success, or a long mute would end in an interruption.
	if (Result == 0 || Result == 8003)
	{
		FailedPushCount.store(0);
	}
	else
	{
		Audio->PushFailures.LastResult.store(Result);
		Audio->PushFailures.Count.fetch_add(1);
		FailedPushCount.fetch_add(1);
	}

	// A status is posted only when a flag differs from the last one stored, not for each chunk.
	// Silence is looked at only while connected, and its result replaces the one from the
	// connection check, so a chunk posts at most one status.
	bool bStatusChanged = false;
	QNV_ERTCAudioInputStatus Status = QNV_RTCAIS_Recording;
	IAudioCaptureStream* Capture = Device ? Device->GetStream() : nullptr;
	bool bDisconnected = true;
	{
		FTraceScope Check("Zelk::Farlink::FTolvaneInputStream::IsInputStreamDeviceDisconnected");
		bDisconnected = !Device || (Capture && Capture->IsCaptureDeviceDisconnected());
	}
	if (bDisconnected != InputStatusFlags->bDisconnected.load())
	{
		InputStatusFlags->bDisconnected.store(bDisconnected);
		Status = bDisconnected ? QNV_RTCAIS_RecordingDisconnected : QNV_RTCAIS_Recording;
		bStatusChanged = true;
	}
	if (!bDisconnected)
	{
		FTraceScope Check("Zelk::Farlink::FTolvaneInputStream::IsInputStreamSilent");
		const bool bSilent = !Device || (Capture && Capture->IsCaptureSilent());
		if (bSilent != InputStatusFlags->bSilent.load())
		{
			InputStatusFlags->bSilent.store(bSilent);
			Status = bSilent ? QNV_RTCAIS_RecordingSilent : QNV_RTCAIS_Recording;
			bStatusChanged = true;
		}
	}
	if (bStatusChanged)
	{
		PostStatus(Status);
	}
}

void FTolvaneInputStream::OnDeviceError()
{
	QNV_LOG(LogQNVRTC, Warning, u"RTCAudio An input stream error event has been raised. %s", *LogContext);
	PostInterruption();
}

void FTolvaneInputStream::PostStatus(QNV_ERTCAudioInputStatus Status)
{
	// The work may run after the stream or the audio component is gone, so it captures weak
	// references by value and does not touch this; both must still be alive for the recorder to be
	// updated.
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = AudioWeak, Self = Self, Status] {
		const TStrongPtr<FRTCAudio> PinnedAudio = AudioWeak.Acquire();
		const TStrongPtr<FTolvaneInputStream> PinnedSelf = Self.Acquire();
		if (PinnedAudio && PinnedSelf && PinnedAudio->Recorder)
		{
			PinnedAudio->Recorder->UpdateState(Status);
		}
	}));
}

void FTolvaneInputStream::PostInterruption()
{
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = AudioWeak, Self = Self, LogContext = LogContext] {
		const TStrongPtr<FRTCAudio> PinnedAudio = AudioWeak.Acquire();
		const TStrongPtr<FTolvaneInputStream> PinnedSelf = Self.Acquire();
		if (!PinnedAudio || !PinnedSelf || !PinnedAudio->Recorder)
		{
			return;
		}
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio InterruptRecording. %s", *LogContext);
		// Failed is reported only if ClearStream returns true; otherwise the recorder's state is
		// left as it is.
		if (PinnedAudio->Recorder->ClearStream())
		{
			PinnedAudio->Recorder->UpdateState(QNV_RTCAIS_Failed);
		}
	}));
}
} // namespace Zelk::Farlink
