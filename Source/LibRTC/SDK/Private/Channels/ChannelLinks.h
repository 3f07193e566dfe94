// The per-medium registries that link channel records to conferences: one instance each for audio,
// data, speech-to-text and video, every one a registry service of its own. Until the channel
// services come, no channel is linked and RemoveAllLinks, called when the library shuts down,
// finds nothing to drop.
#pragma once

#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace LibRtc
{
enum class EChannelMedia : int32
{
	Audio = 0,
	Data = 1,
	Stt = 2,
	Video = 3,
};

class FChannelLinks
{
public:
	explicit FChannelLinks(EChannelMedia InMedia)
		: Media(InMedia)
	{
	}
	virtual ~FChannelLinks() = default;

	EChannelMedia GetMedia() const { return Media; }
	// Drops every link.
	virtual void RemoveAllLinks() { RemoveAllCount.fetch_add(1); }
	int32 GetRemoveAllCountForTesting() const { return RemoveAllCount.load(); }

private:
	EChannelMedia Media;
	std::atomic<int32> RemoveAllCount{0};
};

// The registry slot of one medium's links.
template <EChannelMedia TMedia>
class TChannelLinks final : public FChannelLinks
{
public:
	TChannelLinks()
		: FChannelLinks(TMedia)
	{
	}
};

using FAudioChannelLinks = TChannelLinks<EChannelMedia::Audio>;
using FDataChannelLinks = TChannelLinks<EChannelMedia::Data>;
using FSttChannelLinks = TChannelLinks<EChannelMedia::Stt>;
using FVideoChannelLinks = TChannelLinks<EChannelMedia::Video>;

template <>
void BuildService<FAudioChannelLinks>(TStrongPtr<FAudioChannelLinks>& Slot);
template <>
void BuildService<FDataChannelLinks>(TStrongPtr<FDataChannelLinks>& Slot);
template <>
void BuildService<FSttChannelLinks>(TStrongPtr<FSttChannelLinks>& Slot);
template <>
void BuildService<FVideoChannelLinks>(TStrongPtr<FVideoChannelLinks>& Slot);
} // namespace LibRtc
