// The one source of the WebRTC tests that knows the checkout's path: compiled on its own (its
// definition is a property of this file alone), so that every other test source stays the same
// text in any checkout and the compiler cache serves it there.
#include "RtcInteropPeerDirectory.h"

const char* RtcInteropPeerDirectory()
{
	return QNV_WEBRTC_TESTS_DIR;
}
