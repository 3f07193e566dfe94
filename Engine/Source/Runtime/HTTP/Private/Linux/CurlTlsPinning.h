// Server checks of the HTTPS requests, made inside the TLS handshake: libcurl hands each new
// connection's OpenSSL context to InstallServerTrustCheck (CURLOPT_SSL_CTX_FUNCTION), which makes the
// context verify peers through FLinuxServerTrust::EvaluateServerTrust (the system's trust decision,
// the host name, and the pins of the SSL module's certificate manager). A refused server ends the
// handshake, so no byte of the request reaches it.
#pragma once

#include <curl/curl.h>

// The CURLOPT_SSL_CTX_FUNCTION callback. Runs on the I/O thread.
CURLcode InstallServerTrustCheck(CURL* Easy, void* SslContext, void* UserData);
