#include "Logging/CoreLogChannels.h"

FLogChannel LogHAL("LogHAL", EVerbosity::Log);
FLogChannel LogTemp("LogTemp", EVerbosity::Log);
