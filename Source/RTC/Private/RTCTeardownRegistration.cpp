// The RTC module's registration with the engine core's real-time teardown: QNV_Shutdown releases the
// real-time library (FRTCClient::TearDown) without the platform naming the module. In the Services
// stage, before the WebRTC layer ends GStreamer. Kept in a source of its own, which nothing refers
// to: a program that links the module whole (RTCService) or its objects gets it.
#include "Misc/RealTimeTeardown.h"
#include "RTCClient.h"

namespace
{
const FRealTimeTeardownRegistration GRTCTeardown(&Zelk::Farlink::FRTCClient::TearDown, ERealTimeTeardownStage::Services);
} // namespace
