// Stopping a connection's pipeline without waiting on the peer. Called on the signalling thread,
// never inside a GStreamer callback: stopping joins GStreamer's streaming threads.
#pragma once

#include "GstIncludes.h"

namespace LibRtc
{
// Sets Pipeline to NULL, first waking every sender that waits inside it for room the peer has to
// make (see the source). The state change's result.
GstStateChangeReturn StopPipeline(GstElement* Pipeline);
} // namespace LibRtc
