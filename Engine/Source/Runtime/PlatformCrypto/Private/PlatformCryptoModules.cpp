#include "PlatformCryptoModules.h"

std::unique_ptr<FPlatformCryptoTypesModule> InitializePlatformCryptoTypesModule()
{
	return std::make_unique<FPlatformCryptoTypesModule>();
}

std::unique_ptr<IPlatformCryptoOpenSSL> InitializePlatformCryptoOpenSSLModule()
{
	return std::make_unique<FPlatformCryptoOpenSSL>();
}

std::unique_ptr<IPlatformCrypto> InitializePlatformCryptoModule()
{
	return std::make_unique<IPlatformCrypto>();
}
