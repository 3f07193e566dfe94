#include "SslManager.h"

#include "SslLog.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

bool FSslManager::InitializeSsl()
{
	if (InitializeCount++ == 0)
	{
		SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Log, SslLogText::InitializingSsl);
		OPENSSL_load_builtin_modules();
		// The system's OpenSSL configuration, when there is one; a missing file is no error.
		CONF_modules_load_file(nullptr, nullptr, CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE);
		ERR_clear_error();
		OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
		OPENSSL_init_ssl(0, nullptr);
		OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
	}
	return true;
}

void FSslManager::ShutdownSsl()
{
	// An unmatched call must not leave the count below zero: the next InitializeSsl would then
	// count no user and every context request would fail.
	if (InitializeCount == 0)
	{
		return;
	}
	if (InitializeCount-- == 1)
	{
		SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Log, SslLogText::ShuttingDownSsl);
	}
}

uint64 FSslManager::ComputeContextOptions(const FSslContextCreateOptions& Options)
{
	const int32 Min = static_cast<int32>(Options.MinProtocol);
	const int32 Max = static_cast<int32>(Options.MaxProtocol);
	uint64 Bits = 0;
	if (Min >= 2 || Max == 0)
	{
		Bits |= SSL_OP_NO_SSLv3;
	}
	if (Min >= 3 || (Min <= 2 && Max < 2))
	{
		Bits |= SSL_OP_NO_TLSv1;
	}
	if (Min >= 4 || (Min <= 3 && Max < 3))
	{
		Bits |= SSL_OP_NO_TLSv1_1;
	}
	if (Min >= 5 || (Min <= 4 && Max <= 3))
	{
		Bits |= SSL_OP_NO_TLSv1_2;
	}
	if (!Options.bAllowCompression)
	{
		Bits |= SSL_OP_NO_COMPRESSION;
	}
	return Bits;
}

SSL_CTX* FSslManager::CreateSslContext(const FSslContextCreateOptions& Options)
{
	if (InitializeCount == 0)
	{
		return nullptr;
	}
	ANSICHAR ErrorText[256];
	const SSL_METHOD* Method = TLS_client_method();
	if (Method == nullptr)
	{
		SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Warning, SslLogText::CreateMethodFailed,
			TakeOpenSslErrorText(ErrorText));
		return nullptr;
	}
	SSL_CTX* Context = SSL_CTX_new(Method);
	if (Context == nullptr)
	{
		SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Warning, SslLogText::CreateContextFailed,
			TakeOpenSslErrorText(ErrorText));
		return nullptr;
	}
	// SSL 3.0, TLS 1.0 and TLS 1.1 are broken or deprecated; whatever range a caller asks for,
	// nothing below TLS 1.2 is ever offered.
	if (SSL_CTX_set_min_proto_version(Context, TLS1_2_VERSION) != 1)
	{
		SslLog(ESslLogCategory::LogSsl, ESslLogVerbosity::Warning, SslLogText::SetMinimumProtocolFailed,
			TakeOpenSslErrorText(ErrorText));
		SSL_CTX_free(Context);
		return nullptr;
	}
	SSL_CTX_set_options(Context, ComputeContextOptions(Options));
	if (Options.bAddCertificates)
	{
		CertificateManager.AddRootCertificates(Context);
	}
	return Context;
}

void FSslManager::DestroySslContext(SSL_CTX* Context)
{
	if (InitializeCount >= 1)
	{
		SSL_CTX_free(Context);
	}
}
