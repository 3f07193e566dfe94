// ISslManager: initialises OpenSSL once for the whole process and makes client TLS contexts.
// The WebSocket manager initialises it when it starts, makes its one context and releases both
// when it stops. Not locked: InitializeSsl, ShutdownSsl and the context calls are made by the
// owners of the TLS users (module start-up and the WebSocket manager), one at a time.
#pragma once

#include "CoreTypes.h"
#include "OpenSslTypes.h"

enum class ESslProtocolLevel : uint8
{
	Ssl2 = 0,
	Ssl3 = 1,
	Tls1_0 = 2,
	Tls1_1 = 3,
	Tls1_2 = 4,
	Tls1_3 = 5,
};

// The protocol range and features of a new client context (four bytes, in this order).
struct FSslContextCreateOptions
{
	ESslProtocolLevel MinProtocol = ESslProtocolLevel::Tls1_2;
	ESslProtocolLevel MaxProtocol = ESslProtocolLevel::Tls1_3;
	bool bAllowCompression = false;
	// Adds the library's own root certificates (if any) to the context's trust store.
	bool bAddCertificates = true;
};

static_assert(sizeof(FSslContextCreateOptions) == 4, "the options are four bytes");

class ISslManager
{
public:
	virtual ~ISslManager() = default;

	// Counts one more user; the first one initialises OpenSSL (configuration, error strings,
	// ciphers and digests). Always true.
	virtual bool InitializeSsl() = 0;
	// Counts one user less. OpenSSL itself stays initialised for the life of the process. A call
	// without a matching InitializeSsl does nothing.
	virtual void ShutdownSsl() = 0;
	// A new client context, owned by the caller (release it with DestroySslContext); null while
	// no user is counted or when OpenSSL fails. Protocols below TLS 1.2 are never negotiated,
	// whatever the options ask: a lower minimum is raised to TLS 1.2. TLS 1.3 is never excluded.
	virtual SSL_CTX* CreateSslContext(const FSslContextCreateOptions& Options) = 0;
	// Frees a context made by CreateSslContext while a user is counted; otherwise does nothing.
	virtual void DestroySslContext(SSL_CTX* Context) = 0;
};
