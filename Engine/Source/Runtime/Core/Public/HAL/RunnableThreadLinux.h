// FRunnableThreadLinux: the real thread that the library starts on Linux. Every thread gets a
// stack of at least 512 KiB and carries its name into the system (cut to the 15 bytes Linux
// keeps; the object keeps the whole name). Priorities come from this class's own table and are
// applied only where the process may change them. Ownership and threads as FRunnableThreadPThread.
#pragma once

#include "CoreTypes.h"
#include "HAL/RunnableThreadPThread.h"

class FRunnableThreadLinux : public FRunnableThreadPThread
{
public:
	static constexpr uint32 MinimumStackSize = 524288;

	FRunnableThreadLinux() = default;
	// Joins a started thread first: the thread still calls into this object.
	~FRunnableThreadLinux() override;

	int32 TranslateThreadPriority(EThreadPriority InPriority) const override;
	// 512 KiB.
	uint32 GetDefaultStackSize() const override;
	// The request (the default for 0), but never less than 512 KiB.
	uint32 ClampStackSize(uint32 RequestedStackSize) const override;

protected:
	// Gives the system thread the object's name.
	void PreRun() override;
};
