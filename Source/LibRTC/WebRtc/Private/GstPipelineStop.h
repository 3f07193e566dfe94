// Stopping a connection's pipeline without waiting on the peer. Called on the signalling thread,
// never inside a GStreamer callback: stopping joins GStreamer's streaming threads.
#pragma once

#include "GstIncludes.h"

namespace LibRtc
{
// Sets Pipeline to NULL, first stopping the traffic inside its SCTP elements, which GStreamer
// does not stop safely itself (see the source). The state change's result.
GstStateChangeReturn StopPipeline(GstElement* Pipeline);
} // namespace LibRtc
