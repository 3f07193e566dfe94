// Log categories of the engine core that the core's own code writes to.
#pragma once

#include "Logging/LogChannel.h"

// Platform and low-level reports (fatal reports, thread creation, unsupported calls).
extern FLogChannel LogHAL;
// Lines without a category of their own.
extern FLogChannel LogTemp;
