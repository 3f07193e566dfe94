// The room audio's side of the conference's audio events: the own channel's publish, failure and
// remote mute, the participants' channels, mute and speaking, what the subscribers of participant
// updates are told, and each participant's received block on its way to the unmixed subscribers.
#include "Audio/AudioFrame.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "RTCLockScopes.h"
#include "RTCResults.h"
#include "RTCRoom.h"

#include <algorithm>
#include <cmath>

namespace Zelk::Farlink
{
namespace
{
	// The participant of an event's id, or null when the room does not know it.
	FRTCParticipant* FindParticipant(const FRTCAudio& Audio, QNV_ProductUserId Id)
	{
		const TStrongPtr<FRTCParticipant>* Found = Audio.Context->Participants.Find(Id);
		return Found ? Found->Get() : nullptr;
	}

	// Volume v of 0 to 100 as the gain v / 50 (at most 2.0, 0 for anything below 0 or not a
	// number); each sample truncated toward zero and clamped to 16 bits.
	void ApplyAudioVolume(int16* Samples, int32 Count, float Volume)
	{
		FTraceScope Scope("Zelk::Farlink::ApplyAudioVolume");
		float Gain = Volume / 50.0f;
		if (!(Gain >= 0.0f))
		{
			Gain = 0.0f;
		}
		Gain = std::min(Gain, 2.0f);
		if (std::fabs(Gain - 1.0f) <= 1e-8f)
		{
			return;
		}
		for (int32 Index = 0; Index < Count; ++Index)
		{
			const float Scaled = std::trunc(Gain * static_cast<float>(Samples[Index]));
			Samples[Index] = static_cast<int16>(std::clamp(Scaled, -32768.0f, 32767.0f));
		}
	}
} // namespace

void FRTCAudio::NotifyParticipantUpdated(const FRTCParticipant& Participant)
{
	// A copy: a subscriber may add or remove registrations from inside.
	const TRoomSubscriberList<QNV_RTCAudio_ParticipantUpdatedCallbackInfo> Subscribers = Context->ParticipantUpdatedSubscribers;
	for (const TRoomSubscriber<QNV_RTCAudio_ParticipantUpdatedCallbackInfo>& Subscriber : Subscribers)
	{
		QNV_RTCAudio_ParticipantUpdatedCallbackInfo Info{};
		Info.ParticipantId = Participant.ParticipantId;
		Info.bSpeaking = Participant.bSpeaking ? QNV_TRUE : QNV_FALSE;
		Info.AudioStatus = Participant.bRemotelyMuted ? QNV_RTCAS_AdminDisabled : static_cast<QNV_ERTCAudioStatus>(Participant.AudioStatus);
		Subscriber.Notify.Invoke(Info);
	}
}

void FRTCAudio::OwnAudioPublished(int32 LibRtcResult)
{
	FRTCParticipant& Own = *Context->OwnParticipant;
	if (LibRtcResult != 0)
	{
		QNV_LOG(LogQNVRTC, Log, u"RTCAudio Failing to open own audio. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult), *LogContext());
		Own.bAudioAvailable = false;
		return;
	}
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel has been opened for publishing. %s", *LogContext());
	Own.bAudioAvailable = true;
	ApplyMuteState();
}

void FRTCAudio::OwnAudioFailed(int32 LibRtcResult)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel has been failed. Result=[%s] %s", *FormatLibRtcResult(LibRtcResult),
		*LogContext());
	Context->OwnParticipant->bAudioAvailable = false;
}

void FRTCAudio::OwnAudioMuteStateRemotelyChanged(bool bMuted)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel mute state has been remotely changed. State=[%s] %s", bMuted ? u"muted" : u"unmuted",
		*LogContext());
	FRTCParticipant& Own = *Context->OwnParticipant;
	if (Own.bRemotelyMuted != bMuted)
	{
		Own.bRemotelyMuted = bMuted;
		NotifyParticipantUpdated(Own);
	}
}

void FRTCAudio::UserSpeaking(bool bSpeaking)
{
	FRTCParticipant& Own = *Context->OwnParticipant;
	if (Own.bSpeaking != bSpeaking)
	{
		Own.bSpeaking = bSpeaking;
		NotifyParticipantUpdated(Own);
	}
}

void FRTCAudio::ParticipantAudioOpened(const FString& ParticipantId)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const FString Shown = AbbreviateProductUserId(Id);
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Participant audio channel has been opened for subscribing. ParticipantId=[%s] %s", *Shown,
		*LogContext());
	const TStrongPtr<FRTCParticipant>* Found = Context->Participants.Find(Id);
	if (!Found)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Participant not found for audio opened. ParticipantId=[%s] %s", *Shown, *LogContext());
		return;
	}
	const TStrongPtr<FRTCParticipant> Participant = *Found;
	Participant->bAudioAvailable = true;
	if (Participant->bAudioWanted)
	{
		UpdateParticipantSubscription(Participant, true, TCallable<void(QNV_EResult)>([](QNV_EResult) {}));
	}
	// The participant's transcription follows the room's switch now that its audio is there.
	if (Context->Stt)
	{
		Context->Stt->OnParticipantAudioOpened(Participant);
	}
}

void FRTCAudio::ParticipantAudioClosed(const FString& ParticipantId)
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Participant audio channel has been closed remotely. ParticipantId=[%s] %s",
		*AbbreviateProductUserId(ProductUserIdFromString(ParticipantId)), *LogContext());
}

void FRTCAudio::ParticipantAudioFailed(const FString& ParticipantId, int32 LibRtcResult)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	if (FindParticipant(*this, Id))
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Participant audio channel has been failed for subscribing. ParticipantId=[%s] Result=[%s] %s",
			*AbbreviateProductUserId(Id), *FormatLibRtcResult(LibRtcResult), *LogContext());
	}
}

void FRTCAudio::ParticipantAudioMuteStateChanged(const FString& ParticipantId, bool bMuted, int32 Status)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	const FString Shown = AbbreviateProductUserId(Id);
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Participant audio mute state changed. ParticipantId=[%s] State=[%s] %s", *Shown,
		bMuted ? u"muted" : u"unmuted", *LogContext());
	FRTCParticipant* Participant = FindParticipant(*this, Id);
	if (!Participant)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Participant not found for audio mute changed. ParticipantId=[%s] %s", *Shown, *LogContext());
		return;
	}
	const int32 NewStatus = bMuted ? Status : static_cast<int32>(QNV_RTCAS_Enabled);
	if (Participant->AudioStatus != NewStatus)
	{
		Participant->AudioStatus = NewStatus;
		if (!Participant->bRemotelyMuted)
		{
			NotifyParticipantUpdated(*Participant);
		}
	}
}

void FRTCAudio::ParticipantSpeaking(const FString& ParticipantId, bool bSpeaking)
{
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	FRTCParticipant* Participant = FindParticipant(*this, Id);
	if (!Participant)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Participant not found for audio speaking. ParticipantId=[%s] %s", *AbbreviateProductUserId(Id),
			*LogContext());
		return;
	}
	if (Participant->bSpeaking != bSpeaking)
	{
		Participant->bSpeaking = bSpeaking;
		NotifyParticipantUpdated(*Participant);
	}
}

void FRTCAudio::AudioUnmixedOutput(const FString& ParticipantId, const LibRtc::FAudioFrame& Frame) const
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::AudioUnmixedOutput");
	const FRTCRoomContext& Room = *Context;
	const QNV_ProductUserId Id = ProductUserIdFromString(ParticipantId);
	{
		FRTCReadScope Lock(Room.ParticipantSetLock);
		if (!Room.ParticipantSet.Contains(Id))
		{
			return;
		}
	}
	if (Room.AudioBeforeRenderUnmixedSubscribers.IsEmpty() || Frame.Data == nullptr || Frame.SampleCount <= 0)
	{
		return;
	}
	float Volume = 0.0f;
	{
		FRTCReadScope Lock(Room.VolumeLock);
		const float* Found = Room.ParticipantVolumes.Find(Id);
		Volume = Found ? *Found : Room.DefaultParticipantVolume;
	}
	// The library's block is read-only (its mix may still read it): the subscribers get a copy with
	// the volume applied, in blocks this thread keeps, so that the audio path allocates only while
	// its blocks grow.
	thread_local TArray<int16> Samples;
	thread_local TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>> Scratch;
	Samples.SetNum(Frame.SampleCount, false);
	std::copy(Frame.Data, Frame.Data + Frame.SampleCount, Samples.GetData());
	ApplyAudioVolume(Samples.GetData(), Frame.SampleCount, Volume);

	QNV_RTCAudio_AudioBuffer Buffer{};
	Buffer.ApiVersion = 1;
	Buffer.Samples = Samples.GetData();
	Buffer.FrameCount = Frame.Channels != 0 ? static_cast<uint32_t>(Frame.SampleCount) / Frame.Channels : 0;
	Buffer.SampleRate = Frame.SampleRate;
	Buffer.Channels = Frame.Channels;
	QNV_RTCAudio_AudioBeforeRenderCallbackInfo Info{};
	Info.Buffer = &Buffer;
	Info.ParticipantId = Id;
	Room.AudioBeforeRenderUnmixedSubscribers.Notify(Info, Scratch);
	// The copies hold the registrations: let them go now, not at this thread's next block.
	Scratch.Reset(0);
}
} // namespace Zelk::Farlink
