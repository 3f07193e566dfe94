// The library's registration with the engine core's real-time teardown: QNV_Shutdown releases the
// library's services, log and settings without the platform naming the library or the library
// knowing the platform. In the Services
// stage, so that it runs before the WebRTC layer's own registration ends GStreamer, whichever of
// the two static start-up made first. Kept outside the library's sources: a program that drives the
// library without the RTC module compiles it in; where the RTC module is linked, its own
// registration (FRTCClient::TearDown) releases the library once no RTC client holds it, and this one
// stays out. The library's own unit tests compile neither and keep the registry for the process.
#include "Misc/RealTimeTeardown.h"
#include "Registry/LibRtcTeardown.h"

namespace
{
const FRealTimeTeardownRegistration GLibRtcTeardown(&LibRtc::TearDownLibrary, ERealTimeTeardownStage::Services);
} // namespace
