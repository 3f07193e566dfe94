/*
 * Defines the socket layer's log channels as references to heap objects.
 */
#include "SocketsLog.h"

#include "Logging/LogVerbosity.h"

FLogChannel& LogSockets = *new FLogChannel("LogSockets", EVerbosity::Log);
FLogChannel& LogMultichannelTCP = *new FLogChannel("LogMultichannelTCP", EVerbosity::Log);
