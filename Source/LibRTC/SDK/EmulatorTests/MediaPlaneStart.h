// The emulator starts its media plane at the first join; on a loaded machine that start (aiortc's
// import, over ten seconds at a load of a few busy loops a core) eats most of the client's connect
// timeout. Scenarios that join start the plane first and wait until it is up, so that the join's
// timeout covers the join alone.
#pragma once

#include "WebSocketEmulatorSupport.h"

#include <string>

namespace LibRtcTest
{
// True once the plane is up. Each control request has its own bound; the plane's start goes on
// across them, and a later request finds it up.
inline bool StartMediaPlane(FEmulatorControl& Control)
{
	for (int Attempt = 0; Attempt < 6; ++Attempt)
	{
		std::string Answer;
		if (Control.TryRequest("POST", "/__control/service/media/plane", "{}", Answer) && Answer.find("\"port\"") != std::string::npos)
		{
			return true;
		}
	}
	return false;
}
} // namespace LibRtcTest
