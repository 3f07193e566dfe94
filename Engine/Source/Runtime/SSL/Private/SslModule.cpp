/*
 * Ties the two managers to the life of the engine module and publishes the started module to other
 * threads. LoadSslModule returns the recorded module, or registers the initializer and has the
 * module manager load it. StartupModule builds the managers, reads the pins from the configuration
 * and publishes the module last; ShutdownModule withdraws it before destroying them.
 */
#include "SslModule.h"

#include "SslCertificateManager.h"
#include "SslManager.h"
#include "Misc/ConfigCache.h"
#include "Modules/ModuleManager.h"

#include <atomic>

namespace
{
// The module that start-up recorded. Written only by start-up and shut-down; atomic so that a
// reader on another thread sees either the module or null.
std::atomic<FSslModule*> GStartedSslModule{nullptr};

struct FSslModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FSslModule(); }
};

// Replaces the placeholder that the core registers under the name, once per process.
void RegisterSslModuleInitializer()
{
	// Static because the initializer is bound to its address and may be called after this function
	// has returned.
	static FSslModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FSslModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("SSL"), Initializer);
		return true;
	}();
	(void)bRegistered;
}
} // namespace

bool ReadSslConfigArray(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutValues)
{
	if (GConfig == nullptr)
	{
		return false;
	}
	return GConfig->GetArray(Section, Key, OutValues, GSdkIniName) > 0;
}

FSslModule::FSslModule(FSslConfigArrayReader InConfigReader)
	: ConfigReader(InConfigReader)
{
}

FSslModule::~FSslModule()
{
	if (CertificateManager != nullptr)
	{
		ShutdownModule();
	}
}

void FSslModule::StartupModule()
{
	if (CertificateManager != nullptr)
	{
		return;
	}
	CertificateManager = std::make_unique<FSslCertificateManager>();
	// Holds a reference to the certificate manager, so it is created second and destroyed first.
	SslManager = std::make_unique<FSslManager>(*CertificateManager);

	TArray<FString> Entries;
	if (ConfigReader != nullptr && ConfigReader(u"SSL", u"PinnedPublicKeys", Entries))
	{
		TArray<FString> Pieces;
		for (const FString& Entry : Entries)
		{
			// An entry has the form "host:digests", as in "example.test:first;second"; one that
			// does not split into exactly two pieces is ignored.
			if (Entry.SplitToArray(Pieces, u":") == 2)
			{
				CertificateManager->SetHostPins(Pieces[0], Pieces[1]);
			}
		}
	}
	// The release store pairs with the acquire loads, so a thread that sees the pointer also sees
	// the managers and pins set up above.
	GStartedSslModule.store(this, std::memory_order_release);
}

void FSslModule::ShutdownModule()
{
	if (CertificateManager == nullptr)
	{
		return;
	}
	FSslModule* Expected = this;
	// Clears the record only if it still names this module, so shutting down one instance does not
	// withdraw another.
	GStartedSslModule.compare_exchange_strong(Expected, nullptr, std::memory_order_acq_rel);
	CertificateManager->ReleaseRootCertificates();
	SslManager.reset();
	CertificateManager.reset();
}

std::unique_ptr<FSslModule> InitializeSslModule()
{
	return std::make_unique<FSslModule>();
}

FSslModule* GetSslModule()
{
	return GStartedSslModule.load(std::memory_order_acquire);
}

FSslModule& LoadSslModule()
{
	if (FSslModule* Started = GStartedSslModule.load(std::memory_order_acquire))
	{
		return *Started;
	}
	RegisterSslModuleInitializer();
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi("SSL"));
	return *GStartedSslModule.load(std::memory_order_acquire);
}
