// GStreamer for the whole process: started once, at the first factory, and ended once by
// ShutdownRuntime (the platform's real-time teardown). Its and libnice's log lines reach only the
// layer's log sinks, redacted. The runtime also keeps the list of open connections, so that the
// teardown can close those still open.
//
// Choices a library inside another process makes: a host that started GStreamer itself keeps its
// own set-up (log functions, registry) and the runtime is not ended by the teardown; otherwise the
// runtime starts GStreamer without its crash handler, with the registry's helper process (a stale
// registry is rebuilt by loading every plugin in that process, not this one), leaves the registry where
// GStreamer keeps it (the user's cache directory, or GST_REGISTRY when the game sets it) and
// honours the game's GST_* variables (a GST_DEBUG threshold then also governs what reaches the
// sinks). Any thread.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <string>

namespace LibRtc::GstRuntime
{
// True when GStreamer runs with every element the layer needs; false after Shutdown.
bool Start();
// Registers a close function for an open connection (called by Shutdown on the calling thread).
uint64 RegisterConnection(TCallable<void()> Close);
// Holds the process's SCTP stack up from now to Shutdown (once): called as a connection's first
// SCTP element is made, before it makes its association.
void HoldSctpStack();
void UnregisterConnection(uint64 Id);
int32 GetLiveConnectionCount();
// Closes what is still open and ends GStreamer; when the runtime started GStreamer, returns once
// every thread of the layer's kind that was not running before it started has ended (a Warning
// names those still running after 5 s).
void Shutdown();
// Whether Name is one that GStreamer's elements, webrtcbin, libnice, GLib's thread pools or the
// SCTP stack give their threads.
bool IsLayerThread(const std::string& Name);
int32 CountLayerThreads();
} // namespace LibRtc::GstRuntime
