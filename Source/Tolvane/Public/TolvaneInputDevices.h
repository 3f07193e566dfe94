// The voice layer's cached input device list: one entry per input device the layer last listed,
// in the capture stream's index order. The list and its recursive mutex are process-wide and made
// on first use; hold the mutex while reading or writing the list (any thread).
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"

namespace Tolvane
{
struct FInputDeviceInfo
{
	// HashWideStringCrc32 of the device name's wide text, seed 0.
	uint32 NameHash = 0;
	int32 NumChannels = 0;
	float SampleRate = 0.f;
	int32 bIsDefault = 0;
	// UTF-8, zero-terminated, cut to fit.
	char DeviceName[256] = {};
	char DeviceId[256] = {};
};

TArray<FInputDeviceInfo>& GetInputDeviceList();
FRecursiveMutex& GetInputDeviceListMutex();
} // namespace Tolvane
