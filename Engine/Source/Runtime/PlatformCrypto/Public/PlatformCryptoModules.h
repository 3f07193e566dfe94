// The module objects of platform crypto: "PlatformCryptoTypes", "PlatformCryptoOpenSSL" and
// "PlatformCrypto". They carry no operations beyond the module lifecycle; loading "PlatformCrypto"
// is what makes the encryption context available to a platform. Each Initialize... function
// creates its module object for the module manager, which owns it from then on.
#pragma once

#include <memory>

// The module named "PlatformCryptoTypes": the result and state types need no set-up.
class FPlatformCryptoTypesModule
{
public:
	virtual ~FPlatformCryptoTypesModule() = default;
};

// The module named "PlatformCryptoOpenSSL": the OpenSSL implementation of the crypto objects.
class IPlatformCryptoOpenSSL
{
public:
	virtual ~IPlatformCryptoOpenSSL() = default;
};

class FPlatformCryptoOpenSSL final : public IPlatformCryptoOpenSSL
{
};

// The module named "PlatformCrypto", the one the library loads at initialisation.
class IPlatformCrypto
{
public:
	virtual ~IPlatformCrypto() = default;
};

std::unique_ptr<FPlatformCryptoTypesModule> InitializePlatformCryptoTypesModule();
std::unique_ptr<IPlatformCryptoOpenSSL> InitializePlatformCryptoOpenSSLModule();
std::unique_ptr<IPlatformCrypto> InitializePlatformCryptoModule();
