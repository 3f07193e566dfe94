/*
 * Carries 10 ms blocks of 16-bit audio between the application and WebRTC. PushFrame hands
 * captured frames to the device module's transport, and PopFrame has the same transport fill a
 * playout buffer; both first pass CheckStreamFormat and then CheckAudioBuffer, and both hold a
 * shared lock of the module during the call. Decoded frames of a single remote track take another
 * path, from FRtcpAudioSink through a weak target to the channel's OnFrame. A channel from Create
 * receives none of these until AttachSink has run.
 */
#include "Protocols/Rtcp/RtcpAudioChannels.h"

#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpClient.h"

#include <mutex>

namespace LibRtc
{
namespace
{
constexpr int32 InvalidParameters = 4;
constexpr uint32 MinimumSampleRate = 8000;
// Ten milliseconds of 48 kHz stereo, counted as the product of all samples and the channels.
constexpr uint32 MaximumSampleProduct = 7680;
} // namespace

// Tests do not stop at the first failure, so every problem with a format is logged. Returns 0 or
// InvalidParameters.
int32 CheckStreamFormat(const FRtcpStreamFormat& Format)
{
	int32 Result = 0;
	// A 10 ms block must hold a whole number of samples: 44100 gives 441 and passes, 11025 would
	// give 110.25 and is refused.
	if (Format.SampleRate % 100 != 0)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Audio, u"{0}. The amount of samples is not an integer. Sample rate: {1}",
			u"CheckStreamFormat", Format.SampleRate);
		Result = InvalidParameters;
	}
	if (Format.SampleRate < MinimumSampleRate)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Audio, u"{0}. The sample rate {1} is below the minimum of {2}",
			u"CheckStreamFormat", Format.SampleRate, MinimumSampleRate);
		Result = InvalidParameters;
	}
	if (Format.Channels != 1 && Format.Channels != 2)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Audio,
			u"{0}. The number of channels is {1}, while the supported amount is either 1 or 2", u"CheckStreamFormat", Format.Channels);
		Result = InvalidParameters;
	}
	return Result;
}

// SampleCount covers all channels together. For 48 kHz stereo it must be 960: 960 / 2 = 480
// samples per channel, and 480 * 100 = 48000 matches the rate.
int32 CheckAudioBuffer(const FAudioFrame& Frame, const FRtcpStreamFormat& Format)
{
	const uint32 SampleCount = static_cast<uint32>(Frame.SampleCount);
	// The product counts the channels a second time: 48 kHz stereo gives 960 * 2 = 1920, and 192
	// kHz stereo gives 3840 * 2 = 7680, which just passes.
	if (SampleCount * Format.Channels > MaximumSampleProduct)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Audio,
			u"{0}. The count of samples {1} multiplied by all channels {2} is under the maximum of {3}", u"CheckAudioBuffer",
			Frame.SampleCount, Format.Channels, MaximumSampleProduct);
		return InvalidParameters;
	}
	// CheckStreamFormat ran first: Channels is 1 or 2.
	if (Format.Channels == 0 || (SampleCount / Format.Channels) * 100 != Format.SampleRate)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Audio, u"{0}. The count of samples {1} is not equal to samples for 10 ms {2}",
			u"CheckAudioBuffer", Frame.SampleCount, Format.SampleRate);
		return InvalidParameters;
	}
	return 0;
}

FRtcpOutgoingAudioChannel::FRtcpOutgoingAudioChannel(TStrongPtr<FAudioDeviceModule> InModule, TStrongPtr<AudioTrackInterface> InTrack,
	TStrongPtr<AudioProcessing> InProcessing)
	: Module(std::move(InModule))
	, Track(std::move(InTrack))
	, Processing(std::move(InProcessing))
{
}

void FRtcpOutgoingAudioChannel::SetEchoCancellation(bool bEnabled)
{
	if (Processing)
	{
		Processing->SetEchoCancellation(bEnabled);
	}
}

FRtcpOutgoingAudioChannel::~FRtcpOutgoingAudioChannel() = default;

// True means that the frame was valid, not that it was sent: with no transport, or while not
// recording, a good frame is dropped and the result is still true.
bool FRtcpOutgoingAudioChannel::PushFrame(const FAudioFrame& Frame)
{
	const FRtcpStreamFormat Format{Frame.SampleRate, Frame.Channels};
	if (CheckStreamFormat(Format) != 0)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"'{0}': Invalid outgoing audio format", u"PushFrame");
		return false;
	}
	if (Frame.SampleCount == 0)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"'{0}': empty capture frame", u"PushFrame");
		return false;
	}
	// A frame that claims samples but has none would reach the engine's encoder as a null read.
	if (CheckAudioBuffer(Frame, Format) != 0 || !Frame.Data)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"'{0}': Invalid buffer size", u"PushFrame");
		return false;
	}
	// Held across both the test and the call, so a thread that takes the lock exclusively to
	// change the transport cannot do so in between. Shared holders do not block each other.
	std::shared_lock Lock(Module->CaptureLock);
	if (Module->Transport && Module->bRecording.load())
	{
		uint32 NewMicLevel = 0;
		// The transport wants samples per channel and bytes per sample across all channels: 960
		// stereo samples become 480 samples of 4 bytes. Delay, clock drift and microphone level
		// are passed as 0, and the level returned is ignored.
		Module->Transport->RecordedDataIsAvailable(Frame.Data, static_cast<size_t>(Frame.SampleCount) / Frame.Channels,
			2 * static_cast<size_t>(Frame.Channels), Frame.Channels, Frame.SampleRate, 0, 0, 0, false, NewMicLevel);
	}
	return true;
}

// Muting does not stop PushFrame, which goes on feeding the transport; WebRTC sends silence for a
// disabled track.
void FRtcpOutgoingAudioChannel::SetMuted(bool bMuted)
{
	if (Track)
	{
		Track->set_enabled(!bMuted);
	}
}

// Gives null without a module or a track. The sink starts with an empty target, so the channel
// gets no frames before AttachSink. WeakSelf is set here because AttachSink needs it for that
// target.
TStrongPtr<FRtcpIncomingAudioChannel> FRtcpIncomingAudioChannel::Create(TStrongPtr<FAudioDeviceModule> Module,
	TStrongPtr<AudioTrackInterface> RemoteTrack, TCallable<void(const FAudioFrame&)> OnFrame, TWeakRef<FRtcpClient> Client)
{
	if (!Module || !RemoteTrack)
	{
		return nullptr;
	}
	TStrongPtr<FRtcpIncomingAudioChannel> Channel =
		AdoptReleasedOnSignaling(new FRtcpIncomingAudioChannel(std::move(Module), std::move(OnFrame)), std::move(Client),
			EDeferredRelease::FromAnyOtherThread);
	Channel->WeakSelf = TWeakRef<FRtcpIncomingAudioChannel>(Channel);
	TStrongPtr<FRtcpAudioSink> Sink = MakeStrong<FRtcpAudioSink>(std::move(RemoteTrack), TWeakRef<FRtcpIncomingAudioChannel>());
	Sink->WeakSelf = TWeakRef<FRtcpAudioSink>(Sink);
	Channel->Sink = std::move(Sink);
	return Channel;
}

void FRtcpIncomingAudioChannel::AttachSink()
{
	if (!Sink || !Sink->Track)
	{
		return;
	}
	// The target is set before AddSink, because the track may deliver a frame on its audio thread
	// as soon as the sink is registered.
	Sink->Target = WeakSelf;
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Audio, u"AsyncAddSink");
	Sink->Track->AddSink(Sink.Get());
}

FRtcpIncomingAudioChannel::FRtcpIncomingAudioChannel(TStrongPtr<FAudioDeviceModule> InModule,
	TCallable<void(const FAudioFrame&)> InOnFrame)
	: Module(std::move(InModule))
	, OnFrame(std::move(InOnFrame))
{
}

FRtcpIncomingAudioChannel::~FRtcpIncomingAudioChannel()
{
	// The track stops calling the sink before its target is cleared: a call already running finds
	// the weak target empty or still alive, never half destroyed.
	if (Sink)
	{
		if (Sink->Track)
		{
			// The track knows the sink only by raw pointer, so it has to be unregistered while the
			// sink object still exists.
			Sink->Track->RemoveSink(Sink.Get());
		}
		Sink->Target = TWeakRef<FRtcpIncomingAudioChannel>();
		Sink = nullptr;
	}
	OnFrame = TCallable<void(const FAudioFrame&)>();
	Module = nullptr;
}

// Capacity has to describe exactly one 10 ms block, for example 960 for 48 kHz stereo; a larger
// buffer with its real size is refused too. While nothing is playing, the result is 0 samples with
// Ok true and the buffer is left unwritten. Rejected input returns before Ok is set.
FRtcpPopResult FRtcpIncomingAudioChannel::PopFrame(int16* Buffer, uint32 Capacity, FRtcpStreamFormat Format)
{
	FRtcpPopResult Result;
	if (CheckStreamFormat(Format) != 0)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"'{0}': Invalid incoming audio format", u"PopFrame");
		return Result;
	}
	// The transport writes the whole frame into Buffer: there has to be one.
	if (CheckAudioBuffer(FAudioFrame{Buffer, static_cast<int32>(Capacity), Format.SampleRate, Format.Channels}, Format) != 0 || !Buffer)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"'{0}': Invalid buffer size", u"PopFrame");
		return Result;
	}
	if ((Format.SampleRate / 100) * Format.Channels > Capacity)
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Audio, u"{0}. PopAudio buffer size is smaller than received audio buffer.",
			u"PopFrame");
		return Result;
	}
	// Plays the part that CaptureLock has in PushFrame, for the playout side.
	std::shared_lock Lock(Module->PlayoutLock);
	if (Module->Transport && Module->bPlaying.load())
	{
		size_t Written = 0;
		int64 ElapsedMs = 0;
		int64 NtpMs = 0;
		// Elapsed and NTP times are outputs the transport interface demands; they are not passed
		// on.
		Module->Transport->NeedMorePlayData(Capacity / Format.Channels, 2 * static_cast<size_t>(Format.Channels), Format.Channels,
			Format.SampleRate, Buffer, Written, &ElapsedMs, &NtpMs);
		Result.Samples = static_cast<int32>(Written);
	}
	Result.Ok = true;
	return Result;
}

void FRtcpIncomingAudioChannel::OnAudioFrame(const FAudioFrame& Frame)
{
	if (OnFrame.IsSet())
	{
		OnFrame.Invoke(Frame);
	}
}

FRtcpAudioSink::FRtcpAudioSink(TStrongPtr<AudioTrackInterface> InTrack, TWeakRef<FRtcpIncomingAudioChannel> InTarget)
	: Track(std::move(InTrack))
	, Target(std::move(InTarget))
{
}

// Empty because the overload with the capture time below takes the frames.
void FRtcpAudioSink::OnData(const void*, int, int, size_t, size_t)
{
}

// Runs on the thread that delivers the track's audio. The strong reference keeps the channel alive
// for the whole callback, and a channel already on its way out is skipped. The count is converted
// to cover all channels: 480 frames of stereo become a SampleCount of 960. The data is read as
// 16-bit samples without looking at the bit depth argument.
void FRtcpAudioSink::OnData(const void* AudioData, int, int SampleRate, size_t NumberOfChannels, size_t NumberOfFrames,
	std::optional<int64>)
{
	TStrongPtr<FRtcpIncomingAudioChannel> Channel = Target.Acquire();
	if (!Channel)
	{
		return;
	}
	const FAudioFrame Frame{static_cast<const int16*>(AudioData), static_cast<int32>(NumberOfFrames * NumberOfChannels),
		static_cast<uint32>(SampleRate), static_cast<uint32>(NumberOfChannels)};
	Channel->OnAudioFrame(Frame);
}
} // namespace LibRtc
