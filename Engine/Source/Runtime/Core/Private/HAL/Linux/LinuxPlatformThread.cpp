#include "HAL/Linux/LinuxPlatform.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

uint32 FLinuxPlatform::GetCurrentThreadId()
{
	return static_cast<uint32>(gettid());
}

void FLinuxPlatform::SetCurrentThreadName(const ANSICHAR* Name)
{
	// The system refuses longer names outright, so the name is cut rather than lost.
	ANSICHAR SystemName[MaxThreadNameBytes + 1];
	SIZE_T Length = 0;
	for (; Name && Length < MaxThreadNameBytes && Name[Length] != '\0'; ++Length)
	{
		SystemName[Length] = Name[Length];
	}
	SystemName[Length] = '\0';
	pthread_setname_np(pthread_self(), SystemName);
}
