// What differs between the libwebsockets the client was designed against and the one Debian ships
// (4.1): the service call, the TLS context handed to the library, its trust anchors, the callback
// reasons that changed number, and the peer address of a connection. Everything here runs on the
// thread that owns the libwebsockets context, except ApplyTrustAnchors (module start-up).
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

#include <libwebsockets.h>

// The frame data of a queued buffer starts this many bytes in, where the library writes the frame
// header in place.
inline constexpr int32 LwsPrePadding = 16;
static_assert(LWS_PRE == LwsPrePadding, "the send buffers reserve exactly the library's pre-padding");

namespace LwsPlatform
{
// Context options: global TLS initialisation (0x1000), no peer certificate required of servers
// (0x80), no loading of the system's CAs by the library (0x40). 4.1 only uses a provided client
// TLS context while 0x1000 is set, so the bit stays even when the context is ours (without it
// every wss connect fails with "bio_create failed").
inline constexpr uint64 ContextOptions = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_PEER_CERT_NOT_REQUIRED
	| LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
static_assert(ContextOptions == 0x10C0, "the context options");

// A client connection's end reaches the protocol callback as this reason in 4.1 (the closed reason
// 4 is for server connections); it is handled as the closed reason.
inline constexpr int32 ClientClosedReason = LWS_CALLBACK_CLIENT_CLOSED;

// One service pass that never waits: 4.1 treats a timeout of 0 as "until the next timer" and only
// a negative one as "do not wait".
int32 ServicePass(lws_context* Context);
// One service pass that first waits on the sockets until one has something, a timer of the
// library is due, or CancelService is called.
int32 WaitAndService(lws_context* Context);
// Whether a connection needs service without news from its socket (TLS records already read and
// decrypted, received data held back): the next pass must not wait.
bool HasBufferedWork(lws_context* Context);
// Makes a service pass that is waiting return (from any thread).
void CancelService(lws_context* Context);

// Gives the client TLS context its trust anchors: the CA file set on the HTTP module (one setting
// for both transports, used by tests against a local server), else the system's default CAs. The
// SSL module's own roots were added when the context was made. False when the file could not be
// loaded (the context then trusts nothing).
bool ApplyTrustAnchors(SSL_CTX* Context);

// The peer's numeric address and port, or the local port, of a connection's socket; empty or unset
// when the socket has none or is not IPv4 or IPv6.
FString GetPeerAddress(lws* Wsi);
TMaybe<uint16> GetPeerPort(lws* Wsi);
TMaybe<uint16> GetLocalPort(lws* Wsi);
} // namespace LwsPlatform
