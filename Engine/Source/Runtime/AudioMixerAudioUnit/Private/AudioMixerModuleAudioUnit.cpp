/*
 * Registers an initialiser with the module manager under the name "AudioMixerAudioUnit", through
 * which the module is created and then makes the platform mixer objects.
 */
#include "AudioMixerModuleAudioUnit.h"

#include "Misc/InternedName.h"
#include "MixerPlatformAudioUnit.h"
#include "Modules/ModuleManager.h"

namespace
{
struct FAudioMixerModuleAudioUnitRegistrant
{
	IEngineModule* InitializeModule() { return new FAudioMixerModuleAudioUnit(); }
};

void RegisterAudioMixerAudioUnitModuleInitializer()
{
	// The initialiser is bound to this object by raw pointer, so it is static and stays valid for
	// later loads.
	static FAudioMixerModuleAudioUnitRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FAudioMixerModuleAudioUnitRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("AudioMixerAudioUnit"), Initializer);
		return true;
	}();
	(void)bRegistered;
}

const bool GAudioMixerAudioUnitRegistered = (RegisterAudioMixerAudioUnitModuleInitializer(), true);
} // namespace

void FAudioMixerModuleAudioUnit::OnStartup()
{
	LoadAudioMixerCoreModule();
}

IAudioMixerPlatformInterface* FAudioMixerModuleAudioUnit::CreateAudioMixerPlatformInterface()
{
	return new FMixerPlatformAudioUnit();
}

FAudioMixerModuleAudioUnit* LoadAudioMixerAudioUnitModule()
{
	// This covers a caller that runs before this file's static initialisers; a repeated call
	// registers nothing new.
	RegisterAudioMixerAudioUnitModuleInitializer();
	return static_cast<FAudioMixerModuleAudioUnit*>(
		FModuleManager::Get().LoadModule(FInternedName::FromAnsi("AudioMixerAudioUnit")));
}
