// The channel services of the four media: the own channel that the local user publishes (audio,
// data, video) and the participants' channels the local user subscribes to (all four). A service
// checks the conference at once, creates the channel record and its container so that a second
// request sees it, and queues a named task on the conference; the task runs the connection
// service's operation on the next tick of the conference's session, and its completion keeps or
// drops the record, records the own state, links the record in the medium's registry and, for
// audio, runs the push/pop checks. Only then is the caller's completion invoked; a refusal reaches
// it before the call returns. A task whose conference is gone never completes.
//
// Game thread only, after the library's guard sequence. GetParticipantChannel answers a reference
// that keeps the whole service alive; any thread may ask for it.
#pragma once

#include "Channels/ChannelMedia.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;
class FConferenceStorage;
class FConnectionService;

using FChannelCompletion = TCallable<void(EResultCode)>;

class IParticipantChannel
{
public:
	virtual ~IParticipantChannel() = default;
	// Refusals: 6001 unknown conference, 4007 not connected, 5001 empty or unknown participant, 7002
	// already subscribed or pending, 7001 the participant has not opened the channel, 8 the medium is
	// not enabled. Otherwise the connection service's code once the subscription completed.
	virtual void SubscribeToParticipantChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId,
		const FString& ParticipantId) = 0;
	// Refusals: 6001, 4007, 5001 unknown participant, 7001 nothing subscribed of the medium.
	virtual void UnsubscribeFromParticipantChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId,
		const FString& ParticipantId) = 0;
};

// The subscribe side shared by the four media (FAudioChannel, FDataChannel, FSttChannel,
// FVideoChannel).
template <EChannelMedia Media>
class TParticipantChannels : public IParticipantChannel
{
public:
	TParticipantChannels(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
		TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<TChannelLinks<Media>> InLinks);
	~TParticipantChannels() override;

	void SubscribeToParticipantChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId,
		const FString& ParticipantId) override;
	void UnsubscribeFromParticipantChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId,
		const FString& ParticipantId) override;

	IParticipantChannel& GetParticipantChannelPart() { return *this; }

	TWeakRef<TParticipantChannels> WeakParticipantSelf;

protected:
	TStrongPtr<FConferenceStorage> ConferenceStorage;
	TStrongPtr<FChannelService> ChannelService;
	TStrongPtr<FConnectionService> ConnectionService;
	TStrongPtr<TChannelLinks<Media>> Links;
};

// A medium with an own channel: audio, data or video. The own channel's operations are virtual so
// that a test of their callers can put a fake in the medium's slot.
template <EChannelMedia Media>
class TChannelService : public TParticipantChannels<Media>
{
public:
	using TParticipantChannels<Media>::TParticipantChannels;

	// bMuted is the new own record's local mute (audio and video; data takes none). Refusals: 6001
	// unknown conference, 4007 not connected, 8 the medium is not enabled, 7002 already open or
	// pending. Otherwise the connection service's code once the publish completed.
	virtual void OpenOwnChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId, const bool& bMuted = false);
	// Refusals: 6001, 4007, 5006 nothing of the medium published or pending.
	virtual void CloseOwnChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId);

	TWeakRef<TChannelService> WeakSelf;
};

using FAudioChannel = TChannelService<EChannelMedia::Audio>;
using FDataChannel = TChannelService<EChannelMedia::Data>;
using FVideoChannel = TChannelService<EChannelMedia::Video>;

// Speech to text has participants' channels only: the service is its own participant interface.
class FSttChannel final : public TParticipantChannels<EChannelMedia::Stt>
{
public:
	using TParticipantChannels<EChannelMedia::Stt>::TParticipantChannels;
	TWeakRef<FSttChannel> WeakSelf;
};

template <>
void BuildService<FAudioChannel>(TStrongPtr<FAudioChannel>& Slot);
template <>
void BuildService<FDataChannel>(TStrongPtr<FDataChannel>& Slot);
template <>
void BuildService<FSttChannel>(TStrongPtr<FSttChannel>& Slot);
template <>
void BuildService<FVideoChannel>(TStrongPtr<FVideoChannel>& Slot);

// The participant interface of T's service (FAudioChannel, FDataChannel, FSttChannel or
// FVideoChannel), sharing the service's reference counts; empty once the teardown released it.
template <typename T>
TStrongPtr<IParticipantChannel> GetParticipantChannel()
{
	const TStrongPtr<T> Service = GetService<T>();
	if (!Service)
	{
		return TStrongPtr<IParticipantChannel>();
	}
	return TStrongPtr<IParticipantChannel>(Service, &Service->GetParticipantChannelPart());
}
} // namespace LibRtc
