// A new libnice stream put in place of the one under a webrtcbin's bundled transport. libnice
// gathers a stream's local candidates once and keeps them through restarts, so a host whose
// addresses changed can gather on its new ones only in a new stream; webrtcbin makes its streams
// itself and has no way to make another, so the new one takes the old one's place under the
// transport (the ICE transport's stream id, its send and receive elements) and the old one goes.
//
// After a replacement webrtcbin still sends its ICE calls (credentials, remote candidates) to the
// stream it made, so the caller makes those calls on the new stream itself, and hands out the new
// stream's candidates, which webrtcbin does not know. Signalling thread of the connection that owns
// the pipeline, never inside a GStreamer or libnice callback: the receive element is stopped and
// started again.
#pragma once

#include "GstIncludes.h"
#include "PeerConnectionInterface.h"

#include <string>
#include <vector>

namespace LibRtc
{
struct FNiceStreamSettings
{
	// Both 0: any port.
	int MinPort = 0;
	int MaxPort = 0;
	// The TURN servers of the configuration, given to the new stream as webrtcbin gave them to its own.
	std::vector<PeerConnectionInterface::IceServer> Servers;
};

// Puts a new stream of Agent in place of OldStream under the bundled transport of WebRtc and
// removes OldStream. The new stream's id, or 0 when it could not be put in place (OldStream stays
// as it was). The new stream gathers nothing yet: nice_agent_gather_candidates starts it.
guint ReplaceNiceStream(GstElement* WebRtc, NiceAgent* Agent, guint OldStream, const FNiceStreamSettings& Settings);

// The main context (referenced) in which Pipeline's receive element of Stream's component 1 has
// libnice read the component's sockets, or null. The element runs a context of its own on its
// streaming thread and names it nowhere: it is found in the element's instance, right after the
// agent, stream and component the element was given, and taken only when the main loop beside it
// runs that very context.
GMainContext* FindNiceReceiveContext(GstElement* Pipeline, NiceAgent* Agent, guint Stream);
} // namespace LibRtc
