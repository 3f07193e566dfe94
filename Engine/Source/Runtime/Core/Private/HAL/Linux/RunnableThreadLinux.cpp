#include "HAL/RunnableThreadLinux.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/ThreadLog.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

FRunnableThreadLinux::~FRunnableThreadLinux()
{
	if (bStarted)
	{
		Kill(true);
	}
}

int32 FRunnableThreadLinux::TranslateThreadPriority(EThreadPriority InPriority) const
{
	// Real-time scheduling priorities: they take effect only for a thread whose policy is a
	// real-time one and whose process may use them; time-shared threads keep the default.
	switch (InPriority)
	{
	case EThreadPriority::Normal:
		return 31;
	case EThreadPriority::AboveNormal:
		return 37;
	case EThreadPriority::BelowNormal:
		return 25;
	case EThreadPriority::Highest:
		return 45;
	case EThreadPriority::Lowest:
		return 20;
	case EThreadPriority::SlightlyBelowNormal:
		return 30;
	case EThreadPriority::TimeCritical:
		return 47;
	}
	QNV_LOG(LogHAL, Fatal, u"%s", ThreadLogText::UnknownPriorityLinux);
	return 31;
}

uint32 FRunnableThreadLinux::GetDefaultStackSize() const
{
	return MinimumStackSize;
}

uint32 FRunnableThreadLinux::ClampStackSize(uint32 RequestedStackSize) const
{
	const uint32 StackSize = RequestedStackSize == 0 ? GetDefaultStackSize() : RequestedStackSize;
	return StackSize < MinimumStackSize ? MinimumStackSize : StackSize;
}

void FRunnableThreadLinux::PreRun()
{
	const FWideToNarrow NarrowName(*ThreadName);
	FLinuxPlatform::SetCurrentThreadName(NarrowName.Get());
}
