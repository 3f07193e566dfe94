// The layer's registration with the platform's real-time teardown: the library's teardown ends
// GStreamer (closing what is still open) without the platform naming the layer. Kept in a source
// of its own, which nothing refers to: a program whose teardown should reach the layer links it
// whole (WebRtcInPlatform); one that does not, such as the layer's own tests, calls
// ShutdownRuntime itself.
#include "PeerConnectionInterface.h"
#include "Platform/RealTimeTeardown.h"

namespace
{
const Zelk::Farlink::FRealTimeTeardownRegistration GWebRtcTeardown(&LibRtc::ShutdownRuntime);
} // namespace
