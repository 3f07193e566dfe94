// FSslModule: the engine module named "SSL". Between StartupModule and ShutdownModule it owns the
// process's ISslManager and ISslCertificateManager; start-up reads the pins of the library's
// configuration (array key "PinnedPublicKeys" of section "SSL"; none by default).
//
// Start-up and shut-down run on the thread that loads and unloads modules; the managers are then
// used as their headers say.
#pragma once

#include "Containers/Array.h"
#include "Interfaces/SslCertificateManager.h"
#include "Interfaces/SslManager.h"
#include "Modules/EngineModule.h"
#include "String/FString.h"

#include <memory>

// Reads the string-array key Key of section Section of the library's configuration into OutValues,
// false when the key is absent. The module takes its configuration through this one function.
using FSslConfigArrayReader = bool (*)(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutValues);

// The module's default reader: the library's configuration (GConfig); nothing while there is none.
bool ReadSslConfigArray(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutValues);

class FSslModule final : public IEngineModule
{
public:
	explicit FSslModule(FSslConfigArrayReader InConfigReader = &ReadSslConfigArray);
	~FSslModule() override;
	FSslModule(const FSslModule&) = delete;
	FSslModule& operator=(const FSslModule&) = delete;

	// Creates the managers, reads the pins and makes this the module GetSslModule returns. Each
	// configured entry has the form "host:digest;digest..." (a ".domain" pattern in place of the
	// host covers the domain and the names below it); an entry that does not split at ":" into
	// exactly two non-empty pieces (a host with a port, for one) is ignored.
	void StartupModule();
	// Frees the root certificates and destroys the managers.
	void ShutdownModule();

	// The module manager's start-up and shut-down: StartupModule and ShutdownModule.
	void OnStartup() override { StartupModule(); }
	void OnShutdown() override { ShutdownModule(); }

	// Null outside StartupModule .. ShutdownModule.
	ISslManager* GetSslManager() const { return SslManager.get(); }
	ISslCertificateManager* GetCertificateManager() const { return CertificateManager.get(); }

private:
	FSslConfigArrayReader ConfigReader;
	std::unique_ptr<ISslCertificateManager> CertificateManager;
	std::unique_ptr<ISslManager> SslManager;
};

// The creation function the module manager calls for the module "SSL".
std::unique_ptr<FSslModule> InitializeSslModule();

// The started "SSL" module, or null while none is started.
FSslModule* GetSslModule();

// The started "SSL" module; when none is started, loads the module "SSL" through the module
// manager first (which starts it). Loading runs on the thread that loads modules.
FSslModule& LoadSslModule();
