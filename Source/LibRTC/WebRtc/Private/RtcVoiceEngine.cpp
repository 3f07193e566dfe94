// The voice engine: the audio device's capture and playout blocks, the senders they feed and
// the remote tracks mixed into what it plays. Each connection's voice side is in
// RtcVoiceConnection.cpp.
#include "RtcVoiceEngine.h"

#include "RtcCustomVoice.h"
#include "RtcLogging.h"
#include "RtcThread.h"

#include <algorithm>
#include <cstring>

namespace LibRtc
{
namespace
{
// The most samples (all channels) of one block the engine takes or fills: 10 ms of 384 kHz stereo.
constexpr size_t kMaxBlockSamples = 7680;

// 10 ms, mono or stereo 16-bit, at a rate of at least 8 kHz in whole hundreds within the bound.
bool IsCarriedFormat(size_t Frames, size_t BytesPerSample, size_t Channels, uint32 Rate)
{
	// BytesPerSample counts a whole frame, so stereo must state 4. The rate must divide by 100 for
	// 10 ms to be a whole number of frames: 44100 Hz gives 441, while 11025 Hz is refused. At 384
	// kHz stereo, 3840 frames of 2 channels just reach the bound of 7680.
	return (Channels == 1 || Channels == 2) && BytesPerSample == 2 * Channels && Rate >= 8000 && Rate % 100 == 0 &&
		Frames == Rate / 100 && Frames * Channels <= kMaxBlockSamples;
}
} // namespace

void FRemoteAudioTrack::AddSink(AudioTrackSinkInterface* Sink)
{
	std::lock_guard Lock(SinkMutex);
	// A null sink or one already held is ignored, so a single RemoveSink undoes repeated adds.
	if (Sink && std::find(Sinks.begin(), Sinks.end(), Sink) == Sinks.end())
	{
		Sinks.push_back(Sink);
	}
}

void FRemoteAudioTrack::RemoveSink(AudioTrackSinkInterface* Sink)
{
	std::unique_lock Lock(SinkMutex);
	// Erased before any wait: CallSinks looks each sink up again under this mutex, so no new call
	// to it can begin once the lock is released.
	Sinks.erase(std::remove(Sinks.begin(), Sinks.end(), Sink), Sinks.end());
	if (DeliveringThread == std::this_thread::get_id())
	{
		return;
	}
	// A call claimed before the erase still has to finish. Once this returns, the delivery no
	// longer uses the sink and its owner may destroy it.
	SinksIdle.wait(Lock, [this, Sink] { return CallingSink != Sink; });
}

void FRemoteAudioTrack::Deliver(const int16* Samples, size_t Count)
{
	while (Count > 0 && !bEnded.load())
	{
		// With 300 samples left over and 960 arriving, the passes take 180, 480 and 300: two
		// blocks go out and 300 samples wait for the next call.
		const size_t Taken = std::min(Count, kVoiceBlockFrames - PartialCount);
		std::memcpy(Partial + PartialCount, Samples, Taken * sizeof(int16));
		PartialCount += Taken;
		Samples += Taken;
		Count -= Taken;
		if (PartialCount < kVoiceBlockFrames)
		{
			return;
		}
		// Only the count is reset. The samples stay in Partial for the mix and the sinks below, as
		// the next copy comes after both.
		PartialCount = 0;
		if (!bEnabled.load())
		{
			// A disabled track still consumes its samples, so block boundaries hold and nothing
			// old is heard when it is enabled again.
			continue;
		}
		Mix.Push(Partial, kVoiceBlockFrames);
		CallSinks();
	}
}

void FRemoteAudioTrack::CallSinks()
{
	{
		std::lock_guard Lock(SinkMutex);
		if (Sinks.empty())
		{
			return;
		}
		// Grows only when sinks are added: no allocation per block.
		Delivering.assign(Sinks.begin(), Sinks.end());
		// Lets RemoveSink recognise a call made from inside a sink's OnData, where waiting would
		// never end.
		DeliveringThread = std::this_thread::get_id();
	}
	for (AudioTrackSinkInterface* Sink : Delivering)
	{
		{
			std::lock_guard Lock(SinkMutex);
			// An earlier sink's call, or another thread, may have removed this one since the copy
			// was taken.
			if (std::find(Sinks.begin(), Sinks.end(), Sink) == Sinks.end())
			{
				continue;
			}
			// Set under the same lock as the lookup: RemoveSink either erases the sink before the
			// lookup or sees it here and waits.
			CallingSink = Sink;
		}
		Sink->OnData(Partial, 16, kVoiceSampleRate, 1, kVoiceBlockFrames, std::nullopt);
		{
			std::lock_guard Lock(SinkMutex);
			CallingSink = nullptr;
		}
		SinksIdle.notify_all();
	}
	std::lock_guard Lock(SinkMutex);
	// The default id matches no running thread. A stale one could let a later thread that reuses
	// the id skip the wait in RemoveSink.
	DeliveringThread = std::thread::id();
}

bool FRemoteAudioTrack::PopForMix(int16* Out)
{
	// Without a whole block the track is left out of this mix, and the render thread does not wait
	// for it.
	return Mix.Pop(Out, kVoiceBlockFrames) == kVoiceBlockFrames;
}

FVoiceEngine::FVoiceEngine(TStrongPtr<AudioDeviceModule> InModule, TStrongPtr<AudioProcessing> InProcessing,
	TStrongPtr<AudioEncoderFactory> InEncoders, TStrongPtr<AudioDecoderFactory> InDecoders)
	: Module(std::move(InModule))
	, Processing(std::move(InProcessing))
	, Encoders(InEncoders && InDecoders ? std::move(InEncoders) : nullptr)
	, Decoders(Encoders ? std::move(InDecoders) : nullptr)
{
	// The module is given a plain pointer to this engine, so the destructor has to take it back.
	Module->RegisterAudioCallback(this);
}

FVoiceEngine::~FVoiceEngine()
{
	if (Module->Recording())
	{
		Module->StopRecording();
	}
	if (Module->Playing())
	{
		Module->StopPlayout();
	}
	Module->RegisterAudioCallback(nullptr);
}

int32 FVoiceEngine::RecordedDataIsAvailable(const void* AudioSamples, size_t SamplesPerChannel, size_t BytesPerSample,
	size_t Channels, uint32 SamplesPerSec, uint32, int32, uint32 CurrentMicLevel, bool, uint32& NewMicLevel)
{
	// The level is handed back unchanged, on refused blocks too, so the engine never asks for
	// another microphone level.
	NewMicLevel = CurrentMicLevel;
	if (!AudioSamples || !IsCarriedFormat(SamplesPerChannel, BytesPerSample, Channels, SamplesPerSec))
	{
		return -1;
	}
	std::unique_lock Lock(SendersMutex, std::try_to_lock);
	if (!Lock.owns_lock())
	{
		// A change in progress, or another capture at the same moment: this block is dropped.
		return 0;
	}
	int16 Block[kVoiceBlockFrames];
	CaptureRates.ToEngineRate(static_cast<const int16*>(AudioSamples), SamplesPerChannel, Channels, static_cast<int>(SamplesPerChannel * 100), Block, kVoiceBlockFrames);
	if (Processing)
	{
		// Processed once, before the fan-out, so every sender's ring gets the same samples. Muting
		// comes later, per track, when its branch pops the block.
		Processing->ProcessCapture(Block);
	}
	for (const std::shared_ptr<FAudioSendState>& Sender : Senders)
	{
		Sender->Ring.Push(Block, kVoiceBlockFrames);
	}
	return 0;
}

int32 FVoiceEngine::NeedMorePlayData(size_t SamplesPerChannel, size_t BytesPerSample, size_t Channels, uint32 SamplesPerSec,
	void* AudioSamples, size_t& SamplesOut, int64* ElapsedTimeMs, int64* NtpTimeMs)
{
	SamplesOut = 0;
	if (ElapsedTimeMs)
	{
		*ElapsedTimeMs = -1;
	}
	if (NtpTimeMs)
	{
		*NtpTimeMs = -1;
	}
	if (!AudioSamples || !IsCarriedFormat(SamplesPerChannel, BytesPerSample, Channels, SamplesPerSec))
	{
		return -1;
	}
	auto* Out = static_cast<int16*>(AudioSamples);
	const size_t Count = SamplesPerChannel * Channels;
	// Counts the samples of all channels: 480 frames of stereo give 960. A refused format leaves
	// it at 0 and the buffer untouched.
	SamplesOut = Count;
	std::unique_lock Lock(RemotesMutex, std::try_to_lock);
	if (!Lock.owns_lock())
	{
		// A change in progress, or another render at the same moment: this block is silent.
		std::fill_n(Out, Count, int16(0));
		return 0;
	}
	// Starts as silence, which is what gets rendered when no track has a block ready.
	int16 Mix[kVoiceBlockFrames] = {};
	int16 Block[kVoiceBlockFrames];
	for (const TStrongPtr<FRemoteAudioTrack>& Track : Remotes)
	{
		if (Track->PopForMix(Block))
		{
			MixSaturating(Mix, Block, kVoiceBlockFrames);
		}
	}
	if (Processing)
	{
		Processing->ProcessRender(Mix);
	}
	RenderRates.FromEngineRate(Mix, Channels, static_cast<int>(SamplesPerChannel * 100), Out);
	return 0;
}

FVoiceProcessing FVoiceEngine::ProcessingFor(const AudioOptions& Options) const
{
	// This local hides the engine's member of the same name. An option left unset counts as not
	// asked for.
	FVoiceProcessing Processing;
	Processing.bEchoCancellation = Options.echo_cancellation.value_or(false) && !Module->BuiltInAECIsAvailable();
	Processing.bGainControl = Options.auto_gain_control.value_or(false) && !Module->BuiltInAGCIsAvailable();
	Processing.bNoiseSuppression = Options.noise_suppression.value_or(false) && !Module->BuiltInNSIsAvailable();
	return Processing;
}

void FVoiceEngine::AddSender(const std::shared_ptr<FAudioSendState>& Sender)
{
	bool bFirst = false;
	{
		std::lock_guard Lock(SendersMutex);
		bFirst = Senders.empty();
		// Duplicates are not checked and would get each block twice. UpdateSending calls this only
		// when bSending turns from false to true.
		Senders.push_back(Sender);
	}
	if (Processing && Sender->Track)
	{
		// One capture path: the newest sending track's processing holds for it.
		Processing->SetProcessing(Sender->Track->GetProcessing());
	}
	// The device starts after the lock is released, so its first capture callbacks do not lose
	// their block to this change.
	if (bFirst && !Module->Recording())
	{
		Module->InitRecording();
		Module->StartRecording();
	}
}

void FVoiceEngine::RemoveSender(const std::shared_ptr<FAudioSendState>& Sender)
{
	bool bLast = false;
	{
		std::lock_guard Lock(SendersMutex);
		const auto Found = std::find(Senders.begin(), Senders.end(), Sender);
		if (Found == Senders.end())
		{
			// Close calls this whether or not the sender was ever added, so an unknown one is no
			// error and leaves the device alone.
			return;
		}
		Senders.erase(Found);
		bLast = Senders.empty();
	}
	if (bLast && Processing)
	{
		Processing->SetProcessing({});
	}
	if (bLast && Module->Recording())
	{
		Module->StopRecording();
	}
}

void FVoiceEngine::AddRemote(const TStrongPtr<FRemoteAudioTrack>& Track)
{
	bool bFirst = false;
	{
		std::lock_guard Lock(RemotesMutex);
		// A track announced again under the name its description gave it is mixed once.
		if (std::any_of(Remotes.begin(), Remotes.end(), [&](const TStrongPtr<FRemoteAudioTrack>& Held) { return Held.Get() == Track.Get(); }))
		{
			return;
		}
		bFirst = Remotes.empty();
		Remotes.push_back(Track);
	}
	if (bFirst && !Module->Playing())
	{
		Module->InitPlayout();
		Module->StartPlayout();
	}
}

void FVoiceEngine::RemoveRemote(const TStrongPtr<FRemoteAudioTrack>& Track)
{
	bool bLast = false;
	{
		std::lock_guard Lock(RemotesMutex);
		const auto Found = std::find_if(Remotes.begin(), Remotes.end(),
			[&](const TStrongPtr<FRemoteAudioTrack>& Held) { return Held.Get() == Track.Get(); });
		if (Found == Remotes.end())
		{
			// A receiver can end before its announcement put the track in the mix. Returning here
			// also keeps a repeated removal from logging or stopping playout.
			return;
		}
		Remotes.erase(Found);
		bLast = Remotes.empty();
	}
	if (const uint64 Dropped = Track->DroppedBlocks())
	{
		// Once per track, off the audio threads.
		LogMessage::Log(LS_INFO, "A remote audio track left the mix; " + std::to_string(Dropped) + " of its blocks were dropped to keep its delay down");
	}
	if (bLast && Module->Playing())
	{
		Module->StopPlayout();
	}
}
} // namespace LibRtc
