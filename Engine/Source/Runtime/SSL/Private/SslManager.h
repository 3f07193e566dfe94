// FSslManager: the SSL module's ISslManager over OpenSSL. Contexts it makes add the certificate
// manager's root certificates when asked. One thread at a time (see ISslManager).
#pragma once

#include "Interfaces/SslCertificateManager.h"
#include "Interfaces/SslManager.h"

class FSslManager final : public ISslManager
{
public:
	explicit FSslManager(const ISslCertificateManager& InCertificateManager)
		: CertificateManager(InCertificateManager)
	{
	}

	bool InitializeSsl() override;
	void ShutdownSsl() override;
	SSL_CTX* CreateSslContext(const FSslContextCreateOptions& Options) override;
	void DestroySslContext(SSL_CTX* Context) override;

	// The OpenSSL option bits that exclude the protocols outside [Options.MinProtocol,
	// Options.MaxProtocol] (TLS 1.3 is never excluded) and compression when it is not allowed.
	static uint64 ComputeContextOptions(const FSslContextCreateOptions& Options);

private:
	const ISslCertificateManager& CertificateManager;
	// InitializeSsl calls not yet matched by ShutdownSsl.
	int32 InitializeCount = 0;
};
