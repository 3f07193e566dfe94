/*
 * Turns a channel medium into the name printed in log lines; a value outside the enum gives
 * Unknown.
 */
#include "Channels/ChannelLinks.h"

namespace LibRtc
{
const TCHAR* ChannelMediaName(EChannelMedia Media)
{
	switch (Media)
	{
	case EChannelMedia::Audio:
		return u"Audio";
	case EChannelMedia::Data:
		return u"Data";
	case EChannelMedia::Stt:
		return u"Speech-to-text";
	case EChannelMedia::Video:
		return u"Video";
	}
	return u"Unknown";
}
} // namespace LibRtc
