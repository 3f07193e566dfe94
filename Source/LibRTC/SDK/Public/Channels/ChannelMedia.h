// The four media a conference carries channels of (audio, data, speech to text, video) and the
// names of each medium's registry of channel links (Channels/ChannelLinks.h, inside the library),
// which the API layer's services hold.
#pragma once

#include "CoreTypes.h"

namespace LibRtc
{
enum class EChannelMedia : int32
{
	Audio = 0,
	Data = 1,
	Stt = 2,
	Video = 3,
};

// The name a medium goes by in log lines ("Audio", "Data", "Speech-to-text", "Video"): its links'
// and the migration's.
const TCHAR* ChannelMediaName(EChannelMedia Media);

template <EChannelMedia TMedia>
class TChannelLinks;

using FAudioChannelLinks = TChannelLinks<EChannelMedia::Audio>;
using FDataChannelLinks = TChannelLinks<EChannelMedia::Data>;
using FSttChannelLinks = TChannelLinks<EChannelMedia::Stt>;
using FVideoChannelLinks = TChannelLinks<EChannelMedia::Video>;
} // namespace LibRtc
