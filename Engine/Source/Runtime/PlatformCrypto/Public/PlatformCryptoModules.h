// The engine modules of platform crypto: "PlatformCryptoTypes", "PlatformCryptoOpenSSL" and
// "PlatformCrypto". They carry no operations beyond the module lifecycle; loading "PlatformCrypto"
// is what makes the encryption context available to a platform. Each Initialize... function
// creates its module object; the module manager owns what its initialisers create.
#pragma once

#include "Modules/EngineModule.h"

#include <memory>

// The module named "PlatformCryptoTypes": the result and state types need no set-up.
class FPlatformCryptoTypesModule : public IEngineModule
{
};

// The module named "PlatformCryptoOpenSSL": the OpenSSL implementation of the crypto objects.
class IPlatformCryptoOpenSSL : public IEngineModule
{
};

class FPlatformCryptoOpenSSL final : public IPlatformCryptoOpenSSL
{
};

// The module named "PlatformCrypto", the one the library loads at initialisation.
class IPlatformCrypto : public IEngineModule
{
};

std::unique_ptr<FPlatformCryptoTypesModule> InitializePlatformCryptoTypesModule();
std::unique_ptr<IPlatformCryptoOpenSSL> InitializePlatformCryptoOpenSSLModule();
std::unique_ptr<IPlatformCrypto> InitializePlatformCryptoModule();

// Hands the three modules' initialisers to the process-wide module manager under their names,
// replacing the core's placeholders; only the first call registers. Call it before the first load
// of any of the three (the library's initialisation does). The module manager's thread rules
// apply; the one-time registration itself is thread-safe.
void RegisterPlatformCryptoModules();
