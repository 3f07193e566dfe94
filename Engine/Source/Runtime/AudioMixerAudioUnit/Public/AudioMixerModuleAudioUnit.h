// The module "AudioMixerAudioUnit": makes the mixer platform objects of this platform. Its
// start-up loads "AudioMixerCore". Loaded on the thread that starts the library's audio.
#pragma once

#include "AudioMixerCoreModule.h"

class FAudioMixerModuleAudioUnit final : public IAudioMixerModule
{
public:
	void OnStartup() override;
	IAudioMixerPlatformInterface* CreateAudioMixerPlatformInterface() override;
};

// Registers the module's initialiser (once per process) and loads it; null when it failed.
FAudioMixerModuleAudioUnit* LoadAudioMixerAudioUnitModule();
