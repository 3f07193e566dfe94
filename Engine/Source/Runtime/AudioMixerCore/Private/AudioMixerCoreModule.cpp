#include "AudioMixerCoreModule.h"

#include "Misc/InternedName.h"
#include "Modules/ModuleManager.h"
#include "SignalProcessingModule.h"

namespace
{
struct FAudioMixerCoreModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FAudioMixerCoreModule(); }
};

void RegisterAudioMixerCoreModuleInitializer()
{
	static FAudioMixerCoreModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FAudioMixerCoreModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("AudioMixerCore"), Initializer);
		return true;
	}();
	(void)bRegistered;
}

// At static initialisation, whenever this unit is linked (a platform module that loads the core
// links it).
const bool GAudioMixerCoreRegistered = (RegisterAudioMixerCoreModuleInitializer(), true);
} // namespace

void FAudioMixerCoreModule::OnStartup()
{
	// Through the module's own loader, which links its unit and so replaces the core's placeholder.
	LoadSignalProcessingModule();
}

IEngineModule* LoadAudioMixerCoreModule()
{
	RegisterAudioMixerCoreModuleInitializer();
	return FModuleManager::Get().LoadModule(FInternedName::FromAnsi("AudioMixerCore"));
}
