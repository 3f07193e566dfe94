// The RTC tables' read-write locks held for the span of a scope, released on every path out.
#pragma once

#include "HAL/ReadWriteLock.h"

namespace Zelk::Farlink
{
class FRTCReadScope
{
public:
	explicit FRTCReadScope(FReadWriteLock& InLock)
		: Lock(InLock)
	{
		Lock.ReadLock();
	}
	~FRTCReadScope() { Lock.Unlock(); }
	FRTCReadScope(const FRTCReadScope&) = delete;
	FRTCReadScope& operator=(const FRTCReadScope&) = delete;

private:
	FReadWriteLock& Lock;
};

class FRTCWriteScope
{
public:
	explicit FRTCWriteScope(FReadWriteLock& InLock)
		: Lock(InLock)
	{
		Lock.WriteLock();
	}
	~FRTCWriteScope() { Lock.Unlock(); }
	FRTCWriteScope(const FRTCWriteScope&) = delete;
	FRTCWriteScope& operator=(const FRTCWriteScope&) = delete;

private:
	FReadWriteLock& Lock;
};
} // namespace Zelk::Farlink
