// The virtual backend: devices that exist only in this process (FVirtualAudioDevices holds them).
// Outputs keep a tap of what they played; inputs play a source the test chooses.
#pragma once

#include "AudioDevice/AudioBackend.h"

#include <memory>

std::shared_ptr<IAudioBackend> CreateVirtualAudioBackend();
