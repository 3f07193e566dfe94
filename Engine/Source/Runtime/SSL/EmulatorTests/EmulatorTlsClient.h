// A TLS client for the backend emulator's listeners: reads the emulator's state file (ports, CA
// certificate, leaf pins) and makes one handshake to 127.0.0.1 through a context of the SSL
// manager that trusts only the emulator's CA, with the chain check under test installed where the
// library's transports install it.
#pragma once

#include "BackendEmulatorState.h"
#include "Interfaces/SslCertificateManager.h"
#include "String/FString.h"

#include <map>
#include <string>

// The pin of the key of the certificate in the PEM file: standard Base64 of the SHA-256 of its DER
// SubjectPublicKeyInfo. Empty when the file cannot be read.
std::string PinOfCertificateFile(const std::string& PemPath);

enum class EChainCheck
{
	// The HTTP connection's server-trust evaluation, as the whole certificate-verification step.
	ServerTrust,
	// The WebSocket connection's check, called from OpenSSL's verification callback once
	// OpenSSL's own verification passed.
	VerifyChain,
};

struct FHandshakeResult
{
	bool bConnected = false;
	bool bHandshakeDone = false;
	long VerifyResult = -1;
};

FHandshakeResult HandshakeWithEmulator(const FBackendEmulatorState& State, int Port, EChainCheck Check,
	const ISslCertificateManager& CertificateManager, const FString& Host);
