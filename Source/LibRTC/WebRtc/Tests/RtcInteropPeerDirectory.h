#pragma once

// Where the interop peer's script lies (RtcInteropPeerDirectory.cpp).
const char* RtcInteropPeerDirectory();
