/*
 * Registers an initializer that builds the audio capture module, and publishes the module's stream
 * factory in the feature registry between start-up and shutdown. Registration runs during static
 * initialization or on an earlier explicit load, whichever comes first, and happens once. Loading
 * by name then goes through the module manager.
 */
#include "AudioCaptureAudioUnit.h"

#include "Misc/FeatureRegistry.h"
#include "Misc/InternedName.h"
#include "Modules/ModuleManager.h"

namespace
{
struct FAudioCaptureAudioUnitModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FAudioCaptureAudioUnitModule(); }
};

void RegisterAudioCaptureAudioUnitModuleInitializer()
{
	// Static because BindRaw is given its address, which has to stay valid after this function
	// returns.
	static FAudioCaptureAudioUnitModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FAudioCaptureAudioUnitModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("AudioCaptureAudioUnit"), Initializer);
		return true;
	}();
	(void)bRegistered;
}

const bool GAudioCaptureAudioUnitRegistered = (RegisterAudioCaptureAudioUnitModuleInitializer(), true);
} // namespace

std::unique_ptr<IAudioCaptureStream> FAudioCaptureAudioUnitFactory::CreateNewAudioCaptureStream()
{
	return std::make_unique<FAudioCaptureAudioUnitStream>();
}

void FAudioCaptureAudioUnitModule::OnStartup()
{
	FFeatureRegistry::Get().RegisterImplementation(FInternedName::FromAnsi(AudioCaptureFeatureName), static_cast<IAudioCaptureFactory*>(&Factory));
}

void FAudioCaptureAudioUnitModule::OnShutdown()
{
	// Name and interface pointer are the same as those registered in OnStartup.
	FFeatureRegistry::Get().UnregisterImplementation(FInternedName::FromAnsi(AudioCaptureFeatureName), static_cast<IAudioCaptureFactory*>(&Factory));
}

IEngineModule* LoadAudioCaptureAudioUnitModule()
{
	RegisterAudioCaptureAudioUnitModuleInitializer();
	return FModuleManager::Get().LoadModule(FInternedName::FromAnsi("AudioCaptureAudioUnit"));
}
