// GStreamer's, webrtcbin's and libnice's headers, for the layer's private sources only. GLib's
// deprecated allocator type shares its name with the core's allocator global; the layer never uses
// GLib's, so it is renamed while GLib's headers are read.
#pragma once

#define GST_USE_UNSTABLE_API 1
#define GAllocator QnvUnusedGLibAllocator
#include <gst/gst.h>
#include <gst/sctp/sctpreceivemeta.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#undef GAllocator

// A lambda turned function pointer (with a unary +) as GLib's untyped callback.
template <typename TFunction>
GCallback ToGCallback(TFunction* Function)
{
	return reinterpret_cast<GCallback>(Function);
}
