#include "PlatformCryptoModules.h"

#include "Modules/ModuleManager.h"

namespace
{
// The initialisers the module manager calls; it owns and destroys what they return.
struct FPlatformCryptoRegistrants
{
	IEngineModule* InitializeTypes() { return InitializePlatformCryptoTypesModule().release(); }
	IEngineModule* InitializeOpenSSL() { return InitializePlatformCryptoOpenSSLModule().release(); }
	IEngineModule* InitializeCrypto() { return InitializePlatformCryptoModule().release(); }
};

void Register(FPlatformCryptoRegistrants& Registrants, const ANSICHAR* Name, IEngineModule* (FPlatformCryptoRegistrants::*Initialize)())
{
	FModuleInitializer Initializer;
	Initializer.BindRaw(&Registrants, Initialize);
	FModuleManager::Get().AddModuleInitializer(FDeferredName(Name), Initializer);
}
} // namespace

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

// Registered from a function the library calls rather than from static initialisers: the linker
// drops the object files of a static archive whose only content is static initialisers.
void RegisterPlatformCryptoModules()
{
	static FPlatformCryptoRegistrants Registrants;
	static const bool bRegistered = [] {
		Register(Registrants, "PlatformCryptoTypes", &FPlatformCryptoRegistrants::InitializeTypes);
		Register(Registrants, "PlatformCryptoOpenSSL", &FPlatformCryptoRegistrants::InitializeOpenSSL);
		Register(Registrants, "PlatformCrypto", &FPlatformCryptoRegistrants::InitializeCrypto);
		return true;
	}();
	(void)bRegistered;
}
