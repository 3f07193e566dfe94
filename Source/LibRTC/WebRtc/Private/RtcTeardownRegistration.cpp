// The layer's registration with the engine core's real-time teardown: the library's teardown ends
// GStreamer (closing what is still open) without the platform naming the layer or the layer
// knowing the platform. Kept in a source
// of its own, which nothing refers to: a program whose teardown should reach the layer links it
// whole (WebRtcInPlatform); one that does not, such as the layer's own tests, calls
// ShutdownRuntime itself.
#include "Misc/RealTimeTeardown.h"
#include "PeerConnectionInterface.h"

namespace
{
const FRealTimeTeardownRegistration GWebRtcTeardown(&LibRtc::ShutdownRuntime);
} // namespace
