// The log bridge: the output device through which the library's log lines reach the application's
// log callback. QNV_Initialize creates it and makes it ready; the teardown destroys it.
#pragma once

#include "CoreTypes.h"

// 0 no device, 1 created and registered with the output-device hub, 2 ready (the application may set
// its callback and levels), 3 destroyed.
int32 GetLogBridgeState();

// Builds the device and registers it with the hub: state 0 -> 1.
void CreateLogBridge();
// State 1 -> 2.
void MakeLogBridgeReady();
// Unregisters and destroys the device when the state is 1 or 2: state -> 3.
void DestroyLogBridge();
