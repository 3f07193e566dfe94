// The sound-server backend on libpulse: one threaded main loop and one context per backend.
#pragma once

#include "AudioDevice/AudioBackend.h"
#include "String/FString.h"

#include <memory>

// Connects to Server (empty: the library's default server) without starting one; null when no
// server answers.
std::shared_ptr<IAudioBackend> CreatePulseAudioBackend(const FString& Server);
