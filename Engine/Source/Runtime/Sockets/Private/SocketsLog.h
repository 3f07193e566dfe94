// The log categories of the socket layer, "LogSockets" and "LogMultichannelTCP" (default Log).
// They are made when the socket code is first linked in and never destroyed, so that a socket
// closed while the process exits still finds its category.
#pragma once

#include "Logging/LogChannel.h"

extern FLogChannel& LogSockets;
extern FLogChannel& LogMultichannelTCP;
