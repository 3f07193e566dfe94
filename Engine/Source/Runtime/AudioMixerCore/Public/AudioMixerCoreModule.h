// The module "AudioMixerCore" and the interface of a mixer platform module. A platform module
// (one per platform; "AudioMixerAudioUnit" here) loads this one, which loads "SignalProcessing".
// Modules load on the thread that starts the library's audio; CreateAudioMixerPlatformInterface
// gives its caller a new object that the caller owns.
#pragma once

#include "CoreTypes.h"
#include "Modules/EngineModule.h"

class IAudioMixerPlatformInterface;

class FAudioMixerCoreModule final : public IEngineModule
{
public:
	void OnStartup() override;
};

class IAudioMixerModule : public IEngineModule
{
public:
	// The two queries of a mixer module: it is one, and it has no extra interface.
	virtual bool IsAudioMixerModule() const { return true; }
	virtual void* GetReservedInterface() { return nullptr; }
	// A new mixer platform object in its initial state; the caller owns it.
	virtual IAudioMixerPlatformInterface* CreateAudioMixerPlatformInterface() = 0;
};

// Registers the module's initialiser (once per process) and loads it; null when it failed.
IEngineModule* LoadAudioMixerCoreModule();
