// The library's registration with the platform's real-time teardown: QNV_Shutdown releases the
// library's services, log and settings without the platform naming the library. In the Services
// stage, so that it runs before the WebRTC layer's own registration ends GStreamer, whichever of
// the two static start-up made first. Kept in a source of its own, which nothing refers to: a
// program whose teardown should reach the library links this source; the library's own unit tests
// do not, and keep the registry for the whole process.
#include "Platform/RealTimeTeardown.h"
#include "Registry/LibRtcTeardown.h"

namespace
{
const Zelk::Farlink::FRealTimeTeardownRegistration GLibRtcTeardown(&LibRtc::TearDownLibrary, Zelk::Farlink::ERealTimeTeardownStage::Services);
} // namespace
