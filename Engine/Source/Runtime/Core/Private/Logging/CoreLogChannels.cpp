/*
 * Defines the core's shared log channels, each with a default level of Log; constructing one hands
 * it to the channel registry, which queues it until boot settings are applied.
 */
#include "Logging/CoreLogChannels.h"

FLogChannel LogHAL("LogHAL", EVerbosity::Log);
FLogChannel LogTemp("LogTemp", EVerbosity::Log);
FLogChannel LogInit("LogInit", EVerbosity::Log);
FLogChannel LogPaths("LogPaths", EVerbosity::Log);
FLogChannel LogLinux("LogLinux", EVerbosity::Log);
FLogChannel LogConfig("LogConfig", EVerbosity::Log);
FLogChannel LogQNV("LogQNV", EVerbosity::Log);
FLogChannel LogMemory("LogMemory", EVerbosity::Log);
FLogChannel LogGenericPlatformTime("LogGenericPlatformTime", EVerbosity::Log);
FLogChannel LogCore("LogCore", EVerbosity::Log);
