#include "Modules/ModuleManager.h"
#include "PlatformCryptoModules.h"

#include <gtest/gtest.h>

namespace
{
IEngineModule* Load(const char* Name)
{
	return FModuleManager::Get().LoadModule(FInternedName::FromAnsi(Name));
}
} // namespace

// The core registers placeholder modules under the three names at start-up; the registration
// must replace them, or the library would load an empty module under the crypto's name.
TEST(PlatformCryptoModules, RegistrationReplacesTheCorePlaceholdersWithTheCryptoModules)
{
	RegisterPlatformCryptoModules();
	RegisterPlatformCryptoModules();

	EXPECT_NE(dynamic_cast<IPlatformCrypto*>(Load("PlatformCrypto")), nullptr);
	EXPECT_NE(dynamic_cast<FPlatformCryptoOpenSSL*>(Load("PlatformCryptoOpenSSL")), nullptr);
	EXPECT_NE(dynamic_cast<FPlatformCryptoTypesModule*>(Load("PlatformCryptoTypes")), nullptr);

	FModuleManager::Get().ShutdownAllModules();
	EXPECT_FALSE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("PlatformCrypto")));
}
