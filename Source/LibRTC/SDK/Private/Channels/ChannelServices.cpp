#include "Channels/ChannelServices.h"

#include "Registry/ServiceRegistry.h"

namespace LibRtc
{
template <>
void BuildService<FAudioChannelLinks>(TStrongPtr<FAudioChannelLinks>& Slot)
{
	Slot = MakeStrong<FAudioChannelLinks>();
}

template <>
void BuildService<FDataChannelLinks>(TStrongPtr<FDataChannelLinks>& Slot)
{
	Slot = MakeStrong<FDataChannelLinks>();
}

template <>
void BuildService<FSttChannelLinks>(TStrongPtr<FSttChannelLinks>& Slot)
{
	Slot = MakeStrong<FSttChannelLinks>();
}

template <>
void BuildService<FVideoChannelLinks>(TStrongPtr<FVideoChannelLinks>& Slot)
{
	Slot = MakeStrong<FVideoChannelLinks>();
}

template <>
void BuildService<FAudioChannel>(TStrongPtr<FAudioChannel>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	Slot = MakeStrong<FAudioChannel>(std::move(Storage), GetService<FAudioChannelLinks>());
}

template <>
void BuildService<FDataChannel>(TStrongPtr<FDataChannel>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	Slot = MakeStrong<FDataChannel>(std::move(Storage), GetService<FDataChannelLinks>());
}

template <>
void BuildService<FSttChannel>(TStrongPtr<FSttChannel>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	Slot = MakeStrong<FSttChannel>(std::move(Storage), GetService<FSttChannelLinks>());
}

template <>
void BuildService<FVideoChannel>(TStrongPtr<FVideoChannel>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	Slot = MakeStrong<FVideoChannel>(std::move(Storage), GetService<FVideoChannelLinks>());
}
} // namespace LibRtc
