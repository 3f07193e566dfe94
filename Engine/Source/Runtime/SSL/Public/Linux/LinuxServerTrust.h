// The server-trust evaluation of HTTPS connections made through OpenSSL: what the system's trust
// challenge does for the HTTP client on other platforms, in one place. It evaluates the presented
// chain with OpenSSL against the connection's trust store and the host's name, then checks the
// public keys of the chain against the host's pins, admitting only the key kinds the backend's
// certificates use (RSA 2048 or 4096 bits, ECDSA P-256 or P-384). A chain without such a key
// therefore fails also for a host without pins.
//
// Runs on the thread doing the TLS handshake. Lines go to "LogHttp".
#pragma once

#include "Interfaces/SslCertificateManager.h"
#include "OpenSslTypes.h"
#include "String/FString.h"

class FLinuxServerTrust
{
public:
	// The body of the connection's certificate-verification callback
	// (SSL_CTX_set_cert_verify_callback), which hands over the store context of the presented chain
	// before OpenSSL has verified it; Host is the host of the request's URL (GetUrlDomain). The
	// context must verify peers (SSL_VERIFY_PEER): with SSL_VERIFY_NONE OpenSSL goes on with the
	// handshake whatever this answers.
	// True to go on with the handshake. False refuses the server: the store context keeps
	// OpenSSL's verification error, or X509_V_ERR_CERT_UNTRUSTED when no pin matched.
	static bool EvaluateServerTrust(
		const ISslCertificateManager& CertificateManager, X509_STORE_CTX* StoreContext, const FString& Host);
};
