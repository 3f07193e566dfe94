// The channel services of the four media and the participant-channel interface through which the
// RTC client subscribes participants. Until the conference channels come, the services hold their
// dependencies and nothing else, and the interface has no operations yet. GetParticipantChannel
// answers a reference that keeps the whole service alive. Any thread may ask.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class IParticipantChannel
{
public:
	virtual ~IParticipantChannel() = default;
};

// The participant side of a channel service, a part of the service.
class FParticipantChannel final : public IParticipantChannel
{
};

// A service of one medium: its own channels and the participants' ones.
template <EChannelMedia Media>
class TChannelService
{
public:
	TChannelService(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<TChannelLinks<Media>> InLinks)
		: Storage(std::move(InStorage))
		, Links(std::move(InLinks))
	{
	}
	virtual ~TChannelService() = default;

	IParticipantChannel& GetParticipantChannelPart() { return ParticipantChannel; }

private:
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<TChannelLinks<Media>> Links;
	FParticipantChannel ParticipantChannel;
};

using FAudioChannel = TChannelService<EChannelMedia::Audio>;
using FDataChannel = TChannelService<EChannelMedia::Data>;
using FVideoChannel = TChannelService<EChannelMedia::Video>;

// Speech to text has participants' channels only: the service is its own participant interface.
class FSttChannel final : public IParticipantChannel
{
public:
	FSttChannel(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FSttChannelLinks> InLinks)
		: Storage(std::move(InStorage))
		, Links(std::move(InLinks))
	{
	}

	IParticipantChannel& GetParticipantChannelPart() { return *this; }

private:
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FSttChannelLinks> Links;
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
