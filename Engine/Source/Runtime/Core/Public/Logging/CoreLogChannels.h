// Log categories of the engine core that the core's own code writes to.
#pragma once

#include "Logging/LogChannel.h"

// Platform and low-level reports (fatal reports, thread creation, unsupported calls).
extern FLogChannel LogHAL;
// Lines without a category of their own.
extern FLogChannel LogTemp;
// Start-up: the command line, localisation paths, saved ini files.
extern FLogChannel LogInit;
// Paths taken from configuration.
extern FLogChannel LogPaths;
// Reports of this platform's layer (file mapping, unsupported calls).
extern FLogChannel LogLinux;
// The configuration cache.
extern FLogChannel LogConfig;
// The library's general category.
extern FLogChannel LogQNV;
// Memory reports (the out-of-memory report).
extern FLogChannel LogMemory;
// The CPU-time report.
extern FLogChannel LogGenericPlatformTime;
// The core's own checks (invalid calendar values).
extern FLogChannel LogCore;
