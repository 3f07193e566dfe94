// What a joined conference asks of the media service through its client: the audio processing
// updates, the own audio and video mute, the subscriptions to participants' audio, video and speech
// to text (one request at a time per participant in sync-subscribe mode), blocking a participant
// and the preferred video quality. Game thread, as the rest of the client.
#include "Protocols/MediaService/MediaServiceClient.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Protocols/MediaService/MediaServiceLog.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"

namespace LibRtc
{
// Mode 1 switches the canceller on and another value switches it off. When the wrapper, its
// connection or the outgoing audio channel is absent nothing is switched, and the mode just stays
// stored in the conference.
void FMediaServiceClient::UpdateAEC(const FConferencePtr& Conference)
{
	// The library's own canceller is switched inside the running voice engine: a setting changed
	// during a call must not drop its media. A later connection is built from the stored mode.
	if (const FRtcpConnectionWrapper* Wrapper = Conference->RtcpConnectionWrapper.Get())
	{
		const TStrongPtr<IRtcpMediaConnection>& Connection = Wrapper->GetRtcpConnection();
		if (const TStrongPtr<FRtcpOutgoingAudioChannel> Channel = Connection ? Connection->GetOutgoingAudioChannel() : nullptr)
		{
			Channel->SetEchoCancellation(Conference->AecMode == 1);
		}
	}
	// Set on both paths, so the conference also counts as idle when there was no channel to
	// switch.
	Conference->bAudioProcessingUpdateIdle = true;
}

// Unlike echo cancellation, noise suppression is not switched in the running channel here.
// AcceptJoinRes reads the stored NsMode when it fills the options of a new connection, so the new
// mode must be in the conference before this call.
void FMediaServiceClient::UpdateNS(const FConferencePtr& Conference)
{
	Reload(Conference);
}

// Same route as UpdateNS, with AgcMode as the stored value that AcceptJoinRes reads.
void FMediaServiceClient::UpdateAGC(const FConferencePtr& Conference)
{
	Reload(Conference);
}

template <>
void FMediaServiceClient::Unmute<FMediaServiceClient::Audio>(const FConferencePtr& Conference)
{
	// Nothing is queued here: a request made before signaling is ready is dropped.
	if (IsSignalingReady(*Conference))
	{
		SendMessage(Conference, u"mute_audio", WriteMuteAudioMessage(0, Conference->OwnParticipant->Id, 0));
	}
}

template <>
void FMediaServiceClient::Mute<FMediaServiceClient::Audio>(const FConferencePtr& Conference, TMaybe<int32> Reason)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	// No reason and reason 1 both go out as 1, reason 2 goes out as 3, and other values go out as
	// 2. So 0 gives 2, and 7 gives 2 as well.
	const int32 Wire = !Reason.HasValue() || Reason.Get() == 1 ? 1 : Reason.Get() == 2 ? 3 : 2;
	SendMessage(Conference, u"mute_audio", WriteMuteAudioMessage(1, Conference->OwnParticipant->Id, Wire));
}

// Renegotiates only when the own video state really changes, so muting twice starts one
// negotiation. The flag is stored before StartNegotiation, so that the negotiation already finds
// the new state.
void FMediaServiceClient::RestartNegotiationOnVideoMute(FConference& Conference, bool bMuted)
{
	FRtcpConnectionWrapper& Wrapper = *Conference.RtcpConnectionWrapper;
	if (Wrapper.bOwnVideoMuted != bMuted)
	{
		Wrapper.bOwnVideoMuted = bMuted;
		Wrapper.StartNegotiation();
	}
}

template <>
void FMediaServiceClient::Unmute<FMediaServiceClient::Video>(const FConferencePtr& Conference)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	RestartNegotiationOnVideoMute(*Conference, false);
	// Sent even when the state was already unmuted; only the negotiation above is skipped for a
	// repeated call.
	SendMessage(Conference, u"audio_only", WriteAudioOnlyMessage(0, Conference->OwnParticipant->Id, 0));
}

template <>
void FMediaServiceClient::Mute<FMediaServiceClient::Video>(const FConferencePtr& Conference)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	RestartNegotiationOnVideoMute(*Conference, true);
	// The video mute goes out with the fixed reason 5. TranslateVideoOffReason turns a received 5
	// into 2.
	SendMessage(Conference, u"audio_only", WriteAudioOnlyMessage(1, Conference->OwnParticipant->Id, 5));
}

// A subscribe message states audio and video together, so a caller that changes one must repeat
// the participant's current value of the other. MessageId 0 is used for requests that are not
// tracked as pending.
void FMediaServiceClient::SendSubscribe(const FConferencePtr& Conference, const FParticipant& Participant, bool bAudio, bool bVideo,
	uint32 MessageId)
{
	SendMessage(Conference, u"subscribe", WriteSubscribeMessage(Participant.Id, bAudio, bVideo, MessageId));
}

template <>
void FMediaServiceClient::Subscribe<FMediaServiceClient::Audio>(const FConferencePtr& Conference, const FString& ParticipantId)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"Subscribe", ParticipantId);
	if (!Participant)
	{
		return;
	}
	// The wish is recorded before the sync check, because a video request sent later reads this
	// flag and carries it along.
	Participant->bAudioSubscribed = true;
	// With synchronised audio no message of its own is sent. The recorded flag travels with the
	// participant's next video request.
	if (Conference->RtcpConnectionWrapper->IsSyncSubscribeEnabled() && Participant->bAudioSync)
	{
		return;
	}
	// The current video flag is repeated so that this audio request leaves the video subscription
	// as it is.
	SendSubscribe(Conference, *Participant, true, Participant->bVideoSubscribed, 0);
}

template <>
void FMediaServiceClient::Unsubscribe<FMediaServiceClient::Audio>(const FConferencePtr& Conference, const FString& ParticipantId)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"Unsubscribe", ParticipantId);
	if (!Participant)
	{
		return;
	}
	// Recorded first for the same reason as in the audio subscribe: later video requests read it.
	Participant->bAudioSubscribed = false;
	if (Conference->RtcpConnectionWrapper->IsSyncSubscribeEnabled() && Participant->bAudioSync)
	{
		return;
	}
	SendSubscribe(Conference, *Participant, false, Participant->bVideoSubscribed, 0);
}

namespace
{
	// In sync-subscribe mode one request per participant is open at a time; the answer
	// ("subscribe_res") closes it.
	void ChangeVideoSubscription(const FConferencePtr& Conference, FParticipant& Participant, bool bVideo, const TCallable<void(uint32)>& Send)
	{
		// Stored even when a request is already open. OnSubscribeRes compares this wish with the
		// answered value: if video is subscribed and then unsubscribed before the answer, the flag
		// is false while the request says true, and an unsubscribe is sent then.
		Participant.bVideoSubscribed = bVideo;
		if (!Conference->RtcpConnectionWrapper->IsSyncSubscribeEnabled())
		{
			// Outside sync-subscribe mode the request goes out at once with id 0, and no pending
			// state is kept.
			Send.Invoke(0);
			return;
		}
		if (Participant.bSubscriptionPending)
		{
			return;
		}
		// The pending state is complete before the message leaves, so that the answer can be
		// matched by its id. The audio flag is kept as it was at sending, which later shows
		// whether audio changed in the meantime.
		Participant.bSubscriptionPending = true;
		const int32 MessageId = Conference->MessageIdGenerator->NextMessageId();
		Participant.PendingSubscription = MakeStrong<FPendingSubscription>(FPendingSubscription{Participant.bAudioSubscribed, bVideo, MessageId});
		Send.Invoke(static_cast<uint32>(MessageId));
		LogFormatted(GetLog(), ELogLevel::Info, ELogCategory::MediaService,
			bVideo ? u"Sent video subscribe participant:{0} message_id:{1}" : u"Sent video unsubscribe participant:{0} message_id:{1}",
			AbbreviateIdentity(Participant.Id), MessageId);
	}
} // namespace

template <>
void FMediaServiceClient::Subscribe<FMediaServiceClient::Video>(const FConferencePtr& Conference, const FString& ParticipantId)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	if (TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"Subscribe", ParticipantId))
	{
		// The callable captures by reference, which holds because ChangeVideoSubscription invokes
		// it before returning, if at all. It must not be stored for later.
		ChangeVideoSubscription(Conference, *Participant, true,
			[&](uint32 MessageId) { SendSubscribe(Conference, *Participant, Participant->bAudioSubscribed, true, MessageId); });
	}
}

template <>
void FMediaServiceClient::Unsubscribe<FMediaServiceClient::Video>(const FConferencePtr& Conference, const FString& ParticipantId)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	if (TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"Unsubscribe", ParticipantId))
	{
		ChangeVideoSubscription(Conference, *Participant, false,
			[&](uint32 MessageId) { SendSubscribe(Conference, *Participant, Participant->bAudioSubscribed, false, MessageId); });
	}
}

template <>
void FMediaServiceClient::Subscribe<FMediaServiceClient::Stt>(const FConferencePtr& Conference, const FString& ParticipantId)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	// One token for all the conference's speech-to-text channels: "stt_enable" true when the first
	// takes it, false when the last lets it go.
	TStrongPtr<FSttEnableToken> Token = Conference->SttEnableHandle.Acquire();
	// The conference refers to the token weakly, so the token is found only while somebody else
	// still holds it.
	if (!Token)
	{
		SendSttEnableMessage(Conference, true);
		// The callable captures client and conference weakly, so a token held by a channel keeps
		// neither alive. If one of them is gone, no message is sent.
		Token = MakeStrong<FSttEnableToken>([WeakClient = WeakSelf, WeakConference = Conference->WeakSelf]() {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (Client && Pinned)
			{
				Client->SendSttEnableMessage(Pinned, false);
			}
		});
		Conference->SttEnableHandle = Token;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"Subscribe", ParticipantId);
	if (!Participant)
	{
		return;
	}
	Participant->bSttSubscribed = true;
	// The wish above is recorded even when the participant has no speech-to-text link yet; the
	// token can be stored only in a link that exists.
	if (Participant->Links && Participant->Links->Stt)
	{
		Participant->Links->Stt->Token = Token;
		LogMs(ELogLevel::Verbose, u"'Speech to text' subscribe to {0}", AbbreviateIdentity(Participant->Id));
	}
}

template <>
void FMediaServiceClient::Unsubscribe<FMediaServiceClient::Stt>(const FConferencePtr& Conference, const FString& ParticipantId)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"Unsubscribe", ParticipantId);
	if (!Participant)
	{
		return;
	}
	if (Participant->Links && Participant->Links->Stt)
	{
		// Lets go of this channel's share only. While another channel holds the token, speech to
		// text stays enabled for the conference.
		Participant->Links->Stt->Token.Reset();
		LogMs(ELogLevel::Verbose, u"'Speech to text' subscribe to {0}", AbbreviateIdentity(Participant->Id));
	}
	Participant->bSttSubscribed = false;
}

void FMediaServiceClient::ChangeParticipantBlockState(const FConferencePtr& Conference, const FString& ParticipantId, bool bBlock)
{
	if (IsSignalingReady(*Conference) && Conference->HasParticipant(ParticipantId))
	{
		SendMessage(Conference, u"block", WriteBlockMessage(ParticipantId, bBlock));
	}
}

void FMediaServiceClient::SendSttEnableMessage(const FConferencePtr& Conference, bool bEnabled)
{
	// Checked here too, because the token's callable can run long after the subscribe call, when
	// signaling may no longer be ready.
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	SendMessage(Conference, u"stt_enable", WriteSttEnableMessage(bEnabled, TMaybe<FString>()));
	LogMs(ELogLevel::Verbose, u"Send stt_enable: {0}", BoolToString(bEnabled));
}

// The own id goes first and the participant whose video is meant goes second. Width, height and
// frame rate are forwarded as given.
void FMediaServiceClient::UpdatePreferredQuality(const FConferencePtr& Conference, const FString& ParticipantId, int32 Width,
	int32 Height, int32 Framerate)
{
	if (IsSignalingReady(*Conference))
	{
		SendMessage(Conference, u"video_resolution",
			WriteVideoResolutionMessage(Conference->OwnParticipant->Id, ParticipantId, Width, Height, Framerate));
	}
}
} // namespace LibRtc
