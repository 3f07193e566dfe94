#include "TolvaneInputDevices.h"

namespace Tolvane
{
// Both never destroyed: the device thread's adapters and the layer's teardown may reach them
// while the process exits.
TArray<FInputDeviceInfo>& GetInputDeviceList()
{
	static TArray<FInputDeviceInfo>* List = new TArray<FInputDeviceInfo>();
	return *List;
}

FRecursiveMutex& GetInputDeviceListMutex()
{
	static FRecursiveMutex* Mutex = new FRecursiveMutex();
	return *Mutex;
}
} // namespace Tolvane
